// What the three curve kinds share: the key record and the span an operation
// changed.
//
// Curves never know their history. A changing operation takes the owning
// EntityHistory (or nullptr) and the field's mask bit; after changing the keys
// it marks the history changed and notes the span it changed, with the bit.
// The delta writers merge the span their script covers into a caller's
// HistoryMaskSet (or none).
//
// The algorithms are written once per kind over CurveValue<T>, with the
// helpers of history/CurveAlgorithms.h, and instantiated for every value type
// a history keeps in the kind's own files (LinearCurve.cpp, EventCurve.cpp,
// and StepCurve.cpp with StepCurveRecords.cpp and StepCurveLists.cpp); the
// curve headers stay light so that every history header can include them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class EntityHistory;
class HistoryMaskSet;
class HistoryTimeline;
namespace ky { class StringRange; }
namespace trelproto { struct Reader; }

template <class T> struct CurveKey {
    int32_t time = 0;  // sim milliseconds
    T value{};
};

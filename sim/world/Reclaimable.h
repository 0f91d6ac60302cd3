// Reclaimable: how much of an entity is left to reclaim, as two float curves
// of its history (remaining and total), the flag that shows it being
// reclaimed, and the callback that runs when nothing is left.
#pragma once

#include <cstdint>
#include <functional>

#include "history/LinearCurve.h"
#include "sim/world/CurveBinding.h"
#include "sim/world/StatusFlag.h"

class Reclaimable {
public:
    using FullyReclaimed = std::function<void(int32_t time)>;

    // A new entity: total 1 and remaining 0 from `time`.
    Reclaimable(CurveBinding<LinearCurve<float>> remaining, CurveBinding<LinearCurve<float>> total, int32_t time,
                FullyReclaimed onFullyReclaimed);
    // An entity rebuilt from its history: binds the curves and writes nothing.
    Reclaimable(CurveBinding<LinearCurve<float>> remaining, CurveBinding<LinearCurve<float>> total,
                FullyReclaimed onFullyReclaimed);

    // A non-positive amount is logged and 1 is used.
    void setTotalReclaimValue(float amount, int32_t time);
    // Takes up to `amount` from what remains at `time` and returns what was
    // taken; reaching 0 runs the callback and sets fullyReclaimed. Callers stop
    // once it is set: a further call would run the callback again.
    float reclaim(float amount, int32_t time);

    CurveBinding<LinearCurve<float>> remaining;
    CurveBinding<LinearCurve<float>> total;
    StatusFlagOf<uint32_t> beingReclaimed;  // may stay unbound
    FullyReclaimed onFullyReclaimed;
    int32_t reclaimerCount = 0;  // tasks reclaiming the entity
    bool fullyReclaimed = false;
};

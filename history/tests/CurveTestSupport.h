// A real history, in a real world, that owns the curves under test, and what
// the curves reported to it since the last reset.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "TestHistory.h"
#include "history/HistoryMaskSet.h"
#include "history/HistoryWorld.h"

struct Span {
    int32_t start, end;
    uint64_t mask;
    bool operator==(const Span& o) const { return start == o.start && end == o.end && mask == o.mask; }
};

inline std::ostream& operator<<(std::ostream& os, const Span& s)
{
    return os << "[" << s.start << ", " << s.end << ") mask " << s.mask;
}

// The segments of a mask set that hold bits, in time order.
inline std::vector<Span> spansOf(const HistoryMaskSet& m)
{
    std::vector<Span> v;
    m.forEachSegment([&](int32_t s, int32_t e, uint64_t mask) {
        if (mask)
            v.push_back({s, e, mask});
    });
    return v;
}

struct RecordingHistory {
    HistoryWorld world;
    TestHistory history{&world, 42, 0};

    RecordingHistory() { reset(); }
    EntityHistory* get() { return &history; }
    // Forgets what was noted and starts a new change generation.
    void reset()
    {
        history.mutations().clear();
        world.closeGeneration();
        generation = history.changeGeneration();
    }
    // What was noted since the reset, merged as the history's mask set merges it.
    std::vector<Span> notes() const { return spansOf(history.mutations()); }
    // Whether the history was marked changed since the reset.
    bool marked() const { return history.changeGeneration() != generation; }

    uint32_t generation = 0;
};

template <class C> std::vector<std::pair<int32_t, typename C::value_type>> keysOf(const C& c)
{
    std::vector<std::pair<int32_t, typename C::value_type>> v;
    for (const auto& k : c)
        v.emplace_back(k.time, k.value);
    return v;
}

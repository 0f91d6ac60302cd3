// HistoryMaskSet: which fields of one history (bits of a 64-bit field mask)
// hold a given state at each moment of sim time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Sim time is cut into consecutive segments, each an entry (end time -> mask)
// holding its mask over [previous end or 0, end). Times at or after the last end
// hold no bits. Ends are unique and > 0; a segment may hold mask 0 (a leading gap
// or what a removal leaves). After a merge or removal no two neighbouring
// segments in the touched part hold equal masks.
//
// The entries are one sorted array: a set holds a few segments, which the
// stream's change pass and sends rework on every tick, so searching and
// shifting a short array costs less than a tree's node per segment. clear()
// keeps the array's room for the next tick's changes.
//
// A plain value: not locked, callers serialise the use of one set.
class HistoryMaskSet {
public:
    struct Segment {
        int32_t start;
        int32_t end;
        uint64_t mask;
        bool operator==(const Segment&) const = default;
    };

    // Every time in [start, end) gains the bits of mask. start < 0 or
    // start >= end is a broken invariant (fatal).
    void merge(int32_t start, int32_t end, uint64_t mask);
    // Every time in [start, end) loses the bits of mask. Same fatal checks.
    void remove(int32_t start, int32_t end, uint64_t mask);
    // True when every time in [start, end) holds all bits of mask. Mask 0,
    // start < 0 or start >= end is fatal.
    bool includes(int32_t start, int32_t end, uint64_t mask) const;
    // The earliest time in [start, end) lacking some bit of mask; -1 when the
    // whole interval holds them all, for mask 0 and for start >= end.
    int32_t firstGap(int32_t start, int32_t end, uint64_t mask) const;

    void clear() { ends.clear(); }
    bool empty() const { return ends.empty(); }
    int64_t segmentCount() const { return static_cast<int64_t>(ends.size()); }

    // In order; each start is the previous end, the first start is 0.
    template <class F> void forEachSegment(F&& f) const
    {
        int32_t s = 0;
        for (const Entry& e : ends) {
            f(s, e.end, e.mask);
            s = e.end;
        }
    }
    std::vector<Segment> segments() const;
    // Where the entries lie, for a caller that fetches them ahead of a merge.
    const void* entryAddress() const { return ends.data(); }

private:
    struct Entry {
        int32_t end;
        uint64_t mask;
    };
    // The first entry whose end is greater than t.
    size_t upperIndex(int32_t t) const;
    // Visits the segments overlapping [start, end), splitting at start and end
    // where the new mask differs; true when some segment's mask changed.
    template <class Op> bool apply(int32_t start, int32_t end, Op op);
    void coalesce(int32_t start, int32_t end);

    std::vector<Entry> ends;  // by end, ascending
};

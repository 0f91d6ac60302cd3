#include "history/HistoryMaskSet.h"

#include <algorithm>
#include <cstddef>

#include "ky/Fatal.h"

namespace {

constexpr size_t kFirstRoom = 4;

void checkInterval(int32_t start, int32_t end, uint64_t mask)
{
    if (start < 0)
        ky::fatalf("HistoryMaskSet::merge called with negative start time [%d]", start);
    if (start >= end)
        ky::fatalf("HistoryMaskSet::merge called with bad data. Start: [%d]  End: [%d]  Mask: [%lld]", start, end,
                   static_cast<long long>(mask));
}

}  // namespace

size_t HistoryMaskSet::upperIndex(int32_t t) const
{
    // A set holds a few segments: walking them costs less than halving.
    if (ends.size() <= 8) {
        size_t i = 0;
        while (i < ends.size() && ends[i].end <= t)
            ++i;
        return i;
    }
    return size_t(std::upper_bound(ends.begin(), ends.end(), t, [](int32_t v, const Entry& e) { return v < e.end; }) -
                  ends.begin());
}

template <class Op> bool HistoryMaskSet::apply(int32_t start, int32_t end, Op op)
{
    bool changed = false;
    // First segment whose end is greater than start; its start is its predecessor's end.
    size_t i = upperIndex(start);
    int32_t s = i == 0 ? 0 : ends[i - 1].end;
    while (i < ends.size()) {
        const int32_t f = ends[i].end;
        const uint64_t o = ends[i].mask;
        const uint64_t n = op(o);
        if (n != o) {
            changed = true;
            if (s < start) {
                ends.insert(ends.begin() + std::ptrdiff_t(i), Entry{start, o});
                ++i;
            }
            if (f > end) {
                ends.insert(ends.begin() + std::ptrdiff_t(i), Entry{end, n});  // [end, f) keeps o
                ++i;
            } else {
                ends[i].mask = n;
            }
        }
        if (f >= end)
            break;
        s = f;
        ++i;
    }
    return changed;
}

void HistoryMaskSet::coalesce(int32_t start, int32_t end)
{
    if (ends.empty())
        return;
    // From two segments before the one containing start...
    size_t cur = upperIndex(start);
    for (int i = 0; i < 2 && cur > 0; ++i)
        --cur;
    // ...up to the pair formed by the segment containing end - 1 and its successor
    // (or the last segment, when end - 1 lies beyond the set). The equal
    // neighbours in between are dropped in one pass: each dropped entry's
    // successor reaches back to its start.
    const size_t stop = std::min(upperIndex(end - 1), ends.size() - 1);
    size_t out = cur;
    for (size_t i = cur; i <= stop; ++i) {
        const bool joins = i + 1 < ends.size() && ends[i].mask == ends[i + 1].mask;
        if (!joins)
            ends[out++] = ends[i];
    }
    ends.erase(ends.begin() + std::ptrdiff_t(out), ends.begin() + std::ptrdiff_t(stop + 1));
}

void HistoryMaskSet::merge(int32_t start, int32_t end, uint64_t mask)
{
    checkInterval(start, end, mask);
    if (ends.empty()) {
        // Room for the few segments a set holds, so that it does not grow
        // one by one through its first changes.
        ends.reserve(kFirstRoom);
        if (start > 0)
            ends.push_back({start, 0});
        ends.push_back({end, mask});
        return;
    }
    bool changed = apply(start, end, [mask](uint64_t o) { return o | mask; });
    const int32_t t = ends.back().end;
    if (t < end) {
        if (t < start)
            ends.push_back({start, 0});
        ends.push_back({end, mask});
        changed = true;
    }
    // A merge of bits already held (most of a stream's) leaves the set, and
    // its coalesced neighbours, as they were.
    if (changed)
        coalesce(start, end);
}

void HistoryMaskSet::remove(int32_t start, int32_t end, uint64_t mask)
{
    checkInterval(start, end, mask);
    if (mask == 0 || ends.empty())
        return;
    if (apply(start, end, [mask](uint64_t o) { return o & ~mask; }))
        coalesce(start, end);
}

bool HistoryMaskSet::includes(int32_t start, int32_t end, uint64_t mask) const
{
    if (mask == 0)
        ky::fatal("HistoryMaskSet::includes called with zero mask.");
    if (start < 0)
        ky::fatalf("HistoryMaskSet::includes called with negative start time [%d]", start);
    if (start >= end)
        ky::fatalf("HistoryMaskSet::includes called with bad data. Start: [%d]  End: [%d]  Mask: [%lld]", start, end,
                   static_cast<long long>(mask));
    if (ends.empty() || ends.back().end < end)
        return false;
    for (size_t i = upperIndex(start); i < ends.size(); ++i) {
        if ((ends[i].mask & mask) != mask)
            return false;
        if (ends[i].end >= end)
            break;
    }
    return true;
}

int32_t HistoryMaskSet::firstGap(int32_t start, int32_t end, uint64_t mask) const
{
    if (mask == 0 || start >= end)
        return -1;
    if (ends.empty())
        return start;
    const int32_t lastEnd = ends.back().end;
    if (start >= lastEnd)
        return start;
    size_t i = upperIndex(start);
    int32_t s = i == 0 ? 0 : ends[i - 1].end;
    for (; i < ends.size() && s < end; ++i) {
        if ((ends[i].mask & mask) != mask)
            return std::max(s, start);
        s = ends[i].end;
    }
    return lastEnd >= end ? -1 : lastEnd;
}

std::vector<HistoryMaskSet::Segment> HistoryMaskSet::segments() const
{
    std::vector<Segment> out;
    out.reserve(ends.size());
    forEachSegment([&](int32_t s, int32_t e, uint64_t m) { out.push_back({s, e, m}); });
    return out;
}

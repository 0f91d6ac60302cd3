#include "history/HistoryMaskSet.h"

#include <algorithm>
#include <iterator>

#include "ky/Fatal.h"

namespace {

void checkInterval(int32_t start, int32_t end, uint64_t mask)
{
    if (start < 0)
        ky::fatalf("HistoryMaskSet::merge called with negative start time [%d]", start);
    if (start >= end)
        ky::fatalf("HistoryMaskSet::merge called with bad data. Start: [%d]  End: [%d]  Mask: [%lld]", start, end,
                   static_cast<long long>(mask));
}

}  // namespace

template <class Op> void HistoryMaskSet::apply(int32_t start, int32_t end, Op op)
{
    // First segment whose end is greater than start; its start is its predecessor's end.
    auto it = ends.upper_bound(start);
    int32_t s = it == ends.begin() ? 0 : std::prev(it)->first;
    while (it != ends.end()) {
        int32_t f = it->first;
        uint64_t o = it->second;
        uint64_t n = op(o);
        if (n != o) {
            if (s < start)
                ends.emplace_hint(it, start, o);
            if (f > end)
                ends.emplace_hint(it, end, n);  // [end, f) keeps o
            else
                it->second = n;
        }
        if (f >= end)
            break;
        s = f;
        ++it;
    }
}

void HistoryMaskSet::coalesce(int32_t start, int32_t end)
{
    if (ends.empty())
        return;
    // From two segments before the one containing start...
    auto cur = ends.upper_bound(start);
    for (int i = 0; i < 2 && cur != ends.begin(); ++i)
        --cur;
    // ...up to the pair formed by the segment containing end - 1 and its successor
    // (or the last segment, when end - 1 lies beyond the map).
    auto stop = ends.upper_bound(end - 1);
    for (;;) {
        auto next = std::next(cur);
        if (next == ends.end())
            break;
        bool done = cur == stop;
        if (cur->second == next->second)
            ends.erase(cur);  // its successor now reaches back to its start
        if (done)
            break;
        cur = next;
    }
}

void HistoryMaskSet::merge(int32_t start, int32_t end, uint64_t mask)
{
    checkInterval(start, end, mask);
    if (ends.empty()) {
        if (start > 0)
            ends.emplace(start, 0);
        ends.emplace(end, mask);
        return;
    }
    apply(start, end, [mask](uint64_t o) { return o | mask; });
    int32_t t = ends.rbegin()->first;
    if (t < end) {
        if (t < start)
            ends.emplace_hint(ends.end(), start, 0);
        ends.emplace_hint(ends.end(), end, mask);
    }
    coalesce(start, end);
}

void HistoryMaskSet::remove(int32_t start, int32_t end, uint64_t mask)
{
    checkInterval(start, end, mask);
    if (mask == 0 || ends.empty())
        return;
    apply(start, end, [mask](uint64_t o) { return o & ~mask; });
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
    if (ends.empty() || ends.rbegin()->first < end)
        return false;
    for (auto it = ends.upper_bound(start); it != ends.end(); ++it) {
        if ((it->second & mask) != mask)
            return false;
        if (it->first >= end)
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
    int32_t lastEnd = ends.rbegin()->first;
    if (start >= lastEnd)
        return start;
    auto it = ends.upper_bound(start);
    int32_t s = it == ends.begin() ? 0 : std::prev(it)->first;
    for (; it != ends.end() && s < end; ++it) {
        if ((it->second & mask) != mask)
            return std::max(s, start);
        s = it->first;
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

#include "ky/SpanList.h"

#include <algorithm>
#include <cstddef>

namespace ky {

void SpanList::subtract(int32_t x0, int32_t x1) {
    // A reversed range would land both ends inside one interval and insert
    // x0 > x1, corrupting the order.
    if (x0 >= x1)
        return;
    size_t lo = size_t(std::lower_bound(bounds.begin(), bounds.end(), x0) - bounds.begin());
    size_t hi = size_t(std::upper_bound(bounds.begin(), bounds.end(), x1) - bounds.begin());
    if (lo != hi) {
        // An odd position lies inside an interval: that end is cut, not erased.
        if (lo & 1)
            bounds[lo++] = x0;
        if (hi & 1)
            bounds[--hi] = x1;
        if (lo != hi)
            bounds.erase(bounds.begin() + std::ptrdiff_t(lo), bounds.begin() + std::ptrdiff_t(hi));
    } else if (lo & 1) {
        // Both ends inside one interval: split it in two.
        const int32_t cut[2] = {x0, x1};
        bounds.insert(bounds.begin() + std::ptrdiff_t(lo), cut, cut + 2);
    }
}

SpanList SpanList::intersect(const SpanList& a, const SpanList& b) {
    SpanList out;
    std::vector<int32_t>& o = out.bounds;
    // Appending a boundary equal to the last one cancels both: it would close
    // an empty interval or reopen at the point where the last one closed.
    auto emit = [&o](int32_t v) {
        if (!o.empty() && o.back() == v)
            o.pop_back();
        else
            o.push_back(v);
    };
    const std::vector<int32_t>& pa = a.bounds;
    const std::vector<int32_t>& pb = b.bounds;
    size_t ia = 0, ib = 0;
    while (ia < pa.size() && ib < pb.size()) {
        int32_t v;
        if (pa[ia] < pb[ib])
            v = pa[ia++];
        else
            v = pb[ib++];  // on a tie only b advances; a's boundary comes next
        bool inside = (ia & 1) && (ib & 1);
        if (inside != bool(o.size() & 1))
            emit(v);
    }
    // Past the end of one list nothing is inside both; only an interval left
    // open by malformed input gets closed here.
    for (; ia < pa.size(); ++ia)
        if (o.size() & 1)
            emit(pa[ia]);
    for (; ib < pb.size(); ++ib)
        if (o.size() & 1)
            emit(pb[ib]);
    return out;
}

}  // namespace ky

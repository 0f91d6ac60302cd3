// ky::SpanList: a set of integer columns as sorted half-open intervals.
//
// The boundaries b0 < b1 < b2 < ... are read in pairs: the set is
// [b0, b1) ∪ [b2, b3) ∪ .... A normalised list has an even count, every
// boundary strictly above the one before (so no interval is empty and no two
// touch); an empty list is the empty set. Lookups bisect the boundaries.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ky {

class SpanList {
public:
    SpanList() = default;
    SpanList(std::initializer_list<int32_t> boundaries) : bounds(boundaries) {}

    bool empty() const { return bounds.empty(); }
    bool operator==(const SpanList&) const = default;

    // Removes the columns [x0, x1) in place. An empty or reversed range
    // (x0 >= x1) removes nothing.
    void subtract(int32_t x0, int32_t x1);

    // The columns in both a and b, normalised (intervals that touch merge).
    static SpanList intersect(const SpanList& a, const SpanList& b);

    std::vector<int32_t> bounds;
};

}  // namespace ky

// vorl::CornerQuadtree: the 2D sibling of vorl::CornerOctree, a build-once
// rectangle index over a fixed set of items (atoms, triangles, placements).
//
// Same build as the octree with 4 quadrants (bit 0 upper x, bit 1 upper y),
// centres computed as (max - min) * 0.5 + min, and these differences:
// - the empty rectangle is min = (3.4028235e38, 3.4028235e38), max =
//   (1.1754944e-38, 1.1754944e-38): a child whose items all have a negative
//   maximum on an axis therefore reaches up to 1.1754944e-38 there (its box
//   still encloses its items);
// - a child is entered only when it strictly overlaps the query (touching
//   rectangles do not meet);
// - queries use the tree's own scratch stack.
//
// Node word with k = max(4, bits of maxLeafItems - 1): k = 6 for leaves of 64,
// k = 4 for leaves of 4. Positions and node numbers must stay below 2^(31-k);
// a build that would pass that throws std::length_error and leaves the tree
// empty.
//
// Threads: a build runs alone, and because a query writes the scratch stack,
// queries of one tree must not run together either.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <type_traits>
#include <vector>

#include "vorl/geometry/CornerOctree.h"  // CornerLeaf

namespace vorl {

struct CornerRect {
    float minX, minY, maxX, maxY;

    bool operator==(const CornerRect&) const = default;
    static constexpr CornerRect empty() { return {3.4028235e38f, 3.4028235e38f, 1.1754944e-38f, 1.1754944e-38f}; }
};

class CornerQuadtree {
public:
    // maxLeafItems: 1 .. 2^27; the system uses 64 and 4.
    explicit CornerQuadtree(uint32_t maxLeafItems = 64);

    // Replaces the tree. `itemRect(i)` is read once per item, i in 0 .. count-1.
    void build(const CornerRect& rootBounds, uint64_t itemCount, const std::function<CornerRect(uint64_t)>& itemRect);
    void build(const CornerRect& rootBounds, std::span<const CornerRect> itemRects);

    // As vorl::CornerOctree::query, with the strict meeting test.
    template <class Visitor> uint64_t query(const CornerRect& rect, Visitor&& visit);

    static CornerRect childBounds(const CornerRect& parent, uint32_t quadrant, const ky::Vec2<float>& corner) {
        CornerRect r = parent;
        if (quadrant & 1u)
            r.minX = corner.x;
        else
            r.maxX = corner.x;
        if (quadrant & 2u)
            r.minY = corner.y;
        else
            r.maxY = corner.y;
        return r;
    }

    uint32_t fieldBits() const { return k; }
    uint64_t indexLimit() const { return uint64_t(1) << (31 - k); }

    struct Entry {
        uint32_t word = 0;
        CornerRect rect = CornerRect::empty();
    };

    uint32_t maxLeafItems;
    std::vector<Entry> stack;  // query scratch, `depth` entries after each build
    uint64_t depth = 0;        // levels: deepest inner level + 1; 1 for a root leaf, 0 when empty
    uint64_t count = 0;
    CornerRect bounds = CornerRect::empty();
    std::vector<uint32_t> nodes;
    std::vector<ky::Vec2<float>> corners;  // entry 0 is the root's min corner, never read
    std::vector<uint64_t> order;

private:
    uint32_t k;
};

template <class Visitor> uint64_t CornerQuadtree::query(const CornerRect& rect, Visitor&& visit) {
    if (nodes.empty())
        return 0;
    const uint32_t mfield = (1u << k) - 1;
    auto isLeaf = [](uint32_t w) { return (w & 1u) != 0; };
    auto maskOf = [&](uint32_t w) { return (w >> 1) & mfield; };
    auto indexOf = [&](uint32_t w) { return w >> (k + 1); };
    uint64_t items = 0;
    size_t top = 0;  // entries in use; `stack` grows only past `depth`
    auto push = [&](uint32_t w, const CornerRect& r) {
        if (top == stack.size())
            stack.push_back({});
        stack[top++] = {w, r};
    };
    push(nodes[0], bounds);
    const uint64_t* ord = order.empty() ? nullptr : order.data();
    while (top != 0) {
        Entry& e = stack[top - 1];
        if (isLeaf(e.word)) {
            CornerLeaf leaf{ord, indexOf(e.word), uint64_t(maskOf(e.word)) + 1};
            items += leaf.count;
            --top;
            if constexpr (std::is_same_v<std::invoke_result_t<Visitor&, const CornerLeaf&>, bool>) {
                if (!visit(static_cast<const CornerLeaf&>(leaf)))
                    return items;
            } else {
                visit(static_cast<const CornerLeaf&>(leaf));
            }
            continue;
        }
        if (maskOf(e.word) == 0) {
            --top;
            continue;
        }
        for (;;) {
            Entry& t = stack[top - 1];
            uint32_t mask = maskOf(t.word);
            uint32_t quadrant = uint32_t(__builtin_ctz(mask));
            uint32_t child = indexOf(t.word);
            mask &= mask - 1;
            CornerRect parent = t.rect;
            bool popped = mask == 0;
            if (popped)
                --top;
            else
                t.word = (mask << 1) | ((child + 1) << (k + 1));
            CornerRect cb = childBounds(parent, quadrant, corners[child]);
            if (cb.maxX > rect.minX && cb.minX < rect.maxX && cb.maxY > rect.minY && cb.minY < rect.maxY) {
                push(nodes[child], cb);
                break;
            }
            if (popped)
                break;
        }
    }
    return items;
}

}  // namespace vorl

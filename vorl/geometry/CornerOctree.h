// vorl::CornerOctree: a build-once box index over a fixed set of items.
//
// The tree holds item numbers only (0 .. count-1 of an array its owner keeps).
// A node's box is split at its centre into 8 octants; each item goes to the
// octant that holds the centre of its box, or, when they would all land in one
// octant, the items are split by rank (sorted by z, y, x and halved). A child
// stores one corner only: the tight max (on an axis where it lies low) or min
// (where it lies high) of its items' boxes; the other side is its parent's.
// Because that corner is tight, every node's box encloses the boxes of all
// items below it whenever the root box encloses every item.
//
// Node word, one u32 per node, k = 8:
//   leaf:  bit 0 = 1, bits 1..8 item count - 1, bits 9..31 first position in `order`
//   inner: bit 0 = 0, bits 1..8 octant child mask (octant i at bit i + 1),
//          bits 9..31 node number of the first child; the children of existing
//          octants are consecutive in increasing octant number.
// Octant bit 0 selects upper x, bit 1 upper y, bit 2 upper z. Positions and node
// numbers must stay below 2^23: a build that would pass that throws
// std::length_error and leaves the tree empty; it never wraps.
//
// Threads: a build runs alone. Queries only read the tree, so any number may
// run together; a build (or any other change) while a query runs is a bug.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <type_traits>
#include <vector>

#include "ky/AABB.h"

namespace vorl {

// The items of one reached leaf, in increasing position.
struct CornerLeaf {
    const uint64_t* order;  // null when the owner has put its items into tree order
    uint64_t first;         // first position
    uint64_t count;         // 1 .. MaxLeafItems

    uint64_t size() const { return count; }
    // Item number of the k-th item of the leaf.
    uint64_t operator[](uint64_t k) const { return order ? order[first + k] : first + k; }
};

class CornerOctree {
public:
    static constexpr uint32_t kFieldBits = 8;                          // k
    static constexpr uint64_t kIndexLimit = uint64_t(1) << (31 - kFieldBits);  // 2^23

    // maxLeafItems: 1 .. 256 (128 for the geometry kernel and decals, 64 elsewhere).
    explicit CornerOctree(uint32_t maxLeafItems = 128);

    // Replaces the tree. `itemBox(i)` is read once per item, i in 0 .. count-1.
    // Throws std::length_error when the positions or node numbers would not fit
    // the 23-bit index field (the tree is then empty).
    void build(const ky::AABB& rootBounds, uint64_t itemCount, const std::function<ky::AABB(uint64_t)>& itemBox);
    void build(const ky::AABB& rootBounds, std::span<const ky::AABB> itemBoxes);

    // Calls visit(const CornerLeaf&) for every leaf the walk reaches: depth first,
    // children in increasing octant number; a child is entered when its box meets
    // `box` (closed: touching counts); the root is entered untested. The query does
    // not test items; visitors do. A visitor returning bool stops the walk with
    // false. Returns the number of items in the visited leaves.
    template <class Visitor> uint64_t query(const ky::AABB& box, Visitor&& visit) const;

    // The box of a child from its parent's box, its octant and its stored corner.
    static ky::AABB childBounds(const ky::AABB& parent, uint32_t octant, const ky::Vec3<float>& corner) {
        ky::AABB b = parent;
        for (int axis = 0; axis < 3; ++axis) {
            if (octant & (1u << axis))
                b.min[axis] = corner[axis];
            else
                b.max[axis] = corner[axis];
        }
        return b;
    }

    static bool isLeaf(uint32_t word) { return word & 1u; }
    static uint32_t maskField(uint32_t word) { return (word >> 1) & 0xFFu; }
    static uint32_t indexField(uint32_t word) { return word >> (kFieldBits + 1); }

    uint32_t maxLeafItems;
    uint64_t depth = 0;  // deepest level holding an inner node (root level 1); 1 for a root leaf, 0 when empty
    uint64_t count = 0;  // items given to the last build; 0 means no tree
    ky::AABB bounds{};   // root box given to the last build
    std::vector<uint32_t> nodes;              // node 0 is the root
    std::vector<ky::Vec3<float>> corners;     // per node; entry 0 is the root's min corner, never read
    std::vector<uint64_t> order;              // item numbers in tree order; empty once the owner reordered

private:
    struct Entry {
        uint32_t word;
        ky::AABB box;
    };
};

template <class Visitor> uint64_t CornerOctree::query(const ky::AABB& box, Visitor&& visit) const {
    if (nodes.empty())
        return 0;
    uint64_t items = 0;
    std::vector<Entry> stack;
    stack.reserve(depth + 1);
    stack.push_back({nodes[0], bounds});
    const uint64_t* ord = order.empty() ? nullptr : order.data();
    while (!stack.empty()) {
        Entry& e = stack.back();
        if (isLeaf(e.word)) {
            CornerLeaf leaf{ord, indexField(e.word), uint64_t(maskField(e.word)) + 1};
            items += leaf.count;
            stack.pop_back();
            if constexpr (std::is_same_v<std::invoke_result_t<Visitor&, const CornerLeaf&>, bool>) {
                if (!visit(static_cast<const CornerLeaf&>(leaf)))
                    return items;
            } else {
                visit(static_cast<const CornerLeaf&>(leaf));
            }
            continue;
        }
        if (maskField(e.word) == 0) {
            stack.pop_back();
            continue;
        }
        for (;;) {
            Entry& top = stack.back();
            uint32_t mask = maskField(top.word);
            uint32_t octant = uint32_t(__builtin_ctz(mask));
            uint32_t child = indexField(top.word);
            mask &= mask - 1;
            ky::AABB parent = top.box;
            bool popped = mask == 0;
            if (popped)
                stack.pop_back();
            else
                top.word = (top.word & 1u) | (mask << 1) | ((child + 1) << (kFieldBits + 1));
            ky::AABB cb = childBounds(parent, octant, corners[child]);
            if (cb.min.x <= box.max.x && cb.max.x >= box.min.x && cb.min.y <= box.max.y && cb.max.y >= box.min.y &&
                cb.min.z <= box.max.z && cb.max.z >= box.min.z) {
                stack.push_back({nodes[child], cb});
                break;
            }
            if (popped)
                break;
        }
    }
    return items;
}

}  // namespace vorl

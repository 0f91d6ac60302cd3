// nav::VoxelOctree: the build-once octree over a navigation world's voxels,
// and the one depth-first walk that every voxel query of the world runs.
//
// The tree is vorl::CornerOctree's build with leaves of at most 64 voxels:
// items are voxel indices, a node's box is split at its centre by voxel
// centres (z, then y, then x; a centre on the mid plane goes high), and a
// node whose voxels would all land in one octant is split by rank instead.
// The world builds it once, after the path graph's build made every voxel,
// then stores its voxels in the tree's leaf order and empties `order()`: from
// then on leaf item j is voxel j, and a leaf's voxels are one contiguous run
// of the voxel array.
//
// A walk takes a shape (anything with `bool test(const ky::AABB&) const`,
// see the four below) that decides which children to enter, and a step that
// receives each reached leaf as a vorl::CornerLeaf. A step returning bool
// ends the walk with false. The root is entered untested; children in
// ascending octant order. All boxes are closed.
//
// Threads: the build runs alone; afterwards the tree is read-only and any
// number of walks may run at once (each keeps its stack to itself).
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

#include "ky/AABB.h"
#include "ky/Vec.h"
#include "vorl/geometry/CornerOctree.h"
#include "vorl/geometry/GeometricTests.h"
#include "vorl/geometry/OBB.h"

namespace nav {

// A sphere touches a box when the squared distance from its centre to the
// box is at most its squared radius.
struct SphereShape {
    ky::Vec3<float> centre;
    float radius = 0;
    bool test(const ky::AABB& b) const { return b.overlapsSphere(centre, radius); }
};

// The segment from `start` to `end` (separating-axis test with the geometry
// kernel's 0.001 cross-axis margin).
struct SegmentShape {
    ky::Vec3<float> start;
    ky::Vec3<float> end;
    bool test(const ky::AABB& b) const { return vorl::segmentOverlapsAabb(start, end, b.min, b.max); }
};

// Closed intervals on all three axes.
struct BoxShape {
    ky::AABB box;
    bool test(const ky::AABB& b) const { return b.overlaps(box); }
};

// An oriented box (separating-axis test with a 0.001 margin). Boxes clear
// of its bounds are turned away before the separating-axis test; the
// bounds are grown by more than that test's margin on the world axes, so
// the cheap test never refuses a box the full one accepts.
struct ObbShape {
    ky::OBB box;
    ky::AABB reach = grownBounds(box);
    bool test(const ky::AABB& b) const { return b.overlaps(reach) && b.overlapsObb(box); }

    static ky::AABB grownBounds(const ky::OBB& o)
    {
        ky::AABB r = o.bounds();
        const float g = 0.001f * (o.halfExtents.x + o.halfExtents.y + o.halfExtents.z) + 0.01f;
        r.min = r.min - ky::Vec3<float>{g, g, g};
        r.max = r.max + ky::Vec3<float>{g, g, g};
        return r;
    }
};

class VoxelOctree {
public:
    static constexpr uint32_t kMaxLeafItems = 64;
    // Voxel counts and node numbers must stay below this (2^23).
    static constexpr uint64_t kIndexLimit = vorl::CornerOctree::kIndexLimit;

    // Replaces the tree with one over items 0 .. count-1, whose boxes
    // `itemBox(i)` gives. Throws std::length_error when count or the node
    // count would pass kIndexLimit; the tree is then empty.
    void build(const ky::AABB& rootBox, uint64_t count, const std::function<ky::AABB(uint64_t)>& itemBox);
    // Forgets every node and resets the bounds to the empty box.
    void clear();
    // The owner has put its items into leaf order: leaf item j is item j.
    void dropOrder() { tree.order = {}; }

    bool empty() const { return tree.nodes.empty(); }
    uint64_t depth() const { return tree.depth; }
    uint64_t itemCount() const { return tree.count; }
    const ky::AABB& bounds() const { return tree.bounds; }
    // Item numbers in leaf order; empty once the owner reordered its items.
    const std::vector<uint64_t>& order() const { return tree.order; }
    const std::vector<uint32_t>& nodes() const { return tree.nodes; }

    // The walk. Returns false when the step ended it.
    template <class Shape, class Step> bool visit(const Shape& shape, Step&& step) const;

private:
    struct Entry {
        uint32_t word;
        ky::AABB box;
    };
    template <class Shape, class Step> bool walk(const Shape& shape, Step& step, Entry* stack) const;

    vorl::CornerOctree tree{kMaxLeafItems};
};

template <class Shape, class Step> bool VoxelOctree::visit(const Shape& shape, Step&& step) const {
    if (tree.nodes.empty())
        return true;
    // One entry per level at most; trees of realistic worlds are far shallower
    // than the inline stack, deeper ones take a heap stack.
    constexpr uint64_t kInline = 48;
    if (tree.depth + 1 <= kInline) {
        Entry stack[kInline];
        return walk(shape, step, stack);
    }
    std::vector<Entry> stack(tree.depth + 1);
    return walk(shape, step, stack.data());
}

template <class Shape, class Step> bool VoxelOctree::walk(const Shape& shape, Step& step, Entry* stack) const {
    using vorl::CornerOctree;
    const uint64_t* ord = tree.order.empty() ? nullptr : tree.order.data();
    size_t top = 0;
    stack[top++] = {tree.nodes[0], tree.bounds};
    while (top > 0) {
        Entry& e = stack[top - 1];
        if (CornerOctree::isLeaf(e.word)) {
            vorl::CornerLeaf leaf{ord, CornerOctree::indexField(e.word), uint64_t(CornerOctree::maskField(e.word)) + 1};
            --top;
            if constexpr (std::is_same_v<std::invoke_result_t<Step&, const vorl::CornerLeaf&>, bool>) {
                if (!step(static_cast<const vorl::CornerLeaf&>(leaf)))
                    return false;
            } else {
                step(static_cast<const vorl::CornerLeaf&>(leaf));
            }
            continue;
        }
        if (CornerOctree::maskField(e.word) == 0) {
            --top;
            continue;
        }
        // Take children in ascending octant order until one passes the test
        // (it is pushed and walked before the rest) or none is left.
        for (;;) {
            Entry& t = stack[top - 1];
            uint32_t mask = CornerOctree::maskField(t.word);
            uint32_t octant = uint32_t(__builtin_ctz(mask));
            uint32_t child = CornerOctree::indexField(t.word);
            mask &= mask - 1;
            ky::AABB parent = t.box;
            bool popped = mask == 0;
            if (popped)
                --top;
            else
                t.word = (mask << 1) | ((child + 1) << (CornerOctree::kFieldBits + 1));
            ky::AABB cb = CornerOctree::childBounds(parent, octant, tree.corners[child]);
            if (shape.test(cb)) {
                stack[top++] = {tree.nodes[child], cb};
                break;
            }
            if (popped)
                break;
        }
    }
    return true;
}

}  // namespace nav

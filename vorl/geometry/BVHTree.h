// vorl::BVHTree: a static bounding-volume tree over a list of boxes, one
// primitive per node, split at the median of the box centres.
//
// Built once from the boxes of a mesh's triangles (or of a set of meshes) and
// rebuilt from scratch whenever they change; there is no incremental update.
// The walks are the users' own: they read `nodes` directly, starting at node
// 0, and use classifyRayAgainstNode (or their own box test) at each node.
//
// Layout, which the walks rely on:
//  - nodes are in pre-order: a node, its whole left subtree, then its whole
//    right subtree; a present left child is always the next node;
//  - every node holds exactly one primitive, so n valid boxes give n nodes;
//  - a node without children has `box` equal to its `primitiveBox`, so a
//    walk may take one box test for a leaf;
//  - node 0 is the root and can never be a child, so a child index of 0 means
//    "none";
//  - `boxes` is the caller's whole input, indexed by primitive index, the
//    skipped (empty or non-finite) boxes included.
//
// The same input always gives the same layout. A built tree is read-only and
// may be walked from any number of threads at once; build needs exclusive
// access.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "ky/AABB.h"
#include "ky/Vec.h"

namespace vorl {

class BVHTree {
public:
    struct Node {
        ky::AABB box;           // union of every primitive box in this subtree, its own included
        ky::AABB primitiveBox;  // the box of this node's own primitive
        int32_t left = 0;       // index of the left child node; 0: none
        int32_t right = 0;      // index of the right child node; 0: none
        uint64_t primitive = 0;  // index into boxes (and the caller's primitive list)
    };

    // Replaces both arrays: copies `input` into boxes (the tree's own array may
    // be passed back in), skips the boxes primitiveIsValid refuses, and builds
    // the nodes over the rest. Throws std::length_error when more boxes are
    // valid than a signed 32-bit node index can reach.
    void build(std::span<const ky::AABB> input);

    // The same nodes from `input` taken over rather than copied, with boxes
    // freed once they are made: for trees whose walks read only the nodes,
    // since a copy of millions of boxes faults in as many fresh pages.
    void buildAndRelease(std::vector<ky::AABB>&& input);

    // The nodes buildAndRelease makes from the boxes boxOf(0) .. boxOf(count
    // - 1), made straight from them: no list of the boxes is kept or made,
    // and boxes is left empty.
    template <class BoxOf> void buildFrom(size_t count, BoxOf&& boxOf);

    // False for the empty box (min exactly +infinity, max exactly -infinity on
    // every axis), silently, and for a box with any non-finite component,
    // logged at ERROR. A box with min above max is valid.
    static bool primitiveIsValid(const ky::AABB& box);

    // The primitives whose boxes meet `box` (closed: touching counts), in
    // pre-order. `out` is cleared first.
    void queryBox(const ky::AABB& box, std::vector<uint64_t>& out) const;

    std::vector<Node> nodes;      // empty when no box was valid
    std::vector<ky::AABB> boxes;  // destroyed before nodes

private:
    // The order in which a node's list is sorted: by box centre on each axis
    // of `axes`, most recent split first, then by primitive index. Sorting a
    // list stably on one axis after another gives exactly this order, so a
    // node can select its median without sorting the whole list.
    struct SortKey {
        uint8_t axes[3] = {};
        uint8_t count = 0;
    };

    // A listed primitive with its box beside it, so that a node's union and
    // its median search read the list in order rather than the box array.
    // `key` is the box's centre on the split axis of the node being made,
    // filled in before its median search unless its parent split on the
    // same axis and left it there.
    struct Entry {
        ky::AABB box;
        uint32_t primitive;
        float key;
    };

    // Appends the node of `list` at nodes.size(), then builds its left subtree
    // from the entries before the median and its right one from those after.
    // With anyOrder, no union depends on the order of its boxes (see
    // makeNode), so a part's order is free.
    void buildNode(std::span<Entry> list, SortKey key, bool anyOrder);
    // The nodes over `list`, the valid boxes in primitive order; throws
    // std::length_error as build does.
    void buildNodes(std::vector<Entry>& list);
    // Throws std::length_error as build does where `count` boxes are more
    // than 32-bit primitive indices can reach.
    static void checkBoxCount(size_t count);
    // Appends the node of a list of two or three entries and its leaves: the
    // nodes buildNode makes of them.
    void makeSmallNode(std::span<const Entry> list, SortKey key);
    // Appends the node of `list`'s median entry, with the entries before it
    // in the list's first part and those after it in the rest; returns the
    // median's position and widens `key` by the split axis.
    size_t makeNode(std::span<Entry> list, SortKey& key, bool anyOrder);
};

template <class BoxOf> void BVHTree::buildFrom(size_t count, BoxOf&& boxOf)
{
    std::vector<ky::AABB>().swap(boxes);
    checkBoxCount(count);
    std::vector<Entry> list;
    list.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const ky::AABB box = boxOf(i);
        if (primitiveIsValid(box))
            list.push_back({box, uint32_t(i), 0.0f});
    }
    buildNodes(list);
}

// The slab test of a ray (unbounded beyond its origin) against a node: 0 when
// it misses the node's box (skip the subtree), 2 when it meets the box but not
// the primitive box (skip the primitive, visit the children), 1 when it meets
// both. A direction component of exactly 0 tests the origin against that
// closed slab. Callers that cast segments bound t themselves: a node far
// beyond a segment's end on the same line still counts as met.
int classifyRayAgainstNode(const ky::Vec3<float>& origin, const ky::Vec3<float>& direction,
                           const BVHTree::Node& node);

// classifyRayAgainstNode for one ray and many nodes: the ray's lanes are set
// up once, and a node whose two boxes are the same bits (every leaf of a
// built tree) takes one slab test, whose answer the second would repeat.
class RayNodeTest {
public:
    RayNodeTest(const ky::Vec3<float>& origin, const ky::Vec3<float>& direction)
        // The fourth lane divides 0 by 1 and takes no part in the result.
        : o_{origin.x, origin.y, origin.z, 0.0f}, d_{direction.x, direction.y, direction.z, 1.0f},
          flat_(d_ == Float4{0, 0, 0, 0})
    {
    }

    int classify(const BVHTree::Node& node) const
    {
        if (!meets(node.box))
            return 0;
        if (std::memcmp(&node.box, &node.primitiveBox, sizeof(ky::AABB)) == 0)
            return 1;
        return meets(node.primitiveBox) ? 1 : 2;
    }

    // The ray against one closed box, unbounded beyond the origin: per axis
    // with a non-zero direction, t1 = (min - o) / d and t2 = (max - o) / d
    // narrow [tmin, tmax] from (-inf, +inf); an axis with direction exactly 0
    // instead tests the origin against its closed slab. The ray misses when
    // tmin > tmax or tmax < 0. Testing that once after all three axes decides
    // exactly as testing after each would (tmin only grows, tmax only
    // shrinks), so the axes are divided side by side; the quotients are the
    // same IEEE divisions.
    bool meets(const ky::AABB& box) const
    {
        constexpr float inf = std::numeric_limits<float>::infinity();
        const Float4 lo = {box.min.x, box.min.y, box.min.z, -inf};
        const Float4 hi = {box.max.x, box.max.y, box.max.z, inf};
        Int4 outside = flat_ & ((o_ < lo) | (o_ > hi));
        if (outside[0] | outside[1] | outside[2])
            return false;
        Float4 t1 = (lo - o_) / d_;
        Float4 t2 = (hi - o_) / d_;
        // std::min and std::max exactly, NaN lanes included.
        Float4 near = t2 < t1 ? t2 : t1;
        Float4 far = t1 < t2 ? t2 : t1;
        const Float4 minusInf = {-inf, -inf, -inf, -inf};
        const Float4 plusInf = {inf, inf, inf, inf};
        near = flat_ ? minusInf : near;
        far = flat_ ? plusInf : far;
        float tmin = -inf;
        float tmax = inf;
        for (int i = 0; i < 3; ++i) {
            tmin = std::max(tmin, near[i]);
            tmax = std::min(tmax, far[i]);
        }
        return !(tmin > tmax || tmax < 0.0f);
    }

private:
    // Four floats in one register; the three axes and a lane that never
    // decides.
    typedef float Float4 __attribute__((vector_size(16)));
    typedef int32_t Int4 __attribute__((vector_size(16)));

    Float4 o_;
    Float4 d_;
    Int4 flat_;
};

}  // namespace vorl

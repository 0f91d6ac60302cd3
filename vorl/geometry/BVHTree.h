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

#include <cstdint>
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

    // Appends the node of `list` at nodes.size(), then builds its left subtree
    // from the entries before the median and its right one from those after.
    void buildNode(std::span<uint64_t> list, SortKey key, const std::vector<ky::Vec3<float>>& centres);
    // Appends the node of `list`'s median entry, with the entries before it
    // in the list's first part and those after it in the rest; returns the
    // median's position and widens `key` by the split axis.
    size_t makeNode(std::span<uint64_t> list, SortKey& key, const std::vector<ky::Vec3<float>>& centres);
};

// The slab test of a ray (unbounded beyond its origin) against a node: 0 when
// it misses the node's box (skip the subtree), 2 when it meets the box but not
// the primitive box (skip the primitive, visit the children), 1 when it meets
// both. A direction component of exactly 0 tests the origin against that
// closed slab. Callers that cast segments bound t themselves: a node far
// beyond a segment's end on the same line still counts as met.
int classifyRayAgainstNode(const ky::Vec3<float>& origin, const ky::Vec3<float>& direction,
                           const BVHTree::Node& node);

}  // namespace vorl

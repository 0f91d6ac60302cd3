// The pre-order walk every collision query makes over a vorl::BVHTree: a
// node's own primitive, then its left subtree, then its right one.
#pragma once

#include <cstdint>

#include "ky/Fatal.h"
#include "vorl/geometry/BVHTree.h"
#include "vorl/geometry/GeometricTests.h"

namespace collision_detail {

// classify(node) -> 0 skips the subtree, 1 visits the node's primitive and
// its children, 2 only the children; visit(primitive) -> false ends the walk.
// Returns false when a visit ended it.
template <class Classify, class Visit> bool walkTree(const vorl::BVHTree& tree, Classify&& classify, Visit&& visit)
{
    if (tree.nodes.empty())
        return true;
    // Median splits keep the depth below 33 for any int32 node count, and a
    // pre-order stack never holds more than depth + 1 entries.
    int32_t stack[72];
    int top = 0;
    stack[top++] = 0;
    const vorl::BVHTree::Node* nodes = tree.nodes.data();
    const size_t count = tree.nodes.size();
    while (top > 0) {
        const vorl::BVHTree::Node& node = nodes[size_t(stack[--top])];
        int c = classify(node);
        if (c == 0)
            continue;
        if (c == 1 && !visit(node.primitive))
            return false;
        if (top + 2 > 72)
            ky::fatal("collision tree walk deeper than a median-split tree can be");
        // The walk mostly waits on its next node. A right child is visited
        // once the left subtree is done, and the node after the left child
        // is its own left child or, for a leaf, the next node to pop: hints
        // at both lines now, while this subtree is worked on. A hint reads
        // nothing the walk decides on.
        if (node.right != 0) {
            __builtin_prefetch(&nodes[size_t(node.right)]);
            stack[top++] = node.right;
        }
        if (node.left != 0) {
            if (size_t(node.left) + 1 < count)
                __builtin_prefetch(&nodes[size_t(node.left) + 1]);
            stack[top++] = node.left;
        }
    }
    return true;
}

// A segment's classify: 0 when it misses the subtree's box, 1 when it also
// meets the node's own primitive box, 2 when not. A leaf's subtree box is its
// primitive's box (the union of that one box), so a leaf takes one test.
inline int classifySegment(const vorl::SegmentAabbTest& segment, const vorl::BVHTree::Node& node)
{
    if (!segment.overlaps(node.box))
        return 0;
    if (node.left == 0 && node.right == 0)
        return 1;
    return segment.overlaps(node.primitiveBox) ? 1 : 2;
}

}  // namespace collision_detail

// walkBoxOverlaps: the visit of a BVHTree's primitives whose boxes meet a
// query box, the walk that brush candidates and surfel queries share; and
// walkRayNodes, the same for a ray, which the result's casts share.
#pragma once

#include <cstdint>
#include <vector>

#include "ky/AABB.h"
#include "vorl/geometry/BVHTree.h"
#include "vorl/geometry/Ray.h"

// Skips a subtree whose box misses `box`, hands visit(primitive) each node
// whose own primitive box meets it, then goes to the first child and then the
// second, from the root (tree pre-order). A visit answering false ends the walk.
template <class Visit> void walkBoxOverlaps(const vorl::BVHTree& tree, const ky::AABB& box, Visit&& visit) {
    if (tree.nodes.empty())
        return;
    std::vector<int32_t> stack{0};
    while (!stack.empty()) {
        const vorl::BVHTree::Node& n = tree.nodes[size_t(stack.back())];
        stack.pop_back();
        const int c = box.classifyAgainstNode(n.box, n.primitiveBox);
        if (c == 0)
            continue;
        if (c == 1 && !visit(n.primitive))
            return;
        if (n.right)
            stack.push_back(n.right);
        if (n.left)
            stack.push_back(n.left);
    }
}

// The walk and node tests of vorl::rayCastTriangleTree: skips a subtree
// whose box the ray misses, hands visit(primitive) each node whose own box
// it meets, in tree pre-order, on the caller's stack. A visit answering
// false ends the walk.
template <class Visit>
void walkRayNodes(const vorl::BVHTree& tree, const ky::Ray& ray, std::vector<int32_t>& stack, Visit&& visit) {
    if (tree.nodes.empty())
        return;
    const vorl::RayNodeTest test(ray.origin, ray.direction);
    stack.assign(1, 0);
    while (!stack.empty()) {
        const vorl::BVHTree::Node& n = tree.nodes[size_t(stack.back())];
        stack.pop_back();
        const int c = test.classify(n);
        if (c == 0)
            continue;
        if (c == 1 && !visit(n.primitive))
            return;
        if (n.right != 0)
            stack.push_back(n.right);
        if (n.left != 0)
            stack.push_back(n.left);
    }
}

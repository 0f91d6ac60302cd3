/*
 * Wraps the tree's build so that one which throws leaves no nodes and an empty box before the
 * exception reaches the caller.
 */
#include "nav/VoxelOctree.h"

namespace nav {

void VoxelOctree::build(const ky::AABB& rootBox, uint64_t count, const std::function<ky::AABB(uint64_t)>& itemBox) {
    try {
        tree.build(rootBox, count, itemBox);
    } catch (...) {
        clear();
        throw;
    }
}

void VoxelOctree::clear() {
    tree.nodes = {};
    tree.corners = {};
    tree.order = {};
    tree.depth = 0;
    tree.count = 0;
    tree.bounds = ky::AABB::empty();
}

}  // namespace nav

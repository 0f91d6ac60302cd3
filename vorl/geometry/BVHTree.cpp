#include "vorl/geometry/BVHTree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "ky/Log.h"

namespace vorl {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

bool isResetBox(const ky::AABB& b)
{
    return b.min.x == kInf && b.min.y == kInf && b.min.z == kInf && b.max.x == -kInf && b.max.y == -kInf &&
           b.max.z == -kInf;
}

bool allFinite(const ky::Vec3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Closed on every axis: touching boxes overlap.
bool boxesOverlap(const ky::AABB& a, const ky::AABB& b)
{
    return a.max.x >= b.min.x && b.max.x >= a.min.x && a.max.y >= b.min.y && b.max.y >= a.min.y &&
           a.max.z >= b.min.z && b.max.z >= a.min.z;
}

void growBy(ky::AABB& u, const ky::AABB& b)
{
    u.min.x = std::min(u.min.x, b.min.x);
    u.min.y = std::min(u.min.y, b.min.y);
    u.min.z = std::min(u.min.z, b.min.z);
    u.max.x = std::max(u.max.x, b.max.x);
    u.max.y = std::max(u.max.y, b.max.y);
    u.max.z = std::max(u.max.z, b.max.z);
}

// Four floats in one register; the three axes and a lane that never decides.
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

// The ray against one closed box, unbounded beyond the origin: per axis with
// a non-zero direction, t1 = (min - o) / d and t2 = (max - o) / d narrow
// [tmin, tmax] from (-inf, +inf); an axis with direction exactly 0 instead
// tests the origin against its closed slab. The ray misses when tmin > tmax
// or tmax < 0. Testing that once after all three axes decides exactly as
// testing after each would (tmin only grows, tmax only shrinks), so the axes
// are divided side by side; the quotients are the same IEEE divisions.
bool rayMeetsBox(const Float4& o, const Float4& d, const Int4& flat, const ky::AABB& box)
{
    const Float4 lo = {box.min.x, box.min.y, box.min.z, -kInf};
    const Float4 hi = {box.max.x, box.max.y, box.max.z, kInf};
    Int4 outside = flat & ((o < lo) | (o > hi));
    if (outside[0] | outside[1] | outside[2])
        return false;
    Float4 t1 = (lo - o) / d;
    Float4 t2 = (hi - o) / d;
    // std::min and std::max exactly, NaN lanes included.
    Float4 near = t2 < t1 ? t2 : t1;
    Float4 far = t1 < t2 ? t2 : t1;
    const Float4 minusInf = {-kInf, -kInf, -kInf, -kInf};
    const Float4 plusInf = {kInf, kInf, kInf, kInf};
    near = flat ? minusInf : near;
    far = flat ? plusInf : far;
    float tmin = -kInf;
    float tmax = kInf;
    for (int i = 0; i < 3; ++i) {
        tmin = std::max(tmin, near[i]);
        tmax = std::min(tmax, far[i]);
    }
    return !(tmin > tmax || tmax < 0.0f);
}

}  // namespace

bool BVHTree::primitiveIsValid(const ky::AABB& box)
{
    if (isResetBox(box))
        return false;
    if (!allFinite(box.min)) {
        KY_LOG(Error) << "BVHTree::primitiveIsValid skipping over AABB with non-finite min vector!";
        return false;
    }
    if (!allFinite(box.max)) {
        KY_LOG(Error) << "BVHTree::primitiveIsValid skipping over AABB with non-finite max vector!";
        return false;
    }
    return true;
}

void BVHTree::build(std::span<const ky::AABB> input)
{
    if (input.data() != boxes.data() || input.size() != boxes.size()) {
        // Through a copy: the input may be part of the tree's own array.
        std::vector<ky::AABB> copy(input.begin(), input.end());
        boxes.swap(copy);
    }

    std::vector<uint64_t> list;
    for (uint64_t i = 0; i < boxes.size(); ++i)
        if (primitiveIsValid(boxes[i]))
            list.push_back(i);

    nodes.clear();
    if (list.empty())
        return;
    if (list.size() > uint64_t(std::numeric_limits<int32_t>::max()))
        throw std::length_error("BVHTree::build: more valid boxes than 32-bit node indices can reach");
    nodes.reserve(list.size());

    std::vector<ky::Vec3<float>> centres(boxes.size());
    for (uint64_t i : list)
        centres[i] = (boxes[i].min + boxes[i].max) * 0.5f;
    buildNode(list, SortKey{}, centres);
}

void BVHTree::buildNode(std::span<uint64_t> list, SortKey key, const std::vector<ky::Vec3<float>>& centres)
{
    size_t index = nodes.size();
    size_t middle = makeNode(list, key, centres);
    if (middle > 0) {
        nodes[index].left = int32_t(nodes.size());
        buildNode(list.first(middle), key, centres);
    }
    if (middle + 1 < list.size()) {
        nodes[index].right = int32_t(nodes.size());
        buildNode(list.subspan(middle + 1), key, centres);
    }
}

size_t BVHTree::makeNode(std::span<uint64_t> list, SortKey& key, const std::vector<ky::Vec3<float>>& centres)
{
    ky::AABB u = boxes[list[0]];
    for (size_t i = 1; i < list.size(); ++i)
        growBy(u, boxes[list[i]]);

    size_t middle = 0;
    if (list.size() > 1) {
        ky::Vec3<float> extent = u.max - u.min;
        int axis = 0;
        if (extent.y > extent[axis])
            axis = 1;
        if (extent.z > extent[axis])
            axis = 2;

        // Move the split axis to the front of the key; the others keep their
        // order behind it.
        SortKey next;
        next.axes[next.count++] = uint8_t(axis);
        for (int i = 0; i < key.count; ++i)
            if (key.axes[i] != axis)
                next.axes[next.count++] = key.axes[i];
        key = next;

        auto before = [&centres, &key](uint64_t a, uint64_t b) {
            for (int i = 0; i < key.count; ++i) {
                float ca = centres[a][key.axes[i]];
                float cb = centres[b][key.axes[i]];
                if (ca != cb)
                    return ca < cb;
            }
            return a < b;
        };
        middle = list.size() / 2;
        std::nth_element(list.begin(), list.begin() + ptrdiff_t(middle), list.end(), before);
    }

    uint64_t primitive = list[middle];
    nodes.push_back(Node{u, boxes[primitive], 0, 0, primitive});
    return middle;
}

void BVHTree::queryBox(const ky::AABB& box, std::vector<uint64_t>& out) const
{
    out.clear();
    if (nodes.empty())
        return;
    // Pre-order with an explicit stack: the right child waits below the left.
    std::vector<int32_t> stack{0};
    while (!stack.empty()) {
        const Node& n = nodes[size_t(stack.back())];
        stack.pop_back();
        if (!boxesOverlap(n.box, box))
            continue;
        if (boxesOverlap(n.primitiveBox, box))
            out.push_back(n.primitive);
        if (n.right != 0)
            stack.push_back(n.right);
        if (n.left != 0)
            stack.push_back(n.left);
    }
}

int classifyRayAgainstNode(const ky::Vec3<float>& origin, const ky::Vec3<float>& direction,
                           const BVHTree::Node& node)
{
    // The fourth lane divides 0 by 1 and takes no part in the result.
    const Float4 o = {origin.x, origin.y, origin.z, 0.0f};
    const Float4 d = {direction.x, direction.y, direction.z, 1.0f};
    const Float4 zero = {0, 0, 0, 0};
    const Int4 flat = d == zero;
    if (!rayMeetsBox(o, d, flat, node.box))
        return 0;
    return rayMeetsBox(o, d, flat, node.primitiveBox) ? 1 : 2;
}

}  // namespace vorl

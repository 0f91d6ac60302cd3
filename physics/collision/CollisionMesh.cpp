/*
 * Turns lists of triangles into surfaces that can be searched by box or by segment. Triangles are
 * gathered first, then buildTree derives the bounds, the tree and a per-node rounding measure. A
 * query skips subtrees by their boxes and runs the exact triangle test on what is left. Tree and
 * triangle list are tied by index alone, so adding or reordering triangles calls for another
 * buildTree before the next query.
 */
#include "physics/collision/CollisionMesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "physics/collision/TreeWalk.h"
#include "vorl/geometry/GeometricTests.h"

CollisionTriangle CollisionTriangle::make(const ky::Vec3<float>& a, const ky::Vec3<float>& b,
                                          const ky::Vec3<float>& c)
{
    ky::Vec3<float> n = ky::cross(b - a, c - a);
    // The added term is the smallest normal float, lost in rounding at ordinary lengths. With no
    // area n is 0, and 0 x (1 / 2^-126) stays 0 where 0 x (1 / 0) would be NaN.
    return {a, b, c, n * (1.0f / (ky::length(n) + 1.1754944e-38f))};
}

ky::AABB CollisionTriangle::bounds() const
{
    ky::AABB box = ky::AABB::empty();
    box.extend(a);
    box.extend(b);
    box.extend(c);
    return box;
}

CollisionMesh::CollisionMesh(int32_t id, int32_t layers, bool flagA, bool flagC, bool flagB)
    : mId(id), mLayers(layers), mFlagA(flagA), mFlagB(flagB), mFlagC(flagC)
{
}

ky::Ref<CollisionMesh> CollisionMesh::create(std::span<const ky::Vec3<float>> vertices,
                                             std::span<const uint32_t> indices, int32_t layers)
{
    ky::Ref<CollisionMesh> mesh(new CollisionMesh(-1, layers, false, true, false));
    mesh->mTriangles.reserve(indices.size() / 3);
    // Seven indices give triangles at 0 and 3. Adding 2 to i, rather than taking 2 from the
    // unsigned size, keeps a very short list from wrapping round.
    for (size_t i = 0; i + 2 < indices.size(); i += 3) {
        if (indices[i] >= vertices.size() || indices[i + 1] >= vertices.size() || indices[i + 2] >= vertices.size())
            throw std::out_of_range("CollisionMesh::create: triangle index beyond the vertex array");
        mesh->addTriangle(vertices[indices[i]], vertices[indices[i + 1]], vertices[indices[i + 2]]);
    }
    return mesh;
}

void CollisionMesh::addTriangle(const ky::Vec3<float>& a, const ky::Vec3<float>& b, const ky::Vec3<float>& c)
{
    mTriangles.push_back(CollisionTriangle::make(a, b, c));
}

void CollisionMesh::buildTree()
{
    std::vector<ky::AABB> boxes;
    boxes.reserve(mTriangles.size());
    mBounds = ky::AABB::empty();
    for (const CollisionTriangle& t : mTriangles) {
        // boxes[i] must stay the box of mTriangles[i], because queries use the tree's primitive
        // numbers to index the triangle list.
        boxes.push_back(t.bounds());
        mBounds.merge(boxes.back());
    }
    mTree.build(boxes);
    measureShapes();
}

const std::vector<float>& CollisionMesh::shapeSlack() const
{
    // Concurrent first callers wait here until one has finished measuring. The flag is then spent,
    // so a tree assigned later needs its own measureShapes call.
    std::call_once(mShapeOnce, [this] {
        if (mShapeSlack.size() != mTree.nodes.size())
            measureShapes();
    });
    return mShapeSlack;
}

float CollisionMesh::shapeSlackOf(const CollisionTriangle& t)
{
    // In double: the measure of a sliver must come out large, not rounded
    // down to that of a fair triangle.
    const double ab[3] = {double(t.b.x) - t.a.x, double(t.b.y) - t.a.y, double(t.b.z) - t.a.z};
    const double ac[3] = {double(t.c.x) - t.a.x, double(t.c.y) - t.a.y, double(t.c.z) - t.a.z};
    const double bc[3] = {ac[0] - ab[0], ac[1] - ab[1], ac[2] - ab[2]};
    const double n[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
    auto sq = [](const double* v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; };
    const double ab2 = sq(ab), ac2 = sq(ac), n2 = sq(n);
    const double shortest = std::sqrt(std::min({ab2, ac2, sq(bc)}));
    // The squared sine at a is n2 / (ab2 x ac2), hence this form. With legs of 3 and 4 at a right
    // angle at a: 9 x 16 / (144 x 3) = 1/3.
    const double slack = ab2 * ac2 / (n2 * shortest);
    // No area makes the quotient infinite or NaN. Both fail the comparison and come out as
    // infinity, as does a value too large for a float.
    return slack < double(std::numeric_limits<float>::max()) ? float(slack) : std::numeric_limits<float>::infinity();
}

float CollisionMesh::closestPointStray(float farSq, float slack, float size)
{
    return std::numeric_limits<float>::epsilon() * (120 * farSq * slack + 10 * size);
}

void CollisionMesh::measureShapes() const
{
    // The triangles in their own order, which the tree's order would read
    // a line at a time from all over the list.
    std::vector<float> own(mTriangles.size());
    for (size_t i = 0; i < mTriangles.size(); ++i)
        own[i] = shapeSlackOf(mTriangles[i]);
    const std::vector<vorl::BVHTree::Node>& nodes = mTree.nodes;
    mShapeSlack.assign(nodes.size(), 0);
    // Pre-order: one backward pass measures each subtree before its parent.
    for (size_t n = nodes.size(); n-- > 0;) {
        const vorl::BVHTree::Node& node = nodes[n];
        // A primitive number outside the list counts as infinite, and the maximum carries that up
        // through the node's ancestors.
        float slack = node.primitive < own.size() ? own[node.primitive] : std::numeric_limits<float>::infinity();
        if (node.left != 0)
            slack = std::max(slack, mShapeSlack[size_t(node.left)]);
        if (node.right != 0)
            slack = std::max(slack, mShapeSlack[size_t(node.right)]);
        mShapeSlack[n] = slack;
    }
}

const CollisionTriangle* CollisionMesh::findTriangleInBox(const ky::AABB& box) const
{
    ky::Vec3<float> centre = box.center();
    ky::Vec3<float> half = box.size() * 0.5f;
    const CollisionTriangle* found = nullptr;
    collision_detail::walkTree(
        mTree, [&](const vorl::BVHTree::Node& node) { return box.classifyAgainstNode(node.box, node.primitiveBox); },
        [&](uint64_t i) {
            const CollisionTriangle& t = mTriangles[i];
            if (!vorl::triangleOverlapsBox(centre, half, t.a, t.b, t.c, t.normal))
                return true;
            found = &t;
            return false;
        });
    return found;
}

const CollisionTriangle* CollisionMesh::segmentTest(const ky::Vec3<float>& start, const ky::Vec3<float>& end,
                                                    float& bestFraction) const
{
    const CollisionTriangle* best = nullptr;
    const vorl::SegmentAabbTest segment(start, end);
    collision_detail::walkTree(
        mTree, [&](const vorl::BVHTree::Node& node) { return collision_detail::classifySegment(segment, node); },
        [&](uint64_t i) {
            const CollisionTriangle& t = mTriangles[i];
            float f;
            // f may be read only after a hit has set it. The strict comparison keeps the first of
            // equal hits: from 0.5, hits at 0.7, 0.3 and 0.3 select the second.
            if (vorl::segmentHitsTriangle(start, end, t.a, t.b, t.c, &f) && f < bestFraction) {
                bestFraction = f;
                best = &t;
            }
            // Pre-order is not order of distance, so a hit does not end the walk.
            return true;
        });
    return best;
}

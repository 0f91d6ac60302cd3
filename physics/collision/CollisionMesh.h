// CollisionMesh: one triangle surface of a planet's collision world (a piece
// of terrain from the navigation mesh, or one placed structure), with its own
// bounding-volume tree over its triangles, and the template meshes that unit
// specs build from their models for structures to be placed from.
//
// Shared by counted references: the planet's CollisionGeometry, and any body
// or agent that keeps it as the mesh it last stood on. The triangles, bounds
// and tree are written while the mesh is built and read-only once it is in a
// geometry; `removed` is the one field that changes later.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "ky/AABB.h"
#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/geometry/BVHTree.h"

// Front face counter-clockwise: normal = normalised (b - a) x (c - a).
struct CollisionTriangle {
    ky::Vec3<float> a, b, c;
    ky::Vec3<float> normal;  // unit, or zero for a degenerate triangle

    static CollisionTriangle make(const ky::Vec3<float>& a, const ky::Vec3<float>& b, const ky::Vec3<float>& c);
    ky::AABB bounds() const;
};

class CollisionMesh : public ky::Counted {
public:
    // An empty mesh; whoever builds it fills the triangles, then buildTree.
    CollisionMesh(int32_t id, int32_t layers, bool flagA, bool flagC, bool flagB);

    // A template: one triangle per index triple (a trailing partial triple is
    // ignored), id -1, only mFlagC set, no bounds and no tree, since templates
    // are only copied into a geometry by CollisionGeometry::addMeshInstance.
    // An index beyond the vertices throws std::out_of_range: model data is
    // content.
    static ky::Ref<CollisionMesh> create(std::span<const ky::Vec3<float>> vertices,
                                         std::span<const uint32_t> indices, int32_t layers);

    void addTriangle(const ky::Vec3<float>& a, const ky::Vec3<float>& b, const ky::Vec3<float>& c);
    // mBounds from the triangles and mTree over their boxes, then
    // measureShapes.
    void buildTree();
    // mShapeSlack over the built tree.
    void measureShapes() const;
    // A triangle's 1 / (shortest edge x squared sine of the angle at a),
    // worked in double; infinite for a triangle of no area.
    static float shapeSlackOf(const CollisionTriangle& t);
    // The furthest rounding may carry the point vorl::closestPointOnTriangle
    // finds for a query point from the triangle's true closest point, along
    // the way to the query point: epsilon x (120 farSq x slack + 10 size),
    // farSq the squared distance from the query point to the triangle's
    // furthest vertex (or more), slack its shapeSlackOf (or more) and size
    // the largest magnitude of a coordinate of the triangle or the query
    // point. In the face case the point comes from barycentric weights,
    // differences of products of dot products over the squared area, which
    // rounding moves by some 104 epsilon farSq slack at most; on a vertex or
    // an edge, and in every case's last step, the coordinates' rounding adds
    // a few epsilon of their size.
    static float closestPointStray(float farSq, float slack, float size);
    // mShapeSlack, measured by the first caller when the tree was built
    // without it (terrain trees are built apart and handed to a geometry
    // in bulk, most of them never asked); callable from any thread.
    const std::vector<float>& shapeSlack() const;

    // The first triangle, in tree pre-order, that overlaps the box; null
    // when none does or the mesh has no tree.
    const CollisionTriangle* findTriangleInBox(const ky::AABB& box) const;
    // The segment's nearest front-face hit below `bestFraction` (a fraction
    // of the way from start to end), which it lowers to the hit; null, with
    // the fraction kept, when there is none or the mesh has no tree.
    const CollisionTriangle* segmentTest(const ky::Vec3<float>& start, const ky::Vec3<float>& end,
                                         float& bestFraction) const;

    int32_t mId;      // number in its geometry; -1 for a template
    int32_t mLayers;  // WorldLayer bits of the surface
    bool mFlagA;
    bool mFlagB;  // carried, never tested here
    bool mFlagC;
    // Set by the navigation structure when it takes this mesh out of the
    // geometry; bodies standing on the mesh let go of it at their next step.
    // Atomic because those steps may run on parallel-for threads.
    std::atomic<bool> removed{false};
    ky::AABB mBounds = ky::AABB::empty();
    std::vector<CollisionTriangle> mTriangles;
    vorl::BVHTree mTree;  // item i is mTriangles[i]
    // Per node of mTree, the largest over its subtree of a triangle's
    // 1 / (shortest edge x squared sine of the angle at a): how far the
    // closest point on the triangle may stray through rounding, per unit of
    // squared distance from the query point. Infinite for a degenerate
    // triangle. Empty until measured.
    mutable std::vector<float> mShapeSlack;
    mutable std::once_flag mShapeOnce;
};

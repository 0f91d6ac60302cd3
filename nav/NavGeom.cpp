#include "nav/NavGeom.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "ky/Probe.h"
#include "nav/NavLog.h"
#include "nav/NavSpec.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"
#include "vorl/geometry/GeometryFlags.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/EachItem.h"

namespace nav {

namespace {

using V3 = ky::Vec3<float>;

constexpr float kTiny = 1.1754944e-38f;

// The corners of a triangle, or false when an index lies outside the
// vertices (the triangle is then passed over).
bool cornersOf(const vorl::ManifoldGeometry& g, const vorl::ManifoldTriangle& t, V3& a, V3& b, V3& c)
{
    const size_t n = g.vertices.size();
    for (int32_t i : t.index)
        if (i < 0 || size_t(i) >= n)
            return false;
    a = g.vertices[size_t(t.index[0])].position;
    b = g.vertices[size_t(t.index[1])].position;
    c = g.vertices[size_t(t.index[2])].position;
    return true;
}

// The mesh's tree waits for buildCollisionGeometry, which builds every
// mesh's at once.
void appendTriangle(CollisionMesh& mesh, const V3& a, const V3& b, const V3& c)
{
    mesh.mTriangles.push_back(CollisionTriangle::make(a, b, c));
    mesh.mBounds.merge(mesh.mTriangles.back().bounds());
}

// Outward to the voxel grid: trunc(v / s) s ∓ s, cutting toward zero, so the
// box grows by more than nothing and less than two voxels on each side.
void snapToGrid(ky::AABB& box)
{
    const float s = voxelSize();
    const float inv = voxelSizeInv();
    for (int axis = 0; axis < 3; ++axis) {
        box.min[axis] = std::trunc(box.min[axis] * inv) * s - s;
        box.max[axis] = std::trunc(box.max[axis] * inv) * s + s;
    }
}

// The tree over the triangles' boxes. It keeps only its nodes: the
// classification reads a triangle's box from the triangle itself.
void buildTree(CollisionMesh& mesh)
{
    // Straight from the triangles, with no list of their boxes between:
    // the walks read only the nodes.
    const std::vector<CollisionTriangle>& triangles = mesh.mTriangles;
    mesh.mTree.buildFrom(triangles.size(), [&](size_t i) { return triangles[i].bounds(); });
}

// Appends every triangle of the geometry, with or without material, to the
// mesh.
void appendAll(CollisionMesh& mesh, const vorl::ManifoldGeometry& geometry)
{
    mesh.mTriangles.reserve(mesh.mTriangles.size() + geometry.triangles.size());
    for (const vorl::ManifoldTriangle& t : geometry.triangles) {
        V3 a, b, c;
        if (cornersOf(geometry, t, a, b, c))
            appendTriangle(mesh, a, b, c);
    }
}

ky::Ref<CollisionMesh> newMesh(size_t id, int32_t layer, bool base, bool pathable, bool flooded)
{
    return ky::Ref<CollisionMesh>(new CollisionMesh(int32_t(id), layer, base, pathable, flooded));
}

}  // namespace

NavGeom::NavGeom() = default;
NavGeom::~NavGeom() = default;

void NavGeom::addLandGeometry(const vorl::ManifoldGeometry& geometry, const vorl::GeometryFlags& flags)
{
    static const uint32_t zone = probe::registerZoneName("nav::NavGeom::addLandGeometry");
    probe::ScopedZone scope(zone);
    if (geometry.vertices.empty())
        return;
    if (!mWaterMeshes.empty()) {
        logf("NavGeom::addLandGeometry() All land must be added before water nav meshes are added.");
        return;
    }
    if (flags.isBase || !flags.pathable) {
        ky::Ref<CollisionMesh> mesh = newMesh(mLandMeshes.size(), flags.isBase ? WL_LandHorizontal : WL_LandVertical,
                                              flags.isBase, flags.pathable, flags.flooded);
        appendAll(*mesh, geometry);
        finish(*mesh);
        mLandMeshes.push_back(mesh);
        return;
    }
    if (flags.mergeable) {
        for (auto it = mLandMeshes.rbegin(); it != mLandMeshes.rend(); ++it)
            if ((*it)->mFlagA) {
                appendAll(**it, geometry);
                finish(**it);
                return;
            }
    }

    // Split by slope against the radial up of each triangle.
    const float threshold = meshSlopeThreshold();
    ky::Ref<CollisionMesh> walkable, steep;
    for (const vorl::ManifoldTriangle& t : geometry.triangles) {
        V3 a, b, c;
        if (!t.material || !cornersOf(geometry, t, a, b, c))
            continue;
        V3 m = ky::cross(b - a, c - a);
        V3 n = m * (1.0f / (ky::length(m) + kTiny));
        V3 centroid = (a + b + c) * 0.33333334f;
        V3 up = centroid * (1.0f / (ky::length(centroid) + kTiny));
        float d = ky::dot(n, up);
        if (d <= -0.9f)
            continue;
        ky::Ref<CollisionMesh>& target = d <= threshold ? steep : walkable;
        if (!target) {
            bool isSteep = &target == &steep;
            target = newMesh(mLandMeshes.size(), isSteep ? WL_LandVertical : WL_LandHorizontal, flags.isBase,
                             !isSteep, flags.flooded);
            mLandMeshes.push_back(target);
        }
        appendTriangle(*target, a, b, c);
    }
    for (ky::Ref<CollisionMesh>* mesh : {&walkable, &steep})
        if (*mesh)
            finish(**mesh);
}

void NavGeom::addWaterGeometry(const vorl::ManifoldGeometry& geometry, const vorl::GeometryFlags& flags)
{
    static const uint32_t zone = probe::registerZoneName("nav::NavGeom::addWaterGeometry");
    probe::ScopedZone scope(zone);
    if (geometry.vertices.empty())
        return;
    size_t id = mLandMeshes.size() + mWaterMeshes.size() + mSeafloorMeshes.size();
    ky::Ref<CollisionMesh> mesh = newMesh(id, WL_WaterSurface, flags.isBase, true, flags.flooded);
    // Room for every triangle, though one without material is passed over:
    // grown instead, the list would copy itself over at every doubling and
    // keep up to twice its size for the planet's life.
    mesh->mTriangles.reserve(geometry.triangles.size());
    for (const vorl::ManifoldTriangle& t : geometry.triangles) {
        V3 a, b, c;
        if (t.material && cornersOf(geometry, t, a, b, c))
            appendTriangle(*mesh, a, b, c);
    }
    if (mesh->mTriangles.empty())
        return;
    finish(*mesh);
    mWaterMeshes.push_back(mesh);
}

void NavGeom::addSeafloorGeometry(const vorl::ManifoldGeometry& geometry, const vorl::GeometryFlags& flags)
{
    static const uint32_t zone = probe::registerZoneName("nav::NavGeom::addSeafloorGeometry");
    probe::ScopedZone scope(zone);
    if (geometry.vertices.empty())
        return;
    ky::Ref<CollisionMesh> mesh = newMesh(mSeafloorMeshes.size(), WL_Seafloor, flags.isBase, true, flags.flooded);
    appendAll(*mesh, geometry);
    finish(*mesh);
    mSeafloorMeshes.push_back(mesh);
}

void NavGeom::finish(CollisionMesh& mesh)
{
    snapToGrid(mesh.mBounds);
    // Once the collision geometry is made, a mesh that changes gets its tree
    // at once; before, buildCollisionGeometry builds them all.
    if (mCollisionGeometry)
        buildTree(mesh);
    else
        mesh.mTree = vorl::BVHTree();
}

void NavGeom::buildCollisionGeometry(vorl::AsyncParallelForDriver* driver)
{
    if (mCollisionGeometry)
        return;
    // Each mesh's tree depends on its own triangles alone, so the meshes
    // may be built in any order, on any thread.
    std::vector<CollisionMesh*> meshes;
    for (const std::vector<ky::Ref<CollisionMesh>>* list : {&mLandMeshes, &mWaterMeshes, &mSeafloorMeshes})
        for (const ky::Ref<CollisionMesh>& mesh : *list)
            meshes.push_back(mesh.get());
    // One mesh at a time to each thread: the meshes' sizes differ by orders
    // of magnitude.
    forEachItem(meshes.size() > 1 ? driver : nullptr, meshes.size(), [&](size_t i) { buildTree(*meshes[i]); });
    mCollisionGeometry = new CollisionGeometry;
    int32_t nextId = 0;
    for (std::vector<ky::Ref<CollisionMesh>>* list : {&mLandMeshes, &mWaterMeshes, &mSeafloorMeshes}) {
        auto key = [](const ky::Ref<CollisionMesh>& m) {
            const ky::Vec3<float>& lo = m->mBounds.min;
            float k = (lo.y + lo.x) + lo.z;
            return std::isnan(k) ? std::numeric_limits<float>::infinity() : k;
        };
        // Stable, so meshes with equal sums keep the order they were made in.
        std::stable_sort(list->begin(), list->end(),
                         [&](const ky::Ref<CollisionMesh>& a, const ky::Ref<CollisionMesh>& b) { return key(a) < key(b); });
        for (const ky::Ref<CollisionMesh>& mesh : *list) {
            mesh->mId = nextId++;
            mCollisionGeometry->addMesh(mesh);
        }
    }
    mCollisionGeometry->raiseNextMeshId(nextId);
}

}  // namespace nav

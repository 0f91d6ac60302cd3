#include "nav/path/VoxelClassification.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"
#include "physics/world/PhysicsWorld.h"
#include "vorl/geometry/SwizzleTree.h"

namespace nav {

namespace {

using V3 = ky::Vec3<float>;

constexpr float kTiny = 1.1754944e-38f;
constexpr int32_t kMinVoxel = -32768;
constexpr int32_t kMaxVoxel = 32767;

bool finiteBox(const ky::AABB& b)
{
    for (int axis = 0; axis < 3; ++axis)
        if (!std::isfinite(b.min[axis]) || !std::isfinite(b.max[axis]))
            return false;
    return true;
}

// floor(c / 80), kept to the cells that can hold a voxel of the int16 grid.
int32_t cellCoordinate(float c)
{
    static const int32_t lo = sectorCellOf({int16_t(kMinVoxel), 0, 0}).x;
    static const int32_t hi = sectorCellOf({int16_t(kMaxVoxel), 0, 0}).x;
    float f = std::floor(c / kSectorEdge);
    return int32_t(std::clamp(f, float(lo), float(hi)));
}

class Classifier {
public:
    Classifier(const NavGeom& geometry, const PhysicsWorld& physics, const NavSpec& spec, VoxelSink& sink)
        : sink(sink),
          collision(physics.collisionGeometry.get()),
          rIn(physics.minGroundRadius),
          rOut(std::max({physics.maxGroundRadius, physics.waterRadius, physics.secondSurfaceRadius})),
          rLava(physics.secondSurfaceRadius),
          s(voxelSize()),
          deepWater(spec.pathable_deep_water_depth)
    {
        lists[0] = &geometry.landMeshes();
        lists[1] = &geometry.waterMeshes();
        lists[2] = &geometry.seafloorMeshes();
        // Brush surfaces that can cover or obstruct the base surface.
        for (const auto* list : lists)
            for (const ky::Ref<CollisionMesh>& m : *list)
                if (!m->mFlagA && !m->mTriangles.empty() && finiteBox(m->mBounds))
                    coverTree.insert(m->mBounds, m.get(), ~0u);
    }

    void run()
    {
        for (const auto* list : lists)
            for (const ky::Ref<CollisionMesh>& m : *list)
                visitMesh(*m);
    }

private:
    void visitMesh(const CollisionMesh& mesh)
    {
        if (mesh.mTriangles.empty() || !finiteBox(mesh.mBounds))
            return;
        SectorCell lo{cellCoordinate(mesh.mBounds.min.x), cellCoordinate(mesh.mBounds.min.y),
                      cellCoordinate(mesh.mBounds.min.z)};
        SectorCell hi{cellCoordinate(mesh.mBounds.max.x), cellCoordinate(mesh.mBounds.max.y),
                      cellCoordinate(mesh.mBounds.max.z)};
        for (int32_t x = lo.x; x <= hi.x; ++x)
            for (int32_t y = lo.y; y <= hi.y; ++y)
                for (int32_t z = lo.z; z <= hi.z; ++z)
                    visitCell(mesh, {x, y, z});
    }

    // The voxels of a cell: floor(C 80 / s) up to floor((C + 1) 80 / s).
    void voxelRange(int32_t cell, int32_t& first, int32_t& end) const
    {
        first = std::max(int32_t(std::floor(float(cell) * kSectorEdge / s)), kMinVoxel);
        end = std::min(int32_t(std::floor(float(cell + 1) * kSectorEdge / s)), kMaxVoxel + 1);
    }

    void visitCell(const CollisionMesh& mesh, const SectorCell& cell)
    {
        if (!mesh.findTriangleInBox(sectorBox(cell)))
            return;
        int32_t x0, x1, y0, y1, z0, z1;
        voxelRange(cell.x, x0, x1);
        voxelRange(cell.y, y0, y1);
        voxelRange(cell.z, z0, z1);
        bool sectorMade = false;
        for (int32_t x = x0; x < x1; ++x)
            for (int32_t y = y0; y < y1; ++y)
                for (int32_t z = z0; z < z1; ++z) {
                    VoxelPos v{int16_t(x), int16_t(y), int16_t(z)};
                    if (!mesh.findTriangleInBox(voxelBox(v)))
                        continue;
                    if (!sectorMade) {
                        sink.getOrCreateSector(cell);
                        sectorMade = true;
                    }
                    classify(mesh, v);
                }
    }

    // The nearest hit on the segment among meshes of the layers.
    bool cast(const V3& from, const V3& to, int32_t layers, V3& hit) const
    {
        if (!collision)
            return false;
        SegmentHitResult r = collision->segmentHitTest({from, to}, layers, false, false);
        if (!r.mesh)
            return false;
        hit = r.point;
        return true;
    }

    void add(const VoxelPos& v, uint8_t bits) { sink.getOrCreateVoxel(v).addTerrain(bits); }

    void classify(const CollisionMesh& mesh, const VoxelPos& v)
    {
        const V3 c = voxelCentre(v);
        const float D = ky::length(c);
        const V3 u = c * (1.0f / (D + kTiny));
        const bool pathable = mesh.mFlagC;

        // 1. A pathable base surface under a brush: the first brush surface
        // the radial line meets from outside decides.
        bool obstructed = false;
        if (mesh.mFlagA && pathable) {
            const Voxel* existing = sink.findVoxel(v);
            if (!(existing && existing->isBlocked())) {
                bool covered = false;
                const V3 start = u * rOut, end = u * rIn;
                coverTree.querySegment(start, end, [&](CollisionMesh* other) {
                    if (other == &mesh || other->mTree.nodes.empty())
                        return true;
                    float best = 2.0f;
                    if (!other->segmentTest(start, end, best))
                        return true;
                    V3 hit = start + (end - start) * best;
                    if (!other->mFlagC)
                        obstructed = true;
                    else if (ky::lengthSquared(hit) > ky::lengthSquared(c))
                        covered = true;
                    return false;
                });
                if (covered)
                    return;
            }
        }

        // 2. Lava, by depth under the lava level.
        if (rLava > 0) {
            if (D < rLava - s) {
                add(v, VoxelFlags::Lava);
                return;
            }
            V3 ground;
            if (D < rLava + s && cast(c + u * (s + 5), u * (rIn - 5), WL_AnyLayer, ground) &&
                ky::lengthSquared(ground) <= rLava * rLava) {
                add(v, VoxelFlags::Lava);
                return;
            }
        }

        // 3. What may not be walked on.
        if (!pathable || obstructed) {
            add(v, VoxelFlags::Blocked);
            return;
        }

        // 4. Water where no ground lies above its surface.
        if (mesh.mLayers == WL_WaterSurface) {
            V3 surface, above, floor;
            if (!cast(c + u * (s + 5), u * (rIn - 5), WL_WaterSurface, surface))
                return;
            if (cast(c + u * rOut, surface, WL_AnyGround, above))
                return;
            Voxel& voxel = sink.getOrCreateVoxel(v);
            voxel.addTerrain(VoxelFlags::WaterSurface);
            if (cast(surface, u * (rIn - 5), WL_AnyGround, floor) &&
                ky::length(floor - surface) >= deepWater - 0.0001f)
                voxel.addTerrain(VoxelFlags::DeepWater);
            return;
        }

        // 5. Solid ground, unless something blocked the voxel already.
        const Voxel* existing = sink.findVoxel(v);
        if (existing && existing->isBlocked())
            return;
        if (mesh.mLayers == WL_LandHorizontal)
            add(v, VoxelFlags::Land);
        else if (mesh.mLayers == WL_Seafloor)
            add(v, VoxelFlags::Seafloor);
    }

    VoxelSink& sink;
    const CollisionGeometry* collision;
    const float rIn, rOut, rLava;
    const float s;
    const float deepWater;
    const std::vector<ky::Ref<CollisionMesh>>* lists[3] = {};
    ky::SwizzleTree<CollisionMesh> coverTree;  // for this build only
};

}  // namespace

void classifyVoxels(const NavGeom& geometry, const PhysicsWorld& physics, const NavSpec& spec, VoxelSink& sink)
{
    Classifier(geometry, physics, spec, sink).run();
}

}  // namespace nav

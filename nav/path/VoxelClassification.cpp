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
#include "vorl/geometry/GeometricTests.h"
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

    // The voxels of the cell that the mesh touches, in x, y, z order. A voxel
    // is touched when a triangle whose box meets the voxel's (closed) box
    // overlaps it: exactly what a search of the mesh's tree for each voxel
    // box finds, but each triangle near the cell is tested only against the
    // voxels around its own box.
    void visitCell(const CollisionMesh& mesh, const SectorCell& cell)
    {
        mesh.mTree.queryBox(sectorBox(cell), candidates);
        if (candidates.empty())
            return;
        int32_t lo[3], end[3];
        voxelRange(cell.x, lo[0], end[0]);
        voxelRange(cell.y, lo[1], end[1]);
        voxelRange(cell.z, lo[2], end[2]);
        const int32_t n[3] = {end[0] - lo[0], end[1] - lo[1], end[2] - lo[2]};
        if (n[0] <= 0 || n[1] <= 0 || n[2] <= 0)
            return;
        touched.assign(size_t(n[0]) * size_t(n[1]) * size_t(n[2]), 0);
        auto slot = [&](int32_t x, int32_t y, int32_t z) {
            return (size_t(x - lo[0]) * size_t(n[1]) + size_t(y - lo[1])) * size_t(n[2]) + size_t(z - lo[2]);
        };
        bool any = false;
        for (uint64_t i : candidates) {
            const ky::AABB& pb = mesh.mTree.boxes[i];
            const CollisionTriangle& t = mesh.mTriangles[i];
            // One voxel of slack on each side: the box test below decides.
            int32_t from[3], to[3];
            for (int axis = 0; axis < 3; ++axis) {
                from[axis] = std::max(lo[axis], int32_t(std::clamp(std::floor(pb.min[axis] / s), -1e6f, 1e6f)) - 1);
                to[axis] = std::min(end[axis] - 1, int32_t(std::clamp(std::floor(pb.max[axis] / s), -1e6f, 1e6f)) + 1);
            }
            for (int32_t x = from[0]; x <= to[0]; ++x)
                for (int32_t y = from[1]; y <= to[1]; ++y)
                    for (int32_t z = from[2]; z <= to[2]; ++z) {
                        uint8_t& mark = touched[slot(x, y, z)];
                        if (mark)
                            continue;
                        ky::AABB box = voxelBox({int16_t(x), int16_t(y), int16_t(z)});
                        if (!box.overlaps(pb) ||
                            !vorl::triangleOverlapsBox(box.center(), box.size() * 0.5f, t.a, t.b, t.c, t.normal))
                            continue;
                        mark = 1;
                        any = true;
                    }
        }
        if (!any)
            return;
        sink.getOrCreateSector(cell);
        for (int32_t x = lo[0]; x < end[0]; ++x)
            for (int32_t y = lo[1]; y < end[1]; ++y)
                for (int32_t z = lo[2]; z < end[2]; ++z)
                    if (touched[slot(x, y, z)])
                        classify(mesh, {int16_t(x), int16_t(y), int16_t(z)});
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
    std::vector<uint64_t> candidates;          // triangles whose box meets the current cell
    std::vector<uint8_t> touched;              // per voxel of the current cell
};

}  // namespace

void classifyVoxels(const NavGeom& geometry, const PhysicsWorld& physics, const NavSpec& spec, VoxelSink& sink)
{
    Classifier(geometry, physics, spec, sink).run();
}

}  // namespace nav

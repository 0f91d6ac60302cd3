// nav::NavGeom: a planet's navigation geometry: its terrain and water
// surfaces as collision meshes in three lists (land above the sea, water
// surfaces, terrain below the sea), and the planet's CollisionGeometry made
// from them.
//
// The planet fills it once after its build through the planet builder's
// navigation pass, which calls the three add operations (all land and
// seafloor geometry, then all water geometry), then calls
// buildCollisionGeometry, hands the collision geometry to its physics world
// and builds its navigation world, whose path graph turns the meshes into
// voxels. Nothing changes the lists after that. The meshes get their trees
// in buildCollisionGeometry, all at once (a mesh that several pieces join
// is built once); the trees keep only their nodes.
//
// Land split by slope reads the process-wide slope threshold
// (nav::meshSlopeThreshold()); planets load the navigation spec before they
// add geometry, so every planet of a process is split with the same value.
//
// Every mesh bound is snapped outward to the voxel grid, so a mesh's box
// always encloses the voxels its triangles touch.
//
// Threads: filled and finished by the one thread that sets the planet up;
// read-only afterwards. No locks.
#pragma once

#include <vector>

#include "ky/Ref.h"

class CollisionGeometry;
class CollisionMesh;

namespace vorl {
class AsyncParallelForDriver;
class ManifoldGeometry;
struct GeometryFlags;
}  // namespace vorl

namespace nav {

class NavGeom {
public:
    NavGeom();
    ~NavGeom();
    NavGeom(const NavGeom&) = delete;
    NavGeom& operator=(const NavGeom&) = delete;

    // Terrain above the sea. The base surface and non-pathable geometry each
    // become one mesh (LandHorizontal for the base, else LandVertical); a
    // pathable, mergeable piece joins the newest base-surface mesh; any other
    // pathable piece is split by slope into a walkable (LandHorizontal) and
    // a steep (LandVertical, not pathable) mesh, dropping triangles without
    // material and those facing the planet centre. Refused once water has
    // been added, with a trace line through nav::logf.
    void addLandGeometry(const vorl::ManifoldGeometry& geometry, const vorl::GeometryFlags& flags);
    // One water surface: its triangles that carry a material, as one
    // WaterSurface mesh; nothing when none does.
    void addWaterGeometry(const vorl::ManifoldGeometry& geometry, const vorl::GeometryFlags& flags);
    // Terrain below the sea, as one Seafloor mesh; nothing for a geometry
    // without vertices.
    void addSeafloorGeometry(const vorl::ManifoldGeometry& geometry, const vorl::GeometryFlags& flags);

    // Builds every mesh's tree (on `driver` when given, the same trees at
    // any thread count), sorts each list by the sum of its meshes' minimum
    // corner, numbers the meshes 0 to N-1 over land, water and seafloor, and
    // makes the collision geometry of them (structures added later number
    // from N). Once only: later calls change nothing.
    void buildCollisionGeometry(vorl::AsyncParallelForDriver* driver = nullptr);

    // Null until buildCollisionGeometry.
    const ky::Ref<CollisionGeometry>& collisionGeometry() const { return mCollisionGeometry; }
    const std::vector<ky::Ref<CollisionMesh>>& landMeshes() const { return mLandMeshes; }
    const std::vector<ky::Ref<CollisionMesh>>& waterMeshes() const { return mWaterMeshes; }
    const std::vector<ky::Ref<CollisionMesh>>& seafloorMeshes() const { return mSeafloorMeshes; }

private:
    // Snaps the mesh's bounds after pieces joined it; builds its tree only
    // once the collision geometry exists.
    void finish(CollisionMesh& mesh);

    ky::Ref<CollisionGeometry> mCollisionGeometry;
    std::vector<ky::Ref<CollisionMesh>> mLandMeshes;
    std::vector<ky::Ref<CollisionMesh>> mWaterMeshes;
    std::vector<ky::Ref<CollisionMesh>> mSeafloorMeshes;
};

}  // namespace nav

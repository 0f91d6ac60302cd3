// A flat patch of planet for the stamp, query, structure and placement
// tests: a physics world whose ground is the plane z = 1002 (the middle of
// voxel layer z = 250) about a planet centre 1002 below, and a navigation
// world whose voxels the test lays on that layer. Radial casts through the
// patch run within a few degrees of the plane's normal, so a point snaps to
// the ground almost straight below it.
#pragma once

#include <memory>

#include "LaidWorld.h"
#include "nav/path/Voxel.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/tests/TestPlanet.h"
#include "physics/world/PhysicsWorld.h"

namespace nav_test {

inline constexpr int kGroundLayer = 250;    // the voxel layer of the ground
inline constexpr float kGroundZ = 1002.0f;  // the ground plane

struct PatchWorld {
    PatchWorld() : physics(nullptr, 0.001f, nullptr)
    {
        geometry = new CollisionGeometry;
        geometry->addMesh(testplanet::square(200, kGroundZ));
        physics.collisionGeometry = geometry;
        physics.planetRadius = kGroundZ;
        physics.minGroundRadius = 990;
        physics.maxGroundRadius = 1010;
        laid.world->state->physicsWorld = &physics;
    }

    // Land (or the given terrain) on the ground layer, x in [x0, x1), y in
    // [y0, y1), in voxels.
    void ground(int x0, int y0, int x1, int y1, uint8_t terrain = nav::VoxelFlags::Land)
    {
        laid.addBox(x0, y0, kGroundLayer, x1, y1, kGroundLayer + 1, terrain);
    }
    void build() { laid.build(); }

    nav::NavWorld& world() { return *laid.world; }
    nav::PathGraphImpl& graph() { return laid.graph(); }
    nav::Voxel& at(int x, int y) { return laid.at(x, y, kGroundLayer); }
    // The centre of a ground voxel, on the ground plane.
    static ky::Vec3<float> onGround(int x, int y) { return {x * 4.0f + 2, y * 4.0f + 2, kGroundZ}; }

    PhysicsWorld physics;  // outlives the navigation world, which borrows it
    ky::Ref<CollisionGeometry> geometry;
    nav_fixture::LaidWorld laid;
};

}  // namespace nav_test

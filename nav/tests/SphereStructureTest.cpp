// A structure on the code-made test sphere's world, built the way a planet
// builds its own: its stamp reaches the voxels at the next dirty-voxel pass,
// the rebuilt islands match a plain flood of the grid, placements over it
// and beside it answer 3 and 0, the serial and the parallel rebuild agree,
// and taking it down gives the world it had before.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "GraphChecks.h"
#include "NavTestSphere.h"
#include "nav/CostStampSpec.h"
#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/StructureSpec.h"
#include "nav/path/DirtyVoxels.h"
#include "nav/path/NavStructure.h"
#include "nav/path/PathGraph.h"
#include "nav/path/StructurePlacement.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using V3 = ky::Vec3<float>;
using nav_fixture::expectConnectivityMatchesFlood;
using nav_fixture::GraphDump;

constexpr uint8_t kLand = 0, kAmphibious = 1;

struct SpherePlanet {
    explicit SpherePlanet(vorl::AsyncParallelForDriver* driver = nullptr) : sphere({.radius = 100, .cells = 16})
    {
        sphere.feed(geom);
        physics = sphere.physicsWorld(geom);
        world = std::make_unique<nav::NavWorld>(nullptr, physics.get(), &geom, &spec, nullptr, driver);
        stamp.shape = uint8_t(nav::CostStampShape::Box);
        stamp.cost = 6;
        stamp.type_data = {{kLand, uint8_t(nav::CostStampType::Structure)},
                           {kAmphibious, uint8_t(nav::CostStampType::Wall)}};
        structureSpec.cost_stamp = &stamp;
        body.type = PT_Structure;
    }
    // A 16 x 16 x 8 structure standing on the ground at the north pole.
    nav::NavStructure* raise()
    {
        top = {0, 0, 200};
        EXPECT_TRUE(nav::snapPosToGround(*world, top, kLand, 4));
        DynamicObj* d = physics->createDynamicObj(body, 1, top, {}, nullptr, false, true);
        d->setExtents({16, 16, 8});
        return nav::addStructure(*world, std::make_unique<nav::NavStructure>(world->state->pathGraph.get(), d,
                                                                             V3{8, 8, 4}, 1, nullptr, &structureSpec));
    }
    // A box of half extents (2, 2, 1) resting on the ground at `p`.
    static ky::OBB boxOn(const V3& p)
    {
        ky::OBB b;
        b.center = p + p.normalized() * 1.0f;
        b.halfExtents = {2, 2, 1};
        return b;
    }

    // The specs outlive the bodies and structures made from them.
    nav::CostStampSpec stamp;
    nav::StructureSpec structureSpec;
    PhysicsSpec body;
    nav_sphere::NavTestSphere sphere;
    nav::NavGeom geom;
    nav::NavSpec spec;
    std::unique_ptr<PhysicsWorld> physics;
    std::unique_ptr<nav::NavWorld> world;
    V3 top{};
};

TEST(SphereStructureTest, AStructureComesAndGoes)
{
    SpherePlanet p;
    nav::NavWorld& world = *p.world;
    GraphDump before(world);
    nav::NavStructure* s = p.raise();
    ASSERT_TRUE(s && s->costStamp);
    nav::Voxel* under = world.findVoxel(p.top);
    ASSERT_TRUE(under && under->isPathableFor(kLand));

    // Placement over the structure meets it; beside it the ground is fine.
    std::vector<DynamicObj*> out;
    EXPECT_EQ(nav::testStructurePlacement(world, out, WL_LandHorizontal, SpherePlanet::boxOn(p.top), false),
              nav::kPlacementOverlap);
    EXPECT_EQ(out, std::vector<DynamicObj*>{s->object});
    V3 beside{30, 0, 200};
    ASSERT_TRUE(nav::snapPosToGround(world, beside, kLand, 4));
    EXPECT_EQ(nav::testStructurePlacement(world, out, WL_LandHorizontal, SpherePlanet::boxOn(beside), false),
              nav::kPlacementOk);

    nav::DirtyVoxelChanges changes = nav::cleanDirtyVoxels(world);
    EXPECT_FALSE(changes.changedSectors.empty());
    EXPECT_TRUE(under->isBlockedFor(kLand));
    EXPECT_TRUE(under->isBlockedFor(kAmphibious));
    EXPECT_EQ(nav::testStructurePlacement(world, out, WL_LandHorizontal, SpherePlanet::boxOn(p.top), false),
              nav::kPlacementOverlap);
    for (uint8_t m : {kLand, kAmphibious})
        expectConnectivityMatchesFlood(world, m, "with the structure, type " + std::to_string(m));
    // Around it, land on opposite sides stays connected (the casts from 200
    // land at half the distance from the pole).
    V3 east{30, 0, 200}, west{-30, 0, 200};
    ASSERT_TRUE(nav::snapPosToGround(world, east, kLand, 4) && nav::snapPosToGround(world, west, kLand, 4));
    EXPECT_TRUE(nav::arePositionsConnected(world, east, west, kLand));
    EXPECT_TRUE(nav::destroyStructure(world, s));
    nav::cleanDirtyVoxels(world);
    EXPECT_TRUE(under->isPathableFor(kLand));
    // The world it had, but for the order of the rebuilt sectors' border
    // lists: their borders were made again, after the others.
    GraphDump after(world);
    for (GraphDump* d : {&after, &before})
        for (auto& list : d->sectorBorders)
            std::sort(list.begin(), list.end());
    EXPECT_TRUE(after == before);
}

TEST(SphereStructureTest, SerialAndParallelRebuildsAgree)
{
    SpherePlanet serial;
    serial.raise();
    nav::cleanDirtyVoxels(*serial.world);
    vorl::AsyncParallelForDriver driver(4);
    SpherePlanet parallel(&driver);
    parallel.raise();
    nav::cleanDirtyVoxels(*parallel.world);
    EXPECT_TRUE(GraphDump(*parallel.world) == GraphDump(*serial.world));
}

}  // namespace

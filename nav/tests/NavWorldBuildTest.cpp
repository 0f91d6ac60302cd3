// Navigation worlds built from the code-made test sphere's geometry, the way
// a planet builds its own: classification, octree, sectors, borders and
// islands in one construction.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "GraphChecks.h"
#include "NavTestSphere.h"
#include "NavTestUtil.h"
#include "SpherePlanet.h"
#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/path/PathGraph.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using nav::NavWorld;
using nav::Voxel;
using nav::VoxelFlags;
using nav_fixture::expectConnectivityMatchesFlood;
using nav_fixture::GraphDump;
using nav_fixture::SpherePlanet;

TEST(NavWorldBuildTest, TheSpheresWorldHasItsTerrainInSectorsAndIslandsThatMatchAFlood) {
    SpherePlanet p;
    const NavWorld& world = *p.world;
    const nav::PathGraphImpl& g = *world.pathGraph();
    ASSERT_GT(world.voxels.size(), 1000u);
    EXPECT_TRUE(world.voxelTree.order().empty());

    int land = 0, water = 0, deep = 0, seafloor = 0;
    for (const Voxel& v : world.voxels) {
        land += (v.flags & VoxelFlags::Land) != 0;
        water += (v.flags & VoxelFlags::WaterSurface) != 0;
        deep += (v.flags & VoxelFlags::DeepWater) != 0;
        seafloor += (v.flags & VoxelFlags::Seafloor) != 0;
        const nav::Sector* s = g.getSector(v.sectorId);
        ASSERT_NE(s, nullptr) << v.pos;
        EXPECT_EQ(s->cell, nav::sectorCellOf(v.pos));
        EXPECT_EQ(s->voxels[size_t(v.sectorIndex)], &v);
    }
    EXPECT_GT(land, 0);
    EXPECT_GT(water, 0);
    EXPECT_GT(deep, 0);
    EXPECT_GT(seafloor, 0);
    EXPECT_LE(g.maxVoxelsPerSector, 8000u);
    EXPECT_FALSE(g.borders.empty());
    for (uint8_t m = 0; m < 8; ++m)
        expectConnectivityMatchesFlood(world, m, "sphere type " + std::to_string(m));
    // Hover crosses land and water alike; water-hover keeps to the water.
    const Voxel* high = world.findVoxel({114.5f, 0, 0});
    const Voxel* sea = nullptr;
    for (const Voxel& v : world.voxels)
        if (v.flags & VoxelFlags::WaterSurface)
            sea = &v;
    ASSERT_TRUE(high && sea);
    EXPECT_TRUE(g.areVoxelsConnected(*high, *sea, 3));
    EXPECT_FALSE(g.areVoxelsConnected(*high, *sea, 0));
    EXPECT_FALSE(g.areVoxelsConnected(*high, *sea, 5));
}

TEST(NavWorldBuildTest, EveryNeighbourSlotHoldsTheVoxelAtItsOffset) {
    // Edge and corner slots are found through the slots linked before
    // them, and the -y, -x and -z faces are given back by the voxel at
    // their offset; each must still be exactly what the lookup finds,
    // missing voxels in between or not, at 1 and 4 workers.
    vorl::AsyncParallelForDriver workers(3);
    for (vorl::AsyncParallelForDriver* driver : {static_cast<vorl::AsyncParallelForDriver*>(nullptr), &workers}) {
        SpherePlanet p(driver);
        const NavWorld& world = *p.world;
        size_t linked = 0, missing = 0;
        for (const Voxel& v : world.voxels)
            for (int slot = 0; slot < 26; ++slot) {
                const nav::VoxelPos& d = nav::kNeighbourOffsets[slot];
                const nav::VoxelPos at{int16_t(v.pos.x + d.x), int16_t(v.pos.y + d.y), int16_t(v.pos.z + d.z)};
                const uint32_t expected = world.voxelTable.find(at, world.voxels.data());
                ASSERT_EQ(v.neighbours[size_t(slot)], expected) << v.pos << " slot " << slot;
                (expected == nav::kNoVoxel ? missing : linked) += 1;
            }
        EXPECT_GT(linked, 0u);
        EXPECT_GT(missing, 0u);
    }
}

TEST(NavWorldBuildTest, ParallelIslandsGiveTheSerialWorld) {
    SpherePlanet serial;
    GraphDump expected(*serial.world);
    vorl::AsyncParallelForDriver driver(4);
    SpherePlanet parallel(&driver);
    EXPECT_TRUE(GraphDump(*parallel.world) == expected);
}

TEST(NavWorldBuildTest, GeometryWithoutAPhysicsWorldGivesAnEmptyWorldAndALogLine) {
    nav_test::LogCapture log;
    nav_sphere::NavTestSphere sphere({.radius = 60, .cells = 8});
    nav::NavGeom geom;
    sphere.feed(geom);
    nav::NavSpec spec;
    NavWorld world(nullptr, nullptr, &geom, &spec, nullptr, nullptr);
    EXPECT_TRUE(world.voxels.empty());
    EXPECT_TRUE(log.contains("navigation geometry without a physics world")) << log.all();
}

}  // namespace

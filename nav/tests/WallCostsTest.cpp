// The path graph build's permanent wall records: clearance blocking around
// blocked voxels and extra cost beside the edge of walkable ground, per
// movement-type radius of the navigation spec.
#include <gtest/gtest.h>

#include <optional>
#include <functional>

#include "LaidWorld.h"
#include "NavTestUtil.h"
#include "nav/MoveType.h"
#include "nav/NavSpec.h"
#include "nav/path/Voxel.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using nav::VoxelFlags;
using nav_fixture::LaidWorld;

constexpr uint8_t kLandSmall = 0, kAmphibious = 1, kHover = 3;

// Land beside a strip of sea floor, and a second field of land around one
// blocked voxel.
void layShoreAndRock(LaidWorld& w) {
    w.addBox(0, 0, 0, 10, 2, 1, VoxelFlags::Land);
    w.addBox(10, 0, 0, 15, 2, 1, VoxelFlags::Seafloor);
    w.addBox(0, 4, 0, 7, 10, 1, VoxelFlags::Land);
    w.add(3, 7, 0, VoxelFlags::Blocked);
}

TEST(WallCostsTest, WithoutMovementTypeDataTheBuildAddsNoRecordAndNoLine) {
    nav_test::LogCapture log;
    LaidWorld w;
    layShoreAndRock(w);
    w.build();
    EXPECT_TRUE(w.world->modifications.empty());
    EXPECT_FALSE(log.contains("addPathCostForWallBorders ["));
    EXPECT_EQ(w.at(9, 0, 0).moveEntries[kLandSmall].cost, 1);
    EXPECT_TRUE(w.at(3, 6, 0).isPathableFor(kLandSmall));
}

TEST(WallCostsTest, ClearanceBlocksAroundBlockedVoxelsAndEdgesCostFiveMore) {
    nav_test::LogCapture log;
    LaidWorld w;
    // Land-small keeps 4 world units of clearance; amphibious has an entry
    // with radius 0; hover has none.
    w.spec.formation_move_type_data[size_t(MoveType::LandSmall)] = nav::FormationMoveTypeData{5, 2, 4.0f};
    w.spec.formation_move_type_data[size_t(MoveType::Amphibious)] = nav::FormationMoveTypeData{5, 2, 0.0f};
    layShoreAndRock(w);
    w.build();
    EXPECT_EQ(log.count("addPathCostForWallBorders ["), 1);
    EXPECT_TRUE(log.contains("] msec"));

    struct Case {
        int x, y;
        uint8_t moveType;
        bool pathable;
        int cost;
        const char* why;
    };
    const Case cases[] = {
        {9, 0, kLandSmall, true, 6, "land beside the sea floor"},
        {9, 1, kLandSmall, true, 6, "land beside the sea floor, second row"},
        {8, 0, kLandSmall, true, 1, "the sea floor is out of reach"},
        {9, 0, kAmphibious, true, 1, "the sea floor is amphibious ground"},
        {9, 0, kHover, true, 1, "hover has no radius"},
        {10, 0, kAmphibious, true, 1, "sea floor beside land"},
        {3, 6, kLandSmall, false, 254, "face neighbour of the rock"},
        {2, 6, kLandSmall, false, 254, "edge neighbour of the rock"},
        {3, 5, kLandSmall, true, 6, "beside the clearance"},
        {3, 4, kLandSmall, true, 1, "two voxels from the clearance"},
        {3, 6, kAmphibious, true, 1, "radius 0 blocks nothing"},
        {3, 6, kHover, true, 1, "no entry, no records"},
    };
    for (const Case& c : cases) {
        const nav::Voxel& v = w.at(c.x, c.y, 0);
        EXPECT_EQ(v.isPathableFor(c.moveType), c.pathable) << c.why;
        EXPECT_EQ(v.getCost(c.moveType), c.cost) << c.why;
    }
    // The clearance voxels are out of the land-small islands; the records
    // stay with the world.
    EXPECT_FALSE(w.graph().isVoxelInIslandSet(w.at(3, 6, 0), kLandSmall));
    EXPECT_TRUE(w.graph().isVoxelInIslandSet(w.at(3, 6, 0), kAmphibious));
    ASSERT_TRUE(w.world->modifications.count({9, 0, 0}));
    const nav::CostModificationList& records = w.world->modifications.at({9, 0, 0});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ownerId, -1);
    EXPECT_EQ(records[0].kind, 0);
    EXPECT_EQ(records[0].cost, 5);
    EXPECT_TRUE(w.graph().dirtyVoxels.empty());
}

// A land row beside one voxel of sea floor: a land voxel costs more exactly
// when the sea floor voxel's box meets the sphere of land-small's radius
// round its centre, for radii up to the three voxels the grid walk covers,
// with the sea floor on either side of the blocks of four voxels the build
// groups marks in, at negative and positive coordinates.
TEST(WallCostsTest, EdgeCostReachesExactlyTheVoxelsWithinTheRadius) {
    struct Case {
        int seafloorX;
        float radiusInVoxels;
    };
    const Case cases[] = {
        {-5, 2.9f}, {-4, 2.9f}, {-1, 2.9f}, {0, 2.9f}, {3, 2.9f}, {4, 2.9f},
        {7, 1.6f},  {8, 1.6f},  {-8, 1.0f}, {2, 0.7f}, {5, 3.0f}, {-9, 2.2f},
    };
    const float s = nav::voxelSize();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "sea floor at " << c.seafloorX << ", radius " << c.radiusInVoxels);
        LaidWorld w;
        const float radius = c.radiusInVoxels * s;
        w.spec.formation_move_type_data[size_t(MoveType::LandSmall)] = nav::FormationMoveTypeData{5, 2, radius};
        w.addBox(c.seafloorX - 7, 0, 0, c.seafloorX + 8, 1, 1, VoxelFlags::Land);
        w.add(c.seafloorX, 1, 0, VoxelFlags::Seafloor);
        w.build();
        const ky::AABB seafloor = nav::voxelBox({int16_t(c.seafloorX), 1, 0});
        bool raised = false, plain = false;
        for (int x = c.seafloorX - 7; x < c.seafloorX + 8; ++x) {
            const nav::Voxel& v = w.at(x, 0, 0);
            const bool within = seafloor.overlapsSphere(nav::voxelCentre(v.pos), radius);
            EXPECT_EQ(v.getCost(kLandSmall), within ? 6 : 1) << "land at " << x;
            (within ? raised : plain) = true;
        }
        EXPECT_TRUE(raised && plain);
    }
}

// The records a build on workers lays, and their order, are a serial
// build's, record by record: on the shore and rock, and on a shell of over
// one window of voxels with rocks, sea floor and water spread over it, so
// records of neighbouring blocks reach the same voxels.
TEST(WallCostsTest, WorkersMakeTheRecordsOfASerialBuild) {
    struct Layout {
        const char* name;
        std::function<void(LaidWorld&)> lay;
    };
    const Layout layouts[] = {
        {"shore and rock", layShoreAndRock},
        {"shell", [](LaidWorld& w) {
             const float radius = 170;
             const int n = int(radius / nav::voxelSize()) + 2;
             for (int x = -n; x <= n; ++x)
                 for (int y = -n; y <= n; ++y)
                     for (int z = -n; z <= n; ++z) {
                         const ky::Vec3<float> c = nav::voxelCentre({int16_t(x), int16_t(y), int16_t(z)});
                         const float d = ky::length(c);
                         if (d <= radius - nav::voxelSize() || d >= radius + nav::voxelSize())
                             continue;
                         uint8_t terrain = VoxelFlags::Land;
                         if ((x * 7 + y * 3 + z * 5) % 29 == 0)
                             terrain = VoxelFlags::Blocked;
                         else if (z < -20)
                             terrain = VoxelFlags::Seafloor;
                         else if (y > 90)
                             terrain = VoxelFlags::WaterSurface | ((x & 4) ? VoxelFlags::DeepWater : 0);
                         w.add(x, y, z, terrain);
                     }
         }},
    };
    const float radii[10] = {2, 2, 6, 2, 6, 4, 6, 6, 8, 8};
    auto made = [&](const Layout& layout, vorl::AsyncParallelForDriver* driver) {
        auto w = std::make_unique<LaidWorld>(driver);
        for (size_t m = 0; m < 10; ++m)
            w->spec.formation_move_type_data[m] = nav::FormationMoveTypeData{5, 2, radii[m]};
        layout.lay(*w);
        w->build();
        return w;
    };
    vorl::AsyncParallelForDriver one(1), three(3);
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        auto serial = made(layout, nullptr);
        const std::vector<nav::Voxel>& voxels = serial->world->voxels;
        ASSERT_GT(serial->world->modifications.size(), 10u);
        for (vorl::AsyncParallelForDriver* driver : {&one, &three}) {
            SCOPED_TRACE(driver->threadCount());
            auto parallel = made(layout, driver);
            const std::vector<nav::Voxel>& other = parallel->world->voxels;
            ASSERT_EQ(other.size(), voxels.size());
            EXPECT_EQ(parallel->world->modifications.size(), serial->world->modifications.size());
            size_t mismatches = 0;
            for (size_t i = 0; i < voxels.size() && mismatches < 5; ++i) {
                ASSERT_EQ(other[i].pos, voxels[i].pos);
                const auto a = serial->world->modifications.find(voxels[i].pos);
                const auto b = parallel->world->modifications.find(voxels[i].pos);
                ASSERT_EQ(b == parallel->world->modifications.end(), a == serial->world->modifications.end());
                bool same = a == serial->world->modifications.end() || a->second.size() == b->second.size();
                for (size_t k = 0; same && a != serial->world->modifications.end() && k < a->second.size(); ++k) {
                    const nav::CostModification& x = a->second[k];
                    const nav::CostModification& y = b->second[k];
                    same = x.ownerId == y.ownerId && x.kind == y.kind && x.cost == y.cost && x.moveTypes == y.moveTypes;
                }
                // The rest of the voxel, which the build also makes on the
                // workers: entries, islands, neighbour links, sector place.
                for (uint32_t m = 0; same && m < nav::kGroundMoveTypes; ++m)
                    same = other[i].moveEntries[m].cost == voxels[i].moveEntries[m].cost &&
                           other[i].moveEntries[m].flags == voxels[i].moveEntries[m].flags &&
                           other[i].moveEntries[m].smallIsland == voxels[i].moveEntries[m].smallIsland;
                same = same && other[i].neighbours == voxels[i].neighbours &&
                       other[i].sectorId == voxels[i].sectorId && other[i].sectorIndex == voxels[i].sectorIndex &&
                       other[i].flags == voxels[i].flags;
                if (!same) {
                    ++mismatches;
                    ADD_FAILURE() << "voxel " << i << " at " << voxels[i].pos << " differs";
                }
            }
        }
    }
}

}  // namespace

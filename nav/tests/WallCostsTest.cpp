// The path graph build's permanent wall records: clearance blocking around
// blocked voxels and extra cost beside the edge of walkable ground, per
// movement-type radius of the navigation spec.
#include <gtest/gtest.h>

#include <optional>

#include "LaidWorld.h"
#include "NavTestUtil.h"
#include "nav/MoveType.h"
#include "nav/NavSpec.h"
#include "nav/path/Voxel.h"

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

}  // namespace

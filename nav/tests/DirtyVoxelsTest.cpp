// Cost stamps and the dirty-voxel pass on a laid patch of ground: records
// reach voxel costs only through the pass, removal restores them, blocking
// changes rebuild the sector's islands and borders, and nothing else does.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PatchWorld.h"
#include "nav/CostModification.h"
#include "nav/CostStampSet.h"
#include "nav/CostStampSpec.h"
#include "nav/NavWorld.h"
#include "nav/path/DirtyVoxels.h"
#include "nav/path/PathGraph.h"
#include "nav/path/Voxel.h"
#include "vorl/tests/LogCapture.h"

namespace {

using nav::VoxelMoveFlags;
using V3 = ky::Vec3<float>;

constexpr uint8_t kLand = 0, kAmphibious = 1, kHover = 3;
constexpr uint8_t kSimple = 0, kStructure = 1, kWall = 2;

nav::CostStampSpec stampSpec(uint8_t cost, std::vector<nav::CostStampTypeData> entries, uint8_t shape = 0)
{
    nav::CostStampSpec s;
    s.shape = shape;
    s.cost = cost;
    s.type_data = std::move(entries);
    return s;
}

nav::Voxel voxelWith(uint8_t presentMask)
{
    nav::Voxel v;
    for (uint32_t m = 0; m < 8; ++m)
        v.moveEntries[m].flags = (presentMask >> m) & 1 ? 0 : VoxelMoveFlags::Absent;
    return v;
}

TEST(DirtyVoxelsTest, ApplyingRecords)
{
    using R = nav::CostModification;
    struct Case {
        const char* what;
        std::vector<R> records;
        uint8_t landCost, landFlags;
        bool changed;
    };
    const Case cases[] = {
        {"no records", {}, 1, 0, false},
        {"one cost record", {{3, {kLand}, 0, 5}}, 6, 0, false},
        {"two 150 records reach 200", {{3, {kLand}, 0, 150}, {4, {kLand}, 0, 150}}, 200, 0, false},
        {"a record listing the type twice adds twice", {{3, {kLand, kLand}, 0, 20}}, 41, 0, false},
        {"edge keeps it passable", {{3, {kLand}, VoxelMoveFlags::Edge, 13}}, 14, VoxelMoveFlags::Edge, false},
        {"a block record anywhere gives 254",
         {{3, {kLand}, 0, 150}, {-1, {kLand}, VoxelMoveFlags::Blocked, 254}, {4, {kLand}, 0, 150}},
         254, VoxelMoveFlags::Blocked, true},
        {"types 8 and above and absent entries are skipped", {{3, {8, 9, 200, kHover}, VoxelMoveFlags::Blocked, 254}}, 1, 0,
         false},
    };
    for (const Case& c : cases) {
        nav::Voxel v = voxelWith(0b0000'0011);  // land-small and amphibious present
        v.moveEntries[kLand].cost = 77;  // stale values from an earlier pass
        v.moveEntries[kLand].flags = VoxelMoveFlags::Edge;
        EXPECT_EQ(nav::applyModifications(v, &c.records), c.changed) << c.what;
        EXPECT_EQ(v.moveEntries[kLand].cost, c.landCost) << c.what;
        EXPECT_EQ(v.moveEntries[kLand].flags, c.landFlags) << c.what;
        EXPECT_EQ(v.moveEntries[kAmphibious].cost, 1) << c.what;
        EXPECT_EQ(v.moveEntries[kHover].flags, VoxelMoveFlags::Absent) << c.what;
    }
    // No list at all reopens a blocked entry, which counts as a change.
    nav::Voxel v = voxelWith(0b1);
    v.moveEntries[kLand] = {5, 254, VoxelMoveFlags::Blocked};
    EXPECT_TRUE(nav::applyModifications(v, nullptr));
    EXPECT_EQ(v.moveEntries[kLand].cost, 1);
    EXPECT_EQ(v.moveEntries[kLand].smallIsland, 5);
}

// A strip of land 12 x 4 voxels in one sector.
struct Strip : testing::Test {
    Strip()
    {
        patch.ground(0, 0, 12, 4);
        patch.build();
    }
    uint8_t cost(int x, int y, uint8_t m = kLand) { return patch.at(x, y).moveEntries[m].cost; }
    nav_test::PatchWorld patch;
};

TEST_F(Strip, StampThenRemoveRestoresCostWithoutRebuild)
{
    nav::CostStampSpec spec = stampSpec(5, {{kLand, kSimple}});
    nav::Sector* sector = patch.graph().getSectorOfVoxel(patch.at(5, 1));
    ASSERT_TRUE(sector);
    std::vector<nav::Border*> borders;
    for (auto& b : sector->borders)
        borders.push_back(b.get());
    int32_t island = patch.at(5, 1).moveEntries[kLand].smallIsland;

    std::unique_ptr<nav::CostStampSet> set = nav::stampSphere(patch.world(), nav_test::PatchWorld::onGround(5, 1), 1, spec);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->id, 0);
    EXPECT_EQ(cost(5, 1), 1) << "records wait for the pass";
    nav::DirtyVoxelChanges changes = nav::cleanDirtyVoxels(patch.world());
    EXPECT_TRUE(changes.changedSectors.empty());
    EXPECT_EQ(cost(5, 1), 6);
    // Simple entries query the stamp's own sphere: the neighbours' boxes,
    // 2 away, are not reached although the margin would cover them.
    EXPECT_EQ(cost(4, 1), 1);
    EXPECT_TRUE(patch.graph().dirtyVoxels.empty());

    nav::CostStampSet::destroy(set);
    EXPECT_FALSE(set);
    changes = nav::cleanDirtyVoxels(patch.world());
    EXPECT_TRUE(changes.changedSectors.empty());
    EXPECT_TRUE(changes.blockedSectors.empty());
    EXPECT_FALSE(changes.openVoxels.empty());
    EXPECT_EQ(cost(5, 1), 1);
    EXPECT_EQ(cost(4, 1), 1);
    // No rebuild: the island numbers and the very same borders remain.
    EXPECT_EQ(patch.at(5, 1).moveEntries[kLand].smallIsland, island);
    ASSERT_EQ(sector->borders.size(), borders.size());
    for (size_t i = 0; i < borders.size(); ++i)
        EXPECT_EQ(sector->borders[i].get(), borders[i]);

    // An emptied list stays in the map; with nothing dirty the pass does
    // nothing at all.
    EXPECT_TRUE(patch.world().modifications.count(patch.at(5, 1).pos));
    changes = nav::cleanDirtyVoxels(patch.world());
    EXPECT_TRUE(changes.openVoxels.empty() && changes.blockedSectors.empty());
}

TEST_F(Strip, CostsSaturateAndBlockingWins)
{
    nav::CostStampSpec heavy = stampSpec(150, {{kLand, kSimple}});
    nav::CostStampSpec wall = stampSpec(1, {{kLand, kWall}});
    V3 centre = nav_test::PatchWorld::onGround(6, 1);
    auto a = nav::stampSphere(patch.world(), centre, 0.5f, heavy);
    auto b = nav::stampSphere(patch.world(), centre, 0.5f, heavy);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->id, a->id + 1);
    nav::cleanDirtyVoxels(patch.world());
    EXPECT_EQ(cost(6, 1), 200);

    auto w = nav::stampSphere(patch.world(), centre, 0.5f, wall);
    ASSERT_TRUE(w);
    nav::DirtyVoxelChanges changes = nav::cleanDirtyVoxels(patch.world());
    EXPECT_EQ(cost(6, 1), 254);
    EXPECT_TRUE(patch.at(6, 1).isBlockedFor(kLand));
    EXPECT_EQ(changes.changedSectors.count(patch.at(6, 1).sectorId), 1u);
    EXPECT_EQ(changes.blockedSectors.count(patch.at(6, 1).sectorId), 1u);
    // Amphibious has no record: open at cost 1 under the same wall.
    EXPECT_TRUE(patch.at(6, 1).isPathableFor(kAmphibious));
    EXPECT_EQ(cost(6, 1, kAmphibious), 1);

    // Removing the last blocking record reopens the voxel: the sector is
    // rebuilt and the voxel gets a small island again.
    nav::CostStampSet::destroy(w);
    changes = nav::cleanDirtyVoxels(patch.world());
    EXPECT_EQ(changes.changedSectors.size(), 1u);
    EXPECT_EQ(cost(6, 1), 200);
    EXPECT_NE(patch.at(6, 1).moveEntries[kLand].smallIsland, -1);
    EXPECT_TRUE(patch.graph().areVoxelsConnected(patch.at(6, 1), patch.at(0, 0), kLand));
}

TEST_F(Strip, AStructureAcrossTheStripSplitsItsIsland)
{
    // A box across the whole strip at x = 6: its voxels' corners all lie
    // within the box's first two half extents, so the structure blocks them.
    ky::OBB box;
    box.center = {26, 8, nav_test::kGroundZ};
    box.halfExtents = {2.5f, 20, 3};
    nav::CostStampSpec spec = stampSpec(10, {{kLand, kStructure}}, 1);
    ASSERT_TRUE(patch.graph().areVoxelsConnected(patch.at(0, 0), patch.at(11, 3), kLand));
    auto set = nav::stampBox(patch.world(), box, spec);
    ASSERT_TRUE(set);
    // The query box carries the structure's 4-unit margin: half extents
    // (6.5, 24, 7).
    EXPECT_FLOAT_EQ(set->radius, std::sqrt(6.5f * 6.5f + 24 * 24 + 7 * 7));
    EXPECT_EQ(set->centre, box.center);
    nav::cleanDirtyVoxels(patch.world());
    for (int y = 0; y < 4; ++y) {
        EXPECT_TRUE(patch.at(6, y).isBlockedFor(kLand)) << y;
        EXPECT_EQ(patch.at(6, y).moveEntries[kLand].flags, VoxelMoveFlags::Blocked) << y;
        // Cut by the box's faces x = 23.5 and 28.5: the edge, passable, at
        // the spec's cost plus 3.
        EXPECT_TRUE(patch.at(5, y).isPathableFor(kLand)) << y;
        EXPECT_EQ(patch.at(5, y).moveEntries[kLand].flags, VoxelMoveFlags::Edge) << y;
        EXPECT_EQ(cost(5, y), 14) << y;
        EXPECT_EQ(cost(7, y), 14) << y;
        // Beyond the box but within the margin: cost only.
        EXPECT_EQ(cost(4, y), 11) << y;
    }
    EXPECT_FALSE(patch.graph().areVoxelsConnected(patch.at(0, 0), patch.at(11, 3), kLand));
    EXPECT_TRUE(patch.graph().areVoxelsConnected(patch.at(0, 0), patch.at(5, 3), kLand));
    EXPECT_NE(patch.at(0, 0).moveEntries[kLand].smallIsland, patch.at(11, 3).moveEntries[kLand].smallIsland);

    nav::CostStampSet::destroy(set);
    nav::cleanDirtyVoxels(patch.world());
    EXPECT_TRUE(patch.graph().areVoxelsConnected(patch.at(0, 0), patch.at(11, 3), kLand));
    EXPECT_EQ(cost(6, 2), 1);
}

TEST_F(Strip, ResetKeepsBothSetsUntilTheOldOneGoes)
{
    nav::CostStampSpec spec = stampSpec(30, {{kLand, kSimple}});
    V3 centre = nav_test::PatchWorld::onGround(3, 1);
    std::unique_ptr<nav::CostStampSet> slot = nav::stampSphere(patch.world(), centre, 0.5f, spec);
    ASSERT_TRUE(slot);
    int32_t oldId = slot->id;
    std::unique_ptr<nav::CostStampSet> next = nav::stampSphere(patch.world(), centre, 0.5f, spec);
    const nav::CostModificationList& list = patch.world().modifications.at(patch.at(3, 1).pos);
    EXPECT_EQ(list.size(), 2u);
    nav::CostStampSet::reset(slot, std::move(next));
    ASSERT_TRUE(slot);
    EXPECT_NE(slot->id, oldId);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ownerId, slot->id);
    nav::cleanDirtyVoxels(patch.world());
    EXPECT_EQ(cost(3, 1), 31);

    nav::CostStampSet::reset(slot, nullptr);
    EXPECT_FALSE(slot);
    nav::cleanDirtyVoxels(patch.world());
    EXPECT_EQ(cost(3, 1), 1);
}

TEST_F(Strip, PermanentRecordsMergeAndRemovalWarns)
{
    nav::Voxel& v = patch.at(2, 2);
    const uint8_t landHover[] = {kLand, kHover};
    const uint8_t hoverAmph[] = {kHover, kAmphibious};
    nav::addCostStamp(patch.world(), v, landHover, 0, 5);
    nav::addCostStamp(patch.world(), v, hoverAmph, 0, 5);
    nav::addCostStamp(patch.world(), v, landHover, 0, 7);
    const nav::CostModificationList& list = patch.world().modifications.at(v.pos);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].ownerId, -1);
    EXPECT_EQ(list[0].moveTypes, (std::vector<uint8_t>{kLand, kHover, kAmphibious}));
    EXPECT_EQ(list[1].cost, 7);
    EXPECT_EQ(patch.graph().dirtyVoxels.count(&v), 1u);
    nav::cleanDirtyVoxels(patch.world());
    EXPECT_EQ(cost(2, 2), 13);

    vorl::test::LogCapture log;
    nav::removeCostStamp(patch.world(), {100, 100, 100}, 3);
    nav::removeCostStamp(patch.world(), v.pos, 3);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[0].find("NavWorld::removeCostStamp had no mods for VoxelPos [Vec3<short>(100,100,100)]"),
              std::string::npos)
        << log.lines[0];
    EXPECT_NE(log.lines[1].find("NavWorld::removeCostStamp could not find mod [3] for Voxel [Vec3<short>(2,2,250)]"),
              std::string::npos)
        << log.lines[1];
    EXPECT_EQ(list.size(), 2u);
    EXPECT_FALSE(patch.world().modifications.count({100, 100, 100}));
    EXPECT_TRUE(patch.graph().dirtyVoxels.empty());
}

TEST_F(Strip, StampsThatReachNothing)
{
    // No type data, and a sphere far from every voxel: no set, no record,
    // and the stamp id is not used up.
    nav::CostStampSpec empty = stampSpec(5, {});
    nav::CostStampSpec spec = stampSpec(5, {{kLand, kSimple}});
    EXPECT_FALSE(nav::stampSphere(patch.world(), nav_test::PatchWorld::onGround(5, 1), 3, empty));
    EXPECT_FALSE(nav::stampSphere(patch.world(), {0, 0, 500}, 3, spec));
    EXPECT_TRUE(patch.world().modifications.empty());
    EXPECT_EQ(patch.world().nextStampId, 0);
}

// Marks in no particular order over two sectors, some voxels blocked and
// some only costlier: the pass reports each sector's open voxels in array
// order, the sectors that hold a blocked or a changed voxel, and counts
// every dirty voxel against its own sector.
TEST(DirtyVoxelsPass, MarksOverTwoSectorsInAnyOrder)
{
    nav_test::PatchWorld patch;
    patch.ground(0, 0, 40, 2);
    patch.build();
    nav::PathGraphImpl& g = patch.graph();
    const uint32_t a = patch.at(1, 0).sectorId, b = patch.at(30, 0).sectorId;
    ASSERT_NE(a, b);
    auto writes = [&](uint32_t id) {
        const size_t i = id - nav::kFirstSectorId;
        return i < g.entryWrites.size() ? g.entryWrites[i] : 0;
    };
    const uint64_t writesA = writes(a), writesB = writes(b);

    const uint8_t land[] = {kLand};
    const std::pair<int, int> costlier[] = {{30, 0}, {25, 1}, {1, 0}, {31, 1}, {24, 0}};
    nav::addCostStamp(patch.world(), patch.at(3, 1), land, VoxelMoveFlags::Blocked, 254);
    for (auto [x, y] : costlier)
        nav::addCostStamp(patch.world(), patch.at(x, y), land, 0, 5);
    const nav::DirtyVoxelChanges changes = nav::cleanDirtyVoxels(patch.world());

    EXPECT_EQ(changes.blockedSectors, (std::set<uint32_t>{a}));
    EXPECT_EQ(changes.changedSectors, (std::set<uint32_t>{a}));
    std::vector<nav::Voxel*> openB;
    for (auto [x, y] : costlier)
        if (patch.at(x, y).sectorId == b)
            openB.push_back(&patch.at(x, y));
    std::sort(openB.begin(), openB.end());
    ASSERT_EQ(changes.openVoxels.size(), 2u);
    EXPECT_EQ(changes.openVoxels.at(a), (std::vector<nav::Voxel*>{&patch.at(1, 0)}));
    EXPECT_EQ(changes.openVoxels.at(b), openB);
    EXPECT_EQ(writes(a) - writesA, 2u);
    EXPECT_EQ(writes(b) - writesB, 4u);
    EXPECT_EQ(patch.at(24, 0).moveEntries[kLand].cost, 6);
    EXPECT_FALSE(patch.at(3, 1).isPathableFor(kLand));
}

}  // namespace

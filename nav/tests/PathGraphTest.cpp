// The path graph on hand-laid voxels: sectors and their ids, entries from
// terrain, borders between sectors, small and large islands checked against
// an independent flood of the voxel grid, tiny islands, the serial and the
// parallel build, and the rebuild of changed sectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "GraphChecks.h"
#include "LaidWorld.h"
#include "NavTestUtil.h"
#include "nav/NavWorld.h"
#include "nav/path/PathGraph.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using nav::Border;
using nav::Location;
using nav::PathGraphImpl;
using nav::Sector;
using nav::Voxel;
using nav::VoxelFlags;
using nav::VoxelMoveFlags;
using nav_fixture::expectConnectivityMatchesFlood;
using nav_fixture::GraphDump;
using nav_fixture::LaidWorld;

constexpr uint8_t kLand = VoxelFlags::Land;
constexpr uint8_t kLandSmall = 0, kAmphibious = 1, kHover = 3;

TEST(PathGraphTest, SectorsTakeIdsInCreationOrderAndSectorsWithoutVoxelsLeaveTheIdTable) {
    LaidWorld w;
    PathGraphImpl& g = w.graph();
    // Cells made in this order get 1000, 1001, 1002; the third never gets a voxel.
    Sector* a = g.getOrCreateSector({0, 0, 0});
    Sector* b = g.getOrCreateSector({-1, 0, 0});
    Sector* empty = g.getOrCreateSector({4, 4, 4});
    EXPECT_EQ(g.getOrCreateSector({-1, 0, 0}), b);
    w.addBox(0, 0, 0, 3, 3, 1, kLand);     // 9 voxels in cell (0, 0, 0)
    w.addBox(-2, 0, 0, 0, 2, 1, kLand);    // 4 voxels in cell (-1, 0, 0)
    w.add(1, 1, 1, VoxelFlags::Blocked | kLand);
    w.build();

    EXPECT_EQ(a->id, 1000u);
    EXPECT_EQ(b->id, 1001u);
    EXPECT_EQ(empty->id, 1002u);
    EXPECT_EQ(g.getSector(1000), a);
    EXPECT_EQ(g.getSector(1001), b);
    EXPECT_EQ(g.getSector(1002), nullptr);
    EXPECT_EQ(g.findSectorByCell({4, 4, 4}), empty);
    EXPECT_TRUE(empty->voxels.empty());
    EXPECT_EQ(g.getSector(999), nullptr);
    EXPECT_EQ(g.getSector(5000), nullptr);
    EXPECT_EQ(b->box, (ky::AABB{{-80, 0, 0}, {0, 80, 80}}));
    EXPECT_EQ(g.maxVoxelsPerSector, 10u);
    EXPECT_EQ(g.averageVoxelsPerSector, 7u);  // (10 + 4) / 2

    for (const ky::Ref<Sector>& s : g.sectorsById) {
        if (!s)
            continue;
        for (size_t i = 0; i < s->voxels.size(); ++i) {
            EXPECT_EQ(s->voxels[i]->sectorIndex, int16_t(i));
            EXPECT_EQ(s->voxels[i]->sectorId, s->id);
            EXPECT_EQ(g.getSectorOfVoxel(*s->voxels[i]), s.get());
        }
    }
    // Entries follow terrain: land gives land-small, both amphibious and both
    // hover types; a blocked voxel holds exactly Blocked and no entry.
    const Voxel& land = w.at(0, 0, 0);
    for (uint8_t m = 0; m < 8; ++m) {
        EXPECT_EQ(land.moveEntries[m].present(), m <= 4) << int(m);
        EXPECT_EQ(land.moveEntries[m].cost, 1);
        EXPECT_FALSE(w.at(1, 1, 1).moveEntries[m].present());
    }
    EXPECT_EQ(w.at(1, 1, 1).flags, VoxelFlags::Blocked);
    // Neighbours are linked by array index.
    EXPECT_EQ(land.neighbours[2], w.world->voxelIndex(&w.at(1, 0, 0)));
    EXPECT_EQ(land.neighbours[3], w.world->voxelIndex(&w.at(-1, 0, 0)));
    EXPECT_EQ(land.neighbours[5], nav::kNoVoxel);
}

TEST(PathGraphTest, BordersJoinSmallIslandsOfFaceAdjacentSectors) {
    LaidWorld w;
    // A strip of land from voxel x 14 to 25: voxels up to x 19 lie in sector
    // cell 0, from x 20 on in cell 1. Two rows, so no island is tiny.
    w.addBox(14, 0, 0, 26, 2, 1, kLand);
    w.build();
    PathGraphImpl& g = w.graph();
    Sector* left = g.findSectorByCell({0, 0, 0});
    Sector* right = g.findSectorByCell({1, 0, 0});
    ASSERT_TRUE(left && right);

    // One border per movement type with an entry, listed by both sectors.
    EXPECT_EQ(g.borders.size(), 5u);
    EXPECT_EQ(left->borders.size(), 5u);
    EXPECT_EQ(right->borders.size(), 5u);
    for (const auto& [key, border] : g.borders) {
        EXPECT_LT(key.lo, key.hi);
        EXPECT_NE(key.lo.sector, key.hi.sector) << "voxels of one sector never form a border";
        EXPECT_TRUE(border->isOpen());
        // Both voxels of each touching pair, each once, in array order.
        EXPECT_EQ(border->voxels.size(), 4u);
        EXPECT_TRUE(std::is_sorted(border->voxels.begin(), border->voxels.end()));
        for (const Voxel* v : border->voxels) {
            EXPECT_TRUE(v->pos.x == 19 || v->pos.x == 20);
            EXPECT_EQ(v->borderFlags & 1, 1);
        }
        ASSERT_NE(border->centreVoxel, nullptr);
        EXPECT_TRUE(border->centreVoxel->pos.x == 19 || border->centreVoxel->pos.x == 20);
        // All four voxel centres are equally far from the centroid: the first
        // in array order wins.
        EXPECT_EQ(border->centreVoxel, border->voxels.front());
        EXPECT_FALSE(border->updateCentre()) << "the centre is computed once";
        Location l = w.location(19, 0, 0, uint8_t(key.moveType));
        Location r = w.location(20, 1, 0, uint8_t(key.moveType));
        EXPECT_EQ(key, nav::BorderKey::between(key.moveType, r, l));
    }
    EXPECT_EQ(w.at(18, 0, 0).borderFlags & 1, 0);

    for (uint8_t m : {kLandSmall, kAmphibious, kHover}) {
        EXPECT_TRUE(g.areVoxelsConnected(w.at(14, 0, 0), w.at(25, 1, 0), m));
        const nav::LargeIsland* island = g.connectedLocations(w.location(14, 0, 0, m), m);
        ASSERT_NE(island, nullptr);
        EXPECT_EQ(island->locations, (std::vector<Location>{w.location(14, 0, 0, m), w.location(25, 0, 0, m)}));
        EXPECT_EQ(island, g.connectedLocations(w.location(25, 1, 0, m), m));
        EXPECT_EQ(island, w.world->state->pathGraph->connectedLocations(w.location(25, 1, 0, m), m));
    }
    expectConnectivityMatchesFlood(*w.world, kLandSmall, "strip");
}

TEST(PathGraphTest, ABorderWithoutAnOpenVoxelIsClosedAndCentredOnAllItsVoxels) {
    LaidWorld w;
    w.addBox(0, 0, 0, 5, 1, 1, kLand);
    w.build();
    // Three of them blocked for land-small, open for amphibious.
    std::vector<Voxel*> voxels{&w.at(0, 0, 0), &w.at(1, 0, 0), &w.at(2, 0, 0)};
    for (Voxel* v : voxels)
        v->moveEntries[kLandSmall].flags |= VoxelMoveFlags::Blocked;
    for (uint8_t m : {kLandSmall, kAmphibious}) {
        Border b;
        b.key.moveType = m;
        for (Voxel* v : voxels)
            b.addVoxel(v);
        b.addVoxel(voxels[1]);
        ASSERT_EQ(b.voxels.size(), 3u) << "a voxel joins a border once";
        EXPECT_TRUE(b.updateCentre());
        EXPECT_EQ(b.isOpen(), m == kAmphibious);
        EXPECT_EQ(b.centreVoxel, voxels[1]) << "the middle voxel is nearest the centroid";
        EXPECT_EQ(b.centrePos, voxels[1]->pos) << "the centre's position is kept beside it";
    }
}

TEST(PathGraphTest, SmallIslandIdsCountEveryPresentEntryOfTheSector) {
    LaidWorld w;
    // Two pieces of land in one sector, apart from each other.
    w.addBox(0, 0, 0, 2, 2, 1, kLand);
    w.addBox(5, 5, 0, 7, 8, 1, kLand);
    w.build();
    PathGraphImpl& g = w.graph();
    std::set<int32_t> ids;
    for (uint8_t m = 0; m < 5; ++m) {
        Location a = w.location(0, 0, 0, m), b = w.location(6, 7, 0, m);
        EXPECT_NE(a.smallIsland, b.smallIsland);
        EXPECT_GE(a.smallIsland, 1);
        EXPECT_EQ(w.location(1, 1, 0, m), a);
        EXPECT_EQ(w.location(5, 5, 0, m), b);
        EXPECT_TRUE(ids.insert(a.smallIsland).second) << "an id names one movement type's island";
        EXPECT_TRUE(ids.insert(b.smallIsland).second);
        EXPECT_FALSE(g.areVoxelsConnected(w.at(0, 0, 0), w.at(6, 7, 0), m));
        EXPECT_EQ(g.islandSets[m].size(), 2u);
    }
    // The counter starts at 1 and advances once per present entry: 10 voxels
    // with 5 entries each end it at 51.
    EXPECT_EQ(g.maxSmallIslandId, 51u);
    // The first listed voxel seeds one island per entry, numbered 1 to 5.
    const Voxel* first = g.findSectorByCell({0, 0, 0})->voxels.front();
    for (int32_t m = 0; m < 5; ++m)
        EXPECT_EQ(first->moveEntries[size_t(m)].smallIsland, m + 1);
    EXPECT_TRUE(g.borders.empty());
}

TEST(PathGraphTest, LargeIslandsOfThreeVoxelsOrFewerAreRemoved) {
    nav_test::LogCapture log;
    LaidWorld w;
    w.addBox(0, 0, 0, 4, 1, 1, kLand);    // 4 voxels: stays
    w.addBox(0, 5, 0, 3, 6, 1, kLand);    // 3 voxels: removed
    w.addBox(19, 9, 0, 21, 10, 1, kLand); // 2 voxels over two sectors: removed with its border
    w.addBox(18, 12, 0, 22, 13, 1, kLand); // 4 voxels over two sectors: stays
    w.build();
    PathGraphImpl& g = w.graph();

    EXPECT_TRUE(g.areVoxelsConnected(w.at(0, 0, 0), w.at(3, 0, 0), kLandSmall));
    EXPECT_TRUE(g.areVoxelsConnected(w.at(18, 12, 0), w.at(21, 12, 0), kLandSmall));
    for (const Voxel* v : {&w.at(1, 5, 0), &w.at(19, 9, 0), &w.at(20, 9, 0)}) {
        for (uint8_t m = 0; m < 5; ++m) {
            EXPECT_FALSE(v->moveEntries[m].present()) << "the voxel is unusable for the type";
            EXPECT_EQ(v->moveEntries[m].smallIsland, -1);
            EXPECT_FALSE(g.areVoxelsConnected(*v, *v, m));
            EXPECT_FALSE(g.isVoxelInIslandSet(*v, m));
        }
    }
    // Only the border of the four voxels over two sectors is left, in the
    // table and in both sectors' lists.
    EXPECT_EQ(g.borders.size(), 5u);
    for (const ky::Ref<Sector>& s : g.sectorsById) {
        if (!s)
            continue;
        for (const ky::Ref<Border>& b : s->borders)
            EXPECT_TRUE(g.borders.count(b->key)) << "a sector lists a border that is gone";
    }
    for (uint8_t m = 0; m < 5; ++m)
        EXPECT_EQ(g.islandSets[m].size(), 3u);  // one in cell 0, two over the sector face

    // A removed island's location: logged, null. A movement type without any
    // island: null, silent.
    log.lines.clear();
    Location removed{g.findSectorByCell({0, 0, 0})->id, 77};
    EXPECT_EQ(g.connectedLocations(removed, kLandSmall), nullptr);
    EXPECT_TRUE(log.contains("PathGraph::connectedLocations - Unexpected error for Location [Sector: 1000,  Small "
                             "Island:77]  MoveType: [0]"))
        << log.all();
    log.lines.clear();
    EXPECT_EQ(g.connectedLocations(removed, 5), nullptr);
    EXPECT_EQ(g.connectedLocations(removed, 9), nullptr);
    EXPECT_TRUE(log.lines.empty()) << log.all();
    expectConnectivityMatchesFlood(*w.world, kLandSmall, "tiny islands");
}

// A planet-like shell of land with a seafloor cap and a blocked belt with
// one gap: islands, borders and connectivity across many sectors.
void layPlanet(LaidWorld& w) {
    w.addShell(150, kLand);
    for (Voxel& v : w.world->voxels) {
        if (v.pos.z > 25)
            v.flags = VoxelFlags::Seafloor;
        else if (v.pos.z >= -2 && v.pos.z <= 1 && !(v.pos.x > 30 && std::abs(v.pos.y) < 4))
            v.flags = VoxelFlags::Blocked;
    }
}

TEST(PathGraphTest, IslandsMatchAFloodOfTheVoxelGrid) {
    LaidWorld w;
    layPlanet(w);
    w.build();
    ASSERT_GT(w.world->voxels.size(), 10000u);
    EXPECT_GT(w.graph().liveSectorCount, 50u);
    EXPECT_LE(w.graph().maxVoxelsPerSector, 8000u);
    for (uint8_t m : {kLandSmall, kAmphibious, kHover})
        expectConnectivityMatchesFlood(*w.world, m, "planet type " + std::to_string(m));
    // Land-small cannot cross the seafloor cap, amphibious can.
    const Voxel* cap = w.world->findVoxel({0, 0, 150});
    ASSERT_NE(cap, nullptr);
    EXPECT_FALSE(w.graph().isVoxelInIslandSet(*cap, kLandSmall));
    EXPECT_TRUE(w.graph().isVoxelInIslandSet(*cap, kAmphibious));
}

TEST(PathGraphTest, ParallelIslandBuildsEqualTheSerialBuildAtAnyThreadCount) {
    LaidWorld serial;
    layPlanet(serial);
    serial.build();
    GraphDump expected(*serial.world);
    ASSERT_GT(expected.borders.size(), 100u);
    for (int threads : {1, 3, 7}) {
        vorl::AsyncParallelForDriver driver(threads);
        LaidWorld parallel(&driver);
        layPlanet(parallel);
        parallel.build();
        EXPECT_TRUE(GraphDump(*parallel.world) == expected) << threads << " threads";
    }
}

// Blocks (or opens) every present entry of the voxels with x in [x0, x1], as
// the dirty-voxel pass does when a wall stamp comes or goes, and returns the
// sectors those voxels lie in.
std::vector<uint32_t> setBlocked(LaidWorld& w, int x0, int x1, bool blocked) {
    std::set<uint32_t> sectors;
    for (Voxel& v : w.world->voxels) {
        if (v.pos.x < x0 || v.pos.x > x1)
            continue;
        for (nav::VoxelMoveEntry& e : v.moveEntries) {
            if (!e.present())
                continue;
            e.flags = blocked ? uint8_t(e.flags | VoxelMoveFlags::Blocked) : uint8_t(e.flags & ~VoxelMoveFlags::Blocked);
            e.cost = blocked ? nav::kBlockedCost : nav::kBaseCost;
        }
        sectors.insert(v.sectorId);
    }
    return {sectors.begin(), sectors.end()};
}

TEST(PathGraphTest, RebuildingSectorsFollowsBlockingBothWaysWithoutGrowingTheTables) {
    for (bool parallel : {false, true}) {
        vorl::AsyncParallelForDriver driver(3);
        LaidWorld w(parallel ? &driver : nullptr);
        // A strip crossing from sector cell 0 into cell 1, and a piece of
        // land in cell 0 that touches no other sector.
        w.addBox(10, 0, 0, 30, 3, 1, kLand);
        w.addBox(2, 10, 0, 6, 14, 1, kLand);
        w.build();
        PathGraphImpl& g = w.graph();
        const Voxel& west = w.at(10, 1, 0);
        const Voxel& east = w.at(29, 1, 0);
        ASSERT_TRUE(g.areVoxelsConnected(west, east, kLandSmall));
        std::vector<size_t> setSizes;
        for (uint8_t m = 0; m < 8; ++m)
            setSizes.push_back(g.islandSets[m].size());
        const size_t borderCount = g.borders.size();

        // A wall over the whole sector face: cell 0's side of it is blocked.
        std::vector<uint32_t> changed = setBlocked(w, 19, 19, true);
        ASSERT_EQ(changed.size(), 1u);
        g.rebuildSectors(changed);
        for (uint8_t m = 0; m < 5; ++m)
            EXPECT_FALSE(g.areVoxelsConnected(west, east, m)) << int(m);
        EXPECT_TRUE(g.borders.empty());
        expectConnectivityMatchesFlood(*w.world, kLandSmall, "walled");

        // The wall goes: the face opens again and its borders come back,
        // although no border ran through those voxels any more.
        g.rebuildSectors(setBlocked(w, 19, 19, false));
        for (uint8_t m = 0; m < 5; ++m)
            EXPECT_TRUE(g.areVoxelsConnected(west, east, m)) << int(m);
        EXPECT_EQ(g.borders.size(), borderCount);
        expectConnectivityMatchesFlood(*w.world, kLandSmall, "reopened");

        // Rebuilding again and again leaves the island tables as they were:
        // the borderless piece's location is replaced, not kept beside.
        std::vector<uint32_t> all;
        for (const ky::Ref<Sector>& s : g.sectorsById)
            if (s)
                all.push_back(s->id);
        for (int i = 0; i < 5; ++i)
            g.rebuildSectors(all);
        for (uint8_t m = 0; m < 8; ++m) {
            EXPECT_EQ(g.islandSets[m].size(), setSizes[m]) << int(m);
            size_t located = 0;
            for (const nav::LargeIsland& l : g.largeIslands[m])
                located += l.locations.size();
            EXPECT_EQ(located, setSizes[m]) << "every large island holds live locations only";
        }
        EXPECT_TRUE(g.areVoxelsConnected(west, east, kLandSmall));
        EXPECT_FALSE(g.areVoxelsConnected(west, w.at(3, 11, 0), kLandSmall));
        expectConnectivityMatchesFlood(*w.world, kLandSmall, "rebuilt");

        // Ids that name no live sector are passed over.
        std::vector<uint32_t> unknown{1, 999, 123456};
        g.rebuildSectors(unknown);
        EXPECT_TRUE(g.areVoxelsConnected(west, east, kLandSmall));
    }
}

}  // namespace

namespace {

// The dirty set as the passes use it: each voxel once, in the order first
// marked, through growth, after clearing a small table (kept) and a large
// one (given back), and with nothing for null.
TEST(PathGraphTest, TheDirtySetHoldsEachMarkedVoxelOnceInMarkingOrder) {
    std::vector<Voxel> voxels(20000);
    for (size_t marks : {size_t(5), size_t(3000), size_t(20000)}) {
        SCOPED_TRACE(marks);
        nav::DirtyVoxelSet set;
        std::vector<Voxel*> expected;
        for (int round = 0; round < 2; ++round) {
            expected.clear();
            // Every third voxel, then every other one: the multiples of six
            // come twice.
            for (size_t i = 0; i < marks; i += 3) {
                EXPECT_TRUE(set.insert(&voxels[i]));
                expected.push_back(&voxels[i]);
            }
            for (size_t i = 0; i < marks; i += 2) {
                EXPECT_EQ(set.insert(&voxels[i]), i % 3 != 0) << i;
                if (i % 3 != 0)
                    expected.push_back(&voxels[i]);
            }
            EXPECT_FALSE(set.insert(nullptr));
            EXPECT_EQ(set.count(nullptr), 0u);
            EXPECT_EQ(std::vector<Voxel*>(set.begin(), set.end()), expected);
            EXPECT_EQ(set.size(), expected.size());
            for (size_t i = 0; i < marks; ++i)
                ASSERT_EQ(set.count(&voxels[i]), (i % 2 == 0 || i % 3 == 0) ? 1u : 0u) << i;
            set.clear();
            EXPECT_TRUE(set.empty());
            EXPECT_EQ(set.count(&voxels[0]), 0u);
        }
    }
}

}  // namespace

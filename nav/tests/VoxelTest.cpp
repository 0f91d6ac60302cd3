/*
 * Pins down the voxel grid's basic rules with tables of fixed cases: how world positions become
 * voxels and sectors, how keys hash, what a voxel answers per movement type, and how voxels link
 * to their neighbours. Most tests build a fresh voxel per row, set its terrain flags and one move
 * entry directly, and compare the results, with the row's name in the failure text. The neighbour
 * and movement tests share a small grid helper, which must be filled first and linked afterwards,
 * because linking looks up positions already added. No state passes from one test to another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "ky/NavConstants.h"
#include "nav/path/Location.h"
#include "nav/path/Voxel.h"
#include "nav/path/VoxelPos.h"
#include "physics/WorldLayer.h"
#include "vorl/tests/SpecTestUtil.h"

namespace {

using nav::Voxel;
using nav::VoxelFlags;
using nav::VoxelMoveFlags;
using nav::VoxelPos;

// A voxel is 4 units wide and its index is the position divided by 4, rounded down rather than
// towards zero. So -0.5 gives -1 and not 0, and -4.0001 gives -2, while exactly -4 is still -1: a
// voxel owns its lower edge and not its upper one.
TEST(VoxelPosTest, WorldPositionsToVoxels)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        ky::Vec3<float> p;
        VoxelPos v;
    };
    // The rows past the grid's range fix the wrap: 131072 / 4 = 32768 becomes -32768, -131076 / 4
    // = -32769 becomes 32767, and 262144 / 4 = 65536 becomes 0. Values no integer can stand for,
    // such as NaN, 1e20 and infinity, must come out as 0 on that axis.
    const Case cases[] = {
        {{-0.5f, 0.0f, 3.99f}, {-1, 0, 0}},
        {{4.0f, -4.0f, -4.0001f}, {1, -1, -2}},
        {{-8.0f, 7.999f, 8.0f}, {-2, 1, 2}},
        {{131068.0f, -131072.0f, 0.0f}, {32767, -32768, 0}},
        {{131072.0f, -131076.0f, 262144.0f}, {-32768, 32767, 0}},  // cut to 16 bits
        {{nan, 1e20f, -std::numeric_limits<float>::infinity()}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nav::voxelPosOf(c.p), c.v) << c.p.x << " " << c.p.y << " " << c.p.z;
    }
    // Voxel -1 is [-4, 0), centred at -2.
    ky::AABB box = nav::voxelBox({-1, 0, 2});
    // Index 2 on z covers 2 * 4 = 8 up to 12, so the centre lies half a voxel above the lower
    // edge, at 10.
    EXPECT_EQ(box.min, (ky::Vec3<float>{-4, 0, 8}));
    EXPECT_EQ(box.max, (ky::Vec3<float>{0, 4, 12}));
    EXPECT_EQ(nav::voxelCentre({-1, 0, 2}), (ky::Vec3<float>{-2, 2, 10}));
}

TEST(VoxelPosTest, LogForm)
{
    // The text is compared exactly, so spaces after the commas or a changed type name fail here.
    // The coordinates must print as numbers, sign included.
    const std::pair<VoxelPos, const char*> cases[] = {
        {{0, 0, 0}, "Vec3<short>(0,0,0)"},
        {{-1, 20, -32768}, "Vec3<short>(-1,20,-32768)"},
        {{32767, 5, -7}, "Vec3<short>(32767,5,-7)"},
    };
    for (const auto& [v, text] : cases) {
        std::ostringstream out;
        out << v;
        EXPECT_EQ(out.str(), text);
    }
    std::ostringstream out;
    // A location prints as its sector id, a space and its small island, with -1 written out like
    // any other island number.
    out << nav::Location{1003, -1};
    EXPECT_EQ(out.str(), "1003 -1");
}

// A sector is 80 units, or 20 voxels, on a side, and the cell is the voxel index divided by 20,
// rounded down. Dividing with C++ integer division alone would put voxels -19 to -1 in cell 0 and
// give -32768 the cell -1638 instead of -1639.
TEST(VoxelPosTest, SectorCellsAndBoxes)
{
    // A voxel belongs to the sector that holds its centre: voxel 19 (centre
    // 78) is in sector 0, voxel 20 (centre 82) in sector 1.
    const std::pair<int16_t, int32_t> axis[] = {
        {0, 0}, {19, 0}, {20, 1}, {39, 1}, {40, 2}, {-1, -1}, {-20, -1}, {-21, -2}, {32767, 1638}, {-32768, -1639},
    };
    // Each value is tried on one axis at a time with the other two at 0, so swapped axes show up
    // as well as wrong rounding.
    for (const auto& [c, cell] : axis) {
        EXPECT_EQ(nav::sectorCellOf({c, 0, 0}), (nav::SectorCell{cell, 0, 0})) << c;
        EXPECT_EQ(nav::sectorCellOf({0, c, 0}), (nav::SectorCell{0, cell, 0})) << c;
        EXPECT_EQ(nav::sectorCellOf({0, 0, c}), (nav::SectorCell{0, 0, cell})) << c;
    }
    ky::AABB box = nav::sectorBox({-1, 0, 2});
    EXPECT_EQ(box.min, (ky::Vec3<float>{-80, 0, 160}));
    EXPECT_EQ(box.max, (ky::Vec3<float>{0, 80, 240}));
    // The grid's fixed sizes.
    EXPECT_EQ(nav::kHalfVoxel, 2.0f);
    EXPECT_EQ(nav::kSectorEdge, 80.0f);
    // The square root of 32 is the diagonal across one 4 by 4 face, about 5.66. The diagonal
    // through the whole cube would be the square root of 48.
    EXPECT_EQ(nav::kVoxelDiagonal, std::sqrt(32.0f));
}

// Expected values computed independently with /usr/bin/python3:
//
//   M = (1 << 64) - 1
//   def fnv(data):
//       h = 0xcbf29ce484222325
//       for b in data:
//           h = ((h ^ b) * 0x100000001b3) & M
//       return h
//   def fold(h, f): return h ^ ((f + 0x9E3779B97F4A7C15 + ((h << 12) & M) + (h >> 4)) & M)
//   def le(v, n): return (v & ((1 << (8 * n)) - 1)).to_bytes(n, 'little')
//   voxel  = lambda x, y, z: fold(fold(fnv(le(x, 4)), fnv(le(y, 2))), fnv(le(z, 2)))
//   cell   = lambda x, y, z: fold(fold(fnv(le(x, 4)), fnv(le(y, 4))), fnv(le(z, 4)))
//   border = lambda a, b, c, d: fold(fold(fold(fnv(le(a, 4)), fnv(le(b, 4))), fnv(le(c, 4))), fnv(le(d, 4)))
//   sector = lambda s: fnv(le(s, 4));  move = lambda m: fnv(le(m, 1))
TEST(NavKeyHashTest, MatchesIndependentlyComputedValues)
{
    // The negative rows matter most: x is widened to 32 bits with its sign before hashing, while y
    // and z stay at 16 bits. The three hashes are folded in order, so the same numbers on other
    // axes give another hash in general.
    const std::pair<VoxelPos, uint64_t> voxels[] = {
        {{0, 0, 0}, 0xf238883b1cd6e259ull},
        {{-1, -1, -1}, 0xdbe38bee5fcde601ull},  // x contributes FF FF FF FF, y and z FF FF
        {{1, 2, 3}, 0x4702e430d56dc19bull},
        {{-32768, 32767, -2}, 0x6632193748c0b72bull},
        {{100, -100, 7}, 0xc38c04e9da50a7f6ull},
    };
    for (const auto& [v, h] : voxels) {
        EXPECT_EQ(nav::hashVoxelPos(v), h) << v;
        // The functor that hash maps take must agree with the plain function, apart from the cut
        // to size_t where that is narrower than 64 bits.
        EXPECT_EQ(nav::VoxelPosHash{}(v), size_t(h)) << v;
    }
    const std::pair<nav::SectorCell, uint64_t> cells[] = {
        {{0, 0, 0}, 0x05ca0d0a95592f89ull},
        {{-1, 2, -3}, 0xa3227ba96e83f971ull},
        {{12, -7, 100000}, 0xa523d853ed7598b6ull},
    };
    for (const auto& [c, h] : cells)
        EXPECT_EQ(nav::hashSectorCell(c), h) << c.x << " " << c.y << " " << c.z;
    // These keys are written out as movement type, lower location, higher location, without going
    // through between(), so the pairs are already in sorted order. The last two rows differ only
    // in type and share one hash.
    const std::pair<nav::BorderKey, uint64_t> borders[] = {
        {{3, {1000, 0}, {1001, 2}}, 0x55048b62e28d4681ull},
        {{0, {1000, -1}, {1005, 3}}, 0x78d8b566445a4e03ull},
        {{7, {1000, -1}, {1005, 3}}, 0x78d8b566445a4e03ull},  // the movement type is not hashed
    };
    for (const auto& [k, h] : borders)
        EXPECT_EQ(nav::hashBorderKey(k), h) << k.lo << " " << k.hi;
    EXPECT_EQ(nav::hashSectorId(1000), 0x2fa9eaf82259d71cull);
    EXPECT_EQ(nav::hashSectorId(0xFFFFFFFF), 0x994f76653e2a3951ull);
    EXPECT_EQ(nav::hashMoveType(0), 0xaf63bd4c8601b7dfull);
    EXPECT_EQ(nav::hashMoveType(7), 0xaf63ba4c8601b2c6ull);
    EXPECT_EQ(nav::hashMoveType(255), 0xaf64724c8602eb6eull);
}

// A border between two locations must have one key whichever side it is seen from, so between()
// sorts its two ends. The sector id decides first: {1000, 7} is below {1001, -1} although its
// island number is higher.
TEST(NavKeyTest, LocationsBorderKeysAndIslandSetKeys)
{
    const nav::Location a{1001, 2}, b{1001, -1}, c{1000, 7};
    // Ordered by sector id, then small island.
    EXPECT_LT(c, b);
    EXPECT_LT(b, a);
    nav::BorderKey k1 = nav::BorderKey::between(3, a, c);
    nav::BorderKey k2 = nav::BorderKey::between(3, c, a);
    EXPECT_EQ(k1, k2);
    EXPECT_EQ(k1.lo, c);
    EXPECT_EQ(k1.hi, a);
    // Since the type is left out of the hash, keys for different types collide on purpose here,
    // and a hash map can tell them apart only because equality compares the type.
    EXPECT_NE(k1, nav::BorderKey::between(4, a, c));  // same hash, different key
    EXPECT_EQ(nav::hashBorderKey(k1), nav::hashBorderKey(nav::BorderKey::between(4, a, c)));

    // The island fills the upper 32 bits and the sector id the lower: -1 becomes FFFFFFFF and 1000
    // becomes 3E8. The next row shows that a sector id with its top bit set must not spread into
    // the island's half.
    EXPECT_EQ(nav::islandSetKey({1000, -1}), 0xFFFFFFFF000003E8ull);
    EXPECT_EQ(nav::islandSetKey({0xFFFFFFFF, 2}), 0x00000002FFFFFFFFull);
    EXPECT_EQ(nav::LocationIslandHash{}({1000, 5}), size_t(0x00000005000003E8ull));
    EXPECT_EQ(nav::kFirstSectorId, 1000u);
}

// A new voxel's entries are marked Absent, so it is open to no movement type until an entry's
// flags are cleared, even though the default cost is already 1. Its terrain is empty and its
// neighbour slots hold kNoVoxel until it is linked.
TEST(VoxelTest, NewVoxelAndTerrainBits)
{
    Voxel v({1, -2, 3}, 1004);
    EXPECT_EQ(v.pos, (VoxelPos{1, -2, 3}));
    EXPECT_EQ(v.sectorId, 1004u);
    EXPECT_EQ(v.sectorIndex, 0x7FFF);
    EXPECT_EQ(v.borderFlags, 0);
    EXPECT_EQ(v.flags, 0);
    for (const nav::VoxelMoveEntry& e : v.moveEntries) {
        EXPECT_EQ(e.smallIsland, -1);
        EXPECT_EQ(e.cost, 1);
        EXPECT_EQ(e.flags, VoxelMoveFlags::Absent);
    }
    for (uint32_t n : v.neighbours)
        EXPECT_EQ(n, nav::kNoVoxel);

    // Ordinary terrain bits add up, so one voxel can be land and seafloor at once.
    v.addTerrain(VoxelFlags::Land);
    v.addTerrain(VoxelFlags::Seafloor);
    EXPECT_EQ(v.flags, VoxelFlags::Land | VoxelFlags::Seafloor);
    v.addTerrain(VoxelFlags::Blocked);
    EXPECT_EQ(v.flags, VoxelFlags::Blocked);  // Blocked replaces every other bit
    v.addTerrain(VoxelFlags::WaterSurface | VoxelFlags::Land);
    EXPECT_EQ(v.flags, VoxelFlags::Blocked);  // and stays alone
}

// One voxel per row, its entry for movement type 1 (amphibious) set up, and
// what each test gives.
TEST(VoxelTest, PathabilityCostsLayersAndIslands)
{
    struct Row {
        const char* name;
        uint8_t terrain;
        uint8_t entryFlags;
        uint8_t cost;
        int32_t island;
        uint32_t moveType;
        bool pathable;
        uint16_t cost16;
        bool needsIsland;
        uint16_t layers;
    };
    // No flag set means the entry is there and neither blocked nor an edge. This differs from a
    // new voxel's entry, which carries Absent.
    constexpr uint8_t kOpen = 0;
    // A blocked entry still reports its stored cost of 254, while an absent entry, or a movement
    // type of 8 and up, reports 0xFFFF. An island is needed only where the voxel is pathable, the
    // island is still -1 and the terrain meets the type's mask: the water surface row is pathable
    // for type 1 but needs none. Edge and blocked entries both add Structure to the layers.
    const Row rows[] = {
        {"open land", VoxelFlags::Land, kOpen, 1, -1, 1, true, 1, true, WL_LandHorizontal},
        {"island set", VoxelFlags::Land, kOpen, 5, 3, 1, true, 5, false, WL_LandHorizontal},
        {"edge entry", VoxelFlags::Seafloor, VoxelMoveFlags::Edge, 9, -1, 1, true, 9, true,
         WL_Seafloor | WL_Structure},
        {"blocked entry", VoxelFlags::Land, VoxelMoveFlags::Blocked, 254, -1, 1, false, 254, false,
         WL_LandHorizontal | WL_Structure},
        {"absent entry", VoxelFlags::Land, VoxelMoveFlags::Absent, 1, -1, 1, false, 0xFFFF, false,
         WL_LandHorizontal},
        {"terrain outside the mask", VoxelFlags::WaterSurface, kOpen, 1, -1, 1, true, 1, false, WL_WaterSurface},
        {"blocked voxel", VoxelFlags::Blocked, kOpen, 1, -1, 1, false, 1, false, 0},
        {"air", VoxelFlags::Land, kOpen, 1, -1, 8, false, 0xFFFF, false, WL_LandHorizontal},
        {"orbital", VoxelFlags::Land, kOpen, 1, -1, 9, false, 0xFFFF, false, WL_LandHorizontal},
        {"beyond", VoxelFlags::Land, kOpen, 1, -1, 12, false, 0xFFFF, false, WL_LandHorizontal},
        {"lava and deep water", VoxelFlags::Lava | VoxelFlags::DeepWater, kOpen, 1, -1, 1, true, 1, false,
         WL_Lava | WL_DeepWater},
    };
    for (const Row& r : rows) {
        Voxel v({0, 0, 0}, 1000);
        v.flags = r.terrain;
        // Movement types from kGroundMoveTypes up must not be used as an index into moveEntries.
        // Their rows open entry 1 instead, so that the expected refusal comes from the type asked
        // for and not from a voxel without open entries.
        if (r.moveType < nav::kGroundMoveTypes)
            v.moveEntries[r.moveType] = {r.island, r.cost, r.entryFlags};
        else
            v.moveEntries[1] = {r.island, r.cost, r.entryFlags};
        EXPECT_EQ(v.isPathableFor(r.moveType), r.pathable) << r.name;
        // The two questions are exact opposites, so an absent entry or an unknown movement type
        // counts as blocked.
        EXPECT_EQ(v.isBlockedFor(r.moveType), !r.pathable) << r.name;
        EXPECT_EQ(v.getCost(r.moveType), r.cost16) << r.name;
        EXPECT_EQ(v.needsSmallIsland(r.moveType), r.needsIsland) << r.name;
        EXPECT_EQ(v.getWorldLayerMask(), r.layers) << r.name;
    }
}

// A voxel matches when its terrain shares a layer with the mask. A blocked voxel matches
// Unpathable and AnyLayer but not AnySurface, and Structure matches through a blocked entry,
// unless that entry is also Absent.
TEST(VoxelTest, MatchesWorldLayers)
{
    struct Row {
        const char* name;
        uint8_t terrain;
        uint8_t entryFlags;
        int32_t mask;
        bool matches;
    };
    const Row rows[] = {
        {"land by LandHorizontal", VoxelFlags::Land, 0, WL_LandHorizontal, true},
        {"land by LandVertical", VoxelFlags::Land, 0, WL_LandVertical, false},
        {"land by AnyGround", VoxelFlags::Land, 0, WL_AnyGround, true},
        {"water", VoxelFlags::WaterSurface, 0, WL_WaterSurface, true},
        {"deep water", VoxelFlags::DeepWater | VoxelFlags::WaterSurface, 0, WL_DeepWater, true},
        {"seafloor", VoxelFlags::Seafloor, 0, WL_Seafloor, true},
        {"lava", VoxelFlags::Lava, 0, WL_Lava, true},
        {"lava by Air", VoxelFlags::Lava, 0, WL_Air | WL_Orbital, false},
        {"blocked by Unpathable", VoxelFlags::Blocked, 0, WL_Unpathable, true},
        {"blocked by AnySurface", VoxelFlags::Blocked, 0, WL_AnySurface, false},
        {"blocked by AnyLayer", VoxelFlags::Blocked, 0, WL_AnyLayer, true},
        {"blocked entry by Structure", VoxelFlags::Land, VoxelMoveFlags::Blocked, WL_Structure, true},
        {"edge entry by Structure", VoxelFlags::Land, VoxelMoveFlags::Edge, WL_Structure, false},
        {"absent blocked entry by Structure", VoxelFlags::Land, VoxelMoveFlags::Absent | VoxelMoveFlags::Blocked,
         WL_Structure, false},
    };
    for (const Row& r : rows) {
        Voxel v({0, 0, 0}, 1000);
        v.flags = r.terrain;
        // Only entry 3 is changed and the others stay Absent. The call takes no movement type, so
        // a single blocked entry is enough to match Structure.
        v.moveEntries[3].flags = r.entryFlags;
        EXPECT_EQ(v.matchesWorldLayers(r.mask), r.matches) << r.name;
    }
    // An edge-only entry shows as Structure in the mask but does not match it.
    Voxel edge({0, 0, 0}, 1000);
    edge.flags = VoxelFlags::Land;
    edge.moveEntries[0].flags = VoxelMoveFlags::Edge;
    EXPECT_TRUE(edge.getWorldLayerMask() & WL_Structure);
    EXPECT_FALSE(edge.matchesWorldLayers(WL_Structure));
}

TEST(VoxelTest, TerrainMasksPerMovementType)
{
    // The position in the array is the movement type. Types 8 to 12 have no terrain, and the check
    // after the loop wants the same 0 for a number far beyond the table.
    const uint8_t expected[] = {0x01, 0x09, 0x09, 0x13, 0x13, 0x02, 0x04, 0x04, 0, 0, 0, 0, 0};
    for (uint32_t m = 0; m < std::size(expected); ++m)
        EXPECT_EQ(nav::moveTypeTerrainMask(m), expected[m]) << m;
    EXPECT_EQ(nav::moveTypeTerrainMask(0xFFFFFFFF), 0);
}

// A handful of voxels in a table keyed by position, the way a world holds
// them, linked through their neighbour slots.
struct VoxelGrid {
    std::vector<Voxel> voxels;
    // Maps a position to its place in the vector. The neighbour slots hold such places too, not
    // pointers, so they stay valid when the vector grows.
    std::unordered_map<VoxelPos, uint32_t, nav::VoxelPosHash> index;

    // The returned reference lasts only until the next add(), which may move the vector's storage.
    // Only the entry for moveType is filled in; the others stay Absent.
    Voxel& add(VoxelPos p, uint32_t moveType, bool pathable)
    {
        // Taken before the voxel is appended, when the size is still the place the new voxel will
        // get.
        index[p] = uint32_t(voxels.size());
        Voxel& v = voxels.emplace_back(p, 1000);
        v.flags = VoxelFlags::Land;
        v.moveEntries[moveType].flags = pathable ? 0 : VoxelMoveFlags::Blocked;
        return v;
    }
    // Must run after the last add(): a voxel added later is missing from the slots of those linked
    // before it.
    void link()
    {
        for (Voxel& v : voxels)
            v.linkNeighbours([&](VoxelPos p) {
                // Uses find() because operator[] would insert a missing position with the value 0,
                // which would make voxel 0 look like its neighbour.
                auto it = index.find(p);
                return it == index.end() ? nav::kNoVoxel : it->second;
            });
    }
};

TEST(VoxelTest, NeighbourSlotsAndPathableNeighbours)
{
    // The slot offsets point the way the shared unit directions do.
    for (int slot = 0; slot < 26; ++slot) {
        // The offsets have length 1, the square root of 2 or the square root of 3, so they are
        // normalized first. A dot product of 1 between unit vectors then means the same direction.
        const VoxelPos& d = nav::kNeighbourOffsets[slot];
        ky::Vec3<float> dir = ky::Vec3<float>{float(d.x), float(d.y), float(d.z)}.normalized();
        EXPECT_NEAR(ky::dot(dir, ky::navNeighbourDirections[slot]), 1.0f, 1e-6f) << slot;
    }

    // The voxels get places 0 to 4 in the order added, which is what the slots hold: {0, 1, 0} is
    // added third, so slot 0 of the centre holds 2.
    VoxelGrid g;
    g.add({0, 0, 0}, 0, true);
    g.add({1, 1, 0}, 0, true);   // slot 6
    g.add({0, 1, 0}, 0, true);   // slot 0
    g.add({-1, 0, 0}, 0, false);  // slot 3, blocked
    g.add({-1, -1, -1}, 0, true);  // slot 25
    g.link();
    const Voxel& centre = g.voxels[0];
    EXPECT_EQ(centre.neighbours[0], 2u);
    EXPECT_EQ(centre.neighbours[6], 1u);
    EXPECT_EQ(centre.neighbours[3], 3u);
    EXPECT_EQ(centre.neighbours[25], 4u);
    EXPECT_EQ(centre.neighbours[2], nav::kNoVoxel);
    EXPECT_EQ(g.voxels[2].neighbours[1], 0u);  // and back

    // Faces come first: slot 0 wins over slot 6.
    EXPECT_EQ(centre.findPathableNeighbour(g.voxels, 0), &g.voxels[2]);
    g.voxels[2].moveEntries[0].flags = VoxelMoveFlags::Edge;  // edge is still pathable
    EXPECT_EQ(centre.findPathableNeighbour(g.voxels, 0), &g.voxels[2]);
    // Blocked terrain overrides the voxel's open entry. With slot 0 out, the search passes slot 3,
    // whose entry is blocked, and reaches slot 6; once that is Absent too, only slot 25 is left.
    // No new link() is needed, as flags do not affect the slots.
    g.voxels[2].flags = VoxelFlags::Blocked;
    EXPECT_EQ(centre.findPathableNeighbour(g.voxels, 0), &g.voxels[1]);
    g.voxels[1].moveEntries[0].flags = VoxelMoveFlags::Absent;
    EXPECT_EQ(centre.findPathableNeighbour(g.voxels, 0), &g.voxels[4]);
    EXPECT_EQ(centre.findPathableNeighbour(g.voxels, 1), nullptr);  // no entries for type 1
    EXPECT_EQ(centre.findPathableNeighbour(g.voxels, 8), nullptr);
}

TEST(VoxelTest, ClampMoveToPathable)
{
    // A row along x from 0 to 3 plus a column along -y from voxel 0.
    struct Case {
        const char* name;
        std::vector<std::pair<VoxelPos, bool>> voxels;  // the first is where the agent stands
        VoxelPos target;
        ky::Vec3<float> start;
        VoxelPos endVoxel;
        ky::Vec3<float> end;
    };
    // The move goes voxel by voxel towards the target. At a blocked voxel it stops, and the
    // position is pulled 0.0001 inside the last open one: from x = 13 with voxel 2 blocked, the
    // agent ends in voxel 1, which is [4, 8), at 7.9999. Going down, the lower edge counts: voxel
    // -2 starts at -8, giving -7.9999. Only the axis of the blocked step changes. At a missing
    // neighbour the voxel stops as well, but the position stays.
    const Case cases[] = {
        {"second step blocked",
         {{{0, 0, 0}, true}, {{1, 0, 0}, true}, {{2, 0, 0}, false}, {{3, 0, 0}, true}},
         {3, 0, 0},
         {13.0f, 1.0f, 1.0f},
         {1, 0, 0},
         {8.0f - 0.0001f, 1.0f, 1.0f}},
        {"all open", {{{0, 0, 0}, true}, {{1, 0, 0}, true}, {{2, 0, 0}, true}}, {2, 0, 0}, {9, 1, 1}, {2, 0, 0},
         {9, 1, 1}},
        {"missing neighbour leaves the position", {{{0, 0, 0}, true}, {{1, 0, 0}, true}}, {3, 0, 0}, {13, 1, 1},
         {1, 0, 0}, {13, 1, 1}},
        {"minus y, first step blocked", {{{0, 0, 0}, true}, {{0, -1, 0}, false}}, {0, -2, 0}, {1, -6, 1},
         {0, 0, 0}, {1, 0.0001f, 1}},
        {"x then z", {{{0, 0, 0}, true}, {{1, 0, 0}, true}, {{1, 0, 1}, false}}, {1, 0, 1}, {5, 1, 5}, {1, 0, 0},
         {5, 1, 4 - 0.0001f}},
        {"minus x from a negative voxel", {{{-1, 0, 0}, true}, {{-2, 0, 0}, true}, {{-3, 0, 0}, false}},
         {-4, 0, 0}, {-14, 1, 1}, {-2, 0, 0}, {-8 + 0.0001f, 1, 1}},
    };
    for (const Case& c : cases) {
        VoxelGrid g;
        for (const auto& [p, open] : c.voxels)
            g.add(p, 2, open);
        g.link();
        // Both the voxel pointer and the position are updated by the call, so each case works on
        // its own copies. The pointer refers into the grid's vector, which must not grow after
        // this.
        const Voxel* v = &g.voxels[0];
        ky::Vec3<float> p = c.start;
        nav::clampMoveToPathable(g.voxels, v, p, c.target, 2);
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_EQ(v->pos, c.endVoxel) << c.name;
        EXPECT_EQ(p, c.end) << c.name << ": " << p.x << " " << p.y << " " << p.z;
    }
}

TEST(VoxelTest, DebugColours)
{
    struct Row {
        const char* name;
        uint8_t terrain, entryFlags, cost;
        uint32_t moveType;
        ky::Color colour;
    };
    const ky::Color red{1, 0, 0, 1}, black{0, 0, 0, 1}, orange{1, 106 / 255.0f, 0, 1};
    const ky::Color blue{0, 0, 139 / 255.0f, 1};
    // The order of the checks shows here: blocked is red whatever the cost, an edge is orange even
    // at cost 50, and an absent entry is black like the base cost. Otherwise the blue grows with
    // the cost up to 200 and then stays: cost 100 gives half of it, 69.5 of 139, with some green
    // that is gone at 200.
    const Row rows[] = {
        {"blocked voxel", VoxelFlags::Blocked, 0, 1, 0, red},
        {"air", VoxelFlags::Land, 0, 1, 8, black},
        {"absent", VoxelFlags::Land, VoxelMoveFlags::Absent, 1, 0, black},
        {"blocked entry", VoxelFlags::Land, VoxelMoveFlags::Blocked, 254, 0, red},
        {"edge", VoxelFlags::Land, VoxelMoveFlags::Edge, 50, 0, orange},
        {"base cost", VoxelFlags::Land, 0, 1, 0, black},
        {"cost 200", VoxelFlags::Land, 0, 200, 0, blue},
        {"cost 253", VoxelFlags::Land, 0, 253, 0, blue},
        {"cost 100", VoxelFlags::Land, 0, 100, 0, {0, 50 / 255.0f, 69.5f / 255.0f, 1}},
    };
    for (const Row& r : rows) {
        Voxel v({0, 0, 0}, 1000);
        v.flags = r.terrain;
        v.moveEntries[0] = {-1, r.cost, r.entryFlags};
        ky::Color c = v.getDebugColour(r.moveType);
        EXPECT_NEAR(c.r, r.colour.r, 1e-6f) << r.name;
        EXPECT_NEAR(c.g, r.colour.g, 1e-6f) << r.name;
        EXPECT_NEAR(c.b, r.colour.b, 1e-6f) << r.name;
        EXPECT_NEAR(c.a, r.colour.a, 1e-6f) << r.name;
    }
}

// Costs are held to 0 to 253, and a line is logged only when the limit changes the result: 253 + 0
// and 10 - 10 land exactly on the limits and stay silent. The INT64_MAX and INT64_MIN rows need
// the limit to hold even where a plain 64-bit sum could overflow.
TEST(VoxelTest, CostArithmeticClampsInsteadOfWrapping)
{
    spec_test::LogCapture log;
    struct Case {
        uint8_t cost;
        int64_t add;
        uint8_t result;
        bool logged;
    };
    const Case cases[] = {
        {1, 5, 6, false},     {253, 0, 253, false},  {253, 3, 253, true},  {200, 100, 253, true},
        {1, 300, 253, true},  {10, -10, 0, false},   {10, -11, 0, true},   {1, INT64_MAX, 253, true},
        {1, INT64_MIN, 0, true},
    };
    for (const Case& c : cases) {
        // Lines pile up in the capture, so it is emptied before each case to make the count belong
        // to that case alone.
        log.lines.clear();
        EXPECT_EQ(nav::addCost(c.cost, c.add, "test stamp"), c.result) << int(c.cost) << " + " << c.add;
        EXPECT_EQ(log.lines.size(), c.logged ? 1u : 0u) << int(c.cost) << " + " << c.add << "\n" << log.all();
        if (c.logged) {
            EXPECT_TRUE(log.contains("test stamp: cost ")) << log.all();
        }
    }
    log.lines.clear();
    EXPECT_EQ(nav::clampCost(300, "\"cost\""), 253);
    EXPECT_TRUE(log.contains("\"cost\": cost 300 clamped to 253")) << log.all();
    // 44 is what 300 would become if cut to 8 bits (300 - 256), yet as an input it is an ordinary
    // cost and passes unchanged.
    EXPECT_EQ(nav::clampCost(44, "\"cost\""), 44);
}

}  // namespace

// nav::Voxel: one cell of a planet's walkable space: its terrain kind, one
// entry per ground movement type (absent, open, edge or blocked, with a
// travel cost and the small island it belongs to) and the indices of its 26
// grid neighbours in the world's voxel array. Also the cost arithmetic that
// every writer of voxel costs shares.
//
// Records live by value in the navigation world's voxel array; a voxel's
// index is its place there and kNoVoxel stands for none. The record is
// written by the path graph's build and repair on the world's thread and
// read by everything else; it holds no lock.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "ky/Color.h"
#include "ky/Vec.h"
#include "nav/path/VoxelPos.h"
#include "physics/WorldLayer.h"

namespace nav {

inline constexpr uint32_t kNoVoxel = 0xFFFFFFFF;
inline constexpr uint32_t kGroundMoveTypes = 8;  // MoveType values 0..7 own a voxel entry

// Terrain bits of Voxel::flags. A Blocked voxel holds exactly Blocked.
struct VoxelFlags {
    enum : uint8_t {
        Land = 0x01,
        WaterSurface = 0x02,
        DeepWater = 0x04,
        Seafloor = 0x08,
        Lava = 0x10,
        Blocked = 0x20,
    };
};

// Bits of VoxelMoveEntry::flags. An entry is present when Absent is clear
// and open when it is present and Blocked is clear.
struct VoxelMoveFlags {
    enum : uint8_t {
        Blocked = 0x01,  // the movement type may not enter
        Edge = 0x02,     // partly under a structure stamp; still passable
        Absent = 0x04,   // the movement type cannot use this voxel at all
    };
};

// Travel costs: 1 is the base, modifications raise it to at most kMaxCost,
// and a blocked entry holds kBlockedCost.
inline constexpr uint8_t kBaseCost = 1;
inline constexpr uint8_t kMaxCost = 253;
inline constexpr uint8_t kBlockedCost = 254;

// A cost limited to 0..kMaxCost. A value outside is logged at WARN, naming
// `what`, rather than wrapped in 8 bits (300 would read as 44, 253 + 3 as 0).
uint8_t clampCost(int64_t cost, const char* what);
// cost + add, by clampCost.
uint8_t addCost(uint8_t cost, int64_t add, const char* what);

struct VoxelMoveEntry {
    int32_t smallIsland = -1;  // within the voxel's sector; -1 none
    uint8_t cost = kBaseCost;
    uint8_t flags = VoxelMoveFlags::Absent;

    bool present() const { return (flags & VoxelMoveFlags::Absent) == 0; }
    bool open() const { return (flags & (VoxelMoveFlags::Absent | VoxelMoveFlags::Blocked)) == 0; }
};

// The terrain bits a movement type can stand on; 10 and above read as 0,
// like air (8) and orbital (9).
uint8_t moveTypeTerrainMask(uint32_t moveType);

// Grid offsets of the neighbour slots: the six faces first (+y, -y, +x, -x,
// +z, -z), then the twelve edges, then the eight corners.
extern const VoxelPos kNeighbourOffsets[26];
inline constexpr int kFaceNeighbours = 6;

struct Voxel {
    VoxelPos pos;
    uint32_t sectorId = 0;
    int16_t sectorIndex = 0x7FFF;  // place in the sector's voxel list; 0x7FFF until listed
    uint8_t borderFlags = 0;       // bit 0: a border between sectors runs through here (never cleared)
    uint8_t flags = 0;             // VoxelFlags
    std::array<VoxelMoveEntry, kGroundMoveTypes> moveEntries{};  // by MoveType
    std::array<uint32_t, 26> neighbours;                         // voxel indices by slot; kNoVoxel none

    Voxel() { neighbours.fill(kNoVoxel); }
    Voxel(const VoxelPos& p, uint32_t sector) : pos(p), sectorId(sector) { neighbours.fill(kNoVoxel); }

    bool isBlocked() const { return flags == VoxelFlags::Blocked; }
    // Adds terrain bits, keeping a Blocked voxel at exactly Blocked (and
    // making it exactly Blocked when `bits` holds Blocked).
    void addTerrain(uint8_t bits) { flags = withTerrain(flags, bits); }
    // The flags addTerrain leaves. In any order, the same bits give the same
    // flags: exactly Blocked when one holds Blocked, else their union.
    static uint8_t withTerrain(uint8_t flags, uint8_t bits)
    {
        return (flags == VoxelFlags::Blocked || (bits & VoxelFlags::Blocked)) ? uint8_t(VoxelFlags::Blocked)
                                                                             : uint8_t(flags | bits);
    }

    // Not Blocked, a ground type, its entry present and not blocked (Edge
    // does not matter).
    bool isPathableFor(uint32_t moveType) const
    {
        return !isBlocked() && moveType < kGroundMoveTypes && moveEntries[moveType].open();
    }
    bool isBlockedFor(uint32_t moveType) const { return !isPathableFor(moveType); }
    // The entry's cost for a present entry of a ground type, else 0xFFFF;
    // blocked bits are not consulted.
    uint16_t getCost(uint32_t moveType) const
    {
        if (moveType >= kGroundMoveTypes || !moveEntries[moveType].present())
            return 0xFFFF;
        return moveEntries[moveType].cost;
    }
    // Not Blocked, entry open, terrain within the type's mask, no island yet.
    bool needsSmallIsland(uint32_t moveType) const;
    // The WorldLayer of each terrain bit (Blocked adds nothing), plus
    // Structure when a present entry is Blocked or Edge.
    uint16_t getWorldLayerMask() const;
    // Terrain bits selected by the mask (LandHorizontal, WaterSurface,
    // DeepWater, Seafloor, Lava, Unpathable for Blocked); failing those,
    // Structure in the mask matches a present entry that is Blocked (not
    // Edge).
    bool matchesWorldLayers(int32_t mask) const { return matchesWorldLayers(mask, terrainFlagsOf(mask)); }
    // The same with the mask's terrain bits (terrainFlagsOf) found once,
    // for a loop over many voxels of one mask.
    bool matchesWorldLayers(int32_t mask, uint8_t terrainFlags) const {
        return (flags & terrainFlags) || ((mask & WL_Structure) && hasBlockedEntry());
    }
    // The terrain bits matchesWorldLayers selects for the mask.
    static uint8_t terrainFlagsOf(int32_t mask);
    // A present entry is Blocked.
    bool hasBlockedEntry() const;
    // The first neighbour in slot order that exists and is pathable for the
    // type, in the voxel array the neighbour indices point into; null none.
    const Voxel* findPathableNeighbour(std::span<const Voxel> voxels, uint32_t moveType) const;
    // Fills the neighbour slots whose voxel exists: `indexOf(VoxelPos)`
    // gives its index or kNoVoxel. Slots without a voxel keep their value.
    template <class IndexOf> void linkNeighbours(IndexOf&& indexOf)
    {
        for (int slot = 0; slot < 26; ++slot) {
            const VoxelPos& d = kNeighbourOffsets[slot];
            VoxelPos n{int16_t(pos.x + d.x), int16_t(pos.y + d.y), int16_t(pos.z + d.z)};
            uint32_t index = indexOf(n);
            if (index != kNoVoxel)
                neighbours[size_t(slot)] = index;
        }
    }
    // The colour of the type's entry in debug drawing.
    ky::Color getDebugColour(uint32_t moveType) const;
};

// What one step of the cost integrator reads of a voxel for one ground
// movement type: the face neighbours, the sector and the place in it, and
// the movement type's entry, in one 32-byte record that never straddles a
// cache line (the voxel's own record is 184 bytes, and a wave's voxels lie
// scattered over the array). The path graph keeps one table of these per
// movement type in use (PathGraphImpl::stepVoxels), index for index with
// the voxel array, and fills it sector by sector as integrations reach them.
struct alignas(32) StepVoxel {
    enum : uint8_t {
        Open = 0x01,     // isPathableFor the movement type
        Present = 0x02,  // the entry is present
        Island = 0x04,   // the entry has a small island
        Filled = 0x08,   // made from its voxel: a zeroed record is not
    };
    std::array<uint32_t, kFaceNeighbours> faces{};  // neighbours[0..5]
    uint32_t sectorId = 0;
    // The voxel's place in its sector's cells: sectorIndex, or 0 for a
    // voxel not yet listed (as the search spaces' cell lookups take it).
    uint16_t cellIndex = 0;
    uint8_t cost = 0;  // the entry's cost
    uint8_t bits = 0;

    static StepVoxel of(const Voxel& v, uint32_t moveType)
    {
        StepVoxel out;
        for (int k = 0; k < kFaceNeighbours; ++k)
            out.faces[size_t(k)] = v.neighbours[size_t(k)];
        out.sectorId = v.sectorId;
        out.cellIndex = v.sectorIndex == 0x7FFF ? 0 : uint16_t(v.sectorIndex);
        const VoxelMoveEntry& e = v.moveEntries[moveType];
        out.cost = e.cost;
        out.bits = uint8_t(Filled | (v.isPathableFor(moveType) ? Open : 0) | (e.present() ? Present : 0) |
                           (e.smallIsland != -1 ? Island : 0));
        return out;
    }
};
static_assert(sizeof(StepVoxel) == 32);

// Walks `voxel` toward the voxel `target` through pathable face neighbours,
// x first, then y, then z, and clamps `position` 0.0001 inside the face where
// a step is refused. A missing neighbour stops that axis with the position
// unchanged. `voxel` must point into `voxels`.
void clampMoveToPathable(std::span<const Voxel> voxels, const Voxel*& voxel, ky::Vec3<float>& position,
                         const VoxelPos& target, uint32_t moveType);

}  // namespace nav

/*
 * Turns a voxel's terrain flags and its entries per movement type into answers for the path code:
 * usable terrain, world layers, clamped costs, debug colours and how far a straight move may go.
 * Neighbours are indices into the world's voxel array, looked up by slot, and the slot numbers
 * follow one fixed order of offsets. Both the neighbour search and the move clamp depend on that
 * order.
 */
#include "nav/path/Voxel.h"

#include <algorithm>

#include "ky/Log.h"
#include "nav/NavSpec.h"
#include "physics/WorldLayer.h"

namespace nav {

static_assert(sizeof(VoxelMoveEntry) == 8);
static_assert(sizeof(Voxel) == 184, "the voxel record is the bulk of a world's memory: keep it packed");

namespace {

// Rows 0..10; 10 stands for every value above.
constexpr uint8_t kTerrainMasks[11] = {
    VoxelFlags::Land,                                                  // land-small
    VoxelFlags::Land | VoxelFlags::Seafloor,                           // amphibious
    VoxelFlags::Land | VoxelFlags::Seafloor,                           // amphibious-large
    VoxelFlags::Land | VoxelFlags::WaterSurface | VoxelFlags::Lava,    // hover
    VoxelFlags::Land | VoxelFlags::WaterSurface | VoxelFlags::Lava,    // hover-large
    VoxelFlags::WaterSurface,                                          // water-hover
    VoxelFlags::DeepWater,                                             // deepwater
    VoxelFlags::DeepWater,                                             // underwater
    0, 0, 0,                                                           // air, orbital, beyond
};

struct TerrainLayer {
    uint8_t bit;
    int32_t layer;
};
// Read in both directions: from flags to layers by getWorldLayerMask, which passes over the
// Blocked row, and from layers to flags by terrainFlagsOf, which uses every row.
constexpr TerrainLayer kTerrainLayers[] = {
    {VoxelFlags::Land, WL_LandHorizontal}, {VoxelFlags::WaterSurface, WL_WaterSurface},
    {VoxelFlags::DeepWater, WL_DeepWater}, {VoxelFlags::Seafloor, WL_Seafloor},
    {VoxelFlags::Lava, WL_Lava},           {VoxelFlags::Blocked, WL_Unpathable},
};

bool enterable(const Voxel& v, uint32_t moveType) { return v.isPathableFor(moveType); }

const Voxel* neighbourOf(std::span<const Voxel> voxels, const Voxel& v, int slot)
{
    // An index at or past the end of the array means there is no neighbour in that slot.
    uint32_t i = v.neighbours[size_t(slot)];
    return i < voxels.size() ? &voxels[i] : nullptr;
}

}  // namespace

// Slots 0 to 5 share a face (+y, -y, +x, -x, +z, -z), 6 to 17 an edge and 18 to 25 a corner.
// clampMoveToPathable names the face slots by number, so reordering them would send its walk the
// wrong way.
const VoxelPos kNeighbourOffsets[26] = {
    {0, 1, 0},   {0, -1, 0},  {1, 0, 0},   {-1, 0, 0},  {0, 0, 1},    {0, 0, -1},  {1, 1, 0},
    {-1, 1, 0},  {1, -1, 0},  {-1, -1, 0}, {0, 1, 1},   {0, -1, 1},   {1, 0, 1},   {-1, 0, 1},
    {0, 1, -1},  {0, -1, -1}, {1, 0, -1},  {-1, 0, -1}, {1, 1, 1},    {-1, 1, 1},  {1, -1, 1},
    {-1, -1, 1}, {1, 1, -1},  {-1, 1, -1}, {1, -1, -1}, {-1, -1, -1},
};

// Takes the cost in 64 bits so that the range is checked before narrowing; a plain cast would turn
// 300 into 44. `what` only labels the warning.
uint8_t clampCost(int64_t cost, const char* what)
{
    if (cost >= 0 && cost <= kMaxCost)
        return uint8_t(cost);
    uint8_t clamped = cost < 0 ? 0 : kMaxCost;
    KY_LOG(Warn) << what << ": cost " << cost << " clamped to " << int(clamped);
    return clamped;
}

uint8_t addCost(uint8_t cost, int64_t add, const char* what)
{
    // Saturating: an add beyond ±2^62 cannot overflow the sum.
    if (add > (int64_t(1) << 62))
        add = int64_t(1) << 62;
    if (add < -(int64_t(1) << 62))
        add = -(int64_t(1) << 62);
    return clampCost(int64_t(cost) + add, what);
}

uint8_t moveTypeTerrainMask(uint32_t moveType) { return kTerrainMasks[moveType < 10 ? moveType : 10]; }

bool Voxel::needsSmallIsland(uint32_t moveType) const
{
    // The terrain mask is 0 from type 8 up, so the entry is indexed only for types 0 to 7.
    return enterable(*this, moveType) && (flags & moveTypeTerrainMask(moveType)) != 0 &&
           moveEntries[moveType].smallIsland == -1;
}

uint16_t Voxel::getWorldLayerMask() const
{
    uint32_t mask = 0;
    // A blocked voxel reports no terrain layer, yet the entries below can still add WL_Structure
    // to it.
    if (!isBlocked())
        for (const TerrainLayer& t : kTerrainLayers)
            if (t.bit != VoxelFlags::Blocked && (flags & t.bit))
                mask |= uint32_t(t.layer);
    for (const VoxelMoveEntry& e : moveEntries)
        if (e.present() && (e.flags & (VoxelMoveFlags::Blocked | VoxelMoveFlags::Edge))) {
            mask |= WL_Structure;
            break;
        }
    return uint16_t(mask);
}

uint8_t Voxel::terrainFlagsOf(int32_t mask)
{
    uint8_t selected = 0;
    for (const TerrainLayer& t : kTerrainLayers)
        if (mask & t.layer)
            selected |= t.bit;
    return selected;
}

bool Voxel::hasBlockedEntry() const
{
    // Edge entries do not count here, though they do add WL_Structure in getWorldLayerMask.
    for (const VoxelMoveEntry& e : moveEntries)
        if (e.present() && (e.flags & VoxelMoveFlags::Blocked))
            return true;
    return false;
}

const Voxel* Voxel::findPathableNeighbour(std::span<const Voxel> voxels, uint32_t moveType) const
{
    // Slot order makes a pathable face neighbour win over edge and corner ones.
    for (int slot = 0; slot < 26; ++slot) {
        const Voxel* n = neighbourOf(voxels, *this, slot);
        if (n && n->isPathableFor(moveType))
            return n;
    }
    return nullptr;
}

ky::Color Voxel::getDebugColour(uint32_t moveType) const
{
    constexpr ky::Color kRed{1, 0, 0, 1};
    constexpr ky::Color kBlack{0, 0, 0, 1};
    constexpr ky::Color kOrange{255 / 255.0f, 106 / 255.0f, 0, 1};
    constexpr ky::Color kGreen{0, 100 / 255.0f, 0, 1};
    constexpr ky::Color kBlue{0, 0, 139 / 255.0f, 1};
    if (isBlocked())
        return kRed;
    // The range check has to come first, as it guards the index into the entries.
    if (moveType >= kGroundMoveTypes || !moveEntries[moveType].present())
        return kBlack;
    const VoxelMoveEntry& e = moveEntries[moveType];
    if (e.flags & VoxelMoveFlags::Blocked)
        return kRed;
    if (e.flags & VoxelMoveFlags::Edge)
        return kOrange;
    if (e.cost <= 1)
        return kBlack;
    // Cost 100 gives t = 0.5, halfway from green to blue; from 200 up the colour stays blue.
    float t = std::min(float(e.cost) / 200.0f, 1.0f);
    return {kGreen.r + (kBlue.r - kGreen.r) * t, kGreen.g + (kBlue.g - kGreen.g) * t,
            kGreen.b + (kBlue.b - kGreen.b) * t, kGreen.a + (kBlue.a - kGreen.a) * t};
}

// Walks from the voxel toward the target along x, then y, then z, each axis setting out from the
// voxel the last one reached. An obstacle ends its own axis only, so a move blocked in x can still
// slide along y and z. `voxel` advances only onto pathable voxels.
void clampMoveToPathable(std::span<const Voxel> voxels, const Voxel*& voxel, ky::Vec3<float>& position,
                         const VoxelPos& target, uint32_t moveType)
{
    if (!voxel)
        return;
    const float s = voxelSize();
    // Copied because `voxel` changes during the walk, while the steps and the clamped coordinates
    // count from the starting position.
    const VoxelPos start = voxel->pos;
    struct Axis {
        int16_t from, to;
        int plusSlot, minusSlot;
        float* coordinate;
    };
    const Axis axes[3] = {
        {start.x, target.x, 2, 3, &position.x},
        {start.y, target.y, 0, 1, &position.y},
        {start.z, target.z, 4, 5, &position.z},
    };
    for (const Axis& a : axes) {
        int16_t d = int16_t(a.to - a.from);
        int steps = d < 0 ? -int(d) : int(d);
        int slot = d > 0 ? a.plusSlot : a.minusSlot;
        for (int k = 0; k < steps; ++k) {
            const Voxel* n = neighbourOf(voxels, *voxel, slot);
            // A missing neighbour ends the axis but leaves its coordinate as it came.
            if (!n)
                break;
            // The coordinate is set just inside the last voxel reached. With voxel size 2, going
            // from x = 3 to 6 with 5 unpathable stops at k = 1 and gives (3 + 1 + 1) * 2 - 0.0001
            // = 9.9999, within voxel 4. Going down from 3 with 2 unpathable gives 3 * 2 + 0.0001 =
            // 6.0001, within voxel 3.
            if (!n->isPathableFor(moveType)) {
                *a.coordinate = d > 0 ? float(a.from + k + 1) * s - 0.0001f : float(a.from - k) * s + 0.0001f;
                break;
            }
            voxel = n;
        }
    }
}

}  // namespace nav

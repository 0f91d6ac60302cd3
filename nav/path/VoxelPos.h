// nav::VoxelPos and nav::SectorCell: where a point lies on the voxel grid of a
// planet's navigation world, and which sector (a cube of 20 x 20 x 20 voxels)
// holds a voxel, with the hashes that key every voxel- and sector-keyed table.
//
// A voxel with coordinates (x, y, z) covers [x s, (x + 1) s) on each axis, s
// being the voxel size (4 world units, nav::voxelSize()); coordinates are
// int16, so the grid spans ±131072 world units from the planet centre.
// Sectors cover [X 80, (X + 1) 80] per axis.
//
// Hashes are 64-bit FNV-1a over the little-endian bytes of each field, the
// field hashes folded in with h ^= f + 0x9E3779B97F4A7C15 + (h << 12) +
// (h >> 4): stable across runs, compilers and byte orders.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "ky/AABB.h"
#include "ky/NavConstants.h"
#include "ky/Vec.h"

namespace nav {

inline constexpr float kHalfVoxel = ky::navVoxelHalfSize;         // 2
inline constexpr float kVoxelDiagonal = ky::navVoxelDiagonal;     // 4 sqrt 2, a face diagonal
inline constexpr float kSectorEdge = ky::navTwentyVoxels;         // 80 world units
inline constexpr float kSectorEdgeInv = ky::navTwentyVoxelsInv;   // 1 / 80
inline constexpr int32_t kSectorVoxels = 20;                      // voxels along a sector edge

struct VoxelPos {
    int16_t x = 0, y = 0, z = 0;

    constexpr bool operator==(const VoxelPos&) const = default;
    constexpr auto operator<=>(const VoxelPos&) const = default;
};

// The voxel holding a world position: floor(p / s) per axis, the integer cut
// to its low 16 bits. A coordinate that is not finite or beyond the int32
// range reads as 0 on that axis.
VoxelPos voxelPosOf(const ky::Vec3<float>& position);
// The centre of the voxel: v s + s / 2 per axis.
ky::Vec3<float> voxelCentre(const VoxelPos& v);
// The voxel's box [v s, (v + 1) s].
ky::AABB voxelBox(const VoxelPos& v);

// "Vec3<short>(x,y,z)", the coordinates in decimal: the form logs print.
std::ostream& operator<<(std::ostream& out, const VoxelPos& v);

struct SectorCell {
    int32_t x = 0, y = 0, z = 0;

    constexpr bool operator==(const SectorCell&) const = default;
    constexpr auto operator<=>(const SectorCell&) const = default;
};

// floor((c s + 2) / 80) per axis: the half voxel puts each voxel in the
// sector that holds its centre.
SectorCell sectorCellOf(const VoxelPos& v);
// The sector's box [X 80, (X + 1) 80] per axis.
ky::AABB sectorBox(const SectorCell& cell);

// FNV-1a of x widened to int32 (4 bytes), then y and z folded in (2 bytes
// each): x = -1 contributes FF FF FF FF, y = -1 only FF FF.
uint64_t hashVoxelPos(const VoxelPos& v);
// FNV-1a of x, then y and z folded in, 4 bytes each.
uint64_t hashSectorCell(const SectorCell& c);

struct VoxelPosHash {
    size_t operator()(const VoxelPos& v) const { return size_t(hashVoxelPos(v)); }
};
struct SectorCellHash {
    size_t operator()(const SectorCell& c) const { return size_t(hashSectorCell(c)); }
};

// 64-bit FNV-1a over the low `size` bytes of `value`, least significant first.
uint64_t fnv1aLittleEndian(uint64_t value, int size);
// h ^ (f + 0x9E3779B97F4A7C15 + (h << 12) + (h >> 4)).
constexpr uint64_t foldHash(uint64_t h, uint64_t f) { return h ^ (f + 0x9E3779B97F4A7C15ull + (h << 12) + (h >> 4)); }

}  // namespace nav

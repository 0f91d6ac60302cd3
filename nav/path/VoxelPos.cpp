/*
 * Converts between world positions, voxel coordinates and sector cells one axis at a time, and
 * hashes both kinds of key field by field, folding the field hashes together in x, y, z order.
 */
#include "nav/path/VoxelPos.h"

#include <cmath>
#include <ostream>

#include "nav/NavSpec.h"

namespace nav {

namespace {

// floor(c) cut to 16 bits, without an undefined conversion on wild input.
int16_t gridCoordinate(float c)
{
    // The range test below is negated so that NaN, which fails both comparisons, also gives 0.
    float f = std::floor(c);
    if (!(f >= -2147483648.0f && f < 2147483648.0f))
        return 0;
    // The unsigned steps make the cut wrap modulo 65536: 40000 becomes -25536, so a far-off
    // position lands on a voxel inside the grid.
    return int16_t(uint16_t(uint32_t(int32_t(f))));
}

int32_t sectorCoordinate(int16_t c)
{
    // With 4-unit voxels, c = 19 gives 78 / 80, sector 0, and c = 20 gives 82 / 80, sector 1. The
    // floor matters below zero: c = -1 gives -2 / 80, sector -1, where a bare cast would give 0.
    float f = std::floor((float(c) * voxelSize() + kHalfVoxel) * kSectorEdgeInv);
    return int32_t(f);  // |c| < 2^15 keeps f small
}

}  // namespace

VoxelPos voxelPosOf(const ky::Vec3<float>& p)
{
    float inv = voxelSizeInv();
    return {gridCoordinate(p.x * inv), gridCoordinate(p.y * inv), gridCoordinate(p.z * inv)};
}

ky::Vec3<float> voxelCentre(const VoxelPos& v)
{
    float s = voxelSize();
    float half = s * 0.5f;
    return {float(v.x) * s + half, float(v.y) * s + half, float(v.z) * s + half};
}

ky::AABB voxelBox(const VoxelPos& v)
{
    float s = voxelSize();
    ky::Vec3<float> lo{float(v.x) * s, float(v.y) * s, float(v.z) * s};
    return {lo, lo + ky::Vec3<float>{s, s, s}};
}

std::ostream& operator<<(std::ostream& out, const VoxelPos& v)
{
    return out << "Vec3<short>(" << v.x << ',' << v.y << ',' << v.z << ')';
}

SectorCell sectorCellOf(const VoxelPos& v)
{
    return {sectorCoordinate(v.x), sectorCoordinate(v.y), sectorCoordinate(v.z)};
}

ky::AABB sectorBox(const SectorCell& c)
{
    ky::Vec3<float> lo{float(c.x) * kSectorEdge, float(c.y) * kSectorEdge, float(c.z) * kSectorEdge};
    return {lo, lo + ky::Vec3<float>{kSectorEdge, kSectorEdge, kSectorEdge}};
}

uint64_t fnv1aLittleEndian(uint64_t value, int size)
{
    uint64_t h = 0xcbf29ce484222325ull;
    // `size` must not exceed 8: a shift by 64 bits is undefined.
    for (int i = 0; i < size; ++i) {
        h ^= (value >> (8 * i)) & 0xff;
        h *= 0x100000001b3ull;
    }
    return h;
}

uint64_t hashVoxelPos(const VoxelPos& v)
{
    uint64_t h = fnv1aLittleEndian(uint32_t(int32_t(v.x)), 4);
    h = foldHash(h, fnv1aLittleEndian(uint16_t(v.y), 2));
    return foldHash(h, fnv1aLittleEndian(uint16_t(v.z), 2));
}

uint64_t hashSectorCell(const SectorCell& c)
{
    uint64_t h = fnv1aLittleEndian(uint32_t(c.x), 4);
    h = foldHash(h, fnv1aLittleEndian(uint32_t(c.y), 4));
    return foldHash(h, fnv1aLittleEndian(uint32_t(c.z), 4));
}

}  // namespace nav

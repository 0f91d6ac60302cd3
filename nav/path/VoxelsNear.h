// nav::VoxelsNear: the voxels whose boxes meet a sphere round a voxel's
// centre, found from the voxel grid instead of the octree.
//
// For a radius of a few voxels the grid offsets whose boxes can come within
// it are few: the 26 around the voxel are read from its neighbour links,
// those further out through the neighbour toward them or, failing that,
// from the world's lookup. What passes the same closed box test as the
// world's sphere walk is visited in voxel index order, which is the walk's:
// the world keeps its voxels in the octree's leaf order, and the walk takes
// leaves depth first, octants ascending. So a visit reaches exactly the
// voxels, in exactly the order, of world.visitVoxels(SphereShape{centre,
// radius}), at a fraction of its cost when it is run for every voxel.
//
// Usable once the world's voxels are linked and in octree order (after the
// path graph's build linked them), for radii up to three voxels; otherwise
// callers walk the octree. Read-only: visits may run on any number of
// threads while the world does not change.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/VoxelOctree.h"
#include "nav/path/Voxel.h"
#include "nav/path/VoxelPos.h"

namespace nav {

// voxelBox with the voxel size read once, for loops over many voxels.
inline ky::AABB voxelBoxOf(const VoxelPos& v, float s)
{
    const ky::Vec3<float> lo{float(v.x) * s, float(v.y) * s, float(v.z) * s};
    return {lo, lo + ky::Vec3<float>{s, s, s}};
}

class VoxelsNear {
public:
    explicit VoxelsNear(float radius);

    // Whether visits stand for the octree walk in this world.
    bool usable(const NavWorld& world) const { return fits && !world.voxelTree.empty(); }

    // fn(Voxel&) for every voxel whose box meets the sphere round voxel
    // `index`'s centre, in index order. `found` is scratch.
    template <class Fn> void visit(NavWorld& world, uint32_t index, std::vector<uint32_t>& found, Fn&& fn) const;

    // visit, kept to the voxels whose `marks` (per voxel index) share a bit
    // with `want`: the same voxels in the same order as a visit whose fn
    // passes over the others, with the sorting and box tests spent on the
    // marked ones alone.
    template <class Fn>
    void visitMarked(NavWorld& world, uint32_t index, std::vector<uint32_t>& found, const uint8_t* marks,
                     uint8_t want, Fn&& fn) const;

private:
    // Offsets past this many voxels are left to the octree.
    static constexpr int32_t kMaxReach = 3;

    // An offset beyond the neighbours: the slot toward it and the slot from
    // there; second -1 when the rest is not one step, and the lookup finds it.
    struct Far {
        VoxelPos offset;
        int8_t first, second;
    };

    // The voxel at `far` from `centre`, or kNoVoxel. A link holds exactly
    // what the lookup finds for its offset.
    uint32_t farVoxel(const NavWorld& world, const Voxel& centre, const Far& far) const
    {
        if (far.second >= 0)
            if (const uint32_t via = centre.neighbours[size_t(far.first)]; via != kNoVoxel)
                return world.voxels[via].neighbours[size_t(far.second)];
        const VoxelPos& d = far.offset;
        return world.voxelTable.find(
            {int16_t(centre.pos.x + d.x), int16_t(centre.pos.y + d.y), int16_t(centre.pos.z + d.z)},
            world.voxels.data());
    }

    // The voxels of a visit that `keep` (voxel index) takes, in index order,
    // through fn.
    template <class Keep, class Fn>
    void visitKept(NavWorld& world, uint32_t index, std::vector<uint32_t>& found, const Keep& keep, Fn&& fn) const;

    float radius = 0;
    bool fits = false;
    std::vector<uint8_t> linked;  // neighbour slots
    std::vector<Far> looked;
};

template <class Keep, class Fn>
void VoxelsNear::visitKept(NavWorld& world, uint32_t index, std::vector<uint32_t>& found, const Keep& keep,
                           Fn&& fn) const
{
    std::vector<Voxel>& voxels = world.voxels;
    const Voxel& centre = voxels[index];
    found.clear();
    if (keep(index))
        found.push_back(index);
    for (uint8_t slot : linked)
        if (const uint32_t n = centre.neighbours[slot]; n != kNoVoxel && keep(n))
            found.push_back(n);
    for (const Far& f : looked)
        if (const uint32_t n = farVoxel(world, centre, f); n != kNoVoxel && keep(n))
            found.push_back(n);
    if (found.empty())
        return;
    // Positions wrap at the grid's int16 edge: a voxel reached twice is
    // visited once, one far away fails the box test.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    // voxelCentre, with the size read once.
    const float s = voxelSize(), half = s * 0.5f;
    const SphereShape sphere{
        {float(centre.pos.x) * s + half, float(centre.pos.y) * s + half, float(centre.pos.z) * s + half}, radius};
    for (uint32_t n : found)
        if (sphere.test(voxelBoxOf(voxels[n].pos, s)))
            fn(voxels[n]);
}

template <class Fn> void VoxelsNear::visit(NavWorld& world, uint32_t index, std::vector<uint32_t>& found, Fn&& fn) const
{
    visitKept(world, index, found, [](uint32_t) { return true; }, fn);
}

template <class Fn>
void VoxelsNear::visitMarked(NavWorld& world, uint32_t index, std::vector<uint32_t>& found, const uint8_t* marks,
                             uint8_t want, Fn&& fn) const
{
    visitKept(world, index, found, [&](uint32_t n) { return (marks[n] & want) != 0; }, fn);
}

}  // namespace nav

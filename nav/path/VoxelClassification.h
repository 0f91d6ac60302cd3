// Voxel classification: the first step of a navigation world's path graph
// build, which turns the planet's navigation geometry into voxels with
// terrain bits (land, water surface, deep water, seafloor, lava, blocked).
//
// Every mesh of the land, water and seafloor lists, in that order, visits
// the voxels whose boxes its triangles touch, sector cell by sector cell; each
// touched voxel is then decided along the radial line through its centre,
// using the planet's radii and hit tests against its collision geometry:
//  - a base-surface voxel under a pathable brush surface is dropped, one
//    whose radial line first meets a non-pathable brush is blocked;
//  - a voxel more than one voxel below the lava level is lava, one within a
//    voxel of it is lava when the ground under it lies at or below that level;
//  - a voxel of a non-pathable mesh is blocked;
//  - water counts only where no ground lies above its surface, and is deep
//    where the ground lies the spec's deep-water depth or more below it;
//  - a voxel of walkable land or of the sea floor gets that bit, unless it is
//    blocked already (a blocked voxel stays exactly blocked).
//
// Voxels and sectors are made through the caller's VoxelSink, which the path
// graph's build implements over its world. The cells of the meshes are
// decided on the worker pool when one is given, each alone; the sink is
// called on the calling thread only, in the serial order (mesh by mesh, cell
// by cell in x, y, z order, voxels of a cell in x, y, z order), so the voxels,
// their order and the sectors do not depend on the pool. Deterministic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "nav/path/Voxel.h"
#include "nav/path/VoxelPos.h"

class PhysicsWorld;

namespace vorl {
class AsyncParallelForDriver;
}

namespace nav {

class NavGeom;
struct NavSpec;

// What the classification makes voxels and sectors through.
class VoxelSink {
public:
    virtual ~VoxelSink() = default;
    // Called once, before the first voxel, with the number of voxels the
    // calls that follow make: room to keep.
    virtual void reserve(size_t voxels) { (void)voxels; }
    // The sector of the cell, made when missing. Called for a cell before
    // the first voxel of it is made.
    virtual void getOrCreateSector(const SectorCell& cell) = 0;
    // The voxel at the coordinates, made (with the id of its cell's sector)
    // when missing. The reference is used at once and not kept.
    virtual Voxel& getOrCreateVoxel(const VoxelPos& pos) = 0;
    // In place of the voxel calls, when the sink can: room for the voxels
    // they would make, at `positions` in the order the calls would make
    // them, which the classification then fills on its workers (position,
    // terrain bits; sector kNoVoxel), each with the bits its calls add up
    // to: the k-th at place[k] from the pointer returned, or at k when the
    // sink leaves `place` empty. Null: the calls come instead. Called once
    // at most, before the sectors, which follow in their usual order.
    virtual Voxel* appendVoxels(std::span<const VoxelPos> positions, std::vector<uint32_t>& place)
    {
        (void)positions, (void)place;
        return nullptr;
    }
};

// Reads the planet's radii and collision geometry from the physics world
// (no collision geometry: casts find nothing) and the deep-water depth from
// the spec. Meshes without triangles or with bounds that are not finite make
// nothing; cells beyond the grid's int16 range are not visited.
void classifyVoxels(const NavGeom& geometry, const PhysicsWorld& physics, const NavSpec& spec, VoxelSink& sink,
                    vorl::AsyncParallelForDriver* pool = nullptr);

}  // namespace nav

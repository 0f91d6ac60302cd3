// Queries of a planet's navigation world that need no agent: where the
// ground is under a point, ray tests against pathable ground, moving goals
// out of structures and toward a source until they can be reached, the
// nearest pathable voxels around a point or along a segment, and whether
// one place can be reached from another.
//
// m is a movement type (0..7 walk on voxels; air 8 and orbital 9 have no
// voxels and are never open). "Open for m" is Voxel::isPathableFor(m);
// "connected" is the path graph's large-island test. Snapping a point for m
// with lift h casts from h above it down to 5 below the planet's lowest
// ground, against the collision meshes of m's layers (a mask with DeepWater
// also takes WaterSurface), and falls back to a cast from 5 above the outer
// radius.
//
// Nothing here changes the world; in/out positions are adjusted in place
// only where stated, and a query that finds nothing returns null or false
// and leaves its position as it was (unless stated).
//
// Threads: the thread that owns the planet at the time. The collision
// geometry rebuilds its mesh tree under its own lock when marked dirty.
#pragma once

#include <cstdint>

#include "ky/Vec.h"

class CollisionMesh;
struct CollisionTriangle;

namespace nav {

class NavWorld;
struct Voxel;

// The WorldLayer mask casts use for m: its layer, plus WaterSurface when it
// has DeepWater.
int32_t moveTypeSurfaceMask(uint32_t moveType);
// goal_default_radius_large for amphibious-large and hover-large, else
// goal_default_radius.
float defaultGoalRadius(const NavWorld& world, uint32_t moveType);

// Moves `position` onto the ground for m; null (position kept) without a
// hit. A position within 0.001 of the planet centre logs at ERROR and fails.
// `normal`, when given, receives the hit triangle's normal.
CollisionMesh* snapPosToGround(NavWorld& world, ky::Vec3<float>& position, uint32_t moveType, float lift,
                               ky::Vec3<float>* normal = nullptr);

// The nearest hit of the segment on m's layers (base surfaces only when
// asked), counted only where the voxel at the hit point is open for m. The
// outputs receive every hit, counted or not.
CollisionMesh* raycastPathable(NavWorld& world, ky::Vec3<float>& hitPoint, const CollisionTriangle*& hitTriangle,
                               const ky::Vec3<float>& start, const ky::Vec3<float>& end, uint32_t moveType,
                               bool baseSurfaceOnly);
// The same over centre ± 5 along the unit direction.
CollisionMesh* raycastPathableThrough(NavWorld& world, ky::Vec3<float>& hitPoint, const ky::Vec3<float>& centre,
                                      const ky::Vec3<float>& direction, uint32_t moveType);

// A goal in a voxel that is not open for m and inside a structure moves to
// the structure's rim (its box grown by m's radius) nearest the source,
// snapped to the ground; otherwise it stays.
void fixupGoalOutsideStructure(NavWorld& world, const ky::Vec3<float>& source, uint32_t moveType,
                               ky::Vec3<float>& goal);

// The goal voxel for a route from `source`: the goal's own voxel when it is
// open and connected, else a connected voxel near it, moving the goal
// there. Bounded searches within radius 64 look in the sphere about the
// goal; others walk from the goal toward the source in steps of one voxel
// face diagonal (two beyond radius 100), at most the radius far. Unbounded
// (and any negative radius, which means m's default goal radius) never
// fails while the source or a neighbour is open: the goal falls back to the
// source voxel's centre.
Voxel* goalFixupTowardSource(NavWorld& world, Voxel* source, uint32_t moveType, ky::Vec3<float>& goal, float radius,
                             bool bounded);

// Among the voxels the segment crosses, the one whose centre is nearest the
// start (the earlier on ties): of any layer, or matching m's layers and open
// for it (any layer for m of 8 and above).
Voxel* findNearestVoxelAnyLayer(NavWorld& world, const ky::Vec3<float>& start, const ky::Vec3<float>& end);
Voxel* findNearestVoxel(NavWorld& world, const ky::Vec3<float>& start, const ky::Vec3<float>& end, uint32_t moveType);
// Nearest to p first among the crossed voxels open for m, the first whose
// centre snaps into a voxel of one of m's islands: that voxel, with the
// snapped centre in `point`.
Voxel* findIslandVoxelOnSegment(NavWorld& world, ky::Vec3<float>& point, const ky::Vec3<float>& p,
                                const ky::Vec3<float>& q, uint32_t moveType);

// The island voxel of m at or near the position (snapped to the ground
// first), moving the position onto it: the position's own voxel, else its
// first open neighbour, else the nearest within `radius` (none when the
// radius is 0 or less). `normal` receives the ground's normal.
Voxel* findNearestPathableVoxel(NavWorld& world, ky::Vec3<float>& position, uint32_t moveType,
                                ky::Vec3<float>* normal, float radius);
// The position's voxel or its first open neighbour; else the nearest open
// voxel in boxes of half size 32, 64 and 128 about the position.
Voxel* findPathableVoxelAround(NavWorld& world, const ky::Vec3<float>& position, uint32_t moveType);
// The position moved out of any structure as seen from the voxel's centre,
// then findNearestPathableVoxel within max(radius, one voxel).
Voxel* findPathableNearVoxel(NavWorld& world, Voxel* voxel, ky::Vec3<float>& position, uint32_t moveType, float radius);

// Reachability. Air and orbital answer true in the first three without
// looking at voxels; between two positions they answer false (they find no
// pathable voxel).
bool arePositionsConnected(NavWorld& world, const ky::Vec3<float>& a, const ky::Vec3<float>& b, uint32_t moveType);
bool isVoxelConnectedToPosition(NavWorld& world, Voxel* voxel, const ky::Vec3<float>& position, uint32_t moveType);
bool canPathFromVoxel(NavWorld& world, Voxel* voxel, ky::Vec3<float>& position, uint32_t moveType, float radius);
bool canPathToDestinationWithFixup(NavWorld& world, const ky::Vec3<float>& a, ky::Vec3<float>& b, uint32_t moveType,
                                   float radius);

}  // namespace nav

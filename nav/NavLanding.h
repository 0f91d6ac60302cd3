// Landing tests: whether a unit of a movement type may stand where a ray or
// a short radial segment meets a planet's collision geometry. Teleports use
// them to choose an exit on free ground, mass teleports to place the jumper
// and its followers, factories to check a roll-off point.
//
// Both tests cast against the meshes of the movement type's own layer mask
// (moveTypeSurfaceMask: a mask holding DeepWater also takes WaterSurface),
// nearest hit first, and count the hit only where the navigation voxel at the
// hit point exists, is not blocked, and the movement type is a ground type
// (0..7) whose entry there is present and not structure-blocked
// (Voxel::isPathableFor). Air (8) and orbital (9) movers therefore never
// land, and a structure standing on the ground refuses the voxels under it
// even though the cast, which does not see Structure meshes for ground
// types, reaches the ground beneath it.
//
// Nothing here changes the world. Threads: the thread that owns the planet
// at the time; the collision geometry rebuilds its mesh tree under its own
// lock when marked dirty.
#pragma once

#include <cstdint>
#include <optional>

#include "ky/Vec.h"

namespace nav {

class NavWorld;

// The ray from `start` along `direction` (any length; the ray is unbounded).
// True, with the hit point (start + t direction) in `hitPoint`, when its
// nearest hit passes the voxel test; otherwise false and `hitPoint` is left
// as it was. A movement type without layers logs at WARN
// "CollisionGeometry::rayHitTest called with empty flags" and fails; a world
// without a physics world or collision geometry fails silently.
bool rayTestForMoveType(NavWorld& world, ky::Vec3<float>& hitPoint, const ky::Vec3<float>& start,
                        const ky::Vec3<float>& direction, uint32_t moveType);

// The landing point near `target`: the segment from target + 5 direction to
// target - 5 direction (`direction` is the unit direction of the target from
// the planet centre), its nearest hit when it passes the voxel test; nothing
// otherwise.
std::optional<ky::Vec3<float>> findLandingPoint(NavWorld& world, const ky::Vec3<float>& target,
                                                const ky::Vec3<float>& direction, uint32_t moveType);

}  // namespace nav

// Even layouts of points over a planet for orders that spread their units:
// the patrol points of an area patrol over the whole planet, and the aim
// points of launchers that share one area attack.
//
// Each lays N directions of a Fibonacci spiral and casts a segment toward
// the planet centre along each, from 15 above `outerRadius` to 15 below
// `innerRadius` (the launcher area layout, which has no inner radius, casts
// to the centre), onto the navigation world's collision geometry. Casts that
// find nothing drop their point, so a result may be shorter than N; an N of
// 0 or radii that are not finite give an empty result.
//
// No state; each call returns a new vector. Only reads the navigation world
// and its collision geometry. The sim thread.
#pragma once

#include <cstdint>
#include <vector>

#include "ky/Quat.h"
#include "ky/Vec.h"
#include "trelproto/records/TargetMessage.h"

namespace nav {
class NavWorld;
}

namespace qvent {

// Up to `count` Spot targets spread over the whole sphere, the spiral turned
// by `areaOrientation`. With Orbital in `layerMask` each point lies at
// `orbitRadius` along its direction; otherwise the cast uses the move type's
// layers (DeepWater also WaterSurface) and keeps a hit only where the voxel
// there is open for the move type, a ground type. Targets carry the planet
// id and the area orientation.
std::vector<TargetMessage> layoutPatrolPointsOnPlanet(nav::NavWorld& world, uint32_t count, float orbitRadius,
                                                      float outerRadius, float innerRadius, uint32_t planetId,
                                                      const ky::Vec3<float>& areaCentre,
                                                      const ky::Quat<float>& areaOrientation, int32_t layerMask,
                                                      uint32_t moveType);
// Up to `count` ground points spread over the whole sphere, the spread
// centred on the area's direction; casts on land, structures and the water
// surface.
std::vector<ky::Vec3<float>> layoutLaunchSpotsOnPlanet(nav::NavWorld& world, uint32_t count, float outerRadius,
                                                       float innerRadius, const ky::Vec3<float>& areaCentre);
// Up to `count` ground points inside the area about `areaCentre`, for an
// area radius below twice `planetRadius`: an even spread over the cap of the
// sphere of that radius that the area cuts out, each cast as above; points
// that land outside the area are dropped.
std::vector<ky::Vec3<float>> layoutLaunchSpotsInArea(nav::NavWorld& world, uint32_t count, float planetRadius,
                                                     float outerRadius, float areaRadius,
                                                     const ky::Vec3<float>& areaCentre);

}  // namespace qvent

// scatterSurfaceTargets: spot targets spread over a round patch of a planet's
// surface around a centre, for orders and weapons that act over an area
// (scattered attack points, area patrols). The patch search and its fill-up
// are those of sampleSurfaceTargetsNear (SurfaceSampling.h): a Fibonacci
// spiral turned onto the centre, casts onto the collision geometry, points
// outside the patch passed over, and a short result filled with copies of
// the point below the centre.
//
// No state; the sim thread.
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

// Up to `count` spot targets inside the patch of `radius` around `centre`
// on planet `planetId`. `outerRadius` is where Orbital targets go,
// `planetRadius` the sphere the spiral is sized on unless the centre lies on
// the ground, within the casts' reach: they run from 15 above
// `maxSurfaceRadius` to 15 below `minGroundHeight`, and a centre between
// sizes the spiral on the sphere through itself. With `ground` set the
// movement type's layers and its pathable test decide, else `layerMask`.
// A count of 0, or a radius or centre that is not finite, gives nothing.
std::vector<TargetMessage> scatterSurfaceTargets(nav::NavWorld& world, uint32_t count, float outerRadius,
                                                 float planetRadius, float maxSurfaceRadius, float minGroundHeight,
                                                 uint32_t planetId, const ky::Vec3<float>& centre,
                                                 const ky::Quat<float>& orientation, float radius, int32_t layerMask,
                                                 uint32_t moveType, bool ground);

}  // namespace qvent

#include "planet/ScatterSurfaceTargets.h"

#include <cmath>

#include "physics/WorldLayer.h"
#include "planet/SurfaceSampling.h"

namespace qvent {

std::vector<TargetMessage> scatterSurfaceTargets(nav::NavWorld& world, uint32_t count, float outerRadius,
                                                 float planetRadius, float maxSurfaceRadius, float minGroundHeight,
                                                 uint32_t planetId, const ky::Vec3<float>& centre,
                                                 const ky::Quat<float>& orientation, float radius, int32_t layerMask,
                                                 uint32_t moveType, bool ground)
{
    if (count == 0 || !std::isfinite(radius) || !std::isfinite(centre.x) || !std::isfinite(centre.y) ||
        !std::isfinite(centre.z))
        return {};
    // A centre on the ground (within the casts' reach, 15 beyond the lowest
    // and the highest ground) sizes the spiral on the sphere through itself:
    // the patch is ground around it, and on a hill or in a valley farther
    // from the planet's radius than the patch radius the patch would not
    // reach the planet's sphere at all and nothing would be scattered.
    constexpr float kCastMargin = 15;
    float sizing = planetRadius;
    const float c = ky::length(centre);
    if ((layerMask & WL_Orbital) == 0 && c >= minGroundHeight - kCastMargin && c <= maxSurfaceRadius + kCastMargin)
        sizing = c;
    return sampleSurfaceTargetsNear(world, count, outerRadius, sizing, maxSurfaceRadius, minGroundHeight, planetId,
                                    centre, radius, orientation, layerMask, moveType, ground);
}

}  // namespace qvent

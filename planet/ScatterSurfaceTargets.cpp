#include "planet/ScatterSurfaceTargets.h"

#include <cmath>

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
    return sampleSurfaceTargetsNear(world, count, outerRadius, planetRadius, maxSurfaceRadius, minGroundHeight,
                                    planetId, centre, radius, orientation, layerMask, moveType, ground);
}

}  // namespace qvent

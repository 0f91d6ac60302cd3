// Points spread over a planet, or over a round patch of it, on ground a unit
// can use: metal spots and start locations, area attack and patrol orders,
// weapons that fire at an area, and structures laid out along area targets.
//
// Every member lays a Fibonacci spiral of N directions over the sphere,
// turns it so that direction 0 points at `centre` (and the spiral winds away
// from there), and casts a segment down each examined direction, from 15
// above `maxSurfaceRadius` to 15 below `minRadius`, onto the planet's
// collision geometry. A mask with DeepWater also casts for WaterSurface;
// members that cast for the caller's layer mask cast for LandHorizontal,
// LandVertical, Structure and WaterSurface (0x47) when it is exactly Air.
// Where a member holds Orbital it casts nothing and places direction times
// `orbitRadius`. Where the pathable test applies, the voxel at the hit must
// exist and be open for the move type. Points come in spiral order.
//
// Spiral sizes: the spacing members lay ceil(4 pi R^2 / spacing^2), R the
// orbit radius for Orbital masks, else the surface radius; the count members
// the count; the patch members size the spiral by the patch's area on that
// sphere, except that sampleSurfacePointsNear sizes it on the sphere through
// a centre within the casts' reach (a centre on a hill or in a valley). A
// size that is not a positive finite number gives an empty result (a
// spacing of 0, a patch that does not reach the sphere).
//
// The two "Near" members examine indices from 1 (a count below 5 skips the
// centre itself) or 0, up to a limit that starts at the count and grows by
// one for each point found outside the patch (while below N); casts that
// miss and points that fail the pathable test are skipped. They, and
// sampleSurfaceTargetsByCount, fill a short result with copies of the point
// straight below the centre; when that cast finds nothing there is no such
// point and the result stays short.
//
// Targets carry the planet id, the point and an orientation: the given
// orientation turned from its up axis (its +Z) to the hit triangle's normal
// (the direction for Orbital points), normalised. Their payload is a spot.
//
// No state; each call returns a new vector. Only reads the navigation world
// and the collision geometry (whose dirty mesh tree rebuilds under its own
// lock). The sim thread.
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

// Whole sphere; the move type's layers, pathable test, Orbital when
// `layerMask` holds it.
std::vector<ky::Vec3<float>> sampleSurfacePoints(nav::NavWorld& world, float spacing, float orbitRadius,
                                                 float surfaceRadius, float maxSurfaceRadius, float minRadius,
                                                 const ky::Vec3<float>& centre, const ky::Quat<float>& orientation,
                                                 int32_t layerMask, uint32_t moveType);
// `count` directions over the whole sphere, cast for 0x47.
std::vector<ky::Vec3<float>> sampleSurfacePointsByCount(nav::NavWorld& world, uint32_t count, float maxSurfaceRadius,
                                                        float minRadius, const ky::Vec3<float>& centre,
                                                        const ky::Quat<float>& orientation);
// Points inside the patch, cast for 0x47; fills up with LandHorizontal
// ground below the centre.
std::vector<ky::Vec3<float>> sampleSurfacePointsNear(nav::NavWorld& world, uint32_t count, float surfaceRadius,
                                                     float maxSurfaceRadius, float minRadius,
                                                     const ky::Vec3<float>& centre, float patchRadius,
                                                     const ky::Quat<float>& orientation);
// Whole sphere; the layer mask's layers, Orbital, no pathable test.
std::vector<TargetMessage> sampleSurfaceTargets(nav::NavWorld& world, float spacing, float orbitRadius,
                                                float surfaceRadius, float maxSurfaceRadius, float minRadius,
                                                uint32_t planetId, const ky::Vec3<float>& centre,
                                                const ky::Quat<float>& orientation, int32_t layerMask);
// `count` directions; the move type's layers and pathable test, Orbital by
// the layer mask; fills up to the count.
std::vector<TargetMessage> sampleSurfaceTargetsByCount(nav::NavWorld& world, uint32_t count, float orbitRadius,
                                                       float maxSurfaceRadius, float minRadius, uint32_t planetId,
                                                       const ky::Vec3<float>& centre,
                                                       const ky::Quat<float>& orientation, int32_t layerMask,
                                                       uint32_t moveType);
// The first A = ceil(patch area / spacing^2) directions of a spiral sized
// so that A of them cover the patch; those inside it; no fill-up.
std::vector<TargetMessage> sampleSurfaceTargetsInRadius(nav::NavWorld& world, float spacing, float orbitRadius,
                                                        float surfaceRadius, float maxSurfaceRadius, float minRadius,
                                                        uint32_t planetId, const ky::Vec3<float>& centre,
                                                        float patchRadius, const ky::Quat<float>& orientation,
                                                        int32_t layerMask);
// Targets inside the patch; the layer mask's layers, or with `ground` set
// the move type's layers and its pathable test; fills up below the centre.
std::vector<TargetMessage> sampleSurfaceTargetsNear(nav::NavWorld& world, uint32_t count, float orbitRadius,
                                                    float surfaceRadius, float maxSurfaceRadius, float minRadius,
                                                    uint32_t planetId, const ky::Vec3<float>& centre,
                                                    float patchRadius, const ky::Quat<float>& orientation,
                                                    int32_t layerMask, uint32_t moveType, bool ground);

}  // namespace qvent

/*
 * Spreads points over a planet, or over a cap of it, by taking directions from the origin of the
 * planet's coordinates and casting inward along each onto the collision geometry. The two
 * whole-planet layouts take their directions from Spread, while the area layout computes its own
 * around the axis of the area. A direction that yields no usable point is skipped and not
 * replaced, so a result may hold fewer than count points, or none. No state is kept between calls.
 */
#include "planet/SurfaceLayouts.h"

#include <cmath>
#include <optional>

#include "ky/FibonacciSphere.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/Voxel.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"
#include "physics/world/PhysicsWorld.h"

namespace qvent {

namespace {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

constexpr float kPi = 3.14159265358979323846f;
// Widens the casts at both ends, so ground right at a limit is crossed and not just touched: radii
// of 500 and 480 give a segment from 515 to 465.
constexpr float kCastMargin = 15;
constexpr int32_t kSurfaceLayers = WL_LandHorizontal | WL_LandVertical | WL_Structure | WL_WaterSurface;

bool finite(const V3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The hit of the segment from `from` to `to` on `layers`, or nothing.
std::optional<V3> cast(nav::NavWorld& world, const V3& from, const V3& to, int32_t layers)
{
    // A world without state, physics or geometry counts as a miss, like a segment that hits
    // nothing.
    PhysicsWorld* physics = world.state ? world.state->physicsWorld : nullptr;
    if (!physics || !physics->collisionGeometry)
        return std::nullopt;
    SegmentHitResult hit = physics->collisionGeometry->segmentHitTest({from, to}, layers, false, false);
    if (!hit.mesh)
        return std::nullopt;
    return hit.point;
}

// Direction i of an n-point spiral, turned so that direction 0 points along
// `axis` and rotated about it by `orientation`'s turn of +Z.
struct Spread {
    // n must not be 0, since the step divides by it; the layouts return early for a count of 0.
    // For n = 100 the step is 0.02.
    Spread(uint32_t n, const V3& axis, const Q& orientation) : step(2.0f / float(n))
    {
        const V3 up = Q::rotate(orientation, V3{0, 0, 1});
        // Applied from right to left: spiral point 0 goes to +Z, the orientation carries it to up,
        // and the last turn swings up onto the axis.
        turn = Q::fromTo(up, axis) * orientation * Q::fromTo(ky::fibonacciSpherePoint(0, step), V3{0, 0, 1});
    }
    V3 operator[](uint32_t i) const { return Q::rotate(turn, ky::fibonacciSpherePoint(int(i), step)); }

    float step;
    Q turn;
};

// The unit direction of the centre, or +Z where its length is zero or not finite and no direction
// can be had.
V3 axisOf(const V3& centre)
{
    const float l = ky::length(centre);
    return l > 0 && std::isfinite(l) ? centre * (1.0f / l) : V3{0, 0, 1};
}

}  // namespace

std::vector<TargetMessage> layoutPatrolPointsOnPlanet(nav::NavWorld& world, uint32_t count, float orbitRadius,
                                                      float outerRadius, float innerRadius, uint32_t planetId,
                                                      const V3& areaCentre, const Q& areaOrientation,
                                                      int32_t layerMask, uint32_t moveType)
{
    std::vector<TargetMessage> out;
    const bool orbital = (layerMask & WL_Orbital) != 0;
    // The orbit radius is checked only where it is used, for orbital layouts.
    if (count == 0 || !std::isfinite(outerRadius) || !std::isfinite(innerRadius) ||
        (orbital && !std::isfinite(orbitRadius)))
        return out;
    // The layer mask only chooses between orbit and surface; the layers cast against come from the
    // movement type.
    const int32_t layers = nav::moveTypeSurfaceMask(moveType);
    const Spread spread(count, axisOf(areaCentre), areaOrientation);
    for (uint32_t i = 0; i < count; ++i) {
        const V3 d = spread[i];
        if (!finite(d))
            continue;
        std::optional<V3> p;
        if (orbital) {
            p = d * orbitRadius;
        } else {
            p = cast(world, d * (outerRadius + kCastMargin), d * (innerRadius - kCastMargin), layers);
            if (p) {
                // A hit alone is not enough: the point must also lie in a voxel this movement type
                // can path through.
                const nav::Voxel* v = world.findVoxel(*p);
                if (!v || !v->isPathableFor(moveType))
                    p.reset();
            }
        }
        if (!p)
            continue;
        TargetMessage t;
        t.planetId = planetId;
        t.position = *p;
        t.orientation = areaOrientation;
        t.data.setSpot();
        out.push_back(t);
    }
    return out;
}

std::vector<V3> layoutLaunchSpotsOnPlanet(nav::NavWorld& world, uint32_t count, float outerRadius, float innerRadius,
                                          const V3& areaCentre)
{
    std::vector<V3> out;
    if (count == 0 || !std::isfinite(outerRadius) || !std::isfinite(innerRadius))
        return out;
    const Spread spread(count, axisOf(areaCentre), Q{});
    for (uint32_t i = 0; i < count; ++i) {
        const V3 d = spread[i];
        if (!finite(d))
            continue;
        if (auto p = cast(world, d * (outerRadius + kCastMargin), d * (innerRadius - kCastMargin), kSurfaceLayers))
            out.push_back(*p);
    }
    return out;
}

// The cap is sized on the sphere of planetRadius: with both radii 500 its half-angle is 60
// degrees, and from an area radius of twice the planet's it covers the whole sphere.
std::vector<V3> layoutLaunchSpotsInArea(nav::NavWorld& world, uint32_t count, float planetRadius, float outerRadius,
                                        float areaRadius, const V3& areaCentre)
{
    std::vector<V3> out;
    // The negated comparisons also turn away NaN.
    if (count == 0 || !(planetRadius > 0) || !std::isfinite(planetRadius) || !std::isfinite(outerRadius) ||
        !(areaRadius > 0) || !std::isfinite(areaRadius) || !finite(areaCentre))
        return out;
    // The cap of the sphere of radius R within the area: its half-angle from
    // the chord 2 R sin(a / 2) = r.
    const float capAngle = 2.0f * std::asin(std::fmin(1.0f, areaRadius / (2.0f * planetRadius)));
    const V3 axis = axisOf(areaCentre);
    const Q turn = Q::fromTo(V3{0, 0, 1}, axis);
    const float golden = kPi * (3.0f - std::sqrt(5.0f));
    // The half step keeps the points within the cap's edge: for 50 points the polar angle runs
    // from 0.1 to about 0.995 of capAngle.
    for (uint32_t i = 0; i < count; ++i) {
        // A sunflower spread: equal areas per point, the first at the middle.
        const float polar = capAngle * std::sqrt((float(i) + 0.5f) / float(count));
        const float azimuth = golden * float(i);
        const V3 local{std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth), std::cos(polar)};
        const V3 d = Q::rotate(turn, local);
        // No inner radius is given here, so the cast runs down to the origin.
        auto p = cast(world, d * (outerRadius + kCastMargin), V3{0, 0, 0}, kSurfaceLayers);
        // The cap is only an estimate on a smooth sphere, so each hit is measured against the area
        // in a straight line; ground far above or below the centre can fall outside.
        if (p && ky::lengthSquared(*p - areaCentre) <= areaRadius * areaRadius)
            out.push_back(*p);
    }
    return out;
}

}  // namespace qvent

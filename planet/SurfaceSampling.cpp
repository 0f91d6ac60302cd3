/*
 * Spreads points or Spot targets over a planet, or over a patch of it, by following the directions
 * of a Fibonacci spiral down to the ground or out to the orbit sphere. A sampler first works out
 * how many directions its spiral needs and returns an empty vector when that is zero. It then
 * scans the spiral with a Probe, which turns a direction into a Hit or nothing, and stores the
 * hits as bare points or through TargetMaker. Three samplers end with fillUp, which has to follow
 * the scan because it tops up what the scan left short.
 */
#include "planet/SurfaceSampling.h"

#include <cmath>
#include <limits>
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
constexpr float kCastMargin = 15;  // the casts start this far above the highest ground and end this far below the lowest
constexpr int32_t kSurfaceLayers = WL_LandHorizontal | WL_LandVertical | WL_Structure | WL_WaterSurface;  // 0x47

bool finite(const V3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The layers a cast for the caller's layer mask tests.
int32_t castLayersOf(int32_t layerMask)
{
    // An exact match: a mask that joins WL_Air with other bits falls through to the line below and
    // is cast as it stands.
    if (layerMask == WL_Air)
        return kSurfaceLayers;
    return layerMask & WL_DeepWater ? layerMask | WL_WaterSurface : layerMask;
}

// A spiral size as a count of directions; 0 for anything that is not a
// positive finite number that an int index can reach.
int64_t spiralCount(float n)
{
    // Written as negated comparisons so that NaN fails them too. The upper bound rounds to 2^31 as
    // a float, and since scans stop below n, the largest index still fits an int.
    if (!(n > 0) || !(n <= float(std::numeric_limits<int32_t>::max())))
        return 0;
    return int64_t(n);
}

int64_t spacingCount(float radius, float spacing)
{
    // One direction per spacing² of sphere area: radius 100 and spacing 50 give 125664 / 2500 =
    // 50.3, so 51. A spacing of 0 divides to infinity or NaN, which spiralCount turns into 0.
    return spiralCount(std::ceil(4 * kPi * radius * radius / (spacing * spacing)));
}

// The area of the sphere of radius R inside the ball of radius r about c;
// not positive (or NaN) when the ball misses the sphere or c is the centre.
float patchArea(float R, const V3& c, float r)
{
    // h is the height of the cap that the ball cuts from the sphere, (r² - (R - d)²) / 2d. With R
    // = d = 100 and r = 20 it is 400 / 200 = 2, an area of about 1257. It turns negative once the
    // centre is farther than r from the sphere.
    float d = ky::length(c);
    float h = (r - R + d) * (R + r - d) / (2 * d);
    return 2 * kPi * R * h;
}

// The spiral size of the "Near" members.
int64_t nearCount(uint32_t count, float R, const V3& centre, float patchRadius)
{
    const float golden = 1.0f + std::sqrt(5.0f) / 2.0f;
    float area = patchArea(R, centre, patchRadius);
    if (!(area > 0))
        return 0;
    // Scales the count from the patch to the whole sphere, so that about 2.118 times `count`
    // directions fall inside the patch. For count 10 and a patch of 1/100 of the sphere that is
    // 2118.03, rounded up to 2119.
    return spiralCount(std::ceil(golden * float(count) * 4 * kPi * R * R / area));
}

struct Hit {
    V3 point;
    V3 normal;  // the hit triangle's, or the direction for an Orbital point
};

// How one member turns a direction into a point.
struct Probe {
    // The samplers fill these fields by position, so their order must not change without changing
    // every Probe initialiser. Trailing fields left out mean a plain ground cast: not orbital, no
    // voxel test.
    nav::NavWorld& world;
    float maxSurfaceRadius = 0, minRadius = 0;
    int32_t castLayers = 0;
    bool orbital = false;
    float orbitRadius = 0;
    bool pathable = false;
    uint32_t moveType = 0;

    std::optional<Hit> operator()(const V3& d) const
    {
        // Indices past the spiral's end give NaN directions: nothing there.
        if (!finite(d))
            return std::nullopt;
        // Answered before the world is touched: an Orbital point needs no physics world, and
        // `pathable` has no effect on it.
        if (orbital)
            return Hit{d * orbitRadius, d};
        PhysicsWorld* physics = world.state ? world.state->physicsWorld : nullptr;
        if (!physics || !physics->collisionGeometry)
            return std::nullopt;
        // Runs from outside inward, so with radii 520 and 480 it goes from 535 down to 465.
        SegmentHitResult hit = physics->collisionGeometry->segmentHitTest(
            {d * (maxSurfaceRadius + kCastMargin), d * (minRadius - kCastMargin)}, castLayers, false, false);
        if (!hit.mesh)
            return std::nullopt;
        // The cast finds a surface by layer alone; the voxel at the hit decides whether this move
        // type can use it. A hit without a voxel is dropped.
        if (pathable) {
            const nav::Voxel* v = world.findVoxel(hit.point);
            if (!v || !v->isPathableFor(moveType))
                return std::nullopt;
        }
        return Hit{hit.point, hit.triangle ? hit.triangle->normal : d};
    }
};

// The spiral of n directions turned so that direction 0 points at the
// centre.
struct Spiral {
    // n must be positive, which the samplers ensure by returning early on 0.
    Spiral(int64_t n, const V3& centre, const Q& orientation) : step(2.0f / float(n))
    {
        V3 up = Q::rotate(orientation, V3{0, 0, 1});
        // Applied right to left: direction 0 goes to +Z, the orientation carries +Z to `up`, and
        // the last turn brings `up` onto the centre. The orientation therefore sets how the spiral
        // is spun about the centre.
        turn = Q::fromTo(up, centre) * orientation * Q::fromTo(ky::fibonacciSpherePoint(0, step), V3{0, 0, 1});
    }
    V3 operator[](int64_t i) const { return Q::rotate(turn, ky::fibonacciSpherePoint(int(i), step)); }

    float step;
    Q turn;
};

// Every direction of the spiral.
template <class Keep> void scanAll(const Spiral& spiral, int64_t n, const Probe& probe, Keep&& keep)
{
    // n may be smaller than the spiral's own size, which scans just the part around the centre.
    for (int64_t i = 0; i < n; ++i)
        if (std::optional<Hit> h = probe(spiral[i]))
            keep(*h);
}

// The "Near" members' scan; returns the final limit.
template <class Keep>
uint64_t scanNear(const Spiral& spiral, int64_t n, uint32_t count, const V3& centre, float patchRadius,
                  const Probe& probe, Keep&& keep)
{
    // A hit outside the patch raises the limit by one, buying another direction until the limit
    // reaches n; a cast that finds nothing buys none. With count 10, two hits outside and one
    // miss, 12 directions are tried and 9 points kept.
    uint64_t limit = count;
    // Below five points the scan skips direction 0, the one straight at the centre.
    const uint64_t first = count < 5 ? 1 : 0;
    for (uint64_t i = first; i < first + limit; ++i) {
        std::optional<Hit> h = probe(spiral[int64_t(i)]);
        if (!h)
            continue;
        if (ky::lengthSquared(h->point - centre) < patchRadius * patchRadius)
            keep(*h);
        else if (limit < uint64_t(n))
            ++limit;
    }
    // Callers use this as the size to fill up to, so in the example above three copies bring the 9
    // points to 12.
    return limit;
}

// Copies of the point below the centre up to `size`; none when that cast
// finds nothing (the centre's bare direction is no ground point).
template <class T, class Make>
void fillUp(std::vector<T>& out, uint64_t size, const V3& centre, const Probe& probe, Make&& make)
{
    if (out.size() >= size)
        return;
    // Cast once; the copies are identical and follow the points already found.
    std::optional<Hit> h = probe(ky::normalize(centre));
    if (!h)
        return;
    T fill = make(*h);
    out.resize(size_t(size), fill);
}

struct TargetMaker {
    uint32_t planetId;
    Q orientation;
    V3 up;
    TargetMaker(uint32_t id, const Q& o) : planetId(id), orientation(o), up(Q::rotate(o, V3{0, 0, 1})) {}
    TargetMessage operator()(const Hit& h) const
    {
        TargetMessage t;
        t.planetId = planetId;
        t.position = h.point;
        // Tilts the area orientation by the turn that takes its Z axis onto the hit normal, so a
        // target stands on its slope. For an Orbital point the normal is the direction itself,
        // pointing away from the planet.
        t.orientation = (Q::fromTo(up, h.normal) * orientation).normalized();
        t.data.setSpot();
        return t;
    }
};

V3 pointOf(const Hit& h) { return h.point; }

float sphereRadius(int32_t layerMask, float orbitRadius, float surfaceRadius)
{
    // Spacing is measured on the sphere where the points will lie: an orbit at twice the surface
    // radius takes four times the directions.
    return layerMask & WL_Orbital ? orbitRadius : surfaceRadius;
}

}  // namespace

std::vector<V3> sampleSurfacePoints(nav::NavWorld& world, float spacing, float orbitRadius, float surfaceRadius,
                                    float maxSurfaceRadius, float minRadius, const V3& centre, const Q& orientation,
                                    int32_t layerMask, uint32_t moveType)
{
    std::vector<V3> out;
    int64_t n = spacingCount(sphereRadius(layerMask, orbitRadius, surfaceRadius), spacing);
    if (n == 0)
        return out;
    // The cast layers come from the move type; `layerMask` decides only between orbit and ground.
    Probe probe{world, maxSurfaceRadius, minRadius, nav::moveTypeSurfaceMask(moveType),
                (layerMask & WL_Orbital) != 0, orbitRadius, true, moveType};
    scanAll(Spiral(n, centre, orientation), n, probe, [&](const Hit& h) { out.push_back(h.point); });
    return out;
}

std::vector<V3> sampleSurfacePointsByCount(nav::NavWorld& world, uint32_t count, float maxSurfaceRadius,
                                           float minRadius, const V3& centre, const Q& orientation)
{
    std::vector<V3> out;
    if (count == 0)
        return out;
    // No voxel test and no filling up, so directions whose cast finds nothing shorten the result.
    Probe probe{world, maxSurfaceRadius, minRadius, kSurfaceLayers};
    scanAll(Spiral(count, centre, orientation), count, probe, [&](const Hit& h) { out.push_back(h.point); });
    return out;
}

std::vector<V3> sampleSurfacePointsNear(nav::NavWorld& world, uint32_t count, float surfaceRadius,
                                        float maxSurfaceRadius, float minRadius, const V3& centre, float patchRadius,
                                        const Q& orientation)
{
    std::vector<V3> out;
    // A centre on the ground (within the casts' reach) sizes the spiral on
    // the sphere through itself: on a hill or in a valley farther from the
    // surface radius than the patch radius, the patch would not meet the
    // surface sphere and nothing would be found around the centre.
    float sizing = surfaceRadius;
    const float c = ky::length(centre);
    // For example, with a surface radius of 500, a patch radius of 20 and a centre at 530, sizing
    // at 500 gives a negative cap and no points, while sizing at 530 gives a patch area of π·20².
    if (c >= minRadius - kCastMargin && c <= maxSurfaceRadius + kCastMargin)
        sizing = c;
    int64_t n = nearCount(count, sizing, centre, patchRadius);
    if (n == 0)
        return out;
    Probe probe{world, maxSurfaceRadius, minRadius, kSurfaceLayers};
    uint64_t limit = scanNear(Spiral(n, centre, orientation), n, count, centre, patchRadius, probe,
                              [&](const Hit& h) { out.push_back(h.point); });
    // The scan accepts walls, structures and water, but the copies go on horizontal land alone.
    Probe fill{world, maxSurfaceRadius, minRadius, WL_LandHorizontal};
    fillUp(out, limit, centre, fill, pointOf);
    return out;
}

std::vector<TargetMessage> sampleSurfaceTargets(nav::NavWorld& world, float spacing, float orbitRadius,
                                                float surfaceRadius, float maxSurfaceRadius, float minRadius,
                                                uint32_t planetId, const V3& centre, const Q& orientation,
                                                int32_t layerMask)
{
    std::vector<TargetMessage> out;
    int64_t n = spacingCount(sphereRadius(layerMask, orbitRadius, surfaceRadius), spacing);
    if (n == 0)
        return out;
    // No move type is involved here: the caller's mask picks the layers and hits are not tested
    // for pathability.
    Probe probe{world, maxSurfaceRadius, minRadius, castLayersOf(layerMask), (layerMask & WL_Orbital) != 0,
                orbitRadius};
    TargetMaker make(planetId, orientation);
    scanAll(Spiral(n, centre, orientation), n, probe, [&](const Hit& h) { out.push_back(make(h)); });
    return out;
}

std::vector<TargetMessage> sampleSurfaceTargetsByCount(nav::NavWorld& world, uint32_t count, float orbitRadius,
                                                       float maxSurfaceRadius, float minRadius, uint32_t planetId,
                                                       const V3& centre, const Q& orientation, int32_t layerMask,
                                                       uint32_t moveType)
{
    std::vector<TargetMessage> out;
    if (count == 0)
        return out;
    const bool orbital = (layerMask & WL_Orbital) != 0;
    Probe probe{world, maxSurfaceRadius, minRadius, nav::moveTypeSurfaceMask(moveType), orbital, orbitRadius,
                true, moveType};
    TargetMaker make(planetId, orientation);
    scanAll(Spiral(count, centre, orientation), count, probe, [&](const Hit& h) { out.push_back(make(h)); });
    Probe fill = probe;
    // Without the voxel test the centre can still supply copies where the move type could not use
    // it. The result falls short of `count` only if this cast finds nothing.
    fill.pathable = false;
    fillUp(out, count, centre, fill, make);
    return out;
}

std::vector<TargetMessage> sampleSurfaceTargetsInRadius(nav::NavWorld& world, float spacing, float orbitRadius,
                                                        float surfaceRadius, float maxSurfaceRadius, float minRadius,
                                                        uint32_t planetId, const V3& centre, float patchRadius,
                                                        const Q& orientation, int32_t layerMask)
{
    std::vector<TargetMessage> out;
    float R = sphereRadius(layerMask, orbitRadius, surfaceRadius);
    float area = patchArea(R, centre, patchRadius);
    if (!(area > 0))
        return out;
    // The number of directions that fit the patch at this spacing; n below extends the same
    // density to the whole sphere. A patch of 1257 at spacing 10 gives 13, and on a sphere 100
    // times larger n is about 1300.
    float examined = std::ceil(area / (spacing * spacing));
    int64_t a = spiralCount(examined);
    int64_t n = spiralCount(std::ceil(4 * kPi * R * R / area * examined));
    if (a == 0 || n == 0)
        return out;
    Probe probe{world, maxSurfaceRadius, minRadius, castLayersOf(layerMask), (layerMask & WL_Orbital) != 0,
                orbitRadius};
    TargetMaker make(planetId, orientation);
    // The spiral starts at the centre, so its first `a` directions cover the patch and the rest
    // need no cast.
    scanAll(Spiral(n, centre, orientation), a, probe, [&](const Hit& h) {
        // Still tested, since ground above or below the sizing sphere can put a hit outside the
        // ball. Dropped hits are not replaced.
        if (ky::lengthSquared(h.point - centre) < patchRadius * patchRadius)
            out.push_back(make(h));
    });
    return out;
}

std::vector<TargetMessage> sampleSurfaceTargetsNear(nav::NavWorld& world, uint32_t count, float orbitRadius,
                                                    float surfaceRadius, float maxSurfaceRadius, float minRadius,
                                                    uint32_t planetId, const V3& centre, float patchRadius,
                                                    const Q& orientation, int32_t layerMask, uint32_t moveType,
                                                    bool ground)
{
    std::vector<TargetMessage> out;
    // Sized on the surface or orbit sphere, not through the centre as in sampleSurfacePointsNear:
    // a centre at least `patchRadius` away from that sphere gives an empty result.
    int64_t n = nearCount(count, sphereRadius(layerMask, orbitRadius, surfaceRadius), centre, patchRadius);
    if (n == 0)
        return out;
    const bool orbital = (layerMask & WL_Orbital) != 0;
    // `ground` switches two things together: the move type's layers instead of the caller's mask,
    // and the voxel test.
    Probe probe{world, maxSurfaceRadius, minRadius,
                ground ? nav::moveTypeSurfaceMask(moveType) : castLayersOf(layerMask), orbital, orbitRadius, ground,
                moveType};
    TargetMaker make(planetId, orientation);
    uint64_t limit = scanNear(Spiral(n, centre, orientation), n, count, centre, patchRadius, probe,
                              [&](const Hit& h) { out.push_back(make(h)); });
    // The copies use the move type's layers whatever `ground` says, and skip the voxel test.
    Probe fill{world, maxSurfaceRadius, minRadius, nav::moveTypeSurfaceMask(moveType), orbital, orbitRadius};
    fillUp(out, limit, centre, fill, make);
    return out;
}

}  // namespace qvent

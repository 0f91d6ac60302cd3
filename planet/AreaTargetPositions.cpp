/*
 * Spreads one target over a planet as a grid of spot targets. The target's kind sets a range of
 * rows and columns; each grid point turns the direction of the target's centre by a row angle and
 * a column angle. An orbital mask puts the result at orbit height and accepts it without any test.
 * Otherwise a segment cast towards the planet's centre finds the ground, and the placement check
 * sorts the hit into accepted or rejected. Large spheres bypass the grid and go to the surface
 * samplers.
 */
#include "planet/AreaTargetPositions.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "ky/Quat.h"
#include "nav/NavWorld.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/GroundBox.h"
#include "planet/SurfaceSampling.h"
#include "vorl/geometry/GeometricTests.h"

namespace qvent {

namespace {

using V2 = ky::Vec2<float>;
using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

// Added to a length before dividing, so that a zero vector yields zero instead of NaN.
constexpr float kGuard = 1.1754944e-38f;
constexpr float kCastMargin = 5;  // the casts start this far above the highest ground and end this far below the lowest
constexpr double kTwoPi = 6.283185307179586;

// An inclusive range of grid indices; empty when last < first.
struct Range {
    // The default holds the single index 0, so a kind that sets neither range still lays one
    // position, at the centre's direction.
    int64_t first = 0, last = 0;
};

// The integer part of `x`, cut to [-limit, limit]; NaN gives 0.
int64_t truncCut(double x, int64_t limit)
{
    if (!(x == x))
        return 0;
    // The cut happens in double, before the cast, because converting an out-of-range double to
    // int64_t is undefined. Truncation is towards zero: -2.8 gives -2, and infinity gives the
    // limit.
    return int64_t(std::clamp(std::trunc(x), -double(limit), double(limit)));
}

// The positions a turned point takes are 2 pi periodic in its angle: a row
// or column index past one full turn lays a position already laid.
int64_t turnLimit(float angleStep)
{
    double steps = std::ceil(kTwoPi / double(angleStep));
    // An angle step so small that the quotient is infinite fails the comparison and takes the cap
    // as well.
    return steps < 1e6 ? int64_t(steps) : 1000000;
}

// Undoes the turn of q only when q has unit length.
Q conjugate(const Q& q) { return {-q.x, -q.y, -q.z, q.w}; }

// A position's coordinates in the target's frame: the polar angle from Y and
// the turn about it.
V2 angleCoordinates(const Q& inverse, const V3& p)
{
    V3 v = Q::rotate(inverse, p);
    // Rounding can carry the quotient just past 1, where acos would return NaN.
    return {std::acos(std::clamp(v.y / ky::length(v), -1.0f, 1.0f)), std::atan2(v.x, v.z)};
}

TargetMessage spotTarget(uint32_t planetId, const V3& position, const Q& orientation)
{
    TargetMessage t;
    t.planetId = planetId;
    t.position = position;
    t.orientation = orientation;
    t.data.setSpot();
    return t;
}

}  // namespace

// The grid appends to both lists. Points whose cast hits nothing, or that lie outside a MultiPos
// outline, go into neither.
void sampleAreaTargetPositions(nav::NavWorld& world, const TargetMessage& target, const V3& halfExtents,
                               int32_t layerMask, float gap, float orbitRadius, float surfaceRadius,
                               float maxSurfaceRadius, float minRadius, uint32_t planetId,
                               PlacementPredicate predicate, std::vector<TargetMessage>& accepted,
                               std::vector<TargetMessage>& rejected, bool fullTest)
{
    // Centre-to-centre steps: a half extent of 4 with a gap of 1 gives 10, leaving twice the gap
    // between neighbours.
    const float L = 2 * (gap + halfExtents.x);
    const float M = 2 * (gap + halfExtents.y);
    const bool orbital = (layerMask & WL_Orbital) != 0;
    const float a = orbital ? orbitRadius : surfaceRadius;
    const Q q = target.orientation;
    const V3 c = target.position;
    const TargetType type = target.data.kind();

    if (type == TargetType::Sphere) {
        const float r = std::get<2>(target.data.value);
        // This branch replaces the contents of accepted, leaves rejected alone and runs no
        // placement check here. The spacing is the diagonal of the truncated steps: 6.5 and 8.9
        // become 6 and 8, hence 10. From 2 * a on, a ball centred on the surface reaches the far
        // side of the planet, so the whole surface is sampled.
        if (r > a / 2) {
            double l = std::trunc(double(L)), m = std::trunc(double(M));
            float spacing = float(std::trunc(std::sqrt(l * l + m * m)));
            accepted = r >= 2 * a ? sampleSurfaceTargets(world, spacing, orbitRadius, surfaceRadius, maxSurfaceRadius,
                                                         minRadius, planetId, c, q, layerMask)
                                  : sampleSurfaceTargetsInRadius(world, spacing, orbitRadius, surfaceRadius,
                                                                 maxSurfaceRadius, minRadius, planetId, c, r, q,
                                                                 layerMask);
            return;
        }
    }

    // Spacings that are no positive number lay no grid (nor do radii that are
    // none), and NaN targets none either.
    if (!(L > 0) || !(M > 0) || !(a > 0))
        return;
    // Steps as angles on the radius a: L = 10 on a = 1000 is 0.01 radians, which limits the rows
    // to 629.
    const float S = L / a, U = M / a;
    const int64_t rowLimit = turnLimit(S), columnLimit = turnLimit(U);
    const V3 X = Q::rotate(q, V3{1, 0, 0}), Y = Q::rotate(q, V3{0, 1, 0}), Z = Q::rotate(q, V3{0, 0, 1});
    const V3 chat = c / (ky::length(c) + kGuard);
    const Q inverse = conjugate(q);
    V3 rowAxis = X;

    Range rows, columns;
    // Sphere rows have their own column range.
    std::optional<int64_t> sphereRows;
    int64_t sphereColumns = 0;
    std::vector<V2> polygon;
    bool multiPos = false;
    switch (type) {
    case TargetType::Sphere: {
        const float r = std::get<2>(target.data.value);
        int64_t n = truncCut(double(r / L), rowLimit);
        // truncCut turns NaN into 0, which would pass as one row, so the radius is tested itself.
        if (n < 0 || std::isnan(r))
            return;
        sphereRows = n;
        sphereColumns = truncCut(double(r / M), columnLimit);
        rows = {-n, n};
        break;
    }
    case TargetType::Rect: {
        const V3 b = std::get<3>(target.data.value);
        if (!(b.x >= 0) || !(b.y >= 0))  // negative or NaN
            return;
        // Indices start at the target's position and run one way: b.x = 25 with L = 10 gives rows
        // 0 to 2.
        rows = {0, truncCut(double(b.x / L), rowLimit)};
        columns = {0, truncCut(double(b.y / M), columnLimit)};
        break;
    }
    case TargetType::Line: {
        const V3 e = std::get<4>(target.data.value);
        rows = {0, truncCut(double(ky::length(c - e) / L), rowLimit)};
        // Turning about the normal of the plane through both directions walks the rows along the
        // great circle from c towards e. The columns stay at the single index 0.
        rowAxis = ky::cross(c / ky::length(c), e / ky::length(e));
        break;
    }
    case TargetType::MultiPos: {
        const std::vector<V3>& points = std::get<5>(target.data.value);
        if (points.empty())
            return;
        multiPos = true;
        // Starts inverted so that the first point sets both ends, since truncCut never exceeds the
        // limits.
        rows = {rowLimit, -rowLimit};
        columns = {columnLimit, -columnLimit};
        for (const V3& p : points) {
            // A positive turn about X carries Z towards -Y, so rows count against y while columns
            // count along x. With y = 2.3 the point asks for rows -2 to -1.
            float y = ky::dot(p - c, Y) / L, x = ky::dot(p - c, X) / M;
            rows.first = std::min(rows.first, truncCut(double(-y - 0.5f), rowLimit));
            rows.last = std::max(rows.last, truncCut(double(0.5f - y), rowLimit));
            columns.first = std::min(columns.first, truncCut(double(x - 0.5f), columnLimit));
            columns.last = std::max(columns.last, truncCut(double(x + 0.5f), columnLimit));
            polygon.push_back(angleCoordinates(inverse, p));
        }
        break;
    }
    default:
        break;
    }

    // An angle in radians, to match the polygon's coordinates.
    const float touchRadius = std::min(halfExtents.x, halfExtents.y) / a;
    auto insidePolygon = [&](const V3& p) {
        return !multiPos ||
               vorl::circleTouchesPolygon2d(angleCoordinates(inverse, p), touchRadius, std::span<const V2>(polygon));
    };
    // Only the cast gains the water surface; the placement check below still gets the caller's
    // layerMask.
    const int32_t castLayers = layerMask & WL_DeepWater ? layerMask | WL_WaterSurface : layerMask;
    PhysicsWorld* physics = world.state ? world.state->physicsWorld : nullptr;
    const CollisionGeometry* geometry = physics ? physics->collisionGeometry.get() : nullptr;
    std::vector<DynamicObj*> overlaps;

    for (int64_t o = rows.first; o <= rows.last; ++o) {
        Range cols = columns;
        if (sphereRows) {
            // Rows narrow away from the middle, rounded to the nearest column: with 4 rows and 4
            // columns a side, row 2 keeps 4 and row 4 keeps 2. A lone row takes the full width, as
            // 0 / 0 would otherwise reduce it to one column.
            int64_t w = *sphereRows == 0
                            ? truncCut(double(sphereColumns) + 0.5, columnLimit)
                            : truncCut(std::fabs(std::cos(double(o) / double(*sphereRows))) * double(sphereColumns) +
                                           0.5,
                                       columnLimit);
            cols = {-w, w};
        }
        const Q rowTurn = Q::fromAxisAngle(rowAxis, float(o) * S);
        for (int64_t m = cols.first; m <= cols.last; ++m) {
            const V3 D = Q::rotate(Q::fromAxisAngle(Y, float(m) * U) * rowTurn, chat);
            if (orbital) {
                V3 p = D * a;
                if (insidePolygon(p))
                    accepted.push_back(spotTarget(planetId, p, (Q::fromTo(Z, D) * q).normalized()));
                continue;
            }
            // Tested after the orbital case, which needs no collision geometry.
            if (!geometry)
                continue;
            SegmentHitResult hit = geometry->segmentHitTest(
                {D * (maxSurfaceRadius + kCastMargin), D * (minRadius - kCastMargin)}, castLayers, false, false);
            if (!hit.mesh || !insidePolygon(hit.point))
                continue;
            const V3 normal = hit.triangle ? hit.triangle->normal : D;
            // Tilts the target's orientation so that its Z follows the ground normal, or the cast
            // direction when the hit names no triangle.
            const Q orientation = (Q::fromTo(Z, normal) * q).normalized();
            StructurePlacementResult result = verifyStructurePlacement(
                world, orientedBox(hit.point, halfExtents, orientation), layerMask, predicate, overlaps, fullTest, false);
            (result == Valid || result == OverlapAccepted ? accepted : rejected)
                .push_back(spotTarget(planetId, hit.point, orientation));
        }
    }
}

}  // namespace qvent

#include "client/entities/planet/StructureArea.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "client/entities/planet/ClientPlanet.h"
#include "ky/Log.h"
#include "client/units/ClientUnit.h"
#include "ky/Quat.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/GroundBox.h"
#include "planet/PlanetBuilder.h"

namespace client {

namespace {

constexpr float kSmallest = 1.17549435e-38f;
constexpr float kOrbitalLift = 400;
constexpr float kRayMargin = 5;
constexpr int32_t kDeepWater = 0x20, kWaterSurface = 0x40;

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

V3 unit(const V3& v) { return v * (1.0f / (std::sqrt(dot(v, v)) + kSmallest)); }

// v wrapped into 0 .. n - 1 (n > 0).
int64_t wrap(int64_t v, int64_t n) { return ((v % n) + n) % n; }

// The rotation taking the orientation's z axis (`zAxis`, unit) onto `up`
// (unit: a cell's direction, or a collision triangle's normal), then the
// orientation: a structure standing on `up`, turned as the drag was.
// (cross, 1 + dot) is that shortest turn scaled by |zAxis + up|, so one
// normalisation of the product gives what normalising both would: one
// square root a cell instead of three. Near-opposite directions take the
// fallback axis of fromToUnit.
Q standing(const Q& orientation, const V3& zAxis, const V3& up)
{
    const V3 sum = zAxis + up;
    if (dot(sum, sum) < 1e-6f)
        return (Q::fromToUnit(zAxis, up) * orientation).normalized();
    const V3 c = cross(zAxis, up);
    return (Q{c.x, c.y, c.z, 1 + dot(zAxis, up)} * orientation).normalized();
}

}  // namespace

void fillStructureArea(const TargetMessage& target, const AreaGround& ground, const V3& halfExtents, int32_t flags,
                       float spacing, std::vector<TargetMessage>& out, const std::vector<std::vector<bool>>& pattern)
{
    const bool orbital = (flags & kAreaOrbital) != 0;
    const float F = ground.radius + (orbital ? kOrbitalLift : 0.0f);
    const float P = (spacing + halfExtents.x) * 2, O = (spacing + halfExtents.y) * 2;
    // A step of 0 (or a non-number) would divide the drag into endless
    // cells; a pattern without rows has nothing to place.
    if (!(P > 0) || !(O > 0) || !(F > 0) || !std::isfinite(P) || !std::isfinite(O) || !std::isfinite(F)) {
        KY_LOG(Error) << "fillStructureArea: a footprint step of " << P << " x " << O << " on radius " << F
                      << " places nothing";
        return;
    }
    if (pattern.empty())
        return;
    const V3 up = unit(target.position);
    const Q frame = target.orientation * Q{0, 0, std::sin(0.7853982f), std::cos(0.7853982f)};
    V3 axisA = Q::rotate(frame, V3{1, 0, 0});
    const V3 axisB = Q::rotate(frame, V3{0, 1, 0});
    const float qA = P / F, qB = O / F;

    // The cell ranges: columns lo..hi, and each column's rows.
    const TargetType kind = target.data.kind();
    TargetPayload payload = target.data;  // the accessors are not const
    int64_t firstColumn = 0, lastColumn = 0, rows = 0, c = 0;
    switch (kind) {
    case TargetType::Sphere: {
        const float r = std::max(payload.radius(), 0.0f);
        c = int64_t(std::min(r / P, 1e9f));
        rows = int64_t(std::min(r / O, 1e9f));
        firstColumn = -c;
        lastColumn = c;
        break;
    }
    case TargetType::Rect: {
        const V3 b = payload.bounds();
        lastColumn = int64_t(std::min(std::max(b.x, 0.0f) / P, 1e9f));
        rows = int64_t(std::min(std::max(b.y, 0.0f) / O, 1e9f));
        break;
    }
    case TargetType::Line: {
        const V3 e = payload.endPoint();
        const V3 across = cross(up, unit(e));
        if (dot(across, across) > 1e-12f)
            axisA = unit(across);
        lastColumn = int64_t(std::min(std::sqrt(dot(target.position - e, target.position - e)) / P, 1e9f));
        break;
    }
    default:
        break;
    }
    auto rowRange = [&](int64_t i, int64_t& first, int64_t& last) {
        if (kind == TargetType::Sphere) {
            // A circle narrower than a column (c = 0) is one full column.
            const double shape = c == 0 ? 1.0 : std::cos(double(i) / double(c));
            const int64_t d = int64_t(std::fabs(shape * double(rows)) + 0.5);
            first = -d;
            last = d;
        } else {
            first = 0;
            last = kind == TargetType::Rect ? rows : 0;
        }
    };

    // The row turns, made once for every row index a column may use (at
    // most the cell cap either way): a turn is two sines.
    const int64_t rowReach =
        std::min<int64_t>(kind == TargetType::Sphere || kind == TargetType::Rect ? rows : 0, kMaxAreaCells);
    const int64_t rowBase = kind == TargetType::Sphere ? rowReach : 0;
    std::vector<decltype(Q::toMat3(Q{}))> rowTurns(size_t(rowBase + rowReach + 1));
    for (int64_t j = -rowBase; j <= rowReach; ++j)
        rowTurns[size_t(j + rowBase)] = Q::toMat3(Q::fromAxisAngle(axisB, float(j) * qB));
    const V3 zAxis = unit(Q::rotate(target.orientation, V3{0, 0, 1}));

    const int64_t n = int64_t(pattern.size());
    int64_t rowIndex = wrap(firstColumn + n / 2, n);
    const int32_t groundFlags = flags | ((flags & kDeepWater) ? kWaterSurface : 0);
    const float highest = ground.highest + kRayMargin, lowest = ground.lowest - kRayMargin;
    int64_t cells = 0;
    // One hold of the geometry for the whole run of ground queries.
    CollisionGeometry::ReadScope reading(ground.collision);
    for (int64_t i = firstColumn; i <= lastColumn; ++i, rowIndex = (rowIndex + 1) % n) {
        const std::vector<bool>& row = pattern[size_t(rowIndex)];
        int64_t first = 0, last = 0;
        rowRange(i, first, last);
        if (row.empty())
            continue;
        const int64_t L = int64_t(row.size());
        int64_t bit = kind == TargetType::Sphere ? wrap(first + L / 2, L) : kind == TargetType::Line ? i % L : 0;
        // The column's turn first, then the row's.
        const V3 columnUp = Q::rotate(Q::fromAxisAngle(axisA, float(i) * qA), up);
        // Rows past the cap are never reached; the walk keeps its bits.
        if (first < -rowBase) {
            bit = (bit + (-rowBase - first) % L) % L;
            first = -rowBase;
        }
        last = std::min(last, rowReach);
        for (int64_t j = first; j <= last; ++j, bit = (bit + 1) % L) {
            if (++cells > kMaxAreaCells) {
                KY_LOG(Warn) << "fillStructureArea: the area holds more than " << kMaxAreaCells
                             << " cells; the rest are left out";
                return;
            }
            if (!row[size_t(bit)])
                continue;
            const V3 direction = rowTurns[size_t(j + rowBase)] * columnUp;
            TargetMessage placed = target;
            if (orbital) {
                placed.position = direction * F;
                placed.orientation = standing(target.orientation, zAxis, direction);
                out.push_back(std::move(placed));
                continue;
            }
            if (!ground.collision)
                continue;
            const SegmentHitResult hit =
                ground.collision->segmentHitTest({direction * highest, direction * lowest}, groundFlags, false, false);
            if (!hit.mesh || !hit.triangle)
                continue;
            placed.position = hit.point;
            placed.orientation = standing(target.orientation, zAxis, hit.triangle->normal);
            out.push_back(std::move(placed));
        }
    }
}

void fillStructureArea(const TargetMessage& target, ClientPlanet& planet, const V3& halfExtents, int32_t flags,
                       float spacing, std::vector<TargetMessage>& out, const std::vector<std::vector<bool>>& pattern)
{
    AreaGround ground;
    const PhysicsWorld* physics = planet.getPhysicsWorld();
    ground.radius = physics ? physics->planetRadius : planet.getSpecRadius();
    if (const PlanetBuilder* builder = planet.getBuilder()) {
        ground.highest = std::max(builder->maxRadius, builder->waterRadius);
        ground.lowest = builder->minRadius;
    }
    ground.collision = physics ? physics->collisionGeometry.get() : nullptr;
    fillStructureArea(target, ground, halfExtents, flags, spacing, out, pattern);
}

qvent::StructurePlacementResult checkStructurePlacement(const TargetMessage& target, ClientPlanet& planet,
                                                        const UnitSpec* spec, bool fullTest, bool ignoreLayerMismatch,
                                                        std::vector<DynamicObj*>& overlaps)
{
    nav::NavWorld* nav = planet.getNavWorld();
    if (!nav)
        return qvent::GroundInvalid;
    const ky::Vec3<float> half = spec ? ky::Vec3<float>{spec->placement_size.x / 2, spec->placement_size.y / 2,
                                                        spec->mesh_bounds.z / 2}
                                      : ky::Vec3<float>{0, 0, 0};
    const ky::OBB box = qvent::orientedBox(target.position, half, target.orientation);
    return planet.checkPlacement(box, spec ? spec->spawn_layers : 0, overlaps, fullTest, ignoreLayerMismatch);
}

}  // namespace client

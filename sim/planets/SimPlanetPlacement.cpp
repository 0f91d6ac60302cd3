// What a SimPlanet answers about its surface: whether a structure may stand
// somewhere, which positions an area build covers, surface points scattered
// around a centre, and the even patrol targets made once at set-up, indexed
// by movement type so that a query does not scan them all.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "history/PlanetHistory.h"
#include "ky/FibonacciSphere.h"
#include "ky/Log.h"
#include "nav/NavWorld.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/AreaTargetPositions.h"
#include "planet/FeaturePlacement.h"
#include "planet/PlanetBuilder.h"
#include "planet/ScatterSurfaceTargets.h"
#include "planet/StructurePlacement.h"
#include "sim/armies/SimArmy.h"
#include "sim/features/SimFeature.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "vorl/geometry/GeometricTests.h"

namespace {

// Placement questions are passed on to the qvent placement functions; the code here supplies the
// planet's radii and the callbacks that decide what a unit in the way means. Those calls need
// navWorld_ and answer GroundInvalid or nothing without it. Patrol targets take another path:
// distributeEvenTargets casts segments inwards and hands its list to setPatrolPoints, which marks
// the per-type indexes stale, and patrolIndex rebuilds an index when a getter next asks for that
// type.
constexpr float kCastMargin = 15.0f;
// Added to the physics planet radius, this gives the radius of the orbital shell used both for
// area and scatter sampling and for the orbital patrol targets.
constexpr float kOrbitLift = 400.0f;

ky::Quat<float> upTo(const ky::Vec3<float>& normal)
{
    ky::Quat<float> q = ky::Quat<float>::fromTo(ky::Vec3<float>{0, 0, 1}, normal);
    // The tiny term is lost in rounding for a normal length, but it keeps the divisions below from
    // being 0/0 if the quaternion is all zeros.
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w) + 1.1754944e-38f;
    return ky::Quat<float>{q.x / len, q.y / len, q.z / len, q.w / len};
}

TargetMessage spotAt(uint32_t planetId, const ky::Vec3<float>& p, const ky::Quat<float>& orient)
{
    TargetMessage t;
    t.planetId = planetId;
    t.position = p;
    t.orientation = orient;
    t.data.setSpot();
    return t;
}

// Finds the box's closest point to the sphere's centre by clamping the offset along each axis,
// then compares squared distances. This needs unit, perpendicular axes. With a half extent of 2
// and a centre 5 out along that axis, the closest point is at 2 and the gap is 3, so a radius of 3
// just touches and counts as overlap.
bool sphereOverlapsObb(const ky::Vec3<float>& centre, float radius, const ky::OBB& box)
{
    const ky::Vec3<float> d = centre - box.center;
    ky::Vec3<float> q = box.center;
    const float half[3] = {box.halfExtents.x, box.halfExtents.y, box.halfExtents.z};
    for (int i = 0; i < 3; ++i)
        q = q + box.axes[i] * std::clamp(ky::dot(d, box.axes[i]), -half[i], half[i]);
    return ky::lengthSquared(q - centre) <= radius * radius;
}

}  // namespace

uint32_t SimPlanet::patrolLayerMask(uint32_t moveType)
{
    // One mask for each movement type from 0 to 9; a larger type takes the last entry, so type 12
    // gives 271. patrolIndex clamps in the same way, and the two must agree.
    static constexpr uint32_t masks[] = {7, 15, 15, 69, 69, 64, 96, 96, 143, 271};
    return masks[std::min<uint32_t>(moveType, 9)];
}

// --- the sim's rules for the units a placement meets -------------------------

namespace {

// A dead unit's wreck lets the structure stand once it is reclaimed.
bool placementIgnorable(void* owner)
{
    // The cast from void* holds only if the body's owner was stored as a SimEntity pointer. A null
    // owner or one that is not a unit gives false, so it is not ignored.
    SimUnit* u = owner ? static_cast<SimEntity*>(owner)->asUnit() : nullptr;
    return u && u->isDead();
}

}  // namespace

// Decides for one owner in the way, from the placing army's point of view. The order matters:
// death is settled before recon, and recon before ownership, so that a unit the army does not know
// of never affects the answer.
bool SimPlanet::placementBlocks(SimEntity* owner, int32_t armyIndex, const UnitSpec& spec) const
{
    SimUnit* u = owner ? owner->asUnit() : nullptr;
    if (!u)
        return true;  // not a unit: it blocks as it stands
    if (u->isDead())
        return false;
    // A unit without an army gets -1. The armyIndex >= 0 test below keeps it from matching a
    // caller that also passes -1 for no army.
    const int32_t theirs = u->army() ? int32_t(u->army()->index()) : -1;
    // An army knows its own units; others only through recon.
    bool known = theirs == armyIndex && armyIndex >= 0;
    if (!known) {
        const ReconDatabase* db = world()->reconDatabase.get();
        const ReconRecord* record = db ? db->findRecord(u->id()) : nullptr;
        if (record && armyIndex >= 0) {
            const uint32_t code = record->code(armyIndex);
            const uint32_t level = reconLevel(code);
            // Either a level from 1 up to kReconInSight or the radar bit alone is enough to make
            // the unit known.
            known = (level >= 1 && level <= kReconInSight) || (code & kReconRadarBit) != 0;
        }
    }
    if (!known)
        return false;
    // Diplomacy is not consulted: a known unit of an allied army blocks just as a hostile one
    // does.
    if (theirs != armyIndex)
        return true;
    // The army's own unit gives way only if its spec id is listed in the new structure's
    // replaceable_units. A unit without a spec blocks.
    return !(u->spec() && spec.replaceable_units.count(u->spec()->id) != 0);
}

int32_t SimPlanet::checkStructurePlacement(const ky::OBB& footprint, const UnitSpec& spec, int32_t armyIndex,
                                           std::vector<DynamicObj*>& blockers, bool testGround)
{
    if (!navWorld_)
        return qvent::GroundInvalid;
    qvent::PlacementBlocking blocking = [this](void* owner, uint32_t army, const UnitSpec& placing) {
        // An army index of -1 arrives here as 4294967295, and the cast back restores -1, which
        // placementBlocks relies on to recognise that there is no army.
        return placementBlocks(static_cast<SimEntity*>(owner), int32_t(army), placing);
    };
    return qvent::verifyStructurePlacementWithFeature(*navWorld_, footprint, spec, featureTree.core(),
                                                      getMinGroundHeight(), physics_ ? physics_->waterRadius : 0.0f,
                                                      uint32_t(armyIndex), placementIgnorable, blocking, blockers,
                                                      testGround);
}

void SimPlanet::getFeaturePlacementsOnTarget(const TargetMessage& target, const ky::Vec3<float>& halfExtents,
                                             const UnitSpec& spec, int32_t armyIndex, std::vector<TargetMessage>& out)
{
    if (!navWorld_)
        return;
    qvent::PlacementBlocking blocking = [this](void* owner, uint32_t army, const UnitSpec& placing) {
        return placementBlocks(static_cast<SimEntity*>(owner), int32_t(army), placing);
    };
    qvent::collectFeaturePlacements(*navWorld_, target, halfExtents, spec, featureTree,
                                    physics_ ? physics_->waterRadius : 0.0f, getMaxSurfaceRadius(),
                                    getMinGroundHeight(), uint32_t(armyIndex), id(), placementIgnorable, blocking,
                                    out);
}

// Runs the general placement test first and looks for unfinished titans only when that finds the
// footprint valid, so an earlier refusal keeps its own result code.
int32_t SimPlanet::verifyBuildPlacement(const ky::OBB& footprint, int32_t layers, std::vector<DynamicObj*>& blockers,
                                        bool testGround)
{
    if (!navWorld_)
        return qvent::GroundInvalid;
    qvent::PlacementPredicate accept = [](void* owner) {
        SimUnit* u = owner ? static_cast<SimEntity*>(owner)->asUnit() : nullptr;
        return u && u->isDead();
    };
    int32_t result = qvent::verifyStructurePlacement(*navWorld_, footprint, layers, accept, blockers, true, !testGround);
    if (result != qvent::Valid || !physics_)
        return result;
    // A titan still being built reserves its ground.
    DynamicObj* titan = nullptr;
    // The query sphere reaches the box's corners: half extents of 3, 4 and 12 give a radius of 13.
    // It takes in space outside the box, so each titan found is tested again against the box
    // itself.
    physics_->tree().querySphere(
        ky::Sphere{footprint.center, ky::length(footprint.halfExtents)},
        [&](DynamicObj* obj) {
            SimEntity* owner = static_cast<SimEntity*>(obj->owner());
            SimUnit* u = owner ? owner->asUnit() : nullptr;
            if (!u || u->isDead() || u->isFullyBuilt() || !u->spec() ||
                !u->spec()->unit_types.contains(UnitType::Titan))
                return true;
            if (!sphereOverlapsObb(obj->pos, obj->radius, footprint))
                return true;
            // One titan is enough to refuse the footprint, so the callback returns false here,
            // where the bodies passed over return true.
            titan = obj;
            return false;
        },
        ~0u);
    if (!titan)
        return qvent::Valid;
    blockers.push_back(titan);
    return qvent::OverlapRejected;
}

void SimPlanet::getStructurePlacementsOnTarget(const TargetMessage& target, const ky::Vec3<float>& halfExtents,
                                               int32_t layers, float spacing, std::vector<TargetMessage>& out,
                                               bool testGround)
{
    if (!navWorld_ || !physics_)
        return;
    qvent::PlacementPredicate accept = [](void* owner) {
        SimUnit* u = owner ? static_cast<SimEntity*>(owner)->asUnit() : nullptr;
        return u && u->isDead();
    };
    // Spots the sampler turns down are collected here and dropped on return; the caller sees just
    // those in out.
    std::vector<TargetMessage> rejected;
    qvent::sampleAreaTargetPositions(*navWorld_, target, halfExtents, layers, spacing,
                                     physics_->planetRadius + kOrbitLift, getRadius(), getMaxSurfaceRadius(),
                                     getMinGroundHeight(), id(), accept, out, rejected, testGround);
}

std::vector<TargetMessage> SimPlanet::scatterSurfacePoints(uint32_t count, const ky::Vec3<float>& centre, float radius,
                                                           const ky::Quat<float>& orientation, int32_t layers,
                                                           uint32_t moveType, bool ground)
{
    // physics_ is needed as well as navWorld_, because the orbital shell's radius is worked out
    // from its planetRadius.
    if (!navWorld_ || !physics_)
        return {};
    return qvent::scatterSurfaceTargets(*navWorld_, count, physics_->planetRadius + kOrbitLift, getRadius(),
                                        getMaxSurfaceRadius(), getMinGroundHeight(), id(), centre, orientation,
                                        radius, layers, moveType, ground);
}

// --- patrol targets -----------------------------------------------------------

const std::vector<uint32_t>& SimPlanet::patrolIndex(uint32_t moveType)
{
    // Clamped before it is used as a subscript, so that an unknown movement type cannot run past
    // the per-type arrays.
    const uint32_t type = std::min<uint32_t>(moveType, 9);
    std::vector<uint32_t>& index = patrolByType_[type];
    if (patrolIndexed_[type])
        return index;
    const uint32_t mask = patrolLayerMask(type);
    // setPatrolPoints resets the flags but leaves the old entries, so they must go before the
    // index is refilled.
    index.clear();
    // A point joins the index if it shares at least one layer bit with the mask, so one point may
    // serve several movement types. Entries keep the order of patrolPoints.
    for (size_t i = 0; i < patrolPoints.size(); ++i)
        if (patrolPoints[i].layers & mask)
            index.push_back(uint32_t(i));
    patrolIndexed_[type] = true;
    return index;
}

std::vector<TargetMessage> SimPlanet::getPatrolPoints(uint32_t moveType)
{
    const std::vector<uint32_t>& index = patrolIndex(moveType);
    std::vector<TargetMessage> out;
    out.reserve(index.size());
    for (uint32_t i : index)
        out.push_back(patrolPoints[i].target);
    return out;
}

std::vector<TargetMessage> SimPlanet::getPatrolPointsNear(const ky::Vec3<float>& position, float radius,
                                                          uint32_t moveType)
{
    std::vector<TargetMessage> out;
    const float r2 = radius * radius;
    // Distance is measured straight through space, not along the surface, and the limit is strict:
    // with a radius of 50, a target offset by (30, 40, 0) has 2500 against 2500 and is left out.
    for (uint32_t i : patrolIndex(moveType))
        if (ky::lengthSquared(patrolPoints[i].target.position - position) < r2)
            out.push_back(patrolPoints[i].target);
    return out;
}

// Replacing the list must go through here. An index left marked as built would hold positions in
// the old list, which could lie past the end of a shorter new one.
void SimPlanet::setPatrolPoints(std::vector<PlanetPatrolPoint> points)
{
    patrolPoints = std::move(points);
    for (bool& indexed : patrolIndexed_)
        indexed = false;
}

void SimPlanet::distributeEvenTargets(float spacing)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<PlanetPatrolPoint> points;
    const float R = getRadius();
    const CollisionGeometry* geometry = physics_ ? physics_->collisionGeometry.get() : nullptr;
    // One target for each spacing-sized square of the sphere's area. A radius of 500 and a spacing
    // of 100 give 314.16, rounded up to 315 directions.
    const float area = 4.0f * 3.14159265f * R * R / (spacing * spacing);
    // The finite test comes before the conversion to an integer, which is undefined for infinity
    // or NaN. An area below 1, from a spacing wide for the planet, yields no surface targets.
    if (geometry && spacing > 0 && std::isfinite(area) && area >= 1) {
        const int64_t n = int64_t(std::ceil(area));
        const float step = 2.0f / float(n);
        const float inner = getMinGroundHeight() - kCastMargin;
        const float outer = getMaxSurfaceRadius() + kCastMargin;
        for (int64_t i = 0; i < n; ++i) {
            const ky::Vec3<float> d = ky::normalize(ky::fibonacciSpherePoint(int(i), step));
            // The segment runs inwards from above the highest surface to below the lowest ground;
            // the margin keeps its ends clear of both.
            const CollisionSegment segment{d * outer, d * inner};
            SegmentHitResult hit = geometry->segmentHitTest(segment, ~0, false, false);
            if (!hit.mesh)
                continue;
            // Without a triangle to give a normal, the direction out from the planet's centre
            // stands in for up.
            const ky::Vec3<float> normal = hit.triangle ? hit.triangle->normal : d;
            points.push_back({spotAt(id(), hit.point, upTo(normal)), uint32_t(hit.mesh->mLayers)});
            // Where the hit is water surface and nothing else, a second cast against ground layers
            // adds the floor beneath, so one direction can give two targets with different layers.
            if (hit.mesh->mLayers == WL_WaterSurface) {
                SegmentHitResult floor = geometry->segmentHitTest(segment, WL_AnyGround, false, false);
                if (floor.mesh)
                    points.push_back({spotAt(id(), floor.point, upTo(floor.triangle ? floor.triangle->normal : d)),
                                      uint32_t(floor.mesh->mLayers)});
            }
        }
    }
    // The shell needs no collision geometry, so orbital targets are made even when the surface
    // pass was skipped. Their count follows the shell's larger area: a planet radius of 500 gives
    // a shell of 900 and, at spacing 100, 1018 targets.
    if (physics_ && spacing > 0) {
        const float Ro = physics_->planetRadius + kOrbitLift;
        const float shell = 4.0f * 3.14159265f * Ro * Ro / (spacing * spacing);
        if (std::isfinite(shell) && shell >= 1) {
            const int64_t m = int64_t(std::ceil(shell));
            const float step = 2.0f / float(m);
            for (int64_t j = 0; j < m; ++j) {
                const ky::Vec3<float> d = ky::normalize(ky::fibonacciSpherePoint(int(j), step));
                points.push_back({spotAt(id(), d * Ro, upTo(d)), uint32_t(WL_Orbital)});
            }
        }
    }
    // This runs even when nothing was made, so a spacing that is refused leaves the planet with no
    // patrol targets rather than the earlier ones.
    setPatrolPoints(std::move(points));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    KY_LOG(Info) << "Planet[" << configIndex() << "] distributeEvenTargets: time[" << seconds << "s]";
}

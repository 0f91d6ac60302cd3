// SimWeapon: targets, what the weapon may shoot at, its reach and its aim test.
#include <cmath>

#include "physics/WorldLayer.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/armies/SimArmy.h"
#include "sim/features/SimFeature.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/units/SimUnit.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"
#include "vorl/geometry/OBB.h"
#include "sim/tools/SimWeapon.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/ToolSpec.h"

// Decides whether a target is permitted, within reach and lined up with the weapon.
// isTargetInReach first asks canTarget about kind, layer and terrain, then canReachTarget about
// planet, distance and arcs, while isAimedAtTarget compares only the desired and current angles.
// The distance test measures from a segment that getReachSegment builds along the unit's vertical.
// Changing target_ must also reset reachCheckTime_ to -1, or act could reuse a reach answer that
// belonged to the previous target. Setting a target also takes a tick registration if there is
// none, since act does nothing without one.
void SimWeapon::setTarget(const TargetMessage& target)
{
    target_ = target;
    reachCheckTime_ = -1;
    if (!tickRegistration_ && isTargetSet(target_))
        takeTickRegistration();
}

// The tick registration is kept; act releases it once the weapon is idle.
void SimWeapon::clearTarget()
{
    target_ = TargetMessage{};
    reachCheckTime_ = -1;
}

namespace {

constexpr float kPiF = 3.14159265358979f;
constexpr float kHalfPiF = 1.5707964f;

// The planet an entity is on: a unit's, a feature's or a projectile's; null
// for every other kind and for one between planets.
SimPlanet* planetOfEntity(SimEntity* entity)
{
    if (SimUnit* unit = entity->asUnit())
        return unit->planet();
    if (SimFeature* feature = entity->asFeature())
        return feature->planet();
    if (SimProjectile* projectile = entity->asProjectile())
        return projectile->planet();
    return nullptr;
}

// Whether a celestial body is on its way somewhere.
bool inTransfer(const CelestialBody& body)
{
    return !body.mItinerary.empty() || body.mTarget != nullptr;
}

// Projects p onto the line and clamps the result to the ends. For a segment from 0 to 10 on x, the
// point (4, 3, 0) gives u = 0.4 and x = 4, while (12, 3, 0) gives u = 1.2, clamped to the end at
// 10.
ky::Vec3<float> closestOnSegment(const ky::Vec3<float>& p, const ky::Vec3<float>& a, const ky::Vec3<float>& b)
{
    const ky::Vec3<float> ab = b - a;
    const float len2 = ky::dot(ab, ab);
    // A segment of no length would divide by zero. It occurs when the reach segment's base and top
    // coincide.
    if (!(len2 > 0))
        return a;
    float u = ky::dot(p - a, ab) / len2;
    u = u < 0 ? 0 : u > 1 ? 1 : u;
    return a + ab * u;
}

}  // namespace

// An entity without a dynamic body skips the layer test, and one that is not a unit skips the type
// exclusion.
bool SimWeapon::canTargetEntity(SimEntity* entity) const
{
    if (!entity || !entity->targetable())
        return false;
    if (Damageable* d = entity->damageable(); d && d->isDead())
        return false;
    if (DynamicObj* body = entity->dynamicObj()) {
        int32_t mask = body->worldLayer;
        // A seafloor body that reaches out of the water can be hit on the surface too.
        if (mask == WL_Seafloor && ky::length(body->pos) + body->radius > body->world().waterRadius)
            mask = WL_AnyHorizontalGroundOrWaterSurface;
        if ((mask & spec_->target_layers) == 0)
            return false;
    }
    if (!spec_->exclude_unit_types.empty()) {
        if (SimUnit* unit = entity->asUnit()) {
            // The type expression is evaluated with the target's army's database; a unit with no
            // army or no database is not excluded.
            UnitTypeDB* db = unit->army() ? unit->army()->unitTypes() : nullptr;
            if (db && db->evalExpressionCached(spec_->exclude_unit_types).contains(unit->spec()))
                return false;
        }
    }
    return true;
}

bool SimWeapon::canTarget(const TargetMessage& target) const
{
    // Ammunition that collides only with the ground treats an entity target as a place, so the
    // planet's terrain is tested in its stead.
    const bool groundChecked = ammoSpec_ && ammoSpec_->collision_check == CollisionCheck::Ground;
    if (target.data.kind() == TargetType::Entity && target.data.entityId() != 0xFFFFFFFFu && !groundChecked) {
        SimEntity* entity = world_ ? world_->getEntity(target.data.entityId()) : nullptr;
        return entity && canTargetEntity(entity);
    }
    SimPlanet* planet = world_ ? world_->getPlanet(target.planetId) : nullptr;
    // An unknown planet is not refused here; canReachTarget settles the question of the planet.
    if (!planet)
        return true;
    return planet->hasTerrain();
}

bool SimWeapon::canReachTarget(const TargetMessage& target)
{
    refreshLayer();
    if (!ammoSpec_ || !unit_ || !world_)
        return false;
    SimEntity* entity = nullptr;
    SimPlanet* targetPlanet = nullptr;
    if (target.data.kind() == TargetType::Entity && target.data.entityId() != 0xFFFFFFFFu)
        entity = world_->getEntity(target.data.entityId());
    // An id that no longer finds an entity leaves this null, and the target's own planet and
    // position are used.
    if (entity) {
        if (!entity->asUnit() && !entity->asFeature() && !entity->asProjectile())
            return false;
        targetPlanet = planetOfEntity(entity);
    } else {
        targetPlanet = world_->getPlanet(target.planetId);
    }
    SimPlanet* own = unit_->planet();
    if (!targetPlanet || !own)
        return false;

    // For another planet neither range nor arcs are tested. The body must be at rest, and GravWell
    // ammunition also needs both bodies to share a well.
    if (targetPlanet != own) {
        CelestialBody* body = targetPlanet->getCelestialBody();
        if (ammoSpec_->interplanetary_type == InterplanetaryType::None || !body || inTransfer(*body))
            return false;
        if (ammoSpec_->interplanetary_type == InterplanetaryType::GravWell)
            return own->getCelestialBody() && own->getCelestialBody()->sharesGravWell(*body);
        return true;
    }

    const WeaponReachSegment reach = getReachSegment();
    DynamicObj* body = entity ? entity->dynamicObj() : nullptr;
    // A bare point is tested inclusively, with a small slack on the squared distance for rounding.
    if (!body) {
        const ky::Vec3<float> c = closestOnSegment(target.position, reach.base, reach.top);
        const ky::Vec3<float> d = target.position - c;
        return ky::dot(d, d) - 0.0001f <= reach.radius * reach.radius;
    }

    const ky::OBB box = body->getObb();
    const float planetRadius = own->getRadius();
    // A cheap rejection by the angle between unit and target at the planet's centre. With a planet
    // radius of 500, a range of 100 and a spread of 5, anything beyond 105 / 500 = 0.21 radians is
    // out.
    const float spread = std::sqrt(box.halfExtents.x * box.halfExtents.x + box.halfExtents.y * box.halfExtents.y);
    if (planetRadius > 0 &&
        (spread + spec_->max_range) / planetRadius < ky::angleBetween(unit_->getCurrentPosition(), body->pos))
        return false;
    const ky::Vec3<float> c = closestOnSegment(box.center, reach.base, reach.top);
    ky::Vec3<float> p;
    vorl::closestPointOnObb(p, c, box);
    // Measured to the nearest point of the box, so a large target is in reach as soon as its edge
    // is. Exactly at the range is out.
    if (!(reach.radius * reach.radius > ky::lengthSquared(p - c)))
        return false;

    const float yawSum = spec_->firing_arc_yaw + spec_->yaw_range;
    const float pitchSum = spec_->firing_arc_pitch + spec_->pitch_range;
    // Each sum is how far the mount turns plus the arc it may fire within. A yaw of pi covers the
    // full circle and a pitch of half pi reaches straight up, so only narrower limits need
    // testing.
    if (yawSum < kPiF || pitchSum < kHalfPiF) {
        const ky::Quat<float> unitOrientation = unit_->getCurrentOrientation();
        const ky::Vec3<float> d = box.center - getMountWorldPosition();
        const ky::Vec3<float> fwd =
            ky::Quat<float>::rotate(unitOrientation * aimBoneOrientation_, ammoSpec_->local_forward);
        const ky::Vec3<float> up = ky::Quat<float>::rotate(unitOrientation, ky::Vec3<float>{0, 0, 1});
        // Removing the part along the unit's up axis leaves the horizontal direction, so yaw is
        // compared without the target's height. With a yaw sum of 1.1, a target 1.2 radians aside
        // is refused.
        const ky::Vec3<float> dh = d - up * ky::dot(d, up);
        if (yawSum < kPiF) {
            const ky::Vec3<float> fwdh = fwd - up * ky::dot(fwd, up);
            if (yawSum < ky::angleBetween(fwdh, dh))
                return false;
        }
        // The angle between a direction and its horizontal part is the same for a target above or
        // below. Equal horizontal and vertical distances give about 0.785.
        if (pitchSum < kHalfPiF && pitchSum < ky::angleBetween(dh, d))
            return false;
    }
    return true;
}

bool SimWeapon::isTargetInReach()
{
    const TargetMessage copy = target_;
    return canTarget(copy) && canReachTarget(copy);
}

bool SimWeapon::isAimedAtTarget() const
{
    // Plain differences: a yaw of 3.1 is not aimed at -3.1, however close through the seam.
    const float dp = std::fabs(mDesiredPitch - mCurrentPitch);
    const float dy = std::fabs(mDesiredYaw - mCurrentYaw);
    // The fixed tolerance of 0.001 lets a weapon with a firing arc of zero count as aimed.
    return (dp <= spec_->firing_arc_pitch || dp <= 0.001f) && (dy <= spec_->firing_arc_yaw || dy <= 0.001f);
}

// The first matching entry wins and a lower index means an earlier entry. A null or unlisted unit
// gets the largest int32_t, which compares behind all listed ones.
int32_t SimWeapon::targetPriorityIndex(SimUnit* unit) const
{
    if (!unit)
        return 2147483647;
    for (size_t i = 0; i < targetPriorities_.size(); ++i)
        if (targetPriorities_[i].contains(unit->spec()))
            return int32_t(i);
    return 2147483647;
}

// The segment runs from the planet's surface below the unit up to the unit or higher, and
// max_range around it forms the reach. On a planet of radius 500, a ground unit at 510 spans 500
// to 510, to 540 with the air layer, or to 900 with the orbital one.
WeaponReachSegment SimWeapon::getReachSegment() const
{
    WeaponReachSegment out;
    if (!unit_ || !unit_->planet())
        return out;
    const ky::Vec3<float> position = unit_->getCurrentPosition();
    const ky::Vec3<float> up = position / (ky::length(position) + 1.1754944e-38f);
    const float radius = unit_->planet()->getRadius();
    out.base = up * radius;
    out.top = position;
    const bool orbital = (spec_->target_layers & WL_Orbital) != 0;
    const bool air = (spec_->target_layers & WL_Air) != 0;
    DynamicObj* body = unit_->dynamicObj();
    // Relies on the numeric order of the layer values. A unit in this range at height 20 has its
    // top raised by 10 for air targets, not by the full 30.
    if (body && body->worldLayer >= WL_Air && body->worldLayer <= WL_Orbital) {
        if (orbital)
            out.top = up * (radius + 400.0f);
        else if (air)
            out.top = position + up * std::fabs(30.0f - body->heightAboveGround);
    } else if (orbital) {
        out.top = up * (radius + 400.0f);
    } else if (air) {
        out.top = position + up * 30.0f;
    }
    out.radius = spec_->max_range;
    return out;
}

/*
 * Fires one beam and keeps it drawable for a short while. The live constructor does the whole
 * shot: it re-aims at the target's box, runs doCollision, which passes a hit to applyHit for
 * damage, splash and effect, and then writes the first history entries. After that no more damage
 * is dealt. Each tick, execute moves the two ends or ends the beam, and record then writes those
 * ends into the history, so record relies on execute having run first. start_, target_.position
 * and endTime_ are the state the two passes share, while termination_ keeps the end point found at
 * fire time.
 */
#include "sim/projectiles/SimBeam.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "history/BeamHistory.h"
#include "history/HistoryWorld.h"
#include "ky/AABB.h"
#include "ky/Log.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/armies/SimArmy.h"
#include "sim/entities/SimAudioVisualEffect.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/projectiles/WeaponDamage.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/UnitSpec.h"
#include "vorl/geometry/OBB.h"

namespace {

constexpr float kReconRadius = 5.0f;
constexpr int32_t kImpactEffectLifeMs = 20000;

bool isEntityTarget(const TargetMessage& t)
{
    // An Entity target can still carry the all-ones id, which names no entity, so the kind alone
    // is not enough.
    return t.data.kind() == TargetType::Entity && t.data.entityId() != 0xFFFFFFFFu;
}

// A unit the firing army may hit: hostile to it, or already removed.
bool hittable(const SimArmy* army, SimUnit* unit)
{
    // A unit without an army can't be hit, even when it is retired.
    if (!unit || !unit->army())
        return false;
    // With a null firing army only retired units pass. Units of the firing army itself fail before
    // the hostility lookup.
    return unit->isRetired() || (army && army != unit->army() && army->isHostileTo(unit->army()->index()));
}

}  // namespace

ky::Ref<SimBeam> SimBeam::create(SimWorld* world, SimPlanet* planet, SimUnit* unit, int32_t targetLayers,
                                 const AmmoSpec* spec, const TargetMessage& target, const ky::Vec3<float>& muzzle,
                                 int32_t time)
{
    // These checks must come before construction, because the constructor's initializer list
    // already dereferences the world, spec, planet and the unit's army.
    if (!world || !planet || !unit || !unit->army() || !spec) {
        KY_LOG(Error) << "SimBeam::create - a beam needs a planet, a firing unit with its army and its ammunition";
        return nullptr;
    }
    return ky::Ref<SimBeam>(new SimBeam(world, planet, unit, targetLayers, spec, target, muzzle, time));
}

SimBeam::SimBeam(SimWorld* world, SimPlanet* planet, SimUnit* unit, int32_t targetLayers, const AmmoSpec* spec,
                 const TargetMessage& target, const ky::Vec3<float>& muzzle, int32_t time)
    : SimEntity(world, std::make_unique<BeamHistory>(world->historyWorld, world->nextEntityId(), time, spec->id,
                                                     unit->army()->id(), planet->id())),
      army_(unit->army()),
      planet_(planet),
      unit_(unit),
      target_(target),
      spec_(spec),
      start_(muzzle),
      targetLayers_(targetLayers)
{
    BeamHistory& h = beamHistory();
    EntityHistory* e = history();
    if (world->reconDatabase)
        recon_ = ky::Ref<ReconRecord>(new ReconRecord(
            world->reconDatabase.get(), int32_t(army_->index()), id(), int32_t(planet->id()), 0,
            {&h.observabilityFlags, e, kObservabilityFlagsMask}, ReconRecord::State::Complete, muzzle,
            target_.position, kReconRadius));
    // Aims at the centre of the target's collision box instead of the position in the message. An
    // entity that is gone or has no body leaves the message's position in place. This must precede
    // doCollision, which starts from target_.position.
    if (isEntityTarget(target_)) {
        SimEntity* e = world->getEntity(target_.data.entityId());
        if (DynamicObj* body = e ? e->dynamicObj() : nullptr)
            target_.position = body->getObb().center;
    }
    // Spawned leads the events of the fire time, before what the hit writes.
    h.events.appendEvent(e, kEventsMask, time, AmmoEvent::Spawned);
    termination_ = doCollision(time);

    h.origin.appendImpulse(e, kOriginMask, time, start_);
    h.termination.appendImpulse(e, kTerminationMask, time, termination_);
    // A beam fired at 5000 has its Died event at 5100 but stays alive until 5200, unless execute
    // ends it earlier.
    endTime_ = time + 200;
    h.events.appendEvent(e, kEventsMask, time + 100, AmmoEvent::Died);
    // The record was built with the aim as first given, so its segment is set again now that the
    // real end point is known.
    if (recon_) {
        recon_->update(spec_->recon.observable, time, true);
        recon_->setSegment(start_, termination_);
    }

    requestTick(TickPhase::Execute);
    requestTick(TickPhase::Record);
    ticksRequested_ = true;
}

ky::Ref<SimBeam> SimBeam::createFromHistory(SimWorld* world, std::unique_ptr<BeamHistory> history, int32_t now)
{
    return ky::Ref<SimBeam>(new SimBeam(world, std::move(history), now));
}

// Rebuilds only what the history holds. spec_ and unit_ stay null, so the collision and damage
// methods, which dereference spec_, must not be called on such a beam.
SimBeam::SimBeam(SimWorld* world, std::unique_ptr<BeamHistory> history, int32_t now)
    : SimEntity(world, std::move(history)), spec_(nullptr)
{
    BeamHistory& h = beamHistory();
    // If no army has the stored id, army_ stays null.
    for (const ky::Ref<SimArmy>& a : world->armies)
        if (a->id() == h.army)
            army_ = a;
    planet_ = world->getPlanet(h.planet);
    if (!h.origin.empty())
        start_ = h.origin.sample(now);
    if (!h.termination.empty())
        target_.position = termination_ = h.termination.sample(now);
    endTime_ = now;
    // A retire time of -1 means the beam has not ended. One that has ended requests no ticks, and
    // ticksRequested_ stays false so that cleanup doesn't withdraw any.
    if (h.retireTime() != -1) {
        ended_ = true;
        return;
    }
    requestTick(TickPhase::Execute);
    requestTick(TickPhase::Record);
    ticksRequested_ = true;
}

BeamHistory& SimBeam::beamHistory() const { return static_cast<BeamHistory&>(*history()); }

// Looks the unit up by id on every call instead of holding a reference, so a target that died or
// was removed since the last tick comes back as null.
SimUnit* SimBeam::liveTargetUnit() const
{
    if (!isEntityTarget(target_) || !world())
        return nullptr;
    SimUnit* unit = world()->getUnit(target_.data.entityId());
    return unit && !unit->isDead() && !unit->isRetired() ? unit : nullptr;
}

ky::Vec3<float> SimBeam::doCollision(int32_t time)
{
    // Every path that hits nothing keeps this default, so the beam is then drawn to its aim point.
    ky::Vec3<float> result = target_.position;
    switch (spec_->collision_check) {
    case CollisionCheck::Ground:
        KY_LOG(Error) << "SimBeam::doCollision - unimplemented collision check: [CC_Ground]";
        break;
    // No geometry is tested here: the named target is hit wherever it is. A projectile only has to
    // be still active, with no hostility test, while a unit must pass hittable.
    case CollisionCheck::Target: {
        if (!isEntityTarget(target_))
            break;
        SimEntity* e = world()->getEntity(target_.data.entityId());
        if (!e)
            break;
        if (SimProjectile* p = e->asProjectile()) {
            if (!p->isDetonated() && !p->isShutDown())
                applyHit(p, target_.position, time);
        } else if (SimUnit* u = e->asUnit()) {
            if (hittable(army_.get(), u))
                applyHit(u, target_.position, time);
        }
        break;
    }
    case CollisionCheck::Enemies: {
        SimUnit* targetUnit = liveTargetUnit();
        const ky::Vec3<float> aimEnd = targetUnit ? targetUnit->getCurrentPosition() : target_.position;
        float L = ky::length(aimEnd - start_) + 0.0001f;
        // Lengthens the reach by half the diagonal of the x and y extents, so a box is still
        // reached when its centre is slightly off the line. Extents of 6 and 8 add 5.
        if (targetUnit && targetUnit->dynamicObj()) {
            const ky::Vec3<float>& ex = targetUnit->dynamicObj()->extents;
            L += 0.5f * std::sqrt(ex.x * ex.x + ex.y * ex.y);
        }
        const ky::Vec3<float> d = aimEnd - start_;
        // The tiny term, the smallest normal float, avoids 0/0 when muzzle and aim coincide; the
        // direction is then zero instead of NaN.
        const ky::Vec3<float> dir = d / (ky::length(d) + 1.1754944e-38f);
        PhysicsWorld* physics = planet_->physics();
        float terrain = std::numeric_limits<float>::infinity();
        if (planet_->hasTerrain() && physics && physics->collisionGeometry) {
            // For targets on the seafloor or under water the water surface is left out of the
            // mask, so the beam passes through it and only land or seafloor stops it. For other
            // targets the surface blocks.
            const int32_t mask = (targetLayers_ & (WL_Seafloor | WL_Underwater | WL_DeepWater)) != 0
                                     ? (WL_AnyLand | WL_Seafloor)
                                     : (WL_AnyLand | WL_WaterSurface);
            // Tested only as far as the aim point, not over the longer reach L, so ground just
            // behind the target can't block the shot. With no obstacle, terrain stays infinite.
            const SegmentHitResult hit = physics->collisionGeometry->segmentHitTest({start_, aimEnd}, mask, false, false);
            if (hit.mesh) {
                result = hit.point;
                terrain = hit.distance;
            }
        }
        if (!physics)
            break;
        // The box around a slanted segment covers much more than the segment, so the query yields
        // only candidates and each needs the exact ray test below.
        const ky::Vec3<float> far = start_ + dir * L;
        ky::AABB bounds;
        bounds.min = {std::min(start_.x, far.x), std::min(start_.y, far.y), std::min(start_.z, far.z)};
        bounds.max = {std::max(start_.x, far.x), std::max(start_.y, far.y), std::max(start_.z, far.z)};
        std::vector<DynamicObj*> candidates;
        physics->queryBox(candidates, bounds);
        SimUnit* hitUnit = nullptr;
        float best = std::numeric_limits<float>::infinity();
        // Finds the nearest hittable unit in front of the terrain. With terrain at 80 and units
        // entered at 60, 75 and 90, the one at 60 is hit, and the one at 90 would be shielded even
        // if it were alone.
        for (DynamicObj* body : candidates) {
            SimEntity* owner = static_cast<SimEntity*>(body->owner());
            SimUnit* unit = owner ? owner->asUnit() : nullptr;
            if (!hittable(army_.get(), unit))
                continue;
            float enter = 0;
            if (!vorl::rayIntersectsObb(start_, dir, body->getObb(), &enter))
                continue;
            // A negative entry distance becomes 0, so the hit point can't lie behind the muzzle.
            enter = std::max(enter, 0.0f);
            // Equal distances go to the lower id, at every thread count.
            if (enter <= L && enter < terrain &&
                (enter < best || (enter == best && hitUnit && unit->id() < hitUnit->id()))) {
                best = enter;
                hitUnit = unit;
            }
        }
        // Terrain alone only shortens the beam. Damage, splash and the impact effect need a unit
        // hit, since applyHit is called only here.
        if (hitUnit) {
            result = start_ + dir * best;
            applyHit(hitUnit, result, time);
        }
        break;
    }
    }
    return result;
}

void SimBeam::applyHit(SimEntity* hit, const ky::Vec3<float>& point, int32_t time)
{
    BeamHistory& h = beamHistory();
    if (hit) {
        if (world()->EnableWeaponDamageLogging)
            KY_LOG(Info) << "Beam: " << spec_->id << " hits " << hit->getDebugName() << " for " << spec_->damage
                         << " damage";
        switch (spec_->collision_response) {
        // Destroy removes the entity outright and ignores the spec's damage value. An army index
        // of -1 stands for no army.
        case CollisionResponse::Destroy:
            hit->removeFromGame(time, army_ ? int32_t(army_->index()) : -1);
            break;
        case CollisionResponse::Impact:
            applyWeaponDamage(world(), army_.get(), *spec_, hit, spec_->damage, time, time, false);
            break;
        default:
            KY_LOG(Error) << "Invalid Collision Response type in beam " << spec_->id << "!";
            break;
        }
        h.events.appendEvent(history(), kEventsMask, time, AmmoEvent::Fired);
        h.events.appendEvent(history(), kEventsMask, time, AmmoEvent::Collided);
    }
    // A damage volume replaces splash: when the spec has one, splash_radius is not looked at here.
    if (spec_->damage_volume) {
        // For orbital splash the volume runs from the hit point straight outward from the planet's
        // centre to 400 above its radius. With radius 600, a hit at (0, 0, 605) gives the end (0,
        // 0, 1000).
        const ky::Vec3<float> end =
            spec_->splash_damage_orbital
                ? point / (ky::length(point) + 1.1754944e-38f) * (planet_->getRadius() + 400.0f)
                : point;
        makeAmmoDamageVolume(planet_.get(), army_ ? int32_t(army_->index()) : -1, *spec_, point, end,
                             splashUnitFilter(army_.get(), *spec_, hit ? hit->id() : SimUnit::kNoEntity),
                             isDamageableFeature);
    } else if (spec_->splash_radius > 0) {
        applySplash(hit, point, time);
    }
    if (!spec_->sim_impact_effect.empty())
        SimAudioVisualEffect::create(world(), spec_->sim_impact_effect, time, time + kImpactEffectLifeMs,
                                     planet_.get(), army_.get(), point, surfaceOrientation(point));
}

void SimBeam::applySplash(SimEntity* hit, const ky::Vec3<float>& point, int32_t time)
{
    PhysicsWorld* physics = planet_->physics();
    if (!physics)
        return;
    const float R = spec_->splash_radius;
    const float F = spec_->full_damage_splash_radius;
    ky::AABB box;
    box.min = point - ky::Vec3<float>{R, R, R};
    box.max = point + ky::Vec3<float>{R, R, R};
    std::vector<DynamicObj*> candidates;
    physics->queryBox(candidates, box);
    // Sorting by body id makes the order of damage independent of the order in which the query
    // returns bodies.
    std::sort(candidates.begin(), candidates.end(),
              [](const DynamicObj* a, const DynamicObj* b) { return a->id < b->id; });
    for (DynamicObj* body : candidates) {
        SimEntity* owner = static_cast<SimEntity*>(body->owner());
        SimUnit* unit = owner ? owner->asUnit() : nullptr;
        // The directly hit unit is skipped because applyHit has already dealt with it.
        if (!unit || unit->planet() != planet_.get() || (hit && unit->id() == hit->id()))
            continue;
        if (!spec_->splash_damages_allies && isFriendlyUnit(army_.get(), unit))
            continue;
        // Measured to the box, not its centre, so a large unit is affected as soon as its edge is
        // within R.
        const float d = distanceToBox(point, body->getObb());
        if (!(d < R))
            continue;  // strict: a box exactly R away takes nothing
        // Full damage up to F, then a linear fall to zero at R. With R = 10 and F = 4, a distance
        // of 7 gives (10 - 7) / 6 = 0.5, and a distance of 2 is clamped to 1. The R <= F case
        // avoids dividing by zero or a negative number.
        const float f = R <= F ? 1.0f : std::clamp((R - d) / (R - F), 0.0f, 1.0f);
        const float amount = f * spec_->splash_damage;
        if (world()->EnableWeaponDamageLogging)
            KY_LOG(Info) << "Beam: " << spec_->id << " hits " << (unit->spec() ? unit->spec()->id : "")
                         << " via splash for " << amount << " damage";
        applyWeaponDamage(world(), army_.get(), *spec_, unit, amount, time, time, false);
    }
}

void SimBeam::end(int32_t time)
{
    // The first call fixes the retire time; later calls change nothing.
    if (ended_)
        return;
    ended_ = true;
    dropRecon();
    history()->setRetireTime(time);
    history()->markChanged();
    history()->noteMutation(time, kHistoryEndOfTime, kRetireTimeMask);
}

void SimBeam::dropRecon()
{
    if (recon_)
        recon_->unregister();
    recon_ = nullptr;
}

void SimBeam::execute(int32_t from, int32_t to)
{
    if (ended_)
        return;
    // Runs before the ends are moved below, so the recon segment shows the ends as the previous
    // tick left them.
    if (recon_)
        recon_->setSegment(start_, target_.position);
    // From the first execute on, the beam starts at the unit's position and no longer at the
    // muzzle.
    if (unit_)
        start_ = unit_->getCurrentPosition();
    SimUnit* target = liveTargetUnit();
    // Without a live target unit, which includes beams aimed at a bare position or a projectile,
    // or once the firing unit is retired, the beam ends with this tick. endTime_ moves to `to` so
    // that record stops there too.
    if (target && !(unit_ && unit_->isRetired())) {
        DynamicObj* body = target->dynamicObj();
        target_.position = body ? body->getObb().center : target->getCurrentPosition();
    } else {
        endTime_ = to;
        end(to);
        return;
    }
    if (endTime_ >= from && endTime_ <= to)
        end(endTime_);
}

void SimBeam::record(int32_t t0, int32_t t1)
{
    BeamHistory& h = beamHistory();
    // There is deliberately no test of ended_: the tick in which the beam ends must still be
    // written, up to endTime_. With an end at 5200, the tick 5100 to 5200 is recorded and the next
    // one returns early.
    const int32_t e = std::min(endTime_, t1);
    if (e <= t0)
        return;
    // Each segment starts from the value the history already has at t0, so the drawn ends move on
    // without a jump.
    h.origin.appendSegment(history(), kOriginMask, t0, h.origin.sample(t0), e, start_);
    h.termination.appendSegment(history(), kTerminationMask, t0, h.termination.sample(t0), e, target_.position);
}

void SimBeam::postRetireCleanup()
{
    // The flag makes withdrawal happen once, whether this method or detachFromWorld runs first.
    if (ticksRequested_) {
        unrequestTick(TickPhase::Execute);
        unrequestTick(TickPhase::Record);
        ticksRequested_ = false;
    }
    dropRecon();
    SimEntity::postRetireCleanup();
}

void SimBeam::detachFromWorld()
{
    // Withdrawing ticks needs the world, so it is done before the base class detaches, and skipped
    // when there is no world.
    if (world() && ticksRequested_) {
        unrequestTick(TickPhase::Execute);
        unrequestTick(TickPhase::Record);
        ticksRequested_ = false;
    }
    dropRecon();
    planet_ = nullptr;
    unit_ = nullptr;
    army_ = nullptr;
    SimEntity::detachFromWorld();
}

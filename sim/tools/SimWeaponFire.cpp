// SimWeapon: the act, the rate of fire, the shot and its muzzle, the
// ammunition and its charging, and what the weapon records.
#include <algorithm>
#include <cmath>

#include "history/UnitHistory.h"
#include "ky/Log.h"
#include "ky/Saturate.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/entities/SimAudioVisualEffect.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimBeam.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/projectiles/WeaponDamage.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/PlanetWeaponSpec.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"

namespace {

// Each tick act decides whether the weapon may shoot, tryFire holds it to its rate and ammunition,
// fire handles the delay and walks the muzzles, and fireShot turns one shot into an effect, a beam
// or a projectile. They share ammo_, lastFireTime_, and the pair scheduledShotTime_ and
// shotPending_, which carry a delayed shot from one tick to a later one. While carpetFiring_ is
// set, a salvo goes on without new target or aim tests. Separately, chargeAmmo refills ammo_ from
// the army's economy or from elapsed time, and recordTarget writes the target and count to the
// unit's history.
constexpr float kDegToRad = 0.0174532924f;
constexpr int32_t kFireEffectLifeMs = 20000;
constexpr int32_t kSpreadLayerMask = 15;  // the land, sea floor and water surface layers

ky::Quat<float> rz(float a) { return ky::Quat<float>::fromAxisAngle({0, 0, 1}, a); }
ky::Quat<float> rx(float a) { return ky::Quat<float>::fromAxisAngle({1, 0, 0}, a); }

// A defence weapon's target projectile that an earlier shot of the same
// army is already on its way to: a second interceptor would be wasted.
bool interceptedByArmy(SimWorld* world, const SimUnit* unit, const ToolSpec& spec, const TargetMessage& target)
{
    if (spec.auto_task_type != "anti_entity" || target.data.kind() != TargetType::Entity || !unit->army())
        return false;
    SimEntity* e = world->getEntity(target.data.entityId());
    SimProjectile* p = e ? e->asProjectile() : nullptr;
    return p && p->hasInterceptor(unit->army()->index());
}

}  // namespace

// Covers a square of side 2 * spread with one point per 16 square units, rounded up. A spread of
// 10 gives 20 * 20 * 0.0625 = 25 points, and a spread of 1 gives 0.25, so 1 point. Zero, negative
// and NaN spreads give 0.
int32_t SimWeapon::groundSpreadPointCount(float spread)
{
    if (!(spread > 0))
        return 0;
    const double wanted = std::ceil(double(2.0f * spread) * double(2.0f * spread) * 0.0625);
    if (!(wanted > 0))
        return 0;
    // The cap is applied while the value is still a double, because converting one beyond the
    // int32_t range is undefined.
    return wanted > double(kMaxSpreadPoints) ? kMaxSpreadPoints : int32_t(wanted);
}

// The branches run in order of precedence: a running salvo, ammunition that needs no target, a
// target already being intercepted, then the ordinary aimed shot. The last one reuses
// reachCheckAnswer_ if it was worked out for this same tick, and otherwise asks isTargetInReach.
void SimWeapon::act(int32_t from, int32_t to)
{
    (void)from;
    if (!tickRegistration_ || !ammoSpec_ || spec_->manual_fire)
        return;
    if (!carpetFiring_ && spec_->carpet_wait_for_full_ammo && ammo_ < spec_->ammo_capacity)
        return;  // a salvo starts only with a full magazine
    if (carpetFiring_ && spec_->carpet_fire) {
        tryFire(to);
    } else if (ammoSpec_->ammo_type == AmmoType::PBAOE && spec_->auto_fire_when_charged) {
        // This ammunition takes effect at the muzzle itself, so no target, solution or aim is
        // asked for.
        tryFire(to);
    } else if (isTargetSet(target_) && unit_ && interceptedByArmy(world_, unit_, *spec_, target_)) {
        clearTarget();
    } else if (isTargetSet(target_) && (reachCheckTime_ == to ? reachCheckAnswer_ : isTargetInReach()) &&
               hasSolution_ && isAimedAtTarget()) {
        // Set before tryFire, which clears it again if the magazine turns out to be empty. Later
        // ticks then take the first branch of act.
        if (spec_->carpet_fire)
            carpetFiring_ = true;
        tryFire(to);
    }
    // Without a registration act returns at once. setTarget takes a new one when it is given a set
    // target.
    if ((spec_->only_fire_once && lastFireTime_ != 0) || isIdle())
        releaseTickRegistration();
}

// True means that fire was called, not that a round has left: with a fire_delay that call may only
// have scheduled the shot.
bool SimWeapon::tryFire(int32_t time)
{
    if (!ammoSpec_ || !canFire_)
        return false;
    // A rate near zero is an interval past the end of sim time (saturated),
    // never a wrapped one that fires every tick; compared in 64 bits.
    const int32_t interval = spec_->rate_of_fire > 0 ? ky::saturatingInt32((1.0f / spec_->rate_of_fire) * 1000.0f) : 0;
    // A rate of 2 gives an interval of 500, so after a shot at 1000 a try at 1400 is refused and
    // one at 1500 passes. A lastFireTime_ of 0 stands for no shot yet and skips the test.
    if (lastFireTime_ > 0 && int64_t(time) < int64_t(lastFireTime_) + interval)
        return false;
    if (hasAmmo()) {
        fire(time);
        return true;
    }
    if (spec_->carpet_fire) {
        carpetFiring_ = false;  // the salvo ends on an empty magazine
        // fire leaves shotPending_ set throughout a salvo, so it is cleared here to make the next
        // salvo wait out its fire_delay again.
        shotPending_ = false;
    }
    return false;
}

// The answer depends on the weapon. Without carpet_fire it tells whether tryFire succeeded; with
// carpet_fire it tells whether the ammunition has run out, so a successful shot returns false.
bool SimWeapon::fireAndCheckEmpty(int32_t time)
{
    const bool fired = tryFire(time);
    if (!spec_->carpet_fire)
        return fired;
    if (fired)
        return false;
    // tryFire also fails while the rate of fire holds the weapon back, so the ammunition is looked
    // at again before it is reported as spent.
    switch (spec_->ammo_source) {
    case AmmoSource::Infinite:
        return false;
    case AmmoSource::Factory:
        return !unit_ || !unit_->getReadyStoredObject();
    default:
        return spec_->ammo_per_shot > ammo_;
    }
}

// A factory weapon counts on a finished object stored in its unit and ignores ammo_. The remaining
// sources need ammo_ to cover one whole ammo_per_shot.
bool SimWeapon::hasAmmo() const
{
    switch (spec_->ammo_source) {
    case AmmoSource::Infinite:
        return true;
    case AmmoSource::Factory:
        return unit_ && unit_->getReadyStoredObject();
    default:
        return ammo_ >= spec_->ammo_per_shot;
    }
}

// With a fire_delay this takes at least two calls. A delay of 0.5 first asked for at 1000 sets
// scheduledShotTime_ to 1500 and returns; calls before 1500 return too, and the first one at or
// after it shoots.
void SimWeapon::fire(int32_t time)
{
    if (!ammoSpec_ || !unit_)
        return;
    UnitHistory& history = unit_->unitHistory();
    // The event marks the start of the act, so calls made while a delayed shot is pending do not
    // repeat it.
    if (!(spec_->fire_delay > 0 && shotPending_))
        history.events.appendEvent(&history, kToolFireEventsMask, time, UnitEvent(fireEvent_));
    if (!shotPending_ && spec_->fire_delay > 0) {
        if (scheduledShotTime_ < time) {
            scheduledShotTime_ = addSecondsSaturated(time, spec_->fire_delay);
            shotPending_ = true;
        }
    }
    // Returning here leaves ammo_ and lastFireTime_ untouched, so waiting costs no ammunition and
    // does not restart the rate interval.
    if (spec_->fire_delay > 0 && scheduledShotTime_ > time)
        return;  // the act of a later tick fires it
    // A salvo keeps the flag, and its scheduled time is by then past, so the delay is paid once
    // per salvo and not before each shot.
    if (!spec_->carpet_fire)
        shotPending_ = false;

    const ky::Quat<float> unitOrientation = unit_->getCurrentOrientation();
    const ky::Vec3<float> unitPosition = unit_->getPosition(time);
    // One call may send several projectiles, yet ammo_per_shot is taken once, after the loop. With
    // 3 muzzles and 2 projectiles per call, the first call uses muzzles 0 and 1, the next 2 and 0.
    for (int32_t shot = 0; shot < projectilesPerFire_; ++shot) {
        ky::Vec3<float> position;
        ky::Quat<float> orientation;
        computeMuzzleTransform(unitOrientation, unitPosition, aimOrientation_, time, position, orientation);
        bool stop = false;
        fireShot(position, orientation, time, stop);
        // Leaves before lastFireTime_ is set, so the rate of fire does not hold back the next try.
        if (stop)
            return;
        if (!ammoSpec_->sim_fire_effect.empty() && unit_->planet())
            SimAudioVisualEffect::create(world_, ammoSpec_->sim_fire_effect, time, time + kFireEffectLifeMs,
                                         unit_->planet(), unit_->army(), position, orientation);
        if (spec_->self_destruct) {
            if (!unit_->isRetired() && unit_->spec())
                unit_->adjustHealth(world_, -unit_->spec()->max_health, time);
            // The unit spends itself on a single shot; the ammunition and the firing time below
            // are still recorded.
            break;
        }
        // The index persists between calls. With no muzzle offsets it returns to 0 each time.
        if (++muzzleIndex_ >= muzzleOffsets_.size())
            muzzleIndex_ = 0;
    }

    // Infinite and factory weapons do not spend ammo_. The clamp keeps the count from going below
    // zero.
    if (spec_->ammo_source == AmmoSource::Energy || spec_->ammo_source == AmmoSource::Metal ||
        spec_->ammo_source == AmmoSource::Time)
        ammo_ = std::max(0.0f, ammo_ - spec_->ammo_per_shot);
    if (unit_->isCombatUnit() && unit_->army())
        unit_->army()->inCombat[unit_->id()] = time;
    lastFireTime_ = time;
}

// Only a factory weapon that finds no usable round sets stop. The other cases return normally even
// when they create nothing.
void SimWeapon::fireShot(const ky::Vec3<float>& position, const ky::Quat<float>& orientation, int32_t time,
                         bool& stop)
{
    SimPlanet* planet = unit_->planet();
    switch (ammoSpec_->ammo_type) {
    case AmmoType::PBAOE:
        if (planet) {
            SimArmy* army = unit_->army();
            if (ammoSpec_->damage_volume)
                makeAmmoDamageVolume(planet, army ? int32_t(army->index()) : -1, *ammoSpec_, position, position,
                                     splashUnitFilter(army, *ammoSpec_, SimUnit::kNoEntity), isBurnableFeature);
            if (ammoSpec_->planet_impact_spec)
                planet->queueImpact(ImpactData{ImpactData::kHappened, nullptr, position,
                                               addSecondsSaturated(time, ammoSpec_->planet_impact_spec->delay_time)});
            leaveDecal(world_, planet, army, ammoSpec_->impact_decals, position, ky::Quat<float>{});
        }
        break;
    case AmmoType::Beam:
        SimBeam::create(world_, planet, unit_, spec_->target_layers, ammoSpec_, target_, position, time);
        break;
    case AmmoType::Projectile: {
        // Picked anew for each shot, so projectiles of one call can land apart, and picked once,
        // so create and launch receive the same point.
        const TargetMessage aimed = spreadGroundTarget(target_);
        if (spec_->ammo_source == AmmoSource::Factory) {
            SimEntity* stored = unit_->getReadyStoredObject();
            // A stored object that is not a projectile ends up null here and is treated like an
            // empty store.
            SimProjectile* round = stored ? stored->asProjectile() : nullptr;
            if (!round) {
                KY_LOG(Error) << "SimWeapon::fire - Failed to retrieve ammo from factory. [" << spec_->id << "]";
                stop = true;
                return;
            }
            // Held across the unbinding, which drops the slot's reference.
            ky::Ref<SimProjectile> held(round);
            unit_->removeFactoryObject(round, time);
            // The round is still where the factory held it, so it is moved to the muzzle before
            // launch.
            if (spec_->force_fire_from_muzzle && round->dynamicObj())
                round->dynamicObj()->warp(position, orientation, round->dynamicObj()->worldLayer);
            round->launch(aimed, muzzleVelocity_, time);
            break;
        }
        if (!planet)
            break;  // a projectile starts on a planet
        ky::Ref<SimProjectile> p = SimProjectile::create(world_, planet, unit_->army(), time, ammoSpec_, aimed,
                                                         position, orientation, true, true);
        if (p)
            p->launch(aimed, muzzleVelocity_, time);
        break;
    }
    default:
        KY_LOG(Error) << "Unknown ammo type";
        break;
    }
}

// Replaces a ground target of Seeking or Staged ammunition by a random point around it. An entity
// target, another flight type or no spread returns the target unchanged, as does a scatter that
// yields no points.
TargetMessage SimWeapon::spreadGroundTarget(const TargetMessage& target)
{
    const float s = ammoSpec_->ground_target_area_spread;
    const bool seeking =
        ammoSpec_->flight_type == FlightType::Seeking || ammoSpec_->flight_type == FlightType::Staged;
    const bool entity = target.data.kind() == TargetType::Entity && target.data.entityId() != 0xFFFFFFFFu;
    if (!seeking || entity || !(s > 0))
        return target;
    // The uncapped number is worked out again because count alone cannot tell a capped request
    // from one that exactly meets the limit. The warning appears once per weapon.
    const double wanted = std::ceil(double(2.0f * s) * double(2.0f * s) * 0.0625);
    const int32_t count = groundSpreadPointCount(s);
    if (!(wanted <= double(kMaxSpreadPoints)) && !spreadCapLogged_) {
        KY_LOG(Warn) << "SimWeapon: \"ground_target_area_spread\" " << s << " of [" << ammoSpec_->id << "] asks for "
                     << wanted << " surface points; using " << count;
        spreadCapLogged_ = true;
    }
    SimPlanet* planet = world_->getPlanet(target.planetId);
    if (!planet || count <= 0)
        return target;
    const std::vector<TargetMessage> points = planet->scatterSurfacePoints(
        uint32_t(count), target.position, s, target.orientation, kSpreadLayerMask, 0, false);
    if (points.empty())
        return target;
    // A single point needs no choice, so the world's random generator is not advanced.
    if (points.size() == 1)
        return points[0];
    return points[world_->random.next() % uint32_t(points.size())];
}

// Scatters the aim, places the muzzle with the scattered aim, then picks the orientation by flight
// type.
void SimWeapon::computeMuzzleTransform(const ky::Quat<float>& unitOrientation, const ky::Vec3<float>& unitPosition,
                                       const ky::Quat<float>& aim, int32_t time, ky::Vec3<float>& position,
                                       ky::Quat<float>& orientation)
{
    ky::Quat<float> A = aim;
    const float spread = spec_->firing_standard_deviation * kDegToRad;
    if (spread != 0) {
        // The draws have their own statements because C++ leaves the evaluation order of operands
        // open, and the order decides which draw turns which axis. A deviation of 2 degrees scales
        // each draw by about 0.035 radians.
        const float g1 = world_->random.gaussian();
        const float g2 = world_->random.gaussian();
        A = (rz(g1 * spread) * rx(g2 * spread)) * A;
    }
    const ky::Vec3<float> offset =
        muzzleIndex_ < muzzleOffsets_.size() ? muzzleOffsets_[muzzleIndex_] : ky::Vec3<float>{};
    // The offset is turned by the aim, added to the aim bone's position in unit space, then turned
    // by the unit and moved to its place in the world.
    position = unitPosition + ky::Quat<float>::rotate(unitOrientation, aimBonePosition_ + ky::Quat<float>::rotate(A, offset));
    const ky::Quat<float> Ru = unit_ ? unit_->getOrientation(time) : unitOrientation;
    if (ammoSpec_ && ammoSpec_->ammo_type == AmmoType::Projectile && ammoSpec_->flight_type == FlightType::Direct) {
        const ky::Vec3<float> d = aimPoint_ - position;
        // The tiny addend avoids a division by zero when the aim point lies on the muzzle.
        const ky::Vec3<float> dir = d / (ky::length(d) + 1.1754944e-38f);
        // Uses the unscattered aim on purpose of the correction below: fromTo turns that forward
        // onto the aim point, and the scatter in A then remains as the error of the shot.
        const ky::Vec3<float> fwd = ky::Quat<float>::rotate(Ru * aimOrientation_, ammoSpec_->local_forward);
        orientation = (ky::Quat<float>::fromTo(fwd, dir) * Ru) * A;
    } else if (ammoSpec_ && ammoSpec_->ammo_type == AmmoType::Projectile &&
               ammoSpec_->flight_type == FlightType::Ballistic) {
        orientation = (ballisticCorrection_ * Ru) * A;
    } else {
        orientation = Ru * A;
    }
}

// Keeps a demand node linked to the army's economy while an Energy or Metal weapon is short of
// ammunition. A grant of 50 over a dt of 0.1 adds 5, up to ammo_capacity.
void SimWeapon::chargeAmmo(float dt)
{
    const bool fed = spec_->ammo_source == AmmoSource::Energy || spec_->ammo_source == AmmoSource::Metal;
    if (!ammoDemand_ && fed && ammo_ < spec_->ammo_capacity && unit_ && unit_->army()) {
        auto node = std::make_unique<ArmyEconomy::Node>();
        node->startTime = -1;
        if (spec_->ammo_source == AmmoSource::Energy)
            node->demand = ResourcesMessage{spec_->ammo_demand, 0};
        else
            node->demand = ResourcesMessage{0, spec_->ammo_demand};
        unit_->army()->economy().link(*node);  // under the economy's mutex
        // Moving the unique_ptr leaves the node at the address that was linked.
        ammoDemand_ = std::move(node);
    }
    // Comes before the grant, so without a solution the weapon holds at most what one call adds.
    if (spec_->charge_ammo_when_targeting && !hasSolution_)
        ammo_ = 0;
    if (ammoDemand_) {
        // The economy grants the node its effective rate in its own phase.
        const float granted = spec_->ammo_source == AmmoSource::Energy ? ammoDemand_->effective.energy
                                                                       : ammoDemand_->effective.metal;
        ammo_ = std::min(ammo_ + granted * dt, spec_->ammo_capacity);
        // Exact comparison works because std::min returns the capacity itself once it is reached.
        if (ammo_ == spec_->ammo_capacity)
            freeAmmoDemand();
    }
    // The count is elapsed time here: a capacity of 3 fills after dt values adding up to 3.
    if (spec_->ammo_source == AmmoSource::Time)
        ammo_ = std::min(ammo_ + dt, spec_->ammo_capacity);
}

void SimWeapon::prefetchRecord(const UnitHistory& history) const
{
    // The weapon's block is long: the ammunition test reads the spec's
    // ammunition fields and the weapon's count, the aim claim the target,
    // recordAim the angles, each on a line of its own.
    __builtin_prefetch(&spec_->ammo_source);
    __builtin_prefetch(&target_);
    __builtin_prefetch(&ammo_);
    __builtin_prefetch(&mCurrentYaw);
    SimTool::prefetchRecord(history);
    if (recordIndex_ >= 0 && recordIndex_ < UnitHistory::kWeaponSlots)
        fetchLastKey(history.weaponTarget[recordIndex_]);
}

void SimWeapon::recordTarget(int32_t, int32_t to, UnitHistory& history)
{
    // The index selects both the history curve and the bit shifted from kToolWeaponTargetMask, so
    // one outside 0 to 3 records nothing.
    if (recordIndex_ < 0 || recordIndex_ > 3)
        return;
    const int32_t t = to;
    // A ground target or no target is written as 0xFFFFFFFF.
    const uint32_t id = target_.data.kind() == TargetType::Entity ? target_.data.entityId() : 0xFFFFFFFFu;
    history.weaponTarget[recordIndex_].appendStep(&history, kToolWeaponTargetMask << recordIndex_, t, id);
    // The unit has one ammunition curve, not one per slot, so only a weapon flagged as reporter
    // writes to it.
    if (ammoReporter_)
        history.weaponCurrentAmmo.appendImpulse(&history, kToolAmmoMask, t, ammo_);
}

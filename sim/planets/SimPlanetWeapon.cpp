// A planet as a weapon: launching a movable planet at another, the planet
// weapon's aim, charge and shot with its effects, and the planet commands'
// entries of the SimWorld, which act only for the army that steers the
// planet or holds its weapon.
#include <cmath>
#include <string>

#include "history/AudioVisualEffectHistory.h"
#include "history/PlanetHistory.h"
#include "ky/Log.h"
#include "ky/Quat.h"
#include "physics/WorldLayer.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/celestial/CelestialSystem.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/armies/SimArmy.h"
#include "sim/entities/SimAudioVisualEffect.h"
#include "sim/planets/OrbitalThrustResolver.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/PlanetWeaponSpec.h"

namespace {

// Drives a planet along two paths, a flight into another planet and a weapon shot. The SimWorld
// commands check the army's control, then call into SimPlanet, which sets the steering fields of
// the CelestialBody and writes matching steps into the PlanetHistory curves. Later calls of
// superviseLaunch and updatePlanetWeapon read both again to end a flight or to move the weapon
// from Aiming through Firing back to Idle. The paths meet in two places: a launch first resets the
// weapon, and fireWeaponAt does nothing while the targetPlanet curve names a target.
constexpr float kLaunchSpeedMultiplier = 10.0f;
constexpr float kLaunchTurnRate = 0.7853982f;  // 45 degrees per second
// About 5.7 degrees. The weapon may fire while still this far off the line to its target.
constexpr float kAlignedAngle = 0.1f;          // radians
constexpr int32_t kShotEffectLifeMs = 25000;
constexpr int32_t kTargetDeathDelayMs = 3000;
constexpr int32_t kWeaponIdleDelayMs = 2000;
constexpr float kKillSpreadSeconds = 3.0f;
constexpr int32_t kSurfaceLayers = 71;  // LandHorizontal, LandVertical, Structure, WaterSurface
// Marks an absent army or planet in PlanetWeaponInfo. The signed targetPlanet curve uses -1 for
// the same purpose, which has the same 32 bits.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr const char* kImpactEffect = "/qv/effects/specs/metal_weapon_impact_explosion_ent.json";
constexpr const char* kPlanetEffect = "/qv/effects/specs/metal_weapon_planet_explosion_ent.json";
constexpr const char* kExitEffect = "/qv/effects/specs/metal_weapon_impact_exit_explosion_ent.json";

// Local forward axis of planets and effects: orientations here are read, or built, by where they
// carry +Z.
const ky::Vec3<float> kForward{0, 0, 1};

ky::Quat<float> fromZTo(const ky::Vec3<float>& v) { return ky::Quat<float>::fromTo(kForward, v); }

// Guards against sampling an empty curve. A planet without weapon history gets an info with no
// army and no target, its state left as PlanetWeaponInfo initialises it. Callers change a copy of
// the result and append it, so the fields they don't touch carry over.
PlanetWeaponInfo weaponInfoAt(const PlanetHistory& h, int32_t time)
{
    if (h.weaponInfo.empty()) {
        PlanetWeaponInfo none;
        none.controllingArmy = kNone;
        none.targetPlanet = kNone;
        return none;
    }
    return h.weaponInfo.sample(time);
}

// A glide from the curve's last key to v at t; a jump when the last key is at t.
template <class T> void moveTo(LinearCurve<T>& curve, EntityHistory* history, uint64_t mask, int32_t t, const T& v)
{
    // A segment needs a start earlier than its end. With the last key at 1000, a call for 1100
    // glides over 1000 to 1100, while a call for 1000 or 900 has no span to cover and sets the
    // value at once.
    if (curve.empty() || curve.back().time >= t) {
        curve.appendImpulse(history, mask, t, v);
        return;
    }
    const auto last = curve.back();
    curve.appendSegment(history, mask, last.time, last.value, t, v);
}

}  // namespace

// --- launch -------------------------------------------------------------------

void SimPlanet::launchAt(int32_t time, SimPlanet* target)
{
    if (!target || !target->hasTerrain())
        return;
    CelestialBody* body = celestialBody_;
    CelestialBody* goal = target->getCelestialBody();
    // A planet that is not there (destroyed, waiting to respawn) goes nowhere
    // and cannot be aimed at; nor can a planet be launched at itself.
    if (!body || !goal || target == this) {
        KY_LOG(Error) << "SimPlanet::launchAt refused for [" << id() << "]: target [" << target->id() << "] "
                      << (target == this ? "is the planet itself" : "or this planet has no body");
        return;
    }
    // A body already under way keeps its present course; a second launch neither redirects nor
    // restarts it.
    if (!body->mItinerary.empty() || body->mTarget)
        return;
    // Ends any aiming, so the body's mFaceTarget no longer competes with the face direction set
    // below. A weapon that is already Firing is left as it is.
    resetWeaponInfo(time);
    KY_LOG(Info) << "Planet Launch initiated!";
    KY_LOG(Info) << "Source planet: " << id() << " target planet: " << target->id();
    body->transferToImpact(goal);
    body->mOrbitalSpeedMult = kLaunchSpeedMultiplier;
    PlanetHistory& h = planetHistory();
    // This step is what marks the planet as launched: superviseLaunch acts only while the value is
    // not -1, and fireWeaponAt refuses for as long.
    h.targetPlanet.appendStep(&h, kTargetPlanetMask, time, int32_t(target->id()));
    if (thrustResolver_) {
        const int32_t army = thrustResolver_->activeArmy();
        thrustResolver_->activateThrusters(time, army);
        ky::Vec3<float> sum{0, 0, 0};
        int count = 0;
        // Only engines of the army in control count toward the push; units without an army or of
        // another army are skipped, as is everything when no army is active.
        for (SimUnit* u : thrustResolver_->thrusters()) {
            if (army == OrbitalThrustResolver::kNoArmy || !u->army() || int32_t(u->army()->id()) != army)
                continue;
            sum += u->getCurrentPosition();
            ++count;
        }
        if (count > 1)
            sum = sum * (1.0f / float(count));
        // Away from the engines: they push the planet from behind.
        body->mFaceDirection = -ky::normalize(sum);
    } else {
        // With no engines to put behind it, the planet keeps the heading it already has.
        body->mFaceDirection = ky::Quat<float>::rotate(body->mOrientation, kForward);
    }
    body->mTurnRate = kLaunchTurnRate;
}

// Stops the body and hands it back to a gravity well. It touches neither the engines nor the
// targetPlanet curve, so callers must shut down the one and write -1 to the other themselves.
void SimPlanet::cancelFlight()
{
    CelestialBody* body = celestialBody_;
    if (!body)
        return;
    body->clearMovement();
    body->mTransitBegin = 0;
    body->mTransferTargetRadius = 0;
    body->mTransferDepartureRadius = 0;
    // Comes last, once the old movement and transfer values are cleared, so that the well is
    // chosen for a body no longer in transit.
    world()->starSystem->chooseGravWell(*body);
}

// Ends a launch in one of two ways. If the body has lost its target, the flight is over and just
// the engines and the history are closed. If the target is still there but no army holds the
// thrust, the flight itself is cancelled too, unless the impact is imminent, when the planet flies
// on without a controller.
void SimPlanet::superviseLaunch(int32_t from, bool imminent)
{
    if (!thrustResolver_ || !celestialBody_)
        return;
    PlanetHistory& h = planetHistory();
    // No launch is recorded, so there is nothing to end. This also keeps a finished launch from
    // appending another -1 on later calls.
    if (h.targetPlanet.empty() || h.targetPlanet.sample(from) == -1)
        return;
    if (!celestialBody_->mTarget) {
        thrustResolver_->deactivateThrusters(from);
        h.targetPlanet.appendStep(&h, kTargetPlanetMask, from, -1);
        return;
    }
    if (!imminent && thrustResolver_->activeArmy() == OrbitalThrustResolver::kNoArmy) {
        thrustResolver_->deactivateThrusters(from);
        h.targetPlanet.appendStep(&h, kTargetPlanetMask, from, -1);
        cancelFlight();
    }
}

void SimPlanet::cancelMove(int32_t time)
{
    PlanetHistory& h = planetHistory();
    // Once the collision is flagged as imminent the move can no longer be called off, the same
    // rule superviseLaunch follows for lost control.
    if (!h.collisionImminent.empty() && h.collisionImminent.sample(time))
        return;
    if (thrustResolver_)
        thrustResolver_->deactivateThrusters(time);
    h.targetPlanet.appendStep(&h, kTargetPlanetMask, time, -1);
    cancelFlight();
}

// --- the planet weapon ----------------------------------------------------------

void SimPlanet::fireWeaponAt(SimPlanet* target, int32_t time)
{
    if (!weaponSpec_ || !target || !target->hasTerrain())
        return;
    PlanetHistory& h = planetHistory();
    // A planet in flight needs its facing for the launch, so it cannot be turned to aim the
    // weapon.
    if (!h.targetPlanet.empty() && h.targetPlanet.sample(time) != -1)
        return;
    CelestialBody* body = celestialBody_;
    CelestialBody* goal = target->getCelestialBody();
    if (!body || !goal || target == this) {
        KY_LOG(Error) << "SimPlanet::fireWeaponAt refused for [" << id() << "]: target [" << target->id() << "] "
                      << (target == this ? "is the planet itself" : "or this planet has no body");
        return;
    }
    // Charging counts from here, so a repeated order, even at the same target, starts the charge
    // again.
    aimStartTime_ = time;
    // Turns the body and also identifies the target: updatePlanetWeapon finds the planet through
    // this pointer, not through the id in the history.
    body->mFaceTarget = goal;
    body->mTurnRate = weaponSpec_->turn_rate;
    PlanetWeaponInfo info = weaponInfoAt(h, time);
    info.targetPlanet = target->id();
    info.state = PlanetWeaponState::Aiming;
    h.weaponInfo.appendStep(&h, kWeaponInfoMask, time, info);
}

void SimPlanet::cancelWeaponFire(int32_t time) { resetWeaponInfo(time); }

// Returns the weapon to Idle without a target, keeping the controlling army in the info.
void SimPlanet::resetWeaponInfo(int32_t time)
{
    PlanetHistory& h = planetHistory();
    PlanetWeaponInfo info = weaponInfoAt(h, time);
    // A shot has already written its own Idle step for a later time, and its effects still follow
    // the target through mFaceTarget. Resetting now would put a step before that one and cut the
    // link.
    if (info.state == PlanetWeaponState::Firing)
        return;
    if (celestialBody_)
        celestialBody_->mFaceTarget = nullptr;
    info.targetPlanet = kNone;
    info.state = PlanetWeaponState::Idle;
    h.weaponInfo.appendStep(&h, kWeaponInfoMask, time, info);
}

// Advances the weapon by one step. The state is read at the start of the interval, while the
// charge, the alignment and the effects are taken at its end.
void SimPlanet::updatePlanetWeapon(int32_t from, int32_t to)
{
    PlanetHistory& h = planetHistory();
    const PlanetWeaponState state = weaponInfoAt(h, from).state;
    CelestialBody* body = celestialBody_;
    // Without a body, an aim target or an army in control the weapon cannot go on; an aim in
    // progress is dropped.
    if (!body || !body->mFaceTarget || !weaponControl.controllingArmy()) {
        if (state == PlanetWeaponState::Aiming)
            resetWeaponInfo(from);
        return;
    }
    // Found by its body, which is only compared: a body that left the
    // system is not followed.
    SimPlanet* target = nullptr;
    for (const ky::Ref<SimPlanet>& p : world()->planets)
        if (p->getCelestialBody() == body->mFaceTarget)
            target = p.get();
    if (!target) {
        resetWeaponInfo(from);
        return;
    }
    switch (state) {
    case PlanetWeaponState::Idle:
        // Reached after a shot when its queued Idle step takes effect. Letting go of the aim
        // target frees the facing, and dropping the effect references ends their updates.
        body->mFaceTarget = nullptr;
        weaponImpactEffect_ = nullptr;
        weaponExitEffect_ = nullptr;
        break;
    case PlanetWeaponState::Aiming: {
        // Charge and alignment must both be met. With aiming begun at 10000 and a charge_up_time
        // of 5000, the first interval that can fire ends at 15000 or later.
        if (!weaponSpec_ || to - aimStartTime_ < weaponSpec_->charge_up_time)
            break;
        const PlanetHistory& th = target->planetHistory();
        const ky::Vec3<float> here = h.pos.sample(to);
        const ky::Vec3<float> forward = ky::Quat<float>::rotate(h.orient.sample(to), kForward);
        const ky::Vec3<float> dir = ky::normalize(th.pos.sample(to) - here);
        // Otherwise the body goes on turning toward its aim target.
        if (ky::angleBetween(forward, dir) <= kAlignedAngle)
            firePlanetWeapon(target, from, to);
        break;
    }
    case PlanetWeaponState::Firing:
        updateWeaponEffects(target, to);
        break;
    default:
        break;
    }
}

// Unit vector from the target's centre to this planet, in the target's own rotating frame, since
// the effects are placed relative to the target. The conjugate undoes the target's orientation.
// With the target at the origin and this planet at (0, 0, 1000), an unturned target gives (0, 0,
// 1), and one turned half round about Y gives (0, 0, -1).
ky::Vec3<float> SimPlanet::weaponDirection(SimPlanet& target, int32_t time) const
{
    const PlanetHistory& h = planetHistory();
    const PlanetHistory& th = target.planetHistory();
    const ky::Vec3<float> there = th.pos.sample(time);
    const ky::Quat<float> turn = th.orient.sample(time);
    return ky::normalize(ky::Quat<float>::rotate(turn.conjugate(), h.pos.sample(time) - there));
}

// Finds where a ray along dir meets the target's surface, in the target's frame. It runs inward
// from the highest surface to the lowest ground, so hills, structures and water are met from
// outside. Without geometry or a hit, the nominal radius serves. dir must have unit length, as it
// is scaled by distances from the centre.
ky::Vec3<float> SimPlanet::weaponSurfacePoint(SimPlanet& target, const ky::Vec3<float>& dir) const
{
    const PhysicsWorld* physics = target.physics();
    const CollisionGeometry* geometry = physics ? physics->collisionGeometry.get() : nullptr;
    if (geometry) {
        const CollisionSegment segment{dir * target.getMaxSurfaceRadius(), dir * target.getMinGroundHeight()};
        const SegmentHitResult hit = geometry->segmentHitTest(segment, kSurfaceLayers, false, false);
        if (hit.mesh)
            return hit.point;
    }
    return dir * target.getRadius();
}

// Carries out the shot and writes its whole course ahead. For a shot at 50000, the weapon is
// Firing from 50000 and Idle from 52000, the target is dead from 53000, and the effects live until
// 75000.
void SimPlanet::firePlanetWeapon(SimPlanet* target, int32_t from, int32_t to)
{
    if (!target || !target->hasTerrain())
        return;
    KY_LOG(Info) << "SimPlanet::firePlanetWeapon fired. Source: [" << id() << "]  Target: [" << target->id() << "]";
    SimWorld& w = *world();
    const ky::Vec3<float> dir = weaponDirection(*target, to);
    const ky::Vec3<float> impact = weaponSurfacePoint(*target, dir);
    SimArmy* controller = weaponControl.controllingArmy();
    // The kills are credited to the army holding the weapon, or to -1 if there is none.
    target->killEntitiesOnPlanet(to, controller ? int32_t(controller->index()) : -1, kKillSpreadSeconds);

    // Carries the effect's +Z onto dir, which points from the target's centre toward the weapon.
    const ky::Quat<float> inward = fromZTo(dir);
    weaponImpactEffect_ =
        SimAudioVisualEffect::create(&w, kImpactEffect, to, to + kShotEffectLifeMs, target, nullptr, impact, inward);
    // Sits at the target's centre and is not kept in a member, so updateWeaponEffects doesn't move
    // it as it does the other two.
    SimAudioVisualEffect::create(&w, kPlanetEffect, to, to + kShotEffectLifeMs, target, nullptr,
                                 ky::Vec3<float>{0, 0, 0}, inward);
    // The shot leaves on the far side, straight through the centre from the impact.
    const ky::Vec3<float> exit = weaponSurfacePoint(*target, -dir);
    weaponExitEffect_ = SimAudioVisualEffect::create(&w, kExitEffect, to, to + kShotEffectLifeMs, target, nullptr,
                                                     exit, fromZTo(-dir));

    PlanetHistory& h = planetHistory();
    // Sampled at the start of the interval, when the state was still Aiming, so the Firing step
    // keeps the target and the army.
    PlanetWeaponInfo info = weaponInfoAt(h, from);
    info.state = PlanetWeaponState::Firing;
    h.weaponInfo.appendStep(&h, kWeaponInfoMask, to, info);
    PlanetHistory& th = target->planetHistory();
    th.dead.appendStep(&th, kDeadMask, to + kTargetDeathDelayMs, true);
    // The same info is reused for the later step, so the controlling army outlasts the shot and
    // the weapon can be ordered again.
    info.targetPlanet = kNone;
    info.state = PlanetWeaponState::Idle;
    h.weaponInfo.appendStep(&h, kWeaponInfoMask, to + kWeaponIdleDelayMs, info);
}

// Keeps the impact and exit points on the line between the two planets. Both planets move and the
// target turns, so the line shifts within the target's frame and the surface has to be tested
// anew.
void SimPlanet::updateWeaponEffects(SimPlanet* target, int32_t time)
{
    if (!target)
        return;
    const ky::Vec3<float> dir = weaponDirection(*target, time);
    if (weaponImpactEffect_) {
        AudioVisualEffectHistory& e = weaponImpactEffect_->effectHistory();
        moveTo(e.pos, &e, SimAudioVisualEffect::kPosMask, time, weaponSurfacePoint(*target, dir));
        moveTo(e.orient, &e, SimAudioVisualEffect::kOrientMask, time, fromZTo(dir));
    }
    if (weaponExitEffect_) {
        AudioVisualEffectHistory& e = weaponExitEffect_->effectHistory();
        moveTo(e.pos, &e, SimAudioVisualEffect::kPosMask, time, weaponSurfacePoint(*target, -dir));
        moveTo(e.orient, &e, SimAudioVisualEffect::kOrientMask, time, fromZTo(-dir));
    }
}

// --- the commands ---------------------------------------------------------------

namespace {

// The planet and the issuing army of a planet command, or null with the
// reason logged.
SimPlanet* commandPlanet(SimWorld& world, const char* what, int32_t armyIndex, uint32_t planetId, SimArmy*& army)
{
    // armyIndex is a position in world.armies, not an army id; negative and too large values both
    // end as null.
    army = armyIndex >= 0 && size_t(armyIndex) < world.armies.size() ? world.armies[size_t(armyIndex)].get()
                                                                       : nullptr;
    if (!army) {
        KY_LOG(Error) << "SimWorld::" << what << ": invalid army index used [" << armyIndex << "]";
        return nullptr;
    }
    SimPlanet* planet = world.getPlanet(planetId);
    if (!planet)
        KY_LOG(Error) << "SimWorld::" << what << ": no planet [" << int32_t(planetId) << "]";
    // A non-null planet implies that army is set as well, which is why callers test only the
    // planet before using both.
    return planet;
}

// The resolver stores an army id, not the index the commands receive, so the comparison is by id.
// An unheld thrust matches no army.
bool holdsThrust(SimPlanet& planet, const SimArmy& army)
{
    const OrbitalThrustResolver* r = planet.thrustResolver();
    return r && r->activeArmy() != OrbitalThrustResolver::kNoArmy && r->activeArmy() == int32_t(army.id());
}

// An unheld weapon has a null controller, which never equals the address of a real army.
bool holdsWeapon(SimPlanet& planet, const SimArmy& army) { return planet.weaponControl.controllingArmy() == &army; }

void refuse(const char* what, const SimArmy& army, const SimPlanet& planet, const char* control)
{
    KY_LOG(Error) << "SimWorld::" << what << ": army [" << army.index() << "] does not hold the " << control
                  << " of planet [" << planet.id() << "]";
}

}  // namespace

bool SimWorld::issuePlanetAttack(int32_t armyIndex, uint32_t planetId, uint32_t targetPlanetId)
{
    SimArmy* army = nullptr;
    SimPlanet* planet = commandPlanet(*this, "issuePlanetAttack", armyIndex, planetId, army);
    if (!planet)
        return false;
    SimPlanet* target = getPlanet(targetPlanetId);
    if (!target) {
        KY_LOG(Error) << "SimWorld::issuePlanetAttack: no target planet [" << int32_t(targetPlanetId) << "]";
        return false;
    }
    if (!holdsThrust(*planet, *army)) {
        refuse("issuePlanetAttack", *army, *planet, "thrust control");
        return false;
    }
    // True means the order was accepted and passed on. launchAt may still decline, for example
    // when the planet is already in flight.
    planet->launchAt(now(), target);
    return true;
}

bool SimWorld::issuePlanetFireWeapon(int32_t armyIndex, uint32_t planetId, uint32_t targetPlanetId)
{
    SimArmy* army = nullptr;
    SimPlanet* planet = commandPlanet(*this, "issuePlanetFireWeapon", armyIndex, planetId, army);
    if (!planet)
        return false;
    SimPlanet* target = getPlanet(targetPlanetId);
    if (!target) {
        KY_LOG(Error) << "SimWorld::issuePlanetFireWeapon: no target planet [" << int32_t(targetPlanetId) << "]";
        return false;
    }
    if (!holdsWeapon(*planet, *army)) {
        refuse("issuePlanetFireWeapon", *army, *planet, "weapon");
        return false;
    }
    planet->fireWeaponAt(target, now());
    return true;
}

bool SimWorld::issuePlanetCancelMove(int32_t armyIndex, uint32_t planetId)
{
    SimArmy* army = nullptr;
    SimPlanet* planet = commandPlanet(*this, "issuePlanetCancelMove", armyIndex, planetId, army);
    if (!planet)
        return false;
    if (!holdsThrust(*planet, *army)) {
        refuse("issuePlanetCancelMove", *army, *planet, "thrust control");
        return false;
    }
    // The result stays true even when cancelMove leaves the flight alone because the impact is
    // imminent.
    planet->cancelMove(now());
    return true;
}

bool SimWorld::issuePlanetCancelFireWeapon(int32_t armyIndex, uint32_t planetId)
{
    SimArmy* army = nullptr;
    SimPlanet* planet = commandPlanet(*this, "issuePlanetCancelFireWeapon", armyIndex, planetId, army);
    if (!planet)
        return false;
    if (!holdsWeapon(*planet, *army)) {
        refuse("issuePlanetCancelFireWeapon", *army, *planet, "weapon");
        return false;
    }
    // Stops an aim only. After the shot the weapon runs on to its queued Idle step, and the
    // command still returns true.
    planet->cancelWeaponFire(now());
    return true;
}

// Translates the resolver's army id into the index the commands take. It gives -1 when there is no
// resolver or world, when the active id is negative, or when no army has that id.
int32_t SimPlanet::thrustControlArmyIndex() const
{
    if (!thrustResolver_ || !world())
        return -1;
    const int32_t active = thrustResolver_->activeArmy();
    SimArmy* army = active >= 0 ? world()->getArmy(uint32_t(active)) : nullptr;
    return army ? int32_t(army->index()) : -1;
}

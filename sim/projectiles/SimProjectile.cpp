// SimProjectile: creation, launch, target tracking, lifetime, the tick and
// the way out.
#include "sim/projectiles/SimProjectile.h"

#include "trelproto/records/SimResumeState.h"

#include <stdexcept>
#include <utility>

#include "history/HistoryWorld.h"
#include "history/ProjectileHistory.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/celestial/CelestialSystem.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/ProjectileMotion.h"
#include "sim/tools/SimTool.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconRecord.h"
#include "sim/components/ModelBones.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/SimUnit.h"
#include "sim/units/Transporter.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/SpecCallbacks.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/resources/ResourceSystem.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/SpecLib.h"

namespace {

// Keeps the division in postLoadFixup defined when a recorded position has zero length: zero
// divided by this tiny value is still zero, while any ordinary length swallows the addition
// unchanged.
constexpr float kGuard = 1.1754944e-38f;

ProjectileHistory& projectileHistoryOf(SimEntity* entity)
{
    // The downcast holds because both constructors hand SimEntity a ProjectileHistory; a new
    // constructor must do the same.
    return static_cast<ProjectileHistory&>(*entity->history());
}

TargetMessage entityTarget(uint32_t planetId, const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                           uint32_t id)
{
    TargetMessage t;
    t.planetId = planetId;
    t.position = position;
    t.orientation = orientation;
    t.data.setEntity(id);
    return t;
}

// An entity message whose id is 0xFFFFFFFF counts as a plain spot, so callers fall back to
// target.position instead of looking up an entity.
bool isEntityTarget(const TargetMessage& t)
{
    return t.data.kind() == TargetType::Entity && t.data.entityId() != 0xFFFFFFFFu;
}

}  // namespace

// Returns null after logging when world, planet, army or spec is missing, so callers must test the
// result. The constructor dereferences all four without checking them again.
ky::Ref<SimProjectile> SimProjectile::create(SimWorld* world, SimPlanet* planet, SimArmy* army, int32_t time,
                                             const AmmoSpec* spec, const TargetMessage& target,
                                             const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                                             bool built, bool launched)
{
    if (!world || !planet || !army || !spec) {
        KY_LOG(Error) << "SimProjectile::create - a projectile needs a world, a planet, an army and its ammunition";
        return nullptr;
    }
    return ky::Ref<SimProjectile>(
        new SimProjectile(world, planet, army, time, spec, target, position, orientation, built, launched));
}

// Throws instead of returning null. The history is taken by rvalue reference and moved only after
// the checks pass, so when this throws the caller's pointer still owns it.
ky::Ref<SimProjectile> SimProjectile::createFromHistory(SimWorld* world, std::unique_ptr<ProjectileHistory>&& history,
                                                        const AmmoSpec* spec)
{
    const ProjectileHistory& h = *history;
    // The loading constructor samples planet and pos and orient at the current time, and
    // setupPhysics reads the itinerary to choose between a planet body and a celestial one, so
    // each of these curves needs at least one key.
    const std::pair<const char*, bool> required[] = {
        {"planet", h.planet.empty()},
        {"celestial_itinerary", h.celestialItinerary.empty()},
        {"pos", h.pos.empty()},
        {"orient", h.orient.empty()},
    };
    for (const auto& [name, empty] : required)
        if (empty)
            throw std::runtime_error("projectile history " + std::to_string(h.id()) + " [" + h.specid +
                                     "] has no \"" + name + "\" keys");
    if (!spec)
        throw std::runtime_error("projectile history " + std::to_string(h.id()) + " has no ammunition spec");
    return ky::Ref<SimProjectile>(new SimProjectile(world, std::move(history), spec));
}

// Order matters here: the target is settled first, then the curves get their first keys, then
// setupPhysics reads those curves, and the recon layer comes last because updateRecon looks at the
// new body.
SimProjectile::SimProjectile(SimWorld* world, SimPlanet* planet, SimArmy* army, int32_t time, const AmmoSpec* spec,
                             const TargetMessage& target, const ky::Vec3<float>& position,
                             const ky::Quat<float>& orientation, bool built, bool launched)
    : SimEntity(world, std::make_unique<ProjectileHistory>(world->historyWorld, world->nextEntityId(), time, spec->id,
                                                           army->id())),
      army_(army),
      planet_(planet),
      spec_(spec),
      target_(target)
{
    aimPoint_ = target.position;
    // -1 stands for a round that is not finished yet.
    completionTime_ = built ? time : -1;
    if (target_.planetId != 0xFFFFFFFFu && spec_->collision_check == CollisionCheck::Ground)
        adjustTargetToGround();
    updateTarget(time);

    const ky::Vec3<float> velocity =
        launched ? ky::Quat<float>::rotate(orientation, spec_->local_forward) * spec_->initial_velocity
                 : ky::Vec3<float>{};

    ProjectileHistory& h = projectileHistory();
    EntityHistory* e = history();
    // The empty itinerary has to be in place before setupPhysics runs: an empty sample there means
    // the round is not in transfer and gets a body on its planet.
    h.celestialItinerary.appendStep(e, kCelestialItineraryMask, time, {});
    h.orbitalParameters.appendStep(e, kOrbitalParametersMask, time, OrbitalParameters{});
    h.planet.appendStep(e, kPlanetMask, time, planet->id());
    h.attachParent.appendStep(e, kAttachParentMask, time, kNoEntity);
    h.attachBone.appendStep(e, kAttachBoneMask, time, std::string());
    h.pos.appendImpulse(e, kPosMask, time, position);
    h.orient.appendImpulse(e, kOrientMask, time, orientation);
    h.builtFrac.appendImpulse(e, kBuiltFracMask, time, built ? 1.0f : 0.0f);
    h.events.appendEvent(e, kEventsMask, time, AmmoEvent::Spawned);
    h.meshHidden.appendStep(e, kMeshHiddenMask, time, false);
    // updateTarget normally writes the first target key, but it returns early when the target
    // entity does not exist, is dead or is on another planet. This fills the gap so the curve has
    // a key from the start.
    if (h.target.empty())
        h.target.appendStep(e, kTargetMask, time, target_);
    // Stage -1 means no stage has begun; makeMotion turns any negative stage into 0 when it builds
    // a seeking model.
    h.stage.appendStep(e, kStageMask, time, ProjectileStage(-1));

    setupPhysics(time, position, orientation, velocity);
    if (world->reconDatabase) {
        recon_ = ky::Ref<ReconRecord>(new ReconRecord(
            world->reconDatabase.get(), int32_t(army->index()), id(), int32_t(planet->id()), 0,
            {&h.observabilityFlags, &h, kObservabilityFlagsMask}, ReconRecord::State::Complete, position,
            position, 5.0f));
        recon_->update(spec_->recon.observable, time, true);
        updateRecon(position);
    }
    // A lifetime of zero or less sets no death time here. A round created unlaunched gets its
    // death time in launch() instead, so time spent waiting in a factory or carrier does not count
    // against it.
    if (launched && spec_->lifetime > 0)
        deathTime_ = addSecondsSaturated(time, spec_->lifetime);
    launched_ = false;  // launch() sets it; a weapon launches at once
    if (launched)
        launched_ = true;
    makeCarrierFacets();
    loadModel();
    requestTicks();
}

// Rebuilds the live object from its recorded curves as they stand at the current world time.
// Target, flight model and launched_ are not restored here; postLoadFixup and takeResume do that
// afterwards.
SimProjectile::SimProjectile(SimWorld* world, std::unique_ptr<ProjectileHistory> history, const AmmoSpec* spec)
    : SimEntity(world, std::move(history)), spec_(spec)
{
    const int32_t t = world->now();
    ProjectileHistory& h = projectileHistory();
    // If no army has the recorded id, army_ stays null and the round gets no recon record below.
    for (const ky::Ref<SimArmy>& a : world->armies)
        if (a->id() == h.army)
            army_ = a;
    planet_ = world->getPlanet(h.planet.sample(t));
    // Only the last build key decides. With keys 0.0 at 1000 and 1.0 at 4000 the completion time
    // is 4000; if the last value is below 1.0, completionTime_ keeps its initial value.
    if (!h.builtFrac.empty()) {
        const auto& keys = h.builtFrac.keys();
        if (!keys.empty() && keys.back().value >= 1.0f)
            completionTime_ = keys.back().time;
    }
    const ky::Vec3<float> position = h.pos.sample(t);
    const ky::Quat<float> orientation = h.orient.sample(t);
    // Velocity is derived from the last millisecond of the path, times 1000 to give units per
    // second: a move of 0.05 between t - 1 and t becomes 50. A round at rest yields zero, which
    // postLoadFixup takes as not in flight.
    const ky::Vec3<float> a = h.pos.sample(t - 1);
    const ky::Vec3<float> b = h.pos.sample(t);
    setupPhysics(t, position, orientation, (b - a) * 1000.0f);
    if (world->reconDatabase && army_) {
        recon_ = ky::Ref<ReconRecord>(new ReconRecord(
            world->reconDatabase.get(), int32_t(army_->index()), id(), planet_ ? int32_t(planet_->id()) : -1, 0,
            {&h.observabilityFlags, &h, kObservabilityFlagsMask}, ReconRecord::State::Complete, position,
            position, 5.0f));
        recon_->update(spec_->recon.observable, t, false);
        updateRecon(position);
    }
    makeCarrierFacets();
    loadModel();
    requestTicks();
}

// Both bodies must have been let go before destruction, either by shutdown(), which destroys them,
// or by detachFromWorld(), which only drops the pointers. Reaching this point with one still set
// is treated as fatal.
SimProjectile::~SimProjectile()
{
    if (mCelestialBody)
        ky::fatalf("Projectile dtor called while with a non-null mCelestialBody!");
    if (mDynamicObj)
        ky::fatalf("Projectile dtor called while with a non-null mDynamicObj!");
}

ProjectileHistory& SimProjectile::projectileHistory() const
{
    return projectileHistoryOf(const_cast<SimProjectile*>(this));
}

std::string SimProjectile::getDebugName() const { return spec_ ? spec_->id : std::string("Unknown SimEntity"); }

// The flag keeps requests and withdrawals paired: postRetireCleanup and detachFromWorld withdraw
// both phases only while it is set, then clear it.
void SimProjectile::requestTicks()
{
    if (ticksRequested_)
        return;
    requestTick(TickPhase::Plan);
    requestTick(TickPhase::Execute);
    ticksRequested_ = true;
}

void SimProjectile::makeCarrierFacets()
{
    ProjectileHistory& h = projectileHistory();
    if (spec_->attachable) {
        // The attachable works on the projectile's own curves. While attachParent names an entity,
        // pos and orient are offsets from the parent's bone and not planet coordinates, which is
        // why getPosition and getOrientation check the parent first.
        SimAttachable::Bindings b{{&h.attachParent, history(), kAttachParentMask},
                                  {&h.attachBone, history(), kAttachBoneMask},
                                  {&h.pos, history(), kPosMask},
                                  {&h.orient, history(), kOrientMask}};
        attachable_ = std::make_unique<SimAttachable>(this, spec_->attachable, b);
    }
    if (spec_->transporter)
        transporter_ = std::make_unique<Transporter>(this, spec_->transporter);
}

// Blocks until the resource is fetched. With no model object in the spec, no spec library or an
// empty filename, model_ stays unset.
void SimProjectile::loadModel()
{
    // Only the skeleton is wanted: carried units hang on its bones.
    if (spec_->model.type() != ky::Json::TYPE_Object || !world()->services || !world()->services->specLib)
        return;
    const std::string filename = spec_->model.get("filename").toString("");
    vorl::ResourceSystem* resources = world()->services->specLib->resourceSystem();
    if (!filename.empty() && resources)
        model_ = resources->fetchBlocking<vorl::VexaResource>(filename, {});
}

// Runs once from each constructor and again from the change watcher when the physics spec is
// reloaded. The position and velocity captured for the reload matter only if no body exists by
// then; otherwise just physicsSpec_ is replaced.
void SimProjectile::setupPhysics(int32_t time, const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                                 const ky::Vec3<float>& velocity)
{
    if (spec_->physics.isNull()) {
        if (physicsWatch_)
            physicsWatch_->cancel();
        physicsWatch_ = nullptr;
        mDynamicObj = nullptr;
        return;
    }
    if (!world()->services || !world()->services->specLib)
        return;
    if (physicsWatch_)
        physicsWatch_->cancel();
    // The callback captures a bare this, so the watch has to be cancelled before the projectile
    // goes away; shutdown() and detachFromWorld() both do so. It is created before the spec is
    // read because specFromJson takes it as an argument.
    physicsWatch_ = ky::Ref<vorl::ChangeWatcher>(new vorl::ChangeWatcher(
        [this, time, position, orientation, velocity] { setupPhysics(time, position, orientation, velocity); },
        *world()->updateQueue));
    const PhysicsSpec* physics =
        specFromJson<PhysicsSpec>(*world()->services->specLib, "", spec_->physics, physicsWatch_.get());
    if (!physics)
        return;
    physicsSpec_ = physics;
    if (mDynamicObj || mCelestialBody)
        return;  // a reload: the body keeps going

    ProjectileHistory& h = projectileHistory();
    // A non-empty itinerary at this time means the round is between planets and needs a celestial
    // body; otherwise it gets a dynamic one in its planet's physics world. One call creates at
    // most one of the two.
    const bool inTransfer = !h.celestialItinerary.empty() && !h.celestialItinerary.sample(time).empty();
    if (!inTransfer) {
        if (!planet_ || !planet_->physics())
            return;
        mDynamicObj = planet_->physics()->createDynamicObj(*physics, id(), position, orientation,
                                                           static_cast<SimEntity*>(this), false, true);
        mDynamicObj->velocity = velocity;
        mDynamicObj->prevVelocity = velocity;
        mDynamicObj->hasVelocity = ky::lengthSquared(velocity) > 0;
        mDynamicObj->setExtents({1, 1, 1});
        // The body is bound to the same pos and orient curves that getPosition and getOrientation
        // sample.
        mDynamicObj->posCurve = {&h.pos, history(), kPosMask};
        mDynamicObj->orientCurve = {&h.orient, history(), kOrientMask};
    } else {
        createCelestialBody(position);
        applyTransferVelocityMultiplier();
    }
}

// Here the position is in star system coordinates, not relative to a planet. Without a star
// system, or when addBody gives nothing, mCelestialBody stays null.
void SimProjectile::createCelestialBody(const ky::Vec3<float>& systemPosition)
{
    if (!world()->starSystem)
        return;
    ProjectileHistory& h = projectileHistory();
    mCelestialBody = world()->starSystem->addBody(int32_t(id()), systemPosition, {}, 10.0f, 10.0f, false);
    if (!mCelestialBody)
        return;
    // The second binding is deliberately empty: the projectile offers no curve for that slot.
    mCelestialBody->bindCurves({&h.pos, &h, kPosMask}, {nullptr, nullptr, 0}, {&h.orient, &h, kOrientMask},
                               {&h.orbitalParameters, &h, kOrbitalParametersMask},
                               {&h.celestialItinerary, &h, kCelestialItineraryMask});
}

// May be called repeatedly. The body is returned to the physics world that owns it, and the
// pointer is cleared so the destructor's check passes.
void SimProjectile::destroyDynamicObj()
{
    if (!mDynamicObj)
        return;
    mDynamicObj->world().destroyDynamicObj(mDynamicObj);
    mDynamicObj = nullptr;
}

void SimProjectile::destroyCelestialBody()
{
    if (!mCelestialBody)
        return;
    // Without a world or star system there is nothing to remove the body from, so the pointer is
    // simply dropped.
    if (world() && world()->starSystem)
        world()->starSystem->removeBody(mCelestialBody, world()->now());
    mCelestialBody = nullptr;
}

// Destroys the current model at once, so a model must not call this on its own projectile while
// running. The deferred route is pendingMotion_, which execute() takes over after the model has
// returned.
void SimProjectile::setMotion(std::unique_ptr<ProjectileMotion> motion) { motion_ = std::move(motion); }

// Sends the round on its way to a target on this planet or another one. postLoadFixup also uses it
// to restart a loaded round, so it has to cope with one that is already moving.
void SimProjectile::launch(const TargetMessage& target, float speed, int32_t time)
{
    // Out of whatever held it (a factory arm, a carrier).
    if (attachable_ && attachable_->isAttached())
        attachable_->detach(time);
    target_ = target;
    // The ground adjustment comes before updateTarget, which copies a spot target's position into
    // aimPoint_ and records target_; the other way round, the curve would hold the unadjusted
    // point.
    if (spec_->collision_check == CollisionCheck::Ground)
        adjustTargetToGround();
    updateTarget(time);
    if (shutDown_)
        return;  // the target was gone already

    // Joined only now because updateTarget may have turned a dead or departed unit into a spot, in
    // which case there is nothing to register with.
    joinTarget();
    const uint32_t here = planet_ ? planet_->id() : kNoEntity;
    SimPlanet* targetPlanet = world()->getPlanet(target_.planetId);
    // On the same planet the round gets its flight model and a velocity along its nose: the spec's
    // forward axis turned by the current orientation, times speed. For another planet the
    // interplanetary model takes over and the body's velocity is left alone.
    if (target_.planetId == here) {
        makeMotion(time);
        if (mDynamicObj) {
            const ky::Vec3<float> v = ky::Quat<float>::rotate(getOrientation(time), spec_->local_forward) * speed;
            mDynamicObj->velocity = v;
            mDynamicObj->prevVelocity = v;
            mDynamicObj->hasVelocity = true;
        }
    } else if (targetPlanet) {
        motion_ = std::make_unique<ProjectileInterplanetaryMotion>(this, planet_.get(), targetPlanet);
    }
    // Only the first launch starts the lifetime. A round created as launched already has its death
    // time, and launching it again must not extend it.
    if (!launched_ && spec_->lifetime > 0)
        deathTime_ = addSecondsSaturated(time, spec_->lifetime);
    launched_ = true;
    setMeshHidden(time, false);
}

// Registers this round with the unit or projectile it is heading for. Leaving the old target first
// means it is registered with at most one at a time, and calling this twice for the same target
// does not enter it twice.
void SimProjectile::joinTarget()
{
    leaveTarget();
    if (!isEntityTarget(target_))
        return;
    SimEntity* e = world()->getEntity(target_.data.entityId());
    if (SimUnit* unit = e ? e->asUnit() : nullptr) {
        unit->addIncomingProjectile(this);
        // The id is kept instead of a pointer, since the target may be gone by the time
        // leaveTarget looks it up again.
        incomingOf_ = unit->id();
    } else if (SimProjectile* p = e ? e->asProjectile() : nullptr) {
        p->addInterceptor(this);
        incomingOf_ = p->id();
    }
}

void SimProjectile::makeMotion(int32_t time)
{
    switch (spec_->flight_type) {
    case FlightType::Ballistic:
        motion_ = std::make_unique<ProjectileBallisticMotion>(this);
        break;
    case FlightType::Seeking:
    case FlightType::Staged: {
        ProjectileHistory& h = projectileHistory();
        // A seeking model resumes at the recorded stage: a curve value of 2 starts at 2, while an
        // empty curve or the initial -1 starts at 0.
        int32_t stage = h.stage.empty() ? 0 : int32_t(h.stage.sample(time));
        motion_ = std::make_unique<ProjectileSeekingMotion>(this, time, stage < 0 ? 0 : stage);
        break;
    }
    default:
        motion_ = nullptr;  // Direct keeps its launch velocity
        break;
    }
}

void SimProjectile::makeSpotTarget(uint32_t planetId, const ky::Vec3<float>& position)
{
    TargetMessage spot;
    spot.planetId = planetId;
    spot.position = position;
    target_ = spot;
}

// Refreshes aimPoint_ and targetLayer_ from target_, then records target_ in its curve. The early
// returns for a missing, dead or departed target skip that recording.
void SimProjectile::updateTarget(int32_t time)
{
    ProjectileHistory& h = projectileHistory();
    if (!isEntityTarget(target_)) {
        aimPoint_ = target_.position;
        if (SimPlanet* p = world()->getPlanet(target_.planetId)) {
            (void)p;
            // The navigation voxel's layer under the aim point; the ground
            // layers until the voxel query joins.
            targetLayer_ = WL_AnySurface;
        }
    } else {
        SimEntity* e = world()->getEntity(target_.data.entityId());
        if (!e) {
            // The entity no longer exists, so the round is set to die at this time; plan() and
            // execute() see it if the time falls within their tick.
            deathTime_ = time;
            return;
        }
        if (SimUnit* unit = e->asUnit()) {
            // A dead unit, or one no longer on this round's planet, is replaced by a spot at the
            // last aimPoint_, so the round flies on to where the target was last aimed at.
            // Clearing incomingOf_ keeps leaveTarget from unregistering a second time.
            if (unit->isDead() || unit->planet() != planet_.get()) {
                makeSpotTarget(target_.planetId, aimPoint_);
                if (!unit->isDead())
                    unit->removeIncomingProjectile(this);
                if (incomingOf_ == unit->id())
                    incomingOf_ = kNoEntity;
                return;
            }
            const ky::AABB b = unit->bounds();
            // Aims at the middle of the bounds: corners (0,0,0) and (4,4,2) give (2,2,1).
            aimPoint_ = (b.min + b.max) * 0.5f;
            DynamicObj* body = unit->dynamicObj();
            if (spec_->flight_layer == WL_Underwater) {
                if (body) {
                    targetLayer_ = body->worldLayer;
                    if (body->worldLayer == WL_WaterSurface) {
                        const ky::OBB box = body->getObb();
                        // An underwater round aims at the underside of something floating: the box
                        // centre moved down its third axis by half its height. With centre z 10,
                        // an upright axis and half height 3, the aim is at z 7.
                        aimPoint_ = box.center - box.axes[2] * box.halfExtents.z;
                    }
                } else if (SimPlanet* p = world()->getPlanet(target_.planetId);
                           p && p->physics() && p->physics()->collisionGeometry) {
                    // Planet positions are measured from the planet's centre, so this segment runs
                    // from twice the aim point's distance straight down to the centre and finds
                    // the water surface on the same radial line.
                    const SegmentHitResult hit = p->physics()->collisionGeometry->segmentHitTest(
                        {aimPoint_ * 2.0f, {}}, WL_WaterSurface, false, false);
                    if (hit.mesh)
                        aimPoint_ = hit.point;
                }
            } else {
                targetLayer_ = body ? body->worldLayer : WL_AnySurface;
            }
        } else if (SimProjectile* p = e->asProjectile()) {
            // A round chasing another projectile aims at its position at the given time. Targets
            // of any other kind leave aimPoint_ and targetLayer_ as they were.
            aimPoint_ = p->getPosition(time);
            targetLayer_ = p->dynamicObj() ? p->dynamicObj()->worldLayer : WL_AnySurface;
        }
    }
    h.target.appendStep(history(), kTargetMask, time, target_);
}

// Moves the target onto the ground along the line to the planet's centre: a target 500 from the
// centre is probed from 1000 down to 0, so ground above or below the point is found. Without a hit
// the position is kept and an error logged. Either way the entity id is replaced by kNoEntity, so
// the round no longer follows a unit.
void SimProjectile::adjustTargetToGround()
{
    SimPlanet* p = world()->getPlanet(target_.planetId);
    SegmentHitResult hit;
    if (p && p->physics() && p->physics()->collisionGeometry)
        hit = p->physics()->collisionGeometry->segmentHitTest({target_.position * 2.0f, {}}, -1, false, false);
    if (hit.mesh) {
        aimPoint_ = hit.point;
        target_.position = hit.point;
    } else {
        KY_LOG(Error) << "SimProjectile::adjustTargetToGround could not find ground.";
        aimPoint_ = target_.position;
    }
    target_ = entityTarget(target_.planetId, target_.position, target_.orientation, kNoEntity);
}

void SimProjectile::plan(int32_t from, int32_t to)
{
    if (!launched_ || shutDown_)
        return;
    // A round due to die in this tick plans nothing; execute() retires it. Both ends of the window
    // count, so in a tick from 1900 to 2000 a death at either time matches, but one before 1900
    // does not.
    if (deathTime_ >= from && deathTime_ <= to)
        return;
    // A detonated round stays in the game until it is retired. All of the body's motion is cleared
    // each tick so that it does not drift on in the meantime.
    if (detonated_) {
        if (mDynamicObj) {
            mDynamicObj->velocity = {};
            mDynamicObj->prevVelocity = {};
            mDynamicObj->kickVelocity = {};
            mDynamicObj->kickPending = false;
            mDynamicObj->hasVelocity = false;
        }
        return;
    }
    if (motion_)
        motion_->plan(from, float(to - from) * 0.001f);
}

// Carries out the tick after plan(): retirement first, then the flight model, then collision along
// the path just flown, then recon. Each step can shut the round down, so shutDown_ is tested again
// before the later ones.
void SimProjectile::execute(int32_t from, int32_t to)
{
    if (shutDown_ || detonated_)
        return;
    if (completionTime_ == -1 || completionTime_ > from) {
        // Build progress of factory rounds joins with the factory build task.
    }
    if (!launched_)
        return;
    if (deathTime_ >= from && deathTime_ <= to) {
        // A death by lifetime retires at exactly deathTime_, unlike removeFromGame, which adds a
        // delay.
        history()->setRetireTime(deathTime_);
        history()->markChanged();
        history()->noteMutation(deathTime_, kHistoryEndOfTime, kRetireTimeMask);
        shutdown(deathTime_);
        return;
    }
    // A celestial body without a gravity well ends the flight, and the round is taken out of the
    // game.
    if (mCelestialBody && !mCelestialBody->mGravWell) {
        removeFromGame(to, -1);
        return;
    }
    if (motion_)
        motion_->execute(from, float(to - from) * 0.001f);
    // The swap waits until the model's execute() has returned; replacing motion_ from inside that
    // call would destroy the object still running. Moving out leaves pendingMotion_ empty, so it
    // happens once.
    if (pendingMotion_)
        motion_ = std::move(pendingMotion_);
    if (shutDown_)
        return;
    // A round that came down onto its planet in this tick has no path on it
    // yet: its "pos" at the tick's start is a point of the star system.
    if (mDynamicObj && planet_ && projectileHistory().planet.sample(from) == planet_->id())
        collide(from, to);
    if (!shutDown_)
        updateRecon(getPosition(to));
}

void SimProjectile::updateRecon(const ky::Vec3<float>& position)
{
    if (!recon_)
        return;
    recon_->setPosition(position);
    // The spec's layer is the starting point. No planet makes it Celestial; an airborne or orbital
    // body more than about 240 above ground makes it Orbital, so height 300 qualifies while 100
    // keeps the spec's layer. Without a body the spec's layer stands.
    ReconItemLayer layer = spec_->recon.observable.layer;
    if (!planet_) {
        layer = ReconItemLayer::Celestial;
    } else if (mDynamicObj) {
        const int32_t l = mDynamicObj->worldLayer;
        if ((l == WL_Air || l == WL_Orbital) && mDynamicObj->heightAboveGround > 240.00002f)
            layer = ReconItemLayer::Orbital;
        else if (l == WL_Underwater)
            layer = ReconItemLayer::Underwater;
    }
    recon_->setLayer(layer);
}

bool SimProjectile::isNuclear() const { return spec_ && spec_->signal_type == "nuke"; }

// The round is shut down immediately but its history retires 100 ms later: removed at 5000, it
// retires at 5100. The guard on shutDown_ stops a second call from moving that time or telling the
// allied armies twice.
void SimProjectile::removeFromGame(int32_t time, int32_t)
{
    if (shutDown_)
        return;
    history()->setRetireTime(time + 100);
    history()->markChanged();
    history()->noteMutation(time + 100, kHistoryEndOfTime, kRetireTimeMask);
    // Its own army and those allied with it learn that the round is gone.
    if (isNuclear() && army_ && world()) {
        const ky::Vec3<float> at = getPosition(time);
        for (const ky::Ref<SimArmy>& a : world()->armies)
            if (a->isAlliedWith(army_->index()))
                a->addProjectileEnded(this, planet_.get(), at);
    }
    shutdown(time);
}

// Safe to call without a target. The entity is looked up by id, and incomingOf_ is cleared even
// when that entity is gone.
void SimProjectile::leaveTarget()
{
    if (incomingOf_ == kNoEntity)
        return;
    SimEntity* e = world() ? world()->getEntity(incomingOf_) : nullptr;
    if (SimUnit* unit = e ? e->asUnit() : nullptr)
        unit->removeIncomingProjectile(this);
    else if (SimProjectile* p = e ? e->asProjectile() : nullptr)
        p->removeInterceptor(this);
    incomingOf_ = kNoEntity;
}

// Releases everything the round holds in the world and runs its body once; later calls return at
// the flag, so execute(), removeFromGame() and postRetireCleanup() may each call it.
void SimProjectile::shutdown(int32_t time)
{
    if (shutDown_)
        return;
    if (transporter_)
        transporter_->shutdown(time, -1);
    if (attachable_) {
        // What still hangs on it goes with it; each child leaves the map
        // itself when it is destroyed.
        std::vector<ky::Ref<SimEntity>> children;
        for (const auto& [index, child] : attachable_->children())
            children.emplace_back(child);
        for (const ky::Ref<SimEntity>& child : children) {
            // Units that have already retired are left alone; children that are not units are
            // always removed.
            SimUnit* unit = child->asUnit();
            if (!unit || !unit->isRetired())
                child->removeFromGame(time, -1);
        }
    }
    destroyCelestialBody();
    // Cancelled along with the bodies, since a reload arriving afterwards would find none and
    // create a new one.
    if (physicsWatch_)
        physicsWatch_->cancel();
    physicsWatch_ = nullptr;
    if (recon_)
        recon_->unregister();
    // The target keeps a pointer to this round, so it must be told before the round can be
    // destroyed.
    leaveTarget();
    destroyDynamicObj();
    // The flight model stays: this may run from inside one of its calls.
    shutDown_ = true;
}

void SimProjectile::setMeshHidden(int32_t time, bool hidden)
{
    projectileHistory().meshHidden.appendStep(history(), kMeshHiddenMask, time, hidden);
}

// Tells whether a given army already has a projectile on its way to this one. The list holds bare
// pointers, which each interceptor withdraws through leaveTarget, and every access takes
// interceptorMutex_.
bool SimProjectile::hasInterceptor(uint32_t armyIndex) const
{
    std::lock_guard<std::mutex> hold(interceptorMutex_);
    for (SimProjectile* p : interceptors_)
        if (p->army() && p->army()->index() == armyIndex)
            return true;
    return false;
}

void SimProjectile::addInterceptor(SimProjectile* projectile)
{
    std::lock_guard<std::mutex> hold(interceptorMutex_);
    interceptors_.push_back(projectile);
}

void SimProjectile::removeInterceptor(SimProjectile* projectile)
{
    std::lock_guard<std::mutex> hold(interceptorMutex_);
    for (size_t i = 0; i < interceptors_.size(); ++i) {
        if (interceptors_[i] == projectile) {
            // Order in the list does not matter, so the last entry fills the gap: removing A from
            // A, B, C leaves C, B. Only the first match is removed.
            interceptors_[i] = interceptors_.back();
            interceptors_.pop_back();
            return;
        }
    }
}

// Describes this round as a target for others, with its own id and its present position and
// orientation.
TargetMessage SimProjectile::getTarget()
{
    const int32_t t = world()->now();
    return entityTarget(planet_ ? planet_->id() : kNoEntity, getPosition(t), getOrientation(t),
                                           id());
}

ky::Vec3<float> SimProjectile::getPosition(int32_t time)
{
    const ProjectileHistory& h = projectileHistory();
    if (h.attachParent.empty() || h.attachParent.sample(time) == kNoEntity)
        return h.pos.sample(time);
    return evalTransform(time).translation();
}

ky::Quat<float> SimProjectile::getOrientation(int32_t time)
{
    const ProjectileHistory& h = projectileHistory();
    if (h.attachParent.empty() || h.attachParent.sample(time) == kNoEntity)
        return h.orient.sample(time);
    return ky::Quat<float>::fromMatrix(evalTransform(time));
}

ky::Vec3<float> SimProjectile::getCurrentPosition() { return getPosition(world()->now()); }

ky::Quat<float> SimProjectile::getCurrentOrientation() { return getOrientation(world()->now()); }

// Builds the world transform from the curves. For an attached round pos and orient are relative to
// a bone, so the parent's bone transform is applied first; a parent that is itself a projectile
// comes back here through getBoneWorldTransform, so a chain of attachments must not form a loop.
ky::Mat4 SimProjectile::evalTransform(int32_t time)
{
    const ProjectileHistory& h = projectileHistory();
    const ky::Mat4 local = modelbones::rigid(h.orient.sample(time), h.pos.sample(time));
    const uint32_t parentId = h.attachParent.empty() ? kNoEntity : h.attachParent.sample(time);
    if (parentId == kNoEntity)
        return local;
    // The linked parent is used only when it matches the id recorded for this time; a sample from
    // before the present attachment may name a different entity, which is then looked up.
    SimEntity* parent = attachable_ && attachable_->parent() && attachable_->parent()->id() == parentId
                            ? attachable_->parent()
                            : world()->getEntity(parentId);
    Positionable* p = parent ? parent->positionable() : nullptr;
    ky::Mat4 bone;
    // If the parent is gone or lacks the bone, the local offset is returned as if it were the
    // world transform.
    if (!p || !p->getBoneWorldTransform(time, h.attachBone.sample(time), bone))
        return local;
    return modelbones::product(bone, local);
}

bool SimProjectile::hasBone(const std::string& name) { return modelbones::hasBone(model_.get(), name); }

bool SimProjectile::getBoneObjectTransform(const std::string& name, ky::Mat4& out)
{
    return modelbones::boneObjectTransform(model_.get(), name, out) == modelbones::BoneLookup::Found;
}

// Writes out only on success; the bone's place in the model is combined with the round's transform
// at the given time.
bool SimProjectile::getBoneWorldTransform(int32_t time, const std::string& name, ky::Mat4& out)
{
    ky::Mat4 object;
    if (!getBoneObjectTransform(name, object))
        return false;
    out = modelbones::product(evalTransform(time), object);
    return true;
}

bool SimProjectile::getBoneObjectPosition(const std::string& name, ky::Vec3<float>& out)
{
    ky::Mat4 m;
    if (!getBoneObjectTransform(name, m))
        return false;
    out = m.translation();
    return true;
}

bool SimProjectile::getBoneWorldPosition(int32_t time, const std::string& name, ky::Vec3<float>& out)
{
    ky::Mat4 m;
    if (!getBoneWorldTransform(time, name, m))
        return false;
    out = m.translation();
    return true;
}

// A transporter takes precedence: its cargo is unloaded at aimPoint_ on the current planet, and
// directly attached children are then not touched. Otherwise each child that is attachable is
// detached where it hangs.
void SimProjectile::releasePayload(int32_t time)
{
    if (transporter_) {
        TargetMessage drop;
        drop.planetId = planet_ ? planet_->id() : kNoEntity;
        drop.position = aimPoint_;
        drop.data.setSpot();
        transporter_->unloadAll(time, drop);
        return;
    }
    if (!attachable_)
        return;
    // A copy: each detach takes its child out of the map.
    std::vector<SimEntity*> children;
    for (const auto& [index, child] : attachable_->children())
        children.push_back(child);
    for (SimEntity* child : children)
        if (SimAttachable* a = child->attachable())
            a->detach(time);
}

void SimProjectile::postRetireCleanup()
{
    // Does nothing for a round already shut down. For one retired by another route, this is where
    // its bodies, links and recon record are released.
    shutdown(history()->retireTime());
    if (ticksRequested_) {
        unrequestTick(TickPhase::Plan);
        unrequestTick(TickPhase::Execute);
        ticksRequested_ = false;
    }
    SimEntity::postRetireCleanup();
}

// Used when the world itself is going away, so links are dropped without telling the other side,
// unlike shutdown(). Clearing both body pointers also satisfies the destructor.
void SimProjectile::detachFromWorld()
{
    if (world() && ticksRequested_) {
        unrequestTick(TickPhase::Plan);
        unrequestTick(TickPhase::Execute);
        ticksRequested_ = false;
    }
    if (physicsWatch_)
        physicsWatch_->cancel();
    physicsWatch_ = nullptr;
    // Forgotten, not destroyed: the planet's physics and the star system go with the sim.
    mDynamicObj = nullptr;
    mCelestialBody = nullptr;
    if (transporter_)
        transporter_->clearCargo();
    if (attachable_)
        attachable_->clearLinks();
    // The flight model was given pointers to this round and to planets, so it goes before planet_
    // is released.
    motion_.reset();
    army_ = nullptr;
    planet_ = nullptr;
    SimEntity::detachFromWorld();
}

// Restores flight after loading from the recorded target. A round between planets regains its
// orbit state and interplanetary model; one moving on a planet is launched again.
void SimProjectile::postLoadFixup(int32_t time)
{
    ProjectileHistory& h = projectileHistory();
    if (attachable_)
        attachable_->postLoadFixup(time);
    const TargetMessage recorded = h.target.empty() ? TargetMessage{} : h.target.sample(time);
    if (mCelestialBody) {
        if (SimPlanet* target = world()->getPlanet(recorded.planetId)) {
            // The recorded position is turned into a direction and placed 400 above the target's
            // radius: position (0,0,500) and radius 600 give (0,0,1000).
            const ky::Vec3<float> point =
                recorded.position / (ky::length(recorded.position) + kGuard) * (target->getRadius() + 400.0f);
            mCelestialBody->restoreOrbitState(time, int32_t(target->id()), point);
            applyTransferVelocityMultiplier();
            // A projectile saved between planets needs its flight model back
            // to notice its arrival; without it the projectile would fly on
            // for ever.
            target_ = recorded;
            aimPoint_ = recorded.position;
            motion_ = std::make_unique<ProjectileInterplanetaryMotion>(this, nullptr, target);
            launched_ = true;
        }
        return;
    }
    // The velocity came from the constructor's difference of positions. launch() keeps only its
    // length and points it along the nose; takeResume can then put back the exact saved vectors.
    if (mDynamicObj && ky::lengthSquared(mDynamicObj->velocity) > 0)
        launch(recorded, ky::length(mDynamicObj->velocity), time);
}

// The order of values is a contract with takeResume, which reads them by index. The first 6 ints
// and 9 floats hold the flight state; the spawn adds 4 ints and 10 floats, for 10 and 19 in all.
void SimProjectile::writeResume(ResumeValues& r) const
{
    r.unit = id();
    r.index = 0;
    r.ints = {launched_ ? 1 : 0, deathTime_, targetLayer_, targetLost_ ? 1 : 0, shutDown_ ? 1 : 0, detonated_ ? 1 : 0};
    const ky::Vec3<float> v = mDynamicObj ? mDynamicObj->velocity : ky::Vec3<float>{};
    const ky::Vec3<float> pv = mDynamicObj ? mDynamicObj->prevVelocity : ky::Vec3<float>{};
    r.floats = {aimPoint_.x, aimPoint_.y, aimPoint_.z, v.x, v.y, v.z, pv.x, pv.y, pv.z};
    r.targets = {target_};
    // The unit its impact spawns, when the update queue has not run yet.
    const PendingSpawn s = pendingSpawn_.value_or(PendingSpawn{});
    r.ints.insert(r.ints.end(), {pendingSpawn_ ? 1 : 0, s.withVelocity ? 1 : 0, s.from, s.layer});
    r.floats.insert(r.floats.end(), {s.point.x, s.point.y, s.point.z, s.velocity.x, s.velocity.y, s.velocity.z,
                                     s.orientation.x, s.orientation.y, s.orientation.z, s.orientation.w});
}

// Refines what postLoadFixup set up with the exact saved values. A record of the wrong size or
// with a non-finite float is refused before anything is changed.
bool SimProjectile::takeResume(const ResumeValues& r, int32_t time)
{
    // Records of older builds end before the pending spawn.
    if (!((r.ints.size() == 6 && r.floats.size() == 9) || (r.ints.size() == 10 && r.floats.size() == 19)) ||
        r.targets.size() != 1)
        return false;
    for (float f : r.floats)
        if (!std::isfinite(f))
            return false;
    if (r.ints.size() == 10 && r.ints[6] != 0 && !pendingSpawn_ && !spec_->spawn_unit_on_death.empty()) {
        // The spawn's floats start after the 9 flight values, so f[0] is floats[9] and the
        // orientation is floats[15] to floats[18]. The initialiser follows the struct's member
        // order, not the record's.
        const float* f = r.floats.data() + 9;
        pendingSpawn_ = PendingSpawn{{f[0], f[1], f[2]}, r.ints[7] != 0, r.ints[8], {f[3], f[4], f[5]},
                                     ky::Quat<float>{f[6], f[7], f[8], f[9]}, r.ints[9]};
        postPendingSpawn();
    }
    // A round that hit waits for its retirement without a body; the load
    // made it one, which others would run into.
    detonated_ = detonated_ || r.ints[5] != 0;
    if (r.ints[4] != 0) {
        // The load may have given the round a body and registered it with a target; shutdown
        // releases both. The saved fields are put back afterwards so that another save writes the
        // same flight state.
        shutdown(time);
        launched_ = r.ints[0] != 0;
        deathTime_ = r.ints[1];
        targetLayer_ = r.ints[2];
        targetLost_ = r.ints[3] != 0;
        target_ = r.targets[0];
        aimPoint_ = {r.floats[0], r.floats[1], r.floats[2]};
        return true;
    }
    // Between planets the celestial body carries the flight, restored by
    // postLoadFixup; an unlaunched round waits in its factory. A round
    // without a body flies on its curves alone: it takes back its target and
    // its death time, without which the load left it in the game for ever.
    if (mCelestialBody || shutDown_ || r.ints[0] == 0)
        return true;
    const TargetMessage& target = r.targets[0];
    const uint32_t here = planet_ ? planet_->id() : kNoEntity;
    // A round with no celestial body can only head for a target on its own planet, so a record
    // naming another one is refused.
    if (target.planetId != here)
        return false;
    target_ = target;
    aimPoint_ = {r.floats[0], r.floats[1], r.floats[2]};
    deathTime_ = r.ints[1];
    targetLayer_ = r.ints[2];
    targetLost_ = r.ints[3] != 0;
    // The flight model starts afresh from the saved target; a seeking
    // missile takes its stage from its curve.
    makeMotion(time);
    // leaveTarget runs inside, so a registration made by postLoadFixup's launch is replaced and
    // not doubled.
    joinTarget();
    if (mDynamicObj) {
        mDynamicObj->velocity = {r.floats[3], r.floats[4], r.floats[5]};
        mDynamicObj->prevVelocity = {r.floats[6], r.floats[7], r.floats[8]};
        mDynamicObj->hasVelocity = ky::lengthSquared(mDynamicObj->velocity) > 0;
    }
    launched_ = true;
    return true;
}

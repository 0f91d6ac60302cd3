// SimUnit between planets: the one operation that moves a unit from planet
// to planet or off every planet (setPlanet), and the body it gets on a
// planet. A unit is in one of three places: on a planet with its body and
// (for movers) its agent; attached, on its carrier's planet with a body held
// out of the world and an inactive agent; in space, with none of these.
#include "history/UnitHistory.h"
#include "ky/Log.h"
#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "nav/MoveType.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/celestial/CelestialSystem.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/planets/PlanetTicks.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/ReconObserverSet.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"

namespace {

bool isAirMover(const UnitSpec& spec) { return spec.navigation && spec.navigation->type == MoveType::Air; }

}  // namespace

uint8_t SimUnit::getBodySizeClass() const
{
    if (spec_->structure)
        return 255;
    if (!spec_->navigation)
        return 0;
    return uint8_t(moveTypePushRank(uint32_t(spec_->navigation->type)));
}

void SimUnit::onBodyStateChanged(DynamicObjState state)
{
    // From inside a planet's step on one of the tick's threads: applied
    // after the planets, in planet order, so that the execute list takes
    // the units in the same order whichever thread ran which planet.
    if (PlanetTasks::holdBodyStateChange(*this, state))
        return;
    if (state == DynamicObjState::AtRest)
        drop(physicsTick_);
    else if (!physicsTick_)
        physicsTick_ = EntityTickHandle::create(this);
}

void SimUnit::createPhysicsBody(const ky::Vec3<float>& p, const ky::Quat<float>& q, bool attached)
{
    UnitHistory& h = unitHistory();
    // A built aircraft keeps its altitude; everything else settles onto the ground.
    const bool align = !attached && !(fullyBuilt_ && isAirMover(*spec_));
    dynamicObj_ = planet_->physics()->createDynamicObj(*spec_->physics, id(), p, q, static_cast<SimEntity*>(this),
                                                       align, !attached);
    dynamicObj_->pushRank = getBodySizeClass();
    dynamicObj_->setExtents(spec_->mesh_bounds);
    dynamicObj_->posCurve = {&h.pos, history(), kPosMask};
    dynamicObj_->orientCurve = {&h.orient, history(), kOrientMask};
    physicsTick_ = EntityTickHandle::create(this);
    dynamicObj_->setStateCallback([this](DynamicObjState state) { onBodyStateChanged(state); });
}

void SimUnit::setPlanet(int32_t t, SimPlanet* planet)
{
    if (planet == planet_.get())
        return;

    if (SimPlanet* old = planet_.get()) {
        // The agent steers the body: it goes first, out of its group and halted.
        if (navAgent_ && navAgent_->state() <= nav::AgentState::Aborting)
            navAgent_->abort();
        destroyNavAgent();
        if (dynamicObj_) {
            dynamicObj_->world().destroyDynamicObj(dynamicObj_);
            dynamicObj_ = nullptr;
        }
        drop(physicsTick_);
        old->units.erase(id());
        old->removeEntity(this);
    }

    planet_ = planet;
    const bool attached = attachable_ && attachable_->isAttached();

    if (planet) {
        if (spec_->physics && planet->physics() && !isDestroyed()) {
            // An attached unit's curves hold its offset from the parent's bone.
            const UnitHistory& h = unitHistory();
            const ky::Vec3<float> p = attached ? h.pos.sample(t) : getPosition(t);
            const ky::Quat<float> q = attached ? h.orient.sample(t) : getOrientation(t);
            createPhysicsBody(p, q, attached);
            dynamicObj_->setWorldLayer(WL_Orbital);
            if (spec_->navigation)
                createNavAgent(t);
        }
        planet->units[id()] = this;
        planet->addEntity(this);
    }

    if (attachable_)
        attachable_->propagatePlanet(t, planet);

    const int32_t p = planet ? int32_t(planet->id()) : -1;
    if (observerSet_)
        observerSet_->setPlanet(p);
    if (reconRecord_)
        reconRecord_->setPlanet(p);
    if (orderHandler)
        orderHandler->setStacksEnabled(planet && !attached);
    unitHistory().planet.appendStep(history(), kPlanetMask, t, uint32_t(p));
}

namespace {

constexpr float kGuard = 1.1754944e-38f;  // keeps a zero vector zero when normalised

// The star system marks a transfer that reached its location with 1.
constexpr uint8_t kTransferArrived = 1;

// A planet's body position and orientation now (the identity at the centre
// of the system without a body).
void planetFrame(const SimPlanet* planet, ky::Vec3<float>& position, ky::Quat<float>& orientation)
{
    position = {};
    orientation = {};
    if (const CelestialBody* body = planet ? planet->getCelestialBody() : nullptr) {
        position = body->mPosition;
        orientation = body->mOrientation;
    }
}

int32_t wellId(const CelestialBody* body) { return body && body->mGravWell ? body->mGravWell->mId : -1; }

}  // namespace

void SimUnit::bindCelestialBody()
{
    UnitHistory& h = unitHistory();
    celestialBody_->bindCurves({&h.pos, &h, kPosMask}, {nullptr, nullptr, 0}, {&h.orient, &h, kOrientMask},
                               {&h.orbitalParameters, &h, kOrbitalParametersMask},
                               {&h.celestialItinerary, &h, kCelestialItineraryMask});
}

void SimUnit::handoffToCelestial(SimPlanet* destination, const ky::Vec3<float>& direction)
{
    if (spec_->unit_types.contains(UnitType::Structure)) {
        KY_LOG(Error) << "SimUnit::handoffToCelestial called for structural unit [" << spec_->id
                      << "].  Structures can't go to space!";
        return;
    }
    CelestialSystem* system = world()->starSystem.get();
    CelestialBody* target = destination ? destination->getCelestialBody() : nullptr;
    if (!system || !target) {
        // Nothing to fly to: the unit stays where it is.
        KY_LOG(Error) << "SimUnit::handoffToCelestial - [" << spec_->id << "] Id: [" << id()
                      << "] has no destination planet in the star system";
        return;
    }
    if (!planet_ && !celestialBody_) {
        KY_LOG(Error) << "SimUnit::handoffToCelestial - [" << spec_->id << "] Id: [" << id()
                      << "] is on no planet and not in space";
        return;
    }
    const int32_t t = world()->now();
    SimPlanet* from = planet_.get();
    if (from && !celestialBody_) {
        ky::Vec3<float> origin;
        ky::Quat<float> frame;
        planetFrame(from, origin, frame);
        ky::Vec3<float> p = getPosition(t);
        p.z = 0;
        // A unit on the pole has no direction in the planet's plane; a body at
        // the centre of its well would have no orbit (its elements turn to
        // NaN and stop the server), so it climbs out along the planet's x axis.
        if (ky::lengthSquared(p) == 0)
            p = ky::Vec3<float>{1, 0, 0};
        p = p / (ky::length(p) + kGuard) * (from->getRadius() + 460.0f);
        const ky::Vec3<float> start = origin + ky::Quat<float>::rotate(frame, p);
        celestialBody_ = system->addBody(int32_t(id()), start, ky::Vec3<float>{}, 10.0f, 10.0f, false);
        if (CelestialBody* well = from->getCelestialBody())
            celestialBody_->setGravWell(well);
        bindCelestialBody();
    }
    celestialBody_->beginTransfer(target, direction / (ky::length(direction) + kGuard) *
                                              (destination->getRadius() + 400.0f));
    if (!celestialTick_)
        celestialTick_ = EntityTickHandle::create(this);

    const float systemMult = spec_->system_velocity_multiplier;
    const float wellMult = spec_->gravwell_velocity_multiplier;
    if (systemMult > 0 || wellMult > 0) {
        const CelestialBody* own = from ? from->getCelestialBody() : nullptr;
        const int32_t a = wellId(own);
        const int32_t b = wellId(target);
        const bool eitherIsTheOthersWell = (own && own->mGravWell == target) || (own && target->mGravWell == own);
        const bool acrossTheSystem = !from || (a == -1 && b == -1) || (a != b && !eitherIsTheOthersWell);
        const float mult = acrossTheSystem ? systemMult : wellMult;
        if (mult > 0)
            celestialBody_->mOrbitalSpeedMult = mult;
    }
    if (from) {
        setPlanet(t, nullptr);
    } else if (orderHandler) {
        // Already in space (a loaded game resuming the trip): there is no
        // planet to leave, but the tasks wait for the arrival all the same.
        orderHandler->setStacksEnabled(false);
    }
}

void SimUnit::handoffToPlanetary(uint32_t planetId, const ky::Vec3<float>& arrival)
{
    if (spec_->unit_types.contains(UnitType::Structure)) {
        KY_LOG(Error) << "SimUnit::handoffToPlanetary called for structural unit [" << spec_->id
                      << "].  Structures can't be handed off!";
        return;
    }
    const int32_t t = world()->now();
    SimPlanet* planet = world()->getPlanet(planetId);
    if (!planet || !planet->history()) {
        KY_LOG(Info) << "About to crash!";
        KY_LOG(Info) << "World time = " << t;
        KY_LOG(Info) << "Unit spec = " << spec_->id;
        KY_LOG(Info) << "Unit retire time = " << history()->retireTime();
        KY_LOG(Info) << "dest planetId = " << int32_t(planetId);
        KY_LOG(Info) << "new_planet is " << (planet ? "NOT null" : "null");
        KY_LOG(Info) << "new_planet->history() is "
                     << (planet ? (planet->history() ? "NOT null" : "null") : "null if new_planet is not null");
        // The destination went while the unit was on its way: the unit is
        // lost with it, and the game goes on.
        KY_LOG(Error) << "SimUnit::handoffToPlanetary new_planet or new_planet->history is null! [" << spec_->id
                      << "] Id: [" << id() << "] leaves the game";
        removeFromGame(t, -1);
        return;
    }
    ky::Vec3<float> local = arrival;
    if (celestialBody_) {
        const ky::Vec3<float> b = celestialBody_->mPosition;
        world()->starSystem->removeBody(celestialBody_, t);
        celestialBody_ = nullptr;
        drop(celestialTick_);
        if (local == ky::Vec3<float>{}) {
            ky::Vec3<float> origin;
            ky::Quat<float> frame;
            planetFrame(planet, origin, frame);
            local = ky::Quat<float>::rotate(frame.conjugate(), b - origin);
        }
    }
    UnitHistory& h = unitHistory();
    h.pos.appendImpulse(history(), kPosMask, t, local);
    // Upright on the surface normal below the arrival point.
    const ky::Vec3<float> up = local / (ky::length(local) + kGuard);
    const ky::Quat<float> q =
        ky::lengthSquared(up) > 0 ? ky::Quat<float>::fromTo(ky::Vec3<float>{0, 0, 1}, up) : ky::Quat<float>{};
    h.orient.appendImpulse(history(), kOrientMask, t, q);
    setPlanet(t, planet);
}

void SimUnit::executeInSpace(int32_t to)
{
    CelestialBody* body = celestialBody_;
    if (body->mArrived == kTransferArrived && body->mTarget) {
        body->mArrived = 0;
        const uint32_t planetId = body->mGravWell ? uint32_t(body->mGravWell->mId) : kNoEntity;
        handoffToPlanetary(planetId, body->mTargetLocation);
    } else if (!body->mGravWell) {
        removeFromGame(to, -1);
    }
}

void SimUnit::applyCelestialSpeed()
{
    if (spec_->system_velocity_multiplier > 0)
        celestialBody_->mOrbitalSpeedMult = spec_->system_velocity_multiplier;
    else if (spec_->gravwell_velocity_multiplier > 0)
        celestialBody_->mOrbitalSpeedMult = spec_->gravwell_velocity_multiplier;
}

void SimUnit::restoreCelestialBody(int32_t t)
{
    if (!orderHandler || orderHandler->orders.empty()) {
        world()->starSystem->chooseGravWell(*celestialBody_);
    } else {
        // Throws for curves that give no orbit: the load fails, not the server.
        const TargetMessage target = orderHandler->orders.front()->getTarget();
        const SimPlanet* destination = world()->getPlanet(target.planetId);
        const ky::Vec3<float> point =
            destination ? target.position / (ky::length(target.position) + kGuard) * (destination->getRadius() + 400.0f)
                        : ky::Vec3<float>{};
        celestialBody_->restoreOrbitState(t, destination ? int32_t(destination->id()) : -1, point);
    }
    applyCelestialSpeed();
}

bool SimUnit::takeCelestialResume(int32_t t, const CelestialState& state, float lineSide, bool targetIsSun,
                                  float trueAnomaly)
{
    if (!celestialBody_)
        return false;
    if (celestialBody_->restoreMovement(t, state, lineSide, targetIsSun, trueAnomaly))
        return true;
    // The orbit the load fix-up planned, planned again over what the
    // refused state left in the body.
    restoreCelestialBody(t);
    return false;
}

#include "sim/orders/CelestialMoveTask.h"

#include <algorithm>
#include <cmath>

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/Quat.h"
#include "ky/Random.h"
#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "nav/NavSpec.h"
#include "physics/WorldLayer.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/world/DynamicObj.h"
#include "sim/orders/FreezeTask.h"
#include "sim/orders/MoveTask.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/orders/TaskStack.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/SimResumeState.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr uint32_t kNoPlanet = 0xFFFFFFFFu;
// Transfers end this far above the destination's radius.
constexpr float kArrivalAltitude = 400.0f;

// The destination's own destination, when it is under way itself (a planet
// launched at another): the last entry of its route, or its flight target.
// A unit cannot start a transfer to a body that will not be there.
const CelestialBody* destinationUnderWay(const CelestialBody& body)
{
    return body.mRoute.empty() ? body.mTarget : body.mRoute.front();
}


}  // namespace

TargetMessage scatterArrivalTarget(const TargetMessage& target, const SimPlanet& destination, size_t unitCount,
                                   ky::Random& random)
{
    if (unitCount < 2)
        return target;
    const nav::NavSpec defaults;
    const nav::NavSpec& nav = destination.navSpec() ? *destination.navSpec() : defaults;
    const float R = nav.orbital_arrival_radius;
    const float r = nav.orbital_arrival_unit_radius;
    float f = R > 0 ? std::sqrt(float(unitCount) * r * r / (R * R)) : 0.0f;
    f = std::clamp(f, 0.0f, 1.0f);
    const float scatterRadius = f * R;

    TargetMessage out = target;
    const float len = ky::length(target.position);
    if (!(len > 0))
        return out;  // the planet's centre has no direction to scatter about
    const ky::Vec3<float> d = target.position * (1.0f / len);
    const ky::Vec2<float> onDisc = random.pointInDisc(scatterRadius);
    const ky::Vec3<float> inDisc{onDisc.x, onDisc.y, 0};
    const ky::Vec3<float> p =
        target.position + ky::Quat<float>::rotate(ky::Quat<float>::fromToUnit({0, 0, 1}, d), inDisc);

    // Onto the arrival sphere along -d, on the target's side: targets lie
    // on the ground, inside the sphere, where the ray's own first exit
    // would be on the far side of the planet.
    const float S = destination.getRadius() + kArrivalAltitude;
    const float b = ky::dot(p, d);
    const float disc = b * b - ky::dot(p, p) + S * S;
    if (disc >= 0)
        out.position = p - d * (b - std::sqrt(disc));
    return out;
}

std::unique_ptr<UnitTask> createCelestialMoveTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                                  const TargetMessage& target, int32_t finalLayer)
{
    std::unique_ptr<CelestialMoveTask> t(new CelestialMoveTask(world, unit));
    t->target = target;
    t->finalLayer = finalLayer;
    if (order && order->units.size() >= 2)
        if (SimPlanet* destination = world->getPlanet(target.planetId))
            t->target = scatterArrivalTarget(target, *destination, order->units.size(), world->random);
    t->initializeTask();
    return t;
}

std::unique_ptr<UnitTask> createCelestialMoveSubTask(UnitTask* parent, const TargetMessage& target,
                                                     int32_t finalLayer)
{
    std::unique_ptr<CelestialMoveTask> t(new CelestialMoveTask(parent));
    t->target = target;
    t->finalLayer = finalLayer;
    t->initializeTask();
    return t;
}

void CelestialMoveTask::fail()
{
    setResult(1);
    state = Done;
}

void CelestialMoveTask::initializeTask()
{
    if (target.planetId == kNoPlanet) {
        KY_LOG(Error) << "CelestialMoveTask::initializeTask attempted to move to planet [EntityIdInvalid]";
        fail();
        return;
    }
    SimPlanet* here = unit->planet();
    nav::Agent* agent = unit->navAgent();
    if (here && !(here->getCelestialBody() && agent && uint8_t(agent->mMoveType) >= uint8_t(MoveType::Air))) {
        fail();
        return;
    }
    SimPlanet* destination = world->getPlanet(target.planetId);
    const CelestialBody* to = destination ? destination->getCelestialBody() : nullptr;
    if (!to || destinationUnderWay(*to)) {
        fail();
        return;
    }
    if (here) {
        const nav::InterPlanetaryMoveType reach =
            agent->mSpec ? agent->mSpec->inter_planetary_type : nav::InterPlanetaryMoveType::None;
        const bool allowed = here->getCelestialBody()->sharesGravWell(*to)
                                 ? reach >= nav::InterPlanetaryMoveType::GravWell
                                 : reach == nav::InterPlanetaryMoveType::System;
        if (!allowed) {
            fail();
            return;
        }
    }
    // A unit already in space has no agent: its spec's mover tells (a
    // loaded game taking up the trip closes it as the unit would have).
    const UnitSpec& spec = *unit->spec();
    if (agent ? agent->mMoveType != MoveType::Orbital
              : spec.navigation && spec.navigation->type != MoveType::Orbital)
        finalLayer = WL_Air;
    if (!here)
        state = Handoff;
}

int32_t CelestialMoveTask::planLiftOff()
{
    nav::Agent* agent = unit->navAgent();
    if (agent && agent->mMoveType == MoveType::Air && uint8_t(agent->state()) > uint8_t(nav::AgentState::TurningAtGoal))
        agent->moveTo(unit->getCurrentPosition(), nullptr, -1.0f, kPi, nav::GoalBehavior::Point, true, false, false,
                      -1.0f);
    DynamicObj* body = unit->dynamicObj();
    if (body && body->worldLayer != WL_Orbital)
        body->setWorldLayer(WL_Orbital);
    // isHighOrbit: on the Orbital layer and 340 above the ground or the radius.
    if (!body || !body->isHighOrbit())
        return 1;
    state = Handoff;
    return 0;
}

int32_t CelestialMoveTask::planArrived()
{
    blocking = false;
    state = FinalMove;
    const float cooldown = unit->spec()->planetary_arrival_cooldown_time;
    if (!(cooldown > 0))
        return 0;
    OrderHandler* handler = unit->orderHandler.get();
    if (!handler || !handler->orderStack)
        return 0;
    unit->status |= SimUnit::kArrivalFreeze;
    handler->issueBlockingTask(std::make_unique<FreezeTask>(this, cooldown));
    // A handler that drops blocking tasks (a factory's) leaves this task on
    // top; the bit would then outlive a freeze that never runs.
    if (handler->orderStack->top() == this)
        unit->status &= ~SimUnit::kArrivalFreeze;
    return 1;
}

int32_t CelestialMoveTask::planFinalMove()
{
    if (finalLayer == 0) {
        setResult(2);
        state = Done;
        return 0;
    }
    SimPlanet* destination = world->getPlanet(target.planetId);
    if (!destination || !destination->hasTerrain()) {
        fail();
        return 0;
    }
    std::unique_ptr<UnitTask> move =
        createLayerMoveSubTask(this, target, finalLayer, -1.0f, kPi, nav::GoalBehavior::Point);
    if (!move) {
        fail();
        return 0;
    }
    state = AfterFinalMove;
    unit->addOrderStackTask(move.release());
    return 0;
}

int32_t CelestialMoveTask::plan(int32_t, int32_t)
{
    switch (state) {
    case LiftOff: return planLiftOff();
    case Handoff: {
        SimPlanet* destination = world->getPlanet(target.planetId);
        if (!destination || !destination->getCelestialBody()) {
            state = Done;
            return 0;
        }
        unit->handoffToCelestial(destination, target.position);
        blocking = true;
        state = Arrived;
        return 1;
    }
    case Arrived: return planArrived();
    case FinalMove: return planFinalMove();
    case AfterFinalMove:
        setResult(childResult == 2 ? 2 : 1);
        state = Done;
        return 0;
    case Done: return -1;
    default: ky::fatal("Unknown state reached in Move Task");
    }
}

void CelestialMoveTask::writeResume(TaskResume& r) const
{
    UnitTask::writeResume(r);
    r.ints = {state, finalLayer, blocking ? 1 : 0};
    r.targets = {target};
}

bool CelestialMoveTask::takeResume(const TaskResume& r)
{
    if (r.ints.size() != 3 || r.targets.size() != 1 || r.ints[0] < LiftOff || r.ints[0] > Done ||
        (r.ints[1] != 0 && r.ints[1] != WL_Air && r.ints[1] != WL_Orbital))
        return false;
    UnitTask::takeResume(r);
    state = r.ints[0];
    finalLayer = r.ints[1];
    blocking = r.ints[2] != 0;
    target = r.targets[0];
    // In flight: the arrival turns the stacks on again.
    if (state == Arrived && !unit->planet() && unit->celestialBody() && unit->orderHandler)
        unit->orderHandler->setStacksEnabled(false);
    return true;
}

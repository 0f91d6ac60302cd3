/*
 * Carries out a use order as two state machines that the stack walk drives through plan. One moves
 * up to a useable unit and calls its use; the other takes the unit to a gate's ramp, into the
 * portal, through it and off the ramp. Both hand a move to the order stack as a child, set the
 * state that follows and read childResult when planned again, 2 for success and 1 for failure.
 * Returning 0 lets the next state run in the same pass. The gate task also marks the body and the
 * unit's teleport record on the way, and cleanUp takes both marks back.
 */
#include "sim/orders/UseTask.h"

#include <cmath>

#include "history/UnitHistory.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/Quat.h"
#include "nav/Agent.h"
#include "nav/NavSpec.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/orders/MoveTask.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/units/Teleporter.h"
#include "sim/units/Useable.h"
#include "sim/world/SimWorld.h"
#include "specs/TeleporterSpec.h"
#include "specs/UnitSpec.h"

namespace {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;
constexpr float kPi = 3.14159265358979323846f;
// The bit of command_caps at the position of the enum value: if Move were 3, the mask would be 1
// << 3 = 8.
constexpr uint32_t kMoveCap = 1u << uint32_t(OrderKind::Move);

bool mayMove(const SimUnit* u) { return (u->spec()->command_caps & kMoveCap) != 0; }

// The id of an Entity target, or kNoEntity for any other target.
uint32_t entityIdOf(const TargetMessage& target)
{
    // The kind is tested first, so entityId is read from Entity targets alone.
    return target.data.kind() == TargetType::Entity ? target.data.entityId() : SimUnit::kNoEntity;
}

// The marks a body carries through a gate: while it walks into the portal
// (`entering`) and while it rolls off a ramp (`rollingOff`) it passes
// structure bodies, so that the gate it stands in does not push it back out
// of the portal or off the ramp; with neither it collides with the types of
// its physics description again.
void setGatePass(DynamicObj* body, bool entering, bool rollingOff)
{
    if (!body)
        return;
    // Starts from the description's mask, not the body's current one, so repeated calls do not add
    // up and two false flags restore it in full. With a described mask of 0b0111 and a structure
    // bit of 0b0100, either flag gives 0b0011.
    const int32_t own = body->spec().collideWithTypes;
    body->collideWithTypes = (entering || rollingOff) ? own & ~int32_t(PT_Structure) : own;
}

// The collision settings of the body's physics description, after a move
// over structures failed half way.
void restoreCollision(DynamicObj* body)
{
    if (!body)
        return;
    const PhysicsSpec& spec = body->spec();
    // Compared before the assignment below, which would wipe out the difference that raises
    // layersChanged.
    if (body->collisionLayers != spec.collisionLayers)
        body->layersChanged = true;
    body->collisionLayers = spec.collisionLayers;
    body->allowPushing = spec.allowPushing;
    body->pushSideways = spec.pushSideways;
}

// The nearest hit of the ray down from 20 above `point` toward the planet
// centre on `layers` of the planet's collision meshes.
bool castDown(SimPlanet* planet, const V3& point, int32_t layers, V3& hit)
{
    const CollisionGeometry* geometry =
        planet && planet->physics() ? planet->physics()->collisionGeometry.get() : nullptr;
    const float length = ky::length(point);
    // Positions count from the planet centre, so the centre itself has no up direction; the
    // negated test refuses a NaN length as well. Both failing returns leave hit untouched.
    if (!geometry || !(length > 0))
        return false;
    const V3 up = point / length;
    const RayHitResult r = geometry->rayHitTest(ky::Ray{point + up * 20.0f, -up}, layers, false, false);
    if (!r.mesh)
        return false;
    // A hit without a finite distance has no usable point, so the caller's own point stands in for
    // it.
    hit = std::isfinite(r.distance) ? r.point : point;
    return true;
}

TargetMessage spotAt(SimPlanet* planet, const V3& position)
{
    TargetMessage t;
    t.planetId = planet ? planet->id() : SimUnit::kNoEntity;
    t.position = position;
    t.data.setSpot();
    return t;
}

// The local axis `i` (0 x, 1 y, 2 z) of an orientation.
V3 axisOf(const Q& q, int i)
{
    const ky::Mat3 m = Q::toMat3(q);
    return V3{m(0, i), m(1, i), m(2, i)};
}

// The length of a gate's ramp from its centre: half its depth and a voxel.
float rampOffset(const SimUnit* gate) { return gate->spec()->mesh_bounds.y / 2 + nav::voxelSize(); }

}  // namespace

std::unique_ptr<UnitTask> createUseTask(SimWorld* world, SimOrder* order, SimUnit* unit, const TargetMessage& target)
{
    const uint32_t id = entityIdOf(target);
    // This lookup just picks the task type. A missing target falls through to a UseTask, whose
    // initializeTask does the real check and fails it, so the caller gets a task in every case.
    SimUnit* used = id != SimUnit::kNoEntity ? world->getUnit(id) : nullptr;
    if (used && used->teleporter()) {
        std::unique_ptr<UseTeleporterTask> t(new UseTeleporterTask(world, unit));
        t->order = order;
        // The target must be set before initializeTask, which looks the used unit up from it.
        t->target = target;
        t->initializeTask();
        return t;
    }
    std::unique_ptr<UseTask> t(new UseTask(world, unit));
    t->order = order;
    t->target = target;
    t->initializeTask();
    return t;
}

// --- shared

UseOrderTask::~UseOrderTask() = default;

SimUnit* UseOrderTask::usableTarget(const char* taskName, const char* refusal, bool (*fits)(SimUnit&))
{
    const uint32_t id = entityIdOf(target);
    if (id == SimUnit::kNoEntity) {
        KY_LOG(Error) << taskName << "::initializeTask has invalid target [EntityIdInvalid] for unit ["
                      << unit->spec()->id << "]";
    } else if (SimUnit* used = world->getLiveUnit(id); used && used != unit) {
        if (fits(*used))
            return used;
        KY_LOG(Error) << taskName << "::initializeTask for unit [" << unit->spec()->id << "] attempted to use the "
                      << refusal << " [" << used->spec()->id << "]";
    }
    // A missing, dead or self target fails without a word.
    setResult(1);
    // Result 1 makes the walk remove the task before its first plan, and the done state leaves
    // stop nothing to undo.
    state = done_;
    return nullptr;
}

// --- UseTask

UseTask::~UseTask() = default;

void UseTask::initializeTask()
{
    useable = usableTarget("UseTask", "un-useable", [](SimUnit& u) { return u.useable() != nullptr; });
}

bool UseTask::inRange(float range)
{
    nav::Agent* agent = unit->navAgent();
    if (!agent)
        return false;
    // A target with a body is measured against that body, one without against its bare position. A
    // unit without an agent counts as out of range, which sends plan on to the mayMove branch.
    if (DynamicObj* body = useable->dynamicObj())
        return agent->isTargetInRange(*body, range, kPi);
    return agent->body().isInRangeAndArc(useable->getCurrentPosition(), range, kPi);
}

void UseTask::stop()
{
    if (state == MoveToUseable)
        if (nav::Agent* agent = unit->navAgent())
            agent->stop(false);
    state = Done;
}

int32_t UseTask::plan(int32_t from, int32_t)
{
    if (state == Done)
        return -1;
    // Checked again at each plan, since the target can die or lose its useable part while the unit
    // is on its way; the states below use both without a test.
    if (!useable || useable->isDead() || !useable->useable()) {
        setResult(1);
        state = Done;
        return -1;
    }
    switch (state) {
    case Approach:
        // The first test uses a fixed 10, the move aims for the target's own range, and the test
        // after it accepts twice that. With a range of 15, a unit starting 40 away moves to within
        // 15 and may still use the target at up to 30; beyond that it approaches again.
        if (inRange(10.0f)) {
            state = Use;
        } else if (mayMove(unit)) {
            std::unique_ptr<UnitTask> move =
                createMoveSubTask(this, target, useable->useable()->range(), kPi, nav::GoalBehavior::Point, false,
                                  nullptr);
            if (move)
                unit->addOrderStackTask(move.release());
            state = MoveToUseable;
        } else {
            setResult(1);
            state = Done;
        }
        return 0;
    case MoveToUseable:
        // Any result but 2 ends the task without setting a result of its own.
        if (childResult != 2)
            state = Done;
        else
            state = inRange(2 * useable->useable()->range()) ? Use : Approach;
        return 0;
    case Use:
        // After a refused use, result 1 makes the restarted walk remove the task without another
        // plan. After a successful one the restart plans it once more, and Done returns -1.
        setResult(useable->useable()->use(from, unit) ? 2 : 1);
        state = Done;
        return 0;
    default:
        ky::fatal("Unknown state reached in UseTask::plan");
    }
}

// --- UseTeleporterTask

UseTeleporterTask::~UseTeleporterTask() = default;

void UseTeleporterTask::initializeTask()
{
    teleporter = usableTarget("UseTeleporterTask", "non-teleporter",
                              [](SimUnit& u) { return u.teleporter() != nullptr; });
    if (!teleporter)
        return;
    // A unit caught half way through a gate (a loaded game) goes on from there.
    switch (unit->unitHistory().teleportableParameters.sample(world->now()).state) {
    // Only the state is taken from the record. The pass through structures is set again when
    // planMoveToPortal or planRollOff issues its move.
    case TeleportableState::EnteringPortal: state = MoveToPortal; break;
    case TeleportableState::ExitingPortal: state = RollOffDestination; break;
    case TeleportableState::TeleportFailed: state = RollOffSource; break;
    default: break;
    }
}

void UseTeleporterTask::stop()
{
    if (state == MoveToPortal || state == WaitForLink || state == Teleport)
        if (nav::Agent* agent = unit->navAgent())
            agent->stop(false);
    // A unit called away half way through keeps no mark of the gate.
    if (state != Done && teleporter)
        cleanUp();
    state = Done;
}

void UseTeleporterTask::fail()
{
    setResult(1);
    state = Done;
    // A failed task is removed without another plan: clean up now.
    cleanUp();
}

void UseTeleporterTask::cleanUp()
{
    // Works without a body or a teleportable part, as it must: plan calls fail, and so this,
    // exactly when one of them is missing.
    setGatePass(unit->dynamicObj(), false, false);
    recordStage(SimUnit::kNoEntity, 0);
}

void UseTeleporterTask::recordStage(uint32_t gateId, int32_t stage)
{
    if (Teleportable* t = unit->teleportable())
        t->setParameters(world->now(), gateId, TeleportableState(stage));
}

int32_t UseTeleporterTask::plan(int32_t from, int32_t)
{
    if (!teleporter) {
        setResult(1);
        state = Done;
        return 0;
    }
    // Done skips these checks so that finish still runs when the gate or the body has gone. The
    // other states rely on them and use the agent and the body without a test.
    if (state != Done) {
        if (!teleporter->planet() || !unit->navAgent() || !unit->dynamicObj()) {
            fail();
            return 0;
        }
        // A dead gate ends the task only before the unit is inside. From then on planTeleport
        // makes its own tests, and a roll-off may still bring the unit out.
        if ((state == ApproachRamp || state == MoveToPortal) &&
            (teleporter->isDead() || !teleporter->useable() || !teleporter->teleporter())) {
            fail();
            return 0;
        }
        if (!unit->teleportable()) {
            fail();
            return 0;
        }
    }
    Teleporter* gate = teleporter ? teleporter->teleporter() : nullptr;
    SimUnit* destination = gate && gate->partner() ? gate->partner()->unit() : nullptr;

    switch (state) {
    case ApproachRamp:
        return planApproachRamp();
    case MoveToPortal:
        return planMoveToPortal();
    case WaitForLink:
        // With the gate's teleporter part gone, this goes back to ApproachRamp too, where the
        // check above fails the task on the next plan instead of leaving it waiting.
        if (!gate || gate->isLinkReady()) {
            state = ApproachRamp;
            return 0;
        }
        // Asks for the next plan 500 after from and ends this pass on an order stack.
        return 5;
    case Teleport:
        return planTeleport(from, destination);
    case RollOffSource:
        return planRollOff(teleporter.get());
    case RollOffDestination:
        return planRollOff(destination);
    case Done:
        return finish();
    default:
        ky::fatal("Unknown state reached in UseTeleporterTask::plan");
    }
}

int32_t UseTeleporterTask::planApproachRamp()
{
    if (!mayMove(unit)) {
        fail();
        return 0;
    }
    const Q q = teleporter->getCurrentOrientation();
    // The ramp is entered from the gate's local -y side. For a mesh 40 deep the point lies 20 plus
    // one voxel from the centre, and the ray then puts it on ground the unit's own layers collide
    // with.
    const V3 rampStart = teleporter->getCurrentPosition() + Q::rotate(q, V3{0, -rampOffset(teleporter.get()), 0});
    V3 hit;
    if (!castDown(teleporter->planet(), rampStart, unit->dynamicObj()->collisionLayers, hit)) {
        KY_LOG(Warn) << "Teleporter: RayTest Failed to find a pathable start position for moving onto teleporter ramp";
        fail();
        return 0;
    }
    std::unique_ptr<UnitTask> move = createMoveSubTask(this, spotAt(teleporter->planet(), hit), 8.0f, kPi,
                                                       nav::GoalBehavior::Point, false, nullptr);
    if (move)
        unit->addOrderStackTask(move.release());
    state = MoveToPortal;
    return 0;
}

int32_t UseTeleporterTask::planMoveToPortal()
{
    if (childResult == 1) {
        // The approach failed, so finish takes over: it restores the collision settings and clears
        // the marks.
        state = Done;
        return 0;
    }
    if (!teleporter->teleporter()->isLinkReady()) {
        state = WaitForLink;
        return 5;
    }
    const V3 p = teleporter->getCurrentPosition();
    const Q q = teleporter->getCurrentOrientation();
    const V3 x = axisOf(q, 0);
    // Keeps the unit's sideways offset from the gate's axis, so that it goes straight in: a unit
    // at local (3, -25, 0) gets the point (3, 10, 0).
    const V3 portal = p + x * ky::dot(x, unit->dynamicObj()->pos - p) + axisOf(q, 1) * 10.0f;
    V3 hit;
    // Cast on the structure layer, not the unit's own layers, because the point wanted lies on the
    // gate and not on the ground beneath it.
    if (!castDown(teleporter->planet(), portal, WL_Structure, hit)) {
        KY_LOG(Warn) << "Teleporter: RayTest Failed to find a pathable portal position for moving to portal";
        fail();
        return 0;
    }
    // The callback holds a counted reference of its own, so the gate object outlives this task if
    // the move does.
    ky::Ref<SimUnit> gate = teleporter;
    std::unique_ptr<UnitTask> move =
        createMoveSubTask(this, spotAt(teleporter->planet(), hit), 10.0f, kPi, nav::GoalBehavior::Point, true,
                          [gate](const ky::Ref<SimEntity>&, int32_t) { return gate->isDestroyed(); });
    if (!move || !unit->orderHandler) {
        fail();
        return 0;
    }
    // Both marks are set before the move is issued, since the unit has to pass the gate's
    // structure from its first step.
    recordStage(teleporter->id(), 1);
    setGatePass(unit->dynamicObj(), true, false);
    unit->orderHandler->issueBlockingTask(std::move(move));
    state = Teleport;
    // Ends the pass on an order stack, unlike the ramp approach, which returns 0 to have its move
    // walked at once.
    return 1;
}

int32_t UseTeleporterTask::planTeleport(int32_t now, SimUnit* destination)
{
    // The unit has finished its move into the portal, or failed to. A gate that is destroyed or
    // attached to a parent sends nobody, and finish then clears the marks.
    if (childResult == 1 || teleporter->isDestroyed() || teleporter->attachParentId(now) != SimUnit::kNoEntity) {
        state = Done;
        return 0;
    }
    Useable* useable = teleporter->useable();
    // The send itself happens inside use. The destination was looked up before this call, in plan.
    if (useable && useable->use(now, unit)) {
        if (!destination) {
            KY_LOG(Error) << "dest_teleporter was null for MoveToPortal";
            cleanUp();
            return -1;
        }
        recordStage(destination->id(), 2);
        const Teleporter* far = destination->teleporter();
        // With no roll-off to come, finish judges the use by childResult as the portal move left
        // it.
        if (far && far->spec().type == TeleporterType::Orbital) {
            // An orbital gate puts the traveller on free ground: no ramp to leave.
            setGatePass(unit->dynamicObj(), false, false);
            state = Done;
        } else {
            state = RollOffDestination;
        }
        return 0;
    }
    recordStage(SimUnit::kNoEntity, 3);
    // Remembered because the roll-off that follows can succeed and leave childResult at 2, which
    // finish would otherwise report as a successful use.
    refused_ = true;
    state = RollOffSource;
    return 0;
}

int32_t UseTeleporterTask::planRollOff(SimUnit* side)
{
    if (!side || !side->planet()) {
        fail();
        return 0;
    }
    DynamicObj* body = unit->dynamicObj();
    // Measured from where the body stands, along local +y of the gate it is leaving. With a mesh
    // 40 deep and a voxel of 1 the reach is 20 + 1 + 19.5 = 40.5.
    const float reach = rampOffset(teleporter.get()) + 19.5f;
    const V3 point = body->pos + Q::rotate(side->getCurrentOrientation(), V3{0, reach, 0});
    V3 hit;
    if (!castDown(side->planet(), point, body->collisionLayers, hit)) {
        KY_LOG(Warn) << "Teleporter: RayTest Failed to find a pathable roll off position!!";
        fail();
        return 0;
    }
    ky::Ref<SimUnit> gate(side);
    std::unique_ptr<UnitTask> move =
        createMoveSubTask(this, spotAt(side->planet(), hit), 7.5f, kPi, nav::GoalBehavior::Point, true,
                          [gate](const ky::Ref<SimEntity>&, int32_t) { return gate->isDestroyed(); });
    if (!move || !unit->orderHandler) {
        fail();
        return 0;
    }
    unit->navAgent()->mPlacementFlags |= nav::Agent::kLeavingStructure;
    setGatePass(body, false, true);
    unit->orderHandler->issueBlockingTask(std::move(move));
    // Set while the move is still to run: finish is called when the walk comes back to this task,
    // and reads the move's result then.
    state = Done;
    return 1;
}

int32_t UseTeleporterTask::finish()
{
    DynamicObj* body = unit->dynamicObj();
    // A send the gate refused ends as a failed use, whatever the roll-off did.
    if (childResult == 2)
        setResult(refused_ ? 1 : 2);
    else if (childResult == 1)
        restoreCollision(body);
    // Comes after restoreCollision because the two cover different fields: that one resets layers
    // and pushing, this one the collided types and the teleport record.
    cleanUp();
    return -1;
}

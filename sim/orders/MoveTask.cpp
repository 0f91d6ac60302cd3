/*
 * Moves a unit to a point or after an entity on its own planet, and hands targets on another
 * planet to a celestial move. Start gives the goal to the nav agent together with a TaskNavHelper,
 * Moving watches for reasons to break off, and the agent's outcome comes back through onNavResult,
 * which picks Done or ChangeLayer. Result 2 means arrived or finished, 1 means failed. The helper
 * is shared with the agent, so outside onNavResult it is orphaned, not deleted.
 */
#include "sim/orders/MoveTask.h"

#include "trelproto/records/SimResumeState.h"

#include "ky/Fatal.h"
#include "nav/Agent.h"
#include "nav/Formation.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "sim/components/Damageable.h"
#include "sim/components/Positionable.h"
#include "sim/orders/CelestialMoveTask.h"
#include "sim/orders/OrderSupport.h"
#include "sim/orders/SimOrder.h"
#include "sim/orders/TaskNavHelper.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"

std::unique_ptr<UnitTask> createMoveTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                         const TargetMessage& target, float arrivalRadius, float arrivalArc,
                                         bool orderMoveFlag, bool overStructures)
{
    if (unitPlanetId(unit) != target.planetId)
        return createCelestialMoveTask(world, order, unit, target, 0);
    std::unique_ptr<MoveTask> t(new MoveTask(world, unit));
    t->order = order;
    t->target = target;
    t->arrivalRadius = arrivalRadius;
    t->arrivalArc = arrivalArc;
    t->orderMoveFlag = orderMoveFlag;
    t->overStructures = overStructures;
    t->resolveTarget();
    return t;
}

// Leaves out resolveTarget, so no target entity is looked up and goalPosition returns the position
// stored in the target.
std::unique_ptr<UnitTask> createSpecialMoveTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                                const TargetMessage& target, int32_t targetLayer)
{
    if (unitPlanetId(unit) != target.planetId)
        return createCelestialMoveTask(world, order, unit, target, targetLayer);
    std::unique_ptr<MoveTask> t(new MoveTask(world, unit));
    t->order = order;
    t->target = target;
    t->targetLayer = targetLayer;
    return t;
}

std::unique_ptr<UnitTask> createMoveSubTask(UnitTask* parent, const TargetMessage& target, float arrivalRadius,
                                            float arrivalArc, nav::GoalBehavior goalBehavior, bool overStructures,
                                            MoveTask::StopCondition stopCondition)
{
    // Only the target goes on to the celestial move; the radius, arc, goal behaviour and stop
    // condition given here apply to a move on one planet.
    if (unitPlanetId(parent->unit) != target.planetId)
        return createCelestialMoveSubTask(parent, target, 0);
    std::unique_ptr<MoveTask> t(new MoveTask(parent));
    t->target = target;
    t->arrivalRadius = arrivalRadius;
    t->arrivalArc = arrivalArc;
    t->goalBehavior = goalBehavior;
    t->overStructures = overStructures;
    t->stopCondition = std::move(stopCondition);
    stopCondition = nullptr;
    t->resolveTarget();
    return t;
}

std::unique_ptr<UnitTask> createLayerMoveSubTask(UnitTask* parent, const TargetMessage& target, int32_t targetLayer,
                                                 float arrivalRadius, float arrivalArc,
                                                 nav::GoalBehavior goalBehavior)
{
    if (unitPlanetId(parent->unit) != target.planetId)
        return createCelestialMoveSubTask(parent, target, targetLayer);
    std::unique_ptr<MoveTask> t(new MoveTask(parent));
    t->target = target;
    t->targetLayer = targetLayer;
    t->arrivalRadius = arrivalRadius;
    t->arrivalArc = arrivalArc;
    t->goalBehavior = goalBehavior;
    t->resolveTarget();
    return t;
}

MoveTask::~MoveTask() { TaskNavHelper::orphan(navHelper); }

// Runs once the factory has set target, and may leave the task already Done with result 1, in
// which case the first plan just cleans up and ends.
void MoveTask::resolveTarget()
{
    if (target.data.kind() == TargetType::Entity && target.data.entityId() != SimUnit::kNoEntity) {
        SimEntity* e = world->getEntity(target.data.entityId());
        if (!e) {
            setResult(1);
            state = Done;
            return;
        }
        targetEntity = e;
        if (Damageable* d = e->damageable())
            targetDeadAtStart = d->isDead();
    }
    if (unitPlanetId(unit) != target.planetId) {
        setResult(1);
        state = Done;
    }
}

// Read afresh at each call, so a moving entity gives its present place; the stored position serves
// when there is no entity or it has no Positionable.
ky::Vec3<float> MoveTask::goalPosition()
{
    if (targetEntity)
        if (Positionable* p = targetEntity->positionable())
            return p->getCurrentPosition();
    return target.position;
}

void MoveTask::stopAgent()
{
    // The helper is cut loose before the agent stops, so that nothing the stop reports can come
    // back into onNavResult and overwrite the state or result the caller sets.
    TaskNavHelper::orphan(navHelper);
    if (nav::Agent* a = unit->navAgent())
        a->stop(false);
}

void MoveTask::stop()
{
    // Outside Moving the agent has no move of this task under way, so there is nothing to halt.
    // The result is left as it was.
    if (state == Moving)
        stopAgent();
    state = Done;
}

void MoveTask::abort()
{
    stopAgent();
    setResult(1);
    state = Done;
}

// Changes the state between plans, so the next plan finds ChangeLayer or Done instead of Moving.
// The layer change needs a pending targetLayer (0 means none) and a planet with terrain; without
// them an arrival is already the end. Result 2 is set before the layer change and stands unless
// the body is lost.
void MoveTask::onNavResult(bool arrived)
{
    SimPlanet* planet = world->getPlanet(unitPlanetId(unit));
    if (arrived && targetLayer != 0 && planet && planet->hasTerrain()) {
        state = ChangeLayer;
        setResult(2);
    } else {
        state = Done;
        setResult(arrived ? 2 : 1);
    }
    // One report uses the helper up, and clearing the pointer keeps the later orphan calls from
    // reaching freed memory.
    delete navHelper;
    navHelper = nullptr;
}

// Called with true when a move is accepted and with false when the task ends. An over-structures
// move adds WL_Structure to the collision layers and keeps it at the end if the body rests on a
// structure. A later plain move then finds the bit set and takes it off, restoring the pushing
// values from the body's spec.
void MoveTask::setOverStructures(bool starting)
{
    DynamicObj* body = unit->dynamicObj();
    if (!body)
        return;
    const bool onStructureMode = (body->collisionLayers & WL_Structure) != 0;
    if (overStructures && (starting || body->onStructure)) {
        // layersChanged is raised only when the bit really flips, here and below.
        if (!onStructureMode)
            body->layersChanged = true;
        body->collisionLayers |= WL_Structure;
        body->allowPushing = false;
        return;
    }
    if (!overStructures && !onStructureMode)
        return;
    if (onStructureMode)
        body->layersChanged = true;
    body->collisionLayers &= ~int32_t(WL_Structure);
    body->allowPushing = body->spec().allowPushing;
    body->pushSideways = body->spec().pushSideways;
}

int32_t MoveTask::plan(int32_t from, int32_t)
{
    // While a factory holds the unit the task waits in whatever state it is, without starting or
    // breaking off a move.
    if (unit->status & SimUnit::kHeldByFactory)
        return 1;
    switch (state) {
    case Start: {
        if (targetEntity && !targetEntity->positionable()) {
            setResult(1);
            state = Done;
            return 0;
        }
        const ky::Vec3<float> goal = goalPosition();
        if (goalBehavior == nav::GoalBehavior::Point && arrivalRadius > 0) {
            const ky::Vec3<float> d = goal - unit->getPosition(from);
            // Already there: with a radius of 10 and the goal 8 away, 100 > 64 ends the move with
            // success and the agent is never asked. At exactly 10 the test fails and the move
            // starts.
            if (arrivalRadius * arrivalRadius > ky::dot(d, d)) {
                setResult(2);
                state = Done;
                return 0;
            }
        }
        nav::Agent* agent = unit->navAgent();
        if (agent) {
            navHelper = new TaskNavHelper(this);
            SimUnit* targetUnit = targetEntity ? targetEntity->asUnit() : nullptr;
            bool accepted;
            // A unit with its own agent is followed as it moves; anything else is a fixed goal,
            // taken from where the target stands now.
            if (targetUnit && targetUnit->navAgent())
                accepted = agent->moveToAgent(*targetUnit->navAgent(), navHelper, arrivalRadius, arrivalArc,
                                              goalBehavior, overStructures, -1);
            else
                accepted = agent->moveTo(goal, navHelper, arrivalRadius, arrivalArc, goalBehavior, orderMoveFlag,
                                         overStructures, targetUnit ? false : targetLayer != 0, -1);
            if (accepted) {
                // Only after the agent has accepted, so a refused move does not alter the body's
                // collision layers.
                setOverStructures(true);
                state = Moving;
                return 1;
            }
            // A refused move keeps the helper until the agent's next move
            // tells it so: orphan it rather than free it under the agent.
            TaskNavHelper::orphan(navHelper);
        }
        setResult(1);
        state = Done;
        return 0;
    }
    case Moving: {
        if (targetEntity && !targetEntity->positionable()) {
            abort();
            return 0;
        }
        // A stop condition replaces the death test below instead of adding to it; a caller that
        // passes one decides alone when the target is no longer worth following.
        if (stopCondition) {
            if (stopCondition(targetEntity, from)) {
                abort();
                return 0;
            }
        } else if (targetEntity && !isGhostFor(targetEntity.get(), unit)) {
            if (Damageable* d = targetEntity->damageable()) {
                if ((!targetDeadAtStart && d->isDead()) || d->isDestroyed()) {
                    abort();
                    return 0;
                }
            }
        }
        // Reaching the edge of the leash counts as finished, not failed, hence result 2.
        if (outsideEngagementLeash(unit, goalPosition())) {
            stopAgent();
            setResult(2);
            state = Done;
            return 0;
        }
        if (order) {
            const ky::Vec3<float> p = order->target.position;
            // The order's point was changed on the way: the agent is stopped and Start plans
            // again. Copying the target makes the two positions equal once more; without it each
            // following plan would restart the move.
            if (!(p.x == target.position.x && p.y == target.position.y && p.z == target.position.z)) {
                stopAgent();
                target = order->target;
                state = Start;
                return 0;
            }
        }
        return 1;
    }
    case ChangeLayer: {
        DynamicObj* body = unit->dynamicObj();
        if (!body) {
            stopAgent();
            setResult(1);
            state = Done;
            return 0;
        }
        if (body->worldLayer != targetLayer) {
            // A unit in a formation switches with its whole group, once every
            // sub-group of it has settled; the group then flies on the new
            // layer. (The orders of today take a unit out of its formation
            // before any layer move: this waits for the ones that keep it.)
            if (nav::Agent* agent = unit->navAgent(); agent && agent->mSubGroup && agent->mSubGroup->group) {
                nav::Group& group = *agent->mSubGroup->group;
                bool settled = true;
                group.forEachSubGroup([&](nav::SubGroup& s) { settled = settled && s.state == nav::SubGroup::Settled; });
                // One sub-group still under way holds back the switch for the whole group, and the
                // test is repeated at the next plan.
                if (!settled)
                    return 1;
                group.forEachSubGroup([&](nav::SubGroup& s) {
                    if (s.layer != uint32_t(targetLayer))
                        s.layer = uint32_t(targetLayer);
                });
            }
            body->setWorldLayer(targetLayer);
        }
        // setWorldLayer only begins the climb or descent, so the task waits until the body reports
        // its new height. Air and Orbital are the layers with such a test, so targetLayer has to
        // be one of them for the wait to end.
        bool settled = false;
        if (targetLayer == WL_Air)
            settled = body->isLowAir();
        else if (targetLayer == WL_Orbital)
            settled = body->isHighOrbit();
        if (settled) {
            state = Done;
            targetLayer = 0;
            return 0;
        }
        return 1;
    }
    case Done:
        setOverStructures(false);
        TaskNavHelper::orphan(navHelper);
        return -1;
    default: ky::fatal("Unknown state reached in Move Task");
    }
}

// True when the goal lies farther from the unit's engagement anchor than weapon range plus guard
// radius. With 100 + 50 = 150, a goal 150 away is still inside and one 151 away is outside; the
// small epsilon keeps rounding at the edge from counting as a breach.
bool outsideEngagementLeash(SimUnit* unit, const ky::Vec3<float>& goal)
{
    if (!(unit->status & SimUnit::kEngagementAnchorActive) || !unit->engagementAnchorActive)
        return false;
    ky::Vec3<float> anchor = unit->engagementAnchor;
    DynamicObj* body = unit->dynamicObj();
    if (body && body->worldLayer >= WL_Air && body->worldLayer <= WL_Orbital) {
        const float la = ky::length(anchor);
        // For flying bodies the anchor is moved to the goal's distance from the planet centre, so
        // height does not count: anchor (0,0,500) and goal (0,0,550) are 0 apart, not 50.
        if (la > 0)
            anchor = anchor * (ky::length(goal) / la);
    }
    const float range = unit->getMaxWeaponRange() + unit->spec()->guard_radius;
    const ky::Vec3<float> d = goal - anchor;
    return !(range * range >= ky::dot(d, d) - 1e-4f);
}

void MoveTask::writeResume(TaskResume& r) const
{
    UnitTask::writeResume(r);
    // takeResume reads these by position and checks their number, so the two must change together.
    // Radius, arc, goal behaviour and stop condition are not written and have to be set when the
    // task is created again.
    r.ints = {state, targetDeadAtStart ? 1 : 0, targetLayer, navReport(unit->navAgent(), navHelper)};
    r.targets = {target};
}

bool MoveTask::takeResume(const TaskResume& r)
{
    // Everything is checked before anything is assigned, so a refused record leaves the task as it
    // was. The state test relies on Start being the lowest value and Done the highest.
    if (r.ints.size() != 4 || r.targets.size() != 1 || r.ints[0] < Start || r.ints[0] > Done || r.ints[3] < 0 ||
        r.ints[3] > 3)
        return false;
    UnitTask::takeResume(r);
    state = r.ints[0];
    targetDeadAtStart = r.ints[1] != 0;
    targetLayer = r.ints[2];
    target = r.targets[0];
    // Ties the restored task to the agent again, so that the outcome of a move under way can still
    // reach onNavResult.
    navHelper = takeNavReport(unit->navAgent(), this, r.ints[3], *world->updateQueue);
    return true;
}

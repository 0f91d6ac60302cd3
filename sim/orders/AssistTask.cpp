/*
 * Keeps an assisting unit in a loop: choose the work, close in, start it, and hold it while it is
 * still the right choice. plan() drives the states, and chooseWork() makes the choice for Start,
 * for Working and for the stop condition of the approach move, moving focus as a side effect.
 * beginWork() turns the choice into an economy node, a build contribution or a child reclaim task.
 * releaseWork() gives back the node, the contribution and the arm's target before another choice
 * is acted on. execute() adds health for Repair, while Build acts through its contribution and the
 * reclaims through the child.
 */
#include "sim/orders/AssistTask.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ky/Fatal.h"
#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/MoveTask.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/ReclaimTask.h"
#include "sim/orders/SimOrder.h"
#include "sim/orders/TaskStack.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/units/Buildable.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
// Returned by entityIdOf() for a target that is no entity, and tested before each world lookup by
// id.
constexpr uint32_t kNoId = 0xFFFFFFFFu;
// Bits of UnitSpec::command_caps. A unit that can move, build and repair but not attack has 1 + 8
// + 256 = 265 in these four.
constexpr uint32_t kMoveBit = 1u << 0;
constexpr uint32_t kBuildBit = 1u << 3;
constexpr uint32_t kAttackBit = 1u << 5;
constexpr uint32_t kRepairBit = 1u << 8;

bool isFactory(const SimUnit* u) { return u->spec()->unit_types.contains(UnitType::Factory); }

// The front of the order queue counts as the current order; null without a handler or with an
// empty queue.
SimOrder* headOrder(const SimUnit* u)
{
    const OrderHandler* h = u->orderHandler.get();
    return h && !h->orders.empty() ? h->orders.front().get() : nullptr;
}

uint32_t entityIdOf(const TargetMessage& t)
{
    return t.data.kind() == TargetType::Entity ? t.data.entityId() : kNoId;
}

// A completion time of -1 means not finished yet. With a time of 5000 the projectile is unfinished
// at 4999 and finished at 5000.
bool unfinishedProjectile(SimProjectile* p, int32_t now)
{
    const int32_t done = p->completionTime();
    return done == -1 || done > now;
}

// The world layer an entity is seen on: its attach parent's while it hangs on one.
int32_t layerOf(SimEntity* e)
{
    // An entity without a body starts at 0, which matches no layer mask. A holder without a body
    // leaves the entity's own layer standing.
    int32_t layer = e->dynamicObj() ? e->dynamicObj()->worldLayer : 0;
    if (SimAttachable* a = e->attachable(); a && a->isAttached())
        if (SimEntity* holder = a->parent(); holder && holder->dynamicObj())
            layer = holder->dynamicObj()->worldLayer;
    return layer;
}

}  // namespace

std::unique_ptr<UnitTask> createAssistTask(SimWorld* world, SimOrder* order, SimUnit* unit)
{
    return std::make_unique<AssistTask>(world, order, unit);
}

AssistTask::AssistTask(SimWorld* world, SimOrder* order, SimUnit* unit)
    : UnitTask(world, unit), order(order), target(order ? order->getTarget() : TargetMessage{})
{
    initializeTask();
}

// A task destroyed in the middle of a build, without stop(), must still take its contribution out
// of the building's list.
AssistTask::~AssistTask() { dropContribution(); }

void AssistTask::dropContribution()
{
    // Out of the building's list before it goes; a building that went first
    // has unlinked it already.
    if (contribution)
        contribution->unlink();
    contribution.reset();
}

// A refused target leaves assisted and focus null and the state Done, so the next execute()
// returns -1. The capabilities below are read either way.
void AssistTask::initializeTask()
{
    const uint32_t id = entityIdOf(target);
    SimUnit* other = id != kNoId ? world->getUnit(id) : nullptr;
    if (!other || other == unit || !other->army() || !unit->army() ||
        !unit->army()->isAlliedWith(other->army()->index())) {
        state = Done;
    } else {
        assisted = other;
        focus = other;
    }
    const UnitSpec& spec = *unit->spec();
    canAttack = (spec.command_caps & kAttackBit) != 0;
    canRepair = (spec.command_caps & kRepairBit) != 0;
    // Half the diagonal of a square on the longer side of the mesh: bounds of 6 by 4 give 6 * 0.5
    // * 1.414 = 4.24.
    ownRadius = std::max(spec.mesh_bounds.x, spec.mesh_bounds.y) * 0.5f * std::sqrt(2.0f);
    // Without an agent or a navigation spec the defaults stay: Point behavior and a leash of 8.
    if (unit->navAgent() && spec.navigation) {
        leashBehavior = spec.navigation->leash_behavior;
        leashDistance = spec.navigation->leash_distance;
    }
}

// Can be called again with nothing held. Resetting work to None also matters to Start:
// chooseWork() never returns None, so an air unit then fails the "same work as before" test and
// makes a new approach.
void AssistTask::releaseWork()
{
    economyNode.reset();
    dropContribution();
    unit->clearBuildArmTarget();
    work = None;
}

void AssistTask::stop()
{
    releaseWork();
    state = Done;
}

// Depends on work, so work must be set before isInReach() or approach() is called. With ownRadius
// 4, an arm range of 20 gives 24, and a leash of 8 gives 12.
float AssistTask::reach() const
{
    const SimBuildArm* arm = unit->getBuildArm();
    if (arm && arm->spec() && work != Follow)
        return arm->spec()->max_range + ownRadius;
    if (arm && arm->spec() && assisted && isFactory(assisted.get()))
        return arm->spec()->max_range + ownRadius;
    return leashDistance + ownRadius;
}

bool AssistTask::isInReach()
{
    nav::Agent* agent = unit->navAgent();
    if (!agent)
        return false;
    // Near a factory the distance is measured to the factory itself, not to what it is building;
    // approach() picks its goal by the same rule.
    SimEntity* object = assisted && isFactory(assisted.get()) ? static_cast<SimEntity*>(assisted.get()) : focus.get();
    if (!object)
        return false;
    if (DynamicObj* body = object->dynamicObj())
        return agent->isTargetInRange(*body, reach(), kPi);
    Positionable* p = object->positionable();
    return p && agent->body().isInRangeAndArc(p->getCurrentPosition(), reach(), kPi);
}

// The cases run in order of priority and the first match wins: the assisted unit's own
// construction, its health, then whatever the unit at the end of the assist chain needs or does.
// focus starts at the assisted unit and is moved only just before a work is returned, so Follow
// and AreaReclaim leave it there. work itself is not written; callers assign or compare the
// result.
AssistTask::Work AssistTask::chooseWork(int32_t now)
{
    SimBuildArm* arm = unit->getBuildArm();
    SimUnit* a = assisted.get();
    focus = a;
    if (!canRepair || !arm || !arm->spec() || !a)
        return Follow;
    const ToolSpec& armSpec = *arm->spec();

    if (!a->isFullyBuilt())
        return arm->canBuildTarget(a) ? Build : Follow;
    if (a->getHealthFraction(now) < 1.0f)
        return arm->canBuildTarget(a) ? Repair : Follow;

    // The chain of assists, to the unit at its end. Ids seen so far stop a
    // cycle (A assists B assists A) at once.
    std::vector<uint32_t> visited{unit->id()};
    SimUnit* w = a;
    SimOrder* f = headOrder(w);
    // If this unit assists A, A assists B and B assists C, visited grows to this unit, A and B,
    // and w ends at C. A factory ends the walk whatever its order is.
    while (!isFactory(w) && f && f->kind() == OrderKind::Assist) {
        visited.push_back(w->id());
        const uint32_t next = entityIdOf(f->getTarget());
        SimUnit* n = next != kNoId ? world->getUnit(next) : nullptr;
        if (!n || n->isRetired() || std::find(visited.begin(), visited.end(), n->id()) != visited.end())
            return Follow;
        w = n;
        f = headOrder(w);
    }

    if (!w->isFullyBuilt()) {
        if (!w->targetable() || w->isDead())
            return Follow;
        // Buildable takes both the unit's build capability and the world's consent for this spec.
        // An item the unit could not build itself can still be helped with, unless the arm forbids
        // it or the item lies on a layer outside assist_layers: layer 4 passes a mask of 6 but not
        // one of 3.
        const bool buildable = (unit->spec()->command_caps & kBuildBit) != 0 && world->unitCanBuildSpec(w->spec()->id, unit);
        if (armSpec.can_only_assist_with_buildable_items && !buildable)
            return Follow;
        if (!buildable && w->dynamicObj() && (layerOf(w) & armSpec.assist_layers) == 0)
            return Follow;
        focus = w;
        return Build;
    }
    if (w->getHealthFraction(now) < 1.0f) {
        if (!arm->canBuildTarget(a))
            return Follow;
        focus = w;
        return Repair;
    }

    const SimBuildArm* wArm = w->getBuildArm();
    // What the last unit's arm points at now. The cases below rest on it, so an arm without an
    // entity target leads to Follow.
    const uint32_t aimed = wArm ? entityIdOf(wArm->target()) : kNoId;
    // A Repair order is joined by the state of its target: unfinished gives Build, finished but
    // damaged gives Repair, and full health gives Follow.
    if (f && f->kind() == OrderKind::Repair && aimed != kNoId) {
        SimUnit* e = world->getUnit(aimed);
        if (!e || e->isDead())
            return Follow;
        if (e->isFullyBuilt()) {
            if (e->getHealthFraction(now) < 1.0f && arm->canBuildTarget(a)) {
                focus = e;
                return Repair;
            }
            return Follow;
        }
        if (!arm->canBuildTarget(e))
            return Follow;
        focus = e;
        return Build;
    }

    const TaskStack* wStack = w->orderHandler ? w->orderHandler->orderStack : nullptr;
    // A factory counts as building while its order stack has a task, whatever its order's kind.
    const bool building = (f && (f->kind() == OrderKind::Patrol || f->kind() == OrderKind::Build)) ||
                          (isFactory(w) && wStack && !wStack->empty());
    if (building && aimed != kNoId) {
        if (SimEntity* e = world->getEntity(aimed)) {
            // Tested before the kind of entity, because during an area reclaim the arm's target is
            // something to take apart, not to build.
            if (wStack && dynamic_cast<const AreaReclaimTask*>(wStack->top()))
                return AreaReclaim;
            if (SimUnit* u = e->asUnit()) {
                if (u->isDead() || u->isFullyBuilt() || !arm->canBuildTarget(u))
                    return Follow;
                focus = u;
                return Build;
            }
            // A projectile under construction is helped like a unit, until its completion time has
            // passed.
            if (SimProjectile* p = e->asProjectile(); p && unfinishedProjectile(p, now) && arm->canBuildTarget(p)) {
                focus = p;
                return Build;
            }
        }
        return Follow;
    }

    if (f && f->kind() == OrderKind::Reclaim && aimed != kNoId) {
        if (SimEntity* e = world->getEntity(aimed); e && arm->canReclaimTarget(e)) {
            focus = e;
            return Reclaim;
        }
    }
    return Follow;
}

// On each early return the state stays as it was, so a later plan() from Start tries again.
void AssistTask::approach()
{
    if ((unit->spec()->command_caps & kMoveBit) == 0)
        return;
    const bool air = unit->spec()->unit_types.contains(UnitType::Air);
    SimEntity* toward = isFactory(assisted.get()) ? static_cast<SimEntity*>(assisted.get()) : focus.get();
    Targetable* t = toward ? toward->targetable() : nullptr;
    if (!t)
        return;
    // Air units circle while they work; when following, and for ground units at any time, the
    // leash behavior applies.
    const nav::GoalBehavior behavior = air && work != Follow ? nav::GoalBehavior::Circle : leashBehavior;
    // The approach ends once its target is gone or dead, or the work it was
    // made for is no longer the one to do.
    const int32_t forWork = work;
    MoveTask::StopCondition stopWhen = [this, forWork](const ky::Ref<SimEntity>& e, int32_t time) {
        if (!e)
            return true;
        if (Damageable* d = e->damageable(); d && d->isDead())
            return true;
        // Only the kind of work is compared, so the move goes on when focus changes but the work
        // does not.
        return chooseWork(time) != forWork;
    };
    std::unique_ptr<UnitTask> move =
        createMoveSubTask(this, t->getTarget(), reach(), kPi, behavior, false, std::move(stopWhen));
    if (!move)
        return;
    unit->addOrderStackTask(move.release());
    state = Approach;
}

// Expects work and focus as the last chooseWork() left them. Most failures go back to Start for a
// new choice, but a reclaim child that cannot be made ends the task.
int32_t AssistTask::beginWork(int32_t now)
{
    SimBuildArm* arm = unit->getBuildArm();
    switch (work) {
    case Follow: state = Start; return 1;
    case Repair:
    case Build: {
        if (!arm || !arm->spec()) {
            releaseWork();
            state = Start;
            return 1;
        }
        const ResourcesMessage& demand = arm->spec()->construction_demand;
        if (work == Repair) {
            economyNode = std::make_unique<ArmyEconomy::Node>();
            economyNode->startTime = -1;
            economyNode->demand = demand;
            if (unit->army())
                unit->army()->economy().link(*economyNode);
        } else {
            Buildable* record = focus->buildable();
            if (!record) {
                releaseWork();
                state = Start;
                return 1;
            }
            contribution = std::make_unique<BuildContribution>();
            contribution->node = std::make_unique<ArmyEconomy::Node>();
            // Help counts from 100 after the building's own start at the earliest: with a start of
            // 5000, joining at 5050 gives 5100 and joining at 7000 gives 7000.
            contribution->node->startTime = std::max(now, record->startTime + 100);
            contribution->node->demand = demand;
            if (unit->army())
                unit->army()->economy().link(*contribution->node);
            // The building lists this object while the task keeps owning it, so it must be
            // unlinked before it is freed or replaced.
            record->addContribution(*contribution);
        }
        // plan() has already ended the task for a focus without a targetable, so the pointer holds
        // here.
        unit->setBuildArmTarget(focus->targetable()->getTarget());
        state = Working;
        return 1;
    }
    case Reclaim:
    case AreaReclaim: {
        SimOrder* f = headOrder(assisted.get());
        if (!f) {
            state = Start;
            return 1;
        }
        TargetMessage what = f->getTarget();
        if (work == AreaReclaim) {
            // headOrder() found an order above, so the order handler exists.
            const TaskStack* s = assisted->orderHandler->orderStack;
            const auto* area = s ? dynamic_cast<const AreaReclaimTask*>(s->top()) : nullptr;
            if (!area) {
                state = Start;
                return 1;
            }
            // The order names the whole area, so the item being reclaimed right now is taken from
            // the running task.
            what = area->currentTarget();
        }
        // The child ends once the assisted unit's current order is another.
        ReclaimStopCondition stopWhen = [helped = assisted, ordered = ky::Ref<SimOrder>(f)]() {
            const OrderHandler* h = helped->orderHandler.get();
            return !h || h->orders.empty() || h->orders.front() != ordered;
        };
        std::unique_ptr<UnitTask> child = createReclaimSubTask(this, what, std::move(stopWhen));
        if (!child) {
            state = Done;
            return 1;
        }
        unit->addOrderStackTask(child.release());
        state = Working;
        return 1;
    }
    default: ky::fatal("Invalid state.");
    }
}

// Lost units are handled first, then lost power, and only then the state, so the switch can rely
// on assisted and focus unless the state is Done or Paused.
int32_t AssistTask::plan(int32_t from, int32_t)
{
    const int32_t now = from;
    if (state != Done) {
        if (!assisted || assisted->isDead() || assisted->isRetired() || assisted->planet() != unit->planet()) {
            // A dead focus normally means a new choice, but for Reclaim it is no reason to break
            // off.
            state = Done;
        } else if (!focus || (focus->damageable() && focus->damageable()->isDead() && work != Reclaim)) {
            releaseWork();
            state = Start;
        } else if (!focus->positionable() || !focus->targetable()) {
            state = Done;
            return 1;
        }
    }
    if (!unit->isPowered()) {
        if (assisted)
            chooseWork(now);
        state = Paused;
    }
    switch (state) {
    case Start: {
        // Kept because an air unit begins work only if the choice is the same as before its
        // approach. Ground units begin as soon as they are in reach.
        const int32_t previousWork = work;
        const SimEntity* previousFocus = focus.get();
        work = chooseWork(now);
        const bool air = unit->spec()->unit_types.contains(UnitType::Air);
        if (!air || work == Follow) {
            if (isInReach()) {
                // Following needs no work to begin, so the unit waits in Start and chooses again
                // on the next plan.
                if (work == Follow)
                    return 1;
                state = BeginWork;
                return 0;
            }
        } else if (work == previousWork && focus.get() == previousFocus && isInReach()) {
            state = BeginWork;
            return 0;
        }
        approach();
        return 1;
    }
    case Approach:
        // After any other result the work is forgotten, which makes an air unit approach again
        // instead of beginning.
        if (childResult != 2)
            work = None;
        state = Start;
        return 0;
    case BeginWork: return beginWork(now);
    case Working: {
        // Both are saved because chooseWork() overwrites focus. When a factory goes from one unit
        // to the next the work stays Build but focus differs, so the old contribution is released
        // and a new one made.
        const int32_t current = work;
        const SimEntity* aimedAt = focus.get();
        if (isInReach() && chooseWork(now) == current && focus.get() == aimedAt)
            return 1;
        releaseWork();
        state = Start;
        return 0;
    }
    case Paused:
        // The state is forced to Paused on every plan without power, so this branch means power is
        // back. The work was released meanwhile and is chosen afresh.
        if (unit->isPowered()) {
            state = Start;
            return 1;
        }
        if (assisted)
            chooseWork(now);
        releaseWork();
        return 1;
    case Done: return 1;
    default: ky::fatal("Unknown state reached in Assist Task - plan()");
    }
}

int32_t AssistTask::execute(int32_t from, int32_t to)
{
    if (state > Done)
        ky::fatal("Unknown state reached in Assist Task - execute()");
    if (state == Done) {
        releaseWork();
        return -1;
    }
    if (state != Working)
        return 1;
    switch (work) {
    case Repair: {
        SimUnit* u = focus ? focus->asUnit() : nullptr;
        // The metal granted, as a share of the unit's cost, becomes the same share of its health:
        // 100 ms at 50 metal a second, for a cost of 1000 and 2000 health, heals 0.1 * 50 / 1000 *
        // 2000 = 10. A cost of zero is skipped, as it would divide by zero.
        if (u && economyNode && u->spec()->build_metal_cost > 0) {
            const float heal = float(to - from) * 0.001f * economyNode->effective.metal / u->spec()->build_metal_cost *
                               u->spec()->max_health;
            u->adjustHealth(world, heal, to);
        }
        return 1;
    }
    case Build:
    case Reclaim:
    case AreaReclaim: return 1;
    default: ky::fatal("Invalid state.");
    }
}

/*
 * Lets a transport pick up a unit and set its cargo down, as two state machines driven by plan.
 * Each create function builds a task and checks the transport at once; a failed check leaves the
 * state at Failed, which the first plan reports. When the transport is out of range, plan pushes a
 * move on the order stack and reads its outcome from childResult once it plans again. A result of
 * 2 means success and 1 failure; plan returns -1 to end, 0 to plan again at once, or a number of
 * 100 ms ticks to wait.
 */
#include "sim/orders/LoadTask.h"

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/MoveTask.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/units/SimUnitAreaTargets.h"
#include "sim/units/Transporter.h"
#include "sim/world/SimWorld.h"
#include "specs/TransporterSpec.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

bool canCrossPlanets(const SimUnit* unit)
{
    const UnitSpec* spec = unit->spec();
    return spec && spec->navigation && spec->navigation->inter_planetary_type != nav::InterPlanetaryMoveType::None;
}

bool mayMove(const SimUnit* unit) { return unit->spec() && OrderHandler::maskAllows(*unit->spec(), OrderKind::Move); }

// The transport's body lies within `range` of `point`, at its own altitude
// when it flies.
bool bodyWithin(SimUnit* unit, const ky::Vec3<float>& point, float range)
{
    DynamicObj* body = unit->dynamicObj();
    return body && body->isInRangeAndArc(point, range, kPi);
}

}  // namespace

// Cargo is loaded and set down only while this holds. A unit with a body must be in low air; one
// without a body counts as settled.
bool UnitTask::isSettledForTransport() const
{
    DynamicObj* body = unit->dynamicObj();
    return !body || body->isLowAir();
}

// LoadTask.

LoadTask::LoadTask(SimWorld* world, SimOrder* order, SimUnit* unit, const TargetMessage& target)
    : UnitTask(world, unit), order(order), target(target)
{
}

// After a successful load cargo is still set, so this also clears the reservation of a carried
// unit. It stays unpickable all the same, because the searches test isCarried as well.
LoadTask::~LoadTask()
{
    // A task deleted on a path that gave no stop must not leave its pick
    // unpickable for every other transport.
    if (cargo)
        if (Transportable* c = cargo->transportable())
            c->reserved = false;
}

std::unique_ptr<UnitTask> createLoadTask(SimWorld* world, SimOrder* order, SimUnit* unit, const TargetMessage& target)
{
    std::unique_ptr<LoadTask> task(new LoadTask(world, order, unit, target));
    task->initializeTask();
    return task;
}

void LoadTask::initializeTask()
{
    if (!unit->dynamicObj()) {
        KY_LOG(Error) << "LoadTask::initializeTask - Created for non-dynamic_obj unit [" << unit->spec()->id << "]";
        state = Failed;
        return;
    }
    Transporter* transporter = unit->transporter();
    if (!transporter) {
        KY_LOG(Error) << "LoadTask::initializeTask - Created for non-transporter unit [" << unit->spec()->id << "]";
        state = Failed;
        return;
    }
    // A full transport is an ordinary case and fails without an error in the log, unlike the two
    // checks above.
    if (transporter->capacityLeft() <= 0) {
        state = Failed;
        return;
    }
    loadRange = transporter->spec()->load_range;
    chaseRange = transporter->spec()->chase_range;
    crossPlanet = canCrossPlanets(unit);
    isArea = target.data.kind() == TargetType::Sphere;
    targetPlanet = world->getPlanet(target.planetId);
}

// Decides whether an entity found in an area may be picked: another live, finished unit of the
// same army, of a type the transport's spec allows, that no other load task has reserved and
// nothing carries.
bool LoadTask::acceptCargo(SimEntity* entity)
{
    SimUnit* u = entity ? entity->asUnit() : nullptr;
    Transporter* transporter = unit->transporter();
    if (!u || u == unit || u->isDead() || !u->isFullyBuilt() || u->army() != unit->army() || !transporter)
        return false;
    // A transport without an army looks types up in the world's shared table.
    UnitTypeDB* db = unit->army() ? unit->army()->unitTypes() : &world->sharedUnitTypes();
    if (!db || !db->evalExpressionCached(transporter->spec()->transportable_unit_types).contains(u->spec()))
        return false;
    Transportable* t = u->transportable();
    return t && !t->reserved && !t->isCarried() && transporter->canLoad(t, false);
}

// Sets and reserves cargo, or returns false with cargo unset. For an area it takes the nearest
// acceptable unit; for a named target it takes that unit or none.
bool LoadTask::findCargo()
{
    Transporter* transporter = unit->transporter();
    if (!transporter)
        return false;
    if (isArea) {
        // An area is searched only once the transport is on its planet; until then plan sees no
        // cargo and sends it there.
        if (unit->planet() != targetPlanet.get())
            return false;
        const ky::Vec3<float> from = unit->getCurrentPosition();
        auto distanceSq = [&from](SimEntity* e) {
            Positionable* p = e->positionable();
            // Close to the largest float, so an entity without a position loses to any that has
            // one.
            return p ? ky::lengthSquared(p->getCurrentPosition() - from) : 3.4e38f;
        };
        const TargetMessage picked = pickNextTarget(
            unit, target, false, [this](SimEntity* e) { return acceptCargo(e); },
            [&distanceSq](SimEntity* candidate, SimEntity* best) {
                // The strict comparison keeps the earlier pick when two are equally far.
                return distanceSq(candidate) < distanceSq(best) ? candidate : best;
            },
            crossPlanet);
        SimUnit* found = picked.data.kind() == TargetType::Entity ? world->getUnit(picked.data.entityId()) : nullptr;
        if (!found || !found->transportable())
            return false;
        cargo = found;
        found->transportable()->reserved = true;
        return true;
    }

    const uint32_t id = target.data.kind() == TargetType::Entity ? target.data.entityId() : SimUnit::kNoEntity;
    SimUnit* named = world->getUnit(id);
    UnitTypeDB* db = unit->army() ? unit->army()->unitTypes() : &world->sharedUnitTypes();
    if (!named || named->isDead() || named == unit || !db ||
        !db->evalExpressionCached(transporter->spec()->transportable_unit_types).contains(named->spec())) {
        KY_LOG(Error) << "LoadTask: invalid target unit";
        return false;
    }
    Transportable* t = named->transportable();
    if (!t) {
        KY_LOG(Error) << "LoadTask:: created for transporter unit [" << unit->spec()->id
                      << "] with non-transportable target [" << named->spec()->id << "]";
        return false;
    }
    // Taken by another transport in the meantime, which is a normal outcome and is not logged.
    if (t->reserved || t->isCarried())
        return false;
    if (!transporter->canLoad(t, false)) {
        KY_LOG(Error) << "LoadTask:: transporter unit [" << unit->spec()->id << "] cannot load transportable target ["
                      << named->spec()->id << "]";
        return false;
    }
    cargo = named;
    // From here on each way out must clear the flag: releaseCargo does so on failure or stop, the
    // destructor otherwise.
    t->reserved = true;
    return true;
}

void LoadTask::releaseCargo()
{
    if (cargo)
        if (Transportable* c = cargo->transportable())
            c->reserved = false;
    cargo = nullptr;
}

int32_t LoadTask::fail()
{
    setResult(1);
    state = Failed;
    return -1;
}

void LoadTask::stop()
{
    // Halts the chase; the new state makes a later plan end the task without setting a result.
    if (state == ChaseCargo)
        if (nav::Agent* agent = unit->navAgent())
            agent->stop(false);
    releaseCargo();
    state = Stopped;
}

int32_t LoadTask::plan(int32_t from, int32_t)
{
    const bool otherPlanet = unit->planet() != targetPlanet.get();
    switch (state) {
    case FindCargo: {
        // A cargo kept from an earlier plan skips the search, so the same reserved unit is
        // followed through waits and new approaches.
        if (!cargo && !findCargo()) {
            if (!isArea)
                return fail();
            if (areaReached)
                return 1;  // keep looking until a unit comes
            const float radius = target.data.radius();
            // Inside the area with nothing to pick: the next look comes after 10 ticks, one
            // second, and then at each tick, for as long as the order stands.
            if (!otherPlanet && isSettledForTransport() && bodyWithin(unit, target.position, radius)) {
                areaReached = true;
                return 10;
            }
            if (!mayMove(unit) || (otherPlanet && !crossPlanet))
                return fail();
            // The move gets half the radius while the arrival test above uses all of it: for a
            // radius of 40 the move is given 20, which leaves room for the transport to stop
            // short.
            std::unique_ptr<UnitTask> move =
                createLayerMoveSubTask(this, target, crossPlanet ? WL_Orbital : WL_Air, radius / 2, kPi,
                                       crossPlanet ? nav::GoalBehavior::Point : nav::GoalBehavior::Circle);
            if (!move)
                return fail();
            unit->addOrderStackTask(move.release());
            state = MoveToArea;
            return 1;
        }
        // Units still held by their factory come out soon: wait for them.
        if ((cargo->status & SimUnit::kHeldByFactory) != 0)
            return 1;
        // Already in reach, so no move is needed; Load is planned at once.
        if (!otherPlanet && isSettledForTransport() && bodyWithin(unit, cargo->getCurrentPosition(), loadRange)) {
            state = Load;
            return 0;
        }
        if (mayMove(unit) && (crossPlanet || !otherPlanet)) {
            std::unique_ptr<UnitTask> move =
                createLayerMoveSubTask(this, cargo->getTarget(), WL_Air, loadRange, kPi, nav::GoalBehavior::Point);
            if (move) {
                unit->addOrderStackTask(move.release());
                state = ChaseCargo;
                return 1;
            }
        }
        // The transport can neither reach the cargo nor load it from here, so the reservation goes
        // back before the task fails. An area order ends here too.
        releaseCargo();
        return fail();
    }
    case ChaseCargo:
        if (cargo && cargo->transportable()) {
            const ky::Vec3<float> at = cargo->getCurrentPosition();
            if (!otherPlanet && isSettledForTransport() && bodyWithin(unit, at, loadRange)) {
                state = Load;
                return 0;
            }
            // Arrived near a cargo that moved on: a new, closer approach.
            if (childResult == 2 && !otherPlanet && isSettledForTransport() && bodyWithin(unit, at, chaseRange)) {
                state = FindCargo;
                return 0;
            }
        }
        releaseCargo();
        if (!isArea)
            return fail();
        state = FindCargo;
        // Lets the next search send the transport back to the area, since the chase may have led
        // it out.
        areaReached = false;
        return 1;
    case MoveToArea:
        if (childResult != 2)
            return fail();
        state = FindCargo;
        return 1;
    case Load: {
        if (!isSettledForTransport())
            return 1;
        Transporter* transporter = unit->transporter();
        Transportable* c = cargo ? cargo->transportable() : nullptr;
        // The range is tested again because the cargo can move while the transport is settling. A
        // refused load gives the reservation back, and an area order then looks for another unit.
        if (c && transporter && bodyWithin(unit, cargo->getCurrentPosition(), loadRange) &&
            transporter->load(from, c, false)) {
            state = Loaded;
            return 1;
        }
        releaseCargo();
        if (!isArea)
            return fail();
        state = FindCargo;
        return 1;
    }
    case Loaded:
        // One tick after the load, the cargo drops the orders it had before it was picked up.
        if (cargo)
            cargo->stop();
        setResult(2);
        return -1;
    case Failed:
        setResult(1);
        return -1;
    case Stopped:
        return -1;
    default:
        ky::fatal("Unknown state reached in LoadTask::plan");
    }
}

// UnloadTask.

UnloadTask::UnloadTask(SimWorld* world, SimOrder* order, SimUnit* unit, const TargetMessage& target)
    : UnitTask(world, unit), order(order), target(target)
{
}

UnloadTask::~UnloadTask() = default;

std::unique_ptr<UnitTask> createUnloadTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                           const TargetMessage& target)
{
    std::unique_ptr<UnloadTask> task(new UnloadTask(world, order, unit, target));
    task->initializeTask();
    return task;
}

void UnloadTask::initializeTask()
{
    // Only a place can be unloaded at. An entity target that names no entity passes, and its
    // position is used.
    if (target.data.kind() == TargetType::Entity && target.data.entityId() != SimUnit::kNoEntity) {
        KY_LOG(Error) << "UnloadTask::initializeTask received an unexpected entity target.";
        state = Failed;
        return;
    }
    SimPlanet* planet = world->getPlanet(target.planetId);
    if (!planet) {
        KY_LOG(Error) << "UnloadTask::initializeTask cannot unload onto planet [" << target.planetId
                      << "], which does not exist.";
        state = Failed;
        return;
    }
    if (!planet->hasTerrain()) {
        KY_LOG(Error) << "UnloadTask::initializeTask cannot unload onto a planet with no terrain.";
        state = Failed;
        return;
    }
    if (!unit->dynamicObj()) {
        KY_LOG(Error) << "UnloadTask::initializeTask - Created for non-dynamic_obj unit [" << unit->spec()->id << "]";
        state = Failed;
        return;
    }
    Transporter* transporter = unit->transporter();
    if (!transporter) {
        KY_LOG(Error) << "UnloadTask::initializeTask - Created for non-transporter unit [" << unit->spec()->id << "]";
        state = Failed;
        return;
    }
    // Tested when the task is made, so an order to unload an empty transport fails without flying
    // anywhere.
    if (transporter->cargo().empty()) {
        KY_LOG(Error) << "UnloadTask::initializeTask - Created for transporter unit that has no cargo ["
                      << unit->spec()->id << "]";
        state = Failed;
        return;
    }
    unloadRange = transporter->spec()->load_range;
    crossPlanet = canCrossPlanets(unit);
    // Set only when every check has passed; the earlier returns leave the state at Failed, and
    // plan then never compares planets.
    targetPlanet = planet;
}

void UnloadTask::stop()
{
    if (state == MoveToSite)
        if (nav::Agent* agent = unit->navAgent())
            agent->stop(false);
    state = Stopped;
}

int32_t UnloadTask::plan(int32_t from, int32_t)
{
    switch (state) {
    case Start: {
        const bool onTarget = unit->planet() == targetPlanet.get();
        // The whole approach is skipped when the transport is already in low air within range of
        // the site.
        if (onTarget && isSettledForTransport() && bodyWithin(unit, target.position, unloadRange)) {
            state = Unload;
            return 0;
        }
        if (mayMove(unit) && (crossPlanet || onTarget)) {
            std::unique_ptr<UnitTask> move =
                createLayerMoveSubTask(this, target, WL_Air, unloadRange, kPi, nav::GoalBehavior::Point);
            if (move) {
                unit->addOrderStackTask(move.release());
                state = MoveToSite;
                return 1;
            }
        }
        // Neither in range nor able to move there: the failure is reported in this same plan.
        state = Failed;
        [[fallthrough]];
    }
    case Failed:
        setResult(1);
        return -1;
    case MoveToSite:
        // The move's success is taken as arrival; the distance to the site is not measured again.
        if (childResult == 2) {
            state = Unload;
            return 0;
        }
        setResult(1);
        state = Failed;
        return -1;
    case Unload:
        // While the transport is not yet in low air the state stays at Unload, and the test is
        // repeated each tick.
        if (isSettledForTransport()) {
            // Every cargo goes down at the transport's own place.
            if (Transporter* transporter = unit->transporter())
                transporter->unloadAll(from, unit->getTarget());
            state = Unloaded;
        }
        return 1;
    case Unloaded:
    case Stopped:
        return -1;
    default:
        ky::fatal("Unknown state reached in UnloadTask::plan");
    }
}

// SimWorld's order API: players' commands, server scripts and the AI give
// orders to sets of units here. Each call filters the units by their spec's
// order mask and hands one SimOrder to every unit's handler.
#include <algorithm>
#include <cmath>

#include "ky/Log.h"
#include "sim/armies/SimArmy.h"
#include "sim/components/Targetable.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SelfDestructTask.h"
#include "sim/orders/SimOrder.h"
#include "sim/orders/TaskStack.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/SimBlip.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"
#include "vorl/resources/SpecLib.h"

namespace {

bool finite(const ky::Vec3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Clients and scripts send floats that nav and physics cannot take when
// they are not finite: such targets are refused at the door.
bool targetIsFinite(const TargetMessage& t)
{
    // Position and orientation are checked for every kind of target, before the fields that only
    // some kinds carry.
    if (!finite(t.position))
        return false;
    const ky::Quat<float>& q = t.orientation;
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w))
        return false;
    TargetPayload p = t.data;
    switch (p.kind()) {
    case TargetType::Sphere: return std::isfinite(p.radius());
    case TargetType::Rect: return finite(p.bounds());
    case TargetType::Line: return finite(p.endPoint());
    case TargetType::MultiPos:
        // One bad point refuses the whole list; an empty list passes.
        for (const auto& v : p.positions())
            if (!finite(v))
                return false;
        return true;
    // The remaining kinds, Entity among them, pass on position and orientation alone.
    default: return true;
    }
}

// Returns true when the target is refused, so callers can join it with refuseKind by || and log
// only the first reason.
bool refuseTarget(const char* where, const TargetMessage& t)
{
    if (targetIsFinite(t))
        return false;
    KY_LOG(Error) << "SimWorld::" << where << ": refused an order whose target holds a non-finite value";
    return true;
}

bool refuseKind(const char* where, OrderKind kind)
{
    if (SimOrder::kindHasTask(kind))
        return false;
    KY_LOG(Error) << "SimWorld::" << where << ": refused order kind [" << OrderHandler::printedKind(kind)
                  << "], which no unit task carries out";
    return true;
}

// Only planet and position are set; the orientation and payload keep the defaults of
// TargetMessage.
TargetMessage spot(uint32_t planetId, const ky::Vec3<float>& position)
{
    TargetMessage t;
    t.planetId = planetId;
    t.position = position;
    return t;
}

// Every unit that is to take the order is among its units before the first
// of them makes its task: a task sized by its group (the arrival scatter of a
// move to another planet) sees the whole group, not the units handed so far.
void enlist(SimOrder& order, const std::vector<SimUnit*>& units)
{
    // Dead units and units without a handler are left out, so they do not swell the group that
    // tasks measure.
    for (SimUnit* u : units)
        if (u->orderHandler && !u->isDead())
            order.addUnit(u);
}

// After the hand-out: a unit whose handler did not keep the order (a
// launcher that fires only Attacks, an order without a task for it) is no
// unit of the order.
void dismissRefusers(SimOrder& order, const std::vector<SimUnit*>& units)
{
    for (SimUnit* u : units) {
        const OrderHandler* h = u->orderHandler.get();
        // The test is for this very order object anywhere in the queue, not for an equal one, so a
        // unit that merely queued it behind others stays enlisted.
        const bool kept = h && std::any_of(h->orders.begin(), h->orders.end(),
                                           [&](const ky::Ref<SimOrder>& o) { return o.get() == &order; });
        // This also reaches units that enlist passed over, such as those without a handler, so
        // removeUnit must accept a unit the order does not hold.
        if (!kept)
            order.removeUnit(u);
    }
}

// The three steps depend on their order: all units are enlisted before the first handler may build
// a task, and refusers can be told apart only once every handler has had the order.
void hand(const ky::Ref<SimOrder>& order, const std::vector<SimUnit*>& units, bool queue)
{
    enlist(*order, units);
    for (SimUnit* u : units)
        if (u->orderHandler)
            u->orderHandler->issueOrder(order, queue);
    dismissRefusers(*order, units);
}

}  // namespace

// Drops null entries as well, so the callers may dereference what they get back. The sequence is
// kept, and a unit listed twice stays listed twice.
std::vector<SimUnit*> SimWorld::unitsAllowingOrder(const std::vector<SimUnit*>& units, OrderKind kind) const
{
    std::vector<SimUnit*> out;
    for (SimUnit* u : units)
        if (u && OrderHandler::maskAllows(*u->spec(), kind))
            out.push_back(u);
    return out;
}

// Returns null when the target is refused or no unit may move. The order is created only after
// both checks, so a refused command leaves no order in the world. A returned order may still have
// no units, if every handler declined it.
ky::Ref<SimOrder> SimWorld::issueMove(const std::vector<SimUnit*>& units, const TargetMessage& target, bool queue,
                                      bool group)
{
    if (refuseTarget("issueMove", target))
        return nullptr;
    std::vector<SimUnit*> kept = unitsAllowingOrder(units, OrderKind::Move);
    if (kept.empty())
        return nullptr;
    const uint32_t flags = OrderFlags::OrderMove | (group ? OrderFlags::Group : OrderFlags::Single);
    ky::Ref<SimOrder> order = SimOrder::create(this, OrderKind::Move, target, "", flags);
    hand(order, kept, queue);
    return order;
}

ky::Ref<SimOrder> SimWorld::issuePatrol(const std::vector<SimUnit*>& units, const TargetMessage& target, bool queue,
                                        bool group)
{
    if (refuseTarget("issuePatrol", target))
        return nullptr;
    std::vector<SimUnit*> kept = unitsAllowingOrder(units, OrderKind::Patrol);
    if (kept.empty())
        return nullptr;
    // A single factory among the units makes the patrol Single for all of them, whatever `group`
    // says.
    bool anyFactory = false;
    for (SimUnit* u : kept)
        anyFactory = anyFactory || u->spec()->unit_types.contains(UnitType::Factory);
    const uint32_t flags = group && !anyFactory ? OrderFlags::Group : OrderFlags::Single;
    ky::Ref<SimOrder> order = SimOrder::create(this, OrderKind::Patrol, target, "", flags);
    // The steps of `hand` are spelled out here because the place in the queue is chosen separately
    // for each unit.
    enlist(*order, kept);
    for (SimUnit* u : kept) {
        OrderHandler* h = u->orderHandler.get();
        if (!h)
            continue;
        // Only a queued patrol point looks for a place; a replacing one goes straight to
        // issueOrder, as does one for an empty queue.
        if (queue && !h->orders.empty()) {
            // The new point goes before the oldest patrol point, closing the loop.
            size_t oldest = h->orders.size();
            for (size_t i = 0; i < h->orders.size(); ++i) {
                const SimOrder& o = *h->orders[i];
                // The lowest id counts as the oldest, and the queue's length stands for none found
                // yet. With patrol orders 8, 9, 7 queued, `oldest` ends at 2 and the new order 10
                // goes in there, giving 8, 9, 10, 7.
                if (o.kind() == OrderKind::Patrol && (oldest == h->orders.size() || o.id() < h->orders[oldest]->id()))
                    oldest = i;
            }
            // When the oldest point is the front order, inserting at 0 would push aside the order
            // being carried out. Appending closes the same loop: 7, 8, 9 becomes 7, 8, 9, 10. A
            // queue without patrol orders is appended to as well.
            if (oldest < h->orders.size() && oldest != 0) {
                h->issueOrderAtIndex(order, oldest);
                continue;
            }
        }
        h->issueOrder(order, queue);
    }
    dismissRefusers(*order, kept);
    return order;
}

ky::Ref<SimOrder> SimWorld::issueAttackMove(const std::vector<SimUnit*>& units, uint32_t planetId,
                                            const ky::Vec3<float>& position, bool queue)
{
    const TargetMessage target = spot(planetId, position);
    if (refuseTarget("issueAttackMove", target))
        return nullptr;
    // The mask test for AttackMove accepts either of two capabilities, so this can keep units that
    // allow no order bit of its own number.
    std::vector<SimUnit*> kept = unitsAllowingOrder(units, OrderKind::AttackMove);
    if (kept.empty())
        return nullptr;
    ky::Ref<SimOrder> order = SimOrder::create(this, OrderKind::AttackMove, target, "", OrderFlags::Single);
    hand(order, kept, queue);
    return order;
}

ky::Ref<SimOrder> SimWorld::issuePositionOrder(OrderKind kind, const std::vector<SimUnit*>& units, uint32_t planetId,
                                               const ky::Vec3<float>& position, bool queue)
{
    const TargetMessage target = spot(planetId, position);
    // The kind comes from the caller here, unlike in issueMove or issueAttackMove, so it must
    // first be shown to have a unit task.
    if (refuseKind("issuePositionOrder", kind) || refuseTarget("issuePositionOrder", target))
        return nullptr;
    std::vector<SimUnit*> kept = unitsAllowingOrder(units, kind);
    if (kept.empty())
        return nullptr;
    ky::Ref<SimOrder> order = SimOrder::create(this, kind, target, "", OrderFlags::Single);
    hand(order, kept, queue);
    return order;
}

ky::Ref<SimOrder> SimWorld::issueTargetOrder(OrderKind kind, const std::vector<SimUnit*>& units,
                                             const TargetMessage& target, bool queue)
{
    if (refuseKind("issueTargetOrder", kind) || refuseTarget("issueTargetOrder", target))
        return nullptr;
    // Only the entity id travels on. The caller's position has been checked but is then dropped,
    // and issueEntityOrder asks the entity itself for a target.
    if (target.data.kind() == TargetType::Entity)
        return issueEntityOrder(kind, units, target.data.entityId(), queue);
    std::vector<SimUnit*> kept = unitsAllowingOrder(units, kind);
    if (kept.empty())
        return nullptr;
    // A Move given this way carries the same OrderMove flag as one from issueMove, but is always
    // Single.
    const uint32_t flags = kind == OrderKind::Move ? OrderFlags::OrderMove | OrderFlags::Single : OrderFlags::Single;
    ky::Ref<SimOrder> order = SimOrder::create(this, kind, target, "", flags);
    hand(order, kept, queue);
    return order;
}

ky::Ref<SimOrder> SimWorld::issueEntityOrder(OrderKind kind, const std::vector<SimUnit*>& units, uint32_t entityId,
                                             bool queue)
{
    if (refuseKind("issueEntityOrder", kind))
        return nullptr;
    std::vector<SimUnit*> kept = unitsAllowingOrder(units, kind);
    if (kept.empty())
        return nullptr;
    SimEntity* e = getEntity(entityId);
    if (!e)
        return nullptr;
    // A blip is replaced by the entity it stands for, and all that follows, the order's target
    // included, uses that entity. A blip with no entity behind it, or one whose entity is gone,
    // yields no order.
    if (SimBlip* blip = e->asBlip()) {
        const uint32_t real = reconDatabase->getBlipEntity(blip);
        e = real == SimUnit::kNoEntity ? nullptr : getEntity(real);
        if (!e)
            return nullptr;
    }
    Targetable* targetable = e->targetable();
    if (!targetable)
        return nullptr;
    const TargetMessage target = targetable->getTarget();
    // This target was made by the entity and not by the caller, so it passes the finite check on
    // its own account.
    if (refuseTarget("issueEntityOrder", target))
        return nullptr;
    const uint32_t flags = kind == OrderKind::Move ? OrderFlags::OrderMove | OrderFlags::Single : OrderFlags::Single;
    ky::Ref<SimOrder> order = SimOrder::create(this, kind, target, "", flags);
    // Taken after the blip is resolved, so the comparison below is between real entities. If blip
    // 40 stands for entity 12, a unit whose front order attacks 12 is recognised although the
    // caller passed 40.
    const uint32_t targetId = e->id();
    std::vector<SimUnit*> takers;
    for (SimUnit* u : kept) {
        OrderHandler* h = u->orderHandler.get();
        if (!h)
            continue;
        // Repeating an attack on the same entity would replace the queue and lose the orders
        // behind it. Such a unit is passed over and keeps its whole queue. Only the front order
        // counts: the same attack further back does not spare the queue. With `queue` true nothing
        // is replaced, so the test is skipped.
        if (!queue && kind == OrderKind::Attack && !h->orders.empty()) {
            const SimOrder& front = *h->orders[0];
            const TargetMessage& ft = front.target;
            if (front.kind() == OrderKind::Attack && ft.data.kind() == TargetType::Entity &&
                ft.data.entityId() == targetId)
                continue;  // it attacks that entity already
        }
        takers.push_back(u);
    }
    // If every unit was passed over, `takers` is empty and the caller still gets an order, one
    // without units.
    hand(order, takers, queue);
    return order;
}

ky::Ref<SimOrder> SimWorld::issueBuild(const std::vector<SimUnit*>& units, const std::string& specPath,
                                       const TargetMessage& target, bool queue)
{
    if (refuseTarget("issueBuild", target))
        return nullptr;
    // The units are filtered by both the Build mask and what they can build, so this takes the
    // place of the plain unitsAllowingOrder call.
    std::vector<SimUnit*> kept = validateOrderForUnits(units, specPath);
    if (kept.empty())
        return nullptr;
    ky::Ref<SimOrder> order = SimOrder::create(this, OrderKind::Build, target, specPath, OrderFlags::Single);
    hand(order, kept, queue);
    return order;
}

// One capable unit carries the whole group. If only the second of three units allowing Build can
// make the spec, all three are returned; if none can, the result is empty. A caller must not take
// each returned unit to be a builder of this spec.
std::vector<SimUnit*> SimWorld::validateOrderForUnits(const std::vector<SimUnit*>& units, const std::string& specPath)
{
    std::vector<SimUnit*> kept = unitsAllowingOrder(units, OrderKind::Build);
    if (kept.empty())
        return kept;
    const bool ammo = isAmmoSpecPath(specPath);
    for (SimUnit* u : kept)
        if (ammo ? unitCanBuildAmmo(specPath, u) : unitCanBuildSpec(specPath, u))
            return kept;
    return {};
}

bool SimWorld::unitCanBuildSpec(const std::string& specPath, SimUnit* unit)
{
    UnitSpec* spec = loadSpec<UnitSpec>(*services->specLib, specPath, nullptr);
    // A spec that loaded but is not complete is treated like a missing one.
    if (!spec || !spec->isComplete()) {
        KY_LOG(Error) << "validateOrderForUnits failed to get UnitSpec \"" << specPath << "\"";
        return false;
    }
    // Units of an army are judged by that army's own type database, units without an army by the
    // shared one, so the same unit spec may be allowed different builds in different armies.
    UnitTypeDB* db = unit->army() ? unit->army()->unitTypes() : &sharedUnitTypes();
    if (!db)
        return false;
    // buildable_types is an expression over unit types; the database turns it into the set of
    // matching specs, and the unit can build what is in that set.
    return db->evalExpressionCached(unit->spec()->buildable_types).contains(spec);
}

bool SimWorld::unitCanBuildAmmo(const std::string& specPath, const SimUnit* unit)
{
    // Ammo is matched by the exact path text, with no expression and no loading of the spec.
    for (const std::string& p : unit->spec()->buildable_projectiles)
        if (p == specPath)
            return true;
    return false;
}

// Factory builds make no SimOrder: each unit's own build queue takes the request. Unlike
// issueBuild, each unit is tested by itself, so one capable factory does not let the others
// through. The test applies to a negative count as well, so removing a build also needs a unit
// that could build it.
void SimWorld::issueFactoryBuild(const std::vector<SimUnit*>& units, const std::string& specPath, bool urgent,
                                 int32_t count)
{
    for (SimUnit* u : units) {
        if (!u || !OrderHandler::maskAllows(*u->spec(), OrderKind::FactoryBuild))
            continue;
        // A spec may allow FactoryBuild under a handler without a build queue
        // (OrderHandler::create logs it); such a unit is passed over.
        if (!u->orderHandler || !u->orderHandler->buildQueue())
            continue;
        const bool can = isAmmoSpecPath(specPath) ? unitCanBuildAmmo(specPath, u) : unitCanBuildSpec(specPath, u);
        if (can)
            u->orderHandler->issueFactoryBuildOrder(specPath, urgent, count);
    }
}

bool SimWorld::issueSelfDestruct(SimUnit* unit, float delaySeconds)
{
    // The finite test is needed beside the sign test because NaN compares false with everything
    // and would pass `delaySeconds < 0`. A delay of 0 is accepted.
    if (!std::isfinite(delaySeconds) || delaySeconds < 0) {
        KY_LOG(Error) << "SimWorld::issueSelfDestruct: refused delay " << delaySeconds << " for ["
                      << unit->getDebugName() << "]";
        return false;
    }
    // After the handler's shutdown the background stack is null, and the request is declined
    // without a log line.
    if (!unit->orderHandler || !unit->orderHandler->backgroundStack)
        return false;
    // The countdown runs on the background stack, beside the unit's orders, so the base stopAll,
    // which cancels only tasks of the order stack, does not end it.
    unit->orderHandler->backgroundStack->push(new SelfDestructTask(this, unit, delaySeconds));
    return true;
}

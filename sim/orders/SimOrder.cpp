/*
 * Keeps the state that the units of one order share, makes each unit's task from it and records it
 * into history curves. Both creation routes end in the constructor, which asks for the Record
 * tick; record then writes what changed and retires the order once no unit is left. invoke first
 * settles the unit's nav group and then creates the task for the order's kind. The target, the
 * target list and the named target groups belong to the order, so what is taken from them for one
 * unit is gone for the others. Changes to the unit list go through addUnit and removeUnit, whose
 * change count lets record skip comparing an unchanged list.
 */
#include "sim/orders/SimOrder.h"

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>

#include "history/OrderHistory.h"
#include "ky/Fatal.h"
#include "nav/Agent.h"
#include "nav/Formation.h"
#include "nav/FormationGrid.h"
#include "sim/orders/AssistTask.h"
#include "sim/orders/AttackTask.h"
#include "sim/orders/BuildTask.h"
#include "sim/orders/LoadTask.h"
#include "sim/orders/MassTeleportTask.h"
#include "sim/orders/MoveTask.h"
#include "sim/orders/PatrolTask.h"
#include "sim/orders/ReclaimTask.h"
#include "sim/orders/RepairTask.h"
#include "sim/orders/UseTask.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "sim/planets/SimPlanet.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

// Prefetches the newest key. The empty test is needed because back() has no element to name on an
// empty curve.
template <class Curve> void fetchLastKey(const Curve& curve)
{
    if (!curve.empty())
        __builtin_prefetch(&curve.back());
}

uint8_t computeOrderBits(OrderKind kind, const TargetMessage& target, uint32_t flags)
{
    uint8_t bits = 0;
    const auto type = uint32_t(target.data.kind());
    // Sphere, Rect and Line are areas; every other patrol target is a point of a loop.
    if (kind == OrderKind::Patrol && type - 2u > 2u)
        bits |= SimOrder::kCycles;
    if (flags & OrderFlags::Group)
        bits |= SimOrder::kGrouped;
    return bits;
}

}  // namespace

ky::Ref<SimOrder> SimOrder::create(SimWorld* world, OrderKind kind, const TargetMessage& target,
                                   const std::string& specPath, uint32_t flags)
{
    auto history = std::make_unique<OrderHistory>(world->historyWorld, world->nextEntityId(), world->now(), kind,
                                                  target.planetId, flags);
    return ky::Ref<SimOrder>(new SimOrder(world, std::move(history), kind, target, specPath, flags, true));
}

// Rebuilds an order from the values its history holds at the current time. The units curve is not
// read, so the order starts with an empty unit list, and a list still empty at the next record
// retires it. A throw here leaves the history with the caller, since it is moved only afterwards.
ky::Ref<SimOrder> SimOrder::createFromHistory(SimWorld* world, std::unique_ptr<OrderHistory>&& history)
{
    if (history->target.empty() || history->areaTargets.empty() || history->specid.empty())
        throw std::runtime_error("SimOrder: order history " + std::to_string(history->id()) +
                                 " has an empty curve; attempt to sample an empty curve");
    // Everything needed from the history is copied out before it is moved into the order below.
    const int32_t t = world->now();
    const OrderKind kind = history->kind;
    const uint32_t flags = history->orderFlags;
    TargetMessage target = history->target.sample(t);
    std::string specPath = history->specid.sample(t);
    std::vector<TargetMessage> list = history->areaTargets.sample(t);
    ky::Ref<SimOrder> order(new SimOrder(world, std::move(history), kind, target, std::move(specPath), flags, false));
    // Set after construction, which writes no keys for an order that is not fresh.
    order->targetList = std::move(list);
    return order;
}

SimOrder::SimOrder(SimWorld* world, std::unique_ptr<OrderHistory> history, OrderKind kind,
                   const TargetMessage& target, std::string specPath, uint32_t flags, bool fresh)
    : SimEntity(world, std::move(history)),
      target(target),
      kind_(kind),
      specPath_(std::move(specPath)),
      orderBits(computeOrderBits(kind, target, flags))
{
    // A new order gives each curve a first key at once, which createFromHistory depends on when it
    // samples them. A restored history already has its keys.
    if (fresh) {
        OrderHistory& h = orderHistory();
        const int32_t t = world->now();
        h.units.appendStep(&h, kUnitsMask, t, std::set<uint32_t>{});
        h.target.appendStep(&h, kTargetMask, t, target);
        h.areaTargets.appendStep(&h, kTargetListMask, t, targetList);
        h.specid.appendStep(&h, kSpecPathMask, t, specPath_);
    }
    requestTick(TickPhase::Record);
    // Remembers that the Record tick is requested, so that cleanup and detaching withdraw it once
    // between them.
    recording = true;
}

SimOrder::~SimOrder() = default;

// The cast holds because both creation routes hand the constructor an OrderHistory.
OrderHistory& SimOrder::orderHistory() const { return static_cast<OrderHistory&>(*history()); }

uint32_t SimOrder::flags() const { return orderHistory().orderFlags; }

// Writes the order's state as of the start of the tick, and retires it as of the end of the tick
// when no unit remains.
void SimOrder::record(int32_t from, int32_t to)
{
    OrderHistory& h = orderHistory();
    // A retired history gets no further keys.
    if (h.retireTime() != -1)
        return;
    // Each curve keeps its keys in a heap block of its own, and an append
    // reads the last key first: the four are fetched together before the
    // first compare waits on its own.
    fetchLastKey(h.units);
    fetchLastKey(h.target);
    fetchLastKey(h.areaTargets);
    fetchLastKey(h.specid);
    // A step curve keeps no key that repeats the value before it. The units
    // seldom change, so they are compared with the last key first, rather
    // than built into a set (a node per unit, every tick) that the append
    // would only drop; the units hold no duplicates.
    // A list left as the last record saw it needs neither: the last key
    // names these units still (each unit a heap object of its own, read
    // for its id, and a set node looked up for each, every tick).
    const uint64_t fingerprint = unitsFingerprint();
    // The cheap test comes first, then the full one. Equal sizes with every unit found mean equal
    // sets only because the list has no duplicates: a key of {4, 7} matches the list 7, 4 but not
    // 4, 9. A last key later than `from` says nothing about `from` and forces an append.
    const bool same = (unitsAsRecorded(h, fingerprint) && h.units.back().time <= from) ||
                      (!h.units.empty() && h.units.back().time <= from &&
                       h.units.back().value.size() == units.size() &&
                       std::all_of(units.begin(), units.end(),
                                   [&](const SimUnit* u) { return h.units.back().value.count(u->id()) != 0; }));
    if (!same) {
        std::set<uint32_t> ids;
        for (SimUnit* u : units)
            ids.insert(u->id());
        h.units.appendStep(&h, kUnitsMask, from, ids);
    }
    // Noted even when nothing was appended. After a unit left and came back, the full comparison
    // finds the list unchanged once, and the next tick can use the cheap test again.
    noteRecordedUnits(h, fingerprint);
    h.target.appendStep(&h, kTargetMask, from, target);
    h.areaTargets.appendStep(&h, kTargetListMask, from, targetList);
    h.specid.appendStep(&h, kSpecPathMask, from, specPath_);
    // The empty set has been recorded at `from` by now, so the history shows the units gone before
    // it ends at `to`.
    if (units.empty()) {
        h.setRetireTime(to);
        h.markChanged();
        h.noteMutation(to, kHistoryEndOfTime, kRetireTimeBit);
    }
}

// The first of two passes: it touches only addresses known without following the curves' or lists'
// own pointers. prefetchPassLinked follows those pointers, and gains most when this pass has
// already brought in the objects that hold them.
void SimOrder::prefetchPass(TickPhase phase) const
{
    if (phase != TickPhase::Record)
        return;
    // The record reads the order's lists and what it last recorded of them,
    // and the history's retire time and its four curves, on lines of their
    // own.
    __builtin_prefetch(&units);
    __builtin_prefetch(&targetList);
    __builtin_prefetch(&recorded_);
    __builtin_prefetch(&specPath_);
    if (const EntityHistory* e = history()) {
        const OrderHistory& h = static_cast<const OrderHistory&>(*e);
        __builtin_prefetch(e);
        __builtin_prefetch(&h.units);
        __builtin_prefetch(&h.target);
        __builtin_prefetch(&h.areaTargets);
        __builtin_prefetch(&h.specid);
    }
}

void SimOrder::prefetchPassLinked(TickPhase phase) const
{
    if (phase != TickPhase::Record)
        return;
    // The units' pointers, which the fingerprint reads, and the curves'
    // last keys, which the appends compare with, each a heap block.
    if (!units.empty())
        __builtin_prefetch(units.data());
    const EntityHistory* e = history();
    if (!e)
        return;
    const OrderHistory& h = static_cast<const OrderHistory&>(*e);
    fetchLastKey(h.units);
    fetchLastKey(h.target);
    fetchLastKey(h.areaTargets);
    fetchLastKey(h.specid);
}

// The nav group is let go only when no unit is left, as remaining units may still be moving in it.
void SimOrder::postRetireCleanup()
{
    if (units.empty())
        navGroup_ = nullptr;
    if (recording) {
        unrequestTick(TickPhase::Record);
        recording = false;
    }
    SimEntity::postRetireCleanup();
}

void SimOrder::detachFromWorld()
{
    // Done before the base class detaches, while the order still has the world it registered with.
    if (world() && recording) {
        unrequestTick(TickPhase::Record);
        recording = false;
    }
    SimEntity::detachFromWorld();
}

// Exchanges the order's group for the given one and returns the old one; passing null takes the
// group out.
ky::Ref<nav::Group> SimOrder::takeNavGroup(ky::Ref<nav::Group> group)
{
    std::swap(navGroup_, group);
    return group;
}

// Adding a unit twice changes nothing and is not counted. record relies on this when it compares
// sizes.
void SimOrder::addUnit(SimUnit* unit)
{
    if (std::find(units.begin(), units.end(), unit) == units.end()) {
        units.push_back(unit);
        ++unitChanges_;
    }
}

// Does nothing for a unit that is not listed. Removing the last unit does not retire the order
// here; the next record does.
void SimOrder::removeUnit(SimUnit* unit)
{
    auto it = std::find(units.begin(), units.end(), unit);
    if (it != units.end()) {
        units.erase(it);
        ++unitChanges_;
    }
}

// Mixes the list's length and the unit addresses in order, without reading the units themselves. A
// reordered list normally gives another value, which merely sends record to the full comparison.
// Addresses mean nothing outside this run, so the value must not be stored or sent.
uint64_t SimOrder::unitsFingerprint() const
{
    uint64_t f = units.size();
    for (const SimUnit* u : units) {
        f = (f ^ uint64_t(reinterpret_cast<uintptr_t>(u))) * 0x9e3779b97f4a7c15ull;
        f ^= f >> 29;
    }
    return f;
}

bool SimOrder::unitsAsRecorded(const OrderHistory& h, uint64_t fingerprint) const
{
    // The count of changes tells a unit that left and another that came
    // to the same place (perhaps at the same address) from no change; the
    // fingerprint, a list changed by other hands.
    return recorded_.valid && recorded_.changes == unitChanges_ && recorded_.count == units.size() &&
           h.units.size() == recorded_.keys && !h.units.empty() && h.units.back().time == recorded_.time &&
           recorded_.fingerprint == fingerprint;
}

// Called after a possible append, so that the key count and time describe the curve as the next
// record will find it.
void SimOrder::noteRecordedUnits(const OrderHistory& h, uint64_t fingerprint)
{
    if (h.units.empty()) {
        recorded_.valid = false;
        return;
    }
    recorded_.valid = true;
    recorded_.changes = unitChanges_;
    recorded_.keys = h.units.size();
    recorded_.time = h.units.back().time;
    recorded_.count = units.size();
    recorded_.fingerprint = fingerprint;
}

// Range check plus the two kinds inside the range that have no task. invoke stops the program on a
// kind it has no case for, so a kind of doubtful origin is tested here first.
bool SimOrder::kindHasTask(OrderKind kind)
{
    const auto k = int32_t(kind);
    return k >= 0 && k <= int32_t(OrderKind::MassTeleport) && kind != OrderKind::FactoryBuild &&
           kind != OrderKind::Ping;
}

// Puts the unit's agent into the order's shared nav group, or out of its present subgroup when the
// order is not grouped, has an area target or aims at another planet. A unit without an agent is
// left alone.
void SimOrder::joinGroup(SimUnit* unit)
{
    nav::Agent* agent = unit->navAgent();
    if (!agent)
        return;
    const TargetType type = target.data.kind();
    const bool area = type == TargetType::Sphere || type == TargetType::Rect || type == TargetType::Line;
    SimPlanet* planet = unit->planet();
    if (grouped() && !area && planet && planet->id() == target.planetId && planet->navWorld()) {
        if (navGroup_) {
            navGroup_->addAgent(*agent);
            return;
        }
        // The first unit to get here creates the group at the target; later units join it above.
        navGroup_ = ky::Ref<nav::Group>(new nav::Group(*planet->navWorld(), target.position));
        navGroup_->linkIntoWorld();
        navGroup_->addAgent(*agent);
        // The positions are laid out once, by the unit that creates the group, so its move type
        // and spawn layers decide the spacing for everyone. A list that already has entries, such
        // as one restored from history, is kept. A grid size of 8 gives half extents of 4.
        if (type == TargetType::MultiPos && targetList.empty() && planet->navSpec()) {
            float gridSize = 0;
            float cushion = 0;
            nav::fetchGridSizeAndCushion(gridSize, cushion, agent->mMoveType, *planet->navSpec());
            const float half = gridSize * 0.5f;
            planet->getStructurePlacementsOnTarget(target, ky::Vec3<float>{half, half, half},
                                                   unit->spec()->spawn_layers, cushion, targetList, false);
            navGroup_->setFormationShape(target.position, target.orientation, target.data.positions());
        }
        return;
    }
    agent->leaveSubGroup();
}

// Returns null when the kind's factory makes no task, as createRepairTask does for a target kind
// it does not handle, so the caller must be ready for that.
std::unique_ptr<SimTask> SimOrder::invoke(SimUnit* unit)
{
    // Comes first, so the agent's group is settled before a task is created that may move the
    // unit.
    joinGroup(unit);
    std::unique_ptr<SimTask> task;
    SimWorld* w = world();
    const uint32_t f = flags();
    switch (kind_) {
    case OrderKind::Move:
        task = createMoveTask(w, this, unit, target, -1.0f, kPi, (f & OrderFlags::OrderMove) != 0,
                              (f & OrderFlags::OverStructures) != 0);
        break;
    case OrderKind::SpecialMove: {
        int32_t layer = 0;
        if (DynamicObj* body = unit->dynamicObj())
            layer = body->worldLayer == WL_Orbital ? WL_Air : WL_Orbital;
        task = createSpecialMoveTask(w, this, unit, target, layer);
        break;
    }
    case OrderKind::Patrol:
    case OrderKind::AttackMove:
        // Both kinds share one task; the last argument tells an attack move from a patrol.
        task = createPatrolTask(w, this, unit, target, kind_ == OrderKind::AttackMove);
        break;
    case OrderKind::Attack:
        task = createAttackTask(w, this, unit, target, -1, false);
        break;
    case OrderKind::FireSecondaryWeapon:
        task = createAttackTask(w, this, unit, target, unit->spec()->secondaryWeaponIndex, true);
        break;
    case OrderKind::Reclaim:
        task = createReclaimTask(w, this, unit, target);
        break;
    case OrderKind::Repair:
        task = createRepairTask(w, this, unit, target);
        break;
    case OrderKind::Build:
        task = createBuildTask(w, this, unit, target);
        break;
    case OrderKind::Assist:
        task = createAssistTask(w, this, unit);
        break;
    case OrderKind::MassTeleport:
        task = std::make_unique<MassTeleportTask>(w, unit, target);
        break;
    case OrderKind::Use:
        task = createUseTask(w, this, unit, target);
        break;
    case OrderKind::Load:
        task = createLoadTask(w, this, unit, target);
        break;
    case OrderKind::Unload:
        task = createUnloadTask(w, this, unit, target);
        break;
    default:
        ky::fatal("Invoke called with unknown order type");
    }
    if (task && (f & OrderFlags::Blocking))
        task->blocking = true;
    return task;
}

// Takes targets from the back, so the list is used up in reverse order. With an empty list the
// current target stays as it was. The new target reaches the history at the next record.
bool SimOrder::popNextTarget()
{
    if (targetList.empty())
        return false;
    target = targetList.back();
    targetList.pop_back();
    return true;
}

// Replaces the group's targets rather than adding to them, and returns how often it has been
// replaced: storing one name three times returns 0, 1 and 2.
int32_t SimOrder::storeTargetGroup(const std::string& name, std::vector<TargetMessage> targets)
{
    auto it = targetGroups.find(name);
    if (it == targetGroups.end()) {
        targetGroups.emplace(name, TargetGroup{std::move(targets), 0});
        return 0;
    }
    it->second.targets = std::move(targets);
    return ++it->second.count;
}

// Removes the nearest target and returns it, so two callers do not get the same entry. An unknown
// or emptied group gives the empty target. The emptied group stays in the map and keeps its count.
TargetMessage SimOrder::takeClosestTarget(const std::string& name, const TargetMessage& reference)
{
    auto it = targetGroups.find(name);
    if (it == targetGroups.end() || it->second.targets.empty())
        return TargetMessage{};
    std::vector<TargetMessage>& list = it->second.targets;
    size_t best = 0;
    float bestDist = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < list.size(); ++i) {
        const ky::Vec3<float> d = list[i].position - reference.position;
        const float dist = d.x * d.x + d.y * d.y + d.z * d.z;
        // Squared distance is enough for ordering, and the strict comparison keeps the first of
        // equals: from 0, targets at x = 3, -2 and 2 give 9, 4 and 4, and -2 is taken.
        if (dist < bestDist) {
            bestDist = dist;
            best = i;
        }
    }
    TargetMessage out = list[best];
    list.erase(list.begin() + std::ptrdiff_t(best));
    return out;
}

// An unknown group and an emptied one both give 0; targetGroupCount tells them apart.
int32_t SimOrder::targetGroupSize(const std::string& name) const
{
    auto it = targetGroups.find(name);
    return it == targetGroups.end() ? 0 : int32_t(it->second.targets.size());
}

// An index is good only until the next takeClosestTarget, which moves later entries down by one.
// Past the end it gives the empty target.
TargetMessage SimOrder::targetGroupEntry(const std::string& name, size_t index) const
{
    auto it = targetGroups.find(name);
    if (it == targetGroups.end() || index >= it->second.targets.size())
        return TargetMessage{};
    return it->second.targets[index];
}

// -1 means the name was never stored and 0 that it was stored once, whatever has been taken from
// the group since.
int32_t SimOrder::targetGroupCount(const std::string& name) const
{
    auto it = targetGroups.find(name);
    return it == targetGroups.end() ? -1 : it->second.count;
}

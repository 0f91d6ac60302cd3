/*
 * Keeps one army's state in step with its recorded history: new and loaded armies share a
 * constructor that binds an economy to the history's curves and asks for the execute and record
 * phases. Execute reads the defeated curve and prunes the combat list; record takes a census,
 * writes the counters as curve keys and adds the economy's totals to running sums. After a load,
 * postLoadFixup runs the other way and refills the counters from those curves. Units must come and
 * go through enlist and delist, because the census works from the counts per spec those two
 * maintain. Diplomacy queries, the patrol point pools and the AI event lists stand beside this and
 * depend on little else here.
 */
#include "sim/armies/SimArmy.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "history/ArmyHistory.h"
#include "ky/Fatal.h"
#include "ky/Hash.h"
#include "ky/Log.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SelfDestructTask.h"
#include "sim/orders/TaskStack.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"

size_t PatrolCacheKeyHash::operator()(const PatrolCacheKey& k) const
{
    // The fields are hashed one by one, not the struct as a block: the padding after moveType has
    // no defined content, and equal keys must hash alike.
    uint64_t a = ky::fnv1a64(&k.planetId, sizeof k.planetId);
    uint64_t b = ky::fnv1a64(&k.moveType, sizeof k.moveType);
    return size_t(ky::hashFold(a, b));
}

namespace {

std::unique_ptr<ArmyHistory> makeHistory(SimWorld* world, const std::string& name, uint32_t index,
                                         uint32_t primaryColor, uint32_t secondaryColor, const std::string& tag)
{
    return std::make_unique<ArmyHistory>(world->historyWorld, world->nextEntityId(), world->now(), name, index,
                                         primaryColor, secondaryColor, tag);
}

// The binding keeps the addresses of the curve and its history, so both must outlive the economy
// that uses it. They do here: the base class takes the history, and economy_, a member of the
// derived class, is destroyed before the base.
template <class Curve> CurveBinding<Curve> bind(ArmyHistory& h, Curve& curve, uint64_t mask)
{
    return CurveBinding<Curve>{&curve, &h, mask};
}

// T is deduced from the curve and from the value, and the two must agree exactly. That is why
// callers write 0u, 0.0f or a uint32_t cast: a plain int given to an unsigned curve does not
// compile.
template <class T> void appendStep(ArmyHistory& h, StepCurve<T>& curve, uint64_t mask, int32_t time, const T& v)
{
    curve.appendStep(&h, mask, time, v);
}

}  // namespace

ky::Ref<SimArmy> SimArmy::create(SimWorld* world, const std::string& name, uint32_t index, uint32_t primaryColor,
                                 uint32_t secondaryColor, const std::string& tag)
{
    ky::Ref<SimArmy> army(
        new SimArmy(world, makeHistory(world, name, index, primaryColor, secondaryColor, tag), true));
    // The army joins the list only after its constructor has made the economy, since code that
    // walks world->armies calls economy(), which dereferences without a test.
    world->armies.push_back(army);
    return army;
}

ky::Ref<SimArmy> SimArmy::createFromHistory(SimWorld* world, std::unique_ptr<ArmyHistory> history)
{
    ky::Ref<SimArmy> army(new SimArmy(world, std::move(history), false));
    world->armies.push_back(army);
    return army;
}

SimArmy::SimArmy(SimWorld* world, std::unique_ptr<ArmyHistory> history, bool fresh)
    : SimEntity(world, std::move(history))
{
    ArmyHistory& h = armyHistory();
    // A new army, or a loaded one without keys on this curve, keeps an empty diplomacy table and
    // so counts all other armies as hostile.
    if (!fresh && !h.allies.empty())
        diplomacy = h.allies.sample(world->now());
    unitTypes_ = world->getUnitTypeDB(h.tag);
    // Needs the base class to hold the history already, and reads econHandicap and bountyArmy at
    // their start values for the first keys.
    setupEconomy(fresh);
    world->reconDatabase->registerArmy(int32_t(h.index), id());
    requestTick(TickPhase::Execute);
    requestTick(TickPhase::Record);
    // Remembers that both requests are held, so that postRetireCleanup gives them back exactly
    // once.
    ticking = true;
}

SimArmy::~SimArmy()
{
    // Units still listed (teardown frees in no set order) are let go one by
    // one, so that none of them reaches back into this army when it is freed.
    while (units.nextItem() != &units)
        units.nextItem()->unlink();
    specCounts_.clear();
}

namespace {

// Matches by pointer, not by content, and returns end() when no listed unit has the spec. A linear
// search will do, as an army holds few distinct types.
std::vector<std::pair<const UnitSpec*, int32_t>>::iterator
findSpecCount(std::vector<std::pair<const UnitSpec*, int32_t>>& counts, const UnitSpec* spec)
{
    return std::find_if(counts.begin(), counts.end(), [spec](const auto& e) { return e.first == spec; });
}

}  // namespace

// Does nothing for a unit already linked, so a repeated call can't count it twice. A unit without
// a spec is listed but not counted. The spec must stay the same until delist, which looks the
// count up by it.
void SimArmy::enlist(SimUnit& unit)
{
    ky::DListItem<SimUnit>& link = unit;
    if (link.isLinked())
        return;
    // The list is circular with `units` as its head, so inserting before the head appends at the
    // end and keeps the oldest unit first.
    link.insertBefore(&units);
    if (const UnitSpec* spec = unit.spec()) {
        auto it = findSpecCount(specCounts_, spec);
        if (it == specCounts_.end())
            specCounts_.emplace_back(spec, 1);
        else
            ++it->second;
    }
}

void SimArmy::delist(SimUnit& unit)
{
    ky::DListItem<SimUnit>& link = unit;
    if (!link.isLinked())
        return;
    link.unlink();
    if (const UnitSpec* spec = unit.spec()) {
        auto it = findSpecCount(specCounts_, spec);
        // Fires when a listed unit's spec has no count, which means the list and the counts have
        // drifted apart, for instance because the unit's spec changed while it was listed.
        KY_CHECK(it != specCounts_.end() && it->second > 0);
        // Entries at zero are removed, so the census meets only specs with at least one unit. With
        // two units of a spec, the first delist leaves 1 and the second drops the entry; a later
        // unit of that spec starts a new one at the end.
        if (--it->second == 0)
            specCounts_.erase(it);
    }
}

void SimArmy::setupEconomy(bool fresh)
{
    ArmyHistory& h = armyHistory();
    ArmyEconomy::Bindings b{
        bind(h, h.totalProduction, kTotalProductionMask),   bind(h, h.totalDemand, kTotalDemandMask),
        bind(h, h.netProduction, kNetProductionMask),       bind(h, h.currentResources, kCurrentResourcesMask),
        bind(h, h.totalStorage, kTotalStorageMask),         bind(h, h.sharedResources, kSharedResourcesMask),
    };
    // The old economy is destroyed before the new one is built, so the two are never in the
    // world's list, or bound to the same curves, together.
    economy_.reset();
    economy_ = std::make_unique<ArmyEconomy>(world(), this, b, fresh);
    // A loaded history already carries its keys. Zero keys written now could hide the recorded
    // values that postLoadFixup samples later.
    if (!fresh)
        return;
    const int32_t now = world()->now();
    const ResourcesMessage zero;
    appendStep(h, h.totalProduction, kTotalProductionMask, now, zero);
    appendStep(h, h.totalDemand, kTotalDemandMask, now, zero);
    appendStep(h, h.cumulativeProduction, kCumulativeProductionMask, now, zero);
    appendStep(h, h.cumulativeDemand, kCumulativeDemandMask, now, zero);
    appendStep(h, h.cumulativeBuildEfficency, kCumulativeBuildEfficencyMask, now, 0.0f);
    appendStep(h, h.netProduction, kNetProductionMask, now, zero);
    // Skipped when the curve already has a key, so the starting stock is not entered twice. Of the
    // six bound curves, sharedResources alone gets no key in this function.
    if (h.currentResources.empty())
        h.currentResources.appendImpulse(&h, kCurrentResourcesMask, now, zero);
    appendStep(h, h.totalStorage, kTotalStorageMask, now, zero);
    // Only the first element names its type and the rest follow it, so a curve added here must be
    // a step curve of the same value type.
    for (auto [curve, mask] : {std::pair{&h.unitCount, kUnitCountMask},
                               {&h.unitsCreated, kUnitsCreatedMask},
                               {&h.unitsLost, kUnitsLostMask},
                               {&h.metalLost, kMetalLostMask},
                               {&h.enemyUnitsDestroyed, kEnemyUnitsDestroyedMask},
                               {&h.enemyCommandersDestroyed, kEnemyCommandersDestroyedMask},
                               {&h.enemyMetalDestroyed, kEnemyMetalDestroyedMask},
                               {&h.commandsGiven, kCommandsGivenMask},
                               {&h.totalArmyMetal, kTotalArmyMetalMask},
                               {&h.mobileArmyCount, kMobileArmyCountMask},
                               {&h.fabberArmyCount, kFabberArmyCountMask},
                               {&h.factoryArmyCount, kFactoryArmyCountMask}})
        appendStep(h, *curve, mask, now, 0u);
    appendStep(h, h.defeated, kDefeatedMask, now, false);
    appendStep(h, h.totalCombatUnitsInCombat, kTotalCombatUnitsInCombatMask, now, 0u);
    appendStep(h, h.allies, kAlliesMask, now, std::vector<DiplomaticState>{});
    appendStep(h, h.econHandicap, kEconHandicapMask, now, econHandicap);
    appendStep(h, h.bountyArmy, kBountyArmyMask, now, uint32_t(bountyArmy));
}

// The cast holds because both ways of making an army pass an ArmyHistory to the base class.
ArmyHistory& SimArmy::armyHistory() const { return static_cast<ArmyHistory&>(*history()); }

uint32_t SimArmy::index() const { return armyHistory().index; }

std::string SimArmy::getDebugName() const
{
    const std::string& name = armyHistory().name;
    return name.empty() ? "Unknown SimArmy" : "SimArmy " + name;
}

void SimArmy::execute(int32_t, int32_t to)
{
    ArmyHistory& h = armyHistory();
    // The emptiness test comes first because a loaded history may have no key here; such an army
    // counts as not defeated.
    if (!h.defeated.empty() && h.defeated.sample(world()->now()))
        selfDestructUnits();
    for (auto it = inCombat.begin(); it != inCombat.end();) {
        // Widened to 64 bits so that the subtraction can't overflow. A unit hit at 10000 ms is
        // kept at 40000, where the difference is exactly 30000, and dropped at 40001. The map's
        // size is what record writes as the number of units in combat.
        if (int64_t(to) - it->second > kInCombatMs)
            it = inCombat.erase(it);
        else
            ++it;
    }
}

// Called on each execute while the army reads as defeated, so it is the status mark that holds a
// unit to one task. A unit passed over for lack of a task stack stays unmarked and is looked at
// again next time. A draw of 0.5 gives a delay of 5 + 15 * 0.5 = 12.5 seconds.
void SimArmy::selfDestructUnits()
{
    ky::Random& random = world()->random;
    for (ky::DListItem<SimUnit>* n = units.nextItem(); n != &units; n = n->nextItem()) {
        SimUnit* u = n->item();
        // One draw per unit, those already on their way included, so that
        // the sequence does not depend on which units still stand.
        const float delay = kDefeatMinDelaySeconds + kDefeatDelaySpreadSeconds * random.uniform();
        if (u->status & SimUnit::kSelfDestructing)
            continue;
        OrderHandler* handler = u->orderHandler.get();
        TaskStack* stack = handler ? handler->backgroundStack : nullptr;
        if (!stack)
            continue;  // shut down: it carries out nothing any more
        stack->push(new SelfDestructTask(world(), u, delay));
        // The task marks the unit when it is first planned; until then the
        // mark keeps a second defeated tick from giving it another.
        u->status |= SimUnit::kSelfDestructing;
    }
}

SimArmy::Census SimArmy::census() const
{
    Census c;
    // Without a unit-type database the whole census is zero, the metal included, and record then
    // adds nothing to the cumulative build efficiency.
    if (!unitTypes_)
        return c;
    const UnitSpecSet& mobile = unitTypes_->evalExpressionCached("Mobile - Fabber - Commander");
    const UnitSpecSet& fabber = unitTypes_->evalExpressionCached("Fabber - Commander");
    const UnitSpecSet& factory = unitTypes_->evalExpressionCached("Structure & Factory & Construction");
    // An army holds thousands of units of a few types: the counts by spec
    // kept as units join and leave are looked up in the sets once each (a
    // lookup takes the spec index's lock, and the record pass runs the
    // armies' censuses beside each other).
    enum Kind : uint8_t { kOther, kMobile, kFabber, kFactory };
    // The first match wins, which keeps the kinds exclusive: a spec in both the mobile and the
    // factory set counts as mobile only.
    auto kindOf = [&](const UnitSpec* spec) {
        return mobile.contains(spec)    ? kMobile
               : fabber.contains(spec)  ? kFabber
               : factory.contains(spec) ? kFactory
                                        : kOther;
    };
    // Truncated, and held at the field's bounds: a unit's build cost comes
    // from its content file, and an army's worth can pass what an int holds.
    auto costOf = [](const UnitSpec* spec) {
        // Clamped while still a double, because converting an out-of-range floating value to an
        // integer is undefined. Both int bounds are exact in a double.
        return int64_t(std::clamp(double(spec->build_metal_cost), double(INT32_MIN), double(INT32_MAX)));
    };
    // The metal is summed unit by unit and held at the bounds at every step.
    // Costs of one sign reach the same end in any order, and so do mixed
    // costs too small together to reach a bound; only otherwise is the sum
    // taken over the units in their order.
    int64_t total = 0, magnitude = 0;
    bool negative = false, positive = false;
    for (const auto& [spec, count] : specCounts_) {
        const Kind kind = kindOf(spec);
        c.mobile += kind == kMobile ? count : 0;
        c.fabber += kind == kFabber ? count : 0;
        c.factory += kind == kFactory ? count : 0;
        const int64_t cost = costOf(spec);
        negative |= cost < 0;
        positive |= cost > 0;
        // The product can't overflow: a cost of at most 2^31 in size times a 32-bit count stays
        // within 2^62. One clamp per spec ends where clamping unit by unit would, as long as the
        // costs share a sign.
        total = std::clamp(total + cost * count, int64_t(INT32_MIN), int64_t(INT32_MAX));
        // Sums the costs without their signs and stops at 2147483648, one past the largest int,
        // which is enough to tell that a bound might have been crossed.
        magnitude = std::min(magnitude + (cost < 0 ? -cost : cost) * count, int64_t(INT32_MAX) + 1);
    }
    // Order matters only past this test. Costs of 2000000000, 1000000000 and -1000000000 in that
    // order are held at 2147483647 and end at 1147483647; with the last two swapped they end at
    // 2000000000. Such an army falls through to the walk over its units.
    if (!(negative && positive) || magnitude <= int64_t(INT32_MAX)) {
        c.metal = int32_t(total);
        return c;
    }
    for (const ky::DListItem<SimUnit>* n = units.nextItem(); n != &units; n = n->nextItem())
        if (const UnitSpec* spec = n->item()->spec())
            c.metal = int32_t(std::clamp(int64_t(c.metal) + costOf(spec), int64_t(INT32_MIN), int64_t(INT32_MAX)));
    return c;
}

// Walks the units rather than the counts by spec, since planet and build state differ between
// units of one spec. Each match adds 1 through the bool.
int32_t SimArmy::countUnitsOfTypes(const UnitSpecSet& types, bool fullyBuiltOnly, const SimPlanet* planet) const
{
    int32_t count = 0;
    for (const ky::DListItem<SimUnit>* n = units.nextItem(); n != &units; n = n->nextItem())
        count += unitIsOfTypes(*n->item(), types, fullyBuiltOnly, planet);
    return count;
}

bool SimArmy::hasUnitOfTypes(const UnitSpecSet& types, bool fullyBuiltOnly, const SimPlanet* planet) const
{
    for (const ky::DListItem<SimUnit>* n = units.nextItem(); n != &units; n = n->nextItem())
        if (unitIsOfTypes(*n->item(), types, fullyBuiltOnly, planet))
            return true;
    return false;
}

bool SimArmy::unitIsOfTypes(const SimUnit& unit, const UnitSpecSet& types, bool fullyBuiltOnly,
                            const SimPlanet* planet)
{
    // A unit without a spec matches no set, whatever the other filters say.
    if (!unit.spec() || !types.contains(unit.spec()))
        return false;
    if (planet && unit.planet() != planet)
        return false;
    return !fullyBuiltOnly || unit.isFullyBuilt();
}

void SimArmy::noteAttacker(const SimUnit& unit, int32_t attackerArmy)
{
    ArmyHistory& h = armyHistory();
    if (!h.defeated.empty() && h.defeated.sample(world()->now()))
        return;
    // A negative index stands for no army and must be ruled out before the cast to unsigned.
    if (attackerArmy < 0 || uint32_t(attackerArmy) == index())
        return;
    // With no bounty yet, damage from army 3 makes it 3. A later hit by army 5 on an ordinary unit
    // leaves it at 3, while a hit by army 5 on a Commander makes it 5.
    if (bountyArmy == -1 || (unit.spec() && unit.spec()->unit_types.contains(UnitType::Commander)))
        bountyArmy = attackerArmy;
}

void SimArmy::record(int32_t, int32_t to)
{
    ArmyHistory& h = armyHistory();
    const Census c = census();
    // The count comes from the two counters, not from the length of the unit list: 40 created and
    // 12 lost are recorded as 28.
    appendStep(h, h.unitCount, kUnitCountMask, to, uint32_t(unitsCreated - unitsLost));
    appendStep(h, h.unitsCreated, kUnitsCreatedMask, to, uint32_t(unitsCreated));
    appendStep(h, h.unitsLost, kUnitsLostMask, to, uint32_t(unitsLost));
    appendStep(h, h.metalLost, kMetalLostMask, to, uint32_t(metalLost));
    appendStep(h, h.enemyUnitsDestroyed, kEnemyUnitsDestroyedMask, to, uint32_t(enemyUnitsDestroyed));
    appendStep(h, h.enemyCommandersDestroyed, kEnemyCommandersDestroyedMask, to, uint32_t(enemyCommandersDestroyed));
    appendStep(h, h.enemyMetalDestroyed, kEnemyMetalDestroyedMask, to, uint32_t(enemyMetalDestroyed));
    appendStep(h, h.commandsGiven, kCommandsGivenMask, to, uint32_t(commandsGiven));
    appendStep(h, h.totalArmyMetal, kTotalArmyMetalMask, to, uint32_t(c.metal));
    appendStep(h, h.mobileArmyCount, kMobileArmyCountMask, to, uint32_t(c.mobile));
    appendStep(h, h.fabberArmyCount, kFabberArmyCountMask, to, uint32_t(c.fabber));
    appendStep(h, h.factoryArmyCount, kFactoryArmyCountMask, to, uint32_t(c.factory));
    appendStep(h, h.totalCombatUnitsInCombat, kTotalCombatUnitsInCombatMask, to, uint32_t(inCombat.size()));
    appendStep(h, h.econHandicap, kEconHandicapMask, to, econHandicap);
    appendStep(h, h.bountyArmy, kBountyArmyMask, to, uint32_t(bountyArmy));

    // The economy's totals are read at the world's current time, whereas the keys written here are
    // stamped `to`.
    const int32_t now = world()->now();
    const ResourcesMessage p = h.totalProduction.sample(now);
    const ResourcesMessage d = h.totalDemand.sample(now);
    // The rates are added as they are, without scaling by the tick's length: a steady 100 energy
    // per second adds 300 over three ticks. Divided by the number of ticks, the sum gives the
    // average rate.
    cumulativeProduction = {cumulativeProduction.energy + p.energy, cumulativeProduction.metal + p.metal};
    cumulativeDemand = {cumulativeDemand.energy + d.energy, cumulativeDemand.metal + d.metal};
    // Ticks in which the army's units are worth no metal don't count. Otherwise the scarcer
    // resource decides: efficiencies of 0.8 for metal and 0.5 for energy add 0.5.
    if (c.metal != 0) {
        const ResourcesMessage& e = economy_->efficiency;
        cumulativeBuildEfficiency += std::min(e.metal, e.energy);
    }
    appendStep(h, h.cumulativeProduction, kCumulativeProductionMask, to, cumulativeProduction);
    appendStep(h, h.cumulativeDemand, kCumulativeDemandMask, to, cumulativeDemand);
    appendStep(h, h.cumulativeBuildEfficency, kCumulativeBuildEfficencyMask, to, cumulativeBuildEfficiency);
}

namespace {

// The value a step curve holds at `time`, or `fallback` when it has no key.
template <class T> T recorded(const StepCurve<T>& curve, int32_t time, const T& fallback)
{
    return curve.empty() ? fallback : curve.sample(time);
}

}  // namespace

void SimArmy::postLoadFixup(int32_t time)
{
    SimEntity::postLoadFixup(time);
    const ArmyHistory& h = armyHistory();
    // The counters are signed and their curves unsigned, so each value is cast on the way out and
    // back. Passing the counter itself as the fallback leaves it unchanged when its curve is
    // empty.
    for (auto [counter, curve] : {std::pair{&unitsCreated, &h.unitsCreated},
                                  {&unitsLost, &h.unitsLost},
                                  {&metalLost, &h.metalLost},
                                  {&enemyUnitsDestroyed, &h.enemyUnitsDestroyed},
                                  {&enemyCommandersDestroyed, &h.enemyCommandersDestroyed},
                                  {&enemyMetalDestroyed, &h.enemyMetalDestroyed},
                                  {&commandsGiven, &h.commandsGiven}})
        *counter = int32_t(recorded(*curve, time, uint32_t(*counter)));
    cumulativeProduction = recorded(h.cumulativeProduction, time, cumulativeProduction);
    cumulativeDemand = recorded(h.cumulativeDemand, time, cumulativeDemand);
    cumulativeBuildEfficiency = recorded(h.cumulativeBuildEfficency, time, cumulativeBuildEfficiency);
    econHandicap = recorded(h.econHandicap, time, econHandicap);
    // The casts undo those made when recording: -1, for no bounty army, is stored as 4294967295
    // and comes back as -1.
    bountyArmy = int32_t(recorded(h.bountyArmy, time, uint32_t(bountyArmy)));
    // The last tick's stock and capacity, which orders planned before the
    // next settlement read, are on the economy's curves as it wrote them.
    ArmyEconomy& e = *economy_;
    e.capacity = recorded(h.totalStorage, time, e.capacity);
    if (!h.currentResources.empty()) {
        e.stored = h.currentResources.sample(time);
        // No curve is read for this flag, so it is worked out from the stock: either resource at
        // zero is enough, and a stock of 500 energy and 0 metal counts as stalled. Without a
        // recorded stock both fields keep their start values.
        e.stalled = e.stored.energy <= 0 || e.stored.metal <= 0;
    }
}

void SimArmy::postRetireCleanup()
{
    // The flag makes a second call harmless, as the requests are given back only while they are
    // held.
    if (ticking) {
        unrequestTick(TickPhase::Execute);
        unrequestTick(TickPhase::Record);
        ticking = false;
    }
    clearAIEvents();
    SimEntity::postRetireCleanup();
}

void SimArmy::detachFromWorld()
{
    // The lists hold units, rounds and planets that hold this army in turn.
    clearAIEvents();
    SimEntity::detachFromWorld();
}

bool SimArmy::keepsAIEvent() const
{
    // Tested before the check below, so while nothing is collected a call from a parallel section
    // simply returns false and is not refused.
    if (!aiEvents)
        return false;
    // Workers would append in the order they happen to run.
    if (SimWorld* w = world())
        w->checkMayChangeEntities("an AI event list change");
    return true;
}

// This and the other add functions drop a null subject before asking keepsAIEvent, so a null call
// never reaches the parallel-section check. What is appended is a reference that stays in the list
// until clearAIEvents.
void SimArmy::addCompletedUnit(SimUnit* unit)
{
    if (unit && keepsAIEvent())
        completedUnits.emplace_back(unit);
}

void SimArmy::addIdleUnit(SimUnit* unit)
{
    if (unit && keepsAIEvent())
        idleUnits.emplace_back(unit);
}

void SimArmy::addLostUnit(SimUnit* unit)
{
    if (unit && keepsAIEvent())
        lostUnits.emplace_back(unit);
}

// Only the projectile has to be non-null; a null planet is stored as given and marks a position in
// space.
void SimArmy::addProjectileImpact(SimProjectile* projectile, SimPlanet* planet, const ky::Vec3<float>& position)
{
    if (projectile && keepsAIEvent())
        projectileImpacts.push_back({ky::Ref<SimProjectile>(projectile), ky::Ref<SimPlanet>(planet), position});
}

void SimArmy::addProjectileEnded(SimProjectile* projectile, SimPlanet* planet, const ky::Vec3<float>& position)
{
    if (projectile && keepsAIEvent())
        projectilesEnded.push_back({ky::Ref<SimProjectile>(projectile), ky::Ref<SimPlanet>(planet), position});
}

void SimArmy::addDestroyedPlanet(SimPlanet* planet)
{
    if (planet && keepsAIEvent())
        destroyedPlanets.emplace_back(planet);
}

void SimArmy::addRespawnedPlanet(SimPlanet* planet)
{
    if (planet && keepsAIEvent())
        respawnedPlanets.emplace_back(planet);
}

void SimArmy::setAIEvents(bool collect)
{
    aiEvents = collect;
    if (!collect)
        clearAIEvents();
}

// Stopping collection, retirement and detaching all rely on this to let go of the referenced
// entities, so a new event list has to be cleared here too.
void SimArmy::clearAIEvents()
{
    completedUnits.clear();
    idleUnits.clear();
    lostUnits.clear();
    defeatedArmies.clear();
    projectileImpacts.clear();
    projectilesEnded.clear();
    destroyedPlanets.clear();
    respawnedPlanets.clear();
}

// Allied and Hostile are answered broadly, Neutral and AlliedEco by the exact entry. An entry of
// AlliedEco is therefore true for both Allied and AlliedEco, and the army itself is Allied and
// Self but never Neutral or Hostile.
bool SimArmy::hasDiplomaticState(uint32_t other, DiplomaticState state) const
{
    const bool self = other == index();
    const bool known = other < diplomacy.size();
    switch (state) {
    case DiplomaticState::Allied: return isAlliedWith(other);
    case DiplomaticState::Hostile: return isHostileTo(other);
    case DiplomaticState::Self: return self;
    case DiplomaticState::Neutral:
    case DiplomaticState::AlliedEco: return !self && known && diplomacy[other] == state;
    }
    // Reached only with a value outside the listed states.
    return false;
}

bool SimArmy::isAlliedWith(uint32_t other) const { return other == index() || isAlliedWithOther(other); }

bool SimArmy::isAlliedWithOther(uint32_t other) const
{
    return other != index() && other < diplomacy.size() &&
           (diplomacy[other] == DiplomaticState::Allied || diplomacy[other] == DiplomaticState::AlliedEco);
}

bool SimArmy::isHostileTo(uint32_t other) const
{
    // With three entries in `diplomacy`, army 5 is hostile because it has none. The two tests are
    // ordered so that the table is never read out of range.
    return other != index() && (other >= diplomacy.size() || diplomacy[other] == DiplomaticState::Hostile);
}

bool SimArmy::patrolKey(MoveType moveType, int32_t planetId, PatrolCacheKey& key) const
{
    // The last comparison also turns away values beyond the enum's Orbital, which could otherwise
    // open pools of their own. On refusal `key` is left untouched and must not be used.
    if (moveType == MoveType::Air || moveType == MoveType::Orbital || uint8_t(moveType) > uint8_t(MoveType::Orbital)) {
        KY_LOG(Warn) << "SimArmy tried to make an invalid patrolCacheKey [" << int(moveType) << "]";
        return false;
    }
    // patrolPool folds Underwater in the same way; the two must agree, or points pooled through
    // one would not be found through the other.
    if (moveType == MoveType::Underwater)
        moveType = MoveType::Deepwater;
    key = {planetId, uint8_t(moveType)};
    return true;
}

bool SimArmy::addPatrolTarget(int32_t planetId, MoveType moveType, const TargetMessage& target)
{
    PatrolCacheKey key;
    if (!patrolKey(moveType, planetId, key))
        return false;
    auto [it, made] = patrolCache.try_emplace(key);
    std::vector<PatrolCacheEntry>& pool = it->second;
    // Reserved once at the cap, which the size never passes, so the pool doesn't reallocate as it
    // fills.
    if (made)
        pool.reserve(kPatrolCacheSize);
    // The search comes before the size test, so a known point still has its use counted when the
    // pool is full.
    for (auto e = pool.begin(); e != pool.end(); ++e) {
        if (e->target == target) {
            // A point joins with one use, so its 50th repeat brings it to 51 and removes it,
            // making room for a new one. That offer still returns true, and the return must follow
            // at once because the erase ends the iterator's validity.
            if (++e->uses >= kPatrolPointUses)
                pool.erase(e);
            return true;
        }
    }
    if (pool.size() >= kPatrolCacheSize)
        return false;
    pool.push_back({target, 1});
    return true;
}

TargetMessage SimArmy::getClosestCachedPatrolTarget(int32_t planetId, MoveType moveType, const TargetMessage& position)
{
    PatrolCacheKey key;
    if (!patrolKey(moveType, planetId, key))
        return TargetMessage{};
    auto it = patrolCache.find(key);
    // A pool can exist and be empty once its last point is used up, so both cases are tested. Past
    // this point at least one entry exists and `best` can't stay null.
    if (it == patrolCache.end() || it->second.empty()) {
        KY_LOG(Warn) << "SimArmy::getClosestCachedPatrolTarget" << " Could not find a cache pool to get from";
        return TargetMessage{};
    }
    const PatrolCacheEntry* best = nullptr;
    float bestDist = 0;
    for (const PatrolCacheEntry& e : it->second) {
        ky::Vec3<float> d = e.target.position - position.position;
        // The squared distance orders the points just as the distance would, without a square
        // root.
        float dist = d.x * d.x + d.y * d.y + d.z * d.z;
        if (!best || dist < bestDist) {
            best = &e;
            bestDist = dist;
        }
    }
    return best->target;
}

// A plain lookup that neither warns nor creates: Air and Orbital return null because
// addPatrolTarget never makes pools for them. The pointer leads to the live pool, whose entries
// change with later offers.
const std::vector<PatrolCacheEntry>* SimArmy::patrolPool(int32_t planetId, MoveType moveType) const
{
    if (moveType == MoveType::Underwater)
        moveType = MoveType::Deepwater;
    auto it = patrolCache.find({planetId, uint8_t(moveType)});
    return it == patrolCache.end() ? nullptr : &it->second;
}

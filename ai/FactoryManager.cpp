/*
 * Keeps the factories of one base supplied with build orders. A factory enters idleFactories_ from
 * addUnit or onUnitIdle with the earliest time it may be served, and processIdleFactories hands
 * those that are due to issueFactoryBuild. That draws one of the best eligible items, books it in
 * the factory's AIUnitInfo and the economy's queued demand, and posts the order through the brain.
 * Rally moves and the stop of a new launcher are posted the same way. An entry leaves the list
 * when an order was issued or when its unit is removed or released.
 */
#include "ai/FactoryManager.h"

#include <algorithm>
#include <cmath>

#include "ai/AIBrain.h"
#include "ai/AIPersonality.h"
#include "ai/AIUnitInfo.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/BuildItem.h"
#include "ai/EconomyManager.h"
#include "ai/FabberManager.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ky/Saturate.h"
#include "ky/StringUtil.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/orders/SimOrder.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"
#include "trelproto/records/OrderKind.h"
#include "trelproto/records/TargetMessage.h"

namespace {

bool hasType(const SimUnit* unit, UnitType type)
{
    return unit->spec() && unit->spec()->unit_types.contains(type);
}

}  // namespace

FactoryManager::FactoryManager(BaseManager* base) : brain_(base->brain()), base_(base)
{
    rebuildSpecSets();
}

FactoryManager::~FactoryManager() = default;

void FactoryManager::releaseUnits()
{
    // Runs while units_ still holds its references, since each record is found through the unit's
    // id.
    for (const ky::Ref<SimUnit>& u : units_) {
        if (AIUnitInfo* info = brain_->findUnitInfo(u->id()); info && info->unitManager == this)
            info->unitManager = nullptr;
    }
    units_.clear();
    idleFactories_.clear();
}

void FactoryManager::rebuildSpecSets()
{
    UnitTypeDB* db = brain_->armyUnitTypeDB();
    if (!db)
        return;
    // Both sets start as a copy of the full set with its bits emptied, so they belong to this
    // database before any names are united in.
    builderSpecs_ = db->allSpecs();
    builderSpecs_.bits = ky::BitVec();
    buildableSpecs_ = builderSpecs_;
    for (const ky::Ref<BuildItem>& item : brain_->factoryBuilds()) {
        for (const std::string& name : item->spec().builders)
            builderSpecs_.unite(brain_->specsForFriendlyName(name));
        if (item->spec().priority > 0)
            buildableSpecs_.unite(brain_->specsForFriendlyName(item->spec().to_build));
    }
    specGeneration_ = db->generation.load();
}

bool FactoryManager::isFactorySpec(SimUnit* unit)
{
    UnitTypeDB* db = brain_->armyUnitTypeDB();
    if (db && db->generation.load() != specGeneration_)
        rebuildSpecSets();
    return unit && unit->spec() && builderSpecs_.contains(unit->spec());
}

void FactoryManager::removeUnit(SimUnit* unit)
{
    auto idle = std::find_if(idleFactories_.begin(), idleFactories_.end(),
                             [&](const IdleEntry& e) { return e.unit == unit; });
    if (idle != idleFactories_.end())
        idleFactories_.erase(idle);
    // Holds the unit until the method returns, in case units_ has the last reference. The raw idle
    // entry is already gone by then.
    ky::Ref<SimUnit> keep = unit;
    auto held = std::find(units_.begin(), units_.end(), unit);
    if (held != units_.end())
        units_.erase(held);
}

void FactoryManager::addUnit(SimUnit* unit)
{
    // A time of 0 makes the factory due on the next pass; only Nuke and NukeDefense units start
    // with a wait.
    int32_t time = 0;
    if (hasType(unit, UnitType::Nuke) || hasType(unit, UnitType::NukeDefense)) {
        // The one direct write besides weapon targets: the launcher is the
        // brain's own unit, and only its own tick touches it now.
        unit->buildStance = BuildStance::Normal;
        // The lambda owns a reference, so the unit still exists when the posted call runs.
        ky::Ref<SimUnit> u = unit;
        brain_->post([u] { u->stop(); });
        time = ky::addMsSaturated(brain_->world()->now(), kLauncherDelayMs);
    }
    PlanetManager* pm = base_->planetManager();
    setRallyPoint(unit, pm->landRallyPoint(), pm->navalRallyPoint());
    brain_->getUnitInfo(unit).unitManager = this;
    idleFactories_.push_back({unit, time});
    units_.emplace_back(unit);
}

int32_t FactoryManager::idleDelayEnd(int32_t now, float minimum, float maximum, uint32_t draw)
{
    // Negative, reversed or non-finite bounds mean no delay. NaN needs the isfinite tests, because
    // both comparisons before them are false for it.
    if (minimum < 0 || maximum < minimum || !std::isfinite(minimum) || !std::isfinite(maximum))
        return now;
    if (minimum == maximum)
        return ky::addMsSaturated(now, double(maximum));
    // Through 64 bits: a huge maximum neither overflows nor divides by zero.
    const int64_t lo = ky::saturatingInt32(minimum);
    // The added 1 lets the draw reach the maximum. For 1000 to 3000, lo is 1000 and span is 2001;
    // a draw of 5000 leaves 998, so with now at 10000 the delay of 1998 ends at 11998.
    const int64_t span = int64_t(ky::saturatingInt32(double(maximum) + 1.0)) - lo;
    // Bounds so large that both ends clamp to the same value leave a span of 0, and the delay is
    // then lo.
    if (span <= 0)
        return ky::addMsSaturated(now, double(lo));
    return ky::addMsSaturated(now, double(int64_t(draw % uint64_t(span)) + lo));
}

void FactoryManager::onUnitIdle(SimUnit* unit)
{
    // Cleared ahead of the duplicate test, so a factory that is already queued loses its old
    // assignment too.
    brain_->getUnitInfo(unit).clearBuildAssignment();
    if (std::any_of(idleFactories_.begin(), idleFactories_.end(), [&](const IdleEntry& e) { return e.unit == unit; }))
        return;
    const AIPersonality& p = brain_->personality();
    const int32_t now = brain_->world()->now();
    // The draw happens only when there is a range to draw from.
    const bool draws = !(p.factory_build_delay_min < 0 || p.factory_build_delay_max < p.factory_build_delay_min ||
                         p.factory_build_delay_min == p.factory_build_delay_max);
    // The 0 is only a filler: for the bounds ruled out above, idleDelayEnd returns before it looks
    // at the draw.
    const uint32_t draw = draws ? brain_->nextRandom() : 0;
    idleFactories_.push_back({unit, idleDelayEnd(now, p.factory_build_delay_min, p.factory_build_delay_max, draw)});
}

void FactoryManager::setRallyPoint(SimUnit* unit, const ky::Vec3<float>& land, const ky::Vec3<float>& naval)
{
    ky::Vec3<float> point;
    // A zero point counts as not set. A Naval factory without a naval point falls through to the
    // land point, while a launcher is refused the land point and gets no move order from there.
    if (!isZero(naval) && hasType(unit, UnitType::Naval))
        point = naval;
    else if (!isZero(land) && !hasType(unit, UnitType::Nuke) && !hasType(unit, UnitType::NukeDefense))
        point = land;
    else
        return;
    SimWorld* world = brain_->world();
    ky::Ref<SimUnit> u = unit;
    ky::Ref<SimPlanet> planet = base_->planetManager()->planet();
    // The captures hold what the order needs, so the posted call does not look at this manager or
    // its base.
    brain_->post([world, u, planet, point] {
        TargetMessage t;
        t.planetId = planet->id();
        t.position = point;
        t.data.setSpot();
        world->issueMove({u.get()}, t, false, false);
    });
}

void FactoryManager::processIdleFactories()
{
    AI_ZONE("FactoryManager::processIdleFactories");
    // Advanced factories go first, so their choices are booked before the others are considered.
    // Two of the same kind compare as equal and keep their order in the list.
    std::stable_sort(idleFactories_.begin(), idleFactories_.end(), [](const IdleEntry& a, const IdleEntry& b) {
        return hasType(a.unit, UnitType::Advanced) && !hasType(b.unit, UnitType::Advanced);
    });
    const int32_t now = brain_->world()->now();
    for (size_t i = 0; i < idleFactories_.size();) {
        // A factory that gets no item keeps its old nextTime and is tried again on the next pass,
        // and there is no limit per pass. After an erase the next entry moves into slot i, so i
        // stays.
        if (idleFactories_[i].nextTime <= now && !idleFactories_[i].unit->isDead() &&
            issueFactoryBuild(idleFactories_[i].unit))
            idleFactories_.erase(idleFactories_.begin() + std::ptrdiff_t(i));
        else
            ++i;
    }
}

bool FactoryManager::issueFactoryBuild(SimUnit* factory)
{
    AI_ZONE("FactoryManager::issueFactoryBuild");
    if (!factory->spec())
        return false;
    // Over the unit cap, factories of these two types get no order and stay idle, while the other
    // types go on building.
    if (brain_->overUnitCap() && (hasType(factory, UnitType::Construction) || hasType(factory, UnitType::Artillery)))
        return false;
    uint32_t best = 0;
    std::vector<BuildItem*> results;
    PlanetManager* pm = base_->planetManager();
    // The copy holds its own references, so the raw pointers in results stay valid even if the
    // brain's list is replaced meanwhile.
    const std::vector<ky::Ref<BuildItem>> list = brain_->factoryBuilds();
    for (const ky::Ref<BuildItem>& ref : list) {
        BuildItem& item = *ref;
        // Relies on the list running from high to low priority. Once an item of 90 is accepted,
        // others of 90 can join it and the first one of 80 ends the walk.
        if (item.spec().priority == 0 || item.spec().priority < best)
            break;
        if (!unitmanager::isBuilderOf(*brain_, item, *factory->spec()))
            continue;
        const UnitSpec* target = brain_->specForFriendlyName(item.spec().to_build);
        if (!target)
            continue;
        if (!unitmanager::canBuild(*brain_, factory, *target, int32_t(OrderKind::FactoryBuild))) {
            brain_->log(ky::format("FactoryManager: Attempted to order a factory [%s] to build [%s], which it is not "
                                   "able to do.",
                                   factory->spec()->id.c_str(), target->id.c_str()),
                        true);
            continue;
        }
        if (item.getStatus(pm, factory, base_)) {
            results.push_back(&item);
            best = item.spec().priority;
        }
    }
    if (results.empty())
        return false;
    BuildItem* item = results[brain_->pickIndex(uint32_t(results.size()))];
    const UnitSpec* s = brain_->specForFriendlyName(item->spec().to_build);
    const ResourcesMessage d = EconomyManager::getScaledBuildArmDemand(*s);
    // Books only the build arm of the unit to be made, as a negative drain: an air unit's arm
    // demanding 10 metal is scaled by 0.85 and entered as -8.5. The unit's production and
    // consumption are left out, unlike in FabberManager::assignWork.
    brain_->getUnitInfo(factory).setBuildAssignment(base_, item, ResourcesMessage{-d.energy, -d.metal});
    // A factory without a build arm adds nothing here (its demand is zero).
    if (EconomyManager* economy = brain_->economyManager()) {
        // This is the factory's own arm, unscaled, and separate from the drain booked above for
        // the new unit.
        const ResourcesMessage arm = EconomyManager::getBuildArmDemand(*factory->spec());
        economy->demandWithQueued.energy += arm.energy;
        economy->demandWithQueued.metal += arm.metal;
    }
    SimWorld* world = brain_->world();
    ky::Ref<SimUnit> f = factory;
    // Captures a copy of the spec's id instead of the pointer s, and a reference to the factory,
    // so the call depends on neither outliving this method by other means. The true result then
    // makes processIdleFactories drop the entry.
    brain_->post([world, f, path = s->id] { world->issueFactoryBuild({f.get()}, path, false, 1); });
    return true;
}

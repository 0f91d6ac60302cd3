/*
 * Keeps a snapshot of the brain's economy and judges from it whether another unit or demand can be
 * carried. refresh() samples the army's history and walks fabbers, factories and teleporters on
 * the brain's planets, and the queries then work on those figures, which are as old as the last
 * refresh. Potential drain is built by subtraction, so it is negative when something draws.
 * PendingBuildDrain objects enlist themselves while they live, and their current sum shifts the
 * answers. Failed queries can raise unmetDemand, which the next PendingBuildDrain resets.
 */
#include "ai/EconomyManager.h"

#include <algorithm>

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/PlanetManager.h"
#include "specs/TeleporterSpec.h"
#include "sim/planets/SimPlanet.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetBP.h"
#include "ai/strategy/StrategicManager.h"
#include "ai/strategy/IntelManager.h"
#include "ai/InterplanetaryRequests.h"
#include "ai/FactoryManager.h"
#include "ai/BaseManager.h"
#include "ai/AITeleporter.h"
#include "history/ArmyHistory.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"

namespace {

// A build arm's share of its demand that the AI expects it to draw.
constexpr float kStructureArmScale = 0.9f;
constexpr float kAirArmScale = 0.85f;
constexpr float kMobileArmScale = 0.78f;

// An arm with a metal demand of 1000 counts as 900 on a structure, 850 on an air unit and 780 on
// any other mobile unit.
float armScale(const UnitSpec& spec)
{
    if (!spec.unit_types.contains(UnitType::Mobile))
        return kStructureArmScale;
    return spec.unit_types.contains(UnitType::Air) ? kAirArmScale : kMobileArmScale;
}

// The first build arm in the tool list stands for the whole unit, further arms are not added.
const ToolSpec* buildArmOf(const UnitSpec& spec)
{
    for (const UnitToolEntry& entry : spec.tools) {
        if (entry.toolSpec && entry.toolSpec->tool_type == ToolType::BuildArm)
            return entry.toolSpec;
    }
    return nullptr;
}

ResourcesMessage scaled(const ResourcesMessage& r, float f)
{
    return {r.energy * f, r.metal * f};
}

// income / -drain, with the pending drains folded in: negative sums deepen
// the drain, positive ones raise the income.
float efficiency(float income, float drain, float pending)
{
    // With income 100 and drain -80, a pending sum of -20 gives 100 / 100 = 1, while +20 gives 120
    // / 80 = 1.5.
    if (pending < 0)
        drain += pending;
    else if (pending > 0)
        income += pending;
    // Avoids a division by zero: with nothing drawing, any income counts as a ratio of 2 and no
    // income as 0.
    if (drain == 0)
        return income == 0 ? 0.0f : 2.0f;
    return income / -drain;
}

}  // namespace

// The manager stores this object's address, so the object must stay at one place in memory until
// it is destroyed.
PendingBuildDrain::PendingBuildDrain(EconomyManager& economy, const ResourcesMessage& drain)
    : drain(drain), economy(economy)
{
    economy.pending.push_back(this);
    // A new pending build starts the record of shortfalls afresh, so unmetDemand covers only the
    // queries made since then.
    economy.unmetDemand = {};
}

// Looks up its own entry, so drains may end in any order. The entry must still be there, since
// erasing at the end of a vector is undefined.
PendingBuildDrain::~PendingBuildDrain()
{
    auto& list = economy.pending;
    list.erase(std::find(list.begin(), list.end(), this));
}

EconomyManager::EconomyManager(AIBrain* brain) : brain(brain) {}

// Drains outliving the manager would unlink from freed memory; their owners
// (the unit records) go first, with the brain's maps.
EconomyManager::~EconomyManager() = default;

// One time is used for all samples, so the figures belong to the same moment. Call this before the
// queries, which do not refresh by themselves.
void EconomyManager::refresh()
{
    const int32_t now = brain->world()->now();
    ArmyHistory& h = brain->army()->armyHistory();
    production = h.totalProduction.sample(now);
    demand = h.totalDemand.sample(now);
    // Kept apart from the plain demand because canAffordDemand needs both: its ratios include the
    // queued fabbers, its test for a metal surplus does not.
    const ResourcesMessage queued = queuedFabberEconDrain();
    demandWithQueued = {demand.energy + queued.energy, demand.metal + queued.metal};
    storageCapacity = h.totalStorage.sample(now);
    stored = h.currentResources.sample(now);
    potentialDrain = calcPotentialEconomyDrain();
}

ResourcesMessage EconomyManager::getBuildArmDemand(const UnitSpec& spec)
{
    const ToolSpec* arm = buildArmOf(spec);
    return arm ? arm->construction_demand : ResourcesMessage{};
}

ResourcesMessage EconomyManager::getScaledBuildArmDemand(const UnitSpec& spec)
{
    return scaled(getBuildArmDemand(spec), armScale(spec));
}

// The sum is signed, so a drain and an income that are both pending can cancel out. It is made
// anew on each call and follows the list between refreshes.
ResourcesMessage EconomyManager::pendingSum() const
{
    ResourcesMessage s;
    for (const PendingBuildDrain* p : pending) {
        s.energy += p->drain.energy;
        s.metal += p->drain.metal;
    }
    return s;
}

// Decides whether the factories on this planet are part of the potential drain. Any one of three
// reasons is enough, tried in order: intel still incomplete, other armies present, or a land
// request from another planet that this one can serve.
bool EconomyManager::factoriesCount(PlanetManager& pm)
{
    // While the planet's intel is incomplete: some position was never
    // sensed, or holds no metal spot on a planet with metal. Once every
    // position is seen the intel manager stays complete.
    const StrategicManager* strategy = pm.strategicManager();
    if (IntelManager* intel = strategy ? strategy->intelManager() : nullptr; intel && !intel->complete) {
        const SimPlanet& planet = *pm.planet();
        // Without a builder or config the density is 0, and then a position without metal spots
        // does not count as incomplete.
        const float density = planet.builder() && planet.builder()->config ? planet.builder()->config->metal_density : 0;
        for (const ky::Ref<IntelPosition>& p : intel->positions()) {
            if ((p->lastSightTime < 0 && p->lastRadarTime < 0) || (p->metalSpots == 0 && density > 0))
                return true;
        }
        // Remembered in the intel manager, so later calls skip the walk over the positions.
        intel->complete = true;
    }
    // Other armies recorded here.
    if (strategy && !strategy->presentArmies().empty())
        return true;
    // Another planet asks for land units this planet can send.
    if (!brain->interplanetaryRequests().pickLandRequest(&pm))
        return false;
    const bool liveBase = std::any_of(pm.bases().begin(), pm.bases().end(),
                                      [](const ky::Ref<BaseManager>& b) { return b->isLive(); });
    // Units for another planet need a live base to come from and a teleporter here to leave by.
    return liveBase && !pm.teleporters().empty();
}

ResourcesMessage EconomyManager::calcPotentialEconomyDrain()
{
    AI_ZONE("EconomyManager::calcPotentialEconomyDrain");
    SimWorld* world = brain->world();
    ResourcesMessage drain;
    // Both are summed over all planets, so teleporters pair up across them. The last odd one is
    // left out by integer division: 3 with a total demand of 3000 give 3 / 2 * 2 = 2, and 3000 * 2
    // / 3 = 2000 is charged.
    float teleporterDemand = 0;
    int32_t teleporters = 0;
    for (const ky::Ref<PlanetManager>& pm : brain->planetManagers()) {
        if (pm->isGone())
            continue;
        // Fabbers are held by id, so each is looked up again and skipped if it is no longer alive,
        // still being built or on no planet.
        for (uint32_t id : pm->fabbers()) {
            const SimUnit* u = world->getLiveUnit(id);
            if (!u || !u->isFullyBuilt() || !u->planet() || !u->spec())
                continue;
            if (const ToolSpec* arm = buildArmOf(*u->spec())) {
                const float f = u->spec()->unit_types.contains(UnitType::Air) ? kAirArmScale : kMobileArmScale;
                drain.energy -= arm->construction_demand.energy * f;
                drain.metal -= arm->construction_demand.metal * f;
            }
        }
        if (factoriesCount(*pm)) {
            // Every base's factories, dead bases' included.
            for (const ky::Ref<BaseManager>& base : pm->bases()) {
                const FactoryManager* factories = base->factoryManager();
                if (!factories)
                    continue;
                for (const ky::Ref<SimUnit>& u : factories->units()) {
                    if (!u || u->isDead() || !u->isFullyBuilt() || !u->spec())
                        continue;
                    if (const ToolSpec* arm = buildArmOf(*u->spec())) {
                        drain.energy -= arm->construction_demand.energy * kStructureArmScale;
                        drain.metal -= arm->construction_demand.metal * kStructureArmScale;
                    }
                }
            }
        }
        for (const ky::Ref<AITeleporter>& t : pm->teleporters()) {
            const SimUnit* u = t->unit();
            if (u && u->spec() && u->spec()->teleporter)
                teleporterDemand += u->spec()->teleporter->energy_demand;
            ++teleporters;
        }
    }
    // Only teleporters that can pair draw energy: one alone draws nothing.
    if (teleporters > 1)
        drain.energy -= teleporterDemand * float(teleporters / 2 * 2) / float(teleporters);
    return drain;
}

// Adds up fabbers whose front order is to build, repair or assist but whose arm is not yet
// working, such as one still on its way. The result is positive, unlike the potential drain.
ResourcesMessage EconomyManager::queuedFabberEconDrain() const
{
    AI_ZONE("EconomyManager::queuedFabberEconDrain");
    SimWorld* world = brain->world();
    ResourcesMessage total;
    for (const ky::Ref<PlanetManager>& pm : brain->planetManagers()) {
        if (pm->isGone())
            continue;
        for (uint32_t id : pm->fabbers()) {
            const SimUnit* u = world->getLiveUnit(id);
            if (!u || !u->isFullyBuilt() || !u->planet() || !u->spec() || !u->orderHandler)
                continue;
            const SimBuildArm* arm = u->getBuildArm();
            if (!arm || !buildArmOf(*u->spec()))
                continue;
            const auto& orders = u->orderHandler->orders;
            if (orders.empty())
                continue;
            const OrderKind kind = orders.front()->kind();
            if (kind != OrderKind::Build && kind != OrderKind::Repair && kind != OrderKind::Assist)
                continue;
            // An arm already at work is in the army's demand instead.
            if (arm->isTargetValid() && arm->isAimedAtTarget())
                continue;
            const ResourcesMessage d = getScaledBuildArmDemand(*u->spec());
            total.energy += d.energy;
            total.metal += d.metal;
        }
    }
    return total;
}

float EconomyManager::potentialEnergyEfficiency() const
{
    AI_ZONE("EconomyManager::potentialEnergyEfficiency");
    return efficiency(production.energy, potentialDrain.energy, pendingSum().energy);
}

float EconomyManager::potentialMetalEfficiency() const
{
    AI_ZONE("EconomyManager::potentialMetalEfficiency");
    return efficiency(production.metal, potentialDrain.metal, pendingSum().metal);
}

// Adds the unit's arm demand and own consumption to the potential drain and compares both ratios
// with the wanted ones. Income 100, drain -80 and a unit drawing 20 give 100 / 100 = 1, so a
// wanted ratio of 1 passes and 1.2 fails.
bool EconomyManager::canSupportUnit(const UnitSpec& spec, float energyRatio, float metalRatio)
{
    AI_ZONE("EconomyManager::canSupportUnit");
    const ResourcesMessage arm = getScaledBuildArmDemand(spec);
    const ResourcesMessage use = spec.consumption;
    float incomeE = production.energy, incomeM = production.metal;
    float drainE = potentialDrain.energy - (arm.energy + use.energy);
    float drainM = potentialDrain.metal - (arm.metal + use.metal);
    const ResourcesMessage s = pendingSum();
    // Pending sums are folded in as in efficiency(): negative ones deepen the drain, positive ones
    // raise the income.
    if (s.energy < 0)
        drainE += s.energy;
    else if (s.energy > 0)
        incomeE += s.energy;
    if (s.metal < 0)
        drainM += s.metal;
    else if (s.metal > 0)
        incomeM += s.metal;
    const float ratioE = drainE == 0 ? (incomeE == 0 ? 0.0f : 2.0f) : incomeE / -drainE;
    const float ratioM = drainM == 0 ? (incomeM == 0 ? 0.0f : 2.0f) : incomeM / -drainM;
    const bool failE = energyRatio > ratioE, failM = metalRatio > ratioM;
    if (!failE && !failM)
        return true;
    // The shortfall is what income lacks to cover the drain, but at least 1. A wanted ratio above
    // 1 can fail although income covers the drain, and the failure must still show as unmet.
    const float shortE = failE ? std::max(1.0f, -drainE - incomeE) : 0.0f;
    const float shortM = failM ? std::max(1.0f, -drainM - incomeM) : 0.0f;
    // The largest shortfall is kept, not the sum, so asking again for the same unit does not
    // inflate it.
    unmetDemand.energy = std::max(unmetDemand.energy, shortE);
    unmetDemand.metal = std::max(unmetDemand.metal, shortM);
    return false;
}

bool EconomyManager::canAffordDemand(const ResourcesMessage& want, float energyRatio, float metalRatio,
                                     float seconds)
{
    AI_ZONE("EconomyManager::canAffordDemand");
    const float totalE = want.energy + demandWithQueued.energy;
    const float totalM = want.metal + demandWithQueued.metal;
    // A resource that is not wanted passes without a look at its ratio.
    bool okE = want.energy <= 0 || production.energy / totalE >= energyRatio;
    bool okM = want.metal <= 0 || production.metal / totalM >= metalRatio;
    // With energy fine and metal income above the current demand, the metal ratio no longer
    // matters.
    if (okE && production.metal - demand.metal > 0)
        return true;
    if (okE && okM)
        return true;
    if (!okE) {
        // Projects the stock after the given seconds. Income 100, total demand 150, 10 seconds and
        // 200 stored give -50 * 10 + 200 = -300. With a capacity of 1000 and a ratio of 0.8 the
        // floor is about -200, so this fails, while 400 stored would end at -100 and pass.
        const float projected = (production.energy - totalE) * seconds + stored.energy;
        okE = projected >= -(storageCapacity.energy * (1 - energyRatio));
    }
    if (!okM) {
        const float projected = (production.metal - totalM) * seconds + stored.metal;
        okM = projected >= -(storageCapacity.metal * (1 - metalRatio));
    }
    if (okE && okM)
        return true;
    const ResourcesMessage s = pendingSum();
    // Unmet is marked only if the missing income is not already covered by what is pending. A
    // total of 150 at ratio 0.8 against income 100 lacks 20, so a pending +50 leaves no mark. The
    // mark is 1, a sign of need and not an amount.
    if (!okE && totalE * energyRatio - production.energy >= s.energy)
        unmetDemand.energy = std::max(unmetDemand.energy, 1.0f);
    if (!okM && totalM * metalRatio - production.metal >= s.metal)
        unmetDemand.metal = std::max(unmetDemand.metal, 1.0f);
    return false;
}

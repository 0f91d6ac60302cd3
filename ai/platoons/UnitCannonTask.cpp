/*
 * Turns the contents of full unit cannons into an attack, driven by tick once the constructor has
 * read the deploy projectile's name. A tick first takes in a nearby cannon platoon, sorts the
 * cannons by fill, collects their loaded units with cargoOf, asks chooseLanding for a spot and
 * passes the results to launch. The new attack platoon is set up directly, while the firing order
 * goes to brain.post as a closure with its own copies. Between ticks the task keeps the projectile
 * name, the time of the last merge and the number of cannons last fired, which decides whether
 * partly filled cannons are waited for.
 */
#include "ai/platoons/UnitCannonTask.h"

#include <limits>

#include "ai/AIBrain.h"
#include "ai/AIUnitInfo.h"
#include "ai/AIZone.h"
#include "ai/NeuralNetwork.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/platoons/LandAttackTask.h"
#include "ai/platoons/Platoon.h"
#include "ai/platoons/PlatoonManager.h"
#include "ai/strategy/NeuralNetInputs.h"
#include "ai/strategy/StrategicManager.h"
#include "sim/armies/SimArmy.h"
#include "sim/entities/FactoryObjectBinding.h"
#include "sim/orders/SimOrder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/units/Buildable.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/FactorySpec.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/TargetMessage.h"

namespace {

constexpr const char* kNetworkName = "land_attack";
// Same bits as kSurfaceLayerMask in AttackSearch.cpp, so the cargo's statistics cover the layers
// on which findCannonLanding looks for enemies.
constexpr int32_t kSurfaceLayers = 0x47;

bool isFabber(const SimUnit* unit)
{
    return unit->spec() && unit->spec()->unit_types.contains(UnitType::Fabber);
}

// A projectile carries its own completion time; anything else is complete
// without build progress or once its completion time has come.
bool completeAt(SimEntity* e, int32_t now)
{
    // A completion time of -1 means not complete and needs its own test, since any later time
    // would satisfy now >= -1.
    if (SimProjectile* p = e->asProjectile())
        return p->completionTime() != -1 && now >= p->completionTime();
    Buildable* b = e->buildable();
    return !b || b->isCompleteAt(now);
}

}  // namespace

PlatoonUnitCannonTask::PlatoonUnitCannonTask(Platoon* platoon) : PlatoonTask(platoon)
{
    const std::vector<SimUnit*> units = platoon->units();
    const UnitSpec* spec = units.empty() ? nullptr : units.front()->spec();
    // Only the first unit is asked, so the cannons of one platoon, merged ones included, are taken
    // to share its deploy projectile.
    if (spec && spec->factory)
        deployProjectile_ = spec->factory->deploy_projectile;
    else
        platoon->brain()->log("PlatoonUnitCannonTask: Unit does not have a factory spec.");
}

int32_t PlatoonUnitCannonTask::tick()
{
    AI_ZONE("PlatoonUnitCannonTask::tick");
    if (deployProjectile_.empty())
        return -1;
    const int32_t now = platoon->brain()->world()->now();
    // Widened to 64 bits so the sum cannot overflow. The stamp moves only on a merge: after one at
    // 20000 the next search comes past 25000, while a fruitless search is repeated at the next
    // tick.
    if (int64_t(lastMergeCheck) + kMergeIntervalMs < int64_t(now)) {
        if (Platoon* other = platoon->manager()->findMergeablePlatoon(platoon->position(), kMergeRadius,
                                                                      PlatoonTaskType::UnitCannon, platoon)) {
            other->transferUnitsTo(*platoon, -1);
            lastMergeCheck = now;
        }
    }
    // Read after the merge, so the units just taken over count in this tick.
    const std::vector<SimUnit*> units = platoon->units();
    if (units.empty())
        return -1;
    std::vector<SimUnit*> full;
    bool filling = false;
    for (SimUnit* u : units) {
        const float fill = u->getFactorySlotFillFraction();
        if (fill >= 1.0f)
            full.push_back(u);
        else if (fill >= kFillingFraction)
            filling = true;
    }
    // With 3 cannons fired last time, 3 full and one at 0.7 keep waiting, while 4 full ones go
    // ahead. Cannons below 0.55 hold nothing back, and the count starts at 0, so the first launch
    // does not wait for filling cannons.
    if (full.empty() || (filling && full.size() <= lastLaunchCount_))
        return 100;
    const std::vector<SimUnit*> cargo = cargoOf(full);
    if (cargo.empty())
        return 100;
    // One unfinished unit holds back the whole launch. Unlike in completeAt, a unit without build
    // data counts as unfinished here.
    for (SimUnit* u : cargo) {
        Buildable* b = u->buildable();
        if (!b || !b->isCompleteAt(now))
            return 100;
    }
    const Landing landing = chooseLanding(cargo);
    if (landing.planetManager)
        launch(full, cargo, landing);
    return 100;
}

std::vector<SimUnit*> PlatoonUnitCannonTask::cargoOf(const std::vector<SimUnit*>& cannons) const
{
    const int32_t now = platoon->brain()->world()->now();
    std::vector<SimUnit*> cargo;
    for (SimUnit* cannon : cannons) {
        for (size_t slot = 0; slot < cannon->factorySlotCount(); ++slot) {
            const FactoryObjectBinding* binding = cannon->factorySlot(slot);
            SimEntity* stored = binding ? binding->otherParty(cannon) : nullptr;
            if (!stored || !completeAt(stored, now) || !stored->attachable())
                continue;
            for (const auto& [index, child] : stored->attachable()->children()) {
                SimUnit* u = child ? child->asUnit() : nullptr;
                if (u && !u->isDead())
                    cargo.push_back(u);
            }
        }
    }
    return cargo;
}

PlatoonUnitCannonTask::Landing PlatoonUnitCannonTask::chooseLanding(const std::vector<SimUnit*>& cargo)
{
    AIBrain& brain = *platoon->brain();
    const auto [found, commonMoveType] = mostRestrictiveCommonMoveType(cargo);
    const float range = maxWeaponRangeForUnits(cargo);
    if (!found || !(range > 0))
        return {};
    NeuralNetwork* net = brain.getNeuralNetwork(kNetworkName);
    if (!net)
        return {};
    net->ensureShape(landAttackNetworkShape(), [&brain](const std::string& line) { brain.log(line); });
    const std::vector<ky::Ref<SimUnit>> refs(cargo.begin(), cargo.end());
    NeuralUnitStats stats = gatherUnitNeuralNetData(*brain.world(), refs, kSurfaceLayers);
    scaleNeuralUnitStats(stats, brain.personality().neural_data_mod);
    // Carried through all planets: findCannonLanding succeeds only above this score and then
    // raises it, so the last success is the best. After a 0.4 on one planet the next needs more
    // than 0.4, and a tie stays with the earlier planet.
    float best = std::numeric_limits<float>::lowest();
    Landing landing;
    for (const ky::Ref<PlanetManager>& pm : brain.planetManagers()) {
        StrategicManager* strategy = pm->strategicManager();
        if (!strategy || !pm->planet())
            continue;
        ky::Vec3<float> at;
        if (strategy->findCannonLanding(stats, commonMoveType, range, deployProjectile_, *net, best, at))
            landing = {pm.get(), at};
    }
    return landing;
}

void PlatoonUnitCannonTask::launch(const std::vector<SimUnit*>& cannons, const std::vector<SimUnit*>& cargo,
                                   const Landing& landing)
{
    AIBrain& brain = *platoon->brain();
    PlatoonManager& manager = *platoon->manager();
    SimPlanet* there = landing.planetManager->planet();
    const bool elsewhere = there != platoon->planet();
    manager.unassignedPool()->removeUnits(cargo);
    ky::Ref<Platoon> attackers = manager.createPlatoon();
    for (SimUnit* u : cargo) {
        if (elsewhere) {
            AIUnitInfo& info = brain.getUnitInfo(u);
            // A unit in a platoon moves by way of that platoon, one without a platoon by itself.
            if (info.platoon)
                info.platoon->changePlanet(there);
            else
                landing.planetManager->transferUnit(u);
        }
        // A fabber flies along but finds its own work where it lands.
        if (!isFabber(u))
            attackers->addUnit(u, kAllSquads);
    }
    attackers->setTask(PlatoonTaskType::LandAttack);
    if (elsewhere)
        attackers->changePlanet(there);
    lastLaunchCount_ = cannons.size();

    TargetMessage target;
    target.planetId = there->id();
    target.position = landing.position;
    SimWorld* world = brain.world();
    ky::Ref<SimArmy> army = brain.army();
    // References keep the cannons alive until the closure has run, and everything is captured by
    // value, so it does not depend on this task still existing.
    std::vector<ky::Ref<SimUnit>> guns(cannons.begin(), cannons.end());
    brain.post([world, army, guns, target] {
        ++army->commandsGiven;
        std::vector<SimUnit*> units;
        for (const ky::Ref<SimUnit>& g : guns)
            units.push_back(g.get());
        world->issueTargetOrder(OrderKind::Attack, units, target, false);
    });
}

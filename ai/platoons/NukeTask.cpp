/*
 * Fires the loaded launchers of a platoon at targets chosen by the strategic manager of the
 * platoon's own planet. Each tick first takes in a nearby nuke platoon if one is due, then
 * collects the ready launchers and hands them out target by target until launchers or targets run
 * out. A missile is recorded with the target planet's manager before its attack order is posted
 * through the brain. The task ends when the platoon has no units left.
 */
#include "ai/platoons/NukeTask.h"

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/PlanetManager.h"
#include "ai/platoons/Platoon.h"
#include "ai/platoons/PlatoonManager.h"
#include "ai/strategy/StrategicManager.h"
#include "ky/Fatal.h"
#include "ky/StringUtil.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/SimOrder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/tools/SimTool.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/TargetMessage.h"

namespace {

SimProjectile* storedMissile(SimUnit* unit)
{
    // Null both when nothing is ready in storage and when the stored object is not a projectile.
    SimEntity* stored = unit->getReadyStoredObject();
    return stored ? stored->asProjectile() : nullptr;
}

// The planet manager of the brain whose planet has this id, or null.
PlanetManager* managerOfPlanet(AIBrain& brain, uint32_t planetId)
{
    for (const ky::Ref<PlanetManager>& pm : brain.planetManagers()) {
        if (pm->planet() && pm->planet()->id() == planetId)
            return pm.get();
    }
    return nullptr;
}

}  // namespace

std::vector<SimUnit*> PlatoonNukeTask::readyLaunchers() const
{
    const int32_t now = platoon->brain()->world()->now();
    std::vector<SimUnit*> ready;
    for (SimUnit* u : platoon->units()) {
        SimProjectile* missile = storedMissile(u);
        // The missile must have been completed before this moment: at time 5000 a completion time
        // of 4999 passes, while 5000 and any negative time do not.
        if (!missile || missile->completionTime() < 0 || missile->completionTime() >= now || !u->spec())
            continue;
        const int32_t index = u->spec()->primaryWeaponIndex;
        if (index < 0 || size_t(index) >= u->tools().size())
            continue;
        // Unlimited, factory-stored (the missile above) or charged ammunition.
        if (SimWeapon* w = u->tools()[size_t(index)]->asWeapon(); w && w->hasAmmo())
            ready.push_back(u);
    }
    return ready;
}

int32_t PlatoonNukeTask::tick()
{
    AI_ZONE("PlatoonNukeTask::tick");
    AIBrain& brain = *platoon->brain();
    const int32_t now = brain.world()->now();
    // lastMergeCheck moves on only after a merge, so once 5 s have passed the search is repeated
    // on each tick until a partner is found.
    if (int64_t(lastMergeCheck) + kMergeIntervalMs < int64_t(now) && state_ == Active) {
        if (Platoon* other = platoon->manager()->findMergeablePlatoon(platoon->position(), kMergeRadius,
                                                                      PlatoonTaskType::Nuke, platoon)) {
            other->transferUnitsTo(*platoon, -1);
            lastMergeCheck = now;
        }
    }
    // Tested after the merge, so units just taken in keep the platoon going.
    if (platoon->numUnits() == 0)
        state_ = Done;
    switch (state_) {
    case Active:
        break;
    case Done:
        return -1;
    default:
        ky::fatal("Unknown state reached in Platoon Nuke Task");
    }
    std::vector<SimUnit*> ready = readyLaunchers();
    if (ready.empty())
        return 100;
    // The first launcher's missile spec stands for the whole platoon in the target search.
    SimProjectile* first = storedMissile(ready.front());
    const AmmoSpec* missile = first ? first->spec() : nullptr;
    StrategicManager* strategy = platoon->planetManager()->strategicManager();
    if (!missile || !strategy)
        return 300;
    SimWorld* world = brain.world();
    ky::Ref<SimArmy> army = brain.army();
    // Each round asks again with the launchers that remain: with 5 ready and a count of 3, three
    // are taken from the back and the next search is made for 2. A count of zero or less ends the
    // loop, so each further round uses up at least one launcher.
    while (!ready.empty()) {
        TargetMessage target;
        int32_t count = 0;
        if (!strategy->findNukeTarget(int32_t(ready.size()), *missile, 0.25f, target, count) || count <= 0)
            break;
        PlanetManager* there = managerOfPlanet(brain, target.planetId);
        StrategicManager* record = there ? there->strategicManager() : nullptr;
        if (!record) {
            // The target's planet has no manager of this brain to keep the record: not sent.
            brain.log(ky::format("PlatoonNukeTask: no planet manager for nuke target planet %u; not launched.",
                                 target.planetId));
            break;
        }
        for (int32_t i = 0; i < count && !ready.empty(); ++i) {
            SimUnit* launcher = ready.back();
            ready.pop_back();
            record->addLaunchedNuke(storedMissile(launcher), target.position);
            // The posted function holds references to the unit and the army and its own copy of
            // the target, so none of them depends on this tick's local variables.
            ky::Ref<SimUnit> unit = launcher;
            brain.post([world, army, unit, target] {
                ++army->commandsGiven;
                world->issueTargetOrder(OrderKind::Attack, {unit.get()}, target, false);
            });
        }
    }
    return 300;
}

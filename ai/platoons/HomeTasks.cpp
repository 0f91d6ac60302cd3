/*
 * Gives standing orders to units at home and renews them at intervals. The artillery task ranks
 * hostile units by an ordered list of unit sets, built once in its constructor, and its tick()
 * searches again when the target is gone or the last order has aged. The patrol task keeps no
 * target: each tick works out centre and radius afresh from the live bases, so changes among the
 * bases show at the next renewal.
 */
#include "ai/platoons/HomeTasks.h"

#include <limits>

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/PlanetManager.h"
#include "ai/platoons/Platoon.h"
#include "ai/strategy/StrategicManager.h"
#include "ky/Fatal.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"

namespace {

// The order is the ranking, and a unit takes the first set it matches: a structure in NukeDefense
// also fits "Structure - Wall", but counts as rank 1, not 3.
constexpr const char* kArtilleryPriorities[] = {
    "Structure & (Artillery | Tactical | Nuke)", "Structure & NukeDefense",
    "Structure & (MetalProduction | EnergyProduction)", "Structure - Wall", "Mobile"};

}  // namespace

PlatoonArtilleryTask::PlatoonArtilleryTask(Platoon* platoon) : PlatoonTask(platoon)
{
    AIBrain& brain = *platoon->brain();
    // Without a type database the list stays empty and no unit can match.
    if (UnitTypeDB* db = brain.armyUnitTypeDB()) {
        for (const char* expression : kArtilleryPriorities)
            priorities.push_back(db->evalExpressionCached(expression));
    }
    // Read once here; tick() searches with this radius from then on.
    range = platoon->maxWeaponRange(kAllSquads);
    const std::vector<SimUnit*> units = platoon->units();
    if (units.size() == 1)
        unit = units[0];
    else
        brain.log("PlatoonArtilleryTask: This task currently only supports 1 unit per task.");
}

PlatoonArtilleryTask::~PlatoonArtilleryTask() = default;

SimUnit* PlatoonArtilleryTask::findPrioritizedTarget(const ky::Vec3<float>& position, float radius,
                                                     SimUnit* current) const
{
    AIBrain& brain = *platoon->brain();
    PlanetManager& pm = *platoon->planetManager();
    const SimArmy& own = *brain.army();
    const int32_t now = brain.world()->now();
    size_t bestIndex = std::numeric_limits<int32_t>::max();
    if (current && !current->isDead()) {
        for (size_t i = 0; i < priorities.size(); ++i) {
            if (current->spec() && priorities[i].contains(current->spec()))
                bestIndex = i;
        }
    }
    // The current target gets no shortcut: it must pass the same checks as the others to be
    // returned, and the result is null if no unit does.
    SimUnit* best = nullptr;
    float bestDistance = std::numeric_limits<float>::infinity();
    pm.enumUnitsAroundPoint(position, radius, uint32_t(-1), [&](SimUnit* u) {
        if (!u->army() || u->army() == &own || !own.isHostileTo(u->army()->index()) || !u->spec())
            return true;
        // Leaves out units the army's recon does not know of and those no squad can attack.
        if (!isKnownByRecon(u, own.index()) || !platoon->canAttackTarget(u, kAllSquads))
            return true;
        for (size_t i = 0; i < priorities.size() && i <= bestIndex; ++i) {
            if (!priorities[i].contains(u->spec()))
                continue;
            const float d = pm.surfaceDistanceTo(position, u->getPosition(now));
            if (d < bestDistance) {
                best = u;
                bestDistance = d;
                bestIndex = i;
            }
            break;
        }
        return true;
    });
    return best;
}

int32_t PlatoonArtilleryTask::tick()
{
    AI_ZONE("PlatoonArtilleryTask::tick");
    // Also ends the task at its first tick when the constructor did not find exactly one unit.
    if (!unit || unit->isDead())
        return -1;
    const int32_t now = platoon->brain()->world()->now();
    // A failed search leaves target null and the time unchanged, so the next tick searches again
    // instead of waiting out kRetargetMs.
    if (!target || target->isDead() || int64_t(lastTargetTime) + kRetargetMs < now) {
        target = findPrioritizedTarget(platoon->position(), range, target.get());
        if (target) {
            // Again even for the same unit: the order is what keeps it aimed.
            platoon->attackTarget(target.get(), kAllSquads);
            lastTargetTime = now;
        }
    }
    return 10;
}

int32_t PlatoonPatrolTask::tick()
{
    AI_ZONE("PlatoonPatrolTask::tick");
    if (state != 0)
        ky::fatal("Unknown state reached in Platoon Patrol Task");
    PlanetManager& pm = *platoon->planetManager();
    const BaseManager* main = pm.mainBase();
    if (!main)
        return kNoBaseTicks;
    const ky::Vec3<float> centre = main->center();
    float sum = 0;
    int32_t n = 0;
    for (const ky::Ref<BaseManager>& b : pm.bases()) {
        if (b.get() == main || !b->isLive())
            continue;
        sum += pm.surfaceDistanceTo(centre, b->center());
        ++n;
    }
    // The mean distance to the other live bases, but at least the main base's own radius:
    // distances 200 and 400 with a radius of 120 give 300. The n > 0 test also avoids dividing by
    // zero.
    const float radius = n > 0 ? std::max(main->radius(), sum / float(n)) : main->radius();
    // Clears the orders of the last round before the new patrol is given.
    platoon->stopUnits();
    platoon->patrol(platoon->planet(), centre, radius, true, kAllSquads);
    return kRenewTicks;
}

/*
 * Creates, replaces and ends the task a platoon runs, and works out when a task is next due.
 * Setting a task by type first finishes the old one and then builds the new one through a single
 * switch over the task types. The platoon owns its task through a unique pointer, so replacing it
 * destroys the old object. PlatoonManager's tick pass depends on this: it reads the task again
 * after each tick and uses the time computed here to hold back the next one.
 */
#include "ai/platoons/PlatoonTask.h"

#include <cmath>
#include <limits>
#include <memory>

#include "ai/AIBrain.h"
#include "ai/platoons/BomberAttackTask.h"
#include "ai/platoons/BuilderTasks.h"
#include "ai/platoons/CommanderTask.h"
#include "ai/platoons/FabberTransferTasks.h"
#include "ai/platoons/FighterAttackTask.h"
#include "ai/platoons/HomeTasks.h"
#include "ai/platoons/LandAttackTask.h"
#include "ai/platoons/NavalAttackTask.h"
#include "ai/platoons/NukeTask.h"
#include "ai/platoons/OrbitalAttackTasks.h"
#include "ai/platoons/PlanetTransferTasks.h"
#include "ai/platoons/Platoon.h"
#include "ai/platoons/ScoutTasks.h"
#include "ai/platoons/ThreatResponseTask.h"
#include "ai/platoons/UnitCannonTask.h"
#include "ky/Fatal.h"
#include "ky/StringUtil.h"
#include "sim/sim.h"
#include "ky/Saturate.h"
#include "sim/world/SimWorld.h"

// A step is a tenth of a second: 5 steps give a wait of -500, and subtracting that from now yields
// now + 500 ms. The tick pass calls this only for positive results; 0 asks for another tick at
// once and a negative one ends the task.
int32_t PlatoonTask::nextTickAfter(int32_t now, int32_t steps)
{
    // now - trunc(n x -0.1 x 1000) in single precision, as wide as needed:
    // a huge wait ends at the last representable time instead of wrapping.
    const float wait = std::trunc(float(steps) * -0.1f * 1000.0f);
    return ky::addMsSaturated(now, -double(wait));
}

namespace {

// The task of a type, or null for None and for the types whose tasks are
// not built yet (the planet transfers).
std::unique_ptr<PlatoonTask> makeTask(Platoon& platoon, PlatoonTaskType type)
{
    const int32_t now = platoon.brain()->world()->now();
    // Without a default label, compilers that check enum switches can point out a new type that
    // has no case. At run time such a type falls through to the fatal error below.
    switch (type) {
    // A platoon with a null task stays listed, but the tick pass skips it.
    case PlatoonTaskType::None:
        return nullptr;
    case PlatoonTaskType::Commander:
        return std::make_unique<PlatoonCommanderTask>(&platoon, now, now);
    case PlatoonTaskType::Build:
        return std::make_unique<PlatoonBuildTask>(&platoon);
    case PlatoonTaskType::BuilderAssist:
        return std::make_unique<PlatoonBuilderAssistTask>(&platoon);
    case PlatoonTaskType::AreaBuild:
        return std::make_unique<PlatoonAreaBuildTask>(&platoon);
    case PlatoonTaskType::LandAttack:
        // The second argument lies 60000 ms after now, saturated so that it cannot wrap near the
        // end of the clock. The fighter, bomber and naval attack tasks get the same value.
        return std::make_unique<PlatoonLandAttackTask>(&platoon, int32_t(ky::addMsSaturated(now, 60000.0)));
    case PlatoonTaskType::FighterAttack:
        return std::make_unique<PlatoonFighterAttackTask>(&platoon, int32_t(ky::addMsSaturated(now, 60000.0)));
    case PlatoonTaskType::BomberAttack:
        return std::make_unique<PlatoonBomberAttackTask>(&platoon, int32_t(ky::addMsSaturated(now, 60000.0)));
    case PlatoonTaskType::NavalAttack:
        return std::make_unique<PlatoonNavalAttackTask>(&platoon, now, int32_t(ky::addMsSaturated(now, 60000.0)));
    case PlatoonTaskType::Nuke:
        return std::make_unique<PlatoonNukeTask>(&platoon);
    case PlatoonTaskType::UnitCannon:
        return std::make_unique<PlatoonUnitCannonTask>(&platoon);
    case PlatoonTaskType::OrbitalLaserAttack:
        return std::make_unique<PlatoonOrbitalLaserAttackTask>(&platoon);
    case PlatoonTaskType::OrbitalFabberMoveToPlanet:
        return std::make_unique<PlatoonOrbitalFabberMoveToPlanetTask>(&platoon, false);
    // Shares its class with the case above; only the flag tells the two apart. The two transport
    // types further down work the same way.
    case PlatoonTaskType::OrbitalFabberMoveToSafePlanet:
        return std::make_unique<PlatoonOrbitalFabberMoveToPlanetTask>(&platoon, true);
    case PlatoonTaskType::GiveUp:
        return std::make_unique<PlatoonGiveUpTask>(&platoon);
    case PlatoonTaskType::TransferOrbitalToPlanet:
        return std::make_unique<PlatoonTransferOrbitalToPlanetTask>(&platoon);
    case PlatoonTaskType::OrbitalFighterAttack:
        return std::make_unique<PlatoonOrbitalFighterAttackTask>(&platoon);
    case PlatoonTaskType::Scout:
        return std::make_unique<PlatoonScoutTask>(&platoon);
    case PlatoonTaskType::OrbitalRecon:
        return std::make_unique<PlatoonOrbitalReconTask>(&platoon);
    case PlatoonTaskType::TransferReconToPlanet:
        return std::make_unique<PlatoonTransferReconToPlanetTask>(&platoon);
    case PlatoonTaskType::ThreatResponse:
        return std::make_unique<PlatoonThreatResponseTask>(&platoon, now);
    case PlatoonTaskType::Artillery:
        return std::make_unique<PlatoonArtilleryTask>(&platoon);
    case PlatoonTaskType::Patrol:
        return std::make_unique<PlatoonPatrolTask>(&platoon);
    case PlatoonTaskType::TransportToPlanet:
        return std::make_unique<PlatoonTransportToPlanetTask>(&platoon, false);
    case PlatoonTaskType::TransportToSafePlanet:
        return std::make_unique<PlatoonTransportToPlanetTask>(&platoon, true);
    case PlatoonTaskType::TeleportLandToPlanet:
        return std::make_unique<PlatoonTeleportLandToPlanetTask>(&platoon);
    case PlatoonTaskType::TeleportFabberToPlanet:
        return std::make_unique<PlatoonTeleportFabberToPlanetTask>(&platoon);
    }
    // Callers pass parsed types and constants only: content cannot get here.
    ky::fatal("Platoon: Unknown task type in setTask()");
}

}  // namespace

// The old task is finished and its build item released before the new task's constructor runs.
// That constructor therefore sees a platoon with the new task type already set but no task in
// place.
void Platoon::setTask(PlatoonTaskType type)
{
    setTask(type, nullptr);
    task_ = makeTask(*this, type);
}

// A task may call this from its own tick to replace itself. The old object is destroyed before the
// call returns, so such a task must not touch its members afterwards.
void Platoon::setTask(PlatoonTaskType type, std::unique_ptr<PlatoonTask> task)
{
    // The build item is released only when a task is actually replaced. A platoon that has an item
    // but no task yet, as formNewPlatoons can leave it, keeps the item when its first task is set.
    if (task_) {
        // Out of the field first: a task's finish may look at its platoon.
        std::unique_ptr<PlatoonTask> old = std::move(task_);
        // During finish the task field is already null while the task type is still the old one,
        // and the build item is still held.
        old->finish(false);
        old.reset();
        releaseBuildItem();
    }
    taskType_ = type;
    task_ = std::move(task);
}

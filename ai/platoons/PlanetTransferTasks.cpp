#include "ai/platoons/PlanetTransferTasks.h"

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/InterplanetaryRequests.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/platoons/Platoon.h"
#include "ai/platoons/PlatoonManager.h"
#include "ky/Fatal.h"
#include "ky/StringUtil.h"
#include "sim/planets/SimPlanet.h"
#include "sim/world/SimWorld.h"

PlatoonTransferOrbitalToPlanetTask::PlatoonTransferOrbitalToPlanetTask(Platoon* platoon) : PlatoonTask(platoon)
{
    AIBrain& brain = *platoon->brain();
    request_ = brain.interplanetaryRequests().pickOrbitalRequest(platoon->planetManager(), RequestLevel::Focus);
    PlanetManager* there = request_ ? request_->requester() : nullptr;
    if (there && there->mainBase())
        destination_ = there->mainBase()->center();
    if (!there || !there->planet() || isZero(destination_)) {
        state_ = Done;
        return;
    }
    request_->satisfied = true;
    destinationPlanet_ = there->planet();
    brain.interplanetaryRequests().platoonsByPlanet.add(platoon, destinationPlanet_->id());
    listed = true;
    platoon->transferring = true;
}

PlatoonTransferOrbitalToPlanetTask::~PlatoonTransferOrbitalToPlanetTask() = default;

void PlatoonTransferOrbitalToPlanetTask::finish(bool success)
{
    if (!success && listed && destinationPlanet_) {
        platoon->brain()->interplanetaryRequests().platoonsByPlanet.remove(platoon, destinationPlanet_->id());
        listed = false;
    }
}

int32_t PlatoonTransferOrbitalToPlanetTask::tick()
{
    AI_ZONE("PlatoonTransferOrbitalToPlanetTask::tick");
    AIBrain& brain = *platoon->brain();
    if (state_ != Done && !brain.planetManagerFor(destinationPlanet_.get())) {
        brain.log(ky::format("PlatoonTransferOrbitalToPlanetTask: no planet manager for planet %u; the units stay "
                             "in a pool.",
                             destinationPlanet_->id()));
        state_ = Done;
    }
    switch (state_) {
    case Go:
        platoon->moveTo(destinationPlanet_.get(), destination_, false, false, kAllSquads);
        platoon->changePlanet(destinationPlanet_.get());
        state_ = Travelling;
        return 50;
    case Travelling:
        if (platoon->isInTransit())
            return 10;
        state_ = Done;
        return 0;
    case Done:
        platoon->transferring = false;
        platoon->manager()->disbandPlatoon(platoon);
        return -1;
    }
    ky::fatal("Unknown state reached in Platoon Transfer Orbital To Planet Task");
}

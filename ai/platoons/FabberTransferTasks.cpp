/*
 * Steps two small state machines that each send a platoon on a one-way trip. The orbital move
 * fixes its planet and landing in the constructor, while its tick founds a base if needed, flies,
 * and wakes that base on arrival. The give-up task picks a target in choose and then polls for a
 * path: onPathFound fills the waypoints and the flag that tick reads, and pathCost prices
 * positions by the move types stored beforehand. In both, a hand-back leads to a last state whose
 * tick returns -1.
 */
#include "ai/platoons/FabberTransferTasks.h"

#include <algorithm>

#include "ai/AIBrain.h"
#include "ai/AIUnitInfo.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/FabberManager.h"
#include "ai/InterplanetaryRequests.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/platoons/AttackTaskSupport.h"
#include "ai/platoons/BuilderTasks.h"
#include "ai/platoons/Platoon.h"
#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/PathRequest.h"
#include "ai/strategy/StrategicManager.h"
#include "ky/Fatal.h"
#include "ky/StringUtil.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"

PlatoonOrbitalFabberMoveToPlanetTask::PlatoonOrbitalFabberMoveToPlanetTask(Platoon* platoon, bool safe)
    : PlatoonTask(platoon)
{
    AIBrain& brain = *platoon->brain();
    StrategicManager* strategy = platoon->planetManager()->strategicManager();
    destinationPlanet_ = strategy ? strategy->findPlanetWithoutPresence(true, safe, false, false, false) : nullptr;
    PlanetManager* there = destinationPlanet_ ? brain.planetManagerFor(destinationPlanet_.get()) : nullptr;
    if (there && there->strategicManager())
        landingPosition_ = there->strategicManager()->findTransferLandingPosition();
    // A missing strategic manager, planet or planet manager all end up as a null there, and a zero
    // landing means none was found. The platoon is listed only after this test, so an abandoned
    // start leaves no entry behind.
    if (!there || isZero(landingPosition_)) {
        abandon();
        return;
    }
    brain.interplanetaryRequests().platoonsByPlanet.add(platoon, destinationPlanet_->id());
    listed = true;
    platoon->transferring = true;
}

PlatoonOrbitalFabberMoveToPlanetTask::~PlatoonOrbitalFabberMoveToPlanetTask() = default;

// The listed flag limits removal to an entry that was really added, and to one time.
void PlatoonOrbitalFabberMoveToPlanetTask::finish(bool success)
{
    if (!success && listed && destinationPlanet_) {
        platoon->brain()->interplanetaryRequests().platoonsByPlanet.remove(platoon, destinationPlanet_->id());
        listed = false;
    }
}

void PlatoonOrbitalFabberMoveToPlanetTask::abandon()
{
    AIBrain& brain = *platoon->brain();
    for (SimUnit* u : platoon->units())
        buildertasks::giveFabberBack(brain, u);
    platoon->transferring = false;
    state_ = Done;
}

int32_t PlatoonOrbitalFabberMoveToPlanetTask::tick()
{
    AI_ZONE("PlatoonOrbitalFabberMoveToPlanetTask::tick");
    AIBrain& brain = *platoon->brain();
    PlanetManager* there = destinationPlanet_ ? brain.planetManagerFor(destinationPlanet_.get()) : nullptr;
    // The Departing and Travelling cases use there without a null test and rely on this block,
    // which moves the state to Done. Testing for Done keeps a finished task from handing its
    // fabbers back twice.
    if (!there && state_ != Done) {
        // The destination's managers went (its planet died, or the brain left it).
        brain.log(ky::format("PlatoonOrbitalFabberMoveToPlanetTask: no planet manager for planet %u; fabbers handed "
                             "back.",
                             destinationPlanet_ ? destinationPlanet_->id() : 0xFFFFFFFFu));
        abandon();
    }
    switch (state_) {
    case Departing: {
        // A deactivated main base counts as none. If an active one exists, transferBase_ stays
        // null and arrival wakes nothing.
        BaseManager* main = there->mainBase();
        if (!main || main->activityState == BaseManager::kDeactivated) {
            transferBase_ = there->createAIBase(landingPosition_, there->baseRadius());
            there->setMainBase(transferBase_.get());
        }
        platoon->moveTo(destinationPlanet_.get(), landingPosition_, false, true, kAllSquads);
        platoon->changePlanet(destinationPlanet_.get());
        state_ = Travelling;
        return 50;
    }
    case Travelling: {
        // One unit still elsewhere holds up the whole platoon. A platoon with no units left passes
        // straight through.
        for (SimUnit* u : platoon->units())
            if (u->planet() != destinationPlanet_.get())
                return 10;
        // The base may have died while the fabbers flew.
        const bool ours = std::any_of(there->bases().begin(), there->bases().end(),
                                      [this](const ky::Ref<BaseManager>& b) { return b == transferBase_; });
        // The counted reference keeps the base object alive even after the planet has dropped it,
        // so a non-null pointer proves nothing; being in the planet's list is the test.
        if (transferBase_ && ours) {
            if (transferBase_->activityState == BaseManager::kDeactivated)
                transferBase_->activityState = BaseManager::kActive;
            if (!there->mainBase() || there->mainBase()->activityState == BaseManager::kDeactivated)
                there->setMainBase(transferBase_.get());
        }
        state_ = Done;
        return 0;
    }
    case Done:
        platoon->transferring = false;
        return -1;
    }
    ky::fatal("Unknown state reached in Platoon Orbital Fabber Move To Planet Task");
}

PlatoonGiveUpTask::PlatoonGiveUpTask(Platoon* platoon) : PlatoonTask(platoon)
{
    // Without a single unit the task starts out Finished, so choose and giveBack never see a null
    // unit.
    unit = buildertasks::onlyUnit(*platoon, "PlatoonGiveUpTask: Unable to find a singular unit.");
    if (!unit)
        state_ = Finished;
}

PlatoonGiveUpTask::~PlatoonGiveUpTask()
{
    pathRequest = nullptr;
}

void PlatoonGiveUpTask::finish(bool)
{
    platoon->transferring = false;
}

// Finishes the task even when the planet has no fabber manager to take the unit.
void PlatoonGiveUpTask::giveBack()
{
    if (FabberManager* fabbers = platoon->planetManager()->fabberManager())
        fabbers->takeUnit(unit);
    state_ = Finished;
}

// Starts from the strategic manager's attack place and moves the target to the economy entry
// nearby whose surroundings hold the most. If the entries probe at 80, 200 and 150, the second
// wins; if none is above 0, the attack place itself stays the target.
int32_t PlatoonGiveUpTask::choose()
{
    PlanetManager& pm = *platoon->planetManager();
    StrategicManager* strategy = pm.strategicManager();
    const std::vector<SimUnit*> units = platoon->units();
    const ky::Vec3<float> from = platoon->position();
    IntelPosition* chosen = nullptr;
    targetPosition_ = strategy ? strategy->findPlaceToAttack(units, from, 71, chosen, true) : ky::Vec3<float>{};
    if (strategy) {
        InfluenceMap& map = *strategy->influenceMap();
        std::vector<ThreatEntry> economy;
        map.getThreatsForPosition(targetPosition_, kEconomySearchRadius, InfluenceType::Economy, economy);
        float best = 0;
        ky::Vec3<float> richest = targetPosition_;
        for (const ThreatEntry& e : economy) {
            const float threat = map.getThreatForPosition(e.position, kEconomyProbeRadius, 0, InfluenceType::Economy);
            if (threat > best) {
                best = threat;
                richest = e.position;
            }
        }
        targetPosition_ = richest;
    }
    const auto [found, moveType] = mostRestrictiveCommonMoveType(units);
    // A path request needs both a move type the units share and a strategic manager, so lacking
    // either sends the unit back.
    if (!found || !strategy) {
        giveBack();
        return 1;
    }
    // Stored before the path is requested, because pathCost reads it.
    moveTypes = validMoveTypesForGroup(units);
    pathRequest = attacktask::requestPath(*strategy, this, from, targetPosition_, moveType);
    pathReady = false;
    state_ = AwaitingPath;
    return 300;
}

int32_t PlatoonGiveUpTask::tick()
{
    AI_ZONE("PlatoonGiveUpTask::tick");
    switch (state_) {
    case Choosing:
        return choose();
    case AwaitingPath:
        if (!pathReady)
            return 300;
        // A path that is ready but empty means there is no way to the target.
        if (waypoints.empty()) {
            giveBack();
            return 0;
        }
        platoon->moveAlongPath(platoon->planet(), waypoints, true);
        waypoints.clear();
        pathRequest = nullptr;
        platoon->transferring = true;
        state_ = Travelling;
        return 10;
    case Travelling:
        // Changing the state along with the order makes sure that self-destruction is ordered
        // once; Destructed then only waits.
        if (surfaceDistance(platoon->position(), targetPosition_, *platoon->planet()) < kDestructDistance) {
            platoon->selfDestruct();
            state_ = Destructed;
            return 50;
        }
        return 10;
    case Destructed:
        return 10;
    case Finished:
        return -1;
    }
    ky::fatal("Unknown state reached in Platoon Give Up Task");
}

void PlatoonGiveUpTask::onPathFound(const std::vector<ky::Vec3<float>>& path)
{
    attacktask::takePath(*this, path, waypoints, pathReady);
}

float PlatoonGiveUpTask::pathCost(const ky::Vec3<float>& position, float radius)
{
    // The nets are summed before the clamp, so an allied surplus in one kind offsets hostile
    // threat in another: 30 against surface and -10 against air give 2 x 20 = 40, while a sum of
    // -5 gives 0.
    auto net = [&](InfluenceType t) { return attacktask::netHostileThreat(*platoon, position, radius, t); };
    float a = 0;
    if (moveTypes.contains(0) || moveTypes.contains(1))
        a = net(InfluenceType::AntiSurface);
    if (moveTypes.contains(8))
        a += net(InfluenceType::AntiAir);
    if (moveTypes.contains(6) || moveTypes.contains(7))
        a += net(InfluenceType::AntiSub);
    return 2.0f * std::max(0.0f, a);
}

/*
 * Steps three intel-gathering behaviours through their ticks. The scout cycles through choosing a
 * target, waiting for a path that arrives by callback, and moving, while its claims sit in the
 * planet's intel manager. Orbital recon has no states: it repeats one targeting step and swaps its
 * claim when it gets a target. The transfer does its checks and bookkeeping in the constructor, so
 * its ticks just issue the move, wait and disband. The zero vector stands for "no target" in all
 * three.
 */
#include "ai/platoons/ScoutTasks.h"

#include <algorithm>

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/InterplanetaryRequests.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/platoons/PathThreat.h"
#include "ai/platoons/Platoon.h"
#include "ai/platoons/PlatoonManager.h"
#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/PathRequest.h"
#include "ai/strategy/StrategicManager.h"
#include "ky/Fatal.h"
#include "nav/MoveType.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/ReconSpec.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/OrderKind.h"

namespace {

constexpr float kMovedSq = 0.010000001f;  // 0.1 squared: moved since the last tick

StrategicManager* strategyOf(const Platoon& p)
{
    PlanetManager* pm = p.planetManager();
    return pm ? pm->strategicManager() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Scout

PlatoonScoutTask::PlatoonScoutTask(Platoon* platoon) : PlatoonTask(platoon), sightRange(platoon->maxSightRange(1)) {}

PlatoonScoutTask::~PlatoonScoutTask() { dropClaims(); }

IntelManager* PlatoonScoutTask::intel() const
{
    StrategicManager* s = strategyOf(*platoon);
    return s ? s->intelManager() : nullptr;
}

// Removes through claimsIntel, the manager that issued the iterators, and not through intel(),
// which may already belong to another planet. Both fields are cleared, so a second call does
// nothing.
void PlatoonScoutTask::dropClaims()
{
    if (claimsIntel) {
        for (IntelManager::ClaimList::iterator c : claims)
            claimsIntel->removeScoutClaim(c);
    }
    claims.clear();
    claimsIntel = nullptr;
}

void PlatoonScoutTask::claim(const ky::Vec3<float>& position)
{
    IntelManager* manager = intel();
    if (!manager)
        return;
    // Iterators from two managers must not mix in one vector, since dropClaims hands them all to a
    // single manager.
    if (claimsIntel && claimsIntel != manager)
        dropClaims();  // the platoon changed planets
    claimsIntel = manager;
    claims.push_back(manager->addScoutClaim(position, sightRange));
}

float PlatoonScoutTask::pathCost(InfluenceMap& map, const std::set<uint8_t>& moveTypes, const ky::Vec3<float>& point,
                                 float radius)
{
    static constexpr MoveTypeThreat kThreats[] = {
        {InfluenceType::AntiSurface, moveTypeBit(MoveType::LandSmall) | moveTypeBit(MoveType::Amphibious)},
        {InfluenceType::AntiAir, moveTypeBit(MoveType::Air)},
        {InfluenceType::AntiSub, moveTypeBit(MoveType::Deepwater) | moveTypeBit(MoveType::Underwater)},
    };
    // Friendly strength earns no discount: a net threat of 8 costs 40, while one of -3 is raised
    // to 0, so the cost never turns negative.
    return 5.0f * std::max(0.0f, netThreatForMoveTypes(map, moveTypes, point, radius, kThreats));
}

int32_t PlatoonScoutTask::tick()
{
    AI_ZONE("PlatoonScoutTask::tick");
    StrategicManager* strategy = strategyOf(*platoon);
    switch (state) {
    case Choose: {
        const std::vector<SimUnit*> units = platoon->units();
        const auto [found, moveType] = mostRestrictiveCommonMoveType(units);
        if (!found || !strategy)
            return 10;
        const ky::Vec3<float> from = platoon->position();
        target = strategy->intelManager()->findScoutTarget(from, moveType);
        // With nothing to scout the platoon asks again in a second. The claims of the last trip
        // stay in place until a new target is found.
        if (target == ky::Vec3<float>{})
            return 10;
        // The cost callback below reads this member whenever the path search calls it, so it has
        // to be filled before the request is made.
        moveTypes = validMoveTypesForGroup(units);
        dropClaims();
        claim(target);
        // Cleared before the request, so that the flag of the previous trip cannot pass for the
        // answer to this one.
        pathReady = false;
        pathRequest = strategy->requestPath(
            from, target, moveType,
            [this, strategy](const ky::Vec3<float>& point, float& edge) {
                return pathCost(*strategy->influenceMap(), moveTypes, point, edge);
            },
            [this](const std::vector<ky::Vec3<float>>& points) {
                // Cuts short what is left of the 300-step (30 s) wait, so the platoon can act on
                // the path at the next pass.
                nextTickTime = 0;
                pathReady = true;
                waypoints = points;
            });
        state = AwaitPath;
        return 300;
    }
    case AwaitPath:
        if (!pathReady)
            return 300;
        if (waypoints.empty()) {
            state = Choose;
            return 10;
        }
        if (waypoints.size() >= 2) {
            // The last waypoint is left out because the target was already claimed in Choose: of
            // four points, the first three are added.
            for (size_t i = 0; i + 1 < waypoints.size(); ++i)
                claim(waypoints[i]);
        }
        platoon->moveAlongPath(platoon->planet(), waypoints, true);
        waypoints.clear();
        pathRequest = nullptr;
        state = Moving;
        return 10;
    case Moving: {
        const ky::Vec3<float> at = platoon->position();
        PlanetManager& pm = *platoon->planetManager();
        // Keeps going while the platoon is more than 20 units away and has moved at least 0.1
        // since the last look. At 50 units with 0.05 moved, 0.0025 is below 0.01, so a stalled
        // platoon picks a new target just as an arrived one does.
        if (pm.surfaceDistanceTo(at, target) > kArrived && ky::lengthSquared(at - lastPosition) >= kMovedSq) {
            lastPosition = at;
            return 10;
        }
        state = Choose;
        return 0;
    }
    }
    // Each case returns, so this is reached only when state, a plain int32_t, holds a value
    // outside State.
    ky::fatal("Unknown state reached in Platoon Scout Task");
}

// ---------------------------------------------------------------------------
// Orbital recon

PlatoonOrbitalReconTask::PlatoonOrbitalReconTask(Platoon* platoon)
    : PlatoonTask(platoon), radarRange(maxRadarRange(*platoon))
{
}

PlatoonOrbitalReconTask::~PlatoonOrbitalReconTask() { dropClaim(); }

// Units without a spec are passed over, and a platoon with no matching radar gets 0.
float PlatoonOrbitalReconTask::maxRadarRange(const Platoon& platoon)
{
    AI_ZONE("Platoon::maxRadarRange");
    float best = 0;
    for (SimUnit* u : platoon.units(kAllSquads)) {
        if (!u->spec())
            continue;
        for (const ReconObserverItem& item : u->spec()->recon.observer) {
            if (int32_t(item.layer) == 1 && item.channel == ReconItemChannel::Radar)
                best = std::max(best, item.radius);
        }
    }
    return best;
}

// Clearing hasClaim marks claim_ as no longer usable; the iterator itself has no empty value to
// test.
void PlatoonOrbitalReconTask::dropClaim()
{
    if (hasClaim && claimIntel)
        claimIntel->orbitalClaims.erase(claim_);
    hasClaim = false;
    claimIntel = nullptr;
}

int32_t PlatoonOrbitalReconTask::tick()
{
    AI_ZONE("PlatoonOrbitalReconTask::tick");
    StrategicManager* strategy = strategyOf(*platoon);
    if (!strategy)
        return kRetargetTicks;
    IntelManager& intel = *strategy->intelManager();
    if (claimIntel && claimIntel != &intel)
        dropClaim();  // the platoon changed planets
    // The platoon's own claim is passed in while its node still exists. It is dropped only after
    // the search, as erasing it first would leave the pointer dangling.
    const ky::Vec3<float> target = intel.findOrbitalReconTarget(hasClaim ? &*claim_ : nullptr);
    if (target != ky::Vec3<float>{}) {
        dropClaim();
        intel.orbitalClaims.push_front(IntelClaim{target, radarRange});
        claim_ = intel.orbitalClaims.begin();
        claimIntel = &intel;
        hasClaim = true;
        platoon->moveTo(platoon->planet(), target, false, false, kAllSquads);
    } else {
        const float r = platoon->planet()->getRadius();
        // With no position asked for, the platoon circles from where it stands; a planet of radius
        // 500 gives 2 x (500 + 400) = 1800.
        platoon->patrol(platoon->planet(), platoon->position(), 2.0f * (r + 400.0f), false, kAllSquads);
    }
    return kRetargetTicks;
}

// ---------------------------------------------------------------------------
// Recon transfer

PlatoonTransferReconToPlanetTask::PlatoonTransferReconToPlanetTask(Platoon* platoon) : PlatoonTask(platoon)
{
    // A failed check below sets Done and leaves the request unsatisfied, so the first tick
    // disbands the platoon and ends the task.
    AIBrain& brain = *platoon->brain();
    PlanetManager* own = platoon->planetManager();
    request = brain.interplanetaryRequests().firstActiveReconRequest(own);
    PlanetManager* requester = request ? request->requester() : nullptr;
    StrategicManager* there = requester ? requester->strategicManager() : nullptr;
    if (!there) {
        state = Done;
        return;
    }
    destination = there->intelManager()->findScoutTarget({}, uint8_t(MoveType::Orbital));
    if (destination == ky::Vec3<float>{}) {
        state = Done;
        return;
    }
    const std::vector<SimUnit*> units = platoon->units();
    if (units.size() != 1) {
        brain.log("PlatoonTransferReconToPlanetTask: This task currently only supports 1 unit per task.");
        state = Done;
        return;
    }
    const UnitSpec* spec = units[0]->spec();
    if (!spec || !spec->unit_types.contains(UnitType::Orbital) ||
        !(spec->command_caps & (1u << uint32_t(OrderKind::Move)))) {
        brain.log("PlatoonTransferReconToPlanetTask: Unit cannot transfer between planets.");
        state = Done;
        return;
    }
    unit = units[0];
    // The checks are over, so the request can be marked as satisfied and the platoon entered under
    // the destination planet. finish takes that entry out again by the same planet id.
    request->satisfied = true;
    destinationPlanet = requester->planet();
    brain.interplanetaryRequests().platoonsByPlanet.add(platoon, destinationPlanet->id());
    platoon->transferring = true;
}

PlatoonTransferReconToPlanetTask::~PlatoonTransferReconToPlanetTask() = default;

void PlatoonTransferReconToPlanetTask::finish(bool success)
{
    // destinationPlanet is set just before the platoon is registered, so a null one means there is
    // no entry to remove.
    if (!success && destinationPlanet)
        platoon->brain()->interplanetaryRequests().platoonsByPlanet.remove(platoon, destinationPlanet->id());
}

int32_t PlatoonTransferReconToPlanetTask::tick()
{
    switch (state) {
    case Go:
        platoon->moveTo(destinationPlanet.get(), destination, false, false, kAllSquads);
        platoon->changePlanet(destinationPlanet.get());
        state = Travelling;
        return 50;
    case Travelling:
        // The journey counts as over once the unit reports a planet; until then it is polled once
        // a second.
        if (unit && unit->planet()) {
            state = Done;
            return 0;
        }
        return 10;
    case Done:
        platoon->transferring = false;
        if (PlatoonManager* manager = platoon->manager())
            manager->disbandPlatoon(platoon);
        // No member is read after the disband, because the platoon owns this task.
        return -1;
    }
    ky::fatal("Unknown state reached in PlatoonTransferReconToPlanet Task");
}

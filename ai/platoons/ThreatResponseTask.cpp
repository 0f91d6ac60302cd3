/*
 * Sends platoons to defend threatened bases, from both ends. The platoon manager's
 * respondToThreats weighs hostile against friendly strength for each threatened base, recruits
 * platoons or forms new ones from the unassigned pool, and records them with the strategic manager
 * as responders. The task then reads that record to learn its goal: it plans, waits for a path,
 * travels, engages, and goes home to disband when no base is assigned. The record is the link
 * between the two halves, so a platoon is registered before its task first ticks.
 */
#include "ai/platoons/ThreatResponseTask.h"

#include <algorithm>
#include <cmath>

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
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
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/PathGraph.h"
#include "nav/path/Voxel.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpecSet.h"
#include "specs/UnitTypeDB.h"

namespace {

constexpr float kSqrt2 = 1.4142135f;
constexpr float kStartProbe = 10.0f;  // how far from the platoon a pathable start may be
constexpr float kGroundTolerance = 4.0f;

bool flies(uint8_t moveType) { return moveType == uint8_t(MoveType::Air) || moveType == uint8_t(MoveType::Orbital); }

// The ground goal is reachable from the platoon's start for the movement
// type. Air and orbital movers reach anything.
bool reachable(SimPlanet& planet, const ky::Vec3<float>& from, const ky::Vec3<float>& goal, uint8_t moveType,
               float radius)
{
    if (flies(moveType))
        return true;
    nav::NavWorld* nav = planet.navWorld();
    nav::PathGraphImpl* graph = nav ? nav->pathGraph() : nullptr;
    if (!graph)
        return false;
    ky::Vec3<float> start = from;
    // The platoon may stand where its movement type cannot path, so the start is the nearest
    // pathable voxel within 10 units. Finding none counts as unreachable.
    nav::Voxel* a = nav::findNearestPathableVoxel(*nav, start, moveType, nullptr, kStartProbe);
    if (!a)
        return false;
    ky::Vec3<float> end = goal;
    nav::snapPosToGround(*nav, end, moveType, 0);
    // The exact centre of the goal may be blocked, so a pathable voxel within the radius will do,
    // provided it is connected to the start.
    nav::Voxel* b = nav::findPathableNearVoxel(*nav, a, end, moveType, radius);
    return b && graph->areVoxelsConnected(*a, *b, moveType);
}

StrategicManager* strategyOf(Platoon& p)
{
    PlanetManager* pm = p.planetManager();
    return pm ? pm->strategicManager() : nullptr;
}

}  // namespace

PlatoonThreatResponseTask::PlatoonThreatResponseTask(Platoon* platoon, int32_t now)
    : PlatoonTask(platoon), lastTargetTime(now)
{
}

PlatoonThreatResponseTask::~PlatoonThreatResponseTask() = default;

float PlatoonThreatResponseTask::pathCost(InfluenceMap& map, const std::set<uint8_t>& moveTypes,
                                          const ky::Vec3<float>& point, float radius)
{
    // Amphibious groups fear submarines too.
    static constexpr MoveTypeThreat kThreats[] = {
        {InfluenceType::AntiSurface, moveTypeBit(MoveType::LandSmall) | moveTypeBit(MoveType::Amphibious)},
        {InfluenceType::AntiAir, moveTypeBit(MoveType::Air)},
        {InfluenceType::AntiSub,
         moveTypeBit(MoveType::Deepwater) | moveTypeBit(MoveType::Underwater) | moveTypeBit(MoveType::Amphibious)},
    };
    // A net threat of 30 costs 60; a negative one costs 0, so friendly cover does not make a
    // detour attractive.
    return 2.0f * std::max(0.0f, netThreatForMoveTypes(map, moveTypes, point, radius, kThreats));
}

int32_t PlatoonThreatResponseTask::tick()
{
    AI_ZONE("PlatoonThreatResponseTask::tick");
    const int32_t now = platoon->brain()->world()->now();
    // Refreshed before the dispatch because the steps measure from it and reset halts the platoon
    // at it.
    platoonPosition = platoon->position();
    switch (state) {
    case Plan:
        return plan(now);
    case AwaitPath:
        return awaitPath(now);
    case EnRoute:
        return enRoute(now);
    case Engage:
        return engage(now);
    case GoingHome:
        return goingHome(now);
    }
    ky::fatal("Unknown state reached in Platoon Threat Response Task");
}

int32_t PlatoonThreatResponseTask::plan(int32_t now)
{
    StrategicManager* strategy = strategyOf(*platoon);
    const std::vector<SimUnit*> units = platoon->units();
    // Set before any way out of this step, since goHome reads it to choose between the rally
    // points.
    moveTypes = validMoveTypesForGroup(units);
    // The zero vector means that no base is assigned to this platoon, or that there is no
    // strategic manager to ask.
    goal = strategy ? strategy->baseDefendedByPlatoon(int32_t(platoon->id())) : ky::Vec3<float>{};
    if (goal == ky::Vec3<float>{}) {
        goHome();
        return 10;
    }
    PlanetManager& pm = *platoon->planetManager();
    // Already close enough to fight: no path is needed, and answering 0 runs Engage in the same
    // pass.
    if (pm.surfaceDistanceTo(platoonPosition, goal) < kEngageShare * pm.baseRadius()) {
        state = Engage;
        return 0;
    }
    const auto [found, moveType] = mostRestrictiveCommonMoveType(units);
    // Checked before the path is requested, so a platoon that cannot get there turns back at once
    // and does not wait for a search.
    if (!found || !reachable(*pm.planet(), platoonPosition, goal, moveType, pm.baseRadius())) {
        goHome();
        return 10;
    }
    pathReady = false;
    pathRequest = strategy->requestPath(
        platoonPosition, goal, moveType,
        [this, strategy](const ky::Vec3<float>& point, float& edge) {
            return pathCost(*strategy->influenceMap(), moveTypes, point, edge);
        },
        [this](const std::vector<ky::Vec3<float>>& points) {
            // Ends the 30 s wait early, so awaitPath runs at the next pass.
            nextTickTime = 0;
            pathReady = true;
            waypoints = points;
        });
    state = AwaitPath;
    (void)now;
    return 300;
}

int32_t PlatoonThreatResponseTask::awaitPath(int32_t)
{
    if (!pathReady)
        return 300;
    // An empty path means that the search found no way, even though the goal passed the
    // reachability test.
    if (waypoints.empty()) {
        goHome();
        return 10;
    }
    platoon->moveAlongPath(platoon->planet(), waypoints, true);
    waypoints.clear();
    pathRequest = nullptr;
    state = EnRoute;
    return 10;
}

int32_t PlatoonThreatResponseTask::enRoute(int32_t now)
{
    StrategicManager* strategy = strategyOf(*platoon);
    const ky::Vec3<float> assigned =
        strategy ? strategy->baseDefendedByPlatoon(int32_t(platoon->id())) : ky::Vec3<float>{};
    // The platoon was given another base or released from this one. Planning starts afresh, and
    // with no base left plan sends it home.
    if (ky::length(assigned - goal) >= 1.0f) {
        reset(now);
        return 10;
    }
    PlanetManager& pm = *platoon->planetManager();
    if (pm.surfaceDistanceTo(platoonPosition, goal) < kEngageShare * pm.baseRadius()) {
        state = Engage;
        return 0;
    }
    // Ticks here are a second apart. A group with aircraft must move 1 unit between them to count
    // as moving, other groups 0.1.
    const float threshold = moveTypes.contains(uint8_t(MoveType::Air)) ? 1.0f : 0.1f;
    if (pm.surfaceDistanceTo(platoonPosition, lastPosition) < threshold) {
        // Only consecutive slow ticks add up, since one proper move sets the count back to 0. At
        // the limit the platoon is halted and plans a new path in the same pass.
        if (++stuckCount >= kStuckTicks) {
            reset(now);
            return 0;
        }
    } else {
        stuckCount = 0;
    }
    lastPosition = platoonPosition;
    return 10;
}

int32_t PlatoonThreatResponseTask::engage(int32_t now)
{
    // A live target is kept until kRetargetMs has passed since it was last confirmed. The sum is
    // done in 64 bits so that it cannot overflow late in sim time.
    if (!target || target->isDead() || int64_t(lastTargetTime) + kRetargetMs < now) {
        StrategicManager* strategy = strategyOf(*platoon);
        std::vector<ThreatEntry> threats;
        // The search circle reaches the corners of a square drawn around the base circle: a base
        // radius of 100 gives about 141.
        if (strategy)
            strategy->influenceMap()->getThreatsForPosition(goal, platoon->planetManager()->baseRadius() * kSqrt2,
                                                           InfluenceType::AntiSurface, threats);
        SimUnit* chosen = nullptr;
        for (const ThreatEntry& t : threats) {
            // The first living unit that the platoon can attack wins, so the order of the threat
            // list decides the target.
            if (t.unit && !t.unit->isDead() && platoon->canAttackTarget(t.unit.get(), kAllSquads)) {
                chosen = t.unit.get();
                break;
            }
        }
        if (chosen) {
            lastTargetTime = now;
            // When the same unit is chosen again only the time is renewed; repeating the attack
            // order is avoided.
            if (chosen != target.get()) {
                target = chosen;
                platoon->attackTarget(chosen, kAllSquads);
            }
        } else {
            target = nullptr;
        }
    }
    if (!target) {
        // Cleared only by reset: a target found and lost again does not
        // restart the wait.
        if (idleSince == 0)
            idleSince = now;
        // After kIdleMs without a target the platoon plans again: it comes back here if its base
        // is still assigned, and goes home if not.
        if (int64_t(idleSince) + kIdleMs < now)
            reset(now);
    }
    return 10;
}

int32_t PlatoonThreatResponseTask::goingHome(int32_t now)
{
    StrategicManager* strategy = strategyOf(*platoon);
    // Runs a second after goHome gave the order. A base assigned in the meantime turns the platoon
    // round; otherwise it is disbanded without waiting for it to arrive.
    if (strategy && strategy->baseDefendedByPlatoon(int32_t(platoon->id())) != ky::Vec3<float>{}) {
        reset(now);
        return 0;
    }
    if (PlatoonManager* manager = platoon->manager())
        manager->disbandPlatoon(platoon);
    return -1;
}

void PlatoonThreatResponseTask::goHome()
{
    PlanetManager& pm = *platoon->planetManager();
    ky::Vec3<float> home = pm.landRallyPoint();
    // The naval rally point is tried only for groups without small land movers. The main base's
    // centre is the last resort, and with no place at all the platoon gets no order but still ends
    // through GoingHome.
    if (home == ky::Vec3<float>{} && !moveTypes.contains(uint8_t(MoveType::LandSmall)))
        home = pm.navalRallyPoint();
    if (home == ky::Vec3<float>{} && pm.mainBase())
        home = pm.mainBase()->center();
    if (home != ky::Vec3<float>{})
        platoon->moveTo(platoon->planet(), home, false, true, kAllSquads);
    state = GoingHome;
}

void PlatoonThreatResponseTask::reset(int32_t now)
{
    state = Plan;
    goal = {};
    lastPosition = {};
    target = nullptr;
    waypoints.clear();
    pathRequest = nullptr;
    // A move to where it stands halts the platoon.
    platoon->moveTo(platoon->planet(), platoonPosition, false, true, kAllSquads);
    idleSince = 0;
    // Starts the retarget interval anew. As target is null, engage still searches at its first
    // tick.
    lastTargetTime = now;
    stuckCount = 0;
}

// ---------------------------------------------------------------------------
// The platoon manager's answer to threatened bases

void PlatoonManager::respondToThreats()
{
    AI_ZONE("PlatoonManager::respondToThreats");
    StrategicManager* strategy = planetManager_->strategicManager();
    UnitTypeDB* db = brain_->armyUnitTypeDB();
    // Without threatened bases the spec expressions and pool scans below are skipped.
    if (!strategy || !db || !unassignedPool_ || strategy->threatenedBases().empty())
        return;
    PlanetManager& pm = *planetManager_;
    const float reach = 2.0f * pm.outerBaseRadius();
    const UnitSpecSet landSpecs = db->evalExpressionCached("Mobile & Land - Scout");
    const UnitSpecSet airSpecs = db->evalExpressionCached("Mobile & Air - Scout");
    const int32_t now = brain_->world()->now();
    const BaseManager* main = pm.mainBase();
    const BaseManager* second = pm.mostValuableBase();
    auto T = [&](const std::vector<SimUnit*>& units, InfluenceType t) {
        return units.empty() ? 0.0f : strategy->threatForUnitGroup(units, t);
    };
    // Drops units that are attached to a parent at this time, so they are neither counted as
    // strength nor put into a new platoon.
    auto unattached = [now](std::vector<SimUnit*> units) {
        std::erase_if(units, [now](SimUnit* u) { return u->attachParentId(now) != 0xFFFFFFFFu; });
        return units;
    };
    // Gives null for a responder whose platoon is no longer in the list; such ids then add no
    // strength.
    auto byId = [this](int32_t id) -> Platoon* {
        for (const ky::Ref<Platoon>& p : platoons_) {
            if (int32_t(p->id()) == id)
                return p.get();
        }
        return nullptr;
    };

    // A copy of the list: answering adds responders, never records.
    const std::vector<ThreatenedBase> records = strategy->threatenedBases();
    for (const ThreatenedBase& record : records) {
        BaseManager* base = record.base;
        const ky::Vec3<float> at = base->center();
        // Here "near main" means that the base is itself the main or the most valuable one, while
        // "near base" means that it lies within reach of either. Both relax the tests further
        // down.
        const bool nearMain = base == main || base == second;
        const bool nearBase = (main && reach >= pm.surfaceDistanceTo(at, main->center())) ||
                              (second && reach >= pm.surfaceDistanceTo(at, second->center()));
        // A deactivated base is defended only if it is one of the two key bases or close to one.
        if (base->activityState == BaseManager::kDeactivated && !nearMain && !nearBase)
            continue;
        auto H = [&](InfluenceType t) { return record.hostileThreat[uint32_t(t)]; };
        float held = record.friendlyThreat[uint32_t(InfluenceType::AntiSurface)];
        float heldAir = record.friendlyThreat[uint32_t(InfluenceType::AntiAir)];
        // Platoons sent on earlier passes count as strength already held, so a base that is
        // answered does not keep drawing more.
        for (int32_t id : record.responders) {
            if (Platoon* p = byId(id)) {
                const std::vector<SimUnit*> units = p->units();
                held += T(units, InfluenceType::AntiSurface);
                heldAir += T(units, InfluenceType::AntiAir);
            }
        }
        const float land = H(InfluenceType::Land), naval = H(InfluenceType::Naval), air = H(InfluenceType::Air);

        // Read again for each base, because units sent to an earlier one have left the pool.
        const std::vector<SimUnit*> poolLand = unattached(unassignedPool_->unitsOfType(landSpecs));
        const float sL = T(poolLand, InfluenceType::AntiSurface);
        bool useLand = (land > 0 || naval > 0) && sL > 0;
        const ky::Vec3<float> q = at;  // bases keep no alternate position to defend
        if (useLand) {
            const auto [found, moveType] = mostRestrictiveCommonMoveType(poolLand);
            if (found) {
                // The pool has no single position, so distance and connection are measured from
                // the land rally point, then the main base, then the threatened base itself.
                const ky::Vec3<float> staging = pm.landRallyPoint() != ky::Vec3<float>{} ? pm.landRallyPoint()
                                                : main                                    ? main->center()
                                                                                          : at;
                nav::NavWorld* nav = pm.planet()->navWorld();
                // The distance limit applies only to bases away from the key ones, but ground
                // units need a connected route in either case.
                if ((!nearMain && !nearBase && reach < pm.surfaceDistanceTo(staging, q)) ||
                    (!flies(moveType) && (!nav || !nav::arePositionsConnected(*nav, staging, q, moveType))))
                    useLand = false;
            }
        }
        const std::vector<SimUnit*> poolAir = unattached(unassignedPool_->unitsOfType(airSpecs));
        const float sA = T(poolAir, InfluenceType::AntiSurface), aA = T(poolAir, InfluenceType::AntiAir);
        // Aircraft go if they can hit the surface and there is a land or naval threat, or if they
        // can hit air and there is an air threat.
        const bool useAir = ((land > 0 || naval > 0) && sA > 0) || (air > 0 && aA > 0);
        const float surface = (useLand ? sL : 0.0f) + (useAir ? sA : 0.0f);
        const float antiAir = useAir ? aA : 0.0f;

        std::vector<Platoon*> recruited;
        // Surface and air must both be covered. Land 60 and air 20 against a pool of 50 and 10
        // with 15 and 10 held gives 65 >= 60 and 20 <= 20, so no platoon is recruited.
        const bool enough = (useLand || useAir) && surface + held >= land + naval && air <= antiAir + heldAir;
        if (!enough) {
            float sumZ = 0, sumY = 0;
            bool satisfied = false;
            for (const ky::Ref<Platoon>& p : std::vector<ky::Ref<Platoon>>(platoons_)) {
                if (pm.surfaceDistanceTo(p->position(), at) > reach)
                    continue;
                const std::vector<SimUnit*> units = p->units();
                const float z = T(units, InfluenceType::AntiSurface), y = T(units, InfluenceType::AntiAir);
                // Passes over platoons far too strong for the gap: with a shortfall of 10, one of
                // 41 is skipped and one of 40 stays. The gap leaves out platoons recruited earlier
                // in this loop.
                if ((z > 0 && z > 4 * (land + naval - (surface + held))) || (y > 0 && y > 4 * (air - (antiAir + heldAir))))
                    continue;
                const int32_t type = int32_t(p->taskType());
                bool qualifies = false;
                // Relies on the enum order: values 23 to 26, the land, bomber, fighter and naval
                // attacks, lie above UnitCannon at 22.
                if (type > int32_t(PlatoonTaskType::UnitCannon) && p->task() && p->task()->isInterruptible()) {
                    qualifies = true;
                } else if (p->taskType() == PlatoonTaskType::ThreatResponse) {
                    const ky::Vec3<float> defended = strategy->baseDefendedByPlatoon(int32_t(p->id()));
                    // A platoon already responding is free if it defends nothing. For a key base
                    // it may also be pulled from any place other than the main base; the squared
                    // limit stands for a distance of about 0.001.
                    qualifies = defended == ky::Vec3<float>{} ||
                                (nearMain && main && ky::lengthSquared(defended - main->center()) > 1.0000001e-6f);
                }
                if (!qualifies || !(z > 0 || y > 0))
                    continue;
                const auto [found, moveType] = mostRestrictiveCommonMoveType(units);
                // Flying platoons need no route. Others must have a connected way from where they
                // stand to the base's ground position.
                if (found && !flies(moveType)) {
                    nav::NavWorld* nav = pm.planet()->navWorld();
                    ky::Vec3<float> goal = q;
                    if (!nav)
                        continue;
                    nav::snapPosToGround(*nav, goal, moveType, 0);
                    if (!nav::arePositionsConnected(*nav, p->position(), goal, moveType))
                        continue;
                }
                recruited.push_back(p.get());
                sumZ += z;
                sumY += y;
                // Recruiting stops as soon as both sums suffice, so platoons later in the list
                // keep their jobs.
                if (land + naval <= surface + held + sumZ && air <= antiAir + heldAir + sumY) {
                    satisfied = true;
                    break;
                }
            }
            // A base away from the key ones is left alone when the force would fall short, whereas
            // a key base gets whatever was found.
            if (!satisfied && !nearMain && !nearBase)
                continue;
        }
        auto answer = [&](Platoon* p) {
            ++threatResponses_;
            // Registered before the task is set, because plan looks the base up by platoon id. A
            // platoon that already has the task keeps it and notices the new base in enRoute or
            // goingHome.
            strategy->addResponder(base, int32_t(p->id()));
            if (p->taskType() != PlatoonTaskType::ThreatResponse)
                p->setTask(PlatoonTaskType::ThreatResponse);
        };
        for (Platoon* p : recruited)
            answer(p);
        // Land and air units form separate platoons, so each moves by its own movement type. They
        // go even when platoons were recruited as well.
        for (const auto& [use, units] : {std::pair{useLand, &poolLand}, std::pair{useAir, &poolAir}}) {
            if (!use || units->empty())
                continue;
            ky::Ref<Platoon> p = createPlatoon();
            // Holds a reference to each unit while it changes hands between the pool and the new
            // platoon.
            std::vector<ky::Ref<SimUnit>> keep(units->begin(), units->end());
            p->addUnits(*units, int32_t(PlatoonSquadType::General));
            unassignedPool_->removeUnits(*units);
            answer(p.get());
        }
    }
}

/*
 * Runs a naval platoon as a state machine: each tick() refreshes position, diameter and engage
 * radius, then hands over to the handler of the current state, which relies on those values. The
 * usual course is to choose a place, wait for a route, travel and fight. A finished or stalled
 * attempt goes through reset() back to choosing, while a failed choice or an empty route leads
 * home, where the platoon is disbanded. The route arrives through onPathFound() and is picked up
 * by awaitPath() on a later tick.
 */
#include "ai/platoons/NavalAttackTask.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/platoons/AttackTaskSupport.h"
#include "ai/platoons/Platoon.h"
#include "ai/platoons/PlatoonManager.h"
#include "ai/strategy/AttackDestination.h"
#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/IntelManager.h"
#include "ai/strategy/PathRequest.h"
#include "ai/strategy/StrategicManager.h"
#include "ky/Fatal.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"

PlatoonNavalAttackTask::PlatoonNavalAttackTask(Platoon* platoon, int32_t lastTargetTime, int32_t lastMergeCheck)
    : PlatoonTask(platoon), lastTargetTime(lastTargetTime), lastMergeCheck(lastMergeCheck)
{
    UnitTypeDB* db = platoon->brain()->armyUnitTypeDB();
    if (!db)
        return;
    bool basic = false;
    // Dead units and units without a spec don't count. The test is made once, here, so the target
    // list stays the same when units join or die later.
    for (SimUnit* u : platoon->units())
        basic |= !u->isDead() && u->spec() && u->spec()->unit_types.contains(UnitType::Basic);
    priorities.push_back(db->evalExpressionCached("Fabber - Air - Orbital"));
    if (basic)
        priorities.push_back(db->getSpecsOfType(uint8_t(UnitType::Commander)));
    priorities.push_back(db->getSpecsOfType(uint8_t(UnitType::SurfaceDefense)));
    priorities.push_back(db->evalExpressionCached("Mobile - Air"));
    priorities.push_back(db->evalExpressionCached("Structure & (MetalProduction | EnergyProduction)"));
    priorities.push_back(db->evalExpressionCached("Structure - Wall"));
}

PlatoonNavalAttackTask::~PlatoonNavalAttackTask()
{
    target_ = nullptr;
    releaseAttackDestination();
    pathRequest = nullptr;
}

int32_t PlatoonNavalAttackTask::tick()
{
    AI_ZONE("PlatoonNavalAttackTask::tick");
    PlanetManager& pm = *platoon->planetManager();
    const int32_t now = platoon->brain()->world()->now();
    std::tie(position_, diameter) = platoon->positionAndDiameter(kAllSquads);
    const float half = diameter * 0.5f;
    // A quarter of the diameter is added to the longer of weapon and sight range. With diameter
    // 80, weapon range 120 and sight range 100 that is 20 + 120 = 140; an intel radius of 150
    // would raise it to 150.
    engageRadius = std::max(half * 0.5f + std::max(platoon->maxWeaponRangeForLayers(kSurfaceLayers),
                                                   platoon->maxSightRange(1)),
                            pm.intelRadius());
    // A platoon that is waiting for its route, fighting or going home is left alone here. After
    // reset() the switch below sees Choosing, so a new place is sought within the same tick.
    if ((state_ == Choosing || state_ == EnRoute) &&
        attacktask::spotGoneOrMerged(*platoon, attackDestination_.get(), kSurfaceLayers, PlatoonTaskType::NavalAttack,
                                     position_, kMergeRadius, kMergeIntervalMs, now, lastMergeCheck))
        reset(now);
    switch (state_) {
    case Choosing:
        return choose();
    case AwaitingPath:
        return awaitPath();
    case EnRoute:
        return enRoute(now);
    case Engaging:
        return engage(now);
    case ReturningHome:
        return returning();
    }
    ky::fatal("Unknown state reached in Platoon Naval Attack Task");
}

int32_t PlatoonNavalAttackTask::choose()
{
    StrategicManager* strategy = platoon->planetManager()->strategicManager();
    IntelPosition* chosen = nullptr;
    const std::vector<SimUnit*> units = platoon->units();
    destination_ = strategy ? strategy->findPlaceToAttack(units, position_, kSurfaceLayers, chosen, false)
                            : ky::Vec3<float>{};
    const auto [found, moveType] = mostRestrictiveCommonMoveType(units);
    // Without a strategic manager the destination is zero, so this test also keeps the block from
    // using a null strategy. A place nearer than one diameter, or units with no common move type,
    // sends the platoon home as well.
    if (!isZero(destination_) && surfaceDistance(position_, destination_, *platoon->planet()) >= diameter && found) {
        releaseAttackDestination();
        attackDestination_ = strategy->addAttackDestination(platoon, destination_, chosen, kSurfaceLayers, 6);
        pathRequest = attacktask::requestPath(*strategy, this, position_, destination_, moveType);
        // Marks the new request as unanswered, so that awaitPath() doesn't act on the flag left by
        // an earlier route.
        pathReady = false;
        platoon->mergeAllowed = false;
        state_ = AwaitingPath;
        return 300;
    }
    returnHome();
    return 10;
}

int32_t PlatoonNavalAttackTask::awaitPath()
{
    if (!pathReady)
        return 300;
    pathRequest = nullptr;
    if (waypoints.empty()) {
        returnHome();
        return 10;
    }
    platoon->moveAlongPath(platoon->planet(), waypoints, true);
    waypoints.clear();
    platoon->mergeAllowed = true;
    state_ = EnRoute;
    return 10;
}

bool PlatoonNavalAttackTask::still()
{
    // Squares are compared: a step of 0.05 gives 0.0025 and counts as still, a step of 0.2 gives
    // 0.04 and counts as moved. Each call also changes the count and lastPosition, so a second
    // call in one tick would find no movement.
    const bool moved = !(ky::lengthSquared(position_ - lastPosition) < 0.010000001f);
    stuckTicks = moved ? 0 : stuckTicks + 1;
    lastPosition = position_;
    return !moved;
}

int32_t PlatoonNavalAttackTask::enRoute(int32_t now)
{
    if (SimUnit* found = platoon->findPrioritizedTarget(position_, engageRadius, priorities, true, nullptr)) {
        target_ = found;
        attack(true);
        lastTargetTime = now;
        state_ = Engaging;
        return 10;
    }
    // still() stands first so that the count is kept up on each tick without a target; ten still
    // ticks in a row start a new choice.
    if (still() && stuckTicks >= 10)
        reset(now);
    return 20;
}

int32_t PlatoonNavalAttackTask::engage(int32_t now)
{
    platoon->mergeAllowed = false;
    // A living target is reconsidered after 5 s: one taken at 20000 is kept through 25000 and
    // looked at again at 25001. The sum is made in 64 bits because it could overflow an int32_t.
    if (!target_ || target_->isDead() || int64_t(lastTargetTime) + kRetargetMs < int64_t(now)) {
        SimUnit* current = target_.get();
        if (SimUnit* found = platoon->findPrioritizedTarget(position_, engageRadius, priorities, true, current)) {
            const bool changed = found != current;
            target_ = found;
            attack(changed);
            lastTargetTime = now;
        } else {
            // A target that is still alive is dropped too when the search finds nothing, which
            // ends the fight below.
            target_ = nullptr;
        }
    }
    if (target_)
        return 10;
    // Must come before reset(), which gives up the claim that is passed here.
    attacktask::markClearedInSight(*platoon, attackDestination_.get(), position_, 1, kSurfaceLayers);
    reset(now);
    return 10;
}

int32_t PlatoonNavalAttackTask::returning()
{
    PlanetManager& pm = *platoon->planetManager();
    // With diameter 60 and base radius 100 the platoon has arrived once it is within 130. Twenty
    // still ticks also end the trip, which covers a blocked platoon and one that was given no home
    // to move to.
    if (surfaceDistance(position_, destination_, *platoon->planet()) < diameter * 0.5f + pm.baseRadius() ||
        (still() && stuckTicks >= 20)) {
        platoon->stopUnits();
        platoon->manager()->disbandPlatoon(platoon);
        return -1;
    }
    return 10;
}

void PlatoonNavalAttackTask::attack(bool changed)
{
    // The target's planet id, as the other attacks give it.
    attacktask::aimWeapons(*platoon, target_.get());
    if (changed)
        platoon->attackTarget(target_.get(), kAttackSquads);
    platoon->keepTargetAtRange(platoon->planet(), target_.get(),
                               platoon->avgMaxWeaponRangeForLayers(int32_t(PlatoonSquadType::General)), true,
                               int32_t(PlatoonSquadType::Defense));
}

void PlatoonNavalAttackTask::returnHome()
{
    PlanetManager& pm = *platoon->planetManager();
    destination_ = pm.navalRallyPoint();
    if (isZero(destination_) && pm.mainBase())
        destination_ = pm.mainBase()->center();
    if (!isZero(destination_) && ky::length(platoon->position() - destination_) > pm.baseRadius() * 0.5f)
        platoon->moveTo(platoon->planet(), destination_, false, true, kAllSquads);
    state_ = ReturningHome;
    platoon->mergeAllowed = true;
}

// Leaves waypoints and pathRequest alone: it is called while choosing, travelling or fighting, and
// awaitPath() has emptied both before the platoon travels.
void PlatoonNavalAttackTask::reset(int32_t now)
{
    state_ = Choosing;
    destination_ = {};
    lastPosition = {};
    target_ = nullptr;
    releaseAttackDestination();
    platoon->moveTo(platoon->planet(), position_, false, true, kAllSquads);
    lastMergeCheck = now;
    lastTargetTime = now;
    stuckTicks = 0;
    platoon->mergeAllowed = true;
}

void PlatoonNavalAttackTask::onPathFound(const std::vector<ky::Vec3<float>>& path)
{
    attacktask::takePath(*this, path, waypoints, pathReady);
}

float PlatoonNavalAttackTask::pathCost(const ky::Vec3<float>& position, float radius)
{
    // The two threats are added before the clamp, so a negative one offsets the other: 30 and -10
    // cost 40, while 5 and -10 cost nothing.
    const float net = attacktask::netHostileThreat(*platoon, position, radius, InfluenceType::AntiSurface) +
                      attacktask::netHostileThreat(*platoon, position, radius, InfluenceType::AntiSub);
    return 2.0f * std::max(0.0f, net);
}

void PlatoonNavalAttackTask::releaseAttackDestination()
{
    attacktask::releaseClaim(attackDestination_);
}

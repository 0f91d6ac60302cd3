/*
 * Holds the state machine shared by the orbital laser and orbital fighter platoons. Both tick()
 * methods only call step(), which refreshes position, diameter and engage radius and runs the
 * handler of the current state: choose, await a route, advance, engage or go home. The subclasses
 * supply the layers, the target priorities and engageTarget(), which the handlers call after
 * setting target_. A stalled advance or a finished fight returns to choosing through reset(),
 * while a missing destination or route sends the platoon home to be disbanded.
 */
#include "ai/platoons/OrbitalAttackTasks.h"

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
#include "ky/Saturate.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitTypeDB.h"

PlatoonOrbitalAttackTask::PlatoonOrbitalAttackTask(Platoon* platoon, PlatoonTaskType type, int32_t layers,
                                                   int32_t reconLayer)
    : PlatoonTask(platoon), type_(type), layers_(layers), reconLayer_(reconLayer)
{
    const int32_t now = platoon->brain()->world()->now();
    lastDecisionTime = now;
    // Puts the last merge check 60 s ahead, so a platoon created at 5000 counts from 65000. The
    // saturating sum keeps a late creation time from wrapping to a negative one.
    lastMergeCheck_ = int32_t(ky::addMsSaturated(now, 60000.0));
}

PlatoonOrbitalAttackTask::~PlatoonOrbitalAttackTask()
{
    pathRequest = nullptr;
    attacktask::releaseClaim(attackDestination_);
    target_ = nullptr;
}

int32_t PlatoonOrbitalAttackTask::step()
{
    PlanetManager& pm = *platoon->planetManager();
    const int32_t now = platoon->brain()->world()->now();
    std::tie(position_, diameter) = platoon->positionAndDiameter(kAllSquads);
    // With diameter 80, weapon range 120 and sight range 100 this gives 20 + 120 = 140, unless the
    // intel radius is larger. The layers and the recon layer come from the subclass, so the same
    // formula serves surface and orbital targets.
    engageRadius_ = std::max(pm.intelRadius(), diameter / 4 + std::max(platoon->maxWeaponRangeForLayers(layers_),
                                                                        platoon->maxSightRange(reconLayer_)));
    // Not done while a route is awaited or a fight is on. A reset here takes effect at once, since
    // the switch below then runs choose().
    if ((state_ == Choosing || state_ == Advancing) &&
        attacktask::spotGoneOrMerged(*platoon, attackDestination_.get(), layers_, type_, position_, kMergeRadius,
                                     kMergeIntervalMs, now, lastMergeCheck_))
        reset(now);
    switch (state_) {
    case Choosing:
        return choose();
    case AwaitingPath:
        return awaitPath();
    case Advancing:
        return advance(now);
    case Engaging:
        return engage(now);
    case GoingHome:
        return goingHome();
    }
    ky::fatal("Unknown state reached in Platoon Air Attack Task");
}

int32_t PlatoonOrbitalAttackTask::choose()
{
    StrategicManager* strategy = platoon->planetManager()->strategicManager();
    IntelPosition* chosen = nullptr;
    const std::vector<SimUnit*> units = platoon->units();
    destination_ = strategy ? strategy->findPlaceToAttack(units, position_, layers_, chosen, false)
                            : ky::Vec3<float>{};
    const auto [found, moveType] = mostRestrictiveCommonMoveType(units);
    // The zero test also covers a missing strategic manager, so strategy is not null below this
    // block. The negated comparison turns down a distance that is not a number as well as one
    // shorter than the diameter.
    if (isZero(destination_) || !(surfaceDistance(destination_, position_, *platoon->planet()) >= diameter) ||
        !found) {
        goHome();
        return 10;
    }
    attacktask::releaseClaim(attackDestination_);
    // The claim is filed under the fixed orbital move type, whereas the path request uses the move
    // type the units have in common.
    attackDestination_ = strategy->addAttackDestination(platoon, destination_, chosen, layers_, kOrbitalMoveType);
    pathRequest = attacktask::requestPath(*strategy, this, position_, destination_, moveType);
    pathReady = false;
    platoon->mergeAllowed = false;
    state_ = AwaitingPath;
    return 300;
}

int32_t PlatoonOrbitalAttackTask::awaitPath()
{
    // The flag, not the waypoints, tells whether an answer has come, because an empty route is
    // also an answer and means going home.
    if (!pathReady)
        return 300;
    if (waypoints.empty()) {
        goHome();
        return 10;
    }
    platoon->moveAlongPath(platoon->planet(), waypoints, true);
    waypoints.clear();
    pathRequest = nullptr;
    platoon->mergeAllowed = true;
    state_ = Advancing;
    return 10;
}

bool PlatoonOrbitalAttackTask::still() const
{
    // The limit corresponds to a distance of 0.1. Nothing is stored here, so advance() and
    // goingHome() must update lastPosition themselves after the test.
    return ky::lengthSquared(position_ - lastPosition) < 0.010000001f;
}

int32_t PlatoonOrbitalAttackTask::advance(int32_t now)
{
    // The search comes before the stillness test, so a platoon that has stopped with a target in
    // reach fights instead of starting again.
    if (SimUnit* found = platoon->findPrioritizedTarget(position_, engageRadius_, priorities_, true, nullptr)) {
        target_ = found;
        engageTarget(true);
        lastDecisionTime = now;
        state_ = Engaging;
        return 10;
    }
    // No count of still ticks: one still tick without a target starts again.
    if (still())
        reset(now);
    // Must follow still(); stored earlier, the distance would be zero and each tick would look
    // like a standstill.
    lastPosition = position_;
    return 20;
}

int32_t PlatoonOrbitalAttackTask::engage(int32_t now)
{
    platoon->mergeAllowed = false;
    // The choice is renewed when the target is gone or dead, or when kRetargetMs has passed since
    // the last successful search. The sum is widened to 64 bits so that it can't overflow.
    if (!target_ || target_->isDead() || int64_t(now) > int64_t(lastDecisionTime) + kRetargetMs) {
        SimUnit* current = target_.get();
        if (SimUnit* found = platoon->findPrioritizedTarget(position_, engageRadius_, priorities_, true, current)) {
            const bool changed = found != current;
            target_ = found;
            engageTarget(changed);
            lastDecisionTime = now;
        } else {
            // Dropping the target, even a living one that the search no longer returns, is what
            // lets the code below end the fight.
            target_ = nullptr;
        }
    }
    if (target_)
        return 10;
    // Needs the claim, so it has to run before reset() releases it.
    attacktask::markClearedInSight(*platoon, attackDestination_.get(), position_, reconLayer_, layers_);
    reset(now);
    return 10;
}

int32_t PlatoonOrbitalAttackTask::goingHome()
{
    PlanetManager& pm = *platoon->planetManager();
    // With diameter 60 and base radius 100 the platoon is home within 130. A single still tick is
    // enough to end the trip elsewhere, which also finishes a platoon that had no home to move to.
    if (surfaceDistance(position_, destination_, *platoon->planet()) < diameter / 2 + pm.baseRadius() || still()) {
        platoon->stopUnits();
        platoon->manager()->disbandPlatoon(platoon);
        return -1;
    }
    lastPosition = position_;
    return 10;
}

// Called from choosing, advancing and engaging, when no route is pending, so the path request and
// waypoints need no clearing. The move order to the platoon's own position halts the advance, and
// both timers start afresh.
void PlatoonOrbitalAttackTask::reset(int32_t now)
{
    state_ = Choosing;
    destination_ = {};
    lastPosition = {};
    target_ = nullptr;
    attacktask::releaseClaim(attackDestination_);
    platoon->moveTo(platoon->planet(), position_, false, true, kAllSquads);
    lastMergeCheck_ = now;
    lastDecisionTime = now;
    platoon->mergeAllowed = true;
}

void PlatoonOrbitalAttackTask::goHome()
{
    PlanetManager& pm = *platoon->planetManager();
    // The land rally point is preferred, then the naval one, then the centre of the main base. If
    // all are missing the destination stays zero and no move is ordered.
    destination_ = pm.landRallyPoint();
    if (isZero(destination_))
        destination_ = pm.navalRallyPoint();
    if (isZero(destination_) && pm.mainBase())
        destination_ = pm.mainBase()->center();
    // A platoon already within half the base radius gets no order; goingHome() accepts a larger
    // distance, so it ends there anyway.
    if (!isZero(destination_) && ky::length(position_ - destination_) > pm.baseRadius() / 2)
        platoon->moveTo(platoon->planet(), destination_, false, true, kAllSquads);
    state_ = GoingHome;
    platoon->mergeAllowed = true;
}

void PlatoonOrbitalAttackTask::onPathFound(const std::vector<ky::Vec3<float>>& path)
{
    attacktask::takePath(*this, path, waypoints, pathReady);
}

float PlatoonOrbitalAttackTask::pathCost(const ky::Vec3<float>& position, float radius)
{
    // Threat below zero costs nothing rather than making a place attractive: a net threat of 4
    // costs 20, one of -3 costs 0.
    return 5.0f * std::max(0.0f, attacktask::netHostileThreat(*platoon, position, radius, InfluenceType::AntiOrbital));
}

PlatoonOrbitalLaserAttackTask::PlatoonOrbitalLaserAttackTask(Platoon* platoon)
    : PlatoonOrbitalAttackTask(platoon, PlatoonTaskType::OrbitalLaserAttack, kSurfaceLayers, 1)
{
    UnitTypeDB* db = platoon->brain()->armyUnitTypeDB();
    if (!db)
        return;
    // The order of these sets is the order of preference. They overlap: an orbital factory fits
    // both the second set and the last, and its place in the second puts it ahead of other
    // factories.
    priorities_.push_back(db->evalExpressionCached("(Structure & OrbitalDefense) | Tactical"));
    priorities_.push_back(db->evalExpressionCached("Structure & Factory & Orbital"));
    priorities_.push_back(db->getSpecsOfType(uint8_t(UnitType::Commander)));
    priorities_.push_back(db->evalExpressionCached("Structure & Nuke"));
    priorities_.push_back(db->evalExpressionCached("Structure & NukeDefense"));
    priorities_.push_back(db->evalExpressionCached("Structure & (MetalProduction | EnergyProduction)"));
    priorities_.push_back(db->evalExpressionCached("Structure & Factory"));
}

int32_t PlatoonOrbitalLaserAttackTask::tick()
{
    AI_ZONE("PlatoonOrbitalLaserAttackTask::tick");
    return step();
}

// Runs on each successful search, not just for a new target. Weapons are aimed and the patrol is
// renewed each time, so the patrol follows a moving target, while the attack order is given only
// on a change.
void PlatoonOrbitalLaserAttackTask::engageTarget(bool changed)
{
    attacktask::aimWeapons(*platoon, target_.get());
    if (changed)
        platoon->attackTarget(target_.get(), kAttackSquads);
    const int32_t now = platoon->brain()->world()->now();
    // The patrol radius is at least 100: a diameter of 60 gives 100, one of 250 gives 250.
    platoon->patrol(platoon->planet(), target_->getPosition(now), std::max(100.0f, diameter), false,
                    int32_t(PlatoonSquadType::Defense) | int32_t(PlatoonSquadType::Escort));
}

PlatoonOrbitalFighterAttackTask::PlatoonOrbitalFighterAttackTask(Platoon* platoon)
    : PlatoonOrbitalAttackTask(platoon, PlatoonTaskType::OrbitalFighterAttack, kOrbitalLayer, 2)
{
    UnitTypeDB* db = platoon->brain()->armyUnitTypeDB();
    if (!db)
        return;
    priorities_.push_back(db->evalExpressionCached("Orbital & OrbitalDefense"));
    priorities_.push_back(db->evalExpressionCached("Orbital & Transport"));
    priorities_.push_back(db->evalExpressionCached("Orbital & (MetalProduction | EnergyProduction)"));
    priorities_.push_back(db->evalExpressionCached("Orbital - Land"));
}

int32_t PlatoonOrbitalFighterAttackTask::tick()
{
    AI_ZONE("PlatoonOrbitalFighterAttackTask::tick");
    return step();
}

// A renewed choice of the same target does nothing here, so the units keep the orders they have.
void PlatoonOrbitalFighterAttackTask::engageTarget(bool changed)
{
    // Plain attack orders only, and only on a new target.
    if (changed)
        platoon->attackTarget(target_.get(), kAllSquads);
}

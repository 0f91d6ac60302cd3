/*
 * Runs an air platoon from picking a place, through flying there, to the fight itself, as a state
 * machine that takes one step per tick(). A tick first measures the platoon and handles what cuts
 * across states (no attackers left, home reached, losses, merging, a dropped support request),
 * then hands over to the step for state_. choose() sets the destination, advance() asks the
 * network once an air target is in reach, and engage() carries that decision until it expires.
 * reset() is the common way back to choosing, and the saved outputs let engage() pick another
 * target without a new evaluation.
 */
#include "ai/platoons/FighterAttackTask.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/NeuralNetwork.h"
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
#include "specs/UnitSpecSet.h"

// Has two uses: advance() and engage() test with it whether there is anything to fight, and the
// first four outputs take it as their target types, differing in the criterion alone.
const char* const kFighterAttackAirTargets = "Mobile & (Air | Transport)";

// Single blanks in these names, unlike the land attack's.
const std::array<AttackNetworkOutput, kFighterAttackOutputCount> kFighterAttackOutputs{{
    {"Attack Weakest", kFighterAttackAirTargets, 5},
    {"Attack Highest DPS", kFighterAttackAirTargets, 1},
    {"Attack Closest", kFighterAttackAirTargets, 0},
    {"Attack Highest Value", kFighterAttackAirTargets, 2},
    {"Attack Mobile Anti Air", "Air & Fighter", 1},
    {"Attack Mobile Anti Surface", "Air & (Bomber | Gunship)", 1},
    {"Attack Mobile Missile Defense", "Air & MissileDefense", 5},
    {"Attack Fabber", "Fabber & Air", 4},
    {"Run Away", "", -1},
}};

namespace {

constexpr const char* kNetworkName = "fighter_attack";

}  // namespace

// Built once, on the first call, from the output table. choose() fits the network to it and
// advance() evaluates with it, so an output index means the same row of the table in both.
const NeuralNetworkShape& fighterAttackNetworkShape()
{
    static const NeuralNetworkShape shape = attacktask::networkShape(kFighterAttackOutputs);
    return shape;
}

// In the initialiser the outer lastMergeCheck is the member and the inner one the parameter. The
// time passed in counts as the last merge search, so the next comes more than kMergeIntervalMs
// after it, or later if reset() moves it.
PlatoonFighterAttackTask::PlatoonFighterAttackTask(Platoon* platoon, int32_t lastMergeCheck)
    : NetworkAttackTask(platoon), lastMergeCheck(lastMergeCheck)
{
}

PlatoonFighterAttackTask::~PlatoonFighterAttackTask()
{
    // Drops this task's reference and leaves the request's platoon field alone; clearing that is
    // the land attack task's part, in its releaseAirSupport().
    airSupportRequest_ = nullptr;
    target_ = nullptr;
}

// Once a target has been attacked, searches centre on where it was last seen rather than on the
// platoon, so the fight follows moving aircraft. The zero vector stands for no target yet; reset()
// restores it.
ky::Vec3<float> PlatoonFighterAttackTask::searchCentre() const
{
    return isZero(lastTargetPosition) ? position_ : lastTargetPosition;
}

int32_t PlatoonFighterAttackTask::tick()
{
    AI_ZONE("PlatoonFighterAttackTask::tick");
    PlanetManager& pm = *platoon->planetManager();
    const int32_t now = platoon->brain()->world()->now();
    std::tie(position_, diameter) = platoon->positionAndDiameter(kAllSquads);
    const float half = diameter / 2;
    const size_t n = platoon->numUnits(kAttackSquads);
    SimPlanet& planet = *platoon->planet();

    // Counts the attack squads alone, so a platoon with other units left still goes home. The
    // returningToBase_ test keeps the order from being given again on later ticks.
    if (n == 0 && !returningToBase_) {
        returnToBase(now);
        return 10;
    }
    if (returningToBase_ && surfaceDistance(position_, destination_, planet) < half + pm.baseRadius())
        return giveUp();
    // Runs only between decisions: an action in progress is left to engage(), which clears action_
    // when the decision expires. A platoon on its way home neither merges nor looks for a new
    // place here.
    if (!returningToBase_ && (state_ == Choosing || state_ == Advancing) && action_ == kFighterAttackNoAction) {
        const IntelPosition* intel = attackDestination_ ? attackDestination_->intelPosition : nullptr;
        // Rounded up: 10 units at the choice give ceil(8.5) = 9, so 9 left carry on and 8 restart
        // the choice. A single unit gives 1 and passes as long as it lives.
        const bool lost = double(n) < std::ceil(0.85 * double(unitsAtDestinationChoice));
        // With no intel position behind the destination nothing counts as cleared. Otherwise
        // either no enemy is noted in the air layer, or that layer is already marked cleared.
        const bool cleared = intel && (!(intel->enemyLayers & kAirLayer) || (intel->clearedLayers & kAirLayer));
        if (lost || cleared) {
            // reset() leaves state_ at Choosing, so the switch below picks a new place within this
            // same tick.
            reset(now, true);
        } else if (int64_t(now) > int64_t(lastMergeCheck) + kMergeIntervalMs) {
            // Set before the search, so a search that finds nobody also waits a full interval. The
            // comparison is done in 64 bits because the sum could overflow 32.
            lastMergeCheck = now;
            if (Platoon* other = platoon->manager()->findMergeablePlatoon(position_, kMergeRadius,
                                                                          PlatoonTaskType::FighterAttack, platoon)) {
                other->transferUnitsTo(*platoon, -1);
                reset(now, true);
            }
        }
    }
    // The caller let go of the request this platoon serves.
    if (airSupportRequest_ && airSupportRequest_->useCount() == 1)
        reset(now, true);
    // A quarter of the diameter is added for units spread around the centre. With diameter 80,
    // weapon range 120 and sight 150 this gives 20 + 150 = 170, unless the intel radius is larger.
    engageRadius = std::max(pm.intelRadius(), diameter / 4 + std::max(platoon->maxWeaponRangeForLayers(kAirLayer),
                                                                       platoon->maxSightRange(1)));
    switch (state_) {
    case Choosing:
        return choose(now);
    case AwaitingPath:
        return awaitPath();
    case Advancing:
        return advance(now);
    case Engaging:
        return engage(now);
    }
    ky::fatal("Unknown state reached in Platoon Air Attack Task");
}

// Looks for a new destination only when there is none or the platoon has arrived and stands still;
// otherwise it goes on towards the old one, as after a reset() that kept it.
int32_t PlatoonFighterAttackTask::choose(int32_t now)
{
    AIBrain& brain = *platoon->brain();
    StrategicManager* strategy = platoon->planetManager()->strategicManager();
    NeuralNetwork* net = brain.getNeuralNetwork(kNetworkName);
    if (net)
        net->ensureShape(fighterAttackNetworkShape(), [&brain](const std::string& line) { brain.log(line); });
    SimPlanet& planet = *platoon->planet();
    const float half = diameter / 2;
    const bool moving = platoon->hasMovingUnits(kAllSquads);
    // Captures by reference, so the second call, in the return below, judges the destination just
    // chosen. It is then true again if the search found nothing.
    auto reached = [&] {
        return isZero(destination_) || (surfaceDistance(destination_, position_, planet) < half && !moving);
    };
    IntelPosition* chosen = nullptr;
    if (reached() && strategy && net) {
        const UnitSpecSet seen = attacktask::specsOf(brain, "Mobile | Structure");
        const std::vector<SimUnit*> units = platoon->units();
        airSupportRequest_ =
            strategy->findAirSupportRequest(units, engageRadius, *net, 0.5f, seen, kAirLayer, kAirLayer);
        // A request whose platoon was cleared has been withdrawn and counts as none.
        if (airSupportRequest_ && airSupportRequest_->platoon) {
            destination_ = airSupportRequest_->platoon->position();
        } else {
            airSupportRequest_ = nullptr;
            // Unlike the land attack, the result goes straight into destination_, so a search
            // without success leaves it zero and the platoon without a place to go.
            destination_ =
                strategy->findPlaceToAttackNeural(units, position_, *net, 0.5f, kAirLayer, kAirLayer, chosen, -1);
        }
        if (!isZero(destination_)) {
            // A claim on the old spot would hold it covered for nobody.
            releaseAttackDestination();
            // The baseline for the loss check in tick(). reset() leaves it alone, since it still
            // belongs to a destination that is kept.
            unitsAtDestinationChoice = uint32_t(platoon->numUnits(kAttackSquads));
        }
    }
    return setOff(now, strategy, reached(), chosen, kAirLayer, 8);
}

int32_t PlatoonFighterAttackTask::advance(int32_t now)
{
    AIBrain& brain = *platoon->brain();
    const UnitSpecSet air = attacktask::specsOf(brain, kFighterAttackAirTargets);
    // Asks only whether an air target is in reach; the unit found is not kept, as chooseAction()
    // searches again with the types and criterion of the chosen output.
    if (!platoon->findPlatoonTarget(searchCentre(), engageRadius, air, 0)) {
        // No count of still ticks here: one still tick without a target starts again.
        if (surfaceDistance(position_, lastPosition, *platoon->planet()) < 1.0f) {
            if (returningToBase_)
                return giveUp();
            reset(now, true);
        }
        lastPosition = position_;
        return 10;
    }
    NeuralNetwork* net = brain.getNeuralNetwork(kNetworkName);
    if (!net) {
        reset(now, true);
        return 10;
    }
    const attacktask::Sides sides = attacktask::gatherSides(*platoon, searchCentre(), engageRadius);
    // Kept in a member so that engage() can choose again from the same scores when the target
    // dies. chooseAction() gets a copy and strikes out entries there, leaving these whole.
    outputs = net->evaluate(fighterAttackNetworkShape(), attacktask::sideInputs(*platoon, sides, kAirLayer),
                            [&brain](const std::string& line) { brain.log(line); });
    chooseAction(outputs);
    if (action_ == kFighterAttackRunAway)
        releaseAttackDestination();
    // Stays false over repeated decisions, since the way back from engage() to Advancing does not
    // touch it; reset() allows merging again.
    platoon->mergeAllowed = false;
    lastDecisionTime = now;
    state_ = Engaging;
    return 10;
}

int32_t PlatoonFighterAttackTask::engage(int32_t now)
{
    AIBrain& brain = *platoon->brain();
    const UnitSpecSet air = attacktask::specsOf(brain, kFighterAttackAirTargets);
    if (!platoon->findPlatoonTarget(searchCentre(), engageRadius, air, 0)) {
        // After a flight the old destination is dropped, except on the way home, where
        // destination_ is the base point that tick() measures arrival by.
        bool clear = !returningToBase_ && action_ == kFighterAttackRunAway;
        if (attacktask::markClearedInSight(*platoon, attackDestination_.get(), position_, 1, kAirLayer))
            clear = true;
        reset(now, clear);
        return 10;
    }
    // A decision made at 20000 holds while now is below 28000. Then a flight ends in a full reset,
    // while an attack goes back to advance() for a fresh evaluation; returning 0 instead of 10
    // asks for no wait before it.
    if (int64_t(now) >= int64_t(lastDecisionTime) + kDecisionMs) {
        if (action_ == kFighterAttackRunAway) {
            reset(now, !returningToBase_);
        } else {
            // Clearing the action reopens the loss and merge checks in tick(). target_ stays, so
            // choosing the same unit again does not repeat its attack order.
            action_ = kFighterAttackNoAction;
            state_ = Advancing;
        }
        return 0;
    }
    // Picks the next target from the saved scores without extending the decision's time. A fleeing
    // platoon goes on fleeing and takes no target.
    if (!target_ || target_->isDead()) {
        if (action_ != kFighterAttackRunAway)
            chooseAction(outputs);
    } else {
        lastTargetPosition = target_->getPosition(now);
    }
    return 10;
}

// Tries outputs from the highest score down, striking out with -1 each one that fails. With Run
// Away 0.3, Weakest 0.7 and Closest 0.4, Weakest goes first; if it finds no target, Closest still
// passes 0.3 and is tried.
void PlatoonFighterAttackTask::chooseAction(std::vector<float> out)
{
    AIBrain& brain = *platoon->brain();
    if (out.size() != size_t(kFighterAttackOutputCount)) {
        // Never from a network of the checked shape.
        action_ = kFighterAttackRunAway;
        runAway();
        return;
    }
    // Taken before the loop, which overwrites the Run Away entry. The cap at 0.5 means a Run Away
    // score of 0.9 still lets an attack scoring 0.5 or more go ahead.
    const float threshold = std::min(out[kFighterAttackRunAway], 0.5f);
    NeuralNetwork* net = brain.getNeuralNetwork(kNetworkName);
    for (size_t attempt = 0; attempt < out.size(); ++attempt) {
        const bool last = attempt + 1 == out.size();
        const int32_t best = indexOfLargestOutput(out);
        // Run Away is struck out rather than obeyed here: its score acts through the threshold,
        // and the flight follows once no attack reaches that.
        if (best == kFighterAttackRunAway && !last) {
            out[size_t(best)] = -1.0f;
            continue;
        }
        if (threshold > out[size_t(best)] || best == kFighterAttackRunAway) {
            action_ = kFighterAttackRunAway;
            if (platoon->planetManager()->mainBase()) {
                ++brain.decisions[std::string("fighter ") + kFighterAttackOutputs[kFighterAttackRunAway].name];
                runAway();
                return;
            }
            // With no main base the remaining outputs, which score no higher, are struck out in
            // turn until the loop ends and the flight below it is taken.
            out[size_t(best)] = -1.0f;
            continue;
        }
        if (best < 0 || best >= kFighterAttackRunAway)
            ky::fatal("Unknown neural output reached in Platoon Fighter Attack Task");
        action_ = best;
        // The types come from the network's own output info, the criterion from the table.
        const std::string types = net ? net->outputInfo(best).second : std::string();
        SimUnit* found = platoon->findPlatoonTarget(searchCentre(), engageRadius, attacktask::specsOf(brain, types),
                                                    kFighterAttackOutputs[size_t(best)].choice);
        if (!found) {
            out[size_t(best)] = -1.0f;
            continue;
        }
        const bool changed = found != target_.get();
        target_ = found;
        // The prefix keeps these counts apart from the land attack's, which shares names such as
        // "Attack Weakest" and "Attack Closest".
        ++brain.decisions[std::string("fighter ") + kFighterAttackOutputs[size_t(best)].name];
        attack(changed);
        return;
    }
    action_ = kFighterAttackRunAway;
    ++brain.decisions[std::string("fighter ") + kFighterAttackOutputs[kFighterAttackRunAway].name];
    runAway();
}

// Needs target_ set. Weapons are aimed on each call, but the attack order is given only for a new
// target. Defense and Escort units circle the target's position at no less than 100: a diameter of
// 60 gives 100, one of 140 gives 140.
void PlatoonFighterAttackTask::attack(bool changed)
{
    const int32_t now = platoon->brain()->world()->now();
    lastTargetPosition = target_->getPosition(now);
    attacktask::aimWeapons(*platoon, target_.get());
    if (changed)
        platoon->attackTarget(target_.get(), kAttackSquads);
    platoon->patrol(platoon->planet(), lastTargetPosition, std::max(100.0f, diameter), false,
                    int32_t(PlatoonSquadType::Defense) | int32_t(PlatoonSquadType::Escort));
}

// Leaves action_ alone; chooseAction() has set it before each call.
void PlatoonFighterAttackTask::runAway()
{
    attacktask::runToSafeBase(*platoon, position_, InfluenceType::AntiAir);
}

// With clearDestination false the platoon keeps its place and claim, so choose() goes on towards
// it; with true it is also ordered to its own position, which ends the current move. Either way
// the merge interval starts afresh.
void PlatoonFighterAttackTask::reset(int32_t now, bool clearDestination)
{
    state_ = Choosing;
    action_ = kFighterAttackNoAction;
    if (clearDestination) {
        destination_ = {};
        releaseAttackDestination();
        platoon->moveTo(platoon->planet(), position_, false, true, kAllSquads);
    }
    lastPosition = {};
    lastTargetPosition = {};
    target_ = nullptr;
    airSupportRequest_ = nullptr;
    lastMergeCheck = now;
    lastDecisionTime = 0;
    outputs.clear();
    platoon->mergeAllowed = true;
}

// Weighs hostile anti-air influence, the same kind runAway() passes on, since that is what
// threatens aircraft.
float PlatoonFighterAttackTask::pathCost(const ky::Vec3<float>& position, float radius)
{
    return attacktask::hostileThreatCost(*platoon, position, radius, InfluenceType::AntiAir, 5.0f);
}

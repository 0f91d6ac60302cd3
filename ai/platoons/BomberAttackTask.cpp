/*
 * Runs a bomber platoon as a state machine: tick refreshes position, size and engage radius, makes
 * the checks the states share and then calls one state handler. The choosing state finds a
 * destination and sets off, the en-route state evaluates the network once a ground target is in
 * reach, and the attacking state keeps the chosen action up until it expires or the targets are
 * gone. The network's outputs stay in a member, so a dead target can be replaced without a new
 * evaluation. A reset leads back to choosing, with or without giving up the destination.
 */
#include "ai/platoons/BomberAttackTask.h"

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

// Entry order matters: kBomberAttackCommander (12) and kBomberAttackRunAway (13) index this table,
// and so does the position of the largest output. The number ending an entry goes to the target
// search as its choice. The -1 of RunAway never gets there, because chooseAction deals with that
// pick first.
const std::array<AttackNetworkOutput, kBomberAttackOutputCount> kBomberAttackOutputs{{
    {"Attack Weakest", kLandAttackGroundTargets, 5},
    {"Attack Highest DPS", kLandAttackGroundTargets, 1},
    {"Attack Closest", kLandAttackGroundTargets, 0},
    {"Attack Highest Value", kLandAttackGroundTargets, 2},
    {"Attack Mobile Anti Air", "Mobile & AirDefense", 0},
    {"Attack Fabber", "Fabber - Air - Orbital", 4},
    {"Attack CombatFab", "(Tank | Bot) & Mobile & Construction", 4},
    {"Attack Resource", "Structure & (MetalProduction | EnergyProduction)", 3},
    {"Attack Factory", "Structure & Construction - (Orbital - Land)", 4},
    {"Attack Teleporter", "Structure & Teleporter", 5},
    {"Attack Anti Air Defense", "Structure & AirDefense", 1},
    {"Attack Other Defense", "(Structure & Defense) - Wall - AirDefense - Orbital", 1},
    {"Attack Commander", "Commander", 0},
    {"RunAway", "", -1},
}};

namespace {

// The destination search and the choice of action both look up this name, so they work with the
// same network.
constexpr const char* kNetworkName = "bomber_attack";

}  // namespace

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
const NeuralNetworkShape& bomberAttackNetworkShape()
{
    static const NeuralNetworkShape shape = attacktask::networkShape(kBomberAttackOutputs);
    return shape;
}

PlatoonBomberAttackTask::PlatoonBomberAttackTask(Platoon* platoon, int32_t lastMergeCheck)
    : NetworkAttackTask(platoon), lastMergeCheck(lastMergeCheck)
{
}

PlatoonBomberAttackTask::~PlatoonBomberAttackTask()
{
    target_ = nullptr;
}

// A zero targetPosition stands for "no target picked yet"; the search then runs around the platoon
// itself.
ky::Vec3<float> PlatoonBomberAttackTask::searchCentre() const
{
    return isZero(targetPosition) ? position_ : targetPosition;
}

// Callers only ask whether anything is in reach. It reads engageRadius, so tick must have updated
// that before a state handler runs.
SimUnit* PlatoonBomberAttackTask::findGroundTarget() const
{
    return platoon->findPlatoonTarget(searchCentre(), engageRadius,
                                      attacktask::specsOf(*platoon->brain(), kLandAttackGroundTargets), 0);
}

int32_t PlatoonBomberAttackTask::tick()
{
    AI_ZONE("PlatoonBomberAttackTask::tick");
    PlanetManager& pm = *platoon->planetManager();
    const int32_t now = platoon->brain()->world()->now();
    std::tie(position_, diameter) = platoon->positionAndDiameter(kAllSquads);
    const float half = diameter * 0.5f;
    const size_t n = platoon->numUnits(kAttackSquads);
    SimPlanet& planet = *platoon->planet();

    // Units outside kAttackSquads may remain, so the platoon is sent home rather than ended on the
    // spot.
    if (n == 0 && !returningToBase_) {
        returnToBase(now);
        return 10;
    }
    if (returningToBase_) {
        // With a diameter of 60 and a base radius of 100, the platoon counts as home once it is
        // nearer than 130.
        if (surfaceDistance(position_, destination_, planet) < half + pm.baseRadius())
            return giveUp();
    } else if ((state_ == Choosing || state_ == EnRoute) && action_ == kBomberAttackNoAction) {
        const IntelPosition* intel = attackDestination_ ? attackDestination_->intelPosition : nullptr;
        // Ten units at the choice give ceil(8.5) = 9, so the destination is dropped at eight or
        // fewer. A single unit gives ceil(0.85) = 1 and does not count as a loss while it lives.
        const bool lost = double(n) < std::ceil(0.85 * double(unitsAtDestinationChoice));
        // A place is done with when no enemy is known on a surface layer, or when all the surface
        // bits are marked cleared; a partly cleared place still counts as a goal.
        const bool cleared = intel && (!(intel->enemyLayers & kSurfaceLayers) ||
                                       (intel->clearedLayers & kSurfaceLayers) == kSurfaceLayers);
        if (lost || cleared) {
            // The state is Choosing after this, so the switch below looks for a new destination
            // within the same tick.
            reset(now, true);
        } else if (int64_t(lastMergeCheck) + kMergeIntervalMs < int64_t(now)) {
            lastMergeCheck = now;
            if (Platoon* other = platoon->manager()->findMergeablePlatoon(position_, kMergeRadius,
                                                                          PlatoonTaskType::BomberAttack, platoon)) {
                // The other platoon's units come into this one. The reset then makes the larger
                // group choose again, which also renews the unit count behind the loss test.
                other->transferUnitsTo(*platoon, -1);
                reset(now, true);
            }
        }
    }
    // A diameter of 80, weapon range 100 and sight range 120 give 20 + 120 = 140; an intel radius
    // of 150 would win over that. The state handlers search with this value, so it has to be set
    // before the switch.
    engageRadius = std::max(diameter * 0.25f + std::max(platoon->maxWeaponRangeForLayers(kSurfaceLayers),
                                                        platoon->maxSightRange(1)),
                            pm.intelRadius());
    switch (state_) {
    case Choosing:
        return choose(now);
    case AwaitingPath:
        return awaitPath();
    case EnRoute:
        return enRoute(now);
    case Attacking:
        return attacking(now);
    }
    ky::fatal("Unknown state reached in Platoon Air Attack Task");
}

int32_t PlatoonBomberAttackTask::choose(int32_t now)
{
    AIBrain& brain = *platoon->brain();
    StrategicManager* strategy = platoon->planetManager()->strategicManager();
    NeuralNetwork* net = brain.getNeuralNetwork(kNetworkName);
    if (net)
        net->ensureShape(bomberAttackNetworkShape(), [&brain](const std::string& line) { brain.log(line); });
    SimPlanet& planet = *platoon->planet();
    const float half = diameter * 0.5f;
    const bool moving = platoon->hasMovingUnits(kAllSquads);
    // Evaluated twice: first to decide whether a new place is needed, then again for setOff, when
    // destination_ may have changed. A zero destination counts as reached, so a platoon fresh from
    // a full reset always searches.
    auto reached = [&] {
        return isZero(destination_) || (surfaceDistance(destination_, position_, planet) < half && !moving);
    };
    IntelPosition* chosen = nullptr;
    if (reached() && strategy && net) {
        const ky::Vec3<float> found = strategy->findPlaceToAttackNeural(platoon->units(), position_, *net, 0.5f,
                                                                        kSurfaceLayers, kAirLayer, chosen, -1);
        // A zero result means no place was found; the old destination and unit count then stay as
        // they are.
        if (!isZero(found)) {
            if (attackDestination_ && found != destination_)
                releaseAttackDestination();
            destination_ = found;
            unitsAtDestinationChoice = uint32_t(platoon->numUnits(kAttackSquads));
        }
    }
    return setOff(now, strategy, reached(), chosen, kSurfaceLayers, 8);
}

int32_t PlatoonBomberAttackTask::enRoute(int32_t now)
{
    AIBrain& brain = *platoon->brain();
    if (findGroundTarget()) {
        NeuralNetwork* net = brain.getNeuralNetwork(kNetworkName);
        if (!net) {
            reset(now, true);
            return 10;
        }
        // The allies by their surface weapons, the enemies by their anti-air.
        const attacktask::Sides sides = attacktask::gatherSides(*platoon, searchCentre(), engageRadius);
        // Kept in the member for later picks. chooseAction takes its argument by value, so the
        // entries it strikes out stay intact here.
        outputs = net->evaluate(bomberAttackNetworkShape(),
                                attacktask::sideInputs(*platoon, sides, kSurfaceLayers, kAirLayer),
                                [&brain](const std::string& line) { brain.log(line); });
        chooseAction(outputs);
        if (action_ == kBomberAttackRunAway)
            releaseAttackDestination();
        // Merging stays off for the whole attack; reset turns it on again.
        platoon->mergeAllowed = false;
        lastDecisionTime = now;
        state_ = Attacking;
        return 10;
    }
    if (surfaceDistance(position_, lastPosition, *platoon->planet()) < 1.0f) {
        // Only an unbroken run of 20 ticks with less than 1.0 of movement counts, since one longer
        // move clears the counter. On the way home the task gives up; otherwise it looks for
        // another destination.
        if (++stuckTicks >= kStuckTicks) {
            if (returningToBase_)
                return giveUp();
            reset(now, true);
        }
    } else {
        stuckTicks = 0;
    }
    lastPosition = position_;
    return 10;
}

int32_t PlatoonBomberAttackTask::attacking(int32_t now)
{
    if (findGroundTarget()) {
        // A decision made at 20000 is open again from 28000. Picking a replacement for a dead
        // target does not restart this period.
        if (int64_t(now) >= int64_t(lastDecisionTime) + kDecisionMs) {
            if (action_ == kBomberAttackRunAway) {
                reset(now, !returningToBase_);
            } else {
                // Going back through EnRoute makes the next tick repeat the loss, cleared and
                // merge checks before the network is asked again. target_ is kept, so choosing the
                // same unit again does not repeat the attack order.
                action_ = kBomberAttackNoAction;
                state_ = EnRoute;
            }
            return 0;
        }
        // Following a living target moves the search centre along with it. Once it is dead, the
        // stored outputs supply the next pick.
        if (target_ && !target_->isDead())
            targetPosition = target_->getPosition(now);
        else if (action_ != kBomberAttackRunAway)
            chooseAction(outputs);
        return 10;
    }
    // With no target left, the destination is normally kept so the flight can go on. It is dropped
    // after a run away that is not already a return home, or when the place is marked cleared.
    bool full = !returningToBase_ && action_ == kBomberAttackRunAway;
    if (attacktask::markClearedInSight(*platoon, attackDestination_.get(), position_, 1, kSurfaceLayers))
        full = true;
    reset(now, full);
    return 10;
}

void PlatoonBomberAttackTask::chooseAction(std::vector<float> out)
{
    AIBrain& brain = *platoon->brain();
    auto runAway = [&] {
        action_ = kBomberAttackRunAway;
        ++brain.decisions[std::string("bomber ") + kBomberAttackOutputs[kBomberAttackRunAway].name];
        attacktask::runToSafeBase(*platoon, position_, InfluenceType::AntiAir, true);
    };
    // The fixed indices read below need all 14 outputs, so the size is checked first.
    if (out.size() != size_t(kBomberAttackOutputCount)) {
        // Never from a network of the checked shape.
        runAway();
        return;
    }
    // The bar is fixed before any output is struck out. With RunAway 0.3 and Commander 0.35 the
    // bar is 0.3, so the commander is tried first even if another output is 0.9. With RunAway 0.9
    // the bar is 0.5.
    const float t = std::min(out[kBomberAttackRunAway], 0.5f);
    NeuralNetwork* net = brain.getNeuralNetwork(kNetworkName);
    for (size_t attempt = 0; attempt < out.size(); ++attempt) {
        const bool last = attempt + 1 == out.size();
        const int32_t pick = out[kBomberAttackCommander] >= t ? kBomberAttackCommander : indexOfLargestOutput(out);
        if (pick == kBomberAttackRunAway && !last) {
            // A leading RunAway does not end the choice: it is struck out and the best attack must
            // still reach the bar. With RunAway 0.9 and an attack at 0.6, the attack is tried.
            out[size_t(pick)] = -1.0f;
            continue;
        }
        if (out[size_t(pick)] < t || pick == kBomberAttackRunAway) {
            if (platoon->planetManager()->mainBase()) {
                runAway();
                return;
            }
            action_ = kBomberAttackRunAway;
            out[size_t(pick)] = -1.0f;
            continue;
        }
        if (pick < 0 || pick >= kBomberAttackRunAway)
            ky::fatal("Unknown neural output reached in Platoon Bomber Attack Task");
        action_ = pick;
        // The unit types come from the network's own output info but the choice comes from the
        // table, so both must keep the same order.
        const std::string types = net ? net->outputInfo(pick).second : std::string();
        SimUnit* found = platoon->findPlatoonTarget(searchCentre(), engageRadius, attacktask::specsOf(brain, types),
                                                    kBomberAttackOutputs[size_t(pick)].choice);
        if (!found) {
            out[size_t(pick)] = -1.0f;
            continue;
        }
        // Compared before target_ is overwritten, so that attack can tell a new target from the
        // current one.
        const bool changed = found != target_.get();
        target_ = found;
        ++brain.decisions[std::string("bomber ") + kBomberAttackOutputs[size_t(pick)].name];
        attack(changed);
        return;
    }
    runAway();
}

void PlatoonBomberAttackTask::attack(bool changed)
{
    targetPosition = target_->getPosition(platoon->brain()->world()->now());
    // The target's planet id, as the other attacks give it.
    attacktask::aimWeapons(*platoon, target_.get());
    if (changed)
        platoon->attackTarget(target_.get(), kAttackSquads);
    // The Defense and Escort squads circle the target's position instead of joining the attack
    // order; a diameter of 60 is raised to 100 here.
    platoon->patrol(platoon->planet(), targetPosition, std::max(100.0f, diameter), false,
                    int32_t(PlatoonSquadType::Defense) | int32_t(PlatoonSquadType::Escort));
}

void PlatoonBomberAttackTask::reset(int32_t now, bool clearDestination)
{
    state_ = Choosing;
    action_ = kBomberAttackNoAction;
    // Without clearDestination the platoon keeps its goal and its current orders, and choose can
    // carry on towards the same place.
    if (clearDestination) {
        destination_ = {};
        releaseAttackDestination();
        platoon->moveTo(platoon->planet(), position_, false, true, kAllSquads);
    }
    lastPosition = {};
    target_ = nullptr;
    targetPosition = {};
    // Counting from now puts the next merge check a full interval away.
    lastMergeCheck = now;
    lastDecisionTime = 0;
    stuckTicks = 0;
    outputs.clear();
    platoon->mergeAllowed = true;
}

float PlatoonBomberAttackTask::pathCost(const ky::Vec3<float>& position, float radius)
{
    // Paths are priced by anti-air influence, the same kind that a run away is steered by.
    return attacktask::hostileThreatCost(*platoon, position, radius, InfluenceType::AntiAir, 5.0f);
}

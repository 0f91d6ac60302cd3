/*
 * Drives a ground platoon through choosing a place, travelling and fighting, one step per tick().
 * The network's scores pick both a kind of target and a manner of attack (plain, at range, micro);
 * chooseAction() gives the first orders and engage() renews them in the same manner while the
 * target lives. When a platoon has to run from enemies with air influence it posts a request for
 * air support, which fighter platoons can serve. That request is shared by reference, so it must
 * be withdrawn through releaseAirSupport() before the platoon goes away. reset() ends a round and
 * returns everything to choosing.
 */
#include "ai/platoons/LandAttackTask.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <tuple>

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/NeuralNetwork.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/platoons/AttackTaskSupport.h"
#include "ai/platoons/Platoon.h"
#include "ai/platoons/PlatoonManager.h"
#include "ai/strategy/AttackDestination.h"
#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/IntelManager.h"
#include "ai/strategy/NeuralNetInputs.h"
#include "ai/strategy/PathRequest.h"
#include "ai/strategy/StrategicManager.h"
#include "ky/Fatal.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/OrderSupport.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "specs/UnitSpecSet.h"
#include "specs/UnitTypeDB.h"
#include "trelproto/records/TargetMessage.h"

// Taking away (Orbital - Land) rather than Orbital keeps structures that are both orbital and on
// land. advance() and engage() use the set to see whether there is anything to fight.
const char* const kLandAttackGroundTargets = "(Mobile - Air - Orbital) | (Structure - (Orbital - Land))";

namespace {

constexpr const char* kNetworkName = "land_attack";
// Squad values are bits: they are joined with | to address several squads in one call.
constexpr int32_t kGeneral = int32_t(PlatoonSquadType::General);
constexpr int32_t kFast = int32_t(PlatoonSquadType::Fast);
constexpr int32_t kArtillery = int32_t(PlatoonSquadType::Artillery);
constexpr int32_t kClose = int32_t(PlatoonSquadType::Close);
constexpr int32_t kDefense = int32_t(PlatoonSquadType::Defense);
constexpr int32_t kSuicide = int32_t(PlatoonSquadType::Suicide);

}  // namespace

namespace {

constexpr const char* kFastUnits =
    "(Bot & Mobile) - Fabber - AirDefense - Construction - Artillery - Heavy - SelfDestruct - Deconstruction - Titan";

}  // namespace

// Fifteen target groups in three manners each (plain, " Range", " Micro"),
// then RunAway; the criterion is Platoon::findPlatoonTarget's.
const std::array<AttackNetworkOutput, kLandAttackOutputCount> kLandAttackOutputs{{
    {"Attack Weakest", kLandAttackGroundTargets, 5},
    {"Attack Weakest Range", kLandAttackGroundTargets, 5},
    {"Attack Weakest Micro", kLandAttackGroundTargets, 5},
    {"Attack Highest  DPS", kLandAttackGroundTargets, 1},
    {"Attack Highest  DPS Range", kLandAttackGroundTargets, 1},
    {"Attack Highest  DPS Micro", kLandAttackGroundTargets, 1},
    {"Attack Closest", kLandAttackGroundTargets, 0},
    {"Attack Closest Range", kLandAttackGroundTargets, 0},
    {"Attack Closest Micro", kLandAttackGroundTargets, 0},
    {"Attack Highest  Value", kLandAttackGroundTargets, 2},
    {"Attack Highest  Value Range", kLandAttackGroundTargets, 2},
    {"Attack Highest  Value Micro", kLandAttackGroundTargets, 2},
    {"Attack Mobile Artillery", "(((Tank | Bot) & Mobile) & Artillery) - Titan", 1},
    {"Attack Mobile Artillery Range", "(((Tank | Bot) & Mobile) & Artillery) - Titan", 1},
    {"Attack Mobile Artillery Micro", "(((Tank | Bot) & Mobile) & Artillery) - Titan", 1},
    {"Attack FastUnits", kFastUnits, 1},
    {"Attack FastUnits Range", kFastUnits, 1},
    {"Attack FastUnits Micro", kFastUnits, 1},
    {"Attack Mobile Units", "Mobile - Air - Orbital - Titan", 1},
    {"Attack Mobile Units Range", "Mobile - Air - Orbital - Titan", 1},
    {"Attack Mobile Units Micro", "Mobile - Air - Orbital - Titan", 1},
    {"Attack Combat Fab", "(Tank | Bot) & Mobile & Construction", 4},
    {"Attack Combat Fab Range", "(Tank | Bot) & Mobile & Construction", 4},
    {"Attack Combat Fab Micro", "(Tank | Bot) & Mobile & Construction", 4},
    {"Attack Fabber", "Fabber - Air - Orbital", 4},
    {"Attack Fabber Range", "Fabber - Air - Orbital", 4},
    {"Attack Fabber Micro", "Fabber - Air - Orbital", 4},
    {"Attack Resource", "Structure & (MetalProduction | EnergyProduction)", 3},
    {"Attack Resource Range", "Structure & (MetalProduction | EnergyProduction)", 3},
    {"Attack Resource Micro", "Structure & (MetalProduction | EnergyProduction)", 3},
    {"Attack Factory", "Structure & Construction - (Orbital - Land)", 4},
    {"Attack Factory Range", "Structure & Construction - (Orbital - Land)", 4},
    {"Attack Factory Micro", "Structure & Construction - (Orbital - Land)", 4},
    {"Attack Teleporter", "Structure & Teleporter", 5},
    {"Attack Teleporter Range", "Structure & Teleporter", 5},
    {"Attack Teleporter Micro", "Structure & Teleporter", 5},
    {"Attack Anti Surface Defense", "Structure & SurfaceDefense", 1},
    {"Attack Anti Surface Defense Range", "Structure & SurfaceDefense", 1},
    {"Attack Anti Surface Defense Micro", "Structure & SurfaceDefense", 1},
    {"Attack Other Defense", "(Structure & Defense) - Wall - SurfaceDefense - Orbital", 1},
    {"Attack Other Defense Range", "(Structure & Defense) - Wall - SurfaceDefense - Orbital", 1},
    {"Attack Other Defense Micro", "(Structure & Defense) - Wall - SurfaceDefense - Orbital", 1},
    {"Attack Commander", "Commander", 0},
    {"Attack Commander Range", "Commander", 0},
    {"Attack Commander Micro", "Commander", 0},
    {"RunAway", "", -1},
}};

// Built on first use from the table and kept. network() and the evaluation in advance() share it,
// so output indices stay matched to the rows of kLandAttackOutputs.
const NeuralNetworkShape& landAttackNetworkShape()
{
    static const NeuralNetworkShape shape = attacktask::networkShape(kLandAttackOutputs);
    return shape;
}

PlatoonLandAttackTask::PlatoonLandAttackTask(Platoon* platoon, int32_t lastMergeCheck)
    : NetworkAttackTask(platoon), lastMergeCheck_(lastMergeCheck)
{
}

PlatoonLandAttackTask::~PlatoonLandAttackTask()
{
    // The request holds a plain pointer to the platoon and may outlive this task in a fighter
    // task's reference, so the pointer has to be cleared here.
    releaseAirSupport();
    target_ = nullptr;
}

// A success leaves the request standing until reset() or the destructor withdraws it.
void PlatoonLandAttackTask::finish(bool success)
{
    if (!success)
        releaseAirSupport();
}

// Fits the network to the table before choose() uses it. Null when the brain has none, in which
// case choose() searches for no place.
NeuralNetwork* PlatoonLandAttackTask::network()
{
    AIBrain& brain = *platoon->brain();
    NeuralNetwork* net = brain.getNeuralNetwork(kNetworkName);
    if (net)
        net->ensureShape(landAttackNetworkShape(), [&brain](const std::string& line) { brain.log(line); });
    return net;
}

int32_t PlatoonLandAttackTask::tick()
{
    AI_ZONE("PlatoonLandAttackTask::tick");
    AIBrain& brain = *platoon->brain();
    PlanetManager& pm = *platoon->planetManager();
    const int32_t now = brain.world()->now();
    std::tie(position_, diameter) = platoon->positionAndDiameter(kAllSquads);
    const float half = diameter / 2;
    const size_t n = platoon->numUnits(kAttackSquads);
    SimPlanet& planet = *platoon->planet();

    // Tested before the arrival check, so a platoon that has just lost its last attacker is first
    // sent home and is judged by distance from a later tick on.
    if (n == 0 && !returningToBase_) {
        returnToBase(now);
        return 10;
    }
    if (returningToBase_ && surfaceDistance(position_, destination_, planet) < half + pm.baseRadius())
        return giveUp();
    // Leaves a decision in progress alone; once engage() lets it expire, action_ is clear again
    // and these checks resume.
    if (!returningToBase_ && (state_ == Choosing || state_ == Advancing) && action_ == kLandAttackNoAction) {
        const IntelPosition* intel = attackDestination_ ? attackDestination_->intelPosition : nullptr;
        // With 7 units at the choice the limit is ceil(5.95) = 6: 6 left carry on, 5 choose anew.
        const bool lost = double(n) < std::ceil(0.85 * double(unitsAtDestinationChoice_));
        // All surface layers must be marked cleared; one of them is not enough while enemies are
        // noted in any. Without an intel position the place never counts as cleared.
        const bool cleared = intel && (!(intel->enemyLayers & kSurfaceLayers) ||
                                       (intel->clearedLayers & kSurfaceLayers) == kSurfaceLayers);
        if (lost || cleared) {
            // Sets Choosing, so the switch below goes straight on to choose().
            reset(now, true);
        } else if (int64_t(now) > int64_t(lastMergeCheck_) + kMergeIntervalMs) {
            // Written before the search, so a failed one is not repeated until the interval has
            // passed.
            lastMergeCheck_ = now;
            if (Platoon* other = platoon->manager()->findMergeablePlatoon(position_, kMergeRadius,
                                                                          PlatoonTaskType::LandAttack, platoon)) {
                // Every unit keeps its squad.
                other->transferUnitsTo(*platoon, -1);
                reset(now, true);
            }
        }
    }
    // The reach used for finding targets and for gathering both sides. With diameter 100, weapon
    // range 90 and sight 110 it is 25 + 110 = 135, or the intel radius if that is larger.
    engageRadius_ = std::max(pm.intelRadius(), diameter / 4 + std::max(platoon->maxWeaponRangeForLayers(kSurfaceLayers),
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
    ky::fatal("Unknown state reached in Platoon Land Attack Task");
}

// Searches only when no destination is set or the platoon stands at it; a destination kept by
// reset() is travelled to without a new search.
int32_t PlatoonLandAttackTask::choose(int32_t now)
{
    PlanetManager& pm = *platoon->planetManager();
    StrategicManager* strategy = pm.strategicManager();
    NeuralNetwork* net = network();
    SimPlanet& planet = *platoon->planet();
    const float half = diameter / 2;
    const bool moving = platoon->hasMovingUnits(kAllSquads);
    auto reached = [&] {
        return isZero(destination_) || (surfaceDistance(destination_, position_, planet) < half && !moving);
    };
    if (reached() && strategy && net) {
        IntelPosition* chosen = nullptr;
        // Held in a local first: when nothing is found, destination_, its intel and the claim stay
        // as they were.
        const ky::Vec3<float> found =
            strategy->findPlaceToAttackNeural(platoon->units(), position_, *net, 0.5f, kSurfaceLayers, kSurfaceLayers,
                                              chosen, platoon->layersCanAttackFrom());
        if (!isZero(found)) {
            // A claim on the old spot would hold it covered for nobody.
            if (attackDestination_ && found != destination_)
                releaseAttackDestination();
            destination_ = found;
            // A member, because a later tick may call setOff() for the same destination without
            // searching again and still has to pass its intel position.
            destinationIntel = chosen;
            // The strength that tick() measures losses against.
            unitsAtDestinationChoice_ = uint32_t(platoon->numUnits(kAttackSquads));
        }
    }
    // reached() is evaluated again here, so it tells whether there is somewhere new to go after
    // the search.
    return setOff(now, strategy, reached(), destinationIntel, kSurfaceLayers, 0);
}

using attacktask::specsOf;

int32_t PlatoonLandAttackTask::advance(int32_t now)
{
    AIBrain& brain = *platoon->brain();
    const UnitSpecSet ground = specsOf(brain, kLandAttackGroundTargets);
    // Serves as a yes or no; the unit to attack is found in chooseAction() by the chosen output's
    // own types.
    if (!platoon->findPlatoonTarget(position_, engageRadius_, ground, 0)) {
        // Compares squared length, so moving less than one unit since the last tick counts as
        // standing still. Still ticks must come in a row, as any movement sets the count back to
        // 0.
        if (ky::lengthSquared(position_ - lastPosition) < 1.0f) {
            if (++stuckTicks_ >= kStuckTicks) {
                // On the way home, being stuck ends the task; otherwise a new place is chosen.
                if (returningToBase_)
                    return giveUp();
                reset(now, true);
                return 10;
            }
        } else {
            stuckTicks_ = 0;
        }
        lastPosition = position_;
        return 10;
    }

    // Both sides of the fight as the network sees them.
    StrategicManager& strategy = *platoon->planetManager()->strategicManager();
    const attacktask::Sides sides = attacktask::gatherSides(*platoon, position_, engageRadius_);
    const NeuralNetInputs inputs = attacktask::sideInputs(*platoon, sides, kSurfaceLayers);
    NeuralNetwork* net = brain.getNeuralNetwork(kNetworkName);
    if (!net) {
        reset(now, true);
        return 10;
    }
    // Saved for engage(), which chooses again from these scores if the target dies. The call below
    // works on a copy, so struck entries are whole again next time.
    outputs_ = net->evaluate(landAttackNetworkShape(), inputs, [&brain](const std::string& line) { brain.log(line); });
    chooseAction(outputs_);
    if (action_ == kLandAttackRunAway) {
        // Air support is asked for only if the gathered enemies have air influence; fighters would
        // find nothing to attack otherwise.
        if (strategy.threatForUnitGroup(sides.enemyList, InfluenceType::Air) > 0)
            requestAirSupport();
        releaseAttackDestination();
    } else {
        // A platoon that attacks withdraws its call. This drops the first reference, so a fighter
        // task serving it sees a use count of 1 and chooses anew.
        releaseAirSupport();
    }
    // Holds until reset(), even when the platoon goes back to Advancing for another decision.
    platoon->mergeAllowed = false;
    lastDecisionTime = now;
    state_ = Engaging;
    return 10;
}

int32_t PlatoonLandAttackTask::engage(int32_t now)
{
    AIBrain& brain = *platoon->brain();
    const UnitSpecSet ground = specsOf(brain, kLandAttackGroundTargets);
    if (!platoon->findPlatoonTarget(position_, engageRadius_, ground, 0)) {
        // A flight gives up its destination, but not on the way home, where destination_ is the
        // base point.
        bool clear = !returningToBase_ && action_ == kLandAttackRunAway;
        // Called whatever clear already is, so that the place is marked even after a flight.
        if (attacktask::markClearedInSight(*platoon, attackDestination_.get(), position_, 1, kSurfaceLayers))
            clear = true;
        reset(now, clear);
        return 10;
    }
    // The sum is taken in 64 bits to avoid overflow. After kDecisionMs a flight ends in a reset,
    // while an attack returns to advance() without delay for a new evaluation.
    if (int64_t(now) >= int64_t(lastDecisionTime) + kDecisionMs) {
        if (action_ == kLandAttackRunAway) {
            reset(now, !returningToBase_);
        } else {
            action_ = kLandAttackNoAction;
            // target_ is kept, so picking the same unit again counts as unchanged and the plain
            // attack order is not repeated.
            state_ = Advancing;
        }
        return 0;
    }
    if (!target_ || target_->isDead()) {
        if (action_ != kLandAttackRunAway)
            chooseAction(outputs_);
    } else {
        // The target is alive: renew the orders in the manner of the last choice. Passing false
        // marks it as unchanged, which skips attackTarget() but still updates aim and distance.
        switch (mode_) {
        case Plain:
            attackPlain(false);
            break;
        case AtRange:
            attackAtRange(false);
            break;
        case Micro:
            attackMicro(false);
            break;
        default:
            break;
        }
    }
    return 10;
}

// Goes through the scores from the best down and strikes out with -1 each output that is barred or
// finds no target. Each pass strikes one entry or returns, so as many passes as outputs are
// enough. Working on its own copy matters, because engage() calls it again with the saved scores.
void PlatoonLandAttackTask::chooseAction(std::vector<float> outputs)
{
    AIBrain& brain = *platoon->brain();
    PlanetManager& pm = *platoon->planetManager();
    if (outputs.size() != size_t(kLandAttackOutputCount)) {
        // Never from a network of the checked shape.
        action_ = kLandAttackRunAway;
        runAway();
        return;
    }
    // At most 0.5, and lower if RunAway scored lower: 0.8 gives 0.5, 0.2 gives 0.2. It is read
    // before the loop strikes that entry out.
    float threshold = outputs[kLandAttackRunAway] < 0.5f ? outputs[kLandAttackRunAway] : 0.5f;
    // With suicide units and none of the general, fast, artillery or close squads, an attack needs
    // no more than a score of 0; struck entries at -1 still fail.
    if (platoon->numUnits(kSuicide) > 0 && platoon->numUnits(kGeneral | kFast | kArtillery | kClose) == 0)
        threshold = 0;
    NeuralNetwork* net = brain.getNeuralNetwork(kNetworkName);
    const size_t attempts = outputs.size();
    for (size_t attempt = 0; attempt < attempts; ++attempt) {
        const bool last = attempt + 1 == attempts;
        // Outputs 42 to 44 are the three Commander attacks and go first if one reaches the
        // threshold. With threshold 0.4, a Commander score of 0.45 beats a Weakest score of 0.9.
        // Once they fail and are struck out, the best of all outputs is taken.
        int32_t best = 42 + indexOfLargestOutput(std::span<const float>(outputs).subspan(42, 3));
        if (threshold > outputs[size_t(best)])
            best = indexOfLargestOutput(outputs);
        // RunAway does not win by its own score; it has already acted through the threshold, and
        // striking it out lets the best attack be compared with that.
        if (best == kLandAttackRunAway && !last) {
            outputs[size_t(best)] = -1.0f;
            continue;
        }
        if (threshold > outputs[size_t(best)] || best == kLandAttackRunAway) {
            action_ = kLandAttackRunAway;
            if (pm.mainBase()) {
                ++brain.decisions[kLandAttackOutputs[kLandAttackRunAway].name];
                runAway();
                return;
            }
            // Without a main base there is no flight from here. The entries left score no higher,
            // so they are struck out until the loop ends.
            outputs[size_t(best)] = -1.0f;
            continue;
        }
        if (best < 0 || best >= kLandAttackRunAway)
            ky::fatal("Unknown neural output reached in Platoon Land Attack Task");
        // Set before the check because isActionAllowed() reads action_. If this output fails, a
        // later pass or the code after the loop overwrites it.
        action_ = best;
        if (!isActionAllowed()) {
            outputs[size_t(best)] = -1.0f;
            continue;
        }
        const std::string types = net ? net->outputInfo(best).second : std::string();
        UnitTypeDB* db = brain.armyUnitTypeDB();
        const UnitSpecSet specs = db ? db->evalExpressionCached(types) : UnitSpecSet{};
        SimUnit* found =
            platoon->findPlatoonTarget(position_, engageRadius_, specs, kLandAttackOutputs[size_t(best)].choice);
        // No unit of this kind in reach: move on to the next best output.
        if (!found) {
            outputs[size_t(best)] = -1.0f;
            continue;
        }
        const bool changed = found != target_.get();
        target_ = found;
        ++brain.decisions[kLandAttackOutputs[size_t(best)].name];
        // The table holds three manners per group in fixed order, so the remainder is the manner:
        // output 13, "Attack Mobile Artillery Range", gives 1 and is fought at range. Reordering
        // the table would break this and the Commander block at 42.
        switch (best % 3) {
        case Plain:
            attackPlain(changed);
            break;
        case AtRange:
            attackAtRange(changed);
            break;
        default:
            attackMicro(changed);
            break;
        }
        return;
    }
    // Nothing to attack: a run away like the network's own.
    action_ = kLandAttackRunAway;
    ++brain.decisions[kLandAttackOutputs[kLandAttackRunAway].name];
    runAway();
}

// Plain attacks are open to every platoon. On planets with a radius below 300 the other two are
// barred; above that a micro_type of 1 opens Range and 2 opens Micro as well. Range also needs a
// unit in the general, fast or artillery squad.
bool PlatoonLandAttackTask::isActionAllowed() const
{
    if (action_ < 0 || action_ >= kLandAttackRunAway)
        return false;
    const AIPersonality& personality = platoon->brain()->personality();
    const float radius = platoon->planet()->getRadius();
    switch (action_ % 3) {
    case AtRange:
        return platoon->numUnits(kGeneral | kFast | kArtillery) > 0 && radius >= 300 && personality.micro_type >= 1;
    case Micro:
        return radius >= 300 && personality.micro_type >= 2;
    default:
        return true;
    }
}

// The order of the list decides: with artillery and fast units but no general ones, the defenders
// go with the artillery. The result is 0 when there are no defenders or none of these squads has
// units.
int32_t PlatoonLandAttackTask::escortedSquad() const
{
    if (platoon->numUnits(kDefense) == 0)
        return 0;
    for (int32_t squad : {kGeneral, kArtillery, kFast, kClose, kSuicide}) {
        if (platoon->numUnits(squad) > 0)
            return squad;
    }
    return 0;
}

void PlatoonLandAttackTask::aimWeapons()
{
    attacktask::aimWeapons(*platoon, target_.get());
}

// The attack order is given once per target, while the defense squad is kept in place on every
// call, at the average weapon range of the squad it escorts.
void PlatoonLandAttackTask::attackPlain(bool changed)
{
    mode_ = Plain;
    aimWeapons();
    const int32_t e = escortedSquad();
    SimPlanet* planet = platoon->planet();
    if (changed)
        platoon->attackTarget(target_.get(), kAttackSquads);
    platoon->keepTargetAtRange(planet, target_.get(), platoon->avgMaxWeaponRangeForLayers(e), changed, kDefense);
}

void PlatoonLandAttackTask::attackAtRange(bool changed)
{
    mode_ = AtRange;
    aimWeapons();
    SimPlanet* planet = platoon->planet();
    // One average range for the whole platoon. The two calls below use a mask and its complement,
    // so artillery and all other squads each get their order once.
    const float r = platoon->avgMaxWeaponRangeForLayers(kAllSquads);
    platoon->keepTargetAtRange(planet, target_.get(), r, changed, kArtillery);
    platoon->keepTargetAtRange(planet, target_.get(), r, changed, ~kArtillery);
}

// Each squad fights in its own way: close and suicide units go straight in, artillery and general
// units hold their own average range, fast units move around the target.
void PlatoonLandAttackTask::attackMicro(bool changed)
{
    mode_ = Micro;
    aimWeapons();
    const int32_t e = escortedSquad();
    SimPlanet* planet = platoon->planet();
    // Adds the defenders to the one squad they escort. If that is the general squad,
    // with(kGeneral) covers both and the others stay alone; with 0 no squad matches and the
    // defenders are left out.
    auto with = [e](int32_t squad) { return squad | (e == squad ? kDefense : 0); };
    // These two squads need no upkeep while the target stays the same, so their order is given
    // only once.
    if (changed) {
        platoon->attackTarget(target_.get(), with(kClose));
        platoon->attackTarget(target_.get(), with(kSuicide));
    }
    platoon->keepTargetAtRange(planet, target_.get(), platoon->avgMaxWeaponRangeForLayers(kArtillery), changed,
                               with(kArtillery));
    platoon->keepTargetAtRange(planet, target_.get(), platoon->avgMaxWeaponRangeForLayers(kGeneral), changed,
                               with(kGeneral));
    platoon->microAroundTarget(planet, target_.get(), platoon->avgMaxWeaponRangeForLayers(kFast), changed,
                               with(kFast));
}

void PlatoonLandAttackTask::runAway()
{
    // Takes back any manner left over from the last attack.
    mode_ = Plain;
    attacktask::runToSafeBase(*platoon, position_, InfluenceType::AntiSurface);
}

// Ends the round in whichever state it was. With clearDestination false, the destination, its
// intel and the claim survive and choose() continues towards them; the target, the scores and the
// air support request go in both cases.
void PlatoonLandAttackTask::reset(int32_t now, bool clearDestination)
{
    state_ = Choosing;
    action_ = kLandAttackNoAction;
    if (clearDestination) {
        destination_ = {};
        destinationIntel = nullptr;
        releaseAttackDestination();
        // Stop where it stands.
        platoon->moveTo(platoon->planet(), position_, false, true, kAllSquads);
    }
    lastPosition = {};
    target_ = nullptr;
    releaseAirSupport();
    // Counts as a merge check, so the next search for a partner waits a full interval.
    lastMergeCheck_ = now;
    lastDecisionTime = 0;
    stuckTicks_ = 0;
    outputs_.clear();
    platoon->mergeAllowed = true;
}

// Based on hostile anti-surface influence, as in runAway(), where the fighter task uses anti-air.
float PlatoonLandAttackTask::pathCost(const ky::Vec3<float>& position, float radius)
{
    return attacktask::hostileThreatCost(*platoon, position, radius, InfluenceType::AntiSurface, 5.0f);
}

void PlatoonLandAttackTask::requestAirSupport()
{
    // Withdraws an earlier request first; overwriting the reference alone would leave its platoon
    // pointer set for a fighter task still holding it.
    releaseAirSupport();
    if (StrategicManager* strategy = platoon->planetManager()->strategicManager())
        airSupportRequest_ = strategy->addAirSupportRequest(platoon);
}

void PlatoonLandAttackTask::releaseAirSupport()
{
    if (!airSupportRequest_)
        return;
    // Must come before the reference is dropped, while the request can still be reached. A fighter
    // task that holds it then finds no platoon to fly to, and the use count falls as well.
    airSupportRequest_->platoon = nullptr;
    airSupportRequest_ = nullptr;
}

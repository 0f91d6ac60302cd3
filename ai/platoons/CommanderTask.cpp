/*
 * Runs the commander's platoon as a state machine: each tick refreshes the position, checks for
 * danger, may fire the secondary weapon, and then hands over to the method for the current state.
 * State changes go through setState, which releases what the old state held, so a job's data is
 * stored before its state is entered and read before it is left. Outside a transfer, danger resets
 * the state to Idle ahead of that hand-over. The helpers at the top turn the influence map into
 * the numbers that the danger, firing and defence rules compare.
 */
#include "ai/platoons/CommanderTask.h"

#include <cmath>
#include <limits>

#include "ai/AIBrain.h"
#include "ai/AITeleporter.h"
#include "ai/AIUnitInfo.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/BuildItem.h"
#include "ai/EconomyManager.h"
#include "ai/FabberManager.h"
#include "ai/FactoryManager.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/platoons/Platoon.h"
#include "ai/platoons/PlatoonManager.h"
#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/StrategicManager.h"
#include "ky/Fatal.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/tools/SimTool.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/units/Teleporter.h"
#include "sim/units/Transporter.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"
#include "trelproto/records/TargetMessage.h"

namespace {

constexpr float kSqrt2 = 1.41421356f;

// Hostile threat read from the planet's influence map: around a point (the
// items whose influence reaches it), at a point (the items inside), and the
// list of the items inside, largest first. No strategic manager (a planet
// being shut down) reads as no threat.
InfluenceMap* influenceOf(const PlanetManager& pm)
{
    return pm.strategicManager() ? pm.strategicManager()->influenceMap() : nullptr;
}

float hostileThreat(const PlanetManager& pm, const ky::Vec3<float>& p, float radius, InfluenceType type)
{
    InfluenceMap* map = influenceOf(pm);
    return map ? map->getThreatForPosition(p, radius, 0, type) : 0.0f;
}

float hostileThreatAt(const PlanetManager& pm, const ky::Vec3<float>& p, float radius, InfluenceType type)
{
    InfluenceMap* map = influenceOf(pm);
    return map ? map->getThreatAtPosition(p, radius, 0, type) : 0.0f;
}

// Land entries, then Naval ones, one list.
std::vector<ThreatEntry> hostileSurfaceThreatsAt(const PlanetManager& pm, const ky::Vec3<float>& p, float radius)
{
    std::vector<ThreatEntry> list, naval;
    if (InfluenceMap* map = influenceOf(pm)) {
        map->getThreatsAtPosition(p, radius, InfluenceType::Land, list);
        map->getThreatsAtPosition(p, radius, InfluenceType::Naval, naval);
    }
    // The joined list is not sorted overall: a weak Land entry can stand before a strong Naval
    // one. Callers must scan the whole list, not take the first entry.
    for (ThreatEntry& e : naval)
        list.push_back(std::move(e));
    return list;
}

// A safe, solid planet where the army has no presence (orbital units
// count as presence), through a teleporter when asked: the strategic
// manager's expansion answer for the commander's planet manager.
SimPlanet* planetWithoutPresence(PlanetManager& pm, bool byTeleporter)
{
    StrategicManager* strategy = pm.strategicManager();
    return strategy ? strategy->findPlanetWithoutPresence(false, true, true, true, byTeleporter) : nullptr;
}

// Adds up the spec's values over influence types 0 to 15. A unit without a spec counts as 0, which
// makes isDangerous treat any hostile threat above 0 as danger.
float ownThreatOf(AIBrain& brain, const SimUnit& unit)
{
    if (!unit.spec())
        return 0;
    const AISpecInfo& info = brain.getSpecInfo(unit.spec());
    float sum = 0;
    for (uint32_t t = 0; t < 16; ++t)
        sum += info.value(InfluenceType(t));
    return sum;
}

}  // namespace

// With no unit or several, commander_ stays null and tick returns -1 before it reaches the methods
// that use the commander.
PlatoonCommanderTask::PlatoonCommanderTask(Platoon* platoon, int32_t lastTargetTime, int32_t assistStartTime)
    : PlatoonTask(platoon), lastTargetTime(lastTargetTime), assistStartTime(assistStartTime)
{
    const std::vector<SimUnit*> units = platoon->units();
    AIBrain& brain = *platoon->brain();
    if (units.size() != 1) {
        brain.log("PlatoonCommanderTask: This task currently only supports 1 commander per task.");
        return;
    }
    commander_ = units.front();
    const UnitSpec* spec = commander_->spec();
    // The index comes from the spec, so it is checked against the tools the unit really has.
    // Without such a tool the pointer stays null and fireAtThreats does nothing.
    if (spec && spec->secondaryWeaponIndex >= 0 && size_t(spec->secondaryWeaponIndex) < commander_->tools().size())
        secondaryWeapon = commander_->tools()[size_t(spec->secondaryWeaponIndex)]->asWeapon();
    platoon->transferring = true;
    if (UnitTypeDB* db = brain.armyUnitTypeDB()) {
        // The order of this list is its meaning: defendingHome uses the index to limit which
        // enemies may replace the current target. Without a unit type database the list stays
        // empty and that search picks nobody.
        defendPriorities.push_back(db->evalExpressionCached("Fabber - Air - Orbital"));
        defendPriorities.push_back(db->getSpecsOfType(uint8_t(UnitType::Commander)));
        defendPriorities.push_back(db->evalExpressionCached("Mobile - Air"));
        defendPriorities.push_back(db->evalExpressionCached("Structure - Wall"));
    }
}

PlatoonCommanderTask::~PlatoonCommanderTask() = default;

// One of the three rules is enough. With an own threat of 1000, hostile threat 500 is danger at
// full health, hostile threat 10 is danger once health is 0.45 or less, and health of 0.35 or less
// is danger with no threat at all.
bool PlatoonCommanderTask::isDangerous(float threat, float ownThreat, float health)
{
    // No threat is no danger by the threat rule, even for a commander whose
    // own threat is 0 (0 >= 0.5 x 0 would keep such a commander from ever
    // working).
    return (threat > 0 && threat >= 0.5f * ownThreat) || (threat > 0 && health <= 0.45f) || health <= 0.35f;
}

// Counts checks, not time, so one tick should call it once at most. The limit 0.01 is 0.1 squared,
// as the length is squared too. Each check compares with the one before, so a creep of 0.09 per
// check still counts as still, while one larger step restarts the count.
bool PlatoonCommanderTask::isStill()
{
    if (ky::lengthSquared(position - lastPosition) < 0.01f) {
        if (++stillTicks >= kStillChecks)
            return true;
    } else {
        stillTicks = 0;
    }
    lastPosition = position;
    return false;
}

// Leaving a state here releases what it held: the build assignment, assist link and reserved site,
// or the transfer's planet with its base or teleporter. The clean-up runs even when the new state
// equals the old one, and the still count restarts on every call.
void PlatoonCommanderTask::setState(int32_t next)
{
    if (state_ == Building || state_ == Assisting) {
        if (commander_) {
            AIUnitInfo& info = platoon->brain()->getUnitInfo(commander_.get());
            info.clearBuildAssignment();
            info.stopAssisting();
        }
        buildReservation.reset();
    }
    if (state_ == TransferByLander) {
        destinationPlanet = nullptr;
        transferBase = nullptr;
    }
    if (state_ == TransferByTeleporter) {
        destinationPlanet = nullptr;
        teleporter = nullptr;
    }
    stillTicks = 0;
    state_ = next;
}

// A zero vector means that a rally point is not set. The last resort is the commander's own
// position, which makes the distance home zero, so no walk home is ordered. It relies on tick
// having refreshed position first.
ky::Vec3<float> PlatoonCommanderTask::homePosition() const
{
    const PlanetManager& pm = *platoon->planetManager();
    if (!isZero(pm.landRallyPoint()))
        return pm.landRallyPoint();
    if (!isZero(pm.navalRallyPoint()))
        return pm.navalRallyPoint();
    // The home base is the main base until the strategic manager picks one.
    if (const BaseManager* home = pm.mainBase())
        return home->center();
    return position;
}

bool PlatoonCommanderTask::isIdle() const
{
    // The second branch is a temporary, so the conditional yields a copy of the order list, which
    // the reference keeps alive. A missing handler, an empty list and a null first entry all read
    // as idle.
    const auto& orders = commander_->orderHandler ? commander_->orderHandler->orders
                                                  : std::vector<ky::Ref<SimOrder>>{};
    return orders.empty() || !orders.front();
}

// In danger this drops the current job by going to Idle, so that the same tick can send the
// commander home. A transfer is left alone, because going to Idle would clear its destination on
// the way.
void PlatoonCommanderTask::checkDanger(float radius)
{
    if (state_ == TransferByLander || state_ == TransferByTeleporter) {
        inDanger_ = false;
        return;
    }
    PlanetManager& pm = *platoon->planetManager();
    bool backup = pm.fabberManager() && pm.fabberManager()->hasFabbersOnPlanet(true, true);
    for (const ky::Ref<BaseManager>& b : pm.bases()) {
        if (b->isLive() && b->factoryManager() && !b->factoryManager()->units().empty())
            backup = true;
    }
    const float t =
        hostileThreat(pm, position, radius, InfluenceType::Land) + hostileThreat(pm, position, radius, InfluenceType::Naval);
    const float health = commander_->getHealthFraction(platoon->brain()->world()->now());
    if (isDangerous(t, ownThreatOf(*platoon->brain(), *commander_), health) && backup) {
        inDanger_ = true;
        setState(Idle);
    } else {
        inDanger_ = false;
    }
}

// Scores each live enemy in range by the Land and Naval threat inside the splash radius around it,
// so a crowd can beat a stronger single unit: three neighbours of 150 score 450 against 300 for
// one alone. The result tells tick whether a shot was ordered.
bool PlatoonCommanderTask::fireAtThreats()
{
    if (!secondaryWeapon || !secondaryWeapon->hasAmmo())
        return false;
    weaponReady = true;
    const ToolSpec* tool = secondaryWeapon->spec();
    const float range = tool ? tool->max_range : 0;
    const float splash = secondaryWeapon->ammoSpec() ? secondaryWeapon->ammoSpec()->splash_radius : 1.0f;
    const PlanetManager& pm = *platoon->planetManager();
    const std::vector<ThreatEntry> list = hostileSurfaceThreatsAt(pm, position, range);
    const ThreatEntry* best = nullptr;
    // Minus infinity lets a target that scores 0 still win when it is the only one in reach.
    float bestScore = -std::numeric_limits<float>::infinity();
    for (const ThreatEntry& e : list) {
        if (!e.unit || e.unit->isDead())
            continue;
        const float score = hostileThreatAt(pm, e.position, splash, InfluenceType::Land) +
                            hostileThreatAt(pm, e.position, splash, InfluenceType::Naval);
        // An enemy out of reach leaves bestScore as it was, so it cannot shut out a weaker one
        // that can be hit.
        if (score > bestScore && secondaryWeapon->canReachTarget(e.unit->getTarget())) {
            bestScore = score;
            best = &e;
        }
    }
    if (!best)
        return false;
    fireTarget = best->unit;
    lastTargetTime = platoon->brain()->world()->now();
    platoon->fireSecondaryWeapon(platoon->planet(), best->position);
    if (state_ == Idle)
        platoon->moveTo(platoon->planet(), homePosition(), true, false);
    return true;
}

int32_t PlatoonCommanderTask::tick()
{
    AI_ZONE("PlatoonCommanderTask::tick");
    if (!commander_ || commander_->isDead())
        return -1;
    PlanetManager& pm = *platoon->planetManager();
    const float r = pm.baseRadius();
    // A square of half side r has its corners at this distance. With a base radius of 100, r2 is
    // about 141.4, and the commander counts as near home up to about 169.7 away.
    const float r2 = r * kSqrt2;
    position = platoon->position();
    const ky::Vec3<float> home = homePosition();
    SimPlanet* planet = commander_->planet() ? commander_->planet() : platoon->planet();
    const bool nearHome = surfaceDistance(home, position, *planet) <= 1.2f * r2;
    checkDanger(r2);

    bool fired = false;
    if (state_ != TransferByLander && state_ != TransferByTeleporter) {
        // No shot is tried while building, assisting or going home, so firing does not interrupt
        // those.
        if (state_ == Idle || state_ == DefendingHome)
            fired = fireAtThreats();
        if (!inDanger_ && nearHome && weaponReady && state_ != DefendingHome) {
            const float t =
                hostileThreat(pm, home, r2, InfluenceType::Land) + hostileThreatAt(pm, home, r2, InfluenceType::All);
            const float health = commander_->getHealthFraction(platoon->brain()->world()->now());
            // Defends only against a threat that is large yet less than half the commander's own.
            // With an own threat of 1000 this holds from 400 to just under 500; with 800 or less
            // it cannot hold. It can cut short a build or an assist, whose claims setState then
            // releases.
            if (t >= 400 && t < 0.5f * ownThreatOf(*platoon->brain(), *commander_) && health > 0.5f)
                setState(DefendingHome);
        }
    }
    switch (state_) {
    case Idle:
    case GoingHome:
        return idleOrGoingHome(fired, r, home);
    case Building:
        return building(home);
    case Assisting:
        // The sum is widened to 64 bits so that a start time near the int32_t limit cannot
        // overflow. An assist begun at 50000 ends at 60000, or earlier if the orders run out.
        if (isIdle() || platoon->brain()->world()->now() >= int64_t(assistStartTime) + kAssistMs) {
            setState(Idle);
            return 0;
        }
        return 10;
    case DefendingHome:
        return defendingHome(nearHome, home, r2);
    case TransferByLander:
        return transferByLander();
    case TransferByTeleporter:
        return transferByTeleporter();
    }
    ky::fatal("Unknown state reached in Platoon Commander Task");
}

// If startJob changes the state, the leash and still checks below are passed over. This also runs
// while GoingHome, so a new job can cut the walk short. After a shot, neither a job nor a walk
// home is started in that tick.
int32_t PlatoonCommanderTask::idleOrGoingHome(bool fired, float baseRadius, const ky::Vec3<float>& home)
{
    if (!inDanger_ && !fired)
        startJob();
    if (state_ == Idle && !fired) {
        // With a base radius of 100 the commander may idle up to 75 from home, but only 35 while
        // in danger. Danger puts the state back to Idle each tick, so the walk home is then
        // ordered again until the shorter leash is met.
        const float leash = baseRadius * (inDanger_ ? 0.35f : 0.75f);
        SimPlanet* planet = commander_->planet() ? commander_->planet() : platoon->planet();
        if (surfaceDistance(position, home, *planet) > leash) {
            platoon->moveTo(platoon->planet(), home, false, false);
            setState(GoingHome);
        }
    }
    // Arrival is not measured: the walk ends once the commander has stopped, whether at home or
    // blocked on the way.
    if (state_ == GoingHome && isStill())
        setState(Idle);
    return 10;
}

// Turns one item from the fabber manager into orders. Each return ahead of setState leaves the
// state as it was, so a later tick can try afresh.
void PlatoonCommanderTask::startJob()
{
    AIBrain& brain = *platoon->brain();
    PlanetManager& pm = *platoon->planetManager();
    FabberManager* fm = pm.fabberManager();
    std::vector<BuildItem*> items;
    std::vector<BaseManager*> bases;
    if (!fm || !fm->findItemsToBuild(commander_.get(), items, bases))
        return;
    // The two lists run in parallel, so a single index must pick both the item and its base.
    const uint32_t pick = brain.pickIndex(uint32_t(items.size()));
    BuildItem* item = items[pick];
    BaseManager* base = bases[pick];
    const int32_t kind = unitmanager::itemTaskType(*item);
    const UnitSpec* spec = brain.specForFriendlyName(item->spec().to_build);
    AIUnitInfo& info = brain.getUnitInfo(commander_.get());
    const int32_t now = brain.world()->now();
    switch (PlatoonTaskType(kind)) {
    case PlatoonTaskType::Build: {
        if (!spec)
            return;
        ky::OBB box;
        ky::Vec3<float> at;
        ky::Quat<float> q;
        if (!base->findPlaceToBuild(commander_.get(), *item, box, at, q))
            return;
        // The member holds the site until setState leaves Building. Storing it before
        // setState(Building) works because jobs start from Idle or GoingHome, and leaving those
        // does not reset it.
        buildReservation = base->reservePlacement(box);
        TargetMessage t;
        t.planetId = pm.planet()->id();
        t.position = at;
        t.orientation = q;
        t.data.setSpot();
        platoon->build(spec->id, t, false);
        // The same expected change the fabber manager records for a build.
        const ResourcesMessage d = EconomyManager::getScaledBuildArmDemand(*spec);
        // Production less running consumption and build demand: an item that makes 600 energy,
        // uses 50 and draws 1000 while being built counts as 600 - (50 + 1000) = -450.
        info.setBuildAssignment(base, item,
                                ResourcesMessage{spec->production.energy - (spec->consumption.energy + d.energy),
                                                 spec->production.metal - (spec->consumption.metal + d.metal)});
        setState(Building);
        return;
    }
    case PlatoonTaskType::BuilderAssist: {
        SimUnit* target = fm->findUnitToAssist(commander_.get(), nullptr);
        if (!target)
            return;
        platoon->assist(target);
        info.setBuildAssignment(base, item, ResourcesMessage{});
        info.assist(&brain.getUnitInfo(target));
        assistStartTime = now;
        setState(Assisting);
        return;
    }
    case PlatoonTaskType::TransportToPlanet: {
        destinationPlanet = planetWithoutPresence(pm, false);
        if (!destinationPlanet || destinationPlanet.get() == commander_->planet())
            return;
        // The landing position is the destination's strategic answer; with
        // none (zero) the lander stays.
        PlanetManager* there = brain.planetManagerFor(destinationPlanet.get());
        landingPosition = there && there->strategicManager() ? there->strategicManager()->findTransferLandingPosition()
                                                             : ky::Vec3<float>{};
        if (isZero(landingPosition))
            return;
        // Nothing is stopped or loaded unless the pool yields a lander. transferByLander finds it
        // again through the Transport squad.
        if (platoon->takeTransportFromPool(brain.specsForFriendlyName("OrbitalLander"))) {
            platoon->stopUnits();
            platoon->load(commander_.get());
            setState(TransferByLander);
        }
        return;
    }
    case PlatoonTaskType::TeleportFabberToPlanet: {
        if (!commander_->teleportable())
            return;  // a commander that cannot use teleporters
        destinationPlanet = planetWithoutPresence(pm, true);
        if (!destinationPlanet || destinationPlanet.get() == commander_->planet())
            return;
        teleporter = pm.findClosestTeleporter(position);
        if (!teleporter)
            return;
        // Only asks for the link; transferByTeleporter polls until the teleporter is linked to
        // this planet and ready.
        teleporter->addDestination(destinationPlanet.get(), true);
        platoon->stopUnits();
        setState(TransferByTeleporter);
        return;
    }
    default:
        return;
    }
}

int32_t PlatoonCommanderTask::building(const ky::Vec3<float>& home)
{
    // The job is over when the commander is neither busy building nor holding orders. Orders
    // without the busy flag keep the job going, as the work may not have begun.
    if (!(commander_->status & SimUnit::kBusyBuilding)) {
        if (isIdle()) {
            setState(Idle);
            return 0;
        }
    } else {
        const auto& orders = commander_->orderHandler->orders;
        const SimBuildArm* arm = commander_->getBuildArm();
        const bool atBuild = !orders.empty() && orders.front() && orders.front()->kind() == OrderKind::Build;
        // The arm has a valid target it is not working on yet.
        if (atBuild && arm && arm->isTargetValid() && !arm->isAimedAtTarget() && isStill()) {
            platoon->moveTo(platoon->planet(), home, false, false);
            setState(Idle);
            return 0;
        }
    }
    stillTicks = 0;
    return 10;
}

// Away from home the target is dropped and the commander walks back; the missing target then ends
// the defence below. Near home a new choice is made when the target is missing, dead or older than
// kRetargetMs.
int32_t PlatoonCommanderTask::defendingHome(bool nearHome, const ky::Vec3<float>& home, float radius)
{
    const int32_t now = platoon->brain()->world()->now();
    if (!nearHome) {
        fireTarget = nullptr;
        platoon->moveTo(platoon->planet(), home, false, false);
    }
    if (nearHome && (!fireTarget || fireTarget->isDead() || int64_t(now) > int64_t(lastTargetTime) + kRetargetMs)) {
        const std::vector<ThreatEntry> list = hostileSurfaceThreatsAt(*platoon->planetManager(), home, radius);
        // The current target's place in defendPriorities caps the search: if it matches entry 1,
        // only enemies matching entry 0 or 1 compete. Without a live, listed target the cap is
        // open.
        size_t rank = std::numeric_limits<size_t>::max();
        if (fireTarget && !fireTarget->isDead()) {
            for (size_t i = 0; i < defendPriorities.size(); ++i) {
                if (defendPriorities[i].contains(fireTarget->spec()))
                    rank = i;
            }
        }
        SimUnit* best = nullptr;
        float bestDistance = std::numeric_limits<float>::infinity();
        for (const ThreatEntry& e : list) {
            if (!e.unit || e.unit->isDead() || !platoon->canAttackTarget(e.unit.get()))
                continue;
            for (size_t i = 0; i < defendPriorities.size() && i <= rank; ++i) {
                if (!defendPriorities[i].contains(e.unit->spec()))
                    continue;
                const float d = ky::lengthSquared(position - e.unit->getPosition(now));
                if (d < bestDistance) {
                    best = e.unit.get();
                    bestDistance = d;
                    rank = i;
                }
            }
        }
        // An unchanged choice gets no second attack order. If nothing was found, the target
        // becomes null and the state falls back to Idle.
        if (best != fireTarget.get()) {
            fireTarget = best;
            lastTargetTime = now;
            if (best)
                platoon->attackTarget(best);
        }
    }
    if (!fireTarget)
        setState(Idle);
    return 10;
}

// The platoon's planet tells the two halves apart. Until changePlanet it waits for loading and
// sends the lander off; afterwards it waits for the landing, unloads, and goes to Idle once the
// commander is out.
int32_t PlatoonCommanderTask::transferByLander()
{
    const std::vector<SimUnit*> landers = platoon->units(int32_t(PlatoonSquadType::Transport));
    SimUnit* lander = landers.empty() ? nullptr : landers.front();
    // A lost lander ends the transfer here only before departure; later, the attachment test below
    // decides.
    if (!lander && platoon->planet() != destinationPlanet.get()) {
        setState(Idle);
        return 0;
    }
    AIBrain& brain = *platoon->brain();
    if (platoon->planet() != destinationPlanet.get()) {
        Transporter* t = lander->transporter();
        const bool loaded = t && !t->cargo().empty();
        const auto& orders = lander->orderHandler->orders;
        if (!loaded || !(orders.empty() || !orders.front()))
            return 10;
        PlanetManager* to = brain.planetManagerFor(destinationPlanet.get());
        if (!to)
            return 10;
        // A live main base at the destination is kept, and transferBase then stays null, so there
        // is nothing to wake on landing.
        if (!to->mainBase() || !to->mainBase()->isLive()) {
            transferBase = to->createAIBase(landingPosition, to->baseRadius());
            to->setMainBase(transferBase.get());
        }
        platoon->moveTo(destinationPlanet.get(), landingPosition, false, false, int32_t(PlatoonSquadType::Transport));
        platoon->changePlanet(destinationPlanet.get());
        return 10;
    }
    Transporter* t = lander ? lander->transporter() : nullptr;
    const bool loaded = t && !t->cargo().empty();
    const bool idle = lander && (lander->orderHandler->orders.empty() || !lander->orderHandler->orders.front());
    if (!lander || !loaded || !idle) {
        // This id means attached to nothing, so the commander has left the lander. Until then an
        // empty or busy lander only means waiting.
        if (commander_->attachParentId(brain.world()->now()) == 0xFFFFFFFFu) {
            if (lander) {
                // The extra reference keeps the lander alive while it passes from the platoon to
                // the pool.
                ky::Ref<SimUnit> keep = lander;
                platoon->manager()->unassignedPool()->addUnit(lander, int32_t(PlatoonSquadType::General));
                platoon->removeUnit(lander);
            }
            setState(Idle);
        }
        return 10;
    }
    // Reached only with a loaded, idle lander after the change of planet, so the founded base
    // wakes at the landing and not at departure.
    if (transferBase) {
        if (!transferBase->isLive())
            transferBase->activityState = BaseManager::kActive;
        PlanetManager* pm = platoon->planetManager();
        if (!pm->mainBase() || !pm->mainBase()->isLive())
            pm->setMainBase(transferBase.get());
    }
    platoon->unload(destinationPlanet.get(), landingPosition);
    return 10;
}

int32_t PlatoonCommanderTask::transferByTeleporter()
{
    AIBrain& brain = *platoon->brain();
    // Arrival is tested before the teleporter, so a gate lost after the passage does not abort a
    // finished transfer. changePlanet must precede setState, which clears destinationPlanet.
    if (commander_->planet() == destinationPlanet.get()) {
        platoon->changePlanet(destinationPlanet.get());
        setState(Idle);
        return 10;
    }
    PlanetManager* to = brain.planetManagerFor(destinationPlanet.get());
    if (!teleporter || !teleporter->unit() || teleporter->unit()->isDead() || !to || to->teleporters().empty()) {
        setState(Idle);
        return 0;
    }
    Teleporter* gate = teleporter->unit()->teleporter();
    // Waiting for an idle commander avoids repeating the order while he is still carrying it out.
    if (teleporter->linkedPlanet() == destinationPlanet.get() && gate && gate->isLinkReady() && isIdle())
        platoon->use(teleporter->unit());
    return 10;
}

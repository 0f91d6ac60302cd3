/*
 * Moves platoons between planets: orbital units by a plain move order, land units and single
 * fabbers through linked teleporters, and a single fabber aboard a lander. Each constructor picks
 * a destination and lists the platoon under that planet's id in the brain's platoonsByPlanet, or
 * starts in Done when the trip cannot be made. The ticks then advance one state machine per task,
 * and the teleport tasks share their claiming, waiting and stuck checks through a common base.
 * Three things have to stay in step: the listing, the platoon's transferring flag, and handBack,
 * which tells the last tick whether the units still have to be returned.
 */
#include "ai/platoons/PlanetTransferTasks.h"

#include <string>
#include <vector>

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/InterplanetaryRequests.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/platoons/BuilderTasks.h"
#include "ai/platoons/Platoon.h"
#include "ai/platoons/PlatoonManager.h"
#include "ai/strategy/StrategicManager.h"
#include "ky/Fatal.h"
#include "ky/StringUtil.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/units/Teleporter.h"
#include "sim/units/Transporter.h"
#include "sim/world/SimWorld.h"
#include "trelproto/records/TargetMessage.h"

namespace {

// The flight order goes to this squad alone, and lander() looks here for the carrier, so the cargo
// is never mistaken for it.
constexpr int32_t kLanderSquad = int32_t(PlatoonSquadType::Transport);
// The pool's squad type for units that join it.
constexpr int32_t kPoolSquad = -1;
// Used in log lines when the planet reference is null; printed with %u it reads 4294967295.
constexpr uint32_t kNoTransferPlanet = 0xFFFFFFFFu;

uint32_t transferPlanetId(const SimPlanet* planet)
{
    return planet ? planet->id() : kNoTransferPlanet;
}

// The platoon's one unit when it can teleport (or ride a lander); else
// null, logged with the task's name.
SimUnit* singleTraveller(Platoon& platoon, const std::string& task, bool teleport)
{
    // The joined message is a temporary that lives until the end of this statement, so its c_str()
    // is good for this call only.
    SimUnit* only =
        buildertasks::onlyUnit(platoon, (task + ": This task currently only supports 1 unit per task.").c_str());
    // A null from onlyUnit skips this test and is returned below, so callers get the same null for
    // a wrong count and for a unit that cannot travel.
    if (only && !(teleport ? only->teleportable() != nullptr : only->transportable() != nullptr)) {
        platoon.brain()->log(task + (teleport ? ": Un-teleportable unit found." : ": Un-transportable unit found."));
        return nullptr;
    }
    return only;
}

// The end of a fabber's trip: when its creation found nothing to do, every
// unit of the platoon goes back to its fabber manager now (the manager that
// made the task held on to them until then).
int32_t endTransfer(Platoon& platoon, bool& handBack)
{
    // Only a constructor that refused the trip sets handBack. The tasks' giveUp() returns the unit
    // itself and leaves the flag false, so no unit is given back twice. The loop covers all units
    // because a platoon refused for its size can hold several.
    if (handBack) {
        for (SimUnit* u : platoon.units())
            buildertasks::giveFabberBack(*platoon.brain(), u);
    }
    handBack = false;
    platoon.transferring = false;
    return -1;
}

}  // namespace

PlatoonTransferOrbitalToPlanetTask::PlatoonTransferOrbitalToPlanetTask(Platoon* platoon) : PlatoonTask(platoon)
{
    AIBrain& brain = *platoon->brain();
    request_ = brain.interplanetaryRequests().pickOrbitalRequest(platoon->planetManager(), RequestLevel::Focus);
    PlanetManager* there = request_ ? request_->requester() : nullptr;
    if (there && there->mainBase())
        destination_ = there->mainBase()->center();
    // A zero vector means that no base centre was found, so a requester without a main base is
    // refused here as well.
    if (!there || !there->planet() || isZero(destination_)) {
        state_ = Done;
        return;
    }
    // Marked only after the checks above, so a request this platoon cannot serve is left as it
    // was.
    request_->satisfied = true;
    destinationPlanet_ = there->planet();
    brain.interplanetaryRequests().platoonsByPlanet.add(platoon, destinationPlanet_->id());
    listed = true;
    platoon->transferring = true;
}

PlatoonTransferOrbitalToPlanetTask::~PlatoonTransferOrbitalToPlanetTask() = default;

// Only a failed trip is taken off the planet's list; after a success the entry stays. A
// constructor that refused never set listed, so nothing is removed for it.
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
    // Done is tested first because a refused trip has no destination planet to look up. The check
    // runs on every earlier state, so a manager lost during the flight drops straight into the
    // Done case below, within the same tick.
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
    // Every case above returns, so this is reached only with a state value outside the enum's
    // handled ones.
    ky::fatal("Unknown state reached in Platoon Transfer Orbital To Planet Task");
}

// ---------------------------------------------------------------------------
// Teleporting

PlatoonTeleportTask::~PlatoonTeleportTask() = default;

// As with the orbital task, a success keeps the entry in platoonsByPlanet.
void PlatoonTeleportTask::finish(bool success)
{
    if (!success)
        unlist();
}

// Dereferences the destination without a test, so callers must have checked it. unlist() later
// removes by this planet's id, so destinationPlanet_ must not change in between.
void PlatoonTeleportTask::list(SimPlanet* destination)
{
    destinationPlanet_ = destination;
    platoon->brain()->interplanetaryRequests().platoonsByPlanet.add(platoon, destination->id());
    listed = true;
    platoon->transferring = true;
}

// Can be called repeatedly: listed drops to false the first time and later calls do nothing. It
// leaves the platoon's transferring flag alone; the callers or the Done state clear that.
void PlatoonTeleportTask::unlist()
{
    if (listed && destinationPlanet_)
        platoon->brain()->interplanetaryRequests().platoonsByPlanet.remove(platoon, destinationPlanet_->id());
    listed = false;
}

bool PlatoonTeleportTask::ownTeleporterLives() const
{
    if (platoon->planetManager()->teleporters().empty())
        return false;
    // Before a teleporter has been picked, having one on the planet is enough; afterwards the
    // chosen one must still have a living unit, even if others stand nearby.
    return !teleporter_ || (teleporter_->unit() && !teleporter_->unit()->isDead());
}

// True only when the chosen teleporter still has its unit, points at this trip's planet and has
// its link ready. A ready link to another planet does not count, so the platoon is not sent
// through to the wrong place.
bool PlatoonTeleportTask::linkServes() const
{
    SimUnit* unit = teleporter_ ? teleporter_->unit() : nullptr;
    Teleporter* gate = unit ? unit->teleporter() : nullptr;
    return gate && teleporter_->linkedPlanet() == destinationPlanet_.get() && gate->isLinkReady();
}

int32_t PlatoonTeleportTask::pickTeleporter()
{
    AITeleporter* nearest = platoon->planetManager()->findClosestTeleporter(platoon->position());
    // The state is unchanged, so the next tick searches again.
    if (!nearest)
        return 10;
    // The earlier claim, if there is one, is held until the new one exists, so picking the same
    // teleporter again never leaves it unclaimed in between.
    std::unique_ptr<AITeleporter::Claim> previous = std::move(claim_);
    teleporter_ = nearest;
    claim_ = nearest->claim(destinationPlanet_.get());
    previous.reset();
    state_ = WaitForLink;
    return 10;
}

// Also the way back in when a link drops during Teleporting: once the link serves again, the use
// order is issued anew.
int32_t PlatoonTeleportTask::waitForLink()
{
    if (linkServes()) {
        platoon->use(teleporter_->unit());
        state_ = Teleporting;
    }
    return 10;
}

bool PlatoonTeleportTask::stuck(float minMoveSquared)
{
    const ky::Vec3<float> at = platoon->position();
    const bool still = ky::lengthSquared(at - lastPosition_) < minMoveSquared;
    lastPosition_ = at;
    if (!still) {
        stuckCount_ = 0;
        return false;
    }
    // Counts before comparing, so the answer turns true on the kStuckTests-th still test in a row;
    // one test with enough movement starts again from zero.
    return ++stuckCount_ >= kStuckTests;
}

PlatoonTeleportLandToPlanetTask::PlatoonTeleportLandToPlanetTask(Platoon* platoon) : PlatoonTeleportTask(platoon)
{
    AIBrain& brain = *platoon->brain();
    request_ = brain.interplanetaryRequests().pickLandRequest(platoon->planetManager(), RequestLevel::Focus);
    PlanetManager* there = request_ ? request_->requester() : nullptr;
    if (!there || !there->planet()) {
        state_ = Done;
        return;
    }
    // Units that cannot teleport stay on this planet, in its pool.
    std::vector<SimUnit*> stay;
    // Collected first, so the platoon is not altered while its units are being walked.
    for (SimUnit* u : platoon->units()) {
        if (!u->teleportable())
            stay.push_back(u);
    }
    if (!stay.empty()) {
        // Holds a reference to each unit while it belongs to neither the platoon nor the pool.
        const std::vector<ky::Ref<SimUnit>> keep(stay.begin(), stay.end());
        platoon->removeUnits(stay);
        platoon->manager()->unassignedPool()->addUnits(stay, kPoolSquad);
    }
    // With nobody left who can teleport, the request stays unmarked and the platoon is never
    // listed.
    if (!platoon->hasTypedUnits()) {
        state_ = Done;
        return;
    }
    request_->satisfied = true;
    list(there->planet());
}

PlatoonTeleportLandToPlanetTask::~PlatoonTeleportLandToPlanetTask() = default;

// The far end must have a requester with at least one teleporter. The requester is read anew each
// time, because it can go away during the trip.
bool PlatoonTeleportLandToPlanetTask::destinationServed() const
{
    if (!destinationPlanet_)
        return true;
    PlanetManager* there = request_ ? request_->requester() : nullptr;
    if (!there) {
        platoon->brain()->log("PlatoonTeleportLandToPlanetTask: the land-unit request went away; the platoon goes "
                              "back to the pool.");
        return false;
    }
    return !there->teleporters().empty();
}

// Removes the units already standing on the destination planet, and returns true if there were
// any, even when no manager there could take them. A platoon can therefore cross over several
// ticks, shrinking each time.
bool PlatoonTeleportLandToPlanetTask::takeArrivals()
{
    std::vector<SimUnit*> arrived;
    for (SimUnit* u : platoon->units()) {
        if (u->planet() == destinationPlanet_.get())
            arrived.push_back(u);
    }
    if (arrived.empty())
        return false;
    AIBrain& brain = *platoon->brain();
    // Bridges the gap between leaving the platoon and joining a pool, and is copied into the
    // posted move below so the units are still referenced when that runs.
    const std::vector<ky::Ref<SimUnit>> keep(arrived.begin(), arrived.end());
    platoon->removeUnits(arrived);
    // The requester takes them; with the request gone, whoever manages the
    // planet they stand on does, so that no unit is left outside every pool.
    PlanetManager* there = request_ ? request_->requester() : nullptr;
    if (!there)
        there = brain.planetManagerFor(destinationPlanet_.get());
    if (!there || !there->platoonManager() || !there->platoonManager()->unassignedPool()) {
        brain.log(ky::format("PlatoonTeleportLandToPlanetTask: no planet manager for planet %u; %zu arrived units "
                             "stay in this planet's pool.",
                             transferPlanetId(destinationPlanet_.get()), arrived.size()));
        platoon->manager()->unassignedPool()->addUnits(arrived, kPoolSquad);
        return true;
    }
    for (SimUnit* u : arrived)
        there->transferUnit(u);
    there->platoonManager()->unassignedPool()->addUnits(arrived, kPoolSquad);
    const ky::Vec3<float> rally = there->landRallyPoint();
    if (isZero(rally))
        return true;  // no rally point yet: they wait where they came out
    TargetMessage to;
    to.planetId = destinationPlanet_->id();
    to.position = rally;
    to.data.setSpot();
    SimWorld* world = brain.world();
    ky::Ref<SimArmy> army = brain.army();
    // Everything is captured by value, and neither the task nor the platoon is captured, so the
    // closure does not depend on them if it runs after this call has returned. The raw unit list
    // is rebuilt from the references inside.
    brain.post([world, army, keep, to] {
        ++army->commandsGiven;
        std::vector<SimUnit*> units;
        for (const ky::Ref<SimUnit>& u : keep)
            units.push_back(u.get());
        world->issueMove(units, to, true, false);
    });
    return true;
}

int32_t PlatoonTeleportLandToPlanetTask::end(int32_t r)
{
    unlist();
    state_ = Done;
    return r;
}

int32_t PlatoonTeleportLandToPlanetTask::tick()
{
    AI_ZONE("PlatoonTeleportLandToPlanetTask::tick");
    // The result of end() is dropped on purpose: the state is now Done, so the switch below
    // disbands the platoon in this same tick. Where the Teleporting case returns end(), disbanding
    // waits for the next tick.
    if ((state_ == PickTeleporter || state_ == WaitForLink) && (!ownTeleporterLives() || !destinationServed()))
        end(0);
    switch (state_) {
    case PickTeleporter:
        return pickTeleporter();
    case WaitForLink:
        return waitForLink();
    case Teleporting:
        // A tick on which units came out starts the stuck watch again: the
        // rest are still walking in.
        if (takeArrivals()) {
            stuckCount_ = 0;
            lastPosition_ = platoon->position();
        } else if (stuck(1.0f)) {
            return end(10);
        }
        // Tested after the arrivals are taken, so units that got through are handed over even if
        // the teleporter died behind them.
        if (!ownTeleporterLives())
            return end(0);
        if (destinationServed()) {
            // The link has dropped or changed target while both ends still stand; waiting again
            // leads to a fresh use order for the units left behind.
            if (!linkServes())
                state_ = WaitForLink;
            return 10;
        }
        return end(0);
    case Done:
        platoon->transferring = false;
        platoon->manager()->disbandPlatoon(platoon);
        return -1;
    }
    ky::fatal("Unknown state reached in PlatoonTeleportLandToPlanet Task");
}

PlatoonTeleportFabberToPlanetTask::PlatoonTeleportFabberToPlanetTask(Platoon* platoon) : PlatoonTeleportTask(platoon)
{
    AIBrain& brain = *platoon->brain();
    StrategicManager* strategy = platoon->planetManager()->strategicManager();
    SimPlanet* to = strategy ? strategy->findPlanetWithoutPresence(true, false, true, true, true) : nullptr;
    PlanetManager* there = to ? brain.planetManagerFor(to) : nullptr;
    // The platoon is examined only once a destination with a teleporter is known, so the
    // wrong-unit messages are not logged when there is nowhere to go. A non-null result therefore
    // also proves that the planet passed to list() is not null.
    SimUnit* only = there && !there->teleporters().empty()
                        ? singleTraveller(*platoon, "PlatoonTeleportFabberToPlanetTask", true)
                        : nullptr;
    if (!only) {
        handBack = true;  // at the first tick (endTransfer)
        state_ = Done;
        return;
    }
    fabber_ = only;
    list(to);
}

PlatoonTeleportFabberToPlanetTask::~PlatoonTeleportFabberToPlanetTask() = default;

// Both ends of the trip must hold: a living teleporter here, and a planet manager with at least
// one teleporter there.
bool PlatoonTeleportFabberToPlanetTask::checkPasses()
{
    if (!ownTeleporterLives())
        return false;
    if (!destinationPlanet_)
        return true;
    PlanetManager* there = platoon->brain()->planetManagerFor(destinationPlanet_.get());
    if (!there) {
        platoon->brain()->log(ky::format("PlatoonTeleportFabberToPlanetTask: no planet manager for planet %u; the "
                                         "fabber is handed back.",
                                         destinationPlanet_->id()));
        return false;
    }
    return !there->teleporters().empty();
}

// Returns a living fabber at once. handBack stays false, so the Done tick that follows only clears
// the flag and returns -1.
void PlatoonTeleportFabberToPlanetTask::giveUp()
{
    if (fabber_ && !fabber_->isDead())
        buildertasks::giveFabberBack(*platoon->brain(), fabber_.get());
    platoon->transferring = false;
    unlist();
    state_ = Done;
}

int32_t PlatoonTeleportFabberToPlanetTask::tick()
{
    AI_ZONE("PlatoonTeleportFabberToPlanetTask::tick");
    if ((state_ == PickTeleporter || state_ == WaitForLink) && !checkPasses())
        giveUp();
    switch (state_) {
    case PickTeleporter:
        return pickTeleporter();
    case WaitForLink:
        return waitForLink();
    case Teleporting:
        // The limit is squared, so about 0.01 means a tenth of a distance unit per test, far
        // stricter than the 1.0 used for land platoons.
        if (stuck(0.010000001f)) {
            giveUp();
            return 0;
        }
        // Checked before the teleporters are, so a fabber that has come through counts as arrived
        // even if either gate was lost in the meantime.
        if (fabber_->planet() == destinationPlanet_.get()) {
            platoon->changePlanet(destinationPlanet_.get());
            state_ = Done;
            return 0;
        }
        if (!checkPasses()) {
            giveUp();
            return 0;
        }
        if (!linkServes())
            state_ = WaitForLink;
        return 10;
    case Done:
        // The platoon is not disbanded after a successful trip, unlike the land task's; it keeps
        // its fabber on the new planet.
        return endTransfer(*platoon, handBack);
    }
    ky::fatal("Unknown state reached in Platoon Teleport Fabber To Planet Task");
}

// ---------------------------------------------------------------------------
// Landers

PlatoonTransportToPlanetTask::PlatoonTransportToPlanetTask(Platoon* platoon, bool safe)
    : PlatoonTask(platoon), safe_(safe)
{
    AIBrain& brain = *platoon->brain();
    StrategicManager* strategy = platoon->planetManager()->strategicManager();
    SimPlanet* to = strategy ? strategy->findPlanetWithoutPresence(true, safe, true, true, false) : nullptr;
    PlanetManager* there = to ? brain.planetManagerFor(to) : nullptr;
    if (there && there->strategicManager())
        landingPosition_ = there->strategicManager()->findTransferLandingPosition();
    // The landing position stays zero when there is no planet, manager or strategic manager, or no
    // spot was found. One test therefore covers all those cases, and a non-null traveller implies
    // a valid destination below.
    SimUnit* only = !isZero(landingPosition_) ? singleTraveller(*platoon, "PlatoonTransportToPlanetTask", false)
                                               : nullptr;
    if (!only) {
        handBack = true;  // at the first tick (endTransfer)
        state_ = Done;
        return;
    }
    cargo_ = only;
    destinationPlanet_ = to;
    brain.interplanetaryRequests().platoonsByPlanet.add(platoon, to->id());
    listed = true;
    platoon->transferring = true;
}

PlatoonTransportToPlanetTask::~PlatoonTransportToPlanetTask() = default;

void PlatoonTransportToPlanetTask::finish(bool success)
{
    if (!success)
        unlist();
}

void PlatoonTransportToPlanetTask::unlist()
{
    if (listed && destinationPlanet_)
        platoon->brain()->interplanetaryRequests().platoonsByPlanet.remove(platoon, destinationPlanet_->id());
    listed = false;
}

// Exactly one living unit in the lander squad counts. None, a dead one or two all give null, which
// the states after loading begins treat as a lost lander.
SimUnit* PlatoonTransportToPlanetTask::lander() const
{
    const std::vector<SimUnit*> landers = platoon->units(kLanderSquad);
    return landers.size() == 1 && !landers.front()->isDead() ? landers.front() : nullptr;
}

// With the cargo dead there is nothing to give back, and the transferring flag is left for
// endTransfer to clear on the Done tick.
void PlatoonTransportToPlanetTask::giveUp()
{
    if (cargo_ && !cargo_->isDead()) {
        buildertasks::giveFabberBack(*platoon->brain(), cargo_.get());
        platoon->transferring = false;
    }
    unlist();
    state_ = Done;
}

int32_t PlatoonTransportToPlanetTask::tick()
{
    AI_ZONE("PlatoonTransportToPlanetTask::tick");
    AIBrain& brain = *platoon->brain();
    SimUnit* carrier = lander();
    // Done is excluded because a refused trip never had cargo. A dead cargo ends the task here
    // without passing through Done; the platoon is disbanded only if a lander is left in it to
    // release.
    if (state_ != Done && (!cargo_ || cargo_->isDead())) {
        if (carrier) {
            platoon->stopUnits();
            platoon->manager()->disbandPlatoon(platoon);
        }
        unlist();
        state_ = Done;
        platoon->transferring = false;
        return -1;
    }
    switch (state_) {
    case TakeLander:
        // One attempt only: with no lander to take from the pool, the trip is given up and the
        // fabber returned instead of waiting.
        if (platoon->takeTransportFromPool(brain.specsForFriendlyName("OrbitalLander"))) {
            platoon->stopUnits();
            platoon->load(cargo_.get());
            state_ = Loading;
            return 50;
        }
        giveUp();
        return 0;
    case Loading: {
        if (!carrier) {
            giveUp();
            return 0;
        }
        Transporter* hold = carrier->transporter();
        // Leaving before the hold reports its cargo would send the lander off empty, so the state
        // stays at Loading until then.
        if (!hold || hold->cargo().empty())
            return 1;
        PlanetManager* there = brain.planetManagerFor(destinationPlanet_.get());
        // The fabber is already aboard, so it has to be set down before anything else can be done
        // with it. The platoon has not changed planet yet, so this unloads on the planet it
        // started from.
        if (!there) {
            brain.log(ky::format("PlatoonTransportToPlanetTask: no planet manager for planet %u; unloading where the "
                                 "lander stands.",
                                 transferPlanetId(destinationPlanet_.get())));
            platoon->unload(platoon->planet(), platoon->position());
            state_ = Unloading;
            return 1;
        }
        // The base is founded before take-off, and only where no live main base exists.
        // foundedBase_ remembers that this trip made it; with a live base already there it stays
        // null and the base steps on landing are skipped.
        if (!there->mainBase() || !there->mainBase()->isLive()) {
            foundedBase_ = there->createAIBase(landingPosition_, there->baseRadius());
            there->setMainBase(foundedBase_.get());
        }
        platoon->moveTo(destinationPlanet_.get(), landingPosition_, false, false, kLanderSquad);
        platoon->changePlanet(destinationPlanet_.get());
        state_ = Flying;
        return 100;
    }
    case Flying: {
        // A lander lost on the way leaves nothing to read: the cargo went with it.
        if (!carrier) {
            giveUp();
            return 0;
        }
        const auto& orders = carrier->orderHandler->orders;
        // Landed means standing on a planet with no order in hand. An empty list and a list whose
        // front entry is null both count as no order; a real front order means the lander is still
        // busy.
        if (!carrier->planet() || !(orders.empty() || !orders.front()))
            return 10;
        if (foundedBase_ && !foundedBase_->isLive())
            foundedBase_->activityState = BaseManager::kActive;
        PlanetManager* here = platoon->planetManager();
        // The main base may have changed during the flight. The founded base takes over only from
        // one that is not live; a live one is left in place.
        if (foundedBase_ && here->mainBase() && !here->mainBase()->isLive())
            here->setMainBase(foundedBase_.get());
        platoon->unload(destinationPlanet_.get(), landingPosition_);
        state_ = Unloading;
        return 1;
    }
    case Unloading:
        // All bits set means the cargo is attached to nothing, so it is out of the lander. While
        // it is still attached a carrier is needed, and losing it ends the trip.
        if (cargo_->attachParentId(brain.world()->now()) != 0xFFFFFFFFu) {
            if (!carrier) {
                giveUp();
                return 0;
            }
            return 1;
        }
        // Once the cargo is out, a missing lander no longer matters and the trip still counts as
        // done. A surviving one goes to the pool, leaving only the fabber in the platoon; the
        // reference holds it through the move.
        if (carrier) {
            const ky::Ref<SimUnit> keep = carrier;
            platoon->manager()->unassignedPool()->addUnit(carrier, kPoolSquad);
            platoon->removeUnit(carrier);
        }
        state_ = Done;
        return 0;
    case Done:
        return endTransfer(*platoon, handBack);
    }
    ky::fatal("Unknown state reached in Platoon Transport To Planet Task");
}

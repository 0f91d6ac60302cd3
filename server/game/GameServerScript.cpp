// GameServerImpl: the script-facing sim operations. Each finds or makes an
// entity on "SimThread" between ticks while its caller waits with no lock
// held, and hands back a handle (server/handles/) made there too, under
// serverMutex: a handle is in the list before any shutdown that follows can
// detach the list, so no entity reference ever outlives its sim.
//
// Script values are outside input: non-finite positions, orientations,
// rates and bounties, negative spawn times and alliance states outside
// their enumeration are refused with a log line and change nothing.
#include <cmath>
#include <mutex>
#include <utility>

#include "ai/AIBrain.h"
#include "history/ArmyHistory.h"
#include "ky/Event.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "server/game/GameServerImpl.h"
#include "server/handles/EntityHandleImpls.h"
#include "server/handles/EntityInfo.h"
#include "server/handles/PlanetHandleImpl.h"
#include "sim/armies/ArmyEconomy.h"
#include "sim/armies/SimArmy.h"
#include "sim/entities/SimAudioVisualEffect.h"
#include "sim/entities/SimPlayer.h"
#include "sim/planets/OrbitalThrustResolver.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/Sim.h"
#include "sim/world/SimWorld.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/WorkerThread.h"

namespace {


// Each component is tested, so a single NaN or infinity makes the whole vector count as not
// finite.
bool finite(const ky::Vec3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const ky::Quat<float>& q)
{
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// The entity behind a handle, on "SimThread": null for a null or detached
// handle, or one this server did not make.
SimArmy* armyOf(const ky::Ref<ArmyHandle>& h)
{
    // dynamic_cast of a null pointer yields null, so an empty reference needs no test of its own
    // here.
    auto* impl = dynamic_cast<ArmyHandleImpl*>(h.get());
    return impl ? impl->army() : nullptr;
}
SimPlanet* planetOf(const ky::Ref<PlanetHandle>& h)
{
    auto* impl = dynamic_cast<PlanetHandleImpl*>(h.get());
    return impl ? impl->planet() : nullptr;
}

// Copies by length, so the range needs no terminating zero. The operations below copy their
// strings with it before they queue any work.
std::string text(ky::StringRange r) { return std::string(r.data(), r.size()); }

}  // namespace

// Has to run on the thread that executes the tasks of simThread_: onSimThread compares later
// callers with the id stored here. The id is atomic because those callers read it from other
// threads without a lock.
void GameServerImpl::noteSimThread() { simThreadId.store(std::this_thread::get_id()); }

bool GameServerImpl::onSimThread() const { return simThreadId.load() == std::this_thread::get_id(); }

// Turns a certain deadlock into an immediate fatal error. Every operation that queues a task and
// then blocks on it needs this check first; simSync makes it too.
void GameServerImpl::checkNotOnSimThread(const char* operation) const
{
    if (onSimThread())
        ky::fatalf("%s called on SimThread: it waits for a task of SimThread, which would never run", operation);
}

// Runs work on SimThread and returns once it has finished. Without a sim it returns at once and
// work never runs, so callers set their result beforehand to what that case should give. The
// caller must not hold serverMutex, which is taken here and often again inside work.
void GameServerImpl::runScenario(uint32_t zone, const char* operation, const std::function<void()>& work)
{
    probe::ScopedZone callerZone(zone);
    checkNotOnSimThread(operation);
    static const uint32_t scenarioZone = probe::registerZoneName(kScenarioScope);
    ky::Event done;
    {
        // The test and the enqueue share one lock. simShutdown clears simExists and queues
        // doSimShutdown under the same mutex, so a task accepted here is queued before that
        // shutdown. The lock ends before the wait, since handleFromSim's work takes it on
        // SimThread.
        std::lock_guard<std::mutex> guard(serverMutex);
        if (!simExists.load())
            return;
        // work and done are captured by reference, which holds only because this call stays
        // blocked in done.wait() until the task is through with them.
        simThread_->enqueue([this, &work, &done] {
            vorl::ProfileScope scope(*simProfiler_, kScenarioScope);
            probe::ScopedZone simZone(scenarioZone);
            // Declared last, so destroyed first: the caller may wake while the two profiling
            // scopes are still closing. Those touch nothing on the caller's stack. The event is
            // set also when work was skipped, or the caller would wait forever.
            SetEventOnExit set{done};
            // simExists turns true in createSim, before doCreateSim has built the sim, and stays
            // true when the Sim constructor throws. In that second case sim_ is null here.
            if (sim_)
                work();
        });
    }
    done.wait();
}

// Queues work and returns without waiting, so work must own all it uses: references to the
// caller's locals would dangle. It needs no thread check for the same reason, but it locks
// serverMutex, so the caller must not hold it.
void GameServerImpl::postScenario(std::function<void()> work)
{
    std::lock_guard<std::mutex> guard(serverMutex);
    if (!simExists.load())
        return;
    simThread_->enqueue([this, work = std::move(work)] {
        vorl::ProfileScope scope(*simProfiler_, kScenarioScope);
        if (sim_)
            work();
    });
}

// Cuts every listed handle off from its entity. doSimShutdown calls it before it resets sim_, so
// that the references the handles held are gone while the sim still exists.
void GameServerImpl::detachAllHandles()
{
    // Lives outside the locked block so that the references are dropped after serverMutex is
    // released, and no entity's destructor runs under the lock.
    std::vector<ky::Ref<ky::Counted>> entities;
    {
        std::lock_guard<std::mutex> guard(serverMutex);
        // The loop ends only because detachLocked takes the handle off the list; serverMutex is
        // already held for it.
        while (!handles_.empty())
            entities.push_back(handles_.nextItem()->item()->detachLocked());
    }
    // Released here, on the caller's thread ("SimThread" before the sim goes).
}

// --- Handle-returning operations

template <class HandleT, class Impl, class Entity>
ky::Ref<HandleT> GameServerImpl::handleFromSim(uint32_t zone, const char* operation, bool recheck,
                                               const std::function<Entity*(Sim&)>& find)
{
    // Stays empty when there is no sim, when find returns null or when the recheck fails.
    // Otherwise the task fills it before the event is set, so reading it after runScenario returns
    // needs no lock.
    ky::Ref<HandleT> result;
    runScenario(zone, operation, [&] {
        Entity* entity = find(*sim_);
        // With recheck, a shutdown requested while find was running yields an empty handle, though
        // whatever find created stays in the world. Without it the handle is still made, and the
        // shutdown queued behind this task detaches it.
        if (!entity || (recheck && !simExists.load()))
            return;
        // Taken only after find, so that entity creation does not run under serverMutex.
        std::lock_guard<std::mutex> guard(serverMutex);
        result = new Impl(this, entity);
    });
    return result;
}

ky::Ref<PlanetHandle> GameServerImpl::defaultPlanet()
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::defaultPlanet");
    return handleFromSim<PlanetHandle, PlanetHandleImpl, SimPlanet>(
        zone, "GameServerImpl::defaultPlanet", true,
        [](Sim& sim) { return sim.world().planets.empty() ? nullptr : sim.world().planets.front().get(); });
}

ky::Ref<PlanetHandle> GameServerImpl::planet(uint64_t index)
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::planet");
    return handleFromSim<PlanetHandle, PlanetHandleImpl, SimPlanet>(
        zone, "GameServerImpl::planet", true, [index](Sim& sim) -> SimPlanet* {
            // The 64-bit index is compared before it is narrowed to size_t, so a huge value cannot
            // wrap onto a real planet. With three planets, 0 to 2 are valid and 3 gives an empty
            // handle.
            auto& planets = sim.world().planets;
            return index < planets.size() ? planets[size_t(index)].get() : nullptr;
        });
}

ky::Ref<PlanetHandle> GameServerImpl::fetchPlanet(uint32_t id)
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::fetchPlanet");
    return handleFromSim<PlanetHandle, PlanetHandleImpl, SimPlanet>(
        zone, "GameServerImpl::fetchPlanet", false, [id](Sim& sim) { return sim.world().getPlanet(id); });
}

ky::Ref<ArmyHandle> GameServerImpl::createArmy(ky::StringRange name, uint32_t primaryColor, uint32_t secondaryColor,
                                               ky::StringRange specTag)
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::createArmy");
    const std::string armyName = text(name);
    const std::string tag = text(specTag);
    return handleFromSim<ArmyHandle, ArmyHandleImpl, SimArmy>(
        zone, "GameServerImpl::createArmy", true, [&](Sim& sim) {
            SimWorld& world = sim.world();
            // The army count before the call is passed in, which is the next position in
            // world.armies: with two armies there, the new one gets 2.
            return SimArmy::create(&world, armyName, uint32_t(world.armies.size()), primaryColor, secondaryColor,
                                   tag)
                .get();
        });
}

ky::Ref<ArmyHandle> GameServerImpl::fetchArmy(uint32_t id)
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::fetchArmy");
    return handleFromSim<ArmyHandle, ArmyHandleImpl, SimArmy>(zone, "GameServerImpl::fetchArmy", false,
                                                              [id](Sim& sim) { return sim.world().getArmy(id); });
}

ky::Ref<PlayerHandle> GameServerImpl::createPlayer(const ky::Ref<ArmyHandle>& army, ky::StringRange name)
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::createPlayer");
    // Only a null handle is refused here with a log line. A detached one shows up later, on
    // SimThread, and gives an empty handle without a message.
    if (!army) {
        KY_LOG(Error) << "GameServerImpl::createPlayer: refused a player without an army";
        return {};
    }
    const std::string playerName = text(name);
    return handleFromSim<PlayerHandle, PlayerHandleImpl, SimPlayer>(
        zone, "GameServerImpl::createPlayer", true, [&](Sim& sim) -> SimPlayer* {
            SimArmy* a = armyOf(army);
            if (!a)
                return nullptr;
            return SimPlayer::create(&sim.world(), playerName, a->id()).get();
        });
}

ky::Ref<PlayerHandle> GameServerImpl::fetchPlayer(uint32_t id)
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::fetchPlayer");
    // getEntity looks up entities of more than one kind, so the cast turns an id that belongs to
    // something other than a player into an empty handle.
    return handleFromSim<PlayerHandle, PlayerHandleImpl, SimPlayer>(
        zone, "GameServerImpl::fetchPlayer", false,
        [id](Sim& sim) { return dynamic_cast<SimPlayer*>(sim.world().getEntity(id)); });
}

ky::Ref<UnitHandle> GameServerImpl::createUnit(const ky::Ref<ArmyHandle>& army, ky::StringRange specPath,
                                               const ky::Ref<PlanetHandle>& planet, const ky::Vec3<float>& position,
                                               const ky::Quat<float>& orientation, bool built)
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::createUnit");
    if (!finite(position) || !finite(orientation)) {
        KY_LOG(Error) << "GameServerImpl::createUnit: refused [" << ky::escaped(specPath)
                      << "]: its position or orientation is not finite";
        return {};
    }
    const std::string path = text(specPath);
    return handleFromSim<UnitHandle, UnitHandleImpl, SimUnit>(
        zone, "GameServerImpl::createUnit", true, [&](Sim& sim) {
            // Unlike createPlayer, this does not stop at a missing army or planet: a null or
            // detached handle reaches sim.createUnit as an empty reference, and the outcome is
            // decided there. The unit's time is the sim's current time, read on SimThread.
            return sim.createUnit(ky::Ref<SimArmy>(armyOf(army)), path, ky::Ref<SimPlanet>(planetOf(planet)),
                                  sim.world().now(), position, orientation, built);
        });
}

ky::Ref<UnitHandle> GameServerImpl::fetchUnit(uint32_t id)
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::fetchUnit");
    return handleFromSim<UnitHandle, UnitHandleImpl, SimUnit>(zone, "GameServerImpl::fetchUnit", false,
                                                              [id](Sim& sim) { return sim.world().getUnit(id); });
}

ky::Ref<AudioVisualEffectHandle> GameServerImpl::createAudioVisualEffect(ky::StringRange specPath, int32_t spawnTime,
                                                                         int32_t retireTime,
                                                                         const ky::Ref<PlanetHandle>& planet,
                                                                         const ky::Ref<ArmyHandle>& army,
                                                                         const ky::Vec3<float>& position,
                                                                         const ky::Quat<float>& orientation)
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::createAudioVisualEffect");
    if (!finite(position) || !finite(orientation) || spawnTime < 0) {
        KY_LOG(Error) << "GameServerImpl::createAudioVisualEffect: refused [" << ky::escaped(specPath)
                      << "]: a negative spawn time, or a position or orientation that is not finite";
        return {};
    }
    const std::string path = text(specPath);
    return handleFromSim<AudioVisualEffectHandle, AudioVisualEffectHandleImpl, SimAudioVisualEffect>(
        zone, "GameServerImpl::createAudioVisualEffect", true, [&](Sim& sim) {
            return SimAudioVisualEffect::create(&sim.world(), path, spawnTime, retireTime, planetOf(planet),
                                                armyOf(army), position, orientation)
                .get();
        });
}

ky::Ref<AudioVisualEffectHandle> GameServerImpl::fetchAudioVisualEffect(uint32_t id)
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::fetchAudioVisualEffect");
    return handleFromSim<AudioVisualEffectHandle, AudioVisualEffectHandleImpl, SimAudioVisualEffect>(
        zone, "GameServerImpl::fetchAudioVisualEffect", false,
        [id](Sim& sim) { return dynamic_cast<SimAudioVisualEffect*>(sim.world().getEntity(id)); });
}

// --- Economy, bounty, alliances

void GameServerImpl::finalizeArmyEconomy(const ky::Ref<ArmyHandle>& army)
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::finalizeArmyEconomy");
    if (!army)
        return;
    runScenario(zone, "GameServerImpl::finalizeArmyEconomy", [&] {
        if (SimArmy* a = armyOf(army))
            finalizeEconomy(*a);
    });
}

void GameServerImpl::setEconomyModifier(const ky::Ref<ArmyHandle>& army, float rate)
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::setEconomyModifier");
    if (!army)
        return;
    if (!std::isfinite(rate)) {
        KY_LOG(Error) << "GameServerImpl::setEconomyModifier: refused rate " << rate << ": not a finite number";
        return;
    }
    runScenario(zone, "GameServerImpl::setEconomyModifier", [&] {
        // Replaces the rate instead of adding to it, with negatives raised to zero: 1.5 is stored
        // as 1.5, and -0.5 as 0.
        if (SimArmy* a = armyOf(army))
            a->econHandicap = rate < 0 ? 0.0f : rate;
    });
}

void GameServerImpl::awardBountyToKiller(const ky::Ref<ArmyHandle>& army, float bounty)
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::awardBountyToKiller");
    if (!army)
        return;
    if (!std::isfinite(bounty)) {
        KY_LOG(Error) << "GameServerImpl::awardBountyToKiller: refused bounty " << bounty << ": not a finite number";
        return;
    }
    runScenario(zone, "GameServerImpl::awardBountyToKiller", [&] {
        if (SimArmy* a = armyOf(army))
            payBounty(*a, bounty);
    });
}

void GameServerImpl::setAllianceState(const ky::Ref<ArmyHandle>& a, const ky::Ref<ArmyHandle>& b,
                                      DiplomaticState state)
{
    if (!a || !b)
        return;
    // Compared as integers because a script can pass a number that matches no enumerator. The
    // range test relies on Hostile being the lowest value and Self the highest.
    if (int32_t(state) < int32_t(DiplomaticState::Hostile) || int32_t(state) > int32_t(DiplomaticState::Self)) {
        KY_LOG(Error) << "GameServerImpl::setAllianceState: refused state " << int32_t(state)
                      << ": no such diplomatic state";
        return;
    }
    // The task holds both armies: the callers may drop their handles first.
    // Detach changes a handle's army under serverMutex only.
    ky::Ref<SimArmy> armyA;
    ky::Ref<SimArmy> armyB;
    {
        // These armies are looked up on the caller's thread, so the lock stands in for being on
        // SimThread. It must be released before postScenario, which locks the same mutex.
        std::lock_guard<std::mutex> guard(serverMutex);
        armyA = armyOf(a);
        armyB = armyOf(b);
    }
    if (!armyA || !armyB)
        return;
    postScenario([armyA, armyB, state] { changeAlliance(*armyA, *armyB, state); });
}

DiplomaticState GameServerImpl::getAllianceState(const ky::Ref<ArmyHandle>& a, const ky::Ref<ArmyHandle>& b)
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::getAllianceState");
    // Hostile is also the answer for a null or detached handle, for a missing sim, and for an army
    // that has no entry yet.
    DiplomaticState result = DiplomaticState::Hostile;
    if (!a || !b)
        return result;
    runScenario(zone, "GameServerImpl::getAllianceState", [&] {
        SimArmy* armyA = armyOf(a);
        SimArmy* armyB = armyOf(b);
        if (!armyA || !armyB)
            return;
        const uint32_t indexB = armyB->index();
        // The same army is recognised by index before the table is read, so its own entry there
        // does not matter. For others a short table means no entry: with size 2 and indexB 3 the
        // result stays Hostile.
        if (indexB == armyA->index())
            result = DiplomaticState::Self;
        else if (indexB < armyA->diplomacy.size())
            result = armyA->diplomacy[indexB];
    });
    return result;
}

// Must run on SimThread. One clamped figure is used three times: as a step in the storage history,
// as the economy's capacity, and as the amount added to storage. A capacity of 500 energy and -20
// metal counts as 500 and 0.
void GameServerImpl::finalizeEconomy(SimArmy& army)
{
    ArmyEconomy& economy = army.economy();
    ResourcesMessage capacity = economy.storageCapacity();
    capacity.energy = std::max(capacity.energy, 0.0f);
    capacity.metal = std::max(capacity.metal, 0.0f);
    const auto& storage = economy.bindings.totalStorage;
    // An unbound curve is skipped, but the live economy below is updated either way.
    if (storage.bound())
        storage.curve->appendStep(storage.history, storage.mask, army.world()->now(), capacity);
    economy.capacity = capacity;
    economy.addToStorage(capacity);
}

// Adds the bounty to the econHandicap of the army that bountyArmy points at, not to the army
// passed in. The early returns leave bountyArmy as it was.
void GameServerImpl::payBounty(SimArmy& army, float bounty)
{
    SimWorld& world = *army.world();
    const int32_t killer = army.bountyArmy;
    // The sign is tested before the cast, since a negative number turned into size_t would be
    // huge. -1 stands for no killer.
    if (killer < 0 || size_t(killer) >= world.armies.size())
        return;
    SimArmy& k = *world.armies[size_t(killer)];
    const ArmyHistory& kh = k.armyHistory();
    // An army already defeated at the current sim time earns nothing. The curve is sampled only
    // when it has entries.
    if (!kh.defeated.empty() && kh.defeated.sample(world.now()))
        return;
    // The sum is kept at zero or above: 1.0 plus 0.25 gives 1.25, while 1.0 plus -1.5 gives 0.
    const float rate = k.econHandicap + bounty;
    k.econHandicap = rate < 0 ? 0.0f : rate;
    // Cleared once paid, so a second award for the same army finds no killer and pays nothing.
    army.bountyArmy = -1;
}

// Sets only how a regards b; the opposite direction needs a second call with the armies swapped.
// Must run on SimThread, as it changes the live world.
void GameServerImpl::changeAlliance(SimArmy& a, SimArmy& b, DiplomaticState state)
{
    SimWorld& world = *a.world();
    const uint32_t indexB = b.index();
    // The table grows on demand, with Hostile in the gaps: size 1 and indexB 3 give size 4, where
    // entries 1 and 2 become Hostile and entry 3 is set next.
    if (a.diplomacy.size() < size_t(indexB) + 1)
        a.diplomacy.resize(size_t(indexB) + 1, DiplomaticState::Hostile);
    a.diplomacy[indexB] = state;
    ArmyHistory& h = a.armyHistory();
    // The step records the whole table, not just the changed entry, so it has to come after the
    // assignment. The thrust resolvers are reevaluated last, once both the table and the history
    // hold the new state.
    h.allies.appendStep(&h, SimArmy::kAlliesMask, world.now(), a.diplomacy);
    for (const ky::Ref<SimPlanet>& planet : world.planets)
        if (OrbitalThrustResolver* resolver = planet->thrustResolver())
            resolver->reevaluate(world.now());
}

// --- Orders

void GameServerImpl::issueScriptMove(const UnitOrderMessage& move)
{
    // The message is captured by value because the caller does not wait. Without a sim the order
    // is dropped silently, as with the two orders below.
    postScenario([this, move] { IssueMove(move, nullptr); });
}

void GameServerImpl::issueScriptPatrol(const UnitOrderMessage& patrol)
{
    postScenario([this, patrol] { IssuePatrol(patrol, nullptr); });
}

void GameServerImpl::issueScriptSelfDestruct(const SelfDestructMessage& selfDestruct)
{
    postScenario([this, selfDestruct] { IssueSelfDestruct(selfDestruct, nullptr); });
}

// --- AI handles

ky::Ref<AIHandle> GameServerImpl::makeAIHandle(const ky::Ref<AIBrain>& brain)
{
    // The caller must hold serverMutex, as getArmyInfo does, because the new handle joins the
    // handle list.
    return ky::Ref<AIHandle>(new AIHandleImpl(this, brain.get()));
}

void GameServerImpl::getArmyInfo(uint32_t armyId, ArmyInfo& info)
{
    // The record's old AI handle goes after the lock: its detach takes it.
    ky::Ref<AIHandle> old = std::move(info.aiHandle);
    std::lock_guard<std::mutex> guard(serverMutex);
    // Locked after serverMutex, the same order as in doSimShutdown; taking the two the other way
    // round could deadlock against it. Holding the list also keeps the found brain alive until its
    // handle is made.
    std::lock_guard<std::mutex> list(brainListMutex);
    AIBrain* found = nullptr;
    for (const ky::Ref<AIBrain>& brain : aiBrains_)
        if (brain->army() && brain->army()->id() == armyId) {
            found = brain.get();
            break;
        }
    // All three fields are written also when no brain matches, so a reused record keeps nothing
    // from an earlier query. That is the result once doSimShutdown has emptied the brain list.
    info.aiHandle = found ? makeAIHandle(ky::Ref<AIBrain>(found)) : nullptr;
    info.ai = found != nullptr;
    info.personality = found ? found->personalityConfig() : ky::Json();
}

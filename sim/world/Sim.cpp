#include "sim/world/Sim.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "history/EntityHistory.h"
#include "history/HistoryWorld.h"
#include "ky/Fatal.h"
#include "ky/TaskQueue.h"
#include "physics/celestial/CelestialSystem.h"
#include "planet/PlanetBuilder.h"
#include "sim/armies/EconomiesPhase.h"
#include "sim/components/DamageablesPhase.h"
#include "sim/orders/TaskScheduler.h"
#include "sim/planets/PlanetTicks.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconPhase.h"
#include "vorl/threads/ParallelChunks.h"
#include "sim/world/SimServices.h"
#include "vorl/console/ConsoleRegistry.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

enum Scope {
    kUpdateQueue,
    kDynamicBrushes,
    kStarSystem,
    kTaskPrepare,
    kTaskPlan,
    kEntityPlan,
    kNavigation,
    kPhysics,
    kEconomies,
    kTaskExecute,
    kEntityExecute,
    kDamageables,
    kRecon,
    kEntityRecord,
    kNavPhysicsWait,
};
static_assert(std::size(Sim::kScopeNames) == kNavPhysicsWait + 1);

constexpr const char* kConsoleCommand = "sim";
// Entities a thread takes at a time in the parallel record pass.
constexpr size_t kRecordChunk = 64;
// How far ahead an entity pass fetches the entity it will call next.
constexpr size_t kPassAhead = 4;
// How far ahead the passes ask an entity for the rest of what its turn
// reads: its first fields, fetched kPassAhead entries before, have arrived.
constexpr size_t kPassHotAhead = 2;
// How far ahead the passes ask an entity for the blocks its fields point at:
// the lines that hold those fields, fetched kPassHotAhead entries before,
// have arrived.
constexpr size_t kPassLinkedAhead = 1;
constexpr const char* kLiveEntities = "live entities";
constexpr const char* kAllEntities = "all entities";

// The Sim whose registration the registry's "sim" entry holds. A replacing
// Sim registers before the old one is destroyed, and the registry offers no
// way to ask whose command an entry is, so the owner is kept here.
std::mutex gConsoleOwnerMutex;
const Sim* gConsoleOwner = nullptr;

}  // namespace

Sim::Sim(SimServices* services, const SystemConfig& config, HistoryWorld* historyWorld, bool multithreaded)
    : services(services),
      world_(services, &updateQueue_, config, historyWorld, multithreaded),
      multithreaded_(multithreaded)
{
    try {
        if (historyWorld->tableSize() == 0)
            createPlanetsFromConfig();
        else {
            growHistoryTable(historyWorld->loadedResumeState);
            constructEntityFromHistory();
            takeResumeState(historyWorld->loadedResumeState);
        }
    } catch (...) {
        // No destructor runs for a Sim that is not made: let go of what was
        // made before the refusal.
        detachAllEntities();
        releaseKeptHistories();
        throw;
    }
    {
        std::lock_guard<std::mutex> g(gConsoleOwnerMutex);
        vorl::ConsoleRegistry::instance().registerCommand(
            kConsoleCommand, [this](const std::vector<std::string>& args) { return handleConsoleCommand(args); });
        gConsoleOwner = this;
    }
    SimWorld* w = &world_;
    tickWork.dynamicBrushes = [w](int32_t from, int32_t) { updatePlanetDynamicBrushes(*w, from); };
    tickWork.taskPrepare = [w](int32_t, int32_t to) { w->taskScheduler->prepare(to); };
    tickWork.taskPlan = [w](int32_t from, int32_t to) { w->taskScheduler->plan(from, to); };
    tickWork.taskExecute = [w](int32_t from, int32_t to) { w->taskScheduler->execute(from, to); };
    tickWork.economies = [w](int32_t from, int32_t to) { runEconomiesPhase(*w, from, to); };
    tickWork.damagePending = [w]() { return hasPendingDamage(*w); };
    tickWork.damageables = [w](int32_t from, int32_t to) { runDamageablesPhase(*w, from, to); };
    tickWork.recon = [w](int32_t from, int32_t to) { runReconPhase(*w, from, to); };
    historyWorld->resumeStateSource = [this] { return resumeState(); };
    historyWorld->resumeStateOwner = this;
}

void Sim::createPlanetsFromConfig()
{
    // Every configuration is decoded and checked before any build starts;
    // the builds then run in turns, the largest first, each made navigable
    // and its CSG let go before the next starts, the smallest waiting one
    // beside a navigation (SimPlanet::startBuilds), so start-up does not
    // hold every planet's peak at once. The planets are still made one
    // after the other in config order: each build and navigation world
    // depends on its own configuration only.
    std::vector<SimPlanet::PendingBuild> builds(world_.planetConfigs.size());
    std::vector<std::string> refusals(builds.size());
    std::vector<SimPlanet::BuildTurn> turns;
    for (size_t i = 0; i < builds.size(); ++i) {
        builds[i] = SimPlanet::prepareBuild(&world_, uint32_t(i), &refusals[i]);
        turns.push_back({&builds[i], uint32_t(i)});
    }
    SimPlanet::startBuilds(&world_, turns);
    for (size_t i = 0; i < builds.size(); ++i) {
        std::string error = refusals[i];
        ky::Ref<SimPlanet> planet =
            builds[i].config ? SimPlanet::create(&world_, uint32_t(i), &error, std::move(builds[i])) : nullptr;
        if (!planet)
            throw std::runtime_error("Sim: cannot create planet " + std::to_string(i) + " [" +
                                     world_.planetConfigs[i].name + "]: " + error);
        world_.planets.push_back(std::move(planet));
    }
}

void Sim::detachAllEntities()
{
    std::vector<ky::Ref<SimEntity>> all;
    all.reserve(world_.entities.size());
    for (auto& [id, e] : world_.entities)
        all.emplace_back(e);
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a->id() < b->id(); });
    for (auto& e : all)
        e->detachFromWorld();
    all.clear();
    updateQueue_.run();
}

Sim::~Sim()
{
    if (world_.historyWorld->resumeStateOwner == this) {
        world_.historyWorld->resumeStateSource = nullptr;
        world_.historyWorld->resumeStateOwner = nullptr;
    }
    updateQueue_.run();
    // Afterwards the world's containers may drop the entities in any order.
    detachAllEntities();
    releaseKeptHistories();
    std::lock_guard<std::mutex> g(gConsoleOwnerMutex);
    if (gConsoleOwner == this) {
        vorl::ConsoleRegistry::instance().unregisterCommand(kConsoleCommand);
        gConsoleOwner = nullptr;
    }
}

Sim::TickTimes Sim::beginTick()
{
    {
        vorl::ProfileScope scope(*services->profiler, kScopeNames[kUpdateQueue]);
        updateQueue_.run();
    }
    // Tasks of the update queue saw the old time; everything after sees the new one.
    HistoryWorld& hw = *world_.historyWorld;
    TickTimes t{hw.endOfTime, hw.endOfTime + kTickMs, 0};
    hw.endOfTime = t.to;
    t.bornBefore = uint32_t(hw.tableSize());
    services->profiler->addCounter(kLiveEntities, int64_t(world_.liveEntities.size()));
    services->profiler->addCounter(kAllEntities, int64_t(world_.entities.size()));
    return t;
}

void Sim::runPhase(int scope, const SimTickWork::Phase& work, const TickTimes& t)
{
    vorl::ProfileScope s(*services->profiler, kScopeNames[scope]);
    if (work)
        work(t.from, t.to);
}

namespace {

// Holds a recon database's sensor moves for as long as it lives.
class HeldSensorMoves {
public:
    explicit HeldSensorMoves(ReconDatabase* db) : db_(db)
    {
        if (db_)
            db_->holdItemMoves();
    }
    ~HeldSensorMoves()
    {
        if (db_)
            db_->releaseItemMoves();
    }
    HeldSensorMoves(const HeldSensorMoves&) = delete;
    HeldSensorMoves& operator=(const HeldSensorMoves&) = delete;

private:
    ReconDatabase* const db_;
};

}  // namespace

void Sim::runEntityPass(TickPhase phase, const TickTimes& t)
{
    static constexpr int kScopes[kTickPhaseCount] = {kEntityPlan, kEntityExecute, kEntityRecord};
    vorl::ProfileScope s(*services->profiler, kScopeNames[kScopes[int(phase)]]);
    auto& list = world_.tickLists[int(phase)];
    // The units' sensors follow them tree by tree once the pass is over,
    // however it ends.
    HeldSensorMoves held(phase == TickPhase::Execute ? world_.reconDatabase.get() : nullptr);
    // The size is read again at every step: entries appended during the pass
    // are visited in it; removed ones are null, so indices never shift.
    for (size_t i = 0; i < list.size(); ++i) {
        // An entity lies wherever it was allocated: the one a few places on
        // is fetched while this one runs.
        if (i + kPassAhead < list.size())
            if (const SimEntity* ahead = list[i + kPassAhead])
                __builtin_prefetch(ahead);
        if (i + kPassHotAhead < list.size())
            if (const SimEntity* near = list[i + kPassHotAhead])
                near->prefetchPass(phase);
        if (i + kPassLinkedAhead < list.size())
            if (const SimEntity* next = list[i + kPassLinkedAhead])
                next->prefetchPassLinked(phase);
        SimEntity* e = list[i];
        if (!e || e->id() >= t.bornBefore)
            continue;
        switch (phase) {
        case TickPhase::Plan: e->plan(t.from, t.to); break;
        case TickPhase::Execute: e->execute(t.from, t.to); break;
        case TickPhase::Record: e->record(t.from, t.to); break;
        }
    }
    compactTickList(phase);
}

void Sim::runParallelRecordPass(const TickTimes& t)
{
    vorl::ProfileScope s(*services->profiler, kScopeNames[kEntityRecord]);
    const std::vector<SimEntity*>& list = world_.tickLists[int(TickPhase::Record)];
    const uint64_t size = list.size();
    auto body = [&list, &t](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            if (i + kPassAhead < end)
                if (const SimEntity* ahead = list[i + kPassAhead])
                    __builtin_prefetch(ahead);
            if (i + kPassHotAhead < end)
                if (const SimEntity* near = list[i + kPassHotAhead])
                    near->prefetchPass(TickPhase::Record);
            if (i + kPassLinkedAhead < end)
                if (const SimEntity* next = list[i + kPassLinkedAhead])
                    next->prefetchPassLinked(TickPhase::Record);
            SimEntity* e = list[i];
            if (e && e->id() < t.bornBefore)
                e->record(t.from, t.to);
        }
    };
    // Records write only their own histories; the list, the entity map and
    // the tick requests stay still until the section ends.
    world_.inParallelSection.store(true, std::memory_order_relaxed);
    forEachChunk(services->parallelFor, size, kRecordChunk, body);
    world_.inParallelSection.store(false, std::memory_order_relaxed);
    compactTickList(TickPhase::Record);
}

void Sim::runDamageables(const TickTimes& t)
{
    if (!tickWork.damagePending || !tickWork.damagePending())
        return;
    runPhase(kDamageables, tickWork.damageables, t);
}

void Sim::compactTickList(TickPhase phase)
{
    ky::CriticalSectionLock hold(world_.lock);
    SimEntity::compactTickList(world_.tickLists[int(phase)], phase);
}

void Sim::runPhasesThroughEntityPlan(const TickTimes& t)
{
    runPhase(kDynamicBrushes, tickWork.dynamicBrushes, t);
    {
        vorl::ProfileScope s(*services->profiler, kScopeNames[kStarSystem]);
        world_.starSystem->tick(t.from, t.to);
    }
    runPhase(kTaskPrepare, tickWork.taskPrepare, t);
    runPhase(kTaskPlan, tickWork.taskPlan, t);
    runEntityPass(TickPhase::Plan, t);
}

void Sim::runPhasesFromTaskExecuteThroughRecon(const TickTimes& t)
{
    runPhase(kTaskExecute, tickWork.taskExecute, t);
    runEntityPass(TickPhase::Execute, t);
    runDamageables(t);
    runPhase(kRecon, tickWork.recon, t);
}

void Sim::update()
{
    TickTimes t = beginTick();
    runPhasesThroughEntityPlan(t);
    // Per planet in list order: its navigation world's tick with the shares of
    // runSerialNavTicks, then its physics world's.
    runPhase(kNavigation, [this](int32_t, int32_t) { tickPlanetNavigation(world_); }, t);
    runPhase(kPhysics, [this](int32_t from, int32_t to) { tickPlanetPhysics(world_, from, to); }, t);
    runPhase(kEconomies, tickWork.economies, t);
    runPhasesFromTaskExecuteThroughRecon(t);
    runEntityPass(TickPhase::Record, t);
}

namespace {

// The planets' steps of one tick, claimed in order by the threads that run
// them: every planet's navigation, in planet-list order, then every
// planet's physics. A lane that starts after every step was claimed touches
// only this record, which its job keeps alive: the steps may be gone by
// then.
struct PlanetSteps {
    explicit PlanetSteps(PlanetTasks& tasks)
        : tasks(&tasks), planets(tasks.navigation.size()), navDone(new std::atomic<bool>[planets]), navFailed(planets)
    {
        for (size_t p = 0; p < planets; ++p)
            navDone[p].store(false);
    }

    // Claims and runs steps until none is left.
    void lane(const vorl::AsyncParallelForDriver* driver)
    {
        for (size_t s = next.fetch_add(1); s < 2 * planets; s = next.fetch_add(1)) {
            run(driver, s);
            if (finished.fetch_add(1) + 1 == 2 * planets)
                wakeLenders();
        }
    }

    bool done() const { return finished.load() == 2 * planets; }

    // A step that throws is logged and dropped, as the background queue's
    // threads drop a task that throws, on whatever thread it runs; a
    // planet whose navigation threw skips its physics, as its one task
    // did. Every step is counted finished whatever it does: the tick waits
    // for them all.
    void run(const vorl::AsyncParallelForDriver* driver, size_t s)
    {
        if (s < planets) {
            navFailed[s] = !ky::runTaskLogged(tasks->navigation[s]);
            navDone[s].store(true);
            wakeLenders();
            return;
        }
        const size_t p = s - planets;
        // Claimed after every navigation: the planet's is in hand or done.
        lendUntil(driver, [this, p] { return navDone[p].load(); });
        if (!navFailed[p])
            ky::runTaskLogged(tasks->physics[p]);
    }

    PlanetTasks* const tasks;
    const size_t planets;
    std::unique_ptr<std::atomic<bool>[]> navDone;
    std::vector<char> navFailed;  // written before navDone is set, read after
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
};

}  // namespace

void Sim::runPlanetTasks(const TickTimes& t)
{
    // Each planet's navigation step and then its physics step, on the
    // driver's threads and, once the economies are settled, on the sim
    // thread. Every navigation is claimed before any physics, so that
    // planets of uneven weight balance over the threads, and a thread whose
    // planet's navigation is still in other hands, or that has no step
    // left, runs the driver's chunks meanwhile: a planet's own passes over
    // the driver find every other thread free to help. There are no more
    // lanes than planets besides the sim thread's own: the other threads
    // are there for those passes. A planet with no more than a thread's
    // share of the bodies steps alone (PlanetTasks::stepsAlone): with as
    // many planets as threads, the lanes are the parallelism.
    PlanetTasks planets(world_, t.from, t.to);
    vorl::AsyncParallelForDriver* driver = services->parallelFor;
    auto steps = std::make_shared<PlanetSteps>(planets);
    size_t lanes = steps->planets == 0 ? 0 : steps->planets - 1;
    if (driver)
        driver->enqueue(std::min(lanes, size_t(driver->threadCount())), 0,
                        [steps, driver](uint64_t, uint64_t count, uint64_t) {
                            for (uint64_t i = 0; i < count; ++i)
                                steps->lane(driver);
                        });
    runPhase(kEconomies, tickWork.economies, t);
    vorl::ProfileScope s(*services->profiler, kScopeNames[kNavPhysicsWait]);
    steps->lane(driver);
    lendUntil(driver, [&steps] { return steps->done(); });
    planets.finish();
}

void Sim::updateParallel()
{
    TickTimes t = beginTick();
    runPhasesThroughEntityPlan(t);
    runPlanetTasks(t);
    runPhasesFromTaskExecuteThroughRecon(t);
    runParallelRecordPass(t);
}

void Sim::retireEntities(int32_t now)
{
    auto& live = world_.liveEntities;
    // Due entities are held until the whole pass is over: dropping the live
    // list's reference at once could free one that a later clean-up still
    // reaches (a unit's wreck, a factory's stored object).
    std::vector<ky::Ref<SimEntity>> due;
    size_t kept = 0;
    for (size_t i = 0; i < live.size(); ++i) {
        // Every live entity and its history are read, each its own heap
        // block: the entity further on is fetched, and the history of one
        // nearer, whose entity has arrived by now.
        if (i + 2 * kPassAhead < live.size())
            __builtin_prefetch(live[i + 2 * kPassAhead].get());
        if (i + kPassAhead < live.size())
            __builtin_prefetch(live[i + kPassAhead]->history());
        SimEntity* e = live[i].get();
        int32_t retire = e->history()->retireTime();
        if (retire != -1 && retire <= now) {
            size_t before = live.size();
            e->postRetireCleanup();
            KY_CHECK(live.size() == before);  // a clean-up must not create entities
            due.push_back(std::move(live[i]));
        } else {
            if (kept != i)
                live[kept] = std::move(live[i]);
            ++kept;
        }
    }
    live.resize(kept);
    due.clear();
}

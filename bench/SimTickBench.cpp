// The sim's tick over the harness world: 100, 1,000 and 10,000 test
// entities that plan (a heading from their own generator), execute (a 0.1 s
// step) and record (one "pos" segment), ticked serially (threads 1) and by
// the multithreaded tick on two cores (threads 2). Beside it, its anchor: a
// bare loop over the same number of unit histories doing the same draws,
// steps and appends with no sim around them. The goal is the tick within
// 1.3x of the bare loop.
//
// Both trim their histories every 64 ticks, outside the timing, so the
// curves stay short and neither times a growing heap. The tick's rows, as
// the busy ones below, report where the time went phase by phase.
//
// Units (BM_SimTickUnits): 100, 1,000 and 10,000 SimUnits of two armies on
// a planet of radius 300, a fifth of them under construction with a
// builder's share, the others idle, half of those sliding (their bodies given
// a velocity once), beside the bare loop of the same count: the goal is a
// tick of 10,000 units within 25 ms on two cores.
//
// Busy (BM_SimTickBusy): the same counts and 2,000 and 5,000 beside them,
// so that the growth shows, while factories produce, fabbers
// build and reclaim, walkers patrol and a fifth of the units fire; see
// BusyWorld below. The Settled rows time the same worlds once the first
// orders' floods are done (see BM_SimTickBusySettled).
//
// Record (BM_UnitRecord) runs SimUnit::record over 1,000 built units beside
// BM_UnitRecordAppends, the four stance appends it issues for each unit; the
// goal is within 1.5x. getPosition two attach levels deep
// (BM_GetPositionTwoDeep) beside a free unit's (BM_GetPositionFree): within 3x.
//
// Time: wall milliseconds per tick (record and positions: nanoseconds).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SimBenchPlanet.h"
#include "sim/tests/BusyWorld.h"
#include "history/EntityHistoryFactory.h"
#include "history/HistoryWorld.h"
#include "history/MemoryStatsNode.h"
#include "history/UnitHistory.h"
#include "ky/Random.h"
#include "ky/Ticks.h"
#include "nav/NavWorld.h"
#include "nav/path/SearchSpace.h"
#include "nav/path/SearchSpaceRegistry.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/armies/SimArmy.h"
#include "sim/features/SimFeature.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/orders/TaskStack.h"
#include "sim/planets/SimPlanet.h"
#include "sim/testing/SimHarness.h"
#include "sim/testing/TestContent.h"
#include "sim/units/Buildable.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/SimUnit.h"
#include "sim/world/Sim.h"
#include "sim/world/SimWorld.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/resources/VexaRecords.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"

namespace {

constexpr int kTrimEvery = 64;

void trimAll(HistoryWorld& world)
{
    for (uint32_t id = 0; id < world.tableSize(); ++id)
        if (EntityHistory* h = world.history(id))
            h->trimBefore(world.endOfTime - 200);
}

// Where the timed ticks went: the sim's phases as its profiler saw them,
// summed over the run and reported as seconds per tick (the library prints
// them with SI prefixes: 2.5m is 2.5 ms). The scopes not
// opened in a tick variant (navigation and physics in the multithreaded
// one, whose planets' steps are waited for in "nav/physics wait") stay out.
class PhaseTimes {
public:
    void add(vorl::Profiler& profiler)
    {
        const vorl::ProfileNode* frame = profiler.lastFrame();
        for (size_t i = 0; i < std::size(Sim::kScopeNames); ++i) {
            auto it = frame->children.find(Sim::kScopeNames[i]);
            if (it != frame->children.end())
                ticks_[i] += it->second.time;
        }
        for (size_t i = 0; i < std::size(kZoneNames); ++i)
            zoneTicks_[i] += zoneTime(*frame, kZoneNames[i]);
        ++frames_;
    }
    void report(benchmark::State& state) const
    {
        if (frames_ == 0)
            return;
        for (size_t i = 0; i < std::size(Sim::kScopeNames); ++i)
            if (ticks_[i] != 0)
                state.counters[std::string("phase ") + Sim::kScopeNames[i]] =
                    ky::ticksToSeconds(int64_t(ticks_[i])) / double(frames_);
        for (size_t i = 0; i < std::size(kZoneNames); ++i)
            if (zoneTicks_[i] != 0)
                state.counters[std::string("zone ") + kZoneNames[i]] =
                    ky::ticksToSeconds(int64_t(zoneTicks_[i])) / double(frames_);
    }

private:
    // Scopes inside the phases, wherever in the frame they open: the
    // planets' execute, the nearby-target refresh inside it, and the
    // units' tools in the entity pass. (The weapons' plans run over
    // the driver and mark zones of the program-wide profiler instead: their
    // time is in "task plan".)
    static constexpr const char* kZoneNames[] = {"SimPlanet::execute", "SimPlanet::execute update nearby targets",
                                                 "SimUnit::executeFullyBuilt unit tools tick"};
    static uint64_t zoneTime(const vorl::ProfileNode& node, const char* name)
    {
        uint64_t sum = 0;
        for (const auto& [key, child] : node.children)
            sum += std::strcmp(key, name) == 0 ? child.time : zoneTime(child, name);
        return sum;
    }

    uint64_t ticks_[std::size(Sim::kScopeNames)] = {};
    uint64_t zoneTicks_[std::size(kZoneNames)] = {};
    int64_t frames_ = 0;
};

void BM_SimTick(benchmark::State& state)
{
    SimHarnessOptions o;
    o.seed = 11;
    o.threads = int(state.range(1));
    o.multithreaded = o.threads > 1;
    o.armies = 2;
    o.entitiesPerArmy = int(state.range(0) / 2);
    SimHarness h(o);
    PhaseTimes phases;
    int ticks = 0;
    for (auto _ : state) {
        h.tick();
        phases.add(h.profiler());
        if (++ticks % kTrimEvery == 0) {
            state.PauseTiming();
            trimAll(h.historyWorld());
            state.ResumeTiming();
        }
    }
    phases.report(state);
}

// The anchor: what the entities do, in one loop.
void BM_BareAppendLoop(benchmark::State& state)
{
    struct Mover {
        std::unique_ptr<UnitHistory> history;
        ky::Random random;
        ky::Vec3<float> position;
        float speed;
    };
    // The sim runs with worker threads, and a process that has started a
    // thread takes every lock (the history world's, on each append) the
    // atomic way from then on; one that never has takes them cheaply. A
    // thread started and joined here puts the loop on the sim's footing
    // whichever benchmarks ran before it.
    std::thread([] {}).join();
    HistoryWorld world;
    std::vector<Mover> movers;
    const int64_t n = state.range(0);
    for (int64_t i = 0; i < n; ++i) {
        auto h = std::make_unique<UnitHistory>(&world, uint32_t(i), 0, SimTestContent::kMoverSpec, uint32_t(i % 2));
        world.appendHistory(h.get());
        ky::Vec3<float> p{i % 2 == 0 ? -100.0f : 100.0f, 20.0f * float(i / 2), 0.0f};
        h->pos.appendImpulse(h.get(), SimTestEntity::kPosMask, 0, p);
        movers.push_back({std::move(h), ky::Random(uint32_t(i) + 1), p, 5.0f + float(i / 2)});
    }
    int ticks = 0;
    for (auto _ : state) {
        int32_t from = world.endOfTime;
        int32_t to = from + 100;
        world.endOfTime = to;
        for (Mover& m : movers) {
            float x = m.random.uniform() * 2.0f - 1.0f;
            float y = m.random.uniform() * 2.0f - 1.0f;
            ky::Vec3<float> heading{x, y, 0};
            ky::Vec3<float> start = m.position;
            m.position = m.position + heading * (m.speed * 0.1f);
            m.history->pos.appendSegment(m.history.get(), SimTestEntity::kPosMask, from, start, to, m.position);
        }
        if (++ticks % kTrimEvery == 0) {
            state.PauseTiming();
            trimAll(world);
            state.ResumeTiming();
        }
    }
    for (Mover& m : movers)
        m.history->detachFromWorld();
}

constexpr const char* kBenchTank = "/qv/units/bench_tank.json";
constexpr const char* kBenchCarrier = "/qv/units/bench_carrier.json";
constexpr const char* kBenchCarrierModel = "/qv/units/bench_carrier.vexa";

// A harness with one planet of the given radius and the bench unit specs.
SimHarnessOptions unitWorld(int threads, float radius)
{
    SimHarnessOptions o;
    o.seed = 3;
    o.threads = threads;
    o.multithreaded = threads > 1;
    o.armies = 0;
    sim_bench::addPlanet(o, radius, {0.0f, 100.0f, 0.0f});
    o.files.emplace_back(kBenchTank, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Offense"],
        "max_health": 100, "build_metal_cost": 50, "wreckage_health_frac": 0.5, "physics": {},
        "mesh_bounds": [2, 2, 2], "consumption": {"energy": 2, "metal": 0}, "attachable": {}})");
    o.files.emplace_back(kBenchCarrier, std::string(R"({"unit_types": ["UNITTYPE_Mobile"], "max_health": 100,
        "attachable": {}, "model": {"filename": ")") + kBenchCarrierModel + R"("}})");
    return o;
}

using sim_bench::spiral;

void BM_SimTickUnits(benchmark::State& state)
{
    const int64_t n = state.range(0);
    SimHarness h(unitWorld(int(state.range(1)), 300));
    SimArmy* armies[2] = {h.addArmy("red"), h.addArmy("blue")};
    h.tick(1);
    std::vector<std::unique_ptr<BuildContribution>> shares;
    for (int64_t i = 0; i < n; ++i) {
        const bool building = i % 5 == 4;
        SimUnit* u = h.spawnUnit(armies[i % 2], kBenchTank, spiral(i, n, 320), !building);
        if (building) {
            // Slow enough to stay under construction for the whole run.
            auto share = std::make_unique<BuildContribution>();
            share->node = std::make_unique<ArmyEconomy::Node>();
            share->node->effective.metal = 0.001f;
            u->addContribution(*share);
            shares.push_back(std::move(share));
        } else if (i % 2 == 0 && u->dynamicObj()) {
            u->dynamicObj()->velocity = ky::Vec3<float>{1, 0, 0};
            u->dynamicObj()->hasVelocity = true;
        }
    }
    h.tick(2);
    PhaseTimes phases;
    int ticks = 0;
    for (auto _ : state) {
        h.tick();
        phases.add(h.profiler());
        if (++ticks % kTrimEvery == 0) {
            state.PauseTiming();
            trimAll(h.historyWorld());
            state.ResumeTiming();
        }
    }
    phases.report(state);
    for (auto& share : shares)
        if (share->isLinked())
            share->unlink();
}

struct RecordWorld {
    explicit RecordWorld(int64_t n) : h(unitWorld(1, 100))
    {
        SimArmy* army = h.addArmy("red");
        h.tick(1);
        for (int64_t i = 0; i < n; ++i)
            units.push_back(h.spawnUnit(army, kBenchTank, spiral(i, n, 120), true));
        h.tick(1);
        from = h.world().now();
    }
    SimHarness h;
    std::vector<SimUnit*> units;
    int32_t from = 0;  // the next tick's start: both benchmarks go on from where the other stopped
    int ticks = 0;
};

// One world for the record and its anchor, so that both write the same
// histories in the same memory: two worlds made one after the other lie
// differently in memory, and the two timings drifted apart by that alone.
RecordWorld& recordWorld(int64_t n)
{
    static RecordWorld w(n);
    return w;
}

void BM_UnitRecord(benchmark::State& state)
{
    RecordWorld& w = recordWorld(state.range(0));
    for (auto _ : state) {
        // Each tick another movement stance, so that every append writes a key.
        const MovementStance m = w.ticks % 2 == 0 ? MovementStance::Roam : MovementStance::Maneuver;
        for (SimUnit* u : w.units) {
            u->movementStance = m;
            u->record(w.from, w.from + 100);
        }
        w.from += 100;
        if (++w.ticks % kTrimEvery == 0) {
            state.PauseTiming();
            for (SimUnit* u : w.units)
                u->history()->trimBefore(w.from - 200);
            state.ResumeTiming();
        }
    }
}

// The anchor: the stance appends record issues, on the same histories.
void BM_UnitRecordAppends(benchmark::State& state)
{
    RecordWorld& w = recordWorld(state.range(0));
    for (auto _ : state) {
        const MovementStance m = w.ticks % 2 == 0 ? MovementStance::Roam : MovementStance::Maneuver;
        for (SimUnit* u : w.units) {
            u->movementStance = m;
            UnitHistory& h = u->unitHistory();
            EntityHistory* e = u->history();
            h.movementStance.appendStep(e, SimUnit::kMovementStanceMask, w.from, m);
            h.weaponStance.appendStep(e, SimUnit::kWeaponStanceMask, w.from, u->weaponStance);
            h.buildStance.appendStep(e, SimUnit::kBuildStanceMask, w.from, u->buildStance);
            h.energyStance.appendStep(e, SimUnit::kEnergyStanceMask, w.from, u->energyStance());
        }
        w.from += 100;
        if (++w.ticks % kTrimEvery == 0) {
            state.PauseTiming();
            for (SimUnit* u : w.units)
                u->history()->trimBefore(w.from - 200);
            state.ResumeTiming();
        }
    }
}

struct ChainWorld {
    ChainWorld() : h(unitWorld(1, 100))
    {
        vorl::AnimBone root, cargo;
        root.name = "bone_root";
        root.rotation = {0, 0, 0, 1};
        cargo.name = "bone_cargo";
        cargo.parent = 0;
        cargo.translation = {0, 0, 4};
        cargo.rotation = {0, 0, 0.38268343f, 0.92387953f};
        h.content().writeSkeletonModel(kBenchCarrierModel, {root, cargo});
        SimArmy* army = h.addArmy("red");
        h.tick(1);
        base = h.spawnUnit(army, kBenchCarrier, {0, 0, 120}, true);
        middle = h.spawnUnit(army, kBenchCarrier, {10, 0, 120}, true);
        top = h.spawnUnit(army, kBenchCarrier, {20, 0, 120}, true);
        const int32_t t = h.world().now();
        middle->attachable()->attachTo(t, base->attachable(), "bone_cargo", {1, 0, 0});
        top->attachable()->attachTo(t, middle->attachable(), "bone_cargo", {1, 0, 0});
    }
    ~ChainWorld()
    {
        const int32_t t = h.world().now();
        top->attachable()->detach(t);
        middle->attachable()->detach(t);
    }
    SimHarness h;
    SimUnit* base = nullptr;
    SimUnit* middle = nullptr;
    SimUnit* top = nullptr;
};

void BM_GetPositionFree(benchmark::State& state)
{
    ChainWorld w;
    const int32_t t = w.h.world().now();
    for (auto _ : state)
        benchmark::DoNotOptimize(w.base->getPosition(t));
}

void BM_GetPositionTwoDeep(benchmark::State& state)
{
    ChainWorld w;
    const int32_t t = w.h.world().now();
    for (auto _ : state)
        benchmark::DoNotOptimize(w.top->getPosition(t));
}

// A busy world (BM_SimTickBusy, sim/tests/BusyWorld.h): 100, 1,000, 2,000,
// 5,000 and 10,000 SimUnits of two armies on the ground of planets of radius 300, one
// to each of a planet's even ground points (10,000 units take three
// planets, fewer take one): factories producing walkers, fabbers building
// and reclaiming, gunners attacking each other (health to spare, so that
// nobody dies) and walkers patrolling. Its anchor is the bare loop of the
// same count; the goal is a tick of 10,000 units within 25 ms on two
// cores. The world runs 20 ticks before the timing so that every order is
// under way; the factories' walkers join the count as they roll off (a few
// per cent over a run).
//
// One planet (BM_SimTickBusyOnePlanet): 10,000 units one to a ground point
// on a single planet of radius 500, at 1, 2 and 8 threads: every unit on
// one planet, so whatever a second thread buys comes from inside the planet.
//
// Equal density (BM_SimTickBusyEqualDensity): 1,000 units to each planet of
// radius 300, one planet for 1,000 units, three for 3,000 and ten for
// 10,000, so that the growth from 1,000 to 10,000 units ("vs 1k", the row's
// time over the 1,000 row's at its thread count, in the same run) is the
// units' and not the density's: the plain busy rows pack 1,000 units on a
// planet at 1,000 and 3,333 at 10,000. Every row runs the same 150 ticks:
// the walkers' floods and first moves come in a burst after the orders, so
// rows of unequal lengths (the plain ones run 100 ticks at 1,000 and 30 at
// 10,000) show a growth of the window as one of the units. At 1,000 units
// the first 30 ticks integrate 5,004 cells and move 633 agents a tick, 150
// ticks 1,046 and 315. The goal is within 11x.
//
// Crowded (BM_SimTickBusyCrowded): the same 10,000 units on one planet,
// whose ground points take three units each, 3.5 apart: a crowd whose bodies never stop pushing each
// other apart, so the physics step runs all its push passes every tick.
constexpr float kOnePlanetRadius = 500;  // some 11,000 ground points

// Inside the physics phase, the planets' steps summed: each stage's time as
// seconds per tick, and per tick the bodies, the pairs the grids offered,
// those the cull kept, the contacts, the push passes after the first and
// the pairs those tested, with the near-pair lists those made and the
// bodies whose pairs they looked at again, and the bodies placed on the
// driver's threads (only their grid and tree entries on the ticking one). The worlds step on their
// planets' steps, so with several planets at two threads and more their
// stages overlap. One thread's placement includes the ground probes, which
// the parallel step makes apart beforehand.
void reportPhysics(benchmark::State& state, const SimWorld& world)
{
    PhysicsWorld::StepStats all;
    uint64_t ticks = 0;
    for (const auto& planet : world.planets) {
        const PhysicsWorld* physics = planet->physics();
        if (!physics)
            continue;
        const PhysicsWorld::StepStats& s = physics->stepStats();
        for (int i = 0; i < PhysicsWorld::StepStats::kStages; ++i)
            all.ticks[i] += s.ticks[i];
        all.bodies += s.bodies;
        all.candidates += s.candidates;
        all.kept += s.kept;
        all.contacts += s.contacts;
        all.pushPasses += s.pushPasses;
        all.passPairs += s.passPairs;
        all.nearLists += s.nearLists;
        all.nearLooks += s.nearLooks;
        all.placedAlone += s.placedAlone;
        ticks = std::max(ticks, s.steps);
    }
    if (ticks == 0)
        return;
    const double n = double(ticks);
    for (int i = 0; i < PhysicsWorld::StepStats::kStages; ++i)
        state.counters[std::string("phys ") + PhysicsWorld::StepStats::kStageNames[i]] =
            ky::ticksToSeconds(all.ticks[i]) / n;
    state.counters["phys bodies"] = double(all.bodies) / n;
    state.counters["phys candidates"] = double(all.candidates) / n;
    state.counters["phys kept"] = double(all.kept) / n;
    state.counters["phys contacts"] = double(all.contacts) / n;
    state.counters["phys push passes"] = double(all.pushPasses) / n;
    state.counters["phys pass pairs"] = double(all.passPairs) / n;
    state.counters["phys near lists"] = double(all.nearLists) / n;
    state.counters["phys near looks"] = double(all.nearLooks) / n;
    state.counters["phys placed alone"] = double(all.placedAlone) / n;
}

// The ticks in a row without a flow cell integrated that end a settled
// world's warm-up (busyworld::BusyWorldOptions::settleQuietTicks).
constexpr int kSettleQuietTicks = 5;

// Returns the wall seconds per timed tick (0 when none ran). A settled world
// is timed once the first orders' floods are done.
double runBusyTicks(benchmark::State& state, int planets, float radius = busyworld::kRadius, bool settled = false)
{
    const int threads = int(state.range(1));
    busyworld::BusyWorld w({.units = state.range(0),
                            .planets = planets,
                            .threads = threads,
                            .multithreaded = threads > 1,
                            .settleQuietTicks = settled ? kSettleQuietTicks : 0,
                            .radius = radius});
    PhaseTimes phases;
    for (const auto& planet : w.h.world().planets)
        if (PhysicsWorld* physics = planet->physics())
            physics->resetStepStats();
    int ticks = 0;
    // The navigation's work, summed over the planets: the cells its floods
    // integrated and the agents it moved, per tick.
    int64_t integrated = 0, agents = 0;
    uint64_t contactsBefore = 0;
    for (const auto& planet : w.h.world().planets)
        if (const nav::NavWorld* nw = planet->navWorld(); nw && nw->state)
            contactsBefore += nw->state->contactRecords;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        w.h.tick();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        phases.add(w.h.profiler());
        for (const auto& planet : w.h.world().planets)
            if (const nav::NavWorld* nw = planet->navWorld(); nw && nw->state) {
                integrated += nw->state->searchSpaces.voxelsIntegrated;
                agents += int64_t(nw->state->activeAgents.size());
            }
        if (++ticks % kTrimEvery == 0) {
            state.PauseTiming();
            trimAll(w.h.historyWorld());
            state.ResumeTiming();
        }
    }
    // What the world holds at the end: units, those carrying out an order
    // or a build, those under construction, and shots in flight.
    size_t live = 0, busy = 0, unbuilt = 0, shots = 0;
    for (const auto& e : w.h.world().liveEntities) {
        shots += e->asProjectile() != nullptr;
        SimUnit* u = e->asUnit();
        if (!u)
            continue;
        ++live;
        unbuilt += !u->isFullyBuilt();
        busy += u->orderHandler && u->orderHandler->orderStack && !u->orderHandler->orderStack->empty();
    }
    state.counters["units"] = double(live);
    state.counters["busy"] = double(busy);
    state.counters["unbuilt"] = double(unbuilt);
    state.counters["shots"] = double(shots);
    state.counters["per point"] = double(w.perSpot);
    state.counters["planets"] = double(w.h.world().planets.size());
    if (settled)
        state.counters["settle ticks"] = double(w.settleTicks);
    if (ticks > 0) {
        state.counters["nav cells integrated"] = double(integrated) / ticks;
        state.counters["nav active agents"] = double(agents) / ticks;
        uint64_t contacts = 0;
        for (const auto& planet : w.h.world().planets)
            if (const nav::NavWorld* nw = planet->navWorld(); nw && nw->state)
                contacts += nw->state->contactRecords;
        state.counters["nav contact records"] = double(contacts - contactsBefore) / ticks;
    }
    phases.report(state);
    reportPhysics(state, w.h.world());
    return ticks > 0 ? seconds / ticks : 0;
}

void BM_SimTickBusy(benchmark::State& state)
{
    runBusyTicks(state, int((state.range(0) + busyworld::kUnitsPerPlanet - 1) / busyworld::kUnitsPerPlanet));
}
void BM_SimTickBusyCrowded(benchmark::State& state) { runBusyTicks(state, 1, busyworld::kRadius); }

constexpr int64_t kEqualDensityUnits = 1000;  // per planet

void BM_SimTickBusyEqualDensity(benchmark::State& state)
{
    // The 1,000 row's seconds per tick, by thread count, for the 10,000 row after it.
    static std::map<int64_t, double> oneThousand;
    const int64_t units = state.range(0);
    const double perTick = runBusyTicks(state, int((units + kEqualDensityUnits - 1) / kEqualDensityUnits));
    if (units == kEqualDensityUnits)
        oneThousand[state.range(1)] = perTick;
    else if (auto it = oneThousand.find(state.range(1)); it != oneThousand.end() && it->second > 0)
        state.counters["vs 1k"] = perTick / it->second;
}
void BM_SimTickBusyOnePlanet(benchmark::State& state) { runBusyTicks(state, 1, kOnePlanetRadius); }

// The rows above timed once the first orders' floods are done. Those floods
// share the world-wide integration budget (80,000 cells a tick), so the
// more planets the longer they last: ten planets of the equal-density row
// spend the whole budget for about 35 ticks, one planet for a few, and the
// busy and one-planet rows at 10,000 spend it in every timed tick. After
// them the cells a tick grow with the units (x10 from 1k to 10k at equal
// density); these rows show the steady game beside the start-up. (One
// planet of 10,000 has no such row: its crowd keeps the budget spent, with
// no five quiet ticks in a row in the first 1,000 after the warm-up.)
void BM_SimTickBusySettled(benchmark::State& state)
{
    runBusyTicks(state, int((state.range(0) + busyworld::kUnitsPerPlanet - 1) / busyworld::kUnitsPerPlanet),
                 busyworld::kRadius, true);
}
void BM_SimTickBusyEqualDensitySettled(benchmark::State& state)
{
    static std::map<int64_t, double> oneThousand;
    const int64_t units = state.range(0);
    const double perTick =
        runBusyTicks(state, int((units + kEqualDensityUnits - 1) / kEqualDensityUnits), busyworld::kRadius, true);
    if (units == kEqualDensityUnits)
        oneThousand[state.range(1)] = perTick;
    else if (auto it = oneThousand.find(state.range(1)); it != oneThousand.end() && it->second > 0)
        state.counters["vs 1k"] = perTick / it->second;
}

// The heap the allocator holds, mapped blocks included.
int64_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return int64_t(m.uordblks + m.hblkhd);
}

int64_t historyBytes(const MemoryStatsNode& node)
{
    int64_t sum = node.bytes;
    for (int64_t i = 0; i < node.childCount(); ++i)
        sum += historyBytes(node.childAt(i));
    return sum;
}

// Bytes per unit of the busy world after 64 ticks, trimmed as the timed
// runs trim: the heap the world holds beyond the same planets with no
// units ("sim", which takes in navigation, physics and the histories), and
// what the histories estimate of themselves ("histories").
void BM_SimBusyMemory(benchmark::State& state)
{
    const int64_t n = state.range(0);
    const int planets = int((n + busyworld::kUnitsPerPlanet - 1) / busyworld::kUnitsPerPlanet);
    for (auto _ : state) {
        int64_t empty = 0;
        {
            const int64_t before = heapInUse();
            busyworld::BusyWorld w({.units = 0, .planets = planets, .threads = 1, .multithreaded = false});
            w.h.tick(64);
            trimAll(w.h.historyWorld());
            empty = heapInUse() - before;
        }
        const int64_t before = heapInUse();
        busyworld::BusyWorld w({.units = n, .planets = planets, .threads = 1, .multithreaded = false});
        w.h.tick(64 - w.options.warmUpTicks);
        trimAll(w.h.historyWorld());
        const int64_t world = heapInUse() - before;
        MemoryStatsNode root("histories");
        QVEntityHistoryFactory factory;
        w.h.historyWorld().collectMemoryStats(root, factory);
        size_t units = 0;
        for (const auto& e : w.h.world().liveEntities)
            units += e->asUnit() != nullptr;
        // Navigation's flow cells, by the room their vectors hold: the
        // search spaces', and apart the cell pools'.
        double cellBytes = 0, pooledBytes = 0;
        const auto addCells = [&](const std::vector<nav::FlowCell>& cells) {
            cellBytes += double(cells.capacity() * sizeof(nav::FlowCell));
        };
        for (const ky::Ref<SimPlanet>& planet : w.h.world().planets) {
            const nav::NavWorld* nw = planet->navWorld();
            if (!nw || !nw->state)
                continue;
            const nav::SearchSpaceRegistry& reg = nw->state->searchSpaces;
            const auto addMap = [&](const nav::SearchSpaceMap& map) {
                for (const auto& [key, space] : map)
                    for (const auto& [id, cells] : space->flowCells)
                        addCells(cells);
            };
            for (const auto& [type, map] : reg.positionSpaces)
                addMap(map);
            addMap(reg.agentSpaces);
            for (const auto& vectors : reg.cellPool.byClass)
                for (const std::vector<nav::FlowCell>& cells : vectors)
                    pooledBytes += double(cells.capacity() * sizeof(nav::FlowCell));
        }
        state.counters["units"] = double(units);
        state.counters["nav cells B/unit"] = cellBytes / double(units);
        state.counters["nav pooled cells B/unit"] = pooledBytes / double(units);
        state.counters["sim B/unit"] = double(world - empty) / double(units);
        state.counters["histories B/unit"] = double(historyBytes(root)) / double(units);
        state.counters["empty world MB"] = double(empty) / 1048576.0;
    }
}

BENCHMARK(BM_SimTickUnits)->ArgsProduct({{100, 1000, 10000}, {1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnitRecord)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_UnitRecordAppends)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GetPositionFree);
BENCHMARK(BM_GetPositionTwoDeep);
BENCHMARK(BM_SimTick)->ArgsProduct({{100, 1000, 10000}, {1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();
// Fixed runs: the busy world grows a little as its factories' walkers roll off.
BENCHMARK(BM_SimTickBusy)->Args({100, 1})->Args({100, 2})->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimTickBusy)->Args({1000, 1})->Args({1000, 2})->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimTickBusy)->Args({2000, 1})->Args({2000, 2})->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimTickBusy)->Args({5000, 1})->Args({5000, 2})->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimTickBusy)->Args({10000, 1})->Args({10000, 2})->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimTickBusyEqualDensity)->ArgsProduct({{1000, 3000, 10000}, {1, 2}})->Iterations(150)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimTickBusyCrowded)->Args({10000, 1})->Args({10000, 2})->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimTickBusyOnePlanet)->Args({10000, 1})->Args({10000, 2})->Args({10000, 8})->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimTickBusySettled)->Args({10000, 1})->Args({10000, 2})->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimTickBusyEqualDensitySettled)->ArgsProduct({{1000, 3000, 10000}, {1, 2}})->Iterations(150)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimBusyMemory)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareAppendLoop)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();

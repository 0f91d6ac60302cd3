// Sim: the simulation of one game. The game server builds it on the sim
// thread, calls update (serial) or updateParallel (multithreaded) once per
// 100 ms of sim time, calls retireEntities after each tick once the tick's
// history has been copied, and deletes it at shutdown or when a new Sim
// replaces it (the new one is built first).
//
// A tick runs fourteen phases in a fixed order, each in a profiler scope:
// "update queue", "dynamic brushes", "starSystem", "task prepare",
// "task plan", "entity plan", "navigation", "physics", "economies",
// "task execute", "entity execute", "damageables" (only with damage
// pending), "recon", "entity record". The multithreaded tick runs
// navigation and physics as one task per planet beside "economies", waits
// for them in "nav/physics wait", and spreads "entity record" over the
// parallel-for driver.
//
// Threads: everything on the sim thread, except that any thread may post to
// the update queue; its tasks run at the start of the next tick.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ky/ThreadSafeTaskQueue.h"
#include "sim/world/SimWorld.h"

class HistoryWorld;
struct SimServices;
struct SystemConfig;

// The work of the phases whose owners (planets' brushes, the task scheduler,
// the armies' economies, the damageables, recon) attach to the tick from
// their own parts; a phase without work keeps its scope and does nothing.
struct SimTickWork {
    using Phase = std::function<void(int32_t from, int32_t to)>;
    Phase dynamicBrushes;
    Phase taskPrepare;
    Phase taskPlan;
    Phase economies;
    Phase taskExecute;
    // Opened only while damage is pending.
    std::function<bool()> damagePending;
    Phase damageables;
    Phase recon;
};

class Sim {
public:
    // The sim's scope and counter names; the profiler keys them by address.
    static constexpr const char* kScopeNames[] = {
        "update queue", "dynamic brushes", "starSystem",     "task prepare",   "task plan",
        "entity plan",  "navigation",      "physics",        "economies",      "task execute",
        "entity execute", "damageables",   "recon",          "entity record",  "nav/physics wait",
    };
    static constexpr int32_t kTickMs = 100;

    // An empty history world starts a fresh game, whose planets are made
    // from the configuration; a planet the planet code refuses stops the
    // Sim's creation with std::runtime_error naming it. Services outlive the Sim.
    Sim(SimServices* services, const SystemConfig& config, HistoryWorld* historyWorld, bool multithreaded);
    ~Sim();
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    void update();
    void updateParallel();
    // Retires the live entities whose retire time is set and at most `now`.
    // Writes no history.
    void retireEntities(int32_t now);

    // The "sim" console command.
    bool handleConsoleCommand(const std::vector<std::string>& args);

    SimWorld& world() { return world_; }
    ky::ThreadSafeTaskQueue& updateQueue() { return updateQueue_; }
    bool multithreaded() const { return multithreaded_; }

    SimTickWork tickWork;

private:
    struct TickTimes {
        int32_t from;
        int32_t to;
        uint32_t bornBefore;  // histories at the start of the tick; younger entities skip its passes
    };

    void createPlanetsFromConfig();
    // In id order, so teardown repeats; afterwards no entity points at the world.
    void detachAllEntities();
    TickTimes beginTick();
    // Phases 2 to 6 and 10 to 13, which both variants share.
    void runPhasesThroughEntityPlan(const TickTimes& t);
    void runPhasesFromTaskExecuteThroughRecon(const TickTimes& t);
    void runPhase(int scope, const SimTickWork::Phase& work, const TickTimes& t);
    void runEntityPass(TickPhase phase, const TickTimes& t);
    void runParallelRecordPass(const TickTimes& t);
    void runDamageables(const TickTimes& t);
    void compactTickList(TickPhase phase);

    SimServices* services;
    ky::ThreadSafeTaskQueue updateQueue_;
    SimWorld world_;
    bool multithreaded_;
};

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
// pending), "recon", "entity record". The multithreaded tick runs each
// planet's navigation and then its physics as steps on the parallel-for
// driver's threads beside "economies", takes its share of them and waits
// for the rest in "nav/physics wait", and spreads "entity record" over the
// driver.
//
// Threads: everything on the sim thread, except that any thread may post to
// the update queue; its tasks run at the start of the next tick.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "ky/Vec.h"
#include "sim/world/SimWorld.h"
#include "trelproto/records/TargetMessage.h"

class EntityHistory;
class HistoryWorld;
struct SimResumeState;
class SimArmy;
class SimPlanet;
class SimUnit;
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
    // The latest time a tick may end at, in ms. The sim writes up to 30 s
    // ahead of its time at fixed offsets (an effect's life, a death's delay,
    // a retire time one tick on), and a time past 2^31 - 1 would wrap into
    // the past: whoever ticks the sim runs no tick that would end later.
    static constexpr int32_t kLastTickEnd = 2147483647 - 60000;

    // An empty history world starts a fresh game, whose planets are made
    // from the configuration; a planet the planet code refuses stops the
    // Sim's creation with std::runtime_error naming it. Services outlive the Sim.
    //
    // A history world that holds histories continues a loaded game: the Sim
    // takes every history in it over (whoever loaded them releases them into
    // the world's table) and rebuilds the entities of those still alive at
    // the world's end of time (SimRebuild.cpp). The others stay in the world,
    // held by the Sim until it goes. A history that its entity refuses stops
    // the Sim's creation with one std::runtime_error naming it; what was
    // rebuilt before is torn down and the histories are let go.
    Sim(SimServices* services, const SystemConfig& config, HistoryWorld* historyWorld, bool multithreaded);
    ~Sim();
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    void update();
    void updateParallel();
    // Retires the live entities whose retire time is set and at most `now`.
    // Writes no history.
    void retireEntities(int32_t now);

    // The "sim" console command: "sim createunit <json>" with the JSON
    // object's "army" and "planet" entity ids, "what" (the unit spec path),
    // "location" and "orientation"; the unit is spawned now, fully built.
    // Only with the services' allowCheats set. False (logged) for a first
    // word other than "createunit" (in any case), without cheats, for
    // anything but exactly one JSON object after it, for values that are not
    // finite, and for an army or planet that is not found; true once
    // createUnit is called, even when the spec does not load.
    bool handleConsoleCommand(const std::vector<std::string>& args);

    // A unit of the spec at `specPath` spawned at `spawnTime` on `planet` at
    // `position`, on the world layer of the planet's navigation voxel there.
    // Null when the spec does not load (the loader logs it). The world's
    // live list holds the unit.
    SimUnit* createUnit(const ky::Ref<SimArmy>& army, ky::StringRange specPath, const ky::Ref<SimPlanet>& planet,
                        int32_t spawnTime, const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                        bool fullyBuilt);

    // Decoded client commands, between ticks. The ids become the live units
    // among them in id order (other entities, dead units and unknown ids are
    // dropped); with none, nothing is issued. `queue` appends to the order
    // queues instead of replacing them. That the units are the sender's is
    // the server's check.
    void issueAttack(const std::set<uint32_t>& ids, const TargetMessage& target, bool queue);
    // Units that cannot move fire at the spot; the mobile ones attack-move there.
    void issueAttackGround(const std::set<uint32_t>& ids, uint32_t planetId, const ky::Vec3<float>& position,
                           bool queue);
    void issueReclaim(const std::set<uint32_t>& ids, const TargetMessage& target, bool queue);
    void issueRepair(const std::set<uint32_t>& ids, const TargetMessage& target, bool queue);
    // The factories among the units that may build the spec (or ammunition:
    // "_ammo.json" anywhere in the path) change their build queues; a
    // negative count removes.
    void issueFactoryBuild(const std::set<uint32_t>& ids, const std::string& specPath, bool urgent, int32_t count);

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
    // The loaded game's entities, in id order, then the orbits and the
    // entities' post-load fix-ups (SimRebuild.cpp). Throws std::runtime_error.
    void constructEntityFromHistory();
    // Lets go of the histories the Sim holds without an entity.
    void releaseKeptHistories();
    // The state a save carries beside the histories (SimRebuild.cpp), and
    // its restore at the end of a rebuild, after every entity's draws.
    SimResumeState resumeState() const;
    void takeResumeState(const SimResumeState& state);
    // Before the rebuild: the table as long as the saved game's, so that new
    // entities take the ids the saved game would have given them.
    void growHistoryTable(const SimResumeState& state);
    std::vector<SimUnit*> liveUnits(const std::set<uint32_t>& ids) const;
    // In id order, so teardown repeats; afterwards no entity points at the world.
    void detachAllEntities();
    TickTimes beginTick();
    // Phases 2 to 6 and 10 to 13, which both variants share.
    void runPhasesThroughEntityPlan(const TickTimes& t);
    void runPhasesFromTaskExecuteThroughRecon(const TickTimes& t);
    void runPhase(int scope, const SimTickWork::Phase& work, const TickTimes& t);
    void runEntityPass(TickPhase phase, const TickTimes& t);
    void runParallelRecordPass(const TickTimes& t);
    void runPlanetTasks(const TickTimes& t);
    void runDamageables(const TickTimes& t);
    void compactTickList(TickPhase phase);

    SimServices* services;
    ky::ThreadSafeTaskQueue updateQueue_;
    SimWorld world_;
    bool multithreaded_;
    // The loaded histories no entity took (retired ones), in id order; still
    // in the history world until the Sim goes.
    std::vector<std::unique_ptr<EntityHistory>> keptHistories_;
};

// SimHarness: a headless sim for tests and benchmarks. It owns the test
// content, the services (profiler, a thread pool for the planets' builds, a
// parallel-for driver), a HistoryWorld and a Sim, fills the world with test
// entities split between two armies, and ticks it as the server does: one
// tick, then retirement at the new end of time. Its history dump is the
// timeline text of the HistoryWorld, which golden files are compared with.
//
// The harness's armies are SimArmy entities, made before the test entities;
// a test entity's history names its army's entity id. Planets come from the
// options' configurations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "history/HistoryWorld.h"
#include "ky/Ref.h"
#include "sim/testing/TestContent.h"
#include "sim/testing/TestEntity.h"
#include "sim/world/Sim.h"
#include "sim/world/SimServices.h"
#include "trelproto/records/PlanetConfig.h"
#include "vorl/profiler/Profiler.h"

namespace vorl {
class AsyncParallelForDriver;
class ThreadPool;
}  // namespace vorl

struct SimHarnessOptions {
    uint32_t seed = 1;
    int threads = 1;            // threads working on a tick, the sim thread included; >= 1
    bool multithreaded = true;  // updateParallel, else update
    // False: the serial tick carries no navigation budget from planet to
    // planet, as the multithreaded tick (SimWorld::serialNavigationCarry).
    bool serialNavigationCarry = true;
    int armies = 2;
    int entitiesPerArmy = 4;
    int32_t spawnEveryTicks = 0;  // each first entity of an army makes a child this often; 0 never
    // Content files (path, text) written before the sim starts, and the
    // planets of its system, built by the sim at its start.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<PlanetConfig> planets;
    // A loaded game: fills the history world (and its end of time) before
    // the Sim is made, which then rebuilds its entities from the histories
    // instead of making planets. The histories become the Sim's.
    std::function<void(HistoryWorld&)> loadHistories;
    // Handed to the Sim's services.
    bool allowCheats = false;
};

class SimArmy;
class SimUnit;

class SimHarness {
public:
    explicit SimHarness(const SimHarnessOptions& options = {});
    ~SimHarness();
    SimHarness(const SimHarness&) = delete;
    SimHarness& operator=(const SimHarness&) = delete;

    // One entity of the army with index `army` at a position on a ring,
    // spaced by the army's count so far; its history names the army entity
    // (the index itself when the world has no such army).
    SimTestEntity* addEntity(uint32_t army, const SimTestEntityOptions& options = {});
    // An army entity with the next army index.
    SimArmy* addArmy(const std::string& name);
    // A unit of the spec at `path` (null, logged, when it does not load) on
    // the world's planet `planet`, spawned now facing the identity.
    SimUnit* spawnUnit(SimArmy* army, const std::string& path, const ky::Vec3<float>& position, bool built,
                       size_t planet = 0);
    void tick(int count = 1);
    // The HistoryWorld's timeline, as text.
    std::string dump() const;

    Sim& sim() { return *sim_; }
    SimWorld& world() { return sim_->world(); }
    HistoryWorld& historyWorld() { return historyWorld_; }
    vorl::Profiler& profiler() { return profiler_; }
    SimTestContent& content() { return content_; }
    const SimHarnessOptions options;

private:
    SimTestContent content_;
    vorl::Profiler profiler_;
    std::unique_ptr<vorl::ThreadPool> pool;
    std::unique_ptr<vorl::AsyncParallelForDriver> driver;
    SimServices services;
    HistoryWorld historyWorld_;
    std::unique_ptr<Sim> sim_;
    std::vector<int> armyCounts;
};

/*
 * Assembles a complete simulation in one constructor and then steps it on request. Content files
 * and loaded histories must be in place before the Sim is made, and armies before their entities,
 * because each stage reads what the one before it left. The Sim, the test entities and the dump
 * share one history world: ticks advance it, retirement follows its end of time, and the dump
 * prints it.
 */
#include "sim/testing/SimHarness.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "history/EntityHistoryFactory.h"
#include "physics/WorldLayer.h"
#include "sim/armies/SimArmy.h"
#include "sim/units/SimUnit.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/SystemConfig.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/ThreadPool.h"

SimHarness::SimHarness(const SimHarnessOptions& options) : options(options)
{
    // The pool builds the planets with as many threads as the tick was
    // given; the multithreaded tick runs on the sim thread and the driver's.
    pool = std::make_unique<vorl::ThreadPool>(std::max(options.threads, 1), "SimHarnessPool");
    // With threads = 4 the pool gets 4 threads and the driver 3, the sim thread being the fourth.
    // With 1 or less there is no driver and services.parallelFor stays null.
    if (options.threads > 1)
        driver = std::make_unique<vorl::AsyncParallelForDriver>(options.threads - 1);
    // The services hold plain pointers into this object, so what they point at has to outlive
    // sim_.
    services.profiler = &profiler_;
    services.backgroundTasks = pool.get();
    services.parallelFor = driver.get();
    services.specLib = &content_.specLib();
    services.seed = options.seed;
    services.allowCheats = options.allowCheats;
    for (const auto& [path, text] : options.files)
        content_.write(path, text);
    SystemConfig config;
    config.system_name = "harness";
    config.planet_configs = options.planets;
    if (options.loadHistories)
        options.loadHistories(historyWorld_);
    sim_ = std::make_unique<Sim>(&services, config, &historyWorld_, options.multithreaded);
    sim_->world().serialNavigationCarry = options.serialNavigationCarry;
    // Same step as after a tick, so loaded histories start from the state a finished tick leaves.
    sim_->retireEntities(historyWorld_.endOfTime);

    armyCounts.assign(size_t(std::max(options.armies, 0)), 0);
    for (int a = 0; a < options.armies; ++a)
        addArmy("army " + std::to_string(a));
    for (int a = 0; a < options.armies; ++a)
        for (int i = 0; i < options.entitiesPerArmy; ++i) {
            // With the defaults each army gets speeds 5, 6, 7 and 8, and only the first entity
            // spawns children.
            SimTestEntityOptions e;
            e.army = uint32_t(a);
            e.speed = 5.0f + float(i);
            if (i == 0)
                e.spawnEveryTicks = options.spawnEveryTicks;
            addEntity(uint32_t(a), e);
        }
}

SimHarness::~SimHarness()
{
    // The Sim goes first because it uses the driver and pool through the services. Resetting all
    // three here also ends them while the history world, services and profiler still exist.
    sim_.reset();
    driver.reset();
    pool.reset();
}

SimTestEntity* SimHarness::addEntity(uint32_t army, const SimTestEntityOptions& options)
{
    if (army >= armyCounts.size())
        armyCounts.resize(army + 1, 0);
    int n = armyCounts[army]++;
    // Armies face each other across the origin; an army's entities stand 20 apart.
    float side = army % 2 == 0 ? -1.0f : 1.0f;
    // Army 3 with two entities already placed gives side = 1, x = 100 + 10 * 1 = 110 and y = 40.
    // Armies 2 and 3 stand one row behind 0 and 1.
    ky::Vec3<float> at{side * (100.0f + 10.0f * float(army / 2)), 20.0f * float(n), 0.0f};
    SimTestEntityOptions o = options;
    o.army = army < world().armies.size() ? world().armies[army]->id() : army;
    return SimTestEntity::create(&world(), at, o).get();
}

SimArmy* SimHarness::addArmy(const std::string& name)
{
    // Read before the army is created, so the first one gets index 0.
    const uint32_t index = uint32_t(world().armies.size());
    return SimArmy::create(&world(), name, index, 0xff0000ffu + index, 0xffffffffu, "").get();
}

SimUnit* SimHarness::spawnUnit(SimArmy* army, const std::string& path, const ky::Vec3<float>& position, bool built,
                               size_t planet)
{
    const UnitSpec* spec = loadUnitSpec(content_.specLib(), path, "SimHarness::spawnUnit");
    // A planet index out of range also gives null, so a world without planets spawns nothing.
    if (!spec || planet >= world().planets.size())
        return nullptr;
    return SimUnit::create(&world(), army, spec, world().now(), world().planets[planet].get(), position,
                           ky::Quat<float>{}, WL_LandHorizontal, built)
        .get();
}

void SimHarness::tick(int count)
{
    for (int i = 0; i < count; ++i) {
        if (sim_->multithreaded())
            sim_->updateParallel();
        else
            sim_->update();
        // Closing the profiler frame inside the loop makes each tick its own frame, even in
        // tick(100).
        profiler_.endFrame();
        sim_->retireEntities(historyWorld_.endOfTime);
    }
}

std::string SimHarness::dump() const
{
    std::ostringstream out;
    QVEntityHistoryFactory factory;
    HistoryWorld::dumpTimeline(factory, historyWorld_, out);
    return out.str();
}

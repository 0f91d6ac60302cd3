// The client world's frame (client::Client::update then postUpdate) over
// 10,000 units of its stream's factory, on 1 and 4 threads, beside a bare
// loop making the same entity calls in the same order. Goal: the world's
// frame within 1.2x of the bare loop on as many threads.
//
// The units are the client world's own, made by its factory from their
// state records (a tenth of them the player's, a hundredth selected), filed
// in the world's update list. The world's frame adds what a bare loop
// lacks: the selected-id set, the own-army and selected flags, the planet
// steps, the parallel batches of 10 and the removal list, the watch list's
// clock and the viewpoint's camera step.
//
// BM_ClientWorldFrame/T: T threads (the caller and T - 1 driver threads).
// BM_BareEntityCalls/T: the same entity calls in order: for every unit its
// army (own or not) and frameUpdate, then postUpdate and its leave flag for
// every unit (in the same batches over the same threads).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/tests/StreamFixture.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

constexpr int kUnits = 10000;
constexpr float kFrame = 1.0f / 60.0f;

struct Scene {
    std::unique_ptr<vorl::AsyncParallelForDriver> driver;
    streamtest::StreamFixture f;
    vorl::Profiler profiler;
    client::ClientInterface interface;
    std::unique_ptr<client::Client> world;
    client::ArmyState army;
    std::vector<client::UnitState> states;
    std::vector<std::unique_ptr<client::ViewpointObject>> objects;

    explicit Scene(int threads)
    {
        if (threads > 1)
            driver = std::make_unique<vorl::AsyncParallelForDriver>(threads - 1);
        world = std::make_unique<client::Client>(driver.get(), nullptr, &interface, nullptr, *f.viewer, profiler);
        const client::TimescopeTime t = client::TimescopeTime::make(1.0f, kFrame, false, 1000);
        army.id = 1;
        army.index = 0;
        objects.push_back(world->createObject(0, army, t));
        interface.setPlayerArmy(0);
        states.resize(kUnits);
        for (int i = 0; i < kUnits; ++i) {
            client::UnitState& s = states[size_t(i)];
            s.id = 100 + i;
            s.army = i % 10 == 0 ? 1 : 2;
            s.specid = "/qv/units/tank/tank.json";
            objects.push_back(world->createObject(3, s, t));
            if (i % 100 == 0)
                interface.selection.push_back(s.id);
        }
    }
    ~Scene()
    {
        objects.clear();
        world.reset();
    }
};

void BM_ClientWorldFrame(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    for (auto _ : state) {
        scene.world->update();
        scene.world->postUpdate();
    }
    state.SetItemsProcessed(state.iterations() * kUnits);
}
BENCHMARK(BM_ClientWorldFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareEntityCalls(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    std::vector<client::ClientEntity*>& list = scene.world->getWorld().updateList;
    const uint64_t n = list.size();
    const uint64_t batches = (n + client::Client::kGrain - 1) / client::Client::kGrain;
    auto post = [&list, n](uint64_t start, uint64_t count, uint64_t) {
        const uint64_t end = std::min(n, (start + count) * client::Client::kGrain);
        for (uint64_t i = start * client::Client::kGrain; i < end; ++i) {
            list[i]->postUpdate();
            benchmark::DoNotOptimize(list[i]->leaveUpdateList);
        }
    };
    const int32_t player = scene.interface.getPlayerArmy();
    for (auto _ : state) {
        for (client::ClientEntity* e : list) {
            bool own = false;
            if (client::ClientUnit* u = e->asUnit())
                own = u->armyIndex() == player;
            e->frameUpdate(1.0f, kFrame, own, false);
        }
        if (scene.driver)
            scene.driver->parallel_for(batches, 0, post);
        else
            post(0, batches, 0);
    }
    state.SetItemsProcessed(state.iterations() * kUnits);
}
BENCHMARK(BM_BareEntityCalls)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

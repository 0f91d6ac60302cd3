// The post-update staging of 5,000 projectiles in flight (each its strategic
// icon and, still being built, its build bar, into the world's direct
// systems) by the client's own post-update step over the frame list
// (client::Client::postUpdateFrameList: batches of 10 over the world's
// parallel-for driver, each batch in its worker's staging lane, the rounds'
// records copied from their ready ones). Beside it, a bare parallel loop
// over the same batches writing the same two records per projectile into
// slots of its own. Goal: within 1.5x.
//
// BM_ProjectileStagingAndMerge adds what the lanes leave to the commit: the
// merge of the workers' lists into one list in the frame list's order (the
// commit copies them straight into the renderer's room instead; without a
// renderer here, stagedRecords' merge stands in for that copy).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "client/entities/ClientArmy.h"
#include "client/entities/ClientProjectile.h"
#include "client/entities/DirectIcons.h"
#include "client/entities/ParticleSystemDirect.h"
#include "client/game/Client.h"
#include "client/game/ClientWorld.h"
#include "client/ui/ClientIconAtlas.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

constexpr int kRounds = 5000;
constexpr uint64_t kGrain = 10;  // the client's post-update batch
constexpr int kThreads = 3;

struct Flight {
    vorl::AsyncParallelForDriver driver{kThreads};
    std::filesystem::path root;
    ky::ThreadSafeTaskQueue loader, completions;
    ky::Ref<vorl::Filesystem> disk;
    std::unique_ptr<vorl::ResourceSystemImpl> resources;
    std::unique_ptr<vorl::SpecLib> lib;
    client::ClientWorld world{&driver, nullptr};
    client::ArmyState army;
    std::unique_ptr<client::ClientArmy> armyEntity;
    client::ClientIconAtlas atlas;
    std::vector<std::unique_ptr<client::ProjectileState>> states;
    std::vector<std::unique_ptr<client::ClientProjectile>> rounds;
    std::vector<client::ClientEntity*> leaving;
    std::mutex leavingLock;

    Flight()
    {
        root = std::filesystem::temp_directory_path() / ("qvstaging-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(root / "qv/ammo/shell");
        std::ofstream(root / "qv/ammo/shell/shell.json")
            << R"({"ammo_type": "AMMO_Projectile", "show_strategic_icon": true, "si_name": "shell_icon"})";
        disk = vorl::createNativeFilesystem(false);
        disk->mount(root.string(), "/", false);
        resources = std::make_unique<vorl::ResourceSystemImpl>(disk, loader);
        lib = std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, nullptr, nullptr, loader, nullptr);
        world.mainQueue = &completions;
        world.specLib = lib.get();
        world.makeDirectSystems(nullptr);
        army.id = 100;
        army.index = 0;
        army.primary_color = {255, 0, 0, 255};
        armyEntity = std::make_unique<client::ClientArmy>(world, army);
        atlas.handleIconList({"shell_icon"}, 32);
        world.viewer.iconAtlas = &atlas;
        world.viewer.visionArmyIds = {100};
        for (int i = 0; i < kRounds; ++i) {
            auto s = std::make_unique<client::ProjectileState>();
            s->id = 1000 + i;
            s->specid = "/qv/ammo/shell/shell.json";
            s->army = 100;
            s->pos = {float(i % 100), float(i / 100), 500};
            s->built_frac = 0.5f;  // in its silo: a build bar too
            s->observability_flags.setWord(0, 4);
            states.push_back(std::move(s));
            rounds.push_back(std::make_unique<client::ClientProjectile>(world, *states.back()));
        }
        for (int k = 0; k < 4; ++k) {
            loader.run();
            completions.run();
        }
        // The frame step takes the world's groups on the main thread.
        for (auto& r : rounds) {
            r->stateChanged(client::ClientProjectile::kObservabilityBit, {});
            r->frameUpdate(0, 0, false, false);
        }
        groups.refresh(world);
    }
    ~Flight()
    {
        rounds.clear();
        loader.run();
        completions.run();
        lib.reset();
        resources.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    // The client's post-update step over the world's frame list.
    void stage() { client::Client::postUpdateFrameList(world, leaving, leavingLock); }
    uint64_t staged() const { return groups.icons()->stagedCount() + groups.bars()->stagedCount(); }

    // The world's groups the rounds in space stage into.
    client::SpaceDirectGroups groups;
};

void BM_ProjectileStaging(benchmark::State& state)
{
    Flight f;
    for (auto _ : state) {
        f.world.iconDirect->clear();
        f.world.statusDirect->clear();
        f.stage();
    }
    state.counters["records"] = double(f.staged());
}
BENCHMARK(BM_ProjectileStaging)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ProjectileStagingAndMerge(benchmark::State& state)
{
    Flight f;
    auto* icons = f.groups.icons();
    auto* bars = f.groups.bars();
    uint64_t merged = 0;
    for (auto _ : state) {
        f.world.iconDirect->clear();
        f.world.statusDirect->clear();
        f.stage();
        merged = icons->stagedRecords().size() + bars->stagedRecords().size();
        benchmark::DoNotOptimize(merged);
    }
    state.counters["records"] = double(merged);
}
BENCHMARK(BM_ProjectileStagingAndMerge)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The anchor: the same two records per projectile written by a bare loop
// into slots of their own, over the same driver and batches.
void BM_BareParallelRecords(benchmark::State& state)
{
    const uint64_t n = kRounds, batches = (n + kGrain - 1) / kGrain;
    std::vector<vorl::ParticleDirect::ScreenIcon> icons(n);
    std::vector<vorl::ParticleDirect::StatusIcon> bars(n);
    vorl::AsyncParallelForDriver driver{kThreads};
    for (auto _ : state) {
        driver.parallel_for(batches, 0, [&](uint64_t start, uint64_t count, uint64_t) {
            const uint64_t end = std::min(n, (start + count) * kGrain);
            for (uint64_t i = start * kGrain; i < end; ++i) {
                vorl::ParticleDirect::ScreenIcon& r = icons[i];
                r.position[0] = float(i % 100), r.position[1] = float(i / 100), r.position[2] = 500;
                r.sizePx = 32;
                r.uv[0] = 0, r.uv[1] = 0;
                r.one = 1;
                for (int k = 0; k < 4; ++k)
                    r.primary[k] = r.secondary[k] = 1;
                vorl::ParticleDirect::StatusIcon& b = bars[i];
                b.position[0] = r.position[0], b.position[1] = r.position[1], b.position[2] = 500;
                const float values[17] = {5.0f, 0, 0, 0.125f, 0, 0.5f, -27.0f, 32.0f, 15.0f,
                                          3.0f, 3.0f, 0, 1.1f, 0, 1.0f, 0, 1.0f};
                std::copy(values, values + 17, b.f);
            }
        });
        benchmark::DoNotOptimize(icons.data());
        benchmark::DoNotOptimize(bars.data());
    }
    state.counters["records"] = double(2 * n);
}
BENCHMARK(BM_BareParallelRecords)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

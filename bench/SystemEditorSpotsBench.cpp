// The system editor's generated landing zones and metal spots of a
// radius-500 earth planet (seed 4, two armies, the default zone count,
// spacing and size), beside the server's own placement of the same planet:
//   Editor: SystemEditorPlanet::generateMetalSpotsAndStartLocations on the
//     planet's navigation world, after a full build and its navigation job
//     (untimed); the lists are emptied and unfixed before each round;
//   Server (the anchor): SimPlanet::generateMetalSpotsAndStartLocations on
//     the sim's build of the very same description (the editor's parameters
//     encoded as the server's planet), which also makes each spot a feature.
// Both over the stock content below the source tree, one thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "client/game/ClientContext.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "server/tests/StockGame.h"
#include "sim/planets/SimPlanet.h"
#include "sim/testing/SimHarness.h"
#include "sim/world/SimWorld.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/NullResources.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/threads/ThreadPool.h"

namespace {

constexpr float kRadius = 500;
constexpr int32_t kArmies = 2;
// The editor's defaults for a radius of 500: ceil(500 / 300) zones per
// army, spacing radius x 0.2, size radius / 5.
constexpr int32_t kZonesPerArmy = 2;
constexpr float kSpacing = kRadius * 0.2f;
constexpr float kZoneSize = kRadius / 5;

// An editor over the null renderer with one fully built planet and its
// navigation world.
struct Editor {
    Editor()
    {
        const std::filesystem::path root(qvtest::sourceDir());
        disk = vorl::createNativeFilesystem(false);
        disk->mount((root / "server" / "media").string(), "/", false);
        disk->mount((root / "client" / "media").string(), "/", false);
        resources = std::make_unique<vorl::ResourceSystemImpl>(disk, loads);
        vexa = vorl::ResourceFormatRegistration(*resources, ".vexa", std::make_unique<vorl::VexaResourceFormat>(false));
        context.specLib =
            std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, &meshes, nullptr, loads, nullptr);
        view = std::make_unique<client::SystemEditorView>(context, renderer, nullptr, &mainQueue, &threads);
        view->addPlanet(ky::Json::parse(R"({"name": "P", "starting_planet": true,
            "planet": {"biome": "earth", "radius": 500, "seed": 4}})"));
        planet = view->world.planets.at(0);
        view->selectedPlanet = planet;
        view->updateSelectedPlanetIndex();
        view->previewSelectedPlanet(-1, true);
        // The build, then its navigation job, each finishing on this
        // thread's queue.
        while (planet->builder && !planet->navWorld) {
            planet->builder->doneEvent().wait();
            mainQueue.run();
            if (!planet->navGenPending && !planet->navWorld)
                break;
        }
    }
    ~Editor()
    {
        view.reset();
        mainQueue.run();
        loads.run();
        context.specLib.reset();
        vexa = vorl::ResourceFormatRegistration();
        resources.reset();
        loads.run();
    }

    ky::ThreadSafeTaskQueue loads;
    ky::ThreadSafeTaskQueue mainQueue;
    vorl::ThreadPool threads{2, "BGTaskQueue"};
    ky::Ref<vorl::Filesystem> disk;
    std::unique_ptr<vorl::ResourceSystemImpl> resources;
    vorl::ResourceFormatRegistration vexa;
    vorl::NullMeshFactory meshes;
    vorl::ren::NullRenderer renderer;
    client::ClientContext context;
    std::unique_ptr<client::SystemEditorView> view;
    client::SystemEditorPlanet* planet = nullptr;
};

Editor& editor()
{
    static Editor e;
    return e;
}

void BM_SystemEditorSpots_Editor(benchmark::State& state)
{
    ky::logThreshold = 2;
    Editor& e = editor();
    client::SystemEditorPlanet& p = *e.planet;
    if (!p.navWorld) {
        state.SkipWithError("the editor's planet has no navigation world");
        return;
    }
    size_t spots = 0, zones = 0;
    for (auto _ : state) {
        p.landingZonesFixed = false;
        p.metalSpotsFixed = false;
        p.metalSpots.clear();
        p.generateMetalSpotsAndStartLocations(kArmies, kZonesPerArmy, kSpacing, kZoneSize);
        spots = p.metalSpots.size();
        zones = p.landingZones.size();
    }
    state.counters["spots"] = double(spots);
    state.counters["zones"] = double(zones);
}

void BM_SystemEditorSpots_Server(benchmark::State& state)
{
    ky::logThreshold = 2;
    Editor& e = editor();
    if (!e.planet->params) {
        state.SkipWithError("the editor's planet has no parameters");
        return;
    }
    SimHarnessOptions o;
    o.seed = 11;
    o.threads = 1;
    o.armies = 0;
    o.files = stockgame::files();
    PlanetConfig c = stockgame::planet();
    c.radius = kRadius;
    c.builder_data = e.planet->params->encode();
    o.planets.push_back(c);
    SimHarness h(o);
    SimPlanet* planet = h.world().planets.empty() ? nullptr : h.world().planets.at(0).get();
    if (!planet) {
        state.SkipWithError("the server did not make its planet");
        return;
    }
    size_t zones = 0;
    for (auto _ : state) {
        float zoneRadius = kZoneSize;
        zones = planet->generateMetalSpotsAndStartLocations(kArmies, kZonesPerArmy, kSpacing, zoneRadius, false).size();
    }
    state.counters["zones"] = double(zones);
}

BENCHMARK(BM_SystemEditorSpots_Editor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SystemEditorSpots_Server)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

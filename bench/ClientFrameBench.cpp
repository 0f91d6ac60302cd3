// The client game's idle frame beside the bare frame it is built around: the
// game (offline, silent, ready, nothing shown) runs 1,000 frames through
// updateAndPresent; the anchor runs 1,000 of the renderer's begin-frame, one
// work item on the game's parallel-for driver and the present, waiting for
// the item, on the same window (SDL's offscreen one, 320x240, Mesa). What
// the frame adds on top (the platform callbacks, the interface and audio
// steps, the frame's zones and scopes, the HTTP loader's pump in the work
// item) should keep it within 1.2x of the anchor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "client/game/ClientGame.h"
#include "ky/CommandLineOption.h"
#include "ky/Event.h"
#include "render/gl/GLRendererFactory.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/Renderer.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 1000;

struct RunningGame {
    fs::path home = fs::temp_directory_path() / "qv-frame-bench";
    std::unique_ptr<vorl::SDLPlatform> platform;
    std::unique_ptr<client::ClientGame> game;

    RunningGame()
    {
        fs::create_directories(home / "data/Quorvant");
        std::ofstream(home / "data/Quorvant/window_settings.json")
            << "{\"fullscreen\":false,\"maximized\":false,\"display\":0,\"size\":{\"width\":320,\"height\":240}}\n";
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        if (!std::getenv("DISPLAY"))
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
        static const char* const argv[] = {"bench", "--offline", "--no-audio"};
        std::ostringstream errors;
        ky::parseCommandLine(3, argv, errors);
        vorl::installGLRenderer();  // as the program's main does
        platform = std::make_unique<vorl::SDLPlatform>("Quorvant");
        game.reset(static_cast<client::ClientGame*>(client::makeClientGame(*platform)));
        game->createRenderer();
        game->setup();
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!game->isReady() && std::chrono::steady_clock::now() < end)
            platform->dispatchEvents();
        game->onReady();
    }
    ~RunningGame()
    {
        game.reset();
        platform.reset();
        std::error_code ec;
        fs::remove_all(home, ec);
    }
};

RunningGame& running()
{
    static RunningGame* g = new RunningGame;  // lives until exit: one window per program
    return *g;
}

void BM_ClientIdleFrames(benchmark::State& state)
{
    RunningGame& g = running();
    vorl::Profiler& profiler = g.platform->getProfiler();
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            g.game->updateAndPresent(profiler, 1.0f / 120.0f);
            profiler.endFrame();
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ClientIdleFrames)->Unit(benchmark::kMillisecond);

void BM_BareFrameLoop(benchmark::State& state)
{
    RunningGame& g = running();
    vorl::ren::Renderer* renderer = g.game->getRenderer();
    vorl::AsyncParallelForDriver& driver = g.game->getParallelForDriver();
    vorl::Profiler& profiler = g.platform->getProfiler();
    ky::Event done(true);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            renderer->beginFrame();
            done.set(false);
            driver.enqueue(1, 0, [&done](uint64_t, uint64_t, uint64_t) { done.set(true); });
            renderer->present();
            done.wait();
            profiler.endFrame();
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_BareFrameLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

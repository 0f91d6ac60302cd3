// A page's calls of the game-wide binding table beside the same calls of a
// bare host binding: the client game (offline, silent, ready) shows one
// page in the real Chromium headless shell, on SDL's offscreen window over
// Mesa; the page runs 1,000 awaited calls of "memory.load" for a 1 KiB
// value (the table's typed handler inside its profiler zone), and then
// 1,000 awaited calls of a binding the bench binds straight on the view,
// answering the same 1 KiB text. The table's reading, checking and zone
// should keep it within 1.2x of the bare binding.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "client/game/ClientGame.h"
#include "client/ui/UIBridge.h"
#include "ky/CommandLineOption.h"
#include "ky/Json.h"
#include "render/gl/GLRendererFactory.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/profiler/Profiler.h"

namespace {

namespace fs = std::filesystem;

// Times a page's awaited calls into the host for two binding names. Both benchmarks share one
// RunningGame, whose constructor brings up the platform, game and panel, then stores the value and
// binds the bare handler. runCalls starts the page's loop through evaluate, which keeps running
// game frames until the page answers, so the measured time includes those frames.
constexpr int kCalls = 1000;

// The loop awaits each call before it makes the next, so it measures round trips one after another
// and not a batch. The title changes only once panel.ready has been answered, and the constructor
// waits for that.
constexpr const char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>bench</title></head><body>
<script>
window.loop = async function (name, n, key) {
  var bytes = 0;
  for (var i = 0; i < n; ++i)
    bytes += (await engine.call(name, key)).length;
  return bytes;
};
engine.call('panel.ready', gPanelPageId, []).then(function () { document.title = 'ready'; });
</script></body></html>
)";

struct RunningGame {
    // The process id keeps the directories of concurrent runs apart.
    fs::path home = fs::temp_directory_path() / ("qv-bindings-bench-" + std::to_string(getpid()));
    std::unique_ptr<vorl::SDLPlatform> platform;
    std::unique_ptr<client::ClientGame> game;
    uint64_t panel = 0;
    std::string value = std::string(1024, 'v');

    RunningGame()
    {
        fs::create_directories(home / "data/Quorvant");
        // The temporary stream closes at the end of this statement, so the settings are on disk
        // before the platform is made.
        std::ofstream(home / "data/Quorvant/window_settings.json")
            << "{\"fullscreen\":false,\"maximized\":false,\"display\":0,\"size\":{\"width\":320,\"height\":240}}\n";
        // Set before the platform and game exist, so that lookups of the XDG directories lead to
        // the temporary home and not to the user's own data.
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        if (!std::getenv("DISPLAY"))
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
        static const char* const argv[] = {"bench", "--offline", "--no-audio"};
        std::ostringstream errors;
        ky::parseCommandLine(3, argv, errors);
        vorl::installGLRenderer();
        platform = std::make_unique<vorl::SDLPlatform>("Quorvant");
        game.reset(static_cast<client::ClientGame*>(client::makeClientGame(*platform)));
        game->createRenderer();
        game->setup();
        runUntil([&] { return game->isReady(); });
        game->onReady();

        // The page lives in memory only: the binding takes one string, a JSON object from path to
        // text. It has to be mounted before createPanel names the same path in its coui address.
        ky::Json files = ky::Json::makeObject();
        files.set("/ui/test/bindings_bench.html", ky::Json(std::string(kPage)));
        ky::Json args = ky::Json::makeArray();
        args.push_back(files.toString("{}"));
        game->callBinding("file.mountMemoryFiles", args);
        panel = uint64_t(game->getUIBridge()->createPanel(
            ky::Json::parse(R"({"name": "bench", "src": "coui://ui/test/bindings_bench.html"})"), 0));
        runUntil([&] { return evaluate("document.title") == "ready"; });

        // The key must match the one in runCalls' script, and the value's 1,024 characters are
        // what its byte check counts on.
        ky::Json store = ky::Json::makeArray();
        store.push_back("bench.key");
        store.push_back(value);
        store.push_back(false);
        game->callBinding("memory.store", store);
        // The handler captures its own copy of the text. It reads the key although it ignores it,
        // so that both bindings take the same argument.
        const std::string text = value;
        view()->bindCall("bench.bareLoad", [text](Coherent::UI::BindingCall& call) {
            std::string key;
            call.readString(0, key);
            call.setResult(ky::Json(text));
        });
    }
    // The game goes first because it was made with a reference to the platform. Both are reset by
    // hand since members would otherwise outlive this body, and the directory is to be removed
    // after them. The error code keeps a failed removal from throwing.
    ~RunningGame()
    {
        game.reset();
        platform.reset();
        std::error_code ec;
        fs::remove_all(home, ec);
    }

    // Looks the panel up on each call instead of keeping a pointer; null when the panel is gone.
    Coherent::UI::View* view()
    {
        client::UIBridge::Panel* p = game->getUIBridge()->getPanel(panel);
        return p ? p->view : nullptr;
    }
    void frame()
    {
        // The game is told that 1/120 s has passed, however long the frame really took.
        platform->dispatchEvents();
        game->updateAndPresent(platform->getProfiler(), 1.0f / 120.0f);
        platform->getProfiler().endFrame();
    }
    // Checks done before each frame, so a condition that already holds costs none. After a minute
    // it returns without a sign of failure, so callers have to look at the result themselves.
    template <class F> void runUntil(F done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done() && std::chrono::steady_clock::now() < end)
            frame();
    }
    // Runs the script in the page and drives frames until its callback comes. The result is empty
    // when there is no view, when the script yields null or when the wait runs out.
    std::string evaluate(const std::string& script)
    {
        bool answered = false;
        std::string out;
        Coherent::UI::View* v = view();
        if (!v)
            return {};
        v->evaluate(script, [&](const ky::Json* value) {
            answered = true;
            out = value ? value->toString() : "";
        });
        runUntil([&] { return answered; });
        return out;
    }
};

RunningGame& running()
{
    static RunningGame* g = new RunningGame;  // lives until exit: one window and browser per program
    return *g;
}

void runCalls(benchmark::State& state, const char* binding)
{
    // The first call starts the game and the browser; being ahead of the loop, that start is not
    // timed.
    RunningGame& g = running();
    // then(String) turns the page's total into text, to be compared with plain digits below.
    const std::string script = std::string("window.loop('") + binding + "', " + std::to_string(kCalls) +
                               ", 'bench.key').then(String)";
    for (auto _ : state) {
        const std::string bytes = g.evaluate(script);
        // 1,000 calls of 1,024 characters make "1024000". A missing or shorter value, or an empty
        // answer after a timeout, ends the benchmark with an error instead of a misleading time.
        if (bytes != std::to_string(kCalls * 1024)) {
            state.SkipWithError(("the page read " + bytes + " bytes").c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_PageCallsMemoryLoadThroughTheTable(benchmark::State& state) { runCalls(state, "memory.load"); }
// Real time is used because much of the work and waiting happens in the browser's processes, which
// this thread's CPU time would leave out.
BENCHMARK(BM_PageCallsMemoryLoadThroughTheTable)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PageCallsBareHostBinding(benchmark::State& state) { runCalls(state, "bench.bareLoad"); }
BENCHMARK(BM_PageCallsBareHostBinding)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

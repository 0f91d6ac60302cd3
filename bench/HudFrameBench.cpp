// A frame of the in-game interface over a 2,000-unit game, beside the same
// frame without the interface, on SDL's offscreen window over Mesa llvmpipe
// at 320x240 with the real Chromium headless shell. Goal: the interface's
// share of the main thread's time within 2 ms a frame.
//
// The client game runs in this process as QV runs it: its main page and
// start page load, a click on "Play against the AI" (SDL events handed to
// the game as the window's loop hands them on) starts the local server (the
// real `server`, here with a script of its own: two armies of 1,000
// skirmishers facing each other on a flat planet, fighting for 20 sim
// seconds, then standing) and joins it; the start page opens the HUD over
// the main holodeck. Once every unit is in the client's world the frames
// are timed (the battle has thinned the armies a little by then: the
// "units" counter says how many were drawn).
//
// BM_HudFrame: one frame (events, the game's update, the draw and present)
// with the interface shown; BM_FrameWithoutUI the same with the interface
// hidden (ClientGame::hideUI: its viewport is off the stack and its input
// off). Time: wall per frame; counter main_cpu_ms: the main thread's own
// processor time per frame (RUSAGE_THREAD), whose difference is the
// interface's main-thread share.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/units/ClientUnit.h"
#include "client/tests/ClientLogCapture.h"
#include "ky/CommandLineOption.h"
#include "render/gl/GLRendererFactory.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/UIEvent.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/profiler/Profiler.h"

namespace hudframebench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kUnitsPerArmy = 1000;

fs::path buildTree() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

std::string battleScript()
{
    return R"(
var kUnit = '/qv/units/skirmisher/skirmisher.json';
sim.systemName = 'Battle';
sim.planets = [{name: 'Field', starting_planet: true,
                generator: {biome: 'earth', radius: 250, heightRange: 0, waterHeight: 0, seed: 4}}];
sim.armies.push({name: 'red', primary_color: [220, 40, 40, 255], secondary_color: [255, 255, 255, 255]});
sim.armies.push({name: 'blue', primary_color: [40, 80, 220, 255], secondary_color: [255, 255, 255, 255]});
sim.onReady = function () {
    for (var a = 0; a < 2; ++a)
        for (var i = 0; i < )" + std::to_string(kUnitsPerArmy) + R"(; ++i) {
            var x = (i % 40) * 4 - 78, y = (a ? 12 : -12) + (a ? 1 : -1) * Math.floor(i / 40) * 4;
            var r = Math.sqrt(x * x + y * y);
            var z = Math.sqrt(Math.max(250 * 250 - r * r, 0));
            sim.units.push({army: sim.armies[a], spec: kUnit, planet: sim.planets[0], position: [x, y, z]});
        }
    sim.initAlliances();
    for (var c = 0; c < server.clients.length; ++c)
        server.clients[c].giveFullVision();
    sim.paused = false;
    console.log('battle started');
    watch();
};
function watch() {
    if (sim.time >= 20) {
        sim.paused = true;
        return;
    }
    setTimeout(watch, 50);
}
server.onConnect = function (client) {
    client.giveFullVision();
    client.setControlBits([]);
};
sim.create();
)";
}

// The kernel's choice of a free loopback port, closed again for the local
// server to take.
uint16_t freePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

double threadCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

class HudGame {
public:
    HudGame()
    {
        home = fs::temp_directory_path() / ("qv-hud-bench-" + std::to_string(getpid()));
        fs::create_directories(home / "data/Quorvant");
        fs::create_directories(home / "scripts");
        std::ofstream(home / "data/Quorvant/window_settings.json")
            << "{\"fullscreen\":false,\"maximized\":false,\"display\":0,\"size\":{\"width\":320,\"height\":240}}\n";
        std::ofstream(home / "scripts/main.js") << battleScript();
        const fs::path server = buildTree() / "server" / "server";
        {
            std::ofstream(home / "local-server") << "#!/bin/sh\nexec '" << server.string()
                                                 << "' \"$@\" --gameover-timeout 1 '--scripturl="
                                                 << (home / "scripts").string() << "'\n";
        }
        fs::permissions(home / "local-server", fs::perms::owner_all);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        arguments = {"bench", "--offline", "--no-audio", "--coherent-log-level", "info",
                     "--local-server=" + (home / "local-server").string(),
                     "--local-server-port=" + std::to_string(freePort())};
        std::vector<const char*> argv;
        for (const std::string& a : arguments)
            argv.push_back(a.c_str());
        std::ostringstream errors;
        if (!ky::parseCommandLine(int(argv.size()), argv.data(), errors)) {
            error = "options refused: " + errors.str();
            return;
        }
        vorl::installGLRenderer();
        platform = std::make_unique<vorl::SDLPlatform>("Quorvant");
        game = static_cast<client::ClientGame*>(vorl::GameFactorySingleton::instance()->createGame(*platform));
        game->createRenderer();
        game->setup();
        if (!runUntil([&] { return game->isReady(); })) {
            error = "the client game did not get ready";
            return;
        }
        game->onReady();
        if (!runUntil([&] { return log.contains("start page (1): menu: "); })) {
            error = "no start page (is chromium-headless-shell installed?)";
            return;
        }
        // "Play against the AI": the first button of the column. The window
        // gives the page the pointer only where the page drew under it, which
        // it learns from a frame drawn with the pointer there: the press
        // follows some frames after the move, again until the page starts.
        const auto pressUntil = Clock::now() + std::chrono::minutes(1);
        while (!log.contains("start page (2): starting: ") && Clock::now() < pressUntil) {
            click(40, 75);
            for (int i = 0; i < 40 && !log.contains("start page (2): starting: "); ++i)
                frame();
        }
        if (!runUntil([&] { return log.contains("hud (1): holodeck 0 over the window"); })) {
            error = "the HUD did not open:";
            std::ofstream dump(home.string() + ".log");
            for (const std::string& line : log.all())
                dump << line;
            error += " the client's log is in " + home.string() + ".log";
            return;
        }
        if (!runUntil([&] { return units() >= 2 * kUnitsPerArmy; })) {
            error = "the client's world never held every unit (" + std::to_string(units()) + ")";
            return;
        }
        // The first frames over the whole army build what they draw.
        for (int i = 0; i < 30; ++i)
            frame();
    }
    ~HudGame()
    {
        delete game;
        platform.reset();
        std::error_code ec;
        fs::remove_all(home, ec);
    }

    void frame()
    {
        const Clock::time_point now = Clock::now();
        const float dt = std::min(0.1f, std::chrono::duration<float>(now - last).count());
        last = now;
        platform->dispatchEvents();
        game->updateAndPresent(platform->getProfiler(), dt);
        platform->getProfiler().endFrame();
    }
    size_t units()
    {
        client::ClientView* view = game->findView(0);
        client::Client* c = view ? view->getClient() : nullptr;
        size_t n = 0;
        if (c)
            for (client::ClientEntity* e : c->getWorld().updateList)
                n += e->asUnit() != nullptr;
        return n;
    }

    std::string error;
    client::ClientGame* game = nullptr;

private:
    template <class F> bool runUntil(F done)
    {
        const auto end = Clock::now() + std::chrono::minutes(3);
        while (!done()) {
            if (Clock::now() > end)
                return false;
            frame();
        }
        return true;
    }
    // One raw SDL event, translated and handed to the game as the
    // platform's loop does (this process runs the frames itself, so the
    // platform has no game to hand its queue's events to).
    void deliver(const SDL_Event& raw, vorl::UIEvent event)
    {
        for (vorl::PlatformEventTranslator* translator : platform->eventTranslators)
            if (ky::Ref<vorl::EventTranslation> t = translator->translate(raw))
                event.translations[translator] = std::move(t);
        game->dispatch(event);
    }
    void click(int x, int y)
    {
        SDL_Event raw{};
        raw.type = SDL_MOUSEMOTION;
        raw.motion.x = x;
        raw.motion.y = y;
        vorl::UIEvent motion;
        motion.type = vorl::UIEvent::MouseMotion;
        motion.a = vorl::packMousePosition(x, y);
        deliver(raw, motion);
        for (int i = 0; i < 20; ++i)
            frame();
        for (bool released : {false, true}) {
            SDL_Event b{};
            b.type = released ? SDL_MOUSEBUTTONUP : SDL_MOUSEBUTTONDOWN;
            b.button.button = SDL_BUTTON_LEFT;
            b.button.state = released ? SDL_RELEASED : SDL_PRESSED;
            b.button.clicks = 1;
            b.button.x = x;
            b.button.y = y;
            vorl::UIEvent button;
            button.type = vorl::UIEvent::MouseButton;
            button.a = vorl::packMousePosition(x, y);
            button.b = int32_t((released ? 0u : 1u) | uint32_t(released ? vorl::MouseLeft + 256 : vorl::MouseLeft) << 8);
            deliver(b, button);
            for (int i = 0; i < 5; ++i)
                frame();
        }
    }

    fs::path home;
    std::vector<std::string> arguments;
    ClientLogCapture log;
    std::unique_ptr<vorl::SDLPlatform> platform;
    Clock::time_point last = Clock::now();
};

HudGame& hudGame()
{
    static HudGame* g = new HudGame;  // one window, browser and server per program
    return *g;
}

void frames(benchmark::State& state, bool ui)
{
    HudGame& g = hudGame();
    if (!g.error.empty()) {
        state.SkipWithError(g.error.c_str());
        return;
    }
    if (ui)
        g.game->showUI();
    else
        g.game->hideUI();
    for (int i = 0; i < 10; ++i)
        g.frame();
    const double cpu0 = threadCpuSeconds();
    for (auto _ : state)
        g.frame();
    state.counters["main_cpu_ms"] = (threadCpuSeconds() - cpu0) * 1000 / double(state.iterations());
    state.counters["units"] = double(g.units());
    g.game->showUI();
}

void BM_HudFrame(benchmark::State& state) { frames(state, true); }
BENCHMARK(BM_HudFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_FrameWithoutUI(benchmark::State& state) { frames(state, false); }
BENCHMARK(BM_FrameWithoutUI)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace hudframebench

BENCHMARK_MAIN();

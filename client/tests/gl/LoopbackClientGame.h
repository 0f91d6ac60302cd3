// A suite's game over loopback: a real `server` child (the stock rules
// with --test-config, the suite's own script and seed) and one client game
// on SDL offscreen Mesa at 320 x 240 joined to it as "commander", with the
// frame loop and the small lookups the game tests share. Suites run one
// after another, so they share these statics: each starts its game in
// SetUpTestSuite and stops it in TearDownTestSuite.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "posix/ServerProcess.h"
#include "client/camera/Camera.h"
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/InterfaceStandIn.h"
#include "client/net/ServerLink.h"
#include "client/ui/UIBridge.h"
#include "client/units/ClientUnit.h"
#include "ky/CommandLineOption.h"
#include "ky/Json.h"
#include "render/gl/GLRendererFactory.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/profiler/Profiler.h"

namespace clienttest {

namespace fs = std::filesystem;
using client::ClientGame;
using servertest::ServerProcess;

// The stock rules with the game tests' additions: "commander" controls
// army 0, and its messages give units where it asks: "test_give_unit" one
// of army 0 (a skirmisher unless the payload names a "spec"),
// "test_give_enemy" a skirmisher of army 1; "test_exit" ends the server.
// `sourceDir` is the tree's root (qvtest::sourceDir()).
inline std::string commanderTestScript(const fs::path& sourceDir)
{
    std::ifstream in(sourceDir / "server/media/server-script/main.js");
    std::stringstream stock;
    stock << in.rdbuf();
    return stock.str() + R"(
// --- The game tests' additions ----------------------------------------------
(function () {
    var stockConnect = server.onConnect;
    server.onConnect = function (client, reconnected) {
        stockConnect(client, reconnected);
        if (client.name !== 'commander')
            return;
        client.setControlBits([true, false]);
        var stockMessage = client.onMessage;
        client.onMessage = function (message) {
            var give = message && {test_give_unit: 0, test_give_enemy: 1}[message.message_type];
            if (give !== undefined) {
                sim.units.push({army: sim.armies[give],
                                spec: (give === 0 && message.payload.spec) || '/qv/units/skirmisher/skirmisher.json',
                                planet: sim.planets[0], position: message.payload.position});
                console.log('TEST army ' + give + ' got a skirmisher');
            }
            if (message && message.message_type === 'test_exit')
                server.exit();
            stockMessage(message);
        };
    };
})();
)";
}

class LoopbackClientGame : public ::testing::Test {
protected:
    // The suite's server and client game: `name` prefixes the temporary
    // home, `script` is the server's main.js, `seed` the game's. A
    // `contentOverlay` folder is mounted at /qv/ over the stock content on
    // both sides (--qvurl), as a content developer's folder is.
    static void startGame(const std::string& name, const std::string& script, int seed,
                          const std::string& contentOverlay = {})
    {
        home = new fs::path(fs::temp_directory_path() / (name + std::to_string(std::random_device()())));
        fs::create_directories(*home / "data/Quorvant");
        fs::create_directories(*home / "scripts");
        std::ofstream(*home / "data/Quorvant/window_settings.json")
            << "{\"fullscreen\":false,\"maximized\":false,\"display\":0,\"size\":{\"width\":320,\"height\":240}}\n";
        std::ofstream(*home / "scripts/main.js") << script;
        setenv("XDG_DATA_HOME", (*home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (*home / "config").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);

        port = servertest::freePort();
        std::vector<std::string> args = {"--headless", "--test-config", "--port=" + std::to_string(port),
                                         "--scripturl=" + (*home / "scripts").string(),
                                         "--output-dir=" + (*home / "out").string(), "--time-limit", "900",
                                         "--gameover-timeout", "1", "--seed=" + std::to_string(seed)};
        // The option texts live as long as the parsed options read them.
        static std::string qvUrl;
        qvUrl = "--qvurl=" + contentOverlay;
        if (!contentOverlay.empty())
            args.push_back(qvUrl);
        server = new ServerProcess(fs::path(qvtest::clientProgram()).parent_path() / "server", args, *home);
        ASSERT_TRUE(server->started);
        ASSERT_TRUE(server->waitFor("open in listen mode")) << server->text();

        log = new ClientLogCapture;
        static const char* argv[] = {"client_tests", "--offline", "--no-audio", nullptr};
        argv[3] = qvUrl.c_str();
        std::ostringstream errors;
        ASSERT_TRUE(ky::parseCommandLine(contentOverlay.empty() ? 3 : 4, argv, errors)) << errors.str();
        vorl::installGLRenderer();
        platform = new vorl::SDLPlatform("Quorvant");
        game = static_cast<ClientGame*>(vorl::GameFactorySingleton::instance()->createGame(*platform));
        game->createRenderer();
        game->setup();
        ASSERT_TRUE(runUntil([] { return game->isReady(); }));
        game->onReady();
        // The smallest shadow map: a 320 x 240 window shows no more of it,
        // and the default (4096 texels a side) is drawn every frame.
        game->getContext().settingsStore.setValue("graphics.shadows", "low");

        call("net.connect", {R"({"host": "127.0.0.1", "port": )" + std::to_string(port) +
                                 R"(, "display_name": "commander"})",
                             "{}"});
        ASSERT_TRUE(runUntil([] { return world() != nullptr; })) << server->text();
    }
    // For a suite that reads answers, logs and states, never pixels: frames
    // with no shadow map, no ambient occlusion and the smallest virtual
    // texture cache, which cost Mesa about a fifth less than the stock
    // frame. It pays in a suite whose waits are counted in frames (the
    // page's answers); one that waits on game time only draws more of them.
    static void drawPlainFrames()
    {
        vorl::SettingsStore& settings = game->getContext().settingsStore;
        settings.setValue("graphics.shadows", "off");
        settings.setValue("graphics.ao", "off");
        settings.setValue("graphics.vte", "low");
    }
    static void stopGame()
    {
        framePace = {};
        delete game;
        game = nullptr;
        delete platform;
        platform = nullptr;
        delete server;
        server = nullptr;
        delete log;
        std::error_code ec;
        fs::remove_all(*home, ec);
        delete home;
    }

    using Clock = std::chrono::steady_clock;

    // The shortest time from one frame's start to the next's (zero: no
    // wait). A suite whose waits are game time (a unit built, a fight)
    // sets one: it sees the same game in fewer frames.
    inline static std::chrono::milliseconds framePace{0};
    static void frame()
    {
        static Clock::time_point last = Clock::now();
        if (framePace.count() > 0)
            std::this_thread::sleep_until(last + framePace);
        const Clock::time_point now = Clock::now();
        const float dt = std::min(0.1f, std::chrono::duration<float>(now - last).count());
        last = now;
        platform->dispatchEvents();
        game->updateAndPresent(platform->getProfiler(), dt);
        platform->getProfiler().endFrame();
    }
    template <class F> static bool runUntil(F done, std::chrono::seconds bound = std::chrono::seconds(90))
    {
        const auto end = Clock::now() + bound;
        while (!done()) {
            if (Clock::now() > end)
                return false;
            frame();
        }
        return true;
    }
    static ky::Json call(const std::string& binding, std::vector<ky::Json> args = {})
    {
        ky::Json list = ky::Json::makeArray();
        for (const ky::Json& a : args)
            list.push_back(a);
        return game->callBinding(binding, list);
    }
    // The script's value in the page of the bridge's panel (a promise
    // awaited), frames run while it is out; "" when the page gave none or
    // the panel has no view.
    static std::string evaluateInPanel(uint64_t panel, const std::string& script)
    {
        client::UIBridge::Panel* p = game->getUIBridge()->getPanel(panel);
        if (!p || !p->view)
            return {};
        bool answered = false;
        std::string value;
        p->view->evaluate(script, [&](const ky::Json* v) {
            answered = true;
            value = v ? v->toString() : "";
        });
        if (!runUntil([&] { return answered; }))
            return {};
        return value;
    }
    // The window pixel whose centre is nearest where the camera shows the
    // point of its frame (as Camera::screenPointToRay counts pixels).
    static std::pair<int32_t, int32_t> windowPixelOf(const client::Camera& camera, const ky::Vec3<float>& point)
    {
        const ky::Mat4& p = camera.getProjection();
        const ky::Vec3<float> v = ky::Mat4::inverse(camera.getCameraToWorld()).transformPoint(point);
        const client::CameraViewport& vp = camera.getViewport();
        const float x = p.m[0] * v.x / -v.z, y = p.m[5] * v.y / -v.z;
        return {vp.left + int32_t(std::floor((x + 1) / 2 * float(vp.width()))),
                int32_t(std::floor(float(vp.bottom) - (y + 1) / 2 * float(vp.height())))};
    }
    // View 0's client world, or null.
    static client::Client* world()
    {
        client::ClientView* view = game->findView(0);
        return view ? view->getClient() : nullptr;
    }
    static client::HistoryViewpoint& timescope() { return world()->timescope(); }
    static client::InterfaceStandIn& ui() { return game->getInterface(); }
    static float latest() { return game->getServerLink().getConnection()->historyViewer()->currentTime(); }
    static bool settled() { return !timescope().requestPending && !timescope().awaitingSync; }
    // The lowest-id unit of the army with the spec, or -1.
    static int32_t unitOf(int32_t army, const std::string& spec)
    {
        int32_t best = -1;
        for (const auto& [id, entity] : world()->getWorld().entities) {
            client::ClientUnit* u = entity->asUnit();
            if (u && u->armyIndex() == army && u->unitState().specid == spec && (best < 0 || id < best))
                best = id;
        }
        return best;
    }

    inline static uint16_t port = 0;
    inline static fs::path* home = nullptr;
    inline static ServerProcess* server = nullptr;
    inline static ClientLogCapture* log = nullptr;
    inline static vorl::SDLPlatform* platform = nullptr;
    inline static ClientGame* game = nullptr;
};


}  // namespace clienttest

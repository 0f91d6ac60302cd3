// Client units over a real `server` (a child process on loopback, the stock
// rules with --test-config and a test script that gives the player
// "commander" the first army, and a skirmisher on request): the game's
// units load their specs, models and animation trees through the view's
// spec library, follow their sampled positions, and a skirmisher told to
// destroy itself dies and leaves the frame list.
//
// One server and one client game for the suite.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "ClientLogCapture.h"
#include "posix/ServerProcess.h"
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/InterfaceStandIn.h"
#include "client/net/ServerLink.h"
#include "client/units/ClientUnit.h"
#include "ky/CommandLineOption.h"
#include "ky/Json.h"
#include "render/gl/GLRendererFactory.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/profiler/Profiler.h"

namespace {

namespace fs = std::filesystem;
using client::ClientGame;
using Clock = std::chrono::steady_clock;
using servertest::ServerProcess;

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";

std::string testScript()
{
    std::ifstream in(fs::path(QV_SOURCE_DIR) / "server/media/server-script/main.js");
    std::stringstream stock;
    stock << in.rdbuf();
    return stock.str() + R"(
// --- The client world tests' additions: "commander" controls army 0, and
// asks for a skirmisher where its commander stands ---------------------------
(function () {
    var stockConnect = server.onConnect;
    server.onConnect = function (client, reconnected) {
        stockConnect(client, reconnected);
        if (client.name !== 'commander')
            return;
        client.setControlBits([true, false]);
        var stockMessage = client.onMessage;
        client.onMessage = function (message) {
            if (message && message.message_type === 'test_give_unit') {
                sim.units.push({army: sim.armies[0], spec: '/qv/units/skirmisher/skirmisher.json',
                                planet: sim.planets[0], position: message.payload.position});
                console.log('TEST army 0 got a skirmisher');
            }
            stockMessage(message);
        };
    };
})();
)";
}

class ClientUnitGameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        home = new fs::path(fs::temp_directory_path() / ("qvunit-game-" + std::to_string(std::random_device()())));
        fs::create_directories(*home / "data/Quorvant");
        fs::create_directories(*home / "scripts");
        std::ofstream(*home / "data/Quorvant/window_settings.json")
            << "{\"fullscreen\":false,\"maximized\":false,\"display\":0,\"size\":{\"width\":320,\"height\":240}}\n";
        std::ofstream(*home / "scripts/main.js") << testScript();
        setenv("XDG_DATA_HOME", (*home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (*home / "config").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);

        port = servertest::freePort();
        std::vector<std::string> args = {"--headless", "--test-config", "--port=" + std::to_string(port),
                                         "--scripturl=" + (*home / "scripts").string(),
                                         "--output-dir=" + (*home / "out").string(), "--time-limit", "900",
                                         "--gameover-timeout", "1", "--seed=12"};
        server = new ServerProcess(fs::path(QV_CLIENT_PROGRAM).parent_path() / "server", args, *home);
        ASSERT_TRUE(server->started);
        ASSERT_TRUE(server->waitFor("open in listen mode")) << server->text();

        log = new ClientLogCapture;
        static const char* const argv[] = {"client_tests", "--offline", "--no-audio"};
        std::ostringstream errors;
        ASSERT_TRUE(ky::parseCommandLine(3, argv, errors)) << errors.str();
        vorl::installGLRenderer();
        platform = new vorl::SDLPlatform("Quorvant");
        game = static_cast<ClientGame*>(vorl::GameFactorySingleton::instance()->createGame(*platform));
        game->createRenderer();
        game->setup();
        ASSERT_TRUE(runUntil([] { return game->isReady(); }));
        game->onReady();

        call("net.connect", {R"({"host": "127.0.0.1", "port": )" + std::to_string(port) +
                                 R"(, "display_name": "commander"})",
                             "{}"});
        ASSERT_TRUE(runUntil([] { return world() != nullptr; })) << server->text();
    }
    static void TearDownTestSuite()
    {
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

    static void frame()
    {
        static Clock::time_point last = Clock::now();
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

    static uint16_t port;
    static fs::path* home;
    static ServerProcess* server;
    static ClientLogCapture* log;
    static vorl::SDLPlatform* platform;
    static ClientGame* game;
};

uint16_t ClientUnitGameTest::port = 0;
fs::path* ClientUnitGameTest::home = nullptr;
ServerProcess* ClientUnitGameTest::server = nullptr;
ClientLogCapture* ClientUnitGameTest::log = nullptr;
vorl::SDLPlatform* ClientUnitGameTest::platform = nullptr;
ClientGame* ClientUnitGameTest::game = nullptr;

TEST_F(ClientUnitGameTest, UnitsLoadTheirSpecsFollowTheStreamAndLeaveWhenDead)
{
    constexpr const char kSkirmisher[] = "/qv/units/skirmisher/skirmisher.json";
    ASSERT_TRUE(runUntil([] { return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0; }))
        << server->text();
    const int32_t commander = unitOf(0, kCommanderSpec);
    ASSERT_TRUE(runUntil([&] {
        client::ClientUnit* u = world()->getWorld().findUnit(commander);
        return u && u->getSpec() && u->animation.getTree();
    })) << "the spec, model and tree arrive";
    client::ClientUnit* c = world()->getWorld().findUnit(commander);
    EXPECT_EQ(c->name(), kCommanderSpec);
    EXPECT_NE(c->animComponentSpec(), nullptr) << "its model";
    EXPECT_GE(c->unitListIndex, 0);
    for (int i = 0; i < 3; ++i) {
        frame();
        c = world()->getWorld().findUnit(commander);
        ASSERT_NE(c, nullptr);
        const ky::Vec3<float> p = c->unitState().pos;
        EXPECT_FLOAT_EQ(c->animation.transform(0, 3), p.x);
        EXPECT_FLOAT_EQ(c->animation.transform(1, 3), p.y);
        EXPECT_FLOAT_EQ(c->animation.transform(2, 3), p.z);
    }

    call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
    const ky::Vec3<float> at = c->unitState().pos;
    std::ostringstream give;
    give << R"({"message_type": "test_give_unit", "payload": {"position": [)" << at.x << ", " << at.y << ", " << at.z
         << "]}}";
    call("conn_send_message", {give.str()});
    ASSERT_TRUE(runUntil([&] { return unitOf(0, kSkirmisher) >= 0; })) << server->text();
    const int32_t unit = unitOf(0, kSkirmisher);
    ASSERT_TRUE(runUntil([&] {
        client::ClientUnit* u = world()->getWorld().findUnit(unit);
        return !u || u->getSpec();
    }));
    ASSERT_TRUE(call("select.byIds", {"[" + std::to_string(unit) + "]"}).toBool(false));
    frame();
    call("unit.selfDestruct");
    call("select.empty");
    // Dead, it leaves the frame list (or the world) unless its spec has
    // death effects to play.
    ASSERT_TRUE(runUntil([&] {
        client::ClientUnit* u = world()->getWorld().findUnit(unit);
        return !u || (u->unitState().health <= 0 && (u->updateIndex < 0 || u->getSpec()->hasDeathEffects != 0));
    })) << server->text();
    EXPECT_NE(world()->getWorld().findUnit(commander), nullptr) << "the game goes on";
}

}  // namespace

// A page in the real browser plays a real `server` game through the client
// game's bindings, as a player's interface does: the client starts the
// server as its local server (the program a wrapper script that records its
// arguments and adds the test rules), the page joins it, opens a holodeck,
// takes army 0, asks the test script for a skirmisher, finds it among the
// army's units, selects it, tells it to destroy itself and sees it die in
// the stream; it scrubs back to when the unit lived (paused, alive again)
// and resumes live play (dead again); when the server exits the page shows
// the "local_server_exited" signal; it waits for the view's planets on an
// async tag. A panel's page reloads on request, and
// the interface scale zooms the page; the view's puppets answer in the form
// asked. Everything the page learns is read back as
// the text of its DOM.
//
// One server, one client game and one page for the suite, on SDL's
// offscreen driver and Mesa (320x240).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "LoopbackClientGame.h"
#include "posix/ServerProcess.h"
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/online/LocalServer.h"
#include "client/online/OnlineServices.h"
#include "client/ui/UIBridge.h"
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

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";
constexpr const char kSkirmisherSpec[] = "/qv/units/skirmisher/skirmisher.json";

// The stock rules, then the test's: "commander" controls army 0, a
// skirmisher where the message says, and an exit on request.

// The page: each call's answer goes into an element named by the caller
// and comes back as that element's text; signals are listed in order.
constexpr const char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>game</title></head>
<body style="margin:0;background:transparent">
<div id="signals"></div>
<script>
function shown(id, text) {
  var e = document.getElementById(id);
  if (!e) {
    e = document.createElement('div');
    e.id = id;
    document.body.appendChild(e);
  }
  e.textContent = text;
  return e.textContent;
}
window.play = function (id, name, args) {
  return engine.call.apply(engine, [name].concat(args)).then(function (v) {
    return shown(id, JSON.stringify(v === undefined ? null : v));
  });
};
engine.on('async_result', function (text) {
  shown('async-' + JSON.parse(text).tag, text);
});
engine.on('process_signal', function (name) {
  var s = document.getElementById('signals');
  s.textContent = s.textContent ? s.textContent + ' ' + name : name;
});
engine.call('panel.ready', gPanelPageId, []).then(function () { shown('ready', 'ready'); });
</script>
</body></html>
)";

class ClientPageGameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        home = new fs::path(fs::temp_directory_path() / ("qvpage-game-" + std::to_string(std::random_device()())));
        fs::create_directories(*home / "data/Quorvant");
        fs::create_directories(*home / "scripts");
        std::ofstream(*home / "data/Quorvant/window_settings.json")
            << "{\"fullscreen\":false,\"maximized\":false,\"display\":0,\"size\":{\"width\":320,\"height\":240}}\n";
        std::ofstream(*home / "scripts/main.js") << clienttest::commanderTestScript(qvtest::sourceDir());
        // The local server: records its arguments, then runs the real server
        // with them and the test's rules, its output in a file.
        const fs::path server = fs::path(qvtest::clientProgram()).parent_path() / "server";
        {
            std::ofstream wrapper(*home / "local-server");
            wrapper << "#!/bin/sh\n"
                    << "printf '%s\\n' \"$@\" > '" << (*home / "arguments.txt").string() << "'\n"
                    << "exec '" << server.string() << "' \"$@\" --test-config --time-limit 900 --gameover-timeout 1"
                    << " --seed=11 > '" << (*home / "server.log").string() << "' 2>&1\n";
        }
        fs::permissions(*home / "local-server", fs::perms::owner_all);
        setenv("XDG_DATA_HOME", (*home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (*home / "config").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);

        port = servertest::freePort();
        log = new ClientLogCapture;
        static std::string options[] = {
            "client_tests", "--offline", "--no-audio", "--local-server=" + (*home / "local-server").string(),
            "--local-server-port=" + std::to_string(port), "--scripturl=" + (*home / "scripts").string(), "--ai-log"};
        static const char* argv[std::size(options)];
        for (size_t i = 0; i < std::size(options); ++i)
            argv[i] = options[i].c_str();
        std::ostringstream errors;
        ASSERT_TRUE(ky::parseCommandLine(int(std::size(options)), argv, errors)) << errors.str();
        vorl::installGLRenderer();
        platform = new vorl::SDLPlatform("Quorvant");
        game = static_cast<ClientGame*>(vorl::GameFactorySingleton::instance()->createGame(*platform));
        game->createRenderer();
        game->setup();
        ASSERT_TRUE(runUntil([] { return game->isReady(); }));
        game->onReady();
        ASSERT_NE(game->getOnlineServices()->localServerProvider, nullptr);

        // The page, from the client's memory files.
        ky::Json files = ky::Json::makeObject();
        files.set("/ui/test/game_page.html", ky::Json(std::string(kPage)));
        ASSERT_TRUE(game->callBinding("file.mountMemoryFiles", args({files.toString("{}")})).toBool(false));
    }
    // Each test's page, made again when the game's end closed the last.
    void SetUp() override
    {
        client::UIBridge::Panel* p = game->getUIBridge()->getPanel(panel);
        if (panel && p && p->isLive())
            return;
        panel = uint64_t(game->getUIBridge()->createPanel(
            ky::Json::parse(R"({"name": "game_test", "src": "coui://ui/test/game_page.html"})"), 0));
        ASSERT_TRUE(waitText("ready", [](const std::string& t) { return t == "ready"; }));
    }
    static void TearDownTestSuite()
    {
        delete game;
        game = nullptr;
        delete platform;
        platform = nullptr;
        delete log;
        std::error_code ec;
        fs::remove_all(*home, ec);
        delete home;
    }

    static ky::Json args(std::vector<ky::Json> values)
    {
        ky::Json list = ky::Json::makeArray();
        for (const ky::Json& v : values)
            list.push_back(v);
        return list;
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
    // Frames until `done`, or 90 seconds (a guard against a hang, not a
    // timing).
    template <class F> static bool runUntil(F done)
    {
        const auto end = Clock::now() + std::chrono::seconds(90);
        while (!done()) {
            if (Clock::now() > end)
                return false;
            frame();
        }
        return true;
    }
    // The script's value in the page (its promise awaited), frames run
    // while it is out; "" when the page gave none.
    static std::string evaluate(const std::string& script)
    {
        bool answered = false;
        std::string value;
        client::UIBridge::Panel* p = game->getUIBridge()->getPanel(panel);
        if (!p || !p->view)
            return {};
        p->view->evaluate(script, [&](const ky::Json* v) {
            answered = true;
            value = v ? v->toString() : "";
        });
        if (!runUntil([&] { return answered; }))
            return {};
        return value;
    }
    // The page calls the binding and shows the answer under `id`; the text
    // shown.
    static std::string play(const std::string& id, const std::string& binding, const std::string& argsJs = "[]")
    {
        return evaluate("window.play('" + id + "', '" + binding + "', " + argsJs + ")");
    }
    // The text of the element, once `ok` takes it.
    template <class F> static bool waitText(const std::string& id, F ok)
    {
        std::string text;
        return runUntil([&] {
            text = evaluate("(document.getElementById('" + id + "') || {textContent: ''}).textContent");
            return ok(text);
        });
    }
    // The page asks for army 0's units on planet 0 until `ok` takes the
    // answer's text (the JSON text of the binding's text); the last answer.
    template <class F> static std::string armyUnitsUntil(F ok)
    {
        std::string text;
        runUntil([&] {
            text = play("units", "worldview.getArmyUnits", "[0, 0, 0]");
            return ok(text);
        });
        return text;
    }
    // The ids of a spec in such an answer.
    static std::vector<int32_t> idsOf(const std::string& shown, const char* spec)
    {
        std::vector<int32_t> ids;
        const ky::Json list = ky::Json::parse(ky::Json::parse(shown).toString()).get(spec);
        for (uint64_t i = 0; i < list.size(); ++i)
            ids.push_back(int32_t(list.at(i).toNumber(-1)));
        return ids;
    }
    // The page asks for the unit's state until `ok` takes its health (-1:
    // no unit); the health last shown.
    template <class F> static double healthUntil(int32_t id, F ok)
    {
        double health = -1;
        runUntil([&] {
            const std::string shown = play("state", "worldview.getUnitState", "[0, [" + std::to_string(id) + "]]");
            const ky::Json states = ky::Json::parse(ky::Json::parse(shown).toString());
            health = states.at(0).isNull() ? -1 : states.at(0).get("health").toNumber(-1);
            return ok(health);
        });
        return health;
    }
    static std::string serverLog()
    {
        std::ifstream in(*home / "server.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static client::Client* world()
    {
        client::ClientView* view = game->findView(0);
        return view ? view->getClient() : nullptr;
    }

    static uint16_t port;
    static fs::path* home;
    static uint64_t panel;
    static ClientLogCapture* log;
    static vorl::SDLPlatform* platform;
    static ClientGame* game;
};

uint16_t ClientPageGameTest::port = 0;
fs::path* ClientPageGameTest::home = nullptr;
uint64_t ClientPageGameTest::panel = 0;
ClientLogCapture* ClientPageGameTest::log = nullptr;
vorl::SDLPlatform* ClientPageGameTest::platform = nullptr;
ClientGame* ClientPageGameTest::game = nullptr;

TEST_F(ClientPageGameTest, APageJoinsTheLocalServerCommandsAUnitSeesItDieScrubsAndHearsTheServerExit)
{
    // The client starts its local server from an argument vector: the
    // client's options carried over, values one argument each.
    client::OnlineServices& services = *game->getOnlineServices();
    ASSERT_GT(game->callBinding("localserver.startGame", args({0, "Config", false, ""})).toNumber(0), 0);
    ASSERT_TRUE(runUntil([] { return serverLog().find("open in listen mode") != std::string::npos; })) << serverLog();
    ASSERT_TRUE(runUntil([&] { return services.localServerProcess != nullptr; }));
    EXPECT_EQ(services.localServerProcess->port(), port);
    {
        std::ifstream in(*home / "arguments.txt");
        std::vector<std::string> got;
        for (std::string line; std::getline(in, line);)
            got.push_back(line);
        const std::string downloads = got.size() > 9 ? got[9] : "";
        const std::vector<std::string> want = {"--headless", "--allow-lan", "--game-mode", "Config",
                                               "--enable-crash-reporting", "--disable-replays", "--output-dir",
                                               platform->getUserDataDirectory(), "--download-dir", downloads,
                                               "--replay-filename", "UTCTIMESTAMP", "--scripturl",
                                               (*home / "scripts").string(),
                                               "--port=" + std::to_string(port), "--ai-log"};
        EXPECT_EQ(got, want);
        EXPECT_NE(downloads.find("download"), std::string::npos) << downloads;
    }

    // The page joins the game on loopback and opens a holodeck; the first
    // one is 0.
    EXPECT_EQ(play("connect", "net.connect",
                   "[JSON.stringify({host: '127.0.0.1', port: " + std::to_string(port) +
                       ", display_name: 'commander'}), '{}']"),
              "null");
    EXPECT_EQ(play("holodeck", "game.createHolodeck", "['{}']"), "0");
    // The page waits for the view's planets on its async tag: answered true
    // once the test configuration's planet is built on the client. An id
    // that names no panel gets no tag.
    const std::string planetsTag = play("planetsTag", "worldview.whenPlanetsReady", "[gPanelPageId, 0]");
    ASSERT_GT(std::atoi(planetsTag.c_str()), 0) << planetsTag;
    for (const char* bad : {"-1", "1e40", "0.5", "'x'"})
        EXPECT_EQ(play("badTag", "worldview.whenPlanetsReady", std::string("[") + bad + ", 0]"), "0") << bad;
    ASSERT_TRUE(waitText("async-" + planetsTag, [](const std::string& t) { return !t.empty(); }));
    const ky::Json answer = ky::Json::parse(
        evaluate("document.getElementById('async-" + planetsTag + "').textContent"));
    EXPECT_TRUE(answer.get("result").toBool(false)) << answer.toString();
    EXPECT_EQ(play("planetsReady", "worldview.arePlanetsReady", "[0]"), "true");
    EXPECT_EQ(game->findView(0)->waitingPlanetsReadyCalls(), 0u);
    // The page opens the system editor; stopping it changes nothing, and
    // the game goes on under it.
    EXPECT_EQ(play("editor", "start_system_editor"), "null");
    EXPECT_TRUE(game->getSystemEditor());
    EXPECT_EQ(play("editor", "stop_system_editor"), "null");
    EXPECT_TRUE(game->getSystemEditor());
    EXPECT_EQ(play("planetsReady", "worldview.arePlanetsReady", "[0]"), "true");
    std::string units = armyUnitsUntil([](const std::string& t) { return t.find(kCommanderSpec) != std::string::npos; });
    ASSERT_NE(units.find(kCommanderSpec), std::string::npos) << units << serverLog();
    play("army", "execute", "['army_id', '{\"army_id\": 0, \"army_list\": [0, 1]}']");
    EXPECT_EQ(game->getClientInterface().getPlayerArmy(), 0);

    // A skirmisher where the commander stands (its place read from the
    // client's world: no binding of these gives positions yet).
    const std::vector<int32_t> commanders = idsOf(units, kCommanderSpec);
    ASSERT_EQ(commanders.size(), 1u) << units;
    const client::ClientUnit* commander = world()->getWorld().findUnit(commanders[0]);
    ASSERT_NE(commander, nullptr);
    std::ostringstream give;
    give << R"({"message_type": "test_give_unit", "payload": {"position": [)" << commander->unitState().pos.x << ", "
         << commander->unitState().pos.y << ", " << commander->unitState().pos.z << "]}}";
    // The army's AI builds skirmishers too: the test's is the first new one
    // after the message.
    const std::vector<int32_t> before = idsOf(play("units", "worldview.getArmyUnits", "[0, 0, 0]"), kSkirmisherSpec);
    play("give", "conn_send_message", "[" + ky::Json(give.str()).toString() + "]");
    int32_t skirmisher = -1;
    units = armyUnitsUntil([&](const std::string& t) {
        for (int32_t id : idsOf(t, kSkirmisherSpec))
            if (std::find(before.begin(), before.end(), id) == before.end() && (skirmisher < 0 || id < skirmisher))
                skirmisher = id;
        return skirmisher >= 0;
    });
    ASSERT_GE(skirmisher, 0) << units << serverLog();

    // Its state as the page reads it: on planet 0, in army 0, alive. Ids of
    // no unit read as null.
    const std::string state = play("state", "worldview.getUnitState",
                                   "[0, '[" + std::to_string(skirmisher) + ", -1, 1e40, " +
                                       std::to_string(world()->getWorld().armyEntityId(0)) + "]']");
    const ky::Json states = ky::Json::parse(ky::Json::parse(state).toString());
    ASSERT_EQ(states.size(), 4u) << state;
    EXPECT_EQ(states.at(0).get("spec").toString(), kSkirmisherSpec) << state;
    EXPECT_EQ(states.at(0).get("planet").toNumber(-1), 0) << state;
    EXPECT_EQ(states.at(0).get("army").toNumber(-1), 0) << state;
    for (uint64_t i = 1; i < 4; ++i)
        EXPECT_TRUE(states.at(i).isNull()) << state;
    const float aliveAt = world()->timescope().getTimescope().time;
    EXPECT_GT(healthUntil(skirmisher, [](double h) { return h > 0; }), 0);

    // Selected by its spec: the army's live skirmishers (the AI may have
    // built more), no commander; "add" on view 0 adds the commander. A mode
    // out of the table answers nothing and changes nothing.
    {
        const auto selectionOf = [](const std::string& shown) {
            std::vector<int32_t> ids;
            const ky::Json result = ky::Json::parse(ky::Json::parse(shown).toString()).get("selectionResult");
            for (uint64_t i = 0; i < result.size(); ++i)
                ids.push_back(int32_t(result.at(i).toNumber(-1)));
            return ids;
        };
        const std::vector<int32_t> skirmishers = selectionOf(play(
            "byTypes", "worldview.selectByTypes", std::string("[0, 'default', ['") + kSkirmisherSpec + "']]"));
        EXPECT_NE(std::find(skirmishers.begin(), skirmishers.end(), skirmisher), skirmishers.end());
        EXPECT_EQ(std::find(skirmishers.begin(), skirmishers.end(), commanders[0]), skirmishers.end());
        EXPECT_EQ(std::vector<int32_t>(game->getClientInterface().selection), skirmishers);
        EXPECT_EQ(selectionOf(play("byTypes", "select.byTypes",
                                   std::string("['add', '[\"") + kCommanderSpec + "\"]']")),
                  commanders);
        std::vector<int32_t> both = skirmishers;
        both.push_back(commanders[0]);
        EXPECT_EQ(std::vector<int32_t>(game->getClientInterface().selection), both);
        EXPECT_EQ(play("byTypes", "select.byTypes", std::string("['Add', ['") + kCommanderSpec + "']]"), "\"\"");
        EXPECT_TRUE(log->contains("worldview.selectByTypes error: Invalid selection mode 'Add'"));
        EXPECT_EQ(play("byTypes", "worldview.selectByTypes", "[5, 'default', []]"), "\"\"") << "no view 5";
        for (const char* bad : {"5", "'[1,'", "'{}'"})
            EXPECT_EQ(play("byTypes", "select.byTypes", std::string("['default', ") + bad + "]"), "\"\"") << bad;
        EXPECT_TRUE(log->contains("worldview.selectByTypes: the spec paths are not an array"));
        EXPECT_EQ(std::vector<int32_t>(game->getClientInterface().selection), both);
    }

    // Selected and told to destroy itself, it dies in the stream (its
    // health drops to nothing; the sim keeps the dead unit for its death);
    // the commander stays.
    EXPECT_EQ(play("select", "select.byIds", "['[" + std::to_string(skirmisher) + "]']"), "true");
    EXPECT_EQ(play("selfDestruct", "unit.selfDestruct"), "null");
    const auto dead = [](double h) { return h <= 0; };
    EXPECT_LE(healthUntil(skirmisher, dead), 0) << serverLog();
    EXPECT_GT(healthUntil(commanders[0], [](double h) { return h > 0; }), 0);

    // Paused and sought back to when it lived, the page sees it alive
    // again; live again, dead.
    play("pause", "time.pause", "[0]");
    play("seek", "time.set", "[" + std::to_string(aliveAt) + ", 0]");
    EXPECT_GT(healthUntil(skirmisher, [](double h) { return h > 0; }), 0);
    EXPECT_TRUE(world()->timescope().paused);
    EXPECT_FALSE(world()->timescope().live);
    play("resume", "time.resume", "[0]");
    EXPECT_LE(healthUntil(skirmisher, dead), 0);
    EXPECT_FALSE(world()->timescope().paused);
    EXPECT_TRUE(world()->timescope().live);

    // The server ends: the page hears of it.
    play("exit", "conn_send_message", "['{\"message_type\": \"test_exit\"}']");
    ASSERT_TRUE(waitText("signals", [](const std::string& t) { return t.find("local_server_exited") != std::string::npos; }))
        << serverLog();
    EXPECT_TRUE(log->contains("sending local_server_exited signal"));
    EXPECT_TRUE(services.localServerProcess->hasExited());
    game->callBinding("localserver.reset", args({}));
    EXPECT_EQ(services.localServerProcess, nullptr);
}

TEST_F(ClientPageGameTest, ReloadingAPanelsSceneClosesItsChildrenAndLoadsItsPageAgain)
{
    client::UIBridge& bridge = *game->getUIBridge();
    const uint64_t child = uint64_t(
        bridge.createPanel(ky::Json::parse(R"({"name": "game_child", "src": "coui://ui/test/blank.html"})"), panel));
    ASSERT_TRUE(runUntil([&] { return bridge.getPanel(child) && bridge.getPanel(child)->isLive(); }));
    evaluate("(document.body.dataset.before = 'yes')");
    ASSERT_EQ(evaluate("document.body.dataset.before"), "yes");

    // Indices that name no live panel change nothing.
    for (const ky::Json& index : {ky::Json(-1), ky::Json(999), ky::Json(1e10)})
        EXPECT_TRUE(game->callBinding("game.debug.reloadScene", args({index})).isNull());
    EXPECT_EQ(evaluate("document.body.dataset.before"), "yes");
    EXPECT_TRUE(bridge.getPanel(child)->isLive());

    game->callBinding("game.debug.reloadScene", args({ky::Json(int32_t(panel))}));
    EXPECT_FALSE(bridge.getPanel(child) && bridge.getPanel(child)->isLive());
    // The page starts afresh: its marker is gone and it is ready again.
    ASSERT_TRUE(runUntil([] { return evaluate("document.body.dataset.before === undefined && "
                                              "(document.getElementById('ready') || {}).textContent") == "ready"; }));
}

TEST_F(ClientPageGameTest, TheInterfaceScaleZoomsEveryPageByItsLevel)
{
    // Zoom level ln(s) / ln(1.2): the page is laid out at 1.2^level = s.
    const auto zoom = [] { return evaluate("document.documentElement.style.zoom || '1'"); };
    EXPECT_EQ(play("scale", "ui.setUIScale", "['1.44']"), "null");
    ASSERT_TRUE(runUntil([&] { return zoom() == "1.44"; })) << zoom();
    // No scale above 0: refused, the page stays as it is.
    for (const char* bad : {"0", "-1", "nan", "inf", "x"}) {
        play("scale", "ui.setUIScale", std::string("['") + bad + "']");
        EXPECT_NEAR(game->getUIScale(), 1.44f, 1e-6f) << bad;
    }
    EXPECT_EQ(zoom(), "1.44");
    play("scale", "ui.setUIScale", "['1.0']");
    ASSERT_TRUE(runUntil([&] { return zoom() == "1"; })) << zoom();
}

TEST_F(ClientPageGameTest, PuppetsAnswerInTheFormTheyWereAskedIn)
{
    // The binding's text, as the page showed it.
    const auto value = [](const std::string& shown) { return ky::Json::parse(ky::Json::parse(shown).toString()); };
    game->callBinding("worldview.setServerCulling", args({ky::Json(0), ky::Json(false)}));  // makes view 0
    game->callBinding("worldview.clearPuppets", args({ky::Json(0)}));

    // A single object answers an object, an array an array.
    const ky::Json one = value(play("p", "worldview.puppet", R"([0, '{"model": "/qv/pa.json"}', false])"));
    ASSERT_EQ(one.type(), ky::Json::TYPE_Object) << one.toString();
    EXPECT_FALSE(one.has("model"));
    const double first = one.get("id").toNumber(-1);
    const ky::Json two = value(play("p", "worldview.puppet", R"([0, '[{"model": "/qv/pb.json"}]', true])"));
    ASSERT_EQ(two.size(), 1u) << two.toString();
    EXPECT_EQ(two.at(0).get("model").toString(), "/qv/pb.json");
    const double second = two.at(0).get("id").toNumber(-1);
    EXPECT_NE(first, second);

    // Unknown, negative and fractional ids name no puppet.
    const ky::Json got =
        value(play("p", "worldview.getPuppet", "[0, [" + std::to_string(int64_t(first)) + ", 999999, -1, 1.5]]"));
    ASSERT_EQ(got.size(), 4u) << got.toString();
    EXPECT_EQ(got.at(0).get("model").toString(), "/qv/pa.json");
    for (uint64_t i = 1; i < 4; ++i)
        EXPECT_TRUE(got.at(i).isNull()) << got.toString();

    // Moves: the moved puppet's id, null for none, its description asked.
    const std::string firstId = std::to_string(int64_t(first));
    EXPECT_EQ(value(play("p", "worldview.movePuppet",
                         "[0, '{\"puppet\": " + firstId + ", \"location\": {\"pos\": [1, 2, 3]}}']"))
                  .get("id")
                  .toNumber(-1),
              first);
    EXPECT_TRUE(value(play("p", "worldview.movePuppet", R"([0, '{"puppet": 424242, "location": {}}'])")).isNull());
    const ky::Json described = value(play(
        "p", "worldview.movePuppet",
        "[0, '[{\"puppet\": " + firstId + ", \"location\": {\"pos\": [4, 5, 6]}, \"describe\": true}]']"));
    ASSERT_EQ(described.size(), 1u) << described.toString();
    EXPECT_EQ(described.at(0).get("location").get("pos").toString(), "[4,5,6]");

    // All of them, by id or described; removal answers what went.
    EXPECT_EQ(value(play("p", "worldview.getAllPuppets", "[0, false]")).toString(),
              "[" + firstId + "," + std::to_string(int64_t(second)) + "]");
    const ky::Json removed = value(play("p", "worldview.unPuppet", "[0, [" + firstId + "], true]"));
    EXPECT_EQ(removed.at(0).get("model").toString(), "/qv/pa.json");
    EXPECT_EQ(value(play("p", "worldview.getAllPuppets", "[0, true]")).at(0).get("model").toString(), "/qv/pb.json");
    play("p", "worldview.clearPuppets", "[0]");
    EXPECT_EQ(value(play("p", "worldview.getAllPuppets", "[0, false]")).toString(), "[]");

    // A view that does not exist answers "[]" and is not made.
    EXPECT_EQ(value(play("p", "worldview.puppet", R"([9, '{"model": "/qv/pc.json"}', false])")).toString(), "[]");
    EXPECT_EQ(game->findView(9), nullptr);
    // Text that is not JSON makes nothing.
    EXPECT_EQ(value(play("p", "worldview.puppet", "[0, '{oops', false]")).toString(), "[]");
    EXPECT_TRUE(log->contains("client::ClientGame::worldViewPuppet: the argument is not JSON"));
}

}  // namespace

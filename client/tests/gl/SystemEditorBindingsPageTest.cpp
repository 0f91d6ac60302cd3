// The system editor's calls from real pages: the real client game on SDL's
// offscreen driver and Mesa (320x240), two pages in the real browser. The
// page that starts the editor gets its calls ("systemEditor.", "camera.",
// "skybox.setSpec"); the other page keeps the holodeck's "camera." calls
// and has no "systemEditor." ones. What the editor does is read back as the
// DOM text its messages leave in the pages ("system_blueprint", "time",
// "camera_type", "selected_planet_index", "planet_landing_zones",
// "planet_metal_spots", "selected_planet_editing", "planet_csg",
// "planets_are_ready").
//
// Last, the system the page's editor wrote starts a local game: the page
// has the client start its local server (the real `server`, with the
// test's rules: the game waits for the system a client sends), joins it,
// sends the editor's system and sees the game's planets, as the server
// built them, in its DOM; the client's world holds the same planets.
//
// One client game and one browser for the suite.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "../SystemEditorSystemScript.h"
#include "posix/ServerProcess.h"
#include "client/camera/Camera.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientWorld.h"
#include "client/online/LocalServer.h"
#include "client/online/OnlineServices.h"
#include "client/ui/UIBridge.h"
#include "ky/CommandLineOption.h"
#include "ky/Json.h"
#include "planet/PlanetBP.h"
#include "render/gl/GLRendererFactory.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/UIEvent.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/Renderer.h"

namespace {

namespace fs = std::filesystem;
using client::ClientGame;
using Clock = std::chrono::steady_clock;

// Each call's answer (or its refusal) under an element named by the caller;
// the editor's messages as texts of their own elements; `nextTime` waits
// for the next "time" message.
constexpr const char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>editor</title></head>
<body style="margin:0;background:transparent">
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
function append(id, text) {
  var e = document.getElementById(id);
  return shown(id, e && e.textContent ? e.textContent + ' ' + text : text);
}
var timeWaiters = [];
window.nextTime = function () { return new Promise(function (r) { timeWaiters.push(r); }); };
window.play = function (id, name, args) {
  return engine.call.apply(engine, [name].concat(args)).then(function (v) {
    return shown(id, JSON.stringify(v === undefined ? null : v));
  }, function (e) {
    return shown(id, 'refused: ' + e);
  });
};
engine.on('process_message', function (text) {
  var m = JSON.parse(text);
  if (m.message_type === 'time') {
    shown('time', String(m.current_time));
    var w = timeWaiters;
    timeWaiters = [];
    w.forEach(function (r) { r(String(m.current_time)); });
  } else if (m.message_type === 'camera_type') {
    append('camera_types', m.camera_type);
  } else if (m.message_type === 'selected_planet_index') {
    append('indices', String(m.index));
  } else if (m.message_type === 'planet_landing_zones') {
    shown('zones', m.payload.index + ':' + m.payload.landing_zones.list.length + ':' +
          JSON.stringify(m.payload.landing_zones.rules));
  } else if (m.message_type === 'planet_metal_spots') {
    shown('spots', m.payload.index + ':' + m.payload.metal_spots.length);
  } else if (m.message_type === 'selected_planet_editing') {
    append('editing', m.editing || '-');
  } else if (m.message_type === 'planet_csg') {
    var sel = m.payload.selected;
    shown('csg', m.payload.index + ':' + m.payload.csgs.brushes.length + ':' +
          (sel ? sel.rotation + (sel.flooded ? 'f' : '') : '-'));
  } else if (m.message_type === 'planets_are_ready') {
    append('ready_states', String(m.ready));
  } else if (m.message_type === 'system_blueprint') {
    window.lastSystem = m.system;
    shown('blueprint', m.system.planet_specs.map(function (p) { return p.name + '@' + p.position_x; }).join(','));
    shown('radii', m.system.planet_specs.map(function (p) { return p.name + ':' + p.planet.radius; }).join(','));
  } else if (m.message_type === 'test_planets') {
    shown('game_planets', m.payload.map(function (p) {
      return p.name + ':' + p.radius + (p.starting ? '*' : '') + (p.valid ? '' : ' not built');
    }).join(','));
  }
});
engine.on('async_result', function (text) {
  shown('async-' + JSON.parse(text).tag, text);
});
engine.on('process_signal', function (name) {
  append('signals', name);
});
// The system the editor wrote last, to the game's rules.
window.sendSystem = function () {
  return engine.call('conn_send_message', JSON.stringify({message_type: 'test_system', payload: window.lastSystem}))
      .then(function () { return shown('sent', 'sent'); });
};
engine.call('panel.ready', gPanelPageId, []).then(function () { shown('ready', 'ready'); });
</script>
</body></html>
)";

// The stock rules, but the game starts on the system the first client
// sends ("test_system", the editor's JSON) with its planets handed on as
// the lobby would: each entry's generation parameters as the generator,
// its source's lists as the planet's brushes, spots and zones. Built, the
// planets go to every client ("test_planets": each one's name, radius,
// starting flag and whether the sim built it). "test_exit" ends the server.
std::string editorSystemRules()
{
    std::ifstream in(fs::path(qvtest::sourceDir()) / "server/media/server-script/main.js");
    std::stringstream read;
    read << in.rdbuf();
    std::string rules = read.str();
    const std::string start = "\n    startGame();\n";
    const size_t at = rules.rfind(start);
    if (at == std::string::npos)
        return {};
    rules.replace(at, start.size(), "\n    waitForTheEditorsSystem();\n");
    return rules + editor_test::kEditorEntriesScript + R"(
// --- The editor test's rules ------------------------------------------------
var editorPlanets = [];
// Replaces the stock declaration above (the later one of a name holds).
function stockSystem() {
    sim.systemName = 'Editor System';
    return editorPlanets;
}
function waitForTheEditorsSystem() {
    var stockConnect = server.onConnect;
    server.onConnect = function (client, reconnected) {
        stockConnect(client, reconnected);
        var stockMessage = client.onMessage;
        client.onMessage = function (message) {
            if (message && message.message_type === 'test_system' && editorPlanets.length === 0) {
                editorPlanets = editorEntries(message.payload);
                console.log('TEST the editor system: ' + editorPlanets.length + ' planets');
                startGame();
                var stockReady = sim.onReady;
                sim.onReady = function () {
                    stockReady();
                    var planets = [];
                    for (var i = 0; i < editorPlanets.length; ++i)
                        planets.push({name: editorPlanets[i].name, radius: editorPlanets[i].generator.radius,
                                      starting: !!editorPlanets[i].starting_planet,
                                      valid: !!(sim.planets[i] && sim.planets[i].valid)});
                    tellAll('test_planets', planets);
                };
            }
            if (message && message.message_type === 'test_exit')
                server.exit();
            stockMessage(message);
        };
    };
}
)";
}

class SystemEditorBindingsPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        home = new fs::path(fs::temp_directory_path() / ("qveditor-page-" + std::to_string(std::random_device()())));
        fs::create_directories(*home / "data/Quorvant");
        fs::create_directories(*home / "scripts");
        const std::string rules = editorSystemRules();
        ASSERT_FALSE(rules.empty()) << "the stock rules' start";
        std::ofstream(*home / "scripts/main.js") << rules;
        // The local server: the real one with the test's rules, its output
        // in a file.
        const fs::path server = fs::path(qvtest::clientProgram()).parent_path() / "server";
        {
            std::ofstream wrapper(*home / "local-server");
            wrapper << "#!/bin/sh\n"
                    << "exec '" << server.string() << "' \"$@\" --time-limit 900 --gameover-timeout 1 --seed=11 > '"
                    << (*home / "server.log").string() << "' 2>&1\n";
        }
        fs::permissions(*home / "local-server", fs::perms::owner_all);
        port = servertest::freePort();
        std::ofstream(*home / "data/Quorvant/window_settings.json")
            << "{\"fullscreen\":false,\"maximized\":false,\"display\":0,\"size\":{\"width\":320,\"height\":240}}\n";
        setenv("XDG_DATA_HOME", (*home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (*home / "config").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        log = new ClientLogCapture;
        static std::string options[] = {
            "client_tests", "--offline", "--no-audio", "--local-server=" + (*home / "local-server").string(),
            "--local-server-port=" + std::to_string(port), "--scripturl=" + (*home / "scripts").string()};
        static const char* argv[std::size(options)];
        for (size_t i = 0; i < std::size(options); ++i)
            argv[i] = options[i].c_str();
        std::ostringstream errors;
        ASSERT_TRUE(ky::parseCommandLine(int(std::size(argv)), argv, errors)) << errors.str();
        vorl::installGLRenderer();
        platform = new vorl::SDLPlatform("Quorvant");
        game = static_cast<ClientGame*>(vorl::GameFactorySingleton::instance()->createGame(*platform));
        game->createRenderer();
        game->setup();
        ASSERT_TRUE(runUntil([] { return game->isReady(); }));
        game->onReady();
        ky::Json files = ky::Json::makeObject();
        files.set("/ui/test/editor_page.html", ky::Json(std::string(kPage)));
        ky::Json list = ky::Json::makeArray();
        list.push_back(ky::Json(files.toString("{}")));
        ASSERT_TRUE(game->callBinding("file.mountMemoryFiles", list).toBool(false));
        for (uint64_t* panel : {&editorPage, &otherPage}) {
            *panel = uint64_t(game->getUIBridge()->createPanel(
                ky::Json::parse(R"({"name": "editor_test", "src": "coui://ui/test/editor_page.html"})"), 0));
            ASSERT_TRUE(waitText(*panel, "ready", [](const std::string& t) { return t == "ready"; }));
        }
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

    static void frame()
    {
        platform->dispatchEvents();
        game->updateAndPresent(platform->getProfiler(), 1.0f / 60.0f);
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
    // The script's value in the panel's page (its promise awaited).
    static std::string evaluate(uint64_t panel, const std::string& script)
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
    // The page calls the binding; the text it shows for the answer.
    static std::string play(uint64_t panel, const std::string& binding, const std::string& argsJs = "[]")
    {
        return evaluate(panel, "window.play('answer', '" + binding + "', " + argsJs + ")");
    }
    static std::string text(uint64_t panel, const std::string& id)
    {
        return evaluate(panel, "(document.getElementById('" + id + "') || {textContent: ''}).textContent");
    }
    template <class F> static bool waitText(uint64_t panel, const std::string& id, F ok)
    {
        std::string t;
        return runUntil([&] {
            t = text(panel, id);
            return ok(t);
        });
    }
    static std::string nextTime(uint64_t panel) { return evaluate(panel, "window.nextTime()"); }
    static std::string serverLog()
    {
        std::ifstream in(*home / "server.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static inline fs::path* home = nullptr;
    static inline ClientLogCapture* log = nullptr;
    static inline vorl::SDLPlatform* platform = nullptr;
    static inline ClientGame* game = nullptr;
    static inline uint64_t editorPage = 0;
    static inline uint64_t otherPage = 0;
    static inline uint16_t port = 0;
};

TEST_F(SystemEditorBindingsPageTest, TheStartingPageDrivesTheEditorAndTheOtherPageKeepsItsOwnCalls)
{
    EXPECT_NE(play(otherPage, "systemEditor.setTime", "[1]").find("no binding named systemEditor.setTime"),
              std::string::npos);
    ASSERT_EQ(play(editorPage, "start_system_editor"), "null");
    ASSERT_NE(game->getSystemEditor(), nullptr);
    EXPECT_NE(play(otherPage, "systemEditor.setTime", "[1]").find("no binding named"), std::string::npos)
        << "only the starting page has the editor's calls";

    // A system of two planets; the page hears of each.
    const std::string system =
        R"({"planets": [{"name": "A", "mass": 60000, "position_x": 30000},)"
        R"( {"name": "B", "mass": 60000, "position_x": -40000}]})";
    ky::Json arguments = ky::Json::makeArray();
    arguments.push_back(ky::Json(system));
    EXPECT_EQ(play(editorPage, "systemEditor.resetSystem", arguments.toString()), "null");
    EXPECT_TRUE(waitText(editorPage, "blueprint", [](const std::string& t) { return t == "A@30000,B@-40000"; }))
        << text(editorPage, "blueprint");
    // Both pages hear the editor's messages.
    EXPECT_EQ(text(otherPage, "blueprint"), "A@30000,B@-40000");

    // The clock: 96 units a second, and a call without its number does
    // not reach the editor.
    EXPECT_EQ(play(editorPage, "systemEditor.setTime", "[2.5]"), "null");
    EXPECT_EQ(nextTime(editorPage), "240");
    EXPECT_EQ(play(editorPage, "systemEditor.setTime"), "null");
    EXPECT_EQ(play(editorPage, "systemEditor.setTime", "['1']"), "null");
    EXPECT_EQ(nextTime(editorPage), "240");

    // "camera." on the other page is not the editor's (the holodecks' once
    // a game binds them); on the editor's page the space camera takes the
    // second planet, then goes down to it.
    EXPECT_NE(play(otherPage, "camera.focusPlanet", "[0]").find("no binding named"), std::string::npos);
    EXPECT_EQ(play(editorPage, "camera.focusPlanet", "[1]"), "null");
    EXPECT_EQ(play(editorPage, "camera.setMode", "['planet']"), "true");
    EXPECT_TRUE(waitText(editorPage, "camera_types", [](const std::string& t) { return t == "space planet"; }))
        << text(editorPage, "camera_types");
    EXPECT_EQ(text(editorPage, "indices"), "-1 1");
    EXPECT_EQ(play(editorPage, "camera.setMode", "['no such mode']"), "false");
    EXPECT_EQ(play(editorPage, "camera.setZoom", "['orbital', false]"), "true");

    // Landing zones on B where the cursor meets it (the pointer set as
    // the game's dispatch would), once the camera is down.
    client::SystemEditorView* editor = game->getSystemEditor();
    ASSERT_TRUE(runUntil([&] { return !editor->camera->isBlending(); }));
    vorl::UIEvent motion;
    motion.type = vorl::UIEvent::MouseMotion;
    motion.a = vorl::packMousePosition(160, 120);
    editor->handleInputEvent(motion);
    EXPECT_EQ(play(editorPage, "systemEditor.start_edit_landing_zones"), "null");
    EXPECT_TRUE(waitText(editorPage, "zones", [](const std::string& t) { return t == "1:0:[]"; }))
        << text(editorPage, "zones");
    EXPECT_EQ(play(editorPage, "systemEditor.add_landing_zone"), "null");
    EXPECT_TRUE(waitText(editorPage, "zones", [](const std::string& t) { return t == "1:1:[{\"min\":0,\"max\":32}]"; }))
        << text(editorPage, "zones");
    EXPECT_EQ(play(editorPage, "systemEditor.set_landing_zone_rules", R"(['[{"min": 1, "max": 3}]'])"), "null");
    EXPECT_TRUE(waitText(editorPage, "zones", [](const std::string& t) { return t == "1:1:[{\"min\":1,\"max\":3}]"; }))
        << text(editorPage, "zones");
    EXPECT_EQ(play(editorPage, "systemEditor.end_edit_landing_zones"), "null");
    EXPECT_TRUE(waitText(editorPage, "editing", [](const std::string& t) { return t == "landing_zones -"; }))
        << text(editorPage, "editing");
    // Metal spots: B is a placeholder, so none can be placed.
    EXPECT_EQ(play(editorPage, "systemEditor.start_edit_planet_metal_spots"), "null");
    EXPECT_EQ(play(editorPage, "systemEditor.add_metal_spot"), "null");
    EXPECT_EQ(play(editorPage, "systemEditor.end_edit_planet_metal_spots"), "null");
    EXPECT_TRUE(waitText(editorPage, "editing",
                         [](const std::string& t) { return t == "landing_zones - metal_spots -"; }))
        << text(editorPage, "editing");
    EXPECT_EQ(text(editorPage, "spots"), "1:0");

    // Brushes on B: editing on (a build starts, without brushes), the stock
    // box carried from the page, dropped by a click where the cursor meets
    // B, then turned, copied and pasted, flagged and deleted.
    EXPECT_EQ(play(editorPage, "systemEditor.start_edit_planet_csg"), "null");
    ASSERT_TRUE(editor->selectedPlanet && editor->selectedPlanet->csgEditing);
    EXPECT_EQ(play(editorPage, "systemEditor.set_target_brush_description",
                   R"(['{"brush_spec": "/qv/terrain/brushes/editor/box.json", "proj": "BP_None", "op": "BO_Add"}'])"),
              "null");
    EXPECT_TRUE(waitText(editorPage, "csg", [](const std::string& t) { return t == "1:0:0"; })) << text(editorPage, "csg");
    frame();  // the carried brush follows the cursor
    vorl::UIEvent press;
    press.type = vorl::UIEvent::MouseButton;
    press.b = int32_t(uint32_t(vorl::MouseLeft) << 8);
    editor->handleInputEvent(press);
    EXPECT_TRUE(waitText(editorPage, "csg", [](const std::string& t) { return t == "1:1:0"; })) << text(editorPage, "csg");
    EXPECT_EQ(play(editorPage, "systemEditor.rotate_selected_csg", "[0.5]"), "null");
    EXPECT_TRUE(waitText(editorPage, "csg", [](const std::string& t) { return t == "1:1:0.5"; })) << text(editorPage, "csg");
    EXPECT_EQ(play(editorPage, "systemEditor.copy_selected_csg"), "null");
    EXPECT_EQ(play(editorPage, "systemEditor.paste_csg"), "null");
    EXPECT_TRUE(waitText(editorPage, "csg", [](const std::string& t) { return t == "1:2:0"; })) << text(editorPage, "csg");
    EXPECT_EQ(play(editorPage, "systemEditor.set_flooded_csg", "[true]"), "null");
    EXPECT_TRUE(waitText(editorPage, "csg", [](const std::string& t) { return t == "1:2:0f"; })) << text(editorPage, "csg");
    EXPECT_EQ(play(editorPage, "systemEditor.scale_selected_csg", "[1, 1, 1]"), "null");
    EXPECT_EQ(play(editorPage, "systemEditor.move_vertically_selected_csg", "[5]"), "null");
    for (const char* call : {"systemEditor.set_pathable_csg", "systemEditor.set_mergable_csg",
                             "systemEditor.set_no_features_csg"})
        EXPECT_EQ(play(editorPage, call, "[true]"), "null") << call;
    EXPECT_EQ(play(editorPage, "systemEditor.grab_selected_csg"), "null");
    EXPECT_EQ(play(editorPage, "systemEditor.release_csg"), "null");
    EXPECT_EQ(play(editorPage, "systemEditor.grab_selected_csg"), "null");
    EXPECT_EQ(play(editorPage, "systemEditor.place_selected_csg"), "null");
    EXPECT_EQ(play(editorPage, "systemEditor.disconnect_csg_twin"), "null");
    EXPECT_EQ(play(editorPage, "systemEditor.delete_selected_csg"), "null");
    EXPECT_TRUE(waitText(editorPage, "csg", [](const std::string& t) { return t == "1:1:-"; })) << text(editorPage, "csg");
    // Once the bare build is done, ending the mode writes the brush into
    // B's source and builds it in.
    client::SystemEditorPlanet* b = editor->selectedPlanet;
    ASSERT_TRUE(runUntil([&] { return b->isBuildIdle(); }));
    EXPECT_EQ(play(editorPage, "systemEditor.end_edit_planet_csg"), "null");
    EXPECT_FALSE(b->csgEditing);
    EXPECT_EQ(b->params->source.get("brushes").size(), 1u);
    EXPECT_NEAR(b->params->source.get("brushes").at(0).get("rotation").toNumber(), 0.5, 1e-6);
    ASSERT_TRUE(runUntil([&] { return b->isBuildIdle(); }));
    EXPECT_TRUE(waitText(editorPage, "ready_states", [](const std::string& t) {
        return t.size() >= 4 && t.compare(t.size() - 4, 4, "true") == 0;
    })) << text(editorPage, "ready_states");

    // The water switch under both of its names.
    ASSERT_TRUE(editor->showWater);
    EXPECT_EQ(play(editorPage, "systemEditor.togleShowWater"), "null");
    EXPECT_FALSE(editor->showWater);
    EXPECT_EQ(play(editorPage, "systemEditor.toggleShowWater"), "null");
    EXPECT_TRUE(editor->showWater);

    // A skybox that does not load leaves the default path for the next
    // fetch.
    EXPECT_EQ(play(editorPage, "skybox.setSpec", "['/qv/terrain/sky/textures/no_such_sky.json']"), "null");
    ASSERT_TRUE(runUntil([&] { return !editor->skyboxLoad.isPending(); }));
    EXPECT_EQ(editor->skyboxPath, client::SystemEditorView::kDefaultSkyboxPath);
    EXPECT_TRUE(log->contains("could not load /qv/terrain/sky/textures/no_such_sky.json"));

    // The game's "execute" commands reach the editor too.
    EXPECT_EQ(play(editorPage, "execute", R"(['set_start_planet', '{"index": 1}'])"), "null");
    // (The planets have moved on their orbits since.)
    EXPECT_TRUE(waitText(editorPage, "blueprint",
                         [](const std::string& t) { return t.rfind("B@", 0) == 0 && t.find(",A@") != std::string::npos; }))
        << text(editorPage, "blueprint");
    EXPECT_EQ(play(editorPage, "execute", R"(['pause', '{"paused": false}'])"), "null");
    const double running = std::atof(nextTime(editorPage).c_str());
    EXPECT_GT(std::atof(nextTime(editorPage).c_str()), running) << "the clock runs";
    EXPECT_EQ(play(editorPage, "execute", R"(['pause', '{}'])"), "null");
    const std::string held = nextTime(editorPage);
    EXPECT_EQ(nextTime(editorPage), held) << "paused again";

    // The other page starts a new editor: the first page's calls reach the
    // new one.
    ASSERT_EQ(play(otherPage, "start_system_editor"), "null");
    EXPECT_EQ(nextTime(editorPage), "0") << "a new editor's clock";
    EXPECT_TRUE(waitText(editorPage, "camera_types", [](const std::string& t) { return t == "space planet space"; }))
        << text(editorPage, "camera_types");
    EXPECT_EQ(play(editorPage, "systemEditor.setTime", "[1]"), "null");
    EXPECT_EQ(nextTime(editorPage), "96");
    EXPECT_EQ(play(otherPage, "systemEditor.setTime", "[0.5]"), "null");
    EXPECT_EQ(nextTime(otherPage), "48");
}

// The debug views through the game's binding reach the editor's viewport
// (by their exact names; any other name is the default view), and each
// view with something to show in this scene changes its pixels.
TEST_F(SystemEditorBindingsPageTest, RendererVisualizationSwitchesTheEditorsDebugViews)
{
    if (!game->getSystemEditor()) {
        ASSERT_EQ(play(editorPage, "start_system_editor"), "null");
    }
    client::SystemEditorView* editor = game->getSystemEditor();
    ASSERT_TRUE(runUntil(
        [&] { return editor->camera && !editor->camera->isBlending() && !editor->skyboxLoad.isPending(); }));
    auto* viewport = dynamic_cast<vorl::RasRenSceneViewport*>(editor->mainViewport.get());
    ASSERT_TRUE(viewport);
    vorl::ren::Renderer* renderer = game->getRenderer();
    renderer->setFrameCapture(true, 320, 240);
    auto capture = [&] {
        for (int i = 0; i < 3; ++i)
            frame();
        std::vector<uint8_t> pixels(320 * 240 * 4);
        renderer->readFrameCapture(pixels.data());
        return pixels;
    };
    auto differing = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        size_t n = 0;
        for (size_t i = 0; i + 3 < a.size(); i += 4)
            n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
        return n;
    };
    auto set = [&](const std::string& name) {
        ky::Json args = ky::Json::makeArray();
        args.push_back(ky::Json(name));
        args.push_back(ky::Json(""));
        game->callBinding("renderer.setVisualization", args);
    };
    set("default");
    // The sky's texture arrives over some frames: frames until five
    // captures in a row are the same (a bound, not a timing).
    std::vector<uint8_t> plain = capture();
    int same = 0;
    for (int i = 0; i < 200 && same < 5; ++i) {
        std::vector<uint8_t> next = capture();
        same = differing(next, plain) == 0 ? same + 1 : 0;
        plain = std::move(next);
    }
    ASSERT_EQ(same, 5);
    const struct {
        const char* name;
        int32_t mode;
        int changes;  // 1: the picture changes, 0: it stays, -1: not asked
    } views[] = {
        // Nothing here is drawn from the virtual texture: its mip, page and
        // page-cache views have nothing to show (the cache's view has its
        // own test beside the renderer's pages). The bright and luminance
        // views change nothing of this scene (they do once planets were
        // drawn). Without HDR there is no bloom to drop.
        {"wireframe", 1, 1}, {"VTMips", 2, -1}, {"VTPage", 3, -1},    {"gbuffer", 4, 1},    {"albedo", 5, 1},
        {"normal", 6, 1},    {"depth", 7, 1},   {"bright", 8, -1},    {"luminance", 9, -1}, {"nobloom", 10, 0},
        {"ssao", 11, 1},     {"vtc", 12, -1},   {"Wireframe", 0, 0},  {"default", 0, 0},
    };
    for (const auto& v : views) {
        set(v.name);
        EXPECT_EQ(viewport->getDebugView(), v.mode) << v.name;
        if (v.changes < 0)
            continue;
        const size_t changed = differing(capture(), plain);
        // The wireframe view changes only the meshes' pixels (some 700
        // here); the others replace most of the picture.
        if (v.changes)
            EXPECT_GT(changed, v.mode == 1 ? 200u : 1000u) << v.name;
        else
            EXPECT_EQ(changed, 0u) << v.name;
    }
    // "vta" flips the renderer's one flag once for the editor: twice is
    // where it started.
    set("vta");
    set("vta");
    set("default");
    EXPECT_EQ(differing(capture(), plain), 0u);
    renderer->setFrameCapture(false, 320, 240);
}

// The page's editor writes a system of two planets, the first built and
// edited (a larger radius); the page starts the local server, joins it and
// hands it that system: the game's planets are the editor's, the
// commanders land on its starting planet, and the client builds the same
// planets.
TEST_F(SystemEditorBindingsPageTest, TheSystemThePageWroteStartsALocalGame)
{
    ASSERT_EQ(play(editorPage, "start_system_editor"), "null");
    client::SystemEditorView* editor = game->getSystemEditor();
    ASSERT_NE(editor, nullptr);
    const std::string system =
        R"({"name": "Forge System", "planets": [)"
        R"({"name": "Forge", "mass": 5000, "position_x": 20000, "starting_planet": true,)"
        R"( "planet": {"biome": "earth", "radius": 200, "seed": 9}},)"
        R"( {"name": "Cinder", "mass": 5000, "position_x": -30000,)"
        R"( "planet": {"biome": "barren", "radius": 150, "seed": 3}}]})";
    ky::Json arguments = ky::Json::makeArray();
    arguments.push_back(ky::Json(system));
    EXPECT_EQ(play(editorPage, "systemEditor.resetSystem", arguments.toString()), "null");
    ASSERT_TRUE(waitText(editorPage, "radii", [](const std::string& t) { return t == "Forge:200,Cinder:150"; }))
        << text(editorPage, "radii");

    // Forge selected, built, then made larger and built again.
    EXPECT_EQ(play(editorPage, "camera.focusPlanet", "[0]"), "null");
    EXPECT_EQ(play(editorPage, "camera.setMode", "['planet']"), "true");
    ASSERT_TRUE(waitText(editorPage, "indices", [](const std::string& t) {
        return t.size() >= 2 && t.compare(t.size() - 2, 2, " 0") == 0;
    })) << text(editorPage, "indices");
    EXPECT_EQ(play(editorPage, "systemEditor.previewSelectedPlanet", "[0, true]"), "null");
    ASSERT_NE(editor->selectedPlanet, nullptr);
    client::SystemEditorPlanet* forge = editor->selectedPlanet;
    ASSERT_TRUE(runUntil([&] { return forge->isBuildIdle() && forge->buildStatus == 2; }));
    const std::string edited = R"({"name": "Forge", "mass": 5000, "position_x": 20000, "starting_planet": true,)"
                               R"( "planet": {"biome": "earth", "radius": 240, "seed": 9}})";
    ky::Json update = ky::Json::makeArray();
    update.push_back(ky::Json(0.0));
    update.push_back(ky::Json(true));
    update.push_back(ky::Json(edited));
    EXPECT_EQ(play(editorPage, "systemEditor.updateSelectedPlanet", update.toString()), "null");
    ASSERT_TRUE(waitText(editorPage, "radii", [](const std::string& t) { return t == "Forge:240,Cinder:150"; }))
        << text(editorPage, "radii");
    ASSERT_TRUE(runUntil([&] { return forge->isBuildIdle() && forge->buildStatus == 2; }));
    EXPECT_FLOAT_EQ(forge->params->radius, 240);

    // The local server, joined on loopback; the system goes to its rules.
    const std::string tag = play(editorPage, "localserver.startGame", "[gPanelPageId, 'Config', false, '']");
    ASSERT_GT(std::atoi(tag.c_str()), 0) << tag;
    ASSERT_TRUE(waitText(editorPage, "async-" + tag, [](const std::string& t) { return !t.empty(); }));
    EXPECT_TRUE(ky::Json::parse(text(editorPage, "async-" + tag)).get("success").toBool(false))
        << text(editorPage, "async-" + tag);
    ASSERT_TRUE(runUntil([] { return serverLog().find("open in listen mode") != std::string::npos; })) << serverLog();
    EXPECT_EQ(play(editorPage, "net.connect",
                   "[JSON.stringify({host: '127.0.0.1', port: " + std::to_string(port) +
                       ", display_name: 'commander'}), '{}']"),
              "null");
    EXPECT_EQ(play(editorPage, "game.createHolodeck", "['{}']"), "0");
    // The connection takes the message once the login is through.
    ASSERT_TRUE(waitText(editorPage, "signals",
                         [](const std::string& t) { return t.find("login_accepted") != std::string::npos; }))
        << text(editorPage, "signals") << serverLog();
    EXPECT_EQ(evaluate(editorPage, "window.sendSystem()"), "sent");
    ASSERT_TRUE(waitText(editorPage, "game_planets", [](const std::string& t) { return !t.empty(); }))
        << serverLog();
    EXPECT_EQ(text(editorPage, "game_planets"), "Forge:240*,Cinder:150") << serverLog();
    const std::string out = serverLog();
    EXPECT_NE(out.find("TEST the editor system: 2 planets"), std::string::npos) << out;
    EXPECT_NE(out.find("lands on planet 0"), std::string::npos) << out;
    EXPECT_EQ(out.find("lands on planet 1"), std::string::npos) << "only Forge is a starting planet: " << out;

    // The client builds the same planets.
    ASSERT_TRUE(runUntil([] { return game->findView(0) && game->findView(0)->getClient(); }));
    ASSERT_TRUE(runUntil([&] { return play(editorPage, "worldview.arePlanetsReady", "[0]") == "true"; }));
    // (The world lists its planets as they came, which under load need
    // not be the system's order: each is looked up by its index.)
    const client::ClientWorld& world = game->findView(0)->getClient()->getWorld();
    ASSERT_EQ(world.planets.size(), 2u);
    const float radii[] = {240, 150};
    for (int32_t i = 0; i < 2; ++i) {
        const client::ClientPlanet* planet = world.planetByIndex(i);
        ASSERT_TRUE(planet && planet->getPlanetParams()) << i;
        EXPECT_FLOAT_EQ(planet->getPlanetParams()->radius, radii[i]) << i;
    }

    // The game ends with its server.
    play(editorPage, "conn_send_message", "['{\"message_type\": \"test_exit\"}']");
    client::OnlineServices& services = *game->getOnlineServices();
    ASSERT_TRUE(runUntil([&] { return services.localServerProcess && services.localServerProcess->hasExited(); }));
    game->callBinding("localserver.reset", ky::Json::makeArray());
}

}  // namespace

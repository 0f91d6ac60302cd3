// The game-wide binding table as pages meet it: its names, value types and
// result types in installation order (a golden table); a page in the real
// browser calling bindings with values of the wrong kind, each answered
// with null and changing nothing, and with refused values, each logged with
// its text; the interface's text memory with its caps; the replay folder's
// plain names; web pages through a recording opener (the "xdg-open" the
// test puts first on PATH); the render-scale steps of the renderer switch.
//
// One client game (offline, SDL's offscreen driver and Mesa, 320x240) and
// one page for the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/Holodeck.h"
#include "client/ui/UIBridge.h"
#include "ky/CommandLineOption.h"
#include "ky/Json.h"
#include "planet/StockPlanetNames.h"
#include "render/gl/GLRendererFactory.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/profiler/Profiler.h"

namespace {

namespace fs = std::filesystem;
using client::ClientGame;
using Clock = std::chrono::steady_clock;

// Name, value types, result type, in installation order.
constexpr const char kGoldenTable[] = R"(console_exec s v
reset_game_state - v
push_mouse_constraint_flag b v
pop_mouse_constraint_flag - v
clear_mouse_constraint_flags - v
exit - v
conn_send_message j v
request_display_mode - v
send_launch_message - v
launch_commander - v
enable_lan_lookout - v
disable_lan_lookout - v
set_option ss v
set_volume sf v
set_camera_mouse_pan_speed f v
set_camera_key_pan_speed f v
set_camera_zoom_speed f v
set_camera_friction f v
set_camera_edge_scroll s v
set_camera_pole_lock s v
set_camera_key_map s v
set_resolution_scaling f v
start_system_editor - v
stop_system_editor - v
execute ss v
audio.toggleMusic - v
audio.pauseMusic b v
audio.isMusicPaused - b
audio.playSound s v
audio.playSoundFromFile s v
audio.playSoundAtLocation sfff v
audio.playSoundFromFileAtLocation sfff v
audio.registerCueMod ss v
audio.unregisterCueMod s v
audio.setMusic s v
audio.getCurrentMusic - s
audio.setAndRestartMusic s v
audio.toggleLogging - v
audio.setVideoVolumeScale f v
game.getSetupInfo - s
game.updateDisplaySettings s v
game.toggleUI - v
game.hideUI - v
game.showUI - v
game.toggleStatsPanel - v
game.toggleFullscreen - v
game.setFullscreen b v
game.allowKeyboard b v
game.createHolodeck s i
game.setUnitSpecTag s v
game.getUnitSpecTag - s
game.unloadPage - v
game.cleanupViews - v
game.getRandomPlanetName - s
game.debug.reloadScene i v
game.debug.quickProbe - v
game.debug.startProbe - v
game.debug.endProbe - v
game.debug.menuDocumentReady - v
game.isWindowFocused - b
game.outOfGameNotification s v
game.chatSpecialMsg s b
game.getCrashReason - s
game.clearCrashReason - v
memory.store ssb s
memory.load s s
memory.clear s i
memory.list s s
time.control i v
time.resume i v
time.set fi v
time.pause i v
time.skip fi v
time.play fi v
time.frameBack i v
time.frameForward i v
select.commander - v
select.armyCommanders i v
select.idleFabber - v
select.allCombatUnits - v
select.allFabbers - v
select.allFactories - v
select.allIdleFactories - v
select.allLandCombatUnits - v
select.allAirCombatUnits - v
select.allNavalCombatUnits - v
select.allCombatUnitsOnScreen - v
select.allFabbersOnScreen - v
select.allFactoriesOnScreen - v
select.allIdleFactoriesOnScreen - v
select.allLandCombatUnitsOnScreen - v
select.allAirCombatUnitsOnScreen - v
select.allNavalCombatUnitsOnScreen - v
select.fromCurrentSelectionWithTypeFilter sss v
select.unitsOnScreenWithTypeFilter isss v
select.unitsOnPlanetWithTypeFilter isss v
select.idleFabbersOnScreenWithTypeFilter isss v
select.idleFactoriesOnScreenWithTypeFilter isss v
select.idleFabbersWithTypeFilter isss v
select.idleFactoriesWithTypeFilter isss v
select.captureGroup i v
select.recallGroup is v
select.forgetGroup i v
select.recallGroupWithTypeFilter isss v
select.empty - v
select.byTypes sj s
select.byIds j b
vision.setVisionMask s v
unit.selfDestruct - v
unit.build sdb b
unit.cancelBuild sdb b
unit.targetCommand sib b
trelnet.getGameServerRegions i i
trelnet.getCurrentClientVersion i i
trelnet.authenticateWithCmdLineTicket i i
trelnet.authenticateWithTrelNetLogin iss i
trelnet.authenticateWithSteamTicket i i
trelnet.linkSteamRequest iss i
trelnet.createTrelNetAccountViaSteam issss i
trelnet.createTrelNetAccount issss i
trelnet.getPlayerRating is i
trelnet.joinGame is i
trelnet.startGame iss i
trelnet.startReplay isss i
trelnet.matchmake issb i
trelnet.removePlayerFromGame i i
trelnet.getGameWithPlayer i i
trelnet.getTitleData is i
trelnet.getReplays iss i
trelnet.getFriends ib i
trelnet.renameFriend is i
trelnet.addFriendTag is i
trelnet.removeFriendTag is i
trelnet.setFriendTags is i
trelnet.getUserCustomData is i
trelnet.updateUserCustomData is i
trelnet.call isb i
matchmaking.begin isss i
matchmaking.confirm is i
matchmaking.decline is i
matchmaking.end i i
renderer.setVisualization ss v
localserver.startGame isbs i
localserver.status - s
localserver.detach - v
localserver.reset - v
localserver.loadSave isbss i
net.connect ss v
loc.setCurrentLocale s v
loc.getCurrentLocale - s
worldview.whenPlanetsReady ji i
worldview.arePlanetsReady i b
worldview.selectByTypes isj s
worldview.getArmyUnits iii s
worldview.getUnitState ij s
worldview.puppet ijb s
worldview.unPuppet ijb s
worldview.movePuppet ij s
worldview.getPuppet ij s
worldview.getAllPuppets ib s
worldview.clearPuppets i v
worldview.setServerCulling ib v
worldview.sendOrder ij j
worldview.fixupBuildLocations isis s
watchlist.setDamageAlertTypes ss v
watchlist.setIdleAlertTypes ss v
watchlist.setArrivalAlertTypes ss v
watchlist.setDepartureAlertTypes ss v
watchlist.setDeathAlertTypes ss v
watchlist.setCreationAlertTypes ss v
watchlist.setSightAlertTypes ss v
watchlist.setTargetDestroyedAlertTypes ss v
watchlist.reset - v
watchlist.setAmmoAlertTypes ss v
mods.getMountedMods sb s
mods.publishServerMods - v
mods.sendModFileDataToServer s v
mods.mountModFileData - v
mods.acceptServerMods b v
content.setActive s v
content.mountUntilReset s b
file.mountMemoryFiles s b
file.unmountAllMemoryFiles - v
file.loadDialog is i
file.saveDialog iss i
file.listReplayDir i i
file.loadFromReplayDir is i
file.deleteFromReplayDir s v
file.list sb s
file.exists s b
download.start ssf s
download.cancel s s
download.progress s s
download.status s s
download.list - s
download.delete s s
download.move ss b
zip.catalog s s
zip.mount ssb b
zip.mountMany s b
web.launchRetrievePasswordPage - v
web.launchPage s v
youtube.launchPage s v
twitch.launchTwitchPage s v
set_music sb v
data.request_unit_data i b
request_spec_data i b
stats.queryArmyStats if i
ui.setUIScale s v
steam.launchContent s b
steam.isOverlayEnabled - b
steam.isOverlayDisplayed - b
audio.getDevices - s
audio.setDevice s b
skybox.setDefaultSpec s v
discord.updateActivity s v
steam.updateRichPresence s v
)";

// Compares the table as one text, so an added, dropped, renamed, retyped or moved binding fails
// it, and the golden table must then change in the same edit. bindingTable() is static, so this
// test needs neither the fixture nor a running game.
TEST(ClientGameBindingTable, EveryBindingInItsInstallationOrderWithItsTypes)
{
    std::ostringstream table;
    // Each row prints as three fields. An empty type list becomes "-", so a binding without values
    // still has a middle field, as in "exit - v".
    for (const ClientGame::Binding& b : ClientGame::bindingTable())
        table << b.name << ' ' << (*b.args ? b.args : "-") << ' ' << b.result << '\n';
    EXPECT_EQ(table.str(), kGoldenTable);
}

// The page: each call's answer goes into an element named by the caller
// and comes back as that element's text.
constexpr const char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>bindings</title></head>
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
window.play = function (id, name, args) {
  return engine.call.apply(engine, [name].concat(args)).then(function (v) {
    return shown(id, JSON.stringify(v === undefined ? null : v));
  }, function (e) {
    return shown(id, 'rejected: ' + e);
  });
};
engine.call('panel.ready', gPanelPageId, []).then(function () { shown('ready', 'ready'); });
</script>
</body></html>
)";

// All state is static because one game and one page serve every test. What a test leaves behind
// (memory keys, views, the render scale) is there for the next one, so tests clear what others
// count on.
class ClientGameBindingsTest : public ::testing::Test {
protected:
    // The order matters: the folder, the opener and the environment come first, then the command
    // line, and only then the platform and the game that run under them. The page comes last,
    // since it needs a ready game to be mounted and shown.
    static void SetUpTestSuite()
    {
        // The random suffix keeps runs going on at the same time out of each other's folders.
        home = new fs::path(fs::temp_directory_path() / ("qvbindings-" + std::to_string(std::random_device()())));
        fs::create_directories(*home / "data/Quorvant");
        fs::create_directories(*home / "bin");
        // The stream is a temporary, closed at the end of the statement, so the settings are
        // complete on disk before the platform is made.
        std::ofstream(*home / "data/Quorvant/window_settings.json")
            << "{\"fullscreen\":false,\"maximized\":false,\"display\":0,\"size\":{\"width\":320,\"height\":240}}\n";
        // The opener the platform finds first on PATH: it records each
        // address it is given, one line each, whole lines only.
        {
            // The enclosing block closes the stream before anything can run the script: its text
            // must be flushed, and Linux refuses to execute a file that is still open for writing.
            std::ofstream opener(*home / "bin/xdg-open");
            // Lines gather in opened.part, which no test reads. A copy of it is then renamed to
            // opened.txt, and a rename within one folder replaces the file in one step, so a
            // reader never meets half a line. The address is passed to printf as a quoted
            // argument, not as the format, so a "%26" in it is written as it stands.
            opener << "#!/bin/sh\n"
                   << "printf '%s\\n' \"$1\" >> '" << (*home / "opened.part").string() << "'\n"
                   << "cp '" << (*home / "opened.part").string() << "' '" << (*home / "opened.tmp").string()
                   << "' && mv '" << (*home / "opened.tmp").string() << "' '" << (*home / "opened.txt").string()
                   << "'\n";
        }
        // A file made by a stream has no execute permission, and without it the search along PATH
        // would pass over the script.
        fs::permissions(*home / "bin/xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        // The old PATH stays behind the new folder because the script itself needs cp and mv from
        // it. The fallback serves an environment with no PATH at all.
        setenv("PATH", ((*home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        // The tests look for the game's files, such as the replays, under data/Quorvant in this
        // folder, so the user's own data stays untouched.
        setenv("XDG_DATA_HOME", (*home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (*home / "config").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);

        // Made before the game, so lines logged during start-up can be caught too. No test empties
        // it, so a check that a text is absent covers everything logged in the suite up to then.
        log = new ClientLogCapture;
        static const char* const argv[] = {"client_tests", "--offline", "--no-audio"};
        std::ostringstream errors;
        ASSERT_TRUE(ky::parseCommandLine(int(std::size(argv)), argv, errors)) << errors.str();
        vorl::installGLRenderer();
        platform = new vorl::SDLPlatform("Quorvant");
        // The game is made somewhere between the two clock readings. They are usually equal, but
        // the second may turn over in between, so the planet name test tries each second of the
        // range.
        madeFrom = uint32_t(std::time(nullptr));
        // The cast is unchecked: it relies on the registered factory making a ClientGame.
        game = static_cast<ClientGame*>(vorl::GameFactorySingleton::instance()->createGame(*platform));
        madeTo = uint32_t(std::time(nullptr));
        game->createRenderer();
        game->setup();
        // Readiness is waited for by running frames, and onReady() follows only once it is
        // reached.
        ASSERT_TRUE(runUntil([] { return game->isReady(); }));
        game->onReady();

        ky::Json files = ky::Json::makeObject();
        files.set("/ui/test/bindings_page.html", ky::Json(std::string(kPage)));
        ASSERT_TRUE(game->callBinding("file.mountMemoryFiles", args({files.toString("{}")})).toBool(false));
        panel = uint64_t(game->getUIBridge()->createPanel(
            ky::Json::parse(R"({"name": "bindings_test", "src": "coui://ui/test/bindings_page.html"})"), 0));
        // The page writes this text only after its own "panel.ready" call has been answered, so
        // calls to bindings are known to work from here on. The "|| {}" turns a missing element
        // into an undefined text instead of a script error while the page is still loading.
        ASSERT_TRUE(runUntil([] { return evaluate("(document.getElementById('ready') || {}).textContent") == "ready"; }));
    }
    // The game goes before the platform it was constructed with, and the log capture outlives
    // both, so lines logged while they shut down still have a receiver.
    static void TearDownTestSuite()
    {
        delete game;
        game = nullptr;
        delete platform;
        platform = nullptr;
        delete log;
        std::error_code ec;
        // The error code overload keeps a file that can't be removed from throwing out of the
        // teardown.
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
    // Goes straight to the game, past the page and its script, and returns the value itself. A
    // stored "2" comes back here as the text 2, while play() gives it as JSON, with its quotes.
    static ky::Json call(const std::string& binding, std::vector<ky::Json> values = {})
    {
        return game->callBinding(binding, args(std::move(values)));
    }
    // One pass in the main loop's order: events, then update and present, then the end of the
    // profiler's frame. The step is a fixed 1/120 second, however long the frame really took.
    static void frame()
    {
        platform->dispatchEvents();
        game->updateAndPresent(platform->getProfiler(), 1.0f / 120.0f);
        platform->getProfiler().endFrame();
    }
    // Frames until `done`, or 60 seconds (a guard against a hang, not a
    // timing).
    template <class F> static bool runUntil(F done)
    {
        const auto end = Clock::now() + std::chrono::seconds(60);
        // The condition is tested before the clock, so one that already holds runs no frame and
        // succeeds even past the deadline. The clock is read only between frames, so a single
        // frame that blocks is not cut short.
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
        // The panel is looked up anew on each call. A missing panel, a missing view, a timeout and
        // a null value all give the empty text, so a caller's comparison fails instead of
        // following a null pointer.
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
    // The page calls the binding (the arguments a script array) and shows
    // the answer's JSON; the text shown.
    static std::string play(const std::string& binding, const std::string& argsJs = "[]")
    {
        // Each call writes to an element of its own (answer1, answer2 and so on), so an earlier
        // answer can't be taken for this one. The binding's name and the arguments are pasted into
        // the script as source, so the arguments must be a valid array literal. A failed call
        // comes back as text starting with "rejected".
        static int n = 0;
        return evaluate("window.play('answer" + std::to_string(++n) + "', '" + binding + "', " + argsJs + ")");
    }
    static std::string opened()
    {
        // Before the first page is opened there is no file, and the failed read leaves the text
        // empty, so openedCount() gives 0.
        std::ifstream in(*home / "opened.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static size_t openedCount()
    {
        const std::string text = opened();
        return size_t(std::count(text.begin(), text.end(), '\n'));
    }

    static fs::path* home;
    static uint64_t panel;
    static ClientLogCapture* log;
    static vorl::SDLPlatform* platform;
    static ClientGame* game;
    static uint32_t madeFrom, madeTo;  // the Unix seconds around the game's construction
};

fs::path* ClientGameBindingsTest::home = nullptr;
uint64_t ClientGameBindingsTest::panel = 0;
ClientLogCapture* ClientGameBindingsTest::log = nullptr;
vorl::SDLPlatform* ClientGameBindingsTest::platform = nullptr;
ClientGame* ClientGameBindingsTest::game = nullptr;
uint32_t ClientGameBindingsTest::madeFrom = 0;
uint32_t ClientGameBindingsTest::madeTo = 0;

TEST_F(ClientGameBindingsTest, APageCallsOfTheWrongKindAreAnsweredWithNullAndChangeNothing)
{
    // What the page can see of the state each call would change.
    EXPECT_EQ(play("memory.store", "['kept', 'one', false]"), "\"\"");
    std::ofstream(*home / "data/Quorvant/replay-kept.txt") << "R";
    // The present values are noted instead of assuming the defaults, so the checks below hold
    // whatever ran before.
    const bool paused = game->isMusicPaused();
    const bool locked = game->isMouseLocked();
    const float uiScale = game->getUIScale();
    struct Row {
        const char* binding;
        const char* args;
    };
    // The golden table tells what is wrong in each row. memory.store takes "ssb": the first row
    // has a number for the key, the second lacks the flag. select.recallGroup takes "is", and the
    // text '3' is not converted to a number. unit.build takes "sdb", and 0 does not pass for a
    // boolean.
    const Row rows[] = {
        {"memory.store", "[1, 'v', false]"},
        {"memory.store", "['kept', 'two']"},
        {"memory.clear", "[5]"},
        {"memory.clear", "[]"},
        {"file.deleteFromReplayDir", "[7]"},
        {"audio.pauseMusic", "['yes']"},
        {"set_camera_edge_scroll", "[true]"},
        {"ui.setUIScale", "[2]"},
        {"game.createHolodeck", "[{}]"},
        {"push_mouse_constraint_flag", "[1]"},
        {"web.launchPage", "[42]"},
        {"time.set", "['soon', 0]"},
        {"zip.mount", "['/a.zip', 3, true]"},
        {"select.recallGroup", "['3', 'add']"},
        {"unit.build", "['/qv/units/x.json', 1, 0]"},
        {"trelnet.getTitleData", "['panel', 'keys']"},
    };
    // The page shows an undefined answer as null as well, so for bindings without a result this
    // alone proves little; the state checks after the loop do. For the others it tells a refusal
    // from a real result: memory.clear would answer a count, unit.build a boolean.
    for (const Row& row : rows)
        EXPECT_EQ(play(row.binding, row.args), "null") << row.binding << " " << row.args;
    EXPECT_EQ(play("memory.load", "['kept']"), "\"one\"");
    // The binding answers a text that is itself JSON, and the page encodes it once more, hence the
    // doubled escapes around ["kept"]. Finding that key alone also shows that the row with the
    // number 1 stored nothing under "1".
    EXPECT_EQ(play("memory.list", "['']"), "\"[\\\"kept\\\"]\"");
    EXPECT_TRUE(fs::exists(*home / "data/Quorvant/replay-kept.txt"));
    EXPECT_EQ(game->isMusicPaused(), paused);
    EXPECT_EQ(game->isMouseLocked(), locked);
    EXPECT_EQ(game->getUIScale(), uiScale);
    // No test of this suite makes a holodeck, so one found here would come from the row that
    // passed an object for the settings text.
    EXPECT_EQ(game->findHolodeck(0), nullptr);
    // Holds only as long as no earlier test in the suite pushes a constraint, since the capture is
    // shared.
    EXPECT_FALSE(log->contains("Mouse constraint pushed"));
    EXPECT_FALSE(log->contains("Setting camera edge scroll to"));
    // A binding by a name outside every table is no call of the page's.
    EXPECT_EQ(play("no.such.binding").rfind("rejected", 0), 0u);
    // The empty prefix matches every key. The memory test starts by expecting nothing to clear, so
    // "kept" must not stay.
    call("memory.clear", {""});
}

// Here the kinds are right and the values themselves are turned down, so each call gets as far as
// the binding's own checks.
TEST_F(ClientGameBindingsTest, RefusedValuesAreLoggedWithTheirTextsAndChangeNothing)
{
    struct Row {
        const char* binding;
        const char* args;
        const char* logged;
    };
    // Matching is exact, so 'ON' is no edge-scroll option. The mode 'add' is accepted, and that
    // call fails later, for want of a holodeck. In the replay name with the zero character, the
    // part before it names a real file: code that stopped reading there would delete
    // replay-kept.txt, so the expected message ends at that point and the file is checked after
    // the loop.
    const Row rows[] = {
        {"set_camera_edge_scroll", "['ON']", "Unrecognized option for edge scroll, not changing"},
        {"pop_mouse_constraint_flag", "[]", "Attempted to pop empty mouse constraint flag."},
        {"select.unitsOnScreenWithTypeFilter", "[0, '[]', '[]', 'cancel']",
         "client::ClientInterface::selectUnitsOnScreenWithTypeFilter error: Invalid selection mode 'cancel'"},
        {"select.idleFabbersOnScreenWithTypeFilter", "[0, '[]', '[]', 'bogus']",
         "client::ClientInterface::selectIdleFabbersOnScreenWithTypeFilter error: Invalid selection mode 'bogus'"},
        {"select.idleFactoriesOnScreenWithTypeFilter", "[0, '[]', '[]', 'add']",
         "client::ClientInterface::selectIdleFactoriesOnScreenWithTypeFilter no holodeck"},
        {"select.allFabbersOnScreen", "[]", "client::ClientInterface::selectAllFabbersOnScreen no holodeck"},
        {"file.deleteFromReplayDir", "['../boot.json']", "file.deleteFromReplayDir: refused, not a plain file name"},
        {"file.deleteFromReplayDir", "['.hidden']", "file.deleteFromReplayDir: refused, not a plain file name"},
        {"file.deleteFromReplayDir", "['replay-kept.txt\\u0000x']",
         "file.deleteFromReplayDir: refused, not a plain file name: \"replay-kept.txt"},
        {"web.launchPage", "['file:///etc/passwd']", "Non-HTTP/HTTPS URL passed to openBrowser: file:///etc/passwd"},
        {"renderer.setVisualization", "['tid', 'x1']", "renderer.setVisualization: tid needs a decimal integer"},
    };
    // Written again so that this test does not depend on the one before it having run.
    std::ofstream(*home / "data/Quorvant/replay-kept.txt") << "R";
    for (const Row& row : rows) {
        play(row.binding, row.args);
        EXPECT_TRUE(log->contains(row.logged)) << row.binding << " " << row.args;
    }
    EXPECT_TRUE(fs::exists(*home / "data/Quorvant/replay-kept.txt"));
    EXPECT_TRUE(game->getClientInterface().selection.empty());
    // The build-location fix-up answers its refusals (ClientViewFixupGameTest
    // has them), making the view it is asked of when there is none yet.
    EXPECT_EQ(call("worldview.fixupBuildLocations", {5, "/qv/units/fabber/fabber.json", 0, "{}"}).toString("?"),
              "\"invalid locations - expected array\"");
    // The call was refused, yet view 5 now exists: the view is made before the locations are
    // judged. It stays in the shared game after this test.
    EXPECT_NE(game->findView(5), nullptr);
    // A plain name of the folder goes.
    play("file.deleteFromReplayDir", "['replay-kept.txt']");
    // The same name without its tail is accepted, which shows that the refusals above came from
    // the names and not from a folder that could not be changed.
    EXPECT_FALSE(fs::exists(*home / "data/Quorvant/replay-kept.txt"));
}

TEST_F(ClientGameBindingsTest, TheTextMemoryAnswersAndHoldsItsCaps)
{
    // Expects 0, so it also checks that the tests before it left the memory empty.
    EXPECT_EQ(call("memory.clear", {""}).toNumber(-1), 0.0);
    EXPECT_EQ(call("memory.store", {"a.one", "1", true}).toString("?"), "");  // new key: nothing old
    // The third value asks for the old text. With false the answer is empty although "1" was just
    // replaced; with true, on the next line, the replaced "2" comes back.
    EXPECT_EQ(call("memory.store", {"a.one", "2", false}).toString("?"), "");
    EXPECT_EQ(call("memory.store", {"a.one", "3", true}).toString("?"), "2");
    EXPECT_EQ(call("memory.store", {"a.two", "x", false}).toString("?"), "");
    EXPECT_EQ(call("memory.store", {"b", "y", false}).toString("?"), "");
    EXPECT_EQ(call("memory.load", {"a.one"}).toString("?"), "3");
    // An absent key loads as the empty text, the same as a key holding one, so the checks further
    // down ask memory.list when the difference matters.
    EXPECT_EQ(call("memory.load", {"nothing"}).toString("?"), "");
    std::vector<std::string> keys;
    const ky::Json listed = ky::Json::parse(call("memory.list", {"a."}).toString());
    for (uint64_t i = 0; i < listed.size(); ++i)
        keys.push_back(listed.at(i).toString());
    // Sorted because the test does not rely on the order in which keys are listed.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"a.one", "a.two"}));
    EXPECT_EQ(call("memory.clear", {"a."}).toNumber(-1), 2.0);
    EXPECT_EQ(call("memory.list", {""}).toString("?"), "[\"b\"]");
    // One byte for the key "b" and one for its value "y": the cleared keys no longer count.
    EXPECT_EQ(game->getMemoryBytes(), 2u);

    // The key cap: one more new key is refused, an old key still changes.
    for (size_t i = 1; i < ClientGame::kMaxMemoryEntries; ++i)
        call("memory.store", {"k" + std::to_string(i), "v", false});
    // The loop starts at 1 because "b" is already held, so the memory now has exactly
    // kMaxMemoryEntries keys. A refusal answers with the same empty text as a successful new key,
    // so the log line and the load below are what prove it.
    EXPECT_EQ(call("memory.store", {"one.too.many", "v", false}).toString("?"), "");
    EXPECT_TRUE(log->contains("memory.store: refused, the memory would hold more than"));
    EXPECT_EQ(call("memory.load", {"one.too.many"}).toString("?"), "");
    EXPECT_EQ(call("memory.store", {"b", "z", true}).toString("?"), "y");
    EXPECT_EQ(call("memory.clear", {"k"}).toNumber(-1), double(ClientGame::kMaxMemoryEntries - 1));

    // The byte cap: keys and values together; a refused value leaves the
    // old one.
    const std::string big(ClientGame::kMaxMemoryBytes - 2 - 3, 'x');
    // Lands exactly on the cap: "b" and "z" take 2 bytes, the key "big" takes 3, and the value
    // fills the rest. Reaching the cap is allowed; only going past it is refused.
    EXPECT_EQ(call("memory.store", {"big", big, false}).toString("?"), "");
    EXPECT_EQ(game->getMemoryBytes(), ClientGame::kMaxMemoryBytes);
    // Even an empty value needs room for its key: "c" would be one byte too many.
    EXPECT_EQ(call("memory.store", {"c", "", false}).toString("?"), "");
    EXPECT_EQ(call("memory.load", {"c"}).toString("?"), "");
    EXPECT_EQ(call("memory.list", {"c"}).toString("?"), "[]");
    // Changing "z" to "zz" adds one byte to a full memory. The refusal answers with the empty text
    // although the old value was asked for, so a caller can't read "z" from it.
    EXPECT_EQ(call("memory.store", {"b", "zz", true}).toString("?"), "");
    EXPECT_EQ(call("memory.load", {"b"}).toString("?"), "z");
    // Only "b" and "big" are left, which confirms that "c" was never added.
    EXPECT_EQ(call("memory.clear", {""}).toNumber(-1), 2.0);
    EXPECT_EQ(game->getMemoryBytes(), 0u);
}

TEST_F(ClientGameBindingsTest, WebPagesOpenThroughTheOpenerWithTheirPiecesEncoded)
{
    // The refused address starts nothing: only the three after it arrive.
    play("web.launchPage", "['javascript:alert(1)']");
    play("web.launchPage", "['https://example.com/a?b=c']");
    // The opener is a separate process, so each address is awaited before the next is sent;
    // otherwise the lines could arrive in another order. An exact count of 1 also relies on no
    // earlier test having opened a page.
    ASSERT_TRUE(runUntil([] { return openedCount() == 1; })) << opened();
    play("youtube.launchPage", "['a&b=/c d']");
    ASSERT_TRUE(runUntil([] { return openedCount() == 2; })) << opened();
    play("twitch.launchTwitchPage", "['../x?y#z']");
    ASSERT_TRUE(runUntil([] { return openedCount() == 3; })) << opened();
    // A full address passes through as it is, with its "?" and "=". A piece put into a site's
    // address is encoded: in "a&b=/c d" the & becomes %26, = becomes %3D, / becomes %2F and the
    // space %20. Dots stay, so "../x" turns into "..%2Fx", one path segment that can't climb.
    EXPECT_EQ(opened(), "https://example.com/a?b=c\n"
                        "http://www.youtube.com/watch?v=a%26b%3D%2Fc%20d\n"
                        "http://www.twitch.tv/..%2Fx%3Fy%23z\n");
    EXPECT_TRUE(log->contains("Non-HTTP/HTTPS URL passed to openBrowser: javascript:alert(1)"));
}

// Random planet names are the stock list's, drawn by xorshift32 from the
// game's construction second times 2463534242, so two clients started in
// the same second draw the same names. (Nothing else of this offline game
// draws from the generator.)
TEST_F(ClientGameBindingsTest, RandomPlanetNamesFollowTheConstructionSecond)
{
    std::vector<std::string> names;
    // The names are drawn in one unbroken run, because each draw advances the generator and the
    // sequence is compared as a whole.
    for (int i = 0; i < 12; ++i)
        names.push_back(ky::Json::parse(play("game.getRandomPlanetName")).toString());
    bool found = false;
    for (uint32_t second = madeFrom; second <= madeTo && !found; ++second) {
        // The product wraps at 32 bits, and that is part of the expected seed: for second 2,
        // 4927068484 becomes 632101188.
        uint32_t state = second * 2463534242u;
        // Zero would stay zero through every shift and xor, giving the same name for ever, so 1
        // takes its place.
        if (state == 0)
            state = 1;
        std::vector<std::string> expected;
        for (size_t i = 0; i < names.size(); ++i) {
            // The state is advanced before it is used, so the seed itself never picks a name. From
            // state 1 the three steps give 8193, 8193 and then 270369, and that last value modulo
            // the list's size is the first index.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            expected.emplace_back(stockPlanetName(state % kStockPlanetNameCount));
        }
        // All twelve names must agree in order, so a chance match on a single name does not count.
        found = expected == names;
    }
    EXPECT_TRUE(found) << names[0] << " " << names[1] << " ..., made in [" << madeFrom << ", " << madeTo << "]";
}

TEST_F(ClientGameBindingsTest, TheRenderScaleStepsHalveAndGrowWithinTheirBounds)
{
    // The second text is unused here but has to be passed: the binding takes two texts, and a call
    // with one would be answered with null. Ten halvings reach the lower bound from anywhere in
    // the range, since even 4 would come down to about 0.004.
    for (int i = 0; i < 10; ++i)
        play("renderer.setVisualization", "['rs-', '']");
    EXPECT_FLOAT_EQ(ClientGame::rendererVisualizationScale(), 0.01f);
    play("renderer.setVisualization", "['rs+', '']");
    // One step up multiplies by 1.5: 0.01 becomes 0.015.
    EXPECT_FLOAT_EQ(ClientGame::rendererVisualizationScale(), 0.015f);
    for (int i = 0; i < 20; ++i)
        play("renderer.setVisualization", "['rs+', '']");
    // Twenty more steps would take 0.015 to about 50, so the value read here is the upper bound.
    EXPECT_FLOAT_EQ(ClientGame::rendererVisualizationScale(), 4.0f);
    // Back to the start for the other tests.
    play("set_resolution_scaling", "[0]");
}

}  // namespace

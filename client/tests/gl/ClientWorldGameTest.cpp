// The game views' client worlds joined to a real `server` (a child process
// on loopback, the stock rules with --test-config, and a test script that
// gives the player "commander" the first army) through the interface's
// bindings: view 0 gets its world with the sim, its entities follow the
// stream, the time bindings scrub, pause and resume it (a seek shows in
// the frame that takes it), the execute table
// takes the game scripts' army and landing messages, and a selected unit
// told to destroy itself dies in the stream.
//
// One server and one client game for the suite. The unit told to destroy
// itself is a skirmisher the test script adds: a commander's death would end
// the game.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <sstream>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "gl/LoopbackClientGame.h"
#include "posix/ServerProcess.h"
#include "client/audio/MusicSystem.h"
#include "client/audio/WorldAudioDriver.h"
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientOptions.h"
#include "client/game/Holodeck.h"
#include "client/game/InterfaceStandIn.h"
#include "client/net/ServerLink.h"
#include "ky/CommandLineOption.h"
#include "ky/Json.h"
#include "trelproto/records/BuildOrderMessage.h"
#include "planet/StockPlanetNames.h"
#include "specs/UnitSpec.h"
#include "specs/UnitType.h"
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


class ClientWorldGameTest : public clienttest::LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvworld-game-", clienttest::commanderTestScript(qvtest::sourceDir()), 11);
        // Its waits are the game's: the stream's time, units given and lost.
        framePace = std::chrono::milliseconds(33);
    }
    static void TearDownTestSuite() { stopGame(); }
    // Once the stream is live with army 0's commander: the player takes
    // army 0 and asks the test script for a unit of the spec (its default,
    // a skirmisher, when empty) where the commander stands.
    static void giveAtCommander(const std::string& spec)
    {
        ASSERT_TRUE(runUntil([] { return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0; }))
            << server->text();
        call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
        const ky::Vec3<float> at = world()->getWorld().findUnit(unitOf(0, kCommanderSpec))->unitState().pos;
        std::ostringstream give;
        give << R"({"message_type": "test_give_unit", "payload": {)";
        if (!spec.empty())
            give << R"("spec": ")" << spec << R"(", )";
        give << R"("position": [)" << at.x << ", " << at.y << ", " << at.z << "]}}";
        call("conn_send_message", {give.str()});
    }
};

TEST_F(ClientWorldGameTest, ViewZerosWorldFollowsTheStreamLive)
{
    ASSERT_TRUE(runUntil([] { return timescope().live && settled() && timescope().getTimescope().time > 3.0f; }))
        << server->text();
    client::ClientWorld& w = world()->getWorld();
    // Both armies and their commanders exist as client entities.
    EXPECT_GE(w.armyEntityId(0), 0);
    EXPECT_GE(w.armyEntityId(1), 0);
    EXPECT_GE(unitOf(0, kCommanderSpec), 0);
    EXPECT_GE(unitOf(1, kCommanderSpec), 0);
    for (size_t slot = 0; slot < w.updateList.size(); ++slot)
        EXPECT_EQ(w.updateList[slot]->updateIndex, int64_t(slot));
    // Every entity was given this frame's displayed time.
    const float now = timescope().getTimescope().time;
    for (client::ClientEntity* e : w.updateList)
        EXPECT_EQ(e->lastTime, now);

    // The test configuration's planet is built and finished on the client.
    ASSERT_TRUE(runUntil([] { return call("worldview.arePlanetsReady", {0}).toBool(false); }));

    EXPECT_EQ(call("worldview.getArmyUnits", {0, 7, -1}).toString(), "{}") << "no army 7";
    EXPECT_EQ(call("worldview.getArmyUnits", {3, 0, -1}).toString(), "{}") << "no view 3";
    EXPECT_EQ(call("worldview.getArmyUnits", {0, 0, -1}).toString().front(), '{');
}

// "view sundir" from the console line aims the sun of each view's current
// planet (the world's first once its planets are ready), normalised; the
// planet's own sun step aims it again in the next frame.
TEST_F(ClientWorldGameTest, TheViewCommandAimsTheCurrentPlanetsSun)
{
    ASSERT_TRUE(runUntil([] { return call("worldview.arePlanetsReady", {0}).toBool(false); })) << server->text();
    frame();
    client::ClientPlanet* planet = game->findView(0)->getCurrentPlanet();
    ASSERT_NE(planet, nullptr);
    ASSERT_NE(planet->getSunLight(), nullptr);
    struct Case {
        const char* line;
        ky::Vec3<float> sun;  // (0, 0, 0): as the frame left it
        const char* logged;
    };
    const Case cases[] = {
        {"view sundir [0,0,2]", {0, 0, 1}, nullptr},
        {"view SUNDIR [3,0,-4]", {0.6f, 0, -0.8f}, nullptr},
        {"view sundir", {0, 0, 0}, "expected vector"},
        {"view sundir [1,", {0, 0, 0}, "unhandled command sundir"},
        {"view sunrise [1,0,0]", {0, 0, 0}, "unhandled command sunrise"},
    };
    for (const Case& c : cases) {
        frame();
        const ky::Vec3<float> before = planet->getSunDirection();
        call("console_exec", {c.line});
        const ky::Vec3<float> got = planet->getSunDirection();
        const ky::Vec3<float> want = c.logged ? before : c.sun;
        EXPECT_NEAR(got.x, want.x, 1e-6f) << c.line;
        EXPECT_NEAR(got.y, want.y, 1e-6f) << c.line;
        EXPECT_NEAR(got.z, want.z, 1e-6f) << c.line;
        if (c.logged) {
            EXPECT_TRUE(log->contains(c.logged)) << c.line;
        }
    }
}

TEST_F(ClientWorldGameTest, TimeBindingsScrubPauseAndResumeTheWorld)
{
    ASSERT_TRUE(runUntil([] { return settled() && latest() > 3.0f; }));
    client::HistoryViewpoint& ts = timescope();

    // Back to one second, at the live speed.
    call("time.set", {1.0, 0});
    EXPECT_FALSE(ts.live);
    EXPECT_EQ(ts.requestedTime, 1.0f);
    ASSERT_TRUE(runUntil([] { return settled(); }));
    frame();
    const float shown = ts.getTimescope().time;
    EXPECT_GE(shown, 1.0f);
    EXPECT_LT(shown, latest());

    // Paused: the time stands over frames and every entity saw it.
    call("time.pause", {0});
    frame();
    const float paused = ts.getTimescope().time;
    for (int i = 0; i < 20; ++i)
        frame();
    EXPECT_EQ(ts.getTimescope().time, paused);
    EXPECT_TRUE(ts.paused);

    // Frame steps request the displayed time plus or minus 1/60 s.
    call("time.frameForward", {0});
    EXPECT_TRUE(world()->frameStepping);
    EXPECT_FLOAT_EQ(ts.requestedTime, paused + 1.0f / 60.0f);
    EXPECT_EQ(ts.requestedSpeed, 1.0f);
    call("time.frameBack", {0});
    EXPECT_FLOAT_EQ(ts.requestedTime, paused - 1.0f / 60.0f);
    EXPECT_EQ(ts.requestedSpeed, -1.0f);

    // Skipping back past the start asks for time 0; forward past the end
    // goes live.
    call("time.skip", {-1000.0, 0});
    EXPECT_EQ(ts.requestedTime, 0.0f);
    EXPECT_FALSE(ts.live);
    call("time.skip", {1000.0, 0});
    EXPECT_TRUE(ts.live);

    // Live again and resumed: back at the server's time.
    call("time.set", {2.0, 0});
    call("time.resume", {0});
    EXPECT_TRUE(ts.live);
    EXPECT_FALSE(ts.paused);
    EXPECT_FALSE(world()->frameStepping);
    ASSERT_TRUE(runUntil([&] { return settled() && ts.getTimescope().time > latest() - 1.0f; }));

    // A time at or past the latest, negative or not a number: live.
    for (double t : {-1.0, 1e9, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        call("time.set", {1.0, 0});
        ASSERT_FALSE(ts.live);
        call("time.set", {t, 0});
        EXPECT_TRUE(ts.live) << t;
    }
    // A speed that is not finite is refused, the stream left as it was.
    call("time.play", {std::numeric_limits<double>::infinity(), 0});
    EXPECT_TRUE(ts.live);
    EXPECT_TRUE(log->contains("time.play: the speed inf is not finite; ignored"));
    // A negative view is the focused holodeck's: none is focused.
    call("time.pause", {-1});
    EXPECT_FALSE(ts.paused);
}

// A seek shows in the frame that takes its binding: the stream takes the
// request before the view's early step, so that frame's entities stand at
// the new time (not at the old one, with the new time two frames later).
TEST_F(ClientWorldGameTest, ASeekShowsInTheFrameThatTakesIt)
{
    ASSERT_TRUE(runUntil([] { return settled() && latest() > 3.0f; }));
    client::HistoryViewpoint& ts = timescope();
    call("time.pause", {0});
    call("time.set", {2.0, 0});
    ASSERT_TRUE(runUntil([] { return settled(); }));
    for (double t : {1.0, 2.5, 0.5}) {
        call("time.set", {t, 0});
        frame();
        const float shown = ts.getTimescope().time;
        EXPECT_NEAR(shown, t, 0.05) << "asked for " << t;
        ASSERT_FALSE(world()->getWorld().updateList.empty());
        for (client::ClientEntity* e : world()->getWorld().updateList)
            ASSERT_EQ(e->lastTime, shown) << "asked for " << t << ": entity " << e->id();
        ASSERT_TRUE(runUntil([] { return settled(); }));
    }
    call("time.resume", {0});
    ASSERT_TRUE(runUntil([&] { return settled() && ts.live; }));
}

TEST_F(ClientWorldGameTest, ViewsAreMadeOnDemandWithTheWorldAndCapped)
{
    // A binding for view 3 makes view 3, with a world of its own.
    call("time.pause", {3});
    ASSERT_NE(game->findView(3), nullptr);
    ASSERT_NE(game->findView(3)->getClient(), nullptr);
    EXPECT_TRUE(game->findView(3)->getClient()->timescope().paused);
    EXPECT_NE(&game->findView(3)->getClient()->timescope(), &timescope()) << "a stream of its own";
    ASSERT_TRUE(runUntil([] { return game->findView(3)->getClient()->timescope().historyCount() > 0; }));

    // No more than the cap: further ids are refused and logged.
    for (int32_t id = 0; id < int32_t(ClientGame::kMaxViews) + 4; ++id)
        call("worldview.setServerCulling", {id, false});
    EXPECT_EQ(game->getViews().size(), ClientGame::kMaxViews);
    EXPECT_TRUE(log->contains("client::ClientGame::getOrCreateView: view 19 refused, 16 views exist"));
    // Views no holodeck uses go; view 0's world comes back with the next.
    call("game.cleanupViews");
    EXPECT_TRUE(game->getViews().empty());
    call("worldview.setServerCulling", {0, false});
    ASSERT_NE(world(), nullptr);
    ASSERT_TRUE(runUntil([] { return settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0; }));
}

TEST_F(ClientWorldGameTest, TheExecuteTableTakesArmyAndLandingMessages)
{
    const std::vector<std::string> names = {
        "add_planet",       "update_planet_num_armies", "remove_planet",        "remove_all_planets",
        "remove_target_planets", "toggle_stellar_grid", "toggle_orbit_display", "set_planet_offset",
        "pause",            "update_planet_spec",       "update_target_planets", "set_start_planet",
        "cancel",           "landing_zones",            "army_id",              "all_landings_selected"};
    std::vector<std::string> table;
    for (const auto& [name, handler] : game->getExecuteTable())
        table.push_back(name);
    EXPECT_EQ(table, names);

    client::ClientInterface& ui = game->getClientInterface();
    // Army ids: a number per army, a non-number 0; a negative army spectates;
    // without "army_id" the army stays and the list is still replaced.
    call("execute", {"army_id", R"({"army_id": 0, "army_list": [7, "x", 9.9, 1e300]})"});
    EXPECT_EQ(ui.getPlayerArmy(), 0);
    EXPECT_FALSE(ui.isObserver());
    EXPECT_EQ(ui.getArmyIdList(), (std::vector<int32_t>{7, 0, 9, 0}));
    call("execute", {"army_id", R"({"army_id": -5})"});
    EXPECT_EQ(ui.getPlayerArmy(), -1);
    EXPECT_TRUE(ui.isObserver());
    EXPECT_TRUE(ui.getArmyIdList().empty());
    call("execute", {"army_id", R"({"army_list": [3]})"});
    EXPECT_EQ(ui.getPlayerArmy(), -1);
    EXPECT_EQ(ui.getArmyIdList(), (std::vector<int32_t>{3}));

    // Landing zones reach every view, in order, and go when all landed.
    call("time.pause", {2});
    call("execute", {"landing_zones", R"({"landing_zones": [{"position": [1, 2, 3], "planet_index": 0,
        "radius": 40}, {"planet_index": "q"}]})"});
    ASSERT_EQ(game->getLandingZones().size(), 2u);
    for (int32_t v : {0, 2}) {
        const auto& zones = game->findView(v)->getLandingZones();
        ASSERT_EQ(zones.size(), 2u) << "view " << v;
        EXPECT_EQ(zones[0].position.y, 2.0f);
        EXPECT_EQ(zones[0].radius, 40.0f);
        EXPECT_EQ(zones[1].planetIndex, 0);
        EXPECT_EQ(zones[1].index, 1u);
    }
    call("execute", {"landing_zones", R"({"landing_zones": "none"})"});
    EXPECT_TRUE(game->findView(2)->getLandingZones().empty());
    call("execute", {"landing_zones", R"({"landing_zones": [{}]})"});
    call("execute", {"all_landings_selected", "{}"});
    EXPECT_TRUE(game->getLandingZones().empty());
    EXPECT_TRUE(game->findView(0)->getLandingZones().empty());
    EXPECT_TRUE(ui.landingFinished);
    EXPECT_TRUE(log->contains("client::ClientGame::handleAllLandingsSelected"));

    // Unknown names and text that is not JSON change nothing.
    call("execute", {"no_such_command", "{}"});
    call("execute", {"army_id", "{not json"});
    EXPECT_EQ(ui.getArmyIdList(), (std::vector<int32_t>{3}));
    EXPECT_TRUE(log->contains("client::ClientGame::execute army_id: the argument is not JSON"));
    call("game.cleanupViews");
    call("worldview.setServerCulling", {0, false});
}

TEST_F(ClientWorldGameTest, GraphicsOptionsFollowTheirSettings)
{
    vorl::SettingsStore& settings = game->getContext().settingsStore;
    client::RenderOptions& options = client::renderOptions();
    struct Vte {
        const char* value;
        int32_t size;
        float bias;
    };
    for (const Vte& c : std::vector<Vte>{{"low", 1024, 2.0f}, {"medium", 2048, 1.0f}, {"high", 4096, 0.0f},
                                         {"trel", 4096, 0.0f}, {"Low", 4096, 0.0f}}) {
        settings.setValue("graphics.vte", c.value);
        EXPECT_EQ(options.virtualTextureCacheSize, c.size) << c.value;
        EXPECT_EQ(options.virtualTextureMipBias, c.bias) << c.value;
    }
    struct Shadow {
        const char* value;
        int32_t size;
    };
    for (const Shadow& c : std::vector<Shadow>{{"trel", 4096}, {"High", 4096}, {"medium", 1536}, {"off", 0},
                                               {"x", 0}, {"high", 2048}, {"low", 1024}}) {
        settings.setValue("graphics.shadows", c.value);
        EXPECT_EQ(options.shadowMapSize, c.size) << c.value;
        for (const auto& [id, view] : game->getViews())
            if (view->getClient())
                for (client::ClientPlanet* planet : view->getClient()->getWorld().planets)
                    if (planet) {
                        EXPECT_EQ(planet->shadowMapSize, c.size) << c.value;
                    }
    }
    // A preset reaches each key through its watcher.
    settings.setValue("graphics", "medium");
    EXPECT_EQ(options.shadowMapSize, 1536);
    EXPECT_EQ(options.virtualTextureCacheSize, 2048);
    settings.setValue("graphics", "low");
    EXPECT_EQ(options.shadowMapSize, 1024);
    EXPECT_EQ(options.virtualTextureCacheSize, 1024);

    settings.setValue("graphics.display_mode", "WINDOWED");
    EXPECT_TRUE(platform->isWindowed());

    // The interface scale: zoom ln(s)/ln(1.2); a scale that is no number
    // above 0 is refused.
    EXPECT_FLOAT_EQ(ClientGame::uiZoomLevel(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(ClientGame::uiZoomLevel(1.2f), 1.0f);
    EXPECT_FLOAT_EQ(ClientGame::uiZoomLevel(1.44f), 2.0f);
    call("ui.setUIScale", {"1.2"});
    EXPECT_EQ(game->getUIScale(), 1.2f);
    for (const char* bad : {"0", "-1", "abc", "inf", "nan", "1e400"}) {
        call("ui.setUIScale", {bad});
        EXPECT_EQ(game->getUIScale(), 1.2f) << bad;
    }
    EXPECT_TRUE(log->contains("client::ClientGame::setUIScale: \"abc\" is no scale above 0; ignored"));
    settings.setValue("ui.ui_scale", "1.44x");
    EXPECT_EQ(game->getUIScale(), 1.44f) << "the leading number";
    call("audio.setVideoVolumeScale", {0.25});
    call("audio.setVideoVolumeScale", {std::numeric_limits<double>::infinity()});
    EXPECT_EQ(game->getVideoVolumeScale(), 0.25f);

    struct Level {
        double level;
        float scale;
    };
    for (const Level& c : std::vector<Level>{{-3, 0.5f}, {-2, 0.5f}, {-1.5, 0.75f}, {-1, 0.75f}, {-0.5, 1.0f},
                                             {0, 1.0f}, {0.5, 1.1f}, {1, 1.1f}, {2, 1.5f}, {2.5, 1.75f},
                                             {3, 1.75f}, {3.5, 1.0f}, {std::nan(""), 1.0f}})
        EXPECT_EQ(ClientGame::resolutionScaleForLevel(c.level), c.scale) << c.level;
    settings.setValue("graphics", "high");
}

TEST_F(ClientWorldGameTest, SoundBindingsOverTheSilentBackEnd)
{
    // --no-audio: the silent back end, no devices.
    EXPECT_EQ(call("audio.getDevices").toString(), "[]");
    EXPECT_FALSE(call("audio.setDevice", {"anything"}).toBool(true));
    call("audio.playSoundFromFile", {"/no/such/sound.wav"});
    EXPECT_TRUE(log->contains("audioMod: failed to read audio data: /no/such/sound.wav"));
    call("audio.registerCueMod", {"/SE/UI/click", "/no/such/mod.wav"});
    EXPECT_TRUE(log->contains("audioMod: failed to read audio data: /no/such/mod.wav"));
    call("audio.playSoundAtLocation", {"/SE/UI/click", std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0});
    EXPECT_TRUE(log->contains("client::ClientGame::fireAndForgetSoundAtLocation: the position is not finite"));
    call("audio.setMusic", {"/Music/theme"});
    EXPECT_TRUE(log->contains("client::ClientGame::setMusic /Music/theme"));
    EXPECT_EQ(game->getMusicSystem()->getMusic(), "/Music/theme");
    call("set_music", {"/Music/other", true});
    EXPECT_EQ(game->getMusicSystem()->getMusic(), "/Music/other");
    call("set_volume", {"master", 1.5});
    call("set_volume", {"master", 0.5});
}

TEST_F(ClientWorldGameTest, InterfaceSwitchesMusicNamesAndChatSwitches)
{
    ASSERT_TRUE(game->isUIShown());
    call("game.hideUI");
    call("game.hideUI");
    EXPECT_FALSE(game->isUIShown());
    EXPECT_FALSE(game->getClientInterface().shown);
    call("game.toggleUI");
    EXPECT_TRUE(game->isUIShown());
    call("game.showUI");
    EXPECT_TRUE(game->isUIShown());
    EXPECT_TRUE(game->getClientInterface().shown);

    // The display mode as the platform reports it, not locked.
    for (bool windowed : {true, false, true}) {
        call("game.setFullscreen", {windowed});
        const std::vector<ky::Json> modes = ui().messagesOfType("display_mode");
        ASSERT_FALSE(modes.empty());
        EXPECT_EQ(modes.back().get("mode").toString(), platform->isWindowed() ? "WINDOWED" : "FULLSCREEN");
        EXPECT_FALSE(modes.back().get("locked").toBool(true));
    }
    call("game.updateDisplaySettings", {"{oops"});
    EXPECT_TRUE(log->contains("client::ClientGame::updateDisplaySettings: the settings are not JSON"));

    // Music: the switch and the current track.
    call("set_music", {"/Music/theme", false});
    EXPECT_EQ(call("audio.getCurrentMusic").toString(), "/Music/theme");
    EXPECT_FALSE(call("audio.isMusicPaused").toBool(true));
    call("audio.toggleMusic");
    EXPECT_TRUE(call("audio.isMusicPaused").toBool(false));
    call("audio.pauseMusic", {false});
    EXPECT_FALSE(call("audio.isMusicPaused").toBool(true));

    // Random names come from the stock list, drawn by the game's generator.
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        const std::string name = call("game.getRandomPlanetName").toString();
        bool stock = false;
        for (uint32_t n = 0; n < kStockPlanetNameCount && !stock; ++n)
            stock = stockPlanetName(n) == name;
        EXPECT_TRUE(stock) << name;
        names.insert(name);
    }
    EXPECT_GT(names.size(), 1u);

    // Special chat switches: the text after its first character.
    EXPECT_TRUE(call("game.chatSpecialMsg", {"/sing"}).toBool(false));
    EXPECT_TRUE(game->getContext().specialChatSwitches.at("sing"));
    EXPECT_TRUE(call("game.chatSpecialMsg", {"!sing"}).toBool(false));
    EXPECT_FALSE(game->getContext().specialChatSwitches.at("sing"));
    for (const char* other : {"", "sing", "/Sing", "/dance"})
        EXPECT_FALSE(call("game.chatSpecialMsg", {other}).toBool(true)) << other;
}

// With the display mode locked to fullscreen (--forcefullscreen) the window
// never goes windowed: the toggle does nothing and tells nothing, setting
// windowed sets fullscreen, a stored mode is stored back as "fullscreen",
// and the pages hear that the mode is locked.
TEST_F(ClientWorldGameTest, ALockedDisplayModeStaysFullscreen)
{
    struct Lock {
        Lock() { clientoptions::forceFullscreen.isSet = true; }
        ~Lock() { clientoptions::forceFullscreen.isSet = false; }
    };
    call("game.setFullscreen", {false});
    ASSERT_FALSE(platform->isWindowed()) << "the offscreen window goes fullscreen";
    std::string stored;
    game->getContext().settingsStore.watch("graphics.display_mode", [&](const std::string& v) { stored = v; }, "");
    {
        Lock locked;
        const size_t before = ui().messagesOfType("display_mode").size();
        call("game.toggleFullscreen");
        EXPECT_FALSE(platform->isWindowed());
        EXPECT_EQ(ui().messagesOfType("display_mode").size(), before) << "the toggle tells nothing";
        call("game.setFullscreen", {true});
        EXPECT_FALSE(platform->isWindowed());
        const std::vector<ky::Json> modes = ui().messagesOfType("display_mode");
        ASSERT_EQ(modes.size(), before + 1);
        EXPECT_EQ(modes.back().get("mode").toString(), "FULLSCREEN");
        EXPECT_TRUE(modes.back().get("locked").toBool(false));
        for (const char* mode : {"windowed", "WINDOWED", "anything"}) {
            game->getContext().settingsStore.setValue("graphics.display_mode", mode);
            EXPECT_EQ(stored, "fullscreen") << mode;
            EXPECT_FALSE(platform->isWindowed()) << mode;
        }
    }
    // Unlocked, the toggle switches and tells.
    call("game.toggleFullscreen");
    EXPECT_TRUE(platform->isWindowed());
    EXPECT_EQ(ui().messagesOfType("display_mode").back().get("mode").toString(), "WINDOWED");
    EXPECT_FALSE(ui().messagesOfType("display_mode").back().get("locked").toBool(true));
    game->getContext().settingsStore.setValue("graphics.display_mode", "WINDOWED");
    EXPECT_EQ(stored, "WINDOWED");
}

// The answer the interface got for an async tag.
ky::Json asyncAnswer(client::InterfaceStandIn& ui, int32_t tag)
{
    for (const ky::Json& m : ui.messagesOfType("async_result"))
        if (m.get("payload").get("tag").toNumber(-1) == tag)
            return m.get("payload");
    return ky::Json();
}

TEST_F(ClientWorldGameTest, FileCallsGoThroughTokensAndAScriptedDialog)
{
    // The platform's dialog program, scripted: it notes what it was asked
    // and answers the path in "answer", or cancels when that is empty.
    const fs::path bin = *home / "dialog";
    fs::create_directories(bin);
    {
        std::ofstream script(bin / "zenity");
        script << "#!/bin/sh\necho \"$@\" >> \"" << (bin / "asked").string() << "\"\n"
               << "[ -s \"" << (bin / "answer").string() << "\" ] || exit 1\ncat \"" << (bin / "answer").string()
               << "\"\n";
    }
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    auto answerWith = [&](const std::string& path) { std::ofstream(bin / "answer") << path; };
    auto asked = [&] {
        std::ifstream in(bin / "asked");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    auto await = [&](int32_t tag) {
        EXPECT_TRUE(runUntil([&] { return !asyncAnswer(ui(), tag).isNull(); }, std::chrono::seconds(20)));
        return asyncAnswer(ui(), tag);
    };
    auto contentsOf = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };

    // Saved through the dialog, suggesting the interface's name.
    const fs::path saved = *home / "saved.txt";
    answerWith(saved.string());
    ky::Json a = await(int32_t(call("file.saveDialog", {0, "notes.txt", "hello"}).toNumber(-1)));
    ASSERT_TRUE(a.get("success").toBool(false)) << a.toString();
    const std::string token = ky::Json::parse(a.get("result").toString()).get("name").toString();
    EXPECT_EQ(token.rfind("file:", 0), 0u) << token;
    EXPECT_EQ(contentsOf(saved), "hello");
    EXPECT_NE(asked().find("--filename=notes.txt"), std::string::npos) << asked();

    // The token saves and loads without a dialog, and stays the same.
    const std::string askedBefore = asked();
    a = await(int32_t(call("file.saveDialog", {0, token, "again"}).toNumber(-1)));
    EXPECT_EQ(ky::Json::parse(a.get("result").toString()).get("name").toString(), token);
    EXPECT_EQ(contentsOf(saved), "again");
    a = await(int32_t(call("file.loadDialog", {0, token}).toNumber(-1)));
    const ky::Json loaded = ky::Json::parse(a.get("result").toString());
    EXPECT_EQ(loaded.get("name").toString(), token);
    EXPECT_EQ(loaded.get("contents").toString(), "again");
    EXPECT_EQ(asked(), askedBefore);

    // A text that is no valid token asks; a cancelled dialog answers null.
    answerWith("");
    for (const char* name : {"file:abc", "file:-1", "file:99999999999", "C:/a.txt"}) {
        a = await(int32_t(call("file.loadDialog", {0, name}).toNumber(-1)));
        EXPECT_EQ(a.get("result").toString(), "null") << name;
        EXPECT_FALSE(a.has("success")) << name;
    }
    // An empty file loads as empty contents.
    const fs::path empty = *home / "empty.txt";
    std::ofstream(empty).close();
    answerWith(empty.string());
    a = await(int32_t(call("file.loadDialog", {0, "x"}).toNumber(-1)));
    EXPECT_EQ(ky::Json::parse(a.get("result").toString()).get("contents").toString(), "");

    // The user data directory: listed, loaded from and deleted in by plain
    // names only.
    const fs::path data = platform->getUserDataDirectory();
    std::ofstream(data / "replay-a.txt") << "A";
    std::ofstream(data / "replay-b.txt") << "B";
    fs::create_directories(data / "replay-dir");
    a = await(int32_t(call("file.listReplayDir", {0}).toNumber(-1)));
    const ky::Json files = ky::Json::parse(a.get("result").toString()).get("files");
    std::set<std::string> listed;
    for (uint64_t i = 0; i < files.size(); ++i)
        listed.insert(fs::path(files.at(i).toString()).filename().string());
    for (const char* name : {"replay-a.txt", "replay-b.txt", "replay-dir"})
        EXPECT_EQ(listed.count(name), 1u) << name;
    EXPECT_EQ(listed.count("."), 0u);
    EXPECT_EQ(listed.count(".."), 0u);
    a = await(int32_t(call("file.loadFromReplayDir", {0, "replay-a.txt"}).toNumber(-1)));
    EXPECT_EQ(ky::Json::parse(a.get("result").toString()).get("contents").toString(), "A");
    for (const char* bad : {"../saved.txt", "", ".", "a\\b", "c:d"}) {
        a = await(int32_t(call("file.loadFromReplayDir", {0, bad}).toNumber(-1)));
        EXPECT_EQ(a.get("result").toString(), "null") << bad;
    }
    for (const char* bad : {".", "..", "replay-b.txt/", "x\\replay-b.txt"})
        call("file.deleteFromReplayDir", {bad});
    EXPECT_TRUE(fs::exists(data / "replay-b.txt"));
    call("file.deleteFromReplayDir", {"replay-b.txt"});
    EXPECT_FALSE(fs::exists(data / "replay-b.txt"));
    EXPECT_EQ(game->pendingFileCalls(), 0u);

    // The virtual filesystem's two queries.
    EXPECT_FALSE(call("file.exists", {"qv/units/unit_list.json"}).toBool(true)) << "no leading slash";
    EXPECT_TRUE(call("file.exists", {"/qv/units/unit_list.json"}).toBool(false));
    const std::string units = call("file.list", {"/qv/units/", false}).toString();
    EXPECT_NE(units.find("\"/qv/units/commander/\""), std::string::npos) << units;
    EXPECT_NE(units.find("\"/qv/units/unit_list.json\""), std::string::npos) << units;
    EXPECT_EQ(call("file.list", {"/no/such/", false}).toString(), "");
    setenv("PATH", oldPath.c_str(), 1);
}

// A file past the load cap is not read: the call answers null and says
// why; the file stays as it was. (Sparse: no disk is spent on it.)
TEST_F(ClientWorldGameTest, AFilePastTheLoadCapAnswersNull)
{
    const fs::path big = fs::path(platform->getUserDataDirectory()) / "replay-huge.bin";
    std::ofstream(big).close();
    fs::resize_file(big, uintmax_t(ClientGame::kMaxFileLoadBytes) + 1);
    const int32_t tag = int32_t(call("file.loadFromReplayDir", {0, "replay-huge.bin"}).toNumber(-1));
    ASSERT_TRUE(runUntil([&] { return !asyncAnswer(ui(), tag).isNull(); }, std::chrono::seconds(20)));
    EXPECT_EQ(asyncAnswer(ui(), tag).get("result").toString(), "null");
    EXPECT_TRUE(log->contains("replay-huge.bin is larger than 67108864 bytes; not read"));
    EXPECT_EQ(fs::file_size(big), uintmax_t(ClientGame::kMaxFileLoadBytes) + 1);
    fs::remove(big);
}

TEST_F(ClientWorldGameTest, HolodecksTakeFreedIdsTheirViewsAndPlacement)
{
    auto make = [](const std::string& json) { return int32_t(call("game.createHolodeck", {json}).toNumber(-2)); };
    EXPECT_EQ(make("{}"), 0);
    EXPECT_EQ(make("{}"), 1);
    EXPECT_EQ(make("{}"), 2);
    game->destroyHolodeck(1);
    EXPECT_EQ(make(R"({"width": 0.5})"), 1) << "the freed id";
    const client::Holodeck::Rect r = game->findHolodeck(1)->placement;
    EXPECT_EQ(r.left, 0.0f);
    EXPECT_EQ(r.top, 1.0f);
    EXPECT_EQ(r.right, 0.5f);
    EXPECT_EQ(r.bottom, 1.0f);
    game->destroyHolodeck(0);
    game->destroyHolodeck(2);
    EXPECT_EQ(make(R"({"left": 0.1, "top": 0.2, "right": 0.6, "height": 0.5, "visible": false, "zIndex": "3"})"), 2)
        << "the last freed first";
    const client::Holodeck& h = *game->findHolodeck(2);
    EXPECT_FLOAT_EQ(h.placement.right, 0.6f);
    EXPECT_FLOAT_EQ(h.placement.bottom, 0.7f);
    EXPECT_FALSE(h.visible);
    EXPECT_EQ(h.zIndex, 3.0f);
    ASSERT_EQ(make(R"({"zIndex": true, "left": 1e300})"), 0);
    EXPECT_EQ(game->findHolodeck(0)->zIndex, 1.0f);
    EXPECT_EQ(game->findHolodeck(0)->placement.left, 0.0f) << "a value with no float takes its default";

    // The view: a number (negative is 0), else view 0.
    const int32_t onTwo = make(R"({"view": 2})");
    EXPECT_EQ(&game->findHolodeck(onTwo)->getView(), game->findView(2));
    EXPECT_EQ(&game->findHolodeck(make(R"({"view": "2"})"))->getView(), game->findView(0));
    EXPECT_EQ(&game->findHolodeck(make(R"({"view": -4})"))->getView(), game->findView(0));
    EXPECT_EQ(make("{not json"), -1);
    EXPECT_TRUE(log->contains("client::ClientGame::createHolodeck: the description is not JSON"));
    EXPECT_TRUE(log->contains("client::ClientGame::createHolodeck 1 {\"width\": 0.5}"));

    // Views in use stay; a negative view index is the focused holodeck's.
    call("game.cleanupViews");
    ASSERT_NE(game->findView(2), nullptr);
    ASSERT_NE(game->findView(2)->getClient(), nullptr);
    call("time.pause", {-1});
    EXPECT_FALSE(game->findView(2)->getClient()->timescope().paused) << "none focused";
    game->focusHolodeck(onTwo);
    call("time.pause", {-1});
    EXPECT_TRUE(game->findView(2)->getClient()->timescope().paused);
    EXPECT_FALSE(timescope().paused);
    call("time.resume", {-1});
    EXPECT_FALSE(game->findView(2)->getClient()->timescope().paused);

    // "server" lines go to the server through the focused holodeck's view;
    // this player may run none there, which the server logs.
    call("console_exec", {"server"});
    call("console_exec", {"SERVER pause 1"});
    ASSERT_TRUE(runUntil([] { return server->has("Disallowing console command from commander"); }))
        << server->text();

    // No more than the cap.
    int32_t last = 0;
    for (size_t i = 0; i < ClientGame::kMaxHolodecks && last >= 0; ++i)
        last = make("{}");
    EXPECT_EQ(last, -1);
    EXPECT_TRUE(log->contains("client::ClientGame::createHolodeck: refused, 64 holodecks exist"));
    for (int32_t id = 0; id < int32_t(ClientGame::kMaxHolodecks); ++id)
        game->destroyHolodeck(id);
    EXPECT_EQ(game->getFocusedHolodeck(), nullptr);
    EXPECT_EQ(game->findView(2)->holodeckCount, 0);
}

TEST_F(ClientWorldGameTest, SelectedUnitsTakeOrdersAndOneToldToDestroyItselfDies)
{
    constexpr const char kSkirmisher[] = "/qv/units/skirmisher/skirmisher.json";
    ASSERT_NO_FATAL_FAILURE(giveAtCommander(""));
    ASSERT_TRUE(runUntil([] { return server->has("TEST army 0 got a skirmisher"); })) << server->text();
    ASSERT_TRUE(runUntil([&] { return unitOf(0, kSkirmisher) >= 0; })) << server->text();
    const int32_t unit = unitOf(0, kSkirmisher);
    const std::string units = call("worldview.getArmyUnits", {0, 0, -1}).toString();

    // Ids that are no units, repeats and non-numbers are dropped.
    const int32_t armyEntity = world()->getWorld().armyEntityId(0);
    EXPECT_FALSE(call("select.byIds", {"[]"}).toBool(true));
    EXPECT_FALSE(call("select.byIds", {"[" + std::to_string(armyEntity) + ", -3, 1e40, \"x\"]"}).toBool(true));
    EXPECT_FALSE(call("select.byIds", {"not json"}).toBool(true));
    EXPECT_TRUE(log->contains("client::ClientGame::selectByIds: the ids are not JSON"));
    ASSERT_TRUE(call("select.byIds", {"[" + std::to_string(unit) + ", " + std::to_string(unit) + "]"}).toBool(false));
    EXPECT_EQ(game->getClientInterface().selection, std::vector<int32_t>{unit});
    frame();
    EXPECT_TRUE(world()->getWorld().findEntity(unit)->selected);
    EXPECT_TRUE(world()->getWorld().findEntity(unit)->ownArmy);
    EXPECT_FALSE(world()->getWorld().findEntity(unitOf(0, kCommanderSpec))->selected);

    call("unit.selfDestruct");
    // Its health, sampled from the stream, drops to nothing half a second
    // after the command (the sim keeps the dead unit's entity for its death).
    ASSERT_TRUE(runUntil([&] {
        client::ClientUnit* u = world()->getWorld().findUnit(unit);
        return !u || u->unitState().health <= 0;
    })) << server->text();
    EXPECT_GE(unitOf(0, kCommanderSpec), 0) << "the game goes on";
    // Factory builds go through the focused holodeck's view; none focused:
    // false. The commander takes the order (the server logs its receipt).
    ASSERT_TRUE(call("select.byIds", {"[" + std::to_string(unitOf(0, kCommanderSpec)) + "]"}).toBool(false));
    EXPECT_FALSE(call("unit.build", {kSkirmisher, 1, false}).toBool(true));
    const int32_t holodeck = int32_t(call("game.createHolodeck", {"{}"}).toNumber(-1));
    game->focusHolodeck(holodeck);
    EXPECT_FALSE(call("unit.build", {kSkirmisher, std::numeric_limits<double>::infinity(), false}).toBool(true));
    EXPECT_TRUE(call("unit.cancelBuild", {kSkirmisher, 5, false}).toBool(false));
    ASSERT_TRUE(runUntil([] { return server->has("recvCmd factoryBuild"); })) << server->text();
    // Target orders: exact command names, entities of the world.
    const int32_t enemy = unitOf(1, kCommanderSpec);
    EXPECT_FALSE(call("unit.targetCommand", {"Attack", enemy, false}).toBool(true));
    EXPECT_FALSE(call("unit.targetCommand", {"attack", 999999, false}).toBool(true));
    EXPECT_FALSE(call("unit.targetCommand", {"attack", -1, false}).toBool(true));
    EXPECT_TRUE(call("unit.targetCommand", {"attack", enemy, false}).toBool(false));
    ASSERT_TRUE(runUntil([] { return server->has("recvCmd attack"); })) << server->text();
    game->destroyHolodeck(holodeck);

    call("select.empty");
    EXPECT_TRUE(game->getClientInterface().selection.empty());
    call("unit.selfDestruct");  // an empty selection sends nothing
}

TEST_F(ClientWorldGameTest, SelectionsByKindModesTypeFiltersAndGroups)
{
    ASSERT_TRUE(runUntil([] { return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0; }))
        << server->text();
    call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
    // A fabber of the player's where the commander stands (the army's AI
    // builds its own only later).
    const auto typesOf = [](int32_t id) {
        client::ClientUnit* u = world()->getWorld().findUnit(id);
        const UnitSpec* spec = u ? loadUnitSpec(*game->getContext().specLib, u->unitState().specid, "test") : nullptr;
        return spec ? spec->unit_types : UnitTypeSet();
    };
    const auto armyUnits = [&](auto keep) {
        std::vector<int32_t> ids;
        for (client::ClientEntity* e : world()->getWorld().updateList)
            if (client::ClientUnit* u = e->asUnit(); u && u->armyIndex() == 0 && keep(typesOf(u->id())))
                ids.push_back(u->id());
        return ids;
    };
    const auto fabber = [](const UnitTypeSet& t) { return t.contains(UnitType::Fabber); };
    const int32_t commander = unitOf(0, kCommanderSpec);
    const ky::Vec3<float> at = world()->getWorld().findUnit(commander)->unitState().pos;
    std::ostringstream give;
    give << R"({"message_type": "test_give_unit", "payload": {"spec": "/qv/units/fabber/fabber.json", "position": [)"
         << at.x << ", " << at.y << ", " << at.z << "]}}";
    call("conn_send_message", {give.str()});
    // Until its own spec arrives a unit is selected but counted in nothing,
    // and a mixed selection keeps only what it knows to be mobile: wait for
    // the fabber's spec, as a player's click would come after it is drawn.
    const auto specLoaded = [](int32_t id) {
        client::ClientUnit* u = world()->getWorld().findUnit(id);
        return u && u->getSpec();
    };
    ASSERT_TRUE(runUntil([&] {
        const std::vector<int32_t> ids = armyUnits(fabber);
        return !ids.empty() && specLoaded(commander) && std::all_of(ids.begin(), ids.end(), specLoaded);
    })) << server->text();
    std::vector<int32_t>& selection = game->getClientInterface().selection;

    // By kind: the player's units of the kind in the world's order; combat
    // units are mobile offense without the commander.
    call("select.commander");
    EXPECT_EQ(selection, std::vector<int32_t>{commander});
    call("select.armyCommanders", {1});
    EXPECT_EQ(selection, std::vector<int32_t>{unitOf(1, kCommanderSpec)});
    frame();
    call("select.allFabbers");
    const std::vector<int32_t> fabbers = selection;
    EXPECT_EQ(fabbers, armyUnits(fabber));
    call("select.allCombatUnits");
    EXPECT_EQ(selection, armyUnits([](const UnitTypeSet& t) {
                  return t.contains(UnitType::Mobile) && t.contains(UnitType::Offense) &&
                         !t.contains(UnitType::Commander);
              }));
    EXPECT_EQ(std::find(selection.begin(), selection.end(), commander), selection.end());
    call("select.allFactories");
    EXPECT_EQ(selection, armyUnits([](const UnitTypeSet& t) { return t.contains(UnitType::Factory); }));

    // Type filters on the selection: "remove" drops what passes, other
    // modes keep it.
    std::string withCommander = "[" + std::to_string(commander);
    for (int32_t id : fabbers)
        withCommander += ", " + std::to_string(id);
    withCommander += "]";
    const std::vector<int32_t>& others = fabbers;
    call("select.byIds", {withCommander});
    call("select.fromCurrentSelectionWithTypeFilter", {R"(["Commander"])", "[]", "remove"});
    EXPECT_EQ(selection, others);
    call("select.byIds", {withCommander});
    call("select.fromCurrentSelectionWithTypeFilter", {R"(["Commander"])", "[]", ""});
    EXPECT_EQ(selection, std::vector<int32_t>{commander});

    // Groups: captured, recalled by mode, forgotten. Modes are exact.
    call("select.captureGroup", {3});
    call("select.byIds", {withCommander});
    call("select.recallGroup", {3, "remove"});
    EXPECT_EQ(selection, others);
    call("select.recallGroup", {3, "toggle"});
    std::vector<int32_t> toggled = others;
    toggled.push_back(commander);
    EXPECT_EQ(selection, toggled);
    for (const char* bad : {"cancel", "Add", "bogus"}) {
        call("select.recallGroup", {3, bad});
        EXPECT_EQ(selection, toggled) << bad;
        EXPECT_TRUE(log->contains(std::string("client::ClientGame::selectRecallGroup") +
                                  "error: Invalid selection mode '" + bad + "'"));
    }
    call("select.byIds", {"[" + std::to_string(others[0]) + "]"});
    call("select.recallGroupWithTypeFilter", {3, "[]", "[]", "add"});
    EXPECT_EQ(selection, (std::vector<int32_t>{others[0], commander}));
    call("select.recallGroupWithTypeFilter", {3, R"(["Factory"])", "[]", "toggle"});
    EXPECT_TRUE(selection.empty()) << "the commander is no factory; toggle acts as default";
    call("select.recallGroup", {3, "add"});
    EXPECT_EQ(selection, std::vector<int32_t>{commander});
    call("select.forgetGroup", {3});
    call("select.forgetGroup", {99});  // unknown: nothing
    call("select.recallGroup", {3, "default"});
    EXPECT_TRUE(selection.empty());
    // A planet the world does not have selects nothing.
    call("select.commander");
    call("select.unitsOnPlanetWithTypeFilter", {7, "[]", "[]", "add"});
    EXPECT_EQ(selection, std::vector<int32_t>{commander});
    call("select.unitsOnPlanetWithTypeFilter", {0, R"(["Commander"])", "[]", "remove"});
    EXPECT_TRUE(selection.empty());
    call("select.empty");
}

TEST_F(ClientWorldGameTest, TheFocusedHolodecksCameraIsWhereTheWorldsSoundsAreHeard)
{
    ASSERT_TRUE(runUntil([] { return world() && settled() && !world()->getWorld().planets.empty(); }))
        << server->text();
    ASSERT_NE(world()->getWorld().audioDriver, nullptr);
    client::WorldAudioDriver& sounds = *world()->getWorld().audioDriver;
    const int32_t planet = world()->getWorld().planets[0]->id();
    const int32_t a = int32_t(call("game.createHolodeck", {"{}"}).toNumber(-1));
    const int32_t b = int32_t(call("game.createHolodeck", {"{}"}).toNumber(-1));
    client::Holodeck* first = game->findHolodeck(a);
    client::Holodeck* second = game->findHolodeck(b);
    ASSERT_TRUE(first && second);
    const ky::Quat<float> unturned{0, 0, 0, 1};
    first->setCamera(planet, {0, 0, 900}, unturned, 1, 0.75f, 1, 5000);
    second->setCamera(-1, {0, 0, 0}, unturned, 1, 0.75f, 1, 5000);
    // No holodeck focused: nothing moves the listener.
    const int32_t before = sounds.getListenerPlanet();
    frame();
    EXPECT_EQ(sounds.getListenerPlanet(), before);
    game->focusHolodeck(a);
    frame();
    EXPECT_EQ(sounds.getListenerPlanet(), planet);
    // A camera with a value that is not finite changes nothing.
    first->setCamera(-1, {0, 0, std::numeric_limits<float>::infinity()}, unturned, 1, 0.75f, 1, 5000);
    frame();
    EXPECT_EQ(sounds.getListenerPlanet(), planet);
    game->destroyHolodeck(b);
    game->destroyHolodeck(a);
    frame();
    EXPECT_EQ(sounds.getListenerPlanet(), planet) << "the last camera's place stays";
}

// A factory's queue through the unit bindings, read back from the stream:
// "unit.build" of 5 queues five, "unit.cancelBuild" of 5 takes them off
// again (the count goes negated), so the queue never holds more than five.
// Last of the suite: the factory may have begun a skirmisher meanwhile.
TEST_F(ClientWorldGameTest, AFactorysQueueTakesBuildsAndACancelTakesThemOff)
{
    constexpr const char kFactory[] = "/qv/units/vehicle_factory/vehicle_factory.json";
    constexpr const char kSkirmisher[] = "/qv/units/skirmisher/skirmisher.json";
    ASSERT_NO_FATAL_FAILURE(giveAtCommander(kFactory));
    ASSERT_TRUE(runUntil([&] { return unitOf(0, kFactory) >= 0; })) << server->text();
    const int32_t factory = unitOf(0, kFactory);
    // Skirmishers queued in the factory's state as the stream last gave it.
    const auto queued = [&] {
        int32_t n = 0;
        if (client::ClientUnit* u = world()->getWorld().findUnit(factory))
            for (const BuildOrderMessage& b : u->unitState().build_queue)
                if (b.mSpecId == kSkirmisher)
                    n += b.mNum;
        return n;
    };
    const int32_t holodeck = int32_t(call("game.createHolodeck", {"{}"}).toNumber(-1));
    game->focusHolodeck(holodeck);
    ASSERT_TRUE(call("select.byIds", {"[" + std::to_string(factory) + "]"}).toBool(false));
    int32_t most = 0;
    ASSERT_TRUE(call("unit.build", {kSkirmisher, 5, false}).toBool(false));
    ASSERT_TRUE(runUntil([&] {
        most = std::max(most, queued());
        return most >= 4;  // the first may have started already
    })) << server->text();
    ASSERT_TRUE(call("unit.cancelBuild", {kSkirmisher, 5, false}).toBool(false));
    ASSERT_TRUE(runUntil([&] {
        most = std::max(most, queued());
        return queued() <= 0;
    })) << "queued: " << queued() << "\n" << server->text();
    EXPECT_LE(most, 5);
    game->destroyHolodeck(holodeck);
    call("select.empty");
}

}  // namespace

// The holodeck calls as a page in the real browser makes them, against QV's
// client game joined to a real `server` on loopback: the page's panel gets
// the calls once the first holodeck exists; it places, focuses and
// destroys holodecks; it turns its camera onto the planet (read back
// through the "camera_type" message); clicks on the planet become the
// server's commands (its command log: "recvCmd move", "ping",
// "attackGround", planet orders with their values); "holodeck.raycast"
// answers what lies under points; the navigation debug switches draw the
// camera planet's nav world and its units' shapes; and bad values are
// refused, logged.
//
// One server, one client game and one page for the suite (SDL offscreen,
// Mesa, 320x240).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cmake/TestPaths.h"
#include "LoopbackClientGame.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/CircleOverlay.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/holodeck/HolodeckCoherentBinder.h"
#include "client/ui/UIBridge.h"
#include "client/view/HolodeckCamera.h"
#include "nav/NavWorld.h"
#include "nav/debug/NavDebugDraw.h"
#include "planet/PlanetBP.h"
#include "trelproto/records/OrderKind.h"

namespace {

using clienttest::LoopbackClientGame;

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";

class HolodeckCoherentBinderGameTest : public LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvbinder-", clienttest::commanderTestScript(qvtest::sourceDir()), 19);
        ASSERT_TRUE(runUntil([] {
            return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0 &&
                   !world()->getWorld().planets.empty() &&
                   world()->getWorld().findUnit(unitOf(0, kCommanderSpec))->getSpec() &&
                   world()->getWorld().planets[0]->hasTerrain();
        })) << server->text();
        call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
        panel = uint64_t(game->getUIBridge()->createPanel(
            ky::Json::parse(R"({"name": "binder_test", "src": "coui://ui/test/holodeck_binder.html"})"), 0));
        ASSERT_TRUE(runUntil([] { return text("ready") == "ready"; }));
    }
    static void TearDownTestSuite() { stopGame(); }

    static Coherent::UI::View* panelView() { return game->getUIBridge()->getPanel(panel)->view; }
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
    static std::string text(const std::string& id)
    {
        return evaluate("(document.getElementById('" + id + "') || {textContent: ''}).textContent");
    }
    // The page calls the binding; the JSON text of its answer, as shown.
    static std::string play(const std::string& binding, const std::string& argsJs = "[]")
    {
        static int calls = 0;
        const std::string id = "answer-" + std::to_string(++calls);
        return evaluate("window.play('" + id + "', '" + binding + "', " + argsJs + ")");
    }
    static size_t occurrences(const std::string& what)
    {
        const std::string all = server->text();
        size_t n = 0;
        for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1))
            ++n;
        return n;
    }
    // Every command sent before it has reached the server once its mark has.
    static void drain()
    {
        static int marks = 0;
        const std::string mark = "qv_binder_mark_" + std::to_string(++marks);
        game->findView(0)->getConnection()->sendMessage(mark);
        ASSERT_TRUE(runUntil([&] { return server->has("recvCmd msg " + mark); })) << server->text();
    }
    static client::ClientPlanet* planet() { return world()->getWorld().planets[0]; }
    // The holodeck's camera turned onto planet 0, as the page asks for it.
    static void lookAtThePlanet()
    {
        play("holodeck.focus", "[0]");
        client::Holodeck& h = *game->findHolodeck(0);
        client::Camera& camera = h.getCamera();
        ASSERT_TRUE(runUntil([&] {
            return camera.getViewport().right > 0 && game->findView(0)->arePlanetsReady() &&
                   !h.getPlanets().empty() && h.getPlanets()[0]->isReady();
        })) << server->text();
        play("camera.focusPlanet", "[0]");
        ASSERT_TRUE(runUntil([] {
            play("camera.setMode", "['planet']");
            const std::string shown = text("message-camera_type");
            return !shown.empty() && ky::Json::parse(shown).get("camera_type").toString() == "planet";
        }));
        ASSERT_TRUE(runUntil([&] { return !camera.isBlending(); }));
        // Over the commander, which stands on land.
        const ky::Vec3<float> at = world()->getWorld().findUnit(unitOf(0, kCommanderSpec))->unitState().pos;
        std::ostringstream look;
        look << "[JSON.stringify({planet_id: " << planet()->id() << ", location: [" << at.x << ", " << at.y << ", "
             << at.z << "]}), false]";
        play("camera.lookAt", look.str());
        for (int i = 0; i < 30; ++i)
            frame();
        ASSERT_TRUE(runUntil([&] { return !camera.isBlending(); }));
    }

    // The page selects the commander alone.
    static void selectTheCommander()
    {
        const int32_t commander = unitOf(0, kCommanderSpec);
        ASSERT_EQ(play("select.byIds", "[JSON.stringify([" + std::to_string(commander) + "])]"), "true");
        frame();
    }

    // The pixel whose ground is nearest the commander (so, land), found by
    // the page's raycast over a grid of the view.
    static std::string landPixel()
    {
        const ky::Json answer = ky::Json::parse(ky::Json::parse(play(
            "holodeck.raycast", "[0, JSON.stringify({units: false, features: false, points: "
                                "Array.from({length: 300}, (_, i) => [8 + 16 * (i % 20), 8 + 16 * Math.floor(i / 20)])})]"))
                                                    .toString());
        const ky::Vec3<float> at = world()->getWorld().findUnit(unitOf(0, kCommanderSpec))->unitState().pos;
        float best = 1e30f;
        std::string pixel = "160, 120";
        for (uint64_t i = 0; i < answer.get("results").size(); ++i) {
            const ky::Json pos = answer.get("results").at(i).get("pos");
            if (pos.size() != 3)
                continue;
            const ky::Vec3<float> p{float(pos.at(0).toNumber(0)), float(pos.at(1).toNumber(0)),
                                    float(pos.at(2).toNumber(0))};
            if (ky::length(p - at) < best) {
                best = ky::length(p - at);
                pixel = std::to_string(8 + 16 * (i % 20)) + ", " + std::to_string(8 + 16 * (i / 20));
            }
        }
        return pixel;
    }

    // A line logged since the last mark holds the text.
    static bool loggedSince(const std::string& what)
    {
        const std::vector<std::string> lines = log->all();
        for (size_t i = logMark; i < lines.size(); ++i)
            if (lines[i].find(what) != std::string::npos)
                return true;
        return false;
    }

    inline static uint64_t panel = 0;
    inline static size_t logMark = 0;
};

TEST_F(HolodeckCoherentBinderGameTest, ThePanelGetsTheCallsWithTheFirstHolodeckAndPlacesThem)
{
    client::HolodeckCoherentBinder* binder = game->getUIBridge()->getHolodeckBinder();
    EXPECT_TRUE(!binder || !binder->isBoundTo(*panelView()));
    // Not bound yet: the page's call finds no such binding.
    EXPECT_NE(play("holodeck.focus", "[0]"), "null");

    EXPECT_EQ(play("game.createHolodeck", "['{\"left\": 0, \"top\": 0, \"width\": 1, \"height\": 1}']"), "0");
    binder = game->getUIBridge()->getHolodeckBinder();
    ASSERT_NE(binder, nullptr);
    EXPECT_TRUE(binder->isBoundTo(*panelView()));
    EXPECT_EQ(play("holodeck.focus", "[0]"), "null");
    EXPECT_EQ(game->getFocusedHolodeck(), game->findHolodeck(0));

    // Placements: a width wins over "right"; an empty object gives the
    // edges (0, 1, 0, 1); a z-index is kept.
    client::Holodeck& h = *game->findHolodeck(0);
    const struct {
        const char* json;
        float left, top, right, bottom, z;
    } kMoves[] = {
        {R"({"left": 0.25, "width": 0.5, "right": 0.9, "top": 0, "bottom": 0.5, "zIndex": 3})", 0.25f, 0, 0.75f, 0.5f, 3},
        {"{}", 0, 1, 0, 1, 3},
        {R"({"left": 0, "top": 0, "right": 1, "bottom": 1})", 0, 0, 1, 1, 3},
    };
    for (const auto& m : kMoves) {
        SCOPED_TRACE(m.json);
        EXPECT_EQ(play("holodeck.move", std::string("[0, JSON.stringify(") + m.json + ")]"), "null");
        EXPECT_EQ(h.placement.left, m.left);
        EXPECT_EQ(h.placement.top, m.top);
        EXPECT_EQ(h.placement.right, m.right);
        EXPECT_EQ(h.placement.bottom, m.bottom);
        EXPECT_EQ(h.zIndex, m.z);
    }
    logMark = log->all().size();
    play("holodeck.move", "[7, '{}']");
    EXPECT_TRUE(loggedSince("holodeck.move error: Holodeck 7 not found"));
    play("holodeck.move", "[0, '{\"left\": 1e39}']");
    EXPECT_TRUE(loggedSince("holodeck.move error: the placement is not finite"));
    EXPECT_EQ(h.placement.left, 0);
    play("holodeck.visible", "[0, true]");
    EXPECT_TRUE(h.visible);

    // Ids: the last slot goes when destroyed; a freed id is reused; the
    // focus moves to the lowest live holodeck.
    EXPECT_EQ(play("game.createHolodeck", "['{}']"), "1");
    EXPECT_TRUE(binder->isBoundTo(*panelView()));  // bound once, kept
    play("holodeck.destroy", "[1]");
    EXPECT_EQ(game->findHolodeck(1), nullptr);
    EXPECT_EQ(play("game.createHolodeck", "['{}']"), "1");
    EXPECT_EQ(play("game.createHolodeck", "['{}']"), "2");
    play("holodeck.focus", "[2]");
    EXPECT_EQ(game->getFocusedHolodeck(), game->findHolodeck(2));
    play("holodeck.destroy", "[1]");
    play("holodeck.destroy", "[2]");
    EXPECT_EQ(game->getFocusedHolodeck(), game->findHolodeck(0));
    EXPECT_EQ(play("game.createHolodeck", "['{}']"), "1");
    play("holodeck.destroy", "[1]");
    logMark = log->all().size();
    play("holodeck.destroy", "[9]");
    EXPECT_TRUE(loggedSince("client::HolodeckCoherentBinder::holodeckDestroy 9"));
    EXPECT_FALSE(loggedSince("not found"));
    EXPECT_NE(game->findHolodeck(0), nullptr);
}

TEST_F(HolodeckCoherentBinderGameTest, ClicksOnThePlanetBecomeTheServersCommands)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    lookAtThePlanet();
    selectTheCommander();
    // Each click, on the land the commander stands on, is one command.
    const std::string at = landPixel();
    const struct {
        const char* binding;
        std::string args;
        const char* answer;
        const char* logged;  // the server's command log
    } kClicks[] = {
        {"holodeck.unitCommand", "[0, 'move', " + at + ", false]", "true", ": recvCmd move"},
        {"holodeck.unitGo", "[0, " + at + ", true]", "\"move\"", ": recvCmd move"},
        {"holodeck.unitCommand", "[0, 'attack', " + at + ", false]", "true", ": recvCmd attackGround"},
        {"holodeck.unitCommand", "[0, 'patrol', " + at + ", false]", "true", ": recvCmd patrol"},
    };
    for (const auto& c : kClicks) {
        SCOPED_TRACE(c.args);
        const size_t before = occurrences(c.logged);
        EXPECT_EQ(play(c.binding, c.args), c.answer);
        drain();
        EXPECT_EQ(occurrences(c.logged), before + 1) << server->text();
    }
    // A confirmation, of a command word or any other, starts the view's
    // effect at the click (its pixels: ClientViewDrawGameTest); a missing
    // holodeck starts none.
    client::ClientView& view = *game->findView(0);
    const uint64_t shown = view.getConfirmationCount();
    play("holodeck.showCommandConfirmation", "[0, 'move', " + at + "]");
    play("holodeck.showCommandConfirmation", "[0, 'dance', " + at + "]");
    play("holodeck.showCommandConfirmation", "[5, 'move', " + at + "]");
    EXPECT_EQ(view.getConfirmationCount(), shown + 2);
    // Words outside the table, and a missing holodeck: nothing sent.
    const size_t commands = occurrences(": recvCmd ");
    logMark = log->all().size();
    EXPECT_EQ(play("holodeck.unitCommand", "[0, 'dance', " + at + ", false]"), "false");
    EXPECT_EQ(play("holodeck.unitCommand", "[5, 'move', 160, 120, false]"), "false");
    EXPECT_TRUE(loggedSince("holodeck.unitCommand error: Holodeck 5 not found"));
    EXPECT_EQ(play("holodeck.unitGo", "[5, 160, 120, false]"), "\"\"");
    EXPECT_TRUE(loggedSince("holodeck.unitGo error: Holodeck 5 not found"));
    play("select.empty");
    EXPECT_EQ(play("holodeck.unitCommand", "[0, 'move', " + at + ", false]"), "false");
    EXPECT_EQ(play("holodeck.unitGo", "[0, " + at + ", false]"), "\"\"");
    drain();
    EXPECT_EQ(occurrences(": recvCmd "), commands + 1) << "only the drain's mark";

    // Planet orders, with the values the server receives.
    const float radius = planet()->getPlanetParams()->radius;
    const size_t moves = occurrences("recvCmd planetMMove");
    play("planet.movePlanet", "[0, -1, 7.5]");
    drain();
    EXPECT_EQ(occurrences("recvCmd planetMMove"), moves + 1) << server->text();
    std::ostringstream record;
    record << "planet move " << planet()->id() << " to 4294967295 radius " << (radius + 12500);
    EXPECT_TRUE(server->has(record.str())) << record.str() << "\n" << server->text();
    logMark = log->all().size();
    EXPECT_EQ(play("planet.attackPlanet", "[0, 0]"), "false");
    EXPECT_TRUE(loggedSince(
        "client::HolodeckCoherentBinder::attackPlanet source planet and target planet must be different"));
    EXPECT_EQ(play("planet.firePlanetWeapon", "[-1, 0]"), "false");
    EXPECT_TRUE(loggedSince("client::HolodeckCoherentBinder::firePlanetWeapon invalid planet index"));
    play("planet.changeSelectionState", "[-1, 'selected']");
    ASSERT_NE(world()->getWorld().getSystemCircle(), nullptr);
    EXPECT_EQ(world()->getWorld().getSystemCircle()->getState(), client::CircleOverlay::Selected);
    play("planet.changeSelectionState", "[-1, 'none']");
}

TEST_F(HolodeckCoherentBinderGameTest, DragsArmTheViewsCommandModeAndEndInOrders)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    lookAtThePlanet();
    selectTheCommander();
    client::ClientView& view = *game->findView(0);
    client::Holodeck& h = *game->findHolodeck(0);
    const std::string at = landPixel();
    const int32_t x = std::stoi(at.substr(0, at.find(','))), y = std::stoi(at.substr(at.find(',') + 1));
    auto pointerAt = [](int32_t px, int32_t py) {
        game->getClientInterface().input.mouse.current = {px, py};
    };

    // A drag begins 50 pixels from the pointer, not 49.
    pointerAt(x + 49, y);
    EXPECT_EQ(play("holodeck.unitBeginCommand", "[0, 'patrol', " + at + "]"), "false");
    EXPECT_EQ(view.getCommandOrderKind(), client::ClientView::kNoCommand);
    pointerAt(x + 30, y + 40);
    EXPECT_EQ(play("holodeck.unitBeginCommand", "[0, 'patrol', " + at + "]"), "true");
    EXPECT_EQ(h.commandPreviewMode, 2);
    EXPECT_EQ(view.getCommandOrderKind(), int32_t(OrderKind::Patrol));
    EXPECT_EQ(view.getCommandPlanet(), planet());

    // Released on the land: one patrol of the sphere, and the view's
    // command mode over.
    const size_t patrols = occurrences(": recvCmd patrol");
    EXPECT_EQ(play("holodeck.unitEndCommand", "[0, 'patrol', " + at + ", false]"), "true");
    drain();
    EXPECT_EQ(occurrences(": recvCmd patrol"), patrols + 1) << server->text();
    EXPECT_EQ(h.commandPreviewMode, 0);
    EXPECT_EQ(view.getCommandOrderKind(), client::ClientView::kNoCommand);
    EXPECT_EQ(view.getCommandPlanet(), nullptr);
    EXPECT_EQ(play("holodeck.unitEndCommand", "[0, 'patrol', " + at + ", false]"), "false") << "nothing armed";

    // A drawn move: the commander's own move onto the path.
    pointerAt(x + 30, y + 40);
    ASSERT_EQ(play("holodeck.unitBeginCommand", "[0, 'move', " + at + "]"), "true");
    EXPECT_EQ(h.commandPreviewMode, 5);
    EXPECT_EQ(view.getCommandOrderKind(), int32_t(OrderKind::Move));
    const size_t moves = occurrences(": recvCmd move");
    EXPECT_EQ(play("holodeck.unitEndCommand", "[0, 'move', " + at + ", false]"), "true");
    drain();
    EXPECT_EQ(occurrences(": recvCmd move"), moves + 1) << server->text();
    EXPECT_EQ(view.getCommandOrderKind(), client::ClientView::kNoCommand);
    EXPECT_TRUE(view.getPathPoints().empty());

    // A drag over the ground with nothing hovered draws a move path; each
    // way out of it ends the view's command mode.
    const struct {
        const char* why;
        std::string binding, args;
    } kEnds[] = {
        {"cancelled", "holodeck.unitCancelCommand", "[0]"},
        {"the area mode ended", "arch.endAreaCommandMode", "[]"},
        {"a click's command", "holodeck.unitCommand", "[0, 'dance', " + at + ", false]"},
    };
    for (const auto& e : kEnds) {
        SCOPED_TRACE(e.why);
        pointerAt(x + 30, y + 40);
        ASSERT_EQ(play("holodeck.unitBeginGo", "[0, " + at + ", true]"), "\"move\"");
        EXPECT_EQ(h.commandPreviewMode, 5);
        EXPECT_EQ(view.getCommandOrderKind(), int32_t(OrderKind::Move));
        play(e.binding, e.args);
        EXPECT_EQ(h.commandPreviewMode, 0);
        EXPECT_EQ(view.getCommandOrderKind(), client::ClientView::kNoCommand);
        EXPECT_TRUE(view.commandPath.empty());
    }
    // Without "allow move" nothing is begun over bare ground.
    EXPECT_EQ(play("holodeck.unitBeginGo", "[0, " + at + ", false]"), "\"\"");
    EXPECT_EQ(view.getCommandOrderKind(), client::ClientView::kNoCommand);
    pointerAt(-1, -1);
}

TEST_F(HolodeckCoherentBinderGameTest, TargetRequestsEndWithTheirMarkerHidden)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    lookAtThePlanet();
    client::ClientInterface& ui = game->getClientInterface();
    client::ClientView& view = *game->findView(0);
    const ky::Vec3<float> at = world()->getWorld().findUnit(unitOf(0, kCommanderSpec))->unitState().pos;
    const struct {
        const char* start;
        const char* startArgs;
        const char* end;
        bool client::ClientInterface::*request;
    } kRequests[] = {
        {"holodeck.startRequestValidTargetPosition", "[]", "holodeck.endRequestValidTargetPosition",
         &client::ClientInterface::validTargetRequest},
        {"holodeck.startRequestInterplanetaryTarget", "[0]", "holodeck.endRequestInterplanetaryTarget",
         &client::ClientInterface::interplanetaryRequest},
    };
    for (const auto& r : kRequests) {
        SCOPED_TRACE(r.start);
        play(r.start, r.startArgs);
        EXPECT_TRUE(ui.*r.request);
        // Where the interface's update marks the target it found.
        view.showLaunchTarget(at, ky::Quat<float>());
        ASSERT_TRUE(view.isLaunchTargetShown());
        play(r.end);
        EXPECT_FALSE(ui.*r.request);
        EXPECT_FALSE(view.isLaunchTargetShown());
    }
    logMark = log->all().size();
    play("holodeck.startRequestInterplanetaryTarget", "[7]");
    EXPECT_TRUE(loggedSince(
        "client::ClientInterface::startWaitForInterplanetaryTargetPosition souce planet index is invalid."));
    EXPECT_FALSE(ui.interplanetaryRequest);
}

TEST_F(HolodeckCoherentBinderGameTest, DisplayTogglesFlipWhatTheViewsDraw)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    client::ClientInterface& ui = game->getClientInterface();
    client::ClientView& view = *game->findView(0);
    const client::InterfaceDisplayState before = ui.displayState;
    const client::DisplaySettings options = ui.displaySettings;
    const bool ar = view.arSwitch;
    const struct {
        const char* binding;
        bool client::InterfaceDisplayState::*drawn;
        bool client::DisplaySettings::*option;
    } kToggles[] = {
        {"arch.toggleSIcons", &client::InterfaceDisplayState::strategicIconsHidden,
         &client::DisplaySettings::neverShowStrategicIcons},
        {"arch.toggleMetalSpotIcons", &client::InterfaceDisplayState::metalSpotIconsShown,
         &client::DisplaySettings::showMetalIcons},
        {"arch.toggleHealthBars", &client::InterfaceDisplayState::healthBarsHidden,
         &client::DisplaySettings::neverShowStatusBars},
        {"arch.toggleAR", &client::InterfaceDisplayState::overlayHidden, &client::DisplaySettings::cinematic},
    };
    for (const auto& t : kToggles) {
        SCOPED_TRACE(t.binding);
        EXPECT_EQ(play(t.binding), "null");
        EXPECT_NE(ui.displayState.*t.drawn, before.*t.drawn);
        EXPECT_NE(ui.displaySettings.*t.option, options.*t.option);
        play(t.binding);
        EXPECT_EQ(ui.displayState.*t.drawn, before.*t.drawn);
        EXPECT_EQ(ui.displaySettings.*t.option, options.*t.option);
    }
    EXPECT_EQ(view.arSwitch, ar) << "flipped twice";

    // The overlay's scenes leave the view's drawing list and come back.
    frame();
    const size_t shown = view.getSceneList().size();
    play("arch.toggleAR");
    EXPECT_NE(view.arSwitch, ar);
    frame();
    EXPECT_LT(view.getSceneList().size(), shown);
    play("arch.toggleAR");
    EXPECT_EQ(view.arSwitch, ar);
    frame();
    EXPECT_EQ(view.getSceneList().size(), shown);
}

TEST_F(HolodeckCoherentBinderGameTest, TheNavDebugBindingsSwitchTheCameraPlanetsDrawing)
{
    lookAtThePlanet();
    client::ClientPlanet& p = *planet();
    ASSERT_NE(p.getNavWorld(), nullptr);
    ASSERT_EQ(p.getNavDebugDraw(), nullptr);
    const int32_t commander = unitOf(0, kCommanderSpec);

    EXPECT_EQ(play("arch.toggleNavDebug"), "null");
    NavDebugDraw* drawer = p.getNavDebugDraw();
    ASSERT_NE(drawer, nullptr);
    frame();
    frame();
    // The frame binds it to the planet's nav world; the commander (a
    // sphere body) gets its solid shape from the view and its box from the
    // camera step.
    EXPECT_EQ(p.getNavWorld()->state->debugDraw, drawer);
    ASSERT_NE(p.navDebugItem(commander), nullptr);
    EXPECT_FALSE(p.navDebugItem(commander)->getInstances().empty());
    EXPECT_EQ(nav::debugBoxes().count(commander), 1u);
    play("arch.setNavDebug", "[true]");
    EXPECT_EQ(p.getNavDebugDraw(), drawer) << "on keeps the drawing it has";

    play("arch.toggleNavDebug");
    EXPECT_EQ(p.getNavDebugDraw(), nullptr);
    EXPECT_EQ(p.getNavWorld()->state->debugDraw, nullptr);
    EXPECT_EQ(p.navDebugItem(commander), nullptr);
    EXPECT_EQ(nav::debugBoxes().count(commander), 0u);
    frame();
    EXPECT_EQ(p.navDebugItem(commander), nullptr);

    play("arch.setNavDebug", "[true]");
    EXPECT_NE(p.getNavDebugDraw(), nullptr);
    play("arch.setNavDebug", "[false]");
    EXPECT_EQ(p.getNavDebugDraw(), nullptr);
}

TEST_F(HolodeckCoherentBinderGameTest, RaycastsAndCameraValuesFromThePage)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    lookAtThePlanet();
    // The ground under a point of the view; nothing in a corner of space;
    // units and features left out when asked.
    const ky::Json answer = ky::Json::parse(ky::Json::parse(play(
        "holodeck.raycast", "[0, JSON.stringify({points: [[" + landPixel() + "], [0, 0]], units: false, features: false})]"))
                                                .toString());
    ASSERT_EQ(answer.get("results").size(), 2u) << answer.toString();
    const ky::Json hit = answer.get("results").at(0);
    EXPECT_EQ(hit.get("pos").size(), 3u) << answer.toString();
    EXPECT_EQ(hit.get("orient").size(), 4u);
    EXPECT_FALSE(hit.has("units"));
    EXPECT_EQ(answer.get("results").at(1).toString(""), "{}");
    EXPECT_EQ(answer.get("planet").toNumber(-1), 0);
    // Too many points, or none: refused, logged.
    logMark = log->all().size();
    EXPECT_EQ(play("holodeck.raycast", "[0, JSON.stringify({points: Array(1025).fill([1, 1])})]"), "\"\"");
    EXPECT_TRUE(loggedSince("holodeck.raycast error: 1025 points, at most 1024"));
    EXPECT_EQ(play("holodeck.raycast", "[0, '{}']"), "\"\"");
    EXPECT_TRUE(loggedSince("holodeck.raycast error: No points"));

    // Camera values that are not finite never reach the controller.
    client::CameraController* c = game->findHolodeck(0)->getViewCamera().getCamera().activeController();
    ASSERT_NE(c, nullptr);
    logMark = log->all().size();
    play("camera.zoom", "[1e39]");
    EXPECT_TRUE(loggedSince("camera.zoom: refused, the value is not a finite number"));
    play("camera.pan", "[0, -1e39]");
    EXPECT_TRUE(loggedSince("camera.pan: refused, the value is not a finite number"));
    play("camera.lookAt",
         "[JSON.stringify({planet_id: " + std::to_string(planet()->id()) + ", location: [0, 0, 1e40]}), false]");
    EXPECT_TRUE(loggedSince("client::HolodeckCoherentBinder::cameraLookAt invalid location provided: "));
    play("camera.lookAt", "['{\"location\": [0, 0, 1]}', false]");
    EXPECT_TRUE(loggedSince("client::HolodeckCoherentBinder::cameraLookAt malformed message."));

    // Freezing stops all three; allowing zoom again brings back zoom alone.
    play("camera.freeze", "[true]");
    play("camera.setAllowZoom", "[true]");
    EXPECT_TRUE(c->allowZoom);
    EXPECT_FALSE(c->allowRoll);
    EXPECT_FALSE(c->allowPan);
    play("camera.freeze", "[false]");
    EXPECT_TRUE(c->allowPan);

    // The skybox's colour takes its arguments as red, blue, green, alpha.
    play("skybox.changeOverlayColor", "[1, 0, 0.5, 1]");
    EXPECT_EQ(game->findView(0)->skyboxOverlayColour, (std::array<float, 4>{1, 0.5f, 0, 1}));
    play("skybox.changeOverlayColor", "[1, 1e39, 0.5, 1]");
    EXPECT_EQ(game->findView(0)->skyboxOverlayColour, (std::array<float, 4>{1, 0.5f, 0, 1}));
    const bool sky = game->findView(0)->skyboxVisible;
    play("skybox.toggle");
    EXPECT_NE(game->findView(0)->skyboxVisible, sky);
    play("arch.setIconScale", "[2.5]");
    EXPECT_EQ(game->getClientInterface().iconScale, 2.5f);
    play("arch.setIconScale", "[1e39]");
    EXPECT_EQ(game->getClientInterface().iconScale, 2.5f);
}

// A page that asks a camera still in space to look at a point of a planet
// (the first sight of a game does, as soon as the planet is ready) gets
// the planet's own camera over that point at the zoom asked: the space
// camera keeps neither, and the planet camera it would hand over to later
// opens wherever it likes.
TEST_F(HolodeckCoherentBinderGameTest, ALookAtFromSpaceIsThePlanetCamerasToTake)
{
    lookAtThePlanet();
    client::Holodeck& h = *game->findHolodeck(0);
    client::Camera& camera = h.getCamera();
    ASSERT_TRUE(runUntil([&] {
        play("camera.setMode", "['space']");
        return camera.activeController() && camera.activeController()->getKind() == client::kCameraSpace &&
               !camera.isBlending();
    }));
    const ky::Vec3<float> at = world()->getWorld().findUnit(unitOf(0, kCommanderSpec))->unitState().pos;
    std::ostringstream look;
    look << "[JSON.stringify({planet_id: " << planet()->id() << ", location: [" << at.x << ", " << at.y << ", "
         << at.z << "], zoom: 'surface'}), false]";
    play("camera.lookAt", look.str());
    ASSERT_NE(camera.activeController(), nullptr);
    ASSERT_EQ(camera.activeController()->getKind(), client::kCameraPlanet);
    ASSERT_TRUE(runUntil([&] { return !camera.isBlending(); }));
    for (int i = 0; i < 10; ++i)
        frame();
    const ky::Vec3<float> focus = camera.activeController()->focusPoint();
    EXPECT_GT(ky::dot(ky::normalize(focus), ky::normalize(at)), 0.9999f)
        << focus.x << ", " << focus.y << ", " << focus.z;
    // The surface zoom: as close as the planet camera comes (100 above
    // the ground; the test window is too narrow for the band to be named
    // "surface").
    EXPECT_LT(ky::length(camera.targetPose().position - focus), 101.0f);
}

}  // namespace

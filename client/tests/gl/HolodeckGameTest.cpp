// A holodeck in a real game over loopback (a `server` child, the client
// game on SDL offscreen Mesa at 320 x 240): it starts on the space camera,
// switches to a planet camera at "celestial" when its view's planets are
// ready, hovers the unit under the mouse through its pick (a push every
// frame, one empty push when the hover ends), and tracks and cycles units.
// A page in the real browser engine keeps every camera message it got.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "gl/LoopbackClientGame.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/net/ServerLink.h"
#include "client/view/HolodeckCamera.h"
#include "client/ui/UIBridge.h"
#include "ky/Json.h"
#include "vorl/platform/KeyCodes.h"
#include "vorl/platform/UIEvent.h"

namespace {

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";

// The camera messages, in arrival order, as one JSON array's text.
constexpr const char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>holodeck</title></head>
<body style="margin:0;background:transparent">
<script>
var got = [];
engine.on('process_message', function (text) {
  var m = JSON.parse(text);
  if (/^(camera_type|camera_movement|focus_planet_changed|zoom_level|camera_tracking)$/.test(m.message_type))
    got.push(m);
});
engine.call('panel.ready', gPanelPageId, []).then(function () { document.title = 'ready'; });
</script>
</body></html>
)";

// The message's text with its "location" (checked to be three numbers)
// written as "L", so that its keys and the other values compare as text.
std::string shape(ky::Json m)
{
    const ky::Json at = m.get("location");
    if (at.type() == ky::Json::TYPE_Object && at.get("x").type() == ky::Json::TYPE_Number &&
        at.get("y").type() == ky::Json::TYPE_Number && at.get("z").type() == ky::Json::TYPE_Number)
        m.set("location", ky::Json("L"));
    return m.toString();
}

class HolodeckGameTest : public clienttest::LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvholodeck-game-", clienttest::commanderTestScript(qvtest::sourceDir()), 17);
        ky::Json files = ky::Json::makeObject();
        files.set("/ui/test/holodeck_page.html", ky::Json(std::string(kPage)));
        ASSERT_TRUE(call("file.mountMemoryFiles", {files.toString("{}")}).toBool(false));
        panel = uint64_t(game->getUIBridge()->createPanel(
            ky::Json::parse(R"({"name": "holodeck_test", "src": "coui://ui/test/holodeck_page.html",
                                "noInput": true})"),
            0));
        ASSERT_TRUE(runUntil([] { return evaluate("document.title") == "ready"; }));
        call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
        // Made while the view's planets are still building.
        planetsReadyAtCreation = game->findView(0)->arePlanetsReady();
        createdAt = ui().messages().size();
        id = int32_t(call("game.createHolodeck", {R"({"left": 0, "top": 0, "width": 1, "height": 1})"}).toNumber(-1));
        ASSERT_GE(id, 0);
        game->focusHolodeck(id);
    }
    static void TearDownTestSuite() { stopGame(); }

    static client::Holodeck& deck() { return *game->findHolodeck(id); }
    static int32_t kind() { return deck().getCamera().activeController()->getKind(); }
    // The expression's value in the page, frames run while it answers.
    static std::string evaluate(const std::string& expression) { return evaluateInPanel(panel, expression); }
    // The camera messages the page got, oldest first.
    static std::vector<ky::Json> pageMessages()
    {
        const ky::Json list = ky::Json::parse(evaluate("JSON.stringify(got)"));
        std::vector<ky::Json> out;
        for (uint64_t i = 0; i < list.size(); ++i)
            out.push_back(list.at(i));
        return out;
    }
    // The messages the bridge was asked to send since the holodeck's
    // creation (its record, before any rate or readiness rule).
    static std::vector<ky::Json> sentSince(size_t first, const std::string& type)
    {
        std::vector<ky::Json> out;
        const std::deque<ky::Json> all = ui().messages();
        for (size_t i = first; i < all.size(); ++i)
            if (all[i].get("message_type").toString() == type)
                out.push_back(all[i]);
        return out;
    }
    static void moveMouse(int32_t x, int32_t y)
    {
        vorl::UIEvent e;
        e.type = vorl::UIEvent::MouseMotion;
        e.a = vorl::packMousePosition(x, y);
        game->dispatch(e);
    }
    // Where a point of the camera's frame shows in the window, or (-1, -1)
    // behind the camera.
    static std::pair<int32_t, int32_t> project(const ky::Vec3<float>& p)
    {
        const client::Camera& c = deck().getCamera();
        const ky::Vec3<float> v = c.getViewMatrix().transformPoint(p);
        const float* m = c.getProjection().m;
        const float cx = m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12];
        const float cy = m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13];
        const float cw = m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15];
        if (cw <= 0)
            return {-1, -1};
        const client::Holodeck::PixelRect& r = deck().viewport;
        return {r.left + int32_t((cx / cw + 1) / 2 * float(r.right - r.left)),
                r.top + int32_t((1 - cy / cw) / 2 * float(r.bottom - r.top))};
    }

    // The player's own army in vision (as ClientUnitGameTest sets it: the
    // server's vision bits reach the interface with more bits than the
    // game has armies, so the interface never hands them on), so its units
    // are selectable.
    static void seeOwnArmy()
    {
        client::ClientWorld& w = world()->getWorld();
        w.viewer.viewerArmyId = w.armyEntityId(0);
        w.viewer.visionArmyIds = {w.armyEntityId(0)};
        w.updateObservability();
    }

    // The planet camera brought down to the commander by tracking it (the
    // air level), then left standing still over it; the commander's unit.
    static client::ClientUnit* cameraOnTheCommander()
    {
        client::ClientUnit* unit = nullptr;
        [&] {
            ASSERT_TRUE(runUntil([] { return kind() == client::kCameraPlanet && unitOf(0, kCommanderSpec) >= 0; }))
                << server->text();
            const int32_t commander = unitOf(0, kCommanderSpec);
            seeOwnArmy();
            client::ClientInterface& player = game->getClientInterface();
            player.selection = std::vector<int32_t>{commander};
            unit = world()->getWorld().findUnit(commander);
            ASSERT_NE(unit, nullptr);
            // On the commander's planet (the planet camera starts without
            // one, at the system's view).
            const client::ClientPlanet* planet = world()->getWorld().findPlanet(unit->planetId());
            ASSERT_NE(planet, nullptr);
            const std::optional<ky::Json> focused = deck().getViewCamera().callBinding(
                "camera.focusPlanet", ky::Json::parse("[" + std::to_string(planet->planetIndex()) + "]"));
            ASSERT_TRUE(focused);
            deck().setTracking(true, -1, false, false);
            ASSERT_TRUE(deck().tracking);
            auto central = [&] {
                const auto [px, py] = project(unit->unitState().pos);
                return px >= 8 && px < 312 && py >= 8 && py < 232;
            };
            auto onItsPlanet = [&] {
                const client::CameraController* c = deck().getCamera().activeController();
                return c && c->getPlanetId() == unit->planetId();
            };
            ASSERT_TRUE(runUntil([&] { return !deck().getCamera().isBlending() && onItsPlanet() && central(); }))
                << "the camera came down";
            deck().setTracking(false, -1, false, false);
            player.selection = std::vector<int32_t>{};
            // Until the camera stands still (a loaded machine's long frames
            // glide it past the pixel the mouse is put on).
            ky::Vec3<float> last = deck().getCamera().getCurrentPose().position;
            ASSERT_TRUE(runUntil([&] {
                const ky::Vec3<float> now = deck().getCamera().getCurrentPose().position;
                const bool still = ky::length(now - last) < 0.01f;
                last = now;
                return still;
            }));
        }();
        return unit;
    }

    inline static uint64_t panel = 0;
    inline static int32_t id = -1;
    inline static bool planetsReadyAtCreation = false;
    inline static size_t createdAt = 0;
};

TEST_F(HolodeckGameTest, StartsInSpaceAndTakesThePlanetCameraWhenThePlanetsAreReady)
{
    ASSERT_FALSE(planetsReadyAtCreation) << "the holodeck came after the planets";
    client::ClientView& view = *game->findView(0);
    bool spaceWhileBuilding = true;
    ASSERT_TRUE(runUntil([&] {
        if (!view.arePlanetsReady())
            spaceWhileBuilding = spaceWhileBuilding && kind() == client::kCameraSpace;
        return kind() == client::kCameraPlanet;
    })) << server->text();
    EXPECT_TRUE(spaceWhileBuilding);
    EXPECT_TRUE(view.arePlanetsReady());
    EXPECT_EQ(deck().getCamera().activeController()->getPlanetId(), -1);

    const std::string hid = std::to_string(id);
    const size_t planets = deck().getPlanets().size();
    ASSERT_GT(planets, 0u);
    // What the bridge was asked to send, in order: the first controller's
    // kind at creation, then the switch.
    const std::vector<ky::Json> types = sentSince(createdAt, "camera_type");
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(shape(types[0]), R"({"message_type":"camera_type","camera_type":"space","holodeck_id":)" + hid +
                                   R"(,"location":"L"})");
    EXPECT_EQ(shape(types[1]), R"({"message_type":"camera_type","camera_type":"planet","holodeck_id":)" + hid +
                                   R"(,"location":"L"})");
    const std::vector<ky::Json> focus = sentSince(createdAt, "focus_planet_changed");
    ASSERT_FALSE(focus.empty());
    EXPECT_EQ(shape(focus[0]), R"({"message_type":"focus_planet_changed","focus_planet":)" +
                                   std::to_string(planets) + R"(,"focus_planet_id":-1,"location":"L","holodeck_id":)" +
                                   hid + "}");
    const std::vector<ky::Json> zoom = sentSince(createdAt, "zoom_level");
    ASSERT_FALSE(zoom.empty());
    EXPECT_EQ(zoom[0].toString(),
              R"({"message_type":"zoom_level","payload":{"zoom_level":"celestial","holodeck_id":)" + hid + "}}");

    // The page got them too (it was ready first), in the same order.
    const std::vector<ky::Json> page = pageMessages();
    std::vector<std::string> order;
    for (const ky::Json& m : page)
        if (m.get("message_type").toString() != "camera_movement")
            order.push_back(m.get("message_type").toString() + ":" +
                            m.get("camera_type").toString(m.get("payload").get("zoom_level").toString().c_str()));
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(order[0], "camera_type:space");
    EXPECT_EQ(order[1], "camera_type:planet");
    EXPECT_EQ(order[2], "focus_planet_changed:");
    EXPECT_EQ(order[3], "zoom_level:celestial");
    for (const ky::Json& m : page) {
        if (m.get("message_type").toString() != "camera_movement")
            continue;
        ky::Json want = ky::Json::makeObject();
        for (const char* flag : {"isPanning", "isZooming", "isSpinning", "isGrabbed"})
            want.set(flag, ky::Json(m.get(flag).toBool(false)));
        want.set("message_type", ky::Json("camera_movement"));
        want.set("holodeck_id", ky::Json(double(id)));
        want.set("location", ky::Json("L"));
        EXPECT_EQ(shape(m), want.toString());
    }
}

TEST_F(HolodeckGameTest, TheUnitUnderTheMouseIsHoveredEveryFrameAndTheEndOnce)
{
    client::ClientUnit* unit = nullptr;
    ASSERT_NO_FATAL_FAILURE(unit = cameraOnTheCommander());
    const int32_t commander = unit->id();
    // The mouse kept on the commander's pixel (the camera may still glide).
    auto onUnit = [&] {
        const auto [px, py] = project(unit->unitState().pos);
        moveMouse(px, py);
    };
    // A loaded machine may give the first frames before the pick answers:
    // the hover takes up to 100 frames with the mouse kept on the unit.
    for (int i = 0; i < 100 && deck().hoverId != commander; ++i) {
        onUnit();
        frame();
    }
    ASSERT_EQ(deck().hoverId, commander);
    EXPECT_EQ(deck().getHoverEntity(), unit);
    size_t before = ui().messagesOfType("hover").size();
    for (int i = 0; i < 5; ++i) {
        onUnit();
        frame();
    }
    const std::vector<ky::Json> hovered = ui().messagesOfType("hover");
    EXPECT_EQ(hovered.size(), before + 5) << "one push a frame while it lasts";
    EXPECT_TRUE(hovered.back().get("payload").has("location")) << hovered.back().toString();
    EXPECT_EQ(deck().hoverId, commander);

    // Off every unit: one empty push, then none.
    moveMouse(1, 1);
    before = hovered.size();
    for (int i = 0; i < 5; ++i)
        frame();
    const std::vector<ky::Json> after = ui().messagesOfType("hover");
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back().get("payload").toString(), "{}");
    EXPECT_EQ(deck().hoverId, -1);
}

TEST_F(HolodeckGameTest, TrackingCyclesTheSetAndAnEmptyRequestReportsNothing)
{
    ASSERT_TRUE(runUntil([] { return unitOf(0, kCommanderSpec) >= 0; })) << server->text();
    seeOwnArmy();
    const int32_t commander = unitOf(0, kCommanderSpec);
    // A skirmisher where the commander stands, finished and seen (the
    // army's AI builds units of its own too: any other finished one does).
    const ky::Vec3<float> at = world()->getWorld().findUnit(commander)->unitState().pos;
    std::ostringstream give;
    give << R"({"message_type": "test_give_unit", "payload": {"position": [)" << at.x << ", " << at.y << ", " << at.z
         << "]}}";
    call("conn_send_message", {give.str()});
    int32_t other = -1;
    ASSERT_TRUE(runUntil([&] {
        for (const auto& [eid, e] : world()->getWorld().entities)
            if (client::ClientUnit* u = e->asUnit(); u && u->armyIndex() == 0 && eid != commander &&
                                                     u->unitState().health > 0 && u->unitState().built_frac >= 1 &&
                                                     u->getSpec() && u->isSelectable())
                other = eid;
        return other >= 0;
    })) << server->text();
    client::ClientInterface& player = game->getClientInterface();
    client::Holodeck& h = deck();
    h.stopTracking();
    h.trackedIds.clear();
    const std::string hid = std::to_string(id);
    player.selection = std::vector<int32_t>{commander, other};
    player.selection.refresh();
    ASSERT_EQ(player.selection.getIds().size(), 2u) << "both selectable";
    h.setTracking(true, -1, false, false);
    ASSERT_TRUE(h.tracking);
    EXPECT_EQ(h.trackedIndex, 0u);
    const int32_t first = h.trackedUnit;
    // The same set again: the next unit, then round to the first.
    auto dump = [&] {
        std::string t = "tracked:";
        for (int32_t i : h.trackedIds)
            t += " " + std::to_string(i);
        t += "; selected:";
        for (int32_t i : player.selection.getIds())
            t += " " + std::to_string(i);
        return t + "; commander " + std::to_string(commander) + ", other " + std::to_string(other);
    };
    EXPECT_EQ(h.trackedIds.size(), 2u) << dump();
    h.setTracking(true, -1, false, false);
    EXPECT_EQ(h.trackedIndex, 1u) << dump();
    EXPECT_NE(h.trackedUnit, first);
    EXPECT_TRUE(h.trackedUnit == commander || h.trackedUnit == other);
    h.setTracking(true, -1, false, false);
    EXPECT_EQ(h.trackedIndex, 0u);
    EXPECT_EQ(h.trackedUnit, first);
    const ky::Json last = ui().messagesOfType("camera_tracking").back();
    EXPECT_EQ(shape(last), R"({"message_type":"camera_tracking","camera_type":"planet","holodeck_id":)" + hid +
                               R"(,"location":"L","tracking":true,"tracked_unit":)" + std::to_string(first) +
                               R"(,"tracked_units":)" + h.trackedUnitsJson().toString() +
                               R"(,"tracked_unit_index":0})");
    // Another set starts over at its first unit.
    player.selection = std::vector<int32_t>{other};
    h.setTracking(true, -1, false, false);
    EXPECT_EQ(h.trackedIndex, 0u);
    EXPECT_EQ(h.trackedUnit, other);
    EXPECT_EQ(h.trackedIds.size(), 1u);
    frame();
    EXPECT_TRUE(h.tracking) << "the frame's step keeps following";
    // Clicks in the holodeck: the second button (an order) keeps tracking,
    // the first ends it.
    auto click = [](int32_t button) {
        vorl::UIEvent e;
        e.type = vorl::UIEvent::MouseButton;
        e.a = vorl::packMousePosition(100, 100);
        e.b = int32_t(uint32_t(button) << 8);
        game->dispatch(e);
        e.b |= 1 << 16;
        game->dispatch(e);
    };
    click(vorl::MouseRight);
    EXPECT_TRUE(h.tracking);
    click(vorl::MouseLeft);
    EXPECT_FALSE(h.tracking);
    EXPECT_EQ(ui().messagesOfType("camera_tracking").back().get("tracked_unit").toNumber(0), -1);

    // A second holodeck with nothing to track: tracking stays off and the
    // message says so.
    player.selection = std::vector<int32_t>{};
    const int32_t second = int32_t(call("game.createHolodeck", {R"({"left": 0, "top": 0, "width": 0.5})"}).toNumber(-1));
    ASSERT_GE(second, 0);
    client::Holodeck& empty = *game->findHolodeck(second);
    empty.setTracking(true, -1, false, true);
    EXPECT_FALSE(empty.tracking);
    const ky::Json off = ui().messagesOfType("camera_tracking").back();
    EXPECT_EQ(off.get("holodeck_id").toNumber(-1), second);
    EXPECT_FALSE(off.get("tracking").toBool(true));
    EXPECT_EQ(off.get("tracked_unit").toNumber(0), -1);
    EXPECT_EQ(off.get("tracked_units").toString(), "[]");

    // Focus turns a follow relation round: the holodeck that was copied
    // now copies the focused one, whose own tracking ends.
    empty.tracking = true;
    empty.followHolodeck = id;
    game->focusHolodeck(second);
    EXPECT_TRUE(empty.focused);
    EXPECT_FALSE(deck().focused);
    EXPECT_FALSE(empty.tracking);
    EXPECT_TRUE(deck().tracking);
    EXPECT_EQ(deck().followHolodeck, second);
    EXPECT_EQ(deck().trackedUnit, -1);
    const ky::Json handed = ui().messagesOfType("camera_tracking").back();
    EXPECT_EQ(handed.get("holodeck_id").toNumber(-1), second);
    EXPECT_FALSE(handed.get("tracking").toBool(true));
    // The follower reports its unsigned none while it copies the other.
    deck().sendCameraTracking();
    EXPECT_EQ(ui().messagesOfType("camera_tracking").back().get("tracked_unit").toNumber(0), 4294967295.0);
    frame();
    EXPECT_TRUE(deck().tracking) << "copying the other holodeck's camera";
    deck().stopTracking();
    game->focusHolodeck(id);
    game->destroyHolodeck(second);
}

}  // namespace

namespace {

// The order-display keys as the views' entities are told of them: shift
// while held, caps lock from one press to the next.
TEST_F(HolodeckGameTest, ShiftAndCapsLockAreTheOrderDisplayKeys)
{
    const client::ClientInterface& player = game->getClientInterface();
    auto key = [](int32_t code, bool released) {
        vorl::UIEvent e;
        e.type = vorl::UIEvent::Key;
        e.a = code;
        e.b = released ? 1 : 0;
        game->dispatch(e);
        frame();
    };
    frame();
    EXPECT_FALSE(player.viewFlags.keyAction);
    const struct {
        int32_t code;
        bool released;
        bool held;  // the flag after the event's frame
    } steps[] = {
        {vorl::KeyLeftShift, false, true},  {vorl::KeyLeftShift, true, false}, {vorl::KeyCapsLock, false, true},
        {vorl::KeyCapsLock, true, true},    {vorl::KeyLeftShift, false, true}, {vorl::KeyLeftShift, true, true},
        {vorl::KeyCapsLock, false, false},  {vorl::KeyCapsLock, true, false},
    };
    for (const auto& s : steps) {
        key(s.code, s.released);
        EXPECT_EQ(player.viewFlags.keyAction, s.held) << "key " << s.code << (s.released ? " released" : " pressed");
    }
}

}  // namespace

namespace {

// What a left click's surface pick is for. While the landings are being
// chosen, a click inside a landing zone of the view's planet, on ground a
// commander may land on, is the launch site: the view's launch-target
// marker shows, the site and its planet wait for the landing message, and
// the pages get "signal_has_valid_launch_site". A page's open target
// request takes the click's point ("signal_has_valid_target"), except an
// interplanetary request on its own source planet. Anything else, and any
// click once the commander has launched: nothing.
TEST_F(HolodeckGameTest, ALeftClickPicksTheLaunchSiteOrARequestedTarget)
{
    client::ClientUnit* unit = nullptr;
    ASSERT_NO_FATAL_FAILURE(unit = cameraOnTheCommander());
    client::ClientView& view = *game->findView(0);
    client::ClientPlanet* planet = view.getCurrentPlanet();
    ASSERT_NE(planet, nullptr);
    ASSERT_EQ(planet->id(), unit->planetId());
    client::ClientInterface& player = game->getClientInterface();
    client::ServerLink::InterfaceState& landing = game->getServerLink().interfaceState;
    const bool chosenBefore = player.landingFinished;
    const client::ServerLink::InterfaceState landingBefore = landing;
    const ky::Vec3<float> at = unit->unitState().pos;
    auto count = [](const char* signal) {
        const std::vector<std::string> sent = ui().signalsSent();
        return std::count(sent.begin(), sent.end(), std::string(signal));
    };
    // A left button's press and release at the pixel, a frame each.
    auto click = [](int32_t x, int32_t y) {
        for (bool released : {false, true}) {
            vorl::UIEvent e;
            e.type = vorl::UIEvent::MouseButton;
            e.a = vorl::packMousePosition(x, y);
            e.b = int32_t(uint32_t(vorl::MouseLeft) << 8 | (released ? 1u << 16 : 0u));
            game->dispatch(e);
            frame();
        }
    };
    const struct {
        const char* what;
        bool landingsChosen;
        float zoneRadius;  // a zone at the commander (negative: any point); 0 one on the far side
        bool validRequest, interplanetaryRequest, sourceIsThisPlanet;
        bool site, target;
    } kClicks[] = {
        {"in a zone", false, 100, false, false, false, true, false},
        {"in a zone of any size", false, -1, false, false, false, true, false},
        {"outside every zone", false, 0, false, false, false, false, false},
        {"after the landings were chosen", true, 100, false, false, false, false, false},
        {"a target request", true, 0, true, false, false, false, true},
        {"an interplanetary request", true, 0, false, true, false, false, true},
        {"an interplanetary request on its source", true, 0, false, true, true, false, false},
        {"both at once", false, 100, true, false, false, true, true},
    };
    for (const auto& c : kClicks) {
        SCOPED_TRACE(c.what);
        view.clearLandingZones();
        client::LandingZone zone;
        zone.planetIndex = planet->planetIndex();
        zone.position = c.zoneRadius == 0 ? at * -1.0f : at;
        zone.radius = c.zoneRadius == 0 ? 100 : c.zoneRadius;
        view.addLandingZone(zone);
        player.landingFinished = c.landingsChosen;
        player.validTargetRequest = c.validRequest;
        player.interplanetaryRequest = c.interplanetaryRequest;
        player.interplanetarySourcePlanet = c.sourceIsThisPlanet ? planet->id() : planet->id() + 1000;
        player.requestedTargetPlanet = -1;
        landing.launchSite = {0, 0, 0};
        landing.launchPlanetIndex = -1;
        view.hideLaunchTarget();
        const auto sites = count("signal_has_valid_launch_site"), targets = count("signal_has_valid_target");
        const auto [px, py] = project(at);
        click(px, py);
        const client::InterfacePicks& picks = player.input.picks;
        ASSERT_TRUE(picks.pressValid) << "the click found the ground";
        // Over the commander: the ground, or while the landings are being
        // chosen the planet's outer shell above it.
        EXPECT_LT(ky::length(picks.pressPosition - at), 60.0f);
        EXPECT_EQ(count("signal_has_valid_launch_site"), sites + (c.site ? 2 : 0)) << "press and release";
        EXPECT_EQ(count("signal_has_valid_target"), targets + (c.target ? 2 : 0));
        EXPECT_EQ(view.isLaunchTargetShown(), c.site || c.target);
        if (c.site) {
            // The ground straight below the click's point.
            EXPECT_GT(ky::dot(ky::normalize(landing.launchSite), ky::normalize(picks.pressPosition)), 0.9999f);
            EXPECT_NEAR(ky::length(landing.launchSite), ky::length(at), 5.0f);
            EXPECT_EQ(landing.launchPlanetIndex, planet->planetIndex());
        } else {
            EXPECT_EQ(landing.launchPlanetIndex, -1);
        }
        if (c.target) {
            EXPECT_EQ(player.requestedTargetPosition, picks.pressPosition);
            EXPECT_EQ(player.requestedTargetPlanet, planet->id());
        } else {
            EXPECT_EQ(player.requestedTargetPlanet, -1);
        }
    }
    // Once the commander has launched no click is a launch site, and the
    // one marked goes.
    view.addLandingZone([&] {
        client::LandingZone zone;
        zone.planetIndex = planet->planetIndex();
        zone.position = at;
        zone.radius = -1;
        return zone;
    }());
    player.landingFinished = player.validTargetRequest = player.interplanetaryRequest = false;
    const auto sites = count("signal_has_valid_launch_site");
    const auto [px, py] = project(at);
    click(px, py);
    ASSERT_TRUE(view.isLaunchTargetShown());
    ASSERT_EQ(count("signal_has_valid_launch_site"), sites + 2);
    call("launch_commander");
    EXPECT_FALSE(view.isLaunchTargetShown());
    click(px, py);
    EXPECT_FALSE(view.isLaunchTargetShown());
    EXPECT_EQ(count("signal_has_valid_launch_site"), sites + 2);
    view.clearLandingZones();

    // A button event without a pointer position picks nothing.
    player.validTargetRequest = true;
    const auto targets = count("signal_has_valid_target");
    click(-5, -5);
    EXPECT_FALSE(player.input.picks.pressValid);
    EXPECT_EQ(count("signal_has_valid_target"), targets);
    EXPECT_FALSE(view.isLaunchTargetShown());

    view.clearLandingZones();
    view.hideLaunchTarget();
    player.landingFinished = chosenBefore;
    player.validTargetRequest = player.interplanetaryRequest = false;
    player.interplanetarySourcePlanet = -1;
    landing = landingBefore;
}

}  // namespace

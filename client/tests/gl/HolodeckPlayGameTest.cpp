// A player's holodeck over a real game on loopback (a `server` child, the
// client game on SDL offscreen Mesa at 320 x 240, HDR on): the mouse, moved
// by window events onto the commander's pixel, hovers it through the
// holodeck's own pick; the page, in the real browser engine, tracks the
// hovered unit ("camera.track" with the hover) and selects the unit under
// the mouse ("holodeck.selectAt"), while the state feeds reach it: "hover",
// "camera_tracking", "selection" and "time" as the text of its elements,
// and a badge the page shows for a selection of the commander's kind,
// read back from the window over the world. A drag the page begins draws
// its outline where the window shows it and selects, frame by frame, by
// the modifier keys held.
//
// One server, one client game and one page for the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "cmake/TestPaths.h"
#include "gl/LoopbackClientGame.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/game/ClientContext.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/ui/UIBridge.h"
#include "ky/Json.h"
#include "render/viewport/RasRenRenderChain.h"
#include "vorl/platform/KeyCodes.h"
#include "vorl/platform/UIEvent.h"
#include "vorl/render/Renderer.h"
#include "client/game/SettingsStore.h"

namespace {

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";

// Each message's payload, the last of each type, as an element's text;
// window.play calls a binding and keeps its answer as text. A selection
// holding a commander shows a magenta badge at (8, 8), 24 pixels square.
constexpr const char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>play</title></head>
<body style="margin:0;background:transparent">
<div id="badge" style="position:absolute;left:8px;top:8px;width:24px;height:24px;background:#ff00ff;display:none"></div>
<script>
function shown(id, text) {
  var e = document.getElementById(id);
  if (!e) {
    e = document.createElement('div');
    e.id = id;
    e.style.display = 'none';
    document.body.appendChild(e);
  }
  e.textContent = text;
  return text;
}
engine.on('process_message', function (text) {
  var m = JSON.parse(text);
  var payload = m.payload === undefined ? m : m.payload;
  shown(m.message_type, JSON.stringify(payload));
  if (m.message_type === 'selection')
    document.getElementById('badge').style.display =
        Object.keys(payload.spec_ids).some(function (s) { return s.indexOf('commander') >= 0; }) ? 'block' : 'none';
});
window.play = function (name, args) {
  return engine.call.apply(engine, [name].concat(args)).then(function (v) {
    return shown('answer', JSON.stringify(v === undefined ? null : v));
  });
};
engine.call('panel.ready', gPanelPageId, []).then(function () { shown('ready', 'ready'); });
</script>
</body></html>
)";

class HolodeckPlayGameTest : public clienttest::LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvholodeck-play-", clienttest::commanderTestScript(qvtest::sourceDir()), 29);
        ASSERT_TRUE(runUntil([] {
            return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0 &&
                   game->findView(0)->arePlanetsReady() &&
                   world()->getWorld().findUnit(unitOf(0, kCommanderSpec))->getSpec();
        })) << server->text();
        ky::Json files = ky::Json::makeObject();
        files.set("/ui/test/play_page.html", ky::Json(std::string(kPage)));
        ASSERT_TRUE(call("file.mountMemoryFiles", {files.toString("{}")}).toBool(false));
        panel = uint64_t(game->getUIBridge()->createPanel(
            ky::Json::parse(R"({"name": "play_test", "src": "coui://ui/test/play_page.html", "noInput": true})"), 0));
        ASSERT_TRUE(runUntil([] { return text("ready") == "ready"; }));
        call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
        // The world drawn through an HDR chain, the page over it.
        game->getContext().settingsStore.setValue("graphics.hdr", "on");
        id = int32_t(call("game.createHolodeck", {R"({"left": 0, "top": 0, "right": 1, "bottom": 1})"}).toNumber(-1));
        ASSERT_GE(id, 0);
        game->focusHolodeck(id);
    }
    static void TearDownTestSuite()
    {
        if (game)
            game->getContext().settingsStore.setValue("graphics.hdr", "");
        stopGame();
    }

    static client::Holodeck& deck() { return *game->findHolodeck(id); }
    static client::ClientUnit& commander() { return *world()->getWorld().findUnit(unitOf(0, kCommanderSpec)); }

    static std::string evaluate(const std::string& script) { return evaluateInPanel(panel, script); }
    static std::string text(const std::string& element)
    {
        return evaluate("(document.getElementById('" + element + "') || {textContent: ''}).textContent");
    }
    // The message's last payload the page holds (null when none).
    static ky::Json shownPayload(const std::string& type)
    {
        const std::string t = text(type);
        return t.empty() ? ky::Json() : ky::Json::parse(t);
    }
    // The page calls the binding; its answer as the page shows it.
    static std::string play(const std::string& binding, const std::string& argsJs)
    {
        return evaluate("window.play('" + binding + "', " + argsJs + ")");
    }

    // The window pixel the holodeck's camera shows a point of its frame at.
    static std::pair<int32_t, int32_t> pixelOf(const ky::Vec3<float>& point)
    {
        return windowPixelOf(deck().getCamera(), point);
    }
    static void moveMouse(std::pair<int32_t, int32_t> at)
    {
        vorl::UIEvent e;
        e.type = vorl::UIEvent::MouseMotion;
        e.a = vorl::packMousePosition(at.first, at.second);
        game->dispatch(e);
    }
    // Frames until the commander's pixel holds still well inside the
    // window (the camera done moving); that pixel.
    static std::pair<int32_t, int32_t> settledCommanderPixel()
    {
        std::pair<int32_t, int32_t> last{-1000, -1000}, now{-1000, -1000};
        EXPECT_TRUE(runUntil([&] {
            now = pixelOf(commander().worldPosition());
            const bool still = now == last;
            last = now;
            return !deck().getCamera().isBlending() && still && now.first > 40 && now.first < 280 &&
                   now.second > 40 && now.second < 200;
        }, std::chrono::seconds(30)));
        return now;
    }
    // The window a few frames on (BGRA, top row first), and one pixel of it
    // as RGB.
    static std::vector<uint8_t> capture()
    {
        vorl::ren::Renderer* renderer = game->getRenderer();
        renderer->setFrameCapture(true, 320, 240);
        for (int i = 0; i < 3; ++i)
            frame();
        std::vector<uint8_t> pixels(320 * 240 * 4);
        renderer->readFrameCapture(pixels.data());
        renderer->setFrameCapture(false, 0, 0);
        return pixels;
    }
    static std::array<int, 3> rgb(const std::vector<uint8_t>& pixels, int32_t x, int32_t y)
    {
        const uint8_t* p = &pixels[(size_t(std::clamp(y, 0, 239)) * 320 + size_t(std::clamp(x, 0, 319))) * 4];
        return {int(p[2]), int(p[1]), int(p[0])};
    }
    static std::array<int, 3> windowPixel(int32_t x, int32_t y) { return rgb(capture(), x, y); }
    static void key(int32_t code, bool released)
    {
        vorl::UIEvent e;
        e.type = vorl::UIEvent::Key;
        e.a = code;
        e.b = released ? 1 : 0;
        game->dispatch(e);
    }
    // The planet camera over the commander from the surface band, settled;
    // the commander's pixel.
    static std::pair<int32_t, int32_t> lookDownAtCommander()
    {
        client::Camera& camera = deck().getCamera();
        call("camera.focusPlanet", {0});
        call("camera.setMode", {"planet"});
        EXPECT_TRUE(runUntil([&] { return !camera.isBlending(); }));
        camera.activeController()->lookAtPoint(commander().worldPosition(), 0);
        camera.activeController()->setZoomBand("surface", false);
        return settledCommanderPixel();
    }
    // The viewer sees through its own army (the suite's "army_id" names no
    // army's entity), so the commander is in full sight and selectable.
    static void seeOwnArmy()
    {
        client::ClientWorld& w = world()->getWorld();
        w.viewer.viewerArmyId = w.armyEntityId(0);
        w.viewer.visionArmyIds = {w.armyEntityId(0)};
        w.updateObservability();
    }
    static bool magenta(const std::array<int, 3>& c) { return c[0] > 200 && c[1] < 60 && c[2] > 200; }

    inline static uint64_t panel = 0;
    inline static int32_t id = -1;
};

TEST_F(HolodeckPlayGameTest, TheMouseHoversTracksAndSelectsTheCommanderWhileThePageGetsItsFeeds)
{
    client::Holodeck& h = deck();
    client::Camera& camera = h.getCamera();
    ASSERT_TRUE(runUntil([&] {
        return !h.planetCameraPending && !camera.isBlending() && camera.getViewport().right > 0;
    })) << server->text();
    auto* chain = dynamic_cast<vorl::RasRenRenderChain*>(h.getRenderChain());
    ASSERT_NE(chain, nullptr);
    EXPECT_TRUE(chain->isHdr());
    EXPECT_EQ(h.viewport.right, 320);
    EXPECT_EQ(h.viewport.bottom, 240);

    seeOwnArmy();
    const int32_t own = commander().id();
    game->getClientInterface().selection = std::vector<int32_t>{};
    lookDownAtCommander();
    ASSERT_FALSE(HasFailure());
    // The page's badge is not up yet: the world shows there.
    EXPECT_FALSE(magenta(windowPixel(20, 20)));

    // The mouse on the commander: the holodeck's frame hovers it and the
    // page is told, with its place.
    ky::Json hover;
    ASSERT_TRUE(runUntil([&] {
        moveMouse(pixelOf(commander().worldPosition()));
        frame();
        hover = shownPayload("hover");
        return h.hoverId == own && hover.get("entity").toNumber(-1) == double(own);
    })) << "hovering " << h.hoverId << ", the page shows " << hover.toString();
    EXPECT_TRUE(hover.get("location").has("x")) << hover.toString();

    // Tracking what the mouse hovers (nothing is selected).
    ky::Json tracking;
    ASSERT_TRUE(runUntil([&] {
        moveMouse(pixelOf(commander().worldPosition()));
        frame();
        if (h.hoverId != own)
            return false;
        play("camera.track", "[true, -1, false, true]");
        tracking = shownPayload("camera_tracking");
        return tracking.get("tracking").toBool(false);
    })) << tracking.toString();
    EXPECT_TRUE(h.tracking);
    EXPECT_EQ(tracking.get("tracked_unit").toNumber(-1), double(own)) << tracking.toString();
    EXPECT_EQ(tracking.get("tracked_units").toString(), "[" + std::to_string(own) + "]");
    EXPECT_EQ(tracking.get("holodeck_id").toNumber(-1), double(id));

    // The camera follows it down; still under the mouse, a click of the
    // page's selects it.
    const std::pair<int32_t, int32_t> at = settledCommanderPixel();
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(h.tracking) << "the frame's step keeps following";
    moveMouse(at);
    frame();
    const std::string answer = play("holodeck.selectAt", "[" + std::to_string(id) + ", 'default', " +
                                                             std::to_string(at.first) + ", " +
                                                             std::to_string(at.second) + ", 0]");
    const ky::Json result = ky::Json::parse(ky::Json::parse(answer).toString());
    EXPECT_EQ(result.get("selectionResult").toString(), "[" + std::to_string(own) + "]") << answer;
    EXPECT_EQ(game->getClientInterface().selection.getIds(), std::vector<int32_t>{own});

    // The selection feed reaches the page, and its badge shows over the
    // world in the window.
    ky::Json selection;
    ASSERT_TRUE(runUntil([&] {
        selection = shownPayload("selection");
        return selection.get("spec_ids").has(kCommanderSpec);
    })) << selection.toString();
    EXPECT_EQ(selection.get("spec_ids").get(kCommanderSpec).toString(), "[" + std::to_string(own) + "]");
    EXPECT_TRUE(selection.get("selected_mobile").toBool(false));
    std::array<int, 3> badge{};
    EXPECT_TRUE(runUntil([&] {
        badge = windowPixel(20, 20);
        return magenta(badge);
    }, std::chrono::seconds(30))) << badge[0] << "," << badge[1] << "," << badge[2];
    // The hover goes on while the mouse stays, and the time line runs.
    EXPECT_EQ(shownPayload("hover").get("entity").toNumber(-1), double(own));
    const double shownTime = shownPayload("time").get("current_time").toNumber(-1);
    EXPECT_TRUE(runUntil([&] { return shownPayload("time").get("current_time").toNumber(-1) > shownTime; }));

    // Emptied, the page takes its badge down again.
    play("holodeck.selectAt", "[" + std::to_string(id) + ", 'remove', " + std::to_string(at.first) + ", " +
                                  std::to_string(at.second) + ", 0]");
    EXPECT_TRUE(runUntil([] { return shownPayload("selection").get("spec_ids").toString() == "{}"; }));
    EXPECT_TRUE(runUntil([&] { return !magenta(windowPixel(20, 20)); }, std::chrono::seconds(30)));
    h.stopTracking();
}

TEST_F(HolodeckPlayGameTest, ADragDrawsItsOutlineAndSelectsByTheKeysHeld)
{
    client::Holodeck& h = deck();
    ASSERT_TRUE(runUntil([&] { return !h.planetCameraPending && h.getCamera().getViewport().right > 0; }));
    h.stopTracking();
    seeOwnArmy();
    const int32_t own = commander().id();
    const auto [cx, cy] = lookDownAtCommander();
    ASSERT_FALSE(HasFailure());
    client::ClientWorldSelection& selection = game->getClientInterface().selection;
    const std::vector<int32_t> none, onlyOwn{own};
    selection = none;
    moveMouse({cx, cy});
    const std::vector<uint8_t> before = capture();

    // A 60-pixel square about the commander from its top left corner to
    // the mouse, clear of the start page's menu (left of x 145) and banner
    // (below y 180) that the world shows under.
    const int32_t x0 = std::max(cx - 12, 150), y0 = std::min(cy - 12, 110), x1 = x0 + 60, y1 = y0 + 60;
    ASSERT_TRUE(cx > x0 && cx < x1 && cy > y0 && cy < y1) << cx << "," << cy;
    play("holodeck.beginDragSelect", "[" + std::to_string(id) + ", " + std::to_string(x0) + ", " +
                                         std::to_string(y0) + "]");
    ASSERT_TRUE(h.dragSelecting);
    moveMouse({x1, y1});
    const std::vector<uint8_t> during = capture();
    // Cyan over the world, each capture on its own (the world may move
    // between captures): within a pixel of an edge, bluer than the pixels
    // 5 across the line on either side. Before the drag and after its end
    // the edges' places show nothing of the kind, nor does the row halfway
    // between the top and bottom edges during it.
    auto onLine = [](const std::vector<uint8_t>& pixels, int32_t x, int32_t y, bool horizontal) {
        const int32_t ax = horizontal ? 0 : 1, ay = horizontal ? 1 : 0;  // across the line
        int most = -255;
        for (int32_t d = -1; d <= 1; ++d) {
            const int32_t px = x + ax * d, py = y + ay * d;
            const int side = std::max(rgb(pixels, px - 5 * ax, py - 5 * ay)[2], rgb(pixels, px + 5 * ax, py + 5 * ay)[2]);
            most = std::max(most, rgb(pixels, px, py)[2] - side);
        }
        return most > 25;
    };
    auto edgesShown = [&](const std::vector<uint8_t>& pixels) {
        int n = 0;
        for (int32_t t = 4; t <= 56; t += 4)
            n += onLine(pixels, x0 + t, y0, true) + onLine(pixels, x0 + t, y1, true) +
                 onLine(pixels, x0, y0 + t, false) + onLine(pixels, x1, y0 + t, false);
        return n;
    };
    const int samples = 56;
    int middle = 0;
    for (int32_t t = 4; t <= 56; t += 4)
        middle += onLine(during, x0 + t, y0 + 30, true);
    EXPECT_GE(edgesShown(during), samples * 3 / 4) << " of " << samples << " edge samples show the line";
    EXPECT_LE(edgesShown(before), samples / 4) << "before the drag";
    EXPECT_LE(middle, 3) << middle << " samples inside the rectangle show a line";

    // Each frame of the drag recombines the rectangle with the selection
    // the drag began with, by the keys held.
    struct Case {
        std::vector<int32_t> began;
        std::vector<int32_t> keys;
        bool selected;
    };
    const Case cases[] = {
        {none, {}, true},
        {none, {vorl::KeyLeftShift}, true},
        {none, {vorl::KeyLeftCtrl}, true},
        {none, {vorl::KeyLeftShift, vorl::KeyLeftCtrl}, false},
        {onlyOwn, {}, true},
        {onlyOwn, {vorl::KeyLeftShift}, true},
        {onlyOwn, {vorl::KeyLeftCtrl}, false},
        {onlyOwn, {vorl::KeyLeftShift, vorl::KeyLeftCtrl}, false},
    };
    for (const Case& c : cases) {
        h.savedSelection = c.began;
        for (int32_t k : c.keys)
            key(k, false);
        frame();
        frame();
        const std::vector<int32_t>& ids = selection.getIds();
        EXPECT_EQ(std::find(ids.begin(), ids.end(), own) != ids.end(), c.selected)
            << c.began.size() << " selected at the start, " << c.keys.size() << " keys held";
        for (int32_t k : c.keys)
            key(k, true);
        frame();
    }

    // The end selects by its own mode and takes the outline away.
    const std::string rect = "JSON.stringify({left: " + std::to_string(x0) + ", top: " + std::to_string(y0) +
                             ", right: " + std::to_string(x1) + ", bottom: " + std::to_string(y1) + "})";
    const std::string answer = play("holodeck.endDragSelect", "[" + std::to_string(id) + ", 'default', " + rect + "]");
    EXPECT_FALSE(h.dragSelecting);
    EXPECT_NE(answer.find(std::to_string(own)), std::string::npos) << answer;
    EXPECT_LE(edgesShown(capture()), samples / 4) << "the outline is gone";
    selection = none;
}

}  // namespace

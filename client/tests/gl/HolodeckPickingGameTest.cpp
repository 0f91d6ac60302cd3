// A holodeck's picks and drag selection over a real game on loopback: the
// `server` child plays the stock rules, "commander" controls army 0, and a
// full-window holodeck's planet camera looks at that army's commander. A
// drag rectangle around the commander's projected pixel selects it by
// every mode over the selection the drag began with, a cancel puts that
// selection back, and a click at the pixel picks it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmake/TestPaths.h"
#include "LoopbackClientGame.h"
#include "client/audio/MusicSystem.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/holodeck/HolodeckPicking.h"
#include "client/view/HolodeckCamera.h"

namespace {

using clienttest::LoopbackClientGame;
using Ids = std::vector<int32_t>;

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";

class HolodeckPickingGameTest : public LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvpicking-", clienttest::commanderTestScript(qvtest::sourceDir()), 23);
        ASSERT_TRUE(runUntil([] {
            return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0 &&
                   unitOf(1, kCommanderSpec) >= 0 && game->findView(0)->arePlanetsReady() &&
                   world()->getWorld().findUnit(unitOf(0, kCommanderSpec))->getSpec();
        })) << server->text();
    }
    static void TearDownTestSuite() { stopGame(); }

    static client::ClientInterface& interface() { return game->getClientInterface(); }
    static client::ClientUnit& commander() { return *world()->getWorld().findUnit(unitOf(0, kCommanderSpec)); }

    // The window pixel the camera shows the point (its planet's frame) at.
    static std::pair<int32_t, int32_t> pixelOf(const client::Camera& camera, const ky::Vec3<float>& point)
    {
        return windowPixelOf(camera, point);
    }

    // A full-window holodeck, focused, its planet camera settled looking
    // down at the commander from the surface band; its id.
    static int32_t holodeckOverCommander()
    {
        const int32_t id = int32_t(
            call("game.createHolodeck", {R"({"left": 0, "top": 0, "right": 1, "bottom": 1})"}).toNumber(-1));
        EXPECT_GE(id, 0);
        game->focusHolodeck(id);
        client::Holodeck& holodeck = *game->findHolodeck(id);
        client::Camera& camera = holodeck.getCamera();
        // The holodeck's own switch to a planet camera comes first.
        EXPECT_TRUE(runUntil([&] {
            return !holodeck.planetCameraPending && !camera.isBlending() && camera.getViewport().right > 0;
        }));
        call("camera.focusPlanet", {0});
        call("camera.setMode", {"planet"});
        EXPECT_TRUE(runUntil([&] { return !camera.isBlending(); }));
        EXPECT_EQ(camera.activeController()->getPlanetId(), commander().planetId());
        camera.activeController()->lookAtPoint(commander().worldPosition(), 0);
        camera.activeController()->setZoomBand("surface", false);
        // Until the view settles with the commander well inside it: its
        // pixel moves by a pixel at most from one look to the next (a
        // sanitized build's long frames on a busy machine can round the
        // moving planet's point a pixel either way).
        std::pair<int32_t, int32_t> last{-1000, -1000};
        EXPECT_TRUE(runUntil([&] {
            const std::pair<int32_t, int32_t> now = pixelOf(camera, commander().worldPosition());
            const bool still = std::abs(now.first - last.first) <= 1 && std::abs(now.second - last.second) <= 1;
            last = now;
            return !camera.isBlending() && still && now.first > 40 && now.first < 280 && now.second > 20 &&
                   now.second < 220;
        }, std::chrono::seconds(90)));
        frame();
        return id;
    }
};

TEST_F(HolodeckPickingGameTest, ADragOverTheCommanderSelectsItByEveryMode)
{
    const int32_t id = holodeckOverCommander();
    ASSERT_FALSE(HasFailure());
    client::Holodeck& holodeck = *game->findHolodeck(id);
    client::Camera& camera = holodeck.getCamera();
    const int32_t own = commander().id();
    const auto [cx, cy] = pixelOf(camera, commander().worldPosition());
    ASSERT_EQ(holodeck.viewport.right, 320);
    ASSERT_TRUE(holodeck.isVisibleFromCamera(commander()));

    // A click at its pixel picks it (the army's brain may build beside it:
    // then the index cycles through what lies under the pixel).
    bool picked = false;
    for (int32_t index = 0; index < 3; ++index) {
        client::ClientEntity* e = holodeck.pickEntity(cx, cy, index);
        ASSERT_NE(e, nullptr);
        picked = picked || e->id() == own;
    }
    EXPECT_TRUE(picked);

    // Each mode over the saved selection; whatever else stands in the
    // rectangle, the commander is in or out as the mode says.
    const client::Holodeck::DragRect around{cx - 12, cy - 12, cx + 12, cy + 12};
    struct Case {
        int32_t mode;
        Ids saved;
        bool selected;
    };
    const Case cases[] = {
        {client::SelectDefault, {}, true},  {client::SelectRemove, {own}, false},
        {client::SelectAdd, {}, true},      {client::SelectToggle, {own}, false},
        {client::SelectToggle, {}, true},   {client::SelectDefault, {own}, true},
    };
    auto has = [](const std::vector<int32_t>& ids, int32_t id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    for (const Case& c : cases) {
        interface().selection.clear();
        holodeck.savedSelection = c.saved;
        Ids used;
        holodeck.updateDragSelect(c.mode, around, used);
        EXPECT_TRUE(has(used, own)) << "mode " << c.mode;
        EXPECT_EQ(has(interface().selection.getIds(), own), c.selected) << "mode " << c.mode;
        frame();
        EXPECT_EQ(world()->getWorld().findEntity(own)->selected, c.selected) << "mode " << c.mode;
    }

    // The drag's frames change the selection; a cancel ends with the one it
    // began with.
    holodeck.savedSelection = {};
    Ids used;
    holodeck.updateDragSelect(client::SelectDefault, around, used);
    ASSERT_TRUE(has(interface().selection.getIds(), own));
    holodeck.updateDragSelect(client::SelectCancel, around, used);
    EXPECT_EQ(interface().selection.getIds(), Ids{});

    // Away from the commander (a corner of the screen looks past the
    // planet or at empty ground) the drag takes nothing.
    holodeck.updateDragSelect(client::SelectDefault, {0, 0, 20, 20}, used);
    EXPECT_EQ(used, Ids{});
    // The enemy's commander is never the player's to select.
    Ids onScreen;
    holodeck.forEachSelectableUnitOnScreen([&](client::ClientUnit& u) { onScreen.push_back(u.id()); });
    EXPECT_NE(std::find(onScreen.begin(), onScreen.end(), own), onScreen.end());
    EXPECT_EQ(std::find(onScreen.begin(), onScreen.end(), unitOf(1, kCommanderSpec)), onScreen.end());
    game->destroyHolodeck(id);
}

}  // namespace

namespace {

// The placement ghost follows the holodeck's pointer: at a ground pixel it
// stands where the pointer's ray meets the planet; over the sky without a
// drag there is no preview; while dragged out from an anchor it stays at
// the anchor (also with the pointer in the sky), keeps the anchor's
// orientation for a drag under 2 pixels and turns to face away from a
// longer one.
TEST_F(HolodeckPickingGameTest, TheFabPreviewFollowsThePointerAndTheDrag)
{
    const int32_t id = holodeckOverCommander();
    ASSERT_FALSE(HasFailure());
    client::Holodeck& holodeck = *game->findHolodeck(id);
    client::Camera& camera = holodeck.getCamera();
    client::ClientView& view = *game->findView(0);
    client::ClientPlanet* planet = world()->getWorld().findPlanet(commander().planetId());
    ASSERT_NE(planet, nullptr);
    EXPECT_FALSE(holodeck.updateViewFabPreview(160, 120, true)) << "nothing to place";
    view.setupBuildTarget(planet, "/qv/units/radar_tower/radar_tower.json");
    ASSERT_TRUE(runUntil([&] { return view.getBuildSpec() != nullptr; }));

    // Two ground pixels beside the commander for the anchor and the drag
    // (the surface camera looks at the horizon: the ground is the screen's
    // lower part).
    const int32_t layers = view.getBuildSpec()->spawn_layers;
    auto ground = [&](int32_t x, int32_t y) {
        ky::Vec3<float> p;
        ky::Quat<float> q;
        return x >= 0 && x < 320 && y >= 0 && y < 240 &&
               camera.activeController()->pickSurface(camera.screenPointToRay({x, y}), p, q, layers, 0, false);
    };
    const auto [cx, cy] = pixelOf(camera, commander().worldPosition());
    int32_t ax = -1, ay = -1, fx = -1, fy = -1;
    for (int32_t dx : {-30, 30, -50, 50, -20, 20})
        for (int32_t dy : {0, 10, -10, 20})
            if (ax < 0 && ground(cx + dx, cy + dy) && ground(cx + dx + (dx > 0 ? 20 : -20), cy + dy - 15)) {
                ax = cx + dx, ay = cy + dy;
                fx = ax + (dx > 0 ? 20 : -20), fy = ay - 15;
            }
    ASSERT_GE(ax, 0) << "no ground beside the commander at " << cx << ", " << cy;
    ky::Vec3<float> anchor;
    ky::Quat<float> anchorOrientation;
    ASSERT_TRUE(camera.activeController()->pickSurface(camera.screenPointToRay({ax, ay}), anchor, anchorOrientation,
                                                       view.getBuildSpec()->spawn_layers, 0, false));
    const bool valid = holodeck.updateViewFabPreview(ax, ay, true);
    EXPECT_EQ(valid, view.isPlacementValid());
    EXPECT_GE(view.getGhostState(), 0);
    EXPECT_LT(ky::length(view.getFabTarget().position - anchor), 1.0f);

    // The sky above the horizon: no preview without a drag.
    ASSERT_FALSE(ground(160, 2));
    EXPECT_FALSE(holodeck.updateViewFabPreview(160, 2, true));

    // Dragged out from the anchor.
    holodeck.fabDragging = true;
    holodeck.fabAnchorPos = anchor;
    holodeck.fabAnchorScreen[0] = ax;
    holodeck.fabAnchorScreen[1] = ay;
    holodeck.fabAnchorOrientation = anchorOrientation;
    holodeck.updateViewFabPreview(ax + 1, ay + 1, true);
    const ky::Quat<float> kept = view.getFabTarget().orientation;
    const ky::Quat<float> want = anchorOrientation.normalized();
    EXPECT_NEAR(std::fabs(kept.x * want.x + kept.y * want.y + kept.z * want.z + kept.w * want.w), 1.0f, 1e-4f);
    ky::Vec3<float> far;
    ky::Quat<float> ignored;
    ASSERT_TRUE(camera.activeController()->pickSurface(camera.screenPointToRay({fx, fy}), far, ignored,
                                                       view.getBuildSpec()->spawn_layers, 0, false));
    holodeck.updateViewFabPreview(fx, fy, true);
    EXPECT_LT(ky::length(view.getFabTarget().position - anchor), 1.0f) << "the structure stays at the anchor";
    const ky::Quat<float> turned =
        client::fabDragOrientation(*view.getBuildSpec(), want, anchor, far, false);
    const ky::Quat<float> got = view.getFabTarget().orientation;
    EXPECT_NEAR(std::fabs(got.x * turned.x + got.y * turned.y + got.z * turned.z + got.w * turned.w), 1.0f, 1e-4f);
    // Into the sky the structure stays at the anchor (the fallback ray
    // finds the planet from the camera's plane).
    EXPECT_EQ(view.getAreaGhostCount(), ky::length(far - anchor) >= 25 ? view.getAreaGhostCount() : 0u)
        << "a drag shorter than 25 lays out no area";
    holodeck.updateViewFabPreview(160, 2, true);
    EXPECT_LT(ky::length(view.getFabTarget().position - anchor), 1.0f);
    EXPECT_GT(view.getAreaGhostCount(), 0u) << "off the planet the area spans it";
    holodeck.fabDragging = false;
    view.endFabMode();
    game->destroyHolodeck(id);
}

}  // namespace

namespace {

// An area command drawn from an anchor on the ground faces back along the
// drag; nothing is previewed outside a command mode or without a
// selection; the pointer in the sky still previews (the fallback ray finds
// the planet from the camera's plane).
TEST_F(HolodeckPickingGameTest, TheAreaCommandPreviewFacesBackAlongTheDrag)
{
    const int32_t id = holodeckOverCommander();
    ASSERT_FALSE(HasFailure());
    client::Holodeck& holodeck = *game->findHolodeck(id);
    client::Camera& camera = holodeck.getCamera();
    const auto [cx, cy] = pixelOf(camera, commander().worldPosition());
    ky::Vec3<float> anchor, hit;
    ky::Quat<float> anchorOrientation, ignored;
    client::CameraController& controller = *camera.activeController();
    ASSERT_TRUE(controller.pickSurface(camera.screenPointToRay({cx, cy}), anchor, anchorOrientation, 71, 0, false));
    const int32_t hx = cx + 25, hy = std::max(cy - 20, 0);
    ASSERT_TRUE(controller.pickSurface(camera.screenPointToRay({hx, hy}), hit, ignored, 71, 0, false));

    holodeck.commandAnchor = anchor;
    holodeck.commandAnchorOrientation = anchorOrientation;
    holodeck.commandPreviewOrientation = {};
    interface().selection.clear();
    holodeck.commandPreviewMode = 2;
    EXPECT_FALSE(holodeck.updateViewCommandPreview(hx, hy)) << "no selection";
    interface().selection = {commander().id()};
    interface().selection.refresh();
    holodeck.commandPreviewMode = 0;
    EXPECT_FALSE(holodeck.updateViewCommandPreview(hx, hy)) << "no command mode";

    holodeck.commandPreviewMode = 2;
    ASSERT_TRUE(holodeck.updateViewCommandPreview(hx, hy));
    const std::optional<ky::Quat<float>> want = client::areaCommandOrientation(anchorOrientation, anchor, hit);
    ASSERT_TRUE(want);
    const ky::Quat<float>& got = holodeck.commandPreviewOrientation;
    EXPECT_NEAR(got.y, want->y, 0.02f);
    EXPECT_NEAR(got.w, want->w, 0.02f);
    EXPECT_TRUE(holodeck.updateViewCommandPreview(160, 2)) << "the sky, through the fallback ray";
    holodeck.commandPreviewMode = 5;
    EXPECT_TRUE(holodeck.updateViewCommandPreview(hx, hy));
    holodeck.commandPreviewMode = 0;
    interface().selection.clear();
    game->destroyHolodeck(id);
}

}  // namespace

namespace {

// What the holodeck's frame hands the view's command previews as the
// pointer moves: a move path grows a waypoint at a time from its anchor,
// keeps its end while the pointer is in the sky; an
// area command's disc spans anchor to pointer, the whole planet once the
// pointer leaves it.
TEST_F(HolodeckPickingGameTest, TheCommandPreviewsFollowThePointerThroughTheFrame)
{
    const int32_t id = holodeckOverCommander();
    ASSERT_FALSE(HasFailure());
    client::Holodeck& holodeck = *game->findHolodeck(id);
    client::Camera& camera = holodeck.getCamera();
    client::ClientView& view = *game->findView(0);
    client::ClientPlanet* planet = world()->getWorld().findPlanet(commander().planetId());
    ASSERT_NE(planet, nullptr);
    client::CameraController& controller = *camera.activeController();
    auto ground = [&](int32_t x, int32_t y, ky::Vec3<float>& p) {
        ky::Quat<float> q;
        return x >= 0 && x < 320 && y >= 0 && y < 240 &&
               controller.pickSurface(camera.screenPointToRay({x, y}), p, q, 71, 0, false);
    };
    const auto [cx, cy] = pixelOf(camera, commander().worldPosition());
    ky::Vec3<float> anchor;
    ky::Quat<float> anchorOrientation;
    ASSERT_TRUE(controller.pickSurface(camera.screenPointToRay({cx, cy}), anchor, anchorOrientation, 71, 0, false));
    // Two ground pixels 40 units or more from the anchor and from each
    // other.
    std::vector<std::pair<int32_t, int32_t>> far;
    std::vector<ky::Vec3<float>> farHits;
    for (int32_t y = 239; y >= 0 && far.size() < 2; y -= 6)
        for (int32_t x = 0; x < 320 && far.size() < 2; x += 6) {
            ky::Vec3<float> p;
            if (!ground(x, y, p) || ky::length(p - anchor) < 40 ||
                (!farHits.empty() && ky::length(p - farHits[0]) < 40))
                continue;
            far.push_back({x, y});
            farHits.push_back(p);
        }
    ASSERT_EQ(far.size(), 2u) << "ground around the commander";
    // A pixel of sky: the pointer's ray misses the planet.
    int32_t skyX = -1, skyY = -1;
    for (int32_t y = 0; y < 240 && skyX < 0; y += 4)
        for (int32_t x = 0; x < 320 && skyX < 0; x += 8) {
            ky::Vec3<float> p;
            if (!ground(x, y, p))
                skyX = x, skyY = y;
        }
    ASSERT_GE(skyX, 0) << "no sky in the view";
    interface().selection = {commander().id()};
    interface().selection.refresh();
    auto pointAt = [&](int32_t x, int32_t y) {
        interface().input.mouse.current = {x, y};
        frame();
    };
    // Within the 5 units the view's path line floats above the ground.
    auto near = [](const ky::Vec3<float>& a, const ky::Vec3<float>& b) { return ky::length(a - b) < 6; };

    // A move: the binding's anchor, then the frames' pointer.
    view.setupAreaCommand(planet, "move", TargetType::MultiPos);
    holodeck.commandAnchor = anchor;
    holodeck.commandAnchorOrientation = anchorOrientation;
    holodeck.commandPreviewMode = 5;
    pointAt(far[0].first, far[0].second);
    EXPECT_TRUE(near(holodeck.commandAnchor, farHits[0])) << "the new waypoint is the anchor";
    ASSERT_GE(view.getPathPoints().size(), 2u);
    EXPECT_TRUE(near(view.getPathPoints().front(), anchor));
    EXPECT_TRUE(near(view.getPathPoints().back(), farHits[0]));
    pointAt(far[1].first, far[1].second);
    EXPECT_TRUE(near(view.getPathPoints().back(), farHits[1]));
    const size_t drawn = view.getPathPoints().size();
    pointAt(skyX, skyY);  // the sky
    EXPECT_TRUE(near(holodeck.commandAnchor, farHits[1])) << "no waypoint in the sky";
    EXPECT_EQ(view.getPathPoints().size(), drawn);
    EXPECT_TRUE(near(view.getPathPoints().back(), farHits[1]));
    pointAt(skyX, skyY);  // and the next frame
    EXPECT_EQ(view.getPathPoints().size(), drawn) << "the line stands while the pointer is in the sky";
    EXPECT_TRUE(near(view.getPathPoints().back(), farHits[1]));
    view.endCommandMode();

    // An area patrol from the same anchor.
    view.setupAreaCommand(planet, "patrol", TargetType::Sphere);
    holodeck.commandAnchor = anchor;
    holodeck.commandPreviewMode = 2;
    pointAt(far[0].first, far[0].second);
    client::ClientView::RangeLight disc = view.getAreaLight();
    EXPECT_TRUE(disc.enabled);
    EXPECT_NEAR(disc.radius, ky::length(farHits[0] - anchor), 1.0f);
    EXPECT_TRUE(near(disc.position, anchor));
    pointAt(skyX, skyY);
    disc = view.getAreaLight();
    EXPECT_TRUE(disc.enabled);
    EXPECT_GT(disc.radius, 2 * planet->getSpecRadius() - 1) << "off the planet the disc spans it";
    holodeck.commandPreviewMode = 0;
    view.endCommandMode();
    EXPECT_FALSE(view.getAreaLight().enabled);
    interface().selection.clear();
    interface().input.mouse.current = {-1, -1};
    game->destroyHolodeck(id);
}

}  // namespace

namespace {

// The pointer over the commander hovers it: the holodeck's frame marks it
// hovered and its planet stages a hover ring at it every frame; the pointer
// leaving it (or the holodeck going) takes the mark and the ring away.
TEST_F(HolodeckPickingGameTest, TheHoveredUnitShowsItsHoverRingUntilThePointerLeaves)
{
    const int32_t id = holodeckOverCommander();
    ASSERT_FALSE(HasFailure());
    client::Holodeck& holodeck = *game->findHolodeck(id);
    client::Camera& camera = holodeck.getCamera();
    const int32_t own = commander().id();
    client::ClientPlanet* planet = world()->getWorld().findPlanet(commander().planetId());
    ASSERT_NE(planet, nullptr);
    interface().selection.clear();
    // Hover rings staged within half a unit of the commander's place as the
    // frame drew it.
    auto ringsAtCommander = [&] {
        const ky::Vec3<float> at = commander().worldPosition();
        int n = 0;
        for (const auto& r : planet->iconGroups().hover->stagedRecords()) {
            const float* f = reinterpret_cast<const float*>(&r);
            const float dx = f[0] - at.x, dy = f[1] - at.y, dz = f[2] - at.z;
            n += dx * dx + dy * dy + dz * dz < 0.25f;
        }
        return n;
    };
    ASSERT_TRUE(planet->iconGroups().hover);
    EXPECT_EQ(ringsAtCommander(), 0) << "nothing hovered yet";
    // The pointer follows the commander's pixel (the army's brain may walk
    // it a little between frames).
    EXPECT_TRUE(runUntil([&] {
        const auto [x, y] = pixelOf(camera, commander().worldPosition());
        interface().input.mouse.current = {x, y};
        return holodeck.hoverId == own && commander().hovered && ringsAtCommander() == 1;
    }, std::chrono::seconds(30))) << "hovering " << holodeck.hoverId << ", the commander is " << own;
    EXPECT_EQ(holodeck.getHoverEntity(), world()->getWorld().findEntity(own));

    // Off the viewport: nothing hovered, no mark and no ring from the next
    // frame on.
    interface().input.mouse.current = {-1, -1};
    frame();
    EXPECT_EQ(holodeck.hoverId, -1);
    EXPECT_FALSE(commander().hovered);
    EXPECT_EQ(ringsAtCommander(), 0);

    // Hovered again, then the holodeck destroyed: the mark goes with it.
    EXPECT_TRUE(runUntil([&] {
        const auto [x, y] = pixelOf(camera, commander().worldPosition());
        interface().input.mouse.current = {x, y};
        return holodeck.hoverId == own && commander().hovered;
    }, std::chrono::seconds(30)));
    game->destroyHolodeck(id);
    EXPECT_FALSE(commander().hovered);
    interface().input.mouse.current = {-1, -1};
    frame();
    EXPECT_EQ(ringsAtCommander(), 0);
}

}  // namespace

namespace {

// The focused holodeck hands the music its camera and the archetype of the
// planet it looks at (the planet's ambience); a holodeck that goes takes
// its camera back.
TEST_F(HolodeckPickingGameTest, TheMusicFollowsTheFocusedHolodecksPlanet)
{
    const int32_t id = holodeckOverCommander();
    ASSERT_FALSE(HasFailure());
    client::MusicSystem* music = game->getMusicSystem();
    ASSERT_NE(music, nullptr);
    client::ClientPlanet* planet = world()->getWorld().findPlanet(commander().planetId());
    ASSERT_NE(planet, nullptr);
    client::MusicCamera want;
    client::setMusicArchetype(want, planet->getPlanetParams());
    ASSERT_FALSE(want.archetype.empty()) << "the stock planet has an archetype";
    game->focusHolodeck(id);
    const client::MusicCamera* followed = music->followedCamera();
    ASSERT_NE(followed, nullptr);
    EXPECT_TRUE(followed->hasController);
    EXPECT_EQ(followed->archetype, want.archetype);
    EXPECT_EQ(followed->ambientCue, want.ambientCue);
    game->destroyHolodeck(id);
    EXPECT_EQ(music->followedCamera(), nullptr);
    frame();
}

}  // namespace

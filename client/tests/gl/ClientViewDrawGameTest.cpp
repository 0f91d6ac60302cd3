// What a client view draws over its planet in a real game, as the player
// sees it: a `server` child on loopback (the stock rules with --test-config:
// one planet of radius 250) and the client game on Mesa at 320 x 240 joined
// to it, looking straight down at a point of the planet.
//   - A path command drawn over the ground shows its green line (and the
//     facing arrow toward the end point) while the preview hands it over
//     each frame, through the frame's "Views Post Update" step; it goes when
//     command mode ends, and a line no step handed over is not drawn.
//   - A landing zone shows its disc on the planet's overlay layer from the
//     post-update after it arrives until the zones are cleared.
//   - The launch target shows at the picked site until the current planet
//     is set again.
//   - A command's confirmation flashes at the point it was given and is
//     gone once its effect has run out.
//   - A placement ghost shows as its box, tinted by its placement state
//     (blue-white buildable, red blocked), and goes while hidden.
//
// One server and one client game for the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "cmake/TestPaths.h"
#include "gl/LoopbackClientGame.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/effects/SkyboxSpec.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/view/BuildingPreview.h"
#include "client/view/HolodeckCamera.h"
#include "trelproto/records/OrderKind.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/SceneViewport.h"

namespace {

// A space controller that leaves the camera's pose alone (world
// coordinates).
class StillController final : public client::CameraController {
public:
    StillController() : CameraController(client::kCameraSpace) { setPlanetId(-1); }
    void update(float) override {}
    ky::Mat4 worldToFrame() const override { return ky::Mat4(); }
};

class ClientViewDrawGameTest : public clienttest::LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvdraw-game-", clienttest::commanderTestScript(qvtest::sourceDir()), 19);
        if (!game)
            return;
        holodeckId = int32_t(call("game.createHolodeck", {R"({"left": 0, "top": 0, "right": 1, "bottom": 1})"})
                                 .toNumber(-1));
        ASSERT_GE(holodeckId, 0);
        game->focusHolodeck(holodeckId);
        ASSERT_TRUE(runUntil([] {
            client::ClientPlanet* p = planet();
            return p && !p->busy && p->getTerrainComponent() && camera().getViewport().right > 0;
        }, std::chrono::seconds(240))) << server->text();
    }
    static void TearDownTestSuite() { stopGame(); }

    static client::Holodeck& holodeck() { return *game->findHolodeck(holodeckId); }
    static client::Camera& camera() { return holodeck().getViewCamera().getCamera(); }
    static client::ClientView& view() { return holodeck().getView(); }
    static client::ClientPlanet* planet()
    {
        client::Client* c = world();
        return c ? c->getWorld().planetByIndex(0) : nullptr;
    }
    static ky::Vec3<float> toWorld(const ky::Vec3<float>& p) { return planet()->getWorldMatrix().transformPoint(p); }

    // The camera `height` above the planet-frame point, looking straight
    // down at it, aimed again every frame as the planet moves.
    static void aim()
    {
        const ky::Vec3<float> up = ky::normalize(toWorld(target) - planet()->getPosition());
        client::CameraPose& pose = camera().targetPose();
        pose.position = toWorld(target) + up * height;
        pose.forward = up * -1.0f;
        pose.up = ky::normalize(ky::cross(up, std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1}
                                                                       : ky::Vec3<float>{1, 0, 0}));
    }
    // One frame (the preview step first, as the holodeck's step runs before
    // the views' post-update), then this frame's camera through the view's
    // steps and into the holodeck's viewport.
    static void drawFrame(const std::function<void()>& preview)
    {
        aim();
        if (preview)
            preview();
        frame();
        client::Camera& c = camera();
        view().updateCamera(c, c.getViewport());
        view().updateViewport(c, holodeck().getSceneViewport());
        holodeck().getSceneViewport()->setProjection(c.getProjection());
        holodeck().getSceneViewport()->setView(c.getViewMatrix());
    }
    // The window as the renderer presented it a few frames on (BGRA bytes,
    // top row first), once the frame looks at the target: the camera is
    // aimed before the frame moves the planet, which leaps when the client
    // catches up with the server on a busy machine, and the target is then
    // off the shown frame.
    static std::vector<uint8_t> capture(const std::function<void()>& preview)
    {
        vorl::ren::Renderer* renderer = game->getRenderer();
        renderer->setFrameCapture(true, 320, 240);
        const auto centred = [] {
            const auto [x, y] = pixelOf(target);
            return std::abs(x - 160) <= 8 && std::abs(y - 120) <= 8;
        };
        for (int i = 0; i < 3 || (i < 30 && !centred()); ++i)
            drawFrame(preview);
        std::vector<uint8_t> pixels(320 * 240 * 4);
        renderer->readFrameCapture(pixels.data());
        return pixels;
    }
    // How far green stands above red and blue at the pixel.
    static int greenness(const std::vector<uint8_t>& pixels, int32_t x, int32_t y)
    {
        x = std::clamp(x, 0, 319);
        y = std::clamp(y, 0, 239);
        const uint8_t* p = &pixels[(size_t(y) * 320 + size_t(x)) * 4];
        return int(p[1]) - std::max(int(p[0]), int(p[2]));
    }
    // The window pixel of a planet-frame point in this frame's camera.
    static std::pair<int32_t, int32_t> pixelOf(const ky::Vec3<float>& local)
    {
        client::Camera& c = camera();
        const ky::Mat4& proj = c.getProjection();
        const ky::Vec3<float> v = c.getViewMatrix().transformPoint(toWorld(local));
        const client::CameraViewport& vp = c.getViewport();
        const float x = proj.m[0] * v.x / -v.z, y = proj.m[5] * v.y / -v.z;
        return {vp.left + int32_t((x + 1) / 2 * float(vp.width())),
                vp.top + int32_t((1 - (y + 1) / 2) * float(vp.height()))};
    }
    // Of the pixels within `radius` of the planet-frame point, how many
    // rose by more than 30 in the channel (0 red, 1 green, 2 blue) from
    // `before` to `after`, of how many.
    static std::pair<int, int> brightened(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                          const ky::Vec3<float>& at, int32_t radius, int channel)
    {
        const auto [cx, cy] = pixelOf(at);
        std::pair<int, int> n{0, 0};
        for (int32_t y = std::max(0, cy - radius); y <= std::min(239, cy + radius); ++y)
            for (int32_t x = std::max(0, cx - radius); x <= std::min(319, cx + radius); ++x) {
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius)
                    continue;
                ++n.second;
                const size_t i = (size_t(y) * 320 + size_t(x)) * 4 + size_t(2 - channel);  // BGRA
                n.first += int(after[i]) > int(before[i]) + 30;
            }
        return n;
    }
    // The screen radius of `units` at the planet-frame point.
    static int32_t pixelsAcross(const ky::Vec3<float>& at, float units)
    {
        const ky::Vec3<float> up = ky::normalize(at);
        const ky::Vec3<float> side = ky::normalize(ky::cross(up, std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1}
                                                                                          : ky::Vec3<float>{1, 0, 0}));
        const auto a = pixelOf(at), b = pixelOf(at + side * units);
        return int32_t(std::hypot(float(b.first - a.first), float(b.second - a.second)));
    }
    // Of the pixels within 3 of the segments between the points, how many
    // turned green (by more than 60) from `before` to `after`, of how many.
    static std::pair<int, int> turnedGreen(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                           const std::vector<ky::Vec3<float>>& points)
    {
        std::vector<std::array<int32_t, 2>> seen;
        for (size_t i = 0; i + 1 < points.size(); ++i) {
            const auto a = pixelOf(points[i]), b = pixelOf(points[i + 1]);
            const int steps = std::max(1, std::max(std::abs(b.first - a.first), std::abs(b.second - a.second)));
            for (int s = 0; s <= steps; ++s) {
                const int32_t x = a.first + (b.first - a.first) * s / steps;
                const int32_t y = a.second + (b.second - a.second) * s / steps;
                for (int32_t dy = -3; dy <= 3; ++dy)
                    for (int32_t dx = -3; dx <= 3; ++dx)
                        seen.push_back({x + dx, y + dy});
            }
        }
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        std::pair<int, int> n{0, 0};
        for (const auto& [x, y] : seen) {
            if (x < 0 || x >= 320 || y < 0 || y >= 240)
                continue;
            ++n.second;
            n.first += greenness(after, x, y) > greenness(before, x, y) + 60;
        }
        return n;
    }

    inline static int32_t holodeckId = -1;
    inline static ky::Vec3<float> target{0, 0, 0};
    inline static float height = 90;
};

// Nothing in this game names a skybox: the view's first scene lists load
// the stock one, with its six faces, and keep it.
TEST_F(ClientViewDrawGameTest, TheViewLoadsTheStockSkyboxByItself)
{
    ASSERT_TRUE(runUntil([] { return view().getSkyboxSpec() != nullptr; }));
    EXPECT_TRUE(view().getSkyboxPath().empty()) << "the stock path, never a page's";
    EXPECT_NE(view().getSkyboxSpec()->texture, nullptr);
    const vorl::SkyboxSpec* loaded = view().getSkyboxSpec();
    for (int i = 0; i < 5; ++i)
        frame();
    EXPECT_FALSE(view().isSkyboxLoading()) << "loaded once";
    EXPECT_EQ(view().getSkyboxSpec(), loaded);
}

TEST_F(ClientViewDrawGameTest, ADraggedPathShowsItsLineUntilCommandModeEnds)
{
    client::ClientPlanet& p = *planet();
    camera().setController(std::make_shared<StillController>(), 0);
    // A path of 30 units across the ground at the planet's +x, and its end
    // point 15 units to the side (the facing arrow runs toward it).
    const ky::Vec3<float> centre = p.snapToSurface({400, 0, 0}, 0);
    target = centre;
    const ky::Vec3<float> up = ky::normalize(centre), along{0, 1, 0};
    const ky::Vec3<float> side = ky::normalize(ky::cross(up, along));
    auto ground = [&](const ky::Vec3<float>& q) { return p.snapToSurface(q, 0); };
    view().setupAreaCommand(&p, int32_t(OrderKind::Move), TargetType::MultiPos);
    ky::Vec3<float> anchor = view().extendCommandPath(&p, ground(centre - along * 15.0f), ground(centre - along * 15.0f));
    for (float k = -9; k <= 15; k += 6)
        anchor = view().extendCommandPath(&p, anchor, ground(centre + along * k));
    const ky::Vec3<float> end = ground(centre + side * 15.0f);
    const std::vector<ky::Vec3<float>> path = view().getPathPoints();
    ASSERT_GE(path.size(), 5u);
    const auto preview = [&] { view().updatePathCommandPreview(&p, end); };

    // Without the preview's step nothing is handed over: no line. Then the
    // line shows each frame it is handed over, and goes with command mode.
    const std::vector<uint8_t> idle = capture(nullptr);
    EXPECT_EQ(view().getFrameLineCount(), 0u);
    // The arrow's line is made by the first preview step, and its texture
    // loads over a few frames (more on a loaded machine): drawn until both
    // lines show.
    std::vector<uint8_t> shown;
    std::pair<int, int> green, arrow;
    const bool drawn = runUntil([&] {
        shown = capture(preview);
        green = turnedGreen(idle, shown, path);
        arrow = turnedGreen(idle, shown, view().getFacingPoints());
        return green.first > green.second / 5 && arrow.first > 0;
    }, std::chrono::seconds(30));
    EXPECT_EQ(view().getFrameLineCount(), 0u) << "flushed by the post-update";
    EXPECT_TRUE(drawn) << green.first << " of " << green.second << " pixels along the path, " << arrow.first << " of "
                       << arrow.second << " along the facing arrow";

    // Ended after this frame's step handed the lines over: they draw no
    // more, this frame either.
    preview();
    view().endCommandMode();
    const std::vector<uint8_t> ended = capture(preview);
    const auto gone = turnedGreen(idle, ended, path);
    EXPECT_LT(gone.first, green.first / 10 + 2) << gone.first << " of " << gone.second << " still green";
}

TEST_F(ClientViewDrawGameTest, ALandingZoneShowsItsDiscUntilTheZonesAreCleared)
{
    client::ClientPlanet& p = *planet();
    camera().setController(std::make_shared<StillController>(), 0);
    const ky::Vec3<float> site = p.snapToSurface({0, 400, 0}, 0);
    target = site;
    client::LandingZone zone;
    zone.position = site;
    zone.planetIndex = p.planetIndex();
    zone.radius = 60;
    const std::vector<uint8_t> idle = capture(nullptr);
    view().addLandingZone(zone);
    frame();
    ASSERT_TRUE(view().isLandingZoneRealised(0));
    EXPECT_EQ(view().getLandingZoneEffectCount(0), 2u) << "the disc and its label";
    // The cyan disc, 0.655 of the zone across: its middle half brightens in
    // blue (once its texture has loaded).
    const int32_t r = pixelsAcross(site, 60 * 0.655f * 0.25f);
    ASSERT_GT(r, 3);
    std::pair<int, int> disc;
    EXPECT_TRUE(runUntil([&] {
        disc = brightened(idle, capture(nullptr), site, r, 2);
        return disc.first > disc.second / 2;
    }, std::chrono::seconds(30))) << disc.first << " of " << disc.second;
    view().clearLandingZones();
    const std::vector<uint8_t> cleared = capture(nullptr);
    const auto gone = brightened(idle, cleared, site, r, 2);
    EXPECT_LT(gone.first, disc.second / 10 + 1) << gone.first << " of " << gone.second;
}

TEST_F(ClientViewDrawGameTest, TheLaunchTargetShowsUntilThePlanetIsSetAgain)
{
    client::ClientPlanet& p = *planet();
    camera().setController(std::make_shared<StillController>(), 0);
    const ky::Vec3<float> site = p.snapToSurface({0, -400, 0}, 0);
    target = site;
    ASSERT_EQ(view().getCurrentPlanet(), &p) << "adopted once the planets were ready";
    const std::vector<uint8_t> idle = capture(nullptr);
    view().showLaunchTarget(site, ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(site)));
    EXPECT_TRUE(view().isLaunchTargetShown());
    const int32_t r = pixelsAcross(site, 30 * 0.25f);
    ASSERT_GT(r, 3);
    std::pair<int, int> mark;
    EXPECT_TRUE(runUntil([&] {
        mark = brightened(idle, capture(nullptr), site, r, 0);
        return mark.first > mark.second / 2;
    }, std::chrono::seconds(30))) << mark.first << " of " << mark.second;
    view().setCurrentPlanet(&p);
    EXPECT_FALSE(view().isLaunchTargetShown());
    const std::vector<uint8_t> hidden = capture(nullptr);
    const auto gone = brightened(idle, hidden, site, r, 0);
    EXPECT_LT(gone.first, mark.second / 10 + 1) << gone.first << " of " << gone.second;
}

TEST_F(ClientViewDrawGameTest, ACommandConfirmationFlashesAtItsPointThenGoes)
{
    client::ClientPlanet& p = *planet();
    camera().setController(std::make_shared<StillController>(), 0);
    const ky::Vec3<float> site = p.snapToSurface({400, 0, 0}, 0);
    target = site;
    const ky::Quat<float> q = ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(site));
    // Every word the holodeck confirms shares the one effect; other words
    // fall back on the empty word's.
    const vorl::ParticleSystemSpec* click = view().confirmationEffect("");
    ASSERT_NE(click, nullptr) << client::ClientView::kConfirmationEffect;
    for (const char* word : {"move", "attack", "ping", "mass_teleport", "dance"})
        EXPECT_EQ(view().confirmationEffect(word), click) << word;
    EXPECT_FALSE(view().showCommandConfirmation(nullptr, "move", site, q));

    const std::vector<uint8_t> idle = capture(nullptr);
    // The flash: pale blue, 2 units across, widening and fading over 0.4 s
    // of game time, looked for within 4 units of the point (the helper's
    // pixel of a point can stand a few pixels off the drawn one). Effects
    // run on the displayed game time, which can leap ahead when the client
    // catches up with the server, and a sanitized build's frames on a busy
    // machine are long (a frame of over 0.4 s shows no flash at all): the
    // displayed time is held while the flash is looked for, so it stays as
    // it was born, then let go for it to run out. Every frame meanwhile is
    // read (the camera stands still, so each frame is the one shown), and
    // a flash that ran out before any frame showed it (a catch-up seek goes
    // on through a hold) is confirmed again, a few times at most.
    const int32_t r = 4 * pixelsAcross(site, 1.0f);
    ASSERT_GE(r, 8);
    std::pair<int, int> flash{0, 0};
    std::vector<uint8_t> shown(320 * 240 * 4);
    for (const char* word : {"move", "dance", "attack", "ping", "patrol"}) {
        world()->pauseTimescope();
        ASSERT_TRUE(view().showCommandConfirmation(&p, word, site, q));
        EXPECT_GE(view().getShortLivedEffectCount(), 1u);
        game->getRenderer()->setFrameCapture(true, 320, 240);
        for (int i = 0; i < 60 && view().getShortLivedEffectCount() > 0 && flash.first < 4; ++i) {
            drawFrame(nullptr);
            game->getRenderer()->readFrameCapture(shown.data());
            const auto now = brightened(idle, shown, site, r, 2);
            if (now.first > flash.first)
                flash = now;
            else
                flash.second = now.second;
        }
        world()->resumeTimescope();
        ASSERT_TRUE(runUntil([] { return view().getShortLivedEffectCount() == 0; }, std::chrono::seconds(30)))
            << "the effect ends by itself";
        if (flash.first >= 4)
            break;
    }
    EXPECT_GE(flash.first, 4) << flash.first << " of " << flash.second;
    const auto gone = brightened(idle, capture(nullptr), site, r, 2);
    EXPECT_LT(gone.first, flash.first / 10 + 1) << gone.first << " of " << gone.second;
}

// The holodeck's overlay component: made shown by the first call, then
// switched as asked; the same wish twice changes nothing. (On a view of
// its own: view 0's holodeck made its own with its first, space, camera.)
TEST_F(ClientViewDrawGameTest, TheOverlayComponentIsMadeShownThenSwitched)
{
    client::ClientView* fresh = game->getOrCreateView(1);
    ASSERT_NE(fresh, nullptr);
    ASSERT_TRUE(runUntil([&] { return fresh->getClient() != nullptr; }));
    ASSERT_FALSE(fresh->hasOverlayComponent());
    fresh->setOverlayComponentVisible(false);
    ASSERT_TRUE(fresh->hasOverlayComponent());
    EXPECT_TRUE(fresh->isOverlayComponentShown()) << "made shown, whatever the first wish";
    for (bool wish : {false, false, true, true, false}) {
        fresh->setOverlayComponentVisible(wish);
        EXPECT_EQ(fresh->isOverlayComponentShown(), wish);
    }
    frame();
}

TEST_F(ClientViewDrawGameTest, AGhostShowsItsBoxTintedByItsPlacementState)
{
    client::ClientPlanet& p = *planet();
    camera().setController(std::make_shared<StillController>(), 0);
    const ky::Vec3<float> site = p.snapToSurface({0, 0, 400}, 0);
    target = site;
    const ky::Vec3<float> up = ky::normalize(site);
    ky::OBB box;
    box.center = site + up * 6.0f;
    box.halfExtents = {12, 12, 6};
    box.axes[2] = up;
    box.axes[0] = ky::normalize(ky::cross(up, std::fabs(up.x) < 0.9f ? ky::Vec3<float>{1, 0, 0}
                                                                      : ky::Vec3<float>{0, 1, 0}));
    box.axes[1] = ky::cross(box.axes[2], box.axes[0]);
    const std::vector<uint8_t> idle = capture(nullptr);
    auto ghost = std::make_unique<client::BuildingPreview>(world()->getWorld(), p, box, "/qv/units/x/x.json", 0,
                                                           TargetMessage(), 0);
    ASSERT_NE(ghost->getLook(), nullptr) << "the planet has a scene";
    const int32_t r = pixelsAcross(box.center + up * 6.0f, 6);
    ASSERT_GT(r, 3);
    // Channel 2 (blue) rises for a buildable ghost, channel 0 (red) for a
    // blocked one; neither once it is hidden.
    struct Case {
        int32_t state;
        bool visible;
        int channel;
        bool rises;
    };
    for (const Case& c : {Case{0, true, 2, true}, Case{2, true, 0, true}, Case{2, true, 2, false},
                          Case{2, false, 0, false}, Case{0, false, 2, false}}) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << (c.visible ? " shown" : " hidden") << ", channel "
                                        << c.channel);
        ghost->setPlacementState(c.state);
        ghost->setVisible(c.visible);
        const auto n = brightened(idle, capture(nullptr), box.center + up * 6.0f, r, c.channel);
        if (c.rises)
            EXPECT_GT(n.first, n.second / 2) << n.first << " of " << n.second;
        else
            EXPECT_LT(n.first, n.second / 10 + 1) << n.first << " of " << n.second;
    }
    const vorl::CanvasItem* look = ghost->getLook();
    ghost.reset();
    const auto& items = p.getDefaultAspect()->getCanvas().items;
    EXPECT_TRUE(std::none_of(items.begin(), items.end(), [&](const auto& item) { return item.get() == look; }))
        << "the ghost's box leaves the planet's canvas";
}

}  // namespace

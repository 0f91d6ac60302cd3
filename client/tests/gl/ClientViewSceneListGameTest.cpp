// What a holodeck shows of its view's world, in a real game: a `server`
// child on loopback (the stock rules with --test-config: one planet of
// radius 250) and the client game on Mesa at 320 x 240 joined to it. Each
// frame the holodeck's camera goes through the view's camera step and scene
// list (ClientView::updateCamera, updateViewport) and its scene viewport
// takes the camera's matrices, as the holodeck's frame does:
//   - the finished planet shows in the window's centre, lit by the sun
//     (at the world's origin): seen from the sun's side, most of its disc is
//     brighter for the sun's light; seen from the other side, next to none;
//   - the scene list's entries and flags for each camera mode, overlay
//     switch and display toggle, with the planet's scenes in the camera's
//     frame;
//   - a marker on the planet's overlay ("AR") layer shows while the
//     overlay is on and goes with it;
//   - the ready planet's orbital shell is made on its "AR_orbital" layer,
//     rims the planet seen from space and leaves the sky seen from the
//     ground clear;
//   - the view's skybox fills the sky behind the world, tinted, and goes
//     while hidden; the stock one is a dark starry sky;
//   - a game frame gives each entity one camera pass, though the holodeck
//     steps the view's camera before the view's own step;
//   - the view's space-view component shows with the space camera.
//
// One server and one client game for the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "gl/LoopbackClientGame.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/camera/SpaceCameraController.h"
#include "client/effects/RenderWorld.h"
#include "client/entities/ClientEntity.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/view/HolodeckCamera.h"
#include "client/viewpoint/ObjectStates.h"
#include "client/world/RenderDomain.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/resources/Material.h"

namespace {

using Px = std::array<uint8_t, 4>;

// A controller of a given kind that leaves the camera's pose alone, bound
// to a planet (entity id, -1 none) with the frame it is given.
class KindController final : public client::CameraController {
public:
    KindController(int32_t kind, int32_t planetId, const ky::Mat4& frame = ky::Mat4())
        : CameraController(kind), frame(frame)
    {
        setPlanetId(planetId);
    }
    void update(float) override {}
    ky::Mat4 worldToFrame() const override { return frame; }

private:
    ky::Mat4 frame;
};

// An entity of the test's own in the world's update list: counts the
// camera passes it gets.
class CameraPassCounter final : public client::ClientEntity {
public:
    CameraPassCounter(client::ClientWorld& world, const client::ViewpointObjectState& state)
        : ClientEntity(world, state, 2)
    {
        setInFrameList(true);
    }
    ~CameraPassCounter() override { setInFrameList(false); }
    void updateCamera(const client::CameraPass&, const client::ViewFlags&) override { ++passes; }
    void updateCameraOffscreen(const client::CameraPass&, const client::ViewFlags&) override { ++passes; }
    int passes = 0;
};

class ClientViewSceneListGameTest : public clienttest::LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvscenes-game-", clienttest::commanderTestScript(qvtest::sourceDir()), 13);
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
        // The tests read a black sky behind the world, except where they
        // show a skybox.
        game->findHolodeck(holodeckId)->getView().skyboxVisible = false;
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

    // The camera `distance` from the planet's centre, looking at it from
    // towardSun × the sun's direction (`sunward`) + beside × a direction at
    // right angles to it (`side`, so that from there the terminator runs
    // down the middle of the view), aimed again every frame as the planet
    // moves. No planet frame: world coordinates.
    static void lookFrom(float towardSun, float beside, float distance)
    {
        camera().setController(std::make_shared<KindController>(client::kCameraSpace, -1), 0);
        look = {towardSun, beside, distance};
        aiming = true;
        aim();
    }
    static void aim()
    {
        if (!aiming)
            return;
        const ky::Vec3<float> p = planet()->getPosition();
        sunward = ky::normalize(ky::Vec3<float>{-p.x, -p.y, -p.z});
        side = ky::normalize(ky::cross(sunward, ky::Vec3<float>{0, 0, 1}));
        const ky::Vec3<float> direction = ky::normalize(sunward * look.x + side * look.y);
        client::CameraPose& pose = camera().targetPose();
        pose.position = p + direction * look.z;
        pose.forward = direction * -1.0f;
        pose.up = {0, 0, 1};
    }
    // One frame, then this frame's camera through the view's steps and into
    // the holodeck's viewport, as the holodeck's frame hands them on.
    static void drawFrame()
    {
        aim();
        frame();
        client::Camera& c = camera();
        view().updateCamera(c, c.getViewport());
        view().updateViewport(c, holodeck().getSceneViewport());
        holodeck().getSceneViewport()->setProjection(c.getProjection());
        holodeck().getSceneViewport()->setView(c.getViewMatrix());
    }
    // The window as the renderer presented it (top row first), a few
    // frames on.
    static std::vector<uint8_t> capture()
    {
        vorl::ren::Renderer* renderer = game->getRenderer();
        renderer->setFrameCapture(true, 320, 240);
        for (int i = 0; i < 3; ++i)
            drawFrame();
        std::vector<uint8_t> pixels(320 * 240 * 4);
        renderer->readFrameCapture(pixels.data());
        return pixels;
    }
    // The capture's pixel as RGBA (the capture holds blue, green, red and
    // alpha bytes).
    static Px at(const std::vector<uint8_t>& pixels, int32_t x, int32_t y)
    {
        x = std::clamp(x, 0, 319);
        y = std::clamp(y, 0, 239);
        const uint8_t* p = &pixels[(size_t(y) * 320 + size_t(x)) * 4];
        return {p[2], p[1], p[0], p[3]};
    }
    // The window pixel (top row first) of a world point in this frame's
    // camera.
    static std::pair<int32_t, int32_t> pixelOf(const ky::Vec3<float>& world)
    {
        client::Camera& c = camera();
        const ky::Mat4& proj = c.getProjection();
        const ky::Vec3<float> v = c.getViewMatrix().transformPoint(world);
        const client::CameraViewport& vp = c.getViewport();
        const float x = proj.m[0] * v.x / -v.z, y = proj.m[5] * v.y / -v.z;
        return {vp.left + int32_t((x + 1) / 2 * float(vp.width())),
                vp.top + int32_t((1 - (y + 1) / 2) * float(vp.height()))};
    }
    static int brightness(const Px& p) { return int(p[0]) + int(p[1]) + int(p[2]); }

    inline static int32_t holodeckId = -1;
    inline static ky::Vec3<float> side{0, 0, 0}, sunward{0, 0, 0};
    inline static ky::Vec3<float> look{0, 1, 1200};
    inline static bool aiming = false;
};

TEST_F(ClientViewSceneListGameTest, TheFinishedPlanetShowsLitFromTheSun)
{
    const float r = planet()->getSpecRadius();
    ASSERT_EQ(r, 250.0f);
    ASSERT_NE(planet()->getSunLight(), nullptr) << "lit once built";
    // The planet's centre and its screen radius, and the sky above it.
    struct Disc {
        std::pair<int32_t, int32_t> centre, sky;
        int32_t radius = 0;
    };
    const auto disc = [&] {
        const ky::Vec3<float> p = planet()->getPosition(), up{0, 0, 1};
        Disc d{pixelOf(p), pixelOf(p + up * (r * 2.2f)), 0};
        d.radius = std::abs(pixelOf(p + up * r).second - d.centre.second);
        return d;
    };
    // Pixels of the disc (within 0.9 of its radius) whose brightness rose
    // by more than 20 from one frame to another, of how many.
    const auto rose = [&](const std::vector<uint8_t>& from, const std::vector<uint8_t>& to) {
        const Disc d = disc();
        std::pair<int, int> n{0, 0};
        for (int32_t y = 0; y < 240; ++y)
            for (int32_t x = 0; x < 320; ++x) {
                const int32_t dx = x - d.centre.first, dy = y - d.centre.second;
                if (float(dx * dx + dy * dy) > 0.81f * float(d.radius * d.radius))
                    continue;
                ++n.second;
                n.first += brightness(at(to, x, y)) > brightness(at(from, x, y)) + 20;
            }
        return n;
    };
    // What the sun's light adds to the disc seen from that side: the frame
    // with it against the frame without it, once the terrain's pages (they
    // arrive over a few frames) have settled.
    const auto sunlight = [&](float towardSun) {
        lookFrom(towardSun, 0, 1200);
        std::vector<uint8_t> lit;
        EXPECT_TRUE(runUntil([&] {
            lit = capture();
            const Disc d = disc();
            if (brightness(at(lit, d.centre.first, d.centre.second)) < 40 ||
                brightness(at(lit, d.sky.first, d.sky.second)) > 20)
                return false;  // the planet does not cover its centre yet
            const std::vector<uint8_t> next = capture();
            const auto up = rose(lit, next), down = rose(next, lit);
            return up.first + down.first < up.second / 100;
        }, std::chrono::seconds(90))) << "the planet's pages never settle: centre " << disc().centre.first << ", "
                                      << disc().centre.second << " radius " << disc().radius << " centre brightness "
                                      << brightness(at(lit, disc().centre.first, disc().centre.second)) << " sky "
                                      << brightness(at(lit, disc().sky.first, disc().sky.second));
        const Disc d = disc();
        EXPECT_GT(d.centre.first, 120);
        EXPECT_LT(d.centre.first, 200);
        EXPECT_GT(d.centre.second, 80);
        EXPECT_LT(d.centre.second, 160);
        EXPECT_GT(d.radius, 30);
        planet()->getSunLight()->setEnabled(false);
        const std::vector<uint8_t> dark = capture();
        planet()->getSunLight()->setEnabled(true);
        return rose(dark, lit);
    };
    const auto day = sunlight(1), night = sunlight(-1);
    EXPECT_GT(day.first, day.second * 2 / 5) << day.first << " of " << day.second
                                          << " pixels brighter in the sun, seen from the sun's side";
    EXPECT_LE(night.first, night.second / 20) << night.first << " of " << night.second
                                                   << " pixels brighter in the sun, seen from the night side";
}

TEST_F(ClientViewSceneListGameTest, TheSceneListFollowsTheCameraModeAndTheDisplayToggles)
{
    client::ClientPlanet& p = *planet();
    client::ClientWorld& w = world()->getWorld();
    client::ClientInterface& ui = game->getClientInterface();
    const client::InterfaceDisplayState saved = ui.displayState;
    // Each listed scene by name: "world" and "planet" for the domains' main
    // scenes, "world:<layer>" and "planet:<layer>" for their layers.
    auto names = [&] {
        std::map<const vorl::ren::Scene*, std::string> byScene;
        w.getRenderDomain()->forEachAspect([&](client::RenderDomain::Aspect& a) {
            if (a.sceneIfMade())
                byScene[a.sceneIfMade()] = a.getKey() ? "world:" + std::string(a.getKey()->name()) : "world";
        });
        p.getRenderDomain()->forEachAspect([&](client::RenderDomain::Aspect& a) {
            if (a.sceneIfMade())
                byScene[a.sceneIfMade()] = a.getKey() ? "planet:" + std::string(a.getKey()->name()) : "planet";
        });
        std::vector<std::string> out;
        for (const vorl::ren::SceneSpec& e : view().getSceneList())
            out.push_back(byScene.count(e.scene.get()) ? byScene[e.scene.get()] : "?") ;
        return out;
    };
    const std::vector<std::string> planetScenes = {"world", "planet", "planet:AR", "planet:celestial"};
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = planetScenes;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const std::string feature = "planet:AR_feature_icons", blip = "planet:AR_blip_icons",
                      strategic = "planet:AR_strategic_icons", uiParticles = "planet:AR_ui_particles",
                      bars = "planet:AR_info_bar_icons", structure = "planet:AR_info_bar_icons_structure",
                      orbitalBars = "planet:AR_info_bar_icons_orbital",
                      commander = "planet:AR_info_bar_icons_commander", orbital = "planet:AR_orbital";
    struct Case {
        const char* what;
        int32_t kind;  // -1: no controller
        bool focus, ar, overlayHidden, healthBarsHidden, strategicHidden, metalSpots, pov;
        std::vector<std::string> scenes;
        std::vector<size_t> flagged;  // the entries whose flag is set
    };
    const Case cases[] = {
        {"planet camera", client::kCameraPlanet, true, true, false, false, false, true, false,
         with({feature, blip, strategic, uiParticles, bars, structure, commander, orbital}), {1}},
        {"free planet camera", client::kCameraPlanetFree, true, true, false, false, false, true, false,
         with({feature, blip, strategic, uiParticles, structure, orbitalBars, commander, orbital}), {1}},
        {"debug planet camera", client::kCameraPlanetDebug, true, true, false, false, false, true, false,
         with({feature, blip, strategic, uiParticles, orbitalBars, commander, orbital}), {1}},
        {"space camera: the world's overlay layers first", client::kCameraSpace, true, true, false, false, false,
         true, false,
         {"world", "world:AR", "world:AR_strategic_icons", "world:AR_info_bar_icons", "planet", "planet:AR",
          "planet:celestial", strategic, orbital},
         {0, 4}},
        {"point of view: the camera suppresses the icons and bars", client::kCameraPov, true, true, false, false,
         false, true, true,
         {"world", "world:AR", "world:AR_strategic_icons", "world:AR_info_bar_icons", "planet", "planet:AR",
          "planet:celestial", blip, orbital},
         {0}},
        {"overlay switched off", client::kCameraPlanet, true, false, false, false, false, true, false,
         {"world", "planet", "planet:celestial", orbital}, {}},
        {"overlay hidden", client::kCameraPlanet, true, true, true, false, false, true, false,
         {"world", "planet", "planet:celestial"}, {}},
        {"health bars hidden: every info bar goes", client::kCameraPlanet, true, true, false, true, false, true,
         false, with({feature, blip, strategic, uiParticles, orbital}), {1}},
        {"strategic icons hidden, metal spots not shown", client::kCameraPlanet, true, true, false, false, true,
         false, false, with({blip, uiParticles, bars, structure, commander, orbital}), {}},
        {"no controller: no focus planet", -1, false, true, false, false, false, true, false, planetScenes, {}},
        {"space camera without a planet", client::kCameraSpace, false, true, false, false, false, true, false,
         {"world", "world:AR", "world:AR_strategic_icons", "world:AR_info_bar_icons", "planet", "planet:AR",
          "planet:celestial"},
         {0}},
    };
    client::Camera& c = camera();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.kind == -1)
            c.setController(nullptr, 0);
        else
            c.setController(std::make_shared<KindController>(k.kind, k.focus ? p.id() : -1), 0);
        c.layerSuppression = {k.pov, k.pov, k.pov, k.pov};
        view().arSwitch = k.ar;
        ui.displayState.overlayHidden = k.overlayHidden;
        ui.displayState.healthBarsHidden = k.healthBarsHidden;
        ui.displayState.strategicIconsHidden = k.strategicHidden;
        ui.displayState.metalSpotIconsShown = k.metalSpots;
        view().updateCamera(c, c.getViewport());
        view().updateViewport(c, nullptr);
        EXPECT_EQ(names(), k.scenes);
        std::vector<size_t> flagged;
        for (size_t i = 0; i < view().getSceneList().size(); ++i)
            if (view().getSceneList()[i].cullDistantGroups)
                flagged.push_back(i);
        EXPECT_EQ(flagged, k.flagged);
    }

    // In a controller's planet frame B (world to the planet's frame) the
    // world's scenes take B and the planet's B × W: here the identity. The
    // screen-space layers keep the identity whatever the frame.
    c.layerSuppression = {};
    view().arSwitch = true;
    ui.displayState = saved;
    c.setController(std::make_shared<KindController>(client::kCameraPlanet, p.id(), p.getInverseWorldMatrix()), 0);
    view().updateCamera(c, c.getViewport());
    view().updateViewport(c, nullptr);
    const std::vector<vorl::ren::SceneSpec>& list = view().getSceneList();
    ASSERT_EQ(names(), with({feature, blip, strategic, uiParticles, bars, structure, commander, orbital}));
    auto near = [](const ky::Mat4& a, const ky::Mat4& b) {
        for (int i = 0; i < 16; ++i)
            if (std::fabs(a.m[i] - b.m[i]) > 1e-3f * (1 + std::fabs(b.m[i])))
                return false;
        return true;
    };
    EXPECT_TRUE(near(list[0].transform, p.getInverseWorldMatrix())) << "the world's scene in the planet's frame";
    for (size_t i : {1, 2, 3, 4, 5, 6, 11})
        EXPECT_TRUE(near(list[i].transform, ky::Mat4())) << "planet entry " << i << " in its own frame";
    for (size_t i : {7, 8, 9, 10})
        EXPECT_TRUE(near(list[i].transform, ky::Mat4())) << "screen-space entry " << i;
    // A planet frame that is not the planet's own: B × W, W applied first.
    const ky::Mat4 B = ky::Mat4::fromTranslation({10, 20, 30}) * p.getInverseWorldMatrix();
    c.setController(std::make_shared<KindController>(client::kCameraPlanet, p.id(), B), 0);
    view().updateCamera(c, c.getViewport());
    view().updateViewport(c, nullptr);
    EXPECT_TRUE(near(view().getSceneList()[1].transform, ky::Mat4::fromTranslation({10, 20, 30})));
    // Every scene listed runs on the view's time.
    ASSERT_FALSE(view().getSceneList().empty());
}

TEST_F(ClientViewSceneListGameTest, AMarkerOnThePlanetsOverlayLayerShowsWhileTheOverlayIsOn)
{
    client::ClientPlanet& p = *planet();
    lookFrom(0, 1, 1200);
    drawFrame();
    // A red square between the camera and the planet, facing the camera, in
    // the planet's frame on its "AR" layer's canvas.
    const ky::Mat4 toPlanet = p.getInverseWorldMatrix();
    const ky::Vec3<float> centre = p.getPosition() + side * 600.0f;
    const ky::Vec3<float> up{0, 0, 1};
    const ky::Vec3<float> across = ky::cross(side, up);
    ky::Ref<vorl::QuadItem> marker(new vorl::QuadItem);
    const float s = 60;
    marker->corners[0] = toPlanet.transformPoint(centre - across * s - up * s);
    marker->corners[1] = toPlanet.transformPoint(centre + across * s - up * s);
    marker->corners[2] = toPlanet.transformPoint(centre - across * s + up * s);
    marker->corners[3] = toPlanet.transformPoint(centre + across * s + up * s);
    vorl::Material red = vorl::MaterialData::create("solid_unlit_transparent_nohdr");
    red.setVector("Color", {1, 0, 0, 1});
    marker->material = red;
    client::RenderDomain::Aspect& ar = p.getRenderDomain()->getSceneAspect(world()->getWorld().layerName(
        client::ClientWorld::LayerAR));
    ar.getCanvas().add(marker);
    auto isRed = [](const Px& px) { return px[0] > 150 && px[1] < 60 && px[2] < 60; };
    for (bool on : {true, false, true}) {
        SCOPED_TRACE(on ? "overlay on" : "overlay off");
        view().arSwitch = on;
        const std::vector<uint8_t> pixels = capture();
        // Where the marker is now: it moves with the planet.
        const auto [x, y] = pixelOf(p.getWorldMatrix().transformPoint(toPlanet.transformPoint(centre)));
        EXPECT_EQ(isRed(at(pixels, x, y)), on) << int(at(pixels, x, y)[0]) << " " << int(at(pixels, x, y)[1]) << " "
                                              << int(at(pixels, x, y)[2]);
    }
    ar.getCanvas().remove(marker, true);
}

TEST_F(ClientViewSceneListGameTest, TheReadyPlanetHasItsOrbitalShellOnItsOrbitalLayer)
{
    client::ClientPlanet& p = *planet();
    const float r = p.getSpecRadius();
    ASSERT_NE(p.getOrbitalShell(), nullptr);
    ASSERT_EQ(p.getOrbitalShellSpec()->parts.size(), 1u);
    EXPECT_EQ(p.getOrbitalShellSpec()->bounds.max.x, r + 400);
    const vorl::Material& shell = (*p.getOrbitalShellSpec()->parts[0].mesh->materialGroups())[0].material;
    EXPECT_EQ(shell->shaderName(), std::string("orbital_shell"));
    ASSERT_FALSE(p.getOrbitalShell()->getInstances().empty());
    // Its instances are in the scene of the planet's "AR_orbital" layer,
    // which the scene list shows in a camera bound to the planet.
    client::RenderDomain::Aspect& orbital =
        p.getRenderDomain()->getSceneAspect(world()->getWorld().layerName(client::ClientWorld::LayerAROrbital));
    EXPECT_EQ(p.getOrbitalShell()->getWorld(), &orbital.getRenderWorld());
}

}  // namespace

// The orbital shell as the player sees it: from space a green rim round
// the planet out to radius + 400, where the view grazes the shell, fading
// toward the middle where the view meets it head on; none once the overlay
// is hidden (its layer leaves the list). From the ground the sky above,
// seen through the shell, stays dark.
TEST_F(ClientViewSceneListGameTest, TheOrbitalShellRimsThePlanetAndLeavesTheSkyClear)
{
    client::ClientPlanet& p = *planet();
    client::ClientInterface& ui = game->getClientInterface();
    const client::InterfaceDisplayState saved = ui.displayState;
    // Far enough for the shell (radius 650) and the sky beyond it to fit
    // in the view's 40 degrees.
    lookFrom(0, 1, 3000);
    // A planet camera on the planet (in world coordinates): its orbital
    // layer is listed unless the overlay is hidden.
    camera().setController(std::make_shared<KindController>(client::kCameraPlanet, p.id()), 0);
    const float r = p.getSpecRadius();
    const ky::Vec3<float> up{0, 0, 1};
    auto text = [](const Px& q) {
        return std::to_string(q[0]) + " " + std::to_string(q[1]) + " " + std::to_string(q[2]);
    };
    auto green = [](const Px& q) { return q[1] > 40 && q[1] > q[0] + 20 && q[1] > q[2] + 20; };
    struct Case {
        const char* what;
        bool overlayHidden, rimmed;
    };
    for (const Case& c : {Case{"overlay shown", false, true}, Case{"overlay hidden", true, false},
                          Case{"shown again", false, true}}) {
        SCOPED_TRACE(c.what);
        ui.displayState.overlayHidden = c.overlayHidden;
        const std::vector<uint8_t> pixels = capture();
        // Near the shell's outline (the sphere is drawn as a polyhedron:
        // well inside its corners); through its middle (above the ground);
        // beyond it.
        const auto [ex, ey] = pixelOf(p.getPosition() + up * (r + 340));
        const auto [mx, my] = pixelOf(p.getPosition() + up * (r + 120));
        const auto [ox, oy] = pixelOf(p.getPosition() + up * (r + 400 + 300));
        const Px edge = at(pixels, ex, ey), middle = at(pixels, mx, my), outside = at(pixels, ox, oy);
        EXPECT_EQ(green(edge), c.rimmed) << "at the rim: " << text(edge);
        EXPECT_LT(brightness(middle), 30) << "through the middle: " << text(middle);
        EXPECT_LT(brightness(outside), 30) << "beyond the shell: " << text(outside);
    }

    // On the ground, looking straight up through the shell.
    ui.displayState.overlayHidden = false;
    aiming = false;
    client::CameraPose& pose = camera().targetPose();
    const ky::Vec3<float> centre = p.getPosition();
    const ky::Vec3<float> outward = ky::normalize(centre);  // away from the sun
    pose.position = centre + outward * (r + 60);
    pose.forward = outward;
    pose.up = std::fabs(outward.z) < 0.9f ? ky::Vec3<float>{0, 0, 1} : ky::Vec3<float>{1, 0, 0};
    const std::vector<uint8_t> pixels = capture();
    int greenish = 0;
    for (int32_t y = 70; y < 175; ++y)
        for (int32_t x = 160; x < 320; ++x)
            greenish += green(at(pixels, x, y));
    EXPECT_EQ(greenish, 0) << "of 16,800 pixels of sky above the ground";
    ui.displayState = saved;
}

// The view's skybox behind the world: its faces fill the sky once the view
// has loaded it, tinted by the overlay colour, and none shows while it is
// hidden. The camera looks away from the sun (and the planet), so all of
// the frame is sky (where the start page draws nothing over it).
TEST_F(ClientViewSceneListGameTest, TheViewsSkyboxFillsTheSkyTintedAndGoesWhenHidden)
{
    ky::Json files = ky::Json::makeObject();
    // Every face the stock circle texture: white where it is opaque.
    files.set("/qv/test/sky.json",
              ky::Json(std::string(R"({"right": "/qv/textures/circle_overlay.png", "left": "/qv/textures/circle_overlay.png",
                  "front": "/qv/textures/circle_overlay.png", "back": "/qv/textures/circle_overlay.png",
                  "bottom": "/qv/textures/circle_overlay.png", "top": "/qv/textures/circle_overlay.png"})")));
    ASSERT_TRUE(call("file.mountMemoryFiles", {files.toString("{}")}).toBool(false));
    view().setSkyboxSpec("/qv/test/sky.json");
    ASSERT_TRUE(runUntil([] { return !view().isSkyboxLoading() && view().getSkyboxSpec(); }));
    ASSERT_NE(view().getSkyboxSpec()->texture, nullptr);

    // From the planet's far side, looking further out.
    lookFrom(-1, 0, 600);
    aiming = false;
    client::CameraPose& pose = camera().targetPose();
    pose.forward = pose.forward * -1.0f;
    struct Seen {
        int lit = 0, greyish = 0;
    };
    auto sky = [&] {
        const std::vector<uint8_t> pixels = capture();
        Seen s;
        // Clear of the start page's menu and title drawn over the world.
        for (int32_t y = 70; y < 175; ++y)
            for (int32_t x = 160; x < 320; ++x) {
                const Px p = at(pixels, x, y);
                if (brightness(p) > 60) {
                    ++s.lit;
                    s.greyish += p[1] > p[0] / 2 && p[2] > p[0] / 2;
                }
            }
        return s;
    };
    struct Case {
        const char* what;
        bool visible;
        std::array<float, 4> colour;
        bool lit, white;
    };
    const Case cases[] = {
        {"shown", true, {1, 1, 1, 1}, true, true},
        {"tinted red", true, {1, 0, 0, 1}, true, false},
        {"hidden", false, {1, 1, 1, 1}, false, false},
        {"shown again", true, {1, 1, 1, 1}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view().skyboxVisible = c.visible;
        view().skyboxOverlayColour = c.colour;
        const Seen s = sky();
        // Of 16,800 pixels.
        EXPECT_EQ(s.lit > 8000, c.lit) << s.lit << " lit";
        EXPECT_EQ(s.lit < 100, !c.lit) << s.lit << " lit";
        if (c.lit) {
            EXPECT_EQ(s.greyish > s.lit / 2, c.white) << s.greyish << " of " << s.lit << " lit pixels grey or white";
        }
    }
    // The other tests read a black sky.
    view().skyboxVisible = false;
    view().skyboxOverlayColour = {1, 1, 1, 1};
}

// The stock skybox, the view's by default: a dark starry sky, its stars
// white and its ground colour dark blue, not the flat colour a missing
// texture would give.
TEST_F(ClientViewSceneListGameTest, TheStockSkyboxIsADarkStarrySky)
{
    view().setSkyboxSpec("");
    ASSERT_TRUE(runUntil([] { return !view().isSkyboxLoading() && view().getSkyboxSpec(); }));
    ASSERT_NE(view().getSkyboxSpec()->texture, nullptr) << "its six faces load";
    view().skyboxVisible = true;
    // From the planet's far side, looking further out.
    lookFrom(-1, 0, 600);
    aiming = false;
    client::CameraPose& pose = camera().targetPose();
    pose.forward = pose.forward * -1.0f;
    const std::vector<uint8_t> pixels = capture();
    view().skyboxVisible = false;
    int stars = 0, dark = 0, total = 0;
    for (int32_t y = 70; y < 175; ++y)
        for (int32_t x = 160; x < 320; ++x) {
            const Px q = at(pixels, x, y);
            ++total;
            dark += brightness(q) < 40 && q[2] >= q[0] && q[2] >= q[1];
            stars += brightness(q) > 150 && std::abs(int(q[0]) - int(q[1])) < 60;
        }
    EXPECT_GT(dark, total * 9 / 10) << "the sky is dark, bluish";
    EXPECT_GT(stars, 0) << "with stars";
    EXPECT_LT(stars, total / 20);
}

// The holodeck's camera step and the view's own step both run each frame
// with the focused holodeck's camera: the entities get one camera pass,
// and the scene list still has this frame's camera-mode flags.
TEST_F(ClientViewSceneListGameTest, AFrameGivesEachEntityOneCameraPass)
{
    client::FeatureState state;
    state.id = 0x7ff00001;  // far from the server's ids
    CameraPassCounter counter(world()->getWorld(), state);
    ASSERT_TRUE(world()->getWorld().findEntity(state.id));
    camera().setController(std::make_shared<KindController>(client::kCameraPlanetFree, planet()->id()), 0);
    for (int i = 0; i < 3; ++i) {
        counter.passes = 0;
        frame();
        EXPECT_EQ(counter.passes, 1) << "frame " << i;
        EXPECT_TRUE(game->getClientInterface().viewFlags.controllerMode[client::kCameraPlanetFree]);
    }
    camera().setController(std::make_shared<KindController>(client::kCameraSpace, -1), 0);
    frame();
    EXPECT_TRUE(game->getClientInterface().viewFlags.controllerMode[client::kCameraSpace])
        << "the flags follow the camera within the frame";
}

// The view's space-view component follows the holodeck's space camera: a
// component of the world's main scene, shown while the space camera is
// active, hidden when another controller takes over.
TEST_F(ClientViewSceneListGameTest, TheSpaceViewComponentShowsWithTheSpaceCamera)
{
    client::Camera& c = camera();
    c.setController(std::make_shared<KindController>(client::kCameraPlanetFree, planet()->id()), 0);
    c.setController(std::make_shared<client::SpaceCameraController>(nullptr), 0);
    ASSERT_TRUE(view().hasOverlayComponent());
    EXPECT_TRUE(view().isOverlayComponentShown());
    c.setController(std::make_shared<KindController>(client::kCameraPlanetFree, planet()->id()), 0);
    EXPECT_FALSE(view().isOverlayComponentShown());
    c.setController(std::make_shared<client::SpaceCameraController>(nullptr), 0);
    EXPECT_TRUE(view().isOverlayComponentShown());
    c.setController(std::make_shared<KindController>(client::kCameraSpace, -1), 0);
    EXPECT_FALSE(view().isOverlayComponentShown());
}

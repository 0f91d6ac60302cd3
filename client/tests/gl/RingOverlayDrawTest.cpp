// Orbit rings on Mesa: a client world's scene with the client's ring
// effects ("/shaders/world.json"), its "AR" layer drawn by an orthographic
// view over ±1500 units, 64 pixels across (47 units a pixel). The band of a
// ring reads back where the ellipse lies (a circle about its focus, an
// ellipse with periapsis towards its angle) in the ring's colour, and a
// hidden ring draws nothing. The shape rules (widths, shaders, flags, the
// width-ratio threshold, the half turn, the transfer shape) are checked on
// the same rings.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "cmake/TestPaths.h"
#include "client/game/ClientWorld.h"
#include "client/world/RingOverlay.h"
#include "render/scene/RasRen.h"
#include "render/tests/gl/GLTestUtil.h"
#include "trelproto/records/OrbitalParameters.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace vorl {
namespace {

constexpr int kPixels = 64;
constexpr float kHalf = 1500;
using Px = std::array<uint8_t, 4>;

struct NoPresent : Presenter {
    void present() override {}
};

OrbitalParameters orbit(float apo, float peri, float arg, uint8_t bits)
{
    OrbitalParameters o;
    o.radiusApoapsis = apo;
    o.radiusPeriapsis = peri;
    o.argPeriapsis = arg;
    o.pathDisplayDescriptor = bits;
    return o;
}

class RingOverlayDraw : public gltest::GLFixture {
protected:
    RingOverlayDraw()
    {
        windowWidth = kPixels;
        windowHeight = kPixels;
    }
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        files.placeFolder(qvtest::sourceDir() + "/client/media/shaders");
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json",
                                 "/shaders/world.json"})
            renderer->loadEffects(list);
        world = std::make_unique<client::ClientWorld>(nullptr, nullptr);
        client::WorldScene scene;
        scene.renderer = renderer.get();
        scene.noSun = true;
        world->setupScene(scene);
        ren::Scene& ar =
            world->getRenderDomain()->getSceneAspect(world->layerName(client::ClientWorld::LayerAR)).getScene();
        viewport = renderer->createSceneViewport(0, 0, kPixels, kPixels, &ar);
        viewport->setColor({0, 0, 0, 1});
        viewport->setProjection(ky::Mat4::orthographic(1, -kHalf, kHalf, -kHalf, kHalf, -100, 100));
        viewport->setView(ky::Mat4::fromTranslation({0, 0, -50}));
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        renderer->addViewport(viewport.get());
    }
    void TearDown() override
    {
        world.reset();
        viewport = nullptr;
        chain = nullptr;
        renderer.reset();
        GLFixture::TearDown();
    }
    void frame()
    {
        world->updateScene(0);
        renderer->beginFrame();
        renderer->present();
    }
    // The pixel over world point (x, y) (read-back rows count from the bottom).
    Px at(float x, float y)
    {
        const int px = int(std::floor((x + kHalf) / (2 * kHalf) * kPixels));
        const int py = int(std::floor((y + kHalf) / (2 * kHalf) * kPixels));
        return pixel(px, py);
    }

    NoPresent presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::RenderChain> chain;
    std::unique_ptr<client::ClientWorld> world;
};

std::string text(const Px& p)
{
    return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
}

bool dark(const Px& p)
{
    return p[0] < 8 && p[1] < 8 && p[2] < 8;
}

TEST_F(RingOverlayDraw, TheBandLiesOnTheEllipseAndAHiddenRingDrawsNothing)
{
    if (!rasterizer)
        GTEST_SKIP();
    // A grey circle of radius 1000 about (200, -100): shown for any descriptor.
    auto grey = std::make_unique<client::RingOverlay>(*world, 0);
    grey->setArc({200, -100, 0}, {0, 0, 0}, orbit(1000, 1000, 0, 0));
    EXPECT_FALSE(grey->isHidden());
    EXPECT_FLOAT_EQ(grey->getSemiMinorAxis(), 1000.0f);
    frame();
    frame();
    for (const auto& [x, y] : {std::pair{1200.0f, -100.0f}, {-800.0f, -100.0f}, {200.0f, 900.0f},
                               {200.0f, -1100.0f}}) {
        const Px p = at(x, y);
        EXPECT_GT(p[0], 60) << x << "," << y << ": " << text(p);
        EXPECT_LT(std::abs(int(p[0]) - int(p[1])), 12) << "grey: " << text(p);
    }
    EXPECT_TRUE(dark(at(200, -100))) << "the focus: " << text(at(200, -100));
    EXPECT_TRUE(dark(at(700, -100))) << "inside the band: " << text(at(700, -100));
    EXPECT_TRUE(dark(at(-1400, 1400))) << "outside it";
    grey.reset();
    frame();
    frame();
    EXPECT_TRUE(dark(at(1200, -100))) << "gone with its overlay: " << text(at(1200, -100));

    // A green ellipse about the origin, apoapsis 1200 and periapsis 400
    // (a 800, c 400) with its periapsis towards +y: hidden until bit 8, then
    // its band at (0, 400) and (0, -1200), green.
    client::RingOverlay green(*world, 1);
    green.setArc({0, 0, 0}, {0, 0, 0}, orbit(1200, 400, float(M_PI / 2), 0));
    EXPECT_TRUE(green.isHidden());
    frame();
    frame();
    EXPECT_TRUE(dark(at(0, 400))) << "hidden: " << text(at(0, 400));
    green.setArc({0, 0, 0}, {0, 0, 0}, orbit(1200, 400, float(M_PI / 2), 8));
    frame();
    frame();
    for (const auto& [x, y] : {std::pair{0.0f, 400.0f}, {0.0f, -1200.0f}}) {
        const Px p = at(x, y);
        EXPECT_TRUE(p[1] > 80 && p[1] > 2 * p[0] && p[1] > 2 * p[2]) << x << "," << y << " green: " << text(p);
    }
    EXPECT_TRUE(dark(at(0, -400))) << "the ellipse's centre: " << text(at(0, -400));
    EXPECT_TRUE(dark(at(0, 0))) << "the focus";

    {
        client::RingOverlay red(*world, 3);
        red.setArc({0, 0, 0}, {900, 0, 0}, orbit(1000, 1000, 0, 8));
        frame();
        const Px p = at(1000, 0);
        EXPECT_TRUE(p[0] > 100 && p[0] > 2 * p[1] + 20) << "a drawable red ring is red: " << text(p);
    }
    // Shapes with no ellipse hide the ring, whatever it showed before.
    struct Bad {
        const char* why;
        OrbitalParameters o;
    };
    OrbitalParameters transfer = orbit(1200, 400, 0, 2 | 8);
    transfer.initialDistance = 0;
    const Bad bad[] = {{"e = 1 (no periapsis)", orbit(1000, 0, 0, 8)},
                       {"a = 0", orbit(0, 0, 0, 8)},
                       {"e > 1", orbit(1000, -200, 0, 8)},
                       {"not finite", orbit(NAN, 400, 0, 8)},
                       {"transfer with initialDistance 0", transfer}};
    for (const Bad& b : bad) {
        client::RingOverlay red(*world, 3);
        red.setArc({0, 0, 0}, {900, 0, 0}, b.o);
        EXPECT_TRUE(red.isHidden()) << b.why;
        EXPECT_TRUE(std::isfinite(red.getSemiMajorAxis()) && std::isfinite(red.getSemiMinorAxis())) << b.why;
        frame();
        for (const auto& [x, y] : {std::pair{1000.0f, 0.0f}, {0.0f, 400.0f}, {-1000.0f, 0.0f}})
            EXPECT_FALSE(at(x, y)[0] > 2 * at(x, y)[1] + 20) << b.why << ": no red at " << x << "," << y;
    }
}

TEST(RingOverlayShape, WidthsShadersFlagsAndTheTransferShape)
{
    // Rings need the world's "AR" canvas, which needs a renderer: the null
    // one makes real scenes and draws nothing.
    ren::NullRenderer none;
    client::ClientWorld world(nullptr, nullptr);
    client::WorldScene scene;
    scene.renderer = &none;
    scene.noSun = true;
    world.setupScene(scene);
    Canvas& ar = world.getRenderDomain()->getSceneAspect(world.layerName(client::ClientWorld::LayerAR)).getCanvas();

    struct Colour {
        int32_t index;
        const char* shader;
        float width;
    };
    const Colour colours[] = {{0, "solid_unlit_transparent_nohdr_ring_grey", 200},
                              {1, "solid_unlit_transparent_nohdr_ring_green", 200},
                              {2, "solid_unlit_transparent_nohdr_ring_blue_green", 200},
                              {3, "solid_unlit_transparent_nohdr_ring_red", 300},
                              {7, "solid_unlit_transparent_nohdr_ring_grey", 200}};
    for (const Colour& c : colours) {
        client::RingOverlay ring(world, c.index);
        EXPECT_EQ(ar.items.size(), 1u);
        EXPECT_EQ(ring.getRingWidth(), c.width) << c.index;
        ring.setArc({0, 0, 0}, {0, 0, 0}, orbit(1000, 1000, 0, 8));
        ASSERT_TRUE(ring.getMaterial()) << c.index;
        EXPECT_EQ(ring.getMaterial()->shaderName(), c.shader) << c.index;
        EXPECT_EQ(ring.getQuad().material.get(), ring.getMaterial().get()) << "the quad has the changed material";
        const auto& color = ring.getMaterial()->parameters().vectors.at("Color");
        EXPECT_FLOAT_EQ(color[0], 0);
        EXPECT_FLOAT_EQ(color[2], float(1000 / 66.66666666666667));
        EXPECT_FLOAT_EQ(color[3], c.width / (c.width / 4 + 1000));
    }
    EXPECT_TRUE(ar.items.empty()) << "each ring leaves the AR canvas with its overlay";

    // "Color" moves only past 0.001 of width ratio; flags never clear.
    client::RingOverlay ring(world, 2);
    ring.setArc({0, 0, 0}, {0, 0, 0}, orbit(1000, 1000, 0, 8 | 1));
    const float first = ring.getLastWidthRatio();
    ring.setArc({0, 0, 0}, {0, 0, 0}, orbit(1001, 1001, 0, 0));
    EXPECT_EQ(ring.getLastWidthRatio(), first) << "a 0.0002 change leaves Color alone";
    EXPECT_FALSE(ring.isHidden()) << "bit 8 stays";
    EXPECT_FLOAT_EQ(ring.getMaterial()->parameters().vectors.at("Color")[0], 1) << "the mirror marker";
    ring.setArc({0, 0, 0}, {0, 0, 0}, orbit(600, 600, 0, 0));
    EXPECT_NE(ring.getLastWidthRatio(), first);
    // The periapsis lies at a - c from the focus, towards its angle.
    ring.setArc({100, 50, 0}, {0, 0, 0}, orbit(1200, 400, float(M_PI / 2), 0));
    const ky::Vec3<float> peri = ring.getCanvas().transform.transformPoint({-800, 0, 0});
    EXPECT_NEAR(peri.x, 100 - 0.0f, 0.5f);
    EXPECT_NEAR(peri.y, 50 + 400.0f, 0.5f) << "periapsis towards +y, 400 from the focus (mirrored about x)";

    // Bits 8 and 4 turn the quad half about the ellipse's centre: what lay
    // at the periapsis lies at the apoapsis (a + c = 1200 from the focus,
    // away from the angle). Bit 4 alone (a grey ring shows without bit 8)
    // turns nothing.
    struct Turn {
        int32_t colour;
        uint8_t bits;
        ky::Vec3<float> at;
    };
    const Turn turns[] = {{1, 8 | 4, {100, 50 - 1200.0f, 0}}, {0, 4, {100, 50 + 400.0f, 0}}, {0, 8, {100, 50 + 400.0f, 0}}};
    for (const Turn& t : turns) {
        client::RingOverlay turned(world, t.colour);
        turned.setArc({100, 50, 0}, {0, 0, 0}, orbit(1200, 400, float(M_PI / 2), t.bits));
        ASSERT_FALSE(turned.isHidden()) << int(t.bits);
        const ky::Vec3<float> p = turned.getCanvas().transform.transformPoint({-800, 0, 0});
        EXPECT_NEAR(p.x, t.at.x, 0.5f) << int(t.bits);
        EXPECT_NEAR(p.y, t.at.y, 0.5f) << int(t.bits);
        EXPECT_NEAR(p.z, t.at.z, 0.5f) << int(t.bits);
    }

    // Transfer: far = g when the periapsis beats the scaled apoapsis (a
    // circle of radius g); else the nearer of d - parking and h.
    struct Transfer {
        float apo, peri, initial, parking;
        ky::Vec3<float> to;
        float a;
    };
    const Transfer transfers[] = {
        {1000, 800, 2000, 0, {1000, 0, 0}, 800},    // h = 500 < g: a circle of 800
        {1000, 200, 1000, 0, {1000, 0, 0}, 600},    // h = 1000 = d: far 1000
        {1000, 200, 1000, 300, {1000, 0, 0}, 450},  // far = d - 300 = 700
    };
    for (const Transfer& t : transfers) {
        client::RingOverlay leg(world, 0);
        OrbitalParameters o = orbit(t.apo, t.peri, 0, 2);
        o.initialDistance = t.initial;
        o.targetParkingRadius = t.parking;
        leg.setArc({0, 0, 0}, t.to, o);
        EXPECT_NEAR(leg.getSemiMajorAxis(), t.a, 0.01f);
        const float far = 2 * t.a - t.peri;
        EXPECT_NEAR(leg.getSemiMinorAxis(), std::sqrt(far * t.peri), 0.05f);
        EXPECT_NEAR(leg.getPeriapsisAngle(), float(M_PI), 1e-5f) << "away from the other end";
    }
}

}  // namespace
}  // namespace vorl

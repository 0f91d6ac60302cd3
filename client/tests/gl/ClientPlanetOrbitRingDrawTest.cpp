// A client planet's path in the system view on Mesa: a client world's scene
// with the client's ring effects ("/shaders/world.json"), its "AR" layer
// drawn by an orthographic view over ±1500 units, 64 pixels across. A
// planet shows the grey ring of its orbit about the planet it orbits;
// given an itinerary, one red arc per leg instead, and its orbit ring
// goes; without legs the orbit ring is back; while a collision is imminent
// the ring keeps its last arc; targeting a planet makes it red; a
// destroyed planet leaves no ring behind.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "cmake/TestPaths.h"
#include "ViewpointSupport.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "client/world/RingOverlay.h"
#include "render/scene/RasRen.h"
#include "render/tests/gl/GLTestUtil.h"
#include "trelproto/records/OrbitalParameters.h"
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

OrbitalParameters orbit(uint32_t well, float apo, float peri, float arg, uint8_t bits)
{
    OrbitalParameters o;
    o.gravWell = well;
    o.radiusApoapsis = apo;
    o.radiusPeriapsis = peri;
    o.argPeriapsis = arg;
    o.pathDisplayDescriptor = bits;
    return o;
}

std::string text(const Px& p)
{
    return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
}
bool dark(const Px& p) { return p[0] < 8 && p[1] < 8 && p[2] < 8; }
bool grey(const Px& p) { return p[0] > 60 && std::abs(int(p[0]) - int(p[1])) < 12; }
bool red(const Px& p) { return p[0] > 80 && p[0] > 2 * p[1] && p[0] > 2 * p[2]; }

class ClientPlanetOrbitRingDraw : public gltest::GLFixture {
protected:
    ClientPlanetOrbitRingDraw()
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
        // Two planets the orbits and legs name: 7 at (300, 0), 8 at (-300, 0).
        for (auto [id, x] : {std::pair{7, 300.0f}, {8, -300.0f}}) {
            auto s = std::make_unique<client::PlanetState>();
            s->id = id;
            s->pos = {x, 0, 0};
            planets.push_back(std::make_unique<client::ClientPlanet>(*world, *s, viewpointtest::at(0)));
            planetStates.push_back(std::move(s));
        }
    }
    void TearDown() override
    {
        planet.reset();
        planets.clear();
        world.reset();
        viewport = nullptr;
        chain = nullptr;
        renderer.reset();
        GLFixture::TearDown();
    }
    // The planet's frame step, then two frames drawn.
    void frame()
    {
        if (planet)
            planet->frameUpdate(0, 0, false, false);
        for (int i = 0; i < 2; ++i) {
            world->updateScene(0);
            renderer->beginFrame();
            renderer->present();
        }
    }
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
    std::vector<std::unique_ptr<client::PlanetState>> planetStates;
    std::vector<std::unique_ptr<client::ClientPlanet>> planets;
    client::PlanetState state;
    std::unique_ptr<client::ClientPlanet> planet;
};

TEST_F(ClientPlanetOrbitRingDraw, TheOrbitRingGivesWayToOneArcPerLegAndComesBack)
{
    if (!rasterizer)
        GTEST_SKIP();
    // A circle of radius 1000 about planet 7.
    state.id = 40;
    state.pos = {1300, 0, 0};
    state.orbital_parameters = orbit(7, 1000, 1000, 0, 0);
    planet = std::make_unique<client::ClientPlanet>(*world, state, viewpointtest::at(0));
    frame();
    ASSERT_NE(planet->getOrbitRing(), nullptr);
    for (const auto& [x, y] : {std::pair{1300.0f, 0.0f}, {-700.0f, 0.0f}, {300.0f, 1000.0f}})
        EXPECT_TRUE(grey(at(x, y))) << x << "," << y << ": " << text(at(x, y));
    EXPECT_TRUE(dark(at(300, 0))) << "the orbited planet: " << text(at(300, 0));

    // While a collision is imminent the ring stays where it was.
    state.collision_imminent = true;
    state.orbital_parameters = orbit(7, 500, 500, 0, 0);
    planet->stateChanged(client::ClientPlanet::kCollisionBit, viewpointtest::at(1));
    frame();
    EXPECT_TRUE(grey(at(1300, 0))) << text(at(1300, 0));
    EXPECT_TRUE(dark(at(800, 0))) << text(at(800, 0));
    state.collision_imminent = false;
    state.orbital_parameters = orbit(7, 1000, 1000, 0, 0);

    // Two legs: a circle of 600 about planet 8 and one of 800 about the
    // origin (an id the world does not know), both shown (bit 8), in red.
    state.celestial_itinerary = {orbit(8, 600, 600, 0, 8), orbit(99, 800, 800, 0, 8)};
    planet->stateChanged(client::ClientPlanet::kItineraryBit, viewpointtest::at(2));
    frame();
    EXPECT_EQ(planet->getOrbitRing(), nullptr);
    ASSERT_EQ(planet->getItineraryRings().size(), 2u);
    EXPECT_TRUE(red(at(-900, 0))) << "the first leg: " << text(at(-900, 0));
    EXPECT_TRUE(red(at(0, 800))) << "the second: " << text(at(0, 800));
    EXPECT_TRUE(dark(at(1300, 0))) << "no orbit ring: " << text(at(1300, 0));

    // The legs done: the orbit ring again.
    state.celestial_itinerary.clear();
    planet->stateChanged(client::ClientPlanet::kItineraryBit, viewpointtest::at(3));
    frame();
    EXPECT_TRUE(planet->getItineraryRings().empty());
    EXPECT_TRUE(grey(at(1300, 0))) << text(at(1300, 0));
    EXPECT_TRUE(dark(at(-900, 0))) << text(at(-900, 0));

    // Targeting planet 8: the ring is made again in red (shown once the
    // descriptor's bit 8 came), and grey again without a target.
    state.target_planet = 8;
    state.orbital_parameters = orbit(7, 1000, 1000, 0, 8);
    planet->stateChanged(client::ClientPlanet::kTargetBit, viewpointtest::at(4));
    frame();
    EXPECT_TRUE(red(at(1300, 0))) << text(at(1300, 0));
    state.target_planet = -1;
    planet->stateChanged(client::ClientPlanet::kTargetBit, viewpointtest::at(5));
    frame();
    EXPECT_TRUE(grey(at(1300, 0))) << text(at(1300, 0));

    planet.reset();
    frame();
    EXPECT_TRUE(dark(at(1300, 0))) << "gone with the planet: " << text(at(1300, 0));
}

}  // namespace
}  // namespace vorl

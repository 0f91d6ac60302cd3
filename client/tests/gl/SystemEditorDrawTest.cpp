// The system editor's world drawn on Mesa: placeholder planets in their
// archetype's colour read back at the disc's centre, an "asteroid" keeps the
// model it has (none: the background shows), and the sun and the stellar
// grid show in the world scene. 32 × 32 pixels, orthographic, no HDR.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "cmake/TestPaths.h"
#include "../SystemEditorBrushFiles.h"
#include "client/editor/SystemEditorBrush.h"
#include "client/editor/SystemEditorJson.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorWorld.h"
#include "client/game/ClientContext.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "physics/celestial/CelestialBody.h"
#include "planet/PlanetBP.h"
#include "vorl/canvas/Canvas.h"
#include "render/scene/RasRen.h"
#include "render/tests/gl/GLTestUtil.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace vorl {
namespace {

constexpr int kSize = 32;
using Px = std::array<uint8_t, 4>;

struct NoPresent : Presenter {
    void present() override {}
};

class SystemEditorDraw : public gltest::GLFixture {
protected:
    SystemEditorDraw()
    {
        windowWidth = kSize;
        windowHeight = kSize;
    }
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        files.placeFolder(qvtest::sourceDir() + "/client/media/shaders");
        files.disk->mount(qvtest::sourceDir() + "/server/media", "/", false);
        files.disk->mount(qvtest::sourceDir() + "/client/media", "/", false);
        // An archetype named "asteroid" (drawn by no model of the editor's).
        files.root.write("qv/terrain/asteroid.json", R"({"name": "asteroid", "enable_terrain": false})");
        // A flat brush: one layer of fill where it is seen face on.
        const std::vector<uint8_t> square = editor_test::squareBrushModel(300, 400);
        files.root.write("qv/terrain/brushes/editor_square.vexa", std::string(square.begin(), square.end()));
        files.root.write("qv/terrain/brushes/editor_square.json",
                         editor_test::boxBrushSpec("/qv/terrain/brushes/editor_square.vexa"));
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json",
                                 "/shaders/world.json", "/shaders/content.json"})
            renderer->loadEffects(list);
        resources = std::make_unique<ResourceSystemImpl>(files.fs(), pool);
        vexa = ResourceFormatRegistration(*resources, ".vexa", std::make_unique<VexaResourceFormat>(false));
        context.specLib = std::make_unique<SpecLib>(files.fs(), resources.get(), nullptr, renderer->getMeshFactory(),
                                                    renderer->getTextureFactory(), pool, nullptr);
        context.parallelForDriver = &driver;
        world = std::make_unique<client::SystemEditorWorld>(context, *renderer, nullptr, nullptr);
        viewport = renderer->createSceneViewport(0, 0, kSize, kSize, nullptr);
        viewport->setColor({0, 0, 0, 1});
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        renderer->addViewport(viewport.get());
    }
    void TearDown() override
    {
        if (world) {
            for (client::SystemEditorPlanet* p : world->planets)
                delete p;
            world->planets.clear();
        }
        world.reset();
        viewport = nullptr;
        chain = nullptr;
        pool.run();
        context.specLib.reset();
        vexa = ResourceFormatRegistration();
        resources.reset();
        pool.run();
        renderer.reset();
        GLFixture::TearDown();
    }
    // Looks down -z at (x, y) over a square `half` units either side.
    void look(float x, float y, float half)
    {
        viewport->setProjection(ky::Mat4::orthographic(1, -half, half, -half, half, 1, 100000));
        viewport->setView(ky::Mat4::fromTranslation({-x, -y, -50000}));
    }
    void frame()
    {
        world->update(1.0 / 60, nullptr, viewport.get());
        renderer->beginFrame();
        renderer->present();
    }
    client::SystemEditorPlanet& add(const std::string& biome)
    {
        const ky::Json entry = client::normalizePlanetEntry(
            ky::Json::parse(R"({"position_x": 40000, "planet": {"radius": 500, "biome": ")" + biome + R"("}})"));
        std::shared_ptr<PlanetBP> bp = client::planetParamsFromJson(entry.get("planet"), *context.specLib);
        auto* p = new client::SystemEditorPlanet(*world, client::planetConfigFromEntry(entry, bp->radius), bp);
        p->addToSystem({0, 1, 0});
        world->planets.push_back(p);
        return *p;
    }
    void removeAll()
    {
        for (client::SystemEditorPlanet* p : world->planets)
            delete p;
        world->planets.clear();
    }

    NoPresent presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::ThreadSafeTaskQueue pool;
    std::unique_ptr<ResourceSystemImpl> resources;
    ResourceFormatRegistration vexa;
    client::ClientContext context;
    std::unique_ptr<client::SystemEditorWorld> world;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::RenderChain> chain;
};

std::string text(const Px& p)
{
    return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
}

bool near(const Px& a, const Px& b, int tolerance)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance)
            return false;
    return true;
}

TEST_F(SystemEditorDraw, PlaceholdersShowTheirArchetypeColour)
{
    if (!rasterizer)
        GTEST_SKIP();
    // The chain's final stage decodes its sRGB image onto the screen: an
    // sRGB window shows the material's colour as its byte (0.6 as 153), the
    // test's linear window the decoded value (0.6 as 81).
    auto decoded = [](float s) {
        const double v = s <= 0.04045f ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        return uint8_t(std::lround(255 * v));
    };
    auto screen = [&](float r, float g, float b) { return Px{decoded(r), decoded(g), decoded(b), 255}; };
    const struct {
        const char* biome;
        Px centre;
    } cases[] = {
        {"ice", screen(0.6f, 1, 1)},
        {"earth", screen(0, 0.2f, 1)},
        {"metal", screen(0.36f, 0.36f, 0.36f)},
        {"barren", screen(1, 1, 1)},  // no colour of its own: white
        {"asteroid", {0, 0, 0, 255}},  // keeps its model: none yet
    };
    look(40000, 0, 1000);
    for (const auto& c : cases) {
        add(c.biome);
        frame();
        frame();
        const Px centre = pixel(kSize / 2, kSize / 2);
        EXPECT_TRUE(near(centre, c.centre, 1)) << c.biome << ": " << text(centre);
        // Outside the disc (radius 500 of ±1000): the background.
        EXPECT_TRUE(near(pixel(1, 1), {0, 0, 0, 255}, 1)) << c.biome << ": " << text(pixel(1, 1));
        removeAll();
    }
}

TEST_F(SystemEditorDraw, APlaceholderMadeAgainShowsOnlyItsNewSphere)
{
    if (!rasterizer)
        GTEST_SKIP();
    // An ice placeholder of radius 500 becomes a metal one of radius 250: the
    // old, larger sphere is gone, so the centre shows grey and a pixel
    // between the two radii the background.
    look(40000, 0, 1000);
    client::SystemEditorPlanet& p = add("ice");
    frame();
    frame();
    const Px ice = pixel(kSize / 2, kSize / 2);
    ASSERT_GT(int(ice[2]), 200) << text(ice);
    const ky::Json metal = client::normalizePlanetEntry(
        ky::Json::parse(R"({"position_x": 40000, "planet": {"radius": 250, "biome": "metal"}})"));
    p.params = client::planetParamsFromJson(metal.get("planet"), *context.specLib);
    p.resetToPlaceholder();
    p.resetToPlaceholder();
    frame();
    frame();
    const Px centre = pixel(kSize / 2, kSize / 2);
    EXPECT_TRUE(centre[0] == centre[2] && centre[2] < 100) << "grey at the centre: " << text(centre);
    // 375 units out (6 pixels of 16 units): inside the old disc, outside the new.
    const Px between = pixel(kSize / 2 + 6, kSize / 2);
    EXPECT_TRUE(near(between, {0, 0, 0, 255}, 1)) << text(between);
}

TEST_F(SystemEditorDraw, TheSunAndTheStellarGridShowInTheWorldScene)
{
    if (!rasterizer)
        GTEST_SKIP();
    look(0, 0, 10000);
    frame();
    frame();
    const Px sun = pixel(kSize / 2, kSize / 2);
    EXPECT_GT(int(sun[0]), 100) << text(sun);
    EXPECT_GT(int(sun[0]), int(sun[2])) << "the sun is warm: " << text(sun);

    // Away from the sun, a major line of the 25000 grid through x = 25000
    // lights the column of pixels at that x; between lines stays black.
    look(25000 + 3000, 60000, 4000 * 2);
    world->showStellarGrid(30000);
    ASSERT_EQ(world->gridSpacing, 25000);
    frame();
    frame();
    const Px between = pixel(15, kSize - 3);
    EXPECT_TRUE(near(between, {0, 0, 0, 255}, 0)) << text(between);
    bool lit = false;
    for (int x = 0; x < kSize && !lit; ++x) {
        const Px p = pixel(x, kSize - 3);
        lit = p[1] > 0 && p[2] >= p[0];
    }
    EXPECT_TRUE(lit) << "no grid line on the row";
}

TEST_F(SystemEditorDraw, AnOrbitTheSystemRefusesDrawsRed)
{
    if (!rasterizer)
        GTEST_SKIP();
    client::SystemEditorPlanet& p = add("ice");
    // Added at 40000 the body got the circular speed there; each case is a
    // circular orbit of its radius, the colour read on its far side.
    const float speed40k = ky::length(p.body->mVelocity);
    const struct {
        const char* what;
        float x;
        bool red;
    } cases[] = {{"an orbit within the sun's reach", 40000, false}, {"beyond the sun's reach", 250000, true}};
    for (const auto& c : cases) {
        p.body->mPosition = {c.x, 0, 0};
        p.body->mVelocity = {0, speed40k * std::sqrt(40000 / c.x), 0};
        p.body->computeOrbitFromState();
        p.updateSpaceOverlay();
        const std::vector<ky::Vec3<float>>& orbit = p.overlayLines[0]->points;
        ASSERT_GT(orbit.size(), 60u) << c.what;
        EXPECT_EQ(p.overlayLines[3]->points.size(), 2u) << "the velocity line";
        const ky::Vec3<float> far = orbit[orbit.size() / 2];
        look(far.x, far.y, 2000);
        frame();
        frame();
        Px brightest{0, 0, 0, 255};
        for (int y = kSize / 2 - 2; y <= kSize / 2 + 2; ++y)
            for (int x = kSize / 2 - 2; x <= kSize / 2 + 2; ++x) {
                const Px px = pixel(x, y);
                if (px[0] + px[1] + px[2] > brightest[0] + brightest[1] + brightest[2])
                    brightest = px;
            }
        if (c.red)
            EXPECT_TRUE(brightest[0] > 100 && brightest[1] < 30 && brightest[2] < 30) << c.what << ": " << text(brightest);
        else
            EXPECT_TRUE(brightest[0] > 100 && brightest[1] > 100 && brightest[2] > 100) << c.what << ": " << text(brightest);
    }
}

TEST_F(SystemEditorDraw, ASelectedPathableMirroredSubtractBrushFillsInItsColour)
{
    if (!rasterizer)
        GTEST_SKIP();
    client::SystemEditorPlanet& p = add("ice");
    // The square stands at +x of the planet, 700 from its centre, outside
    // the disc: seen down -z it covers x 700..1100, y ±300 (over black).
    // Mirrored through the equatorial plane it stays where it is.
    auto brush = std::make_unique<client::SystemEditorBrush>(
        p, ky::Json::parse(R"({"spec": "/qv/terrain/brushes/editor_square.json", "op": "BO_Subtract",
                               "proj": "BP_None", "position": [700, 0, 0], "height": 700, "scale": [1, 1, 1],
                               "pathable": true, "mirrored": true})"));
    ASSERT_FALSE(brush->isInert());
    brush->selected = true;
    brush->rebuild();
    ASSERT_EQ(brush->previewInstances.size(), 2u) << "a fill and a wireframe";
    // 37.5 units a pixel: the square covers columns 11-21, rows 8-24.
    look(40000 + 900, 0, 600);
    frame();
    frame();
    // Fill (0, 0.5, 0.25, 0.5) over black: half of it, wherever the
    // wireframe's edges and diagonal do not cross. An sRGB window shows
    // (0, 64, 32); the test's linear window the decoded values.
    auto decoded = [](float s) {
        const double v = s <= 0.04045f ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        return uint8_t(std::lround(255 * v));
    };
    const Px half{0, decoded(64 / 255.0f), decoded(32 / 255.0f), 255};
    auto filled = [&] {
        int n = 0;
        for (int y = 10; y <= 22; ++y)
            for (int x = 12; x <= 20; ++x)
                n += near(pixel(x, y), half, 1);
        return n;
    };
    EXPECT_GT(filled(), 60) << "of 117; the middle reads " << text(pixel(kSize / 2, kSize / 2 + 1));
    // Beyond the square: the background.
    EXPECT_TRUE(near(pixel(kSize - 2, kSize / 2), {0, 0, 0, 255}, 1)) << text(pixel(kSize - 2, kSize / 2));
    // Held: nothing drawn.
    brush->held = true;
    brush->rebuild();
    EXPECT_TRUE(brush->previewInstances.empty());
    frame();
    frame();
    EXPECT_EQ(filled(), 0);
}

}  // namespace
}  // namespace vorl

// The "icon", "status" and "direct" particle techniques on Mesa: strategic
// icons, status bars and flat markers staged into direct particle groups,
// as the entities stage them, read back as pixels. The view is orthographic, one world unit a
// pixel, looking down -z, so a record at (x, y, 0) lands on pixel (x, y)
// counted from the bottom left; icon and bar sizes are in pixels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "client/entities/ParticleSystemDirect.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "render/scene/RasRen.h"
#include "render/tests/gl/GLTestUtil.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/ParticleSystem.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/tests/SpecTestUtil.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace vorl {
namespace {

using Px = std::array<uint8_t, 4>;
constexpr int kSide = 64;
constexpr Px kBlack{0, 0, 0, 255};

struct NoPresent : Presenter {
    void present() override {}
};

class IconTechniqueDraw : public gltest::GLFixture {
protected:
    IconTechniqueDraw()
    {
        windowWidth = kSide;
        windowHeight = kSide;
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
                                 "/shaders/particle.json", "/shaders/effects.json"})
            renderer->loadEffects(list);
        scene = renderer->createScene();
        lighting = scene->createLightingEnvironment();
        viewport = renderer->createSceneViewport(0, 0, kSide, kSide, scene.get());
        viewport->setColor({0, 0, 0, 1});
        viewport->setProjection(ky::Mat4::orthographic(1, 0, kSide, 0, kSide, -100, 100));
        viewport->setView(ky::Mat4::fromTranslation({0, 0, -50}));
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        renderer->addViewport(viewport.get());
        direct = std::make_unique<ParticleSystemDirect>(renderer->createParticleSystem(scene.get(), lighting.get()));
        direct->setCollectionFlag();  // as the client world's icon and bar systems
        atlas = makeAtlas();
    }
    void TearDown() override
    {
        direct.reset();
        atlas = nullptr;
        viewport = nullptr;
        chain = nullptr;
        lighting = nullptr;
        scene = nullptr;
        renderer.reset();
        GLFixture::TearDown();
    }

    // Two 16-pixel cells side by side: the first white over its top half and
    // black over its bottom half, all opaque; the second fully transparent.
    ky::Ref<Texture> makeAtlas()
    {
        constexpr int w = 32, h = 16;
        std::vector<uint8_t> bytes(size_t(w * h * 4), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 16; ++x) {
                uint8_t* p = &bytes[size_t((y * w + x) * 4)];
                const uint8_t v = y < 8 ? 255 : 0;
                p[0] = p[1] = p[2] = v;
                p[3] = 255;
            }
        ky::Ref<Texture> t =
            renderer->getTextureFactory()->createTexture2D(TF_A8R8G8B8, w, h, 1, kTextureUsageContent, false, 0);
        t->setBits(0, bytes.data(), w * 4, 0);
        return t;
    }
    // The world's atlas material (its icons' cells) or an entity's own,
    // untextured one.
    Material atlasMaterial(bool dimensions = false)
    {
        Material m = MaterialData::create("particle_transparent_nohdr");
        m.setTexture("Texture", atlas);
        if (dimensions)
            m.setVector("atlas_dims", {0.5f, 1.0f, 16, 16});  // 2 columns, 1 row of 16 pixels
        return Material(MaterialData::intern(m.get()));
    }
    static Material plainMaterial(const char* shader)
    {
        Material m = MaterialData::create(shader);
        m.freeze();
        return m;
    }

    // One frame: records staged between the renderer's frame start and its
    // present, as the client's post-update does.
    template <class Stage> void frame(Stage stage)
    {
        renderer->beginFrame();
        direct->clear();
        stage();
        direct->commit();
        renderer->present();
    }

    static ParticleDirect::ScreenIcon icon(float x, float y, float size, float u, float v,
                                           std::array<float, 4> primary, std::array<float, 4> secondary)
    {
        ParticleDirect::ScreenIcon r;
        r.position[0] = x;
        r.position[1] = y;
        r.sizePx = size;
        r.uv[0] = u;
        r.uv[1] = v;
        std::copy(primary.begin(), primary.end(), r.primary);
        std::copy(secondary.begin(), secondary.end(), r.secondary);
        return r;
    }
    // A bar as the entities write it: size 5, the bar cell, extent 0.125,
    // the row, the fill, then the layout -27, 32, 15, 3, 3, 0, the sort
    // depth and the colour.
    static ParticleDirect::StatusIcon bar(float x, float y, float row, float fill, std::array<float, 4> colour)
    {
        ParticleDirect::StatusIcon b;
        b.position[0] = x;
        b.position[1] = y;
        const float values[13] = {5.0f, 0, 0, 0.125f, row, fill, -27.0f, 32.0f, 15.0f, 3.0f, 3.0f, 0, 1.1f};
        std::copy(values, values + 13, b.f);
        std::copy(colour.begin(), colour.end(), b.f + 13);
        return b;
    }

    spec_test::LogCapture log;
    NoPresent presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ren::Scene> scene;
    ky::Ref<ren::LightingEnvironment> lighting;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::RenderChain> chain;
    std::unique_ptr<ParticleSystemDirect> direct;
    ky::Ref<Texture> atlas;
    ky::CriticalSection lock;
};

// An icon is a square of its pixel size on its position, showing its atlas
// cell the right way up: the cell's white top in the army's primary colour,
// its black bottom in the secondary. A transparent cell shows nothing. An
// entity's untextured icon material fills its square with the primary
// colour, even right after a textured group drew.
TEST_F(IconTechniqueDraw, IconsDrawTheirCellsInTheArmyColours)
{
    const std::array<float, 4> red{1, 0, 0, 1}, blue{0, 0, 1, 1}, green{0, 1, 0, 1};
    auto world = direct->getIconGroup(atlasMaterial(), "icon");
    auto entity = direct->getIconGroup(plainMaterial("particle_icon"), "icon");
    ASSERT_TRUE(world->rendererGroup() && world->rendererGroup()->isDrawable()) << log.all();
    ASSERT_TRUE(entity->rendererGroup() && entity->rendererGroup()->isDrawable()) << log.all();
    for (int i = 0; i < 2; ++i)
        frame([&] {
            world->stage(lock, icon(16, 40, 16, 0, 0, red, blue));
            world->stage(lock, icon(48, 40, 16, 0.5f, 0, red, blue));
            entity->stage(lock, icon(32, 12, 8, 0, 0, green, blue));
        });
    // The first icon spans x 8..24, y 32..48: red over blue.
    EXPECT_EQ(pixel(16, 45), (Px{255, 0, 0, 255}));
    EXPECT_EQ(pixel(9, 47), (Px{255, 0, 0, 255}));
    EXPECT_EQ(pixel(16, 35), (Px{0, 0, 255, 255}));
    EXPECT_EQ(pixel(23, 32), (Px{0, 0, 255, 255}));
    for (auto [x, y] : {std::pair{7, 40}, {24, 40}, {16, 48}, {16, 31}})
        EXPECT_EQ(pixel(x, y), kBlack) << x << ", " << y;
    // The second icon's cell is transparent.
    EXPECT_EQ(pixel(48, 40), kBlack);
    // The untextured one spans x 28..36, y 8..16, all green.
    EXPECT_EQ(pixel(32, 12), (Px{0, 255, 0, 255}));
    EXPECT_EQ(pixel(28, 8), (Px{0, 255, 0, 255}));
    EXPECT_EQ(pixel(35, 15), (Px{0, 255, 0, 255}));
    EXPECT_EQ(pixel(27, 12), kBlack);
    EXPECT_EQ(pixel(36, 12), kBlack);
    // Nothing staged the next frame: nothing drawn.
    frame([] {});
    EXPECT_EQ(pixel(16, 45), kBlack);
    EXPECT_EQ(pixel(32, 12), kBlack);
    EXPECT_FALSE(log.contains("Missing technique")) << log.all();
}

// A bar's frame is 32 by 3 pixels, centred across its position and 27
// pixels above it; row 2 sits 6 pixels lower. The filled part, from the
// frame's inner left edge (15 pixels left of the centre) over fill × 30
// pixels, shows the colour; the rest of the frame a quarter of it. Both
// the world's atlas material and an entity's bar material draw so.
TEST_F(IconTechniqueDraw, StatusBarsDrawTheirFillAboveTheirOwner)
{
    auto world = direct->getStatusGroup(atlasMaterial(), "status");
    auto entity = direct->getStatusGroup(plainMaterial("particle_status_bar"), "status");
    ASSERT_TRUE(world->rendererGroup() && world->rendererGroup()->isDrawable()) << log.all();
    ASSERT_TRUE(entity->rendererGroup() && entity->rendererGroup()->isDrawable()) << log.all();
    for (int i = 0; i < 2; ++i)
        frame([&] {
            world->stage(lock, bar(32, 20, 0, 0.5f, {0, 1, 0, 1}));
            entity->stage(lock, bar(32, 20, 2, 1.0f, {0, 0.4f, 1, 1}));
        });
    // Row 0: y 44..47; filled over x 17..32, dark from 32 to 48 and at 16.
    struct Case {
        int x, y;
        Px expected;
    };
    const Px green{0, 255, 0, 255}, darkGreen{0, 64, 0, 255}, ammo{0, 102, 255, 255}, darkAmmo{0, 26, 64, 255};
    const Case cases[] = {
        {17, 45, green},    {31, 44, green},    {20, 46, green},    {32, 45, darkGreen}, {47, 45, darkGreen},
        {16, 45, darkGreen}, {15, 45, kBlack},   {48, 45, kBlack},   {20, 47, kBlack},    {20, 43, kBlack},
        // Row 2: y 38..41, filled over x 17..47, dark at 16 and 47.
        {17, 39, ammo},     {46, 40, ammo},     {16, 39, darkAmmo}, {47, 39, darkAmmo},  {30, 42, kBlack},
        {30, 37, kBlack},   {32, 20, kBlack},
    };
    for (const Case& c : cases) {
        const Px got = pixel(c.x, c.y);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(int(got[size_t(k)]), int(c.expected[size_t(k)]), 1) << c.x << ", " << c.y << " channel " << k;
    }
    EXPECT_FALSE(log.contains("Missing technique")) << log.all();
}

// A marker (an order's target) lies flat in its orientation's x-y plane,
// lifted along its z axis, `size` units a side: square to the view, or
// turned 45 degrees into a diamond. With the atlas and its dimensions it
// shows its cell the right way up, tinted by its colour.
TEST_F(IconTechniqueDraw, MarkersLieFlatInTheirOrientation)
{
    auto entity = direct->getBasicGroup(plainMaterial("particle_icon"), "direct", 0);
    auto world = direct->getBasicGroup(atlasMaterial(true), "direct", 4);
    ASSERT_TRUE(entity->rendererGroup() && entity->rendererGroup()->isDrawable()) << log.all();
    ASSERT_TRUE(world->rendererGroup() && world->rendererGroup()->isDrawable()) << log.all();
    auto marker = [](float x, float y, float size, float angle, float u, std::array<float, 4> colour) {
        ParticleDirect::Basic r;
        const float values[12] = {x, y, 0, size, 0, 0, std::sin(angle / 2), std::cos(angle / 2), u, 0, 4.0f, 0};
        std::copy(values, values + 12, r.f);
        std::copy(colour.begin(), colour.end(), r.f + 12);
        return r;
    };
    for (int i = 0; i < 2; ++i)
        frame([&] {
            entity->stage(lock, marker(16, 44, 10, 0, 0, {0, 1, 0, 1}));
            entity->stage(lock, marker(46, 44, 10, 3.14159265f / 4, 0, {1, 0, 0, 1}));
            world->stage(lock, marker(32, 16, 16, 0, 0, {0, 0, 1, 1}));
        });
    struct Case {
        int x, y;
        Px expected;
    };
    const Px green{0, 255, 0, 255}, red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    const Case cases[] = {
        // The square spans x 11..21, y 39..49.
        {16, 44, green}, {11, 39, green}, {20, 48, green}, {10, 44, kBlack}, {16, 49, kBlack},
        // The diamond reaches 7.07 along each axis, not to its old corners.
        {46, 44, red}, {52, 44, red}, {46, 38, red}, {50, 48, kBlack}, {41, 40, kBlack},
        // The cell's white top half in blue, its black bottom black.
        {32, 20, blue}, {25, 23, blue}, {32, 12, kBlack}, {32, 25, kBlack},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pixel(c.x, c.y), c.expected) << c.x << ", " << c.y;
    EXPECT_FALSE(log.contains("Missing technique")) << log.all();
}

}  // namespace
}  // namespace vorl

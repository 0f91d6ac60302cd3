// The "selection" and "hover" particle techniques on Mesa: a unit's rings
// staged into direct particle groups as the unit stages them
// (ClientUnit::ringRecord), read back as pixels. The view is orthographic, one world unit a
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

class RingTechniqueDraw : public gltest::GLFixture {
protected:
    RingTechniqueDraw()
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

    // A small atlas (the rings do not sample it): two 16-pixel cells.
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
    // The planet's special-atlas material of the rings.
    Material atlasMaterial()
    {
        Material m = MaterialData::create("particle_transparent_nohdr");
        m.setTexture("Texture", atlas);
        return Material(MaterialData::intern(m.get()));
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

// A ring as a unit writes it: position, diameter, orientation, then 0, 1,
// the lift, 0, 0, 1, the diameter and the inverse thickness.
ParticleDirect::Basic ring(float x, float y, float diameter, float inverseThickness)
{
    ParticleDirect::Basic r;
    const float values[16] = {x, y, 0, diameter, 0, 0, 0, 1, 0, 1.0f, 0, 0, 0, 1.0f, diameter, inverseThickness};
    std::copy(values, values + 16, r.f);
    return r;
}

// A ring lies flat in its orientation's x-y plane, its diameter and its
// thickness (1 / inverse thickness) in world units (pixels here): green from
// the rim in by the thickness, nothing inside or outside. The hover ring
// draws the same way; a frame with nothing staged draws no ring. A unit
// without "selection_icon" (diameter 40, thickness 1) gets a thin band at the
// rim, not a filled disc that hides what stands around it.
TEST_F(RingTechniqueDraw, RingsDrawTheirBandAroundTheUnit)
{
    auto selection = direct->getBasicGroup(atlasMaterial(), "selection", 0);
    auto hover = direct->getBasicGroup(atlasMaterial(), "hover", 4);
    ASSERT_TRUE(selection->rendererGroup() && selection->rendererGroup()->isDrawable()) << log.all();
    ASSERT_TRUE(hover->rendererGroup() && hover->rendererGroup()->isDrawable()) << log.all();
    for (int i = 0; i < 2; ++i)
        frame([&] {
            selection->stage(lock, ring(20, 20, 32, 1.0f / 8));  // band 8..16 pixels from (20, 20)
            hover->stage(lock, ring(48, 48, 24, 1.0f / 3));      // band 9..12 from (48, 48)
        });
    const Px green{0, 255, 0, 255};
    struct Case {
        int x, y;
        Px expected;
    };
    const Case cases[] = {
        {20 + 12, 20, green}, {20, 20 - 12, green}, {20 + 8, 20 + 8, green}, {20 - 15, 20, green},
        {20, 20, kBlack},     {20 + 5, 20, kBlack}, {20 + 18, 20, kBlack},   {20 + 12, 20 + 12, kBlack},
        {48 + 10, 48, green}, {48, 48 - 11, green}, {48 + 6, 48, kBlack},    {48 + 14, 48, kBlack},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pixel(c.x, c.y), c.expected) << c.x << ", " << c.y;
    frame([] {});
    EXPECT_EQ(pixel(32, 20), kBlack);
    EXPECT_EQ(pixel(58, 48), kBlack);
    for (int i = 0; i < 2; ++i)
        frame([&] { selection->stage(lock, ring(32, 32, 40, 1)); });  // band 19..20 from (32, 32)
    const Case defaults[] = {
        {32 + 19, 32, green}, {32, 32 - 20, green}, {32 - 20, 32, green},
        {32 + 17, 32, kBlack}, {32 + 10, 32, kBlack}, {32, 32, kBlack},
    };
    for (const Case& c : defaults)
        EXPECT_EQ(pixel(c.x, c.y), c.expected) << c.x << ", " << c.y;
    EXPECT_FALSE(log.contains("Missing technique")) << log.all();
}

}  // namespace
}  // namespace vorl

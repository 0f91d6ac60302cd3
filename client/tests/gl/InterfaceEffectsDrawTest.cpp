// The interface's stock command confirmation
// ("/qv/effects/specs/default_click.pfx") drawn on Mesa through a real
// particle world and the stock shaders, read back as pixels. The view is
// orthographic, one world unit a pixel, looking down -z at the ground
// z = 0; the effect stands at the middle (16, 16).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "EffectTestSupport.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/effects/ParticleSpec.h"
#include "client/effects/ParticleSystemSet.h"
#include "client/effects/ParticleWorld.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "render/scene/RasRen.h"
#include "render/tests/gl/GLTestUtil.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/tests/SpecTestUtil.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace vorl {
namespace {

using Px = std::array<uint8_t, 4>;

// Frames are read back with pixel(), so presenting has nothing to do here.
struct NoPresent : Presenter {
    void present() override {}
};

// The members are declared so that the log, presenter, files and driver exist before the renderer
// that is built on them, and outlive it. TearDown still releases the rest by hand, because the
// task queue has to run between the steps.
class InterfaceEffectsDraw : public gltest::GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        // A skip here returns from SetUp only. TearDown still runs, so it has to cope with every
        // pointer below being null.
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        files.placeFolder(qvtest::sourceDir() + "/client/media/shaders");
        // The content tree lands under qv in the temporary root, which is what lets "/qv/..."
        // paths resolve through files.fs().
        std::filesystem::copy(qvtest::sourceDir() + "/client/media/qv", files.root.path() + "/qv",
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json",
                                 "/shaders/particle.json", "/shaders/effects.json"})
            renderer->loadEffects(list);
        resources = std::make_unique<ResourceSystemImpl>(files.fs(), pool);
        resources->registerFormat(".vexa", &vexaFormat);
        texturePool = std::make_unique<TexturePool>(*resources, pool, renderer->getTextureFactory());
        lib = std::make_unique<SpecLib>(files.fs(), resources.get(), nullptr, renderer->getMeshFactory(),
                                        renderer->getTextureFactory(), pool, texturePool.get());
        scene = renderer->createScene();
        lighting = scene->createLightingEnvironment();
        viewport = renderer->createSceneViewport(0, 0, kSize, kSize, scene.get());
        viewport->setColor({0, 0, 0, 1});
        viewport->setProjection(ky::Mat4::orthographic(1, 0, kSize, 0, kSize, -100, 100));
        // Moving the world by -50 puts the eye at z = 50, the height given to the viewer in
        // viewers. The ground is then 50 units in front of it, well within the projection's -100
        // to 100.
        viewport->setView(ky::Mat4::fromTranslation({0, 0, -50}));
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        // The viewport and renderer are handed plain pointers; the fixture's Refs hold the chain
        // and the viewport until TearDown.
        renderer->addViewport(viewport.get());
        world = std::make_unique<ParticleWorld>(*renderer, texturePool.get(), scene, lighting, &driver);
    }
    void TearDown() override
    {
        // The particle world goes first, since it was built on the renderer, scene, lighting and
        // texture pool. The first pool.run() lets queued tasks finish while the loaders still
        // exist, the second takes whatever their destruction queued, and only then does the
        // renderer go.
        world.reset();
        viewport = nullptr;
        chain = nullptr;
        lighting = nullptr;
        scene = nullptr;
        pool.run();
        lib.reset();
        texturePool.reset();
        resources.reset();
        pool.run();
        renderer.reset();
        GLFixture::TearDown();
    }
    // Returns a bare new object, so the caller must take ownership; the test puts it straight into
    // a ParticleSystemHandle.
    ParticleSystem* place(const ParticleSystemSpec* spec, float scale)
    {
        auto* s = new ParticleSystem(spec, world->physics, world.get(), world->getRenderSystem(),
                                     world->getLightingEnvironment());
        s->setParentTransform(ky::Mat4::fromTranslation({16, 16, 0}));
        s->setScale(scale);
        return s;
    }
    // Time moves by a fixed 1/60 s a frame whatever the machine's speed, so a frame count is an
    // exact effect age: 30 frames are half a second.
    void frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            renderer->beginFrame();
            world->update(1.0f / 60.0f, nullptr, viewers);
            renderer->present();
        }
    }
    // The screen's pixels lit (any channel above 24), with the sum of each
    // channel over them, by their distance from the middle.
    struct Lit {
        // Lit pixels in the gaps between the bands, such as one 6 pixels away, enter no count but
        // still add to the colour sums.
        int inside = 0, ring = 0, outside = 0;  // < 4, 9 to 15, > 17 pixels away
        long red = 0, green = 0, blue = 0;
    };
    Lit lit()
    {
        Lit l;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const Px p = pixel(x, y);
                if (p[0] <= 24 && p[1] <= 24 && p[2] <= 24)
                    continue;
                // Measured from the pixel's centre: pixel (16, 16) is about 0.7 away and counts as
                // inside, while the corner (0, 0) is about 21.9 away and counts as outside.
                const float d = std::hypot(float(x) + 0.5f - 16, float(y) + 0.5f - 16);
                l.inside += d < 4;
                l.ring += d >= 9 && d <= 15;
                l.outside += d > 17;
                l.red += p[0];
                l.green += p[1];
                l.blue += p[2];
            }
        return l;
    }

    spec_test::LogCapture log;
    NoPresent presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::ThreadSafeTaskQueue pool;
    VexaResourceFormat vexaFormat{false};
    std::unique_ptr<ResourceSystemImpl> resources;
    std::unique_ptr<TexturePool> texturePool;
    std::unique_ptr<SpecLib> lib;
    ky::Ref<ren::Scene> scene;
    ky::Ref<ren::LightingEnvironment> lighting;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::RenderChain> chain;
    std::unique_ptr<ParticleWorld> world;
    std::vector<ParticleViewer> viewers{ParticleViewer{{16, 16, 50}}};
};

// Where the player sees it: the click's blue flash in the middle, nothing
// far from it, and nothing once it is over (it lasts under half a second).
TEST_F(InterfaceEffectsDraw, TheClickFlashesWhereItWasGivenAndIsGone)
{
    if (!rasterizer)
        GTEST_SKIP();
    const ParticleSystemSpec* spec = lib->get<ParticleSystemSpec>("/qv/effects/specs/default_click.pfx");
    ASSERT_TRUE(spec) << log.all();
    ParticleSystemHandle handle(place(spec, 1));
    // Ten frames are about 0.17 s, while the flash is still showing.
    frames(10);
    const Lit l = lit();
    EXPECT_GT(l.inside, 0);
    EXPECT_EQ(l.outside, 0);
    // The comparison is strict, so a black frame, with both sums zero, fails too.
    EXPECT_GT(l.blue, l.red);
    // This brings the age to 40 frames, about 0.67 s, past the effect's end.
    frames(30);
    const Lit after = lit();
    EXPECT_EQ(after.inside + after.ring + after.outside, 0) << "the click is over";
    EXPECT_FALSE(log.contains("ERROR")) << log.all();
}

}  // namespace
}  // namespace vorl

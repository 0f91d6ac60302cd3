// The client world's scene on Mesa: the sun drawn from the stock
// "/qv/terrain/sun.json", from the fallback "sun" material (Color
// (1, 1, 0, 0)) when the spec is missing, and not at all with --no-sun,
// read back in pixels of an orthographic view of the main scene over
// ±8000 units; the system circle and the sun radius either way; the stock
// asteroid belt started once.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "cmake/TestPaths.h"
#include "client/effects/ParticleWorld.h"
#include "client/game/CircleOverlay.h"
#include "client/game/ClientWorld.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "render/scene/RasRen.h"
#include "render/tests/gl/GLTestUtil.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/tests/FsTestUtil.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace vorl {
namespace {

using Px = std::array<uint8_t, 4>;

// Renders a ClientWorld through a real renderer into a small GL target and checks it both by
// pixels and by the world's own accessors. The fixture builds the renderer, its effects and a
// render chain; a test then makes a Content, fills in its SpecLib from the renderer's factories,
// and sets up a ClientWorld over both. That order matters, because locals are destroyed in
// reverse: the world goes first, then the content it was set up from, and the renderer last in
// TearDown.
struct NoPresent : Presenter {
    void present() override {}
};

// The bytes promote to int, so a pixel prints as numbers such as "255 219 115"; alpha is left out.
std::string text(const Px& p)
{
    return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
}

class ClientWorldScene : public gltest::GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        // A skip ends only SetUp and the test body. TearDown still runs, with renderer, chain and
        // viewport all null.
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        files.placeFolder(qvtest::sourceDir() + "/client/media/shaders");
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json",
                                 "/shaders/effects.json", "/shaders/world.json"})
            renderer->loadEffects(list);
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
    }
    void TearDown() override
    {
        // The reverse of creation: the viewport and chain came from the renderer, and the renderer
        // holds the rasterizer set up by GLFixture.
        viewport = nullptr;
        chain = nullptr;
        renderer.reset();
        GLFixture::TearDown();
    }
    // A library over the client's stock content, or over an empty folder.
    struct Content {
        // Leaves lib null, since a SpecLib needs the renderer's mesh and texture factories; each
        // test assigns it before setupScene.
        explicit Content(bool stock)
        {
            disk->mount(stock ? qvtest::sourceDir() + "/client/media" : empty.path(), "/", false);
            resources = std::make_unique<ResourceSystemImpl>(disk, pool);
        }
        ~Content()
        {
            // Queued tasks run while the library and resources still exist; the second run takes
            // whatever their destruction queued, before the pool itself goes.
            pool.run();
            lib.reset();
            resources.reset();
            pool.run();
        }
        // Members are destroyed from the bottom up, so the folder outlives the filesystem mounted
        // on it and the pool outlives the resources.
        test::TempDir empty;
        ky::Ref<Filesystem> disk = createNativeFilesystem(false);
        ky::ThreadSafeTaskQueue pool;
        std::unique_ptr<ResourceSystemImpl> resources;
        std::unique_ptr<SpecLib> lib;
    };
    void show(client::ClientWorld& world)
    {
        viewport = renderer->createSceneViewport(0, 0, kSize, kSize, &world.getRenderDomain()->getAspect().getScene());
        viewport->setColor({0, 0, 0, 1});
        // The view spans 16000 units over kSize pixels, and the depth range of ±10000 holds the
        // whole sun of radius 5000 at the origin.
        viewport->setProjection(ky::Mat4::orthographic(1, -8000, 8000, -8000, 8000, -10000, 10000));
        viewport->setRenderChain(chain.get());
        renderer->clearViewports();
        renderer->addViewport(viewport.get());
        // The scene is updated ahead of each frame, and the pixels a test reads are those of the
        // second.
        for (int i = 0; i < 2; ++i) {
            world.updateScene(0);
            renderer->beginFrame();
            renderer->present();
        }
    }

    // The presenter, files and driver stand before the renderer built from them, so they are
    // destroyed after it.
    NoPresent presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ren::RenderChain> chain;
    ky::Ref<ren::SceneViewport> viewport;
};

TEST_F(ClientWorldScene, TheSunFromItsSpecItsFallbackOrNone)
{
    struct Case {
        const char* why;
        bool stock, noSun;
        // Null when no sun should be drawn.
        const char* shader;
    };
    const Case cases[] = {{"the stock sun", true, false, "sun"},
                          {"no spec: the fallback material", false, false, "sun"},
                          {"--no-sun", true, true, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Fresh for each case, so no spec loaded from the stock folder can reach the fallback
        // case.
        Content content(c.stock);
        content.lib = std::make_unique<SpecLib>(content.disk, content.resources.get(), nullptr,
                                                renderer->getMeshFactory(), renderer->getTextureFactory(),
                                                content.pool, nullptr);
        client::ClientWorld world(&driver, nullptr);
        world.setupScene({renderer.get(), content.lib.get(), nullptr, nullptr, c.noSun});
        EXPECT_EQ(world.sunRadius, 5000.0f);
        ASSERT_NE(world.getSystemCircle(), nullptr) << "the system circle, sun or not";
        EXPECT_EQ(world.getSystemCircle()->getRadius(), 5000.0f);
        // The component exists even with --no-sun; what is missing then is its instances.
        ASSERT_NE(world.getSunComponent(), nullptr);
        EXPECT_EQ(world.getSunEffect(), nullptr) << "the stock sun has no effect";
        show(world);
        // At 500 units a pixel, rim lies 8 * 500 = 4000 units to the side of centre, while corner
        // is over 10000 units out, past the radius of 5000.
        const Px centre = pixel(kSize / 2, kSize / 2), corner = pixel(1, 1), rim = pixel(kSize / 2 + 8, kSize / 2);
        EXPECT_TRUE(corner[0] < 5 && corner[1] < 5 && corner[2] < 5) << "beyond the sun: " << text(corner);
        if (!c.shader) {
            EXPECT_TRUE(world.getSunComponent()->getInstances().empty());
            EXPECT_TRUE(centre[0] < 5 && centre[1] < 5) << text(centre);
            continue;
        }
        ASSERT_TRUE(world.getSunMaterial());
        EXPECT_EQ(world.getSunMaterial()->shaderName(), c.shader);
        const auto& colour = world.getSunMaterial()->parameters().vectors.at("Color");
        if (c.stock) {
            // The stock sun: (1, 0.86, 0.45), orange-white.
            EXPECT_FLOAT_EQ(colour[1], 0.86f);
            // Checks the order red > green > blue with wide bounds instead of exact bytes, which
            // leaves room for shading and output conversion.
            EXPECT_TRUE(centre[0] > 200 && centre[1] > 120 && centre[1] < centre[0] && centre[2] < centre[1])
                << text(centre);
        } else {
            // The fourth component is 0, yet the disc must still come out full yellow.
            EXPECT_EQ(colour, (MaterialVector{1, 1, 0, 0}));
            EXPECT_TRUE(centre[0] > 200 && centre[1] > 200 && centre[2] < 5) << "yellow: " << text(centre);
        }
        // Exact equality, alpha included: the disc is flat in colour between these two points.
        EXPECT_EQ(rim, centre) << "a disc of radius 5000 (4000 from the centre is inside)";
    }
}

TEST_F(ClientWorldScene, TheStockBeltStartsOnce)
{
    Content content(true);
    content.lib = std::make_unique<SpecLib>(content.disk, content.resources.get(), nullptr, renderer->getMeshFactory(),
                                            renderer->getTextureFactory(), content.pool, nullptr);
    client::ClientWorld world(&driver, nullptr);
    // The last argument leaves the sun out; the belt's spec must load regardless.
    world.setupScene({renderer.get(), content.lib.get(), nullptr, nullptr, true});
    ASSERT_NE(world.getBeltSpec(), nullptr) << client::ClientWorld::kAsteroidBeltSpec;
    // Setup only loads the spec; the belt appears with startAsteroidBelt.
    EXPECT_EQ(world.getCurrentBelt(), nullptr);
    world.startAsteroidBelt();
    ParticleSystem* belt = world.getCurrentBelt();
    ASSERT_NE(belt, nullptr);
    EXPECT_TRUE(world.asteroidBeltStarted);
    world.startAsteroidBelt();
    EXPECT_EQ(world.getCurrentBelt(), belt) << "one belt";
    ParticleWorld& particles = world.getRenderDomain()->getAspect().getParticleWorld();
    // The pointer check alone would miss a second system started beside the first, so the count is
    // checked too.
    EXPECT_EQ(particles.systemCount(), 1u);
    // The turn is set before the particle update, and the transform is read after both.
    world.turnAsteroidBelt(1000);
    particles.update(0.1f, nullptr, {ParticleViewer{{0, 0, 0}}});
    const ky::Mat4 turned = belt->getWorldTransform();
    const float angle = 1000 * client::ClientWorld::kBeltRotationRate;
    // A turn by angle about +z takes the x axis to (cos, sin, 0), so a positive sine in m[1] also
    // fixes the direction of the turn.
    EXPECT_NEAR(turned.m[0], std::cos(angle), 1e-5f);
    EXPECT_NEAR(turned.m[1], std::sin(angle), 1e-5f) << "about +z by the displayed time";
}

}  // namespace
}  // namespace vorl

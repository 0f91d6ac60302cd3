// The system editor's landing-zone rings on Mesa (64 x 64): a zone on a
// built planet lights a ring in the planet's "RADAR" distance field, drawn
// with the stock "range_ring" effect: green round the zone's point, a band
// at the reach, and nothing once the zone goes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "client/game/ClientContext.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "planet/PlanetBuilder.h"
#include "planet/csg/Csg.h"
#include "render/scene/RasRen.h"
#include "render/tests/gl/GLTestUtil.h"
#include "render/vt/RasRenVirtualTextureEngine.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/ThreadPool.h"

namespace vorl {
namespace {

// Renders a built planet from straight above and counts green pixels before a landing zone is set,
// while it is there and after it is removed. The fixture sets up the renderer, resources and
// editor view, and preview finishes the planet's build, which must come first because the zone's
// point is taken from the built surface. Within the test, draw renders and reads back the window,
// and green reduces the pixels to a count that the three states are compared by.
struct NoPresent : Presenter {
    void present() override {}
};

constexpr int kSide = 64;

class SystemEditorZoneRings : public gltest::GLFixture {
protected:
    SystemEditorZoneRings()
    {
        // Set in the constructor so that the size is in place before GLFixture::SetUp runs.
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
        files.disk->mount(qvtest::sourceDir() + "/server/media", "/", false);
        files.disk->mount(qvtest::sourceDir() + "/client/media", "/", false);
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json",
                                 "/shaders/world.json", "/shaders/vtex.json", "/shaders/content.json"})
            renderer->loadEffects(list);
        engine().configure(1024, 512, kPage);
        engine().setPageTimeBudget(1e9);
        resources = std::make_unique<ResourceSystemImpl>(files.fs(), pool);
        vexa = ResourceFormatRegistration(*resources, ".vexa", std::make_unique<VexaResourceFormat>(false));
        context.specLib = std::make_unique<SpecLib>(files.fs(), resources.get(), nullptr, renderer->getMeshFactory(),
                                                    renderer->getTextureFactory(), pool, nullptr);
        context.texturePool = std::make_unique<TexturePool>(*resources, pool, renderer->getTextureFactory());
        context.parallelForDriver = &driver;
        view = std::make_unique<client::SystemEditorView>(context, *renderer, nullptr, &mainQueue, &threads);
    }
    void TearDown() override
    {
        view.reset();
        mainQueue.run();
        pool.run();
        // The texture pool and spec library use the resource system, and the .vexa registration
        // was made on it, so all three go before it. The queue they share is run once more
        // afterwards, while the renderer still exists, for tasks left over from taking them down.
        context.texturePool.reset();
        context.specLib.reset();
        vexa = ResourceFormatRegistration();
        resources.reset();
        pool.run();
        renderer.reset();
        GLFixture::TearDown();
    }
    RasRenVirtualTextureEngine& engine() { return renderer->getVirtualTextureEngineImpl(); }
    // The selected planet previewed, its build finished on the main queue.
    void preview(client::SystemEditorPlanet& p)
    {
        view->selectedPlanet = &p;
        view->updateSelectedPlanetIndex();
        view->previewSelectedPlanet(-1, false);
        ASSERT_TRUE(p.builder);
        p.builder->doneEvent().wait();
        mainQueue.run();
        ASSERT_TRUE(p.builder->succeeded());
    }
    static constexpr int kPage = 128;  // texels, the engine's page size
    static constexpr int kBorder = 2;
    NoPresent presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::ThreadSafeTaskQueue pool;
    ky::ThreadSafeTaskQueue mainQueue;
    ThreadPool threads{2, "BGTaskQueue"};
    std::unique_ptr<ResourceSystemImpl> resources;
    ResourceFormatRegistration vexa;
    client::ClientContext context;
    std::unique_ptr<client::SystemEditorView> view;
};

TEST_F(SystemEditorZoneRings, AZoneLightsItsRingOnTheGround)
{
    if (!rasterizer)
        GTEST_SKIP();
    view->addPlanet(ky::Json::parse(R"({"position_x": 20000, "planet": {"biome": "barren", "radius": 150}})"));
    client::SystemEditorPlanet& p = *view->world.planets.at(0);
    preview(p);
    // A zone of reach 40 on the ground under the planet's top, seen from
    // straight above over ±60 units.
    const ky::Vec3<float> zone = p.builder->csg->surfacePoint({0, 0, 1});
    // The radius is 150, so a point on the planet's top lies well above 100; a lower one would put
    // both the zone and the camera in the wrong place.
    ASSERT_GT(zone.z, 100.0f);
    // The same point in world space, for placing the camera; setLandingZones is given the
    // planet-space one.
    const ky::Vec3<float> at = p.getWorldMatrix().transformPoint(zone);
    view->setViewport(0, 0, kSide, kSide);
    view->mainViewport->setColor({0, 0, 0, 1});
    renderer->addViewport(view->mainViewport.get());
    auto draw = [&] {
        std::vector<std::array<uint8_t, 4>> pixels;
        for (int i = 0; i < 2; ++i) {
            // 120 units over 64 pixels is 1.875 units a pixel, so a reach of 40 puts the band
            // about 21 pixels from the centre, inside the half width of 32.
            view->mainViewport->setProjection(ky::Mat4::orthographic(1, -60, 60, -60, 60, 1, 100000));
            // Without a rotation the view looks down the z axis. From 50000 above, the ground lies
            // about midway between the near plane at 1 and the far plane at 100000.
            view->mainViewport->setView(ky::Mat4::fromTranslation({-at.x, -at.y, -(at.z + 50000)}));
            view->world.update(1.0 / 60, nullptr, view->mainViewport.get());
            renderer->beginFrame();
            renderer->present();
        }
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                pixels.push_back(pixel(x, y));
        return pixels;
    };
    // Green well above red and blue: the ring's colour.
    auto green = [](const std::vector<std::array<uint8_t, 4>>& pixels) {
        int n = 0;
        // Green must pass both other channels by more than 24: (10, 40, 10) counts, since 40 > 34,
        // but (20, 40, 10) does not, since 40 is below 44. Greys and the black background never
        // count.
        for (const auto& px : pixels)
            n += int(px[1]) > int(px[0]) + 24 && int(px[1]) > int(px[2]) + 24;
        return n;
    };
    // Drawn before the zone is set, to show that the bare ground has no green that could be taken
    // for the ring.
    const std::vector<std::array<uint8_t, 4>> bare = draw();
    p.setLandingZones({zone}, 40);
    ASSERT_EQ(p.landingZonePreviews.size(), 1u);
    ASSERT_TRUE(p.landingZonePreviews[0].light) << "the zone's light in the ring field";
    const std::vector<std::array<uint8_t, 4>> ringed = draw();
    const int ring = green(ringed);
    EXPECT_EQ(green(bare), 0);
    // A circle of radius 21 pixels is about 134 pixels round, so 20 is a loose bound that a thin
    // or broken band still passes.
    EXPECT_GT(ring, 20) << "the ring shows";
    p.setLandingZones({}, 40);
    EXPECT_EQ(green(draw()), 0) << "and goes with the zone";
    RecordProperty("ring_pixels", std::to_string(ring));
}

}  // namespace
}  // namespace vorl

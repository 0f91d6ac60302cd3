// A holodeck's drawing on Mesa: its pixel rectangle from the placement in
// a window (and the camera's size factor), its render chain made while
// visible and dropped only on release, and its overlay viewport drawing the
// view's world canvas (a child of the holodeck's canvas) in the holodeck's
// part of the window alone, in window pixels of that part. The chain takes
// the stock exposure-weighting, noise and normal-fitting textures from the
// texture pool.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "cmake/TestPaths.h"
#include "StreamFixture.h"
#include "client/game/Client.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "render/scene/RasRen.h"
#include "render/viewport/RasRenRenderChain.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "render/tests/gl/GLTestUtil.h"
#include "vorl/canvas/Canvas.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace vorl {
namespace {

// Three tests share a fixture that builds a renderer on the GL rasterizer and a view with a world
// attached. Each test makes its own holodecks on that view: it sets the placement, attaches the
// renderer, then lays out, draws or inspects the result. The renderer outlives those holodecks, so
// its viewports are cleared before the next one takes over. Results come from the holodeck's
// state, from pixels read back, or from the concrete chain and viewport classes.
constexpr int kWidth = 64, kHeight = 48;

// Does nothing on present, as the tests read the drawn pixels back instead of showing them.
struct NoPresent : Presenter {
    void present() override {}
};

class HolodeckDraw : public gltest::GLFixture {
protected:
    HolodeckDraw()
    {
        // Set in the constructor so that the size is in place before GLFixture::SetUp runs.
        windowWidth = kWidth;
        windowHeight = kHeight;
    }
    void SetUp() override
    {
        GLFixture::SetUp();
        // A skip here leaves SetUp before the renderer and view exist. The test body is then not
        // run, but TearDown still is, where resetting the null pointers does nothing.
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        // These paths are looked up in the file system given to the renderer, so the shader folder
        // has to be placed first.
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json"})
            renderer->loadEffects(list);
        view = std::make_unique<client::ClientView>(0, nullptr, nullptr, viewProfiler, nullptr, nullptr);
        view->attachClientWorld(*stream.viewer);
    }
    void TearDown() override
    {
        // Taken down in reverse order of creation: the renderer was built on the base fixture's
        // rasterizer, so it goes before the base tears down.
        view.reset();
        renderer.reset();
        GLFixture::TearDown();
    }

    streamtest::StreamFixture stream;
    NoPresent presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    Profiler viewProfiler;
    std::unique_ptr<client::ClientView> view;
};

TEST_F(HolodeckDraw, LayoutAndTheRenderChain)
{
    struct Case {
        client::Holodeck::Rect rect;
        int32_t width, height;
        client::Holodeck::PixelRect want;
        // The expected factor is the square root of the placement's share of the window: half the
        // width at full height gives sqrt(0.5 * 1) = 0.7071, half of both gives sqrt(0.25) = 0.5.
        float factor;
    };
    const Case cases[] = {{{0.5f, 0, 1, 1}, 1920, 1080, {960, 0, 1920, 1080}, 0.70710678f},
                          {{0.25f, 0.25f, 0.75f, 0.75f}, 640, 480, {160, 120, 480, 360}, 0.5f},
                          {{0, 0, 1, 1}, 301, 201, {0, 0, 301, 201}, 1}};
    for (const Case& c : cases) {
        client::Holodeck h(0, *view);
        h.placement = c.rect;
        h.attachRenderer({renderer.get()}, kWidth, kHeight);
        // The second case tells the two states apart: its right edge is 64 here, while its
        // placement would give 0.75 * 64 = 48.
        EXPECT_EQ(h.viewport.right, kWidth) << "the whole window until laid out";
        h.setScreenSize(c.width, c.height);
        EXPECT_EQ(h.viewport.left, c.want.left);
        EXPECT_EQ(h.viewport.top, c.want.top);
        EXPECT_EQ(h.viewport.right, c.want.right);
        EXPECT_EQ(h.viewport.bottom, c.want.bottom);
        EXPECT_NEAR(h.getSizeFactor(), c.factor, 1e-5f);
        renderer->clearViewports();
    }

    client::Holodeck h(0, *view);
    h.placement = {0, 0, 1, 1};
    h.attachRenderer({renderer.get()}, kWidth, kHeight);
    ren::RenderChain* chain = h.getRenderChain();
    ASSERT_NE(chain, nullptr) << "visible: a chain at once";
    // Setting the flag alone is not the check; the layout call after it is what could have dropped
    // the chain.
    h.visible = false;
    h.setScreenSize(kWidth, kHeight);
    EXPECT_EQ(h.getRenderChain(), chain) << "hiding keeps the chain";
    h.updateRenderChain(true);
    EXPECT_EQ(h.getRenderChain(), nullptr) << "released on request";
    h.visible = true;
    h.setScreenSize(kWidth, kHeight);
    EXPECT_NE(h.getRenderChain(), nullptr);
    renderer->clearViewports();
}

TEST_F(HolodeckDraw, TheWorldCanvasDrawsInTheHolodecksPartOfTheWindow)
{
    if (!rasterizer)
        GTEST_SKIP();
    client::Holodeck h(0, *view);
    h.placement = {0.5f, 0, 1, 1};  // the right half
    h.attachRenderer({renderer.get()}, kWidth, kHeight);
    renderer->clearViewports();
    h.setScreenSize(kWidth, kHeight);
    // A red bar 8 pixels wide from the holodeck's left edge, top to bottom.
    ky::Ref<QuadItem> bar(new QuadItem);
    // Corners go row by row, left before right, not around the edge. In holodeck pixels the bar
    // spans x 2 to 10, which is 34 to 42 in the window, as the right half starts at 32.
    bar->corners[0] = {2, 0, 0};
    bar->corners[1] = {10, 0, 0};
    bar->corners[2] = {2, float(kHeight), 0};
    bar->corners[3] = {10, float(kHeight), 0};
    Material red = MaterialData::create("solid_unlit_transparent_nohdr");
    red.setVector("Color", {1, 0, 0, 1});
    bar->material = red;
    view->getClient()->getWorld().canvas->add(bar);
    for (int i = 0; i < 2; ++i) {
        h.updateCanvas();
        renderer->beginFrame();
        renderer->present();
    }
    // Column 38 lies in the bar. Column 6 is where the bar would land if the holodeck's offset
    // were ignored, and column 52 is in the holodeck but right of the bar's end at 42.
    const auto inside = pixel(32 + 6, kHeight / 2), left = pixel(6, kHeight / 2), beyond = pixel(32 + 20, kHeight / 2);
    EXPECT_TRUE(inside[0] > 150 && inside[1] < 30) << "in the holodeck: " << int(inside[0]) << " " << int(inside[1]);
    EXPECT_LT(left[0], 30) << "the window's other half shows nothing of it";
    EXPECT_LT(beyond[0], 30) << "beyond the bar";

    // A new world of the view brings its own canvas: the old bar goes.
    view->attachClientWorld(*stream.viewer);
    for (int i = 0; i < 2; ++i) {
        h.updateCanvas();
        renderer->beginFrame();
        renderer->present();
    }
    // The same pixel that was red before the world was replaced.
    EXPECT_LT(pixel(32 + 6, kHeight / 2)[0], 30);
    renderer->clearViewports();
}

TEST_F(HolodeckDraw, TheRenderChainTakesTheStockTextures)
{
    files.disk->mount(qvtest::sourceDir() + "/client/media", "/", false);
    ky::ThreadSafeTaskQueue pool;
    ResourceSystemImpl resources(files.fs(), pool);
    ResourceFormatRegistration vexa(resources, ".vexa", std::make_unique<VexaResourceFormat>(false));
    TexturePool textures(resources, pool, renderer->getTextureFactory());
    struct Case {
        const char* what;
        // The texture pool handed to the holodeck, not the task queue of the same name above.
        TexturePool* pool;
        bool textured;
    };
    const Case cases[] = {{"from the pool", &textures, true}, {"without a pool", nullptr, false}};
    for (const Case& c : cases) {
        client::Holodeck h(0, *view);
        h.placement = {0, 0, 1, 1};
        client::HolodeckRendering rendering;
        rendering.renderer = renderer.get();
        // On in both cases, so only the texture pool differs between them.
        rendering.hdr = true;
        rendering.textures = c.pool;
        h.attachRenderer(rendering, kWidth, kHeight);
        auto* chain = dynamic_cast<RasRenRenderChain*>(h.getRenderChain());
        ASSERT_NE(chain, nullptr) << c.what;
        // Comparing with the flag checks both directions: set with a pool, null without one.
        EXPECT_EQ(chain->getExposureWeighting() != nullptr, c.textured) << c.what;
        EXPECT_EQ(chain->getDither() != nullptr, c.textured) << c.what;
        auto* viewport = dynamic_cast<RasRenSceneViewport*>(h.getSceneViewport());
        ASSERT_NE(viewport, nullptr);
        EXPECT_EQ(viewport->getNormalFittingTexture() != nullptr, c.textured) << c.what;
        renderer->clearViewports();
    }
    // The test has not run the queue itself until now, so the checks above ask whether textures
    // are assigned, not loaded. Remaining tasks run here while the texture pool and resource
    // system are still alive.
    pool.run();
}

}  // namespace
}  // namespace vorl

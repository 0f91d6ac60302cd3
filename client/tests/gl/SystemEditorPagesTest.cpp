// The system editor's builds in a virtual texture of their own, on Mesa: a
// previewed stock planet gets a page atlas, its terrain is laid out in the
// texture, the builder's page mapper draws its pages, and the page cache
// holds the ground where its triangles lie. A build after it makes a new
// layout, and the planet frees the old one only after its builder.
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
#include "planet/PageAtlas.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetPageMapper.h"
#include "planet/csg/Brush.h"
#include "planet/csg/Csg.h"
#include "render/scene/RasRen.h"
#include "render/tests/gl/GLTestUtil.h"
#include "render/vt/RasRenVirtualTexture.h"
#include "render/vt/RasRenVirtualTextureEngine.h"
#include "vorl/render/Presenter.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/ThreadPool.h"

namespace vorl {
namespace {

// Builds a planet in the editor on a real RasRen renderer and reads back what lands in the
// virtual-texture page cache. preview selects a planet, waits for its builder and runs the main
// queue, after which the planet's page atlas can be checked. groundMiddle then picks a page-space
// point on the finished ground, and texelAt has the engine draw the page under it and returns the
// cache texel there. The pages come from the builder's own mapper, so texelAt belongs after a
// finished build.
struct NoPresent : Presenter {
    void present() override {}
};

class SystemEditorPages : public gltest::GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        // GTEST_SKIP returns from SetUp here, leaving the renderer, resources and view null for
        // TearDown.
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
        // texelAt gives the engine a single update to draw its page, so the time budget is set too
        // high to put the page off.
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
        // The view goes first because it was handed the context, renderer, main queue and threads.
        // Tasks still queued are then run while the resource system and renderer exist, and the
        // renderer goes before the fixture takes down GL.
        view.reset();
        mainQueue.run();
        pool.run();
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
        // The wait ends when the background build is done, and running mainQueue carries out what
        // it left for this thread. A failed ASSERT returns from this helper alone; the calling
        // test goes on.
        p.builder->doneEvent().wait();
        mainQueue.run();
        ASSERT_TRUE(p.builder->succeeded());
    }
    // The cache's texel showing page-space point p of `vt`, its page drawn
    // first.
    uint32_t texelAt(RasRenVirtualTexture& vt, const ky::Vec2<float>& p)
    {
        const int32_t pages = vt.getWidthInPages();
        // p must lie from 0 to below 1 on both axes, since 1 would name a page past the last. With
        // 8 pages across, p.x = 0.3 gives 2.4 and so page 2.
        const std::array<int32_t, 2> page{int32_t(p.x * float(pages)), int32_t(p.y * float(pages))};
        // Takes the place of a rendered feedback buffer: one texel naming the page, which
        // updateActivePages reads as a page in view.
        const uint32_t seen = RasRenVirtualTextureEngine::feedbackTexel(page[0], page[1], 0, vt.getId());
        engine().updateDirtyPages();
        engine().updateActivePages(&seen, 1);
        engine().updatePages(nullptr);
        engine().endFrame();
        const int64_t slot =
            engine().findOrCreatePage({uint16_t(page[0]), uint16_t(page[1]), 0, uint8_t(vt.getId())}).slot;
        EXPECT_GE(slot, 0);
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded above and 0 is returned, which also fails the callers' check for a nonzero
        // texel.
        if (slot < 0)
            return 0;
        const int32_t width = engine().getCacheWidth(), height = engine().getCacheHeight();
        std::vector<uint32_t> cache(size_t(width) * size_t(height));
        EXPECT_TRUE(engine().getCacheTarget()->readPixels(0, cache.data()));
        const std::array<int32_t, 4> r = engine().slotRect(slot);
        const float inner = float(kPage - 2 * kBorder);
        // The border on both sides leaves 128 - 4 = 124 texels of content. A fraction of 0.4
        // across the page gives 49.6, cut to 49, and the border moves it to texel 51.
        const int32_t x = kBorder + int32_t((p.x * float(pages) - float(page[0])) * inner);
        const int32_t y = kBorder + int32_t((p.y * float(pages) - float(page[1])) * inner);
        // Columns count from r[0], but rows are turned over: with a cache 512 high and r[3] = 128,
        // the page's rows start at 512 - 128 = 384.
        return cache[size_t((height - r[3] + y) * width + r[0] + x)];
    }
    // The page-space middle of the largest triangle of the build's ground.
    static ky::Vec2<float> groundMiddle(const PlanetBuilder& builder)
    {
        float best = -1;
        ky::Vec2<float> middle{0, 0};
        for (const std::unique_ptr<Brush>& b : builder.csg->brushes) {
            if (!b->atlas)
                continue;
            const ManifoldGeometry& g = b->resultGeometry;
            for (const ManifoldTriangle& t : g.triangles) {
                const ky::Vec2<float> a = g.vertices[size_t(t.index[0])].texcoord1,
                                      c = g.vertices[size_t(t.index[1])].texcoord1,
                                      d = g.vertices[size_t(t.index[2])].texcoord1;
                // The cross product is twice the triangle's area, which is enough for comparing:
                // legs of 0.3 at a right angle give 0.09. The centre of the largest triangle lies
                // well inside its edges, so rounding to a texel is unlikely to leave it.
                const float area = std::fabs((c.x - a.x) * (d.y - a.y) - (c.y - a.y) * (d.x - a.x));
                if (area > best) {
                    best = area;
                    middle = {(a.x + c.x + d.x) / 3, (a.y + c.y + d.y) / 3};
                }
            }
        }
        return middle;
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

TEST_F(SystemEditorPages, APreviewDrawsItsGroundIntoPagesOfItsOwn)
{
    if (!rasterizer)
        GTEST_SKIP();
    view->addPlanet(ky::Json::parse(R"({"position_x": 20000, "planet": {"biome": "earth", "radius": 150}})"));
    client::SystemEditorPlanet& p = *view->world.planets.at(0);
    preview(p);
    ASSERT_TRUE(p.pageAtlas) << "the build has a layout";
    ASSERT_TRUE(p.pageAtlas->texture) << "and its virtual texture";
    auto* vt = static_cast<RasRenVirtualTexture*>(p.pageAtlas->texture.get());
    ASSERT_TRUE(p.builder->pageMapper);
    EXPECT_EQ(vt->getPageMapper(), p.builder->pageMapper.get()) << "the builder's mapper draws its pages";
    size_t placed = 0;
    for (const std::unique_ptr<Brush>& b : p.builder->csg->brushes)
        placed += b->atlas == p.pageAtlas.get();
    EXPECT_GT(placed, 0u);
    // The ground's largest triangle, drawn into the page cache.
    const uint32_t ground = texelAt(*vt, groundMiddle(*p.builder));
    EXPECT_NE(ground, 0u) << "the ground is paged";
    // On a little-endian machine the top byte of a packed RGBA texel is its alpha, so 0xFF is
    // fully opaque.
    EXPECT_EQ(ground >> 24, 0xFFu) << "covered";

    // A new build (new parameters) lays out again in a new texture.
    view->updateSelectedPlanet(-1, false, R"({"position_x": 20000, "planet": {"biome": "earth", "radius": 160}})");
    // The planet is still selected from preview and the update starts the build, so just the wait
    // and the main-queue run are repeated.
    ASSERT_TRUE(p.builder);
    p.builder->doneEvent().wait();
    mainQueue.run();
    ASSERT_TRUE(p.pageAtlas);
    ASSERT_TRUE(p.pageAtlas->texture);
    // Fetched anew, since vt points to the earlier layout's texture, which may be gone by now.
    auto* next = static_cast<RasRenVirtualTexture*>(p.pageAtlas->texture.get());
    EXPECT_EQ(next->getPageMapper(), p.builder->pageMapper.get());
    EXPECT_NE(texelAt(*next, groundMiddle(*p.builder)), 0u);
}

}  // namespace
}  // namespace vorl

// Text in the stock DejaVu font over a world drawn through a render chain, as
// a program lays out its window: the world's viewport first, then a canvas
// viewport of text above it. The glyphs' coverage is read back in pixels, so
// a glyph drawn as a solid box, or not at all, fails.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "vorl/fonts/Font.h"
#include "vorl/fonts/StbttFontEngine.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "render/batching/CharBitmapCache.h"
#include "render/scene/RasRen.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLTestUtil.h"
#include "SquareMesh.h"

namespace vorl {
namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 48;

struct QuietPresenter : Presenter {
    void present() override {}
};

// The media folder this build copied the stock fonts into: beside the
// folder of the test program's own folder.
std::string buildMediaFolder()
{
    return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "media").string();
}

class TextOverWorld : public gltest::GLFixture {
protected:
    TextOverWorld()
    {
        windowWidth = kWidth;
        windowHeight = kHeight;
    }
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json"})
            renderer->loadEffects(list);
        media = createNativeFilesystem(false);
        media->mount(buildMediaFolder(), "/", false);
        StbttFilesystemFontLoader loader(media);
        StbttFontEngine engine(loader);
        font = engine.createFont({"sansserif", 32});
        ASSERT_TRUE(font) << "no DejaVu Sans in " << buildMediaFolder();

        world = renderer->createScene();
        canvas = renderer->createScene();
        // A green unlit square fills the world's view.
        Material green(MaterialData::create("solid_unlit"));
        green.setVector("Color", {0, 1, 0, 1});
        meshes.push_back(gltest::squareMesh(*renderer->getMeshFactory(), green, {0, 0, 0}, {0, 0, 1}, 10, {0, 1, 0}));
        const ky::Mat4 at;
        instances.push_back(world->createMeshInstance(meshes.back().get(), nullptr, &at, 0));
        // White text over the canvas, its pen 4 pixels in and 8 up.
        text = canvas->createTextInstance({4, 8, 0}, {1, 0, 0}, {0, 1, 0}, "HOH", font.get(), {1, 1, 1, 1},
                                          nullptr, 0);
    }
    void TearDown() override
    {
        if (renderer)
            renderer->clearViewports();
        text = nullptr;
        instances.clear();
        meshes.clear();
        worldViewport = nullptr;
        canvasViewport = nullptr;
        chain = nullptr;
        world = nullptr;
        canvas = nullptr;
        font = nullptr;
        renderer.reset();
        GLFixture::TearDown();
    }

    // The world over [0, worldRight) of the window through a render chain,
    // opaque or not; the canvas over the whole window above it.
    void layOut(int worldRight, bool opaqueWorld)
    {
        worldViewport = renderer->createSceneViewport(0, 0, worldRight, kHeight, world.get());
        worldViewport->setColor({0, 0, 0, opaqueWorld ? 1.0f : 0.0f});
        worldViewport->setProjection(ky::Mat4::orthographic(1, -4, 4, -4, 4, -100, 100));
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        worldViewport->setRenderChain(chain.get());
        canvasViewport = renderer->createSceneViewport(0, 0, kWidth, kHeight, canvas.get());
        canvasViewport->setProjection(ky::Mat4::orthographic(1, 0, float(kWidth), 0, float(kHeight), -1, 1));
        renderer->clearViewports();
        renderer->addViewport(worldViewport.get());
        renderer->addViewport(canvasViewport.get());
    }

    std::vector<uint8_t> frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            renderer->beginFrame();
            renderer->present();
        }
        std::vector<uint8_t> px(size_t(kWidth) * size_t(kHeight) * 4);
        EXPECT_TRUE(rasterizer->getBackBuffer()->readPixels(0, px.data()));
        return px;
    }

    QuietPresenter presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<Filesystem> media;
    ky::Ref<Font> font;
    ky::Ref<ren::Scene> world;
    ky::Ref<ren::Scene> canvas;
    ky::Ref<ren::SceneViewport> worldViewport;
    ky::Ref<ren::SceneViewport> canvasViewport;
    ky::Ref<ren::RenderChain> chain;
    ky::Ref<ren::TextInstance> text;
    std::vector<ky::Ref<Mesh>> meshes;
    std::vector<ky::Ref<ren::MeshInstance>> instances;
};

// The glyph 'O' of "HOH" in the stock font at 32 pixels over each layout:
// its stroke white, its inside the background below it, and the edges of
// its outline in between, as the glyph's coverage blends the white over the
// world. Over a full-window opaque world nothing else clears the window's
// depth, which the glyphs test against.
TEST_F(TextOverWorld, GlyphCoverageShowsOverTheWorldInEveryLayout)
{
    const CharBitmap* h = renderer->getCharBitmapCache().lookup(*font, 'H');
    const CharBitmap* o = renderer->getCharBitmapCache().lookup(*font, 'O');
    ASSERT_TRUE(h && o);
    // The 'O's box in window pixels from the bottom left: the pen starts at
    // (4, 8) and moves by the H's advance.
    const float x0 = 4 + h->advance + o->xOffset, y0 = 8 + o->yOffset;
    const int cx = int(x0 + o->width / 2), cy = int(y0 + o->height / 2);
    ASSERT_GT(o->width, 12);
    ASSERT_GT(o->height, 12);
    const struct {
        const char* name;
        int worldRight;
        bool opaque;
    } layouts[] = {
        {"an opaque world over the whole window", kWidth, true},
        {"a translucent world over the whole window", kWidth, false},
        {"an opaque world over the left half", kWidth / 2, true},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        layOut(layout.worldRight, layout.opaque);
        const std::vector<uint8_t> px = frames(2);
        auto at = [&](int x, int y) { return px.data() + (size_t(y) * kWidth + size_t(x)) * 4; };
        ASSERT_LT(cx, layout.worldRight);
        // Inside the 'O': the world's green.
        EXPECT_EQ(at(cx, cy)[0], 0);
        EXPECT_EQ(at(cx, cy)[1], 255);
        // Its box: white stroke, and edges part white, part green.
        int stroke = 0, edges = 0;
        for (int y = int(y0); y < int(y0 + o->height); ++y)
            for (int x = int(x0); x < int(x0 + o->width); ++x) {
                const uint8_t r = at(x, y)[0];
                stroke += r >= 250;
                edges += r > 20 && r < 235;
                if (x < layout.worldRight) {  // white over green
                    EXPECT_GT(int(at(x, y)[0]) + int(at(x, y)[1]), 250) << x << ", " << y;
                }
            }
        EXPECT_GT(stroke, 40);
        EXPECT_GT(edges, 12);
        // Beside the text the world shows; beyond the world, the cleared
        // window.
        EXPECT_EQ(at(2, kHeight - 3)[1], 255);
        if (layout.worldRight < kWidth) {
            EXPECT_EQ(at(kWidth - 2, kHeight - 3)[1], 0);
        }
    }
}

}  // namespace
}  // namespace vorl

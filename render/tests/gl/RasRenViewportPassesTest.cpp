// The scene viewport's passes beside its meshes on Mesa: a scene's text and
// UI quads drawn at their exact pixels, the skybox behind all geometry (the
// stock cube background and the transform and size it is given), and the
// page-mapping pass into the virtual texture engine's feedback, skipped
// without draw calls or an engine.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "ky/Quat.h"
#include "vorl/fonts/Font.h"
#include "vorl/render/Presenter.h"
#include "render/scene/RasRen.h"
#include "render/viewport/RasRenRenderChain.h"
#include "render/scene/RasRenScene.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "render/batching/RasRenUIQuadInstance.h"
#include "render/vt/RasRenVirtualTexture.h"
#include "render/vt/RasRenVirtualTextureEngine.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLTestUtil.h"

namespace vorl {
namespace {

using Px = std::array<uint8_t, 4>;
constexpr Px kBlack{0, 0, 0, 255};
constexpr Px kWhite{255, 255, 255, 255};
constexpr Px kRed{255, 0, 0, 255};

// Solid glyphs standing on the baseline: 'a' 3 x 4 advancing 5, 'b' 2 x 5
// advancing 4.
class SolidFont : public Font {
public:
    SolidFont() : Font(FontDesc{"solid", 10}, 8, 2) {}
    float getAdvance(int32_t c) const override { return c == 'a' ? 5.0f : c == 'b' ? 4.0f : 3.0f; }
    GlyphBox getGlyphBox(int32_t c) const override
    {
        return c == 'a' ? GlyphBox{3, 4, 0, -4} : c == 'b' ? GlyphBox{2, 5, 0, -5} : GlyphBox{};
    }
    void renderGlyph(int32_t, uint8_t* buffer, int32_t width, int32_t height, int32_t stride) const override
    {
        for (int32_t i = 0; i < height; ++i)
            for (int32_t j = 0; j < width; ++j)
                buffer[i * stride + j] = 255;
    }
};

// The feedback texel is the material's colour.
const char kFeedbackPs[] = R"(#version 330 core
uniform vec4 u_Color;
layout(location = 0) out vec4 outColor;
void main()
{
    outColor = u_Color;
}
)";
// A background that shows what the skybox pass hands it: red when the
// quad's size is 15 x 10, green when the skybox transform is A . C for an
// aspect of 0.75, blue when the colour arrived.
const char kProbePs[] = R"(#version 330 core
uniform mat4 u_WorldTransform;
uniform mat4 u_SkyboxTransform;
uniform vec4 u_Color;
layout(location = 0) out vec4 outColor;
void main()
{
    bool size = u_WorldTransform[0][0] == 15.0 && u_WorldTransform[1][1] == 10.0;
    mat4 ac = mat4(1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.75, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0);
    bool transform = u_SkyboxTransform == ac;
    outColor = vec4(size ? 1.0 : 0.0, transform ? 1.0 : 0.0, u_Color == vec4(0.5, 0.25, 1.0, 1.0) ? 1.0 : 0.0, 1.0);
}
)";
const char kProbeVs[] = R"(#version 330 core
uniform mat4 u_WorldViewProjTransform;
in vec3 a_Position;
void main()
{
    gl_Position = u_WorldViewProjTransform * vec4(a_Position.xy, 0.0, 1.0);
}
)";

const char kEffects[] = R"({"effects": [
  {"name": "shaded", "lit": true, "techniques": [
     {"name": "Prelight", "vertex": "mesh.vs", "pixel": "prelight.ps", "rast": {"cullmode": "none"}}]},
  {"name": "vsurface", "lit": true, "virtual_textured": true, "techniques": [
     {"name": "Prelight", "vertex": "mesh.vs", "pixel": "prelight.ps", "rast": {"cullmode": "none"}},
     {"name": "PageMapping", "vertex": "mesh.vs", "pixel": "feedback.ps", "rast": {"cullmode": "none"}}]},
  {"name": "vplain", "lit": true, "virtual_textured": true, "techniques": [
     {"name": "Prelight", "vertex": "mesh.vs", "pixel": "prelight.ps", "rast": {"cullmode": "none"}}]}
]})";
const char kProbeEffect[] = R"({"effects": [
  {"name": "skybox", "techniques": [
     {"name": "Background", "vertex": "probe.vs", "pixel": "probe.ps",
      "depth": {"read": false, "write": false, "compare": "always"}, "rast": {"cullmode": "none"}}]}
]})";

struct NoPresent : Presenter {
    void present() override {}
};

class ViewportPasses : public gltest::GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            return;
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        files.place("mesh.vs", gltest::kMeshVs);
        files.place("prelight.ps", gltest::kPrelightPs);
        files.place("feedback.ps", kFeedbackPs);
        files.place("probe.vs", kProbeVs);
        files.place("probe.ps", kProbePs);
        files.place("test.json", kEffects);
        files.place("probe.json", kProbeEffect);
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        renderer->loadEffects("/shaders/post.json");
        renderer->loadEffects("/shaders/scene.json");
        renderer->loadEffects("/shaders/test.json");
        scene = renderer->createScene();
        viewport = renderer->createSceneViewport(0, 0, kSize, kSize, scene.get());
        viewport->setColor({0, 0, 0, 1});
        viewport->setProjection(ky::Mat4::orthographic(1, 0, kSize, 0, kSize, -100, 100));
        renderer->addViewport(viewport.get());
    }
    void TearDown() override
    {
        instances.clear();
        renderer->clearViewports();
        viewport = nullptr;
        chain = nullptr;
        scene = nullptr;
        meshes.clear();
        renderer.reset();
        GLFixture::TearDown();
    }

    RasRenSceneViewport& vp() { return *static_cast<RasRenSceneViewport*>(viewport.get()); }
    RasRenVirtualTextureEngine& engine() { return renderer->getVirtualTextureEngineImpl(); }

    void useChain(float scale = 1.0f)
    {
        chain = renderer->createRenderChain(scale, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
    }

    // A square of side s at (x, y) in the viewport's pixels, y up.
    void square(const Material& material, float x, float y, float s)
    {
        float v[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        uint16_t idx[] = {0, 1, 2, 0, 2, 3};
        MeshFactory& f = *renderer->getMeshFactory();
        auto vb = f.createVertexBuffer(Position3, 4, 0, 0);
        vb->setData(v, sizeof v);
        auto ib = f.createIndexBuffer(IF_UInt16, 6, 0, 0);
        ib->setData(idx, sizeof idx);
        MeshMaterialGroup group;
        group.name = "Body";
        group.material = material;
        group.primitiveCount = 2;
        meshes.push_back(f.createMesh(vb.get(), ib.get(), &group, 1));
        ky::Mat4 at = ky::Mat4::fromTranslation({x, y, 0});
        at(0, 0) = s;
        at(1, 1) = s;
        instances.push_back(scene->createMeshInstance(meshes.back().get(), nullptr, &at, 0));
    }
    static Material colored(const char* effect, float r, float g, float b, float a = 1)
    {
        Material m = MaterialData::create(effect);
        m.setVector("Color", {r, g, b, a});
        return m;
    }

    void frame()
    {
        renderer->beginFrame();
        renderer->present();
    }

    // The back buffer's pixel, x and y from the bottom left.
    Px back(int x, int y)
    {
        ky::Ref<ras::RenderTarget> b = rasterizer->getBackBuffer();
        std::vector<uint8_t> all(size_t(b->getWidth()) * size_t(b->getHeight()) * 4);
        EXPECT_TRUE(b->readPixels(0, all.data()));
        const uint8_t* p = all.data() + (size_t(y) * size_t(b->getWidth()) + size_t(x)) * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    NoPresent presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ren::Scene> scene;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::RenderChain> chain;
    std::vector<ky::Ref<Mesh>> meshes;
    std::vector<ky::Ref<ren::MeshInstance>> instances;
};

TEST_F(ViewportPasses, ASceneTextAndUIQuadsDrawAtTheirPixels)
{
    if (!rasterizer)
        GTEST_SKIP();
    // A viewport that is not opaque: the frame clears the screen beneath it,
    // depth included, each frame.
    viewport->setColor({0, 0, 0, 0});
    // Nothing to show: no quad draw calls for the scene.
    frame();
    ASSERT_EQ(vp().getQuadCounts().size(), 1u);
    EXPECT_EQ(vp().getQuadCounts()[0], 0u);

    ky::Ref<Font> font(new SolidFont);
    ky::Ref<ren::TextInstance> text =
        scene->createTextInstance({2, 3, 0}, {1, 0, 0}, {0, 1, 0}, "ab", font.get(), {1, 1, 1, 1}, nullptr, 0);
    ky::Ref<ren::TextInstance> empty =
        scene->createTextInstance({2, 20, 0}, {1, 0, 0}, {0, 1, 0}, "", font.get(), {1, 1, 1, 1}, nullptr, 0);
    ky::Ref<Texture> white = renderer->createTexture2D(TF_A8R8G8B8, 4, 4, 1, 7, false, 0);
    std::vector<uint32_t> texels(16, 0xFFFFFFFFu);
    white->setBits(0, texels.data(), 16, 0);
    auto corner = [](float x, float y, float u, float v) { return ren::QuadCorner{{x, y, 0}, 0xFF0000FFu, {u, v}}; };
    ky::Ref<ren::UIQuadInstance> quad = scene->createUIQuadInstance(
        corner(16, 16, 0, 0), corner(24, 16, 1, 0), corner(24, 24, 1, 1), corner(16, 24, 0, 1), white.get(), nullptr, 0);
    // Moved up by its transform: the scene's quads keep their own placement.
    ky::Mat4 up = ky::Mat4::fromTranslation({0, 4, 0});
    ky::Ref<ren::UIQuadInstance> moved = scene->createUIQuadInstance(
        corner(0, 20, 0, 0), corner(4, 20, 1, 0), corner(4, 24, 1, 1), corner(0, 24, 0, 1), white.get(), &up, 0);
    frame();
    // 'a' over x 2-4, y 3-6; 'b' over x 7-8, y 3-7; the red quad; the moved
    // one at y 24-27.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            const bool inside = (x >= 2 && x < 5 && y >= 3 && y < 7) || (x >= 7 && x < 9 && y >= 3 && y < 8);
            EXPECT_EQ(back(x, y), inside ? kWhite : kBlack) << x << ", " << y;
        }
    EXPECT_EQ(back(20, 20), kRed);
    EXPECT_EQ(back(15, 20), kBlack);
    EXPECT_EQ(back(2, 26), kRed);
    EXPECT_EQ(back(2, 22), kBlack);
    // Both glyphs and the red quad share one atlas page and one transform
    // value: one draw; the moved quad its own. The empty text adds nothing.
    ASSERT_EQ(vp().getQuadCounts().size(), 1u);
    const uint64_t drawn = vp().getQuadCounts()[0];
    EXPECT_EQ(drawn, 2u);

    // A UI quad without a material is skipped.
    static_cast<RasRenUIQuadInstance*>(moved.get())->material = Material();
    frame();
    EXPECT_EQ(back(2, 26), kBlack);
    EXPECT_EQ(back(20, 20), kRed);
    EXPECT_EQ(vp().getQuadCounts()[0], drawn - 1);
}

TEST_F(ViewportPasses, TheStockSkyboxFillsWhatNoGeometryCovers)
{
    if (!rasterizer)
        GTEST_SKIP();
    renderer->loadEffects("/shaders/misc.json");
    // One colour per cube face: +x, -x, +y, -y, +z, -z.
    const uint32_t faces[6] = {0xFF0000FFu, 0xFF00FFFFu, 0xFF00FF00u, 0xFFFF00FFu, 0xFFFF0000u, 0xFFFFFF00u};
    ky::Ref<Texture> cube = renderer->createTextureCube(TF_A8R8G8B8, 2, 2, 1, 0, false, 0);
    ASSERT_TRUE(cube);
    for (int f = 0; f < 6; ++f) {
        std::vector<uint32_t> texels(4, faces[f]);
        cube->setBits(0, texels.data(), 8, f);
    }
    square(colored("shaded", 1, 0, 0), 4, 4, 8);
    useChain();
    frame();
    EXPECT_EQ(back(20, 20), kBlack);  // no skybox set
    // Looking down -z with the engine's y up: the world's z-up sky shows its
    // +y face, tinted by the colour, around the red square.
    viewport->setSkybox(cube.get(), {0, 0, 0, 1}, {1, 1, 1, 1});
    frame();
    EXPECT_EQ(back(6, 6), kRed);
    EXPECT_EQ(back(20, 20), (Px{0, 255, 0, 255}));
    EXPECT_EQ(back(30, 1), (Px{0, 255, 0, 255}));
    viewport->setSkybox(cube.get(), {0, 0, 0, 1}, {0, 1, 0, 1});
    frame();
    EXPECT_EQ(back(20, 20), (Px{0, 255, 0, 255}));
    viewport->setSkybox(cube.get(), {0, 0, 0, 1}, {1, 0, 1, 1});
    frame();
    EXPECT_EQ(back(20, 20), kBlack);
    // Turned a quarter about the engine's up axis: the view turns to the
    // +x or -x face.
    const ky::Quat<float> quarter = ky::Quat<float>::fromAxisAngle({0, 1, 0}, 1.5707964f);
    viewport->setSkybox(cube.get(), {quarter.x, quarter.y, quarter.z, quarter.w}, {1, 1, 1, 1});
    frame();
    const Px turned = back(20, 20);
    EXPECT_TRUE(turned == (Px{255, 0, 0, 255}) || turned == (Px{255, 255, 0, 255})) << int(turned[0]) << " "
                                                                                      << int(turned[1]);
    // Without a chain there is no G-buffer to draw it into.
    viewport->setRenderChain(nullptr);
    rasterizer->bindBackBuffer();
    const float black[4] = {0, 0, 0, 1};
    rasterizer->clear(ras::ClearColor | ras::ClearDepth | ras::ClearStencil, black, 1.0f, 0);
    frame();
    EXPECT_EQ(back(20, 20), kBlack);
}

TEST_F(ViewportPasses, TheSkyboxGetsItsTransformSizeAndColour)
{
    if (!rasterizer)
        GTEST_SKIP();
    // Identity view and orientation: A . C, A scaling y by P[0] / P[5].
    ky::Mat4 projection;
    projection.m[0] = 0.75f;
    viewport->setProjection(projection);
    const ky::Mat4 m = vp().skyboxTransform();
    const float ac[16] = {1, 0, 0, 0, 0, 0, 0.75f, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(m.m[i], ac[i]) << i;

    // The quad's size is the viewport's at the resolution scale, each side
    // truncated: 30 x 20 at 0.5 is 15 x 10 (800 x 600 would be 400 x 300).
    renderer->loadEffects("/shaders/probe.json");
    ky::Ref<Texture> cube = renderer->createTextureCube(TF_A8R8G8B8, 2, 2, 1, 0, false, 0);
    viewport->setRect(0, 0, 30, 20);
    useChain(0.5f);
    viewport->setSkybox(cube.get(), {0, 0, 0, 1}, {0.5f, 0.25f, 1, 1});
    frame();
    EXPECT_EQ(back(15, 15), kWhite);
    EXPECT_EQ(back(2, 13), kWhite);
}

TEST_F(ViewportPasses, PageMappingDrawsVirtualTexturedGeometryIntoTheFeedback)
{
    if (!rasterizer)
        GTEST_SKIP();
    RasRenVirtualTextureEngine& e = engine();
    // Nothing virtual textured: no pass, and feedback queued beforehand is
    // left alone.
    square(colored("shaded", 1, 0, 0), 0, 0, 32);
    ASSERT_TRUE(e.beginFeedback(viewport.get(), 0, 0, kSize, kSize, 1, *vp().getTargetPool()));
    frame();
    ASSERT_NE(e.getFeedbackState(viewport.get()), nullptr);
    EXPECT_EQ(e.getFeedbackState(viewport.get())->downloads.size(), 1u);
    e.flushDownloads(viewport.get());

    ky::Ref<ren::VirtualTexture> made = e.createVirtualTexture(65536, 65536, 16);
    auto* t = static_cast<RasRenVirtualTexture*>(made.get());
    const uint32_t texel = RasRenVirtualTextureEngine::feedbackTexel(320, 424, 3, t->getId());
    Material m = t->prepareMaterial(MaterialData::create("surface"));
    m.setVector("Color", {float(texel & 0xff) / 255, float((texel >> 8) & 0xff) / 255,
                          float((texel >> 16) & 0xff) / 255, float(texel >> 24) / 255});
    square(m, 0, 0, 32);
    ASSERT_EQ(e.getNewIds().size(), 1u);
    useChain();
    // The texture's first draw drops the feedback queued so far, this
    // frame's too.
    frame();
    EXPECT_TRUE(e.getNewIds().empty());
    EXPECT_EQ(e.getFeedbackState(viewport.get()), nullptr);
    // The next frame's, the viewport's first, is decoded in its own frame:
    // the page (40, 53) at level 3 and its parent are wanted.
    frame();
    ASSERT_NE(e.getFeedbackState(viewport.get()), nullptr);
    EXPECT_TRUE(e.getFeedbackState(viewport.get())->downloads.empty());
    auto wanted = [&](int32_t x, int32_t y, int32_t level) {
        for (const RasRenVirtualTextureEngine::Page* p : e.requestedList(level))
            if (p->key() == RasRenVirtualTextureEngine::PageKey{uint16_t(x), uint16_t(y), uint8_t(level),
                                                                 uint8_t(t->getId())})
                return true;
        return false;
    };
    EXPECT_TRUE(wanted(40, 53, 3));
    EXPECT_TRUE(wanted(20, 26, 4));
    frame();
    ASSERT_NE(e.getFeedbackState(viewport.get()), nullptr);

    // A detached viewport has no engine: the pass does nothing.
    const size_t queued = e.getFeedbackState(viewport.get())->downloads.size();
    vp().detach();
    vp().renderPageMapping();
    EXPECT_EQ(e.getFeedbackState(viewport.get())->downloads.size(), queued);
    // Detached, the viewport can no longer drop its own feedback.
    e.flushDownloads(viewport.get());
}

TEST_F(ViewportPasses, APageMappingPassThatDrawsNothingFlushesTheFeedback)
{
    if (!rasterizer)
        GTEST_SKIP();
    RasRenVirtualTextureEngine& e = engine();
    ky::Ref<ren::VirtualTexture> made = e.createVirtualTexture(1024, 1024, 16);
    auto* t = static_cast<RasRenVirtualTexture*>(made.get());
    // The "v" form of the effect lacks "PageMapping": the pass counts 0.
    square(t->prepareMaterial(colored("plain", 1, 0, 0)), 0, 0, 32);
    useChain();
    // Feedback queued before the pass goes with it.
    ASSERT_TRUE(e.beginFeedback(viewport.get(), 0, 0, kSize, kSize, 1, *vp().getTargetPool()));
    frame();
    ASSERT_FALSE(vp().buckets[RasRenSceneViewport::BucketPageMapping].geometry.empty());
    EXPECT_EQ(e.getFeedbackState(viewport.get()), nullptr);
    EXPECT_EQ(e.getNewIds().size(), 1u);  // never drawn
}

}  // namespace
}  // namespace vorl


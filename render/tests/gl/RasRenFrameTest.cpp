// Whole frames on Mesa: the scene viewport's pass order through a render
// chain (the G-buffer, the final stage, debug-view techniques, a viewport's
// own target copied to its place in the back buffer, an opaque step that
// holds only collections, a point light against Lambert), the renderer's
// frame capture read back one frame behind, with new sizes and the screen's
// encoding, and which viewports a frame draws and clears.
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Presenter.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenMeshInstance.h"
#include "render/particles/RasRenParticleEngine.h"
#include "render/viewport/RasRenRenderChain.h"
#include "render/scene/RasRenScene.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "render/vt/RasRenVirtualTextureEngine.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLTestUtil.h"
#include "ky/Probe.h"
#include "ky/tests/ProbeCapture.h"

namespace vorl {
namespace {

using Px = std::array<uint8_t, 4>;

// White albedo, the fragment's window depth and the normal +z; no light of
// its own.
const char kSurfacePs[] = R"(#version 330 core
layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outAlbedo;
layout(location = 2) out vec4 outDepth;
layout(location = 3) out vec4 outNormal;
void main()
{
    outColor = vec4(0.0, 0.0, 0.0, 1.0);
    outAlbedo = vec4(1.0);
    outDepth = vec4(gl_FragCoord.z, 0.0, 0.0, 1.0);
    outNormal = vec4(0.5, 0.5, 1.0, 1.0);
}
)";
const char kGreenPs[] = R"(#version 330 core
layout(location = 0) out vec4 outColor;
void main()
{
    outColor = vec4(0.0, 1.0, 0.0, 1.0);
}
)";
const char kBluePs[] = R"(#version 330 core
layout(location = 0) out vec4 outColor;
void main()
{
    outColor = vec4(0.0, 0.0, 1.0, 1.0);
}
)";

// "shaded" is lit (the opaque lit bucket, drawn only through a chain);
// "unlit" draws in every path.
const char kEffects[] = R"({"effects": [
  {"name": "shaded", "lit": true, "techniques": [
     {"name": "Default", "vertex": "mesh.vs", "pixel": "color.ps"},
     {"name": "Prelight", "vertex": "mesh.vs", "pixel": "prelight.ps", "rast": {"cullmode": "none"}},
     {"name": "PrelightVizMip", "vertex": "mesh.vs", "pixel": "green.ps", "rast": {"cullmode": "none"}},
     {"name": "PrelightVizPage", "vertex": "mesh.vs", "pixel": "blue.ps", "rast": {"cullmode": "none"}}]},
  {"name": "surface", "lit": true, "techniques": [
     {"name": "Prelight", "vertex": "mesh.vs", "pixel": "surface.ps", "rast": {"cullmode": "none"}}]},
  {"name": "unlit", "techniques": [
     {"name": "Default", "vertex": "mesh.vs", "pixel": "color.ps", "depth": {"read": false, "write": false, "compare": "always"},
      "rast": {"cullmode": "none"}}]}
]})";

struct CountingPresenter : Presenter {
    void present() override { ++frames; }
    int frames = 0;
};

class PresentedFrames : public gltest::GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            return;
        // The stock content (full-screen passes, lights) beside the test's own
        // effects.
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        files.place("mesh.vs", gltest::kMeshVs);
        files.place("prelight.ps", gltest::kPrelightPs);
        files.place("green.ps", kGreenPs);
        files.place("surface.ps", kSurfacePs);
        files.place("blue.ps", kBluePs);
        files.place("color.ps", gltest::kColorPs);
        files.place("test.json", kEffects);
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        renderer->loadEffects("/shaders/post.json");
        renderer->loadEffects("/shaders/misc.json");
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
        viewport = nullptr;
        chain = nullptr;
        scene = nullptr;
        meshes.clear();
        renderer.reset();
        GLFixture::TearDown();
    }

    RasRenSceneViewport& vp() { return *static_cast<RasRenSceneViewport*>(viewport.get()); }

    void useChain()
    {
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
    }

    // A square of side s at (x, y, z) in the viewport's pixels, y up.
    RasRenMeshInstance* square(const char* effect, float r, float g, float b, float x, float y, float s,
                               ren::LightingEnvironment* lighting = nullptr, float z = 0)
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
        group.material = Material(MaterialData::create(effect));
        group.material.setVector("Color", {r, g, b, 1});
        group.primitiveCount = 2;
        meshes.push_back(f.createMesh(vb.get(), ib.get(), &group, 1));
        ky::Mat4 at = ky::Mat4::fromTranslation({x, y, z});
        at(0, 0) = s;
        at(1, 1) = s;
        instances.push_back(scene->createMeshInstance(meshes.back().get(), lighting, &at, 0));
        return static_cast<RasRenMeshInstance*>(instances.back().get());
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

    CountingPresenter presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ren::Scene> scene;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::RenderChain> chain;
    std::vector<ky::Ref<Mesh>> meshes;
    std::vector<ky::Ref<ren::MeshInstance>> instances;
};

constexpr Px kClear{0, 0, 0, 255};  // the window's target has no alpha
constexpr Px kRed{255, 0, 0, 255};
constexpr Px kGreen{0, 255, 0, 255};
constexpr Px kBlue{0, 0, 255, 255};
constexpr Px kWhite{255, 255, 255, 255};

// The first picture through the deferred path: an opaque lit square into
// the G-buffer, then the final stage copies the lit colour to the screen.
TEST_F(PresentedFrames, AnOpaqueLitMeshReachesTheScreenThroughTheGBufferAndTheFinalStage)
{
    if (!rasterizer)
        GTEST_SKIP();
    square("shaded", 1, 0, 0, 4, 4, 8);
    square("unlit", 1, 1, 1, 20, 20, 6);
    // Without a chain the opaque lit bucket is not drawn.
    frame();
    EXPECT_EQ(back(6, 6), kClear);
    EXPECT_EQ(back(22, 22), kWhite);
    useChain();
    RasRenRenderChain& c = *static_cast<RasRenRenderChain*>(chain.get());
    EXPECT_EQ(c.getOutputTarget(), rasterizer->getBackBuffer().get());  // the viewport covers it
    EXPECT_FALSE(vp().getOutputTarget());
    ASSERT_TRUE(c.getGBuffer());
    frame();
    EXPECT_EQ(back(6, 6), kRed);
    EXPECT_EQ(back(22, 22), kWhite);
    EXPECT_EQ(back(14, 2), kClear);  // the G-buffer's lit colour cleared to (0, 0, 0, 0)
    // The G-buffer: albedo cleared to opaque black where nothing drew, the
    // depth attachment to 1 by the opaque step, the square's own values.
    std::vector<float> depth(size_t(c.getWidth()) * size_t(c.getHeight()));
    ASSERT_TRUE(c.getGBuffer()->readPixels(2, depth.data()));
    EXPECT_FLOAT_EQ(depth[6 * size_t(c.getWidth()) + 6], 0.25f);
    EXPECT_FLOAT_EQ(depth[2 * size_t(c.getWidth()) + 14], 1.0f);
    std::vector<uint8_t> albedo(size_t(c.getWidth()) * size_t(c.getHeight()) * 4);
    ASSERT_TRUE(c.getGBuffer()->readPixels(1, albedo.data()));
    const uint8_t* cleared = &albedo[(2 * size_t(c.getWidth()) + 14) * 4];
    EXPECT_EQ((Px{cleared[0], cleared[1], cleared[2], cleared[3]}), kClear);
    EXPECT_EQ(presenter.frames, 2);
}

TEST_F(PresentedFrames, DebugViewsTwoAndThreeDrawTheOpaqueBucketWithTheirOwnTechniques)
{
    if (!rasterizer)
        GTEST_SKIP();
    square("shaded", 1, 0, 0, 4, 4, 8);
    useChain();
    const struct {
        int32_t view;
        Px expected;
    } cases[] = {{0, kRed}, {2, kGreen}, {3, kBlue}, {1, kRed}, {0, kRed}};
    for (const auto& c : cases) {
        viewport->setDebugView(c.view);
        frame();
        EXPECT_EQ(back(6, 6), c.expected) << "debug view " << c.view;
    }
}

// A viewport that does not cover the back buffer draws into its own target,
// copied to its place at the end.
TEST_F(PresentedFrames, AViewportsOwnTargetIsCopiedToItsRectangle)
{
    if (!rasterizer)
        GTEST_SKIP();
    viewport->setRect(8, 4, 24, 20);  // 16 x 16 at (8, 4)
    viewport->setProjection(ky::Mat4::orthographic(1, 0, 16, 0, 16, -100, 100));
    useChain();
    ASSERT_TRUE(vp().getOutputTarget());
    EXPECT_EQ(vp().getOutputTarget()->getWidth(), 16);
    EXPECT_EQ(vp().getOutputTarget()->getHeight(), 16);
    square("shaded", 0, 0, 1, 0, 0, 16);  // the whole viewport
    frame();
    // The copy lands at (left, top) = (8, 4) from the top left: rows 12 to
    // 27 from the bottom.
    EXPECT_EQ(back(8, 27), kBlue);
    EXPECT_EQ(back(23, 12), kBlue);
    EXPECT_EQ(back(7, 20), kClear);
    EXPECT_EQ(back(24, 20), kClear);
    EXPECT_EQ(back(8, 28), kClear);
    EXPECT_EQ(back(23, 11), kClear);
    // The same size elsewhere keeps the target; a new size makes another.
    ras::RenderTarget* first = vp().getOutputTarget();
    viewport->setRect(4, 4, 20, 20);
    EXPECT_EQ(vp().getOutputTarget(), first);
    viewport->setRect(4, 4, 12, 12);
    ASSERT_TRUE(vp().getOutputTarget());
    EXPECT_EQ(vp().getOutputTarget()->getWidth(), 8);
}

// The virtual texture debug view shows the viewport's feedback target three
// ways down its left edge, each box 2/7 of the viewport and the next 25
// pixels below; a second toggle takes the boxes away. Resizing, and the
// viewport's end, drop the feedback whose targets came from its pool.
TEST_F(PresentedFrames, TheVirtualTextureDebugViewShowsTheFeedbackInThreeBoxes)
{
    if (!rasterizer)
        GTEST_SKIP();
    RasRenVirtualTextureEngine& engine = renderer->getVirtualTextureEngineImpl();
    vp().toggleVirtualTextureDebugView();  // no chain: nothing
    EXPECT_EQ(vp().getVirtualTextureDebugQuads()[0], -1);
    EXPECT_EQ(engine.getFeedbackState(viewport.get()), nullptr);

    viewport->setRect(0, 0, 700, 350);
    useChain();
    vp().toggleVirtualTextureDebugView();
    auto* c = static_cast<RasRenRenderChain*>(chain.get());
    const int32_t boxes[3][4] = {{0, 0, 200, 100}, {0, 125, 200, 225}, {0, 250, 200, 350}};
    const char* techniques[3] = {"Default", "PostCopyAlpha", "FBBMip"};
    for (int i = 0; i < 3; ++i) {
        int32_t pixels[4];
        std::string technique;
        ASSERT_TRUE(c->findDebugQuad(vp().getVirtualTextureDebugQuads()[size_t(i)], pixels, &technique)) << i;
        EXPECT_EQ(std::vector<int32_t>(pixels, pixels + 4), std::vector<int32_t>(boxes[i], boxes[i] + 4)) << i;
        EXPECT_EQ(technique, techniques[i]);
    }
    ASSERT_NE(engine.getFeedbackState(viewport.get()), nullptr);
    EXPECT_EQ(engine.getFeedbackState(viewport.get())->downloads.size(), 1u);
    frame();  // the boxes draw

    const std::array<int32_t, 3> shown = vp().getVirtualTextureDebugQuads();
    vp().toggleVirtualTextureDebugView();
    for (int i = 0; i < 3; ++i) {
        int32_t pixels[4];
        EXPECT_FALSE(c->findDebugQuad(shown[size_t(i)], pixels, nullptr)) << i;
        EXPECT_EQ(vp().getVirtualTextureDebugQuads()[size_t(i)], -1);
    }

    viewport->setRect(0, 0, 350, 350);
    EXPECT_EQ(engine.getFeedbackState(viewport.get()), nullptr);
    vp().toggleVirtualTextureDebugView();
    ASSERT_NE(engine.getFeedbackState(viewport.get()), nullptr);
    const ren::SceneViewport* gone = viewport.get();
    renderer->clearViewports();
    viewport = nullptr;
    EXPECT_EQ(engine.getFeedbackState(gone), nullptr);
}

// The opaque step ran only when geometry was lit; collections alone were
// skipped, never drawn, and left the small record buffer's update open.
TEST_F(PresentedFrames, AnOpaqueBucketOfCollectionsAloneStillRunsTheOpaqueStep)
{
    if (!rasterizer)
        GTEST_SKIP();
    square("unlit", 1, 1, 1, 20, 20, 6);
    useChain();
    RasRenRenderChain& c = *static_cast<RasRenRenderChain*>(chain.get());
    const size_t w = size_t(c.getWidth());
    std::vector<float> depth(w * size_t(c.getHeight()));
    // Only the opaque step clears the depth attachment to 1: mark it first.
    auto markDepth = [&] {
        ky::Ref<ras::RenderTarget> previous = rasterizer->setRenderTarget(ky::Ref<ras::RenderTarget>(c.getGBuffer()));
        c.getGBuffer()->setDrawBufferMask(4);
        const float zero[4] = {0, 0, 0, 0};
        rasterizer->clear(ras::ClearColor, zero, 1.0f, 0);
        c.getGBuffer()->setDrawBufferMask(-1);
        rasterizer->setRenderTarget(previous);
    };
    markDepth();
    frame();
    ASSERT_TRUE(c.getGBuffer()->readPixels(2, depth.data()));
    EXPECT_FLOAT_EQ(depth[2 * w + 2], 0.0f);  // no lit work: the step is skipped
    // One collection in the opaque lit bucket, a collection of no groups.
    markDepth();
    ky::Ref<ren::ParticleSystem> particles = renderer->createParticleSystem(scene.get(), nullptr);
    ky::Ref<ren::ParticleGroupCollection> collection = particles->createGroupCollection(true);
    renderer->beginFrame();
    vp().beginFrame();
    auto& entry = const_cast<RasRenSceneViewport::SceneInfo&>(vp().getScenes()[0]);
    vp().buckets[RasRenSceneViewport::BucketOpaqueLit].collections.append(
        &entry, static_cast<RasRenParticleGroupCollection*>(collection.get()));
    vp().render();
    ASSERT_TRUE(c.getGBuffer()->readPixels(2, depth.data()));
    EXPECT_FLOAT_EQ(depth[2 * w + 2], 1.0f);
    renderer->present();
    EXPECT_EQ(back(22, 22), kWhite);
}

// The first lit frame: a point light over a lit quad, drawn through the
// whole of present (G-buffer, the environment's stamp and lighting, final
// stage) against a Lambert reference the test computes.
TEST_F(PresentedFrames, APointLightLightsTheQuadAsLambertThroughAWholeFrame)
{
    if (!rasterizer || !rasterizer->isGammaCorrectPipeline())
        GTEST_SKIP();
    // The program's sRGB writes: the G-buffer's lit colour is sRGB.
    rasterizer->setFramebufferSrgb(true);
    const int W = kSize, H = kSize;
    const float n = 0.5f, f = 100.0f;
    ky::Mat4 projection;
    projection.m[0] = 1;
    projection.m[5] = 1;
    projection.m[10] = -(f + n) / (f - n);
    projection.m[11] = -1;
    projection.m[14] = -2 * f * n / (f - n);
    projection.m[15] = 0;
    viewport->setView(ky::Mat4{});
    viewport->setProjection(projection);
    const float planeZ = -5;
    const ky::Vec3<float> centre{0.5f, -0.25f, -4};
    const float radius = 3;
    const ky::Vec4<float> diffuse{0.8f, 0.6f, 0.4f, 1};
    ky::Ref<ren::LightingEnvironment> lighting = scene->createLightingEnvironment();
    ky::Ref<ren::LightInstance> light = lighting->createLight();
    light->setPosition(centre.x, centre.y, centre.z);
    light->setRadius(radius);
    light->setDiffuse(diffuse);
    useChain();
    // The quad at z = -5 fills the view.
    square("surface", 1, 1, 1, -6, -6, 12, lighting.get(), planeZ);
    frame();  // the light's record is made at this frame's start
    frame();
    ky::Ref<ras::RenderTarget> b = rasterizer->getBackBuffer();
    std::vector<uint8_t> px(size_t(W) * size_t(H) * 4);
    ASSERT_TRUE(b->readPixels(0, px.data()));
    // The screen holds sRGB bytes: compare in linear terms, where a byte
    // step is at most 1.2 / 255 near white.
    auto linear = [](uint8_t c) {
        float s = float(c) / 255;
        return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
    };
    float nb = 128.0f / 255.0f * 2 - 1;
    ky::Vec3<float> normal{nb, nb, 1};
    float nl = std::sqrt(normal.x * normal.x + normal.y * normal.y + 1);
    normal = {normal.x / nl, normal.y / nl, 1 / nl};
    float worst = 0;
    int lit = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            float ndcX = (x + 0.5f) / W * 2 - 1, ndcY = (y + 0.5f) / H * 2 - 1;
            ky::Vec3<float> p{ndcX * -planeZ, ndcY * -planeZ, planeZ};
            ky::Vec3<float> l{centre.x - p.x, centre.y - p.y, centre.z - p.z};
            float d = std::sqrt(l.x * l.x + l.y * l.y + l.z * l.z);
            float ndl = std::max(0.0f, (normal.x * l.x + normal.y * l.y + normal.z * l.z) / d);
            float falloff = std::clamp(1 - d / radius, 0.0f, 1.0f);
            const float expect[3] = {diffuse.x * ndl * falloff, diffuse.y * ndl * falloff, diffuse.z * ndl * falloff};
            for (int c = 0; c < 3; ++c) {
                float got = linear(px[(size_t(y) * size_t(W) + size_t(x)) * 4 + size_t(c)]);
                worst = std::max(worst, std::fabs(got - expect[c]));
                lit += c == 0 && expect[c] > 1.0f / 255;
            }
        }
    }
    EXPECT_LE(worst * 255, 3.0f);
    EXPECT_GT(lit, W * H / 5);  // the light reaches a good part of the quad
    // A quad without an environment stamps nothing: the light leaves it dark.
    instances.clear();
    square("surface", 1, 1, 1, -6, -6, 12, nullptr, planeZ);
    frame();
    ASSERT_TRUE(b->readPixels(0, px.data()));
    int brightest = 0;
    for (size_t i = 0; i < px.size(); i += 4)
        brightest = std::max({brightest, int(px[i]), int(px[i + 1]), int(px[i + 2])});
    EXPECT_EQ(brightest, 0);
}

// Capture: each present copies the frame into one of two targets; a read
// gives the frame before the last, top row first, bytes B, G, R, A.
TEST_F(PresentedFrames, WholePresentedFramesReadBackOneFrameBehind)
{
    if (!rasterizer)
        GTEST_SKIP();
    const size_t n = size_t(kSize) * size_t(kSize) * 4;
    std::vector<uint8_t> pixels(n, 7);
    renderer->readFrameCapture(pixels.data());  // no capture: untouched
    EXPECT_EQ(pixels[0], 7);
    renderer->setFrameCapture(true, kSize, kSize);
    renderer->readFrameCapture(pixels.data());  // nothing presented yet: cleared to opaque black
    EXPECT_EQ((Px{pixels[0], pixels[1], pixels[2], pixels[3]}), kClear);
    // Bytes B, G, R, A of the capture's format, turned to R, G, B, A.
    auto at = [&](int x, int row) {
        const uint8_t* p = &pixels[(size_t(row) * size_t(kSize) + size_t(x)) * 4];
        return Px{p[2], p[1], p[0], p[3]};
    };
    useChain();
    RasRenMeshInstance* shown = square("shaded", 1, 0, 0, 0, 24, 8);  // the top-left corner
    frame();
    renderer->readFrameCapture(pixels.data());
    EXPECT_EQ(at(2, 2), kClear);  // frame 1 is not readable yet
    shown->setMaterial(0, [] {
        Material m(MaterialData::create("shaded"));
        m.setVector("Color", {0, 1, 0, 1});
        return m;
    }());
    frame();
    renderer->readFrameCapture(pixels.data());
    EXPECT_EQ(at(2, 2), kRed);  // frame 1, top row first
    EXPECT_EQ(at(2, kSize - 3), kClear);
    EXPECT_EQ(at(12, 2), kClear);
    frame();
    renderer->readFrameCapture(pixels.data());
    EXPECT_EQ(at(2, 2), kGreen);
    renderer->setFrameCapture(false, 0, 0);
    EXPECT_FALSE(renderer->getCaptureChain());
}

// A new size made no new targets, so a read copied the old size into the
// caller's smaller buffer.
TEST_F(PresentedFrames, ANewCaptureSizeRemakesTheTargets)
{
    if (!rasterizer)
        GTEST_SKIP();
    square("unlit", 1, 0, 0, 0, 0, 32);
    renderer->setFrameCapture(true, kSize, kSize);
    frame();
    renderer->setFrameCapture(true, 8, 4);
    RasRenRenderChain* c = renderer->getCaptureChain();
    ASSERT_TRUE(c && c->getCaptureTarget(0) && c->getCaptureTarget(1));
    EXPECT_EQ(c->getCaptureTarget(0)->getWidth(), 8);
    EXPECT_EQ(c->getCaptureTarget(1)->getHeight(), 4);
    frame();
    frame();
    const size_t n = 8 * 4 * 4;
    std::vector<uint8_t> pixels(n + 64, 7);  // a guard behind the buffer
    renderer->readFrameCapture(pixels.data());
    for (size_t i = 0; i < n; i += 4)
        ASSERT_EQ((Px{pixels[i + 2], pixels[i + 1], pixels[i], pixels[i + 3]}), kRed) << i / 4;
    for (size_t i = n; i < pixels.size(); ++i)
        ASSERT_EQ(pixels[i], 7) << i;
    // The same size again keeps them.
    ras::RenderTarget* kept = c->getCaptureTarget(0);
    renderer->setFrameCapture(true, 8, 4);
    EXPECT_EQ(c->getCaptureTarget(0), kept);
}

// The capture holds the screen's bytes: a linear capture of an sRGB screen
// read mid-grey back as its linear value, 128 where the screen shows 187.
TEST_F(PresentedFrames, TheCaptureHoldsTheScreensMidGrey)
{
    if (!rasterizer || !rasterizer->isGammaCorrectPipeline())
        GTEST_SKIP();
    // sRGB writes on, as the program runs (the fixture turns them off for
    // exact bytes).
    rasterizer->setFramebufferSrgb(true);
    square("unlit", 0.5f, 0.5f, 0.5f, 0, 0, 32);
    renderer->setFrameCapture(true, kSize, kSize);
    frame();
    frame();
    const Px screen = back(16, 16);
    std::vector<uint8_t> pixels(size_t(kSize) * size_t(kSize) * 4);
    renderer->readFrameCapture(pixels.data());
    const uint8_t* p = &pixels[(16 * size_t(kSize) + 16) * 4];
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(int(p[2 - i]), int(screen[size_t(i)]), 1) << "channel " << i;
    EXPECT_NEAR(int(screen[0]), 188, 1);  // llvmpipe encodes 0.5 as 187
}

// Visibility: what the renderer draws and clears for a render list.
TEST_F(PresentedFrames, OnlyViewportsThatCanBeSeenAreDrawnAndOnlyUncoveredScreenIsCleared)
{
    if (!rasterizer)
        GTEST_SKIP();
    square("unlit", 1, 0, 0, 0, 0, 32);
    auto second = renderer->createSceneViewport(0, 0, kSize, kSize, scene.get());
    second->setProjection(ky::Mat4::orthographic(1, 0, kSize, 0, kSize, -100, 100));
    auto& top = *static_cast<RasRenSceneViewport*>(second.get());
    auto drawn = [&](RasRenSceneViewport& v) {
        return !v.buckets[RasRenSceneViewport::BucketUnlit].geometry.empty();
    };
    auto clearedTo = [&](float g) {
        // Paint the back buffer so a clear shows.
        rasterizer->bindBackBuffer();
        const float c[4] = {0, g, 0, 1};
        rasterizer->clear(ras::ClearColor, c, 1.0f, 0);
    };
    struct Case {
        const char* name;
        ky::Vec4<float> topColor;
        std::array<int32_t, 4> topRect;
        bool bottomDrawn;
        bool topDrawn;
    };
    const Case cases[] = {
        {"opaque over all", {0, 0, 0, 1}, {0, 0, kSize, kSize}, false, true},
        {"translucent over opaque", {0, 0, 0, 0.5f}, {0, 0, kSize, kSize}, true, true},
        {"outside the back buffer", {0, 0, 0, 1}, {kSize, 0, 2 * kSize, kSize}, true, false},
        {"opaque but empty", {0, 0, 0, 1}, {8, 8, 8, 20}, true, false},
    };
    renderer->addViewport(second.get());
    for (const Case& c : cases) {
        second->setColor(c.topColor);
        second->setRect(c.topRect[0], c.topRect[1], c.topRect[2], c.topRect[3]);
        vp().buckets[RasRenSceneViewport::BucketUnlit].clear();
        top.buckets[RasRenSceneViewport::BucketUnlit].clear();
        frame();
        EXPECT_EQ(drawn(vp()), c.bottomDrawn) << c.name;
        EXPECT_EQ(drawn(top), c.topDrawn) << c.name;
    }
    // The bottom viewport is opaque and covers the screen: no clear. An
    // empty render list clears everything to (0, 0, 0, 0).
    renderer->removeViewport(second.get());
    clearedTo(1);
    renderer->beginFrame();
    EXPECT_EQ(back(0, 0), kGreen);
    renderer->present();
    renderer->clearViewports();
    clearedTo(1);
    frame();
    EXPECT_EQ(back(0, 0), kClear);
}

}  // namespace
}  // namespace vorl

namespace vorl {
namespace {

// A profiler capture of two frames: each frame start holds its three steps
// (quads recycled, viewport opacity, the clear) inside its zone, and each
// present ends with one "Present" marker of the rendering thread.
TEST_F(PresentedFrames, ACapturedFrameHoldsItsStartsStepsAndAPresentMarker)
{
    if (!rasterizer)
        GTEST_SKIP();
    const std::string path = (std::filesystem::path(files.root.path()) / "frames.tpf").string();
    ASSERT_TRUE(probe::startCapture(0, -1, path));
    frame();
    frame();
    probe::stopCapture();
    const probe_capture::Capture c = probe_capture::readCapture(path);
    ASSERT_TRUE(c.wellFormed) << c.error;
    auto named = [&](uint32_t index) { return index < c.names.size() ? c.names[index] : std::string(); };
    std::map<uint32_t, std::string> zoneOf;  // sequence number to zone name
    std::vector<std::pair<std::string, std::string>> nested;  // (zone, its parent)
    std::vector<std::string> order;
    uint32_t presentThread = 0;
    for (const probe_capture::Event& e : c.events) {
        if (e.type == 16) {
            zoneOf[e.field[2]] = named(e.field[0]);
            nested.emplace_back(named(e.field[0]), e.field[3] ? zoneOf[e.field[3]] : std::string());
            if (named(e.field[0]) == "vorl::RasRen::present")
                presentThread = e.field[1];
            order.push_back(named(e.field[0]));
        } else if (e.type == 18) {
            order.push_back("marker " + named(e.field[0]));
            EXPECT_EQ(e.field[2], presentThread);
        }
    }
    for (const char* step : {"vorl::RasRen::beginFrame Recycle Quads", "vorl::RasRen::beginFrame Viewport Opacity",
                             "vorl::RasRen::beginFrame Clear"})
        EXPECT_EQ(std::count(nested.begin(), nested.end(), std::make_pair(std::string(step),
                                                                           std::string("vorl::RasRen::beginFrame"))),
                  2)
            << step;
    // Frame start, present, marker; twice.
    std::vector<std::string> frames;
    for (const std::string& name : order)
        if (name == "vorl::RasRen::beginFrame" || name == "vorl::RasRen::present" || name == "marker Present")
            frames.push_back(name);
    const std::vector<std::string> want = {"vorl::RasRen::beginFrame", "vorl::RasRen::present", "marker Present",
                                           "vorl::RasRen::beginFrame", "vorl::RasRen::present", "marker Present"};
    EXPECT_EQ(frames, want);
}

}  // namespace
}  // namespace vorl

// Shadow maps on Mesa: the depth formats a lighting environment makes them
// with, the feedback region target, detaching with the environment, which
// draw calls cast, and a box light's shadow on a plane through whole frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <initializer_list>
#include <utility>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/ParticleSystem.h"
#include "vorl/render/Presenter.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/lighting/RasRenLightingEnvironment.h"
#include "render/lighting/RasRenLightingShared.h"
#include "render/scene/RasRenMeshInstance.h"
#include "render/scene/RasRenScene.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "render/lighting/RasRenShadowMap.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/render/VertexFormat.h"
#include "render/gl/GLTexture.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLTestUtil.h"
#include "vorl/tests/LogCapture.h"

namespace vorl {
namespace {

using Px = std::array<uint8_t, 4>;

const char kMeshVs[] = R"(#version 330 core
uniform mat4 u_WorldViewProjTransform;
in vec3 a_Position;
void main()
{
    gl_Position = u_WorldViewProjTransform * vec4(a_Position, 1.0);
}
)";
// White albedo, the fragment's window depth and the normal +z.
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

// Both cast with the stock shadow shaders; "glass" is transparent.
const char kEffects[] = R"({"effects": [
  {"name": "surface", "lit": true, "techniques": [
     {"name": "Prelight", "vertex": "mesh.vs", "pixel": "surface.ps", "rast": {"cullmode": "none"}},
     {"name": "ShadowMap", "vertex": "scene/mesh_shadow.vs", "pixel": "scene/shadow.ps",
      "depth": {"read": true, "write": true, "compare": "less"},
      "rast": {"cullmode": "none", "write_red": false, "write_green": false, "write_blue": false,
               "write_alpha": false}}]},
  {"name": "glass", "lit": true, "transparent": true, "techniques": [
     {"name": "Default", "vertex": "mesh.vs", "pixel": "surface.ps", "rast": {"cullmode": "none"}},
     {"name": "ShadowMap", "vertex": "scene/mesh_shadow.vs", "pixel": "scene/shadow.ps", "rast": {"cullmode": "none"}}]}
]})";

struct QuietPresenter : Presenter {
    void present() override {}
};

class ShadowMaps : public gltest::GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        files.place("mesh.vs", kMeshVs);
        files.place("surface.ps", kSurfacePs);
        files.place("test.json", kEffects);
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        renderer->loadEffects("/shaders/post.json");
        renderer->loadEffects("/shaders/misc.json");
        renderer->loadEffects("/shaders/test.json");
        scene = renderer->createScene();
        lighting = scene->createLightingEnvironment();
    }
    void TearDown() override
    {
        dropAll();
        renderer.reset();
        GLFixture::TearDown();
    }

    // Every reference the test holds but the renderer.
    void dropAll()
    {
        instances.clear();
        light = nullptr;
        map = nullptr;
        viewport = nullptr;
        chain = nullptr;
        lighting = nullptr;
        other = nullptr;
        scene = nullptr;
        meshes.clear();
    }

    RasRenShadowMap& shadow() { return *static_cast<RasRenShadowMap*>(map.get()); }

    // A square of side s at (x, y, z) in the viewport's pixels, y up.
    RasRenMeshInstance* square(const char* effect, float x, float y, float s, float z,
                               ren::LightingEnvironment* in, int32_t renderMode = 0)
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
        group.primitiveCount = 2;
        meshes.push_back(f.createMesh(vb.get(), ib.get(), &group, 1));
        ky::Mat4 at = ky::Mat4::fromTranslation({x, y, z});
        at(0, 0) = s;
        at(1, 1) = s;
        instances.push_back(scene->createMeshInstance(meshes.back().get(), in, &at, renderMode));
        return static_cast<RasRenMeshInstance*>(instances.back().get());
    }

    // The camera looks down -z over kSize × kSize pixels; a white box light
    // shines down from +z, slanted so that what lies 40 below a caster is
    // shadowed 10 pixels to its left. Light space: x = (x - z / 4 - 28) / 20,
    // y = (y - 16) / 20, z = -z / 100.
    void lightScene()
    {
        viewport = renderer->createSceneViewport(0, 0, kSize, kSize, scene.get());
        viewport->setColor({0, 0, 0, 1});
        viewport->setProjection(ky::Mat4::orthographic(1, 0, kSize, 0, kSize, -100, 100));
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        renderer->addViewport(viewport.get());
        map = lighting->createShadowMap(16, 64, 64);
        ASSERT_TRUE(map);
        light = lighting->createLight();
        light->setDiffuse({1, 1, 1, 1});
        light->setShadowMap(map.get());
        light->setTransform(slantedLight(0.25f), 0);
    }

    // The light's transform of lightScene, with what lies 40 below a
    // caster shadowed 40 × `slant` pixels to its left.
    static ky::Mat4 slantedLight(float slant)
    {
        ky::Mat4 m;
        m(0, 0) = 1.0f / 20;
        m(0, 2) = -slant / 20;
        m(0, 3) = -28.0f / 20;
        m(1, 1) = 1.0f / 20;
        m(1, 3) = -16.0f / 20;
        m(2, 2) = -1.0f / 100;
        return m;
    }

    void frame()
    {
        renderer->beginFrame();
        renderer->present();
    }

    Px back(const std::vector<uint8_t>& all, int x, int y)
    {
        const uint8_t* p = all.data() + (size_t(y) * size_t(kSize) + size_t(x)) * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    // The caster's shadow falls on x 6..18, y 8..20 of the plane and the
    // caster hides x 16 on; open plane around it, the caster's top and
    // where the non-casters' shadows would fall are lit.
    void expectShadowSquare(const std::vector<uint8_t>& px)
    {
        for (int y : {9, 14, 19})
            for (int x : {7, 10, 14}) {
                Px p = back(px, x, y);
                EXPECT_LT(p[0], 16) << x << ", " << y;
            }
        for (auto [x, y] : std::initializer_list<std::pair<int, int>>{
                 {3, 14}, {10, 5}, {10, 22}, {20, 14}, {26, 18}, {30, 14}, {1, 26}, {14, 26}, {21, 3}}) {
            Px p = back(px, x, y);
            EXPECT_GT(p[0], 200) << x << ", " << y;
        }
    }

    // The scene of the shadow square: a plane, a caster above it and three
    // squares that must not cast.
    void shadowScene()
    {
        other = scene->createLightingEnvironment();
        square("surface", -8, -8, 48, -50, lighting.get());  // the plane
        square("surface", 16, 8, 12, -10, lighting.get());   // the caster, x 16..28, y 8..20
        // None of these cast: another environment's, a transparent one and
        // one of render mode 3, each where its shadow would fall on open plane.
        square("surface", 8, 24, 4, -10, other.get());
        square("glass", 22, 24, 4, -10, lighting.get());
        square("surface", 30, 2, 2, -10, lighting.get(), 3);
    }

    std::vector<uint8_t> screen()
    {
        std::vector<uint8_t> px(size_t(kSize) * size_t(kSize) * 4);
        EXPECT_TRUE(rasterizer->getBackBuffer()->readPixels(0, px.data()));
        return px;
    }

    QuietPresenter presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ren::Scene> scene;
    ky::Ref<ren::LightingEnvironment> lighting;
    ky::Ref<ren::LightingEnvironment> other;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::RenderChain> chain;
    ky::Ref<ren::ShadowMap> map;
    ky::Ref<ren::LightInstance> light;
    std::vector<ky::Ref<Mesh>> meshes;
    std::vector<ky::Ref<ren::MeshInstance>> instances;
};

TEST_F(ShadowMaps, DepthBitsGiveTheShadowFormatsAndAnythingElseThrows)
{
    const struct {
        int32_t bits;
        int32_t format;
    } cases[] = {{16, TF_Shadow16}, {24, TF_Shadow24}, {32, TF_Shadow32}};
    for (const auto& c : cases) {
        ky::Ref<ren::ShadowMap> m = lighting->createShadowMap(c.bits, 1024, 1024);
        ASSERT_TRUE(m) << c.bits;
        ky::Ref<Texture> depth = m->getTexture();
        auto* gl = dynamic_cast<ras::GLTexture*>(depth.get());
        ASSERT_NE(gl, nullptr) << c.bits;
        EXPECT_EQ(gl->format(), c.format) << c.bits;
        EXPECT_EQ(depth->width(), 1024);
        EXPECT_EQ(depth->height(), 1024);
    }
    EXPECT_STREQ(textureFormatInfo(TF_Shadow16).name, "Shadow16");
    for (int32_t bits : {8, 0, -16, 31, 64}) {
        try {
            lighting->createShadowMap(bits, 1024, 1024);
            ADD_FAILURE() << bits << " made a map";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unsupported shadow map depth specified");
        }
    }
}

TEST_F(ShadowMaps, FeedbackMakesOneRegionTargetAndOffReleasesIt)
{
    map = lighting->createShadowMap(16, 32, 32);
    EXPECT_EQ(shadow().getFeedbackTarget(), nullptr);
    map->setFeedback(true);
    ras::RenderTarget* first = shadow().getFeedbackTarget();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getWidth(), 1);
    EXPECT_EQ(first->getHeight(), 1);
    map->setFeedback(true);
    EXPECT_EQ(shadow().getFeedbackTarget(), first);
    map->setFeedback(false);
    EXPECT_EQ(shadow().getFeedbackTarget(), nullptr);
    EXPECT_FALSE(shadow().isFeedbackEnabled());
}

TEST_F(ShadowMaps, AMapOutlivesItsEnvironmentDetached)
{
    map = lighting->createShadowMap(16, 32, 32);
    ASSERT_TRUE(map->getTexture());
    ASSERT_NE(shadow().getViewport(), nullptr);
    lighting = nullptr;
    EXPECT_FALSE(map->getTexture());
    EXPECT_EQ(shadow().getViewport(), nullptr);
    shadow().update();  // nothing to draw into: a no-op
    map->setFeedback(true);
    EXPECT_EQ(shadow().getFeedbackTarget(), nullptr);
}

TEST_F(ShadowMaps, TheLightsMatrixReachesTheMapOnlyThroughItsTransform)
{
    map = lighting->createShadowMap(16, 32, 32);
    light = lighting->createLight();
    ky::Mat4 m = ky::Mat4::fromTranslation({1, 2, 3});
    light->setTransform(m, 0);
    static_cast<RasRenScene&>(*scene).beginFrame();  // the light's record
    static_cast<RasRenScene&>(*scene).endFrame();
    light->setShadowMap(map.get());  // after the last transform
    static_cast<RasRenScene&>(*scene).beginFrame();
    static_cast<RasRenScene&>(*scene).endFrame();
    EXPECT_EQ(shadow().getLightMatrix(), ky::Mat4{});
    EXPECT_FALSE(shadow().isDirty());
    light->setTransform(m, 0);
    static_cast<RasRenScene&>(*scene).beginFrame();
    static_cast<RasRenScene&>(*scene).endFrame();
    EXPECT_EQ(shadow().getLightMatrix(), m);
    EXPECT_TRUE(shadow().isDirty());
}

// A square above a plane under the slanted box light: the plane is dark
// where the square hides the light and lit everywhere else, the square
// itself lit. Only opaque geometry of the map's environment casts.
TEST_F(ShadowMaps, ABoxLightsCasterLeavesAShadowedSquareOnThePlane)
{
    lightScene();
    shadowScene();
    frame();  // the light's record is made at this frame's start
    frame();
    std::vector<uint8_t> px = screen();
    EXPECT_EQ(shadow().getShadowDrawCalls().items.size(), 2u);
    expectShadowSquare(px);
}

// A map keeps its depth while nothing it casts changes, and draws again
// for each change the pass reads: the caster moved, its vertices rewritten
// in place, the light turned, the caster gone. Each row's frames must show
// the shadow where the scene now puts it: a kept map would show it where
// it was.
TEST_F(ShadowMaps, AKeptMapFollowsEveryChangeOfItsCasters)
{
    lightScene();
    shadowScene();
    RasRenMeshInstance* caster = static_cast<RasRenMeshInstance*>(instances[1].get());
    // The caster's shadow: `slant` pixels left of it a 40 below (10 for the
    // light of lightScene), on the plane where the caster does not hide it.
    auto expectShadowOf = [&](const std::vector<uint8_t>& px, int cx, int cy, int slant, const char* what) {
        for (int y : {cy + 1, cy + 6, cy + 11})
            for (int x : {cx - slant + 1, std::min(cx - slant + 10, cx - 2)})
                EXPECT_LT(back(px, x, y)[0], 16) << what << ": shadow at " << x << ", " << y;
        for (auto [x, y] : std::initializer_list<std::pair<int, int>>{
                 {cx - slant - 3, cy + 6}, {cx - slant + 4, cy - 3}, {cx - slant + 4, cy + 15}, {cx + 4, cy + 6}})
            EXPECT_GT(back(px, x, y)[0], 200) << what << ": lit at " << x << ", " << y;
    };
    frame();
    frame();
    expectShadowOf(screen(), 16, 8, 10, "first");
    frame();
    frame();
    expectShadowOf(screen(), 16, 8, 10, "kept");

    ky::Mat4 moved = ky::Mat4::fromTranslation({20, 12, -10});
    moved(0, 0) = 12;
    moved(1, 1) = 12;
    caster->setTransform(moved);
    frame();
    expectShadowOf(screen(), 20, 12, 10, "moved");

    // The same buffer, its square shifted down by half its side.
    const float shifted[] = {0, -0.5f, 0, 1, -0.5f, 0, 1, 0.5f, 0, 0, 0.5f, 0};
    meshes[1]->vertexBuffer()->setData(shifted, sizeof shifted);
    frame();
    expectShadowOf(screen(), 20, 6, 10, "rewritten");

    // A steeper slant: 20 pixels for the 40.
    light->setTransform(slantedLight(0.5f), 0);
    frame();
    frame();
    expectShadowOf(screen(), 20, 6, 20, "turned");

    instances[1]->removeFromScene();
    frame();
    const std::vector<uint8_t> gone = screen();
    for (int y : {7, 12, 17})
        for (int x : {1, 10, 20})  // the light's box ends at x 23 on the plane
            EXPECT_GT(back(gone, x, y)[0], 200) << "no caster: lit at " << x << ", " << y;
}

// The whole picture: the shadowed scene lit, tone-mapped by an HDR chain and
// captured. The capture holds what the screen shows, one frame behind, and
// the shadow square stays dark against the lit plane after tone mapping.
TEST_F(ShadowMaps, ALitShadowedToneMappedFrameIsCapturedAsShown)
{
    if (!rasterizer->isGammaCorrectPipeline())
        GTEST_SKIP();
    // sRGB writes on, as the program runs (the fixture turns them off for
    // exact bytes).
    rasterizer->setFramebufferSrgb(true);
    lightScene();
    chain = renderer->createRenderChain(1.0f, true, nullptr, nullptr);
    viewport->setRenderChain(chain.get());
    shadowScene();
    renderer->setFrameCapture(true, kSize, kSize);
    for (int i = 0; i < 4; ++i)  // the exposure settles over a few frames
        frame();
    std::vector<uint8_t> shown = screen();
    frame();  // the capture is read one frame behind
    std::vector<uint8_t> captured(size_t(kSize) * size_t(kSize) * 4);
    renderer->readFrameCapture(captured.data());
    // Captured rows come top first, as bytes B, G, R, A; the screen's from
    // the bottom, R, G, B, A.
    auto brightest = [](const uint8_t* p) { return std::max({p[0], p[1], p[2]}); };
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const uint8_t* s = shown.data() + (size_t(y) * size_t(kSize) + size_t(x)) * 4;
            const uint8_t* c = captured.data() + (size_t(kSize - 1 - y) * size_t(kSize) + size_t(x)) * 4;
            ASSERT_NEAR(brightest(s), brightest(c), 2) << x << ", " << y;
        }
    int darkest = 255, dimmestLit = 255;
    for (int y : {9, 14, 19})
        for (int x : {7, 10, 14})
            darkest = std::min<int>(darkest, 255 - back(shown, x, y)[0]);
    for (auto [x, y] : std::initializer_list<std::pair<int, int>>{{3, 14}, {10, 5}, {10, 22}, {20, 14}, {30, 14}})
        dimmestLit = std::min<int>(dimmestLit, back(shown, x, y)[0]);
    int brightestShadow = 255 - darkest;
    EXPECT_GT(dimmestLit, 64);
    EXPECT_LT(brightestShadow * 2, dimmestLit);
}

// A shadowed scene nobody holds but its own shadow map's viewport (the map
// is its light's record's, the environment its meshes', the meshes the
// scene's): the renderer that dies after everything else detaches the map,
// whose viewport lets go of the scene while the renderer still walks it.
TEST_F(ShadowMaps, ARendererDyingLastFreesAShadowedSceneOnlyItsMapHeld)
{
    lightScene();
    square("surface", -8, -8, 48, -50, lighting.get());  // the plane
    square("surface", 16, 8, 12, -10, lighting.get());   // the caster
    frame();
    frame();
    ASSERT_EQ(shadow().getShadowDrawCalls().items.size(), 2u);
    renderer->clearViewports();  // as a window that goes takes its views off
    dropAll();
    renderer.reset();  // destroyed the scene and its environment under its walk before
}

// Casters of the other two kinds, drawn into the G-buffer as "surface"
// draws: copies of a batched mesh group, with the stock batched shadow
// shaders, and mesh particles at their records' positions.
const char kParticleVs[] = R"(#version 330 core
uniform mat4 u_WorldViewProjTransform;
uniform ivec4 u_InstanceBufferParams;
uniform samplerBuffer u_ParticleInstanceData;
in vec3 a_Position;
void main()
{
    vec4 p = texelFetch(u_ParticleInstanceData, u_InstanceBufferParams.x + gl_InstanceID);
    gl_Position = u_WorldViewProjTransform * vec4(p.xyz + a_Position, 1.0);
}
)";
const char kParticleShadowVs[] = R"(#version 330 core
uniform mat4 u_WorldViewProjTransform;
uniform ivec4 u_InstanceBufferParams;
uniform samplerBuffer u_ParticleInstanceData;
in vec3 a_Position;
#include "scene/shadow_zoom.glsl"
void main()
{
    vec4 p = texelFetch(u_ParticleInstanceData, u_InstanceBufferParams.x + gl_InstanceID);
    gl_Position = u_WorldViewProjTransform * vec4(p.xyz + a_Position, 1.0);
    zoomOntoShadowRegion();
}
)";
const char kCasterEffects[] = R"({"effects": [
  {"name": "surface_copies", "lit": true, "techniques": [
     {"name": "PrelightBatchAdv", "vertex": "scene/mesh_batchadv.vs", "pixel": "surface.ps", "rast": {"cullmode": "none"}},
     {"name": "ShadowMapBatchAdv", "vertex": "scene/mesh_batchadv_shadow.vs", "pixel": "scene/shadow.ps",
      "depth": {"read": true, "write": true, "compare": "less"},
      "rast": {"cullmode": "none", "write_red": false, "write_green": false, "write_blue": false,
               "write_alpha": false}}]},
  {"name": "surface_particles", "lit": true, "techniques": [
     {"name": "Prelight", "vertex": "particle.vs", "pixel": "surface.ps", "rast": {"cullmode": "none"}},
     {"name": "ShadowMap", "vertex": "particle_shadow.vs", "pixel": "scene/shadow.ps",
      "depth": {"read": true, "write": true, "compare": "less"},
      "rast": {"cullmode": "none", "write_red": false, "write_green": false, "write_blue": false,
               "write_alpha": false}}]}
]})";

// The caster of the shadow square as a plain instance, as the one copy of a
// batched mesh group and as the one particle of a collection: the frames are
// the same pixel for pixel, with and without the map's zoom (feedback).
TEST_F(ShadowMaps, BatchedCopiesAndParticlesCastTheShadowOfTheSameInstance)
{
    files.place("particle.vs", kParticleVs);
    files.place("particle_shadow.vs", kParticleShadowVs);
    files.place("casters.json", kCasterEffects);
    renderer->loadEffects("/shaders/casters.json");
    lightScene();
    square("surface", -8, -8, 48, -50, lighting.get());  // the plane
    // The unit square for the group's copies to scale, a 12-unit one at the
    // origin for the particle to place.
    MeshFactory& f = *renderer->getMeshFactory();
    auto squareOf = [&](float side, const char* effect) {
        const float v[] = {0, 0, 0, side, 0, 0, side, side, 0, 0, side, 0};
        const uint16_t idx[] = {0, 1, 2, 0, 2, 3};
        auto vb = f.createVertexBuffer(Position3, 4, 0, 0);
        vb->setData(v, sizeof v);
        auto ib = f.createIndexBuffer(IF_UInt16, 6, 0, 0);
        ib->setData(idx, sizeof idx);
        MeshMaterialGroup group;
        group.name = "Body";
        group.primitiveCount = 2;
        group.material = Material(MaterialData::create(effect));
        return f.createMesh(vb.get(), ib.get(), &group, 1);
    };
    ky::Ref<Mesh> copies = squareOf(1, "surface_copies");
    ky::Ref<Mesh> particle = squareOf(12, "surface_particles");

    ky::Mat4 at = ky::Mat4::fromTranslation({16, 8, -10});  // x 16..28, y 8..20, as the instance
    at(0, 0) = 12;
    at(1, 1) = 12;
    at(2, 2) = 12;
    ky::Ref<ren::ParticleSystem> system;
    ky::Ref<ren::ParticleGroupCollection> collection;
    ky::Ref<ren::ParticleGroup> rocks;
    auto framesOf = [&](bool feedback) {
        map->setFeedback(feedback);
        for (int i = 0; i < 3; ++i) {
            renderer->beginFrame();
            if (rocks) {
                float* record = static_cast<float*>(rocks->allocate(1));
                EXPECT_NE(record, nullptr);
                if (record) {
                    const float p[4] = {16, 8, -10, 1};
                    std::memcpy(record, p, sizeof p);
                }
            }
            renderer->present();
        }
        return screen();
    };
    for (bool feedback : {false, true}) {
        SCOPED_TRACE(feedback ? "zoomed by feedback" : "the whole map");
        RasRenMeshInstance* caster = square("surface", 16, 8, 12, -10, lighting.get());
        const std::vector<uint8_t> reference = framesOf(feedback);
        expectShadowSquare(reference);
        caster->removeFromScene();

        ky::Ref<ren::BatchedMeshGroup> batched = scene->createBatchedMeshGroup(copies.get(), lighting.get(), nullptr, 0);
        ASSERT_GE(batched->addInstance(at), 0);
        EXPECT_EQ(framesOf(feedback), reference);
        EXPECT_EQ(shadow().getShadowLists().batchedGroups.items.size(), 1u);
        batched->removeFromScene();
        batched = nullptr;

        system = renderer->createParticleSystem(scene.get(), lighting.get());
        collection = system->createGroupCollection(true);
        rocks = collection->createGroup(1, Material(MaterialData::create("surface_particles")), "Prelight", 0, 1000);
        rocks->setMesh(particle.get());
        rocks->setBounds(22, 14, -10, 9);
        EXPECT_EQ(framesOf(feedback), reference);
        EXPECT_EQ(shadow().getShadowLists().collections.items.size(), 1u);
        rocks = nullptr;
        collection = nullptr;
        system = nullptr;
    }
}

TEST_F(ShadowMaps, TheFeedbackChainQuartersThenHalvesDownToOne)
{
    using Sizes = std::vector<std::pair<int32_t, int32_t>>;
    EXPECT_EQ(RasRenLightingShared::feedbackChainSizes(0, 0, 1280, 720, 1.0f),
              (Sizes{{320, 180}, {160, 90}, {80, 45}, {40, 23}, {20, 12}, {10, 6}, {5, 3}, {3, 2}, {2, 1}, {1, 1}}));
    EXPECT_EQ(RasRenLightingShared::feedbackChainSizes(100, 50, 101, 50, 0.5f), (Sizes{{1, 1}}));
    EXPECT_EQ(RasRenLightingShared::feedbackChainSizes(0, 0, 32, 32, 1.0f), (Sizes{{8, 8}, {4, 4}, {2, 2}, {1, 1}}));
}

// With feedback the map zooms onto the part of the light's box that the
// visible receivers use, and the shadow stays where it was.
TEST_F(ShadowMaps, FeedbackZoomsTheMapOntoTheVisibleReceivers)
{
    lightScene();
    shadowScene();
    map->setFeedback(true);
    frame();
    frame();
    std::vector<uint8_t> px = screen();
    expectShadowSquare(px);
    ras::RenderTarget* region = shadow().getFeedbackTarget();
    ASSERT_NE(region, nullptr);
    std::array<float, 4> texel{};
    auto previous = rasterizer->setRenderTarget(ky::Ref<ras::RenderTarget>(region));
    gl().glFinish();
    gl().glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, texel.data());
    rasterizer->setRenderTarget(previous);
    // The visible plane spans u 0.1125 to 0.9125 and v 0.1 to 0.9 of the
    // light's box; the receivers are sampled at the feedback target's 8 × 8,
    // so the region lies a sample's width inside that.
    EXPECT_GE(texel[0], 1 / 0.8f - 0.01f);
    EXPECT_LE(texel[0], 1 / 0.7f + 0.01f);
    EXPECT_NEAR(-texel[1] / texel[0], 0.1375f, 0.03f);
    EXPECT_NEAR(-texel[2] / texel[0], 0.125f, 0.03f);
    EXPECT_EQ(texel[3], 1.0f);
}

TEST_F(ShadowMaps, AMissingReductionIsLoggedAndSkipped)
{
    ky::Ref<RasRenEffect> stock = renderer->findEffect("light", false);
    ASSERT_TRUE(stock);
    for (const char* name : {"ShadowMapFeedback", "ShadowMapReduce", "ShadowMapFixup"})
        EXPECT_NE(stock->findTechnique(name), nullptr) << name;

    test::LogCapture log;
    files.place("bare.json", R"({"effects": [{"name": "light", "techniques": [
        {"name": "Fog", "vertex": "post/quad.vs", "pixel": "light/fog.ps"}]}]})");
    auto bare = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
    bare->loadEffects("/shaders/bare.json");
    bare->getLighting().loadReductionTechniques();
    EXPECT_TRUE(log.contains("Cannot load downsample:ShadowMapReduce technique."));
    EXPECT_TRUE(log.contains("Cannot load downsample:ShadowMapFixup technique."));
    // Without a viewport or target the pass does nothing.
    bool drawn = false;
    bare->getLighting().runShadowMapFeedback([&] { drawn = true; }, nullptr);
    EXPECT_FALSE(drawn);
}

}  // namespace
}  // namespace vorl

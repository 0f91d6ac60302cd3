// The renderer's lighting state on Mesa: the twenty lighting parameters, the
// environments' stencil ids (bounded to the 8-bit buffer, recycled), values
// and neutral textures read back through a shader, environments' records and
// layers (removals, sorting, released layers, locking), and light and fog
// instances (shapes, volume proxies, a layer of the wrong environment).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cmake/TestPaths.h"
#include "ky/Hash.h"
#include "ky/Json.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "render/scene/RasRenEffect.h"
#include "render/lighting/RasRenLightInstance.h"
#include "render/lighting/RasRenLightingEnvironment.h"
#include "render/lighting/RasRenLightingShared.h"
#include "render/scene/RasRenMeshInstance.h"
#include "render/viewport/RasRenRenderChain.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "render/scene/RasRenScene.h"
#include "render/ras/RenderTarget.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/tests/LogCapture.h"
#include "RasRenTestUtil.h"

namespace vorl {
namespace {

using Env = RasRenLightingEnvironment;
using F4 = std::array<float, 4>;

// A layer of its own for tests: the binder stands for itself.
class TestLayer : public ren::LightLayer {
public:
    // The layer's own calls do nothing: the tests change layers through the binder, and this
    // object serves as the handle that a light's setLayer is given.
    void releaseLayer() override {}
    void setEnabled(bool) override {}
    void setSortKey(float) override {}
    void setResolution(float, bool) override {}
};

// Constructing a binder only names its environment. It becomes one of that environment's layers
// when the test passes it to addLayer, and until then it takes no part in sorting or lighting.
class TestBinder : public RasRenLightLayerBinder {
public:
    explicit TestBinder(Env* e) : RasRenLightLayerBinder(e) {}
    ren::LightLayer* getLayer() override { return layer.get(); }
    // Held by reference for the binder's whole life, so the pointer getLayer hands out stays valid
    // even after the binder has been detached from its environment.
    ky::Ref<TestLayer> layer{new TestLayer};
};

// Fixture with one renderer and one empty scene for each test. Tests change lights, fogs and
// layers through the public setters, call frame() to carry the changes into the environment's
// records, then read those records directly or draw with probe() to see what a shader receives.
class Lighting : public gltest::RasRenFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first because it makes the renderer. GTEST_SKIP returns from this
        // method, so without GL the scene stays null and TearDown has to cope with that.
        gltest::RasRenFixture::SetUp();
        if (!renderer)
            GTEST_SKIP() << "no GL";
        scene = renderer->createScene();
    }
    void TearDown() override
    {
        // The fixture's scene reference goes before the base tear-down, while the renderer that
        // made the scene still exists, except in the test that resets the renderer itself.
        scene = nullptr;
        gltest::RasRenFixture::TearDown();
    }

    RasRenLightingShared& shared() { return renderer->getLighting(); }
    RasRenScene& rasScene() { return static_cast<RasRenScene&>(*scene); }
    ky::Ref<Env> environment()
    {
        ky::Ref<ren::LightingEnvironment> e = scene->createLightingEnvironment();
        return ky::Ref<Env>(static_cast<Env*>(e.get()));
    }
    // The light returned has no record yet: its index is -1 until the next frame(), so tests that
    // look into lightRecords call frame() first.
    static ky::Ref<RasRenLightInstance> light(Env& e)
    {
        ky::Ref<ren::LightInstance> l = e.createLight();
        return ky::Ref<RasRenLightInstance>(static_cast<RasRenLightInstance*>(l.get()));
    }
    static ky::Ref<RasRenFogInstance> fog(Env& e)
    {
        ky::Ref<ren::FogInstance> f = e.createFog();
        return ky::Ref<RasRenFogInstance>(static_cast<RasRenFogInstance*>(f.get()));
    }
    // One frame of the scene: its environments' updates and removals.
    void frame()
    {
        // Both halves are run without a viewport or any drawing. After this call new lights and
        // fogs have an index, released ones have lost theirs, and setter changes can be read from
        // the records.
        rasScene().beginFrame();
        rasScene().endFrame();
    }
    // Every record is listed once, at its position, in the layer it names.
    static void expectConsistent(Env& e)
    {
        // Checks the links in both directions: record to layer entry, layer entry back to record,
        // and light to record. An ASSERT here returns from this helper alone, so the calling test
        // carries on after it.
        for (size_t i = 0; i < e.lightRecords.size(); ++i) {
            const Env::LightRecord& r = e.lightRecords[i];
            ASSERT_GE(r.layer, 0);
            ASSERT_LT(size_t(r.layer), e.layers.size());
            const auto& list = e.layers[size_t(r.layer)].lights;
            ASSERT_LT(size_t(r.layerPosition), list.size()) << "record " << i;
            EXPECT_EQ(list[size_t(r.layerPosition)], int32_t(i)) << "record " << i;
            ASSERT_TRUE(r.light);
            EXPECT_EQ(r.light->getIndex(), int32_t(i));
        }
        // The loop above gave each record one entry of its own. Equal totals then rule out
        // leftovers: with 8 records and 9 listed entries, one entry would be stale or a duplicate
        // although each record passed.
        size_t listed = 0;
        for (const auto& layer : e.layers)
            listed += layer.lights.size();
        EXPECT_EQ(listed, e.lightRecords.size());
    }

    // Draws a full-screen triangle with a pixel shader of `body` (writing
    // `o`) into a w × h RGBA32F target and reads it back, row by row.
    std::vector<F4> probe(const std::string& uniforms, const std::string& body, int w, int h,
                          const std::function<void(RasRenTechnique&)>& bind)
    {
        // Each call writes the two sources again and builds a new effect, so one test can probe
        // several shader bodies. probeEffect is assigned before bind runs, which lets a bind
        // callback select a technique on it.
        files.place("probe.vs", gltest::kTriangleVs);
        files.place("probe.ps", "#version 330 core\n" + uniforms + "\nout vec4 o;\nvoid main() {\n" + body + "\n}\n");
        probeEffect = new RasRenEffect(*rasterizer, files.fs());
        EXPECT_TRUE(probeEffect->parse(ky::Json::parse(
            R"({"name": "probe", "lit": true, "techniques": [{"name": "T", "vertex": "probe.vs", "pixel": "probe.ps",
                "depth": {"read": false, "write": false, "compare": "always"}, "rast": {"cullmode": "none"}}]})")));
        RasRenTechnique* t = probeEffect->findTechnique("T");
        std::vector<F4> out(size_t(w * h));
        // Without the technique the caller still gets w * h zeroed pixels, so its indexing stays
        // in range and the test goes on to report the failed parse above.
        if (!t)
            return out;
        int32_t format = TF_RGBA32F;
        bool srgb = false;
        auto target = rasterizer->createRenderTarget(1, &format, &srgb, TF_D0, w, h, 1, 0);
        auto previous = rasterizer->setRenderTarget(target);
        // The callback fills the technique's parameter and texture blocks, and apply() below puts
        // them to use for the draw. Values set in the blocks after apply() would come too late for
        // this triangle.
        bind(*t);
        t->apply();
        setParameter(*t->getProgram(), "Depth", 0);
        setParameter(*t->getProgram(), "Flip", 0);
        rasterizer->drawPrimitive(ras::PrimitiveTriangles, 0, 1);
        gl().glFinish();
        // Rows arrive from the bottom, so out[y * w + x] is the fragment whose gl_FragCoord
        // truncates to (x, y). In a 6 × 1 probe px[3] comes from the body's x == 3 branch; in a 2
        // × 2 probe px[2] is texel (0, 1).
        gl().glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, out.data());
        rasterizer->setRenderTarget(previous);
        return out;
    }

    ky::Ref<ren::Scene> scene;
    ky::Ref<RasRenEffect> probeEffect;
};

// --- The shared state -----------------------------------------------------

TEST_F(Lighting, TheTwentyParametersAreRegisteredInTableOrder)
{
    // The order here must match the Parameter enumeration, because the loop below pairs names[i]
    // with Parameter(i).
    const char* names[] = {"light_shadow_region", "light_shadow", "light_shadowmap_reduce", "GBufferMaterial",
                           "GBufferDepth", "GBufferNormal", "GBufferDepth_range", "g_LightAmbientDir",
                           "g_LightAmbientCenter", "g_LightAmbientLookup", "light_diffuse", "light_specular_color",
                           "light_gobo", "light_dir", "light_transform", "light_center_radius", "light_sweep_axis",
                           "light_fog_color", "light_fog_density", "light_fog_center_radius"};
    // Adding a parameter to the enumeration without a name in this list stops the build here,
    // instead of letting the loop read past the array.
    static_assert(std::size(names) == RasRenLightingShared::ParameterCount);
    auto& registry = rasterizer->getShaderParameterRegistry();
    int32_t first = shared().parameterIndex(RasRenLightingShared::Parameter(0));
    for (int i = 0; i < RasRenLightingShared::ParameterCount; ++i) {
        int32_t index = shared().parameterIndex(RasRenLightingShared::Parameter(i));
        EXPECT_EQ(index, registry.getIndex(names[i])) << names[i];
        // A fresh registry knew none of them: dense, in table order.
        EXPECT_EQ(index, first + i) << names[i];
    }
}

TEST_F(Lighting, EnvironmentIdsAreOneTwoAndThenOneAgain)
{
    ky::Ref<Env> a = environment();
    ky::Ref<Env> b = environment();
    EXPECT_EQ(a->getStencilId(), 1);
    EXPECT_EQ(b->getStencilId(), 2);
    EXPECT_TRUE(a->getStampStencilState() && a->getTestStencilState());
    // Dropping the last reference ends the environment and frees id 1 while b keeps 2. The scene
    // lists its environments without owning them, otherwise the id would still be taken.
    a = nullptr;
    ky::Ref<Env> c = environment();
    EXPECT_EQ(c->getStencilId(), 1);
}

TEST_F(Lighting, StencilIdsStopAt255SoNoneStampsTheBackground)
{
    // Id 256 would be 0 in the 8-bit stencil buffer: the background.
    std::vector<int32_t> ids;
    // The ids are taken straight from the shared state, without environments to hold them, so they
    // stay in use until the test releases them by number. The first is 1 because 0 stands for no
    // id.
    for (int i = 0; i < 255; ++i)
        ids.push_back(shared().allocateEnvironmentId());
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(ids[size_t(i)], i + 1);
    test::LogCapture log;
    // With 1 to 255 taken the answer is 0 and a log line, not an exception. An environment created
    // in this state still exists but has neither a stamp nor a test stencil state.
    EXPECT_EQ(shared().allocateEnvironmentId(), 0);
    EXPECT_TRUE(log.contains("stencil ids are in use"));
    ky::Ref<Env> refused = environment();
    EXPECT_EQ(refused->getStencilId(), 0);
    EXPECT_EQ(refused->getStampStencilState(), nullptr);
    EXPECT_EQ(refused->getTestStencilState(), nullptr);
    refused = nullptr;  // gives back nothing
    EXPECT_EQ(shared().allocateEnvironmentId(), 0);
    // Released ids come back lowest first; ids never handed out are ignored.
    shared().releaseEnvironmentId(200);
    // Releasing 200 before 17 tells lowest first apart from first released first: the latter would
    // hand out 200 next.
    shared().releaseEnvironmentId(17);
    shared().releaseEnvironmentId(0);
    shared().releaseEnvironmentId(256);
    shared().releaseEnvironmentId(-3);
    // Only 17 and 200 are free now: 17 goes here, 200 to the environment below, and the following
    // request gets 0 again. Had 0, 256 or -3 been accepted as released, that last request could
    // have returned one of them.
    EXPECT_EQ(shared().allocateEnvironmentId(), 17);
    ky::Ref<Env> reused = environment();
    EXPECT_EQ(reused->getStencilId(), 200);
    EXPECT_EQ(shared().allocateEnvironmentId(), 0);
}

TEST_F(Lighting, DepthRangeAndNeutralLightReachTheShader)
{
    // A uniform is the registered parameter name with u_ in front: the parameter
    // GBufferDepth_range arrives as u_GBufferDepth_range. A name spelt differently would not
    // receive the value.
    const std::string uniforms =
        "uniform vec4 u_GBufferDepth_range;\nuniform sampler2D u_light_shadow_region;\n"
        "uniform sampler2D u_light_gobo;\nuniform vec4 u_light_dir;\nuniform vec4 u_light_diffuse;\n"
        "uniform mat4 u_light_transform;\nuniform vec4 u_light_fog_density;";
    // Each column of the one-row target shows one value. Column 4 adds the diffuse colour and the
    // fog density, so it is zero here only if both were cleared; either one left at 7 would show.
    const std::string body =
        "int x = int(gl_FragCoord.x);\n"
        "if (x == 0) o = u_GBufferDepth_range;\n"
        "else if (x == 1) o = texelFetch(u_light_shadow_region, ivec2(0), 0);\n"
        "else if (x == 2) o = texelFetch(u_light_gobo, ivec2(0), 0);\n"
        "else if (x == 3) o = u_light_dir;\n"
        "else if (x == 4) o = u_light_diffuse + vec4(u_light_fog_density.x);\n"
        "else o = u_light_transform[1];";
    auto px = probe(uniforms, body, 6, 1, [&](RasRenTechnique& t) {
        // The blocks are dirtied first. A uniform that was not written could also read as zero, so
        // the zeros expected below must come from applyNoLight and applyNoFog overwriting these
        // sevens.
        float junk[4] = {7, 7, 7, 7};
        t.getParameterBlock()->setFloat4(shared().parameterIndex(RasRenLightingShared::LightDiffuse), junk);
        t.getParameterBlock()->setFloat4(shared().parameterIndex(RasRenLightingShared::LightFogDensity), junk);
        shared().setDepthRange(t, 0.5f, 1000.5f);
        shared().applyNoLight(t);
        shared().applyNoFog(t);
    });
    // For near 0.5 and far 1000.5 the values fit near, far - near = 1000, its reciprocal 0.001,
    // and near over the range, 0.5 / 1000 = 0.0005.
    EXPECT_EQ(px[0], (F4{0.5f, 1000.0f, 0.001f, 0.0005f}));
    EXPECT_EQ(px[1], (F4{1, 0, 0, 1}));  // 0xFFFF0000: alpha and red
    EXPECT_EQ(px[2], (F4{1, 1, 1, 1}));
    EXPECT_EQ(px[3], (F4{0, 0, 0, 1}));
    EXPECT_EQ(px[4], (F4{0, 0, 0, 0}));
    EXPECT_EQ(px[5], (F4{0, 1, 0, 0}));
    EXPECT_NE(shared().getDefaultShadowTexture(), nullptr);

    // Near equal to far: no infinities reach the shader.
    px = probe("uniform vec4 u_GBufferDepth_range;", "o = u_GBufferDepth_range;", 1, 1,
               [&](RasRenTechnique& t) { shared().setDepthRange(t, 4.0f, 4.0f); });
    // The range is 0 here, so its reciprocal would be infinite. Both quotients are expected as 0
    // instead, while near still arrives as 4.
    EXPECT_EQ(px[0], (F4{4, 0, 0, 0}));
}

TEST_F(Lighting, AmbientLookupHoldsCAThenDB)
{
    ky::Ref<Env> e = environment();
    // The four colours differ in red alone, so red identifies which corner a texel came from: 0.1
    // is a, 0.2 is b, 0.3 is c and 0.4 is d. They are compared without a tolerance below, so the
    // texture has to keep the floats unrounded.
    const ky::Vec4<float> colors[4] = {{0.1f, 0, 0, 1}, {0.2f, 0, 0, 1}, {0.3f, 0, 0, 1}, {0.4f, 0, 0, 1}};
    ky::Ref<Texture> lookup = e->createAmbientLookup(colors);
    ASSERT_TRUE(lookup);
    e->setAmbient({0, 1, 0}, {0, 0, 0}, lookup.get());
    ASSERT_NE(e->getAmbientLookup(), nullptr);
    EXPECT_NE(e->getAmbientLookup(), lookup.get());  // held as its rasterizer texture
    auto px = probe("uniform sampler2D u_g_LightAmbientLookup;",
                    "o = texelFetch(u_g_LightAmbientLookup, ivec2(gl_FragCoord.xy), 0);", 2, 2,
                    [&](RasRenTechnique& t) {
                        t.getTextureBlock()->setTexture(
                            shared().parameterIndex(RasRenLightingShared::LightAmbientLookup),
                            e->getAmbientLookup());
                    });
    EXPECT_EQ(px[0][0], 0.3f);  // (0, 0): c
    EXPECT_EQ(px[1][0], 0.1f);  // (1, 0): a
    EXPECT_EQ(px[2][0], 0.4f);  // (0, 1): d
    EXPECT_EQ(px[3][0], 0.2f);  // (1, 1): b
    // The default lookup, for environments without one of their own, reads as opaque black. Texel
    // (1, 1) is fetched, so it also has to be 2 × 2 or larger like the real one.
    px = probe("uniform sampler2D u_g_LightAmbientLookup;", "o = texelFetch(u_g_LightAmbientLookup, ivec2(1), 0);",
               1, 1, [&](RasRenTechnique& t) {
                   t.getTextureBlock()->setTexture(
                       shared().parameterIndex(RasRenLightingShared::LightAmbientLookup),
                       shared().getDefaultAmbientLookup());
               });
    EXPECT_EQ(px[0], (F4{0, 0, 0, 1}));
}

TEST_F(Lighting, TheViewportRegistryMeetsEachEnvironmentOnceAndEndsThem)
{
    ky::Ref<Env> a = environment();
    ky::Ref<Env> b = environment();
    ky::Ref<TestBinder> binder(new TestBinder(a.get()));
    a->addLayer(binder.get());
    // A key below the default layer's 0 leaves the order dirty. That makes the sort in
    // beginViewport visible: the default layer moves from index 0 to 1.
    binder->setSortKey(-1);
    ky::Mat4 view = ky::Mat4::fromTranslation({0, 0, -5});
    // The view matrix has to be in the shared state before an environment is met, because meeting
    // it for the first time computes the view-space ambient centre: world z 3 moved by -5 gives
    // the -2 checked below.
    shared().sceneViewMatrix = view;
    a->setAmbient({1, 0, 0}, {1, 2, 3}, nullptr);
    shared().meetEnvironment(a.get());
    shared().meetEnvironment(b.get());
    // Meeting a again adds no entry and keeps its sequence number 1, but makes it the bound
    // environment once more in place of b.
    shared().meetEnvironment(a.get());
    EXPECT_EQ(shared().viewportRegistry.size(), 2u);
    EXPECT_EQ(shared().viewportRegistry[a.get()].sequence, 1);
    EXPECT_EQ(shared().viewportRegistry[b.get()].sequence, 2);
    EXPECT_EQ(shared().boundEnvironment, a.get());
    // beginViewport ran: the layer order is sorted and the ambient centre is
    // in view space.
    EXPECT_FALSE(a->isLayerOrderDirty());
    EXPECT_EQ(a->getDefaultLayer(), 1);
    EXPECT_EQ(a->viewAmbientCentre.z, -2.0f);
    Env::endViewport(shared());
    EXPECT_TRUE(shared().viewportRegistry.empty());
    EXPECT_EQ(shared().boundEnvironment, nullptr);
}

// --- Records and layers ---------------------------------------------------

TEST_F(Lighting, ANewEnvironmentHasOnlyTheDefaultLayer)
{
    ky::Ref<Env> e = environment();
    ASSERT_EQ(e->layers.size(), 1u);
    EXPECT_EQ(e->getDefaultLayer(), 0);
    // The default layer is the one without a binder, so code that walks the layers must test the
    // pointer before using it.
    EXPECT_EQ(e->layers[0].binder, nullptr);
    EXPECT_TRUE(e->layers[0].enabled);
    EXPECT_EQ(e->layers[0].sortKey, 0.0f);
    EXPECT_EQ(rasScene().lightingEnvironments.size(), 1u);
    // The scene's list does not keep an environment alive; its end takes it off the list.
    e = nullptr;
    EXPECT_TRUE(rasScene().lightingEnvironments.empty());
}

TEST_F(Lighting, RemovingRecordsThreeAndNineOfTenMovesEightIntoThree)
{
    ky::Ref<Env> e = environment();
    std::vector<ky::Ref<RasRenLightInstance>> lights;
    for (int i = 0; i < 10; ++i)
        lights.push_back(light(*e));
    frame();
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(lights[size_t(i)]->getIndex(), i);
    // The primary light is kept as an index, here 8. It has to be rewritten when its record moves
    // to another slot.
    e->setPrimaryLight(lights[8].get());
    // A removed record's slot is filled by the last record. Taking 9 first leaves 8 as the last,
    // which fills slot 3. Taking 3 first puts 9 into slot 3, and removing 9 from there then brings
    // in 8. Either order ends with light 8 at index 3.
    lights[3]->releaseLight();
    lights[9]->releaseLight();
    // Released twice: the second must not take the light moved into slot 3.
    lights[3]->releaseLight();
    frame();
    ASSERT_EQ(e->lightRecords.size(), 8u);
    EXPECT_EQ(lights[8]->getIndex(), 3);
    EXPECT_EQ(e->lightRecords[3].light, lights[8]);
    EXPECT_EQ(e->getPrimaryLight(), 3);  // followed its light
    EXPECT_EQ(lights[3]->getIndex(), -1);
    EXPECT_EQ(lights[3]->getEnvironment(), nullptr);
    EXPECT_EQ(lights[9]->getIndex(), -1);
    expectConsistent(*e);

    // The primary light itself goes: none.
    lights[8]->releaseLight();
    // Eight records were left, so removing slot 3 moves the one from slot 7 into it. If the
    // primary index stayed at 3, it would silently name that other light; it becomes -1 instead.
    frame();
    EXPECT_EQ(e->getPrimaryLight(), -1);
    EXPECT_EQ(e->lightRecords.size(), 7u);
    expectConsistent(*e);
}

TEST_F(Lighting, RemovingTheSecondToLastFogMovesTheLast)
{
    ky::Ref<Env> e = environment();
    auto f0 = fog(*e), f1 = fog(*e), f2 = fog(*e);
    frame();
    // The primary fog is index 2 here. When f1 leaves slot 1, f2 moves into it and the primary
    // index has to go from 2 to 1 with it.
    e->setPrimaryFog(f2.get());
    f1->releaseFog();
    f1->releaseFog();
    frame();
    ASSERT_EQ(e->fogRecords.size(), 2u);
    EXPECT_EQ(f2->getIndex(), 1);
    EXPECT_EQ(e->fogRecords[1].fog, f2);
    EXPECT_EQ(e->getPrimaryFog(), 1);
    EXPECT_EQ(f0->getIndex(), 0);
    // Both remaining fogs keep working.
    f2->setDensity(0.5f);
    f0->setCenter(1, 2, 3);
    // Changes made after the move must land in the fog's new slot. With a stale index, f2's
    // density would be written to slot 2, which no longer exists.
    frame();
    EXPECT_EQ(e->fogRecords[1].density, 0.5f);
    EXPECT_EQ(e->fogRecords[0].center.z, 3.0f);
    ASSERT_TRUE(e->fogRecords[0].volumeProxy);
    auto* proxy = static_cast<RasRenMeshInstance*>(e->fogRecords[0].volumeProxy.get());
    // Elements 12 to 14 of the proxy's matrix are its translation, so the volume has followed the
    // fog's centre to z 3.
    EXPECT_EQ(proxy->transforms[0].m[14], 3.0f);
}

TEST_F(Lighting, SortingLayersKeepsEachLightInItsLayer)
{
    ky::Ref<Env> e = environment();
    ky::Ref<TestBinder> a(new TestBinder(e.get())), b(new TestBinder(e.get()));
    e->addLayer(a.get());
    e->addLayer(b.get());
    EXPECT_FALSE(e->isLayerOrderDirty());  // appending does not dirty the order
    // The two keys lie about 0.0000001 apart. A comparison with a tolerance, or one that truncates
    // the difference to an integer, would take them for equal and could leave the layers in the
    // wrong order.
    a->setSortKey(-1.0f);
    b->setSortKey(-0.9999999f);
    EXPECT_TRUE(e->isLayerOrderDirty());
    auto inDefault = light(*e), inA = light(*e), inB = light(*e);
    inA->setLayer(a->layer.get());
    inB->setLayer(b->layer.get());
    frame();
    // Before the sort the default layer is 0, a is 1 and b is 2; afterwards a is 0, b is 1 and the
    // default is 2. Each index changes, so the binders, the default layer index and the layer
    // number in each light record must all be renumbered together.
    e->sortLayers();
    ASSERT_EQ(e->layers.size(), 3u);
    EXPECT_EQ(e->layers[0].sortKey, -1.0f);
    EXPECT_EQ(e->layers[1].sortKey, -0.9999999f);
    EXPECT_EQ(e->layers[2].sortKey, 0.0f);
    EXPECT_EQ(e->getDefaultLayer(), 2);
    EXPECT_EQ(a->getIndex(), 0);
    EXPECT_EQ(b->getIndex(), 1);
    EXPECT_EQ(e->lightRecords[size_t(inDefault->getIndex())].layer, 2);
    EXPECT_EQ(e->lightRecords[size_t(inA->getIndex())].layer, 0);
    EXPECT_EQ(e->lightRecords[size_t(inB->getIndex())].layer, 1);
    EXPECT_FALSE(e->isLayerOrderDirty());
    expectConsistent(*e);
}

TEST_F(Lighting, AReleasedLayersLightsGoToTheDefaultLayer)
{
    ky::Ref<Env> e = environment();
    ky::Ref<TestBinder> a(new TestBinder(e.get())), b(new TestBinder(e.get()));
    e->addLayer(a.get());
    e->addLayer(b.get());
    auto l0 = light(*e), l1 = light(*e), l2 = light(*e);
    l0->setLayer(a->layer.get());
    l1->setLayer(a->layer.get());
    l2->setLayer(b->layer.get());
    frame();
    // Takes effect at once, without a frame. The default layer is 0, a is 1 and b is 2, so b's
    // layer fills slot 1, and the record of l2 has to change from 2 to 1 even though its light was
    // not touched.
    a->releaseLayer();
    EXPECT_EQ(a->getEnvironment(), nullptr);
    ASSERT_EQ(e->layers.size(), 2u);
    EXPECT_EQ(b->getIndex(), 1);  // moved into the freed slot
    // Filling the gap with the last layer can break the sorted order, so the order is marked for
    // sorting again.
    EXPECT_TRUE(e->isLayerOrderDirty());
    EXPECT_EQ(e->lightRecords[size_t(l0->getIndex())].layer, e->getDefaultLayer());
    EXPECT_EQ(e->lightRecords[size_t(l1->getIndex())].layer, e->getDefaultLayer());
    EXPECT_EQ(e->lightRecords[size_t(l2->getIndex())].layer, 1);
    expectConsistent(*e);
    // Detached, the binder's setters and release do nothing.
    a->setSortKey(5);
    a->setEnabled(false);
    a->releaseLayer();
    EXPECT_EQ(e->layers.size(), 2u);
    // The environment's end detaches the rest.
    e = nullptr;
    // The test's reference keeps b alive, and b must not go on pointing at an environment that no
    // longer exists.
    EXPECT_EQ(b->getEnvironment(), nullptr);
}

TEST_F(Lighting, BinderSettersAndAddLayerTakeTheEnvironmentsLock)
{
    // Under ThreadSanitizer an unlocked setter or addLayer races the sort.
    ky::Ref<Env> e = environment();
    std::vector<ky::Ref<TestBinder>> binders;
    for (int i = 0; i < 4; ++i) {
        binders.emplace_back(new TestBinder(e.get()));
        e->addLayer(binders.back().get());
    }
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        // The keys run 0, 2, 4, 1, 3 and repeat, so the order keeps changing. Each fiftieth pass
        // also adds and releases a layer, so the layer array grows, shrinks and moves its entries
        // while the main thread is sorting it.
        for (int i = 0; !stop; ++i) {
            binders[size_t(i % 4)]->setSortKey(float((i * 7) % 5));
            binders[size_t(i % 4)]->setEnabled(i % 2 == 0);
            if (i % 50 == 0) {
                ky::Ref<TestBinder> extra(new TestBinder(e.get()));
                e->addLayer(extra.get());
                extra->releaseLayer();
            }
        }
    });
    for (int i = 0; i < 2000; ++i)
        e->sortLayers();
    // The setter thread must be stopped and joined before the layers are read below, since the
    // test reads them without taking the lock.
    stop = true;
    setter.join();
    // The thread's last setSortKey may have come after the loop's last sort, so the order is
    // settled once more before the indices are compared.
    e->sortLayers();
    for (size_t i = 0; i < e->layers.size(); ++i) {
        if (e->layers[i].binder) {
            EXPECT_EQ(e->layers[i].binder->getIndex(), int32_t(i));
        }
    }
    // Four binders and the default layer: each extra layer was released by the pass that added it.
    EXPECT_EQ(e->layers.size(), 5u);
}

TEST_F(Lighting, PrimaryFogsFromAnotherThreadDoNotDeadlockTheScenesFrame)
{
    // The frame holds the scene's lock, then the environment's; setPrimaryFog
    // makes the fog's volume through the scene only after unlocking.
    ky::Ref<Env> e = environment();
    std::atomic<bool> stop{false};
    std::thread game([&] {
        while (!stop) {
            // No setters: they must not run while the frame copies them.
            auto f = fog(*e);
            // The fog is often made primary before any frame has given it a record, so this call
            // has to deal with an unregistered fog while the main thread may be in the middle of a
            // frame.
            e->setPrimaryFog(f.get());
            f->releaseFog();
        }
    });
    // Taking the two locks in opposite orders would show up as a test that hangs here, not as a
    // failed check.
    for (int i = 0; i < 300; ++i)
        frame();
    stop = true;
    game.join();
    // With the other thread gone, one more frame takes in its last additions and releases before
    // the records are read.
    frame();
    for (const auto& r : e->fogRecords)
        EXPECT_TRUE(r.volumeProxy);
}

// --- Lights and fogs ------------------------------------------------------

TEST_F(Lighting, ANewLightIsAnUndrawnRecordInTheDefaultLayer)
{
    ky::Ref<Env> e = environment();
    auto l = light(*e);
    EXPECT_EQ(l->getIndex(), -1);
    frame();
    ASSERT_EQ(e->lightRecords.size(), 1u);
    const Env::LightRecord& r = e->lightRecords[0];
    EXPECT_EQ(r.shape, LightShapeNone);
    EXPECT_TRUE(r.enabled);
    EXPECT_EQ(r.diffuse.w, 1.0f);
    EXPECT_EQ(r.diffuse.x, 0.0f);
    EXPECT_EQ(r.specular.w, 1.0f);
    EXPECT_EQ(r.layer, e->getDefaultLayer());
    // No flags remain after the frame: the changes pending on the light have been copied into its
    // record.
    EXPECT_EQ(l->getFlags(), 0u);
    // Released before its first frame: never registered.
    auto gone = light(*e);
    // Even with a change pending, a light released before its first frame gets no record, so the
    // count stays at the one light above.
    gone->setRadius(3);
    gone->releaseLight();
    auto goneFog = fog(*e);
    goneFog->releaseFog();
    frame();
    EXPECT_EQ(e->lightRecords.size(), 1u);
    EXPECT_TRUE(e->fogRecords.empty());
}

TEST_F(Lighting, ShapeRules)
{
    ky::Ref<Env> e = environment();
    ky::Mat4 perspective;
    // The last column decides the kind of box. With (0, 0, 1, 0) the matrix divides by depth and
    // the light becomes a projective box; a translation keeps (0, 0, 0, 1) and gives a plain box.
    perspective.m[11] = 1;  // last column (0, 0, 1, 0)
    perspective.m[15] = 0;
    ky::Mat4 affine = ky::Mat4::fromTranslation({1, 2, 3});
    struct Case {
        const char* name;
        std::function<void(RasRenLightInstance&)> set;
        int32_t shape;
    };
    const Case cases[] = {
        {"direction", [](auto& l) { l.setDirection(0, -1, 0); }, LightShapeDirectional},
        {"position", [](auto& l) { l.setPosition(1, 2, 3); }, LightShapePoint},
        {"sweep", [](auto& l) { l.setSweep(0, 2, 0); }, LightShapeCapsule},
        {"capsule keeps its shape on a move",
         [](auto& l) {
             // setPosition and setRadius make a point light of most shapes, but must leave a light
             // that already has a sweep a capsule.
             l.setSweep(0, 2, 0);
             l.setPosition(4, 5, 6);
             l.setRadius(2);
         },
         LightShapeCapsule},
        {"zero sweep is a point light again",
         [](auto& l) {
             // A sweep of length 0 has no direction to normalise, so it turns the light back into
             // a point instead of storing an axis.
             l.setSweep(0, 2, 0);
             l.setSweep(0, 0, 0);
         },
         LightShapePoint},
        {"perspective box", [&](auto& l) { l.setTransform(perspective, 0); }, LightShapeProjectiveBox},
        {"affine box", [&](auto& l) { l.setTransform(affine, 0); }, LightShapeBox},
    };
    // The cases share one environment, so each record is looked up through its own light's index;
    // it is not simply record 0.
    for (const Case& c : cases) {
        auto l = light(*e);
        c.set(*l);
        frame();
        EXPECT_EQ(e->lightRecords[size_t(l->getIndex())].shape, c.shape) << c.name;
    }

    // A directional light given a radius is a point light at the old
    // direction's coordinates.
    auto l = light(*e);
    // Direction and centre share elements 0 to 2 of the shape parameters and the radius is element
    // 3. Setting only the radius therefore leaves (3, 4, 5) in place, now read as a position.
    l->setDirection(3, 4, 5);
    l->setRadius(7);
    frame();
    const Env::LightRecord& r = e->lightRecords[size_t(l->getIndex())];
    EXPECT_EQ(r.shape, LightShapePoint);
    EXPECT_EQ(r.shapeParameters.m[0], 3.0f);
    EXPECT_EQ(r.shapeParameters.m[2], 5.0f);
    EXPECT_EQ(r.shapeParameters.m[3], 7.0f);
    // The sweep is stored as a unit axis and a length.
    l->setSweep(0, 0, 4);
    frame();
    const Env::LightRecord& s = e->lightRecords[size_t(l->getIndex())];
    // Elements 4 to 6 hold the axis and 7 the length: the sweep (0, 0, 4) becomes (0, 0, 1) and 4.
    EXPECT_EQ(s.shapeParameters.m[6], 1.0f);
    EXPECT_EQ(s.shapeParameters.m[7], 4.0f);
}

TEST_F(Lighting, OnlyLightsDrawnOnTheirOwnHaveVolumeProxies)
{
    ky::Ref<Env> e = environment();
    auto point = light(*e);
    point->setPosition(1, 2, 3);
    point->setRadius(2);
    frame();
    EXPECT_EQ(point->getVolumeProxy(), nullptr);  // instanced, no shadow map
    EXPECT_EQ(e->lightRecords[0].volumeProxy, nullptr);

    // This comes before setRadius on purpose: it is a shape setter called on a light that is no
    // longer instanced that makes the proxy. Called after the last shape setter,
    // setInstanced(false) leaves the light without one.
    point->setInstanced(false);
    point->setRadius(3);
    frame();
    ASSERT_NE(point->getVolumeProxy(), nullptr);
    auto* proxy = static_cast<RasRenMeshInstance*>(point->getVolumeProxy());
    EXPECT_EQ(e->lightRecords[0].volumeProxy.get(), proxy);
    EXPECT_EQ(proxy->renderMode, 3);  // never drawn in the buckets
    EXPECT_EQ(proxy->mesh.get(), shared().getCapsuleMesh());
    // The proxy's transform scales the mesh by the radius, 3, and moves it to the light's
    // position, whose y of 2 is element 13.
    EXPECT_EQ(proxy->transforms[0].m[0], 3.0f);
    EXPECT_EQ(proxy->transforms[0].m[13], 2.0f);
    EXPECT_EQ(rasScene().meshInstances.size(), 1u);

    // An affine box gets the box volume even when instanced.
    auto box = light(*e);
    box->setTransform(ky::Mat4::fromTranslation({0, 1, 0}), 0);
    // The proxy exists before any frame: setTransform itself made it, so it can be read from the
    // light while there is no record yet.
    ASSERT_NE(box->getVolumeProxy(), nullptr);
    EXPECT_EQ(static_cast<RasRenMeshInstance*>(box->getVolumeProxy())->mesh.get(), shared().getBoxMesh());

    // Removing the light removes its proxy from the scene.
    point->releaseLight();
    frame();
    EXPECT_EQ(proxy->sceneIndex, -1);
    // The mesh instance that remains is the box light's volume.
    EXPECT_EQ(rasScene().meshInstances.size(), 1u);

    // A fog never given a centre sits at the origin, scaled by its radius.
    auto f = fog(*e);
    f->setRadius(4);
    frame();
    ASSERT_TRUE(e->fogRecords[0].volumeProxy);
    auto* fogProxy = static_cast<RasRenMeshInstance*>(e->fogRecords[0].volumeProxy.get());
    EXPECT_EQ(fogProxy->mesh.get(), shared().getSphereMesh());
    EXPECT_EQ(fogProxy->transforms[0].m[0], 4.0f);
    EXPECT_EQ(fogProxy->transforms[0].m[12], 0.0f);
}

TEST_F(Lighting, ALayerOfAnotherEnvironmentIsLoggedOnceAndLitInTheDefaultLayer)
{
    ky::Ref<Env> e = environment();
    ky::Ref<Env> other = environment();
    ky::Ref<TestBinder> foreign(new TestBinder(other.get()));
    other->addLayer(foreign.get());
    ky::Ref<TestBinder> own(new TestBinder(e.get()));
    e->addLayer(own.get());
    auto l = light(*e);
    l->setLayer(foreign->layer.get());
    // Set in the same frame as the unusable layer, to show that rejecting the layer does not
    // discard the light's other pending changes.
    l->setDiffuse({1, 0.5f, 0.25f, 1});
    test::LogCapture log;
    EXPECT_NO_THROW(frame());
    EXPECT_NO_THROW(e->setPrimaryLight(l.get()));
    // Going back to no layer and naming the foreign one again must not produce a second log line,
    // so the one-time warning is not reset by a change of layer.
    l->setLayer(nullptr);
    l->setLayer(foreign->layer.get());
    EXPECT_NO_THROW(frame());
    int lines = 0;
    for (const std::string& line : log.lines)
        lines += line.find("Invalid light layer provided.  (Wrong environment?)") != std::string::npos;
    EXPECT_EQ(lines, 1);
    ASSERT_EQ(e->lightRecords.size(), 1u);
    EXPECT_EQ(e->lightRecords[0].layer, e->getDefaultLayer());
    EXPECT_EQ(e->lightRecords[0].diffuse.y, 0.5f);  // the rest of the frame's changes arrived
    // The rejected layer change counts as handled. If its flag stayed set, the light would try the
    // same layer again in the next frame.
    EXPECT_EQ(l->getFlags(), 0u);
    expectConsistent(*e);
    // A layer of its own environment later moves it there.
    l->setLayer(own->layer.get());
    frame();
    EXPECT_EQ(e->lightRecords[0].layer, own->getIndex());
    expectConsistent(*e);
}

TEST_F(Lighting, InstancesOutliveTheirEnvironmentAndSceneInert)
{
    ky::Ref<Env> e = environment();
    auto l = light(*e);
    // Set before the position so that the light gets a proxy. Together with the fog's, the scene
    // then holds two mesh instances that have to disappear with the environment.
    l->setInstanced(false);
    l->setPosition(0, 0, 0);
    auto f = fog(*e);
    frame();
    e = nullptr;
    EXPECT_EQ(l->getEnvironment(), nullptr);
    EXPECT_EQ(f->getEnvironment(), nullptr);
    // The setters and releases from here on run on instances whose environment pointer is null,
    // and must return without touching it.
    l->setRadius(5);
    l->releaseLight();
    f->setRadius(1);
    f->releaseFog();
    EXPECT_TRUE(rasScene().meshInstances.empty());  // the proxies went with the environment

    // An environment whose scene is gone stays valid and inert.
    ky::Ref<Env> orphan = environment();
    auto late = light(*orphan);
    // The environment's pointer to its scene does not keep the scene alive, so it reads null from
    // here on. A lookup texture or a volume proxy can then no longer be made, and both requests
    // give null.
    scene = nullptr;
    EXPECT_EQ(orphan->getScene(), nullptr);
    const ky::Vec4<float> colors[4] = {};
    EXPECT_EQ(orphan->createAmbientLookup(colors), nullptr);
    late->setInstanced(false);
    late->setRadius(2);
    EXPECT_EQ(late->getVolumeProxy(), nullptr);
    // Called directly because there is no scene left to do it. The light still gets its record, so
    // registering needs no scene.
    orphan->beginFrame();
    EXPECT_EQ(orphan->lightRecords.size(), 1u);
}

TEST_F(Lighting, AnEnvironmentOutlivesItsRenderer)
{
    ky::Ref<Env> e = environment();
    auto l = light(*e);
    l->setInstanced(false);
    l->setRadius(1);
    auto f = fog(*e);
    frame();
    // The renderer goes first while the environment, its light with a proxy, its fog and the scene
    // are all still referenced. Each of them must have let go of the renderer's shared lighting
    // state by the time the calls below use them.
    renderer.reset();
    EXPECT_EQ(e->getRenderer(), nullptr);
    EXPECT_EQ(e->getStencilId(), 0);
    EXPECT_EQ(e->getStampStencilState(), nullptr);
    l->setRadius(2);
    l->setGobo(nullptr);
    e->beginFrame();
    const ky::Vec4<float> colors[4] = {};
    EXPECT_EQ(e->createAmbientLookup(colors), nullptr);
    e = nullptr;  // gives its id back to no one
    scene = nullptr;
}

// --- The pass's parameters and techniques ---------------------------------

TEST_F(Lighting, TechniqueTableAndKey)
{
    ky::Ref<Env> e = environment();
    ky::Ref<ren::ShadowMap> noMap;
    ky::Ref<Texture> gobo = renderer->createTexture2D(TF_A8R8G8B8, 1, 1, 1, 7, false, 0);
    // A stand-in shadow map: the table reads only whether there is one.
    struct Map : ren::ShadowMap {
        ky::Ref<Texture> getTexture() override { return nullptr; }
        void setFeedback(bool) override {}
    };
    ky::Ref<ren::ShadowMap> map(new Map);
    // A w of 1 in the specular colour selects the forms without a specular term, as in a new
    // light's record; any other w, here 0.5, asks for the full technique.
    const ky::Vec4<float> none{0, 0, 0, 1}, half{0, 0, 0, 0.5f};
    struct Case {
        int32_t shape;
        bool debug;
        bool shadow;
        bool withGobo;
        ky::Vec4<float> specular;
        const char* technique;
    };
    // Read the rows as a precedence. The debug flag wins over everything. A box without shadow map
    // and gobo is Box_NoShadow. A box with a gobo has fast forms, with and without a shadow map,
    // used when there is no specular term; other boxes use Box. Shapes 3 and 4 share these names,
    // and a capsule has no fast form.
    const Case cases[] = {
        {1, false, false, false, half, "Directional"},   {2, true, false, false, none, "Point_Debug"},
        {2, false, false, false, none, "Point_Fast"},    {2, false, false, false, half, "Point"},
        {3, true, true, true, none, "Box_Debug"},        {3, false, false, true, none, "Box_Gobo_Fast"},
        {4, false, false, false, half, "Box_NoShadow"},  {3, false, true, true, none, "Box_Gobo_Shadow_Fast"},
        {3, false, true, true, half, "Box"},             {4, false, true, false, none, "Box"},
        {3, false, false, true, half, "Box"},            {5, true, false, false, none, "Capsule_Debug"},
        {5, false, false, false, half, "Capsule"},
    };
    for (const Case& c : cases) {
        Env::LightRecord r;
        r.shape = c.shape;
        r.debug = c.debug;
        r.shadowMap = c.shadow ? map : noMap;
        r.gobo = c.withGobo ? gobo : nullptr;
        r.specular = c.specular;
        const char* name = e->getTechnique(r);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.technique) << c.shape << " " << c.debug << c.shadow << c.withGobo;
    }
    test::LogCapture log;
    Env::LightRecord odd;
    odd.shape = 9;
    // An unknown shape gives null each time but is logged once, so a caller must check the name
    // before looking the technique up.
    EXPECT_EQ(e->getTechnique(odd), nullptr);
    EXPECT_EQ(e->getTechnique(odd), nullptr);
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.contains("Light shape not supported yet"));

    // The key: the shape, then a box's shadow map and gobo, the debug flag and
    // whether there is no specular term.
    Env::LightRecord a;
    a.shape = 2;
    // Rebuilds the key independently: it starts from the shape number, and each field's bytes are
    // hashed and folded in. The folding depends on order, so the fields below have to follow the
    // order used by techniqueKey.
    auto fold = [](uint64_t x, const void* p, size_t n) { return ky::hashFold(x, ky::fnv1a64(p, n)); };
    uint8_t zero = 0, one = 1;
    // A point light folds two bytes: debug is 0, and the second is 1 because a new record's
    // specular w is 1, which means no specular term.
    EXPECT_EQ(Env::techniqueKey(a), fold(fold(2, &zero, 1), &one, 1));
    Env::LightRecord b = a;
    b.gobo = gobo;  // a point light's gobo is not in its key
    EXPECT_EQ(Env::techniqueKey(a), Env::techniqueKey(b));
    b.specular = half;
    EXPECT_NE(Env::techniqueKey(a), Env::techniqueKey(b));
    Env::LightRecord box1, box2;
    box1.shape = box2.shape = 3;
    box2.gobo = gobo;
    EXPECT_NE(Env::techniqueKey(box1), Env::techniqueKey(box2));
    const void* mapPointer = nullptr;
    const void* goboPointer = gobo.get();
    // For a box, the eight bytes of each pointer are hashed, not what it points to, and a null
    // shadow map still takes its place in the sequence. Two boxes with different gobos therefore
    // get different keys.
    EXPECT_EQ(Env::techniqueKey(box2),
              fold(fold(fold(fold(3, &mapPointer, 8), &goboPointer, 8), &zero, 1), &one, 1));
}

TEST_F(Lighting, LightAndFogParametersAreInViewSpace)
{
    ky::Ref<Env> e = environment();
    const std::string uniforms =
        "uniform vec4 u_light_center_radius;\nuniform vec4 u_light_diffuse;\nuniform vec4 u_light_dir;\n"
        "uniform mat4 u_light_transform;\nuniform vec4 u_light_fog_center_radius;\nuniform vec4 u_light_fog_color;\n"
        "uniform vec4 u_light_sweep_axis;\nuniform vec4 u_light_specular_color;\nuniform vec4 u_g_LightAmbientCenter;";
    const std::string body =
        "int x = int(gl_FragCoord.x);\n"
        "if (x == 0) o = u_light_center_radius;\nelse if (x == 1) o = u_light_diffuse;\n"
        "else if (x == 2) o = u_light_dir;\nelse if (x == 3) o = u_light_transform * vec4(0.0, 0.0, 0.0, 1.0);\n"
        "else if (x == 4) o = u_light_fog_center_radius;\nelse if (x == 5) o = u_light_fog_color;\n"
        "else if (x == 6) o = u_light_sweep_axis;\nelse if (x == 7) o = u_light_specular_color;\n"
        "else o = u_g_LightAmbientCenter;";
    // This view moves the world by -10 along z. The light's centre at z 3 becomes -7, the fog's at
    // 5 becomes -5 and the ambient centre at 2 becomes -8, which are the values expected below.
    const ky::Mat4 v = ky::Mat4::fromTranslation({0, 0, -10});
    const ky::Mat4 i = ky::Mat4::inverse(v);
    Env::LightRecord point;
    point.shape = LightShapeCapsule;
    // The elements are laid out as the setters store them: centre in 0 to 2, radius in 3, unit
    // sweep axis in 4 to 6 and sweep length in 7. The axis is a direction, so the view's
    // translation must leave it unchanged.
    point.shapeParameters.m[0] = 1;
    point.shapeParameters.m[1] = 2;
    point.shapeParameters.m[2] = 3;
    point.shapeParameters.m[3] = 4;
    point.shapeParameters.m[4] = 0;
    point.shapeParameters.m[5] = 1;
    point.shapeParameters.m[6] = 0;
    point.shapeParameters.m[7] = 2.5f;
    point.diffuse = {0.5f, 0.25f, 1, 1};
    point.specular = {1, 1, 1, 1};
    Env::LightRecord box;
    box.shape = LightShapeBox;
    box.shapeParameters = ky::Mat4::fromTranslation({0, 0, 1});  // world to light
    box.enabled = false;
    Env::FogRecord fog;
    fog.center = {0, 0, 5};
    fog.radius = 3;
    fog.color = {0.25f, 0.5f, 0.75f, 1};
    e->setAmbient({0, 0, 1}, {0, 0, 2}, nullptr);
    // beginViewport reads the shared view matrix when it works out the ambient centre, so the
    // matrix is set first. This test has no viewport to pass.
    shared().sceneViewMatrix = v;
    e->beginViewport(nullptr);
    auto px = probe(uniforms, body, 9, 1, [&](RasRenTechnique&) {
        // applyLight, applyFog and applyAmbient are handed the effect, not a technique, so the
        // technique that probe draws with must be selected before they write their parameters.
        probeEffect->selectTechnique("T");
        // The disabled box writes zero colours first. The capsule applied next must overwrite them
        // completely, since nothing is reset between two lights.
        e->applyLight(*probeEffect, box, v, i);
        e->applyLight(*probeEffect, point, v, i);  // point parameters over the box's diffuse
        e->applyFog(*probeEffect, fog, v);
        e->applyAmbient(*probeEffect, true);
    });
    EXPECT_EQ(px[0], (F4{1, 2, -7, 4}));
    EXPECT_EQ(px[1], (F4{0.5f, 0.25f, 1, 1}));
    EXPECT_EQ(px[4], (F4{0, 0, -5, 3}));
    EXPECT_EQ(px[5], (F4{0.25f, 0.5f, 0.75f, 1}));
    EXPECT_EQ(px[6], (F4{0, 1, 0, 2.5f}));
    EXPECT_EQ(px[7], (F4{1, 1, 1, 1}));
    EXPECT_EQ(px[8], (F4{0, 0, -8, 1}));

    // The box alone: view space to light space, its disabled colours 0.
    px = probe(uniforms, body, 9, 1, [&](RasRenTechnique&) {
        probeEffect->selectTechnique("T");
        e->applyLight(*probeEffect, box, v, i);
    });
    EXPECT_EQ(px[1], (F4{0, 0, 0, 0}));
    EXPECT_EQ(px[2], (F4{0, 0, 1, 1}));
    EXPECT_EQ(px[3], (F4{0, 0, 11, 1}));  // the view origin is z 10 in the world, 11 in the light

    // A directional light towards (0, 0, 0) and an unknown shape: no division
    // by zero, nothing thrown, the neutral light (logged once).
    Env::LightRecord dark;
    dark.shape = LightShapeDirectional;
    // Normalising a vector of length 0 would divide 0 by 0. A NaN compares unequal even to itself,
    // so it could not pass the comparisons used here.
    dark.shapeParameters.m[0] = dark.shapeParameters.m[1] = dark.shapeParameters.m[2] = 0;
    Env::LightRecord odd;
    odd.shape = 7;
    odd.diffuse = {1, 1, 1, 1};
    test::LogCapture log;
    px = probe(uniforms, body, 9, 1, [&](RasRenTechnique&) {
        probeEffect->selectTechnique("T");
        e->applyLight(*probeEffect, dark, v, i);
        // Applied twice to show that the message is not repeated. The record's white diffuse
        // colour must not reach the shader.
        e->applyLight(*probeEffect, odd, v, i);
        e->applyLight(*probeEffect, odd, v, i);
    });
    // The pixels show the state after the last applyLight, which is the neutral light of the
    // unknown shape: direction (0, 0, 0, 1) and black.
    EXPECT_EQ(px[2], (F4{0, 0, 0, 1}));
    EXPECT_EQ(px[1], (F4{0, 0, 0, 0}));
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.contains("Light shape not implemented"));
}

TEST_F(Lighting, TransparentLightingFallsBackToTheNeutralLight)
{
    ky::Ref<Env> e = environment();
    const std::string uniforms = "uniform vec4 u_light_diffuse;\nuniform vec4 u_light_dir;";
    const std::string body = "o = int(gl_FragCoord.x) == 0 ? u_light_diffuse : u_light_dir;";
    auto run = [&] {
        return probe(uniforms, body, 2, 1, [&](RasRenTechnique& t) {
            probeEffect->selectTechnique("T");
            const float junk[4] = {9, 9, 9, 9};
            // The nines separate two outcomes that would otherwise look alike: nothing bound
            // leaves 9 in the shader, while the neutral light overwrites it with 0.
            t.getParameterBlock()->setFloat4(shared().parameterIndex(RasRenLightingShared::LightDiffuse), junk);
            e->applyTransparent(probeEffect.get());
        });
    };
    EXPECT_EQ(run()[0], (F4{9, 9, 9, 9}));  // no lights: nothing bound
    auto sun = light(*e);
    frame();
    EXPECT_EQ(run()[0], (F4{0, 0, 0, 0}));  // lights but no primary light
    e->setPrimaryLight(sun.get());
    // The light is primary but was given no shape, so its record cannot light anything and the
    // neutral light is used in its place.
    EXPECT_EQ(run()[0], (F4{0, 0, 0, 0}));  // a primary light of shape 0
    sun->setDirection(0, 0, 2);
    sun->setDiffuse({1, 0.5f, 0.25f, 1});
    frame();
    auto px = run();
    EXPECT_EQ(px[0], (F4{1, 0.5f, 0.25f, 1}));
    EXPECT_EQ(px[1], (F4{0, 0, 1, 1}));  // world space, normalised
    // Turning the light off reaches the record with the next frame, and from then on the primary
    // light gives black, although its diffuse colour is still set.
    sun->setEnabled(false);
    frame();
    EXPECT_EQ(run()[0], (F4{0, 0, 0, 0}));
}

// --- A lit frame with the stock "light" effect ----------------------------

class LitFrame : public gltest::GLFixture {
protected:
    // Unlike the fixture above, this one mounts the repository's media folder as the root, so the
    // stock effects load from /shaders. A test's own shaders go through the separate files member
    // and do not mix with them.
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        fs = createNativeFilesystem();
        fs->mount(qvtest::sourceDir() + "/render/media", "/", false);
        renderer = std::make_unique<RasRen>(*rasterizer, rasterizer->getPresenter(), fs.get(), profiler, parallelFor);
        renderer->loadEffects("/shaders/post.json");
        renderer->loadEffects("/shaders/misc.json");
    }
    void TearDown() override
    {
        // The renderer was constructed with a reference to the rasterizer, so it has to be
        // destroyed before the base fixture tears that down.
        renderer.reset();
        GLFixture::TearDown();
    }

    // A pixel of the bound target (x, y from the bottom left).
    std::array<uint8_t, 4> pixelOf(int x, int y)
    {
        // Reads whichever target is bound at the moment, so callers must sample before they
        // restore the previous target.
        std::array<uint8_t, 4> px{};
        gl().glFinish();
        gl().glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }

    ky::Ref<Filesystem> fs;
    gltest::ShaderFiles files;
    AsyncParallelForDriver parallelFor{1};
    std::unique_ptr<RasRen> renderer;
};

TEST_F(LitFrame, APointLightOverAQuadMatchesLambert)
{
    constexpr int W = 64, H = 48;
    // The camera looks down -z from the origin; the quad fills the view at
    // z = -5, facing it; the light sits at z = -4 with radius 3.
    const float n = 0.5f, f = 100.0f, sx = 1.0f, sy = float(W) / H;
    // A perspective matrix in the OpenGL convention: w is -z, so the view at depth 5 spans -5 to 5
    // across and, with sy = 64 / 48, -3.75 to 3.75 upwards.
    ky::Mat4 projection;
    projection.m[0] = sx;
    projection.m[5] = sy;
    projection.m[10] = -(f + n) / (f - n);
    projection.m[11] = -1;
    projection.m[14] = -2 * f * n / (f - n);
    projection.m[15] = 0;
    const float planeZ = -5;
    // The plane's depth after the perspective division. At z = -5 it is (5.050 - 1.005) / 5, about
    // 0.809, which the fill below turns into the window depth 0.9045 by halving it and adding 0.5.
    const float ndcZ = (projection.m[10] * planeZ + projection.m[14]) / -planeZ;
    const ky::Vec3<float> centre{0.5f, -0.25f, -4};
    const float radius = 3;
    const ky::Vec4<float> diffuse{0.8f, 0.6f, 0.4f, 1};

    ky::Ref<ren::Scene> scene = renderer->createScene();
    ky::Ref<ren::LightingEnvironment> lighting = scene->createLightingEnvironment();
    auto* env = static_cast<Env*>(lighting.get());
    ky::Ref<ren::LightInstance> light = env->createLight();
    light->setPosition(centre.x, centre.y, centre.z);
    light->setRadius(radius);
    light->setDiffuse(diffuse);
    // A frame has to pass before lighting, since applyLighting works from the records and the new
    // light has none until then.
    static_cast<RasRenScene&>(*scene).beginFrame();
    static_cast<RasRenScene&>(*scene).endFrame();

    ky::Ref<ren::SceneViewport> viewport = renderer->createSceneViewport(0, 0, W, H, scene.get());
    ky::Ref<ren::RenderChain> chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
    viewport->setRenderChain(chain.get());
    viewport->setView(ky::Mat4{});
    viewport->setProjection(projection);
    auto* rasChain = static_cast<RasRenRenderChain*>(chain.get());
    int32_t format = TF_A8R8G8B8;
    bool srgb = false;
    ky::Ref<ras::RenderTarget> out = rasterizer->createRenderTarget(1, &format, &srgb, TF_D0, W, H, 1, 0);
    // The output target is set before updateTargets, after which the chain has the G-buffer that
    // this test fills in place of real geometry.
    rasChain->setOutputTarget(out);
    rasChain->updateTargets();
    ASSERT_NE(rasChain->getGBuffer(), nullptr);

    // The G-buffer by hand: white albedo, the plane's window depth, normal +z.
    files.place("tri.vs", gltest::kTriangleVs);
    files.place("fill.ps", "#version 330 core\nuniform float u_Fill;\n"
                           "layout(location = 0) out vec4 o0;\nlayout(location = 1) out vec4 o1;\n"
                           "layout(location = 2) out vec4 o2;\nlayout(location = 3) out vec4 o3;\n"
                           "void main() { o0 = vec4(0.0); o1 = vec4(1.0); o2 = vec4(u_Fill, 0.0, 0.0, 1.0);"
                           " o3 = vec4(0.5, 0.5, 1.0, 1.0); }\n");
    auto fill = rasterizer->createShaderProgram(rasterizer->createVertexShader(files.fs(), "tri.vs"),
                                                rasterizer->createPixelShader(files.fs(), "fill.ps"));
    ASSERT_TRUE(fill);
    auto previous = rasterizer->setRenderTarget(ky::Ref<ras::RenderTarget>(rasChain->getGBuffer()));
    clearTo(0, 0, 0, 0);
    setParameter(*fill, "Fill", ndcZ * 0.5f + 0.5f);
    drawTriangle(*fill, 0, 0, 0, 0);

    // The lighting stage into the output target.
    auto* rasViewport = static_cast<RasRenSceneViewport*>(viewport.get());
    // The lighting stage runs between beginViewport and endViewport: the first takes the view's
    // matrices for this viewport, the second clears the shared state. The lights are drawn into
    // whichever target is bound, here out.
    env->beginViewport(rasViewport);
    rasterizer->setRenderTarget(out);
    clearTo(0, 0, 0, 0);
    env->applyLighting();
    std::vector<std::array<uint8_t, 4>> px(W * H);
    gl().glFinish();
    gl().glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    rasterizer->setRenderTarget(previous);
    Env::endViewport(renderer->getLighting());

    // The reference: Lambert with the same linear falloff, the normal as the
    // G-buffer's bytes hold it.
    float nb = 128.0f / 255.0f * 2 - 1;
    // A normal component of 0 is written as 0.5, which an 8-bit channel keeps as 128, and 128 /
    // 255 * 2 - 1 is about 0.0039. The reference uses this slightly tilted normal so that it
    // matches what the shader reads back.
    ky::Vec3<float> normal{nb, nb, 1};
    float nl = std::sqrt(normal.x * normal.x + normal.y * normal.y + 1);
    normal = {normal.x / nl, normal.y / nl, 1 / nl};
    int worst = 0, lit = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Takes the pixel's centre back to the plane. Pixel (0, 0) has ndc x = 0.5 / 64 * 2 -
            // 1, about -0.984, which is view x -4.92 at depth 5.
            float ndcX = (x + 0.5f) / W * 2 - 1, ndcY = (y + 0.5f) / H * 2 - 1;
            ky::Vec3<float> p{ndcX * -planeZ / sx, ndcY * -planeZ / sy, planeZ};
            ky::Vec3<float> l{centre.x - p.x, centre.y - p.y, centre.z - p.z};
            float d = std::sqrt(l.x * l.x + l.y * l.y + l.z * l.z);
            float ndl = std::max(0.0f, (normal.x * l.x + normal.y * l.y + normal.z * l.z) / d);
            // Linear falloff to 0 at the radius. Right in front of the light the plane is 1 away,
            // so the factor is 1 - 1/3, and red comes to 0.8 * 0.667 * 255, about 136.
            float falloff = std::clamp(1 - d / radius, 0.0f, 1.0f);
            const float expect[3] = {diffuse.x * ndl * falloff, diffuse.y * ndl * falloff, diffuse.z * ndl * falloff};
            for (int c = 0; c < 3; ++c) {
                int e = int(std::floor(expect[c] * 255 + 0.5f));
                int got = px[size_t(y * W + x)][size_t(c)];
                worst = std::max(worst, std::abs(got - e));
                lit += c == 0 && e > 0;
            }
        }
    }
    EXPECT_LE(worst, 2);
    // The sphere of radius 3 cuts the plane, 1 away, in a circle of radius √8, about 25 of the
    // view's 75 square units. A third of the pixels can be lit, and a quarter is asked for.
    EXPECT_GT(lit, W * H / 4);  // the light reaches a good part of the quad
    EXPECT_EQ(px[size_t(0)][0], 0);  // the corner lies beyond its radius
}

TEST_F(LitFrame, EachEnvironmentsLightsReachOnlyThePixelsItStamped)
{
    constexpr int W = 60, H = 20;
    ky::Mat4 projection;  // orthographic: the G-buffer's depth 0.5 is view z 0
    projection.m[10] = -1;
    ky::Ref<ren::Scene> scene = renderer->createScene();
    ky::Ref<ren::LightingEnvironment> la = scene->createLightingEnvironment();
    ky::Ref<ren::LightingEnvironment> lb = scene->createLightingEnvironment();
    auto* a = static_cast<Env*>(la.get());
    auto* b = static_cast<Env*>(lb.get());
    ASSERT_NE(a->getStencilId(), b->getStencilId());
    ky::Ref<ren::LightInstance> red = a->createLight(), green = b->createLight();
    // Both lights stand in the same place and reach the whole view, so neither distance nor
    // direction can keep them apart; the stencil test has to.
    for (auto* l : {red.get(), green.get()}) {
        l->setPosition(0, 0, 1);
        l->setRadius(100);
    }
    red->setDiffuse({1, 0, 0, 1});
    green->setDiffuse({0, 1, 0, 1});
    // Green is drawn on its own, red in a collection: both are tested.
    green->setInstanced(false);
    static_cast<RasRenScene&>(*scene).beginFrame();
    static_cast<RasRenScene&>(*scene).endFrame();

    ky::Ref<ren::SceneViewport> viewport = renderer->createSceneViewport(0, 0, W, H, scene.get());
    ky::Ref<ren::RenderChain> chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
    viewport->setRenderChain(chain.get());
    viewport->setProjection(projection);
    auto* rasChain = static_cast<RasRenRenderChain*>(chain.get());
    int32_t format = TF_A8R8G8B8;
    bool srgb = false;
    // This target needs a format with stencil bits, since the environments' ids are stamped into
    // it and tested against when the lights are drawn.
    ky::Ref<ras::RenderTarget> out = rasterizer->createRenderTarget(1, &format, &srgb, TF_D24S8, W, H, 1, 0);
    rasChain->setOutputTarget(out);
    rasChain->updateTargets();
    ASSERT_NE(rasChain->getGBuffer(), nullptr);

    // Builds a rectangle from the vertex number alone: vertices 0, 1, 2 and 3, 4, 5 are its two
    // triangles, spanning u_Band.x to u_Band.y across and the full height.
    files.place("band.vs", "#version 330 core\nuniform vec4 u_Band;\nvoid main() {\n"
                           "    int i = gl_VertexID % 6;\n"
                           "    float x = (i == 1 || i == 2 || i == 4) ? u_Band.y : u_Band.x;\n"
                           "    float y = (i == 2 || i == 4 || i == 5) ? 1.0 : -1.0;\n"
                           "    gl_Position = vec4(x, y, 0.0, 1.0);\n}\n");
    files.place("fill.ps", "#version 330 core\nlayout(location = 0) out vec4 o0;\nlayout(location = 1) out vec4 o1;\n"
                           "layout(location = 2) out vec4 o2;\nlayout(location = 3) out vec4 o3;\n"
                           "void main() { o0 = vec4(0.0); o1 = vec4(1.0); o2 = vec4(0.5, 0.0, 0.0, 1.0);"
                           " o3 = vec4(0.5, 0.5, 1.0, 1.0); }\n");
    // Stamping writes black over the cleared black, so the stencil is what changes and any colour
    // read later was added by a light.
    files.place("black.ps", "#version 330 core\nout vec4 o;\nvoid main() { o = vec4(0.0); }\n");
    auto fill = rasterizer->createShaderProgram(rasterizer->createVertexShader(files.fs(), "band.vs"),
                                                rasterizer->createPixelShader(files.fs(), "fill.ps"));
    auto stamp = rasterizer->createShaderProgram(rasterizer->createVertexShader(files.fs(), "band.vs"),
                                                 rasterizer->createPixelShader(files.fs(), "black.ps"));
    ASSERT_TRUE(fill && stamp);
    auto band = [&](ras::HalShaderProgram& program, float x0, float x1) {
        rasterizer->setShaderProgram(&program);
        setParameter(program, "Band", x0, x1);
        rasterizer->drawPrimitive(ras::PrimitiveTriangles, 0, 2);
    };
    auto defaultStencil = static_cast<ras::HalStencilState*>(rasterizer->getDefaultState(3).get());
    auto previous = rasterizer->setRenderTarget(ky::Ref<ras::RenderTarget>(rasChain->getGBuffer()));
    clearTo(0, 0, 0, 0);
    // The G-buffer is filled across the full width with the same surface. The middle third could
    // therefore be lit too, and stays dark because no id was stamped there.
    band(*fill, -1, 1);

    // Opaque geometry stamps its environment's id: a on the left third, b on
    // the right third, nothing in the middle.
    rasterizer->setRenderTarget(out);
    clearTo(0, 0, 0, 0);
    rasterizer->setStencilState(a->getStampStencilState());
    // From -1 to -1/3 covers columns 0 to 19 of 60, and the second band covers 40 to 59. The
    // columns sampled later, 5, 30 and 55, lie well inside the three parts.
    band(*stamp, -1, -1.0f / 3);
    rasterizer->setStencilState(b->getStampStencilState());
    band(*stamp, 1.0f / 3, 1);
    // Puts the default state back, so the stamp state of b is not still in force when the lighting
    // stage starts.
    rasterizer->setStencilState(defaultStencil);

    auto* rasViewport = static_cast<RasRenSceneViewport*>(viewport.get());
    // Both environments are begun before either draws its lights, so the second beginViewport must
    // not disturb what the first one set up.
    a->beginViewport(rasViewport);
    b->beginViewport(rasViewport);
    a->applyLighting();
    b->applyLighting();
    auto left = pixelOf(5, 10), middle = pixelOf(30, 10), right = pixelOf(55, 10);
    rasterizer->setRenderTarget(previous);
    Env::endViewport(renderer->getLighting());
    // At column 5 the surface point is about 1.29 from the light. The angle gives 0.77 and the
    // falloff over radius 100 is close to 1, so about 195 is expected; 150 leaves room for
    // rounding.
    EXPECT_GT(left[0], 150);
    EXPECT_EQ(left[1], 0);
    EXPECT_EQ(middle[0], 0);
    EXPECT_EQ(middle[1], 0);
    EXPECT_EQ(right[0], 0);
    EXPECT_GT(right[1], 150);
}

TEST_F(LitFrame, TheStockLightEffectHasEveryTechniqueThePassAsksFor)
{
    ky::Ref<RasRenEffect> light = renderer->findEffect("light", false);
    ASSERT_TRUE(light);
    // Compares the names that getTechnique can return, and the fog's, with the effect as loaded,
    // so renaming a technique on one side alone fails here. The second list omits Directional,
    // Box_Gobo_Shadow_Fast and Fog, for which no instanced form is required.
    for (const char* name : {"Directional", "Point", "Point_Fast", "Point_Debug", "Box", "Box_NoShadow", "Box_Gobo_Fast",
                             "Box_Gobo_Shadow_Fast", "Box_Debug", "Capsule", "Capsule_Debug", "Fog"})
        EXPECT_NE(light->findTechnique(name), nullptr) << name;
    // The instanced forms of the shapes collections draw.
    for (const char* name : {"Point", "Point_Fast", "Point_Debug", "Box", "Box_NoShadow", "Box_Gobo_Fast", "Box_Debug",
                             "Capsule", "Capsule_Debug"})
        EXPECT_NE(light->findTechnique(std::string(name) + "_instanced"), nullptr) << name;
}

}  // namespace
}  // namespace vorl

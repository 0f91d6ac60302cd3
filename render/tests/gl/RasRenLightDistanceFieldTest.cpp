// Light distance fields on Mesa: the two layers a field makes and their sort
// keys, the range, resolution and precision reaching the target key and the
// material, the guards for an empty range and an empty viewport, the
// reference cycle between fields and binders, and a field drawn into its
// target and resolved into the lit image through whole frames.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Presenter.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/lighting/RasRenLightDistanceField.h"
#include "render/lighting/RasRenLightingEnvironment.h"
#include "render/scene/RasRenMeshInstance.h"
#include "render/scene/RasRenScene.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "render/ras/RenderTarget.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLTestUtil.h"
#include "vorl/tests/LogCapture.h"

namespace vorl {
namespace {

using Field = RasRenLightDistanceField;

const char kMeshVs[] = R"(#version 330 core
uniform mat4 u_WorldViewProjTransform;
in vec3 a_Position;
void main()
{
    gl_Position = u_WorldViewProjTransform * vec4(a_Position, 1.0);
}
)";
// Black albedo: only the resolve adds light.
const char kSurfacePs[] = R"(#version 330 core
layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outAlbedo;
layout(location = 2) out vec4 outDepth;
layout(location = 3) out vec4 outNormal;
void main()
{
    outColor = vec4(0.0, 0.0, 0.0, 1.0);
    outAlbedo = vec4(0.0, 0.0, 0.0, 1.0);
    outDepth = vec4(gl_FragCoord.z, 0.0, 0.0, 1.0);
    outNormal = vec4(0.5, 0.5, 1.0, 1.0);
}
)";
const char kEffects[] = R"({"effects": [
  {"name": "surface", "lit": true, "techniques": [
     {"name": "Prelight", "vertex": "mesh.vs", "pixel": "surface.ps", "rast": {"cullmode": "none"}}]}
]})";

struct QuietPresenter : Presenter {
    void present() override {}
};

class DistanceFields : public gltest::GLFixture {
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
        ky::Ref<ren::LightingEnvironment> e = scene->createLightingEnvironment();
        lighting = ky::Ref<RasRenLightingEnvironment>(static_cast<RasRenLightingEnvironment*>(e.get()));
    }
    void TearDown() override
    {
        instances.clear();
        lights.clear();
        field = nullptr;
        viewport = nullptr;
        chain = nullptr;
        lighting = nullptr;
        scene = nullptr;
        meshes.clear();
        renderer.reset();
        GLFixture::TearDown();
    }

    Field& make(const char* name = "field")
    {
        field = lighting->createDistanceField(name);
        return *static_cast<Field*>(field.get());
    }
    RasRenSceneViewport& view(int32_t w, int32_t h)
    {
        viewport = renderer->createSceneViewport(0, 0, w, h, scene.get());
        return static_cast<RasRenSceneViewport&>(*viewport);
    }
    static Material testMaterial() { return Material(MaterialData::create("DistanceFieldTest")); }

    QuietPresenter presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ren::Scene> scene;
    ky::Ref<RasRenLightingEnvironment> lighting;
    ky::Ref<ren::LightDistanceField> field;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::RenderChain> chain;
    std::vector<ky::Ref<ren::LightInstance>> lights;
    std::vector<ky::Ref<Mesh>> meshes;
    std::vector<ky::Ref<ren::MeshInstance>> instances;
};

TEST_F(DistanceFields, AFieldIsTwoLayersAndItsResolveSortsRightAfterIt)
{
    Field& f = make();
    ASSERT_EQ(lighting->layers.size(), 3u);
    EXPECT_FALSE(lighting->isLayerOrderDirty());
    const auto& fieldLayer = lighting->layers[size_t(f.getBinder()->getIndex())];
    const auto& resolveLayer = lighting->layers[size_t(f.getResolverObject()->getBinder()->getIndex())];
    EXPECT_EQ(fieldLayer.sortKey, -1.0f);
    EXPECT_EQ(std::bit_cast<uint32_t>(resolveLayer.sortKey), 0xBF7FFFFEu);
    EXPECT_TRUE(fieldLayer.enabled);
    EXPECT_TRUE(resolveLayer.enabled);
    EXPECT_EQ(lighting->findLayer(&f), f.getBinder()->getIndex());
    EXPECT_EQ(lighting->findLayer(f.getResolver()), f.getResolverObject()->getBinder()->getIndex());

    const struct {
        float key;
        uint32_t next;
    } keys[] = {{0.0f, 0x34000000u}, {1.0f, 0x3F800001u}, {-1.0f, 0xBF7FFFFFu}, {-0.5f, 0xBEFFFFFFu}};
    for (const auto& k : keys) {
        EXPECT_EQ(std::bit_cast<uint32_t>(Field::resolveSortKey(k.key)), k.next) << k.key;
        EXPECT_GT(Field::resolveSortKey(k.key), k.key);
    }
    EXPECT_FLOAT_EQ(Field::resolveSortKey(0.0f), 1.1920929e-07f);
    EXPECT_FLOAT_EQ(Field::resolveSortKey(1.0f), 1.0000001f);

    f.setSortKey(1.0f);
    EXPECT_TRUE(lighting->isLayerOrderDirty());
    lighting->sortLayers();
    const int32_t a = f.getBinder()->getIndex(), b = f.getResolverObject()->getBinder()->getIndex();
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(lighting->layers[size_t(b)].sortKey, 1.0000001f);
    f.setEnabled(false);
    EXPECT_FALSE(lighting->layers[size_t(a)].enabled);
    EXPECT_FALSE(lighting->layers[size_t(b)].enabled);
    // The resolver's own setters belong to the field.
    f.getResolver()->setSortKey(-5.0f);
    f.getResolver()->setEnabled(true);
    EXPECT_EQ(lighting->layers[size_t(b)].sortKey, 1.0000001f);
    EXPECT_FALSE(lighting->layers[size_t(b)].enabled);
}

TEST_F(DistanceFields, RangeResolutionAndPrecisionReachTheTargetAndTheMaterial)
{
    Field& f = make();
    RasRenSceneViewport& v = view(640, 360);
    f.setRange(10.0f, 110.0f);
    EXPECT_FLOAT_EQ(f.getRangeScale(), 0.01f);
    EXPECT_FLOAT_EQ(f.getRangeBias(), -0.1f);
    f.setResolution(0.5f, true);
    f.setMaterial(testMaterial());
    ASSERT_NE(f.getEffect(), nullptr);
    EXPECT_EQ(f.getEffect(), renderer->findEffect("DistanceFieldTest", false).get());
    EXPECT_EQ(f.getResolverObject()->getEffect(), renderer->findEffect("DistanceFieldTest_resolve", false).get());
    EXPECT_EQ(f.getResolverObject()->getMaterial()->shaderName(), "DistanceFieldTest_resolve");

    f.getBinder()->beginViewport(&v);
    RenderTargetKey key = f.targetKey();
    EXPECT_EQ(key.width, 320);
    EXPECT_EQ(key.height, 180);
    EXPECT_EQ(key.colorFormat, TF_R8);
    EXPECT_EQ(key.depthFormat, TF_D0);
    EXPECT_EQ(f.getBinder()->beginLayer(), f.getEffect());
    ASSERT_NE(f.getTarget(), nullptr);
    EXPECT_EQ(f.getTarget()->getWidth(), 320);
    EXPECT_EQ(f.getTarget()->getHeight(), 180);
    EXPECT_FALSE(f.isDirty());
    const MaterialVector range = f.getMaterial()->parameters().vectors.at("ldf_range");
    EXPECT_FLOAT_EQ(range[0], 0.01f);
    EXPECT_FLOAT_EQ(range[1], -0.1f);
    EXPECT_FLOAT_EQ(range[2], 2.0f);
    EXPECT_EQ(range[3], 0.0f);
    // Nothing drawn with resolve on: the target goes back and the resolve
    // layer is off for this pass.
    f.setResolve(true);
    const int32_t r = f.getResolverObject()->getBinder()->getIndex();
    f.getBinder()->endLayer();
    EXPECT_EQ(f.getTarget(), nullptr);
    EXPECT_FALSE(lighting->layers[size_t(r)].enabled);
    // One light offered: the target stays for the resolve, which gives it back.
    f.getBinder()->beginLayer();
    RasRenTechnique* t = f.getEffect()->findTechnique("Directional");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(f.getBinder()->beginLight(t));
    f.getBinder()->endLayer();
    EXPECT_TRUE(lighting->layers[size_t(r)].enabled);
    ASSERT_NE(f.getTarget(), nullptr);
    RasRenTechnique* rt = f.getResolverObject()->getEffect()->findTechnique("Directional");
    EXPECT_TRUE(f.getResolverObject()->getBinder()->beginLight(rt));
    EXPECT_FALSE(f.getResolverObject()->getBinder()->beginLight(nullptr));
    f.getResolverObject()->getBinder()->endLayer();
    EXPECT_EQ(f.getTarget(), nullptr);

    const struct {
        int32_t bits;
        int32_t format;
    } formats[] = {{16, TF_R16F}, {32, TF_R32F}, {8, TF_R8}, {24, TF_R8}};
    for (const auto& c : formats) {
        f.setPrecision(c.bits);
        EXPECT_EQ(f.targetKey().colorFormat, c.format) << c.bits;
    }
    // Not relative: the viewport's scale stays out; z is the inverse scale.
    f.setPrecision(16);
    f.getBinder()->beginLayer();
    ASSERT_NE(f.getTarget(), nullptr);
    f.setPrecision(32);  // the old format's target is dropped, not pooled
    EXPECT_EQ(f.getTarget(), nullptr);
    f.setResolution(0.25f, false);
    f.invalidate();
    f.getBinder()->beginLayer();
    EXPECT_EQ(f.targetKey().width, 160);
    EXPECT_FLOAT_EQ(f.getMaterial()->parameters().vectors.at("ldf_range")[2], 4.0f);
    // A resolution changed while the target is held: it goes back under the
    // size it was made with, and that size gets it again.
    ras::RenderTarget* held = f.getTarget();
    f.setResolution(0.5f, false);
    f.getBinder()->endViewport();
    EXPECT_EQ(f.getTarget(), nullptr);
    RenderTargetKey quarter;
    quarter.width = 160;
    quarter.height = 90;
    quarter.colorFormat = TF_R32F;
    ky::Ref<ras::RenderTarget> again = v.acquireRenderTarget(quarter);
    EXPECT_EQ(again.get(), held);
    v.releaseRenderTarget(quarter, std::move(again));
}

TEST_F(DistanceFields, AnEmptyRangeAndAnEmptyViewportAreRefused)
{
    Field& f = make("empty");
    f.setMaterial(testMaterial());
    f.setRange(0.0f, 50.0f);
    f.invalidate();
    {
        test::LogCapture log;
        f.setRange(5.0f, 5.0f);
        EXPECT_TRUE(log.contains("empty range"));
    }
    EXPECT_FLOAT_EQ(f.getRangeScale(), 0.02f);
    EXPECT_EQ(f.getRangeBias(), 0.0f);
    EXPECT_TRUE(std::isfinite(f.getRangeScale()));

    RasRenSceneViewport& v = view(0, 0);
    f.setResolve(true);
    f.getBinder()->beginViewport(&v);
    EXPECT_EQ(f.getBinder()->beginLayer(), f.getEffect());
    EXPECT_EQ(f.getTarget(), nullptr);
    // With no target the field's lights are skipped, not drawn into the lit
    // image.
    EXPECT_FALSE(f.getBinder()->beginLight(f.getEffect()->findTechnique("Directional")));
    f.getBinder()->endLayer();
    f.getBinder()->endViewport();
    // A scale of zero or NaN makes an empty target too.
    RasRenSceneViewport& w = view(64, 64);
    for (float scale : {0.0f, -1.0f, std::nanf("")}) {
        f.setResolution(scale, true);
        f.getBinder()->beginViewport(&w);
        EXPECT_EQ(f.targetKey().width, 0) << scale;
        f.getBinder()->beginLayer();
        EXPECT_EQ(f.getTarget(), nullptr) << scale;
        f.getBinder()->endLayer();
        f.getBinder()->endViewport();
    }
}

// The field holds its binder and its binder holds it while listed: released,
// or with the environment gone, neither keeps the other and all four forget
// the environment.
TEST_F(DistanceFields, ReleaseAndTheEnvironmentsEndBreakTheCycle)
{
    Field& f = make();
    ky::Ref<Field::LayerBinder> fieldBinder(f.getBinder());
    ky::Ref<Field::Resolver> resolver(f.getResolverObject());
    EXPECT_TRUE(fieldBinder->holdsOwner());
    field->releaseLayer();
    EXPECT_EQ(lighting->layers.size(), 1u);
    EXPECT_FALSE(fieldBinder->holdsOwner());
    EXPECT_FALSE(resolver->getBinder()->holdsOwner());
    EXPECT_EQ(f.getEnvironment(), nullptr);
    EXPECT_EQ(resolver->getEnvironment(), nullptr);
    EXPECT_EQ(f.useCount(), 1);  // ours alone: it goes with our reference
    field->setSortKey(3.0f);     // detached: nothing
    field->releaseLayer();
    field = nullptr;

    Field& g = make("second");
    g.setMaterial(testMaterial());
    ky::Ref<Field::LayerBinder> b1(g.getBinder());
    ky::Ref<Field::Resolver> r(g.getResolverObject());
    ky::Ref<Field::Resolver::LayerBinder> b2(r->getBinder());
    field = nullptr;  // the environment's layers keep it
    EXPECT_EQ(b1->getLayer(), static_cast<ren::LightLayer*>(&g));
    EXPECT_EQ(g.useCount(), 1);
    lighting = nullptr;  // its end detaches all four and frees the field
    EXPECT_EQ(b1->getEnvironment(), nullptr);
    EXPECT_EQ(b2->getEnvironment(), nullptr);
    EXPECT_EQ(r->getEnvironment(), nullptr);
    EXPECT_FALSE(b1->holdsOwner());
    EXPECT_FALSE(b2->holdsOwner());
    EXPECT_EQ(r->useCount(), 1);
}

// A field of one directional light accumulates (x + 0.5) / 32 into a
// half-size target (linear filtering makes it exact again at full size);
// the resolve light adds it in red over a black plane.
TEST_F(DistanceFields, AFieldDrawnIntoItsTargetIsResolvedIntoTheLitImage)
{
    RasRenSceneViewport& v = view(kSize, kSize);
    v.setColor({0, 0, 0, 1});
    v.setProjection(ky::Mat4::orthographic(1, 0, kSize, 0, kSize, -100, 100));
    chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
    v.setRenderChain(chain.get());
    renderer->addViewport(&v);
    {
        float pos[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        uint16_t idx[] = {0, 1, 2, 0, 2, 3};
        MeshFactory& mf = *renderer->getMeshFactory();
        auto vb = mf.createVertexBuffer(Position3, 4, 0, 0);
        vb->setData(pos, sizeof pos);
        auto ib = mf.createIndexBuffer(IF_UInt16, 6, 0, 0);
        ib->setData(idx, sizeof idx);
        MeshMaterialGroup group;
        group.name = "Body";
        group.material = Material(MaterialData::create("surface"));
        group.primitiveCount = 2;
        meshes.push_back(mf.createMesh(vb.get(), ib.get(), &group, 1));
        ky::Mat4 at = ky::Mat4::fromTranslation({-4, -4, -50});
        at(0, 0) = kSize + 8;
        at(1, 1) = kSize + 8;
        instances.push_back(scene->createMeshInstance(meshes.back().get(), lighting.get(), &at, 0));
    }
    Field& f = make();
    f.setMaterial(testMaterial());
    f.setRange(0.0f, float(kSize));
    f.setResolution(0.5f, true);
    f.setResolve(true);
    auto add = [&](ren::LightLayer* layer, ky::Vec4<float> color) {
        lights.push_back(lighting->createLight());
        lights.back()->setDirection(0, 0, -1);
        lights.back()->setDiffuse(color);
        lights.back()->setInstanced(false);
        lights.back()->setLayer(layer);
    };
    add(&f, {1, 1, 1, 1});
    add(f.getResolver(), {1, 0, 0, 1});
    renderer->beginFrame();  // the lights' records
    renderer->present();
    renderer->beginFrame();
    renderer->present();
    std::vector<uint8_t> px(size_t(kSize) * size_t(kSize) * 4);
    ASSERT_TRUE(rasterizer->getBackBuffer()->readPixels(0, px.data()));
    // The lit image stores the value as an sRGB byte, which the final stage
    // decodes onto the linear screen.
    auto decoded = [](double s) { return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); };
    for (int y : {2, 16, 29})
        for (int x : {2, 5, 10, 15, 16, 24, 29}) {
            const uint8_t* p = px.data() + (size_t(y) * kSize + size_t(x)) * 4;
            const double expected = 255.0 * decoded((x + 0.5) / kSize);
            EXPECT_NEAR(p[0], expected, 3.0) << x << ", " << y;
            EXPECT_LE(p[1], 2) << x << ", " << y;
            EXPECT_LE(p[2], 2) << x << ", " << y;
        }
    // The resolve gave the target back to the viewport's pool.
    EXPECT_EQ(f.getTarget(), nullptr);
    EXPECT_EQ(f.getDrawnCount(), 1);
}

}  // namespace
}  // namespace vorl

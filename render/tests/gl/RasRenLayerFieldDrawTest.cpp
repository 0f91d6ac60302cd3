// The stock layer distance fields on Mesa: "range_ring" and "fog_of_war"
// from the content effects, drawn over a grey sphere. A light at the
// sphere's near pole reaches a cap of its surface; the ring lights a band
// just inside the cap's edge in the resolve light's colour (its softness
// fading it inward), the fog darkens what lies outside the cap, and the
// layer values order the fields among the environment's layers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "GLTestUtil.h"
#include "render/lighting/RasRenLightDistanceField.h"
#include "render/lighting/RasRenLightingEnvironment.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenScene.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "vorl/geometry/ProceduralMeshes.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Presenter.h"
#include "vorl/tests/LogCapture.h"
#include "vorl/threads/AsyncParallelForDriver.h"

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
// Grey in the lit image and black albedo: no light adds to it, only the
// resolves blend over it.
const char kSurfacePs[] = R"(#version 330 core
layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outAlbedo;
layout(location = 2) out vec4 outDepth;
layout(location = 3) out vec4 outNormal;
void main()
{
    outColor = vec4(0.5, 0.5, 0.5, 1.0);
    outAlbedo = vec4(0.0, 0.0, 0.0, 1.0);
    outDepth = vec4(gl_FragCoord.z, 0.0, 0.0, 1.0);
    outNormal = vec4(0.5, 0.5, 1.0, 1.0);
}
)";
const char kEffects[] = R"({"effects": [
  {"name": "grey_surface", "lit": true, "techniques": [
     {"name": "Prelight", "vertex": "mesh.vs", "pixel": "surface.ps", "rast": {"cullmode": "none"}}]}
]})";

struct QuietPresenter : Presenter {
    void present() override {}
};

// 96 pixels over 24 units: 4 pixels a unit. The sphere (radius 10) sits at
// z = -50, its near pole at -40 in front of the view's centre.
constexpr int kPixels = 96;
constexpr float kUnit = 4.0f;
constexpr float kRadius = 10.0f;
const ky::Vec3<float> kCentre{0, 0, -50};
const ky::Vec3<float> kPole{0, 0, -40};

// A light of reach 6 about the pole reaches the cap whose edge projects at
// 10 sin(2 asin(0.3)) = 5.72 units (22.9 pixels) from the centre; with a
// range of 0 to 3 the value is 1 (deep inside) within 2.97 units (11.9
// pixels).
constexpr float kReach = 6.0f;

class LayerFieldDraw : public gltest::GLFixture {
protected:
    LayerFieldDraw()
    {
        windowWidth = kPixels;
        windowHeight = kPixels;
    }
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
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/content.json",
                                 "/shaders/test.json"})
            renderer->loadEffects(list);
        scene = renderer->createScene();
        ky::Ref<ren::LightingEnvironment> e = scene->createLightingEnvironment();
        lighting = ky::Ref<RasRenLightingEnvironment>(static_cast<RasRenLightingEnvironment*>(e.get()));
    }
    void TearDown() override
    {
        instances.clear();
        lights.clear();
        fields.clear();
        viewport = nullptr;
        chain = nullptr;
        lighting = nullptr;
        scene = nullptr;
        meshes.clear();
        renderer.reset();
        GLFixture::TearDown();
    }

    void placeSphere()
    {
        MeshFactory& mf = *renderer->getMeshFactory();
        meshes.push_back(buildSphereMesh(mf, Material(MaterialData::create("grey_surface")), kRadius));
        const ky::Mat4 at = ky::Mat4::fromTranslation(kCentre);
        instances.push_back(scene->createMeshInstance(meshes.back().get(), lighting.get(), &at, 0));
        viewport = renderer->createSceneViewport(0, 0, kPixels, kPixels, scene.get());
        auto& v = static_cast<RasRenSceneViewport&>(*viewport);
        v.setColor({0, 0, 0, 1});
        v.setProjection(ky::Mat4::orthographic(1, -12, 12, -12, 12, -100, 100));
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        v.setRenderChain(chain.get());
        renderer->addViewport(&v);
    }

    // A field of `shader` as the planets make theirs (range 0 to 3 here),
    // with its resolve box light round the sphere in `color`.
    Field& addField(const char* shader, ky::Vec4<float> color, float value, int32_t flag, float softness)
    {
        fields.push_back(lighting->createDistanceField(shader));
        auto& f = static_cast<Field&>(*fields.back());
        f.setLayerValue(value);
        f.setSoftness(softness, 0);
        f.setMaterial(Material(MaterialData::create(shader)));
        f.setRange(0.0f, 3.0f);
        f.setFlag(flag);
        f.setResolve(true);
        lights.push_back(lighting->createLight());
        ren::LightInstance& resolve = *lights.back();
        ky::Mat4 box = ky::Mat4::fromTranslation({0, 0, 50});
        for (int i = 0; i < 3; ++i)
            box.m[i * 5] = 1.0f / 15.0f;
        box.m[12] *= 1.0f / 15.0f, box.m[13] *= 1.0f / 15.0f, box.m[14] *= 1.0f / 15.0f;
        resolve.setTransform(box, 0);
        resolve.setDiffuse(color);
        resolve.setInstanced(false);
        resolve.setLayer(f.getResolver());
        resolve.setEnabled(true);
        return f;
    }
    // One light of the field's layer reaching kReach about the pole: a
    // point, or a capsule swept outward from it (as the units' ranges reach
    // up toward the planet's outer radius).
    void addSource(Field& f, bool capsule, bool instanced)
    {
        lights.push_back(lighting->createLight());
        ren::LightInstance& l = *lights.back();
        l.setInstanced(instanced);
        l.setPosition(kPole.x, kPole.y, kPole.z);
        l.setRadius(kReach);
        if (capsule)
            l.setSweep(0, 0, 4);
        l.setLayer(&f);
        l.setEnabled(true);
    }

    // Every field and light goes from the environment.
    void clearFields()
    {
        for (ky::Ref<ren::LightInstance>& l : lights) {
            l->setEnabled(false);
            l->releaseLight();
        }
        lights.clear();
        for (ky::Ref<ren::LightDistanceField>& f : fields)
            f->releaseLayer();
        fields.clear();
    }
    // Two whole frames (the first makes the lights' records), then the
    // row through the sphere's centre.
    void draw()
    {
        renderer->beginFrame();
        renderer->present();
        renderer->beginFrame();
        renderer->present();
        row.assign(size_t(kPixels) * 4, 0);
        ASSERT_TRUE(rasterizer->getBackBuffer()->readPixels(0, frame.data()));
        const size_t y = kPixels / 2;
        std::copy(frame.begin() + long(y * kPixels * 4), frame.begin() + long((y + 1) * kPixels * 4), row.begin());
    }
    // The pixel `units` right of the centre on the middle row.
    std::array<int, 3> at(float units) const
    {
        const size_t x = size_t(kPixels / 2 + int(std::lround(units * kUnit)));
        return {row[x * 4], row[x * 4 + 1], row[x * 4 + 2]};
    }

    QuietPresenter presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ren::Scene> scene;
    ky::Ref<RasRenLightingEnvironment> lighting;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::RenderChain> chain;
    std::vector<ky::Ref<ren::LightDistanceField>> fields;
    std::vector<ky::Ref<ren::LightInstance>> lights;
    std::vector<ky::Ref<Mesh>> meshes;
    std::vector<ky::Ref<ren::MeshInstance>> instances;
    std::vector<uint8_t> frame = std::vector<uint8_t>(size_t(kPixels) * kPixels * 4);
    std::vector<uint8_t> row;
};

// Where along the middle row: deep inside the reach, in the ring's band
// (near its inner and its outer edge), outside the reach on the sphere,
// and off the sphere.
constexpr float kDeep = 1.0f, kBandInner = 3.5f, kBandOuter = 5.2f, kOutside = 7.5f, kOff = 11.5f;

TEST_F(LayerFieldDraw, ARingLightsTheEdgeOfWhatItsLightsReachInItsColour)
{
    placeSphere();
    const struct {
        bool capsule, instanced;
    } sources[] = {{false, true}, {false, false}, {true, true}, {true, false}};
    for (const auto& s : sources) {
        SCOPED_TRACE(std::string(s.capsule ? "capsule" : "point") + (s.instanced ? ", instanced" : ", one by one"));
        clearFields();
        Field& ring = addField("range_ring", {0, 1, 0, 0.75f}, 2, 1, 0);
        addSource(ring, s.capsule, s.instanced);
        draw();
        const auto plain = at(kOutside), deep = at(kDeep), off = at(kOff);
        EXPECT_GT(plain[0], 40);  // the grey surface
        EXPECT_NEAR(deep[0], plain[0], 3);
        EXPECT_NEAR(deep[1], plain[1], 3);
        EXPECT_LE(off[0] + off[1] + off[2], 3);  // nothing on the background
        for (float x : {kBandInner, kBandOuter, -kBandOuter}) {
            const auto p = at(x);
            EXPECT_GT(p[1], plain[1] + 40) << x;  // green
            EXPECT_LT(p[0], plain[0] - 40) << x;
            EXPECT_LT(p[2], plain[2] - 40) << x;
        }
        // A hard band (softness 0) is one colour across.
        EXPECT_NEAR(at(kBandInner)[1], at(kBandOuter)[1], 4);
        EXPECT_EQ(static_cast<Field&>(*fields[0]).getDrawnCount(), 1);
    }
}

TEST_F(LayerFieldDraw, SoftnessFadesTheRingInwardAndFogDarkensWhatIsOutOfReach)
{
    placeSphere();
    Field& ring = addField("range_ring", {0, 1, 0, 0.75f}, 2, 1, 1);
    addSource(ring, true, true);
    draw();
    const auto plain = at(kOutside);
    // Full at the edge, fading toward the inner edge of the band.
    EXPECT_GT(at(kBandOuter)[1], plain[1] + 40);
    EXPECT_LT(at(kBandInner)[1], at(kBandOuter)[1] - 30);
    EXPECT_GT(at(kBandInner)[1], plain[1] - 1);

    clearFields();
    Field& fog = addField("fog_of_war", {0.01f, 0.01f, 0.01f, 0.6f}, 1, 0, 0.25f);
    addSource(fog, true, true);
    draw();
    const auto inside = at(kDeep), outside = at(kOutside), edge = at(kBandOuter);
    // Out of reach: the grey under a near black at 60 %, in every channel,
    // still seen through it.
    EXPECT_GT(inside[0], 40);
    for (int c = 0; c < 3; ++c) {
        EXPECT_LT(outside[size_t(c)], inside[size_t(c)] / 2) << c;
        EXPECT_GT(outside[size_t(c)], 3) << c;
    }
    // Inside the reach, past the softness, nothing covers the ground.
    EXPECT_NEAR(at(kBandInner)[0], inside[0], 3);
    EXPECT_LE(edge[0], inside[0]);
    EXPECT_LE(at(kOff)[0], 1);

    // Without any light reaching, the fog's resolve is off for the pass:
    // no sight at all (a spectator's) covers nothing.
    lights.back()->setEnabled(false);
    draw();
    EXPECT_NEAR(at(kOutside)[0], inside[0], 3);
}

TEST_F(LayerFieldDraw, LayerValuesOrderTheFieldsAndReachBothMaterials)
{
    Field& c = addField("range_ring", {1, 0, 0, 0.5f}, 3, 1, 1);
    Field& a = addField("fog_of_war", {0, 0, 0, 0.6f}, 1, 0, 0.25f);
    Field& b = addField("range_ring", {0, 1, 0, 0.5f}, 2, 1, 1);
    lighting->sortLayers();
    // The default layer (0) first, then each field's pair in value order.
    const int32_t fieldAt[] = {a.getBinder()->getIndex(), b.getBinder()->getIndex(), c.getBinder()->getIndex()};
    for (int i = 0; i < 3; ++i) {
        Field& f = i == 0 ? a : i == 1 ? b : c;
        EXPECT_EQ(f.getResolverObject()->getBinder()->getIndex(), fieldAt[i] + 1) << i;
        EXPECT_EQ(lighting->layers[size_t(fieldAt[i])].sortKey, float(i + 1)) << i;
    }
    EXPECT_EQ(lighting->layers[0].binder, nullptr);
    EXPECT_LT(fieldAt[0], fieldAt[1]);
    EXPECT_LT(fieldAt[1], fieldAt[2]);

    // The settings reach "ldf_layer" of the field's material and of its
    // resolve copy when the field next updates.
    const struct {
        float value;
        int32_t flag;
        float softness;
        int32_t mode;
        std::array<float, 4> expected;
    } cases[] = {
        {4, 1, 1, 0, {4, 1, 1, 0}},
        {1, 0, 0.25f, 1, {1, 0, 0.25f, 1}},
        {2, 1, -3, 0, {2, 1, 0, 0}},  // no negative softness
        {2, 1, std::nanf(""), 0, {2, 1, 0, 0}},
    };
    for (const auto& k : cases) {
        b.setLayerValue(k.value);
        b.setFlag(k.flag);
        b.setSoftness(k.softness, k.mode);
        b.updateMaterial();
        const MaterialVector field = b.getMaterial()->parameters().vectors.at("ldf_layer");
        const MaterialVector resolve = b.getResolverObject()->getMaterial()->parameters().vectors.at("ldf_layer");
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(field[i], k.expected[i]) << k.value << " " << i;
            EXPECT_FLOAT_EQ(resolve[i], k.expected[i]) << k.value << " " << i;
        }
        EXPECT_EQ(lighting->layers[size_t(b.getBinder()->getIndex())].sortKey, k.value);
    }
    // A value that is no number is refused and logged; the old one stays.
    {
        test::LogCapture log;
        b.setLayerValue(std::nanf(""));
        EXPECT_TRUE(log.contains("layer value"));
    }
    EXPECT_EQ(b.getLayerValue(), 2.0f);
    // A new material keeps the settings: the next update puts them in its
    // resolve copy too.
    b.setMaterial(Material(MaterialData::create("fog_of_war")));
    b.updateMaterial();
    EXPECT_EQ(b.getResolverObject()->getMaterial()->shaderName(), "fog_of_war_resolve");
    EXPECT_FLOAT_EQ(b.getResolverObject()->getMaterial()->parameters().vectors.at("ldf_layer")[0], 2.0f);
    ASSERT_NE(b.getEffect(), nullptr);
    ASSERT_NE(b.getResolverObject()->getEffect(), nullptr);
    for (const char* t : {"Point", "Point_Fast", "Capsule", "Point_instanced", "Point_Fast_instanced",
                          "Capsule_instanced"})
        EXPECT_NE(b.getEffect()->findTechnique(t), nullptr) << t;
    for (const char* t : {"Box", "Box_NoShadow"})
        EXPECT_NE(b.getResolverObject()->getEffect()->findTechnique(t), nullptr) << t;
}

}  // namespace
}  // namespace vorl

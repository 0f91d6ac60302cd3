// Effects drawn on Mesa: real .pfx files through a vorl::ParticleWorld, the
// client's effect list ("/shaders/effects.json") and the renderer's stock
// one, read back as pixels. The view is orthographic, one world unit a
// pixel, looking down -z; every particle of these effects sits still at its
// system's origin, a square of `size` pixels.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <initializer_list>
#include <utility>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "EffectTestSupport.h"
#include "client/effects/BeamParticleGroup.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/effects/ParticleSpec.h"
#include "client/effects/ParticleSystemSet.h"
#include "client/effects/ParticleWorld.h"
#include "client/effects/RenderWorld.h"
#include "client/effects/SkyboxSpec.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenMeshInstance.h"
#include "render/scene/RasRenScene.h"
#include "render/tests/gl/GLTestUtil.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/ParticleSystem.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/resources/VexaMemo.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"
#include "vorl/tests/SpecTestUtil.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace vorl {
namespace {

using Px = std::array<uint8_t, 4>;
constexpr Px kBlack{0, 0, 0, 255};
using Spots = std::initializer_list<std::pair<int, int>>;  // pixels (x, y)

struct NoPresent : Presenter {
    void present() override {}
};

class EffectDraw : public gltest::GLFixture {
    friend struct Ground;

protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        files.placeFolder(qvtest::sourceDir() + "/client/media/shaders");
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json",
                                 "/shaders/particle.json", "/shaders/effects.json"})
            renderer->loadEffects(list);
        resources = std::make_unique<ResourceSystemImpl>(files.fs(), pool);
        resources->registerFormat(".vexa", &vexaFormat);
        texturePool = std::make_unique<TexturePool>(*resources, pool, renderer->getTextureFactory());
        lib = std::make_unique<SpecLib>(files.fs(), resources.get(), nullptr, renderer->getMeshFactory(),
                                        renderer->getTextureFactory(), pool, texturePool.get());
        scene = renderer->createScene();
        lighting = scene->createLightingEnvironment();
        viewport = renderer->createSceneViewport(0, 0, kSize, kSize, scene.get());
        viewport->setColor({0, 0, 0, 1});
        viewport->setProjection(ky::Mat4::orthographic(1, 0, kSize, 0, kSize, -100, 100));
        // The camera 50 units above the plane z = 0, looking down on it.
        viewport->setView(ky::Mat4::fromTranslation({0, 0, -50}));
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        renderer->addViewport(viewport.get());
        world = std::make_unique<ParticleWorld>(*renderer, texturePool.get(), scene, lighting, &driver);
        whiteTexture("/qv/white.vexa");
    }
    void TearDown() override
    {
        world.reset();
        viewport = nullptr;
        chain = nullptr;
        lighting = nullptr;
        scene = nullptr;
        pool.run();
        lib.reset();
        texturePool.reset();
        resources.reset();
        pool.run();
        renderer.reset();
        GLFixture::TearDown();
    }

    // A packed file of one 4×4 white texture.
    void whiteTexture(const std::string& path)
    {
        ky::Ref<VexaResource> r(new VexaResource);
        auto t = std::make_unique<VexaTexture>();
        t->name = "white";
        t->data.format = TF_A8R8G8B8;
        t->data.width = 4;
        t->data.height = 4;
        t->data.mipCount = 1;
        t->data.data.assign(size_t(t->data.dataSize(1)), uint8_t(255));
        r->textures.push_back(std::move(t));
        const std::vector<uint8_t> bytes = writeVexa(*r);
        files.root.write(path.substr(1), std::string(bytes.begin(), bytes.end()));
    }
    const ParticleSystemSpec* effect(const std::string& json)
    {
        const std::string path = "/qv/effects/specs/draw" + std::to_string(++n) + ".pfx";
        files.root.write(path.substr(1), json);
        const ParticleSystemSpec* s = lib->get<ParticleSystemSpec>(path);
        EXPECT_TRUE(s) << json << log.all();
        return s;
    }
    ParticleSystem* place(const ParticleSystemSpec* spec, ky::Vec3<float> at)
    {
        auto* s = new ParticleSystem(spec, world->physics, world.get(), world->getRenderSystem(),
                                     world->getLightingEnvironment());
        s->setParentTransform(ky::Mat4::fromTranslation(at));
        return s;
    }
    // One frame: the world writes its records between the renderer's
    // frame start and its present.
    void frame()
    {
        renderer->beginFrame();
        world->update(1.0f / 60.0f, nullptr, viewers);
        renderer->present();
    }

    spec_test::LogCapture log;
    NoPresent presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::ThreadSafeTaskQueue pool;
    VexaResourceFormat vexaFormat{false};
    std::unique_ptr<ResourceSystemImpl> resources;
    std::unique_ptr<TexturePool> texturePool;
    std::unique_ptr<SpecLib> lib;
    ky::Ref<ren::Scene> scene;
    ky::Ref<ren::LightingEnvironment> lighting;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::RenderChain> chain;
    std::unique_ptr<ParticleWorld> world;
    std::vector<ParticleViewer> viewers{ParticleViewer{{16, 16, 50}}};
    int n = 0;
};

// One still particle of 8 pixels, lit for a long time, in the look's
// shader and data channels; `channels` empty keeps the look's default.
std::string stillEffect(const std::string& shader, const std::string& channels, const std::string& rgb,
                        const std::string& texture = "/qv/white.vexa")
{
    std::string look = R"({"shader": ")" + shader + R"(", "size": 8, "baseTexture": ")" + texture + "\"";
    if (!channels.empty())
        look += R"(, "dataChannelFormat": ")" + channels + "\"";
    look += "}";
    return R"({"emitters": [{"spec": )" + look + R"(, "velocity": 0, "rgb": )" + rgb +
           R"(, "lifetime": 100, "emissionBursts": 1, "emitterLifetime": 100}]})";
}

// Each committer of the stock "particle_add" techniques writes a record its
// shader turns into the particle's square: inside it the colour (additive
// over black), outside it nothing. The basic and alpha records carry no
// colour: their squares are the texture's white.
TEST_F(EffectDraw, EachCommitterDrawsItsParticle)
{
    if (!rasterizer)
        GTEST_SKIP();
    struct Case {
        const char* channels;
        const char* technique;
        Px inside;
    };
    const Case cases[] = {
        {"Position", "standard", {255, 255, 255, 255}},
        {"PositionWithAlpha", "alpha", {255, 255, 255, 255}},
        {"PositionAndColor", "color", {255, 0, 0, 255}},
        {"PositionColorAndFlipbook", "colorFlipbook", {255, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.technique);
        ParticleSystem* s = place(effect(stillEffect("particle_add", c.channels, "[1, [255, 0, 0]]")), {16, 16, 0});
        frame();
        frame();
        EXPECT_EQ(pixel(16, 16), c.inside);
        EXPECT_EQ(pixel(13, 13), c.inside);  // the square spans 12 to 20
        EXPECT_EQ(pixel(19, 18), c.inside);
        EXPECT_EQ(pixel(10, 16), kBlack);
        EXPECT_EQ(pixel(16, 22), kBlack);
        EXPECT_EQ(pixel(2, 2), kBlack);
        s->kill();
        frame();
        EXPECT_EQ(pixel(16, 16), kBlack);
        EXPECT_FALSE(log.contains("ERROR")) << log.all();
    }
}

// A mesh look draws its Vexa file's mesh with the stock "meshParticle"
// effect, one copy a record at the particle: here a right triangle of legs
// 12 with its right angle at (-6, -6) from the system's origin, in the
// look's texture times the particle's colour.
TEST_F(EffectDraw, AMeshLookDrawsItsMeshAtTheParticle)
{
    if (!rasterizer)
        GTEST_SKIP();
    effects_test::VexaBuilder b;
    b.model("wedge", b.mesh({{-6, -6, 0}, {6, -6, 0}, {-6, 6, 0}}, {0, 1, 2}));
    const std::vector<uint8_t> bytes = b.bytes();
    files.root.write("qv/meshes/wedge.vexa", std::string(bytes.begin(), bytes.end()));
    const ParticleSystemSpec* spec = effect(R"({"emitters": [{"spec": {"shape": "Mesh", "vexa": "/qv/meshes/wedge.vexa",
        "facing": "EmitterZ", "baseTexture": "/qv/white.vexa", "materialProperties": {"Texture": "/qv/white.vexa"}},
        "velocity": 0, "rgb": [1, [0, 255, 0]], "lifetime": 100, "emissionBursts": 1, "emitterLifetime": 100}]})");
    ASSERT_TRUE(spec);
    ASSERT_TRUE(spec->emitters[0]->spec->mesh);
    EXPECT_EQ(spec->emitters[0]->spec->shader, "meshParticle");
    ParticleSystemHandle s(place(spec, {16, 16, 0}));
    frame();
    frame();
    EXPECT_FALSE(log.contains("ERROR")) << log.all();
    constexpr Px kGreen{0, 255, 0, 255};
    // Inside: near the right angle, along both legs, just short of the
    // hypotenuse x + y = 0.
    for (auto [x, y] : Spots{{11, 11}, {13, 13}, {19, 11}, {11, 19}, {15, 15}})
        EXPECT_EQ(pixel(x, y), kGreen) << x << ", " << y;
    // Outside: past the hypotenuse and beyond each leg.
    for (auto [x, y] : Spots{{17, 17}, {19, 19}, {21, 12}, {16, 8}, {8, 16}, {2, 2}})
        EXPECT_EQ(pixel(x, y), kBlack) << x << ", " << y;
    s->kill();
    frame();
    EXPECT_EQ(pixel(13, 13), kBlack);
}

// A look file that changes is read again: the effect that names it is
// reloaded with it, and a system of the reloaded effect draws the new look
// while one of the old draws on as it was. A look broken by a change gives
// no effect, logged with the emitter's path, and the running system goes
// on.
TEST_F(EffectDraw, AChangedLookIsReloaded)
{
    if (!rasterizer)
        GTEST_SKIP();
    const std::string lookPath = "/qv/effects/looks/square.json";
    auto change = [&](const std::string& text) {
        files.root.write(lookPath.substr(1), text);
        files.disk->notifyChanged(lookPath);
        for (int i = 0; i < 3; ++i)
            files.disk->update(0.004f);
        pool.run();
    };
    change(R"({"size": 8, "baseTexture": "/qv/white.vexa"})");
    files.root.write("qv/effects/specs/square.pfx",
                     R"({"emitters": [{"spec": "/qv/effects/looks/square.json", "velocity": 0, "rgb": [1, [255, 0, 0]],
                         "lifetime": 100, "emissionBursts": 1, "emitterLifetime": 100}]})");
    const ParticleSystemSpec* before = lib->get<ParticleSystemSpec>("/qv/effects/specs/square.pfx");
    ASSERT_TRUE(before) << log.all();
    ParticleSystemHandle old(place(before, {10, 16, 0}));  // squares of 8: x 6 to 14
    frame();

    change(R"({"size": 4, "baseTexture": "/qv/white.vexa"})");
    const ParticleSystemSpec* after = lib->get<ParticleSystemSpec>("/qv/effects/specs/square.pfx");
    ASSERT_TRUE(after) << log.all();
    EXPECT_NE(after, before);
    ParticleSystemHandle fresh(place(after, {22, 16, 0}));  // squares of 4: x 20 to 24
    frame();
    frame();
    constexpr Px kRed{255, 0, 0, 255};
    EXPECT_EQ(pixel(7, 13), kRed);  // the old look, 8 wide
    EXPECT_EQ(pixel(10, 16), kRed);
    EXPECT_EQ(pixel(22, 16), kRed);  // the new one, 4 wide
    EXPECT_EQ(pixel(20, 17), kRed);
    EXPECT_EQ(pixel(19, 16), kBlack);
    EXPECT_EQ(pixel(22, 13), kBlack);
    EXPECT_EQ(pixel(25, 16), kBlack);
    EXPECT_FALSE(log.contains("ERROR")) << log.all();

    // Broken: the effect loses the emitter that names the look and shows
    // nothing; what runs is not touched.
    change(R"({"size": 4, "baseTexture": )");
    const ParticleSystemSpec* broken = lib->get<ParticleSystemSpec>("/qv/effects/specs/square.pfx");
    ASSERT_TRUE(broken);
    EXPECT_TRUE(broken->emitters.empty());
    EXPECT_TRUE(log.contains("\"" + lookPath + "\": ")) << log.all();
    EXPECT_TRUE(log.contains("No particle spec for emitter /qv/effects/specs/square.pfx")) << log.all();
    ParticleSystemHandle none(place(broken, {16, 26, 0}));
    frame();
    frame();
    EXPECT_FALSE(none);  // nothing to wait for: killed
    EXPECT_EQ(pixel(16, 26), kBlack);
    EXPECT_EQ(pixel(10, 16), kRed);
    EXPECT_EQ(pixel(22, 16), kRed);

    change(R"({"size": 8, "baseTexture": "/qv/white.vexa"})");  // mended: an emitter again
    const ParticleSystemSpec* mended = lib->get<ParticleSystemSpec>("/qv/effects/specs/square.pfx");
    ASSERT_TRUE(mended);
    EXPECT_EQ(mended->emitters.size(), 1u);
}

// An effect whose emitters end within its first frame (a click's flash)
// shows on that frame, and its particle lives on after them.
TEST_F(EffectDraw, AShortEffectShowsOnItsFirstFrame)
{
    if (!rasterizer)
        GTEST_SKIP();
    ParticleSystemHandle s(place(effect(R"({"emitters": [{"spec": {"shader": "particle_add", "size": 8,
        "baseTexture": "/qv/white.vexa"}, "velocity": 0, "rgb": [1, [255, 0, 0]], "lifetime": 100,
        "emissionBursts": 1, "emitterLifetime": 0.005, "bLoop": false}]})"), {16, 16, 0}));
    constexpr Px kRed{255, 0, 0, 255};
    frame();
    EXPECT_EQ(pixel(16, 16), kRed);
    EXPECT_EQ(pixel(13, 13), kRed);
    EXPECT_EQ(pixel(10, 16), kBlack);
    frame();
    frame();
    EXPECT_EQ(pixel(16, 16), kRed);
    EXPECT_FALSE(log.contains("ERROR")) << log.all();
}

// Two systems add their light where they overlap: red and green make
// yellow.
TEST_F(EffectDraw, AdditiveParticlesAddUp)
{
    if (!rasterizer)
        GTEST_SKIP();
    place(effect(stillEffect("particle_add", "", "[1, [255, 0, 0]]")), {12, 16, 0});
    place(effect(stillEffect("particle_add", "", "[1, [0, 255, 0]]")), {18, 16, 0});
    frame();
    frame();
    EXPECT_EQ(pixel(9, 16), (Px{255, 0, 0, 255}));
    EXPECT_EQ(pixel(15, 16), (Px{255, 255, 0, 255}));
    EXPECT_EQ(pixel(21, 16), (Px{0, 255, 0, 255}));
    EXPECT_EQ(pixel(24, 16), kBlack);
}

// Every particle and beam technique of the client's list compiles and links
// on Mesa: a world draws one particle of each, and a beam group a line.
TEST_F(EffectDraw, TheClientsEffectsCompileAndDraw)
{
    if (!rasterizer)
        GTEST_SKIP();
    for (const char* shader : {"particle_transparent", "particle_transparent_nohdr", "particle_add"})
        place(effect(stillEffect(shader, "PositionColorAndAlignVector", "[1, [0, 0, 255]]")), {16, 16, 0});
    ky::Ref<BeamParticleGroup> beam =
        world->getBeamSystem().createGroup(texturePool.get(), "particle_line_transparent_nohdr", "/qv/white.vexa", "");
    beam->nodes = {BeamNode{2, 4, 0, 2, 0, 1, 0, 1}, BeamNode{30, 4, 0, 2, 0, 1, 0, 1}};
    renderer->beginFrame();
    world->update(1.0f / 60.0f, nullptr, viewers);
    beam->flush();
    renderer->present();
    renderer->beginFrame();
    world->update(1.0f / 60.0f, nullptr, viewers);
    beam->flush();
    renderer->present();
    EXPECT_FALSE(log.contains("ERROR")) << log.all();
    EXPECT_EQ(pixel(2, 2), kBlack);
    EXPECT_GT(pixel(16, 16)[2], 0);  // the three particles, blue
    // The line: green from one end to the other, two pixels wide.
    EXPECT_GT(pixel(16, 4)[1], 0);
    EXPECT_GT(pixel(4, 4)[1], 0);
    EXPECT_EQ(pixel(16, 8), kBlack);
}

// The renderer's stock "particle_additive" effect, drawn with records of
// its own layout (position and size, then colour): a soft disc.
TEST_F(EffectDraw, TheStockAdditiveEffectDrawsASoftDisc)
{
    if (!rasterizer)
        GTEST_SKIP();
    ky::Ref<ren::ParticleSystem> sys = renderer->createParticleSystem(scene.get(), nullptr);
    ky::Ref<ren::ParticleGroupCollection> collection = sys->createGroupCollection(false);
    ky::Ref<ren::ParticleGroup> group =
        collection->createGroup(2, Material(MaterialData::create("particle_additive")), "Default", 0, 1000);
    group->setBounds(16, 16, 0, 16);
    renderer->beginFrame();
    float* out = static_cast<float*>(group->allocate(1));
    ASSERT_NE(out, nullptr);
    const float record[8] = {16, 16, 0, 16, 0, 1, 1, 1};
    std::copy(record, record + 8, out);
    renderer->present();
    EXPECT_EQ(pixel(16, 16), (Px{0, 255, 255, 255}));
    EXPECT_EQ(pixel(2, 2), kBlack);  // outside the square
    const Px rim = pixel(16, 22);    // between the fade's start and its end
    EXPECT_GT(rim[1], 0) << log.all();
    EXPECT_LT(rim[1], 255);
    EXPECT_EQ(pixel(16, 25), kBlack);  // past the square's edge
}

// The client's own effects (media/qv/effects/) load and draw with the
// stock particle texture, each alone, without an error; a burst of sparks
// and the glow of a smoke column light the view, a beam reaches its target;
// the planets' pole beacons and weapon effects glow.
TEST_F(EffectDraw, TheStockEffectsDraw)
{
    if (!rasterizer)
        GTEST_SKIP();
    std::filesystem::copy(qvtest::sourceDir() + "/client/media/qv", files.root.path() + "/qv",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    // Four pixels a unit around the systems' origin: these effects are a
    // few units across.
    viewport->setProjection(ky::Mat4::orthographic(1, 12, 20, 12, 20, -100, 100));
    // Each with the frames it takes to show: the smoke fades in.
    const std::pair<const char*, int> effects[] = {{"sparks", 6},
                                                   {"smoke_column", 40},
                                                   {"beam", 6},
                                                   {"trail", 6},
                                                   {"pole_north", 40},
                                                   {"pole_south", 40},
                                                   {"metal_planet_charge", 10},
                                                   {"metal_planet_charge_back", 30},
                                                   {"metal_planet_fire", 10},
                                                   {"metal_planet_fire_back", 10}};
    for (const auto& [name, frames] : effects) {
        SCOPED_TRACE(name);
        const ParticleSystemSpec* spec = lib->get<ParticleSystemSpec>(std::string("/qv/effects/specs/") + name + ".pfx");
        ASSERT_TRUE(spec) << log.all();
        ParticleSystemHandle s(place(spec, {16, 16, 0}));
        s->targetPoint = {19, 16, 0};
        int lit = 0;
        for (int f = 0; f < frames; ++f) {
            frame();
            // The trail moves so that it lays a ribbon.
            if (s && std::string(name) == "trail")
                s->setParentTransform(ky::Mat4::fromTranslation({16.0f - 0.5f * float(f), 16, 0}));
        }
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const Px p = pixel(x, y);
                lit += p[0] + p[1] + p[2] > 0;
            }
        EXPECT_GT(lit, 0);
        EXPECT_FALSE(log.contains("ERROR")) << log.all();
        if (s)
            s->kill();
        frame();
    }
}

// A ground for lit effects: white albedo facing +z, into the G-buffer and
// into shadow maps with the renderer's stock shadow shaders.
const char kGroundVs[] = R"(#version 330 core
uniform mat4 u_WorldViewProjTransform;
in vec3 a_Position;
void main()
{
    gl_Position = u_WorldViewProjTransform * vec4(a_Position, 1.0);
}
)";
const char kGroundPs[] = R"(#version 330 core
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
const char kGroundEffects[] = R"({"effects": [
  {"name": "ground", "lit": true, "techniques": [
     {"name": "Prelight", "vertex": "ground.vs", "pixel": "ground.ps", "rast": {"cullmode": "none"}},
     {"name": "ShadowMap", "vertex": "scene/mesh_shadow.vs", "pixel": "scene/shadow.ps",
      "depth": {"read": true, "write": true, "compare": "less"},
      "rast": {"cullmode": "none", "write_red": false, "write_green": false, "write_blue": false,
               "write_alpha": false}}]}
]})";

// A white ground of 48 × 48 units at z = -50 under x, y -8 to 40, in the
// fixture's scene and environment, drawn with "ground".
struct Ground {
    explicit Ground(EffectDraw& f)
    {
        f.files.place("ground.vs", kGroundVs);
        f.files.place("ground.ps", kGroundPs);
        f.files.place("ground.json", kGroundEffects);
        f.renderer->loadEffects("/shaders/ground.json");
        MeshFactory& meshes = *f.renderer->getMeshFactory();
        const float v[] = {-8, -8, -50, 40, -8, -50, 40, 40, -50, -8, 40, -50};
        const uint16_t idx[] = {0, 1, 2, 0, 2, 3};
        auto vb = meshes.createVertexBuffer(Position3, 4, 0, 0);
        vb->setData(v, sizeof v);
        auto ib = meshes.createIndexBuffer(IF_UInt16, 6, 0, 0);
        ib->setData(idx, sizeof idx);
        MeshMaterialGroup part;
        part.name = "Body";
        part.material = Material(MaterialData::create("ground"));
        part.primitiveCount = 2;
        plane = meshes.createMesh(vb.get(), ib.get(), &part, 1);
        const ky::Mat4 identity;
        instance = f.scene->createMeshInstance(plane.get(), f.lighting.get(), &identity, 0);
    }
    ~Ground() { instance->removeFromScene(); }
    ky::Ref<Mesh> plane;
    ky::Ref<ren::MeshInstance> instance;
};

// The stock lit smoke column rises from 6 units above a white ground under
// a white box light that shines down at 45 degrees toward -x, so that what
// lies h above the ground shadows it h pixels to its left. The column's
// shadow darkens the ground left of it; the ground right of it, where no
// shadow can fall, stays as lit as before the smoke.
TEST_F(EffectDraw, ALitSmokeColumnShadowsTheGround)
{
    if (!rasterizer)
        GTEST_SKIP();
    std::filesystem::copy(qvtest::sourceDir() + "/client/media/qv", files.root.path() + "/qv",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    viewport->setView(ky::Mat4());  // world space is view space: the ground at z = -50
    Ground ground(*this);

    // Light space: x = (x - z - 66) / 20, y = (y - 16) / 20, depth -z / 100.
    ky::Ref<ren::ShadowMap> map = lighting->createShadowMap(16, 64, 64);
    ASSERT_TRUE(map);
    ky::Ref<ren::LightInstance> light = lighting->createLight();
    light->setDiffuse({1, 1, 1, 1});
    light->setShadowMap(map.get());
    ky::Mat4 m;
    m(0, 0) = 1.0f / 20;
    m(0, 2) = -1.0f / 20;
    m(0, 3) = -66.0f / 20;
    m(1, 1) = 1.0f / 20;
    m(1, 3) = -16.0f / 20;
    m(2, 2) = -1.0f / 100;
    light->setTransform(m, 0);

    auto screen = [&] {
        std::vector<Px> px;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                px.push_back(pixel(x, y));
        return px;
    };
    frame();
    frame();
    const std::vector<Px> bare = screen();
    for (const Px& p : bare)
        ASSERT_GT(p[0], 200);  // the whole ground lit

    const ParticleSystemSpec* spec = lib->get<ParticleSystemSpec>("/qv/effects/specs/lit_smoke.pfx");
    ASSERT_TRUE(spec) << log.all();
    ParticleSystemHandle smoke(place(spec, {22, 16, -44}));
    for (int i = 0; i < 90; ++i)
        frame();
    EXPECT_FALSE(log.contains("ERROR")) << log.all();
    const std::vector<Px> smoky = screen();
    auto at = [](const std::vector<Px>& px, int x, int y) { return px[size_t(y) * size_t(kSize) + size_t(x)]; };
    // The shadow: from the column's foot (6 up, 6 left) to its top, a band
    // of ground left of it.
    int darkest = 255;
    for (int y = 13; y <= 19; ++y)
        for (int x = 8; x <= 17; ++x)
            darkest = std::min<int>(darkest, at(smoky, x, y)[0]);
    EXPECT_LT(darkest, 60);
    // Right of the column, above and below it: as lit as the bare ground.
    for (auto [x, y] : Spots{{27, 16}, {30, 10}, {30, 24}, {22, 3}, {22, 29}, {3, 3}})
        EXPECT_EQ(at(smoky, x, y), at(bare, x, y)) << x << ", " << y;
    // The puffs, grey, hide the ground under the column.
    int puff = 255;
    for (int y = 15; y <= 16; ++y)
        for (int x = 21; x <= 22; ++x) {
            const Px p = at(smoky, x, y);
            EXPECT_EQ(p[0], p[1]);
            puff = std::min<int>(puff, p[0]);
        }
    EXPECT_LT(puff, at(bare, 22, 16)[0]);

    smoke->kill();
    frame();
    frame();
    EXPECT_EQ(screen(), bare);  // the shadow goes with the smoke
    light = nullptr;
    map = nullptr;
}

// A point-light look of radius 6, 2 units above the ground, lights it
// around its particle and nowhere else, seen in perspective from 20 units
// above the ground (77 degrees across the view); the light goes with its
// system.
TEST_F(EffectDraw, APointLightLightsTheGroundAroundIt)
{
    if (!rasterizer)
        GTEST_SKIP();
    ky::Mat4 projection;
    const float n = 1, f = 100;
    projection(0, 0) = 1.25f;
    projection(1, 1) = 1.25f;
    projection(2, 2) = (f + n) / (n - f);
    projection(2, 3) = 2 * f * n / (n - f);
    projection(3, 2) = -1;
    projection(3, 3) = 0;
    viewport->setProjection(projection);
    viewport->setView(ky::Mat4::fromTranslation({-16, -16, 30}));  // the eye at (16, 16, -30)
    Ground ground(*this);
    auto screen = [&] {
        std::vector<Px> px;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                px.push_back(pixel(x, y));
        return px;
    };
    frame();
    frame();
    const std::vector<Px> dark = screen();
    const ParticleSystemSpec* spec = effect(R"({"emitters": [{"spec": {"shape": "PointLight", "size": 6,
        "baseTexture": "/qv/white.vexa"}, "velocity": 0, "rgb": [1, [255, 255, 255]], "lifetime": 100,
        "emissionBursts": 1, "emitterLifetime": 100}]})");
    ASSERT_TRUE(spec);
    ParticleSystemHandle s(place(spec, {16, 16, -48}));
    // The system starts in the first frame, makes its light in the second
    // (on the world's worker, mid-frame), and the third draws it.
    for (int i = 0; i < 3; ++i)
        frame();
    const std::vector<Px> lit = screen();
    EXPECT_FALSE(log.contains("ERROR")) << log.all();
    auto at = [](const std::vector<Px>& px, int x, int y) { return px[size_t(y) * size_t(kSize) + size_t(x)]; };
    // Brightest under the light, the four pixels around the view's centre,
    // white; dimmer and dimmer outward; past the light's reach, as dark as
    // before.
    for (auto [x, y] : Spots{{15, 15}, {16, 15}, {15, 16}, {16, 16}}) {
        const Px p = at(lit, x, y);
        EXPECT_GT(p[0], 60) << x << ", " << y;
        EXPECT_EQ(p[0], p[1]);
        EXPECT_EQ(p[0], p[2]);
    }
    for (int x = 15; x > 11; --x)
        EXPECT_GT(at(lit, x, 15)[0], at(lit, x - 1, 15)[0]) << x;
    EXPECT_GT(at(lit, 12, 15)[0], at(dark, 12, 15)[0]);
    for (auto [x, y] : Spots{{16, 7}, {16, 24}, {7, 16}, {24, 16}, {2, 2}, {29, 29}, {2, 29}})
        EXPECT_EQ(at(lit, x, y), at(dark, x, y)) << x << ", " << y;
    s->kill();
    frame();
    frame();
    EXPECT_EQ(screen(), dark);
}

// A skybox spec's six faces land in the cube's faces right, left, front,
// back, bottom, top (GL's +x, -x, +y, -y, +z, -z): each face here is one
// grey level, read back from GL. The cube's filtering follows its usage.
TEST_F(EffectDraw, SkyboxFacesLandInTheirCubeFaces)
{
    if (!rasterizer)
        GTEST_SKIP();
    const char* names[6] = {"right", "left", "front", "back", "bottom", "top"};
    // A spec "/qv/sky/<stem>.json" of six side × side faces, face i of
    // grey grey(i).
    auto cube = [&](const std::string& stem, int side, auto grey) {
        std::string json = "{";
        for (int i = 0; i < 6; ++i) {
            ky::Ref<VexaResource> r(new VexaResource);
            auto t = std::make_unique<VexaTexture>();
            t->name = names[i];
            t->data.format = TF_A8R8G8B8;
            t->data.width = t->data.height = side;
            t->data.mipCount = 1;
            t->data.data.assign(size_t(t->data.dataSize(1)), uint8_t(grey(i)));
            r->textures.push_back(std::move(t));
            const std::vector<uint8_t> bytes = writeVexa(*r);
            const std::string face = stem + "_" + names[i] + ".vexa";
            files.root.write("qv/sky/" + face, std::string(bytes.begin(), bytes.end()));
            json += std::string(i ? ", " : "") + "\"" + names[i] + "\": \"" + face + "\"";
        }
        files.root.write("qv/sky/" + stem + ".json", json + "}");
        return lib->get<SkyboxSpec>("/qv/sky/" + stem + ".json");
    };
    const SkyboxSpec* sky = cube("grey", 2, [](int i) { return 30 * (i + 1); });
    ASSERT_TRUE(sky && sky->texture) << log.all();
    frame();
    const GLuint name = GLuint(sky->texture->nativeHandle());
    ASSERT_NE(name, 0u);
    gl().glBindTexture(GL_TEXTURE_CUBE_MAP, name);
    gl().glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (int i = 0; i < 6; ++i) {
        std::array<uint8_t, 16> texels{};
        gl().glGetTexImage(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i), 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        for (uint8_t b : texels)
            EXPECT_EQ(b, 30 * (i + 1)) << names[i];
    }
    gl().glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Content usage: linear filtering, except that faces this small
    // magnify unfiltered (the renderer's atlas takes no cube). The query is
    // the driver's own: the renderer never reads filters back.
    auto getParameter = reinterpret_cast<PFNGLGETTEXPARAMETERIVPROC>(SDL_GL_GetProcAddress("glGetTexParameteriv"));
    ASSERT_NE(getParameter, nullptr);
    GLint filter = 0;
    getParameter(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, &filter);
    EXPECT_EQ(filter, GL_NEAREST);
    gl().glBindTexture(GL_TEXTURE_CUBE_MAP, 0);

    // Faces of 128 texels: the content usage, 7, filtered both ways.
    const SkyboxSpec* large = cube("large", 128, [](int) { return 10; });
    ASSERT_TRUE(large && large->texture) << log.all();
    frame();
    gl().glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(large->texture->nativeHandle()));
    GLint mag = 0, min = 0;
    getParameter(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, &mag);
    getParameter(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, &min);
    EXPECT_EQ(mag, GL_LINEAR);
    EXPECT_EQ(min, GL_LINEAR);
    gl().glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
}

// A render component of two levels: the near one while the model's
// projected size passes the first level's switch size, the far one beyond
// it, as the renderer's own LOD group picks them; each part is in its
// level only, and a part without a mesh is in none.
TEST_F(EffectDraw, RenderComponentsSwitchLevelsWithDistance)
{
    if (!rasterizer)
        GTEST_SKIP();
    effects_test::VexaBuilder b;
    vorl::VexaModel* near = b.model("near", b.mesh({{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}}, {0, 1, 2, 2, 1, 3}));
    vorl::VexaModel* far = b.model("far", b.mesh({{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}}, {0, 1, 2}));
    VexaMemo memo(renderer->getTextureFactory(), renderer->getMeshFactory(), texturePool.get(), resources.get());
    RenderComponentSpec spec;
    spec.appendModel(b.r, *near, 100, memo, ky::Mat4());
    spec.appendModel(b.r, *far, 0, memo, ky::Mat4());
    ASSERT_EQ(spec.lodStarts, (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(spec.bounds.max, (ky::Vec3<float>{1, 1, 0}));

    RenderWorld renderWorld(scene);
    RenderComponent component(&renderWorld, ky::Mat4::fromTranslation({0, 0, -10}));
    component.setSpec(&spec);
    renderWorld.update();
    ASSERT_EQ(component.getInstances().size(), 2u);
    ren::LODGroup* group = component.getLodGroup();
    ASSERT_TRUE(group);
    // The switch distance: 320 pixels × radius × 1 / 100.
    ren::LodViewParams view;
    view.projectionFactor = 1;
    view.viewportWidth = 320;
    bool culled = true;
    view.camera = {0, 0, -9};  // 1 unit away
    EXPECT_EQ(group->selectLevel(view, culled), 0);
    EXPECT_FALSE(culled);
    view.camera = {0, 0, 90};  // 100 units away
    EXPECT_EQ(group->selectLevel(view, culled), 1);
    component.setSpec(nullptr);
    EXPECT_TRUE(component.getInstances().empty());

    // Parts whose mesh the memo refuses (here it has no mesh factory) are
    // left out: the level starts at the first part that draws.
    VexaMemo refusing(nullptr, nullptr, nullptr, resources.get());
    RenderComponentSpec partial;
    partial.appendModel(b.r, *near, 100, refusing, ky::Mat4());
    EXPECT_TRUE(partial.parts.empty());
    EXPECT_TRUE(partial.lodStarts.empty());
    partial.appendModel(b.r, *far, 0, memo, ky::Mat4());
    ASSERT_EQ(partial.lodStarts, (std::vector<uint64_t>{0}));
    component.setSpec(&partial);
    renderWorld.update();
    ASSERT_EQ(component.getInstances().size(), 1u);
    EXPECT_TRUE(component.getInstances()[0]);
    component.setSpec(nullptr);
}

// A component whose owner changes planet moves to the new aspect's render
// world: shown, it shows there (its instances made again in that scene,
// lit by the new environment, then placed by that world's update); hidden,
// it stays hidden; its old world no longer lists it.
TEST_F(EffectDraw, RenderComponentsMoveToAnotherWorld)
{
    if (!rasterizer)
        GTEST_SKIP();
    effects_test::VexaBuilder b;
    vorl::VexaModel* model =
        b.model("quad", b.mesh({{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}}, {0, 1, 2, 2, 1, 3}));
    VexaMemo memo(renderer->getTextureFactory(), renderer->getMeshFactory(), texturePool.get(), resources.get());
    RenderComponentSpec spec;
    spec.appendModel(b.r, *model, 0, memo, ky::Mat4());
    ky::Ref<ren::Scene> otherScene = renderer->createScene();
    ky::Ref<ren::LightingEnvironment> otherLighting = otherScene->createLightingEnvironment();
    RenderWorld here(scene), there(otherScene);

    RenderComponent shown(&here, ky::Mat4());
    shown.setSpec(&spec);
    // Made again over a set it holds: the old set leaves the scene, so the
    // part draws once (the planet's terrain, its shell and the sun are made
    // this way, after their spec).
    {
        ky::Ref<ren::MeshInstance> first = shown.getInstances().at(0);
        shown.createInstances();
        ASSERT_EQ(shown.getInstances().size(), 1u);
        EXPECT_NE(shown.getInstances()[0].get(), first.get());
        EXPECT_EQ(static_cast<const RasRenMeshInstance*>(first.get())->scene, nullptr) << "the first set left";
        EXPECT_NE(static_cast<const RasRenMeshInstance*>(shown.getInstances()[0].get())->scene, nullptr);
    }
    RenderComponent hidden(&here, ky::Mat4());
    hidden.setSpec(&spec);
    hidden.releaseInstances();
    ASSERT_EQ(shown.getInstances().size(), 1u);
    const ren::MeshInstance* before = shown.getInstances().front().get();
    shown.moveTo(&here, nullptr);  // the same world and environment: untouched
    EXPECT_EQ(shown.getInstances().front().get(), before);

    shown.moveTo(&there, otherLighting.get());
    hidden.moveTo(&there, otherLighting.get());
    EXPECT_EQ(shown.getWorld(), &there);
    ASSERT_EQ(shown.getInstances().size(), 1u);
    const auto* instance = static_cast<const RasRenMeshInstance*>(shown.getInstances().front().get());
    EXPECT_EQ(static_cast<ren::Scene*>(instance->scene), otherScene.get()) << "made again in the new scene";
    EXPECT_EQ(instance->lighting.get(), otherLighting.get());
    EXPECT_TRUE(shown.getLodGroup());
    EXPECT_TRUE(hidden.getInstances().empty());
    EXPECT_EQ(hidden.getWorld(), &there);
    // The old world no longer holds it: when that world goes, it takes
    // nothing of a component that moved away.
    auto old = std::make_unique<RenderWorld>(scene);
    RenderComponent third(old.get(), ky::Mat4());
    third.setSpec(&spec);
    third.moveTo(&there, otherLighting.get());
    old.reset();
    EXPECT_EQ(third.getWorld(), &there);
    EXPECT_EQ(third.getInstances().size(), 1u);
    there.update();
    shown.moveTo(nullptr, nullptr);
    EXPECT_TRUE(shown.getInstances().empty()) << "no world, nothing shown";
    shown.createInstances();
    EXPECT_TRUE(shown.getInstances().empty());
}

}  // namespace
}  // namespace vorl

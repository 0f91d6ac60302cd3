// Stock client units drawn on Mesa, 96 x 96: the stock fabber's spec, model
// and companion textures (server/media, as a game loads them) through a
// client world's spec library and texture pool, in the world's main aspect
// with the game's effect lists and a render chain, seen side-on by an
// orthographic view. The unit draws with "qv_unit": its pixels vary with
// its texture (plate seams, the army's primary colour in its band) and are
// lit (the side facing away from the key light is darker); its looks
// "qv_unit_fab" at half built (the top missing) and "qv_unit_dead" (dark,
// no army colour) draw too, over the stock noise textures. A copy of the
// model without its companion textures still draws, in its own flat
// colour, and says so in the log. Units of one look draw batched with the
// picture they make one by one. What else a player sees of a unit: a
// damaged unit's health bar over its pixels, and its lamp and headlight
// lighting the ground of a planet only while it is whole. A turret's barrel
// points where the weapon aims: its pixels lie on the side of the yaw.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "EffectTestSupport.h"
#include "ViewpointSupport.h"
#include "client/entities/ClientArmy.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "client/units/ClientUnit.h"
#include "client/world/RenderDomain.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "render/scene/RasRen.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "render/tests/gl/GLTestUtil.h"
#include "render/tests/gl/SquareMesh.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/resources/Material.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace vorl {
namespace {

constexpr int kPixels = 96;
constexpr float kHalf = 1.6f;  // the fabber is 2 x 2 x 2
using Px = std::array<uint8_t, 4>;
using client::ClientUnit;

constexpr const char kFabber[] = "/qv/units/fabber/fabber.json";
constexpr const char kBare[] = "/qv/units/bare/bare.json";

struct NoPresent : Presenter {
    void present() override {}
};

// Side-on views of the model (z up) from outside one face: from +y (the
// face the key light meets most) and from -x (a face it misses). Rows are
// the images of the world axes (row vectors); each is a rotation.
ky::Mat4 sideView(bool fromPlusY)
{
    ky::Mat4 v;
    const float plusY[9] = {-1, 0, 0, 0, 0, 1, 0, 1, 0};
    const float minusX[9] = {0, 0, -1, -1, 0, 0, 0, 1, 0};
    const float* r = fromPlusY ? plusY : minusX;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            v.m[i * 4 + j] = r[i * 3 + j];
    // The model's middle (z = 1) to the view's centre, 50 in front.
    v.m[12] = 0;
    v.m[13] = -1;
    v.m[14] = -50;
    return v;
}

struct Shot {
    int covered = 0;
    int armyRed = 0;  // pixels where the army's red rules (dim ones too: the far side's)
    std::set<uint32_t> colours;
    double brightness = 0;  // mean of r + g + b over covered pixels
};

class ClientUnitLookDraw : public gltest::GLFixture {
protected:
    ClientUnitLookDraw()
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
        files.placeFolder(qvtest::sourceDir() + "/client/media/shaders");
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json",
                                 "/shaders/content.json", "/shaders/particle.json", "/shaders/effects.json"})
            renderer->loadEffects(list);

        // The stock content, and over it a copy of the fabber's model with
        // no companion textures beside it.
        std::filesystem::create_directories(extra.path() + "/qv/units/bare");
        std::filesystem::copy_file(qvtest::sourceDir() + "/server/media/qv/units/fabber/fabber.vexa",
                                   extra.path() + "/qv/units/bare/bare.vexa");
        {
            std::ofstream spec(extra.path() + "/qv/units/bare/bare.json");
            spec << R"({"unit_types": ["UNITTYPE_Tank", "UNITTYPE_Mobile"], "strategic_icon_priority": 1,
                        "model": {"filename": "/qv/units/bare/bare.vexa"}})";
        }
        // The fabber with a warm lamp 3 ahead of it, half a unit up.
        std::filesystem::create_directories(extra.path() + "/qv/units/lampfab");
        {
            std::ofstream spec(extra.path() + "/qv/units/lampfab/lampfab.json");
            spec << R"({"unit_types": ["UNITTYPE_Tank", "UNITTYPE_Mobile"], "strategic_icon_priority": 1,
                        "lamps": [{"offset": [0, 3, 0.5], "radius": 3, "color": [1, 0.5, 0.25], "intensity": 2}],
                        "model": {"filename": "/qv/units/fabber/fabber.vexa"}})";
        }
        // And with a white headlight 3 ahead, 2 up, shining straight down.
        std::filesystem::create_directories(extra.path() + "/qv/units/headfab");
        {
            std::ofstream spec(extra.path() + "/qv/units/headfab/headfab.json");
            spec << R"({"unit_types": ["UNITTYPE_Tank", "UNITTYPE_Mobile"], "strategic_icon_priority": 1,
                        "headlights": [{"offset": [0, 3, 2], "near_width": 1, "near_height": 1,
                                        "near_distance": 1, "far_distance": 10, "color": [1, 1, 1], "intensity": 2}],
                        "model": {"filename": "/qv/units/fabber/fabber.vexa"}})";
        }
        // And the same headlight with a shadow map of its own.
        std::filesystem::create_directories(extra.path() + "/qv/units/shadowfab");
        {
            std::ofstream spec(extra.path() + "/qv/units/shadowfab/shadowfab.json");
            spec << R"({"unit_types": ["UNITTYPE_Tank", "UNITTYPE_Mobile"], "strategic_icon_priority": 1,
                        "headlights": [{"offset": [0, 3, 2], "near_width": 1, "near_height": 1,
                                        "near_distance": 1, "far_distance": 10, "color": [1, 1, 1], "intensity": 2,
                                        "shadow_resolution": 256}],
                        "model": {"filename": "/qv/units/fabber/fabber.vexa"}})";
        }
        disk = createNativeFilesystem(false);
        disk->mount(qvtest::sourceDir() + "/server/media", "/", false);
        disk->mount(extra.path(), "/", false);
        resources = std::make_unique<ResourceSystemImpl>(disk, pool);
        resources->registerFormat(".vexa", &vexaFormat);
        texturePool = std::make_unique<TexturePool>(*resources, pool, renderer->getTextureFactory());
        lib = std::make_unique<SpecLib>(disk, resources.get(), nullptr, renderer->getMeshFactory(),
                                        renderer->getTextureFactory(), pool, texturePool.get());
        world = std::make_unique<client::ClientWorld>(&driver, nullptr);
        world->mainQueue = &completions;
        world->specLib = lib.get();
        client::WorldScene scene;
        scene.renderer = renderer.get();
        scene.specLib = lib.get();
        scene.noSun = true;
        world->setupScene(scene);
        armyState.id = 100;
        armyState.index = 0;
        armyState.primary_color.r = 255;
        armyState.primary_color.g = 0;
        armyState.primary_color.b = 0;
        armyState.primary_color.a = 255;
        armyState.secondary_color.r = 255;
        armyState.secondary_color.g = 255;
        armyState.secondary_color.b = 255;
        armyState.secondary_color.a = 255;
        army = std::make_unique<client::ClientArmy>(*world, armyState);
        world->viewer.viewerArmyId = 100;
        world->viewer.visionArmyIds = {100};

        viewport = renderer->createSceneViewport(0, 0, kPixels, kPixels, &world->getRenderDomain()->getAspect().getScene());
        viewport->setColor({0, 0, 0, 1});
        viewport->setProjection(ky::Mat4::orthographic(1, -kHalf, kHalf, -kHalf, kHalf, -100, 100));
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        renderer->addViewport(viewport.get());
    }
    void TearDown() override
    {
        unit.reset();
        more.clear();
        ground = nullptr;
        groundMesh = nullptr;
        planet.reset();
        army.reset();
        world.reset();
        pool.run();
        lib.reset();
        texturePool.reset();
        resources.reset();
        pool.run();
        viewport = nullptr;
        chain = nullptr;
        renderer.reset();
        GLFixture::TearDown();
    }

    // A seen unit of the army at the origin, its spec and model loaded.
    void make(const char* spec, float builtFrac = 1, float health = 150, int32_t planet = -1)
    {
        unit.reset();
        state = client::UnitState();
        state.id = 40;
        state.specid = spec;
        state.army = 100;
        state.planet = planet;
        state.health = health;
        state.max_health = 150;
        state.built_frac = builtFrac;
        state.observability_flags.setWord(0, 4);  // seen
        unit = std::make_unique<ClientUnit>(*world, state, viewpointtest::at(0), nullptr);
        for (int k = 0; k < 16 && !ready(*unit); ++k) {
            pool.run();
            completions.run();
        }
    }
    // Its model, then its tree (fetched once the model is known).
    static bool ready(const ClientUnit& u)
    {
        return u.animComponentSpec() && u.animation.getTree() && u.animation.getTree()->root;
    }
    Shot shoot(bool fromPlusY)
    {
        viewport->setView(sideView(fromPlusY));
        for (int i = 0; i < 2; ++i) {
            unit->frameUpdate(0, 0, true, false);
            AnimationWorld& animation = world->getRenderDomain()->getAspect().getAnimationWorld();
            animation.update();
            animation.commit();
            world->updateScene(0);
            renderer->beginFrame();
            renderer->present();
        }
        Shot s;
        for (int y = 0; y < kPixels; ++y)
            for (int x = 0; x < kPixels; ++x) {
                const Px p = pixel(x, y);
                if (p[0] < 4 && p[1] < 4 && p[2] < 4)
                    continue;
                ++s.covered;
                s.colours.insert(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
                s.brightness += p[0] + p[1] + p[2];
                if (p[0] >= 8 && p[0] > 3 * p[1] && p[0] > 3 * p[2])
                    ++s.armyRed;
            }
        if (s.covered)
            s.brightness /= s.covered;
        return s;
    }
    // The back buffer's bytes and the frame's draws after two frames of
    // every unit in `more` (and `unit`, if any).
    std::pair<std::vector<uint8_t>, int64_t> frameOfAll()
    {
        std::vector<uint8_t> px = twoFrames([&] {
            for (auto& u : more)
                u->frameUpdate(0, 0, true, false);
        });
        return {px, counter("callCount")};
    }
    // The back buffer's bytes after two frames of the world's main aspect,
    // `step` run at the start of each (after the draw count is reset).
    std::vector<uint8_t> twoFrames(const std::function<void()>& step)
    {
        std::vector<uint8_t> px(size_t(kPixels) * kPixels * 4);
        for (int i = 0; i < 2; ++i) {
            counter("callCount");
            step();
            AnimationWorld& animation = world->getRenderDomain()->getAspect().getAnimationWorld();
            animation.update();
            animation.commit();
            world->updateScene(0);
            renderer->beginFrame();
            renderer->present();
        }
        EXPECT_TRUE(rasterizer->getBackBuffer()->readPixels(0, px.data()));
        return px;
    }
    std::string shader() const
    {
        const Material& m = unit->getMaterial();
        return m ? m->shaderName() : std::string("(none)");
    }

    NoPresent presenter;
    gltest::ShaderFiles files;
    test::TempDir extra;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<Filesystem> disk;
    ky::ThreadSafeTaskQueue pool, completions;
    VexaResourceFormat vexaFormat{false};
    std::unique_ptr<ResourceSystemImpl> resources;
    std::unique_ptr<TexturePool> texturePool;
    std::unique_ptr<SpecLib> lib;
    std::unique_ptr<client::ClientWorld> world;
    client::ArmyState armyState;
    std::unique_ptr<client::ClientArmy> army;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::RenderChain> chain;
    client::UnitState state;
    std::unique_ptr<ClientUnit> unit;
    client::PlanetState planetState;
    std::unique_ptr<client::ClientPlanet> planet;
    std::vector<std::unique_ptr<client::UnitState>> moreStates;
    std::vector<std::unique_ptr<ClientUnit>> more;
    ky::Ref<Mesh> groundMesh;
    ky::Ref<ren::MeshInstance> ground;
};

TEST_F(ClientUnitLookDraw, AStockUnitShowsItsTextureLitAndItsArmysColour)
{
    make(kFabber);
    ASSERT_TRUE(unit->animComponentSpec());
    EXPECT_EQ(shader(), "qv_unit");
    const Shot lit = shoot(true);
    const Shot away = shoot(false);
    // The side-on silhouette: the hull's 2 x 1.2 and the turret's 1 x 0.8 of
    // 3.2 x 3.2 at 30 pixels a unit, about 3,000 pixels.
    EXPECT_GT(lit.covered, 2000);
    EXPECT_GT(away.covered, 2000);
    // The texture: seams, rivets, the band and the grain make many colours
    // (a flat lit face is one), and the band shows the army's red.
    EXPECT_GT(lit.colours.size(), 40u);
    EXPECT_GT(lit.armyRed, 150) << "the primary colour's band";
    EXPECT_GT(away.armyRed, 50);
    EXPECT_LT(lit.armyRed, lit.covered / 2) << "the band, not the whole unit";
    // Lit: the face the key light meets is brighter than the one it misses.
    EXPECT_GT(lit.brightness, 1.6 * away.brightness) << lit.brightness << " against " << away.brightness;
}

TEST_F(ClientUnitLookDraw, AUnitWithoutItsTexturesStillDrawsInItsOwnColour)
{
    ClientLogCapture log;
    make(kBare);
    ASSERT_TRUE(unit->animComponentSpec());
    EXPECT_TRUE(log.contains("Unit model /qv/units/bare/bare.vexa lacks its /qv/units/bare/bare_diffuse.vexa texture"));
    EXPECT_EQ(shader(), "(none)") << "the model's own material, no unit look";
    const Shot s = shoot(true);
    EXPECT_GT(s.covered, 2000) << "drawn, not gone";
    EXPECT_EQ(s.armyRed, 0);
    EXPECT_LT(s.colours.size(), 8u) << "flat faces";
}

TEST_F(ClientUnitLookDraw, TheBuildUpAndWreckLooksDraw)
{
    make(kFabber);
    const Shot whole = shoot(true);
    // Half built: the lower part stands, the top is not there yet.
    make(kFabber, 0.5f);
    const Shot half = shoot(true);
    EXPECT_EQ(shader(), "qv_unit_fab");
    EXPECT_GT(half.covered, whole.covered / 5);
    EXPECT_LT(half.covered, whole.covered * 4 / 5) << "the top not built yet";
    // A wreck: drawn whole, dark, its army's colours gone.
    make(kFabber, 1, 0);
    const Shot dead = shoot(true);
    EXPECT_EQ(shader(), "qv_unit_dead");
    EXPECT_GT(dead.covered, whole.covered * 3 / 4);
    EXPECT_EQ(dead.armyRed, 0) << "a wreck loses its colours";
    EXPECT_LT(dead.brightness, whole.brightness * 0.7);
}

// A seen unit's health bar and strategic icon over its pixels: the main
// aspect's scene with the world's bar and icon layers above it, as the
// client's view composes them. Undamaged, the unit shows no bar; at half
// health a bar 32 pixels wide, 27 above its position, fills its left half
// in the health colour (half red, all green) over the model's own pixels.
TEST_F(ClientUnitLookDraw, ADamagedUnitsBarShowsOverItsPixels)
{
    client::RenderDomain& domain = *world->getRenderDomain();
    auto layer = [&](size_t l) { return ky::Ref<ren::Scene>(&domain.getSceneAspect(world->layerName(l)).getScene()); };
    std::vector<ren::SceneSpec> specs(2);
    specs[0].scene = ky::Ref<ren::Scene>(&domain.getAspect().getScene());
    specs[1].scene = layer(client::ClientWorld::LayerInfoBarIcons);
    viewport->setScenes(specs);
    viewport->setView(sideView(true));
    auto frame = [&](bool selected) {
        std::vector<uint8_t> px(size_t(kPixels) * kPixels * 4);
        for (int i = 0; i < 2; ++i) {
            unit->frameUpdate(0, 0, true, selected);
            AnimationWorld& animation = domain.getAspect().getAnimationWorld();
            animation.update();
            animation.commit();
            world->updateScene(0);
            renderer->beginFrame();
            world->statusDirect->clear();
            unit->postUpdate();
            world->statusDirect->commit();
            renderer->present();
        }
        EXPECT_TRUE(rasterizer->getBackBuffer()->readPixels(0, px.data()));
        return px;
    };
    make(kFabber);
    const std::vector<uint8_t> whole = frame(true);
    make(kFabber, 1, 75);
    const std::vector<uint8_t> hurt = frame(true);
    // The unit's position (the origin) lies 30 pixels below the middle
    // (rows from the bottom): the bar's rows are 45..48 from the bottom,
    // across x 32..64, inside the model's silhouette.
    auto at = [](const std::vector<uint8_t>& px, int x, int y) {
        const uint8_t* p = &px[(size_t(y) * kPixels + size_t(x)) * 4];
        return Px{p[0], p[1], p[2], p[3]};
    };
    int filled = 0, rest = 0, changed = 0, covered = 0;
    for (int y = 40; y < 54; ++y)
        for (int x = 28; x < 68; ++x) {
            const Px a = at(whole, x, y), b = at(hurt, x, y);
            covered += a[0] + a[1] + a[2] > 12;
            if (a != b) {
                ++changed;
                // Filled: red and green up, no blue; the empty rest a dim
                // quarter of it.
                if (b[1] > 150 && b[0] > 60 && b[2] < 40)
                    x < 48 ? ++filled : ++rest;
            }
        }
    EXPECT_GT(covered, 400) << "the bar lies over the model";
    EXPECT_GT(changed, 60) << "a bar over the unit";
    EXPECT_GT(filled, 30) << "its left half filled";
    EXPECT_LT(rest, filled / 4) << "the right half only dimly";
}

// A unit's lamp and headlight light the ground: a planet's default aspect
// with a grey ground square under the unit, seen from above. Whole, the
// unit's warm lamp 3 ahead of it brightens and warms the ground there, and
// a headlight there shining down brightens it; half built (lights burn only
// on a whole, living, powered unit) the same ground stays as dark as far
// away.
TEST_F(ClientUnitLookDraw, AUnitsLampAndHeadlightLightTheGroundAheadOfIt)
{
    planetState.id = 5;
    planet = std::make_unique<client::ClientPlanet>(*world, planetState, viewpointtest::at(0));
    client::RenderDomain::Aspect* aspect = planet->getDefaultAspect();
    ASSERT_NE(aspect, nullptr);
    Material grey(MaterialData::create("solid"));
    grey.setVector("DiffuseColor", {0.5f, 0.5f, 0.5f, 1});
    groundMesh = gltest::squareMesh(*renderer->getMeshFactory(), grey, {0, 0, 0}, {0, 0, 1}, 8, {0, 1, 0});
    const ky::Mat4 identity;
    ground = aspect->getScene().createMeshInstance(groundMesh.get(), &aspect->getLightingEnvironment(), &identity, 0);
    viewport->setScene(&aspect->getScene());
    viewport->setProjection(ky::Mat4::orthographic(1, -6, 6, -6, 6, -100, 100));
    viewport->setView(ky::Mat4::fromTranslation({0, 0, -50}));
    // Ground pixels (x, y in world units, 8 pixels a unit from the middle).
    auto shot = [&] {
        for (int i = 0; i < 3; ++i) {
            unit->frameUpdate(0, 0, true, false);
            AnimationWorld& animation = aspect->getAnimationWorld();
            animation.update();
            animation.commit();
            unit->postUpdate();
            world->updateScene(0);
            renderer->beginFrame();
            renderer->present();
        }
        std::vector<uint8_t> px(size_t(kPixels) * kPixels * 4);
        EXPECT_TRUE(rasterizer->getBackBuffer()->readPixels(0, px.data()));
        return px;
    };
    auto ground = [](const std::vector<uint8_t>& px, float x, float y) {
        const int col = int((x + 6) * 8), row = int((y + 6) * 8);
        const uint8_t* p = &px[(size_t(row) * kPixels + size_t(col)) * 4];
        return Px{p[0], p[1], p[2], p[3]};
    };
    auto sum = [](const Px& p) { return int(p[0]) + p[1] + p[2]; };
    struct Case {
        const char* spec;
        bool warm;
        bool trel;  // the "trel" headlights option: a headlight with a shadow resolution has its own map
    };
    client::RendererSwitches& options = client::rendererSwitches();
    const client::RendererSwitches saved = options;
    for (const Case& c : {Case{"/qv/units/lampfab/lampfab.json", true, false},
                          Case{"/qv/units/headfab/headfab.json", false, false},
                          Case{"/qv/units/shadowfab/shadowfab.json", false, true}}) {
        SCOPED_TRACE(c.spec);
        options.extraBrightHeadlights = c.trel;
        make(c.spec, 1, 150, 5);
        options = saved;
        EXPECT_EQ(world->shadowCastingLights().size(), c.trel ? 1u : 0u);
        ASSERT_TRUE(unit->animComponentSpec());
        ASSERT_EQ(unit->lamps.size() + unit->headlights.size(), 1u);
        const std::vector<uint8_t> lit = shot();
        make(c.spec, 0.5f, 150, 5);
        const std::vector<uint8_t> off = shot();
        const Px near = ground(lit, 0, 3), nearOff = ground(off, 0, 3), far = ground(lit, 5, -5);
        EXPECT_GT(sum(near), sum(far) + 60) << "lit: " << int(near[0]) << " " << int(near[1]) << " " << int(near[2]);
        if (c.warm) {
            EXPECT_GT(int(near[0]), int(near[2]) + 20) << "warm";
        }
        EXPECT_LT(std::abs(sum(nearOff) - sum(far)), 12) << "half built: no light";
    }
}

// Nine fabbers of one army in the unit look: the viewport draws them as one
// instanced draw per part, and the picture is the one of nine draws of
// their own.
TEST_F(ClientUnitLookDraw, UnitsOfOneLookDrawBatchedWithTheSamePicture)
{
    viewport->setProjection(ky::Mat4::orthographic(1, -6, 6, -6, 6, -100, 100));
    viewport->setView(sideView(true));
    for (int i = 0; i < 9; ++i) {
        auto s = std::make_unique<client::UnitState>();
        s->id = 50 + i;
        s->specid = kFabber;
        s->army = 100;
        s->planet = -1;
        s->pos = {float(i % 3) * 3.5f - 3.5f, float(i / 3) * 3, float(i / 3) * 3.5f - 4.5f};
        s->health = s->max_health = 150;
        s->built_frac = 1;
        s->observability_flags.setWord(0, 4);
        more.push_back(std::make_unique<ClientUnit>(*world, *s, viewpointtest::at(0), nullptr));
        moreStates.push_back(std::move(s));
    }
    for (int k = 0; k < 16 && !ready(*more.back()); ++k) {
        pool.run();
        completions.run();
    }
    auto* scene = dynamic_cast<RasRenSceneViewport*>(viewport.get());
    ASSERT_NE(scene, nullptr);
    const auto [batched, batchedDraws] = frameOfAll();
    EXPECT_EQ(more[0]->getMaterial()->shaderName(), "qv_unit");
    scene->setInstancedBatching(false);
    const auto [single, singleDraws] = frameOfAll();
    int covered = 0, differing = 0;
    for (size_t i = 0; i < batched.size(); i += 4) {
        covered += batched[i] + batched[i + 1] + batched[i + 2] > 12;
        differing += batched[i] != single[i] || batched[i + 1] != single[i + 1] || batched[i + 2] != single[i + 2];
    }
    EXPECT_GT(covered, 1500) << "nine units in view";
    EXPECT_EQ(differing, 0);
    EXPECT_GE(singleDraws, 9);
    EXPECT_LE(batchedDraws * 3, singleDraws);
}

// A unit whose planet id names an entity that is no planet (here another
// unit) is drawn in space: its model and effects join the world's main
// aspect, and it draws there.
TEST_F(ClientUnitLookDraw, APlanetIdThatNamesNoPlanetDrawsInTheWorldsAspect)
{
    make(kFabber);  // unit 40, in space
    auto s = std::make_unique<client::UnitState>(state);
    s->id = 41;
    s->planet = 40;
    more.push_back(std::make_unique<ClientUnit>(*world, *s, viewpointtest::at(0), nullptr));
    moreStates.push_back(std::move(s));
    ClientUnit& u = *more.back();
    for (int k = 0; k < 16 && !ready(u); ++k) {
        pool.run();
        completions.run();
    }
    ASSERT_TRUE(u.animComponentSpec());
    client::RenderDomain::Aspect& space = world->getRenderDomain()->getAspect();
    EXPECT_EQ(u.animation.getWorld(), &space.getAnimationWorld());
    EXPECT_EQ(u.particles.world, &space.getParticleWorld());
    unit.reset();
    viewport->setView(sideView(true));
    const std::vector<uint8_t> px = frameOfAll().first;
    int covered = 0;
    for (size_t i = 0; i < px.size(); i += 4)
        covered += px[i] + px[i + 1] + px[i + 2] > 12;
    EXPECT_GT(covered, 2000) << "drawn";
}

// A turret tank seen from above: a grey hull on the root bone, a turret
// bone above it and a green barrel on a bone in front of the turret, the
// barrel's quad in its bone's frame; the tree's yaw-and-pitch aim control
// turns the turret onto weapon 0's aim (its aim bone is the barrel). The
// barrel's pixels follow the sampled yaw: ahead (-y) at 0, to the right
// (+x) at +pi/2, to the left at -pi/2, through the animation world's
// evaluation and the renderer's draw of the bone-bound part.
TEST_F(ClientUnitLookDraw, TheBarrelPointsToTheAimedSide)
{
    effects_test::VexaBuilder b;
    auto bone = [](const char* name, int32_t parent, std::array<float, 3> at) {
        AnimBone k;
        k.name = name;
        k.parent = parent;
        k.translation = at;
        k.rotation = {0, 0, 0, 1};
        k.matrix3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        k.matrix4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        return k;
    };
    ky::Ref<AnimSkeleton> skeleton(new AnimSkeleton);
    skeleton->bones = {bone("root", -1, {0, 0, 0}), bone("turret", 0, {0, 0, 0.6f}), bone("barrel", 1, {0, -0.3f, 0})};
    b.r->skeletons.push_back(skeleton);
    auto solid = [&](VexaMesh* m, std::array<float, 4> colour) {
        auto material = std::make_unique<VexaMaterial>();
        material->shaderName = "solid";
        material->vectors.push_back({"DiffuseColor", colour});
        m->groups[0].material = material.get();
        b.r->materials.push_back(std::move(material));
        return m;
    };
    const std::vector<uint16_t> quad = {0, 1, 2, 0, 2, 3};
    VexaMesh* hull = solid(b.mesh({{-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}},
                                  quad),
                           {0.4f, 0.4f, 0.4f, 1});
    VexaMesh* barrel = solid(b.mesh({{-0.1f, -1, 0}, {0.1f, -1, 0}, {0.1f, 0, 0}, {-0.1f, 0, 0}}, quad), {0, 1, 0, 1});
    VexaModel* model = b.model("turret_tank", hull, {0}, skeleton.get());
    model->bindings.push_back({"barrel", barrel, model->bindings[0].transform, {2}});
    std::filesystem::create_directories(extra.path() + "/qv/units/turret_tank");
    {
        const std::vector<uint8_t> bytes = b.bytes();
        std::ofstream(extra.path() + "/qv/units/turret_tank/turret_tank.vexa", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::ofstream(extra.path() + "/qv/units/turret_tank/gun.json") << R"({"tool_type": "TOOL_Weapon"})";
        std::ofstream(extra.path() + "/qv/units/turret_tank/tree.json") << R"({"blend_root": {"type": "bind_pose"},
            "skeleton_controls": [{"type": "procedural_aim_yaw_pitch", "rotation_bone": "turret", "weapon_index": 0}]})";
        std::ofstream(extra.path() + "/qv/units/turret_tank/turret_tank.json") << R"({
            "unit_types": ["UNITTYPE_Tank", "UNITTYPE_Mobile"], "strategic_icon_priority": 1,
            "tools": [{"spec_id": "/qv/units/turret_tank/gun.json", "aim_bone": "barrel", "record_index": 0}],
            "model": {"filename": "/qv/units/turret_tank/turret_tank.vexa",
                      "animtree": "/qv/units/turret_tank/tree.json"}})";
    }
    make("/qv/units/turret_tank/turret_tank.json");
    ASSERT_TRUE(unit->animComponentSpec());
    for (int k = 0; k < 16 && unit->animation.getTree() && unit->animation.getTree()->controls.empty(); ++k) {
        pool.run();
        completions.run();
    }
    ASSERT_TRUE(unit->animation.getTree());
    ASSERT_EQ(unit->animation.getTree()->controls.size(), 1u) << "the tree file's aim control";

    // From above: world x to the right, y up the picture, z toward the eye.
    ky::Mat4 top;
    top.m[14] = -50;
    viewport->setView(top);
    struct Sides {
        int left = 0, right = 0, ahead = 0;  // barrel pixels left of, right of and below the hull
    };
    auto shootFromAbove = [&](float yaw) {
        state.weapon_yaw[0] = yaw;
        // Posed: the camera pass lets the tree and its controls run.
        const std::vector<uint8_t> px = twoFrames([&] {
            unit->frameUpdate(0, 0, true, false);
            unit->updateCamera(client::CameraPass(), client::ViewFlags());
        });
        // The hull spans 30 pixels a unit about the centre: +-15.
        Sides s;
        for (int y = 0; y < kPixels; ++y)
            for (int x = 0; x < kPixels; ++x) {
                const uint8_t* p = &px[(size_t(y) * kPixels + size_t(x)) * 4];
                if (!(p[1] > 40 && p[1] > 3 * p[0] && p[1] > 3 * p[2]))
                    continue;
                s.left += x < kPixels / 2 - 18;
                s.right += x > kPixels / 2 + 18;
                s.ahead += std::abs(x - kPixels / 2) < 6 && std::abs(y - kPixels / 2) > 18;
            }
        return s;
    };
    const Sides ahead = shootFromAbove(0);
    EXPECT_GT(ahead.ahead, 50) << "at rest the barrel points ahead";
    EXPECT_EQ(ahead.left + ahead.right, 0);
    const Sides right = shootFromAbove(1.5707964f);
    EXPECT_GT(right.right, 50) << "yawed +pi/2: to +x";
    EXPECT_EQ(right.left, 0);
    EXPECT_EQ(right.ahead, 0);
    const Sides left = shootFromAbove(-1.5707964f);
    EXPECT_GT(left.left, 50) << "yawed -pi/2: to -x";
    EXPECT_EQ(left.right, 0);
    EXPECT_EQ(left.ahead, 0);
}

}  // namespace
}  // namespace vorl

namespace vorl {
namespace {

constexpr const char kSkirmisher[] = "/qv/units/skirmisher/skirmisher.json";

// The stock skirmisher (hull, turret and barrel on bones of their own, its
// walk and aim clips and its tree, as the game loads them) seen side-on
// from +y, the lit side: world +x is to the left, z up; 30 pixels a unit,
// its middle (z = 1) at the centre.
class StockSkirmisherDraw : public ClientUnitLookDraw {
protected:
    void SetUp() override
    {
        ClientUnitLookDraw::SetUp();
        if (IsSkipped())
            return;
        make(kSkirmisher);
        ASSERT_TRUE(unit->animComponentSpec());
        for (int k = 0; k < 16 && !(unit->animation.getTree() && !unit->animation.getTree()->controls.empty()); ++k) {
            pool.run();
            completions.run();
        }
        ASSERT_TRUE(unit->animation.getTree());
        ASSERT_EQ(unit->animation.getTree()->controls.size(), 1u) << "the stock tree's turret aim";
        viewport->setView(sideView(true));
    }
    // The picture after the animation world runs `dt` on, posed.
    std::vector<uint8_t> shot(float dt)
    {
        AnimationWorld& animation = world->getRenderDomain()->getAspect().getAnimationWorld();
        animation.advance(dt);
        return twoFrames([&] {
            unit->frameUpdate(0, 0, true, false);
            unit->updateCamera(client::CameraPass(), client::ViewFlags());
        });
    }
    // Covered pixels in columns [x0, x1) and rows [y0, y1) from the bottom.
    static int covered(const std::vector<uint8_t>& px, int x0, int x1, int y0, int y1)
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint8_t* p = &px[(size_t(y) * kPixels + size_t(x)) * 4];
                n += p[0] + p[1] + p[2] > 12;
            }
        return n;
    }
};

// Standing, the skirmisher holds its pose frame after frame; driving, its
// walk clip rocks and bobs the hull, so that frames differ.
TEST_F(StockSkirmisherDraw, AMovingUnitsWalkPoseDiffersBetweenFrames)
{
    const std::vector<uint8_t> still = shot(0.05f);
    EXPECT_GT(covered(still, 0, kPixels, 0, kPixels), 1000) << "drawn";
    EXPECT_EQ(shot(0.13f), still) << "at rest: the bind pose";
    state.velocity = {0, -0.01f, 0};  // 10 a second (the velocity is per millisecond), the walk speed
    shot(0.2f);  // the walk fades in
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 4; ++i)
        frames.push_back(shot(0.07f));
    int differing = 0;
    for (size_t i = 1; i < frames.size(); ++i)
        differing += frames[i] != frames[i - 1];
    EXPECT_GE(differing, 2) << "the hull moves from frame to frame";
    int changed = 0;
    for (size_t i = 0; i < still.size(); i += 4)
        changed += std::abs(int(frames[1][i]) - int(still[i])) > 40;
    EXPECT_GT(changed, 20) << "the walk pose is not the rest pose";
}

// The turret turns onto the weapon's yaw, the barrel's pixels beside the
// turret on the aimed side (above the hull: rows 56 up; the turret spans
// columns 33 to 63): +x (left) at +pi/2, -x (right) at -pi/2, along the
// view (hidden by the turret) at 0. Pitched up, the aim clips lift the
// barrel over the turret's top (row 78).
TEST_F(StockSkirmisherDraw, TheTurretAimsAtItsTarget)
{
    auto aimed = [&](float yaw, float pitch) {
        state.weapon_yaw[0] = yaw;
        state.weapon_pitch[0] = pitch;
        return shot(0);
    };
    auto left = [](const std::vector<uint8_t>& px) { return covered(px, 14, 30, 56, kPixels); };
    auto right = [](const std::vector<uint8_t>& px) { return covered(px, 66, 82, 56, kPixels); };
    auto over = [](const std::vector<uint8_t>& px) { return covered(px, 0, kPixels, 80, kPixels); };
    const std::vector<uint8_t> along = aimed(0, 0);
    EXPECT_EQ(left(along) + right(along), 0) << "along the view";
    EXPECT_EQ(over(along), 0) << "level: nothing over the turret";
    const std::vector<uint8_t> toLeft = aimed(1.5707964f, 0);
    EXPECT_GT(left(toLeft), 30) << "+pi/2: to +x, the left";
    EXPECT_EQ(right(toLeft), 0);
    const std::vector<uint8_t> toRight = aimed(-1.5707964f, 0);
    EXPECT_GT(right(toRight), 30) << "-pi/2: to -x, the right";
    EXPECT_EQ(left(toRight), 0);
    const std::vector<uint8_t> up = aimed(1.5707964f, -1.0471976f);
    EXPECT_GT(over(up), 0) << "pitched up: the barrel over the turret's top";
    EXPECT_LT(left(up), left(toLeft) / 2);
}

}  // namespace
}  // namespace vorl

// Weapon effects on Mesa: a client world with its scene, and a projectile,
// a beam and an explosion mirrored from their states as the stream sets
// them, whose files name effects. The effects run in the world's particle
// world and draw in its main scene, read back as pixels of an orthographic
// view, one world unit a pixel, looking down -z: a record at (x, y, 0)
// lands on pixel (x, y) counted from the bottom left.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "client/audio/NullAudioWrapper.h"
#include "client/effects/ParticleWorld.h"
#include "client/entities/ClientArmy.h"
#include "client/entities/ClientAudioVisualEffect.h"
#include "client/entities/ClientBeam.h"
#include "client/entities/ClientProjectile.h"
#include "client/game/ClientWorld.h"
#include "ViewpointSupport.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "render/scene/RasRen.h"
#include "render/tests/gl/GLTestUtil.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"
#include "vorl/tests/SpecTestUtil.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace vorl {
namespace {

using Px = std::array<uint8_t, 4>;
constexpr int kSide = 64;
constexpr Px kBlack{0, 0, 0, 255};

struct NoPresent : Presenter {
    void present() override {}
};

// One still particle of `size` pixels in the additive look, lit for a long
// time: in the army's primary colour, or in `rgb`.
std::string stillEffect(int size, const std::string& rgb, bool armyColour)
{
    return R"({"emitters": [{"spec": {"shader": "particle_add", "size": )" + std::to_string(size) +
           R"(, "baseTexture": "/qv/white.vexa", "dataChannelFormat": "PositionAndColor"}, )" +
           (armyColour ? R"("useArmyColor": 1, )" : "") + R"("velocity": 0, "rgb": )" + rgb +
           R"(, "lifetime": 100, "emissionBursts": 1, "emitterLifetime": 100}]})";
}

class WeaponEffectDraw : public gltest::GLFixture {
protected:
    WeaponEffectDraw()
    {
        windowWidth = kSide;
        windowHeight = kSide;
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
                                 "/shaders/particle.json", "/shaders/effects.json"})
            renderer->loadEffects(list);
        resources = std::make_unique<ResourceSystemImpl>(files.fs(), pool);
        resources->registerFormat(".vexa", &vexaFormat);
        texturePool = std::make_unique<TexturePool>(*resources, pool, renderer->getTextureFactory());
        lib = std::make_unique<SpecLib>(files.fs(), resources.get(), nullptr, renderer->getMeshFactory(),
                                        renderer->getTextureFactory(), pool, texturePool.get());
        whiteTexture("/qv/white.vexa");
        // The world's scene loads the stock belt (not started here).
        std::filesystem::create_directories(files.root.path() + "/qv/effects/specs");
        std::filesystem::copy_file(qvtest::sourceDir() + "/client/media/qv/effects/specs/asteroid_belt.pfx",
                                   files.root.path() + "/qv/effects/specs/asteroid_belt.pfx");
        write("/qv/effects/specs/impact.pfx", stillEffect(12, "[1, [255, 0, 0]]", false));
        write("/qv/effects/specs/tracer.pfx", stillEffect(4, "[1, [255, 255, 255]]", true));
        write("/qv/effects/specs/lance.pfx", R"({"emitters": [{"spec": {"shape": "Beam", "shader": "particle_add",
            "sizeX": 4, "baseTexture": "/qv/white.vexa"}, "beamSegmentLength": 4, "rgb": [1, [0, 0, 255]],
            "lifetime": 100, "emissionBursts": 1, "emitterLifetime": 100}]})");
        write("/qv/ammo/shell/shell.json", R"({"ammo_type": "AMMO_Projectile",
            "fx_trail": {"filename": "/qv/effects/specs/tracer.pfx"},
            "events": {"collided": {"effect_spec": "/qv/effects/specs/impact.pfx"}}})");
        write("/qv/ammo/lance/lance.json", R"({"ammo_type": "AMMO_Beam",
            "fx_beam_spec": "/qv/effects/specs/lance.pfx", "fx_collision_spec": "/qv/effects/specs/impact.pfx"})");
        write("/qv/effects/blast.json", R"({"spawn_response": {"effect_spec": "/qv/effects/specs/impact.pfx"}})");

        world = std::make_unique<client::ClientWorld>(&driver, &audio);
        world->specLib = lib.get();
        world->mainQueue = &completions;
        world->setupScene({renderer.get(), lib.get(), nullptr, nullptr, true});
        army.id = 100;
        army.index = 0;
        army.primary_color = {0, 255, 0, 255};
        armyEntity = std::make_unique<client::ClientArmy>(*world, army);
        world->viewer.visionArmyIds = {100};

        viewport = renderer->createSceneViewport(0, 0, kSide, kSide, &world->getRenderDomain()->getAspect().getScene());
        viewport->setColor({0, 0, 0, 1});
        viewport->setProjection(ky::Mat4::orthographic(1, 0, kSide, 0, kSide, -100, 100));
        viewport->setView(ky::Mat4::fromTranslation({0, 0, -50}));
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        renderer->addViewport(viewport.get());
    }
    void TearDown() override
    {
        rounds.clear();
        beams.clear();
        blasts.clear();
        armyEntity.reset();
        world.reset();
        viewport = nullptr;
        chain = nullptr;
        settle();
        lib.reset();
        texturePool.reset();
        resources.reset();
        pool.run();
        renderer.reset();
        GLFixture::TearDown();
    }

    void write(const std::string& path, const std::string& text) { files.root.write(path.substr(1), text); }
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
        write(path, std::string(bytes.begin(), bytes.end()));
    }
    void settle()
    {
        for (int i = 0; i < 8; ++i) {
            pool.run();
            completions.run();
        }
    }
    // One frame: the world's effects move on and write their records
    // between the renderer's frame start and its present, seen from above.
    void frame()
    {
        renderer->beginFrame();
        world->getRenderDomain()->getAspect().getParticleWorld().update(1.0f / 60.0f, nullptr,
                                                                      {ParticleViewer{{32, 32, 50}}});
        renderer->present();
    }
    int lit(int x, int y, int channel) { return pixel(x, y)[size_t(channel)]; }

    client::ClientProjectile& projectile(int32_t id, ky::Vec3<float> at)
    {
        auto s = std::make_unique<client::ProjectileState>();
        s->id = id;
        s->specid = "/qv/ammo/shell/shell.json";
        s->army = 100;
        s->built_frac = 1;
        s->pos = at;
        s->orient = {0, 0, 0, 1};
        s->observability_flags.setWord(0, 4);
        projectileStates.push_back(std::move(s));
        rounds.push_back(std::make_unique<client::ClientProjectile>(*world, *projectileStates.back()));
        return *rounds.back();
    }
    client::ProjectileState& state(client::ClientProjectile& p)
    {
        return const_cast<client::ProjectileState&>(p.projectileState());
    }

    spec_test::LogCapture log;
    NoPresent presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::ThreadSafeTaskQueue pool;
    ky::ThreadSafeTaskQueue completions;
    VexaResourceFormat vexaFormat{false};
    std::unique_ptr<ResourceSystemImpl> resources;
    std::unique_ptr<TexturePool> texturePool;
    std::unique_ptr<SpecLib> lib;
    NullAudioWrapper audio;
    std::unique_ptr<client::ClientWorld> world;
    client::ArmyState army;
    std::unique_ptr<client::ClientArmy> armyEntity;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::RenderChain> chain;
    std::vector<std::unique_ptr<client::ProjectileState>> projectileStates;
    std::vector<std::unique_ptr<client::ClientProjectile>> rounds;
    std::vector<std::unique_ptr<client::BeamState>> beams_;
    std::vector<std::unique_ptr<client::ClientBeam>> beams;
    std::vector<std::unique_ptr<client::AudioVisualEffectState>> blastStates;
    std::vector<std::unique_ptr<client::ClientAudioVisualEffect>> blasts;
};

// A launched round lays its trail in its army's colour where its history
// puts it, and the trail follows it; its collision leaves the impact effect
// where it hit, which stays when the round flies on. The round goes: its
// trail fades out with it, the impact plays out on its own.
TEST_F(WeaponEffectDraw, ARoundsTrailFollowsItAndItsImpactStaysWhereItHit)
{
    client::ClientProjectile& p = projectile(1, {16, 32, 0});
    settle();
    ASSERT_NE(p.getSpec(), nullptr) << log.all();
    p.stateChanged(client::ClientProjectile::kPositionBit, viewpointtest::at(0.1f, 0.1f));
    frame();
    frame();
    // The tracer: a green square of 4 around (16, 32).
    EXPECT_EQ(lit(16, 32, 1), 255);
    EXPECT_EQ(lit(16, 32, 0), 0);
    EXPECT_EQ(pixel(16, 38), kBlack);

    // It flies to (40, 32) and hits there.
    state(p).pos = {40, 32, 0};
    p.stateChanged(client::ClientProjectile::kPositionBit, viewpointtest::at(0.2f, 0.1f));
    state(p).events.fresh = {{20, ::AmmoEvent::Collided}};
    p.stateChanged(client::ClientProjectile::kEventsBit, viewpointtest::at(0.2f, 0.1f));
    frame();
    frame();
    EXPECT_EQ(pixel(16, 32), kBlack) << "the trail left with its round";
    EXPECT_EQ(pixel(40, 32), (Px{255, 255, 0, 255})) << "the tracer over the impact";
    EXPECT_EQ(pixel(44, 36), (Px{255, 0, 0, 255})) << "the impact, 12 across";
    EXPECT_EQ(pixel(47, 32), kBlack);

    // On to (24, 16): the impact stays where it hit.
    state(p).pos = {24, 16, 0};
    p.stateChanged(client::ClientProjectile::kPositionBit, viewpointtest::at(0.3f, 0.1f));
    frame();
    EXPECT_EQ(pixel(40, 32), (Px{255, 0, 0, 255}));
    EXPECT_EQ(pixel(24, 16), (Px{0, 255, 0, 255}));
    EXPECT_FALSE(log.contains("ERROR")) << log.all();
}

// A seen beam draws its line from its origin to its termination and its
// collision effect at the termination.
TEST_F(WeaponEffectDraw, ABeamDrawsItsLineAndItsCollisionAtItsEnd)
{
    auto s = std::make_unique<client::BeamState>();
    s->id = 2;
    s->specid = "/qv/ammo/lance/lance.json";
    s->army = 100;
    s->origin = {8, 48, 0};
    s->termination = {56, 48, 0};
    s->observability_flags.setWord(0, 4);
    beams_.push_back(std::move(s));
    beams.push_back(std::make_unique<client::ClientBeam>(*world, *beams_.back()));
    settle();
    ASSERT_NE(beams.back()->getSpec(), nullptr) << log.all();
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_EQ(lit(20, 48, 2), 255) << "the blue line";
    EXPECT_EQ(lit(40, 47, 2), 255);
    EXPECT_EQ(pixel(20, 54), kBlack);
    EXPECT_EQ(lit(56, 53, 0), 255) << "the red collision, 12 across, at the end";
    EXPECT_EQ(pixel(8, 40), kBlack);
    EXPECT_FALSE(log.contains("ERROR")) << log.all();
}

// An explosion the server placed plays its spawn effect where it stands,
// and stops drawing when it goes.
TEST_F(WeaponEffectDraw, AnExplosionPlaysWhereTheServerPlacedIt)
{
    auto s = std::make_unique<client::AudioVisualEffectState>();
    s->id = 3;
    s->specid = "/qv/effects/blast.json";
    s->pos = {48, 16, 0};
    s->orient = {0, 0, 0, 1};
    s->spawn = 1.0f;
    s->observability_flags.setWord(0, 4);
    blastStates.push_back(std::move(s));
    blasts.push_back(
        std::make_unique<client::ClientAudioVisualEffect>(*world, *blastStates.back(), viewpointtest::at(1.0f)));
    settle();
    ASSERT_NE(blasts.back()->getSpec(), nullptr) << log.all();
    frame();
    frame();
    EXPECT_EQ(pixel(48, 16), (Px{255, 0, 0, 255}));
    EXPECT_EQ(pixel(53, 21), (Px{255, 0, 0, 255})) << "12 across";
    EXPECT_EQ(pixel(48, 23), kBlack);
    EXPECT_EQ(pixel(16, 16), kBlack);
    blasts.clear();
    frame();
    frame();
    EXPECT_EQ(pixel(48, 16), kBlack);
    EXPECT_FALSE(log.contains("ERROR")) << log.all();
}

}  // namespace
}  // namespace vorl

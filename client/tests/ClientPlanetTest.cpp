// The client planet over a real planet builder: its parameters, outer
// radius and terrain flag from the builder, its transforms (float and
// double) and their inverses, the gravity well, the interface change
// counter per state bit, the alive state with the features on it, hovering
// through its circle overlay, and its ten direct systems in the world's
// post-update.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <memory>
#include <vector>

#include "EffectTestSupport.h"
#include "ViewpointSupport.h"
#include "cmake/TestPaths.h"
#include "client/audio/NullAudioWrapper.h"
#include "client/audio/WorldAudioDriver.h"
#include "client/effects/BeamParticleGroup.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/effects/ParticleSystemSet.h"
#include "client/effects/ParticleWorld.h"
#include "client/entities/ParticleSystemDirect.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/CircleOverlay.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientWorld.h"
#include "PlanetBuildSupport.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/tests/SpecTestUtil.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using namespace viewpointtest;

// One small planet built once for the program.
class ClientPlanetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { builder = planettest::smallBuiltPlanet(); }
    static void TearDownTestSuite() { planettest::releaseSmallPlanet(); }
    static PlanetBuilder* builder;
};
PlanetBuilder* ClientPlanetTest::builder = nullptr;

TEST_F(ClientPlanetTest, ParametersRadiusAndTerrainComeFromTheBuilderOfItsIndex)
{
    ASSERT_NE(builder, nullptr);
    client::ClientWorld world(nullptr, nullptr);
    world.planetBuilders = {nullptr, builder};
    client::PlanetState withBuilder, without;
    withBuilder.id = 5;
    withBuilder.config_index = 1;
    without.id = 6;
    without.config_index = 0;
    client::ClientPlanet planet(world, withBuilder, at(0));
    client::ClientPlanet bare(world, without, at(0));
    EXPECT_EQ(planet.getBuilder(), builder);
    EXPECT_EQ(planet.getPlanetParams(), builder->config.get());
    EXPECT_EQ(planet.getOuterRadius(), 100.0f + 400.0f);
    EXPECT_TRUE(planet.hasTerrain());
    ASSERT_NE(planet.getCircleOverlay(), nullptr);
    EXPECT_EQ(planet.getCircleOverlay()->getRadius(), 100.0f);
    EXPECT_EQ(bare.getPlanetParams(), nullptr);
    EXPECT_EQ(bare.getOuterRadius(), 400.0f);
    EXPECT_FALSE(bare.hasTerrain());
    // The interface default reads the parameters' radius.
    const client::AbstractPlanet& abstract = planet;
    EXPECT_EQ(abstract.AbstractPlanet::getOuterRadius(), 100.0f);
    EXPECT_EQ(world.findPlanet(5), &planet);
    EXPECT_EQ(world.planetByIndex(0), &bare);
    EXPECT_EQ(planet.updateIndex >= 0, true) << "planets are in the frame list";
}

// The stream may bring a system's planets in any order: each takes the
// world's slot of its planet index (which the binder's planet orders and
// the page's planet lists go by), the slots between stay empty until their
// planets come, a deleted planet leaves its slot empty for the next of
// that index, and a planet whose slot is taken or out of range still gets
// one, after the others.
TEST_F(ClientPlanetTest, EachPlanetTakesTheSlotOfItsIndexInWhateverOrderItComes)
{
    client::ClientWorld world(nullptr, nullptr);
    std::vector<client::PlanetState> states(5);
    const int32_t indices[] = {2, 0, 2, -1, 1};
    for (size_t i = 0; i < states.size(); ++i) {
        states[i].id = int32_t(60 + i);
        states[i].config_index = indices[i];
    }
    using Slots = std::vector<client::ClientPlanet*>;
    auto third = std::make_unique<client::ClientPlanet>(world, states[0], at(0));
    EXPECT_EQ(world.planets, (Slots{nullptr, nullptr, third.get()}));
    auto first = std::make_unique<client::ClientPlanet>(world, states[1], at(0));
    EXPECT_EQ(world.planets, (Slots{first.get(), nullptr, third.get()}));
    auto again = std::make_unique<client::ClientPlanet>(world, states[2], at(0));
    auto negative = std::make_unique<client::ClientPlanet>(world, states[3], at(0));
    EXPECT_EQ(world.planets, (Slots{first.get(), nullptr, third.get(), again.get(), negative.get()}));
    third.reset();
    EXPECT_EQ(world.planets[2], nullptr);
    auto second = std::make_unique<client::ClientPlanet>(world, states[4], at(0));
    EXPECT_EQ(world.planets[1], second.get());
    third = std::make_unique<client::ClientPlanet>(world, states[0], at(0));
    EXPECT_EQ(world.planets[2], third.get());
    for (size_t slot = 0; slot < 3; ++slot)
        EXPECT_EQ(world.planets[slot]->planetIndex(), int32_t(slot));
}

TEST_F(ClientPlanetTest, TransformsAndTheirInversesInBothPrecisions)
{
    client::ClientWorld world(nullptr, nullptr);
    client::PlanetState s;
    s.id = 5;
    s.pos = {1000, -250, 40};
    s.orient = ky::Quat<float>::fromAxisAngle({1, 2, 3}, 0.7f);
    client::ClientPlanet planet(world, s, at(0));
    EXPECT_EQ(planet.getPosition(), s.pos);

    const ky::Vec3<float> local{10, 20, 30};
    const ky::Vec3<float> inWorld = planet.getWorldMatrix().transformPoint(local);
    const ky::Vec3<float> expected = ky::Quat<float>::rotate(s.orient, local) + s.pos;
    EXPECT_NEAR(inWorld.x, expected.x, 1e-3);
    EXPECT_NEAR(inWorld.y, expected.y, 1e-3);
    EXPECT_NEAR(inWorld.z, expected.z, 1e-3);
    const ky::Vec3<float> back = planet.getInverseWorldMatrix().transformPoint(inWorld);
    EXPECT_NEAR(back.x, local.x, 1e-3);
    EXPECT_NEAR(back.y, local.y, 1e-3);
    EXPECT_NEAR(back.z, local.z, 1e-3);

    const client::DMat4 w = planet.getWorldTransform();
    const client::DMat4 inv = planet.getInverseWorldTransform();
    const ky::Mat4 wf = planet.getWorldMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(w[size_t(i)], wf.m[i], 1e-3) << i;
    // inv · w is the identity, to the float quaternion's unit length.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += inv[size_t(4 * k + r)] * w[size_t(4 * c + k)];
            EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-6) << r << "," << c;
        }

    // The gravity well is found by id; none, or an unknown id, is null.
    client::PlanetState sun;
    sun.id = 9;
    sun.config_index = 1;
    client::ClientPlanet well(world, sun, at(0));
    EXPECT_EQ(planet.findGravWellEntity(), nullptr);
    s.orbital_parameters.gravWell = 9;
    EXPECT_EQ(planet.findGravWellEntity(), &well);
    s.orbital_parameters.gravWell = 77;
    EXPECT_EQ(planet.findGravWellEntity(), nullptr);
}

TEST_F(ClientPlanetTest, StateBitsCountInterfaceChangesAndDeathReachesTheFeatures)
{
    client::ClientWorld world(nullptr, nullptr);
    int hookCalls = 0;
    world.viewer.planetsChanged = [&] { ++hookCalls; };
    client::PlanetState s;
    s.id = 5;
    client::ClientPlanet planet(world, s, at(0));
    EXPECT_TRUE(planet.terrainShown());
    const uint32_t start = world.viewer.planetChangeCounter;
    EXPECT_EQ(start, 1u) << "the alive state at construction";

    struct Case {
        uint64_t mask;
        uint32_t changes;
    };
    const Case cases[] = {
        {1u << 7, 1}, {1u << 8, 1}, {1u << 9, 1}, {1u << 10, 1}, {1u << 11, 1}, {1u << 12, 1},
        {0x3F80, 6},  // bits 7 to 12 at once
        {0x7F, 0},    // position, orientation, heights, orbits, celestial state
    };
    for (const Case& c : cases) {
        const uint32_t before = world.viewer.planetChangeCounter;
        planet.stateChanged(c.mask, at(0));
        EXPECT_EQ(world.viewer.planetChangeCounter - before, c.changes) << std::hex << c.mask;
    }
    EXPECT_EQ(uint32_t(hookCalls), world.viewer.planetChangeCounter);

    // Features on the planet update their observability when it dies or
    // lives again; other entities in the tree do not.
    struct Watcher final : client::ClientEntity {
        Watcher(client::ClientWorld& w, const client::ViewpointObjectState& st) : ClientEntity(w, st, 2) {}
        void updateObservability() override { ++calls; }
        int calls = 0;
    };
    client::FeatureState fs;
    fs.id = 20;
    client::ClientFeature feature(world, fs);
    client::FeatureState ws;
    ws.id = 21;
    Watcher other(world, ws);
    planet.featureTree.insert({{0, 0, 0}, {1, 1, 1}}, &feature, 1);
    planet.featureTree.insert({{0, 0, 0}, {1, 1, 1}}, &other, 1);
    s.dead = true;
    planet.stateChanged(client::ClientPlanet::kDeadBit, at(0));
    EXPECT_FALSE(planet.isAlive());
    EXPECT_FALSE(planet.terrainShown());
    EXPECT_EQ(other.calls, 0) << "not a feature";
    s.dead = false;
    planet.stateChanged(client::ClientPlanet::kDeadBit, at(0));
    EXPECT_TRUE(planet.terrainShown());
    planet.featureTree.clear();
}

TEST_F(ClientPlanetTest, HoverGoesThroughTheCircleOverlay)
{
    client::ClientWorld world(nullptr, nullptr);
    client::PlanetState s;
    s.id = 5;
    s.pos = {7, 8, 9};
    client::ClientPlanet planet(world, s, at(0));
    client::CircleOverlay& circle = *planet.getCircleOverlay();
    circle.setStateByName("potential_target");
    planet.setHovered(true);
    EXPECT_TRUE(planet.isHovered());
    EXPECT_EQ(circle.getState(), client::CircleOverlay::HoveredTarget);
    planet.setHovered(false);
    EXPECT_EQ(circle.getState(), client::CircleOverlay::PotentialTarget);
    planet.frameUpdate(1, 0, false, false);
    EXPECT_EQ(circle.getCanvas().transform.translation(), s.pos) << "the circle follows the planet";
}

// The red hover look pulses in over the frames' displayed steps (backward
// steps count too): 0.5 + 1.5 a second up to 1, where it stays; a circle
// in any other state is left alone, and a new hover starts again at 0.5.
TEST_F(ClientPlanetTest, TheHoverCirclePulsesUpToFullOpacity)
{
    client::ClientWorld world(nullptr, nullptr);
    client::PlanetState s;
    s.id = 5;
    client::ClientPlanet planet(world, s, at(0));
    client::CircleOverlay& circle = *planet.getCircleOverlay();
    auto colourAlpha = [&] { return circle.getQuad().material->parameters().vectors.at("Color")[3]; };
    circle.setStateByName("potential_target");
    planet.frameUpdate(1, 0.2f, false, false);
    EXPECT_EQ(circle.getAlpha(), 0.5f) << "not hovered";
    planet.setHovered(true);
    struct Frame {
        float step;
        float alpha;
    };
    for (const Frame f : {Frame{0.1f, 0.65f}, Frame{-0.1f, 0.8f}, Frame{0, 0.8f}, Frame{0.1f, 0.95f},
                          Frame{0.1f, 1.0f}, Frame{0.5f, 1.0f}}) {
        planet.frameUpdate(1, f.step, false, false);
        EXPECT_NEAR(circle.getAlpha(), f.alpha, 1e-6f) << f.step;
        EXPECT_NEAR(colourAlpha(), f.alpha, 1e-6f) << f.step;
        EXPECT_EQ(circle.getState(), client::CircleOverlay::HoveredTarget);
    }
    planet.setHovered(false);
    planet.frameUpdate(1, 0.2f, false, false);
    EXPECT_EQ(circle.getState(), client::CircleOverlay::PotentialTarget);
    planet.setHovered(true);
    EXPECT_EQ(circle.getAlpha(), 0.5f);
    // A third of a second of 60 Hz frames takes it from 0.5 to 1; it stays.
    for (int i = 0; i < 19; ++i)
        planet.frameUpdate(1, 1.0f / 60, false, false);
    EXPECT_LT(circle.getAlpha(), 1.0f);
    for (int i = 0; i < 3; ++i)
        planet.frameUpdate(1, 1.0f / 60, false, false);
    EXPECT_EQ(circle.getAlpha(), 1.0f);
}

// A world with a scene (the null renderer's) and a spec library over the
// client's own pole and planet-weapon effect files, with the silent audio
// back end; planets take the shared small planet's builder (radius 100).
struct EffectWorld {
    explicit EffectWorld(PlanetBuilder* builder)
    {
        for (const char* name : {"pole_north", "pole_south", "metal_planet_charge", "metal_planet_charge_back",
                                 "metal_planet_fire", "metal_planet_fire_back"}) {
            const std::string path = std::string("/qv/effects/specs/") + name + ".pfx";
            std::ifstream in(qvtest::sourceDir() + "/client/media" + path);
            std::stringstream text;
            text << in.rdbuf();
            files.write(path.substr(1), text.str());
        }
        disk->mount(files.path(), "/", false);
        resources = std::make_unique<vorl::ResourceSystemImpl>(disk, pool);
        lib = std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, nullptr, nullptr, pool, nullptr);
        client::WorldScene scene;
        scene.renderer = &renderer;
        scene.noSun = true;
        world.setupScene(scene);
        world.specLib = lib.get();
        world.planetBuilders = {builder};
    }
    ~EffectWorld()
    {
        planets.clear();
        pool.run();
    }
    client::ClientPlanet& add(int32_t id, const ky::Vec3<float>& pos)
    {
        auto s = std::make_unique<client::PlanetState>();
        s->id = id;
        s->pos = pos;
        s->config_index = 0;
        states.push_back(std::move(s));
        planets.push_back(std::make_unique<client::ClientPlanet>(world, *states.back(), at(0)));
        return *planets.back();
    }
    client::PlanetState& stateOf(size_t i) { return *states[i]; }

    spec_test::TempDir files;
    ky::ThreadSafeTaskQueue pool;
    ky::Ref<vorl::Filesystem> disk = vorl::createNativeFilesystem(false);
    std::unique_ptr<vorl::ResourceSystemImpl> resources;
    std::unique_ptr<vorl::SpecLib> lib;
    vorl::AsyncParallelForDriver driver{2};
    vorl::ren::NullRenderer renderer;
    vorl::NullAudioWrapper audio;
    client::ClientWorld world{&driver, &audio};
    std::vector<std::unique_ptr<client::PlanetState>> states;
    std::vector<std::unique_ptr<client::ClientPlanet>> planets;
};

ky::Vec3<float> placeOf(const vorl::ParticleSystemHandle& h)
{
    return h->getWorldTransform().transformPoint({0, 0, 0});
}

// The two pole beacons: made with the planet in its "AR_ui_particles"
// world (not its scene's), each frame placed just outside the outer
// radius, the south one turned to point out of its pole; they go with the
// planet. A world without the effect files makes none.
TEST_F(ClientPlanetTest, PoleEffectsSitOutsideBothPoles)
{
    ASSERT_NE(builder, nullptr);
    EffectWorld w(builder);
    client::ClientPlanet& planet = w.add(5, {0, 2000, 0});
    const vorl::ParticleSystemHandle north = planet.poleEffect(true), south = planet.poleEffect(false);
    ASSERT_TRUE(north && south);
    vorl::ParticleWorld& ui =
        planet.getRenderDomain()->getSceneAspect(w.world.layerName(client::ClientWorld::LayerUiParticles))
            .getParticleWorld();
    EXPECT_EQ(north->getWorld(), &ui);
    EXPECT_EQ(south->getWorld(), &ui);
    EXPECT_NE(&ui, &planet.getRenderDomain()->getAspect().getParticleWorld());
    EXPECT_EQ(north->getSpec(), w.lib->get<vorl::ParticleSystemSpec>(client::ClientPlanet::kPoleNorthEffect));
    EXPECT_EQ(south->getSpec(), w.lib->get<vorl::ParticleSystemSpec>(client::ClientPlanet::kPoleSouthEffect));
    planet.frameUpdate(1, 0.1f, false, false);
    const float outer = planet.getOuterRadius();
    EXPECT_EQ(outer, 500.0f);
    EXPECT_EQ(placeOf(north), (ky::Vec3<float>{0, 0, outer}));
    EXPECT_EQ(placeOf(south), (ky::Vec3<float>{0, 0, -outer}));
    // Each one's own +z points away from the planet.
    EXPECT_EQ(north->getWorldTransform().transformPoint({0, 0, 1}), (ky::Vec3<float>{0, 0, outer + 1}));
    EXPECT_NEAR(south->getWorldTransform().transformPoint({0, 0, 1}).z, -outer - 1, 1e-3f);
    w.planets.clear();
    EXPECT_FALSE(north) << "gone with the planet";
    EXPECT_FALSE(south);

    client::ClientWorld bare(nullptr, nullptr);
    client::PlanetState s;
    s.id = 6;
    client::ClientPlanet without(bare, s, at(0));
    without.frameUpdate(1, 0.1f, false, false);
    EXPECT_FALSE(without.poleEffect(true));
    EXPECT_FALSE(without.poleEffect(false));
}

// A planet weapon through idle, aiming, firing and idle again, then firing
// at a planet the world lacks: the charge effects and loop live while it
// aims, the beam, fire effects and laser loop while it fires at a planet
// of the world, and each ends with its state (effects stop looping and fade
// out). The beam runs from the planet's centre toward the target in the
// planet's own frame, and reaches the frame's lines each frame it fires.
TEST_F(ClientPlanetTest, APlanetWeaponsEffectsFollowItsState)
{
    ASSERT_NE(builder, nullptr);
    EffectWorld w(builder);
    client::ClientPlanet& planet = w.add(5, {0, 2000, 0});
    w.add(6, {3000, 2000, 0});
    client::PlanetState& s = w.stateOf(0);
    using P = client::ClientPlanet;
    const float r = 100;
    const auto frame = [&](PlanetWeaponState state, uint32_t target) {
        s.weapon_info.state = state;
        s.weapon_info.targetPlanet = target;
        w.world.viewer.frameLines.clear();
        planet.frameUpdate(1, 0.1f, false, false);
    };

    frame(PlanetWeaponState::Idle, 6);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_FALSE(planet.metalEffect(i)) << i;
    EXPECT_EQ(planet.metalSound(P::ChargeLoop), nullptr);
    EXPECT_EQ(planet.getMetalBeam(), nullptr);

    frame(PlanetWeaponState::Aiming, 6);
    const vorl::ParticleSystemHandle charge = planet.metalEffect(P::ChargeEffect),
                                     chargeBack = planet.metalEffect(P::ChargeBackEffect);
    ASSERT_TRUE(charge && chargeBack);
    EXPECT_EQ(charge->getWorld(), planet.getParticleSet()->world);
    EXPECT_EQ(placeOf(charge), (ky::Vec3<float>{0, 0, r}));
    EXPECT_EQ(placeOf(chargeBack), (ky::Vec3<float>{0, 0, -r}));
    EXPECT_NEAR(chargeBack->getWorldTransform().transformPoint({0, 0, 1}).z, -r - 1, 1e-3f) << "turned outward";
    client::WorldAudioHandle* chargeLoop = planet.metalSound(P::ChargeLoop);
    ASSERT_NE(chargeLoop, nullptr);
    EXPECT_TRUE(chargeLoop->interplanetary) << "heard from every planet";
    EXPECT_EQ(chargeLoop->getPlanet(), 5);
    EXPECT_EQ(chargeLoop->getPosition(), (ky::Vec3<float>{0, 0, r}));
    EXPECT_FALSE(planet.metalEffect(P::FireEffect));
    EXPECT_EQ(planet.getMetalBeam(), nullptr);
    frame(PlanetWeaponState::Aiming, 6);
    EXPECT_EQ(planet.metalEffect(P::ChargeEffect).get(), charge.get()) << "made once";
    EXPECT_EQ(planet.metalSound(P::ChargeLoop), chargeLoop);

    frame(PlanetWeaponState::Firing, 6);
    EXPECT_FALSE(planet.metalEffect(P::ChargeEffect));
    EXPECT_FALSE(planet.metalEffect(P::ChargeBackEffect));
    ASSERT_TRUE(charge) << "left to end by itself";
    EXPECT_FALSE(charge->active);
    EXPECT_FALSE(chargeBack->active);
    EXPECT_EQ(planet.metalSound(P::ChargeLoop), nullptr);
    vorl::BeamParticleGroup* beam = planet.getMetalBeam();
    ASSERT_NE(beam, nullptr);
    EXPECT_EQ(beam->uvLength, 6400.0f);
    EXPECT_EQ(beam->segmentParamB, -5.0f);
    ASSERT_EQ(beam->nodes.size(), 2u);
    const vorl::BeamNode& from = beam->nodes[0];
    const vorl::BeamNode& to = beam->nodes[1];
    EXPECT_EQ((std::vector<float>{from.x, from.y, from.z, from.width, from.r, from.g, from.b, from.a}),
              (std::vector<float>{0, 0, 0, 80, 6, 23.75f, 25, 1}));
    EXPECT_NEAR(to.x, 500000, 1.0f) << "toward the target in the planet's frame";
    EXPECT_NEAR(to.y, 0, 1.0f);
    EXPECT_NEAR(to.z, 0, 1.0f);
    EXPECT_EQ((std::vector<float>{to.width, to.r, to.g, to.b, to.a}), (std::vector<float>{80, 6, 23.75f, 25, 0}));
    ASSERT_EQ(w.world.viewer.frameLines.size(), 1u);
    EXPECT_EQ(w.world.viewer.frameLines[0].get(), beam);
    const vorl::ParticleSystemHandle fire = planet.metalEffect(P::FireEffect),
                                     fireBack = planet.metalEffect(P::FireBackEffect);
    ASSERT_TRUE(fire && fireBack);
    EXPECT_EQ(placeOf(fire), (ky::Vec3<float>{0, 0, r}));
    EXPECT_EQ(placeOf(fireBack), (ky::Vec3<float>{0, 0, -r}));
    EXPECT_NEAR(fire->targetPoint.x, 500000, 1.0f);
    client::WorldAudioHandle* laser = planet.metalSound(P::LaserFire);
    ASSERT_NE(laser, nullptr);
    EXPECT_TRUE(laser->interplanetary);
    EXPECT_EQ(planet.metalSound(1), nullptr);
    EXPECT_EQ(planet.metalSound(3), nullptr);

    // The target leaves the world's view: nothing changes, nothing drawn.
    frame(PlanetWeaponState::Firing, 99);
    EXPECT_EQ(planet.getMetalBeam(), beam);
    EXPECT_EQ(beam->nodes.size(), 2u);
    EXPECT_TRUE(w.world.viewer.frameLines.empty());
    EXPECT_EQ(planet.metalEffect(P::FireEffect).get(), fire.get());
    EXPECT_EQ(planet.metalSound(P::LaserFire), laser);

    frame(PlanetWeaponState::Idle, 6);
    EXPECT_EQ(planet.getMetalBeam(), nullptr);
    EXPECT_TRUE(w.world.viewer.frameLines.empty());
    EXPECT_FALSE(planet.metalEffect(P::FireEffect));
    EXPECT_FALSE(planet.metalEffect(P::FireBackEffect));
    ASSERT_TRUE(fire);
    EXPECT_FALSE(fire->active);
    EXPECT_FALSE(fireBack->active);
    EXPECT_EQ(planet.metalSound(P::LaserFire), nullptr);

    // Aiming again makes new charge effects.
    frame(PlanetWeaponState::Aiming, 6);
    EXPECT_TRUE(planet.metalEffect(P::ChargeEffect));
    EXPECT_NE(planet.metalEffect(P::ChargeEffect).get(), charge.get());
}

TEST_F(ClientPlanetTest, TenDirectSystemsStageAndCommitInThePostUpdate)
{
    streamtest::StreamFixture f;
    vorl::Profiler profiler;
    client::ClientInterface interface;
    client::Client c(nullptr, nullptr, &interface, nullptr, *f.viewer, profiler);
    client::ClientWorld& w = c.getWorld();
    ky::Ref<effects_test::MemoryParticleSystem> renderer(new effects_test::MemoryParticleSystem);
    w.makeDirectSystems(renderer);
    client::PlanetState s;
    s.id = 5;
    auto planet = std::make_unique<client::ClientPlanet>(w, s, at(0));
    EXPECT_EQ(renderer->collections.size(), 2u + client::ClientPlanet::kDirectSystems);
    auto group = planet->directSystem(0).getIconGroup(vorl::MaterialData::create("particle_icon"), "icon");
    vorl::ParticleDirect::ScreenIcon r;
    r.sizePx = 32;
    group->stage(planet->lock, r);
    c.postUpdate();
    EXPECT_EQ(group->stagedCount(), 0u) << "cleared before the post-updates";
    group->stage(planet->lock, r);
    group->stage(planet->lock, r);
    // Staged after the clear, as entities do in their post-update: the
    // commit takes them.
    renderer->endFrame();
    planet->commitDirectSystems();
    auto* g = static_cast<effects_test::MemoryParticleGroup*>(group->rendererGroup());
    EXPECT_EQ(g->records(), 2u);
    EXPECT_EQ(g->record(0)[3], 32.0f);
    group = nullptr;
    planet.reset();  // its systems go with it
}

}  // namespace

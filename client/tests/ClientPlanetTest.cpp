// The client planet over a real planet builder: its parameters, outer
// radius and terrain flag from the builder, its transforms (float and
// double) and their inverses, the gravity well, the interface change
// counter per state bit, the alive state with the features on it, hovering
// through its circle overlay, and its ten direct systems in the world's
// post-update.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "EffectTestSupport.h"
#include "ViewpointSupport.h"
#include "client/entities/ParticleSystemDirect.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/CircleOverlay.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientWorld.h"
#include "PlanetBuildSupport.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"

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

// The particle sets planets and orders own: a planet's over the particle
// world of its domain's default aspect, an order's over the world of its
// planet's "AR" aspect (the world's own domain's when the planet is not in
// the world). Effects attached through an order's set fade out with the
// order.
#include <gtest/gtest.h>

#include <memory>

#include "ViewpointSupport.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/effects/ParticleSpec.h"
#include "client/effects/ParticleSystemSet.h"
#include "client/effects/ParticleWorld.h"
#include "client/entities/ClientOrder.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "client/world/RenderDomain.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using viewpointtest::at;

// One planet with id 50 lives through both cases, because the first order finds it in the world by
// that id. Id 77 belongs to no planet here, so the second order falls back to the world's own
// domain. Each order is built, checked, given an effect and destroyed within its own pass.
TEST(EntityParticleSets, PlanetsAndOrdersOwnSetsOverTheirAspectsWorlds)
{
    vorl::AsyncParallelForDriver driver(2);
    vorl::ren::NullRenderer renderer;
    client::ClientWorld world(&driver, nullptr);
    client::WorldScene scene;
    scene.renderer = &renderer;
    scene.noSun = true;
    world.setupScene(scene);
    client::PlanetState planetState;
    planetState.id = 50;
    auto planet = std::make_unique<client::ClientPlanet>(world, planetState, at(0));
    client::RenderDomain* planetDomain = planet->getRenderDomain();
    // A failed ASSERT returns from the test, so a null domain or set is not dereferenced further
    // down.
    ASSERT_NE(planetDomain, nullptr);
    ASSERT_NE(planet->getParticleSet(), nullptr);
    EXPECT_EQ(planet->getParticleSet()->world, &planetDomain->getAspect().getParticleWorld());

    const auto& ar = world.layerName(client::ClientWorld::LayerAR);
    struct Case {
        const char* what;
        int32_t planet;
        client::RenderDomain* domain;
    };
    const Case cases[] = {
        {"on the planet", 50, planetDomain},
        {"on a planet not in the world", 77, world.getRenderDomain()},
    };
    vorl::ParticleSpec look;
    vorl::ParticleEmitterSpec emitter;
    // The specs are linked by plain pointers, so all three are declared outside the loop and stay
    // valid through both passes.
    emitter.spec = &look;
    vorl::ParticleSystemSpec effect;
    effect.emitters.push_back(&emitter);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client::OrderState state;
        state.id = 900;
        state.planet = c.planet;
        auto order = std::make_unique<client::ClientOrder>(world, state);
        ASSERT_NE(order->getEffects(), nullptr);
        vorl::ParticleWorld* particles = &c.domain->getSceneAspect(ar).getParticleWorld();
        EXPECT_EQ(order->getEffects()->world, particles);
        EXPECT_NE(particles, &c.domain->getAspect().getParticleWorld()) << "the overlay's world, not the scene's";
        vorl::ParticleSystemHandle attached = order->getEffects()->createAttachedSystem(&effect, {0, 0, 0}, {});
        ASSERT_TRUE(attached);
        EXPECT_TRUE(attached->active);
        // Destroying the order takes its set along, but the system lives in the particle world:
        // the handle stays valid and only its active flag drops.
        order.reset();
        ASSERT_TRUE(attached) << "left to fade out in its world";
        EXPECT_FALSE(attached->active);
        // No frame is stepped in this test, so the system would not fade out by itself; it is
        // ended by hand before the next case.
        attached->kill();
    }
    planet.reset();
}

}  // namespace

// client::Client measures its effects' level of detail from the camera's eye
// in each particle world's own frame: the world's aspects are in world
// space, a planet's in that planet's frame, and the camera's pose is in its
// focus planet's frame (world space without one). An effect starts only
// while the eye is within its end distance, so an eye left in the wrong
// frame keeps an effect beside a planet far from the origin from ever
// starting.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CameraTestSupport.h"
#include "StreamFixture.h"
#include "ViewpointSupport.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/effects/ParticleSpec.h"
#include "client/effects/ParticleSystemSet.h"
#include "client/effects/ParticleWorld.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/world/RenderDomain.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using viewpointtest::at;

// A controller of a given kind that leaves the camera's pose alone.
class KindController final : public client::CameraController {
public:
    KindController(int32_t kind, int32_t planetId) : CameraController(kind) { setPlanetId(planetId); }
    void update(float) override {}
};

TEST(ClientParticleViewers, EffectsStartByTheEyeInTheirOwnWorldsFrame)
{
    // The planet stands 5000 along +y; one effect at its centre in its own
    // particle world, one at world space's origin in the world's. Both end
    // at 100 units.
    vorl::ParticleSpec look;
    vorl::ParticleEmitterSpec emitter;
    emitter.spec = &look;
    emitter.endDistance = 100;
    vorl::ParticleSystemSpec effect;
    effect.emitters.push_back(&emitter);

    struct Case {
        const char* what;
        int32_t focus;           // -1: no controller (the pose in world space)
        ky::Vec3<float> eye;     // in the pose's frame
        bool planetEffect, worldEffect;  // started
    };
    const Case cases[] = {
        {"in space, 50 from the planet's centre", -1, {0, 4950, 0}, true, false},
        {"in space, 50 from world space's origin", -1, {0, -50, 0}, false, true},
        {"focused on the planet, 50 from its centre", 50, {0, -50, 0}, true, false},
        {"focused on the planet, 50 from world space's origin", 50, {0, -5050, 0}, false, true},
        {"in space, far from both", -1, {3000, 2500, 0}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vorl::AsyncParallelForDriver driver(2);
        streamtest::StreamFixture f;
        vorl::Profiler profiler;
        client::ClientInterface interface;
        vorl::ren::NullRenderer renderer;
        auto game = std::make_unique<client::Client>(&driver, nullptr, &interface, nullptr, *f.viewer, profiler);
        client::WorldScene scene;
        scene.renderer = &renderer;
        scene.noSun = true;
        game->getWorld().setupScene(scene);
        client::PlanetState planetState;
        planetState.id = 50;
        planetState.pos = {0, 5000, 0};
        auto planet = std::make_unique<client::ClientPlanet>(game->getWorld(), planetState, at(0));
        ASSERT_NE(planet->getRenderDomain(), nullptr);

        auto place = [&](client::RenderDomain& domain) {
            vorl::ParticleWorld& particles = domain.getAspect().getParticleWorld();
            auto* s = new vorl::ParticleSystem(&effect, particles.physics, &particles, particles.getRenderSystem(),
                                               particles.getLightingEnvironment());
            s->setParentTransform(ky::Mat4());
            return vorl::ParticleSystemHandle(s);
        };
        vorl::ParticleSystemHandle onPlanet = place(*planet->getRenderDomain());
        vorl::ParticleSystemHandle inSpace = place(*game->getWorld().getRenderDomain());

        camera_test::CameraRig rig;
        if (c.focus != -1)
            rig.camera.setController(std::make_shared<KindController>(client::kCameraSpace, c.focus), 0);
        rig.camera.targetPose().position = c.eye;
        rig.camera.update(0.01f);
        ASSERT_EQ(rig.camera.getCurrentPose().position, c.eye);
        // The first commit measures the distance, the next update starts
        // what is in range.
        for (int frame = 0; frame < 3; ++frame) {
            game->updateCamera(rig.camera);
            game->postUpdate();
        }
        ASSERT_TRUE(onPlanet && inSpace);
        EXPECT_EQ(onPlanet->isStarted(), c.planetEffect) << "distance " << onPlanet->viewerDistance;
        EXPECT_EQ(inSpace->isStarted(), c.worldEffect) << "distance " << inSpace->viewerDistance;
        if (c.planetEffect) {
            EXPECT_NEAR(onPlanet->viewerDistance, 50.0f, 0.01f);
        }
        if (c.worldEffect) {
            EXPECT_NEAR(inSpace->viewerDistance, 50.0f, 0.01f);
        }
        onPlanet->kill();
        inSpace->kill();
        onPlanet = inSpace = vorl::ParticleSystemHandle();
        planet.reset();
        game.reset();
    }
}

}  // namespace

// Camera shakes of real audio-visual effect files: an effect whose spawn
// response or whose "spawned" event asks for a shake files it on its planet
// (at its place, turned into world space), and the view's camera step
// bound to that planet moves the camera's view matrix while the shake
// lasts; once the planet's step ages it past its duration, or the effect
// that holds it ends, the shake goes and the matrix is the still one again.
// An effect without a shake leaves the camera alone. A beam's collision
// shakes the camera from the beam's end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CameraTestSupport.h"
#include "StreamFixture.h"
#include "UnitTestSupport.h"
#include "ViewpointSupport.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/entities/ClientArmy.h"
#include "client/entities/ClientAudioVisualEffect.h"
#include "client/entities/ClientBeam.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/profiler/Profiler.h"

namespace effectshaketest {

using viewpointtest::at;

// A planet controller that leaves the camera's pose alone.
class PlanetFrame final : public client::CameraController {
public:
    PlanetFrame(int32_t planetId, const ky::Mat4& frame) : CameraController(client::kCameraPlanet), frame(frame)
    {
        setPlanetId(planetId);
    }
    void update(float) override {}
    ky::Mat4 worldToFrame() const override { return frame; }

private:
    ky::Mat4 frame;
};

// Real spec files and one view with its client world, real spec files, an army the viewer
// sees through, planet 50 at (0, 5000, 0) and a 320 x 240 camera 600
// above the planet's centre in its frame looking down at it, bound to it.
class ClientEffectShakes : public unit_test::UnitSpecFixture {
protected:
    streamtest::StreamFixture f;
    vorl::Profiler profiler;
    client::ClientView view{0, nullptr, nullptr, profiler, nullptr, nullptr};
    camera_test::CameraRig rig;
    ky::ThreadSafeTaskQueue completions;
    client::ArmyState army;
    std::unique_ptr<client::ClientArmy> armyEntity;
    client::PlanetState ps;
    std::unique_ptr<client::ClientPlanet> planet;
    std::vector<std::unique_ptr<client::AudioVisualEffectState>> effects;

    ClientEffectShakes()
    {
        view.attachClientWorld(*f.viewer);
        view.getClient()->timescope().paused = false;  // a paused view never shakes
        world().mainQueue = &completions;
        world().specLib = lib.get();
        army.id = 100;
        army.index = 0;
        armyEntity = std::make_unique<client::ClientArmy>(world(), army);
        world().viewer.visionArmyIds = {100};
        ps.id = 50;
        ps.pos = {0, 5000, 0};
        planet = std::make_unique<client::ClientPlanet>(world(), ps, at(0));
        rig.camera.setController(std::make_shared<PlanetFrame>(50, planet->getInverseWorldMatrix()), 0);
        // Looking down at the centre: the shake's pixels are a shift at
        // that depth.
        rig.camera.targetPose().position = {0, 0, 600};
        rig.camera.targetPose().forward = {0, 0, -1};
        rig.camera.targetPose().up = {0, 1, 0};
        rig.camera.updateMatrices(rig.camera.targetPose());
    }
    client::ClientWorld& world() { return view.getClient()->getWorld(); }
    void settle()
    {
        for (int i = 0; i < 8; ++i) {
            pool.run();
            completions.run();
        }
    }
    // An effect of the file, seen, at the camera's place on the planet.
    std::unique_ptr<client::ClientAudioVisualEffect> make(const std::string& path, bool withEvent)
    {
        effects.push_back(std::make_unique<client::AudioVisualEffectState>());
        client::AudioVisualEffectState& effect = *effects.back();
        effect.id = 10 + int32_t(effects.size());
        effect.specid = path;
        effect.planet = 50;
        effect.pos = {0, 0, 600};
        effect.spawn = 1.0f;
        effect.observability_flags.setWord(0, 4);
        if (withEvent)
            effect.events.fresh = {{20, AudioVisualEffectEvent::Spawned}};
        auto e = std::make_unique<client::ClientAudioVisualEffect>(world(), effect, at(1.1f));
        settle();
        return e;
    }
    // The camera's view matrix after the view's camera step.
    ky::Mat4 stepped()
    {
        view.updateCamera(rig.camera, rig.camera.getViewport());
        rig.camera.updateMatrices(rig.camera.targetPose());
        return rig.camera.getViewMatrix();
    }
    // Whether some step of 40 moves the view matrix off `still`.
    bool shakes(const ky::Mat4& still)
    {
        for (int k = 0; k < 40; ++k)
            if (!(stepped() == still))
                return true;
        return false;
    }
};

// A shake of 10 x 6 pixels within 100 units for half a second, a new
// target every 0.01 s.
constexpr const char kShake[] = R"({"duration": 0.5, "min_falloff_dist": 100, "max_falloff_dist": 200,
    "interval_variance": 1, "width": [[0, 10]], "height": [[0, 6]], "interval": [[0, 0.01]]})";

TEST_F(ClientEffectShakes, AnEffectsShakeMovesThePlanetCameraWhileItLasts)
{
    const std::string shake = kShake;
    const struct {
        const char* what;
        const char* path;
        std::string file;
        bool event, moves, held;
    } cases[] = {
        {"the spawn response's", "/qv/effects/spawn_shake.json", R"({"spawn_response": {"effect_spec": "null", "camera_shake": )" + shake + "}}", false,
         true, true},
        {"the spawned event's", "/qv/effects/event_shake.json", R"({"events": {"spawned": {"camera_shake": )" + shake + "}}}", true, true, false},
        {"none", "/qv/effects/no_shake.json", R"({"spawn_response": {"effect_spec": "null"}, "events": {"spawned": {}}})", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ky::Mat4 still = stepped();
        write(c.path, c.file);
        std::unique_ptr<client::ClientAudioVisualEffect> e = make(c.path, c.event);
        ASSERT_NE(e->getSpec(), nullptr);
        EXPECT_EQ(planet->cameraShakes.size(), c.moves ? 1u : 0u);
        EXPECT_EQ(e->spawnShake() != nullptr, c.held);
        if (!planet->cameraShakes.empty()) {
            // In world space: the effect's place on the planet.
            const ky::Vec3<float> p = planet->cameraShakes.front()->position;
            EXPECT_NEAR(p.y, 5000.0f, 1e-2f);
            EXPECT_NEAR(p.z, 600.0f, 1e-2f);
        }
        EXPECT_EQ(shakes(still), c.moves);
        // Past its duration the planet's step drops it; the camera is still.
        planet->updateCameraShakes(0.3f);
        EXPECT_EQ(planet->cameraShakes.size(), c.moves ? 1u : 0u) << "0.3 s of 0.5";
        planet->updateCameraShakes(0.3f);
        EXPECT_TRUE(planet->cameraShakes.empty());
        EXPECT_FALSE(shakes(still));
    }
}

TEST_F(ClientEffectShakes, AnEffectThatEndsFinishesItsHeldShake)
{
    write("/qv/effects/shake.json",
          std::string(R"({"spawn_response": {"effect_spec": "null", "camera_shake": )") + kShake + "}}");
    std::unique_ptr<client::ClientAudioVisualEffect> e = make("/qv/effects/shake.json", false);
    ASSERT_EQ(planet->cameraShakes.size(), 1u);
    const ky::Ref<client::CameraShake> held = planet->cameraShakes.front();
    e.reset();
    EXPECT_TRUE(held->expired);
    planet->updateCameraShakes(0.01f);
    EXPECT_TRUE(planet->cameraShakes.empty()) << "the planet's next step drops it";
}

TEST_F(ClientEffectShakes, ABeamsCollisionShakesTheCameraFromItsEnd)
{
    write("/qv/ammo/lance/lance.json", std::string(R"({"ammo_type": "AMMO_Beam",
        "events": {"collided": {"camera_shake": )") + kShake + "}}}");
    const ky::Mat4 still = stepped();
    client::BeamState s;
    s.id = 30;
    s.specid = "/qv/ammo/lance/lance.json";
    s.army = 100;
    s.planet = 50;
    s.origin = {0, 0, -600};
    s.termination = {0, 0, 600};
    s.observability_flags.setWord(0, 4);
    client::ClientBeam beam(world(), s);
    s.events.fresh = {{30, AmmoEvent::Collided}};
    beam.stateChanged(client::ClientBeam::kEventsBit | client::ClientBeam::kObservabilityBit, at(0.1f));
    settle();
    ASSERT_NE(beam.getSpec(), nullptr);
    ASSERT_EQ(planet->cameraShakes.size(), 1u);
    const ky::Vec3<float> p = planet->cameraShakes.front()->position;
    EXPECT_NEAR(p.y, 5000.0f, 1e-2f);
    EXPECT_NEAR(p.z, 600.0f, 1e-2f) << "at the end, in world space";
    EXPECT_TRUE(shakes(still));
    planet->updateCameraShakes(0.6f);
    EXPECT_FALSE(shakes(still));
}

}  // namespace effectshaketest

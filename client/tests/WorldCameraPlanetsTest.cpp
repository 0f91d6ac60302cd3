// A holodeck's cameras over the planets of its view's client world: a real
// built planet finished by its stages (the "BGTaskQueue" pool, the stock nav
// spec) in the world of a view attached to a real stream; the camera
// focuses, orbits and zooms on it through the holodeck's input, and a
// planet the world deletes leaves the cameras without a dangling pointer.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "PlanetBuildSupport.h"
#include "StreamFixture.h"
#include "ViewpointSupport.h"
#include "client/camera/PlanetCameraController.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/tests/CameraTestSupport.h"
#include "client/view/HolodeckCamera.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/platform/KeyCodes.h"
#include "vorl/platform/UIEvent.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/tests/SpecTestUtil.h"
#include "vorl/threads/ThreadPool.h"

namespace {

using namespace viewpointtest;

std::string stockNavSpec()
{
    std::ifstream in(QV_SOURCE_DIR "/server/media/qv/specs/nav.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class WorldCameraPlanets : public spec_test::SpecFixture {
protected:
    static void TearDownTestSuite() { planettest::releaseSmallPlanet(); }
    WorldCameraPlanets()
    {
        write("/qv/specs/nav.json", stockNavSpec());
        view.attachClientWorld(*f.viewer);
        client::ClientWorld& w = world();
        w.planetBuilders = {planettest::smallBuiltPlanet()};
        w.mainQueue = &main;
        w.backgroundQueue = &background;
        w.specLib = lib.get();
        holodeck.placement = {0, 0, 1, 1};
    }
    ~WorldCameraPlanets() override { main.run(); }

    client::ClientWorld& world() { return view.getClient()->getWorld(); }
    // A planet of the world at the origin, through its finishing stages.
    std::unique_ptr<client::ClientPlanet> finishedPlanet(int32_t id)
    {
        client::PlanetState s;
        s.id = id;
        s.min_ground_height = 80;
        s.max_ground_height = 120;
        auto planet = std::make_unique<client::ClientPlanet>(world(), s, at(0));
        main.run();
        planet->finishEvent().wait();
        main.run();
        return planet;
    }
    client::HolodeckCamera& cam() { return holodeck.getViewCamera(); }
    client::CameraController& active() { return *cam().getCamera().activeController(); }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            cam().update(holodeck, 320, 240, 1.0f, 0.01f, true);
    }
    void key(int32_t code, bool pressed)
    {
        vorl::UIEvent e;
        e.type = vorl::UIEvent::Key;
        e.a = code;
        e.b = pressed ? 0 : 1;
        cam().handleInputEvent(e);
    }
    ky::Json call(const std::string& name, const char* args)
    {
        std::optional<ky::Json> r = cam().callBinding(name, ky::Json::parse(args));
        EXPECT_TRUE(r) << name;
        return r.value_or(ky::Json());
    }
    ky::Vec3<float> eye() { return cam().getCamera().getCameraToWorld().translation(); }

    camera_test::TuningReset tuning;
    ky::ThreadSafeTaskQueue main;
    vorl::ThreadPool background{2, "BGTaskQueue"};
    streamtest::StreamFixture f;
    vorl::Profiler profiler;
    client::ClientInterface interface;
    client::ClientView view{0, &interface, nullptr, profiler, nullptr, nullptr};
    client::Holodeck holodeck{0, view};
};

TEST_F(WorldCameraPlanets, TheCameraOrbitsAndZoomsOnAWorldPlanet)
{
    frames(1);
    EXPECT_TRUE(cam().cameraPlanets().empty()) << "no planet yet";
    std::unique_ptr<client::ClientPlanet> planet = finishedPlanet(5);
    const std::vector<client::CameraPlanet*> planets = cam().cameraPlanets();
    ASSERT_EQ(planets.size(), 1u);
    client::CameraPlanet& seen = *planets[0];
    EXPECT_EQ(seen.entityId(), 5);
    EXPECT_TRUE(seen.isReady());
    EXPECT_EQ(seen.radius(), 100.0f);
    EXPECT_EQ(seen.outerRadius(), 500.0f);
    EXPECT_EQ(cam().cameraPlanets()[0], &seen) << "a record keeps its address while its planet lives";
    // The terrain answers the cameras' ray casts, in the planet's frame.
    const std::optional<client::PlanetRayHit> hit = seen.rayCast({{0, 0, 1000}, {0, 0, -1}, 0}, 0, 0);
    ASSERT_TRUE(hit);
    EXPECT_GT(hit->position.z, 80.0f);
    EXPECT_LT(hit->position.z, 120.0f);
    EXPECT_NEAR(hit->normal.z, 1.0f, 1e-5);
    EXPECT_FALSE(seen.rayCast({{0, 0, 1000}, {0, 0, -1}, 0}, 0, 500)) << "beyond the longest hit";

    call("camera.focusPlanet", "[0]");
    frames(40);
    EXPECT_TRUE(call("camera.setMode", R"(["planet"])").toBool(false));
    ASSERT_EQ(active().getKind(), client::kCameraPlanet);
    EXPECT_EQ(active().getPlanetId(), 5);
    frames(100);

    // Up held through the holodeck's input: the eye swings over the
    // planet at a steady distance from its centre.
    const ky::Vec3<float> before = eye();
    key(vorl::KeyUp, true);
    frames(50);
    key(vorl::KeyUp, false);
    frames(50);
    const ky::Vec3<float> after = eye();
    EXPECT_GT(camera_test::angleDeg(before, after), 5.0f);
    EXPECT_NEAR(ky::length(after), ky::length(before), 0.05f * ky::length(before));

    // A wheel notch in: the zoom goal comes closer.
    auto& onPlanet = static_cast<client::PlanetCameraController&>(active());
    const float goal = onPlanet.zoomGoal;
    vorl::UIEvent wheel;
    wheel.type = vorl::UIEvent::MouseWheel;
    wheel.a = vorl::packMousePosition(160, 120);
    wheel.b = int32_t(uint32_t(120) << 8);
    cam().handleInputEvent(wheel);
    frames(10);
    EXPECT_LT(onPlanet.zoomGoal, goal);
}

TEST_F(WorldCameraPlanets, APlanetTheWorldDeletesLeavesTheCameras)
{
    std::unique_ptr<client::ClientPlanet> planet = finishedPlanet(5);
    std::unique_ptr<client::ClientPlanet> other = finishedPlanet(6);
    frames(1);
    call("camera.focusPlanet", "[0]");
    frames(40);
    call("camera.setMode", R"(["planet"])");
    frames(40);
    ASSERT_EQ(active().getPlanetId(), 5);
    planet.reset();
    frames(40);  // ASan: nothing reads the deleted planet
    const std::vector<client::CameraPlanet*> planets = cam().cameraPlanets();
    ASSERT_EQ(planets.size(), 1u);
    EXPECT_EQ(planets[0]->entityId(), 6);
    EXPECT_EQ(cam().findPlanet(5), nullptr);

    // A new client world for the view: its planets replace the old ones.
    other.reset();
    view.attachClientWorld(*f.viewer);
    EXPECT_TRUE(cam().cameraPlanets().empty());
    frames(5);
}

}  // namespace

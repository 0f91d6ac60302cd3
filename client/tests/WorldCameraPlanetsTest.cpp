// A holodeck's cameras over the planets of its view's client world: a real
// built planet finished by its stages in the world of a view attached to a
// real stream; the camera focuses, orbits and zooms on it through the
// holodeck's input, and a planet the world deletes leaves the cameras
// without a dangling pointer.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "cmake/TestPaths.h"
#include "ViewWorldFixture.h"
#include "client/camera/PlanetCameraController.h"
#include "vorl/platform/KeyCodes.h"

namespace {

struct WorldCameraPlanets : viewworldtest::ViewWorldFixture {
    WorldCameraPlanets() : ViewWorldFixture(qvtest::sourceDir() + "/server/media/qv/specs/nav.json") {}
};

TEST_F(WorldCameraPlanets, TheCameraOrbitsAndZoomsOnAWorldPlanet)
{
    frames(1);
    EXPECT_TRUE(holodeck.getPlanets().empty()) << "no planet yet";
    std::unique_ptr<client::ClientPlanet> planet = finishedPlanet(5);
    const std::vector<client::CameraPlanet*> planets = holodeck.getPlanets();
    ASSERT_EQ(planets.size(), 1u);
    client::CameraPlanet& seen = *planets[0];
    EXPECT_EQ(seen.entityId(), 5);
    EXPECT_TRUE(seen.isReady());
    EXPECT_EQ(seen.radius(), 100.0f);
    EXPECT_EQ(seen.outerRadius(), 500.0f);
    EXPECT_EQ(holodeck.getPlanets()[0], &seen) << "a record keeps its address while its planet lives";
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
    const std::vector<client::CameraPlanet*> planets = holodeck.getPlanets();
    ASSERT_EQ(planets.size(), 1u);
    EXPECT_EQ(planets[0]->entityId(), 6);
    EXPECT_EQ(cam().findPlanet(5), nullptr);

    // A new client world for the view: its planets replace the old ones.
    other.reset();
    view.attachClientWorld(*f.viewer);
    EXPECT_TRUE(holodeck.getPlanets().empty());
    frames(5);
}

}  // namespace

// The planet and space cameras on a built planet: picks under the pointer
// meet the terrain the collision geometry holds, the bands follow the
// distance, and a wheel step at the space view's floor dives into it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "client/camera/PlanetCameraController.h"
#include "client/camera/SpaceCameraController.h"
#include "client/tests/BuiltCameraPlanet.h"
#include "client/tests/CameraTestSupport.h"
#include "vorl/platform/UIEvent.h"

namespace {

using camera_test::BuiltCameraPlanet;
using camera_test::CameraRig;
using client::PlanetCameraController;

class BuiltPlanetCamera : public ::testing::Test {
protected:
    static void SetUpTestSuite() { planet = new BuiltCameraPlanet(11); }
    static void TearDownTestSuite()
    {
        delete planet;
        planet = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(planet->isReady()) << "the planet built";
        rig.owner.planets = {planet};
    }
    static BuiltCameraPlanet* planet;
    CameraRig rig;
};

BuiltCameraPlanet* BuiltPlanetCamera::planet = nullptr;

TEST_F(BuiltPlanetCamera, PicksMeetTheTerrainUnderThePointer)
{
    auto controller = std::make_shared<PlanetCameraController>(planet);
    rig.camera.setController(controller, 0);
    EXPECT_EQ(controller->minDistance, 100);
    EXPECT_EQ(controller->planetRadius(), 100) << "the bare radius";
    controller->zoomGoal = 400;
    rig.run(1);
    const float minGround = planet->builder->minRadius;
    const float maxGround = planet->builder->maxRadius;
    int hits = 0;
    for (int32_t y = 20; y < 240; y += 40)
        for (int32_t x = 20; x < 320; x += 40) {
            SCOPED_TRACE(testing::Message() << x << ", " << y);
            const ky::Ray ray = rig.camera.screenPointToRay({x, y});
            ky::Vec3<float> point;
            ky::Quat<float> orientation;
            const bool hit = controller->pickSurface(ray, point, orientation, 0, 0, false);
            const RayHitResult direct = planet->geometry->rayHitTest(ray, -1, false, false);
            ASSERT_EQ(hit, direct.mesh != nullptr);
            if (!hit)
                continue;
            ++hits;
            EXPECT_EQ(point, direct.point);
            EXPECT_GE(ky::length(point), minGround - 0.01f);
            EXPECT_LE(ky::length(point), maxGround + 0.01f);
            // The orientation turns +z onto the ground's outward normal.
            const ky::Vec3<float> up = ky::Quat<float>::rotate(orientation, {0, 0, 1});
            EXPECT_GT(ky::dot(up, ky::normalize(point)), 0.3f);
            ky::Vec3<float> again;
            EXPECT_TRUE(controller->pickSurfacePoint(ray, again, false));
            EXPECT_EQ(again, point);
            // The outer sphere when asked for it.
            ASSERT_TRUE(controller->pickSurface(ray, point, orientation, 256, 0, false));
            EXPECT_NEAR(ky::length(point), 500, 0.05f);
        }
    EXPECT_GE(hits, 8) << "the planet fills the middle of the view";
    const ky::Json described = controller->describePointer();
    EXPECT_EQ(described.type(), ky::Json::TYPE_Object);
}

// The camera's pose and its pick rays are in the planet's frame, wherever
// the planet is in world space: the outer sphere (a ping's pick, the
// orbital layers') is the one around the frame's origin.
TEST_F(BuiltPlanetCamera, TheOuterSpherePickIsInThePlanetsFrameWhereverItStands)
{
    struct Restore {
        ~Restore() { planet->at = {0, 0, 0}; }
    } restore;
    for (const ky::Vec3<float> at : {ky::Vec3<float>{0, 0, 0}, ky::Vec3<float>{9000, -4000, 300}}) {
        SCOPED_TRACE(testing::Message() << at.x << " " << at.y << " " << at.z);
        planet->at = at;
        auto controller = std::make_shared<PlanetCameraController>(planet);
        rig.camera.setController(controller, 0);
        controller->zoomGoal = 1200;
        rig.run(1);
        const ky::Ray ray = rig.camera.screenPointToRay({160, 120});
        ky::Vec3<float> point;
        ky::Quat<float> orientation;
        ASSERT_TRUE(controller->pickSurface(ray, point, orientation, 256, 0, false)) << "the middle of the view";
        EXPECT_NEAR(ky::length(point), 500, 0.05f);
        ASSERT_TRUE(controller->pickSurface(ray, point, orientation, 0, 0, true)) << "the outer sphere by flag";
        EXPECT_NEAR(ky::length(point), 500, 0.05f);
        ASSERT_TRUE(controller->pickSurfacePoint(ray, point, false)) << "the ground";
        EXPECT_LE(ky::length(point), planet->builder->maxRadius + 0.01f);
    }
}

TEST_F(BuiltPlanetCamera, BandsFollowTheDistance)
{
    auto controller = std::make_shared<PlanetCameraController>(planet);
    rig.camera.setController(controller, 0);
    rig.camera.displayScale = 4;  // the air band begins above the minimum distance
    const float air = controller->airThreshold();
    const float orbital = controller->orbitalThreshold();
    const float celestial = controller->celestialThreshold();
    ASSERT_TRUE(100 < air && air < orbital && orbital < celestial) << air << " " << orbital << " " << celestial;
    const struct {
        float goal;
        const char* band;
    } kSteps[] = {{100, "surface"}, {(air + orbital) / 2, "air"}, {(orbital + celestial) / 2, "orbital"},
                  {celestial * 1.5f, "celestial"}, {100, "surface"}};
    for (const auto& s : kSteps) {
        controller->zoomGoal = s.goal;
        rig.run(2);
        EXPECT_EQ(rig.owner.bands.back(), s.band) << s.goal;
    }
}

TEST_F(BuiltPlanetCamera, SpaceViewDivesIntoThePlanet)
{
    auto space = std::make_shared<client::SpaceCameraController>(nullptr, 5000);
    rig.camera.setController(space, 0);
    rig.run(0.2f);
    rig.pointAt(160, 120);
    vorl::UIEvent wheel;
    wheel.type = vorl::UIEvent::MouseWheel;
    wheel.b = int32_t(uint32_t(120) << 8);
    rig.camera.onMouseWheel(wheel);
    rig.step(0.01f);
    client::CameraController* now = rig.camera.activeController();
    ASSERT_EQ(now->getKind(), client::kCameraPlanet);
    EXPECT_EQ(now->planet(), planet);
    EXPECT_EQ(rig.owner.events.back(), "space ended");
    rig.run(0.5f);
    // On the planet, looking at it: the middle of the view meets the ground.
    ky::Vec3<float> point;
    EXPECT_TRUE(now->pickSurfacePoint(rig.camera.screenPointToRay({160, 120}), point, false));
}

}  // namespace

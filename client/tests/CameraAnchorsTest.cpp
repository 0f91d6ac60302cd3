// The interface's camera anchors on a holodeck's camera: a recalled slot
// brings the saved view back, an empty slot or a gone planet changes
// nothing, and the missing holodeck, world or slot number is reported.
#include <gtest/gtest.h>

#include "client/tests/HolodeckTestSupport.h"
#include "client/camera/PlanetCameraController.h"
#include "client/camera/SpaceCameraController.h"
#include "client/game/ClientView.h"
#include "client/game/Holodeck.h"
#include "client/tests/CameraTestSupport.h"
#include "client/view/CameraAnchors.h"
#include "client/view/HolodeckCamera.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/tests/LogCapture.h"

namespace {

// Drives a real holodeck's camera frame by frame and calls the anchors with a binding name and
// JSON arguments, or directly with a slot number. A test moves the view through the camera's own
// bindings, runs frames so the move takes effect, then compares the height or the active
// controller around a recall. Declaration order matters: the view is built on the profiler and the
// holodeck on the view.
struct Anchors : ::testing::Test {
    void SetUp() override { holodeck.placement = {0, 0, 1, 1}; }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            holodecktest::frame(holodeck, true);
    }
    client::HolodeckCamera& cam() { return holodeck.getViewCamera(); }
    float height() { return cam().getCamera().getCurrentPose().position.z; }

    camera_test::TuningReset tuning;
    vorl::test::LogCapture log;
    vorl::Profiler profiler;
    client::ClientView view{0, nullptr, nullptr, profiler, nullptr, nullptr};
    client::Holodeck holodeck{0, view};
    client::CameraAnchors anchors;
};

TEST_F(Anchors, ARecalledSlotBringsTheViewBack)
{
    frames(40);
    ASSERT_NEAR(height(), 12000, 1);
    anchors.callBinding("camera.captureAnchor", ky::Json::parse("[1]"), &cam(), true, nullptr);
    cam().callBinding("camera.zoom", ky::Json::parse("[3]"));
    frames(60);
    // Without this distance from 12000 the height checks after the recall would pass even if
    // nothing had been recalled.
    ASSERT_LT(height(), 9000);
    const float zoomed = height();
    anchors.callBinding("camera.recallAnchor", ky::Json::parse("[2]"), &cam(), true, nullptr);  // empty
    frames(5);
    EXPECT_NEAR(height(), zoomed, 1) << "an empty slot changes nothing";
    anchors.callBinding("camera.recallAnchor", ky::Json::parse("[1]"), &cam(), true, nullptr);
    frames(1);
    EXPECT_NEAR(height(), 12000, 1) << "the zero-length blend ends in one frame";
    // A single frame could show the saved pose while the controller still aimed for the zoomed
    // height; 30 more would let it drift back there.
    frames(30);
    EXPECT_NEAR(height(), 12000, 1) << "the recalled controller holds it";
    EXPECT_EQ(cam().cameraType, "space");
}

TEST_F(Anchors, AnAnchorOnAGonePlanetIsNotRecalled)
{
    camera_test::SpherePlanet planet{9, 600};
    cam().planets = {&planet};
    frames(40);
    cam().callBinding("camera.focusPlanet", ky::Json::parse("[0]"));
    cam().callBinding("camera.setMode", ky::Json::parse(R"(["planet"])"));
    frames(40);
    anchors.capture(3, &cam());
    // The anchor holds the planet's id, not a pointer, so a recall can find out that the planet is
    // gone.
    EXPECT_EQ(anchors.anchors.at(3).planetId, 9);
    // The view must be in space before the recall: a planet controller afterwards could then come
    // only from the anchor.
    cam().callBinding("camera.setMode", ky::Json::parse(R"(["space"])"));
    frames(40);
    cam().planets.clear();
    anchors.recall(3, &cam(), true, nullptr);
    frames(5);
    EXPECT_EQ(cam().getCamera().activeController()->getKind(), client::kCameraSpace);
}

TEST_F(Anchors, MissingPartsAreReported)
{
    anchors.capture(1, nullptr);
    EXPECT_TRUE(log.contains("client::ClientInterface::cameraCaptureAnchor no holodeck"));
    anchors.recall(1, &cam(), false, nullptr);
    EXPECT_TRUE(log.contains("client::ClientInterface::cameraRecallAnchor no view, world or holodeck"));
    anchors.callBinding("camera.captureAnchor", ky::Json::parse(R"(["one"])"), &cam(), true, nullptr);
    EXPECT_TRUE(log.contains("camera.captureAnchor: refused, the slot is not a 32-bit number"));
    EXPECT_TRUE(anchors.anchors.empty());
    // False means the name is not an anchor binding, though the holodeck camera itself answers to
    // it.
    EXPECT_FALSE(anchors.callBinding("camera.zoom", ky::Json::parse("[1]"), &cam(), true, nullptr));
}

}  // namespace

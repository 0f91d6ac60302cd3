// The camera bindings a page calls on a holodeck: each reaches the active
// controller, and an argument of the wrong kind is refused, logged, and
// leaves the camera as it was.
#include <gtest/gtest.h>

#include <memory>

#include "client/tests/HolodeckTestSupport.h"
#include "client/camera/PlanetCameraController.h"
#include "client/camera/SpaceCameraController.h"
#include "client/game/ClientView.h"
#include "client/game/Holodeck.h"
#include "client/tests/CameraTestSupport.h"
#include "client/view/HolodeckCamera.h"
#include "client/ui/UIBridge.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "ky/Json.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/tests/LogCapture.h"

namespace {

// Drives a holodeck with no server or page by calling its view camera's bindings by name with JSON
// arguments, then running frames so the active controller can act on them. The tests read the
// controller's fields directly, since a binding's answer alone does not show that the camera
// changed. A planet controller needs two steps in order: focus a planet from the list, then set
// the mode. The last test puts a UI bridge behind a second holodeck and counts what is queued for
// its panel.
struct HolodeckBindings : ::testing::Test {
    ky::Json call(const std::string& name, const char* args)
    {
        // An empty result means that no binding has this name. A refused argument still gives a
        // result, so the refusal tests can go through here too.
        std::optional<ky::Json> r = holodeck.getViewCamera().callBinding(name, ky::Json::parse(args));
        EXPECT_TRUE(r) << name;
        return r.value_or(ky::Json());
    }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            holodecktest::frame(holodeck, true);
    }
    // Looked up on each call, because a mode change can put another controller in place; a
    // reference taken earlier must not be used after that.
    client::CameraController& active() { return *holodeck.getViewCamera().getCamera().activeController(); }

    camera_test::TuningReset tuning;
    vorl::test::LogCapture log;
    vorl::Profiler profiler;
    // Declared after the profiler and before the holodeck: the view is built with the first and
    // the second is built on the view.
    client::ClientView view{0, nullptr, nullptr, profiler, nullptr, nullptr};
    client::Holodeck holodeck{0, view};
    camera_test::SpherePlanet planet{4, 600};
};

TEST_F(HolodeckBindings, PageCallsReachTheController)
{
    holodeck.placement = {0, 0, 1, 1};
    holodeck.getViewCamera().planets = {&planet};
    frames(40);
    auto& space = static_cast<client::SpaceCameraController&>(active());
    // A copy, since the reference would show the goal already changed by the zoom.
    const float goal = space.distanceGoal;
    call("camera.zoom", "[1]");
    frames(1);
    EXPECT_LT(space.distanceGoal, goal);

    // The fallback given to toBool is the opposite of the expected answer, so a result that is no
    // boolean fails the check.
    EXPECT_EQ(call("camera.setMode", R"(["planet"])").toBool(true), false) << "no planet yet";
    call("camera.focusPlanet", "[0]");
    frames(40);
    EXPECT_EQ(call("camera.setMode", R"(["planet"])").toBool(false), true);
    // Fatal on a mismatch, because the cast below is undefined for another kind of controller.
    ASSERT_EQ(active().getKind(), client::kCameraPlanet);
    EXPECT_EQ(holodeck.getViewCamera().cameraType, "planet");
    auto& onPlanet = static_cast<client::PlanetCameraController&>(active());
    frames(40);
    call("camera.relaxConstraints", "[2]");
    // Relaxing by 2 halves the minimum distance, 700 / 2 = 350, and restoring brings back 700.
    EXPECT_EQ(onPlanet.minDistance, 350);
    call("camera.restoreConstraints", "[]");
    EXPECT_EQ(onPlanet.minDistance, 700);
    call("camera.setAllowZoom", "[false]");
    EXPECT_FALSE(onPlanet.allowZoom);
    EXPECT_TRUE(call("camera.setZoom", R"(["surface"])").toBool(false));
    // The surface level is the restored minimum distance. It is reached although zooming was
    // disallowed just before: that flag does not stop a named zoom level.
    EXPECT_EQ(onPlanet.zoomGoal, 700);
    call("holodeck.beginControlCamera", "[]");
    EXPECT_TRUE(onPlanet.controlling);
    call("holodeck.endControlCamera", "[]");
    EXPECT_FALSE(onPlanet.controlling);
    // Called directly, because the helper would report the unknown name as a failure.
    EXPECT_FALSE(holodeck.getViewCamera().callBinding("camera.noSuchCall", ky::Json::makeArray()));
}

TEST_F(HolodeckBindings, BadArgumentsAreRefusedAndLogged)
{
    holodeck.placement = {0, 0, 1, 1};
    holodeck.getViewCamera().planets = {&planet};
    frames(40);
    call("camera.focusPlanet", "[0]");
    call("camera.setMode", R"(["planet"])");
    frames(40);
    auto& c = static_cast<client::PlanetCameraController&>(active());
    const float zoomGoal = c.zoomGoal;
    const float minDistance = c.minDistance;
    // Wrong kinds are refused under the binding's own name, while a relax factor of 0 or -2 is a
    // proper number that the controller itself refuses. 1e39 fits a double but exceeds the largest
    // float, about 3.4e38, so it counts as not finite; 1e20 is finite but beyond even a 64-bit
    // index. The pan row names argument 1 because its argument 0 is good.
    const struct {
        const char* name;
        const char* args;
        const char* line;
    } kCases[] = {
        {"camera.zoom", R"(["a lot"])", "camera.zoom: refused, argument 0 is not a finite number"},
        {"camera.zoom", "[]", "camera.zoom: refused, argument 0 is not a finite number"},
        {"camera.zoom", "[1e39]", "camera.zoom: refused, argument 0 is not a finite number"},
        {"camera.pan", "[1]", "camera.pan: refused, argument 1 is not a finite number"},
        {"camera.roll", "[null]", "camera.roll: refused, argument 0 is not a finite number"},
        {"camera.relaxConstraints", "[0]", "client::CameraController::relaxConstraints: refused, 0 is not above 0"},
        {"camera.relaxConstraints", "[-2]", "client::CameraController::relaxConstraints: refused, -2 is not above 0"},
        {"camera.setMode", "[3]", "camera.setMode: refused, argument 0 is not a string"},
        {"camera.setAllowPan", R"(["no"])", "camera.setAllowPan: refused, argument 0 is not a boolean"},
        {"camera.focusPlanet", "[1e20]", "camera.focusPlanet: refused, the index is out of range"},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(testing::Message() << k.name << " " << k.args);
        // The three zoom rows expect the same text, so a line left from one row would let the next
        // pass without logging.
        log.lines.clear();
        call(k.name, k.args);
        // Input such as a zoom shows in the goals only after a frame, so a wrongly accepted
        // argument gets time to do so.
        frames(5);
        EXPECT_TRUE(log.contains(k.line));
        EXPECT_EQ(c.zoomGoal, zoomGoal);
        EXPECT_EQ(c.minDistance, minDistance);
        EXPECT_TRUE(c.allowPan);
        EXPECT_EQ(active().getKind(), client::kCameraPlanet);
    }
}

// "camera_type" and "camera_movement" are for pages that are ready: a panel
// whose page is not ready yet gets none of them queued (a page reads the
// camera's state when it asks; the messages are only news). What a ready
// page receives is HolodeckGameTest's.
TEST_F(HolodeckBindings, CameraMessagesAreNotQueuedForPagesNotReady)
{
    ky::ThreadSafeTaskQueue queue;
    client::UIBridge::Services services;
    services.uiQueue = &queue;
    services.clock = [] { return 100.0; };
    client::UIBridge bridge(services);
    bridge.resize(320, 240);
    ASSERT_EQ(bridge.createPanel(ky::Json::parse(R"({"src": "coui://ui/page.html"})"), 0), 0);
    client::Holodeck bridged(nullptr, 1, view, &bridge);
    bridged.placement = {0, 0, 1, 1};
    auto step = [&] { holodecktest::frame(bridged, true); };
    for (int i = 0; i < 20; ++i)
        step();
    bridged.getCamera().setController(std::make_shared<client::PlanetCameraController>(nullptr), 0.3f);
    step();
    // Shows that the camera did change, so the empty queue below is not merely a lack of news.
    EXPECT_EQ(bridged.getViewCamera().cameraType, "planet");
    EXPECT_EQ(bridge.getQueuedCount(0), 0u);
    // A message that is queued for such a page still is (the bridge's own
    // rule, unchanged by the camera's).
    bridge.sendMessage("other", ky::Json(1));
    // Exactly one also shows that the count works for this panel and that no camera message was
    // added late.
    EXPECT_EQ(bridge.getQueuedCount(0), 1u);
}

}  // namespace

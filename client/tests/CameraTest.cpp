// client::Camera: the action map and its key names, clip distances, the
// field of view, matrices, pick rays and selection frustums, controller
// switches with their blends, anchors and the movement report.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "client/camera/CameraActionMap.h"
#include "client/tests/CameraTestSupport.h"
#include "vorl/platform/UIEvent.h"
#include "vorl/tests/LogCapture.h"

namespace {

using camera_test::CameraRig;
using client::Camera;
using client::CameraController;
using client::CameraPose;

// Holds the target pose still at B; counts its updates.
class FixedController : public CameraController {
public:
    // The member b is set from the parameter of the same name. The kind defaults to planet, which
    // is why tests that don't pass one expect the 5 to 500000 clip range and a "planet" report.
    explicit FixedController(CameraPose b, int32_t kind = client::kCameraPlanet) : CameraController(kind), b(b) {}
    void update(float) override
    {
        ++updates;
        // Writes the same pose every frame and ignores the elapsed time, so any motion a test sees
        // comes from the camera's own blend. It dereferences camera, so the controller must belong
        // to a camera before it is updated.
        camera->targetPose() = b;
    }
    // Copy-constructs a separate object, so a later change to the original's b does not reach the
    // copy. The anchor test relies on this to tell recalled controllers apart by address.
    std::shared_ptr<CameraController> clone() const override { return std::make_shared<FixedController>(*this); }
    CameraPose b;
    int updates = 0;
};

// The action map is shared by the whole process, so a test that changes it would leak its codes
// into the next one. Restoring it in the destructor also covers a test that a failed ASSERT ends
// early.
struct ActionMapReset {
    ~ActionMapReset() { client::setCameraActionMap(client::defaultCameraActionMap()); }
};

TEST(CameraActionMap, DefaultMapNamesAndCodes)
{
    ActionMapReset reset;
    CameraRig rig;
    const struct {
        const char* action;
        const char* key;
        int32_t code;
    } kDefaults[] = {
        {"move_forward", "home", 526},      {"move_backward", "end", 529},     {"move_up", "up", 531},
        {"move_down", "down", 533},         {"move_right", "right", 534},      {"move_left", "left", 532},
        {"pitch_forward", "numpad8", 184},  {"pitch_backward", "numpad2", 178}, {"yaw_right", "numpad6", 182},
        {"yaw_left", "numpad4", 180},       {"roll_right", "numpad9", 185},    {"roll_left", "numpad7", 183},
        {"zoom_in", "numpad+", 171},        {"zoom_out", "numpad-", 173},      {"left_shift", "leftshift", 517},
        {"right_shift", "rightshift", 518}, {"left_control", "leftctrl", 519}, {"right_control", "rightctrl", 520},
        {"left_alt", "leftalt", 521},       {"right_alt", "rightalt", 522},
    };
    // An ASSERT, because the loop below indexes kDefaults up to kCameraActionCount and would read
    // past its end if the table were shorter.
    ASSERT_EQ(std::size(kDefaults), client::kCameraActionCount);
    for (size_t i = 0; i < client::kCameraActionCount; ++i) {
        SCOPED_TRACE(kDefaults[i].action);
        EXPECT_EQ(client::cameraActionName(i), kDefaults[i].action);
        EXPECT_EQ(client::cameraActionMap()[i], kDefaults[i].code);
        EXPECT_EQ(client::keyCodeFromName(kDefaults[i].key), kDefaults[i].code);
    }
    // Names beyond the defaults: "uparrow" is a second name for the code of "up", a lower-case
    // letter gives its upper-case character code ("a" gives 65), and an unknown name gives no
    // value rather than 0.
    EXPECT_EQ(client::keyCodeFromName("uparrow"), 531);
    EXPECT_EQ(client::keyCodeFromName("a"), 'A');
    EXPECT_EQ(client::keyCodeFromName("f12"), 267);
    EXPECT_EQ(client::keyCodeFromName("f13"), std::nullopt);
    EXPECT_EQ(client::keyCodeFromName("nosuchkey"), std::nullopt);
}

TEST(CameraActionMap, SetMapNeedsTwentyCodes)
{
    ActionMapReset reset;
    vorl::test::LogCapture log;
    // Codes 1000 to 1024: none equals a default, so each entry shows whether it was replaced.
    std::vector<int32_t> codes(25);
    for (int32_t i = 0; i < 25; ++i)
        codes[size_t(i)] = 1000 + i;
    // One code short of the 20 actions. The whole span is refused with a log line, not applied in
    // part; comparing with the defaults works because each test here puts them back.
    Camera::setActionMap(std::span<const int32_t>(codes.data(), 19));
    EXPECT_TRUE(log.contains("client::Camera::setActionMap: invalid camera action map"));
    EXPECT_EQ(client::cameraActionMap(), client::defaultCameraActionMap()) << "19 codes leave the old map";
    // Too many codes are accepted: 1000 to 1019 fill the map and 1020 to 1024 are dropped.
    Camera::setActionMap(codes);
    for (size_t i = 0; i < client::kCameraActionCount; ++i)
        EXPECT_EQ(client::cameraActionMap()[i], 1000 + int32_t(i)) << "the first 20 of 25";
    EXPECT_TRUE(client::cameraActionMapSet());
}

TEST(CameraActionMap, ParsedFromTheKeySettings)
{
    ActionMapReset reset;
    const struct {
        const char* json;
        int32_t zoomIn;
    } kCases[] = {
        {R"({"zoom_in": "NUMPAD+"})", 171},      // lower-cased before the lookup
        {R"({"zoom_in": "nosuchkey"})", 0},       // a name the table lacks
        {R"({"zoom_in": 12})", 171},              // not a string: the default
        {R"(["zoom_in", "a"])", 171},             // not an object
        {R"({"zoom_in": "a", "bogus": "b"})", 'A'},
        {"not json", 171},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.json);
        // Filled with 7 before each case, so an entry the parser merely left alone would show.
        // Parsing has to start from the defaults, not from the current map, even when the text is
        // not JSON at all.
        client::setCameraActionMap(std::vector<int32_t>(20, 7));
        client::parseCameraActionMap(c.json);
        const auto& map = client::cameraActionMap();
        EXPECT_EQ(map[size_t(client::CameraAction::ZoomIn)], c.zoomIn);
        // One bad or changed entry must not disturb the others: "nosuchkey" sets zoom_in to 0 and
        // the other 19 actions keep their defaults, and the unknown action "bogus" changes
        // nothing.
        for (size_t i = 0; i < client::kCameraActionCount; ++i)
            if (i != size_t(client::CameraAction::ZoomIn)) {
                EXPECT_EQ(map[i], client::defaultCameraActionMap()[i]) << i;
            }
    }
}

TEST(CameraActionMap, KeyMapSettingReachesTheCameras)
{
    ActionMapReset reset;
    CameraRig rig;
    client::cameraTuning().keyMapJson = R"({"move_up": "w"})";
    // The text is set first, then the generation is raised, so the next frame finds the new text
    // under a new number. One step has to be enough for it to reach the shared map.
    ++client::cameraTuning().keyMapGeneration;
    rig.step(0.01f);
    EXPECT_EQ(client::cameraActionMap()[size_t(client::CameraAction::MoveUp)], 'W');
}

// Kinds 0 to 5 have names; a number on either side of that range falls back to
// "unknown_controller" instead of indexing outside the table.
TEST(CameraControllerKinds, Names)
{
    const std::pair<int32_t, const char*> kNames[] = {
        {0, "planet"}, {1, "planet_free"}, {2, "planet_debug"}, {3, "space"}, {4, "space_free"},
        {5, "pov"},    {6, "unknown_controller"}, {-1, "unknown_controller"},
    };
    for (const auto& [kind, name] : kNames)
        EXPECT_EQ(client::cameraControllerKindName(kind), name) << kind;
}

TEST(Camera, ClipDistancesAndFieldOfView)
{
    CameraRig rig;
    // With no controller the range is 1 to 2000; a planet controller changes it to 5 to 500000.
    EXPECT_EQ(rig.camera.nearFar().nearDistance, 1);
    EXPECT_EQ(rig.camera.nearFar().farDistance, 2000);
    rig.camera.setController(std::make_shared<FixedController>(CameraPose{{0, -50, 0}, {0, 1, 0}, {0, 0, 1}}), 0.3f);
    EXPECT_EQ(rig.camera.nearFar().nearDistance, 5) << "the first controller switches without a blend";
    EXPECT_EQ(rig.camera.nearFar().farDistance, 500000);

    // 1 / t is the projection's scale along the axis that carries the field of view; the other
    // axis gets it times the short side over the long one.
    const float t = std::tan(Camera::kDefaultFieldOfView / 2);
    // Wider than tall: the field of view is vertical.
    rig.step(0.01f);
    EXPECT_NEAR(rig.camera.getProjection().m[5], 1 / t, 1e-4);
    // Evaluated left to right in float, giving 0.75 / t. Writing (240 / 320) would be an integer
    // division and give 0.
    EXPECT_NEAR(rig.camera.getProjection().m[0], 1 / t * 240 / 320, 1e-4);
    // Taller than wide: horizontal.
    rig.camera.setViewport({0, 0, 120, 240});
    rig.step(0.01f);
    EXPECT_NEAR(rig.camera.getProjection().m[0], 1 / t, 1e-4);
    EXPECT_NEAR(rig.camera.getProjection().m[5], 1 / t * 120 / 240, 1e-4);
    // This entry puts the negated view z into clip w, which makes the projection a perspective one
    // looking down -z.
    EXPECT_EQ(rig.camera.getProjection().m[11], -1);
}

TEST(Camera, ZeroSizeViewportKeepsTheLastMatrices)
{
    CameraRig rig;
    rig.camera.setController(std::make_shared<FixedController>(CameraPose{{0, -50, 0}, {0, 1, 0}, {0, 0, 1}}), 0);
    rig.step(0.01f);
    const ky::Mat4 projection = rig.camera.getProjection();
    const ky::Mat4 view = rig.camera.getViewMatrix();
    // The numbers are left, top, right and bottom: left and right are both 10, so the width is 0
    // while the height is 190. An aspect ratio from it would be 0 or infinite, hence the matrices
    // of the last good frame stay.
    rig.camera.setViewport({10, 10, 10, 200});
    rig.step(0.01f);
    EXPECT_EQ(rig.camera.getProjection(), projection);
    EXPECT_EQ(rig.camera.getViewMatrix(), view);
    // Mapping a pixel across a width of 0 would divide by zero, so the ray is checked for NaN and
    // infinity.
    const ky::Ray ray = rig.camera.screenPointToRay({10, 10});
    EXPECT_TRUE(std::isfinite(ray.direction.x) && std::isfinite(ray.origin.x));
}

// The poses differ only in x, from 0 to 400, so x / 400 reads the eased factor directly. The curve
// is quadratic at both ends with t = 2 * elapsed / duration: t * t / 2 up to t = 1, then 1 - (2 -
// t) * (2 - t) / 2. At 0.225 s of 0.3, t = 1.5 and e = 1 - 0.125 = 0.875, so x = 350.
TEST(Camera, BlendFollowsTheEaseCurveAndEndsExactly)
{
    CameraRig rig;
    const CameraPose a{{0, -100, 0}, {0, 1, 0}, {0, 0, 1}};
    const CameraPose b{{400, -100, 0}, {0, 1, 0}, {0, 0, 1}};
    auto first = std::make_shared<FixedController>(a);
    rig.camera.setController(first, 0);
    rig.step(0.01f);
    rig.camera.setController(std::make_shared<FixedController>(b), 0.3f);
    ASSERT_TRUE(rig.camera.isBlending());
    // A quarter of the blend: t = 0.5, e = 0.125.
    for (int i = 0; i < 3; ++i)
        rig.step(0.025f);
    EXPECT_NEAR(rig.camera.getCurrentPose().position.x, 400 * 0.125f, 0.05f);
    EXPECT_NEAR(rig.camera.blendFactor(), 0.125f, 1e-4);
    // Half way: e = 0.5; three quarters: e = 0.875.
    for (int i = 0; i < 3; ++i)
        rig.step(0.025f);
    EXPECT_NEAR(rig.camera.getCurrentPose().position.x, 200, 0.05f);
    for (int i = 0; i < 3; ++i)
        rig.step(0.025f);
    EXPECT_NEAR(rig.camera.getCurrentPose().position.x, 350, 0.05f);
    for (int i = 0; i < 2; ++i)
        rig.step(0.025f);
    EXPECT_TRUE(rig.camera.isBlending()) << "0.275 s of 0.3";
    // Brings the total to 0.305 s, past the end. The position is then compared exactly, so the
    // finished blend must give the target pose itself and not an interpolation with rounding left
    // in it.
    rig.step(0.03f);
    EXPECT_FALSE(rig.camera.isBlending());
    EXPECT_EQ(rig.camera.getCurrentPose().position, b.position);
    // Each switch is reported once, even when the new controller is of the same kind as the old.
    EXPECT_EQ(rig.owner.kinds, (std::vector<std::string>{"planet", "planet"}));
}

TEST(Camera, BlendTurnsDirectionsAndAnEmptySwitchLeavesNoController)
{
    CameraRig rig;
    rig.camera.setController(std::make_shared<FixedController>(CameraPose{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}), 0);
    rig.step(0.01f);
    rig.camera.setController(std::make_shared<FixedController>(CameraPose{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}), 0.2f);
    rig.step(0.1f);  // half way: e = 0.5
    // The directions are 90 degrees apart, so half the blend must give 45.
    EXPECT_NEAR(camera_test::angleDeg(rig.camera.getCurrentPose().forward, {0, 1, 0}), 45, 0.01);
    EXPECT_NEAR(rig.camera.nearFar().nearDistance, 5, 1e-4);
    rig.run(0.2f);
    // A copy, taken once the 0.2 s blend is over, to compare with the pose after the controller is
    // gone.
    const CameraPose held = rig.camera.targetPose();
    rig.camera.setController(nullptr, 0.3f);
    // Runs longer than the 0.3 s asked for, so the clip range has fully returned to the values
    // without a controller.
    rig.run(0.5f);
    EXPECT_EQ(rig.camera.nearFar().nearDistance, 1);
    EXPECT_EQ(rig.camera.nearFar().farDistance, 2000);
    EXPECT_EQ(rig.camera.targetPose().forward, held.forward) << "no controller: the target pose stays";
    EXPECT_EQ(rig.owner.kinds.size(), 2u) << "an empty switch is not reported";
}

TEST(Camera, PickRayAndSelectionFrustum)
{
    CameraRig rig;
    // Tilted on all three axes, so a swapped or negated axis in the ray would show.
    const ky::Vec3<float> forward = ky::normalize(ky::Vec3<float>{1, 2, -0.5f});
    rig.camera.setController(std::make_shared<FixedController>(CameraPose{{30, -40, 20}, forward, {0, 0, 1}}), 0);
    rig.step(0.01f);
    // The pixel centres either side of the middle of an even viewport.
    const ky::Ray a = rig.camera.screenPointToRay({159, 119});
    const ky::Ray b = rig.camera.screenPointToRay({160, 120});
    // The centre of a 320 x 240 view lies on the corner shared by four pixels. The centres (159.5,
    // 119.5) and (160.5, 120.5) are equally far from (160, 120), so their offsets cancel in the
    // sum and leave the forward direction.
    const ky::Vec3<float> middle = ky::normalize(a.direction + b.direction);
    EXPECT_NEAR(ky::dot(middle, forward), 1, 1e-5);
    EXPECT_NEAR(ky::length(a.direction), 1, 1e-5);
    EXPECT_EQ(a.start, 0);

    // Points on the rays through chosen pixels, inside or outside the
    // rectangle (12, 30) - (100, 90), both corners inclusive.
    const ky::Frustum f = rig.camera.screenRectToFrustum({100, 30}, {12, 90});
    ASSERT_EQ(f.planes.size(), 6u);
    const struct {
        int32_t x, y;
        bool inside;
    } kPixels[] = {
        {12, 30, true}, {100, 90, true}, {56, 60, true}, {11, 60, false}, {101, 60, false},
        {56, 29, false}, {56, 91, false}, {200, 200, false},
    };
    for (const auto& p : kPixels) {
        const ky::Ray ray = rig.camera.screenPointToRay({p.x, p.y});
        // 300 units out lies well between the near distance 5 and the far distance 500000, so only
        // the four side planes decide the result. The tiny sphere below stands in for the point.
        const ky::Vec3<float> point = ray.origin + ray.direction * 300;
        EXPECT_EQ(f.intersectsSphere({point, 0.001f}), p.inside) << p.x << ", " << p.y;
    }
}

TEST(Camera, ShakeOffsetShiftsTheViewNotThePicks)
{
    CameraRig rig;
    rig.camera.setController(std::make_shared<FixedController>(CameraPose{{0, -100, 0}, {0, 1, 0}, {0, 0, 1}}), 0);
    rig.step(0.01f);
    const ky::Mat4 toWorld = rig.camera.getCameraToWorld();
    rig.camera.shakeOffset = {8, -4};
    rig.step(0.01f);
    EXPECT_EQ(rig.camera.getCameraToWorld(), toWorld);
    // The shake goes into the view matrix alone, which is therefore no longer the inverse of the
    // unchanged camera-to-world matrix.
    EXPECT_NE(rig.camera.getViewMatrix(), ky::Mat4::affineInverse(toWorld));
    rig.camera.onPointerMoved(50, 60);
    // The offset is subtracted from the pointer: 50 - 8 = 42 and 60 - (-4) = 64. Picks made with
    // the unshaken matrices then match what is drawn under the pointer.
    EXPECT_EQ(rig.camera.pointerCurrent, (client::CameraPixel{42, 64}));
    EXPECT_EQ(rig.camera.pointerPrevious, (client::CameraPixel{42, 64})) << "unknown previous takes it too";
}

TEST(Camera, AnchorsRecallIndependentCopies)
{
    CameraRig rig;
    const CameraPose a{{0, -100, 0}, {0, 1, 0}, {0, 0, 1}};
    rig.camera.setController(std::make_shared<FixedController>(a), 0);
    rig.step(0.01f);
    const client::CameraAnchor anchor = rig.camera.captureAnchor(-1);
    ASSERT_TRUE(anchor.controller);
    // A controller of another kind takes over and its blend runs out, so the recall below has both
    // a pose and a kind to bring back.
    rig.camera.setController(std::make_shared<FixedController>(CameraPose{{5, 5, 5}, {1, 0, 0}, {0, 0, 1}},
                                                               client::kCameraSpace),
                             0.3f);
    rig.run(0.5f);
    rig.camera.recallAnchor(anchor, nullptr);
    CameraController* first = rig.camera.activeController();
    EXPECT_TRUE(rig.camera.isRecallingAnchor());
    // Read before any step, when no time has passed in a blend of length 0; elapsed over duration
    // would be 0 / 0 here.
    const client::Camera::NearFar nf = rig.camera.nearFar();
    EXPECT_EQ(nf.nearDistance, 5) << "a zero-length blend counts as over";
    EXPECT_EQ(nf.farDistance, 500000);
    rig.step(0.01f);
    EXPECT_FALSE(rig.camera.isBlending());
    EXPECT_EQ(rig.camera.getCurrentPose().position, a.position);
    // Every recall installs a fresh clone: neither the controller of the first recall nor the one
    // the anchor holds. The anchor can thus be recalled again whatever the active controller has
    // done since.
    rig.camera.recallAnchor(anchor, nullptr);
    EXPECT_NE(rig.camera.activeController(), first);
    EXPECT_NE(rig.camera.activeController(), anchor.controller.get());
    EXPECT_EQ(rig.owner.kinds.back(), "planet");
}

TEST(Camera, MovementReportedOnlyOnChange)
{
    CameraRig rig;
    rig.camera.setController(std::make_shared<FixedController>(CameraPose{{0, -100, 0}, {0, 1, 0}, {0, 0, 1}}), 0);
    // This controller leaves the flags alone: the first frame reports
    // nothing (all false, as at start), the camera then sets isPanning, the
    // second frame reports it once and the third, unchanged, nothing.
    rig.step(0.01f);
    rig.step(0.01f);
    rig.step(0.01f);
    // An ASSERT, because reading movements[0] from an empty list would be undefined.
    ASSERT_EQ(rig.owner.movements.size(), 1u);
    EXPECT_TRUE(rig.owner.movements[0].isPanning);
    EXPECT_FALSE(rig.owner.movements[0].isZooming);
}

TEST(Camera, ButtonsAndWheelFromPlatformEvents)
{
    CameraRig rig;
    vorl::UIEvent press;
    press.type = vorl::UIEvent::MouseButton;
    press.a = vorl::packMousePosition(10, 20);
    // The button sits above the low byte of b, hence the shift by 8.
    press.b = int32_t(1u | (uint32_t(vorl::MouseRight) << 8));
    rig.camera.onMouseButton(press);
    EXPECT_TRUE(rig.camera.rightButtonDown);
    // The same button with 256 added, which lands in bit 16 of b, is its release.
    press.b = int32_t(uint32_t(vorl::MouseRight + 256) << 8);
    rig.camera.onMouseButton(press);
    EXPECT_FALSE(rig.camera.rightButtonDown);
    vorl::UIEvent wheel;
    wheel.type = vorl::UIEvent::MouseWheel;
    // The wheel's delta is signed and also sits above the low byte: -30720 + 3 = -30717, and an
    // arithmetic shift right by 8 gives -120. Dividing by 256 would round toward zero and give
    // -119.
    wheel.b = int32_t(3u + uint32_t(-1 * 120 * 256));
    rig.camera.onMouseWheel(wheel);
    EXPECT_EQ(rig.camera.wheelDelta, -120);
}

}  // namespace

// The camera controllers on the camera tests' own owner and sphere planets:
// the planet controller's zoom, bands, edges, orbit limits, pole lock and
// constraints; mode switching; the space controller's start, momentum and
// dive; the point-of-view and debug controllers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "client/camera/CameraActionMap.h"
#include "client/camera/PlanetCameraController.h"
#include "client/camera/PlanetSpecialCameraControllers.h"
#include "client/camera/SpaceCameraController.h"
#include "client/tests/CameraTestSupport.h"
#include "vorl/platform/KeyCodes.h"
#include "vorl/platform/UIEvent.h"

namespace {

using camera_test::CameraRig;
using camera_test::SpherePlanet;
using client::PlanetCameraController;
using client::SpaceCameraController;

// The tests feed a camera rig by hand: a pointer position, a wheel event or a list of held keys
// goes in, simulated time advances in small steps, and the controller's goals, the target pose and
// what the owner recorded are read back. Input takes effect in the next step, so a check right
// after a wheel event without a step would see the old state. Angles here are in radians unless a
// name says degrees, and the view is 320 by 240 pixels.
constexpr float kPi = 3.14159265f;

// The amount travels in `b` above a low byte left at zero: 120 becomes 30720. The cast to unsigned
// keeps the shift well defined for negative amounts, and the cast back restores the sign, so -120
// becomes -30720.
void wheel(client::Camera& camera, int32_t amount)
{
    vorl::UIEvent e;
    e.type = vorl::UIEvent::MouseWheel;
    e.b = int32_t(uint32_t(amount) << 8);
    camera.onMouseWheel(e);
}

// A radius-400 planet (R = 800) at the origin with a planet controller on it.
struct PlanetRig : CameraRig {
    SpherePlanet planet{1, 400};
    std::shared_ptr<PlanetCameraController> controller;
    PlanetRig()
    {
        // The controller's planet has to be in the owner's list: once it is taken out, planet()
        // reads as null.
        owner.planets = {&planet};
        controller = std::make_shared<PlanetCameraController>(&planet);
        camera.setController(controller, 0);
        // One step lets the newly set controller take its starting distance and report its band
        // before a test looks at it.
        step(0.01f);
    }
    // Reads the goal of the focus, not a smoothed position, so a limit on the goal shows in the
    // same step.
    float latitude() const { return controller->latLong(controller->focusGoal).latitude; }
};

TEST(PlanetCamera, RadiusThresholdsAndStart)
{
    PlanetRig rig;
    // Half the view angle: a half-height h fills the view from a distance of h / t. The thresholds
    // below use 720 (0.9 x 800) and 1600 (2 x 800), and subtracting 800 turns a distance from the
    // centre into one from the outer radius.
    const float t = std::tan(client::Camera::kDefaultFieldOfView / 2);
    EXPECT_EQ(rig.controller->planetRadius(), 800) << "the outer radius";
    EXPECT_EQ(rig.controller->minDistance, 700);
    EXPECT_NEAR(rig.controller->orbitalThreshold(), 720 / t - 800, 0.01);
    EXPECT_NEAR(rig.controller->celestialThreshold(), 1600 / t - 800, 0.01);
    EXPECT_NEAR(rig.controller->airThreshold(), 320 * 0.125f * rig.camera.getProjection().m[0], 0.01);
    EXPECT_EQ(rig.controller->maxDistance, 20000) << "3 x (2 x 800) is below the start";
    EXPECT_EQ(rig.controller->distance, 4000) << "the first controller starts at 5 R";
    EXPECT_EQ(rig.owner.bands, std::vector<std::string>{"celestial"});

    // The last argument makes the planet count by its bare radius of 400. This controller is not
    // given to a camera, so the minimum distance has to come from its constructor.
    SpherePlanet bare{2, 400, {}, true};
    PlanetCameraController onBare(&bare);
    EXPECT_EQ(onBare.minDistance, 100);

    // Without a planet: world space, R = 5000, no thresholds.
    CameraRig empty;
    auto none = std::make_shared<PlanetCameraController>(nullptr);
    EXPECT_EQ(none->distance, 600);
    empty.camera.setController(none, 0);
    EXPECT_EQ(none->planetRadius(), 5000);
    EXPECT_EQ(none->orbitalThreshold(), 0);
    EXPECT_TRUE(none->setZoomBand("celestial", true));
    // Infinity stands for "as far as allowed": the goal stays infinite while the distance stops at
    // maxDistance, as the next check shows. Code that reads zoomGoal must be ready for it.
    EXPECT_EQ(none->zoomGoal, std::numeric_limits<float>::infinity());
    empty.run(3);
    EXPECT_NEAR(none->distance, none->maxDistance, 1);
    ky::Vec3<float> point;
    ky::Quat<float> orientation;
    EXPECT_FALSE(none->pickSurface(empty.camera.screenPointToRay({160, 120}), point, orientation, 0, 0, false));
}

TEST(PlanetCamera, WheelNotchSpendsItselfInFiftyMilliseconds)
{
    PlanetRig rig;
    rig.pointAt(160, 120);
    // A goal well between the minimum of 700 and the maximum keeps the limits from cutting into
    // the notch measured below.
    rig.controller->zoomGoal = 2000;
    rig.run(1);
    // Read back after the run, so the factors are measured from the goal the controller really
    // holds.
    const float start = rig.controller->zoomGoal;
    wheel(rig.camera, 120);
    rig.step(0.01f);
    // A notch adds an impulse of 1 that runs down linearly over 0.05 s, so one step of 0.01 s
    // leaves 0.8. The goal was divided by 1.01 once, with the impulse still at its full 1.
    EXPECT_NEAR(rig.controller->zoomImpulse, 0.8f, 1e-5);
    EXPECT_NEAR(rig.controller->zoomGoal, start / 1.01f, 0.01);
    rig.run(0.04f);
    EXPECT_LE(std::fabs(rig.controller->zoomImpulse), 1e-5) << "spent after 0.05 s";
    // The exponent is the sum of the impulse at the start of the five steps: 1 + 0.8 + 0.6 + 0.4 +
    // 0.2 = 3.
    EXPECT_NEAR(rig.controller->zoomGoal, start / std::pow(1.01f, 3.0f), 0.05);

    // Outward during an inward zoom cancels what is left first.
    wheel(rig.camera, 120);
    rig.step(0.01f);
    wheel(rig.camera, -120);
    rig.step(0.01f);
    // Simply adding the two would leave 0.8 - 1 = -0.2 before the step. The result of -0.8 is a
    // fresh outward notch of -1 after one step.
    EXPECT_NEAR(rig.controller->zoomImpulse, -0.8f, 1e-5);

    // A page's non-finite zoom is dropped before it reaches the goal.
    rig.run(0.1f);
    // The 0.1 s before this outlasts the 0.05 s impulse, so the goal is at rest and can be
    // compared exactly.
    const float goal = rig.controller->zoomGoal;
    rig.controller->zoom(std::numeric_limits<float>::quiet_NaN());
    rig.run(0.1f);
    EXPECT_EQ(rig.controller->zoomGoal, goal);
}

TEST(PlanetCamera, EdgeScrollColumns)
{
    // The strips are columns 0 to 5 and 315 to 320. Column 320, one past the last pixel, still
    // pans, while -1 does not.
    const struct {
        int32_t x;
        bool pans;
    } kColumns[] = {{-1, false}, {0, true}, {5, true}, {6, false}, {314, false}, {315, true}, {320, true}};
    for (const auto& c : kColumns) {
        SCOPED_TRACE(c.x);
        // A new rig per column keeps a pan in one case from moving the start of the next.
        PlanetRig rig;
        client::cameraTuning().edgeScroll = true;
        rig.pointAt(c.x, 120);
        const ky::Vec3<float> before = rig.controller->focusGoal;
        rig.run(0.1f);
        // A move of more than 1 counts as a pan, which leaves room for rounding in the goal.
        EXPECT_EQ(ky::length(rig.controller->focusGoal - before) > 1, c.pans);
    }
}

TEST(PlanetCamera, OrbitStaysAwayFromThePoles)
{
    for (int32_t key : {int32_t(vorl::KeyUp), int32_t(vorl::KeyDown)}) {
        SCOPED_TRACE(key);
        PlanetRig rig;
        client::cameraTuning().planetPoleLock = true;
        // Starts above the largest possible value, pi / 2 at the equator, so the first step
        // replaces it.
        float closest = kPi;
        for (int i = 0; i < 300; ++i) {
            rig.step(0.01f, {key});
            // The angle to the nearer pole, whichever hemisphere the focus is in: 0 would be on
            // the pole itself.
            closest = std::min(closest, kPi / 2 - std::fabs(rig.latitude()));
        }
        // The limit is pi / 100, about 0.031 rad or 1.8 degrees. The upper bound below matters as
        // much: an orbit that did not move would pass this check alone.
        EXPECT_GE(closest, kPi / 100 - 1e-3);
        EXPECT_LE(closest, kPi / 100 + 0.02) << "the orbit reached the limit";
    }
}

TEST(PlanetCamera, PoleLockAlignsTheUpWithinATenthOfASecond)
{
    PlanetRig rig;
    rig.controller->zoomGoal = 2000;
    rig.run(0.5f);
    // Roll away from the pole first.
    rig.run(0.4f, 0.01f, {vorl::KeyLeftCtrl, vorl::KeyLeft});
    rig.run(0.2f);
    // Takes the part along the view direction out of both the camera's up and the planet's pole,
    // then measures the angle between what remains. Tilting towards the ground therefore does not
    // count, only roll does: 0 means the pole points straight up on the screen. The view must not
    // run along the pole, where its remainder would be zero.
    auto misalignment = [&] {
        const client::CameraPose& p = rig.camera.targetPose();
        const ky::Vec3<float> f = ky::normalize(p.forward);
        const ky::Vec3<float> up = p.up - f * ky::dot(f, p.up);
        const ky::Vec3<float> pole = ky::Vec3<float>{0, 0, 1} - f * ky::dot(f, {0, 0, 1});
        return camera_test::angleDeg(up, pole);
    };
    // The lock must have a visible roll to undo, or the checks below would pass without it.
    ASSERT_GT(misalignment(), 10);
    client::cameraTuning().planetPoleLock = true;
    rig.run(0.1f);
    EXPECT_LT(misalignment(), 0.5);
    rig.run(1.0f, 0.01f, {vorl::KeyLeftCtrl, vorl::KeyLeft});  // rolling does nothing now
    EXPECT_LT(misalignment(), 0.5);
}

TEST(PlanetCamera, RelaxAndRestoreConstraints)
{
    PlanetRig rig;
    // A factor of 2 halves the minimum distance (700 to 350) and the tilt range (400 to 200) and
    // doubles the maximum distance (20000 to 40000).
    rig.controller->relaxConstraints(2);
    EXPECT_EQ(rig.controller->minDistance, 350);
    EXPECT_EQ(rig.controller->tiltRange, 200);
    EXPECT_EQ(rig.controller->maxDistance, 40000);
    // A factor that is not finite and positive is ignored as a whole: the earlier relaxation stays
    // in force, neither undone nor applied again.
    for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        rig.controller->relaxConstraints(bad);
        EXPECT_EQ(rig.controller->minDistance, 350) << bad;
    }
    // Not a plain undo: the maximum distance is worked out anew and ends at 4800, not at the 20000
    // it had before relaxing.
    rig.controller->restoreConstraints();
    EXPECT_EQ(rig.controller->minDistance, 700);
    EXPECT_EQ(rig.controller->tiltRange, 400);
    EXPECT_EQ(rig.controller->maxDistance, 4800) << "3 x the system's extent of 1600";
}

TEST(PlanetCamera, BandReportedOnlyWhenItChanges)
{
    PlanetRig rig;
    rig.camera.displayScale = 10;  // air threshold above the minimum distance
    // With the threshold at or below the minimum distance of 700 there would be no room for the
    // surface band.
    ASSERT_GT(rig.controller->airThreshold(), 700);
    rig.controller->setZoomBand("surface", false);
    rig.run(0.2f);
    // Setting the goal directly lets the distance climb through the bands, so "air" is reported on
    // the way to "orbital".
    rig.controller->zoomGoal = 2000;
    rig.run(1);
    // A second run at rest in the same band must add no further report.
    rig.run(1);
    EXPECT_EQ(rig.owner.bands, (std::vector<std::string>{"celestial", "surface", "air", "orbital"}));
    // The value is linear in distance, reaching 4 at 800 short of the celestial threshold.
    EXPECT_EQ(rig.controller->audioZoom(), 4 * 2000 / (rig.controller->celestialThreshold() - 800));
}

// A zoom to a named band ends in that band, not on its threshold where the
// band below still holds.
TEST(PlanetCamera, AZoomToABandEndsInIt)
{
    const struct {
        const char* name;
        int32_t band;
    } rows[] = {{"orbital", 2}, {"air", 1}, {"surface", 0}, {"orbital", 2}};
    for (bool immediate : {false, true}) {
        // The rig is shared by the rows on purpose: each row starts where the one before it ended.
        PlanetRig rig;
        rig.camera.displayScale = 10;  // the air threshold above the minimum distance
        ASSERT_GT(rig.controller->airThreshold(), rig.controller->minDistance);
        rig.run(0.5f);
        for (const auto& row : rows) {
            ASSERT_TRUE(rig.controller->setZoomBand(row.name, immediate));
            rig.run(3);
            EXPECT_EQ(rig.controller->band, row.band) << row.name << (immediate ? " at once" : " in time");
            EXPECT_EQ(rig.owner.bands.back(), row.name) << row.name;
        }
    }
}

TEST(PlanetCamera, RemovedPlanetReadsAsNone)
{
    PlanetRig rig;
    // The planet object itself lives on in the rig; leaving the owner's list is enough.
    rig.owner.planets.clear();  // the world dropped it
    EXPECT_EQ(rig.controller->planet(), nullptr);
    // Stepping must also work without the planet, not just the getters.
    rig.run(0.2f);
    EXPECT_EQ(rig.controller->worldToFrame(), ky::Mat4());
    ky::Vec3<float> point;
    EXPECT_FALSE(rig.controller->pickSurfacePoint(rig.camera.screenPointToRay({160, 120}), point, false));
}

TEST(PlanetCamera, CelestialClickFocusesTheHoveredPlanet)
{
    PlanetRig rig;
    SpherePlanet other{7, 400, {30000, 0, 0}};
    rig.owner.planets.push_back(&other);
    // Going to the celestial band by name gives up the focused planet, so the click below has to
    // find its planet by hovering.
    ASSERT_TRUE(rig.controller->setZoomBand("celestial", true));
    rig.run(2);
    ASSERT_EQ(rig.controller->planet(), nullptr);
    ASSERT_EQ(rig.controller->band, 3);
    // Point at the other planet from above.
    rig.camera.updateMatrices(rig.camera.targetPose());
    const ky::Mat4 viewProjection = rig.camera.getProjection() * ky::Mat4::affineInverse(rig.camera.getCameraToWorld());
    const ky::Vec4<float> clip = viewProjection * ky::Vec4<float>{30000, 0, 0, 1};
    // Maps clip space to pixels: -1 to 1 becomes 0 to 320 across, and the vertical is flipped
    // because rows count downwards. Clip (0, 0) gives pixel (160, 120).
    const int32_t px = int32_t((clip.x / clip.w + 1) / 2 * 320);
    const int32_t py = int32_t((1 - clip.y / clip.w) / 2 * 240);
    ASSERT_TRUE(px >= 0 && px < 320 && py >= 0 && py < 240) << px << ", " << py;
    rig.pointAt(px, py);
    // The planet under the pointer is looked up during a step, so it must run before
    // beginControl() can use the result.
    rig.step(0.01f);
    ASSERT_EQ(rig.controller->hoverPlanet(), &other) << px << ", " << py << " distance " << rig.controller->distance;
    EXPECT_TRUE(other.hovered);
    // Stands for the click: it focuses the hovered planet and starts a blend to it.
    rig.controller->beginControl();
    EXPECT_EQ(rig.controller->planet(), &other);
    EXPECT_TRUE(rig.camera.isBlending());
    EXPECT_EQ(rig.owner.focusChanges.back(), 7);
}

TEST(CameraModes, SwitchingByName)
{
    PlanetRig rig;
    rig.run(0.5f);
    client::CameraController* planet = rig.camera.activeController();
    // A controller's own name and the empty name are accepted but switch nothing, as the unchanged
    // active controller shows.
    EXPECT_TRUE(planet->setMode("planet"));
    EXPECT_TRUE(planet->setMode(""));
    EXPECT_FALSE(planet->setMode("bogus"));
    EXPECT_EQ(rig.camera.activeController(), planet);

    ASSERT_TRUE(planet->setMode("debug"));
    EXPECT_EQ(rig.camera.activeController()->getKind(), client::kCameraPlanetDebug);
    EXPECT_FALSE(rig.controller->setMode("space")) << "the planet controller refuses while blending";
    // The debug camera returns to the planet controller, which goes on to
    // the point-of-view camera although that first switch blends.
    ASSERT_TRUE(rig.camera.activeController()->setMode("pov"));
    EXPECT_EQ(rig.camera.activeController()->getKind(), client::kCameraPov);
    // The second "planet" is the stop on the way from debug to pov: both switches are reported to
    // the owner.
    EXPECT_EQ(rig.owner.kinds, (std::vector<std::string>{"planet", "planet_debug", "planet", "pov"}));
    EXPECT_TRUE(rig.camera.isBlending());
    EXPECT_TRUE(rig.camera.layerSuppression.featureIcons && rig.camera.layerSuppression.uiParticles);

    // Lets the blend end first, since a switch can be refused during one.
    rig.run(0.5f);
    ASSERT_TRUE(rig.camera.activeController()->setMode("space"));
    client::CameraController* space = rig.camera.activeController();
    EXPECT_EQ(space->getKind(), client::kCameraSpace);
    EXPECT_FALSE(rig.camera.layerSuppression.featureIcons);
    EXPECT_EQ(rig.owner.focusChanges.back(), -1) << "the view left the planet";
    // Space takes over at the planet controller's greatest distance. The cast relies on the kind
    // checked above.
    EXPECT_EQ(static_cast<SpaceCameraController*>(space)->distance, rig.controller->maxDistance);
    rig.run(0.5f);
    EXPECT_TRUE(space->setMode("space"));
    EXPECT_FALSE(space->setMode("anything")) << "no such mode";
    EXPECT_EQ(rig.camera.activeController(), space);
    ASSERT_TRUE(space->setMode("planet"));
    EXPECT_EQ(rig.camera.activeController()->getKind(), client::kCameraPlanet);
    // The space controller remembers the planet it was entered from, so no pointer over it is
    // needed to return.
    EXPECT_EQ(rig.camera.activeController()->planet(), &rig.planet);
    EXPECT_EQ(rig.owner.events, (std::vector<std::string>{"space began", "space ended"}));
}

// Names a controller has no mode or band for are refused and change
// nothing; its own names are accepted.
TEST(CameraModes, UnknownModesAndBandsAreRefused)
{
    struct Row {
        const char* name;
        bool answer;
    };
    {
        PlanetRig rig;
        rig.run(0.5f);
        ASSERT_TRUE(rig.controller->setMode("space"));
        rig.run(0.5f);
        client::CameraController* space = rig.camera.activeController();
        ASSERT_EQ(space->getKind(), client::kCameraSpace);
        // Names are compared exactly, so "Planet" fails where "planet" would dive. "debug" and
        // "pov" belong to the planet controller and are unknown here.
        for (const Row& row : {Row{"space", true}, Row{"", true}, Row{"anything", false}, Row{"Planet", false},
                               Row{"debug", false}, Row{"pov", false}}) {
            EXPECT_EQ(space->setMode(row.name), row.answer) << row.name;
            EXPECT_EQ(rig.camera.activeController(), space) << row.name;
            EXPECT_FALSE(rig.camera.isBlending()) << row.name;
        }
    }
    PlanetRig rig;
    rig.camera.displayScale = 10;  // the air threshold above the minimum distance
    rig.run(0.5f);
    ASSERT_TRUE(rig.controller->setZoomBand("orbital", false));
    // Taken with no step after the zoom was asked for, and none runs in the loop, so exact
    // comparison is right even though the zoom is still under way.
    const float goal = rig.controller->zoomGoal, distance = rig.controller->distance;
    for (const Row& row : {Row{"", true}, Row{"ground", false}, Row{"Surface", false}, Row{"air ", false},
                           Row{"space", false}}) {
        EXPECT_EQ(rig.controller->setZoomBand(row.name, false), row.answer) << row.name;
        EXPECT_EQ(rig.controller->zoomGoal, goal) << row.name;
        EXPECT_EQ(rig.controller->distance, distance) << row.name;
        // The celestial band drops the planet; a refused name must not end up on that path.
        EXPECT_NE(rig.controller->planet(), nullptr) << row.name;
    }
    for (const char* band : {"surface", "air", "orbital", "celestial"})
        EXPECT_TRUE(rig.controller->setZoomBand(band, true)) << band;
    EXPECT_EQ(rig.controller->planet(), nullptr) << "celestial leaves the planet";
}

TEST(SpaceCamera, StartsHighLookingDown)
{
    CameraRig rig;
    auto space = std::make_shared<SpaceCameraController>(nullptr);
    rig.camera.setController(space, 0.3f);
    rig.step(0.01f);
    // The target pose already holds the start; the 0.3 s blend length does not delay it.
    const client::CameraPose& pose = rig.camera.targetPose();
    EXPECT_EQ(pose.position, (ky::Vec3<float>{0, 0, 12000}));
    EXPECT_EQ(pose.forward, (ky::Vec3<float>{0, 0, -1}));
    EXPECT_EQ(pose.up, (ky::Vec3<float>{0, 1, 0}));
    EXPECT_EQ(rig.owner.events, std::vector<std::string>{"space began"});
    EXPECT_FALSE(space->setMode("planet")) << "no planet to dive into";
    EXPECT_EQ(rig.camera.activeController(), space.get());
}

TEST(SpaceCamera, WheelStepsGatherMomentum)
{
    CameraRig rig;
    auto space = std::make_shared<SpaceCameraController>(nullptr, 100000);
    rig.camera.setController(space, 0);
    rig.step(0.01f);
    float goal = space->distanceGoal;
    // Quick notches grow by 0.15 each: 15, 30, then 45 percent off the current goal. From 100000
    // that gives about 85000, 59500 and 32725.
    const float kFactors[] = {0.85f, 0.70f, 0.55f};
    for (float factor : kFactors) {
        wheel(rig.camera, 120);
        rig.step(0.01f);
        EXPECT_NEAR(space->distanceGoal, goal * factor, 1);
        goal = space->distanceGoal;
    }
    wheel(rig.camera, -360);  // one step whatever the amount
    rig.step(0.01f);
    EXPECT_NEAR(space->distanceGoal, goal * 1.12f, 1) << "the inward momentum is dropped first";
    // The outward step itself was 0.12; the momentum left for the next one is 1.4 times that,
    // 0.168.
    EXPECT_NEAR(space->zoomMomentum, 0.12f * 1.4f, 1e-5);
}

TEST(SpaceCamera, DivesIntoThePlanetUnderThePointer)
{
    for (bool overPlanet : {true, false}) {
        SCOPED_TRACE(overPlanet);
        CameraRig rig;
        SpherePlanet planet{3, 400};
        rig.owner.planets = {&planet};
        auto space = std::make_shared<SpaceCameraController>(nullptr, 5000);
        rig.camera.setController(space, 0);
        rig.run(0.1f);
        // From 5000 straight above the origin the middle of the view hits the planet, while the
        // corner looks past it.
        rig.pointAt(overPlanet ? 160 : 2, overPlanet ? 120 : 2);
        wheel(rig.camera, 120);
        rig.step(0.01f);
        client::CameraController* now = rig.camera.activeController();
        if (overPlanet) {
            EXPECT_EQ(now->getKind(), client::kCameraPlanet);
            EXPECT_EQ(now->planet(), &planet);
            EXPECT_TRUE(rig.camera.isBlending());
            // The dive blends for 0.3 s: still blending after 0.29 s, done after 0.31 s.
            rig.run(0.29f);
            EXPECT_TRUE(rig.camera.isBlending());
            rig.run(0.02f);
            EXPECT_FALSE(rig.camera.isBlending());
        } else {
            EXPECT_EQ(now, space.get());
            // Over empty space the same notch stays with the space controller and just anchors its
            // zoom.
            EXPECT_TRUE(space->zoomAnchored);
        }
    }
}

TEST(SpaceCamera, ControlArrowsZoomWhateverTheMap)
{
    CameraRig rig;
    std::array<int32_t, 20> map = client::defaultCameraActionMap();
    // Takes the up arrow away from MoveUp, so the zoom below can come only from the fixed
    // Ctrl+arrow keys.
    map[size_t(client::CameraAction::MoveUp)] = 'W';
    client::setCameraActionMap(map);
    auto space = std::make_shared<SpaceCameraController>(nullptr, 100000);
    rig.camera.setController(space, 0);
    rig.step(0.01f);
    const float goal = space->distanceGoal;
    rig.step(0.1f, {vorl::KeyLeftCtrl, vorl::KeyUp});
    // EXPECT rather than ASSERT: a failure must still reach the line that puts the default map
    // back, because the map is shared with later tests.
    EXPECT_LT(space->distanceGoal, goal);
    client::setCameraActionMap(client::defaultCameraActionMap());
}

struct PovRig : PlanetRig {
    client::PlanetPovCameraController* pov = nullptr;
    PovRig()
    {
        // Waits before the switch, since the planet controller refuses a mode change during a
        // blend.
        run(0.5f);
        // ASSERT cannot be used here: it returns from the function, which a constructor does not
        // allow.
        EXPECT_TRUE(controller->setMode("pov"));
        pov = static_cast<client::PlanetPovCameraController*>(camera.activeController());
        run(0.5f);
    }
};

TEST(PovCamera, FirstTargetSetsLimitsAndBlends)
{
    PovRig rig;
    const ky::Vec3<float> unit{0, 0, 400};
    // The flag marks a first target, which sets both ranges from the unit and puts the values at
    // their minimum. Each range is 200 wide: 36 to 236 and 5 to 205.
    rig.pov->lookAt(unit, true, {}, {4, 6, 2}, 0);
    EXPECT_EQ(rig.pov->followDistanceMin, 36);
    EXPECT_EQ(rig.pov->followDistanceMax, 236);
    EXPECT_EQ(rig.pov->followDistance, 36);
    EXPECT_EQ(rig.pov->heightMin, 5);
    EXPECT_EQ(rig.pov->heightMax, 205);
    EXPECT_EQ(rig.pov->height, 5);
    rig.step(0.01f);
    EXPECT_TRUE(rig.camera.isBlending());
    for (int i = 0; i < 70; ++i) {
        // Later calls pass false, so the limits and the blend are not started again. One step and
        // these 70 make 0.71 s; the five below make 0.76 s, just past the end.
        rig.pov->lookAt(unit, false, {}, {4, 6, 2}, 0);
        rig.step(0.01f);
    }
    EXPECT_TRUE(rig.camera.isBlending()) << "0.71 s of 0.75";
    for (int i = 0; i < 5; ++i) {
        rig.pov->lookAt(unit, false, {}, {4, 6, 2}, 0);
        rig.step(0.01f);
    }
    EXPECT_FALSE(rig.camera.isBlending());
    // One wheel notch: the follow distance grows by 2.
    wheel(rig.camera, 120);
    rig.pov->lookAt(unit, false, {}, {4, 6, 2}, 0);
    rig.step(0.01f);
    // The same wheel direction that brings the planet and space cameras closer moves this one
    // away: 36 + 2 = 38.
    EXPECT_EQ(rig.pov->followDistance, 38);
    // The camera sits behind and above the unit.
    EXPECT_GT(ky::length(rig.camera.targetPose().position), 400);
}

TEST(PovCamera, OnlyTheCelestialBand)
{
    PovRig rig;
    for (const char* band : {"surface", "air", "orbital", "bogus"})
        EXPECT_FALSE(rig.pov->setZoomBand(band, true)) << band;
    EXPECT_TRUE(rig.pov->setZoomBand("celestial", true));
    client::CameraController* now = rig.camera.activeController();
    EXPECT_EQ(now->getKind(), client::kCameraPlanet);
    // The request is carried over to the planet controller, where an infinite goal means the
    // farthest distance.
    EXPECT_EQ(static_cast<PlanetCameraController*>(now)->zoomGoal, std::numeric_limits<float>::infinity());
    EXPECT_GE(rig.owner.trackingStops, 1);
}

TEST(DebugCamera, PitchLimitAndReturn)
{
    PlanetRig rig;
    rig.run(0.5f);
    ASSERT_TRUE(rig.controller->setMode("debug"));
    auto* debug = static_cast<client::PlanetDebugCameraController*>(rig.camera.activeController());
    rig.run(0.5f);
    debug->lookAt({0, 0, 0}, false, {}, {}, 0);  // straight down at the centre
    rig.step(0.01f);
    const client::CameraPose& pose = rig.camera.targetPose();
    // Straight down would be 180 degrees from the outward direction, so the pitch stops 9 degrees
    // short of it.
    EXPECT_NEAR(camera_test::angleDeg(pose.forward, pose.position), 171, 0.05);
    EXPECT_TRUE(debug->atPitchLimit);
    // A copy, because `pose` refers to the camera's own target pose, which the following steps may
    // change.
    const ky::Vec3<float> at = pose.position;
    rig.run(0.2f, 0.01f, {vorl::KeyHome});  // move_forward
    EXPECT_EQ(rig.camera.targetPose().position, at) << "forward does nothing at the limit";
    rig.run(0.2f, 0.01f, {vorl::KeyUp});     // move_up still climbs
    EXPECT_GT(ky::length(rig.camera.targetPose().position), ky::length(at));
    ASSERT_TRUE(debug->setMode("planet"));
    EXPECT_EQ(rig.camera.activeController(), rig.controller.get());
    EXPECT_TRUE(rig.camera.isBlending());
}

}  // namespace

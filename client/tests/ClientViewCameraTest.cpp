// The view's camera step (ClientView::updateCamera) over a client world: the
// world's floaters placed at their points' pixels for the camera, hidden
// beside or behind it; and the camera's shake offset, from the shakes on the
// planet the camera's controller is bound to, measured from the camera's
// place in world space, (0, 0) while paused, without a controller or with
// no shake in reach.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "CameraTestSupport.h"
#include "StreamFixture.h"
#include "ViewpointSupport.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "specs/EventResponseSpec.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/resources/CurveSpec.h"

namespace {

using viewpointtest::at;

// A controller of a given kind that leaves the camera's pose alone, bound
// to a planet with the frame it is given.
class FrameController final : public client::CameraController {
public:
    FrameController(int32_t kind, int32_t planetId, const ky::Mat4& frame) : CameraController(kind), frame(frame)
    {
        setPlanetId(planetId);
    }
    void update(float) override {}
    ky::Mat4 worldToFrame() const override { return frame; }

private:
    ky::Mat4 frame;
};

// One view with its client world and a 320 x 240 camera at (0, -100, 0)
// looking along +y, no controller.
struct ViewRig {
    streamtest::StreamFixture f;
    vorl::Profiler profiler;
    client::ClientView view{0, nullptr, nullptr, profiler, nullptr, nullptr};
    camera_test::CameraRig rig;
    ViewRig()
    {
        view.attachClientWorld(*f.viewer);
        rig.camera.updateMatrices(rig.camera.targetPose());
    }
    client::ClientWorld& world() { return view.getClient()->getWorld(); }
    void step() { view.updateCamera(rig.camera, rig.camera.getViewport()); }
};

TEST(ClientViewCamera, FloatersSitAtTheirPointsPixelsScaledByTheirDistance)
{
    ViewRig r;
    struct Case {
        ky::Vec3<float> point;
        bool shown;
        float x, y;  // pixels from the holodeck's bottom left
    };
    // d = 320 / (2 tan(20°) × 200) pixels per unit at 200 ahead.
    const float d = 320.0f / (2 * std::tan(client::Camera::kDefaultFieldOfView / 2) * 200);
    const Case cases[] = {
        {{0, 100, 0}, true, 160, 120},
        {{10, 100, -5}, true, 160 + 10 * d, 120 - 5 * d},
        {{0, -100, 0}, false, 0, 0},  // in the camera's plane
        {{0, -300, 0}, false, 0, 0},  // behind it
    };
    for (const Case& c : cases) {
        ky::Ref<vorl::Canvas> label(new vorl::Canvas);
        r.world().floaters.push_back({c.point, label});
        r.step();
        EXPECT_EQ(label->hidden, !c.shown) << c.point.x << " " << c.point.y;
        if (c.shown) {
            EXPECT_NEAR(label->transform.m[0], d, 1e-3f);
            EXPECT_NEAR(label->transform.m[5], d, 1e-3f);
            EXPECT_EQ(label->transform.m[10], 1.0f);
            EXPECT_NEAR(label->transform.m[12], c.x, 1e-2f);
            EXPECT_NEAR(label->transform.m[13], c.y, 1e-2f);
        }
        r.world().floaters.clear();
    }
}

TEST(ClientViewCamera, TheCameraPlanetsShakesMoveTheOffsetUnlessPaused)
{
    // A shake of 10 x 6 pixels within 100 units, a new target every frame
    // the jittered change time has passed.
    vorl::CurveSpec w, h, i;
    w.times = h.times = i.times = {0};
    w.values = {10};
    h.values = {6};
    i.values = {0.01f};
    CameraShakeSpec spec;
    spec.duration = 5;
    spec.min_falloff_dist = 100;
    spec.max_falloff_dist = 200;
    spec.interval_variance = 1;
    spec.width = &w;
    spec.height = &h;
    spec.interval = &i;

    // The planet at (0, 5000, 0); the camera 600 above its centre, in its
    // frame: (0, 5000, 600) in world space.
    const struct {
        const char* what;
        ky::Vec3<float> shake;  // world space
        bool controller, paused, moves;
    } cases[] = {
        {"at the camera", {0, 5000, 600}, true, false, true},
        {"at the camera's frame coordinates, far from it", {0, 0, 600}, true, false, false},
        {"paused", {0, 5000, 600}, true, true, false},
        {"no controller: no planet", {0, 5000, 600}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ViewRig r;
        client::PlanetState state;
        state.id = 50;
        state.pos = {0, 5000, 0};
        client::ClientPlanet planet(r.world(), state, at(0));
        if (c.controller)
            r.rig.camera.setController(
                std::make_shared<FrameController>(client::kCameraPlanet, 50, planet.getInverseWorldMatrix()), 0);
        r.rig.camera.targetPose().position = {0, 0, 600};
        r.rig.camera.updateMatrices(r.rig.camera.targetPose());
        planet.addCameraShake(ky::Ref<client::CameraShake>(new client::CameraShake(1, c.shake, &spec)));
        r.view.getClient()->timescope().paused = c.paused;
        bool moved = false;
        for (int k = 0; k < 40 && !moved; ++k) {
            r.rig.camera.shakeOffset = {3, 3};  // what the last frame left
            r.step();
            const client::CameraPixel o = r.rig.camera.shakeOffset;
            EXPECT_TRUE(o.x >= -10 && o.x < 10 && o.y >= -6 && o.y < 6) << o.x << " " << o.y;
            moved = o.x != 0 || o.y != 0;
            if (moved) {
                EXPECT_NE(r.view.shakeState.changeTime, -1.0) << "a target was drawn";
            }
        }
        EXPECT_EQ(moved, c.moves);
    }
}

}  // namespace

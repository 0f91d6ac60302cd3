// The server window's orbit camera: its projection for both clip-space
// conventions, the orbit the view describes, zoom past the origin, the drag's
// pitch clamp and yaw wrap, and the pointer ray against the projection.
#include <gtest/gtest.h>

#include <cmath>

#include "ky/Mat4.h"
#include "server/window/OrbitCamera.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDegree = kPi / 180;

void expectNear(const ky::Vec3<float>& got, const ky::Vec3<float>& want, float tolerance, const char* what)
{
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// Clip coordinates after the divide, of a point in view space.
ky::Vec3<float> project(const ky::Mat4& projection, const ky::Vec3<float>& p)
{
    const ky::Vec4<float> c = projection * ky::Vec4<float>{p.x, p.y, p.z, 1};
    return {c.x / c.w, c.y / c.w, c.z / c.w};
}

TEST(OrbitCamera, ThePerspectiveOfEachClipConventionMapsTheNearAndFarPlanes)
{
    const struct {
        int convention;
        float a, b;            // the depth row's two entries
        float nearDepth, farDepth;
    } cases[] = {
        {0, -1.0001f, -1.0001f, 0, 1},
        {1, -1.0002f, -2.0002f, -1, 1},
    };
    for (const auto& c : cases) {
        const ky::Mat4 p = OrbitCamera::perspective(c.convention, 1600, 900);
        // As four rows of a row-vector matrix: (2,0,0,0), (0,2w/h,0,0), (0,0,a,-1), (0,0,b,0).
        const float rows[16] = {2, 0, 0, 0, 0, 2 * 1600.0f / 900.0f, 0, 0, 0, 0, c.a, -1, 0, 0, c.b, 0};
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(p.m[i], rows[i], 1e-4f) << "convention " << c.convention << ", float " << i;
        EXPECT_NEAR(project(p, {0, 0, -1}).z, c.nearDepth, 1e-4f) << c.convention;
        EXPECT_NEAR(project(p, {0, 0, -10000}).z, c.farDepth, 1e-4f) << c.convention;
        // tan of half the horizontal field of view is 0.5; the vertical one follows the shape.
        EXPECT_NEAR(project(p, {0.5f, 0, -1}).x, 1, 1e-6f);
        EXPECT_NEAR(project(p, {0, 0.5f * 900 / 1600, -1}).y, 1, 1e-6f);

        const OrbitCamera camera = OrbitCamera::forWindow(c.convention, 1600, 900);
        const ky::Mat4 identity = camera.inverseProjection * camera.projection;
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(identity.m[i], ky::Mat4().m[i], 1e-5f) << "convention " << c.convention << ", float " << i;
    }
}

TEST(OrbitCameraDeathTest, AnotherClipConventionIsABrokenInvariant)
{
    EXPECT_DEATH(OrbitCamera::perspective(2, 800, 600), "invalid clip space convention");
}

// The view puts the origin straight ahead at the distance, with z up, for
// any orbit; past the origin (a negative distance) the camera stands on the
// far side and still looks at it.
TEST(OrbitCamera, TheViewOrbitsTheOriginAndZoomCarriesItPastTheOrigin)
{
    OrbitCamera camera = OrbitCamera::forWindow(1, 800, 600);
    expectNear(camera.forward, {0, 1, 0}, 1e-6f, "forward");
    expectNear(camera.eye, {0, -1000, 0}, 1e-3f, "eye");
    expectNear(camera.view.transformPoint({0, 0, 0}), {0, 0, -1000}, 1e-3f, "origin in view");
    expectNear(camera.view.transformPoint({0, 0, 5}), {0, 5, -1000}, 1e-3f, "z is up");

    // 51 steps in take the target 20 past the origin; a frame of 1/8 s or
    // more closes the whole gap.
    for (int i = 0; i < 51; ++i)
        camera.wheel(+1);
    EXPECT_FLOAT_EQ(camera.targetDistance, -20);
    camera.step(0.05f);  // 40% of the gap of 1020
    EXPECT_FLOAT_EQ(camera.distance, 1000 - 0.4f * 1020);
    camera.step(0.2f);
    EXPECT_FLOAT_EQ(camera.distance, -20);
    expectNear(camera.eye, {0, 20, 0}, 1e-4f, "eye past the origin");
    expectNear(camera.view.transformPoint({0, 0, 0}), {0, 0, -20}, 1e-4f, "origin ahead from the far side");
    camera.wheel(-1);
    EXPECT_FLOAT_EQ(camera.targetDistance, 0);
    camera.wheel(0);  // not negative: in
    EXPECT_FLOAT_EQ(camera.targetDistance, -20);

    // Turned by a yaw and a pitch, the eye stays on the sphere and the
    // origin straight ahead.
    camera = OrbitCamera::forWindow(0, 800, 600);
    camera.yaw = 30 * kDegree;
    camera.pitch = -50 * kDegree;
    camera.recompute();
    EXPECT_NEAR(ky::length(camera.eye), 1000, 1e-2f);
    expectNear(camera.view.transformPoint({0, 0, 0}), {0, 0, -1000}, 1e-2f, "origin ahead after turning");
    EXPECT_NEAR(ky::dot(camera.forward, camera.up), 0, 1e-6f);
    // Yaw about z first turns +y toward -x.
    camera.pitch = 0;
    camera.recompute();
    expectNear(camera.forward, {-std::sin(30 * kDegree), std::cos(30 * kDegree), 0}, 1e-6f, "yawed forward");
}

// A drag with the middle button: a quarter degree per pixel, pitch held to
// ±π, yaw wrapped into [-π, π). Other buttons and moves without a drag only
// move the last position.
TEST(OrbitCamera, DraggingTurnsClampsPitchAndWrapsYaw)
{
    const struct {
        int32_t dx, dy;
        float yawDegrees, pitchDegrees;
    } cases[] = {
        {-40, 0, 10, 0},        // left turns the yaw up
        {0, 80, 0, -20},
        {0, -1000, 0, 180},     // 250 degrees up stops at π
        {0, 1000, 0, -180},
        {-800, 0, -160, 0},     // 200 degrees wraps round
        {800, 0, 160, 0},
        {-1440, 0, 0, 0},       // a whole turn
    };
    for (const auto& c : cases) {
        OrbitCamera camera = OrbitCamera::forWindow(1, 800, 600);
        camera.pointerMove(400, 300);
        camera.pointerButton(OrbitCamera::kDragButton, false, 400, 300);
        EXPECT_TRUE(camera.dragging);
        camera.pointerMove(400 + c.dx, 300 + c.dy);
        camera.pointerButton(OrbitCamera::kDragButton, true, 400 + c.dx, 300 + c.dy);
        EXPECT_FALSE(camera.dragging);
        camera.pointerMove(0, 0);  // no longer dragging: no turn
        EXPECT_NEAR(camera.yaw, c.yawDegrees * kDegree, 1e-4f) << c.dx << "," << c.dy;
        EXPECT_NEAR(camera.pitch, c.pitchDegrees * kDegree, 1e-4f) << c.dx << "," << c.dy;
        EXPECT_GE(camera.yaw, -kPi);
        EXPECT_LT(camera.yaw, kPi);
    }

    OrbitCamera camera = OrbitCamera::forWindow(1, 800, 600);
    camera.pointerButton(1, false, 100, 100);  // the left button drags nothing
    camera.pointerMove(300, 400);
    EXPECT_FALSE(camera.dragging);
    EXPECT_EQ(camera.yaw, 0);
    EXPECT_EQ(camera.lastPointerX, 300);
    EXPECT_EQ(camera.lastPointerY, 400);
    // A negative last x counts the current position as the last one.
    camera.lastPointerX = -1;
    camera.pointerButton(OrbitCamera::kDragButton, false, 500, 500);
    EXPECT_EQ(camera.yaw, 0);
    EXPECT_EQ(camera.pitch, 0);
}

// The ray through a pixel projects back onto that pixel, for windows of
// either shape and after any orbit: the ray and the projection agree.
TEST(OrbitCamera, ThePointerRayProjectsBackOntoItsPixel)
{
    const struct {
        int32_t width, height, x, y;
        float yawDegrees, pitchDegrees;
    } cases[] = {
        {800, 600, 400, 300, 0, 0}, {800, 600, 0, 0, 0, 0},      {800, 600, 799, 599, 25, -40},
        {600, 800, 10, 700, -120, 70}, {1920, 1080, 1500, 200, 179, 10},
    };
    for (const auto& c : cases) {
        OrbitCamera camera = OrbitCamera::forWindow(1, c.width, c.height);
        camera.yaw = c.yawDegrees * kDegree;
        camera.pitch = c.pitchDegrees * kDegree;
        camera.recompute();
        const OrbitCamera::Ray ray = camera.pointerRay(c.x, c.y, c.width, c.height);
        expectNear(ray.origin, camera.eye, 0, "origin");
        EXPECT_NEAR(ky::length(ray.direction), 1, 1e-6f);
        const ky::Vec3<float> p = ray.origin + ray.direction * 300.0f;
        const ky::Vec3<float> ndc = project(camera.projection, camera.view.transformPoint(p));
        const float px = (ndc.x + 1) / 2 * float(c.width), py = (1 - ndc.y) / 2 * float(c.height);
        EXPECT_NEAR(px, float(c.x), 1e-2f) << c.width << "x" << c.height << " at " << c.x << "," << c.y;
        EXPECT_NEAR(py, float(c.y), 1e-2f) << c.width << "x" << c.height << " at " << c.x << "," << c.y;
    }
    // The centre pixel looks straight ahead.
    const OrbitCamera camera = OrbitCamera::forWindow(0, 800, 600);
    expectNear(camera.pointerRay(400, 300, 800, 600).direction, camera.forward, 1e-6f, "centre");
}

}  // namespace

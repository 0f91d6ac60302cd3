/*
 * Turns pointer and wheel input into an orbit around the origin, and that orbit into the matrices
 * and rays the window uses. Input changes only the angles and the wanted distance; eye, axes and
 * view follow at the next step, which ends in recompute. Until then pointerRay still answers for
 * the previous orbit.
 */
#include "server/window/OrbitCamera.h"

#include <algorithm>
#include <cmath>

#include "ky/Fatal.h"
#include "ky/Quat.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kNear = 1.0f, kFar = 10000.0f;

}  // namespace

ky::Mat4 OrbitCamera::perspective(int convention, int32_t width, int32_t height)
{
    float a = 0, b = 0;
    if (convention == 0) {
        a = -kFar / (kFar - kNear);
        // With near 1 and far 10000, a point at z = -1 gets depth 0 and one at z = -10000 gets
        // depth 1 after the divide by w.
        b = -kFar * kNear / (kFar - kNear);
    } else if (convention == 1) {
        a = -(kFar + kNear) / (kFar - kNear);
        b = -2 * kFar * kNear / (kFar - kNear);
    } else {
        ky::fatal("invalid clip space convention");
    }
    ky::Mat4 p;
    p(0, 0) = 2;
    p(1, 1) = 2 * float(width) / float(height);
    p(2, 2) = a;
    // Makes w equal to -z, since the camera looks down its negative z axis.
    p(3, 2) = -1;
    p(2, 3) = b;
    p(3, 3) = 0;
    return p;
}

OrbitCamera OrbitCamera::forWindow(int convention, int32_t width, int32_t height)
{
    OrbitCamera camera;
    camera.projection = perspective(convention, width, height);
    camera.inverseProjection = ky::Mat4::inverse(camera.projection);
    camera.recompute();
    return camera;
}

void OrbitCamera::recompute()
{
    const ky::Quat<float> q = ky::Quat<float>::fromAxisAngle({0, 0, 1}, yaw) *
                              ky::Quat<float>::fromAxisAngle({1, 0, 0}, pitch);
    forward = ky::Quat<float>::rotate(q, {0, 1, 0});
    up = ky::Quat<float>::rotate(q, {0, 0, 1});
    target = {0, 0, 0};
    eye = target - forward * distance;

    // A right-handed look-at from the eye to the target. Every normalisation
    // adds the smallest normal float to the length, so a zero vector (an eye
    // on the target) gives zeros rather than a division by zero.
    const ky::Vec3<float> back = ky::normalize(eye - target);
    const ky::Vec3<float> right = ky::normalize(ky::cross(up, back));
    const ky::Vec3<float> trueUp = ky::cross(back, right);
    const ky::Vec3<float> axes[3] = {right, trueUp, back};
    // The loop fills three rows, so the fourth has to come from the fresh matrix.
    view = ky::Mat4();
    for (int r = 0; r < 3; ++r) {
        view(r, 0) = axes[r].x;
        view(r, 1) = axes[r].y;
        view(r, 2) = axes[r].z;
        view(r, 3) = -ky::dot(axes[r], eye);
    }
}

void OrbitCamera::step(float dt)
{
    if (distance != targetDistance)
        distance += (targetDistance - distance) * std::min(8 * dt, 1.0f);
    recompute();
}

OrbitCamera::Ray OrbitCamera::pointerRay(int32_t x, int32_t y, int32_t width, int32_t height) const
{
    const float w = float(width);
    const ky::Vec3<float> right = ky::cross(forward, up);
    const ky::Vec3<float> direction =
        forward + right * ((float(x) - w / 2) / w) - up * ((float(y) - float(height) / 2) / w);
    return {eye, ky::normalize(direction)};
}

void OrbitCamera::turnBy(int32_t x, int32_t y)
{
    if (dragging) {
        const int32_t fromX = lastPointerX < 0 ? x : lastPointerX;
        const int32_t fromY = lastPointerX < 0 ? y : lastPointerY;
        const float dx = float(x - fromX), dy = float(y - fromY);
        // Wraps the yaw: from 175 degrees, 40 pixels to the left give 185, which becomes -175.
        float turned = std::fmod(yaw - dx * kTurnPerPixel + kPi, 2 * kPi);
        if (turned < 0)
            turned += 2 * kPi;
        yaw = turned - kPi;
        pitch = std::clamp(pitch - dy * kTurnPerPixel, -kPi, kPi);
    }
    lastPointerX = x;
    lastPointerY = y;
}

void OrbitCamera::pointerButton(int32_t button, bool released, int32_t x, int32_t y)
{
    if (button == kDragButton)
        dragging = !released;
    turnBy(x, y);
}

void OrbitCamera::pointerMove(int32_t x, int32_t y) { turnBy(x, y); }

void OrbitCamera::wheel(int32_t movement)
{
    if (movement < 0)
        targetDistance += zoomStep;
    else
        targetDistance -= zoomStep;
}

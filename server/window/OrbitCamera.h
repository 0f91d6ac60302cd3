// OrbitCamera: the server window's camera. It looks at the world's origin
// from `distance` away, turned by yaw about z and pitch about x; the middle
// button drags it round, the wheel zooms it with no bounds (past the origin
// the distance goes negative and the camera orbits on the far side), and the
// pointer's ray through a pixel is what NAV debugging picks with.
//
// The projection has its near plane at 1 and its far plane at 10000, for the
// renderer's clip-space convention (0: depth 0..1, 1: depth -1..1); the
// horizontal field of view is fixed (tan of its half is 0.5) and the vertical
// one follows the window's shape. Matrices act on column vectors (ky::Mat4),
// so their floats lie as four rows of a row-vector matrix with the
// translation in the fourth.
//
//   OrbitCamera camera = OrbitCamera::forWindow(renderer.queryCapability(0, 0, 0), width, height);
//   camera.pointerButton(3, false, x, y);  // start dragging
//   camera.pointerMove(x + 40, y);         // yaw by 10 degrees
//   camera.step(dt);                       // distance toward the wheel's target
//
// The server window (ServerWindow.h) owns it: a fresh one with its views,
// made when the fonts have loaded and again on every resize, stepped at each
// update and driven by the pointer.
//
// Threads: the main thread, under the server critical section.
#pragma once

#include <cstdint>

#include "ky/Mat4.h"
#include "ky/Vec.h"

struct OrbitCamera {
    // The middle button drags; the platform numbers left 1, right 2, middle 3.
    static constexpr int32_t kDragButton = 3;
    // Radians of turn per pixel dragged: a quarter degree.
    static constexpr float kTurnPerPixel = 3.14159265358979f / 180.0f * 0.25f;

    float yaw = 0;               // radians, about z, kept in [-π, π)
    float pitch = 0;             // radians, about x, kept in [-π, π]
    float targetDistance = 1000; // where the wheel wants the distance; may be negative
    float zoomStep = 20;         // distance per wheel step
    bool dragging = false;
    int32_t lastPointerX = 0, lastPointerY = 0;  // pixels; a negative x means "none yet"
    float distance = 1000;       // from the origin, along -forward
    ky::Vec3<float> forward{0, 1, 0};
    ky::Vec3<float> target{0, 0, 0};  // always the origin
    ky::Vec3<float> eye{0, -1000, 0};
    ky::Vec3<float> up{0, 0, 1};
    ky::Mat4 projection;
    ky::Mat4 inverseProjection;
    ky::Mat4 view;

    struct Ray {
        ky::Vec3<float> origin;
        ky::Vec3<float> direction;  // unit length
    };

    // The window's perspective for a clip-space convention; any other
    // convention than 0 and 1 is a broken invariant and stops the program
    // ("invalid clip space convention").
    static ky::Mat4 perspective(int convention, int32_t width, int32_t height);
    // A fresh camera for a window of that size: projection, its inverse and
    // the view of the initial orbit.
    static OrbitCamera forWindow(int convention, int32_t width, int32_t height);

    // forward, up, eye and view from yaw, pitch and distance.
    void recompute();
    // One frame of dt seconds: the distance closes on the target distance
    // (by min(8·dt, 1) of the gap), then the camera is recomputed.
    void step(float dt);

    // The ray from the eye through pixel (x, y) of a window of that size (y
    // grows downwards). Both offsets from the centre are divided by the
    // width, which matches the projection's horizontal field of view.
    Ray pointerRay(int32_t x, int32_t y, int32_t width, int32_t height) const;

    // Pointer input. A press or release of the middle button starts or ends
    // a drag; while dragging, a button or move event turns the camera by the
    // pointer's movement since the last event. Every button and move event
    // then makes its position the last one.
    void pointerButton(int32_t button, bool released, int32_t x, int32_t y);
    void pointerMove(int32_t x, int32_t y);
    // A negative wheel movement moves the camera out by one zoom step, any
    // other in by one.
    void wheel(int32_t movement);

private:
    void turnBy(int32_t x, int32_t y);
};

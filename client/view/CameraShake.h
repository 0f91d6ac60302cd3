// client::CameraShake: one running camera shake, made by an audio-visual
// effect whose effect file asks for one and handed to the planet the
// effect lies on; and client::CameraShakeStep, the view's shake state,
// which turns the strongest shake near the camera into the camera's pixel
// offset each frame.
//
// A shake's amplitudes fall off linearly from the effect's inner radius to
// its outer one (none at or beyond it), are whole pixels, and at most the
// viewport's size. The offset glides from where it was toward a random
// target, drawn anew each interval (the effect's curve over the shake's
// age, jittered by its variance); intervals of 0.05 s or less jump.
//
// Threads: the main thread (the holodecks' camera step). The random word is
// the client game's, shared by its views without a lock.
//
// Callers: audio-visual effects and beams whose effect asks for a shake
// make one and hand it to the client planet they lie on
// (ClientPlanet::addCameraShake; the units' event responses do not yet,
// see ClientUnit); the view's
// camera step (ClientView::updateCamera) runs CameraShakeStep for each
// holodeck's camera with the viewpoint's paused flag and the shakes of the
// planet the camera's controller is bound to.
#pragma once

#include <cstdint>
#include <vector>

#include "client/camera/Camera.h"
#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

struct CameraShakeSpec;

namespace client {

class CameraShake : public ky::Counted {
public:
    // Expired from the start when `age` is below 0 or past the spec's
    // duration (a shake exactly at its duration still runs).
    CameraShake(float age, const ky::Vec3<float>& position, const CameraShakeSpec* spec);

    float age = 0;             // seconds since the start; negative before it
    ky::Vec3<float> position;  // world position of the source
    const CameraShakeSpec* spec = nullptr;  // the effect specs' own; not owned
    bool expired = false;
};

class CameraShakeStep {
public:
    // The offset for this frame from `shakes` (null entries, shakes without
    // a spec and expired ones are passed over), seen from `eye` (world) at
    // displayed time `time`, in a viewport of width × height pixels; the
    // camera's offset so far is `current`. Paused, or with no shake in
    // reach: (0, 0), and the state stays as it was, so that the motion
    // resumes from it.
    CameraPixel step(const std::vector<ky::Ref<CameraShake>>& shakes, const ky::Vec3<float>& eye, float time,
                     bool paused, CameraPixel current, int32_t width, int32_t height, uint32_t& random);

    // The xorshift draws the step takes from the shared word.
    static uint32_t nextRandom(uint32_t& random);
    // In [0, 1): the low 23 bits of the next draw as the mantissa of a
    // float in [1, 2), less 1.
    static float nextUniform(uint32_t& random);

    double changeTime = -1.0;  // displayed time of the last new target; -1: none yet
    CameraPixel start{0, 0};   // the camera's offset when the target was drawn
    CameraPixel target{0, 0};
    float interval = 0;        // seconds, in force for the current target
};

}  // namespace client

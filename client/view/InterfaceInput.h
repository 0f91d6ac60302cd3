// The player interface's input record: the modifier keys, the mouse
// buttons with double clicks and drags (client::MouseButtonState), and the
// UI's cue sequences (client::CommandSoundSequence), fed by the client game's
// dispatch. Times are seconds on a steady clock; the tests pass their own.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/holodeck/CommandSoundSequence.h"
#include "ky/Quat.h"
#include "ky/Vec.h"

namespace vorl {
class AudioWrapper;
struct UIEvent;
}  // namespace vorl

namespace client {

// Seconds on the steady clock, for the records below.
double interfaceClockSeconds();

struct MouseButtonState {
    struct Point {
        int32_t x = -1;
        int32_t y = -1;
    };
    Point current, previous;
    bool dragging = false;
    Point lastLeft, previousLeft;
    Point lastOther;  // middle and extra buttons
    Point lastRight;
    bool leftDown = false, leftChanged = false, leftPressed = false, doubleClick = false;
    bool rightDown = false, rightChanged = false, rightPressed = false;
    float secondsBetweenLeftReleases = 0;
    float doubleClickInterval = 0.5f;  // seconds
    double lastLeftRelease = interfaceClockSeconds();

    // One button event (engine button numbers) at `now` seconds.
    void handleButton(int32_t button, bool released, int32_t x, int32_t y, double now);
    // Pointer motion: a drag starts when the left button is down and the
    // pointer is more than 10 pixels (|dx| + |dy|) from the last left
    // press or release.
    void handleMotion(int32_t x, int32_t y);
};

// The planet surface under the pointer (hover) and under the last left
// button press or release (press, picked once per event), with the surface
// frame there; picked each frame through the focused holodeck's camera
// (HolodeckCamera::update).
struct InterfacePicks {
    // World layers LandHorizontal, LandVertical, Structure and WaterSurface.
    static constexpr int32_t kDefaultLayers = 71;
    ky::Vec3<float> hoverPosition{0, 0, 0};
    ky::Quat<float> hoverOrientation;
    ky::Vec3<float> pressPosition{0, 0, 0};
    ky::Quat<float> pressOrientation;
    bool hoverValid = false;
    bool pressValid = false;
    bool pressPending = false;  // a left button event waits for its pick
};

struct InterfaceInput {
    explicit InterfaceInput(vorl::AudioWrapper* audio = nullptr);
    // The game's audio back end for the cue sequences.
    void setAudio(vorl::AudioWrapper* audio)
    {
        moveSounds.setAudio(audio);
        buildSounds.setAudio(audio);
    }

    // One platform event of the dispatch at `now` seconds.
    void handleInputEvent(const vorl::UIEvent& event, double now = interfaceClockSeconds());

    bool shiftDown = false, shiftChanged = false, ctrlDown = false, altDown = false;
    bool capsLockOn = false, escapePressed = false;
    MouseButtonState mouse;
    InterfacePicks picks;
    // "holodeck.unitGo" and "holodeck.unitCommand" play the move sequence
    // as they issue a move.
    CommandSoundSequence moveSounds;   // "/SE/UI/UI_Command_Move", then its secondary within 1.5 s
    CommandSoundSequence buildSounds;  // "/SE/UI/UI_Command_Build", then its secondary within 1.0 s
};

}  // namespace client

// The player interface's input record: the modifier keys, the mouse
// buttons with double clicks and drags (client::MouseButtonState), and the
// UI's cue sequences (client::UiSoundSequence), fed by the client game's
// dispatch. Times are seconds on a steady clock; the tests pass their own.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Cues played in turn while they follow each other within their windows,
// from the first again after a pause.
class UiSoundSequence {
public:
    explicit UiSoundSequence(vorl::AudioWrapper* audio) : audio(audio) {}
    void setAudio(vorl::AudioWrapper* a) { audio = a; }
    // Cues are added before the first play (fatal after).
    void addCue(const std::string& cue, float windowSeconds = 0);
    // Plays the current cue and answers its name (the audio back end is
    // the game's, never absent: fatal without one).
    const std::string& play(double now = interfaceClockSeconds());

private:
    vorl::AudioWrapper* audio;
    std::vector<std::string> cues;
    std::vector<float> windows;  // one fewer than the cues
    size_t index = 0;
    bool started = false;
    double lastPlay = 0;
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
    // Missing caller: the holodeck's "holodeck.unitGo" and
    // "holodeck.unitCommand" play the move sequence as they issue a move.
    UiSoundSequence moveSounds;   // "/SE/UI/UI_Command_Move", then its secondary within 1.5 s
    UiSoundSequence buildSounds;  // "/SE/UI/UI_Command_Build", then its secondary within 1.0 s
};

}  // namespace client

// client::CommandSoundSequence: the interface's acknowledgement of a run of
// commands. Each play sounds the next event of its list while the calls
// follow each other within the current threshold, the last event repeating;
// a pause at least that long starts again from the first. The client
// interface keeps two (client::InterfaceInput): moves ("holodeck.unitGo",
// "holodeck.unitCommand") and builds.
//
// The time between plays is a lap of the high-resolution counter (lapTimer),
// so that the escalation does not follow the frame rate; tests pass their
// own clock, in seconds.
//
// Threads: the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ky/Ticks.h"

namespace vorl {
class AudioWrapper;
}

namespace client {

// The interface's lap timer: the seconds from `stamp` (high-resolution
// counter ticks, ky::tickCount) to `now`, which replaces it, so that each
// read measures only the time since the one before.
double lapTimer(int64_t& stamp, int64_t now = ky::tickCount());

class CommandSoundSequence {
public:
    explicit CommandSoundSequence(vorl::AudioWrapper* audio);
    void setAudio(vorl::AudioWrapper* a) { audio = a; }

    // The list is made before the first play: adding to it afterwards is a
    // broken invariant (fatal).
    void addSound(const std::string& sound);
    void addThreshold(float seconds);
    // Both at once: the sound, and (after the first) the threshold within
    // which it follows the one before it.
    void addCue(const std::string& sound, float thresholdSeconds = 0);

    // Plays the next sound through the audio back end (fatal without one, or
    // without sounds) and answers its name.
    const std::string& play() { return playAfter(lapTimer(lastCall)); }
    // The same at `now` seconds of a clock of the caller's.
    const std::string& play(double now) { return playAfter(lapTimer(lastCall, ky::secondsToTicks(now))); }

    const std::vector<std::string>& getSounds() const { return sounds; }
    const std::vector<float>& getThresholds() const { return thresholds; }

private:
    const std::string& playAfter(double secondsSinceLastPlay);

    int64_t lastCall;  // counter ticks
    vorl::AudioWrapper* audio;
    std::vector<std::string> sounds;
    std::vector<float> thresholds;  // seconds
    bool played = false;
    size_t index = 0;  // the sound of the last play
};

}  // namespace client

// client::CommandSoundSequence: the interface's acknowledgement of a run of
// commands. Each play sounds the next event of its list while the calls
// follow each other within the current threshold, the last event repeating;
// a pause at least that long starts again from the first. The client
// interface keeps two (client::InterfaceInput): moves ("holodeck.unitGo",
// "holodeck.unitCommand") and builds.
//
// Times are seconds on the steady clock (interfaceClockSeconds), so that the
// escalation does not follow the frame rate; tests pass their own.
//
// Threads: the main thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vorl {
class AudioWrapper;
}

namespace client {

// Seconds on the steady clock (client/view/InterfaceInput.cpp).
double interfaceClockSeconds();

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
    const std::string& play() { return play(interfaceClockSeconds()); }
    const std::string& play(double now);

    const std::vector<std::string>& getSounds() const { return sounds; }
    const std::vector<float>& getThresholds() const { return thresholds; }

private:
    double lastCall;
    vorl::AudioWrapper* audio;
    std::vector<std::string> sounds;
    std::vector<float> thresholds;  // seconds
    bool played = false;
    size_t index = 0;  // the sound of the last play
};

}  // namespace client

/*
 * Turns the time between plays into a place in the sound list: each play laps the counter, and
 * playAfter steps on, repeats the last sound or starts again.
 */
#include "client/holodeck/CommandSoundSequence.h"

#include <algorithm>

#include "client/audio/AudioWrapper.h"
#include "ky/Fatal.h"

namespace client {

double lapTimer(int64_t& stamp, int64_t now)
{
    const int64_t before = stamp;
    stamp = now;
    return ky::ticksToSeconds(now - before);
}

CommandSoundSequence::CommandSoundSequence(vorl::AudioWrapper* audio) : lastCall(ky::tickCount()), audio(audio) {}

void CommandSoundSequence::addSound(const std::string& sound)
{
    if (played)
        ky::fatal("initailize before playing.");
    sounds.push_back(sound);
}

void CommandSoundSequence::addThreshold(float seconds)
{
    if (played)
        ky::fatal("initailize before playing.");
    thresholds.push_back(seconds);
}

void CommandSoundSequence::addCue(const std::string& sound, float thresholdSeconds)
{
    if (!sounds.empty())
        addThreshold(thresholdSeconds);
    addSound(sound);
}

const std::string& CommandSoundSequence::playAfter(double dt)
{
    if (!audio)
        ky::fatal("requires audio wrapper.");
    KY_CHECK(!sounds.empty());
    // Threshold i is the gap allowed between sounds i and i + 1, and the last one also covers the
    // repeating end. With three sounds and thresholds 1 and 2, gaps of 0.5, 1.5 and 1.9 play
    // sounds 1, 2 and 2.
    if (played && !thresholds.empty() && dt < double(thresholds[std::min(index, thresholds.size() - 1)])) {
        index = std::min(index + 1, sounds.size() - 1);
    } else {
        played = true;
        index = 0;
    }
    audio->playCue(sounds[index]);
    return sounds[index];
}

}  // namespace client

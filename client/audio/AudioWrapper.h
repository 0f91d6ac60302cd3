// vorl::AudioWrapper: the client's one audio back end, with its handles and
// categories. Sounds are addressed by cue name, the path of an event in the
// loaded sound project ("/SE/UI/click"); volume groups by category path
// ("master", "SFX/Ingame/battle_sounds").
//
// Two back ends: the mixer (vorl::FmodAudioWrapper, client/audio/sdl/), which
// plays the project's events through SDL's audio device, and the silent one
// (vorl::NullAudioWrapper), which accepts every call and plays nothing.
// Everything above this interface works unchanged with either.
//
// Vectors are the game's (x, y, z) in its world or planet frame; a back end
// converts them to its own.
//
// Calling order callers rely on: a handle is made (createSound,
// createSoundFromMemory), positioned, then started; update runs once a frame
// after setListener. Dropping a handle does not stop its sound.
//
// Threads: the main thread, except where a back end says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "ky/Vec.h"

namespace vorl {

using AudioVector = ky::Vec3<float>;

class AudioHandle : public ky::Counted {
public:
    // From the beginning.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void setParam(ky::StringRange name, float value) = 0;
    virtual void set3DAttributes(const AudioVector& position, const AudioVector& velocity) = 0;
    virtual void SetMute(bool mute) = 0;
    // Releases a sustained parameter of the event (a loop's sustain).
    virtual void keyOff(ky::StringRange name) = 0;
    // True when the handle is not playing.
    virtual bool isStopped() = 0;
    // Plays from `seconds` into the sound.
    virtual void playAtOffset(float seconds) = 0;
    virtual void setCategory(ky::StringRange path) = 0;
    // From now on the handle notices by itself when its sound ends.
    virtual void enableEndCallback() = 0;
    // Only stop makes isStopped true from now on.
    virtual void disableEndCallback() = 0;
};

class AudioCategory : public ky::Counted {
public:
    // 0 to 1 as callers pass it.
    virtual void setVolume(float volume) = 0;
    virtual float getVolume() = 0;
};

class AudioWrapper {
public:
    virtual ~AudioWrapper() = default;
    // One frame of the sound system; after setListener.
    virtual void update() = 0;
    // Fire and forget, at a position or without one.
    virtual void playCue(ky::StringRange cue, const AudioVector& position, const AudioVector& velocity) = 0;
    virtual void playCue(ky::StringRange cue) = 0;
    // Not yet started; may be empty.
    virtual ky::Ref<AudioHandle> createSound(ky::StringRange cue) = 0;
    // May be empty.
    virtual ky::Ref<AudioCategory> getCategory(ky::StringRange path) = 0;
    virtual void setListener(const AudioVector& position, const AudioVector& forward, const AudioVector& up,
                             const AudioVector& velocity) = 0;
    // A reverb preset of the sound project over the whole mix.
    virtual void setReverb(ky::StringRange preset) = 0;
    // Switches the logging of every play and create call; the new state.
    virtual bool toggleLogging() = 0;
    // The sound library's version; empty when silent.
    virtual std::string getVersion() = 0;
    // Replaces a cue by a sound file given in memory (a cue mod).
    virtual void RegisterCueMod(ky::StringRange cue, const std::string& soundFile) = 0;
    virtual void unregisterCueMod(ky::StringRange cue) = 0;
    virtual void resetCueMods() = 0;
    // Output device names, in device order.
    virtual std::vector<std::string> getDevices() = 0;
    // True when a device of exactly that name was selected.
    virtual bool setDevice(std::string name) = 0;
    // A sound file (WAV or Ogg Vorbis) held in memory; may be empty.
    virtual ky::Ref<AudioHandle> createSoundFromMemory(const std::string& soundFile, bool stream, bool is3D) = 0;
};

}  // namespace vorl

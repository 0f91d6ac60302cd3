// vorl::FmodAudioWrapper: the client's sound back end. It loads the sound
// project (client/audio/AudioProject.h), plays its events as cues, routes the
// categories "SFX", "SFX/Ingame/battle_sounds" and
// "SFX/Ingame/movement_construction" and the whole mix through compressors
// (thresholds -5, -5, -15 and -1 dB), lets any cue be replaced by a sound file
// given at run time (a cue mod), plays sound files from memory, and lists and
// selects output devices. Everything is mixed by vorl::audio::Mixer and
// played through an audio::AudioOutput (SDL's device unless a test gives
// another).
//
// The game's vectors (x, y, z) reach the mixer as (x, z, -y): positions,
// velocities and the listener's directions alike.
//
// Handles: FmodEventAudioHandle plays one instance of a project event;
// FModSoundAudioHandle plays a sound (a cue mod's, or one made from memory)
// on channels of its own. Categories are FmodAudioCategory. All of them
// share the back end's core (its lock, mixer and project), so one that
// outlives the back end does nothing instead of touching freed memory. A
// sound made from memory lives as long as its handles and the channels
// playing it: the last of them frees it.
//
// Failures are logged and never thrown; the call then does nothing or gives
// an empty result. A failed construction leaves isInitialised false, and the
// client then uses the silent back end.
//
// Threads: the main thread calls; the mixer thread (the output's) mixes and
// runs the end callbacks, which take the back end's lock. Every mixer call is
// made with the lock held except isStopped (an atomic read), toggleLogging
// and getVersion. Lock order: the back end's lock, then the mixer's.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/audio/AudioOutput.h"
#include "client/audio/AudioProject.h"
#include "client/audio/AudioWrapper.h"
#include "client/audio/Mixer.h"

namespace vorl {

namespace audio {
// The mixer's results, in the numbers its log lines carry.
enum Result : int32_t {
    kOk = 0,
    kErrFormat = 25,          // not a sound file the decoders read
    kErrChannelBusy = 43,     // every channel is playing
    kErrInitialisation = 56,  // the output could not open
    kErrEventFailed = 83,     // the event plays as often as it may already
    kErrEventNotFound = 86,   // no such event in the project
};
// The mixer's own version, reported as "1.0.0".
inline constexpr uint32_t kMixerVersion = 0x00010000;
// (v >> 16) & 0xFF, (v >> 8) & 0xFF and v & 0xFF in hexadecimal without
// leading zeros, joined by ".".
std::string formatVersion(uint32_t version);
// The game's (x, y, z) as the mixer's (x, z, -y).
inline ky::Vec3<float> toMixerFrame(const AudioVector& v) { return {v.x, v.z, -v.y}; }
}  // namespace audio

struct AudioCore;
class EventInstance;

class FmodAudioWrapper : public AudioWrapper {
public:
    // `mediaPath` is the native folder of the project, ending in a separator;
    // `projectFile` its name ("QV.fev"). The program name and the profiler
    // and network-tool flags have no effect (the mixer has neither tool).
    // Without `output` the SDL device is used.
    FmodAudioWrapper(const std::string& mediaPath, const std::string& projectFile, const std::string& programName,
                     bool profiler, bool logging, bool networkTool,
                     std::unique_ptr<audio::AudioOutput> output = nullptr);
    ~FmodAudioWrapper() override;

    bool isInitialised() const { return initialised; }

    void update() override;
    void playCue(ky::StringRange cue, const AudioVector& position, const AudioVector& velocity) override;
    void playCue(ky::StringRange cue) override;
    ky::Ref<AudioHandle> createSound(ky::StringRange cue) override;
    ky::Ref<AudioCategory> getCategory(ky::StringRange path) override;
    void setListener(const AudioVector& position, const AudioVector& forward, const AudioVector& up,
                     const AudioVector& velocity) override;
    void setReverb(ky::StringRange preset) override;
    bool toggleLogging() override;
    std::string getVersion() override { return version; }
    void RegisterCueMod(ky::StringRange cue, const std::string& soundFile) override;
    void unregisterCueMod(ky::StringRange cue) override;
    void resetCueMods() override;
    std::vector<std::string> getDevices() override;
    bool setDevice(std::string name) override;
    ky::Ref<AudioHandle> createSoundFromMemory(const std::string& soundFile, bool stream, bool is3D) override;

    // Voices playing now (tests and the statistics).
    int32_t playingChannels();

private:
    // The channel of a cue mod's sound, paused, in the event's group; invalid
    // when the cue has no mod (or the mod could not play: logged).
    audio::ChannelId playCueMod(const std::string& cue, bool& hasMod);

    std::shared_ptr<AudioCore> core;
    std::unique_ptr<audio::AudioOutput> output;
    std::atomic<bool> logging;
    bool initialised = true;
    std::string version;
    std::string mediaPath;
};

}  // namespace vorl

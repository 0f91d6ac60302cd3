// vorl::audio::Mixer: the client's own low-level sound mixer, what the
// audio back end plays everything through. Channels (voices) play decoded
// sounds into groups; groups form a tree under the master group, each with
// a volume and a chain of compressors; one global reverb takes the whole
// mix; one listener decides how 3D channels are attenuated and panned.
//
// Output: 32-bit float stereo, interleaved, at the mixer's rate, clamped to
// [-1, 1]. The mixer's frame of reference is right-handed with +y up (the
// back end converts the game's vectors to it). A 3D channel is attenuated by
// min distance / distance beyond its min distance and silent beyond its max
// distance, and panned by equal power along the listener's right vector
// (forward × up); a stereo sound in 3D is mixed to mono first. Gains move
// linearly across each mix() call, so changes never click.
//
// Compressors: an envelope follower on the louder of the two channels
// (attack and release as time constants), with an infinite ratio above the
// threshold: the envelope is held to the threshold, then the make-up gain.
//
// Channels are named by ChannelId, an index with a generation: an id whose
// channel has ended (or was stopped) is refused, never followed.
//
// Threads: any thread may call the control operations; mix() runs on the
// output's thread (the "mixer thread"). One mutex guards all state; mix()
// holds it while it mixes. End callbacks run from deliverEnded, which the
// output's thread calls after mix(), without the mutex, so that a callback
// may take locks of its own and call back into the mixer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "client/audio/SoundData.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

namespace vorl::audio {

struct ChannelId {
    uint32_t index = 0;
    uint32_t generation = 0;  // 0: no channel
    bool valid() const { return generation != 0; }
    friend bool operator==(ChannelId a, ChannelId b) { return a.index == b.index && a.generation == b.generation; }
};

using GroupId = int32_t;
inline constexpr GroupId kMasterGroup = 0;

struct CompressorParams {
    float thresholdDb = 0;  // the level held to, dBFS (negative)
    float attackMs = 50;
    float releaseMs = 50;
    float makeupDb = 0;
};

struct ReverbProperties {
    float wet = 0;            // linear gain of the reverb on the mix; 0: off
    float decaySeconds = 1.5f;  // time to fall by 60 dB
    float damping = 0.5f;     // 0 bright .. 1 dull
};

struct PlayOptions {
    GroupId group = kMasterGroup;
    bool paused = false;
    bool loop = false;
    bool is3D = false;
    float volume = 1;
    float minDistance = 1;
    float maxDistance = 10000;
};

class Mixer {
public:
    using EndCallback = std::function<void(ChannelId)>;

    explicit Mixer(int32_t maxChannels = 500);
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // A new group under `parent` (an unknown parent means the master group).
    GroupId createGroup(GroupId parent);
    void setGroupVolume(GroupId group, float volume);
    float groupVolume(GroupId group);
    // Appended to the group's chain, applied in order after its channels mix.
    void addCompressor(GroupId group, const CompressorParams& params);
    void setReverb(const ReverbProperties& properties);
    void setListener(const ky::Vec3<float>& position, const ky::Vec3<float>& velocity, const ky::Vec3<float>& forward,
                     const ky::Vec3<float>& up);

    // Invalid when every channel is busy.
    ChannelId play(ky::Ref<SoundData> sound, const PlayOptions& options);
    // Each answers false for an id that names no playing channel.
    bool setPaused(ChannelId channel, bool paused);
    bool setPositionMs(ChannelId channel, double ms);
    bool set3DAttributes(ChannelId channel, const ky::Vec3<float>& position, const ky::Vec3<float>& velocity);
    bool setMute(ChannelId channel, bool mute);
    bool setVolume(ChannelId channel, float volume);
    bool setLoop(ChannelId channel, bool loop);
    bool setGroup(ChannelId channel, GroupId group);
    // With fade, the channel ramps down over one mix and ends then;
    // otherwise it ends at once. Either way its end callback follows.
    bool stop(ChannelId channel, bool fade);
    bool isPlaying(ChannelId channel);
    // Replaces the channel's end callback (empty: none).
    bool setEndCallback(ChannelId channel, EndCallback callback);
    int32_t playingCount();

    // The mixer thread: `frames` stereo frames into `out`.
    void mix(float* out, int32_t frames);
    // Runs the end callbacks of the channels that ended since the last call,
    // in the order they ended.
    void deliverEnded();

private:
    struct Channel;
    struct Group;
    struct Reverb;
    Channel* find(ChannelId id);  // under lock
    void endChannel(Channel& c);  // under lock
    void mixChannel(Channel& c, float* bus, int32_t frames);
    void mixReverb(float* bus, int32_t frames);

    std::mutex lock;
    std::vector<Channel> channels;
    std::vector<uint32_t> freeChannels;
    std::vector<Group> groups;
    std::vector<GroupId> groupOrder;  // deepest first: children mix into parents
    std::unique_ptr<Reverb> reverb;
    ky::Vec3<float> listenerPosition{0, 0, 0}, listenerForward{0, 0, -1}, listenerUp{0, 1, 0};
    std::vector<std::pair<EndCallback, ChannelId>> ended;  // under lock
};

}  // namespace vorl::audio

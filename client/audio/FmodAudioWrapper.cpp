/*
 * Plays the events of a sound project, and sound files given in memory, through a software mixer
 * that the audio output pulls from on its own thread. A cue name leads either to a registered mod,
 * played as a bare sound, or to a project event, played by an EventInstance. The wrapper, its
 * handles and its categories share one AudioCore, whose lock guards the tables and whose closed
 * flag turns surviving handles into no-ops. A channel is opened paused, set up and then released;
 * its end is reported on the mixer thread, which takes the same lock. The output is therefore
 * opened and closed without that lock held.
 */
#include "client/audio/FmodAudioWrapper.h"

#include <cmath>
#include <cstdio>

#include "ky/Log.h"

namespace vorl {

namespace {

constexpr const char kPrefix[] = "vorl::FmodAudioWrapper::FmodAudioWrapper";
// Upper bound on sounds at once over the whole mixer. When they are used up, play returns an
// invalid channel, which the callers here test for.
constexpr int32_t kChannels = 500;
constexpr int32_t kBufferFrames = 1024;

// Rejects NaN and infinity before they reach the mixer. Handles and setListener drop the whole
// call on a bad vector, while playCue puts the origin in its place.
bool finite(const AudioVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

namespace audio {

// Prints the three low bytes in hexadecimal without leading zeros and drops the top byte:
// 0x00010210 gives "1.2.10". The longest result, "ff.ff.ff", fits the buffer easily.
std::string formatVersion(uint32_t v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%x.%x.%x", (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return text;
}

}  // namespace audio

// What the back end and all it made share. Everything but the mixer (which
// locks itself) is guarded by `lock`.
struct AudioCore {
    // Recursive, so a thread that already holds it can take it again instead of deadlocking on
    // itself.
    std::recursive_mutex lock;
    // Set once, by the wrapper's destructor. Handles and categories own a share of the core, so
    // they may outlive the wrapper and must test this under the lock before they touch the mixer.
    bool closed = false;  // the back end is gone: handles and categories do nothing
    audio::Mixer mixer{kChannels};
    audio::AudioProject project;
    // Filled by the wrapper's constructor and only read afterwards.
    std::map<std::string, audio::GroupId> groups;  // category path -> mixer group
    // Raised when an instance gets a channel and lowered when that channel ends or is dropped for
    // a restart. getEvent compares it with the event's maxPlaybacks, so a missed decrement would
    // use up one playing of that event for good.
    std::map<std::string, int32_t> playing;        // event path -> instances playing
    std::map<std::string, std::shared_ptr<struct CueModEntry>> cueMods;

    // An unknown or empty category falls back to the master group, so a sound with a bad category
    // is still heard.
    audio::GroupId groupOf(const std::string& category)
    {
        auto found = groups.find(category);
        return found == groups.end() ? audio::kMasterGroup : found->second;
    }
};

// A sound file standing in for a project event. Group and mode are copied from the event at
// registration; the distances are read through the event pointer when the mod is played.
struct CueModEntry {
    const audio::EventDescription* event = nullptr;  // in the project, which never changes
    ky::Ref<audio::SoundData> sound;                 // shared with the handles made from it
    audio::GroupId group = audio::kMasterGroup;
    uint32_t mode = 0;
};

// One playing of a project event: its channel (while it plays), the values of
// its parameters and its properties. Guarded by the core's lock.
class EventInstance {
public:
    using Callback = std::function<void(int32_t type)>;
    static constexpr int32_t kFinished = 4;  // the callback type when the event has finished

    // Every parameter gets a value here, which is what lets volume() use values.at without a
    // missing key.
    EventInstance(AudioCore& core, const audio::EventDescription& event) : core(&core), event(&event)
    {
        for (const auto& [name, p] : event.parameters)
            values[name] = p.initial;
    }
    // The channel plays on to its end (dropping a handle does not stop its
    // sound); its end then only counts the playing down.
    ~EventInstance() = default;

    // False when no channel was free.
    bool start()
    {
        // A restart first drops the old channel without a fade. That also detaches its end
        // callback and takes it out of the playing count, so one instance is not counted twice.
        stopChannel(false);
        audio::PlayOptions options;
        options.group = core->groupOf(event->category);
        // Paused until the end of this method: otherwise the mixer thread could mix a block before
        // the position, mute, offset and end callback are in place.
        options.paused = true;
        options.loop = event->loop;
        options.is3D = event->is3D;
        options.volume = volume();
        options.minDistance = event->minDistance;
        options.maxDistance = event->maxDistance;
        channel = core->mixer.play(event->sound, options);
        if (!channel.valid())
            return false;
        // Counted only once a channel is held, so a failed start does not use up one of the
        // event's playbacks.
        ++core->playing[event->path];
        // Position and mute may have been set before there was a channel; the stored values are
        // applied to the new one here.
        core->mixer.set3DAttributes(channel, position, velocity);
        core->mixer.setMute(channel, muted);
        // Seconds to milliseconds: an offset of 1.5 becomes 1500.0.
        if (startOffset > 0)
            core->mixer.setPositionMs(channel, double(startOffset) * 1000.0);
        // Weak, so a playing channel does not keep the instance alive. The core is captured as a
        // plain pointer because it owns the mixer that holds this callback; a shared pointer would
        // make a cycle.
        std::weak_ptr<EventInstance> self = weakSelf;
        AudioCore* c = core;
        const std::string* path = &event->path;  // in the project, which outlives the mixer thread
        core->mixer.setEndCallback(channel, [self, c, path](audio::ChannelId id) {
            std::lock_guard<std::recursive_mutex> hold(c->lock);
            // With the instance alive, it clears its own channel and tells its handle. With the
            // instance gone, as after a fire-and-forget playCue, the count still has to come down,
            // and the captured path is enough for that.
            if (std::shared_ptr<EventInstance> instance = self.lock()) {
                instance->channelEnded(id);
            } else {
                int32_t& count = c->playing[*path];
                if (count > 0)
                    --count;
            }
        });
        core->mixer.setPaused(channel, false);
        return true;
    }
    // Not immediate: the channel fades over one mix.
    void stop() { stopChannel(true); }
    // Expects vectors already converted to the mixer's frame. Without a channel they are only kept
    // for the next start.
    void setAttributes(const ky::Vec3<float>& p, const ky::Vec3<float>& v)
    {
        position = p;
        velocity = v;
        if (channel.valid())
            core->mixer.set3DAttributes(channel, p, v);
    }
    void setMute(bool mute)
    {
        muted = mute;
        if (channel.valid())
            core->mixer.setMute(channel, mute);
    }
    // Clamps to the parameter's own range, so with a range of 0 to 1 a value of 1.7 is stored as
    // 1. The channel's volume is recomputed whatever the parameter affects; for one that does not
    // affect volume the result is unchanged.
    bool setParameter(const std::string& name, float value)
    {
        auto p = event->parameters.find(name);
        if (p == event->parameters.end())
            return false;
        values[name] = std::clamp(value, p->second.min, p->second.max);
        if (channel.valid())
            core->mixer.setVolume(channel, volume());
        return true;
    }
    // True means the parameter exists, not that a loop was released. The release holds for the
    // current channel only, since the next start takes the loop flag from the event again.
    bool keyOff(const std::string& name)
    {
        auto p = event->parameters.find(name);
        if (p == event->parameters.end())
            return false;
        // A sustained loop plays out to its end.
        if (p->second.affects == audio::EventParameter::Sustain && channel.valid())
            core->mixer.setLoop(channel, false);
        return true;
    }
    // Property 39: the start offset in seconds, used from the next start on.
    void setStartOffset(float seconds) { startOffset = std::max(seconds, 0.0f); }
    uint32_t mode() const { return event->mode(); }
    // Kept across restarts, and called with the core's lock held when the current channel ends.
    void setCallback(Callback c) { callback = std::move(c); }

    const audio::EventDescription& description() const { return *event; }
    // Set by getEvent right after construction. It must be set before start, which copies it into
    // the end callback; left empty, the end would be handled as if the instance were gone.
    std::weak_ptr<EventInstance> weakSelf;

private:
    // The event's volume times the value of each parameter that affects volume: 0.8 with one such
    // parameter at 0.5 gives 0.4.
    float volume() const
    {
        float v = event->volume;
        for (const auto& [name, p] : event->parameters)
            if (p.affects == audio::EventParameter::Volume)
                v *= values.at(name);
        return v;
    }
    // With a fade the channel stays this instance's until the mixer reports its end, and only then
    // do the count and the callback follow. Without a fade everything is settled here, and the
    // instance's callback is not called.
    void stopChannel(bool fade)
    {
        if (!channel.valid())
            return;
        core->mixer.stop(channel, fade);
        if (!fade) {
            // Its end is this instance's no more: a restart or a destruction.
            core->mixer.setEndCallback(channel, nullptr);
            forget();
        }
    }
    void channelEnded(audio::ChannelId id)
    {
        // An end reported late for a channel that a restart has already replaced must not clear
        // the new one.
        if (!(id == channel))
            return;
        // Before the callback, so that the callback finds the channel released and the count
        // already lowered.
        forget();
        if (callback)
            callback(kFinished);
    }
    void forget()
    {
        int32_t& count = core->playing[event->path];
        if (count > 0)
            --count;
        channel = {};
    }

    // A plain pointer is enough: the handle that owns an instance also holds a share of the core,
    // and playCue's instances live no longer than the call.
    AudioCore* core;
    const audio::EventDescription* event;
    audio::ChannelId channel;
    std::map<std::string, float> values;
    ky::Vec3<float> position{0, 0, 0}, velocity{0, 0, 0};
    bool muted = false;
    float startOffset = 0;
    Callback callback;
};

namespace {

// Looks an event up and makes an instance of it (under the core's lock).
int32_t getEvent(AudioCore& core, const std::string& name, std::shared_ptr<EventInstance>& out)
{
    // Gives kErrEventNotFound for an unknown name and kErrEventFailed when the event is at its
    // limit: with maxPlaybacks 3 and three playing, a fourth is refused. A limit of 0 refuses
    // every request. The count covers started instances, not handles still waiting to start.
    auto found = core.project.events.find(name);
    if (found == core.project.events.end())
        return audio::kErrEventNotFound;
    if (core.playing[name] >= found->second.maxPlaybacks)
        return audio::kErrEventFailed;
    out = std::make_shared<EventInstance>(core, found->second);
    out->weakSelf = out;
    return audio::kOk;
}

// A handle's state that outlives it: the end callbacks (on the mixer thread)
// write here, never into the handle.
struct HandleState {
    // Atomic because isStopped reads it without taking the lock.
    std::atomic<bool> playing{false};
    // While this is set, stop leaves `playing` alone and the reported end of the channel clears
    // it.
    bool endCallback = false;     // under the core's lock
    audio::ChannelId channel;     // sound handles; under the core's lock
};

// Handle on a project event. It takes the lock, checks that the back end is still open, converts
// vectors and passes the call to its EventInstance, whose finish reaches it through the shared
// HandleState.
class FmodEventAudioHandle : public AudioHandle {
public:
    FmodEventAudioHandle(std::shared_ptr<AudioCore> core, std::shared_ptr<EventInstance> event)
        : core(std::move(core)), event(std::move(event)), state(std::make_shared<HandleState>())
    {
    }
    ~FmodEventAudioHandle() override
    {
        // The instance goes with the handle; its sound does not stop (the
        // mixer keeps the channel until it ends).
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        // Released explicitly while the lock is held, because an end callback on the mixer thread
        // may be turning its weak pointer into a shared one at the same moment.
        event.reset();
    }
    void start() override
    {
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        if (core->closed)
            return;
        // A start that found no free channel plays nothing: the handle stays
        // stopped rather than playing for ever.
        if (event->start())
            state->playing = true;
    }
    void stop() override
    {
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        if (core->closed)
            return;
        event->stop();
        // stop fades, so with the end callback enabled isStopped stays false until the mixer has
        // reported the end. Without it no report will come, and the flag is cleared at once.
        if (!state->endCallback)
            state->playing = false;
    }
    void setParam(ky::StringRange name, float value) override
    {
        // std::clamp lets NaN through, since its comparisons with NaN are false; a NaN stored here
        // would end up in the channel's volume.
        if (!std::isfinite(value))
            return;
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        if (!core->closed)
            event->setParameter(name.toString(), value);
    }
    void set3DAttributes(const AudioVector& position, const AudioVector& velocity) override
    {
        // One bad component drops the whole call, and the last good position and velocity stay in
        // force.
        if (!finite(position) || !finite(velocity))
            return;
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        if (!core->closed)
            event->setAttributes(audio::toMixerFrame(position), audio::toMixerFrame(velocity));
    }
    void SetMute(bool mute) override
    {
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        if (!core->closed)
            event->setMute(mute);
    }
    void keyOff(ky::StringRange name) override
    {
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        if (!core->closed)
            event->keyOff(name.toString());
    }
    // Takes no lock, so polling it does not wait for the mixer thread.
    bool isStopped() override { return !state->playing; }
    void playAtOffset(float seconds) override
    {
        if (!std::isfinite(seconds) || !event)
            return;
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        if (core->closed)
            return;
        // Must come before start, which reads the offset while the new channel is still paused.
        event->setStartOffset(seconds);
        event->start();
    }
    // Does nothing: an event's group comes from its own category in the project each time it
    // starts.
    void setCategory(ky::StringRange) override {}
    void enableEndCallback() override
    {
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        if (core->closed)
            return;
        std::shared_ptr<HandleState> s = state;
        // Captures the shared state and not the handle, so the callback holds no pointer to an
        // object that may be gone. There is no cycle, since HandleState refers to neither the
        // handle nor the instance.
        event->setCallback([s](int32_t type) {
            if (type == EventInstance::kFinished)
                s->playing = false;
        });
        state->endCallback = true;
    }
    void disableEndCallback() override
    {
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        if (core->closed)
            return;
        event->setCallback(nullptr);
        state->endCallback = false;
    }

private:
    std::shared_ptr<AudioCore> core;
    std::shared_ptr<EventInstance> event;
    std::shared_ptr<HandleState> state;
};

// Handle on a decoded sound, used for sounds from memory and for modded cues. Its channel is held
// in HandleState, where the end callback can clear it. It does not touch the core's playing
// counts, so an event's maxPlaybacks does not limit it.
class FModSoundAudioHandle : public AudioHandle {
public:
    FModSoundAudioHandle(std::shared_ptr<AudioCore> core, ky::Ref<audio::SoundData> sound, uint32_t mode,
                         audio::GroupId group, float minDistance, float maxDistance)
        : core(std::move(core)), sound(std::move(sound)), mode(mode), group(group), minDistance(minDistance),
          maxDistance(maxDistance), state(std::make_shared<HandleState>())
    {
    }
    ~FModSoundAudioHandle() override
    {
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        // The channel plays on; it no longer tells this handle's state.
        if (!core->closed && state->endCallback && state->channel.valid())
            core->mixer.setEndCallback(state->channel, nullptr);
    }
    void start() override
    {
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        if (core->closed)
            return;
        if (playOnNewChannel())
            state->playing = true;
        else
            KY_LOG(Error) << "Failed to start programmer sound";
    }
    void stop() override
    {
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        if (core->closed || !state->channel.valid())
            return;
        // No fade here, unlike an event handle.
        core->mixer.stop(state->channel, false);
        // Without an end callback nothing else would clear the state. With one, both fields are
        // left to it, because it compares the ended id with the stored channel and would ignore
        // the end if that were already cleared.
        if (!state->endCallback) {
            state->playing = false;
            state->channel = {};
        }
    }
    // A bare sound has no event parameters, so the call is logged and dropped.
    void setParam(ky::StringRange, float) override { KY_LOG(Error) << "FModSoundAudioHandle::setParam is not defined."; }
    void keyOff(ky::StringRange) override { KY_LOG(Error) << "FModSoundAudioHandle::setParam is not defined."; }
    void set3DAttributes(const AudioVector& p, const AudioVector& v) override
    {
        if (!finite(p) || !finite(v))
            return;
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        // Stored even when there is no channel yet, because a handle is positioned before it is
        // started; playOnNewChannel applies the stored values.
        position = audio::toMixerFrame(p);
        velocity = audio::toMixerFrame(v);
        if (!core->closed && state->channel.valid())
            core->mixer.set3DAttributes(state->channel, position, velocity);
    }
    void SetMute(bool mute) override
    {
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        if (core->closed)
            return;
        // The stored id can outlast its sound when no end callback is installed, hence the
        // question to the mixer. The mute goes to the current channel alone and is not remembered
        // for a later start.
        if (state->channel.valid() && core->mixer.isPlaying(state->channel))
            core->mixer.setMute(state->channel, mute);
        else
            KY_LOG(Warn) << "FModSoundAudioHandle::SetMute called with no channel";
    }
    bool isStopped() override { return !state->playing; }
    void playAtOffset(float seconds) override
    {
        if (!std::isfinite(seconds))
            return;
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        if (core->closed)
            return;
        // One playing: the channel playing so far stops, the new one becomes
        // the handle's, so stop reaches it and start does not add another.
        if (playOnNewChannel(double(std::max(seconds, 0.0f)) * 1000.0))
            state->playing = true;
        else
            KY_LOG(Error) << "Failed to start programmer sound";
    }
    void setCategory(ky::StringRange path) override
    {
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        if (core->closed)
            return;
        // An unknown path leaves the group as it was. A known one moves the playing channel and
        // also holds for later starts.
        auto found = core->groups.find(path.toString());
        if (found == core->groups.end()) {
            KY_LOG(Error) << "Audio: Failed to find category " << path;
            return;
        }
        group = found->second;
        if (state->channel.valid())
            core->mixer.setGroup(state->channel, group);
    }
    void enableEndCallback() override
    {
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        if (core->closed)
            return;
        // The flag is what a later start looks at; a channel that is already playing needs the
        // callback installed here as well.
        state->endCallback = true;
        if (state->channel.valid())
            core->mixer.setEndCallback(state->channel, endCallback());
    }
    void disableEndCallback() override
    {
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        if (core->closed)
            return;
        state->endCallback = false;
        if (state->channel.valid())
            core->mixer.setEndCallback(state->channel, nullptr);
    }

private:
    // Under the core's lock. The channel so far, if any, stops first.
    bool playOnNewChannel(double offsetMs = 0)
    {
        if (state->channel.valid()) {
            // Detached before the stop, so the end of the old channel cannot mark the handle as
            // stopped while the new one plays.
            core->mixer.setEndCallback(state->channel, nullptr);
            core->mixer.stop(state->channel, false);
            state->channel = {};
        }
        audio::PlayOptions options;
        options.group = group;
        // Held back until position, offset and end callback are set, so no block is mixed from the
        // wrong place and a very short sound cannot end unnoticed.
        options.paused = true;
        options.loop = (mode & audio::kModeLoop) != 0;
        options.is3D = (mode & audio::kMode3D) != 0;
        options.minDistance = minDistance;
        options.maxDistance = maxDistance;
        const audio::ChannelId channel = core->mixer.play(sound, options);
        if (!channel.valid())
            return false;
        // Stored before the channel is released, since the end callback recognises its channel by
        // this id.
        state->channel = channel;
        core->mixer.set3DAttributes(channel, position, velocity);
        if (offsetMs > 0)
            core->mixer.setPositionMs(channel, offsetMs);
        // Installed on every channel the handle starts while enabled, also
        // when it was enabled before the first start.
        if (state->endCallback)
            core->mixer.setEndCallback(channel, endCallback());
        core->mixer.setPaused(channel, false);
        return true;
    }
    // Made anew for each channel. It holds the state weakly and the core by plain pointer, because
    // the core owns the mixer that keeps the callback. The wrapper closes the output before it
    // gives up its share of the core.
    audio::Mixer::EndCallback endCallback()
    {
        std::weak_ptr<HandleState> s = state;
        AudioCore* c = core.get();
        return [s, c](audio::ChannelId id) {
            std::lock_guard<std::recursive_mutex> hold(c->lock);
            // Acts only if the state still exists and the ended channel is the handle's current
            // one; a late report for a replaced channel is ignored.
            if (std::shared_ptr<HandleState> st = s.lock(); st && st->channel == id) {
                st->playing = false;
                st->channel = {};
            }
        };
    }

    std::shared_ptr<AudioCore> core;
    ky::Ref<audio::SoundData> sound;  // shared with the channels playing it
    uint32_t mode;
    audio::GroupId group;
    float minDistance, maxDistance;
    ky::Vec3<float> position{0, 0, 0}, velocity{0, 0, 0};
    std::shared_ptr<HandleState> state;
};

// A view of one mixer group. It keeps no volume of its own, so two objects for the same path see
// each other's changes.
class FmodAudioCategory : public AudioCategory {
public:
    FmodAudioCategory(std::shared_ptr<AudioCore> core, std::string path, audio::GroupId group)
        : core(std::move(core)), path(std::move(path)), group(group)
    {
    }
    void setVolume(float volume) override
    {
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        // Passed on as given; this layer does not limit it to 0 to 1.
        if (!core->closed)
            core->mixer.setGroupVolume(group, volume);
    }
    float getVolume() override
    {
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        // Reads as 0 once the back end is closed.
        return core->closed ? 0.0f : core->mixer.groupVolume(group);
    }

private:
    std::shared_ptr<AudioCore> core;
    std::string path;
    audio::GroupId group;
};

}  // namespace

// Opens the output, loads the project, then builds the mixer groups. A failure in either of the
// first two is logged and clears `initialised`, but construction goes on and the object stays
// callable. The unnamed parameters are ignored. An empty `out` selects the SDL output.
FmodAudioWrapper::FmodAudioWrapper(const std::string& media, const std::string& projectFile, const std::string&,
                                   bool, bool loggingFlag, bool, std::unique_ptr<audio::AudioOutput> out)
    : core(std::make_shared<AudioCore>()),
      output(out ? std::move(out) : audio::createSdlAudioOutput()),
      logging(loggingFlag),
      mediaPath(media)
{
    version = audio::formatVersion(audio::kMixerVersion);
    KY_LOG(Info) << "FMOD Version " << version;

    int32_t buffers = 5;
    if (output->emulated()) {
        KY_LOG(Info) << "{{FMOD}} Emulated hardware, setting fmod buffer size to 10";
        buffers = 10;
    } else {
        KY_LOG(Info) << "{{FMOD}} fmod buffer size 5";
    }
    (void)buffers;  // the device's own buffering; the mixer asks for 1024 frames at a time

    std::string error;
    // A plain pointer for the output's callback; the destructor closes the output while the core
    // is still held.
    AudioCore* c = core.get();
    if (!output->open("", audio::kSampleRate, kBufferFrames,
                      [c](float* o, int32_t frames) {
                          // Mix first, then report the channels that ended. The reports run the
                          // end callbacks on this thread, and those take the core's lock.
                          c->mixer.mix(o, frames);
                          c->mixer.deliverEnded();
                      },
                      error)) {
        KY_LOG(Error) << kPrefix << " {{FMOD}} Event System init failed.";
        KY_LOG(Error) << "Audio output: " << error;
        initialised = false;
    }

    if (!audio::loadAudioProject(mediaPath, projectFile, core->project, error)) {
        KY_LOG(Error) << kPrefix << " {{FMOD}} Event System load failed.";
        KY_LOG(Error) << "Sound project: " << error;
        initialised = false;
    }
    {
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        for (const audio::CategoryDescription& category : core->project.categories) {
            // A category without a parent is the master group itself, so its volume below sets the
            // master volume. Others become a group under their parent, which must come earlier in
            // the list: a parent not yet in the table sends the child directly under master.
            const audio::GroupId group = category.parent.empty()
                                             ? audio::kMasterGroup
                                             : core->mixer.createGroup(core->groupOf(category.parent));
            core->groups[category.path] = group;
            core->mixer.setGroupVolume(group, category.volume);
        }
        // The compressors: a missing category only skips its attachment.
        core->mixer.addCompressor(audio::kMasterGroup, {-1, 50, 50, 0});
        static const std::pair<const char*, float> kCompressed[3] = {
            {"SFX", 5}, {"SFX/Ingame/battle_sounds", 5}, {"SFX/Ingame/movement_construction", 15}};
        for (const auto& [path, threshold] : kCompressed) {
            auto found = core->groups.find(path);
            // The table holds positive thresholds and the sign is turned here: 15 is passed as
            // -15.
            if (found != core->groups.end())
                core->mixer.addCompressor(found->second, {-threshold, 50, 50, 0});
        }
    }
    if (!initialised)
        KY_LOG(Error) << kPrefix << " {{FMOD}} Audio system failed to initialize!";
}

FmodAudioWrapper::~FmodAudioWrapper()
{
    // The mixer thread first, outside the lock: its end callbacks take it.
    output->close();
    std::lock_guard<std::recursive_mutex> hold(core->lock);
    // Surviving handles may keep the core alive for long; clearing the table frees the mod sounds
    // that no handle or channel still holds.
    core->cueMods.clear();
    // Set under the lock, so a handle call already in progress finishes first and later ones see
    // the flag.
    core->closed = true;
}

void FmodAudioWrapper::update()
{
    // The mixer runs on its own thread; nothing waits for the frame. (No
    // network tool to pump.)
}

// Returns the mod's channel still paused, so the caller can position it before it is heard.
// `hasMod` is separate from the channel's validity: when a mod exists but no channel was free, the
// caller must stay silent and not fall back to the project's event.
audio::ChannelId FmodAudioWrapper::playCueMod(const std::string& cue, bool& hasMod)
{
    std::lock_guard<std::recursive_mutex> hold(core->lock);
    auto found = core->cueMods.find(cue);
    hasMod = found != core->cueMods.end();
    if (!hasMod)
        return {};
    const CueModEntry& mod = *found->second;
    audio::PlayOptions options;
    options.group = mod.group;
    options.paused = true;
    options.loop = (mod.mode & audio::kModeLoop) != 0;
    options.is3D = (mod.mode & audio::kMode3D) != 0;
    options.minDistance = mod.event->minDistance;
    options.maxDistance = mod.event->maxDistance;
    const audio::ChannelId channel = core->mixer.play(mod.sound, options);
    if (!channel.valid())
        KY_LOG(Error) << "Audio: failed to play mod sound for cue: " << cue;
    return channel;
}

void FmodAudioWrapper::playCue(ky::StringRange cueName, const AudioVector& p, const AudioVector& v)
{
    if (logging)
        KY_LOG(Info) << "vorl::FmodAudioWrapper::playCue" << " " << cueName;
    // A cue with a bad position still plays, at the origin, where a handle would drop the call.
    const AudioVector position = finite(p) ? p : AudioVector{0, 0, 0};
    const AudioVector velocity = finite(v) ? v : AudioVector{0, 0, 0};
    if (cueName.empty())
        return;
    const std::string cue = cueName.toString();
    bool hasMod = false;
    const audio::ChannelId channel = playCueMod(cue, hasMod);
    // playCueMod has released the lock by now. The gap is harmless to the sound, as the channel
    // stays paused until it is released below.
    std::lock_guard<std::recursive_mutex> hold(core->lock);
    if (hasMod) {
        if (channel.valid()) {
            core->mixer.set3DAttributes(channel, audio::toMixerFrame(position), audio::toMixerFrame(velocity));
            core->mixer.setPaused(channel, false);
        }
        return;
    }
    // Local to this call: the instance is destroyed on return while its channel plays on, and the
    // end callback then only lowers the playing count.
    std::shared_ptr<EventInstance> event;
    const int32_t result = getEvent(*core, cue, event);
    if (result == audio::kOk) {
        event->setAttributes(audio::toMixerFrame(position), audio::toMixerFrame(velocity));
        event->start();
    } else if (result != audio::kErrEventFailed && result != audio::kErrEventNotFound) {
        KY_LOG(Error) << "Unable to play cue: " << result;
    }
}

void FmodAudioWrapper::playCue(ky::StringRange cueName)
{
    if (logging)
        KY_LOG(Info) << "vorl::FmodAudioWrapper::playCue" << " " << cueName;
    if (cueName.empty())
        return;
    const std::string cue = cueName.toString();
    bool hasMod = false;
    const audio::ChannelId channel = playCueMod(cue, hasMod);
    std::lock_guard<std::recursive_mutex> hold(core->lock);
    if (hasMod) {
        if (channel.valid())
            core->mixer.setPaused(channel, false);
        return;
    }
    std::shared_ptr<EventInstance> event;
    // No position is set, so a 3D event plays at the instance's initial (0, 0, 0). Any failure to
    // get the event is silent.
    if (getEvent(*core, cue, event) == audio::kOk)
        event->start();
}

ky::Ref<AudioHandle> FmodAudioWrapper::createSound(ky::StringRange cueName)
{
    if (logging)
        KY_LOG(Info) << "vorl::FmodAudioWrapper::createSound" << " " << cueName;
    if (cueName.empty())
        return nullptr;
    const std::string cue = cueName.toString();
    std::lock_guard<std::recursive_mutex> hold(core->lock);
    // A mod takes precedence over the project's event. The handle gets its own reference to the
    // sound and copies of mode and group, so unregistering the mod later does not disturb it.
    if (auto mod = core->cueMods.find(cue); mod != core->cueMods.end()) {
        const CueModEntry& m = *mod->second;
        return new FModSoundAudioHandle(core, m.sound, m.mode, m.group, m.event->minDistance, m.event->maxDistance);
    }
    std::shared_ptr<EventInstance> event;
    // Callers get an empty handle for an unknown cue and also for one that is at its playback
    // limit at this moment.
    if (getEvent(*core, cue, event) != audio::kOk)
        return nullptr;
    return new FmodEventAudioHandle(core, std::move(event));
}

ky::Ref<AudioHandle> FmodAudioWrapper::createSoundFromMemory(const std::string& soundFile, bool stream, bool is3D)
{
    if (logging)
        KY_LOG(Info) << "vorl::FmodAudioWrapper::createSoundFromMemory";
    // Streams are decoded whole, as other sounds are: the mixer holds every
    // sound in memory.
    (void)stream;
    std::string error;
    // Decoded before the lock is taken, so the mixer thread never waits on it.
    ky::Ref<audio::SoundData> sound = audio::decodeSound(soundFile.data(), soundFile.size(), error);
    if (!sound) {
        KY_LOG(Error) << "createSoundFromMemory failed: " << audio::kErrFormat << " (" << error << ")";
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> hold(core->lock);
    // Starts in the master group until setCategory moves it, with distances 1 and 10000 and no
    // loop flag in the mode.
    return new FModSoundAudioHandle(core, std::move(sound), is3D ? audio::kMode3D : 0, audio::kMasterGroup, 1, 10000);
}

ky::Ref<AudioCategory> FmodAudioWrapper::getCategory(ky::StringRange path)
{
    if (path.empty())
        return nullptr;
    std::lock_guard<std::recursive_mutex> hold(core->lock);
    // Paths must match the project's exactly; an unknown one gives an empty reference and not the
    // master group.
    auto found = core->groups.find(path.toString());
    if (found == core->groups.end())
        return nullptr;
    return new FmodAudioCategory(core, found->first, found->second);
}

void FmodAudioWrapper::setListener(const AudioVector& position, const AudioVector& forward, const AudioVector& up,
                                   const AudioVector& velocity)
{
    // If one of the four vectors is bad the whole update is dropped, so the listener keeps a
    // consistent earlier position and orientation.
    if (!finite(position) || !finite(forward) || !finite(up) || !finite(velocity))
        return;
    std::lock_guard<std::recursive_mutex> hold(core->lock);
    core->mixer.setListener(audio::toMixerFrame(position), audio::toMixerFrame(velocity),
                            audio::toMixerFrame(forward), audio::toMixerFrame(up));
}

void FmodAudioWrapper::setReverb(ky::StringRange preset)
{
    if (preset.empty())
        return;
    std::lock_guard<std::recursive_mutex> hold(core->lock);
    // An unknown preset leaves the current reverb running, as does an empty name.
    auto found = core->project.reverbs.find(preset.toString());
    if (found != core->project.reverbs.end())
        core->mixer.setReverb({found->second.wet, found->second.decaySeconds, found->second.damping});
}

bool FmodAudioWrapper::toggleLogging()
{
    logging = !logging;
    return logging;
}

void FmodAudioWrapper::RegisterCueMod(ky::StringRange cueName, const std::string& soundFile)
{
    const std::string cue = cueName.toString();
    std::string error;
    ky::Ref<audio::SoundData> sound;
    {
        std::lock_guard<std::recursive_mutex> hold(core->lock);
        // Checked before the decoding, so an unknown cue costs no work. The lock is then let go
        // while the file is decoded, which keeps end callbacks on the mixer thread from waiting.
        if (!core->project.events.count(cue)) {
            KY_LOG(Error) << "Failed to register cue mod. Cue not found: " << cue;
            return;
        }
    }
    sound = audio::decodeSound(soundFile.data(), soundFile.size(), error);
    std::lock_guard<std::recursive_mutex> hold(core->lock);
    // at() cannot throw here: the cue was found above, and the project does not change between the
    // two locks.
    const audio::EventDescription& event = core->project.events.at(cue);
    auto entry = std::make_shared<CueModEntry>();
    entry->event = &event;
    KY_LOG(Info) << "RegisterCueMod: found category " << event.category;
    // The mod inherits the event's group and mode, so category volume, looping and 3D placement
    // work as they do for the sound it replaces.
    entry->group = core->groupOf(event.category);
    entry->mode = event.mode();
    if (!sound) {
        KY_LOG(Error) << "RegisterCueMod: Failed to create sound: " << audio::kErrFormat << " (" << error << ")";
        // The earlier mod of the cue goes too, as its entry would.
        core->cueMods.erase(cue);
        return;
    }
    entry->sound = std::move(sound);
    // Replaces the earlier mod, whose sound lives on only in the handles and
    // channels still holding it.
    core->cueMods[cue] = std::move(entry);
    KY_LOG(Info) << "Audio: registered cue mod for " << cue;
}

void FmodAudioWrapper::unregisterCueMod(ky::StringRange cueName)
{
    std::lock_guard<std::recursive_mutex> hold(core->lock);
    // erase returns the number removed, so the line is logged only if a mod was there. Handles
    // already made from it keep their sound.
    if (core->cueMods.erase(cueName.toString()))
        KY_LOG(Info) << "Audio: unregistered cue mod for " << cueName;
}

void FmodAudioWrapper::resetCueMods()
{
    std::lock_guard<std::recursive_mutex> hold(core->lock);
    core->cueMods.clear();
    KY_LOG(Info) << "Audio: cue mods reset";
}

std::vector<std::string> FmodAudioWrapper::getDevices()
{
    std::lock_guard<std::recursive_mutex> hold(core->lock);
    return output->devices();
}

bool FmodAudioWrapper::setDevice(std::string name)
{
    // getDevices returns a copy and releases the lock, so none is held when the output is reopened
    // below. The first exact match decides the result; if it fails to open, no other device is
    // tried.
    for (const std::string& device : getDevices()) {
        if (device != name)
            continue;
        std::string error;
        AudioCore* c = core.get();
        // Outside the lock: closing waits for the mixer thread, whose end
        // callbacks take the lock.
        if (output->open(device, audio::kSampleRate, kBufferFrames,
                         [c](float* o, int32_t frames) {
                             // Must do the same as the constructor's callback: without
                             // deliverEnded the playing counts would not fall and handles would
                             // not learn that their sound ended.
                             c->mixer.mix(o, frames);
                             c->mixer.deliverEnded();
                         },
                         error))
            return true;
        KY_LOG(Error) << "Audio: could not open " << device << ": " << error;
        return false;
    }
    return false;
}

// Needs no core lock, as the mixer does its own locking.
int32_t FmodAudioWrapper::playingChannels() { return core->mixer.playingCount(); }

}  // namespace vorl

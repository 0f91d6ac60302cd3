/*
 * Renders playing sounds into one interleaved stereo stream, a block per call of mix(). Control
 * calls change channels and groups under the lock; mix() then adds each unpaused channel into its
 * group's bus, finishes the groups deepest first and writes the master bus to the output. Gains
 * and volumes ramp over a block from where the previous one ended, so a change is heard from the
 * next block on. A channel that ends queues its callback in `ended`, and deliverEnded() runs that
 * queue once the lock is free.
 */
#include "client/audio/Mixer.h"

#include <algorithm>
#include <cmath>

namespace vorl::audio {

namespace {

constexpr float kQuarterPi = 0.78539816f;

// Amplitude rather than power, hence the 20: -20 dB gives 0.1 and 0 dB gives 1.
float dbToGain(float db) { return std::pow(10.0f, db / 20.0f); }

float length(const ky::Vec3<float>& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

ky::Vec3<float> cross(const ky::Vec3<float>& a, const ky::Vec3<float>& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float dot(const ky::Vec3<float>& a, const ky::Vec3<float>& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// One time constant as a per-frame smoothing coefficient.
float coefficient(float ms) { return ms <= 0 ? 0.0f : std::exp(-1000.0f / (ms * float(kSampleRate))); }

}  // namespace

struct Mixer::Channel {
    ky::Ref<SoundData> sound;  // null while free
    // Starts at 1 because 0 marks an invalid id; endChannel raises it, which makes every id handed
    // out earlier for this slot stale.
    uint32_t generation = 1;
    PlayOptions options;
    int64_t position = 0;  // frames into the sound
    bool muted = false;
    // Set by stop() with fade: the next mix aims the gains at zero and then ends the channel,
    // whose id stays valid until that point.
    bool fading = false;
    ky::Vec3<float> position3D{0, 0, 0};
    float gainL = 0, gainR = 0;  // the gains the last mix ended on
    bool started = false;         // gains start where the first mix wants them
    EndCallback onEnd;
};

struct Mixer::Group {
    GroupId parent = kMasterGroup;
    // Steps from the master group, which has 0. It is the sort key of groupOrder.
    int32_t depth = 0;
    float volume = 1;
    float appliedVolume = 1;  // where the last mix ended
    // Threshold and make-up are kept as linear gains, attack and release as per-frame
    // coefficients, so the mix loop needs no pow or exp. A coefficient of 0 makes the envelope
    // jump straight to the level.
    struct Compressor {
        float threshold, attack, release, makeup;
        float envelope = 0;
    };
    std::vector<Compressor> compressors;
    std::vector<float> bus;  // stereo, one mix long
};

// Four parallel damped combs into two allpasses, mono in, the same wet signal
// to both sides (delays in frames at 48 kHz).
struct Mixer::Reverb {
    ReverbProperties properties;
    struct Comb {
        std::vector<float> line;
        // Read and write position in one: the old value is read before being overwritten, so the
        // line's length is the delay.
        size_t at = 0;
        float feedback = 0, store = 0;
    };
    struct Allpass {
        std::vector<float> line;
        size_t at = 0;
    };
    Comb combs[4];
    Allpass allpasses[2];

    explicit Reverb(const ReverbProperties& p) : properties(p)
    {
        static const size_t combFrames[4] = {1214, 1293, 1390, 1476};
        static const size_t allpassFrames[2] = {605, 480};
        for (int i = 0; i < 4; ++i) {
            combs[i].line.assign(combFrames[i], 0.0f);
            // Each pass round a comb falls by its share of 60 dB over the decay.
            const float seconds = float(combFrames[i]) / float(kSampleRate);
            // At 48 kHz the first comb lasts 1214 / 48000 = 0.0253 s; with a decay of 1.5 s its
            // feedback is 10^(-0.0506), about 0.89. The floor of 0.05 s keeps a zero or negative
            // decay from dividing by zero or giving a feedback of 1 or more.
            combs[i].feedback = std::pow(10.0f, -3.0f * seconds / std::max(p.decaySeconds, 0.05f));
        }
        for (int i = 0; i < 2; ++i)
            allpasses[i].line.assign(allpassFrames[i], 0.0f);
    }
};

Mixer::Mixer(int32_t maxChannels) : channels(size_t(std::max(maxChannels, 1)))
{
    // Pushed in descending order so that the back of the list, which play() takes first, is
    // channel 0.
    for (uint32_t i = uint32_t(channels.size()); i-- > 0;)
        freeChannels.push_back(i);
    groups.emplace_back();
    groupOrder.push_back(kMasterGroup);
}

// Defined here because unique_ptr needs the complete Reverb to delete it, and the header only
// declares that type.
Mixer::~Mixer() = default;

GroupId Mixer::createGroup(GroupId parent)
{
    std::lock_guard<std::mutex> hold(lock);
    if (parent < 0 || size_t(parent) >= groups.size())
        parent = kMasterGroup;
    Group g;
    g.parent = parent;
    g.depth = groups[size_t(parent)].depth + 1;
    groups.push_back(std::move(g));
    const GroupId id = GroupId(groups.size() - 1);
    groupOrder.push_back(id);
    // Every new group has a depth of at least 1, so the master group stays last and receives all
    // its children before it is finished.
    std::stable_sort(groupOrder.begin(), groupOrder.end(),
                     [this](GroupId a, GroupId b) { return groups[size_t(a)].depth > groups[size_t(b)].depth; });
    return id;
}

void Mixer::setGroupVolume(GroupId group, float volume)
{
    std::lock_guard<std::mutex> hold(lock);
    if (group >= 0 && size_t(group) < groups.size() && std::isfinite(volume))
        groups[size_t(group)].volume = std::max(volume, 0.0f);
}

float Mixer::groupVolume(GroupId group)
{
    std::lock_guard<std::mutex> hold(lock);
    // The volume last asked for, which the mix may not have reached yet; 0 for an unknown group.
    return group >= 0 && size_t(group) < groups.size() ? groups[size_t(group)].volume : 0.0f;
}

void Mixer::addCompressor(GroupId group, const CompressorParams& p)
{
    std::lock_guard<std::mutex> hold(lock);
    if (group < 0 || size_t(group) >= groups.size())
        return;
    groups[size_t(group)].compressors.push_back(
        {dbToGain(p.thresholdDb), coefficient(p.attackMs), coefficient(p.releaseMs), dbToGain(p.makeupDb)});
}

void Mixer::setReverb(const ReverbProperties& properties)
{
    std::lock_guard<std::mutex> hold(lock);
    // A new Reverb starts with silent delay lines, so whatever the old one was still ringing with
    // is cut off. Null makes mix() skip the effect altogether.
    reverb = properties.wet > 0 ? std::make_unique<Reverb>(properties) : nullptr;
}

void Mixer::setListener(const ky::Vec3<float>& position, const ky::Vec3<float>&, const ky::Vec3<float>& forward,
                        const ky::Vec3<float>& up)
{
    std::lock_guard<std::mutex> hold(lock);
    listenerPosition = position;
    listenerForward = forward;
    listenerUp = up;
}

// The caller holds the lock and must keep it for as long as it uses the pointer, since the channel
// could otherwise end and be reused.
Mixer::Channel* Mixer::find(ChannelId id)
{
    if (!id.valid() || id.index >= channels.size())
        return nullptr;
    Channel& c = channels[id.index];
    return c.sound && c.generation == id.generation ? &c : nullptr;
}

ChannelId Mixer::play(ky::Ref<SoundData> sound, const PlayOptions& options)
{
    // An empty sound is refused because a looping one would never advance in mixChannel: each run
    // would be zero frames long.
    if (!sound || sound->samples.empty())
        return {};
    std::lock_guard<std::mutex> hold(lock);
    if (freeChannels.empty())
        return {};
    const uint32_t index = freeChannels.back();
    freeChannels.pop_back();
    Channel& c = channels[index];
    c.sound = std::move(sound);
    c.options = options;
    if (c.options.group < 0 || size_t(c.options.group) >= groups.size())
        c.options.group = kMasterGroup;
    // The slot still carries the state of its previous sound, so everything but the generation is
    // reset.
    c.position = 0;
    c.muted = false;
    c.fading = false;
    c.position3D = {0, 0, 0};
    c.gainL = c.gainR = 0;
    c.started = false;
    c.onEnd = nullptr;
    return {index, c.generation};
}

void Mixer::endChannel(Channel& c)
{
    // The index follows from the address, which works because `channels` is never resized after
    // construction. The id is taken before the generation changes, so the callback receives the
    // one play() returned.
    const ChannelId id{uint32_t(&c - channels.data()), c.generation};
    if (c.onEnd)
        ended.emplace_back(std::move(c.onEnd), id);
    c.onEnd = nullptr;
    // The sound goes with its last user: a handle's reference, or this one.
    c.sound = nullptr;
    // Generation 0 means "no channel": skip it on wrapping.
    if (++c.generation == 0)
        c.generation = 1;
    freeChannels.push_back(id.index);
}

bool Mixer::setPaused(ChannelId id, bool paused)
{
    std::lock_guard<std::mutex> hold(lock);
    Channel* c = find(id);
    if (c)
        c->options.paused = paused;
    return c != nullptr;
}

bool Mixer::setPositionMs(ChannelId id, double ms)
{
    std::lock_guard<std::mutex> hold(lock);
    Channel* c = find(id);
    if (!c || !std::isfinite(ms))
        return false;
    const double frame = std::max(ms, 0.0) * kSampleRate / 1000.0;
    const int64_t frames = c->sound->frames();
    // The comparison is made in double before the cast, so a huge time cannot overflow the
    // integer. A position at the end finishes the channel in its next mix, or wraps to 0 if it
    // loops.
    c->position = frame >= double(frames) ? frames : int64_t(frame);
    return true;
}

bool Mixer::set3DAttributes(ChannelId id, const ky::Vec3<float>& position, const ky::Vec3<float>&)
{
    std::lock_guard<std::mutex> hold(lock);
    Channel* c = find(id);
    if (c)
        c->position3D = position;
    return c != nullptr;
}

bool Mixer::setMute(ChannelId id, bool mute)
{
    std::lock_guard<std::mutex> hold(lock);
    Channel* c = find(id);
    if (c)
        c->muted = mute;
    return c != nullptr;
}

bool Mixer::setVolume(ChannelId id, float volume)
{
    std::lock_guard<std::mutex> hold(lock);
    Channel* c = find(id);
    // A volume that is not finite is ignored, yet the answer is still true: it only says whether
    // the channel exists.
    if (c && std::isfinite(volume))
        c->options.volume = std::max(volume, 0.0f);
    return c != nullptr;
}

bool Mixer::setLoop(ChannelId id, bool loop)
{
    std::lock_guard<std::mutex> hold(lock);
    Channel* c = find(id);
    if (c)
        c->options.loop = loop;
    return c != nullptr;
}

bool Mixer::setGroup(ChannelId id, GroupId group)
{
    std::lock_guard<std::mutex> hold(lock);
    Channel* c = find(id);
    if (c && group >= 0 && size_t(group) < groups.size())
        c->options.group = group;
    return c != nullptr;
}

bool Mixer::stop(ChannelId id, bool fade)
{
    std::lock_guard<std::mutex> hold(lock);
    Channel* c = find(id);
    if (!c)
        return false;
    // A paused channel is not mixed, so its fade would never finish, and one not yet mixed has no
    // sound to ramp down. Both end at once.
    if (fade && c->started && !c->options.paused)
        c->fading = true;
    else
        endChannel(*c);
    return true;
}

bool Mixer::isPlaying(ChannelId id)
{
    std::lock_guard<std::mutex> hold(lock);
    return find(id) != nullptr;
}

bool Mixer::setEndCallback(ChannelId id, EndCallback callback)
{
    std::lock_guard<std::mutex> hold(lock);
    Channel* c = find(id);
    if (c)
        c->onEnd = std::move(callback);
    return c != nullptr;
}

int32_t Mixer::playingCount()
{
    std::lock_guard<std::mutex> hold(lock);
    return int32_t(channels.size() - freeChannels.size());
}

void Mixer::mixChannel(Channel& c, float* bus, int32_t frames)
{
    const SoundData& sound = *c.sound;
    const int64_t soundFrames = sound.frames();
    // The gains this mix ends on.
    float targetL = 0, targetR = 0;
    // Muting only sets the target gains to zero; the position still advances, so an unmuted sound
    // resumes where it would have been.
    if (!c.muted && !c.fading) {
        float gain = c.options.volume;
        if (c.options.is3D) {
            const ky::Vec3<float> toSource = c.position3D - listenerPosition;
            const float distance = length(toSource);
            // With a min distance of 1, a source 4 away gets a quarter of its volume. Within the
            // min distance the volume is left as it is.
            if (distance > c.options.maxDistance)
                gain = 0;
            else if (distance > c.options.minDistance && distance > 0)
                gain *= c.options.minDistance / distance;
            float pan = 0;
            if (distance > 1e-6f) {
                // Forward (0, 0, -1) and up (0, 1, 0) give right = (1, 0, 0). Dividing by its
                // length below allows vectors that are not unit length; if the two are parallel
                // there is no right side and the pan stays central.
                ky::Vec3<float> right = cross(listenerForward, listenerUp);
                const float r = length(right);
                if (r > 1e-6f)
                    pan = std::clamp(dot(toSource, right) / (r * distance), -1.0f, 1.0f);
            }
            // Maps pan -1..1 to an angle of 0..90 degrees: the centre gives both sides 0.707, full
            // right gives 0 and 1, and the sum of the squares stays constant.
            const float angle = (pan + 1) * kQuarterPi;
            targetL = gain * std::cos(angle);
            targetR = gain * std::sin(angle);
        } else {
            targetL = targetR = gain;
        }
    }
    if (!c.started) {
        c.gainL = targetL;
        c.gainR = targetR;
        c.started = true;
    }
    const float stepL = (targetL - c.gainL) / float(frames);
    const float stepR = (targetR - c.gainR) / float(frames);
    const float* src = sound.samples.data();
    const bool stereo = sound.channels == 2;
    const bool downmix = stereo && c.options.is3D;
    int32_t done = 0;
    while (done < frames) {
        if (c.position >= soundFrames) {
            if (!c.options.loop)
                break;
            c.position = 0;
        }
        // Each run stops at the block's end or the sound's, whichever is nearer. A looping sound
        // of 1000 frames at position 900 fills a block of 256 with runs of 100 and 156.
        const int32_t run = int32_t(std::min<int64_t>(frames - done, soundFrames - c.position));
        // Offset by the frames already done, so the ramp continues over a loop point instead of
        // starting again.
        const float gl0 = c.gainL + stepL * float(done), gr0 = c.gainR + stepR * float(done);
        float* o = bus + 2 * done;
        // The hot loops: one sound's run into the bus, gains ramping.
        if (!stereo) {
            const float* s = src + c.position;
            for (int32_t i = 0; i < run; ++i) {
                const float fi = float(i);
                o[2 * i] += s[i] * (gl0 + stepL * fi);
                o[2 * i + 1] += s[i] * (gr0 + stepR * fi);
            }
        } else if (downmix) {
            const float* s = src + 2 * c.position;
            for (int32_t i = 0; i < run; ++i) {
                const float fi = float(i);
                const float m = 0.5f * (s[2 * i] + s[2 * i + 1]);
                o[2 * i] += m * (gl0 + stepL * fi);
                o[2 * i + 1] += m * (gr0 + stepR * fi);
            }
        } else {
            const float* s = src + 2 * c.position;
            for (int32_t i = 0; i < run; ++i) {
                const float fi = float(i);
                o[2 * i] += s[2 * i] * (gl0 + stepL * fi);
                o[2 * i + 1] += s[2 * i + 1] * (gr0 + stepR * fi);
            }
        }
        done += run;
        c.position += run;
    }
    c.gainL = targetL;
    c.gainR = targetR;
    // A sound that ends exactly with the block is still playing here; the next mix finds nothing
    // left and ends it. Nothing may use `sound` after this, as endChannel can drop its last
    // reference.
    if (c.fading || (done < frames && !c.options.loop))
        endChannel(c);
}

void Mixer::mixReverb(float* bus, int32_t frames)
{
    Reverb& r = *reverb;
    const float wet = r.properties.wet;
    const float damp = std::clamp(r.properties.damping, 0.0f, 1.0f);
    for (int32_t i = 0; i < frames; ++i) {
        // The mono sum is quartered because four combs are added together.
        const float in = 0.5f * (bus[2 * i] + bus[2 * i + 1]) * 0.25f;
        float sum = 0;
        for (Reverb::Comb& comb : r.combs) {
            const float out = comb.line[comb.at];
            // A one-pole low-pass inside the feedback loop: the higher the damping, the faster the
            // treble dies away on each pass.
            comb.store = out * (1 - damp) + comb.store * damp;
            comb.line[comb.at] = in + comb.store * comb.feedback;
            if (++comb.at == comb.line.size())
                comb.at = 0;
            sum += out;
        }
        for (Reverb::Allpass& ap : r.allpasses) {
            const float delayed = ap.line[ap.at];
            ap.line[ap.at] = sum + delayed * 0.5f;
            sum = delayed - sum;
            if (++ap.at == ap.line.size())
                ap.at = 0;
        }
        bus[2 * i] += sum * wet;
        bus[2 * i + 1] += sum * wet;
    }
}

void Mixer::mix(float* out, int32_t frames)
{
    // Also protects the ramps, which divide by the frame count.
    if (frames <= 0)
        return;
    std::lock_guard<std::mutex> hold(lock);
    for (Group& g : groups)
        g.bus.assign(size_t(frames) * 2, 0.0f);
    // mixChannel may end the channel it is given, but that changes only the slot, the free list
    // and `ended`, so the iteration stays valid.
    for (Channel& c : channels)
        if (c.sound && !c.options.paused)
            mixChannel(c, groups[size_t(c.options.group)].bus.data(), frames);
    // Deepest groups first: each is finished and added into its parent.
    for (GroupId id : groupOrder) {
        Group& g = groups[size_t(id)];
        float* b = g.bus.data();
        // Runs before the master's compressors, so they also hold down the reverb.
        if (id == kMasterGroup && reverb)
            mixReverb(b, frames);
        for (Group::Compressor& k : g.compressors) {
            float envelope = k.envelope;
            for (int32_t i = 0; i < frames; ++i) {
                const float level = std::max(std::fabs(b[2 * i]), std::fabs(b[2 * i + 1]));
                const float coef = level > envelope ? k.attack : k.release;
                envelope = level + (envelope - level) * coef;
                // With a threshold of 0.5 and an envelope of 1.0 the gain is 0.5, before make-up.
                // Both sides share it, which keeps the stereo image in place.
                const float gain = (envelope > k.threshold ? k.threshold / envelope : 1.0f) * k.makeup;
                b[2 * i] *= gain;
                b[2 * i + 1] *= gain;
            }
            k.envelope = envelope;
        }
        const float v0 = g.appliedVolume, step = (g.volume - g.appliedVolume) / float(frames);
        if (id == kMasterGroup) {
            for (int32_t i = 0; i < frames; ++i) {
                const float v = v0 + step * float(i);
                out[2 * i] = std::clamp(b[2 * i] * v, -1.0f, 1.0f);
                out[2 * i + 1] = std::clamp(b[2 * i + 1] * v, -1.0f, 1.0f);
            }
        } else {
            float* p = groups[size_t(g.parent)].bus.data();
            for (int32_t i = 0; i < frames; ++i) {
                const float v = v0 + step * float(i);
                p[2 * i] += b[2 * i] * v;
                p[2 * i + 1] += b[2 * i + 1] * v;
            }
        }
        g.appliedVolume = g.volume;
    }
}

void Mixer::deliverEnded()
{
    std::vector<std::pair<EndCallback, ChannelId>> batch;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Swapped out so the callbacks run unlocked: the mutex is not recursive, and a callback
        // may call the mixer. A channel ended by a callback waits for the next call.
        batch.swap(ended);
    }
    for (auto& [callback, id] : batch)
        callback(id);
}

}  // namespace vorl::audio

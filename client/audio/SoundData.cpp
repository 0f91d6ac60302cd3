/*
 * Turns the bytes of an encoded sound into samples the mixer can play directly. The leading bytes
 * pick the decoder; its output is then checked, cut to two channels, resampled and cleared of
 * non-finite values, in that order. A refusal returns null with the reason in the caller's error
 * string, and the stages share no state.
 */
#include "client/audio/SoundData.h"

#include <cmath>
#include <cstring>

namespace vorl::audio {

namespace {

bool startsWith(const void* data, size_t size, const char* magic, size_t offset = 0)
{
    const size_t n = std::strlen(magic);
    // The size test comes first, so data shorter than the magic is not read past its end.
    return size >= offset + n && std::memcmp(static_cast<const char*>(data) + offset, magic, n) == 0;
}

}  // namespace

std::vector<float> resampleToMixerRate(const std::vector<float>& samples, int32_t channels, int32_t rate)
{
    if (rate == kSampleRate || samples.empty())
        return samples;
    // Rounds the frame count up, then holds the last frame where interpolation would run off the
    // end. Three frames at 24000 Hz give (144000 + 23999) / 24000 = 6 frames with a step of 0.5;
    // frame 5 falls at 2.5, where i and j are both 2. The channel count must be above 0.
    const int64_t inFrames = int64_t(samples.size()) / channels;
    const int64_t outFrames = (inFrames * kSampleRate + rate - 1) / rate;
    std::vector<float> out(size_t(outFrames * channels));
    const double step = double(rate) / double(kSampleRate);
    for (int64_t f = 0; f < outFrames; ++f) {
        const double at = double(f) * step;
        const int64_t i = std::min<int64_t>(int64_t(at), inFrames - 1);
        const int64_t j = std::min<int64_t>(i + 1, inFrames - 1);
        const float t = float(at - double(i));
        for (int32_t c = 0; c < channels; ++c) {
            const float a = samples[size_t(i * channels + c)];
            const float b = samples[size_t(j * channels + c)];
            out[size_t(f * channels + c)] = a + (b - a) * t;
        }
    }
    return out;
}

ky::Ref<SoundData> decodeSound(const void* data, size_t size, std::string& error)
{
    if (size > kMaxSoundFileBytes) {
        error = "sound file larger than " + std::to_string(kMaxSoundFileBytes) + " bytes";
        return nullptr;
    }
    DecodedPcm pcm;
    bool decoded = false;
    if (startsWith(data, size, "RIFF") && startsWith(data, size, "WAVE", 8))
        decoded = decodeWav(data, size, pcm, error);
    else if (startsWith(data, size, "OggS"))
        decoded = decodeVorbis(data, size, pcm, error);
    else
        error = "not a WAV or Ogg Vorbis file";
    if (!decoded)
        return nullptr;
    // Both values are divisors further on, and the lower rate limit caps the growth in resampling
    // at 48 times.
    if (pcm.channels < 1 || pcm.rate < 1000 || pcm.rate > 384000) {
        error = "unsupported channel count or sample rate";
        return nullptr;
    }
    const int64_t frames = int64_t(pcm.samples.size()) / pcm.channels;
    if (frames > int64_t(kMaxDecodedSeconds) * pcm.rate) {
        error = "sound longer than " + std::to_string(kMaxDecodedSeconds) + " seconds";
        return nullptr;
    }
    // Beyond two channels the first two are kept (front left and right in
    // both formats' channel orders).
    int32_t channels = pcm.channels;
    if (channels > 2) {
        std::vector<float> stereo(size_t(frames * 2));
        for (int64_t f = 0; f < frames; ++f) {
            stereo[size_t(2 * f)] = pcm.samples[size_t(f * channels)];
            stereo[size_t(2 * f + 1)] = pcm.samples[size_t(f * channels + 1)];
        }
        pcm.samples = std::move(stereo);
        channels = 2;
    }
    ky::Ref<SoundData> sound(new SoundData);
    sound->channels = channels;
    // Resampled before the scan below, since interpolating between two huge finite samples can
    // itself overflow to infinity.
    sound->samples = resampleToMixerRate(pcm.samples, channels, pcm.rate);
    // Non-finite samples (a float WAV may hold any bits) would poison every
    // bus they reach.
    for (float& s : sound->samples)
        if (!std::isfinite(s))
            s = 0;
    return sound;
}

}  // namespace vorl::audio

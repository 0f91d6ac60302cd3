// vorl::audio::SoundData: one decoded sound, as the mixer plays it: 32-bit
// float samples at the mixer's rate, one or two channels interleaved. Made
// once by the decoder and never changed, so that every voice playing it and
// every handle holding it share the one copy; the last of them frees it.
//
// Decoding (decodeSound) takes WAV files (through SDL) and Ogg Vorbis files
// (through stb_vorbis), converts them to the mixer's rate, and keeps the
// first two channels of files with more. Sound files come from mods and the
// network: inputs above kMaxSoundFileBytes and results above
// kMaxDecodedSeconds are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ky/Counted.h"
#include "ky/Ref.h"

namespace vorl::audio {

inline constexpr int32_t kSampleRate = 48000;            // the mixer's, frames a second
inline constexpr size_t kMaxSoundFileBytes = 64 << 20;   // an encoded file
inline constexpr int32_t kMaxDecodedSeconds = 600;       // 10 minutes: 230 MB of stereo floats

class SoundData : public ky::Counted {
public:
    int32_t channels = 1;        // 1 or 2
    std::vector<float> samples;  // frames * channels, interleaved, at kSampleRate

    int64_t frames() const { return int64_t(samples.size()) / channels; }
};

// Null, with `error` saying why, for anything that is not a whole WAV or Ogg
// Vorbis file within the limits.
ky::Ref<SoundData> decodeSound(const void* data, size_t size, std::string& error);

// The decoders decodeSound picks between; each gives samples at its file's
// own rate, which decodeSound then converts.
struct DecodedPcm {
    int32_t channels = 0;
    int32_t rate = 0;
    std::vector<float> samples;  // interleaved
};
bool decodeWav(const void* data, size_t size, DecodedPcm& out, std::string& error);     // sdl/SdlWavDecoder.cpp
bool decodeVorbis(const void* data, size_t size, DecodedPcm& out, std::string& error);  // VorbisDecoder.cpp

// Linear interpolation from `rate` to kSampleRate, keeping the channels.
std::vector<float> resampleToMixerRate(const std::vector<float>& samples, int32_t channels, int32_t rate);

}  // namespace vorl::audio

// For the audio tests: WAV files made in memory, a sound project written to
// a folder of its own, an output the test pulls mixes from, and the measures
// read from a mix (level per side, loudest sample, zero crossings).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "client/audio/AudioOutput.h"
#include "client/audio/SoundData.h"

namespace audiotest {

// 16-bit PCM (or 8-bit, or 32-bit float) WAV bytes of interleaved samples.
inline std::string wav(const std::vector<float>& samples, int32_t rate, int32_t channels, int32_t bits = 16)
{
    std::string data;
    for (float s : samples) {
        if (bits == 16) {
            const int16_t v = int16_t(std::lround(std::max(-1.0f, std::min(1.0f, s)) * 32767));
            data.append(reinterpret_cast<const char*>(&v), 2);
        } else if (bits == 8) {
            data += char(uint8_t(std::lround(std::max(-1.0f, std::min(1.0f, s)) * 127 + 128)));
        } else {
            data.append(reinterpret_cast<const char*>(&s), 4);
        }
    }
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    const uint16_t format = bits == 32 ? 3 : 1;
    std::string out = "RIFF" + u32(uint32_t(36 + data.size())) + "WAVE";
    out += "fmt " + u32(16) + u16(format) + u16(uint16_t(channels)) + u32(uint32_t(rate)) +
           u32(uint32_t(rate * channels * bits / 8)) + u16(uint16_t(channels * bits / 8)) + u16(uint16_t(bits));
    out += "data" + u32(uint32_t(data.size())) + data;
    return out;
}

inline std::vector<float> sine(float hz, float seconds, float amplitude, int32_t rate = 48000)
{
    std::vector<float> s(size_t(seconds * float(rate)));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = amplitude * std::sin(6.2831853f * hz * float(i) / float(rate));
    return s;
}

// Full scale: the level a compressor's envelope sees is the amplitude itself.
inline std::vector<float> square(float hz, float seconds, float amplitude, int32_t rate = 48000)
{
    std::vector<float> s(size_t(seconds * float(rate)));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = std::fmod(float(i) * hz / float(rate), 1.0f) < 0.5f ? amplitude : -amplitude;
    return s;
}

// A folder holding a sound project and its sounds.
class ProjectFolder {
public:
    ProjectFolder() : root(std::filesystem::temp_directory_path() / ("qvaudio-" + std::to_string(std::random_device()())))
    {
        std::filesystem::create_directories(root);
    }
    ~ProjectFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    void write(const std::string& name, const std::string& bytes) const
    {
        std::filesystem::create_directories((root / name).parent_path());
        std::ofstream(root / name, std::ios::binary) << bytes;
    }
    // With a separator at the end, as the back end takes it.
    std::string mediaPath() const { return root.string() + "/"; }
    std::filesystem::path root;
};

// An output that mixes only when the test asks.
class PulledOutput : public vorl::audio::AudioOutput {
public:
    struct Shared {
        Render render;
        std::vector<std::string> devices{"First device", "Second device"};
        std::string open;
        int opens = 0;
    };
    explicit PulledOutput(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    bool open(const std::string& device, int32_t, int32_t, Render r, std::string&) override
    {
        shared->render = std::move(r);
        shared->open = device;
        ++shared->opens;
        return true;
    }
    void close() override { shared->render = nullptr; }
    std::vector<std::string> devices() override { return shared->devices; }
    bool emulated() override { return true; }
    std::string openDevice() override { return shared->open; }

    std::shared_ptr<Shared> shared;
};

// `frames` stereo frames from the output, mixed in pieces of 1024 as the
// device would ask for them.
inline std::vector<float> pull(PulledOutput::Shared& output, int32_t frames)
{
    std::vector<float> mix(size_t(frames) * 2);
    for (int32_t at = 0; at < frames; at += 1024) {
        const int32_t n = std::min(1024, frames - at);
        output.render(mix.data() + 2 * at, n);
    }
    return mix;
}

struct Levels {
    double left = 0, right = 0;  // root mean square per side
    float peak = 0;              // the loudest sample of either side
};
inline Levels levels(const std::vector<float>& mix, size_t firstFrame = 0)
{
    Levels l;
    size_t n = 0;
    for (size_t f = firstFrame; 2 * f + 1 < mix.size(); ++f, ++n) {
        l.left += double(mix[2 * f]) * mix[2 * f];
        l.right += double(mix[2 * f + 1]) * mix[2 * f + 1];
        l.peak = std::max({l.peak, std::fabs(mix[2 * f]), std::fabs(mix[2 * f + 1])});
    }
    if (n) {
        l.left = std::sqrt(l.left / double(n));
        l.right = std::sqrt(l.right / double(n));
    }
    return l;
}

// Sign changes of the left side per second: twice the frequency of a tone.
inline double crossingsPerSecond(const std::vector<float>& mix, size_t firstFrame, size_t frames)
{
    size_t crossings = 0;
    for (size_t f = firstFrame + 1; f < firstFrame + frames && 2 * f < mix.size(); ++f)
        crossings += (mix[2 * f] >= 0) != (mix[2 * (f - 1)] >= 0);
    return double(crossings) * 48000.0 / double(frames);
}

}  // namespace audiotest

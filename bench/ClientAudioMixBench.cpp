// The client's mixer beside SDL's own mixing: 64 voices, each a different
// one-second stereo sound at its own gain, mixed for 10 s of output in the
// 1024-frame buffers a device asks for. The anchor adds the same buffers at
// the same gains with SDL_MixAudioFormat (float, clamped at each add), voice
// by voice. The mixer does more (gains ramped per buffer, the group tree,
// the whole mix's compressor); it should take within 1.5x of the anchor.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cmath>
#include <vector>

#include "client/audio/Mixer.h"
#include "client/audio/SoundData.h"

namespace {

constexpr int kVoices = 64;
constexpr int kBuffer = 1024;
constexpr int kFrames = 10 * vorl::audio::kSampleRate;

struct Voices {
    std::vector<ky::Ref<vorl::audio::SoundData>> sounds;
    std::vector<int> volumes;  // SDL's 0..128
    Voices()
    {
        for (int v = 0; v < kVoices; ++v) {
            ky::Ref<vorl::audio::SoundData> s(new vorl::audio::SoundData);
            s->channels = 2;
            s->samples.resize(2 * vorl::audio::kSampleRate);
            const float hz = 110.0f + 17.0f * float(v);
            for (size_t i = 0; i < s->samples.size() / 2; ++i) {
                const float x = 0.05f * std::sin(6.2831853f * hz * float(i) / float(vorl::audio::kSampleRate));
                s->samples[2 * i] = x;
                s->samples[2 * i + 1] = -x;
            }
            sounds.push_back(s);
            volumes.push_back(32 + v);
        }
    }
};

const Voices& voices()
{
    static const Voices v;
    return v;
}

void BM_ClientMixer64Voices(benchmark::State& state)
{
    const Voices& v = voices();
    std::vector<float> out(2 * kBuffer);
    for (auto _ : state) {
        vorl::audio::Mixer mixer(kVoices);
        mixer.addCompressor(vorl::audio::kMasterGroup, {-1, 50, 50, 0});
        for (int i = 0; i < kVoices; ++i) {
            vorl::audio::PlayOptions o;
            o.loop = true;
            o.volume = float(v.volumes[size_t(i)]) / 128.0f;
            mixer.play(v.sounds[size_t(i)], o);
        }
        for (int f = 0; f < kFrames; f += kBuffer) {
            mixer.mix(out.data(), kBuffer);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kFrames) * kVoices);
}
BENCHMARK(BM_ClientMixer64Voices)->Unit(benchmark::kMillisecond);

void BM_SdlMixAudioFormat64Voices(benchmark::State& state)
{
    const Voices& v = voices();
    std::vector<float> out(2 * kBuffer);
    const int64_t soundFrames = int64_t(v.sounds[0]->samples.size() / 2);
    for (auto _ : state) {
        int64_t at = 0;
        for (int f = 0; f < kFrames; f += kBuffer) {
            std::fill(out.begin(), out.end(), 0.0f);
            for (int i = 0; i < kVoices; ++i)
                SDL_MixAudioFormat(reinterpret_cast<Uint8*>(out.data()),
                                   reinterpret_cast<const Uint8*>(v.sounds[size_t(i)]->samples.data() + 2 * at),
                                   AUDIO_F32SYS, Uint32(out.size() * sizeof(float)), v.volumes[size_t(i)]);
            benchmark::DoNotOptimize(out.data());
            at = (at + kBuffer) % (soundFrames - kBuffer);
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kFrames) * kVoices);
}
BENCHMARK(BM_SdlMixAudioFormat64Voices)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

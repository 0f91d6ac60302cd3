// The mixer back end on SDL's real audio device, with SDL's "disk" driver:
// what it plays is written to a file, which the test reads back. Each case
// plays one sound to its end (its handle notices the end on the mixer
// thread) and looks at what the file gained meanwhile: where a 3D sound sits
// between the speakers, silence at volume 0, a cue mod in place of its
// event, and a category held to its compressor's threshold.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "AudioTestSupport.h"
#include "client/audio/FmodAudioWrapper.h"

namespace {

using namespace audiotest;

constexpr const char* kProject = R"({
  "qv_audio_project": 1,
  "categories": [{"path": "master"}, {"path": "SFX"}, {"path": "music"}],
  "events": [
    {"path": "/Test/beside", "sound": "tone.wav", "category": "music", "3d": true, "min_distance": 100},
    {"path": "/Test/tone", "sound": "tone.wav", "category": "music"},
    {"path": "/Test/loud_sfx", "sound": "square.wav", "category": "SFX"}
  ]
})";

class DiskAudio : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new ProjectFolder;
        folder->write("QV.fev", kProject);
        folder->write("tone.wav", wav(sine(1000, 0.15f, 0.25f), 48000, 1));
        folder->write("square.wav", wav(square(100, 0.4f, 1.0f), 48000, 1));
        file = (folder->root / "mix.raw").string();
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        // A buffer's worth of sleep between buffers, as a device would take.
        audio = new vorl::FmodAudioWrapper(folder->mediaPath(), "QV.fev", "Quorvant", false, false, false);
    }
    static void TearDownTestSuite()
    {
        delete audio;
        audio = nullptr;
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        delete folder;
    }
    void SetUp() override
    {
        if (!audio->isInitialised())
            GTEST_SKIP() << "SDL's disk audio driver did not start";
        audio->setListener({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0});
    }

    static uint64_t fileSize()
    {
        std::error_code ec;
        const uint64_t n = std::filesystem::file_size(file, ec);
        return ec ? 0 : n;
    }
    // Waits for `done` or ten seconds, whichever first (a guard against a
    // stalled device, not a timing).
    template <class F>
    static bool waitUntil(F done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Starts the handle, waits for its end and for two more buffers in the
    // file, and returns the stereo frames the file gained meanwhile.
    static std::vector<float> play(ky::Ref<vorl::AudioHandle> handle)
    {
        const uint64_t before = fileSize();
        handle->enableEndCallback();
        handle->start();
        EXPECT_TRUE(waitUntil([&] { return handle->isStopped(); }));
        const uint64_t ended = fileSize();
        EXPECT_TRUE(waitUntil([&] { return fileSize() >= ended + 2 * 1024 * 8; }));
        const uint64_t after = fileSize();
        std::ifstream in(file, std::ios::binary);
        in.seekg(std::streamoff(before));
        std::vector<float> frames(size_t(after - before) / sizeof(float));
        in.read(reinterpret_cast<char*>(frames.data()), std::streamsize(frames.size() * sizeof(float)));
        return frames;
    }
    // The frames from the first to the last sample above `floor`.
    static std::vector<float> sounding(const std::vector<float>& mix, float floor = 1e-4f)
    {
        size_t first = mix.size(), last = 0;
        for (size_t i = 0; i < mix.size(); ++i) {
            if (std::fabs(mix[i]) > floor) {
                first = std::min(first, i & ~size_t(1));
                last = i | 1;
            }
        }
        return first < last ? std::vector<float>(mix.begin() + first, mix.begin() + last + 1) : std::vector<float>();
    }

    static ProjectFolder* folder;
    static std::string file;
    static vorl::FmodAudioWrapper* audio;
};

ProjectFolder* DiskAudio::folder = nullptr;
std::string DiskAudio::file;
vorl::FmodAudioWrapper* DiskAudio::audio = nullptr;

TEST_F(DiskAudio, AThreeDSoundIsWrittenToTheSideItIsOn)
{
    for (float side : {1.0f, -1.0f}) {
        ky::Ref<vorl::AudioHandle> beside = audio->createSound("/Test/beside");
        ASSERT_TRUE(beside);
        beside->set3DAttributes({10 * side, 0, 0}, {0, 0, 0});
        const std::vector<float> heard = sounding(play(beside));
        ASSERT_GT(heard.size(), size_t(0.1 * 48000 * 2)) << "the tone is 0.15 s long";
        const Levels l = levels(heard);
        EXPECT_GT(side > 0 ? l.right : l.left, 0.1) << side;
        EXPECT_LT(side > 0 ? l.left : l.right, 1e-3) << side;
    }
}

TEST_F(DiskAudio, VolumeZeroWritesSilence)
{
    ky::Ref<vorl::AudioCategory> master = audio->getCategory("master");
    master->setVolume(0);
    // Volumes ramp over one buffer.
    const uint64_t set = fileSize();
    ASSERT_TRUE(waitUntil([&] { return fileSize() >= set + 2 * 1024 * 8; }));
    const std::vector<float> heard = play(audio->createSound("/Test/tone"));
    EXPECT_GT(heard.size(), size_t(0.1 * 48000 * 2));
    EXPECT_TRUE(sounding(heard).empty()) << levels(heard).peak;
    master->setVolume(1);
    EXPECT_FALSE(sounding(play(audio->createSound("/Test/tone"))).empty());
}

TEST_F(DiskAudio, ACueModIsWrittenInPlaceOfItsEvent)
{
    audio->RegisterCueMod("/Test/tone", wav(sine(250, 0.3f, 0.25f), 48000, 1));
    const std::vector<float> modded = sounding(play(audio->createSound("/Test/tone")));
    EXPECT_NEAR(crossingsPerSecond(modded, 0, modded.size() / 2) / 2, 250, 10);
    audio->unregisterCueMod("/Test/tone");
    const std::vector<float> stock = sounding(play(audio->createSound("/Test/tone")));
    EXPECT_NEAR(crossingsPerSecond(stock, 0, stock.size() / 2) / 2, 1000, 30);
}

TEST_F(DiskAudio, ALoudSoundIsWrittenAtItsCategorysThreshold)
{
    const std::vector<float> heard = sounding(play(audio->createSound("/Test/loud_sfx")));
    ASSERT_GT(heard.size(), size_t(0.35 * 48000 * 2));
    // The second half, where the compressor has settled: -5 dB.
    const std::vector<float> settled(heard.begin() + heard.size() / 2, heard.end());
    EXPECT_NEAR(20 * std::log10(levels(settled).peak), -5, 0.2);
}

}  // namespace

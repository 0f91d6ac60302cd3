// The audio back ends: the silent one, and the mixer back end over a sound
// project written for each test, mixed on demand (the output is pulled by
// the test, so every mix is exact): where a 3D sound sits between the
// speakers, silence at volume 0, cue mods, the compressors' levels, handles
// and their end callbacks, sounds from memory, devices and the decoders.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cmake/TestPaths.h"
#include "AudioTestSupport.h"
#include "ClientLogCapture.h"
#include "client/audio/AudioProject.h"
#include "client/audio/FmodAudioWrapper.h"
#include "client/audio/NullAudioWrapper.h"
#include "client/audio/SoundData.h"

namespace {

using namespace audiotest;
using vorl::AudioVector;

constexpr const char* kProject = R"({
  "qv_audio_project": 1,
  "categories": [
    {"path": "master"}, {"path": "SFX"}, {"path": "SFX/Ingame/battle_sounds"},
    {"path": "SFX/Ingame/movement_construction"}, {"path": "music"}
  ],
  "reverbs": {"QV_generic_verb": {"wet": 0.2, "decay": 1.0}},
  "events": [
    {"path": "/Test/ping3d", "sound": "tone1k.wav", "category": "SFX", "3d": true, "min_distance": 100},
    {"path": "/Test/tone", "sound": "tone1k.wav", "category": "music", "max_playbacks": 2},
    {"path": "/Test/long", "sound": "tone1s.wav", "category": "music"},
    {"path": "/Test/loud_sfx", "sound": "square.wav", "category": "SFX"},
    {"path": "/Test/loud_battle", "sound": "square.wav", "category": "SFX/Ingame/battle_sounds"},
    {"path": "/Test/loud_movement", "sound": "square.wav", "category": "SFX/Ingame/movement_construction"},
    {"path": "/Test/loud_music", "sound": "square.wav", "category": "music"},
    {"path": "/Test/loop", "sound": "tone1k.wav", "category": "music", "loop": true,
     "parameters": {"volume": {"affects": "volume", "min": 0, "max": 1, "default": 1},
                    "sustain": {"affects": "sustain"}}},
    {"path": "/Test/missing", "sound": "nowhere.wav"}
  ]
})";

class MixerBackEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.write("QV.fev", kProject);
        folder.write("tone1k.wav", wav(sine(1000, 0.5f, 0.25f), 48000, 1));
        folder.write("tone1s.wav", wav(sine(1000, 1.0f, 0.25f), 48000, 1));
        folder.write("square.wav", wav(square(100, 1.0f, 1.0f), 48000, 1));
        audio = std::make_unique<vorl::FmodAudioWrapper>(folder.mediaPath(), "QV.fev", "Quorvant", false, false,
                                                         false, std::make_unique<PulledOutput>(output));
        ASSERT_TRUE(audio->isInitialised());
        // Where the client game puts it without a holodeck: at the origin,
        // facing +Y with +Z up.
        audio->setListener({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0});
    }
    std::vector<float> mix(float seconds) { return pull(*output, int32_t(seconds * 48000)); }

    ProjectFolder folder;
    std::shared_ptr<PulledOutput::Shared> output = std::make_shared<PulledOutput::Shared>();
    std::unique_ptr<vorl::FmodAudioWrapper> audio;
};

TEST(SilentBackEnd, AcceptsEverythingAndPlaysNothing)
{
    vorl::NullAudioWrapper audio;
    for (ky::Ref<vorl::AudioHandle> handle : {audio.createSound("/anything"), audio.createSound(""),
                                              audio.createSoundFromMemory("not a sound", false, true)}) {
        ASSERT_TRUE(handle);
        handle->start();
        EXPECT_TRUE(handle->isStopped());
    }
    ky::Ref<vorl::AudioCategory> master = audio.getCategory("master");
    ASSERT_TRUE(master);
    master->setVolume(0.7f);
    EXPECT_EQ(master->getVolume(), 0.0f);
    EXPECT_EQ(audio.getVersion(), "");
    EXPECT_TRUE(audio.getDevices().empty());
    EXPECT_FALSE(audio.setDevice("anything"));
}

TEST(AudioFrames, TheGamesVectorsReachTheMixerAsXZMinusY)
{
    const ky::Vec3<float> v = vorl::audio::toMixerFrame({1, 2, 3});
    EXPECT_EQ(v.x, 1);
    EXPECT_EQ(v.y, 3);
    EXPECT_EQ(v.z, -2);
    EXPECT_EQ(vorl::audio::formatVersion(vorl::audio::kMixerVersion), "1.0.0");
    EXPECT_EQ(vorl::audio::formatVersion(0x00041A0F), "4.1a.f");
}

TEST_F(MixerBackEnd, AThreeDSoundSitsBetweenTheSpeakersWhereItIsBesideTheListener)
{
    const struct {
        AudioVector position;  // the game's frame
        double rightOverLeft;  // > 1: to the right
    } cases[] = {
        {{10, 0, 0}, 1e6},  // to the right: all in the right speaker
        {{-10, 0, 0}, 0},   // to the left
        {{0, 10, 0}, 1},    // straight ahead
        {{0, 0, 10}, 1},    // overhead
    };
    for (const auto& c : cases) {
        audio->playCue("/Test/ping3d", c.position, {0, 0, 0});
        const Levels l = levels(mix(0.3f), 1024);
        ASSERT_GT(l.left + l.right, 0.05) << c.position.x;
        if (c.rightOverLeft > 100)
            EXPECT_LT(l.left, 1e-4) << l.right;
        else if (c.rightOverLeft < 0.01)
            EXPECT_LT(l.right, 1e-4) << l.left;
        else
            EXPECT_NEAR(l.right / l.left, c.rightOverLeft, 0.01);
        mix(0.3f);  // the rest of the sound
    }
    // NaN in the position plays at the origin, the listener's own place:
    // from both speakers alike.
    audio->playCue("/Test/ping3d", {std::nanf(""), 0, 0}, {0, 0, 0});
    const Levels l = levels(mix(0.3f), 1024);
    EXPECT_NEAR(l.right / l.left, 1, 0.01);
}

TEST_F(MixerBackEnd, VolumeZeroIsSilence)
{
    ky::Ref<vorl::AudioCategory> master = audio->getCategory("master");
    ASSERT_TRUE(master);
    master->setVolume(0);
    EXPECT_EQ(master->getVolume(), 0.0f);
    mix(0.03f);  // volumes ramp over one mix
    audio->playCue("/Test/tone");
    audio->playCue("/Test/ping3d", {5, 5, 0}, {0, 0, 0});
    const std::vector<float> quiet = mix(0.2f);
    for (size_t i = 0; i < quiet.size(); ++i)
        ASSERT_EQ(quiet[i], 0.0f) << "sample " << i;
    // A category under master goes quiet alone.
    mix(0.5f);  // the rest of both
    master->setVolume(1);
    audio->getCategory("music")->setVolume(0);
    audio->playCue("/Test/tone");
    mix(0.03f);  // the volume's ramp
    EXPECT_EQ(levels(mix(0.1f)).peak, 0.0f);
    audio->playCue("/Test/loud_sfx");
    EXPECT_GT(levels(mix(0.1f)).peak, 0.1f);
    EXPECT_FALSE(audio->getCategory(""));
    EXPECT_FALSE(audio->getCategory("no/such/category"));
}

TEST_F(MixerBackEnd, CompressorsHoldTheirCategoriesToTheirThresholds)
{
    // A full-scale square wave, so the envelope is the amplitude itself:
    // each category settles at its own threshold, or the whole mix's (-1 dB)
    // when it has none.
    const struct {
        const char* cue;
        double thresholdDb;
    } cases[] = {
        {"/Test/loud_sfx", -5},
        {"/Test/loud_battle", -5},
        {"/Test/loud_movement", -15},
        {"/Test/loud_music", -1},
    };
    for (const auto& c : cases) {
        audio->playCue(c.cue);
        const std::vector<float> m = mix(0.8f);
        const float peak = levels(m, size_t(0.5f * 48000)).peak;
        EXPECT_NEAR(20 * std::log10(peak), c.thresholdDb, 0.2) << c.cue;
        mix(0.5f);
    }
}

TEST_F(MixerBackEnd, ACueModPlaysInPlaceOfItsEventUntilItGoes)
{
    ClientLogCapture log;
    const auto tone = [this] {
        const std::vector<float> m = mix(0.2f);
        return crossingsPerSecond(m, 512, 4096) / 2;
    };
    audio->playCue("/Test/tone");
    EXPECT_NEAR(tone(), 1000, 20);
    mix(0.4f);

    audio->RegisterCueMod("/Test/tone", wav(sine(250, 0.5f, 0.25f), 48000, 1));
    EXPECT_TRUE(log.contains("RegisterCueMod: found category music"));
    EXPECT_TRUE(log.contains("Audio: registered cue mod for /Test/tone"));
    audio->playCue("/Test/tone");
    EXPECT_NEAR(tone(), 250, 10);
    mix(0.4f);
    // A second mod replaces the first.
    audio->RegisterCueMod("/Test/tone", wav(sine(500, 0.5f, 0.25f), 48000, 1));
    audio->playCue("/Test/tone");
    EXPECT_NEAR(tone(), 500, 10);
    mix(0.4f);
    // A handle made for the cue plays the mod too, in the event's category.
    ky::Ref<vorl::AudioHandle> handle = audio->createSound("/Test/tone");
    ASSERT_TRUE(handle);
    handle->start();
    EXPECT_NEAR(tone(), 500, 10);
    mix(0.4f);
    audio->getCategory("music")->setVolume(0);
    audio->playCue("/Test/tone");
    mix(0.03f);
    EXPECT_EQ(levels(mix(0.1f)).peak, 0.0f);
    audio->getCategory("music")->setVolume(1);
    mix(0.5f);

    audio->unregisterCueMod("/Test/tone");
    EXPECT_TRUE(log.contains("Audio: unregistered cue mod for /Test/tone"));
    audio->playCue("/Test/tone");
    EXPECT_NEAR(tone(), 1000, 20);
    mix(0.4f);

    audio->RegisterCueMod("/Test/none", wav(sine(250, 0.5f, 0.25f), 48000, 1));
    EXPECT_TRUE(log.contains("Failed to register cue mod. Cue not found: /Test/none"));
    audio->RegisterCueMod("/Test/tone", "not a sound file");
    EXPECT_TRUE(log.contains("RegisterCueMod: Failed to create sound: 25"));
    audio->RegisterCueMod("/Test/tone", wav(sine(250, 0.5f, 0.25f), 48000, 1));
    audio->resetCueMods();
    EXPECT_TRUE(log.contains("Audio: cue mods reset"));
    audio->playCue("/Test/tone");
    EXPECT_NEAR(tone(), 1000, 20);
}

TEST_F(MixerBackEnd, EventHandlesNoticeTheirEndOnlyWithTheEndCallback)
{
    EXPECT_FALSE(audio->createSound(""));
    EXPECT_FALSE(audio->createSound("/Test/none"));
    ky::Ref<vorl::AudioHandle> noticing = audio->createSound("/Test/tone");
    ky::Ref<vorl::AudioHandle> unaware = audio->createSound("/Test/tone");
    ASSERT_TRUE(noticing && unaware);
    EXPECT_TRUE(noticing->isStopped());
    noticing->enableEndCallback();
    noticing->start();
    unaware->start();
    EXPECT_FALSE(noticing->isStopped());
    mix(0.6f);  // past the end of both
    EXPECT_TRUE(noticing->isStopped());
    EXPECT_FALSE(unaware->isStopped());  // only stop makes it so
    unaware->stop();
    EXPECT_TRUE(unaware->isStopped());
    EXPECT_EQ(audio->playingChannels(), 0);

    // With the end callback, stop fades the sound out and the end says so.
    noticing->start();
    mix(0.05f);
    noticing->stop();
    EXPECT_FALSE(noticing->isStopped());
    mix(0.05f);
    EXPECT_TRUE(noticing->isStopped());
    EXPECT_EQ(audio->playingChannels(), 0);

    // A sustained loop plays until its sustain is keyed off, then to its end.
    ky::Ref<vorl::AudioHandle> loop = audio->createSound("/Test/loop");
    loop->enableEndCallback();
    loop->setParam("volume", std::nanf(""));  // ignored
    loop->start();
    mix(1.2f);
    EXPECT_FALSE(loop->isStopped());
    loop->keyOff("sustain");
    mix(0.6f);
    EXPECT_TRUE(loop->isStopped());
}

TEST_F(MixerBackEnd, EventsPlayNoMoreOftenThanTheProjectAllows)
{
    // "/Test/tone" may play twice at once; more cue plays are dropped quietly.
    ClientLogCapture log;
    for (int i = 0; i < 4; ++i)
        audio->playCue("/Test/tone");
    EXPECT_EQ(audio->playingChannels(), 2);
    mix(0.6f);
    EXPECT_EQ(audio->playingChannels(), 0);
    audio->playCue("/Test/tone");
    EXPECT_EQ(audio->playingChannels(), 1);
    EXPECT_FALSE(log.contains("Unable to play cue"));
    // A cue with an empty name, or one the project lacks, plays nothing.
    audio->playCue("");
    audio->playCue("/Test/missing");
    EXPECT_EQ(audio->playingChannels(), 1);
}

TEST_F(MixerBackEnd, ASoundFromMemoryPlaysOnceAtItsOffsetAndOutlivesItsHandle)
{
    ClientLogCapture log;
    EXPECT_FALSE(audio->createSoundFromMemory("RIFF....WAVEjunk", false, false));
    EXPECT_TRUE(log.contains("createSoundFromMemory failed: 25"));

    ky::Ref<vorl::AudioHandle> sound = audio->createSoundFromMemory(wav(sine(1000, 1.0f, 0.25f), 48000, 1), false, false);
    ASSERT_TRUE(sound);
    sound->enableEndCallback();  // before the first start: it notices all the same
    sound->start();
    sound->playAtOffset(0.5f);
    EXPECT_EQ(audio->playingChannels(), 1);
    mix(0.4f);
    EXPECT_FALSE(sound->isStopped());
    mix(0.2f);  // the half second from the offset is over
    EXPECT_TRUE(sound->isStopped());
    EXPECT_EQ(audio->playingChannels(), 0);

    // stop reaches the channel playAtOffset started.
    sound->playAtOffset(0.1f);
    EXPECT_FALSE(sound->isStopped());
    sound->stop();
    mix(0.05f);
    EXPECT_TRUE(sound->isStopped());

    // Dropping the handle does not stop its sound, which ends on its own.
    sound->start();
    sound = nullptr;
    EXPECT_EQ(audio->playingChannels(), 1);
    mix(1.1f);
    EXPECT_EQ(audio->playingChannels(), 0);

    // The sound handle has no parameters.
    ky::Ref<vorl::AudioHandle> other = audio->createSoundFromMemory(wav(sine(500, 0.2f, 0.2f), 22050, 1), false, true);
    other->setParam("volume", 1);
    EXPECT_TRUE(log.contains("FModSoundAudioHandle::setParam is not defined."));
    other->SetMute(true);
    EXPECT_TRUE(log.contains("FModSoundAudioHandle::SetMute called with no channel"));
    other->setCategory("no/such/category");
    EXPECT_TRUE(log.contains("Audio: Failed to find category no/such/category"));
}

TEST_F(MixerBackEnd, HandlesAndCategoriesOutlivingTheBackEndDoNothing)
{
    ky::Ref<vorl::AudioHandle> event = audio->createSound("/Test/loop");
    ky::Ref<vorl::AudioHandle> sound = audio->createSoundFromMemory(wav(sine(440, 0.5f, 0.2f), 48000, 1), false, false);
    ky::Ref<vorl::AudioCategory> music = audio->getCategory("music");
    event->enableEndCallback();
    event->start();
    sound->enableEndCallback();
    sound->start();
    audio.reset();
    for (vorl::AudioHandle* h : {event.get(), sound.get()}) {
        h->start();
        h->stop();
        h->setParam("volume", 0.5f);
        h->set3DAttributes({1, 2, 3}, {0, 0, 0});
        h->SetMute(true);
        h->keyOff("sustain");
        h->playAtOffset(0.1f);
        h->setCategory("music");
        h->disableEndCallback();
        h->isStopped();
    }
    music->setVolume(0.5f);
    EXPECT_EQ(music->getVolume(), 0.0f);
}

TEST_F(MixerBackEnd, DevicesAreListedAndChosenByTheirExactName)
{
    EXPECT_EQ(audio->getDevices(), (std::vector<std::string>{"First device", "Second device"}));
    EXPECT_FALSE(audio->setDevice("second device"));
    EXPECT_EQ(output->opens, 1);
    EXPECT_TRUE(audio->setDevice("Second device"));
    EXPECT_EQ(output->open, "Second device");
    EXPECT_EQ(output->opens, 2);
    EXPECT_EQ(audio->getVersion(), "1.0.0");
}

TEST_F(MixerBackEnd, EndCallbacksOnTheMixerThreadMeetHandlesComingAndGoing)
{
    // The mixer thread mixes and runs the end callbacks while the main thread
    // makes, starts, stops and drops handles and registers cue mods.
    std::atomic<bool> done{false};
    std::thread mixer([&] {
        std::vector<float> buffer(2 * 256);
        while (!done)
            output->render(buffer.data(), 256);
    });
    const std::string mod = wav(sine(300, 0.02f, 0.2f), 48000, 1);
    for (int i = 0; i < 300; ++i) {
        ky::Ref<vorl::AudioHandle> a = audio->createSound(i % 2 ? "/Test/tone" : "/Test/ping3d");
        ky::Ref<vorl::AudioHandle> b = audio->createSoundFromMemory(mod, false, i % 3 == 0);
        if (a) {
            a->enableEndCallback();
            a->start();
        }
        b->enableEndCallback();
        b->start();
        if (i % 5 == 0)
            audio->RegisterCueMod("/Test/ping3d", mod);
        audio->playCue("/Test/ping3d", {float(i % 7), 1, 0}, {0, 0, 0});
        if (a && i % 4 == 0)
            a->stop();
        b->isStopped();
    }
    done = true;
    mixer.join();
}

TEST(SoundDecoders, DecodeWavAndOggVorbisToTheMixersRate)
{
    std::string error;
    const struct {
        std::string file;
        int32_t channels;
        double seconds;
    } cases[] = {
        {wav(sine(440, 0.5f, 0.5f, 22050), 22050, 1, 16), 1, 0.5},
        {wav(sine(440, 0.25f, 0.5f, 44100), 44100, 2, 8), 2, 0.125},  // interleaved pairs: half as long
        {wav(sine(440, 0.1f, 0.5f, 48000), 48000, 1, 32), 1, 0.1},
    };
    for (const auto& c : cases) {
        ky::Ref<vorl::audio::SoundData> sound = vorl::audio::decodeSound(c.file.data(), c.file.size(), error);
        ASSERT_TRUE(sound) << error;
        EXPECT_EQ(sound->channels, c.channels);
        EXPECT_NEAR(double(sound->frames()) / 48000, c.seconds, 0.001);
    }
    // A float file's NaN would poison the mix: it becomes silence.
    std::vector<float> poisoned = sine(100, 0.01f, 0.5f);
    poisoned[10] = std::nanf("");
    const std::string bad = wav(poisoned, 48000, 1, 32);
    ky::Ref<vorl::audio::SoundData> cleaned = vorl::audio::decodeSound(bad.data(), bad.size(), error);
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->samples[10], 0.0f);

    // The stock music sting: stereo Ogg Vorbis, 1.5 s at 44.1 kHz.
    std::ifstream in(qvtest::sourceDir() + "/client/media/qv/audio/music/menu_sting.ogg", std::ios::binary);
    const std::string ogg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ky::Ref<vorl::audio::SoundData> sting = vorl::audio::decodeSound(ogg.data(), ogg.size(), error);
    ASSERT_TRUE(sting) << error;
    EXPECT_EQ(sting->channels, 2);
    EXPECT_NEAR(double(sting->frames()) / 48000, 1.5, 0.01);

    // A comment header whose lengths do not fit in it (the decoder's own
    // allocation would wrap): the vendor's, then a comment's, made 2^32 - 1.
    const size_t second = ogg.find("OggS", 4);
    ASSERT_NE(second, std::string::npos);
    const size_t body = second + 27 + uint8_t(ogg[second + 26]);
    std::string wrapped = ogg;
    wrapped.replace(body + 7, 4, "\xff\xff\xff\xff");
    EXPECT_FALSE(vorl::audio::decodeSound(wrapped.data(), wrapped.size(), error));
    EXPECT_EQ(error, "Ogg comment header with a vendor longer than itself");
    uint32_t vendor = 0;
    std::memcpy(&vendor, ogg.data() + body + 7, 4);
    wrapped = ogg;
    wrapped.replace(body + 11 + vendor, 4, "\xff\xff\xff\x7f");  // 2^31 - 1 comments
    EXPECT_FALSE(vorl::audio::decodeSound(wrapped.data(), wrapped.size(), error));
    EXPECT_EQ(error, "Ogg comment header with more comments than room");

    // Refused, each with its reason.
    const std::string good = cases[0].file;
    for (const std::string& refused : {std::string(), std::string("hello"), good.substr(0, 20), good.substr(0, 44),
                                       ogg.substr(0, 60), std::string("OggS") + std::string(100, '\0')}) {
        error.clear();
        EXPECT_FALSE(vorl::audio::decodeSound(refused.data(), refused.size(), error)) << refused.size();
        EXPECT_FALSE(error.empty());
    }
}

TEST(SoundProjects, ImpliedCategoriesAndBadEntries)
{
    ClientLogCapture log;
    const std::string text = R"({"qv_audio_project": 1,
        "categories": [{"path": "SFX/Ingame/battle_sounds", "volume": 0.5}, {"path": "/bad"}, {"path": ""}],
        "events": [{"path": "/a", "sound": "a.wav", "category": "voice/narrator", "parameters": 7},
                   {"path": "/b", "sound": "../escape.wav"}, {"sound": "a.wav"}, {"path": "/c", "sound": "garbage.wav"}]})";
    vorl::audio::AudioProject project;
    std::string error;
    ASSERT_TRUE(vorl::audio::parseAudioProject(
        text,
        [](const std::string& name, std::string& bytes) {
            bytes = name == "a.wav" ? wav(sine(100, 0.1f, 0.1f), 48000, 1) : std::string("junk");
            return true;
        },
        project, error))
        << error;
    std::vector<std::string> paths;
    for (const auto& c : project.categories)
        paths.push_back(c.path + "<" + c.parent);
    EXPECT_EQ(paths, (std::vector<std::string>{"master<", "SFX<master", "SFX/Ingame<SFX",
                                               "SFX/Ingame/battle_sounds<SFX/Ingame", "voice<master",
                                               "voice/narrator<voice"}));
    EXPECT_EQ(project.categories[3].volume, 0.5f);
    ASSERT_EQ(project.events.size(), 1u);
    EXPECT_EQ(project.events.begin()->first, "/a");
    EXPECT_TRUE(log.contains("cannot read sound ../escape.wav"));
    EXPECT_TRUE(log.contains("event 2 has no path"));
    EXPECT_FALSE(vorl::audio::parseAudioProject("{\"events\": []}", {}, project, error));
    EXPECT_FALSE(vorl::audio::parseAudioProject("{", {}, project, error));
}

TEST(SoundProjects, TheStockProjectLoadsWithItsCategoriesAndReverb)
{
    vorl::audio::AudioProject project;
    std::string error;
    ASSERT_TRUE(vorl::audio::loadAudioProject(qvtest::sourceDir() + "/client/media/qv/audio/", "QV.fev", project, error))
        << error;
    EXPECT_EQ(project.events.size(), 15u);
    // The world's positional sounds take the two parameters the world audio
    // driver feeds them each frame.
    for (const char* cue : {"/SE/Celestial/metal_laser_fire", "/SE/Impacts/ground_impact", "/SE/Movement/engine_loop"}) {
        ASSERT_TRUE(project.events.count(cue)) << cue;
        const auto& parameters = project.events.at(cue).parameters;
        EXPECT_TRUE(project.events.at(cue).is3D) << cue;
        ASSERT_TRUE(parameters.count("view_frustum_distance")) << cue;
        ASSERT_TRUE(parameters.count("planet_horizon")) << cue;
        EXPECT_EQ(parameters.at("planet_horizon").min, -1.0f) << cue;
        EXPECT_EQ(parameters.at("planet_horizon").max, 1.0f) << cue;
        EXPECT_GE(parameters.at("view_frustum_distance").max, 1e5f) << cue;
    }
    // The selection bindings' engineer cue plays in the interface's category.
    ASSERT_TRUE(project.events.count("/SE/UI/UI_Unit_Select_engineer"));
    EXPECT_EQ(project.events.at("/SE/UI/UI_Unit_Select_engineer").category, "SFX/UI");
    EXPECT_TRUE(project.reverbs.count("QV_generic_verb"));
    for (const char* path : {"master", "SFX", "SFX/Ingame/battle_sounds", "SFX/Ingame/movement_construction", "music"})
        EXPECT_TRUE(std::any_of(project.categories.begin(), project.categories.end(),
                                [&](const auto& c) { return c.path == path; }))
            << path;
}

}  // namespace

// The music system over the mixer, its mixes pulled by the test: the track
// by cue name (kept, restarted or replaced), and the planet ambience that
// follows the camera's focused archetype through "planet_switch", heard by
// its tone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "AudioTestSupport.h"
#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "client/audio/AudioProject.h"
#include "client/audio/FmodAudioWrapper.h"
#include "client/audio/MusicSystem.h"
#include "client/audio/NullAudioWrapper.h"
#include "planet/PlanetBP.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "ky/Json.h"

namespace {

using namespace audiotest;

constexpr const char* kProject = R"({
  "qv_audio_project": 1,
  "categories": [{"path": "master"}, {"path": "music"}, {"path": "ambience"}],
  "events": [
    {"path": "/Music/short", "sound": "short.wav", "category": "music"},
    {"path": "/Music/other", "sound": "long.wav", "category": "music", "loop": true},
    {"path": "/Amb/desert", "sound": "low.wav", "category": "ambience", "loop": true,
     "parameters": {"planet_switch": {"affects": "volume", "min": 0, "max": 1, "default": 0},
                    "ZOOM": {"min": 0, "max": 4, "default": 0}}},
    {"path": "/Amb/ice", "sound": "high.wav", "category": "ambience", "loop": true,
     "parameters": {"planet_switch": {"affects": "volume", "min": 0, "max": 1, "default": 0},
                    "ZOOM": {"min": 0, "max": 4, "default": 0}}}
  ]
})";

class MusicSystemMix : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.write("QV.fev", kProject);
        folder.write("short.wav", wav(sine(500, 0.3f, 0.25f), 48000, 1));
        folder.write("long.wav", wav(sine(500, 1.0f, 0.25f), 48000, 1));
        folder.write("low.wav", wav(sine(300, 1.0f, 0.25f), 48000, 1));
        folder.write("high.wav", wav(sine(700, 1.0f, 0.25f), 48000, 1));
        audio = std::make_unique<vorl::FmodAudioWrapper>(folder.mediaPath(), "QV.fev", "Quorvant", false, false,
                                                         false, std::make_unique<PulledOutput>(output));
        ASSERT_TRUE(audio->isInitialised());
        audio->setListener({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0});
        music = std::make_unique<client::MusicSystem>(*audio);
    }
    void TearDown() override { music.reset(); }
    // A frame of the game, then `seconds` of mix.
    std::vector<float> mix(float seconds)
    {
        audio->update();
        return pull(*output, int32_t(seconds * 48000));
    }
    // The tone heard over the last half of a 0.2 s mix: its frequency, 0
    // for silence.
    double tone()
    {
        const std::vector<float> m = mix(0.2f);
        if (levels(m, 4800).peak < 0.01f)
            return 0;
        return crossingsPerSecond(m, 4800, 4800) / 2;
    }

    ProjectFolder folder;
    std::shared_ptr<PulledOutput::Shared> output = std::make_shared<PulledOutput::Shared>();
    std::unique_ptr<vorl::FmodAudioWrapper> audio;
    std::unique_ptr<client::MusicSystem> music;
};

TEST_F(MusicSystemMix, TheSameTrackKeepsPlayingUnlessRestarted)
{
    // 0.3 s of tone: after 0.2 s, 0.1 s are left.
    music->setMusic("/Music/short", false);
    EXPECT_GT(levels(mix(0.2f)).peak, 0.1f);
    music->setMusic("/Music/short", false);
    EXPECT_LT(levels(mix(0.2f), 4800).peak, 0.01f) << "kept: it ran out";
    music->setMusic("/Music/short", true);
    EXPECT_GT(levels(mix(0.2f), 4800).peak, 0.1f) << "restarted from its start";
    // Another name replaces it; disabled and enabled it stops and starts.
    music->setMusic("/Music/other", false);
    EXPECT_EQ(music->getMusic(), "/Music/other");
    EXPECT_GT(levels(mix(0.2f), 4800).peak, 0.1f);
    music->setMusicEnabled(false);
    EXPECT_LT(levels(mix(0.2f), 4800).peak, 0.01f);
    music->setMusicEnabled(true);
    EXPECT_GT(levels(mix(0.2f), 4800).peak, 0.1f);

    // A cue the back end cannot make: silence, and enabling it warns.
    ClientLogCapture log;
    music->setMusic("/Music/missing", false);
    EXPECT_LT(levels(mix(0.2f), 4800).peak, 0.01f);
    music->setMusicEnabled(true);
    EXPECT_TRUE(log.contains("MusicSystem::setMusicEnabled with no music handle. That's unexpected."));
}

// A pending cue plays once, on the first frame whose displayed time is
// strictly past its time, and is heard only after the main thread plays
// what fired; a cue time of 0 or below never fires, scrubbing back does
// not fire it again.
TEST_F(MusicSystemMix, APendingCuePlaysOnceWhenTheDisplayedTimePassesIt)
{
    for (double never : {0.0, -1.0}) {
        music->setPendingCue("/Music/short", never);
        for (double t : {0.5, 10.0, 1000.0})
            EXPECT_FALSE(music->advanceTime(t)) << never << " at " << t;
    }
    music->setPendingCue("/Music/short", 5);
    EXPECT_FALSE(music->advanceTime(4));
    EXPECT_FALSE(music->advanceTime(5)) << "strictly past it";
    EXPECT_LT(levels(mix(0.2f)).peak, 0.01f);
    EXPECT_TRUE(music->advanceTime(5.1));
    EXPECT_DOUBLE_EQ(music->getCurrentTime(), 5.1);
    EXPECT_LT(levels(mix(0.1f)).peak, 0.01f) << "not before the main thread plays it";
    music->playFiredCue();
    EXPECT_GT(levels(mix(0.2f)).peak, 0.1f);
    music->playFiredCue();
    for (double t : {6.0, 1.0, 7.0})
        EXPECT_FALSE(music->advanceTime(t)) << "once: " << t;
    EXPECT_LT(levels(mix(0.2f), 4800).peak, 0.01f) << "played once and ran out";
}

TEST_F(MusicSystemMix, TheFocusedArchetypesAmbienceIsHeardAndTheOthersWait)
{
    client::MusicCamera camera;
    music->setCamera(&camera);
    music->update();
    EXPECT_EQ(tone(), 0) << "no controller: nothing";

    camera.hasController = true;
    struct Step {
        const char* archetype;
        const char* cue;
        double hz;  // heard after the update
    };
    const std::vector<Step> steps = {
        {"desert", "/Amb/desert", 300}, {"ice", "/Amb/ice", 700},  {"desert", "/Amb/desert", 300},
        {"ice", "/Amb/ice", 700},       {"", "", 700},             // no focused planet: the last one stays
        {"void", "/Amb/none", 0},                                  // no handle: the others at 0
        {"desert", "/Amb/desert", 300},
    };
    for (const Step& s : steps) {
        camera.archetype = s.archetype;
        camera.ambientCue = s.cue;
        camera.zoom = 2;
        music->update();
        EXPECT_NEAR(tone(), s.hz, 25) << "looking at " << s.archetype;
    }
    // Without a controller the ambience stays as it was.
    camera.hasController = false;
    camera.archetype = "ice";
    music->update();
    EXPECT_NEAR(tone(), 300, 25);
}

// The ambience follows the planets' own archetypes: what a holodeck hands
// the music from the planet it looks at (its generation parameters), two
// planets of one archetype sharing their cue; a holodeck that goes
// releases the camera, and the music follows nothing more.
TEST_F(MusicSystemMix, APlanetsArchetypeChoosesItsAmbience)
{
    PlanetArchetypeSpec desert, ice;
    desert.specPath = "/qv/terrain/desert.json";
    desert.ambientSound = "/Amb/desert";
    ice.specPath = "/qv/terrain/ice.json";
    ice.ambientSound = "/Amb/ice";
    PlanetBP dunes, sands, glacier, bare;
    dunes.archetype = &desert;
    sands.archetype = &desert;
    glacier.archetype = &ice;
    client::MusicCamera camera;
    camera.hasController = true;
    music->setCamera(&camera);
    const struct {
        const PlanetBP* params;
        double hz;
        const char* archetype;
    } steps[] = {
        {&dunes, 300, "/qv/terrain/desert.json"}, {&glacier, 700, "/qv/terrain/ice.json"},
        {&sands, 300, "/qv/terrain/desert.json"}, {&bare, 300, ""},  // no archetype: the last one stays
        {nullptr, 300, ""},
    };
    for (const auto& s : steps) {
        client::setMusicArchetype(camera, s.params);
        EXPECT_EQ(camera.archetype, s.archetype);
        music->update();
        EXPECT_NEAR(tone(), s.hz, 25) << s.archetype;
    }
    client::MusicCamera other;
    music->releaseCamera(&other);  // not the one followed: kept
    client::setMusicArchetype(camera, &glacier);
    music->update();
    EXPECT_NEAR(tone(), 700, 25);
    music->releaseCamera(&camera);
    client::setMusicArchetype(camera, &dunes);
    music->update();
    EXPECT_NEAR(tone(), 700, 25) << "released: the camera's changes are not followed";
}

// The stock content: each stock archetype that names an ambience names a
// looping event of the stock sound project with the two parameters the
// music system drives, and looking at an earth-like planet and then an icy
// one, over the real mixer, brings in each one's own bed (low against
// high) while the other waits at "planet_switch" 0.
TEST(MusicSystemStock, TheStockArchetypesAmbiencesAreHeardByTheirPlanets)
{
    const std::string media = qvtest::sourceDir() + "/client/media/qv/audio/";
    vorl::audio::AudioProject project;
    std::string error;
    ASSERT_TRUE(vorl::audio::loadAudioProject(media, "QV.fev", project, error)) << error;
    std::map<std::string, std::string> cues;  // archetype spec path -> its cue
    for (const auto& entry : std::filesystem::directory_iterator(qvtest::sourceDir() + "/server/media/qv/terrain")) {
        if (entry.path().extension() != ".json")
            continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const ky::Json spec = ky::Json::parse(text.str());
        const std::string cue = spec.get("ambient_sound").toString("");
        if (cue.empty())
            continue;
        cues["/qv/terrain/" + entry.path().filename().string()] = cue;
        ASSERT_TRUE(project.events.count(cue)) << entry.path() << " names " << cue;
        const vorl::audio::EventDescription& event = project.events.at(cue);
        EXPECT_TRUE(event.loop) << cue;
        ASSERT_TRUE(event.parameters.count("planet_switch")) << cue;
        EXPECT_EQ(event.parameters.at("planet_switch").affects, vorl::audio::EventParameter::Volume) << cue;
        EXPECT_EQ(event.parameters.at("planet_switch").initial, 0.0f) << cue;
        EXPECT_TRUE(event.parameters.count("ZOOM")) << cue;
    }
    ASSERT_TRUE(cues.count("/qv/terrain/earth.json"));
    ASSERT_TRUE(cues.count("/qv/terrain/ice.json"));
    EXPECT_NE(cues.at("/qv/terrain/earth.json"), cues.at("/qv/terrain/ice.json"));

    auto output = std::make_shared<audiotest::PulledOutput::Shared>();
    vorl::FmodAudioWrapper audio(media, "QV.fev", "Quorvant", false, false, false,
                                 std::make_unique<audiotest::PulledOutput>(output));
    ASSERT_TRUE(audio.isInitialised());
    audio.setListener({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0});
    client::MusicSystem music(audio);
    client::MusicCamera camera;
    camera.hasController = true;
    music.setCamera(&camera);
    // Crossings per second over the last half of 0.4 s of mix, 0 for silence.
    const auto heard = [&] {
        audio.update();
        const std::vector<float> m = audiotest::pull(*output, 19200);
        return audiotest::levels(m, 9600).peak < 0.01f ? 0.0 : audiotest::crossingsPerSecond(m, 9600, 9600);
    };
    EXPECT_EQ(heard(), 0) << "nothing before a planet";
    for (const char* archetype : {"/qv/terrain/earth.json", "/qv/terrain/ice.json", "/qv/terrain/earth.json"}) {
        camera.archetype = archetype;
        camera.ambientCue = cues.at(archetype);
        music.update();
        const double crossings = heard();
        if (std::string(archetype) == "/qv/terrain/earth.json") {
            EXPECT_GT(crossings, 0) << archetype;
            EXPECT_LT(crossings, 800) << archetype;
        } else {
            EXPECT_GT(crossings, 1200) << archetype;
        }
    }
}

TEST(MusicSystemSilent, TheSilentBackEndFillsTheTableWithQuietHandles)
{
    vorl::NullAudioWrapper audio;
    client::MusicSystem music(audio);
    client::MusicCamera camera;
    camera.hasController = true;
    camera.archetype = "desert";
    camera.ambientCue = "/Amb/desert";
    music.setCamera(&camera);
    music.update();
    music.setMusic("/Music/any", false);
    music.setMusicEnabled(false);  // a handle exists: no warning, nothing plays
}

}  // namespace

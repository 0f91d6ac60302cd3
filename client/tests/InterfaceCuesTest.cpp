// The interface's eight cues in the stock sound project, played through the
// mixer back end (the output pulled by the test, so every mix is exact):
// each loads from its own sound, plays in the interface's category and is
// heard, with a pitch of its own; played as the interface plays them (the
// move and build sequences, stop, the selection and error cues).
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "AudioTestSupport.h"
#include "client/audio/AudioProject.h"
#include "client/audio/FmodAudioWrapper.h"

namespace {

using namespace audiotest;

const char* const kCues[] = {
    "/SE/UI/UI_Command_Move",         "/SE/UI/UI_Command_Move_secondary", "/SE/UI/UI_Command_Build",
    "/SE/UI/UI_Command_Build_secondary", "/SE/UI/UI_Command_Stop",         "/SE/UI/UI_Error",
    "/SE/UI/UI_Unit_Select_commander", "/SE/UI/UI_Unit_Select_engineer",
};

TEST(InterfaceCues, EachLoadsFromASoundOfItsOwnInTheInterfacesCategory)
{
    vorl::audio::AudioProject project;
    std::string error;
    ASSERT_TRUE(vorl::audio::loadAudioProject(qvtest::sourceDir() + "/client/media/qv/audio/", "QV.fev", project, error))
        << error;
    std::set<const vorl::audio::SoundData*> sounds;
    for (const char* cue : kCues) {
        ASSERT_TRUE(project.events.count(cue)) << cue << " is missing or its sound did not decode";
        const vorl::audio::EventDescription& e = project.events.at(cue);
        EXPECT_EQ(e.category, "SFX/UI") << cue;
        EXPECT_FALSE(e.loop) << cue;
        EXPECT_FALSE(e.is3D) << cue;
        ASSERT_TRUE(e.sound) << cue;
        sounds.insert(e.sound.get());
    }
    EXPECT_EQ(sounds.size(), std::size(kCues)) << "each cue its own sound";
}

TEST(InterfaceCues, EachIsHeardThroughTheMixerWithAPitchOfItsOwn)
{
    auto output = std::make_shared<PulledOutput::Shared>();
    vorl::FmodAudioWrapper audio(qvtest::sourceDir() + "/client/media/qv/audio/", "QV.fev", "Quorvant", false, false, false,
                                 std::make_unique<PulledOutput>(output));
    ASSERT_TRUE(audio.isInitialised());
    audio.setListener({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0});
    // Between cues the mix falls silent again: each is short.
    std::set<long> pitches;
    for (const char* cue : kCues) {
        EXPECT_LT(levels(pull(*output, 4800)).peak, 1e-4f) << "silent before " << cue;
        audio.playCue(cue);
        audio.update();
        const std::vector<float> mix = pull(*output, 9600);  // 0.2 s
        const Levels l = levels(mix);
        EXPECT_GT(l.left, 0.01) << cue;
        EXPECT_GT(l.right, 0.01) << cue;
        EXPECT_LT(l.peak, 1.0f) << cue << " clips";
        pitches.insert(std::lround(crossingsPerSecond(mix, 0, 2400) / 100));  // its first 50 ms
        pull(*output, 24000);  // the rest of it (0.5 s)
        audio.update();
    }
    EXPECT_GE(pitches.size(), 6u) << "the cues are told apart by their pitch";
}

}  // namespace

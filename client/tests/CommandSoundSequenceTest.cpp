// The interface's two command sound sequences on the silent audio back
// end, with the clock given by the test: what each play sounds, the last
// sound repeating, a pause starting over, and the list closed once played.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/audio/NullAudioWrapper.h"
#include "client/holodeck/CommandSoundSequence.h"
#include "client/view/InterfaceInput.h"

namespace {

// The silent back end, noting what it was asked to play.
class HeardAudio : public vorl::NullAudioWrapper {
public:
    void playCue(ky::StringRange cue) override { heard.push_back(std::string(cue.begin(), cue.end())); }
    std::vector<std::string> heard;
};

constexpr const char kMove[] = "/SE/UI/UI_Command_Move";
constexpr const char kMoveSecondary[] = "/SE/UI/UI_Command_Move_secondary";
constexpr const char kBuild[] = "/SE/UI/UI_Command_Build";
constexpr const char kBuildSecondary[] = "/SE/UI/UI_Command_Build_secondary";

TEST(CommandSoundSequence, TheInterfaceSequencesEscalateWithinTheirThresholds)
{
    HeardAudio audio;
    client::InterfaceInput input(&audio);
    EXPECT_EQ(input.moveSounds.getSounds(), (std::vector<std::string>{kMove, kMoveSecondary}));
    EXPECT_EQ(input.moveSounds.getThresholds(), std::vector<float>{1.5f});
    EXPECT_EQ(input.buildSounds.getSounds(), (std::vector<std::string>{kBuild, kBuildSecondary}));
    EXPECT_EQ(input.buildSounds.getThresholds(), std::vector<float>{1.0f});

    const struct {
        client::CommandSoundSequence* sequence;
        double at;
        const char* sound;
    } kPlays[] = {
        {&input.moveSounds, 100.0, kMove},
        {&input.moveSounds, 101.2, kMoveSecondary},  // 1.2 s later
        {&input.moveSounds, 103.2, kMove},           // 2 s later: from the first again
        {&input.moveSounds, 104.6, kMoveSecondary},  // within 1.5 s
        {&input.moveSounds, 106.0, kMoveSecondary},  // the last sound repeats
        {&input.moveSounds, 107.5, kMove},           // exactly 1.5 s: not within
        {&input.buildSounds, 200.0, kBuild},
        {&input.buildSounds, 200.9, kBuildSecondary},
        {&input.buildSounds, 201.9, kBuild},  // 1.0 s for builds
    };
    std::vector<std::string> want;
    for (const auto& p : kPlays) {
        EXPECT_EQ(p.sequence->play(p.at), p.sound) << p.at;
        want.push_back(p.sound);
    }
    EXPECT_EQ(audio.heard, want);
}

TEST(CommandSoundSequence, TheFirstPlayStartsFromTheFirstSoundWhateverTheClock)
{
    HeardAudio audio;
    client::CommandSoundSequence s(&audio);
    s.addCue("/a");
    s.addCue("/b", 10);
    s.addCue("/c", 0.5f);
    // The first play is never "within" anything, however soon after
    // construction; the thresholds are read at the last sound played.
    EXPECT_EQ(s.play(), "/a");
    EXPECT_EQ(s.play(1.0e9), "/a");
    EXPECT_EQ(s.play(1.0e9 + 9), "/b");   // within 10 s of /a
    EXPECT_EQ(s.play(1.0e9 + 9.4), "/c"); // within 0.5 s of /b
    EXPECT_EQ(s.play(1.0e9 + 9.8), "/c"); // the last threshold serves the last sound
    EXPECT_EQ(s.play(1.0e9 + 10.4), "/a");
}

TEST(CommandSoundSequence, EachLapCountsFromTheReadBefore)
{
    // Counter values in ticks; each read replaces the stored one.
    const struct {
        double at;       // seconds
        double seconds;  // the lap the read answers
    } kReads[] = {{2.5, 2.5}, {4.0, 1.5}, {4.0, 0}, {10.25, 6.25}};
    int64_t stamp = 0;
    for (const auto& r : kReads) {
        const int64_t now = ky::secondsToTicks(r.at);
        EXPECT_NEAR(client::lapTimer(stamp, now), r.seconds, 1e-6) << r.at;
        EXPECT_EQ(stamp, now);
    }
    // On the real counter: two reads in a row give the time between them,
    // never the time since the first stamp.
    int64_t live = ky::tickCount() - ky::secondsToTicks(3600);
    EXPECT_GE(client::lapTimer(live), 3600.0);
    EXPECT_LT(client::lapTimer(live), 3600.0);
}

TEST(CommandSoundSequenceDeathTest, TheListClosesAtTheFirstPlayAndAudioIsRequired)
{
    HeardAudio audio;
    client::CommandSoundSequence played(&audio);
    played.addSound("/a");
    played.play(1);
    EXPECT_DEATH(played.addThreshold(1), "initailize before playing\\.");
    EXPECT_DEATH(played.addSound("/b"), "initailize before playing\\.");
    client::CommandSoundSequence silent(nullptr);
    silent.addSound("/a");
    EXPECT_DEATH(silent.play(1), "requires audio wrapper\\.");
}

}  // namespace

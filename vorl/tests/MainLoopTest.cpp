// The paced main loop on a simulated clock: cadence, catch-up, dropped
// backlog, quits and main-thread tasks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/platform/Game.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "EngineTestUtil.h"

namespace vorl {
namespace {

using enginetest::FakeLoopClock;
using enginetest::UserEnvironment;

// A game whose updates take simulated time and which quits after a number of
// updates.
class PacedGame : public Game {
public:
    PacedGame(Platform& platform, FakeLoopClock& clock) : Game(platform), clock(&clock) {}
    ren::Renderer* makeRenderer() override { return new ren::NullRenderer; }
    float frameInterval() override { return interval; }
    void update(float dt) override
    {
        updateTimes.push_back(clock->time);
        deltas.push_back(dt);
        auto cost = costs.find(int(updateTimes.size()) - 1);
        clock->advance(cost == costs.end() ? defaultCost : cost->second);
        if (int(updateTimes.size()) == quitAfter)
            requestExit();
    }
    void setup() override
    {
        ++setups;
        if (quitInSetup)
            requestExit();
    }
    void onReady() override { ++readyCalls; }

    FakeLoopClock* clock;
    float interval = 1.0f / 30;
    double defaultCost = 0.005;
    std::map<int, double> costs;  // update index -> seconds it takes
    int quitAfter = 6;
    bool quitInSetup = false;
    int setups = 0;
    int readyCalls = 0;
    std::vector<double> updateTimes;
    std::vector<float> deltas;
};

class MainLoopTest : public ::testing::Test {
protected:
    UserEnvironment env;
    FakeLoopClock clock;
    SDLPlatform platform{"QV Loop Test"};
    void SetUp() override { platform.setLoopClock(&clock); }
};

TEST_F(MainLoopTest, UpdatesFollowTheIntervalFromTheLoopStart)
{
    PacedGame game(platform, clock);
    game.quitAfter = 5;
    platform.runGame(game);
    ASSERT_EQ(game.updateTimes.size(), 5u);
    // The first update follows the first dispatch pass at once; each later one
    // comes at the next multiple of the interval (waits round up to whole ms).
    for (size_t k = 0; k < game.updateTimes.size(); ++k)
        EXPECT_NEAR(game.updateTimes[k], k / 30.0, 0.0011) << "update " << k;
    EXPECT_EQ(game.setups, 1);
    EXPECT_EQ(game.readyCalls, 1);
    // The loop slept until each due time instead of polling.
    EXPECT_GE(clock.waits.size(), 4u);
}

TEST_F(MainLoopTest, AnOverrunIsCaughtUpAndALateCheckRestartsTheCadence)
{
    PacedGame game(platform, clock);
    game.quitAfter = 8;
    game.costs[1] = 0.050;  // update 1 (at 33 ms) overruns into the next interval
    game.costs[4] = 0.075;  // update 4 (at 133 ms) ends past the next due time plus an interval
    platform.runGame(game);
    ASSERT_EQ(game.updateTimes.size(), 8u);
    const double expected[8] = {
        0.0,
        1 / 30.0,
        1 / 30.0 + 0.050,  // right after the following dispatch pass
        3 / 30.0,          // back on the cadence
        4 / 30.0,
        4 / 30.0 + 0.075,  // checked more than an interval late: due now, the backlog dropped
        4 / 30.0 + 0.080,  // still due: right after its 5 ms and the next dispatch pass
        4 / 30.0 + 0.075 + 1 / 30.0,  // the cadence counts from that check
    };
    for (size_t k = 0; k < 8; ++k)
        EXPECT_NEAR(game.updateTimes[k], expected[k], 0.0021) << "update " << k;
}

TEST_F(MainLoopTest, AZeroIntervalAlternatesUpdatesAndZeroWaits)
{
    PacedGame game(platform, clock);
    game.interval = 0;
    game.defaultCost = 0;
    game.quitAfter = 4;
    platform.runGame(game);
    EXPECT_EQ(game.updateTimes.size(), 4u);
    for (int32_t w : clock.waits)
        EXPECT_EQ(w, 0);
    // Every update is preceded by its own dispatch pass.
    EXPECT_GE(clock.waits.size(), 4u);
}

TEST_F(MainLoopTest, AQuitInSetupRunsNoIteration)
{
    PacedGame game(platform, clock);
    game.quitInSetup = true;
    platform.runGame(game);
    EXPECT_EQ(game.setups, 1);
    EXPECT_TRUE(game.updateTimes.empty());
    EXPECT_TRUE(clock.waits.empty());
    EXPECT_EQ(game.readyCalls, 0);
}

TEST_F(MainLoopTest, QueuedMainThreadTasksAreRunWithoutWaiting)
{
    PacedGame game(platform, clock);
    game.quitAfter = 2;
    int ran = 0;
    platform.getMainThreadQueue().enqueue([&] { ++ran; });
    platform.runGame(game);
    EXPECT_EQ(ran, 1);
    // The first pass found the task and yielded instead of sleeping.
    EXPECT_GE(clock.yields, 1);
}

TEST_F(MainLoopTest, RequestQuitReportsWhetherItWasAlreadySet)
{
    EXPECT_FALSE(platform.isQuitRequested());
    EXPECT_FALSE(platform.requestQuit());
    EXPECT_TRUE(platform.requestQuit());
    EXPECT_TRUE(platform.isQuitRequested());
}

TEST_F(MainLoopTest, TheFirstUpdateSeesTheTimeSinceTheLoopStarted)
{
    PacedGame game(platform, clock);
    game.quitAfter = 3;
    platform.runGame(game);
    ASSERT_EQ(game.deltas.size(), 3u);
    EXPECT_FLOAT_EQ(game.deltas[0], 0.0f);
    EXPECT_NEAR(game.deltas[1], 1 / 30.0, 0.0011);
}

}  // namespace
}  // namespace vorl

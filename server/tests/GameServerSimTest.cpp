// The sim's life on a game server, its tick with pacing and slow-down, and
// the histories' way from the sim through the stage copy to the served copy.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "ky/Event.h"
#include "server/tests/GameServerFixture.h"
#include "sim/armies/SimArmy.h"
#include "sim/testing/TestEntity.h"
#include "sim/world/Sim.h"
#include "trelproto/records/ProfileStats.h"
#include "vorl/threads/WorkerThread.h"

namespace {

// A test entity on "SimThread"; its id.
uint32_t addEntity(GameServerImpl& server, int32_t lifetimeMs = -1)
{
    uint32_t id = 0;
    server.runOnSimThreadForTest([&](Sim& sim) {
        SimTestEntityOptions options;
        options.lifetimeMs = lifetimeMs;
        id = SimTestEntity::create(&sim.world(), {0, 0, 0}, options)->id();
    });
    return id;
}

}  // namespace

TEST(GameServerSimLife, CreateRefusesASecondSimAndOneWhileTheLastShutsDown)
{
    GameServerFixture f;
    GameServerImpl& s = *f.server;
    f.createSim();
    EXPECT_TRUE(s.hasSim());
    EXPECT_TRUE(s.isPaused());
    EXPECT_TRUE(s.hasHistoryServer());
    EXPECT_TRUE(f.noticed("created 0"));
    EXPECT_EQ(s.simTimeAnnotation(), "0 paused");
    SystemConfig config;
    try {
        s.createSim(config, config);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Already have a sim");
    }

    // Hold "UpdateThread" so that the second stage cannot run yet.
    ky::Event release;
    ky::Event holding;
    s.updateThread().enqueue([&] {
        holding.set(true);
        release.wait();
    });
    holding.wait();
    s.simShutdown();
    EXPECT_FALSE(s.hasSim());
    try {
        s.createSim(config, config);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "simShutdown() has not finished yet");
    }
    // The history server outlives the sim; it cannot go while one exists.
    EXPECT_NO_THROW(s.shutdownHistoryServer());
    EXPECT_FALSE(s.hasHistoryServer());
    release.set(true);
    f.settleUpdates();
    EXPECT_TRUE(f.noticed("shutdown"));
    EXPECT_NO_THROW(f.createSim());
    EXPECT_TRUE(s.hasSim());
    try {
        s.shutdownHistoryServer();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't shutdown the history server while the sim is still alive.");
    }
}

TEST(GameServerSimLife, AServerGoingAwayWithStepsStillAskedForStopsCleanly)
{
    // Each step's tick queues the next on "SimThread"; the server going away
    // stops that thread, which then takes no more tasks (fatal before: the
    // queued tick still queued the next).
    GameServerFixture f;
    f.createSim();
    for (int i = 0; i < 50; ++i)
        f.server->step();
    f.destroy();
}

TEST(GameServerSimLife, StepsOnAPausedSimRunExactlyThatManyTicks)
{
    GameServerFixture f;
    f.createSim();
    f.step(2);
    f.settleUpdates();
    EXPECT_EQ(f.server->stageEndTime(), 200);
    EXPECT_EQ(f.server->historyEndTime(), 200);
    EXPECT_EQ(f.server->currentTime(), 200u);
    EXPECT_TRUE(f.server->isPaused());
    EXPECT_EQ(f.server->pendingStepsForTest(), 0);
    f.step(3);
    f.settleUpdates();
    EXPECT_EQ(f.server->historyEndTime(), 500);
    EXPECT_EQ(f.server->pendingStepsForTest(), 0);
    // Rewritten on pause, resume and a new sim minute only.
    EXPECT_EQ(f.server->simTimeAnnotation(), "0 paused");
    f.server->setPaused(false);
    EXPECT_EQ(f.server->simTimeAnnotation(), "500");
}

TEST(GameServerSimLife, TheTickAlarmRunsAtTheSpeedsPeriodOnTheSimClock)
{
    GameServerFixture f;
    f.createSim();
    GameServerImpl& s = *f.server;
    s.setSimSpeed(2.0f);
    EXPECT_TRUE(s.isPaused());
    EXPECT_TRUE(std::isinf(f.simClock->timeUntilNextAlarm()));
    s.setPaused(false);
    s.setPaused(false);
    EXPECT_FALSE(s.isPaused());
    EXPECT_NEAR(f.simClock->timeUntilNextAlarm(), 0.05, 1e-6);
    for (int i = 0; i < 4; ++i) {
        f.simClock->advance(f.simClock->timeUntilNextAlarm());
        s.simSync();
    }
    f.settleUpdates();
    EXPECT_EQ(s.historyEndTime(), 400);
    s.setSimSpeed(4.0f);  // re-timed at once
    EXPECT_NEAR(s.tickPeriodNowForTest(), 0.025, 1e-7);
    s.setPaused(true);
    s.setPaused(true);
    EXPECT_TRUE(std::isinf(f.simClock->timeUntilNextAlarm()));
    EXPECT_EQ(s.simTimeAnnotation(), "400 paused");
}

TEST(GameServerTick, PeriodsAndSlowDownStepsFollowTheRule)
{
    EXPECT_FLOAT_EQ(GameServerImpl::tickPeriod(1.0f, 0), 0.1f);
    EXPECT_FLOAT_EQ(GameServerImpl::tickPeriod(2.0f, 0), 0.05f);
    EXPECT_FLOAT_EQ(GameServerImpl::tickPeriod(1.0f, 2), 0.15625f);
    struct Case {
        float avg;
        float speed;
        bool throttle;
        int32_t steps;
    } cases[] = {
        {0.05f, 1.0f, true, 0}, {0.15f, 1.0f, true, 2}, {1.0f, 1.0f, false, 0},
        {0.098f, 1.0f, true, 0}, {0.1f, 1.0f, true, 1}, {0.15f, 2.0f, true, 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GameServerImpl::slowdownStepsFor(c.avg, c.speed, c.throttle), c.steps)
            << c.avg << " s at speed " << c.speed;

    // The rule on a server: 0.15 s ticks give k = 2 at once; between the
    // bounds (0.1125 s and 0.153 s at k = 2) nothing changes; fast ticks
    // bring k back to 0.
    GameServerFixture f;
    GameServerImpl& s = *f.server;
    s.recordTickDurationForTest(0.15f);
    EXPECT_EQ(s.slowdownStepsForTest(), 2);
    EXPECT_FLOAT_EQ(s.tickPeriodNowForTest(), 0.15625f);
    for (int i = 0; i < 19; ++i)
        s.recordTickDurationForTest(0.15f);
    EXPECT_EQ(s.slowdownStepsForTest(), 2);
    for (int i = 0; i < 20; ++i)
        s.recordTickDurationForTest(0.13f);
    EXPECT_EQ(s.slowdownStepsForTest(), 2);
    for (int i = 0; i < 20; ++i)
        s.recordTickDurationForTest(0.05f);
    EXPECT_EQ(s.slowdownStepsForTest(), 0);

    GameServerFixtureOptions noThrottle;
    noThrottle.throttle = 0;
    GameServerFixture g(noThrottle);
    g.server->recordTickDurationForTest(1.0f);
    EXPECT_EQ(g.server->slowdownStepsForTest(), 0);
    EXPECT_FLOAT_EQ(g.server->tickPeriodNowForTest(), 0.1f);
}

TEST(GameServerTick, ANewSimMinuteIsLoggedOnceWithItsTime)
{
    EXPECT_EQ(GameServerImpl::formatSimTime(60000), "0:01:00.000 [60000]");
    EXPECT_EQ(GameServerImpl::formatSimTime(3723456), "1:02:03.456 [3723456]");
    EXPECT_EQ(GameServerImpl::formatSimTime(0), "0:00:00.000 [0]");

    GameServerFixture f;
    f.createSim();
    f.step(599);
    EXPECT_FALSE(f.log.contains("Sim time: "));
    f.step(1);
    EXPECT_EQ(f.log.count("Sim time: 0:01:00.000 [60000]"), 1u);
    EXPECT_EQ(f.server->simTimeAnnotation(), "60000 paused");
}

TEST(GameServerHistory, HistoriesFlowFromTheSimThroughTheStageToTheServedCopy)
{
    GameServerFixture f;
    f.createSim();
    GameServerImpl& s = *f.server;
    const uint32_t keeper = addEntity(s);
    const uint32_t shortLived = addEntity(s, 500);
    f.step(1);
    f.settleUpdates();
    EXPECT_TRUE(s.stageHoldsForTest(keeper));
    EXPECT_TRUE(s.servedHoldsForTest(keeper));
    EXPECT_TRUE(s.servedHoldsForTest(shortLived));

    // Retired at 500 ms: the stage lets it go once the served copy has it
    // up to then; the served copy keeps every history.
    f.step(3);
    f.settleUpdates();
    EXPECT_TRUE(s.stageHoldsForTest(shortLived));
    f.step(1);
    f.settleUpdates();
    EXPECT_FALSE(s.stageHoldsForTest(shortLived));
    EXPECT_TRUE(s.servedHoldsForTest(shortLived));
    EXPECT_TRUE(s.stageHoldsForTest(keeper));
    EXPECT_EQ(s.historyEndTime(), 500);

    std::ostringstream dump;
    s.dumpHistory(dump);
    EXPECT_NE(dump.str().find("Unit " + std::to_string(keeper)), std::string::npos) << dump.str();
    EXPECT_FALSE(f.log.contains("mutated the source history somehow"));
    EXPECT_FALSE(f.log.contains("mutated the sim history somehow"));
}

// The time the scripts read is the sim's after its last tick, however far
// "UpdateThread" has copied: here it copies nothing until the end.
TEST(GameServerHistory, TheGameTimeIsTheSimsOwnWhateverTheServedCopyHolds)
{
    GameServerFixture f;
    f.createSim();
    GameServerImpl& s = *f.server;
    EXPECT_EQ(s.currentTime(), 0u);
    ky::Event release;
    s.updateThread().enqueue([&release] { release.wait(); });
    f.step(5);
    EXPECT_EQ(s.currentTime(), 500u);
    EXPECT_EQ(s.historyEndTime(), 500);
    release.set(true);
    f.settleUpdates();
    EXPECT_EQ(s.currentTime(), 500u);
    // Without a sim: the served copy's end.
    s.simShutdown();
    f.settleUpdates();
    f.mainQueue.run();
    EXPECT_EQ(s.currentTime(), 500u);
    EXPECT_EQ(s.historyEndTime(), 500);
}

// A new game on the history server of one that ended: its ids start at 0
// again, where the served copy held the old game's histories of other kinds
// (an army here, a unit there). The served copy forgets the old game and
// holds the new one's alone.
TEST(GameServerHistory, ANewGameAfterAnEndedOneServesItsOwnHistoriesAlone)
{
    GameServerFixture f;
    f.createSim();
    GameServerImpl& s = *f.server;
    s.runOnSimThreadForTest([](Sim& sim) {
        SimArmy::create(&sim.world(), "red", 0, 0xff0000ffu, 0xffffffffu, "");
    });
    addEntity(s);
    addEntity(s);
    f.step(20);
    f.settleUpdates();
    ASSERT_EQ(s.historyEndTime(), 2000);
    s.simShutdown();
    f.settleUpdates();
    ASSERT_TRUE(f.noticed("shutdown"));

    f.createSim();
    const uint32_t unit = addEntity(s);
    ASSERT_EQ(unit, 0u);
    f.step(1);
    f.settleUpdates();
    EXPECT_EQ(s.historyEndTime(), 100);
    EXPECT_TRUE(s.servedHoldsForTest(0));
    EXPECT_FALSE(s.servedHoldsForTest(1));
    EXPECT_FALSE(s.servedHoldsForTest(2));
    std::ostringstream dump;
    s.dumpHistory(dump);
    EXPECT_NE(dump.str().find("Unit 0"), std::string::npos) << dump.str();
    EXPECT_EQ(dump.str().find("Army"), std::string::npos) << dump.str();
}

TEST(GameServerHistory, TheMemoryReportNamesTheCopiesThatExist)
{
    GameServerFixture f;
    ky::Json out = ky::Json::makeObject();
    f.server->describeHistoryStats(out);
    ky::Json root = out.get("all_history");
    EXPECT_FALSE(root.get("children").has("sim"));

    f.createSim();
    addEntity(*f.server);
    f.step(2);
    f.settleUpdates();
    f.server->describeHistoryStats(out);
    root = out.get("all_history");
    for (const char* child : {"complete", "stage", "sim"})
        EXPECT_TRUE(root.get("children").has(child)) << child;
    EXPECT_GE(root.get("children").get("complete").get("count").toNumber(), 0.0);

    std::ostringstream none;
    f.server->simShutdown();
    f.settleUpdates();
    f.server->shutdownHistoryServer();
    f.server->dumpHistory(none);
    EXPECT_EQ(none.str(), "No server history!");
    EXPECT_EQ(f.server->historyEndTime(), -1);
}

TEST(GameServerTick, AnAlarmTickWhileRunningAndAStepAreNeverTwoAtOnce)
{
    GameServerFixture f;
    f.createSim();
    GameServerImpl& s = *f.server;
    s.setPaused(false);
    s.step();  // due at once through the running alarm, the period unchanged
    s.simSync();
    f.simClock->advance(0);
    s.simSync();
    EXPECT_NEAR(s.tickPeriodNowForTest(), 0.1, 1e-7);
    f.simClock->advance(f.simClock->timeUntilNextAlarm());
    s.simSync();
    f.settleUpdates();
    EXPECT_GE(s.historyEndTime(), 100);
    EXPECT_EQ(s.pendingStepsForTest(), 0);
}

TEST(GameServerTick, SimStatisticsGoOutEveryTenTicksAndServerStatisticsEverySecond)
{
    struct Sent {
        std::string kind;
        trelproto::ProfileStats stats;
    };
    std::mutex lock;
    std::vector<Sent> sent;
    GameServerFixture f;
    f.server->statsObserverForTest = [&](const char* kind, const std::vector<uint8_t>& payload) {
        std::lock_guard<std::mutex> guard(lock);
        sent.push_back({kind, trelproto::readProfileStats(payload.data(), payload.size())});
    };
    f.createSim();
    f.step(9);
    f.server->networkThread().waitUntilIdle();
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_TRUE(sent.empty());
    }
    f.step(1);  // the tenth tick: one snapshot of the ten, scaled by 1/10
    f.step(10);
    f.server->networkThread().waitUntilIdle();
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(sent.size(), 2u);
        for (const Sent& s : sent) {
            EXPECT_EQ(s.kind, "sim_stats");
            EXPECT_FLOAT_EQ(s.stats.scale, 0.1f);
        }
        EXPECT_TRUE(sent[1].stats.root.children.count("doSimTick"));
        sent.clear();
    }
    f.realClock->advance(1.0);
    f.server->updateThread().waitUntilIdle();
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, "server_stats");
    EXPECT_FLOAT_EQ(sent[0].stats.scale, 1.0f);
}

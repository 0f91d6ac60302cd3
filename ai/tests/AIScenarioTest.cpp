// The AI scenario on a short slice: the same seed plays the same game, with
// the same brains, at one and at eight threads.
#include <gtest/gtest.h>

#include "AIScenario.h"

namespace {

struct Played {
    std::string dump;
    std::string summary;
};

Played play(int threads, int armies, int ticks)
{
    AIHarness h(aiscenario::options(threads, 7, armies));
    h.tick(ticks);
    return {h.sim().dump(), aiscenario::summary(h)};
}

TEST(AIScenario, TwoBrainsPlayTheSameGameAtOneAndEightThreads)
{
    const Played one = play(1, 2, 300);
    const Played eight = play(8, 2, 300);
    EXPECT_EQ(one.summary, eight.summary);
    EXPECT_TRUE(one.dump == eight.dump) << "the timelines differ";
    // Each brain took its three starting units and reads its own data.
    EXPECT_NE(one.summary.find("army 0: planets 1, units 3 (fabbers 2, factories 1), full updates 30, builds 2/1/0, "
                               "unit cap 100"),
              std::string::npos)
        << one.summary;
    EXPECT_NE(one.summary.find("army 1: planets 1, units 3"), std::string::npos) << one.summary;
    EXPECT_NE(one.summary.find("unit cap 101"), std::string::npos) << one.summary;
    EXPECT_NE(one.summary.find("production 200/12"), std::string::npos) << one.summary;
}

// Four brains as jobs on eight threads sharing one network collective (the
// sanitizer build with threads checks this one).
TEST(AIScenario, FourBrainsOnEightThreads)
{
    const Played serial = play(1, 4, 100);
    const Played parallel = play(8, 4, 100);
    EXPECT_EQ(serial.summary, parallel.summary);
    EXPECT_TRUE(serial.dump == parallel.dump) << "the timelines differ";
}

}  // namespace

// The server game's pure rules; its whole life runs as a child process in
// posix/ServerRunTest.cpp.
#include <gtest/gtest.h>

#include "server/app/ServerGame.h"

namespace {

TEST(ServerGameRules, TimeScaleSteps)
{
    EXPECT_FLOAT_EQ(ServerGame::timeScaleUp(0.0f), 0.0012f);  // from a stopped sim
    EXPECT_FLOAT_EQ(ServerGame::timeScaleUp(1.0f), 1.2f);
    EXPECT_FLOAT_EQ(ServerGame::timeScaleDown(1.2f), 1.0f);   // a division, not a multiplication by 0.8
    for (float s : {0.5f, 1.0f, 3.7f})
        EXPECT_NEAR(ServerGame::timeScaleDown(ServerGame::timeScaleUp(s)), s, 1e-6f * s);
}

TEST(ServerGameRules, DedicatedServerIds)
{
    const struct {
        const char* id;
        bool dedicated;
    } cases[] = {{"eu1-dedicated", true}, {"-dedicated", true}, {"eu1-Dedicated", false}, {"dedicated", false},
                 {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(ServerGame::isDedicatedServerId(c.id), c.dedicated) << c.id;
}

}  // namespace

// The server game's pure rules; its whole life runs as a child process in
// posix/ServerRunTest.cpp.
#include <gtest/gtest.h>

#include <string>

#include "server/app/ServerGame.h"

namespace {

TEST(ServerGameRules, TimeScaleSteps)
{
    EXPECT_FLOAT_EQ(ServerGame::timeScaleUp(0.0f), 0.0012f);  // from a stopped sim
    EXPECT_FLOAT_EQ(ServerGame::timeScaleUp(1.0f), 1.2f);
    EXPECT_FLOAT_EQ(ServerGame::timeScaleDown(1.2f), 1.0f);   // a division, not a multiplication by 0.8
    for (float s : {0.5f, 1.0f, 3.7f})
        EXPECT_NEAR(ServerGame::timeScaleDown(ServerGame::timeScaleUp(s)), s, 1e-6f * s);
    // 200 steps either way stay in the operator's range (1.2^200 is 6.9e15).
    float up = 1.0f, down = 1.0f;
    for (int i = 0; i < 200; ++i) {
        up = ServerGame::timeScaleUp(up);
        down = ServerGame::timeScaleDown(down);
    }
    EXPECT_EQ(up, ServerGame::kMaxTimeScale);
    EXPECT_EQ(down, ServerGame::kMinTimeScale);
    // A script's speed past the range is not stepped back into it.
    EXPECT_EQ(ServerGame::timeScaleUp(500.0f), 500.0f);
    EXPECT_EQ(ServerGame::timeScaleDown(0.0001f), 0.0001f);
    EXPECT_FLOAT_EQ(ServerGame::timeScaleDown(500.0f), 500.0f / 1.2f);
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

// The sim ticks on every hardware thread, the sim thread among them, within
// --max-threads: two threads at 2 hardware threads, one (a serial sim) only
// where there is one or the cap says so.
TEST(ServerGameRules, SimThreadCounts)
{
    const struct {
        uint32_t hardware;
        bool capSet;
        int32_t cap;
        int32_t want;
    } cases[] = {
        {2, false, 0, 2}, {1, false, 0, 1}, {0, false, 0, 1},  {8, false, 0, 8}, {15, true, 2, 2},
        {2, true, 8, 2},  {8, true, 6, 6},  {8, true, 1, 1},   {8, true, -3, 8},
        {8, true, 0, 1},  // no thread at all cannot be: the sim thread alone
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerGame::simThreadCountFor(c.hardware, c.capSet, c.cap), c.want)
            << c.hardware << " hardware threads, cap " << (c.capSet ? std::to_string(c.cap) : "none");
}

}  // namespace

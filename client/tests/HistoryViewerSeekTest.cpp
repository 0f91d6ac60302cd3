// A seek of a history stream that has been in sync shows its time from the
// next step on, before the server answers (the time bar's scrub does not
// wait a round trip); the server's sync then keeps it there. A stream that
// never synced, and a return to live play, still wait for the server.
// Real multiplexed pipes, the server's end played by the test.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "StreamFixture.h"

namespace historyviewerseek {

using client::HistoryViewpoint;
using client::TimescopeTime;
using streamtest::StreamFixture;

constexpr float kInf = std::numeric_limits<float>::infinity();

// The times the stream gave its handler, each step's.
struct Times : client::ViewpointHandler {
    std::vector<TimescopeTime> times;
    void onHistoryUpdated(EntityHistory&) override {}
    void onHistoryForgotten(EntityHistory&) override {}
    void onEvaluatorMessage(trelproto::Reader&) override {}
    void update(float, const TimescopeTime& t) override { times.push_back(t); }
};

// A stream of the server at 5 s, opened at 1 s, playing at `speed`.
struct Stream {
    StreamFixture f;
    Times handler;
    std::unique_ptr<HistoryViewpoint> vp;
    explicit Stream(float speed = 1)
    {
        vp = f.viewer->openViewpoint(handler, "timescope", 1, speed);
        f.time(5000);
        f.frame();
    }
    void answer(int32_t from, int32_t to)
    {
        f.send(streamtest::rangeRecord(from, to));
        f.send(streamtest::syncRecord());
        f.frame();
    }
    float shown() const { return handler.times.empty() ? -1 : handler.times.back().time; }
};

TEST(HistoryViewerSeek, ASyncedStreamShowsTheSeeksTimeBeforeTheServerAnswers)
{
    const struct {
        float to;
        float shown;  // the asked time, no later than the server's, no earlier than 0
        int32_t asked;  // (the server clamps the request)
    } cases[] = {{3.25f, 3.25f, 3250}, {0.5f, 0.5f, 500}, {9.0f, 5.0f, 9000}, {-2.0f, 0.0f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        Stream s(0);
        s.answer(0, 5000);
        ASSERT_FLOAT_EQ(s.shown(), 1.0f);
        s.f.requests();  // the opening's
        s.vp->seek(c.to, 0);
        s.f.frame();
        const std::vector<streamtest::Request> sent = s.f.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].time, c.asked);
        EXPECT_TRUE(s.vp->awaitingSync);
        EXPECT_FLOAT_EQ(s.shown(), c.shown);
        EXPECT_TRUE(s.handler.times.back().discontinuous);
        // Waiting for the server, it stays there; its sync keeps it there.
        s.f.frame();
        EXPECT_FLOAT_EQ(s.shown(), c.shown);
        s.answer(0, 5000);
        EXPECT_FALSE(s.vp->awaitingSync);
        EXPECT_FLOAT_EQ(s.shown(), c.shown);
        s.f.frame();
        EXPECT_FLOAT_EQ(s.shown(), c.shown);
    }
}

TEST(HistoryViewerSeek, AStreamNeverSyncedAndAReturnToLiveWaitForTheServer)
{
    {
        // Not yet in sync: the opening's time is not shown before its
        // answer, nor a seek's.
        Stream s;
        s.vp->seek(3.0f, 0);
        s.f.frame();
        EXPECT_TRUE(s.vp->awaitingSync);
        for (const TimescopeTime& t : s.handler.times)
            EXPECT_EQ(t.time, 0.0f);
        s.answer(0, 5000);
        EXPECT_FLOAT_EQ(s.shown(), 3.0f);
    }
    {
        // Live: the server's newest time comes with its sync.
        Stream s(0);
        s.answer(0, 5000);
        s.vp->seek(2.0f, 0);
        s.f.frame();
        ASSERT_FLOAT_EQ(s.shown(), 2.0f);
        s.answer(0, 5000);
        s.vp->goLive();
        s.f.frame();
        EXPECT_TRUE(s.vp->awaitingSync);
        EXPECT_FLOAT_EQ(s.shown(), 2.0f);
        s.answer(0, 5000);
        EXPECT_FLOAT_EQ(s.shown(), 5.0f);
        EXPECT_EQ(s.vp->requestedTime, kInf);
    }
}

}  // namespace historyviewerseek

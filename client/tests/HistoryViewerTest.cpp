// The history viewer over real multiplexed pipes with the server's end
// played by the test: the sim channel's time messages, the stream's
// announcement, its records (applied, refused and logged) and the displayed
// time the stream moves and reports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "StreamFixture.h"
#include "history/UnitHistory.h"
#include "trelproto/codec/Reader.h"

namespace {

using client::HistoryViewpoint;
using client::TimescopeTime;
using streamtest::Bytes;
using streamtest::StreamFixture;

// As a requested time this asks for the newest the server has; it goes out as the largest int32.
constexpr float kInf = std::numeric_limits<float>::infinity();
// The cast comes before the shift, so n may run from 0 to 63; a shift of a plain int would not
// reach the upper half.
constexpr uint64_t bit(int n) { return uint64_t(1) << n; }

// What the stream told its handler.
struct Recorder : client::ViewpointHandler {
    std::vector<std::string> events;  // "updated 7", "forgotten 7", "evaluator 3 bytes"
    std::vector<TimescopeTime> times;
    void onHistoryUpdated(EntityHistory& h) override { events.push_back("updated " + std::to_string(h.id())); }
    void onHistoryForgotten(EntityHistory& h) override { events.push_back("forgotten " + std::to_string(h.id())); }
    // Only counts what is left to read. The opcode has been consumed by then, so a record built
    // from three bytes reports 3.
    void onEvaluatorMessage(trelproto::Reader& r) override
    {
        events.push_back("evaluator " + std::to_string(r.remaining()) + " bytes");
    }
    // One entry for each step of the stream, so the size of times also serves as a step count.
    void update(float, const TimescopeTime& t) override { times.push_back(t); }
};

// A tank with one planet step and one position impulse, both at its spawn time, so that both
// curves have a value from there on. Two calls with the same arguments give equal but separate
// histories, which the update record below relies on.
std::unique_ptr<UnitHistory> unit(uint32_t id, int32_t spawn)
{
    auto u = std::make_unique<UnitHistory>(nullptr, id, spawn, "/qv/units/tank/tank.json", 0);
    u->planet.appendStep(u.get(), bit(1), spawn, 1u);
    u->pos.appendImpulse(u.get(), bit(6), spawn, {0, 0, 100});
    return u;
}

// A stream whose announcement the server end has taken.
struct Opened {
    StreamFixture f;
    // The viewpoint is opened with a reference to this handler. Members are destroyed in reverse
    // order, so vp goes first, while the handler and the fixture's viewer still exist.
    Recorder handler;
    std::unique_ptr<HistoryViewpoint> vp;
    explicit Opened(float requestedTime = 0, float requestedSpeed = 1, int32_t serverTime = 1000)
    {
        vp = f.viewer->openViewpoint(handler, "timescope", requestedTime, requestedSpeed);
        f.time(serverTime);
        f.frame();
        // EXPECT and not ASSERT, since ASSERT needs a function returning void and cannot be used
        // in a constructor.
        EXPECT_EQ(f.streams.size(), 1u);
    }
    // The request just sent, answered: range and sync.
    void answer(int32_t from, int32_t to)
    {
        f.send(streamtest::rangeRecord(from, to));
        f.send(streamtest::syncRecord());
        f.frame();
    }
};

TEST(HistoryViewer, TimeMessagesSetTheServersTimeAndNoStreamStepsBeforeTheFirst)
{
    StreamFixture f;
    Recorder handler;
    auto vp = f.viewer->openViewpoint(handler, "timescope", 0, 1);
    f.frame();
    // The time is -1 until the first time message, which tells "unknown" apart from a server
    // standing at 0.
    EXPECT_EQ(f.viewer->currentTime(), -1.0f);
    EXPECT_TRUE(f.streams.empty()) << "announced before the first time message";
    EXPECT_TRUE(handler.times.empty());

    // 2500 units at 1000 a second are 2.5 s. With no earlier message to look back to, the previous
    // time starts out equal to the current one.
    f.time(2500, 1.0f, 1000);
    f.frame();
    EXPECT_EQ(f.viewer->unitsPerSecond(), 1000u);
    EXPECT_EQ(f.viewer->currentTimeUnits(), 2500);
    EXPECT_EQ(f.viewer->previousTimeUnits(), 2500);
    EXPECT_EQ(f.viewer->currentTime(), 2.5f);
    ASSERT_EQ(f.streams.size(), 1u);
    EXPECT_EQ(f.stream().name, "timescope");
    EXPECT_EQ(handler.times.size(), 1u);

    f.time(2500, 2.0f);  // the same time, another speed
    f.frame();
    EXPECT_EQ(f.viewer->previousTimeUnits(), 2500);
    EXPECT_EQ(f.viewer->simSpeed(), 2.0f);
    // The previous time is what the current one was before this message: 2500 stays behind as 2600
    // arrives.
    f.time(2600, 2.0f);
    f.frame();
    EXPECT_EQ(f.viewer->previousTimeUnits(), 2500);
    EXPECT_EQ(f.viewer->currentTimeUnits(), 2600);
}

TEST(HistoryViewer, TimeMessagesThatCannotBeRightAreLoggedAndDropped)
{
    const struct {
        const char* what;
        Bytes message;
        const char* log;
    } cases[] = {
        {"zero units per second", {0x00, 0x10, 0, 0, 0x80, 0x3f}, "zero history units per second"},
        {"an infinite speed", {0xe8, 0x07, 0x10, 0, 0, 0x80, 0x7f}, "the sim speed is not finite"},
        {"a NaN speed", {0xe8, 0x07, 0x10, 0, 0, 0xc0, 0x7f}, "the sim speed is not finite"},
        {"no speed", {0xe8, 0x07, 0x10}, "error decoding message: the message ends early"},
        {"a varint that never ends", {0xe8, 0x07, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "error decoding message"},
    };
    // Each case has its own capture and viewer, so neither a log line nor a time from an earlier
    // case can make it pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientLogCapture log;
        StreamFixture f;
        f.rawTime(c.message);
        f.frame();
        // A message is taken whole or not at all: one refused for its speed leaves the units per
        // second at 0 as well.
        EXPECT_EQ(f.viewer->unitsPerSecond(), 0u);
        EXPECT_EQ(f.viewer->currentTime(), -1.0f);
        EXPECT_TRUE(log.contains(c.log)) << ::testing::PrintToString(log.all());
        // The next good message is taken.
        f.time(100);
        f.frame();
        EXPECT_EQ(f.viewer->currentTimeUnits(), 100);
    }
}

// The cases share one stream and run in order, each building on what the earlier ones left. Unit 7
// is spawned, updated and at last forgotten, while the cut record adds unit 8, so the held count
// goes 1, then 2, then back to 1. Moving or dropping a case changes the counts after it.
TEST(HistoryViewer, RecordsAreAppliedOrRefusedWithTheirLogLines)
{
    Opened o;
    auto u = unit(7, 100);
    const Bytes spawn = streamtest::spawnRecord(*u);
    // Starts as an equal of u and gains one segment. The update is written against u, the state
    // the client holds once the spawn record is applied.
    auto more = unit(7, 100);
    more->pos.appendSegment(more.get(), bit(6), 200, {0, 0, 100}, 400, {10, 0, 100});
    const Bytes update = streamtest::updateRecord(*more, *u);
    Bytes cut = streamtest::spawnRecord(*unit(8, 100));
    cut.resize(cut.size() - 3);
    Bytes unknownType{2, 77, 1, 2, 3};
    // The bound is exclusive: an id equal to kMaxEntityId is already refused. The table is as long
    // as its highest id needs, so the bound also limits its size.
    const Bytes farId = streamtest::spawnRecord(*unit(HistoryViewpoint::kMaxEntityId, 0));

    const struct {
        const char* what;
        Bytes record;
        std::vector<std::string> events;
        const char* log;  // null: nothing logged
        uint64_t held;
    } cases[] = {
        {"spawn", spawn, {"updated 7"}, nullptr, 1},
        {"spawn of a held id", spawn, {}, "duplicate id (7)", 1},
        {"update", update, {"updated 7"}, nullptr, 1},
        {"update of an unknown id", streamtest::updateRecord(*unit(99, 0), *unit(99, 0)), {},
         "ignoring update of unknown entity id 99", 1},
        {"evaluator message", streamtest::evaluatorRecord({1, 2, 3}), {"evaluator 3 bytes"}, nullptr, 1},
        {"unknown opcode", {9, 1, 2}, {}, "unexpected opcode (9), skipping message", 1},
        {"empty record", {}, {}, "error decoding message: the message ends early", 1},
        {"spawn of an unknown type", unknownType, {}, "ignoring spawn of unknown entity type 77", 1},
        {"spawn beyond the id bound", farId, {}, "ignoring spawn of entity id 16777216", 1},
        // What the record applied before it ended stays, and is told.
        {"spawn cut short", cut, {"updated 8"}, "error decoding message: the message ends early", 2},
        {"forget", streamtest::forgetRecord(7), {"forgotten 7"}, nullptr, 1},
        {"forget of a forgotten id", streamtest::forgetRecord(7), {}, "ignoring forget message for unknown entity id (7)",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientLogCapture log;
        // The recorder is shared by all cases, so it is emptied to leave just this record's
        // events.
        o.handler.events.clear();
        o.f.send(c.record);
        o.f.frame();
        EXPECT_EQ(o.handler.events, c.events);
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << ::testing::PrintToString(log.all());
        } else {
            EXPECT_FALSE(log.contains("ERROR")) << ::testing::PrintToString(log.all());
        }
        EXPECT_EQ(o.vp->historyCount(), c.held);
    }
    // The update reached the held copy: its position curve is the sender's.
    EXPECT_EQ(o.vp->historyWorld().history(7), nullptr);
    // Unit 7 was forgotten by the last cases, so it has to be spawned again, this time with the
    // extra segment. That runs x from 0 at 200 to 10 at 400, so the sample at 300, halfway, is 5.
    o.f.send(streamtest::spawnRecord(*more));
    o.f.frame();
    // The table hands out the base type; the cast holds because id 7 was spawned as a unit. A null
    // pointer stays null through it, so the check below still works.
    const auto* held = static_cast<const UnitHistory*>(o.vp->historyWorld().history(7));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->pos.sample(300).x, 5.0f);
}

// The table is indexed by id, so holding id 1000 takes 1001 slots, and those of ids not spawned
// read as null.
TEST(HistoryViewer, AnIdPastTheTablesEndGrowsItWithEmptySlots)
{
    Opened o;
    o.f.send(streamtest::spawnRecord(*unit(1000, 0)));
    o.f.frame();
    EXPECT_EQ(o.vp->historyWorld().tableSize(), 1001u);
    EXPECT_EQ(o.vp->historyWorld().history(999), nullptr);
    EXPECT_NE(o.vp->historyWorld().history(1000), nullptr);
}

// The requested seconds become units, rounded up and kept within 0 and the int32 maximum: 1.2345 s
// is 1234.5 units and so 1235, 1e12 s stops at the maximum and -3 s at 0. Infinity and NaN both
// ask for the newest time.
TEST(HistoryViewer, StreamRequestsAskForTheNewestTimeOrAClampedStart)
{
    const struct {
        float requestedTime;
        float requestedSpeed;
        int32_t start;
    } cases[] = {
        {kInf, kInf, 2147483647},
        {std::numeric_limits<float>::quiet_NaN(), 1, 2147483647},
        {1.2345f, 1, 1235},  // the ceiling of the units
        {1e12f, 1, 2147483647},
        {-3, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requestedTime);
        Opened o(c.requestedTime, c.requestedSpeed);
        const auto sent = o.f.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].op, 0);
        EXPECT_EQ(sent[0].time, c.start);
        EXPECT_EQ(std::isinf(sent[0].speed), std::isinf(c.requestedSpeed));
        // The pair tells a request that was sent but not answered: pending ends on sending,
        // awaiting only with the sync.
        EXPECT_TRUE(o.vp->awaitingSync);
        EXPECT_FALSE(o.vp->requestPending);
    }
}

// The displayed time is the requested one held between 0 and the server's 5 s: infinity and 9 give
// 5, -1 gives 0, and 2.5 stays. The playback speed is 0, so the sync's own frame cannot move it
// further.
TEST(HistoryViewer, ASyncPutsTheDisplayedTimeAtTheAskedTimeOrTheServersOrZero)
{
    const struct {
        float requested;
        float displayed;
    } cases[] = {{kInf, 5.0f}, {-1, 0.0f}, {2.5f, 2.5f}, {9.0f, 5.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        Opened o(c.requested, 0, 5000);
        o.answer(0, 5000);
        ASSERT_FALSE(o.handler.times.empty());
        const TimescopeTime& t = o.handler.times.back();
        EXPECT_EQ(t.time, c.displayed);
        EXPECT_TRUE(t.discontinuous);
        EXPECT_EQ(t.unitsPerSecond, 1000);
        EXPECT_EQ(t.timeUnits, c.displayed * 1000);
        EXPECT_FALSE(o.vp->awaitingSync);
    }
}

TEST(HistoryViewer, PlaybackStopsAtTheRangesEndAndJumpsWhenTheRangeShrinks)
{
    // The server stands at 10 s but the range ends at 1 s, so it is the range that stops playback
    // here.
    Opened o(0, 1, 10000);
    o.answer(0, 1000);
    o.f.time(10000);
    o.f.frame(0.5f);
    EXPECT_FLOAT_EQ(o.handler.times.back().time, 0.5f);
    EXPECT_FALSE(o.handler.times.back().discontinuous);
    o.f.frame(0.8f);  // would reach 1.3 s: stops at the range's end with a shorter step
    EXPECT_FLOAT_EQ(o.handler.times.back().time, 1.0f);
    EXPECT_FLOAT_EQ(o.handler.times.back().step, 0.5f);
    EXPECT_FALSE(o.handler.times.back().discontinuous);
    o.f.send(streamtest::rangeRecord(0, 600));
    // Stopping at the end was still forward play with a real step. Here the time goes back from 1
    // s to 0.6 s, so the step is 0 and the handler is told of a break.
    o.f.frame(0.1f);  // above the new end: a jump to it
    EXPECT_FLOAT_EQ(o.handler.times.back().time, 0.6f);
    EXPECT_EQ(o.handler.times.back().step, 0.0f);
    EXPECT_TRUE(o.handler.times.back().discontinuous);
}

TEST(HistoryViewer, PositionReportsGoOutAtMostEveryQuarterSecondAndOnlyWhenTheyMove)
{
    Opened o(0, 1, 100000);
    o.answer(0, 100000);
    // Reading the requests also empties them, which drops the opening one. Op 0 asks for a stream
    // and op 1 reports a position, the only kind that collect keeps.
    o.f.requests();
    std::vector<int32_t> reports;
    auto collect = [&] {
        for (const auto& r : o.f.requests())
            if (r.op == 1)
                reports.push_back(r.time);
    };
    for (int i = 0; i < 60; ++i) {  // one second at 60 frames
        o.f.frame(1.0f / 60.0f);
        collect();
    }
    // The sync's frame set the delay: the first report after 0.25 s, then
    // one per 0.25 s.
    EXPECT_GE(reports.size(), 3u);
    // One second holds four quarters, but sixty added steps of 1/60 s may round to just under the
    // last, so three reports pass too.
    EXPECT_LE(reports.size(), 4u);
    // At speed 1 a quarter second is 250 units; the margin of 10 allows for rounding.
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i] - reports[i - 1], 240) << ::testing::PrintToString(reports);
    // Paused, the time stands: at most one more report, and no repeats.
    o.vp->paused = true;
    reports.clear();
    for (int i = 0; i < 60; ++i) {
        o.f.frame(1.0f / 60.0f);
        collect();
    }
    // The time may have moved since the last report before the pause, and that remainder may still
    // go out once.
    EXPECT_LE(reports.size(), 1u);
    std::set<int32_t> distinct(reports.begin(), reports.end());
    EXPECT_EQ(distinct.size(), reports.size());
}

TEST(HistoryViewer, LivePlayThatFallsBehindAsksForTheNewestTimeAgain)
{
    Opened o(kInf, kInf, 2000);
    o.vp->live = true;
    o.answer(0, 2000);
    EXPECT_EQ(o.handler.times.back().time, 2.0f);
    o.f.requests();
    // Two messages each time, because the gap is measured from the previous time, which trails the
    // newest message by one.
    o.f.time(2100);
    o.f.time(2200);  // previous 2100: 0.1 s ahead, within half a second
    o.f.frame(0.0f);
    EXPECT_TRUE(o.f.requests().empty());
    // The display still stands at 2 s while the previous time becomes 4 s, past the half second
    // allowed, so the stream asks anew. A frame of 0 s lets no playback time pass in between.
    o.f.time(4000);
    o.f.time(4100);  // previous 4000: two seconds ahead
    o.f.frame(0.0f);
    const auto sent = o.f.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].op, 0);
    EXPECT_EQ(sent[0].time, 2147483647);
}

TEST(HistoryViewer, ASeekWithoutASpeedIsRefused)
{
    Opened o;
    ClientLogCapture log;
    // Cleared by hand, so that the flag afterwards shows only what the seek did.
    o.vp->requestPending = false;
    o.vp->seek(3, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(o.vp->requestPending);
    EXPECT_TRUE(log.contains("a seek with no playback speed (NaN) is refused"));
    // Negative speeds are accepted; only the NaN was refused. A seek to a given time also leaves
    // live play.
    o.vp->seek(3, -1);
    EXPECT_TRUE(o.vp->requestPending);
    EXPECT_FALSE(o.vp->live);
}

TEST(HistoryViewer, StreamsOutliveTheirViewerAndAreNoLongerStepped)
{
    Opened o;
    o.f.send(streamtest::spawnRecord(*unit(3, 0)));
    o.f.frame();
    // Counted before the viewer goes, to show that its destruction gives the handler no further
    // step.
    const size_t steps = o.handler.times.size();
    o.f.viewer.reset();
    EXPECT_EQ(o.vp->getViewer(), nullptr);
    EXPECT_EQ(o.vp->historyCount(), 1u);
    EXPECT_EQ(o.handler.times.size(), steps);
    o.vp.reset();  // deletes its histories without the viewer
}

}  // namespace

// The history server end to end: clients at the far end of real pipe stacks
// open viewpoints, steer them and read what they are sent.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "history/MemoryStatsNode.h"
#include "server/tests/HistoryServerHarness.h"

using namespace historytest;
using historystream::RecordOp;
using Bytes = std::vector<uint8_t>;

// Each test gets a fresh harness, so evaluator counters start at zero, and checks both ends: the
// server's Connection and Viewpoint objects, and the records the client's reader has applied.
// Control runs in a fixed order: a request is sent, settle() lets the network and connection
// threads handle it, and pass() runs a server update and drains the result into the reader.
// Expectations come after one of these, since until then a worker may still be changing what they
// look at. World edits made through change() hold the history lock and are followed by the
// server's change pass.
struct HistoryServerTest : ::testing::Test {
    HistoryServerHarness h;
};

namespace {

// Every entity the server's mirror holds, the reader holds the same.
void expectReaderMatchesMirrors(HistoryServer::Viewpoint& vp, const StreamReader& reader)
{
    // The mirrors are the server's record of what this viewpoint was sent, not the world itself,
    // so a test that wants the current world state must also compare the reader with the world's
    // history.
    const auto& mirrors = vp.mirrors();
    uint64_t spawned = 0;
    for (uint32_t id = 0; id < mirrors.size(); ++id) {
        // An id can have a slot in the mirror table without being spawned; the client must then
        // hold nothing under it.
        if (!mirrors.isSpawned(id)) {
            EXPECT_FALSE(reader.history(id)) << "entity " << id;
            continue;
        }
        ++spawned;
        // A failed ASSERT leaves only this helper, not the calling test. It is needed because the
        // next line dereferences the pointer.
        ASSERT_TRUE(reader.history(id)) << "entity " << id;
        EXPECT_TRUE(sameHistory(*reader.history(id), *mirrors.mirror(id))) << "entity " << id;
    }
    // The loop stops at the mirror table's size, so the count is what catches an entity the reader
    // holds under a higher id.
    EXPECT_EQ(reader.heldCount(), spawned);
    EXPECT_EQ(reader.faults, 0);
}

}  // namespace

// Five passes give four messages. Pass 1 sends the initial state, pass 2 nothing, pass 3 the new
// end and speed, and passes 4 and 5 one NaN speed each.
TEST_F(HistoryServerTest, TimeInfoGoesFirstThenOnlyChanges)
{
    Client& c = h.addClient();
    h.server.setSimSpeed(1.0f);
    h.pass();
    h.pass();  // nothing changed: nothing sent
    h.fixture.world.endOfTime = 300;
    h.server.setSimSpeed(2.0f);
    h.pass();
    h.server.setSimSpeed(std::numeric_limits<float>::quiet_NaN());
    h.pass();
    h.pass();  // NaN against NaN counts as a change every time
    ASSERT_EQ(c.control.size(), 4u);
    // The bytes are varint 1000 (0x68 + 7 * 128), the value the harness gives the server's
    // constructor, then end of time 0, then 1.0f in little-endian order.
    EXPECT_EQ(c.control[0], (Bytes{0xE8, 0x07, 0x00, 0x00, 0x00, 0x80, 0x3F}));
    // Later messages drop the leading 1000: varint 300 (0x2C + 2 * 128), then 2.0f.
    EXPECT_EQ(c.control[1], (Bytes{0xAC, 0x02, 0x00, 0x00, 0x00, 0x40}));
    // Two varint bytes for the unchanged end of 300 and four for the float. Only the size is
    // checked, as a NaN has many bit patterns.
    EXPECT_EQ(c.control[2].size(), 6u);
}

TEST_F(HistoryServerTest, ViewpointsOpenByFactoryNameAndStreamIndependently)
{
    h.fixture.addArmy(0);
    Client& c = h.addClient();
    // An unknown factory name creates no viewpoint, so it takes no index: a below becomes
    // viewpoint(0) and b viewpoint(1). The references stay good as more are opened because the
    // client holds its viewpoints by unique_ptr.
    ClientViewpoint& unknown = h.open(c, "nonesuch");
    EXPECT_EQ(c.connection->viewpointCount(), 0u);
    ClientViewpoint& a = h.open(c, "echo");
    ClientViewpoint& b = h.open(c, "echo");
    ClientViewpoint& other = h.open(c, "other");
    ASSERT_EQ(c.connection->viewpointCount(), 3u);
    EXPECT_EQ(h.echo.counters.created, 2);
    EXPECT_EQ(h.other.counters.created, 1);

    h.pass();
    // With no seek the first update covers [0, 0], and the only history there is the army spawned
    // at 0, hence one spawn in each reader.
    for (ClientViewpoint* vp : {&a, &b, &other}) {
        EXPECT_EQ(vp->reader.validStart, 0);
        EXPECT_EQ(vp->reader.validEnd, 0);
        EXPECT_EQ(vp->reader.spawnCount, 1);
    }
    EXPECT_TRUE(unknown.records.empty());

    // Seeking one leaves the other where it was.
    h.fixture.world.endOfTime = 5000;
    a.send(historystream::seekRequest(3000, 0));
    h.settle();
    h.pass();
    EXPECT_EQ(a.reader.validStart, 3000);
    EXPECT_EQ(b.reader.validStart, 0);
    EXPECT_EQ(c.connection->viewpoint(0)->playTime(), 3000);
    EXPECT_EQ(c.connection->viewpoint(1)->playTime(), 0);
}

TEST_F(HistoryServerTest, PlayHeadAndValidRangeFollowTheClientsRequests)
{
    struct Step {
        // Seek uses time and rate, Time uses only time, and Update uses neither: it just runs a
        // pass.
        enum { Seek, Time, Update } what;
        int32_t time;
        float rate;
        int32_t play;  // expected play head after the step (-2: not checked)
        int32_t start, end;  // expected valid range after an update (-2: not checked)
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // An update is 31.25 ms of play at rate 1. Rate 2 gives 62.5 ms, and the fraction carries
    // over: 1000, 1062, 1125, 1187. Forwards the range ends 2000 ms past the head (1300 gives
    // 3300), and a request of 1234 widens to the hundred outside it, 1200 as a start or 1300 as an
    // end. Rate 160 moves 5000 ms per update. The 5000 ms limit is tested before the move and does
    // not shorten it: with the request at 4000 and the head at 5000, the next update goes all the
    // way to 10000.
    const Case cases[] = {
        {"first update shows [0, 0]", {{Step::Update, 0, 0, 0, 0, 0}}},
        {"seek past the end lands on it", {{Step::Seek, 99999, 0, 10000, -2, -2}, {Step::Update, 0, 0, 10000, 10000, 10000}}},
        {"seek to a negative time lands on 0", {{Step::Seek, -5, 0, 0, -2, -2}}},
        {"rate 2 moves 62 or 63 ms per update",
         {{Step::Seek, 1000, 2, 1000, -2, -2},
          {Step::Update, 0, 0, 1000, 1000, 3000},  // the sync update does not move
          {Step::Update, 0, 0, 1062, -2, -2},
          {Step::Update, 0, 0, 1125, -2, -2},
          {Step::Update, 0, 0, 1187, -2, -2}}},
        {"backwards stops at 0",
         {{Step::Seek, 40, -1, 40, -2, -2}, {Step::Update, 0, 0, 40, 0, 100}, {Step::Update, 0, 0, 9, -2, -2},
          {Step::Update, 0, 0, 0, 0, 100}}},
        {"an infinite rate follows the end", {{Step::Seek, 100, inf, 100, -2, -2}, {Step::Update, 0, 0, 100, -2, -2}, {Step::Update, 0, 0, 10000, -2, -2}}},
        {"a NaN rate follows the end", {{Step::Seek, 100, nan, 100, -2, -2}, {Step::Update, 0, 0, 100, -2, -2}, {Step::Update, 0, 0, 10000, -2, -2}}},
        {"requested 1234, play 1300, rate 1: [1200, 3300]",
         {{Step::Seek, 1300, 1, 1300, -2, -2}, {Step::Time, 1234, 0, 1300, -2, -2}, {Step::Update, 0, 0, 1300, 1200, 3300}}},
        {"requested 1234, play 1300, rate -1: [0, 1300]",
         {{Step::Seek, 1300, -1, 1300, -2, -2}, {Step::Time, 1234, 0, 1300, -2, -2}, {Step::Update, 0, 0, 1300, 0, 1300}}},
        {"5000 ms from the request the head stops",
         {{Step::Seek, 0, 160, 0, -2, -2}, {Step::Update, 0, 0, 0, -2, -2}, {Step::Update, 0, 0, 5000, -2, -2},
          {Step::Update, 0, 0, 5000, -2, -2}, {Step::Time, 4000, 0, 5000, -2, -2}, {Step::Update, 0, 0, 10000, -2, -2}}},
    };
    // The cases rely on this value: it is where the far seek lands and where the infinite and NaN
    // rates jump to.
    h.fixture.world.endOfTime = 10000;
    Client& c = h.addClient();
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ClientViewpoint& vp = h.open(c);
        // The viewpoint just opened is the last in the connection's list, so this index pairs it
        // with vp.
        HistoryServer::Viewpoint& server = *c.connection->viewpoint(c.connection->viewpointCount() - 1);
        for (const Step& s : tc.steps) {
            if (s.what == Step::Seek)
                vp.send(historystream::seekRequest(s.time, s.rate));
            else if (s.what == Step::Time)
                vp.send(historystream::timeRequest(s.time));
            // The play head after a seek is checked before any update, so the request has to be
            // through the worker by now.
            h.settle();
            if (s.what == Step::Update)
                h.pass();
            if (s.play != -2) {
                EXPECT_EQ(server.playTime(), s.play);
            }
            if (s.start != -2) {
                EXPECT_EQ(vp.reader.validStart, s.start);
                EXPECT_EQ(vp.reader.validEnd, s.end);
            }
        }
        vp.send({});  // malformed: closes it, so the cases do not add up
        h.settle();
    }
}

TEST_F(HistoryServerTest, ASeekSendsRangeThenSyncBeforeAnyHistory)
{
    h.fixture.world.endOfTime = 2000;
    UnitHistory& u = h.fixture.addUnit(0, 0, 1500);
    Client& c = h.addClient();
    ClientViewpoint& vp = h.open(c);
    // The seek goes out before the first pass. A pass in between would send the [0, 0] range first
    // and shift the records checked by index below.
    vp.send(historystream::seekRequest(1500, 1));
    h.settle();
    h.pass();
    ASSERT_GE(vp.records.size(), 3u);
    // At rate 1 the end is 1500 + 2000 = 3500, which lies past the world's end of 2000: the range
    // is not cut there.
    EXPECT_EQ(vp.records[0], historystream::validRangeRecord(1500, 3500));
    EXPECT_EQ(vp.records[1], historystream::syncRecord());
    EXPECT_EQ(vp.records[2][0], uint8_t(RecordOp::Spawn));
    EXPECT_FALSE(vp.reader.historyBeforeSync);
    ASSERT_TRUE(vp.reader.history(u.id()));
    expectReaderMatchesMirrors(*c.connection->viewpoint(0), vp.reader);
}

TEST_F(HistoryServerTest, AMalformedRequestClosesOnlyItsViewpoint)
{
    historystream::TimescopeCameraMessage nanCamera{.culling = true, .slot = 0, .cameraOn = true};
    // The message still has its full length; it is the value that makes the reading function
    // throw, inside the evaluator rather than in the viewpoint's own request parsing.
    nanCamera.camera[3] = std::numeric_limits<float>::quiet_NaN();
    const Bytes bad[] = {
        {},                                       // empty
        {0x00, 0x10, 0x00, 0x00},                 // seek without its rate
        {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},     // varint fifth byte above 15
        historystream::evaluatorRequest(historystream::timescopeCameraMessage(nanCamera)),
        historystream::evaluatorRequest({0x01, 0x40}),  // camera slot beyond the bound
    };
    h.fixture.addArmy(0);
    Client& c = h.addClient();
    ClientViewpoint& good = h.open(c);
    for (const Bytes& msg : bad) {
        ClientViewpoint& vp = h.open(c);
        // Two means the good viewpoint plus this one, which also shows that the previous bad one
        // is gone.
        ASSERT_EQ(c.connection->viewpointCount(), 2u);
        vp.send(msg);
        h.settle();
        EXPECT_EQ(c.connection->viewpointCount(), 1u);
        EXPECT_TRUE(vp.closedByServer());
    }
    // A well-formed camera message and an unknown request kind are fine.
    historystream::TimescopeCameraMessage camera{.culling = true, .slot = 2, .cameraOn = true, .planetId = 1};
    good.send(historystream::evaluatorRequest(historystream::timescopeCameraMessage(camera)));
    // An unknown kind is ignored rather than treated as malformed, so the viewpoint stays open for
    // the pass below.
    good.send({0x07, 0x01});
    h.settle();
    // The counter is shared by all echo viewpoints, yet the bad camera messages do not show in it:
    // the evaluator counts only after the read has succeeded.
    EXPECT_EQ(h.echo.counters.messages, 1);
    h.pass();
    EXPECT_EQ(good.reader.spawnCount, 1);

    // A malformed control message stops the control channel only.
    EXPECT_TRUE(c.clientControl->send({0x02, 0x40}));  // a name running past the message
    h.settle();
    // The client can still send, but the server no longer acts on its control channel, so this
    // open request adds no viewpoint.
    h.open(c);
    EXPECT_EQ(c.connection->viewpointCount(), 1u);
    h.fixture.world.endOfTime = 500;
    h.pass();
    EXPECT_EQ(good.reader.validEnd, 0);
    // The server's sending direction still works after the bad message, and the existing viewpoint
    // keeps being served.
    EXPECT_EQ(c.control.size(), 2u);  // time info, then the new end
}

TEST_F(HistoryServerTest, AConnectionOpensABoundedNumberOfViewpoints)
{
    Client& c = h.addClient();
    // Goes through the client directly instead of h.open(), which would settle after each one, so
    // the requests may queue up together. The three beyond the limit must create nothing.
    for (size_t i = 0; i < HistoryServer::kMaxViewpointsPerConnection + 3; ++i)
        c.open("echo", h.net, h.fixture.factory);
    h.settle();
    EXPECT_EQ(c.connection->viewpointCount(), HistoryServer::kMaxViewpointsPerConnection);
}

TEST_F(HistoryServerTest, ClosingTheChannelDestroysTheViewpoint)
{
    Client& c = h.addClient();
    ClientViewpoint& vp = h.open(c);
    ASSERT_EQ(c.connection->viewpointCount(), 1u);
    vp.packer.sendEndOfStream();
    h.settle();
    EXPECT_EQ(c.connection->viewpointCount(), 0u);
    h.pass();  // the connection goes on without it
}

TEST_F(HistoryServerTest, RefusedRecordsAreSentLaterAndTheCopyMatches)
{
    ArmyHistory& army = h.fixture.addArmy(0);
    UnitHistory& u = h.fixture.addUnit(army.id(), 0, 0);
    h.fixture.world.endOfTime = 1000;
    Client& c = h.addClient();
    ClientViewpoint& vp = h.open(c);
    // Settled before the capacity drops to 0, so that the server has the seek and only its answers
    // are held back.
    vp.send(historystream::seekRequest(0, 1));
    h.settle();
    c.pair.setCapacity(0);  // the client's connection is full
    h.pass();
    h.change([&] { HistoryFixture::moveUnit(u, 0, 1000); });
    h.pass();
    EXPECT_TRUE(vp.records.empty());
    c.pair.setCapacity(1000000);
    h.settle();
    // Several passes, since what was refused is offered again by later updates.
    for (int i = 0; i < 4; ++i)
        h.pass();
    // Failed attempts must not leave repeated sync records behind: one seek gives one sync.
    EXPECT_EQ(vp.reader.syncCount, 1);
    expectReaderMatchesMirrors(*c.connection->viewpoint(0), vp.reader);
    ASSERT_TRUE(vp.reader.history(u.id()));
    // Agreement with the mirrors alone would also hold if both copies were stale, so the unit is
    // compared with the world too.
    EXPECT_TRUE(sameHistory(*vp.reader.history(u.id()), u));
}

TEST_F(HistoryServerTest, ChangesReachTheClientAsUpdates)
{
    UnitHistory& u = h.fixture.addUnit(0, 0, 0);
    h.fixture.world.endOfTime = 3000;
    Client& c = h.addClient();
    ClientViewpoint& vp = h.open(c);
    vp.send(historystream::seekRequest(0, 1));
    h.settle();
    h.pass();
    h.pass();
    // The second pass resends nothing because the mirror already equals the world over the range.
    EXPECT_EQ(vp.reader.spawnCount, 1);
    EXPECT_EQ(vp.reader.updateCount, 0);  // nothing changed: nothing resent
    // The move lies inside the streamed range, which starts at 0 and reaches 2000 ms past the
    // head, so it must arrive as one update to the spawned copy.
    h.change([&] { HistoryFixture::moveUnit(u, 100, 1500); });
    h.pass();
    EXPECT_EQ(vp.reader.updateCount, 1);
    EXPECT_TRUE(sameHistory(*vp.reader.history(u.id()), u));
    expectReaderMatchesMirrors(*c.connection->viewpoint(0), vp.reader);
}

TEST_F(HistoryServerTest, RewindForgetsWhatSpawnedLaterEvenThroughAFullPipe)
{
    ArmyHistory& army = h.fixture.addArmy(0);
    UnitHistory& early = h.fixture.addUnit(army.id(), 0, 0);
    UnitHistory& late = h.fixture.addUnit(army.id(), 0, 2000);
    // Copied now because snip(1000) removes this unit, which spawned at 2000; late must not be
    // used after that.
    uint32_t lateId = late.id();
    h.fixture.world.endOfTime = 3000;
    Client& c = h.addClient();
    ClientViewpoint& vp = h.open(c);
    vp.send(historystream::seekRequest(1500, 1));
    h.settle();
    h.pass();
    ASSERT_TRUE(vp.reader.history(lateId));

    // The forget cannot go out when the rewind happens: a change is stuck
    // in the packer, so the packer refuses what follows.
    c.pair.setCapacity(0);
    h.change([&] { HistoryFixture::moveUnit(early, 100, 1500); });
    h.pass();
    {
        // The snip runs under the exclusive history lock, while recreateEvaluators() is called
        // after it is released.
        std::unique_lock<ky::Monitor> write(h.historyLock);
        h.server.snip(1000);
    }
    h.server.recreateEvaluators();
    h.settle();
    EXPECT_EQ(h.fixture.world.endOfTime, 1000);
    // The army and the early unit remain.
    EXPECT_EQ(h.fixture.world.tableSize(), 2u);
    EXPECT_EQ(c.connection->viewpoint(0)->mirrors().owedForgetCount(), 1u);
    EXPECT_EQ(h.echo.counters.created, 2);
    EXPECT_EQ(h.echo.counters.truncations, 2);  // told with the forgets, and again with the truncation

    // A new entity takes the freed id before the pipe drains.
    UnitHistory* reused = nullptr;
    h.change([&] { reused = &h.fixture.addUnit(army.id(), 0, 900); });
    // This is the hard case: the client still holds the old unit under this id, so the owed forget
    // has to reach it before the new spawn does.
    ASSERT_EQ(reused->id(), lateId);
    c.pair.setCapacity(1000000);
    h.settle();
    vp.send(historystream::seekRequest(900, 0));
    h.settle();
    h.pass();
    h.pass();
    // The forget was delayed, not lost or doubled. The spawn time of 900 instead of 2000 then
    // proves that the copy is the new unit.
    EXPECT_EQ(vp.reader.forgetCount, 1);
    ASSERT_TRUE(vp.reader.history(lateId));
    EXPECT_EQ(vp.reader.history(lateId)->spawnTime(), 900);
    ASSERT_TRUE(vp.reader.history(early.id()));
    expectReaderMatchesMirrors(*c.connection->viewpoint(0), vp.reader);
}

TEST_F(HistoryServerTest, VisionBitsReachEvaluatorsOnlyWhenTheyChange)
{
    Client& c = h.addClient();
    h.open(c);
    h.open(c);
    // Both viewpoints count into the same echo counters, so one change to the connection's bits
    // adds two calls.
    EXPECT_EQ(h.echo.counters.visionCalls, 2);  // on creation
    ky::BitVec bits;
    bits.reserveWords(4);  // same value as empty, more words
    h.server.setVisionBits(*c.connection, bits);
    h.settle();
    // The comparison is by value, not by word count, so reserved zero words are no change.
    EXPECT_EQ(h.echo.counters.visionCalls, 2);
    bits.words()[0] = 2;
    h.server.setVisionBits(*c.connection, bits);
    h.settle();
    EXPECT_EQ(h.echo.counters.visionCalls, 4);
    h.open(c);
    EXPECT_EQ(h.echo.counters.visionCalls, 5);  // a new viewpoint gets the current bits
}

TEST_F(HistoryServerTest, StatisticsHaveOneChildPerClientAndKind)
{
    ArmyHistory& army = h.fixture.addArmy(0);
    PlanetHistory& planet = h.fixture.addPlanet(0);
    h.fixture.addUnit(army.id(), planet.id(), 0);
    Client& a = h.addClient();
    Client& b = h.addClient();
    h.open(a);
    h.open(a);
    h.open(b);
    // The entities all exist at time 0, so this pass streams them to each viewpoint before the
    // statistics are taken.
    h.pass();
    MemoryStatsNode node("clients");
    h.server.collectStats(node, h.fixture.factory);
    EXPECT_EQ(node.count, 1);
    ASSERT_EQ(node.childCount(), 2);
    EXPECT_EQ(node.childAt(0).name, "client_0");
    EXPECT_EQ(node.childAt(1).name, "client_1");
    // A client's count is its number of open viewpoints, and its children are the kinds of entity.
    EXPECT_EQ(node.childAt(0).count, 2);
    EXPECT_EQ(node.childAt(1).count, 1);
    EXPECT_EQ(node.childAt(1).childCount(), 3);  // Army, Planet, Unit
}

TEST_F(HistoryServerTest, AFaultingEvaluatorDoesNotStallThePass)
{
    Client& c = h.addClient();
    h.open(c);
    // The throw happens on the connection's worker while update() waits for it, so a lost count
    // would show as a hang here rather than as a failed expectation.
    h.echo.counters.throwOnUpdate = true;
    h.server.update(0.03125f);  // returns: the work item's count went down
    h.echo.counters.throwOnUpdate = false;
    h.pass();
    EXPECT_EQ(c.viewpoints[0]->reader.validEnd, 0);
}

TEST_F(HistoryServerTest, ATimescopeRangeThatOnlyGrowsFollowsTheLiveEnd)
{
    // The play head rests at 0 and the client asks for the end of time again
    // and again as the game goes on: each range is the last one grown, and
    // what changed past the old end must reach the client.
    ArmyHistory& army = h.fixture.addArmy(0);
    PlanetHistory& planet = h.fixture.addPlanet(0);
    std::vector<UnitHistory*> units;
    for (int i = 0; i < 3; ++i) {
        UnitHistory& u = h.fixture.addUnit(army.id(), planet.id(), 0);
        ky::BitVec seen;
        seen.setWord(0, 0x4u);
        u.observabilityFlags.appendStep(&u, uint64_t(1) << 20, 0, seen);
        units.push_back(&u);
    }
    h.fixture.world.endOfTime = 100;
    Client& c = h.addClient();
    ky::BitVec vision;
    vision.setWord(0, 1);
    // Set before the viewpoint opens, so its evaluator has the bits from its creation.
    h.server.setVisionBits(*c.connection, vision);
    ClientViewpoint& vp = h.open(c, "timescope");
    // With culling off the camera does not decide what is sent, so all three units can be expected
    // at the client.
    historystream::TimescopeCameraMessage noCulling{.culling = false};
    vp.send(historystream::evaluatorRequest(historystream::timescopeCameraMessage(noCulling)));
    // Rate 0 keeps the play head at 0; only the time requests below move the end of the range.
    vp.send(historystream::seekRequest(0, 0));
    vp.send(historystream::timeRequest(INT32_MAX));
    h.settle();
    h.pass();
    int32_t now = 100;
    for (int tick = 0; tick < 40; ++tick) {
        h.change([&] {
            for (size_t i = 0; i < units.size(); ++i) {
                UnitHistory& u = *units[i];
                if (u.retireTime() != -1)
                    continue;
                // The offsets by i stagger the units, so a tick usually changes some and leaves
                // others alone.
                if ((tick + i) % 2 == 0)
                    HistoryFixture::moveUnit(u, now, now + 100);
                if ((tick + i) % 3 == 0)
                    u.health.appendImpulse(&u, kUnitHealthBit, now + 40, 1.0f - float(tick) / 100);
                // A wreck retires a tick past the end of time it was written at.
                if (tick == 10 * int(i) + 9)
                    HistoryFixture::retire(u, now + 200);
            }
            now += 100;
            h.fixture.world.endOfTime = now;
        });
        h.pass();
        // Asking only every fourth tick lets 400 ms of changes build up past the old end before
        // the range grows over them.
        if (tick % 4 == 3) {
            vp.send(historystream::timeRequest(INT32_MAX));
            h.settle();
            h.pass();
            h.pass();
            const int32_t end = vp.reader.validEnd;
            ASSERT_EQ(vp.reader.validStart, 0);
            ASSERT_GE(end, now);
            for (UnitHistory* u : units) {
                const EntityHistory* copy = vp.reader.history(u->id());
                ASSERT_TRUE(copy) << "entity " << u->id();
                // -1 means no difference. The comparison stops at end because the world may
                // already hold later data: at tick 19 unit 1 is retired at 2000 + 200 = 2200,
                // while the end of time becomes 2100.
                EXPECT_EQ(u->earliestDifference(*copy, u->allFieldsMask(), 0, end), -1)
                    << "tick " << tick << ", entity " << u->id() << ", range [0, " << end << "]";
            }
        }
    }
    expectReaderMatchesMirrors(*c.connection->viewpoint(0), vp.reader);
}

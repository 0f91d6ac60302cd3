// Replays and saves: the stream written from the served copy and read back
// as a replay or as a save trimmed to a resume time, the information JSON,
// and the trim that restarts a sim from the served history.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "history/HistoryWorld.h"
#include "net/GzipWriteMsgPipe.h"
#include "net/IStreamMsgPipe.h"
#include "net/TrelProtoPipe.h"
#include "server/tests/GameServerFixture.h"
#include "sim/armies/SimArmy.h"
#include "sim/testing/TestEntity.h"
#include "sim/world/Sim.h"
#include "trelproto/records/HistorySnapshot.h"
#include "trelproto/records/ReplayHeader.h"
#include "trelproto/records/SimResumeState.h"
#include "vorl/fs/GZipCompressor.h"
#include "vorl/fs/GZipInputStream.h"

namespace {

// The stream as the application frames it: gzip of length-prefixed messages.
std::string writeStream(const std::function<bool(netutil::TrelProtoPipe&)>& write, bool* ok = nullptr)
{
    std::string bytes;
    std::unique_ptr<vorl::GZipCompressor> gz = vorl::GZipCompressor::create(
        [&bytes](const uint8_t* b, size_t n) { bytes.append(reinterpret_cast<const char*>(b), n); });
    {
        netutil::GzipWriteMsgPipe frames(gz);
        netutil::TrelProtoPipe pipe(frames);
        const bool written = write(pipe);
        if (ok)
            *ok = written;
    }
    gz->finish();
    return bytes;
}

template <class F> auto readStream(const std::string& bytes, F&& read)
{
    std::istringstream in(bytes);
    vorl::GZipInputStream inflated(in);
    netutil::IStreamMsgPipe frames(inflated);
    netutil::TrelProtoPipe pipe(frames);
    return read(pipe);
}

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

// A finished game: entities spawned at 0 (one retiring at 20000 ms, one at
// 40000 ms) and one spawned at 45000 ms, played to 60000 ms.
struct FinishedGame {
    GameServerFixture f;
    uint32_t early = 0, retiresAt20 = 0, retiresAt40 = 0, late = 0;
    FinishedGame()
    {
        f.createSim();
        early = addEntity(*f.server);
        retiresAt20 = addEntity(*f.server, 20000);
        retiresAt40 = addEntity(*f.server, 40000);
        f.step(450);
        late = addEntity(*f.server);
        f.step(150);
        f.settleUpdates();
    }
    std::string write(ky::Json& info)
    {
        bool ok = false;
        std::string bytes = writeStream([&](netutil::TrelProtoPipe& p) { return f.server->writeReplay(p, info); }, &ok);
        EXPECT_TRUE(ok);
        return bytes;
    }
};

}  // namespace

TEST(GameServerReplay, AWrittenReplayReadsBackAsTheServedHistory)
{
    FinishedGame game;
    ASSERT_EQ(game.f.server->historyEndTime(), 60000);
    game.f.server->setConfig(ky::Json("summary"), ky::Json("full config"));
    game.f.server->setGame(ky::Json("game record"));
    ky::Json info = ky::Json::makeObject();
    info.set("mine", ky::Json(1.0));
    const std::string bytes = game.write(info);
    // The caller's information keeps the summary and the description only.
    EXPECT_TRUE(info.has("config_summary"));
    EXPECT_FALSE(info.has("config"));
    EXPECT_FALSE(info.has("game"));
    for (const char* key : {"endOfTime", "armies", "required_content", "mine"})
        EXPECT_TRUE(info.has(key)) << key;
    EXPECT_DOUBLE_EQ(info.get("endOfTime").toNumber(), 60.0);

    GameServerFixture viewer;
    ky::Json read;
    ASSERT_TRUE(readStream(bytes, [&](netutil::TrelProtoPipe& p) { return viewer.server->loadReplay(p, read); }));
    EXPECT_FALSE(viewer.server->hasSim());
    EXPECT_TRUE(viewer.server->hasHistoryServer());
    EXPECT_EQ(viewer.server->historyEndTime(), 60000);
    for (uint32_t id : {game.early, game.retiresAt20, game.retiresAt40, game.late})
        EXPECT_TRUE(viewer.server->servedHoldsForTest(id)) << id;
    // The stream carries everything, plus whether mods came with it.
    for (const char* key : {"config_summary", "config", "game", "mine", "hasMods", "armies"})
        EXPECT_TRUE(read.has(key)) << key;
    EXPECT_FALSE(read.get("hasMods").toBool(true));
    EXPECT_TRUE(viewer.log.contains("Replay Header outInfoJson : "));

    // A second load onto a server that has a history is refused.
    try {
        readStream(bytes, [&](netutil::TrelProtoPipe& p) { return viewer.server->loadReplay(p, read); });
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "game already has a history");
    }
}

TEST(GameServerReplay, OnlyVersionsOneAndTwoAreRead)
{
    for (uint32_t version : {0u, 3u, 99u}) {
        const std::string bytes = writeStream([&](netutil::TrelProtoPipe& p) {
            ReplayHeader header;
            header.version = version;
            return p.send(header) && p.send(HistoryHeader{0, 0});
        });
        GameServerFixture f;
        ky::Json info;
        EXPECT_FALSE(readStream(bytes, [&](netutil::TrelProtoPipe& p) { return f.server->loadReplay(p, info); }))
            << version;
        EXPECT_FALSE(f.server->hasHistoryServer());
    }
    // An empty stream and a header alone are no replays either.
    GameServerFixture f;
    ky::Json info;
    EXPECT_FALSE(readStream(writeStream([](netutil::TrelProtoPipe&) { return true; }),
                            [&](netutil::TrelProtoPipe& p) { return f.server->loadReplay(p, info); }));
}

TEST(GameServerReplay, ASnapshotCountIsAClaimNotAnAllocation)
{
    // A version 1 stream (no resume state) claiming four billion snapshots
    // and holding none loads as an empty history.
    const std::string bytes = writeStream([](netutil::TrelProtoPipe& p) {
        ReplayHeader header;
        header.version = 1;
        header.infoJson = "{\"from\":\"elsewhere\"}";
        return p.send(header) && p.send(HistoryHeader{5000, 0xFFFFFFFFu});
    });
    GameServerFixture f;
    ky::Json info;
    ASSERT_TRUE(readStream(bytes, [&](netutil::TrelProtoPipe& p) { return f.server->loadReplay(p, info); }));
    EXPECT_EQ(f.server->historyEndTime(), 5000);
    EXPECT_EQ(info.get("from").toString(), "elsewhere");
}

TEST(GameServerReplay, ASaveResumesAtTheChosenTimeWithinItsValidRange)
{
    FinishedGame game;
    ky::Json info = ky::Json::makeObject();
    ky::Json save = ky::Json::makeObject();
    ky::Json range = ky::Json::makeArray();
    range.push_back(ky::Json(10000.0));
    range.push_back(ky::Json(50000.0));
    save.set("valid_range", range);
    info.set("save", save);
    const std::string ranged = game.write(info);
    ky::Json plain = ky::Json::makeObject();
    const std::string unranged = game.write(plain);

    struct Case {
        const std::string* bytes;
        float seconds;
        int32_t resumeAt;
    } cases[] = {
        {&ranged, 70, 50000}, {&ranged, 5, 10000}, {&ranged, 30, 30000},
        {&unranged, -1, 60000}, {&unranged, 30, 30000},
        {&unranged, std::numeric_limits<float>::quiet_NaN(), 60000},
    };
    for (const Case& c : cases) {
        GameServerFixture f;
        ky::Json read;
        ASSERT_TRUE(readStream(*c.bytes, [&](netutil::TrelProtoPipe& p) { return f.server->loadSave(p, read, c.seconds); }))
            << c.seconds;
        EXPECT_EQ(f.server->simHistoryEndForTest(), c.resumeAt) << c.seconds;
        EXPECT_FALSE(f.server->hasHistoryServer());
    }

    // At 30000 ms: the one retired at 20000 keeps its retirement, the one
    // retired at 40000 lives again up to the cut, the late one is absent.
    GameServerFixture f;
    ky::Json read;
    ASSERT_TRUE(readStream(unranged, [&](netutil::TrelProtoPipe& p) { return f.server->loadSave(p, read, 30); }));
    EXPECT_EQ(f.server->simHistoryRetireForTest(game.early), -1);
    EXPECT_NE(f.server->simHistoryRetireForTest(game.retiresAt20), -1);
    EXPECT_LE(f.server->simHistoryRetireForTest(game.retiresAt20), 30000);
    EXPECT_EQ(f.server->simHistoryRetireForTest(game.retiresAt40), -1);
    EXPECT_EQ(f.server->simHistoryRetireForTest(game.late), -2);
}

// What the sim wrote ahead of its time stays when a save resumes at its own
// end; a resume before it cuts it as any later key.
TEST(GameServerReplay, ASavesOwnEndIsNotCut)
{
    FinishedGame game;
    game.f.server->runOnSimThreadForTest([&](Sim& sim) {
        EntityHistory* h = sim.world().historyWorld->history(game.early);
        h->setRetireTime(62000);  // as a round that hit at 61900 ms would note it
        h->markChanged();
        h->noteMutation(62000, kHistoryEndOfTime, kRetireTimeBit);
    });
    game.f.settleUpdates();
    ky::Json info = ky::Json::makeObject();
    const std::string bytes = game.write(info);
    const struct {
        float seconds;
        int32_t retire;
    } cases[] = {{-1, 62000}, {60, 62000}, {59.9f, -1}, {30, -1}};
    for (const auto& c : cases) {
        GameServerFixture f;
        ky::Json read;
        ASSERT_TRUE(readStream(bytes, [&](netutil::TrelProtoPipe& p) { return f.server->loadSave(p, read, c.seconds); }));
        EXPECT_EQ(f.server->simHistoryRetireForTest(game.early), c.retire) << c.seconds;
    }
}

// Past 2^24 ms (4.7 h) a float no longer holds every ms: a save's own end
// and the times of its range resume exactly.
TEST(GameServerReplay, ALongGamesSaveResumesAtItsExactTime)
{
    const struct {
        int32_t end;
        float seconds;
        double rangeEnd;  // -1: no range
        int32_t resumeAt;
    } cases[] = {
        {18000001, -1, -1, 18000001},
        {2147000033, -1, -1, 2147000033},
        {2147000033, -1, 2000000001, 2000000001},
        {18000001, 40000, -1, 18000001},
    };
    for (const auto& c : cases) {
        const std::string bytes = writeStream([&](netutil::TrelProtoPipe& p) {
            ReplayHeader header;
            header.version = 2;
            if (c.rangeEnd >= 0)
                header.infoJson = "{\"save\": {\"valid_range\": [0, " + std::to_string(int64_t(c.rangeEnd)) + "]}}";
            return p.send(header) && p.send(HistoryHeader{c.end, 0}) && p.send(SimResumeState{});
        });
        GameServerFixture f;
        ky::Json info;
        ASSERT_TRUE(readStream(bytes, [&](netutil::TrelProtoPipe& p) { return f.server->loadSave(p, info, c.seconds); }));
        EXPECT_EQ(f.server->simHistoryEndForTest(), c.resumeAt) << c.end << " at " << c.seconds;
    }
}

// A game resumed near the end of int32 sim time plays to its last tick and
// no further: the sim stays paused there, the end is logged once and the
// driver hears of it (the server game then shuts the sim down).
TEST(GameServerReplay, ASimNearTheEndOfTimeStopsAtItsLastTick)
{
    const int32_t start = Sim::kLastTickEnd - 250;
    const std::string bytes = writeStream([&](netutil::TrelProtoPipe& p) {
        ReplayHeader header;
        header.version = 2;
        return p.send(header) && p.send(HistoryHeader{start, 0}) && p.send(SimResumeState{});
    });
    GameServerFixture f;
    ky::Json info;
    ASSERT_TRUE(readStream(bytes, [&](netutil::TrelProtoPipe& p) { return f.server->loadSave(p, info, -1); }));
    f.server->createSimFromSave();
    f.server->simSync();
    ASSERT_TRUE(f.noticed("created 0"));
    ASSERT_EQ(f.server->historyEndTime(), start);
    f.step(5);
    EXPECT_EQ(f.server->historyEndTime(), start + 200) << "two ticks, the second ending 50 ms before the last time";
    EXPECT_TRUE(f.noticed("out of time"));
    EXPECT_EQ(f.log.count("the sim's time ends at"), 1u);
    f.server->setPaused(false);
    f.simClock->advance(1.0);
    f.step(2);
    EXPECT_TRUE(f.server->isPaused());
    EXPECT_EQ(f.server->historyEndTime(), start + 200);
    EXPECT_EQ(f.log.count("the sim's time ends at"), 1u);
    f.server->simShutdown();
    f.settleUpdates();
    EXPECT_TRUE(f.noticed("shutdown"));
}

TEST(GameServerReplay, NonFiniteValidRangeBoundsCountAsAbsent)
{
    FinishedGame game;
    ky::Json info = ky::Json::makeObject();
    ky::Json save = ky::Json::makeObject();
    // JSON text cannot hold NaN; a range of the wrong kinds reads as absent too.
    ky::Json range = ky::Json::makeArray();
    range.push_back(ky::Json("ten"));
    range.push_back(ky::Json());
    save.set("valid_range", range);
    info.set("save", save);
    const std::string bytes = game.write(info);
    GameServerFixture f;
    ky::Json read;
    ASSERT_TRUE(readStream(bytes, [&](netutil::TrelProtoPipe& p) { return f.server->loadSave(p, read, 45); }));
    EXPECT_EQ(f.server->simHistoryEndForTest(), 45000);
}

TEST(GameServerReplay, TheTrimCutsAtWholeTenthsOfASecond)
{
    struct Case {
        float seconds;
        int32_t cut;
    } cases[] = {{12.37f, 12300}, {0.0f, 0}, {0.09f, 0}, {-1.0f, -1}, {-5.0f, 0},
                 {std::numeric_limits<float>::infinity(), -1}};
    for (const Case& c : cases)
        EXPECT_EQ(GameServerImpl::trimTimeForTest(c.seconds), c.cut) << c.seconds;
}

TEST(GameServerReplay, TheTrimRestartsASimFromTheServedHistory)
{
    GameServerFixture f;
    GameServerImpl& s = *f.server;
    f.createSim();
    uint32_t first = 0, second = 0;
    s.runOnSimThreadForTest([&](Sim& sim) { first = SimArmy::create(&sim.world(), "first", 0, 0xff0000ffu, 0xffffffffu, "")->id(); });
    f.step(30);
    s.runOnSimThreadForTest([&](Sim& sim) { second = SimArmy::create(&sim.world(), "second", 1, 0xff00ff00u, 0xffffffffu, "")->id(); });
    f.step(30);
    f.settleUpdates();
    EXPECT_THROW(s.trimHistoryAndStartSim(2.07f), std::runtime_error);  // a sim still runs
    s.simShutdown();
    f.settleUpdates();
    ASSERT_TRUE(f.noticed("shutdown"));
    s.trimHistoryAndStartSim(2.07f);
    EXPECT_TRUE(s.hasSim());
    EXPECT_EQ(s.historyEndTime(), 2000);
    EXPECT_TRUE(s.servedHoldsForTest(first));
    EXPECT_FALSE(s.servedHoldsForTest(second));
    s.simSync();
    EXPECT_TRUE(f.noticed("created 1"));
    EXPECT_FALSE(f.log.contains("cannot create the sim"));
    EXPECT_TRUE(f.log.contains("GameServerImpl::trimHistoryAndStartSim 2.07"));
    // The new sim goes on from the cut.
    f.step(3);
    f.settleUpdates();
    EXPECT_EQ(s.historyEndTime(), 2300);
}

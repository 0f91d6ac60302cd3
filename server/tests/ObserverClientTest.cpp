// The observer client against a running game server on loopback, with the
// test playing the game rules' part (full vision for the observer, the
// "game_over" text, the replay file): it reports a progress line per sim
// minute, reads the replay back, and its stream copy of [0, end] equals the
// replay's histories before it says done. A replay of another moment is
// found different; damaged replay files are refused with a reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "ConnectionFixture.h"
#include "EvaluatorTestSupport.h"
#include "history/UnitHistory.h"
#include "ky/BitVec.h"
#include "net/GzipWriteMsgPipe.h"
#include "net/TrelProtoPipe.h"
#include "physics/WorldLayer.h"
#include "server/app/ReplayFiles.h"
#include "server/history/StreamRecords.h"
#include "server/observer/ObserverClient.h"
#include "server/observer/ReplayHistories.h"
#include "server/observer/WakeTicker.h"
#include "trelproto/records/Stances.h"
#include "trelproto/records/UnitEvents.h"
#include "server/testing/StreamReader.h"
#include "sim/armies/SimArmy.h"
#include "sim/tests/OrderTestSupport.h"
#include "sim/entities/FactoryObjectBinding.h"
#include "sim/units/SimUnit.h"
#include "sim/world/Sim.h"
#include "specs/UnitSpec.h"
#include "vorl/fs/GZipCompressor.h"

namespace {

using namespace servertest;

class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        root = std::filesystem::temp_directory_path() / ("qvobserver-" + std::to_string(rd()));
        std::filesystem::create_directories(root);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string file(const std::string& name) const { return (root / name).string(); }

private:
    std::filesystem::path root;
};

// A replay file as the server writes one: the magic, then the game server's
// records as frames, all in one gzip member.
bool writeReplayFile(GameServer& server, const std::string& path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::unique_ptr<vorl::GZipCompressor> gzip = vorl::GZipCompressor::create(
        [&out](const uint8_t* bytes, size_t n) { out.write(reinterpret_cast<const char*>(bytes), std::streamsize(n)); });
    gzip->write("QVR0", 4);
    bool ok = false;
    {
        netutil::GzipWriteMsgPipe frames(gzip);
        netutil::TrelProtoPipe typed(frames);
        ky::Json info = ky::Json::makeObject();
        ok = server.writeReplay(typed, info);
    }
    gzip->finish();
    return ok && bool(out);
}

std::string gameOverText(const std::string& replay)
{
    ky::Json result = ky::Json::makeObject();
    result.set("winner", ky::Json("red"));
    result.set("reason", ky::Json("last army standing"));
    result.set("time", ky::Json(70.0));
    ky::Json payload = ky::Json::makeObject();
    payload.set("result", result);
    payload.set("replay", ky::Json(replay));
    return ObserverClient::messageText("game_over", payload);
}

struct ObservedGame {
    ConnectionFixture f;
    TempDir dir;

    ObservedGame()
    {
        SimHarnessOptions world = ordertest::orderWorld();
        for (auto& [path, text] : world.files)
            f.content.write(path, text);
        SystemConfig config;
        config.system_name = "observer test";
        config.planet_configs = world.planets;
        f.server->createSim(config, config);
        f.server->simSync();
        // The game rules' part: two armies with a rover each.
        f.server->simThread().enqueue([this] {
            SimWorld& w = f.server->sim()->world();
            const UnitSpec* spec = loadUnitSpec(f.content.specLib(), ordertest::kRover, "test");
            ASSERT_NE(spec, nullptr);
            for (int a = 0; a < 2; ++a) {
                SimArmy* army = SimArmy::create(&w, a ? "blue" : "red", uint32_t(a), 0xff0000ffu, 0xffffffffu, "").get();
                SimUnit::create(&w, army, spec, w.now(), w.planets[0].get(), unittest::ground(float(a) * 30.0f),
                                ky::Quat<float>{}, WL_LandHorizontal, true);
            }
        });
        f.server->simSync();
    }

    void step(int ticks)
    {
        for (int i = 0; i < ticks; ++i)
            f.server->step();
        do {
            f.simClock->sync();
            f.server->simSync();
        } while (f.server->pendingStepsForTest() > 0);
        f.server->simSync();
    }
    // A rover more, so that a later time has something the earlier lacks.
    void addRover(int army = 0)
    {
        f.server->simThread().enqueue([this, army] {
            SimWorld& w = f.server->sim()->world();
            const UnitSpec* spec = loadUnitSpec(f.content.specLib(), ordertest::kRover, "test");
            SimUnit::create(&w, w.armies[size_t(army)].get(), spec, w.now(), w.planets[0].get(),
                            unittest::ground(army ? 60.0f : -30.0f), ky::Quat<float>{}, WL_LandHorizontal, true);
        });
        f.server->simSync();
    }
    // A factory binding between red's two rovers: a history the stream
    // never sends to clients.
    void bindRovers()
    {
        f.server->simThread().enqueue([this] {
            SimWorld& w = f.server->sim()->world();
            SimEntity* first = w.armies[0]->units.nextItem()->item();
            SimEntity* last = w.armies[0]->units.prevItem()->item();
            FactoryObjectBinding::create(&w, first, last, 0);
        });
        f.server->simSync();
    }
    // The army's newest unit's history is closed 100 ms after now.
    void retireNewestAfterTheEnd(int army)
    {
        f.server->simThread().enqueue([this, army] {
            SimWorld& w = f.server->sim()->world();
            SimUnit* u = w.armies[size_t(army)]->units.prevItem()->item();
            EntityHistory* h = u->history();
            h->setRetireTime(w.now() + 100);
            h->markChanged();
            h->noteMutation(w.now() + 100, kHistoryEndOfTime, kRetireTimeBit);
        });
        f.server->simSync();
    }
    // The army's newest unit dies of red's fire.
    void killNewest(int army)
    {
        f.server->simThread().enqueue([this, army] {
            SimWorld& w = f.server->sim()->world();
            SimUnit* u = w.armies[size_t(army)]->units.prevItem()->item();
            u->lastDamageArmy = 0;
            u->adjustHealth(&w, -1e6f, w.now());
        });
        f.server->simSync();
    }
};

struct Watch {
    ObserverResult result;
    std::vector<std::string> lines;
    std::mutex mutex;
    std::condition_variable printed;
    std::thread thread;

    Watch(ConnectionFixture& f, int attempts, const std::string& differenceDir = "")
    {
        ObserverOptions o;
        o.port = f.port;
        o.verifyAttempts = attempts;
        o.differenceDir = differenceDir;
        o.print = [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(mutex);
            lines.push_back(line);
            printed.notify_all();
        };
        thread = std::thread([this, &f, o] { result = ObserverClient(*f.sockets, *f.clientClock, o).run(); });
    }
    // Until a line holding `text` was printed (bounded against a hung build).
    bool waitForLine(const std::string& text)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return printed.wait_for(lock, std::chrono::seconds(60), [&] {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.find(text) != std::string::npos; });
        });
    }
    ~Watch()
    {
        if (thread.joinable())
            thread.join();
    }
};

// The rules' answer to a login: every army visible, no control.
ky::Ref<GameServer::Connection> observe(ConnectionFixture& f)
{
    ky::Ref<GameServer::Connection> c = f.waitForNotice("connected");
    if (c) {
        ky::BitVec bits;
        bits.reserveWords(4);
        for (size_t w = 0; w < 4; ++w)
            bits.words()[w] = ~0u;
        c->setArmyVisionBits(bits);
    }
    return c;
}

TEST(ObserverClient, ReportsEachSimMinuteAndItsCopyEqualsTheReplayAtGameOver)
{
    ObservedGame g;
    Watch watch(g.f, 5);
    ky::Ref<GameServer::Connection> observer = observe(g.f);
    ASSERT_TRUE(observer);
    g.step(300);
    g.addRover();
    g.bindRovers();
    g.addRover(1);
    g.step(200);
    g.killNewest(1);
    g.step(199);  // 70 s: one sim minute passed
    ASSERT_TRUE(watch.waitForLine("observer: sim 1:00"));
    g.step(1);
    // A key past the replay's end of time (as a shot fired in the last tick
    // retires after it), which no request for the game brings.
    g.retireNewestAfterTheEnd(0);
    const std::string replay = g.dir.file("game.qvr.gz");
    ASSERT_TRUE(writeReplayFile(*g.f.server, replay));
    observer->sendMessage(gameOverText(replay));

    ky::Ref<GameServer::Connection> from = g.f.waitForNotice("message");
    ASSERT_EQ(from, observer);
    std::string said;
    for (auto& n : g.f.driver.notices)
        if (n.what == "message")
            said = n.text;
    EXPECT_EQ(ObserverClient::parseMessage(said).get("message_type").toString(), "done");
    EXPECT_TRUE(ObserverClient::parseMessage(said).get("payload").get("verified").toBool(false)) << said;
    observer->close();  // as the server's exit does
    watch.thread.join();

    const ObserverResult& r = watch.result;
    EXPECT_TRUE(r.loggedIn);
    EXPECT_TRUE(r.gameOver);
    EXPECT_TRUE(r.verified) << r.failure;
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.replay, replay);
    EXPECT_EQ(r.result.get("winner").toString(), "red");
    EXPECT_GE(r.histories, 6u) << "two armies, four rovers and the planet";
    EXPECT_EQ(r.progressLines, 1);
    bool minute = false, over = false;
    for (const std::string& line : watch.lines) {
        minute |= line.starts_with("observer: sim 1:00, ") &&
                  line.ends_with("x real time | red: 2 units, 0 lost, metal 0 | blue: 1 unit, 1 lost, metal 0");
        over |= line == "observer: game over: red wins (last army standing) at 1:10";
    }
    EXPECT_TRUE(minute && over) << ::testing::PrintToString(watch.lines);
}

TEST(ObserverClient, AReplayOfAnotherMomentIsFoundDifferent)
{
    ObservedGame g;
    g.step(20);
    const std::string replay = g.dir.file("early.qvr.gz");
    ASSERT_TRUE(writeReplayFile(*g.f.server, replay));
    g.addRover();
    g.step(20);
    const std::string differences = g.dir.file("differences");
    std::filesystem::create_directories(differences);
    Watch watch(g.f, 1, differences);
    ky::Ref<GameServer::Connection> observer = observe(g.f);
    ASSERT_TRUE(observer);
    g.step(1);
    observer->sendMessage(gameOverText(replay));
    ASSERT_TRUE(g.f.waitForNotice("message"));
    observer->close();
    watch.thread.join();
    EXPECT_TRUE(watch.result.gameOver);
    EXPECT_FALSE(watch.result.verified);
    EXPECT_NE(watch.result.failure.find("differs from the replay"), std::string::npos) << watch.result.failure;

    // The first differing entity's two timelines are left in the folder:
    // both name the entity, and they differ.
    const std::string failure = watch.result.failure;
    const size_t at = failure.find("entity ");
    ASSERT_NE(at, std::string::npos) << failure;
    const std::string id = std::to_string(std::stoul(failure.substr(at + 7)));
    auto read = [&](const std::string& name) {
        std::ifstream in(differences + "/" + name + "-" + id + ".txt");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string streamed = read("stream"), expected = read("replay");
    EXPECT_FALSE(streamed.empty());
    EXPECT_FALSE(expected.empty());
    EXPECT_NE(streamed, expected);
    EXPECT_TRUE(watch.waitForLine("observer: the first differing timelines: " + differences + "/stream-" + id + ".txt"))
        << ::testing::PrintToString(watch.lines);
}

// The comparison covers what the stream sends an observer of every army: a
// unit of army 0, alive until 100 ms (code 4), dead from then on (code 5):
// of a dead unit the stream sends its placement, motion and events, not the
// stance or order it took in the tick it died; nothing after the game's end
// (300 ms) is compared.
TEST(ObserverClient, TheCopyIsComparedInTheFieldsTheStreamSends)
{
    auto codes = [](uint32_t code) {
        ky::BitVec b;
        b.reserveWords(1);
        b.words()[0] = code;
        return b;
    };
    struct Change {
        int32_t at;
        bool stance;  // else an event
    };
    struct Case {
        const char* name;
        std::vector<Change> replayOnly;  // what the copy lacks
        int32_t expected;
    };
    const Case cases[] = {
        {"equal copies", {}, -1},
        {"a stance taken in the tick it died", {{100, true}}, -1},
        {"a stance taken while it lived", {{50, true}}, 50},
        {"an event in the tick it died", {{100, false}}, 100},
        {"an event after the end of the game", {{400, false}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        evaltest::OwningWorld replay, copy;
        auto unit = [&](evaltest::OwningWorld& w, bool all) -> UnitHistory& {
            auto& u = w.add<UnitHistory>(0, "/qv/units/skirmisher/skirmisher.json", 0u);
            u.movementStance.appendStep(&u, SimUnit::kMovementStanceMask, 0, MovementStance::HoldPosition);
            u.observabilityFlags.appendStep(&u, SimUnit::kObservabilityFlagsMask, 0, codes(4));
            auto changes = [&](bool before) {
                for (const Change& ch : c.replayOnly) {
                    if (!all || (ch.at <= 100) != before)
                        continue;
                    if (ch.stance)
                        u.movementStance.appendStep(&u, SimUnit::kMovementStanceMask, ch.at, MovementStance::Maneuver);
                    else
                        u.events.appendEvent(&u, SimUnit::kEventsMask, ch.at, UnitEvent::Fired);
                }
            };
            changes(true);
            u.events.appendEvent(&u, SimUnit::kEventsMask, 100, UnitEvent::Died);
            u.observabilityFlags.appendStep(&u, SimUnit::kObservabilityFlagsMask, 100, codes(5));
            changes(false);
            return u;
        };
        const UnitHistory& expected = unit(replay, true);
        const UnitHistory& held = unit(copy, false);
        ky::BitVec vision;
        vision.setFirstBits(1);
        EXPECT_EQ(ObserverClient::earliestStreamedDifference(expected, held, vision, 300), c.expected);
    }
}

TEST(ObserverClient, DamagedReplayFilesAreRefusedWithAReason)
{
    ObservedGame g;
    g.step(10);
    const std::string good = g.dir.file("good.qvr.gz");
    ASSERT_TRUE(writeReplayFile(*g.f.server, good));
    std::ifstream in(good, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    {
        ReplayHistories h;
        EXPECT_EQ(h.read(good), "");
        EXPECT_GT(h.historyCount(), 0u);
    }
    std::vector<uint8_t> inflated;
    vorl::gunzipBuffer(std::vector<uint8_t>(bytes.begin(), bytes.end()), inflated, size_t(1) << 30);
    std::string plain(inflated.begin(), inflated.end());
    std::string wrongMagic = plain;
    wrongMagic[3] = '1';

    struct Case {
        const char* name;
        std::string bytes;
        const char* why;
    };
    const Case cases[] = {
        {"cut.qvr.gz", bytes.substr(0, bytes.size() / 2), "does not inflate"},
        {"none.qvr.gz", "", "does not inflate"},
        {"magic.qvr", wrongMagic, "not a replay"},
        {"short.qvr", plain.substr(0, plain.size() - 3), "damaged"},
        {"upper.QVR.GZ", bytes, ""},
        {"plain.qvr", plain, ""},
    };
    for (const Case& c : cases) {
        const std::string path = g.dir.file(c.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        ReplayHistories h;
        const std::string error = h.read(path);
        if (!*c.why) {
            EXPECT_EQ(error, "") << c.name;
        } else {
            EXPECT_NE(error.find(c.why), std::string::npos) << c.name << ": " << error;
            EXPECT_EQ(h.historyCount(), 0u) << c.name;
        }
    }
    ReplayHistories missing;
    EXPECT_NE(missing.read(g.dir.file("absent.qvr.gz")).find("cannot open"), std::string::npos);
}

// The --load-replay path: a replay file read through the server game's
// files into a server without a sim, served to an observer with full vision.
struct LoadedReplay : ReplayFiles::Host {
    ConnectionFixture f;
    ReplayHistories histories;
    int exits = 0;

    explicit LoadedReplay(const std::string& path)
    {
        ReplayFiles files(*this, {std::nullopt, std::nullopt, path});
        files.read(path);
        EXPECT_EQ(exits, 0);
        EXPECT_EQ(histories.read(path), "");
    }
    GameServer* gameServer() override { return f.server.get(); }
    ky::Json describeValidRange() override { return ky::Json::makeObject(); }
    bool saveScriptState(netutil::TrelProtoPipe&) override { return false; }
    bool loadScriptState(netutil::TrelProtoPipe&) override { return false; }
    void requestExit() override { ++exits; }
};

TEST(ObserverClient, ALoadedReplayStreamsExactlyItsHistories)
{
    // A minute of a game: the planet orbits, so its curves change at every
    // tick, and a rover comes at 30 s.
    TempDir dir;
    const std::string replay = dir.file("loaded.qvr.gz");
    {
        ObservedGame g;
        g.step(300);
        g.addRover();
        g.step(300);
        ASSERT_TRUE(writeReplayFile(*g.f.server, replay));
    }

    // Whether the viewpoint asks for [0, end] at once or first holds [0, 0]
    // alone and then grows to the end, its copy ends equal to the replay in
    // every field: a planet spawned in the narrow window gets the rest of its
    // velocity and celestial state as the window grows.
    for (const bool grown : {false, true}) {
        SCOPED_TRACE(grown ? "grown from [0, 0]" : "[0, end] at once");
        LoadedReplay loaded(replay);
        ASSERT_TRUE(loaded.f.server->hasHistoryServer());
        const int32_t end = loaded.histories.endOfTime();
        ASSERT_EQ(end, 60000);
        TestClient& client = loaded.f.client();
        ASSERT_TRUE(client.login(loaded.f.port, "observer", R"({"observer": true})"));
        ASSERT_TRUE(observe(loaded.f));
        ASSERT_TRUE(client.waitForMember(ServerMessage::SimCreated));
        WakeTicker ticker(client, std::chrono::milliseconds(20));
        const int vp = client.openViewpoint("timescope");
        ASSERT_GE(vp, 0);
        ASSERT_TRUE(client.sendViewpointRequest(vp, historystream::seekRequest(0, 0.0f)));
        if (grown) {
            uint64_t atZero = 0;
            for (uint64_t id = 0; id < loaded.histories.world().tableSize(); ++id)
                if (const EntityHistory* h = loaded.histories.world().history(uint32_t(id)))
                    atZero += h->spawnTime() <= 0;
            ASSERT_TRUE(client.sendViewpointRequest(vp, historystream::timeRequest(0)));
            ASSERT_TRUE(client.waitForStream(vp, [&](const historytest::StreamReader& s) {
                return s.validStart == 0 && s.validEnd == 0 && s.heldCount() == atZero;
            }));
        }
        ASSERT_TRUE(client.sendViewpointRequest(vp, historystream::timeRequest(end)));
        // Until the copy equals the replay, or nothing came for two seconds.
        std::string difference;
        int64_t lastSeen = -1;
        int quiet = 0;
        client.waitForStream(vp, [&](const historytest::StreamReader& s) {
            quiet = s.recordCount == lastSeen ? quiet + 1 : 0;
            lastSeen = s.recordCount;
            difference = s.validStart != 0 || s.validEnd < end
                             ? "the range never covered [0, end]"
                             : ObserverClient::differenceFromReplay(s, loaded.histories);
            return difference.empty() || quiet >= 100;
        });
        EXPECT_EQ(difference, "");
    }
}

}  // namespace

// The stock rules (server/media/server-script/main.js) in the built server
// program, headless on the small test system and the simulated clock, as
// child processes: a save made over the HTTP control API while the game
// runs, resumed by "--load-replay <save> --resume", goes on as the game that
// never stopped; the AIs of a fixed seed play the game to a winner; one
// save resumed at 1 and at 8 threads, the AI on, is one game; and the
// operator's commands, in any order, leave the server running or exiting in
// order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "history/ArmyHistory.h"
#include "history/EntityHistory.h"
#include "history/EntityHistoryFactory.h"
#include "ky/Cores.h"
#include "ky/Json.h"
#include "ky/WaitMinder.h"
#include "net/SocketFactory.h"
#include "posix/HttpTestClient.h"
#include "posix/ServerProcess.h"
#include "server/history/StreamRecords.h"
#include "server/observer/ReplayHistories.h"
#include "server/testing/TestClient.h"
#include "vorl/fs/GZipCompressor.h"

namespace {

using servertest::ServerProcess;
using servertest::TempFolder;

// The stock game on the test system, starting at once, exiting at game over.
std::vector<std::string> stockGame(const std::string& out, const std::vector<std::string>& more)
{
    std::vector<std::string> arguments = {"--headless",   "--no-players", "--test-config",
                                          "--no-waiting", "--port=" + std::to_string(servertest::freeLoopbackPort()),
                                          "--output-dir=" + out, "--gameover-timeout", "0"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// What "/api/status" says of the sim: its time (-1 without a sim or an
// answer) and whether it is paused.
struct SimStatus {
    int32_t time = -1;
    bool paused = false;
};

SimStatus simStatus(uint16_t httpPort)
{
    SimStatus s;
    const servertest::HttpAnswer a = servertest::httpRequest(httpPort, "GET", "/api/status");
    if (a.status != 200)
        return s;
    try {
        const ky::Json sim = ky::Json::parse(a.body).get("sim");
        if (!sim.isNull()) {
            s.time = int32_t(sim.get("time").toNumber(-1));
            s.paused = sim.get("paused").toBool(false);
        }
    } catch (const std::exception&) {
    }
    return s;
}

constexpr int32_t kNoSave = INT32_MAX;

// A game that the operator saves at `atMs` of sim time (never with kNoSave):
// it pauses the game once it runs, steps it tick by tick to that time, saves
// it and lets it run on. Its save (save.qvr.gz) and its final replay
// (replay.qvr.gz) go to `out`.
struct SavedGame {
    TempFolder home{"qvstock"};
    std::string out = home.path("out");
    int exitCode = -1;
    bool saved = false;
    std::string output;

    SavedGame(int32_t atMs, const std::vector<std::string>& more)
    {
        const uint16_t httpPort = servertest::freeLoopbackPort();
        std::vector<std::string> arguments = stockGame(out, more);
        arguments.push_back("--http");
        ServerProcess run(home.path("data"), arguments, {"QV_HTTP_LISTEN=127.0.0.1:" + std::to_string(httpPort)});
        EXPECT_TRUE(run.started);
        EXPECT_TRUE(run.waitFor("HTTP control server listening"));
        auto post = [&](const char* path) {
            return servertest::httpRequest(httpPort, "POST", path).body == R"({"result":true})";
        };
        bool paused = false, gaveUp = false;
        // A game whose sim never comes fails here with the server's output
        // rather than at ctest's time-out (the server is killed with the run).
        const auto started = std::chrono::steady_clock::now();
        while (atMs != kNoSave && !paused && !run.exited()) {
            const SimStatus s = simStatus(httpPort);
            paused = s.time >= 0 && !s.paused && post("/api/sim_toggle_pause");
            if (!paused && std::chrono::steady_clock::now() - started > std::chrono::minutes(4)) {
                ADD_FAILURE() << "no sim ran within 4 minutes:\n" << run.output();
                gaveUp = true;
                break;
            }
        }
        // A step whose request was lost under load is asked for again; a
        // server that stops answering ends the stepping (the checks after
        // say what went wrong) instead of holding the suite.
        for (SimStatus s = simStatus(httpPort); paused && s.time >= 0 && s.time < atMs && !run.exited();) {
            post("/api/sim_step");
            const auto asked = std::chrono::steady_clock::now();
            for (const int32_t before = s.time; s.time == before && !run.exited();) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                s = simStatus(httpPort);
                if (s.time == before && std::chrono::steady_clock::now() - asked > std::chrono::seconds(10))
                    break;
            }
        }
        if (paused) {
            saved = post("/api/sim_save_replay");
            post("/api/sim_toggle_pause");
        }
        exitCode = gaveUp ? -1 : run.finish();
        output = run.output();
    }
    std::string save() const { return out + "/save.qvr.gz"; }
    std::string replay() const { return out + "/replay.qvr.gz"; }
};

// A game resumed from `save`; its replay goes to out/replay.qvr.gz.
struct ResumedGame {
    TempFolder home{"qvresumed"};
    std::string out = home.path("out");
    int exitCode = -1;
    std::string output;

    ResumedGame(const std::string& save, const std::vector<std::string>& more)
    {
        std::vector<std::string> arguments = stockGame(out, more);
        for (const std::string& a : {std::string("--load-replay"), save, std::string("--resume")})
            arguments.push_back(a);
        ServerProcess run(home.path("data"), arguments);
        EXPECT_TRUE(run.started);
        exitCode = run.finish();
        output = run.output();
    }
    std::string replay() const { return out + "/replay.qvr.gz"; }
};

// The line the rules log at game over ("Game over at 0:40: no winner (time limit)").
std::string gameOverLine(const std::string& output)
{
    const size_t at = output.find("Game over at ");
    return at == std::string::npos ? std::string() : output.substr(at, output.find('\n', at) - at);
}

// Empty when both replays hold the same histories, every field equal from
// `from` on (their spawn headers too), else the first difference.
std::string differenceFrom(const ReplayHistories& a, const ReplayHistories& b, int32_t from)
{
    if (a.endOfTime() != b.endOfTime())
        return "ends at " + std::to_string(a.endOfTime()) + " and " + std::to_string(b.endOfTime());
    const QVEntityHistoryFactory names;
    const uint64_t n = std::max(a.world().tableSize(), b.world().tableSize());
    for (uint64_t id = 0; id < n; ++id) {
        const EntityHistory* x = a.world().history(uint32_t(id));
        const EntityHistory* y = b.world().history(uint32_t(id));
        if (!x && !y)
            continue;
        const std::string what = "entity " + std::to_string(id) + " (" + names.typeName((x ? x : y)->type()) + ")";
        if (!x || !y)
            return what + " is in one replay only";
        EntityHistory::ByteArray hx, hy;
        x->writeHeader(hx);
        y->writeHeader(hy);
        if (x->type() != y->type() || hx != hy)
            return what + " differs in its header";
        const int32_t at = x->earliestDifference(*y, x->allFieldsMask(), from, kHistoryEndOfTime - 1);
        if (at >= 0)
            return what + " differs from " + std::to_string(at) + " ms";
    }
    return {};
}

struct Read {
    ReplayHistories histories;
    std::string error;
    explicit Read(const std::string& path) : error(histories.read(path)) {}
};

// A replay file's stream, inflated, with the one wall-clock stamp it holds
// (the save information's "utc_timestamp") set to 0.
std::string replayBytesLessTheStamp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> compressed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> inflated;
    const size_t n = vorl::gunzipBuffer(compressed, inflated, size_t(1) << 30);
    return std::regex_replace(std::string(inflated.begin(), inflated.begin() + ptrdiff_t(n)),
                              std::regex("\"utc_timestamp\":[0-9]+"), "\"utc_timestamp\":0");
}

// A game saved at `atMs`, played again (at most three times in all) when
// the operator's pause never caught it: with the sim running as fast as it
// can, a short game can be over in a few hundred milliseconds, before the
// first status request under load sees it. Such a game ran to its end
// unsaved and exited cleanly; anything else is kept for the checks.
std::unique_ptr<SavedGame> playSaved(int32_t atMs, const std::vector<std::string>& more)
{
    std::unique_ptr<SavedGame> game;
    for (int tries = 0; tries < 3; ++tries) {
        game = std::make_unique<SavedGame>(atMs, more);
        if (game->saved || game->exitCode != 0 || game->output.find("Game over at ") == std::string::npos)
            break;
    }
    return game;
}

// The 12-second game of seed 5, AI on, saved over HTTP at 5 s: one game
// for the tests that want a save of it, played the first time one asks.
const std::vector<std::string> kSeed5 = {"--seed", "5", "--time-limit", "12"};
const SavedGame& seed5SavedAt5s()
{
    static const std::unique_ptr<SavedGame> game = playSaved(5000, kSeed5);
    return *game;
}

// One seed is one game: played on one thread, on eight, and with a save
// over HTTP midway (a pause, a write, a resume), the three replays are the
// same bytes but for the save's wall-clock stamp, their headers and
// information included, and the game ends at the same tick with the same
// result.
TEST(StockRules, OneSeedIsOneGameSavedOrNotAtAnyThreadCount)
{
    const std::vector<std::string>& game = kSeed5;
    const SavedGame& saving = seed5SavedAt5s();
    std::vector<std::string> eightThreads = game;
    for (const char* a : {"--mt-enabled", "--max-threads", "8"})
        eightThreads.push_back(a);
    const SavedGame one(kNoSave, game), eight(kNoSave, eightThreads);
    for (const SavedGame* g : {&saving, &one, &eight}) {
        ASSERT_EQ(g->exitCode, 0) << g->output;
        EXPECT_NE(g->output.find("Game seed 5 (--seed)"), std::string::npos) << g->output;
    }
    ASSERT_TRUE(saving.saved) << saving.output;
    // The eight-thread game ticks on as many threads as it has cores, up to
    // eight (two on a 2-core machine): not on the sim thread alone.
    const unsigned hardware = unsigned(ky::usableCoreCount());
    if (hardware > 1) {
        const std::string line = "Multi-threaded sim: " + std::to_string(std::min(hardware, 8u)) + " threads";
        EXPECT_NE(eight.output.find(line), std::string::npos) << eight.output;
    }
    EXPECT_EQ(one.output.find("Multi-threaded sim"), std::string::npos) << one.output;
    const std::string bytes = replayBytesLessTheStamp(one.replay());
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(replayBytesLessTheStamp(eight.replay()) == bytes) << "at 8 threads";
    EXPECT_TRUE(replayBytesLessTheStamp(saving.replay()) == bytes) << "with a save";
    EXPECT_EQ(gameOverLine(one.output), "Game over at 0:12: no winner (time limit)");
    EXPECT_EQ(gameOverLine(eight.output), gameOverLine(one.output));
    EXPECT_EQ(gameOverLine(saving.output), gameOverLine(one.output));
}

// The stock AIs play the test system to a winner: the rules' line names the
// last army standing, and the replay's army statistics show units lost and
// enemy units destroyed on both sides. The time limit only bounds a game
// that no longer ends. (Seed 40 ends at 4:02, the soonest of seeds 1 to 72,
// which end between 4:02 and 10:19: this game is most of the suite's time.)
TEST(StockRules, TheTestGameOfAFixedSeedEndsWithAWinnerAfterLossesOnBothSides)
{
    SavedGame game(kNoSave, {"--seed", "40", "--time-limit", "1200"});
    ASSERT_EQ(game.exitCode, 0) << game.output;
    const std::regex won("Game over at [0-9]+:[0-9]{2}: (Warden|Raider) wins \\(last army standing\\)");
    EXPECT_TRUE(std::regex_match(gameOverLine(game.output), won)) << gameOverLine(game.output);
    Read replay(game.replay());
    ASSERT_EQ(replay.error, "");
    const int32_t end = replay.histories.endOfTime();
    int armies = 0;
    for (uint64_t id = 0; id < replay.histories.world().tableSize(); ++id) {
        const auto* a = dynamic_cast<const ArmyHistory*>(replay.histories.world().history(uint32_t(id)));
        if (!a)
            continue;
        ++armies;
        SCOPED_TRACE(a->name);
        ASSERT_FALSE(a->unitsLost.empty());
        ASSERT_FALSE(a->enemyUnitsDestroyed.empty());
        EXPECT_GT(a->unitsLost.sample(end), 0u);
        EXPECT_GT(a->enemyUnitsDestroyed.sample(end), 0u);
    }
    EXPECT_EQ(armies, 2);
}

// With the AI off, nothing but the sim decides the game: the resumed game's
// histories equal those of the game that saved and went on, from the save's
// time to the time limit, and it ends at the same tick with the same result.
TEST(StockRules, AResumedSaveGoesOnAsTheGameThatNeverStopped)
{
    const std::unique_ptr<SavedGame> played = playSaved(5000, {"--no-ai", "--time-limit", "20"});
    const SavedGame& game = *played;
    ASSERT_EQ(game.exitCode, 0) << game.output;
    ASSERT_TRUE(game.saved) << game.output;
    Read save(game.save()), uninterrupted(game.replay());
    ASSERT_EQ(save.error, "");
    ASSERT_EQ(uninterrupted.error, "");
    const int32_t savedAt = save.histories.endOfTime();
    ASSERT_GE(savedAt, 5000);
    ASSERT_LT(savedAt, 20000) << "the save was made before the game's end";
    EXPECT_EQ(uninterrupted.histories.endOfTime(), 20000);

    ResumedGame resumed(game.save(), {"--no-ai", "--time-limit", "20"});
    ASSERT_EQ(resumed.exitCode, 0) << resumed.output;
    EXPECT_NE(resumed.output.find("Game resumed at "), std::string::npos) << resumed.output;
    Read again(resumed.replay());
    ASSERT_EQ(again.error, "");
    EXPECT_EQ(differenceFrom(uninterrupted.histories, again.histories, savedAt), "");
    EXPECT_EQ(gameOverLine(resumed.output), gameOverLine(game.output));
    EXPECT_EQ(gameOverLine(game.output), "Game over at 0:20: no winner (time limit)");
}

// The AI's brains start afresh from the saved state: one save resumed on one
// thread and on eight plays one game, every history equal from its start.
TEST(StockRules, OneSaveResumedAtOneAndEightThreadsIsOneGame)
{
    const SavedGame& game = seed5SavedAt5s();
    ASSERT_EQ(game.exitCode, 0) << game.output;
    ASSERT_TRUE(game.saved) << game.output;
    ResumedGame one(game.save(), {"--time-limit", "12"});
    ResumedGame eight(game.save(), {"--time-limit", "12", "--mt-enabled", "--max-threads", "8"});
    ASSERT_EQ(one.exitCode, 0) << one.output;
    ASSERT_EQ(eight.exitCode, 0) << eight.output;
    Read a(one.replay()), b(eight.replay());
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(a.histories.endOfTime(), 12000);
    EXPECT_EQ(differenceFrom(a.histories, b.histories, 0), "");
    EXPECT_EQ(gameOverLine(one.output), gameOverLine(eight.output));
}

// The control API's command table, and what each may answer: the stock
// rules' game at any moment (before its sim, while it runs or saves, after
// its end) answers every command, and "/api/crash", "/api/die" and
// "/api/throw" are no commands without --allow-crash-api.
struct Command {
    const char* path;
    const char* body;  // POST with it; null: GET
};
constexpr Command kCommands[] = {
    {"/api/status", nullptr},           {"/api/sim_toggle_pause", ""}, {"/api/sim_save_replay", ""},
    {"/api/sim_step", ""},              {"/api/sim_faster", ""},       {"/api/sim_slower", ""},
    {"/api/sim_reset_speed", ""},       {"/api/sim_terminate", ""},    {"/api/crash", ""},
    {"/api/die", ""},                   {"/api/throw", ""},            {"/api/stats/history", nullptr},
    {"/api/startProbe", R"({"collectPerf": true, "duration": 0.1})"},
};

// Empty when `answer` is one the command may give, else what is wrong.
std::string unexpectedAnswer(const Command& c, const servertest::HttpAnswer& a)
{
    const std::string path = c.path;
    if (path == "/api/crash" || path == "/api/die" || path == "/api/throw")
        return a.status == 404 ? "" : "a file request, not found: " + a.raw;
    if (path == "/api/startProbe" && a.raw.empty())
        return "";  // a capture already runs: no answer
    if (a.status != 200)
        return "status " + std::to_string(a.status) + ": " + a.raw;
    ky::Json body;
    try {
        body = ky::Json::parse(a.body);
    } catch (const std::exception& e) {
        return std::string("not JSON: ") + e.what() + ": " + a.body;
    }
    if (body.type() != ky::Json::TYPE_Object)
        return "not a JSON object: " + a.body;
    if (path == "/api/status")
        return body.get("probing").type() == ky::Json::TYPE_Boolean ? "" : "no \"probing\": " + a.body;
    if (path == "/api/stats/history")
        return "";
    if (a.body == R"({"result":true})" || a.body == R"({"result":false,"detail":"no sim"})")
        return "";
    return "answered " + a.body;
}

// Two operators send every command of the table, each twice, in orders
// drawn from the seed, while an observer streams the game from its start:
// every answer is one the command may give, and the server ends on its own
// (the game over after a terminate or at the time limit) or on SIGINT, in
// order, with exit code 0.
TEST(StockRules, EveryControlCommandInAnyOrderLeavesTheServerRunningOrExitingInOrder)
{
    for (const uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempFolder home("qvcommands");
        const uint16_t httpPort = servertest::freeLoopbackPort();
        const uint16_t gamePort = servertest::freeLoopbackPort();
        std::vector<std::string> arguments = {"--headless",   "--test-config", "--no-waiting",
                                              "--http",       "--port=" + std::to_string(gamePort),
                                              "--output-dir=" + home.path("out"), "--time-limit", "20",
                                              "--gameover-timeout", "1"};
        ServerProcess run(home.path("data"), arguments, {"QV_HTTP_LISTEN=127.0.0.1:" + std::to_string(httpPort)});
        ASSERT_TRUE(run.started);
        ASSERT_TRUE(run.waitFor("HTTP control server listening")) << run.output();

        // Each command after a drawn number of status requests, which
        // spreads them over the game's life.
        std::mt19937 draw(seed);
        std::vector<std::vector<const Command*>> orders(2);
        std::vector<std::vector<int>> pauses(2);
        for (size_t i = 0; i < orders.size(); ++i) {
            for (const Command& c : kCommands)
                orders[i].insert(orders[i].end(), 2, &c);
            std::shuffle(orders[i].begin(), orders[i].end(), draw);
            for (size_t k = 0; k < orders[i].size(); ++k)
                pauses[i].push_back(int(draw() % 40));
        }
        std::vector<std::string> faults(orders.size());
        std::vector<std::thread> operators;
        for (size_t i = 0; i < orders.size(); ++i) {
            operators.emplace_back([&, i] {
                for (size_t k = 0; k < orders[i].size(); ++k) {
                    const Command* c = orders[i][k];
                    for (int p = 0; p < pauses[i][k]; ++p)
                        servertest::httpRequest(httpPort, "GET", "/api/status");
                    const servertest::HttpAnswer a = servertest::httpRequest(
                        httpPort, c->body ? "POST" : "GET", c->path, {}, c->body ? c->body : "");
                    if (a.raw.empty() && std::string(c->path) != "/api/startProbe")
                        return;  // the server has gone (its exit)
                    const std::string wrong = unexpectedAnswer(*c, a);
                    if (!wrong.empty()) {
                        faults[i] = std::string(c->path) + ": " + wrong;
                        return;
                    }
                }
            });
        }
        // The observer logs in once the game port is open, and follows
        // [0, the live end] until the server hangs up.
        std::unique_ptr<net::SocketFactory> sockets = net::createSocketFactory();
        std::unique_ptr<ky::WaitMinder> clock = ky::WaitMinder::create();
        const QVEntityHistoryFactory factory;
        servertest::TestClient observer(*sockets, *clock, factory);
        if (run.waitFor("open in listen mode") && observer.login(gamePort, "observer", R"({"observer": true})") &&
            observer.waitForMember(ServerMessage::SimCreated)) {
            const int vp = observer.openViewpoint("timescope");
            observer.sendViewpointRequest(vp, historystream::seekRequest(0, 0.0f));
            observer.sendViewpointRequest(vp, historystream::timeRequest(INT32_MAX));
        }
        for (std::thread& t : operators)
            t.join();
        for (const std::string& f : faults)
            EXPECT_EQ(f, "");
        if (!run.exited())
            kill(run.pid, SIGINT);
        EXPECT_EQ(run.finish(), 0) << run.output();
        EXPECT_EQ(run.signalled, 0);
        EXPECT_TRUE(run.outputHolds("requesting exit")) << run.output();
    }
}

// Games that share one output folder (a player's replay folder) keep every
// replay: a name an earlier game's replay has gets "_2", "_3"…, and
// --replay-filename UTCTIMESTAMP names it by the time it is written. Each
// game's "Replay written to" names its own file, and the earlier files stay
// as they were.
TEST(StockRules, GamesSharingAnOutputFolderNeverWriteOverAnotherGamesReplay)
{
    TempFolder home("qvnames");
    const std::string out = home.path("out");
    struct Game {
        std::vector<std::string> more;
        std::string file;  // a regular expression of the file's name
    };
    const Game kGames[] = {
        {{}, R"(replay\.qvr\.gz)"},
        {{}, R"(replay_2\.qvr\.gz)"},
        {{"--replay-filename", "mine"}, R"(mine\.qvr\.gz)"},
        {{"--replay-filename", "mine"}, R"(mine_2\.qvr\.gz)"},
        {{"--replay-filename", "UTCTIMESTAMP"}, R"(replay_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(_2)?\.qvr\.gz)"},
    };
    std::vector<std::pair<std::string, std::string>> written;  // path, bytes
    for (const Game& g : kGames) {
        std::vector<std::string> more = {"--no-ai", "--time-limit", "1"};
        more.insert(more.end(), g.more.begin(), g.more.end());
        ServerProcess run(home.path("data"), stockGame(out, more));
        ASSERT_TRUE(run.started);
        ASSERT_EQ(run.finish(), 0) << run.output();
        const std::string output = run.output();
        const size_t at = output.find("Replay written to ");
        ASSERT_NE(at, std::string::npos) << output;
        const size_t from = at + std::string("Replay written to ").size();
        const std::string path = output.substr(from, output.find('\n', from) - from);
        EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(out)) << path;
        EXPECT_TRUE(std::regex_match(std::filesystem::path(path).filename().string(), std::regex(g.file))) << path;
        for (const auto& [earlier, bytes] : written) {
            EXPECT_NE(path, earlier);
            EXPECT_EQ(replayBytesLessTheStamp(earlier), bytes) << earlier << " changed";
        }
        Read replay(path);
        EXPECT_EQ(replay.error, "") << path;
        written.emplace_back(path, replayBytesLessTheStamp(path));
    }
}

}  // namespace

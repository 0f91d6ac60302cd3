// The engine main driven in-process by this test program's game factory.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ky/CommandLineOption.h"
#include "ky/LogSink.h"
#include "vorl/platform/EngineMain.h"
#include "vorl/platform/Game.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "EngineTestUtil.h"

namespace vorl {
namespace {

using enginetest::FakeLoopClock;
using enginetest::LogCapture;
using enginetest::UserEnvironment;

const char kFactoryName[] = "QV Engine Test";

// The factory is registered once for the whole process, so tests vary the game through this hook,
// set before runMain. While it is empty the factory returns no game.
std::function<Game*(Platform&)> gameMaker;

Game* makeTestGame(Platform& platform)
{
    return gameMaker ? gameMaker(platform) : nullptr;
}

// This program's one factory, as every program has.
GameFunctionFactorySingleton testFactory(kFactoryName, &makeTestGame);

// Lives in the test body rather than in the game, because the engine has destroyed the game by the
// time runMain returns and the counts are read.
struct Record {
    int constructed = 0;
    int setups = 0;
    int updates = 0;
    int destroyed = 0;
    bool platformHadName = false;
};

// Runs a few paced frames on a simulated clock, then asks to exit.
class FrameGame : public Game {
public:
    FrameGame(Platform& platform, Record& record, int frames) : Game(platform), record(&record), frames(frames)
    {
        ++record.constructed;
        // The cast holds because engineMain runs games on an SDLPlatform. Reading the name in the
        // constructor shows that it was set before the factory was called.
        auto& sdl = static_cast<SDLPlatform&>(platform);
        record.platformHadName = sdl.getApplicationName() == kFactoryName;
        sdl.setLoopClock(&clock);
    }
    ~FrameGame() override { ++record->destroyed; }
    ren::Renderer* makeRenderer() override { return new ren::NullRenderer; }
    float frameInterval() override { return 1.0f / 30; }
    void setup() override { ++record->setups; }
    void update(float) override
    {
        // Each update costs 2 ms of simulated time, well within the frame interval of about 33 ms.
        clock.advance(0.002);
        // Equality makes the request happen once, in update number frames; a count above frames
        // would mean the loop went on after it.
        if (++record->updates == frames)
            requestExit();
    }

    FakeLoopClock clock;
    Record* record;
    int frames;
};

int runMain(std::vector<std::string> args)
{
    args.insert(args.begin(), "qv-engine-test");
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    // The option records point into the argument texts; keep them alive
    // until the next parse.
    static std::vector<std::string> keep;
    // Assigned before the final pointers are taken, since assigning can move or free the strings
    // they would point to.
    keep = args;
    argv.clear();
    for (const std::string& a : keep)
        argv.push_back(a.c_str());
    return engineMain(int(argv.size()), argv.data());
}

class EngineMainTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The hook captures locals of the test body by reference, and those are gone by now.
        gameMaker = nullptr;
        // The early exit flag outlives a run; left set, it would make the next test's game skip
        // its loop.
        clearEarlyExit();
        // The engine turns the log backlog on for the rest of the process; a
        // later test's log capture would otherwise be handed this test's lines.
        ky::setLogBacklogLines(0);
    }
    UserEnvironment env;
};

TEST_F(EngineMainTest, RunsTheGameForAFewFramesAndExitsWithZero)
{
    Record record;
    gameMaker = [&](Platform& p) { return new FrameGame(p, record, 4); };
    LogCapture log;
    EXPECT_EQ(runMain({}), 0);
    EXPECT_EQ(record.constructed, 1);
    EXPECT_TRUE(record.platformHadName);
    EXPECT_EQ(record.setups, 1);
    EXPECT_EQ(record.updates, 4);
    EXPECT_EQ(record.destroyed, 1);
    EXPECT_TRUE(log.contains("Started at "));
    // The platform made the user data directory its crash reason lives in.
    EXPECT_TRUE(std::filesystem::is_directory(env.dataDir(kFactoryName)));
}

TEST_F(EngineMainTest, ExitCodesForRunsThatNeverReachTheLoop)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int make;  // 0 no game, 1 a game that quits in its constructor, 2 a game
        int code;
        int constructed;
    };
    // The first three rows could make a game but construct none, so options are settled before the
    // factory is called. Help ends with 0 and a bad option with 1.
    const Case cases[] = {
        {"help", {"--help"}, 2, 0, 0},
        {"short help", {"-h"}, 2, 0, 0},
        {"unknown option", {"--no-such-option-anywhere"}, 2, 1, 0},
        {"no game", {}, 0, 1, 0},
        {"quit in constructor", {}, 1, 1, 1},
    };
    for (const Case& c : cases) {
        Record record;
        // The return type is spelled out because the two returns, nullptr and a FrameGame pointer,
        // would deduce different types.
        gameMaker = [&](Platform& p) -> Game* {
            if (c.make == 0)
                return nullptr;
            auto* g = new FrameGame(p, record, 1);
            if (c.make == 1)
                p.requestQuit();
            return g;
        };
        EXPECT_EQ(runMain(c.args), c.code) << c.name;
        EXPECT_EQ(record.constructed, c.constructed) << c.name;
        EXPECT_EQ(record.updates, 0) << c.name;
        // A game that was made must be destroyed even when its loop never starts.
        EXPECT_EQ(record.destroyed, record.constructed) << c.name;
    }
}

// No game is set here, which alone would also give 1; the option's name in the log shows that the
// parser was the cause.
TEST_F(EngineMainTest, TheParserMessageIsLoggedWhenOptionsFail)
{
    LogCapture log;
    EXPECT_EQ(runMain({"--no-such-option-anywhere"}), 1);
    EXPECT_TRUE(log.contains("--no-such-option-anywhere"));
}

TEST_F(EngineMainTest, CtrlCBeforeTheGameIsPublishedSkipsTheLoopWithZero)
{
    Record record;
    gameMaker = [&](Platform& p) {
        auto* g = new FrameGame(p, record, 3);
        // The game exists but the engine does not have it yet, so the handler can only leave an
        // early exit request. That ends with 0, whereas requestQuit in the constructor gives 1.
        EXPECT_TRUE(consoleCtrlHandler(ConsoleControl::Interrupt));
        return g;
    };
    EXPECT_EQ(runMain({}), 0);
    EXPECT_EQ(record.setups, 0);
    EXPECT_EQ(record.destroyed, 1);
}

TEST_F(EngineMainTest, CtrlCDuringTheLoopAsksThePublishedGameToExit)
{
    class InterruptedGame : public FrameGame {
    public:
        using FrameGame::FrameGame;
        void requestExit() override
        {
            ++exitRequests;
            FrameGame::requestExit();
        }
        void update(float dt) override
        {
            // Ctrl+C arrives on another thread; the handler reaches the game
            // under the current-game mutex.
            if (record->updates == 1)
                consoleCtrlHandler(ConsoleControl::Interrupt);
            // The interrupted frame still completes: Ctrl+C comes when updates is 1, this call
            // makes it 2, and the loop ends there.
            FrameGame::update(dt);
        }
        int exitRequests = 0;
    };
    Record record;
    // Starts at -1 so that a game never destroyed differs from one destroyed without an exit
    // request.
    int requests = -1;
    gameMaker = [&](Platform& p) {
        // Copies the count out in its destructor, the last moment it exists. The limit of 100
        // frames is far off, so the one request counted comes from Ctrl+C.
        struct Probe : InterruptedGame {
            Probe(Platform& p, Record& r, int* out) : InterruptedGame(p, r, 100), out(out) {}
            ~Probe() override { *out = exitRequests; }
            int* out;
        };
        return new Probe(p, record, &requests);
    };
    EXPECT_EQ(runMain({}), 0);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(record.updates, 2);
    // With a published game the handler goes to it directly and leaves no early exit request
    // behind.
    EXPECT_FALSE(earlyExitRequested());
}

TEST(ConsoleControlTest, OtherEventsAreLeftToTheSystem)
{
    EXPECT_FALSE(consoleCtrlHandler(ConsoleControl::Other));
}

TEST(GameFactoryDeathTest, ASecondFactoryIsFatal)
{
    // The statement runs in a child process, so this program's own registration is unaffected. The
    // message is matched as a regular expression, hence the escaped question mark.
    EXPECT_DEATH({ GameFunctionFactorySingleton second("second", &makeTestGame); },
                 "Multiple GameFactorySingletons\\?");
}

TEST(GameFactoryDeathTest, NoFactoryIsFatal)
{
    EXPECT_DEATH(
        {
            // Only in the dying child: take this program's factory away.
            testFactory.~GameFunctionFactorySingleton();
            const char* argv[] = {"qv-engine-test"};
            engineMain(1, argv);
        },
        "No game factory");
}

TEST(WorkerThreadCountTest, HardwareThreadsAndCap)
{
    struct Case {
        uint32_t hardware;
        bool capSet;
        int32_t cap;
        int32_t want;
    };
    // Without a cap, 8 threads give 6 and 5 give 3, two fewer, but 4 give 3 and 2 give 1, one
    // fewer, and the result never falls below 1. A cap only lowers this: 16 leaves 6 as it is, and
    // -3 is ignored.
    const Case cases[] = {
        {8, false, 0, 6}, {5, false, 0, 3}, {4, false, 0, 3}, {2, false, 0, 1}, {1, false, 0, 1},
        {0, false, 0, 1}, {8, true, 4, 4},  {8, true, 16, 6}, {8, true, -3, 6}, {64, true, 1, 1},
        // A cap of 0 (or a text that reads as 0) would make a pool of no
        // threads; it is raised to one.
        {8, true, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(workerThreadCountFor(c.hardware, c.capSet, c.cap), c.want)
            << c.hardware << " threads, cap " << c.cap;
}

TEST(WorkerThreadCountTest, TheMaxThreadsOptionCapsTheCount)
{
    ky::CommandLineOption maxThreads("", "--max-threads", ky::OptionKind::Integer, "test cap");
    const char* argv[] = {"qv-engine-test", "--max-threads", "1"};
    std::ostringstream err;
    ASSERT_TRUE(ky::parseCommandLine(3, argv, err)) << err.str();
    // Holds on any machine, since the count is at least 1 and the cap allows no more.
    EXPECT_EQ(workerThreadCount(), 1);
    const char* zero[] = {"qv-engine-test", "--max-threads", "0"};
    ASSERT_TRUE(ky::parseCommandLine(3, zero, err)) << err.str();
    LogCapture log;
    EXPECT_EQ(workerThreadCount(), 1);
    EXPECT_TRUE(log.contains("--max-threads 0"));
    const char* none[] = {"qv-engine-test"};
    // Parses a line without the option last, so the cap of 0 is not the latest parse when later
    // tests run.
    ky::parseCommandLine(1, none, err);
}

}  // namespace
}  // namespace vorl

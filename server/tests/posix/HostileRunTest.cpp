// The server program under hostile peers, scripts and files, run as a child
// process: every connection's descriptors are released however it ends, a
// game that cannot start ends the program with a non-zero exit code, and the
// program's limits hold.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "history/EntityHistoryFactory.h"
#include "ky/WaitMinder.h"
#include "net/SocketFactory.h"
#include "trelproto/records/ClientCommand.h"
#include "posix/ServerProcess.h"
#include "server/testing/TestClient.h"

namespace {

using servertest::Folder;
using servertest::freePort;
using servertest::scriptedRun;
using servertest::ServerRun;

// The first line of `text` holding `part`, empty when none does.
std::string lineWith(const std::string& text, const std::string& part)
{
    const size_t at = text.find(part);
    if (at == std::string::npos)
        return {};
    const size_t start = text.rfind('\n', at);
    const size_t end = text.find('\n', at);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end == std::string::npos ? std::string::npos : end - (start == std::string::npos ? 0 : start + 1));
}

// Rules that hear every client come and go; with `kill` each is forgotten
// when it goes, without it the record (and the connection) stays for a
// reconnection.
std::string comingAndGoing(bool kill)
{
    return std::string("var kill = ") + (kill ? "true" : "false") + R"(;
        server.onConnect = function (client) {
            client.onDisconnect = function () {
                console.log('gone ' + client.name);
                if (kill)
                    client.kill();
            };
        };
    )";
}

// Hundreds of connections that end every way a peer can end one, on a server
// allowed 128 descriptors: each releases its socket (a leak of one a
// connection would refuse the logins past the limit), and the server ends
// with as many open as it started with.
TEST(HostileRun, EveryConnectionReleasesItsDescriptorHoweverItEnds)
{
    for (const bool kill : {true, false}) {
        SCOPED_TRACE(kill ? "the script forgets each client" : "the script keeps each client");
        Folder home;
        home.write("scripts/main.js", comingAndGoing(kill));
        const uint16_t port = freePort();
        ServerRun run(home, scriptedRun(home, port), {"prlimit", "--nofile=128"});
        ASSERT_TRUE(run.started);
        ASSERT_TRUE(run.waitFor("open in listen mode 3")) << run.output;
        const int before = run.openDescriptors();

        std::unique_ptr<net::SocketFactory> sockets = net::createSocketFactory();
        std::unique_ptr<ky::WaitMinder> clock = ky::WaitMinder::create();
        QVEntityHistoryFactory histories;
        constexpr int kCycles = 150;
        for (int i = 0; i < kCycles; ++i) {
            const std::string name = "peer" + std::to_string(i);
            {
                servertest::TestClient client(*sockets, *clock, histories);
                ASSERT_TRUE(client.login(port, name)) << i << "\n" << run.output;
                client.closeSocket();
            }
            // A peer that hangs up before its login, and one whose login is
            // malformed (a length past the message's end).
            servertest::TestClient early(*sockets, *clock, histories);
            ASSERT_TRUE(early.connect(port));
            early.closeSocket();
            servertest::TestClient malformed(*sockets, *clock, histories);
            ASSERT_TRUE(malformed.connect(port));
            ASSERT_TRUE(malformed.sendRaw({0x05, 'a'}));
            EXPECT_TRUE(malformed.waitForClose());
        }
        // The last early hang-up is seen on the server's network thread; a
        // last login proves the ones before it were handled.
        {
            servertest::TestClient client(*sockets, *clock, histories);
            ASSERT_TRUE(client.login(port, "last")) << run.output;
            client.closeSocket();
        }
        ASSERT_TRUE(run.waitFor("gone last\n")) << run.output;
        EXPECT_LE(run.openDescriptors(), before + 2) << "before " << before;
        ::kill(run.pid, SIGINT);
        EXPECT_EQ(run.finish(), 0) << run.output;
        EXPECT_EQ(run.output.find("Too many open files"), std::string::npos) << run.output;
        // A client the script forgot is reset at once, not kept to the end
        // with its connection; a kept one waits for the exit.
        const std::string running = run.output.substr(0, run.output.find("Starting exit process"));
        int resets = 0;
        for (size_t at = running.find(": reset()"); at != std::string::npos; at = running.find(": reset()", at + 1))
            ++resets;
        EXPECT_EQ(resets, kill ? 3 * kCycles + 1 : 2 * kCycles);
    }
}

// Each of these games cannot start. The program must not wait for ever:
// it exits with code 1 after exactly one ERROR line, which names the cause,
// and never opens a sim.
TEST(HostileRun, AGameThatCannotStartEndsTheProgramFailed)
{
    const struct {
        const char* name;
        const char* main;
        const char* cause;  // in the one ERROR line
        const char* option = nullptr;
    } cases[] = {
        {"a planet the sim refuses", "sim.planets = [{name: 'Home', mass: -5, generator: {biome: 'earth', radius: 150}}];",
         "planet 0 [Home]: mass -5 is not a positive number"},
        {"a velocity past any float", "sim.planets = [{name: 'Home', velocity: [1e300, 0, 0], generator: {biome: 'earth', radius: 150}}];",
         "velocity (inf, 0, 0) is not finite"},
        {"a radius past the builder's limits", "sim.planets = [{name: 'Home', generator: {biome: 'earth', radius: 100000}}];",
         "planet \"Home\" refused: planet radius 100000 needs more than 64 terrain chunks"},
        {"an unknown biome", "sim.planets = [{name: 'Home', generator: {biome: 'nosuch', radius: 150}}];",
         "\"/qv/terrain/nosuch.json\", file failed to load"},
        {"a terrain file that is no JSON", "sim.planets = [{name: 'Home', generator: {biome: 'broken', radius: 150}}];",
         "Error parsing PlanetArchetypeSpec spec \"/qv/terrain/broken.json\""},
        {"no planets", "sim.planets = [];", "the game cannot start: the system \"empty\" has no planets"},
        {"a height range past its top", "sim.planets = [{name: 'Home', generator: {biome: 'earth', radius: 250, heightRange: 100000}}];",
         "planet \"Home\" refused: generator heightRange 100000 is outside 0 to 100"},
        // Each planet alone would do (some 236 MiB); a fifth is past the budget.
        {"a system past the memory budget",
         "var p = []; for (var i = 0; i < 20; i++) p.push({name: 'P' + i, position: [20000 + i * 3000, 0, 0], "
         "generator: {biome: 'earth', radius: 1300, seed: i}}); sim.planets = p;",
         "planet \"P4\" refused: the system's planets would need an estimated 1181 MiB to build, more than the planet "
         "memory budget of 1024 MiB (--planet-memory-budget)",
         "--planet-memory-budget=1024"},
        {"a planet that is no object", "sim.planets = [5];",
         "planet 0 (\"\") has no configuration it can be built from"},
        {"a script that throws at set-up", "throw new Error('no rules today');", "Script error: main:2:0: Error: no rules today"},
        {"a script that recurses without end", "function f(n) { return f(n + 1) + 1; } f(0);",
         "RangeError: Maximum call stack size exceeded"},
        {"an endless loop at set-up", "function spin() { for (;;) {} }\nspin();",
         "Script error: main:2:19 in spin: the call ran past the script time limit of 0.5 s (--script-time-limit) and was "
         "stopped",
         "--script-time-limit=0.5"},
        {"a heap that grows without end", "var a = []; for (;;) a.push({x: [1, 2, 3], y: 'n' + a.length});",
         "Script error: the scripts' memory reached its limit of 64 MiB (--script-heap-limit): the scripts are stopped",
         "--script-heap-limit=64"},
        {"typed arrays that grow without end", "var a = []; for (;;) a.push(new Float64Array(1 << 20));",
         "RangeError: Array buffer allocation failed", "--script-heap-limit=64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder home;
        home.write("scripts/main.js", std::string("sim.systemName = 'empty';\n") + c.main +
                                          "\nsim.onReady = function () { console.log('sim ready'); };\nsim.create();\n");
        home.write("qv/terrain/broken.json", "{not json");
        std::vector<std::string> arguments = scriptedRun(home, freePort());
        arguments.push_back("--qvurl=" + home.path("qv"));
        arguments.push_back("--no-waiting");
        if (c.option)
            arguments.push_back(c.option);
        ServerRun run(home, arguments);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.finish(), 1) << run.output;
        EXPECT_EQ(run.countLines(" ERROR "), 1) << run.output;
        EXPECT_NE(lineWith(run.output, " ERROR ").find(c.cause), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("sim ready"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("requesting exit"), std::string::npos) << run.output;
    }
}

// --load-replay with what is no replay: the program says what is wrong with
// the file in its one ERROR line and exits with code 1. Only regular files
// are opened: a folder named like a replay once aborted the program with
// std::bad_alloc, and a named pipe blocked it for good.
TEST(HostileRun, AReplayThatIsNoneIsRefusedWithItsReason)
{
    const struct {
        const char* name;
        std::function<void(const Folder&, const std::string&)> make;
        const char* cause;
    } cases[] = {
        {"a folder", [](const Folder&, const std::string& path) { std::filesystem::create_directories(path); },
         "is a folder, not a regular file"},
        {"a named pipe", [](const Folder&, const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "is not a regular file"},
        {"a zip archive", [](const Folder& home, const std::string&) { home.write("x.qvr.gz", "PK\x03\x04 not gzip"); },
         "is not a replay: it holds no gzip data"},
        {"a gzip file cut short",
         [](const Folder& home, const std::string&) {
             home.write("x.qvr.gz", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x0b\x0c\x0a\x32", 14));
         },
         "is cut at byte 14: its compressed data ends before its stream does"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder home;
        const std::string replay = home.path("x.qvr.gz");
        c.make(home, replay);
        home.write("scripts/main.js", "var info = server.readReplay('" + replay +
                                          "');\nconsole.log('read ' + JSON.stringify(info));\n");
        std::vector<std::string> arguments = scriptedRun(home, freePort());
        arguments.push_back("--load-replay=" + replay);
        ServerRun run(home, arguments);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.finish(), 1) << run.output;
        EXPECT_EQ(run.countLines(" ERROR "), 1) << run.output;
        EXPECT_NE(lineWith(run.output, " ERROR ").find(c.cause), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("read {}"), std::string::npos) << run.output;
    }
}

// What peers and scripts write reaches the log escaped: a login name that
// holds a line break and a terminal's escape sequence, and a message that
// is no JSON, cannot write lines of their own or colour the operator's
// terminal.
TEST(HostileRun, PeerTextCannotForgeLogLines)
{
    Folder home;
    home.write("scripts/main.js", R"(
        server.onConnect = function (client) {
            console.log('Observer ' + client.name + ' connected');
            client.onDisconnect = function () { server.exit(); };
        };
    )");
    const uint16_t port = freePort();
    ServerRun run(home, scriptedRun(home, port));
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.waitFor("open in listen mode 3")) << run.output;
    const std::string forged = "bob\n[12:00:00.000] ERROR forged\x1b[31m\x07";
    std::unique_ptr<net::SocketFactory> sockets = net::createSocketFactory();
    std::unique_ptr<ky::WaitMinder> clock = ky::WaitMinder::create();
    QVEntityHistoryFactory histories;
    {
        servertest::TestClient client(*sockets, *clock, histories);
        ASSERT_TRUE(client.login(port, forged)) << run.output;
        ASSERT_TRUE(run.waitFor("connected")) << run.output;
        ClientCommand text;
        text.set(ClientCommand::Message, std::string("{\n[12:00:00.000] ERROR forged again"));
        ASSERT_TRUE(client.send(text));
        ASSERT_TRUE(run.waitFor("Invalid message received")) << run.output;
        client.closeSocket();
    }
    EXPECT_EQ(run.finish(), 0) << run.output;
    EXPECT_NE(run.output.find("Observer bob\\n[12:00:00.000] ERROR forged\\x1b[31m\\x07 connected"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(": recvCmd msg {\\n[12:00:00.000] ERROR forged again"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\n[12:00:00.000] ERROR forged"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.output.find('\x07'), std::string::npos);
}

// A mod whose commander lists 2,000 tools that do not load: the spec's load
// and each unit made of it write ten lines of each refusal and one with
// their count, not a line or more per entry (the flood was 11,110 lines).
TEST(HostileRun, AFloodOfBadEntriesIsLoggedBoundedWithItsCount)
{
    Folder home;
    std::ifstream stock(qvtest::sourceDir() + "/server/media/qv/units/commander/commander.json");
    std::stringstream text;
    text << stock.rdbuf();
    std::string spec = text.str();
    std::string tools = "\"tools\": [";
    for (int i = 0; i < 2000; ++i)
        tools += std::string(i ? ", " : "") + "{\"spec_id\": \"/qv/tools/missing" + std::to_string(i) + ".json\"}";
    tools += "],";
    const size_t at = spec.find("\"tools\"");
    ASSERT_NE(at, std::string::npos);
    spec = spec.substr(0, at) + tools + "\"old_tools\"" + spec.substr(at + 7);
    home.write("mod/units/commander/commander.json", spec);
    ServerRun run(home, {"--headless", "--port=" + std::to_string(freePort()), "--output-dir=" + home.path("out"),
                         "--qvurl=" + home.path("mod"), "--test-config", "--no-players", "--no-waiting"});
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.waitFor("Game started")) << run.output;
    kill(run.pid, SIGINT);
    run.finish();
    // Ten for the spec's load and ten for each of the two commanders made of
    // it, each ten followed by its count.
    EXPECT_EQ(run.countLines("ERROR Unable to load tool spec: /qv/tools/missing"), 3 * 10) << run.output;
    EXPECT_EQ(run.countLines("ERROR [1990 more lines like \"Unable to load tool spec: /qv/tools/missing9.json\" were not "
                             "logged]"),
              3)
        << run.output;
    EXPECT_LT(run.countLines(""), 500) << "the whole log";
}

// Mid-game, a timer that never returns is stopped at the limit and the game
// goes on: the other timers run, an interval that would freeze the game at
// every period is cleared, and the rules' own exit is an ordinary one.
TEST(HostileRun, ARunawayTimerIsStoppedAndTheGameGoesOn)
{
    Folder home;
    home.write("scripts/main.js", R"(
        var ticks = 0, spins = 0;
        setInterval(function () {
            if (++ticks == 4)
                console.log('still ticking after ' + spins + ' spin');
            if (ticks == 4)
                server.exit();
        }, 200);
        setInterval(function spinForEver() { ++spins; for (;;) {} }, 50);
    )");
    std::vector<std::string> arguments = scriptedRun(home, freePort());
    arguments.push_back("--script-time-limit=0.3");
    ServerRun run(home, arguments);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.finish(), 0) << run.output;
    servertest::expectInOrder(run.output, {"in spinForEver: the call ran past the script time limit of 0.3 s",
                                           "Script error: the interval 2 was stopped and is cleared",
                                           "still ticking after 1 spin", "Script requested exit"});
    EXPECT_EQ(run.countLines("ran past the script time limit"), 1) << run.output;
}

}  // namespace

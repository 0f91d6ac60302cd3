// The built server program, run as a child process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <sstream>

#include "cmake/TestPaths.h"
#include "vorl/tests/ProgramRun.h"

namespace {

using vorl::programtest::runProgram;

// Starts the server as a child process for each case and judges it by its exit code and the text
// it printed. Most runs carry --help, which ends the program once its options have parsed, so
// option rules are checked without a server staying up. A refused option has to win over --help
// and exit with 1. Two runs go further and start a server, with and without a window, and rely on
// a replay file that does not exist to bring them to an end.
TEST(ServerProgram, HelpListsEveryRegisteredOptionAndExitsWithZero)
{
    for (const char* help : {"--help", "-h"}) {
        vorl::programtest::ProgramRun run = runProgram(qvtest::serverProgram(), {help});
        // The exit code and the output mean something only if the child ran, so a failed start
        // ends the test here.
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        // The engine's, the window's, the renderer's, the crash test's and the AI's.
        for (const char* option : {"--help", "-h", "Prints the list of command line options", "--waitForDebugger",
                                   "--log-window", "--use-alternate-window-style", "--gl-debug", "--crash",
                                   "--crash-delay", "--ai-log", "Enables AI logging.", "--no-ai",
                                   "Prevents ticking of AI armies.", "--ai-debug", "Enables AI debugging.",
                                   "--neuralnetdatadir", "Sets the neural network data directory.",
                                   "--neural-learnrate", "Sets neural network learning rate.", "--neural-momentum",
                                   "Sets neural network momentum rate.", "--neural-randomrate",
                                   "Sets neural network random rate."})
            EXPECT_NE(run.output.find(option), std::string::npos) << option << " missing from:\n" << run.output;
        // Help has to end the run without this complaint appearing, even though the exit code is
        // already 0.
        EXPECT_EQ(run.output.find("No game factory"), std::string::npos);
    }
}

// The server's limits are options with a default, listed by --help; a value
// outside an option's range ends the program before it starts anything.
TEST(ServerProgram, TheLimitsAreListedOptionsWhoseValuesAreChecked)
{
    vorl::programtest::ProgramRun help = runProgram(qvtest::serverProgram(), {"--help"});
    ASSERT_TRUE(help.started);
    EXPECT_EQ(help.exitCode, 0) << help.output;
    // The defaults are matched as printed text, so changing a limit's default or its wording in
    // the program means changing it here too.
    for (const char* listed : {"--planet-memory-budget", "(default: half the physical memory, at most 12288)",
                               "--script-time-limit", "(default 10; 0: no limit)", "--script-heap-limit",
                               "(default 1024)"})
        EXPECT_NE(help.output.find(listed), std::string::npos) << listed << " missing from:\n" << help.output;
    // A refusal names the option, repeats the value as it was typed and gives the accepted range.
    // The rows cover text that is no number, a number below the minimum (4 where 16 is the least)
    // and a negative one.
    const struct {
        const char* argument;
        const char* refusal;
    } cases[] = {
        {"--script-time-limit=abc", "invalid --script-time-limit: abc  must be a number from 0 to 86400"},
        {"--script-heap-limit=4", "invalid --script-heap-limit: 4  must be a number from 16 to 65536"},
        {"--planet-memory-budget=-1", "invalid --planet-memory-budget: -1  must be a number from 16 to 16777216"},
    };
    for (const auto& c : cases) {
        // With --help behind it, a value that was wrongly accepted would end the run with 0
        // instead of starting a server, so the test fails quickly rather than hanging.
        vorl::programtest::ProgramRun run = runProgram(qvtest::serverProgram(), {c.argument, "--help"});
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find(c.refusal), std::string::npos) << run.output;
    }
}

TEST(ServerProgram, OptionsThatDoNotParseExitWithOne)
{
    // The server registers a catch-all, so an unknown option is no error;
    // an option that needs a value and has none still is.
    vorl::programtest::ProgramRun run = runProgram(qvtest::serverProgram(), {"--server-name"});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // The start line is expected even in a run whose options do not parse.
    EXPECT_NE(run.output.find("Started at "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Missing value for --server-name option"), std::string::npos) << run.output;
}

TEST(ServerProgram, AReplayItCannotReadEndsItWithOne)
{
    // Headless on the simulated clock, serving a file that is not there: the
    // rules ask for it, the read fails, and the program says so in its code.
    vorl::programtest::ProgramRun run =
        runProgram(qvtest::serverProgram(), {"--headless", "--no-waiting", "--test-config", "--no-players", "--port=45391",
                                       "--load-replay=/nonexistent/replay.qvr.gz"});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // Two messages are expected: one from opening the file, and one that names the path and says
    // that there is nothing to serve.
    EXPECT_NE(run.output.find("Error opening replay file"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("No replay to serve: /nonexistent/replay.qvr.gz could not be read"), std::string::npos)
        << run.output;
    // Exit code 1 alone would not show when the run failed; the absence of this line shows that
    // serving was never announced.
    EXPECT_EQ(run.output.find("Serving the replay"), std::string::npos) << run.output;
}

TEST(ServerProgram, AWindowedServerDrawsItsWindowAndExitsInOrder)
{
    // Without --headless the program opens its window on the full renderer
    // (the X server of xvfb-run, or SDL's offscreen driver) and prepares it,
    // its fonts read from the build's media folder; the unreadable replay
    // then ends it as it ends a headless one.
    if (!std::getenv("DISPLAY") && !std::getenv("SDL_VIDEODRIVER"))
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // The port differs from the headless test's 45391, so the two runs do not ask for the same one
    // if they overlap.
    vorl::programtest::ProgramRun run =
        runProgram(qvtest::serverProgram(), {"--no-waiting", "--test-config", "--no-players", "--port=45393",
                                       "--load-replay=/nonexistent/replay.qvr.gz"});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("No replay to serve: /nonexistent/replay.qvr.gz could not be read"), std::string::npos)
        << run.output;
    // The shutdown message shows that the program left by its normal way out and did not just stop
    // at the error.
    EXPECT_NE(run.output.find("Shutting down server"), std::string::npos) << run.output;
    // The run exits with 1 in any case because of the replay, so a font or renderer failure would
    // not show in the exit code. These messages have to be absent to tell that the window was
    // prepared properly.
    EXPECT_EQ(run.output.find("creating font engine failed"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Failed to read font"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Failed to load fonts"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("invalid clip space convention"), std::string::npos) << run.output;
}

// The server's own options lead the usage text in their registration order,
// the port with its short name; the catch-all is never listed.
TEST(ServerProgram, UsageListsTheServerOptionsFirstInTableOrder)
{
    vorl::programtest::ProgramRun run = runProgram(qvtest::serverProgram(), {"--help"});
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Position counts in this table: entry i is compared with the i-th option line of the usage
    // text. A newly registered server option has to be inserted at its own place, and one added
    // before --port also moves the index 26 used below.
    const char* const order[] = {
        "--log-network-traffic", "--http", "--trelnet-url", "--monitor-url", "--trelnet-secret", "--lobby-id",
        "--server-id", "--build-id", "--version", "--output-dir", "--headless", "--debug-landing-zones",
        "--test-config", "--game-mode", "--allow-cheats", "--allow-lan", "--load-replay", "--no-players",
        "--no-waiting", "--no-throttle", "--time-limit", "--seed", "--log-threshold", "--allow-crash-api",
        "--enable-crash-reporting", "--disable-replays", "--port", "--matchmaking-url", "--debug-port",
        "--content-dev", "--scripturl", "--qvurl", "--download-dir", "--mount-zips", "--max-players",
        "--max-spectators", "--server-name", "--server-password", "--default-lobby-name", "--default-game-type",
        "--replay-filename", "--replay-timeout", "--gameover-timeout", "--community-servers-url",
        "--community-server-public-host", "--community-server-region", "--mt-enabled", "--max-threads",
        "--player-trelids", "--ladder-maps-url", "--enable-full-memory-minidump"};
    std::vector<std::string> lines;
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);)
        if (line.find(" | ") != std::string::npos)
            lines.push_back(line);
    // The loop below indexes lines by the table's size, so a shorter list has to stop the test
    // here. More lines are allowed, since other parts of the program list their options after the
    // server's.
    ASSERT_GE(lines.size(), std::size(order)) << run.output;
    for (size_t i = 0; i < std::size(order); ++i) {
        // The long name starts three characters after the separator is found and ends at the next
        // space. In a line that begins "-p   | --port" the separator is at 4, so the name is read
        // from 7 and gives --port.
        const std::string name = lines[i].substr(lines[i].find(" | ") + 3);
        EXPECT_EQ(name.substr(0, name.find(' ')), order[i]) << lines[i];
    }
    // Entry 26, counted from zero, is --port. Its first seven characters are the short name padded
    // to its column and the separator.
    EXPECT_EQ(lines[26].substr(0, 7), "-p   | ") << lines[26];
    EXPECT_NE(run.output.find("--max-spectators         : max players for server\n"), std::string::npos);
    // This covers every option line, also those beyond the table. An entry registered without a
    // long name, as a catch-all would be, has no dashes after the separator and fails here.
    for (const std::string& line : lines)
        EXPECT_NE(line.find(" | --"), std::string::npos) << "a listed option without a long name: " << line;
}

// Every port spelling runs with --help, which ends a run whose options parsed.
TEST(ServerProgram, PortValuesOutsideOneTo65535AreRefused)
{
    // The number is read from the front of the text and then checked against the range, so
    // 20545abc passes as 20545 and a leading space does no harm, while abc yields no number and is
    // refused. Both port options share the rule and the message.
    const struct {
        std::vector<std::string> arguments;
        const char* refusedValue;  // null: accepted
    } cases[] = {
        {{"--port=0"}, "0"},
        {{"--port", "65536"}, "65536"},
        {{"-p", "abc"}, "abc"},
        {{"--debug-port=70000"}, "70000"},
        {{"--port=20545abc"}, nullptr},
        {{"--port", " 8080"}, nullptr},
        {{"-p8080"}, nullptr},
        {{"--debug-port=9229"}, nullptr},
        {{"--frobnicate", "--port=8080"}, nullptr},  // an unregistered option is skipped
    };
    for (const auto& c : cases) {
        // The table is const, so the arguments are copied before --help is added.
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("--help");
        vorl::programtest::ProgramRun run = runProgram(qvtest::serverProgram(), arguments);
        ASSERT_TRUE(run.started);
        if (c.refusedValue) {
            EXPECT_EQ(run.exitCode, 1) << run.output;
            // The message has to show the text as given, abc for instance, and not the number the
            // reader made of it.
            EXPECT_NE(run.output.find(std::string("invalid port: ") + c.refusedValue +
                                      "  must be an integer between 1 and 65535\n"),
                      std::string::npos)
                << run.output;
        } else {
            EXPECT_EQ(run.exitCode, 0) << arguments[0] << "\n" << run.output;
            EXPECT_EQ(run.output.find("invalid port"), std::string::npos) << run.output;
        }
    }
}

TEST(ServerProgram, SeedValuesThatAreNoSeedAreRefused)
{
    // The rows sit on both edges of the 32-bit range: 0 and 4294967295 are accepted, 4294967296 is
    // one too many. Unlike a port, a seed has no value set aside to mean none, so 0 must not be
    // taken for a missing seed.
    const struct {
        const char* argument;
        const char* refusedValue;  // null: accepted
    } cases[] = {
        {"--seed=4294967296", "4294967296"}, {"--seed=-3", "-3"}, {"--seed=seven", "seven"},
        {"--seed=0", nullptr}, {"--seed=4294967295", nullptr},
    };
    for (const auto& c : cases) {
        // An accepted seed gets as far as --help and exits with 0; a refused one has to exit with
        // 1 in spite of it.
        vorl::programtest::ProgramRun run = runProgram(qvtest::serverProgram(), {c.argument, "--help"});
        ASSERT_TRUE(run.started);
        if (c.refusedValue) {
            EXPECT_EQ(run.exitCode, 1) << run.output;
            EXPECT_NE(run.output.find(std::string("invalid seed: ") + c.refusedValue +
                                      "  must be an integer between 0 and 4294967295\n"),
                      std::string::npos)
                << run.output;
        } else {
            EXPECT_EQ(run.exitCode, 0) << c.argument << "\n" << run.output;
        }
    }
}

}  // namespace

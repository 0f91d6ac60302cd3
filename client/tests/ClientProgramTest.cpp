// The built client program, run as a child process.
#include <gtest/gtest.h>

#include "cmake/TestPaths.h"
#include "vorl/tests/ProgramRun.h"

namespace {

using vorl::programtest::runProgram;

// Each spelling of the option gets its own child process, and both runs must pass the same checks.
TEST(ClientProgram, HelpListsEveryRegisteredOptionAndExitsWithZero)
{
    for (const char* help : {"--help", "-h"}) {
        vorl::programtest::ProgramRun run = runProgram(qvtest::clientProgram(), {help});
        // An assertion here ends the whole test, since the exit code and output mean nothing
        // without a started process; if "--help" fails to start, "-h" is not tried.
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        // The engine's, the window's, the renderer's and the crash test's.
        for (const char* option : {"--help", "-h", "Prints the list of command line options", "--waitForDebugger",
                                   "--log-window", "--use-alternate-window-style", "--gl-debug", "--crash",
                                   "--crash-delay"})
            EXPECT_NE(run.output.find(option), std::string::npos) << option << " missing from:\n" << run.output;
        EXPECT_EQ(run.output.find("No game factory"), std::string::npos);
    }
}

// The client's own options come first, in their table's order, before the
// engine's; the two without a help text stay out of the listing.
TEST(ClientProgram, HelpListsTheClientsOptionsInOrderBeforeTheEngines)
{
    vorl::programtest::ProgramRun run = runProgram(qvtest::clientProgram(), {"--help"});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Offset of the latest match; every search starts there, so an option listed earlier than its
    // predecessor is not found.
    size_t at = 0;
    for (const char* option :
         {"--version", "--ticket", "--devnet", "--net-url", "--devmode", "--server-debug-port", "--username",
          "--nofeatures", "--nomouselock", "--forwardlogs", "--audiologging", "--audioprofiler", "--audionetmix",
          "--colormips", "--log-threshold", "--software-ui", "--no-audio", "--coherent_port", "--localstorageurl",
          "--uioptions", "--nomods", "--steam", "--forcefullscreen", "--local-server", "--matchmaking-url",
          "--no-content", "--list-errors", "--simulate-error", "--profile-until-main-menu", "--content-dev",
          "--uiurl", "--shaderurl", "--scripturl", "--qvurl", "--enable-full-memory-minidump",
          "--enable-detailed-minidump", "--local-server-port", "--ai-log", "--ai-debug", "--offline", "--coherent-gt", "--coherent-gt-port",
          "--no-planets", "--no-sun", "--horizon-occlusion", "--hardware-hdr", "--coherent-log-level",
          "--coherent-options", "--disable-ui-cache", "--help"}) {
        // The added space keeps a name from matching a longer one: "--local-server " does not stop
        // at "--local-server-port", nor "--coherent-gt " at "--coherent-gt-port".
        const size_t found = run.output.find(std::string(option) + " ", at);
        // Going on with npos as the start offset would make every later search fail too, hiding
        // which option was missing first.
        ASSERT_NE(found, std::string::npos) << option << " missing after offset " << at << " in:\n" << run.output;
        at = found;
    }
    // Matches the padding before the colon as well, so a change of column width fails here.
    EXPECT_NE(run.output.find("--no-content             : disable all extra content support"), std::string::npos)
        << run.output;
    // Searched from the start of the output and without a trailing space, so longer names
    // beginning this way are caught too.
    EXPECT_EQ(run.output.find("--hacks"), std::string::npos);
    EXPECT_EQ(run.output.find("--mods-url"), std::string::npos);
    const size_t gt = run.output.find("Use Coherent GT");
    // Must stop here on a miss: npos + 1 wraps to 0, and the next search would start over.
    ASSERT_NE(gt, std::string::npos);
    // The text has to appear twice; starting one character past the first match keeps it from
    // being found again.
    EXPECT_NE(run.output.find("Use Coherent GT", gt + 1), std::string::npos);
    EXPECT_NE(run.output.find("Set coherent logging level [TRACE|DEBUG|INFO|WARNING|ASSERTFAILURE|ERROR|]"),
              std::string::npos)
        << run.output;
}

}  // namespace

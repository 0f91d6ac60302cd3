// The built client program, run as a child process.
#include <gtest/gtest.h>

#include "vorl/tests/ProgramRun.h"

namespace {

using vorl::programtest::runProgram;

TEST(ClientProgram, HelpListsEveryRegisteredOptionAndExitsWithZero)
{
    for (const char* help : {"--help", "-h"}) {
        vorl::programtest::ProgramRun run = runProgram(QV_CLIENT_PROGRAM, {help});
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

// No game is linked into the program yet: the engine main stops there.
TEST(ClientProgram, WithoutAGameFactoryTheRunIsFatal)
{
    vorl::programtest::ProgramRun run = runProgram(QV_CLIENT_PROGRAM, {});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, -1) << run.output;  // aborted, with the crash handler's report
    EXPECT_NE(run.output.find("No game factory"), std::string::npos) << run.output;
}

}  // namespace

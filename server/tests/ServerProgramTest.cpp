// The built server program, run as a child process.
#include <gtest/gtest.h>

#include "vorl/tests/ProgramRun.h"

namespace {

using vorl::programtest::runProgram;

TEST(ServerProgram, HelpListsEveryRegisteredOptionAndExitsWithZero)
{
    for (const char* help : {"--help", "-h"}) {
        vorl::programtest::ProgramRun run = runProgram(QV_SERVER_PROGRAM, {help});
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
        EXPECT_EQ(run.output.find("No game factory"), std::string::npos);
    }
}

TEST(ServerProgram, OptionsThatDoNotParseExitWithOne)
{
    vorl::programtest::ProgramRun run = runProgram(QV_SERVER_PROGRAM, {"--no-such-option"});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("Started at "), std::string::npos) << run.output;
}

// No game is linked into the program yet: the engine main stops there.
TEST(ServerProgram, WithoutAGameFactoryTheRunIsFatal)
{
    vorl::programtest::ProgramRun run = runProgram(QV_SERVER_PROGRAM, {});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, -1) << run.output;  // aborted, with the crash handler's report
    EXPECT_NE(run.output.find("No game factory"), std::string::npos) << run.output;
}

}  // namespace

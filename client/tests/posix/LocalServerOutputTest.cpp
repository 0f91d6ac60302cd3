// The local server's output: real children (sh) writing into the pipes of
// createLocalServerOutput through the platform's launcher. The line kept is
// the last ERROR line, else the last log line, else the last line that is
// not blank; a
// detached child outlives the object's end unharmed, and an object whose
// child left a process holding its streams still goes.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "client/online/LocalServer.h"
#include "ky/Subprocess.h"
#include "ky/SubprocessLauncher.h"
#include "ky/WaitMinder.h"
#include "vorl/threads/ThreadPool.h"

namespace {

struct LocalServerOutput : ::testing::Test {
    std::unique_ptr<ky::WaitMinder> minder = ky::WaitMinder::create();
    vorl::ThreadPool reaper{1, "SubprocessReaper"};
    std::unique_ptr<ky::SubprocessLauncher> launcher = ky::SubprocessLauncher::create(*minder, reaper);

    ~LocalServerOutput() override
    {
        launcher.reset();
        minder.reset();
    }

    // `script` run by sh with its output and error into `output`.
    std::unique_ptr<ky::Subprocess> run(client::LocalServerOutput& output, const std::string& script,
                                        ky::StreamRedirect input = {})
    {
        ky::SubprocessOptions o;
        o.program = "/bin/sh";
        o.arguments = {"sh", "-c", script};
        o.standardInput = input;
        o.standardOutput = output.childOutput();
        o.standardError = output.childError();
        std::unique_ptr<ky::Subprocess> child = launcher->start(o);
        output.started();
        return child;
    }
};

TEST_F(LocalServerOutput, KeepsTheLastErrorOrLogLineOrElseTheLastLineWritten)
{
    const std::string longLine(client::kMaxLocalServerLine + 100, 'y');
    struct Case {
        const char* name;
        std::string script;
        std::string kept;
    };
    const Case cases[] = {
        {"lines", "printf 'one\\ntwo\\n'", "two"},
        // An option's help text after its error: the error is the reason.
        {"log line before help text",
         "printf '[07:42:56.000] INFO Started\\n[07:42:56.000] ERROR -5 is not valid\\n'; echo 'Seconds one call may "
         "run' >&2",
         "[07:42:56.000] ERROR -5 is not valid"},
        // A server that cannot go on says why, then logs its shutdown.
        {"error before the shutdown",
         "printf '[08:06:04.102] ERROR No replay to serve\\n[08:06:04.167] INFO Shutting down server\\n'",
         "[08:06:04.102] ERROR No replay to serve"},
        {"the last of two errors", "printf '[1] ERROR first\\n[2] ERROR second\\n[3] INFO after\\n'", "[2] ERROR second"},
        {"an error word in the text", "printf '[1] INFO no ERROR here\\n[2] INFO last\\n'", "[2] INFO last"},
        {"blank lines after", "printf 'last words\\n   \\n\\n'", "last words"},
        {"no end of line", "printf 'cut short'", "cut short"},
        {"carriage return", "printf 'dos\\r\\n'", "dos"},
        {"error stream alone", "echo 'on stderr' >&2", "on stderr"},
        {"nothing", "true", ""},
        // Passed on in pieces; the last piece is the line kept.
        {"too long", "printf '%s' " + longLine, std::string(100, 'y')},
        {"time stamp lookalike", "printf '[x] not a log line\\n[12:00:00.000] logged\\n[] neither\\n'",
         "[12:00:00.000] logged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<client::LocalServerOutput> output = client::createLocalServerOutput();
        ASSERT_TRUE(output);
        std::unique_ptr<ky::Subprocess> child = run(*output, c.script);
        ASSERT_TRUE(child);
        EXPECT_EQ(child->wait(), 0);
        // (A guard against a reader that never ends, not a timing.)
        ASSERT_TRUE(output->waitForEnd(std::chrono::minutes(1)));
        EXPECT_EQ(output->lastLine(), c.kept);
    }
}

TEST_F(LocalServerOutput, ADetachedChildOutlivesItAndALeftoverHolderDoesNotStopItsEnd)
{
    // The child waits for a line on its input, then writes once more: after
    // the object that read its output is gone.
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    std::unique_ptr<client::LocalServerOutput> output = client::createLocalServerOutput();
    ASSERT_TRUE(output);
    std::unique_ptr<ky::Subprocess> child =
        run(*output, "echo before; read go; echo after; echo after >&2", {ky::StreamRedirect::Descriptor, input[0]});
    close(input[0]);
    ASSERT_TRUE(child);
    output->detach();
    output.reset();
    ASSERT_EQ(write(input[1], "go\n", 3), 3);
    close(input[1]);
    // Not ended by its streams (a signal would give -1).
    EXPECT_EQ(child->wait(), 0);

    // A process the child left behind holds the streams open: the object
    // still goes, and what was written by then is there.
    output = client::createLocalServerOutput();
    ASSERT_TRUE(output);
    child = run(*output, "sleep 600 & echo $!");
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(), 0);
    std::string pid;
    // The line comes in while the sleeper holds the streams: the reader is
    // asked until it has it (each wait ends unfinished).
    for (int i = 0; i < 6000 && pid.empty(); ++i) {
        EXPECT_FALSE(output->waitForEnd(std::chrono::milliseconds(10)));
        pid = output->lastLine();
    }
    ASSERT_FALSE(pid.empty());
    output.reset();
    kill(pid_t(std::stol(pid)), SIGKILL);
}

}  // namespace

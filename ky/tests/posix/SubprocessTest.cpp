#include "ky/Subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "QueueThread.h"
#include "ky/LogSink.h"
#include "ky/SubprocessLauncher.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "ky/WaitMinder.h"
#include "ky/WhenHandle.h"

// Real children: /bin/true, /bin/sh and /bin/cat, with real exit codes, kills
// and pipes. Nothing waits on time: wait() blocks until the reaper has run.
namespace {

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0)
            close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0)
            close(write);
        write = -1;
    }
    // Everything until end of file.
    std::string drain() {
        std::string out;
        char buf[256];
        ssize_t n;
        while ((n = ::read(read, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
};

ky::StreamRedirect fd(int value) {
    return {ky::StreamRedirect::Descriptor, value};
}

ky::SubprocessOptions shell(const std::string& script) {
    ky::SubprocessOptions o;
    o.program = "/bin/sh";
    o.arguments = {"sh", "-c", script};
    return o;
}

struct SubprocessFixture : ::testing::Test {
    std::unique_ptr<ky::WaitMinder> minder = ky::WaitMinder::create();
    kytest::QueueThread reaper;
    std::unique_ptr<ky::SubprocessLauncher> launcher = ky::SubprocessLauncher::create(*minder, reaper);
    ky::ThreadSafeTaskQueue queue;

    // The minder goes before the reaper queue it posts to: a detached child
    // may still exit in between.
    ~SubprocessFixture() override {
        launcher.reset();
        minder.reset();
    }
};

TEST_F(SubprocessFixture, ExitCodesComeBackThroughWaitAndWhenExited) {
    struct Case {
        const char* script;
        std::int32_t code;
    };
    const Case cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", -1}, {"kill -TERM $$", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        auto child = launcher->start(shell(c.script));
        ASSERT_TRUE(child);
        std::vector<std::int32_t> codes;
        auto before = child->whenExited([&](std::int32_t code) { codes.push_back(code); }, queue);
        EXPECT_EQ(child->wait(), c.code);
        EXPECT_TRUE(child->status());
        // Registered after reaping: enqueued at once with the stored code.
        auto after = child->whenExited([&](std::int32_t code) { codes.push_back(code); }, queue);
        queue.run();
        EXPECT_EQ(codes, (std::vector<std::int32_t>{c.code, c.code}));
    }

    ky::SubprocessOptions plain;
    plain.program = "/bin/true";
    auto child = launcher->start(plain);  // no arguments: argv is the path alone
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(), 0);
}

TEST_F(SubprocessFixture, KillThenWaitGivesMinusOne) {
    Pipe in;
    ky::SubprocessOptions o;
    o.program = "/bin/cat";
    o.arguments = {"cat"};
    o.standardInput = fd(in.read);  // we hold the write end open: cat blocks
    auto child = launcher->start(o);
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->status());
    child->kill();
    EXPECT_EQ(child->wait(), -1);
    child->kill();  // reaped: nothing to do
    EXPECT_EQ(child->wait(), -1);
}

TEST_F(SubprocessFixture, StreamsGoExactlyWhereAsked) {
    {
        Pipe in, out;
        ky::SubprocessOptions o;
        o.program = "/bin/cat";
        o.arguments = {"cat"};
        o.standardInput = fd(in.read);
        o.standardOutput = fd(out.write);
        auto child = launcher->start(o);
        ASSERT_TRUE(child);
        in.closeRead();
        out.closeWrite();
        ASSERT_EQ(write(in.write, "hello\n", 6), 6);
        in.closeWrite();
        EXPECT_EQ(out.drain(), "hello\n");
        EXPECT_EQ(child->wait(), 0);
    }
    {
        // Standard error may follow standard output.
        Pipe out;
        auto o = shell("echo out; echo err >&2");
        o.standardOutput = fd(out.write);
        o.standardError = {ky::StreamRedirect::SameAsOutput, 0};
        auto child = launcher->start(o);
        ASSERT_TRUE(child);
        out.closeWrite();
        EXPECT_EQ(out.drain(), "out\nerr\n");
        EXPECT_EQ(child->wait(), 0);
    }
    {
        // Swapped sources: the child's stdin is the descriptor we hand as our
        // stdout would be. Duplicating first keeps one from clobbering another.
        Pipe a, b;
        auto o = shell("read line; echo \"got $line\"");
        o.standardInput = fd(a.read);
        o.standardOutput = fd(b.write);
        auto child = launcher->start(o);
        ASSERT_TRUE(child);
        a.closeRead();
        b.closeWrite();
        ASSERT_EQ(write(a.write, "x\n", 2), 2);
        a.closeWrite();
        EXPECT_EQ(b.drain(), "got x\n");
        EXPECT_EQ(child->wait(), 0);
    }
}

TEST_F(SubprocessFixture, ChildGetsNoOtherDescriptorsAndNullForMissingStreams) {
    // A descriptor of ours without close-on-exec must still not leak.
    int leaky[2];
    ASSERT_EQ(pipe(leaky), 0);
    Pipe out;
    // The shell's own descriptors, listed from outside, then where its stdin
    // and stderr point.
    auto o = shell("ls /proc/$$/fd && readlink /proc/$$/fd/0 /proc/$$/fd/2");
    o.standardOutput = fd(out.write);
    auto child = launcher->start(o);
    ASSERT_TRUE(child);
    out.closeWrite();
    const std::string listing = out.drain();
    EXPECT_EQ(child->wait(), 0);
    close(leaky[0]);
    close(leaky[1]);
    EXPECT_EQ(listing, "0\n1\n2\n/dev/null\n/dev/null\n");
}

TEST_F(SubprocessFixture, StartRefusesWhatItCannotDo) {
    auto withInput = [](ky::StreamRedirect r) {
        ky::SubprocessOptions o;
        o.program = "/bin/true";
        o.standardInput = r;
        return o;
    };
    const int closedFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(closedFd);
    const ky::SubprocessOptions refused[] = {
        withInput({ky::StreamRedirect::SameAsOutput, 0}),  // only standard error may follow output
        withInput({5, 0}),
        withInput(fd(closedFd)),
        withInput(fd(-1)),
        withInput({ky::StreamRedirect::NativeHandle, std::intptr_t(1) << 40}),
        [] {
            ky::SubprocessOptions o;
            o.program = "/nonexistent/program";
            return o;
        }(),
    };
    for (const auto& o : refused)
        EXPECT_EQ(launcher->start(o), nullptr);

    // Unknown kinds mean no stream; the launcher is still usable.
    auto child = launcher->start(withInput({42, 0}));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(), 0);
}

TEST_F(SubprocessFixture, DestructionKillsOwnedChildrenButNotDetachedOnes) {
    Pipe ownedIn, detachedIn, detachedOut;
    ky::SubprocessOptions cat;
    cat.program = "/bin/cat";
    cat.arguments = {"cat"};

    cat.standardInput = fd(ownedIn.read);
    auto owned = launcher->start(cat);
    ASSERT_TRUE(owned);
    std::vector<std::int32_t> codes;
    auto watch = owned->whenExited([&](std::int32_t code) { codes.push_back(code); }, queue);
    owned.reset();  // kills, and returns only once reaped
    queue.run();
    EXPECT_EQ(codes, std::vector<std::int32_t>{-1});

    auto second = launcher->start(cat);
    ASSERT_TRUE(second);
    auto secondWatch = second->whenExited([&](std::int32_t code) { codes.push_back(code); }, queue);

    cat.standardInput = fd(detachedIn.read);
    cat.standardOutput = fd(detachedOut.write);
    auto detached = launcher->start(cat);
    ASSERT_TRUE(detached);
    detached->detach();
    detached->detach();
    detachedIn.closeRead();
    detachedOut.closeWrite();

    launcher.reset();  // second is killed and reaped before this returns
    queue.run();
    EXPECT_EQ(codes, (std::vector<std::int32_t>{-1, -1}));
    EXPECT_TRUE(second->status());

    // The detached cat still echoes, and ends when its input does.
    ASSERT_EQ(write(detachedIn.write, "alive\n", 6), 6);
    detachedIn.closeWrite();
    EXPECT_EQ(detachedOut.drain(), "alive\n");
    second.reset();
    detached.reset();
}

TEST_F(SubprocessFixture, ManyConcurrentChildren) {
    std::vector<std::unique_ptr<ky::Subprocess>> children;
    for (int i = 0; i < 24; ++i) {
        children.push_back(launcher->start(shell("exit " + std::to_string(i))));
        ASSERT_TRUE(children.back());
    }
    for (int i = 23; i >= 0; --i)
        EXPECT_EQ(children[i]->wait(), i);
}

using SubprocessDeathTest = SubprocessFixture;

TEST_F(SubprocessDeathTest, OperationsAfterDetachAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = launcher->start(shell("exit 0"));
    ASSERT_TRUE(child);
    child->detach();
    EXPECT_DEATH(child->status(), "Subprocess::status\\(\\) after Subprocess::detach\\(\\)");
    EXPECT_DEATH(child->wait(), "Subprocess::wait\\(\\) after Subprocess::detach\\(\\)");
    EXPECT_DEATH(child->kill(), "Subprocess::kill\\(\\) after Subprocess::detach\\(\\)");
    EXPECT_DEATH(child->whenExited([](std::int32_t) {}, queue),
                 "Subprocess::whenExited\\(\\) after Subprocess::detach\\(\\)");
}

TEST_F(SubprocessDeathTest, IgnoredSigchldLosesTheStatusButNeverHangs) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With SIGCHLD ignored the kernel reaps children itself, so their status
    // is gone; the child must still count as reaped, with -1.
    EXPECT_EXIT(
        {
            signal(SIGCHLD, SIG_IGN);
            bool ok = true;
            for (int i = 0; i < 5; ++i) {
                auto child = launcher->start(shell("exit 3"));
                ok = ok && child && child->wait() == -1 && child->status();
            }
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A local server is started with its online key on the command line; the
// launcher's log line of that command line must not carry it.
TEST_F(SubprocessFixture, TheLoggedCommandLineHidesSecretValues) {
    std::ostringstream log;
    {
        ky::LogSinkStream sink(log);
        ky::SubprocessOptions o;
        o.program = "/bin/true";
        o.arguments = {"true", "--trelnet-secret", "s3cr3t-key", "--server-password=pa55", "--port=20545"};
        auto child = launcher->start(o);
        ASSERT_TRUE(child);
        EXPECT_EQ(child->wait(), 0);
    }
    const std::string text = log.str();
    EXPECT_NE(text.find("from cmd line true --trelnet-secret ******** --server-password=******** --port=20545"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("s3cr3t-key"), std::string::npos);
    EXPECT_EQ(text.find("pa55"), std::string::npos);
}

TEST(CommandLineTest, QuotesSoThatWindowsSplittingGivesTheArgumentsBack) {
    struct Case {
        std::vector<std::string> args;
        const char* line;
    };
    const Case cases[] = {
        {{"a b", "", "x"}, "\"a b\" \"\" x"},
        {{"C:\\dir\\"}, "C:\\dir\\"},
        {{"C:\\my dir\\"}, "\"C:\\my dir\\\\\""},
        {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
        {{"a\\\"b"}, "a\\\\\\\"b"},
        {{"tab\there"}, "\"tab\there\""},
        {{"\\\\server\\share"}, "\\\\server\\share"},
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ky::formatCommandLine(c.args), c.line);
}

}  // namespace

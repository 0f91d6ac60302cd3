/*
 * Drives the deliberate-crash command and its countdown, then the stack trace and errno text
 * helpers. Flavours that return are run in this process, with a CollectSink gathering the log
 * lines; flavours that crash run in death-test children and are matched on stderr. The log
 * threshold, the attached sinks and the option records outlive a single test, so destructors undo
 * them, even when a failed ASSERT returns early.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ky/CommandLineOption.h"
#include "ky/CrashHandler.h"
#include "ky/CrashTest.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/LogSink.h"
#include "ky/StackTrace.h"
#include "ky/ThreadName.h"

namespace {

struct CollectSink : ky::LogSink {
    ~CollectSink() override { detach(); }
    void write(const std::string& line) override { lines.push_back(line); }
    // Entries keep their trailing newline, which is why the expected lines end in one.
    std::vector<std::string> lines;
};

struct Quiet {
    Quiet() { ky::logThreshold = 0; }
    // Puts back a fixed 5, not the value found on entry, so an inner scope would end the outer
    // one's setting early.
    ~Quiet() { ky::logThreshold = 5; }
};

TEST(TriggerTestCrash, FlavoursThatDoNotCrash)
{
    // A flavour may be shortened to a prefix that fits one name: "as" selects assert, while "null"
    // fits two names and the empty string fits all of them, so the first two are reported.
    // "abortx" is longer than abort and fits nothing. Case is ignored in matching, but messages
    // echo the caller's spelling.
    struct Case {
        const char* flavor;
        const char* lastLine;
    } const cases[] = {
        {"null", "crash flavor \"null\" is ambiguous.  Could be either \"null_ptr_read\" or \"null_ptr_write\".\n"},
        {"THROW", "crash flavor \"THROW\" is ambiguous.  Could be either \"throw_char*\" or \"throw_runtime_error\".\n"},
        {"", "crash flavor \"\" is ambiguous.  Could be either \"abort\" or \"assert\".\n"},
        {"explode", "unknown crash flavor \"explode\".\n"},
        {"abortx", "unknown crash flavor \"abortx\".\n"},
#ifdef NDEBUG
        {"Assert", "hmmm... failed to actually crash.\n"},
        {"as", "hmmm... failed to actually crash.\n"},
#endif
    };
    Quiet quiet;
    for (auto& c : cases) {
        // A fresh sink for each case, so front and back belong to that flavour alone.
        CollectSink sink;
        ky::triggerTestCrash(c.flavor);
        // Must stop here on failure, because front and back of an empty vector are undefined.
        ASSERT_FALSE(sink.lines.empty()) << c.flavor;
        EXPECT_EQ(sink.lines.front(), std::string("Atttempting to crash with ") + c.flavor + "\n");
        EXPECT_EQ(sink.lines.back(), c.lastLine) << c.flavor;
    }
#ifdef NDEBUG
    // With NDEBUG an assert expands to nothing, so this flavour returns and its full output can be
    // compared. With asserts enabled it would end the test process.
    CollectSink sink;
    ky::triggerTestCrash("assert");
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Atttempting to crash with assert\n", "crashing via assert...\n",
                                                    "hmmm... failed to actually crash.\n"}));
#endif
}

TEST(TriggerTestCrash, FlavoursThatCrash)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Shortened names appear here too: "null_ptr_w" and "throw_c" each fit one flavour only.
    struct Case {
        const char* flavor;
        const char* stderrPattern;
    } const cases[] = {
        {"ABORT", "Aborting"},
        {"break", "\\[SIGTRAP\\]"},
        {"null_ptr_read", "while reading address 0x0\n"},
        {"null_ptr_w", "while writing address 0x0\n"},
        {"terminate", "terminate called without an active exception"},
        {"throw_c", "uncaught C\\+\\+ exception of type \"char const\\*\"\n"},
        {"throw_runtime_error", "std::runtime_error\"\nwhat\\(\\): \"message\""},
    };
    for (auto& c : cases) {
        // On a thread of its own, so that nothing catches the exceptions.
        EXPECT_DEATH(
            {
                ky::installCrashHandlers();
                std::thread([&c] { ky::triggerTestCrash(c.flavor); }).join();
            },
            c.stderrPattern)
            << c.flavor;
    }
}

TEST(TriggerTestCrash, CountdownSteps)
{
    Quiet quiet;
    // Each step logs the time left and then sleeps for a second or for what remains, if less. From
    // 2.5 that gives lines for 2.5, 1.5 and 0.5 and sleeps of 1000, 1000 and 500 ms. Zero and
    // negative delays produce neither lines nor sleeps.
    struct Case {
        float seconds;
        std::vector<std::string> lines;
        std::vector<uint32_t> sleeps;
    } const cases[] = {
        {2.5f,
         {"Crashing in 2.5 seconds\n", "Crashing in 1.5 seconds\n", "Crashing in 0.5 seconds\n"},
         {1000, 1000, 500}},
        {1.0f, {"Crashing in 1 seconds\n"}, {1000}},
        {0.0f, {}, {}},
        {-3.0f, {}, {}},
    };
    for (auto& c : cases) {
        CollectSink sink;
        std::vector<uint32_t> sleeps;
        // The sleep function is passed in, so the test records the durations without waiting.
        ky::crashCountdown(c.seconds, [&sleeps](uint32_t ms) { sleeps.push_back(ms); });
        EXPECT_EQ(sink.lines, c.lines) << c.seconds;
        EXPECT_EQ(sleeps, c.sleeps) << c.seconds;
    }
}

// Restores an option record that a test set.
struct OptionValue {
    OptionValue(const char* name, ky::OptionKind kind, const char* v) : option(ky::CommandLineOption::find(name, kind))
    {
        // An unknown option leaves the pointer null; the test asserts on that before going on.
        if (option)
            option->setValue(v);
    }
    ~OptionValue()
    {
        if (option) {
            // Returns the record to unset, not to an earlier value.
            option->isSet = false;
            option->value = ky::StringRange();
        }
    }
    ky::CommandLineOption* option;
};

TEST(TriggerTestCrash, DelayedCrashReadsTheOptions)
{
    Quiet quiet;
    // An ambiguous flavour is used on purpose: it only logs, so the thread ends and can be joined.
    OptionValue crash("--crash", ky::OptionKind::Text, "null");
    // A zero delay skips the countdown lines, leaving exactly the three lines checked below.
    OptionValue delay("--crash-delay", ky::OptionKind::Real, "0");
    ASSERT_TRUE(crash.option && delay.option);
    CollectSink sink;
    std::string threadName;
    // The function renames the thread it runs on, so it gets one of its own.
    std::thread([&threadName] {
        ky::delayedCrashThread();
        threadName = ky::currentThreadName();
    }).join();
    EXPECT_EQ(threadName, "EXPECTED_CRASH_THREAD");
    ASSERT_EQ(sink.lines.size(), 3u);
    EXPECT_EQ(sink.lines[0], "Crashing now\n");
    EXPECT_EQ(sink.lines[1], "Atttempting to crash with null\n");
    EXPECT_NE(sink.lines[2].find("is ambiguous"), std::string::npos);
}

// Inlining would remove this function's own frame, and the test looks for its name in the trace.
[[gnu::noinline]] std::string currentStackOfAKnownFunction()
{
    std::ostringstream out;
    ky::writeCurrentStackTrace(out);
    return out.str();
}

TEST(StackTrace, CurrentStackIsSymbolised)
{
    ASSERT_TRUE(ky::initSymbols());
    std::string stack = currentStackOfAKnownFunction();
    EXPECT_NE(stack.find("currentStackOfAKnownFunction"), std::string::npos) << stack;
    EXPECT_NE(stack.find("StackTrace_CurrentStackIsSymbolised_Test::TestBody()"), std::string::npos) << stack;

    void* addresses[16];
    int n = ky::walkStack(addresses, 16);
    ASSERT_GT(n, 2);
    std::ostringstream out;
    ky::writeStackTrace(out, n, addresses);
    std::string text = out.str();
    // One line is written per frame, so the newline count must equal the number of addresses.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), n);
    std::ostringstream none;
    // A negative count writes nothing and leaves the addresses unused.
    ky::writeStackTrace(none, -1, addresses);
    EXPECT_EQ(none.str(), "");
}

TEST(LastErrorString, SystemText)
{
    // Set directly before the call, since other library calls may change errno.
    errno = ENOENT;
    EXPECT_EQ(ky::lastErrorString(), "No such file or directory");
}

}  // namespace

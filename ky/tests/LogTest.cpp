#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ky/Log.h"
#include "ky/LogSink.h"

namespace {

// Collects lines; the log lock serialises calls to write.
struct CollectSink : ky::LogSink {
    ~CollectSink() override { detach(); }
    void write(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

// Restores the process-wide log settings that a test changes.
struct LogFixture : ::testing::Test {
    void TearDown() override
    {
        ky::logThreshold = 5;
        ky::setLogBacklogLines(0);
    }
};

using Log = LogFixture;

TEST_F(Log, ThresholdDecidesOnlyStampAndLabel)
{
    CollectSink sink;
    KY_LOG(Info) << "with stamp";
    KY_LOG(Debug) << "debug " << 4;
    ky::logThreshold = 1;
    KY_LOG(Info) << "bare";
    KY_LOG(Test) << "still stamped";
    ASSERT_EQ(sink.lines.size(), 4u);
    std::regex stamped(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] INFO with stamp\n)");
    EXPECT_TRUE(std::regex_match(sink.lines[0], stamped)) << sink.lines[0];
    EXPECT_TRUE(std::regex_match(sink.lines[1], std::regex(R"(\[.*\] DEBUG debug 4\n)"))) << sink.lines[1];
    EXPECT_EQ(sink.lines[2], "bare\n");
    EXPECT_TRUE(std::regex_match(sink.lines[3], std::regex(R"(\[.*\] TEST still stamped\n)"))) << sink.lines[3];
}

TEST_F(Log, NewlineIsAddedOnlyWhenMissing)
{
    ky::logThreshold = 0;
    CollectSink sink;
    KY_LOG(Info) << "one\n";
    KY_LOG(Info) << "two\nlines";
    { ky::LogPrinter empty(ky::LOG_Info); }
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"one\n", "two\nlines\n", "\n"}));
}

// Outside text cannot make a line of its own or reach the terminal as an
// escape sequence; UTF-8 text, tabs and a statement's own breaks stay.
TEST_F(Log, OutsideTextIsEscapedAndNoLineCarriesControlCharacters)
{
    ky::logThreshold = 0;
    CollectSink sink;
    const char raw[] = "bob\n[12:00:00.000] ERROR forged\r\x1b[31mred\x1b[0m\0tail\x7f";
    const std::string forged(raw, sizeof raw - 1);
    KY_LOG(Info) << "login from " << ky::escaped(forged);
    KY_LOG(Info) << "raw " << forged;  // a careless statement: still no escape sequence
    KY_LOG(Info) << "kept:\tplanète\nsecond line " << ky::escaped("\xc2\x9b" "31m \xc3\xa9");
    ASSERT_EQ(sink.lines.size(), 3u);
    EXPECT_EQ(sink.lines[0],
              "login from bob\\n[12:00:00.000] ERROR forged\\r\\x1b[31mred\\x1b[0m\\x00tail\\x7f\n");
    EXPECT_EQ(sink.lines[1], "raw bob\n[12:00:00.000] ERROR forged\\r\\x1b[31mred\\x1b[0m\\x00tail\\x7f\n");
    EXPECT_EQ(sink.lines[2], "kept:\tplanète\nsecond line \\u009b31m \xc3\xa9\n");
    EXPECT_EQ(ky::escapedText("a\tb"), "a\\tb");
}

// A statement that input may repeat without end writes its first lines,
// then each tenfold count with the count; every statement counts alone.
TEST_F(Log, ALimitedStatementWritesTenLinesThenEveryTenfoldCount)
{
    ky::logThreshold = 0;
    CollectSink sink;
    for (int i = 1; i <= 2000; ++i) {
        KY_LOG_LIMITED(Warn) << "bad tool entry " << i;
        if (i % 1000 == 0)
            KY_LOG_LIMITED(Error) << "another statement " << i;
    }
    std::vector<std::string> expected;
    for (int i = 1; i < 10; ++i)
        expected.push_back("bad tool entry " + std::to_string(i) + "\n");
    const std::string note = " times; from the 10th on only every tenfold count is logged]\n";
    expected.push_back("bad tool entry 10 [10" + note);
    expected.push_back("bad tool entry 100 [100" + note);
    expected.push_back("another statement 1000\n");
    expected.push_back("bad tool entry 1000 [1000" + note);
    expected.push_back("another statement 2000\n");
    // The order of the two statements' lines at 1000 follows the loop.
    std::swap(expected[11], expected[12]);
    EXPECT_EQ(sink.lines, expected);
}

// Inside a flood scope (one spec load) a limited statement counts afresh:
// ten lines, then one line at the scope's end with how many more there were.
// The next scope counts anew; nested scopes are one.
TEST_F(Log, AFloodScopeCountsItsOwnLinesAndSumsThemUpAtItsEnd)
{
    ky::logThreshold = 0;
    CollectSink sink;
    auto load = [](int entries) {
        ky::LogFloodScope scope;
        for (int i = 1; i <= entries; ++i) {
            ky::LogFloodScope nested;
            KY_LOG_LIMITED(Error) << "Unable to load tool spec: missing" << i << ".json";
        }
    };
    load(2000);
    ASSERT_EQ(sink.lines.size(), 11u);
    EXPECT_EQ(sink.lines[9], "Unable to load tool spec: missing10.json\n");
    EXPECT_EQ(sink.lines[10], "[1990 more lines like \"Unable to load tool spec: missing10.json\" were not logged]\n");
    sink.lines.clear();
    load(3);
    EXPECT_EQ(sink.lines.size(), 3u);
    // A flood statement outside every scope is an ordinary one.
    sink.lines.clear();
    for (int i = 0; i < 20; ++i)
        KY_LOG_FLOOD(Warn) << "read on its own";
    EXPECT_EQ(sink.lines.size(), 20u);
    sink.lines.clear();
    {
        ky::LogFloodScope scope;
        for (int i = 0; i < 20; ++i)
            KY_LOG_FLOOD(Warn) << "read in a load";
    }
    EXPECT_EQ(sink.lines.size(), 11u);
}

TEST_F(Log, StreamSinkAndDetachedSinks)
{
    ky::logThreshold = 0;
    std::ostringstream out;
    {
        ky::LogSinkStream sink(out);
        KY_LOG(Warn) << "to the stream";
    }
    KY_LOG(Warn) << "after detach";
    EXPECT_EQ(out.str(), "to the stream\n");
    ky::LogSinkDebugger quiet;  // no debugger here: writes nowhere, must not crash
    KY_LOG(Warn) << "nobody listens";
}

TEST_F(Log, LinesFromManyThreadsNeverMix)
{
    ky::logThreshold = 0;
    CollectSink sink;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                KY_LOG(Info) << "thread " << t << " line " << i << " end";
        });
    for (auto& th : threads)
        th.join();
    ASSERT_EQ(sink.lines.size(), 800u);
    std::regex whole(R"(thread \d line \d+ end\n)");
    for (auto& line : sink.lines)
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

TEST_F(Log, BacklogReplaysRecentLinesToLateSinks)
{
    ky::logThreshold = 0;
    ky::setLogBacklogLines(128);
    for (int i = 0; i < 200; ++i)
        KY_LOG(Info) << "early " << i;
    CollectSink late;
    EXPECT_TRUE(late.lines.empty());  // delivered just before the next line
    KY_LOG(Info) << "next";
    ASSERT_EQ(late.lines.size(), 129u);
    EXPECT_EQ(late.lines.front(), "early 72\n");
    EXPECT_EQ(late.lines[127], "early 199\n");
    EXPECT_EQ(late.lines.back(), "next\n");

    ky::setLogBacklogLines(0);
    CollectSink afterOff;
    KY_LOG(Info) << "only this";
    EXPECT_EQ(afterOff.lines, (std::vector<std::string>{"only this\n"}));
}

TEST_F(Log, MemorySinkTrimming)
{
    ky::logThreshold = 0;
    ky::setLogBacklogLines(128);
    for (int i = 0; i < 150; ++i)
        KY_LOG(Info) << "kept " << i;
    ky::setLogBacklogLines(50);
    {
        CollectSink late;
        KY_LOG(Info) << "probe";
        ASSERT_EQ(late.lines.size(), 51u);
        EXPECT_EQ(late.lines.front(), "kept 100\n");
    }
    ky::setLogBacklogLines(0);
    ky::setLogBacklogLines(10);  // backlog on again: only one line was kept
    CollectSink late;
    KY_LOG(Info) << "probe 2";
    EXPECT_EQ(late.lines, (std::vector<std::string>{"probe\n", "probe 2\n"}));

    ky::LogSinkMemory own(3);
    for (int i = 0; i < 5; ++i)
        KY_LOG(Info) << i;
    auto kept = own.copyLines();
    EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.end()), (std::vector<std::string>{"2\n", "3\n", "4\n"}));
}

TEST(LogDateTime, CurrentDateTimeShape)
{
    EXPECT_TRUE(std::regex_match(ky::currentDateTimeString(),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

}  // namespace

namespace {

struct LogsOnConstruction {
    LogsOnConstruction() { KY_LOG(Info) << "while the sink is half built"; }
};

// The LogSink base is registered before LogsOnConstruction runs, while the
// object is not yet a HalfBuiltSink: the line must wait for the finished sink.
struct HalfBuiltSink : ky::LogSink, LogsOnConstruction {
    ~HalfBuiltSink() override { detach(); }
    void write(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

TEST_F(Log, LineDuringSinkConstructionWaitsForTheFinishedSink)
{
    ky::logThreshold = 0;
    HalfBuiltSink sink;
    EXPECT_TRUE(sink.lines.empty());
    KY_LOG(Info) << "next";
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"while the sink is half built\n", "next\n"}));
}

}  // namespace

// Log-file names and retention on a temp directory of named files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "vorl/platform/LogFiles.h"
#include "EngineTestUtil.h"

namespace vorl {
namespace {

namespace fs = std::filesystem;
using enginetest::LogCapture;
using enginetest::UserEnvironment;

// Writes an empty file last written at `seconds` since 1970.
void touch(const fs::path& path, int64_t seconds)
{
    // The temporary stream closes at the end of this statement, so the byte is flushed before the
    // time is set below; a later flush would stamp the file with the current time.
    std::ofstream(path).put('x');
    std::chrono::sys_seconds when{std::chrono::seconds(seconds)};
    // File times count on a clock whose epoch may differ from the system clock's, hence the
    // conversion.
    fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

std::set<std::string> namesIn(const fs::path& dir)
{
    // Subdirectories are listed too, and the sorted set makes comparisons independent of the
    // directory's iteration order.
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

TEST(LogFilesTest, NamesCarryPrefixDateAndTime)
{
    std::string name = makeLogFileName("server");
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(server-\d{4}-\d\d-\d\d_\d{6}\.txt)"))) << name;
}

TEST(LogFilesTest, OldFilesGoFirstThenAllButTheNewest)
{
    UserEnvironment env;
    fs::path dir = env.path("logs");
    fs::create_directories(dir);
    // File i is stamped (i - 10) minutes from the cutoff: server-100 lies 600 s before it,
    // server-109 60 s before, and server-110 exactly on it, which must survive.
    const int64_t cutoff = 1'800'000'000;
    // 30 matching files: 10 older than the cutoff, 20 younger.
    for (int i = 0; i < 30; ++i)
        touch(dir / ("server-" + std::to_string(100 + i) + ".txt"), cutoff + (i - 10) * 60);
    LogCapture log;
    // Age alone decides here: it leaves 20 files, fewer than the 25 that keepCount would allow.
    deleteOldLogFiles(dir.string(), "server", {.keepCount = 25, .olderThan = cutoff});
    std::set<std::string> left = namesIn(dir);
    EXPECT_EQ(left.size(), 20u);
    for (int i = 10; i < 30; ++i)
        EXPECT_TRUE(left.count("server-" + std::to_string(100 + i) + ".txt")) << i;
    EXPECT_TRUE(log.contains("delete " + (dir / "server-100.txt").string()));

    // Without an age limit, only the newest 15 stay.
    deleteOldLogFiles(dir.string(), "server", {.keepCount = 15, .olderThan = 0});
    left = namesIn(dir);
    EXPECT_EQ(left.size(), 15u);
    // Of the remaining 110 to 129, the newest 15 are 115 to 129, so 114 and 115 sit on either side
    // of the boundary.
    EXPECT_FALSE(left.count("server-114.txt"));
    EXPECT_TRUE(left.count("server-115.txt"));
}

TEST(LogFilesTest, NamesMatchWithoutRegardToCaseAndOthersAreLeftAlone)
{
    UserEnvironment env;
    fs::path dir = env.path("logs");
    fs::create_directories(dir);
    // Only the first two fit: the prefix, a hyphen, and .txt at the very end, in either case.
    const char* names[] = {"server-x.TXT", "SERVER-y.txt", "server.txt", "serverlog-1.txt",
                           "QV-2026-01-01_000000.txt", "server-z.txt.bak"};
    for (const char* n : names)
        touch(dir / n, 1000);
    // A directory whose name fits the pattern must stay.
    fs::create_directories(dir / "server-dir.txt");
    deleteOldLogFiles(dir.string(), "server", {.keepCount = 0, .olderThan = 2000});
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"server.txt", "serverlog-1.txt", "QV-2026-01-01_000000.txt",
                                                   "server-z.txt.bak", "server-dir.txt"}));
}

TEST(LogFilesTest, NoLimitsDeleteNothingAndAMissingDirectoryIsHarmless)
{
    UserEnvironment env;
    fs::path dir = env.path("logs");
    fs::create_directories(dir);
    touch(dir / "QV-a.txt", 10);
    // Even a file stamped 10 seconds after the epoch stays under default limits.
    deleteOldLogFiles(dir.string(), "QV", {});
    EXPECT_EQ(namesIn(dir).size(), 1u);
    // Passes by returning without an exception.
    deleteOldLogFiles(env.path("missing"), "QV", {.keepCount = 1, .olderThan = 0});
}

TEST(LogFilesTest, SevenDaysAgoIsAWeekOfCalendarTime)
{
    // Read before the call below, so a second may tick over in between; the tolerance is therefore
    // 3600 + 1.
    int64_t now = int64_t(std::time(nullptr));
    int64_t weekAgo = localTimeDaysAgo(7);
    // A daylight-saving change in between moves it by at most an hour.
    EXPECT_NEAR(double(now - weekAgo), 7 * 86400.0, 3601.0);
}

}  // namespace
}  // namespace vorl

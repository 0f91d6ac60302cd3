// The programs' shared main, run in child processes: it ends the process's
// option parse, and the out-of-memory case needs an address-space limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vorl/platform/ProgramEntry.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kReservesShadowMemory = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kReservesShadowMemory = true;
#else
constexpr bool kReservesShadowMemory = false;
#endif
#else
constexpr bool kReservesShadowMemory = false;
#endif

class ProgramEntryDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The process's mapped bytes now, from /proc/self/statm (pages).
size_t mappedBytes()
{
    size_t pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%zu", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return pages * 4096;
}

// Ends the process with the entry's exit code.
[[noreturn]] void exitWithEntry(const char* argument)
{
    char program[] = "qv-entry-test";
    std::string copy = argument;
    char* argv[] = {program, copy.data(), nullptr};
    std::exit(vorl::programEntry(2, argv));
}

// One argument larger than the room left: its copy cannot be made. The
// engine main, had it run, would have exited 0 or 1 after "Started at ".
[[noreturn]] void exitWithEntryOutOfMemory()
{
    static std::string huge(64u << 20, 'a');
    char program[] = "qv-entry-test";
    char* argv[] = {program, huge.data(), nullptr};
    const rlim_t limit = mappedBytes() + (16u << 20);
    rlimit r{limit, limit};
    if (setrlimit(RLIMIT_AS, &r) != 0)
        std::exit(3);
    std::exit(vorl::programEntry(2, argv) == 0 ? 7 : 5);
}

TEST_F(ProgramEntryDeathTest, TheArgumentsReachTheEngineMain)
{
    EXPECT_EXIT(exitWithEntry("--help"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(exitWithEntry("--no-such-option-anywhere"), ::testing::ExitedWithCode(1), "");
}

TEST_F(ProgramEntryDeathTest, ArgumentsThatCannotBeCopiedEndTheRunWithTheFatalErrorText)
{
    if (kReservesShadowMemory)
        GTEST_SKIP() << "a sanitizer's shadow memory leaves no address-space limit to test against";
    EXPECT_EXIT(exitWithEntryOutOfMemory(), ::testing::ExitedWithCode(7), "Fatal Error: Out of memory - aborting");
}

}  // namespace

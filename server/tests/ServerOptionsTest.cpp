// The readers' rules for the server's option values.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "server/app/ServerOptions.h"

namespace {

// Feeds each reader a table of option texts and compares what comes back, so a row is the rule for
// its text. The readers differ in strictness: the log threshold and the seed need the whole text
// to be a number, while the port takes a leading number and ignores what follows. The replay path
// is read from the records of the last command line parsed, so that test parses before it asks.
TEST(ServerOptions, LogThresholdValues)
{
    // A whole number is clamped to 0 to 6, so 9 gives 6 and -3 gives 0. Text that is no such
    // number, or does not fit 32 signed bits, gives 1: 2147483647 still clamps to 6, but
    // -2147483649 falls back to 1.
    const struct {
        const char* text;
        int32_t threshold;
    } cases[] = {
        {"x", 1}, {"9", 6}, {"-3", 0}, {"-2", 0}, {"4x", 1}, {"", 1}, {"-", 1}, {"99999999999", 1},
        {"2147483647", 6}, {"-2147483648", 0}, {"-2147483649", 1}, {"3", 3}, {"0", 0}, {" 3", 1}, {"+3", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serveroptions::logThresholdFor(c.text), c.threshold) << '"' << c.text << '"';
}

TEST(ServerOptions, PortNumbersReadAsAtoiDoes)
{
    // No number and too large a number both give -1. The port range is not applied here: 65536
    // comes back unchanged.
    const struct {
        const char* text;
        int32_t port;
    } cases[] = {
        {"8080", 8080}, {" 8080", 8080}, {"20545abc", 20545}, {"+80", 80}, {"-1", -1}, {"abc", -1}, {"", -1},
        {"99999999999", -1}, {"65536", 65536}, {"\t42", 42},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serveroptions::portNumber(c.text), c.port) << '"' << c.text << '"';
}

// Both spellings name the replay; a flag followed by another option or by
// nothing names none. The records are the process's own: they are cleared
// again at the end.
TEST(ServerOptions, TheReplayToLoadFollowsTheFlagOrItsEqualsSign)
{
    const struct {
        std::vector<const char*> arguments;
        const char* path;
    } cases[] = {
        {{"server", "--load-replay", "/tmp/a.qvr.gz"}, "/tmp/a.qvr.gz"},
        {{"server", "--load-replay=/tmp/b.qvr.gz"}, "/tmp/b.qvr.gz"},
        {{"server", "--headless", "--load-replay", "c.qvr.gz", "--no-players"}, "c.qvr.gz"},
        {{"server", "--load-replay", "--no-players"}, ""},
        {{"server", "--load-replay"}, ""},
        {{"server", "--headless"}, ""},
    };
    for (const auto& c : cases) {
        std::ostringstream errors;
        // Each parse must drop the records of the one before: the fourth row expects no path right
        // after the third recorded c.qvr.gz.
        ASSERT_TRUE(ky::parseCommandLine(int(c.arguments.size()), c.arguments.data(), errors)) << errors.str();
        EXPECT_EQ(serveroptions::loadReplayPath(), c.path) << c.arguments.back();
    }
    const char* bare[] = {"server"};
    std::ostringstream errors;
    ky::parseCommandLine(1, bare, errors);
}

TEST(ServerOptions, SeedsAreDecimalDigitsThatFitThirtyTwoBits)
{
    // The optional keeps the valid seed 0 apart from no seed. Leading zeros do not mean octal:
    // 0042 is 42.
    const struct {
        const char* text;
        std::optional<uint32_t> seed;
    } cases[] = {
        {"0", 0u}, {"7", 7u}, {"0042", 42u}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt}, {"", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt},
        {" 1", std::nullopt}, {"12x", std::nullopt}, {"1.5", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serveroptions::seedNumber(c.text), c.seed) << '"' << c.text << '"';
}

}  // namespace

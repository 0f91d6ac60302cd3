// The readers' rules for the server's option values.
#include <gtest/gtest.h>

#include "server/app/ServerOptions.h"

namespace {

TEST(ServerOptions, LogThresholdValues)
{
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

TEST(ServerOptions, SeedsAreDecimalDigitsThatFitThirtyTwoBits)
{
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

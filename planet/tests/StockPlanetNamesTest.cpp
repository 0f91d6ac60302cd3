// The built-in planet names: as many as the draw takes the state modulo,
// each distinct, printable and safe in a file name or a log line.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "planet/StockPlanetNames.h"

namespace {

TEST(StockPlanetNames, EveryNameIsDistinctPlainTextAndTheIndexWraps)
{
    std::set<std::string> seen;
    for (uint32_t i = 0; i < kStockPlanetNameCount; ++i) {
        const std::string name(stockPlanetName(i));
        EXPECT_TRUE(seen.insert(name).second) << "repeated: " << name;
        ASSERT_FALSE(name.empty()) << i;
        EXPECT_TRUE(name.front() >= 'A' && name.front() <= 'Z') << name;
        for (char c : name)
            EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ') << name;
        EXPECT_NE(name.back(), ' ') << name;
    }
    EXPECT_EQ(seen.size(), size_t(4841));
    EXPECT_EQ(stockPlanetName(kStockPlanetNameCount), stockPlanetName(0));
    EXPECT_EQ(stockPlanetName(0xffffffffu), stockPlanetName(0xffffffffu % kStockPlanetNameCount));
}

}  // namespace

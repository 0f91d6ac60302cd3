/*
 * Checks how numbers from content files are kept within limits chosen by their key.
 * contentRangeOf() picks a family from the key, contentFloat() clamps a value to that family's
 * limits and logs the change, and readContentFloat() and vetContentNumbers() are tested on JSON
 * members and whole blocks. A Lines sink collects the log, so the cases can check both the result
 * and how many complaints it caused.
 */
#include "ky/ContentRanges.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ky/Json.h"
#include "ky/LogSink.h"

namespace {

struct Lines : ky::LogSink {
    // Detaching here, not in the base destructor, matters because by then write() and lines of
    // this class would already be gone.
    ~Lines() override { detach(); }
    void write(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

TEST(ContentRanges, KeysFindTheirFamily)
{
    struct Case {
        const char* key;
        const char* family;
    };
    // Some keys hold words of two families, and the table fixes which one wins: "turn_rate" is a
    // speed while "metal_rate" is a rate.
    const Case cases[] = {
        {"rate_of_fire", "rate"},   {"metal_rate", "rate"},         {"energy_demand", "rate"},
        {"turn_rate", "speed"},     {"move_speed", "speed"},        {"acceleration", "speed"},
        {"max_range", "radius"},    {"splash_radius", "radius"},    {"mass", "mass"},
        {"gravity_scalar", "mass"}, {"build_metal_cost", "cost"},   {"max_health", "cost"},
        {"lifetime", "time"},       {"factory_cooldown_time", "time"}, {"fire_delay", "time"},
        {"uv_split", "other"},      {"", "other"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ky::contentRangeOf(c.key).name, c.family) << c.key;
}

TEST(ContentRanges, OutOfRangeClampsNaNKeepsInRangeIsExact)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* key;
        double value;
        float current;
        float expected;
        bool logged;
    };
    // Limits are inclusive: 1e6 passes silently as a speed, 1e6 + 1 is clamped and logged.
    // Infinity clamps like any large value, but NaN has no nearest limit and yields current, here
    // 4. Rounding 0.1 to float is not logged, while 3.4e38 is clamped although a float can hold
    // it.
    const Case cases[] = {
        {"move_speed", 12.5, 3, 12.5f, false},       {"move_speed", 1e6, 3, 1e6f, false},
        {"move_speed", 1e6 + 1, 3, 1e6f, true},      {"move_speed", -inf, 3, -1e6f, true},
        {"rate_of_fire", 1e39, 0, 1e9f, true},       {"lifetime", 1e300, 0, 1e7f, true},
        {"splash_radius", nan, 4, 4.0f, true},       {"uv_split", -1, 0, -1.0f, false},
        {"uv_split", 0.1, 0, 0.1f, false},           {"damage", 3.4e38, 0, 1e9f, true},
    };
    for (const Case& c : cases) {
        // A fresh sink for each row keeps the line count to that row alone.
        Lines log;
        EXPECT_EQ(ky::contentFloat(c.key, c.value, c.current), c.expected) << c.key << " " << c.value;
        EXPECT_EQ(log.lines.size(), c.logged ? 1u : 0u) << c.key << " " << c.value;
    }
}

TEST(ContentRanges, LinesNameTheInnermostFileAndTheKey)
{
    Lines log;
    {
        ky::ContentFileScope unit("/qv/units/tank.json");
        ky::contentFloat("max_health", 1e39, 0);
        {
            ky::ContentFileScope tool("/qv/tools/gun.json");
            ky::contentFloat("rate_of_fire", 1e39, 0);
        }
        // The inner scope has ended, so the tank file must be named again; after the outer one
        // ends, the line says "(inline content)".
        ky::contentFloat("move_speed", 1e39, 0);
    }
    ky::contentFloat("radius", 1e39, 0);
    ASSERT_EQ(log.lines.size(), 4u);
    EXPECT_NE(log.lines[0].find("ERROR"), std::string::npos) << log.lines[0];
    EXPECT_NE(log.lines[0].find("/qv/units/tank.json: \"max_health\" = 1e+39"), std::string::npos) << log.lines[0];
    EXPECT_NE(log.lines[1].find("/qv/tools/gun.json: \"rate_of_fire\""), std::string::npos) << log.lines[1];
    EXPECT_NE(log.lines[2].find("/qv/units/tank.json: \"move_speed\""), std::string::npos) << log.lines[2];
    EXPECT_NE(log.lines[3].find("(inline content): \"radius\""), std::string::npos) << log.lines[3];
}

TEST(ContentRanges, MembersThatAreNoNumberKeepTheDefaultSilently)
{
    Lines log;
    // Text that is no number and an array fall back to the default 5, while "12" converts and true
    // reads as 1.
    const ky::Json json = ky::Json::parse(R"({"a_speed": "fast", "b_speed": [1], "c_speed": "12", "d_speed": true})");
    EXPECT_EQ(ky::readContentFloat(json, "a_speed", 5), 5.0f);
    EXPECT_EQ(ky::readContentFloat(json, "b_speed", 5), 5.0f);
    EXPECT_EQ(ky::readContentFloat(json, "c_speed", 5), 12.0f) << "a text that is wholly a number";
    EXPECT_EQ(ky::readContentFloat(json, "d_speed", 5), 1.0f);
    EXPECT_EQ(ky::readContentFloat(json, "missing_speed", 5), 5.0f);
    EXPECT_TRUE(log.lines.empty());
}

}  // namespace

namespace {

std::string text(const ky::Json& json)
{
    std::ostringstream out;
    json.write(out);
    return out.str();
}

// A block kept as JSON for later readers is mended once: out-of-range
// numbers clamped (texts that are numbers too), NaN dropped, nested objects
// walked; a block with nothing to mend comes back as it was.
TEST(ContentRanges, KeptBlocksAreVettedOnce)
{
    struct Case {
        const char* in;
        const char* out;  // null: as it came
        size_t lines;
    };
    // A clamped text comes back as a number: "-1e300" becomes -1000000000. It and the nested
    // height each log a line, hence 2. A top-level array is returned unchanged, even with 1e39
    // inside.
    const Case cases[] = {
        {R"({"radius": 0.1, "gravity_scalar": 2, "type": "x"})", nullptr, 0},
        {R"({"radius": 1e39, "mass": 5})", R"({"radius":1000000000,"mass":5})", 1},
        {R"({"radius": "-1e300", "shape": {"height": 1e20}})", R"({"radius":-1000000000,"shape":{"height":1000000000}})", 2},
        {R"([1e39])", nullptr, 0},
    };
    for (const Case& c : cases) {
        Lines log;
        const ky::Json in = ky::Json::parse(c.in);
        // Unchanged blocks are compared with the input written by the same writer, so number
        // formatting cannot cause a mismatch.
        EXPECT_EQ(text(ky::vetContentNumbers(in)), c.out ? std::string(c.out) : text(in)) << c.in;
        EXPECT_EQ(log.lines.size(), c.lines) << c.in;
    }
}

}  // namespace

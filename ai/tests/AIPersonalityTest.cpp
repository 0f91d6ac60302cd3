// The personality record: defaults, the JSON adjustments and their
// conversions, and the tag lookup.
#include <gtest/gtest.h>

#include <limits>

#include "ai/AIPersonality.h"
#include "specs/tests/LogCapture.h"

namespace {

// Applies the JSON to a freshly built personality, so whatever the text leaves out shows the
// default.
AIPersonality adjusted(const char* json)
{
    AIPersonality p;
    AIPersonality::adjustPersonality(p, ky::Json::parse(json));
    return p;
}

// A land share of 0.6 is halved into 0.3 and 0.3, and a bot share given alone beside it is
// ignored. Only when both parts are given do they win. Without a land share, a single part
// replaces just its own default.
TEST(AIPersonality, LandShareSplitsUnlessBothPartsAreGiven)
{
    struct Case {
        const char* json;
        float vehicle, bot;
    } cases[] = {
        {R"({"percent_land": 0.6})", 0.3f, 0.3f},
        {R"({"percent_land": 0.6, "percent_bot": 0.1})", 0.3f, 0.3f},
        {R"({"percent_land": 0.6, "percent_bot": 0.1, "percent_vehicle": 0.2})", 0.2f, 0.1f},
        {R"({"percent_bot": 0.1})", 0.45f, 0.1f},
    };
    for (const Case& c : cases) {
        AIPersonality p = adjusted(c.json);
        EXPECT_FLOAT_EQ(p.percent_vehicle, c.vehicle) << c.json;
        EXPECT_FLOAT_EQ(p.percent_bot, c.bot) << c.json;
        // The opening mix follows the mix read when it is not given itself.
        EXPECT_FLOAT_EQ(p.percent_open_vehicle, c.vehicle) << c.json;
        EXPECT_FLOAT_EQ(p.percent_open_bot, c.bot) << c.json;
    }
    // An opening share that is given is kept and does not follow the general one.
    AIPersonality open = adjusted(R"({"percent_air": 0.5, "percent_open_air": 0.7})");
    EXPECT_FLOAT_EQ(open.percent_air, 0.5f);
    EXPECT_FLOAT_EQ(open.percent_open_air, 0.7f);
    // With no keys at all, the opening mix takes the default shares, which add up to 1.
    AIPersonality none = adjusted("{}");
    EXPECT_FLOAT_EQ(none.percent_open_vehicle, 0.45f);
    EXPECT_FLOAT_EQ(none.percent_open_bot, 0.25f);
    EXPECT_FLOAT_EQ(none.percent_open_air, 0.2f);
    EXPECT_FLOAT_EQ(none.percent_open_naval, 0.05f);
    EXPECT_FLOAT_EQ(none.percent_open_orbital, 0.05f);
}

// The micro type is cut to a whole number and reduced by its remainder modulo 3, so 4 gives 1.
// Delays are given in seconds and stored as whole milliseconds: 2.5 becomes 2500, and 0.0004 is
// 0.4 ms, which drops to 0.
TEST(AIPersonality, WholeNumbersAndDelaysConvertWithoutUndefinedCasts)
{
    struct Case {
        const char* json;
        int32_t micro;
        float delayMs;
    } cases[] = {
        {R"({"micro_type": 4, "factory_build_delay_min": 2.5})", 1, 2500},
        {R"({"micro_type": 2.9, "factory_build_delay_min": 0.0004})", 2, 0},
        {R"({"micro_type": -1})", 0, 0},
        {R"({"micro_type": -2})", 2, 0},
        {R"({"micro_type": "1"})", 1, 0},
        {R"({"micro_type": "one"})", 2, 0},
        // Far beyond 64 bits: saturated to 2^63 - 1 (whose remainder is 1), no trap.
        {R"({"micro_type": 1e300, "factory_build_delay_min": 1e300})", 1, std::numeric_limits<float>::infinity()},
        {R"({"micro_type": -1e300})", 2, 0},
    };
    for (const Case& c : cases) {
        AIPersonality p = adjusted(c.json);
        EXPECT_EQ(p.micro_type, c.micro) << c.json;
        // Compared exactly, since the expected values are whole numbers or infinity.
        EXPECT_EQ(p.factory_build_delay_min, c.delayMs) << c.json;
    }
    // Counts lose their fraction, clamp to the int32 range, and read true as 1.
    AIPersonality counts = adjusted(R"({"min_basic_fabbers": 3.7, "max_basic_fabbers": 1e20,
                                        "min_advanced_fabbers": -1e20, "max_advanced_fabbers": true})");
    EXPECT_EQ(counts.min_basic_fabbers, 3);
    EXPECT_EQ(counts.max_basic_fabbers, 2147483647);
    EXPECT_EQ(counts.min_advanced_fabbers, -2147483647 - 1);
    EXPECT_EQ(counts.max_advanced_fabbers, 1);
}

// Zero, empty text and null are false, while a non-empty array is true like any non-empty text.
TEST(AIPersonality, BooleansReadAnyNonEmptyTextAsTrue)
{
    AIPersonality p = adjusted(R"({"idle": "false", "go_for_the_kill": 0, "priority_scout_metal_spots": "",
                                   "enable_commander_danger_responses": [1]})");
    EXPECT_TRUE(p.idle);
    EXPECT_FALSE(p.go_for_the_kill);
    EXPECT_FALSE(p.priority_scout_metal_spots);
    EXPECT_TRUE(p.enable_commander_danger_responses);
    EXPECT_FALSE(adjusted(R"({"idle": null})").idle);

    // The denying text is kept as true but told, once for its key.
    spectest::LogCapture log;
    EXPECT_TRUE(adjusted(R"({"priority_scout_metal_spots": "OFF"})").priority_scout_metal_spots);
    EXPECT_TRUE(adjusted(R"({"priority_scout_metal_spots": "false"})").priority_scout_metal_spots);
    // Two separate records were parsed but one line was logged, so the note of keys already told
    // outlives a single record. A key told before the capture opened could leave this count at 0.
    EXPECT_EQ(log.count("\"priority_scout_metal_spots\" reads as true"), 1);
}

// The single tag leads even though it is written after the array, and nulls are dropped. Tags keep
// their spelling, but lookups ignore case and need the whole name.
TEST(AIPersonality, TagsComeSingleFirstThenTheArrayWithoutNulls)
{
    AIPersonality p = adjusted(R"({"personality_tags": ["Turtle", null, "rusher"], "personality_tag": "Solo"})");
    ASSERT_EQ(p.personality_tags, (std::vector<std::string>{"Solo", "Turtle", "rusher"}));
    EXPECT_TRUE(p.hasTag("RUSHER"));
    EXPECT_TRUE(p.hasTag("solo"));
    EXPECT_FALSE(p.hasTag("Turtl"));
    EXPECT_FALSE(p.hasTag("Turtles"));
    // A number is accepted as a tag and stored as its text.
    EXPECT_EQ(adjusted(R"({"personality_tag": 7})").personality_tags, (std::vector<std::string>{"7"}));
}

// An array is logged and otherwise ignored. The opening mix must still hold the default shares
// afterwards.
TEST(AIPersonality, ValueThatIsNotAnObjectKeepsEveryDefault)
{
    spectest::LogCapture log;
    AIPersonality p = adjusted("[1, 2]");
    EXPECT_EQ(log.count("AIPersonality::adjustPersonality - Json is not an object"), 1);
    AIPersonality d;
    EXPECT_EQ(p.micro_type, d.micro_type);
    EXPECT_FLOAT_EQ(p.percent_vehicle, 0.45f);
    EXPECT_FLOAT_EQ(p.percent_open_vehicle, 0.45f);
    EXPECT_FLOAT_EQ(p.metal_drain_check, 0.55f);
    EXPECT_FLOAT_EQ(p.starting_location_evaluation_radius, -1);
    EXPECT_TRUE(p.personality_tags.empty());
}

}  // namespace

// The display settings record as the options screen's JSON sets it: every
// key, the defaults a missing member or a non-object gives, ky::Json's
// conversions, and a scale that is not a finite number.
#include <gtest/gtest.h>

#include "client/ui/DisplaySettings.h"
#include "ky/Json.h"
#include "vorl/tests/LogCapture.h"

namespace {

using client::DisplaySettings;

// Each key with the field it sets.
struct Key {
    const char* name;
    // A pointer to a member, used as `s.*key.field`, so one loop can set or read any of the flags
    // by its row.
    bool DisplaySettings::*field;
};
// The on/off keys only. The distance scale is a float and is checked separately in each test.
const Key kKeys[] = {
    {"cinematic", &DisplaySettings::cinematic},
    {"always_show_sicons", &DisplaySettings::alwaysShowStrategicIcons},
    {"never_show_sicons", &DisplaySettings::neverShowStrategicIcons},
    {"show_metal_icons", &DisplaySettings::showMetalIcons},
    {"always_show_stat_bars", &DisplaySettings::alwaysShowStatusBars},
    {"never_show_stat_bars", &DisplaySettings::neverShowStatusBars},
    {"always_show_orders", &DisplaySettings::alwaysShowOrders},
    {"never_show_orders", &DisplaySettings::neverShowOrders},
    {"show_orders_if_selected", &DisplaySettings::showOrdersIfSelected},
    {"always_show_build_previews", &DisplaySettings::alwaysShowBuildPreviews},
    {"never_show_build_previews", &DisplaySettings::neverShowBuildPreviews},
    {"show_build_previews_if_selected", &DisplaySettings::showBuildPreviewsIfSelected},
    {"always_show_orbital_shell", &DisplaySettings::alwaysShowOrbitalShell},
    {"never_show_orbital_shell", &DisplaySettings::neverShowOrbitalShell},
};

TEST(DisplaySettings, EachKeySetsItsOwnFieldAndNoOther)
{
    for (const Key& key : kKeys) {
        // A new record for each key. Three flags start on, yet they are expected off unless their
        // own key is given: the reader writes every field in the table, not just those named in
        // the JSON.
        DisplaySettings s;
        client::readDisplaySettings(s, ky::Json::parse(std::string("{\"") + key.name + "\": true}"));
        // Rows are told apart by address, so both loops must go over the table by reference; a
        // copied row would never equal the other.
        for (const Key& other : kKeys)
            EXPECT_EQ(s.*other.field, &other == &key) << key.name << " set, " << other.name << " read";
        EXPECT_EQ(s.strategicIconDistanceScale, 1.0f);
    }
    DisplaySettings s;
    // Set before the read to values a new record is not expected to have, so that a reader
    // resetting the whole record would be noticed.
    s.reserved[3] = true;
    s.interfaceValue = 7;
    client::readDisplaySettings(s, ky::Json::parse(R"({"sicon_display_distance_scale": 2.5, "cinematic": 1})"));
    EXPECT_EQ(s.strategicIconDistanceScale, 2.5f);
    EXPECT_TRUE(s.cinematic);
    EXPECT_TRUE(s.reserved[3]) << "the interface's own flags are left alone";
    EXPECT_EQ(s.interfaceValue, 7);
}

TEST(DisplaySettings, MissingMembersAndNonObjectsResetToTheReadersDefaults)
{
    // A new record starts with metal icons and the two "if selected" flags
    // on; "{}" turns them off.
    const DisplaySettings fresh;
    EXPECT_TRUE(fresh.showMetalIcons);
    EXPECT_TRUE(fresh.showOrdersIfSelected);
    EXPECT_TRUE(fresh.showBuildPreviewsIfSelected);
    // A non-object reads as if it had no members. The string "cinematic" is there because its text
    // equals a key and still must not set the flag.
    for (const char* text : {"{}", "[true, 2]", "5", "\"cinematic\"", "null"}) {
        DisplaySettings s;
        // Every flag on and the scale at 3, the opposite of what is expected, so a field the
        // reader skipped would fail.
        for (const Key& key : kKeys)
            s.*key.field = true;
        s.strategicIconDistanceScale = 3;
        client::readDisplaySettings(s, ky::Json::parse(text));
        for (const Key& key : kKeys)
            EXPECT_FALSE(s.*key.field) << text << ": " << key.name;
        EXPECT_EQ(s.strategicIconDistanceScale, 1.0f) << text;
    }
}

TEST(DisplaySettings, ValuesConvertAsJsonDoesAndANonFiniteScaleIsRefused)
{
    // A flag is false for 0, an empty string and an empty array, and true for "no" and [0]. The
    // string "0.5" is read as a number, while "x" gives the default 1.0. Zero, negative and very
    // small scales are taken as they are, without a limit.
    const struct {
        const char* json;
        bool cinematic;
        float scale;
    } cases[] = {
        {R"({"cinematic": 0, "sicon_display_distance_scale": "0.5"})", false, 0.5f},
        {R"({"cinematic": 2, "sicon_display_distance_scale": 0})", true, 0.0f},
        {R"({"cinematic": "", "sicon_display_distance_scale": 0.005})", false, 0.005f},
        {R"({"cinematic": "no", "sicon_display_distance_scale": -1})", true, -1.0f},
        {R"({"cinematic": [], "sicon_display_distance_scale": "x"})", false, 1.0f},
        {R"({"cinematic": [0]})", true, 1.0f},
    };
    for (const auto& c : cases) {
        DisplaySettings s;
        client::readDisplaySettings(s, ky::Json::parse(c.json));
        EXPECT_EQ(s.cinematic, c.cinematic) << c.json;
        EXPECT_EQ(s.strategicIconDistanceScale, c.scale) << c.json;
    }
    // Beyond a float's range: logged, the scale kept,
    // the rest applied.
    for (const char* json : {R"({"sicon_display_distance_scale": 1e300, "cinematic": true})",
                             R"({"sicon_display_distance_scale": "-1e39", "cinematic": true})"}) {
        // Made anew for each text, so the second has to log its own line.
        vorl::test::LogCapture log;
        DisplaySettings s;
        // Not the default 1.0, so a kept scale can be told from one that was reset. 1e300 is
        // finite as a double but beyond a float's largest value, about 3.4e38; so is -1e39, here
        // given as a string.
        s.strategicIconDistanceScale = 0.25f;
        client::readDisplaySettings(s, ky::Json::parse(json));
        EXPECT_EQ(s.strategicIconDistanceScale, 0.25f) << json;
        EXPECT_TRUE(s.cinematic) << json;
        EXPECT_TRUE(log.contains("\"sicon_display_distance_scale\" is not a finite number")) << json;
    }
}

}  // namespace

/*
 * Checks the number and flag handling of the stage, damage volume, planet impact and planet weapon
 * specs. Stages and planet weapons are written to files and loaded by path; damage volumes and
 * impacts are parsed from JSON in memory. Each group pairs absent keys, which show the defaults,
 * with given ones, which show conversions of unit and type.
 */
#include <gtest/gtest.h>

#include <string>

#include "vorl/tests/SpecTestUtil.h"
#include "ky/Json.h"
#include "specs/DamageVolumeSpec.h"
#include "specs/PlanetWeaponSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/StageSpec.h"

namespace {

struct FlightSpecsTest : spec_test::SpecFixture {};

TEST_F(FlightSpecsTest, StageKeysAndTheirDefaults)
{
    write("/qv/stage/empty.json", "{}");
    // The flags take more than booleans: 1, a non-empty text, a list and an object all count as
    // true, and 0 as false. "40" as text is read as a number.
    write("/qv/stage/full.json", R"({"apply_thrust": false, "ignores_gravity": 1, "ignores_LOS": "yes",
        "rotates_to_velocity": 0, "release_payload": true, "release_payload_on_impact": [1], "die_here": {"a": 1},
        "stage_duration": 1500, "stage_turn_rate": 90, "stage_change_range": 30, "stage_change_height": "40",
        "stage_change_height_below": 50, "climb_angle": 90})");
    // null keeps the default, for a flag as for a number, and so does a text that is no number,
    // such as "fast".
    write("/qv/stage/odd.json", R"({"apply_thrust": null, "rotates_to_velocity": "", "stage_turn_rate": "fast",
        "climb_angle": null})");

    StageSpec* empty = loadSpec<StageSpec>(*lib, "/qv/stage/empty.json", nullptr);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->apply_thrust);
    EXPECT_TRUE(empty->rotates_to_velocity);
    EXPECT_FALSE(empty->ignores_gravity || empty->ignores_LOS || empty->release_payload ||
                 empty->release_payload_on_impact || empty->die_here);
    EXPECT_EQ(empty->stage_turn_rate, 360.0f);
    EXPECT_EQ(empty->stage_duration + empty->stage_change_range + empty->stage_change_height +
                  empty->stage_change_height_below + empty->climb_angle,
              0.0f);

    StageSpec* full = loadSpec<StageSpec>(*lib, "/qv/stage/full.json", nullptr);
    ASSERT_TRUE(full);
    EXPECT_FALSE(full->apply_thrust);
    EXPECT_TRUE(full->ignores_gravity && full->ignores_LOS && full->release_payload &&
                full->release_payload_on_impact && full->die_here);
    EXPECT_FALSE(full->rotates_to_velocity);
    EXPECT_EQ(full->stage_duration, 1500.0f);
    EXPECT_EQ(full->stage_turn_rate, 90.0f);  // stays in degrees
    EXPECT_EQ(full->stage_change_range, 30.0f);
    EXPECT_EQ(full->stage_change_height, 40.0f);
    EXPECT_EQ(full->stage_change_height_below, 50.0f);
    // 90 degrees in radians. Of the two angles in this spec this one is converted, so code that
    // uses both has to mind the different units.
    EXPECT_EQ(full->climb_angle, 1.5707964f);

    StageSpec* odd = loadSpec<StageSpec>(*lib, "/qv/stage/odd.json", nullptr);
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->apply_thrust);
    EXPECT_FALSE(odd->rotates_to_velocity);  // an empty text is false
    EXPECT_EQ(odd->stage_turn_rate, 360.0f);
    EXPECT_EQ(odd->climb_angle, 0.0f);
    // Nothing clears the log in this test, so this covers all three loads: values of the wrong
    // type are passed over silently.
    EXPECT_TRUE(log.lines.empty()) << log.all();
}

TEST_F(FlightSpecsTest, DamageVolumeAndPlanetSpecs)
{
    // Parsed without a path, as a spec written inline would be.
    DamageVolumeSpec* inlineVolume = specFromJson<DamageVolumeSpec>(*lib, {}, ky::Json::parse("{}"), nullptr);
    ASSERT_TRUE(inlineVolume);
    EXPECT_EQ(inlineVolume->radius_velocity, 10.0f);
    EXPECT_EQ(inlineVolume->radius_accel, 10.0f);
    EXPECT_EQ(inlineVolume->initial_radius + inlineVolume->delay + inlineVolume->unit_remove_radius +
                  inlineVolume->burnable_remove_radius,
              0.0f);
    EXPECT_FALSE(inlineVolume->delay_damage);
    // An explicit 0 replaces the default of 10 for radius_accel, and a negative radius_velocity is
    // kept as written.
    DamageVolumeSpec* volume = specFromJson<DamageVolumeSpec>(
        *lib, {},
        ky::Json::parse(R"({"initial_radius": 2, "radius_velocity": -4, "radius_accel": 0, "delay": 1.5,
            "delay_damage": true, "unit_remove_radius": 6, "burnable_remove_radius": 7})"),
        nullptr);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->initial_radius, 2.0f);
    EXPECT_EQ(volume->radius_velocity, -4.0f);
    EXPECT_EQ(volume->radius_accel, 0.0f);
    EXPECT_EQ(volume->delay, 1.5f);
    EXPECT_TRUE(volume->delay_damage);
    EXPECT_EQ(volume->unit_remove_radius, 6.0f);
    EXPECT_EQ(volume->burnable_remove_radius, 7.0f);

    PlanetImpactSpec* impact = specFromJson<PlanetImpactSpec>(*lib, {}, ky::Json::parse(R"({"delay_time": 3})"), nullptr);
    ASSERT_TRUE(impact);
    EXPECT_EQ(impact->delay_time, 3.0f);

    struct Case {
        const char* json;
        int32_t chargeMs;
        float turnRate;
    };
    // charge_up_time is given in seconds and stored as whole milliseconds, cut toward zero: 0.0015
    // gives 1.5 and then 1, -0.0015 gives -1. 1e300 is too large for the integer and becomes 0.
    // turn_rate goes from degrees to radians, and 0.017453292 is the default of one degree, kept
    // also when the value is the text "x".
    const Case cases[] = {
        {R"({"charge_up_time": 2.5})", 2500, 0.017453292f},
        {R"({"charge_up_time": 0.0015, "turn_rate": 90})", 1, 1.5707964f},
        {R"({"charge_up_time": -0.0015})", -1, 0.017453292f},
        {R"({"charge_up_time": 1e300, "turn_rate": "x"})", 0, 0.017453292f},
        {R"({})", 0, 0.017453292f},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new path for each row, so that no load can return the weapon of the row before.
        std::string path = "/qv/specs/planet_weapon" + std::to_string(n++) + ".json";
        write(path, c.json);
        PlanetWeaponSpec* weapon = loadSpec<PlanetWeaponSpec>(*lib, path, nullptr);
        ASSERT_TRUE(weapon) << c.json;
        EXPECT_EQ(weapon->charge_up_time, c.chargeMs) << c.json;
        EXPECT_FLOAT_EQ(weapon->turn_rate, c.turnRate) << c.json;
    }
}

}  // namespace

/*
 * Parses navigation specs from JSON text and checks the resulting fields, their derived squares,
 * and the process-wide values (voxel size, slope threshold, logging switch) that a parse also
 * sets. Most tests go through parsed(), which fills a fresh record; those that check file loading
 * write a file and call loadNavSpec instead. Because that process-wide state outlives each test,
 * the fixture's destructor puts it back, and the check of the initial values runs in a child
 * process. Captured log lines show which inputs are refused aloud and which fall back in silence.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "NavTestUtil.h"
#include "ky/Json.h"
#include "nav/NavLog.h"
#include "nav/NavSpec.h"

namespace {

using nav_test::SpecFixture;

// Adds parsing from text to the spec fixture, which supplies the library, the captured log and
// write().
struct NavSpecTest : SpecFixture {
    ~NavSpecTest() override
    {
        // The switch is process-wide: leave it as every other test expects.
        nav::NavSpec spec;
        // This record is fresh and names only the logging key, so the same parse also brings the
        // slope threshold back to its default of 0.6.
        nav::NavSpec::parse(spec, ky::Json::parse(R"({"logging": true})"));
    }

    // Parses into a new record, so an absent key reads as the built-in default. The call changes
    // the process-wide values as well, and some tests make it for that effect alone and drop the
    // result.
    nav::NavSpec parsed(const char* json)
    {
        nav::NavSpec spec;
        nav::NavSpec::parse(spec, ky::Json::parse(json));
        return spec;
    }
};

// One row of the defaults table. The pointer to member lets a single loop read whichever float
// field the row names; the name only labels a failure.
struct FloatField {
    const char* name;
    float nav::NavSpec::*field;
    float value;
};

// Goes through the library instead of parsed(), so the file path, the sharing of the record and
// the defaults are checked together. An empty object is a valid file and must log nothing.
TEST_F(NavSpecTest, EmptyFileThroughTheLibraryGivesTheDefaults)
{
    write(nav::kNavSpecPath, "{}");
    nav::NavSpec* spec = nav::loadNavSpec(*lib, nullptr);
    ASSERT_NE(spec, nullptr) << log.all();
    EXPECT_EQ(lib->get<nav::NavSpec>(nav::kNavSpecPath), spec);  // one shared record

    using S = nav::NavSpec;
    // Each _sq row holds the square of the row above it, as 50 gives 2500. The angle is kept in
    // radians: the product is taken in double and then cut to float, which must match the stored
    // value exactly.
    const FloatField fields[] = {
        {"goal_default_radius", &S::goal_default_radius, 2.5f},
        {"goal_default_radius_large", &S::goal_default_radius_large, 15},
        {"goal_default_angle", &S::goal_default_angle, float(180 * 0.01745329238474369)},
        {"goal_near_radius", &S::goal_near_radius, 50},
        {"goal_near_radius_sq", &S::goal_near_radius_sq, 2500},
        {"goal_collision_cushion", &S::goal_collision_cushion, 2},
        {"goal_collision_radius", &S::goal_collision_radius, 300},
        {"goal_collision_radius_sq", &S::goal_collision_radius_sq, 90000},
        {"orbital_arrival_radius", &S::orbital_arrival_radius, 100},
        {"orbital_arrival_unit_radius", &S::orbital_arrival_unit_radius, 7.5f},
        {"formation_slot_dist_min", &S::formation_slot_dist_min, 10},
        {"formation_slot_dist_min_sq", &S::formation_slot_dist_min_sq, 100},
        {"formation_slot_speed_multiplier_min", &S::formation_slot_speed_multiplier_min, 0.1f},
        {"formation_slot_speed_multiplier_max", &S::formation_slot_speed_multiplier_max, 1.5f},
        {"formation_sub_group_merge_radius", &S::formation_sub_group_merge_radius, 100},
        {"flock_velocity_scalar", &S::flock_velocity_scalar, 0.25f},
        {"flock_velocity_radius", &S::flock_velocity_radius, 40},
        {"flock_velocity_radius_sq", &S::flock_velocity_radius_sq, 1600},
        {"flock_cohesion_scalar", &S::flock_cohesion_scalar, 0.1f},
        {"flock_cohesion_radius", &S::flock_cohesion_radius, 40},
        {"flock_cohesion_radius_sq", &S::flock_cohesion_radius_sq, 1600},
        {"flock_separation_scalar", &S::flock_separation_scalar, 0.25f},
        {"flock_separation_radius", &S::flock_separation_radius, 20},
        {"flock_separation_radius_sq", &S::flock_separation_radius_sq, 400},
        {"steering_move_through_goal_cushion", &S::steering_move_through_goal_cushion, 10},
        {"pathable_stair_step_height", &S::pathable_stair_step_height, 2},
        {"pathable_ceiling_height", &S::pathable_ceiling_height, 10},
        {"pathable_min_up_dot_product", &S::pathable_min_up_dot_product, 0.75f},
        {"pathable_mesh_vertical_dot_product", &S::pathable_mesh_vertical_dot_product, 0.6f},
        {"pathable_deep_water_depth", &S::pathable_deep_water_depth, 3},
        {"voxel_size", &S::voxel_size, 4},
    };
    for (const FloatField& f : fields)
        EXPECT_EQ(spec->*f.field, f.value) << f.name;
    // The budgets are integers, so they can't stand in the float table.
    EXPECT_EQ(spec->voxel_world_integration_budget, 80000);
    EXPECT_EQ(spec->voxel_world_flood_runner_budget, 10000);
    // With no formation data, all ten movement types give a null entry, and the radius lookup must
    // answer 0 for them instead of reading through that null.
    for (uint32_t t = 0; t < 10; ++t) {
        EXPECT_EQ(spec->formationData(MoveType(t)), nullptr) << t;
        EXPECT_EQ(spec->moveTypeRadius(MoveType(t)), 0.0f) << t;
    }
    // The process-wide values are the record's.
    EXPECT_EQ(nav::voxelSize(), 4.0f);
    EXPECT_EQ(nav::voxelSizeInv(), 0.25f);
    EXPECT_EQ(nav::meshSlopeThreshold(), 0.6f);
    EXPECT_TRUE(log.lines.empty()) << log.all();
}

// Each row parses one small text and reads one field, with its square where it has one. Numbers
// written as strings and booleans convert ("45" gives 45, true gives 1); arrays, objects, null and
// text that is no number leave the default.
TEST_F(NavSpecTest, ValuesConversionsAndBadTypes)
{
    struct Case {
        const char* json;
        float nav::NavSpec::*field;
        float value;
        float nav::NavSpec::*square = nullptr;  // null: none to check
        float squareValue = 0;
    };
    using S = nav::NavSpec;
    // A square comes from the value just read, so -3 gives 9. 1e300 is too large for a float and
    // becomes infinity. A top-level array or string holds no keys, so the default 2.5 stays.
    const Case cases[] = {
        {R"({"goal_default_angle": 90})", &S::goal_default_angle, float(90 * 0.01745329238474369)},
        {R"({"goal_default_angle": "45"})", &S::goal_default_angle, float(45 * 0.01745329238474369)},
        {R"({"goal_near_radius": 10})", &S::goal_near_radius, 10, &S::goal_near_radius_sq, 100},
        {R"({"goal_collision_radius": -3})", &S::goal_collision_radius, -3, &S::goal_collision_radius_sq, 9},
        {R"({"formation_slot_dist_min": true})", &S::formation_slot_dist_min, 1, &S::formation_slot_dist_min_sq, 1},
        {R"({"flock_velocity_radius": "6"})", &S::flock_velocity_radius, 6, &S::flock_velocity_radius_sq, 36},
        {R"({"flock_cohesion_radius": 0.5})", &S::flock_cohesion_radius, 0.5f, &S::flock_cohesion_radius_sq, 0.25f},
        {R"({"flock_separation_radius": 3})", &S::flock_separation_radius, 3, &S::flock_separation_radius_sq, 9},
        // Wrong types keep the default, the square included.
        {R"({"goal_near_radius": [1]})", &S::goal_near_radius, 50, &S::goal_near_radius_sq, 2500},
        {R"({"goal_near_radius": {"a": 1}})", &S::goal_near_radius, 50, &S::goal_near_radius_sq, 2500},
        {R"({"goal_near_radius": "near"})", &S::goal_near_radius, 50, &S::goal_near_radius_sq, 2500},
        {R"({"goal_near_radius": null})", &S::goal_near_radius, 50, &S::goal_near_radius_sq, 2500},
        {R"({"goal_default_angle": "wide"})", &S::goal_default_angle, float(180 * 0.01745329238474369)},
        {R"({"pathable_deep_water_depth": 1e300})", &S::pathable_deep_water_depth,
         std::numeric_limits<float>::infinity()},
        {R"({"pathable_mesh_vertical_dot_product": 0.8})", &S::pathable_mesh_vertical_dot_product, 0.8f},
        {R"([1, 2, 3])", &S::goal_default_radius, 2.5f},
        {R"("goal_default_radius")", &S::goal_default_radius, 2.5f},
    };
    for (const Case& c : cases) {
        nav::NavSpec spec = parsed(c.json);
        EXPECT_EQ(spec.*c.field, c.value) << c.json;
        // A null pointer to member tests false, so rows without a square skip this check.
        if (c.square) {
            EXPECT_EQ(spec.*c.square, c.squareValue) << c.json;
        }
    }
    // Values of the wrong type fall back without a message, so the whole table leaves the log
    // empty.
    EXPECT_TRUE(log.lines.empty()) << log.all();

    struct Budget {
        const char* json;
        int32_t integration, flood;
    };
    // Fractions are cut toward zero (1234.9 gives 1234, -7.9 gives -7), values beyond int32_t stop
    // at its limits, and "90" converts. The array leaves the default of 10000.
    const Budget budgets[] = {
        {R"({"voxel_world_integration_budget": 1234.9, "voxel_world_flood_runner_budget": -7.9})", 1234, -7},
        {R"({"voxel_world_integration_budget": 1e12, "voxel_world_flood_runner_budget": -1e12})",
         std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()},
        {R"({"voxel_world_integration_budget": "90", "voxel_world_flood_runner_budget": [5]})", 90, 10000},
    };
    for (const Budget& b : budgets) {
        nav::NavSpec spec = parsed(b.json);
        EXPECT_EQ(spec.voxel_world_integration_budget, b.integration) << b.json;
        EXPECT_EQ(spec.voxel_world_flood_runner_budget, b.flood) << b.json;
    }
}

// A second parse takes what the record already holds as its defaults. The angle is the delicate
// field: it is stored in radians but read in degrees, so a parse without its key must not convert
// it again.
TEST_F(NavSpecTest, ParsingOverARecordKeepsItsValuesAsDefaults)
{
    nav::NavSpec spec = parsed(R"({"goal_default_angle": 90, "goal_near_radius": 7})");
    nav::NavSpec::parse(spec, ky::Json::parse(R"({"goal_collision_cushion": 1})"));
    // 90 degrees in radians. This check allows a few units in the last place, unlike the exact
    // comparisons around it.
    EXPECT_FLOAT_EQ(spec.goal_default_angle, 1.5707964f);
    EXPECT_EQ(spec.goal_near_radius, 7);
    // The square follows the kept radius, 7 * 7, and doesn't drop back to the default 2500.
    EXPECT_EQ(spec.goal_near_radius_sq, 49);
    EXPECT_EQ(spec.goal_collision_cushion, 1);
}

TEST_F(NavSpecTest, FormationMoveTypeData)
{
    // Names match in any case, so "Hover" and "hover" fill the same entry. An object makes an
    // entry even if its values are unusable: land-small's array radius reads as the default 0, and
    // its missing size and cushion as 5 and 2.
    nav::NavSpec spec = parsed(R"({"formation_move_type_data": {
        "air": {"size": 8},
        "Hover": {"size": "3", "cushion": 1, "radius": 6.5},
        "orbital": 4,
        "boat": {"size": 1},
        "land-small": {"radius": [1]},
        "hover": {"cushion": 9}
    }})");
    // For a row that isn't present the three numbers are never compared.
    struct Row {
        MoveType type;
        bool present;
        float size = 0, cushion = 0, radius = 0;
    };
    // Hover's size is 5 and its radius 0, not 3 and 6.5, because the later object starts again
    // from the entry defaults and sets only the cushion.
    const Row rows[] = {
        {MoveType::Air, true, 8, 2, 0},
        {MoveType::Hover, true, 5, 9, 0},  // a later entry replaces the whole earlier one
        {MoveType::Orbital, false},        // a number is no entry
        {MoveType::LandSmall, true, 5, 2, 0},
        {MoveType::Amphibious, false},
    };
    for (const Row& r : rows) {
        const nav::FormationMoveTypeData* d = spec.formationData(r.type);
        ASSERT_EQ(d != nullptr, r.present) << int(r.type);
        if (!d)
            continue;
        EXPECT_EQ(d->size, r.size) << int(r.type);
        EXPECT_EQ(d->cushion, r.cushion) << int(r.type);
        EXPECT_EQ(d->radius, r.radius) << int(r.type);
        EXPECT_EQ(spec.moveTypeRadius(r.type), r.radius) << int(r.type);
    }
    // Only the unknown name is reported; the number given for orbital and the array given as a
    // radius pass in silence.
    EXPECT_EQ(log.lines.size(), 1u) << log.all();
    EXPECT_TRUE(log.contains("invalid movement type \"boat\"")) << log.all();

    // Not an object: nothing.
    for (const char* json : {R"({"formation_move_type_data": [{"air": {}}]})",
                             R"({"formation_move_type_data": "air"})"}) {
        // An array or a string in place of the object yields no entries, even if the array's
        // element looks like one.
        nav::NavSpec s = parsed(json);
        EXPECT_EQ(s.formationData(MoveType::Air), nullptr) << json;
    }
}

// The grid's derived sizes hold only for 4, so every other size is refused.
TEST_F(NavSpecTest, VoxelSizeOtherThanFourIsRefused)
{
    struct Case {
        const char* json;
        bool logged;
    };
    // The size behaves as if cut to a whole number before the comparison: 4.9 counts as 4 and
    // passes, 3.99 counts as 3 and is refused, and true counts as 1. Text that is no number and
    // arrays fall back to the default 4, so they log nothing.
    const Case cases[] = {
        {R"({"voxel_size": 4})", false},     {R"({"voxel_size": 4.9})", false}, {R"({"voxel_size": "4"})", false},
        {R"({"voxel_size": "big"})", false}, {R"({"voxel_size": [8]})", false}, {R"({"voxel_size": 8})", true},
        {R"({"voxel_size": 256})", true},    {R"({"voxel_size": 0})", true},    {R"({"voxel_size": 260})", true},
        {R"({"voxel_size": -4})", true},     {R"({"voxel_size": 3.99})", true}, {R"({"voxel_size": true})", true},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        nav::NavSpec spec = parsed(c.json);
        // A refused size reaches neither the record nor the process-wide values.
        EXPECT_EQ(spec.voxel_size, 4.0f) << c.json;
        EXPECT_EQ(nav::voxelSize(), 4.0f) << c.json;
        EXPECT_EQ(nav::voxelSizeInv(), 0.25f) << c.json;
        if (c.logged) {
            ASSERT_EQ(log.lines.size(), 1u) << c.json << "\n" << log.all();
            EXPECT_TRUE(log.contains("\"voxel_size\"")) << log.all();
            EXPECT_TRUE(log.contains(" WARN ")) << log.all();
        } else {
            EXPECT_TRUE(log.lines.empty()) << c.json << "\n" << log.all();
        }
    }
}

// The process-wide values before any parse, seen from a fresh process (the
// death-test child re-runs only this test), so geometry built before the
// first spec load already sees the spec's own default slope threshold.
TEST(NavSpecInitialTest, ProcessWideValuesStartAtTheSpecDefaults)
{
    // This style starts the test binary again for the child. A plain fork would copy whatever
    // values earlier parses had already set in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's findings reach the parent only through its exit code: 0 if every value matched,
    // 1 if not.
    EXPECT_EXIT(
        {
            const nav::NavSpec defaults;
            bool same = nav::meshSlopeThreshold() == defaults.pathable_mesh_vertical_dot_product &&
                        nav::voxelSize() == defaults.voxel_size && nav::voxelSizeInv() == 0.25f &&
                        nav::loggingEnabled();
            std::exit(same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The threshold is taken from the record after each parse, so a text without the key moves it from
// 0.8 back to 0.6. The logging switch differs: it stays as it was when its key is absent.
TEST_F(NavSpecTest, SlopeThresholdFollowsEveryParse)
{
    parsed(R"({"pathable_mesh_vertical_dot_product": 0.8})");
    EXPECT_EQ(nav::meshSlopeThreshold(), 0.8f);
    // A file without the key gives the record's default, the value geometry
    // sees before any file is read.
    parsed("{}");
    EXPECT_EQ(nav::meshSlopeThreshold(), nav::NavSpec{}.pathable_mesh_vertical_dot_product);
    EXPECT_EQ(nav::meshSlopeThreshold(), 0.6f);
}

TEST_F(NavSpecTest, LoggingSwitchGatesEveryTraceLine)
{
    struct Step {
        const char* json;
        bool writes;
    };
    // The order of the rows matters, since a row that can't set the switch expects what the row
    // before left. "off" therefore expects writing to stay on: it is a string, and the 1 above it
    // had turned the switch on.
    const Step steps[] = {
        {R"({"logging": false})", false},
        {R"({})", false},                  // absent: the switch stays
        {R"({"logging": "yes"})", false},  // wrong type: the switch stays
        {R"({"logging": [1]})", false},
        {R"({"logging": 1})", true},
        {R"({"logging": "off"})", true},
        {R"({"logging": 0})", false},
        {R"({"logging": true})", true},
    };
    for (const Step& s : steps) {
        parsed(s.json);
        // Cleared after the parse, so only the line from logf below is counted.
        log.lines.clear();
        nav::logf("nav: agent[%d] state[%s]", 12, "Moving");
        EXPECT_EQ(nav::loggingEnabled(), s.writes) << s.json;
        if (s.writes) {
            ASSERT_EQ(log.lines.size(), 1u) << s.json;
            // The format string has no newline, yet the captured line ends in one, so logf's
            // output is closed for the caller.
            EXPECT_TRUE(log.contains("nav: agent[12] state[Moving]\n")) << log.all();
            EXPECT_TRUE(log.contains(" INFO ")) << log.all();
        } else {
            EXPECT_TRUE(log.lines.empty()) << s.json << "\n" << log.all();
        }
    }
}

TEST_F(NavSpecTest, MissingOrBrokenFileGivesNoSpec)
{
    // The empty text stands for a missing file: nothing is written in that pass. The second pass
    // writes JSON that breaks off after a key, and both must end in a null spec with the same
    // single message.
    for (const char* text : {"", R"({"goal_near_radius": )"}) {
        if (*text)
            write(nav::kNavSpecPath, text);
        log.lines.clear();
        EXPECT_EQ(nav::loadNavSpec(*lib, nullptr), nullptr) << text;
        EXPECT_EQ(log.count("Unable to load nav spec at [/qv/specs/nav.json]."), 1) << log.all();
        EXPECT_TRUE(log.contains(" ERROR ")) << log.all();
    }
}

}  // namespace

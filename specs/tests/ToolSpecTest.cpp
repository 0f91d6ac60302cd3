/*
 * Each test writes small JSON documents under /qv/tools, loads them through the spec library as
 * ToolSpec objects, and compares the resulting fields and captured log lines with expected values.
 * The fixture's tool() does the writing and loading, and it empties the log in between, so a log
 * check covers only the latest load and whatever ran after it. The table-driven tests pair a JSON
 * fragment with the fields and messages it must give, and most of their rows hold wrong types or
 * unknown names. They pin which bad input is converted, which is dropped silently and which is
 * reported.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "vorl/tests/SpecTestUtil.h"
#include "ky/Json.h"
#include "specs/SpecCallbacks.h"
#include "specs/ToolSpec.h"

namespace {

struct ToolSpecTest : spec_test::SpecFixture {
    ToolSpec* tool(const std::string& json)
    {
        // The post-increment makes the first file of a test t0.json, a name the first test spells
        // out in full. GoogleTest builds a new fixture for each test, so the count restarts at 0.
        // A separate path per call keeps one case from being handed the spec of an earlier one.
        std::string path = "/qv/tools/t" + std::to_string(n++) + ".json";
        write(path, json);
        // Cleared after the write and before the load, so lines from an earlier case can't satisfy
        // or spoil the checks of this one.
        log.lines.clear();
        return loadSpec<ToolSpec>(*lib, path, nullptr);
    }
    int n = 0;
};

TEST_F(ToolSpecTest, InitialRecordAndCompleteness)
{
    ToolSpec* t = tool("{}");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->id, "/qv/tools/t0.json");
    EXPECT_EQ(t->tool_type, ToolType::None);
    EXPECT_EQ(t->construction_demand, ResourcesMessage{});
    EXPECT_TRUE(t->ammo.empty());
    // The OR of the four masks is 0 only if each of them is 0, so one comparison covers all four.
    EXPECT_EQ(t->target_layers | t->assist_layers | t->reclaim_layers | t->reclaim_types, 0);
    EXPECT_EQ(t->arc_type, ArcType::Low);
    // std::isinf accepts both signs, so the second operand is needed to pin positive infinity.
    EXPECT_TRUE(std::isinf(t->default_firing_pitch) && t->default_firing_pitch > 0);
    EXPECT_EQ(t->ammo_source, AmmoSource::Infinite);
    EXPECT_EQ(t->idle_aim_delay, -1.0f);
    EXPECT_TRUE(t->start_fully_charged);
    EXPECT_TRUE(t->anti_entity_targets_units);
    EXPECT_FALSE(t->auto_attack || t->manual_fire || t->self_destruct);
    EXPECT_EQ(t->auto_task_type, "default");
    // Must come before the isComplete() calls below, because a failing isComplete() logs a line
    // itself.
    EXPECT_TRUE(log.lines.empty()) << log.all();

    // An incomplete spec is still handed out by loadSpec; completeness is a separate question that
    // the caller has to ask.
    EXPECT_FALSE(t->isComplete());
    EXPECT_TRUE(log.contains("isComplete() check failed: Tool spec has no tool_type! [/qv/tools/t0.json]"));
    // This spec lacks a tool type as well as an id, so a missing id has to be reported even when
    // it isn't the only gap.
    ToolSpec unnamed;
    EXPECT_FALSE(unnamed.isComplete());
    EXPECT_TRUE(log.contains("isComplete() check failed: Tool spec has no id!"));

    ToolSpec* weapon = tool(R"({"tool_type": "weapon"})");
    ASSERT_TRUE(weapon);
    EXPECT_EQ(weapon->tool_type, ToolType::Weapon);
    EXPECT_TRUE(weapon->isComplete());
    EXPECT_TRUE(log.lines.empty());
    // Type names match in any letter case and with or without the TOOL_ prefix: "weapon" and
    // "TOOL_buildarm" both resolve. The prefix with nothing after it resolves to None.
    EXPECT_EQ(tool(R"({"tool_type": "TOOL_buildarm"})")->tool_type, ToolType::BuildArm);
    EXPECT_EQ(tool(R"({"tool_type": "TOOL_"})")->tool_type, ToolType::None);
    EXPECT_EQ(tool(R"({"tool_type": "None"})")->tool_type, ToolType::None);

    // An unnamed parse is refused before anything is read.
    ToolSpec direct;
    EXPECT_THROW(ToolSpec::parse(direct, {}, ky::Json::parse(R"({"tool_type": "Weapon"})")), std::runtime_error);
    // The JSON asks for Weapon, so None here shows that the exception came before the type was
    // stored.
    EXPECT_EQ(direct.tool_type, ToolType::None);
}

TEST_F(ToolSpecTest, ScalarKeysAndConversions)
{
    // start_fully_charged and anti_entity_targets_units begin as true, so they are given false
    // here; otherwise a key that was never read would go unnoticed.
    ToolSpec* t = tool(R"({"tool_type": "Weapon", "construction_demand": {"energy": 5, "metal": "2"},
        "exclude_unit_types": "Air | Orbital", "can_only_assist_with_buildable_items": 1, "arc_type": "ARC_High",
        "max_firing_velocity": 80, "min_firing_velocity": 10, "firing_standard_deviation": 0.5, "rate_of_fire": 2,
        "reload_rate": 3, "max_range": 120, "yaw_rate": 90, "pitch_rate": 45, "yaw_range": 180, "pitch_range": 360,
        "firing_arc_yaw": 30, "firing_arc_pitch": 60, "default_firing_pitch": 0, "ammo_source": "SOURCE_Metal",
        "ammo_capacity": 10, "ammo_demand": 1.5, "ammo_per_shot": 2, "idle_aim_delay": 4, "force_fire_from_muzzle": true,
        "auto_attack": true, "auto_repair": true, "auto_reclaim": true, "manual_fire": true, "spread_fire": true,
        "carpet_fire": true, "carpet_wait_for_full_ammo": true, "charge_ammo_when_targeting": true,
        "auto_fire_when_charged": true, "only_fire_once": true, "start_fully_charged": false, "self_destruct": true,
        "no_busy_auto_attack": true, "anti_entity_targets_units": false, "fire_delay": 0.25, "auto_task_type": "none"})");
    ASSERT_TRUE(t);
    // The metal amount is written as the string "2" and still arrives as a number. The order in
    // the braces is energy, then metal.
    EXPECT_EQ(t->construction_demand, (ResourcesMessage{5, 2}));
    EXPECT_EQ(t->exclude_unit_types, "Air | Orbital");
    EXPECT_TRUE(t->can_only_assist_with_buildable_items);
    EXPECT_EQ(t->arc_type, ArcType::High);
    EXPECT_EQ(t->max_firing_velocity, 80.0f);
    EXPECT_EQ(t->min_firing_velocity, 10.0f);
    EXPECT_EQ(t->firing_standard_deviation, 0.5f);
    EXPECT_EQ(t->rate_of_fire, 2.0f);
    EXPECT_EQ(t->reload_rate, 3.0f);
    EXPECT_EQ(t->max_range, 120.0f);
    // Angles are written in degrees and stored in radians, so 90 becomes 1.5707964. The
    // comparisons are exact, so a conversion that rounds differently from one float multiplication
    // by 0.017453292f can fail them.
    EXPECT_EQ(t->yaw_rate, 1.5707964f);
    EXPECT_EQ(t->pitch_rate, 45 * 0.017453292f);
    EXPECT_EQ(t->yaw_range, 3.1415927f);
    EXPECT_EQ(t->pitch_range, 360 * 0.017453292f);
    EXPECT_EQ(t->firing_arc_yaw, 30 * 0.017453292f);
    EXPECT_EQ(t->firing_arc_pitch, 60 * 0.017453292f);
    // An explicit 0 has to replace the infinite default and not be taken for a missing key.
    EXPECT_EQ(t->default_firing_pitch, 0.0f);
    EXPECT_EQ(t->ammo_source, AmmoSource::Metal);
    EXPECT_EQ(t->ammo_capacity, 10.0f);
    EXPECT_EQ(t->ammo_demand, 1.5f);
    EXPECT_EQ(t->ammo_per_shot, 2.0f);
    EXPECT_EQ(t->idle_aim_delay, 4.0f);
    EXPECT_TRUE(t->force_fire_from_muzzle && t->auto_attack && t->auto_repair && t->auto_reclaim &&
                t->manual_fire && t->spread_fire && t->carpet_fire && t->carpet_wait_for_full_ammo &&
                t->charge_ammo_when_targeting && t->auto_fire_when_charged && t->only_fire_once &&
                t->self_destruct && t->no_busy_auto_attack);
    EXPECT_FALSE(t->start_fully_charged || t->anti_entity_targets_units);
    EXPECT_EQ(t->fire_delay, 0.25f);
    EXPECT_EQ(t->auto_task_type, "none");
    EXPECT_TRUE(log.lines.empty()) << log.all();

    // Unusable values fall back without failing the load. A plain number gives no resources, and
    // "ARC_low" is no ammo source because that prefix belongs to arc types. The number 7 is kept
    // as the text "7".
    ToolSpec* odd = tool(R"({"construction_demand": 4, "arc_type": "sideways", "ammo_source": "ARC_low",
        "auto_task_type": 7})");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->construction_demand, ResourcesMessage{});
    EXPECT_EQ(odd->arc_type, ArcType::Low);
    EXPECT_EQ(odd->ammo_source, AmmoSource::Infinite);
    EXPECT_EQ(odd->auto_task_type, "7");
}

TEST_F(ToolSpecTest, AmmoEntries)
{
    struct Case {
        const char* ammo;
        // Expected pairs of layer mask and path, in the order of the JSON array.
        std::vector<std::pair<int32_t, std::string>> entries;
        std::vector<std::string> logged;
    };
    const char* notObject = "ammo_id json is incorrect. Array element is not an object";
    const char* notStrings = "ammo_id json is incorrect. Object elements are not strings";
    // A plain string gives one entry with mask -1, which has every layer bit set, while an empty
    // string gives none. In an array, a non-string id is converted (5 becomes "5") and a
    // non-string or missing layer gives mask 0, both with a message. The unknown name "Sky" also
    // gives 0 but logs nothing, so its row expects one line for two entries. An element that isn't
    // an object still adds an empty entry and logs both messages. Values that are neither string
    // nor array are ignored silently.
    const Case cases[] = {
        {R"("/qv/ammo/a_ammo.json")", {{-1, "/qv/ammo/a_ammo.json"}}, {}},
        {R"("")", {}, {}},
        {R"([{"layer": "Orbital", "id": "/o_ammo.json"}, {"layer": "WL_LandHorizontal", "id": "/l_ammo.json"}])",
         {{256, "/o_ammo.json"}, {1, "/l_ammo.json"}}, {}},
        {R"([{"layer": "Air", "id": 5}])", {{128, "5"}}, {notStrings}},
        {R"([{"layer": 3, "id": "/x_ammo.json"}])", {{0, "/x_ammo.json"}}, {notStrings}},
        {R"([{"layer": "Sky", "id": "/x_ammo.json"}, {"id": "/y_ammo.json"}])",
         {{0, "/x_ammo.json"}, {0, "/y_ammo.json"}}, {notStrings}},
        {R"(["/z_ammo.json"])", {{0, ""}}, {notObject, notStrings}},
        {R"([])", {}, {}},
        {R"({"layer": "Air", "id": "/a_ammo.json"})", {}, {}},
        {R"(7)", {}, {}},
        {R"(true)", {}, {}},
    };
    for (const Case& c : cases) {
        ToolSpec* t = tool(std::string(R"({"ammo_id": )") + c.ammo + "}");
        ASSERT_TRUE(t) << c.ammo;
        std::vector<std::pair<int32_t, std::string>> got;
        for (const ToolAmmoEntry& e : t->ammo)
            got.emplace_back(e.layer, e.path);
        EXPECT_EQ(got, c.entries) << c.ammo;
        EXPECT_EQ(log.lines.size(), c.logged.size()) << c.ammo << "\n" << log.all();
        // The size check above doesn't stop the test, so the loop is bounded by both lists and
        // can't read past the shorter one.
        for (size_t i = 0; i < c.logged.size() && i < log.lines.size(); ++i)
            EXPECT_NE(log.lines[i].find(c.logged[i]), std::string::npos) << c.ammo << "\n" << log.all();
    }
}

TEST_F(ToolSpecTest, LayerAndReclaimLists)
{
    struct Case {
        const char* json;
        int32_t target, assist, reclaimLayers, reclaimTypes;
        std::vector<std::string> logged;
    };
    // Names are combined into one mask, so WL_Air (128) and orbital (256) give 384. A bad element
    // is logged and skipped while its neighbours still count, and an unknown layer is reported
    // here, unlike in ammo_id. A bare string in place of the array is ignored without a message.
    const Case cases[] = {
        {R"({"target_layers": "WL_Air"})", 0, 0, 0, 0, {}},
        {R"({"target_layers": ["AnyLayer"]})", -1, 0, 0, 0, {}},
        {R"({"target_layers": ["WL_Air", "orbital", 5]})", 384, 0, 0, 0, {"Invalid target layers! Not a string."}},
        {R"({"assist_layers": ["Sky", "", "null", "LandHorizontal"]})", 0, 1, 0, 0,
         {"Invalid target layer! Layer Sky not found.", "Invalid target layer! Layer  not found.",
          "Invalid target layer! Layer null not found."}},
        {R"({"reclaim_layers": ["WL_AnyLand", "Seafloor"], "reclaim_types": ["RET_unit", "feature"]})", 0, 0, 11, 5,
         {}},
        {R"({"reclaim_types": ["Friendly_Commander", "rock", {}, "ret_WRECKAGE"]})", 0, 0, 0, 10,
         {"Invalid reclaim type! Type rock not found.", "Invalid reclaim type! Not a string."}},
        {R"({"reclaim_types": "Unit"})", 0, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        ToolSpec* t = tool(c.json);
        ASSERT_TRUE(t) << c.json;
        EXPECT_EQ(t->target_layers, c.target) << c.json;
        EXPECT_EQ(t->assist_layers, c.assist) << c.json;
        EXPECT_EQ(t->reclaim_layers, c.reclaimLayers) << c.json;
        EXPECT_EQ(t->reclaim_types, c.reclaimTypes) << c.json;
        EXPECT_EQ(log.lines.size(), c.logged.size()) << c.json << "\n" << log.all();
        for (size_t i = 0; i < c.logged.size() && i < log.lines.size(); ++i) {
            EXPECT_NE(log.lines[i].find(c.logged[i]), std::string::npos) << c.json << "\n" << log.all();
            // Skipped list elements are reported at error level, not as warnings.
            EXPECT_NE(log.lines[i].find(" ERROR "), std::string::npos);
        }
    }
}

TEST_F(ToolSpecTest, AntiEntityTargetsAndPriorities)
{
    struct Case {
        const char* json;
        std::set<std::string> antiEntity;
        std::vector<std::string> priorities;
        const char* logged;
    };
    // The targets are read only when auto_task_type is exactly "anti_entity"; "Anti_Entity" or the
    // default type leaves the set empty and logs nothing. Once the type matches, a missing list
    // and a list that isn't an array have different messages. Elements that aren't strings are
    // converted, so null becomes "null".
    const Case cases[] = {
        {R"({"auto_task_type": "anti_entity", "anti_entity_targets": ["/qv/ammo/nuke_ammo", 5, null]})",
         {"/qv/ammo/nuke_ammo", "5", "null"}, {}, ""},
        {R"({"auto_task_type": "anti_entity"})", {}, {}, ": tool is type anti_entity, yet no anti entity targets are found"},
        {R"({"auto_task_type": "anti_entity", "anti_entity_targets": "/qv/ammo/nuke_ammo"})", {}, {},
         ": ignoring anti_entity_targets, not an array"},
        {R"({"auto_task_type": "Anti_Entity", "anti_entity_targets": ["/a"]})", {}, {}, ""},
        {R"({"anti_entity_targets": ["/a"]})", {}, {}, ""},
        {R"({"target_priorities": ["Commander", "Mobile & Air", 3]})", {}, {"Commander", "Mobile & Air", "3"}, ""},
        {R"({"target_priorities": "Commander"})", {}, {}, ": ignoring target priorities, not an array"},
    };
    for (const Case& c : cases) {
        ToolSpec* t = tool(c.json);
        ASSERT_TRUE(t) << c.json;
        EXPECT_EQ(t->anti_entity_targets, c.antiEntity) << c.json;
        EXPECT_EQ(t->target_priorities, c.priorities) << c.json;
        // An empty text marks a row that must stay silent; any other text must be the one logged
        // line, preceded by the spec's id.
        if (*c.logged) {
            EXPECT_EQ(log.lines.size(), 1u) << c.json << "\n" << log.all();
            EXPECT_TRUE(log.contains(t->id + c.logged)) << c.json << "\n" << log.all();
        } else {
            EXPECT_TRUE(log.lines.empty()) << c.json << "\n" << log.all();
        }
    }
}

}  // namespace

// The readers of unit maps, build lists and platoon templates: defaults,
// conversions, ordering and the logged skips.
#include <gtest/gtest.h>

#include <sstream>

#include "ai/AIDataFiles.h"
#include "ky/Comparison.h"
#include "specs/tests/LogCapture.h"

namespace {

// Parses over a freshly built spec, so a key missing from the JSON shows its default.
AIBuildSpec buildSpec(const char* json)
{
    AIBuildSpec spec;
    AIBuildSpec::parse(spec, ky::Json::parse(json));
    return spec;
}

// Covers the defaults first, then values of the wrong type, sign or size. Parsing converts them
// all to something defined instead of refusing the item.
TEST(AIBuildSpec, CountsPriorityAndEnumerationsConvert)
{
    AIBuildSpec defaults = buildSpec("{}");
    EXPECT_EQ(defaults.instance_count, 0);
    EXPECT_EQ(defaults.priority, 0u);
    EXPECT_EQ(defaults.base_sort, AIBaseSort::FromMainBase);
    EXPECT_TRUE(defaults.enabled);

    AIBuildSpec s = buildSpec(R"({"instance_count": -1, "min_num_assisters": 5, "max_num_assisters": 2,
                                  "priority": -1, "base_sort": "fromperimeter", "enabled": "false",
                                  "builders": ["Fabber", null, 3]})");
    EXPECT_EQ(s.instance_count, -1);
    EXPECT_EQ(s.min_num_assisters, 5);
    // A maximum below the minimum is raised to it, so 5 and 2 become 5 and 5. Platoon templates
    // settle the same conflict the other way, by lowering the minimum.
    EXPECT_EQ(s.max_num_assisters, 5);
    // The priority is unsigned, so -1 becomes the highest possible one.
    EXPECT_EQ(s.priority, 4294967295u);
    EXPECT_EQ(s.base_sort, AIBaseSort::FromPerimeter);
    EXPECT_TRUE(s.enabled);  // a non-empty text, whatever it says
    // Builders that are not text are turned into their JSON text, so a null stays in the list as
    // "null".
    EXPECT_EQ(s.builders, (std::vector<std::string>{"Fabber", "null", "3"}));

    // Priorities keep the low 32 bits: 4294967296 gives 0 and 4294967297 gives 1. A huge 1e300
    // first saturates at 2^63 - 1, whose low 32 bits are all ones. Instance counts drop the
    // fraction and clamp to the int32 range, and text is read as a number or gives 0.
    struct Case {
        const char* json;
        uint32_t priority;
        int32_t instances;
    } cases[] = {
        {R"({"priority": 4294967296, "instance_count": 3.9})", 0u, 3},
        {R"({"priority": 4294967297, "instance_count": "7"})", 1u, 7},
        {R"({"priority": 1e300, "instance_count": 1e300})", 4294967295u, 2147483647},
        {R"({"priority": "high", "instance_count": -1e300})", 0u, -2147483647 - 1},
    };
    for (const Case& c : cases) {
        AIBuildSpec spec = buildSpec(c.json);
        EXPECT_EQ(spec.priority, c.priority) << c.json;
        EXPECT_EQ(spec.instance_count, c.instances) << c.json;
    }
    // A partial name is not matched; the field keeps its default.
    EXPECT_EQ(buildSpec(R"({"base_sort": "FromMain"})").base_sort, AIBaseSort::FromMainBase);
}

// The outer array holds groups and each inner array holds the conditions of one group. Empty
// groups and malformed conditions keep their places, so the indexes match the JSON.
TEST(AIBuildSpec, ConditionGroupsAreArraysOfArrays)
{
    AIBuildSpec s = buildSpec(R"({"build_conditions": [
        [{"test_type": "A", "value0": 2, "boolean": "false"}, {"test_type": "B", "compare0": ">"}],
        [],
        [{"test_type": "C"}, 5]]})");
    ASSERT_EQ(s.build_conditions.size(), 3u);
    ASSERT_EQ(s.build_conditions[0].size(), 2u);
    EXPECT_EQ(s.build_conditions[0][0].test_type, "A");
    EXPECT_EQ(s.build_conditions[0][0].value0, 2);
    // The text "false" counts as true here too, because it is not empty.
    EXPECT_TRUE(s.build_conditions[0][0].boolean);
    EXPECT_EQ(s.build_conditions[0][1].compare0, ">");
    EXPECT_TRUE(s.build_conditions[1].empty());
    ASSERT_EQ(s.build_conditions[2].size(), 2u);
    EXPECT_EQ(s.build_conditions[2][1].test_type, "");  // a non-object keeps the defaults
    // A flat array of conditions is not read as one group; its entries are not arrays, so nothing
    // is kept.
    EXPECT_TRUE(buildSpec(R"({"build_conditions": [{"test_type": "A"}, {"test_type": "B"}]})").build_conditions.empty());
}

// Five rules go in and four come out: the null is dropped, 350 is clamped to 200, and the rest are
// sorted by rising range as 10, 30, 50, 200.
TEST(AIPlacementSpec, RulesAreClampedLoggedAndOrderedByRange)
{
    spectest::LogCapture log;
    AIBuildSpec s = buildSpec(R"({"placement_rules": {
        "buffer": 4, "placement_type": "FROMMAINBASEPERIMETER",
        "threat": {"influence_type": "antiair", "compare_type": ">=", "radius": 50, "value": 3},
        "unit_count_rules": [
            {"range": 50, "alliance": "Enemy", "unit_type_string": "Factory"},
            null,
            {"range": 350, "alliance": "Neutral", "compare_type": "Less"},
            {"range": 10, "compare_type": "about"},
            {"range": 30}]}})");
    const AIPlacementSpec& p = s.placement_rules;
    EXPECT_EQ(p.buffer, 4);
    EXPECT_EQ(p.placement_type, AIPlacementType::FromMainBasePerimeter);
    EXPECT_EQ(p.threatInfluenceType, InfluenceType::AntiAir);
    EXPECT_EQ(p.threatCompareType, ky::kCompareGreaterOrEqual);
    EXPECT_EQ(p.threatRadius, 50);
    ASSERT_EQ(p.unit_count_rules.size(), 4u);
    EXPECT_EQ(p.unit_count_rules[0].range, 10);
    // An unknown comparison name leaves the rule in the list with no comparison set.
    EXPECT_EQ(p.unit_count_rules[0].compare_type, kCompareNone);
    EXPECT_EQ(p.unit_count_rules[1].range, 30);
    EXPECT_EQ(p.unit_count_rules[2].range, 50);
    EXPECT_EQ(p.unit_count_rules[2].alliance, DiplomaticState::Hostile);
    EXPECT_EQ(p.unit_count_rules[2].unit_type_string, "Factory");
    // Sorted last with its clamped range, this is the rule written as 350. Its alliance "Neutral"
    // ends up as Allied.
    EXPECT_EQ(p.unit_count_rules[3].range, 200);
    EXPECT_EQ(p.unit_count_rules[3].alliance, DiplomaticState::Allied);
    EXPECT_EQ(p.unit_count_rules[3].compare_type, ky::kCompareLess);
    // The message names the limit, not the range that was given, and only the one rule beyond it
    // is logged.
    EXPECT_EQ(log.count("AIPlacementSpec: Unit count rule range above max of: 200"), 1);
}

// An entry that is not an object still takes its place as a default spec with an empty name, so
// later entries keep their positions.
TEST(AIBuildSpecList, EntriesInFileOrderAndBadRootsLogged)
{
    spectest::LogCapture log;
    AIBuildSpecList list;
    AIBuildSpecList::parse(list, "/qv/ai/fabber_builds/a.json",
                           ky::Json::parse(R"({"build_list": [{"name": "one"}, 3, {"name": "three"}]})"));
    ASSERT_EQ(list.specs.size(), 3u);
    EXPECT_EQ(list.specs[0].name, "one");
    EXPECT_EQ(list.specs[1].name, "");
    EXPECT_EQ(list.specs[2].name, "three");

    AIBuildSpecList bad;
    AIBuildSpecList::parse(bad, "/qv/ai/fabber_builds/b.json", ky::Json::parse("[1]"));
    EXPECT_TRUE(bad.specs.empty());
    EXPECT_EQ(log.count("AIBuildSpecList: Invalid format in /qv/ai/fabber_builds/b.json"), 1);
    // A root object whose build_list is not an array also gives no specs.
    AIBuildSpecList::parse(bad, "/qv/ai/fabber_builds/c.json", ky::Json::parse(R"({"build_list": {}})"));
    EXPECT_TRUE(bad.specs.empty());
}

// An entry that is not an object is skipped and logged by name, and its neighbours are still read.
TEST(UnitMapSpec, EntriesAndSkippedItems)
{
    spectest::LogCapture log;
    UnitMapSpec map;
    UnitMapSpec::parse(map, ky::Json::parse(R"({"unit_map": {
        "Fabber": {"unit_types": "Mobile & Fabber"},
        "Extractor": {"spec_id": "/qv/units/extractor.json"},
        "Broken": 4}})"));
    // The size is asserted first because the lookups with [] below would insert a missing key.
    ASSERT_EQ(map.entries.size(), 2u);
    EXPECT_EQ(map.entries["Fabber"].unit_types, "Mobile & Fabber");
    EXPECT_EQ(map.entries["Extractor"].spec_id, "/qv/units/extractor.json");
    EXPECT_EQ(log.count("UnitMapSpec: invalid item found for Broken, skipping."), 1);

    UnitMapSpec none;
    UnitMapSpec::parse(none, ky::Json::parse(R"({"unit_map": null})"));
    UnitMapSpec::parse(none, ky::Json::parse(R"({"unit_map": [1]})"));
    EXPECT_TRUE(none.entries.empty());
    // The two bad maps together log the message once, so one of them is passed over in silence.
    EXPECT_EQ(log.count("UnitMapSpec: invalid format!"), 1);
}

// A template needs a units array. Within it, each element gives one entry, and the counts are
// adjusted so that the minimum is neither negative nor above the maximum.
TEST(PlatoonTemplateSpecList, CountsDefaultAndClamp)
{
    spectest::LogCapture log;
    PlatoonTemplateSpecList list;
    PlatoonTemplateSpecList::parse(list, ky::Json::parse(R"({"platoon_templates": {
        "Raid": {"units": [{"max_count": 3, "squad": "Fast"}, {"min_count": 5, "max_count": 2},
                           {"min_count": -4}, "x", {"unit_types": "Tank", "percent": 0.5}]},
        "NoUnits": {"units": 2},
        "NotAnObject": true}})"));
    ASSERT_EQ(list.templates.size(), 1u);
    const PlatoonTemplate& t = list.templates["Raid"];
    EXPECT_EQ(t.name, "Raid");
    ASSERT_EQ(t.units.size(), 5u);
    // Only a maximum of 3 was given, so the minimum follows it.
    EXPECT_EQ(t.units[0].min_count, 3);
    EXPECT_EQ(t.units[0].squad, "Fast");
    // The minimum of 5 is cut down to the maximum of 2.
    EXPECT_EQ(t.units[1].min_count, 2);
    EXPECT_EQ(t.units[1].max_count, 2);
    // A negative minimum is raised to 0.
    EXPECT_EQ(t.units[2].min_count, 0);
    EXPECT_EQ(t.units[2].max_count, 0);
    // The bare text "x" becomes an entry with default values instead of being dropped.
    EXPECT_EQ(t.units[3].unit_types, "");
    EXPECT_EQ(t.units[4].unit_types, "Tank");
    EXPECT_FLOAT_EQ(t.units[4].percent, 0.5f);
    EXPECT_EQ(log.count("PlatoonTemplateSpecList: No units specified for NoUnits, skipping."), 1);
    EXPECT_EQ(log.count("PlatoonTemplateSpecList: invalid item found for NotAnObject, skipping."), 1);
}

// Names must match from end to end, ignoring case. A space, a prefix or an empty text is refused.
TEST(AIEnumerations, WholeNamesInAnyCase)
{
    InfluenceType type = InfluenceType::Land;
    EXPECT_TRUE(influenceTypeFromString("aNtIaIr", type));
    EXPECT_EQ(type, InfluenceType::AntiAir);
    for (const char* bad : {"Anti Air", "AntiAir ", "Anti", "", "All"}) {
        // The variable is reset for each name, to show that a failed lookup leaves the caller's
        // value untouched.
        InfluenceType t = InfluenceType::Land;
        EXPECT_FALSE(influenceTypeFromString(bad, t)) << bad;
        EXPECT_EQ(t, InfluenceType::Land);
    }
    // All has no name to read or print, so it is streamed as its number.
    std::ostringstream out;
    out << InfluenceType::EconomyProduction << ' ' << InfluenceType::All;
    EXPECT_EQ(out.str(), "EconomyProduction 16");

    DiplomaticState s = DiplomaticState::Neutral;
    EXPECT_TRUE(allianceTypeFromString("ENEMY", s));
    EXPECT_EQ(s, DiplomaticState::Hostile);
    EXPECT_TRUE(allianceTypeFromString("ally", s));
    EXPECT_EQ(s, DiplomaticState::Allied);
    // The data says "ally" and "enemy"; the enumerator's own name is not accepted.
    EXPECT_FALSE(allianceTypeFromString("Allied", s));
}

}  // namespace

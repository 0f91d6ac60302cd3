// The threat and presence conditions, asked of the strategic manager of the
// unit test planet with an enemy commander in sight of an AI eye: measures
// against the influence map's totals, the ratio rule, the focus target, no
// base, and operands that name no influence type.
#include <gtest/gtest.h>

#include <string>

#include "ai/BaseManager.h"
#include "ai/BuildCondition.h"
#include "ai/BuildItem.h"
#include "specs/tests/LogCapture.h"
#include "StrategyTestSupport.h"

namespace {

using strattest::World;
using unittest::ground;

BuildConditionSpec entry(const char* type, bool boolean, const char* string0 = "", const char* op = "",
                         float value = 0, const char* string1 = "")
{
    BuildConditionSpec s;
    s.test_type = type;
    s.boolean = boolean;
    s.string0 = string0;
    s.string1 = string1;
    s.compare0 = op;
    s.value0 = value;
    return s;
}

// The unit list names the commander, so that type expressions find it.
World::Options listed()
{
    World::Options o;
    o.files.emplace_back("/qv/units/unit_list.json", std::string(R"({"units": [")") + unittest::kCommander + "\"]}");
    return o;
}

struct Seen : World {
    Seen() : World(listed())
    {
        spawn(own(), strattest::kEye, ground(0, 0));
        commander = spawn(enemy(), unittest::kCommander, ground(10, 0));
        fullUpdate();
        base = manager().createAIBase(ground(0, 0), 40);
    }
    bool ask(const BuildConditionSpec& s, BaseManager* at)
    {
        BuildConditionList list;
        last = list.acquire(&brain(), s);
        return last->checkCondition(nullptr, &manager(), at, nullptr);
    }
    // One uncached evaluation: the cached one asks the main base when given none.
    bool askWithoutBase(const BuildConditionSpec& s)
    {
        BuildConditionList list;
        last = list.acquire(&brain(), s);
        return last->performConditionCheck(nullptr, &manager(), nullptr, nullptr);
    }
    SimUnit* commander = nullptr;
    BaseManager* base = nullptr;
    ky::Ref<BuildCondition> last;
};

TEST(ThreatConditions, AnswersOfASeenEnemyCommander)
{
    Seen w;
    ASSERT_TRUE(w.commander);
    ASSERT_TRUE(w.base);
    const float commander = w.map().getTotalPlanetEnemyThreat(InfluenceType::Commander);
    ASSERT_GT(commander, 0.0f);
    const float all = w.map().getTotalPlanetEnemyThreatOnPlanet(InfluenceType::All);
    struct Case {
        BuildConditionSpec spec;
        bool atBase;
        bool want;
    };
    const Case cases[] = {
        {entry("PlanetThreat", true, "Commander", ">=", commander), false, true},
        {entry("PlanetThreat", true, "Commander", ">", commander), false, false},
        {entry("PlanetThreat", true, "", "==", all), false, true},  // no name: every type
        {entry("PlanetThreat", true, "AntiPlanet", ">", 0), false, false},
        {entry("SystemThreat", true, "Commander", "==", commander), false, true},
        // The planet orbits the star and has no moons: its well is empty.
        {entry("GravWellThreat", true, "Commander", "==", 0), false, true},
        {entry("PlanetHighestEnemyArmyThreat", true, "Commander", "==", commander), false, true},
        {entry("PlanetHighestEnemyArmyThreat", true, "AntiPlanet", "==", 0), false, true},
        // Enemy commander threat over none of ours: 2; 0 over 0: 0.
        {entry("PlanetThreatRatio", true, "Commander", "==", 2, "Commander"), false, true},
        {entry("PlanetThreatRatio", true, "AntiPlanet", "==", 0, "AntiPlanet"), false, true},
        {entry("PlanetHighestEnemyArmyThreatRatio", true, "Commander", "==", 2, "Commander"), false, true},
        {entry("SystemToPlanetThreatRatio", true, "Commander", "==", 2, "Commander"), false, true},
        {entry("BaseThreat", true, "Commander", ">=", commander), true, true},
        {entry("BaseThreatRatio", true, "Commander", "==", 2, "Commander"), true, true},
        {entry("HaveSeenEnemyUnits", true), false, false},  // no unit types: nothing named
        {entry("HaveHadANukeEvent", false), false, true},
        {entry("EnemyOrbitalPresenceOnPlanet", false), false, true},
        {entry("AloneOnPlanet", false), false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(w.ask(c.spec, c.atBase ? w.base : nullptr), c.want)
            << c.spec.test_type << " " << c.spec.string0 << " " << c.spec.compare0 << " " << c.spec.value0;

    EXPECT_FALSE(w.askWithoutBase(entry("BaseThreat", true, "Commander", ">=", 0)));
    EXPECT_FALSE(w.askWithoutBase(entry("BaseThreatRatio", true, "Commander", ">=", 0, "Commander")));
    BuildConditionSpec seen = entry("HaveSeenEnemyUnits", true);
    seen.unit_type_string0 = "Commander";
    EXPECT_TRUE(w.ask(seen, nullptr));
}

TEST(ThreatConditions, TheFocusTargetAndAnUnknownInfluenceType)
{
    aitest::FlagOn aiLog("--ai-log");
    spectest::LogCapture log;
    Seen w;
    ASSERT_EQ(w.strategy().focusTarget(), nullptr);
    // No focus target: true before the operand is read.
    EXPECT_TRUE(w.ask(entry("FocusTargetThreat", true, "Nonsense", ">", 1e9f), nullptr));
    EXPECT_TRUE(w.ask(entry("FocusTargetThreatRatio", true, "Nonsense", ">", 1e9f, "Nonsense"), nullptr));
    EXPECT_FALSE(log.contains("Unknown influence type"));

    // With the enemy as the focus target: its threat, and its threat over ours.
    w.strategy().chooseFocusTarget();
    ASSERT_EQ(w.strategy().focusTarget(), w.enemy());
    const float commander = w.map().getTotalPlanetThreatForArmy(w.enemy(), InfluenceType::Commander);
    ASSERT_GT(commander, 0.0f);
    EXPECT_TRUE(w.ask(entry("FocusTargetThreat", true, "Commander", "==", commander), nullptr));
    EXPECT_FALSE(w.ask(entry("FocusTargetThreat", true, "Commander", ">", commander), nullptr));
    EXPECT_TRUE(w.ask(entry("FocusTargetThreatRatio", true, "Commander", "==", 2, "Commander"), nullptr));
    EXPECT_FALSE(log.contains("Unknown influence type"));

    // The base ratio reads its second operand first.
    EXPECT_FALSE(w.ask(entry("BaseThreatRatio", true, "Bad0", "<", 1e9f, "Bad1"), w.base));
    EXPECT_FALSE(w.last->valid());
    EXPECT_TRUE(log.contains("BuildCondition: Unknown influence type Bad1"));
    EXPECT_FALSE(log.contains("Unknown influence type Bad0"));
    EXPECT_FALSE(w.ask(entry("PlanetThreatRatio", true, "Bad0", "<", 1e9f, "Bad1"), nullptr));
    EXPECT_TRUE(log.contains("BuildCondition: Unknown influence type Bad0"));
}

}  // namespace

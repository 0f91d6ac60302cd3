// The planet conditions that read this planet and the brain's other planet
// managers, asked of the unit test planet beside a gas giant.
#include <gtest/gtest.h>

#include "ai/BaseManager.h"
#include "ai/BuildCondition.h"
#include "StrategyTestSupport.h"

namespace {

using strattest::World;
using unittest::ground;

BuildConditionSpec entry(const char* type, bool boolean, const char* op = "", float value = 0)
{
    BuildConditionSpec s;
    s.test_type = type;
    s.boolean = boolean;
    s.compare0 = op;
    s.value0 = value;
    return s;
}

bool ask(World& w, size_t planet, const BuildConditionSpec& s)
{
    BuildConditionList list;
    return list.acquire(&w.brain(), s)->performConditionCheck(nullptr, &w.manager(planet), nullptr, nullptr);
}

TEST(PlanetConditions, OnePlanetHasNoPresenceElsewhereWhateverTheBoolean)
{
    World w;
    EXPECT_FALSE(ask(w, 0, entry("PresenceOnOtherPlanet", true)));
    EXPECT_FALSE(ask(w, 0, entry("PresenceOnOtherPlanet", false)));
    EXPECT_TRUE(ask(w, 0, entry("PlanetCount", true, "==", 1)));
    EXPECT_TRUE(ask(w, 0, entry("PlanetIsGasGiant", false)));
}

TEST(PlanetConditions, TheOtherPlanetsBasesCountsAndProperties)
{
    World w(World::withGasGiant());
    const bool starting0 = w.world().planets[0]->config().starting_planet;
    const bool starting1 = w.world().planets[1]->config().starting_planet;
    struct Case {
        size_t planet;
        BuildConditionSpec spec;
        bool want;
    };
    const Case before[] = {
        // Another live planet without a base: presence elsewhere is false.
        {0, entry("PresenceOnOtherPlanet", true), false},
        {0, entry("PresenceOnOtherPlanet", false), true},
        {0, entry("PlanetCount", true, "==", 2), true},
        {0, entry("PlanetCount", true, "<", 2), false},
        {0, entry("SpawnablePlanetCount", true, "==", float(starting0 + starting1)), true},
        {0, entry("PlanetIsGasGiant", true), false},
        {1, entry("PlanetIsGasGiant", true), true},
        {0, entry("PlanetIsRespawnable", w.world().planets[0]->respawns()), true},
        {0, entry("NoWhereToRun", false), true},
        {0, entry("UnableToExpand", false), true},
        // From the gas giant: the small planet has no presence yet; from
        // the small planet, the gas giant is no solid planet.
        {1, entry("PlanetWithoutPresence", true), true},
        {0, entry("PlanetWithoutPresence", true), false},
        {0, entry("PlanetOrGasGiantWithoutPresence", true), true},
    };
    for (const Case& c : before)
        EXPECT_EQ(ask(w, c.planet, c.spec), c.want) << c.spec.test_type << " " << c.planet << " " << c.spec.boolean;

    // A base on the gas giant: presence there, seen from the small planet only.
    BaseManager* base = w.manager(1).createAIBase(w.world().planets[1]->getRadius() * ky::Vec3<float>{0, 0, 1}, 60);
    ASSERT_TRUE(base);
    EXPECT_TRUE(ask(w, 0, entry("PresenceOnOtherPlanet", true)));
    EXPECT_FALSE(ask(w, 0, entry("PresenceOnOtherPlanet", false)));
    EXPECT_FALSE(ask(w, 1, entry("PresenceOnOtherPlanet", true)));
    base->activityState = BaseManager::kDeactivated;
    EXPECT_FALSE(ask(w, 0, entry("PresenceOnOtherPlanet", true))) << "a lost base is no presence";

    w.manager(0).isMainEcoBase = true;
    EXPECT_TRUE(ask(w, 0, entry("PlanetIsMainEcoBase", true)));
    EXPECT_FALSE(ask(w, 1, entry("PlanetIsMainEcoBase", true)));
}

}  // namespace

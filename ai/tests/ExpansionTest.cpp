// The strategic manager's expansion: which kind of base the planet wants and
// where it goes, and the planet priority levels the brain ranks planets by.
#include <gtest/gtest.h>

#include <limits>

#include "ai/BaseManager.h"
#include "StrategyTestSupport.h"

namespace {

using strattest::World;
using unittest::ground;

TEST(Expansion, ASiteIsNeverWithinABaseRadiusOfABase)
{
    World w(World::withGasGiant());
    w.spawn(w.own(), unittest::kCommander, ground(0, 0));
    w.fullUpdate();
    PlanetManager& pm = w.manager();
    StrategicManager& s = w.strategy();
    ASSERT_EQ(pm.bases().size(), 1u);
    const ky::Vec3<float> main = pm.mainBase()->center();

    // A site for room: an intel position beyond the base radius.
    const ky::Vec3<float> room = s.findLocationForAIResourceExpansion(2, main);
    ASSERT_NE(room, ky::Vec3<float>{});
    EXPECT_GE(pm.surfaceDistanceTo(room, main), pm.baseRadius());
    // Positions without metal spots are never sites toward metal.
    EXPECT_EQ(s.findLocationForAIResourceExpansion(1, main), ky::Vec3<float>{});
    // The nearest qualifying position wins: founding one there leaves the next
    // search a position at least a base radius from both.
    pm.createAIBase(room, pm.baseRadius());
    const ky::Vec3<float> next = s.findLocationForAIResourceExpansion(2, main);
    if (next != ky::Vec3<float>{}) {
        EXPECT_GE(pm.surfaceDistanceTo(next, main), pm.baseRadius());
        EXPECT_GE(pm.surfaceDistanceTo(next, room), pm.baseRadius());
    }

    // A gas giant never wants metal: mode 2 or 0, never 1 or 3.
    const int32_t gas = w.strategy(1).expansionMode();
    EXPECT_TRUE(gas == 0 || gas == 2) << gas;
}

TEST(Expansion, PriorityLevelsStayWithinTheirRange)
{
    World w(World::withGasGiant());
    for (size_t planet : {0u, 1u}) {
        StrategicManager& s = w.strategy(planet);
        s.calcPlanetResourcePriorityLevel();
        s.calcPlanetFocusPriorityLevel();
        EXPECT_GE(s.resourcePriorityLevel(), 0);
        // Unexplored and nobody seen: no threat and no friends, the calm level.
        EXPECT_EQ(s.focusPriorityLevel(), 10) << planet;
    }
}

}  // namespace

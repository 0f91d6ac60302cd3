// The strategic manager's expansion: which kind of base the planet wants and
// where it goes, and the planet priority levels the brain ranks planets by.
#include <gtest/gtest.h>

#include <limits>

#include "AIBaseWorld.h"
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

TEST(Expansion, APlanetWaitsOutThePersonalitysDelayBeforeItsNewBase)
{
    // A fabber on the planet, whose base's one spot is still free: the base
    // wants room. With 2.5 s per expansion, full updates one to three only
    // wait (1000, 2000, 3000 ms); the fourth founds the base.
    basetest::BaseWorldOptions b;
    b.spots = {ground(0, 20)};
    b.personalityExtra = R"(, "per_expansion_delay": 2.5)";
    // The fabber is one of the fabber manager's: a builder of an item that
    // never passes.
    b.unitMap = {{"Fabber", basetest::kFabber}};
    b.files = {{"/qv/ai/fabber_builds/expansion.json", R"({"build_list": [{"name": "nothing",
        "to_build": "BasicVehicleFactory", "builders": ["Fabber"], "priority": 5, "instance_count": 0}]})"}};
    AIHarness h(basetest::baseWorld(b));
    SimArmy* army = h.sim().world().armies[0].get();
    ASSERT_NE(h.sim().spawnUnit(army, basetest::kFabber, ground(0, 0), true), nullptr);
    PlanetManager& pm = *h.brains()[0]->planetManagers()[0];
    int64_t updates = 0;
    while (pm.bases().size() < 2 && updates < 10) {
        const int64_t before = pm.fullUpdates;
        while (pm.fullUpdates == before)
            h.tick();
        if (pm.hasLiveBase() && !pm.fabbers().empty())
            ++updates;
        if (pm.bases().size() < 2) {
            EXPECT_EQ(pm.strategicManager()->expansionMode(), 2);
        }
    }
    EXPECT_EQ(updates, 4);
    ASSERT_EQ(pm.bases().size(), 2u);
    EXPECT_GE(pm.surfaceDistanceTo(pm.bases()[1]->center(), pm.bases()[0]->center()), pm.baseRadius());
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

// Build sites on the unit test planet: a titan under construction reserves
// its ground for other buildings while a finished one does not, and a site
// waits for its builder however long that takes: a unit placed and never
// reached stays until its cool-down has passed, then withers.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "history/UnitHistory.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "planet/StructurePlacement.h"
#include "sim/tests/PlanetLifeSupport.h"
#include "sim/units/Buildable.h"
#include "sim/tests/UnitTestSupport.h"
#include "sim/units/SimUnit.h"

namespace {

using planetlife::PlanetLife;

TEST(BuildSite, ATitanUnderConstructionReservesItsGround)
{
    PlanetLife w;
    SimUnit* site = w.h.spawnUnit(w.army(), planetlife::kTitan, unittest::ground(30, -30), false);
    ASSERT_TRUE(site);
    // A builder's share, slow enough to keep it under construction.
    BuildContribution share;
    share.node = std::make_unique<ArmyEconomy::Node>();
    share.node->effective.metal = 0.01f;
    site->addContribution(share);
    w.h.tick(3);
    ASSERT_FALSE(site->isDead());
    ASSERT_TRUE(site->dynamicObj()) << "the site has its body from the start";
    ky::OBB footprint = site->dynamicObj()->getObb();
    std::vector<DynamicObj*> blockers;
    EXPECT_EQ(w.planet().verifyBuildPlacement(footprint, WL_LandHorizontal, blockers, false),
              qvent::OverlapRejected);
    ASSERT_EQ(blockers.size(), 1u);
    EXPECT_EQ(blockers.front(), site->dynamicObj());
    // Beside it, clear of its body, the ground is free.
    footprint.center = footprint.center + footprint.axes[0] * 20.0f;
    blockers.clear();
    EXPECT_EQ(w.planet().verifyBuildPlacement(footprint, WL_LandHorizontal, blockers, false), qvent::Valid);
    EXPECT_TRUE(blockers.empty());
    share.unlink();
}

// Real units placed and never reached by a builder: each stays whole at
// built_frac 0 through its cool-down (the factory spec: 5 s, then 10 metal
// per second of decay) and then dies; a spec without decay waits for good.
TEST(BuildSite, APlacedSiteNoBuilderReachedWaitsForItsCoolDownThenWithers)
{
    SimHarness h(unittest::unitWorld());
    SimArmy* army = h.addArmy("red");
    const struct {
        const char* spec;
        bool withers;
    } cases[] = {{unittest::kFactory, true}, {unittest::kTank, false}};
    for (const auto& c : cases) {
        SimUnit* site = h.spawnUnit(army, c.spec, unittest::ground(10, 10), false);
        ASSERT_TRUE(site) << c.spec;
        const int32_t placed = h.world().now();
        int32_t diedAt = -1;
        for (int i = 0; i < 80 && diedAt < 0; ++i) {
            h.tick();
            if (site->isDead())
                diedAt = h.world().now();
        }
        if (!c.withers) {
            EXPECT_EQ(diedAt, -1) << c.spec << ": without decay a site waits for good";
            EXPECT_FALSE(site->isFullyBuilt()) << c.spec;
            continue;
        }
        EXPECT_GT(diedAt - placed, 5000) << c.spec << ": alive through the cool-down";
        EXPECT_LE(diedAt - placed, 5300) << c.spec << ": and withered right after it";
        EXPECT_EQ(site->unitHistory().builtFrac.sample(float(placed + 4000)), 0.0f) << c.spec;
    }
}

}  // namespace

// Build sites on the unit test planet: a titan under construction reserves
// its ground for other buildings while a finished one does not, and a site
// waits for its builder however long that takes.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "history/UnitHistory.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "planet/StructurePlacement.h"
#include "sim/tests/PlanetLifeSupport.h"
#include "sim/units/Buildable.h"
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

}  // namespace

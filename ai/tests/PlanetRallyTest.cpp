// Rally points: chosen among the bases' deploy positions that hold some of
// the army's economy, nearest the most valuable base, re-evaluated every
// 10 s and at once when the main base changes.
#include <gtest/gtest.h>

#include "AIBaseWorld.h"
#include "ai/AIBrain.h"
#include "ai/BaseManager.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"

namespace {

using basetest::baseWorld;
using unittest::ground;

constexpr const char* kGenerator = "/qv/units/ai_rally_generator.json";

TEST(PlanetRally, TheLandRallyPointIsADeployPositionWithTheArmysEconomy)
{
    basetest::BaseWorldOptions b;
    b.files.emplace_back(kGenerator, basetest::structureJson(R"("UNITTYPE_Structure", "UNITTYPE_EnergyProduction")",
                                                             R"(, "production": {"energy": 500})"));
    b.beforeBrains = [](SimHarness& h) { h.spawnUnit(h.world().armies[0].get(), kGenerator, ground(), true); };
    AIHarness h(baseWorld(b));
    PlanetManager& pm = *h.brains()[0]->planetManagers()[0];
    ASSERT_EQ(pm.bases().size(), 1u);
    BaseManager& base = *pm.bases()[0];
    // Nothing searched yet: no deploy position, no rally point.
    EXPECT_TRUE(isZero(base.landDeployPosition()));
    EXPECT_TRUE(isZero(pm.landRallyPoint()));

    // The deploy footprint is searched in the round robin; the next rally
    // evaluation (every 10 s) takes the base's deploy position.
    int32_t before = pm.lastRallyUpdate();
    while (h.sim().world().now() < 25000)
        h.tick();
    EXPECT_GE(pm.lastRallyUpdate(), before + 10000);
    ASSERT_FALSE(isZero(base.landDeployPosition()));
    EXPECT_TRUE(pm.landRallyPoint() == base.landDeployPosition());
    EXPECT_TRUE(isZero(pm.navalRallyPoint()) || pm.navalRallyPoint() == base.navalDeployPosition());

    // A new main base re-evaluates at once, whatever the time since the last.
    before = pm.lastRallyUpdate();
    h.tick();
    BaseManager* other = pm.createAIBase(ky::Vec3<float>{0, 0, -120}, 100);
    pm.setMainBase(other);
    EXPECT_GT(pm.lastRallyUpdate(), before);
    EXPECT_TRUE(pm.landRallyPoint() == base.landDeployPosition());  // the economy is still at the first base
}

}  // namespace

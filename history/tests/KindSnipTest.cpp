// Cutting a history back (a rewind) when some of its curves were never
// written or start after the cut: nothing to cut, or every key goes.
#include <gtest/gtest.h>

#include "history/ArmyHistory.h"
#include "history/HistoryWorld.h"
#include "history/UnitHistory.h"

TEST(KindSnipTest, EmptyAndLaterCurvesSurviveACut)
{
    HistoryWorld world;
    ArmyHistory army(&world, 0, 0, "army", 0, 0, 0, "");
    const uint64_t unitCountBit = uint64_t(1) << 10;
    const uint64_t defeatedBit = 0x800000;
    army.unitCount.appendStep(&army, unitCountBit, 100, 3u);
    army.unitCount.appendStep(&army, unitCountBit, 900, 5u);
    army.defeated.appendStep(&army, defeatedBit, 700, true);
    army.mutations().clear();

    army.snip(500);  // every other curve of the army is empty
    ASSERT_EQ(army.unitCount.size(), 1u);
    EXPECT_EQ(army.unitCount.sample(int32_t(1000)), 3u);
    EXPECT_TRUE(army.defeated.empty());
    EXPECT_TRUE(army.mutations().includes(700, 701, defeatedBit));
    EXPECT_TRUE(army.isValid());

    UnitHistory unit(&world, 1, 0, "/qv/units/tank/tank.json", 0);
    unit.pos.appendImpulse(&unit, uint64_t(1) << 6, 800, {1, 2, 3});
    unit.snip(200);
    EXPECT_TRUE(unit.pos.empty());
    army.detachFromWorld();
    unit.detachFromWorld();
}

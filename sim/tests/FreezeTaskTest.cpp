// The arrival freeze on real units of a harness world (one small planet): a
// gunner is held above a waiting parent, as the celestial move is held after
// a transfer; whether its gun may fire is asked of the gun itself.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "AreaOrderTestSupport.h"
#include "sim/orders/FreezeTask.h"

namespace {

using namespace areatest;
using ordertest::topTask;

// Whether the unit's gun fires when asked now (it has never fired, so only
// its may-fire flag can hold it back).
bool gunFires(AreaWorld& w, SimUnit* unit) { return gun(unit)->tryFire(w.world().now()); }

struct FreezeWorld : AreaWorld {
    FreezeWorld()
    {
        gunner = spawn(red, kGunner, ground(0));
        h.tick(1);
    }
    // A waiting parent on the gunner's order stack and a freeze above it,
    // given to the handler the way the celestial move gives it.
    void freeze(float seconds)
    {
        parent = new WaitingParent(&world(), gunner);
        gunner->orderHandler->orderStack->push(parent);
        gunner->status |= SimUnit::kArrivalFreeze;
        gunner->orderHandler->issueBlockingTask(std::make_unique<FreezeTask>(parent, seconds));
    }
    bool frozen() const { return (gunner->status & SimUnit::kArrivalFreeze) != 0; }

    SimUnit* gunner = nullptr;
    WaitingParent* parent = nullptr;
};

TEST(FreezeTask, FirstPlanHoldsForTheDurationInWholeTicks)
{
    struct Case {
        float seconds;
        int32_t firstPlan;
    } cases[] = {
        {2.5f, 25},
        {0.05f, 0},
        {0.19f, 1},
        {0.0f, 0},
        {-3.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {1.0e12f, 10000000},  // capped, so the scheduler's time stays in range
    };
    FreezeWorld w;
    WaitingParent parent(&w.world(), w.gunner);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds));
        FreezeTask f(&parent, c.seconds);
        const int32_t now = w.world().now();
        EXPECT_EQ(f.runPlan(now, now + 100), c.firstPlan);
        EXPECT_EQ(f.state, FreezeTask::Frozen);
        EXPECT_EQ(f.runPlan(now, now + 100), -1);
        EXPECT_EQ(parent.childResult, 0) << "the freeze writes no result";
    }
}

TEST(FreezeTask, WeaponsAreSilentUntilTheHoldEnds)
{
    FreezeWorld w;
    w.freeze(2.5f);
    w.h.tick(1);
    EXPECT_TRUE(w.frozen());
    EXPECT_FALSE(gunFires(w, w.gunner));
    w.h.tick(24);
    EXPECT_TRUE(w.frozen()) << "25 ticks of hold: the second plan is due in the 26th";
    EXPECT_FALSE(gunFires(w, w.gunner));
    EXPECT_NE(topTask(w.gunner), w.parent);

    w.h.tick(1);
    EXPECT_FALSE(w.frozen());
    EXPECT_EQ(topTask(w.gunner), w.parent) << "the freeze is gone and the task beneath goes on";
    EXPECT_TRUE(gunFires(w, w.gunner));
}

TEST(FreezeTask, AShortHoldEndsWithinItsFirstTick)
{
    FreezeWorld w;
    w.freeze(0.05f);
    w.h.tick(1);
    EXPECT_FALSE(w.frozen());
    EXPECT_EQ(topTask(w.gunner), w.parent);
}

TEST(FreezeTask, AUnitWithoutWeaponsOnlyWaits)
{
    FreezeWorld w;
    SimUnit* walker = w.spawn(w.red, kOtherMover, ground(20));
    ASSERT_TRUE(walker->tools().empty());
    auto* parent = new WaitingParent(&w.world(), walker);
    walker->orderHandler->orderStack->push(parent);
    walker->status |= SimUnit::kArrivalFreeze;
    walker->orderHandler->issueBlockingTask(std::make_unique<FreezeTask>(parent, 0.3f));
    w.h.tick(3);
    EXPECT_TRUE(walker->status & SimUnit::kArrivalFreeze);
    w.h.tick(1);
    EXPECT_FALSE(walker->status & SimUnit::kArrivalFreeze);
    EXPECT_EQ(topTask(walker), parent);
}

TEST(FreezeTask, AStoppedHoldClearsTheBitAndLetsTheWeaponsFire)
{
    FreezeWorld w;
    w.freeze(60.0f);
    w.h.tick(2);
    ASSERT_TRUE(w.frozen());
    // Orders given meanwhile do not end the hold: the freeze is blocking.
    w.world().issueMove({w.gunner}, ordertest::OrderWorld::spotOn(w.planetId(), -20), false, false);
    w.h.tick(1);
    ASSERT_TRUE(w.frozen());

    EXPECT_FALSE(gunFires(w, w.gunner));
    w.gunner->orderHandler->orderStack->cancelAll();
    EXPECT_FALSE(w.frozen()) << "a stopped freeze leaves no bit behind";
    EXPECT_TRUE(gunFires(w, w.gunner));
}

}  // namespace

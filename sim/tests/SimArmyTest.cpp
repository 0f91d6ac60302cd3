// SimArmy in a real sim: its history and first keys, diplomacy tests, the
// patrol cache, combat bookkeeping and the statistics it records each tick.

#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "history/ArmyHistory.h"
#include "sim/armies/SimArmy.h"
#include "sim/testing/SimHarness.h"

namespace {

// The tests build their sims from these options, with no armies of the harness's own, so an army a
// test creates is the only one there and its counts, pools and recorded curves come from that
// test's steps alone.
SimHarnessOptions emptyWorld()
{
    SimHarnessOptions o;
    o.armies = 0;
    return o;
}

// The message names planet 3 whatever pool it is offered to: a pool is picked by the planet and
// movement type passed beside it, so the same target can go into planet 4's pool.
TargetMessage at(float x, float y = 0)
{
    TargetMessage t;
    t.planetId = 3;
    t.position = ky::Vec3<float>{x, y, 0};
    return t;
}

TEST(SimArmy, NewArmyWritesItsFirstKeysAndJoinsTheWorld)
{
    SimHarness h(emptyWorld());
    // Two ticks of 100 ms put the clock at 200, so a key stamped with the creation time cannot be
    // mistaken for one at time 0.
    h.tick(2);
    // The raw pointer outlives the temporary reference because the world's army list holds the
    // army too.
    SimArmy* a = SimArmy::create(&h.world(), "red", 4, 0xff0000ff, 0xffffffff, "").get();
    ArmyHistory& hist = a->armyHistory();
    EXPECT_EQ(hist.name, "red");
    EXPECT_EQ(hist.index, 4u);
    EXPECT_EQ(a->getDebugName(), "SimArmy red");
    ASSERT_EQ(h.world().armies.size(), 1u);
    EXPECT_EQ(h.world().armies[0].get(), a);
    EXPECT_EQ(h.world().getEntity(a->id()), a);
    EXPECT_NE(a->unitTypes(), nullptr);
    // Exactly one key each, at the creation time: the army writes these at once, without waiting
    // for a tick's record pass.
    for (const auto* curve : {&hist.unitCount, &hist.commandsGiven, &hist.factoryArmyCount, &hist.bountyArmy}) {
        ASSERT_EQ(curve->size(), 1u);
        EXPECT_EQ(curve->front().time, 200);
    }
    EXPECT_EQ(hist.bountyArmy.front().value, 0xFFFFFFFFu) << "-1: no bounty army";
    EXPECT_FLOAT_EQ(hist.econHandicap.front().value, 1.0f);
    EXPECT_FALSE(hist.defeated.front().value);
    EXPECT_TRUE(hist.allies.front().value.empty());
    EXPECT_EQ(hist.currentResources.size(), 1u);
    EXPECT_EQ(a->tickRequests(TickPhase::Execute), 1);
    EXPECT_EQ(a->tickRequests(TickPhase::Record), 1);

    SimArmy* unnamed = SimArmy::create(&h.world(), "", 5, 0, 0, "").get();
    EXPECT_EQ(unnamed->getDebugName(), "Unknown SimArmy");
}

TEST(SimArmy, DiplomacyTable)
{
    SimHarness h(emptyWorld());
    SimArmy* a = SimArmy::create(&h.world(), "a", 1, 0, 0, "").get();
    using D = DiplomaticState;
    // The list is indexed by army, and this army has index 1, so its Self entry stands at its own
    // place. Indices 0 to 4 have entries; 5 and 1000 run past the end and must read as hostile
    // instead of failing.
    a->diplomacy = {D::Hostile, D::Self, D::Neutral, D::Allied, D::AlliedEco};
    struct Case {
        uint32_t other;
        bool allied, alliedOther, hostile, self, neutral, alliedEco;
    };
    // Allied is the broad question: it holds for the army itself and for AlliedEco as well as for
    // Allied. The reverse does not hold: army 3, plainly Allied, is not AlliedEco. Only
    // alliedOther leaves out the army itself.
    const Case cases[] = {
        // other  allied alliedOther hostile self  neutral alliedEco
        {0, false, false, true, false, false, false},
        {1, true, false, false, true, false, false},  // itself, whatever its own entry says
        {2, false, false, false, false, true, false},
        {3, true, true, false, false, false, false},
        {4, true, true, false, false, false, true},
        {5, false, false, true, false, false, false},  // beyond the list: no entry
        {1000, false, false, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.other);
        EXPECT_EQ(a->isAlliedWith(c.other), c.allied);
        EXPECT_EQ(a->hasDiplomaticState(c.other, D::Allied), c.allied);
        EXPECT_EQ(a->isAlliedWithOther(c.other), c.alliedOther);
        EXPECT_EQ(a->isHostileTo(c.other), c.hostile);
        EXPECT_EQ(a->hasDiplomaticState(c.other, D::Hostile), c.hostile);
        EXPECT_EQ(a->hasDiplomaticState(c.other, D::Self), c.self);
        EXPECT_EQ(a->hasDiplomaticState(c.other, D::Neutral), c.neutral);
        EXPECT_EQ(a->hasDiplomaticState(c.other, D::AlliedEco), c.alliedEco);
    }
}

TEST(SimArmy, PatrolPointLeavesThePoolAtItsLastUse)
{
    SimHarness h(emptyWorld());
    SimArmy* a = SimArmy::create(&h.world(), "a", 0, 0, 0, "").get();
    // Equal targets merge into one entry that counts its uses, the first add being use 1, so 50
    // adds leave one point with 50 uses.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(a->addPatrolTarget(3, MoveType::LandSmall, at(1)));
    ASSERT_EQ(a->patrolPool(3, MoveType::LandSmall)->size(), 1u);
    EXPECT_EQ(a->patrolPool(3, MoveType::LandSmall)->front().uses, 50);
    // The use that removes the point still returns true, and the emptied pool stays in place, so
    // asking for it gives an empty pool and not null.
    EXPECT_TRUE(a->addPatrolTarget(3, MoveType::LandSmall, at(1)));
    EXPECT_TRUE(a->patrolPool(3, MoveType::LandSmall)->empty()) << "the 51st use removes it";
}

TEST(SimArmy, FullPatrolPoolRefusesNewPoints)
{
    SimHarness h(emptyWorld());
    SimArmy* a = SimArmy::create(&h.world(), "a", 0, 0, 0, "").get();
    // Twenty different points, x from 0 to 19, fill the pool; x = 20 is then the first one
    // refused.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(a->addPatrolTarget(3, MoveType::Hover, at(float(i))));
    EXPECT_FALSE(a->addPatrolTarget(3, MoveType::Hover, at(20)));
    EXPECT_TRUE(a->addPatrolTarget(3, MoveType::Hover, at(7))) << "a pooled point still counts a use";
    EXPECT_TRUE(a->addPatrolTarget(4, MoveType::Hover, at(20))) << "another planet has its own pool";
    EXPECT_TRUE(a->addPatrolTarget(3, MoveType::LandSmall, at(20))) << "another movement type too";

    // Point 6 lies about 1.08 away (0.4 across, 1 up) and point 7 about 1.17. The answer is the
    // pooled point itself, not the position asked about.
    TargetMessage near = a->getClosestCachedPatrolTarget(3, MoveType::Hover, at(6.4f, 1));
    EXPECT_EQ(near.position.x, 6);
    // Points 6 and 7 are both exactly 0.5 away, so the one added earlier must win.
    TargetMessage tie = a->getClosestCachedPatrolTarget(3, MoveType::Hover, at(6.5f));
    EXPECT_EQ(tie.position.x, 6) << "the first of equals";
}

TEST(SimArmy, PatrolPoolsByMovementType)
{
    SimHarness h(emptyWorld());
    SimArmy* a = SimArmy::create(&h.world(), "a", 0, 0, 0, "").get();
    EXPECT_TRUE(a->addPatrolTarget(3, MoveType::Underwater, at(2)));
    EXPECT_EQ(a->getClosestCachedPatrolTarget(3, MoveType::Deepwater, at(0)).position.x, 2)
        << "underwater shares the deepwater pool";
    // The same position added under the other type counts as a second use of the one entry, which
    // shows the pool is shared for adding as well as for lookup.
    EXPECT_TRUE(a->addPatrolTarget(3, MoveType::Deepwater, at(2)));
    EXPECT_EQ(a->patrolPool(3, MoveType::Deepwater)->front().uses, 2);

    simtest::LogCapture log;
    // Air and Orbital have no patrol pool. Adding and looking up each log one invalid key, and the
    // lookup stops there, before the search for a pool that would log its own message.
    EXPECT_FALSE(a->addPatrolTarget(3, MoveType::Air, at(1)));
    TargetMessage none = a->getClosestCachedPatrolTarget(3, MoveType::Orbital, at(1));
    EXPECT_EQ(none.planetId, 0xFFFFFFFFu);
    EXPECT_EQ(log.count("SimArmy tried to make an invalid patrolCacheKey [8]"), 1);
    EXPECT_EQ(log.count("SimArmy tried to make an invalid patrolCacheKey [9]"), 1);
    EXPECT_EQ(log.count("Could not find a cache pool"), 0);

    // Here the key is valid but nothing was ever added for planet 5, so the other message is
    // logged and a default target comes back.
    TargetMessage empty = a->getClosestCachedPatrolTarget(5, MoveType::LandSmall, at(1));
    EXPECT_EQ(empty, TargetMessage{});
    EXPECT_EQ(log.count("SimArmy::getClosestCachedPatrolTarget Could not find a cache pool to get from"), 1);
}

TEST(SimArmy, RecordsStatisticsEachTick)
{
    SimHarness h(emptyWorld());
    SimArmy* a = SimArmy::create(&h.world(), "a", 0, 0, 0, "").get();
    ArmyEconomy::Node producer;
    producer.production = {30, 4};
    a->economy().link(producer);
    a->unitsCreated = 7;
    a->unitsLost = 2;
    a->commandsGiven = 11;
    a->bountyArmy = 1;
    a->econHandicap = 0.5f;
    h.tick();
    ArmyHistory& hist = a->armyHistory();
    // The unit count is derived, not stored: 7 created less 2 lost gives 5.
    EXPECT_EQ(hist.unitCount.sample(100), 5u);
    EXPECT_EQ(hist.unitsCreated.sample(100), 7u);
    EXPECT_EQ(hist.commandsGiven.sample(100), 11u);
    EXPECT_EQ(hist.bountyArmy.sample(100), 1u);
    EXPECT_FLOAT_EQ(hist.econHandicap.sample(100), 0.5f);
    EXPECT_NEAR(hist.totalProduction.sample(100).energy, 15, 1e-4f) << "the handicap halves production";
    h.tick();
    // The running total takes in each tick's whole rate, not a tenth of it: energy 15 + 15 = 30,
    // and metal, halved from 4 to 2 by the handicap, 2 + 2 = 4.
    EXPECT_NEAR(hist.cumulativeProduction.sample(200).energy, 30, 1e-4f) << "two ticks of 15 a second";
    EXPECT_NEAR(hist.cumulativeProduction.sample(200).metal, 4, 1e-4f);
}

TEST(SimArmy, CombatEntriesExpireAfterThirtySeconds)
{
    SimHarness h(emptyWorld());
    SimArmy* a = SimArmy::create(&h.world(), "a", 0, 0, 0, "").get();
    h.tick();  // 0 to 100
    // At the next tick's end (30100 ms after 100): one hit exactly 30 s ago,
    // one a millisecond earlier.
    h.tick(299);  // now 30000
    // Entered by hand just before the last tick, so no earlier pass can drop them. At 30100 the
    // first is 30000 ms old and stays, since the limit is inclusive; the second is 30001 ms old
    // and goes.
    a->inCombat[10] = 100;
    a->inCombat[11] = 99;
    h.tick();
    EXPECT_EQ(a->inCombat.count(10), 1u);
    EXPECT_EQ(a->inCombat.count(11), 0u);
    // The count is recorded after the expired entry is dropped; taken before, it would be 2.
    EXPECT_EQ(a->armyHistory().totalCombatUnitsInCombat.sample(30100), 1u);
}

TEST(SimArmy, RetirementDropsItsTicksAndWritesNothing)
{
    SimHarness h(emptyWorld());
    // The reference is kept here, unlike in the other tests, because the army is still examined
    // after the world has retired it.
    ky::Ref<SimArmy> a = SimArmy::create(&h.world(), "a", 0, 0, 0, "");
    h.tick();
    a->history()->setRetireTime(100);
    // Read after the retire time is set, so that only what retireEntities itself writes could move
    // the counter.
    uint32_t changes = h.historyWorld().changeCounter();
    h.sim().retireEntities(100);
    EXPECT_EQ(h.historyWorld().changeCounter(), changes);
    // Both requests stood at 1 from creation; retirement must give back each of them.
    EXPECT_EQ(a->tickRequests(TickPhase::Execute), 0);
    EXPECT_EQ(a->tickRequests(TickPhase::Record), 0);
    h.tick();  // the army's passes no longer reach it
}

}  // namespace

// The naval attack task: its target priorities, and a platoon that claims
// the plain search's destination, travels and engages by those priorities.
// The task cares for no movement type of its own, so walkers stand in for
// ships on the small planet.
#include <gtest/gtest.h>

#include "AttackTestWorld.h"
#include "ai/platoons/NavalAttackTask.h"
#include "specs/UnitSpec.h"

namespace {

using attacktest::World;

TEST(NavalAttackTask, CommandersArePrioritisedOnlyWithABasicUnit)
{
    attacktest::Options o;
    SimUnit* enemyCommander = nullptr;
    o.before = [&](SimHarness& h) {
        enemyCommander = h.spawnUnit(h.world().armies[1].get(), attacktest::kEnemyCommander, unittest::ground(45, -12),
                                     true);
    };
    World w(o);
    const ky::Vec3<float> rally = w.manager().landRallyPoint();
    ASSERT_NE(enemyCommander, nullptr);
    const UnitSpec* commander = enemyCommander->spec();
    ky::Ref<Platoon> plain = w.platoon(attacktest::kWalker, {rally});
    PlatoonNavalAttackTask a(plain.get(), w.now(), w.now() + 60000);
    ASSERT_EQ(a.targetPriorities().size(), 5u);
    ky::Ref<Platoon> basic = w.platoon(attacktest::kBomb, {rally});
    PlatoonNavalAttackTask b(basic.get(), w.now(), w.now() + 60000);
    ASSERT_EQ(b.targetPriorities().size(), 6u);
    // The first set holding a commander: second with a Basic unit, else
    // only the mobiles' (after fabbers and surface defences).
    auto rank = [&](const PlatoonNavalAttackTask& t) {
        for (size_t i = 0; i < t.targetPriorities().size(); ++i)
            if (t.targetPriorities()[i].contains(commander))
                return i;
        return t.targetPriorities().size();
    };
    EXPECT_EQ(rank(b), 1u);
    EXPECT_EQ(rank(a), 2u);
}

TEST(NavalAttackTask, ClaimsTravelsAndEngagesByPriority)
{
    World w;
    const ky::Vec3<float> rally = w.manager().landRallyPoint();
    ky::Ref<Platoon> p = w.platoon(attacktest::kWalker, {rally, rally + ky::Vec3<float>{3, 0, 0}});
    p->setTask(PlatoonTaskType::NavalAttack);
    auto* task = static_cast<PlatoonNavalAttackTask*>(p->task());
    w.h->tick();
    ASSERT_EQ(task->state(), PlatoonNavalAttackTask::AwaitingPath);
    ASSERT_NE(task->attackDestination(), nullptr);
    EXPECT_EQ(task->attackDestination()->moveType, 6u) << "claims count as deep water";
    for (int i = 0; i < 600 && task->state() != PlatoonNavalAttackTask::Engaging; ++i)
        w.h->tick();
    ASSERT_EQ(task->state(), PlatoonNavalAttackTask::Engaging);
    ASSERT_NE(task->target(), nullptr);
    EXPECT_EQ(task->target()->spec()->id, attacktest::kPlant) << "no fabber, defence or mobile: the economy";
}

}  // namespace

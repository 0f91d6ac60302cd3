// The patrol task's builder children on real units of a harness world:
// what a patrolling builder repairs and reclaims on its way, in which order,
// and how a full metal store keeps it from reclaiming.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AssistTestSupport.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/PatrolTask.h"
#include "sim/orders/ReclaimTask.h"
#include "sim/orders/RepairTask.h"

namespace {

using namespace assisttest;

std::unique_ptr<PatrolTask> patrolOf(AssistWorld& w, SimUnit* u, float x)
{
    ky::Ref<SimOrder> o = SimOrder::create(&w.world(), OrderKind::Patrol, w.spot(x), "", 1);
    std::unique_ptr<UnitTask> t = createPatrolTask(&w.world(), o.get(), u, w.spot(x), false);
    return std::unique_ptr<PatrolTask>(dynamic_cast<PatrolTask*>(t.release()));
}

TEST(PatrolTask, BuildersRepairFriendsBeforeTheyReclaimWrecks)
{
    AssistWorld w;
    SimUnit* builder = w.spawn(kBuilder, 0);
    SimUnit* hurt = w.spawn(kHulk, 8, 4);
    // Held: the reclaimed wreck leaves the game.
    ky::Ref<SimUnit> wreck = w.spawn(kHulk, 6, -5, w.blue);
    SimUnit* enemyHurt = w.spawn(kHulk, -8, 0, w.blue);  // never repaired
    w.h.tick(1);
    w.damage(hurt, 0.3f);
    w.damage(wreck.get(), 1.0f);
    w.damage(enemyHurt, 0.3f);
    w.h.tick(1);

    std::unique_ptr<PatrolTask> probe = patrolOf(w, builder, 40);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->findRepairTarget(w.now()), hurt);
    EXPECT_EQ(probe->findReclaimTarget(w.now()), wreck.get());
    probe.reset();

    ASSERT_TRUE(w.world().issuePatrol({builder}, w.spot(0, 1), false, false));
    std::vector<std::string> children;
    for (int i = 0; i < 400 && !wreck->isDestroyed(); ++i) {
        w.h.tick(1);
        SimTask* top = builder->orderHandler->orderStack->top();
        std::string kind = dynamic_cast<RepairTask*>(top) ? "repair" : dynamic_cast<ReclaimTask*>(top) ? "reclaim" : "";
        if (!kind.empty() && (children.empty() || children.back() != kind))
            children.push_back(kind);
    }
    w.h.tick(3);
    EXPECT_EQ(children, (std::vector<std::string>{"repair", "reclaim"}));
    EXPECT_FLOAT_EQ(w.health(hurt), 1.0f);
    EXPECT_TRUE(wreck->isDestroyed());
    EXPECT_LT(w.health(enemyHurt), 0.8f);
    EXPECT_NE(dynamic_cast<PatrolTask*>(builder->orderHandler->orderStack->top()), nullptr)
        << "back to patrolling";
}

TEST(PatrolTask, AFullMetalStoreLeavesWrecksToArmsThatRepairOnTheirOwn)
{
    AssistWorld w;
    SimUnit* plain = w.spawn(kBuilder, 0);
    SimUnit* autoArm = w.spawn(kAutoBuilder, 3);
    autoArm->setEnergyStance(EnergyStance::Conserve);  // its automatic task leaves the wreck alone
    SimUnit* wreck = w.spawn(kHulk, 6, -5, w.blue);
    w.h.tick(1);
    w.damage(wreck, 1.0f);
    w.h.tick(1);
    std::unique_ptr<PatrolTask> plainPatrol = patrolOf(w, plain, 40);
    std::unique_ptr<PatrolTask> autoPatrol = patrolOf(w, autoArm, 40);
    EXPECT_EQ(plainPatrol->findReclaimTarget(w.now()), wreck) << "room in the store";

    // The commander's store of 100 metal fills at 10 a second.
    ArmyEconomy& economy = w.red->economy();
    for (int i = 0; i < 400 && economy.stored.metal < economy.capacity.metal; ++i)
        w.h.tick(1);
    ASSERT_EQ(economy.stored.metal, economy.capacity.metal);
    EXPECT_EQ(plainPatrol->findReclaimTarget(w.now()), nullptr);
    EXPECT_EQ(autoPatrol->findReclaimTarget(w.now()), wreck) << "wrecks still, features not";
}

}  // namespace

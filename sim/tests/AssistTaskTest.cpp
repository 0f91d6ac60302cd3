// The assist task on real units of a harness world: what work it chooses
// down a chain of assists, how close it keeps to the assisted unit, the
// repair and build it lends its arm to, and when it ends.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "AssistTestSupport.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/AssistTask.h"
#include "sim/orders/AttackTask.h"
#include "sim/orders/AutoBuilderTasks.h"
#include "sim/orders/ReclaimTask.h"
#include "sim/tools/SimWeapon.h"
#include "nav/AgentSpec.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"

namespace {

using namespace assisttest;

// Gives null both when the unit has no order stack and when another kind of task is on top, so an
// assist task covered by a child task is not found here.
AssistTask* assistTask(SimUnit* u) { return topOf<AssistTask>(u->orderHandler->orderStack); }

// Passes back the order that the world made, so a caller can check that it was accepted. With
// queue left false the new assist takes the place of what the unit was doing.
ky::Ref<SimOrder> assist(AssistWorld& w, SimUnit* who, SimUnit* whom, bool queue = false)
{
    return w.world().issueEntityOrder(OrderKind::Assist, {who}, whom->id(), queue);
}

// Half the diagonal of the footprint, sqrt(2² + 2²) ≈ 2.83. It has to change together with the
// mesh_bounds that builderJson writes.
const float kOwnRadius = 2.0f * std::sqrt(2.0f);  // mesh bounds 4 x 4

// The first part makes each task straight from its order, so the state is the one the task is born
// with, before a tick has run. The second part goes through the order handler and shows how the
// order itself lives and ends.
TEST(AssistTask, EndsAtOnceOnUnitsItMayNotAssist)
{
    AssistWorld w;
    SimUnit* a = w.spawn(kBuilder, 0);
    // Nothing sets the diplomacy between red and this army, and the cases below count its unit as
    // hostile in that state.
    SimArmy* green = w.h.addArmy("green");
    SimUnit* enemy = w.spawn(kHulk, 10, 0, green);
    SimUnit* ally = w.spawn(kHulk, -10, 0, w.blue);
    struct Case {
        const char* name;
        uint32_t target;
        bool done;
    } cases[] = {
        {"itself", a->id(), true},
        {"a hostile unit", enemy->id(), true},
        {"no entity", 0xFFFFFF0u, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TargetMessage t = w.spot(0);
        // The spot only gives the message a position; the entity id set here is what decides whom
        // the task may assist.
        t.data.setEntity(c.target);
        ky::Ref<SimOrder> o = SimOrder::create(&w.world(), OrderKind::Assist, t, "", 1);
        // The task is owned by this loop pass and never enters the unit's order stack, so the
        // cases can't affect one another or the orders given afterwards.
        std::unique_ptr<SimTask> task = o->invoke(a);
        auto* at = dynamic_cast<AssistTask*>(task.get());
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(at->state == AssistTask::Done, c.done);
        EXPECT_EQ(at->assisted, nullptr);
    }
    // Once allied, the same unit may be assisted; the order then runs until replaced.
    w.red->diplomacy.resize(w.world().armies.size());
    // Only red's view of blue changes. The table is sized to the number of armies first, because
    // blue's index could otherwise lie past its end.
    w.red->diplomacy[w.blue->index()] = DiplomaticState::Allied;
    ASSERT_TRUE(assist(w, a, ally));
    AssistTask* task = assistTask(a);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->assisted.get(), ally);
    w.h.tick(5);
    // Comparing the pointer, not just testing for null, shows that the same task is still running
    // and was not ended and made anew.
    EXPECT_EQ(assistTask(a), task) << "following, it never completes on its own";

    // A hostile target's task leaves at its first tick without re-queuing.
    w.world().issueEntityOrder(OrderKind::Assist, {a}, enemy->id(), false);
    w.h.tick(2);
    EXPECT_TRUE(a->orderHandler->orders.empty());
}

// The reach is a distance plus the unit's own radius: the leash while following, the arm's range
// while working. The two builders share one arm spec and differ in their nav agent.
TEST(AssistTask, ReachIsTheLeashWhileFollowingAndTheArmWhileWorking)
{
    AssistWorld w;
    SimUnit* walker = w.spawn(kBuilder, 0);
    SimUnit* post = w.spawn(kPost, 20);
    SimUnit* b = w.spawn(kHulk, -10);
    assist(w, walker, b);
    assist(w, post, b);
    AssistTask* withAgent = assistTask(walker);
    AssistTask* without = assistTask(post);
    ASSERT_TRUE(withAgent && without);
    // The work is set by hand so that reach() can be read for each kind without a tick, in which
    // the tasks could choose for themselves.
    withAgent->work = without->work = AssistTask::Follow;
    EXPECT_FLOAT_EQ(without->leashDistance, 8.0f) << "no nav agent";
    // 8 + 2.83 gives about 10.83.
    EXPECT_FLOAT_EQ(without->reach(), 8.0f + kOwnRadius);
    // Read from the spec because builderJson names no leash distance; the check holds whatever
    // value the spec fills in.
    EXPECT_FLOAT_EQ(withAgent->leashDistance, walker->spec()->navigation->leash_distance);
    EXPECT_FLOAT_EQ(withAgent->reach(), walker->spec()->navigation->leash_distance + kOwnRadius);
    withAgent->work = AssistTask::Repair;
    // 15 + 2.83 gives about 17.83. The leash no longer plays a part once there is something to
    // repair.
    EXPECT_FLOAT_EQ(withAgent->reach(), 15.0f + kOwnRadius) << "the arm's max_range";
    withAgent->work = AssistTask::Follow;
    EXPECT_FALSE(without->isInReach()) << "without an agent nothing is in reach";
}

TEST(AssistTask, ChainsOfAssistsEndAtTheWorkAndCyclesFollow)
{
    AssistWorld w;
    SimUnit* a = w.spawn(kBuilder, 0);
    SimUnit* b = w.spawn(kBuilder, 8);
    SimUnit* c = w.spawn(kBuilder, -8);
    SimUnit* hall = w.spawn(kHall, 0, 12, nullptr, false);  // unfinished, the builders can build it
    // Has to come before the tick, since the unfinished hall would die at its first execute
    // without a builder.
    w.startBuilding(hall);
    w.h.tick(1);

    // A cycle: each follows the other.
    assist(w, a, b);
    assist(w, b, a);
    // chooseWork also writes focus, so each check of focus comes after a direct call. Here the
    // walk goes from a to b and back to a without finding work, and the focus stays on the
    // directly assisted unit.
    EXPECT_EQ(assistTask(a)->chooseWork(w.now()), AssistTask::Follow);
    EXPECT_EQ(assistTask(a)->focus.get(), b);
    EXPECT_EQ(assistTask(b)->chooseWork(w.now()), AssistTask::Follow);
    EXPECT_EQ(assistTask(b)->focus.get(), a);
    w.h.tick(5);
    EXPECT_NE(assistTask(a), nullptr);
    EXPECT_NE(assistTask(b), nullptr);

    // a -> b -> c, and c helps build the hall: a's work is the hall.
    assist(w, b, c);
    c->orderHandler->stopAll();
    ky::Ref<SimOrder> helpHall = assist(w, c, hall);
    ASSERT_NE(assistTask(c), nullptr);
    EXPECT_EQ(assistTask(c)->chooseWork(w.now()), AssistTask::Build);
    // The walk goes a, b, c and ends at the hall. The focus is the hall itself and not b, so a
    // lends its arm to the work at the end of the chain.
    EXPECT_EQ(assistTask(a)->chooseWork(w.now()), AssistTask::Build);
    EXPECT_EQ(assistTask(a)->focus.get(), hall);

    // A damaged unit in the chain is the work before what it does.
    w.damage(b, 0.4f);
    // Damage lands in the next damageables phase; without this tick b would still be at full
    // health when a chooses.
    w.h.tick(1);
    // b is at 60% and still assists c, and the hall is still unfinished, so both kinds of work are
    // on offer and the damaged link wins.
    EXPECT_EQ(assistTask(a)->chooseWork(w.now()), AssistTask::Repair);
    EXPECT_EQ(assistTask(a)->focus.get(), b);
}

// Both builders get the same order on the same hall, and the plain one is the control: it shows
// that the hall does offer work and that the strict arm's flag makes the difference.
TEST(AssistTask, AnArmThatOnlyAssistsWhatItCouldBuildFollowsOtherwise)
{
    AssistWorld w;
    SimUnit* strict = w.spawn(kStrictBuilder, 0);  // builds tanks only
    SimUnit* plain = w.spawn(kBuilder, 5);
    SimUnit* hall = w.spawn(kHall, 0, 12, nullptr, false);
    w.startBuilding(hall);
    w.h.tick(1);
    assist(w, strict, hall);
    assist(w, plain, hall);
    // Being unable to build the hall does not end the order; the task stays and follows.
    EXPECT_EQ(assistTask(strict)->chooseWork(w.now()), AssistTask::Follow);
    EXPECT_EQ(assistTask(plain)->chooseWork(w.now()), AssistTask::Build);
}

TEST(AssistTask, HelpsBuildAnUnfinishedStructureToCompletion)
{
    AssistWorld w;
    SimUnit* a = w.spawn(kBuilder, 0);
    SimUnit* hall = w.spawn(kHall, 0, 10, nullptr, false);
    w.startBuilding(hall);
    w.h.tick(1);
    assist(w, a, hall);
    AssistTask* task = assistTask(a);
    ASSERT_NE(task, nullptr);
    // The wait has a limit, so a builder that never starts fails the checks below instead of
    // hanging the test.
    for (int i = 0; i < 20 && task->state != AssistTask::Working; ++i)
        w.h.tick(1);
    ASSERT_EQ(assistTask(a), task);
    ASSERT_EQ(task->state, AssistTask::Working);
    EXPECT_EQ(task->work, AssistTask::Build);
    // The contribution is this builder's own share. The hall has had another one since
    // startBuilding, so hasBuilders alone would not tell them apart.
    ASSERT_NE(task->contribution, nullptr);
    EXPECT_TRUE(hall->hasBuilders());
    // With the arm's 5 metal a second and the starter's 1, a cost of 100 takes about 17 seconds at
    // full supply.
    for (int i = 0; i < 600 && !hall->isFullyBuilt(); ++i)
        w.h.tick(1);
    EXPECT_TRUE(hall->isFullyBuilt()) << "5 metal a second for a cost of 100";
    w.h.tick(3);
    // Finishing the hall ends the work but not the order: the task gives up its contribution and
    // goes on following.
    EXPECT_EQ(assistTask(a)->work, AssistTask::Follow) << "nothing more to do";
    EXPECT_EQ(assistTask(a)->contribution, nullptr);
}

TEST(AssistTask, RepairsTheAssistedUnitAndLetsGoWhenTheOrderIsReplaced)
{
    AssistWorld w;
    SimUnit* a = w.spawn(kBuilder, 0);
    SimUnit* b = w.spawn(kHulk, 8);
    w.h.tick(1);
    w.damage(b, 0.5f);
    assist(w, a, b);
    w.h.tick(6);
    AssistTask* task = assistTask(a);
    ASSERT_EQ(task->state, AssistTask::Working);
    EXPECT_EQ(task->work, AssistTask::Repair);
    ASSERT_NE(task->economyNode, nullptr);
    const float before = w.health(b);
    w.h.tick(10);
    // The hulk has 100 health, so this asks for more than 5 points in 10 ticks.
    EXPECT_GT(w.health(b), before + 0.05f);

    w.world().issueMove({a}, w.spot(-10), false, false);
    // Checked before any tick: replacing the order must remove the task and free the arm at once.
    EXPECT_EQ(assistTask(a), nullptr);
    EXPECT_FALSE(a->getBuildArm()->isTargetValid());
    // Sampled after the order was replaced, so any later gain would mean that repair is still
    // flowing.
    const float after = w.health(b);
    w.h.tick(10);
    EXPECT_FLOAT_EQ(w.health(b), after);
}

TEST(AssistTask, FollowsWithinTheLeashAndEndsWhenTheAssistedDies)
{
    AssistWorld w;
    SimUnit* a = w.spawn(kBuilder, 0);
    SimUnit* b = w.spawn(kHulk, 6);
    w.h.tick(1);
    assist(w, a, b);
    w.h.tick(3);
    // Taken after three ticks, so that any first step after the order is not counted as drift.
    const ky::Vec3<float> rest = a->getCurrentPosition();
    EXPECT_EQ(assistTask(a)->work, AssistTask::Follow);
    w.h.tick(10);
    EXPECT_LT(ky::length(a->getCurrentPosition() - rest), 0.5f) << "within leash + own radius it stays put";

    w.world().issueMove({b}, w.spot(50), false, false);
    w.h.tick(150);
    const float leash = assistTask(a)->reach();
    EXPECT_LT(AssistWorld::apart(a, b), leash + 3.0f) << "it caught up";
    // Without this the check above could pass with a builder that stayed put beside a hulk that
    // never left.
    EXPECT_GT(ky::length(a->getCurrentPosition() - rest), 15.0f);

    // 100 - 200 gives -100, below the -50 at which a wreck is destroyed, so no wreck stays behind
    // to be assisted.
    w.damage(b, 2.0f);  // past the wreck threshold
    w.h.tick(3);
    EXPECT_EQ(assistTask(a), nullptr);
    EXPECT_TRUE(a->orderHandler->orders.empty()) << "the order ends with its unit";
}

// Builders at work beside one another: one assists a builder repairing a
// hulk, one assists a builder reclaiming a wreck, an automatic arm repairs,
// a gunner chases. The histories are the same whatever the number of threads.
std::string builderScenario(int threads)
{
    // The thread count is the one thing that varies between runs; spawns, orders and ticks come in
    // a fixed order, as the dumps are compared whole.
    AssistWorld w(threads);
    SimUnit* repairer = w.spawn(kBuilder, 10);
    SimUnit* repairHelper = w.spawn(kBuilder, 4);
    SimUnit* hulk = w.spawn(kHulk, 20);
    SimUnit* reclaimer = w.spawn(kBuilder, -20);
    SimUnit* reclaimHelper = w.spawn(kBuilder, -14);
    SimUnit* wreck = w.spawn(kHulk, -30, 0, w.blue);
    w.spawn(kAutoBuilder, 0, -20);  // the automatic arm: it repairs the scratched hulk
    SimUnit* scratched = w.spawn(kHulk, 6, -24);
    SimUnit* hunter = w.spawn(kGunner, 0, 30);
    SimUnit* prey = w.spawn(kHulk, 20, 40, w.blue);
    w.h.tick(1);
    w.damage(hulk, 0.6f);
    w.damage(scratched, 0.5f);
    // Takes the health from 100 to 0: dead, but above -50, so a wreck remains to reclaim.
    w.damage(wreck, 1.0f);
    w.h.tick(1);
    w.world().issueEntityOrder(OrderKind::Repair, {repairer}, hulk->id(), false);
    w.world().issueEntityOrder(OrderKind::Reclaim, {reclaimer}, wreck->id(), false);
    assist(w, repairHelper, repairer);
    assist(w, reclaimHelper, reclaimer);
    w.world().issueMove({prey}, w.spot(40, 50), false, false);
    bool helpedRepair = false, helpedReclaim = false;
    for (int i = 0; i < 80; ++i) {
        // The target is set again before each tick, so the chase does not depend on the weapon
        // finding one.
        unitWeaponAt(hunter, hunter->spec()->primaryWeaponIndex)->setTarget(prey->getTarget());
        w.h.tick(1);
        // Both flags gather over all the ticks, since the helper may have moved on to something
        // else by the last one.
        if (AssistTask* t = assistTask(repairHelper))
            helpedRepair = helpedRepair || (t->work == AssistTask::Repair && t->focus.get() == hulk);
        // The reclaim runs as a child on top of the assist task, so it has to be looked up by its
        // own type; assistTask would give null meanwhile.
        if (topOf<ReclaimTask>(reclaimHelper->orderHandler->orderStack))
            helpedReclaim = true;
    }
    EXPECT_TRUE(helpedRepair) << "the helper repaired what its builder repairs";
    EXPECT_TRUE(helpedReclaim) << "the helper ran a reclaim child beside its builder";
    // The hulk was left at 40%, so at least 20 points must have come back.
    EXPECT_GT(w.health(hulk), 0.6f);
    EXPECT_GT(w.health(scratched), 0.6f) << "the automatic arm";
    return w.h.dump();
}

TEST(AssistTask, BuildersAtWorkMakeTheSameHistoriesAtOneAndEightThreads)
{
    const std::string one = builderScenario(1);
    const std::string eight = builderScenario(8);
    // Two empty dumps would be equal too and prove nothing.
    EXPECT_FALSE(one.empty());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both dumps in full.
    EXPECT_TRUE(one == eight) << "the histories differ between 1 and 8 threads";
}

}  // namespace

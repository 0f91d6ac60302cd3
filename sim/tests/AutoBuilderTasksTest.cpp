// The automatic repair-or-reclaim and maneuver tasks on real units of a
// harness world: builders with automatic arms repairing friends and
// reclaiming wrecks, gunners chasing what their primary weapon targets.
#include <gtest/gtest.h>

#include <string>

#include "AssistTestSupport.h"
#include "DeterminismCheck.h"
#include "LoadedGameSupport.h"
#include "nav/Agent.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/AttackTask.h"
#include "sim/orders/AutoBuilderTasks.h"
#include "sim/tools/SimWeapon.h"
#include "specs/UnitSpec.h"

namespace {

using namespace assisttest;

// This task lives on the background stack, not the order stack, so it exists beside whatever
// orders the unit has. Null means no such stack or another task on top.
AutoManeuverTask* maneuverTask(SimUnit* u) { return topOf<AutoManeuverTask>(u->orderHandler->backgroundStack); }

// The two builders differ only in the auto_repair and auto_reclaim flags of their arm's spec, so
// those flags decide whether the parallel task is made.
TEST(AutoRepairOrReclaimParallelTask, MadeForAutomaticArmsOnly)
{
    AssistWorld w;
    SimUnit* autoBuilder = w.spawn(kAutoBuilder, 0);
    SimUnit* plain = w.spawn(kBuilder, 10);
    ASSERT_NE(autoBuilder->autoRepairTask, nullptr);
    EXPECT_EQ(autoBuilder->autoRepairTask->buildArm, autoBuilder->getBuildArm());
    // The radius is kept squared: the half diagonal of about 2.83 gives 8.
    EXPECT_FLOAT_EQ(autoBuilder->autoRepairTask->ownRadius2, 8.0f) << "2 x (4 / 2)^2";
    EXPECT_EQ(plain->autoRepairTask, nullptr);
    EXPECT_EQ(maneuverTask(plain), nullptr) << "no primary weapon, no maneuver task";
}

// Each case varies whose hulk it is or whether it is damaged, always at 8 from the builder and so
// well within the arm's 15. The last case shows that being a friend is not enough: there must be
// damage to repair.
TEST(AutoRepairOrReclaimParallelTask, RepairsTheNearestDamagedUnitThatIsNotHostile)
{
    struct Case {
        const char* name;
        int army;  // 0 own, 1 allied, 2 neutral, 3 hostile
        float damage;
        bool repaired;
    } cases[] = {
        {"own", 0, 0.5f, true},
        {"allied", 1, 0.5f, true},
        {"neutral", 2, 0.5f, true},
        {"hostile", 3, 0.5f, false},
        {"at full health", 0, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each case, so that diplomacy, damage and work under way don't carry over
        // to the next.
        AssistWorld w;
        SimArmy* other = w.h.addArmy("green");
        // The table must cover the new army before its index is written to. For the hostile case
        // no entry is set at all.
        w.red->diplomacy.resize(w.world().armies.size());
        if (c.army == 1)
            w.red->diplomacy[other->index()] = DiplomaticState::Allied;
        if (c.army == 2)
            w.red->diplomacy[other->index()] = DiplomaticState::Neutral;
        SimUnit* builder = w.spawn(kAutoBuilder, 0);
        SimUnit* patient = w.spawn(kHulk, 8, 0, c.army == 0 ? w.red : other);
        w.h.tick(1);
        if (c.damage > 0)
            w.damage(patient, c.damage);
        // Lets the damage land before the health is sampled; otherwise the drop would fall inside
        // the measured span and hide the repair.
        w.h.tick(2);
        const float before = w.health(patient);
        w.h.tick(20);
        AutoRepairOrReclaimParallelTask* task = builder->autoRepairTask;
        ASSERT_NE(task, nullptr);
        // Mode, current and node go together: all three are set while the task works, and all
        // three are cleared when it idles.
        if (c.repaired) {
            EXPECT_EQ(task->mode, AutoRepairOrReclaimParallelTask::Repairing);
            EXPECT_EQ(task->current.get(), patient);
            EXPECT_NE(task->node, nullptr);
            EXPECT_GT(w.health(patient), before + 0.05f) << "the granted metal heals it";
        } else {
            EXPECT_EQ(task->mode, AutoRepairOrReclaimParallelTask::Idle);
            EXPECT_EQ(task->current, nullptr);
            EXPECT_EQ(task->node, nullptr);
            // Exact equality, as a hostile or undamaged hulk must not gain even a little.
            EXPECT_FLOAT_EQ(w.health(patient), before);
        }
    }
}

// The hulks stand 30, 12 and 9 away. Even with 2.83 added for each of the two footprints the arm's
// 15 comes to about 20.7, so the first is out of reach and the other two are in.
TEST(AutoRepairOrReclaimParallelTask, PicksTheNearestAndLeavesUnitsOutOfReach)
{
    AssistWorld w;
    SimUnit* builder = w.spawn(kAutoBuilder, 0);
    SimUnit* far = w.spawn(kHulk, 0, 30);    // beyond the arm's 15 + the radii
    SimUnit* mid = w.spawn(kHulk, -12, 0);
    SimUnit* near = w.spawn(kHulk, 9, 0);
    w.h.tick(1);
    // All three are damaged before the same tick and by the same amount, so only distance can
    // decide between them.
    for (SimUnit* u : {far, mid, near})
        w.damage(u, 0.5f);
    w.h.tick(3);
    AutoRepairOrReclaimParallelTask* task = builder->autoRepairTask;
    EXPECT_EQ(task->current.get(), near);
    SimUnit* none = nullptr;
    // findWork returns the mode and hands the chosen unit back through its second argument. It
    // starts as null here, so a match shows that the call wrote it.
    EXPECT_EQ(task->findWork(w.now(), none), AutoRepairOrReclaimParallelTask::Repairing);
    EXPECT_EQ(none, near);

    // Healed to full, the next nearest follows; the far one never does.
    near->adjustHealth(&w.world(), 100.0f, w.now());
    // At most 50 points were missing, so the 100 just given are more than enough. The ticks let
    // the healing land and the task look for its next patient.
    w.h.tick(4);
    EXPECT_EQ(task->current.get(), mid);
    mid->adjustHealth(&w.world(), 100.0f, w.now());
    w.h.tick(4);
    // The far hulk is still at half health, so it is its distance and not a lack of damage that
    // leaves the builder idle.
    EXPECT_EQ(task->current, nullptr) << "the far hulk is out of reach";
    EXPECT_EQ(task->node, nullptr);
}

// One patient serves the whole test while the builder's orders and stance change around it, so
// each stop and each restart comes from the change just made.
TEST(AutoRepairOrReclaimParallelTask, AnOrderOtherThanMoveStopsTheWorkAtOnce)
{
    AssistWorld w;
    SimUnit* builder = w.spawn(kAutoBuilder, 0);
    SimUnit* patient = w.spawn(kHulk, 8);
    w.h.tick(1);
    // Leaves 40 of 100 health. The patient has to stay damaged to the end, or the task would let
    // go of it merely because it was healed.
    w.damage(patient, 0.6f);
    w.h.tick(4);
    AutoRepairOrReclaimParallelTask* task = builder->autoRepairTask;
    ASSERT_EQ(task->current.get(), patient);

    // A move keeps the work going (the move is to where it already stands).
    w.world().issueMove({builder}, w.spot(0), false, false);
    w.h.tick(2);
    EXPECT_EQ(task->current.get(), patient) << "moving builders keep repairing";

    // A patrol is an order of its own: the node goes in the same tick.
    w.world().issuePatrol({builder}, w.spot(0, 5), false, false);
    // One tick only: the work must be dropped in the very tick that sees the order, not at some
    // later search.
    w.h.tick(1);
    EXPECT_EQ(task->current, nullptr);
    EXPECT_EQ(task->node, nullptr);
    EXPECT_EQ(task->mode, AutoRepairOrReclaimParallelTask::Idle);
    // Clearing the task's own fields is not enough; the arm holds a target of its own that has to
    // be released as well.
    EXPECT_FALSE(builder->getBuildArm()->isTargetValid()) << "the arm let go of the patient";

    // Back to no order: the work resumes.
    builder->orderHandler->stopAll();
    w.h.tick(4);
    // Shows that the pause was not final and, for the step below, that there is work again for the
    // stance to interrupt.
    EXPECT_EQ(task->current.get(), patient);

    // Conserve pauses it as well.
    builder->setEnergyStance(EnergyStance::Conserve);
    w.h.tick(2);
    EXPECT_EQ(task->current, nullptr);
}

TEST(AutoRepairOrReclaimParallelTask, ReclaimsWrecksUntilTheyAreGone)
{
    AssistWorld w;
    SimUnit* builder = w.spawn(kAutoBuilder, 0);
    SimUnit* wreck = w.spawn(kHulk, 8, 0, w.blue);
    w.h.tick(1);
    w.damage(wreck, 1.0f);  // dead, above the destruction threshold of -50
    w.h.tick(2);
    // A wreck can be reclaimed between these two states: dead, so no longer a unit to repair, but
    // not yet destroyed.
    ASSERT_TRUE(wreck->isDead());
    ASSERT_FALSE(wreck->isDestroyed());
    w.h.tick(2);
    AutoRepairOrReclaimParallelTask* task = builder->autoRepairTask;
    EXPECT_EQ(task->mode, AutoRepairOrReclaimParallelTask::Reclaiming);
    EXPECT_EQ(task->current.get(), wreck);
    // The count is kept on the wreck, so whoever starts a reclaim must also give it back when
    // leaving.
    EXPECT_EQ(wreck->reclaimerCount, 1);
    ASSERT_NE(task->node, nullptr);
    EXPECT_TRUE(task->node->hasActiveFlow()) << "energy in, metal out";

    // The wreck loses health in step with its value and goes.
    const float before = wreck->health.curve->sample(float(w.now()));
    w.h.tick(10);
    EXPECT_LT(wreck->health.curve->sample(float(w.now())), before);
    for (int i = 0; i < 400 && !wreck->isDestroyed(); ++i)
        w.h.tick(1);
    EXPECT_TRUE(wreck->isDestroyed());
    w.h.tick(3);
    // The task must notice that its wreck is gone and drop both the reference and the economy node
    // without an order to tell it so.
    EXPECT_EQ(task->current, nullptr);
    EXPECT_EQ(task->node, nullptr);
}

// The wreck is the nearer one, 6 against 10, so distance alone would keep the builder on it.
// Repair has to be looked for first, even while a reclaim is running.
TEST(AutoRepairOrReclaimParallelTask, RepairComesBeforeReclaimAndSwitchingGivesTheReclaimBack)
{
    AssistWorld w;
    SimUnit* builder = w.spawn(kAutoBuilder, 0);
    SimUnit* wreck = w.spawn(kHulk, 6, 0, w.blue);
    w.h.tick(1);
    w.damage(wreck, 1.0f);
    w.h.tick(4);
    AutoRepairOrReclaimParallelTask* task = builder->autoRepairTask;
    ASSERT_EQ(task->current.get(), wreck);
    ASSERT_EQ(wreck->reclaimerCount, 1);

    // Spawned only once the reclaim is under way, so the task has to switch and not just choose
    // well at the start.
    SimUnit* friendUnit = w.spawn(kHulk, -10);
    w.h.tick(1);
    w.damage(friendUnit, 0.3f);
    w.h.tick(4);
    EXPECT_EQ(task->current.get(), friendUnit) << "a damaged friend first, though farther";
    EXPECT_EQ(task->mode, AutoRepairOrReclaimParallelTask::Repairing);
    // A count left at 1 would have the wreck show a reclaimer that is now working elsewhere.
    EXPECT_EQ(wreck->reclaimerCount, 0) << "the reclaim was given back";
}

TEST(AutoRepairOrReclaimParallelTask, SuspendReleasesTheWork)
{
    AssistWorld w;
    SimUnit* builder = w.spawn(kAutoBuilder, 0);
    SimUnit* wreck = w.spawn(kHulk, 6, 0, w.blue);
    w.h.tick(1);
    w.damage(wreck, 1.0f);
    w.h.tick(4);
    AutoRepairOrReclaimParallelTask* task = builder->autoRepairTask;
    ASSERT_EQ(wreck->reclaimerCount, 1);
    // Called directly and checked with no tick in between, so suspend itself must release the work
    // and not leave it to a later execute.
    task->suspend(w.now());
    EXPECT_EQ(wreck->reclaimerCount, 0);
    EXPECT_EQ(task->current, nullptr);
    EXPECT_EQ(task->node, nullptr);
}

// A gunner and its prey 30 apart: farther than the gun's range of 20, so the hunter has to move,
// but inside the leash of 20 + 25 = 45, so it may.
struct ChaseWorld : AssistWorld {
    explicit ChaseWorld(int threads = 1) : AssistWorld(threads)
    {
        hunter = spawn(kGunner, 0);
        prey = spawn(kHulk, 30, 0, blue);
        h.tick(1);
    }
    // Sets the primary weapon's target by hand, the input that the maneuver task follows. The
    // tests repeat it where the chase has to go on for many ticks.
    void aimAtPrey() { unitWeaponAt(hunter, hunter->spec()->primaryWeaponIndex)->setTarget(prey->getTarget()); }
    SimUnit* hunter = nullptr;
    SimUnit* prey = nullptr;
};

// Covers a whole chase: the anchor is set at the start, the hunter closes in, the prey leaves the
// leash, and the hunter walks back to that same anchor.
TEST(AutoManeuverTask, ChasesItsPrimaryTargetWithinTheLeash)
{
    ChaseWorld w;
    AutoManeuverTask* task = maneuverTask(w.hunter);
    ASSERT_NE(task, nullptr) << "a primary weapon and a nav agent";
    ASSERT_NE(w.hunter->navAgent(), nullptr);
    const ky::Vec3<float> start = w.hunter->getCurrentPosition();
    w.aimAtPrey();
    w.h.tick(3);
    EXPECT_EQ(task->state, AutoManeuverTask::Chasing);
    EXPECT_EQ(task->chased.get(), w.prey);
    EXPECT_TRUE(task->hasAnchor());
    // A small tolerance, since the hunter may already have moved a little in these three ticks.
    EXPECT_LT(ky::length(task->anchor - start), 1.0f) << "the anchor is where the chase began";
    w.h.tick(60);
    EXPECT_LT(AssistWorld::apart(w.hunter, w.prey), 20.0f) << "within its weapon's reach";

    // The prey walks beyond max weapon range + guard_radius (45) of the
    // anchor: the hunter turns back to it.
    w.world().issueMove({w.prey}, w.spot(80), false, false);
    // Aiming anew before each tick keeps the target set, so that the chase ends because of the
    // leash and not for want of a target. The loop stops at the first tick out of Chasing.
    for (int i = 0; i < 200 && task->state == AutoManeuverTask::Chasing; ++i) {
        w.aimAtPrey();
        w.h.tick(1);
    }
    EXPECT_NE(task->state, AutoManeuverTask::Chasing);
    w.h.tick(80);
    // The anchor is still readable after the return: turning back does not clear it, unlike an
    // order.
    EXPECT_LT(ky::length(w.hunter->getCurrentPosition() - task->anchor), 6.0f) << "walked back";
}

TEST(AutoManeuverTask, RoamHasNoLeashAndHoldPositionWalksBack)
{
    {
        SCOPED_TRACE("roam");
        ChaseWorld w;
        // Set before the first aim, so the whole chase runs under this stance.
        w.hunter->movementStance = MovementStance::Roam;
        w.aimAtPrey();
        w.h.tick(3);
        AutoManeuverTask* task = maneuverTask(w.hunter);
        ASSERT_TRUE(task->hasAnchor());
        w.world().issueMove({w.prey}, w.spot(150), false, false);
        for (int i = 0; i < 150; ++i) {
            w.aimAtPrey();
            w.h.tick(1);
        }
        EXPECT_EQ(task->state, AutoManeuverTask::Chasing);
        // 55 is the leash of 45 and 10 more, so a hunter that merely overshoots the leash does not
        // pass.
        EXPECT_GT(ky::length(w.hunter->getCurrentPosition() - task->anchor), 55.0f) << "followed past the leash of 45";
    }
    {
        SCOPED_TRACE("hold position");
        ChaseWorld w;
        AutoManeuverTask* task = maneuverTask(w.hunter);
        w.aimAtPrey();
        w.h.tick(15);
        ASSERT_EQ(task->state, AutoManeuverTask::Chasing);
        // A copy, so that the last check does not depend on what the task does with its own anchor
        // once it is idle.
        const ky::Vec3<float> anchor = task->anchor;
        // Makes sure that the hunter has left the anchor before the stance changes; otherwise
        // there would be no way back to walk.
        ASSERT_GT(ky::length(w.hunter->getCurrentPosition() - anchor), 3.0f) << "on its way";
        // Changed in the middle of a chase: the stance must stop a pursuit already under way, not
        // just keep a new one from starting.
        w.hunter->movementStance = MovementStance::HoldPosition;
        w.h.tick(80);
        EXPECT_EQ(task->state, AutoManeuverTask::Idle);
        EXPECT_LT(ky::length(w.hunter->getCurrentPosition() - anchor), 6.0f);
    }
}

// An explicit order takes the unit somewhere on purpose, so the old anchor must go; if it were
// kept, the task could later walk the unit back to a place it was told to leave.
TEST(AutoManeuverTask, AnOrderMakesItForgetTheAnchor)
{
    ChaseWorld w;
    AutoManeuverTask* task = maneuverTask(w.hunter);
    w.aimAtPrey();
    w.h.tick(5);
    ASSERT_TRUE(task->hasAnchor());
    w.world().issueMove({w.hunter}, w.spot(-20), false, false);
    w.h.tick(1);
    EXPECT_FALSE(task->hasAnchor());
    EXPECT_EQ(task->state, AutoManeuverTask::Idle);
}

// A save after the chased unit was retired: the saving world still holds the
// unit for the task's reference, the rebuilt one holds none, and the task
// takes its record back all the same instead of starting afresh; an id that
// was never an entity's is still refused.
TEST(AutoManeuverTask, ASaveAfterItsChasedUnitRetiredTakesTheTaskBack)
{
    ChaseWorld w;
    AutoManeuverTask* task = maneuverTask(w.hunter);
    w.aimAtPrey();
    w.h.tick(3);
    ASSERT_EQ(task->chased.get(), w.prey);
    // Noted while the prey is alive, because the world is asked about this id after the unit has
    // gone.
    const uint32_t preyId = w.prey->id();
    // 100 - 500 gives -400, far below -50, so the prey leaves no wreck that would delay its
    // retirement.
    w.damage(w.prey, 5.0f);
    ASSERT_GE(savetest::tickUntil(w.h, 400, [&] { return w.h.historyWorld().history(preyId) == nullptr; }), 0)
        << "the prey was retired";
    ASSERT_EQ(task->chased.get(), w.prey) << "held by the task";
    const uint32_t hunterId = w.hunter->id();
    // Taken just before the save with no tick in between, so it describes the same moment as the
    // file.
    const SimResumeState saved = w.h.historyWorld().resumeState();
    savetest::SavedGame save(w.h, "maneuver_chased_retired");
    // A fatal failure inside the SavedGame constructor does not end this test by itself, so it is
    // asked for here before the file is used.
    ASSERT_FALSE(HasFatalFailure());

    SimHarnessOptions o = assistWorld(1);
    // With another seed, the rebuilt world can't match just by starting out the same; its state
    // has to come from the save.
    o.seed += 1;
    SimHarness rebuilt(savetest::loadedFrom(o, save.path));
    EXPECT_EQ(rebuilt.world().getUnit(preyId), nullptr);
    EXPECT_TRUE(rebuilt.world().isRetired(preyId));
    EXPECT_FALSE(rebuilt.world().isRetired(hunterId)) << "alive";
    // The table size is one past the last index in use, so no entity has had this id. A retired id
    // and an unknown one must stay distinct, since only the first is accepted in a record.
    EXPECT_FALSE(rebuilt.world().isRetired(uint32_t(rebuilt.historyWorld().tableSize()))) << "never an entity's";
    EXPECT_EQ(determinism::firstResumeDifference(saved, rebuilt.historyWorld().resumeState()), "");
    AutoManeuverTask* back = maneuverTask(rebuilt.world().getUnit(hunterId));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->chased, nullptr);
    // The unit is not there to point at, but its id survives, so the task can still write the same
    // record at the next save.
    EXPECT_EQ(back->chasedId, preyId);

    TaskResume bogus;
    back->writeResume(bogus);
    // Starts from a record that the task wrote itself and changes just this one entry, so the
    // refusal can only come from the unknown id.
    bogus.ints[4] = int32_t(rebuilt.historyWorld().tableSize());
    EXPECT_FALSE(back->takeResume(bogus));
}

}  // namespace

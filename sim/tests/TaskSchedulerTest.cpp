/*
 * Drives task stacks with scripted tasks that log their plan, execute and stop calls as text, and
 * compares the logs with the exact order expected. A tick has three phases that must run in
 * sequence: prepare picks the stacks with due work, plan walks them, and execute runs the planned
 * tasks. Background stacks, made by addStack, run each task at its own rhythm, while order stacks,
 * handed to adoptStack, run just their top task. A plan result of n > 0 waits n ticks of 100 ms, 0
 * walks the stack again at once, and -1 finishes the task.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ky/Log.h"
#include "sim/orders/SimTask.h"
#include "sim/orders/TaskScheduler.h"
#include "sim/orders/TaskStack.h"
#include "sim/testing/SimHarness.h"
#include "sim/tests/SimTestSupport.h"
#include "sim/world/Sim.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

// Calls of every task of one test, as "name plan|execute|stop from".
using CallLog = std::vector<std::string>;

// A task whose plan and execute are the test's own; each call is logged.
class ScriptTask : public SimTask {
public:
    using Step = std::function<int32_t(ScriptTask&, int32_t from)>;

    // A task without a parent. Leaving out executeStep makes execute return 1.
    ScriptTask(CallLog* log, std::string name, Step planStep, Step executeStep = {})
        : log(log), name(std::move(name)), planStep(std::move(planStep)), executeStep(std::move(executeStep))
    {
    }
    // A child task: the parent goes to SimTask, which resets the parent's childResult and later
    // delivers the child's result there.
    ScriptTask(ScriptTask* parent, CallLog* log, std::string name, Step planStep)
        : SimTask(parent), log(log), name(std::move(name)), planStep(std::move(planStep))
    {
    }
    // Reports the deletion through a flag owned by the test, since the task itself cannot be asked
    // once it is gone. The flag must still exist when the task dies.
    ~ScriptTask() override
    {
        if (deleted)
            *deleted = true;
    }

    // Borrowed from the test, so it has to be alive whenever the task is called.
    CallLog* log;
    std::string name;
    Step planStep;
    Step executeStep;
    bool* deleted = nullptr;

protected:
    // Logged for cancelled tasks and for tasks of a removed stack. A task that finishes with -1,
    // or is failed through setResult, goes without this call.
    void stop() override { log->push_back(name + " stop"); }
    // Logs before running the step, so whatever the step causes, such as a stop or a child's plan,
    // appears after this entry.
    int32_t plan(int32_t from, int32_t) override
    {
        log->push_back(name + " plan " + std::to_string(from));
        return planStep(*this, from);
    }
    int32_t execute(int32_t from, int32_t) override
    {
        log->push_back(name + " execute " + std::to_string(from));
        return executeStep ? executeStep(*this, from) : 1;
    }
};

// The step captures r by value, because it is kept in the task long after this function returned.
ScriptTask::Step returns(int32_t r)
{
    return [r](ScriptTask&, int32_t) { return r; };
}

// Runs the three task phases of ticks starting at `from`, `from` + 100, ...
void tick(TaskScheduler& s, int32_t from, int ticks = 1)
{
    for (int i = 0; i < ticks; ++i, from += 100) {
        // prepare gets the end of the tick, the other two phases its start and end. It comes first
        // because it chooses the stacks that plan then walks.
        s.prepare(from + 100);
        s.plan(from, from + 100);
        s.execute(from, from + 100);
    }
}

TEST(TaskSchedulerTest, OnlyStacksWithDueWorkArePrepared)
{
    CallLog log;
    TaskScheduler s(nullptr, nullptr);
    // Has no task, so it must not appear among the due stacks.
    TaskStack* empty = s.addStack({});
    TaskStack* disabled = s.addStack({});
    disabled->push(new ScriptTask(&log, "d", returns(1)));
    // Its task would be due; the switched-off stack alone keeps it out.
    disabled->enabled = false;
    TaskStack* background = s.addStack({});
    background->push(new ScriptTask(&log, "b", returns(1)));
    // The stack is built by hand and passed to the scheduler; the test does not delete it.
    TaskStack* orders = s.adoptStack(new TaskStack({}, false, true));
    auto* waiting = new ScriptTask(&log, "o", returns(1));
    waiting->nextPlanTime = 200;
    orders->push(waiting);

    s.prepare(200);  // the tick [100, 200): the order stack's top waits for 200
    // A task is due when its plan time lies before the tick's end: 200 is not before 200, but it
    // is before 300.
    EXPECT_EQ(s.due(), (std::vector<TaskStack*>{background}));
    s.prepare(300);
    EXPECT_EQ(s.due(), (std::vector<TaskStack*>{background, orders}));
    (void)empty;
}

TEST(TaskSchedulerTest, AnOrderStackRunsOnlyItsTopTaskWhenItIsDue)
{
    CallLog log;
    TaskScheduler s(nullptr, nullptr);
    TaskStack* orders = s.adoptStack(new TaskStack({}, false, true));
    // Pushed first, so it lies beneath "top" and stays uncalled as long as that task is on the
    // stack, even in the ticks where "top" waits.
    orders->push(new ScriptTask(&log, "under", returns(1)));
    orders->push(new ScriptTask(&log, "top", returns(5)));

    // A result of 5 at 0 sets the next plan to 500, so ticks 100 to 400 log nothing, and neither
    // does 600.
    tick(s, 0, 7);  // ticks 0 .. 600
    EXPECT_EQ(log, (CallLog{"top plan 0", "top execute 0", "top plan 500", "top execute 500"}));
}

// Both with and without the parallel-for driver: the parallel plan walk must
// keep each task's own rhythm.
TEST(TaskSchedulerTest, BackgroundTasksKeepTheirOwnRhythm)
{
    // 0 stands for no driver at all, 3 for a driver with three threads.
    for (int threads : {0, 3}) {
        SCOPED_TRACE(threads);
        std::unique_ptr<vorl::AsyncParallelForDriver> driver;
        if (threads)
            driver = std::make_unique<vorl::AsyncParallelForDriver>(threads);
        // One log per stack, because the driver may plan stacks on different threads and a shared
        // vector would be a data race with no fixed order.
        CallLog logs[4];
        TaskScheduler s(nullptr, driver.get());
        for (CallLog& log : logs) {
            TaskStack* stack = s.addStack({});
            // Pushed first and so walked second: a stack is walked from the top down, which puts
            // "every1" ahead in each tick where both are due.
            stack->push(new ScriptTask(&log, "every3", returns(3)));
            stack->push(new ScriptTask(&log, "every1", returns(1)));
        }
        // "every3" plans at 1000 and again at 1300; in the two ticks between, "every1" runs alone.
        tick(s, 1000, 4);
        for (const CallLog& log : logs) {
            EXPECT_EQ(log, (CallLog{"every1 plan 1000", "every3 plan 1000", "every1 execute 1000",
                                    "every3 execute 1000", "every1 plan 1100", "every1 execute 1100",
                                    "every1 plan 1200", "every1 execute 1200", "every1 plan 1300",
                                    "every3 plan 1300", "every1 execute 1300", "every3 execute 1300"}));
        }
    }
}

TEST(TaskSchedulerTest, ATaskFailedByAnotherIsDeletedUncalledAndEmptiesTheStackCancelled)
{
    CallLog log;
    std::vector<bool> empties;
    TaskScheduler s(nullptr, nullptr);
    TaskStack* orders = s.adoptStack(new TaskStack([&](bool cancelled) { empties.push_back(cancelled); }, false, true));
    auto* task = new ScriptTask(&log, "t", returns(1));
    bool deleted = false;
    task->deleted = &deleted;
    orders->push(task);
    tick(s, 0);
    // Sets the result from outside, between two ticks. The next walk finds the task already ended
    // and deletes it without another plan, execute or stop, and the empty callback receives true
    // for cancelled.
    task->setResult(1);
    tick(s, 100);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(log, (CallLog{"t plan 0", "t execute 0"}));
    EXPECT_EQ(empties, (std::vector<bool>{true}));
}

TEST(TaskSchedulerTest, AFinishedLastTaskEmptiesTheStackOnceAndATaskPushedThenRunsInTheSameWalk)
{
    CallLog log;
    std::vector<bool> empties;
    // Declared ahead of the stack because the callback captures it by reference; it is filled in
    // before any task can run and empty the stack.
    TaskStack* orders = nullptr;
    TaskScheduler s(nullptr, nullptr);
    orders = s.adoptStack(new TaskStack(
        [&](bool cancelled) {
            empties.push_back(cancelled);
            // Pushes on the first emptying only, so that a later one adds no further task.
            if (empties.size() == 1)
                orders->push(new ScriptTask(&log, "next", returns(1)));
        },
        false, true));
    orders->push(new ScriptTask(&log, "first", returns(-1)));
    // The phases are called by hand and execute is left out, as the point is what one plan walk
    // does.
    s.prepare(100);
    s.plan(0, 100);
    EXPECT_EQ(log, (CallLog{"first plan 0", "next plan 0"}));
    // False because the task finished by itself with -1 instead of being cancelled.
    EXPECT_EQ(empties, (std::vector<bool>{false}));
}

TEST(TaskSchedulerTest, AChildReportsIntoItsParentsChildResult)
{
    CallLog log;
    TaskScheduler s(nullptr, nullptr);
    TaskStack* orders = s.adoptStack(new TaskStack({}, false, true));
    ScriptTask* parent = nullptr;
    // Planned twice in one tick. The first call pushes the child and returns 0, so the walk starts
    // again at the new top; the child ends with 2, the walk comes back to the parent, and the
    // parent sees 2 and ends as well.
    parent = new ScriptTask(&log, "parent", [&](ScriptTask& self, int32_t) {
        if (self.childResult == 2)
            return -1;
        // Passing self as the parent links the two: it clears the 7 set below and is where the
        // child's 2 arrives.
        orders->push(new ScriptTask(&self, &log, "child", [](ScriptTask& child, int32_t) {
            // The 2 set here is what the parent receives; the -1 returned next ends the child but
            // does not replace it.
            child.setResult(2);
            return -1;
        }));
        return 0;
    });
    parent->childResult = 7;  // a child's construction resets it
    orders->push(parent);
    // Read before the tick, because the parent finishes during it and the pointer must not be used
    // afterwards.
    EXPECT_FALSE(parent->endsOrder);
    tick(s, 0);
    EXPECT_EQ(log, (CallLog{"parent plan 0", "child plan 0", "parent plan 0"}));
    EXPECT_TRUE(orders->empty());
}

// The walk's next and rerun timing: a task planned again at once, one that
// waits n ticks computed in single precision, and a task below the top.
TEST(TaskSchedulerTest, PlanResultsSetTheNextPlanTime)
{
    // The next plan time is the tick's start plus result times 100: 3 gives 10000 + 300 = 10300,
    // and 600 gives 70000.
    struct Case {
        int32_t result;
        int32_t nextPlanTime;
    } cases[] = {{1, 10100}, {3, 10300}, {5, 10500}, {10, 11000}, {600, 70000}};
    for (const Case& c : cases) {
        CallLog log;
        TaskScheduler s(nullptr, nullptr);
        TaskStack* background = s.addStack({});
        auto* task = new ScriptTask(&log, "t", returns(c.result));
        background->push(task);
        // No execute follows, so the times checked are those the plan phase set. The task pointer
        // stays valid because a positive result keeps the task on its stack.
        s.prepare(10100);
        s.plan(10000, 10100);
        EXPECT_EQ(task->nextPlanTime, c.nextPlanTime) << c.result;
        EXPECT_EQ(task->lastRunTime, 10000);
    }
}

TEST(TaskSchedulerTest, APlanThatNeverChangesStateEndsTheWalkLoggedAndRunsAgainNextTick)
{
    simtest::LogCapture capture;
    CallLog log;
    TaskScheduler s(nullptr, nullptr);
    TaskStack* orders = s.adoptStack(new TaskStack({}, false, true));
    int plans = 0;
    // Returns 0 without changing anything, so each walk leads straight to another one until the
    // limit stops it.
    orders->push(new ScriptTask(&log, "spin", [&](ScriptTask&, int32_t) {
        ++plans;
        return 0;
    }));
    tick(s, 0);
    // The first walk plus the permitted number of repeats.
    EXPECT_EQ(plans, TaskStack::kMaxRewalksPerPass + 1);
    EXPECT_EQ(capture.count("started its walk again"), 1);
    // Counting afresh shows that hitting the limit neither retires the task nor delays it: the
    // next tick plans it just as often.
    plans = 0;
    s.prepare(200);
    s.plan(100, 200);
    EXPECT_EQ(plans, TaskStack::kMaxRewalksPerPass + 1);
}

TEST(TaskSchedulerTest, ATaskCancelledDuringItsOwnCallIsRetiredAndEndsTheWalk)
{
    CallLog log;
    TaskScheduler s(nullptr, nullptr);
    TaskStack* background = s.addStack({});
    bool beneathDeleted = false;
    auto* beneath = new ScriptTask(&log, "beneath", returns(1));
    beneath->deleted = &beneathDeleted;
    background->push(beneath);
    bool selfDeleted = false;
    // Lies on top, so its plan runs first and cancels the whole stack, itself included, from
    // inside its own call. Deleting it right there would destroy the lambda that is still running,
    // so its deletion waits for the end of the walk.
    auto* canceller = new ScriptTask(&log, "canceller", [&](ScriptTask&, int32_t) {
        background->cancelAll();
        // Still alive: its own call runs.
        log.push_back(selfDeleted ? "deleted" : "alive");
        // A result of 1 would normally keep the task for the next tick; the cancel outweighs it.
        return 1;
    });
    canceller->deleted = &selfDeleted;
    background->push(canceller);
    s.prepare(100);
    s.plan(0, 100);
    EXPECT_EQ(log, (CallLog{"canceller plan 0", "canceller stop", "beneath stop", "alive"}));
    EXPECT_TRUE(beneathDeleted);
    EXPECT_TRUE(selfDeleted);  // the walk's end deleted it
    EXPECT_TRUE(background->empty());
    // The execute phase follows a plan phase that emptied the stack, and must add no call to the
    // four logged.
    s.execute(0, 100);
    EXPECT_EQ(log.size(), 4u);
}

TEST(TaskSchedulerTest, CancelsStopEveryTaskButKeepTheBlockingOnes)
{
    CallLog log;
    TaskScheduler s(nullptr, nullptr);
    TaskStack* orders = s.adoptStack(new TaskStack({}, false, true));
    auto* blocking = new ScriptTask(&log, "blocking", returns(1));
    // The flag exempts the task from cancelAllButBlocking, but not from cancelAll.
    blocking->blocking = true;
    orders->push(new ScriptTask(&log, "bottom", returns(1)));
    orders->push(blocking);
    orders->push(new ScriptTask(&log, "top", returns(1)));
    orders->cancelAllButBlocking();
    // Stops go from the top down and skip the blocking task in the middle, which is left as both
    // the top and the sole task.
    EXPECT_EQ(log, (CallLog{"top stop", "bottom stop"}));
    EXPECT_EQ(orders->top(), blocking);
    EXPECT_EQ(orders->belowTop(), nullptr);
    orders->cancelAll();
    EXPECT_TRUE(orders->empty());
    s.removeStack(orders);
    EXPECT_TRUE(s.allStacks().empty());
}

// A unit's background stack is made before its order stack. Its background
// plan sees what the unit's order plan did in the same tick (here: the order
// ended), with and without the driver alike; a serial tick that planned the
// stacks interleaved in registration order saw it a tick later, and played
// another game than the multithreaded one.
TEST(TaskSchedulerTest, ABackgroundPlanSeesTheTicksOrderPlansAtEveryThreadCount)
{
    struct Unit {
        bool ordered = true;            // written by the order task, on the sim thread
        std::vector<std::string> seen;  // written by the background task, on its walk's thread
        CallLog weaponCalls, attackCalls;
    };
    // Filled by the pass without a driver and compared in the later passes, so 0 has to stay first
    // in the list of thread counts.
    std::vector<std::string> expected[3];
    for (int threads : {0, 1, 3}) {
        SCOPED_TRACE(threads);
        std::unique_ptr<vorl::AsyncParallelForDriver> driver;
        if (threads)
            driver = std::make_unique<vorl::AsyncParallelForDriver>(threads);
        TaskScheduler s(nullptr, driver.get());
        Unit units[3];
        for (int u = 0; u < 3; ++u) {
            // The lambdas capture this pointer by value, since they run after the loop variable is
            // gone.
            Unit* unit = &units[u];
            s.addStack({})->push(new ScriptTask(&unit->weaponCalls, "weapon", [unit](ScriptTask&, int32_t from) {
                unit->seen.push_back(std::to_string(from) + (unit->ordered ? " ordered" : " free"));
                return 1;
            }));
            TaskStack* orders = s.adoptStack(new TaskStack({}, false, true));
            // The orders end at 1100, 1200 and 1300, so each unit changes from ordered to free in
            // a different tick.
            const int32_t endsAt = 1100 + 100 * u;
            orders->push(new ScriptTask(&unit->attackCalls, "attack", [unit, endsAt](ScriptTask&, int32_t from) {
                if (from < endsAt)
                    return 1;
                unit->ordered = false;
                return -1;
            }));
        }
        tick(s, 1000, 4);
        // At 1100 the attack plan clears the flag and the weapon plan of that same tick already
        // reads "free", although the weapon's stack was registered first.
        EXPECT_EQ(units[0].seen, (std::vector<std::string>{"1000 ordered", "1100 free", "1200 free", "1300 free"}));
        for (int u = 0; u < 3; ++u) {
            if (threads == 0)
                expected[u] = units[u].seen;
            EXPECT_EQ(units[u].seen, expected[u]) << u;
        }
    }
}

TEST(TaskSchedulerTest, AStackRemovedByAnEarlierStacksTaskIsNotWalked)
{
    CallLog log;
    TaskScheduler s(nullptr, nullptr);
    TaskStack* first = s.addStack({});
    TaskStack* second = s.addStack({});
    second->push(new ScriptTask(&log, "second", returns(1)));
    // Registered first and so walked first: it removes the second stack after prepare has picked
    // it but before its turn.
    first->push(new ScriptTask(&log, "first", [&](ScriptTask&, int32_t) {
        s.removeStack(second);
        return 1;
    }));
    tick(s, 0);
    // The removed stack's task is stopped without ever being planned, while the remover still gets
    // its execute call.
    EXPECT_EQ(log, (CallLog{"first plan 0", "second stop", "first execute 0"}));
}

// The Sim's tick runs the world's scheduler in its task phases, serially and
// with background plans spread over the driver, with the same calls.
TEST(TaskSchedulerTest, TheSimTickRunsTheWorldsStacks)
{
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        SimHarnessOptions options;
        options.threads = threads;
        options.entitiesPerArmy = 0;
        SimHarness harness(options);
        TaskScheduler& s = *harness.world().taskScheduler;
        // Kept apart per stack, because background plans may run on several threads at once.
        CallLog logs[8];
        for (CallLog& log : logs)
            s.addStack({})->push(new ScriptTask(&log, "bg", returns(2)));
        CallLog orderLog;
        std::vector<bool> empties;
        TaskStack* orders = s.adoptStack(
            new TaskStack([&](bool cancelled) { empties.push_back(cancelled); }, false, true));
        // Expected times are built from the world's clock, whatever it shows once the harness is
        // set up.
        int32_t start = harness.world().now();
        orders->push(new ScriptTask(&orderLog, "order", [start](ScriptTask&, int32_t from) {
            return from >= start + 300 ? -1 : 1;
        }));
        // Covers start to start + 300. The background tasks wait two ticks and so run at start and
        // start + 200; the order ends in the fourth tick.
        harness.tick(4);
        const std::string t0 = std::to_string(start), t2 = std::to_string(start + 200);
        for (const CallLog& log : logs)
            EXPECT_EQ(log, (CallLog{"bg plan " + t0, "bg execute " + t0, "bg plan " + t2, "bg execute " + t2}));
        EXPECT_EQ(orderLog.size(), 7u);  // four plans, three executes: the last plan ends it
        EXPECT_EQ(empties, (std::vector<bool>{false}));
    }
}

}  // namespace

// Stacks removed between ticks and inside one leave the others walked in
// registration order, with stacks added afterwards last; a stack of another
// scheduler is not this one's to remove.
TEST(TaskSchedulerTest, StacksRemovedInBulkLeaveTheRestInRegistrationOrder)
{
    CallLog log;
    TaskScheduler s(nullptr, nullptr);
    TaskScheduler other(nullptr, nullptr);
    TaskStack* foreign = other.addStack({});
    std::vector<TaskStack*> stacks;
    for (int i = 0; i < 6; ++i) {
        TaskStack* stack = s.addStack({});
        stack->push(new ScriptTask(&log, "s" + std::to_string(i), returns(1)));
        stacks.push_back(stack);
    }
    // Sits above s0 on the first stack, so it acts before all other stacks are walked. It waits
    // for tick 100, which lets all six stacks run normally in tick 0.
    stacks[0]->push(new ScriptTask(&log, "remover", [&](ScriptTask&, int32_t from) {
        if (from == 100)
            s.removeStack(stacks[4]);
        return 1;
    }));
    // Must change nothing in either scheduler; the last line checks that the other one still lists
    // its stack.
    s.removeStack(foreign);
    tick(s, 0);
    // These two go between ticks, s4 during the next one, so both ways of removal meet in a single
    // tick.
    s.removeStack(stacks[1]);
    s.removeStack(stacks[3]);
    TaskStack* late = s.addStack({});
    late->push(new ScriptTask(&log, "late", returns(1)));
    // Drops tick 0 and the stop calls of s1 and s3, leaving tick 100 alone in the log.
    log.clear();
    tick(s, 100);
    EXPECT_EQ(log, (CallLog{"remover plan 100", "s4 stop", "s0 plan 100", "s2 plan 100", "s5 plan 100",
                            "late plan 100", "remover execute 100", "s0 execute 100", "s2 execute 100",
                            "s5 execute 100", "late execute 100"}));
    // The late stack comes last and does not take a place freed by a removed one.
    EXPECT_EQ(s.allStacks(), (std::vector<TaskStack*>{stacks[0], stacks[2], stacks[5], late}));
    log.clear();
    // A further tick shows that the order holds once the removal made inside tick 100 has settled.
    tick(s, 200);
    EXPECT_EQ(log, (CallLog{"remover plan 200", "s0 plan 200", "s2 plan 200", "s5 plan 200", "late plan 200",
                            "remover execute 200", "s0 execute 200", "s2 execute 200", "s5 execute 200",
                            "late execute 200"}));
    EXPECT_EQ(other.allStacks(), (std::vector<TaskStack*>{foreign}));
}

// Repair tasks on real units of a harness world (one small planet): a
// builder whose arm restores a damaged unit at the metal rate the economy
// grants it, builds up an unfinished one, pauses without power, walks to a
// target out of reach, and works through the damaged allies of an area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "OrderTestSupport.h"
#include "SimTestSupport.h"
#include "nav/Agent.h"
#include "sim/orders/MoveTask.h"
#include "sim/orders/RepairTask.h"
#include "sim/tools/SimBuildArm.h"
#include "specs/UnitSpec.h"

namespace {

using namespace ordertest;
using unittest::ground;

// Builds small worlds from JSON specs held in memory, gives repair orders or makes tasks straight
// from their factories, and steps the world tick by tick while checking task state, health, metal
// demand and the arm's target. Most tests follow one path: spawn, take health off, order, tick
// until the task is Repairing, then disturb it or let it finish. Units and tasks are borrowed raw
// pointers: a unit lives as long as its world keeps it, and a task that has ended must not be read
// through a saved pointer. Loops that wait for a state have a tick limit, so a stuck task fails
// the test instead of hanging it.
constexpr const char* kArm = "/qv/tools/repair_test_arm.json";
constexpr const char* kBuilder = "/qv/units/repair_test_builder.json";
constexpr const char* kStillBuilder = "/qv/units/repair_test_still_builder.json";
constexpr const char* kPatient = "/qv/units/repair_test_patient.json";
constexpr const char* kNeedy = "/qv/units/repair_test_needy_builder.json";
constexpr const char* kFlier = "/qv/units/repair_test_flier.json";
constexpr const char* kRunner = "/qv/units/repair_test_runner.json";
constexpr const char* kAirArm = "/qv/tools/repair_test_air_arm.json";
constexpr const char* kAirFixer = "/qv/units/repair_test_air_fixer.json";

// The arm asks 10 metal per second; the patient costs 100 metal for 1000
// health, so a fully fed arm restores 100 health per second. Builders make
// more than they spend. Every unit has a body; the builders and the runner
// also walk.
SimHarnessOptions repairWorld(int threads = 1)
{
    // Starts from the shared order-test options and adds this suite's specs. The JSON is pasted
    // together from fragments: each shared one ends in a comma, so the piece that follows must add
    // at least one more key and the last piece must close the object.
    SimHarnessOptions o = orderWorld(threads);
    o.files.emplace_back(kArm, R"({"tool_type": "TOOL_BuildArm", "max_range": 20,
        "construction_demand": {"energy": 20, "metal": 10}, "yaw_rate": 3600, "pitch_rate": 3600,
        "yaw_range": 360, "pitch_range": 180, "assist_layers": ["WL_AnyGroundOrWater", "WL_Air"]})");
    // The 6 x 6 bounds add to the arm's range: reach is 20 + 3 * sqrt(2), about 24.24. Distances
    // in the tests (14 inside, 60 outside) are chosen around that number, so changing the bounds
    // or max_range shifts what they cover.
    const std::string body = R"("mesh_bounds": [6, 6, 6], "physics": {"radius": 3},)";
    const std::string walks = R"("navigation": {"type": "land_small", "move_speed": 20},)";
    // An income of 100 metal per second against the arm's 10 means the economy is not the limit
    // unless a test cuts it off.
    const std::string builder = body + walks + R"("max_health": 200, "build_metal_cost": 100,
        "production": {"energy": 1000, "metal": 100}, "storage": {"energy": 1000, "metal": 1000},
        "tools": [{"spec_id": ")" + kArm + R"("}],)";
    const std::string fabber = R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Fabber"],)";
    // An arm that works only on aircraft.
    o.files.emplace_back(kAirArm, R"({"tool_type": "TOOL_BuildArm", "max_range": 20, "assist_layers": ["WL_Air"],
        "construction_demand": {"energy": 20, "metal": 10}})");
    // Lists ORDER_Repair like the other builders, but its arm lacks the ground layer, so a damaged
    // tank is something it has orders for and no means to work on.
    o.files.emplace_back(kAirFixer, fabber + body + walks + R"("max_health": 200, "build_metal_cost": 100,
        "tools": [{"spec_id": ")" + kAirArm + R"("}], "command_caps": ["ORDER_Move", "ORDER_Repair"]})");
    o.files.emplace_back(kBuilder, fabber + builder + R"("command_caps": ["ORDER_Move", "ORDER_Repair"]})");
    // Has the same navigation block as the normal builder; what keeps it in place is the absent
    // ORDER_Move.
    o.files.emplace_back(kStillBuilder, fabber + builder + R"("command_caps": ["ORDER_Repair"]})");
    // The requirement of 2 is set out of the economy's reach, so this builder stays unpowered for
    // a whole test without any call to switch it off.
    o.files.emplace_back(kNeedy, fabber + builder + R"("energy_efficiency_requirement": 2,
        "command_caps": ["ORDER_Move", "ORDER_Repair"]})");
    // Spells out its own unit types because the shared prefix has no UNITTYPE_Air. The rest of the
    // body is the ground builder's, so differences in behaviour come from the type.
    o.files.emplace_back(kFlier, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Air", "UNITTYPE_Fabber"],)" +
                                     builder + R"("command_caps": ["ORDER_Move", "ORDER_Repair"]})");
    // Left open at the end so that two units can share it: the patient gets no navigation block,
    // and the runner is the same tank with one added.
    const std::string patient = R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 1000,
        "build_metal_cost": 100, "command_caps": ["ORDER_Move"],)";
    o.files.emplace_back(kPatient, patient + body + R"("tools": []})");
    o.files.emplace_back(kRunner, patient + body + walks + R"("tools": []})");
    return o;
}

// One harness with two armies, plus shorthands for the steps the tests repeat. Each test, and each
// case of most table tests, makes a fresh one so that demand, health and orders from one case
// cannot leak into the next.
struct RepairWorld {
    explicit RepairWorld(int threads = 1) : h(repairWorld(threads))
    {
        red = h.addArmy("red");
        blue = h.addArmy("blue");
        h.tick(1);
    }
    // A null army means red, the builder's side. The check is EXPECT because gtest's fatal
    // assertions need a function that returns void, and this one returns the unit.
    SimUnit* spawn(const char* path, ky::Vec3<float> at, bool built = true, SimArmy* army = nullptr)
    {
        SimUnit* u = h.spawnUnit(army ? army : red, path, at, built);
        EXPECT_NE(u, nullptr) << path;
        return u;
    }
    // Takes `amount` health off the unit in the next tick, after the tick
    // that gives a new unit its health.
    void damage(SimUnit* u, float amount)
    {
        h.tick(1);
        u->adjustHealth(&world(), -amount, world().now());
        // This second tick carries the change into the curve that health() samples, so a patient
        // of 1000 damaged by 500 reads 500 on return. Each call therefore moves the world on by
        // two ticks.
        h.tick(1);
    }
    float health(SimUnit* u) { return u->health.curve->sample(float(world().now())); }
    SimWorld& world() { return h.world(); }
    TargetMessage spot(float x, float y = 0) { return OrderWorld::spotOn(world().planets[0]->id(), x, y); }
    TargetMessage sphere(ky::Vec3<float> at, float radius)
    {
        // Made from a spot first so that the message already names the planet; the position and
        // the sphere data are then written over it.
        TargetMessage t = OrderWorld::spotOn(world().planets[0]->id(), 0);
        t.position = at;
        t.data.setSphere(radius);
        return t;
    }
    // Looks at the top of the stack and nowhere else. While a move child lies above the repair
    // this gives null although the repair is still there, so tests fetch the pointer right after
    // the order and keep it.
    RepairTask* repairTask(SimUnit* u)
    {
        TaskStack* s = u->orderHandler->orderStack;
        return s ? dynamic_cast<RepairTask*>(s->top()) : nullptr;
    }
    // Ticks until the unit is at full health; the ticks it took, or -1 after `limit`.
    int ticksToHeal(SimUnit* u, int limit)
    {
        // Ticks before it looks, so success is at least 1 even for a unit that is already whole,
        // and callers can test for a result above 0.
        for (int i = 1; i <= limit; ++i) {
            h.tick(1);
            if (health(u) >= u->spec()->max_health)
                return i;
        }
        return -1;
    }

    SimHarness h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
};

// Follows one repair from order to end. The patient stands at 14, inside the reach of about 24.24,
// so no walking mixes into the numbers.
TEST(RepairTask, RestoresHealthAtTheMetalRateTheEconomyGrants)
{
    RepairWorld w;
    SimUnit* builder = w.spawn(kBuilder, ground(0));
    SimUnit* patient = w.spawn(kPatient, ground(14));
    w.damage(patient, 500);
    ASSERT_FLOAT_EQ(w.health(patient), 500.0f);
    w.h.tick(1);
    // Taken before the order, so that later checks measure the arm's share as a difference from
    // this baseline.
    const float idleDemand = w.red->economy().demand.metal;

    ASSERT_TRUE(w.world().issueEntityOrder(OrderKind::Repair, {builder}, patient->id(), false));
    // The task is on the stack as soon as the order is issued, before a tick has run, which is why
    // its setup can be checked here.
    RepairTask* task = w.repairTask(builder);
    ASSERT_NE(task, nullptr);
    EXPECT_FALSE(task->assistBuild);
    EXPECT_FALSE(task->blocking);
    EXPECT_FALSE(task->endsOrder);
    EXPECT_NEAR(task->reach(), 20.0f + 3.0f * std::sqrt(2.0f), 1e-4f) << "arm range + half diagonal of 6 x 6";
    w.h.tick(1);
    EXPECT_EQ(task->state, RepairTask::Aim) << "in reach at once: no move";
    // Aiming may take several ticks; the loop stops at the first Repairing tick or gives up after
    // 20, and the assertion below tells the two apart.
    for (int i = 0; i < 20 && task->state != RepairTask::Repairing; ++i)
        w.h.tick(1);
    ASSERT_EQ(task->state, RepairTask::Repairing);
    ASSERT_NE(task->economyNode, nullptr);
    // The node must hang in the builder's own army, since that economy is the one that grants and
    // pays.
    EXPECT_EQ(task->economyNode->economy(), &w.red->economy());
    EXPECT_EQ(builder->getBuildArmTarget().data.entityId(), patient->id());

    // Each tick restores 100 ms x 10 metal/s / 100 metal x 1000 health = 10.
    float last = w.health(patient);
    for (int i = 0; i < 5; ++i) {
        w.h.tick(1);
        EXPECT_NEAR(w.health(patient) - last, 10.0f, 1e-3f) << "tick " << i;
        last = w.health(patient);
        ASSERT_NE(task->economyNode, nullptr);
        EXPECT_FLOAT_EQ(task->economyNode->effective.metal, 10.0f);
        // The node counts per second while the army's demand counts per tick: 10 metal per second
        // over 0.1 s is 1.
        EXPECT_NEAR(w.red->economy().demand.metal - idleDemand, 1.0f, 1e-4f)
            << "the arm's 10 metal/s is in the tick's demand";
    }

    // At full health the task ends with the order, and the demand goes with it.
    EXPECT_GT(w.ticksToHeal(patient, 60), 0);
    // Leaves time for the finished task and its order to be removed. From here the checks go
    // through the builder, as the saved task pointer may no longer be valid.
    w.h.tick(2);
    EXPECT_FLOAT_EQ(w.health(patient), 1000.0f);
    EXPECT_TRUE(builder->orderHandler->orders.empty());
    EXPECT_EQ(w.repairTask(builder), nullptr);
    EXPECT_NEAR(w.red->economy().demand.metal, idleDemand, 1e-4f);
    EXPECT_EQ(builder->getBuildArmTarget(), TargetMessage{});
}

// Covers endings that come from outside the task, where no full-health check triggers the
// clean-up. Each case supplies its ending as a captureless lambda, which converts to the plain
// function pointer in the table.
TEST(RepairTask, LetsGoOfTheDemandAndTheArmHoweverItEnds)
{
    struct Case {
        const char* name;
        void (*end)(RepairWorld& w, SimUnit* builder, SimUnit* patient);
    } cases[] = {
        {"the order is replaced", [](RepairWorld& w, SimUnit* builder, SimUnit*) {
             ASSERT_TRUE(w.world().issueMove({builder}, w.spot(-30), false, false));
         }},
        {"the target dies", [](RepairWorld& w, SimUnit*, SimUnit* patient) {
             // Far more than the 1000 health the patient can have, so it dies whatever has been
             // restored by then. The patient must not be used after this.
             patient->adjustHealth(&w.world(), -5000, w.world().now());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepairWorld w;
        SimUnit* builder = w.spawn(kBuilder, ground(0));
        SimUnit* patient = w.spawn(kPatient, ground(14));
        w.damage(patient, 500);
        w.h.tick(1);
        const float idleDemand = w.red->economy().demand.metal;
        ASSERT_TRUE(w.world().issueEntityOrder(OrderKind::Repair, {builder}, patient->id(), false));
        RepairTask* task = w.repairTask(builder);
        ASSERT_NE(task, nullptr);
        for (int i = 0; i < 20 && task->state != RepairTask::Repairing; ++i)
            w.h.tick(1);
        // Without this the test could pass on a task that had not yet taken a demand or an arm
        // target, and so had nothing to let go of.
        ASSERT_EQ(task->state, RepairTask::Repairing);
        c.end(w, builder, patient);
        w.h.tick(3);
        EXPECT_EQ(w.repairTask(builder), nullptr);
        EXPECT_NEAR(w.red->economy().demand.metal, idleDemand, 1e-4f);
        // An empty message is how the arm shows that it has no target; a leftover one would keep
        // pointing at a unit that may be dead.
        EXPECT_EQ(builder->getBuildArmTarget(), TargetMessage{});
    }
}

TEST(RepairTask, AStarvedEconomyRestoresOnlyWhatItGrants)
{
    // No metal at all: the arm's node gets nothing, and neither does the patient.
    RepairWorld w;
    SimUnit* builder = w.spawn(kBuilder, ground(0));
    SimUnit* patient = w.spawn(kPatient, ground(14));
    w.damage(patient, 500);
    // Income and storage are both cut: with the capacity left at 1000, metal stored in earlier
    // ticks could still feed the arm.
    builder->producerNode()->production.metal = 0;
    builder->storageNode()->capacity.metal = 0;
    // Lets the economy settle on the new values before the arm starts to ask.
    w.h.tick(2);
    ASSERT_TRUE(w.world().issueEntityOrder(OrderKind::Repair, {builder}, patient->id(), false));
    RepairTask* task = w.repairTask(builder);
    ASSERT_NE(task, nullptr);
    w.h.tick(20);
    // Repairing means that the arm is on its target and asking for metal, not that metal arrives.
    // A task without a grant keeps this state and restores 0 per tick.
    ASSERT_EQ(task->state, RepairTask::Repairing);
    EXPECT_FLOAT_EQ(task->economyNode->effective.metal, 0.0f);
    EXPECT_FLOAT_EQ(w.health(patient), 500.0f);
}

// A pause must give up the same things as an ending, yet keep the task on the stack. The case with
// a null repower is unpowered from the start and stays so, which is why it skips both the wait for
// Repairing and the resume.
TEST(RepairTask, PausesWithoutPowerAndStartsOverWhenItReturns)
{
    struct Case {
        const char* name;
        const char* builder;
        void (*unpower)(SimUnit*);
        void (*repower)(SimUnit*);
    } cases[] = {
        {"the Conserve stance", kBuilder, [](SimUnit* u) { u->setEnergyStance(EnergyStance::Conserve); },
         [](SimUnit* u) { u->setEnergyStance(EnergyStance::Consume); }},
        {"energy-idle", kBuilder, [](SimUnit* u) { u->setEnergyIdle(true); },
         [](SimUnit* u) { u->setEnergyIdle(false); }},
        {"an efficiency requirement above the economy's", kNeedy, [](SimUnit*) {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepairWorld w;
        SimUnit* builder = w.spawn(c.builder, ground(0));
        SimUnit* patient = w.spawn(kPatient, ground(14));
        w.damage(patient, 500);
        ASSERT_TRUE(w.world().issueEntityOrder(OrderKind::Repair, {builder}, patient->id(), false));
        RepairTask* task = w.repairTask(builder);
        ASSERT_NE(task, nullptr);
        if (c.repower) {
            for (int i = 0; i < 20 && task->state != RepairTask::Repairing; ++i)
                w.h.tick(1);
            ASSERT_EQ(task->state, RepairTask::Repairing);
        }
        // Set by hand so that the check below proves the pause clears the flag, rather than
        // finding it clear because nothing had set it.
        builder->status |= SimUnit::kBusyBuilding;
        c.unpower(builder);
        // Health is sampled after this tick, so a last share that lands while the pause takes hold
        // is not mistaken for a leak during the five ticks that follow.
        w.h.tick(1);
        const float held = w.health(patient);
        w.h.tick(5);
        EXPECT_EQ(task->state, RepairTask::Paused);
        EXPECT_EQ(task->economyNode, nullptr) << "the demand is released";
        EXPECT_EQ(builder->getBuildArmTarget(), TargetMessage{});
        EXPECT_EQ(builder->status & SimUnit::kBusyBuilding, 0);
        EXPECT_FLOAT_EQ(w.health(patient), held);
        // The same pointer on top shows that the task waited, and was not ended and replaced by a
        // new one.
        EXPECT_EQ(w.repairTask(builder), task) << "paused, not failed";
        if (!c.repower)
            continue;
        c.repower(builder);
        w.h.tick(1);
        // Power returns it to Start, not to Repairing: the target may have moved meanwhile, so
        // reach and aim are worked out again.
        EXPECT_EQ(task->state, RepairTask::Start);
        // At most 500 health is missing, which is 50 ticks at 10 per tick; the rest of the 100 is
        // room for aiming.
        EXPECT_GT(w.ticksToHeal(patient, 100), 0) << "the repair resumes";
    }
}

// On an unfinished target the task builds through a BuildContribution and has no economy node of
// its own, so demand and rate are read from other places than in a repair.
TEST(RepairTask, BuildsUpAnUnfinishedUnit)
{
    RepairWorld w;
    SimUnit* builder = w.spawn(kBuilder, ground(0));
    SimUnit* frame = w.spawn(kPatient, ground(14), false);
    // Another builder's share starts the frame at 10 of its 100 metal and leaves.
    BuildContribution starter;
    starter.node = std::make_unique<ArmyEconomy::Node>();
    // 50 metal per second over the two ticks of 0.1 s below makes 10 metal, a tenth of the cost of
    // 100, hence the built fraction of 0.1.
    starter.node->effective.metal = 50;
    frame->addContribution(starter);
    w.h.tick(2);
    // Must come off before the arm joins, or buildRate() would count this share on top of the
    // arm's 10.
    starter.unlink();
    ASSERT_NEAR(frame->builtFrac.curve->sample(float(w.world().now())), 0.1f, 1e-4f);
    ASSERT_FALSE(frame->isFullyBuilt());

    ASSERT_TRUE(w.world().issueEntityOrder(OrderKind::Repair, {builder}, frame->id(), false));
    RepairTask* task = w.repairTask(builder);
    ASSERT_NE(task, nullptr);
    // Settled when the task is made, from the target not being fully built; the first test sees
    // false for a finished unit.
    EXPECT_TRUE(task->assistBuild);
    int ticks = 0;
    for (; ticks < 20 && task->state != RepairTask::Repairing; ++ticks)
        w.h.tick(1);
    ASSERT_EQ(task->state, RepairTask::Repairing);
    ASSERT_NE(task->contribution, nullptr);
    EXPECT_EQ(task->economyNode, nullptr) << "construction is paid through the contribution";
    EXPECT_TRUE(frame->hasBuilders());
    // The contribution needs a tick in the economy before its granted rate and its demand can be
    // read. It counts towards the total checked at the end.
    w.h.tick(1);
    ++ticks;
    EXPECT_FLOAT_EQ(frame->buildRate(), 10.0f) << "the arm's 10 metal/s as granted";
    EXPECT_NEAR(w.red->economy().demand.metal, 1.0f, 1e-4f) << "the contribution's demand is the army's";

    // The other 90 metal at 10 per second: nine seconds, then the order ends.
    while (!frame->isFullyBuilt() && ticks < 150) {
        // The count runs on from the aiming loop, so it covers the whole time since the order.
        w.h.tick(1);
        ++ticks;
    }
    EXPECT_TRUE(frame->isFullyBuilt());
    // 90 metal at 1 per tick is 90 ticks, plus about three for aiming and the start; the tolerance
    // of 3 absorbs small shifts in when each step begins.
    EXPECT_NEAR(ticks, 93, 3);
    w.h.tick(2);
    EXPECT_TRUE(builder->orderHandler->orders.empty());
    EXPECT_EQ(w.repairTask(builder), nullptr);
    EXPECT_NEAR(w.red->economy().demand.metal, 0.0f, 1e-4f);
}

// Checks the choice made in the first tick: aim at once, or push a move child. The air builder
// moves even at 14, well within reach, because it circles its target instead of standing.
TEST(RepairTask, MovesFirstWhenOutOfReachOrFlying)
{
    struct Case {
        const char* name;
        const char* builder;
        float distance;
        bool moves;
        nav::GoalBehavior behavior;
    } cases[] = {
        {"ground builder in reach", kBuilder, 14, false, nav::GoalBehavior::Point},
        {"ground builder out of reach", kBuilder, 60, true, nav::GoalBehavior::Point},
        {"air builder in reach", kFlier, 14, true, nav::GoalBehavior::Circle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepairWorld w;
        SimUnit* builder = w.spawn(c.builder, ground(0));
        SimUnit* patient = w.spawn(kPatient, ground(c.distance));
        ASSERT_NE(builder->navAgent(), nullptr);
        w.damage(patient, 300);
        ASSERT_TRUE(w.world().issueEntityOrder(OrderKind::Repair, {builder}, patient->id(), false));
        RepairTask* task = w.repairTask(builder);
        ASSERT_NE(task, nullptr);
        w.h.tick(1);
        // Uses topTask because the move child, when there is one, hides the repair from
        // repairTask().
        auto* move = dynamic_cast<MoveTask*>(topTask(builder));
        EXPECT_EQ(task->state, c.moves ? RepairTask::Approach : RepairTask::Aim);
        ASSERT_EQ(move != nullptr, c.moves) << "a move child above the repair";
        if (!move)
            continue;
        EXPECT_EQ(move->goalBehavior, c.behavior);
        // The move aims to stop 7 inside the reach, at about 17.24 instead of 24.24, so a builder
        // that has arrived is not balanced on the edge.
        EXPECT_NEAR(move->arrivalRadius, task->reach() - 7.0f, 1e-4f);
        EXPECT_EQ(move->target.data.entityId(), patient->id());
        // The child writes its outcome straight into the repair's slot, so the repair has to
        // outlive its move.
        EXPECT_EQ(move->result, &task->childResult);
    }
}

// Plays out both answers to a target at 60: walk there, or give up when the unit has no move
// order.
TEST(RepairTask, WalksToATargetOutOfReachAndRepairsIt)
{
    RepairWorld w;
    SimUnit* builder = w.spawn(kBuilder, ground(0));
    SimUnit* patient = w.spawn(kPatient, ground(60));
    w.damage(patient, 300);
    ASSERT_TRUE(w.world().issueEntityOrder(OrderKind::Repair, {builder}, patient->id(), false));
    // The 300 missing health takes 30 ticks; the remainder of the 400 is for the walk and the
    // aiming.
    EXPECT_GT(w.ticksToHeal(patient, 400), 0);
    const ky::Vec3<float> gap = builder->getCurrentPosition() - patient->getCurrentPosition();
    EXPECT_LT(ky::length(gap), 20.0f + 3.0f * std::sqrt(2.0f)) << "it came within reach";

    // A builder that may not move fails instead.
    RepairWorld still;
    SimUnit* b = still.spawn(kStillBuilder, ground(0));
    SimUnit* p = still.spawn(kPatient, ground(60));
    still.damage(p, 300);
    ASSERT_TRUE(still.world().issueEntityOrder(OrderKind::Repair, {b}, p->id(), false));
    still.h.tick(2);
    EXPECT_TRUE(b->orderHandler->orders.empty());
    // Still 1000 - 300: the order was dropped without a single share being restored.
    EXPECT_FLOAT_EQ(still.health(p), 700.0f);
}

// Reach is checked during the repair as well as at its start. A target that leaves sends the task
// back to Approach instead of ending it.
TEST(RepairTask, FollowsATargetThatLeavesReach)
{
    RepairWorld w;
    SimUnit* builder = w.spawn(kBuilder, ground(0));
    SimUnit* runner = w.spawn(kRunner, ground(14));
    // 600 health is 60 ticks of work, enough for the runner to get out of reach before it is
    // whole; with a small wound the order would end first.
    w.damage(runner, 600);
    ASSERT_TRUE(w.world().issueEntityOrder(OrderKind::Repair, {builder}, runner->id(), false));
    RepairTask* task = w.repairTask(builder);
    ASSERT_NE(task, nullptr);
    for (int i = 0; i < 20 && task->state != RepairTask::Repairing; ++i)
        w.h.tick(1);
    ASSERT_EQ(task->state, RepairTask::Repairing);
    ASSERT_TRUE(w.world().issueMove({runner}, w.spot(-60), false, false));

    // Out of reach it lets go of the demand and the arm, walks after the
    // runner and takes up the repair again.
    bool followed = false;
    // The saved pointer is good just as long as the order lives, so the orders are tested before
    // each tick and again after it, ahead of any read of the task.
    for (int i = 0; i < 400 && !builder->orderHandler->orders.empty(); ++i) {
        w.h.tick(1);
        if (builder->orderHandler->orders.empty())
            break;  // the task went with its order
        if (task->state == RepairTask::Approach) {
            followed = true;
            EXPECT_EQ(task->economyNode, nullptr);
            EXPECT_EQ(builder->getBuildArmTarget(), TargetMessage{});
        }
    }
    // Guards against an empty pass: without it the checks in the loop might not have run at all.
    EXPECT_TRUE(followed);
    EXPECT_TRUE(builder->orderHandler->orders.empty());
    EXPECT_FLOAT_EQ(w.health(runner), 1000.0f);
}

// Separates two kinds of refusal. A target of a known kind that cannot be worked on gives a task
// that is already Done, while an unknown kind gives no task.
TEST(RepairTask, TargetsItCannotWorkOn)
{
    RepairWorld w;
    simtest::LogCapture log;
    SimUnit* builder = w.spawn(kBuilder, ground(0));
    SimUnit* patient = w.spawn(kPatient, ground(14));
    SimUnit* armless = w.spawn(kPatient, ground(-14));
    struct Case {
        const char* name;
        SimUnit* unit;
        TargetMessage target;
    } cases[] = {
        {"a spot", builder, w.spot(14)},
        {"the builder itself", builder, builder->getTarget()},
        {"an entity that does not exist", builder, [] {
             TargetMessage t;
             t.data.setEntity(99999);
             return t;
         }()},
        {"a unit without a build arm", armless, patient->getTarget()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made directly, with no order and no tick, so whatever state it shows was set at
        // creation.
        std::unique_ptr<UnitTask> t = createRepairTask(&w.world(), nullptr, c.unit, c.target);
        auto* repair = dynamic_cast<RepairTask*>(t.get());
        ASSERT_NE(repair, nullptr);
        EXPECT_EQ(repair->state, RepairTask::Done);
        // 1 reports failure; a repair that runs to its end reports 2, as the child test below
        // shows.
        EXPECT_EQ(repair->resultValue, 1);
        EXPECT_EQ(repair->targetEntity, nullptr);
    }
    TargetMessage line = w.spot(10);
    line.data.setLine({1, 2, 3});
    // A caller has to expect null here. A line target is refused outright and logged, unlike the
    // four cases above.
    EXPECT_EQ(createRepairTask(&w.world(), nullptr, builder, line), nullptr);
    EXPECT_EQ(log.count("Invalid target type while creating repair task"), 1);

    // A Repair order on a spot is dropped at the first walk.
    ASSERT_TRUE(w.world().issueTargetOrder(OrderKind::Repair, {builder}, w.spot(14), false));
    w.h.tick(1);
    // Issuing succeeds because the order itself is valid; the failed task surfaces at the first
    // tick and takes the order with it.
    EXPECT_TRUE(builder->orderHandler->orders.empty());
}

// Runs a repair the way another task would use it: the child is pushed alone, and its outcome is
// read from the parent that made it.
TEST(RepairTask, ChildReportsThroughItsParentsSlot)
{
    RepairWorld w;
    SimUnit* builder = w.spawn(kBuilder, ground(0));
    SimUnit* patient = w.spawn(kPatient, ground(14));
    w.damage(patient, 100);
    // The parent only holds the slot: it stays off the stack.
    std::unique_ptr<UnitTask> parent = createRepairTask(&w.world(), nullptr, builder, w.sphere(ground(0), 30));
    ASSERT_NE(parent, nullptr);
    // Any value other than 0 would do; it makes the reset by the factory visible.
    parent->childResult = 7;
    std::unique_ptr<UnitTask> child = createRepairSubTask(parent.get(), patient->getTarget());
    auto* repair = dynamic_cast<RepairTask*>(child.get());
    ASSERT_NE(repair, nullptr);
    EXPECT_EQ(parent->childResult, 0) << "a new child resets the slot";
    EXPECT_EQ(repair->result, &parent->childResult);
    EXPECT_TRUE(repair->endsOrder);
    EXPECT_FALSE(repair->blocking);
    EXPECT_EQ(repair->order, nullptr);
    EXPECT_EQ(repair->targetEntity.get(), patient);
    // release() hands the child to the builder's stack, which then owns it. The parent must stay
    // alive until the child ends, because the child holds a pointer into it.
    builder->addOrderStackTask(child.release());
    EXPECT_GT(w.ticksToHeal(patient, 60), 0);
    w.h.tick(2);
    // 2 means the repair was completed, and it is still readable after the child itself has gone.
    EXPECT_EQ(parent->childResult, 2);
    EXPECT_EQ(topTask(builder), nullptr);

    // The same factory makes area children, and refuses other kinds.
    auto area = createRepairSubTask(parent.get(), w.sphere(ground(0), 10));
    EXPECT_NE(dynamic_cast<AreaRepairTask*>(area.get()), nullptr);
    TargetMessage line = w.spot(10);
    line.data.setLine({1, 2, 3});
    EXPECT_EQ(createRepairSubTask(parent.get(), line), nullptr);
}

// Calls the search by hand on a task that is not on a stack, so no repair interferes. The decoys
// are placed to win if their rule were missing: healthy at 12 and scratched at 14 are both closer
// than the first right answer at 16.
TEST(AreaRepairTask, PicksTheNearestDamagedAllyInside)
{
    RepairWorld w;
    SimUnit* builder = w.spawn(kBuilder, ground(0));
    SimUnit* nearer = w.spawn(kPatient, ground(16));
    SimUnit* farther = w.spawn(kPatient, ground(0, 24));
    SimUnit* healthy = w.spawn(kPatient, ground(-12));
    SimUnit* scratched = w.spawn(kPatient, ground(0, -14));  // within 0.001 of full health
    SimUnit* enemy = w.spawn(kPatient, ground(12, 12), true, w.blue);
    SimUnit* outside = w.spawn(kPatient, ground(60));
    // Gives all the new units their health at once; the changes are then made directly, so that
    // they land in one common tick instead of two ticks per damage() call.
    w.h.tick(1);
    for (SimUnit* u : {nearer, farther, enemy, outside})
        u->adjustHealth(&w.world(), -200, w.world().now());
    // 0.5 of 1000 is 0.0005 of full health, under the tolerance of 0.001, so the unit counts as
    // whole.
    scratched->adjustHealth(&w.world(), -0.5f, w.world().now());
    // The builder is damaged too, at distance 0, so it would be picked first if the search did not
    // leave it out.
    builder->adjustHealth(&w.world(), -50, w.world().now());
    w.h.tick(1);
    (void)healthy;

    std::unique_ptr<UnitTask> t = createRepairTask(&w.world(), nullptr, builder, w.sphere(ground(0), 35));
    auto* area = dynamic_cast<AreaRepairTask*>(t.get());
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->current, TargetMessage{}) << "nothing chosen yet";
    const int32_t now = w.world().now();
    ASSERT_TRUE(area->findNextRepairTarget(now));
    EXPECT_EQ(area->current.data.entityId(), nearer->id()) << "not itself, the enemy, the healthy or the outsider";

    // Healed, the next one is chosen; an allied army's unit counts once it is nearer.
    nearer->adjustHealth(&w.world(), 200, now);
    w.h.tick(1);
    ASSERT_TRUE(area->findNextRepairTarget(w.world().now()));
    EXPECT_EQ(area->current.data.entityId(), farther->id());
    // Sized to the number of armies before it is indexed, so that blue's entry exists.
    w.red->diplomacy.resize(w.world().armies.size());
    w.red->diplomacy[w.blue->index()] = DiplomaticState::Allied;
    ASSERT_TRUE(area->findNextRepairTarget(w.world().now()));
    // Now an ally at (12, 12), about 17 away, it beats farther at 24. The search reads diplomacy
    // afresh, with no tick in between.
    EXPECT_EQ(area->current.data.entityId(), enemy->id());

    // Nothing left to do.
    w.red->diplomacy[w.blue->index()] = DiplomaticState::Hostile;
    farther->adjustHealth(&w.world(), 200, w.world().now());
    w.h.tick(1);
    const TargetMessage last = area->current;
    // Callers must go by the return value: current still names the previous unit after a failed
    // search.
    EXPECT_FALSE(area->findNextRepairTarget(w.world().now()));
    EXPECT_EQ(area->current, last) << "current keeps the last choice";
}

// The distances 14, 18 and 22 are all inside the reach, so the order of healing reflects the
// choice of target and not the walking.
TEST(AreaRepairTask, RepairsTheDamagedUnitsOfTheAreaInTurn)
{
    RepairWorld w;
    SimUnit* builder = w.spawn(kBuilder, ground(0));
    SimUnit* first = w.spawn(kPatient, ground(14));
    SimUnit* second = w.spawn(kPatient, ground(0, -18));
    SimUnit* third = w.spawn(kPatient, ground(-22));
    SimUnit* enemy = w.spawn(kPatient, ground(0, 14), true, w.blue);
    w.h.tick(1);
    for (SimUnit* u : {first, second, third, enemy})
        u->adjustHealth(&w.world(), -100, w.world().now());
    w.h.tick(1);

    ASSERT_TRUE(w.world().issueTargetOrder(OrderKind::Repair, {builder}, w.sphere(ground(0), 30), false));
    ASSERT_NE(dynamic_cast<AreaRepairTask*>(topTask(builder)), nullptr);
    std::vector<SimUnit*> healed;
    for (int i = 0; i < 300 && !builder->orderHandler->orders.empty(); ++i) {
        w.h.tick(1);
        // Notes each unit the first time it is seen at full health. The arm serves one unit at a
        // time, at about ten ticks for 100 health, so the list keeps the order of the repairs.
        for (SimUnit* u : {first, second, third})
            if (w.health(u) >= 1000.0f && std::find(healed.begin(), healed.end(), u) == healed.end())
                healed.push_back(u);
    }
    EXPECT_EQ(healed, (std::vector<SimUnit*>{first, second, third})) << "nearest first";
    EXPECT_TRUE(builder->orderHandler->orders.empty()) << "done when none is left";
    // The enemy stands as close as the first unit and is just as damaged, and it keeps its 900.
    EXPECT_FLOAT_EQ(w.health(enemy), 900.0f);
}

// The two results differ on purpose: an area with nothing the arm accepts counts as finished, 2,
// while a unit with no arm at all has failed, 1.
TEST(AreaRepairTask, EndsWhenNothingInsideIsRepairable)
{
    struct Case {
        const char* name;
        const char* builder;
        int32_t result;
    } cases[] = {
        {"its arm refuses every damaged unit of the area", kAirFixer, 2},
        {"it has no build arm", kPatient, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepairWorld w;
        SimUnit* builder = w.spawn(c.builder, ground(0));
        SimUnit* patient = w.spawn(kPatient, ground(14));
        w.damage(patient, 100);
        // The area task runs as a child, so that its result outlives it.
        std::unique_ptr<UnitTask> holder = createRepairTask(&w.world(), nullptr, builder, w.sphere(ground(0), 1));
        // The holder stays off the stack and serves as the place where the result lands; its own
        // tiny sphere plays no part.
        std::unique_ptr<UnitTask> area = createRepairSubTask(holder.get(), w.sphere(ground(0), 30));
        ASSERT_NE(dynamic_cast<AreaRepairTask*>(area.get()), nullptr);
        builder->addOrderStackTask(area.release());
        w.h.tick(1);
        EXPECT_EQ(holder->childResult, c.result);
        EXPECT_EQ(topTask(builder), nullptr) << "gone, and no child was made";
        w.h.tick(1);
        EXPECT_FLOAT_EQ(w.health(patient), 900.0f);
    }
}

// A builder repairs a damaged tank: the same histories at 1 and 8 threads.
std::string repairScenario(int threads)
{
    // Mixes walking, repair and an area search, so that several systems leave their mark on the
    // histories. The tank at 40 is outside both the reach and the sphere of 30, and the other unit
    // is inside the sphere.
    RepairWorld w(threads);
    SimUnit* builder = w.spawn(kBuilder, ground(0));
    SimUnit* tank = w.spawn(kPatient, ground(40));
    SimUnit* other = w.spawn(kPatient, ground(0, 16));
    w.damage(tank, 400);
    w.damage(other, 50);
    w.world().issueEntityOrder(OrderKind::Repair, {builder}, tank->id(), false);
    // The last argument, true, queues this order behind the first; false would replace it and
    // leave the tank damaged.
    w.world().issueTargetOrder(OrderKind::Repair, {builder}, w.sphere(ground(0), 30), true);
    w.h.tick(150);
    // Both must be healed, otherwise two equal dumps might just show that nothing happened in
    // either run.
    EXPECT_FLOAT_EQ(w.health(tank), 1000.0f);
    EXPECT_FLOAT_EQ(w.health(other), 1000.0f);
    return w.h.dump();
}

// The dumps are compared as whole strings, so any difference in a recorded value or its order
// between the thread counts fails the test.
TEST(RepairTask, ScenarioHistoriesMatchAtOneAndEightThreads)
{
    const std::string one = repairScenario(1);
    const std::string eight = repairScenario(8);
    EXPECT_EQ(one, eight);
}

}  // namespace

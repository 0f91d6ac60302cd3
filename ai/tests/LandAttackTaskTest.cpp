// The land attack task: the network's output table, a platoon that claims a
// destination, decides and acts in each manner, the choice rules (Commander
// outputs first, the threshold, RunAway on the last attempt, allowed
// manners, Suicide platoons), losses and the way home, and the network
// built anew for a missing or misshapen file.
#include <gtest/gtest.h>

#include <map>

#include "AttackTestWorld.h"
#include "ai/platoons/LandAttackTask.h"
#include "ai/platoons/PlatoonTask.h"
#include "ai/strategy/IntelManager.h"
#include "ky/Json.h"
#include "sim/tools/SimTool.h"
#include "sim/tools/SimWeapon.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/TargetMessage.h"

namespace {

using attacktest::World;
using unittest::ground;

// Outputs of 0 but RunAway's, with some set: index -> value.
std::vector<float> outputsWith(std::map<int, float> set, float runAway = 0.3f)
{
    std::vector<float> out(kLandAttackOutputCount, 0.0f);
    out[kLandAttackRunAway] = runAway;
    for (const auto& [i, v] : set)
        out[size_t(i)] = v;
    return out;
}

attacktest::Options withNetwork(const std::vector<float>& outputs, std::function<void(SimHarness&)> before = {})
{
    attacktest::Options o;
    o.files.emplace_back(attacktest::network("land_attack"),
                         attacktest::biasOnlyNetwork(kNeuralStatCount, 385, kLandAttackOutputCount, 2, outputs,
                                                     landAttackNetworkShape().outputNames,
                                                     landAttackNetworkShape().outputToTypes));
    o.before = std::move(before);
    return o;
}

// A land attack platoon of `count` walkers at the AI army's rally point.
struct Attack {
    World& w;
    ky::Ref<Platoon> platoon;
    PlatoonLandAttackTask* task = nullptr;

    Attack(World& world, size_t count, int32_t squad = 1) : w(world)
    {
        const ky::Vec3<float> rally = w.manager().landRallyPoint();
        std::vector<ky::Vec3<float>> at;
        for (size_t i = 0; i < count; ++i)
            at.push_back(rally + ky::Vec3<float>{float(i % 3) * 3.0f, float(i / 3) * 3.0f, 0});
        platoon = w.platoon(attacktest::kWalker, at, squad);
        platoon->setTask(PlatoonTaskType::LandAttack);
        task = static_cast<PlatoonLandAttackTask*>(platoon->task());
    }
    // Ticks until the task reaches the state (or gives up after a minute).
    bool until(int32_t state)
    {
        for (int i = 0; i < 600; ++i) {
            if (platoon->task() != task)
                return false;
            if (task->state() == state)
                return true;
            w.h->tick();
        }
        return false;
    }
};

TEST(LandAttackTask, TheOutputTable)
{
    const NeuralNetworkShape& shape = landAttackNetworkShape();
    EXPECT_EQ(shape.inputNodes, 77);
    EXPECT_EQ(shape.hiddenNodes, 385);
    EXPECT_EQ(shape.hiddenLayers, 2);
    ASSERT_EQ(shape.outputNames.size(), 46u);
    const struct {
        int index;
        const char* name;
        int choice;
    } kCases[] = {
        {0, "Attack Weakest", 5},           {3, "Attack Highest  DPS", 1},   {4, "Attack Highest  DPS Range", 1},
        {8, "Attack Closest Micro", 0},     {9, "Attack Highest  Value", 2}, {23, "Attack Combat Fab Micro", 4},
        {27, "Attack Resource", 3},         {35, "Attack Teleporter Micro", 5},
        {36, "Attack Anti Surface Defense", 1}, {42, "Attack Commander", 0}, {45, "RunAway", -1},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(shape.outputNames[size_t(c.index)], c.name) << c.index;
        EXPECT_EQ(kLandAttackOutputs[size_t(c.index)].choice, c.choice) << c.index;
    }
    EXPECT_EQ(shape.outputToTypes[0], kLandAttackGroundTargets);
    EXPECT_EQ(shape.outputToTypes[43], "Commander");
    EXPECT_EQ(shape.outputToTypes[45], "");
}

// The platoon claims a destination among the enemy plants, waits for its
// path, advances and decides on the network's winner: a plain attack on
// the nearest plant.
TEST(LandAttackTask, ClaimsAdvancesAndAttacksAsTheNetworkDecides)
{
    World w(withNetwork(outputsWith({{6, 0.9f}})));
    Attack a(w, 4);
    EXPECT_EQ(a.task->lastMergeCheck(), w.now() + 60000) << "no merge in the first 70 s";
    ASSERT_TRUE(a.until(PlatoonLandAttackTask::AwaitingPath));
    EXPECT_FALSE(isZero(a.task->destination()));
    ASSERT_NE(a.task->attackDestination(), nullptr);
    EXPECT_EQ(a.task->attackDestination()->platoon, a.platoon.get());
    EXPECT_NE(a.task->pathRequest(), nullptr);
    EXPECT_EQ(a.task->unitsAtDestinationChoice(), 4u);
    EXPECT_FALSE(a.platoon->mergeAllowed);
    ASSERT_TRUE(a.until(PlatoonLandAttackTask::Engaging));
    EXPECT_EQ(a.task->action(), 6);
    EXPECT_EQ(a.task->mode(), PlatoonLandAttackTask::Plain);
    ASSERT_NE(a.task->target(), nullptr);
    EXPECT_EQ(a.task->target()->spec()->id, attacktest::kPlant);
    EXPECT_EQ(a.task->outputs().size(), 46u);
    EXPECT_FALSE(a.task->isInterruptible());
    EXPECT_EQ(w.brain().decisions["Attack Closest"], 1);
    // The brain's army counts its orders as commands.
    EXPECT_GT(w.own()->commandsGiven, 0);
    // Every weapon of the platoon was given the plant at once, with the
    // plant's planet.
    for (SimUnit* u : a.platoon->units()) {
        for (const std::unique_ptr<SimTool>& tool : u->tools()) {
            const TargetMessage& t = tool->asWeapon()->requestedTarget();
            EXPECT_EQ(t.data.entityId(), a.task->target()->id());
            EXPECT_EQ(t.planetId, w.world().planets[0]->id());
        }
    }
}

// The choice rules on one engaged platoon, outputs given directly.
TEST(LandAttackTask, ChoosesTheFirstAllowedOutputThatFindsATarget)
{
    World w(withNetwork(outputsWith({{6, 0.9f}})));
    Attack a(w, 3);
    ASSERT_TRUE(a.until(PlatoonLandAttackTask::Engaging));
    const struct {
        const char* what;
        std::vector<float> outputs;
        int action;
        int mode;
    } kCases[] = {
        {"the best output", outputsWith({{6, 0.9f}}), 6, PlatoonLandAttackTask::Plain},
        {"a Range output on a planet below 300", outputsWith({{4, 0.9f}, {3, 0.8f}}), 3, PlatoonLandAttackTask::Plain},
        {"a Micro output on a planet below 300", outputsWith({{8, 0.9f}, {9, 0.8f}}), 9, PlatoonLandAttackTask::Plain},
        {"RunAway largest is skipped", outputsWith({{6, 0.6f}}, 0.9f), 6, PlatoonLandAttackTask::Plain},
        {"nothing above the threshold", outputsWith({}), kLandAttackRunAway, PlatoonLandAttackTask::Plain},
        {"a Commander output without a commander", outputsWith({{42, 0.35f}, {27, 0.9f}}), 27,
         PlatoonLandAttackTask::Plain},
        {"no fabber to attack", outputsWith({{24, 0.9f}}), kLandAttackRunAway, PlatoonLandAttackTask::Plain},
        {"below min(RunAway, 0.5)", outputsWith({{6, 0.45f}}, 0.6f), kLandAttackRunAway, PlatoonLandAttackTask::Plain},
    };
    for (const auto& c : kCases) {
        a.task->chooseAction(c.outputs);
        EXPECT_EQ(a.task->action(), c.action) << c.what;
        EXPECT_EQ(a.task->mode(), c.mode) << c.what;
    }
    EXPECT_GE(w.brain().decisions["RunAway"], 3);

    // A platoon of Suicide units alone acts on any output: threshold 0.
    Attack bombs(w, 2, int32_t(PlatoonSquadType::Suicide));
    ASSERT_TRUE(bombs.until(PlatoonLandAttackTask::Engaging));
    bombs.task->chooseAction(outputsWith({}));
    EXPECT_EQ(bombs.task->action(), 0) << "Attack Weakest, the first of the equal outputs";
    ASSERT_NE(bombs.task->target(), nullptr);
}

TEST(LandAttackTask, CommanderOutputsComeFirst)
{
    World w(withNetwork(outputsWith({{6, 0.9f}}), [](SimHarness& h) {
        h.spawnUnit(h.world().armies[1].get(), attacktest::kEnemyCommander, ground(45, -12), true);
    }));
    Attack a(w, 3);
    ASSERT_TRUE(a.until(PlatoonLandAttackTask::Engaging));
    a.task->chooseAction(outputsWith({{42, 0.35f}, {6, 0.9f}}));
    EXPECT_EQ(a.task->action(), 42);
    ASSERT_NE(a.task->target(), nullptr);
    EXPECT_EQ(a.task->target()->spec()->id, attacktest::kEnemyCommander);
    // Below the threshold the Commander outputs wait their turn.
    a.task->chooseAction(outputsWith({{42, 0.25f}, {6, 0.9f}}));
    EXPECT_EQ(a.task->action(), 6);
}

// Losing more than 15% of the units since the destination was chosen
// resets the choice when the task reconsiders (after 8 s of engagement).
TEST(LandAttackTask, LosingMoreThanFifteenPercentStartsAgain)
{
    for (const size_t lost : {size_t(1), size_t(2)}) {
        SCOPED_TRACE(lost);
        World w(withNetwork(outputsWith({{6, 0.9f}})));
        Attack a(w, 7);
        ASSERT_TRUE(a.until(PlatoonLandAttackTask::Engaging));
        ASSERT_EQ(a.task->unitsAtDestinationChoice(), 7u);
        for (size_t i = 0; i < lost; ++i)
            a.platoon->removeUnit(a.platoon->units().back());
        const int32_t decided = w.now();
        w.tickUntil(decided + 8200);
        if (lost == 1) {
            EXPECT_EQ(a.task->unitsAtDestinationChoice(), 7u) << "6 of 7 is enough";
            EXPECT_EQ(a.task->state(), PlatoonLandAttackTask::Engaging) << "decided again at once";
        } else {
            EXPECT_EQ(a.task->unitsAtDestinationChoice(), 5u) << "chose anew with 5";
            EXPECT_NE(a.task->state(), PlatoonLandAttackTask::Engaging);
        }
    }
}

// With nothing worth attacking the platoon goes to its rally point; there
// it stops, gives its units back and the task ends.
TEST(LandAttackTask, WithoutADestinationThePlatoonGoesHomeAndDisbands)
{
    World w(withNetwork(std::vector<float>(kLandAttackOutputCount, 0.1f)));
    Attack a(w, 2);
    w.tickUntil(w.now() + 2500);
    EXPECT_EQ(a.platoon->taskType(), PlatoonTaskType::None);
    EXPECT_EQ(a.platoon->numUnits(), 0u);
    EXPECT_EQ(w.platoons().unassignedPool()->numUnits(), 2u);
}

// No file, or one with 45 or 47 outputs: the first task builds the network
// anew, from the network's own generator (which the file's load has moved
// on), with the 46 named outputs: the same weights in every game of the seed.
TEST(LandAttackTask, AMissingOrMisshapenNetworkIsBuiltAnewRepeatably)
{
    for (const int outputs : {0, 45, 47}) {
        SCOPED_TRACE(outputs);
        const std::string file = outputs ? attacktest::biasOnlyNetwork(kNeuralStatCount, 385, outputs, 2,
                                                                       std::vector<float>(size_t(outputs), 0.9f))
                                         : std::string();
        NeuralNetwork expected("land_attack", networkRandomState(1, "land_attack"));
        attacktest::Options o;
        if (outputs) {
            expected.fromJson(ky::Json::parse(file));
            o.files.emplace_back(attacktest::network("land_attack"), file);
        }
        expected.ensureShape(landAttackNetworkShape());
        World w(o);
        Attack a(w, 2);
        w.h->tick();
        NeuralNetwork* net = w.brain().getNeuralNetwork("land_attack");
        ASSERT_NE(net, nullptr);
        EXPECT_EQ(net->output().nodeCount, 46);
        EXPECT_EQ(net->outputNames, landAttackNetworkShape().outputNames);
        EXPECT_EQ(net->outputToTypes, landAttackNetworkShape().outputToTypes);
        EXPECT_EQ(net->input().weights, expected.input().weights);
        EXPECT_EQ(net->hidden()[1]->weights, expected.hidden()[1]->weights);
    }
}

}  // namespace

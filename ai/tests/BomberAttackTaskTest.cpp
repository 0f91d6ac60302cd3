// The bomber attack task: the output table, and bombers that fly to the
// network search's destination and bomb the kind of target the network
// picks; Commander first, RunAway only on the last attempt.
#include <gtest/gtest.h>

#include "AttackTestWorld.h"
#include "ai/platoons/BomberAttackTask.h"
#include "specs/UnitSpec.h"

namespace {

using attacktest::World;
using unittest::ground;

// Checks the bomber task from its output table up to a flown attack. One test pins names, target
// types and choices by output index; the other runs a platoon in a world whose network file
// favours one output, then feeds hand-made outputs to the same task. The indices tie the two
// together: 7, 12 and 13 mean the same output in the table, in the biases and in the cases.
TEST(BomberAttackTask, TheOutputTable)
{
    const NeuralNetworkShape& shape = bomberAttackNetworkShape();
    EXPECT_EQ(shape.outputNodes, 14);
    EXPECT_EQ(shape.outputNames[1], "Attack Highest DPS");
    EXPECT_EQ(shape.outputNames[6], "Attack CombatFab");
    EXPECT_EQ(shape.outputNames[12], "Attack Commander");
    EXPECT_EQ(shape.outputNames[13], "RunAway");
    EXPECT_EQ(shape.outputToTypes[4], "Mobile & AirDefense");
    EXPECT_EQ(kBomberAttackOutputs[4].choice, 0);
    EXPECT_EQ(kBomberAttackOutputs[7].choice, 3);
}

TEST(BomberAttackTask, BombsWhatTheNetworkPicks)
{
    std::vector<float> bias(kBomberAttackOutputCount, 0.1f);
    // The other outputs stay at 0.1, so output 7 leads clearly and the expected action is known in
    // advance.
    bias[7] = 0.9f;  // "Attack Resource"
    attacktest::Options o;
    o.files.emplace_back(attacktest::network("bomber_attack"),
                         attacktest::biasOnlyNetwork(kNeuralStatCount, 385, kBomberAttackOutputCount, 2, bias,
                                                     bomberAttackNetworkShape().outputNames,
                                                     bomberAttackNetworkShape().outputToTypes));
    World w(o);
    const ky::Vec3<float> rally = w.manager().landRallyPoint();
    ky::Ref<Platoon> bombers = w.platoon(attacktest::kFlyer, {rally, rally + ky::Vec3<float>{3, 0, 0}});
    bombers->setTask(PlatoonTaskType::BomberAttack);
    auto* task = static_cast<PlatoonBomberAttackTask*>(bombers->task());
    // The loop gives up after 600 ticks, and the assertion after it tells an arrival from a
    // timeout.
    for (int i = 0; i < 600 && task->state() != PlatoonBomberAttackTask::Attacking; ++i)
        w.h->tick();
    ASSERT_EQ(task->state(), PlatoonBomberAttackTask::Attacking);
    ASSERT_NE(task->attackDestination(), nullptr);
    EXPECT_EQ(task->attackDestination()->moveType, 8u);
    EXPECT_EQ(task->attackDestination()->layerMask, 71);
    EXPECT_EQ(task->action(), 7);
    ASSERT_NE(task->target(), nullptr);
    EXPECT_EQ(task->target()->spec()->id, attacktest::kPlant);
    EXPECT_EQ(w.brain().decisions["bomber Attack Resource"], 1);

    // Outputs a case leaves out are 0. In the second case Commander's 0.35 is not the largest but
    // beats RunAway's 0.3; with no Commander to find, the choice falls to output 7 at 0.9. In the
    // third, RunAway's 0.9 is passed over for output 0 at 0.6.
    const struct {
        const char* what;
        std::vector<std::pair<int, float>> set;
        int action;
    } kCases[] = {
        {"the best output", {{2, 0.9f}, {13, 0.3f}}, 2},
        {"Commander first, none to find", {{12, 0.35f}, {7, 0.9f}, {13, 0.3f}}, 7},
        {"RunAway largest, skipped", {{13, 0.9f}, {0, 0.6f}}, 0},
        {"RunAway largest below 0.5", {{13, 0.4f}, {0, 0.3f}}, kBomberAttackRunAway},
        {"no fabber to bomb", {{5, 0.9f}, {13, 0.3f}}, kBomberAttackRunAway},
    };
    for (const auto& c : kCases) {
        std::vector<float> out(kBomberAttackOutputCount, 0.0f);
        for (const auto& [i, v] : c.set)
            out[size_t(i)] = v;
        // The task is reused from case to case, so an action left over from the case before would
        // show up as a wrong answer.
        task->chooseAction(out);
        EXPECT_EQ(task->action(), c.action) << c.what;
    }
}

}  // namespace

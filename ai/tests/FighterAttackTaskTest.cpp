// The fighter attack task: the output table, a fighter platoon that answers
// a land platoon's call for air support (and starts again when the call is
// withdrawn), and engages an enemy flyer as the network decides.
#include <gtest/gtest.h>

#include "AttackTestWorld.h"
#include "ai/platoons/FighterAttackTask.h"
#include "ai/platoons/LandAttackTask.h"
#include "specs/UnitSpec.h"

namespace {

using attacktest::World;
using unittest::ground;

attacktest::Options fighterNetwork(std::vector<float> bias, std::function<void(SimHarness&)> before = {})
{
    attacktest::Options o;
    o.files.emplace_back(attacktest::network("fighter_attack"),
                         attacktest::biasOnlyNetwork(kNeuralStatCount, 385, kFighterAttackOutputCount, 2, bias,
                                                     fighterAttackNetworkShape().outputNames,
                                                     fighterAttackNetworkShape().outputToTypes));
    o.before = std::move(before);
    return o;
}

std::vector<float> winner(int index)
{
    std::vector<float> bias(kFighterAttackOutputCount, 0.1f);
    bias[size_t(index)] = 0.9f;
    return bias;
}

TEST(FighterAttackTask, TheOutputTable)
{
    const NeuralNetworkShape& shape = fighterAttackNetworkShape();
    EXPECT_EQ(shape.outputNodes, 9);
    EXPECT_EQ(shape.inputNodes, 77);
    const char* names[] = {"Attack Weakest", "Attack Highest DPS", "Attack Closest", "Attack Highest Value",
                           "Attack Mobile Anti Air", "Attack Mobile Anti Surface", "Attack Mobile Missile Defense",
                           "Attack Fabber", "Run Away"};
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(shape.outputNames[i], names[i]) << i;
    EXPECT_EQ(shape.outputToTypes[0], "Mobile & (Air | Transport)");
    EXPECT_EQ(shape.outputToTypes[5], "Air & (Bomber | Gunship)");
    EXPECT_EQ(kFighterAttackOutputs[6].choice, 5);
    EXPECT_EQ(kFighterAttackOutputs[7].choice, 4);
}

TEST(FighterAttackTask, AnswersACallForAirSupportUntilItIsWithdrawn)
{
    World w(fighterNetwork(winner(2)));
    const ky::Vec3<float> rally = w.manager().landRallyPoint();
    ky::Ref<Platoon> land = w.platoon(attacktest::kWalker, {ground(30, 0)});
    land->setTask(PlatoonTaskType::LandAttack);
    auto* caller = static_cast<PlatoonLandAttackTask*>(land->task());
    caller->requestAirSupport();
    ky::Ref<Platoon> fighters = w.platoon(attacktest::kFlyer, {rally, rally + ky::Vec3<float>{3, 0, 0}});
    fighters->setTask(PlatoonTaskType::FighterAttack);
    auto* task = static_cast<PlatoonFighterAttackTask*>(fighters->task());
    // Ticked by the platoon manager on the next AI step.
    w.h->tick();
    ASSERT_EQ(task->servedRequest(), caller->airSupportRequest());
    EXPECT_EQ(caller->airSupportRequest()->useCount(), 2) << "served: a second platoon holds it";
    EXPECT_TRUE(task->destination() == land->position());
    ASSERT_NE(task->attackDestination(), nullptr);
    EXPECT_EQ(task->attackDestination()->intelPosition, nullptr) << "a call is no intel position";
    EXPECT_EQ(task->attackDestination()->layerMask, 128);
    EXPECT_EQ(task->attackDestination()->moveType, 8u);
    EXPECT_EQ(task->state(), PlatoonFighterAttackTask::AwaitingPath);
    // Another fighter platoon finds nothing left to serve.
    EXPECT_EQ(w.strategy().findAirSupportRequest(fighters->units(), 400, *w.brain().getNeuralNetwork("fighter_attack"),
                                                 0.5f, {}, 128, 128),
              nullptr);

    // The caller withdraws: the fighters start again at their next tick,
    // whatever their state, and with nothing else to attack go home.
    caller->releaseAirSupport();
    task->nextTickTime = -1;
    w.h->tick();
    EXPECT_EQ(task->servedRequest(), nullptr);
    EXPECT_TRUE(task->returningToBase());
}

TEST(FighterAttackTask, EngagesAnEnemyFlyerAsTheNetworkDecides)
{
    World w(fighterNetwork(winner(2), [](SimHarness& h) {
        h.spawnUnit(h.world().armies[1].get(), attacktest::kFlyer, ground(30, 10) + ky::Vec3<float>{0, 0, 15}, true);
    }));
    const ky::Vec3<float> rally = w.manager().landRallyPoint();
    ky::Ref<Platoon> fighters = w.platoon(attacktest::kFlyer, {rally, rally + ky::Vec3<float>{3, 0, 0}});
    fighters->setTask(PlatoonTaskType::FighterAttack);
    auto* task = static_cast<PlatoonFighterAttackTask*>(fighters->task());
    for (int i = 0; i < 600 && task->state() != PlatoonFighterAttackTask::Engaging; ++i)
        w.h->tick();
    ASSERT_EQ(task->state(), PlatoonFighterAttackTask::Engaging);
    EXPECT_EQ(task->action(), 2);
    ASSERT_NE(task->target(), nullptr);
    EXPECT_EQ(task->target()->spec()->id, attacktest::kFlyer);
    EXPECT_EQ(w.brain().decisions["fighter Attack Closest"], 1);
    // Run Away largest is skipped but on the last attempt; below the
    // threshold the platoon runs away.
    std::vector<float> out(9, 0.0f);
    out[8] = 0.9f;
    out[2] = 0.6f;
    task->chooseAction(out);
    EXPECT_EQ(task->action(), 2);
    out[2] = 0.4f;
    task->chooseAction(out);
    EXPECT_EQ(task->action(), kFighterAttackRunAway);
}

}  // namespace

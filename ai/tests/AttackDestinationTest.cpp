// Attack destinations and air support: the neighbour blend of the network
// search, the plain and network walks over the ranked intel positions
// (unscored ends, thresholds, unnamed outputs, claims), and which air
// support requests are served.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "AttackTestWorld.h"
#include "ai/platoons/LandAttackTask.h"
#include "ky/Json.h"
#include "physics/WorldLayer.h"
#include "specs/UnitTypeDB.h"

namespace {

using attacktest::World;
using unittest::ground;

TEST(AttackDestination, NeighbourStatisticsBlendEntryByEntry)
{
    NeuralUnitStats own{}, n{};
    for (size_t i = 0; i < own.size(); ++i) {
        own[i] = float(i % 5) + 1;
        n[i] = float(i % 3) + 2;
    }
    const NeuralUnitStats before = own;
    blendNeighbourStats(own, n);
    const struct {
        size_t index;
        float expected;
    } kCases[] = {
        {0, before[0]},                          // counts before 7 stay
        {7, before[7] + 0.25f * n[7]},           // counts and sums add a quarter
        {19, before[19] + 0.25f * n[19]},
        {25, before[25] + 0.25f * n[25]},
        {44, before[44]},                        // even entries of 43 to 75 stay
        {45, before[45] + 0.25f * n[45]},        // odd ones add
        {32, std::min(before[32], 0.25f * n[32])},  // slowest: the smaller
        {33, std::max(before[33], 0.25f * n[33])},  // fastest and longest range: the larger
        {39, std::max(before[39], 0.25f * n[39])},
        {42, before[42] + (n[42] - n[1]) * 0.25f},  // units less structures
        {76, before[76]},
        // The means, weighted by the mobile count (7, already blended) and
        // the armed mobile count (43, not yet blended).
        {24, (n[7] * n[24] * 0.25f + own[7] * before[24]) / (n[7] + own[7])},
        {34, (n[43] * n[34] * 0.25f + before[43] * before[34]) / (n[43] + before[43])},
    };
    for (const auto& c : kCases)
        EXPECT_FLOAT_EQ(own[c.index], c.expected) << c.index;
    // No weight on either side leaves a mean alone.
    NeuralUnitStats empty{}, none{};
    empty[24] = 3;
    blendNeighbourStats(empty, none);
    EXPECT_EQ(empty[24], 3);
    EXPECT_FALSE(neighbourHasStats(none));
}

// A group of walkers of the AI army at its rally point, and the enemy's
// plants on the far side: both searches find a place among them.
struct Searches : ::testing::Test {
    World w;
    ky::Ref<Platoon> group;
    std::vector<SimUnit*> units;
    ky::Vec3<float> rally;

    void SetUp() override
    {
        rally = w.manager().landRallyPoint();
        ASSERT_FALSE(isZero(rally)) << "the economy's base has a rally point by now";
        group = w.platoon(attacktest::kWalker, {rally, rally + ky::Vec3<float>{3, 0, 0}});
        units = group->units();
    }
    ky::Ref<NeuralNetwork> network(const std::vector<float>& bias, const std::vector<std::string>& names = {})
    {
        ky::Ref<NeuralNetwork> net(new NeuralNetwork("test", 1));
        net->fromJson(ky::Json::parse(attacktest::biasOnlyNetwork(kNeuralStatCount, 4, int(bias.size()), 1, bias, names)));
        EXPECT_TRUE(net->isValid());
        return net;
    }
    ky::Vec3<float> neural(NeuralNetwork& net, float threshold, IntelPosition*& chosen)
    {
        return w.strategy().findPlaceToAttackNeural(units, rally, net, threshold, 71, 71, chosen, -1);
    }
};

TEST_F(Searches, ThePlainWalkTakesTheFirstScoredPositionWithEnemiesAndStopsAtAnUnscoredOne)
{
    IntelPosition* chosen = nullptr;
    const ky::Vec3<float> found = w.strategy().findPlaceToAttack(units, rally, 71, chosen, true);
    ASSERT_FALSE(isZero(found));
    ASSERT_NE(chosen, nullptr);
    EXPECT_NE(chosen->enemyLayers & 71, 0);
    EXPECT_GT(chosen->adjustedAttackScore, kLowestScore);
    // Taken ranked: no scored position with enemies on the surface before it.
    for (IntelPosition* p : w.intel().ranked()) {
        if (p == chosen)
            break;
        EXPECT_TRUE(!(p->enemyLayers & 71) || isZero(p->layerPosition[0])) << "skipped for a reason";
    }
    // Without enemies on the layers asked for there is nothing.
    EXPECT_TRUE(isZero(w.strategy().findPlaceToAttack(units, rally, WL_Orbital, chosen, true)));
    // Cleared layers count as no enemies.
    chosen->clearedLayers = 71;
    IntelPosition* next = nullptr;
    w.strategy().findPlaceToAttack(units, rally, 71, next, true);
    EXPECT_NE(next, chosen);
    chosen->clearedLayers = 0;
    // The first unscored position ends the walk, whatever follows it (the
    // ranking of this sim time stands).
    w.intel().ranked().front()->adjustedAttackScore = kLowestScore;
    EXPECT_TRUE(isZero(w.strategy().findPlaceToAttack(units, rally, 71, next, true)));
}

TEST_F(Searches, TheNetworkDecidesWithTheBestNamedOutputAgainstTheThreshold)
{
    const struct {
        std::vector<float> bias;
        std::vector<std::string> names;
        float threshold;
        bool found;
    } kCases[] = {
        {{0.9f, 0.2f}, {"A", "B"}, 0.5f, true},
        {{0.9f, 0.2f}, {"A", "B"}, 0.95f, false},  // below the threshold
        {{0.9f, 0.6f}, {"", "B"}, 0.5f, true},     // unnamed best: the next one decides
        {{0.9f, 0.4f}, {"", "B"}, 0.5f, false},
        {{0.4f, 0.9f}, {"A"}, 0.5f, false},        // the best beyond the names is unnamed too
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.bias) + " threshold " + std::to_string(c.threshold));
        ky::Ref<NeuralNetwork> net = network(c.bias, c.names);
        net->outputNames = c.names;
        IntelPosition* chosen = nullptr;
        const ky::Vec3<float> found = neural(*net, c.threshold, chosen);
        EXPECT_EQ(!isZero(found), c.found);
        EXPECT_EQ(chosen != nullptr, c.found);
        if (chosen) {
            EXPECT_TRUE(chosen->hasStructures || chosen->hasCommander) << "a land group attacks structures";
        }
    }
}

TEST_F(Searches, AClaimCoversASpotForAFartherGroup)
{
    ky::Ref<NeuralNetwork> net = network({0.9f}, {"Go"});
    IntelPosition* first = nullptr;
    const ky::Vec3<float> target = neural(*net, 0.5f, first);
    ASSERT_NE(first, nullptr);
    ASSERT_FALSE(first->hasCommander);
    // Another platoon heads there and stands nearer than this group: covered.
    ky::Ref<Platoon> near = w.platoon(attacktest::kWalker, {target});
    ky::Ref<AttackDestination> claim = w.strategy().addAttackDestination(near.get(), target, first, 71, 0);
    IntelPosition* second = nullptr;
    neural(*net, 0.5f, second);
    EXPECT_NE(second, first);
    // A claim for another layer, or let go of (no platoon), covers nothing.
    claim->layerMask = WL_Air;
    IntelPosition* third = nullptr;
    neural(*net, 0.5f, third);
    EXPECT_EQ(third, first);
    claim->layerMask = 71;
    claim->platoon = nullptr;
    neural(*net, 0.5f, third);
    EXPECT_EQ(third, first);
    // The record leaves the list with its last reference.
    claim = nullptr;
    EXPECT_TRUE(w.strategy().attackDestinations().empty());
}

TEST_F(Searches, AirSupportGoesOnlyToUnservedRequestsOfLivePlatoons)
{
    ky::Ref<Platoon> air = w.platoon(attacktest::kFlyer, {rally + ky::Vec3<float>{0, 0, 20}});
    ky::Ref<NeuralNetwork> net = network({0.9f}, {"Help"});
    UnitTypeDB* db = w.brain().armyUnitTypeDB();
    const UnitSpecSet enemies = db->evalExpressionCached("Structure | Mobile");
    StrategicManager& s = w.strategy();
    auto find = [&](const std::vector<SimUnit*>& who) {
        return s.findAirSupportRequest(who, 200, *net, 0.5f, enemies, 71, 71);
    };
    // A land attack that calls for help.
    ky::Ref<Platoon> land = w.platoon(attacktest::kWalker, {ground(30, 0)});
    land->setTask(PlatoonTaskType::LandAttack);
    auto* task = static_cast<PlatoonLandAttackTask*>(land->task());
    task->requestAirSupport();
    ASSERT_NE(task->airSupportRequest(), nullptr);
    EXPECT_EQ(find(air->units()), task->airSupportRequest());
    EXPECT_EQ(find(units), nullptr) << "only air and orbital groups serve";
    {
        // Served: the server holds the second reference.
        ky::Ref<AirSupportRequest> served = task->airSupportRequest();
        EXPECT_EQ(find(air->units()), nullptr);
        // Withdrawn while served: it stays linked without a platoon, and is never served.
        task->releaseAirSupport();
        EXPECT_EQ(served->platoon, nullptr);
        EXPECT_EQ(find(air->units()), nullptr);
    }
    // The requesting platoon's task goes: its request goes with it.
    task->requestAirSupport();
    EXPECT_NE(find(air->units()), nullptr);
    land->setTask(PlatoonTaskType::None);
    EXPECT_TRUE(s.airSupportRequests().empty());
    EXPECT_EQ(find(air->units()), nullptr);
    // Below the threshold nobody is helped.
    ky::Ref<AirSupportRequest> other = s.addAirSupportRequest(land.get());
    ky::Ref<NeuralNetwork> reluctant = network({0.3f}, {"Help"});
    EXPECT_EQ(s.findAirSupportRequest(air->units(), 200, *reluctant, 0.5f, enemies, 71, 71), nullptr);
    EXPECT_EQ(find(air->units()), other.get());
}

}  // namespace

// The navigation shares of the tick and the armies' relations.

#include <gtest/gtest.h>

#include <vector>

#include "sim/world/ArmyRelations.h"
#include "sim/world/NavBudget.h"

namespace {

TEST(NavBudget, SerialCarryAndParallelShares)
{
    const struct {
        std::vector<int32_t> weights;
        std::vector<int32_t> unspent;         // what each planet leaves of its voxels
        std::vector<int32_t> serialVoxels;    // assigned, carry included
        std::vector<int32_t> parallelVoxels;  // assigned, no carry
    } cases[] = {
        {{1, 3}, {0, 0}, {500, 1500}, {500, 1500}},
        {{1, 3}, {200, 0}, {500, 1700}, {500, 1500}},
        // Weight 0 gets nothing and ends the carry (three planets: 3000 voxels).
        {{1, 0, 3}, {200, 0, 0}, {750, 0, 2250}, {750, 0, 2250}},
        {{0, 0}, {0, 0}, {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        NavBudget budget = NavBudget::forPlanets(c.weights, 2000, 80);
        ASSERT_EQ(budget.voxelBudget, std::max<int32_t>(2000, 1000 * int32_t(c.weights.size())));
        struct { std::vector<int32_t> assigned; } s;
        NavUsage used = runSerialNavTicks(c.weights, budget, [&](size_t p, int32_t& voxels, int32_t&) {
            s.assigned.push_back(voxels);
            voxels = std::min(voxels, c.unspent[p]);
        });
        EXPECT_EQ(s.assigned, c.serialVoxels);
        int64_t expectUsed = 0;
        for (size_t p = 0; p < c.weights.size(); ++p) {
            expectUsed += c.serialVoxels[p] - std::min(c.serialVoxels[p], c.unspent[p]);
            EXPECT_EQ(navShare(c.weights[p], budget).voxels, c.parallelVoxels[p]);
        }
        EXPECT_EQ(used.voxelsUsed, expectUsed);
        // Without the carry the serial phase hands out the parallel shares.
        std::vector<int32_t> noCarry;
        runSerialNavTicks(
            c.weights, budget,
            [&](size_t p, int32_t& voxels, int32_t&) {
                noCarry.push_back(voxels);
                voxels = std::min(voxels, c.unspent[p]);
            },
            false);
        EXPECT_EQ(noCarry, c.parallelVoxels);
    }
}

TEST(NavBudget, FloorsPerPlanetAndBorders)
{
    std::vector<int32_t> weights{1, 1, 2};
    NavBudget b = NavBudget::forPlanets(weights, 100, 10);
    EXPECT_EQ(b.voxelBudget, 3000);
    EXPECT_EQ(b.borderBudget, 120);
    EXPECT_EQ(navShare(2, b).borders, 60);
    EXPECT_EQ(navShare(1, b).voxels, 750);
}

// The shares at the default settings (80000 voxels, 10000 borders): planets
// with 2, 0 and 6 active spaces, serial with the first leaving some unspent,
// which the idle second planet does not pass on; one planet whose setting is
// below the floor of 1000 voxels and 40 borders. The second case passes
// what the first planet left (500 of each) to the second.
TEST(NavBudget, DefaultSettingsSplitByActiveSpaces)
{
    const struct {
        std::vector<int32_t> weights;
        int32_t voxelSetting, borderSetting;
        std::vector<int32_t> unspent;  // voxels and borders each planet leaves
        std::vector<NavShare> serial;
    } cases[] = {
        {{2, 0, 6}, 80000, 10000, {500, 0, 0}, {{20000, 2500}, {0, 0}, {60000, 7500}}},
        {{2, 3, 6}, 80000, 10000, {500, 0, 0}, {{14545, 1818}, {22318, 3227}, {43636, 5454}}},
        {{1}, 500, 10, {0}, {{1000, 40}}},
    };
    for (const auto& c : cases) {
        NavBudget budget = NavBudget::forPlanets(c.weights, c.voxelSetting, c.borderSetting);
        std::vector<NavShare> given;
        runSerialNavTicks(c.weights, budget, [&](size_t p, int32_t& voxels, int32_t& borders) {
            given.push_back({voxels, borders});
            voxels = std::min(voxels, c.unspent[p]);
            borders = std::min(borders, c.unspent[p]);
        });
        ASSERT_EQ(given.size(), c.serial.size());
        for (size_t p = 0; p < given.size(); ++p) {
            EXPECT_EQ(given[p].voxels, c.serial[p].voxels) << c.weights.size() << " planets, planet " << p;
            EXPECT_EQ(given[p].borders, c.serial[p].borders) << c.weights.size() << " planets, planet " << p;
        }
    }
}

TEST(ArmyRelations, AllianceMatrixAndSharing)
{
    using D = DiplomaticState;
    // Army 0 and 1 are Allied both ways; 2 is AlliedEco toward 0 while 0 is
    // Hostile toward 2; 3 has a short list; 4 shares 3's index.
    std::vector<D> s0{D::Self, D::Allied, D::Hostile, D::AlliedEco};
    std::vector<D> s1{D::Allied, D::Self};
    std::vector<D> s2{D::AlliedEco, D::Neutral, D::Self};
    std::vector<D> s3{D::AlliedEco};
    std::vector<D> s4{D::Hostile, D::Hostile, D::Hostile, D::AlliedEco};
    std::vector<ArmyRelations> armies{{0, &s0}, {1, &s1}, {2, &s2}, {3, &s3}, {3, &s4}};

    std::vector<ky::BitVec> m = buildAllianceMatrix(armies);
    auto bits = [](const ky::BitVec& v) {
        std::vector<int32_t> out;
        for (int32_t b = v.nextSetBit(-1); b != -1; b = v.nextSetBit(b))
            out.push_back(b);
        return out;
    };
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(bits(m[0]), (std::vector<int32_t>{1, 3, 4}));
    EXPECT_EQ(bits(m[1]), (std::vector<int32_t>{0}));
    EXPECT_EQ(bits(m[2]), (std::vector<int32_t>{0}));  // one-sided: row 0 holds no 2
    EXPECT_EQ(bits(m[3]), (std::vector<int32_t>{0}));
    EXPECT_TRUE(bits(m[4]).empty()) << "the same index is never an ally";
    EXPECT_EQ(m[4].wordCount(), 0) << "a row without allies holds no words";

    std::vector<std::vector<int32_t>> share = buildSharingLists(armies);
    ASSERT_EQ(share.size(), 5u);
    EXPECT_EQ(share[0], (std::vector<int32_t>{3, 4}));
    EXPECT_TRUE(share[1].empty()) << "Allied alone shares nothing";
    EXPECT_EQ(share[2], (std::vector<int32_t>{0}));
    EXPECT_EQ(share[3], (std::vector<int32_t>{0}));
    EXPECT_TRUE(share[4].empty());
}

}  // namespace

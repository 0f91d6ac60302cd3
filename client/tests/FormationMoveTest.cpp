// Where the line formation move sends each unit: the midpoint for one, the
// ends for two (never crossing), an even spread by flattened length for
// more, matched so that the units keep their sides; and no NaN for units
// or paths whose points coincide. The orders themselves reach a real
// server in tests/gl/FormationMoveGameTest.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/game/ClientView.h"

namespace {

using V3 = ky::Vec3<float>;
constexpr float kRadius = 100;

void expectNear(const V3& got, const V3& want, const std::string& what)
{
    EXPECT_NEAR(got.x, want.x, 1e-3f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-3f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-3f) << what;
}

// The y coordinates, rounded to a thousandth.
std::multiset<float> ys(const std::vector<V3>& points)
{
    std::multiset<float> out;
    for (const V3& p : points)
        out.insert(std::round(p.y * 1000) / 1000);
    return out;
}

std::vector<V3> targets(const std::vector<V3>& units, const std::vector<V3>& path)
{
    return client::ClientView::formationTargets(units, path, kRadius);
}

TEST(FormationMove, OneUnitTakesTheMidpointOfThePathsEndsAndTwoKeepTheirOrder)
{
    // A curved path: the midpoint of its ends, not of its length.
    const std::vector<V3> curve = {{100, -10, 0}, {100, 0, 30}, {100, 10, 0}};
    const std::vector<V3> one = targets({{100, 40, 40}}, curve);
    ASSERT_EQ(one.size(), 1u);
    expectNear(one[0], {100, 0, 0}, "one");

    const V3 F{100, -10, 0}, L{100, 10, 0};
    const struct {
        V3 first, second;
        bool firstToStart;
    } kPairs[] = {
        {{100, -3, 5}, {100, 3, 5}, true},   // already in the path's order
        {{100, 3, 5}, {100, -3, 5}, false},  // crossed: swapped
        {{100, 0, 5}, {100, 0, -5}, true},   // equal projections: the first to the start
    };
    for (const auto& p : kPairs) {
        const std::vector<V3> two = targets({p.first, p.second}, {F, {100, 0, 0}, L});
        ASSERT_EQ(two.size(), 2u);
        expectNear(two[0], p.firstToStart ? F : L, "first");
        expectNear(two[1], p.firstToStart ? L : F, "second");
    }
}

TEST(FormationMove, MoreUnitsSpreadEvenlyAndKeepTheirSides)
{
    const std::vector<V3> line = {{100, -10, 0}, {100, 0, 0}, {100, 10, 0}};
    // Three units beside the line, listed out of order: each goes to its
    // own side's end or the middle.
    const std::vector<V3> three = targets({{100, 0, 20}, {100, 5, 20}, {100, -5, 20}}, line);
    ASSERT_EQ(three.size(), 3u);
    expectNear(three[0], {100, 0, 0}, "middle");
    expectNear(three[1], {100, 10, 0}, "plus side");
    expectNear(three[2], {100, -10, 0}, "minus side");

    // Five units along a path of two points: a quarter of its length apart
    // (spacing = length / (units - 1)). All five are nearest one of the two
    // points, so the order along the path is the order of their keys there.
    const std::vector<V3> ends = {{100, -8, 0}, {100, 8, 0}};
    const std::vector<V3> five =
        targets({{100, 4, 30}, {100, -4, 30}, {100, 0, 30}, {100, 8, 30}, {100, -8, 30}}, ends);
    EXPECT_EQ(ys(five), (std::multiset<float>{-8, -4, 0, 4, 8}));

    // A bent path is walked by length: the middle unit turns the corner.
    const std::vector<V3> bend = {{100, -10, 0}, {100, 0, 0}, {100, 0, 10}};
    const std::vector<V3> bent = targets({{100, -6, -6}, {100, 0, -3}, {100, 6, 6}}, bend);
    ASSERT_EQ(bent.size(), 3u);
    std::multiset<std::pair<float, float>> points;
    for (const V3& t : bent)
        points.insert({std::round(t.y * 1000) / 1000, std::round(t.z * 1000) / 1000});
    EXPECT_EQ(points, (std::multiset<std::pair<float, float>>{{-10, 0}, {0, 0}, {0, 10}}));
}

// Units all at one spot, or a path whose points all coincide, give a span
// of 0, which would scale every flat point by 2 / 0: each such case still
// gives finite targets on the path.
TEST(FormationMove, CoincidingPointsGiveFiniteTargets)
{
    const V3 spot{100, 0, 0};
    const struct {
        const char* name;
        std::vector<V3> units, path;
    } kCases[] = {
        {"units at one spot", {spot, spot, spot, spot}, {{100, -9, 0}, {100, 0, 0}, {100, 9, 0}}},
        {"path at one spot", {{100, 1, 20}, {100, 2, 20}, {100, 3, 20}}, {spot, spot, spot}},
        {"everything at one spot", {spot, spot, spot}, {spot, spot}},
        {"everything at the planet's centre", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}},
    };
    for (const auto& c : kCases) {
        const std::vector<V3> got = targets(c.units, c.path);
        ASSERT_EQ(got.size(), c.units.size()) << c.name;
        for (const V3& t : got) {
            EXPECT_TRUE(std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z)) << c.name;
            bool onPath = false;
            for (size_t i = 1; i < c.path.size(); ++i) {
                const V3 a = c.path[i - 1], b = c.path[i];
                const float along = ky::dot(t - a, b - a) / std::max(ky::lengthSquared(b - a), 1e-12f);
                const V3 nearest = a + (b - a) * std::clamp(along, 0.0f, 1.0f);
                onPath = onPath || ky::length(t - nearest) < 1e-3f;
            }
            EXPECT_TRUE(onPath) << c.name;
        }
    }
    // The units at one spot spread over the path nonetheless.
    const std::vector<V3> spread = targets(kCases[0].units, kCases[0].path);
    EXPECT_NE(spread[0].y, spread[3].y);
    // A path shorter than two points sends nobody anywhere.
    EXPECT_TRUE(targets({spot, spot, spot}, {spot}).empty());
}

// The 3 x 3 grid by value. Both groups sit at (100, 0, 0) on the x axis, so
// the formation's frame is exact: flat = (-y, -z), scale 1. A flat point at
// -0.3125 is in the first column and one at 0.3125 in the last, so the four
// units on the line fall in the path's two end cells only and, within a
// cell, are ordered by their key. A unit whose own cell has no path point
// takes the first non-empty cell of its fallback list (cell 0: 1, then 3;
// cell 8: 7, then 5), not the middle one.
TEST(FormationMove, CellsSplitAtTheirEdgesAndEmptyCellsFallBack)
{
    const std::vector<V3> line = {{100, 1, 0}, {100, 0, 0}, {100, -1, 0}};  // cells 3, 4, 5
    const float third = 1.0f / 3.0f;
    const struct {
        const char* name;
        std::vector<V3> units;
        std::vector<float> wantY;  // each unit's target on the line (z stays 0)
    } kCases[] = {
        // Flat x -1, -0.3125, 0.3125, 1: cells 3, 3, 5, 5. Ordered
        // (-0.3125, -1, 1, 0.3125) along the line, a third of it apart.
        {"edges", {{100, 1, 0}, {100, 0.3125f, 0}, {100, -0.3125f, 0}, {100, -1, 0}}, {third, 1, -1, -third}},
        // Cells 0, 4, 8 over a path in 3, 4, 5: the corners fall back to
        // the line's ends, the middle keeps the middle.
        {"fallback", {{100, 1, 1}, {100, 0, 0}, {100, -1, -1}}, {1, 0, -1}},
    };
    for (const auto& c : kCases) {
        const std::vector<V3> got = targets(c.units, line);
        ASSERT_EQ(got.size(), c.wantY.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i)
            expectNear(got[i], {100, c.wantY[i], 0}, std::string(c.name) + " unit " + std::to_string(i));
    }
}

}  // namespace

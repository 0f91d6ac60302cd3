#include "ky/Random.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Golden values computed independently from the generator's definition (xorshift
// 13/17/5 on a state seeded with seed * 2463534242), not taken from this code.
TEST(Random, SeedingAndSequenceAreFixed) {
    struct Case {
        uint32_t seed;
        uint32_t state;
        uint32_t outputs[4];
    } cases[] = {
        {0, 1, {270369, 67634689, 2647435461u, 307599695}},
        {1, 2463534242u, {723471715, 2497366906u, 2064144800, 2008045182}},
        {12345, 3961761810u, {3725991234u, 2859737149u, 3758192516u, 281251708}},
        {0xFFFFFFFFu, 1831433054, {722521375, 1691729030, 3152523684u, 4155637485u}},
        // Scrambles to 0, where xorshift would be stuck: starts like seed 0.
        {0x80000000u, 1, {270369, 67634689, 2647435461u, 307599695}},
    };
    for (const Case& c : cases) {
        ky::Random r(c.seed);
        EXPECT_EQ(r.state, c.state) << "seed " << c.seed;
        EXPECT_EQ(r.hasSpare, 0u);
        for (uint32_t want : c.outputs)
            EXPECT_EQ(r.next(), want) << "seed " << c.seed;
        EXPECT_EQ(r.state, c.outputs[3]);
    }
}

TEST(Random, CopiesForkTheSequence) {
    ky::Random a(99);
    a.next();
    a.gaussian();  // leaves a spare behind, which the copy must carry too
    ky::Random b = a;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(a.gaussian(), b.gaussian());
        EXPECT_EQ(a.next(), b.next());
    }
}

TEST(Random, UniformIsExactAndBelowOne) {
    ky::Random r(12345);
    // Low 23 bits of 3725991234, 2859737149, ... over 2^23.
    EXPECT_EQ(r.uniform(), 0.17276787757873535f);
    EXPECT_EQ(r.uniform(), 0.9072338342666626f);
    EXPECT_EQ(r.uniform(), 0.011459827423095703f);
    EXPECT_EQ(r.uniform(), 0.5278162956237793f);

    // A state whose next output has all 23 mantissa bits set gives the
    // largest value, still below 1.
    ky::Random top(0);
    top.state = 1360329511;
    EXPECT_EQ(top.uniform(), 1.0f - 0x1p-23f);

    float lo = 1, hi = 0;
    ky::Random many(5);
    for (int i = 0; i < 100000; ++i) {
        float u = many.uniform();
        lo = std::min(lo, u);
        hi = std::max(hi, u);
    }
    EXPECT_GE(lo, 0.0f);
    EXPECT_LT(hi, 1.0f);
}

TEST(Random, GaussianConsumesStepsOnlyForNewPairs) {
    // Each step is one next(); steps counted by replaying a twin generator.
    auto stepsBetween = [](uint32_t from, uint32_t to) {
        ky::Random twin(0);
        twin.state = from;
        int n = 0;
        while (twin.state != to && n < 1000) {
            twin.next();
            ++n;
        }
        return n;
    };
    ky::Random r(7);
    const float want[] = {1.6783926486968994f, 0.772164523601532f,   0.24205772578716278f,
                          1.2537562847137451f, -0.7673566341400146f, 0.23220738768577576f};
    const int stepsWant[] = {2, 0, 4, 0, 2, 0};  // the pair of the third draw rejected once
    for (int i = 0; i < 6; ++i) {
        uint32_t before = r.state;
        float g = r.gaussian();
        // The logarithm comes from the C library; allow it a few ulps.
        EXPECT_FLOAT_EQ(g, want[i]) << "draw " << i;
        EXPECT_EQ(stepsBetween(before, r.state), stepsWant[i]) << "draw " << i;
        EXPECT_EQ(r.hasSpare, i % 2 == 0 ? 1u : 0u);
    }

    // Seed 10's first pair falls outside the unit circle and is drawn again.
    ky::Random rejected(10);
    EXPECT_FLOAT_EQ(rejected.gaussian(), -0.03517017513513565f);
    EXPECT_EQ(stepsBetween(ky::Random(10).state, rejected.state), 4);
}

TEST(Random, GaussianMoments) {
    ky::Random r(2024);
    const int n = 200000;
    double sum = 0, sumSq = 0;
    for (int i = 0; i < n; ++i) {
        double g = r.gaussian();
        sum += g;
        sumSq += g * g;
    }
    double mean = sum / n;
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(sumSq / n - mean * mean, 1.0, 0.02);
}

// Seed 0 draws 270369 then 67634689: the angle comes from the first, the
// distance from the second (values worked by hand from those two states).
TEST(Random, PointInDiscTakesAngleThenDistance) {
    ky::Random r(0);
    const ky::Vec2<float> p = r.pointInDisc(10.0f);
    EXPECT_NEAR(p.x, 2.45250f, 1e-4f);
    EXPECT_NEAR(p.y, 0.50356f, 1e-4f);
    EXPECT_EQ(r.state, 67634689u);

    ky::Random s(7);
    for (int i = 0; i < 1000; ++i) {
        const ky::Vec2<float> q = s.pointInDisc(5.0f);
        EXPECT_LT(std::sqrt(q.x * q.x + q.y * q.y), 5.0f + 1e-4f);
    }
    ky::Random z(3);
    const ky::Vec2<float> o = z.pointInDisc(0.0f);
    EXPECT_EQ(o.x, 0.0f);
    EXPECT_EQ(o.y, 0.0f);
}

}  // namespace

// Build progress over a unit history's built_frac curve: the predicted ramp
// and its rounding to ticks, completion inside the tick, steady building
// that writes nothing, decay after the cool-down, and the reshape itself.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "history/UnitHistory.h"
#include "sim/units/Buildable.h"

namespace {

constexpr uint64_t kMask = uint64_t(1) << 12;

struct Progress {
    explicit Progress(float cost, float startFrac = 0)
        : history(nullptr, 7, 0, "/qv/units/test.json", 1), b(0, {&history.builtFrac, &history, kMask}, false)
    {
        b.cost = cost;
        if (startFrac != 0)
            history.builtFrac.appendImpulse(&history, kMask, 0, startFrac);
    }
    // One builder delivering `rate` metal per second.
    BuildContribution& builder(float rate)
    {
        auto& c = contributions.emplace_back(std::make_unique<BuildContribution>());
        c->node = std::make_unique<ArmyEconomy::Node>();
        c->node->effective.metal = rate;
        b.addContribution(*c);
        return *c;
    }
    float frac(int32_t t) const { return history.builtFrac.sample(float(t)); }
    const LinearCurve<float>& curve() const { return history.builtFrac; }

    UnitHistory history;
    std::vector<std::unique_ptr<BuildContribution>> contributions;
    Buildable b;
};

TEST(BuildProgress, RampReachesOneAtThePredictedTick)
{
    Progress p(1000, 0.5f);
    p.builder(20);
    BuildProgress::update(p.b, 1000, 1100);
    EXPECT_EQ(p.curve().back().time, 1000 + 25000);
    EXPECT_EQ(p.curve().back().value, 1.0f);
    EXPECT_EQ(p.curve()[p.curve().size() - 2].time, 1000);
    EXPECT_EQ(p.b.completionTime, -1);
    EXPECT_EQ(p.b.lastUpdate, 1100);

    // Same builders, same rate: the end key is unchanged and nothing is noted.
    const uint32_t generation = p.history.changeGeneration();
    const size_t keys = p.curve().size();
    BuildProgress::update(p.b, 1100, 1200);
    EXPECT_EQ(p.history.changeGeneration(), generation);
    EXPECT_EQ(p.curve().size(), keys);
}

TEST(BuildProgress, RemainingTimeRoundsToWholeTicks)
{
    struct Case {
        float rate;        // cost 1 from 0: remaining ms = 1000 / rate
        int32_t end;       // from t = 1000, now 1100
        int32_t complete;  // completion time, -1 none
    };
    const Case cases[] = {
        {1000.0f / 149.0f, 1100, 1100},  // 149 ms -> 100 ms, before now: moved to now, completes
        {1000.0f / 150.0f, 1200, -1},    // 150 ms -> 200 ms
        {1000.0f / 50.0f, 1100, 1100},   // 50 ms -> 100 ms
        {1000.0f / 240.0f, 1200, -1},    // 240 ms -> 200 ms
    };
    for (const Case& c : cases) {
        Progress p(1);
        BuildContribution& k = p.builder(c.rate);
        BuildProgress::update(p.b, 1000, 1100);
        EXPECT_EQ(p.curve().back().time, c.end) << c.rate;
        EXPECT_EQ(p.b.completionTime, c.complete) << c.rate;
        EXPECT_EQ(k.node == nullptr, c.complete != -1) << "completion releases the builders' nodes";
        EXPECT_EQ(k.isLinked(), true) << "the contribution itself stays listed";
    }
}

TEST(BuildProgress, HoldsThenDecaysAfterTheCoolDown)
{
    // Builders left at 40 percent, the last update with builders at 0.
    Progress p(100, 0.4f);
    p.b.decayCoolDown = 5;
    p.b.decayRate = 10;
    int32_t t = 0;
    for (; !p.b.decaying && t < 10000; t += 100) {
        BuildProgress::update(p.b, t, t + 100);
        EXPECT_FLOAT_EQ(p.frac(t), 0.4f) << t;
    }
    t -= 100;
    EXPECT_EQ(t, 5000) << "held until more than 5 s had passed at the tick end";
    // ceil(0.4 x 100 / 10 x 1000) ms later the fraction is 0.
    EXPECT_EQ(p.curve().back().time, t + 4000);
    EXPECT_EQ(p.curve().back().value, 0.0f);
    BuildProgress::update(p.b, t + 100, t + 200);
    EXPECT_EQ(p.curve().back().time, t + 4000) << "the decay ramp stays";

    // A builder arriving during decay ramps back toward 1 from the decayed value.
    const int32_t later = t + 2000;
    p.builder(10);
    BuildProgress::update(p.b, later, later + 100);
    EXPECT_FALSE(p.b.decaying);
    EXPECT_FLOAT_EQ(p.frac(later), 0.2f);
    EXPECT_EQ(p.curve().back().value, 1.0f);
    EXPECT_EQ(p.curve().back().time, later + 8000);
}

TEST(BuildProgress, OnlyASiteThatLostItsProgressHasWithered)
{
    // Placed at 0 and not yet reached by a builder: it waits, tick after tick.
    Progress fresh(100);
    for (int32_t t = 0; t < 3000; t += 100) {
        BuildProgress::update(fresh.b, t, t + 100);
        EXPECT_FALSE(fresh.b.hasWithered(t, t + 100)) << t;
    }
    // With a cool-down it withers once that has passed without a builder.
    Progress abandoned(100);
    abandoned.b.decayCoolDown = 1;
    abandoned.b.decayRate = 10;
    int32_t t = 0;
    for (; !abandoned.b.decaying && t < 5000; t += 100) {
        BuildProgress::update(abandoned.b, t, t + 100);
        EXPECT_EQ(abandoned.b.hasWithered(t, t + 100), abandoned.b.decaying) << t;
    }
    EXPECT_TRUE(abandoned.b.decaying);
    EXPECT_EQ(t, 1100);

    // Built to 40 percent and decayed back to nothing: withered in the tick it reaches 0.
    Progress decayed(100, 0.4f);
    decayed.b.decayRate = 10;
    BuildProgress::update(decayed.b, 0, 100);
    ASSERT_TRUE(decayed.b.decaying);
    EXPECT_FALSE(decayed.b.hasWithered(3800, 3900));
    EXPECT_TRUE(decayed.b.hasWithered(3900, 4000));
}

TEST(BuildProgress, UnusableDecayRatesHold)
{
    // A negative rate would ramp backwards in time and a tiny one past the
    // end of time: both hold the fraction instead; 0 never decays.
    for (float rate : {0.0f, -10.0f, 1e-30f, std::numeric_limits<float>::denorm_min()}) {
        Progress p(100, 0.5f);
        p.b.decayRate = rate;
        p.b.decayCoolDown = 0;
        BuildProgress::update(p.b, 1000, 1100);
        BuildProgress::update(p.b, 1100, 1200);
        EXPECT_FALSE(p.b.decaying) << rate;
        EXPECT_FLOAT_EQ(p.frac(5000), 0.5f) << rate;
    }
}

TEST(BuildProgress, NonFiniteBuildRateSnipsInsteadOfRamping)
{
    // An infinite cost over an infinite rate leaves NaN milliseconds.
    Progress p(std::numeric_limits<float>::infinity(), 0.5f);
    p.builder(std::numeric_limits<float>::infinity());
    BuildProgress::update(p.b, 1000, 1100);
    EXPECT_EQ(p.b.completionTime, -1);
    EXPECT_FLOAT_EQ(p.frac(5000), 0.5f);
}

TEST(LinearCurveReshape, ReplacesTheTailWithOneSegment)
{
    UnitHistory h(nullptr, 1, 0, "/qv/units/test.json", 1);
    LinearCurve<float>& c = h.builtFrac;
    c.appendImpulse(&h, kMask, 0, 0.0f);
    c.appendSegment(&h, kMask, 0, 0.0f, 1000, 1.0f);
    c.reshape(&h, kMask, 500, 3000, 0.0f);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[1].time, 500);
    EXPECT_FLOAT_EQ(c[1].value, 0.5f);
    EXPECT_EQ(c[2].time, 3000);
    EXPECT_EQ(c[2].value, 0.0f);
    EXPECT_TRUE(h.mutations().includes(500, 2147483647, kMask));

    // The same shape again: no change, nothing noted.
    const uint32_t generation = h.changeGeneration();
    c.reshape(&h, kMask, 500, 3000, 0.0f);
    EXPECT_EQ(h.changeGeneration(), generation);
    // At the time of the last kept key, that key takes the value there.
    c.reshape(&h, kMask, 500, 500, 1.0f);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[2].time, 500);
    EXPECT_EQ(c[2].value, 1.0f);
}

TEST(LinearCurveReshapeDeath, RefusesBadTimesAndEmptyCurves)
{
    UnitHistory h(nullptr, 1, 0, "/qv/units/test.json", 1);
    EXPECT_DEATH(h.builtFrac.reshape(&h, kMask, 0, 100, 1.0f), "attempt to reshape empty curve");
    h.builtFrac.appendImpulse(&h, kMask, 100, 0.0f);
    EXPECT_DEATH(h.builtFrac.reshape(&h, kMask, 200, 150, 1.0f), "Attempt to reshape a curve with bad data");
    EXPECT_DEATH(h.builtFrac.reshape(&h, kMask, 50, 150, 1.0f), "Attempt to reshape a curve before the first key");
}

}  // namespace

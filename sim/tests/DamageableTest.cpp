// Damageable in a real sim world: the tick's damageables phase integrates
// queued health changes into the health curve of a real unit history, stops
// at the zero crossing and the destruction threshold, and calls the hooks.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "SimTestSupport.h"
#include "history/UnitHistory.h"
#include "sim/components/Damageable.h"
#include "sim/components/DamageablesPhase.h"
#include "sim/testing/SimHarness.h"
#include "sim/testing/TestContent.h"

namespace {

constexpr uint64_t kHealthMask = uint64_t(1) << 10;
constexpr uint64_t kMaxHealthMask = uint64_t(1) << 11;

// A unit-history entity whose Damageable notes every hook call.
class DamageTarget : public SimEntity, public Damageable {
public:
    static DamageTarget* create(SimWorld* world, float maxHealthValue, float healthValue, float wreckFrac = 0)
    {
        auto* t = new DamageTarget(world);
        t->initHealth(maxHealthValue, world->now());
        t->health.curve->appendImpulse(t->history(), kHealthMask, world->now(), healthValue);
        t->wreckageHealthFrac = wreckFrac;
        return t;  // the world's live list holds it
    }

    Damageable* damageable() override { return this; }
    void setDead(int32_t time) override
    {
        Damageable::setDead(time);
        deaths.push_back(time);
        if (onDeath)
            onDeath(time);
    }
    void setDestroyed(int32_t time) override
    {
        Damageable::setDestroyed(time);
        destructions.push_back(time);
    }
    void onDamaged(float amount, int32_t time) override { damage.emplace_back(amount, time); }

    float at(int32_t t) const { return health.curve->sample(float(t)); }

    std::vector<int32_t> deaths;
    std::vector<int32_t> destructions;
    std::vector<std::pair<float, int32_t>> damage;
    std::function<void(int32_t)> onDeath;

private:
    explicit DamageTarget(SimWorld* world)
        : SimEntity(world, std::make_unique<UnitHistory>(world->historyWorld, world->nextEntityId(), world->now(),
                                                         SimTestContent::kMoverSpec, 0)),
          Damageable(world, {&units().health, history(), kHealthMask}, {&units().maxHealth, history(), kMaxHealthMask})
    {
    }
    UnitHistory& units() { return static_cast<UnitHistory&>(*history()); }
};

SimHarnessOptions emptyWorld()
{
    SimHarnessOptions o;
    o.armies = 0;
    return o;
}

// The table: one entity, changes queued before the first tick (0 to 100 ms),
// optional changes before the second, and what the curve and hooks show.
struct Change {
    HealthChangeKind kind;
    float amount;
    int32_t start;
    int32_t duration;  // OverTime and PerSecond
};

void queue(SimWorld& w, Damageable& d, const Change& c)
{
    switch (c.kind) {
    case HealthChangeKind::Instant: d.adjustHealth(&w, c.amount, c.start); break;
    case HealthChangeKind::OverTime: d.adjustHealth(&w, c.amount, c.start, c.duration); break;
    case HealthChangeKind::PerSecond: d.adjustHealthPerSecond(&w, c.amount, c.start, c.duration); break;
    }
}

struct PassCase {
    const char* name;
    float health;
    float wreckFrac;
    std::vector<Change> first;
    std::vector<Change> second;  // queued after the first tick (100 to 200 ms)
    std::vector<std::pair<int32_t, float>> samples;
    std::vector<int32_t> deaths;
    std::vector<int32_t> destructions;
    size_t maxKeys = 0;  // 0: not checked
};

constexpr auto I = HealthChangeKind::Instant;
constexpr auto O = HealthChangeKind::OverTime;
constexpr auto P = HealthChangeKind::PerSecond;
constexpr int32_t kForever = Damageable::kForever;

const PassCase kPassCases[] = {
    {"instant at the tick end", 100, 0, {{I, -30, 100, 0}}, {}, {{99, 100}, {100, 70}, {150, 70}}, {}, {}},
    {"exactly zero kills", 100, 0, {{I, -100, 50, 0}}, {}, {{49, 100}, {50, 0}}, {50}, {50}},
    {"wreck hit past its threshold dies and goes", 100, 0.5f, {{I, -250, 30, 0}}, {}, {{30, -150}}, {30}, {30}},
    {"wreck kept, a later hit destroys it",
     100, 0.5f, {{I, -120, 30, 0}}, {{I, -30, 150, 0}}, {{30, -20}, {150, -50}}, {30}, {200}},
    {"heal and hit at one instant cancel before the zero test",
     10, 0, {{I, -20, 40, 0}, {I, 15, 40, 0}}, {}, {{40, 5}, {100, 5}}, {}, {}},
    // -0.5 per ms from 20.2 crosses zero after 40.4 ms: the segment ends at
    // 41 and the heal later in the tick is not applied.
    {"zero crossing ends the segment at the next whole ms",
     20.2f, 0, {{O, -50, 0, 100}, {I, 50, 60, 0}}, {}, {{41, -0.3f}, {100, -0.3f}}, {41}, {41}},
    {"healing stops at max health", 90, 0, {{O, 50, 0, 100}}, {}, {{10, 95}, {20, 100}, {100, 100}}, {}, {}},
    {"per second record 40 ms before the end still adds a whole tick",
     50, 0, {{P, 10, 60, kForever - 60}}, {}, {{60, 50}, {100, 51}, {200, 52}}, {}, {}},
    {"over time spreads evenly over its ticks", 100, 0, {{O, -50, 0, 500}}, {}, {{100, 90}, {200, 80}}, {}, {}},
    // 1 ms segments in the pass, merged by the curve into one straight one.
    {"a wreck under a negative rate runs straight to the tick end",
     100, 1.0f, {{I, -110, 0, 0}}, {{O, -20, 100, 100}}, {{0, -10}, {150, -20}, {200, -30}}, {0}, {}, 4},
};

TEST(Damageable, PassTable)
{
    for (const PassCase& c : kPassCases) {
        SCOPED_TRACE(c.name);
        SimHarness h(emptyWorld());
        DamageTarget* d = DamageTarget::create(&h.world(), 100, c.health, c.wreckFrac);
        for (const Change& ch : c.first)
            queue(h.world(), *d, ch);
        h.tick();
        for (const Change& ch : c.second)
            queue(h.world(), *d, ch);
        h.tick();
        for (auto [t, v] : c.samples)
            EXPECT_NEAR(d->at(t), v, 1e-4f) << "at " << t;
        EXPECT_EQ(d->deaths, c.deaths);
        EXPECT_EQ(d->destructions, c.destructions);
        EXPECT_TRUE(d->health.curve->isValid());
        if (c.maxKeys) {
            EXPECT_LE(d->health.curve->size(), c.maxKeys);
        }
    }
}

TEST(Damageable, InstantReportsTheLossAtItsTime)
{
    SimHarness h(emptyWorld());
    DamageTarget* d = DamageTarget::create(&h.world(), 100, 100);
    d->adjustHealth(&h.world(), -30, 100);
    h.tick();
    ASSERT_EQ(d->damage.size(), 1u);
    EXPECT_FLOAT_EQ(d->damage[0].first, 30);
    EXPECT_EQ(d->damage[0].second, 100);
    EXPECT_FALSE(d->isLinked()) << "an empty queue leaves the list";
    EXPECT_FALSE(hasPendingDamage(h.world()));
}

// Many records on one entity, queued latest first: sorted by time all the
// same, equal times summed.
TEST(Damageable, ManyRecordsApplyInTimeOrder)
{
    SimHarness h(emptyWorld());
    DamageTarget* d = DamageTarget::create(&h.world(), 100, 100);
    for (int i = 39; i >= 0; --i) {
        d->adjustHealth(&h.world(), -1, 10 + 2 * i);
        d->adjustHealth(&h.world(), -0.5f, 10 + 2 * i);
    }
    h.tick();
    EXPECT_NEAR(d->at(9), 100, 1e-4f);
    EXPECT_NEAR(d->at(10), 98.5f, 1e-4f);
    EXPECT_NEAR(d->at(48), 100 - 1.5f * 20, 1e-4f);
    EXPECT_NEAR(d->at(100), 40, 1e-4f);
    ASSERT_EQ(d->damage.size(), 1u);
    EXPECT_NEAR(d->damage[0].first, 60, 1e-4f);
}

TEST(Damageable, OverTimeLeavesTheQueueAfterItsLastTick)
{
    SimHarness h(emptyWorld());
    DamageTarget* d = DamageTarget::create(&h.world(), 100, 100);
    d->adjustHealth(&h.world(), -50, 0, 500);
    for (int tick = 1; tick <= 5; ++tick) {
        h.tick();
        EXPECT_NEAR(d->at(tick * 100), 100 - 10.0f * tick, 1e-3f);
        EXPECT_EQ(d->isLinked(), tick < 5) << "after tick " << tick;
    }
    EXPECT_TRUE(d->queue().empty());
}

TEST(Damageable, FutureRecordsWaitInTheList)
{
    SimHarness h(emptyWorld());
    DamageTarget* d = DamageTarget::create(&h.world(), 100, 100);
    size_t keys = d->health.curve->size();
    d->adjustHealth(&h.world(), -30, 250);
    h.tick();
    EXPECT_TRUE(d->isLinked());
    EXPECT_EQ(d->health.curve->size(), keys) << "nothing written for a record beyond the tick";
    h.tick(2);
    EXPECT_NEAR(d->at(250), 70, 1e-4f);
    EXPECT_FALSE(d->isLinked());
}

// A record timed before the health curve's last key (here a ramp some other
// writer put past the tick start) acts at the pass's start instead of asking
// the curve for a segment that ends before it begins.
TEST(Damageable, RecordBeforeTheLastKeyActsAtThePassStart)
{
    SimHarness h(emptyWorld());
    DamageTarget* d = DamageTarget::create(&h.world(), 100, 100);
    h.tick();  // now 100
    d->health.curve->appendSegment(d->history(), kHealthMask, 100, 100, 150, 80);
    d->adjustHealth(&h.world(), -30, 120);
    d->adjustHealth(&h.world(), -20, 110, 20);
    h.tick();
    EXPECT_NEAR(d->at(150), 30, 1e-4f);
    EXPECT_NEAR(d->at(200), 30, 1e-4f);
    EXPECT_FLOAT_EQ(d->at(130), 100 - 20.0f * 30 / 50) << "the ramp before the last key is kept";
    EXPECT_TRUE(d->health.curve->isValid());
}

// A per-second record starting exactly at a tick's end overlaps that tick by
// nothing: it is left for the next tick, where it adds a whole tick's worth.
TEST(Damageable, PerSecondStartingAtTheTickEndWaitsForTheNextTick)
{
    SimHarness h(emptyWorld());
    DamageTarget* d = DamageTarget::create(&h.world(), 100, 50);
    d->adjustHealthPerSecond(&h.world(), 10, 100, 1000);
    h.tick();
    EXPECT_FLOAT_EQ(d->at(100), 50);
    EXPECT_TRUE(d->isLinked());
    h.tick();
    EXPECT_NEAR(d->at(200), 51, 1e-4f);
}

TEST(Damageable, RefusedChangesLeaveTheQueueAlone)
{
    SimHarness h(emptyWorld());
    DamageTarget* d = DamageTarget::create(&h.world(), 100, 100, 1.0f);
    simtest::LogCapture log;
    d->adjustHealth(&h.world(), std::numeric_limits<float>::infinity(), 10);
    d->adjustHealth(&h.world(), std::numeric_limits<float>::quiet_NaN(), 10, 50);
    d->adjustHealthPerSecond(&h.world(), -std::numeric_limits<float>::infinity(), 10, 50);
    d->adjustHealth(&h.world(), -5, 10, 0);
    d->adjustHealthPerSecond(&h.world(), -5, 10, -3);
    EXPECT_TRUE(d->queue().empty());
    EXPECT_FALSE(d->isLinked());
    EXPECT_EQ(log.count("Damageable::adjustHealth called with non-fininte delta [inf]"), 1);
    EXPECT_EQ(log.count("Damageable::adjustHealth called with non-fininte delta [nan]"), 1);
    EXPECT_EQ(log.count("Damageable::adjustHealthPerSecond called with non-fininte delta [-inf]"), 1);

    d->adjustHealth(&h.world(), -100, 50);  // exactly 0: may still be healed
    h.tick();
    d->adjustHealth(&h.world(), 5, 150);
    EXPECT_EQ(d->queue().size(), 1u);
    h.tick();
    d->adjustHealth(&h.world(), -10, 250);  // a wreck at -5
    h.tick();
    ASSERT_LT(d->at(300), 0);
    d->adjustHealth(&h.world(), 5, 300);
    EXPECT_TRUE(d->queue().empty()) << "a wreck below zero is not healed";
    d->setDestroyed(300);
    d->adjustHealth(&h.world(), -5, 300);
    EXPECT_TRUE(d->queue().empty()) << "nothing after destruction";
}

// Hooks that queue damage on another entity link it at the front; the pass
// still reaches it, after the older links.
TEST(Damageable, EntitiesLinkedDuringThePassAreVisitedInIt)
{
    SimHarness h(emptyWorld());
    DamageTarget* first = DamageTarget::create(&h.world(), 100, 100);
    DamageTarget* second = DamageTarget::create(&h.world(), 100, 100);
    DamageTarget* chained = DamageTarget::create(&h.world(), 100, 100);
    first->adjustHealth(&h.world(), -200, 20);
    second->adjustHealth(&h.world(), -10, 20);
    first->onDeath = [&](int32_t t) { chained->adjustHealth(&h.world(), -100, t + 10); };
    h.tick();
    EXPECT_EQ(first->deaths, std::vector<int32_t>{20});
    EXPECT_EQ(chained->deaths, std::vector<int32_t>{30});
    EXPECT_NEAR(second->at(100), 90, 1e-4f);
    EXPECT_FALSE(hasPendingDamage(h.world()));
}

TEST(Damageable, HealthFractionsAndRebuiltState)
{
    SimHarness h(emptyWorld());
    DamageTarget* d = DamageTarget::create(&h.world(), 200, 50, 0.5f);
    EXPECT_FLOAT_EQ(d->getHealthFraction(0), 0.25f);
    EXPECT_FLOAT_EQ(d->getWeightedHealthFraction(0), (100.0f + 50) / 300);
    d->adjustHealth(&h.world(), -150, 10);
    h.tick();
    EXPECT_FLOAT_EQ(d->getWeightedHealthFraction(100), 0.0f) << "the destruction threshold";

    // A component bound to curves that already hold keys (an entity rebuilt
    // from its history) takes its state from them.
    size_t maxKeys = d->maxHealth.curve->size();
    Damageable rebuilt(&h.world(), d->health, d->maxHealth);
    EXPECT_TRUE(rebuilt.isDead());
    EXPECT_TRUE(rebuilt.isDestroyed());
    rebuilt.initHealth(500, 100);
    EXPECT_EQ(d->maxHealth.curve->size(), maxKeys) << "existing keys are never changed";
}

}  // namespace

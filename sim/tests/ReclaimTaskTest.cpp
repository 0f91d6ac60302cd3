// Reclaim tasks on real units and features of a harness world (one small
// planet): builders with a build arm taking features, wrecks, own and enemy
// units apart, the reclaimer count and flag two builders share, the pause
// without power, targets that vanish mid-reclaim, and an area reclaim that
// works through its area nearest first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OrderTestSupport.h"
#include "PlanetLifeSupport.h"
#include "SimTestSupport.h"
#include "history/ArmyHistory.h"
#include "history/FeatureHistory.h"
#include "history/UnitHistory.h"
#include "sim/orders/MoveTask.h"
#include "sim/orders/ReclaimTask.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/world/Reclaimable.h"
#include "specs/UnitSpec.h"

namespace {

using unittest::ground;
using V = ky::Vec3<float>;

constexpr const char* kArm = "/qv/tools/reclaim_test_arm.json";
constexpr const char* kFeatureArm = "/qv/tools/reclaim_test_unit_only_arm.json";
constexpr const char* kBuilder = "/qv/units/reclaim_test_builder.json";
constexpr const char* kUnitsOnlyBuilder = "/qv/units/reclaim_test_units_only_builder.json";
constexpr const char* kFlyer = "/qv/units/reclaim_test_flyer.json";
constexpr const char* kArmless = "/qv/units/reclaim_test_armless.json";
constexpr const char* kHulk = "/qv/units/reclaim_test_hulk.json";
constexpr const char* kAutoArm = "/qv/tools/reclaim_test_auto_arm.json";
constexpr const char* kAutoBuilder = "/qv/units/reclaim_test_auto_builder.json";  // reclaims wrecks unordered
constexpr const char* kBank = "/qv/units/reclaim_test_bank.json";  // energy and storage, no metal income
constexpr const char* kBoulder = "/qv/features/reclaim_test_boulder.json";  // any damage destroys it
constexpr const char* kSlab = "/qv/features/reclaim_test_slab.json";        // no health: taken by its value

// Arm: reach 10 + 2 x 0.5 x sqrt(2) - 1 with the builder's 2 x 2 mesh; it
// turns at once and converts 50 energy into 10 metal per second.
SimHarnessOptions reclaimWorld(int threads = 1)
{
    SimHarnessOptions o = planetlife::planetWorld(threads);
    const std::string arm = R"({"tool_type": "TOOL_BuildArm", "max_range": 10,
        "construction_demand": {"energy": 50, "metal": 10}, "yaw_rate": 36000, "pitch_rate": 36000,
        "yaw_range": 360, "pitch_range": 180, "reclaim_layers": ["WL_LandHorizontal"], "reclaim_types": )";
    o.files.emplace_back(kArm, arm + R"(["RET_Unit", "RET_Wreckage", "RET_Feature"]})");
    o.files.emplace_back(kFeatureArm, arm + R"(["RET_Unit", "RET_Wreckage"]})");
    o.files.emplace_back(kAutoArm, arm + R"(["RET_Unit", "RET_Wreckage", "RET_Feature"], "auto_reclaim": true})");
    auto builder = [](const char* types, const char* armPath) {
        return std::string(R"({"unit_types": )") + types + R"(, "max_health": 100, "build_metal_cost": 50,
            "physics": {"radius": 2}, "mesh_bounds": [2, 2, 2], "navigation": {"type": "land-small"},
            "command_caps": ["ORDER_Move", "ORDER_Reclaim"], "tools": [{"spec_id": ")" +
               armPath + R"("}]})";
    };
    o.files.emplace_back(kBuilder, builder(R"(["UNITTYPE_Mobile", "UNITTYPE_Land", "UNITTYPE_Tank"])", kArm));
    o.files.emplace_back(kUnitsOnlyBuilder, builder(R"(["UNITTYPE_Mobile", "UNITTYPE_Land"])", kFeatureArm));
    o.files.emplace_back(kFlyer, builder(R"(["UNITTYPE_Mobile", "UNITTYPE_Air"])", kArm));
    o.files.emplace_back(kAutoBuilder, builder(R"(["UNITTYPE_Mobile", "UNITTYPE_Land"])", kAutoArm));
    o.files.emplace_back(kBank, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100, "build_metal_cost": 10,
        "production": {"energy": 300}, "storage": {"energy": 1000, "metal": 1000}})");
    o.files.emplace_back(kArmless, R"({"unit_types": ["UNITTYPE_Mobile"], "max_health": 100, "build_metal_cost": 50,
        "physics": {"radius": 2}, "mesh_bounds": [2, 2, 2], "command_caps": ["ORDER_Move", "ORDER_Reclaim"]})");
    o.files.emplace_back(kHulk, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 1000,
        "build_metal_cost": 200, "wreckage_health_frac": 0.5, "physics": {"radius": 2}, "mesh_bounds": [2, 2, 2]})");
    o.files.emplace_back(kBoulder, planetlife::featureJson(R"("max_health": 100, "damageable": true,
        "metal_value": 500, "feature_types": ["Reclaimable"])"));
    o.files.emplace_back(kSlab, planetlife::featureJson(R"("metal_value": 500, "feature_types": ["Reclaimable"])"));
    return o;
}

struct ReclaimWorld : planetlife::PlanetLife {
    explicit ReclaimWorld(int threads = 1) : PlanetLife(reclaimWorld(threads))
    {
        red = armyAt(0);
        blue = armyAt(1);
        // Energy for the red arms: a commander well away from the work.
        unit(unittest::kCommander, ground(-60, 0), 0);
        h.tick(1);
    }
    SimUnit* spawn(const char* spec, const V& at, SimArmy* army = nullptr)
    {
        SimUnit* u = h.spawnUnit(army ? army : red, spec, at, true);
        EXPECT_NE(u, nullptr) << spec;
        return u;
    }
    // A task made by the order factory, planned and executed by hand.
    std::unique_ptr<UnitTask> task(SimUnit* builder, const TargetMessage& target)
    {
        return createReclaimTask(&world(), nullptr, builder, target);
    }
    ky::Ref<SimOrder> order(SimUnit* builder, SimEntity* target)
    {
        return world().issueEntityOrder(OrderKind::Reclaim, {builder}, target->id(), false);
    }
    TargetMessage area(const V& centre, float radius)
    {
        TargetMessage t;
        t.planetId = planet().id();
        t.position = centre;
        t.data.setSphere(radius);
        return t;
    }
    // Ticks until the builder's order queue is empty; false after `limit` ticks.
    bool tickUntilIdle(SimUnit* builder, int limit)
    {
        for (int i = 0; i < limit; ++i) {
            if (builder->orderHandler->orders.empty())
                return true;
            h.tick(1);
        }
        return builder->orderHandler->orders.empty();
    }
    // Where a unit spawned at `at` stands on the ground (features stay where
    // they are put); a probe unit finds it and leaves again.
    V onGround(const V& at)
    {
        ky::Ref<SimUnit> probe = spawn(kHulk, at);
        h.tick(2);
        const V p = probe->getCurrentPosition();
        probe->removeFromGame(now(), -1);
        h.tick(1);
        return p;
    }
    float remaining(const ky::Ref<SimEntity>& e) { return e->reclaimable()->remaining.curve->sample(float(now())); }
    float health(const ky::Ref<SimEntity>& e) { return e->damageable()->health.curve->sample(float(now())); }

    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
};

ReclaimTask* reclaimOn(SimUnit* u) { return dynamic_cast<ReclaimTask*>(ordertest::topTask(u)); }

// One plan and one execute of a hand-held task, as one tick of the stack runs them.
int32_t runTick(UnitTask* t, SimWorld& w)
{
    const int32_t from = w.now();
    t->runPlan(from, from + 100);
    return t->runExecute(from, from + 100);
}

TEST(ReclaimTask, TargetsThatEndAtOnceTakeNothing)
{
    ReclaimWorld w;
    SimUnit* builder = w.spawn(kBuilder, ground(0, 0));
    SimUnit* allied = w.spawn(kHulk, ground(4, 0), w.armyAt(2));
    w.red->diplomacy.resize(w.world().armies.size());
    w.red->diplomacy[w.armyAt(2)->index()] = DiplomaticState::Allied;
    SimFeature* empty = w.feature(kBoulder, ground(0, 4));
    // A total of 0 (as a loaded history may hold) would divide by zero.
    Reclaimable* r = empty->reclaimable();
    r->total.curve->appendImpulse(r->total.history, r->total.mask, w.now(), 0.0f);
    SimFeature* used = w.feature(kBoulder, ground(-4, 0));
    used->reclaimable()->fullyReclaimed = true;
    w.h.tick(1);

    TargetMessage spot = ordertest::OrderWorld::spotOn(w.planet().id(), 3);
    TargetMessage missing = builder->getTarget();
    missing.data.setEntity(999999);
    struct Case {
        const char* what;
        TargetMessage target;
        SimEntity* entity;
    } cases[] = {
        {"a living allied unit", allied->getTarget(), allied},
        {"the builder itself", builder->getTarget(), builder},
        {"a zero total value", empty->getTarget(), empty},
        {"nothing left", used->getTarget(), used},
        {"a spot", spot, nullptr},
        {"an entity that does not exist", missing, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<UnitTask> t = w.task(builder, c.target);
        auto* task = dynamic_cast<ReclaimTask*>(t.get());
        ASSERT_NE(task, nullptr);
        const float before = c.entity ? w.remaining(c.entity) : 0;
        EXPECT_EQ(runTick(task, w.world()), -1);
        EXPECT_EQ(task->resultValue, 2);
        EXPECT_EQ(task->state, ReclaimTask::Done);
        EXPECT_FALSE(task->economyNode);
        if (c.entity) {
            EXPECT_EQ(c.entity->reclaimable()->reclaimerCount, 0);
            EXPECT_FLOAT_EQ(w.remaining(c.entity), before);
        }
    }

    // As an order: the allied unit keeps its health and value, the order leaves at once.
    const float health = w.health(allied);
    ASSERT_TRUE(w.order(builder, allied));
    w.h.tick(1);
    EXPECT_TRUE(builder->orderHandler->orders.empty());
    w.h.tick(3);
    EXPECT_FLOAT_EQ(w.health(allied), health);
    EXPECT_FLOAT_EQ(w.remaining(allied), 200.0f);
}

TEST(ReclaimTask, FailuresOfTheBuilder)
{
    ReclaimWorld w;
    simtest::LogCapture log;
    SimUnit* armless = w.spawn(kArmless, ground(0, 0));
    SimUnit* unitsOnly = w.spawn(kUnitsOnlyBuilder, ground(0, 10));
    SimFeature* boulder = w.feature(kBoulder, ground(4, 5));

    std::unique_ptr<UnitTask> t = w.task(armless, boulder->getTarget());
    EXPECT_EQ(runTick(t.get(), w.world()), -1);
    EXPECT_EQ(t->resultValue, 1);
    EXPECT_EQ(log.count("Unable to reclaim. No buildArm!"), 1);

    t = w.task(unitsOnly, boulder->getTarget());
    runTick(t.get(), w.world());
    EXPECT_EQ(t->resultValue, 1) << "the arm reclaims no features";
    EXPECT_EQ(boulder->reclaimable()->reclaimerCount, 0);

    // Target kinds that make no task.
    TargetMessage line = ordertest::OrderWorld::spotOn(w.planet().id(), 3);
    line.data.setLine({1, 2, 3});
    EXPECT_EQ(w.task(unitsOnly, line), nullptr);
    EXPECT_EQ(log.count("Invalid target type while creating reclaim task"), 1);
}

TEST(ReclaimTask, ALivingEnemyLosesValueAndHealthInStep)
{
    ReclaimWorld w;
    SimUnit* builder = w.spawn(kBuilder, ground(0, 0));
    // Held: the destroyed unit leaves the game.
    ky::Ref<SimUnit> enemy = w.spawn(kHulk, ground(5, 0), w.blue);
    ASSERT_TRUE(w.order(builder, enemy.get()));
    ReclaimTask* task = reclaimOn(builder);
    ASSERT_NE(task, nullptr);
    for (int i = 0; i < 10 && task->state != ReclaimTask::Reclaiming; ++i)
        w.h.tick(1);
    ASSERT_EQ(task->state, ReclaimTask::Reclaiming);
    ASSERT_TRUE(task->economyNode);
    EXPECT_FLOAT_EQ(task->reach, 10.0f + 2.0f * 0.5f * 1.41421356f - 1.0f);
    EXPECT_EQ(w.red->economy().production.metal > 0, true);

    // Each tick at 10 metal per second takes 0.005 of the value (200) and
    // (1000 x 0.5 + 1000) x 0.005 = 7.5 health.
    w.h.tick(1);
    ASSERT_FLOAT_EQ(task->economyNode->effective.metal, 10.0f);
    for (int i = 0; i < 3; ++i) {
        const float value = w.remaining(enemy);
        const float hp = w.health(enemy);
        w.h.tick(1);
        EXPECT_NEAR(value - w.remaining(enemy), 1.0f, 1e-3f);
        EXPECT_NEAR(hp - w.health(enemy), 7.5f, 1e-3f);
    }
    EXPECT_EQ(enemy->lastDamageArmy, int32_t(w.red->index()));
    EXPECT_EQ(enemy->status & SimUnit::kReclaimedByOwnArmy, 0) << "only own units carry the mark";

    // Through its wreck to destruction; the order then completes.
    ASSERT_TRUE(w.tickUntilIdle(builder, 260));
    EXPECT_TRUE(enemy->isDestroyed());
    EXPECT_NEAR(w.remaining(enemy), 0.0f, 1.0f);
    EXPECT_TRUE(builder->getBuildArmTarget() == TargetMessage{});
}

TEST(ReclaimTask, AnOwnUnitIsMarkedWhileItIsReclaimed)
{
    ReclaimWorld w;
    SimUnit* builder = w.spawn(kBuilder, ground(0, 0));
    SimUnit* own = w.spawn(kHulk, ground(5, 0));
    ASSERT_TRUE(w.order(builder, own));
    w.h.tick(5);
    ReclaimTask* task = reclaimOn(builder);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->state, ReclaimTask::Reclaiming);
    EXPECT_NE(own->status & SimUnit::kReclaimedByOwnArmy, 0);
    EXPECT_LT(w.health(own), 1000.0f);

    builder->orderHandler->stopAll();
    EXPECT_EQ(own->status & SimUnit::kReclaimedByOwnArmy, 0) << "a stop takes the mark away";
    EXPECT_EQ(own->reclaimerCount, 0);
}

TEST(ReclaimTask, TwoBuildersShareTheCountAndTheFlag)
{
    ReclaimWorld w;
    SimFeature* boulder = w.feature(kSlab, ground(0, 0));
    SimUnit* a = w.spawn(kBuilder, ground(5, 0));
    SimUnit* b = w.spawn(kBuilder, ground(-5, 0));
    const FeatureHistory& fh = boulder->featureHistory();
    auto flagged = [&] { return (fh.featureFlags.sample(float(w.now())) & SimFeature::kBeingReclaimed) != 0; };
    ASSERT_TRUE(w.order(a, boulder));
    ASSERT_TRUE(w.order(b, boulder));
    w.h.tick(6);
    ASSERT_NE(reclaimOn(a), nullptr);
    ASSERT_NE(reclaimOn(b), nullptr);
    EXPECT_EQ(reclaimOn(a)->state, ReclaimTask::Reclaiming);
    EXPECT_EQ(reclaimOn(b)->state, ReclaimTask::Reclaiming);
    EXPECT_EQ(boulder->reclaimable()->reclaimerCount, 2);
    EXPECT_TRUE(flagged());
    const float value = w.remaining(boulder);
    w.h.tick(1);
    EXPECT_LT(w.remaining(boulder), value);

    a->orderHandler->stopAll();
    w.h.tick(1);
    EXPECT_EQ(boulder->reclaimable()->reclaimerCount, 1);
    EXPECT_TRUE(flagged()) << "b still reclaims";
    // b dies at its work: its count goes with it.
    b->adjustHealth(&w.world(), -1000.0f, w.now());
    w.h.tick(1);
    ASSERT_TRUE(b->isDead());
    EXPECT_EQ(boulder->reclaimable()->reclaimerCount, 0);
    EXPECT_FALSE(flagged());
}

TEST(ReclaimTask, PausesWithoutPowerAndResumes)
{
    ReclaimWorld w;
    ky::Ref<SimFeature> boulder = w.feature(kSlab, ground(0, 0));
    SimUnit* builder = w.spawn(kBuilder, ground(5, 0));
    ASSERT_TRUE(w.order(builder, boulder.get()));
    w.h.tick(6);
    ReclaimTask* task = reclaimOn(builder);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(task->state, ReclaimTask::Reclaiming);

    builder->setEnergyStance(EnergyStance::Conserve);
    w.h.tick(1);
    EXPECT_EQ(task->state, ReclaimTask::Paused);
    EXPECT_FALSE(task->economyNode) << "the node goes while paused";
    EXPECT_EQ(boulder->reclaimable()->reclaimerCount, 0);
    const float value = w.remaining(boulder);
    w.h.tick(3);
    EXPECT_FLOAT_EQ(w.remaining(boulder), value);

    builder->setEnergyStance(EnergyStance::Consume);
    w.h.tick(6);
    EXPECT_EQ(task->state, ReclaimTask::Reclaiming);
    EXPECT_EQ(boulder->reclaimable()->reclaimerCount, 1);

    // The target goes while the unit has no power: the task waits, paused,
    // and completes once power is back.
    builder->setEnergyStance(EnergyStance::Conserve);
    w.h.tick(1);
    boulder->removeFromGame(w.now(), -1);
    w.h.tick(3);
    ASSERT_EQ(reclaimOn(builder), task);
    EXPECT_EQ(task->state, ReclaimTask::Paused);
    builder->setEnergyStance(EnergyStance::Consume);
    EXPECT_TRUE(w.tickUntilIdle(builder, 3));
}

// A target that leaves the game mid-reclaim, or becomes an ally: the task
// gives its count back on the entity before it lets the entity go, and
// nothing it held is used after that (run under the address sanitizer).
TEST(ReclaimTask, ATargetThatGoesMidReclaimGetsItsCountBack)
{
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "the test holds the slab" : "only the task holds the slab");
        ReclaimWorld w;
        ky::Ref<SimFeature> slab = w.feature(kSlab, ground(0, 0));
        SimUnit* builder = w.spawn(kBuilder, ground(5, 0));
        const uint32_t id = slab->id();
        ASSERT_TRUE(w.order(builder, slab.get()));
        w.h.tick(6);
        ReclaimTask* task = reclaimOn(builder);
        ASSERT_NE(task, nullptr);
        ASSERT_EQ(task->state, ReclaimTask::Reclaiming);
        ASSERT_EQ(slab->reclaimable()->reclaimerCount, 1);
        slab->removeFromGame(w.now(), -1);
        Reclaimable* r = slab->reclaimable();
        const float left = w.remaining(slab);
        if (!held)
            slab = nullptr;
        w.h.tick(1);
        EXPECT_TRUE(w.tickUntilIdle(builder, 2)) << "gone: the task completes";
        if (held) {
            EXPECT_EQ(r->reclaimerCount, 0);
            EXPECT_NEAR(r->remaining.curve->sample(float(w.now())), left, 10.0f) << "no more taken from it";
        } else {
            EXPECT_EQ(w.world().getEntity(id), nullptr) << "the task let it go";
        }
    }

    // An enemy that becomes an ally mid-reclaim is let go, its count given back.
    ReclaimWorld w;
    SimUnit* builder = w.spawn(kBuilder, ground(0, 0));
    SimUnit* enemy = w.spawn(kHulk, ground(5, 0), w.blue);
    ASSERT_TRUE(w.order(builder, enemy));
    w.h.tick(6);
    ASSERT_NE(reclaimOn(builder), nullptr);
    ASSERT_EQ(reclaimOn(builder)->state, ReclaimTask::Reclaiming);
    EXPECT_EQ(enemy->reclaimerCount, 1);
    w.red->diplomacy.resize(w.world().armies.size());
    w.red->diplomacy[w.blue->index()] = DiplomaticState::Allied;
    w.h.tick(1);
    EXPECT_TRUE(builder->orderHandler->orders.empty());
    EXPECT_EQ(enemy->reclaimerCount, 0);
    const float hp = w.health(enemy);
    w.h.tick(2);
    EXPECT_FLOAT_EQ(w.health(enemy), hp);
}

// A feature without health (a rock) loses the arm's rate in each tick until
// nothing is left.
TEST(ReclaimTask, ARockWithoutHealthIsReclaimedByItsValue)
{
    ReclaimWorld w;
    SimFeature* rock = w.feature(planetlife::kRock, ground(0, 0));
    ASSERT_EQ(rock->damageable(), nullptr);
    SimUnit* builder = w.spawn(kBuilder, ground(5, 0));
    ASSERT_TRUE(w.order(builder, rock));
    ReclaimTask* task = reclaimOn(builder);
    for (int i = 0; i < 10 && task->state != ReclaimTask::Reclaiming; ++i)
        w.h.tick(1);
    ASSERT_EQ(task->state, ReclaimTask::Reclaiming);
    w.h.tick(1);
    const float value = w.remaining(rock);
    w.h.tick(1);
    EXPECT_FLOAT_EQ(value - w.remaining(rock), 1.0f) << "10 metal per second for a tick of 0.1 s";
    EXPECT_TRUE(w.tickUntilIdle(builder, 60));
    EXPECT_TRUE(rock->reclaimable()->fullyReclaimed);
    EXPECT_FLOAT_EQ(w.remaining(rock), 0.0f);
    EXPECT_EQ(rock->reclaimable()->reclaimerCount, 0);
}

// What the army gains is what the target loses, to the last tick: one
// reclaimer or two sharing a target, taken by value (a rock without health)
// or through its health (a wreck), by order or by the automatic task.
TEST(ReclaimTask, TheArmyGainsWhatTheTargetLoses)
{
    struct Case {
        const char* name;
        bool wreck;
        int builders;
        bool automatic;
    } cases[] = {
        {"rock", false, 1, false},
        {"rock, two builders", false, 2, false},
        {"wreck", true, 1, false},
        {"wreck, automatic", true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReclaimWorld w;
        // Blue has no metal income of its own: energy from a bank far away.
        w.spawn(kBank, ground(-60, 30), w.blue);
        ky::Ref<SimEntity> target;
        if (c.wreck) {
            ky::Ref<SimUnit> hulk = w.spawn(kHulk, ground(0, 0), w.red);
            hulk->adjustHealth(&w.world(), -1100.0f, w.now());
            w.h.tick(2);
            ASSERT_TRUE(hulk->isDead() && !hulk->isDestroyed());
            target = hulk;
        } else {
            target = w.feature(planetlife::kRock, ground(0, 0));
        }
        std::vector<SimUnit*> builders;
        for (int i = 0; i < c.builders; ++i)
            builders.push_back(w.spawn(c.automatic ? kAutoBuilder : kBuilder, ground(5, float(i * 3)), w.blue));
        auto metal = [&] { return w.blue->armyHistory().currentResources.sample(float(w.now())).metal; };
        auto done = [&] {
            return target->reclaimable()->fullyReclaimed || (target->damageable() && target->damageable()->isDestroyed());
        };
        const float start = metal();
        const float full = w.remaining(target);
        if (!c.automatic) {
            for (SimUnit* b : builders)
                ASSERT_TRUE(w.order(b, target.get()));
        }
        // From the first take on (a wreck's value first drops to what its
        // wreck health is worth).
        for (int i = 0; i < 40 && !(w.remaining(target) < full); ++i)
            w.h.tick(1);
        ASSERT_LT(w.remaining(target), full) << "under way";
        const float before = metal();
        const float value = w.remaining(target);
        for (int i = 0; i < 400 && !done(); ++i)
            w.h.tick(1);
        ASSERT_TRUE(done());
        w.h.tick(3);  // nothing is paid once the target is used up
        EXPECT_NEAR(w.remaining(target), 0.0f, 1e-3f);
        EXPECT_NEAR(metal() - before, value, 1e-3f * value);
        if (!c.wreck) {
            EXPECT_NEAR(metal() - start, full, 1e-3f * full) << "the rock's whole value";
        }
    }
}

TEST(ReclaimTask, ApproachesATargetOutOfReach)
{
    ReclaimWorld w;
    SimUnit* builder = w.spawn(kBuilder, ground(0, 0));
    ASSERT_NE(builder->navAgent(), nullptr);
    SimFeature* boulder = w.feature(kSlab, w.onGround(ground(30, 0)));
    ASSERT_TRUE(w.order(builder, boulder));
    w.h.tick(1);
    auto* move = dynamic_cast<MoveTask*>(ordertest::topTask(builder));
    ASSERT_NE(move, nullptr) << "a move child above the reclaim";
    ReclaimTask* task = dynamic_cast<ReclaimTask*>(builder->orderHandler->orderStack->belowTop());
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->state, ReclaimTask::Approach);
    EXPECT_FLOAT_EQ(move->arrivalRadius, task->reach);
    EXPECT_EQ(move->goalBehavior, nav::GoalBehavior::Point);
    for (int i = 0; i < 200 && task->state != ReclaimTask::Reclaiming; ++i)
        w.h.tick(1);
    EXPECT_EQ(task->state, ReclaimTask::Reclaiming);
    EXPECT_TRUE(task->isInReach(boulder->position()));

    // An air builder flies even when the target is in reach, and circles it.
    SimUnit* flyer = w.spawn(kFlyer, ground(0, 10));
    SimFeature* near = w.feature(kSlab, ground(3, 10));
    ASSERT_TRUE(w.order(flyer, near));
    w.h.tick(1);
    auto* flight = dynamic_cast<MoveTask*>(ordertest::topTask(flyer));
    ASSERT_NE(flight, nullptr);
    EXPECT_EQ(flight->goalBehavior, nav::GoalBehavior::Circle);
}

TEST(ReclaimTask, ChildTasksTakeTheStopCondition)
{
    ReclaimWorld w;
    SimUnit* builder = w.spawn(kBuilder, ground(0, 0));
    SimFeature* boulder = w.feature(kSlab, ground(5, 0));
    std::unique_ptr<UnitTask> parent = w.task(builder, w.area(ground(0, 0), 20));
    ASSERT_NE(dynamic_cast<AreaReclaimTask*>(parent.get()), nullptr);
    parent->childResult = 7;
    bool stopNow = false;
    ReclaimStopCondition condition = [&stopNow] { return stopNow; };
    std::unique_ptr<UnitTask> child = createReclaimSubTask(parent.get(), boulder->getTarget(), std::move(condition));
    auto* task = dynamic_cast<ReclaimTask*>(child.get());
    ASSERT_NE(task, nullptr);
    EXPECT_FALSE(condition) << "the child owns it";
    EXPECT_EQ(parent->childResult, 0);
    EXPECT_EQ(task->result, &parent->childResult);
    EXPECT_TRUE(task->endsOrder);
    EXPECT_FALSE(task->blocking);
    EXPECT_FALSE(task->order);

    // In reach: it aims and starts; the stop condition ends it and gives the count back.
    builder->addOrderStackTask(child.release());
    for (int i = 0; i < 6 && task->state != ReclaimTask::Reclaiming; ++i)
        w.h.tick(1);
    ASSERT_EQ(task->state, ReclaimTask::Reclaiming);
    EXPECT_EQ(boulder->reclaimable()->reclaimerCount, 1);
    stopNow = true;
    w.h.tick(1);
    EXPECT_EQ(ordertest::topTask(builder), nullptr);
    EXPECT_EQ(boulder->reclaimable()->reclaimerCount, 0);
    EXPECT_EQ(parent->childResult, 0) << "stopped, not completed";

    // Area targets make an area child.
    std::unique_ptr<UnitTask> area = createReclaimSubTask(parent.get(), w.area(ground(0, 0), 5), nullptr);
    ASSERT_NE(dynamic_cast<AreaReclaimTask*>(area.get()), nullptr);
    EXPECT_TRUE(area->currentTarget() == w.area(ground(0, 0), 5));
}

// Nearest first: a feature, then a wreck, then a hostile unit; own living
// units, allies, a feature outside and one the arm cannot reach are left.
TEST(AreaReclaimTask, WorksThroughWrecksAndFeaturesNearestFirst)
{
    ReclaimWorld w;
    SimUnit* builder = w.spawn(kBuilder, ground(0, 0));
    // Held: what is reclaimed leaves the game.
    ky::Ref<SimFeature> nearFeature = w.feature(kBoulder, ground(4, 0));
    ky::Ref<SimUnit> wreck = w.spawn(kHulk, ground(0, 8), w.blue);
    ky::Ref<SimUnit> enemy = w.spawn(kHulk, ground(-12, 0), w.blue);
    SimUnit* own = w.spawn(kHulk, ground(0, -6));
    SimFeature* outside = w.feature(kBoulder, ground(40, 0));
    wreck->adjustHealth(&w.world(), -1100.0f, w.now());
    w.h.tick(1);
    ASSERT_TRUE(wreck->isDead());
    ASSERT_FALSE(wreck->isDestroyed());

    ky::Ref<SimOrder> o = w.world().issueTargetOrder(OrderKind::Reclaim, {builder}, w.area(ground(0, 0), 20), false);
    ASSERT_TRUE(o);
    ASSERT_NE(dynamic_cast<AreaReclaimTask*>(ordertest::topTask(builder)), nullptr);
    // The area task sits on top, or beneath its child; it is gone once done.
    auto areaTask = [&]() -> AreaReclaimTask* {
        TaskStack* s = builder->orderHandler->orderStack;
        if (auto* a = dynamic_cast<AreaReclaimTask*>(s->top()))
            return a;
        return dynamic_cast<AreaReclaimTask*>(s->belowTop());
    };
    std::vector<uint32_t> picked;
    for (int i = 0; i < 2000 && !builder->orderHandler->orders.empty(); ++i) {
        w.h.tick(1);
        const AreaReclaimTask* area = areaTask();
        if (area && area->current.data.kind() == TargetType::Entity &&
            (picked.empty() || picked.back() != area->current.data.entityId()))
            picked.push_back(area->current.data.entityId());
    }
    EXPECT_TRUE(builder->orderHandler->orders.empty()) << "the area ran out of work";
    EXPECT_EQ(picked, (std::vector<uint32_t>{nearFeature->id(), wreck->id(), enemy->id()}));
    EXPECT_TRUE(nearFeature->isDestroyed());
    EXPECT_TRUE(wreck->isDestroyed());
    EXPECT_TRUE(enemy->isDestroyed());
    EXPECT_FALSE(own->isDead());
    EXPECT_FALSE(outside->isDestroyed());
}

// Features the arm may not reclaim, or that it could not reach, are not
// picked again and again: the area completes.
TEST(AreaReclaimTask, TargetsAChildCannotTakeDoNotHoldTheArea)
{
    ReclaimWorld w;
    SimUnit* builder = w.spawn(kUnitsOnlyBuilder, ground(0, 0));
    SimFeature* boulder = w.feature(kBoulder, ground(4, 0));
    std::unique_ptr<UnitTask> t = w.task(builder, w.area(ground(0, 0), 20));
    auto* area = static_cast<AreaReclaimTask*>(t.get());
    EXPECT_FALSE(area->acceptReclaimable(boulder)) << "the arm reclaims no features";
    ky::Ref<SimOrder> o = w.world().issueTargetOrder(OrderKind::Reclaim, {builder}, w.area(ground(0, 0), 20), false);
    ASSERT_TRUE(o);
    EXPECT_TRUE(w.tickUntilIdle(builder, 5));

    // A target whose child failed is passed over next time.
    SimUnit* other = w.spawn(kBuilder, ground(0, 20));
    SimUnit* enemy = w.spawn(kHulk, ground(4, 20), w.blue);
    std::unique_ptr<UnitTask> t2 = w.task(other, w.area(ground(0, 20), 10));
    auto* area2 = static_cast<AreaReclaimTask*>(t2.get());
    ASSERT_TRUE(area2->findNextReclaimTarget());
    EXPECT_EQ(area2->current.data.entityId(), enemy->id());
    area2->finished.insert(enemy->id());
    EXPECT_FALSE(area2->findNextReclaimTarget());
}

// A builder reclaims a wreck and a feature; the histories are the same at
// one and at eight threads.
TEST(ReclaimTask, HistoriesDoNotDependOnTheThreadCount)
{
    auto run = [](int threads) {
        ReclaimWorld w(threads);
        SimUnit* builder = w.spawn(kBuilder, ground(0, 0));
        ky::Ref<SimUnit> wreck = w.spawn(kHulk, ground(20, 0), w.blue);
        ky::Ref<SimFeature> slab = w.feature(kSlab, w.onGround(ground(-15, 5)));
        wreck->adjustHealth(&w.world(), -1100.0f, w.now());
        w.h.tick(1);
        w.world().issueTargetOrder(OrderKind::Reclaim, {builder}, w.area(ground(0, 0), 30), false);
        // The slab's 500 metal at 10 per second alone take 500 ticks.
        EXPECT_TRUE(w.tickUntilIdle(builder, 1200));
        EXPECT_TRUE(wreck->isDestroyed());
        EXPECT_TRUE(slab->reclaimable()->fullyReclaimed);
        return w.h.dump();
    };
    const std::string one = run(1);
    EXPECT_EQ(one, run(8));
}

}  // namespace

// Build items, unit records and the conditions of one brain: instance and
// shared limits, condition groups, active counts per planet, build
// assignments with their drains, assisting, the per-base (and per-unit)
// cache of the conditions and the economy conditions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "AITestSupport.h"
#include "ai/AIBrain.h"
#include "ai/AIUnitInfo.h"
#include "ai/BaseManager.h"
#include "ai/BuildCondition.h"
#include "ai/BuildItem.h"
#include "ai/EconomyManager.h"
#include "ai/PlanetManager.h"
#include "sim/armies/SimArmy.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/tests/LogCapture.h"

namespace {

using aitest::aiWorld;
using aitest::FlagOn;
using unittest::ground;

// Tests build items, unit records and conditions against a real brain whose economy figures are
// set by hand. An item's status comes from its active counts and its condition groups; a unit
// record raises and lowers those counts and lists its drain with the economy manager; conditions
// read the same economy and cache their answers. The shared fixture makes the world, fills in the
// economy and hands out items with their conditions created. Ticking the world refreshes the
// economy, so a test that ticks must set the figures again before relying on them.
constexpr const char* kArm = "/qv/tools/build_item_test_arm.json";
constexpr const char* kBuilder = "/qv/units/build_item_test_builder.json";

// The extra specs give the tests a builder whose arm uses 10 energy and 5 metal a second, and a
// unit map in which the name Tank resolves. Further planets are copies of the first with their own
// name, 20000 apart along x, so a test of counts per planet can ask for two.
AIHarnessOptions world(int planets = 1)
{
    AIHarnessOptions o = aiWorld(1, 1,
                                 {{kArm, R"({"tool_type": "TOOL_BuildArm",
                                      "construction_demand": {"energy": 10, "metal": 5}})"},
                                  {kBuilder, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Fabber"],
                                      "max_health": 50, "build_metal_cost": 20, "tools": [{"spec_id": ")") +
                                                 kArm + "\"}]}"},
                                  {"/qv/ai/unit_maps/test.json", std::string(R"({"unit_map": {
                                      "Tank": {"spec_id": ")") + unittest::kTank + "\"}}}"}});
    for (int i = 1; i < planets; ++i) {
        // The configuration is copied before the push, since growing the vector would invalidate a
        // reference into it.
        PlanetConfig c = o.sim.planets[0];
        c.name = "second planet " + std::to_string(i);
        c.position = ky::Vec3<float>{-20000.0f * float(i), 0.0f, 0.0f};
        o.sim.planets.push_back(c);
    }
    return o;
}

// The boolean says which answer a yes-or-no type should give, so an entry with false passes when
// the fact does not hold.
BuildConditionSpec entry(const char* type, const char* op = "", float value = 0, bool boolean = false)
{
    BuildConditionSpec s;
    s.test_type = type;
    s.compare0 = op;
    s.value0 = value;
    s.boolean = boolean;
    return s;
}

// The economy makes DesireEnergy true and DesireMetal false.
const BuildConditionSpec kTrue = entry("DesireEnergy");
// Both rest on the unmet demand of 1 energy and 0 metal that the fixture sets; changing that pair
// changes the result of the tests using these two entries.
const BuildConditionSpec kFalse = entry("DesireMetal");

// Owns the harness and keeps a reference to its first brain, with the economy already set when the
// constructor ends.
struct Brain {
    explicit Brain(int planets = 1) : h(world(planets)), brain(*h.brains()[0])
    {
        setEconomy();
    }
    // Figures the tests read; the next AI step's refresh replaces them.
    void setEconomy()
    {
        EconomyManager& e = *brain.economyManager();
        // Energy comes first in each pair, then metal. The tests' numbers follow from these: metal
        // efficiency is 10 / 5 = 2, the energy store is 500 / 1000 = 0.5 full, and metal storage
        // lasts 100 / 10 = 10 s of production.
        e.unmetDemand = {1.0f, 0.0f};
        e.production = {100.0f, 10.0f};
        e.demand = {50.0f, 5.0f};
        e.storageCapacity = {1000.0f, 100.0f};
        e.stored = {500.0f, 25.0f};
    }
    PlanetManager* planet(size_t i = 0) { return brain.planetManagers().at(i).get(); }
    ky::Ref<BuildItem> item(AIBuildSpec spec)
    {
        ky::Ref<BuildItem> i(new BuildItem(&brain, std::move(spec)));
        // The conditions are made in a separate step after construction, so items must come
        // through here for their groups to be filled.
        i->createConditions();
        return i;
    }
    SimUnit* spawn(const char* path) { return h.sim().spawnUnit(h.sim().world().armies[0].get(), path, ground(), true); }
    AIHarness h;
    // The reference is bound from the harness, so it must stay declared after it: members are
    // initialised in the order of declaration.
    AIBrain& brain;
};

// An instance count of -1 sets no limit, 0 blocks the item altogether, and a positive count is the
// number of active instances at which it is full. An empty shared name leaves the item with its
// own count.
AIBuildSpec buildSpec(int32_t instances, std::vector<std::vector<BuildConditionSpec>> groups = {},
                      const char* shared = "")
{
    AIBuildSpec s;
    s.name = "item";
    s.instance_count = instances;
    s.shared_instance_count = shared;
    s.build_conditions = std::move(groups);
    return s;
}

// Groups are alternatives, and within a group every condition must hold. Having no group passes,
// but an empty group does not count as holding: in the second case the status is true only because
// of the third group.
TEST(BuildItem, ConditionGroupsPassOnTheFirstGroupThatHoldsWhole)
{
    Brain b;
    struct Case {
        const char* what;
        std::vector<std::vector<BuildConditionSpec>> groups;
        bool want;
    } const cases[] = {
        {"no group", {}, true},
        {"[[true, false], [], [true]]", {{kTrue, kFalse}, {}, {kTrue}}, true},
        {"[[false], []]", {{kFalse}, {}}, false},
        {"[[]]", {{}}, false},
        {"[[true, true]]", {{kTrue, kTrue}}, true},
    };
    for (const Case& c : cases) {
        ky::Ref<BuildItem> item = b.item(buildSpec(-1, c.groups));
        EXPECT_EQ(item->getStatus(b.planet(), nullptr, nullptr), c.want) << c.what;
    }
    // A group stops at its first false condition.
    ky::Ref<BuildItem> item = b.item(buildSpec(-1, {{kFalse, entry("EnergyStorageFrac", ">", 0.1f)}}));
    EXPECT_FALSE(item->getStatus(b.planet(), nullptr, nullptr));
    // The second condition would be true, since 0.5 is above 0.1. Its evaluation count of 0
    // therefore shows that it was not asked after the false one.
    EXPECT_EQ(item->conditionGroups()[0][1]->evaluations(), 0);
    // Equal entries of different items are one condition.
    EXPECT_EQ(b.item(buildSpec(-1, {{kTrue}}))->conditionGroups()[0][0],
              b.item(buildSpec(-1, {{kFalse}, {kTrue}}))->conditionGroups()[1][0]);
}

TEST(BuildItem, InstanceLimitsCapTheItemAndItsSharedName)
{
    Brain b(2);
    PlanetManager* p = b.planet(0);
    PlanetManager* q = b.planet(1);

    ky::Ref<BuildItem> never = b.item(buildSpec(0));
    EXPECT_FALSE(never->getStatus(p, nullptr, nullptr));
    // A limit of 0 wins over a condition that holds.
    EXPECT_FALSE(b.item(buildSpec(0, {{kTrue}}))->getStatus(p, nullptr, nullptr));

    // Two items of one shared name, one active instance each on p: either
    // is full on p at a limit of 2, though its own count is 1.
    ky::Ref<BuildItem> a = b.item(buildSpec(2, {}, "mex")), c = b.item(buildSpec(2, {}, "mex"));
    a->addActive(p);
    c->addActive(p);
    EXPECT_EQ(a->activeCount(p), 1);
    EXPECT_EQ(p->sharedCounts["mex"], 2);
    EXPECT_FALSE(a->getStatus(p, nullptr, nullptr));
    EXPECT_FALSE(c->getStatus(p, nullptr, nullptr));
    EXPECT_TRUE(a->getStatus(q, nullptr, nullptr));  // per planet

    // Across planets: one on each of two planets fills a limit of 2 everywhere.
    AIBuildSpec crossSpec = buildSpec(2, {}, "fac");
    // With this flag the shared count is summed over the planets: 1 + 0 stays below 2, then 1 + 1
    // fills the item on both, and removing one on the second planet opens it again.
    crossSpec.cross_planet_shared_count = true;
    ky::Ref<BuildItem> cross = b.item(crossSpec);
    cross->addActive(p);
    EXPECT_TRUE(cross->getStatus(q, nullptr, nullptr));
    cross->addActive(q);
    EXPECT_FALSE(cross->getStatus(p, nullptr, nullptr));
    EXPECT_FALSE(cross->getStatus(q, nullptr, nullptr));
    cross->removeActive(q);
    EXPECT_TRUE(cross->getStatus(q, nullptr, nullptr));

    // Removing under a name the planet has no count of leaves it alone.
    ky::Ref<BuildItem> other = b.item(buildSpec(2, {}, "other"));
    other->removeActive(q);
    // The check uses count() because reading with [] would itself create the entry whose absence
    // is tested.
    EXPECT_EQ(q->sharedCounts.count("other"), 0u);
}

// Counts live per planet manager id, so a manager made after the item (a
// respawned planet's) counts like the first ones.
TEST(BuildItem, CountsPlanetsMadeAfterTheItem)
{
    Brain b;
    ky::Ref<BuildItem> item = b.item(buildSpec(1));
    // Built for the same planet as the first manager, so only the manager's id can tell the two
    // counts apart.
    ky::Ref<PlanetManager> late(new PlanetManager(&b.brain, b.h.sim().world().planets[0].get()));
    ASSERT_NE(late->id(), b.planet()->id());
    EXPECT_TRUE(item->getStatus(late.get(), nullptr, nullptr));
    item->addActive(late.get());
    // The limit of 1 is now reached for the late manager, while the first one, with a count of 0,
    // still accepts the item.
    EXPECT_FALSE(item->getStatus(late.get(), nullptr, nullptr));
    EXPECT_TRUE(item->getStatus(b.planet(), nullptr, nullptr));
}

TEST(BuildItem, DebugItemsSayWhyTheyFail)
{
    FlagOn aiLog("--ai-log");
    Brain b;
    // The first condition holds and the second does not, so the message has to name the second,
    // DesireMetal.
    AIBuildSpec spec = buildSpec(1, {{kTrue, kFalse}});
    spec.name = "wall";
    spec.debug = true;
    ky::Ref<BuildItem> item = b.item(spec);
    spectest::LogCapture log;
    EXPECT_FALSE(item->getStatus(b.planet(), nullptr, nullptr));
    EXPECT_TRUE(log.contains("Army: army 0 - BuildItem [wall] condition [DesireMetal] returned false"));
    // One active instance against a limit of 1 is already full, and the reason logged changes from
    // the condition to the count.
    item->addActive(b.planet());
    EXPECT_FALSE(item->getStatus(b.planet(), nullptr, nullptr));
    EXPECT_TRUE(log.contains("BuildItem [wall] failed: active count higher than instance count"));
}

TEST(AIUnitInfo, BuildAssignmentsCountOnceAndListTheirDrain)
{
    Brain b;
    EconomyManager& e = *b.brain.economyManager();
    ky::Ref<BuildItem> item = b.item(buildSpec(-1, {}, "shared"));
    ky::Ref<AIUnitInfo> info(new AIUnitInfo(&b.brain));
    // Active counts are kept per planet, so the record needs its planet manager before it takes an
    // assignment.
    info->planetManager = b.planet();
    ky::Ref<BaseManager> base(new BaseManager(b.planet(), {0, 0, 500}, 100, 3));

    info->setBuildAssignment(base.get(), item.get(), {0.0f, 0.0f});
    // Assigning the same item again leaves the counts at 1, so a repeated order does not use up a
    // second instance.
    info->setBuildAssignment(base.get(), item.get(), {0.0f, 0.0f});
    EXPECT_EQ(item->activeCount(b.planet()), 1);
    EXPECT_EQ(b.planet()->sharedCounts["shared"], 1);
    EXPECT_TRUE(e.pendingBuildDrains().empty());  // a drain of nothing is not listed
    // The demand is still the fixture's 1: an assignment without a drain leaves it untouched,
    // unlike the next one.
    EXPECT_EQ(e.unmetDemand.energy, 1.0f);

    // Replacing the assignment changes the drain but not the count. A drain is negative, being
    // what the build takes away.
    info->setBuildAssignment(base.get(), item.get(), {-20.0f, -2.0f});
    ASSERT_EQ(e.pendingBuildDrains().size(), 1u);
    EXPECT_EQ(e.pendingBuildDrains()[0]->drain, (ResourcesMessage{-20.0f, -2.0f}));
    EXPECT_EQ(e.unmetDemand, (ResourcesMessage{0.0f, 0.0f}));  // a new drain resets it
    EXPECT_EQ(info->base, base.get());

    // Clearing must undo everything the assignment did: the item's count, the shared count, the
    // listed drain and the base. Anything left behind would keep a limit filled or a drain charged
    // for a build that has ended.
    info->clearBuildAssignment();
    EXPECT_EQ(item->activeCount(b.planet()), 0);
    EXPECT_EQ(b.planet()->sharedCounts["shared"], 0);
    EXPECT_TRUE(e.pendingBuildDrains().empty());
    EXPECT_EQ(info->base, nullptr);

    // A record that goes while it works gives its item and drain back.
    info->setBuildAssignment(base.get(), item.get(), {-1.0f, 0.0f});
    // This drops the record's last reference, so its destructor has to do what clearing does.
    info = nullptr;
    EXPECT_EQ(item->activeCount(b.planet()), 0);
    EXPECT_TRUE(e.pendingBuildDrains().empty());
}

// A record either builds or assists, and it assists one other at a time. Each switch must first
// release the former role, or an assister count or an active count would stay raised.
TEST(AIUnitInfo, AssistingMovesTheAssisterCount)
{
    Brain b;
    ky::Ref<AIUnitInfo> fabber(new AIUnitInfo(&b.brain)), x(new AIUnitInfo(&b.brain)), y(new AIUnitInfo(&b.brain));
    fabber->planetManager = b.planet();
    ky::Ref<BuildItem> item = b.item(buildSpec(-1));
    // No base is given, which the assignment accepts; the item and its drain are counted all the
    // same.
    fabber->setBuildAssignment(nullptr, item.get(), {-5.0f, 0.0f});
    fabber->assist(x.get());  // ends the build first
    EXPECT_EQ(item->activeCount(b.planet()), 0);
    EXPECT_TRUE(b.brain.economyManager()->pendingBuildDrains().empty());
    EXPECT_EQ(x->assisterCount(), 1);
    // Turning to another record lowers the old one's count and raises the new one's, so the fabber
    // is counted once.
    fabber->assist(y.get());
    EXPECT_EQ(x->assisterCount(), 0);
    EXPECT_EQ(y->assisterCount(), 1);
    EXPECT_EQ(fabber->assisted(), y.get());
    fabber->setBuildAssignment(nullptr, item.get(), {0.0f, 0.0f});  // a build ends the assisting
    EXPECT_EQ(y->assisterCount(), 0);
    EXPECT_EQ(fabber->assisted(), nullptr);
    fabber->assist(y.get());
    fabber->stopAssisting();
    EXPECT_EQ(y->assisterCount(), 0);
}

// A slow type asked for one base at 1000, 2900 and 3000 ms: evaluated,
// reused, evaluated again. Without a base (and no main base) every ask runs.
TEST(BuildCondition, CachesPerBaseForTheirRefreshSpan)
{
    Brain b;
    BuildConditionList list;
    ky::Ref<BuildCondition> slow = list.acquire(&b.brain, entry("BaseThreat", ">", 1));
    ASSERT_FALSE(slow->refreshEveryTick());
    ky::Ref<BaseManager> base(new BaseManager(b.planet(), {0, 0, 500}, 100, 1)), other(new BaseManager(b.planet(), {0, 0, 500}, 100, 2));
    // Ticks up to a sim time and checks that it was hit exactly, because the cases lie right at
    // the edge of the refresh span. The assertion leaves just the lambda and not the test.
    auto at = [&](int32_t ms) {
        while (b.h.sim().world().now() < ms)
            b.h.sim().tick();
        ASSERT_EQ(b.h.sim().world().now(), ms);
    };
    at(1000);
    slow->checkCondition(nullptr, b.planet(), base.get(), nullptr);
    EXPECT_EQ(slow->evaluations(), 1);
    // Same condition and same time but another base, so the answer stored for the first base is
    // not used.
    slow->checkCondition(nullptr, b.planet(), other.get(), nullptr);  // its own entry
    EXPECT_EQ(slow->evaluations(), 2);
    at(2900);
    // 1900 ms after the first answer it is still reused; at 3000, after 2000 ms, it is measured
    // again.
    slow->checkCondition(nullptr, b.planet(), base.get(), nullptr);
    EXPECT_EQ(slow->evaluations(), 2);
    at(3000);
    slow->checkCondition(nullptr, b.planet(), base.get(), nullptr);
    EXPECT_EQ(slow->evaluations(), 3);

    // Every-tick types evaluate once per sim time.
    ky::Ref<BuildCondition> fast = list.acquire(&b.brain, kTrue);
    EXPECT_TRUE(fast->checkCondition(nullptr, b.planet(), base.get(), nullptr));
    // The demand that made the answer true is gone, but sim time has not moved, so the stored true
    // is returned.
    b.brain.economyManager()->unmetDemand.energy = 0;
    EXPECT_TRUE(fast->checkCondition(nullptr, b.planet(), base.get(), nullptr));  // reused
    EXPECT_EQ(fast->evaluations(), 1);
    b.h.sim().tick();
    // The tick let the economy refresh its figures, so they are set again before the one under
    // test is cleared.
    b.setEconomy();
    b.brain.economyManager()->unmetDemand.energy = 0;
    EXPECT_FALSE(fast->checkCondition(nullptr, b.planet(), base.get(), nullptr));
    EXPECT_EQ(fast->evaluations(), 2);

    const int64_t before = fast->evaluations();
    // With no base there is no entry to store the answer under, so two asks at the same time add
    // two evaluations.
    fast->checkCondition(nullptr, b.planet(), nullptr, nullptr);
    fast->checkCondition(nullptr, b.planet(), nullptr, nullptr);
    EXPECT_EQ(fast->evaluations(), before + 2);
}

// The types that read the builder keep one answer per base and unit: two
// builders of one base in one tick get their own, and asking without a
// builder is false, said once.
TEST(BuildCondition, UnitReadingTypesAnswerPerUnit)
{
    FlagOn aiLog("--ai-log");
    Brain b;
    // The builder has a build arm and the tank has none, so one condition must give two different
    // answers for the same base, time and item.
    SimUnit* builder = b.spawn(kBuilder);
    SimUnit* tank = b.spawn(unittest::kTank);
    ASSERT_TRUE(builder && tank);
    BuildConditionList list;
    ky::Ref<BuildCondition> demand = list.acquire(&b.brain, entry("CanAffordBuildDemand"));
    ky::Ref<BuildItem> item = b.item(buildSpec(-1));
    ky::Ref<BaseManager> base(new BaseManager(b.planet(), {0, 0, 500}, 100, 1));
    spectest::LogCapture log;
    EXPECT_TRUE(demand->checkCondition(builder, b.planet(), base.get(), item.get()));
    EXPECT_FALSE(demand->checkCondition(tank, b.planet(), base.get(), item.get()));
    EXPECT_TRUE(log.contains("BuildCondition: Unit /qv/units/unit_test_tank.json does not have a build arm"));
    EXPECT_TRUE(demand->valid());  // no build arm is no fault of the entry
    EXPECT_TRUE(demand->checkCondition(builder, b.planet(), base.get(), item.get()));
    // Three asks with a unit made two evaluations: the builder's second ask got its own stored
    // answer, not the tank's false.
    EXPECT_EQ(demand->evaluations(), 2);

    EXPECT_FALSE(demand->checkCondition(nullptr, b.planet(), base.get(), item.get()));
    // The second ask without a unit has no base either, yet it adds no second message.
    EXPECT_FALSE(demand->checkCondition(nullptr, b.planet(), nullptr, item.get()));
    EXPECT_EQ(log.count("CanAffordBuildDemand needs a building unit"), 1);
}

// The build-demand look-ahead spans the item's metal cost over the arm's
// metal rate, or 1 s when its to_build name does not resolve.
TEST(BuildCondition, BuildDemandLooksAheadOverTheBuildTime)
{
    Brain b;
    SimUnit* builder = b.spawn(kBuilder);
    ASSERT_TRUE(builder);
    BuildConditionList list;
    ky::Ref<BuildCondition> demand = list.acquire(&b.brain, entry("CanAffordBuildDemand"));
    // No energy coming in: the arm's 10 energy a second can be afforded only
    // while the stock (5) stays above -(capacity 100 * (1 - 0.8)) = -20.
    EconomyManager& e = *b.brain.economyManager();
    // Metal is plentiful, so energy alone decides. The figures hold for both asks because nothing
    // ticks in between.
    e.production = {0.0f, 100.0f};
    e.demand = {0.0f, 1.0f};
    e.demandWithQueued = {0.0f, 0.0f};
    e.stored = {5.0f, 50.0f};
    e.storageCapacity = {100.0f, 100.0f};
    AIBuildSpec unresolved = buildSpec(-1);
    unresolved.to_build = "Nothing";
    // Over 1 s the arm takes 10 energy, and 5 - 10 = -5 is above -20, so the build is affordable.
    EXPECT_TRUE(demand->checkCondition(builder, b.planet(), nullptr, b.item(unresolved).get()));  // 1 s
    AIBuildSpec tank = buildSpec(-1);
    tank.to_build = "Tank";  // 50 metal at 5 a second: 10 s
    // Over 10 s it takes 100 energy, and 5 - 100 = -95 is below -20. No base is passed, so the
    // answer for the first item is not reused here.
    EXPECT_FALSE(demand->checkCondition(builder, b.planet(), nullptr, b.item(tank).get()));
}

// Each case changes the fixture's figures, if at all, and asks once. Emptying both the metal store
// and its capacity makes the fraction 0 / 0, a NaN, which passes with != and fails with the other
// operators tried.
TEST(BuildCondition, EconomyTypesMeasureTheEconomy)
{
    struct Case {
        const char* what;
        BuildConditionSpec spec;
        std::function<void(EconomyManager&)> economy;
        bool want;
    } const cases[] = {
        {"no energy demand, production: 2", entry("CurrentEnergyEfficiency", "==", 2),
         [](EconomyManager& e) { e.demand.energy = 0; }, true},
        {"no energy demand, no production: 0", entry("CurrentEnergyEfficiency", "==", 0),
         [](EconomyManager& e) { e.demand.energy = 0, e.production.energy = 0; }, true},
        {"metal efficiency 10 / 5", entry("CurrentMetalEfficiency", ">=", 2), [](EconomyManager&) {}, true},
        {"nothing stored of nothing: NaN < 1", entry("MetalStorageFrac", "<", 1),
         [](EconomyManager& e) { e.storageCapacity.metal = 0, e.stored.metal = 0; }, false},
        {"NaN > 0", entry("MetalStorageFrac", ">", 0),
         [](EconomyManager& e) { e.storageCapacity.metal = 0, e.stored.metal = 0; }, false},
        {"NaN == NaN", entry("MetalStorageFrac", "==", std::numeric_limits<float>::quiet_NaN()),
         [](EconomyManager& e) { e.storageCapacity.metal = 0, e.stored.metal = 0; }, false},
        {"NaN != 0", entry("MetalStorageFrac", "!=", 0),
         [](EconomyManager& e) { e.storageCapacity.metal = 0, e.stored.metal = 0; }, true},
        {"energy half full", entry("EnergyStorageFrac", "==", 0.5f), [](EconomyManager&) {}, true},
        {"metal storage 100 / 10 a second", entry("MetalStorageToProductionRatio", "==", 10),
         [](EconomyManager&) {}, true},
        {"energy storage 1000 / 100 a second", entry("EnergyStorageToProductionRatio", "<", 10),
         [](EconomyManager&) {}, false},
        {"no operator", entry("EnergyStorageFrac", "", 0.5f), [](EconomyManager&) {}, false},
        {"desire energy", entry("DesireEnergy"), [](EconomyManager&) {}, true},
        {"no advanced factory, fact wanted", entry("HaveEcoForAdvanced", "", 0, true), [](EconomyManager&) {},
         false},
        {"no advanced factory, fact not wanted", entry("HaveEcoForAdvanced", "", 0, false),
         [](EconomyManager&) {}, true},
    };
    for (const Case& c : cases) {
        // A new brain for each case restores the figures the case before may have changed.
        Brain b;
        c.economy(*b.brain.economyManager());
        BuildConditionList list;
        spectest::LogCapture log;
        EXPECT_EQ(list.acquire(&b.brain, c.spec)->checkCondition(nullptr, b.planet(), nullptr, nullptr), c.want)
            << c.what;
        if (c.spec.compare0.empty() && std::string(c.spec.test_type) == "EnergyStorageFrac") {
            EXPECT_TRUE(log.contains("Invalid compare type passed into compare()")) << c.what;
        }
    }

    // A spec name that does not resolve makes the drain test invalid.
    Brain b;
    BuildConditionList list;
    BuildConditionSpec drain = entry("CanAffordPotentialDrain");
    drain.string0 = "Nothing";
    ky::Ref<BuildCondition> c = list.acquire(&b.brain, drain);
    // The name is looked up when the condition is asked, and failing to resolve it turns the entry
    // itself invalid, unlike a unit without a build arm, which leaves it valid.
    EXPECT_FALSE(c->checkCondition(nullptr, b.planet(), nullptr, nullptr));
    EXPECT_FALSE(c->valid());
    drain.string0 = "Tank";
    // The changed name makes a different entry, so the list gives a new condition instead of the
    // invalid one.
    EXPECT_TRUE(list.acquire(&b.brain, drain)->checkCondition(nullptr, b.planet(), nullptr, nullptr));
}

// The line needs the debug mark on the entry, the debug mark on the item, --ai-log and --ai-debug.
// The first half has three of them and expects silence; the second adds the fourth.
TEST(BuildCondition, DebugLinesNeedAllFourSwitches)
{
    Brain b;
    BuildConditionSpec spec = kTrue;
    // Set on a copy, so the entry shared by the other tests keeps its debug mark off.
    spec.debug = true;
    AIBuildSpec itemSpec = buildSpec(-1, {{spec}});
    itemSpec.name = "plant";
    itemSpec.debug = true;
    ky::Ref<BuildItem> item = b.item(itemSpec);
    ky::Ref<BaseManager> base(new BaseManager(b.planet(), {0, 0, 500}, 100, 1));
    const std::string line = "plant DesireEnergy true";
    {
        FlagOn aiLog("--ai-log");
        spectest::LogCapture log;
        item->getStatus(b.planet(), nullptr, base.get());
        EXPECT_FALSE(log.contains(line));  // --ai-debug is off
    }
    // The brain copies --ai-debug when it is made.
    FlagOn debug("--ai-debug");
    FlagOn aiLog("--ai-log");
    // This brain must be made after the flag is on; the one above was made without it and could
    // not log the line.
    Brain d;
    ky::Ref<BuildItem> debugItem = d.item(itemSpec);
    spectest::LogCapture log;
    debugItem->getStatus(d.planet(), nullptr, base.get());
    EXPECT_TRUE(log.contains(line));
}

}  // namespace

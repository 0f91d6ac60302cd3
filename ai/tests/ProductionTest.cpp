// The fabber and factory managers, the builder and commander tasks and the
// unit count conditions, on the scenario's world (one army) with build lists
// of each test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "AIScenario.h"
#include "AITestSupport.h"
#include "ai/AIUnitInfo.h"
#include "ai/BuildCondition.h"
#include "ai/BuildItem.h"
#include "ai/FabberManager.h"
#include "ai/FactoryManager.h"
#include "ai/platoons/BuilderTasks.h"
#include "ai/platoons/CommanderTask.h"
#include "ai/platoons/Platoon.h"
#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/StrategicManager.h"
#include "nav/MoveType.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "specs/UnitTypeDB.h"
#include "specs/tests/LogCapture.h"

namespace {

using aitest::FlagOn;
using unittest::ground;

// What a test may change in the scenario before its brains exist: the two build lists as JSON
// text, the number of added fabbers and a hook for further set-up. The default lists hold no
// items, so a test that leaves them alone gives its builders nothing to choose from these two
// files.
struct Lists {
    Lists(std::string fabber = R"({"build_list": []})", std::string factory = R"({"build_list": []})",
          int extraFabbers = 0)
        : fabber(std::move(fabber)), factory(std::move(factory)), extraFabbers(extraFabbers)
    {
    }
    std::string fabber, factory;
    // Counted on top of the fabber the scenario itself places: 9 here makes 10 idle fabbers.
    int extraFabbers;
    std::function<void(SimHarness&)> before;  // after the scenario's own set-up
};

// The scenario's world for one army, its lists replaced.
struct ProductionWorld {
    // Every change goes into the options first, because the harness is constructed from them on
    // the last line; a list or hook altered after that would come too late for the brains.
    explicit ProductionWorld(const Lists& lists)
    {
        AIHarnessOptions o = aiscenario::options(1, 7, 1);
        const std::string dir = aiscenario::aiPath(0);
        // The scenario's own eco and land lists have to go, or their items would stand beside the
        // test's and compete by priority. Tests also take fabberBuilds()[0] to be their own item.
        std::erase_if(o.sim.files, [&](const auto& f) {
            return f.first == dir + "/fabber_builds/eco.json" || f.first == dir + "/factory_builds/land.json";
        });
        o.sim.files.emplace_back(dir + "/fabber_builds/test.json", lists.fabber);
        o.sim.files.emplace_back(dir + "/factory_builds/test.json", lists.factory);
        // A copy of the scenario's hook, taken before the member is overwritten below. Without it
        // the scenario's own set-up would be lost.
        auto before = o.beforeBrains;
        const int extra = lists.extraFabbers;
        // Captures by value, so the stored hook depends neither on the lists argument nor on the
        // local options. The scenario's set-up runs first, then the test's, then the added
        // fabbers.
        o.beforeBrains = [before, extra, more = lists.before](SimHarness& h) {
            before(h);
            // Calling an empty std::function throws, and most tests set no hook.
            if (more)
                more(h);
            // Places the fabbers in rows of five, 4 apart, so that they do not stand on one spot.
            // The row comes from an integer division made before the cast: i = 7 gives column 2
            // and row 1, hence ground(-38, -24).
            for (int i = 0; i < extra; ++i)
                h.spawnUnit(h.world().armies[0].get(), aiscenario::kFabber, ground(-30 - float(i % 5) * 4, -20 - float(i / 5) * 4),
                            true);
        };
        harness = std::make_unique<AIHarness>(o);
    }
    AIBrain& brain() { return *harness->brains()[0]; }
    PlanetManager& pm() { return *brain().planetManagers()[0]; }
    FabberManager& fabbers() { return *pm().fabberManager(); }
    // Gives the first live unit of the spec in the planet manager's order, or null when there is
    // none. With several fabbers in the world it cannot pick a certain one; a test that needs that
    // has to search by something else, such as position.
    SimUnit* unitOf(const char* spec)
    {
        for (uint32_t id : pm().units()) {
            // The manager holds ids, not pointers, so an id may no longer lead to a live unit;
            // hence the null test before the spec is read.
            SimUnit* u = harness->sim().world().getLiveUnit(id);
            if (u && u->spec()->id == spec)
                return u;
        }
        return nullptr;
    }
    int32_t now() { return harness->sim().world().now(); }
    std::unique_ptr<AIHarness> harness;
};

// An assist item without build conditions, so that priority and builder decide between several of
// them. The name goes into the JSON unescaped and must hold no quotes or backslashes.
std::string assistItem(const char* name, int priority)
{
    return std::string(R"({"name": ")") + name + R"(", "task_type": "BuilderAssist", "builders": ["Fabber"],
        "instance_count": -1, "priority": )" + std::to_string(priority) + "}";
}

TEST(FabberManager, TheCommanderGetsItsTaskAndFabbersWaitIdle)
{
    ProductionWorld w(Lists{R"({"build_list": [{"name": "none", "to_build": "Nothing", "builders": ["Fabber", "Commander"],
        "instance_count": -1, "priority": 10}]})"});
    FabberManager& f = w.fabbers();
    SimUnit* commander = w.unitOf(aiscenario::kCommander);
    SimUnit* fabber = w.unitOf(aiscenario::kFabber);
    ASSERT_NE(commander, nullptr);
    // The manager holds both the commander and the fabber, but its idle queue has one entry: the
    // commander went straight to a task of its own.
    ASSERT_EQ(f.units().size(), 2u);
    ASSERT_EQ(f.idleFabbers().size(), 1u);
    EXPECT_EQ(f.idleFabbers()[0].unit, fabber);
    const AIUnitInfo& info = w.brain().getUnitInfo(commander);
    ASSERT_NE(info.platoon, nullptr);
    EXPECT_EQ(info.platoon->taskType(), PlatoonTaskType::Commander);
    EXPECT_NE(dynamic_cast<PlatoonCommanderTask*>(info.platoon->task()), nullptr);
    // The waiting fabber already has a platoon to itself. The builder tasks rely on this, as they
    // end at once on a platoon of two.
    EXPECT_EQ(w.brain().getUnitInfo(fabber).platoon->numUnits(), 1u);
    // A fabber is not a pool unit.
    EXPECT_EQ(w.pm().platoonManager()->unassignedPool()->numUnits(), 0u);
    // Handed back, the commander queues like any fabber.
    f.takeUnit(commander);
    EXPECT_EQ(f.idleFabbers().size(), 2u);
}

TEST(FabberManager, ThePassEvaluatesEightDueFabbersAtMost)
{
    // Nothing is eligible (no base has room for an unnamed structure): every
    // evaluated fabber waits 5 s.
    ProductionWorld w(Lists{R"({"build_list": [{"name": "none", "to_build": "Nothing", "builders": ["Fabber"],
        "instance_count": -1, "priority": 10}]})",
                       "", 9});
    FabberManager& f = w.fabbers();
    ASSERT_EQ(f.idleFabbers().size(), 10u);
    f.processIdleFabbers();
    // The clock does not move between the two passes, so this one value serves for both: eight
    // entries carry it after the first pass and ten after the second.
    const int32_t later = w.now() + FabberManager::kRetryMs;
    EXPECT_EQ(std::count_if(f.idleFabbers().begin(), f.idleFabbers().end(),
                            [&](const auto& e) { return e.nextTime == later; }),
              8);
    // A nextTime of 0 marks the entries the first pass did not reach. They are still due, while
    // the other eight now wait.
    EXPECT_EQ(std::count_if(f.idleFabbers().begin(), f.idleFabbers().end(),
                            [](const auto& e) { return e.nextTime == 0; }),
              2);
    // Not yet due: the next pass takes the other two only.
    f.processIdleFabbers();
    EXPECT_EQ(std::count_if(f.idleFabbers().begin(), f.idleFabbers().end(),
                            [&](const auto& e) { return e.nextTime == later; }),
              10);
}

TEST(FabberManager, ResultsAreTheEligibleItemsOfTheHighestPriority)
{
    // Two items share the top priority and one lies below it. The lower one must be missing from
    // the results altogether, not just come last.
    ProductionWorld w(Lists{R"({"build_list": [)" + assistItem("a", 90) + ", " + assistItem("b", 90) + ", " +
                       assistItem("c", 50) + "]}"});
    std::vector<BuildItem*> items;
    std::vector<BaseManager*> bases;
    ASSERT_TRUE(w.fabbers().findItemsToBuild(w.unitOf(aiscenario::kFabber), items, bases));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->spec().name, "a");
    EXPECT_EQ(items[1]->spec().name, "b");
    // The two vectors run in parallel: bases[i] is the base for which items[i] was found eligible.
    EXPECT_EQ(bases[0], w.pm().mainBase());
    // The commander builds no item that does not name it.
    items.clear();
    // Both vectors are emptied before they are used again, so that nothing from the fabber's
    // answer can be taken for the commander's.
    bases.clear();
    EXPECT_FALSE(w.fabbers().findItemsToBuild(w.unitOf(aiscenario::kCommander), items, bases));
}

TEST(FabberManager, TheCommanderRuleWithoutAMainBaseMakesNothingEligible)
{
    ProductionWorld w(Lists{R"({"build_list": [{"name": "a", "task_type": "BuilderAssist", "builders": ["Commander"],
        "instance_count": -1, "priority": 90}]})"});
    SimUnit* commander = w.unitOf(aiscenario::kCommander);
    std::vector<BuildItem*> items;
    std::vector<BaseManager*> bases;
    // The control: with a main base the item is eligible for the commander. The refusal at the end
    // is therefore due to the missing base and not to the item.
    ASSERT_TRUE(w.fabbers().findItemsToBuild(commander, items, bases));
    EXPECT_EQ(bases[0], w.pm().mainBase());
    w.pm().mainBase()->activityState = BaseManager::kDeactivated;
    w.pm().setMainBase(nullptr);
    items.clear();
    bases.clear();
    EXPECT_FALSE(w.fabbers().findItemsToBuild(commander, items, bases));
}

// The delay is minimum + draw mod (maximum - minimum + 1), which makes both ends reachable. With
// 2000..5000 the divisor is 3001: a draw of 3000 gives 2000 + 3000 = 5000, and a draw of 3001
// wraps to 0 and gives 2000.
TEST(FactoryManager, AnIdleFactoryWaitsOutThePersonalitysDelay)
{
    struct Case {
        float min, max;
        uint32_t draw;
        // Relative to the current time, which the loop passes as 1000; an after of 0 means the
        // factory is due immediately.
        int32_t after;
    } cases[] = {
        {2000, 2000, 7, 2000},     // equal: exactly the maximum
        {2000, 5000, 0, 2000},     // the range's ends, inclusive
        {2000, 5000, 3000, 5000},  // 3000 mod 3001
        {2000, 5000, 3001, 2000},
        {-1, 5000, 9, 0},          // a negative minimum: at once
        {5000, 2000, 9, 0},        // maximum below minimum: at once
        {0, 3e9f, 2147483646u, 2147483647 - 1000},  // saturated, not wrapped
    };
    // In the last row the draw of 2147483646 lies inside the range, but adding the time of 1000
    // would pass the largest int32_t. The end must stay at 2147483647, as a wrapped sum would be
    // negative and long past.
    for (const Case& c : cases)
        EXPECT_EQ(FactoryManager::idleDelayEnd(1000, c.min, c.max, c.draw), 1000 + c.after) << c.min << ".." << c.max;
}

TEST(FactoryManager, AFactoryBuildsOneOfTheTopItemsAndPostsTheOrder)
{
    const char* list = R"({"build_list": [
        {"name": "tank a", "to_build": "Tank", "builders": ["Factory"], "instance_count": -1, "priority": 60},
        {"name": "tank b", "to_build": "Tank", "builders": ["Factory"], "instance_count": -1, "priority": 60},
        {"name": "fabber", "to_build": "Fabber", "builders": ["Factory"], "instance_count": -1, "priority": 40}]})";
    ProductionWorld w(Lists{R"({"build_list": []})", list});
    SimUnit* factory = w.unitOf(aiscenario::kFactory);
    FactoryManager* m = w.pm().mainBase()->factoryManager();
    ASSERT_EQ(m->units().size(), 1u);
    ASSERT_EQ(m->idleFactories().size(), 1u);
    // Drops whatever was posted during set-up, so that the count of one further down belongs to
    // this pass alone.
    w.brain().takePosted();
    m->processIdleFactories();
    EXPECT_TRUE(m->idleFactories().empty());
    const AIUnitInfo& info = w.brain().getUnitInfo(factory);
    ASSERT_NE(info.buildItem(), nullptr);
    // The priority is compared and not the name, since either of the two tank items may be drawn.
    // The fabber item at 40 may not.
    EXPECT_EQ(info.buildItem()->spec().priority, 60u);
    // One posted order: the factory's build queue gets the tank.
    std::vector<ky::Task> posted = w.brain().takePosted();
    ASSERT_EQ(posted.size(), 1u);
    // A posted order is a closure that has no effect on the sim until it is run; the harness is
    // not ticked here, so the test runs it by hand.
    posted[0]();
    // Idle again: queued after the delay, its assignment over.
    m->onUnitIdle(factory);
    // info is a reference to the brain's own record, so it shows the assignment being cleared
    // without another lookup.
    EXPECT_EQ(info.buildItem(), nullptr);
    ASSERT_EQ(m->idleFactories().size(), 1u);
}

TEST(BuildTask, APathOfThreeWaypointsWalksTwoAndAppendsTheBuild)
{
    ProductionWorld w(Lists{R"({"build_list": [{"name": "energy", "to_build": "Energy", "builders": ["Fabber"],
        "instance_count": -1, "priority": 10}]})"});
    SimUnit* fabber = w.unitOf(aiscenario::kFabber);
    AIUnitInfo& info = w.brain().getUnitInfo(fabber);
    Platoon* p = info.platoon;
    // The assignment is made by hand, standing in for a pass of the fabber manager. It must be
    // there before the task runs, as the base and the item to build come from it.
    info.setBuildAssignment(w.pm().mainBase(), w.brain().fabberBuilds()[0].get(), {});
    auto task = std::make_unique<PlatoonBuildTask>(p);
    // The platoon takes ownership of the task below, so a plain pointer is kept to go on examining
    // it. It is good for as long as the platoon keeps this task.
    PlatoonBuildTask* t = task.get();
    p->setTask(PlatoonTaskType::Build, std::move(task));
    // Puts the task into its waiting state without a real request, so that the test can deliver a
    // path of its own choosing.
    t->state = PlatoonBuildTask::AwaitPath;
    EXPECT_EQ(t->tick(), 300);  // no answer yet
    // Empties the queue before the path arrives, so that the three orders counted below are those
    // of the next tick.
    w.brain().takePosted();
    t->onPathDone({ground(-30, 0), ground(-20, 0), ground(-10, 0)});
    // The answer posts no order itself; it makes the task due at once, and the next tick does the
    // posting. Otherwise the fabber would stand out the rest of its 300 wait.
    EXPECT_EQ(t->nextTickTime, 0);
    EXPECT_EQ(t->tick(), 10);
    EXPECT_EQ(t->state, PlatoonBuildTask::Building);
    std::vector<ky::Task> posted = w.brain().takePosted();
    // The third waypoint gets no move of its own, because the build order takes its place at the
    // end of the route.
    ASSERT_EQ(posted.size(), 3u);  // two moves and the build
    for (ky::Task& order : posted)
        order();
    // The unit map's energy plant has no site chosen here, so the build is
    // refused by the sim; the moves stand, the second appended.
    const auto& orders = fabber->orderHandler->orders;
    ASSERT_GE(orders.size(), 2u);
    EXPECT_EQ(orders[0]->kind(), OrderKind::Move);
    EXPECT_EQ(orders[0]->getTarget().position, ground(-30, 0));
    EXPECT_EQ(orders[1]->getTarget().position, ground(-20, 0));
}

TEST(BuildTask, APathCostsTheNetHostileThreatTheMovementTypesFear)
{
    // An enemy tank on the radar of ours: a contact, whose guessed threat
    // is surface and air.
    constexpr const char* kRadar = "/qv/units/production_test_radar.json";
    AIHarnessOptions o = aitest::aiWorld(1, 1, {{kRadar, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100,
        "recon": {"observer": {"items": [{"radius": 200, "channel": "radar"}]}}})"}});
    // The enemy army and both units have to be placed before the brains exist, so the hook is set
    // before the harness is constructed.
    o.beforeBrains = [&](SimHarness& s) {
        SimArmy* enemy = s.addArmy("enemy");
        s.spawnUnit(s.world().armies[0].get(), kRadar, ground(0, 0), true);
        s.spawnUnit(enemy, unittest::kTank, ground(10, 0), true);
    };
    AIHarness h(o);
    PlanetManager& pm = *h.brains()[0]->planetManagers()[0];
    // The influence map is read after a full update has run with the contact in it. Waiting for
    // the counter to change avoids relying on how many ticks an update takes.
    const int64_t before = pm.fullUpdates;
    while (pm.fullUpdates == before)
        h.tick();
    InfluenceMap& map = *pm.strategicManager()->influenceMap();
    const ky::Vec3<float> at = ground(10, 0);
    const float radius = 5;
    // The net threat of one kind is the reading for 0 less the reading for 2. The expected costs
    // are built from the same readings, so the test does not depend on the threat values of the
    // tank.
    const auto net = [&](InfluenceType t) {
        return map.getThreatForPosition(at, radius, 0, t) - map.getThreatForPosition(at, radius, 2, t);
    };
    // Guards the table: if these nets were 0, the land and air rows would expect 0 and pass even
    // for a cost that ignores threat.
    ASSERT_GT(net(InfluenceType::AntiSurface), 0.0f) << "the contact threatens the ground";
    ASSERT_GT(net(InfluenceType::AntiAir), 0.0f) << "and the air";
    using M = MoveType;
    struct Case {
        const char* name;
        std::set<uint8_t> moveTypes;
        float expected;
    } cases[] = {
        {"land", {uint8_t(M::LandSmall)}, 2 * net(InfluenceType::AntiSurface)},
        {"amphibious", {uint8_t(M::Amphibious)}, 2 * net(InfluenceType::AntiSurface)},
        {"hover fears nothing", {uint8_t(M::Hover)}, 0},
        {"air", {uint8_t(M::Air)}, 2 * net(InfluenceType::AntiAir)},
        {"all four", {uint8_t(M::LandSmall), uint8_t(M::Air), uint8_t(M::Orbital), uint8_t(M::Underwater)},
         2 * std::max(0.0f, net(InfluenceType::AntiSurface) + net(InfluenceType::AntiAir) +
                                net(InfluenceType::AntiOrbital) + net(InfluenceType::AntiSub))},
    };
    // The cost is twice the net of the kinds the movement types fear, added up first and held at 0
    // after that. Nets of 3 surface and 3 air with nothing orbital or sub would cost 2 * (3 + 3) =
    // 12 for all four types, 6 for land alone and 0 for hover.
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(PlatoonBuildTask::pathCost(map, c.moveTypes, at, radius), c.expected) << c.name;
    // Where no hostile threat reaches, the cost is 0.
    EXPECT_EQ(PlatoonBuildTask::pathCost(map, {uint8_t(M::LandSmall)}, ground(-60, 0), radius), 0.0f);
}

TEST(BuildTask, AFarSiteWaitsForThePathRequestAndDroppingTheTaskCancelsIt)
{
    // A count cannot be below 0, so this condition never holds and the manager will not hand the
    // item out. The test gives it to the far fabber itself.
    Lists l{R"({"build_list": [{"name": "extractor", "to_build": "Extractor", "builders": ["Fabber"],
        "instance_count": -1, "priority": 10, "build_conditions": [[{"test_type": "UnitCountOnPlanet",
        "unit_type_string0": "Structure", "compare0": "<", "value0": 0, "boolean": true}]]}]})"};
    // Far round the planet from the base's metal spots.
    l.before = [](SimHarness& h) {
        h.spawnUnit(h.world().armies[0].get(), aiscenario::kFabber, ground(250, 0), true);
    };
    ProductionWorld w(l);
    StrategicManager& strategy = *w.pm().strategicManager();
    SimUnit* far = nullptr;
    for (uint32_t id : w.pm().units()) {
        SimUnit* u = w.harness->sim().world().getLiveUnit(id);
        // Two fabbers share the spec, so position tells them apart: the one placed by the hook
        // lies beyond x = 60. unitOf would return whichever comes first.
        if (u && u->spec()->id == aiscenario::kFabber && u->getPosition(w.now()).x > 60)
            far = u;
    }
    ASSERT_NE(far, nullptr);
    AIUnitInfo& info = w.brain().getUnitInfo(far);
    Platoon* p = info.platoon;
    ASSERT_NE(p, nullptr);
    // The base's site store fills over the first ticks; the list's item is
    // never eligible, so the far fabber stays where it is, idle.
    w.harness->tick(100);
    // Requests of other origin may already be queued, so the test compares with this number and
    // does not expect an empty queue.
    const size_t queuedBefore = strategy.queuedPathRequests();
    {
        // The inner block ends the first task's life at its closing brace. Its destructor has to
        // withdraw the request, or an answer could later reach a task that is gone.
        info.setBuildAssignment(w.pm().mainBase(), w.brain().fabberBuilds()[0].get(), {});
        PlatoonBuildTask dropped(p);
        EXPECT_EQ(dropped.tick(), 300);
        EXPECT_EQ(dropped.state, PlatoonBuildTask::AwaitPath);
        EXPECT_EQ(strategy.queuedPathRequests(), queuedBefore + 1);
    }
    EXPECT_EQ(strategy.queuedPathRequests(), queuedBefore) << "the task's end cancels its request";

    // Assigned anew, so that the second task does not depend on what the first one left in the
    // unit's record.
    info.setBuildAssignment(w.pm().mainBase(), w.brain().fabberBuilds()[0].get(), {});
    PlatoonBuildTask t(p);
    EXPECT_EQ(t.tick(), 300);
    ASSERT_NE(t.pathRequest(), nullptr);
    w.brain().takePosted();
    // Works the request off directly, without ticking the world, so neither the far fabber nor the
    // clock moves meanwhile. A nextTickTime of 0 is the sign that the path has arrived; the bound
    // of 1000 keeps a request without an answer from hanging the test.
    for (int i = 0; i < 1000 && t.nextTickTime != 0; ++i)
        strategy.processPathRequests();
    ASSERT_EQ(t.nextTickTime, 0) << "the path answered";
    EXPECT_EQ(t.tick(), 10);
    EXPECT_EQ(t.state, PlatoonBuildTask::Building);
    // Once answered, the task lets go of its request, so its end has nothing left to cancel.
    EXPECT_EQ(t.pathRequest(), nullptr);
    // Moves along the route (when it has more than the destination), then
    // the build.
    std::vector<ky::Task> posted = w.brain().takePosted();
    ASSERT_FALSE(posted.empty());
    for (ky::Task& order : posted)
        order();
    const auto& orders = far->orderHandler->orders;
    ASSERT_FALSE(orders.empty());
    // The build must come last, since the moves before it bring the fabber to the site. Unlike in
    // the hand-made path above, the sim accepts the order here.
    EXPECT_EQ(orders.back()->kind(), OrderKind::Build);
}

TEST(BuildTask, APlatoonOfTwoEndsAtOnceAndSaysSo)
{
    // The flag and the capture come before the world and last until the end of the test, so the
    // messages of all three ticks are still there to be searched.
    FlagOn aiLog("--ai-log");
    spectest::LogCapture log;
    ProductionWorld w(Lists{});
    ky::Ref<Platoon> p = w.pm().platoonManager()->createPlatoon();
    // Fabber and commander are each a valid builder alone. Together they make a platoon of two,
    // which is what the tasks refuse.
    p->addUnits({w.unitOf(aiscenario::kFabber), w.unitOf(aiscenario::kCommander)}, 1);
    PlatoonBuildTask build(p.get());
    PlatoonAreaBuildTask area(p.get());
    PlatoonBuilderAssistTask assist(p.get());
    // The answer -1 ends the task, whereas 300 would mean waiting and trying again. A platoon of
    // two would not become fit by waiting.
    EXPECT_EQ(build.tick(), -1);
    EXPECT_EQ(area.tick(), -1);
    EXPECT_EQ(assist.tick(), -1);
    EXPECT_FALSE(p->transferring);
    for (const char* name : {"PlatoonBuildTask", "PlatoonAreaBuildTask", "PlatoonBuilderAssistTask"})
        EXPECT_TRUE(log.contains(std::string(name) + ": This task currently only supports 1 fabber per task."))
            << name;
}

TEST(CommanderTask, DangerNeedsAThreatOrLowHealth)
{
    struct Case {
        float threat, own, health;
        bool danger;
    } cases[] = {
        {50, 100, 1.0f, true},     // half its own threat
        {49, 100, 1.0f, false},
        {0, 100, 0.35f, true},     // no threat, low health
        {0, 100, 0.36f, false},
        {1, 100, 0.45f, true},     // some threat, health 0.45
        {0, 0, 1.0f, false},       // no threat is no danger, whatever its own
    };
    // The limits are inclusive: 50 against 100 is exactly half and dangerous, 49 is not, and
    // health 0.35 is dangerous where 0.36 is not. Some threat raises the health limit, so 1
    // against 100 at 0.45 counts. The last row needs the test for a threat above 0, as 0 is also
    // half of 0.
    for (const Case& c : cases)
        EXPECT_EQ(PlatoonCommanderTask::isDangerous(c.threat, c.own, c.health), c.danger)
            << c.threat << " / " << c.own << " at " << c.health;
}

TEST(CommanderTask, TheCommanderBuildsTheFactoryAtTheMainBase)
{
    // The world starts with one factory, so the condition of fewer than 2 holds until the
    // commander has added the second. After that it closes the item, which is why the final count
    // is exactly 2.
    ProductionWorld w(Lists{R"({"build_list": [{"name": "factory", "to_build": "Factory", "builders": ["Commander"],
        "instance_count": 1, "priority": 90, "build_conditions": [[{"test_type": "UnitCountOnPlanet",
        "unit_type_string0": "Structure & Factory", "compare0": "<", "value0": 2, "boolean": true}]]}]})"});
    SimUnit* commander = w.unitOf(aiscenario::kCommander);
    auto* task = dynamic_cast<PlatoonCommanderTask*>(w.brain().getUnitInfo(commander).platoon->task());
    ASSERT_NE(task, nullptr);
    bool built = false;
    // Stops at the first tick that shows the task building; 600 ticks are the limit for choosing
    // the item and getting there.
    for (int i = 0; i < 600 && !built; ++i) {
        w.harness->tick();
        built = task->state() == PlatoonCommanderTask::Building;
    }
    EXPECT_TRUE(built);
    // Seeing the building state proves no more than the start, so the world runs on to let the
    // factory be finished and counted.
    w.harness->tick(600);
    UnitTypeDB& db = *w.brain().armyUnitTypeDB();
    EXPECT_EQ(w.harness->sim().world().armies[0]->countUnitsOfTypes(db.evalExpressionCached("Structure & Factory"),
                                                                   true, nullptr),
              2);
}

// With a lander in the pool and a build item that sends the commander to a
// planet without presence, the commander's task finds the empty planet
// across the system and its landing position, boards the lander, flies
// there and founds the main base it lands at.
TEST(CommanderTask, TheCommanderRidesALanderToAPlanetWithoutPresence)
{
    aiscenario::Variant two;
    two.planets = 2;
    AIHarnessOptions o = aiscenario::options(1, 7, 1, two);
    const std::string dir = aiscenario::aiPath(0);
    // Edits the spec and list texts in place, by reference, before the harness is made from them.
    for (auto& [path, text] : o.sim.files) {
        // The new members go in before the last closing brace and begin with a comma, which keeps
        // the JSON valid as long as the object already has a member.
        if (path == aiscenario::kCommander) {
            // A commander that rides landers.
            text.insert(text.rfind('}'), R"(, "attachable": {"offsets": {"carried": [0, 0, 1]}},
                "transportable": {"size": 1})");
        } else if (path == aiscenario::kLander) {
            // This has to match the lander's text character for character. If it is not found,
            // replace is given npos as its position and throws, so a changed scenario spec fails
            // loudly here.
            const std::string from = R"("transportable_unit_types": "Fabber")";
            text.replace(text.find(from), from.size(), R"("transportable_unit_types": "Fabber | Commander")");
        } else if (path == dir + "/fabber_builds/eco.json") {
            text = R"({"build_list": [{"name": "leave", "to_build": "Commander", "builders": ["Commander"],
                "task_type": "TransportToPlanet", "instance_count": 1, "priority": 95, "build_conditions": [[
                {"test_type": "PlanetWithoutPresence", "boolean": true}]]}]})";
        }
    }
    // The scenario's transfer list would offer other items for moving between planets. Without it,
    // the commander's journey comes from the item above.
    std::erase_if(o.sim.files, [&](const auto& f) { return f.first == dir + "/fabber_builds/transfer.json"; });
    AIHarness h(o);
    AIBrain& brain = *h.brains()[0];
    SimPlanet* far = h.sim().world().planets[1].get();
    SimUnit* commander = nullptr;
    for (uint32_t id : brain.planetManagers()[0]->units())
        if (SimUnit* u = h.sim().world().getLiveUnit(id); u && u->spec()->id == aiscenario::kCommander)
            commander = u;
    ASSERT_NE(commander, nullptr);
    auto* task = dynamic_cast<PlatoonCommanderTask*>(brain.getUnitInfo(commander).platoon->task());
    ASSERT_NE(task, nullptr);
    bool boarded = false;
    for (int i = 0; i < 3000 && commander->planet() != far; ++i) {
        h.tick();
        // Remembers the state once seen, because the transfer is a passing phase that may be over
        // by the time the loop ends.
        boarded = boarded || task->state() == PlatoonCommanderTask::TransferByLander;
    }
    // Arriving is not enough: the commander must have come by way of the lander state.
    EXPECT_TRUE(boarded) << h.sim().world().now();
    ASSERT_EQ(commander->planet(), far) << "the commander never reached the empty planet";
    PlanetManager* there = brain.planetManagerFor(far);
    // The planet starts without presence, so a live main base there shows that the landing also
    // founded a base, not just that the unit changed planets.
    ASSERT_NE(there, nullptr);
    ASSERT_NE(there->mainBase(), nullptr);
    EXPECT_TRUE(there->mainBase()->isLive());
}

// Unit count conditions, each on a fresh condition of its own entry.
TEST(UnitCountConditions, CountsRatiosAndRefusedEntries)
{
    FlagOn aiLog("--ai-log");
    spectest::LogCapture log;
    ProductionWorld w(Lists{R"({"build_list": [{"name": "none", "to_build": "Nothing", "builders": ["Commander"],
        "instance_count": -1, "priority": 10}]})"});
    AIBrain& brain = w.brain();
    // Gives back the answer and the validity as a pair, because a false answer can mean two
    // things: the condition was asked and does not hold, or its entry was refused. The unit may be
    // left null, as it is for the whole table below.
    auto check = [&](const std::string& json, SimUnit* unit = nullptr) {
        BuildConditionSpec spec;
        BuildConditionSpec::parse(spec, ky::Json::parse(json));
        ky::Ref<BuildCondition> c = new BuildCondition(&brain, spec);
        const bool result = c->performConditionCheck(unit, &w.pm(), w.pm().mainBase(), nullptr);
        // Validity is read after the check, so that an entry refused during the check shows up
        // too.
        return std::pair<bool, bool>(result, c->valid());
    };
    struct Case {
        const char* json;
        bool result, valid;
    } cases[] = {
        // Two mobile builders (commander, fabber) over no tanks: 2, not infinity.
        {R"({"test_type": "UnitRatio", "unit_type_string0": "Mobile", "unit_type_string1": "Tank",
             "compare0": "==", "value0": 2})", true, true},
        {R"({"test_type": "UnitCount", "unit_type_string0": "Structure", "compare0": "==", "value0": 1})", true, true},
        {R"({"test_type": "UnitCountOnPlanet", "unit_type_string0": "Fabber", "compare0": ">", "value0": 0})", true,
         true},
        {R"({"test_type": "UnitPoolCount", "unit_type_string0": "Tank", "compare0": "==", "value0": 0})", true, true},
        {R"({"test_type": "UnitCountInBase", "unit_type_string0": "Mobile", "compare0": ">=", "value0": 2})", true,
         true},
        // Radius 100 over 50: a limit of 2; one structure is below it.
        {R"({"test_type": "UnitCountPerPlanetRadius", "unit_type_string0": "Structure", "compare0": "<",
             "value0": 50})", true, true},
        {R"({"test_type": "UnitCountPerPlanetRadius", "unit_type_string0": "Structure", "compare0": "<",
             "value0": 0})", false, false},
        {R"({"test_type": "UnitCountPerPlanetRadius", "unit_type_string0": "Structure", "compare0": "<",
             "value0": 1e-30})", false, false},
        {R"({"test_type": "UnitCountAroundBase", "string0": "Friend", "compare0": ">", "value0": 10})", false, false},
        // The scenario's fabber is of no ground or air kind: none counts.
        {R"({"test_type": "MetMinBasicFabberCount", "boolean": true})", false, true},
        {R"({"test_type": "MetMinBasicFabberCount", "boolean": false})", true, true},
    };
    // The per-radius limit is the planet's radius divided by value0. A divisor of 1e-30 is refused
    // just as 0 is: 100 / 1e-30 is 1e32, far beyond any unit count. The two fabber rows differ in
    // the boolean alone, which turns the same finding from false to true while both stay valid.
    for (const Case& c : cases) {
        const auto [result, valid] = check(c.json);
        EXPECT_EQ(result, c.result) << c.json;
        EXPECT_EQ(valid, c.valid) << c.json;
    }
    EXPECT_TRUE(log.contains("BuildCondition: UnitCountPerPlanetRadius cannot divide"));
    EXPECT_TRUE(log.contains("BuildCondition: Unknown alliance type Friend"));

    // OnTaskType reads the building unit's platoon.
    SimUnit* commander = w.unitOf(aiscenario::kCommander);
    // The commander's task makes the first check true. "Build" is a known task type that does not
    // match, so the answer is plainly false; "Bogus" names no type, so there the validity is
    // tested and not the answer.
    EXPECT_TRUE(check(R"({"test_type": "OnTaskType", "string0": "Commander", "boolean": true})", commander).first);
    EXPECT_FALSE(check(R"({"test_type": "OnTaskType", "string0": "Build", "boolean": true})", commander).first);
    EXPECT_FALSE(check(R"({"test_type": "OnTaskType", "string0": "Bogus", "boolean": true})", commander).second);
}

}  // namespace

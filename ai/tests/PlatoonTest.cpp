// Platoons: membership and the unit records that borrow them, position,
// orders posted through the brain, tasks and their schedule, and the
// platoon manager's forming, ticking and dropping of platoons.
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "ai/AIBrain.h"
#include "ai/AIUnitInfo.h"
#include "ai/BuildItem.h"
#include "ai/PlanetManager.h"
#include "ai/platoons/Platoon.h"
#include "ai/platoons/PlatoonManager.h"
#include "ai/platoons/PlatoonTask.h"
#include "AITestSupport.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/tests/LogCapture.h"

namespace {

using aitest::FlagOn;
using unittest::ground;

constexpr const char* kWalker = "/qv/units/platoon_walker.json";
constexpr const char* kWader = "/qv/units/platoon_wader.json";

// One AI army with `count` walkers (land-small) spread along x, and the
// platoon data given.
struct PlatoonWorld {
    explicit PlatoonWorld(int walkers, std::vector<std::pair<std::string, std::string>> data = {}, int waders = 0)
    {
        data.emplace_back(kWalker, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land", "UNITTYPE_Tank"],
            "max_health": 100, "build_metal_cost": 50, "mesh_bounds": [4, 4, 4], "physics": {"radius": 2},
            "command_caps": ["ORDER_Move", "ORDER_Patrol", "ORDER_Attack", "ORDER_Assist"],
            "navigation": {"type": "land-small", "move_speed": 10}})");
        data.emplace_back(kWader, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land", "UNITTYPE_Bot"],
            "max_health": 100, "build_metal_cost": 50, "mesh_bounds": [4, 4, 4], "physics": {"radius": 2},
            "command_caps": ["ORDER_Move"], "navigation": {"type": "amphibious-large", "move_speed": 10}})");
        data.emplace_back("/qv/units/unit_list.json",
                          std::string(R"({"units": [")") + kWalker + R"(", ")" + kWader + R"("]})");
        AIHarnessOptions o = aitest::aiWorld(1, 1, std::move(data));
        o.beforeBrains = [walkers, waders](SimHarness& h) {
            for (int i = 0; i < walkers; ++i)
                h.spawnUnit(h.world().armies[0].get(), kWalker, ground(float(i) * 6.0f - 20.0f, 0), true);
            for (int i = 0; i < waders; ++i)
                h.spawnUnit(h.world().armies[0].get(), kWader, ground(float(i) * 6.0f + 30.0f, 10), true);
        };
        harness = std::make_unique<AIHarness>(o);
    }
    AIBrain& brain() { return *harness->brains()[0]; }
    PlanetManager& planetManager() { return *brain().planetManagers()[0]; }
    PlatoonManager& platoons() { return *planetManager().platoonManager(); }
    SimArmy& army() { return *harness->sim().world().armies[0]; }
    std::vector<SimUnit*> units()
    {
        std::vector<SimUnit*> out;
        for (uint32_t id : planetManager().units())
            out.push_back(harness->sim().world().getLiveUnit(id));
        return out;
    }
    // The brain's posts run now, as the update queue would run them.
    size_t runPosted()
    {
        std::vector<ky::Task> posted = brain().takePosted();
        for (ky::Task& t : posted)
            t();
        return posted.size();
    }

    std::unique_ptr<AIHarness> harness;
};

// A task that answers from a script, then its last answer for ever.
class ScriptedTask : public PlatoonTask {
public:
    ScriptedTask(Platoon* platoon, std::vector<int32_t> answers, int* finished = nullptr)
        : PlatoonTask(platoon), answers(std::move(answers)), finished(finished)
    {
    }
    int32_t tick() override
    {
        ++ticks;
        const int32_t r = answers[std::min(next, answers.size() - 1)];
        ++next;
        return r;
    }
    void finish(bool) override
    {
        if (finished)
            ++*finished;
    }
    std::vector<int32_t> answers;
    size_t next = 0;
    int ticks = 0;
    int* finished;
};

std::vector<size_t> squadSizes(const Platoon& p)
{
    std::vector<size_t> out;
    for (const auto& s : p.squads())
        out.push_back(s->units.size());
    return out;
}

TEST(Platoon, SquadTypesOfMoreThanOneBitOrPastSuicideJoinGeneral)
{
    PlatoonWorld w(4);
    const std::vector<SimUnit*> u = w.units();
    ky::Ref<Platoon> p = w.platoons().createPlatoon();
    struct Case {
        int32_t type;
        int32_t squad;
    } cases[] = {{3, 1}, {256, 1}, {0, 1}, {4, 4}, {-1, 1}};
    for (const Case& c : cases) {
        p->addUnit(u[0], c.type);
        Platoon::Squad* s = nullptr;
        for (const auto& q : p->squads())
            if (q->squadType == c.squad)
                s = q.get();
        ASSERT_NE(s, nullptr) << c.type;
        EXPECT_EQ(s->units.back().get(), u[0]) << c.type;
    }
    // General was made once and took four references; one removal takes one
    // from each squad.
    EXPECT_EQ(squadSizes(*p), (std::vector<size_t>{4, 1}));
    p->removeUnit(u[0]);
    EXPECT_EQ(squadSizes(*p), (std::vector<size_t>{3, 0}));
    p->removeUnits({u[0]});
    EXPECT_EQ(p->numUnits(), 0u);
    EXPECT_FALSE(p->hasTypedUnits());
}

// A unit's record borrows its platoon: every way out of the platoon clears
// it, so no record names a platoon that has gone.
TEST(Platoon, AUnitsRecordForgetsThePlatoonItLeaves)
{
    PlatoonWorld w(3);
    const std::vector<SimUnit*> u = w.units();
    PlatoonManager& m = w.platoons();
    auto platoonOf = [&](SimUnit* unit) { return w.brain().getUnitInfo(unit).platoon; };
    // The pool never lends itself.
    EXPECT_EQ(m.unassignedPool()->numUnits(), 0u);  // no templates: nothing is usable
    m.unassignedPool()->addUnit(u[0], -1);
    EXPECT_EQ(platoonOf(u[0]), nullptr);

    ky::Ref<Platoon> a = m.createPlatoon();
    a->addUnits(u, 1);
    for (SimUnit* unit : u)
        EXPECT_EQ(platoonOf(unit), a.get());
    a->removeUnit(u[0]);
    EXPECT_EQ(platoonOf(u[0]), nullptr);

    ky::Ref<Platoon> b = m.createPlatoon();
    a->transferUnitsTo(*b, 2);
    EXPECT_EQ(platoonOf(u[1]), b.get());
    EXPECT_EQ(squadSizes(*a), (std::vector<size_t>{0}));  // squads stay, empty
    EXPECT_EQ(squadSizes(*b), (std::vector<size_t>{2}));
    EXPECT_EQ(b->squads()[0]->squadType, 2);

    m.disbandPlatoon(b.get());
    EXPECT_EQ(platoonOf(u[1]), nullptr);
    EXPECT_EQ(platoonOf(u[2]), nullptr);
    EXPECT_EQ(m.unassignedPool()->numUnits(), 3u);
    // Still listed until the next drop of empty platoons.
    EXPECT_EQ(m.platoons().size(), 2u);
    m.removeEmptyPlatoons();
    EXPECT_TRUE(m.platoons().empty());

    {
        ky::Ref<Platoon> held = new Platoon(&m);
        held->addUnit(u[2], 1);
        EXPECT_EQ(platoonOf(u[2]), held.get());
    }
    EXPECT_EQ(platoonOf(u[2]), nullptr);
}

TEST(Platoon, PositionIsTheUnitNearestTheMeanOrTheFirstWithoutACommonMoveType)
{
    PlatoonWorld w(3, {}, 1);
    std::vector<SimUnit*> u = w.units();
    ASSERT_EQ(u.size(), 4u);
    const int32_t now = w.harness->sim().world().now();
    ky::Ref<Platoon> p = w.platoons().createPlatoon();
    EXPECT_EQ(p->position(), (ky::Vec3<float>{}));
    // Walkers at x = -20, -14, -8: the middle one is nearest their mean.
    p->addUnits({u[0], u[1], u[2]}, 1);
    EXPECT_EQ(p->position(), u[1]->getPosition(now));
    // Land-small and amphibious-large share no movement type.
    ky::Ref<Platoon> mixed = w.platoons().createPlatoon();
    mixed->addUnits({u[3], u[0], u[1]}, 1);
    EXPECT_EQ(mixed->position(), u[3]->getPosition(now));
    EXPECT_EQ(mixed->positionAndDiameter().first, u[3]->getPosition(now));
    // Unarmed units: no mean range, which fails every comparison.
    EXPECT_TRUE(std::isnan(p->avgMaxWeaponRangeForLayers()));
    EXPECT_EQ(p->maxWeaponRange(), 0.0f);
}

TEST(Platoon, ChangingToAPlanetWithoutAManagerIsRefused)
{
    FlagOn aiLog("--ai-log");
    spectest::LogCapture log;
    PlatoonWorld w(1);
    ky::Ref<Platoon> p = w.platoons().createPlatoon();
    p->addUnit(w.units()[0], 1);
    EXPECT_FALSE(p->changePlanet(nullptr));
    EXPECT_TRUE(log.contains("no planet manager for planet"));
    EXPECT_EQ(p->manager(), &w.platoons());
    EXPECT_EQ(w.platoons().platoons().size(), 1u);
    EXPECT_TRUE(p->changePlanet(w.planetManager().planet()));  // its own: nothing to move
}

// Orders are posted for the next tick, never run on the AI's side, and one
// call counts one command however many orders it posts.
TEST(PlatoonOrders, EachCallPostsItsOrdersAndCountsOneCommand)
{
    PlatoonWorld w(4);
    std::vector<SimUnit*> u = w.units();
    ky::Ref<Platoon> p = w.platoons().createPlatoon();
    p->addUnits(u, 1);
    SimPlanet* planet = w.planetManager().planet();
    const std::vector<ky::Vec3<float>> path{ground(10, 0), ground(20, 0), ground(30, 5)};
    struct Case {
        const char* what;
        std::function<void()> call;
        size_t posts;
        size_t orders;  // in each unit's queue afterwards
    } cases[] = {
        {"three waypoints", [&] { p->moveAlongPath(planet, path, true); }, 3, 3},
        {"an empty path", [&] { p->moveAlongPath(planet, {}, true); }, 1, 3},
        {"a move", [&] { p->moveTo(planet, ground(5, 5), false, false); }, 1, 1},
        {"stopping four units", [&] { p->stopUnits(); }, 4, 0},
    };
    for (const Case& c : cases) {
        const int32_t before = w.army().commandsGiven;
        c.call();
        EXPECT_EQ(w.army().commandsGiven, before) << c.what << ": counted before the sim ran it";
        EXPECT_EQ(w.runPosted(), c.posts) << c.what;
        EXPECT_EQ(w.army().commandsGiven, before + 1) << c.what;
        for (SimUnit* unit : u)
            EXPECT_EQ(unit->orderHandler->orders.size(), c.orders) << c.what;
    }
}

TEST(PlatoonOrders, AMoveAlongAPathReplacesThenAppends)
{
    PlatoonWorld w(1);
    SimUnit* unit = w.units()[0];
    ky::Ref<Platoon> p = w.platoons().createPlatoon();
    p->addUnit(unit, 1);
    p->moveTo(w.planetManager().planet(), ground(-5, -5), false, false);
    w.runPosted();
    ASSERT_EQ(unit->orderHandler->orders.size(), 1u);
    const std::vector<ky::Vec3<float>> path{ground(10, 0), ground(20, 0), ground(30, 5)};
    p->moveAlongPath(w.planetManager().planet(), path, false);
    w.runPosted();
    // The old move is gone: the first point replaced it, the others follow.
    ASSERT_EQ(unit->orderHandler->orders.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(unit->orderHandler->orders[i]->kind(), OrderKind::Move);
        EXPECT_EQ(unit->orderHandler->orders[i]->getTarget().position, path[i]);
    }
}

// A unit that dies between the AI step and the sim's run of the order is
// still held by the order.
TEST(PlatoonOrders, OrdersHoldTheirUnits)
{
    PlatoonWorld w(1);
    ky::Ref<SimUnit> unit = w.units()[0];
    ky::Ref<Platoon> p = w.platoons().createPlatoon();
    p->addUnit(unit.get(), 1);
    p->moveTo(w.planetManager().planet(), ground(8, 0), false, true);
    p->removeUnit(unit.get());
    const int32_t count = unit->useCount();
    EXPECT_GT(count, 1);
    std::vector<ky::Task> posted = w.brain().takePosted();
    posted.clear();
    EXPECT_LT(unit->useCount(), count);
}

TEST(PlatoonTask, AWaitOfNStepsEndsNTimes100MsLaterAndSaturates)
{
    struct Case {
        int32_t now, steps, next;
    } cases[] = {
        {12000, 3, 12300},
        {0, 1, 100},
        {5000, 10, 6000},
        {1000, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()},
        {std::numeric_limits<int32_t>::max() - 50, 1, std::numeric_limits<int32_t>::max()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlatoonTask::nextTickAfter(c.now, c.steps), c.next) << c.now << " + " << c.steps;
}

TEST(PlatoonTask, SettingATaskAgainFinishesTheOldOneAndStartsAfresh)
{
    PlatoonWorld w(1);
    ky::Ref<Platoon> p = w.platoons().createPlatoon();
    p->addUnit(w.units()[0], 1);
    int finished = 0;
    p->setTask(PlatoonTaskType::Patrol, std::make_unique<ScriptedTask>(p.get(), std::vector<int32_t>{5}, &finished));
    PlatoonTask* first = p->task();
    p->setTask(PlatoonTaskType::Patrol, std::make_unique<ScriptedTask>(p.get(), std::vector<int32_t>{5}, &finished));
    EXPECT_EQ(finished, 1);
    EXPECT_NE(p->task(), first);
    EXPECT_EQ(p->task()->nextTickTime, -1);  // ticks on the next pass
    p->setTask(PlatoonTaskType::None);
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(p->task(), nullptr);
    EXPECT_EQ(p->taskType(), PlatoonTaskType::None);
}

// What the manager's pass does with each answer of a task.
TEST(PlatoonTask, TheManagersPassFollowsTheTasksAnswers)
{
    FlagOn aiLog("--ai-log");
    spectest::LogCapture log;
    PlatoonWorld w(3);
    std::vector<SimUnit*> u = w.units();
    PlatoonManager& m = w.platoons();
    ky::Ref<Platoon> waits = m.createPlatoon(), ends = m.createPlatoon(), spins = m.createPlatoon(),
                     empty = m.createPlatoon();
    waits->addUnit(u[0], 1);
    ends->addUnit(u[1], 1);
    spins->addUnit(u[2], 1);
    auto* w3 = new ScriptedTask(waits.get(), {0, 0, 3});
    auto* e1 = new ScriptedTask(ends.get(), {-1});
    auto* s0 = new ScriptedTask(spins.get(), {0});
    auto* none = new ScriptedTask(empty.get(), {0});
    waits->setTask(PlatoonTaskType::Patrol, std::unique_ptr<PlatoonTask>(w3));
    ends->setTask(PlatoonTaskType::Patrol, std::unique_ptr<PlatoonTask>(e1));
    spins->setTask(PlatoonTaskType::Patrol, std::unique_ptr<PlatoonTask>(s0));
    empty->setTask(PlatoonTaskType::Patrol, std::unique_ptr<PlatoonTask>(none));
    const int32_t now = w.harness->sim().world().now();
    m.tickPlatoons();

    EXPECT_EQ(w3->ticks, 3);  // two re-ticks in the pass, then the wait
    EXPECT_EQ(w3->nextTickTime, now + 300);
    // -1: no task, but the platoon keeps its unit and stays listed.
    EXPECT_EQ(ends->task(), nullptr);
    EXPECT_EQ(ends->numUnits(), 1u);
    // 0 for ever: stopped at the cap and logged, not hung.
    EXPECT_EQ(s0->ticks, PlatoonTask::kMaxRetickPerPass);
    EXPECT_TRUE(log.contains("asked to be ticked again"));
    // A platoon without units is not ticked.
    EXPECT_EQ(none->ticks, 0);

    m.tickPlatoons();  // same time: the waiting task is not due
    EXPECT_EQ(w3->ticks, 3);
    EXPECT_EQ(s0->ticks, 2 * PlatoonTask::kMaxRetickPerPass);

    m.removeEmptyPlatoons();
    ASSERT_EQ(m.platoons().size(), 3u);
    EXPECT_EQ(m.platoons()[1].get(), ends.get());
}

// Platoon data: a template of two entries (two at most, then half as many
// again) and one that needs three; build items by priority.
std::vector<std::pair<std::string, std::string>> platoonData(const std::string& builds)
{
    return {
        {"/qv/ai/platoon_templates/t.json", R"({"platoon_templates": {
            "Pair": {"units": [{"unit_types": "Tank", "squad": "Fast", "max_count": 2},
                               {"unit_types": "Tank", "squad": "Close", "percent": 0.5}]},
            "Three": {"units": [{"unit_types": "Tank", "min_count": 3, "max_count": -1}]}}})"},
        {"/qv/ai/platoon_builds/b.json", builds},
    };
}

TEST(PlatoonManager, TemplateEntriesTakeTheirCountsThenTheirShares)
{
    PlatoonWorld w(5, platoonData(R"({"build_list": []})"));
    PlatoonManager& m = w.platoons();
    ASSERT_EQ(m.unassignedPool()->numUnits(), 5u);
    std::map<int32_t, std::vector<SimUnit*>> got;
    ASSERT_TRUE(m.gatherTemplateUnits("Pair", got));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[int32_t(PlatoonSquadType::Fast)].size(), 2u);
    EXPECT_EQ(got[int32_t(PlatoonSquadType::Close)].size(), 1u);  // ceil(2 x 0.5)
    EXPECT_NE(got[2][0], got[8][0]);
    EXPECT_EQ(m.unassignedPool()->numUnits(), 5u);  // gathering takes nothing yet

    // Three at least, no maximum: all five go; then with two left
    // the minimum fails and nothing is taken.
    std::map<int32_t, std::vector<SimUnit*>> three;
    ASSERT_TRUE(m.gatherTemplateUnits("Three", three));
    EXPECT_EQ(three[1].size(), 5u);
    const std::vector<SimUnit*> all = m.unassignedPool()->units();
    m.unassignedPool()->removeUnits({all[0], all[1], all[2]});
    std::map<int32_t, std::vector<SimUnit*>> none;
    EXPECT_FALSE(m.gatherTemplateUnits("Three", none));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(m.gatherTemplateUnits("Missing", none));
    EXPECT_EQ(m.unassignedPool()->numUnits(), 2u);
}

TEST(PlatoonManager, FormsOnePlatoonPerItemAndPassThenSkipsWhatCannotForm)
{
    FlagOn aiLog("--ai-log");
    spectest::LogCapture log;
    PlatoonWorld w(5, platoonData(R"({"build_list": [
        {"name": "bad", "to_build": "Pair", "task_type": "Bogus", "priority": 90, "instance_count": -1},
        {"name": "pairs", "to_build": "Pair", "task_type": "Patrol", "priority": 50, "instance_count": -1},
        {"name": "never", "to_build": "Pair", "task_type": "Patrol", "priority": 0, "instance_count": -1}]})"));
    PlatoonManager& m = w.platoons();
    m.formNewPlatoons();
    EXPECT_TRUE(log.contains("PlatoonManager: Unknown task type Bogus."));
    ASSERT_EQ(m.platoons().size(), 1u);
    Platoon& first = *m.platoons()[0];
    EXPECT_EQ(first.taskType(), PlatoonTaskType::Patrol);
    EXPECT_EQ(squadSizes(first), (std::vector<size_t>{2, 1}));
    ASSERT_NE(first.buildItem(), nullptr);
    EXPECT_EQ(first.buildItem()->activeCount(&w.planetManager()), 1);
    EXPECT_EQ(m.unassignedPool()->numUnits(), 2u);
    m.formNewPlatoons();
    ASSERT_EQ(m.platoons().size(), 2u);
    EXPECT_EQ(m.platoons()[1]->numUnits(), 2u);
    EXPECT_EQ(m.unassignedPool()->numUnits(), 0u);
    m.formNewPlatoons();  // an empty pool forms nothing
    EXPECT_EQ(m.platoons().size(), 2u);

    // Disbanded and dropped, the platoon gives its item back.
    BuildItem* item = first.buildItem();
    ky::Ref<BuildItem> keep = item;
    m.disbandPlatoon(&first);
    m.removeEmptyPlatoons();
    EXPECT_EQ(m.platoons().size(), 1u);
    EXPECT_EQ(item->activeCount(&w.planetManager()), 1);  // the second platoon's
}

// The planet manager drives the pool: usable units join it as they come and
// leave it when they die.
TEST(PlatoonManager, ThePlanetManagerFillsAndEmptiesThePool)
{
    PlatoonWorld w(2, platoonData(R"({"build_list": []})"));
    PlatoonManager& m = w.platoons();
    EXPECT_EQ(m.unassignedPool()->numUnits(), 2u);
    SimUnit* unit = w.units()[0];
    w.planetManager().removeUnit(unit);
    EXPECT_EQ(m.unassignedPool()->numUnits(), 1u);
    w.planetManager().shutdown();
    EXPECT_EQ(m.unassignedPool(), nullptr);
    EXPECT_TRUE(m.platoons().empty());
    w.planetManager().removeUnit(unit);  // after shut-down: ignored
}

}  // namespace

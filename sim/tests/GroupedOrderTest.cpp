// Grouped orders and idle units on real walking units of a harness world:
// the formation an order's units join, the layout of a multi-position
// target, leaving the formation with the next order, the idle report to the
// army, and whole scenarios (a grouped move across the planet, an area
// patrol) whose histories are the same at 1 and 8 threads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AreaOrderTestSupport.h"
#include "nav/Agent.h"
#include "nav/Formation.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "sim/orders/CelestialMoveTask.h"
#include "sim/orders/MoveTask.h"
#include "sim/orders/WaitForGroupTask.h"

namespace {

using namespace areatest;
using ordertest::topTask;

std::vector<SimUnit*> spawnMovers(AreaWorld& w, int count, float x0)
{
    std::vector<SimUnit*> units;
    for (int i = 0; i < count; ++i)
        units.push_back(w.spawn(w.red, kMover, ground(x0 + 4.0f * float(i % 3), 4.0f * float(i / 3))));
    return units;
}

TargetMessage farSide(AreaWorld& w)
{
    TargetMessage t;
    t.planetId = w.planetId();
    t.position = ky::Vec3<float>{0, 0, -120};  // the antipode of the units' side
    return t;
}

TEST(SimOrderJoinGroup, GroupedOrdersGatherTheirUnitsInOneFormation)
{
    AreaWorld w;
    std::vector<SimUnit*> units = spawnMovers(w, 3, -4);
    w.h.tick(2);
    ky::Ref<SimOrder> o = w.world().issueMove(units, ordertest::OrderWorld::spotOn(w.planetId(), 40), false, true);
    ASSERT_TRUE(o);
    ASSERT_TRUE(o->grouped());
    ASSERT_NE(o->navGroup(), nullptr) << "made by the first grouped invoke";
    for (SimUnit* u : units) {
        ASSERT_NE(u->navAgent(), nullptr);
        ASSERT_NE(u->navAgent()->mSubGroup, nullptr);
        EXPECT_EQ(u->navAgent()->mSubGroup->group.get(), o->navGroup()) << "one formation for the order";
    }

    // The next order, not grouped, takes the unit out of the formation.
    w.world().issueMove({units[0]}, ordertest::OrderWorld::spotOn(w.planetId(), -40), false, false);
    EXPECT_EQ(units[0]->navAgent()->mSubGroup, nullptr);
    EXPECT_NE(units[1]->navAgent()->mSubGroup, nullptr);

    // An ungrouped order never makes a formation.
    ky::Ref<SimOrder> single =
        w.world().issueMove({units[1]}, ordertest::OrderWorld::spotOn(w.planetId(), 10), false, false);
    EXPECT_EQ(single->navGroup(), nullptr);
    EXPECT_EQ(units[1]->navAgent()->mSubGroup, nullptr);
}

TEST(SimOrderJoinGroup, AMultiPositionTargetIsLaidOutOnceByTheFirstUnit)
{
    AreaWorld w;
    std::vector<SimUnit*> units = spawnMovers(w, 3, -4);
    w.h.tick(2);
    TargetMessage line = ordertest::OrderWorld::spotOn(w.planetId(), 30);
    line.data.setPositions({ground(30, -10), ground(30, 0), ground(30, 10)});
    ky::Ref<SimOrder> o = SimOrder::create(&w.world(), OrderKind::Move, line, "", OrderFlags::Group | 8);
    for (SimUnit* u : units)
        o->addUnit(u);
    std::unique_ptr<SimTask> first = o->invoke(units[0]);
    ASSERT_NE(o->navGroup(), nullptr);
    EXPECT_TRUE(o->navGroup()->shaped()) << "the group got the drawn shape";
    const std::vector<TargetMessage> laidOut = o->targetList;
    EXPECT_FALSE(laidOut.empty()) << "placements along the drawn points";
    std::unique_ptr<SimTask> second = o->invoke(units[1]);
    std::unique_ptr<SimTask> third = o->invoke(units[2]);
    EXPECT_EQ(o->targetList.size(), laidOut.size()) << "later units only join";
    EXPECT_EQ(units[2]->navAgent()->mSubGroup->group.get(), o->navGroup());
    for (SimUnit* u : units)
        o->removeUnit(u);
}

TEST(DefaultOrderHandler, AnEmptiedQueueReportsTheUnitIdleToItsArmy)
{
    AreaWorld w;
    SimUnit* a = w.spawn(w.red, kMover, ground(0));
    w.h.tick(2);
    w.red->aiEvents = true;
    ky::Ref<SimOrder> o = w.world().issueMove({a}, ordertest::OrderWorld::spotOn(w.planetId(), 12), false, false);
    ASSERT_TRUE(o);
    EXPECT_EQ(a->status & SimUnit::kIdle, 0);
    for (int i = 0; i < 100 && !a->orderHandler->orders.empty(); ++i)
        w.h.tick(1);
    ASSERT_TRUE(a->orderHandler->orders.empty()) << "the move ended";
    EXPECT_NE(a->status & SimUnit::kIdle, 0);
    ASSERT_EQ(w.red->idleUnits.size(), 1u);
    EXPECT_EQ(w.red->idleUnits[0].get(), a);

    // Without an AI collecting events the army keeps nothing.
    w.red->aiEvents = false;
    w.red->idleUnits.clear();
    w.world().issueMove({a}, ordertest::OrderWorld::spotOn(w.planetId(), 0), false, false);
    for (int i = 0; i < 100 && !a->orderHandler->orders.empty(); ++i)
        w.h.tick(1);
    EXPECT_NE(a->status & SimUnit::kIdle, 0);
    EXPECT_TRUE(w.red->idleUnits.empty());
}

TEST(DefaultOrderHandler, AUnitAheadOfItsFormationWaitsWithTheOrderAtTheFront)
{
    AreaWorld w;
    std::vector<SimUnit*> units = spawnMovers(w, 6, -4);
    // One straggler far behind keeps the formation from arriving with the first.
    units.push_back(w.spawn(w.red, kMover, ground(-40, 0)));
    w.h.tick(2);
    ky::Ref<SimOrder> o = w.world().issueMove(units, ordertest::OrderWorld::spotOn(w.planetId(), 30), false, true);
    ASSERT_TRUE(o && o->navGroup());

    SimUnit* waiter = nullptr;
    bool waitEnded = false;
    for (int i = 0; i < 600 && !waitEnded; ++i) {
        w.h.tick(1);
        for (SimUnit* u : units) {
            auto* wait = dynamic_cast<WaitForGroupTask*>(topTask(u));
            if (wait) {
                // While it waits, the order stays at the front and is the one waited for.
                ASSERT_EQ(ordertest::queueIds(u), std::vector<uint32_t>{o->id()});
                EXPECT_EQ(wait->order.get(), o.get());
                EXPECT_EQ(u->status & SimUnit::kIdle, 0);
                if (!waiter)
                    waiter = u;
            } else if (u == waiter) {
                waitEnded = true;
            }
        }
    }
    ASSERT_NE(waiter, nullptr) << "a unit arrived before its formation and waited";
    ASSERT_TRUE(waitEnded);
    EXPECT_TRUE(waiter->orderHandler->orders.empty()) << "the order went when the wait ended";
    EXPECT_EQ(topTask(waiter), nullptr);
    EXPECT_NE(waiter->status & SimUnit::kIdle, 0);
}

TEST(DefaultOrderHandler, ACancelledGroupedMoveDoesNotWait)
{
    AreaWorld w;
    std::vector<SimUnit*> units = spawnMovers(w, 3, -4);
    w.h.tick(2);
    ky::Ref<SimOrder> o = w.world().issueMove(units, ordertest::OrderWorld::spotOn(w.planetId(), 40), false, true);
    ASSERT_TRUE(o && o->navGroup());
    ASSERT_NE(units[0]->navAgent()->mSubGroup, nullptr);
    // A move that ends failed ends the order at once, formation or not.
    SimTask* move = topTask(units[0]);
    ASSERT_NE(move, nullptr);
    *move->result = 1;
    w.h.tick(1);
    EXPECT_TRUE(units[0]->orderHandler->orders.empty());
    EXPECT_EQ(topTask(units[0]), nullptr);
}

constexpr const char* kFlyer = "/qv/units/grouped_test_flyer.json";

// The area world with a second planet across the sun and an air mover that
// may cross the system.
SimHarnessOptions twoPlanetWorld()
{
    SimHarnessOptions o = areaWorld(1, 3);
    PlanetConfig far = o.planets.front();
    far.name = "far";
    far.position = ky::Vec3<float>{-20000, 0, 0};
    far.velocity = ky::Vec3<float>{0, -100, 0};
    o.planets.push_back(far);
    o.files.emplace_back(kFlyer, unitSpec(R"("UNITTYPE_Mobile", "UNITTYPE_Air")",
                                          R"("command_caps": ["ORDER_Move"], "mesh_bounds": [2, 2, 2],
        "physics": {"radius": 1}, "system_velocity_multiplier": 20,
        "navigation": {"type": "air", "move_speed": 40, "acceleration": 80, "brake": 80,
                       "inter_planetary_type": "system"})"));
    return o;
}

// A unit of a formation changes layer with its whole group: it waits in its
// layer change while a sub-group of the group has not settled, then
// switches, and the group's sub-groups take the new layer.
TEST(MoveTaskLayerChange, AUnitWaitsForItsWholeFormationBeforeChangingLayer)
{
    constexpr const char* kFlier = "/qv/units/area_test_flier.json";
    SimHarnessOptions o = areaWorld();
    o.files.emplace_back(kFlier, unitSpec(R"("UNITTYPE_Mobile", "UNITTYPE_Air")",
                                          R"("command_caps": ["ORDER_Move", "ORDER_SpecialMove"],
        "mesh_bounds": [2, 2, 2], "physics": {"radius": 1}, "navigation": {"type": "air", "move_speed": 30})"));
    ordertest::OrderWorld w(o);
    w.h.tick(1);
    SimUnit* first = w.spawn(kFlier, ground(0, 0));
    SimUnit* other = w.spawn(kFlier, ground(80, 0));
    w.h.tick(2);
    ASSERT_TRUE(first->navAgent() && other->navAgent());
    ASSERT_EQ(first->dynamicObj()->worldLayer, WL_Air);
    // Both in one formation group.
    ky::Ref<nav::Group> group(new nav::Group(*w.world().planets[0]->navWorld(), ground(0, 0)));
    group->linkIntoWorld();
    group->addAgent(*first->navAgent());
    group->addAgent(*other->navAgent());
    ASSERT_NE(first->navAgent()->mSubGroup, nullptr);
    ASSERT_NE(other->navAgent()->mSubGroup, nullptr);
    auto holdEverySubGroup = [&](uint8_t state) { group->forEachSubGroup([&](nav::SubGroup& s) { s.state = state; }); };

    // The near flier's layer move to orbit, above where it hovers.
    auto move = createSpecialMoveTask(&w.world(), nullptr, first, w.spot(0, 0), WL_Orbital);
    auto* task = static_cast<MoveTask*>(move.get());
    first->orderHandler->orderStack->push(move.release());
    for (int i = 0; i < 200 && task->state != MoveTask::ChangeLayer; ++i)
        w.h.tick(1);
    ASSERT_EQ(task->state, MoveTask::ChangeLayer) << "arrived";
    ASSERT_EQ(first->dynamicObj()->worldLayer, WL_Air);
    for (int i = 0; i < 10; ++i) {
        holdEverySubGroup(nav::SubGroup::Travel);
        w.h.tick(1);
    }
    EXPECT_EQ(first->dynamicObj()->worldLayer, WL_Air) << "the group has not settled";
    EXPECT_EQ(task->state, MoveTask::ChangeLayer);

    // Every sub-group settled: the flier switches and the group flies in orbit.
    for (int i = 0; i < 20 && first->dynamicObj()->worldLayer != WL_Orbital; ++i) {
        holdEverySubGroup(nav::SubGroup::Settled);
        w.h.tick(1);
    }
    EXPECT_EQ(first->dynamicObj()->worldLayer, WL_Orbital);
    group->forEachSubGroup([](nav::SubGroup& s) { EXPECT_EQ(s.layer, uint32_t(WL_Orbital)); });
}

TEST(OrderIssuing, EveryUnitOfAGroupMakesItsTaskKnowingTheWholeGroup)
{
    // A move to another planet scatters each unit's arrival by the size of
    // its group; the first unit handed the order is as much one of three as
    // the last.
    SimHarness h(twoPlanetWorld());
    SimArmy* red = h.addArmy("red");
    h.addArmy("blue");
    std::vector<SimUnit*> flyers;
    for (float x : {-4.0f, 0.0f, 4.0f})
        flyers.push_back(h.spawnUnit(red, kFlyer, ground(x, 0), true, 0));
    for (SimUnit* f : flyers)
        ASSERT_NE(f, nullptr);
    h.tick(2);
    SimPlanet& far = *h.world().planets[1];
    const TargetMessage there = ordertest::OrderWorld::spotOn(far.id(), 10, -20);
    ky::Ref<SimOrder> o = h.world().issueMove(flyers, there, false, true);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->units, flyers);
    std::vector<ky::Vec3<float>> arrivals;
    for (SimUnit* f : flyers) {
        auto* move = dynamic_cast<CelestialMoveTask*>(topTask(f));
        ASSERT_NE(move, nullptr);
        const ky::Vec3<float> p = move->target.position;
        EXPECT_NEAR(ky::length(p), far.getRadius() + 400, 1e-2f) << "scattered onto the arrival sphere";
        for (const ky::Vec3<float>& q : arrivals)
            EXPECT_GT(ky::length(p - q), 1e-3f) << "each its own point";
        arrivals.push_back(p);
    }

    // A unit whose handler does not keep the order is no unit of it: a
    // launcher takes one Attack at a time.
    SimUnit* launcher = h.spawnUnit(red, kLauncher, ground(20, 0), true, 0);
    ASSERT_NE(launcher, nullptr);
    h.tick(1);
    const TargetMessage near = ordertest::OrderWorld::spotOn(h.world().planets[0]->id(), 30, 0);
    ky::Ref<SimOrder> first = h.world().issueTargetOrder(OrderKind::Attack, {launcher}, near, false);
    ky::Ref<SimOrder> second = h.world().issueTargetOrder(OrderKind::Attack, {launcher}, near, true);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(ordertest::queueIds(launcher), std::vector<uint32_t>{first->id()});
    EXPECT_EQ(first->units, std::vector<SimUnit*>{launcher});
    EXPECT_TRUE(second->units.empty()) << "refused by the launcher's handler";
}

// The scenarios' histories after `ticks` ticks.
std::string groupedMoveAcrossThePlanet(int threads, int ticks)
{
    AreaWorld w(threads, 7);
    std::vector<SimUnit*> units = spawnMovers(w, 6, -4);
    w.h.tick(2);
    w.world().issueMove(units, farSide(w), false, true);
    w.h.tick(ticks);
    return w.h.dump();
}

std::string areaPatrolOfTwoSpecs(int threads, int ticks)
{
    AreaWorld w(threads, 11);
    std::vector<SimUnit*> units = spawnMovers(w, 4, -4);
    units.push_back(w.spawn(w.red, kOtherMover, ground(0, -8)));
    w.spawn(w.blue, kGunner, ground(60, 0));
    w.h.tick(2);
    TargetMessage area = ordertest::OrderWorld::spotOn(w.planetId(), 20);
    area.data.setSphere(50);
    w.world().issuePatrol(units, area, false, false);
    w.h.tick(ticks);
    return w.h.dump();
}

TEST(AreaScenario, AGroupedMoveAcrossThePlanetGetsThereAndRecordsTheSameAtAnyThreadCount)
{
    AreaWorld w(1, 7);
    std::vector<SimUnit*> units = spawnMovers(w, 6, -4);
    w.h.tick(2);
    ky::Ref<SimOrder> o = w.world().issueMove(units, farSide(w), false, true);
    ASSERT_TRUE(o);
    const ky::Vec3<float> goal = farSide(w).position;
    float startDist = 0;
    for (SimUnit* u : units)
        startDist += ky::length(u->getCurrentPosition() - goal);
    w.h.tick(300);
    float endDist = 0;
    for (SimUnit* u : units)
        endDist += ky::length(u->getCurrentPosition() - goal);
    EXPECT_LT(endDist, startDist * 0.5f) << "the formation made its way across";

    const std::string one = groupedMoveAcrossThePlanet(1, 150);
    EXPECT_EQ(one, groupedMoveAcrossThePlanet(8, 150));
}

TEST(AreaScenario, AnAreaPatrolRecordsTheSameAtAnyThreadCount)
{
    const std::string one = areaPatrolOfTwoSpecs(1, 150);
    EXPECT_EQ(one, areaPatrolOfTwoSpecs(8, 150));
}

}  // namespace

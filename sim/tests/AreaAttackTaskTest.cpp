// Area attacks on real units of a harness world: what the task picks inside
// Sphere and Rect areas, how structures and mobile units end when the area
// is empty, how a unit outside the area moves in, and how launchers of one
// order share their aim spots.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "AreaOrderTestSupport.h"
#include "SimTestSupport.h"
#include "sim/orders/AreaAttackTask.h"
#include "sim/orders/MoveTask.h"
#include "sim/orders/PatrolTask.h"

namespace {

using namespace areatest;
using ordertest::topTask;

// The area attack as a child of a waiting parent, so that its result stays
// readable in the parent's slot after the task is gone.
AreaAttackTask* startChild(SimUnit* u, WaitingParent*& parent, const TargetMessage& area)
{
    parent = new WaitingParent(u->world(), u);
    u->addOrderStackTask(parent);
    std::unique_ptr<UnitTask> child = createAttackSubTask(parent, area);
    auto* task = dynamic_cast<AreaAttackTask*>(child.get());
    u->addOrderStackTask(child.release());
    return task;
}

TEST(AreaAttackTask, PicksVisibleHostilesInsideTheAreaNearestFirst)
{
    AreaWorld w;
    SimUnit* a = w.spawn(w.red, kGunner, ground(0));
    SimUnit* near = w.spawn(w.blue, kGunner, ground(12));
    SimUnit* far = w.spawn(w.blue, kGunner, ground(-20));
    SimUnit* outside = w.spawn(w.blue, kGunner, ground(45, 0));
    SimUnit* friendly = w.spawn(w.red, kGunner, ground(5));
    w.h.tick(3);  // the recon phase has seen them all

    ky::Ref<SimOrder> o = w.world().issueTargetOrder(OrderKind::Attack, {a}, w.sphere(0, 0, 30), false);
    ASSERT_TRUE(o);
    auto* task = dynamic_cast<AreaAttackTask*>(topTask(a));
    ASSERT_NE(task, nullptr) << "a Sphere target makes an area attack";
    ASSERT_TRUE(task->findNextTarget());
    EXPECT_EQ(targetId(task->current), near->id()) << "same priority: the nearer one";
    EXPECT_TRUE(task->acceptTarget(far));
    EXPECT_FALSE(task->acceptTarget(friendly)) << "never an own unit";
    EXPECT_EQ(task->compareTargets(far, near), near);

    // Allies are passed over; so are units outside the area.
    w.red->diplomacy.resize(w.world().armies.size());
    w.red->diplomacy[w.blue->index()] = DiplomaticState::Allied;
    EXPECT_FALSE(task->acceptTarget(near));
    EXPECT_FALSE(task->findNextTarget());
    w.red->diplomacy[w.blue->index()] = DiplomaticState::Hostile;

    // The task runs an attack child on its pick, above itself.
    w.h.tick(2);
    auto* attack = dynamic_cast<AttackTask*>(topTask(a));
    ASSERT_NE(attack, nullptr);
    EXPECT_EQ(targetId(attack->target), near->id());
    EXPECT_EQ(attack->order.get(), nullptr) << "a child has no order";
    (void)outside;
}

TEST(AreaAttackTask, EmptyAreasEndByTheKindOfAttacker)
{
    AreaWorld w;
    struct Case {
        const char* name;
        const char* spec;
        int32_t result;
    } cases[] = {
        {"a structure with nothing in reach fails", kTower, 1},
        {"a mobile unit patrols the area, then succeeds", kGunner, 2},
    };
    float x = -60;
    for (const Case& c : cases) {
        SimUnit* u = w.spawn(w.red, c.spec, ground(x));
        w.h.tick(1);
        WaitingParent* parent = nullptr;
        AreaAttackTask* task = startChild(u, parent, w.sphere(x, 0, 20));
        ASSERT_NE(task, nullptr) << c.name;
        EXPECT_EQ(task->isStructure, c.spec == kTower) << c.name;
        bool patrolled = false;
        for (int i = 0; i < 20 && topTask(u) != parent; ++i) {
            w.h.tick(1);
            patrolled |= dynamic_cast<PatrolTask*>(topTask(u)) != nullptr;
        }
        EXPECT_EQ(topTask(u), parent) << c.name << ": the area attack has ended";
        EXPECT_EQ(parent->childResult, c.result) << c.name;
        EXPECT_EQ(patrolled, c.spec == kGunner) << c.name;
        u->orderHandler->cancelTasks();
        x += 120;
    }
}

TEST(AreaAttackTask, RectAreasAreTestedByTheirRotatedBox)
{
    AreaWorld w;
    simtest::LogCapture log;
    SimUnit* a = w.spawn(w.red, kGunner, ground(0));
    SimUnit* inside = w.spawn(w.blue, kGunner, ground(18, 0));
    SimUnit* corner = w.spawn(w.blue, kGunner, ground(0, 18));
    w.h.tick(3);

    // A box 20 long along x and 4 wide, turned by 90 degrees about z: long along y.
    TargetMessage rect = ordertest::OrderWorld::spotOn(w.planetId(), 0, 0);
    rect.data.setRect({20, 4, 40});  // half extents
    rect.orientation = ky::Quat<float>::fromAxisAngle({0, 0, 1}, 1.5707964f);
    ky::Ref<SimOrder> o = w.world().issueTargetOrder(OrderKind::Attack, {a}, rect, false);
    ASSERT_TRUE(o);
    auto* task = dynamic_cast<AreaAttackTask*>(topTask(a));
    ASSERT_NE(task, nullptr) << "a Rect target makes an area attack";

    struct Case {
        float x, y;
        bool inside;
    } cases[] = {{0, 0, true}, {0, 18, true}, {0, -19, true}, {18, 0, false}, {0, 21, false}, {3, 5, true}};
    for (const Case& c : cases)
        EXPECT_EQ(task->contains(ground(c.x, c.y)), c.inside) << c.x << "," << c.y;

    // (18, 0) lies within the box's bounding sphere but outside the box.
    ASSERT_TRUE(task->findNextTarget());
    EXPECT_EQ(targetId(task->current), corner->id()) << "the box turned onto y holds the unit at (0, 18)";
    EXPECT_FALSE(task->contains(inside->getCurrentPosition()));
    w.h.tick(5);
    EXPECT_EQ(log.count("Invalid target type"), 0);
    EXPECT_EQ(log.count("AreaAttackTask"), 0);
}

TEST(AreaAttackTask, AUnitOutsideTheAreaMovesInFirst)
{
    AreaWorld w;
    SimUnit* m = w.spawn(w.red, kMover, ground(-40));
    w.h.tick(2);
    ASSERT_NE(m->navAgent(), nullptr) << "the mover walks with a nav agent";
    ky::Ref<SimOrder> o = w.world().issueTargetOrder(OrderKind::Attack, {m}, w.sphere(30, 0, 10), false);
    ASSERT_TRUE(o);
    w.h.tick(1);
    auto* move = dynamic_cast<MoveTask*>(topTask(m));
    ASSERT_NE(move, nullptr) << "outside the area: a move child into it";
    EXPECT_FLOAT_EQ(move->arrivalRadius, 10 + m->getMaxWeaponRange() * m->spec()->attack_range_frac);
    EXPECT_EQ(move->order.get(), nullptr);

    // A unit that cannot move fails instead.
    SimUnit* fixed = w.spawn(w.red, kGunner, ground(-40, 10));
    WaitingParent* parent = nullptr;
    startChild(fixed, parent, w.sphere(30, 0, 10));
    w.h.tick(2);
    EXPECT_EQ(topTask(fixed), dynamic_cast<SimTask*>(parent)) << "the gunner's spec allows Move; its move fails";
    EXPECT_EQ(parent->childResult, 1);
}

TEST(AreaAttackTask, LaunchersOfOneOrderTakeDifferentSpots)
{
    AreaWorld w;
    SimUnit* l1 = w.spawn(w.red, kLauncher, ground(-30));
    SimUnit* l2 = w.spawn(w.red, kLauncher, ground(30));
    w.h.tick(2);
    ky::Ref<SimOrder> o = SimOrder::create(&w.world(), OrderKind::Attack, w.sphere(0, 40, 250), "", 1);
    o->addUnit(l1);
    o->addUnit(l2);
    std::unique_ptr<SimTask> t1 = o->invoke(l1);
    std::unique_ptr<SimTask> t2 = o->invoke(l2);
    auto* a1 = dynamic_cast<AreaAttackTask*>(t1.get());
    auto* a2 = dynamic_cast<AreaAttackTask*>(t2.get());
    ASSERT_TRUE(a1 && a2);
    EXPECT_TRUE(a1->isLauncher && a1->isStructure);
    ASSERT_TRUE(a1->findNextTarget()) << "the layout found ground on the planet";
    EXPECT_EQ(o->targetList.size(), 1u) << "one spot per launcher of the order, one taken";
    ASSERT_TRUE(a2->findNextTarget());
    EXPECT_FALSE(a1->current == a2->current) << "each launcher takes its own spot";
    EXPECT_EQ(a1->current.data.kind(), TargetType::Spot);
    EXPECT_TRUE(o->targetList.empty());
    // The list ran out: the next launcher to look lays out a fresh one.
    ASSERT_TRUE(a1->findNextTarget());
    EXPECT_EQ(o->targetList.size(), 1u);
    o->removeUnit(l1);
    o->removeUnit(l2);
}

}  // namespace

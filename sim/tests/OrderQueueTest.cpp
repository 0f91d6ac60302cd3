// Orders and their queues in a harness world with one small planet: the
// order entity and its history, invocation, the default queue (replacing,
// appending, pruning, blocking tasks, running empty), the factory's build
// queue and the inert handler, and self-destruct.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>

#include "OrderTestSupport.h"
#include "SimTestSupport.h"
#include "history/OrderHistory.h"
#include "physics/WorldLayer.h"
#include "sim/orders/CelestialMoveTask.h"
#include "sim/orders/DefaultOrderHandler.h"
#include "sim/orders/FactoryOrderHandler.h"
#include "sim/orders/InertOrderHandler.h"
#include "sim/orders/MoveTask.h"
#include "sim/orders/SelfDestructTask.h"
#include "sim/orders/UnitTask.h"

namespace {

using namespace ordertest;
using unittest::ground;

// A Move task that waits: a unit held by its factory plans nothing. The
// test ends it as its agent would, through the nav callback.
void hold(SimUnit* u) { u->status |= SimUnit::kHeldByFactory; }
// The waiting task gets no further until the unit's next tick, where it plans at last. The units
// here have no nav agent, so the task then fails unless arrive() came first.
void release(SimUnit* u) { u->status &= ~SimUnit::kHeldByFactory; }
// Reports success to the top task. The order leaves the queue only when a later tick finds the
// unit released. The ASSERT returns from this helper alone, so the calling test carries on after a
// failure.
void arrive(SimUnit* u)
{
    ASSERT_NE(topTask(u), nullptr);
    topTask(u)->onNavResult(true);
}

// The cases show which orders cycle: only a Patrol, and only to a spot, an entity or a list of
// positions; a sphere, rect or line target does not. Grouping follows the flags and not the kind:
// 4 and 12, which both hold the bit 4, are grouped, and 1 is not.
TEST(SimOrder, OrderBitsByKindTargetAndFlags)
{
    OrderWorld w;
    struct Case {
        OrderKind kind;
        TargetType type;
        uint32_t flags;
        bool cycles;
        bool grouped;
    } cases[] = {
        {OrderKind::Patrol, TargetType::Spot, 1, true, false},
        {OrderKind::Patrol, TargetType::Entity, 4, true, true},
        {OrderKind::Patrol, TargetType::Sphere, 1, false, false},
        {OrderKind::Patrol, TargetType::Rect, 1, false, false},
        {OrderKind::Patrol, TargetType::Line, 1, false, false},
        {OrderKind::Patrol, TargetType::MultiPos, 1, true, false},
        {OrderKind::Move, TargetType::Spot, 12, false, true},
        {OrderKind::AttackMove, TargetType::Spot, 1, false, false},
    };
    for (const Case& c : cases) {
        // Each case starts from a valid spot, so only the target data changes while the position
        // and planet stay set.
        TargetMessage t = w.spot(10);
        switch (c.type) {
        case TargetType::Entity: t.data.setEntity(3); break;
        case TargetType::Sphere: t.data.setSphere(5); break;
        case TargetType::Rect: t.data.setRect({1, 2, 3}); break;
        case TargetType::Line: t.data.setLine({1, 2, 3}); break;
        case TargetType::MultiPos: t.data.setPositions({{1, 2, 3}}); break;
        default: break;
        }
        ky::Ref<SimOrder> o = SimOrder::create(&w.world(), c.kind, t, "", c.flags);
        EXPECT_EQ(o->cycles(), c.cycles) << int(c.kind) << " " << int(c.type);
        EXPECT_EQ(o->grouped(), c.grouped) << int(c.kind) << " " << int(c.type);
        EXPECT_EQ(o->orderHistory().orderFlags, c.flags);
        EXPECT_EQ(o->orderHistory().planet, w.planetId());
    }
}

TEST(SimOrder, TargetGroupsStoreCountAndHandOutTheClosest)
{
    OrderWorld w;
    ky::Ref<SimOrder> o = SimOrder::create(&w.world(), OrderKind::Patrol, w.spot(0), "", 1);
    // The count tells how often a name was stored again, so -1 means never stored, 0 once and 1
    // twice. The size is the number of targets left, and is 0 for an unknown name.
    EXPECT_EQ(o->targetGroupCount("a"), -1);
    EXPECT_EQ(o->targetGroupSize("a"), 0);
    EXPECT_EQ(o->storeTargetGroup("a", {w.spot(5), w.spot(-5), w.spot(9)}), 0);
    EXPECT_EQ(o->storeTargetGroup("a", {w.spot(5), w.spot(-5), w.spot(9)}), 1) << "the same name again";
    EXPECT_EQ(o->targetGroupCount("a"), 1);
    EXPECT_EQ(o->targetGroupSize("a"), 3);

    // 5 and -5 lie equally near 0: the first wins and the second stays.
    TargetMessage first = o->takeClosestTarget("a", w.spot(0));
    EXPECT_EQ(first.position.x, 5.0f);
    EXPECT_EQ(o->targetGroupSize("a"), 2);
    EXPECT_EQ(o->takeClosestTarget("a", w.spot(0)).position.x, -5.0f);
    EXPECT_EQ(o->takeClosestTarget("a", w.spot(0)).position.x, 9.0f);
    TargetMessage none = o->takeClosestTarget("a", w.spot(0));
    EXPECT_EQ(none.planetId, 0xFFFFFFFFu) << "an empty group gives the empty target";
    // An unknown group name is no error and gives the same empty target, so a caller can test
    // planetId for both cases.
    EXPECT_EQ(o->takeClosestTarget("b", w.spot(0)).planetId, 0xFFFFFFFFu);

    // Two entries allow two calls, and the third returns false. The first call already puts 2, the
    // entry stored last, into the order's target.
    o->targetList = {w.spot(1), w.spot(2)};
    EXPECT_TRUE(o->popNextTarget());
    EXPECT_EQ(o->target.position.x, 2.0f);
    EXPECT_TRUE(o->popNextTarget());
    EXPECT_FALSE(o->popNextTarget());
}

TEST(SimOrder, RecordsItsUnitsAndRetiresOnceTheyLeft)
{
    OrderWorld w;
    SimUnit* a = w.spawn(kRover);
    hold(a);
    ky::Ref<SimOrder> o = w.world().issueMove({a}, w.spot(30), false, false);
    ASSERT_TRUE(o);
    const uint32_t id = o->id();
    w.h.tick(1);
    OrderHistory& h = o->orderHistory();
    EXPECT_EQ(h.units.sample(float(w.world().now())), (std::set<uint32_t>{a->id()}));
    EXPECT_TRUE(h.target.sample(float(w.world().now())) == w.spot(30));
    EXPECT_EQ(h.retireTime(), -1);

    // Stopping takes the unit out of the order's list at once, while the history learns of it at
    // the next tick's record.
    a->orderHandler->stopAll();
    EXPECT_TRUE(o->units.empty());
    w.h.tick(1);
    EXPECT_NE(h.retireTime(), -1) << "the first record after the last unit left ends the history";
    // The test's own reference also keeps the order; once it is dropped, the next tick can take
    // the order out of the world.
    o = nullptr;
    w.h.tick(1);
    EXPECT_EQ(w.world().getEntity(id), nullptr) << "retired";
}

// The units curve follows the list through changes that leave its length
// alone (one unit swapped for another, the same units in another order) and
// through a trim of the history between records; a list that stays as it
// was leaves the curve as it was.
TEST(SimOrder, RecordsTheUnitsAsTheListChanges)
{
    OrderWorld w;
    SimUnit* a = w.spawn(kRover);
    SimUnit* b = w.spawn(kRover, unittest::ground(5));
    SimUnit* c = w.spawn(kRover, unittest::ground(10));
    for (SimUnit* u : {a, b, c})
        hold(u);
    ky::Ref<SimOrder> o = w.world().issueMove({a, b}, w.spot(30), false, false);
    ASSERT_TRUE(o);
    OrderHistory& h = o->orderHistory();
    const auto ids = [](std::initializer_list<SimUnit*> us) {
        std::set<uint32_t> s;
        for (SimUnit* u : us)
            s.insert(u->id());
        return s;
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        std::set<uint32_t> expect;
        bool newKey;
    } steps[] = {
        {"first record", [] {}, ids({a, b}), true},
        {"unchanged", [] {}, ids({a, b}), false},
        {"b swapped for c", [&] { o->removeUnit(b); o->addUnit(c); }, ids({a, c}), true},
        {"the same units in another order", [&] { o->removeUnit(a); o->addUnit(a); }, ids({a, c}), false},
        {"trimmed, unchanged", [&] { h.trimBefore(w.world().now()); }, ids({a, c}), false},
        {"c swapped back for b after a trim", [&] { h.trimBefore(w.world().now()); o->removeUnit(c); o->addUnit(b); },
         ids({a, b}), true},
        {"c joins", [&] { o->addUnit(c); }, ids({a, b, c}), true},
        {"unchanged again", [] {}, ids({a, b, c}), false},
    };
    for (Step& s : steps) {
        s.change();
        // Taken after the change and before the tick, so keys lost to a trim in the change do not
        // count as a difference made by the record.
        const size_t keys = h.units.size();
        const auto last = h.units.back();
        w.h.tick(1);
        EXPECT_EQ(h.units.sample(w.world().now()), s.expect) << s.what;
        // The size alone would miss a last key rewritten in place; comparing its time and value
        // catches that.
        const bool changed =
            h.units.size() != keys || h.units.back().time != last.time || h.units.back().value != last.value;
        EXPECT_EQ(changed, s.newKey) << s.what;
    }
    // c was put on the list by hand and never had the order in its queue, so its handler would not
    // take it off again.
    o->removeUnit(c);
}

TEST(SimOrder, MoveTasksBornFailed)
{
    OrderWorld w;
    SimUnit* a = w.spawn(kRover);
    // An entity that does not exist, and a spot on a planet that does not
    // exist (the trip there is refused as it is made).
    TargetMessage gone = w.spot(10);
    gone.data.setEntity(999999);
    TargetMessage elsewhere = OrderWorld::spotOn(w.planetId() + 1000, 10);
    for (const TargetMessage& t : {gone, elsewhere}) {
        ky::Ref<SimOrder> o = SimOrder::create(&w.world(), OrderKind::Move, t, "", 9);
        // invoke builds the task without any queue or tick, so the failure seen here was decided
        // while the task was made.
        std::unique_ptr<SimTask> task = o->invoke(a);
        ASSERT_NE(task, nullptr);
        if (auto* move = dynamic_cast<MoveTask*>(task.get()))
            EXPECT_EQ(move->state, MoveTask::Done);
        else if (auto* trip = dynamic_cast<CelestialMoveTask*>(task.get()))
            EXPECT_EQ(trip->state, CelestialMoveTask::Done);
        else
            ADD_FAILURE() << "a move task";
        // 1 is the result of a failed move and 2 that of an arrival; the queue drops the order on
        // either.
        EXPECT_EQ(*task->result, 1);
    }
}

TEST(SimOrder, BlockingOrdersMakeBlockingTasks)
{
    OrderWorld w;
    SimUnit* a = w.spawn(kRover);
    ky::Ref<SimOrder> plain = SimOrder::create(&w.world(), OrderKind::Move, w.spot(10), "", 9);
    // Blocking and OverStructures are separate flags: the first marks the task for the queue, the
    // second is handed on to the MoveTask.
    ky::Ref<SimOrder> rollOff = SimOrder::create(&w.world(), OrderKind::Move, w.spot(10), "",
                                                 OrderFlags::Blocking | OrderFlags::OverStructures | 1);
    EXPECT_FALSE(plain->invoke(a)->blocking);
    std::unique_ptr<SimTask> t = rollOff->invoke(a);
    EXPECT_TRUE(t->blocking);
    EXPECT_TRUE(static_cast<MoveTask*>(t.get())->overStructures);
    EXPECT_FALSE(static_cast<MoveTask*>(t.get())->orderMoveFlag);
}

TEST(DefaultOrderHandler, ReplacingAppendingAndRunningEmpty)
{
    OrderWorld w;
    SimUnit* a = w.spawn(kRover);
    hold(a);
    ky::Ref<SimOrder> m1 = w.world().issueMove({a}, w.spot(10), false, false);
    EXPECT_EQ(a->status & SimUnit::kIdle, 0) << "a started task clears idle";
    // The third argument queues the order behind the others; false replaces them, as m3 and m4
    // show below.
    ky::Ref<SimOrder> m2 = w.world().issueMove({a}, w.spot(20), true, false);
    EXPECT_EQ(queueIds(a), (std::vector<uint32_t>{m1->id(), m2->id()}));
    auto* first = static_cast<MoveTask*>(topTask(a));
    EXPECT_TRUE(first->order == m1) << "the queued order waits";
    w.h.tick(2);

    // Arrival has to be reported while m1's task is on top, and the unit released before the tick;
    // a held unit would leave the arrived task waiting.
    arrive(a);
    release(a);
    w.h.tick(1);
    // m1's task ended with result 2; m2 went to the front and its task
    // started in the same walk, then failed (the unit has no nav agent).
    EXPECT_TRUE(m1->units.empty());
    EXPECT_TRUE(a->orderHandler->orders.empty()) << "m2 failed for want of an agent and left too";
    EXPECT_NE(a->status & SimUnit::kIdle, 0) << "the queue ran empty: idle";

    // Unqueued replaces.
    hold(a);
    ky::Ref<SimOrder> m3 = w.world().issueMove({a}, w.spot(30), false, false);
    ky::Ref<SimOrder> m4 = w.world().issueMove({a}, w.spot(40), false, false);
    EXPECT_EQ(queueIds(a), (std::vector<uint32_t>{m4->id()}));
    EXPECT_TRUE(m3->units.empty());
    EXPECT_TRUE(static_cast<MoveTask*>(topTask(a))->order == m4);
    EXPECT_EQ(a->orderHandler->orderStack->belowTop(), nullptr) << "the replaced task was cancelled";
}

TEST(DefaultOrderHandler, QueuedMovePrunesPatrolAndAssistOrders)
{
    OrderWorld w;
    SimUnit* a = w.spawn(kRover);
    hold(a);
    auto* h = static_cast<DefaultOrderHandler*>(a->orderHandler.get());
    // The orders are made by hand and inserted by index, because a patrol point issued through the
    // world picks its own place in the queue.
    ky::Ref<SimOrder> m = SimOrder::create(&w.world(), OrderKind::Move, w.spot(10), "", 9);
    ky::Ref<SimOrder> p1 = SimOrder::create(&w.world(), OrderKind::Patrol, w.spot(20), "", 1);
    ky::Ref<SimOrder> as = SimOrder::create(&w.world(), OrderKind::Assist, w.spot(25), "", 1);
    ky::Ref<SimOrder> p2 = SimOrder::create(&w.world(), OrderKind::Patrol, w.spot(30), "", 1);
    h->issueOrder(m, false);
    // An index equal to the queue's length appends: the queue holds m alone, so 1 is the end.
    h->issueOrderAtIndex(p1, 1);
    h->issueOrderAtIndex(as, 2);
    h->issueOrderAtIndex(p2, 3);
    EXPECT_EQ(queueIds(a), (std::vector<uint32_t>{m->id(), p1->id(), as->id(), p2->id()}));
    // A patrol point inserted ahead of others prunes nothing.
    ky::Ref<SimOrder> p3 = SimOrder::create(&w.world(), OrderKind::Patrol, w.spot(35), "", 1);
    h->issueOrderAtIndex(p3, 1);
    EXPECT_EQ(h->orders.size(), 5u);

    ky::Ref<SimOrder> m2 = SimOrder::create(&w.world(), OrderKind::Move, w.spot(50), "", 9);
    // A queued Move drops the patrol points and the assist ahead of it, wherever they were
    // inserted. Of m, p3, p1, as, p2 only m stays, and m2 follows it.
    h->issueOrder(m2, true);
    EXPECT_EQ(queueIds(a), (std::vector<uint32_t>{m->id(), m2->id()}));
    EXPECT_TRUE(p1->units.empty() && p2->units.empty() && as->units.empty() && p3->units.empty());
    EXPECT_TRUE(static_cast<MoveTask*>(topTask(a))->order == m) << "the front Move keeps its task";

    // A Move inserted at index 1 prunes only the patrol points ahead of it.
    ky::Ref<SimOrder> p4 = SimOrder::create(&w.world(), OrderKind::Patrol, w.spot(60), "", 1);
    h->issueOrderAtIndex(p4, 2);
    ky::Ref<SimOrder> m3 = SimOrder::create(&w.world(), OrderKind::Move, w.spot(70), "", 9);
    // The queue is m, m2, p4 before this insert. At index 2 the new Move has only Moves ahead of
    // it, so nothing is pruned, and p4, now behind it, stays.
    h->issueOrderAtIndex(m3, 2);
    EXPECT_EQ(queueIds(a), (std::vector<uint32_t>{m->id(), m2->id(), m3->id(), p4->id()}));
}

TEST(DefaultOrderHandler, BlockingTasksAndBlockingOrdersStay)
{
    // The threadsafe style starts the test binary anew for a death check and runs this test up to
    // it, instead of forking in the middle of a world that may have threads. The steps before the
    // check must therefore give the same result each time.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    OrderWorld w;
    SimUnit* a = w.spawn(kRover);
    hold(a);
    auto* h = static_cast<DefaultOrderHandler*>(a->orderHandler.get());
    // A roll-off order: blocking, so it survives an unqueued order behind it.
    ky::Ref<SimOrder> rollOff = SimOrder::create(&w.world(), OrderKind::Move, w.spot(10), "",
                                                 OrderFlags::Blocking | OrderFlags::OverStructures | 1);
    h->issueOrder(rollOff, false);
    ASSERT_TRUE(topTask(a)->blocking);
    // An unqueued order would clear the queue, but a blocking one is left in front and the new
    // order goes behind it.
    ky::Ref<SimOrder> m = w.world().issueMove({a}, w.spot(20), false, false);
    EXPECT_EQ(queueIds(a), (std::vector<uint32_t>{rollOff->id(), m->id()}));
    EXPECT_TRUE(static_cast<MoveTask*>(topTask(a))->order == rollOff) << "its task was not cancelled";

    arrive(a);
    w.h.tick(1);  // still held: the arrived task waits
    release(a);
    w.h.tick(1);
    EXPECT_TRUE(rollOff->units.empty()) << "the roll-off ended and left the queue";
    EXPECT_TRUE(h->orders.empty()) << "m started and failed without an agent";

    // A second blocking task while one runs is a broken contract.
    hold(a);
    ky::Ref<SimOrder> m2 = w.world().issueMove({a}, w.spot(30), false, false);
    // The task is made without an order and put on top of m2's task, so its end must not count as
    // the end of the front order.
    h->issueBlockingTask(createMoveTask(&w.world(), nullptr, a, w.spot(5), -1, 3.14f, false, false));
    EXPECT_TRUE(h->blockingActive) << "a task that does not end the order";
    EXPECT_NE(h->taskBelowCurrent(), nullptr) << "m2's task waits beneath";
    // The second task is issued in a child process that dies. In this process the first blocking
    // task stays on top, and the steps after this go on with it.
    EXPECT_DEATH(h->issueBlockingTask(createMoveTask(&w.world(), nullptr, a, w.spot(6), -1, 3.14f, false, false)),
                 "only supports one blocking task at a time");
    // The blocking task ends: the front order is not finished and its task runs again.
    arrive(a);
    release(a);
    w.h.tick(1);
    EXPECT_FALSE(h->blockingActive);
    EXPECT_TRUE(h->orders.empty()) << "m2's own task then failed without an agent";
    EXPECT_TRUE(m2->units.empty());
}

TEST(DefaultOrderHandler, RefusesOrdersItsMaskDoesNotAllowAndOrdersForTheDead)
{
    OrderWorld w;
    simtest::LogCapture log;
    SimUnit* tank = w.spawn(kPlainTank);
    // The order is never taken by a unit, so it can be offered to the tank and to the dead rover
    // alike.
    ky::Ref<SimOrder> o = SimOrder::create(&w.world(), OrderKind::Move, w.spot(10), "", 9);
    tank->orderHandler->issueOrder(o, false);
    EXPECT_TRUE(tank->orderHandler->orders.empty());
    EXPECT_EQ(log.count("DefaultOrderHandler::issueOrder for [/qv/units/unit_test_tank.json] attempted to issue "
                        "invalid order [Move]"),
              1);
    // The world sorts out units that do not allow the kind before it makes an order, so callers
    // must expect an empty reference.
    EXPECT_FALSE(w.world().issueMove({tank}, w.spot(10), false, false)) << "no unit allows it: no order";

    SimUnit* a = w.spawn(kRover);
    a->setDead(w.world().now());
    a->orderHandler->issueOrder(o, false);
    EXPECT_TRUE(a->orderHandler->orders.empty());
}

TEST(DefaultOrderHandler, FactoryCallsAndBadIndexesAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    OrderWorld w;
    SimUnit* a = w.spawn(kRover);
    ky::Ref<SimOrder> o = SimOrder::create(&w.world(), OrderKind::Move, w.spot(10), "", 9);
    EXPECT_DEATH(a->orderHandler->issueFactoryBuildOrder(kRover, false, 1), "isn't a factory");
    // An index may be at most the queue's length; with an empty queue 1 is already past it.
    EXPECT_DEATH(a->orderHandler->issueOrderAtIndex(o, 1), "Invalid index passed into DefaultOrderHandler");
    EXPECT_EQ(a->orderHandler->buildQueue(), nullptr);
}

// Build-queue entries as (path, count, urgent).
struct Entry {
    const char* path;
    int32_t count;
    bool urgent;
};
// Only for units with a factory handler, as the cast is not checked. The names point at literals
// and not into the queue, so the copy stays valid when the queue changes; other paths become "?".
std::vector<Entry> entries(SimUnit* f)
{
    std::vector<Entry> out;
    auto* h = static_cast<FactoryOrderHandler*>(f->orderHandler.get());
    for (size_t i = 0; i < h->buildQueue()->size(); ++i) {
        const BuildOrderMessage& m = (*h->buildQueue())[i];
        out.push_back({m.mSpecId == "tank" ? "tank" : m.mSpecId == "bot" ? "bot" : "?", m.mNum, h->isUrgent(i)});
    }
    return out;
}
bool same(const std::vector<Entry>& a, const std::vector<Entry>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::string(a[i].path) != b[i].path || a[i].count != b[i].count || a[i].urgent != b[i].urgent)
            return false;
    return true;
}

TEST(FactoryOrderHandler, BuildQueueTable)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A positive count adds and a negative one removes. Urgent picks the end to work from: the
    // front if set, the back if not.
    struct Step {
        const char* path;
        bool urgent;
        int32_t count;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<Entry> expected;
    } cases[] = {
        {"an urgent entry goes to the front", {{"tank", false, 2}, {"bot", true, 3}},
         {{"bot", 3, true}, {"tank", 2, false}}},
        {"same path at the back adds up", {{"tank", false, 2}, {"tank", false, 3}}, {{"tank", 5, false}}},
        {"urgent onto urgent front adds up", {{"tank", false, 1}, {"bot", true, 1}, {"bot", true, 2}},
         {{"bot", 3, true}, {"tank", 1, false}}},
        {"remove 5 from the back", {{"tank", false, 2}, {"bot", false, 1}, {"tank", false, 4}, {"tank", false, -5}},
         {{"tank", 1, false}, {"bot", 1, false}}},
        {"remove from the front", {{"tank", false, 2}, {"bot", false, 1}, {"tank", false, 4}, {"tank", true, -3}},
         {{"bot", 1, false}, {"tank", 3, false}}},
        {"removing from an empty queue does nothing", {{"tank", false, -3}}, {}},
        {"a zero count does nothing", {{"tank", false, 0}}, {}},
    };
    OrderWorld w;
    for (const Case& c : cases) {
        // Unfinished: the queue is only kept, no build starts from its front.
        SimUnit* f = w.spawn(kPlant, unittest::ground(), false);
        ASSERT_NE(dynamic_cast<FactoryOrderHandler*>(f->orderHandler.get()), nullptr);
        // Removal runs across entries of the same path and passes over others. With tank 2, bot 1,
        // tank 4, taking 5 from the back uses up the last 4 and one of the first 2, leaving tank
        // 1, bot 1. Taking 3 from the front uses up the first 2 and one of the last 4, leaving bot
        // 1, tank 3.
        for (const Step& s : c.steps)
            f->orderHandler->issueFactoryBuildOrder(s.path, s.urgent, s.count);
        EXPECT_TRUE(same(entries(f), c.expected)) << c.name;
    }
    SimUnit* f = w.spawn(kPlant, unittest::ground(), false);
    // Here an index must name an existing entry, so with an empty queue even 0 is fatal.
    EXPECT_DEATH(f->orderHandler->adjustFactoryBuildOrderAtIndex(-1, 0), "Invalid index passed into SimUnit::issueOrder");
    f->orderHandler->issueFactoryBuildOrder("tank", false, 2);
    f->orderHandler->adjustFactoryBuildOrderAtIndex(-5, 0);
    EXPECT_TRUE(entries(f).empty()) << "a count never drops below 0; the entry goes";
}

TEST(FactoryOrderHandler, OrdersWaitForTheBuiltUnits)
{
    OrderWorld w;
    SimUnit* f = w.spawn(kPlant);
    ky::Ref<SimOrder> a = w.world().issueMove({f}, w.spot(10), false, false);
    ky::Ref<SimOrder> b = w.world().issueMove({f}, w.spot(20), true, false);
    EXPECT_EQ(queueIds(f), (std::vector<uint32_t>{a->id(), b->id()}));
    EXPECT_EQ(topTask(f), nullptr) << "a factory starts no task for its orders";
    ky::Ref<SimOrder> c = w.world().issueMove({f}, w.spot(30), false, false);
    EXPECT_EQ(queueIds(f), (std::vector<uint32_t>{c->id()}));
    EXPECT_TRUE(a->units.empty());
    f->orderHandler->stopAll();
    EXPECT_TRUE(f->orderHandler->orders.empty());
}

TEST(InertOrderHandler, KeepsOrdersAndNeverRunsThem)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    OrderWorld w;
    SimUnit* b = w.spawn(kBeacon);
    ASSERT_NE(dynamic_cast<InertOrderHandler*>(b->orderHandler.get()), nullptr);
    // There is no order stack at all here, so code that reads a unit's top task must allow for
    // null.
    EXPECT_EQ(b->orderHandler->orderStack, nullptr);
    ky::Ref<SimOrder> m1 = w.world().issueMove({b}, w.spot(10), false, false);
    ky::Ref<SimOrder> m2 = w.world().issueMove({b}, w.spot(20), true, false);
    // Three ticks pass to show that nothing runs or drops the orders; a default handler on a unit
    // without a nav agent would have lost them.
    w.h.tick(3);
    EXPECT_EQ(queueIds(b), (std::vector<uint32_t>{m1->id(), m2->id()}));
    ky::Ref<SimOrder> m3 = w.world().issueMove({b}, w.spot(30), false, false);
    EXPECT_EQ(queueIds(b), (std::vector<uint32_t>{m3->id()}));
    EXPECT_DEATH(b->orderHandler->issueBlockingTask(nullptr), "InertOrderHandler does not support issueBlockingTask");
    EXPECT_DEATH(b->orderHandler->issueFactoryBuildOrder("x", false, 1), "does not support issueFactoryBuildOrder");
    // It still self-destructs.
    EXPECT_TRUE(w.world().issueSelfDestruct(b, 0));
    w.h.tick(2);
    EXPECT_TRUE(b->isDead());
}

TEST(SelfDestructTask, DetonatesAtTheFirstTickAtOrAfterTheDelay)
{
    OrderWorld w;
    SimUnit* a = w.spawn(kRover);
    while (w.world().now() < 10000)
        w.h.tick(1);
    ASSERT_EQ(w.world().now(), 10000);
    ASSERT_TRUE(w.world().issueSelfDestruct(a, 2.5f));
    w.h.tick(1);
    EXPECT_NE(a->status & SimUnit::kSelfDestructing, 0);
    // Self-destruct lives on the background stack, apart from the queued orders, which is why a
    // unit without an order stack can still do it.
    auto* task = static_cast<SelfDestructTask*>(a->orderHandler->backgroundStack->top());
    // The delay is in seconds and the clock in milliseconds: 10000 + 2.5 * 1000 = 12500. It counts
    // from the issue and not from the end of the first tick.
    EXPECT_EQ(task->detonateTime, 12500);
    // The unit must stay alive through the whole wait; the last pass starts at 12400 and leaves
    // the clock at 12500 with the blast still to come.
    while (w.world().now() < 12500) {
        EXPECT_FALSE(a->isDead()) << w.world().now();
        w.h.tick(1);
    }
    EXPECT_FALSE(a->isDead()) << "the tick from 12400 leaves it alone";
    // The tick from 12500 takes the whole health; its damage pass applies it.
    w.h.tick(1);
    EXPECT_TRUE(a->isDead());
}

TEST(OrderIssuing, RefusesNonFiniteValuesKindsWithoutTasksAndBadDelays)
{
    OrderWorld w;
    SimUnit* a = w.spawn(kRover);
    simtest::LogCapture log;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each target has one bad value in a different place: position, orientation, sphere radius,
    // and the second entry of a list whose first is finite, so checking the first entry alone is
    // not enough.
    TargetMessage badPos = w.spot(10);
    badPos.position.y = nan;
    TargetMessage badQuat = w.spot(10);
    badQuat.orientation.w = inf;
    TargetMessage badRadius = w.spot(10);
    badRadius.data.setSphere(nan);
    TargetMessage badList = w.spot(10);
    badList.data.setPositions({{1, 2, 3}, {inf, 0, 0}});
    for (const TargetMessage& t : {badPos, badQuat, badRadius, badList}) {
        EXPECT_FALSE(w.world().issueMove({a}, t, false, false));
        EXPECT_FALSE(w.world().issuePatrol({a}, t, false, false));
        EXPECT_FALSE(w.world().issueTargetOrder(OrderKind::Move, {a}, t, false));
    }
    EXPECT_FALSE(w.world().issuePositionOrder(OrderKind::Move, {a}, w.planetId(), {0, inf, 0}, false));
    EXPECT_FALSE(w.world().issueAttackMove({a}, w.planetId(), {nan, 0, 0}, false));
    // Four targets through three calls give 12 messages, and the two position calls above add one
    // each: 14.
    EXPECT_EQ(log.count("non-finite"), 14);

    // Two named kinds and three raw values, one of them negative, go through each way of issuing.
    // The kind itself must be refused, since the unit, planet and positions are all valid.
    for (OrderKind k : {OrderKind::FactoryBuild, OrderKind::Ping, OrderKind(16), OrderKind(-1), OrderKind(40)}) {
        EXPECT_FALSE(w.world().issuePositionOrder(k, {a}, w.planetId(), ground(), false));
        EXPECT_FALSE(w.world().issueTargetOrder(k, {a}, w.spot(1), false));
        EXPECT_FALSE(w.world().issueEntityOrder(k, {a}, a->id(), false));
    }
    EXPECT_EQ(log.count("which no unit task carries out"), 15);
    EXPECT_TRUE(a->orderHandler->orders.empty());

    // 0 is a valid delay, as the beacon's self-destruct above shows; negative and non-finite ones
    // are refused and start no background task.
    for (float d : {nan, inf, -1.0f})
        EXPECT_FALSE(w.world().issueSelfDestruct(a, d));
    EXPECT_EQ(log.count("SimWorld::issueSelfDestruct: refused delay"), 3);
    EXPECT_TRUE(a->orderHandler->backgroundStack->empty());
}

TEST(OrderIssuing, MoveAndPatrolFlags)
{
    OrderWorld w;
    SimUnit* a = w.spawn(kRover, ground(0));
    SimUnit* b = w.spawn(kRover, ground(10));
    SimUnit* c = w.spawn(kRover, ground(20));
    SimUnit* f = w.spawn(kPlant, ground(-30));
    SimUnit* tank = w.spawn(kPlainTank, ground(-50));
    for (SimUnit* u : {a, b, c})
        hold(u);
    // The last argument asks for a formation. A grouped Move carries 12 and a plain one 9, that is
    // 8 with either 4 or 1; a patrol has 4 or 1 alone.
    ky::Ref<SimOrder> grouped = w.world().issueMove({a, b, c}, w.spot(40), false, true);
    EXPECT_EQ(grouped->flags(), 12u);
    EXPECT_EQ(grouped->units.size(), 3u);
    for (SimUnit* u : {a, b, c})
        EXPECT_TRUE(u->orderHandler->orders[0] == grouped);
    EXPECT_EQ(w.world().issueMove({a}, w.spot(40), false, false)->flags(), 9u);
    EXPECT_EQ(w.world().issuePatrol({a, b}, w.spot(40), false, true)->flags(), 4u);
    // One factory in the selection is enough to turn the request off for the whole order.
    EXPECT_EQ(w.world().issuePatrol({a, f}, w.spot(40), false, true)->flags(), 1u) << "a factory: no formation";
    EXPECT_EQ(w.world().issueTargetOrder(OrderKind::Move, {a}, w.spot(40), false)->flags(), 9u);
    EXPECT_EQ(w.world().unitsAllowingOrder({a, tank, f, b}, OrderKind::AttackMove),
              (std::vector<SimUnit*>{a, f, b}))
        << "Patrol allows AttackMove";
}

TEST(OrderIssuing, QueuedPatrolPointsCloseTheLoop)
{
    OrderWorld w;
    SimUnit* a = w.spawn(kRover);
    hold(a);
    auto* h = a->orderHandler.get();
    ky::Ref<SimOrder> m = SimOrder::create(&w.world(), OrderKind::Move, w.spot(10), "", 9);
    ky::Ref<SimOrder> p40 = SimOrder::create(&w.world(), OrderKind::Patrol, w.spot(20), "", 1);
    ky::Ref<SimOrder> p41 = SimOrder::create(&w.world(), OrderKind::Patrol, w.spot(30), "", 1);
    h->issueOrder(m, false);
    h->issueOrderAtIndex(p40, 1);
    h->issueOrderAtIndex(p41, 2);
    // The queue is m, p40, p41. The new point goes in at index 1, ahead of p40, and so does not
    // land at the end as a queued Move does.
    ky::Ref<SimOrder> p = w.world().issuePatrol({a}, w.spot(50), true, false);
    EXPECT_EQ(queueIds(a), (std::vector<uint32_t>{m->id(), p->id(), p40->id(), p41->id()}))
        << "before the oldest patrol point";

    // With the oldest point at the front the new one is appended.
    SimUnit* b = w.spawn(kBeacon);
    // The beacon only keeps orders, so p40 stays in front without being run. Going before the
    // oldest point would make q the front order, so it is appended instead.
    b->orderHandler->issueOrder(p40, false);
    b->orderHandler->issueOrder(p41, true);
    ky::Ref<SimOrder> q = w.world().issuePatrol({b}, w.spot(60), true, false);
    EXPECT_EQ(queueIds(b), (std::vector<uint32_t>{p40->id(), p41->id(), q->id()}));
}

TEST(OrderIssuing, FactoryBuildsReachOnlyBuildQueues)
{
    OrderWorld w;
    simtest::LogCapture log;
    SimUnit* f = w.spawn(kPlant);
    // This type allows FactoryBuild but got another handler, which is logged once as it is
    // spawned. Build orders must pass it by, since the default and inert handlers treat them as
    // fatal.
    SimUnit* odd = w.spawn(kOddPlant);
    EXPECT_EQ(dynamic_cast<FactoryOrderHandler*>(odd->orderHandler.get()), nullptr);
    EXPECT_EQ(log.count("allows FactoryBuild orders without a factory handler"), 1);
    // The plant builds tanks (its buildable_types) but not plants.
    w.world().issueFactoryBuild({f, odd}, kRover, false, 2);
    w.world().issueFactoryBuild({f, odd}, kPlant, false, 2);
    ASSERT_EQ(f->orderHandler->buildQueue()->size(), 1u);
    EXPECT_EQ((*f->orderHandler->buildQueue())[0].mSpecId, kRover);
    EXPECT_EQ((*f->orderHandler->buildQueue())[0].mNum, 1) << "the first of the two started at once";
    EXPECT_TRUE(w.world().unitCanBuildSpec(kRover, f));
    EXPECT_FALSE(w.world().unitCanBuildSpec("/qv/units/none.json", f));
    EXPECT_EQ(log.count("validateOrderForUnits failed to get UnitSpec \"/qv/units/none.json\""), 1);
}

}  // namespace

namespace {

// A parent that only waits for its child and keeps what the child reported.
class WaitingParent : public UnitTask {
public:
    WaitingParent(SimWorld* w, SimUnit* u) : UnitTask(w, u) {}
    // Returning 1 keeps the parent on the stack, so that it is on top again when its child is
    // gone.
    int32_t plan(int32_t, int32_t) override { return 1; }
    int32_t execute(int32_t, int32_t) override { return 1; }
    void stop() override {}
};

TEST(MoveTask, ChildMovesReportThroughTheParentsSlot)
{
    OrderWorld w;
    SimUnit* a = w.spawn(kRover, ground(0));
    // The unit stands at 0, so targetX is also the distance. 3 is inside 5 and gives 2; 30 is not
    // and needs an agent, so it fails with 1. A radius of -1 can hold no distance, not even 0, so
    // that move needs the agent too.
    struct Case {
        const char* name;
        float targetX;
        float radius;
        int32_t childResult;
    } cases[] = {
        {"strictly inside the radius: arrived without the agent", 3, 5, 2},
        {"outside it: the unit has no agent to move", 30, 5, 1},
        {"orders pass -1: always the agent", 0, -1, 1},
    };
    for (const Case& c : cases) {
        auto* parent = new WaitingParent(&w.world(), a);
        // The stack takes over the raw pointer; cancelTasks at the end of the pass clears the
        // parent away, and it must not be used after that.
        a->addOrderStackTask(parent);
        // 7 is no result a move gives here, so both the reset to 0 and the child's own report are
        // visible.
        parent->childResult = 7;
        // The child writes its result into the parent's childResult, so the parent has to be on
        // the stack below it and outlive it.
        std::unique_ptr<UnitTask> child =
            createMoveSubTask(parent, w.spot(c.targetX), c.radius, 3.14159f, nav::GoalBehavior::Point, false, {});
        EXPECT_EQ(parent->childResult, 0) << c.name << ": a new child resets the slot";
        a->addOrderStackTask(child.release());
        w.h.tick(1);
        EXPECT_EQ(parent->childResult, c.childResult) << c.name;
        EXPECT_EQ(topTask(a), parent) << c.name << ": the child is gone";
        a->orderHandler->cancelTasks();
    }
}

TEST(MoveTask, LayerChildReportsThroughTheParentsSlot)
{
    OrderWorld w;
    SimUnit* a = w.spawn(kRover, ground(0));
    TargetMessage far = w.spot(3);
    // Same spot, other planet: the distance alone would count as arrived, so the planet must
    // matter as well.
    far.planetId += 1;
    struct Case {
        const char* name;
        TargetMessage target;
        int32_t childResult;
    } cases[] = {
        // No terrain here, so an arrived layer move ends without switching.
        {"arrived on a planet without terrain", w.spot(3), 2},
        {"another planet", far, 1},
    };
    for (const Case& c : cases) {
        auto* parent = new WaitingParent(&w.world(), a);
        a->addOrderStackTask(parent);
        parent->childResult = 7;
        std::unique_ptr<UnitTask> child =
            createLayerMoveSubTask(parent, c.target, WL_Orbital, 5, 3.14159f, nav::GoalBehavior::Point);
        a->addOrderStackTask(child.release());
        w.h.tick(1);
        EXPECT_EQ(parent->childResult, c.childResult) << c.name;
        EXPECT_EQ(topTask(a), parent) << c.name;
        a->orderHandler->cancelTasks();
    }
}

}  // namespace

// The load and unload tasks on real transports: a named load that flies to
// its cargo, settles and loads it, and one that loads at once from where it
// hovers; waiting for the transport to come down and for cargo its factory
// still holds; two transports sharing one area; an unload that flies to the
// drop point and sets everything down, also when the game was saved and
// loaded on the way; and the orders refused at the start. One scenario
// carries a tank across the planet at 1 and 8 threads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoadedGameSupport.h"
#include "SimTestSupport.h"
#include "TransportTestSupport.h"
#include "history/UnitHistory.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "sim/orders/LoadTask.h"
#include "sim/units/Transporter.h"

namespace {

using namespace transporttest;
using unittest::ground;
using V3 = ky::Vec3<float>;

// The answer comes from the cargo's own link to its carrier, not from the transporter's cargo
// list, so tests that care about the list check it apart. A unit without a transportable, such as
// the rover below, gives false rather than a null access.
bool carries(SimUnit* transport, SimUnit* cargo)
{
    return cargo->transportable() && cargo->transportable()->carrier() == transport;
}

// Ticks until `done` holds or `limit` ticks have passed; the ticks taken.
template <class F> int tickUntil(TransportWorld& w, F done, int limit)
{
    int n = 0;
    // The condition is asked before each tick: one that already holds costs no tick and returns 0.
    // A result equal to `limit` can mean success on the last tick or none at all, so the tests
    // check the condition again afterwards.
    while (!done() && n < limit) {
        w.h.tick();
        ++n;
    }
    return n;
}

// The unit's load task, on top or under its move child; null for none.
LoadTask* loadTask(SimUnit* u)
{
    // The pointer belongs to the unit's task stack and may not outlive the task, so ask again
    // after ticking instead of keeping an old one, unless the test means to compare the two.
    TaskStack* s = u->orderHandler->orderStack;
    // Either slot may be null, which dynamic_cast turns into null and the loop passes over. A load
    // task with two or more tasks above it would not be found.
    for (SimTask* task : {s->top(), s->belowTop()})
        if (auto* l = dynamic_cast<LoadTask*>(task))
            return l;
    return nullptr;
}

// Ticks until the transport hovers low on the Air layer.
void settle(TransportWorld& w, SimUnit* t)
{
    // Both halves are needed: the layer says the transport flies, the height says it is low enough
    // to load.
    tickUntil(w, [&] { return t->dynamicObj()->worldLayer == WL_Air && t->dynamicObj()->isLowAir(); }, 100);
    ASSERT_TRUE(t->dynamicObj()->isLowAir());
}

TargetMessage area(TransportWorld& w, float x, float y, float radius)
{
    TargetMessage a = w.spot(x, y);
    a.data.setSphere(radius);
    return a;
}

// The tank starts 40 away and the load range is 10, so the transport has to fly before it can
// load.
TEST(LoadTaskTest, NamedLoadFliesToTheCargoAndLoadsIt)
{
    TransportWorld w;
    SimUnit* t = w.spawn(kTransport, ground(0, 0));
    SimUnit* tank = w.spawn(kTank, ground(40, 0));
    w.h.tick();
    ASSERT_NE(w.world().issueEntityOrder(OrderKind::Load, {t}, tank->id(), false), nullptr);
    w.h.tick();
    LoadTask* task = loadTask(t);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->loadRange, 10.0f);
    EXPECT_TRUE(tank->transportable()->reserved) << "the named cargo is reserved while the transport comes";

    tickUntil(w, [&] { return carries(t, tank); }, 400);
    ASSERT_TRUE(carries(t, tank));
    EXPECT_FALSE(tank->transportable()->reserved);
    // tickUntil stops on the first tick that shows the tank aboard, so this is the height at the
    // loading itself, before later ticks can change it.
    EXPECT_TRUE(t->dynamicObj()->isLowAir()) << "loaded only once settled";
    EXPECT_EQ(w.parentOf(tank), t->id());
    w.h.tick(3);
    EXPECT_TRUE(t->orderHandler->orders.empty()) << "the load order ended";
}

// Both cargoes stand 4 from the point their transport starts over, inside the load range of 10.
// The first case then shows that no flight is made, the second that height alone can hold a load
// back.
TEST(LoadTaskTest, HoveringTransportLoadsWithoutMovingAndAHighOneWaits)
{
    TransportWorld w;
    SimUnit* t = w.spawn(kTransport, ground(0, 0));
    SimUnit* tank = w.spawn(kTank, ground(4, 0));
    settle(w, t);
    // Guards the premise of the movement check below: were the tank out of range, an approach
    // would be right. The range is the loadRange of the test above, and pi is passed as the arc.
    ASSERT_TRUE(t->dynamicObj()->isInRangeAndArc(tank->getCurrentPosition(), 10.0f, 3.1415927f));

    const V3 before = t->dynamicObj()->pos;
    w.world().issueEntityOrder(OrderKind::Load, {t}, tank->id(), false);
    w.h.tick(2);
    EXPECT_TRUE(carries(t, tank));
    EXPECT_LT(ky::length(t->dynamicObj()->pos - before), 1.0f) << "no approach was needed";

    // A transport lifted above 45 over its cargo first comes down.
    SimUnit* high = w.spawn(kTransport, ground(-30, 0));
    SimUnit* other = w.spawn(kTank, ground(-30, 4));
    settle(w, high);
    DynamicObj* body = high->dynamicObj();
    // Scaling the direction from the planet's centre lifts the body straight up, so it stays over
    // its cargo. Adding 80 clears the limit of 45 from any hover height: one of 20 becomes 100.
    body->warp(body->pos.normalized() * (ky::length(body->pos) + 80.0f), body->orient, WL_Air);
    w.h.tick();
    ASSERT_FALSE(body->isLowAir());
    w.world().issueEntityOrder(OrderKind::Load, {high}, other->id(), false);
    bool loadedHigh = false;
    // The predicate also records what it sees, because it runs on the state after each tick. A
    // check after the loop would see only the final height and miss nothing but the moment that
    // matters, the one when the cargo came aboard.
    tickUntil(w, [&] {
        loadedHigh = loadedHigh || (carries(high, other) && !body->isLowAir());
        return carries(high, other);
    }, 400);
    EXPECT_TRUE(carries(high, other));
    EXPECT_FALSE(loadedHigh) << "nothing is loaded from above 45";
}

TEST(LoadTaskTest, CargoHeldByItsFactoryIsWaitedFor)
{
    TransportWorld w;
    SimUnit* t = w.spawn(kTransport, ground(0, 0));
    SimUnit* tank = w.spawn(kTank, ground(4, 0));
    settle(w, t);
    // The flag is set by hand, with no factory in the scene. The transport is already settled and
    // 4 from the tank, so this bit is the only thing that can delay the load.
    tank->status |= SimUnit::kHeldByFactory;
    w.world().issueEntityOrder(OrderKind::Load, {t}, tank->id(), false);
    // A free tank at this distance is aboard within 2 ticks in the hovering test, so 20 ticks
    // without a load show real waiting.
    w.h.tick(20);
    EXPECT_FALSE(carries(t, tank));
    ASSERT_EQ(t->orderHandler->orders.size(), 1u) << "the load still waits";
    EXPECT_TRUE(tank->transportable()->reserved);
    tank->status &= ~SimUnit::kHeldByFactory;
    w.h.tick(3);
    EXPECT_TRUE(carries(t, tank));
}

TEST(LoadTaskTest, TwoTransportsOnOneAreaNeverPickTheSameUnit)
{
    TransportWorld w;
    SimUnit* a = w.spawn(kTransport, ground(-20, 0));
    SimUnit* b = w.spawn(kTransport, ground(-20, 8));
    SimUnit* near = w.spawn(kTank, ground(10, 0));
    SimUnit* far = w.spawn(kTank, ground(18, 0));
    w.h.tick();
    // The centre lies midway between the tanks at 10 and 18, 4 from each, so both are well inside
    // the radius of 15.
    const TargetMessage zone = area(w, 14, 0, 15);
    w.world().issueTargetOrder(OrderKind::Load, {a}, zone, false);
    // No tick passes between the two orders, so both transports start their search with the same
    // two tanks free.
    w.world().issueTargetOrder(OrderKind::Load, {b}, zone, false);
    tickUntil(w, [&] { return (carries(a, near) || carries(a, far)) && (carries(b, near) || carries(b, far)); },
              600);
    const bool aNear = carries(a, near);
    // The conditional binds more loosely than &&: if `a` has the near tank only `b` is left to
    // check, otherwise both are.
    EXPECT_TRUE(aNear ? carries(b, far) : carries(b, near) && carries(a, far)) << "each took its own unit";
    EXPECT_EQ(a->transporter()->cargo().size(), 1u) << "an area load ends with its first load";
    EXPECT_EQ(b->transporter()->cargo().size(), 1u);
}

TEST(LoadTaskTest, AreaLoadOnAnEmptyAreaWaitsThereForAUnit)
{
    TransportWorld w;
    SimUnit* t = w.spawn(kTransport, ground(-20, 0));
    w.h.tick();
    TargetMessage zone = area(w, 15, 0, 12);
    // Only the position is replaced; the planet and the radius set by area() stay.
    zone.position = w.onGround(15, 0);
    w.world().issueTargetOrder(OrderKind::Load, {t}, zone, false);
    // The null test comes first because the transport has no load task until the order has
    // started.
    tickUntil(w, [&] { return loadTask(t) && loadTask(t)->areaReached; }, 400);
    LoadTask* task = loadTask(t);
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(task->areaReached);
    w.h.tick(30);
    // Comparing pointers shows that the same task is still searching, not that it ended and
    // another took its place.
    ASSERT_EQ(loadTask(t), task) << "an empty area is no failure: the transport keeps looking";
    EXPECT_EQ(task->cargo, nullptr);

    SimUnit* late = w.spawn(kTank, w.onGround(15, 2));
    tickUntil(w, [&] { return carries(t, late); }, 100);
    EXPECT_TRUE(carries(t, late)) << "the first unit to come is loaded";
    w.h.tick(2);
    EXPECT_TRUE(t->orderHandler->orders.empty());
}

TEST(LoadTaskTest, UnloadFliesToTheSiteAndDropsEverything)
{
    TransportWorld w;
    SimUnit* t = w.spawn(kTransport, ground(0, 0));
    SimUnit* tank = w.spawn(kTank, ground(4, 0));
    SimUnit* flyer = w.spawn(kFlyer, ground(-4, 0));
    w.h.tick();
    // Loading straight through the transporter leaves the load task out, so only the unload is
    // under test. Cargo must be aboard before the order, since an unload with an empty hold is
    // refused.
    ASSERT_TRUE(t->transporter()->load(w.now(), tank->transportable(), false));
    ASSERT_TRUE(t->transporter()->load(w.now(), flyer->transportable(), false));
    const TargetMessage site = w.spot(0, 40);
    w.world().issueTargetOrder(OrderKind::Unload, {t}, site, false);
    tickUntil(w, [&] { return t->transporter()->cargo().empty(); }, 400);
    ASSERT_TRUE(t->transporter()->cargo().empty());
    EXPECT_EQ(w.parentOf(tank), SimUnit::kNoEntity);
    EXPECT_NE(tank->dynamicObj()->worldLayer & WL_AnyGround, 0);
    // The difference of the two unit directions, times 100, is a distance on a sphere of radius
    // 100, so height does not count. Directions 0.1 rad apart give about 10 and pass; 0.2 rad
    // gives about 20 and fails.
    EXPECT_LT(ky::length(tank->getCurrentPosition().normalized() - site.position.normalized()) * 100.0f, 15.0f);
    EXPECT_EQ(flyer->dynamicObj()->worldLayer, WL_Air);
    w.h.tick(3);
    EXPECT_TRUE(t->orderHandler->orders.empty());
}

TEST(LoadTaskTest, OrdersRefusedAtTheStart)
{
    struct Case {
        const char* name;
        OrderKind kind;
        const char* unit;  // the unit given the order
        bool loaded;       // the transport carries a tank first
        int target;  // 0 a spot, 1 the gas planet, 2 a planet id no planet has, 3 a structure, 4 loose, 5 an
                     // enemy tank, 6 a rover (a tank without a transportable)
        const char* line;
    };
    const Case kCases[] = {
        {"unload onto a planet without terrain", OrderKind::Unload, kTransport, true, 1,
         "UnloadTask::initializeTask cannot unload onto a planet with no terrain."},
        {"unload onto a missing planet", OrderKind::Unload, kTransport, true, 2,
         "UnloadTask::initializeTask cannot unload onto planet [4000000], which does not exist."},
        {"unload with nothing on board", OrderKind::Unload, kTransport, false, 0,
         "UnloadTask::initializeTask - Created for transporter unit that has no cargo"},
        {"unload by a unit that carries nothing", OrderKind::Unload, kNotATransport, false, 0,
         "UnloadTask::initializeTask - Created for non-transporter unit"},
        {"load by a unit that carries nothing", OrderKind::Load, kNotATransport, false, 5,
         "LoadTask::initializeTask - Created for non-transporter unit"},
        {"load of a unit of another type", OrderKind::Load, kTransport, false, 3, "LoadTask: invalid target unit"},
        {"load of a unit outside the unit list", OrderKind::Load, kTransport, false, 4,
         "LoadTask: invalid target unit"},
        {"load of a unit without a transportable", OrderKind::Load, kTransport, false, 6,
         "with non-transportable target"},
        {"load of an enemy", OrderKind::Load, kTransport, false, 5, "cannot load transportable target"},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        // Each case gets a world of its own, so no cargo, order or unit is left over from the case
        // before.
        TransportWorld w;
        SimUnit* u = w.spawn(k.unit, ground(0, 0));
        SimUnit* rover = w.spawn(ordertest::kRover, ground(10, 0));
        SimUnit* structure = w.spawn(unittest::kStructure, ground(0, -10));
        SimUnit* enemy = w.spawn(kTank, ground(-10, 0), true, w.blue);
        w.h.tick();
        if (k.loaded) {
            SimUnit* tank = w.spawn(kTank, ground(4, 0));
            // With a tank aboard, the refusal has to come from the planet and not from an empty
            // hold.
            ASSERT_TRUE(u->transporter()->load(w.now(), tank->transportable(), false));
        }
        // Capture starts after the setup, so the count below covers only what the order itself
        // logs.
        simtest::LogCapture log;
        ky::Ref<SimOrder> order;
        if (k.kind == OrderKind::Unload) {
            TargetMessage site = w.spot(20, 0);
            if (k.target == 1)
                site.planetId = w.gasPlanetId();
            if (k.target == 2)
                site.planetId = 4000000;
            // Issued directly: the issuing API would refuse a planet that does not exist.
            order = SimOrder::create(&w.world(), OrderKind::Unload, site, "", OrderFlags::Single);
            u->issueOrder(order.get(), false);
        } else {
            // Every other number falls to the enemy tank, which is right for 5; for 4 the id is
            // replaced just below.
            uint32_t id = k.target == 3 ? structure->id() : k.target == 6 ? rover->id() : enemy->id();
            if (k.target == 4)
                id = w.spawn(kLoose, ground(0, 10))->id();
            order = w.world().issueEntityOrder(OrderKind::Load, {u}, id, false);
            // The order must exist here: these loads are refused by the task when it starts, not
            // by the issuing call.
            ASSERT_NE(order, nullptr);
        }
        w.h.tick(2);
        // Exactly one line over two ticks also shows that the refused task is not started again.
        EXPECT_EQ(log.count(k.line), 1);
        EXPECT_TRUE(u->orderHandler->orders.empty()) << "the order ended";
    }
}

// A game saved while a transport flies a tank to its drop point: after the
// load the tank still hangs on its carrier, listed in its cargo with the
// capacity it takes, its own tasks held; the unload order goes on and sets
// the tank down at the site.
TEST(LoadTaskTest, ACarriedTankRidesOnThroughALoadAndIsSetDownAfterIt)
{
    TransportWorld w;
    SimUnit* t = w.spawn(kTransport, ground(0, 0));
    SimUnit* tank = w.spawn(kTank, ground(4, 0));
    w.h.tick();
    ASSERT_TRUE(t->transporter()->load(w.now(), tank->transportable(), false));
    const TargetMessage site = w.spot(0, 40);
    const ky::Ref<SimOrder> unload = w.world().issueTargetOrder(OrderKind::Unload, {t}, site, false);
    ASSERT_NE(unload, nullptr);
    w.h.tick(5);
    ASSERT_TRUE(carries(t, tank));
    // The loaded game builds its own unit objects, so the pointers into the first world are no use
    // there; ids are what the two share.
    const uint32_t carrierId = t->id(), cargoId = tank->id();
    savetest::SavedGame save(w.h, "carried");
    // An ASSERT that fails inside saveGame leaves only that function, so the test has to ask
    // before it reads the file.
    ASSERT_FALSE(HasFatalFailure());

    SimHarness r(savetest::loadedFrom(transportOptions(1), save.path));
    const int32_t loaded = r.world().now();
    SimUnit* carrier = r.world().getUnit(carrierId);
    SimUnit* cargo = r.world().getUnit(cargoId);
    ASSERT_NE(carrier, nullptr);
    ASSERT_NE(cargo, nullptr);
    EXPECT_EQ(cargo->attachParentId(loaded), carrierId);
    EXPECT_TRUE(carries(carrier, cargo));
    ASSERT_EQ(carrier->transporter()->cargo().size(), 1u);
    EXPECT_EQ(carrier->transporter()->cargo()[0].get(), cargo);
    // The tank takes 2 of the transport's 4, and the count is back at 4 after the drop below.
    EXPECT_EQ(carrier->transporter()->capacityLeft(), 2);
    EXPECT_FALSE(cargo->orderHandler->orderStack->enabled) << "a carried unit's tasks wait for the drop";
    ASSERT_EQ(ordertest::queueIds(carrier), std::vector<uint32_t>{unload->id()});

    for (int i = 0; i < 400 && !carrier->transporter()->cargo().empty(); ++i)
        r.tick();
    ASSERT_TRUE(carrier->transporter()->cargo().empty());
    EXPECT_FALSE(carries(carrier, cargo));
    EXPECT_EQ(carrier->transporter()->capacityLeft(), 4);
    EXPECT_EQ(cargo->attachParentId(r.world().now()), SimUnit::kNoEntity);
    ASSERT_NE(cargo->dynamicObj(), nullptr);
    EXPECT_NE(cargo->dynamicObj()->worldLayer & WL_AnyGround, 0);
    EXPECT_LT(ky::length(cargo->getCurrentPosition().normalized() - site.position.normalized()) * 100.0f, 15.0f);
    r.tick(3);
    EXPECT_TRUE(carrier->orderHandler->orders.empty());
}

// A transport fetches a tank, flies it across and drops it.
std::string ferry(int threads)
{
    TransportWorld w(threads);
    SimUnit* t = w.spawn(kTransport, ground(0, 0));
    SimUnit* tank = w.spawn(kTank, ground(30, 0));
    w.h.tick();
    w.world().issueEntityOrder(OrderKind::Load, {t}, tank->id(), false);
    // The last argument queues the unload behind the load, so the flight to the drop point waits
    // until the tank is aboard.
    w.world().issueTargetOrder(OrderKind::Unload, {t}, w.spot(0, 40), true);
    // This wait has to come before the next one: the hold is also empty at the start, so waiting
    // for an empty hold would end at once.
    tickUntil(w, [&] { return carries(t, tank); }, 400);
    EXPECT_TRUE(carries(t, tank));
    tickUntil(w, [&] { return t->transporter()->cargo().empty(); }, 400);
    EXPECT_EQ(w.parentOf(tank), SimUnit::kNoEntity);
    w.h.tick(20);
    return w.h.dump();
}

TEST(LoadTaskTest, FerryIsTheSameAtAnyThreadCount)
{
    const std::string one = ferry(1);
    // The dumps are compared as whole text. The checks inside ferry() matter here too, since two
    // runs that both carried nothing could also be equal.
    EXPECT_EQ(one, ferry(8));
}

}  // namespace

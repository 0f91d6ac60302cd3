// The factory build task on real factories: a unit built from the army's
// economy through the factory's build arm, held, released to roll off and
// handed the factory's orders; the cooldown between builds; pausing while
// unpowered; stopping; the roll-off directions of the spec; a carrier
// deploy projectile that cannot take its unit; the continuous build stance;
// and the wait-for-group task at the end of grouped orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "SimTestSupport.h"
#include "UnitTestSupport.h"
#include "history/UnitHistory.h"
#include "nav/Agent.h"
#include "nav/Formation.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/FactoryBuildTask.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/orders/TaskStack.h"
#include "sim/orders/WaitForGroupTask.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/BuildOrderMessage.h"

namespace {

using unittest::ground;
using V3 = ky::Vec3<float>;

// None of these paths needs a file on disk: factoryWorld registers the content of each one with
// the harness, and the tests pass the same constants to spawn units and to order builds.
constexpr const char* kArm = "/qv/tools/factory_test_arm.json";
constexpr const char* kWalker = "/qv/units/factory_test_walker.json";
constexpr const char* kFlier = "/qv/units/factory_test_flier.json";
constexpr const char* kSailor = "/qv/units/factory_test_sailor.json";
constexpr const char* kCrate = "/qv/units/factory_test_crate.json";  // no navigation
constexpr const char* kPlant = "/qv/units/factory_test_plant.json";
constexpr const char* kDirPlant = "/qv/units/factory_test_dir_plant.json";
constexpr const char* kDeployPlant = "/qv/units/factory_test_deploy_plant.json";
constexpr const char* kShell = "/qv/ammo/factory_test_shell_ammo.json";
constexpr const char* kCarrierShell = "/qv/ammo/factory_test_carrier_ammo.json";  // carries units in its hold
constexpr const char* kCarrierPlant = "/qv/units/factory_test_carrier_plant.json";
constexpr const char* kCargo = "/qv/units/factory_test_cargo.json";  // a walker a transport can carry

// The text in extra is spliced in just before the closing brace of the spec, so it has to be empty
// or begin with a comma, as the callers in factoryWorld do.
std::string plant(const std::string& extra)
{
    // Several tests depend on these numbers. The 10 by 10 footprint gives the half size of 5 in
    // the roll-off reach, wait_to_rolloff_time 0.5 becomes 500 ms of holding, and
    // factory_cooldown_time 2.5 becomes 2500 ms between builds.
    return std::string(R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Factory"], "max_health": 400,
        "build_metal_cost": 200, "buildable_types": "Tank", "mesh_bounds": [10, 10, 6],
        "buildable_projectiles": [")") + kShell + R"("],
        "command_caps": ["ORDER_Move", "ORDER_Patrol", "ORDER_Assist", "ORDER_FactoryBuild"],
        "wait_to_rolloff_time": 0.5, "factory_cooldown_time": 2.5,
        "tools": [{"spec_id": ")" + kArm + R"("}])" + extra + "}";
}

std::string mover(const std::string& type)
{
    // The radius of 2 is the middle term of the expected reach 5 + 2 + 10. The command caps hold
    // Move and Patrol but no Assist, and that is what stops the hand-over of a factory's orders at
    // an Assist.
    return R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 100, "build_metal_cost": 20,
        "mesh_bounds": [4, 4, 4], "physics": {"radius": 2},
        "command_caps": ["ORDER_Move", "ORDER_Patrol"], "navigation": {"type": ")" +
           type + R"(", "move_speed": 20}})";
}

// Adds the specs of this test to the common unit world. The thread count is passed straight
// through, so worlds with different counts differ in nothing else that is set here.
SimHarnessOptions factoryWorld(int threads)
{
    SimHarnessOptions o = unittest::unitWorld(threads);
    o.files.emplace_back(kArm, R"({"tool_type": "TOOL_BuildArm", "construction_demand": {"energy": 0, "metal": 20},
        "max_range": 50})");
    // The three movers share one spec text and differ in the navigation type alone, so a different
    // roll-off for one of them comes from where it may travel.
    o.files.emplace_back(kWalker, mover("land-small"));
    o.files.emplace_back(kFlier, mover("air"));
    o.files.emplace_back(kSailor, mover("deepwater"));
    o.files.emplace_back(kCrate, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 100,
        "build_metal_cost": 20, "mesh_bounds": [4, 4, 4], "command_caps": ["ORDER_Move"]})");
    o.files.emplace_back(kPlant, plant(""));
    // Roll-off directions in the factory's frame: +X, and one mostly -Y (its front).
    o.files.emplace_back(kDirPlant, plant(R"(, "rolloff_dirs": [[1, 0, 0], [0.6, -0.8, 0]])"));
    // The deploy projectile named here is not among the files added below or above, which makes
    // loading its spec fail. BuildsThatCannotStartEndAndTheQueueGoesOn relies on that.
    o.files.emplace_back(kDeployPlant, plant(R"(, "factory": {"deploy_projectile": "/qv/ammo/missing_ammo.json"})"));
    o.files.emplace_back(kShell, R"({"ammo_type": "AMMO_Projectile", "initial_velocity": 10, "lifetime": 5,
        "build_metal_cost": 10})");
    // The hold has a capacity of 4 and the cargo unit a size of 2, so a refusal of that unit is
    // not a matter of room.
    o.files.emplace_back(kCarrierShell, R"({"ammo_type": "AMMO_Projectile", "initial_velocity": 10, "lifetime": 5,
        "physics": {"radius": 2, "gravity_scalar": 0}, "attachable": {},
        "transporter": {"capacity": 4, "transporter_attach_bone": "bone_hold"}})");
    o.files.emplace_back(kCarrierPlant, plant(std::string(R"(, "factory": {"deploy_projectile": ")") +
                                              kCarrierShell + R"(", "hide_deploy_projectile": true})"));
    std::string cargo = mover("land-small");
    // Position size() - 1 is the last character, the brace that closes the whole spec. Inserting
    // there adds the two facets at the top level, beside navigation and not inside it.
    cargo.insert(cargo.size() - 1, R"(, "attachable": {}, "transportable": {"size": 2})");
    o.files.emplace_back(kCargo, cargo);
    // The units that tests order from a factory are listed here. The special plants are not: the
    // tests spawn those directly by path.
    o.files.emplace_back("/qv/units/unit_list.json", std::string(R"({"units": [")") + kWalker + R"(", ")" +
                                                          kFlier + R"(", ")" + kSailor + R"(", ")" + kCrate +
                                                          R"(", ")" + kPlant + R"(", ")" + kCargo + R"("]})");
    return o;
}

// One harness world with one army, plus the lookups the tests share. The SimUnit and task pointers
// it hands out are borrowed from the sim, so a test that may outlive the object keeps its id or
// asks again after ticking.
struct FactoryWorld {
    explicit FactoryWorld(int threads = 1) : h(factoryWorld(threads))
    {
        red = h.addArmy("red");
        // The army's income: 10 metal a second and room to keep it.
        h.spawnUnit(red, unittest::kCommander, ground(-40, -40), true);
    }
    // A failed spawn is recorded by a non-fatal expectation, so null still reaches the caller.
    // Passing false for built leaves a unit that has yet to be completed, which the load test uses
    // as its half-made walker.
    SimUnit* spawn(const char* path, V3 at, bool built = true)
    {
        SimUnit* u = h.spawnUnit(red, path, at, built);
        EXPECT_NE(u, nullptr) << path;
        return u;
    }
    SimWorld& world() { return h.world(); }
    uint32_t planetId() { return h.world().planets[0]->id(); }
    TargetMessage spot(float x, float y = 0)
    {
        TargetMessage t;
        t.planetId = planetId();
        t.position = ground(x, y);
        return t;
    }
    // Same as spot, but with the position snapped to the ground. The roll-off tests use it so that
    // the target and the factory both lie on the surface.
    TargetMessage groundSpot(float x, float y)
    {
        TargetMessage t = spot(x, y);
        t.position = onGround(x, y);
        return t;
    }
    // Gives the top task if it is a factory build, otherwise null, so null also covers a factory
    // without an order stack. The result can change with each tick, when a build ends or the next
    // begins.
    FactoryBuildTask* task(SimUnit* factory)
    {
        TaskStack* s = factory->orderHandler->orderStack;
        return s ? dynamic_cast<FactoryBuildTask*>(s->top()) : nullptr;
    }
    // The newest unit of the army made after `before` ids, or null.
    SimUnit* newest(const char* path)
    {
        // The highest id wins, so this relies on later units getting higher ids. It does not look
        // at isDead, while count below leaves dead units out.
        SimUnit* found = nullptr;
        for (const auto& e : h.world().liveEntities)
            if (SimUnit* u = e->asUnit(); u && u->spec()->id == path && (!found || u->id() > found->id()))
                found = u;
        return found;
    }
    int count(const char* path)
    {
        int n = 0;
        for (const auto& e : h.world().liveEntities)
            if (SimUnit* u = e->asUnit(); u && u->spec()->id == path && !u->isDead())
                ++n;
        return n;
    }
    // Reads the enable curve in the unit's history at the current time, so it checks what is
    // recorded for playback and not a flag of the live unit.
    bool enabled(SimUnit* u) { return u->unitHistory().enable.sample(float(h.world().now())); }
    // The ground under ground(x, y): factories stand on it, so that their
    // roll-off points lie on it too.
    V3 onGround(float x, float y)
    {
        // snapPosToGround moves p in place and returns null when it finds no ground. In that case
        // the test is marked failed, but the position is still returned.
        V3 p = ground(x, y);
        nav::NavWorld* nav = h.world().planets[0]->navWorld();
        EXPECT_NE(nav, nullptr);
        if (nav) {
            EXPECT_NE(nav::snapPosToGround(*nav, p, 0, 30.0f), nullptr);
        }
        return p;
    }
    // The roll-off point lies on the ground, `reach` out from the factory
    // along the ground toward `toward`.
    void expectRollOffOnGround(SimUnit* f, const V3& rollOff, const V3& toward, float reach)
    {
        // The planet's centre is the origin, so the normalized position is the local up. flat
        // removes the part of a vector along up, which leaves the direction and distance along the
        // ground. A cosine above 0.999 allows about 2.5 degrees of deviation.
        const V3 p = f->getCurrentPosition();
        const V3 up = ky::normalize(p);
        auto flat = [&](const V3& v) { return v - up * ky::dot(v, up); };
        EXPECT_GT(ky::dot(ky::normalize(flat(rollOff - p)), ky::normalize(flat(toward - p))), 0.999f);
        EXPECT_NEAR(ky::length(flat(rollOff - p)), reach, 0.3f);
        // Snapping a point that already lies on the ground must barely move it, so the shift is
        // held to 0.01. An ASSERT here leaves this helper alone; the calling test runs on.
        V3 snapped = rollOff;
        ASSERT_NE(nav::snapPosToGround(*h.world().planets[0]->navWorld(), snapped, 0, 5.0f), nullptr);
        EXPECT_NEAR(ky::length(snapped - rollOff), 0.0f, 0.01f);
    }
    // Within `radius` of the ground under ground(x, y), measured along the surface.
    bool near(SimUnit* u, float x, float y, float radius = 8.0f)
    {
        const V3 at = u->getCurrentPosition();
        // Compares directions from the planet's centre, so height does not count. The gap between
        // the two unit vectors is scaled back by the unit's distance from the centre: at a
        // distance of 100, a gap of 0.05 counts as 5 units and is within the default 8.
        return ky::length(ky::normalize(at) - ky::normalize(ground(x, y))) * ky::length(at) < radius;
    }

    SimHarness h;
    SimArmy* red = nullptr;
};

// Ticks until `done` holds or `limit` ticks went by; whether it held.
template <class Fn> bool tickUntil(FactoryWorld& w, int limit, Fn done)
{
    // The condition is tested before each tick and once more after the last one. If it already
    // holds, no tick is played, and a limit of 200 means at most 200 ticks, or 20 seconds of game
    // time at 100 ms a tick.
    for (int i = 0; i < limit; ++i) {
        if (done())
            return true;
        w.h.tick(1);
    }
    return done();
}

// What one run yields for comparison: three milestones, the kinds of the walker's orders at its
// release, and the full history dump. A run that never gets its walker returns early with the
// defaults, so its dump stays empty.
struct ScenarioResult {
    bool built = false, rolledOff = false, followed = false;
    std::vector<int32_t> walkerQueueKinds;
    std::string dump;
};

// A factory with three orders queued builds one walker; the walker rolls
// off toward the first order and then carries out the orders it can take.
ScenarioResult runScenario(int threads)
{
    ScenarioResult r;
    FactoryWorld w(threads);
    SimUnit* f = w.spawn(kPlant, w.onGround(0, 0));
    SimUnit* friendUnit = w.spawn(unittest::kTank, ground(-30, 10));
    // The first move replaces whatever is queued, and the next two orders pass true to be
    // appended, which gives the three orders expected below. The Assist sits in the middle on
    // purpose, as the walker cannot take it.
    w.world().issueMove({f}, w.groundSpot(40, 0), false, false);
    w.world().issueEntityOrder(OrderKind::Assist, {f}, friendUnit->id(), true);
    w.world().issueMove({f}, w.groundSpot(0, 40), true, false);
    EXPECT_EQ(f->orderHandler->orders.size(), 3u);
    w.world().issueFactoryBuild({f}, kWalker, false, 1);
    w.h.tick(1);
    SimUnit* walker = w.newest(kWalker);
    if (!walker)
        return r;
    const uint32_t walkerId = walker->id();
    r.built = tickUntil(w, 200, [&] { return walker->isFullyBuilt(); });
    r.rolledOff = tickUntil(w, 100, [&] { return (walker->status & SimUnit::kHeldByFactory) == 0; });
    // Read directly after the release, while the roll-off move and the handed-on move are both
    // still queued. Later the walker finishes orders and the list shrinks.
    for (const auto& o : walker->orderHandler->orders)
        r.walkerQueueKinds.push_back(int32_t(o->kind()));
    // The id is looked up first, so near is not called on a walker that has left the world.
    r.followed = tickUntil(w, 400, [&] {
        return w.world().getEntity(walkerId) == walker && w.near(walker, 40, 0);
    });
    w.h.tick(5);
    // The dump also depends on how many ticks the waits above took, so two runs that reach a
    // milestone at different ticks end with different dumps.
    r.dump = w.h.dump();
    return r;
}

TEST(FactoryBuildTask, BuiltUnitRollsOffAndFollowsThePassedOnOrders)
{
    FactoryWorld w;
    SimUnit* f = w.spawn(kPlant, w.onGround(0, 0));
    SimUnit* friendUnit = w.spawn(unittest::kTank, ground(-30, 10));
    // The references are kept so that the walker's queue can later be compared with these very
    // order objects. The hand-over shares the factory's order and does not make an equal copy.
    ky::Ref<SimOrder> first = w.world().issueMove({f}, w.groundSpot(40, 0), false, false);
    ky::Ref<SimOrder> assist = w.world().issueEntityOrder(OrderKind::Assist, {f}, friendUnit->id(), true);
    ky::Ref<SimOrder> third = w.world().issueMove({f}, w.groundSpot(0, 40), true, false);
    w.world().issueFactoryBuild({f}, kWalker, false, 1);
    ASSERT_NE(w.task(f), nullptr) << "the build starts at once on a finished factory";
    w.h.tick(1);

    FactoryBuildTask* t = w.task(f);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->state, FactoryBuildTask::Building);
    SimUnit* walker = w.newest(kWalker);
    ASSERT_NE(walker, nullptr);
    EXPECT_EQ(t->object.get(), walker);
    EXPECT_FALSE(walker->isFullyBuilt());
    EXPECT_NE(walker->status & SimUnit::kHeldByFactory, 0);
    EXPECT_TRUE(w.enabled(f)) << "the factory shows it is at work";
    EXPECT_NE(t->contribution, nullptr);
    // The roll-off leads toward the first order's target.
    w.expectRollOffOnGround(f, t->rollOffPoint, ground(40, 0), 5.0f + 2.0f + 10.0f);
    // The roll-off order is given while the walker is still being built, before any of the
    // factory's own orders, so it stays at the front when those are added at release.
    ASSERT_EQ(walker->orderHandler->orders.size(), 1u);
    const ky::Ref<SimOrder> rollOff = walker->orderHandler->orders[0];
    EXPECT_EQ(rollOff->kind(), OrderKind::Move);
    EXPECT_EQ(rollOff->flags(), OrderFlags::Blocking | OrderFlags::OverStructures);

    ASSERT_TRUE(tickUntil(w, 200, [&] { return walker->isFullyBuilt(); })) << "the economy pays for the walker";
    EXPECT_NE(walker->status & SimUnit::kHeldByFactory, 0) << "held through wait_to_rolloff_time";
    // The hold lasts 500 ms, about 5 ticks, so 20 ticks leave a margin while still failing if the
    // unit is never let go.
    ASSERT_TRUE(tickUntil(w, 20, [&] { return (walker->status & SimUnit::kHeldByFactory) == 0; }));
    EXPECT_FALSE(w.enabled(f));
    // Orders handed on front first until one the walker cannot take: the Assist.
    ASSERT_EQ(walker->orderHandler->orders.size(), 2u);
    // The factory holds Move, Assist, Move. Handing on stops at the Assist, so the second Move is
    // not passed either, and the walker has the roll-off plus one order.
    EXPECT_EQ(walker->orderHandler->orders[0], rollOff);
    EXPECT_EQ(walker->orderHandler->orders[1], first);
    EXPECT_EQ(f->orderHandler->orders.size(), 3u) << "the factory keeps its orders for the next unit";

    ASSERT_TRUE(tickUntil(w, 400, [&] { return w.near(walker, 40, 0); }))
        << "the walker leaves by its roll-off and goes where the factory was told";
    (void)assist, (void)third;
}

TEST(FactoryBuildTask, RollOffFollowsTheGroundTowardTargetsRoundTheCurve)
{
    // Targets a quarter and a half turn round the planet: the straight line
    // toward them runs into the planet, the way out along the ground does not.
    struct Case {
        V3 target;
        V3 toward;  // where along the ground the roll-off leads
    };
    // In the second case the target lies opposite the factory, so the straight line to it runs
    // along the local up and has almost no part along the ground. No heading can be taken from it,
    // and the front is expected instead.
    const Case cases[] = {
        {V3{110, 0, 5}, V3{110, 0, 5}},
        {V3{0, 0, -110}, V3{0, -10, 117}},  // straight through: out of the factory's front (-Y)
    };
    for (const Case& c : cases) {
        FactoryWorld w;
        SimUnit* f = w.spawn(kPlant, w.onGround(0, 0));
        TargetMessage far;
        far.planetId = w.planetId();
        far.position = c.target;
        ky::Ref<SimOrder> move = w.world().issueMove({f}, far, false, false);
        w.world().issueFactoryBuild({f}, kWalker, false, 1);
        w.h.tick(1);
        FactoryBuildTask* t = w.task(f);
        ASSERT_NE(t, nullptr);
        w.expectRollOffOnGround(f, t->rollOffPoint, c.toward, 5.0f + 2.0f + 10.0f);
        SimUnit* walker = w.newest(kWalker);
        ASSERT_NE(walker, nullptr);
        const ky::Ref<SimOrder> rollOff = walker->orderHandler->orders[0];
        EXPECT_TRUE(tickUntil(w, 300, [&] {
            // The emptiness check has to come first, since the queue may be empty between two
            // orders and indexing it would then be invalid.
            return !walker->orderHandler->orders.empty() && walker->orderHandler->orders[0] == move;
        })) << "the roll-off ends and the walker takes on the factory's order";
    }
}

TEST(FactoryBuildTask, ScenarioHistoriesAreTheSameAtOneAndEightThreads)
{
    const ScenarioResult one = runScenario(1);
    const ScenarioResult eight = runScenario(8);
    EXPECT_TRUE(one.built && one.rolledOff && one.followed);
    EXPECT_EQ(one.walkerQueueKinds, (std::vector<int32_t>{int32_t(OrderKind::Move), int32_t(OrderKind::Move)}));
    // Two empty dumps would compare equal, so this makes sure that there is something to compare.
    EXPECT_FALSE(one.dump.empty());
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not both full
    // dumps.
    EXPECT_TRUE(one.dump == eight.dump) << "the histories differ between 1 and 8 threads";
}

TEST(FactoryBuildTask, CooldownHoldsTheNextBuildAndAUnitWithoutAgentLeavesAtOnce)
{
    struct Case {
        const char* path;
        bool hasAgent;
    };
    for (const Case c : {Case{kWalker, true}, Case{kCrate, false}}) {
        SCOPED_TRACE(c.path);
        FactoryWorld w;
        SimUnit* f = w.spawn(kPlant, w.onGround(0, 0));
        w.world().issueFactoryBuild({f}, c.path, false, 2);
        w.h.tick(1);
        SimUnit* first = w.newest(c.path);
        ASSERT_NE(first, nullptr);
        FactoryBuildTask* t = w.task(f);
        int32_t doneAt = -1;
        ASSERT_TRUE(tickUntil(w, 200, [&] {
            t = w.task(f);
            // now() is already the end of the tick just played, so its start is 100 ms earlier. If
            // the task is first seen past Building at 2100, doneAt is 2000, the cooldown ends at
            // 4500 and a walker is released at 2500. Later ticks do not overwrite doneAt.
            if (t && t->state != FactoryBuildTask::Building && doneAt < 0)
                doneAt = w.world().now() - 100;  // the plan of the tick that just ran saw it complete
            return doneAt >= 0;
        }));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->cooldownEnd, doneAt + 2500);
        // A unit without a navigation agent has no roll-off to wait for, so no release time is set
        // and the field stays 0.
        EXPECT_EQ(t->releaseTime, c.hasAgent ? doneAt + 500 : 0);
        EXPECT_EQ(first->navAgent() != nullptr, c.hasAgent);
        // Copied now, because the task will have moved on to the second build by the time the
        // value is compared.
        const int32_t cooldownEnd = t->cooldownEnd;
        ASSERT_TRUE(tickUntil(w, 100, [&] { return w.count(c.path) == 2; }));
        EXPECT_EQ(w.newest(c.path)->history()->spawnTime(), cooldownEnd)
            << "the next build starts in the tick that starts at the end of the cooldown";
        EXPECT_TRUE(f->orderHandler->buildQueue()->empty());
    }
}

TEST(FactoryBuildTask, UnpoweredFactoryPausesAndResumes)
{
    FactoryWorld w;
    SimUnit* f = w.spawn(kPlant, w.onGround(0, 0));
    w.world().issueFactoryBuild({f}, kWalker, false, 1);
    // A few ticks give the walker some progress before the pause, while it is still far from
    // complete.
    w.h.tick(3);
    FactoryBuildTask* t = w.task(f);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->state, FactoryBuildTask::Building);
    SimUnit* walker = w.newest(kWalker);
    const float before = walker->unitHistory().builtFrac.sample(float(w.world().now()));

    f->setEnergyStance(EnergyStance::Conserve);
    w.h.tick(1);
    EXPECT_EQ(t->state, FactoryBuildTask::Paused);
    EXPECT_EQ(t->contribution, nullptr);
    EXPECT_FALSE(w.enabled(f));
    w.h.tick(20);
    const float paused = walker->unitHistory().builtFrac.sample(float(w.world().now()));
    // The fraction is bounded rather than required to stand still. At the army's 10 metal a
    // second, 21 unpaused ticks would bring 21 metal, more than the walker's cost of 20, so
    // staying below 1 shows that the pause held.
    EXPECT_LT(paused, 1.0f);
    EXPECT_GE(paused, before);

    f->setEnergyStance(EnergyStance::Consume);
    w.h.tick(1);
    // The same task goes from Paused back to Building with a new contribution. The walker is not
    // started again.
    EXPECT_EQ(t->state, FactoryBuildTask::Building);
    EXPECT_NE(t->contribution, nullptr);
    EXPECT_TRUE(w.enabled(f));
    EXPECT_TRUE(tickUntil(w, 200, [&] { return walker->isFullyBuilt(); }));
}

TEST(FactoryBuildTask, StoppingRemovesTheHalfBuiltUnit)
{
    FactoryWorld w;
    SimUnit* f = w.spawn(kPlant, w.onGround(0, 0));
    w.world().issueFactoryBuild({f}, kWalker, false, 3);
    w.h.tick(5);
    SimUnit* walker = w.newest(kWalker);
    ASSERT_NE(walker, nullptr);
    ASSERT_FALSE(walker->isFullyBuilt());
    // The id is taken before stopping, since the walker pointer must not be used once the unit has
    // left the world.
    const uint32_t walkerId = walker->id();
    // The task, the queue with the two builds still to come, the enable curve and the arm's target
    // are cleared within this call. The walker's removal from the world is checked after two more
    // ticks.
    f->orderHandler->stopAll();
    EXPECT_EQ(w.task(f), nullptr);
    EXPECT_TRUE(f->orderHandler->buildQueue()->empty());
    EXPECT_FALSE(w.enabled(f));
    EXPECT_FALSE(SimWeapon::isTargetSet(f->getBuildArmTarget()));
    w.h.tick(2);
    EXPECT_EQ(w.world().getEntity(walkerId), nullptr) << "the half-built walker left the game";
}

TEST(FactoryBuildTask, RollOffDirectionsFromTheSpec)
{
    // The factory's front (-Y) is the way out without orders; the listed
    // direction best aligned with it wins when the built unit can stand there.
    const V3 best = ky::normalize(V3{0.6f, -0.8f, 0});
    // The factory's half size, the built unit's radius and a margin of 10 make 17. Along the
    // direction (0.6, -0.8, 0) the expected point is (10.2, -13.6, 0) from the factory. That
    // direction scores 0.8 against the front (0, -1, 0), and the other listed one scores 0.
    const float reach = 5.0f + 2.0f + 10.0f;
    {
        FactoryWorld w;
        SimUnit* f = w.spawn(kDirPlant, w.onGround(0, 0));
        w.world().issueFactoryBuild({f}, kFlier, false, 1);
        w.h.tick(1);
        FactoryBuildTask* t = w.task(f);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->state, FactoryBuildTask::Building) << "a flier takes the best-aligned direction";
        const V3 d = t->rollOffPoint - f->getCurrentPosition();
        EXPECT_NEAR(ky::length(d - best * reach), 0.0f, 1e-3f);
    }
    {
        // A mover for deep water finds no ground it may use around a factory on land: it keeps trying.
        FactoryWorld w;
        SimUnit* f = w.spawn(kDirPlant, w.onGround(0, 0));
        w.world().issueFactoryBuild({f}, kSailor, false, 1);
        w.h.tick(10);
        FactoryBuildTask* t = w.task(f);
        ASSERT_NE(t, nullptr);
        // With no usable direction the task stays in Spawn and creates nothing, so there is
        // neither a unit nor an object to clean up while it waits.
        EXPECT_EQ(t->state, FactoryBuildTask::Spawn);
        EXPECT_EQ(w.count(kSailor), 0);
        EXPECT_EQ(t->object, nullptr);
    }
    {
        // Ammunition has no mover: the best-aligned direction, the factory's half size and the margin.
        FactoryWorld w;
        SimUnit* f = w.spawn(kDirPlant, w.onGround(0, 0));
        f->orderHandler->issueFactoryBuildOrder(kShell, false, 1);
        FactoryBuildTask* t = w.task(f);
        ASSERT_NE(t, nullptr);
        w.h.tick(1);
        const V3 d = t->rollOffPoint - f->getCurrentPosition();
        // Without a mover the radius term drops out: 5 + 10 = 15, which puts the point at (9, -12,
        // 0) from the factory.
        EXPECT_NEAR(ky::length(d - best * (5.0f + 10.0f)), 0.0f, 1e-3f);
    }
}

TEST(FactoryBuildTask, BuildsThatCannotStartEndAndTheQueueGoesOn)
{
    struct Case {
        const char* plant;
        const char* path;
        const char* line;
        const char* next;  // the entry after it, which builds; null for none
    };
    const Case cases[] = {
        {kPlant, "/qv/units/factory_test_nothing.json",
         "FactoryBuildTask: Skipping build of [/qv/units/factory_test_nothing.json] because it has no spec!", kCrate},
        {kDeployPlant, kWalker, "could not load spec for deploy projectile [/qv/ammo/missing_ammo.json]", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FactoryWorld w;
        // The capture starts before the order is given, so the line is counted whether the build
        // fails while being issued or in the first tick.
        simtest::LogCapture log;
        SimUnit* f = w.spawn(c.plant, w.onGround(0, 0));
        f->orderHandler->issueFactoryBuildOrder(c.path, false, 1);
        if (c.next)
            f->orderHandler->issueFactoryBuildOrder(c.next, false, 1);
        w.h.tick(1);
        // Exactly one line, so the failed entry is dropped after its first attempt and not tried
        // again.
        EXPECT_EQ(log.count(c.line), 1);
        w.h.tick(1);
        EXPECT_EQ(w.count(kWalker), 0) << "nothing half-made is left behind";
        FactoryBuildTask* t = w.task(f);
        if (c.next) {
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->specPath, c.next) << "the next entry builds";
            EXPECT_EQ(w.count(c.next), 1);
        } else {
            EXPECT_EQ(t, nullptr);
            EXPECT_NE(f->status & SimUnit::kIdle, 0) << "the build queue ran empty";
        }
    }
}

TEST(FactoryBuildTask, AfterALoadTheBuildUnderWayGoesOn)
{
    // The factory's history names what its arm worked on; the relink picks
    // that build up paused, or ends at once when the object is gone.
    struct Case {
        bool objectExists;
        bool resumes;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.objectExists);
        FactoryWorld w;
        SimUnit* f = w.spawn(kPlant, w.onGround(0, 0));
        SimUnit* half = w.spawn(kWalker, w.onGround(15, 0), false);
        // Someone built a little of it before the save.
        BuildContribution before;
        // This contribution stands in for another builder and gives the walker its first progress.
        // It is unlinked after three ticks, so that later progress has to come from the factory.
        before.node = std::make_unique<ArmyEconomy::Node>();
        before.node->effective.metal = 20;
        half->addContribution(before);
        w.h.tick(3);
        before.unlink();
        ASSERT_FALSE(half->isDead());
        UnitHistory& h = f->unitHistory();
        // The second case names an id that no entity in this small world has, as if the object had
        // gone before the load.
        const uint32_t target = c.objectExists ? half->id() : 0xFFFFFF00u;
        // No save is made here. Writing the target into the factory's history and calling
        // relinkAfterLoad is enough, because the relink takes the build from that history.
        h.buildTarget.appendStep(f->history(), SimUnit::kBuildTargetMask, w.world().now(), target);
        f->orderHandler->relinkAfterLoad(w.world().now());
        FactoryBuildTask* t = w.task(f);
        ASSERT_NE(t, nullptr);
        // The history gives the object and not the path it was built from, so a resumed task has
        // no spec path and works from the object alone.
        EXPECT_TRUE(t->specPath.empty());
        EXPECT_EQ(t->state, c.resumes ? FactoryBuildTask::Paused : FactoryBuildTask::Done);
        EXPECT_EQ(SimWeapon::isTargetSet(f->getBuildArmTarget()), c.resumes);
        // The next tick settles both cases: a paused task finds power and builds on, and a task
        // that is already done leaves the stack.
        w.h.tick(1);
        if (c.resumes) {
            t = w.task(f);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->state, FactoryBuildTask::Building);
            EXPECT_NE(t->contribution, nullptr);
            EXPECT_TRUE(tickUntil(w, 200, [&] { return half->isFullyBuilt(); }));
        } else {
            EXPECT_EQ(w.task(f), nullptr);
        }
    }
}

TEST(WaitForGroupTask, WaitsOnlyForAnUnfinishedFormation)
{
    FactoryWorld w;
    SimUnit* lone = w.spawn(unittest::kTank, ground(-10, 0));
    SimUnit* a = w.spawn(kWalker, ground(10, 0));
    SimUnit* b = w.spawn(kWalker, ground(14, 0));
    ky::Ref<SimOrder> order = w.world().issueMove({a, b}, w.spot(30, 0), false, true);
    ASSERT_NE(a->navAgent(), nullptr);
    ASSERT_EQ(lone->navAgent(), nullptr);
    nav::NavWorld* nav = w.world().planets[0]->navWorld();
    ASSERT_NE(nav, nullptr);

    // Each call makes a fresh task on a temporary stack, so no state carries over from one case to
    // the next. A plan of -1 means the task is finished, and 1 means it goes on waiting.
    auto planOnce = [&](SimUnit* u) {
        WaitForGroupTask* t = new WaitForGroupTask(&w.world(), u, order.get());
        TaskStack stack({}, false, true);
        stack.push(t);
        const int32_t now = w.world().now();
        return t->runPlan(now, now + 100);
    };
    EXPECT_EQ(planOnce(lone), -1) << "no agent: nothing to wait for";
    // The grouped move above may already have put the agent into a formation. It has to leave that
    // one for the case without a formation to be tested.
    if (a->navAgent()->mSubGroup)
        a->navAgent()->leaveSubGroup();
    EXPECT_EQ(planOnce(a), -1) << "an agent in no formation does not wait";

    ky::Ref<nav::Group> g(new nav::Group(*nav, ground(30, 0)));
    g->linkIntoWorld();
    ASSERT_NE(g->addAgent(*a->navAgent()), nullptr);
    ASSERT_NE(g->addAgent(*b->navAgent()), nullptr);
    nav::SubGroup* cluster = a->navAgent()->mSubGroup;
    ASSERT_NE(cluster, nullptr);
    struct Case {
        uint8_t state;
        bool allInSlot;
        int32_t plan;
    };
    // Waiting ends when two things hold together: the formation has arrived or settled, and its
    // agents are all in their slots. Either one alone still gives a plan of 1.
    const Case cases[] = {
        {nav::SubGroup::Travel, false, 1},
        {nav::SubGroup::Arrived, false, 1},
        {nav::SubGroup::Travel, true, 1},
        {nav::SubGroup::Arrived, true, -1},
        {nav::SubGroup::Settled, true, -1},
    };
    for (const Case& c : cases) {
        cluster->state = c.state;
        // Changes the slot bit alone and keeps the other flags of the formation as they were.
        cluster->flags = c.allInSlot ? uint8_t(cluster->flags | nav::SubGroup::kAllInSlot)
                                     : uint8_t(cluster->flags & ~nav::SubGroup::kAllInSlot);
        EXPECT_EQ(planOnce(a), c.plan) << int(c.state) << " " << c.allInSlot;
    }
    // The agents are taken out by hand before the local reference to the group goes away.
    g->removeAgent(*a->navAgent());
    g->removeAgent(*b->navAgent());
}

}  // namespace

TEST(FactoryOrderHandler, TheContinuousStanceBuildsItsEntryOverAndOverButAnUrgentOneOnce)
{
    FactoryWorld w;
    SimUnit* f = w.spawn(kPlant, w.onGround(0, 0));
    // The stance has to be set before the order, because the first build starts inside
    // issueFactoryBuild and puts its entry back in the queue at that moment.
    f->buildStance = BuildStance::Continuous;
    w.world().issueFactoryBuild({f}, kWalker, false, 1);
    ASSERT_NE(w.task(f), nullptr) << "the first build starts at once";
    // A reference to the live queue, not a copy, so the checks further down see its later changes.
    const std::vector<BuildOrderMessage>& queue = *f->orderHandler->buildQueue();
    ASSERT_EQ(queue.size(), 1u) << "the started walker is queued again at the back";
    EXPECT_EQ(queue[0].mSpecId, kWalker);
    EXPECT_EQ(queue[0].mNum, 1);
    // An urgent crate goes in front of it.
    w.world().issueFactoryBuild({f}, kCrate, true, 1);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].mSpecId, kCrate);

    // Nothing pushes the walker aside while it is built; completion gives
    // its body the pushing of its physics description.
    w.h.tick(1);
    SimUnit* first = w.newest(kWalker);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->dynamicObj()->allowPushing);
    ASSERT_TRUE(tickUntil(w, 300, [&] { return first->isFullyBuilt(); }));
    EXPECT_TRUE(first->dynamicObj()->allowPushing);

    ASSERT_TRUE(tickUntil(w, 1500, [&] { return w.count(kWalker) >= 3; }));
    std::vector<std::pair<uint32_t, std::string>> made;
    for (const auto& e : w.world().liveEntities)
        if (SimUnit* u = e->asUnit(); u && (u->spec()->id == kWalker || u->spec()->id == kCrate))
            made.emplace_back(u->id(), u->spec()->id);
    // Sorting by id gives the order of creation, so the test does not depend on how liveEntities
    // is arranged.
    std::sort(made.begin(), made.end());
    std::vector<std::string> order;
    for (const auto& m : made)
        order.push_back(m.second);
    // The first walker starts and is queued again, and the crate goes in front: [crate, walker].
    // The crate starts and is not queued again, leaving [walker]. Each walker after that puts one
    // entry back, so the queue ends with one.
    EXPECT_EQ(order, (std::vector<std::string>{kWalker, kCrate, kWalker, kWalker}))
        << "the urgent crate is built once, between walkers";
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].mSpecId, kWalker);
    EXPECT_EQ(queue[0].mNum, 1) << "one walker stays queued, never more";
}

TEST(FactoryBuildTask, ACarrierDeployProjectileThatCannotTakeTheUnitEndsTheBuildLeavingNothing)
{
    FactoryWorld w;
    SimUnit* f = w.spawn(kCarrierPlant, w.onGround(0, 0));
    auto projectiles = [&] {
        int n = 0;
        for (const auto& e : w.world().liveEntities)
            n += e->asProjectile() != nullptr;
        return n;
    };
    struct Case {
        const char* unit;
        const char* logged;
    };
    // A unit without a transportable facet cannot ride; one with it is
    // refused by a projectile that has no bone to hang it on.
    for (const Case c : {Case{kWalker, "attempted to build unattachable unit"},
                         Case{kCargo, "into deploy projectile"}}) {
        SCOPED_TRACE(c.unit);
        simtest::LogCapture log;
        // Both cases use the same factory, so the second also shows that it can take a new order
        // after a build that failed.
        w.world().issueFactoryBuild({f}, c.unit, false, 1);
        w.h.tick(3);
        // One line over three ticks shows that the build is given up at the first refusal and not
        // repeated.
        EXPECT_EQ(log.count(c.logged), 1);
        EXPECT_EQ(w.count(c.unit), 0) << "the half-built unit left the game";
        EXPECT_EQ(projectiles(), 0) << "and so did its carrier";
        EXPECT_EQ(w.task(f), nullptr) << "the build ended";
        EXPECT_TRUE(f->orderHandler->buildQueue()->empty());
    }
}

// Stopping a unit and the states that hold its orders: a stop ends the
// queue and the tasks, takes the unit out of its formation, drops its weapon
// targets (and, when its unit file asks for it, its nearby targets) and reports it
// idle to its army once; phasing after a jump stops the orders, holds the
// task stacks and the agent, and lets others push the body until it ends;
// the planet's sweep fills a unit's nearby-target list and keeps it
// executing while the list holds any.
#include <gtest/gtest.h>

#include <string>

#include "UnitTestSupport.h"
#include "history/UnitHistory.h"
#include "nav/Agent.h"
#include "nav/Formation.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/orders/TaskStack.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"

namespace {

using unittest::ground;

constexpr const char* kShell = "/qv/ammo/stop_test_shell_ammo.json";
constexpr const char* kGun = "/qv/tools/stop_test_gun.json";
constexpr const char* kGunner = "/qv/units/stop_test_gunner.json";
constexpr const char* kForgetful = "/qv/units/stop_test_forgetful.json";  // a stop clears its nearby targets
constexpr const char* kScout = "/qv/units/stop_test_scout.json";         // unarmed, never fires back

std::string gunner(const std::string& extra)
{
    // Appended piece by piece: GCC 12 warns falsely (array bounds) on a chain
    // of operator+ over a temporary string.
    std::string spec = R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Offense"],
        "max_health": 300, "build_metal_cost": 50, "mesh_bounds": [2, 2, 2],
        "physics": {"radius": 2, "allow_pushing": false},
        "recon": {"observer": {"items": [{"radius": 150}]}},
        "command_caps": ["ORDER_Move", "ORDER_Attack", "ORDER_Patrol"],
        "navigation": {"type": "land_small", "move_speed": 15},
        "tools": [{"spec_id": ")";
    spec += kGun;
    spec += R"(", "primary_weapon": true}])";
    spec += extra;
    spec += "}";
    return spec;
}

SimHarnessOptions stopWorld(int threads = 1)
{
    SimHarnessOptions o = unittest::unitWorld(threads);
    o.files.emplace_back(kShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct", "damage": 1,
        "initial_velocity": 60, "max_velocity": 60, "lifetime": 3, "physics": {"radius": 0.5, "gravity_scalar": 0}})");
    o.files.emplace_back(kGun, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 60, "rate_of_fire": 1,
        "auto_attack": true, "yaw_rate": 720, "pitch_rate": 720, "yaw_range": 360, "pitch_range": 90,
        "target_layers": ["WL_LandHorizontal"], "ammo_id": ")") + kShell + "\"}");
    o.files.emplace_back(kGunner, gunner(""));
    o.files.emplace_back(kForgetful, gunner(R"(, "stop_clears_nearby_targets": true)"));
    o.files.emplace_back(kScout, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 10000,
        "physics": {"radius": 2}, "mesh_bounds": [2, 2, 2]})");
    return o;
}

struct StopWorld {
    explicit StopWorld(int threads = 1) : h(stopWorld(threads))
    {
        red = h.addArmy("red");
        blue = h.addArmy("blue");
        h.tick(1);
    }
    SimUnit* spawn(SimArmy* army, const char* path, ky::Vec3<float> at)
    {
        SimUnit* u = h.spawnUnit(army, path, at, true);
        EXPECT_NE(u, nullptr) << path;
        return u;
    }
    TargetMessage spot(float x, float y)
    {
        TargetMessage t;
        t.planetId = h.world().planets[0]->id();
        t.position = ground(x, y);
        return t;
    }
    int32_t now() { return h.world().now(); }
    SimPlanet& planet() { return *h.world().planets[0]; }
    SimHarness h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
};

bool anyWeaponTarget(SimUnit* u)
{
    for (const auto& tool : u->tools())
        if (const SimWeapon* w = tool->asWeapon(); w && SimWeapon::isTargetSet(w->target()))
            return true;
    return false;
}

TEST(SimUnitStop, EndsOrdersLeavesTheFormationAndReportsTheUnitIdleOnce)
{
    struct Case {
        const char* spec;
        bool clearsNearby;
    };
    for (const Case c : {Case{kGunner, false}, Case{kForgetful, true}}) {
        SCOPED_TRACE(c.spec);
        StopWorld w;
        SimUnit* a = w.spawn(w.red, c.spec, ground(0, 0));
        SimUnit* b = w.spawn(w.red, c.spec, ground(5, 0));
        w.spawn(w.blue, kScout, ground(0, -25));
        // Every bucket has had its sweep; the automatic weapon has its target.
        w.h.tick(12);
        ASSERT_FALSE(a->nearbyTargets().empty());
        // (An idle unit whose stop clears its nearby targets lets its
        // automatic weapon's target go on its own.)
        if (!c.clearsNearby) {
            ASSERT_TRUE(anyWeaponTarget(a));
        }

        ASSERT_TRUE(w.h.world().issueMove({a, b}, w.spot(0, 60), false, true));
        ASSERT_TRUE(w.h.world().issuePatrol({a}, w.spot(30, 60), true, false));
        w.h.tick(2);
        ASSERT_EQ(a->orderHandler->orders.size(), 2u);
        ASSERT_FALSE(a->orderHandler->orderStack->empty());
        const nav::SubGroup* sub = a->navAgent()->mSubGroup;
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(a->unitHistory().subgroupIndex.sample(float(w.now())), uint32_t(sub->id))
            << "the record writes the formation the unit walks in";
        EXPECT_NE(sub->id, 0);
        EXPECT_EQ(a->status & SimUnit::kIdle, 0);

        w.red->aiEvents = true;
        a->stop();
        EXPECT_TRUE(a->orderHandler->orders.empty());
        EXPECT_TRUE(a->orderHandler->orderStack->empty());
        EXPECT_EQ(a->navAgent()->mSubGroup, nullptr);
        EXPECT_NE(b->navAgent()->mSubGroup, nullptr) << "the others walk on together";
        EXPECT_FALSE(anyWeaponTarget(a));
        EXPECT_EQ(a->nearbyTargets().empty(), c.clearsNearby);
        EXPECT_NE(a->status & SimUnit::kIdle, 0);
        ASSERT_EQ(w.red->idleUnits.size(), 1u);
        EXPECT_EQ(w.red->idleUnits[0].get(), a);

        // An idle unit stopped again is not reported twice.
        a->stop();
        EXPECT_EQ(w.red->idleUnits.size(), 1u);
        w.h.tick(1);
        EXPECT_EQ(a->unitHistory().subgroupIndex.sample(float(w.now())), 0u);
        EXPECT_NE(b->unitHistory().subgroupIndex.sample(float(w.now())), 0u);
    }
}

TEST(SimUnitPhasing, HoldsOrdersAndAgentAndLetsTheBodyBePushedUntilItEnds)
{
    StopWorld w;
    SimUnit* a = w.spawn(w.red, kGunner, ground(0, 0));
    w.h.tick(2);
    ASSERT_FALSE(a->dynamicObj()->allowPushing) << "the spec keeps others from pushing it";
    ASSERT_TRUE(w.h.world().issueMove({a}, w.spot(0, 60), false, false));
    w.h.tick(1);
    ASSERT_FALSE(a->orderHandler->orderStack->empty());

    const int32_t t = w.now();
    a->setPhasing(t, 1.0f, 0.5f);
    ASSERT_TRUE(a->isPhasing());
    EXPECT_TRUE(a->orderHandler->orders.empty()) << "the move is over";
    EXPECT_TRUE(a->orderHandler->orderStack->empty());
    EXPECT_FALSE(a->orderHandler->orderStack->enabled);
    EXPECT_FALSE(a->orderHandler->backgroundStack->enabled);
    EXPECT_FALSE(a->navAgent()->isActive());
    EXPECT_TRUE(a->dynamicObj()->allowPushing);

    // An order given while phasing waits for the end.
    ASSERT_TRUE(w.h.world().issueMove({a}, w.spot(0, 60), false, false));
    const ky::Vec3<float> start = a->getCurrentPosition();
    w.h.tick(5);
    EXPECT_TRUE(a->isPhasing());
    EXPECT_LT(ky::length(a->getCurrentPosition() - start), 0.5f);

    for (int i = 0; i < 10 && a->isPhasing(); ++i)
        w.h.tick(1);
    ASSERT_FALSE(a->isPhasing());
    EXPECT_TRUE(a->orderHandler->orderStack->enabled);
    EXPECT_TRUE(a->orderHandler->backgroundStack->enabled);
    EXPECT_TRUE(a->navAgent()->isActive());
    EXPECT_FALSE(a->dynamicObj()->allowPushing) << "the spec's pushing is back";
    w.h.tick(20);
    EXPECT_GT(ky::length(a->getCurrentPosition() - start), 2.0f) << "the waiting order is carried out";
}

TEST(SimUnitNearbyTargets, TheSweepsListKeepsTheWatcherExecutingWhileItHoldsAny)
{
    StopWorld w;
    SimUnit* a = w.spawn(w.red, kGunner, ground(0, 0));
    SimUnit* scout = w.spawn(w.blue, kScout, ground(0, -25));
    const int32_t bucket = w.planet().bucketOf(*a);
    ASSERT_GE(bucket, 0);
    // Settled, with the list empty: nothing but its own requests.
    auto sweepOf = [&] {
        while (w.planet().nextBucket != bucket)
            w.h.tick(1);
        w.h.tick(1);
    };
    sweepOf();
    w.h.tick(20);
    ASSERT_EQ(a->nearbyTargets().size(), 1u);
    EXPECT_EQ(a->nearbyTargets()[0].get(), scout);
    EXPECT_EQ(w.planet().nearbyTargets(*a).size(), 1u) << "the planet answers with the unit's list";
    const int32_t held = a->tickRequests(TickPhase::Execute);
    EXPECT_GE(held, 1);

    // Emptied between sweeps: the next execute lets the list's request go.
    a->clearNearbyTargets();
    if (w.planet().nextBucket == bucket)
        w.h.tick(1);
    ASSERT_NE(w.planet().nextBucket, bucket);
    w.h.tick(1);
    EXPECT_EQ(a->tickRequests(TickPhase::Execute), held - 1);

    // The next sweep finds the scout again and takes the request again.
    sweepOf();
    EXPECT_EQ(a->nearbyTargets().size(), 1u);
    EXPECT_EQ(a->tickRequests(TickPhase::Execute), held);

    // A wreck takes no targets and holds no request for them.
    a->setDead(w.now());
    EXPECT_TRUE(a->nearbyTargets().empty());
    a->addNearbyTarget(scout);
    EXPECT_TRUE(a->nearbyTargets().empty());
    sweepOf();
    EXPECT_TRUE(a->nearbyTargets().empty());
}

}  // namespace

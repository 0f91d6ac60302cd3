// Patrols and attack-moves that meet the enemy, on real units of a harness
// world: the nearest hostile unit the army sees is attacked on the way and
// one it does not see is left alone; the engagement anchors the unit where
// it began, and a target that runs beyond weapon range and guard radius of
// the anchor is let go; an attack-move ends at its point once the way is
// clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "OrderTestSupport.h"
#include "UnitTestSupport.h"
#include "nav/Agent.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/AttackTask.h"
#include "sim/orders/PatrolTask.h"
#include "sim/orders/TaskStack.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"

namespace {

using unittest::ground;
using V3 = ky::Vec3<float>;

constexpr const char* kShell = "/qv/ammo/engage_test_shell_ammo.json";
constexpr const char* kGun = "/qv/tools/engage_test_gun.json";
constexpr const char* kPatroller = "/qv/units/engage_test_patroller.json";
constexpr const char* kRunner = "/qv/units/engage_test_runner.json";  // unarmed, fast, hard to kill
constexpr const char* kCan = "/qv/units/engage_test_can.json";        // unarmed, still, one shot kills it

constexpr float kRange = 60;        // the gun's
constexpr float kGuardRadius = 10;  // the patroller's
constexpr float kSight = 30;        // the patroller's observer radius

SimHarnessOptions engageWorld(int threads = 1)
{
    SimHarnessOptions o = unittest::unitWorld(threads);
    o.files.emplace_back(kShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct", "damage": 25,
        "initial_velocity": 80, "max_velocity": 80, "lifetime": 3, "physics": {"radius": 0.5, "gravity_scalar": 0}})");
    o.files.emplace_back(kGun, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 60, "rate_of_fire": 1,
        "auto_attack": true, "yaw_rate": 720, "pitch_rate": 720, "yaw_range": 360, "pitch_range": 90,
        "target_layers": ["WL_LandHorizontal"], "ammo_id": ")") + kShell + "\"}");
    o.files.emplace_back(kPatroller, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank",
        "UNITTYPE_Offense"], "max_health": 300, "build_metal_cost": 50, "mesh_bounds": [2, 2, 2],
        "physics": {"radius": 2}, "recon": {"observer": {"items": [{"radius": 30}]}},
        "guard_radius": 10, "guard_layer": "WL_LandHorizontal", "attack_range_frac": 0.8,
        "command_caps": ["ORDER_Move", "ORDER_Attack", "ORDER_Patrol"],
        "navigation": {"type": "land_small", "move_speed": 8},
        "tools": [{"spec_id": ")") + kGun + R"(", "primary_weapon": true}]})");
    o.files.emplace_back(kRunner, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 100000,
        "physics": {"radius": 2}, "mesh_bounds": [2, 2, 2], "command_caps": ["ORDER_Move"],
        "navigation": {"type": "land_small", "move_speed": 40}})");
    o.files.emplace_back(kCan, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 20,
        "physics": {"radius": 2}, "mesh_bounds": [2, 2, 2]})");
    return o;
}

struct EngageWorld {
    EngageWorld() : h(engageWorld())
    {
        red = h.addArmy("red");
        blue = h.addArmy("blue");
        h.tick(1);
    }
    SimUnit* spawn(SimArmy* army, const char* path, float x, float y)
    {
        SimUnit* u = h.spawnUnit(army, path, ground(x, y), true);
        EXPECT_NE(u, nullptr) << path;
        return u;
    }
    TargetMessage spot(float x, float y) { return ordertest::OrderWorld::spotOn(h.world().planets[0]->id(), x, y); }
    // The unit the patroller's top task attacks, or null.
    SimUnit* attacked(SimUnit* u)
    {
        auto* attack = dynamic_cast<AttackTask*>(ordertest::topTask(u));
        return attack && attack->targetEntity ? attack->targetEntity->asUnit() : nullptr;
    }
    SimHarness h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
};

TEST(PatrolEngage, APatrolAttacksTheNearestSeenEnemyAndLetsItGoAtTheLeash)
{
    EngageWorld w;
    SimUnit* p = w.spawn(w.red, kPatroller, 0, 0);
    SimUnit* nearRunner = w.spawn(w.blue, kRunner, 14, 6);
    SimUnit* farRunner = w.spawn(w.blue, kRunner, 22, -10);
    // In reach of the gun, out of the patroller's sight, behind it.
    SimUnit* hidden = w.spawn(w.blue, kRunner, -45, 0);
    w.h.tick(3);
    ASSERT_TRUE(w.h.world().issuePatrol({p}, w.spot(70, 0), false, false));

    for (int i = 0; i < 50 && !w.attacked(p); ++i)
        w.h.tick(1);
    ASSERT_EQ(w.attacked(p), nearRunner) << "the nearest enemy in sight comes first";
    ASSERT_NE(p->status & SimUnit::kEngagementAnchorActive, 0);
    ASSERT_TRUE(p->engagementAnchorActive);
    const V3 anchor = p->engagementAnchor;
    EXPECT_LT(ky::length(anchor - p->getCurrentPosition()), 2.0f) << "anchored where the engagement began";
    auto* patrol = dynamic_cast<PatrolTask*>(p->orderHandler->orderStack->belowTop());
    ASSERT_NE(patrol, nullptr);
    EXPECT_EQ(patrol->state, PatrolTask::Engaged);

    // The target runs far away, much faster than its chaser: the chase
    // ends at the leash and the patrol takes the next enemy it sees.
    TargetMessage farSide = w.spot(0, 0);
    farSide.position = V3{0, -100, -60};
    ASSERT_TRUE(w.h.world().issueMove({nearRunner}, farSide, false, false));
    const float leash = kRange + kGuardRadius;
    float farthest = 0;
    SimUnit* next = nullptr;
    for (int i = 0; i < 300; ++i) {
        w.h.tick(1);
        farthest = std::max(farthest, ky::length(p->getCurrentPosition() - anchor));
        ASSERT_NE(w.attacked(p), hidden) << "an enemy it does not see is never attacked";
        if (SimUnit* a = w.attacked(p); a && a != nearRunner) {
            next = a;
            break;
        }
    }
    EXPECT_GT(ky::length(nearRunner->getCurrentPosition() - anchor), leash) << "the runner got away";
    EXPECT_LT(farthest, leash) << "the chase stays on its leash";
    EXPECT_EQ(next, farRunner);
    EXPECT_EQ(p->orderHandler->orders.size(), 1u) << "the patrol order goes on";
}

TEST(PatrolEngage, AnAttackMoveClearsItsWayAndEndsAtItsPoint)
{
    EngageWorld w;
    SimUnit* p = w.spawn(w.red, kPatroller, 0, 0);
    SimUnit* can = w.spawn(w.blue, kCan, 20, 8);
    SimUnit* hidden = w.spawn(w.blue, kCan, -50, 0);
    w.h.tick(3);
    ASSERT_TRUE(w.h.world().issueAttackMove({p}, w.h.world().planets[0]->id(), ground(50, 0), false));
    bool engaged = false;
    for (int i = 0; i < 600 && !p->orderHandler->orders.empty(); ++i) {
        w.h.tick(1);
        engaged = engaged || w.attacked(p) == can;
        ASSERT_NE(w.attacked(p), hidden);
    }
    EXPECT_TRUE(engaged);
    EXPECT_TRUE(can->isDead());
    EXPECT_FALSE(hidden->isDead());
    ASSERT_TRUE(p->orderHandler->orders.empty()) << "an attack-move does not wait at its point";
    const V3 at = p->getCurrentPosition();
    EXPECT_LT(ky::length(ky::normalize(at) - ky::normalize(ground(50, 0))) * ky::length(at), 12.0f)
        << "at its point, measured over the ground";
    EXPECT_NE(p->status & SimUnit::kIdle, 0);
    EXPECT_FALSE(p->engagementAnchorActive) << "the patrol let its anchor go when it ended";
}

}  // namespace

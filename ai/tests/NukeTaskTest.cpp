// The nuke task: launchers holding complete missiles are ready; the task
// asks the strategic manager for a target worth its ready missiles and
// orders that many launchers to fire, recording each missile with the
// target planet's strategic manager.
#include <gtest/gtest.h>

#include "AttackTestWorld.h"
#include "ai/platoons/NukeTask.h"
#include "sim/testing/TestContent.h"
#include "vorl/resources/VexaRecords.h"

namespace {

using attacktest::World;
using unittest::ground;

constexpr const char* kMissile = "/qv/ammo/nuke_test_missile.json";
constexpr const char* kSilo = "/qv/tools/nuke_test_silo.json";
constexpr const char* kLauncher = "/qv/units/nuke_test_launcher.json";
constexpr const char* kModel = "/qv/units/nuke_test_launcher.vexa";

attacktest::Options nukeWorld()
{
    attacktest::Options o;
    o.files.emplace_back(kMissile, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Seeking", "damage": 500,
        "initial_velocity": 20, "max_velocity": 20, "lifetime": 30, "build_metal_cost": 100,
        "splash_damage": 300, "splash_radius": 40, "full_damage_splash_radius": 30,
        "physics": {"radius": 0.5, "gravity_scalar": 0}})");
    o.files.emplace_back(kSilo, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 1000, "rate_of_fire": 1,
        "yaw_rate": 720, "pitch_rate": 720, "yaw_range": 360, "pitch_range": 90, "ammo_source": "factory",
        "force_fire_from_muzzle": true, "target_layers": ["WL_LandHorizontal", "WL_Structure"],
        "ammo_id": ")") + kMissile + "\"}");
    o.files.emplace_back(kLauncher, std::string(R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Nuke"],
        "max_health": 300, "build_metal_cost": 50, "physics": {"radius": 2}, "mesh_bounds": [2, 2, 2],
        "command_caps": ["ORDER_Attack"], "model": {"filename": ")") + kModel + R"("},
        "tools": [{"spec_id": ")" + kSilo + R"(", "aim_bone": "bone_turret", "primary_weapon": true}],
        "factory": {"spawn_points": ["bone_a"], "default_ammo": [")" + kMissile + R"("]}})");
    o.before = [](SimHarness& h) {
        h.content().writeSkeletonModel(kModel, {skeletonBone("bone_root", -1, 0, 0, 0),
                                                skeletonBone("bone_turret", 0, 0, 0, 3), skeletonBone("bone_a", 0, 1, 0, 3)});
    };
    return o;
}

TEST(NukeTask, ReadyLaunchersFireAtTheStrategicManagersTarget)
{
    World w(nukeWorld());
    ky::Ref<Platoon> silos = w.platoon(kLauncher, {ground(-40, -20), ground(-30, -25)});
    silos->setTask(PlatoonTaskType::Nuke);
    auto* task = static_cast<PlatoonNukeTask*>(silos->task());
    w.h->tick(2);
    EXPECT_EQ(task->readyLaunchers().size(), 2u) << "each holds a complete missile";
    // The enemy's plants are worth a missile: the ready launchers fire and
    // the planet's strategic manager keeps a record of each missile.
    const auto& launched = w.strategy().launchedNukes();
    ASSERT_FALSE(launched.empty());
    EXPECT_LE(launched.size(), 2u);
    for (const LaunchedNuke& n : launched)
        EXPECT_NE(n.nuke, nullptr);
    EXPECT_EQ(task->state(), PlatoonNukeTask::Active);
    // The platoon emptied: the task ends.
    w.platoons().disbandPlatoon(silos.get());
    task->nextTickTime = -1;
    EXPECT_EQ(task->tick(), -1);
}

}  // namespace

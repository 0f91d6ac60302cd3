// Support of the assist and automatic-task tests: the order-test world with
// units that have bodies and nav agents on the test planet: builders with a
// plain or an automatic build arm, a gunner that chases, and a tank hulk
// that leaves a wreck; plus a commander per army that feeds the economy.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "OrderTestSupport.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/TaskStack.h"
#include "sim/armies/SimArmy.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/units/Buildable.h"
#include "sim/units/SimUnit.h"
#include "specs/UnitSpec.h"

namespace assisttest {

using unittest::ground;

constexpr const char* kArm = "/qv/tools/assist_test_arm.json";
constexpr const char* kAutoArm = "/qv/tools/assist_test_auto_arm.json";
constexpr const char* kOnlyBuildableArm = "/qv/tools/assist_test_strict_arm.json";
constexpr const char* kGun = "/qv/tools/assist_test_gun.json";
constexpr const char* kShell = "/qv/ammo/assist_test_shell_ammo.json";
constexpr const char* kBuilder = "/qv/units/assist_test_builder.json";      // plain arm, walks
constexpr const char* kAutoBuilder = "/qv/units/assist_test_auto_builder.json";  // automatic arm, walks
constexpr const char* kStrictBuilder = "/qv/units/assist_test_strict_builder.json";
constexpr const char* kPost = "/qv/units/assist_test_post.json";            // plain arm, no nav agent
constexpr const char* kGunner = "/qv/units/assist_test_gunner.json";
constexpr const char* kHulk = "/qv/units/assist_test_hulk.json";            // a tank with a body, no tools
constexpr const char* kHall = "/qv/units/assist_test_hall.json";            // a structure the builders may build

inline std::string armJson(const std::string& extra)
{
    return R"({"tool_type": "TOOL_BuildArm", "max_range": 15, "construction_demand": {"energy": 10, "metal": 5},
        "assist_layers": ["WL_AnyLand", "WL_Structure"], "reclaim_layers": ["WL_AnyLand", "WL_Structure"],
        "reclaim_types": ["RET_Unit", "RET_Wreckage", "RET_Feature"],
        "yaw_rate": 3600, "pitch_rate": 3600, "yaw_range": 360, "pitch_range": 180)" +
           extra + "}";
}

inline std::string builderJson(const char* arm, bool walks, const std::string& extra = "")
{
    std::string s = R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Construction"], "max_health": 100,
        "build_metal_cost": 50, "mesh_bounds": [4, 4, 4], "physics": {"radius": 2}, "buildable_types": "Structure",
        "command_caps": ["ORDER_Move", "ORDER_Patrol", "ORDER_Assist", "ORDER_Repair", "ORDER_Reclaim",
                         "ORDER_Build", "ORDER_Attack"],
        "tools": [{"spec_id": ")" + std::string(arm) + R"("}])";
    if (walks)
        s += R"(, "navigation": {"type": "land-small", "move_speed": 10, "acceleration": 20, "brake": 40,
            "turn_speed": 720})";
    return s + extra + "}";
}

inline SimHarnessOptions assistWorld(int threads = 1)
{
    SimHarnessOptions o = ordertest::orderWorld(threads);
    o.files.emplace_back(kArm, armJson(""));
    o.files.emplace_back(kAutoArm, armJson(R"(, "auto_repair": true, "auto_reclaim": true)"));
    o.files.emplace_back(kOnlyBuildableArm, armJson(R"(, "can_only_assist_with_buildable_items": true)"));
    o.files.emplace_back(kBuilder, builderJson(kArm, true));
    o.files.emplace_back(kAutoBuilder, builderJson(kAutoArm, true));
    o.files.emplace_back(kStrictBuilder, builderJson(kOnlyBuildableArm, true, R"(, "buildable_types": "Tank")"));
    o.files.emplace_back(kPost, builderJson(kArm, false));
    o.files.emplace_back(kShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "initial_velocity": 80, "max_velocity": 80, "lifetime": 2, "damage": 0})");
    o.files.emplace_back(kGun, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 20, "rate_of_fire": 1,
        "auto_task_type": "none", "ammo_id": ")") + kShell + R"(", "target_layers": ["WL_AnyLand"]})");
    o.files.emplace_back(kGunner, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Offense"],
        "max_health": 100, "build_metal_cost": 50, "mesh_bounds": [4, 4, 4], "physics": {"radius": 2},
        "guard_radius": 25, "guard_layer": "WL_AnyLand",
        "navigation": {"type": "land-small", "move_speed": 10, "acceleration": 20, "brake": 40, "turn_speed": 720},
        "command_caps": ["ORDER_Move", "ORDER_Attack", "ORDER_Patrol"],
        "tools": [{"spec_id": ")") + kGun + R"(", "primary_weapon": true}]})");
    o.files.emplace_back(kHulk, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 100,
        "build_metal_cost": 50, "mesh_bounds": [4, 4, 4], "physics": {"radius": 2}, "wreckage_health_frac": 0.5,
        "command_caps": ["ORDER_Move", "ORDER_Assist"],
        "navigation": {"type": "land-small", "move_speed": 10, "acceleration": 20, "brake": 40, "turn_speed": 720}})");
    o.files.emplace_back(kHall, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 200,
        "build_metal_cost": 100, "mesh_bounds": [6, 6, 4], "physics": {"radius": 3}})");
    o.files.emplace_back("/qv/units/unit_list.json",
                         std::string(R"({"units": [")") + ordertest::kRover + R"(", ")" + kHall + R"(", ")" + kHulk +
                             R"(", ")" + kGunner + R"(", ")" + kBuilder + R"("]})");
    return o;
}

// The order-test world with the two armies, on the assist options.
struct AssistWorld : ordertest::OrderWorld {
    explicit AssistWorld(int threads = 1) : OrderWorld(assistWorld(threads))
    {
        // Each army's commander feeds its economy from far away.
        h.spawnUnit(red, unittest::kCommander, ground(-60, -60), true);
        h.spawnUnit(blue, unittest::kCommander, ground(60, 60), true);
        h.tick(1);
    }
    ~AssistWorld()
    {
        for (auto& c : starters)
            c->unlink();
    }
    SimUnit* spawn(const char* path, float x, float y = 0, SimArmy* army = nullptr, bool built = true)
    {
        return OrderWorld::spawn(path, ground(x, y), built, army);
    }
    int32_t now() { return h.world().now(); }
    // Takes `fraction` of max health from the unit in the next damageables phase.
    void damage(SimUnit* u, float fraction)
    {
        u->adjustHealth(&h.world(), -fraction * u->spec()->max_health, now());
    }
    float health(SimUnit* u) { return u->getHealthFraction(now()); }
    // Somebody else builds the unit at 1 metal a second from the first tick
    // on: an unfinished unit without builders dies at its first execute.
    void startBuilding(SimUnit* u)
    {
        auto c = std::make_unique<BuildContribution>();
        c->node = std::make_unique<ArmyEconomy::Node>();
        c->node->startTime = -1;
        c->node->demand = ResourcesMessage{0, 1};
        u->army()->economy().link(*c->node);
        u->buildable()->addContribution(*c);
        starters.push_back(std::move(c));
    }
    // Horizontal distance on the test planet's flat top.
    static float apart(SimUnit* a, SimUnit* b)
    {
        const ky::Vec3<float> d = a->getCurrentPosition() - b->getCurrentPosition();
        return std::sqrt(d.x * d.x + d.y * d.y);
    }
    std::vector<std::unique_ptr<BuildContribution>> starters;  // go before the harness (a base member)
};

template <class T> T* topOf(TaskStack* s) { return s ? dynamic_cast<T*>(s->top()) : nullptr; }

}  // namespace assisttest

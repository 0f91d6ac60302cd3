// Support of the area order tests: the order-test world with armed units
// that see each other (a gunner with a body but no nav agent, a mover that walks, a
// gun tower, a launcher that carries Nuke and Factory, a defence tower with
// an anti-entity weapon, an unarmed walker of another spec) and the missile
// the defence is meant for.
#pragma once

#include <memory>
#include <string>

#include "OrderTestSupport.h"
#include "sim/orders/UnitTask.h"
#include "sim/orders/AttackTask.h"
#include "sim/tools/SimWeapon.h"
#include "specs/UnitSpec.h"

namespace areatest {

using unittest::ground;

// These paths serve both as file names in the harness options and as the spec names that tests
// spawn by. Some tests compare them as pointers, as in c.spec == kTower, so a case table has to
// use the constants themselves and not equal text.
constexpr const char* kGunner = "/qv/units/area_test_gunner.json";
constexpr const char* kMover = "/qv/units/area_test_mover.json";
constexpr const char* kOtherMover = "/qv/units/area_test_other_mover.json";
constexpr const char* kTower = "/qv/units/area_test_tower.json";
constexpr const char* kLauncher = "/qv/units/area_test_launcher.json";
constexpr const char* kDefence = "/qv/units/area_test_defence.json";
constexpr const char* kGun = "/qv/tools/area_test_gun.json";
constexpr const char* kShell = "/qv/ammo/area_test_shell.json";
constexpr const char* kMissile = "/qv/ammo/area_test_missile.json";
constexpr const char* kMissileId = "/qv/ammo/area_test_missile";  // as the defence lists it
constexpr const char* kInterceptor = "/qv/ammo/area_test_interceptor.json";
constexpr const char* kInterceptorGun = "/qv/tools/area_test_interceptor_gun.json";

// Both arguments are pasted into the JSON unchecked. `types` is a list of quoted names, and `more`
// must hold at least one member and end without a comma, since the text before it already ends in
// one.
inline std::string unitSpec(const std::string& types, const std::string& more)
{
    return R"({"unit_types": [)" + types + R"(], "max_health": 100, "build_metal_cost": 50,
        "guard_layer": "WL_AnySurface", "recon": {"observer": {"items": [{"radius": 150}]}}, )" + more + "}";
}

// `dry`: the planet's archetype without water, so that every point of a
// whole-planet layout finds walkable ground.
inline SimHarnessOptions areaWorld(int threads = 1, uint32_t seed = 1, bool dry = false)
{
    SimHarnessOptions o = ordertest::orderWorld(threads);
    o.seed = seed;
    if (dry) {
        planet_test::PlanetTestContent planet;
        planet.water = false;
        // The base options already hold the archetype file, so its text is replaced in place
        // instead of adding a second entry under the same path.
        for (auto& [path, text] : o.files)
            if (path == planet.archetypePath)
                text = planet.archetypeJson();
    }
    // At speed 80 for 2 seconds a shell can fly 160 units, well past the gun's range of 40, so it
    // does not expire on the way to a target in range.
    o.files.emplace_back(kShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "initial_velocity": 80, "max_velocity": 80, "lifetime": 2, "damage": 10})");
    o.files.emplace_back(kGun, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 40, "rate_of_fire": 2,
        "yaw_range": 180, "pitch_range": 90, "yaw_rate": 720, "pitch_rate": 720, "auto_attack": true, "ammo_id": ")") + kShell + R"(", "target_layers": ["WL_LandHorizontal"]})");
    // Slow on purpose: speed 5 over a lifetime of 20 gives about 100 units of flight, and without
    // gravity the path stays straight.
    o.files.emplace_back(kMissile, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "initial_velocity": 5, "max_velocity": 5, "lifetime": 20, "damage": 10, "physics": {"radius": 1,
        "gravity_scalar": 0}})");
    o.files.emplace_back(kInterceptor, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "initial_velocity": 60, "max_velocity": 60, "lifetime": 3, "damage": 200})");
    // The auto_task_type is what gives the weapon its defence task. The target list names the
    // missile without .json, while ammo_id takes the full path. Unlike the plain gun, this one
    // also lists the air layer.
    o.files.emplace_back(kInterceptorGun, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 80,
        "rate_of_fire": 1, "yaw_range": 180, "pitch_range": 90, "yaw_rate": 720, "pitch_rate": 720,
        "auto_task_type": "anti_entity", "anti_entity_targets": [")") + kMissileId +
                                              R"("], "ammo_id": ")" + kInterceptor +
                                              R"(", "target_layers": ["WL_Air", "WL_LandHorizontal"]})");
    // This fragment has no trailing comma, so it must come last in `more`. The primary_weapon flag
    // is what lets gun() find the weapon.
    const std::string gun = std::string(R"("tools": [{"spec_id": ")") + kGun + R"(", "primary_weapon": true}])";
    // The caps allow Move although there is no navigation block, so a move can be started and then
    // fails. The tests of units that cannot reach their area depend on this.
    o.files.emplace_back(kGunner, unitSpec(R"("UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Offense")",
                                           R"("command_caps": ["ORDER_Move", "ORDER_Attack", "ORDER_Patrol"],
        "mesh_bounds": [2, 2, 2], "physics": {"radius": 1}, )" + gun));
    // Apart from its navigation block this matches the gunner, so a difference in behaviour
    // between the two comes from being able to walk.
    o.files.emplace_back(kMover, unitSpec(R"("UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Offense")",
                                          R"("command_caps": ["ORDER_Move", "ORDER_Attack", "ORDER_Patrol"],
        "mesh_bounds": [2, 2, 2], "physics": {"radius": 1},
        "navigation": {"type": "land-small", "move_speed": 20, "acceleration": 40, "brake": 40}, )" + gun));
    // It has no tools and no Attack cap, so it can stand as a target that does not shoot back. Its
    // own spec path also gives it a target list apart from kMover's within one order.
    o.files.emplace_back(kOtherMover, unitSpec(R"("UNITTYPE_Mobile", "UNITTYPE_Tank")",
                                               R"("command_caps": ["ORDER_Move", "ORDER_Patrol"],
        "mesh_bounds": [2, 2, 2], "physics": {"radius": 1}, "navigation": {"type": "land-small", "move_speed": 15})"));
    // As a structure without Move or Patrol, it fails an area attack when nothing is in reach,
    // where the gunner would patrol.
    o.files.emplace_back(kTower, unitSpec(R"("UNITTYPE_Structure", "UNITTYPE_Defense")",
                                          R"("command_caps": ["ORDER_Attack"], )" + gun));
    o.files.emplace_back(kLauncher, unitSpec(R"("UNITTYPE_Structure", "UNITTYPE_Nuke", "UNITTYPE_Factory")",
                                             R"("command_caps": ["ORDER_Attack"], )" + gun));
    o.files.emplace_back(kDefence, unitSpec(R"("UNITTYPE_Structure", "UNITTYPE_Defense")",
                                            std::string(R"("tools": [{"spec_id": ")") + kInterceptorGun +
                                                R"("}])"));
    return o;
}

// The order-test world with the two armies, on the area options.
struct AreaWorld : ordertest::OrderWorld {
    explicit AreaWorld(int threads = 1, uint32_t seed = 1, bool dry = false)
        : OrderWorld(areaWorld(threads, seed, dry))
    {
        // One tick has already run when a test gets the world, so the first spawn does not happen
        // at the start time.
        h.tick(1);
    }
    SimUnit* spawn(SimArmy* army, const char* path, ky::Vec3<float> at)
    {
        return OrderWorld::spawn(path, at, true, army);
    }
    TargetMessage sphere(float x, float y, float radius)
    {
        // The spot supplies the planet and the centre, and setSphere then changes only the kind of
        // target and its radius.
        TargetMessage t = spot(x, y);
        t.data.setSphere(radius);
        return t;
    }
};

// Use it on the gunner, mover, tower or launcher, whose specs flag a primary weapon. The other
// mover has no weapon, and the defence does not flag its own.
inline SimWeapon* gun(SimUnit* u) { return unitWeaponAt(u, u->spec()->primaryWeaponIndex); }

inline uint32_t targetId(const TargetMessage& t)
{
    // The kind is tested first because spots, spheres and rects hold no entity id. They give
    // kNoEntity, so comparing the result with a real unit's id is false.
    return t.data.kind() == TargetType::Entity ? t.data.entityId() : SimUnit::kNoEntity;
}

// A parent that only waits for its child and keeps what the child reported.
class WaitingParent : public UnitTask {
public:
    WaitingParent(SimWorld* w, SimUnit* u) : UnitTask(w, u) {}
    // Neither pass does any work or ends the task, so the parent is still on the stack once its
    // child is gone, and the test can read childResult from it.
    int32_t plan(int32_t, int32_t) override { return 1; }
    int32_t execute(int32_t, int32_t) override { return 1; }
    void stop() override {}
};

}  // namespace areatest

// Support of the attack tests: the strategy test world (the small planet,
// an AI army and an enemy army) with an AI economy structure that founds a
// base and, after the first rally evaluation, a land rally point; armed
// walkers of the AI army; enemy structures and walkers; a structure of the
// AI army that sees the whole planet; and network files written into the
// content folder of the networks.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "NeuralTestFiles.h"
#include "StrategyTestSupport.h"
#include "ai/NeuralNetwork.h"
#include "ai/NeuralNetworkCollective.h"
#include "ai/platoons/Platoon.h"
#include "ai/platoons/PlatoonManager.h"
#include "ai/strategy/AttackDestination.h"

namespace attacktest {

constexpr const char* kBeam = "/qv/ammo/attack_test_beam.json";
constexpr const char* kGun = "/qv/tools/attack_test_gun.json";
constexpr const char* kAirGun = "/qv/tools/attack_test_air_gun.json";  // also hits air
constexpr const char* kWalker = "/qv/units/attack_test_walker.json";  // land-small, gun of range 30
constexpr const char* kBomb = "/qv/units/attack_test_bomb.json";      // land-small, Basic; Suicide-squad material
constexpr const char* kFlyer = "/qv/units/attack_test_flyer.json";    // air, air gun of range 30
constexpr const char* kPlant = "/qv/units/attack_test_plant.json";    // economy structure
constexpr const char* kEnemyCommander = "/qv/units/attack_test_commander.json";
constexpr const char* kSeer = "/qv/units/attack_test_seer.json";  // sight over the whole small planet

inline std::string network(const std::string& name) { return std::string("/qv/ai/neural_networks/") + name + ".json"; }

inline std::vector<std::pair<std::string, std::string>> files()
{
    const std::string gun = std::string(R"("tools": [{"spec_id": ")") + kGun + R"(", "primary_weapon": true}])";
    const std::string walker = R"("mesh_bounds": [2, 2, 2], "physics": {"radius": 1},
        "navigation": {"type": "land-small", "move_speed": 12, "acceleration": 30, "brake": 40},
        "command_caps": ["ORDER_Move", "ORDER_Attack", "ORDER_Patrol"], )";
    return {
        {kBeam, R"({"ammo_type": "AMMO_Beam", "collision_check": "Target", "damage": 10})"},
        {kGun, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 30, "rate_of_fire": 1, "yaw_rate": 720,
            "pitch_rate": 720, "yaw_range": 180, "pitch_range": 90, "target_layers": ["WL_AnyLand", "WL_Structure"],
            "ammo_id": ")") + kBeam + R"("})"},
        {kAirGun, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 30, "rate_of_fire": 1, "yaw_rate": 720,
            "pitch_rate": 720, "yaw_range": 180, "pitch_range": 90, "target_layers": ["WL_Air", "WL_AnyLand", "WL_Structure"],
            "ammo_id": ")") + kBeam + R"("})"},
        {kWalker, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Land"], "max_health": 100,
            "build_metal_cost": 40, "recon": {"observer": {"items": [{"radius": 40}]}}, )" + walker + gun + "}"},
        {kBomb, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Bot", "UNITTYPE_Land", "UNITTYPE_Basic"], "max_health": 50,
            "build_metal_cost": 20, )" + walker + gun + "}"},
        {kFlyer, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Air", "UNITTYPE_Fighter"], "max_health": 60,
            "build_metal_cost": 40, "mesh_bounds": [2, 2, 2], "physics": {"radius": 1},
            "navigation": {"type": "air", "move_speed": 30}, "tools": [{"spec_id": ")" + std::string(kAirGun) +
                       R"(", "primary_weapon": true}]})"},
        {kSeer, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100,
            "recon": {"observer": {"items": [{"radius": 400}]}}})"},
        {kPlant, R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_EnergyProduction"], "max_health": 300,
            "build_metal_cost": 60, "production": {"energy": 500}, "spawn_layers": "WL_LandHorizontal",
            "physics": {"type": "Structure", "radius": 3}, "mesh_bounds": [4, 4, 4], "placement_size": [4, 4]})"},
        {"/qv/units/unit_list.json", std::string(R"({"units": [")") + kWalker + "\", \"" + kBomb + "\", \"" + kFlyer +
                                         "\", \"" + kPlant + "\", \"" + kSeer + "\", \"" + kEnemyCommander + "\"]}"},
        {kEnemyCommander, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Commander", "UNITTYPE_Land"],
            "max_health": 3000, "build_metal_cost": 500, "mesh_bounds": [2, 2, 2], "physics": {"radius": 1},
            "navigation": {"type": "land-small", "move_speed": 10}})"},
    };
}

// A network file of the shape whose outputs read `bias` on any input: every
// weight 0 but the output layer's bias terms, so one chosen output wins.
inline std::string biasOnlyNetwork(int inputs, int hidden, int outputs, int layers, const std::vector<float>& bias,
                                   const std::vector<std::string>& names = {},
                                   const std::vector<std::string>& types = {})
{
    aitest::NetworkFile f = aitest::makeNetworkFile(inputs, hidden, outputs, layers, 0, bias);
    if (!names.empty())
        f.outputNames = names;
    if (!types.empty())
        f.outputToTypes = types;
    return f.text();
}

struct Options {
    std::vector<std::pair<std::string, std::string>> files;  // networks and more
    std::string personality;                                  // extra members, each starting with ","
    std::function<void(SimHarness&)> before;
};

// The world ticked until the AI army's land rally point stands and the
// intel positions have seen the enemy structures (25 s).
struct World : strattest::World {
    static strattest::World::Options options(const attacktest::Options& o)
    {
        strattest::World::Options s;
        s.files = attacktest::files();
        for (const auto& f : o.files)
            s.files.push_back(f);
        s.personality = o.personality;
        auto before = o.before;
        s.before = [before](SimHarness& h) {
            SimArmy* own = h.world().armies[0].get();
            SimArmy* enemy = h.world().armies[1].get();
            h.spawnUnit(own, kPlant, unittest::ground(-40, 0), true);
            h.spawnUnit(own, kSeer, unittest::ground(-40, 15), true);
            h.spawnUnit(enemy, kPlant, unittest::ground(40, 0), true);
            h.spawnUnit(enemy, kPlant, unittest::ground(40, 12), true);
            if (before)
                before(h);
        };
        return s;
    }
    explicit World(const attacktest::Options& o = {}) : strattest::World(options(o))
    {
        while (now() < 25000)
            h->tick();
    }
    PlatoonManager& platoons() { return *manager().platoonManager(); }
    // A new platoon of the AI army's units, spawned at the points.
    ky::Ref<Platoon> platoon(const char* spec, const std::vector<ky::Vec3<float>>& at, int32_t squad = 1)
    {
        ky::Ref<Platoon> p = platoons().createPlatoon();
        for (const ky::Vec3<float>& point : at) {
            SimUnit* u = spawn(own(), spec, point);
            platoons().removeUnit(u);
            p->addUnit(u, squad);
        }
        return p;
    }
};

}  // namespace attacktest

// The AI scenario: two AI armies on one small planet, each with a commander,
// a fabber and a factory, their own AI data (config, unit maps, build lists,
// a platoon template) and personalities that differ. The AI tests play a
// short slice of it; bench_AIScenario plays 15 sim minutes and prints the
// outcome.
//
// What it shows grows with the AI: for now the brains and their economies.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ai/AIBrain.h"
#include "ai/EconomyManager.h"
#include "ai/PlanetManager.h"
#include "ai/testing/AIHarness.h"
#include "history/ArmyHistory.h"
#include "sim/armies/SimArmy.h"
#include "sim/tests/UnitTestSupport.h"
#include "sim/world/SimWorld.h"

namespace aiscenario {

constexpr const char* kArm = "/qv/tools/scenario_arm.json";
constexpr const char* kCommander = "/qv/units/scenario_commander.json";
constexpr const char* kFabber = "/qv/units/scenario_fabber.json";
constexpr const char* kFactory = "/qv/units/scenario_factory.json";
constexpr const char* kExtractor = "/qv/units/scenario_extractor.json";
constexpr int32_t kFullGameTicks = 15 * 60 * 10;  // 15 sim minutes of 100 ms ticks

inline std::string aiPath(size_t army)
{
    return "/qv/ai/scenario" + std::to_string(army);
}

inline AIHarnessOptions options(int threads, uint32_t seed = 7, int armies = 2)
{
    AIHarnessOptions o;
    o.sim = unittest::unitWorld(threads, seed);
    auto file = [&](const std::string& path, const std::string& text) { o.sim.files.emplace_back(path, text); };
    const std::string tools = std::string(R"("tools": [{"spec_id": ")") + kArm + R"("}])";
    file(kArm, R"({"tool_type": "TOOL_BuildArm", "max_range": 20, "construction_demand": {"energy": 60, "metal": 8},
                   "assist_layers": ["WL_AnyLand", "WL_Structure"], "reclaim_layers": ["WL_AnyLand"]})");
    file(kCommander, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Commander", "UNITTYPE_Land"],
                        "max_health": 1000, "build_metal_cost": 500, "production": {"energy": 200, "metal": 12},
                        "storage": {"energy": 2000, "metal": 300}, "navigation": {"type": "land-small"}, )" +
                         tools + "}");
    file(kFabber, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Fabber", "UNITTYPE_Land", "UNITTYPE_Basic"],
                     "max_health": 100, "build_metal_cost": 60, "navigation": {"type": "land-small"}, )" +
                      tools + "}");
    file(kFactory, R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Factory", "UNITTYPE_Basic"],
                      "max_health": 500, "build_metal_cost": 300, )" + tools + "}");
    file(kExtractor, R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_MetalProduction", "UNITTYPE_Basic"],
                        "max_health": 200, "build_metal_cost": 50, "production": {"metal": 3}})");
    file("/qv/units/unit_list.json", std::string(R"({"units": [")") + kCommander + R"(", ")" + kFabber + R"(", ")" +
                                         kFactory + R"(", ")" + kExtractor + R"("]})");
    for (int a = 0; a < armies; ++a) {
        const std::string dir = aiPath(size_t(a));
        file(dir + "/ai_config.json", R"({"unit_cap": )" + std::to_string(100 + a) + "}");
        file(dir + "/unit_maps/units.json", std::string(R"({"unit_map": {
            "Commander": {"unit_types": "Commander"},
            "Fabber": {"unit_types": "Mobile & Fabber"},
            "Factory": {"spec_id": ")") + kFactory + R"("},
            "Extractor": {"spec_id": ")" + kExtractor + R"("}}})");
        file(dir + "/platoon_templates/raid.json",
             R"({"platoon_templates": {"Raid": {"units": [{"unit_types": "Mobile - Fabber", "max_count": 4}]}}})");
        file(dir + "/fabber_builds/eco.json", R"({"build_list": [
            {"name": "extractor", "to_build": "Extractor", "builders": ["Fabber", "Commander"],
             "instance_count": 2, "priority": 80,
             "build_conditions": [[{"test_type": "CanAffordBuildDemand"}]]},
            {"name": "factory", "to_build": "Factory", "builders": ["Commander"], "instance_count": 1,
             "priority": 90},
            {"name": "disabled", "to_build": "Factory", "enabled": false, "priority": 100}]})");
        file(dir + "/factory_builds/land.json", R"({"build_list": [
            {"name": "fabber", "to_build": "Fabber", "builders": ["Factory"], "instance_count": -1,
             "priority": 50}]})");
        o.personalities.push_back(ky::Json::parse(R"({"ai_path": ")" + dir + R"(", "percent_land": )" +
                                                  (a % 2 ? "0.8" : "0.5") + R"(, "micro_type": )" +
                                                  std::to_string(a % 3) + "}"));
    }
    o.beforeBrains = [armies](SimHarness& h) {
        for (int a = 0; a < armies; ++a) {
            SimArmy* army = h.world().armies[size_t(a)].get();
            const float side = a % 2 ? 1.0f : -1.0f;
            const float y = float(a / 2) * 30.0f;
            h.spawnUnit(army, kCommander, unittest::ground(side * 40, y), true);
            h.spawnUnit(army, kFabber, unittest::ground(side * 40, y + 8), true);
            h.spawnUnit(army, kFactory, unittest::ground(side * 55, y), true);
        }
    };
    return o;
}

// One line per brain: its planets, units, lists and economy snapshot.
inline std::string summary(AIHarness& h)
{
    std::ostringstream out;
    for (const ky::Ref<AIBrain>& brain : h.brains()) {
        const EconomyManager* e = brain->economyManager();
        size_t units = 0, fabbers = 0, factories = 0;
        int64_t fullUpdates = 0;
        for (const ky::Ref<PlanetManager>& pm : brain->planetManagers()) {
            units += pm->units().size();
            fabbers += pm->fabbers().size();
            factories += pm->factories().size();
            fullUpdates += pm->fullUpdates;
        }
        out << brain->name() << ": planets " << brain->planetManagers().size() << ", units " << units
            << " (fabbers " << fabbers << ", factories " << factories << "), full updates " << fullUpdates
            << ", builds " << brain->fabberBuilds().size() << "/" << brain->factoryBuilds().size() << "/"
            << brain->platoonBuilds().size() << ", unit cap " << brain->unitCap()
            << (brain->overUnitCap() ? " (over)" : "");
        if (e) {
            out << ", production " << e->production.energy << "/" << e->production.metal << ", demand "
                << e->demand.energy << "/" << e->demand.metal << ", stored " << e->stored.energy << "/"
                << e->stored.metal << " of " << e->storageCapacity.energy << "/" << e->storageCapacity.metal
                << ", potential drain " << e->potentialDrain.energy << "/" << e->potentialDrain.metal
                << ", efficiency " << e->potentialEnergyEfficiency() << "/" << e->potentialMetalEfficiency();
        }
        out << "\n";
    }
    return out.str();
}

}  // namespace aiscenario

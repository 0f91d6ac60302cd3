// The AI scenario: two AI armies on one small planet, each with a commander,
// a fabber and a factory, metal spots near its start, its own AI data
// (config, unit maps, build lists, a platoon template) and personalities
// that differ. The AI tests play a short slice of it; bench_AIScenario plays
// 15 sim minutes and prints the outcome.
//
// What it shows grows with the AI: the brains and their economies, their
// bases (the commander founds one, fabbers and commander build extractors on
// the spots, energy plants and a second factory, the factories make fabbers
// and armed tanks, which fill the platoon pool), their strategy (each opens
// more bases, a scout walks the planet for intel, threatened bases are
// answered from the pool; the bases by state, the focus target and the
// responders print per army) and their attacks: each commander's radar shows
// it the other army, and four tanks in the pool form a land attack platoon
// once the pool can attack somewhere; the platoon claims a destination,
// advances and fights under the network "land_attack" (no file: each game
// builds it from its own seed).
//
// Two variants: with planets 2, an empty planet across the system, a lander
// beside each commander and fabbers that may ride one, so that each army
// flies a fabber over and founds a base there; large, an r 400 planet with
// the economy, factories and unit cap for about 500 units an army.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ai/AIBrain.h"
#include "ai/EconomyManager.h"
#include "ai/PlanetManager.h"
#include "ai/BaseManager.h"
#include "ai/platoons/PlatoonManager.h"
#include "ai/platoons/PlatoonTypes.h"
#include "ai/strategy/StrategicManager.h"
#include "nav/NavWorldQueries.h"
#include "sim/features/SimFeature.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tests/PlanetLifeSupport.h"
#include "sim/units/SimUnit.h"
#include "specs/UnitSpec.h"
#include "ai/testing/AIHarness.h"
#include "history/ArmyHistory.h"
#include "sim/armies/SimArmy.h"
#include "sim/tests/UnitTestSupport.h"
#include "sim/testing/TestContent.h"
#include "planet/tests/PlanetTestContent.h"
#include "sim/world/SimWorld.h"

namespace aiscenario {

constexpr const char* kArm = "/qv/tools/scenario_arm.json";
constexpr const char* kCommander = "/qv/units/scenario_commander.json";
constexpr const char* kFabber = "/qv/units/scenario_fabber.json";
constexpr const char* kFactory = "/qv/units/scenario_factory.json";
constexpr const char* kExtractor = "/qv/units/scenario_extractor.json";
constexpr const char* kEnergy = "/qv/units/scenario_energy.json";
constexpr const char* kTank = "/qv/units/scenario_tank.json";
constexpr const char* kModule = "/qv/units/scenario_module.json";
constexpr const char* kScout = "/qv/units/scenario_scout.json";
constexpr const char* kSpot = "/qv/features/scenario_metal_spot.json";
constexpr const char* kGun = "/qv/tools/scenario_gun.json";
constexpr const char* kShell = "/qv/ammo/scenario_beam.json";
constexpr const char* kLander = "/qv/units/scenario_lander.json";
constexpr int32_t kFullGameTicks = 15 * 60 * 10;  // 15 sim minutes of 100 ms ticks

struct Variant {
    int planets = 1;     // 2: an empty planet across the system
    bool large = false;  // an r 400 planet, about 500 units an army
};

inline std::string aiPath(size_t army)
{
    return "/qv/ai/scenario" + std::to_string(army);
}

// Where army a starts: its commander, and the metal spots around it.
inline float side(int a)
{
    return a % 2 ? 1.0f : -1.0f;
}

// The lander: an air transport that crosses the system with one fabber.
inline std::string landerJson()
{
    return std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Air", "UNITTYPE_Transport"],
        "max_health": 300, "build_metal_cost": 100, "mesh_bounds": [6, 6, 3], "physics": {"radius": 3},
        "attachable": {}, "model": {"filename": ")") +
           SimTestContent::kAirTransportModel + R"("},
        "command_caps": ["ORDER_Move", "ORDER_Load", "ORDER_Unload"],
        "system_velocity_multiplier": 20, "gravwell_velocity_multiplier": 20,
        "navigation": {"type": "air", "move_speed": 40, "acceleration": 80, "brake": 80,
            "inter_planetary_type": "system"},
        "transporter": {"capacity": 1, "transporter_attach_bone": "bone_cargo", "transportable_attach_offset": "carried",
            "transportable_unit_types": "Fabber", "load_range": 10, "chase_range": 20}})";
}

// A point above the ground of a planet of this radius, at tangent offsets
// scaled from the small planet's: spawns and spots snap down from it.
inline ky::Vec3<float> above(float x, float y, const Variant& v)
{
    const float scale = v.large ? 3.0f : 1.0f;
    return v.large ? ky::Vec3<float>{x * scale, y * scale, 420.0f} : unittest::ground(x, y);
}

inline AIHarnessOptions options(int threads, uint32_t seed = 7, int armies = 2, const Variant& v = {})
{
    AIHarnessOptions o;
    o.sim = unittest::unitWorld(threads, seed);
    if (v.large) {
        planet_test::PlanetTestContent content;
        o.sim.planets[0].radius = 400;
        o.sim.planets[0].builder_data = PlanetBuilderEncodedConfig::encode(content.configJson(400, 8, 42));
    }
    if (v.planets > 1) {
        PlanetConfig empty = o.sim.planets[0];
        empty.name = "scenario empty planet";
        empty.position = ky::Vec3<float>{-20000.0f, 0.0f, 0.0f};
        empty.velocity = ky::Vec3<float>{0.0f, -100.0f, 0.0f};
        o.sim.planets.push_back(empty);
    }
    auto file = [&](const std::string& path, const std::string& text) { o.sim.files.emplace_back(path, text); };
    // The large game's economy: a richer commander, more factories and
    // fabbers, and factories the unit cap idles (Construction).
    const std::string commanderEconomy = v.large ? R"("production": {"energy": 900, "metal": 60},
                        "storage": {"energy": 6000, "metal": 1200})"
                                                 : R"("production": {"energy": 200, "metal": 12},
                        "storage": {"energy": 2000, "metal": 300})";
    const int factories = v.large ? 8 : 2;
    const int fabbers = v.large ? 6 : 4;
    // Cheaper tanks, built faster: the large game's factories fill the cap.
    const char* tankCost = v.large ? "30" : "40";
    const char* factoryTypes = v.large ? R"("UNITTYPE_Structure", "UNITTYPE_Factory", "UNITTYPE_Basic", "UNITTYPE_Construction")"
                                       : R"("UNITTYPE_Structure", "UNITTYPE_Factory", "UNITTYPE_Basic")";
    // Fabbers ride landers in the two-planet game.
    const std::string rider = v.planets > 1 ? R"("attachable": {"offsets": {"carried": [0, 0, 1]}},
                     "transportable": {"size": 1}, )"
                                            : "";
    const std::string tools = std::string(R"("tools": [{"spec_id": ")") + kArm + R"("}])";
    const std::string walker = R"("mesh_bounds": [2, 2, 2], "physics": {"radius": 1},
        "navigation": {"type": "land-small", "move_speed": 12, "acceleration": 30, "brake": 40, "turn_speed": 360},
        "command_caps": ["ORDER_Move", "ORDER_Patrol", "ORDER_Build", "ORDER_Assist", "ORDER_Repair"],
        "buildable_types": "Structure & Basic", )";
    auto structure = [](const std::string& types, const std::string& more) {
        return R"({"unit_types": [)" + types + R"(], "spawn_layers": "WL_LandHorizontal",
            "physics": {"type": "Structure", "radius": 3}, "mesh_bounds": [4, 4, 4], "placement_size": [4, 4], )" +
               more + "}";
    };
    file(kArm, R"({"tool_type": "TOOL_BuildArm", "max_range": 20, "construction_demand": {"energy": 60, "metal": 8},
                   "yaw_rate": 720, "pitch_rate": 720, "yaw_range": 360, "pitch_range": 90,
                   "assist_layers": ["WL_AnyLand", "WL_Structure"], "reclaim_layers": ["WL_AnyLand"]})");
    file(kCommander, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Commander", "UNITTYPE_Land"],
                        "max_health": 8000, "build_metal_cost": 500, )" + commanderEconomy + R"(,
                        "recon": {"observer": {"items": [{"radius": 30}, {"radius": 400, "channel": "radar"}]}}, )" +
                            walker + tools + "}");
    // The beam hits its target whatever hills lie between: the test ground is
    // rough at this size.
    file(kShell, R"({"ammo_type": "AMMO_Beam", "collision_check": "Target", "damage": 12})");
    file(kGun, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 30, "rate_of_fire": 1, "yaw_rate": 720,
                  "pitch_rate": 720, "yaw_range": 180, "pitch_range": 90, "auto_attack": true,
                  "target_layers": ["WL_AnyLand", "WL_Structure"], "ammo_id": ")") + kShell + R"("})");
    file(kFabber, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Fabber", "UNITTYPE_Land", "UNITTYPE_Basic"],
                     "max_health": 100, "build_metal_cost": 60, )" + rider + walker + tools + "}");
    file(kTank, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Land", "UNITTYPE_Basic"],
                   "max_health": 150, "build_metal_cost": )" + std::string(tankCost) + R"(, "mesh_bounds": [2, 2, 2], "physics": {"radius": 1},
                   "navigation": {"type": "land-small", "move_speed": 15, "acceleration": 30, "brake": 40},
                   "recon": {"observer": {"items": [{"radius": 40}]}},
                   "command_caps": ["ORDER_Move", "ORDER_Patrol", "ORDER_Attack"], "tools": [{"spec_id": ")" +
                       std::string(kGun) + R"(", "primary_weapon": true}]})");
    file(kFactory, structure(factoryTypes,
                             R"("max_health": 500, "build_metal_cost": 150, "buildable_types": "Mobile & Basic",
                                "command_caps": ["ORDER_FactoryBuild", "ORDER_Move", "ORDER_Patrol"], )" + tools));
    file(kExtractor, structure(R"("UNITTYPE_Structure", "UNITTYPE_MetalProduction", "UNITTYPE_Basic")",
                               R"("max_health": 200, "build_metal_cost": 30, "production": {"metal": 3},
                                  "feature_requirements": ["Metal_Spot"])"));
    file(kEnergy, structure(R"("UNITTYPE_Structure", "UNITTYPE_EnergyProduction", "UNITTYPE_Basic")",
                            R"("max_health": 200, "build_metal_cost": 40, "production": {"energy": 100})"));
    file(kModule, structure(R"("UNITTYPE_Structure", "UNITTYPE_ControlModule")",
                            R"("max_health": 100, "build_metal_cost": 50, "feature_requirements": ["Control_Point"])"));
    file(kSpot, planetlife::featureJson(R"("feature_types": ["Metal_Spot"])"));
    // A fast, unarmed walker that sees far: the scouts' unit.
    file(kScout, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Scout", "UNITTYPE_Land", "UNITTYPE_Basic"],
                    "max_health": 60, "build_metal_cost": 20, "mesh_bounds": [2, 2, 2], "physics": {"radius": 1},
                    "navigation": {"type": "land-small", "move_speed": 20, "acceleration": 40, "brake": 50},
                    "recon": {"observer": {"items": [{"radius": 50}]}},
                    "command_caps": ["ORDER_Move", "ORDER_Patrol"]})");
    file(kLander, landerJson());
    file("/qv/units/unit_list.json", std::string(R"({"units": [")") + kCommander + R"(", ")" + kFabber + R"(", ")" +
                                         kFactory + R"(", ")" + kExtractor + R"(", ")" + kEnergy + R"(", ")" + kTank +
                                         R"(", ")" + kModule + R"(", ")" + kScout +
                                         (v.planets > 1 ? std::string(R"(", ")") + kLander : std::string()) +
                                         R"("]})");
    for (int a = 0; a < armies; ++a) {
        const std::string dir = aiPath(size_t(a));
        file(dir + "/ai_config.json", R"({"unit_cap": )" + std::to_string((v.large ? 500 : 100) + a) + "}");
        file(dir + "/unit_maps/units.json", std::string(R"({"unit_map": {
            "Commander": {"unit_types": "Commander"},
            "Fabber": {"unit_types": "Mobile & Fabber"},
            "Tank": {"spec_id": ")") + kTank + R"("},
            "Factory": {"spec_id": ")" + kFactory + R"("},
            "BasicVehicleFactory": {"spec_id": ")" + kFactory + R"("},
            "Extractor": {"spec_id": ")" + kExtractor + R"("},
            "BasicMetalExtractor": {"spec_id": ")" + kExtractor + R"("},
            "AdvancedMetalExtractor": {"spec_id": ")" + kExtractor + R"("},
            "Energy": {"spec_id": ")" + kEnergy + R"("},
            "ControlModule": {"spec_id": ")" + kModule + R"("}}})");
        file(dir + "/platoon_templates/raid.json",
             R"({"platoon_templates": {"Raid": {"units": [{"unit_types": "Tank", "max_count": 4}]}}})");
        file(dir + "/platoon_builds/attack.json", R"({"build_list": [
            {"name": "raid", "to_build": "Raid", "task_type": "LandAttack", "instance_count": -1, "priority": 10,
             "build_conditions": [[{"test_type": "CanAttackWithPoolUnits", "string0": "WL_LandHorizontal"}]]}]})");
        // Counts on the planet, with buildings under way: at most two factories,
        // three energy plants, four fabbers.
        auto fewer = [](const char* types, int n) {
            return std::string(R"({"test_type": "UnitCountOnPlanet", "unit_type_string0": ")") + types +
                   R"(", "compare0": "<", "value0": )" + std::to_string(n) + R"(, "boolean": true})";
        };
        file(dir + "/fabber_builds/eco.json", R"({"build_list": [
            {"name": "extractor", "to_build": "Extractor", "builders": ["Fabber", "Commander"],
             "instance_count": 2, "priority": 80, "base_sort": "FromBuilder",
             "build_conditions": [[{"test_type": "CanAffordBuildDemand"}]]},
            {"name": "energy", "to_build": "Energy", "builders": ["Fabber", "Commander"], "instance_count": 1,
             "priority": 70, "build_conditions": [[)" + fewer("Structure & EnergyProduction", 3) + R"(]]},
            {"name": "factory", "to_build": "Factory", "builders": ["Commander"], "instance_count": 1,
             "priority": 90, "build_conditions": [[)" + fewer("Structure & Factory", factories) + R"(]]},
            {"name": "disabled", "to_build": "Factory", "enabled": false, "priority": 100}]})");
        file(dir + "/factory_builds/land.json", R"({"build_list": [
            {"name": "fabber", "to_build": "Fabber", "builders": ["Factory"], "instance_count": 1,
             "priority": 60, "build_conditions": [[)" + fewer("Mobile & Fabber", fabbers) + R"(]]},
            {"name": "scout", "to_build": "Scout", "builders": ["Factory"], "instance_count": 1,
             "priority": 65, "build_conditions": [[)" + fewer("Mobile & Scout", 1) + R"(]]},
            {"name": "tank", "to_build": "Tank", "builders": ["Factory"], "instance_count": -1,
             "priority": 50}]})");
        // One scout a planet (the factories make it before the tanks), sent to scout.
        file(dir + "/unit_maps/scouts.json", std::string(R"({"unit_map": {"Scout": {"spec_id": ")") + kScout + "\"}}}");
        file(dir + "/platoon_templates/scouts.json",
             R"({"platoon_templates": {"Scouts": {"units": [{"unit_types": "Scout", "max_count": 1}]}}})");
        file(dir + "/platoon_builds/scouts.json", R"({"build_list": [
            {"name": "scouts", "to_build": "Scouts", "task_type": "Scout", "instance_count": 1, "priority": 20}]})");
        if (v.planets > 1) {
            file(dir + "/unit_maps/landers.json",
                 std::string(R"({"unit_map": {"OrbitalLander": {"spec_id": ")") + kLander + "\"}}}");
            // A fabber rides a lander to a planet without presence while
            // this planet holds a lander.
            file(dir + "/fabber_builds/transfer.json", R"({"build_list": [
                {"name": "colonize", "to_build": "Fabber", "builders": ["Fabber"], "task_type": "TransportToPlanet",
                 "instance_count": 1, "priority": 95, "build_conditions": [[
                    {"test_type": "PlanetWithoutPresence", "boolean": true},
                    {"test_type": "UnitCountOnPlanet", "unit_type_string0": "Transport", "compare0": ">",
                     "value0": 0, "boolean": true}]]}]})");
        }
        o.personalities.push_back(ky::Json::parse(R"({"ai_path": ")" + dir + R"(", "percent_land": )" +
                                                  (a % 2 ? "0.8" : "0.5") + R"(, "micro_type": )" +
                                                  std::to_string(a % 3) + R"(, "per_expansion_delay": )" +
                                                  (a % 2 ? "8" : "6") + "}"));
    }
    o.beforeBrains = [armies, v](SimHarness& h) {
        h.content().writeSkeletonModel(planetlife::kModel, {});
        for (int a = 0; a < armies; ++a) {
            SimArmy* army = h.world().armies[size_t(a)].get();
            const float x = side(a);
            const float y = float(a / 2) * 30.0f;
            for (const auto& [dx, dy] : {std::pair{-12.0f, 14.0f}, {4.0f, -16.0f}, {18.0f, 10.0f}}) {
                // On the ground, upright: the spot's z along the ground's normal.
                SimPlanet* planet = h.world().planets[0].get();
                ky::Vec3<float> at = above(x * (40 + dx), y + dy, v);
                ky::Vec3<float> normal = at / ky::length(at);
                if (planet->navWorld())
                    nav::snapPosToGround(*planet->navWorld(), at, 0, 0, &normal);
                const ky::Quat<float> upright = ky::Quat<float>::fromTo({0, 0, 1}, normal);
                SimFeature::create(&h.world(), kSpot, h.world().now(), planet, at, upright);
            }
            h.spawnUnit(army, kCommander, above(x * 40, y, v), true);
            h.spawnUnit(army, kFabber, above(x * 40, y + 8, v), true);
            h.spawnUnit(army, kFactory, above(x * 55, y, v), true);
            if (v.planets > 1)
                h.spawnUnit(army, kLander, above(x * 40, y - 8, v), true);
        }
    };
    return o;
}

// The army's units by spec, oldest first: "<kind> <count>" for the kinds present.
inline std::string unitCounts(SimArmy& army)
{
    std::map<std::string, int32_t> counts;
    for (ky::DListItem<SimUnit>* n = army.units.nextItem(); n != &army.units; n = n->nextItem()) {
        const SimUnit* u = n->item();
        if (u->isDead() || !u->spec())
            continue;
        std::string name = u->spec()->id;
        name = name.substr(name.rfind('_') + 1);
        name = name.substr(0, name.find('.'));
        ++counts[u->isFullyBuilt() ? name : name + " (building)"];
    }
    std::string out;
    for (const auto& [name, n] : counts)
        out += (out.empty() ? "" : ", ") + name + " " + std::to_string(n);
    return out;
}

// A brain's strategy on each planet: its bases by state (calm, threatened,
// heavily threatened, lost), the focus target, the threatened bases with
// their responders, and its platoons by task.
inline std::string strategy(AIBrain& brain)
{
    std::ostringstream out;
    for (const ky::Ref<PlanetManager>& pm : brain.planetManagers()) {
        if (pm != brain.planetManagers().front())
            out << " | ";
        int32_t states[4] = {};
        for (const ky::Ref<BaseManager>& b : pm->bases())
            ++states[std::clamp(b->activityState, 0, 3)];
        out << "bases calm " << states[0] << ", threatened " << states[1] << ", heavily threatened " << states[2]
            << ", lost " << states[3];
        if (const StrategicManager* s = pm->strategicManager()) {
            size_t responders = 0;
            for (const ThreatenedBase& t : s->threatenedBases())
                responders += t.responders.size();
            out << "; focus " << (s->focusTarget() ? s->focusTarget()->armyHistory().name : std::string("none"))
                << "; threatened bases " << s->threatenedBases().size() << ", responders " << responders;
        }
        if (const PlatoonManager* m = pm->platoonManager())
            out << "; responses sent " << m->threatResponses();
        std::map<std::string, int32_t> tasks;
        if (const PlatoonManager* m = pm->platoonManager()) {
            for (const ky::Ref<Platoon>& p : m->platoons())
                ++tasks[platoonTaskTypeName(p->taskType())];
        }
        out << "; tasks";
        for (const auto& [name, n] : tasks)
            out << " " << name << " " << n;
    }
    return out.str();
}

// One line per brain: its planets, units, lists and economy snapshot; then
// its bases, platoons, pool and units by kind.
inline std::string summary(AIHarness& h)
{
    std::ostringstream out;
    for (const ky::Ref<AIBrain>& brain : h.brains()) {
        const EconomyManager* e = brain->economyManager();
        size_t units = 0, fabbers = 0, factories = 0, bases = 0, platoons = 0, pool = 0;
        int64_t fullUpdates = 0;
        int32_t mainBase = -1;
        for (const ky::Ref<PlanetManager>& pm : brain->planetManagers()) {
            units += pm->units().size();
            fabbers += pm->fabbers().size();
            factories += pm->factories().size();
            fullUpdates += pm->fullUpdates;
            bases += pm->bases().size();
            if (pm->mainBase())
                mainBase = pm->mainBase()->baseId;
            if (const PlatoonManager* m = pm->platoonManager()) {
                platoons += m->platoons().size();
                pool += m->unassignedPool() ? m->unassignedPool()->numUnits() : 0;
            }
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
        out << "\n  " << brain->name() << ": bases " << bases << " (main " << mainBase << "), platoons " << platoons
            << ", pool " << pool << "; " << unitCounts(*brain->army()) << "\n";
        out << "  " << brain->name() << " strategy: " << strategy(*brain) << "\n";
    }
    return out.str();
}

// An army is defeated once no commander of it is alive.
inline bool defeated(SimArmy& army)
{
    for (ky::DListItem<SimUnit>* n = army.units.nextItem(); n != &army.units; n = n->nextItem()) {
        const SimUnit* u = n->item();
        if (!u->isDead() && u->spec() && u->spec()->unit_types.contains(UnitType::Commander))
            return false;
    }
    return true;
}

// "defeated: army N" for each defeated army, or "draw" when none is.
inline std::string outcome(AIHarness& h)
{
    std::string out;
    for (const ky::Ref<AIBrain>& brain : h.brains()) {
        if (defeated(*brain->army()))
            out += (out.empty() ? "defeated: " : ", ") + brain->name();
    }
    return out.empty() ? "draw" : out;
}

// One line per brain: units built, lost and killed, commands, bases,
// platoons by task and decisions by action.
inline std::string statistics(AIHarness& h)
{
    std::ostringstream out;
    for (const ky::Ref<AIBrain>& brain : h.brains()) {
        const SimArmy& army = *brain->army();
        size_t bases = 0;
        std::map<std::string, int32_t> tasks;
        for (const ky::Ref<PlanetManager>& pm : brain->planetManagers()) {
            bases += pm->bases().size();
            if (const PlatoonManager* m = pm->platoonManager()) {
                for (const ky::Ref<Platoon>& p : m->platoons())
                    ++tasks[platoonTaskTypeName(p->taskType())];
            }
        }
        out << brain->name() << ": built " << army.unitsCreated << ", lost " << army.unitsLost << ", killed "
            << army.enemyUnitsDestroyed << ", commands " << army.commandsGiven << ", bases " << bases
            << "; platoons";
        for (const auto& [task, n] : tasks)
            out << " " << task << " " << n;
        out << "; decisions";
        for (const auto& [action, n] : brain->decisions)
            out << " \"" << action << "\" " << n;
        out << "\n";
    }
    return out.str();
}

}  // namespace aiscenario

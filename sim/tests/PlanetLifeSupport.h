// Support of the planet-life tests (features, damage volumes, the planet
// tick): the unit test world of one small planet, feature specs over a
// skeleton-only model, and armies.
#pragma once

#include <string>

#include "sim/armies/SimArmy.h"
#include "sim/features/SimFeature.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tests/UnitTestSupport.h"
#include "sim/testing/SimHarness.h"
#include "vorl/resources/VexaRecords.h"

namespace planetlife {

// One model file serves all the feature specs; PlanetLife's constructor writes it with an empty
// bone list.
constexpr const char* kModel = "/qv/features/model.vexa";
constexpr const char* kTree = "/qv/features/tree.json";
constexpr const char* kRock = "/qv/features/rock.json";
constexpr const char* kControlPoint = "/qv/features/control_point.json";
constexpr const char* kBodyTank = "/qv/units/planet_life_tank.json";  // a tank with a body, vehicle armour
constexpr const char* kBodyBot = "/qv/units/planet_life_bot.json";    // the same with bot armour
constexpr const char* kWall = "/qv/units/planet_life_wall.json";        // a structure with a body
constexpr const char* kTower = "/qv/units/planet_life_tower.json";      // a structure that may replace walls
constexpr const char* kTitan = "/qv/units/planet_life_titan.json";      // a titan with a body

// A feature spec over the test model with these extra keys (a JSON object's
// members without the braces).
inline std::string featureJson(const std::string& keys)
{
    // The comma goes in with the extra keys, so an empty argument still gives valid JSON with the
    // model alone. With "max_health": 20 the result is the model member, a comma, that key and the
    // closing brace.
    std::string json = R"({"model": {"filename": ")";
    json.append(kModel).append("\"}");
    if (!keys.empty())
        json.append(", ").append(keys);
    json.push_back('}');
    return json;
}

inline SimHarnessOptions planetWorld(int threads = 1, uint32_t seed = 1)
{
    // Builds on the unit tests' world and adds specs to it. Callers may add more files or planets
    // to the returned options, as the scenario tests do, before a PlanetLife is made from them.
    SimHarnessOptions o = unittest::unitWorld(threads, seed);
    o.files.emplace_back(kTree, featureJson(R"("max_health": 20, "damageable": true, "metal_value": 5,
        "feature_types": ["Reclaimable", "Burnable"],
        "burnable": {"resistance": 300, "burn_duration": 10, "damage": 50, "damage_radius": 8, "spread_chance": 1})"));
    o.files.emplace_back(kRock, featureJson(R"("metal_value": 50, "feature_types": ["Reclaimable"],
        "placement_size": [4, 6, 2])"));
    // Tank and bot share these members and differ in armour type alone, so a difference in damage
    // between them comes from the armour.
    const char* body = R"("unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 200,
        "build_metal_cost": 50, "physics": {"radius": 2}, "mesh_bounds": [2, 2, 2])";
    o.files.emplace_back(kBodyTank, std::string("{") + body + R"(, "armor_type": "AT_Vehicle"})");
    o.files.emplace_back(kBodyBot, std::string("{") + body + R"(, "armor_type": "AT_Bot"})");
    const char* structure = R"("max_health": 100, "build_metal_cost": 50, "spawn_layers": "WL_LandHorizontal",
        "physics": {"type": "Structure", "radius": 3}, "mesh_bounds": [4, 4, 4])";
    o.files.emplace_back(kWall, std::string(R"({"unit_types": ["UNITTYPE_Structure"], )") + structure + "}");
    // The tower has the wall's body and health and also lists the wall's path as replaceable, so
    // the path constant has to be the one the wall is registered under.
    o.files.emplace_back(kTower, std::string(R"({"unit_types": ["UNITTYPE_Structure"], )") + structure +
                                     ", \"replaceable_units\": [\"" + kWall + "\"]}");
    o.files.emplace_back(kTitan, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Titan"],
        "max_health": 100, "build_metal_cost": 50, "physics": {"radius": 4}, "mesh_bounds": [6, 6, 6]})"));
    o.files.emplace_back(kControlPoint, featureJson(R"("reclaimable": false, "feature_types": ["Control_Point"])"));
    return o;
}

class PlanetLife {
public:
    explicit PlanetLife(int threads = 1, uint32_t seed = 1) : PlanetLife(planetWorld(threads, seed)) {}
    explicit PlanetLife(const SimHarnessOptions& options) : h(options)
    {
        // The feature specs refer to this file, so it is written here, before a test can create a
        // feature.
        h.content().writeSkeletonModel(kModel, {});
    }
    SimWorld& world() { return h.world(); }
    SimPlanet& planet() { return *h.world().planets.at(0); }
    int32_t now() { return h.world().now(); }
    SimArmy* army() { return armyAt(0); }
    // Creates the missing armies up to i, named by their index, so armies come into being in order
    // and a later call with the same index returns the same one. On an empty world armyAt(1) makes
    // army0 and army1. Since an army is part of the world, the first call also decides when it
    // appears in the history.
    SimArmy* armyAt(size_t i)
    {
        while (h.world().armies.size() <= i)
            h.addArmy("army" + std::to_string(h.world().armies.size()));
        return h.world().armies[i].get();
    }
    SimUnit* unit(const char* spec, const ky::Vec3<float>& at, size_t armyIndex = 0)
    {
        // The unit is spawned fully built, and its army is created first if it is not there yet.
        return h.spawnUnit(armyAt(armyIndex), spec, at, true);
    }
    SimFeature* feature(const std::string& path, const ky::Vec3<float>& at)
    {
        // The reference that create returns ends with this statement, so the plain pointer is good
        // for as long as something else holds the feature. A test that looks at a feature after
        // its destruction takes a reference of its own, as the forest fire does.
        return SimFeature::create(&world(), path, now(), &planet(), at, ky::Quat<float>{}).get();
    }

    SimHarness h;
};

}  // namespace planetlife

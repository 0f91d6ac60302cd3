// Support of the unit tests: a harness world with one small planet (radius
// 100) and no test entities, and the unit specs the tests spawn.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "planet/tests/PlanetTestContent.h"
#include "sim/testing/SimHarness.h"
#include "trelproto/records/PlanetConfig.h"

namespace unittest {

// These paths are only keys: a spec exists in a world whose options list a file under the same
// path, as unitWorld does for all five.
constexpr const char* kTank = "/qv/units/unit_test_tank.json";
constexpr const char* kCommander = "/qv/units/unit_test_commander.json";
constexpr const char* kFactory = "/qv/units/unit_test_factory.json";
constexpr const char* kStructure = "/qv/units/unit_test_structure.json";
constexpr const char* kCarrier = "/qv/units/unit_test_carrier.json";

// A point on the ground of the test planet (radius 100, heights 60 to 140).
inline ky::Vec3<float> ground(float x = 0, float y = 0) { return ky::Vec3<float>{x, y, 120.0f}; }

// Gives the planet content a write target that appends to a harness file list. It does not own the
// vector, which must outlive it.
struct FileList {
    std::vector<std::pair<std::string, std::string>>* files;
    void write(const std::string& path, const std::string& text) { files->emplace_back(path, text); }
};

// Builds only the options; a test can add files or change fields before it makes a world from
// them.
inline SimHarnessOptions unitWorld(int threads = 1, uint32_t seed = 1)
{
    SimHarnessOptions o;
    o.seed = seed;
    o.threads = threads;
    o.armies = 0;
    planet_test::PlanetTestContent planet;
    // Points into the options being built, so the planet's files land in the same list as the unit
    // specs below.
    FileList list{&o.files};
    planet.writeTo(list);
    PlanetConfig c;
    c.name = "unit test planet";
    c.position = ky::Vec3<float>{20000.0f, 0.0f, 0.0f};
    c.velocity = ky::Vec3<float>{0.0f, 100.0f, 0.0f};
    c.mass = 10000;
    // ground() depends on this radius: its z of 120 lies 20 above it, within the height range of
    // 60 to 140, so the point may be over or under the actual surface.
    c.radius = 100;
    c.builder_data = PlanetBuilderEncodedConfig::encode(planet.configJson(100, 8, 42));
    o.planets.push_back(c);
    o.files.emplace_back(kTank, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Offense"],
        "max_health": 100, "build_metal_cost": 50, "wreckage_health_frac": 0.5,
        "consumption": {"energy": 20, "metal": 5}})");
    o.files.emplace_back(kCommander, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Commander"],
        "max_health": 1000, "build_metal_cost": 500, "production": {"energy": 100, "metal": 10},
        "storage": {"energy": 1000, "metal": 100}, "attachable": {}})");
    o.files.emplace_back(kFactory, R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Factory"],
        "max_health": 400, "build_metal_cost": 200, "atrophy_rate": 10, "atrophy_cool_down": 5})");
    // The fraction of 0 contrasts with the tank's 0.5, so both settings are at hand.
    o.files.emplace_back(kStructure, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 200,
        "build_metal_cost": 100, "wreckage_health_frac": 0})");
    // Has an attach facet but no transporter member, so this spec describes no cargo room, unlike
    // the carriers of the transport tests.
    o.files.emplace_back(kCarrier, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Transport"],
        "max_health": 300, "build_metal_cost": 100, "attachable": {}})");
    return o;
}

}  // namespace unittest

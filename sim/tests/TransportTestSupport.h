// Support of the transport tests: the order-test world with the test
// content's air transport and cargo tank in its unit list, more cargo kinds
// (an air unit, a deep-water unit, one without an attach facet, one with a
// death weapon), a transport that takes only water cargo, and a second
// planet without terrain.
#pragma once

#include <string>

#include "OrderTestSupport.h"
#include "nav/NavWorldQueries.h"
#include "planet/tests/PlanetTestContent.h"
#include "sim/testing/TestContent.h"

namespace transporttest {

constexpr const char* kTransport = SimTestContent::kAirTransportSpec;
constexpr const char* kTank = SimTestContent::kCargoTankSpec;
constexpr const char* kFlyer = "/qv/units/transport_test_flyer.json";    // air cargo
constexpr const char* kSailor = "/qv/units/transport_test_sailor.json";  // deep-water cargo
constexpr const char* kLoose = "/qv/units/transport_test_loose.json";    // transportable without attach facet
constexpr const char* kBomb = "/qv/units/transport_test_bomb.json";      // cargo with a death weapon
constexpr const char* kSeaTransport = "/qv/units/transport_test_sea_transport.json";  // water cargo only
constexpr const char* kNotATransport = "/qv/units/transport_test_not_a_transport.json";  // takes the orders only
constexpr const char* kGasArchetype = "/qv/terrain/transport_test_gas.json";

inline std::string cargoSpec(const std::string& moveType, const std::string& extra = "")
{
    return R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 100, "build_metal_cost": 50,
        "mesh_bounds": [4, 4, 3], "physics": {"radius": 2}, "attachable": {"offsets": {"carried": [0, 0, 1]}},
        "transportable": {"size": 2}, "command_caps": ["ORDER_Move"], "navigation": {"type": ")" +
           moveType + R"(", "move_speed": 10})" + extra + "}";
}

inline SimHarnessOptions transportOptions(int threads)
{
    SimHarnessOptions o = ordertest::orderWorld(threads);
    o.files.emplace_back(kFlyer, cargoSpec("air"));
    o.files.emplace_back(kSailor, cargoSpec("deepwater"));
    o.files.emplace_back(kLoose, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 100,
        "physics": {"radius": 2}, "transportable": {"size": 1}})");
    o.files.emplace_back(kBomb,
                         cargoSpec("land-small", R"(, "death_weapon": {"ground_ammo_spec": "/qv/ammo/none.json"})"));
    o.files.emplace_back(kSeaTransport, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Air"],
        "max_health": 200, "mesh_bounds": [6, 6, 3], "physics": {"radius": 3}, "attachable": {},
        "model": {"filename": ")") + SimTestContent::kAirTransportModel + R"("},
        "navigation": {"type": "air", "move_speed": 30},
        "transporter": {"capacity": 4, "transporter_attach_bone": "bone_cargo",
            "transportable_attach_offset": "carried", "transportable_layers": ["WL_WaterSurface"]}})");
    o.files.emplace_back(kNotATransport, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Air"], "max_health": 200,
        "physics": {"radius": 3}, "command_caps": ["ORDER_Move", "ORDER_Load", "ORDER_Unload"],
        "navigation": {"type": "air", "move_speed": 30}})");
    o.files.emplace_back("/qv/units/unit_list.json",
                         std::string(R"({"units": [")") + kTransport + R"(", ")" + kTank + R"(", ")" + kFlyer +
                             R"(", ")" + kSailor + R"(", ")" + kBomb + R"(", ")" + ordertest::kRover + R"("]})");
    // A gas giant far out: a planet without terrain to drop onto.
    planet_test::PlanetTestContent gas;
    gas.archetypePath = kGasArchetype;
    gas.archetypeMembers = R"(, "enable_terrain": false)";
    o.files.emplace_back(kGasArchetype, gas.archetypeJson());
    PlanetConfig c = o.planets[0];
    c.name = "transport test gas";
    c.position = ky::Vec3<float>{-20000.0f, 0.0f, 0.0f};
    c.velocity = ky::Vec3<float>{0.0f, -100.0f, 0.0f};
    c.builder_data = PlanetBuilderEncodedConfig::encode(gas.configJson(100, 8, 42));
    o.planets.push_back(c);
    return o;
}

struct TransportWorld : ordertest::OrderWorld {
    explicit TransportWorld(int threads = 1) : OrderWorld(transportOptions(threads)) {}
    int32_t now() { return world().now(); }
    uint32_t parentOf(SimUnit* u) { return u->attachParentId(now()); }
    uint32_t gasPlanetId() { return world().planets[1]->id(); }
    // The ground under ground(x, y), where units stand.
    ky::Vec3<float> onGround(float x, float y)
    {
        ky::Vec3<float> p = unittest::ground(x, y);
        if (nav::NavWorld* nav = world().planets[0]->navWorld())
            nav::snapPosToGround(*nav, p, 0, 50.0f);
        return p;
    }
    TargetMessage dropAt(ky::Vec3<float> position)
    {
        TargetMessage t;
        t.planetId = planetId();
        t.position = position;
        t.data.setSpot();
        return t;
    }
};

}  // namespace transporttest

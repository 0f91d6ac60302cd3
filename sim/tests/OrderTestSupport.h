// Support of the order tests: the unit-test world with unit specs that take
// orders (a tank, a factory, an inert beacon and a spec that allows factory
// builds without being a factory), and small helpers to reach a unit's queue.
#pragma once

#include <string>
#include <vector>

#include "UnitTestSupport.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/orders/SimTask.h"
#include "sim/orders/TaskStack.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"

namespace ordertest {

// Builds a small simulated world for tests that give orders to units. The JSON specs are written
// into the harness options first, the world is made from those options, and armies and units are
// added after that. Target helpers place points on the world's first planet, and the queue helpers
// read a unit's order handler directly, so a test can look at its state between ticks.
constexpr const char* kRover = "/qv/units/order_test_rover.json";
constexpr const char* kPlant = "/qv/units/order_test_plant.json";
constexpr const char* kBeacon = "/qv/units/order_test_beacon.json";
constexpr const char* kOddPlant = "/qv/units/order_test_odd_plant.json";
constexpr const char* kPlainTank = unittest::kTank;  // takes no orders

// Returned by value, so a test can append more specs before it hands the options to OrderWorld.
inline SimHarnessOptions orderWorld(int threads = 1)
{
    SimHarnessOptions o = unittest::unitWorld(threads);
    o.files.emplace_back(kRover, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Offense"],
        "max_health": 100, "build_metal_cost": 50,
        "command_caps": ["ORDER_Move", "ORDER_Patrol", "ORDER_Attack", "ORDER_Assist", "ORDER_SpecialMove",
                         "ORDER_Reclaim"]})");
    o.files.emplace_back(kPlant, R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Factory"],
        "max_health": 400, "build_metal_cost": 200, "buildable_types": "Tank",
        "command_caps": ["ORDER_Move", "ORDER_Patrol", "ORDER_FactoryBuild"]})");
    // Move and patrol are in its command caps, so what sets it apart is the handler type, not a
    // missing cap.
    o.files.emplace_back(kBeacon, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100,
        "orders": {"handler_type": "inert"}, "command_caps": ["ORDER_Move", "ORDER_Patrol"]})");
    // Has buildable types and the factory build cap but lacks UNITTYPE_Factory, which separates
    // checks on the cap from checks on the type.
    o.files.emplace_back(kOddPlant, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100,
        "buildable_types": "Tank", "command_caps": ["ORDER_FactoryBuild"]})");
    o.files.emplace_back("/qv/units/unit_list.json", std::string(R"({"units": [")") + kRover + R"(", ")" + kPlant +
                                                          R"(", ")" + unittest::kTank + R"("]})");
    return o;
}

struct OrderWorld {
    explicit OrderWorld(int threads = 1) : OrderWorld(orderWorld(threads)) {}
    // A world of these options (orderWorld's, with more specs).
    explicit OrderWorld(const SimHarnessOptions& options) : h(options)
    {
        red = h.addArmy("red");
        blue = h.addArmy("blue");
    }
    // A null army means red. A failed spawn is recorded but does not stop the test, and the null
    // is still returned.
    SimUnit* spawn(const char* path, ky::Vec3<float> at = unittest::ground(), bool built = true, SimArmy* army = nullptr)
    {
        SimUnit* u = h.spawnUnit(army ? army : red, path, at, built);
        EXPECT_NE(u, nullptr) << path;
        return u;
    }
    SimWorld& world() { return h.world(); }
    uint32_t planetId() { return h.world().planets[0]->id(); }
    TargetMessage spot(float x, float y = 0) { return spotOn(planetId(), x, y); }
    // Static, so that worlds built without OrderWorld can use it with their own planet id, as
    // EngageWorld does.
    static TargetMessage spotOn(uint32_t planet, float x, float y = 0)
    {
        TargetMessage t;
        t.planetId = planet;
        t.position = unittest::ground(x, y);
        return t;
    }
    SimHarness h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
};

// The ids of the unit's queued orders, front first.
inline std::vector<uint32_t> queueIds(SimUnit* u)
{
    std::vector<uint32_t> ids;
    for (auto& o : u->orderHandler->orders)
        ids.push_back(o->id());
    return ids;
}

// Null when the handler has no stack; the unit and its handler must exist.
inline SimTask* topTask(SimUnit* u)
{
    TaskStack* s = u->orderHandler->orderStack;
    return s ? s->top() : nullptr;
}

}  // namespace ordertest

// Support of the teleporter tests: the order-test world with gates and a
// traveller (SimTestContent's specs), gates placed on the ground, and a loop
// that ticks until something holds.
#pragma once

#include <functional>
#include <string>

#include "OrderTestSupport.h"
#include "ky/Mat3.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/testing/TestContent.h"
#include "sim/units/Teleporter.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "specs/TeleporterSpec.h"
#include "specs/UnitSpec.h"

namespace gatetest {

using unittest::ground;

constexpr const char* kLandGate = SimTestContent::kLandGateSpec;
constexpr const char* kOrbitalGate = SimTestContent::kOrbitalGateSpec;
constexpr const char* kTraveller = SimTestContent::kTravellerSpec;

// The order-test world on a dry planet of gentle hills (a height range of 4
// instead of 40), so that a gate's flat ramp plate lies close to the ground
// all round, as a gate placed by a builder would.
inline SimHarnessOptions gateWorld(int threads = 1)
{
    SimHarnessOptions o = ordertest::orderWorld(threads);
    planet_test::PlanetTestContent planet;
    planet.water = false;
    for (auto& [path, text] : o.files)
        if (path == planet.archetypePath)
            text = planet.archetypeJson();
    std::string config = planet.configJson(100, 8, 42);
    const std::string steep = "\"height_range\": 40";
    config.replace(config.find(steep), steep.size(), "\"height_range\": 4");
    o.planets[0].builder_data = PlanetBuilderEncodedConfig::encode(config);
    return o;
}

// gateWorld with a second planet like the first, far across the system.
inline SimHarnessOptions twoPlanetGateWorld(int threads = 1)
{
    SimHarnessOptions o = gateWorld(threads);
    PlanetConfig far = o.planets[0];
    far.name = "gate test far";
    far.position = ky::Vec3<float>{-20000.0f, 0.0f, 0.0f};
    far.velocity = ky::Vec3<float>{0.0f, -100.0f, 0.0f};
    o.planets.push_back(far);
    return o;
}

struct GateWorld : ordertest::OrderWorld {
    explicit GateWorld(int threads = 1) : OrderWorld(gateWorld(threads)) { h.tick(1); }
    explicit GateWorld(const SimHarnessOptions& options) : OrderWorld(options) { h.tick(1); }

    // A unit standing on the ground under ground(x, y) of the world's
    // planet `planet`, as a builder places one: a gate's footprint's ramp
    // plate lies on the ground.
    SimUnit* gate(float x, float y, const char* path = kLandGate, SimArmy* army = nullptr, bool built = true,
                  size_t planet = 0)
    {
        const ky::Vec3<float> up = ky::normalize(ground(x, y));
        const CollisionGeometry* geometry = world().planets.at(planet)->physics()->collisionGeometry.get();
        const RayHitResult hit = geometry->rayHitTest(ky::Ray{up * 200.0f, -up}, WL_AnyLand, false, false);
        EXPECT_NE(hit.mesh, nullptr);
        SimUnit* u = h.spawnUnit(army ? army : red, path, hit.mesh ? hit.point : ground(x, y), built, planet);
        EXPECT_NE(u, nullptr) << path;
        return u;
    }
    bool link(SimUnit* a, SimUnit* b) { return world().linkTeleporters(int32_t(red->index()), a->id(), b->id()); }
    // Ticks until `done` holds, at most `limit` ticks; whether it held.
    bool tickUntil(const std::function<bool()>& done, int limit = 600)
    {
        for (int i = 0; i < limit; ++i) {
            if (done())
                return true;
            h.tick(1);
        }
        return done();
    }
    TargetMessage at(SimUnit* u)
    {
        TargetMessage t;
        t.planetId = planetId();
        t.position = u->getCurrentPosition();
        t.data.setEntity(u->id());
        return t;
    }
    ky::Ref<SimOrder> use(SimUnit* traveller, SimUnit* used, bool queue = false)
    {
        return world().issueEntityOrder(OrderKind::Use, {traveller}, used->id(), queue);
    }
};

inline TeleportableParameters stage(SimUnit* u) { return u->teleportable()->parameters(u->world()->now()); }

// Distance of a point from the line through the gate along its up axis.
inline float offAxis(const ky::Vec3<float>& point, SimUnit* gate)
{
    const ky::Vec3<float> p = gate->getCurrentPosition();
    const ky::Mat3 m = ky::Quat<float>::toMat3(gate->getCurrentOrientation());
    return vorl::distanceToLine(point, p, p + ky::Vec3<float>{m(0, 2), m(1, 2), m(2, 2)});
}
inline float offAxis(SimUnit* u, SimUnit* gate) { return offAxis(u->getCurrentPosition(), gate); }

}  // namespace gatetest

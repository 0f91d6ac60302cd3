// Support of the strategy tests: the unit test world with one AI army
// (index 0) and an enemy army (index 1), optionally a gas giant of radius
// 1000 beside the small planet (a lattice big enough to search) or a copy
// of the small planet far off, and the observer and target unit specs the
// tests spawn.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ai/AIBrain.h"
#include "ai/PlanetManager.h"
#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/IntelManager.h"
#include "ai/strategy/StrategicManager.h"
#include "AITestSupport.h"
#include "planet/tests/PlanetTestContent.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"

namespace strattest {

// The small planet these specs stand on has radius 100, so an eye of radius 30 senses just a patch
// around itself, while the radar's 400 exceeds the planet's diameter of 200 and reaches the far
// side from wherever it stands.
constexpr const char* kEye = "/qv/units/strategy_test_eye.json";      // sight 30
constexpr const char* kRadar = "/qv/units/strategy_test_radar.json";  // radar 400: the whole small planet
constexpr const char* kGasArchetype = "/qv/terrain/strategy_test_gas.json";

inline std::vector<std::pair<std::string, std::string>> files()
{
    return {
        {kEye, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100,
            "recon": {"observer": {"items": [{"radius": 30}]}}})"},
        {kRadar, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100,
            "recon": {"observer": {"items": [{"radius": 400, "channel": "radar"}]}}})"},
    };
}

struct World {
    struct Options {
        bool gasGiant = false;
        // Index 1 holds only while gasGiant is off: the constructor appends the gas giant first,
        // so with both set this copy becomes index 2, at the same position as the giant.
        bool secondPlanet = false;  // a copy of the small planet far off (index 1)
        bool symmetricalStarts = false;  // the small planet's config says its starts are mirrored
        std::vector<std::pair<std::string, std::string>> files;
        std::function<void(SimHarness&)> before;
        std::string personality;  // extra personality members, each starting with ","
    };
    static Options withGasGiant()
    {
        Options o;
        o.gasGiant = true;
        return o;
    }
    World() : World(Options{}) {}
    // The options are turned into one AIHarnessOptions step by step, and the harness is built from
    // it last; a change made to the options after that line would not reach the world.
    explicit World(const Options& options)
    {
        std::vector<std::pair<std::string, std::string>> all = strattest::files();
        for (const auto& f : options.files)
            all.push_back(f);
        AIHarnessOptions o = aitest::aiWorld(1, 1, all);
        o.personalities[0] = aitest::personality(options.personality);
        if (options.symmetricalStarts) {
            std::string config = planet_test::PlanetTestContent().configJson(100, 8, 42);
            // The text goes in before the last closing brace, so the member lands in the outermost
            // object. It starts with a comma and so relies on that object having a member already.
            config.insert(config.rfind('}'), R"(, "symmetrical_starts": true)");
            o.sim.planets[0].builder_data = PlanetBuilderEncodedConfig::encode(config);
        }
        if (options.gasGiant) {
            planet_test::PlanetTestContent gas;
            gas.archetypePath = kGasArchetype;
            gas.archetypeMembers = R"(, "enable_terrain": false)";
            o.sim.files.emplace_back(kGasArchetype, gas.archetypeJson());
            PlanetConfig c = o.sim.planets[0];
            c.name = "strategy test gas";
            c.position = ky::Vec3<float>{-20000.0f, 0.0f, 0.0f};
            c.velocity = ky::Vec3<float>{0.0f, -100.0f, 0.0f};
            c.radius = 1000;
            c.builder_data = PlanetBuilderEncodedConfig::encode(gas.configJson(1000, 8, 42));
            o.sim.planets.push_back(c);
        }
        // The copy is taken after the symmetrical starts were written, so with both options set
        // the second planet's config has mirrored starts too.
        if (options.secondPlanet) {
            PlanetConfig c = o.sim.planets[0];
            c.name = "strategy test second";
            c.position = ky::Vec3<float>{-20000.0f, 0.0f, 0.0f};
            o.sim.planets.push_back(c);
        }
        // The enemy is added ahead of the caller's hook, which fixes it at index 1; an army the
        // hook adds gets index 2 or higher. The lambda holds the options by reference, so it must
        // run before this constructor returns.
        o.beforeBrains = [&](SimHarness& s) {
            s.addArmy("enemy");
            if (options.before)
                options.before(s);
        };
        h = std::make_unique<AIHarness>(o);
    }
    SimWorld& world() { return h->sim().world(); }
    int32_t now() { return world().now(); }
    SimArmy* own() { return world().armies[0].get(); }
    SimArmy* enemy() { return world().armies[1].get(); }
    AIBrain& brain() { return *h->brains()[0]; }
    PlanetManager& manager(size_t planet = 0)
    {
        return *brain().planetManagerFor(world().planets[planet].get());
    }
    StrategicManager& strategy(size_t planet = 0) { return *manager(planet).strategicManager(); }
    InfluenceMap& map(size_t planet = 0) { return *strategy(planet).influenceMap(); }
    IntelManager& intel(size_t planet = 0) { return *strategy(planet).intelManager(); }
    // A failed spawn is recorded but does not stop the test: the null goes back to the caller, who
    // must check it before use.
    SimUnit* spawn(SimArmy* army, const char* spec, const ky::Vec3<float>& at, bool built = true)
    {
        SimUnit* u = h->sim().spawnUnit(army, spec, at, built);
        EXPECT_NE(u, nullptr) << spec;
        return u;
    }
    // Ticks until the first planet's manager has counted one more full update. Updates of other
    // planets' managers do not end the wait.
    void fullUpdate()
    {
        PlanetManager& pm = manager();
        const int64_t before = pm.fullUpdates;
        while (pm.fullUpdates == before)
            h->tick();
    }
    // Stops at the first tick that reaches or passes the time, in milliseconds; a time already
    // reached costs no tick.
    void tickUntil(int32_t time)
    {
        while (now() < time)
            h->tick();
    }
    std::unique_ptr<AIHarness> h;
};

}  // namespace strattest

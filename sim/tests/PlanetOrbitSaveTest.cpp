// Planets in orbit through save and load: a game saved at any tick (every
// history's storage record), rebuilt by a new Sim and played on writes the
// very histories of the game that never stopped; and the orbit records a
// client is sent put the planet where the server has it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "LoadedGameSupport.h"
#include "UnitTestSupport.h"
#include "history/PlanetHistory.h"
#include "physics/celestial/CelestialBody.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "trelproto/codec/Reader.h"

namespace {

using namespace savetest;

// Where two dumps first part, with some lines of each after it.
std::string firstDifference(const std::string& a, const std::string& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    size_t from = a.rfind("\n", i);
    from = from == std::string::npos ? 0 : from;
    return "never stopped:" + a.substr(from, 300) + "\n---- rebuilt:" + b.substr(from, 300);
}

// The dump without the armies' entries. The armies' cumulative economy
// counters start again from zero in a loaded game (their restore, not the
// orbits'), which a world with busy units shows.
std::string withoutArmies(const std::string& dump)
{
    std::string out;
    bool inArmy = false;
    size_t at = 0;
    while (at < dump.size()) {
        size_t end = dump.find('\n', at);
        end = end == std::string::npos ? dump.size() : end + 1;
        const std::string line = dump.substr(at, end - at);
        at = end;
        const bool entity = line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ';
        if (entity || line[0] != ' ')
            inArmy = line.rfind("  Army ", 0) == 0;
        if (!inArmy)
            out += line;
    }
    return out;
}

struct World {
    const char* name;
    int units;  // rovers of each army, spread over the planet
};

// A tank without upkeep: the armies' economy is not what these tests look at.
constexpr const char* kRover = "/qv/units/orbit_test_rover.json";

SimHarnessOptions optionsOf(int threads, ky::Vec3<float> velocity)
{
    SimHarnessOptions o = unittest::unitWorld(threads);
    o.planets[0].velocity = velocity;
    o.files.emplace_back(kRover, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 100,
        "build_metal_cost": 50})");
    return o;
}

void populate(SimHarness& h, int units)
{
    SimArmy* red = h.addArmy("red");
    SimArmy* blue = h.addArmy("blue");
    for (int i = 0; i < units; ++i) {
        const float a = float(i) * 0.9f;
        h.spawnUnit(red, kRover, unittest::ground(20 * std::cos(a), 20 * std::sin(a)), true);
        h.spawnUnit(blue, kRover, unittest::ground(-20 * std::cos(a), 20 * std::sin(a)), true);
    }
}

// One planet, two armies, with and without units; its orbit circular (the
// configured velocity is repaired at the start) or eccentric. Saved after
// `saveAt` ticks and both games played to 12.
TEST(PlanetOrbitSave, AGameSavedAtAnyTickGoesOnAsTheOneThatNeverStopped)
{
    struct Case {
        World world;
        ky::Vec3<float> velocity;
        int saveAt;
        int threads;  // of the rebuilt game
    } cases[] = {
        {{"no units, circular", 0}, {0, 100, 0}, 1, 1},
        {{"no units, circular", 0}, {0, 100, 0}, 3, 1},
        {{"no units, circular", 0}, {0, 100, 0}, 7, 8},
        {{"no units, eccentric", 0}, {0, 170, 0}, 4, 1},
        {{"a few units", 3}, {0, 100, 0}, 5, 8},
    };
    constexpr int kEnd = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.world.name) + ", saved at tick " + std::to_string(c.saveAt) + ", " +
                     std::to_string(c.threads) + " threads");
        SimHarness original(optionsOf(1, c.velocity));
        populate(original, c.world.units);
        original.tick(c.saveAt);
        SavedGame save(original, "planet_orbit");
        original.tick(kEnd - c.saveAt);

        SimHarness rebuilt(loadedFrom(optionsOf(c.threads, c.velocity), save.path));
        ASSERT_EQ(rebuilt.world().planets.size(), 1u);
        const CelestialBody* body = rebuilt.world().planets[0]->getCelestialBody();
        ASSERT_NE(body, nullptr);
        EXPECT_TRUE(body->mRestoredFromRecords) << "the orbit comes back from its records";
        rebuilt.tick(kEnd - c.saveAt);
        std::string a = original.dump(), b = rebuilt.dump();
        if (c.world.units > 0) {
            a = withoutArmies(a);
            b = withoutArmies(b);
        }
        EXPECT_TRUE(a == b) << firstDifference(a, b);
    }
}

// A client holds only what it was sent: the planet's orbital parameters and
// celestial state, decoded from the deltas the server writes. Solving
// Kepler's equation from them (in double, independently of the server's
// code) at each tick's sim time finds the planet where the server put it.
TEST(PlanetOrbitRecords, AClientSolvingTheSentRecordsFindsTheServersPositions)
{
    SimHarness h(optionsOf(1, {0, 170, 0}));
    populate(h, 0);
    h.tick(40);
    const PlanetHistory& server = h.world().planets[0]->planetHistory();
    ASSERT_EQ(server.orbitalParameters.back().value.gravWell, 0xFFFFFFFFu) << "about the sun, at the origin";
    ASSERT_GT(server.orbitalParameters.back().value.radiusApoapsis,
              server.orbitalParameters.back().value.radiusPeriapsis * 1.1f)
        << "an eccentric orbit";

    StepCurve<OrbitalParameters> orbit;
    StepCurve<CelestialState> state;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(server.orbitalParameters.writeDelta(orbit, 0, h.world().now(), bytes, nullptr, 32));
    trelproto::Reader r1(bytes.data(), bytes.size());
    orbit.readDelta(r1);
    bytes.clear();
    ASSERT_TRUE(server.celestialState.writeDelta(state, 0, h.world().now(), bytes, nullptr, 128));
    trelproto::Reader r2(bytes.data(), bytes.size());
    state.readDelta(r2);

    for (int32_t t = 100; t <= h.world().now(); t += 100) {
        SCOPED_TRACE(t);
        const OrbitalParameters& p = orbit.sample(float(t));
        const CelestialState& s = state.sample(float(t));
        const double ra = p.radiusApoapsis, rp = p.radiusPeriapsis;
        const double a = (ra + rp) / 2, e = (ra - rp) / (ra + rp);
        const double M = (double(s.t0Offset) + t * 0.0008) * s.meanMotion;
        double E = M;
        for (int i = 0; i < 50; ++i)
            E -= (E - e * std::sin(E) - M) / (1 - e * std::cos(E));
        const double nu = std::atan2(std::sqrt(1 - e * e) * std::sin(E), std::cos(E) - e);
        const double r = a * (1 - e * std::cos(E));
        const double x = r * std::cos(p.argPeriapsis + nu), y = r * std::sin(p.argPeriapsis + nu);
        const ky::Vec3<float> at = server.pos.sample(float(t));
        EXPECT_NEAR(std::hypot(at.x - x, at.y - y) / a, 0, 1e-6);
    }
}

}  // namespace

// Planets made through the sim from a system configuration of small test
// planets (radius <= 300 or a coarse plate for the larger metal planets):
// the planet's worlds and initial history, configurations the planet code
// refuses, a planet without navigation spec, metal planets at the weapon's
// radius limit, a planet rebuilt from its history, and the planets' histories
// and navigation worlds at several thread counts.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/EntityHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/HistoryWorld.h"
#include "history/PlanetHistory.h"
#include "history/PlayerHistory.h"
#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/path/Voxel.h"
#include "physics/celestial/CelestialSystem.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/PlanetBuilder.h"
#include "planet/tests/PlanetTestContent.h"
#include "sim/planets/SimPlanet.h"
#include "sim/testing/TestContent.h"
#include "sim/tests/SaveGameSupport.h"
#include "sim/tests/SimTestSupport.h"
#include "sim/world/Sim.h"
#include "sim/world/SimServices.h"
#include "specs/PlanetWeaponSpec.h"
#include "trelproto/records/PlanetConfig.h"
#include "trelproto/records/SystemConfig.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/ThreadPool.h"

namespace {

// A sim over the test content with a background pool for the builders and,
// with threads > 1, a parallel-for driver.
class PlanetSim {
public:
    explicit PlanetSim(int threads = 1)
    {
        pool = std::make_unique<vorl::ThreadPool>(2, "PlanetSimPool");
        if (threads > 1)
            driver = std::make_unique<vorl::AsyncParallelForDriver>(threads - 1);
        services.profiler = &profiler;
        services.backgroundTasks = pool.get();
        services.parallelFor = driver.get();
        services.specLib = &content.specLib();
        services.seed = 7;
        planetContent.writeTo(content);
    }
    ~PlanetSim()
    {
        sim.reset();
        driver.reset();
        pool.reset();
    }

    PlanetConfig planet(const std::string& generatorJson, const std::string& name = "test")
    {
        PlanetConfig c;
        c.name = name;
        c.position = ky::Vec3<float>{20000.0f, 0.0f, 0.0f};
        c.velocity = ky::Vec3<float>{0.0f, 100.0f, 0.0f};
        c.mass = 10000;
        c.radius = 300;
        c.builder_data = PlanetBuilderEncodedConfig::encode(generatorJson);
        return c;
    }

    void start(std::vector<PlanetConfig> planets, bool multithreaded = true)
    {
        config.system_name = "planets";
        config.planet_configs = std::move(planets);
        sim = std::make_unique<Sim>(&services, config, &historyWorld, multithreaded);
    }

    void tick(int n)
    {
        for (int i = 0; i < n; ++i) {
            if (sim->multithreaded())
                sim->updateParallel();
            else
                sim->update();
            sim->retireEntities(historyWorld.endOfTime);
        }
    }

    planet_test::PlanetTestContent planetContent;
    SimTestContent content;
    vorl::Profiler profiler;
    std::unique_ptr<vorl::ThreadPool> pool;
    std::unique_ptr<vorl::AsyncParallelForDriver> driver;
    SimServices services;
    HistoryWorld historyWorld;
    SystemConfig config;
    std::unique_ptr<Sim> sim;
};

TEST(SimPlanetTest, SmallPlanetHasItsWorldsBodyAndInitialHistory)
{
    PlanetSim s;
    simtest::LogCapture log;
    s.start({s.planet(s.planetContent.configJson(240, 8, 42))});
    SimWorld& world = s.sim->world();
    ASSERT_EQ(world.planets.size(), 1u);
    SimPlanet* planet = world.planets[0].get();
    EXPECT_EQ(world.getPlanet(planet->id()), planet);
    EXPECT_EQ(world.getEntity(planet->id()), planet);
    EXPECT_EQ(planet->type(), PlanetHistory::kType);
    EXPECT_EQ(planet->getDebugName(), "Unknown SimPlanet");
    EXPECT_EQ(log.count("Planet[0] Planet Builder Init time["), 1);
    EXPECT_EQ(log.count("Planet[0] Collision Geometry Init time["), 1);
    EXPECT_EQ(log.count("Planet[0] Nav Init time["), 1);

    // Radius 240, height range 40.
    PlanetHistory& h = planet->planetHistory();
    EXPECT_EQ(h.configIndex, 0u);
    EXPECT_EQ(h.spawnTime(), 0);
    EXPECT_EQ(h.minGroundHeight.sample(0), 200.0f);
    EXPECT_EQ(h.maxGroundHeight.sample(0), 280.0f);
    EXPECT_EQ(planet->getMinGroundHeight(), 200.0f);
    EXPECT_EQ(planet->getRadius(), 240.0f);
    // The water surface (0.1 of the height range above the radius) lies below the highest ground.
    EXPECT_EQ(planet->getMaxSurfaceRadius(), 280.0f);
    EXPECT_EQ(h.thrustControlArmy.sample(0), -1);
    EXPECT_TRUE(h.armyThrustPower.sample(0).empty());
    EXPECT_EQ(h.weaponInfo.sample(0).controllingArmy, 0xFFFFFFFFu);
    EXPECT_EQ(h.weaponInfo.sample(0).targetPlanet, 0xFFFFFFFFu);
    EXPECT_EQ(h.weaponInfo.sample(0).state, PlanetWeaponState::Idle);
    EXPECT_EQ(h.targetPlanet.sample(0), -1);
    EXPECT_FALSE(h.selfGuided.sample(0) || h.collisionImminent.sample(0) || h.dead.sample(0) ||
                 h.respawn.sample(0));
    EXPECT_FALSE(planet->isDead());
    EXPECT_TRUE(planet->hasTerrain());
    EXPECT_FALSE(planet->isStartingPlanet());
    EXPECT_FALSE(planet->respawns());

    // Physics takes the radii and the navigation geometry's collision geometry.
    PhysicsWorld* physics = planet->physics();
    ASSERT_NE(physics, nullptr);
    EXPECT_EQ(physics->planetRadius, 240.0f);
    EXPECT_EQ(physics->minGroundRadius, 200.0f);
    EXPECT_EQ(physics->maxGroundRadius, 280.0f);
    EXPECT_EQ(physics->waterRadius, 244.0f);
    EXPECT_EQ(physics->secondSurfaceRadius, 0.0f);
    ASSERT_NE(planet->navGeom(), nullptr);
    EXPECT_NE(physics->collisionGeometry.get(), nullptr);
    EXPECT_EQ(physics->collisionGeometry.get(), planet->navGeom()->collisionGeometry().get());
    EXPECT_FALSE(planet->navGeom()->waterMeshes().empty());
    EXPECT_NE(planet->navWorld(), nullptr);
    // The server keeps no CSG after the navigation pass.
    ASSERT_NE(planet->builder(), nullptr);
    EXPECT_EQ(planet->builder()->csg, nullptr);

    // The body is the star system's and writes the orbit curves from the first tick on.
    CelestialBody* body = planet->getCelestialBody();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(world.starSystem->findBody(int32_t(planet->id())), body);
    EXPECT_EQ(body->mCollisionChecks, 1);
    EXPECT_EQ(planet->tickRequests(TickPhase::Execute), 1);
    s.tick(3);
    EXPECT_EQ(h.orbitalParameters.empty(), false);
    EXPECT_EQ(h.celestialState.empty(), false);
    EXPECT_GT(h.pos.size(), 1u);
}

TEST(SimPlanetTest, SurfaceRequirementsAndWeaponOfMetalPlanets)
{
    struct Case {
        const char* archetypeName;
        float radius;
        float thrust;
        bool weapon;       // carries the planet weapon: the spec is loaded
        bool metalBit;     // allowsSurfaceRequirements(2): exactly "metal"
        bool thrustBit;    // allowsSurfaceRequirements(4)
    };
    const Case cases[] = {
        {"Metal", 500, 0, true, false, false},
        {"Metal", 499, 0, false, false, false},
        {"metal", 500, 0, true, true, false},
        {"test planet", 500, 0, false, false, false},
        {"metal", 240, 50, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archetypeName) + " r " + std::to_string(c.radius));
        PlanetSim s;
        s.planetContent.archetypeMembers = std::string(R"(, "name": ")") + c.archetypeName + "\"";
        s.planetContent.water = false;
        s.planetContent.writeTo(s.content);
        s.content.write(SimPlanet::kPlanetWeaponSpecPath, R"({"charge_up_time": 2, "turn_rate": 90})");
        // No navigation world: these checks read the archetype and the radius,
        // and the worlds of four r 500 planets take most of a minute to build.
        s.content.write(SimPlanet::kNavSpecPath, "not json");
        PlanetConfig config = s.planet(s.planetContent.configJson(c.radius, 40, 3));
        config.required_thrust_power = c.thrust;
        s.start({config});
        SimPlanet* planet = s.sim->world().planets.at(0).get();
        EXPECT_EQ(planet->isMetalPlanet(), c.weapon);
        EXPECT_EQ(planet->weaponSpec() != nullptr, c.weapon);
        if (planet->weaponSpec()) {
            EXPECT_EQ(planet->weaponSpec()->charge_up_time, 2000);
        }
        EXPECT_EQ(planet->allowsSurfaceRequirements(SimPlanet::kRequiresMetal), c.metalBit);
        EXPECT_EQ(planet->allowsSurfaceRequirements(SimPlanet::kRequiresThrust), c.thrustBit);
        EXPECT_FALSE(planet->allowsSurfaceRequirements(SimPlanet::kRequiresGas));
        EXPECT_TRUE(planet->allowsSurfaceRequirements(0));
        EXPECT_EQ(planet->getMaxSurfaceRadius(), c.radius + 40.0f);  // no water
    }
}

TEST(SimPlanetTest, RefusedConfigurationStopsSimCreation)
{
    planet_test::PlanetTestContent content;
    PlanetBuilderEncodedConfig corrupt = PlanetBuilderEncodedConfig::encode(content.configJson(240, 8, 1));
    corrupt.data.assign(corrupt.data.size(), 0x5A);
    PlanetBuilderEncodedConfig empty = PlanetBuilderEncodedConfig::encode("{}");
    std::string noArchetype = content.configJson(240, 8, 1);
    noArchetype.replace(noArchetype.find(content.archetypePath), content.archetypePath.size(), "/qv/terrain/none.json");
    std::string noGrid = content.configJson(240, 0, 1);

    struct Case {
        const char* name;
        PlanetBuilderEncodedConfig data;
    };
    const Case cases[] = {
        {"corrupt stream", corrupt},
        {"empty object", empty},
        {"no archetype", PlanetBuilderEncodedConfig::encode(noArchetype)},
        {"plate size 0", PlanetBuilderEncodedConfig::encode(noGrid)},
    };
    std::unique_ptr<PlanetSim> last;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        last = std::make_unique<PlanetSim>();
        PlanetSim& s = *last;
        // A good planet first (a small one: the case is about the refusal):
        // the refused second one must let it go cleanly.
        PlanetConfig bad = s.planet("{}", "bad");
        bad.builder_data = c.data;
        try {
            s.start({s.planet(s.planetContent.configJson(100, 8, 1)), bad});
            ADD_FAILURE() << "the sim was created";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("cannot create planet 1 [bad]: Planet[1]"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(s.sim, nullptr);
    }
    {
        // Refused first: the good planet after it, building (and then to be
        // made navigable) when the sim gives up, is let go too.
        PlanetSim s;
        PlanetConfig bad = s.planet("{}", "bad");
        bad.builder_data = corrupt;
        try {
            s.start({bad, s.planet(s.planetContent.configJson(240, 8, 1))});
            ADD_FAILURE() << "the sim was created";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("cannot create planet 0 [bad]: Planet[0]"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(s.sim, nullptr);
    }
    // A later sim over the services of a refused one still starts (once: its
    // good planet is the expensive part).
    PlanetSim& s = *last;
    HistoryWorld fresh;
    SystemConfig config;
    config.planet_configs = {s.planet(s.planetContent.configJson(240, 8, 1))};
    Sim again(&s.services, config, &fresh, true);
    EXPECT_EQ(again.world().planets.size(), 1u);
}

// Every float of a planet's configuration is vetted before any body exists:
// a bad one refuses the sim with its reason (the celestial code would stop
// the process), whichever planet holds it, and a sound system still starts.
TEST(SimPlanetTest, UnplayablePlanetConfigsAreRefusedBeforeAnyBody)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        void (*spoil)(PlanetConfig&, float nan, float inf);
        const char* reason;
    };
    const Case cases[] = {
        {"NaN position", [](PlanetConfig& c, float n, float) { c.position.y = n; }, "position"},
        {"position past the system", [](PlanetConfig& c, float, float) { c.position.x = 3e9f; }, "position"},
        {"infinite velocity", [](PlanetConfig& c, float, float i) { c.velocity.z = -i; }, "velocity"},
        {"negative mass", [](PlanetConfig& c, float, float) { c.mass = -10; }, "mass -10"},
        {"zero mass", [](PlanetConfig& c, float, float) { c.mass = 0; }, "mass 0"},
        {"infinite mass", [](PlanetConfig& c, float, float i) { c.mass = i; }, "mass inf"},
        {"zero radius", [](PlanetConfig& c, float, float) { c.radius = 0; }, "radius 0"},
        {"NaN radius", [](PlanetConfig& c, float n, float) { c.radius = n; }, "radius nan"},
        {"radius past the builder", [](PlanetConfig& c, float, float) { c.radius = 20000; }, "radius 20000"},
        {"negative thrust", [](PlanetConfig& c, float, float) { c.required_thrust_power = -1; },
         "required_thrust_power"},
        {"negative spawn delay", [](PlanetConfig& c, float, float) { c.min_spawn_delay = -2; }, "min_spawn_delay"},
        {"NaN spawn delay", [](PlanetConfig& c, float n, float) { c.max_spawn_delay = n; }, "max_spawn_delay"},
    };
    PlanetSim s;
    const PlanetConfig good = s.planet(s.planetContent.configJson(100, 8, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanetConfig bad = good;
        bad.name = "bad";
        c.spoil(bad, nan, inf);
        try {
            s.start({good, bad});
            ADD_FAILURE() << "the sim was created";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("system configuration refused: planet 1 [bad]: "), std::string::npos) << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
        }
        EXPECT_EQ(s.sim, nullptr);
    }
    s.start({good});
    EXPECT_EQ(s.sim->world().planets.size(), 1u);
}

TEST(SimPlanetTest, PlanetWithoutNavSpecHasNoNavWorldAndTicks)
{
    for (bool multithreaded : {false, true}) {
        SCOPED_TRACE(multithreaded ? "multithreaded" : "serial");
        PlanetSim s(multithreaded ? 3 : 1);
        s.content.write(SimPlanet::kNavSpecPath, "not json");
        simtest::LogCapture log;
        s.start({s.planet(s.planetContent.configJson(240, 8, 5))}, multithreaded);
        SimPlanet* planet = s.sim->world().planets.at(0).get();
        EXPECT_EQ(log.count("Unable to load nav spec at [/qv/specs/nav.json]."), 1);
        EXPECT_EQ(planet->navWorld(), nullptr);
        // The rest of the planet is there.
        ASSERT_NE(planet->physics(), nullptr);
        EXPECT_NE(planet->physics()->collisionGeometry.get(), nullptr);
        EXPECT_NE(planet->getCelestialBody(), nullptr);
        s.tick(3);
        EXPECT_EQ(s.historyWorld.endOfTime, 300);
        EXPECT_EQ(planet->navWorld(), nullptr);
    }
}

TEST(SimPlanetTest, PlanetFromHistoryWritesNothing)
{
    PlanetSim s;
    // A saved game whose only history, a player's, has retired: the Sim
    // rebuilds nothing, and makes no planet from the configuration.
    auto player = std::make_unique<PlayerHistory>(&s.historyWorld, 0, 0, "gone", 0xFFFFFFFFu);
    player->setRetireTime(0);
    s.historyWorld.appendHistory(player.release());
    s.start({s.planet(s.planetContent.configJson(240, 8, 9))});
    SimWorld& world = s.sim->world();
    EXPECT_TRUE(world.planets.empty());
    // The planet's history, filed in its slot as a load would.
    auto history = std::make_unique<PlanetHistory>(&s.historyWorld, 1, 0, 0);
    s.historyWorld.appendHistory(history.get());

    PlanetHistory* h = history.get();
    std::string error;
    ky::Ref<SimPlanet> planet = SimPlanet::fromHistory(&world, history, &error);
    ASSERT_NE(planet, nullptr) << error;
    EXPECT_EQ(history, nullptr);
    EXPECT_EQ(planet->id(), 1u);
    EXPECT_TRUE(h->pos.empty() && h->orient.empty() && h->velocity.empty() && h->minGroundHeight.empty() &&
                h->maxGroundHeight.empty() && h->dead.empty() && h->weaponInfo.empty() &&
                h->thrustControlArmy.empty() && h->armyThrustPower.empty() && h->targetPlanet.empty() &&
                h->orbitalParameters.empty() && h->celestialState.empty());
    EXPECT_NE(planet->navWorld(), nullptr);
    CelestialBody* body = planet->getCelestialBody();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(world.starSystem->findBody(1), body);
    world.planets.push_back(planet);

    // A history whose config index names no entry is refused.
    auto stray = std::make_unique<PlanetHistory>(&s.historyWorld, uint32_t(s.historyWorld.tableSize()), 0, 5);
    s.historyWorld.appendHistory(stray.get());
    EXPECT_EQ(SimPlanet::fromHistory(&world, stray, &error), nullptr);
    EXPECT_NE(error.find("Planet[5] names no entry"), std::string::npos) << error;
    ASSERT_NE(stray, nullptr);
    EXPECT_EQ(s.historyWorld.history(stray->id()), stray.get());
    stray->detachFromWorld();
}

TEST(SimPlanetTest, GasPlanetAndPlanetStartingDestroyed)
{
    PlanetSim s;
    s.planetContent.archetypeMembers = R"(, "enable_terrain": false)";
    s.planetContent.writeTo(s.content);
    s.content.write("/qv/terrain/rock.json", planet_test::PlanetTestContent().archetypeJson());
    std::string rock = s.planetContent.configJson(240, 8, 4);
    rock.replace(rock.find(s.planetContent.archetypePath), s.planetContent.archetypePath.size(), "/qv/terrain/rock.json");
    PlanetConfig destroyed = s.planet(rock, "rock");
    destroyed.start_destroyed = true;
    s.start({s.planet(s.planetContent.configJson(240, 8, 4), "gas"), destroyed});
    SimWorld& world = s.sim->world();
    ASSERT_EQ(world.planets.size(), 2u);

    // No terrain: no navigation geometry at all, and the body takes no part in planet collisions.
    SimPlanet* gas = world.planets[0].get();
    EXPECT_FALSE(gas->hasTerrain());
    EXPECT_TRUE(gas->allowsSurfaceRequirements(SimPlanet::kRequiresGas));
    EXPECT_TRUE(gas->navGeom()->landMeshes().empty() && gas->navGeom()->waterMeshes().empty() &&
                gas->navGeom()->seafloorMeshes().empty());
    EXPECT_EQ(gas->getCelestialBody()->mCollisionChecks, 0);
    EXPECT_FALSE(gas->isDead());

    SimPlanet* rockPlanet = world.planets[1].get();
    EXPECT_TRUE(rockPlanet->hasTerrain());
    EXPECT_EQ(rockPlanet->getCelestialBody()->mCollisionChecks, 1);
    EXPECT_TRUE(rockPlanet->isDead());
    s.tick(2);
    EXPECT_TRUE(rockPlanet->isDead());
    EXPECT_TRUE(rockPlanet->planetHistory().dead.sample(0));
}

TEST(SimPlanetTest, ChangedNavSpecReachesTheWorldAtTheNextTick)
{
    PlanetSim s;
    s.start({s.planet(s.planetContent.configJson(240, 8, 6))});
    SimPlanet* planet = s.sim->world().planets.at(0).get();
    nav::NavWorld* navWorld = planet->navWorld();
    ASSERT_NE(navWorld, nullptr);
    ASSERT_NE(planet->navSpec(), nullptr);
    EXPECT_EQ(planet->navSpec()->goal_near_radius, 50.0f);

    s.content.write(SimPlanet::kNavSpecPath, R"({"goal_near_radius": 60})");
    s.content.specLib().notifyPathChanged(SimPlanet::kNavSpecPath);
    s.content.pool().run();
    EXPECT_EQ(planet->navSpec()->goal_near_radius, 50.0f) << "nothing reloads outside the tick";
    s.tick(1);
    ASSERT_NE(planet->navSpec(), nullptr);
    EXPECT_EQ(planet->navSpec()->goal_near_radius, 60.0f);
    EXPECT_EQ(planet->navWorld(), navWorld);  // the same world with the new spec
}

std::string dumpOf(const HistoryWorld& world)
{
    std::ostringstream out;
    QVEntityHistoryFactory factory;
    HistoryWorld::dumpTimeline(factory, world, out);
    return out.str();
}

// The thread counts a sim's planets are compared at: on a driver of one and
// of eight threads, and serially.
struct ThreadRun {
    int threads;
    bool multithreaded;
    std::string name() const { return std::to_string(threads) + (multithreaded ? " threads" : " serial"); }
};
const ThreadRun kThreadRuns[] = {{1, true}, {8, true}, {1, false}};

// The navigation world's voxels, their sectors and move entries, and its
// cost modifications as one number.
uint64_t navHash(const nav::NavWorld& world)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    for (const nav::Voxel& v : world.voxels) {
        mix(uint64_t(uint16_t(v.pos.x)) << 32 | uint64_t(uint16_t(v.pos.y)) << 16 | uint16_t(v.pos.z));
        mix(uint64_t(v.flags) << 32 | v.sectorId);
        for (const nav::VoxelMoveEntry& e : v.moveEntries)
            mix(uint64_t(e.cost) << 40 | uint64_t(e.flags) << 32 | uint32_t(e.smallIsland));
    }
    mix(world.modifications.size());
    return h;
}

TEST(SimPlanetTest, PlanetHistoriesAreTheSameAtOneAndEightThreadsAndSerially)
{
    std::string first;
    for (const ThreadRun& r : kThreadRuns) {
        SCOPED_TRACE(r.name());
        PlanetSim s(r.threads);
        s.start({s.planet(s.planetContent.configJson(240, 8, 11), "a"),
                 s.planet(s.planetContent.configJson(200, 8, 12), "b")},
                r.multithreaded);
        s.tick(10);
        std::string dump = dumpOf(s.historyWorld);
        EXPECT_NE(dump.find("min_ground_height"), std::string::npos);
        // The navigation worlds too: on threads they are made side by side,
        // each beside the other planet's build.
        for (const auto& planet : s.sim->world().planets) {
            ASSERT_TRUE(planet->navWorld());
            dump += " nav " + std::to_string(planet->navWorld()->voxels.size()) + " " +
                    std::to_string(navHash(*planet->navWorld()));
        }
        if (first.empty())
            first = dump;
        else
            EXPECT_EQ(dump, first);
    }
}

// Planets listed smallest first: on threads they are built in turns, the
// largest first, each made navigable and its CSG let go before the next
// starts, the smallest beside the largest one's navigation; serially each
// builds as it is made. Either way the sim makes them in config order, with
// the same histories and navigation worlds.
TEST(SimPlanetTest, PlanetsBuiltInTurnsAreMadeInConfigOrder)
{
    const int radii[] = {200, 240, 220};
    std::string first;
    for (const ThreadRun& r : kThreadRuns) {
        SCOPED_TRACE(r.name());
        PlanetSim s(r.threads);
        std::vector<PlanetConfig> configs;
        for (uint32_t i = 0; i < 3; ++i)
            configs.push_back(s.planet(s.planetContent.configJson(float(radii[i]), 8, 11 + i), std::string(1, char('a' + i))));
        s.start(configs, r.multithreaded);
        const auto& planets = s.sim->world().planets;
        ASSERT_EQ(planets.size(), 3u);
        std::string dump = dumpOf(s.historyWorld);
        for (size_t i = 0; i < planets.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(planets[i]->configIndex(), uint32_t(i));
            EXPECT_EQ(planets[i]->getRadius(), float(radii[i]));
            if (i > 0) {
                EXPECT_LT(planets[i - 1]->id(), planets[i]->id());
            }
            ASSERT_TRUE(planets[i]->navWorld());
            EXPECT_FALSE(planets[i]->builder()->csg) << "the CSG outlived the planet's set-up";
            dump += " nav " + std::to_string(navHash(*planets[i]->navWorld()));
        }
        if (first.empty())
            first = dump;
        else
            EXPECT_EQ(dump, first);
    }
}

// A saved game of two planets loaded again: its planets are built side by
// side and made navigable each beside the other's build on threads, in turn
// serially; either way they come back in id order with the navigation worlds
// the saved game had, and the histories play on alike.
TEST(SimPlanetTest, LoadedPlanetsComeBackWithTheirWorldsAtOneAndEightThreadsAndSerially)
{
    const std::string save = savegame::tempPath("two_planets");
    std::vector<PlanetConfig> configs;
    std::vector<uint64_t> saved;
    std::string savedDump;
    {
        PlanetSim s(2);
        configs = {s.planet(s.planetContent.configJson(240, 8, 11), "a"),
                   s.planet(s.planetContent.configJson(200, 8, 12), "b")};
        s.start(configs);
        s.tick(5);
        for (const auto& planet : s.sim->world().planets) {
            ASSERT_TRUE(planet->navWorld());
            saved.push_back(navHash(*planet->navWorld()));
        }
        ASSERT_TRUE(savegame::save(s.historyWorld, save));
    }
    {
        // The timeline as the save holds it, before any entity is made; no
        // sim takes these histories, so they go here.
        HistoryWorld back;
        ASSERT_TRUE(savegame::load(save, back));
        savedDump = dumpOf(back);
        for (uint32_t id = 0; id < back.tableSize(); ++id)
            if (EntityHistory* h = back.history(id)) {
                h->detachFromWorld();
                delete h;
            }
    }
    std::string first;
    for (const ThreadRun& r : kThreadRuns) {
        SCOPED_TRACE(r.name());
        PlanetSim s(r.threads);
        ASSERT_TRUE(savegame::load(save, s.historyWorld));
        s.start(configs, r.multithreaded);
        EXPECT_EQ(dumpOf(s.historyWorld), savedDump);
        const auto& planets = s.sim->world().planets;
        ASSERT_EQ(planets.size(), 2u);
        EXPECT_LT(planets[0]->id(), planets[1]->id());
        for (size_t i = 0; i < planets.size(); ++i) {
            ASSERT_TRUE(planets[i]->navWorld());
            EXPECT_EQ(navHash(*planets[i]->navWorld()), saved[i]) << planets[i]->id();
            EXPECT_EQ(planets[i]->configIndex(), uint32_t(i));
        }
        s.tick(5);
        const std::string dump = dumpOf(s.historyWorld);
        if (first.empty())
            first = dump;
        else
            EXPECT_EQ(dump, first);
    }

    // A loaded planet the configuration no longer has fails the load with
    // the planet's own reason, the other planet's build begun beside it.
    PlanetSim s(8);
    ASSERT_TRUE(savegame::load(save, s.historyWorld));
    try {
        s.start({configs[0]});
        ADD_FAILURE() << "the load went on without its second planet";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("names no entry"), std::string::npos) << e.what();
    }
    std::remove(save.c_str());
}

}  // namespace

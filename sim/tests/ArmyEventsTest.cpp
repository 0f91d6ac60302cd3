// The AI event lists of SimArmy filled by a running sim: units completed and
// lost, planets destroyed and respawned, nuclear rounds detonated and
// removed; only armies that collect keep anything, in the same order at 1
// and 8 threads. Also the world's army and live-unit lookups.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "physics/celestial/CelestialBody.h"
#include "sim/planets/PlanetTicks.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/tests/PlanetLifeSupport.h"
#include "sim/units/Buildable.h"
#include "sim/units/SimUnit.h"
#include "specs/AmmoSpec.h"
#include "specs/SpecCallbacks.h"

namespace {

using planetlife::PlanetLife;
using unittest::ground;
using V = ky::Vec3<float>;

std::vector<uint32_t> ids(const std::vector<ky::Ref<SimUnit>>& units)
{
    std::vector<uint32_t> out;
    for (const auto& u : units)
        out.push_back(u->id());
    return out;
}

// A builder's share so large that the site completes in the next tick.
void finishSoon(SimUnit* site, BuildContribution& share)
{
    share.node = std::make_unique<ArmyEconomy::Node>();
    share.node->effective.metal = 1e6f;
    site->addContribution(share);
}

TEST(ArmyEvents, UnitsCompletedAndLostReachOnlyArmiesThatCollect)
{
    BuildContribution share;  // outlives the site it is linked to
    PlanetLife w;
    SimArmy* red = w.armyAt(0);
    SimArmy* blue = w.armyAt(1);
    red->setAIEvents(true);
    w.h.tick();

    SimUnit* made = w.unit(planetlife::kBodyTank, ground(0, 0), 0);
    w.unit(planetlife::kBodyTank, ground(0, 20), 1);
    EXPECT_EQ(ids(red->completedUnits), std::vector<uint32_t>{made->id()}) << "made complete";
    EXPECT_TRUE(blue->completedUnits.empty()) << "blue does not collect";

    SimUnit* site = w.h.spawnUnit(red, planetlife::kBodyTank, ground(20, 0), false);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(red->completedUnits.size(), 1u) << "a site is not complete";
    finishSoon(site, share);
    w.h.tick(3);
    ASSERT_TRUE(site->isFullyBuilt());
    EXPECT_EQ(ids(red->completedUnits), (std::vector<uint32_t>{made->id(), site->id()})) << "completed once";

    // Killed by damage, and removed from the game; an unbuilt site counts as lost too.
    SimUnit* unbuilt = w.h.spawnUnit(red, planetlife::kBodyTank, ground(-20, 0), false);
    made->adjustHealth(&w.world(), -1000.0f, w.now());
    SimUnit* blueTank = w.unit(planetlife::kBodyTank, ground(0, -20), 1);
    blueTank->adjustHealth(&w.world(), -1000.0f, w.now());
    w.h.tick();
    ASSERT_TRUE(made->isDead());
    site->removeFromGame(w.now(), -1);
    unbuilt->removeFromGame(w.now(), -1);
    w.h.tick();
    EXPECT_EQ(ids(red->lostUnits), (std::vector<uint32_t>{made->id(), site->id(), unbuilt->id()}));
    EXPECT_TRUE(blue->lostUnits.empty());

    // The brain stops: the lists empty and nothing more is kept.
    red->setAIEvents(false);
    EXPECT_TRUE(red->completedUnits.empty() && red->lostUnits.empty() && red->idleUnits.empty());
    w.unit(planetlife::kBodyTank, ground(30, 0), 0);
    EXPECT_TRUE(red->completedUnits.empty());

    // Lists still full at the teardown: the army lets go of its units first,
    // so nothing is left holding the army (the leak check of the sanitizer
    // build sees a cycle otherwise).
    red->setAIEvents(true);
    w.unit(planetlife::kBodyTank, ground(40, 0), 0);
    EXPECT_EQ(red->completedUnits.size(), 1u);
}

// The unit test world with a second planet; both respawn 2 s after their destruction.
SimHarnessOptions twoRespawningPlanets(int threads)
{
    SimHarnessOptions o = planetlife::planetWorld(threads);
    PlanetConfig second = o.planets.front();
    second.name = "second";
    second.position = V{-20000, 0, 0};
    o.planets.push_back(second);
    for (PlanetConfig& c : o.planets) {
        c.respawn = true;
        c.min_spawn_delay = c.max_spawn_delay = 2;
    }
    return o;
}

struct PlanetDeath {
    std::vector<uint32_t> lost;
    std::vector<uint32_t> destroyed;
    std::vector<uint32_t> respawned;
    size_t blueEvents = 0;
    std::string dump;
};

// Ten tanks of each army on the first planet, which the second one hits;
// red collects, blue does not.
PlanetDeath planetDeath(int threads)
{
    SimHarness h(twoRespawningPlanets(threads));
    h.content().writeSkeletonModel(planetlife::kModel, {});
    SimArmy* red = h.addArmy("red");
    SimArmy* blue = h.addArmy("blue");
    red->setAIEvents(true);
    h.tick();
    for (int i = 0; i < 10; ++i) {
        h.spawnUnit(red, planetlife::kBodyTank, ground(float(i * 6 - 30), 0), true);
        h.spawnUnit(blue, planetlife::kBodyTank, ground(float(i * 6 - 30), 20), true);
    }
    red->completedUnits.clear();  // as the brain would after its pass
    SimPlanet& hit = *h.world().planets[0];
    ImpactData impact;
    impact.state = ImpactData::kHappened;
    impact.impactor = h.world().planets[1]->getCelestialBody();
    impact.position = V{0, 0, 100};
    impact.time = h.world().now();
    hit.queueImpact(impact);
    // Dead 2 s after the hit, destroyed at the next tick, back 2 s later.
    while (h.world().now() < 8000)
        h.tick();

    PlanetDeath out;
    out.lost = ids(red->lostUnits);
    for (const auto& p : red->destroyedPlanets)
        out.destroyed.push_back(p->id());
    for (const auto& p : red->respawnedPlanets)
        out.respawned.push_back(p->id());
    out.blueEvents = blue->lostUnits.size() + blue->destroyedPlanets.size() + blue->respawnedPlanets.size();
    out.dump = h.dump();
    return out;
}

TEST(ArmyEvents, APlanetsDeathAndRespawnInTheSameOrderAtAnyThreadCount)
{
    const PlanetDeath one = planetDeath(1);
    EXPECT_EQ(one.lost.size(), 10u) << "every red tank on the hit planet";
    ASSERT_EQ(one.destroyed.size(), 1u);
    EXPECT_EQ(one.respawned, one.destroyed) << "the planet came back once";
    EXPECT_EQ(one.blueEvents, 0u);
    const PlanetDeath eight = planetDeath(8);
    EXPECT_EQ(eight.lost, one.lost);
    EXPECT_EQ(eight.destroyed, one.destroyed);
    EXPECT_EQ(eight.respawned, one.respawned);
    EXPECT_EQ(eight.dump, one.dump);
}

TEST(ArmyEvents, NuclearRoundsTellEveryArmyOfTheBlastAndTheirSideOfTheRemoval)
{
    PlanetLife w;
    SimArmy* red = w.armyAt(0);
    SimArmy* blue = w.armyAt(1);
    SimArmy* green = w.armyAt(2);
    SimArmy* idle = w.armyAt(3);  // an army without a brain
    green->diplomacy = {DiplomaticState::Allied};
    for (SimArmy* a : {red, blue, green})
        a->setAIEvents(true);
    w.h.tick();
    auto ammo = [&](const std::string& path, const std::string& json) {
        w.h.content().write(path, json);
        const AmmoSpec* spec = loadSpec<AmmoSpec>(*w.world().services->specLib, path, nullptr);
        EXPECT_NE(spec, nullptr);
        return spec;
    };
    const AmmoSpec* nuke = ammo("/qv/ammo/army_events_nuke.json", R"({"ammo_type": "AMMO_Projectile",
        "flight_type": "Direct", "initial_velocity": 10, "lifetime": 10, "signal_type": "nuke"})");
    const AmmoSpec* shell = ammo("/qv/ammo/army_events_shell.json", R"({"ammo_type": "AMMO_Projectile",
        "flight_type": "Direct", "initial_velocity": 10, "lifetime": 10})");
    auto shoot = [&](const AmmoSpec* spec) {
        TargetMessage target;
        target.planetId = w.planet().id();
        target.position = ground(30, 0);
        ky::Ref<SimProjectile> p = SimProjectile::create(&w.world(), &w.planet(), red, w.now(), spec, target,
                                                         ground(0, 0) * 1.2f, ky::Quat<float>{}, true, true);
        p->launch(target, spec->initial_velocity, w.now());
        return p;
    };

    ky::Ref<SimProjectile> blast = shoot(nuke);
    ky::Ref<SimProjectile> plain = shoot(shell);
    const V point = ground(30, 0);
    plain->onImpact(nullptr, point, w.now(), w.now() + 50);
    blast->onImpact(nullptr, point, w.now(), w.now() + 50);
    for (SimArmy* a : {red, blue, green}) {
        ASSERT_EQ(a->projectileImpacts.size(), 1u) << a->getDebugName() << ": the nuclear blast only, told to all";
        EXPECT_EQ(a->projectileImpacts[0].projectile.get(), blast.get());
        EXPECT_EQ(a->projectileImpacts[0].planet.get(), &w.planet());
        EXPECT_EQ(a->projectileImpacts[0].position, point);
    }

    ky::Ref<SimProjectile> taken = shoot(nuke);
    const int32_t t = w.now();
    const V at = taken->getPosition(t);
    taken->removeFromGame(t, -1);
    shoot(shell)->removeFromGame(t, -1);
    for (SimArmy* a : {red, green}) {
        ASSERT_EQ(a->projectilesEnded.size(), 1u) << a->getDebugName() << ": its own side";
        EXPECT_EQ(a->projectilesEnded[0].projectile.get(), taken.get());
        EXPECT_EQ(a->projectilesEnded[0].position, at);
    }
    EXPECT_TRUE(blue->projectilesEnded.empty()) << "hostile to the owner";
    EXPECT_TRUE(idle->projectileImpacts.empty() && idle->projectilesEnded.empty());
}

TEST(SimWorldLookups, ArmiesByIdAndUnitsWhileTheyLive)
{
    PlanetLife w;
    SimArmy* red = w.armyAt(0);
    SimUnit* tank = w.unit(planetlife::kBodyTank, ground(0, 0));
    SimWorld& world = w.world();
    EXPECT_EQ(world.getArmy(red->id()), red);
    EXPECT_EQ(world.getArmy(tank->id()), nullptr) << "a unit is no army";
    EXPECT_EQ(world.getArmy(w.planet().id()), nullptr);
    EXPECT_EQ(world.getArmy(100000), nullptr);
    EXPECT_EQ(world.getLiveUnit(tank->id()), tank);
    EXPECT_EQ(world.getLiveUnit(red->id()), nullptr);

    tank->adjustHealth(&world, -1000.0f, w.now());
    w.h.tick();
    ASSERT_TRUE(tank->isDead());
    EXPECT_EQ(world.getUnit(tank->id()), tank) << "the wreck is still in the map";
    EXPECT_EQ(world.getLiveUnit(tank->id()), nullptr);
}

}  // namespace

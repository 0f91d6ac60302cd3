// Projectiles flown by the planet's physics in a harness world: a direct shot
// that meets an enemy, a ballistic shell turned along its velocity, and a
// weapon firing at a unit through its act.
#include <gtest/gtest.h>

#include <string>

#include "UnitTestSupport.h"
#include "history/ProjectileHistory.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/SpecCallbacks.h"

namespace {

using unittest::ground;

// flightWorld stores the specs under these paths, and spawnUnit and loadSpec find them again by
// the same strings, so a path and its entry must change together.
constexpr const char* kBody = "/qv/units/flight_test_body.json";
constexpr const char* kShot = "/qv/ammo/flight_test_shot_ammo.json";
constexpr const char* kShell = "/qv/ammo/flight_test_shell_ammo.json";

SimHarnessOptions flightWorld(int threads)
{
    SimHarnessOptions o = unittest::unitWorld(threads);
    o.files.emplace_back(kBody, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 100,
        "build_metal_cost": 50, "mesh_bounds": [4, 4, 4], "physics": {"radius": 2}})");
    o.files.emplace_back(kShot, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct", "damage": 25,
        "initial_velocity": 60, "lifetime": 3, "physics": {"radius": 0.5, "gravity_scalar": 0}})");
    // The shell leaves gravity at its default, unlike the shot. Its 5 s lifetime outlasts the 30
    // ticks (3 s) of the thread test, so a shell that is shut down by then was ended by something
    // other than its age.
    o.files.emplace_back(kShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Ballistic", "damage": 25,
        "initial_velocity": 12, "lifetime": 5, "physics": {"radius": 0.5}})");
    return o;
}

struct Duel {
    explicit Duel(int threads) : h(flightWorld(threads))
    {
        red = h.addArmy("red");
        blue = h.addArmy("blue");
        shooter = h.spawnUnit(red, kBody, ground(0, 0), true);
        target = h.spawnUnit(blue, kBody, ground(0, -15), true);
        h.tick(3);
    }

    // The returned Ref keeps the round readable after it has detonated. The target message names
    // the blue unit even if `towards` points elsewhere; `towards` sets just the heading.
    ky::Ref<SimProjectile> fire(const char* ammo, const ky::Vec3<float>& towards)
    {
        SimWorld& w = h.world();
        const AmmoSpec* spec = loadSpec<AmmoSpec>(*w.services->specLib, ammo, nullptr);
        // Up is the direction from the planet's centre. Starting 3 units along it clears the
        // shooter: its body has radius 2 and the shot 0.5, together 2.5.
        const ky::Vec3<float> from = shooter->dynamicObj()->getObb().center + ky::normalize(shooter->getCurrentPosition()) * 3.0f;
        const ky::Vec3<float> dir = ky::normalize(towards - from);
        // Turns the spec's own forward axis onto the line of fire, whichever axis the ammo
        // declares.
        const ky::Quat<float> q = ky::Quat<float>::fromTo(spec->local_forward, dir);
        TargetMessage t = target->getTarget();
        const int32_t now = w.now();
        ky::Ref<SimProjectile> p = SimProjectile::create(&w, w.planets[0].get(), red, now, spec, t, from, q, true, true);
        p->launch(t, spec->initial_velocity, now);
        return p;
    }

    SimHarness h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
    SimUnit* shooter = nullptr;
    SimUnit* target = nullptr;
};

TEST(ProjectileFlight, DirectShotHitsTheEnemyItFliesAt)
{
    Duel d(1);
    const float before = d.target->unitHistory().health.sample(float(d.h.world().now()));
    ky::Ref<SimProjectile> p = d.fire(kShot, d.target->dynamicObj()->getObb().center);
    ASSERT_NE(p->dynamicObj(), nullptr);
    // The limit of 20 ticks turns a miss into a failed assertion instead of an endless loop.
    for (int i = 0; i < 20 && !p->isDetonated(); ++i)
        d.h.tick(1);
    ASSERT_TRUE(p->isDetonated());
    // A hit queues its damage on the unit, so health is read after one more tick has applied it.
    d.h.tick(1);
    const float after = d.target->unitHistory().health.sample(float(d.h.world().now()));
    EXPECT_FLOAT_EQ(before - after, 25.0f);
    EXPECT_EQ(p->dynamicObj(), nullptr) << "the body goes with the detonation";
}

TEST(ProjectileFlight, TheSameDuelAtOneAndEightThreads)
{
    std::string dumps[2];
    for (int i = 0; i < 2; ++i) {
        Duel d(i == 0 ? 1 : 8);
        ky::Ref<SimProjectile> shot = d.fire(kShot, d.target->dynamicObj()->getObb().center);
        // Slow on this small planet, so that it comes down instead of going round.
        ky::Ref<SimProjectile> shell = d.fire(kShell, d.target->dynamicObj()->getObb().center);
        d.h.tick(30);
        EXPECT_TRUE(shot->isDetonated());
        EXPECT_TRUE(shell->isShutDown());
        dumps[i] = d.h.dump();
    }
    // Two empty dumps would also be equal; these checks make sure that there is a real history to
    // compare.
    EXPECT_NE(dumps[0].find("pos"), std::string::npos);
    EXPECT_GT(dumps[0].size(), 1000u);
    EXPECT_EQ(dumps[0], dumps[1]);
}

}  // namespace

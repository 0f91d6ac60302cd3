// A round leaving its planet for another one: which of its ammunition's two
// speed multipliers its transfer body takes. Home and a sibling planet both
// orbit the sun; a moon orbits home. Two planets of the sun share no gravity
// well for this choice (the sun is no well a transfer could stay inside), so
// System ammunition crosses between them at its system multiplier; between a
// planet and its moon it takes the gravity-well one.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "LoadedGameSupport.h"
#include "UnitTestSupport.h"
#include "history/ProjectileHistory.h"
#include "physics/celestial/CelestialBody.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/SpecCallbacks.h"
#include "trelproto/records/PlanetConfig.h"

namespace {

using unittest::ground;

enum Planet { kHome = 0, kSibling = 1, kMoon = 2 };

SimHarnessOptions transferWorld()
{
    SimHarnessOptions o = unittest::unitWorld();
    PlanetConfig sibling = o.planets[0];
    sibling.name = "sibling";
    sibling.position = -o.planets[0].position;
    sibling.velocity = -o.planets[0].velocity;
    PlanetConfig moon = o.planets[0];
    moon.name = "moon";
    moon.position = o.planets[0].position + ky::Vec3<float>{2500, 0, 0};
    moon.velocity = o.planets[0].velocity + ky::Vec3<float>{0, std::sqrt(5000.0f * 10000.0f / 2500.0f), 0};
    moon.mass = 5000;
    o.planets.push_back(sibling);
    o.planets.push_back(moon);
    return o;
}

TEST(ProjectileTransfer, TheSpeedMultiplierOfTheTransfer)
{
    struct Case {
        const char* type;  // "interplanetary_type"
        float system, well;
        Planet from, to;
        float multiplier;  // of the transfer body; 1 when none was set
    } cases[] = {
        {"System", 3, 2, kHome, kSibling, 3},  // across the sun
        {"System", 3, 2, kHome, kMoon, 2},     // inside home's well
        {"System", 3, 2, kMoon, kHome, 2},     // home is the moon's well
        {"System", 3, 2, kMoon, kSibling, 3},  // wells home and sun differ
        {"System", 0, 2, kHome, kSibling, 1},  // the system rule, without its multiplier
        {"System", 3, 0, kHome, kMoon, 1},     // the well rule, without its multiplier
        {"GravWell", 3, 2, kHome, kSibling, 2},  // not System: the well rule whatever the planets
        {"GravWell", 3, 0, kHome, kSibling, 1},
        {"System", 0, 0, kHome, kSibling, 1},
    };
    SimHarnessOptions o = transferWorld();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        o.files.emplace_back("/qv/ammo/transfer_test_" + std::to_string(i) + "_ammo.json",
                             std::string(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Seeking",
                "initial_velocity": 100, "max_velocity": 100, "interplanetary_type": ")") +
                                 c.type + R"(", "system_velocity_multiplier": )" + std::to_string(c.system) +
                                 R"(, "gravwell_velocity_multiplier": )" + std::to_string(c.well) + "}");
    }
    SimHarness h(o);
    SimArmy* red = h.addArmy("red");
    h.tick(1);
    SimWorld& w = h.world();
    ASSERT_EQ(w.planets.size(), 3u);
    CelestialBody* home = w.planets[kHome]->getCelestialBody();
    CelestialBody* sibling = w.planets[kSibling]->getCelestialBody();
    CelestialBody* moon = w.planets[kMoon]->getCelestialBody();
    ASSERT_TRUE(home && sibling && moon);
    ASSERT_EQ(moon->mGravWell, home) << "the moon orbits home";
    ASSERT_TRUE(home->mGravWell && home->mGravWell == sibling->mGravWell && home->mGravWell->mId == -1)
        << "home and its sibling orbit the sun";

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        const AmmoSpec* spec =
            loadSpec<AmmoSpec>(*w.services->specLib, "/qv/ammo/transfer_test_" + std::to_string(i) + "_ammo.json",
                               nullptr);
        ASSERT_NE(spec, nullptr);
        SimPlanet* from = w.planets[c.from].get();
        SimPlanet* to = w.planets[c.to].get();
        TargetMessage target;
        target.planetId = to->id();
        target.position = ground(0, 0);
        ky::Ref<SimProjectile> round =
            SimProjectile::create(&w, from, red, w.now(), spec, target, ground(0, 0), {}, true, false);
        ASSERT_TRUE(round);
        round->leavePlanet(to, ground(0, 0));
        ASSERT_NE(round->celestialBody(), nullptr);
        EXPECT_EQ(round->celestialBody()->mOrbitalSpeedMult, c.multiplier);
        EXPECT_EQ(round->planet(), nullptr);
        EXPECT_EQ(round->projectileHistory().planet.sample(float(w.now())), SimProjectile::kNoEntity)
            << "between planets from the moment it leaves";
    }
}

}  // namespace

namespace {

using savetest::tickUntil;

// A round saved on its way from home to the moon flies on in the rebuilt
// game as in the game that never stopped, to 20 ticks after it reached the
// moon: saved a few ticks out (the load planned its orbit again from the
// saved position, with a new clock, and started its transfer over), or on
// the tick it settles about the moon, whose position is still its transfer's
// while its elements are the new circle's.
TEST(ProjectileTransfer, ARoundSavedBetweenPlanetsFliesOnAsTheOneThatNeverStopped)
{
    constexpr const char* kAmmo = "/qv/ammo/transfer_test_saved_ammo.json";
    SimHarnessOptions o = transferWorld();
    o.files.emplace_back(kAmmo, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Seeking",
        "initial_velocity": 100, "max_velocity": 100, "interplanetary_type": "System",
        "system_velocity_multiplier": 20, "gravwell_velocity_multiplier": 20, "physics": {"radius": 1}})");
    for (const bool atLegStart : {false, true}) {
        SCOPED_TRACE(atLegStart ? "saved on the tick it settles about the moon" : "saved three ticks out");
        SimHarness h(o);
        SimArmy* red = h.addArmy("red");
        // The leg starts late enough for a float clock offset to round the
        // time by more than a check of this clock allows.
        h.tick(atLegStart ? 300 : 1);
        SimWorld& w = h.world();
        const AmmoSpec* spec = loadSpec<AmmoSpec>(*w.services->specLib, kAmmo, nullptr);
        ASSERT_NE(spec, nullptr);
        SimPlanet* moon = w.planets[kMoon].get();
        TargetMessage target;
        target.planetId = moon->id();
        target.position = ground(0, 0);
        ky::Ref<SimProjectile> round = SimProjectile::create(&w, w.planets[kHome].get(), red, w.now(), spec, target,
                                                             ground(0, 0), {}, true, false);
        ASSERT_TRUE(round);
        // Its flight between the planets, then its climb cut short.
        round->launch(target, 100, w.now());
        round->leavePlanet(moon, ground(0, 0));
        if (atLegStart)
            ASSERT_TRUE(savetest::tickToPlainLegStart(h, [&] { return round->celestialBody(); }, 1, 2000));
        else
            h.tick(3);
        ASSERT_NE(round->celestialBody(), nullptr);
        const uint32_t id = round->id();
        const int32_t savedAt = h.world().now();
        savetest::SavedGame save(h, "round_in_space");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_GE(tickUntil(h, 2000, [&] { return round->celestialBody() == nullptr; }), 0) << "it reached the moon";
        EXPECT_EQ(round->planet(), moon);
        const int ticks = int((h.world().now() - savedAt) / 100) + 20;
        h.tick(20);

        SimHarness r(savetest::loadedFrom(o, save.path));
        SimEntity* e = r.world().getEntity(id);
        ASSERT_NE(e, nullptr);
        ASSERT_NE(e->asProjectile(), nullptr);
        ASSERT_NE(e->asProjectile()->celestialBody(), nullptr);
        r.tick(ticks);
        const std::string a = h.dump(), b = r.dump();
        size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i])
            ++i;
        EXPECT_TRUE(a == b) << "never stopped:" << a.substr(a.rfind('\n', i) + 1, 200) << "\n---- rebuilt:"
                            << b.substr(a.rfind('\n', i) + 1, 200);
    }
}

}  // namespace

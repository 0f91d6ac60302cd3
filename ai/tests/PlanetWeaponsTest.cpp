// The strategic manager's planet weapons and nukes: no throw with two
// living planets, interceptions remembered once per silo reach, a
// detonation erasing them, the nuke event flag, and the brain's routing of
// nuke events (a detonated nuke's removal is no interception).
#include <gtest/gtest.h>

#include <string>

#include "ai/BuildCondition.h"
#include "sim/projectiles/SimProjectile.h"
#include "specs/AmmoSpec.h"
#include "specs/SpecCallbacks.h"
#include "StrategyTestSupport.h"
#include "trelproto/records/TargetMessage.h"
#include "vorl/resources/SpecLib.h"

namespace {

using strattest::World;
using unittest::ground;

constexpr const char* kNuke = "/qv/ammo/weapons_test_nuke.json";
constexpr const char* kInterceptor = "/qv/tools/weapons_test_interceptor.json";
constexpr const char* kSilo = "/qv/units/weapons_test_silo.json";

World::Options weaponsWorld()
{
    World::Options o = World::withGasGiant();
    o.files = {
        {kNuke, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct", "initial_velocity": 10, "lifetime": 10,
            "signal_type": "nuke", "splash_radius": 15, "damage": 1000})"},
        {kInterceptor, R"({"tool_type": "TOOL_Weapon", "max_range": 30, "rate_of_fire": 1})"},
        {kSilo, std::string(R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_NukeDefense"], "max_health": 100,
            "tools": [{"spec_id": ")") + kInterceptor + "\"}]}"},
        {"/qv/units/unit_list.json", std::string(R"({"units": [")") + kSilo + R"("]})"},
        {"/qv/ai/unit_maps/silo.json", std::string(R"({"unit_map": {"AntiNukeSilo": {"spec_id": ")") + kSilo +
                                           R"("}}})"},
    };
    return o;
}

ky::Ref<SimProjectile> nuke(World& w, SimArmy* army, const ky::Vec3<float>& at)
{
    const AmmoSpec* spec = loadSpec<AmmoSpec>(*w.world().services->specLib, kNuke, nullptr);
    EXPECT_NE(spec, nullptr);
    TargetMessage target;
    target.planetId = w.world().planets[0]->id();
    target.position = at;
    return SimProjectile::create(&w.world(), w.world().planets[0].get(), army, w.now(), spec, target, at * 1.2f,
                                 ky::Quat<float>{}, false, false);
}

bool ask(World& w, const char* type, bool boolean)
{
    BuildConditionSpec s;
    s.test_type = type;
    s.boolean = boolean;
    BuildConditionList list;
    return list.acquire(&w.brain(), s)->performConditionCheck(nullptr, &w.manager(), nullptr, nullptr);
}

TEST(PlanetWeapons, TwoLivingPlanetsNeverThrowAndNoEnginesMeansNoThrow)
{
    World w(weaponsWorld());
    for (size_t planet : {0u, 1u}) {
        StrategicManager& s = w.strategy(planet);
        EXPECT_FALSE(s.planetCouldBeUsedAsKineticWeapon()) << planet;
        EXPECT_FALSE(s.controlsPlanetEngines()) << planet;
        EXPECT_FALSE(s.planetWeaponUsable()) << planet;
        s.evaluatePlanetAsKineticWeapon();
        EXPECT_EQ(s.kineticTarget(), nullptr);
        EXPECT_EQ(w.manager(planet).state, 0);
    }
    EXPECT_TRUE(ask(w, "PlanetCanBeUsedAsKineticWeapon", false));
    EXPECT_TRUE(ask(w, "HaveThrustToMovePlanet", false));
    EXPECT_TRUE(ask(w, "PlanetHasUseablePlanetWeapon", false));
}

TEST(PlanetWeapons, InterceptionsAreRememberedOncePerSiloReachAndADetonationErasesThem)
{
    World w(weaponsWorld());
    StrategicManager& s = w.strategy();
    s.rememberInterception(ground(0, 0));
    s.rememberInterception(ground(10, 0));  // within the silo's 30
    ASSERT_EQ(s.interceptionPoints().size(), 1u);
    s.rememberInterception(ground(60, 0));
    ASSERT_EQ(s.interceptionPoints().size(), 2u);
    EXPECT_EQ(s.antiNukeCoverageCount(ground(5, 0)), 1);

    // Our own nuke detonating over the first point: the point goes, and a
    // friendly blast is no nuke event.
    ky::Ref<SimProjectile> ours = nuke(w, w.own(), ground(0, 0));
    s.addLaunchedNuke(ours.get(), ground(0, 0));
    s.onNukeEvent(ours.get(), ground(2, 0), true);
    EXPECT_EQ(s.interceptionPoints().size(), 1u);
    EXPECT_TRUE(s.launchedNukes().empty()) << "its event ends the record";
    EXPECT_FALSE(s.hadNukeEvent());
    EXPECT_TRUE(ask(w, "HaveHadANukeEvent", false));

    // An enemy nuke intercepted here sets the flag.
    ky::Ref<SimProjectile> theirs = nuke(w, w.enemy(), ground(40, 0));
    s.onNukeEvent(theirs.get(), ground(40, 0), false);
    EXPECT_TRUE(s.hadNukeEvent());
    EXPECT_TRUE(ask(w, "HaveHadANukeEvent", true));
}

TEST(PlanetWeapons, TheBrainTellsDetonationsFromInterceptions)
{
    World w(weaponsWorld());
    StrategicManager& s = w.strategy();
    // Our nuke detonates, then leaves the game: one detonation, no
    // interception remembered at its position.
    ky::Ref<SimProjectile> blast = nuke(w, w.own(), ground(0, 0));
    w.own()->addProjectileImpact(blast.get(), w.world().planets[0].get(), ground(0, 0));
    w.own()->addProjectileEnded(blast.get(), w.world().planets[0].get(), ground(0, 0));
    // Another is shot down: its end is an interception.
    ky::Ref<SimProjectile> stopped = nuke(w, w.own(), ground(50, 0));
    w.own()->addProjectileEnded(stopped.get(), w.world().planets[0].get(), ground(50, 0));
    w.h->tick();
    ASSERT_EQ(s.interceptionPoints().size(), 1u);
    EXPECT_EQ(s.interceptionPoints()[0], ground(50, 0));
}

}  // namespace

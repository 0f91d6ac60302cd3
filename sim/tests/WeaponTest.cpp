// SimWeapon on real units of a harness world (one small planet): reach,
// aiming, the rate of fire, delays, salvos, charging through the army
// economy, spread, and what a weapon records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SimTestSupport.h"
#include "UnitTestSupport.h"
#include "history/BeamHistory.h"
#include "history/ProjectileHistory.h"
#include "history/UnitHistory.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"

namespace {

using unittest::ground;

// WeaponWorld::options() writes a spec under each of these paths. The tool JSON in the tests below
// spells the ammo paths out again inside raw strings, so a changed constant needs the same change
// there, or the tools name ammo that no file holds.
constexpr const char* kGunner = "/qv/units/weapon_test_gunner.json";
constexpr const char* kShell = "/qv/ammo/weapon_test_shell_ammo.json";
constexpr const char* kStaged = "/qv/ammo/weapon_test_staged_ammo.json";
constexpr const char* kBeam = "/qv/ammo/weapon_test_beam_ammo.json";

// One world with two armies, built anew in each test so that entity ids, unit events and the
// random state start from the same place. Tests declare their weapons after it, so the weapons are
// destroyed first, while the world and unit they were given still exist.
struct WeaponWorld {
    WeaponWorld() : h(options()) { red = h.addArmy("red"), blue = h.addArmy("blue"); }

    // Static because it runs in the constructor's initializer list, before the harness or any
    // other member has been built.
    static SimHarnessOptions options()
    {
        SimHarnessOptions o = unittest::unitWorld();
        o.files.emplace_back(kGunner, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Offense"],
            "max_health": 100, "build_metal_cost": 50})");
        // Initial and maximum velocity are equal, so the muzzle velocity the tests expect is
        // plainly 50. The lifetime of 2 seconds gives the death time of launch + 2000 ms.
        o.files.emplace_back(kShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
            "initial_velocity": 50, "max_velocity": 50, "lifetime": 2, "damage": 10})");
        // This spec carries no physics block on purpose: StagedAmmunitionWithoutPhysicsIsRefused
        // depends on its absence.
        o.files.emplace_back(kStaged, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Staged",
            "initial_velocity": 50, "max_velocity": 50, "stages": [{"stage_duration": 500}, {}]})");
        o.files.emplace_back(kBeam, R"({"ammo_type": "AMMO_Beam", "damage": 5})");
        return o;
    }

    // A tool spec written now under a fresh path and loaded.
    const ToolSpec* tool(const std::string& json)
    {
        // The counter is raised before use, so the first tool of a world is weapon_test_1.json and
        // the second weapon_test_2.json. Two weapons with different JSON in one world therefore
        // never share a file.
        const std::string path = "/qv/tools/weapon_test_" + std::to_string(++tools) + ".json";
        h.content().write(path, json);
        return loadSpec<ToolSpec>(*h.world().services->specLib, path, nullptr);
    }

    // Builds a weapon owned by the test and not by the unit, so nothing but the test's own calls
    // to turn, act, tryFire or chargeAmmo drives it. The unit still matters, because fire events
    // land in its history.
    std::unique_ptr<SimWeapon> weapon(SimUnit* unit, const std::string& toolJson)
    {
        const ToolSpec* spec = tool(toolJson);
        EXPECT_NE(spec, nullptr) << toolJson;
        UnitToolEntry entry;
        entry.spec_id = spec->id;
        // Derived from the loaded spec so that the entry and the spec agree on whether there is a
        // magazine: a capacity of 10 gives true, 0 gives false.
        entry.hasAmmoCapacity = spec->ammo_capacity > 0;
        return std::make_unique<SimWeapon>(&h.world(), unit, spec, entry);
    }

    SimUnit* spawn(SimArmy* army, ky::Vec3<float> at = ground())
    {
        SimUnit* u = h.spawnUnit(army, kGunner, at, true);
        EXPECT_NE(u, nullptr);
        return u;
    }

    // Makes a target out of a planet and a position with no entity set, which is what the tests
    // mean by a ground target. The position need not lie on the surface.
    TargetMessage spot(const ky::Vec3<float>& at) const
    {
        TargetMessage t;
        t.planetId = planet()->id();
        t.position = at;
        return t;
    }
    // spot() is const but the harness hands out its world through a non-const call, hence the
    // cast. Index 0 suffices because the harness world has a single planet.
    SimPlanet* planet() const { return const_cast<SimHarness&>(h).world().planets[0].get(); }

    SimHarness h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
    int tools = 0;
};

// Counts over the unit's whole history, so shots of several weapons on one unit add up. A delayed
// shot is counted when it is triggered, not when its projectile appears.
int fireEvents(const SimUnit* unit)
{
    int n = 0;
    for (const auto& k : const_cast<SimUnit*>(unit)->unitHistory().events)
        n += k.value == UnitEvent::Fired;
    return n;
}

// The base of the segment sits at the planet's radius in each case, and the layers move just the
// top. Orbital wins over air when both are given: with a radius of 100 the top is 500 from the
// centre. Air alone puts it 30 above the unit, and a ground layer leaves it at the unit itself.
TEST(WeaponReach, TopOfTheReachSegmentByTargetLayers)
{
    WeaponWorld w;
    SimUnit* u = w.spawn(w.red);
    const ky::Vec3<float> p = u->getCurrentPosition();
    const ky::Vec3<float> up = ky::normalize(p);
    const float R = w.planet()->getRadius();
    struct Case {
        const char* layers;
        ky::Vec3<float> top;
    } cases[] = {
        {R"(["WL_Air", "WL_Orbital"])", up * (R + 400)},
        {R"(["WL_Orbital"])", up * (R + 400)},
        {R"(["WL_Air"])", p + up * 30.0f},
        {R"(["WL_LandHorizontal"])", p},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layers);
        auto weapon = w.weapon(u, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 50, "target_layers": )") +
                                      c.layers + "}");
        const WeaponReachSegment s = weapon->getReachSegment();
        // The length of the difference checks all three coordinates at once, with a tolerance for
        // float rounding at distances of several hundred.
        EXPECT_NEAR(ky::length(s.top - c.top), 0.0f, 1e-3f);
        EXPECT_NEAR(ky::length(s.base - up * R), 0.0f, 1e-3f);
        EXPECT_EQ(s.radius, 50.0f);
    }
}

// For a ground-only weapon the segment ends at the unit, and a step along the tangent keeps that
// end the nearest point. The distance is then exactly the step: 19 is inside the range of 20, 21
// is outside.
TEST(WeaponReach, GroundTargetsWithinRangeOfTheSegment)
{
    WeaponWorld w;
    SimUnit* u = w.spawn(w.red);
    auto weapon = w.weapon(u, R"({"tool_type": "TOOL_Weapon", "max_range": 20, "ammo_id": "/qv/ammo/weapon_test_shell_ammo.json",
        "target_layers": ["WL_LandHorizontal"]})");
    ASSERT_NE(weapon->ammoSpec(), nullptr);
    const ky::Vec3<float> p = u->getCurrentPosition();
    // The cross product with the position is perpendicular to the local up, so moving along it
    // does not change the height component.
    const ky::Vec3<float> side = ky::normalize(ky::cross(p, ky::Vec3<float>{1, 0, 0}));
    EXPECT_TRUE(weapon->canReachTarget(w.spot(p + side * 19.0f)));
    EXPECT_FALSE(weapon->canReachTarget(w.spot(p + side * 21.0f)));
    // Separates the two questions: canTarget accepts the kind of target without finding its
    // planet, while canReachTarget needs the planet to measure from and refuses.
    TargetMessage nowhere = w.spot(p);
    nowhere.planetId = 12345;
    EXPECT_FALSE(weapon->canReachTarget(nowhere)) << "no such planet";
    EXPECT_TRUE(weapon->canTarget(nowhere)) << "a ground target on no planet is accepted";
}

TEST(WeaponAim, DirectFireTurnsTowardAGroundTarget)
{
    WeaponWorld w;
    SimUnit* u = w.spawn(w.red);
    // The rates are high enough to finish the aim in one call: 3600 degrees a second over 100 ms
    // allows 360 degrees, and the target is 45 away. A slower weapon would need several turns
    // before isAimedAtTarget holds.
    auto weapon = w.weapon(u, R"({"tool_type": "TOOL_Weapon", "max_range": 40, "ammo_id": "/qv/ammo/weapon_test_shell_ammo.json",
        "target_layers": ["WL_LandHorizontal"], "yaw_rate": 3600, "pitch_rate": 3600, "yaw_range": 360, "pitch_range": 90})");
    const ky::Vec3<float> p = u->getCurrentPosition();
    // 45 degrees off the barrel's rest direction (-y), across the ground.
    const ky::Vec3<float> side = ky::normalize(ky::Vec3<float>{1, -1, 0});
    weapon->setTarget(w.spot(p + side * 10.0f));
    EXPECT_TRUE(weapon->hasTickRegistration()) << "a target brings the tick registration";
    const int32_t t = w.h.world().now();
    weapon->turn(t, t + 100);
    EXPECT_TRUE(weapon->hasSolution());
    EXPECT_TRUE(weapon->isAimedAtTarget()) << weapon->desiredYaw() << " " << weapon->currentYaw() << " "
                                           << weapon->desiredPitch() << " " << weapon->currentPitch();
    EXPECT_EQ(weapon->muzzleVelocity(), 50.0f);
    // The barrel now points from the mount at the aim point.
    const ky::Quat<float> aim = u->getCurrentOrientation() * weapon->aimOrientation();
    const ky::Vec3<float> barrel = ky::Quat<float>::rotate(aim, {0, -1, 0});
    const ky::Vec3<float> wanted = ky::normalize(weapon->aimPoint() - weapon->getMountWorldPosition());
    // A dot product of 0.9999 between unit vectors allows an error of about 0.8 degrees.
    EXPECT_GT(ky::dot(barrel, wanted), 0.9999f);
}

TEST(WeaponAim, NonFiniteTargetsHaveNoSolution)
{
    WeaponWorld w;
    SimUnit* u = w.spawn(w.red);
    auto weapon = w.weapon(u, R"({"tool_type": "TOOL_Weapon", "max_range": 1e30, "ammo_id": "/qv/ammo/weapon_test_shell_ammo.json",
        "target_layers": ["WL_LandHorizontal"], "yaw_rate": 360, "pitch_rate": 360, "yaw_range": 360, "pitch_range": 90})");
    // The capture has to be open before the first aim, since the message is expected only then.
    simtest::LogCapture log;
    const float inf = std::numeric_limits<float>::infinity();
    weapon->setTarget(w.spot({inf, 0, 100}));
    const int32_t t = w.h.world().now();
    // Aims directly instead of through turn(), and does it twice: the second call meets the same
    // bad target and must add no second log line.
    weapon->directFireAim(0.1f);
    weapon->directFireAim(0.1f);
    EXPECT_FALSE(weapon->hasSolution());
    EXPECT_EQ(weapon->currentYaw(), 0.0f) << "the weapon keeps its angles";
    EXPECT_EQ(log.count("non-finite aim point"), 1) << "logged once per weapon";
    (void)t;
}

// Calls tryFire on ten ticks at offsets 0 to 900 ms. At 3 a second the interval is 333 ms, so
// shots fall on the first ticks past it: 0, 400 and 800. At 1 a second the next shot is due at
// 1000, after the loop ends. A rate of 0 means no limit, so every tick fires.
TEST(WeaponFire, RateOfFireSpacesTheShots)
{
    struct Case {
        const char* rate;
        // A rate of 0.000001 waits 1e9 ms, which still fits an int32. 1e-7 needs 1e10 ms, beyond
        // the limit of about 2.1e9, and 1e-30 is far past it, so the cases cover both sides of the
        // limit.
        int expectedShots;  // over ticks 1..10 of 100 ms after the first shot's time
    } cases[] = {{"3", 3}, {"0", 10}, {"1", 1},
                 // Rates near zero: intervals past int32's millisecond range
                 // wait for ever, they never wrap to fire every tick.
                 {"0.000001", 1}, {"1e-7", 1}, {"1e-30", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        // A new world per case, because fireEvents would otherwise include the shots of the cases
        // before.
        WeaponWorld w;
        SimUnit* u = w.spawn(w.red);
        auto weapon = w.weapon(u, std::string(R"({"tool_type": "TOOL_Weapon", "ammo_id": "/qv/ammo/weapon_test_shell_ammo.json",
            "rate_of_fire": )") + c.rate + "}");
        // Scaling the position by 1.1 moves the spot straight away from the planet's centre, above
        // the unit. No turn() precedes the shots: tryFire does not ask for an aiming solution.
        weapon->setTarget(w.spot(u->getCurrentPosition() * 1.1f));
        const int32_t t0 = w.h.world().now() + 100;
        int shots = 0;
        for (int i = 0; i < 10; ++i)
            shots += weapon->tryFire(t0 + 100 * i);
        EXPECT_EQ(shots, c.expectedShots);
        EXPECT_EQ(fireEvents(u), c.expectedShots);
    }
}

// Pins the interval to the millisecond: 1000 / 3 is 333.33 and is cut to 333, so 332 ms after a
// shot is too early and 333 is enough. There is no target here, which shows that tryFire does not
// need one.
TEST(WeaponFire, ThreeShotsASecondAreAtLeast333MsApart)
{
    WeaponWorld w;
    SimUnit* u = w.spawn(w.red);
    auto weapon = w.weapon(u, R"({"tool_type": "TOOL_Weapon", "ammo_id": "/qv/ammo/weapon_test_shell_ammo.json", "rate_of_fire": 3})");
    const int32_t t0 = w.h.world().now() + 100;
    EXPECT_TRUE(weapon->tryFire(t0)) << "a weapon that never fired fires at once";
    EXPECT_FALSE(weapon->tryFire(t0 + 332));
    EXPECT_TRUE(weapon->tryFire(t0 + 333));
    EXPECT_EQ(weapon->lastFireTime(), t0 + 333);
}

// A delayed weapon goes through two successful tryFire calls per shot: one at the trigger, which
// writes the event, and one at the release, which makes the projectile. The rate of fire counts
// from the release, so with a delay of 500 ms and an interval of 1000 ms the second trigger comes
// at t + 1500.
TEST(WeaponFire, FireDelayHoldsTheShotButWritesTheEventAtOnce)
{
    WeaponWorld w;
    SimUnit* u = w.spawn(w.red);
    auto weapon = w.weapon(u, R"({"tool_type": "TOOL_Weapon", "ammo_id": "/qv/ammo/weapon_test_shell_ammo.json",
        "rate_of_fire": 1, "fire_delay": 0.5})");
    weapon->setTarget(w.spot(u->getCurrentPosition() * 1.1f));
    const int32_t t = w.h.world().now() + 100;
    // The next entity id serves as a probe: while it stays the same, nothing has been created in
    // the world, and one projectile raises it by exactly one.
    const uint32_t before = w.h.world().nextEntityId();
    EXPECT_TRUE(weapon->tryFire(t));
    EXPECT_EQ(fireEvents(u), 1) << "the event at the trigger";
    EXPECT_TRUE(weapon->isShotPending());
    EXPECT_EQ(w.h.world().nextEntityId(), before) << "no projectile yet";
    // Calls at t + 100 to t + 400 stand for the ticks in between. Their results are not checked
    // one by one, since the id and event count after the loop show that none of them released or
    // repeated the shot.
    for (int32_t dt = 100; dt < 500; dt += 100)
        weapon->tryFire(t + dt);
    EXPECT_EQ(w.h.world().nextEntityId(), before);
    EXPECT_EQ(fireEvents(u), 1) << "a pending shot writes no second event";
    EXPECT_TRUE(weapon->tryFire(t + 500));
    EXPECT_EQ(w.h.world().nextEntityId(), before + 1) << "the projectile at t + 500";
    EXPECT_FALSE(weapon->isShotPending());
    EXPECT_EQ(weapon->lastFireTime(), t + 500);
    EXPECT_FALSE(weapon->tryFire(t + 1400)) << "the next shot a second after the projectile";
    // This call is a new trigger, so it adds the second event, while its projectile would again
    // follow 500 ms later.
    EXPECT_TRUE(weapon->tryFire(t + 1500));
    EXPECT_EQ(fireEvents(u), 2);
}

TEST(WeaponFire, AFiredProjectileFliesFromTheMuzzleWithTheWeaponsTarget)
{
    WeaponWorld w;
    SimUnit* u = w.spawn(w.red);
    auto weapon = w.weapon(u, R"({"tool_type": "TOOL_Weapon", "ammo_id": "/qv/ammo/weapon_test_shell_ammo.json"})");
    const TargetMessage target = w.spot(u->getCurrentPosition() * 1.1f);
    weapon->setTarget(target);
    const int32_t t = w.h.world().now() + 100;
    // Read before the shot, because this is the id the projectile will get; afterwards the counter
    // has moved on.
    const uint32_t id = w.h.world().nextEntityId();
    ASSERT_TRUE(weapon->tryFire(t));
    SimProjectile* p = w.h.world().getEntity(id) ? w.h.world().getEntity(id)->asProjectile() : nullptr;
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->isLaunched());
    EXPECT_EQ(p->army(), w.red);
    EXPECT_EQ(p->deathTime(), t + 2000) << "lifetime 2 s from the launch";
    EXPECT_TRUE(p->target() == target);
    // The tool spec gives no muzzle offset, so the launch point at time t coincides with the
    // mount.
    EXPECT_NEAR(ky::length(p->getPosition(t) - weapon->getMountWorldPosition()), 0.0f, 1e-4f);
}

// Follows one magazine through its life. The first charge finds no grant and just places the
// demand; a grant of 20 a second for 0.1 s gives 2; another full second would give 22 and is held
// at the capacity of 10; one shot at 4 leaves 6.
TEST(WeaponFire, EnergyAmmoChargesThroughTheEconomyAndIsSpentOncePerCall)
{
    WeaponWorld w;
    SimUnit* u = w.spawn(w.red);
    auto weapon = w.weapon(u, R"({"tool_type": "TOOL_Weapon", "ammo_id": "/qv/ammo/weapon_test_shell_ammo.json",
        "ammo_source": "energy", "ammo_capacity": 10, "ammo_demand": 20, "ammo_per_shot": 4, "start_fully_charged": false})");
    EXPECT_EQ(weapon->ammo(), 0.0f);
    EXPECT_TRUE(weapon->hasTickRegistration()) << "an empty energy weapon has charging to do";
    EXPECT_FALSE(weapon->hasAmmo());
    weapon->chargeAmmo(0.1f);
    ArmyEconomy::Node* node = weapon->ammoDemand();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->demand.energy, 20.0f);
    EXPECT_EQ(node->demand.metal, 0.0f);
    EXPECT_TRUE(node->economy() == &w.red->economy());
    // The test plays the economy's part, as no world tick runs between the calls. The node belongs
    // to the weapon's demand, and it is not used again once the magazine is full and the demand
    // has gone.
    node->effective.energy = 20;  // what the economy granted
    weapon->chargeAmmo(0.1f);
    EXPECT_FLOAT_EQ(weapon->ammo(), 2.0f);
    weapon->chargeAmmo(1.0f);
    EXPECT_EQ(weapon->ammo(), 10.0f) << "charged up to the capacity";
    EXPECT_EQ(weapon->ammoDemand(), nullptr) << "a full magazine leaves the economy";
    ASSERT_TRUE(weapon->tryFire(w.h.world().now() + 100));
    EXPECT_EQ(weapon->ammo(), 6.0f);
}

// The weapon starts full at 10. Since it has no solution, the charge is first thrown away and then
// the elapsed time is added at one unit a second, giving 0.5. In the other order the result would
// be 0.
TEST(WeaponFire, ChargeIsLostWithoutASolutionWhenChargingWhileTargeting)
{
    WeaponWorld w;
    SimUnit* u = w.spawn(w.red);
    auto weapon = w.weapon(u, R"({"tool_type": "TOOL_Weapon", "ammo_id": "/qv/ammo/weapon_test_shell_ammo.json",
        "ammo_source": "time", "ammo_capacity": 10, "ammo_per_shot": 1, "charge_ammo_when_targeting": true})");
    EXPECT_EQ(weapon->ammo(), 10.0f);
    weapon->chargeAmmo(0.5f);
    EXPECT_EQ(weapon->ammo(), 0.5f) << "emptied without a solution, then half a second of time";
}

// The weapon starts empty and gains one unit a second, so a magazine of 3 takes about 30 ticks of
// 100 ms, which the limit of 40 covers. Once begun, the salvo depends on the ammunition alone and
// outlives its target.
TEST(WeaponFire, CarpetSalvoStartsFullAndRunsDryWithoutItsTarget)
{
    WeaponWorld w;
    SimUnit* u = w.spawn(w.red);
    auto weapon = w.weapon(u, R"({"tool_type": "TOOL_Weapon", "ammo_id": "/qv/ammo/weapon_test_beam_ammo.json",
        "max_range": 100, "target_layers": ["WL_LandHorizontal"], "yaw_rate": 3600, "pitch_rate": 3600,
        "yaw_range": 360, "pitch_range": 90, "ammo_source": "time", "ammo_capacity": 3, "ammo_per_shot": 1,
        "start_fully_charged": false, "carpet_fire": true, "carpet_wait_for_full_ammo": true})");
    const ky::Vec3<float> p = u->getCurrentPosition();
    const ky::Vec3<float> side = ky::normalize(ky::Vec3<float>{1, -1, 0});
    weapon->setTarget(w.spot(p + side * 10.0f));
    int32_t t = w.h.world().now();
    bool fullAtFirstShot = false;
    for (int i = 0; i < 40 && fireEvents(u) == 0; ++i, t += 100) {
        weapon->turn(t, t + 100);
        // Sampled between turn, which charges, and act, which fires and spends. The loop ends as
        // soon as an event appears, so the flag keeps the value from the tick of the first shot.
        fullAtFirstShot = weapon->ammo() >= 3.0f;
        weapon->act(t, t + 100);
    }
    ASSERT_EQ(fireEvents(u), 1);
    EXPECT_TRUE(fullAtFirstShot) << "no salvo before the magazine is full";
    EXPECT_TRUE(weapon->isCarpetFiring());
    // After the first shot two units remain, so two of the three ticks fire and the third finds
    // too little. Charging could add at most 0.3 over that time, not enough for a fourth shot.
    weapon->clearTarget();
    for (int i = 0; i < 3; ++i, t += 100) {
        weapon->turn(t, t + 100);
        weapon->act(t, t + 100);
    }
    EXPECT_EQ(fireEvents(u), 3) << "the salvo goes on without a target until the magazine runs dry";
    EXPECT_FALSE(weapon->isCarpetFiring());
}

// The generator is part of the world and shared by whatever draws from it, so a needless draw by
// an accurate weapon would shift the later results. Comparing the state before and after shows
// whether a draw took place.
TEST(WeaponFire, SpreadDrawsFromTheWorldGeneratorOnlyWithADeviation)
{
    for (const char* deviation : {"0", "5"}) {
        SCOPED_TRACE(deviation);
        WeaponWorld w;
        SimUnit* u = w.spawn(w.red);
        auto weapon = w.weapon(u, std::string(R"({"tool_type": "TOOL_Weapon", "ammo_id": "/qv/ammo/weapon_test_shell_ammo.json",
            "firing_standard_deviation": )") + deviation + "}");
        const uint32_t before = w.h.world().random.state;
        ky::Vec3<float> position;
        ky::Quat<float> orientation;
        weapon->computeMuzzleTransform(u->getCurrentOrientation(), u->getCurrentPosition(), weapon->aimOrientation(),
                                       w.h.world().now(), position, orientation);
        EXPECT_EQ(w.h.world().random.state == before, std::string(deviation) == "0");
    }
}

TEST(WeaponFire, ASeekingShotAtTheGroundLandsOnAScatteredSurfacePoint)
{
    // The test planet's ground runs from 60 to 140 about its radius of 100:
    // spots on a hill or in a dip lie farther from that radius than the
    // spread reaches, and the scatter must find points there too.
    WeaponWorld w;
    // Written before any tool that names it is loaded. The spread of 10 here must match the radius
    // passed to scatterSurfacePoints below.
    w.h.content().write("/qv/ammo/weapon_test_seeker_ammo.json",
                        R"({"ammo_type": "AMMO_Projectile", "flight_type": "Seeking", "initial_velocity": 20,
        "max_velocity": 30, "turn_rate": 720, "lifetime": 5, "ground_target_area_spread": 10,
        "physics": {"radius": 0.5, "gravity_scalar": 0}})");
    SimUnit* u = w.spawn(w.red);
    std::vector<SimUnit*> marks;  // units stand on the ground: their feet are the spots fired at
    for (float x : {-30.0f, 15.0f, 30.0f})
        marks.push_back(w.spawn(w.blue, ground(x, 10)));
    w.h.tick(3);
    SimWorld& world = w.h.world();
    for (SimUnit* mark : marks) {
        // A new weapon for each mark has no last shot to wait for, so all three can fire at the
        // same world time.
        auto weapon =
            w.weapon(u, R"({"tool_type": "TOOL_Weapon", "ammo_id": "/qv/ammo/weapon_test_seeker_ammo.json"})");
        const TargetMessage spot = w.spot(mark->getCurrentPosition());
        SCOPED_TRACE("spot " + std::to_string(ky::length(spot.position)) + " from the centre");
        // Repeats the scatter the weapon is expected to perform. The arguments must give the same
        // points in the same order, because the comparison below picks by index.
        const std::vector<TargetMessage> points =
            w.planet()->scatterSurfacePoints(25, spot.position, 10, spot.orientation, 15, 0, false);
        ASSERT_GE(points.size(), 25u) << "ceil(20^2 / 16) points of a spread of 10";
        for (const TargetMessage& p : points)
            EXPECT_LT(ky::length(p.position - spot.position), 10.0f);
        // A copy, so the prediction does not advance the world's own generator. It has to be taken
        // before the shot; afterwards both must have moved by the same single step.
        ky::Random draw = world.random;
        const TargetMessage expected = points[draw.next() % uint32_t(points.size())];

        weapon->setTarget(spot);
        const int32_t t = world.now() + 100;
        const uint32_t id = world.nextEntityId();
        ASSERT_TRUE(weapon->tryFire(t));
        SimProjectile* p = world.getEntity(id) ? world.getEntity(id)->asProjectile() : nullptr;
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->target().position == expected.position) << "the world's next draw picks the point";
        EXPECT_EQ(world.random.state, draw.state) << "one draw for the pick";
    }
}

// The count is the square of twice the spread over 16, rounded up: 10 gives 400 / 16 = 25, and 1
// gives 0.25, hence 1. Squaring would hide the sign of -3, so negative spreads must be ruled out
// separately. A spread of 1e6 gives 2.5e11, more than an int32 holds, so the cap has to apply
// before the conversion.
TEST(WeaponFire, GroundSpreadPointsAreCapped)
{
    struct Case {
        float spread;
        int32_t points;
    } cases[] = {
        {10, 25},
        {0, 0},
        {-3, 0},
        {1, 1},
        {1e6f, SimWeapon::kMaxSpreadPoints},
        {std::numeric_limits<float>::infinity(), SimWeapon::kMaxSpreadPoints},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SimWeapon::groundSpreadPointCount(c.spread), c.points) << c.spread;
}

// A refused ammo spec leaves the weapon constructed but without ammunition: ammoSpec() is null and
// tryFire answers false, so callers need no special case for it.
TEST(WeaponSetup, StagedAmmunitionWithoutPhysicsIsRefused)
{
    WeaponWorld w;
    SimUnit* u = w.spawn(w.red);
    simtest::LogCapture log;
    auto weapon = w.weapon(u, R"({"tool_type": "TOOL_Weapon", "ammo_id": "/qv/ammo/weapon_test_staged_ammo.json"})");
    EXPECT_EQ(weapon->ammoSpec(), nullptr);
    EXPECT_EQ(log.count("Refusing ammoSpec: /qv/ammo/weapon_test_staged_ammo.json"), 1);
    EXPECT_FALSE(weapon->tryFire(w.h.world().now() + 100));
}

// Checks are made at the end of the recorded interval, now + 100. The weapon aims at its own unit
// because any entity with a known id will do, and the 4 is the full magazine it starts with.
TEST(WeaponRecord, TargetAndAmmoOfTheReporter)
{
    WeaponWorld w;
    SimUnit* u = w.spawn(w.red);
    auto weapon = w.weapon(u, R"({"tool_type": "TOOL_Weapon", "ammo_id": "/qv/ammo/weapon_test_shell_ammo.json",
        "ammo_source": "time", "ammo_capacity": 4})");
    ASSERT_TRUE(weapon->isAmmoReporter());
    TargetMessage t;
    t.planetId = w.planet()->id();
    t.data.setEntity(u->id());
    weapon->setTarget(t);
    const int32_t now = w.h.world().now();
    UnitHistory& h = u->unitHistory();
    weapon->recordTarget(now, now + 100, h);
    EXPECT_EQ(h.weaponTarget[0].sample(float(now + 100)), u->id());
    EXPECT_EQ(h.weaponCurrentAmmo.sample(float(now + 100)), 4.0f);
}

// Eight weapons share one unit and one army economy. A magazine of 1 is filled by a single granted
// tick (10 a second for 0.1 s) and emptied by one shot, so demands are linked and unlinked again
// and again while the threads run.
TEST(WeaponThreads, EightWeaponsOfOneUnitTurnAtOnce)
{
    // The unit's parallel mode turns its tools on workers at once; charging
    // links and unlinks economy nodes, the one shared write, under the
    // economy's mutex.
    WeaponWorld w;
    SimUnit* u = w.spawn(w.red);
    std::vector<std::unique_ptr<SimWeapon>> weapons;
    for (int i = 0; i < 8; ++i)
        weapons.push_back(w.weapon(u, R"({"tool_type": "TOOL_Weapon", "ammo_id": "/qv/ammo/weapon_test_shell_ammo.json",
            "max_range": 40, "target_layers": ["WL_LandHorizontal"], "yaw_rate": 90, "pitch_rate": 90, "yaw_range": 360,
            "pitch_range": 90, "ammo_source": "energy", "ammo_capacity": 1, "ammo_demand": 10, "ammo_per_shot": 1,
            "start_fully_charged": false})"));
    const ky::Vec3<float> p = u->getCurrentPosition();
    // The spots lie 5 to 12 away in one direction, 45 degrees off the barrel. At 90 degrees a
    // second that takes about five ticks, well within the twenty.
    for (size_t i = 0; i < weapons.size(); ++i)
        weapons[i]->setTarget(w.spot(p + ky::normalize(ky::Vec3<float>{1, -1, 0}) * (5.0f + float(i))));
    int32_t t = w.h.world().now();
    for (int tick = 0; tick < 20; ++tick, t += 100) {
        std::vector<std::thread> threads;
        // The loop variable is itself a reference, so the capture refers to the vector's element
        // and stays valid after the iteration. The time is copied because the outer loop changes
        // it.
        for (auto& weapon : weapons)
            threads.emplace_back([&weapon, t] { weapon->turn(t, t + 100); });
        // All turns must be finished before the grants are written and act runs: both touch data
        // the threads use, and firing writes to the unit's history, which the weapons share.
        for (std::thread& th : threads)
            th.join();
        for (auto& weapon : weapons) {
            // The pointer is null when the weapon has nothing to charge, for example with a full
            // magazine.
            if (ArmyEconomy::Node* node = weapon->ammoDemand())
                node->effective.energy = 10;  // granted, as the economies phase would
            weapon->act(t, t + 100);
        }
    }
    for (auto& weapon : weapons) {
        EXPECT_TRUE(weapon->hasSolution());
        EXPECT_TRUE(weapon->isAimedAtTarget());
    }
    EXPECT_GT(fireEvents(u), 0);
}

}  // namespace

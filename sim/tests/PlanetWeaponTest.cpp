// Planets as weapons on small harness systems: the control points of a new
// weapon planet and the army that holds them all, the planet commands'
// rights, the weapon's charge, alignment and shot, launching a movable
// planet (its aim, a launch nobody steers, a launch that strikes), and one
// scenario of both whose history is the same at 1 and 8 threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "history/AudioVisualEffectHistory.h"
#include "history/PlanetHistory.h"
#include "history/UnitHistory.h"
#include "physics/celestial/CelestialBody.h"
#include "planet/tests/PlanetTestContent.h"
#include "sim/entities/SimAudioVisualEffect.h"
#include "sim/planets/OrbitalThrustResolver.h"
#include "sim/tests/PlanetLifeSupport.h"
#include "sim/tests/SimTestSupport.h"
#include "sim/units/SimUnit.h"
#include "specs/PlanetWeaponSpec.h"
#include "vorl/resources/VexaRecords.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"

namespace {

using V = ky::Vec3<float>;
using Q = ky::Quat<float>;

constexpr const char* kClaimer = "/qv/units/weapon_test_claimer.json";  // claims the control point it stands on
constexpr const char* kThruster = "/qv/units/weapon_test_thruster.json";  // thrust 100
constexpr const char* kSmallThruster = "/qv/units/weapon_test_small_thruster.json";  // thrust 50
constexpr const char* kMetalArchetype = "/qv/terrain/metal.json";
constexpr const char* kGasArchetype = "/qv/terrain/gas.json";
constexpr uint32_t kNone = 0xFFFFFFFFu;

enum PlanetIndex : size_t { kWeapon = 0, kTarget = 1, kGas = 2, kMover = 3 };

PlanetConfig planetAt(const PlanetConfig& base, const char* name, const V& position, const V& velocity,
                      const std::string& generator)
{
    PlanetConfig c = base;
    c.name = name;
    c.position = position;
    c.velocity = velocity;
    c.builder_data = PlanetBuilderEncodedConfig::encode(generator);
    return c;
}

// The planet-life world without navigation (no planet here moves units),
// with: 0 a weapon planet (metal, radius 500, on a coarse plate, movable
// with thrust 100), 1 a small planet to shoot at, 2 a gas planet, and, with
// `mover`, 3 a small movable planet next to 1.
SimHarnessOptions weaponWorld(int threads = 1, bool mover = false)
{
    SimHarnessOptions o = planetlife::planetWorld(threads);
    unittest::FileList files{&o.files};
    planet_test::PlanetTestContent metal;
    metal.archetypePath = kMetalArchetype;
    metal.archetypeMembers = R"(, "name": "metal")";
    metal.water = false;
    metal.writeTo(files);
    planet_test::PlanetTestContent gas;
    gas.archetypePath = kGasArchetype;
    gas.archetypeMembers = R"(, "enable_terrain": false)";
    gas.writeTo(files);
    planet_test::PlanetTestContent small;
    o.files.emplace_back(SimPlanet::kNavSpecPath, "not json");
    o.files.emplace_back(SimPlanet::kPlanetWeaponSpecPath, R"({"charge_up_time": 5, "turn_rate": 3600})");
    // The control points are made with the planet: their model is there first.
    ky::Ref<vorl::VexaResource> model(new vorl::VexaResource);
    model->skeletons.push_back(ky::Ref<vorl::AnimSkeleton>(new vorl::AnimSkeleton));
    const std::vector<uint8_t> bytes = vorl::writeVexa(*model);
    o.files.emplace_back(planetlife::kModel, std::string(bytes.begin(), bytes.end()));
    o.files.emplace_back(SimPlanet::kControlPointSpecPath,
                         planetlife::featureJson(R"("reclaimable": false, "feature_types": ["Control_Point"])"));
    o.files.emplace_back(kClaimer, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100,
        "activates_control_point": true, "mesh_bounds": [8, 8, 8]})");
    o.files.emplace_back(kThruster, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100,
        "orbital_thruster": {"power": 100}})");
    o.files.emplace_back(kSmallThruster, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100,
        "orbital_thruster": {"power": 50}})");

    const PlanetConfig base = o.planets.front();
    o.planets.clear();
    PlanetConfig weapon = planetAt(base, "weapon", V{20000, 0, 0}, V{0, 100, 0}, metal.configJson(500, 40, 3));
    weapon.radius = 500;
    weapon.required_thrust_power = 100;
    o.planets.push_back(weapon);
    o.planets.push_back(planetAt(base, "target", V{-20000, 0, 0}, V{0, -100, 0}, small.configJson(100, 8, 42)));
    o.planets.push_back(planetAt(base, "gas", V{0, 20000, 0}, V{-100, 0, 0}, gas.configJson(100, 8, 42)));
    if (mover) {
        PlanetConfig m = planetAt(base, "mover", V{-20000, 3000, 0}, V{0, -100, 0}, small.configJson(100, 8, 7));
        m.required_thrust_power = 100;
        o.planets.push_back(m);
    }
    return o;
}

struct WeaponWorld {
    explicit WeaponWorld(int threads = 1, bool mover = false) : w(weaponWorld(threads, mover)) {}
    SimPlanet& planet(size_t i) { return *w.world().planets.at(i); }
    SimUnit* spawn(const char* spec, const V& at, size_t army, size_t planetIndex, bool built = true)
    {
        SimUnit* u = w.h.spawnUnit(w.armyAt(army), spec, at, built, planetIndex);
        EXPECT_NE(u, nullptr) << spec;
        held.emplace_back(u);
        return u;
    }
    // A claimer of `army` on every control point of the weapon planet.
    std::vector<SimUnit*> claimAll(size_t army)
    {
        std::vector<SimUnit*> claimers;
        for (SimFeature* f : controlPoints())
            claimers.push_back(spawn(kClaimer, f->position(), army, kWeapon));
        return claimers;
    }
    std::vector<SimFeature*> controlPoints()
    {
        std::vector<SimFeature*> out;
        for (const auto& [id, e] : planet(kWeapon).entities)
            if (SimFeature* f = e->asFeature(); f && f->controlPoint())
                out.push_back(f);
        return out;
    }
    PlanetWeaponInfo info(size_t i, int32_t t) { return planet(i).planetHistory().weaponInfo.sample(float(t)); }

    planetlife::PlanetLife w;
    std::vector<ky::Ref<SimUnit>> held;
};

TEST(PlanetWeaponTest, ANewWeaponPlanetHasFiveControlPointsAndTheArmyHoldingAllOfThemControlsItsWeapon)
{
    simtest::LogCapture log;
    WeaponWorld ww;
    SimPlanet& weapon = ww.planet(kWeapon);
    ASSERT_TRUE(weapon.isMetalPlanet());
    ASSERT_NE(weapon.weaponSpec(), nullptr);
    EXPECT_EQ(weapon.weaponSpec()->charge_up_time, 5000);
    EXPECT_EQ(log.count("SimPlanet: Created "), 3);

    // Five points on a ring about the +Z pole, 72 degrees apart from 54, on
    // the ground, each turned with its -Y toward the pole.
    const std::vector<SimFeature*> points = ww.controlPoints();
    ASSERT_EQ(points.size(), 5u);
    EXPECT_EQ(weapon.weaponControl.entries().size(), 5u);
    std::vector<float> angles;
    for (SimFeature* f : points) {
        const V p = f->position();
        const float r = ky::length(p);
        EXPECT_GE(r, weapon.getMinGroundHeight());
        EXPECT_LE(r, weapon.getMaxSurfaceRadius());
        EXPECT_NEAR(std::acos(p.z / r), 305.5f / 500.0f, 0.05f);
        float a = std::atan2(p.y, p.x) * 180.0f / 3.14159265f;
        angles.push_back(a < 0 ? a + 360 : a);
        const V up = Q::rotate(f->orientation(), V{0, 0, 1});
        EXPECT_GT(ky::dot(up, ky::normalize(p)), 0.5f);
        const V back = Q::rotate(f->orientation(), V{0, -1, 0});
        EXPECT_GT(ky::dot(back, V{0, 0, 1}), 0.0f);
    }
    std::sort(angles.begin(), angles.end());
    for (size_t i = 0; i < angles.size(); ++i)
        EXPECT_NEAR(angles[i], 54.0f + 72.0f * float(i), 1.0f);
    // Too small, and without terrain: no control points and no weapon.
    for (size_t i : {size_t(kTarget), size_t(kGas)}) {
        EXPECT_TRUE(ww.planet(i).weaponControl.entries().empty());
        EXPECT_EQ(ww.planet(i).weaponSpec(), nullptr);
    }

    ww.w.h.tick();
    // Four of five claimed is not control; the fifth makes it army A's.
    SimArmy* a = ww.w.armyAt(0);
    std::vector<SimUnit*> claimers;
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(weapon.weaponControl.controllingArmy(), nullptr);
        EXPECT_EQ(ww.info(kWeapon, ww.w.now()).controllingArmy, kNone);
        claimers.push_back(ww.spawn(kClaimer, points[i]->position(), 0, kWeapon));
    }
    EXPECT_EQ(weapon.weaponControl.controllingArmy(), a);
    EXPECT_EQ(ww.info(kWeapon, ww.w.now()).controllingArmy, a->id());
    for (SimUnit* u : claimers)
        EXPECT_NE(u->controlPointFeature(), nullptr);
    ww.w.h.tick();
    claimers[2]->removeFromGame(ww.w.now(), -1);
    EXPECT_EQ(weapon.weaponControl.controllingArmy(), nullptr);
    EXPECT_EQ(ww.info(kWeapon, ww.w.now()).controllingArmy, kNone);

    // A claimer with nothing under it.
    log.clear();
    ww.spawn(kClaimer, unittest::ground(), 0, kTarget);
    EXPECT_EQ(log.count(std::string("Control point for ") + kClaimer + " not found!"), 1);
}

TEST(PlanetWeaponTest, TheWeaponChargesAimsAndFiresThenTheTargetDies)
{
    WeaponWorld ww;
    SimPlanet& weapon = ww.planet(kWeapon);
    SimPlanet& target = ww.planet(kTarget);
    ww.w.h.tick(10);
    ASSERT_EQ(ww.w.now(), 1000);
    ww.claimAll(0);
    SimUnit* tank = ww.spawn(planetlife::kBodyTank, unittest::ground(0, 0), 1, kTarget);
    SimUnit* commander = ww.spawn(unittest::kCommander, unittest::ground(20, 0), 1, kTarget);
    simtest::LogCapture log;

    // Only the army that holds every control point may fire, or stop.
    const PlanetWeaponInfo before = ww.info(kWeapon, 1000);
    EXPECT_FALSE(ww.w.world().issuePlanetFireWeapon(1, weapon.id(), target.id()));
    EXPECT_FALSE(ww.w.world().issuePlanetFireWeapon(7, weapon.id(), target.id()));
    EXPECT_FALSE(ww.w.world().issuePlanetCancelFireWeapon(1, weapon.id()));
    EXPECT_EQ(log.count("SimWorld::issuePlanetFireWeapon: army [1] does not hold the weapon of planet ["), 1);
    EXPECT_EQ(log.count("SimWorld::issuePlanetFireWeapon: invalid army index used [7]"), 1);
    EXPECT_EQ(ww.info(kWeapon, 1000), before);

    ASSERT_TRUE(ww.w.world().issuePlanetFireWeapon(0, weapon.id(), target.id()));
    PlanetWeaponInfo aiming = ww.info(kWeapon, 1000);
    EXPECT_EQ(aiming.state, PlanetWeaponState::Aiming);
    EXPECT_EQ(aiming.targetPlanet, target.id());
    EXPECT_EQ(aiming.controllingArmy, ww.w.armyAt(0)->id());
    EXPECT_EQ(weapon.aimStartTime(), 1000);
    ASSERT_NE(weapon.getCelestialBody(), nullptr);
    EXPECT_EQ(weapon.getCelestialBody()->mFaceTarget, target.getCelestialBody());

    // Turned toward the target long before, it charges for 5 s: the shot
    // comes with the tick that ends at 6000.
    while (ww.w.now() < 6000 && ww.info(kWeapon, ww.w.now()).state == PlanetWeaponState::Aiming)
        ww.w.h.tick();
    ASSERT_EQ(ww.w.now(), 6000);
    EXPECT_EQ(ww.info(kWeapon, 5999).state, PlanetWeaponState::Aiming);
    const PlanetWeaponInfo firing = ww.info(kWeapon, 6000);
    EXPECT_EQ(firing.state, PlanetWeaponState::Firing);
    EXPECT_EQ(firing.targetPlanet, target.id());
    EXPECT_EQ(ww.info(kWeapon, 7999).state, PlanetWeaponState::Firing);
    EXPECT_EQ(ww.info(kWeapon, 8000).state, PlanetWeaponState::Idle);
    EXPECT_EQ(ww.info(kWeapon, 8000).targetPlanet, kNone);
    EXPECT_EQ(log.count("SimPlanet::firePlanetWeapon fired. Source: [" + std::to_string(weapon.id()) +
                        "]  Target: [" + std::to_string(target.id()) + "]"),
              1);

    // The target lives 3 s more; its units go within them, commanders at once.
    const PlanetHistory& th = target.planetHistory();
    EXPECT_FALSE(th.dead.sample(8999));
    EXPECT_TRUE(th.dead.sample(9000));
    EXPECT_EQ(commander->history()->retireTime(), 6000);
    EXPECT_GE(tank->history()->retireTime(), 6000);
    EXPECT_LT(tank->history()->retireTime(), 9000);

    // The impact and exit effects stand on the target's surface, on the
    // line between the planets, and follow it while the weapon fires.
    SimAudioVisualEffect* impact = weapon.weaponImpactEffect();
    SimAudioVisualEffect* exit = weapon.weaponExitEffect();
    ASSERT_NE(impact, nullptr);
    ASSERT_NE(exit, nullptr);
    const V in = impact->effectHistory().pos.sample(6000);
    const V out = exit->effectHistory().pos.sample(6000);
    EXPECT_GT(ky::length(in), 50.0f);
    EXPECT_LT(ky::length(in), 150.0f);
    EXPECT_LT(ky::dot(ky::normalize(in), ky::normalize(out)), -0.99f);
    const size_t keys = impact->effectHistory().pos.size();

    ww.w.h.tick(5);
    EXPECT_GT(impact->effectHistory().pos.size(), keys);
    ww.w.h.tick(27);
    EXPECT_TRUE(target.isDead());
    EXPECT_EQ(target.getCelestialBody(), nullptr);
    // Idle again: the aim target and the effects are let go.
    EXPECT_EQ(weapon.weaponImpactEffect(), nullptr);
    EXPECT_EQ(weapon.weaponExitEffect(), nullptr);
}

TEST(PlanetWeaponTest, ALaunchWhileTheWeaponFiresLeavesTheShotToRunItsCourse)
{
    WeaponWorld ww;
    SimPlanet& weapon = ww.planet(kWeapon);
    SimPlanet& target = ww.planet(kTarget);
    ww.w.h.tick(10);
    ww.claimAll(0);
    ASSERT_TRUE(ww.w.world().issuePlanetFireWeapon(0, weapon.id(), target.id()));
    while (ww.w.now() < 7000 && ww.info(kWeapon, ww.w.now()).state != PlanetWeaponState::Firing)
        ww.w.h.tick();
    const int32_t shot = ww.w.now();
    ASSERT_EQ(ww.info(kWeapon, shot).state, PlanetWeaponState::Firing);
    const PlanetWeaponInfo firing = ww.info(kWeapon, shot);

    weapon.launchAt(shot, &target);
    ASSERT_NE(weapon.getCelestialBody()->mTarget, nullptr) << "launched";
    EXPECT_EQ(ww.info(kWeapon, shot), firing) << "the shot's record stands";
    EXPECT_EQ(weapon.planetHistory().targetPlanet.sample(float(shot)), int32_t(target.id()));
    ww.w.h.tick(32);
    EXPECT_EQ(ww.info(kWeapon, shot + 1999).state, PlanetWeaponState::Firing);
    EXPECT_EQ(ww.info(kWeapon, shot + 2000).state, PlanetWeaponState::Idle);
    EXPECT_FALSE(target.planetHistory().dead.sample(float(shot + 2999)));
    EXPECT_TRUE(target.planetHistory().dead.sample(float(shot + 3000)));
    EXPECT_TRUE(target.isDead()) << "the target still dies";
}

TEST(PlanetWeaponTest, TheWeaponFiresWithinATenthOfARadianAndAimingStopsWithoutControl)
{
    WeaponWorld ww;
    SimPlanet& weapon = ww.planet(kWeapon);
    SimPlanet& target = ww.planet(kTarget);
    ww.w.h.tick();
    std::vector<SimUnit*> claimers = ww.claimAll(0);
    ASSERT_TRUE(ww.w.world().issuePlanetFireWeapon(0, weapon.id(), target.id()));
    // The charge ends with the next tick.
    while (ww.w.now() + 100 - weapon.aimStartTime() < 5000)
        ww.w.h.tick();
    ASSERT_EQ(ww.info(kWeapon, ww.w.now()).state, PlanetWeaponState::Aiming);

    // Past the charge, the alignment decides: the planet's +Z against the
    // direction to the target, with the orientation written for the next
    // tick by hand (the body would have turned by then).
    const int32_t t = ww.w.now();
    PlanetHistory& h = weapon.planetHistory();
    const V dir = ky::normalize(target.planetHistory().pos.sample(float(t + 200)) - h.pos.sample(float(t + 200)));
    const V side = ky::normalize(ky::cross(dir, V{0, 0, 1}));
    auto facing = [&](float angle) { return Q::fromTo(V{0, 0, 1}, Q::rotate(Q::fromAxisAngle(side, angle), dir)); };
    h.orient.appendImpulse(&h, SimPlanet::kOrientMask, t + 100, facing(0.11f));
    weapon.updatePlanetWeapon(t, t + 100);
    EXPECT_EQ(ww.info(kWeapon, t + 100).state, PlanetWeaponState::Aiming);
    h.orient.appendImpulse(&h, SimPlanet::kOrientMask, t + 200, facing(0.1f));
    weapon.updatePlanetWeapon(t + 100, t + 200);
    const PlanetWeaponInfo firing = ww.info(kWeapon, t + 200);
    EXPECT_EQ(firing.state, PlanetWeaponState::Firing);

    // Launching while the shot is under way leaves the weapon as it is.
    const size_t infoKeys = h.weaponInfo.size();
    weapon.launchAt(t + 200, &ww.planet(kGas));  // a gas planet: ignored
    EXPECT_EQ(h.targetPlanet.sample(float(t + 200)), -1);
    weapon.launchAt(t + 200, &target);
    EXPECT_EQ(h.targetPlanet.sample(float(t + 200)), int32_t(target.id()));
    EXPECT_EQ(h.weaponInfo.size(), infoKeys);
    EXPECT_EQ(ww.info(kWeapon, t + 200), firing);
}

TEST(PlanetWeaponTest, AimingFallsBackToIdleWhenTheControlIsLostAndCancelStopsIt)
{
    WeaponWorld ww;
    SimPlanet& weapon = ww.planet(kWeapon);
    SimPlanet& target = ww.planet(kTarget);
    ww.w.h.tick();
    std::vector<SimUnit*> claimers = ww.claimAll(0);
    // Neither a gas planet nor the planet itself is a target.
    EXPECT_TRUE(ww.w.world().issuePlanetFireWeapon(0, weapon.id(), ww.planet(kGas).id()));
    EXPECT_EQ(ww.info(kWeapon, ww.w.now()).state, PlanetWeaponState::Idle);
    weapon.fireWeaponAt(&weapon, ww.w.now());
    EXPECT_EQ(ww.info(kWeapon, ww.w.now()).state, PlanetWeaponState::Idle);

    ASSERT_TRUE(ww.w.world().issuePlanetFireWeapon(0, weapon.id(), target.id()));
    ww.w.h.tick(2);
    EXPECT_EQ(ww.info(kWeapon, ww.w.now()).state, PlanetWeaponState::Aiming);
    claimers[0]->removeFromGame(ww.w.now(), -1);
    const int32_t lost = ww.w.now();
    ww.w.h.tick();
    EXPECT_EQ(ww.info(kWeapon, lost).state, PlanetWeaponState::Idle);
    EXPECT_EQ(ww.info(kWeapon, lost).targetPlanet, kNone);
    EXPECT_EQ(weapon.getCelestialBody()->mFaceTarget, nullptr);

    // Held again and aimed: the cancel command stops the aim at once.
    ww.spawn(kClaimer, claimers[0]->getCurrentPosition(), 0, kWeapon);
    ASSERT_TRUE(ww.w.world().issuePlanetFireWeapon(0, weapon.id(), target.id()));
    ww.w.h.tick();
    ASSERT_TRUE(ww.w.world().issuePlanetCancelFireWeapon(0, weapon.id()));
    EXPECT_EQ(ww.info(kWeapon, ww.w.now()).state, PlanetWeaponState::Idle);
    EXPECT_EQ(weapon.getCelestialBody()->mFaceTarget, nullptr);
}

}  // namespace

namespace {

// Small planets only: 0 a movable planet (thrust 100), 1 a planet to strike,
// 2 a gas planet.
SimHarnessOptions launchWorld(int threads = 1)
{
    SimHarnessOptions o = weaponWorld(threads);
    planet_test::PlanetTestContent small;
    o.planets[kWeapon] = planetAt(o.planets[kWeapon], "mover", V{20000, 0, 0}, V{0, 100, 0}, small.configJson(100, 8, 7));
    return o;
}

TEST(PlanetWeaponTest, ALaunchAimsAwayFromTheThrustersOfTheArmyInControl)
{
    planetlife::PlanetLife w(launchWorld());
    SimPlanet& mover = *w.world().planets[kWeapon];
    SimPlanet& target = *w.world().planets[kTarget];
    w.h.tick();
    std::vector<ky::Ref<SimUnit>> held;
    const V spots[] = {unittest::ground(30, 0), unittest::ground(0, 40), unittest::ground(-10, -10)};
    for (const V& at : spots)
        held.emplace_back(w.h.spawnUnit(w.armyAt(0), kThruster, at, true));
    // A weaker hostile thruster: A keeps control, and B's does not count.
    held.emplace_back(w.h.spawnUnit(w.armyAt(1), kSmallThruster, unittest::ground(0, -60), true));
    ASSERT_EQ(mover.thrustControlArmyIndex(), 0);
    simtest::LogCapture log;

    // Only the army in control may launch or call it off.
    EXPECT_FALSE(w.world().issuePlanetAttack(1, mover.id(), target.id()));
    EXPECT_FALSE(w.world().issuePlanetCancelMove(1, mover.id()));
    EXPECT_EQ(log.count("SimWorld::issuePlanetAttack: army [1] does not hold the thrust control of planet ["), 1);
    EXPECT_FALSE(w.world().issuePlanetAttack(0, mover.id(), 9999));
    EXPECT_EQ(mover.planetHistory().targetPlanet.sample(float(w.now())), -1);
    // Against a gas planet a launch does nothing and says nothing.
    EXPECT_TRUE(w.world().issuePlanetAttack(0, mover.id(), w.world().planets[kGas]->id()));
    EXPECT_EQ(mover.planetHistory().targetPlanet.sample(float(w.now())), -1);
    EXPECT_EQ(log.count("Planet Launch initiated!"), 0);

    ASSERT_TRUE(w.world().issuePlanetAttack(0, mover.id(), target.id()));
    const int32_t t = w.now();
    EXPECT_EQ(log.count("Planet Launch initiated!"), 1);
    EXPECT_EQ(log.count("Source planet: " + std::to_string(mover.id()) +
                        " target planet: " + std::to_string(target.id())),
              1);
    CelestialBody* body = mover.getCelestialBody();
    ASSERT_NE(body, nullptr);
    V mean{0, 0, 0};
    for (size_t i = 0; i < 3; ++i)
        mean += held[i]->getCurrentPosition();
    mean = mean * (1.0f / 3.0f);
    const V away = -ky::normalize(mean);
    EXPECT_NEAR(body->mFaceDirection.x, away.x, 1e-5f);
    EXPECT_NEAR(body->mFaceDirection.y, away.y, 1e-5f);
    EXPECT_NEAR(body->mFaceDirection.z, away.z, 1e-5f);
    EXPECT_FLOAT_EQ(body->mTurnRate, 0.7853982f);
    EXPECT_EQ(body->mOrbitalSpeedMult, 10.0f);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(held[i]->unitHistory().enable.sample(float(t)));
    EXPECT_EQ(held[3]->unitHistory().enable.sample(float(t)), held[3]->unitHistory().enable.sample(float(t - 100)));
    // In flight, a second launch changes nothing.
    const size_t keys = mover.planetHistory().targetPlanet.size();
    mover.launchAt(t, w.world().planets[kTarget].get());
    EXPECT_EQ(mover.planetHistory().targetPlanet.size(), keys);

    // Called off: thrusters off, no target, back on an orbit.
    w.h.tick(2);
    ASSERT_TRUE(w.world().issuePlanetCancelMove(0, mover.id()));
    EXPECT_EQ(mover.planetHistory().targetPlanet.sample(float(w.now())), -1);
    EXPECT_EQ(body->mTarget, nullptr);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_FALSE(held[i]->unitHistory().enable.sample(float(w.now())));
    w.h.tick(3);
    EXPECT_FALSE(mover.isDead());
    EXPECT_FALSE(target.isDead());
}

TEST(PlanetWeaponTest, ALaunchThatNoArmySteersIsCalledOffByTheNextTick)
{
    planetlife::PlanetLife w(launchWorld());
    SimPlanet& mover = *w.world().planets[kWeapon];
    SimPlanet& target = *w.world().planets[kTarget];
    w.h.tick();
    simtest::LogCapture log;
    mover.launchAt(w.now(), &target);
    const int32_t t = w.now();
    EXPECT_EQ(log.count("OrbitalThrustResolver::activateThrusters called with no army."), 1);
    EXPECT_EQ(mover.planetHistory().targetPlanet.sample(float(t)), int32_t(target.id()));
    CelestialBody* body = mover.getCelestialBody();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->mFaceDirection, (V{0, 0, 0}));
    w.h.tick();
    EXPECT_EQ(mover.planetHistory().targetPlanet.sample(float(t)), -1);
    EXPECT_EQ(body->mTarget, nullptr);
    EXPECT_EQ(body->mOrbitalSpeedMult, 1.0f);
    // A planet cannot be launched at itself.
    log.clear();
    mover.launchAt(w.now(), &mover);
    EXPECT_EQ(mover.planetHistory().targetPlanet.sample(float(w.now())), -1);
    EXPECT_EQ(log.count("Planet Launch initiated!"), 0);
}

}  // namespace

namespace {

constexpr size_t kVictim = 4;

// The weapon world with the mover beside the target and one more small
// planet for the weapon: the mover, steered by army 1, strikes the target
// while army 0's weapon planet shoots the victim. Returns the history dump
// once both strikes are over (empty when they do not come within a minute).
std::string strikeScenario(int threads)
{
    SimHarnessOptions o = weaponWorld(threads, true);
    planet_test::PlanetTestContent small;
    o.planets.push_back(planetAt(o.planets[kTarget], "victim", V{0, -20000, 0}, V{100, 0, 0}, small.configJson(100, 8, 11)));
    planetlife::PlanetLife w(o);
    SimWorld& world = w.world();
    SimPlanet& weapon = *world.planets[kWeapon];
    SimPlanet& target = *world.planets[kTarget];
    SimPlanet& mover = *world.planets[kMover];
    SimPlanet& victim = *world.planets[kVictim];
    w.h.tick();
    std::vector<ky::Ref<SimUnit>> held;
    for (const auto& [id, e] : weapon.entities)
        if (SimFeature* f = e->asFeature(); f && f->controlPoint())
            held.emplace_back(w.h.spawnUnit(w.armyAt(0), kClaimer, f->position(), true, kWeapon));
    held.emplace_back(w.h.spawnUnit(w.armyAt(1), kThruster, unittest::ground(0, 30), true, kMover));
    held.emplace_back(w.h.spawnUnit(w.armyAt(0), planetlife::kBodyTank, unittest::ground(10, 0), true, kTarget));
    held.emplace_back(w.h.spawnUnit(w.armyAt(1), planetlife::kBodyTank, unittest::ground(0, 10), true, kVictim));
    w.h.tick();
    EXPECT_TRUE(world.issuePlanetAttack(1, mover.id(), target.id()));
    EXPECT_TRUE(world.issuePlanetFireWeapon(0, weapon.id(), victim.id()));
    for (int i = 0; i < 600 && !(mover.isDead() && target.isDead() && victim.isDead()); ++i)
        w.h.tick();
    if (!(mover.isDead() && target.isDead() && victim.isDead())) {
        ADD_FAILURE() << "dead after a minute: mover " << mover.isDead() << ", target " << target.isDead()
                      << ", victim " << victim.isDead();
        return {};
    }
    w.h.tick(5);
    EXPECT_EQ(held[held.size() - 2]->history()->retireTime() >= 0, true);  // gone with the struck planet
    EXPECT_EQ(held.back()->history()->retireTime() >= 0, true);            // gone with the shot planet
    return w.h.dump();
}

TEST(PlanetWeaponTest, ALaunchThatStrikesAndAShotHaveTheSameHistoryAtOneAndEightThreads)
{
    const std::string one = strikeScenario(1);
    ASSERT_FALSE(one.empty()) << "the strikes did not come";
    const std::string eight = strikeScenario(8);
    EXPECT_EQ(one, eight);
}

}  // namespace

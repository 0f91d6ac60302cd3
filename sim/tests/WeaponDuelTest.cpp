// Duels on the unit test planet: two armed units of hostile armies ordered to
// attack each other (the order hands the target to the weapon, which aims,
// fires, and whose rounds fly through the planet's physics), one duel per
// kind of ammunition: direct shots, ballistic shells, seeking missiles,
// beams, and missiles a launcher keeps in its factory slots. Each duel hurts
// both sides and plays the same at one and at eight threads. A round fired
// at a unit on another planet crosses the star system and hurts it too.
#include <gtest/gtest.h>

#include <string>

#include "UnitTestSupport.h"
#include "history/ProjectileHistory.h"
#include "history/UnitHistory.h"
#include "physics/celestial/CelestialBody.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/ProjectileMotion.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/orders/SimOrder.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/SpecCallbacks.h"
#include "trelproto/records/PlanetConfig.h"
#include "vorl/resources/VexaRecords.h"

namespace {

using unittest::ground;

// The gun stands on a turret 3 above the ground; a launcher keeps its rounds at bone_a and bone_b.
constexpr const char* kModel = "/qv/units/duel_test_gunner.vexa";

struct Kind {
    const char* name;
    const char* ammo;      // the ammunition spec's members, without braces
    const char* toolKeys;  // extra members of the weapon spec
    bool launcher;         // the gunner keeps its rounds in factory slots
};

const Kind kKinds[] = {
    {"direct", R"("ammo_type": "AMMO_Projectile", "flight_type": "Direct", "damage": 25, "initial_velocity": 60,
        "max_velocity": 60, "lifetime": 3, "physics": {"radius": 0.5, "gravity_scalar": 0})",
     "", false},
    {"ballistic", R"("ammo_type": "AMMO_Projectile", "flight_type": "Ballistic", "damage": 25,
        "initial_velocity": 25, "max_velocity": 25, "lifetime": 5, "physics": {"radius": 0.5})",
     "", false},
    {"seeking", R"("ammo_type": "AMMO_Projectile", "flight_type": "Seeking", "damage": 25, "initial_velocity": 20,
        "max_velocity": 30, "accel_rate": 20, "turn_rate": 720, "lifetime": 5,
        "physics": {"radius": 0.5, "gravity_scalar": 0})",
     "", false},
    {"beam", R"("ammo_type": "AMMO_Beam", "damage": 10)", "", false},
    {"factory missile", R"("ammo_type": "AMMO_Projectile", "flight_type": "Seeking", "damage": 25,
        "initial_velocity": 20, "max_velocity": 30, "accel_rate": 20, "turn_rate": 720, "lifetime": 5,
        "physics": {"radius": 0.5, "gravity_scalar": 0})",
     R"(, "ammo_source": "factory", "force_fire_from_muzzle": true)", true},
};

std::string path(const Kind& k, const char* what)
{
    std::string name = k.name;
    for (char& c : name)
        if (c == ' ')
            c = '_';
    return std::string("/qv/") + what + "/duel_test_" + name + (std::string(what) == "ammo" ? "_ammo" : "") + ".json";
}

SimHarnessOptions duelWorld(const Kind& k, int threads)
{
    SimHarnessOptions o = unittest::unitWorld(threads);
    const std::string ammo = path(k, "ammo");
    const std::string tool = path(k, "tools");
    o.files.emplace_back(ammo, std::string("{") + k.ammo + "}");
    o.files.emplace_back(tool, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 60, "rate_of_fire": 1,
        "auto_attack": true, "yaw_rate": 720, "pitch_rate": 720, "yaw_range": 360, "pitch_range": 90,
        "target_layers": ["WL_LandHorizontal"], "ammo_id": ")") + ammo + "\"" + k.toolKeys + "}");
    std::string unit = std::string(R"({"max_health": 300, "build_metal_cost": 50, "physics": {"radius": 2},
        "command_caps": ["ORDER_Move", "ORDER_Attack", "ORDER_Patrol"],
        "mesh_bounds": [2, 2, 2], "recon": {"observer": {"items": [{"radius": 150}]}},
        "model": {"filename": ")") + kModel + R"("},
        "tools": [{"spec_id": ")" + tool + R"(", "aim_bone": "bone_turret", "primary_weapon": true}])";
    if (k.launcher)
        unit += std::string(R"(, "unit_types": ["UNITTYPE_Structure", "UNITTYPE_Offense"],
            "factory": {"spawn_points": ["bone_a", "bone_b"], "default_ammo": [")") + ammo + R"(", ")" + ammo + R"("]})";
    else
        unit += R"(, "unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Offense"])";
    o.files.emplace_back(path(k, "units"), unit + "}");
    return o;
}

struct DuelResult {
    std::string dump;
    float redLost = 0;
    float blueLost = 0;
    size_t roundsLeft = 0;  // of the red launcher
};

DuelResult duel(const Kind& k, int threads)
{
    SimHarness h(duelWorld(k, threads));
    h.content().writeSkeletonModel(kModel, {skeletonBone("bone_root", -1, 0, 0, 0), skeletonBone("bone_turret", 0, 0, 0, 3),
                                            skeletonBone("bone_a", 0, 1, 0, 3), skeletonBone("bone_b", 0, -1, 0, 3)});
    SimArmy* red = h.addArmy("red");
    SimArmy* blue = h.addArmy("blue");
    SimUnit* a = h.spawnUnit(red, path(k, "units"), ground(0, 0), true);
    SimUnit* b = h.spawnUnit(blue, path(k, "units"), ground(0, -20), true);
    EXPECT_TRUE(a && b) << k.name;
    DuelResult r;
    if (!a || !b)
        return r;
    const float health = 300;
    // Each is ordered to attack the other: the order hands its target to the weapons.
    h.tick(1);
    EXPECT_TRUE(h.world().issueEntityOrder(OrderKind::Attack, {a}, b->id(), false));
    EXPECT_TRUE(h.world().issueEntityOrder(OrderKind::Attack, {b}, a->id(), false));
    h.tick(60);
    const float t = float(h.world().now());
    r.redLost = health - a->unitHistory().health.sample(t);
    r.blueLost = health - b->unitHistory().health.sample(t);
    r.roundsLeft = a->getReadyStoredObjects().size();
    r.dump = h.dump();
    return r;
}

TEST(WeaponDuel, EveryKindOfAmmunitionHurtsAndPlaysTheSameAtOneAndEightThreads)
{
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const DuelResult one = duel(k, 1);
        const DuelResult eight = duel(k, 8);
        EXPECT_GT(one.redLost, 0.0f);
        EXPECT_GT(one.blueLost, 0.0f);
        EXPECT_EQ(one.redLost, eight.redLost);
        EXPECT_EQ(one.blueLost, eight.blueLost);
        if (k.launcher) {
            EXPECT_EQ(one.roundsLeft, 0u) << "both stored rounds were launched";
        }
        EXPECT_FALSE(one.dump.empty());
        EXPECT_EQ(one.dump, eight.dump);
    }
}

// The interplanetary shot: a round fired from one planet at a unit on a
// second planet 800 away climbs out, crosses as a celestial body, comes in
// above its target on the other planet, dives onto it and hurts it, the same
// at one and at eight threads.
constexpr const char* kTransferAmmo = "/qv/ammo/duel_test_transfer_ammo.json";
constexpr const char* kTransferBody = "/qv/units/duel_test_transfer_body.json";

struct TransferWorld {
    explicit TransferWorld(int threads) : h(options(threads))
    {
        red = h.addArmy("red");
        blue = h.addArmy("blue");
        shooter = h.spawnUnit(red, kTransferBody, ground(0, 0), true, 0);
        target = h.spawnUnit(blue, kTransferBody, ground(0, 0), true, 1);
        EXPECT_TRUE(shooter && target);
    }
    static SimHarnessOptions options(int threads)
    {
        SimHarnessOptions o = unittest::unitWorld(threads);
        PlanetConfig second = o.planets.front();
        second.name = "second";
        second.position = ky::Vec3<float>{20000.0f, 800.0f, 0.0f};  // in the orbital plane: apart in the star system too
        o.planets.push_back(second);
        o.files.emplace_back(kTransferAmmo, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Seeking", "damage": 25,
            "initial_velocity": 100, "max_velocity": 100, "turn_rate": 720, "interplanetary_type": "System",
            "system_velocity_multiplier": 20,
            "physics": {"radius": 0.5, "gravity_scalar": 0}})");
        o.files.emplace_back(kTransferBody, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 100,
            "build_metal_cost": 50, "mesh_bounds": [4, 4, 4], "physics": {"radius": 2}})");
        return o;
    }
    // A round launched by the shooter, 5 above it, at the target.
    ky::Ref<SimProjectile> fire()
    {
        SimWorld& w = h.world();
        const AmmoSpec* spec = loadSpec<AmmoSpec>(*w.services->specLib, kTransferAmmo, nullptr);
        const ky::Vec3<float> up = ky::normalize(shooter->getCurrentPosition());
        const ky::Vec3<float> from = shooter->getCurrentPosition() + up * 5.0f;
        const TargetMessage aim = target->getTarget();
        ky::Ref<SimProjectile> p = SimProjectile::create(&w, w.planets[0].get(), red, w.now(), spec, aim, from,
                                                         ky::Quat<float>::fromTo(spec->local_forward, up), true, true);
        p->launch(aim, spec->initial_velocity, w.now());
        return p;
    }
    float targetHealth() { return target->unitHistory().health.sample(float(h.world().now())); }

    SimHarness h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
    SimUnit* shooter = nullptr;
    SimUnit* target = nullptr;
};

struct TransferResult {
    std::string dump;
    bool leftPlanet = false;   // "planet" read -1 on the way
    bool arrived = false;      // came down on the target planet and detonated there
    float arrivalHeight = 0;   // its first height over the target planet's centre, at its arrival point
    float targetLost = 0;      // health the target lost
    float detonationMiss = 0;  // from the target's centre
};

TransferResult transferDuel(int threads)
{
    TransferWorld tw(threads);
    TransferResult r;
    if (!tw.shooter || !tw.target)
        return r;
    SimHarness& h = tw.h;
    SimWorld& w = h.world();
    h.tick(3);
    ky::Ref<SimProjectile> p = tw.fire();
    EXPECT_NE(dynamic_cast<ProjectileInterplanetaryMotion*>(p->motion()), nullptr);
    bool onTarget = false;
    for (int i = 0; i < 1500 && !p->isShutDown(); ++i) {
        h.tick(1);
        r.leftPlanet = r.leftPlanet || p->projectileHistory().planet.sample(float(w.now())) == SimProjectile::kNoEntity;
        const bool wasOn = onTarget;
        onTarget = p->planet() == w.planets[1].get();
        if (onTarget && !wasOn) {
            r.arrivalHeight = ky::length(p->getPosition(w.now()));
            // Straight above the target: the direction of its aim point.
            EXPECT_GT(ky::dot(ky::normalize(p->getPosition(w.now())), ky::normalize(p->aimPoint())), 0.999f);
        }
    }
    r.arrived = onTarget && p->isDetonated();
    const ky::Vec3<float> end = p->getPosition(w.now());
    r.detonationMiss = ky::length(end - tw.target->getCurrentPosition());
    h.tick(2);
    r.targetLost = 100 - tw.targetHealth();
    r.dump = h.dump();
    return r;
}

TEST(WeaponDuel, AnInterplanetaryRoundCrossesToTheOtherPlanetAndHurtsItsTarget)
{
    const TransferResult one = transferDuel(1);
    EXPECT_TRUE(one.leftPlanet);
    EXPECT_TRUE(one.arrived);
    EXPECT_NEAR(one.arrivalHeight, 100 + 400, 1.0f) << "at the point its transfer was aimed at";
    EXPECT_EQ(one.targetLost, 25.0f) << "the direct hit's damage";
    EXPECT_LT(one.detonationMiss, 5.0f);
    const TransferResult eight = transferDuel(8);
    EXPECT_EQ(eight.targetLost, one.targetLost);
    EXPECT_EQ(one.dump, eight.dump);
}

TEST(WeaponDuel, ARoundComingDownTestsNoPathFromTheStarSystem)
{
    // In the tick of its arrival a round's "pos" runs from a point of the
    // star system to its arrival point on the planet. Read as a path on the
    // planet, that line would cross whatever stands on it: arrive just past
    // the target, on the line from the round's star-system position.
    TransferWorld tw(1);
    ASSERT_TRUE(tw.shooter && tw.target);
    SimHarness& h = tw.h;
    SimWorld& w = h.world();
    h.tick(3);
    ky::Ref<SimProjectile> p = tw.fire();
    for (int i = 0; i < 200 && p->planet(); ++i)
        h.tick(1);
    h.tick(1);  // the star system has written its first stretch
    CelestialBody* body = p->celestialBody();
    ASSERT_NE(body, nullptr) << "in the star system";
    const ky::Vec3<float> F = p->getPosition(w.now());
    const ky::Vec3<float> U = tw.target->getCurrentPosition();
    body->mTargetLocation = U + ky::normalize(U - F) * 6.0f;
    body->setGravWell(w.planets[1]->getCelestialBody());
    body->mArrived = 1;
    h.tick(1);
    ASSERT_EQ(p->planet(), w.planets[1].get()) << "came down in that tick";
    EXPECT_FALSE(p->isDetonated());
    EXPECT_EQ(tw.targetHealth(), 100.0f) << "nothing was hit on the way in";
}

}  // namespace

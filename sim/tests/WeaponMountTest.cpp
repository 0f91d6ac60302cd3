// A weapon's mount and ammunition on real units of a harness world: the aim
// bone and several muzzle bones read from the unit model's skeleton (parent
// chains, turned bones, names that end the list), a shot from every muzzle,
// and the ammunition that follows the layer the unit is on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimTestSupport.h"
#include "UnitTestSupport.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "vorl/resources/VexaRecords.h"

namespace {

using unittest::ground;
using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

constexpr const char* kModel = "/qv/units/mount_test_gunner.vexa";
constexpr const char* kShell = "/qv/ammo/mount_test_shell_ammo.json";  // for the ground
constexpr const char* kFlak = "/qv/ammo/mount_test_flak_ammo.json";    // for the air
constexpr const char* kMissing = "/qv/ammo/mount_test_missing_ammo.json";
constexpr const char* kSwitcher = "/qv/tools/mount_test_switcher.json";
constexpr float kHalfTurn = 0.70710678f;  // sin and cos of 45 degrees: a quarter turn about +z

// The turret stands 3 up, turned a quarter turn; its barrel 2 along the
// turret's x and turned once more, with two muzzles on it; a third muzzle
// sits on top of the turret.
std::vector<vorl::AnimBone> gunnerSkeleton()
{
    return {skeletonBone("bone_root", -1, 0, 0, 0),
            skeletonBone("bone_turret", 0, 0, 0, 3, kHalfTurn, kHalfTurn),
            skeletonBone("bone_barrel", 1, 2, 0, 0, kHalfTurn, kHalfTurn),
            skeletonBone("muzzle_left", 2, 0, 1, 0),
            skeletonBone("muzzle_right", 2, 0, -1, 0),
            skeletonBone("muzzle_top", 1, 0, 0, 1)};
}

SimHarnessOptions mountWorld()
{
    SimHarnessOptions o = unittest::unitWorld();
    o.files.emplace_back(kShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "initial_velocity": 50, "max_velocity": 50, "lifetime": 2, "damage": 10})");
    o.files.emplace_back(kFlak, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "initial_velocity": 80, "max_velocity": 80, "lifetime": 2, "damage": 10})");
    o.files.emplace_back(kSwitcher, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 50,
        "yaw_range": 180, "pitch_range": 90, "rate_of_fire": 1, "target_layers": ["WL_AnyGround", "WL_Air"], "ammo_id": [
        {"layer": "WL_LandHorizontal", "id": ")") + kShell + R"("}, {"layer": "WL_Air", "id": ")" + kFlak +
                                    R"("}, {"layer": "WL_Orbital", "id": ")" + kMissing + R"("}]})");
    return o;
}

struct MountWorld {
    MountWorld() : h(mountWorld())
    {
        h.content().writeSkeletonModel(kModel, gunnerSkeleton());
        red = h.addArmy("red");
    }

    // A gunner whose one weapon has this aim bone and these muzzle bones (a
    // JSON value, or null for none), firing from up to three muzzles.
    SimWeapon* gunner(const std::string& aimBone, const std::string& muzzles, const char* tool = kSwitcher)
    {
        const std::string path = "/qv/units/mount_test_gunner_" + std::to_string(++units) + ".json";
        std::string entry = std::string(R"({"spec_id": ")") + tool + R"(", "aim_bone": ")" + aimBone +
                            R"(", "projectiles_per_fire": 3)";
        if (muzzles != "null")
            entry += R"(, "muzzle_bone": )" + muzzles;
        entry += "}";
        h.content().write(path, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"],
            "max_health": 100, "build_metal_cost": 50, "physics": {"radius": 1}, "mesh_bounds": [2, 2, 2],
            "model": {"filename": ")") + kModel + R"("}, "tools": [)" + entry + "]}");
        unit = h.spawnUnit(red, path, ground(0, 0), true);
        EXPECT_NE(unit, nullptr);
        if (!unit || unit->tools().empty())
            return nullptr;
        return unit->tools()[0]->asWeapon();
    }

    SimHarness h;
    SimArmy* red = nullptr;
    SimUnit* unit = nullptr;
    int units = 0;
};

void expectNear(const V3& a, const V3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
}

TEST(WeaponMount, MuzzleBonesFromTheSkeleton)
{
    // The barrel stands at (0, 2, 3) turned a half turn, so muzzle_left is at
    // (0, 1, 3), muzzle_right at (0, 3, 3) and muzzle_top at (0, 0, 4); seen
    // from the turret (turned a quarter turn) they lie along its x and z.
    const V3 left{1, 0, 0}, right{3, 0, 0}, top{0, 0, 1}, none{};
    struct Case {
        const char* name;
        const char* aim;
        const char* muzzles;
        std::vector<V3> offsets;
        const char* log;  // a line the case logs, or null
    } cases[] = {
        {"three muzzles", "bone_turret", R"(["muzzle_left", "muzzle_right", "muzzle_top"])", {left, right, top},
         nullptr},
        {"null ends the list", "bone_turret", R"(["muzzle_left", "null", "muzzle_right"])", {left, none}, nullptr},
        {"so does NULL", "bone_turret", R"(["muzzle_left", "NULL", "muzzle_top"])", {left, none}, nullptr},
        {"an empty name too", "bone_turret", R"(["muzzle_right", ""])", {right, none}, nullptr},
        {"a missing bone ends it with a message", "bone_turret", R"(["muzzle_top", "nowhere", "muzzle_left"])",
         {top, none}, "Unable to find bone [nowhere] for weapon [/qv/tools/mount_test_switcher.json] on unit ["},
        {"no muzzle bones: the aim bone itself", "bone_turret", "null", {none}, nullptr},
        {"one name", "bone_turret", R"("muzzle_right")", {right}, nullptr},
        // Without its aim bone the mount is the model's origin, unturned.
        {"a missing aim bone", "bone_nowhere", R"(["muzzle_left"])", {V3{0, 1, 3}},
         "Unable to find bone [bone_nowhere] for weapon [/qv/tools/mount_test_switcher.json] on unit ["},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MountWorld w;
        simtest::LogCapture log;
        SimWeapon* weapon = w.gunner(c.aim, c.muzzles);
        ASSERT_NE(weapon, nullptr);
        const std::vector<V3>& offsets = weapon->muzzleOffsets();
        ASSERT_EQ(offsets.size(), c.offsets.size());
        for (size_t i = 0; i < offsets.size(); ++i) {
            SCOPED_TRACE(i);
            expectNear(offsets[i], c.offsets[i]);
        }
        if (c.log) {
            EXPECT_EQ(log.count(c.log), 1);
            continue;
        }
        expectNear(weapon->aimBonePosition(), V3{0, 0, 3});
        expectNear(Q::rotate(weapon->aimBoneOrientation(), V3{1, 0, 0}), V3{0, 1, 0});
    }
}

// One projectile from each muzzle per call, each from where its muzzle is,
// and the next call starts at the first muzzle again. The weapon has not
// turned yet: its aim is the aim bone's own.
TEST(WeaponMount, EveryMuzzleFiresOncePerCall)
{
    MountWorld w;
    SimWeapon* weapon = w.gunner("bone_turret", R"(["muzzle_left", "muzzle_right", "muzzle_top"])");
    ASSERT_NE(weapon, nullptr);
    ASSERT_NE(weapon->ammoSpec(), nullptr);
    const V3 at = w.unit->getCurrentPosition();
    TargetMessage target;
    target.planetId = w.h.world().planets[0]->id();
    target.position = at + V3{0, -20, 0};
    weapon->setTarget(target);
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        const int32_t t = w.h.world().now() + 100 + call * 5000;
        const uint32_t first = w.h.world().nextEntityId();
        ASSERT_TRUE(weapon->tryFire(t));
        EXPECT_EQ(weapon->muzzleIndex(), 0u) << "three muzzles, three shots";
        const Q turn = w.unit->getCurrentOrientation();
        const V3 mount = w.unit->getPosition(t);
        for (uint32_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            SimEntity* e = w.h.world().getEntity(first + i);
            SimProjectile* p = e ? e->asProjectile() : nullptr;
            ASSERT_NE(p, nullptr);
            const V3 muzzle = weapon->aimBonePosition() + Q::rotate(weapon->aimBoneOrientation(),
                                                                    weapon->muzzleOffsets()[i]);
            expectNear(p->getPosition(t), mount + Q::rotate(turn, muzzle));
        }
        EXPECT_EQ(w.h.world().getEntity(first + 3), nullptr) << "no fourth shot";
    }
}

TEST(WeaponMount, AmmunitionFollowsTheUnitsLayer)
{
    MountWorld w;
    simtest::LogCapture log;
    SimWeapon* weapon = w.gunner("bone_turret", "null");
    ASSERT_NE(weapon, nullptr);
    DynamicObj* body = w.unit->dynamicObj();
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->worldLayer, WL_LandHorizontal);
    EXPECT_EQ(weapon->ammoLayers(), WL_LandHorizontal | WL_Air | WL_Orbital);
    TargetMessage near;
    near.planetId = w.h.world().planets[0]->id();
    near.position = w.unit->getCurrentPosition() + V3{0, -10, 0};
    // A weapon turns only while it holds its tick registration: one with a target.
    weapon->setTarget(near);
    ASSERT_TRUE(weapon->hasTickRegistration());

    struct Step {
        const char* name;
        int32_t layer;      // the body's layer from now on
        bool byTurn;        // the weapon notices at its turn, else at a reach test
        const char* ammo;   // the ammunition afterwards, or null
        float velocity;     // the muzzle velocity afterwards
    } steps[] = {
        {"on the ground", WL_LandHorizontal, true, kShell, 50},
        {"lifted into the air", WL_Air, true, kFlak, 80},
        {"no body layer yet: keeps what it had", 0, true, kFlak, 80},
        // The orbital entry names no loadable file: disarmed, the velocity kept.
        {"in orbit", WL_Orbital, true, nullptr, 80},
        {"back on the ground, seen by a reach test", WL_LandHorizontal, false, kShell, 50},
        // No entry for the sea floor at all: disarmed, the velocity 0.
        {"on the sea floor", WL_Seafloor, false, nullptr, 0},
    };
    int32_t t = w.h.world().now();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // A body not placed yet has layer 0; no physics grid takes it, so it
        // is only shown to the weapon, for its turn.
        const int32_t placed = body->worldLayer;
        if (s.layer != 0)
            body->setWorldLayer(s.layer);
        else
            body->worldLayer = 0;
        const AmmoSpec* before = weapon->ammoSpec();
        if (s.byTurn) {
            weapon->turn(t, t + 100);
            t += 100;
            if (s.layer == 0)
                body->worldLayer = placed;
        } else {
            EXPECT_EQ(weapon->ammoSpec(), before) << "nothing changes before the weapon looks";
            EXPECT_EQ(weapon->canReachTarget(near), s.ammo != nullptr);
        }
        if (s.ammo) {
            ASSERT_NE(weapon->ammoSpec(), nullptr);
            EXPECT_EQ(weapon->ammoSpec()->id, s.ammo);
        } else {
            EXPECT_EQ(weapon->ammoSpec(), nullptr);
            EXPECT_FALSE(weapon->canReachTarget(near)) << "a disarmed weapon reaches nothing";
        }
        EXPECT_EQ(weapon->muzzleVelocity(), s.velocity);
    }
    EXPECT_EQ(log.count(std::string("Failed to load ammoSpec: ") + kMissing), 1);
    body->setWorldLayer(WL_LandHorizontal);
}

}  // namespace

// Projectiles that carry units: a factory builds a flier inside a rocket
// (its deploy projectile) that launches with it, climbs and lets it go
// aloft; a unit cannon stores a walker in a shell and fires it, and the
// shell sets it down at the target when it hits. While carried, the unit
// hangs on the projectile's bone: its place is the bone's.
#include <gtest/gtest.h>

#include <string>

#include "SimTestSupport.h"
#include "UnitTestSupport.h"
#include "history/ProjectileHistory.h"
#include "history/UnitHistory.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/SimOrder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/testing/TestContent.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/SimUnit.h"
#include "sim/units/Transporter.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "vorl/resources/VexaRecords.h"

namespace {

using unittest::ground;
using V3 = ky::Vec3<float>;

constexpr const char* kArm = "/qv/tools/carrier_test_arm.json";
constexpr const char* kRocket = "/qv/ammo/carrier_test_rocket.json";
constexpr const char* kShell = "/qv/ammo/carrier_test_shell.json";
// Neither this model nor kCannonModel is among the files carrierWorld() lists; the CarrierWorld
// constructor writes both.
constexpr const char* kCarrierModel = "/qv/ammo/carrier_test_carrier.vexa";
constexpr const char* kLauncher = "/qv/units/carrier_test_launcher.json";  // deploys fliers in rockets
constexpr const char* kCannon = "/qv/units/carrier_test_cannon.json";      // stores walkers in shells
constexpr const char* kCannonModel = "/qv/units/carrier_test_cannon.vexa";
constexpr const char* kCannonGun = "/qv/tools/carrier_test_cannon_gun.json";
constexpr const char* kFlier = "/qv/units/carrier_test_flier.json";
constexpr const char* kWalker = "/qv/units/carrier_test_walker.json";

// The spec of a unit that can be carried. Its size of 1 fills a carrier's capacity of 1, its
// UNITTYPE_Tank matches the factories' buildable_types, and its "carried" offset is the one the
// carriers name. expectOnTheBone() repeats the 0.5 of that offset, so the two change together.
std::string rider(const char* navigation)
{
    return std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 100,
        "build_metal_cost": 20, "mesh_bounds": [2, 2, 2], "physics": {"radius": 1},
        "command_caps": ["ORDER_Move"], "attachable": {"offsets": {"carried": [0, 0, 0.5]}},
        "transportable": {"size": 1}, "navigation": {"type": ")") + navigation + R"(", "move_speed": 20}})";
}

// The carriers: a hold on "bone_hold" of their model.
std::string carrier(const std::string& flight)
{
    // `flight` is pasted in as bare JSON members between a comma and the closing brace, so it must
    // hold at least one member and neither start nor end with a comma.
    return std::string(R"({"ammo_type": "AMMO_Projectile", "lifetime": 30, "physics": {"radius": 1, "gravity_scalar": 0},
        "model": {"filename": ")") + kCarrierModel + R"("}, "attachable": {},
        "transporter": {"capacity": 1, "transporter_attach_bone": "bone_hold", "transportable_attach_offset": "carried"}, )" + flight + "}";
}

SimHarnessOptions carrierWorld()
{
    SimHarnessOptions o = unittest::unitWorld(1);
    o.files.emplace_back(kArm, R"({"tool_type": "TOOL_BuildArm", "construction_demand": {"energy": 0, "metal": 20},
        "max_range": 50})");
    // Straight up to 60 above the ground, then it lets the flier go.
    o.files.emplace_back(kRocket, carrier(R"("flight_type": "Staged", "initial_velocity": 20, "max_velocity": 30,
        "stages": [{"apply_thrust": true, "ignores_gravity": true, "ignores_LOS": true, "rotates_to_velocity": true,
                    "stage_turn_rate": 720, "stage_change_height": 60},
                   {"release_payload": true, "die_here": true}])"));
    // Toward its target, letting the walker down where it hits.
    o.files.emplace_back(kShell, carrier(R"("flight_type": "Staged", "initial_velocity": 25, "max_velocity": 25,
        "collision_check": "Ground", "stages": [{"apply_thrust": true, "ignores_gravity": true, "ignores_LOS": true,
        "rotates_to_velocity": true, "stage_turn_rate": 720, "release_payload_on_impact": true}])"));
    // The "factory" ammo source goes with the cannon's store_units: the gun fires the shell that
    // the factory has loaded, with the walker in it.
    o.files.emplace_back(kCannonGun, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 300, "rate_of_fire": 1,
        "yaw_range": 360, "pitch_range": 90, "yaw_rate": 720, "pitch_rate": 720, "ammo_source": "factory",
        "target_layers": ["WL_LandHorizontal"], "ammo_id": ")") + kShell + R"("})");
    // The members both factories share. As in carrier(), `more` follows a comma and must not be
    // empty.
    auto structure = [](const std::string& more) {
        return std::string(R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Factory"], "max_health": 500,
            "build_metal_cost": 200, "buildable_types": "Tank", "mesh_bounds": [6, 6, 4],
            "physics": {"type": "Structure", "radius": 3}, "factory_cooldown_time": 0.5, )") + more + "}";
    };
    // No store_units and no weapon here: the rocket leaves by itself once its flier is built.
    o.files.emplace_back(kLauncher, structure(std::string(R"("command_caps": ["ORDER_FactoryBuild"],
        "factory": {"deploy_projectile": ")") + kRocket + R"("}, "tools": [{"spec_id": ")" + kArm + R"("}])"));
    // With store_units the loaded shell stays in the cannon until an attack order fires it. The
    // spawn point has to be a bone of kCannonModel.
    o.files.emplace_back(kCannon, structure(std::string(R"("command_caps": ["ORDER_FactoryBuild", "ORDER_Attack"],
        "model": {"filename": ")") + kCannonModel + R"("},
        "factory": {"store_units": true, "deploy_projectile": ")" + kShell + R"(", "spawn_points": ["bone_slot"]},
        "tools": [{"spec_id": ")" + kArm + R"("}, {"spec_id": ")" + kCannonGun + R"(", "primary_weapon": true}])"));
    o.files.emplace_back(kFlier, rider("air"));
    o.files.emplace_back(kWalker, rider("land-small"));
    o.files.emplace_back("/qv/units/unit_list.json", std::string(R"({"units": [")") + kLauncher + R"(", ")" + kCannon +
                                                          R"(", ")" + kFlier + R"(", ")" + kWalker + R"("]})");
    return o;
}

struct CarrierWorld {
    CarrierWorld() : h(carrierWorld())
    {
        // Bones are given with their parent's index, -1 for the root. The hold lies 1 below the
        // root, so with no rotation a rider sits 1.5 below it, the offset of 0.5 included.
        h.content().writeSkeletonModel(kCarrierModel, {skeletonBone("bone_root", -1, 0, 0, 0),
                                                       skeletonBone("bone_hold", 0, 0, 0, -1)});
        h.content().writeSkeletonModel(kCannonModel, {skeletonBone("bone_root", -1, 0, 0, 0),
                                                      skeletonBone("bone_slot", 0, 0, 0, 4)});
        red = h.addArmy("red");
        h.spawnUnit(red, unittest::kCommander, ground(-40, -40), true);  // the income
    }
    // The unit of this spec with the highest id, taken as the one made last, or null when there is
    // none. Units still under construction count, which is how the tests find one two ticks after
    // ordering it.
    SimUnit* newest(const char* path)
    {
        SimUnit* found = nullptr;
        for (const auto& e : h.world().liveEntities)
            if (SimUnit* u = e->asUnit(); u && u->spec()->id == path && (!found || u->id() > found->id()))
                found = u;
        return found;
    }
    // Null for a null unit, for one that hangs on nothing and for one whose parent is no
    // projectile. The tests read null as "let go", which says nothing of whether the unit lives,
    // so they check isDead() as well.
    SimProjectile* carrierOf(SimUnit* u)
    {
        SimAttachable* a = u ? u->attachable() : nullptr;
        return a && a->parent() ? a->parent()->asProjectile() : nullptr;
    }
    // While carried, the unit's place is its parent's bone less the named offset.
    void expectOnTheBone(SimUnit* u, SimProjectile* p)
    {
        // Bone and unit are sampled at the same time, as a moving carrier would otherwise put them
        // apart.
        const int32_t t = h.world().now();
        ky::Mat4 bone;
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(p->getBoneWorldTransform(t, "bone_hold", bone));
        // Passing the offset through the bone's transform turns it with the carrier, so the check
        // also holds for a tilted projectile.
        const V3 expected = bone.transformPoint(V3{0, 0, -0.5f});
        EXPECT_LT(ky::length(u->getPosition(t) - expected), 1e-3f);
    }
    template <class Fn> bool tickUntil(int limit, Fn done)
    {
        // The condition is tested before each tick, so one that already holds costs no tick. It is
        // called once more for the result, so it must have no side effects.
        for (int i = 0; i < limit && !done(); ++i)
            h.tick(1);
        return done();
    }

    SimHarness h;
    SimArmy* red = nullptr;
};

TEST(CarrierProjectile, AFactoryDeploysAFlierInARocketThatLetsItGoAloft)
{
    CarrierWorld w;
    SimUnit* launcher = w.h.spawnUnit(w.red, kLauncher, ground(0, 0), true);
    ASSERT_NE(launcher, nullptr);
    w.h.world().issueFactoryBuild({launcher}, kFlier, false, 1);
    w.h.tick(2);
    SimUnit* flier = w.newest(kFlier);
    ASSERT_NE(flier, nullptr);
    SimProjectile* rocket = w.carrierOf(flier);
    ASSERT_NE(rocket, nullptr) << "built in the rocket's hold";
    ASSERT_NE(rocket->transporter(), nullptr);
    EXPECT_EQ(rocket->transporter()->cargo().size(), 1u);
    EXPECT_EQ(flier->unitHistory().attachParent.sample(w.h.world().now()), rocket->id());
    w.expectOnTheBone(flier, rocket);
    // Kept because the rocket may be gone from the world by the end of the test, when only its id
    // can still be looked up.
    const uint32_t rocketId = rocket->id();

    ASSERT_TRUE(w.tickUntil(300, [&] { return rocket->isLaunched(); })) << "launched once the flier is built";
    ASSERT_TRUE(flier->isFullyBuilt());
    w.h.tick(5);
    // At its top speed of 30 the rocket climbs at most 15 in five ticks of 0.1 s, far short of the
    // 60 where it lets go. Should the flier be off already, these checks are skipped.
    if (w.carrierOf(flier)) {
        w.expectOnTheBone(flier, rocket);
        // Positions are measured from the planet's centre, so their lengths compare heights.
        EXPECT_GT(ky::length(flier->getCurrentPosition()), ky::length(launcher->getCurrentPosition()))
            << "it climbs with the rocket";
    }
    ASSERT_TRUE(w.tickUntil(300, [&] { return !w.carrierOf(flier); })) << "the rocket let it go";
    EXPECT_FALSE(flier->isDead());
    ASSERT_NE(flier->dynamicObj(), nullptr);
    EXPECT_EQ(flier->dynamicObj()->worldLayer, WL_Air);
    // The history must record the release too, not keep the rocket's id.
    EXPECT_EQ(flier->unitHistory().attachParent.sample(w.h.world().now()), SimProjectile::kNoEntity);
    // The lookup comes first: `rocket` is a plain pointer, read only while the world still has the
    // entity.
    EXPECT_TRUE(w.tickUntil(50, [&] { return w.h.world().getEntity(rocketId) == nullptr || rocket->isShutDown(); }))
        << "the rocket ends where it released its cargo";
    w.h.tick(20);
    EXPECT_FALSE(flier->isDead()) << "the flier lives on";
}

TEST(CarrierProjectile, ACannonFiresAStoredWalkerThatLandsAtTheTarget)
{
    CarrierWorld w;
    SimUnit* cannon = w.h.spawnUnit(w.red, kCannon, ground(0, 0), true);
    ASSERT_NE(cannon, nullptr);
    w.h.world().issueFactoryBuild({cannon}, kWalker, false, 1);
    w.h.tick(2);
    SimUnit* walker = w.newest(kWalker);
    ASSERT_NE(walker, nullptr);
    // These references keep walker and shell readable after either has left the world, so that
    // isDead() and isLaunched() can still be asked.
    ky::Ref<SimUnit> heldWalker(walker);
    ky::Ref<SimProjectile> shell(w.carrierOf(walker));
    ASSERT_NE(shell.get(), nullptr) << "built in the shell's hold";
    // Done building: an order now stops nothing under construction.
    ASSERT_TRUE(w.tickUntil(300, [&] { return walker->isFullyBuilt() && (cannon->status & SimUnit::kIdle) != 0; }))
        << "stored, loaded, in the cannon";
    // The stored object is the shell, not the walker inside it.
    EXPECT_EQ(cannon->getReadyStoredObject(), static_cast<SimEntity*>(shell.get()));
    EXPECT_FALSE(shell->isLaunched());
    w.expectOnTheBone(walker, shell.get());

    TargetMessage target;
    target.planetId = w.h.world().planets[0]->id();
    // Well within the gun's range of 300; at a speed of 25 the shell needs some 3.2 s, or 32
    // ticks, for the 80.
    target.position = ground(80, 0);
    target.data.setSpot();
    ASSERT_TRUE(w.h.world().issueTargetOrder(OrderKind::Attack, {cannon}, target, false));
    ASSERT_TRUE(w.tickUntil(100, [&] { return shell->isLaunched(); })) << "the cannon fires its stored shell";
    ASSERT_TRUE(w.tickUntil(300, [&] { return !w.carrierOf(walker); })) << "the shell hit and set it down";
    EXPECT_FALSE(walker->isDead());
    const V3 at = walker->getCurrentPosition();
    // Comparing directions leaves height out: a walker straight above the target gives 0.
    // Directions 0.05 apart at 300 from the centre give 15, which passes.
    const float along = ky::length(ky::normalize(at) - ky::normalize(target.position)) * ky::length(at);
    EXPECT_LT(along, 20.0f) << "near the target";
    w.h.tick(20);
    EXPECT_FALSE(walker->isDead()) << "the walker lives on";
    // Firing used up the only stored shell, and nothing else was ordered.
    EXPECT_EQ(cannon->getReadyStoredObject(), nullptr);
}

}  // namespace

// What a weapon may aim at, on real units of a harness world (one small
// planet): the layer and unit-type filters of its targets, the firing arcs
// around the mount's forward, and features in reach like units are.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "UnitTestSupport.h"
#include "ky/Quat.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/features/SimFeature.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/SpecCallbacks.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "vorl/resources/VexaRecords.h"

namespace {

using unittest::ground;
using V3 = ky::Vec3<float>;

// The gunner spec lists no tools, so a gunner carries no weapon of its own; each test attaches one
// built by weapon().
constexpr const char* kGunner = "/qv/units/targeting_test_gunner.json";
constexpr const char* kTank = "/qv/units/targeting_test_tank.json";
constexpr const char* kBot = "/qv/units/targeting_test_bot.json";
// Same footprint and radius as the tank but twenty times as high, which lifts the centre of its
// box far above the horizon of a unit standing close by.
constexpr const char* kTall = "/qv/units/targeting_test_tall.json";  // a body 40 high
constexpr const char* kShell = "/qv/ammo/targeting_test_shell_ammo.json";
constexpr const char* kRock = "/qv/features/targeting_test_rock.json";
constexpr const char* kRockModel = "/qv/features/targeting_test_rock.vexa";
// Radians per degree: multiplying turns degrees into radians for sin and cos (40 becomes about
// 0.698), dividing turns the radians of angleBetween back into degrees.
constexpr float kDeg = 0.017453292f;

// Each test builds its own world. Weapons from weapon() keep working on h's world and on a unit in
// it, so they must go before this object does; the tests get that by declaring them after it.
struct TargetingWorld {
    TargetingWorld() : h(options())
    {
        // The rock spec names this model file, so it is written, with an empty bone list, before a
        // test creates a feature from that spec.
        h.content().writeSkeletonModel(kRockModel, {});
        red = h.addArmy("red");
        blue = h.addArmy("blue");
    }

    // Static because it runs in the initialiser of h, before the other members have their values.
    // The specs and the unit list are thus in the harness's files from the start.
    static SimHarnessOptions options()
    {
        SimHarnessOptions o = unittest::unitWorld();
        // Shared by gunner, tank and bot, so tank and bot differ in nothing but their unit type,
        // and a different answer for the two can come from the type filter alone.
        const std::string body = R"("max_health": 100, "build_metal_cost": 50, "physics": {"radius": 1},
            "mesh_bounds": [2, 2, 2])";
        o.files.emplace_back(kGunner, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], )" + body + "}");
        o.files.emplace_back(kTank, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], )" + body + "}");
        o.files.emplace_back(kBot, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Bot"], )" + body + "}");
        o.files.emplace_back(kTall, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 100,
            "build_metal_cost": 50, "physics": {"radius": 1}, "mesh_bounds": [2, 2, 40]})");
        o.files.emplace_back(kShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
            "initial_velocity": 50, "max_velocity": 50, "lifetime": 2, "damage": 10})");
        o.files.emplace_back(kRock, std::string(R"({"model": {"filename": ")") + kRockModel +
                                        R"("}, "feature_types": ["Reclaimable"], "metal_value": 5})");
        o.files.emplace_back("/qv/units/unit_list.json", std::string(R"({"units": [")") + kGunner + R"(", ")" +
                                                             kTank + R"(", ")" + kBot + R"(", ")" + kTall +
                                                             R"("]})");
        return o;
    }

    // A weapon of the tool spec written now under a fresh path (members
    // without the braces), on `unit`.
    std::unique_ptr<SimWeapon> weapon(SimUnit* unit, const std::string& members)
    {
        // The counter goes up before use, giving targeting_test_1.json, targeting_test_2.json and
        // so on. No two calls share a path, so a call cannot pick up the spec of an earlier one.
        const std::string path = "/qv/tools/targeting_test_" + std::to_string(++tools) + ".json";
        // The members are spliced in after "ammo_id" and a comma, so they must be non-empty and
        // end without a comma: "max_range": 5 becomes the last member of the finished object.
        h.content().write(path, std::string(R"({"tool_type": "TOOL_Weapon", "ammo_id": ")") + kShell + "\", " +
                                    members + "}");
        const ToolSpec* spec = loadSpec<ToolSpec>(*h.world().services->specLib, path, nullptr);
        EXPECT_NE(spec, nullptr) << members;
        // The entry carries just the spec id and names no aim or muzzle bone. The weapon is not
        // put among the unit's tools here; the caller owns it and drives it by hand.
        UnitToolEntry entry;
        entry.spec_id = spec->id;
        auto w = std::make_unique<SimWeapon>(&h.world(), unit, spec, entry);
        // A weapon without ammunition reaches nothing, so without this check the cases that expect
        // a refusal could pass for the wrong reason.
        EXPECT_NE(w->ammoSpec(), nullptr);
        return w;
    }

    SimUnit* spawn(const char* spec, SimArmy* army, const V3& at)
    {
        SimUnit* u = h.spawnUnit(army, spec, at, true);
        EXPECT_NE(u, nullptr) << spec;
        return u;
    }

    SimHarness h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
    int tools = 0;
};

TEST(WeaponTargeting, LayerAndUnitTypeFilters)
{
    TargetingWorld w;
    SimUnit* gunner = w.spawn(kGunner, w.red, ground(0, 0));
    SimUnit* tank = w.spawn(kTank, w.blue, ground(10, 0));
    SimUnit* bot = w.spawn(kBot, w.blue, ground(-10, 0));
    SimUnit* dead = w.spawn(kTank, w.blue, ground(0, 10));
    w.h.tick(2);
    // Ten times the unit's maximum health of 100, so the blow is fatal whatever small change the
    // ticks before it made.
    dead->adjustHealth(&w.h.world(), -1000, w.h.world().now());
    w.h.tick(1);
    ASSERT_TRUE(tank->dynamicObj() && bot->dynamicObj());
    ASSERT_TRUE(dead->isDead());
    // The table's expectations rest on this layer: were the tank on another one, the rows would
    // test something else than they say.
    ASSERT_EQ(tank->dynamicObj()->worldLayer, WL_LandHorizontal);
    // An excluded type wins over a matching layer. In the exclusions "|" joins types and "-" takes
    // one away: "Mobile - Bot" covers mobile units that are not bots, so the bot stays a valid
    // target although it is mobile. The last row repeats the first row's filter on a dead tank, so
    // the refusal there comes from its death.
    struct Case {
        const char* tool;
        SimUnit* target;
        bool allowed;
    } cases[] = {
        {R"("target_layers": ["WL_LandHorizontal"])", tank, true},
        {R"("target_layers": ["WL_Air"])", tank, false},
        {R"("target_layers": ["WL_Air", "WL_Orbital"])", bot, false},
        {R"("target_layers": ["WL_AnyGround"])", bot, true},
        {R"("target_layers": ["WL_LandHorizontal"], "exclude_unit_types": "Tank")", tank, false},
        {R"("target_layers": ["WL_LandHorizontal"], "exclude_unit_types": "Tank")", bot, true},
        {R"("target_layers": ["WL_LandHorizontal"], "exclude_unit_types": "Tank | Bot")", bot, false},
        {R"("target_layers": ["WL_LandHorizontal"], "exclude_unit_types": "Mobile - Bot")", bot, true},
        {R"("target_layers": ["WL_LandHorizontal"])", dead, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        SCOPED_TRACE(c.target->spec()->id);
        // The targets stand about 10 away against a range of 50, and a yaw range of 180 with a
        // pitch range of 90 switches the arc tests off.
        auto weapon = w.weapon(gunner, std::string(R"("max_range": 50, "yaw_range": 180, "pitch_range": 90, )") + c.tool);
        EXPECT_EQ(weapon->canTargetEntity(c.target), c.allowed);
        // The entity form of a target asks the same.
        EXPECT_EQ(weapon->canTarget(c.target->getTarget()), c.allowed);
        // isTargetInReach takes no argument and answers for the stored target, so the target has
        // to be set first.
        weapon->setTarget(c.target->getTarget());
        EXPECT_EQ(weapon->isTargetInReach(), c.allowed) << "in range: only the filters decide";
    }
}

TEST(WeaponTargeting, FiringArcsAroundTheMountsForward)
{
    TargetingWorld w;
    SimUnit* gunner = w.spawn(kGunner, w.red, ground(0, 0));
    // Facing the identity: the mount's forward (the ammunition's local
    // forward, 0 -1 0) points along -y. Targets 12 away, turned about +z.
    auto bearing = [](float degrees) {
        // Zero degrees gives (0, -12), straight ahead, and positive angles turn towards +x: 40
        // degrees gives about (7.7, -9.2), 170 degrees about (2.1, 11.8).
        const float a = degrees * kDeg;
        return ground(12 * std::sin(a), -12 * std::cos(a));
    };
    SimUnit* ahead = w.spawn(kTank, w.blue, bearing(0));
    SimUnit* at40 = w.spawn(kTank, w.blue, bearing(40));
    SimUnit* at80 = w.spawn(kTank, w.blue, bearing(-80));
    SimUnit* behind = w.spawn(kTank, w.blue, bearing(170));
    w.h.tick(2);
    const ky::Quat<float> o = gunner->getCurrentOrientation();
    const V3 up = ky::Quat<float>::rotate(o, V3{0, 0, 1});
    const V3 fwd = ky::Quat<float>::rotate(o, V3{0, -1, 0});
    // Measures the yaw from where the bodies really are after the ticks. The part along the unit's
    // up is taken out of both directions, so a height difference does not count as yaw. The angle
    // has no sign: the target placed at -80 reads as 80.
    auto offForward = [&](SimUnit* u) {
        V3 d = u->dynamicObj()->getObb().center - gunner->getCurrentPosition();
        d = d - up * ky::dot(d, up);
        return ky::angleBetween(fwd - up * ky::dot(fwd, up), d) / kDeg;
    };
    // The bodies stand about where they were put.
    ASSERT_NEAR(offForward(at40), 40, 5);
    // Within this tolerance the target is at least 75 degrees off, still clear of the 70 degree
    // limit it is tested against.
    ASSERT_NEAR(offForward(at80), 80, 5);
    ASSERT_GT(offForward(behind), 160);
    // The limit on either side is the sum of both members: 30 + 5 = 35 refuses the target at 40
    // degrees, while 170 + 20 = 190 passes half a turn although neither value does so alone.
    struct Case {
        const char* arcs;
        SimUnit* target;
        bool reached;
    } cases[] = {
        // Turret range and firing arc add up to 70 degrees either side.
        {R"("yaw_range": 60, "firing_arc_yaw": 10)", ahead, true},
        {R"("yaw_range": 60, "firing_arc_yaw": 10)", at40, true},
        {R"("yaw_range": 60, "firing_arc_yaw": 10)", at80, false},
        {R"("yaw_range": 60, "firing_arc_yaw": 10)", behind, false},
        {R"("yaw_range": 30, "firing_arc_yaw": 5)", at40, false},
        // Half a turn or more: no yaw test at all.
        {R"("yaw_range": 180, "firing_arc_yaw": 0)", at80, true},
        {R"("yaw_range": 180, "firing_arc_yaw": 0)", behind, true},
        {R"("yaw_range": 170, "firing_arc_yaw": 20)", behind, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arcs);
        SCOPED_TRACE(offForward(c.target));
        auto weapon = w.weapon(gunner, std::string(R"("max_range": 50, "pitch_range": 90, "target_layers": ["WL_LandHorizontal"], )") + c.arcs);
        EXPECT_EQ(weapon->canReachTarget(c.target->getTarget()), c.reached);
    }
    // Out of range is out of reach whatever the arcs.
    auto shortGun = w.weapon(gunner, R"("max_range": 5, "yaw_range": 180, "pitch_range": 90,
        "target_layers": ["WL_LandHorizontal"])");
    // The target is straight ahead and the arcs are wide open, so the distance of about 12 against
    // a range of 5 is what refuses it.
    EXPECT_FALSE(shortGun->canReachTarget(ahead->getTarget()));
}

// The pitch arc: the elevation of the target's box centre above the
// unit's horizontal plane, seen from the mount.
TEST(WeaponTargeting, PitchArcAboveTheUnitsHorizon)
{
    TargetingWorld w;
    SimUnit* gunner = w.spawn(kGunner, w.red, ground(0, 0));
    SimUnit* low = w.spawn(kTank, w.blue, ground(0, -12));
    // Half of the 40 high box is 20, so seen from 6 away its centre lies at about atan(20 / 6) =
    // 73 degrees. The unit stands on the side away from the mount's forward, which is why the
    // weapons below get a yaw range of 180.
    SimUnit* tall = w.spawn(kTall, w.blue, ground(0, 6));
    w.h.tick(2);
    const ky::Quat<float> o = gunner->getCurrentOrientation();
    const V3 up = ky::Quat<float>::rotate(o, V3{0, 0, 1});
    // The angle between the line to the box centre and that line's shadow on the unit's horizontal
    // plane: an offset of (0, 6, 20) with up along +z has the shadow (0, 6, 0) and reads about 73
    // degrees.
    auto elevation = [&](SimUnit* u) {
        const V3 d = u->dynamicObj()->getObb().center - gunner->getCurrentPosition();
        return ky::angleBetween(d - up * ky::dot(d, up), d) / kDeg;
    };
    ASSERT_LT(elevation(low), 15);
    ASSERT_GT(elevation(tall), 60);
    // As with yaw, range and firing arc add up: 20 + 5 = 25 degrees takes the low target and
    // refuses the tall one.
    struct Case {
        const char* arcs;
        SimUnit* target;
        bool reached;
    } cases[] = {
        {R"("pitch_range": 20, "firing_arc_pitch": 5)", low, true},
        {R"("pitch_range": 20, "firing_arc_pitch": 5)", tall, false},
        {R"("pitch_range": 60, "firing_arc_pitch": 20)", tall, true},  // up to 80 degrees
        // A quarter turn or more: no pitch test.
        {R"("pitch_range": 90, "firing_arc_pitch": 0)", tall, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arcs);
        SCOPED_TRACE(elevation(c.target));
        auto weapon = w.weapon(gunner, std::string(R"("max_range": 50, "yaw_range": 180, "target_layers": ["WL_LandHorizontal"], )") + c.arcs);
        EXPECT_EQ(weapon->canReachTarget(c.target->getTarget()), c.reached);
    }
}

TEST(WeaponTargeting, FeaturesAreInReachOnTheirPlanet)
{
    TargetingWorld w;
    SimUnit* gunner = w.spawn(kGunner, w.red, ground(0, 0));
    w.h.tick(1);
    SimPlanet* planet = w.h.world().planets[0].get();
    const V3 p = gunner->getCurrentPosition();
    // A unit vector at right angles to the gunner's position, so p + side * 15 is exactly 15 from
    // p. The position must not lie along the x axis, where the cross product is zero and has no
    // direction. For a position along +z the result is +y, behind the mount's forward, hence the
    // full yaw range below.
    const V3 side = ky::normalize(ky::cross(p, V3{1, 0, 0}));
    ky::Ref<SimFeature> near =
        SimFeature::create(&w.h.world(), kRock, w.h.world().now(), planet, p + side * 15, ky::Quat<float>{});
    ky::Ref<SimFeature> far =
        SimFeature::create(&w.h.world(), kRock, w.h.world().now(), planet, p + side * 30, ky::Quat<float>{});
    ASSERT_TRUE(near && far);
    w.h.tick(1);
    // The range of 20 falls between the two rocks at 15 and 30, and the open arcs leave distance
    // as the difference between them.
    auto weapon = w.weapon(gunner, R"("max_range": 20, "yaw_range": 180, "pitch_range": 90,
        "target_layers": ["WL_LandHorizontal"])");
    EXPECT_TRUE(weapon->canReachTarget(near->getTarget()));
    EXPECT_FALSE(weapon->canReachTarget(far->getTarget())) << "out of range";
    weapon->setTarget(near->getTarget());
    EXPECT_TRUE(weapon->isTargetInReach());
}

// The act takes the turn's reach check of its tick: a target set or cleared
// in between is checked afresh, so a weapon turned at a target in reach never
// fires at one out of it.
TEST(WeaponTargeting, TheActChecksATargetSetSinceTheTurnAfresh)
{
    TargetingWorld w;
    SimUnit* gunner = w.spawn(kGunner, w.red, ground(0, 0));
    w.h.tick(1);
    const V3 p = gunner->getCurrentPosition();
    const V3 side = ky::normalize(ky::cross(p, V3{1, 0, 0}));
    // One target on each side of the range of 20 used below, both in the same direction, so
    // swapping them changes the distance and not the bearing.
    SimUnit* near = w.spawn(kTank, w.blue, p + side * 10);
    SimUnit* far = w.spawn(kTank, w.blue, p + side * 40);
    w.h.tick(2);
    // The "kept" row also calls setTarget again, with the same target: setting a target anew must
    // not by itself stop the shot.
    struct Case {
        const char* name;
        SimUnit* after;  // the target set between the turn and the act; null clears it
        bool fires;
    } cases[] = {{"kept", near, true}, {"out of reach", far, false}, {"cleared", nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new weapon for each row matters: the world is not ticked inside the loop, so `to` is
        // the same in all rows, and a reused weapon would still bear the fire time of the "kept"
        // row. The very high turn rates let a single turn bring it onto a target behind it.
        auto weapon = w.weapon(gunner, R"("max_range": 20, "rate_of_fire": 10, "yaw_range": 180,
            "pitch_range": 90, "yaw_rate": 100000, "pitch_rate": 100000, "target_layers": ["WL_LandHorizontal"])");
        ASSERT_FALSE(weapon->canReachTarget(far->getTarget()));
        weapon->setTarget(near->getTarget());
        const int32_t from = w.h.world().now(), to = from + 100;
        weapon->turn(from, to);
        // The weapon must be aimed before the target changes, or the two rows without a shot would
        // pass merely because it was not ready.
        ASSERT_TRUE(weapon->hasSolution());
        if (c.after)
            weapon->setTarget(c.after->getTarget());
        else
            weapon->clearTarget();
        // Given the same interval as the turn, so both belong to one tick. A shot is stamped with
        // the end of that interval, which the next line looks for.
        weapon->act(from, to);
        EXPECT_EQ(weapon->lastFireTime() == to, c.fires);
    }
}

}  // namespace

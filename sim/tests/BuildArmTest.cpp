// SimBuildArm on real units of a harness world: the turn toward its target,
// the tick registration, which units it may reclaim, and which rounds it may
// build.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "UnitTestSupport.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/ToolSpec.h"

namespace {

using unittest::ground;

// One harness world with two armies, which also makes arms outside the units' own specs. The tests
// call the arm's methods directly and do not tick the world between them.
struct ArmWorld {
    ArmWorld() : h(unittest::unitWorld()) { red = h.addArmy("red"), blue = h.addArmy("blue"); }

    // Writes the JSON under a path numbered by tools, so no two arms of one world share a spec
    // file. The caller owns the arm, which is given raw pointers to the world and the unit; the
    // tests declare it after the ArmWorld, so it is destroyed first.
    std::unique_ptr<SimBuildArm> arm(SimUnit* unit, const std::string& json)
    {
        const std::string path = "/qv/tools/build_arm_test_" + std::to_string(++tools) + ".json";
        h.content().write(path, json);
        const ToolSpec* spec = loadSpec<ToolSpec>(*h.world().services->specLib, path, nullptr);
        EXPECT_NE(spec, nullptr) << json;
        return std::make_unique<SimBuildArm>(&h.world(), unit, spec, 0);
    }

    TargetMessage spot(const ky::Vec3<float>& at)
    {
        TargetMessage t;
        t.planetId = h.world().planets[0]->id();
        t.position = at;
        return t;
    }

    SimHarness h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
    int tools = 0;
};

TEST(BuildArm, TurnsOntoItsTargetAndGoesIdleAtRest)
{
    ArmWorld w;
    // A rate of 3600 covers the whole yaw range of 360 in 100 ms, so one turn call is enough to
    // reach the target.
    SimUnit* u = w.h.spawnUnit(w.red, unittest::kCommander, ground(), true);
    auto arm = w.arm(u, R"({"tool_type": "TOOL_BuildArm", "yaw_rate": 3600, "pitch_rate": 3600, "yaw_range": 360,
        "pitch_range": 90})");
    EXPECT_FALSE(arm->hasTickRegistration());
    const ky::Vec3<float> p = u->getCurrentPosition();
    // The target lies diagonal to the arm's forward axis, which is -Y, so reaching it takes a real
    // yaw.
    arm->setTarget(w.spot(p + ky::normalize(ky::Vec3<float>{1, -1, 0}) * 10.0f));
    EXPECT_TRUE(arm->hasTickRegistration()) << "a valid target brings the registration";
    int32_t t = w.h.world().now();
    arm->turn(t, t + 100);
    EXPECT_TRUE(arm->isAimedAtTarget());
    EXPECT_NE(arm->currentYaw(), 0.0f);
    // The arm's aim is relative to the unit, so the unit's orientation is applied on top before
    // comparing in world space. A dot product above 0.999 means within about 2.6 degrees.
    const ky::Vec3<float> along = ky::Quat<float>::rotate(u->getCurrentOrientation() * arm->aimOrientation(), {0, -1, 0});
    EXPECT_GT(ky::dot(along, ky::normalize(ky::Vec3<float>{1, -1, 0})), 0.999f);

    // Its own position: no direction, the angles stay for the tick.
    const float yaw = arm->currentYaw();
    arm->setTarget(w.spot(p));
    arm->turn(t + 100, t + 200);
    EXPECT_EQ(arm->currentYaw(), yaw);

    // Cleared: it swings back to rest and then gives up its registration.
    arm->setTarget(TargetMessage{});
    // tick and not turn: the same call that brings the yaw back to 0 must also drop the
    // registration.
    arm->tick(t + 200, t + 300);
    EXPECT_EQ(arm->currentYaw(), 0.0f);
    EXPECT_FALSE(arm->hasTickRegistration());
}

TEST(BuildArm, CommandersAreReclaimedByTheirOwnType)
{
    struct Case {
        const char* types;
        bool allied, enemy;
    } cases[] = {
        {R"(["RET_Unit"])", false, true},
        {R"(["RET_Friendly_Commander"])", true, false},
        {R"(["RET_Unit", "RET_Friendly_Commander"])", true, true},
        {R"([])", false, false},
    };
    // Both targets are commanders and only the army differs. The first two rows show that RET_Unit
    // does not cover the arm's own commander and that the friendly type does not cover the
    // enemy's, so reclaiming both takes both entries.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.types);
        ArmWorld w;
        SimUnit* fabber = w.h.spawnUnit(w.red, unittest::kTank, ground(), true);
        SimUnit* own = w.h.spawnUnit(w.red, unittest::kCommander, ground(10), true);
        SimUnit* enemy = w.h.spawnUnit(w.blue, unittest::kCommander, ground(20), true);
        auto arm = w.arm(fabber, std::string(R"({"tool_type": "TOOL_BuildArm", "reclaim_types": )") + c.types + "}");
        EXPECT_EQ(arm->canReclaimTarget(own), c.allied);
        EXPECT_EQ(arm->canReclaimTarget(enemy), c.enemy);
    }
}

// A launcher's rounds under construction: an arm that may only assist what
// its unit can build helps with the rounds of its own buildable projectiles.
TEST(BuildArm, RoundsOfItsOwnBuildableProjectiles)
{
    constexpr const char* kMissile = "/qv/ammo/build_arm_test_missile_ammo.json";
    constexpr const char* kOther = "/qv/ammo/build_arm_test_other_ammo.json";
    // The inside of a JSON object without its braces or command caps, so that each case can add
    // its own caps. kMissile is the one buildable projectile.
    const std::string body = R"("unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Fabber"], "max_health": 100,
        "build_metal_cost": 50, "buildable_projectiles": [")" + std::string(kMissile) + "\"]";
    struct Case {
        const char* name;
        const char* caps;  // the builder's command caps
        const char* ammo;  // of the round under construction
        bool buildable;
    } cases[] = {
        {"its own round", R"(["ORDER_Build", "ORDER_Assist"])", kMissile, true},
        {"another round", R"(["ORDER_Build", "ORDER_Assist"])", kOther, false},
        {"its own round, but it may not build", R"(["ORDER_Assist"])", kMissile, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArmWorld w;
        // Both ammo files get the same text, so only the path can make the arm accept one round
        // and refuse the other.
        const std::string round = R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
            "initial_velocity": 50, "max_velocity": 50, "lifetime": 2, "damage": 10})";
        w.h.content().write(kMissile, round);
        w.h.content().write(kOther, round);
        w.h.content().write("/qv/units/build_arm_test_builder.json",
                            "{" + body + R"(, "command_caps": )" + c.caps + "}");
        SimUnit* builder = w.h.spawnUnit(w.red, "/qv/units/build_arm_test_builder.json", ground(), true);
        ASSERT_NE(builder, nullptr);
        const AmmoSpec* ammo = loadSpec<AmmoSpec>(*w.h.world().services->specLib, c.ammo, nullptr);
        ASSERT_NE(ammo, nullptr);
        ky::Ref<SimProjectile> unbuilt = SimProjectile::create(&w.h.world(), w.h.world().planets[0].get(), w.red,
                                                               w.h.world().now(), ammo, w.spot(ground(5)),
                                                               ground(5), {}, false, false);
        ASSERT_TRUE(unbuilt);
        // -1 marks a round that is not finished yet, which is the state the check below is about.
        ASSERT_EQ(unbuilt->completionTime(), -1);
        auto arm = w.arm(builder, R"({"tool_type": "TOOL_BuildArm", "can_only_assist_with_buildable_items": true})");
        // The rows show that two conditions must hold together: the round is listed as buildable
        // and the unit has ORDER_Build. Taking away either one gives false.
        EXPECT_EQ(arm->canBuildTarget(unbuilt.get()), c.buildable);
    }
}

}  // namespace

// A unit's tools: what set-up builds from the tool entries, the reach and
// demand read from them, the build arm's target, and which tool writes the
// aim curves of a record index.
#include <gtest/gtest.h>

#include <vector>

#include "SimTestSupport.h"
#include "UnitTestSupport.h"
#include "history/UnitHistory.h"
#include "physics/WorldLayer.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"

namespace {

using unittest::ground;

// Tool and unit specs are written as JSON into the harness's files, and the tests check what a
// spawned unit makes of them. Set-up turns the tool entries into tools() in entry order, leaving
// out what it refuses or cannot load, and the range, capsule and demand getters work from that
// list. Log captures are opened before the spawn, since the messages come out during it. The
// choice of aim curve is tested on pickAimHolders directly, without a world.
constexpr const char* kArm = "/qv/tools/tools_test_arm.json";
constexpr const char* kGun = "/qv/tools/tools_test_gun.json";
constexpr const char* kFlak = "/qv/tools/tools_test_flak.json";
constexpr const char* kOddGun = "/qv/tools/tools_test_odd_gun.json";
constexpr const char* kBuilder = "/qv/units/tools_test_builder.json";
constexpr const char* kGuard = "/qv/units/tools_test_guard.json";

// Adds to the files of unitWorld, so its stock units, such as the tool-less tank used below, can
// still be spawned.
SimHarnessOptions toolWorld()
{
    SimHarnessOptions o = unittest::unitWorld();
    // A range of 25.7 tells cutting off from rounding: the integer getter must give 25, not 26.
    o.files.emplace_back(kArm, R"({"tool_type": "TOOL_BuildArm", "construction_demand": {"energy": 20, "metal": 5},
        "max_range": 25.7})");
    o.files.emplace_back(kGun, R"({"tool_type": "TOOL_Weapon", "ammo_source": "SOURCE_Energy", "ammo_demand": 30,
        "max_range": 100, "target_layers": ["WL_LandHorizontal"], "auto_task_type": "none"})");
    o.files.emplace_back(kFlak, R"({"tool_type": "TOOL_Weapon", "max_range": 140, "target_layers": ["WL_Air"],
        "auto_task_type": "none"})");
    // Its task type is not a known one. With a range of 10, the shortest here, it never decides
    // the longest reach.
    o.files.emplace_back(kOddGun, R"({"tool_type": "TOOL_Weapon", "max_range": 10, "auto_task_type": "sometimes"})");
    // Two build arms: the second is refused, the weapons after it still load.
    o.files.emplace_back(kBuilder, std::string(R"({"unit_types": ["UNITTYPE_Mobile"], "max_health": 50, "tools": [
        {"spec_id": ")") + kArm + R"("}, {"spec_id": ")" + kArm + R"("},
        {"spec_id": ")" + kGun + R"(", "primary_weapon": true}, {"spec_id": "/qv/tools/missing.json"}]})");
    // The first literal is wrapped in std::string because two C strings cannot be joined with +.
    // The guard's tools are gun, flak and odd gun, with ranges 100, 140 and 10.
    o.files.emplace_back(kGuard, std::string(R"({"unit_types": ["UNITTYPE_Mobile"], "max_health": 50,
        "guard_radius": 30, "tools": [{"spec_id": ")") + kGun + R"("}, {"spec_id": ")" + kFlak + R"("},
        {"spec_id": ")" + kOddGun + R"("}]})");
    return o;
}

struct World {
    World() : h(toolWorld())
    {
        army = h.addArmy("red");
        h.tick(1);
    }
    // Units come out built and on the same spot, so a test that spawns two has them standing on
    // each other.
    SimUnit* spawn(const char* path)
    {
        SimUnit* u = h.spawnUnit(army, path, ground(), true);
        EXPECT_NE(u, nullptr) << path;
        return u;
    }
    SimHarness h;
    SimArmy* army = nullptr;
};

TEST(SimUnitTools, SetUpBuildsOneBuildArmAndTheWeaponsAfterIt)
{
    World w;
    simtest::LogCapture log;
    SimUnit* u = w.spawn(kBuilder);
    // Four entries leave two tools: the arm, then the gun. The refused second arm and the missing
    // spec take up no slot, so an index into tools() is not an index into the spec's entries.
    ASSERT_EQ(u->tools().size(), 2u);
    EXPECT_EQ(log.count("Found multiple build arms on unit [" + std::string(kBuilder) + "] which is not supported!"),
              1);
    EXPECT_EQ(log.count("Unable to load tool spec: /qv/tools/missing.json"), 2) << "by the spec and by the unit";
    EXPECT_NE(u->tools()[0]->asBuildArm(), nullptr);
    EXPECT_NE(u->tools()[1]->asWeapon(), nullptr);
    ASSERT_NE(u->getBuildArm(), nullptr);
    EXPECT_EQ(u->getBuildArmMaxRange(), 25) << "the arm's range as an integer";
    // Arm {20, 5} and an energy-fed weapon asking 30, per second: per tick a tenth.
    EXPECT_FLOAT_EQ(u->nominalDemand().energy, 5.0f);
    EXPECT_FLOAT_EQ(u->nominalDemand().metal, 0.5f);

    TargetMessage spot;
    spot.planetId = w.h.world().planets[0]->id();
    spot.position = ground(5, 5);
    u->setBuildArmTarget(spot);
    EXPECT_TRUE(u->getBuildArmTarget() == spot);
    u->clearBuildArmTarget();
    // A cleared arm answers with a default message, the same answer a unit without an arm gives,
    // so the target alone does not tell the two apart.
    EXPECT_TRUE(u->getBuildArmTarget() == TargetMessage{});
}

TEST(SimUnitTools, ReachOfTheWeapons)
{
    World w;
    simtest::LogCapture log;
    SimUnit* guard = w.spawn(kGuard);
    EXPECT_EQ(log.count("SimUnit::LoadTools encountered unknown auto task type [sometimes] in [" +
                        std::string(kOddGun) + "]"),
              1);
    EXPECT_EQ(guard->tools().size(), 3u) << "an unknown task type still loads the weapon";
    // The flak's 140 is the longest of the three ranges. Asking for the land layer below leaves
    // the flak out, as it targets air alone, and the gun's 100 remains.
    EXPECT_FLOAT_EQ(guard->getMaxWeaponRange(), 140.0f);
    EXPECT_FLOAT_EQ(guard->getMaxWeaponRangeForLayers(WL_LandHorizontal), 100.0f);
    // No weapon targets this layer, and the answer is a range of 0 rather than an error.
    EXPECT_FLOAT_EQ(guard->getMaxWeaponRangeForLayers(WL_Orbital), 0.0f);
    EXPECT_FLOAT_EQ(guard->getWeaponCapsule({}).radius, 170.0f) << "the longest range plus the guard radius";

    // A unit without tools must answer all of these getters with zero, null or a default message,
    // so callers need no check for tools first.
    SimUnit* plain = w.spawn(unittest::kTank);
    EXPECT_TRUE(plain->tools().empty());
    EXPECT_EQ(plain->getMaxWeaponRange(), 0.0f);
    EXPECT_EQ(plain->getBuildArm(), nullptr);
    EXPECT_EQ(plain->getBuildArmMaxRange(), 0);
    EXPECT_TRUE(plain->getBuildArmTarget() == TargetMessage{});
    EXPECT_EQ(plain->getPrimaryWeaponTargetUnit(), nullptr);
}

TEST(SimUnitTools, TheAirWeaponLiftsTheCapsuleTop)
{
    World w;
    SimUnit* guard = w.spawn(kGuard);
    const ky::Vec3<float> d = ground(0, 0);
    UnitCapsule c = guard->getWeaponCapsule(d);
    // Up is +z here; the body-less unit counts as on the ground: a lift of 30.
    EXPECT_NEAR(c.b.z, d.z + 30.0f, 1e-3f);
    // The capsule's lower end reaches down to the planet's lowest ground, not just to the height
    // of the point asked for.
    EXPECT_NEAR(c.a.z, w.h.world().planets[0]->getMinGroundHeight(), 1e-3f);
}

TEST(SimUnitTools, AimCurvesOfARecordIndexGoToOneTool)
{
    using C = ToolAimClaim;
    // Claims stand in tool order as record index, kind and, for an arm, whether it is turned.
    // holders[i] is the position in claims of the tool that writes index i, or -1 for none. In the
    // first case claim 0 takes index 0 and claim 1 displaces it, so holders[0] is 1.
    struct Case {
        const char* what;
        std::vector<C> claims;
        std::array<int32_t, 4> holders;
    };
    // An engaged weapon gives way neither to a later engaged weapon nor to an arm with a target.
    // An arm with a target beats an idle weapon in either order, and an idle weapon beats an arm
    // without one.
    const Case cases[] = {
        {"an engaged weapon after an idle one on index 0", {{0, C::IdleWeapon}, {0, C::EngagedWeapon}},
         {1, -1, -1, -1}},
        {"the first engaged weapon keeps it", {{0, C::EngagedWeapon}, {0, C::EngagedWeapon}}, {0, -1, -1, -1}},
        {"an idle weapon does not displace an arm with a target", {{1, C::ArmWithTarget}, {1, C::IdleWeapon}},
         {-1, 0, -1, -1}},
        {"an idle weapon displaces a turned arm without a target", {{2, C::IdleArm, true}, {2, C::IdleWeapon}},
         {-1, -1, 1, -1}},
        {"an arm with a target displaces an idle weapon", {{0, C::IdleWeapon}, {0, C::ArmWithTarget}},
         {1, -1, -1, -1}},
        {"an arm at rest without a target claims nothing", {{3, C::IdleArm, false}}, {-1, -1, -1, -1}},
        {"an arm never displaces an engaged weapon", {{0, C::EngagedWeapon}, {0, C::ArmWithTarget}},
         {0, -1, -1, -1}},
        {"indices outside 0 to 3 claim nothing", {{-1, C::EngagedWeapon}, {4, C::EngagedWeapon}},
         {-1, -1, -1, -1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pickAimHolders(c.claims), c.holders) << c.what;
}

// A steady aim adds no keys to the aim curves; a dead unit has no tools.
TEST(SimUnitTools, SteadyAimWritesNothingAndDeathDestroysTheTools)
{
    World w;
    SimUnit* guard = w.spawn(kGuard);
    // Counted after the spawn, so the keys written there are left out and any growth comes from
    // the two ticks.
    const size_t keys = guard->unitHistory().weaponYaw[0].size();
    w.h.tick(2);
    const int32_t t = w.h.world().now();
    EXPECT_EQ(guard->unitHistory().weaponYaw[0].size(), keys);
    // With no new key, the last one still holds at t, so a reader gets the resting yaw of 0.
    EXPECT_EQ(guard->unitHistory().weaponYaw[0].sample(float(t)), 0.0f);
    // Far more than the guard's 50 health. The unit dies in the tick that follows, so a tool
    // pointer taken before that tick must not be used after it.
    guard->adjustHealth(&w.h.world(), -1000, t);
    w.h.tick(1);
    ASSERT_TRUE(guard->isDead());
    EXPECT_TRUE(guard->tools().empty());
}

}  // namespace

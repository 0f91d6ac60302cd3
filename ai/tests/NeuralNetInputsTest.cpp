// The attack networks' inputs: unit groups of the unit test planet turned
// into their 77 statistics, pairs of them into the 154 inputs, and the pick
// of the strongest output.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ai/strategy/NeuralNetInputs.h"
#include "sim/armies/SimArmy.h"
#include "sim/tests/UnitTestSupport.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"

namespace {

using unittest::ground;

// Checks how groups of units become numbers for the attack networks, and how the strongest output
// is picked. inputsWorld() writes a few unit, tool and ammo specs, Field spawns units from them
// into one army, and gatherUnitNeuralNetData() turns a group into 77 statistics. Two such sets
// become the 154 inputs, the first at 0 to 76 and the second from 77. Expected values are worked
// out from the spec numbers, so changing a spec moves results further down.
constexpr const char* kShell = "/qv/ammo/inputs_test_shell.json";
constexpr const char* kGun = "/qv/tools/inputs_test_gun.json";      // hits land
constexpr const char* kFlak = "/qv/tools/inputs_test_flak.json";    // hits air only
constexpr const char* kArm = "/qv/tools/inputs_test_arm.json";
constexpr const char* kGunTank = "/qv/units/inputs_test_gun_tank.json";
constexpr const char* kFlakTank = "/qv/units/inputs_test_flak_tank.json";
constexpr const char* kBuilder = "/qv/units/inputs_test_builder.json";
constexpr const char* kTeleporter = "/qv/units/inputs_test_teleporter.json";
constexpr const char* kPlant = "/qv/units/inputs_test_plant.json";

// A shell of damage 25 fired at rate 2 gives 50 damage a second for each projectile, the base of
// the damage figures below.
SimHarnessOptions inputsWorld()
{
    SimHarnessOptions o = unittest::unitWorld();
    o.files.emplace_back(kShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct", "damage": 25,
        "initial_velocity": 60, "max_velocity": 60, "lifetime": 3, "physics": {"radius": 0.5, "gravity_scalar": 0}})");
    // The layers arrive as JSON strings with their quotes, as they are pasted straight into the
    // target_layers array.
    auto tool = [](const char* layers, int range) {
        return std::string(R"({"tool_type": "TOOL_Weapon", "rate_of_fire": 2, "max_range": )") +
               std::to_string(range) + R"(, "target_layers": [)" + layers + R"(], "ammo_id": ")" + kShell + "\"}";
    };
    o.files.emplace_back(kGun, tool(R"("WL_LandHorizontal")", 60));
    o.files.emplace_back(kFlak, tool(R"("WL_Air")", 90));
    o.files.emplace_back(kArm, R"({"tool_type": "TOOL_BuildArm", "construction_demand": {"energy": 100, "metal": 8}})");
    // The shared text stops right after the move_speed key, so each tank must add its own speed
    // and close the navigation object itself.
    const std::string tank = R"("unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Land"],
        "max_health": 100, "build_metal_cost": 50, "navigation": {"type": "land_small", "move_speed": )";
    o.files.emplace_back(kGunTank, "{" + tank + R"(12}, "tools": [{"spec_id": ")" + kGun +
                                       R"(", "projectiles_per_fire": 2, "muzzle_bone": ["a", "b"]}]})");
    o.files.emplace_back(kFlakTank, "{" + tank + R"(20}, "tools": [{"spec_id": ")" + kFlak + R"("}]})");
    o.files.emplace_back(kBuilder, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Fabber", "UNITTYPE_Construction",
        "UNITTYPE_Land"], "max_health": 80, "build_metal_cost": 200, "navigation": {"type": "land_small",
        "move_speed": 9}, "tools": [{"spec_id": ")" + std::string(kArm) + R"("}]})");
    o.files.emplace_back(kTeleporter, R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Teleporter",
        "UNITTYPE_Land"], "max_health": 500, "build_metal_cost": 300})");
    o.files.emplace_back(kPlant, R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_MetalProduction",
        "UNITTYPE_Land"], "max_health": 200, "build_metal_cost": 40, "production": {"energy": 0, "metal": 3}})");
    return o;
}

// One world and one army for each test. The harness has to exist, with the specs in its options,
// before addArmy() can run.
struct Field {
    Field() : h(inputsWorld()) { army = h.addArmy("inputs"); }
    ky::Ref<SimUnit> spawn(const char* path, bool built = true)
    {
        // Each spawn moves 8 along the first ground coordinate (0, 8, 16), so units of one Field
        // get different spots. A failed spawn is reported but does not stop the test.
        ky::Ref<SimUnit> u(h.spawnUnit(army, path, ground(float(units++) * 8.0f), built));
        EXPECT_TRUE(u) << path;
        return u;
    }
    // The default mask takes in the gun's layer and leaves out the flak's; 128 does the reverse.
    NeuralUnitStats stats(const std::vector<ky::Ref<SimUnit>>& group, int32_t mask = 71)
    {
        return gatherUnitNeuralNetData(h.world(), group, mask);
    }
    SimHarness h;
    SimArmy* army = nullptr;
    int units = 0;
};

TEST(NeuralNetInputs, PairsReadAsSharesOfTheLargerSide)
{
    NeuralUnitStats none{}, commanders{};
    commanders[kNeuralStatCommanders] = 3;
    // Each entry is divided by the larger of its pair: 0 of 3 reads 0 and 3 of 3 reads 1. The
    // commander count sits at index 0, so the second side's share is at 77.
    NeuralNetInputs in = getNeuralNetInputs(none, commanders);
    EXPECT_EQ(in[0], 0.0f);
    EXPECT_EQ(in[77], 1.0f);

    NeuralUnitStats a{}, b{};
    a[5] = 2, b[5] = 4;  // the smaller side reads its ratio
    a[6] = 7, b[6] = 7;  // equal sides both read 1
    a[7] = 0.5f;         // a side alone reads 1, whatever its size
    b[8] = -3;           // a negative side alone reads 0
    in = getNeuralNetInputs(a, b);
    EXPECT_EQ(in[5], 0.5f);
    EXPECT_EQ(in[77 + 5], 1.0f);
    EXPECT_EQ(in[6], 1.0f);
    EXPECT_EQ(in[77 + 6], 1.0f);
    EXPECT_EQ(in[7], 1.0f);
    EXPECT_EQ(in[77 + 7], 0.0f);
    EXPECT_EQ(in[8], 0.0f);
    EXPECT_EQ(in[77 + 8], 0.0f);

    NeuralUnitStats scaled = a;
    scaleNeuralUnitStats(scaled, 1.0f);
    EXPECT_EQ(scaled, a);
    // Counts may turn fractional: 7 * 0.5 stays 3.5 and is not rounded.
    scaleNeuralUnitStats(scaled, 0.5f);
    EXPECT_EQ(scaled[6], 3.5f);
}

// A tie goes to the lower index. NaN entries are passed over even in first place, where a plain
// greater-than search would get stuck, and negative outputs compete too: -2 beats -5. An empty or
// all-NaN list gives 0, so a caller cannot tell it from a win by output 0.
TEST(NeuralNetInputs, TheLargestOutputIsTheFirstOfItsValue)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> outputs;
        int want;
    } const cases[] = {
        {{0.2f, 0.7f, 0.7f}, 1},
        {{}, 0},
        {{nan, 0.1f, nan, 0.3f}, 3},
        {{nan, nan}, 0},
        {{-5.0f, -2.0f}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(indexOfLargestOutput(c.outputs), c.want) << c.outputs.size();
}

// One group of each kind of unit, its statistics worked out by hand.
TEST(NeuralNetInputs, GathersCountsValuesSpeedsAndWeapons)
{
    Field f;
    std::vector<ky::Ref<SimUnit>> group = {f.spawn(kGunTank), f.spawn(kFlakTank), f.spawn(kBuilder),
                                          f.spawn(kPlant)};
    f.h.tick();
    const NeuralUnitStats s = f.stats(group);

    EXPECT_EQ(s[kNeuralStatUnits], 4);
    EXPECT_EQ(s[kNeuralStatMobiles], 3);
    EXPECT_EQ(s[kNeuralStatStructures], 1);
    EXPECT_EQ(s[kNeuralStatProductionStructures], 1);
    EXPECT_EQ(s[kNeuralStatFabbers], 1);
    EXPECT_EQ(s[kNeuralStatOtherBuilders], 0);  // the builder is a Fabber
    EXPECT_EQ(s[kNeuralStatMobileDomains + 1], 3);  // surface
    EXPECT_EQ(s[kNeuralStatStructureDomains + 1], 1);
    // 100 + 100 + 80. The plant's 200 goes to the structure statistics alone, and the mean divides
    // by the three mobiles.
    EXPECT_EQ(s[kNeuralStatMobileHealthSum], 280);
    EXPECT_FLOAT_EQ(s[kNeuralStatMobileHealthMean], 280.0f / 3.0f);
    EXPECT_EQ(s[kNeuralStatStructureHealthMean], 200);
    EXPECT_EQ(s[kNeuralStatSlowestSpeed], 9);
    EXPECT_EQ(s[kNeuralStatFastestSpeed], 20);

    // Values: tanks 50 each; the builder 200 plus its arm's metal (8) times
    // max(200 / 10, 1); the plant (3 metal) * max(4, 1) + 40.
    EXPECT_EQ(s[kNeuralStatMobileValue], 50 + 50 + 200 + 8 * 20);
    EXPECT_EQ(s[kNeuralStatMobileBuildDemand], 8);
    EXPECT_EQ(s[kNeuralStatStructureValue], 3 * 4 + 40);

    // Damage rate 25 * 2 shots a second; the gun fires two projectiles. Only
    // the gun hits the surface mask; the flak still counts against air.
    EXPECT_EQ(s[kNeuralStatArmedMobiles], 1);
    // 25 * 2 * 2 = 100. The mean divides by the mobiles armed for the mask, here one, and not by
    // all three, so it equals the sum.
    EXPECT_EQ(s[kNeuralStatMobileDpsSum], 100);
    EXPECT_EQ(s[kNeuralStatMobileDpsMean], 100);
    EXPECT_EQ(s[kNeuralStatMobileRangeMax], 60);
    EXPECT_EQ(s[kNeuralStatMobileRangeMean], 60);
    const int surface = kNeuralStatDomainDamage + 8;
    EXPECT_EQ(s[surface + 0], 50);  // mobile anti-air: the flak
    EXPECT_EQ(s[surface + 2], 100);  // mobile anti-surface: the gun
    EXPECT_EQ(s[surface + 3], 0);

    // With the air mask, the flak is the armed one.
    const NeuralUnitStats air = f.stats(group, 128);
    EXPECT_EQ(air[kNeuralStatArmedMobiles], 1);
    EXPECT_EQ(air[kNeuralStatMobileDpsSum], 50);
    EXPECT_EQ(air[kNeuralStatMobileRangeMax], 90);
    // The damage by domain does not follow the mask: the gun still counts its 100 here, though the
    // air mask leaves it out of the armed mobiles.
    EXPECT_EQ(air[surface + 2], 100);
}

// A unit under construction, a dead one and a null entry must add nothing to any of the 77
// statistics.
TEST(NeuralNetInputs, CountsOnlyCompleteLivingUnits)
{
    Field f;
    ky::Ref<SimUnit> building = f.spawn(kGunTank, false);
    ky::Ref<SimUnit> dying = f.spawn(kGunTank);
    f.h.tick();
    dying->setDead(f.h.world().now());
    const NeuralUnitStats s = f.stats({building, dying, nullptr});
    for (int i = 0; i < kNeuralStatCount; ++i)
        EXPECT_EQ(s[size_t(i)], 0.0f) << i;
}

// Each teleporter multiplies the running structure value by ten, the values
// of structures counted before it included.
TEST(NeuralNetInputs, TeleportersWeighTheStructuresBeforeThem)
{
    Field f;
    ky::Ref<SimUnit> plant = f.spawn(kPlant), t1 = f.spawn(kTeleporter), t2 = f.spawn(kTeleporter);
    f.h.tick();
    const float teleporter = 300, plantValue = 3 * 4 + 40;
    // Traced: (0 + 300) * 10 = 3000, then (3000 + 300) * 10 = 33000.
    EXPECT_EQ(f.stats({t1, t2})[kNeuralStatStructureValue], 100 * teleporter + 10 * teleporter);
    // The order of the group matters: the plant first gives (52 + 300) * 10 = 3520, the plant last
    // gives 3000 + 52 = 3052.
    EXPECT_EQ(f.stats({plant, t1})[kNeuralStatStructureValue], 10 * (plantValue + teleporter));
    EXPECT_EQ(f.stats({t1, plant})[kNeuralStatStructureValue], 10 * teleporter + plantValue);
    EXPECT_EQ(f.stats({t1, t2})[kNeuralStatTeleporterStructures], 2);
}

}  // namespace

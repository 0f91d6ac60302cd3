// The brain's evaluation of unit specs, the economy manager's tests and the
// planet utilities, on a small set of written specs.
#include <gtest/gtest.h>

#include <cmath>

#include "ai/AIBrain.h"
#include "ai/EconomyManager.h"
#include "ai/PlanetUtilities.h"
#include "AITestSupport.h"
#include "sim/planets/SimPlanet.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/DamageVolumeSpec.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"

namespace {

using unittest::ground;

// Each path is both the name a spec is written under in specFiles and the id other entries use to
// refer to it, so one constant keeps the two equal.
constexpr const char* kArm15 = "/qv/tools/ai_arm15.json";
constexpr const char* kArm30 = "/qv/tools/ai_arm30.json";
constexpr const char* kAAGun = "/qv/tools/ai_aa_gun.json";
constexpr const char* kNukeTube = "/qv/tools/ai_nuke_tube.json";
constexpr const char* kBeam = "/qv/ammo/ai_beam.json";
constexpr const char* kFabber = "/qv/units/ai_fabber.json";
constexpr const char* kAirFabber = "/qv/units/ai_air_fabber.json";
constexpr const char* kFactory = "/qv/units/ai_factory.json";
constexpr const char* kExtractor = "/qv/units/ai_extractor.json";
constexpr const char* kCommander = "/qv/units/ai_commander.json";
constexpr const char* kNuke = "/qv/units/ai_nuke.json";
constexpr const char* kAATurret = "/qv/units/ai_aa_turret.json";

// Pairs of a content path and its JSON text, built afresh on each call so a test can append its
// own files. The unit list at the end names all seven units. Entries that join a literal to a path
// constant start from std::string, because two character pointers cannot be added; entries that
// join tools() need no wrapping, as it already returns a string.
std::vector<std::pair<std::string, std::string>> specFiles()
{
    // Yields a single member, not a whole object: the entry using it supplies the comma before it
    // and the closing brace after it.
    auto tools = [](const char* path) { return std::string(R"("tools": [{"spec_id": ")") + path + R"("}])"; };
    return {
        {kArm15, R"({"tool_type": "TOOL_BuildArm", "construction_demand": {"energy": 100, "metal": 15},
                     "assist_layers": ["WL_LandHorizontal"], "reclaim_layers": ["WL_LandHorizontal"]})"},
        {kArm30, R"({"tool_type": "TOOL_BuildArm", "construction_demand": {"energy": 200, "metal": 30}})"},
        {kBeam, R"({"ammo_type": "AMMO_Beam", "damage": 10})"},
        {kAAGun, std::string(R"({"tool_type": "TOOL_Weapon", "rate_of_fire": 2, "max_range": 120,
                     "target_layers": ["WL_Air"], "ammo_id": ")") + kBeam + R"("})"},
        {kNukeTube, std::string(R"({"tool_type": "TOOL_Weapon", "rate_of_fire": 1, "max_range": 5000,
                     "target_layers": ["WL_LandHorizontal"], "ammo_id": ")") + kBeam + R"("})"},
        {kFabber, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Fabber", "UNITTYPE_Land"], "max_health": 50,
                      "build_metal_cost": 90, "navigation": {"type": "land-small"}, )" + tools(kArm15) + "}"},
        {kAirFabber, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Fabber", "UNITTYPE_Air"], "max_health": 50,
                      "build_metal_cost": 90, "navigation": {"type": "air"}, )" + tools(kArm15) + "}"},
        {kFactory, R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Factory", "UNITTYPE_Artillery",
                      "UNITTYPE_Advanced"], "max_health": 400, "build_metal_cost": 200, )" + tools(kArm30) + "}"},
        {kExtractor, R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_MetalProduction"], "max_health": 100,
                        "build_metal_cost": 150, "production": {"metal": 7}})"},
        {kCommander, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Commander", "UNITTYPE_Land"],
                        "max_health": 1000, "build_metal_cost": 500, "production": {"energy": 100, "metal": 10},
                        "navigation": {"type": "land-small"}, )" + tools(kArm15) + "}"},
        {kNuke, R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Nuke"], "max_health": 100,
                   "build_metal_cost": 1000, )" + tools(kNukeTube) + "}"},
        {kAATurret, R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Defense", "UNITTYPE_AirDefense"],
                       "max_health": 300, "build_metal_cost": 100, )" + tools(kAAGun) + "}"},
        {"/qv/units/unit_list.json", std::string(R"({"units": [")") + kFabber + R"(", ")" + kAirFabber +
                                         R"(", ")" + kFactory + R"(", ")" + kExtractor + R"(", ")" + kCommander +
                                         R"(", ")" + kNuke + R"(", ")" + kAATurret + R"("]})"},
    };
}

// Loads through the harness's own spec library, and puts the path in the failure message so that a
// spec that does not load can be told from the others.
const UnitSpec& spec(AIHarness& h, const char* path)
{
    const UnitSpec* s = loadUnitSpec(h.sim().content().specLib(), path, "test");
    EXPECT_NE(s, nullptr) << path;
    return *s;
}

// The expected figures can be traced to the written specs. The fractions 0.9 and 1.5 in Economy
// are a hundredth of the build costs 90 and 150, the extractor's EconomyProduction of 175 is 25
// times its metal income of 7, and Land equals max_health. The turret's AntiAir of 20 is its rate
// of fire 2 times the beam's damage 10, and its radius is the gun's range of 120. The nuke keeps
// radius 1 although its tube reaches 5000.
TEST(AISpecInfo, InfluenceOfBuildersProducersWeaponsAndCommanders)
{
    // One AI army is needed here, since the evaluation is asked of a brain.
    AIHarness h(aitest::aiWorld(1, 1, specFiles()));
    AIBrain& brain = *h.brains()[0];
    using T = InfluenceType;
    struct Case {
        const char* path;
        std::vector<std::pair<T, float>> values;  // every other value is 0
        float radius;
    } cases[] = {
        {kFabber, {{T::Economy, 300.9f}, {T::AntiSurface, 1}, {T::Land, 50}}, 1},
        {kFactory, {{T::Economy, 602}}, 1},  // doubled for an advanced artillery factory
        {kExtractor, {{T::Economy, 176.5f}, {T::EconomyProduction, 175}}, 5},
        {kCommander, {{T::Commander, 100000}, {T::Land, 1000}}, 1},  // its arm and production count nothing
        {kNuke, {{T::Nuke, 1}}, 1},
        {kAATurret, {{T::AntiAir, 20}, {T::Land, 300}}, 120},
    };
    for (const Case& c : cases) {
        const AISpecInfo& info = brain.getSpecInfo(&spec(h, c.path));
        // Zero-filled first, so a type that a case does not list is checked to be 0 and an
        // unexpected influence fails the test.
        std::array<float, kInfluenceTypeCount> expected{};
        for (auto [type, value] : c.values)
            expected[uint32_t(type)] = value;
        for (uint32_t t = 0; t < kInfluenceTypeCount; ++t)
            EXPECT_FLOAT_EQ(info.values[t], expected[t]) << c.path << " " << T(t);
        EXPECT_FLOAT_EQ(info.influenceRadius, c.radius) << c.path;
    }
}

// The first half checks the static build arm demands, the second the efficiency and support tests
// on a hand-filled snapshot. The steps of the second half build on one another: production, drain
// and unmetDemand carry over from one check to the next.
TEST(EconomyManager, EfficiencyAndSupportTests)
{
    // No AI army: only the spec library is used, and the manager below is made by hand.
    AIHarness h(aitest::aiWorld(0, 1, specFiles()));
    const UnitSpec& fabber = spec(h, kFabber);
    const UnitSpec& extractor = spec(h, kExtractor);
    EXPECT_EQ(EconomyManager::getBuildArmDemand(fabber), (ResourcesMessage{100, 15}));
    // The scale depends on the kind of builder: 0.78 for the land fabber (100 to 78, 15 to 11.7),
    // 0.85 for the air fabber and 0.9 for the factory (200 to 180, 30 to 27).
    EXPECT_EQ(EconomyManager::getScaledBuildArmDemand(fabber), (ResourcesMessage{78, 11.7f}));
    EXPECT_EQ(EconomyManager::getScaledBuildArmDemand(spec(h, kAirFabber)), (ResourcesMessage{85, 12.75f}));
    EXPECT_EQ(EconomyManager::getScaledBuildArmDemand(spec(h, kFactory)), (ResourcesMessage{180, 27}));
    // A unit without a build arm demands nothing.
    EXPECT_EQ(EconomyManager::getBuildArmDemand(extractor), (ResourcesMessage{}));

    EconomyManager e(nullptr);  // the tests below read only the snapshot
    // With neither income nor drain the efficiency is 0; income without any drain gives 2 instead
    // of a division by zero.
    EXPECT_EQ(e.potentialEnergyEfficiency(), 0);
    e.production = {50, 5};
    EXPECT_EQ(e.potentialEnergyEfficiency(), 2.0f);
    EXPECT_EQ(e.potentialMetalEfficiency(), 2.0f);
    e.potentialDrain = {-100, -10};
    // Drains are negative, so the ratio is income over the drain's size: 50 / 100.
    EXPECT_FLOAT_EQ(e.potentialEnergyEfficiency(), 0.5f);
    {
        // Pending drains register with the manager for their own lifetime and shift the potential
        // efficiency meanwhile. Metal falls from 5 / 10 to 5 / (10 + 10) = 0.25, and the energy
        // gain of 50 lifts 0.5 to 1.0. The inner scope ends them, which must empty the list again.
        PendingBuildDrain gain(e, {50, 0});
        PendingBuildDrain drain(e, {0, -10});
        EXPECT_FLOAT_EQ(e.potentialEnergyEfficiency(), 1.0f);
        EXPECT_FLOAT_EQ(e.potentialMetalEfficiency(), 0.25f);
        EXPECT_EQ(e.pendingBuildDrains().size(), 2u);
    }
    EXPECT_TRUE(e.pendingBuildDrains().empty());

    // Ratios of 0 always pass; a unit without a build arm tests its consumption only.
    EXPECT_TRUE(e.canSupportUnit(fabber, 0, 0));
    // The ratio is 50 / 100 for energy and 5 / 10 for metal, so a result equal to the threshold
    // passes.
    EXPECT_TRUE(e.canSupportUnit(extractor, 0.5f, 0.5f));
    // Only energy fails, 0.5 against 0.51; metal passes 0.4 and so adds nothing to unmetDemand.
    EXPECT_FALSE(e.canSupportUnit(extractor, 0.51f, 0.4f));
    EXPECT_EQ(e.unmetDemand, (ResourcesMessage{50, 0}));  // 100 short of drain minus 50 income
    e.production = {99.5f, 5};
    // Energy is now 99.5 / 100, just under the ratio of 1 asked for, with a shortfall of only 0.5.
    e.potentialDrain = {-100, -5};
    EXPECT_FALSE(e.canSupportUnit(extractor, 1, 0));
    EXPECT_EQ(e.unmetDemand, (ResourcesMessage{50, 0}));  // only ever raised
    // Cleared by hand, because the 50 kept from before would hide the small shortfall.
    e.unmetDemand = {};
    EXPECT_FALSE(e.canSupportUnit(extractor, 1, 0));
    EXPECT_EQ(e.unmetDemand, (ResourcesMessage{1, 0}));  // a shortfall below 1 counts as 1
    // Registering a new pending drain clears unmetDemand. This one is declared after the manager,
    // so it is destroyed before it.
    PendingBuildDrain reset(e, {-1, -1});
    EXPECT_EQ(e.unmetDemand, (ResourcesMessage{}));
}

TEST(EconomyManager, AffordingADemandLooksAheadIntoStorage)
{
    EconomyManager e(nullptr);
    e.production = {100, 10};
    e.demand = {50, 10};
    e.demandWithQueued = {50, 10};
    e.storageCapacity = {1000, 100};
    e.stored = {0, 0};
    // Energy 100 / (50 + 50) passes 1.0, metal 10 / 15 passes 0.5.
    EXPECT_TRUE(e.canAffordDemand({50, 5}, 1.0f, 0.5f, 10));
    // Energy 100 / 150 fails 0.8, and 10 s of -50 is -500, more than 20% of 1000 below empty.
    EXPECT_FALSE(e.canAffordDemand({100, 0}, 0.8f, 0.5f, 10));
    // The recorded energy is the minimum of 1, not the 50 by which the demand exceeds the income.
    EXPECT_EQ(e.unmetDemand, (ResourcesMessage{1, 0}));
    e.stored = {400, 0};
    EXPECT_TRUE(e.canAffordDemand({100, 0}, 0.8f, 0.5f, 10));  // -500 + 400 >= -200
    e.production = {100, 20};
    // Metal alone would fail both ways: 20 / (10 + 50) is a third, and 10 s of -40 is -400 against
    // a floor of -20. It passes because the income of 20 already exceeds the present demand of 10.
    EXPECT_TRUE(e.canAffordDemand({50, 50}, 1.0f, 1.0f, 10));  // energy passes and metal is in surplus
}

// The factory counts in the potential drain through its base's factory
// manager, so only when a factory build list names it as a builder; it
// counts here because the planet's intel is not complete (nothing sensed yet).
TEST(EconomyManager, RefreshTakesTheArmysRatesAndItsBuildersDrain)
{
    // The same three units are spawned in both runs; only the build list differs, so the
    // difference in drain is the factory's share.
    for (bool managed : {true, false}) {
        std::vector<std::pair<std::string, std::string>> files = specFiles();
        if (managed) {
            files.emplace_back("/qv/ai/unit_maps/units.json", std::string(R"({"unit_map": {"Factory": {"spec_id": ")") +
                                                                  kFactory + R"("}, "Fabber": {"spec_id": ")" + kFabber +
                                                                  R"("}}})");
            // The build list uses the names "Factory" and "Fabber", which the unit map above ties
            // to the spec paths, so the two files belong together.
            files.emplace_back("/qv/ai/factory_builds/fabbers.json", R"({"build_list": [{"name": "fabber",
                "to_build": "Fabber", "builders": ["Factory"], "instance_count": 1, "priority": 10}]})");
        }
        AIHarnessOptions o = aitest::aiWorld(1, 1, files);
        // Spawned before the brains exist, so they find the army already standing.
        o.beforeBrains = [](SimHarness& s) {
            SimArmy* army = s.world().armies[0].get();
            s.spawnUnit(army, kCommander, ground(), true);
            s.spawnUnit(army, kFabber, ground(10, 0), true);
            s.spawnUnit(army, kFactory, ground(0, 30), true);
        };
        AIHarness h(o);
        h.tick(5);
        EconomyManager& e = *h.brains()[0]->economyManager();
        // The commander is the only one of the three with production, so its 100 and 10 are the
        // whole income.
        EXPECT_FLOAT_EQ(e.production.energy, 100);
        EXPECT_FLOAT_EQ(e.production.metal, 10);
        // Commander and fabber at 0.78 of their arms, the factory at 0.9 of its own.
        const float factoryEnergy = managed ? 180.0f : 0.0f, factoryMetal = managed ? 27.0f : 0.0f;
        // Managed, the energy drain is -(156 + 180) = -336; unmanaged it is -156. For metal the
        // sums are -50.4 and -23.4.
        EXPECT_FLOAT_EQ(e.potentialDrain.energy, -(2 * 78.0f + factoryEnergy)) << managed;
        EXPECT_FLOAT_EQ(e.potentialDrain.metal, -(2 * 11.7f + factoryMetal)) << managed;
        EXPECT_EQ(e.demandWithQueued, e.demand);  // nobody has build work queued
    }
}

}  // namespace

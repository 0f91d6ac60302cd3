// The strategic manager's base evaluation (calm, threatened, lost, the
// records of threatened bases, the main base and nowhere to run) and its
// choice of a focus target among the opposing armies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/BaseManager.h"
#include "specs/tests/LogCapture.h"
#include "StrategyTestSupport.h"

namespace {

using strattest::World;
using unittest::ground;

constexpr const char* kShell = "/qv/ammo/strategy_test_shell.json";
constexpr const char* kGun = "/qv/tools/strategy_test_gun.json";
constexpr const char* kGunTank = "/qv/units/strategy_test_gun_tank.json";
constexpr const char* kTurret = "/qv/units/strategy_test_turret.json";
constexpr const char* kGenerator = "/qv/units/strategy_test_generator.json";  // economy: a base worth holding

// Structures need a body: the base's unit search asks the physics tree.
constexpr const char* kBody = R"("spawn_layers": "WL_LandHorizontal", "physics": {"type": "Structure", "radius": 1},
    "mesh_bounds": [2, 2, 2])";

World::Options armed()
{
    World::Options o;
    o.files = {
        {kShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct", "damage": 25,
            "initial_velocity": 60, "max_velocity": 60, "lifetime": 3, "physics": {"radius": 0.5}})"},
        {kGun, std::string(R"({"tool_type": "TOOL_Weapon", "rate_of_fire": 2, "max_range": 20,
            "target_layers": ["WL_LandHorizontal"], "ammo_id": ")") + kShell + "\"}"},
        {kGunTank, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Land"],
            "max_health": 100, "build_metal_cost": 50, "tools": [{"spec_id": ")") + kGun + "\"}]}"},
        {kTurret, std::string(R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_SurfaceDefense"],
            "max_health": 300, "build_metal_cost": 50, )") + kBody + R"(, "tools": [{"spec_id": ")" + kGun + "\"}]}"},
        {kGenerator, std::string(R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_EnergyProduction"],
            "max_health": 100, "build_metal_cost": 50, )") + kBody + "}"},
    };
    return o;
}

TEST(BaseEvaluation, AThreatenedMainBaseIsOverrunKeepsItsRecordAndIsReactivated)
{
    World w(armed());
    StrategicManager& s = w.strategy();
    w.spawn(w.own(), strattest::kRadar, ground(0, 0));
    w.spawn(w.own(), unittest::kCommander, ground(2, 0));
    SimUnit* turret = w.spawn(w.own(), kTurret, ground(-2, 0));
    w.spawn(w.own(), kGenerator, ground(0, -3));
    w.fullUpdate();
    PlanetManager& pm = w.manager();
    ASSERT_FALSE(pm.bases().empty());
    BaseManager* main = pm.mainBase();
    ASSERT_NE(main, nullptr);

    // Calm: nothing hostile around.
    s.evaluateBases();
    EXPECT_EQ(main->activityState, 0);
    EXPECT_TRUE(s.threatenedBases().empty());

    // One enemy gun against our turret's: threatened, with a record.
    w.spawn(w.enemy(), kGunTank, ground(6, 4));
    w.h->tick();
    w.fullUpdate();
    s.evaluateBases();
    EXPECT_GE(main->activityState, 1);
    EXPECT_LE(main->activityState, 2);
    ASSERT_EQ(s.threatenedBases().size(), 1u);
    EXPECT_EQ(s.threatenedBases()[0].base, main);
    EXPECT_GT(s.threatenedBases()[0].hostileThreat[uint32_t(InfluenceType::AntiSurface)], 0.0f);
    EXPECT_FALSE(s.noWhereToRun());

    // The turret goes: overrun. The main base keeps its record; with no other
    // base it is reactivated and there is nowhere to run.
    turret->removeFromGame(w.now(), -1);
    w.h->tick();
    w.fullUpdate();
    {
        aitest::FlagOn aiLog("--ai-log");
        spectest::LogCapture log;
        s.evaluateBases();
        EXPECT_EQ(log.count("StrategicManager: Reactivating main base. Nowhere else to run"), 1);
    }
    EXPECT_EQ(s.threatenedBases().size(), 1u) << "an overrun main base keeps its record";
    EXPECT_EQ(main->activityState, 0) << "reactivated";
    EXPECT_TRUE(s.noWhereToRun());
    EXPECT_TRUE(s.hasActiveBase());
    EXPECT_EQ(s.baseDefendedByPlatoon(7), ky::Vec3<float>{});
    s.findThreatenedBase(main)->responders.insert(7);
    EXPECT_EQ(s.baseDefendedByPlatoon(7), main->center());
}

TEST(BaseEvaluation, WithoutPresenceEveryBaseIsDeactivated)
{
    World w(armed());
    StrategicManager& s = w.strategy();
    SimUnit* commander = w.spawn(w.own(), unittest::kCommander, ground(0, 0));
    w.fullUpdate();
    ASSERT_NE(w.manager().mainBase(), nullptr);
    s.evaluateBases();
    EXPECT_TRUE(s.hasActiveBase()) << "a commander alone holds the planet";
    commander->removeFromGame(w.now(), -1);
    w.h->tick(2);
    aitest::FlagOn aiLog("--ai-log");
    spectest::LogCapture log;
    s.evaluateBases();
    EXPECT_FALSE(s.hasActiveBase());
    EXPECT_EQ(log.count("StrategicManager: No presence on planet. Deactivating all bases."), 1);
    EXPECT_FALSE(s.noWhereToRun());
}

TEST(FocusTarget, TheFocusMovesOnlyToARivalWorthMoreThanAQuarterMore)
{
    SimArmy* rival = nullptr;
    World::Options o;
    o.before = [&](SimHarness& h) { rival = h.addArmy("rival"); };
    World w(o);
    StrategicManager& s = w.strategy();
    w.spawn(w.own(), strattest::kRadar, ground(0, 0));
    w.spawn(w.own(), unittest::kCommander, ground(2, 0));
    // Radar contacts weigh Economy 1 each; both armies stand as far from the base.
    for (int i = 0; i < 4; ++i)
        w.spawn(w.enemy(), unittest::kTank, ground(30, float(i)));
    for (int i = 0; i < 5; ++i)
        w.spawn(rival, unittest::kTank, ground(-30, float(i)));
    w.h->tick();
    w.fullUpdate();
    {
        aitest::FlagOn aiLog("--ai-log");
        spectest::LogCapture log;
        s.chooseFocusTarget();
        EXPECT_EQ(s.focusTarget(), rival) << "no focus yet: the larger economy";
        EXPECT_EQ(log.count("Army: army 0 - Setting focus target to rival"), 1);
    }
    const struct {
        int enemyUnits;  // the enemy's total after the additions
        bool moves;
    } kCases[] = {{6, false}, {7, true}};  // 6 < 1.25 x 5 = 6.25 < 7
    int made = 4;
    for (const auto& c : kCases) {
        for (; made < c.enemyUnits; ++made)
            w.spawn(w.enemy(), unittest::kTank, ground(30, float(made)));
        w.h->tick();
        w.fullUpdate();
        s.chooseFocusTarget();
        EXPECT_EQ(s.focusTarget(), c.moves ? w.enemy() : rival) << c.enemyUnits;
    }
    // A defeated focus goes, and the choice runs at once.
    w.own()->defeatedArmies.push_back(w.enemy());
    w.h->tick();
    EXPECT_EQ(s.focusTarget(), rival);
}

}  // namespace

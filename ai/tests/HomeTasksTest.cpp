// The tasks that defend and scout at home: a threatened base answered by
// pool units under the threat response task, the scout's claims, and the
// artillery and patrol tasks.
#include <gtest/gtest.h>

#include <string>

#include "ai/BaseManager.h"
#include "ai/platoons/HomeTasks.h"
#include "ai/platoons/Platoon.h"
#include "ai/platoons/PlatoonManager.h"
#include "ai/platoons/ScoutTasks.h"
#include "ai/platoons/ThreatResponseTask.h"
#include "specs/tests/LogCapture.h"
#include "StrategyTestSupport.h"

namespace {

using strattest::World;
using unittest::ground;

constexpr const char* kShell = "/qv/ammo/home_test_shell.json";
constexpr const char* kGun = "/qv/tools/home_test_gun.json";
constexpr const char* kGunTank = "/qv/units/home_test_gun_tank.json";
constexpr const char* kTurret = "/qv/units/home_test_turret.json";
constexpr const char* kScout = "/qv/units/home_test_scout.json";
constexpr const char* kGenerator = "/qv/units/home_test_generator.json";  // economy: a base worth holding
constexpr const char* kBody = R"("spawn_layers": "WL_LandHorizontal", "physics": {"type": "Structure", "radius": 1},
    "mesh_bounds": [2, 2, 2])";

World::Options homeWorld()
{
    World::Options o;
    const std::string gun = std::string(R"("tools": [{"spec_id": ")") + kGun + "\"}]";
    o.files = {
        {kShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct", "damage": 25,
            "initial_velocity": 60, "max_velocity": 60, "lifetime": 3, "physics": {"radius": 0.5}})"},
        {kGun, std::string(R"({"tool_type": "TOOL_Weapon", "rate_of_fire": 2, "max_range": 40,
            "target_layers": ["WL_LandHorizontal", "WL_Structure"], "ammo_id": ")") + kShell + "\"}"},
        {kGunTank, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Land"],
            "max_health": 100, "build_metal_cost": 50, "mesh_bounds": [2, 2, 2], "physics": {"radius": 1},
            "recon": {"observer": {"items": [{"radius": 40}]}}, )" +
                       gun + "}"},
        {kTurret, std::string(R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Artillery"],
            "max_health": 300, "build_metal_cost": 50, )") + kBody + ", " + gun + "}"},
        {kScout, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Scout", "UNITTYPE_Land"], "max_health": 50,
            "build_metal_cost": 20, "mesh_bounds": [2, 2, 2], "physics": {"radius": 1},
            "navigation": {"type": "land-small", "move_speed": 15, "acceleration": 30, "brake": 40},
            "recon": {"observer": {"items": [{"radius": 30}]}}})"},
        {kGenerator, std::string(R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_EnergyProduction"],
            "max_health": 100, "build_metal_cost": 50, )") + kBody + "}"},
        {"/qv/units/unit_list.json", std::string(R"({"units": [")") + kGunTank + R"(", ")" + kTurret + R"(", ")" +
                                         kScout + R"("]})"},
        {"/qv/ai/platoon_templates/home.json",
         R"({"platoon_templates": {"Tanks": {"units": [{"unit_types": "Tank", "max_count": 4}]}}})"},
    };
    return o;
}

TEST(ThreatResponse, PoolTanksAnswerAThreatenedBaseEngageAndGoBackWhenItIsCalm)
{
    World w(homeWorld());
    StrategicManager& s = w.strategy();
    PlanetManager& pm = w.manager();
    w.spawn(w.own(), strattest::kRadar, ground(0, 0));
    w.spawn(w.own(), unittest::kCommander, ground(2, 0));
    w.spawn(w.own(), kGenerator, ground(0, -3));
    SimUnit* a = w.spawn(w.own(), kGunTank, ground(-4, 0));
    SimUnit* b = w.spawn(w.own(), kGunTank, ground(-4, 3));
    w.fullUpdate();
    ASSERT_NE(pm.mainBase(), nullptr);
    ASSERT_EQ(pm.platoonManager()->unassignedPool()->numUnits(), 2u);

    // An enemy gun inside the base, in sight of our tanks: the base is
    // threatened, and the next full update after its evaluation sends the
    // pool's tanks to it.
    SimUnit* enemy = w.spawn(w.enemy(), kGunTank, ground(8, 2));
    w.tickUntil(w.now() + StrategicManager::kBaseCheckMs + 100);
    w.fullUpdate();
    ASSERT_EQ(s.threatenedBases().size(), 1u);
    ASSERT_EQ(s.threatenedBases()[0].responders.size(), 1u);
    const int32_t id = *s.threatenedBases()[0].responders.begin();
    Platoon* responders = nullptr;
    for (const ky::Ref<Platoon>& p : pm.platoonManager()->platoons()) {
        if (int32_t(p->id()) == id)
            responders = p.get();
    }
    ASSERT_NE(responders, nullptr);
    EXPECT_EQ(responders->taskType(), PlatoonTaskType::ThreatResponse);
    EXPECT_EQ(responders->numUnits(), 2u);
    EXPECT_EQ(pm.platoonManager()->unassignedPool()->numUnits(), 0u);
    EXPECT_EQ(s.baseDefendedByPlatoon(id), pm.mainBase()->center());

    // Within 1.5 base radii of the base: straight to engage, at the enemy
    // gun in sight.
    auto* task = dynamic_cast<PlatoonThreatResponseTask*>(responders->task());
    ASSERT_NE(task, nullptr);
    w.h->tick(3);
    EXPECT_EQ(task->state, PlatoonThreatResponseTask::Engage);
    EXPECT_EQ(task->target.get(), enemy);

    // The enemy gone and the base calm: the record goes, the task waits out
    // its five idle seconds, plans, finds no base and goes home; the platoon
    // is disbanded into the pool.
    enemy->removeFromGame(w.now(), -1);
    w.tickUntil(w.now() + 20000);
    EXPECT_TRUE(s.threatenedBases().empty());
    EXPECT_EQ(pm.platoonManager()->unassignedPool()->numUnits(), 2u);
    (void)a;
    (void)b;
}

TEST(Scout, APathOfFourWaypointsLeavesFourClaims)
{
    World w(homeWorld());
    PlanetManager& pm = w.manager();
    w.spawn(w.own(), unittest::kCommander, ground(0, 0));
    SimUnit* scout = w.spawn(w.own(), kScout, ground(-10, 0));
    w.fullUpdate();
    ky::Ref<Platoon> p = pm.platoonManager()->createPlatoon();
    p->addUnit(scout, 1);
    auto owned = std::make_unique<PlatoonScoutTask>(p.get());
    PlatoonScoutTask* task = owned.get();
    p->setTask(PlatoonTaskType::Scout, std::move(owned));
    EXPECT_FLOAT_EQ(task->sightRange, 30.0f);
    EXPECT_EQ(task->tick(), 300);
    ASSERT_EQ(task->state, PlatoonScoutTask::AwaitPath);
    EXPECT_EQ(task->claimCount(), 1u) << "the target";
    EXPECT_EQ(w.intel().scoutClaims.size(), 1u);

    // The route's four waypoints: all but the last are claimed too.
    task->pathReady = true;
    task->waypoints = {ground(-20, 0), ground(-30, 0), ground(-40, 0), task->target};
    EXPECT_EQ(task->tick(), 10);
    EXPECT_EQ(task->state, PlatoonScoutTask::Moving);
    EXPECT_EQ(task->claimCount(), 4u);
    EXPECT_EQ(w.intel().scoutClaims.size(), 4u);

    // Stopped short: it chooses again at once, its old claims dropped.
    task->lastPosition = p->position();
    EXPECT_EQ(task->tick(), 0);
    EXPECT_EQ(task->state, PlatoonScoutTask::Choose);
    p->setTask(PlatoonTaskType::None);
    EXPECT_TRUE(w.intel().scoutClaims.empty()) << "the task's end frees its claims";
}

TEST(HomeTasks, ArtilleryKeepsItsTargetAndPatrolsCoverTheBases)
{
    World w(homeWorld());
    PlanetManager& pm = w.manager();
    w.spawn(w.own(), unittest::kCommander, ground(0, 0));
    SimUnit* turret = w.spawn(w.own(), kTurret, ground(3, 0));
    SimUnit* eye = w.spawn(w.own(), kGunTank, ground(-3, 0));
    w.fullUpdate();

    // Two units: the artillery task ends at once.
    {
        aitest::FlagOn aiLog("--ai-log");
        spectest::LogCapture log;
        ky::Ref<Platoon> two = pm.platoonManager()->createPlatoon();
        two->addUnit(turret, 1);
        two->addUnit(eye, 1);
        PlatoonArtilleryTask task(two.get());
        EXPECT_EQ(log.count("Army: army 0 - PlatoonArtilleryTask: This task currently only supports 1 unit per task."),
                  1);
        EXPECT_EQ(task.tick(), -1);
        two->clear();
    }

    ky::Ref<Platoon> gun = pm.platoonManager()->createPlatoon();
    gun->addUnit(turret, 1);
    PlatoonArtilleryTask artillery(gun.get());
    EXPECT_FLOAT_EQ(artillery.range, 40.0f);
    EXPECT_EQ(artillery.tick(), 10);
    EXPECT_EQ(artillery.target, nullptr) << "nothing in reach";
    SimUnit* enemy = w.spawn(w.enemy(), kGunTank, ground(20, 0));
    w.h->tick(2);
    EXPECT_EQ(artillery.tick(), 10);
    EXPECT_EQ(artillery.target.get(), enemy);
    const int32_t chosen = artillery.lastTargetTime;
    w.h->tick(10);
    artillery.tick();
    EXPECT_EQ(artillery.lastTargetTime, chosen) << "a live target is kept for 5 s";
    w.tickUntil(chosen + PlatoonArtilleryTask::kRetargetMs + 200);
    artillery.tick();
    EXPECT_GT(artillery.lastTargetTime, chosen) << "then the search and the order run again";
    gun->clear();

    // Patrol: without a main base it looks again in 30 s, with one it renews
    // its patrol every 90 s.
    ky::Ref<Platoon> patrol = pm.platoonManager()->createPlatoon();
    patrol->addUnit(eye, 1);
    PlatoonPatrolTask task(patrol.get());
    EXPECT_EQ(task.tick(), PlatoonPatrolTask::kRenewTicks);
    task.state = 1;
    EXPECT_DEATH(task.tick(), "Unknown state reached in Platoon Patrol Task");
    patrol->clear();
}

}  // namespace

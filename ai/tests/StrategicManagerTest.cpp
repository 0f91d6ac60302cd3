// The strategic manager's bookkeeping: present armies, being alone on a
// planet, full planet intel, the enemy threat and seen-spec answers, and a
// defeated army leaving the strategy.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "StrategyTestSupport.h"
#include "sim/units/SimUnit.h"
#include "specs/UnitSpec.h"
#include "specs/UnitSpecSet.h"

namespace {

using strattest::World;
using unittest::ground;

constexpr const char* kScout = "/qv/units/strategy_test_scout.json";  // a Land unit with no threat of its own

World::Options withScout()
{
    World::Options o;
    o.files.emplace_back(kScout, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land"], "max_health": 50,
        "build_metal_cost": 20})");
    return o;
}

TEST(StrategicManager, PresentArmiesAreOpposingOnesOnceEach)
{
    SimArmy* friendEco = nullptr;
    World::Options o;
    o.before = [&](SimHarness& s) {
        friendEco = s.addArmy("friend");
        SimArmy* own = s.world().armies[0].get();
        own->diplomacy.resize(3, DiplomaticState::Hostile);
        own->diplomacy[2] = DiplomaticState::AlliedEco;
    };
    World w(o);
    StrategicManager& s = w.strategy();
    s.addPresentArmy(w.own(), 100);
    s.addPresentArmy(friendEco, 100);
    s.addPresentArmy(w.enemy(), 200);
    s.addPresentArmy(w.enemy(), 300);
    ASSERT_EQ(s.presentArmies().size(), 1u);
    EXPECT_EQ(s.presentArmies()[0].army, w.enemy());
    EXPECT_EQ(s.presentArmies()[0].since, 200) << "the first time is kept";
    EXPECT_TRUE(std::isinf(s.closestEnemyDistance(ground(0, 0)))) << "no enemy production known";
    EXPECT_FALSE(s.hasEnemyThreatOfTypes({}));
}

TEST(StrategicManager, AlonenessWaitsForEveryCountedPositionToBeSeen)
{
    World w(withScout());
    StrategicManager& s = w.strategy();
    EXPECT_FALSE(s.isAloneOnPlanet()) << "nothing seen yet";
    EXPECT_FALSE(s.haveFullPlanetIntel());
    // A radar of radius 200 on a planet of radius 100 senses every position.
    SimUnit* radar = w.spawn(w.own(), strattest::kRadar, ground(0, 0));
    w.tickUntil(w.now() + 1100);
    EXPECT_TRUE(s.isAloneOnPlanet());
    EXPECT_TRUE(s.intelManager()->explored);
    EXPECT_TRUE(s.haveFullPlanetIntel());

    // Full intel lasts the planet's area in seconds: 4π 100² / 10000 = 12.566 s.
    radar->removeFromGame(w.now(), -1);
    const int32_t gone = w.now();
    w.tickUntil(gone + 11500);  // each position was last sensed within the second before
    EXPECT_TRUE(s.haveFullPlanetIntel());
    w.tickUntil(gone + 12600);
    EXPECT_FALSE(s.haveFullPlanetIntel());
    EXPECT_TRUE(s.isAloneOnPlanet()) << "exploration, once latched, stays";

    // An enemy land unit seen makes its army present.
    w.spawn(w.own(), strattest::kEye, ground(0, 0));
    w.spawn(w.enemy(), kScout, ground(5, 0));
    w.h->tick(2);
    EXPECT_FALSE(s.isAloneOnPlanet());
    ASSERT_EQ(s.presentArmies().size(), 1u);
    EXPECT_EQ(s.presentArmies()[0].army, w.enemy());
}

TEST(StrategicManager, EnemyThreatSeenSpecsAndADefeatedArmy)
{
    World w(withScout());
    StrategicManager& s = w.strategy();
    w.spawn(w.own(), strattest::kEye, ground(0, 0));
    SimUnit* commander = w.spawn(w.enemy(), unittest::kCommander, ground(8, 0));
    w.spawn(w.enemy(), kScout, ground(-8, 0));
    w.fullUpdate();
    const InfluenceType commanders[] = {InfluenceType::Commander};
    const InfluenceType all[] = {InfluenceType::All};
    const InfluenceType orbital[] = {InfluenceType::Orbital};
    EXPECT_TRUE(s.hasEnemyThreatOfTypes(commanders));
    EXPECT_TRUE(s.hasEnemyThreatOfTypes(all));
    EXPECT_FALSE(s.hasEnemyThreatOfTypes(orbital));
    auto setOf = [](const UnitSpec* spec) {
        UnitSpecSet set;
        set.index = std::make_shared<UnitSpecIndex>();
        set.insertPosition(set.index->indexOf(spec));
        return set;
    };
    EXPECT_TRUE(s.haveSeenEnemyUnits(setOf(commander->spec())));
    EXPECT_FALSE(s.haveSeenEnemyUnits(setOf(w.world().getUnit(w.manager().units()[0])->spec())))
        << "our own eye's spec is no enemy's";
    ASSERT_EQ(s.planetArmyData().count(w.enemy()->id()), 1u);
    EXPECT_EQ(s.planetArmyData().at(w.enemy()->id()).unitCount, 2);
    EXPECT_EQ(s.planetArmyData().at(w.enemy()->id()).metalProduction, commander->spec()->production.metal);
    EXPECT_EQ(s.threatForUnitGroup({commander, nullptr}, InfluenceType::Commander),
              w.brain().getSpecInfo(commander->spec()).value(InfluenceType::Commander));

    w.own()->defeatedArmies.push_back(w.enemy());
    w.h->tick();
    EXPECT_TRUE(s.presentArmies().empty());
    EXPECT_EQ(w.map().findItem(commander), nullptr) << "the defeated army's items go";
}

// The brain marks a planet threatened (state 4) while its influence map
// holds hostile threat to the planet itself (a unit whose weapon strikes
// planets, AntiPlanet) standing on it, and clears the mark once that threat
// is gone; an enemy army on the planet is no such threat. The planet's own
// throw states (1 and 2) are left alone.
TEST(StrategicManager, AThreatToThePlanetItselfMarksItThreatened)
{
    constexpr const char* kStrikerShell = "/qv/ammo/strategy_test_striker_shell.json";
    constexpr const char* kStrikerGun = "/qv/tools/strategy_test_striker_gun.json";
    constexpr const char* kStriker = "/qv/units/strategy_test_striker.json";
    World::Options o = withScout();
    o.files.emplace_back(kStrikerShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct", "damage": 100,
        "planet_impact_spec": {"delay_time": 1}})");
    o.files.emplace_back(kStrikerGun, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 50, "rate_of_fire": 1,
        "target_layers": ["WL_LandHorizontal"], "ammo_id": ")") + kStrikerShell + R"("})");
    o.files.emplace_back(kStriker, std::string(R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 500,
        "tools": [{"spec_id": ")") + kStrikerGun + R"("}]})");
    World w(o);
    w.spawn(w.own(), strattest::kEye, ground(0, 0));
    w.spawn(w.enemy(), unittest::kCommander, ground(8, 0));
    PlanetManager& pm = w.manager();
    w.fullUpdate();
    w.h->tick();
    EXPECT_GT(w.map().getTotalPlanetEnemyThreatOnPlanet(InfluenceType::All), 0);
    EXPECT_EQ(w.map().getTotalPlanetThreatOnPlanet(), 0);
    EXPECT_EQ(pm.state, PlanetManager::kStateNone) << "an enemy army is no threat to the planet";

    SimUnit* striker = w.spawn(w.enemy(), kStriker, ground(-8, 0));
    w.fullUpdate();
    w.h->tick();
    EXPECT_GT(w.map().getTotalPlanetThreatOnPlanet(), 0);
    EXPECT_EQ(pm.state, PlanetManager::kStateThreatened);
    for (int32_t throwing : {1, 2}) {
        pm.state = throwing;
        w.h->tick();
        EXPECT_EQ(pm.state, throwing);
    }
    pm.state = PlanetManager::kStateThreatened;

    striker->removeFromGame(w.now(), -1);
    w.fullUpdate();
    w.fullUpdate();
    w.h->tick();
    EXPECT_EQ(w.map().getTotalPlanetThreatOnPlanet(), 0);
    EXPECT_EQ(pm.state, PlanetManager::kStateNone);
}

}  // namespace

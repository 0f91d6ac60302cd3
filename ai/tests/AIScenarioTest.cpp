// The AI scenario on a short slice: the same seed plays the same game, with
// the same brains, at one and at eight threads, and both armies build a
// base in it.
#include <gtest/gtest.h>

#include "AIScenario.h"
#include "ai/BaseManager.h"
#include "ai/platoons/Platoon.h"
#include "ai/platoons/PlatoonTask.h"
#include "trelproto/records/TargetMessage.h"

namespace {

struct Played {
    std::string dump;
    std::string summary;
    std::string statistics;
};

Played play(int threads, int armies, int ticks)
{
    AIHarness h(aiscenario::options(threads, 7, armies));
    h.tick(ticks);
    return {h.sim().dump(), aiscenario::summary(h), aiscenario::statistics(h)};
}

// Each army's live units on the second planet and whether its planet
// manager there has a live main base: "army 0: 2 units, base; ...".
std::string secondPlanet(AIHarness& h)
{
    std::string out;
    SimPlanet* far = h.sim().world().planets[1].get();
    for (const ky::Ref<AIBrain>& brain : h.brains()) {
        int32_t n = 0;
        SimArmy& army = *brain->army();
        for (ky::DListItem<SimUnit>* u = army.units.nextItem(); u != &army.units; u = u->nextItem())
            n += !u->item()->isDead() && u->item()->planet() == far ? 1 : 0;
        PlanetManager* pm = brain->planetManagerFor(far);
        const bool base = pm && pm->mainBase() && pm->mainBase()->isLive();
        out += brain->name() + ": " + std::to_string(n) + " units" + (base ? ", base; " : "; ");
    }
    return out;
}

TEST(AIScenario, TwoBrainsPlayTheSameGameAtOneAndEightThreads)
{
    const Played one = play(1, 2, 600);
    const Played eight = play(8, 2, 600);
    EXPECT_EQ(one.summary, eight.summary);
    EXPECT_EQ(one.statistics, eight.statistics);
    EXPECT_TRUE(one.dump == eight.dump) << "the timelines differ";
    // Each brain reads its own data.
    EXPECT_NE(one.summary.find("army 0: planets 1"), std::string::npos) << one.summary;
    EXPECT_NE(one.summary.find("builds 3/3/2, unit cap 100"), std::string::npos) << one.summary;
    EXPECT_NE(one.summary.find("builds 3/3/2, unit cap 101"), std::string::npos) << one.summary;
    // In a minute both commanders founded a base and the strategy opened
    // more; extractors, energy plants and a second factory stand, the
    // factories made fabbers (up to the build list's four), a scout that went
    // scouting, and armed tanks. Each commander's radar shows it the other
    // army: four of the first army's tanks left the pool as a land attack
    // platoon, and the second army answers the threat to its base from its
    // pool.
    for (const char* army : {"  army 0: ", "  army 1: "}) {
        const size_t at = one.summary.find(army);
        ASSERT_NE(at, std::string::npos) << one.summary;
        const std::string line = one.summary.substr(at, one.summary.find('\n', at) - at);
        for (const char* fact : {"commander 1", "energy 3", "extractor", "fabber 4", "factory 2", "scout 1", "tank"})
            EXPECT_NE(line.find(fact), std::string::npos) << fact << "\n" << line;
        const std::string strategy = std::string(army).substr(0, std::string(army).size() - 2) + " strategy: ";
        const size_t s = one.summary.find(strategy);
        ASSERT_NE(s, std::string::npos) << one.summary;
        const std::string tasks = one.summary.substr(s, one.summary.find('\n', s) - s);
        for (const char* task : {" Commander 1", " Scout 1"})
            EXPECT_NE(tasks.find(task), std::string::npos) << task << "\n" << tasks;
    }
    const size_t first = one.statistics.find("army 0: built");
    const size_t second = one.statistics.find("army 1: built");
    ASSERT_NE(first, std::string::npos) << one.statistics;
    ASSERT_NE(second, std::string::npos) << one.statistics;
    EXPECT_NE(one.statistics.substr(first, second - first).find("LandAttack 1"), std::string::npos) << one.statistics;
    EXPECT_NE(one.statistics.find("ThreatResponse", second), std::string::npos) << one.statistics;
}

// The full game's first fights: within two sim minutes the attack platoons
// have decided on targets and both armies have killed units; the same game
// at one and eight threads. (bench_AIScenario plays on to the outcome.) A
// suite of its own: the sanitizer builds give each suite its own time.
TEST(AIScenarioFight, AttackPlatoonsDecideAndFight)
{
    const Played one = play(1, 2, 1100);
    const Played eight = play(8, 2, 1100);
    EXPECT_EQ(one.statistics, eight.statistics);
    EXPECT_TRUE(one.dump == eight.dump) << "the timelines differ";
    EXPECT_NE(one.statistics.find("decisions \"Attack"), std::string::npos) << one.statistics;
    EXPECT_EQ(one.statistics.find("killed 0,"), std::string::npos) << one.statistics;
}

// The two-planet game: each army's lander carries a fabber to the empty
// planet across the system, where the army founds its main base; the same
// game at one and eight threads. A suite of its own, as above.
TEST(AIScenarioTwoPlanets, EachArmyFliesAFabberOverAndFoundsABaseTheSameAtOneAndEightThreads)
{
    aiscenario::Variant two;
    two.planets = 2;
    Played played[2];
    std::string far[2];
    for (int i = 0; i < 2; ++i) {
        AIHarness h(aiscenario::options(i == 0 ? 1 : 8, 7, 2, two));
        h.tick(1200);
        played[i] = {h.sim().dump(), aiscenario::summary(h), aiscenario::statistics(h)};
        far[i] = secondPlanet(h);
    }
    EXPECT_EQ(played[0].summary, played[1].summary);
    EXPECT_EQ(played[0].statistics, played[1].statistics);
    EXPECT_TRUE(played[0].dump == played[1].dump) << "the timelines differ";
    EXPECT_EQ(far[0], far[1]);
    for (const char* army : {"army 0: ", "army 1: "}) {
        const size_t at = far[0].find(army);
        ASSERT_NE(at, std::string::npos) << far[0];
        const std::string entry = far[0].substr(at, far[0].find(';', at) - at);
        EXPECT_EQ(entry.find(" 0 units"), std::string::npos) << entry;
        EXPECT_NE(entry.find(", base"), std::string::npos) << entry;
    }
    EXPECT_NE(played[0].summary.find("army 0: planets 2"), std::string::npos) << played[0].summary;
}

// Four brains as jobs on eight threads sharing one network collective (the
// sanitizer build with threads checks this one).
TEST(AIScenario, FourBrainsOnEightThreads)
{
    const Played serial = play(1, 4, 100);
    const Played parallel = play(8, 4, 100);
    EXPECT_EQ(serial.summary, parallel.summary);
    EXPECT_TRUE(serial.dump == parallel.dump) << "the timelines differ";
}

// A task that points its platoon's weapons at a spot every tick: the one
// write to units a brain makes from its own job.
class AimTask : public PlatoonTask {
public:
    using PlatoonTask::PlatoonTask;
    int32_t tick() override
    {
        TargetMessage t;
        t.planetId = platoon->planet()->id();
        t.position = unittest::ground(0, 0);
        t.data.setSpot();
        platoon->setWeaponsTarget(t);
        ++ticks;
        return 1;
    }
    int ticks = 0;
};

// The two writes brains make to the sim from their own jobs, never through
// the posted lists: a new launcher's build stance and their platoons'
// weapon targets. Each touches only the brain's own units, so two brains on
// eight threads do not race (the sanitizer build with threads checks this).
TEST(AIScenario, TwoBrainsWriteOnlyTheirOwnUnitsOnEightThreads)
{
    constexpr const char* kLauncher = "/qv/units/scenario_launcher.json";
    constexpr const char* kGun = "/qv/tools/scenario_gun.json";
    constexpr const char* kGunner = "/qv/units/scenario_gunner.json";
    AIHarnessOptions o = aiscenario::options(8, 7, 2);
    o.sim.files.emplace_back(kGun, R"({"tool_type": "TOOL_Weapon", "max_range": 40, "rate_of_fire": 1,
        "target_layers": ["WL_AnyLand"]})");
    o.sim.files.emplace_back(kGunner, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Bot"],
        "max_health": 100, "build_metal_cost": 50, "mesh_bounds": [2, 2, 2], "physics": {"radius": 1},
        "tools": [{"spec_id": ")") + kGun + R"("}]})");
    o.sim.files.emplace_back(kLauncher, R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Nuke"],
        "max_health": 300, "build_metal_cost": 100, "spawn_layers": "WL_LandHorizontal",
        "physics": {"type": "Structure", "radius": 3}, "mesh_bounds": [4, 4, 4],
        "command_caps": ["ORDER_FactoryBuild"]})");
    for (size_t a = 0; a < 2; ++a) {
        // The launcher is a builder of the factory build list.
        o.sim.files.emplace_back(aiscenario::aiPath(a) + "/unit_maps/launcher.json",
                                 std::string(R"({"unit_map": {"Launcher": {"spec_id": ")") + kLauncher + "\"}}}");
        o.sim.files.emplace_back(aiscenario::aiPath(a) + "/factory_builds/launch.json", R"({"build_list": [
            {"name": "missile", "to_build": "Tank", "builders": ["Launcher"], "instance_count": -1,
             "priority": 10}]})");
    }
    AIHarness h(o);
    std::vector<AimTask*> tasks;
    std::vector<SimUnit*> launchers;
    for (size_t a = 0; a < 2; ++a) {
        SimArmy* army = h.sim().world().armies[a].get();
        const float x = aiscenario::side(int(a)) * 25.0f;
        SimUnit* gunner = h.sim().spawnUnit(army, kGunner, unittest::ground(x, -30), true);
        AIBrain& brain = *h.brains()[a];
        ky::Ref<Platoon> p = brain.planetManagers()[0]->platoonManager()->createPlatoon();
        p->addUnit(gunner, 1);
        auto task = std::make_unique<AimTask>(p.get());
        tasks.push_back(task.get());
        p->setTask(PlatoonTaskType::Patrol, std::move(task));
        SimUnit* launcher = h.sim().spawnUnit(army, kLauncher, unittest::ground(x, 30), true);
        launcher->buildStance = BuildStance::Continuous;
        launchers.push_back(launcher);
    }
    h.tick(20);
    for (size_t a = 0; a < 2; ++a) {
        EXPECT_GT(tasks[a]->ticks, 5) << a;
        // Taken by the brain as it joined: Normal, and no rally order.
        EXPECT_EQ(launchers[a]->buildStance, BuildStance::Normal) << a;
    }
}

}  // namespace

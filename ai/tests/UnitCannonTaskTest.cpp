// The unit cannon task: full cannons hand their loaded units to a new land
// attack platoon (fabbers stay out) and are ordered to fire at the landing
// the network approves; a cannon filling up holds back the full ones until
// more are full than at the last launch; interceptors that name the deploy
// projectile guard a landing; cargo for another planet passes to its
// managers; a cannon without a factory spec ends the task.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "AITestSupport.h"
#include "AttackTestWorld.h"
#include "ai/AIUnitInfo.h"
#include "ai/platoons/LandAttackTask.h"
#include "ai/platoons/UnitCannonTask.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/testing/TestContent.h"
#include "sim/units/Buildable.h"
#include "sim/units/SimAttachable.h"
#include "specs/UnitSpec.h"
#include "specs/tests/LogCapture.h"
#include "trelproto/records/TargetMessage.h"
#include "vorl/resources/VexaRecords.h"

namespace {

using attacktest::World;
using unittest::ground;

constexpr const char* kShellAmmo = "/qv/ammo/cannon_test_shell.json";
constexpr const char* kCannon = "/qv/units/cannon_test_cannon.json";  // three slots
constexpr const char* kBareCannon = "/qv/units/cannon_test_bare.json";  // no factory spec
constexpr const char* kCannonModel = "/qv/units/cannon_test_cannon.vexa";
// The stored object a slot holds: a body with a seat the cargo hangs on.
constexpr const char* kShell = "/qv/units/cannon_test_shell.json";
constexpr const char* kShellModel = "/qv/units/cannon_test_shell.vexa";
constexpr const char* kRider = "/qv/units/cannon_test_rider.json";  // an armed walker
constexpr const char* kFabber = "/qv/units/cannon_test_fabber.json";
// Anti-entity weapons, of the deploy projectile and of another one.
constexpr const char* kInterceptorGun = "/qv/tools/cannon_test_interceptor_gun.json";
constexpr const char* kOtherInterceptorGun = "/qv/tools/cannon_test_other_interceptor_gun.json";
constexpr const char* kInterceptor = "/qv/units/cannon_test_interceptor.json";
constexpr const char* kOtherInterceptor = "/qv/units/cannon_test_other_interceptor.json";

std::string network(int winner)
{
    std::vector<float> bias(kLandAttackOutputCount, 0.0f);
    bias[size_t(winner)] = 0.9f;
    return attacktest::biasOnlyNetwork(kNeuralStatCount, 385, kLandAttackOutputCount, 2, bias,
                                       landAttackNetworkShape().outputNames, landAttackNetworkShape().outputToTypes);
}

std::string rider(const char* type)
{
    return std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land", ")") + type + R"("], "max_health": 100,
        "build_metal_cost": 40, "mesh_bounds": [2, 2, 2], "physics": {"radius": 1}, "attachable": {},
        "navigation": {"type": "land-small", "move_speed": 12},
        "command_caps": ["ORDER_Move", "ORDER_Attack", "ORDER_Patrol"],
        "tools": [{"spec_id": ")" + attacktest::kGun + R"(", "primary_weapon": true}]})";
}

std::string interceptorGun(const std::string& names)
{
    return std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 200, "rate_of_fire": 1, "yaw_rate": 720,
        "pitch_rate": 720, "yaw_range": 360, "pitch_range": 90, "auto_task_type": "anti_entity",
        "target_layers": ["WL_Air"], "anti_entity_targets": [")") + names + R"("], "ammo_id": ")" +
           attacktest::kBeam + R"("})";
}

std::string interceptor(const char* gun)
{
    return std::string(R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 200,
        "physics": {"type": "Structure", "radius": 2}, "mesh_bounds": [3, 3, 3],
        "tools": [{"spec_id": ")") + gun + R"("}]})";
}

// winner: the land attack output the network favours.
attacktest::Options cannonWorld(int winner = 0)
{
    attacktest::Options o;
    o.files.emplace_back(attacktest::network("land_attack"), network(winner));
    o.files.emplace_back(kShellAmmo, R"({"ammo_type": "AMMO_Projectile", "initial_velocity": 50, "lifetime": 10})");
    const std::string cannon = std::string(R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 500,
        "build_metal_cost": 300, "physics": {"radius": 3}, "mesh_bounds": [4, 4, 4],
        "command_caps": ["ORDER_Attack"], "model": {"filename": ")") + kCannonModel + R"("}})";
    o.files.emplace_back(kCannon, cannon.substr(0, cannon.size() - 1) + R"(, "factory": {"store_units": true,
        "deploy_projectile": ")" + kShellAmmo + R"(", "spawn_points": ["bone_a", "bone_b", "bone_c"]}})");
    o.files.emplace_back(kBareCannon, cannon);
    o.files.emplace_back(kShell, std::string(R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 50,
        "attachable": {}, "model": {"filename": ")") + kShellModel + R"("}})");
    o.files.emplace_back(kRider, rider("UNITTYPE_Tank"));
    o.files.emplace_back(kFabber, rider("UNITTYPE_Fabber"));
    const std::string shellId = std::string(kShellAmmo).substr(0, std::string(kShellAmmo).size() - 5);
    o.files.emplace_back(kInterceptorGun, interceptorGun(shellId));
    o.files.emplace_back(kOtherInterceptorGun, interceptorGun("/qv/ammo/cannon_test_other"));
    o.files.emplace_back(kInterceptor, interceptor(kInterceptorGun));
    o.files.emplace_back(kOtherInterceptor, interceptor(kOtherInterceptorGun));
    o.before = [](SimHarness& h) {
        h.content().writeSkeletonModel(kCannonModel, {skeletonBone("bone_root", -1, 0, 0, 0),
                                                      skeletonBone("bone_a", 0, 1, 0, 3),
                                                      skeletonBone("bone_b", 0, -1, 0, 3),
                                                      skeletonBone("bone_c", 0, 0, 1, 3)});
        h.content().writeSkeletonModel(kShellModel,
                                       {skeletonBone("bone_root", -1, 0, 0, 0), skeletonBone("bone_seat", 0, 0, 0, 1)});
    };
    return o;
}

struct Cannons {
    strattest::World& w;
    ky::Ref<Platoon> platoon;
    std::vector<SimUnit*> cannons;

    Cannons(strattest::World& world, size_t count) : w(world)
    {
        PlatoonManager& manager = *w.manager().platoonManager();
        platoon = manager.createPlatoon();
        for (size_t i = 0; i < count; ++i) {
            SimUnit* u = w.spawn(w.own(), kCannon, ground(-55, -20 + 12 * float(i)));
            manager.removeUnit(u);
            platoon->addUnit(u, 1);
        }
        cannons = platoon->units();
    }
    // A stored object in the cannon's next free slot carrying a new unit of the given unit spec.
    SimUnit* load(SimUnit* cannon, const char* spec = kRider)
    {
        const ky::Vec3<float> at = cannon->getPosition(w.now());
        SimUnit* shell = w.spawn(w.own(), kShell, at);
        SimUnit* cargo = w.spawn(w.own(), spec, at + ky::Vec3<float>{0, 0, 2});
        EXPECT_GE(cargo->attachable()->attachTo(w.now(), shell->attachable(), "bone_seat", {}), 0);
        EXPECT_NE(cannon->createFactoryObjectBinding(shell, cannon->findFreeFactorySlot()), nullptr);
        return cargo;
    }
    PlatoonUnitCannonTask* task() { return static_cast<PlatoonUnitCannonTask*>(platoon->task()); }
    void start()
    {
        w.h->tick();  // the new units reach their planet manager
        platoon->setTask(PlatoonTaskType::UnitCannon);
        ASSERT_NE(task(), nullptr);
        task()->nextTickTime = std::numeric_limits<int32_t>::max();  // looks are driven by look()
    }
    // The land attack platoons, on any planet, other than the ones given.
    std::vector<Platoon*> attacks(const std::vector<Platoon*>& known = {})
    {
        std::vector<Platoon*> found;
        for (const ky::Ref<PlanetManager>& pm : w.brain().planetManagers())
            for (const ky::Ref<Platoon>& p : pm->platoonManager()->platoons())
                if (p->taskType() == PlatoonTaskType::LandAttack &&
                    std::find(known.begin(), known.end(), p.get()) == known.end())
                    found.push_back(p.get());
        return found;
    }
    // One look of the task and the orders it posted, carried out at once.
    int32_t look()
    {
        const int32_t wait = task()->tick();
        for (ky::Task& t : w.brain().takePosted())
            t();
        return wait;
    }
};

bool hasAttackOrder(SimUnit* cannon)
{
    const auto& orders = cannon->orderHandler->orders;
    return !orders.empty() && orders.front()->kind() == OrderKind::Attack &&
           orders.front()->target.planetId != 0xFFFFFFFFu;
}

TEST(UnitCannonTask, FullCannonsHandTheirUnitsToALandAttackAndFire)
{
    World w(cannonWorld());
    Cannons c(w, 1);
    SimUnit* cannon = c.cannons[0];
    SimUnit* a = c.load(cannon);
    SimUnit* b = c.load(cannon);
    SimUnit* fabber = c.load(cannon, kFabber);
    EXPECT_FLOAT_EQ(cannon->getFactorySlotFillFraction(), 1.0f);
    c.start();
    EXPECT_EQ(c.task()->deployProjectile(), kShellAmmo);
    EXPECT_EQ(c.look(), 100) << "ten seconds to the next look";

    const std::vector<Platoon*> launched = c.attacks();
    ASSERT_EQ(launched.size(), 1u);
    std::vector<SimUnit*> riders = launched[0]->units();
    std::sort(riders.begin(), riders.end());
    std::vector<SimUnit*> expected{a, b};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(riders, expected) << "the fabber flies along but joins no attack";
    EXPECT_EQ(w.brain().getUnitInfo(fabber).platoon, nullptr);
    for (SimUnit* u : {a, b, fabber}) {
        const std::vector<SimUnit*> pool = w.manager().platoonManager()->unassignedPool()->units();
        EXPECT_EQ(std::count(pool.begin(), pool.end(), u), 0) << "out of the pool";
    }
    EXPECT_EQ(c.task()->lastLaunchCount(), 1u);
    EXPECT_TRUE(hasAttackOrder(cannon)) << "the full cannon is ordered to fire at the landing";
    EXPECT_EQ(cannon->orderHandler->orders.front()->target.planetId, w.world().planets[0]->id());
}

TEST(UnitCannonTask, AFillingCannonHoldsBackTheFullOnesUntilMoreAreFull)
{
    // Cannon 0 full; cannon 1 at two slots of three (at least 0.55) or one
    // (below): a filling cannon holds a second launch of the same count.
    struct Case {
        int secondLoads;
        bool secondLaunch;  // at the next look, with nothing changed
    };
    for (const Case& k : {Case{2, false}, Case{1, true}}) {
        SCOPED_TRACE(k.secondLoads);
        World w(cannonWorld());
        Cannons c(w, 2);
        for (int i = 0; i < 3; ++i)
            c.load(c.cannons[0]);
        for (int i = 0; i < k.secondLoads; ++i)
            c.load(c.cannons[1]);
        c.start();
        c.look();
        const std::vector<Platoon*> first = c.attacks();
        ASSERT_EQ(first.size(), 1u) << "more full cannons than at the last launch (none)";
        EXPECT_EQ(c.task()->lastLaunchCount(), 1u);
        EXPECT_FALSE(hasAttackOrder(c.cannons[1]));

        c.look();
        EXPECT_EQ(c.attacks(first).size(), k.secondLaunch ? 1u : 0u);
        if (k.secondLaunch)
            continue;
        // The filling cannon fills: two full cannons go together.
        while (c.cannons[1]->getFactorySlotFillFraction() < 1.0f)
            c.load(c.cannons[1]);
        c.look();
        EXPECT_EQ(c.attacks(first).size(), 1u);
        EXPECT_EQ(c.task()->lastLaunchCount(), 2u);
        EXPECT_TRUE(hasAttackOrder(c.cannons[1]));
    }
}

TEST(UnitCannonTask, ALandingNeedsTheNetworksApprovalAndNoInterceptorOfTheProjectile)
{
    {
        // RunAway names no target type: the next output (0) falls short of 0.5.
        World w(cannonWorld(kLandAttackRunAway));
        Cannons c(w, 1);
        std::vector<SimUnit*> cargo;
        for (int i = 0; i < 3; ++i)
            cargo.push_back(c.load(c.cannons[0]));
        c.start();
        EXPECT_EQ(c.task()->chooseLanding(cargo).planetManager, nullptr);
        c.look();
        EXPECT_TRUE(c.attacks().empty());
        EXPECT_FALSE(hasAttackOrder(c.cannons[0]));
    }
    // An approving network: an enemy interceptor put on the landing guards
    // it when it names the deploy projectile, and not otherwise.
    struct Case {
        const char* interceptor;
        bool guards;
    };
    for (const Case& k : {Case{kOtherInterceptor, false}, Case{kInterceptor, true}}) {
        SCOPED_TRACE(k.interceptor);
        World w(cannonWorld());
        Cannons c(w, 1);
        std::vector<SimUnit*> cargo;
        for (int i = 0; i < 3; ++i)
            cargo.push_back(c.load(c.cannons[0]));
        c.start();
        EXPECT_EQ(c.task()->chooseLanding({}).planetManager, nullptr) << "no cargo, no landing";
        const PlatoonUnitCannonTask::Landing open = c.task()->chooseLanding(cargo);
        ASSERT_EQ(open.planetManager, &w.manager());
        w.spawn(w.enemy(), k.interceptor, open.position);
        w.h->tick(3);  // seen by the army's seer
        const PlatoonUnitCannonTask::Landing landing = c.task()->chooseLanding(cargo);
        if (k.guards) {
            EXPECT_TRUE(!landing.planetManager || ky::length(landing.position - open.position) > 200.0f);
        } else {
            EXPECT_EQ(landing.planetManager, open.planetManager);
            EXPECT_EQ(landing.position, open.position);
        }
    }
}

TEST(UnitCannonTask, CargoForAnotherPlanetPassesToItsManagersAndFabbersStayOutOfTheAttack)
{
    // The enemy and a seer of the army stand on the second planet only: the
    // landing lies there.
    const attacktest::Options cannon = cannonWorld();
    strattest::World::Options o;
    o.secondPlanet = true;
    o.files = attacktest::files();
    o.files.insert(o.files.end(), cannon.files.begin(), cannon.files.end());
    o.before = [cannon](SimHarness& h) {
        cannon.before(h);
        h.spawnUnit(h.world().armies[0].get(), attacktest::kSeer, ground(-40, 15), true, 1);
        h.spawnUnit(h.world().armies[1].get(), attacktest::kPlant, ground(40, 0), true, 1);
        h.spawnUnit(h.world().armies[1].get(), attacktest::kPlant, ground(40, 12), true, 1);
    };
    strattest::World w(o);
    w.tickUntil(25000);
    PlanetManager& far = w.manager(1);
    Cannons c(w, 1);
    SimUnit* rider = c.load(c.cannons[0]);
    c.load(c.cannons[0]);
    SimUnit* fabber = c.load(c.cannons[0], kFabber);
    c.start();
    c.look();

    const std::vector<Platoon*> launched = c.attacks();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0]->planetManager(), &far) << "the attack belongs to the landing's planet";
    EXPECT_EQ(launched[0]->numUnits(), 2u);
    EXPECT_EQ(w.brain().getUnitInfo(rider).planetManager, &far);
    EXPECT_EQ(w.brain().getUnitInfo(fabber).planetManager, &far) << "the fabber passes to the far managers";
    EXPECT_NE(w.brain().getUnitInfo(fabber).platoon, launched[0]) << "but joins no attack";
    const std::vector<SimUnit*> attackers = launched[0]->units();
    EXPECT_EQ(std::count(attackers.begin(), attackers.end(), fabber), 0);
    EXPECT_EQ(c.platoon->planetManager(), &w.manager(0)) << "the cannons stay";
    ASSERT_TRUE(hasAttackOrder(c.cannons[0]));
    EXPECT_EQ(c.cannons[0]->orderHandler->orders.front()->target.planetId, far.planet()->id());
}

TEST(UnitCannonTask, UnloadedOrUnfinishedCargoWaitsAndACannonWithoutFactoryEnds)
{
    aitest::FlagOn aiLog("--ai-log");
    spectest::LogCapture log;
    // Outlives the world: the unit it is given to unlinks it when it goes.
    BuildContribution slow;
    World w(cannonWorld());
    Cannons c(w, 1);
    c.load(c.cannons[0]);
    c.load(c.cannons[0]);
    c.start();
    c.look();
    EXPECT_TRUE(c.attacks().empty()) << "a cannon two thirds full does not fire";
    // The last slot's unit is still being built (a slow builder keeps it
    // from decaying at once).
    SimUnit* shell = w.spawn(w.own(), kShell, c.cannons[0]->getPosition(w.now()));
    SimUnit* unfinished = w.spawn(w.own(), kRider, c.cannons[0]->getPosition(w.now()), false);
    slow.node = std::make_unique<ArmyEconomy::Node>();
    slow.node->effective.metal = 1;
    unfinished->addContribution(slow);
    ASSERT_GE(unfinished->attachable()->attachTo(w.now(), shell->attachable(), "bone_seat", {}), 0);
    c.cannons[0]->createFactoryObjectBinding(shell, c.cannons[0]->findFreeFactorySlot());
    c.look();
    EXPECT_TRUE(c.attacks().empty()) << "every unit of the cargo must be complete";

    ky::Ref<Platoon> bare = w.platoon(kBareCannon, {ground(-55, 30)});
    bare->setTask(PlatoonTaskType::UnitCannon);
    auto* task = static_cast<PlatoonUnitCannonTask*>(bare->task());
    EXPECT_TRUE(task->deployProjectile().empty());
    EXPECT_TRUE(log.contains("PlatoonUnitCannonTask: Unit does not have a factory spec."));
    EXPECT_EQ(task->tick(), -1);
}

}  // namespace

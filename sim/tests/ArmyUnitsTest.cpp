// SimArmy's loops over its real units in a harness world: the record's
// census by kind with the army's metal, the type counts the AI asks for, the
// bounty army, and the self-destruct of a defeated army's units with its
// timing and histories, the same at one and at eight threads.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UnitTestSupport.h"
#include "history/ArmyHistory.h"
#include "history/UnitHistory.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SelfDestructTask.h"
#include "sim/orders/TaskStack.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitTypeDB.h"

namespace {

using unittest::ground;

constexpr const char* kRaider = "/qv/units/army_test_raider.json";      // Mobile Tank
constexpr const char* kFabber = "/qv/units/army_test_fabber.json";      // Mobile Fabber
constexpr const char* kChief = "/qv/units/army_test_chief.json";        // Mobile Commander
constexpr const char* kWorks = "/qv/units/army_test_works.json";        // Structure Factory Construction
constexpr const char* kDepot = "/qv/units/army_test_depot.json";        // Structure
constexpr const char* kUnlisted = "/qv/units/army_test_unlisted.json";  // Mobile, in no unit list

SimHarnessOptions armyWorld(int threads = 1)
{
    SimHarnessOptions o = unittest::unitWorld(threads, 5);
    auto unit = [&](const char* path, const char* types, int metal) {
        o.files.emplace_back(path, std::string(R"({"unit_types": [)") + types +
                                       R"(], "max_health": 100, "build_metal_cost": )" + std::to_string(metal) +
                                       ".7}");
    };
    unit(kRaider, R"("UNITTYPE_Mobile", "UNITTYPE_Tank")", 50);
    unit(kFabber, R"("UNITTYPE_Mobile", "UNITTYPE_Fabber")", 80);
    unit(kChief, R"("UNITTYPE_Mobile", "UNITTYPE_Commander", "UNITTYPE_Fabber")", 1000);
    unit(kWorks, R"("UNITTYPE_Structure", "UNITTYPE_Factory", "UNITTYPE_Construction")", 300);
    unit(kDepot, R"("UNITTYPE_Structure")", 20);
    unit(kUnlisted, R"("UNITTYPE_Mobile", "UNITTYPE_Tank")", 10);
    std::string list = R"({"units": [)";
    for (const char* p : {kRaider, kFabber, kChief, kWorks, kDepot})
        list += std::string(p == kRaider ? "" : ", ") + "\"" + p + "\"";
    o.files.emplace_back("/qv/units/unit_list.json", list + "]}");
    return o;
}

struct ArmyWorld {
    explicit ArmyWorld(int threads = 1) : h(armyWorld(threads))
    {
        red = h.addArmy("red");
        blue = h.addArmy("blue");
    }
    SimUnit* spawn(const char* path, float x, float y = 0, SimArmy* army = nullptr, bool built = true)
    {
        SimUnit* u = h.spawnUnit(army ? army : red, path, ground(x, y), built);
        EXPECT_NE(u, nullptr) << path;
        return u;
    }
    int32_t now() { return h.world().now(); }
    SimHarness h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
};

TEST(SimArmyUnits, TheRecordCountsItsUnitsByKindWithTheirMetal)
{
    ArmyWorld w;
    for (const char* p : {kRaider, kRaider, kFabber, kChief, kWorks, kDepot, kUnlisted})
        w.spawn(p, float(w.h.world().entities.size()) * 4 - 20);
    w.spawn(kRaider, 30, 0, w.blue);
    w.h.tick(1);
    const ArmyHistory& h = w.red->armyHistory();
    const float t = float(w.now());
    // The commander is neither mobile nor fabber; the unlisted spec counts
    // its metal only; every cost is truncated on its own.
    EXPECT_EQ(h.mobileArmyCount.sample(t), 2u);
    EXPECT_EQ(h.fabberArmyCount.sample(t), 1u);
    EXPECT_EQ(h.factoryArmyCount.sample(t), 1u);
    EXPECT_EQ(h.totalArmyMetal.sample(t), uint32_t(50 + 50 + 80 + 1000 + 300 + 20 + 10));
    EXPECT_EQ(w.blue->armyHistory().mobileArmyCount.sample(t), 1u);
    EXPECT_EQ(w.blue->armyHistory().totalArmyMetal.sample(t), 50u);

    // An army worth more than the field holds keeps its bound (its sum
    // overflowed before): three units at the largest build cost a unit may have.
    SimHarnessOptions dear = armyWorld();
    dear.files.emplace_back("/qv/units/army_test_gem.json",
                            R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100, "build_metal_cost": 1e9})");
    SimHarness rich(dear);
    SimArmy* gems = rich.addArmy("gems");
    for (float x : {-20.0f, -10.0f, 0.0f})
        rich.spawnUnit(gems, "/qv/units/army_test_gem.json", ground(x), true);
    rich.tick(1);
    EXPECT_EQ(gems->armyHistory().totalArmyMetal.sample(float(rich.world().now())), uint32_t(INT32_MAX));

    // Build efficiency adds up only while the army has metal in units.
    ArmyWorld bare;
    bare.h.tick(3);
    EXPECT_EQ(bare.red->armyHistory().cumulativeBuildEfficency.sample(float(bare.now())), 0.0f);
    EXPECT_GT(h.cumulativeBuildEfficency.sample(t), 0.0f);
    w.h.tick(2);
    EXPECT_FLOAT_EQ(h.cumulativeBuildEfficency.sample(float(w.now())), 3.0f) << "full efficiency, three records";
}

// The census follows units as they join and leave: the dead drop out of
// the counts and the metal, whichever of a kind's units goes first.
TEST(SimArmyUnits, TheCensusDropsTheUnitsThatDie)
{
    ArmyWorld w;
    std::vector<SimUnit*> units;
    for (const char* p : {kRaider, kFabber, kRaider, kWorks, kUnlisted, kRaider})
        units.push_back(w.spawn(p, float(units.size()) * 5 - 15));
    w.h.tick(1);
    struct Case {
        const char* what;
        std::vector<size_t> dying;
        uint32_t mobile, fabber, factory, metal;
    } cases[] = {
        {"all standing", {}, 3, 1, 1, 50 * 3 + 80 + 300 + 10},
        {"the middle raider dies", {2}, 2, 1, 1, 50 * 2 + 80 + 300 + 10},
        {"the fabber and the works die", {1, 3}, 2, 0, 0, 50 * 2 + 10},
        {"the last raiders and the unlisted die", {0, 4, 5}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t i : c.dying)
            units[i]->destroyAt(w.now());
        w.h.tick(1);
        const ArmyHistory& h = w.red->armyHistory();
        const float t = float(w.now());
        EXPECT_EQ(h.mobileArmyCount.sample(t), c.mobile);
        EXPECT_EQ(h.fabberArmyCount.sample(t), c.fabber);
        EXPECT_EQ(h.factoryArmyCount.sample(t), c.factory);
        EXPECT_EQ(h.totalArmyMetal.sample(t), c.metal);
    }
}

TEST(SimArmyUnits, TypeCountsByPlanetAndConstruction)
{
    ArmyWorld w;
    w.spawn(kRaider, 0);
    w.spawn(kRaider, 5, 0, nullptr, false);  // under construction
    w.spawn(kFabber, 10);
    w.spawn(kRaider, 15, 0, w.blue);
    UnitTypeDB& db = *w.red->unitTypes();
    const UnitSpecSet& tanks = db.evalExpressionCached("Tank");
    const UnitSpecSet& structures = db.evalExpressionCached("Structure");
    SimPlanet* planet = w.h.world().planets[0].get();
    struct Case {
        const UnitSpecSet* types;
        bool built;
        const SimPlanet* planet;
        int32_t count;
    } cases[] = {
        {&tanks, false, nullptr, 2},
        {&tanks, true, nullptr, 1},
        {&tanks, false, planet, 2},
        {&structures, false, nullptr, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(w.red->countUnitsOfTypes(*c.types, c.built, c.planet), c.count);
        EXPECT_EQ(w.red->hasUnitOfTypes(*c.types, c.built, c.planet), c.count > 0);
    }
}

TEST(SimArmyUnits, TheFirstAttackerBecomesTheBountyArmyAndOnlyACommanderPassesItOn)
{
    ArmyWorld w;
    SimUnit* raider = w.spawn(kRaider, 0);
    SimUnit* chief = w.spawn(kChief, 5);
    w.h.addArmy("green");
    w.red->noteAttacker(*raider, int32_t(w.red->index()));
    EXPECT_EQ(w.red->bountyArmy, -1) << "its own damage names nobody";
    w.red->noteAttacker(*raider, 1);
    EXPECT_EQ(w.red->bountyArmy, 1);
    w.red->noteAttacker(*raider, 2);
    EXPECT_EQ(w.red->bountyArmy, 1) << "a plain unit keeps the first attacker";
    w.red->noteAttacker(*chief, 2);
    EXPECT_EQ(w.red->bountyArmy, 2) << "the commander's attacker takes over";

    ArmyHistory& h = w.red->armyHistory();
    h.defeated.appendStep(&h, SimArmy::kDefeatedMask, w.now(), true);
    w.red->noteAttacker(*chief, 1);
    EXPECT_EQ(w.red->bountyArmy, 2) << "a defeated army's bounty stays";
}

// Damage the damageables phase applies names its army to the damaged
// unit's army: the bounty army follows real hits, and hits credited to no
// army or to an index beyond the armies name nobody.
TEST(SimArmyUnits, HitsTakenInTheTickNameTheBountyArmy)
{
    ArmyWorld w;
    SimArmy* green = w.h.addArmy("green");
    SimUnit* raider = w.spawn(kRaider, 0);
    SimUnit* chief = w.spawn(kChief, 5);
    w.h.tick();
    auto hit = [&w](SimUnit* unit, int32_t army) {
        unit->lastDamageArmy = army;
        unit->adjustHealth(&w.h.world(), -5, w.now());
        w.h.tick();
    };
    const struct {
        SimUnit* unit;
        int32_t attacker;
        int32_t bounty;
        const char* what;
    } cases[] = {
        {raider, -1, -1, "no army"},
        {raider, 7, -1, "beyond the armies"},
        {raider, int32_t(w.red->index()), -1, "its own army"},
        {raider, int32_t(w.blue->index()), int32_t(w.blue->index()), "the first attacker"},
        {raider, int32_t(green->index()), int32_t(w.blue->index()), "a plain unit keeps it"},
        {chief, int32_t(green->index()), int32_t(green->index()), "the commander's attacker"},
    };
    for (const auto& c : cases) {
        hit(c.unit, c.attacker);
        EXPECT_LT(c.unit->unitHistory().health.sample(float(w.now())), 100.0f) << c.what;
        EXPECT_EQ(w.red->bountyArmy, c.bounty) << c.what;
    }
}

// A defeated red army of four units beside a blue unit. Red is defeated at
// the end of the third tick.
struct Defeat {
    explicit Defeat(int threads) : w(threads)
    {
        units = {w.spawn(kRaider, 0), w.spawn(kFabber, 6), w.spawn(kWorks, 12), w.spawn(kDepot, -8)};
        survivor = w.spawn(kRaider, 20, 0, w.blue);
        w.h.tick(2);
        defeatedAt = w.now() + 100;
        ArmyHistory& h = w.red->armyHistory();
        h.defeated.appendStep(&h, SimArmy::kDefeatedMask, defeatedAt, true);
    }
    ArmyWorld w;
    std::vector<ky::Ref<SimUnit>> units;  // counted: they leave the game when they blow up
    ky::Ref<SimUnit> survivor;
    int32_t defeatedAt = 0;
};

SelfDestructTask* selfDestruct(SimUnit* u)
{
    TaskStack* s = u->orderHandler ? u->orderHandler->backgroundStack : nullptr;
    return s ? dynamic_cast<SelfDestructTask*>(s->top()) : nullptr;
}

// The first time the unit's health reads 0, or -1.
int32_t deathTime(SimUnit* u)
{
    for (const auto& k : u->unitHistory().health.keys())
        if (k.value <= 0)
            return k.time;
    return -1;
}

TEST(SimArmyUnits, ADefeatedArmysUnitsSelfDestructOnceWithinFiveToTwentySeconds)
{
    Defeat d(1);
    const uint32_t before = d.w.h.world().random.state;
    d.w.h.tick(1);  // the defeat's first execute hands out the tasks
    EXPECT_NE(d.w.h.world().random.state, before);
    d.w.h.tick(1);  // their first plan arms them
    std::vector<int32_t> detonations;
    for (const ky::Ref<SimUnit>& u : d.units) {
        SelfDestructTask* task = selfDestruct(u.get());
        ASSERT_NE(task, nullptr) << u->getDebugName();
        EXPECT_EQ(u->orderHandler->backgroundStack->belowTop(), nullptr) << "one task";
        EXPECT_EQ(task->state, SelfDestructTask::Armed);
        EXPECT_GE(task->delay, 5.0f);
        EXPECT_LT(task->delay, 20.0f);
        EXPECT_EQ(task->detonateTime, d.defeatedAt + int32_t(task->delay * 1000.0f)) << "from its first plan";
        EXPECT_NE(u->status & SimUnit::kSelfDestructing, 0);
        detonations.push_back(task->detonateTime);
    }
    EXPECT_NE(detonations[0], detonations[1]) << "each draws its own delay";
    EXPECT_EQ(selfDestruct(d.survivor.get()), nullptr) << "the other army fights on";
    d.w.h.tick(205);  // past the latest detonation
    for (size_t i = 0; i < d.units.size(); ++i) {
        SCOPED_TRACE(d.units[i]->getDebugName());
        // Damage lands at the start of the first tick at or after the detonation time.
        const int32_t expected = (detonations[i] + 99) / 100 * 100;
        EXPECT_EQ(deathTime(d.units[i].get()), expected);
        EXPECT_TRUE(d.units[i]->isDead());
    }
    EXPECT_FALSE(d.survivor->isDead());
    EXPECT_EQ(d.w.red->armyHistory().unitsLost.sample(float(d.w.now())), uint32_t(d.units.size()));
}

TEST(SimArmyUnits, ADefeatRecordsTheSameAtOneAndEightThreads)
{
    auto run = [](int threads) {
        Defeat d(threads);
        d.w.h.tick(210);
        return d.w.h.dump();
    };
    const std::string one = run(1);
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one, run(8));
}

}  // namespace

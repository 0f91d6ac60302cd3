// A busy game saved between two ticks (every history's storage record),
// rebuilt by a new Sim and played on writes the very histories of the game
// that never stopped: units, orders, a factory's builds, the planet in orbit
// and the armies with their statistics and economy sums, at one thread and
// at eight. A fight of standing gunners, rebuilt from its save, holds what
// the sim kept beyond its histories as the saved game held it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DeterminismCheck.h"
#include "LoadedGameSupport.h"
#include "OrderTestSupport.h"
#include "history/ArmyHistory.h"
#include "history/EntityHistory.h"
#include "history/HistoryWorld.h"
#include "net/MsgPipe.h"
#include "nav/Agent.h"
#include "net/TrelProtoPipe.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/BuildTask.h"
#include "sim/orders/FactoryBuildTask.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/TaskStack.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/SimResumeState.h"

namespace {

using namespace ordertest;
using namespace savetest;
using unittest::ground;

constexpr const char* kPump = "/qv/units/save_continue_pump.json";
constexpr const char* kCrate = "/qv/units/save_continue_crate.json";
constexpr const char* kPlant = "/qv/units/save_continue_plant.json";
constexpr const char* kArm = "/qv/tools/save_continue_arm.json";
constexpr const char* kFightGunner = "/qv/units/save_continue_gunner.json";
constexpr const char* kFightGun = "/qv/tools/save_continue_gun.json";
constexpr const char* kFightShell = "/qv/ammo/save_continue_shell.json";
constexpr const char* kFabber = "/qv/units/save_continue_fabber.json";

SimHarnessOptions gameWorld(int threads)
{
    SimHarnessOptions o = unittest::unitWorld(threads);
    o.files.emplace_back(kPump, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100,
        "build_metal_cost": 30, "consumption": {"energy": 15, "metal": 1}})");
    o.files.emplace_back(kCrate, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 100,
        "build_metal_cost": 20, "mesh_bounds": [4, 4, 4], "command_caps": ["ORDER_Move"]})");
    o.files.emplace_back(kArm, R"({"tool_type": "TOOL_BuildArm", "construction_demand": {"energy": 40, "metal": 20},
        "max_range": 50})");
    o.files.emplace_back(kPlant, std::string(R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Factory"],
        "max_health": 400, "build_metal_cost": 200, "buildable_types": "Tank", "mesh_bounds": [10, 10, 6],
        "command_caps": ["ORDER_Move", "ORDER_Patrol", "ORDER_FactoryBuild"],
        "wait_to_rolloff_time": 0.5, "factory_cooldown_time": 1,
        "tools": [{"spec_id": ")") + kArm + R"("}]})");
    // Gunners that kill each other in a few volleys: shells of 15 against
    // 30 health, with bodies that fly a fraction of a second, so that a save
    // finds rounds in the air; a second of reload; a gaussian spread that
    // draws on the world's generator.
    o.files.emplace_back(kFightShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "initial_velocity": 40, "max_velocity": 40, "lifetime": 2, "damage": 15,
        "physics": {"radius": 0.5, "gravity_scalar": 0}})");
    o.files.emplace_back(kFightGun, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 30, "rate_of_fire": 1,
        "yaw_range": 180, "pitch_range": 90, "yaw_rate": 90, "pitch_rate": 90, "auto_attack": true,
        "firing_standard_deviation": 0.05, "ammo_id": ")") + kFightShell + R"(", "target_layers": ["WL_LandHorizontal"]})");
    o.files.emplace_back(kFightGunner, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Offense"],
        "command_caps": ["ORDER_Move", "ORDER_Attack"], "max_health": 30, "wreckage_health_frac": 1, "build_metal_cost": 100,
        "mesh_bounds": [2, 2, 2], "physics": {"radius": 1}, "recon": {"observer": {"items": [{"radius": 40}]}},
        "tools": [{"spec_id": ")") + kFightGun + R"(", "primary_weapon": true}]})");
    // A walking builder of pumps, with its own income.
    o.files.emplace_back(kFabber, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land", "UNITTYPE_Fabber"],
        "command_caps": ["ORDER_Move", "ORDER_Build"], "buildable_types": "Structure", "max_health": 100,
        "build_metal_cost": 50, "production": {"energy": 50, "metal": 5}, "mesh_bounds": [2, 2, 2],
        "physics": {"radius": 1}, "navigation": {"type": "land-small", "move_speed": 10, "acceleration": 20,
        "brake": 20}, "tools": [{"spec_id": ")") + kArm + R"("}]})");
    o.files.emplace_back("/qv/units/unit_list.json", std::string(R"({"units": [")") + kPump + R"(", ")" + kCrate + R"(", ")" + kPlant +
                                                          R"(", ")" + unittest::kCommander + R"(", ")" + kFightGunner +
                                                          R"(", ")" + kFabber + R"("]})");
    return o;
}

// Two armies, each with a commander for income and storage and
// energy-hungry pumps; a red plant whose arm spends energy and metal on
// crates, an urgent batch ahead of the first.
void populate(SimHarness& h)
{
    SimArmy* red = h.addArmy("red");
    SimArmy* blue = h.addArmy("blue");
    SimWorld& w = h.world();
    auto spawn = [&h](SimArmy* army, const char* spec, ky::Vec3<float> at) {
        SimUnit* u = h.spawnUnit(army, spec, at, true);
        EXPECT_NE(u, nullptr) << spec;
        return u;
    };
    spawn(red, unittest::kCommander, ground(-60, -20));
    spawn(blue, unittest::kCommander, ground(60, -20));
    spawn(red, kPump, ground(-60, 20));
    spawn(blue, kPump, ground(60, 20));
    spawn(blue, kPump, ground(40, 20));
    SimUnit* plant = spawn(red, kPlant, ground(-50, 45));
    w.issueFactoryBuild({plant}, kCrate, false, 3);
    w.issueFactoryBuild({plant}, kCrate, true, 2);
}

// A red fabber sent to build two pumps in turn, the first some way off, so
// that it walks before it builds; the plant of populate builds crates
// beside it.
void populateBuilders(SimHarness& h)
{
    populate(h);
    SimWorld& w = h.world();
    SimUnit* fabber = h.spawnUnit(w.armies[0].get(), kFabber, ground(-30, -20), true);
    ASSERT_NE(fabber, nullptr);
    const uint32_t planet = w.planets[0]->id();
    ASSERT_NE(w.issueBuild({fabber}, kPump, OrderWorld::spotOn(planet, 30, -40), false), nullptr);
    ASSERT_NE(w.issueBuild({fabber}, kPump, OrderWorld::spotOn(planet, 30, -25), true), nullptr);
}

// Two lines of gunners 8 apart, red facing blue: each red gunner attacks
// the blue one across, with an attack on the next one queued behind; the
// blue ones fire at will. They stand within reach, so nobody moves: the
// fight is weapons turning, firing, rounds in flight and units dying.
void populateFight(SimHarness& h)
{
    SimArmy* red = h.addArmy("red");
    SimArmy* blue = h.addArmy("blue");
    SimWorld& w = h.world();
    std::vector<SimUnit*> reds, blues;
    for (int i = 0; i < 6; ++i) {
        const float x = -25.0f + 10.0f * float(i);
        SimUnit* r = h.spawnUnit(red, kFightGunner, ground(x, -4), true);
        SimUnit* b = h.spawnUnit(blue, kFightGunner, ground(x, 4), true);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(b, nullptr);
        reds.push_back(r);
        blues.push_back(b);
    }
    for (size_t i = 0; i < reds.size(); ++i) {
        w.issueEntityOrder(OrderKind::Attack, {reds[i]}, blues[i]->id(), false);
        w.issueEntityOrder(OrderKind::Attack, {reds[i]}, blues[(i + 1) % blues.size()]->id(), true);
    }
}

// Collects what a history's snapshot sends.
class Collector : public net::MsgPipe {
public:
    std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task, ky::TaskQueue&) override { return nullptr; }
    bool send(const std::vector<uint8_t>& message) override
    {
        bytes.insert(bytes.end(), message.begin(), message.end());
        bytes.push_back(0xFF);  // frames stay apart
        return true;
    }
    void sendEndOfStream() override {}
    std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task, ky::TaskQueue&) override { return nullptr; }
    bool recv(std::vector<uint8_t>&) override { return false; }
    bool atEndOfStream() override { return false; }
    bool failed() override { return false; }
    std::vector<uint8_t> bytes;
};

// Every history's storage record, by id (empty for an id without one).
std::vector<std::vector<uint8_t>> snapshots(const HistoryWorld& world)
{
    std::vector<std::vector<uint8_t>> out(world.tableSize());
    for (uint32_t id = 0; id < world.tableSize(); ++id)
        if (const EntityHistory* h = world.history(id)) {
            Collector c;
            netutil::TrelProtoPipe pipe(c);
            EXPECT_TRUE(h->saveStorage(pipe)) << id;
            out[id] = std::move(c.bytes);
        }
    return out;
}

// The first line where two dumps part, with what follows in each.
std::string firstDifference(const std::string& a, const std::string& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    size_t from = a.rfind('\n', i);
    from = from == std::string::npos ? 0 : from;
    return "never stopped:" + a.substr(from, 400) + "\n---- rebuilt:" + b.substr(from, 400);
}

// Every history's storage record alike, and the timelines; the first
// difference of the timelines shows where the games part.
void expectSameGame(SimHarness& original, SimHarness& rebuilt)
{
    const std::vector<std::vector<uint8_t>> a = snapshots(original.historyWorld());
    const std::vector<std::vector<uint8_t>> b = snapshots(rebuilt.historyWorld());
    EXPECT_EQ(a.size(), b.size()) << "the same entities were made";
    for (size_t id = 0; id < std::min(a.size(), b.size()); ++id)
        EXPECT_TRUE(a[id] == b[id]) << "history " << id << " differs";
    const std::string da = original.dump(), db = rebuilt.dump();
    EXPECT_TRUE(da == db) << firstDifference(da, db);
}

// A game made by `populate` at `threads` threads, played once to tick `end`
// and saved after each of `saveAts` ticks (rising); each save is rebuilt and
// played on to `end`: one game with the one that never stopped. Saving
// reads the game only, so each save is the one a game saved once makes.
void expectSavedGamesPlayOn(void (*populate)(SimHarness&), const std::vector<int>& saveAts, int threads, int end,
                            const char* name)
{
    SimHarness original(gameWorld(threads));
    populate(original);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    std::vector<std::unique_ptr<SavedGame>> saves;
    int now = 0;
    for (int saveAt : saveAts) {
        ASSERT_GE(saveAt, now) << "saves in rising order";
        original.tick(saveAt - now);
        now = saveAt;
        saves.push_back(std::make_unique<SavedGame>(original, name));
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
    original.tick(end - now);
    for (size_t i = 0; i < saveAts.size(); ++i) {
        SCOPED_TRACE("saved after tick " + std::to_string(saveAts[i]) + ", " + std::to_string(threads) +
                     " threads");
        SimHarness rebuilt(loadedFrom(gameWorld(threads), saves[i]->path));
        rebuilt.tick(end - saveAts[i]);
        expectSameGame(original, rebuilt);
    }
}

// The save ticks of the cases (saveAt, threads) played at `threads`, in
// their order.
template <class Case, size_t N> std::vector<int> saveTicksAt(const Case (&cases)[N], int threads)
{
    std::vector<int> ticks;
    for (const Case& c : cases)
        if (c.threads == threads)
            ticks.push_back(c.saveAt);
    return ticks;
}

// A walker saved on the tick it arrives ends its move after the load as in
// the game that never stopped, at 1 and 2 threads. Its agent had posted the
// finish to the sim's update queue, which the next tick runs first: the save
// did not hold it, and the rebuilt move waited for it for good.
TEST(SaveContinue, AMoveSavedOnTheTickItsWalkerArrivesEndsAsInTheGameThatNeverStopped)
{
    for (int threads : {1, 2}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        SimHarness original(gameWorld(threads));
        SimArmy* red = original.addArmy("red");
        SimUnit* walker = original.spawnUnit(red, kFabber, ground(-30, -20), true);
        ASSERT_NE(walker, nullptr);
        original.tick(1);
        ASSERT_TRUE(original.world().issueMove({walker}, OrderWorld::spotOn(original.world().planets[0]->id(), -15, -20),
                                               false, false));
        const int arrived = tickUntil(original, 600, [&] {
            const nav::Agent* a = walker->navAgent();
            return a && !a->mCallbacks && (a->mStatusFlags & nav::Agent::kArrived) != 0 &&
                   !walker->orderHandler->orders.empty();
        });
        ASSERT_GE(arrived, 0) << "arrived, its finish posted";
        SavedGame save(original, "save_continue_arrival");
        ASSERT_FALSE(HasFatalFailure());
        SimHarness rebuilt(loadedFrom(gameWorld(threads), save.path));
        SimUnit* u = rebuilt.world().getUnit(walker->id());
        ASSERT_NE(u, nullptr);
        for (int k = 0; k < 3; ++k) {
            original.tick(1);
            rebuilt.tick(1);
            EXPECT_EQ(u->orderHandler->orders.size(), walker->orderHandler->orders.size()) << "tick " << k;
        }
        EXPECT_TRUE(u->orderHandler->orders.empty()) << "the move ended";
        original.tick(10);
        rebuilt.tick(10);
        expectSameGame(original, rebuilt);
    }
}

// What a fight holds beyond its histories comes back with the save: the
// game's seed and the world's generators (the rebuilt game's own seed
// differs), the armies' units in combat and economies, the nearby-target
// refresh of the planet, and each gunner's body and weapon as they stood.
TEST(SaveContinue, AFightSavedMidwayIsRebuiltWithWhatItHeldBeyondItsHistories)
{
    const int saveAts[] = {7, 20, 70};  // before the first volley, amid the fight, after deaths
    size_t damagedWrecks = 0;
    for (int saveAt : saveAts) {
        SCOPED_TRACE("saved after tick " + std::to_string(saveAt));
        SimHarness original(gameWorld(1));
        populateFight(original);
        ASSERT_FALSE(HasFatalFailure());
        original.tick(saveAt);
        SavedGame save(original, "save_continue_fight");
        ASSERT_FALSE(HasFatalFailure());
        SimHarnessOptions o = gameWorld(1);
        o.seed += 1;
        SimHarness rebuilt(loadedFrom(o, save.path));

        SimWorld& a = original.world();
        SimWorld& b = rebuilt.world();
        EXPECT_EQ(b.gameSeed, a.gameSeed);
        EXPECT_EQ(b.random.state, a.random.state);
        EXPECT_EQ(b.random.hasSpare, a.random.hasSpare);
        EXPECT_EQ(b.random.spareV, a.random.spareV);
        EXPECT_EQ(b.random.spareS, a.random.spareS);
        EXPECT_EQ(b.seedSourceGenerator().state, a.seedSourceGenerator().state);
        ASSERT_EQ(b.armies.size(), a.armies.size());
        for (size_t i = 0; i < a.armies.size(); ++i) {
            SimArmy& x = *a.armies[i];
            SimArmy& y = *b.armies[i];
            using Fights = std::map<uint32_t, int32_t>;
            EXPECT_EQ(Fights(y.inCombat.begin(), y.inCombat.end()), Fights(x.inCombat.begin(), x.inCombat.end()))
                << "army " << i;
            EXPECT_EQ(y.economy().efficiency, x.economy().efficiency) << "army " << i;
            EXPECT_EQ(y.economy().stored, x.economy().stored) << "army " << i;
            EXPECT_EQ(y.economy().capacity, x.economy().capacity) << "army " << i;
            EXPECT_EQ(y.economy().stalled, x.economy().stalled) << "army " << i;
        }
        SimPlanet& pa = *a.planets[0];
        SimPlanet& pb = *b.planets[0];
        EXPECT_EQ(pb.nextBucket, pa.nextBucket);
        size_t alive = 0;
        for (const auto& [id, u] : pa.units) {
            SCOPED_TRACE("unit " + std::to_string(id));
            SimUnit* v = b.getUnit(id);
            ASSERT_NE(v, nullptr);
            alive += !u->isDead();
            EXPECT_EQ(pb.bucketOf(*v), pa.bucketOf(*u));
            std::vector<uint32_t> ta, tb;
            for (const ky::Ref<SimUnit>& t : u->nearbyTargets())
                ta.push_back(t->id());
            for (const ky::Ref<SimUnit>& t : v->nearbyTargets())
                tb.push_back(t->id());
            EXPECT_EQ(tb, ta);
            // A wreck that took damage after its death stands below zero
            // health and keeps its body until it goes.
            EXPECT_EQ(v->isDestroyed(), u->isDestroyed());
            EXPECT_EQ(v->dynamicObj() != nullptr, u->dynamicObj() != nullptr);
            damagedWrecks += u->isDead() && !u->isDestroyed() && u->unitHistory().health.sample(a.now()) < 0;
            if (u->dynamicObj() && v->dynamicObj()) {
                const DynamicObj& x = *u->dynamicObj();
                const DynamicObj& y = *v->dynamicObj();
                EXPECT_TRUE(y.pos == x.pos && y.orient == x.orient) << "the body stands where it stood";
                EXPECT_EQ(y.state(), x.state());
                EXPECT_EQ(y.posDirty, x.posDirty);
            }
            ASSERT_EQ(v->tools().size(), u->tools().size());
            for (size_t k = 0; k < u->tools().size(); ++k)
                if (SimWeapon* x = u->tools()[k]->asWeapon()) {
                    SimWeapon* y = v->tools()[k]->asWeapon();
                    ASSERT_NE(y, nullptr);
                    EXPECT_EQ(y->currentYaw(), x->currentYaw());
                    EXPECT_EQ(y->currentPitch(), x->currentPitch());
                    EXPECT_TRUE(y->aimOrientation() == x->aimOrientation());
                    EXPECT_EQ(y->lastFireTime(), x->lastFireTime());
                }
        }
        EXPECT_GT(alive, 0u);
    }
    EXPECT_GT(damagedWrecks, 0u) << "a save found a wreck below zero health";
    // The fight was one: shots were fired and units fell before the last save.
    SimHarness h(gameWorld(1));
    populateFight(h);
    h.tick(70);
    const int32_t now = h.world().now();
    EXPECT_GT(h.world().armies[0]->armyHistory().unitsLost.sample(now) +
                  h.world().armies[1]->armyHistory().unitsLost.sample(now),
              0u);
}

// A damaged resume state loads all the same: lists of unequal lengths are
// read to the shortest, unknown ids and out-of-range values are skipped or
// clamped (each logged), a zero generator state does not stick at zero, a
// huge history table is not made, and tool, task, agent and projectile
// records that do not fit leave what the load made.
TEST(SaveContinue, ADamagedResumeStateLoadsAndPlaysOn)
{
    SimHarness original(gameWorld(1));
    populateFight(original);
    ASSERT_FALSE(HasFatalFailure());
    original.tick(20);
    SavedGame save(original, "save_continue_damaged");
    ASSERT_FALSE(HasFatalFailure());
    const std::string path = save.path;
    SimHarnessOptions o = gameWorld(1);
    o.loadHistories = [path](HistoryWorld& world) {
        loadGame(path, world);
        SimResumeState& s = world.loadedResumeState;
        ASSERT_TRUE(s.recorded);
        s.random_state = 0;
        s.random_spare_v = std::numeric_limits<float>::quiet_NaN();
        s.army_ids.push_back(9999);
        s.energy_efficiency[0] = std::numeric_limits<float>::infinity();
        s.metal_efficiency[0] = -3;
        s.in_combat_armies.push_back(9999);
        s.nearby_next_buckets[0] = 123;
        s.nearby_watch_units.push_back(9999);
        s.nearby_watch_planets.push_back(s.nearby_planets[0]);
        s.nearby_watch_buckets.push_back(77);
        s.nearby_list_units.push_back(s.nearby_watch_units[0]);
        s.nearby_list_targets.push_back(0);  // an army, not a unit
        s.table_size = uint64_t(1) << 40;
        ASSERT_FALSE(s.tools.empty());
        s.tools[0].floats.pop_back();
        s.tools.push_back(s.tools[1]);
        s.tools.back().index = 99;
        s.tools[1].floats[0] = std::numeric_limits<float>::quiet_NaN();
        ASSERT_FALSE(s.tasks.empty());
        s.tasks[0].kind = "no such task";
        s.tasks[1].ints.clear();
        s.tasks.push_back(s.tasks[2]);
        s.tasks.back().unit = 9999;
        ResumeValues round;
        round.unit = s.army_ids[0];  // an army, not a projectile
        s.projectiles.push_back(round);
        NavAgentResume agent;
        agent.unit = s.tools[2].unit;
        agent.speed = std::numeric_limits<float>::infinity();
        s.agents.push_back(agent);
        agent.speed = 0;
        agent.state = 200;
        s.agents.push_back(agent);
        agent.state = 0;
        agent.goal_target = agent.unit;  // follows itself
        s.agents.push_back(agent);
    };
    SimHarness rebuilt(o);
    EXPECT_NE(rebuilt.world().random.state, 0u);
    const ArmyEconomy& e = rebuilt.world().armies[0]->economy();
    EXPECT_EQ(e.efficiency.energy, 1.0f);
    EXPECT_EQ(e.efficiency.metal, 0.0f);
    EXPECT_LT(rebuilt.world().planets[0]->nextBucket, SimPlanet::kNearbyTargetBuckets);
    EXPECT_LT(rebuilt.historyWorld().tableSize(), uint64_t(1) << 20);
    rebuilt.tick(10);
    EXPECT_EQ(rebuilt.world().now(), original.world().now() + 1000);
}

TEST(SaveContinue, ABusyGameSavedMidwayAndRebuiltPlaysOnAsTheOneThatNeverStopped)
{
    struct Case {
        int saveAt;   // ticks played before the save
        int threads;  // of both games
    } cases[] = {{9, 1}, {9, 8}, {17, 1}, {17, 8}};
    constexpr int kEnd = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE("saved after tick " + std::to_string(c.saveAt) + ", " + std::to_string(c.threads) +
                     " threads");
        SimHarness original(gameWorld(c.threads));
        populate(original);
        original.tick(c.saveAt);
        SavedGame save(original, "save_continue");
        ASSERT_FALSE(HasFatalFailure());

        SimHarness rebuilt(loadedFrom(gameWorld(c.threads), save.path));
        ASSERT_EQ(rebuilt.world().armies.size(), 2u);
        original.tick(kEnd - c.saveAt);
        rebuilt.tick(kEnd - c.saveAt);

        // The game was busy: the armies spent energy and the plant's crates
        // came out; the comparison below is not of idle worlds.
        const ArmyHistory& red = original.world().armies[0]->armyHistory();
        const float end = float(original.world().now());
        EXPECT_GT(red.cumulativeDemand.sample(end).energy, 0);
        EXPECT_GT(red.cumulativeDemand.sample(end).metal, 0);
        EXPECT_GT(red.unitsCreated.sample(end), 3u) << "crates of the plant were made";

        expectSameGame(original, rebuilt);
    }
}

// A fight saved at any tick plays on as the one that never stopped: before
// the first volley (weapons turning toward their targets), amid it (rounds
// in the air, a volley leaving in the very tick of the save) and after the
// first deaths, at one thread and at eight. Beyond the histories this takes
// the weapons' targets and aim, the automatic weapon tasks' schedules, the
// rounds' flight and the entity ids still to be given.
TEST(SaveContinue, AFightSavedAtAnyTickPlaysOnAsTheOneThatNeverStopped)
{
    struct Case {
        int saveAt;   // ticks played before the save
        int threads;  // of both games
    } cases[] = {{7, 1}, {20, 1}, {20, 8}, {21, 8}, {70, 1}};
    constexpr int kEnd = 100;
    // One game per thread count, saved at each of its cases' ticks.
    for (int threads : {1, 8})
        expectSavedGamesPlayOn(populateFight, saveTicksAt(cases, threads), threads, kEnd, "save_continue_fight_on");
}

// A battle of walkers on patrol, gunners that kill each other, factories and
// fabbers, saved at a tick and rebuilt: before its first tick the rebuilt
// sim holds everything the saved one held beyond its histories, part by
// part (every agent, task, tool, round in flight and body, the refresh of
// the nearby targets, the generators), and its histories equal the saved
// ones, at the serial tick and at eight threads.
TEST(SaveContinue, ABattleRebuiltFromItsSaveHoldsWhatTheSimHeldBeyondItsHistories)
{
    struct Case {
        int saveAt;
        determinism::Path path;
    } cases[] = {{6, {determinism::TickPath::Serial, 1, true}},
                 {15, {determinism::TickPath::Serial, 1, true}},
                 {15, {determinism::TickPath::Parallel, 8, true}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("saved after tick " + std::to_string(c.saveAt) + ", " + c.path.name());
        busyworld::BusyWorldOptions world;
        world.units = 42;
        world.planets = 1;
        world.radius = 100;
        world.lethal = true;
        world.warmUpTicks = 0;
        const determinism::Run run = determinism::play(world, c.path, c.saveAt + 1, c.saveAt);
        ASSERT_TRUE(run.loaded);
        EXPECT_EQ(run.rebuiltHash, run.savedHash);
        EXPECT_EQ(determinism::firstResumeDifference(run.savedResume, run.rebuiltResume), "");
        EXPECT_FALSE(run.savedResume.agents.empty());
        EXPECT_FALSE(run.savedResume.bodies.empty());
    }
}

}  // namespace

namespace {

// Builders saved at any point of their work play on as the ones that never
// stopped: a fabber on its way to its site (its move under way, the search
// for its path finished), then building (its share of the economy paid in
// the tick of the save) and starting its second pump, and a plant amid a
// crate and in its cooldown, at one thread and at eight. Without the build
// tasks' own state the rebuilt fabber set out afresh and the plant skipped
// its cooldown, and the armies' economies parted at the first tick.
TEST(SaveContinue, BuildersSavedAtAnyPointOfTheirWorkPlayOnAsTheOnesThatNeverStopped)
{
    struct Case {
        int saveAt;
        int threads;
    } cases[] = {{12, 1}, {12, 8}, {30, 1}, {45, 8}, {60, 1}, {75, 8}};
    constexpr int kEnd = 90;
    // What the saves find: the fabber on its way, then building, and the
    // plant at a crate and in its cooldown.
    {
        SimHarness h(gameWorld(1));
        populateBuilders(h);
        ASSERT_FALSE(HasFatalFailure());
        SimUnit* fabber = nullptr;
        SimUnit* plant = nullptr;
        for (const auto& [id, u] : h.world().planets[0]->units) {
            if (u->spec()->id == kFabber)
                fabber = u;
            if (u->spec()->id == kPlant)
                plant = u;
        }
        ASSERT_NE(fabber, nullptr);
        ASSERT_NE(plant, nullptr);
        std::set<int32_t> fabberStates, plantStates;
        for (int t = 1; t <= 60; ++t) {
            h.tick();
            for (SimTask* task : fabber->orderHandler->orderStack->bottomUp())
                if (const BuildTask* b = dynamic_cast<const BuildTask*>(task))
                    fabberStates.insert(b->state);
            if (const FactoryBuildTask* f = dynamic_cast<const FactoryBuildTask*>(topTask(plant)))
                plantStates.insert(f->state);
        }
        EXPECT_TRUE(fabberStates.contains(BuildTask::MoveToSite));
        EXPECT_TRUE(fabberStates.contains(BuildTask::Building));
        EXPECT_TRUE(plantStates.contains(FactoryBuildTask::Building));
        EXPECT_TRUE(plantStates.contains(FactoryBuildTask::Cooldown));
    }
    for (int threads : {1, 8})
        expectSavedGamesPlayOn(populateBuilders, saveTicksAt(cases, threads), threads, kEnd, "save_continue_builders");
}

}  // namespace

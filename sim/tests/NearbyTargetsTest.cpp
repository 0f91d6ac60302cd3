// Nearby targets of armed units on the unit test planet: spawned units join
// their planet's unit set and a nearby-target bucket, hostile units they see
// become their nearby targets and their automatic weapons engage without any
// order; a unit that dies and retires leaves the set and its bucket; a
// unit's reach follows it as it walks; units of a loaded game are back in
// their buckets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "history/UnitHistory.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/SimOrder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tests/SaveGameSupport.h"
#include "sim/tests/UnitTestSupport.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "trelproto/records/TargetMessage.h"
#include "vorl/resources/VexaRecords.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"

namespace {

using unittest::ground;

constexpr const char* kModel = "/qv/units/nearby_test_gunner.vexa";
constexpr const char* kShell = "/qv/ammo/nearby_test_shell_ammo.json";
constexpr const char* kGun = "/qv/tools/nearby_test_gun.json";
constexpr const char* kGunner = "/qv/units/nearby_test_gunner.json";
constexpr const char* kUnarmed = "/qv/units/nearby_test_scout.json";
constexpr const char* kBulwark = "/qv/units/nearby_test_bulwark.json";  // an unarmed unit hard to kill
constexpr const char* kRider = "/qv/units/nearby_test_rider.json";  // a gunner that may ride another
constexpr float kHealth = 300;

SimHarnessOptions gunWorld(int threads = 1)
{
    SimHarnessOptions o = unittest::unitWorld(threads);
    o.files.emplace_back(kShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct", "damage": 25,
        "initial_velocity": 60, "max_velocity": 60, "lifetime": 3, "physics": {"radius": 0.5, "gravity_scalar": 0}})");
    o.files.emplace_back(kGun, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 60, "rate_of_fire": 1,
        "auto_attack": true, "yaw_rate": 720, "pitch_rate": 720, "yaw_range": 360, "pitch_range": 90,
        "target_layers": ["WL_LandHorizontal"], "ammo_id": ")") + kShell + "\"}");
    const std::string body = std::string(R"("max_health": 300, "build_metal_cost": 50, "physics": {"radius": 2},
        "mesh_bounds": [2, 2, 2], "recon": {"observer": {"items": [{"radius": 150}]}},
        "unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Offense"],
        "model": {"filename": ")") + kModel + "\"}";
    o.files.emplace_back(kGunner, "{" + body + R"(, "command_caps": ["ORDER_Move", "ORDER_Attack"],
        "navigation": {"type": "land_small", "move_speed": 15},
        "tools": [{"spec_id": ")" + kGun + R"(", "aim_bone": "bone_turret", "primary_weapon": true}]})");
    o.files.emplace_back(kUnarmed, "{" + body + "}");
    o.files.emplace_back(kRider, "{" + body + R"(, "attachable": {},
        "tools": [{"spec_id": ")" + kGun + R"(", "aim_bone": "bone_turret", "primary_weapon": true}]})");
    // Among the files, not written into the harness's content later: a game
    // loaded into a new sim sets its units' weapons up with the model's
    // bones while the sim is made.
    ky::Ref<vorl::VexaResource> model(new vorl::VexaResource);
    ky::Ref<vorl::AnimSkeleton> skeleton(new vorl::AnimSkeleton);
    skeleton->bones = {skeletonBone("bone_root", -1, 0, 0, 0), skeletonBone("bone_turret", 0, 0, 0, 3)};
    model->skeletons.push_back(skeleton);
    const std::vector<uint8_t> bytes = vorl::writeVexa(*model);
    o.files.emplace_back(kModel, std::string(bytes.begin(), bytes.end()));
    return o;
}

struct Field {
    explicit Field(int threads = 1) : Field(gunWorld(threads)) {}
    explicit Field(const SimHarnessOptions& o) : h(o) {}
    SimPlanet& planet() { return *h.world().planets.at(0); }
    float health(SimUnit* u) { return u->unitHistory().health.sample(float(h.world().now())); }
    bool targets(SimUnit* watcher, uint32_t other)
    {
        const auto& list = planet().nearbyTargets(*watcher);
        return std::any_of(list.begin(), list.end(), [other](const ky::Ref<SimUnit>& u) { return u->id() == other; });
    }

    SimHarness h;
};

// Two gunners of hostile armies, spawned in sight of each other and never
// ordered to do anything.
struct Standoff {
    std::string dump;
    bool redSeesBlue = false;
    bool blueSeesRed = false;
    bool scoutListed = false;  // the unarmed unit in a bucket
    float redLost = 0;
    float blueLost = 0;
};

Standoff standoff(int threads)
{
    Field f(threads);
    SimArmy* red = f.h.addArmy("red");
    SimArmy* blue = f.h.addArmy("blue");
    SimUnit* a = f.h.spawnUnit(red, kGunner, ground(0, 0), true);
    SimUnit* b = f.h.spawnUnit(blue, kGunner, ground(0, -20), true);
    SimUnit* scout = f.h.spawnUnit(blue, kUnarmed, ground(10, -20), true);
    Standoff s;
    if (!a || !b || !scout) {
        ADD_FAILURE() << "the test units did not spawn";
        return s;
    }
    EXPECT_EQ(f.planet().units.count(a->id()), 1u);
    EXPECT_EQ(f.planet().units.count(scout->id()), 1u);
    EXPECT_GE(f.planet().bucketOf(*a), 0);
    EXPECT_GE(f.planet().bucketOf(*b), 0);
    s.scoutListed = f.planet().bucketOf(*scout) != -1;
    // Every bucket has had its turn.
    f.h.tick(11);
    s.redSeesBlue = f.targets(a, b->id());
    s.blueSeesRed = f.targets(b, a->id());
    EXPECT_TRUE(f.targets(a, scout->id())) << "an unarmed enemy is a target all the same";
    EXPECT_FALSE(f.targets(b, scout->id())) << "never its own army";
    f.h.tick(60);
    s.redLost = kHealth - f.health(a);
    s.blueLost = kHealth - f.health(b);
    s.dump = f.h.dump();
    return s;
}

TEST(NearbyTargets, SpawnedEnemiesSeeEachOtherAndFireWithoutOrdersAlikeAtOneAndEightThreads)
{
    const Standoff one = standoff(1);
    EXPECT_TRUE(one.redSeesBlue);
    EXPECT_TRUE(one.blueSeesRed);
    EXPECT_FALSE(one.scoutListed) << "a unit without a weapon watches nothing";
    EXPECT_GT(one.redLost, 0.0f);
    EXPECT_GT(one.blueLost, 0.0f);
    const Standoff eight = standoff(8);
    EXPECT_EQ(eight.redLost, one.redLost);
    EXPECT_EQ(eight.blueLost, one.blueLost);
    EXPECT_EQ(eight.dump, one.dump);
}

// The rule over a body reads the recon codes of the first eight armies
// from the unit's record at once, and those of later armies from the
// record's words: a gunner lists an enemy in sight whatever the two armies'
// indices, and passes over a unit of its own army and an allied one. In a
// crowd of its own army's gunners a refresh pairs every body with many
// watches, and reads each unit once for all its pairs: the lists are the
// same, the crowd's as the gunner's.
TEST(NearbyTargets, AGunnerListsHostileUnitsOfEveryArmyIndexAndPassesOverItsOwnAndAlliedOnes)
{
    enum class Other { Hostile, Own, Allied };
    struct Case {
        const char* name;
        int armiesBefore;  // armies added ahead of the gunner's
        Other other;
        bool listed;
    };
    const Case cases[] = {
        {"a hostile unit", 0, Other::Hostile, true},
        {"a hostile unit, the gunner's army the seventh", 6, Other::Hostile, true},
        {"a hostile unit, the gunner's army the eighth", 7, Other::Hostile, true},
        {"a hostile unit, both armies past the eighth", 9, Other::Hostile, true},
        {"a unit of its own army", 0, Other::Own, false},
        {"a unit of its own army past the eighth", 9, Other::Own, false},
        {"an allied unit", 0, Other::Allied, false},
        {"an allied unit past the eighth", 9, Other::Allied, false},
    };
    for (const Case& c : cases)
        for (int crowd : {0, 81}) {
            const std::string name = std::string(c.name) + (crowd ? ", in a crowd" : "");
            // The target outlasts the crowd's fire.
            SimHarnessOptions o = gunWorld();
            o.files.emplace_back(kBulwark, std::string(R"({"max_health": 10000000, "build_metal_cost": 50,
                "physics": {"radius": 2}, "mesh_bounds": [2, 2, 2], "recon": {"observer": {"items": [{"radius": 150}]}},
                "unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "model": {"filename": ")") + kModel + "\"}}");
            Field f(o);
            for (int i = 0; i < c.armiesBefore; ++i)
                f.h.addArmy("bystander " + std::to_string(i));
            SimArmy* red = f.h.addArmy("red");
            SimArmy* other = c.other == Other::Own ? red : f.h.addArmy("blue");
            ASSERT_EQ(red->index(), uint32_t(c.armiesBefore)) << name;
            if (c.other == Other::Allied) {
                red->diplomacy.resize(f.h.world().armies.size());
                red->diplomacy[other->index()] = DiplomaticState::Allied;
            }
            SimUnit* a = f.h.spawnUnit(red, kGunner, ground(0, 0), true);
            SimUnit* b = f.h.spawnUnit(other, kBulwark, ground(0, -20), true);
            ASSERT_TRUE(a && b) << name;
            std::vector<SimUnit*> gunners;
            for (int i = 0; i < crowd; ++i) {
                gunners.push_back(f.h.spawnUnit(red, kGunner, ground(-20.0f + 5.0f * float(i % 9), 5.0f + 5.0f * float(i / 9)), true));
                ASSERT_TRUE(gunners.back()) << name;
            }
            // Every bucket has had two turns.
            f.h.tick(21);
            EXPECT_EQ(f.targets(a, b->id()), c.listed) << name;
            EXPECT_FALSE(f.targets(a, a->id())) << name << ": never itself";
            for (SimUnit* g : gunners)
                EXPECT_EQ(f.targets(g, b->id()), c.listed) << name << ": gunner " << g->id();
        }
}

// A row of red gunners that has come to rest, then a row of blue ones
// spawned within its reach: many red units take their first targets in the
// same refresh, each of them then taking its execute tick. Tick after tick,
// the execute list's order and every unit's list must come out alike
// whether the refresh walks the pairs of its tree's subtrees in turn (one
// thread) or over the parallel-for driver (two and eight threads).
struct Wave {
    std::vector<std::vector<uint32_t>> executeOrder;  // by tick
    std::vector<std::vector<uint32_t>> lists;         // by tick, every unit's in turn, 0 between
    std::string dump;
};

Wave wave(int threads)
{
    Field f(threads);
    SimArmy* red = f.h.addArmy("red");
    SimArmy* blue = f.h.addArmy("blue");
    std::vector<SimUnit*> units;
    for (int i = 0; i < 24; ++i)
        units.push_back(f.h.spawnUnit(red, kGunner, ground(-46.0f + 4.0f * float(i), 0), true));
    f.h.tick(15);
    for (int i = 0; i < 24; ++i)
        units.push_back(f.h.spawnUnit(blue, kGunner, ground(-46.0f + 4.0f * float(i), -35), true));
    Wave w;
    for (SimUnit* u : units)
        if (!u) {
            ADD_FAILURE() << "the test units did not spawn";
            return w;
        }
    for (int tick = 0; tick < 14; ++tick) {
        f.h.tick();
        std::vector<uint32_t>& order = w.executeOrder.emplace_back();
        for (const SimEntity* e : f.h.world().tickLists[int(TickPhase::Execute)])
            if (e)
                order.push_back(e->id());
        std::vector<uint32_t>& lists = w.lists.emplace_back();
        for (SimUnit* u : units) {
            for (const ky::Ref<SimUnit>& t : u->nearbyTargets())
                lists.push_back(t->id());
            lists.push_back(0);
        }
    }
    w.dump = f.h.dump();
    return w;
}

TEST(NearbyTargets, FirstTargetsOfManyUnitsTakeTheirTicksAlikeOverTheDriver)
{
    const Wave one = wave(1);
    ASSERT_FALSE(one.executeOrder.empty());
    size_t listed = 0;
    for (uint32_t id : one.lists.back())
        listed += id != 0;
    EXPECT_GT(listed, 48u) << "the rows see each other";
    for (int threads : {2, 8}) {
        const Wave many = wave(threads);
        ASSERT_EQ(many.executeOrder.size(), one.executeOrder.size());
        for (size_t t = 0; t < one.executeOrder.size(); ++t) {
            EXPECT_EQ(many.executeOrder[t], one.executeOrder[t]) << threads << " threads, tick " << t;
            EXPECT_EQ(many.lists[t], one.lists[t]) << threads << " threads, tick " << t;
        }
        EXPECT_EQ(many.dump, one.dump) << threads << " threads";
    }
}

TEST(NearbyTargets, ADeadUnitLeavesTheUnitSetTheBucketsAndTheLists)
{
    Field f;
    SimArmy* red = f.h.addArmy("red");
    SimArmy* blue = f.h.addArmy("blue");
    SimUnit* a = f.h.spawnUnit(red, kGunner, ground(0, 0), true);
    SimUnit* b = f.h.spawnUnit(blue, kGunner, ground(0, -20), true);
    ASSERT_TRUE(a && b);
    const uint32_t gone = b->id();
    f.h.tick(11);
    ASSERT_TRUE(f.targets(a, gone));
    // Destroyed outright (no wreck), it retires and its entity goes; no one
    // holds it.
    b->adjustHealth(&f.h.world(), -10000, f.h.world().now());
    b = nullptr;
    for (int i = 0; i < 30 && f.h.world().getEntity(gone); ++i)
        f.h.tick();
    ASSERT_EQ(f.h.world().getEntity(gone), nullptr) << "the dead unit retired";
    EXPECT_EQ(f.planet().units.count(gone), 0u);
    EXPECT_EQ(f.planet().bucketOf(gone), -1) << "the retirement takes it out of its bucket at once";
    // Within ten ticks every bucket has been refreshed: nothing names it.
    f.h.tick(10);
    EXPECT_EQ(f.planet().bucketOf(gone), -1);
    EXPECT_FALSE(f.targets(a, gone));
    for (const NearbyTargetBucket& bucket : f.planet().nearbyTargetBuckets)
        for (const NearbyTargetWatch* watch : bucket.units)
            EXPECT_NE(watch->id, gone);
}

TEST(NearbyTargets, AMovedUnitsReachFollowsItAtItsBucketsRefresh)
{
    Field f;
    SimArmy* red = f.h.addArmy("red");
    SimArmy* blue = f.h.addArmy("blue");
    SimUnit* a = f.h.spawnUnit(red, kGunner, ground(0, 0), true);
    // Out of reach of where the gunner comes, well in sight of it.
    SimUnit* far = f.h.spawnUnit(blue, kUnarmed, ground(0, 90), true);
    ASSERT_TRUE(a && far);
    f.h.tick(11);
    EXPECT_FALSE(f.targets(a, far->id()));
    TargetMessage spot;
    spot.planetId = f.planet().id();
    spot.position = ground(0, 70);
    ASSERT_TRUE(f.h.world().issueMove({a}, spot, false, false) != nullptr);
    for (int i = 0; i < 300 && a->getCurrentPosition().y < 45; ++i)
        f.h.tick();
    ASSERT_GE(a->getCurrentPosition().y, 45) << "the gunner walked";
    f.h.tick(11);
    EXPECT_TRUE(f.targets(a, far->id()));
}

// A game of two gunners saved mid-way and loaded into a new sim: the loaded
// units are in the unit set and their buckets again and find each other.
TEST(NearbyTargets, LoadedUnitsAreBackInTheirBucketsAndFindEachOther)
{
    const std::string path = savegame::tempPath("nearby");
    uint32_t redId = 0, blueId = 0;
    {
        Field f;
        SimArmy* red = f.h.addArmy("red");
        SimArmy* blue = f.h.addArmy("blue");
        SimUnit* a = f.h.spawnUnit(red, kGunner, ground(0, 0), true);
        SimUnit* b = f.h.spawnUnit(blue, kGunner, ground(0, -20), true);
        ASSERT_TRUE(a && b);
        f.h.tick(3);
        redId = a->id();
        blueId = b->id();
        ASSERT_TRUE(savegame::save(f.h.historyWorld(), path));
        ASSERT_FALSE(HasFatalFailure());
    }
    SimHarnessOptions o = gunWorld();
    o.loadHistories = [path](HistoryWorld& world) { ASSERT_TRUE(savegame::load(path, world)); };
    Field f(o);
    SimUnit* a = f.h.world().getUnit(redId);
    SimUnit* b = f.h.world().getUnit(blueId);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(f.planet().units.count(redId), 1u);
    EXPECT_GE(f.planet().bucketOf(*a), 0);
    EXPECT_GE(f.planet().bucketOf(*b), 0);
    f.h.tick(11);
    EXPECT_TRUE(f.targets(a, blueId));
    EXPECT_TRUE(f.targets(b, redId));
    std::remove(path.c_str());
}

// Two gunners saved in the middle of their fight, then loaded into a new
// sim: the loaded gunners take up the fight at once and go on firing as
// the saved game does. A weapon comes back at rest with no shot behind it
// (its aim and the time of its last shot are not in the history), so each
// side may land one shot more or fewer than in the game that was saved.
struct FightTail {
    float red = 0;  // health at the end
    float blue = 0;
    std::string dump;
};

constexpr int kTailTicks = 40;
constexpr float kShot = 25;

FightTail loadedFight(const std::string& path, uint32_t redId, uint32_t blueId, int threads)
{
    FightTail tail;
    SimHarnessOptions o = gunWorld(threads);
    o.loadHistories = [path](HistoryWorld& world) { ASSERT_TRUE(savegame::load(path, world)); };
    Field f(o);
    SimUnit* a = f.h.world().getUnit(redId);
    SimUnit* b = f.h.world().getUnit(blueId);
    if (!a || !b) {
        ADD_FAILURE() << "the gunners were not loaded";
        return tail;
    }
    EXPECT_TRUE(f.targets(a, blueId)) << "the lists are back with the load, not ten ticks later";
    EXPECT_TRUE(f.targets(b, redId));
    f.h.tick(kTailTicks);
    tail = {f.health(a), f.health(b), f.h.dump()};
    return tail;
}

TEST(NearbyTargets, GunnersLoadedMidFightGoOnFiringAsTheSavedGameDoesAlikeAtOneAndEightThreads)
{
    const std::string path = savegame::tempPath("nearby_fight");
    uint32_t redId = 0, blueId = 0;
    float redAtSave = 0, blueAtSave = 0;
    FightTail saved;
    {
        Field f;
        SimArmy* red = f.h.addArmy("red");
        SimArmy* blue = f.h.addArmy("blue");
        SimUnit* a = f.h.spawnUnit(red, kGunner, ground(0, 0), true);
        SimUnit* b = f.h.spawnUnit(blue, kGunner, ground(0, -20), true);
        ASSERT_TRUE(a && b);
        redId = a->id();
        blueId = b->id();
        f.h.tick();
        for (int i = 0; i < 200 && (f.health(a) == kHealth || f.health(b) == kHealth); ++i)
            f.h.tick();
        f.h.tick(5);
        redAtSave = f.health(a);
        blueAtSave = f.health(b);
        ASSERT_LT(redAtSave, kHealth) << "the fight is on when the game is saved";
        ASSERT_LT(blueAtSave, kHealth);
        ASSERT_TRUE(savegame::save(f.h.historyWorld(), path));
        ASSERT_FALSE(HasFatalFailure());
        f.h.tick(kTailTicks);
        saved = {f.health(a), f.health(b), f.h.dump()};
        ASSERT_GT(saved.red, 0.0f) << "both still stand at the end";
        ASSERT_GT(saved.blue, 0.0f);
    }
    const FightTail one = loadedFight(path, redId, blueId, 1);
    const FightTail eight = loadedFight(path, redId, blueId, 8);
    std::remove(path.c_str());
    EXPECT_LT(one.red, redAtSave) << "blue goes on firing";
    EXPECT_LT(one.blue, blueAtSave) << "red goes on firing";
    EXPECT_LE(std::fabs(one.red - saved.red), kShot);
    EXPECT_LE(std::fabs(one.blue - saved.blue), kShot);
    EXPECT_EQ(eight.red, one.red);
    EXPECT_EQ(eight.blue, one.blue);
    EXPECT_EQ(eight.dump, one.dump);
}

// A loaded armed unit that rides another joins its planet's unit set and a
// bucket once the load has placed it on its parent, as it was before the save.
TEST(NearbyTargets, ALoadedArmedRiderIsBackInABucket)
{
    const std::string path = savegame::tempPath("nearby_rider");
    uint32_t riderId = 0;
    {
        Field f;
        SimArmy* red = f.h.addArmy("red");
        SimUnit* carrier = f.h.spawnUnit(red, kRider, ground(0, 0), true);
        SimUnit* rider = f.h.spawnUnit(red, kRider, ground(5, 0), true);
        ASSERT_TRUE(carrier && rider);
        f.h.tick();
        ASSERT_EQ(rider->attachable()->attachTo(f.h.world().now(), carrier->attachable(), "bone_turret", {}), 0);
        f.h.tick(2);
        riderId = rider->id();
        ASSERT_GE(f.planet().bucketOf(*rider), 0);
        ASSERT_TRUE(savegame::save(f.h.historyWorld(), path));
        ASSERT_FALSE(HasFatalFailure());
    }
    SimHarnessOptions o = gunWorld();
    o.loadHistories = [path](HistoryWorld& world) { ASSERT_TRUE(savegame::load(path, world)); };
    Field f(o);
    std::remove(path.c_str());
    SimUnit* rider = f.h.world().getUnit(riderId);
    ASSERT_TRUE(rider);
    ASSERT_TRUE(rider->attachable() && rider->attachable()->isAttached());
    EXPECT_EQ(f.planet().units.count(riderId), 1u);
    EXPECT_GE(f.planet().bucketOf(*rider), 0);
}

}  // namespace

// The influence map of an AI army on the unit test planet: contacts heard
// from the recon database, the full refresh with its fading of lost units,
// the area sums and lists, and the listener's life.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ai/AIBrain.h"
#include "ai/PlanetManager.h"
#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/StrategicManager.h"
#include "AITestSupport.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"

namespace {

using unittest::ground;

// The specs work as pairs of observer and target. The eye sees by sight within 30 and the radar
// within 200, while the hidden tank ignores radar and the cloaked one ignores sight. One observer
// can therefore make a contact that the other, standing on the same spot, does not see.
constexpr const char* kEye = "/qv/units/influence_test_eye.json";
constexpr const char* kRadar = "/qv/units/influence_test_radar.json";
constexpr const char* kHidden = "/qv/units/influence_test_hidden.json";  // radar cannot see it
constexpr const char* kCloaked = "/qv/units/influence_test_cloaked.json";  // sight cannot see it
constexpr const char* kBuilt = "/qv/units/influence_test_factory_built.json";
constexpr const char* kWorkerArm = "/qv/tools/influence_test_arm.json";
constexpr const char* kWorker = "/qv/units/influence_test_worker.json";  // Economy from its arm
constexpr const char* kWideEye = "/qv/units/influence_test_wide_eye.json";  // sees the whole planet

// An observer item without a channel works by sight; only the radar names its channel. The two
// tanks that ignore a channel are otherwise the same, so a difference between their cases comes
// from the channel alone.
std::vector<std::pair<std::string, std::string>> files()
{
    return {
        {kEye, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100,
            "recon": {"observer": {"items": [{"radius": 30}]}}})"},
        {kRadar, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100,
            "recon": {"observer": {"items": [{"radius": 200, "channel": "radar"}]}}})"},
        {kHidden, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Land"], "max_health": 100,
            "build_metal_cost": 50, "recon": {"observable": {"ignore_radar": true}}})"},
        {kCloaked, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Land"], "max_health": 100,
            "build_metal_cost": 50, "recon": {"observable": {"ignore_sight": true}}})"},
        {kWorkerArm, R"({"tool_type": "TOOL_BuildArm", "construction_demand": {"energy": 10, "metal": 5}})"},
        {kWorker, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Fabber", "UNITTYPE_Land"],
            "max_health": 80, "build_metal_cost": 200, "tools": [{"spec_id": ")") + kWorkerArm + "\"}]}"},
        {kBuilt, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_FactoryBuild"],
            "max_health": 100, "build_metal_cost": 50})"},
        {kWideEye, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100,
            "recon": {"observer": {"items": [{"radius": 1000}]}}})"},
    };
}

// One AI army (index 0) and one enemy army (index 1) on the test planet.
struct World {
    // The enemy is added first and so takes index 1; an army added by the caller's function gets
    // index 2. Both exist before the brains do. The lambda holds the caller's function by
    // reference, so it has to run before this constructor returns.
    explicit World(const std::function<void(SimHarness&)>& before = {})
    {
        AIHarnessOptions o = aitest::aiWorld(1, 1, files());
        o.beforeBrains = [&](SimHarness& s) {
            s.addArmy("enemy");
            if (before)
                before(s);
        };
        h = std::make_unique<AIHarness>(o);
    }
    SimWorld& world() { return h->sim().world(); }
    SimArmy* own() { return world().armies[0].get(); }
    SimArmy* enemy() { return world().armies[1].get(); }
    AIBrain& brain() { return *h->brains()[0]; }
    StrategicManager& strategy() { return *brain().planetManagers()[0]->strategicManager(); }
    InfluenceMap& map() { return *strategy().influenceMap(); }
    // Reports a failed spawn but still returns the null, since an ASSERT cannot be used in a
    // function that returns a value.
    SimUnit* spawn(SimArmy* army, const char* spec, const ky::Vec3<float>& at, bool built = true)
    {
        SimUnit* u = h->sim().spawnUnit(army, spec, at, built);
        EXPECT_NE(u, nullptr) << spec;
        return u;
    }
    // Null when the map holds no contact for the unit; several tests use that as the sign that the
    // contact was dropped.
    InfluenceItem* item(const SimUnit* u) { return map().findItem(u); }
    // Ticks on to the next full update of the brain's planet.
    void fullUpdate()
    {
        // Stops right after the tick that made the update, so the world's time is still the time
        // of that refresh. Checks that compare an item's times with now depend on this.
        PlanetManager& pm = *brain().planetManagers()[0];
        const int64_t before = pm.fullUpdates;
        while (pm.fullUpdates == before)
            h->tick();
    }
    void tickUntil(int32_t time)
    {
        // Stops at the first tick at or after the given time, and does nothing if that time has
        // already passed.
        while (world().now() < time)
            h->tick();
    }
    std::unique_ptr<AIHarness> h;
};

// Takes one of the types below kInfluenceTypeCount. All is no element of the array: the map
// answers it with the sum over the types.
float threat(const InfluenceItem& item, InfluenceType t) { return item.threat[uint32_t(t)]; }

// A third army (index 2), allied with the AI army both ways; the enemy stays hostile.
SimArmy* addAlly(SimHarness& s)
{
    SimArmy* ally = s.addArmy("ally");
    SimArmy* own = s.world().armies[0].get();
    // Growing the list fills only the new entries with Hostile and keeps those already there. The
    // alliance is then written on both sides, because each army has its own list.
    own->diplomacy.resize(3, DiplomaticState::Hostile);
    ally->diplomacy.resize(3, DiplomaticState::Hostile);
    own->diplomacy[2] = DiplomaticState::Allied;
    ally->diplomacy[0] = DiplomaticState::Allied;
    return ally;
}

TEST(InfluenceMap, ARadarContactCountsAsAGuessUntilSeenThenAsItsSpec)
{
    World w;
    w.spawn(w.own(), kRadar, ground(0, 0));
    SimUnit* tank = w.spawn(w.enemy(), unittest::kTank, ground(60, 0));
    w.h->tick();
    InfluenceItem* item = w.item(tank);
    ASSERT_NE(item, nullptr) << "a radar contact is heard at once";
    EXPECT_FALSE(item->seen);
    EXPECT_EQ(item->lastSeenTime, -1);
    for (uint32_t t = 0; t < kInfluenceTypeCount; ++t) {
        const InfluenceType type = InfluenceType(t);
        // The guess does not depend on the unit behind the contact: 1 of Economy, 5 each of
        // AntiSurface and AntiAir, and nothing else, with a radius of 5. The spec's own values
        // replace it only after a sighting.
        const float expected = type == InfluenceType::Economy ? 1.0f
                               : type == InfluenceType::AntiSurface || type == InfluenceType::AntiAir ? 5.0f
                                                                                                        : 0.0f;
        EXPECT_EQ(threat(*item, type), expected) << influenceTypeName(type);
    }
    EXPECT_EQ(item->radius, 5.0f);

    // The eye stands 5 from the tank, well within its sight of 30.
    w.spawn(w.own(), kEye, ground(55, 0));
    w.h->tick();
    ASSERT_EQ(w.item(tank), item) << "the sighting keeps the item";
    w.fullUpdate();
    const AISpecInfo& info = w.brain().getSpecInfo(tank->spec());
    EXPECT_TRUE(item->seen);
    EXPECT_EQ(item->threat, info.values);
    EXPECT_EQ(item->radius, info.influenceRadius);
    EXPECT_EQ(item->lastSeenTime, w.world().now());
    // The tank was first heard of by radar, so even the later sighting leaves the list empty. In
    // the next test both units are first met in sight, and both are noted.
    EXPECT_EQ(w.strategy().seenEnemySpecs(), std::vector<const UnitSpec*>{})
        << "the spec is noted only for a unit first heard of in sight";
}

TEST(InfluenceMap, ALostMobileFadesFrom240sAndGoesAt300sWhileAStructureStays)
{
    World w;
    SimUnit* eye = w.spawn(w.own(), kEye, ground(0, 0));
    SimUnit* tank = w.spawn(w.enemy(), unittest::kTank, ground(10, 0));
    SimUnit* wall = w.spawn(w.enemy(), unittest::kStructure, ground(-10, 0));
    w.h->tick();
    ASSERT_NE(w.item(tank), nullptr);
    ASSERT_NE(w.item(wall), nullptr);
    EXPECT_EQ(w.strategy().seenEnemySpecs().size(), 2u) << "both first heard of in sight";
    w.fullUpdate();

    // Only the observer goes; the two enemies live on unseen. The next full update marks both
    // contacts as lost at the same moment, and the cases below count from it.
    eye->removeFromGame(w.world().now(), -1);
    w.fullUpdate();
    const int32_t lost = w.item(tank)->lostTime;
    ASSERT_GT(lost, 0);
    EXPECT_EQ(w.item(wall)->lostTime, lost);

    struct Case {
        int32_t after;   // ms since the loss
        float weight;    // of the tank; -1 gone
    };
    // The weight falls in a straight line over the last 60 s: at 270000 it is (300000 - 270000) /
    // 60000 = 0.5, and at 299000 it is 1000 / 60000 = 1/60. At 300000 the item itself is gone, not
    // merely weightless.
    const Case kCases[] = {{1000, 1.0f}, {240000, 1.0f}, {270000, 0.5f}, {299000, 1.0f / 60.0f}, {300000, -1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.after);
        w.tickUntil(lost + c.after);
        // Looked up again for each case, since the refresh may have removed the item in the
        // meantime.
        InfluenceItem* t = w.item(tank);
        if (c.weight < 0) {
            EXPECT_EQ(t, nullptr);
        } else {
            ASSERT_NE(t, nullptr);
            // One millisecond of fading is 1/60000, about 1.7e-5, which is more than the
            // tolerance. The weight must therefore belong to exactly this time, not to a
            // neighbouring tick.
            EXPECT_NEAR(t->weight(), c.weight, 1e-5f);
        }
        ASSERT_NE(w.item(wall), nullptr);
        EXPECT_EQ(w.item(wall)->weight(), 1.0f) << "a lost structure keeps its weight";
    }
}

// A row works only if the first observer can see the enemy and the watcher cannot. A watcher that
// saw it would renew the contact instead of showing an empty spot.
struct WatchCase {
    const char* name;
    const char* enemy;     // what the first observer sees and the second cannot
    const char* first;     // the observer that makes the contact, then goes
    const char* watcher;   // what then watches the spot
    bool allied;           // the watcher is an ally's
};

TEST(InfluenceMap, AContactWhoseSpotIsWatchedAgainIsDropped)
{
    const WatchCase kCases[] = {
        {"own radar over a radar-proof unit", kHidden, kEye, kRadar, false},
        {"own sight over a sight-proof unit", kCloaked, kRadar, kEye, false},
        {"an ally's radar", kHidden, kEye, kRadar, true},
        {"an ally's sight", kCloaked, kRadar, kEye, true},
    };
    for (const WatchCase& c : kCases) {
        SCOPED_TRACE(c.name);
        SimArmy* ally = nullptr;
        // The function runs while the world is being built and fills in the ally, which is null in
        // the rows that need none. Each row gets a fresh world, so no contact carries over.
        World w([&](SimHarness& s) {
            if (!c.allied)
                return;
            ally = addAlly(s);
        });
        SimUnit* observer = w.spawn(w.own(), c.first, ground(0, 0));
        SimUnit* target = w.spawn(w.enemy(), c.enemy, ground(10, 0));
        w.fullUpdate();
        ASSERT_NE(w.item(target), nullptr);
        observer->removeFromGame(w.world().now(), -1);
        w.fullUpdate();
        ASSERT_NE(w.item(target), nullptr);
        // Losing sight alone does not drop the contact: it stays, with the time of its loss.
        EXPECT_GT(w.item(target)->lostTime, 0) << "lost, not yet watched";
        // Two units from the target, so the spot is covered by a channel the target ignores. The
        // map then drops the contact at the next refresh, long before the 300 s after which an
        // unwatched one goes.
        w.spawn(c.allied ? ally : w.own(), c.watcher, ground(10, 2));
        w.h->tick();
        w.fullUpdate();
        EXPECT_EQ(w.item(target), nullptr);
    }
}

TEST(InfluenceMap, AreaSumsListsAndTheUnseenDeath)
{
    World w;
    SimUnit* eye = w.spawn(w.own(), kEye, ground(0, 0));
    SimUnit* commander = w.spawn(w.enemy(), unittest::kCommander, ground(10, 0));
    SimUnit* tank = w.spawn(w.enemy(), kWorker, ground(-10, 0));
    w.spawn(w.enemy(), kWorker, ground(-5, 5));  // as much Economy as the first
    // Spawned unfinished, and only 10 from the centre of the areas queried below. It has an item
    // in the map, so it is the unfinished build and not the distance that keeps it out of the
    // lists.
    SimUnit* unbuilt = w.spawn(w.enemy(), kBuilt, ground(0, 10), false);
    w.fullUpdate();
    InfluenceMap& map = w.map();
    ASSERT_NE(w.item(unbuilt), nullptr);

    const ky::Vec3<float> here = ground(0, 0);
    float sum = 0;
    for (uint32_t t = 0; t < kInfluenceTypeCount; ++t)
        sum += map.getThreatForPosition(here, 40, 0, InfluenceType(t));
    EXPECT_GT(sum, 0.0f);
    EXPECT_FLOAT_EQ(map.getThreatForPosition(here, 40, 0, InfluenceType::All), sum);
    // Compares addresses, not contents: asking again for the same area must return the very same
    // list. A centre with -0 must find that list too, although its bits differ from those of 0.
    EXPECT_EQ(&map.threatsForArea(here, 40), &map.threatsForArea(here, 40)) << "one cached list";
    EXPECT_EQ(&map.threatsForArea(ground(-0.0f, 0), 40), &map.threatsForArea(here, 40)) << "-0 keys as 0";
    for (const ky::Ref<InfluenceItem>& i : map.threatsForArea(here, 40))
        EXPECT_NE(i->unit.get(), unbuilt) << "a factory-built unit under construction counts nowhere";
    const ThreatData friendly = map.getThreatDataAtPosition(here, 40);
    float friendlySum = 0;
    for (float v : friendly.values)
        friendlySum += v;
    // Filter value 2 gives the same sum as getThreatDataAtPosition, which takes no filter and
    // counts the friendly side.
    EXPECT_FLOAT_EQ(map.getThreatAtPosition(here, 40, 2, InfluenceType::All), friendlySum) << "the eye is ours";
    EXPECT_GT(map.getTotalPlanetEnemyThreat(InfluenceType::Commander), 0.0f);
    EXPECT_EQ(map.getTotalPlanetEnemyThreat(InfluenceType::All), map.getTotalPlanetEnemyThreatOnPlanet(InfluenceType::All));
    EXPECT_TRUE(map.armyHasPlanetThreat(w.enemy(), InfluenceType::Commander));
    EXPECT_FALSE(map.armyHasPlanetThreat(w.own(), InfluenceType::Commander));
    EXPECT_NEAR(map.getClosestThreatDistForArmy(w.enemy(), ground(10, 0), InfluenceType::Commander), 0.0f, 1e-3f);
    // With no such threat the distance is infinite, so a caller looking for the nearest one needs
    // no special value for "none".
    EXPECT_TRUE(std::isinf(map.getClosestThreatDistForArmy(w.own(), here, InfluenceType::Commander)));

    // Lists: largest first; equal threats keep their listing order.
    std::vector<ThreatEntry> list;
    map.getThreatsForPosition(here, 40, InfluenceType::Economy, list);
    ASSERT_EQ(list.size(), 2u) << "the two workers; commanders weigh no Economy";
    EXPECT_GT(list[0].threat, 0.0f);
    // Both workers have the same spec and so the same value; the check holds whichever of them
    // comes first.
    EXPECT_EQ(list[0].threat, w.brain().getSpecInfo(tank->spec()).value(InfluenceType::Economy));
    for (size_t i = 1; i < list.size(); ++i)
        EXPECT_GE(list[i - 1].threat, list[i].threat);

    // The eye goes, then the tank dies unseen: the AI does not know.
    eye->removeFromGame(w.world().now(), -1);
    w.fullUpdate();
    // Far more than the worker's 80 health, and dealt only after the refresh that lost the
    // contact, so that the death itself goes unseen.
    tank->adjustHealth(&w.world(), -1000.0f, w.world().now());
    w.h->tick();
    ASSERT_TRUE(tank->isDead());
    w.fullUpdate();
    ASSERT_NE(w.item(tank), nullptr) << "a death out of sight is not known";
    std::vector<ThreatEntry> forList, atList;
    map.getThreatsForPosition(ground(-10, 0), 5, InfluenceType::Economy, forList);
    map.getThreatsAtPosition(ground(-10, 0), 5, InfluenceType::Economy, atList);
    auto lists = [tank](const std::vector<ThreatEntry>& l) {
        for (const ThreatEntry& e : l) {
            if (e.unit.get() == tank)
                return true;
        }
        return false;
    };
    // The two calls differ by one word and in this rule: getThreatsForPosition leaves out a unit
    // that is really dead, while getThreatsAtPosition still lists it, as the map itself still
    // holds its item.
    EXPECT_FALSE(lists(forList));
    EXPECT_TRUE(lists(atList));
    (void)commander;
}

// The sums of an area, added item by item over its list (the area's own
// list, fresh after the caches are emptied), by type.
std::array<double, kInfluenceTypeCount> listSums(InfluenceMap& map, const InfluenceMap::ItemList& list, int32_t state)
{
    // Added up in double, so that the rounding of this reference is negligible beside that of the
    // map's float sums.
    std::array<double, kInfluenceTypeCount> out{};
    for (const ky::Ref<InfluenceItem>& i : list) {
        if (!map.passesFilter(i->army, state))
            continue;
        for (uint32_t t = 0; t < kInfluenceTypeCount; ++t)
            out[t] += double(i->weight() * i->threat[t]);
    }
    return out;
}

// Every area sum against its list, over areas from a point to the whole
// planet, whose larger ones the map adds by whole grid cells.
void expectSumsMatchLists(InfluenceMap& map, const char* when)
{
    SCOPED_TRACE(when);
    // Lists and sums kept from before the last change would otherwise be compared with each other,
    // and could agree while both are out of date.
    map.clearCaches();
    const ky::Vec3<float> points[] = {ground(0, 0), ground(31, -17), ground(-55, 42), ground(80, 80)};
    int nonZero = 0;
    for (const ky::Vec3<float>& p : points) {
        for (float radius : {0.0f, 4.0f, 20.0f, 45.0f, 90.0f, 160.0f, 1000.0f}) {
            for (int32_t state : {0, 2}) {
                SCOPED_TRACE(testing::Message() << p.x << "," << p.y << " radius " << radius << " state " << state);
                // There are two kinds of list, each with its own sums: getThreatForPosition and
                // getThreatDataForPosition must match threatsForArea, and getThreatAtPosition must
                // match threatsInArea.
                const auto forList = listSums(map, map.threatsForArea(p, radius), state);
                const auto inList = listSums(map, map.threatsInArea(p, radius), state);
                const ThreatData forData = map.getThreatDataForPosition(p, radius, state);
                double forAll = 0, inAll = 0;
                for (uint32_t t = 0; t < kInfluenceTypeCount; ++t) {
                    const InfluenceType type = InfluenceType(t);
                    // Relative for large sums and absolute for small ones: a sum of 500 may be off
                    // by 0.005, one of 0.2 by 0.00001. Some slack is needed because adding whole
                    // cells adds the floats in another order than the list does.
                    const float tolerance = 1e-5f * float(std::max(1.0, forList[t]));
                    EXPECT_NEAR(forData.values[t], forList[t], tolerance) << influenceTypeName(type);
                    EXPECT_NEAR(map.getThreatForPosition(p, radius, state, type), forList[t], tolerance)
                        << influenceTypeName(type);
                    EXPECT_NEAR(map.getThreatAtPosition(p, radius, state, type), inList[t],
                                1e-5f * float(std::max(1.0, inList[t])))
                        << influenceTypeName(type);
                    forAll += forList[t];
                    inAll += inList[t];
                    // Counts the sums that are not zero. With an empty map every comparison would
                    // hold as 0 against 0 and prove nothing.
                    nonZero += forList[t] > 0;
                }
                EXPECT_NEAR(map.getThreatForPosition(p, radius, state, InfluenceType::All), forAll,
                            1e-5 * std::max(1.0, forAll));
                EXPECT_NEAR(map.getThreatAtPosition(p, radius, state, InfluenceType::All), inAll,
                            1e-5 * std::max(1.0, inAll));
                if (state == 2) {
                    const ThreatData friendly = map.getThreatDataAtPosition(p, radius);
                    for (uint32_t t = 0; t < kInfluenceTypeCount; ++t)
                        EXPECT_NEAR(friendly.values[t], inList[t], 1e-5 * std::max(1.0, inList[t]));
                }
            }
        }
    }
    EXPECT_GT(nonZero, 0) << "the areas hold threat";
}

TEST(InfluenceMap, AreaSumsFollowTheirListsAsItemsChange)
{
    SimArmy* ally = nullptr;
    World w([&](SimHarness& s) { ally = addAlly(s); });
    // A radius of 1000 covers the whole planet, so every unit below becomes a contact seen by
    // sight.
    SimUnit* eye = w.spawn(w.own(), kWideEye, ground(0, 0));
    // Contacts of three armies over much of the planet: moving and standing,
    // with their specs' radii, and factory-built units still being built.
    const char* kinds[] = {unittest::kTank, unittest::kStructure, kWorker, unittest::kCommander};
    std::vector<SimUnit*> enemies, unbuilt;
    std::vector<ky::Ref<SimUnit>> tanks;  // held: some die, and the dead go once nothing holds them
    int n = 0;
    // Thirteen steps each way, 169 spots, with n counting them from 0 to 168. The remainders of n
    // choose army and kind, so the mix is the same in every run.
    for (float x = -90; x <= 90; x += 15) {
        for (float y = -90; y <= 90; y += 15, ++n) {
            // The ally's test comes first: n = 38 leaves 3 by 7 and 5 by 11, and goes to the ally.
            SimArmy* army = n % 7 == 3 ? ally : n % 11 == 5 ? w.own() : w.enemy();
            // As a row has 13 spots, this takes one in each row, the one at y = 30. It is the
            // enemy's whatever army was chosen above, as with n = 73, which would have been the
            // ally's.
            if (n % 13 == 8) {
                unbuilt.push_back(w.spawn(w.enemy(), kBuilt, ground(x, y), false));
                continue;
            }
            SimUnit* u = w.spawn(army, kinds[n % 4], ground(x, y));
            if (army == w.enemy())
                enemies.push_back(u);
            // Compares pointers, which works because the array holds the very pointer it is
            // compared with.
            if (army == w.enemy() && kinds[n % 4] == unittest::kTank)
                tanks.push_back(u);
        }
    }
    w.fullUpdate();
    InfluenceMap& map = w.map();
    ASSERT_GT(map.items().size(), 100u);
    expectSumsMatchLists(map, "as first seen");

    // Some die in sight and go; the builds finish.
    auto listed = [&](SimUnit* u) {
        // The radius takes in the whole planet, so a unit missing from this list was left out for
        // its state and not for its place.
        for (const ky::Ref<InfluenceItem>& i : map.threatsForArea(ground(0, 0), 1000))
            if (i->unit.get() == u)
                return true;
        return false;
    };
    for (size_t i = 0; i < enemies.size(); i += 3)
        enemies[i]->adjustHealth(&w.world(), -1000.0f, w.world().now());
    for (SimUnit* u : unbuilt) {
        EXPECT_FALSE(listed(u));
        ASSERT_NE(u->buildable(), nullptr);
        // Moves the end of the build to the present, so that the next tick finishes the unit
        // without any builder.
        u->buildable()->completionTime = w.world().now();
    }
    w.h->tick();
    w.fullUpdate();
    // Comes before the listed checks on purpose: it empties the caches, so the list they read was
    // made after the builds finished.
    expectSumsMatchLists(map, "after deaths and finished builds");
    for (SimUnit* u : unbuilt)
        EXPECT_TRUE(listed(u)) << "a finished build counts";
    // Once more: the finished builds are summed with their cells now.
    expectSumsMatchLists(map, "finished builds summed");

    // Out of sight: the mobile contacts fade.
    SimUnit* tank = nullptr;
    // Without a break the last living tank is taken. Reading isDead on the others is valid because
    // the vector holds references to them.
    for (const ky::Ref<SimUnit>& u : tanks)
        if (!u->isDead())
            tank = u.get();
    ASSERT_NE(tank, nullptr);
    eye->removeFromGame(w.world().now(), -1);
    w.fullUpdate();
    ASSERT_NE(w.item(tank), nullptr);
    const int32_t lost = w.item(tank)->lostTime;
    ASSERT_GT(lost, 0);
    // Between the 240 s at which fading starts and the 300 s at which items go. Lost mobile units
    // now count for about half while lost structures keep their full weight, so the sums must
    // handle fractions.
    w.tickUntil(lost + 270000);
    w.fullUpdate();
    ASSERT_NE(w.item(tank), nullptr);
    EXPECT_LT(w.item(tank)->weight(), 1.0f);
    expectSumsMatchLists(map, "fading");
}

TEST(InfluenceMap, AreaKeysFollowTheirBitPatterns)
{
    const ky::Vec3<float> p{1, 2, 3};
    EXPECT_EQ(InfluenceMap::areaKey(p, 10), InfluenceMap::areaKey(p, 10));
    // The two zeros compare equal but differ in their sign bit, so a key made from the plain bits
    // would split one area into two.
    EXPECT_EQ(InfluenceMap::areaKey({-0.0f, 0, 0}, 1), InfluenceMap::areaKey({0, 0, 0}, 1));
    EXPECT_NE(InfluenceMap::areaKey(p, 10), InfluenceMap::areaKey(p, 11));
    // The same three numbers in another order are another place, so the key must depend on the
    // position of each component and not just on their sum.
    EXPECT_NE(InfluenceMap::areaKey({1, 2, 3}, 1), InfluenceMap::areaKey({2, 1, 3}, 1));
}

TEST(InfluenceMap, AGonePlanetStopsListening)
{
    World w;
    ReconDatabase& db = *w.world().reconDatabase;
    ASSERT_NE(db.findArmyRecon(0), nullptr);
    EXPECT_TRUE(db.findArmyRecon(0)->hasListeners());
    // Marking the planet as destroyed makes the next tick drop its planet manager, and the
    // influence map with it. From then on the helpers that reach for the first planet manager,
    // such as map, item and fullUpdate, must not be called.
    w.own()->destroyedPlanets.push_back(w.world().planets[0]);
    w.h->tick();
    EXPECT_TRUE(w.brain().planetManagers().empty());
    EXPECT_FALSE(db.findArmyRecon(0)->hasListeners()) << "the map unregistered with its planet manager";
    // Contacts after that reach no freed map.
    w.spawn(w.own(), kEye, ground(0, 0));
    // In sight of the new eye at a distance of 10, so there is a contact to announce. Getting
    // through the ticks is the whole check: a listener left behind would be called on a destroyed
    // map.
    w.spawn(w.enemy(), unittest::kTank, ground(10, 0));
    w.h->tick(3);
}

}  // namespace

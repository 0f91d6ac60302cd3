// The feeds' values: the selection summary from unit values, its change
// hash, FNV-1a against its published vectors, the economy and thrust keys,
// and a planet's celestial record with its change key over a small world
// of planets and armies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "ViewpointSupport.h"
#include "client/entities/ClientArmy.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "client/ui/StateFeeds.h"
#include "ky/Hash.h"
#include "ky/Json.h"

namespace {

using client::SelectionSummaryUnit;

// Checks the values that feed the UI by calling each builder on small hand-made inputs and
// comparing its result with a literal. The records are compared as text, so the selection cases
// pin the order of members and list entries as well as their values. Where a record has a change
// hash or key, the tests also pin which inputs move it and which do not. The celestial test
// differs in that its planets read states the test goes on editing, so each case must put back
// what it changed.
constexpr const char kTank[] = "/qv/units/tank/tank.json";
constexpr const char kFactory[] = "/qv/units/factory/factory.json";

// Health is set to 10 because a unit with zero health is left out of the selection version; a test
// that wants a dead unit clears it afterwards.
SelectionSummaryUnit unit(int32_t id, std::string_view spec, bool mobile, std::vector<int32_t> stances = {0, 0, 0, 0})
{
    SelectionSummaryUnit u;
    u.id = id;
    u.spec = spec;
    u.mobile = mobile;
    // Exactly four stances are read, in the order movement, weapon, energy, build. A shorter list
    // would be read past its end.
    for (size_t k = 0; k < 4; ++k)
        u.stances[k] = stances[k];
    u.health = 10;
    return u;
}

// A null `groups` gives an empty spec_groups member, not a missing one. The text is returned
// unsorted and unparsed, so a reordered member fails the comparison.
std::string summary(const std::vector<SelectionSummaryUnit>& units,
                    const std::map<int32_t, std::vector<int32_t>>* groups = nullptr, bool payload = false)
{
    ky::Json out = ky::Json::makeObject();
    client::writeSelectionSummary(units, payload, groups, out);
    return out.toString();
}

TEST(StateFeedsSummary, MembersFromTheUnitsValues)
{
    const std::vector<BuildOrderMessage> queue = {{kTank, 2}, {kFactory, 1}};
    SelectionSummaryUnit factory = unit(7, kFactory, false, {0, 0, 1, 1});
    // The unit holds only a pointer, and the copies of it in the case list point to the same
    // queue, so the queue has to outlive every summary made from them.
    factory.queue = &queue;
    factory.buildTargetSpec = kTank;  // building one more tank
    // With no spec there is nothing to file id 9 under, so it is missing from spec_ids, yet its
    // stances 1, 2, 2, 0 still add maneuver, hold fire, auto and normal.
    SelectionSummaryUnit specless = unit(9, "", false, {1, 2, 2, 0});
    // Turns group-to-units into unit-to-groups: unit 1 gets groups 1 and 3, unit 2 gets 3, and
    // unit 7 gets 4. Group 5 holds only unit 99, which no case selects, so it must never show up
    // in spec_groups.
    const std::map<int32_t, std::vector<int32_t>> groups =
        client::groupsByUnit({{3, {1, 2}}, {1, {1}}, {4, {7}}, {5, {99}}});
    struct Case {
        const char* name;
        std::vector<SelectionSummaryUnit> units;
        bool withGroups;
        const char* want;
    };
    // Stance names come out once each and in the order of their values, not of the units: unit 1
    // roams (2) and unit 2 maneuvers (1), yet the list is maneuver, roam. Build orders add the
    // queue and the unit under construction, so 2 queued tanks and 1 being built give 3. The
    // factory case passes no groups, so its spec_groups stays empty although unit 7 is in group 4.
    const Case cases[] = {
        {"nothing selected",
         {},
         true,
         R"({"build_orders":{},"selected_mobile":false,"spec_ids":{},"spec_groups":{},"movement":[],"weapon":[],)"
         R"("energy":[],"build":[],"has_transport_payload":false})"},
        {"two tanks in groups 3 and 1, and 3; roam and maneuver",
         {unit(1, kTank, true, {2, 0, 0, 0}), unit(2, kTank, true, {1, 1, 0, 0})},
         true,
         R"({"build_orders":{},"selected_mobile":true,"spec_ids":{"/qv/units/tank/tank.json":[1,2]},)"
         R"("spec_groups":{"/qv/units/tank/tank.json":[1,3]},"movement":["maneuver","roam"],)"
         R"("weapon":["fire at will","return fire"],"energy":["consume"],"build":["normal"],)"
         R"("has_transport_payload":false})"},
        {"a factory queueing two tanks and building one; a unit without spec adds its stances only",
         {factory, specless},
         false,
         R"({"build_orders":{"/qv/units/tank/tank.json":3,"/qv/units/factory/factory.json":1},)"
         R"("selected_mobile":false,"spec_ids":{"/qv/units/factory/factory.json":[7]},"spec_groups":{},)"
         R"("movement":["hold position","maneuver"],"weapon":["fire at will","hold fire"],)"
         R"("energy":["conserve","auto"],"build":["normal","continuous"],"has_transport_payload":false})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(summary(c.units, c.withGroups ? &groups : nullptr), c.want) << c.name;
}

TEST(StateFeedsSummary, StancesOutsideTheirTablesAreLoggedOnceAndLeftOut)
{
    ClientLogCapture log;
    // Movement 7 appears on two units, to show that one bad value is logged once and not per unit.
    // Each table also gets a valid value from some unit, so its list must hold that one name and
    // nothing for the bad one.
    const std::vector<SelectionSummaryUnit> units = {unit(1, kTank, true, {7, 0, 0, 2}), unit(2, kTank, true, {7, -3, 0, 0}),
                                                     unit(3, kTank, true, {1, 0, 0, 0})};
    const ky::Json out = ky::Json::parse(summary(units));
    EXPECT_EQ(out.get("movement").toString(), R"(["maneuver"])");
    EXPECT_EQ(out.get("weapon").toString(), R"(["fire at will"])");
    EXPECT_EQ(out.get("build").toString(), R"(["normal"])") << "2 is outside the build table";
    // The record of what was logged has to last from one call to the next; kept per call, it would
    // make the counts below 2.
    summary(units);  // again: nothing more is logged
    EXPECT_EQ(log.count("invalid movement stance 7; left out"), 1u);
    EXPECT_EQ(log.count("invalid weapon stance -3; left out"), 1u);
    EXPECT_EQ(log.count("invalid build stance 2; left out"), 1u);
}

TEST(StateFeedsHash, FnvVectorsAndTheSelectionVersion)
{
    // Published 64-bit FNV-1a vectors.
    const std::pair<const char*, uint64_t> vectors[] = {
        {"", 0xcbf29ce484222325ull}, {"a", 0xaf63dc4c8601ec8cull}, {"foobar", 0x85944171f73967e8ull}};
    for (const auto& [text, h] : vectors)
        EXPECT_EQ(ky::fnv1a64(text, std::strlen(text)), h) << "'" << text << "'";
    // The fold of one value into a zero seed.
    client::FeedHash one;
    // The cast fixes the width: the value is hashed as four bytes, which the expected side repeats
    // with the address of a uint32_t. Both sides read the same memory layout, so the check does
    // not depend on byte order.
    one.add(uint32_t(5));
    const uint32_t five = 5;
    EXPECT_EQ(one.seed, ky::fnv1a64(&five, 4) + 0x9E3779B97F4A7C15ull);

    const std::vector<BuildOrderMessage> queue = {{kTank, 1}}, more = {{kTank, 1}, {kTank, 2}};
    SelectionSummaryUnit a = unit(1, kTank, true), b = unit(2, kFactory, false);
    b.queue = &queue;
    // The baseline for the checks that follow. Each one copies a unit and changes a single field,
    // or adds one argument or unit, so a changed version can only come from that one difference.
    const int32_t base = client::selectionVersion({a, b}, false);
    SelectionSummaryUnit stanced = a;
    stanced.stances[1] = 2;
    EXPECT_EQ(client::selectionVersion({stanced, b}, false), base) << "stances are not hashed";
    SelectionSummaryUnit queued = b;
    queued.queue = &more;
    EXPECT_NE(client::selectionVersion({a, queued}, false), base) << "a queue entry is";
    EXPECT_NE(client::selectionVersion({a, b}, true), base) << "so is the transport flag";
    SelectionSummaryUnit target = b;
    target.buildTarget = 40;
    EXPECT_NE(client::selectionVersion({a, target}, false), base) << "and the build target";
    SelectionSummaryUnit dead = unit(3, kTank, true);
    dead.health = 0;
    EXPECT_EQ(client::selectionVersion({a, b, dead}, false), base) << "a dead unit is not hashed";
    // The dead tank's id 3 joins id 1 in spec_ids, so the text changes while the version stays the
    // same.
    EXPECT_NE(summary({a, b, dead}), summary({a, b})) << "but is summarised";
}

TEST(StateFeedsKeys, HandicapsTruncateAtEachStepAndThrustIsClamped)
{
    struct Case {
        std::vector<float> handicaps;
        int32_t key;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The running total is cut to a whole number after each handicap, so the fractions never add
    // up: 1.5 then 0.5 gives 1, then 1.5 cut to 1, where a plain sum would be 2. A NaN, or a step
    // too large for int32 such as 3e9, leaves these totals at 0, and the next handicap counts from
    // there.
    const Case cases[] = {{{}, 0},           {{1.5f, 0.5f}, 1}, {{1.5f, 1.5f}, 2},   {{1.0f, 1.0f}, 2},
                          {{0.9f, 0.9f}, 0}, {{nan, 2.5f}, 2},  {{3e9f, 1.0f}, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(client::economyHandicapKey(c.handicaps), c.key) << c.handicaps.size();

    // Converting a float that is negative, NaN or too large to an unsigned integer is undefined in
    // C++, so the key is bounded first. Negatives and NaN become 0, and huge values stop at
    // 1.8e19, which is just below 2^64 and still fits.
    const std::pair<float, uint64_t> thrust[] = {{0, 0},
                                                 {41.9f, 41},
                                                 {-5, 0},
                                                 {nan, 0},
                                                 {std::numeric_limits<float>::infinity(), uint64_t(1.8e19f)},
                                                 {3e38f, uint64_t(1.8e19f)}};
    for (const auto& [value, key] : thrust)
        EXPECT_EQ(client::thrustChangeKey(value), key) << value;
}

TEST(StateFeedsNumbers, ANumberThatCannotBeWrittenIsLoggedAndLeftOut)
{
    ClientLogCapture log;
    ky::Json out = ky::Json::makeObject();
    client::setFeedNumber(out, "time", "end_time", 12.5);
    // JSON has no way to write NaN or infinity, so the member is dropped whole; it is not written
    // as null or 0. The first argument only names the feed in the log line.
    client::setFeedNumber(out, "time", "current_time", std::nan(""));
    client::setFeedNumber(out, "time", "server_rate", std::numeric_limits<double>::infinity());
    EXPECT_EQ(out.toString(), R"({"end_time":12.5})");
    EXPECT_TRUE(log.contains("time: current_time is not a finite number; left out"));
    EXPECT_TRUE(log.contains("time: server_rate is not a finite number; left out"));
}

// Planets 1 to 3 (ids 101 to 103, planet indices 0 to 2) and armies at
// indices 0 and 2 (ids 10, 30); index 1 has no army. The player is army 10
// unless a case says otherwise; planet 3 is under army 30's control.
TEST(StateFeedsCelestial, APlanetsRecordAndChangeKeyFromItsStateAndThePlayer)
{
    client::ClientWorld world(nullptr, nullptr);
    // The weapon's "nobody" and "no planet". It has the same bits as -1 in an int32, which is also
    // the spectator's player id, so comparing the two ids alone would make them match.
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    std::vector<client::ArmyState> armyStates(2);
    std::vector<std::unique_ptr<client::ClientArmy>> armies;
    for (int32_t i = 0; i < 2; ++i) {
        armyStates[size_t(i)].id = 10 + 20 * i;
        armyStates[size_t(i)].index = 2 * i;
        armies.push_back(std::make_unique<client::ClientArmy>(world, armyStates[size_t(i)]));
        // Maps an army's index to its id: 0 to 10 and 2 to 30. Leaving out 1 makes a gap that the
        // search for the player's index has to step over.
        world.armyMap[2 * i] = 10 + 20 * i;
    }
    std::vector<client::PlanetState> states(3);
    for (int32_t i = 0; i < 3; ++i) {
        states[size_t(i)].id = 101 + i;
        states[size_t(i)].config_index = i;
        states[size_t(i)].weapon_info.controllingArmy = kNone;
        states[size_t(i)].weapon_info.targetPlanet = kNone;
    }
    // Planet 3 serves as the target in later cases. Army 30 holding its thrust makes it an enemy's
    // for player 10 but not for player 30, and its aiming weapon is what target_aiming reports.
    states[2].thrust_control_army = 30;
    states[2].weapon_info.state = PlanetWeaponState::Aiming;
    std::vector<std::unique_ptr<client::ClientPlanet>> planets;
    // The planets read these very states, which is how a later edit of states[0] reaches
    // planets[0]. The vector must therefore not grow or move once they exist.
    for (client::PlanetState& s : states)
        planets.push_back(std::make_unique<client::ClientPlanet>(world, s, viewpointtest::at(0)));
    // Taken before any record is built: a lookup that used operator[] on a missing index would add
    // an entry, and the size check at the end of each case would catch it.
    const size_t armyEntries = world.armyMap.size();

    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture; each case has to write
        // its ids as literals.
        void (*set)(client::PlanetState&);
        int32_t player;
        const char* values;  // the record's dynamic members, in this order
        uint64_t key;
    };
    // The key is the truncated thrust plus one bit per flag. Comparing cases shows the bits: a
    // target alone gives 0x40, an enemy holding it adds 0x2000, and its weapon aiming adds 0x4000.
    // The target's index adds nothing to the key. Target id 10 belongs to an army, so that case
    // has a target but no target_index, while a weapon aimed at planet 3 gives the details without
    // setting target.
    const Case cases[] = {
        {"at rest", [](client::PlanetState&) {}, 10,
         "thrust 0 thrust_control 0 weapon_control 0 active 0 firing 0 target 0 target_index - enemy 0 aiming 0 "
         "collision 0 dead 0 self_guided 0",
         0},
        {"the player's thrust at its army's index; index 1 has no army",
         [](client::PlanetState& s) { s.army_thrust_power = {41.5f, 7, 3}; }, 10,
         "thrust 41.5 thrust_control 0 weapon_control 0 active 0 firing 0 target 0 target_index - enemy 0 aiming 0 "
         "collision 0 dead 0 self_guided 0",
         41},
        {"another army's thrust", [](client::PlanetState& s) { s.army_thrust_power = {41.5f, 7, 3}; }, 30,
         "thrust 3 thrust_control 0 weapon_control 0 active 0 firing 0 target 0 target_index - enemy 0 aiming 0 "
         "collision 0 dead 0 self_guided 0",
         3},
        {"a spectator has no thrust or control",
         [](client::PlanetState& s) {
             s.army_thrust_power = {41.5f};
             // Player and controlling army are both -1 here, and the weapon's kNone has the same
             // bits, yet both control flags must stay 0: having no army is not a match.
             s.thrust_control_army = -1;
         },
         -1,
         "thrust 0 thrust_control 0 weapon_control 0 active 0 firing 0 target 0 target_index - enemy 0 aiming 0 "
         "collision 0 dead 0 self_guided 0",
         0},
        {"a thrust that is not a number is none",
         [](client::PlanetState& s) { s.army_thrust_power = {std::numeric_limits<float>::quiet_NaN()}; }, 10,
         "thrust 0 thrust_control 0 weapon_control 0 active 0 firing 0 target 0 target_index - enemy 0 aiming 0 "
         "collision 0 dead 0 self_guided 0",
         0},
        {"the player controls thrust and a firing weapon",
         [](client::PlanetState& s) {
             s.thrust_control_army = 10;
             s.weapon_info.controllingArmy = 10;
             s.weapon_info.state = PlanetWeaponState::Firing;
         },
         10,
         "thrust 0 thrust_control 1 weapon_control 1 active 1 firing 1 target 0 target_index - enemy 0 aiming 0 "
         "collision 0 dead 0 self_guided 0",
         0x80 + 0x100 + 0x200 + 0x1000},
        {"moving towards planet 3, which an enemy holds and aims",
         [](client::PlanetState& s) { s.target_planet = 103; }, 10,
         "thrust 0 thrust_control 0 weapon_control 0 active 0 firing 0 target 1 target_index 2 enemy 1 aiming 1 "
         "collision 0 dead 0 self_guided 0",
         0x40 + 0x2000 + 0x4000},
        {"the weapon aimed at planet 3 without moving: no target, its details",
         [](client::PlanetState& s) { s.weapon_info.targetPlanet = 103; }, 10,
         "thrust 0 thrust_control 0 weapon_control 0 active 0 firing 0 target 0 target_index 2 enemy 1 aiming 1 "
         "collision 0 dead 0 self_guided 0",
         0x2000 + 0x4000},
        {"planet 3 seen by its own army", [](client::PlanetState& s) { s.target_planet = 103; }, 30,
         "thrust 0 thrust_control 0 weapon_control 0 active 0 firing 0 target 1 target_index 2 enemy 0 aiming 1 "
         "collision 0 dead 0 self_guided 0",
         0x40 + 0x4000},
        {"a target that is no planet", [](client::PlanetState& s) { s.target_planet = 10; }, 10,
         "thrust 0 thrust_control 0 weapon_control 0 active 0 firing 0 target 1 target_index - enemy 0 aiming 0 "
         "collision 0 dead 0 self_guided 0",
         0x40},
        {"dead, colliding and self guided",
         [](client::PlanetState& s) {
             s.dead = true;
             s.collision_imminent = true;
             s.self_guided = true;
         },
         10,
         "thrust 0 thrust_control 0 weapon_control 0 active 0 firing 0 target 0 target_index - enemy 0 aiming 0 "
         "collision 1 dead 1 self_guided 1",
         0x20 + 0x400 + 0x800},
    };
    for (const Case& c : cases) {
        // Every case starts from planet 1 at rest. The state is put back right after the record is
        // built and before any check, so no case sees what another one set.
        client::PlanetState saved = states[0];
        c.set(states[0]);
        // Starts with all bits set so that a call that never writes the key fails even in the
        // cases that expect 0.
        uint64_t key = ~0ull;
        const ky::Json p = client::celestialPlanetJson(world, *planets[0], nullptr, c.player, key);
        states[0] = saved;
        // The fallback is false, so " 0" stands for a member that is false and does not prove that
        // it was written.
        const auto flag = [&](const char* k) { return p.get(k).toBool(false) ? " 1" : " 0"; };
        // The record keeps the fraction that the key drops: 41.5 is shown here while the key says
        // 41.
        std::string values = "thrust " + p.get("army_thrust_power").toString();
        // The first entry spells out std::pair because the list's element type is deduced from it;
        // the bare braces after it have no type of their own.
        for (const auto& [shown, k] : {std::pair{"thrust_control", "thrust_control"}, {"weapon_control", "weapon_control"},
                                       {"active", "weapon_active"}, {"firing", "weapon_firing"}, {"target", "target"}})
            values += std::string(" ") + shown + flag(k);
        // The dash means the member is absent, which keeps a planet without a target index apart
        // from one whose target has index 0.
        values += " target_index " + (p.has("target_index") ? p.get("target_index").toString() : std::string("-"));
        for (const auto& [shown, k] : {std::pair{"enemy", "target_under_enemy_control"}, {"aiming", "target_aiming"},
                                       {"collision", "collision_imminent"}, {"dead", "dead"},
                                       {"self_guided", "self_guided"}})
            values += std::string(" ") + shown + flag(k);
        EXPECT_EQ(values, c.values) << c.name;
        EXPECT_EQ(key, c.key) << c.name;
        EXPECT_EQ(p.get("id").toNumber(-1), 101) << c.name;
        EXPECT_EQ(world.armyMap.size(), armyEntries) << c.name << ": reading the thrust entered an army index";
    }
}

}  // namespace

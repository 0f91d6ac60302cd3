// The client entity base and the client army: the base's defaults, the id
// map and the kind lookups, the frame list (swap with last, one-frame stays
// through a real post-update), the spatial leaves between the world's tree
// and the planets' trees, the colour and observability helpers; the army's
// diplomacy table, efficiency, summary, defeat report and vision flags.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ViewpointSupport.h"
#include "client/entities/ClientArmy.h"
#include "client/entities/ClientEntity.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientWorld.h"
#include "ky/Json.h"

namespace {

using namespace viewpointtest;

// A kind of the test's own, made on the base alone.
class Plain final : public client::ClientEntity {
public:
    // `seen` is borrowed and may be null. A test that passes a vector has to keep it alive for as
    // long as the entity.
    Plain(client::ClientWorld& world, const client::ViewpointObjectState& state, std::vector<int32_t>* seen = nullptr)
        : ClientEntity(world, state, 2), seen(seen)
    {
    }
    void postUpdate() override { ++postUpdates; }
    void updateObservability() override
    {
        // Appends the id at call time, so the vector's order is the order in which the world
        // visited its entities.
        if (seen)
            seen->push_back(id());
    }
    int postUpdates = 0;
    std::vector<int32_t>* seen;
};

// Turns JSON into text so that tests can compare whole messages at once. This also pins the order
// of the members and the number format.
std::string text(const ky::Json& j)
{
    std::ostringstream out;
    j.write(out);
    return out.str();
}

// A unit cube whose x side runs from x to x + 1. box(0), box(5) and box(20) therefore lie apart,
// and a query with one cannot hit a leaf at another.
ky::AABB box(float x)
{
    return {{x, 0, 0}, {x + 1, 1, 1}};
}

TEST(ClientEntity, BaseDefaultsAndTheKindLookups)
{
    client::ClientWorld world(nullptr, nullptr);
    client::FeatureState fs;
    fs.id = 7;
    Plain plain(world, fs);
    client::ClientEntity& e = plain;
    EXPECT_EQ(e.name(), "Unknown ClientEntity");
    // All bits set stands for "no army", the unsigned form of -1.
    EXPECT_EQ(e.ownerArmyId(), 0xFFFFFFFFu);
    EXPECT_FALSE(e.isAlive());
    EXPECT_FALSE(e.isReclaimable());
    EXPECT_FALSE(e.containsPoint({0, 0, 0}));
    EXPECT_EQ(e.asUnit(), nullptr);
    EXPECT_EQ(e.asArmy(), nullptr);
    EXPECT_EQ(e.asFeature(), nullptr);
    EXPECT_EQ(e.asBlip(), nullptr);
    EXPECT_EQ(e.updateIndex, -1) << "the base joins no list";
    EXPECT_EQ(e.unitListIndex, -1);
    EXPECT_EQ(e.spatialLeaf(), nullptr);
    EXPECT_EQ(e.treePlanetIndex(), -1);

    client::ArmyState as;
    as.id = 1;
    as.index = 0;
    client::UnitState us;
    us.id = 2;
    us.army = 1;
    client::PlanetState ps;
    ps.id = 3;
    client::ClientArmy army(world, as);
    client::ClientUnit unit(world, us, at(0), nullptr);
    client::ClientPlanet planet(world, ps, at(0));
    EXPECT_EQ(army.ownerArmyId(), 0xFFFFFFFFu) << "an army is no army's";
    EXPECT_EQ(army.updateIndex, -1) << "armies never join the frame list";
    // The owner is the army's entity id (1), not its index, which is 0 here.
    EXPECT_EQ(unit.ownerArmyId(), 1u);
    // The flags say which of the typed lookups must answer. findEntity returns an entity of
    // whatever kind, while findArmy, findPlanet and findUnit give null for an id filed under
    // another kind.
    struct Case {
        int32_t id;
        client::ClientEntity* entity;
        bool army, planet, unit;
    };
    const Case cases[] = {
        {1, &army, true, false, false}, {2, &unit, false, false, true},
        {3, &planet, false, true, false}, {7, &plain, false, false, false},
        {99, nullptr, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(world.findEntity(c.id), c.entity) << c.id;
        EXPECT_EQ(world.findArmy(c.id) != nullptr, c.army) << c.id;
        EXPECT_EQ(world.findPlanet(c.id) != nullptr, c.planet) << c.id;
        EXPECT_EQ(world.findUnit(c.id) != nullptr, c.unit) << c.id;
    }
}

TEST(ClientEntity, ASecondEntityOfAFiledIdNeitherReplacesNorErasesTheFirst)
{
    client::ClientWorld world(nullptr, nullptr);
    client::FeatureState a, b;
    // Two separate states share the id, so the map has to choose between two live entities, and
    // the first one filed wins.
    a.id = b.id = 5;
    auto first = std::make_unique<Plain>(world, a);
    auto second = std::make_unique<Plain>(world, b);
    EXPECT_EQ(world.findEntity(5), first.get());
    // The newer entity dies first on purpose. Its destructor must check that the filed entry is
    // its own before erasing, or id 5 would stop resolving while `first` still lives.
    second.reset();
    EXPECT_EQ(world.findEntity(5), first.get()) << "the second's death leaves the first filed";
    first.reset();
    EXPECT_EQ(world.findEntity(5), nullptr);
}

TEST(ClientEntity, FrameListSwapsWithLastAndOneFrameStaysLeaveAfterThePostUpdate)
{
    client::ClientWorld world(nullptr, nullptr);
    std::vector<client::FeatureState> states(4);
    std::vector<std::unique_ptr<Plain>> e;
    for (size_t i = 0; i < states.size(); ++i) {
        states[i].id = int32_t(i + 1);
        e.push_back(std::make_unique<Plain>(world, states[i]));
        e.back()->setInFrameList(true);
        e.back()->setInFrameList(true);  // a member already: no second entry
    }
    ASSERT_EQ(world.updateList.size(), 4u);
    e[3]->setInFrameList(false);  // the last: the others keep their slots
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(e[i]->updateIndex, int64_t(i));
    e[0]->setInFrameList(false);  // a middle one: the last takes its slot
    // Traced: the list is [e0, e1, e2] and e0 leaves slot 0, so e2 moves there and the list
    // becomes [e2, e1]. The moved entity's updateIndex must change from 2 to 0 with it, or its own
    // removal would later hit the wrong slot.
    EXPECT_EQ(world.updateList, (std::vector<client::ClientEntity*>{e[2].get(), e[1].get()}));
    EXPECT_EQ(e[2]->updateIndex, 0);
    EXPECT_EQ(e[0]->updateIndex, -1);
    // The entity is already a member, so the call adds nothing to the list, yet it must still
    // clear the flag. Otherwise an entity asked to stay would be dropped.
    e[1]->leaveUpdateList = true;
    e[1]->setInFrameList(true);
    EXPECT_FALSE(e[1]->leaveUpdateList) << "either way clears the drop flag";

    // Through a real client world: a one-frame stay gets one post-update,
    // then is out; one already in is not doubled.
    streamtest::StreamFixture f;
    // The profiler and the interface are declared before the client that is given them, and the
    // entities after it. Destruction runs in reverse, so the entities go while their world still
    // exists.
    vorl::Profiler profiler;
    client::ClientInterface interface;
    client::Client c(nullptr, nullptr, &interface, nullptr, *f.viewer, profiler);
    client::ClientWorld& w = c.getWorld();
    client::FeatureState sa, sb;
    sa.id = 1;
    sb.id = 2;
    Plain staying(w, sa), member(w, sb);
    member.setInFrameList(true);
    staying.stayForOneFrame();
    // This one joined the list as a lasting member, but the one-frame request overrides that: it
    // also leaves after the next post-update.
    member.stayForOneFrame();
    EXPECT_EQ(w.updateList.size(), 2u);
    c.postUpdate();
    EXPECT_TRUE(w.updateList.empty());
    EXPECT_EQ(staying.postUpdates, 1);
    EXPECT_EQ(member.postUpdates, 1);
    EXPECT_EQ(staying.updateIndex, -1);
    EXPECT_FALSE(staying.leaveUpdateList);
    // A second pass finds an empty list, so the counter stays at 1.
    c.postUpdate();
    EXPECT_EQ(staying.postUpdates, 1);
}

TEST(ClientEntity, ObservabilityReachesEveryEntityInIdOrder)
{
    client::ClientWorld world(nullptr, nullptr);
    // Declared before the entities that hold a pointer to it, so it is destroyed after them.
    std::vector<int32_t> seen;
    std::vector<client::FeatureState> states(40);
    std::vector<std::unique_ptr<Plain>> e;
    for (size_t i = 0; i < states.size(); ++i) {
        // 17 and 40 share no factor, so the ids 0 to 39 come up once each in a scattered order: 0,
        // 17, 34, 11, 28 and so on. Visiting in filing order would fail the check below.
        states[i].id = int32_t((i * 17) % 40);  // filed out of order
        e.push_back(std::make_unique<Plain>(world, states[i], &seen));
    }
    world.updateObservability();
    ASSERT_EQ(seen.size(), 40u);
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], int32_t(i));
}

TEST(ClientEntity, SpatialLeavesMoveBetweenTheWorldsTreeAndPlanetTrees)
{
    client::ClientWorld world(nullptr, nullptr);
    client::PlanetState p1, p2;
    p1.id = 10;
    // config_index is what treePlanetIndex reports. It differs from the entity ids 10 and 11, so
    // mixing up the two would show.
    p1.config_index = 0;
    p2.id = 11;
    p2.config_index = 1;
    // Held by pointer because this planet has to die halfway through the test, while the entity
    // still has a leaf in its tree.
    auto planetA = std::make_unique<client::ClientPlanet>(world, p1, at(0));
    client::ClientPlanet planetB(world, p2, at(0));
    client::FeatureState s;
    s.id = 1;
    Plain e(world, s);

    e.updateSpatialLeaf(nullptr, box(0), 0);
    EXPECT_EQ(e.spatialLeaf(), nullptr) << "mask 0 without a leaf: nothing";
    EXPECT_EQ(e.treePlanetIndex(), -1);

    e.updateSpatialLeaf(nullptr, box(0), 1);
    ASSERT_NE(e.spatialLeaf(), nullptr);
    EXPECT_FALSE(world.spatialTree.empty());

    // Space to a planet in one call: out of the world's tree, into the planet's.
    e.updateSpatialLeaf(planetA.get(), box(0), 2);
    EXPECT_TRUE(world.spatialTree.empty());
    EXPECT_EQ(e.treePlanetIndex(), 0);
    // Kept to compare by address: a change within one tree must reuse the leaf instead of removing
    // it and adding another.
    auto* leaf = e.spatialLeaf();
    // The same planet, a new box and mask: the same leaf, moved.
    e.updateSpatialLeaf(planetA.get(), box(5), 4 | 8);
    EXPECT_EQ(e.spatialLeaf(), leaf);
    int found = 0;
    // The comma expression counts a hit on `e` and then returns true, which lets the query go on.
    // The leaf's mask is 4 | 8, so a query for 8 alone shows that one shared bit is enough.
    planetA->spatialTree.queryBox(box(5), [&](client::ClientEntity* hit) { return found += hit == &e, true; }, 8);
    EXPECT_EQ(found, 1);
    // Mask 2 shares no bit with 4 | 8, so nothing is added and `found` stays at 1 from the query
    // before.
    planetA->spatialTree.queryBox(box(5), [&](client::ClientEntity*) { return ++found, true; }, 2);
    EXPECT_EQ(found, 1) << "the old mask is gone";
    // Takes only a box; the leaf stays in the same planet's tree.
    e.moveSpatialLeaf(box(20));
    found = 0;
    planetA->spatialTree.queryBox(box(20), [&](client::ClientEntity*) { return ++found, true; }, ~0u);
    EXPECT_EQ(found, 1);

    // The planet dies under the entity: the leaf goes with its tree and is
    // not later removed from another planet's tree of that index.
    planetA.reset();
    EXPECT_EQ(e.spatialLeaf(), nullptr);
    EXPECT_EQ(e.treePlanetIndex(), -1);
    client::PlanetState p3;
    p3.id = 12;
    // The same index as the dead planet. An entity that remembered only the index 0 would now look
    // for its old leaf in this planet's tree.
    p3.config_index = 0;
    client::ClientPlanet planetC(world, p3, at(0));
    e.updateSpatialLeaf(&planetB, box(0), 1);
    EXPECT_EQ(e.treePlanetIndex(), 1);
    e.updateSpatialLeaf(&planetC, box(0), 1);
    // Moving from one planet straight to another must empty the first tree as well, just as the
    // move out of space did.
    EXPECT_TRUE(planetB.spatialTree.empty());
    EXPECT_FALSE(planetC.spatialTree.empty());
    // With a leaf present, mask 0 takes it out of its tree, and the null planet does not put it
    // into the world's tree instead.
    e.updateSpatialLeaf(nullptr, box(0), 0);
    EXPECT_TRUE(planetC.spatialTree.empty());
    EXPECT_EQ(e.treePlanetIndex(), -1);
}

TEST(ClientEntityDeathTest, ChangingALeafDuringAnEnumerationIsFatal)
{
    // In this style the child process runs the test binary anew instead of going on from a bare
    // fork, which is more dependable when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The world and the entity are built inside the statement, so they exist only in the child
    // that dies.
    EXPECT_DEATH(
        {
            client::ClientWorld world(nullptr, nullptr);
            client::FeatureState s;
            s.id = 1;
            Plain e(world, s);
            e.updateSpatialLeaf(nullptr, box(0), 1);
            world.spatialTree.forEach(~0u, [&](client::ClientEntity*) {
                e.updateSpatialLeaf(nullptr, box(1), 3);  // a mask change on the same tree
                return true;
            });
        },
        "Attempted to modify swizzle tree while it is enumerating!");
}

TEST(ClientEntity, SrgbToLinearAndObservabilityCodes)
{
    // Red is the lowest byte and alpha the highest: 0x80FF0A00 splits into a = 0x80, b = 0xFF, g =
    // 0x0A and r = 0x00.
    const client::LinearColor c = client::srgbColorToLinear(0x80FF0A00u);  // r 0, g 10, b 255, a 128
    EXPECT_EQ(c.r, 0.0f);
    // 10 / 255 is about 0.039, just below the sRGB threshold of 0.04045, so the straight part of
    // the curve applies: a division by 12.92.
    EXPECT_FLOAT_EQ(c.g, 10.0f / 255.0f / 12.92f);
    EXPECT_FLOAT_EQ(c.b, 1.0f);
    // Alpha is only scaled to 0..1 and does not go through the curve.
    EXPECT_FLOAT_EQ(c.a, 128.0f / 255.0f);
    EXPECT_NEAR(client::srgbColorToLinear(0x80).r, std::pow((128 / 255.0 + 0.055) / 1.055, 2.4), 1e-6);

    // Each army has four bits, eight armies to a word, lowest bits first. Index 7 reads the top
    // digit of the first word (7) and index 8 the bottom digit of the second (0xC). Two words
    // cover indices 0 to 15; 16 and -1 lie outside and give 0.
    const uint32_t words[2] = {0x76543210u, 0x0000000Cu};
    const std::pair<int64_t, uint8_t> cases[] = {{0, 0}, {1, 1}, {7, 7}, {8, 0xC}, {9, 0}, {15, 0}, {16, 0}, {-1, 0}};
    for (auto [index, code] : cases)
        EXPECT_EQ(client::armyObservabilityCode(words, 2, index), code) << index;
    EXPECT_EQ(client::armyObservabilityCode(words, 0, 0), 0);
}

// ---- Armies ------------------------------------------------------------------

struct Armies {
    // The armies read their state from `s` by reference: a test edits s[i] and then calls
    // stateChanged. World and states come first so that they outlive the armies.
    client::ClientWorld world{nullptr, nullptr};
    client::ArmyState s[3];
    std::unique_ptr<client::ClientArmy> army[3];
    Armies()
    {
        for (int i = 0; i < 3; ++i) {
            s[i].id = 100 + i;  // ids and indices differ
            s[i].index = i;
            s[i].name = "army" + std::to_string(i);
        }
        using D = DiplomaticState;
        // The list is indexed by the other army's index, not its id.
        s[0].allies = {D::Self, D::Allied, D::Neutral};
        s[1].allies = {D::AlliedEco};  // none recorded toward index 2
        s[2].allies = {D::Hostile, D::Neutral, D::Self};
        for (int i = 0; i < 3; ++i)
            army[i] = std::make_unique<client::ClientArmy>(world, s[i]);
    }
};

TEST(ClientArmy, DiplomacyTable)
{
    Armies a;
    client::UnitState u;
    u.id = 50;
    client::ClientUnit unit(a.world, u, at(0), nullptr);
    // `from` is a slot in `army`, while `otherId` is an entity id. alliedOther is allied without
    // the army itself. Hostile is not simply the opposite of allied: toward a neutral army both
    // are false, while an unknown id counts as hostile.
    struct Case {
        int from;
        int32_t otherId;
        bool allied, hostile, alliedOther;
    };
    const Case cases[] = {
        {0, 100, true, false, false},   // itself
        {0, 101, true, false, true},    // allied
        {1, 100, true, false, true},    // allied_eco
        {0, 102, false, false, false},  // neutral
        {2, 100, false, true, false},   // hostile
        {1, 102, false, true, false},   // no recorded state
        {0, 50, false, true, false},    // a unit is no army
        {0, 999, false, true, false},   // nothing
    };
    for (const Case& c : cases) {
        const client::ClientArmy& army = *a.army[c.from];
        EXPECT_EQ(army.isAlliedWith(c.otherId), c.allied) << c.from << " -> " << c.otherId;
        EXPECT_EQ(army.isHostileTo(c.otherId), c.hostile) << c.from << " -> " << c.otherId;
        EXPECT_EQ(army.isAlliedOther(c.otherId), c.alliedOther) << c.from << " -> " << c.otherId;
    }
}

TEST(ClientArmy, EfficiencyFollowsItsBitsAndTheSummaryTruncates)
{
    struct Case {
        float demand, production, current, efficiency;
    };
    // No demand, or anything left in stock, gives 1. Otherwise it is production / demand held
    // within 0..1: 4 / 10 = 0.4, 15 / 10 is cut to 1, and -4 / 10 is raised to 0.
    const Case cases[] = {{0, 4, 0, 1}, {0, 4, 7, 1}, {10, 4, 0, 0.4f}, {10, 15, 0, 1}, {10, 4, 5, 1}, {10, -4, 0, 0}};
    // The function takes production before demand, the reverse of the table's columns.
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(client::ClientArmy::computeEfficiency(c.production, c.demand, c.current), c.efficiency);

    client::ClientWorld world(nullptr, nullptr);
    client::ArmyState s;
    s.id = 4;
    s.index = 1;
    s.name = "Blue";
    s.total_demand.energy = 10;
    s.total_production.energy = 4;
    client::ClientArmy army(world, s);
    // Already computed by the constructor, before any stateChanged.
    EXPECT_FLOAT_EQ(army.energyEfficiency(), 0.4f);
    s.total_production.energy = 15;
    army.stateChanged(0x200, at(0));  // army size: not an efficiency bit
    EXPECT_FLOAT_EQ(army.energyEfficiency(), 0.4f);
    army.stateChanged(0x40, at(0));
    EXPECT_FLOAT_EQ(army.energyEfficiency(), 1.0f);
    // Both calls count, including the one that left the efficiency alone; construction does not.
    EXPECT_EQ(army.updateCount(), 2u);

    // The first number is energy and the second metal. Truncation goes toward zero, so -3.7
    // becomes -3 and not -4, and -0.5 is written as a plain 0.
    s.total_production = {12.9f, -3.7f};
    s.total_demand = {-0.5f, 2.2f};
    s.total_storage = {1000, 500.99f};
    s.current_resources = {3.5f, 0};
    s.shared_resources = {0, 7};
    s.econ_handicap = 1.5f;
    s.unit_count = 3;
    s.units_lost = 4;
    s.metal_lost = 5;
    s.enemy_units_destroyed = 6;
    s.enemy_metal_destroyed = 7;
    s.total_combat_units_in_combat = 8;
    s.mobile_army_count = 9;
    s.fabber_army_count = 10;
    s.factory_army_count = 11;
    s.total_army_metal = 12;
    ky::Json o = ky::Json::makeObject();
    // No stateChanged came after the edits above: the summary reads the state directly, unlike the
    // efficiency, which is kept from the last relevant change.
    army.writeJson(o);
    EXPECT_EQ(text(o),
              "{\"name\":\"Blue\",\"index\":1,"
              "\"energy\":{\"production\":12,\"demand\":0,\"storage\":1000,\"current\":3,\"shared\":0},"
              "\"metal\":{\"production\":-3,\"demand\":2,\"storage\":500,\"current\":0,\"shared\":7},"
              "\"handicap\":1.5,\"commander_health\":1,\"army_size\":3,\"units_lost\":4,\"metal_lost\":5,"
              "\"units_destroyed\":6,\"metal_destroyed\":7,\"units_in_combat\":8,\"mobile_army_count\":9,"
              "\"fabber_army_count\":10,\"factory_army_count\":11,\"total_army_metal\":12}");

    // The commander's health, for every army alike; 1 without one.
    client::UnitState cs;
    cs.id = 60;
    cs.health = 30;
    cs.max_health = 120;
    auto commander = std::make_unique<client::ClientUnit>(world, cs, at(0), nullptr);
    world.viewer.commanderId = 60;
    o = ky::Json::makeObject();
    // 30 of 120 health gives 0.25.
    army.writeJson(o);
    EXPECT_EQ(o.get("commander_health").toNumber(), 0.25);
    // A maximum of 0 must give 0 and not a division by zero.
    cs.max_health = 0;
    army.writeJson(o);
    EXPECT_EQ(o.get("commander_health").toNumber(), 0);
    commander.reset();
    // commanderId is still 60, but the id no longer finds a unit, so the value falls back to 1.
    army.writeJson(o);
    EXPECT_EQ(o.get("commander_health").toNumber(), 1) << "the commander gone";
}

TEST(ClientArmy, DefeatIsReportedOnceAndHandicapMovesTheChecksum)
{
    Armies a;
    std::vector<std::string> sent;
    a.world.viewer.sendUiJson = [&](const ky::Json& m) { sent.push_back(text(m)); };
    // bounty_army holds an entity id, so 100 names army0, whose index is 0.
    a.s[1].bounty_army = 100;
    a.s[2].bounty_army = 55;  // no such army: no killer
    // Three changes of the flag on one army give a single message; the two later ones find it
    // already reported.
    for (bool defeated : {true, false, true}) {
        a.s[1].defeated = defeated;
        a.army[1]->stateChanged(client::ClientArmy::kDefeatedBit, at(0));
    }
    a.army[2]->stateChanged(client::ClientArmy::kDefeatedBit, at(0));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0],
              "{\"message_type\":\"army_defeated\",\"defeated\":{\"name\":\"army1\",\"index\":1,\"id\":101},"
              "\"killer\":{\"name\":\"army0\",\"index\":0,\"id\":100}}");
    EXPECT_EQ(sent[1], "{\"message_type\":\"army_defeated\",\"defeated\":{\"name\":\"army2\",\"index\":2,\"id\":102}}");
    // The set outlives the army: a new army of the same id says nothing.
    a.army[1].reset();
    // The old army is released first. Plain assignment would build the new one while id 101 was
    // still filed, and a second entity of a filed id does not enter the map.
    a.army[1] = std::make_unique<client::ClientArmy>(a.world, a.s[1]);
    a.army[1]->reportDefeat();
    EXPECT_EQ(sent.size(), 2u);

    int changed = 0;
    a.world.viewer.handicapChanged = [&] { ++changed; };
    // The extra bit shows that the handicap is picked out of a combined mask. One call moves the
    // checksum by one step and notifies once.
    a.army[0]->stateChanged(client::ClientArmy::kHandicapBit | 0x1, at(0));
    EXPECT_EQ(a.world.viewer.handicapChecksum, 1u);
    EXPECT_EQ(changed, 1);
}

TEST(ClientArmy, VisionFlagsAreSizedByTheLargestIndexAndTheMapKeepsOthersEntries)
{
    client::ClientWorld world(nullptr, nullptr);
    client::ArmyState s0, s5, late;
    s0.id = 10;
    s0.index = 0;
    s5.id = 15;
    s5.index = 5;  // two armies, the largest index 5
    auto a0 = std::make_unique<client::ClientArmy>(world, s0);
    client::ClientArmy a5(world, s5);
    std::vector<std::vector<bool>> given;
    world.viewer.setVisionFlags = [&](const std::vector<bool>& f) { given.push_back(f); };
    // These are entity ids, while the flags are placed by army index: 15 sets slot 5, 10 sets slot
    // 0, and 999 finds no army and is skipped. The vector needs largest index + 1 = 6 slots,
    // although only two armies exist.
    world.viewer.visionArmyIds = {15, 999, 10};
    world.viewer.viewerArmyId = 15;
    a5.stateChanged(client::ClientArmy::kDiplomacyBit, at(0));
    a0->stateChanged(client::ClientArmy::kDiplomacyBit, at(0));  // not the viewer's army
    ASSERT_EQ(given.size(), 1u);
    EXPECT_EQ(given[0], (std::vector<bool>{true, false, false, false, false, true}));
    world.viewer.viewerArmyId = -1;  // a spectator: any army's change
    a0->stateChanged(client::ClientArmy::kDiplomacyBit, at(0));
    EXPECT_EQ(given.size(), 2u);

    // An army that took index 0 keeps its entry when the older one goes.
    late.id = 20;
    late.index = 0;
    // Here the newer army wins the index while a0 is still alive, the opposite of the id map,
    // where the first entity stays filed.
    client::ClientArmy a20(world, late);
    EXPECT_EQ(world.armyEntityId(0), 20);
    // The dying army may erase the index entry only if it still holds its own id (10). It holds 20
    // by now, so it has to stay.
    a0.reset();
    EXPECT_EQ(world.armyEntityId(0), 20);
    EXPECT_EQ(world.armyEntityId(5), 15);
}

}  // namespace

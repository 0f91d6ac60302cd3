// The recon database in a real sim: armies with their entities, probe
// entities that own a record bound to their history's "observability_flags"
// curve and maybe a set of sensors, the recon phase run by the tick, codes
// read from the records and from the histories the clients read.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "history/BlipHistory.h"
#include "history/UnitHistory.h"
#include "sim/armies/SimArmy.h"
#include "sim/tests/SimTestSupport.h"
#include "sim/testing/SimHarness.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconObserverSet.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimBlip.h"

namespace {

using V = ky::Vec3<float>;
using State = ReconRecord::State;

constexpr uint64_t kFlagsMask = uint64_t(1) << 20;  // a unit history's "observability_flags"

// An observable entity with sensors: the parts a unit gives the database,
// and nothing else.
class ReconProbe final : public SimEntity {
public:
    static ReconProbe* create(SimWorld* world, int32_t army, int32_t planet, const V& pos,
                              const ReconObservableSpec& observable = {}, State state = State::Complete,
                              std::vector<ReconObserverItem> sensors = {})
    {
        ky::Ref<ReconProbe> p(new ReconProbe(world, army));
        p->sensorSpecs = std::move(sensors);
        UnitHistory& h = p->unitHistory();
        ReconRecord::FlagsBinding binding{&h.observabilityFlags, &h, kFlagsMask};
        p->record = ky::Ref<ReconRecord>(new ReconRecord(world->reconDatabase.get(), army, p->id(), planet, 0,
                                                         binding, state, pos, pos, 5.0f));
        p->record->update(observable, world->now(), true);
        p->sensors = std::make_unique<ReconObserverSet>(world->reconDatabase.get(), army, planet);
        p->sensors->registerItems(p->sensorSpecs, pos);
        return p.get();  // the world's live list keeps it
    }

    UnitHistory& unitHistory() const { return static_cast<UnitHistory&>(*history()); }
    // The stored code of an army at t: what the history server shows.
    uint32_t storedCode(int32_t army, int32_t t) const
    {
        return ObservabilityFlags(unitHistory().observabilityFlags.sample(float(t))).get(army);
    }
    void moveTo(const V& pos)
    {
        record->setPosition(pos);
        for (const ReconObserverSet::Item& item : sensors->items())
            world()->reconDatabase->updateSphereItem(*sensors, item.itemId,
                                                     {item.channel, item.layer, sensors->planetId()}, pos,
                                                     item.spec->radius, true);
    }
    void detachFromWorld() override
    {
        record->unregister();
        sensors.reset();
        SimEntity::detachFromWorld();
    }

    ky::Ref<ReconRecord> record;
    std::unique_ptr<ReconObserverSet> sensors;
    std::vector<ReconObserverItem> sensorSpecs;

private:
    ReconProbe(SimWorld* world, int32_t army)
        : SimEntity(world, std::make_unique<UnitHistory>(world->historyWorld, world->nextEntityId(), world->now(),
                                                         "/qv/units/probe.json", uint32_t(army)))
    {
    }
};

ReconObserverItem sensor(ReconItemChannel channel, float radius, ReconItemLayer layer = ReconItemLayer::SurfaceAndAir)
{
    ReconObserverItem item;
    item.channel = channel;
    item.radius = radius;
    item.layer = layer;
    return item;
}

SimHarnessOptions emptyWorld(int threads = 1)
{
    SimHarnessOptions o;
    o.armies = 0;
    o.threads = threads;
    return o;
}

class ReconWorld {
public:
    explicit ReconWorld(int armyCount = 2, int threads = 1) : h(emptyWorld(threads))
    {
        for (int i = 0; i < armyCount; ++i)
            armies.push_back(SimArmy::create(&h.world(), "army" + std::to_string(i), uint32_t(i), 0, 0, "").get());
    }
    SimWorld& world() { return h.world(); }
    ReconDatabase& db() { return *h.world().reconDatabase; }

    SimHarness h;
    std::vector<SimArmy*> armies;
};

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ObservabilityFlags, CodesLiveInNibblesByArmyIndex)
{
    ObservabilityFlags f;
    EXPECT_EQ(f.get(0), 0u);
    const struct {
        int32_t army;
        uint32_t code;
    } kCodes[] = {{0, 4}, {7, 10}, {8, 5}, {15, 3}, {40, 9}};
    for (auto c : kCodes)
        f.set(c.army, c.code);
    for (auto c : kCodes)
        EXPECT_EQ(f.get(c.army), c.code) << c.army;
    EXPECT_EQ(f.bits().words()[0], (4u << 0) | (10u << 28));
    EXPECT_EQ(f.get(1), 0u);
    EXPECT_EQ(f.get(1000), 0u);  // beyond the words
    f.set(-1, 4);                // ignored
    EXPECT_EQ(f.get(-1), 0u);
    f.set(7, 0x1F);  // only four bits kept
    EXPECT_EQ(f.get(7), 0xFu);
    EXPECT_EQ(f.get(8), 5u);

    ObservabilityFlags stored = f.withoutRadar();
    EXPECT_EQ(stored.get(7), 7u);
    EXPECT_EQ(stored.get(40), 1u);
    EXPECT_EQ(stored.get(0), 4u);

    // A value made from stored words, a copy of it and one assigned over
    // other codes read what was stored, the first eight armies included.
    const ObservabilityFlags loaded(f.bits());
    ObservabilityFlags copy(loaded);
    ObservabilityFlags assigned;
    assigned.set(0, 2);
    assigned = loaded;
    for (int32_t army : {0, 1, 7, 8, 15, 40}) {
        EXPECT_EQ(loaded.get(army), f.get(army)) << army;
        EXPECT_EQ(copy.get(army), f.get(army)) << army;
        EXPECT_EQ(assigned.get(army), f.get(army)) << army;
    }
    EXPECT_EQ(ObservabilityFlags(ky::BitVec()).get(0), 0u);
}

// What army 1 makes of one army-0 entity at the origin of planet 7 after a tick.
struct DetectionCase {
    const char* name;
    std::vector<std::pair<ReconObserverItem, V>> enemySensors;  // army 1's, on planet 7 unless celestial
    std::vector<std::pair<ReconObserverItem, V>> ownSensors;    // army 0's, on planet 7
    int32_t targetPlanet = 7;
    ReconObservableSpec observable{};
    State state = State::Complete;
    uint32_t expected;
};

TEST(ReconDatabase, DetectionBySightRadarJammersAndSpace)
{
    using C = ReconItemChannel;
    using L = ReconItemLayer;
    ReconObservableSpec orbital;
    orbital.layer = L::Orbital;
    ReconObservableSpec noRadar;
    noRadar.ignore_radar = true;
    ReconObservableSpec noSight;
    noSight.ignore_sight = true;
    const DetectionCase kCases[] = {
        {"sight reaches the sphere's edge", {{sensor(C::Sight, 10), V{15, 0, 0}}}, {}, 7, {}, State::Complete, 4},
        {"sight falls short", {{sensor(C::Sight, 10), V{15.5f, 0, 0}}}, {}, 7, {}, State::Complete, 0},
        {"sight on another planet", {{sensor(C::Sight, 100), V{0, 0, 0}}}, {}, 8, {}, State::Complete, 0},
        {"radar only", {{sensor(C::Radar, 100), V{50, 0, 0}}}, {}, 7, {}, State::Complete, 8},
        {"sight beats radar", {{sensor(C::Radar, 100), V{50, 0, 0}}, {sensor(C::Sight, 10), V{}}}, {}, 7, {},
         State::Complete, 4},
        {"ignores radar", {{sensor(C::Radar, 100), V{}}}, {}, 7, noRadar, State::Complete, 0},
        {"ignores sight, radar still", {{sensor(C::Sight, 100), V{}}, {sensor(C::Radar, 100), V{}}}, {}, 7, noSight,
         State::Complete, 8},
        {"a dead entity is no radar contact", {{sensor(C::Radar, 100), V{}}}, {}, 7, {}, State::Dead, 0},
        {"own jammer hides radar", {{sensor(C::Radar, 100), V{}}}, {{sensor(C::RadarJammer, 20), V{5, 0, 0}}}, 7, {},
         State::Complete, 0},
        {"own jammer leaves sight", {{sensor(C::Sight, 100), V{}}}, {{sensor(C::RadarJammer, 20), V{}}}, 7, {},
         State::Complete, 4},
        {"deep space radar sees the surface", {{sensor(C::DeepSpace, 1), V{9000, 0, 0}}}, {}, 7, {}, State::Complete,
         8},
        {"in space, any celestial item sees", {{sensor(C::Sight, 1, L::Celestial), V{1e6f, 0, 0}}}, {}, -1, {},
         State::Complete, 4},
        {"in space, nothing else does", {{sensor(C::Sight, 1000), V{}}}, {}, -1, {}, State::Complete, 0},
        {"orbit seen from celestial", {{sensor(C::Sight, 1, L::Celestial), V{1e6f, 0, 0}}}, {}, 7, orbital,
         State::Complete, 4},
        {"orbit needs an orbital tree", {{sensor(C::Sight, 100), V{}}}, {}, 7, orbital, State::Complete, 0},
    };
    for (const DetectionCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ReconWorld w;
        for (const auto& [item, pos] : c.enemySensors)
            ReconProbe::create(&w.world(), 1, 7, pos, {}, State::Complete, {item});
        for (const auto& [item, pos] : c.ownSensors)
            ReconProbe::create(&w.world(), 0, 7, pos, {}, State::Complete, {item});
        ReconProbe* target = ReconProbe::create(&w.world(), 0, c.targetPlanet, V{0, 0, 0}, c.observable, c.state);
        EXPECT_EQ(target->record->code(1), 0u);  // the default code of other armies
        EXPECT_EQ(target->record->code(0), 4u);  // its own army
        w.h.tick();
        EXPECT_EQ(target->record->code(1), c.expected);
        EXPECT_EQ(target->storedCode(1, w.world().now()), c.expected & 7u);
        EXPECT_EQ(target->record->blipCount(), c.expected == 8 ? 1u : 0u);
    }
}

TEST(ReconDatabase, CapsuleItemsAndQueries)
{
    ReconWorld w;
    ReconProbe* eye = ReconProbe::create(&w.world(), 1, 7, V{0, 0, 0});
    ReconObserverItem beam = sensor(ReconItemChannel::Sight, 2);
    beam.shape = ReconItemShape::Capsule;
    eye->sensorSpecs = {beam};
    eye->sensors->registerItems(eye->sensorSpecs, V{0, 0, 0});
    ASSERT_TRUE(eye->sensors->hasCapsuleItems());
    uint64_t id = eye->sensors->items()[0].itemId;
    w.db().updateCapsuleItem(*eye->sensors, id, {ReconItemChannel::Sight, ReconItemLayer::SurfaceAndAir, 7},
                             V{0, 0, 0}, V{100, 0, 0}, 2, true);
    ReconProbe* near = ReconProbe::create(&w.world(), 0, 7, V{60, 6, 0});   // 6 < 2 + 5
    ReconProbe* far = ReconProbe::create(&w.world(), 0, 7, V{60, 7.5f, 0}); // 7.5 > 7
    w.h.tick();
    EXPECT_EQ(near->record->code(1), 4u);
    EXPECT_EQ(far->record->code(1), 0u);

    EXPECT_TRUE(w.db().isVisibleTo(1, 7, 1, V{50, 2.5f, 0}, 1));
    EXPECT_FALSE(w.db().isVisibleTo(1, 7, 1, V{50, 3, 0}, 1));  // a sphere must come strictly closer
    EXPECT_FALSE(w.db().isVisibleTo(1, 7, 0, V{50, 0, 0}, 1));  // no radar
    EXPECT_FALSE(w.db().isVisibleTo(1, 7, 2, V{50, 0, 0}, 1));  // no such mode
    const int32_t allies[] = {1};
    EXPECT_TRUE(w.db().isVisibleToArmies(0, 7, allies, 1, V{50, 0, 0}, 1));

    // Switched off: its leaf leaves the tree and the next phase forgets the sighting.
    w.db().updateCapsuleItem(*eye->sensors, id, {ReconItemChannel::Sight, ReconItemLayer::SurfaceAndAir, 7},
                             V{0, 0, 0}, V{100, 0, 0}, 2, false);
    EXPECT_FALSE(w.db().isVisibleTo(1, 7, 1, V{50, 0, 0}, 1));
    w.h.tick();
    EXPECT_EQ(near->record->code(1), 0u);
    // Moved to another planet while off, then on there.
    w.db().moveItemToPlanet(id, 7, 9);
    w.db().updateCapsuleItem(*eye->sensors, id, {ReconItemChannel::Sight, ReconItemLayer::SurfaceAndAir, 9},
                             V{0, 0, 0}, V{100, 0, 0}, 2, true);
    EXPECT_TRUE(w.db().isVisibleTo(1, 9, 1, V{50, 0, 0}, 1));
    EXPECT_FALSE(w.db().isVisibleTo(1, 7, 1, V{50, 0, 0}, 1));
}

// The phase asks first the sensor that saw a record last. A sensor that
// stops seeing it, however it goes, must hand the sighting on to another
// that still sees it, and leave none behind when it was the last.
TEST(ReconDatabase, ASightingPassesOnWhenTheSensorThatSawItLastGoes)
{
    struct LeaveCase {
        const char* name;
        void (*leave)(ReconWorld&, ReconProbe&);
    };
    const LeaveCase kCases[] = {
        {"moves away", [](ReconWorld&, ReconProbe& eye) { eye.moveTo(V{900, 0, 0}); }},
        {"is switched off where it stands",
         [](ReconWorld& w, ReconProbe& eye) {
             for (const ReconObserverSet::Item& item : eye.sensors->items())
                 w.db().updateSphereItem(*eye.sensors, item.itemId, {item.channel, item.layer, 7}, V{0, 0, 0},
                                         item.spec->radius, false);
         }},
        {"goes to another planet at the same spot",
         [](ReconWorld& w, ReconProbe& eye) {
             for (const ReconObserverSet::Item& item : eye.sensors->items())
                 w.db().moveItemToPlanet(item.itemId, 7, 9);
         }},
        {"is unregistered", [](ReconWorld&, ReconProbe& eye) { eye.sensors->unregister(); }},
    };
    for (const LeaveCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ReconWorld w;
        ReconProbe* first = ReconProbe::create(&w.world(), 1, 7, V{0, 0, 0}, {}, State::Complete,
                                               {sensor(ReconItemChannel::Sight, 10)});
        ReconObservableSpec noGhost;
        noGhost.show_ghost = false;
        ReconProbe* target = ReconProbe::create(&w.world(), 0, 7, V{0, 0, 0}, noGhost);
        w.h.tick();
        ASSERT_EQ(target->record->code(1), 4u);
        // A second sensor joins; the first, which saw the record, goes.
        ReconProbe* second = ReconProbe::create(&w.world(), 1, 7, V{0, 0, 0}, {}, State::Complete,
                                                {sensor(ReconItemChannel::Sight, 10)});
        c.leave(w, *first);
        w.h.tick();
        EXPECT_EQ(target->record->code(1), 4u) << "the second sensor sees it";
        c.leave(w, *second);
        w.h.tick();
        EXPECT_EQ(target->record->code(1), 0u) << "nobody sees it";
        EXPECT_EQ(target->storedCode(1, w.world().now()), 0u);
    }
}

// Many observing armies, more than a record keeps hints for in itself, their
// sensors wandering in and out of sight, over to another planet and back and
// switched off and on: every tick each army's code must be what a fresh query
// of its trees answers.
TEST(ReconDatabase, EveryArmysHintAgreesWithAFreshQuery)
{
    constexpr int kArmies = 7;
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        ReconWorld w(kArmies, threads);
        ReconObservableSpec noGhost;
        noGhost.show_ghost = false;
        std::vector<ReconProbe*> targets;
        for (int k = 0; k < 300; ++k)
            targets.push_back(ReconProbe::create(&w.world(), 0, 7, V{float(k % 30) * 4, float(k / 30) * 4, 0},
                                                 noGhost));
        std::vector<ReconProbe*> eyes;
        for (int a = 1; a < kArmies; ++a)
            for (int e = 0; e < 3; ++e)
                eyes.push_back(ReconProbe::create(&w.world(), a, 7, V{}, {}, State::Complete,
                                                  {sensor(ReconItemChannel::Sight, 6.0f + float(e))}));
        int seenCount = 0, unseenCount = 0;
        for (int tick = 0; tick < 40; ++tick) {
            for (size_t i = 0; i < eyes.size(); ++i) {
                ReconProbe& eye = *eyes[i];
                const float phase = float(tick) * 0.37f + float(i) * 1.3f;
                const V at{60 + 55 * std::cos(phase), 18 + 20 * std::sin(phase * 0.7f), 0};
                const bool away = (tick + int(i)) % 11 == 5;
                const bool off = (tick + int(i)) % 13 == 7;
                for (const ReconObserverSet::Item& item : eye.sensors->items())
                    w.db().updateSphereItem(*eye.sensors, item.itemId, {item.channel, item.layer, away ? 9 : 7}, at,
                                            item.spec->radius, !off);
            }
            w.h.tick();
            for (ReconProbe* t : targets)
                for (int a = 1; a < kArmies; ++a) {
                    const bool seen = w.db().isVisibleTo(a, 7, 1, t->record->segmentStart(), 5.0f);
                    ASSERT_EQ(t->record->code(a), seen ? 4u : 0u) << "tick " << tick << " army " << a;
                    (seen ? seenCount : unseenCount) += 1;
                }
        }
        EXPECT_GT(seenCount, 0);
        EXPECT_GT(unseenCount, 0);
    }
}

// Every node of an army's tree as text, depth first: boxes bit for bit and
// each leaf's item id.
std::string treeDump(const ReconDatabase& db, int32_t army, int32_t planet)
{
    const ArmyRecon* recon = db.findArmyRecon(army);
    const ArmyRecon::Tree* tree = recon ? recon->tree({ReconItemChannel::Sight, ReconItemLayer::SurfaceAndAir, planet})
                                        : nullptr;
    if (!tree || !tree->rootNode())
        return "-";
    std::string out;
    std::vector<const ky::SwizzleTreeCore::Node*> stack{tree->rootNode()};
    while (!stack.empty()) {
        const ky::SwizzleTreeCore::Node* n = stack.back();
        stack.pop_back();
        for (float f : {n->box.min.x, n->box.min.y, n->box.min.z, n->box.max.x, n->box.max.y, n->box.max.z})
            out += std::to_string(std::bit_cast<uint32_t>(f)) + ",";
        if (n->isLeaf()) {
            out += "#" + std::to_string(static_cast<const ReconObserverItemState*>(n->leaf.data)->id) + ";";
        } else {
            out += "(;";
            stack.push_back(n->child[1]);
            stack.push_back(n->child[0]);
        }
    }
    return out;
}

// Sensors wandering, a few jumping far, switched off and on, moved to the
// other planet and back, and some sets going, in one world with the moves
// held over each round (over two threads' pool) and in another without: at
// every round's end each army's trees are the same node for node, and
// asking a tree while moves are held is refused.
TEST(ReconDatabase, HeldMovesLeaveTheTreesAsImmediateOnes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the held world has a pool's threads
    ReconWorld held(2, 2), direct(2, 1);
    const ReconObserverItem eye = sensor(ReconItemChannel::Sight, 8.0f);
    std::vector<ReconProbe*> heldEyes, directEyes;
    for (int k = 0; k < 200; ++k) {
        const V at{float(k % 20) * 5, float(k / 20) * 5, 0};
        heldEyes.push_back(ReconProbe::create(&held.world(), k % 2, 3, at, {}, State::Complete, {eye}));
        directEyes.push_back(ReconProbe::create(&direct.world(), k % 2, 3, at, {}, State::Complete, {eye}));
    }
    auto round = [](ReconWorld& w, std::vector<ReconProbe*>& eyes, int r) {
        for (size_t i = 0; i < eyes.size(); ++i) {
            ReconProbe& p = *eyes[i];
            if (!p.sensors)
                continue;
            const int k = int(i) + r * 7;
            if (k % 53 == 0) {
                p.sensors.reset();  // the set goes, its leaves with it
                continue;
            }
            const float step = k % 17 == 0 ? 40.0f : 0.6f;
            const V at{float(i % 20) * 5 + step * std::cos(float(k)), float(i / 20) * 5 + step * std::sin(float(k)),
                       0};
            const int32_t planet = k % 23 == 0 ? 4 : 3;
            const bool on = k % 19 != 0;
            // Twice, the second a nudge: a leaf's moves must land in order.
            for (const V& to : {at, at + V{0.25f, 0, 0}})
                for (const ReconObserverSet::Item& item : p.sensors->items())
                    w.db().updateSphereItem(*p.sensors, item.itemId, {item.channel, item.layer, planet}, to,
                                            item.spec->radius, on);
        }
    };
    for (int r = 0; r < 12; ++r) {
        SCOPED_TRACE(r);
        held.db().holdItemMoves();
        round(held, heldEyes, r);
        if (r == 0) {
            EXPECT_DEATH(held.db().isVisibleTo(0, 3, 1, V{}, 1.0f), "");
        }
        held.db().releaseItemMoves();
        round(direct, directEyes, r);
        for (int32_t army : {0, 1})
            for (int32_t planet : {3, 4})
                ASSERT_EQ(treeDump(held.db(), army, planet), treeDump(direct.db(), army, planet))
                    << "army " << army << " planet " << planet;
    }
    EXPECT_NE(treeDump(held.db(), 0, 3), "-");
    EXPECT_NE(treeDump(held.db(), 1, 4), "-");
}

// Seen, then out of sight with or without a radar over it.
struct GhostCase {
    const char* name;
    bool showGhost;
    bool retainVisible;
    State state;
    bool radarAfter;
    uint32_t expected;
};

TEST(ReconDatabase, GhostsAfterASighting)
{
    const GhostCase kCases[] = {
        {"ghost of a complete entity", true, false, State::Complete, false, 2},
        {"ghost with a radar contact", true, false, State::Complete, true, 10},
        {"ghost of an unfinished entity", true, false, State::UnderConstruction, false, 1},
        {"ghost of a dead entity", true, false, State::Dead, false, 3},
        {"no ghost shown", false, false, State::Complete, false, 0},
        {"no ghost, radar contact", false, false, State::Complete, true, 8},
        {"kept in sight", false, true, State::Complete, false, 4},
    };
    for (const GhostCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ReconWorld w;
        ReconProbe::create(&w.world(), 1, 7, V{0, 0, 0}, {}, State::Complete, {sensor(ReconItemChannel::Sight, 10)});
        ReconProbe::create(&w.world(), 1, 7, V{500, 0, 0}, {}, State::Complete,
                           {sensor(ReconItemChannel::Radar, c.radarAfter ? 100 : 1)});
        ReconObservableSpec spec;
        spec.show_ghost = c.showGhost;
        spec.retain_visible = c.retainVisible;
        ReconProbe* target = ReconProbe::create(&w.world(), 0, 7, V{0, 0, 0}, spec, c.state);
        w.h.tick();
        ASSERT_EQ(target->record->code(1), 4u);
        target->moveTo(V{500, 50, 0});
        w.h.tick();
        EXPECT_EQ(target->record->code(1), c.expected);
        EXPECT_EQ(target->storedCode(1, w.world().now()), c.expected & 7u);
        // The ghost stays when the radar contact goes.
        target->moveTo(V{-500, 0, 0});
        w.h.tick();
        EXPECT_EQ(target->record->code(1), c.expected & 7u);
    }
}

TEST(ReconDatabase, DestroyedEntityIsForgottenWhenTheSpotIsSeenAgain)
{
    ReconWorld w(3);
    ReconProbe* scout = ReconProbe::create(&w.world(), 1, 7, V{0, 0, 0}, {}, State::Complete,
                                           {sensor(ReconItemChannel::Sight, 10)});
    ReconObservableSpec spec;
    spec.show_ghost = true;
    ReconProbe* target = ReconProbe::create(&w.world(), 0, 7, V{0, 0, 0}, spec);
    int forgotten = 0;
    target->record->setForgetCallback([&] { ++forgotten; });
    w.h.tick();
    scout->moveTo(V{300, 0, 0});
    w.h.tick();
    ASSERT_EQ(target->record->code(1), 2u);
    EXPECT_TRUE(target->record->isGhostedByOthers());

    target->record->setState(State::Destroyed);
    w.h.tick(3);
    EXPECT_EQ(target->record->code(0), 5u);  // its own army forgets at once
    EXPECT_EQ(target->record->code(1), 2u);  // the ghost waits for a look
    EXPECT_EQ(target->record->code(2), 0u);  // never saw it
    EXPECT_EQ(forgotten, 0);

    scout->moveTo(V{0, 0, 0});
    w.h.tick();
    EXPECT_EQ(target->record->code(1), 5u);
    EXPECT_FALSE(target->record->isGhostedByOthers());
    EXPECT_EQ(forgotten, 0);  // army 2 has not forgotten what it never knew
    w.armies[2]->diplomacy = {DiplomaticState::Hostile, DiplomaticState::Allied};
    w.h.tick();
    EXPECT_EQ(target->record->code(2), 5u);  // merged from its ally
    EXPECT_EQ(forgotten, 1);
    w.h.tick(2);
    EXPECT_EQ(forgotten, 1);  // once
    EXPECT_EQ(target->storedCode(1, w.world().now()), 5u);
}

// Forget callbacks come at the end of the phase in which the last army
// forgets a record, in record creation order, and a record that leaves the
// lists in that phase before its callback keeps it due until it is listed
// again. Each case: a scout of army 1 sits on three targets of army 0; the
// `destroyed` ones are destroyed after the first tick; a listener of army 1
// unregisters the `unlisted` ones as it hears it forgot them; after the third tick
// those are listed again. `byTick` is the order of the callbacks heard by the
// end of each of ticks 2 to 5.
TEST(ReconDatabase, ForgetCallbacksComeOnceInRecordOrderWhenTheirRecordIsListed)
{
    struct Case {
        const char* name;
        std::vector<int> destroyed;
        std::vector<int> unlisted;
        std::vector<std::vector<int>> byTick;
    };
    const Case cases[] = {
        {"none destroyed", {}, {}, {{}, {}, {}, {}}},
        {"one", {1}, {}, {{1}, {1}, {1}, {1}}},
        {"all three at once, in creation order", {2, 0, 1}, {}, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}}},
        {"unlisted as it is forgotten", {0, 2}, {0}, {{2}, {2}, {2, 0}, {2, 0}}},
        {"every forgotten one unlisted", {1}, {1}, {{}, {}, {1}, {1}}},
    };
    for (int threads : {1, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            ReconWorld w(2, threads);
            ReconProbe::create(&w.world(), 1, 7, V{0, 0, 0}, {}, State::Complete,
                               {sensor(ReconItemChannel::Sight, 50)});
            std::vector<ReconProbe*> targets;
            std::vector<int> heard;
            for (int i = 0; i < 3; ++i) {
                targets.push_back(ReconProbe::create(&w.world(), 0, 7, V{float(i) * 5, 0, 0}));
                targets.back()->record->setForgetCallback([&heard, i] { heard.push_back(i); });
            }
            w.db().getArmyRecon(1).addListener([&](ArmyRecon& army) {
                for (int i : c.unlisted)
                    for (uint32_t id : army.changedIds())
                        if (id == targets[size_t(i)]->id() && targets[size_t(i)]->record->code(1) == 5u)
                            targets[size_t(i)]->record->unregister();
            });
            w.h.tick();
            EXPECT_TRUE(heard.empty());
            for (int i : c.destroyed)
                targets[size_t(i)]->record->setState(State::Destroyed);
            for (size_t tick = 0; tick < c.byTick.size(); ++tick) {
                if (tick == 2)
                    for (int i : c.unlisted)
                        targets[size_t(i)]->record->update({}, w.world().now(), false);
                w.h.tick();
                EXPECT_EQ(heard, c.byTick[tick]) << "by tick " << tick + 2;
            }
        }
    }
}

TEST(ReconDatabase, AlliesShareTheBetterCode)
{
    ReconWorld w(3);
    w.armies[1]->diplomacy = {DiplomaticState::Hostile, DiplomaticState::Hostile, DiplomaticState::Allied};
    w.armies[2]->diplomacy = {DiplomaticState::Hostile, DiplomaticState::AlliedEco, DiplomaticState::Hostile};
    ReconObservableSpec spec;
    spec.show_ghost = true;
    ReconProbe* seen = ReconProbe::create(&w.world(), 0, 7, V{0, 0, 0}, spec);
    ReconProbe* mixed = ReconProbe::create(&w.world(), 0, 7, V{1000, 0, 0}, spec);
    ReconProbe* eye = ReconProbe::create(&w.world(), 1, 7, V{0, 0, 0}, {}, State::Complete,
                                         {sensor(ReconItemChannel::Sight, 10)});
    ReconProbe::create(&w.world(), 1, 7, V{1000, 0, 0}, {}, State::Complete, {sensor(ReconItemChannel::Radar, 50)});
    ReconProbe* eye2 = ReconProbe::create(&w.world(), 2, 7, V{1000, 0, 0}, {}, State::Complete,
                                          {sensor(ReconItemChannel::Sight, 10)});
    w.h.tick();
    EXPECT_EQ(seen->record->code(1), 4u);
    EXPECT_EQ(seen->record->code(2), 4u);  // from its ally
    EXPECT_EQ(mixed->record->code(2), 4u);
    EXPECT_EQ(mixed->record->code(1), 4u);

    // Army 2 keeps a ghost where army 1 has radar: both hold the ghost with the radar bit.
    eye2->moveTo(V{-1000, 0, 0});
    eye->moveTo(V{-3000, 0, 0});
    w.h.tick();
    EXPECT_EQ(mixed->record->code(1), 10u);
    EXPECT_EQ(mixed->record->code(2), 10u);
    EXPECT_EQ(mixed->storedCode(2, w.world().now()), 2u);
    EXPECT_EQ(seen->record->code(1), 2u);
    EXPECT_EQ(seen->record->code(2), 2u);
}

TEST(ReconDatabase, AlwaysVisibleRecordsAreInSightForEveryArmy)
{
    ReconWorld w(3);
    ReconObservableSpec spec;
    spec.always_visible = true;
    ReconProbe* target = ReconProbe::create(&w.world(), 0, 7, V{0, 0, 0}, spec);
    for (int32_t a = 0; a < 3; ++a)
        EXPECT_EQ(target->record->code(a), 4u);
    EXPECT_EQ(target->storedCode(2, w.world().now()), 4u);
    w.h.tick(2);
    for (int32_t a = 0; a < 3; ++a)
        EXPECT_EQ(target->record->code(a), 4u);
}

TEST(ReconDatabase, ListenersHearChangedIdsInRecordOrder)
{
    ReconWorld w;
    std::vector<std::vector<uint32_t>> heard;
    w.db().getArmyRecon(1).addListener([&](ArmyRecon& a) { heard.push_back(a.changedIds()); });
    std::vector<uint32_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(ReconProbe::create(&w.world(), 0, 7, V{float(i) * 3, 0, 0})->id());
    ReconProbe* eye = ReconProbe::create(&w.world(), 1, 7, V{0, 0, 0}, {}, State::Complete,
                                         {sensor(ReconItemChannel::Sight, 20)});
    w.h.tick();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], ids);
    w.h.tick();
    EXPECT_EQ(heard.size(), 1u);  // nothing changed
    eye->moveTo(V{2000, 0, 0});
    w.h.tick();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1], ids);
}

TEST(ReconDatabase, RecordsStartAtTheirStartTimeAndLeaveWhenUnregistered)
{
    ReconWorld w;
    ReconProbe::create(&w.world(), 1, 7, V{0, 0, 0}, {}, State::Complete, {sensor(ReconItemChannel::Sight, 20)});
    ReconProbe* target = ReconProbe::create(&w.world(), 0, 7, V{0, 0, 0});
    // A second update keeps its single entry.
    target->record->update({}, w.world().now(), false);
    EXPECT_EQ(w.db().pendingCount(), 2u);
    w.h.tick();
    EXPECT_EQ(target->record->code(1), 4u);
    target->record->unregister();
    EXPECT_FALSE(target->record->listed());
    target->moveTo(V{5000, 0, 0});
    w.h.tick();
    EXPECT_EQ(target->record->code(1), 4u);  // no longer evaluated
}

// --- blips ------------------------------------------------------------------

class BlipWorld : public ReconWorld {
public:
    BlipWorld(int threads = 1) : ReconWorld(2, threads)
    {
        radar = ReconProbe::create(&world(), 1, 7, V{0, 0, 0}, {}, State::Complete,
                                   {sensor(ReconItemChannel::Radar, 100)});
        target = ReconProbe::create(&world(), 0, 7, V{10, 0, 0});
    }
    uint32_t observer() const { return armies[1]->id(); }
    SimBlip* blip() const { return target->record->blipFor(observer()); }

    ReconProbe* radar;
    ReconProbe* target;
};

TEST(ReconBlips, ARadarContactIsABlipThatFollowsAndIsParked)
{
    BlipWorld w;
    w.h.tick();
    SimBlip* blip = w.blip();
    ASSERT_NE(blip, nullptr);
    EXPECT_EQ(w.db().getBlipEntity(blip), w.target->id());
    EXPECT_EQ(w.world().getEntity(blip->id())->asBlip(), blip);
    const BlipHistory& h = blip->blipHistory();
    EXPECT_EQ(h.observableArmyId, w.armies[0]->id());
    EXPECT_EQ(h.observerArmyId, w.observer());
    EXPECT_EQ(h.planet.sample(float(w.world().now())), 7);
    EXPECT_EQ(h.pos.sample(float(w.world().now())), (V{10, 0, 0}));
    EXPECT_EQ(w.target->storedCode(1, w.world().now()), 0u);  // the contact lives only in the blip

    // It glides after the record.
    const int32_t t1 = w.world().now();
    w.h.tick();
    w.target->moveTo(V{30, 0, 0});
    const int32_t t2 = w.world().now();
    EXPECT_EQ(h.pos.sample(float(t2)), (V{30, 0, 0}));
    EXPECT_EQ(h.pos.sample(float(t1 + (t2 - t1) / 2)), (V{20, 0, 0}));

    // Lost: parked at planet -1, infinitely far, standing for nothing.
    w.h.tick();
    w.target->moveTo(V{300, 0, 0});
    w.h.tick();
    const int32_t parked = w.world().now();
    EXPECT_EQ(w.blip(), nullptr);
    EXPECT_EQ(w.db().getBlipEntity(blip), kReconNoEntity);
    EXPECT_EQ(h.planet.sample(float(parked)), -1);
    EXPECT_EQ(h.pos.sample(float(parked)).x, kInf);
    EXPECT_EQ(h.pos.sample(float(parked - 1)), (V{300, 0, 0}));  // a jump, not a glide to infinity
    EXPECT_EQ(w.db().parkedBlipCount(), 1u);
}

TEST(ReconBlips, AParkedBlipReturnsOnlyAfterFiveSeconds)
{
    BlipWorld w;
    w.h.tick();
    ky::Ref<SimBlip> first(w.blip());
    ASSERT_TRUE(first);
    w.target->moveTo(V{300, 0, 0});
    w.h.tick();
    const int32_t parkedAt = w.world().now();

    // Regained within 5 s: a new blip entity.
    w.target->moveTo(V{20, 0, 0});
    w.h.tick();
    ASSERT_NE(w.blip(), nullptr);
    EXPECT_NE(w.blip(), first.get());
    w.target->moveTo(V{300, 0, 0});
    w.h.tick();
    EXPECT_EQ(w.db().parkedBlipCount(), 2u);

    // The first one has waited 5 s by the time of this tick's phase: back it comes.
    while (w.world().now() + 100 < parkedAt + ReconDatabase::kBlipReuseMs)
        w.h.tick();
    w.target->moveTo(V{40, 0, 0});
    w.h.tick();
    const int32_t back = w.world().now();
    EXPECT_EQ(back - parkedAt, ReconDatabase::kBlipReuseMs);
    EXPECT_EQ(w.blip(), first.get());
    const BlipHistory& h = first->blipHistory();
    EXPECT_EQ(h.pos.sample(float(back)), (V{40, 0, 0}));
    EXPECT_EQ(h.planet.sample(float(back)), 7);
    // Parked all the while, then at once at its new place: nothing between
    // reads NaN or an in-between position.
    for (int32_t t : {parkedAt, parkedAt + 1, (parkedAt + back) / 2, back - 1}) {
        EXPECT_EQ(h.pos.sample(float(t)).x, kInf) << t;
        EXPECT_FALSE(std::isnan(h.pos.sample(float(t)).y)) << t;
    }
    EXPECT_EQ(w.db().getBlipEntity(first.get()), w.target->id());
}

TEST(ReconBlips, AnUnregisteredRecordFreesItsBlips)
{
    BlipWorld w;
    w.h.tick();
    SimBlip* blip = w.blip();
    ASSERT_NE(blip, nullptr);
    w.target->record->unregister();
    EXPECT_EQ(w.db().getBlipEntity(blip), kReconNoEntity);
    EXPECT_EQ(w.db().activeBlipCount(), 0u);
    EXPECT_EQ(w.db().parkedBlipCount(), 1u);
}

// A parked blip taken up by a later record (a higher id than the blip's)
// leaves the world first at the sim's teardown; the record's going after it
// writes nothing into the blip's frozen history.
TEST(ReconBlips, TheTeardownFreesAReusedBlipWithoutWritingIt)
{
    simtest::LogCapture log;
    {
        auto w = std::make_unique<BlipWorld>();
        w->h.tick();
        ky::Ref<SimBlip> first(w->blip());
        ASSERT_TRUE(first);
        ReconProbe* late = ReconProbe::create(&w->world(), 0, 7, V{300, 0, 0});
        ASSERT_GT(late->id(), first->id());
        w->target->moveTo(V{300, 0, 0});
        w->h.tick();
        const int32_t parkedAt = w->world().now();
        while (w->world().now() < parkedAt + ReconDatabase::kBlipReuseMs)
            w->h.tick();
        late->moveTo(V{20, 0, 0});
        w->h.tick();
        ASSERT_EQ(late->record->blipFor(w->observer()), first.get()) << "the later record took the parked blip";
    }
    EXPECT_EQ(log.count("frozen history"), 0);
}

TEST(ReconBlips, AnArmylessContactGetsNoBlipAndOneWarning)
{
    BlipWorld w;
    simtest::LogCapture log;
    ReconProbe* stray = ReconProbe::create(&w.world(), -1, 7, V{20, 0, 0});
    ReconProbe* stray2 = ReconProbe::create(&w.world(), -1, 7, V{30, 0, 0});
    w.h.tick(3);
    EXPECT_EQ(stray->record->code(1), 8u);
    EXPECT_EQ(stray->record->blipCount(), 0u);
    EXPECT_EQ(stray2->record->blipCount(), 0u);
    EXPECT_EQ(log.count("SimBlip created for observable army [EntityIdInvalid]. This is unsupported."), 1);
    EXPECT_NE(w.blip(), nullptr);  // the army's own contact still has its blip
}

// Many contacts made and lost over a few ticks: the same blip ids and the
// same histories at any thread count.
std::string blipScenario(int threads)
{
    ReconWorld w(3, threads);
    std::vector<ReconProbe*> targets;
    for (int i = 0; i < 60; ++i)
        ReconProbe::create(&w.world(), 1 + i % 2, 7, V{float(i) * 40, 0, 0}, {}, State::Complete,
                           {sensor(ReconItemChannel::Radar, 30), sensor(ReconItemChannel::Sight, 8)});
    ReconObservableSpec spec;
    spec.show_ghost = true;
    for (int i = 0; i < 120; ++i)
        targets.push_back(ReconProbe::create(&w.world(), 0, 7, V{float(i) * 20, 12, 0}, spec));
    for (int tick = 0; tick < 80; ++tick) {
        for (size_t i = 0; i < targets.size(); ++i)
            targets[i]->moveTo(V{float(i) * 20 + float((tick * 7 + int(i) * 3) % 90), 12, 0});
        w.h.tick();
    }
    return w.h.dump();
}

TEST(ReconBlips, TheSameAtAnyThreadCount)
{
    std::string one = blipScenario(1);
    EXPECT_NE(one.find("Blip"), std::string::npos);
    EXPECT_EQ(one, blipScenario(8));
}

}  // namespace

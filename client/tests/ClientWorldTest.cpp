// The client world object (client::Client) over the test's stream: the
// entity each type code makes, the armies' energy efficiency, the exact
// "debug.OffscreenUpdate" setter, the update list's swap-with-last after a
// parallel post-update, own-army and selected flags, the watch list's
// publications and the time controls on the timescope.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ViewpointSupport.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "vorl/console/ConsoleRegistry.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using namespace viewpointtest;

// Runs a client on the fixture's stream. The client is built from references and pointers to the
// members above it, so it must stay the last one declared.
struct WorldHarness {
    streamtest::StreamFixture f;
    vorl::Profiler profiler;
    client::ClientInterface interface;
    std::unique_ptr<client::Client> client;

    // Opens the stream after the client exists, so that the client's timescope goes through the
    // same first frames: a range of 0 to 100000, then a sync record, then a frame that takes both
    // in. The default of no driver leaves the post-update without worker threads.
    explicit WorldHarness(vorl::AsyncParallelForDriver* driver = nullptr)
    {
        client = std::make_unique<client::Client>(driver, nullptr, &interface, nullptr, *f.viewer, profiler);
        f.time(100000);
        f.frame();
        f.send(streamtest::rangeRecord(0, 100000));
        f.send(streamtest::syncRecord());
        f.frame(0);
        f.requests();
    }
    ~WorldHarness() { client.reset(); }
    // One view frame: the stream's step, then the world's.
    void frame(float dt)
    {
        // The stream moves first, so the world updates from the time and states of this frame and
        // not those of the last one.
        f.frame(dt);
        client->update();
        client->postUpdate();
    }
    // Moves the timescope to a fixed time. The first frame lets the stream act on the request, the
    // sync record answers it and the second frame takes the answer in. Both frames last 0 seconds,
    // so they add nothing to the displayed time.
    void seek(float time, float speed)
    {
        client->seekTimescope(time, speed);
        f.frame(0);
        f.send(streamtest::syncRecord());
        f.frame(0);
        f.requests();
    }
};

// An entity of the test's own that asks to leave the update list once.
class Leaver final : public client::ClientEntity {
public:
    // Passes type code 2, that of a feature, and enters the update list at once, as this entity is
    // not made through createObject().
    Leaver(client::ClientWorld& world, const client::ViewpointObjectState& state) : ClientEntity(world, state, 2)
    {
        setInFrameList(true);
    }
    // May run on a worker thread, so it touches nothing but its own fields. It doesn't leave the
    // list itself: it raises leaveUpdateList, and the world removes the entity once the parallel
    // step is over.
    void postUpdate() override
    {
        ++postUpdates;
        if (leave)
            leaveUpdateList = true;
        // The request holds for one frame. Without this an entity put back into the list would ask
        // to leave again.
        leave = false;
    }
    bool leave = false;
    int postUpdates = 0;
};

TEST(ClientWorld, EachTypeCodeMakesItsEntity)
{
    WorldHarness h;
    client::ArmyState army;
    client::PlayerState player;
    client::FeatureState feature;
    client::UnitState unit;
    client::ProjectileState projectile;
    client::OrderState order;
    client::BeamState beam;
    client::DynamicDecalState decal;
    client::PlanetState planet;
    client::DynamicBrushState brush;
    client::AudioVisualEffectState effect;
    client::PingState ping;
    client::FactoryObjectBindingState binding;
    client::BlipState blip;
    // Histories name their army by the army entity's id (100 here, made
    // first); entities report its index.
    unit.army = 100;
    projectile.army = 100;
    beam.army = 100;
    decal.army = 100;  // decals, effects and pings report no army
    effect.army = 100;
    ping.army = 100;
    army.index = 2;
    struct Case {
        int32_t code;
        client::ViewpointObjectState* state;
        bool made;
        int32_t army;
    };
    // Codes 1 and 12 have a state but no entity. 14, -1 and 1000 lie outside the codes in use; the
    // feature state is there just because createObject() needs one. The last column is the army's
    // index: an entity that names army 100 reports 2, and -1 means no army.
    const std::vector<Case> cases = {
        {0, &army, true, 2},         {1, &player, false, -1},    {2, &feature, true, -1},
        {3, &unit, true, 2},         {4, &projectile, true, 2},  {5, &order, true, -1},
        {6, &beam, true, 2},         {7, &decal, true, -1},      {8, &planet, true, -1},
        {9, &brush, true, -1},       {10, &effect, true, -1},    {11, &ping, true, -1},
        {12, &binding, false, -1},   {13, &blip, true, -1},      {14, &feature, false, -1},
        {-1, &feature, false, -1},   {1000, &feature, false, -1},
    };
    const client::TimescopeTime t = at(1.0f);
    army.id = 100;
    // Kept for the whole test, since the entities below resolve army id 100 to index 2 through it.
    auto armyEntity = h.client->createObject(0, army, t);
    // A fresh id for each case, so a lookup can't find the entity of an earlier one.
    int32_t id = 101;
    for (const Case& c : cases) {
        if (c.code == 0)
            continue;  // the army above
        c.state->id = id++;
        std::unique_ptr<client::ViewpointObject> object = h.client->createObject(c.code, *c.state, t);
        EXPECT_EQ(object != nullptr, c.made) << "type code " << c.code;
        if (!object)
            continue;
        auto* entity = dynamic_cast<client::ClientEntity*>(object.get());
        ASSERT_NE(entity, nullptr) << "type code " << c.code;
        EXPECT_EQ(entity->typeCode(), c.code);
        EXPECT_EQ(entity->armyIndex(), c.army) << "type code " << c.code;
        // The entity is in the world's lookup as soon as it is made, and must be out of it again
        // once the object is destroyed below.
        EXPECT_EQ(h.client->getWorld().findEntity(c.state->id), entity);
        EXPECT_EQ(entity->asUnit() != nullptr, c.code == 3);
        if (c.code == 8) {
            EXPECT_EQ(h.client->getWorld().planetMap.count(c.state->id), 1u);
        }
        object.reset();
        EXPECT_EQ(h.client->getWorld().findEntity(c.state->id), nullptr) << "type code " << c.code;
    }
    EXPECT_EQ(h.client->getWorld().armyEntityId(2), 100);
    EXPECT_EQ(h.client->getWorld().armyIndexOf(100), 2);
    // 101 was the player's id, which made no entity.
    EXPECT_EQ(h.client->getWorld().armyIndexOf(101), -1) << "no army";
    EXPECT_TRUE(h.client->getWorld().updateList.empty()) << "the army alone is left, and armies are never in it";
    EXPECT_TRUE(h.client->getWorld().planetMap.empty());
}

TEST(ClientWorld, ArmyEnergyEfficiency)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float demand, production, current, efficiency;
    };
    // The columns are demand, production and energy held. The result is production over demand,
    // kept between 0 and 1: 50 of 100 gives 0.5, 150 of 100 gives 1 and -20 gives 0. Any positive
    // amount held gives 1, a negative one doesn't. NaN must not leak out: as demand or held energy
    // it gives 1, as production 0.
    const std::vector<Case> cases = {
        {0, 50, 0, 1.0f},       {100, 50, 0, 0.5f},   {100, 150, 0, 1.0f}, {100, 50, 10, 1.0f},
        {100, 50, nan, 1.0f},   {100, -20, 0, 0.0f},  {100, 50, -5, 0.5f}, {nan, 50, 0, 1.0f},
        {100, nan, 0, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(client::ClientArmy::computeEfficiency(c.production, c.demand, c.current), c.efficiency)
            << c.demand << " demanded, " << c.production << " produced, " << c.current << " held";

    // Made with its state, and recomputed when the state changes.
    WorldHarness h;
    client::ArmyState s;
    s.id = 3;
    s.index = 0;
    s.total_demand.energy = 100;
    s.total_production.energy = 50;
    auto army = h.client->createObject(0, s, at(0));
    auto* a = static_cast<client::ClientArmy*>(army.get());
    EXPECT_EQ(a->energyEfficiency(), 0.5f);
    s.total_production.energy = 150;
    // The army was built on s itself, so the new production is already in its state. This call is
    // what makes it recompute: 150 over 100 is capped at 1.
    a->stateChanged(1, at(0));
    EXPECT_EQ(a->energyEfficiency(), 1.0f);
}

TEST(ClientWorld, OffscreenUpdateIsSetByExactTexts)
{
    {
        // The inner scope ends the world before the last check, which expects the variable to be
        // unregistered along with it.
        WorldHarness h;
        vorl::ConsoleVarBase* var = vorl::ConsoleRegistry::instance().findVariable("debug.OffscreenUpdate");
        ASSERT_NE(var, nullptr);
        EXPECT_TRUE(client::Client::offscreenUpdate()) << "on by default";
        // Just "0" and "false" in lower case switch it off; other texts, "no" and "False"
        // included, switch it on. Off values are set in between so that an on result shows a real
        // change.
        const std::vector<std::pair<std::string, bool>> cases = {
            {"0", false}, {"1", true}, {"false", false}, {"False", true}, {"false", false},
            {"FALSE", true}, {"no", true}, {"0", false}, {"", true},
        };
        for (const auto& [text, on] : cases) {
            var->set(text);
            EXPECT_EQ(client::Client::offscreenUpdate(), on) << '"' << text << '"';
        }
    }
    EXPECT_EQ(vorl::ConsoleRegistry::instance().findVariable("debug.OffscreenUpdate"), nullptr)
        << "gone with its world";
}

TEST(ClientWorld, LeaversGoBySwapWithLastAfterTheParallelStep)
{
    // Declared before the harness so that it outlives the client that uses it.
    vorl::AsyncParallelForDriver driver(4);
    WorldHarness h(&driver);
    client::ClientWorld& world = h.client->getWorld();
    // Sized once, before any entity takes a reference to an element, because growing the vector
    // later would move the states.
    std::vector<client::FeatureState> states(35);
    std::vector<std::unique_ptr<Leaver>> entities;
    for (size_t i = 0; i < states.size(); ++i) {
        states[i].id = int32_t(i);
        entities.push_back(std::make_unique<Leaver>(world, states[i]));
    }
    // The last one and two inside leave in the same frame.
    for (size_t i : {size_t(3), size_t(17), states.size() - 1})
        entities[i]->leave = true;
    h.frame(0);
    ASSERT_EQ(world.updateList.size(), states.size() - 3);
    // An entity moved into a gap must have its updateIndex changed to the new slot. A stale index
    // would make its own later removal hit another entity.
    for (size_t slot = 0; slot < world.updateList.size(); ++slot) {
        ASSERT_NE(world.updateList[slot], nullptr);
        EXPECT_EQ(world.updateList[slot]->updateIndex, int64_t(slot));
    }
    for (size_t i : {size_t(3), size_t(17), states.size() - 1}) {
        // -1 marks an entity that is in no slot, and the flag is cleared so that it can't act a
        // second time.
        EXPECT_EQ(entities[i]->updateIndex, -1);
        EXPECT_FALSE(entities[i]->leaveUpdateList);
    }
    for (const auto& e : entities)
        EXPECT_EQ(e->postUpdates, 1) << "every entity post-updated once";

    // The next frame visits only those left; a deleted entity leaves at once.
    entities[5].reset();
    h.frame(0);
    EXPECT_EQ(world.updateList.size(), states.size() - 4);
    for (size_t slot = 0; slot < world.updateList.size(); ++slot)
        EXPECT_EQ(world.updateList[slot]->updateIndex, int64_t(slot));
    // Entity 3 left in the first frame and keeps its count of 1, while 4 is still listed and
    // reaches 2.
    EXPECT_EQ(entities[3]->postUpdates, 1);
    EXPECT_EQ(entities[4]->postUpdates, 2);
}

TEST(ClientWorld, OwnArmyAndSelectedReachUnitsOnly)
{
    WorldHarness h;
    // This is an army index, while units name armies by id. The ids 1 and 2 are set against the
    // indexes 0 and 1, so comparing an id with the player's index would mark the wrong unit:
    // theirs has army id 1 but index 0.
    h.interface.setPlayerArmy(1);
    client::ArmyState first, second;
    first.id = 1;
    first.index = 0;
    second.id = 2;
    second.index = 1;
    auto firstArmy = h.client->createObject(0, first, at(0));
    auto secondArmy = h.client->createObject(0, second, at(0));
    client::UnitState mine, theirs, chosen;
    mine.id = 10;
    mine.army = 2;  // index 1, the player's
    theirs.id = 11;
    theirs.army = 1;
    chosen.id = 12;
    chosen.army = 2;
    client::FeatureState rock;
    rock.id = 13;
    const client::TimescopeTime t = at(0);
    auto a = h.client->createObject(3, mine, t);
    auto b = h.client->createObject(3, theirs, t);
    auto c = h.client->createObject(3, chosen, t);
    auto d = h.client->createObject(2, rock, t);
    h.interface.selection = {99, 13, 12};  // a feature and an unknown id are no selected units
    // The flags are worked out in update(), so they are read after it.
    h.client->update();
    auto e = [](auto& p) { return static_cast<client::ClientEntity*>(p.get()); };
    EXPECT_TRUE(e(a)->ownArmy);
    EXPECT_FALSE(e(a)->selected);
    EXPECT_FALSE(e(b)->ownArmy);
    EXPECT_TRUE(e(c)->ownArmy);
    EXPECT_TRUE(e(c)->selected);
    EXPECT_FALSE(e(d)->ownArmy);
    EXPECT_FALSE(e(d)->selected);
}

TEST(ClientWorld, SelectedFlagsHoldForCloseAndFarApartIds)
{
    // Close ids take the selection's bitmap, ids far apart its hash table;
    // neighbours of selected ids and ids outside the range stay unselected.
    const struct {
        std::vector<int32_t> ids;
        std::vector<int32_t> selected;
    } cases[] = {
        {{10, 11, 12, 75, 76, 200}, {11, 75, 200}},
        {{10, 11, 12, 3000000, 3000001, 2000000000}, {11, 3000000, 2000000000}},
        {{64, 65, 127, 128}, {64, 127}},
    };
    for (const auto& c : cases) {
        // A new world for each case, because the ids repeat between cases.
        WorldHarness h;
        // Sized up front, so the references the units take stay valid.
        std::vector<client::UnitState> states(c.ids.size());
        std::vector<std::unique_ptr<client::ViewpointObject>> units;
        for (size_t i = 0; i < c.ids.size(); ++i) {
            states[i].id = c.ids[i];
            units.push_back(h.client->createObject(3, states[i], at(0)));
        }
        h.interface.selection = c.selected;
        h.client->update();
        for (size_t i = 0; i < c.ids.size(); ++i) {
            // A plain search of the list gives the expected answer, independent of how the
            // selection is stored.
            const bool want = std::find(c.selected.begin(), c.selected.end(), c.ids[i]) != c.selected.end();
            EXPECT_EQ(static_cast<client::ClientEntity*>(units[i].get())->selected, want) << c.ids[i];
        }
    }
}

TEST(ClientWorld, TheWatchListPublishesEveryTenthOfASecondAndObserversGetCounts)
{
    WorldHarness h;
    std::vector<std::string> published;
    // Collects the names in the order of the calls, so the comparisons check order and repeats as
    // well.
    h.client->publishWatchList = [&](const char* type) { published.push_back(type); };
    const std::vector<std::string> six = {"watch_list", "combat_list", "built_spec_list", "selection_group_counts",
                                          "selection_instance_counts", "idle_unit_counts"};
    // Playing from a fixed time at speed 1 makes the displayed time advance by exactly the seconds
    // passed to frame().
    h.seek(1.0f, 1.0f);
    h.frame(0);
    EXPECT_EQ(published, six) << "the first time publishes";
    published.clear();
    // 0.04 s a frame: the next publication once 0.1 s of displayed time passed.
    h.frame(0.04f);
    h.frame(0.04f);
    EXPECT_TRUE(published.empty());
    // The steps add up to 0.04, 0.08 and 0.12 s, so the third frame is the first to pass 0.1.
    h.frame(0.04f);
    EXPECT_EQ(published, six);
    published.clear();

    // Paused: the time stands. A player gets nothing; an observer the two
    // selection counts each frame.
    h.client->pauseTimescope();
    h.interface.setPlayerArmy(0);
    h.frame(0.04f);
    h.frame(0.04f);
    EXPECT_TRUE(published.empty());
    // -1 means no army, which makes the viewer an observer. The displayed time still stands, so
    // the four other lists stay unpublished.
    h.interface.setPlayerArmy(-1);
    h.frame(0.04f);
    EXPECT_EQ(published, (std::vector<std::string>{"selection_group_counts", "selection_instance_counts"}));
}

TEST(ClientWorld, TimeControlsSteerTheTimescope)
{
    WorldHarness h;
    client::HistoryViewpoint& ts = h.client->timescope();
    EXPECT_TRUE(ts.live) << "a new world plays live";
    // An infinite requested time stands for the live edge, as opposed to the finite time a seek
    // asks for.
    EXPECT_TRUE(std::isinf(ts.requestedTime));
    EXPECT_EQ(h.client->getPlaybackRate(), 1.0f) << "live: the server's speed";

    EXPECT_EQ(&h.client->seekTimescope(2.0f, 0.5f), &ts);
    EXPECT_EQ(ts.requestedTime, 2.0f);
    EXPECT_EQ(ts.requestedSpeed, 0.5f);
    EXPECT_TRUE(ts.requestPending);
    EXPECT_FALSE(ts.live);
    // The seek is only a pending request until the stream answers it, so these frames and the sync
    // record come before the playback rate is read.
    h.f.frame(0);
    h.f.send(streamtest::syncRecord());
    h.f.frame(0);
    EXPECT_EQ(h.client->getPlaybackRate(), ts.playbackSpeed) << "fixed: the stream's own speed";

    // Set by hand so that the last check can show that resuming also ends frame stepping.
    h.client->frameStepping = true;
    h.client->pauseTimescope();
    // Pausing again must neither toggle nor be counted: a single resume undoes both calls.
    h.client->pauseTimescope();
    EXPECT_TRUE(ts.paused);
    h.client->resumeTimescope();
    EXPECT_FALSE(ts.paused);
    EXPECT_FALSE(h.client->frameStepping);
}

}  // namespace

// Client features over real feature spec and model files on a client
// planet: the observability rules (a spec that is not damageable is always
// seen, a dead planet hides all, otherwise the vision armies from 2), the
// placement that follows the code, burning and scorching by code, the
// metal-spot count across a spec reload, and the hover record.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "UnitTestSupport.h"
#include "ViewpointSupport.h"
#include "client/audio/NullAudioWrapper.h"
#include "client/entities/ClientFeature.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "specs/FeatureSpec.h"

namespace {

using client::ClientFeature;
using viewpointtest::at;

// Writes two small specs and a model, builds a planet over a world with real spec loading, and
// lets each test make features against them. A feature starts without its spec; settle() runs the
// pool and the completion queue until the spec has arrived, so what a test does before or after
// that call decides which half of the feature's life it sees. Tests then edit the state in place
// and call stateChanged with the matching bit, as the stream would. Features, planet and queues
// share one world, which is why teardown has a fixed order.
class ClientFeatures : public unit_test::UnitSpecFixture {
protected:
    ClientFeatures()
    {
        writeModel("/qv/features/tree/tree.vexa", 2.0f, false);
        write("/qv/features/tree/tree.json", R"({
            "model": {"filename": "/qv/features/tree/tree.vexa"}, "damageable": true, "display_name": "Tree",
            "feature_types": ["FEATURETYPE_Reclaimable", "FEATURETYPE_Burnable"], "placement_size": [2, 2, 4]
        })");
        // This spec reuses the tree's model and leaves out "damageable"; the tests rely on that
        // absence counting as not damageable.
        write("/qv/features/spot/spot.json", R"({
            "model": {"filename": "/qv/features/tree/tree.vexa"}, "reclaimable": false,
            "feature_types": ["FEATURETYPE_Metal_Spot"]
        })");
        // The world gets both pointers before the planet or a feature is built, so that a spec
        // load has a library to ask and a queue to finish on.
        world.mainQueue = &completions;
        world.specLib = lib.get();
        army.id = 100;
        army.index = 0;
        armyEntity = std::make_unique<client::ClientArmy>(world, army);
        // make() writes this same id into each state, which is how a feature finds the planet.
        ps.id = 50;
        planet = std::make_unique<client::ClientPlanet>(world, ps, at(0));
    }
    ~ClientFeatures() override
    {
        // Features go first, while the planet they stand on is still there. The last settle() then
        // runs out queued work while the queue, the world and the states still exist, as members
        // are destroyed only after this body.
        features.clear();
        planet.reset();
        settle();
    }
    ClientFeature& make(int32_t id, const std::string& spec)
    {
        // The state lives on the heap, so growth of the vector does not move it and the reference
        // given to the feature stays good.
        auto s = std::make_unique<client::FeatureState>();
        s->id = id;
        s->specid = spec;
        // A test that wants another planet overwrites this before settle(), since the spec load is
        // what places the feature.
        s->planet = 50;
        s->pos = {0, 0, 300};
        s->orient = {0, 0, 0, 1};
        s->current_reclaim_value = 12;
        s->total_reclaim_value = 20;
        states.push_back(std::move(s));
        features.push_back(std::make_unique<ClientFeature>(world, *states.back()));
        return *features.back();
    }
    // The cast is sound because make() creates the state as a non-const object. Writing through it
    // notifies nobody; the test has to call stateChanged itself.
    client::FeatureState& state(ClientFeature& f) { return const_cast<client::FeatureState&>(f.featureState()); }
    void settle()
    {
        // A pool job may post a completion, and that completion may start a further job, so the
        // two are run in turn. Eight rounds bound the chain; work that needs more would still be
        // pending afterwards.
        for (int i = 0; i < 8; ++i) {
            pool.run();
            completions.run();
        }
    }
    // Gives the keys in the object's own order, so comparing the result with a list checks the
    // order as well as the presence of each key.
    static std::vector<std::string> keys(const ky::Json& j)
    {
        std::vector<std::string> out;
        for (auto it = j.object_begin(); it != j.object_end(); ++it)
            out.push_back(it->first);
        return out;
    }

    // Members are destroyed in reverse order: the log, declared first, outlives the world and
    // catches what is logged during teardown.
    ClientLogCapture log;
    ky::ThreadSafeTaskQueue completions;
    vorl::NullAudioWrapper audio;
    client::ClientWorld world{nullptr, &audio};
    client::ArmyState army;
    std::unique_ptr<client::ClientArmy> armyEntity;
    client::PlanetState ps;
    std::unique_ptr<client::ClientPlanet> planet;
    // Declared before the features, so that the states outlive them.
    std::vector<std::unique_ptr<client::FeatureState>> states;
    std::vector<std::unique_ptr<ClientFeature>> features;
};

// Codes 1 to 4 place the feature in the planet's tree, 0 and 5 to 7 take
// it out; only code 4 burns (the fire loop), codes 4 and 5 keep the scorch.
TEST_F(ClientFeatures, TheCodePlacesBurnsAndScorches)
{
    ClientFeature& f = make(1, "/qv/features/tree/tree.json");
    settle();
    ASSERT_NE(f.getSpec(), nullptr);
    EXPECT_EQ(f.shownCode(), 2) << "damageable, no vision armies: the starting 2";
    EXPECT_TRUE(f.isPlaced());
    EXPECT_TRUE(f.isReclaimable());
    struct Case {
        uint8_t code;
        int32_t flags;
        bool placed, burning, scorched;
    };
    // All rows run on one feature in turn, so each also tests the change from the row before: {4,
    // 1} lights the fire and {3, 1} must put it out with the same flags. Flag bit 1 is the burning
    // one and bit 2 the scorch; the row with both set has code 1 and shows neither.
    const Case cases[] = {
        {4, 1, true, true, false}, {3, 1, true, false, false}, {1, 3, true, false, false},
        {4, 2, true, false, true}, {5, 2, false, false, true}, {0, 2, false, false, false},
        {6, 1, false, false, false}, {2, 0, true, false, false},
    };
    for (const Case& c : cases) {
        state(f).feature_flags = c.flags;
        f.stateChanged(ClientFeature::kFlagsBit, at(1));
        // The code is set directly here, without going through vision armies.
        f.setObservability(c.code);
        EXPECT_EQ(f.isPlaced(), c.placed) << int(c.code);
        // Counted in the tree itself rather than trusted to isPlaced(): a feature put in twice
        // would give 2, and one left behind would give 1 where 0 is due.
        size_t inTree = 0;
        planet->featureTree.forEach(~0u, [&](client::ClientEntity* e) {
            inTree += e == &f;
            return true;
        });
        EXPECT_EQ(inTree, c.placed ? 1u : 0u) << int(c.code);
        EXPECT_EQ(f.isBurnShown(), c.burning) << int(c.code);
        EXPECT_EQ(f.fireSound() != nullptr, c.burning) << int(c.code);
        EXPECT_EQ(f.hasScorch(), c.scorched) << int(c.code) << " " << c.flags;
    }
}

TEST_F(ClientFeatures, NotDamageableIsAlwaysSeenADeadPlanetHidesAll)
{
    ClientFeature& tree = make(1, "/qv/features/tree/tree.json");
    ClientFeature& spot = make(2, "/qv/features/spot/spot.json");
    settle();
    world.viewer.visionArmyIds = {100};
    // For the tree the word acts as the code with a floor of 2: 0 gives 2, 3 gives 3 and 4 gives
    // 4. The spot gives 4 each time, whatever the word.
    for (uint32_t flags : {0u, 3u, 4u}) {
        state(tree).observability_flags.setWord(0, flags);
        state(spot).observability_flags.setWord(0, flags);
        tree.stateChanged(ClientFeature::kObservabilityBit, at(1));
        spot.stateChanged(ClientFeature::kObservabilityBit, at(1));
        EXPECT_EQ(spot.shownCode(), 4) << "not damageable: " << flags;
        EXPECT_EQ(tree.shownCode(), std::max<uint32_t>(2, flags)) << flags;
    }
    const_cast<client::PlanetState&>(planet->planetState()).dead = true;
    // Only the planet is told; it must pass the change on to its features. The tree falls to 0
    // although its word still holds the 4 from the last round.
    planet->stateChanged(client::ClientPlanet::kDeadBit, at(2));
    EXPECT_EQ(tree.shownCode(), 0);
    EXPECT_EQ(spot.shownCode(), 0);
    EXPECT_FALSE(spot.isPlaced());
    const_cast<client::PlanetState&>(planet->planetState()).dead = false;
    planet->stateChanged(client::ClientPlanet::kDeadBit, at(3));
    EXPECT_EQ(spot.shownCode(), 4) << "the revival finds it in the tree";
    EXPECT_TRUE(spot.isPlaced());
}

// The stream may spawn a planet's features before the planet: a feature
// whose spec loaded then waits unplaced, and stands in the planet's tree
// (a metal spot counted once) when the planet comes.
TEST_F(ClientFeatures, FeaturesThatComeBeforeTheirPlanetStandOnItWhenItComes)
{
    planet.reset();
    ps.id = 60;
    ClientFeature& spot = make(3, "/qv/features/spot/spot.json");
    ClientFeature& tree = make(4, "/qv/features/tree/tree.json");
    state(spot).planet = 60;
    state(tree).planet = 60;
    settle();
    ASSERT_NE(spot.getSpec(), nullptr);
    EXPECT_FALSE(spot.isPlaced()) << "no planet to stand on";
    EXPECT_FALSE(tree.isPlaced());
    // No settle() follows, so the waiting features must be placed while the planet is being built.
    planet = std::make_unique<client::ClientPlanet>(world, ps, at(0));
    EXPECT_TRUE(spot.isPlaced());
    EXPECT_TRUE(tree.isPlaced());
    size_t inTree = 0;
    planet->featureTree.forEach(~0u, [&](client::ClientEntity* e) {
        inTree += e == &spot || e == &tree;
        return true;
    });
    EXPECT_EQ(inTree, 2u);
    EXPECT_EQ(planet->metalSpotCount, 1u);
    // A feature whose spec comes after the planet is counted by its load alone.
    ClientFeature& late = make(5, "/qv/features/spot/spot.json");
    state(late).planet = 60;
    settle();
    EXPECT_TRUE(late.isPlaced());
    EXPECT_EQ(planet->metalSpotCount, 2u);
    // A planet that comes in the place of one that went takes them all.
    planet.reset();
    // Here the planet goes before its features, which must survive it and count as unplaced.
    EXPECT_FALSE(spot.isPlaced());
    planet = std::make_unique<client::ClientPlanet>(world, ps, at(0));
    size_t again = 0;
    planet->featureTree.forEach(~0u, [&](client::ClientEntity* e) {
        again += e == &spot || e == &tree || e == &late;
        return true;
    });
    EXPECT_EQ(again, 3u);
    // The new planet starts its own count: spot and late make 2, and the tree, not being a metal
    // spot, adds nothing.
    EXPECT_EQ(planet->metalSpotCount, 2u);
}

TEST_F(ClientFeatures, AMetalSpotCountsOnceAcrossAReload)
{
    ClientFeature& spot = make(1, "/qv/features/spot/spot.json");
    settle();
    EXPECT_EQ(planet->metalSpotCount, 1u);
    // Hands the feature the spec it already has, as a reload would; a load that simply added one
    // would make the count 2.
    spot.onSpecLoaded(spot.getSpec());
    EXPECT_EQ(planet->metalSpotCount, 1u);
    features.clear();
}

TEST_F(ClientFeatures, TheHoverRecordHasTheSpecRowsOnlyWithASpec)
{
    ClientFeature& f = make(9, "/qv/features/tree/tree.json");
    ky::Json bare = ky::Json::makeObject();
    // Written before settle(), so the spec has not loaded and only the seven rows that need none
    // appear.
    f.writeJson(bare);
    EXPECT_EQ(keys(bare), (std::vector<std::string>{"entity", "is_feature", "name", "burning", "burned",
                                                    "current_metal_value", "total_metal_value"}));
    settle();
    state(f).feature_flags = 2;
    ky::Json j = ky::Json::makeObject();
    f.writeJson(j);
    // Nine spec rows join the seven: two separate groups of them stand between "name" and
    // "burning", so the order is fixed by this list.
    EXPECT_EQ(keys(j), (std::vector<std::string>{"entity", "is_feature", "name", "spec_id", "display_name",
                                                 "is_metal_spot", "is_control_point", "is_reclaimable", "is_burnable",
                                                 "burnable", "reclaimable", "damageable", "burning", "burned",
                                                 "current_metal_value", "total_metal_value"}));
    EXPECT_EQ(j.get("entity").toNumber(), 9);
    EXPECT_EQ(j.get("name").toString(), "Feature");
    EXPECT_EQ(j.get("display_name").toString(), "Tree");
    // Each check passes toBool the opposite of the value it expects, so a fallback could not
    // satisfy it.
    EXPECT_TRUE(j.get("is_burnable").toBool(false));
    EXPECT_FALSE(j.get("is_metal_spot").toBool(true));
    EXPECT_TRUE(j.get("burned").toBool(false));
    EXPECT_EQ(j.get("current_metal_value").toNumber(), 12);
}

}  // namespace

// A base's build sites: the footprint store and its round robin, the factory
// flags it feeds, the per-item cache with its rules and reservations, the
// sort by placement type, and the placements for builders.
#include <gtest/gtest.h>

#include <cmath>

#include "AIBaseWorld.h"
#include "ai/AIBrain.h"
#include "ai/BaseManager.h"
#include "ai/BuildCondition.h"
#include "ai/BuildItem.h"
#include "ai/PlanetManager.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"

namespace {

using basetest::baseWorld;
using basetest::BaseWorldOptions;
using unittest::ground;

// A factory for the sea, on a planet without water: no site anywhere.
constexpr const char* kSeaFactory = "/qv/units/ai_sites_sea_factory.json";

struct World {
    explicit World(BaseWorldOptions b = {}) : h(baseWorld(withHuge(std::move(b)))), brain(*h.brains()[0]),
                                              pm(*brain.planetManagers()[0])
    {
        h.tick();
    }
    static BaseWorldOptions withHuge(BaseWorldOptions b)
    {
        b.files.emplace_back(kSeaFactory, R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Factory"],
            "max_health": 100, "build_metal_cost": 50, "spawn_layers": "WL_DeepWater",
            "physics": {"type": "Structure", "radius": 3}, "mesh_bounds": [4, 4, 4], "placement_size": [4, 4]})");
        return b;
    }
    SimArmy* army() { return h.sim().world().armies[0].get(); }
    SimUnit* spawn(const char* spec, const ky::Vec3<float>& at)
    {
        SimUnit* u = h.sim().spawnUnit(army(), spec, at, true);
        EXPECT_TRUE(u) << spec;
        return u;
    }
    ky::Ref<BuildItem> item(const char* toBuild, const AIPlacementSpec& rules = {})
    {
        AIBuildSpec s;
        s.name = "test item";
        s.to_build = toBuild;
        s.priority = 10;
        s.placement_rules = rules;
        return new BuildItem(&brain, s);
    }
    void tickUntil(int32_t ms)
    {
        while (h.sim().world().now() < ms)
            h.tick();
    }
    AIHarness h;
    AIBrain& brain;
    PlanetManager& pm;
};

TEST(BaseSites, StoreKeysShareWithinTheBufferToleranceAndRegisterOnce)
{
    World w;
    BaseManager& base = *w.pm.createAIBase(ground(), 60);
    const size_t before = base.buildLocationData().size();  // the factory kinds' keys
    const BuildFootprint f{3, 3, 2};
    std::vector<BuildLocation> out{BuildLocation{}};
    base.getBuildLocations(out, f, 5.0f, 1);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(base.hasBuildLocationData(f, 5.0f, 1));
    struct Case {
        BuildFootprint footprint;
        float buffer;
        uint32_t layers;
        bool shared;
    } cases[] = {
        {f, 5.0f, 1, true}, {f, 5.0005f, 1, true}, {f, 4.9995f, 1, true}, {f, 5.002f, 1, false},
        {f, 5.0f, 32, false}, {{3, 3, 3}, 5.0f, 1, false},
    };
    for (const Case& c : cases) {
        const size_t n = base.buildLocationData().size();
        base.getBuildLocations(out, c.footprint, c.buffer, c.layers);
        EXPECT_EQ(base.buildLocationData().size(), c.shared ? n : n + 1) << c.buffer << " " << c.layers;
    }
    EXPECT_EQ(base.buildLocationData().size(), before + 4);
}

TEST(BaseSites, TheRoundRobinSearchesOneRecordAStepThenRechecksEvery30Seconds)
{
    World w;
    BaseManager& base = *w.pm.createAIBase(ground(), 40);
    // A commander away from the base: a planet without presence loses its
    // bases at the strategy's next evaluation, and lost bases are not searched.
    w.spawn(unittest::kCommander, ground(0, 90));
    std::vector<BuildLocation> out;
    const BuildFootprint keys[] = {{2, 2, 2}, {3, 3, 2}, {4, 4, 2}};
    for (const BuildFootprint& k : keys)
        base.getBuildLocations(out, k, 1.0f, 1);
    // Search whatever the factory kinds registered first.
    for (int i = 0; i < 20; ++i)
        base.updateBuildLocationData();
    for (const BuildFootprint& k : keys)
        EXPECT_TRUE(base.hasBuildLocationData(k, 1.0f, 1));
    const std::vector<BuildLocationData> searched = base.buildLocationData();
    // Nothing due: a step only stamps its time.
    w.tickUntil(w.h.sim().world().now() + 1000);
    const int32_t t = w.h.sim().world().now();
    base.updateBuildLocationData();
    EXPECT_EQ(base.lastBuildLocationUpdate(), t);
    for (size_t i = 0; i < searched.size(); ++i)
        EXPECT_EQ(base.buildLocationData()[i].lastUpdate, searched[i].lastUpdate);

    // The planet's own round robin re-checks a record with sites only once
    // 30 s have passed since its search.
    const BuildLocationData* record = nullptr;
    for (const BuildLocationData& r : base.buildLocationData()) {
        if (r.footprint == keys[0])
            record = &r;
    }
    ASSERT_TRUE(record);
    ASSERT_FALSE(record->allLocations.empty());
    const int32_t searchedAt = record->lastUpdate;
    w.tickUntil(searchedAt + 29900);
    EXPECT_EQ(record->lastUpdate, searchedAt);
    w.tickUntil(searchedAt + 36000);
    EXPECT_GE(record->lastUpdate, searchedAt + 30000);
}

TEST(BaseSites, FactoryFlagsHoldUntilASearchFindsNoSite)
{
    BaseWorldOptions b;
    b.unitMap = {{"BasicVehicleFactory", kSeaFactory}};
    World w(b);
    BaseManager& base = *w.pm.createAIBase(ground(), 60);
    EXPECT_TRUE(base.canBuildFactoryType(4));  // not searched yet
    for (int i = 0; i < 10; ++i)
        base.updateBuildLocationData();
    base.updateFactoryData();
    EXPECT_FALSE(base.canPlaceVehicleFactory);
    EXPECT_FALSE(base.canBuildFactoryType(4));
    EXPECT_FALSE(base.canPlaceBotFactory);  // no such unit-map entry

    struct Case {
        bool air, naval, land, deployLand, deployNaval;
        uint8_t kind;
        bool want;
    } cases[] = {
        {true, false, false, false, false, 38, true},   // air ignores both deploy flags
        {false, true, false, false, true, 20, true},    // only a naval factory that can deploy
        {false, true, false, false, false, 20, false},
        {false, false, true, false, true, 4, false},
        {false, false, true, true, false, 4, true},
        {false, false, true, true, false, 5, false},
    };
    for (const Case& c : cases) {
        base.canPlaceAirFactory = c.air;
        base.canPlaceNavalFactory = c.naval;
        base.canPlaceVehicleFactory = c.land;
        base.canPlaceBotFactory = false;
        base.canDeployLand = c.deployLand;
        base.canDeployNaval = c.deployNaval;
        EXPECT_EQ(base.canBuildFactoryType(c.kind), c.want) << int(c.kind);
    }
}

TEST(BaseSites, PlacementScoresOrderSitesByCentreAndBuilder)
{
    const ky::Vec3<float> centre{0, 0, 1000}, builder{100, 0, 1000};
    EXPECT_FLOAT_EQ(buildLocationScore(false, {90, 0, 1000}, centre, builder), 2100);
    EXPECT_FLOAT_EQ(buildLocationScore(false, centre, centre, builder), 7500);
    // At the same distance from the builder: the centre side wins for the
    // centre rules, the far side for the perimeter rules.
    const ky::Vec3<float> inner{50, 10, 1000}, outer{150, 10, 1000};
    EXPECT_LT(buildLocationScore(false, inner, centre, builder), buildLocationScore(false, outer, centre, builder));
    EXPECT_GT(buildLocationScore(true, inner, centre, builder), buildLocationScore(true, outer, centre, builder));
}

TEST(BaseSites, CachedSitesHoldForFiveSecondsButReservationsCountAtOnce)
{
    World w;
    BaseManager& base = *w.pm.createAIBase(ground(), 40);
    const UnitSpec* wall = loadUnitSpec(w.h.sim().content().specLib(), planetlife::kWall, "test");
    ASSERT_TRUE(wall);
    AIPlacementSpec rules;
    rules.buffer = 1;
    AIUnitCountRule ally;
    ally.unit_type_string = "Structure";
    ally.alliance = DiplomaticState::Allied;
    ally.compare_type = int32_t(CompareType::Less);
    ally.count = 1;
    ally.range = 6;
    rules.unit_count_rules.push_back(ally);
    ky::Ref<BuildItem> item = w.item("unused", rules);
    const BuildFootprint f = BuildFootprint::of(*wall);
    const uint32_t layers = uint32_t(wall->spawn_layers);

    EXPECT_TRUE(base.buildLocations(f, layers, ground(), *item).empty());  // registered, not searched
    for (int i = 0; i < 10; ++i)
        base.updateBuildLocationData();
    w.tickUntil(w.h.sim().world().now() + 6000);
    const std::vector<BuildLocation> all = base.buildLocations(f, layers, ground(), *item);
    ASSERT_GE(all.size(), 3u);
    const int32_t cachedAt = w.h.sim().world().now();

    // A wall of our own on the first site: the cached list keeps it for now.
    const ky::Vec3<float> taken = all.front().position;
    w.spawn(planetlife::kWall, taken);
    w.tickUntil(cachedAt + 3000);
    const std::vector<BuildLocation> cached = base.buildLocations(f, layers, ground(), *item);
    EXPECT_EQ(cached.size(), all.size());

    // A reservation covers a site of the cached list at once.
    ky::OBB box;
    box.center = all.back().position;
    box.halfExtents = {1, 1, 1};
    std::unique_ptr<PlacementReservation> r = base.reservePlacement(box);
    EXPECT_EQ(base.buildLocations(f, layers, ground(), *item).size(), all.size() - 1);

    // Once the entry expires the rules run again and the wall's site goes.
    w.tickUntil(cachedAt + 6000);
    const std::vector<BuildLocation>& fresh = base.buildLocations(f, layers, ground(), *item);
    EXPECT_LT(fresh.size(), all.size() - 1);
    for (const BuildLocation& l : fresh)
        EXPECT_GT(ky::lengthSquared(l.position - taken), 1.0f);
    EXPECT_TRUE(w.pm.buildSearchDone);
}

// The cache is keyed by the build item and holds it: a new item (a reload's)
// never meets another item's answer, even when it is made where the old
// one was freed.
TEST(BaseSites, EachItemHasItsOwnCacheEntry)
{
    World w;
    BaseManager& base = *w.pm.createAIBase(ground(), 40);
    const UnitSpec* wall = loadUnitSpec(w.h.sim().content().specLib(), planetlife::kWall, "test");
    ASSERT_TRUE(wall);
    const BuildFootprint f = BuildFootprint::of(*wall);
    const uint32_t layers = uint32_t(wall->spawn_layers);
    AIPlacementSpec plain;
    plain.buffer = 1;
    base.buildLocations(f, layers, ground(), *w.item("unused", plain));
    for (int i = 0; i < 10; ++i)
        base.updateBuildLocationData();
    const std::vector<BuildLocation> all = base.buildLocations(f, layers, ground(), *w.item("unused", plain));
    ASSERT_GE(all.size(), 2u);
    w.spawn(planetlife::kWall, all.front().position);
    w.h.tick();

    for (int round = 0; round < 4; ++round) {
        // An item with the same rules but a unit count rule of its own: its
        // first answer applies the rule at once.
        AIPlacementSpec counted = plain;
        AIUnitCountRule ally;
        ally.unit_type_string = "Structure";
        ally.compare_type = int32_t(CompareType::Less);
        ally.count = 1;
        ally.range = 6;
        counted.unit_count_rules.push_back(ally);
        ky::Ref<BuildItem> warm = w.item("unused", plain);
        EXPECT_EQ(base.buildLocations(f, layers, ground(), *warm).size(), all.size());
        warm = nullptr;
        ky::Ref<BuildItem> fresh = w.item("unused", counted);
        EXPECT_LT(base.buildLocations(f, layers, ground(), *fresh).size(), all.size()) << round;
        w.h.tick();  // clears the planet's unit-count flag
    }
}

TEST(BaseSites, PlacementsForBuildersOnSpotsAndSites)
{
    BaseWorldOptions b;
    b.spots = {ground(0, 0), ground(25, 0), ground(-30, 10)};
    World w(b);
    BaseManager& base = *w.pm.createAIBase(ground(), 60);
    ASSERT_EQ(base.metalSpots().size(), 3u);
    EXPECT_FLOAT_EQ(base.unusableMetalSpotFraction(), 0.0f);
    SimUnit* fabber = w.spawn(basetest::kFabber, ground(30, 0));
    w.h.tick();
    ASSERT_TRUE(fabber && fabber->navAgent());

    // An extractor goes on the free spot nearest the builder.
    ky::Ref<BuildItem> mex = w.item("BasicMetalExtractor");
    ky::OBB box;
    ky::Vec3<float> position;
    ky::Quat<float> orientation;
    auto spotNear = [&](const ky::Vec3<float>& p) {
        size_t best = 0;
        for (size_t i = 1; i < base.metalSpots().size(); ++i) {
            if (ky::length(base.metalSpots()[i].position - p) < ky::length(base.metalSpots()[best].position - p))
                best = i;
        }
        return base.metalSpots()[best].position;
    };
    ASSERT_TRUE(base.findPlaceToBuild(fabber, *mex, box, position, orientation));
    EXPECT_LT(ky::length(position - spotNear(ground(25, 0))), 1e-3f);

    // Reserved, it is hidden from the spot answers and counts as unusable;
    // the next nearest is taken.
    std::unique_ptr<PlacementReservation> r = base.reservePlacement(box);
    EXPECT_EQ(base.availableMetalSpots(true).size(), 2u);
    EXPECT_NEAR(base.unusableMetalSpotFraction(), 1.0f / 3.0f, 1e-6f);
    ASSERT_TRUE(base.findPlaceToBuild(fabber, *mex, box, position, orientation));
    EXPECT_LT(ky::length(position - spotNear(ground(0, 0))), 1e-3f);
    r.reset();
    EXPECT_EQ(base.availableMetalSpots(true).size(), 3u);

    // An area build lists every usable spot; a spec off the spots has none.
    std::vector<ky::OBB> boxes;
    EXPECT_TRUE(base.findPlaceToAreaBuild(fabber, *mex, boxes));
    EXPECT_EQ(boxes.size(), 3u);
    std::vector<ky::OBB> none;
    ky::Ref<BuildItem> factory = w.item("BasicVehicleFactory");
    EXPECT_FALSE(base.findPlaceToAreaBuild(fabber, *factory, none));
    EXPECT_TRUE(none.empty());

    // A site structure: unknown until the store has searched its key.
    EXPECT_TRUE(base.hasBuildLocationsFor(*w.item("")));
    EXPECT_FALSE(base.hasBuildLocationsFor(*factory));
    EXPECT_FALSE(base.findPlaceToBuild(fabber, *factory, box, position, orientation));
    EXPECT_TRUE(position == ky::Vec3<float>{});
    for (int i = 0; i < 10; ++i)
        base.updateBuildLocationData();
    EXPECT_TRUE(base.hasBuildLocationsFor(*factory));
    // The item's cached empty answer lasts its 5 to 6 s.
    w.tickUntil(w.h.sim().world().now() + 6000);
    ASSERT_TRUE(base.findPlaceToBuild(fabber, *factory, box, position, orientation));

    // A ground builder standing on the first site (the one under the base's
    // centre) takes a later one; a flyer above it takes the first.
    const ky::Vec3<float> first =
        base.buildLocations(BuildFootprint::of(*w.brain.specForFriendlyName("BasicVehicleFactory")), 1,
                            base.center(), *factory)
            .front()
            .position;
    SimUnit* standing = w.spawn(basetest::kFabber, first);
    SimUnit* flyer = w.spawn(basetest::kFlyer, first + ky::normalize(first) * 10.0f);
    w.h.tick();
    ky::Vec3<float> standingAt, flyerAt;
    ASSERT_TRUE(base.findPlaceToBuild(standing, *factory, box, standingAt, orientation));
    ASSERT_TRUE(base.findPlaceToBuild(flyer, *factory, box, flyerAt, orientation));
    EXPECT_GT(ky::length(standingAt - first), 1.0f);
    EXPECT_LT(ky::length(flyerAt - first), 10.0f);
}

}  // namespace

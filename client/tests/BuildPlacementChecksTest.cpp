// The placement checks over a real generated planet (radius 100, entity
// 500) of a view's world on a real stream: a structure's box at a spot on
// the ground against units, features and planned structures filed in the
// planet's own trees, each check run through the tree walk it is made for;
// the nearest-feature search of the fix-up; and the fix-up's result record.
#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "ViewWorldFixture.h"
#include "client/entities/ClientFeature.h"
#include "client/holodeck/BuildPlacementChecks.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "client/view/BuildingPreview.h"
#include "physics/PhysicsSpec.h"
#include "physics/collision/CollisionMesh.h"
#include "physics/WorldLayer.h"
#include "specs/FeatureSpec.h"
#include "specs/UnitType.h"
#include "vorl/render/Mesh.h"

namespace {

using client::PlacementCheck;
using client::PlacementFindings;

UnitTypeSet types(std::initializer_list<UnitType> list)
{
    UnitTypeSet set;
    for (UnitType t : list)
        set.insert(uint8_t(t));
    return set;
}

constexpr int32_t kPlanet = 500;
constexpr const char kWall[] = "/t/wall.json";
constexpr const char kTower[] = "/t/tower.json";
constexpr const char kExtractor[] = "/t/extractor.json";

struct BuildPlacementChecks : viewworldtest::ViewWorldFixture {
    BuildPlacementChecks() : ViewWorldFixture(qvtest::sourceDir() + "/server/media/qv/specs/nav.json")
    {
        planet = finishedPlanet(kPlanet);
        // The units name their specs (the replacement checks read the
        // path) but take them from the test: nothing to load.
        world().specLib = nullptr;
        for (int32_t index : {0, 1}) {
            client::ArmyState& a = armyStates.emplace_back();
            a.id = 100 + index;
            a.index = index;
        }
        for (client::ArmyState& a : armyStates)
            armies.push_back(std::make_unique<client::ClientArmy>(world(), a));
        // The site: the ground under +z, the structure upright on it.
        site = planet->snapToSurface({0, 0, 100}, 0);
        up = ky::normalize(site);
        east = ky::normalize(ky::cross(ky::Vec3<float>{0, 1, 0}, up));
        upright = ky::Quat<float>::fromTo({0, 0, 1}, up);
        placed.id = "/t/placed.json";
        placed.placement_size = {10, 10};
        placed.mesh_bounds = {10, 10, 10};
        placed.replaceable_units = {kWall};
        extractor.id = kExtractor;
        extractor.placement_size = {4, 4};
        extractor.mesh_bounds = {4, 4, 4};
        extractor.feature_requirements = 4;
        for (client::ClientUnitSpec* s : {&wall, &tower}) {
            s->unit_types = types({UnitType::Structure});
            s->placement_size = {6, 6};
            s->mesh_bounds = {6, 6, 6};
        }
        wall.id = kWall;
        tower.id = kTower;
        tank.unit_types = types({UnitType::Mobile, UnitType::Land});
        titanPhysics.radius = 20;
        titan.unit_types = types({UnitType::Mobile, UnitType::Titan});
        titan.physics = &titanPhysics;
        titan.mesh_bounds = {60, 80, 40};
        spot.placement_size = {4, 4, 4};
        spot.feature_types = client::ClientFeature::kMetalSpotType;
    }
    ~BuildPlacementChecks() override
    {
        ghosts.clear();
        features.clear();
        units.clear();
        armies.clear();
    }
    // A point on the ground `along` units east of the site.
    ky::Vec3<float> ground(float along) { return planet->snapToSurface(site + east * along, 0); }
    client::ClientUnit& unit(int32_t id, const client::ClientUnitSpec* spec, ky::Vec3<float> pos, int32_t army = 100,
                             float health = 10, float built = 1)
    {
        client::UnitState& s = unitStates.emplace_back();
        s.id = id;
        s.army = army;
        s.planet = kPlanet;
        s.pos = pos;
        s.orient = upright;
        s.health = health;
        s.built_frac = built;
        s.specid = spec ? spec->id : "";
        units.push_back(std::make_unique<client::ClientUnit>(world(), s, viewpointtest::at(0), nullptr));
        if (spec)
            units.back()->onSpecLoaded(spec);
        units.back()->updateSpatialEntry();
        return *units.back();
    }
    client::ClientFeature& feature(int32_t id, ky::Vec3<float> pos)
    {
        client::FeatureState& s = featureStates.emplace_back();
        s.id = id;
        s.planet = kPlanet;
        s.pos = pos;
        s.orient = upright;
        features.push_back(std::make_unique<client::ClientFeature>(world(), s));
        features.back()->onSpecLoaded(&spot);
        return *features.back();
    }
    void ghost(const std::string& spec, ky::Vec3<float> pos, int32_t army, float half = 3)
    {
        ky::OBB box = PlacementCheck::of(placed, pos, upright, 0).box;
        box.halfExtents = {half, half, half};
        ghosts.push_back(std::make_unique<client::BuildingPreview>(world(), *planet, box, spec, army, TargetMessage(), 0));
    }
    PlacementCheck check(const UnitSpec& spec) { return PlacementCheck::of(spec, site, upright, 0); }
    // The walks, over the placement box's bounds, as the callers run them.
    template <class F> void units_(const PlacementCheck& c, F&& f)
    {
        planet->spatialTree.queryBox(c.box.bounds(), [&](client::ClientEntity* e) { return f(e); }, ~0u);
    }
    template <class F> void features_(const PlacementCheck& c, F&& f)
    {
        planet->featureTree.queryBox(c.box.bounds(), [&](client::ClientEntity* e) { return f(e); }, ~0u);
    }
    template <class F> void pending_(const PlacementCheck& c, F&& f)
    {
        planet->previewTree.queryBox(c.box.bounds(), [&](client::BuildingPreview* g) { return f(g); }, ~0u);
    }

    std::unique_ptr<client::ClientPlanet> planet;
    ky::Vec3<float> site, up, east;
    ky::Quat<float> upright;
    std::deque<client::ArmyState> armyStates;
    std::vector<std::unique_ptr<client::ClientArmy>> armies;
    UnitSpec placed, extractor;
    client::ClientUnitSpec wall, tower, tank, titan;
    PhysicsSpec titanPhysics;
    FeatureSpec spot;
    std::deque<client::UnitState> unitStates;
    std::vector<std::unique_ptr<client::ClientUnit>> units;
    std::deque<client::FeatureState> featureStates;
    std::vector<std::unique_ptr<client::ClientFeature>> features;
    std::vector<std::unique_ptr<client::BuildingPreview>> ghosts;
};

// One unit beside the site per row, through each unit check: the block
// with replacement (the fix-up's nested form and the validation's), the
// plain structure block and the titan block.
TEST_F(BuildPlacementChecks, UnitsBlockByTypeArmyReplacementAndTitanRadius)
{
    struct Case {
        const char* what;
        const client::ClientUnitSpec* spec;
        float along;  // east of the site
        int32_t army;
        float health, built;
        bool replacementOk, replacing, validationOk, structureOk, titanOk;
    };
    const Case cases[] = {
        {"own replaceable wall over the box", &wall, 6, 100, 10, 1, true, true, true, false, true},
        {"own replaceable wall near it", &wall, 9, 100, 10, 1, true, false, true, true, true},
        {"the enemy's wall", &wall, 6, 101, 10, 1, false, false, false, false, true},
        {"own tower", &tower, 6, 100, 10, 1, false, false, false, false, true},
        {"own tower near it", &tower, 9, 100, 10, 1, false, false, true, true, true},
        {"a dead tower", &tower, 0, 100, 0, 1, true, false, true, true, true},
        {"a unit without spec", nullptr, 0, 100, 10, 1, false, false, false, false, true},
        {"a tank", &tank, 0, 100, 10, 1, true, false, true, true, true},
        {"a titan being built, 24 away", &titan, 24, 101, 10, 0.5f, true, false, true, true, false},
        {"the titan 26 away", &titan, 26, 101, 10, 0.5f, true, false, true, true, true},
        {"a finished titan", &titan, 0, 101, 10, 1, true, false, true, true, true},
        {"a dead titan", &titan, 0, 101, 0, 0.5f, true, false, true, true, true},
    };
    const PlacementCheck c = check(placed);
    int32_t id = 1;
    for (const Case& k : cases) {
        unit(id++, k.spec, ground(k.along), k.army, k.health, k.built);
        // The walks see every unit near the box (the titan's sphere reaches
        // beyond the box's bounds: its own walk is over the sphere's).
        PlacementFindings replacement, validation, plain;
        units_(c, [&](client::ClientEntity* e) { return client::structureBlockWithReplacement(c, e, replacement); });
        units_(c, [&](client::ClientEntity* e) {
            return client::structureBlockWithReplacement(c, e, validation, true);
        });
        units_(c, [&](client::ClientEntity* e) { return client::structureBlock(c, e, plain); });
        bool titanOk = true;
        planet->spatialTree.querySphere({site, 40}, [&](client::ClientEntity* e) {
            return client::titanBlock(c, e, titanOk);
        }, ~0u);
        EXPECT_EQ(replacement.ok, k.replacementOk) << k.what;
        EXPECT_EQ(replacement.replacing, k.replacing) << k.what;
        if (k.replacing) {
            EXPECT_NEAR(ky::length(replacement.replacedBox.center - ground(k.along)), 0, 1e-3f) << k.what;
        }
        EXPECT_FALSE(validation.replacing) << k.what;
        EXPECT_EQ(validation.ok, k.validationOk) << k.what;
        EXPECT_EQ(plain.ok, k.structureOk) << k.what;
        EXPECT_EQ(titanOk, k.titanOk) << k.what;
        units.clear();
    }
}

// Planned structures: the player's own block unless replaceable, anybody's
// overlap raises the flag, and a spec with feature requirements never minds
// its own kind (queued on neighbouring spots).
TEST_F(BuildPlacementChecks, PendingStructuresBlockOnlyTheirOwnArmy)
{
    struct Case {
        const char* what;
        const UnitSpec* placedSpec;
        std::string ghostSpec;
        float along;
        int32_t army;
        bool flag, collected, blocks;
    };
    const Case cases[] = {
        {"own tower over the box", &placed, kTower, 6, 0, true, true, true},
        {"the enemy's tower", &placed, kTower, 6, 1, true, false, false},
        {"own replaceable wall", &placed, kWall, 6, 0, true, true, false},
        {"own tower clear of the box", &placed, kTower, 9, 0, false, false, false},
        {"own extractor beside an extractor", &extractor, kExtractor, 4, 0, false, false, false},
        {"own tower beside an extractor", &extractor, kTower, 4, 0, true, true, true},
    };
    for (const Case& k : cases) {
        const PlacementCheck c = check(*k.placedSpec);
        ghost(k.ghostSpec, ground(k.along), k.army);
        PlacementFindings flag, collect;
        bool valid = true, validFirst = true;
        pending_(c, [&](client::BuildingPreview* g) { return client::pendingOverlapFlag(c, g, flag); });
        pending_(c, [&](client::BuildingPreview* g) { return client::pendingCollect(c, g, collect); });
        pending_(c, [&](client::BuildingPreview* g) { return client::pendingBlock(c, g, valid); });
        pending_(c, [&](client::BuildingPreview* g) { return client::pendingBlockOverlapFirst(c, g, validFirst); });
        EXPECT_EQ(flag.pendingOverlap, k.flag) << k.what;
        EXPECT_EQ(collect.pending.size(), k.collected ? 1u : 0u) << k.what;
        EXPECT_EQ(valid, !k.blocks) << k.what;
        EXPECT_EQ(validFirst, !k.blocks) << k.what;
        ghosts.clear();
    }
}

// A feature under the box sets the preview's flag and the fix-up's
// warning (ok is left alone); one clear of it sets neither.
TEST_F(BuildPlacementChecks, FeaturesUnderTheBoxFlagAndWarn)
{
    for (const float along : {6.0f, 8.0f}) {
        feature(1, ground(along));
        const PlacementCheck c = check(placed);
        PlacementFindings flag, warning;
        features_(c, [&](client::ClientEntity* e) { return client::featureOverlapFlag(c, e, flag); });
        features_(c, [&](client::ClientEntity* e) { return client::featureWarning(c, e, warning); });
        const bool under = along < 7;  // half the box (5) and half the spot (2)
        EXPECT_EQ(flag.overFeature, under) << along;
        EXPECT_EQ(warning.desc, under ? "feature warning" : "") << along;
        EXPECT_TRUE(warning.ok);
        features.clear();
    }
}

// The fix-up's nearest feature: an extractor placed partly over a spot
// moves onto it; with an enemy structure on that spot the next spot within
// reach of the planet's centre is taken instead, and none when the reach
// is too short; an own replaceable structure on the spot does not block.
TEST_F(BuildPlacementChecks, TheNearestUsableFeatureIsChosen)
{
    client::ClientFeature& near = feature(1, ground(3));
    client::ClientFeature& far = feature(2, ground(-20));
    extractor.replaceable_units = {kWall};
    const PlacementCheck c = check(extractor);
    auto search = [&](float limit) {
        client::NearestFeatureSearch s;
        s.planet = planet.get();
        s.limitRadius = limit;
        ky::AABB region = c.box.bounds();
        region.min = region.min - ky::Vec3<float>{30, 30, 30};
        region.max = region.max + ky::Vec3<float>{30, 30, 30};
        planet->featureTree.queryBox(region, [&](client::ClientEntity* e) { return client::nearestFeature(c, e, s); },
                                     ~0u);
        return s;
    };
    EXPECT_EQ(search(150).chosen, &near);
    EXPECT_EQ(search(50).chosen, &near) << "overlapping: the reach does not matter";

    unit(10, &tower, near.featureState().pos, 101);
    EXPECT_EQ(search(150).chosen, &far);
    EXPECT_EQ(search(50).chosen, nullptr) << "the far spot is out of reach";
    units.clear();
    unit(11, &wall, near.featureState().pos, 100);
    const client::NearestFeatureSearch s = search(150);
    EXPECT_EQ(s.chosen, &near);
    EXPECT_TRUE(s.found.replacing);
}

// One object per location whichever way its fix-up ends; "desc" only when
// there is one, "orient" only when ok.
TEST(BuildLocationResult, OneObjectPerLocationWithOrientOnlyWhenOk)
{
    ky::Json results = ky::Json::makeArray();
    auto fixup = [&](bool fail, const char* desc) {
        client::BuildLocationResultWriter writer(results);
        writer.result.pos = {1, 2, 3};
        writer.result.orient = {0, 0, 0.5f, 0.75f};
        writer.result.desc = desc;
        if (fail) {
            writer.result.ok = false;
            return;  // an early exit still writes
        }
    };
    fixup(false, "");
    fixup(false, "feature warning");
    fixup(true, "no feature");
    ASSERT_EQ(results.size(), 3u);
    std::ostringstream text;
    text << results;
    EXPECT_EQ(text.str(),
              R"([{"ok":true,"pos":[1,2,3],"orient":[0,0,0.5,0.75]},)"
              R"({"ok":true,"desc":"feature warning","pos":[1,2,3],"orient":[0,0,0.5,0.75]},)"
              R"({"ok":false,"desc":"no feature","pos":[1,2,3]}])");
}

}  // namespace

// Placement checks and surface queries of a planet of the unit test world:
// which units block a structure, a titan under construction, features under
// a footprint, and the patrol targets per movement type.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "history/UnitHistory.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "planet/StructurePlacement.h"
#include "sim/tests/PlanetLifeSupport.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimUnit.h"
#include "specs/SpecCallbacks.h"
#include "specs/UnitSpec.h"
#include "vorl/geometry/OBB.h"

namespace {

using planetlife::PlanetLife;
using V = ky::Vec3<float>;

// Returns null when the spec fails to load, so callers assert on the result. Files that
// writeExtractors makes have to be written before their paths are asked for here.
const UnitSpec* unitSpec(PlanetLife& w, const char* path)
{
    return loadUnitSpec(w.h.content().specLib(), path, "PlanetPlacementTest");
}

// What every army sees of the unit: a record in sight for all of them. A unit
// with a record of its own has that one updated (nothing to unregister);
// otherwise the test makes one.
ky::Ref<ReconRecord> seenByAll(PlanetLife& w, SimUnit* u)
{
    // The empty reference returned from this branch tells the caller that it has no record to
    // unregister.
    if (ReconRecord* own = u->reconRecord()) {
        ReconObservableSpec always;
        always.always_visible = true;
        own->update(always, w.now(), true);
        return {};
    }
    UnitHistory& h = u->unitHistory();
    const V p = u->getCurrentPosition();
    // The record is the caller's to hold and to unregister: the database it was made with is told
    // of its end by that call, not by this function.
    ky::Ref<ReconRecord> r(new ReconRecord(w.world().reconDatabase.get(), int32_t(u->army()->index()), u->id(),
                                           int32_t(w.planet().id()), 0,
                                           {&h.observabilityFlags, &h, SimUnit::kObservabilityFlagsMask},
                                           ReconRecord::State::Complete, p, p, 5));
    ReconObservableSpec always;
    always.always_visible = true;
    r->update(always, w.now(), true);
    return r;
}

// Structures that stand on metal spots, one of them allowed to replace the
// planet-life walls.
constexpr const char* kSpot = "/qv/features/placement_test_metal_spot.json";
// This and the next spec come from one shared text and differ only in the replaceable list, so a
// different verdict between them is due to that list alone.
constexpr const char* kExtractor = "/qv/units/placement_test_extractor.json";
constexpr const char* kReplacer = "/qv/units/placement_test_replacing_extractor.json";
constexpr const char* kWreckingWall = "/qv/units/placement_test_wall.json";  // leaves a wreck

void writeExtractors(PlanetLife& w)
{
    w.h.content().write(kSpot, planetlife::featureJson(R"("feature_types": ["Metal_Spot"])"));
    // Left without its closing brace on purpose: the plain extractor adds just the brace, the
    // replacing one adds its list first and then the brace.
    const std::string body = R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100, "build_metal_cost": 50,
        "spawn_layers": "WL_LandHorizontal", "physics": {"type": "Structure", "radius": 3}, "mesh_bounds": [4, 4, 4],
        "feature_requirements": ["Metal_Spot"])";
    w.h.content().write(kExtractor, body + "}");
    w.h.content().write(kReplacer, body + ", \"replaceable_units\": [\"" + planetlife::kWall + "\"]}");
    w.h.content().write(kWreckingWall, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100,
        "build_metal_cost": 50, "wreckage_health_frac": 0.5, "spawn_layers": "WL_LandHorizontal",
        "physics": {"type": "Structure", "radius": 3}, "mesh_bounds": [4, 4, 4]})");
}

// The four walls stand at least 40 apart, far more than their size, so a footprint laid over one
// overlaps no other. Each row then tests a single obstacle.
TEST(PlanetPlacement, WhichUnitsBlockAStructure)
{
    PlanetLife w;
    writeExtractors(w);
    SimArmy* mine = w.army();
    w.armyAt(1);
    const UnitSpec* extractor = unitSpec(w, kExtractor);
    const UnitSpec* replacer = unitSpec(w, kReplacer);
    ASSERT_TRUE(extractor && replacer);
    SimUnit* ownWall = w.unit(planetlife::kWall, unittest::ground(0, 0), 0);
    SimUnit* unseenWall = w.unit(planetlife::kWall, unittest::ground(40, 0), 1);
    SimUnit* seenWall = w.unit(planetlife::kWall, unittest::ground(-40, 0), 1);
    SimUnit* wreck = w.unit(kWreckingWall, unittest::ground(0, 40), 1);
    w.h.tick();
    ky::Ref<ReconRecord> seen = seenByAll(w, seenWall);
    // Takes exactly the full health, then ticks, so that the wall is dead but still there. The
    // assertion below checks that state, since the row expecting OverlapAccepted means nothing
    // without a wreck.
    wreck->adjustHealth(&w.world(), -wreck->spec()->max_health, w.now());
    w.h.tick();
    ASSERT_TRUE(wreck->isDead() && !wreck->isDestroyed());
    // Each wall gets a metal spot beneath it because both extractors require one. Without it the
    // rows would report GroundInvalid, even in the overlap-only pass, and hide the verdict on the
    // units.
    for (SimUnit* u : {ownWall, unseenWall, seenWall, wreck})
        ASSERT_NE(w.feature(kSpot, u->getCurrentPosition()), nullptr);
    struct Case {
        SimUnit* under;
        const UnitSpec* placing;
        int32_t expected;
    } cases[] = {
        {ownWall, replacer, qvent::Valid},  // replaceable: it neither blocks nor needs clearing
        {ownWall, extractor, qvent::OverlapRejected},
        {unseenWall, extractor, qvent::Valid},  // never seen: no obstacle the army knows of
        {seenWall, replacer, qvent::OverlapRejected},  // another army's wall is never replaceable
        {wreck, extractor, qvent::OverlapAccepted},   // placeable once the wreck is reclaimed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.under->id());
        ASSERT_TRUE(c.under->dynamicObj());
        // The footprint is the standing unit's own box, so the overlap is certain whatever bounds
        // the placed spec has.
        const ky::OBB box = c.under->dynamicObj()->getObb();
        for (bool ground : {false, true}) {
            SCOPED_TRACE(ground ? "full test" : "overlaps only");
            // Declared inside the loop so that the count below belongs to one call.
            std::vector<DynamicObj*> blockers;
            EXPECT_EQ(w.planet().checkStructurePlacement(box, *c.placing, int32_t(mine->index()), blockers, ground),
                      c.expected);
            // Being listed is not the same as blocking: the list has the structure even in the
            // rows whose verdict is Valid.
            ASSERT_EQ(blockers.size(), 1u) << "the overlapped structure is listed";
            EXPECT_EQ(blockers[0], c.under->dynamicObj());
        }
    }
    if (seen)
        seen->unregister();
}

// The wall spec covers the reverse rule: a structure that requires no feature may not be put on a
// metal spot.
TEST(PlanetPlacement, OnlyAFeatureOfItsKindUnderTheFootprintLetsItStand)
{
    PlanetLife w;
    writeExtractors(w);
    const UnitSpec* extractor = unitSpec(w, kExtractor);
    const UnitSpec* wallSpec = unitSpec(w, planetlife::kWall);
    ASSERT_TRUE(extractor && wallSpec);
    std::vector<DynamicObj*> blockers;
    // The box reaches 2 from its centre to each face and about 3.5 to a corner. Shifted by 1 it
    // still holds the spot's position; shifted by 10 it is well clear of it.
    auto boxAt = [](const V& p) {
        ky::OBB box;
        box.center = p;
        box.halfExtents = V{2, 2, 2};
        return box;
    };
    // No feature on the planet yet: nothing to stand on.
    EXPECT_EQ(w.planet().checkStructurePlacement(boxAt(unittest::ground(0, 20)), *extractor, 0, blockers, true),
              qvent::GroundInvalid);
    // Created only after the check above, which needs a planet without a spot.
    SimFeature* spot = w.feature(kSpot, unittest::ground(0, 20));
    SimFeature* rock = w.feature(planetlife::kRock, unittest::ground(30, 20));
    struct Case {
        const char* name;
        const UnitSpec* placing;
        V at;
        int32_t expected;
    } cases[] = {
        {"on its spot", extractor, spot->position() + V{1, 0, 0}, qvent::Valid},
        {"beside its spot", extractor, spot->position() + V{10, 0, 0}, qvent::GroundInvalid},
        {"on a rock", extractor, rock->position(), qvent::GroundInvalid},
        {"no requirements", wallSpec, spot->position(), qvent::GroundInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both passes expect the same verdict, so the feature requirement is not among the things
        // the last argument turns off.
        for (bool ground : {false, true})
            EXPECT_EQ(w.planet().checkStructurePlacement(boxAt(c.at), *c.placing, 0, blockers, ground), c.expected);
    }
}

// (The blocking half, a titan under construction, is in BuildSiteTest.)
TEST(PlanetPlacement, AFullyBuiltTitanDoesNotReserveTheGround)
{
    PlanetLife w;
    SimUnit* built = w.h.spawnUnit(w.army(), planetlife::kTitan, unittest::ground(30, -30), true);
    w.h.tick();
    ASSERT_TRUE(built->dynamicObj());
    std::vector<DynamicObj*> blockers;
    // The titan's own box is tested, yet the titan is not even listed, unlike the overlapped walls
    // of the first test.
    EXPECT_EQ(w.planet().verifyBuildPlacement(built->dynamicObj()->getObb(), WL_LandHorizontal, blockers, false),
              qvent::Valid);
    EXPECT_TRUE(blockers.empty());
}

// The first half looks at the points the planet laid out itself, the second replaces them with
// five known ones, so the counts have to be taken first.
TEST(PlanetPlacement, PatrolTargetsByMovementType)
{
    PlanetLife w;
    // Laid out at set-up: the surface and an orbital shell of radius + 400.
    const size_t shell = size_t(std::ceil(4 * 3.14159265f * 500.0f * 500.0f / 100.0f));
    // One shell point per 100 square units at distance 500: 4 * pi * 250000 / 100 is about
    // 31415.9, rounded up to 31416. Surface points fail the distance test and are not counted.
    size_t orbital = 0;
    for (const TargetMessage& t : w.planet().getPatrolPoints(9))
        orbital += std::fabs(ky::length(t.position) - 500.0f) < 0.01f;
    EXPECT_EQ(orbital, shell);
    EXPECT_FALSE(w.planet().getPatrolPoints(0).empty());

    // The x coordinate doubles as the point's label, which is how the results are recognised
    // below.
    auto point = [&](float x, uint32_t layers) {
        PlanetPatrolPoint p;
        p.target.planetId = w.planet().id();
        p.target.position = V{x, 0, 0};
        p.layers = layers;
        return p;
    };
    w.planet().setPatrolPoints({point(1, WL_LandHorizontal), point(2, WL_WaterSurface), point(3, WL_Seafloor),
                                point(4, WL_Orbital), point(5, WL_Structure)});
    // Type 0 gets land and structure points; 1 and 8 add the seafloor, 3 the water surface; 5 and
    // 6 get water alone. Type 9 adds orbit to the set of 1, and 42 is answered like 9.
    struct Case {
        uint32_t moveType;
        std::vector<float> xs;
    } cases[] = {
        {0, {1, 5}},    {1, {1, 3, 5}}, {3, {1, 2, 5}}, {5, {2}},          {6, {2}},
        {8, {1, 3, 5}}, {9, {1, 3, 4, 5}}, {42, {1, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moveType);
        std::vector<float> got;
        for (const TargetMessage& t : w.planet().getPatrolPoints(c.moveType))
            got.push_back(t.position.x);
        // Compares order too: points come back in the order they were set.
        EXPECT_EQ(got, c.xs);
    }
    // Type 0 may use point 1 and the query sits right on it, so only the distance rule can exclude
    // it: 0 is not less than 0.
    EXPECT_TRUE(w.planet().getPatrolPointsNear(V{1, 0, 0}, 0, 0).empty());
    ASSERT_EQ(w.planet().getPatrolPointsNear(V{0, 0, 0}, 2, 9).size(), 1u);  // strictly within: 1, not 3
}

}  // namespace

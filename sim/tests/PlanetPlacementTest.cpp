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

const UnitSpec* unitSpec(PlanetLife& w, const char* path)
{
    return loadUnitSpec(w.h.content().specLib(), path, "PlanetPlacementTest");
}

// What every army sees of the unit: a record in sight for all of them. A unit
// with a record of its own has that one updated (nothing to unregister);
// otherwise the test makes one.
ky::Ref<ReconRecord> seenByAll(PlanetLife& w, SimUnit* u)
{
    if (ReconRecord* own = u->reconRecord()) {
        ReconObservableSpec always;
        always.always_visible = true;
        own->update(always, w.now(), true);
        return {};
    }
    UnitHistory& h = u->unitHistory();
    const V p = u->getCurrentPosition();
    ky::Ref<ReconRecord> r(new ReconRecord(w.world().reconDatabase.get(), int32_t(u->army()->index()), u->id(),
                                           int32_t(w.planet().id()), 0,
                                           {&h.observabilityFlags, &h, SimUnit::kObservabilityFlagsMask},
                                           ReconRecord::State::Complete, p, p, 5));
    ReconObservableSpec always;
    always.always_visible = true;
    r->update(always, w.now(), true);
    return r;
}

TEST(PlanetPlacement, WhichUnitsBlockAStructure)
{
    PlanetLife w;
    SimArmy* mine = w.army();
    w.armyAt(1);
    const UnitSpec* wallSpec = unitSpec(w, planetlife::kWall);
    const UnitSpec* towerSpec = unitSpec(w, planetlife::kTower);
    ASSERT_TRUE(wallSpec && towerSpec);
    SimUnit* ownWall = w.unit(planetlife::kWall, unittest::ground(0, 0), 0);
    SimUnit* unseenWall = w.unit(planetlife::kWall, unittest::ground(40, 0), 1);
    SimUnit* seenWall = w.unit(planetlife::kWall, unittest::ground(-40, 0), 1);
    w.h.tick();
    ky::Ref<ReconRecord> seen = seenByAll(w, seenWall);
    struct Case {
        SimUnit* under;
        const UnitSpec* placing;
        int32_t expected;
    } cases[] = {
        {ownWall, towerSpec, qvent::OverlapAccepted},  // replaceable
        {ownWall, wallSpec, qvent::OverlapRejected},
        {unseenWall, wallSpec, qvent::OverlapAccepted},  // never seen: no obstacle the army knows of
        {seenWall, towerSpec, qvent::OverlapRejected},   // another army's wall is never replaceable
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.under->id());
        ASSERT_TRUE(c.under->dynamicObj());
        const ky::OBB box = c.under->dynamicObj()->getObb();
        std::vector<DynamicObj*> blockers;
        EXPECT_EQ(w.planet().checkStructurePlacement(box, *c.placing, int32_t(mine->index()), blockers, false),
                  c.expected);
    }
    if (seen)
        seen->unregister();
}

TEST(PlanetPlacement, AFeatureUnderTheFootprintBlocksUnlessTheStructureStandsOnIt)
{
    PlanetLife w;
    const UnitSpec* wallSpec = unitSpec(w, planetlife::kWall);
    SimFeature* rock = w.feature(planetlife::kRock, unittest::ground(0, 20));
    ky::OBB box;
    box.center = rock->position() + V{1, 0, 0};
    box.halfExtents = V{2, 2, 2};
    std::vector<DynamicObj*> blockers;
    EXPECT_EQ(w.planet().checkStructurePlacement(box, *wallSpec, 0, blockers, false), qvent::OverlapRejected);
    box.center = rock->position() + V{10, 0, 0};
    EXPECT_EQ(w.planet().checkStructurePlacement(box, *wallSpec, 0, blockers, false), qvent::Valid);
}

// (The blocking half, a titan under construction, is in BuildSiteTest.)
TEST(PlanetPlacement, AFullyBuiltTitanDoesNotReserveTheGround)
{
    PlanetLife w;
    SimUnit* built = w.h.spawnUnit(w.army(), planetlife::kTitan, unittest::ground(30, -30), true);
    w.h.tick();
    ASSERT_TRUE(built->dynamicObj());
    std::vector<DynamicObj*> blockers;
    EXPECT_EQ(w.planet().verifyBuildPlacement(built->dynamicObj()->getObb(), WL_LandHorizontal, blockers, false),
              qvent::Valid);
    EXPECT_TRUE(blockers.empty());
}

TEST(PlanetPlacement, PatrolTargetsByMovementType)
{
    PlanetLife w;
    // Laid out at set-up: the surface and an orbital shell of radius + 400.
    const size_t shell = size_t(std::ceil(4 * 3.14159265f * 500.0f * 500.0f / 100.0f));
    size_t orbital = 0;
    for (const TargetMessage& t : w.planet().getPatrolPoints(9))
        orbital += std::fabs(ky::length(t.position) - 500.0f) < 0.01f;
    EXPECT_EQ(orbital, shell);
    EXPECT_FALSE(w.planet().getPatrolPoints(0).empty());

    auto point = [&](float x, uint32_t layers) {
        PlanetPatrolPoint p;
        p.target.planetId = w.planet().id();
        p.target.position = V{x, 0, 0};
        p.layers = layers;
        return p;
    };
    w.planet().setPatrolPoints({point(1, WL_LandHorizontal), point(2, WL_WaterSurface), point(3, WL_Seafloor),
                                point(4, WL_Orbital), point(5, WL_Structure)});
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
        EXPECT_EQ(got, c.xs);
    }
    EXPECT_TRUE(w.planet().getPatrolPointsNear(V{1, 0, 0}, 0, 0).empty());
    ASSERT_EQ(w.planet().getPatrolPointsNear(V{0, 0, 0}, 2, 9).size(), 1u);  // strictly within: 1, not 3
}

}  // namespace

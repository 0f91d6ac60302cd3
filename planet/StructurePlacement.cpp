/*
 * Decides whether a structure's box may be placed, by turning the answers of the navigation and
 * physics queries into one result. Both checks end in mapOverlaps, which puts the owners of the
 * listed structures to the caller's predicate. The plain check takes a status code from either the
 * full test or the overlap query; the buffered one tests the ground itself and returns early if
 * that fails. Without a physics world the overlap queries are skipped and nothing counts as
 * overlapping.
 */
#include "planet/StructurePlacement.h"

#include <utility>

#include "ky/Probe.h"
#include "nav/NavWorld.h"
#include "nav/path/StructurePlacement.h"
#include "nav/path/StructureQueries.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"

namespace qvent {

namespace {

// Overlaps found: OverlapRejected at the first owner the predicate refuses,
// OverlapAccepted when it takes them all. An empty list means nothing stands
// there.
StructurePlacementResult mapOverlaps(const PlacementPredicate& predicate, const std::vector<DynamicObj*>& overlaps)
{
    // Tested before the loop, which would otherwise answer OverlapAccepted for an empty list. It
    // also means the predicate is not called when nothing overlaps.
    if (overlaps.empty())
        return Valid;
    for (DynamicObj* obj : overlaps)
        if (!predicate(obj->owner()))
            return OverlapRejected;
    return OverlapAccepted;
}

PhysicsWorld* physicsOf(nav::NavWorld& world) { return world.state ? world.state->physicsWorld : nullptr; }

}  // namespace

StructurePlacementResult verifyStructurePlacement(nav::NavWorld& world, const ky::OBB& box, int32_t layerMask,
                                                  PlacementPredicate predicate, std::vector<DynamicObj*>& overlaps,
                                                  bool fullTest, bool ignoreLayerMismatch)
{
    // The zone names are static, so they are registered once, on the first call, and not on each
    // check.
    static const uint32_t zone = probe::registerZoneName("qvent::verifyStructurePlacement");
    static const uint32_t testZone = probe::registerZoneName(
        "qvent::verifyStructurePlacement verifyStructurePlacementWithFeature->structurePlacementTest()");
    static const uint32_t overlapZone = probe::registerZoneName(
        "qvent::verifyStructurePlacement verifyStructurePlacementWithFeature->findOverlappingStructures()");
    probe::ScopedZone scope(zone);
    uint8_t code = nav::kPlacementOk;
    if (fullTest) {
        probe::ScopedZone inner(testZone);
        code = nav::testStructurePlacement(world, overlaps, layerMask, box, ignoreLayerMismatch);
    } else {
        probe::ScopedZone inner(overlapZone);
        // Cleared before the physics world is looked up, so a list the caller reuses holds no old
        // entries when the query is skipped.
        overlaps.clear();
        PhysicsWorld* physics = physicsOf(world);
        if (physics && nav::findOverlappingStructures(*physics, overlaps, box))
            code = nav::kPlacementOverlap;
    }
    switch (code) {
    case nav::kPlacementOk:
        return Valid;
    case nav::kPlacementOverlap:
        return mapOverlaps(predicate, overlaps);
    // Every code other than ok and overlap counts as bad ground.
    default:
        return GroundInvalid;
    }
}

StructurePlacementResult verifyStructurePlacementWithBuffer(nav::NavWorld& world, const ky::OBB& box,
                                                            const ky::OBB& bufferedBox, int32_t layerMask,
                                                            PlacementPredicate predicate,
                                                            std::vector<DynamicObj*>& overlaps, bool testGround)
{
    static const uint32_t zone = probe::registerZoneName("qvent::verifyStructurePlacementWithBuffer");
    static const uint32_t groundZone = probe::registerZoneName(
        "qvent::verifyStructurePlacementWithBuffer verifyStructurePlacementWithFeature->testStructureTerrainValidity()");
    static const uint32_t overlapZone = probe::registerZoneName(
        "qvent::verifyStructurePlacementWithBuffer verifyStructurePlacementWithFeature->findOverlappingStructures()");
    probe::ScopedZone scope(zone);
    // Compared for equality, not by bit: a mask of WL_Air together with a land layer still has its
    // ground tested.
    if (testGround && layerMask != WL_Air && layerMask != WL_Orbital) {
        probe::ScopedZone inner(groundZone);
        if (nav::getFootprintLayers(world, nav::makePlacementFootprint(box), layerMask, false) != nav::kPlacementOk)
            return GroundInvalid;
    }
    {
        probe::ScopedZone inner(overlapZone);
        overlaps.clear();
        PhysicsWorld* physics = physicsOf(world);
        if (physics) {
            // The query asks its own copy; the bad_function_call of an empty
            // predicate comes from the mapping below, where it is asked again.
            const PlacementPredicate filter = predicate;
            nav::findStructuresOverlappingObb(*physics, overlaps, bufferedBox, filter);
        }
    }
    // A rejected owner ends the query but stays in the list, so it is found again here. The
    // predicate must therefore answer alike both times.
    return mapOverlaps(predicate, overlaps);
}

}  // namespace qvent

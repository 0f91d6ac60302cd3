// Whether a structure's box may stand where it is meant to, against a
// planet's navigation world: the ground under it and the standing structures
// it would overlap. Two free checks answer one StructurePlacementResult:
//
// - verifyStructurePlacement, the sim's build placement check (and the
//   layout of structures along area targets). With the full test it cuts the
//   box to its placement footprint (nav::makePlacementFootprint) and tests
//   that for overlaps first and for its ground second, so an overlap wins
//   over bad ground; without it, only overlaps of the unchanged box count.
// - verifyStructurePlacementWithBuffer, the AI's: the ground under the
//   structure's own footprint first (bad ground answers at once), then the
//   overlaps of a larger, buffered box the caller derives, with a query that
//   stops at the first owner the predicate rejects. The predicate is asked
//   twice for each listed owner: once during that query, once when the
//   answer is mapped.
//
// The predicate gets the owner entity of one overlapping structure body and
// answers whether the placement may overlap it (the sim and the AI accept
// wreckage). It is taken by value; an empty predicate asked for an owner
// throws std::bad_function_call. The overlap list belongs to the caller:
// see the table at StructurePlacementResult for what it holds afterwards.
//
// No state of their own; the checks only read the navigation world, its
// voxels and the physics world's object tree (whose query counts itself on
// the tree, so that the tree refuses changes meanwhile). Any thread that may
// read the planet at the time: the sim's, and the AI's pool threads.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vorl/geometry/OBB.h"

class DynamicObj;

namespace nav {
class NavWorld;
}

namespace qvent {

enum StructurePlacementResult : uint8_t {
    Valid = 0,            // nothing overlaps and, where tested, the ground suits; list cleared (or untouched)
    OverlapAccepted = 1,  // every overlapping structure's owner was accepted; all of them listed
    OverlapRejected = 2,  // an owner was rejected; the plain check lists all, the buffered one ends with it
    GroundInvalid = 3,    // a voxel under the footprint is blocked or lava, or offers none of the mask's layers
};

// Answers true when the placement may overlap this owner entity.
using PlacementPredicate = std::function<bool(void* owner)>;

// `box` in planet coordinates, its third axis up and its third half extent
// the half height. `layerMask` holds the WorldLayer bits the structure may
// stand on. With `fullTest` clear the ground is never looked at. With
// `ignoreLayerMismatch` set, voxels offering none of the mask's layers pass;
// blocked and lava voxels still fail.
StructurePlacementResult verifyStructurePlacement(nav::NavWorld& world, const ky::OBB& box, int32_t layerMask,
                                                  PlacementPredicate predicate, std::vector<DynamicObj*>& overlaps,
                                                  bool fullTest, bool ignoreLayerMismatch);

// The ground under `box`'s footprint (when `testGround` is set; a mask of
// exactly Air or Orbital always passes), then the overlaps of `bufferedBox`
// as it is. GroundInvalid leaves `overlaps` untouched.
StructurePlacementResult verifyStructurePlacementWithBuffer(nav::NavWorld& world, const ky::OBB& box,
                                                            const ky::OBB& bufferedBox, int32_t layerMask,
                                                            PlacementPredicate predicate,
                                                            std::vector<DynamicObj*>& overlaps, bool testGround);

}  // namespace qvent

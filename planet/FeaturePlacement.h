// Structures that must stand on a feature (an extractor on a metal spot): the
// spec's feature_requirements name the feature types, and a footprint is
// placeable only over a feature of one of them.
//
// - verifyStructurePlacementWithFeature, the placement check of such a
//   structure. A feature counts when a leaf of the feature tree whose mask
//   shares a bit with the requirements meets the footprint's bounding sphere
//   (centre, radius |half extents|). A structure on the water (a WaterSurface
//   voxel under the centre and WaterSurface in its spawn layers) also finds
//   one straight below: the tree is probed along the planet's radius from
//   `minGroundRadius` to `waterRadius`. No feature: GroundInvalid.
//   Then the structures over the footprint: with `fullTest` the navigation
//   placement test (ground and overlaps), without it overlaps only. Each
//   overlapping structure's owner is asked in list order: ignorable makes
//   the answer OverlapAccepted (unless a later one blocks), blocking ends it
//   at OverlapRejected, owners answering false to both do not count.
//   Requirements of 0 never find a feature.
// - collectFeaturePlacements, the sites of an area build of such a
//   structure: one Spot target per matching feature inside the area, at the
//   feature's position (a feature below `waterRadius` raised along its
//   direction to it), turned so that the feature's own up axis follows the
//   ground the vertical probe hits, and kept when the check above answers
//   Valid or OverlapAccepted. Features come in the tree's order.
//
// Both return qvent::StructurePlacementResult values. The feature tree's leaf
// data are the caller's features; collectFeaturePlacements reads their pose
// through a callback (or, in the template form, T::position() and
// T::orientation()). The callbacks are taken by value; the overlap list
// belongs to the caller and holds the overlapping structures afterwards.
//
// No state; reads the navigation world, its voxels, the physics world's body
// tree and collision geometry, and the feature tree (each query counts
// itself on its tree, which then refuses changes). The thread that owns the
// planet at the time: the sim's, or the AI's.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ky/Quat.h"
#include "ky/Vec.h"
#include "planet/StructurePlacement.h"
#include "trelproto/records/TargetMessage.h"
#include "vorl/geometry/OBB.h"
#include "vorl/geometry/SwizzleTree.h"

class DynamicObj;
class UnitSpec;

namespace nav {
class NavWorld;
}

namespace qvent {

// True when an overlapping structure's owner does not keep the structure
// from standing there (the sim: a dead unit, whose wreck is reclaimed first).
using PlacementIgnorable = std::function<bool(void* owner)>;
// True when the owner blocks a structure of `spec` for the army `armyId`.
using PlacementBlocking = std::function<bool(void* owner, uint32_t armyId, const UnitSpec& spec)>;

// Where a feature of the tree stands: planet coordinates, and the rotation
// whose local +z is the feature's up.
struct FeaturePose {
    ky::Vec3<float> position;
    ky::Quat<float> orientation;
};
using FeaturePoseOf = std::function<FeaturePose(const void* feature)>;

// `footprint` in planet coordinates, its third axis up. `minGroundRadius` is
// the planet's lowest ground radius now, `waterRadius` 0 without water.
StructurePlacementResult verifyStructurePlacementWithFeature(
    nav::NavWorld& world, const ky::OBB& footprint, const UnitSpec& spec, const ky::SwizzleTreeCore& features,
    float minGroundRadius, float waterRadius, uint32_t armyId, PlacementIgnorable ignorable,
    PlacementBlocking blocking, std::vector<DynamicObj*>& overlaps, bool fullTest);

// Appends the sites to `out`. `area` is a Sphere, Rect or Line target (any
// other kind is read as a point reached within the footprint's bounding
// radius); `halfExtents` are the structure's footprint half extents.
void collectFeaturePlacements(nav::NavWorld& world, const TargetMessage& area, const ky::Vec3<float>& halfExtents,
                              const UnitSpec& spec, const ky::SwizzleTreeCore& features, const FeaturePoseOf& poseOf,
                              float waterRadius, float maxSurfaceRadius, float minGroundRadius, uint32_t armyId,
                              uint32_t planetId, PlacementIgnorable ignorable, PlacementBlocking blocking,
                              std::vector<TargetMessage>& out);

template <class T>
void collectFeaturePlacements(nav::NavWorld& world, const TargetMessage& area, const ky::Vec3<float>& halfExtents,
                              const UnitSpec& spec, const ky::SwizzleTree<T>& features, float waterRadius,
                              float maxSurfaceRadius, float minGroundRadius, uint32_t armyId, uint32_t planetId,
                              PlacementIgnorable ignorable, PlacementBlocking blocking, std::vector<TargetMessage>& out)
{
    const FeaturePoseOf poseOf = [](const void* feature) {
        const T* f = static_cast<const T*>(feature);
        return FeaturePose{f->position(), f->orientation()};
    };
    collectFeaturePlacements(world, area, halfExtents, spec, features.core(), poseOf, waterRadius, maxSurfaceRadius,
                             minGroundRadius, armyId, planetId, std::move(ignorable), std::move(blocking), out);
}

}  // namespace qvent

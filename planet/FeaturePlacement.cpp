/*
 * Finds where a structure that needs a certain kind of feature under it can stand inside an area
 * target. The collector takes candidate features from the tree with a coarse box, then narrows
 * them by the exact area test, a cast for the ground's slope and the placement check. That check
 * can also be called alone: it first asks for a matching feature, then for free ground, and lets
 * the two predicates decide about overlapping objects. Accepted sites are appended to the caller's
 * list as spot targets; rejected ones leave no trace there.
 */
#include "planet/FeaturePlacement.h"

#include <cmath>
#include <utility>

#include "ky/Probe.h"
#include "nav/NavWorld.h"
#include "nav/path/StructurePlacement.h"
#include "nav/path/StructureQueries.h"
#include "nav/path/Voxel.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/GroundBox.h"
#include "specs/UnitSpec.h"
#include "vorl/geometry/GeometricTests.h"
#include "vorl/geometry/Sphere.h"

namespace qvent {

namespace {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

constexpr float kGuard = 1.1754944e-38f;  // FLT_MIN: a zero vector normalises to zero
// With ground between 480 and 520 the cast runs from 525 down to 475, so that terrain lying
// exactly at either limit is still crossed.
constexpr float kProbeMargin = 5.0f;      // above the highest and below the lowest ground
constexpr float kLineTolerance = 0.0001f;  // on squared distances to a line target

// The tree's leaves store their masks with bit 31 set, and a query mask with
// bit 31 matches every leaf: requirements never do that.
uint32_t requirementMask(const UnitSpec& spec) { return uint32_t(spec.feature_requirements) & 0x7fffffffu; }

V3 direction(const V3& p) { return p * (1.0f / (ky::length(p) + kGuard)); }

// The feature's local +z in planet space.
V3 upAxis(const Q& q)
{
    // The third column of the quaternion's rotation matrix, which holds for unit quaternions only.
    // The identity gives (0, 0, 1).
    return {2 * (q.x * q.z + q.w * q.y), 2 * (q.y * q.z - q.w * q.x), 1 - 2 * (q.x * q.x + q.y * q.y)};
}

// Null without a navigation state. The collector then finds no geometry and adds no site, while
// the quick test in the placement check finds no overlap.
PhysicsWorld* physicsOf(nav::NavWorld& world) { return world.state ? world.state->physicsWorld : nullptr; }

// The box the features of an area are looked for in: it covers every
// position the area accepts.
ky::AABB queryRegion(const TargetMessage& area, float reach)
{
    // Sphere and Rect regions are not widened, because areaAccepts wants the site itself inside
    // them. Lines and single points accept sites up to `reach` away, so their boxes grow by it on
    // each side.
    TargetPayload data = area.data;
    ky::AABB box = ky::AABB::empty();
    switch (data.kind()) {
    case TargetType::Sphere: {
        const float r = data.radius();
        box.extend(area.position - V3{r, r, r});
        box.extend(area.position + V3{r, r, r});
        return box;
    }
    case TargetType::Rect:
        return orientedBox(area.position, data.bounds(), area.orientation).bounds();
    case TargetType::Line:
        box.extend(area.position);
        box.extend(data.endPoint());
        break;
    default:
        box.extend(area.position);
        break;
    }
    box.min = box.min - V3{reach, reach, reach};
    box.max = box.max + V3{reach, reach, reach};
    return box;
}

// Whether a site at p lies in the area, by the area's kind.
bool areaAccepts(const TargetMessage& area, const V3& p, float reach)
{
    // The comparisons differ at the edge: a sphere or point target leaves out a site exactly on
    // its limit, so a sphere of radius 0 accepts nothing. A line includes it, with a small
    // tolerance: a reach of 5 allows a squared distance of 25.0001.
    TargetPayload data = area.data;
    switch (data.kind()) {
    case TargetType::Sphere: {
        const float r = data.radius();
        return ky::lengthSquared(p - area.position) < r * r;
    }
    case TargetType::Rect:
        return orientedBox(area.position, data.bounds(), area.orientation).contains(p);
    case TargetType::Line: {
        V3 c;
        vorl::closestPointOnSegment(c, p, area.position, data.endPoint());
        return ky::lengthSquared(p - c) <= reach * reach + kLineTolerance;
    }
    default:
        return ky::lengthSquared(p - area.position) < reach * reach;
    }
}

}  // namespace

StructurePlacementResult verifyStructurePlacementWithFeature(
    nav::NavWorld& world, const ky::OBB& footprint, const UnitSpec& spec, const ky::SwizzleTreeCore& features,
    float minGroundRadius, float waterRadius, uint32_t armyId, PlacementIgnorable ignorable,
    PlacementBlocking blocking, std::vector<DynamicObj*>& overlaps, bool fullTest)
{
    static const uint32_t zone = probe::registerZoneName("qvent::verifyStructurePlacementWithFeature");
    static const uint32_t testZone = probe::registerZoneName(
        "qvent::verifyStructurePlacementWithFeature verifyStructurePlacementWithFeature->structurePlacementTest()");
    static const uint32_t overlapZone = probe::registerZoneName(
        "qvent::verifyStructurePlacementWithFeature verifyStructurePlacementWithFeature->findOverlappingStructures()");
    probe::ScopedZone scope(zone);

    const uint32_t mask = requirementMask(spec);
    const V3 centre = footprint.center;
    // The sphere encloses the whole footprint, corners included: half extents (3, 4, 12) search
    // within 13 of the centre.
    bool found = !features.empty() && features.anyInSphere(ky::Sphere{centre, ky::length(footprint.halfExtents)}, mask);
    if (!found) {
        // A structure on the water stands over a feature on the sea floor:
        // look along the planet's radius, down to the lowest ground.
        const nav::Voxel* voxel = world.findVoxel(centre);
        // No voxel at the centre counts as no layers, which rules out the search below the water.
        const uint32_t voxelLayers = voxel ? voxel->getWorldLayerMask() : 0;
        if ((voxelLayers & WL_WaterSurface) && (spec.spawn_layers & WL_WaterSurface) && !features.empty()) {
            const V3 u = direction(centre);
            found = features.anyOnSegment(u * minGroundRadius, u * waterRadius, mask);
        }
    }
    // Without a feature no structure test runs, and `overlaps` keeps what it held before the call.
    if (!found)
        return GroundInvalid;

    uint8_t code = nav::kPlacementOk;
    if (fullTest) {
        probe::ScopedZone inner(testZone);
        code = nav::testStructurePlacement(world, overlaps, spec.spawn_layers, footprint, false);
    } else {
        // The quick test looks at overlapping structures alone. Its code is therefore either free
        // or overlapping, and the GroundInvalid further down can come only from the full test.
        probe::ScopedZone inner(overlapZone);
        overlaps.clear();
        PhysicsWorld* physics = physicsOf(world);
        if (physics && nav::findOverlappingStructures(*physics, overlaps, footprint))
            code = nav::kPlacementOverlap;
    }
    if (code == nav::kPlacementOk)
        return Valid;
    if (code != nav::kPlacementOverlap)
        return GroundInvalid;

    // One blocking owner rejects the site wherever it stands in the list, but `ignorable` is asked
    // first, so an owner that satisfies both does not block. An overlap that satisfies neither
    // changes nothing: if all are of that kind, the result stays Valid.
    StructurePlacementResult result = Valid;
    for (DynamicObj* obj : overlaps) {
        void* owner = obj->owner();
        if (ignorable(owner))
            result = OverlapAccepted;
        else if (blocking(owner, armyId, spec))
            return OverlapRejected;
    }
    return result;
}

void collectFeaturePlacements(nav::NavWorld& world, const TargetMessage& area, const ky::Vec3<float>& halfExtents,
                              const UnitSpec& spec, const ky::SwizzleTreeCore& features, const FeaturePoseOf& poseOf,
                              float waterRadius, float maxSurfaceRadius, float minGroundRadius, uint32_t armyId,
                              uint32_t planetId, PlacementIgnorable ignorable, PlacementBlocking blocking,
                              std::vector<TargetMessage>& out)
{
    const float reach = ky::length(halfExtents);
    // Taken out of the tree first: the checks below query it again.
    std::vector<const void*> candidates;
    // The callback captures nothing and receives the vector through the context pointer. The box
    // is only a first cut; areaAccepts decides below.
    features.queryBox(
        queryRegion(area, reach),
        [](void* context, void* data) {
            static_cast<std::vector<const void*>*>(context)->push_back(data);
            return true;
        },
        &candidates, requirementMask(spec));
    if (candidates.empty())
        return;

    PhysicsWorld* physics = physicsOf(world);
    const CollisionGeometry* geometry = physics ? physics->collisionGeometry.get() : nullptr;
    // A deep-water structure has to be able to meet the water surface on the way down, not just
    // the sea floor.
    const int32_t castLayers =
        spec.spawn_layers & WL_DeepWater ? spec.spawn_layers | WL_WaterSurface : spec.spawn_layers;
    const bool fullTest = !spec.feature_snap_ignores_pathability;
    std::vector<DynamicObj*> overlaps;
    for (const void* feature : candidates) {
        const FeaturePose pose = poseOf(feature);
        V3 p = pose.position;
        // A submerged feature gets its site on the water above it: at radius 480 under water at
        // 500, p moves out to 500. This must precede areaAccepts, which judges the final site, and
        // it is why the placement check searches down to the sea floor.
        if (ky::length(p) < waterRadius)
            p = direction(p) * waterRadius;
        if (!areaAccepts(area, p, reach))
            continue;
        if (!geometry)
            continue;
        const V3 u = direction(p);
        // The hit supplies only the slope, and proof that suitable ground exists on this radius;
        // the site stays at p and does not move to the hit point.
        const SegmentHitResult hit = geometry->segmentHitTest(
            {u * (maxSurfaceRadius + kProbeMargin), u * (minGroundRadius - kProbeMargin)}, castLayers, false, false);
        if (!hit.mesh)
            continue;
        // A hit without a triangle has no slope to offer, so the structure stands upright along
        // the planet's radius.
        const V3 normal = hit.triangle ? hit.triangle->normal : u;
        // The shortest turn from the feature's up axis to the normal is applied after the
        // feature's own rotation, which keeps its heading. The order matters because both
        // directions are in planet space. Normalising removes rounding drift from the product.
        const Q orientation = (Q::fromTo(upAxis(pose.orientation), normal) * pose.orientation).normalized();
        const StructurePlacementResult result =
            verifyStructurePlacementWithFeature(world, orientedBox(p, halfExtents, orientation), spec, features,
                                                minGroundRadius, waterRadius, armyId, ignorable, blocking, overlaps,
                                                fullTest);
        // An accepted overlap is still a site; the caller gets no sign of which of the two answers
        // it was.
        if (result != Valid && result != OverlapAccepted)
            continue;
        TargetMessage site;
        site.planetId = planetId;
        site.position = p;
        site.orientation = orientation;
        site.data.setSpot();
        out.push_back(site);
    }
}

}  // namespace qvent

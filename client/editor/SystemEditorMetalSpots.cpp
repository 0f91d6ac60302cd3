// An editor planet's metal spots placed by hand: each spot must stay a legal
// extractor site on the planet's navigation data (on usable ground, clear
// of structures and of the other spots), so a list is accepted or refused
// as a whole.
#include <algorithm>
#include <cmath>
#include <vector>

#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorWorld.h"
#include "ky/Log.h"
#include "nav/NavWorld.h"
#include "nav/path/StructurePlacement.h"
#include "nav/path/StructureQueries.h"
#include "nav/path/Voxel.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/GroundBox.h"
#include "planet/PlanetBP.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "specs/FeatureSpec.h"
#include "specs/SpecCallbacks.h"
#include "vorl/resources/SpecLib.h"

namespace client {

namespace {

using V = ky::Vec3<float>;

// Compared squared and strictly, so a spot exactly 5 units from the point stays.
constexpr float kRemoveDistance = 5.0f;

// Null when the parameters, their archetype or the spec library is missing, so callers must check
// before reading the placement size.
const FeatureSpec* metalSpotSpec(const SystemEditorWorld& world, const PlanetBP* params)
{
    const PlanetArchetypeSpec* archetype = params ? params->archetype : nullptr;
    if (!archetype || !world.specLibrary)
        return nullptr;
    return loadSpec<FeatureSpec>(*world.specLibrary, archetype->metalSpotSpec, nullptr);
}

}  // namespace

// Candidates are tested in list order against those already accepted, so of two that overlap the
// earlier stays and the later is dropped. The result is never longer than the input, which lets
// addMetalSpot detect a refusal by comparing sizes. A missing spec or missing navigation data
// gives an empty list, the same as when every candidate fails.
std::vector<ky::Vec3<float>> SystemEditorPlanet::validateMetalSpots(const std::vector<ky::Vec3<float>>& candidates) const
{
    const FeatureSpec* spec = metalSpotSpec(world, params.get());
    if (!spec) {
        KY_LOG(Error) << "client::SystemEditorPlanet::validateMetalSpots" << " Unable to load metal spot spec.";
        return {};
    }
    if (!navWorld || !navPhysicsWorld || !navPhysicsWorld->collisionGeometry) {
        KY_LOG(Info) << "validateMetalSpotsOnPlanet" << " nav::NavWorld cannot be null";
        return {};
    }
    const V half = spec->placement_size * 0.5f;
    const float h2 = ky::dot(half, half);
    // The negated comparison also catches NaN, which a plain h2 <= 0 would let through.
    if (!(h2 > 0) || !std::isfinite(h2)) {
        KY_LOG(Info) << "validateMetalSpotsOnPlanet" << " Unable to find a valid metal spot placement size.";
        return {};
    }
    // Half the diagonal of a square on the longer side, plus a margin of 1, so the box covers the
    // site however it is turned about the ground normal. Half sizes of 3 and 2 give 3 * 1.414 + 1,
    // about 5.24, on both axes.
    const float a = std::max(half.x, half.y) * 1.4142135f + 1;
    const V boxHalf{a, a, half.z};
    // The ray starts 5 units above the highest surface, so that it meets the ground from outside
    // on its way to the centre.
    const float start = maxSurfaceRadius() + 5, snap = waterSurfaceRadius();
    const CollisionGeometry& geometry = *navPhysicsWorld->collisionGeometry;
    std::vector<ky::OBB> accepted;
    std::vector<DynamicObj*> overlaps;
    std::vector<V> out;
    for (const V& c : candidates) {
        const float length = ky::length(c);
        if (!(length > 0) || !std::isfinite(length))
            continue;
        // Only the direction of a candidate counts here; its own height is ignored and the ray
        // finds the ground.
        const V d = c * (1 / length);
        const SegmentHitResult hit = geometry.segmentHitTest({d * start, V{0, 0, 0}}, WL_LandHorizontal | WL_Seafloor,
                                                             false, true);
        if (!hit.mesh)
            continue;
        const V normal = hit.triangle ? hit.triangle->normal : d;
        const ky::OBB box = qvent::orientedBox(hit.point, boxHalf, ky::Quat<float>::fromToUnit(V{0, 0, 1}, normal));
        // Spots are compared by their boxes on the ground, even where the test box below is moved
        // to the water surface.
        if (std::any_of(accepted.begin(), accepted.end(), [&](const ky::OBB& b) { return b.overlaps(box); }))
            continue;
        // Over the sea floor the extractor stands on the water.
        ky::OBB test = box;
        const nav::Voxel* voxel = navWorld->findVoxel(hit.point);
        if (voxel && (voxel->getWorldLayerMask() & WL_Seafloor))
            test.center = d * snap;
        const ky::OBB footprint = nav::makePlacementFootprint(test);
        if (nav::findOverlappingStructures(*navPhysicsWorld, overlaps, footprint) ||
            nav::getFootprintLayers(*navWorld, footprint, WL_AnyHorizontalGroundOrWaterSurface, false) !=
                nav::kPlacementOk)
            continue;
        accepted.push_back(box);
        // The point goes back as it was given, not as the ground hit, so validating a list again
        // does not shift its spots.
        out.push_back(c);
    }
    return out;
}

// Works on a copy of the list and swaps it in only if everything passes. An older spot that has
// become illegal therefore blocks the addition too.
void SystemEditorPlanet::addMetalSpot(const ky::Vec3<float>& point, bool mirror)
{
    if (!editingMetalSpots)
        return;
    std::vector<V> candidates = metalSpots;
    candidates.push_back(point);
    if (mirror) {
        const FeatureSpec* spec = metalSpotSpec(world, params.get());
        if (!spec) {
            KY_LOG(Error) << "client::SystemEditorPlanet::addMetalSpot" << " Unable to load metal spot spec.";
            return;
        }
        const V half = spec->placement_size * 0.5f;
        if (!(ky::dot(half, half) > 0)) {
            KY_LOG(Info) << "client::SystemEditorPlanet::addMetalSpot"
                         << " Unable to find a valid metal spot placement size.";
            return;
        }
        const float r = std::max(half.x, half.y);
        const V m{point.x, point.y, -point.z};
        // The two points lie 2 * |z| apart. With r = 4, z = 1.5 gives 9 against 16 and no mirror
        // is added, while z = 3 gives 36 and it is.
        if (!(r * r > ky::dot(point - m, point - m)))
            candidates.push_back(m);
    }
    std::vector<V> accepted = validateMetalSpots(candidates);
    if (accepted.size() == candidates.size())
        metalSpots = std::move(accepted);
}

void SystemEditorPlanet::removeMetalSpot(const ky::Vec3<float>& point, bool mirror)
{
    if (!editingMetalSpots)
        return;
    auto removeNear = [&](const V& at) {
        metalSpots.erase(std::remove_if(metalSpots.begin(), metalSpots.end(),
                                        [&](const V& s) {
                                            const V d = s - at;
                                            return ky::dot(d, d) < kRemoveDistance * kRemoveDistance;
                                        }),
                         metalSpots.end());
    };
    removeNear(point);
    // The mirrored place is searched on its own, so spots there go even if they were not added as
    // a pair.
    if (mirror)
        removeNear({point.x, point.y, -point.z});
}

void SystemEditorPlanet::setMetalSpotEditing(bool on)
{
    editingMetalSpots = on;
    // Set when editing is switched off as well, and before the early return, so generation leaves
    // even an unvalidated list alone.
    metalSpotsFixed = true;
    // Spots that no longer pass go; when nothing can be validated (no
    // spec or no navigation data yet) the list stays as it is rather than
    // being lost.
    if (!navWorld || !metalSpotSpec(world, params.get()))
        return;
    metalSpots = validateMetalSpots(metalSpots);
}

}  // namespace client

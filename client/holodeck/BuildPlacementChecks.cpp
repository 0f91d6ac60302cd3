// The placement checks of a structure's box against a planet's features,
// units and planned structures (client/holodeck/BuildPlacementChecks.h).
#include "client/holodeck/BuildPlacementChecks.h"

#include <algorithm>
#include <cmath>

#include "client/entities/ClientFeature.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "client/view/BuildingPreview.h"
#include "client/view/PlacementGeometry.h"
#include "ky/CriticalSection.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "specs/FeatureSpec.h"
#include "specs/UnitSpec.h"
#include "specs/UnitType.h"

namespace client {

namespace {

// The sphere against the box: the box's nearest point to the centre.
bool sphereMeetsBox(const ky::Vec3<float>& centre, float radius, const ky::OBB& box)
{
    // The offset is projected on each box axis and clamped to the half extent, which needs
    // unit-length, perpendicular axes. With a half extent of 2 and an offset of 5 along one axis,
    // t is 2 and a distance of 3 remains.
    const ky::Vec3<float> d = centre - box.center;
    ky::Vec3<float> nearest = box.center;
    for (int i = 0; i < 3; ++i) {
        const float t = std::clamp(ky::dot(d, box.axes[i]), -box.halfExtents[i], box.halfExtents[i]);
        nearest = nearest + box.axes[i] * t;
    }
    // Touching counts as meeting, and a centre inside the box has distance 0, so it meets the box
    // even with radius 0.
    return ky::lengthSquared(centre - nearest) <= radius * radius;
}

ClientUnit* unitOf(ClientEntity* entry) { return entry ? entry->asUnit() : nullptr; }

// Reads the spec without a null test, so callers must rule out a unit without one first.
bool isLiveStructure(const ClientUnit& unit)
{
    return unit.getSpec()->unit_types.contains(UnitType::Structure) && unit.unitState().health > 0;
}

// The exception every pending check shares.
bool sameSpecOnFeatures(const PlacementCheck& check, const BuildingPreview& entry)
{
    // The feature test comes first because it also proves check.spec is not null before its id is
    // read.
    return check.hasFeatureRequirements() && entry.getSpecPath() == check.spec->id;
}

}  // namespace

// Keeps a pointer to the spec, not a copy, so the spec must outlive the check.
PlacementCheck PlacementCheck::of(const UnitSpec& spec, const ky::Vec3<float>& centre,
                                  const ky::Quat<float>& orientation, int32_t playerArmyIndex)
{
    PlacementCheck check;
    check.box = placement::boxAt(centre, placement::halfExtentsOf(spec), orientation);
    check.spec = &spec;
    check.playerArmyIndex = playerArmyIndex;
    return check;
}

bool PlacementCheck::isReplaceable(const std::string& specPath) const
{
    return spec && spec->replaceable_units.count(specPath) != 0;
}

bool PlacementCheck::hasFeatureRequirements() const { return spec && spec->feature_requirements != 0; }

// On false, out is left untouched. placement_size is the full size, hence the halving.
bool featureBox(const ClientFeature& feature, ky::OBB& out)
{
    const FeatureSpec* spec = feature.getSpec();
    if (!spec)
        return false;
    out = placement::boxAt(feature.featureState().pos, spec->placement_size * 0.5f, feature.featureState().orient);
    return true;
}

bool unitBox(const ClientUnit& unit, ky::OBB& out)
{
    const ClientUnitSpec* spec = unit.getSpec();
    if (!spec)
        return false;
    out = placement::boxAt(unit.worldPosition(), placement::halfExtentsOf(*spec), unit.worldOrientation());
    return true;
}

// Gives a bounding sphere for a living, unfinished titan; centre and radius are written only when
// the answer is true.
bool titanUnderConstruction(const ClientUnit& unit, ky::Vec3<float>& centre, float& radius)
{
    const ClientUnitSpec* spec = unit.getSpec();
    if (!spec || !spec->unit_types.contains(UnitType::Titan) || !(unit.unitState().built_frac < 1) ||
        !(unit.unitState().health > 0))
        return false;
    centre = unit.worldPosition();
    // A box shape takes half the diagonal of its x and y bounds, ignoring z: 6 by 8 gives 5.
    // Without physics the radius is 0, which reduces the later sphere test to a point.
    if (spec->physics && spec->physics->shape == PS_Box)
        radius = 0.5f * std::sqrt(spec->mesh_bounds.x * spec->mesh_bounds.x + spec->mesh_bounds.y * spec->mesh_bounds.y);
    else
        radius = spec->physics ? spec->physics->radius : 0.0f;
    return true;
}

// ---- Features ------------------------------------------------------------------------------

bool featureOverlapFlag(const PlacementCheck& check, ClientEntity* entry, PlacementFindings& found)
{
    ClientFeature* feature = entry ? entry->asFeature() : nullptr;
    ky::OBB box;
    if (!feature || !featureBox(*feature, box) || !box.overlaps(check.box))
        return true;
    found.overFeature = true;
    return false;
}

// Makes the same test as featureOverlapFlag but reports it as text in desc, leaving overFeature
// alone.
bool featureWarning(const PlacementCheck& check, ClientEntity* entry, PlacementFindings& found)
{
    ClientFeature* feature = entry ? entry->asFeature() : nullptr;
    ky::OBB box;
    if (!feature || !featureBox(*feature, box) || !box.overlaps(check.box))
        return true;
    found.desc = "feature warning";
    return false;
}

// Returns true for every entry, since a later feature may be nearer. It keeps the nearest one on
// which the structure would not be blocked.
bool nearestFeature(const PlacementCheck& check, ClientEntity* entry, NearestFeatureSearch& search)
{
    ClientFeature* feature = entry ? entry->asFeature() : nullptr;
    if (!feature || !search.planet)
        return true;
    const ky::Vec3<float> position = feature->featureState().pos;
    const float d = ky::lengthSquared(position - check.box.center);
    // Cheap distance test before the tree query below; at equal distance the earlier feature
    // stays.
    if (!(d < search.bestDistanceSquared))
        return true;
    ky::OBB box;
    const bool overlaps = featureBox(*feature, box) && box.overlaps(check.box);
    // The limit, measured from the origin, applies only to features the box does not already
    // overlap.
    if (!overlaps && ky::length(position) > search.limitRadius)
        return true;
    // Set before the structure test, so it names the last feature tried even if that one is then
    // rejected; chosen holds the accepted one.
    search.candidate = position;
    // The placement box standing on the feature, against the structures.
    PlacementCheck moved = check;
    moved.box.center = position;
    PlacementFindings found;
    {
        ky::CriticalSectionLock guard(search.planet->lock);
        search.planet->spatialTree.queryBox(
            moved.box.bounds(), [&](ClientEntity* e) { return structureBlockWithReplacement(moved, e, found); },
            ~0u);
    }
    // The best distance shrinks only on success, so a blocked feature at squared distance 4 does
    // not hide a free one at 9.
    if (found.ok) {
        search.bestDistanceSquared = d;
        search.chosen = feature;
        search.found = found;
    }
    return true;
}

// ---- Units ---------------------------------------------------------------------------------

bool structureBlockWithReplacement(const PlacementCheck& check, ClientEntity* entry, PlacementFindings& found,
                                   bool validation)
{
    ClientUnit* unit = unitOf(entry);
    if (!unit)
        return true;
    // A unit without a spec cannot be judged, so it blocks. This must come before isLiveStructure,
    // which reads the spec.
    if (!unit->getSpec()) {
        found.ok = false;
        return false;
    }
    if (!isLiveStructure(*unit))
        return true;
    ky::OBB box;
    unitBox(*unit, box);
    const bool overlaps = box.overlaps(check.box);
    // Only validation lets a structure pass for not overlapping. Otherwise each live structure
    // handed in must be the player's own and replaceable, even if the boxes do not meet.
    if (validation && !overlaps)
        return true;
    if (!check.isReplaceable(unit->unitState().specid) || !check.isOwn(unit->armyIndex())) {
        found.ok = false;
        return false;
    }
    // Validation accepts a replacement without recording it. Otherwise the box is noted, and a
    // later overlapping structure overwrites an earlier one.
    if (!validation && overlaps) {
        found.replacedBox = box;
        found.replacing = true;
    }
    return true;
}

// The strict form of the test above: an overlapping live structure blocks even when it is the
// player's own and replaceable.
bool structureBlock(const PlacementCheck& check, ClientEntity* entry, PlacementFindings& found)
{
    ClientUnit* unit = unitOf(entry);
    if (!unit)
        return true;
    if (!unit->getSpec()) {
        found.ok = false;
        return false;
    }
    ky::OBB box;
    if (!isLiveStructure(*unit) || !unitBox(*unit, box) || !box.overlaps(check.box))
        return true;
    found.ok = false;
    return false;
}

// Tests the titan's sphere instead of its box and does not look at its army, so another player's
// unfinished titan blocks too.
bool titanBlock(const PlacementCheck& check, ClientEntity* entry, bool& valid)
{
    ClientUnit* unit = unitOf(entry);
    ky::Vec3<float> centre;
    float radius = 0;
    if (!unit || !titanUnderConstruction(*unit, centre, radius) || !sphereMeetsBox(centre, radius, check.box))
        return true;
    valid = false;
    return false;
}

// ---- Pending structures ----------------------------------------------------------------------

bool pendingOverlapFlag(const PlacementCheck& check, const BuildingPreview* entry, PlacementFindings& found)
{
    if (!entry || sameSpecOnFeatures(check, *entry) || !entry->getBox().overlaps(check.box))
        return true;
    found.pendingOverlap = true;
    return false;
}

// Never ends the walk, so all matching plans are gathered. The list holds plain pointers, usable
// only while the previews live.
bool pendingCollect(const PlacementCheck& check, const BuildingPreview* entry, PlacementFindings& found)
{
    if (entry && !sameSpecOnFeatures(check, *entry) && entry->getBox().overlaps(check.box) &&
        check.isOwn(entry->getArmyIndex()))
        found.pending.push_back(entry);
    return true;
}

// Plans of other armies do not block, nor do the player's own replaceable ones or those under the
// shared feature exception.
bool pendingBlock(const PlacementCheck& check, const BuildingPreview* entry, bool& valid)
{
    if (!entry || !check.isOwn(entry->getArmyIndex()) || !entry->getBox().overlaps(check.box) ||
        check.isReplaceable(entry->getSpecPath()) || sameSpecOnFeatures(check, *entry))
        return true;
    valid = false;
    return false;
}

// Applies the same conditions as pendingBlock with the overlap tested before the army; the verdict
// for an entry is the same.
bool pendingBlockOverlapFirst(const PlacementCheck& check, const BuildingPreview* entry, bool& valid)
{
    if (!entry || !entry->getBox().overlaps(check.box) || !check.isOwn(entry->getArmyIndex()) ||
        check.isReplaceable(entry->getSpecPath()) || sameSpecOnFeatures(check, *entry))
        return true;
    valid = false;
    return false;
}

// ---- The fix-up's answer -------------------------------------------------------------------

ky::Json BuildLocationResult::toJson() const
{
    ky::Json out = ky::Json::makeObject();
    out.set("ok", ky::Json(ok));
    if (!desc.empty())
        out.set("desc", ky::Json(desc));
    out.set("pos", ky::Json(pos));
    // A failed result still carries pos but no orient, so readers must look at ok before using the
    // orientation.
    if (ok)
        out.set("orient", ky::Json(orient));
    return out;
}

// Appending in the destructor writes one entry on every way out of the writer's scope, with
// whatever result holds by then; the array must still exist at that point.
BuildLocationResultWriter::~BuildLocationResultWriter() { array.push_back(result.toJson()); }

}  // namespace client

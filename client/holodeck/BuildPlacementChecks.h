// The checks a structure's placement box goes through against what already
// stands on its planet: the features, the units and the player's own
// planned structures (the ghosts of the planet's preview tree). Each check
// is a predicate the caller hands to one of the planet's spatial trees: the
// tree calls it for every entry whose box meets the query region, and it
// returns true to go on with the walk or false to stop it. What a check
// finds goes into the caller's PlacementFindings; which region each caller
// queries and in which order it runs the checks are the caller's (the
// view's placement preview, its build-order validation and the pages'
// build-location fix-up).
//
//   PlacementCheck check = PlacementCheck::of(spec, position, orientation, playerArmy);
//   PlacementFindings found;
//   planet.featureTree.queryBox(check.box.bounds(),
//       [&](ClientEntity* e) { return featureWarning(check, e, found); }, ~0u);
//
// The fix-up's answer per location is a BuildLocationResult, written once
// on every exit path by a BuildLocationResultWriter.
//
// The pages' build-location fix-up (client/view/ClientViewFixup.cpp) runs
// nearestFeature, featureWarning, titanBlock and the result record. The
// build-order validation, each copy of an area build in the view's area
// preview (client/view/ClientViewBuild.cpp), runs pendingBlock and
// structureBlockWithReplacement (validation form) for a spec with
// replaceable units, else pendingBlockOverlapFirst and structureBlock, then
// featureOverlapFlag for its spot state. The view's single-ghost placement
// preview still runs its own forms of the feature, pending and titan
// checks inline.
//
// No check logs: the callers turn the findings into their own messages.
// Threads: the main thread; the trees count as enumerating while a check
// runs, so a check never changes a tree (nearestFeature's nested unit query
// takes the planet's lock, as the planet's entity trees want).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/Json.h"
#include "ky/Quat.h"
#include "ky/Vec.h"
#include "vorl/geometry/OBB.h"

class UnitSpec;

namespace client {

class BuildingPreview;
class ClientEntity;
class ClientFeature;
class ClientPlanet;
class ClientUnit;

// The structure being placed.
struct PlacementCheck {
    // Half extents: the spec's "placement_size" x and y, its "mesh_bounds"
    // z, each halved; axes from the orientation.
    static PlacementCheck of(const UnitSpec& spec, const ky::Vec3<float>& centre,
                             const ky::Quat<float>& orientation, int32_t playerArmyIndex);
    ky::OBB box;
    const UnitSpec* spec = nullptr;
    // The viewer's army index. Own is the same index, as the view's own
    // placement checks have it (a viewer without an army, -1, owns what
    // has none).
    int32_t playerArmyIndex = -1;

    bool isOwn(int32_t armyIndex) const { return armyIndex == playerArmyIndex; }
    bool isReplaceable(const std::string& specPath) const;
    bool hasFeatureRequirements() const;
};

// What the checks found; each check writes only its own fields.
struct PlacementFindings {
    bool ok = true;               // cleared by the blocks
    bool overFeature = false;     // feature overlap flag
    bool pendingOverlap = false;  // pending overlap flag
    std::string desc;             // "feature warning"
    // An own replaceable structure under the box (structure block with
    // replacement): its box.
    bool replacing = false;
    ky::OBB replacedBox;
    std::vector<const BuildingPreview*> pending;  // pending collect
};

// A feature's box: centre its sampled position, half of its spec's
// "placement_size", its orientation. False without a spec.
bool featureBox(const ClientFeature& feature, ky::OBB& out);
// A unit's box: centre its position (its world position when attached),
// half of its spec's "placement_size" x and y and "mesh_bounds" z, its
// orientation. False without a spec.
bool unitBox(const ClientUnit& unit, ky::OBB& out);
// A Titan still being built (built fraction below 1) and alive: its sphere,
// of its physics radius, or half its mesh bounds' x-y diagonal when its
// physics shape is a box. False for any other unit.
bool titanUnderConstruction(const ClientUnit& unit, ky::Vec3<float>& centre, float& radius);

// ---- Features (the planet's feature tree) ----
// Feature overlap flag: a feature box over the placement box sets
// overFeature and stops.
bool featureOverlapFlag(const PlacementCheck& check, ClientEntity* entry, PlacementFindings& found);
// Feature warning: the same test sets desc "feature warning" and stops;
// ok is the caller's to decide.
bool featureWarning(const PlacementCheck& check, ClientEntity* entry, PlacementFindings& found);

// Nearest feature (the fix-up's): the nearest feature that either meets the
// placement box or lies within `limitRadius` of the planet's centre and on
// whose position no structure blocks the box (structure block with
// replacement under the planet's lock, over the unit tree).
struct NearestFeatureSearch {
    ClientPlanet* planet = nullptr;
    float limitRadius = 0;
    float bestDistanceSquared = 3.4028235e38f;
    ky::Vec3<float> candidate{0, 0, 0};
    ClientFeature* chosen = nullptr;
    PlacementFindings found;  // of the chosen feature's nested walk
};
bool nearestFeature(const PlacementCheck& check, ClientEntity* entry, NearestFeatureSearch& search);

// ---- Units (the planet's entity tree) ----
// Structure block with replacement: a unit without a spec blocks; live
// Structures block unless own and listed in the placed spec's
// "replaceable_units", which are recorded as replaced where their box
// overlaps. With `validation` (the build-order validation) an own
// replaceable structure only lets the walk go on.
bool structureBlockWithReplacement(const PlacementCheck& check, ClientEntity* entry, PlacementFindings& found,
                                   bool validation = false);
// Structure block: a live Structure whose box overlaps, or a unit without a
// spec, clears ok and stops.
bool structureBlock(const PlacementCheck& check, ClientEntity* entry, PlacementFindings& found);
// Titan block: a titan under construction whose sphere meets the placement
// box clears `valid` (the view's placement-valid flag, or the fix-up's ok)
// and stops.
bool titanBlock(const PlacementCheck& check, ClientEntity* entry, bool& valid);

// ---- Pending structures (the planet's preview tree) ----
// The exception all of them share: a placed spec with feature requirements
// never minds a pending entry of the same spec.
// Pending overlap flag: an overlapping entry sets pendingOverlap and stops.
bool pendingOverlapFlag(const PlacementCheck& check, const BuildingPreview* entry, PlacementFindings& found);
// Pending collect: every overlapping own entry goes into `pending`.
bool pendingCollect(const PlacementCheck& check, const BuildingPreview* entry, PlacementFindings& found);
// Pending block (the view's and the validation's): an own overlapping entry
// that is not replaceable clears `valid` and stops.
bool pendingBlock(const PlacementCheck& check, const BuildingPreview* entry, bool& valid);
// The same with the overlap tested first, then ownership.
bool pendingBlockOverlapFirst(const PlacementCheck& check, const BuildingPreview* entry, bool& valid);

// ---- The fix-up's answer ----
// One location: "ok", "desc" when not empty, "pos", and "orient"
// (quaternion x, y, z, w) only when ok.
struct BuildLocationResult {
    bool ok = true;
    std::string desc;
    ky::Vec3<float> pos{0, 0, 0};
    ky::Quat<float> orient{0, 0, 0, 1};
    ky::Json toJson() const;
};
// Appends its result to the array when it goes out of scope, so that each
// location yields exactly one object whichever way its fix-up ends.
class BuildLocationResultWriter {
public:
    explicit BuildLocationResultWriter(ky::Json& array) : array(array) {}
    ~BuildLocationResultWriter();
    BuildLocationResultWriter(const BuildLocationResultWriter&) = delete;
    BuildLocationResultWriter& operator=(const BuildLocationResultWriter&) = delete;
    BuildLocationResult result;

private:
    ky::Json& array;
};

}  // namespace client

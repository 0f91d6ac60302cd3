// client::ClientView::fixupBuildLocations: the pages' build locations
// corrected to where the structure can stand. Per location, in order:
//   1. no "pos": "invalid location - no pos";
//   2. a point below the lowest ground is lifted to the planet's radius;
//   3. a ground structure (layer bits 0-3) snaps to the surface, a water
//      one (bits 4-6) to the water's radius;
//   4. the orientation is "orient", or up along the point's direction;
//   5. a structure that stands on features (a metal extractor) moves to
//      the nearest matching feature that nothing blocks ("no feature"
//      without one), or onto an own structure of a spec it replaces, and
//      the nav world's structure test decides ("hit structure");
//   6. any other: the structure test, with live neighbours the box snapped
//      beside them and set down on the ground ("not pathable, no fixup",
//      "no ground", "hit structure"), else the terrain's verdict ("not
//      pathable");
//   7. a planet the spec may not be built on: "invalid planet for spec";
//   8. while still ok: a feature under the box sets "feature warning", a
//      titan still being built around it clears ok.
// Each location's result object is written once, however it ends.
//
// Radii: the lowest and highest ground, the water's radius (the layer
// radius features and water structures stand at) and the second surface
// come from the planet's physics world; without one only the spec's
// radius is known and every location is "not pathable".
//
// Threads: the main thread (the pages' bindings).
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "client/entities/ClientFeature.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/holodeck/BuildPlacementChecks.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "client/view/PlacementGeometry.h"
#include "ky/JsonMath.h"
#include "ky/Log.h"
#include "nav/NavWorld.h"
#include "nav/path/NavStructure.h"
#include "nav/path/StructurePlacement.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/PlanetBP.h"
#include "specs/PlanetPropertyRestrictions.h"
#include "vorl/resources/SpecLib.h"

namespace client {

namespace {

// WorldLayer bits.
constexpr int32_t kGroundLayers = 0x0F, kWaterLayers = 0x70;
constexpr int32_t kAir = 128, kOrbital = 256;

// One location's fix-up: its spec, planet and radii.
struct Fixup {
    const ClientUnitSpec& spec;
    ClientPlanet& planet;
    placement::StructureIndex& structures;
    int32_t playerArmy = -1;
    ky::Vec3<float> half{0, 0, 0};
    float lowest = 0, top = 0, layerRadius = 0;

    // The terrain's verdict under the footprint (always clear in the air
    // and in orbit; blocked without a nav world).
    uint8_t terrain(const ky::OBB& box) const
    {
        const int32_t layers = spec.spawn_layers;
        if (layers == kAir || layers == kOrbital)
            return nav::kPlacementOk;
        nav::NavWorld* nav = planet.getNavWorld();
        if (!nav)
            return nav::kPlacementBlocked;
        return nav::getFootprintLayers(*nav, nav::makePlacementFootprint(box), layers, false);
    }
    // The structure test: overlap with standing structures (listed), else
    // the terrain's verdict, unless reduced to the overlap alone.
    uint8_t structureTest(const ky::OBB& box, bool overlapOnly, std::vector<const nav::NavStructure*>& under) const
    {
        if (structures.standingStructures(planet, nav::makePlacementFootprint(box), under))
            return nav::kPlacementOverlap;
        return overlapOnly ? uint8_t(nav::kPlacementOk) : terrain(box);
    }

    void onFeatures(BuildLocationResult& r, ky::Vec3<float>& p, ky::Quat<float>& q) const;
    void elsewhere(BuildLocationResult& r, ky::Vec3<float>& p, ky::Quat<float>& q) const;
};

void Fixup::onFeatures(BuildLocationResult& r, ky::Vec3<float>& p, ky::Quat<float>& q) const
{
    const PlacementCheck check = PlacementCheck::of(spec, p, q, playerArmy);
    NearestFeatureSearch search;
    search.planet = &planet;
    search.limitRadius = layerRadius;
    planet.featureTree.queryBox(
        check.box.bounds(), [&](ClientEntity* e) { return nearestFeature(check, e, search); },
        uint32_t(spec.feature_requirements));
    if (!search.chosen) {
        r.ok = false;
        r.desc = "no feature";
        return;
    }
    if (search.found.replacing) {
        // An own structure it replaces stands there already: its place.
        p = search.found.replacedBox.center;
        q = placement::orientationOf(search.found.replacedBox);
        return;
    }
    const FeatureState& feature = search.chosen->featureState();
    p = feature.pos;
    if (ky::length(p) < layerRadius)
        p = placement::directionOf(p) * layerRadius;
    if (spec.force_snap_to_feature_orientation) {
        q = feature.orient;
    } else {
        const ky::Vec3<float> up = placement::boxAt(p, half, q).axes[2];
        const placement::SurfaceHit hit = placement::segmentHit(planet, p + up, p - up, spec.spawn_layers);
        if (hit.hit) {
            p = hit.point;
            if (hit.hasNormal())
                q = (ky::Quat<float>::fromTo(up, hit.normal) * q).normalized();
        }
    }
    const ky::OBB box = placement::boxAt(p, half, q);
    std::vector<const nav::NavStructure*> under;
    uint8_t verdict = structureTest(box, spec.feature_snap_ignores_pathability, under);
    if (verdict == nav::kPlacementOverlap) {
        // A blocker of no unit, or a live one, is hit; dead ones leave the
        // terrain to decide.
        for (const nav::NavStructure* s : under) {
            ClientUnit* unit = placement::unitOf(s);
            if (!unit || unit->unitState().health > 0) {
                r.ok = false;
                r.desc = "hit structure";
                return;
            }
        }
        verdict = terrain(box);
    }
    r.ok = verdict == nav::kPlacementOk;
    if (!r.ok)
        r.desc = "not pathable";
}

void Fixup::elsewhere(BuildLocationResult& r, ky::Vec3<float>& p, ky::Quat<float>& q) const
{
    ky::OBB box = placement::boxAt(p, half, q);
    std::vector<const nav::NavStructure*> under;
    const uint8_t verdict = structureTest(box, false, under);
    if (verdict != nav::kPlacementOverlap) {
        r.ok = verdict == nav::kPlacementOk;
        if (!r.ok)
            r.desc = "not pathable";
        return;
    }
    std::vector<ky::OBB> neighbours;
    for (const nav::NavStructure* s : under)
        if (ClientUnit* unit = placement::unitOf(s); unit && unit->unitState().health > 0)
            neighbours.push_back(s->box);
    if (neighbours.empty()) {
        // Only wrecks in the way: the terrain decides.
        r.ok = terrain(box) == nav::kPlacementOk;
        if (!r.ok)
            r.desc = "not pathable";
        return;
    }
    if (!ClientView::findBoxOrientation(neighbours, box)) {
        r.ok = false;
        r.desc = "not pathable, no fixup";
        return;
    }
    // Set the snapped box down along its direction from above the highest
    // surface to the lowest ground.
    const ky::Vec3<float> dir = placement::directionOf(box.center);
    const placement::SurfaceHit hit = placement::segmentHit(planet, dir * (top + 1), dir * lowest, spec.spawn_layers);
    if (!hit.hit) {
        r.ok = false;
        r.desc = "no ground";
        return;
    }
    if (hit.hasNormal()) {
        const ky::Quat<float> turn = ky::Quat<float>::fromTo(box.axes[2], hit.normal);
        for (ky::Vec3<float>& axis : box.axes)
            axis = ky::normalize(ky::Quat<float>::rotate(turn, axis));
    }
    box.center = hit.point;
    p = hit.point;
    q = placement::orientationOf(box);
    // Snapped beside one neighbour it may still touch it; two are too many.
    if (structures.standingStructures(planet, nav::makePlacementFootprint(box), under) && under.size() >= 2) {
        r.ok = false;
        r.desc = "hit structure";
    }
}

}  // namespace

ky::Json ClientView::fixupBuildLocations(const std::string& specPath, ClientPlanet* planet, const ky::Json& locations)
{
    if (locations.type() != ky::Json::TYPE_Array)
        return ky::Json("invalid locations - expected array");
    const ClientUnitSpec* spec = specLib ? ClientUnitSpec::get(*specLib, specPath) : nullptr;
    if (!spec)
        return ky::Json("invalid spec");
    if (!planet)
        return ky::Json("invalid planet");

    Fixup f{*spec, *planet, structures()};
    f.playerArmy = client ? client->getWorld().getPlayerArmyIndex() : -1;
    f.half = placement::halfExtentsOf(*spec);
    const PhysicsWorld* physics = planet->getPhysicsWorld();
    const float specRadius = planet->getSpecRadius();
    f.lowest = physics ? physics->minGroundRadius : specRadius;
    f.layerRadius = physics ? physics->waterRadius : 0;
    f.top = std::max({f.layerRadius, physics ? physics->secondSurfaceRadius : 0.0f,
                      physics ? physics->planetRadius : specRadius, physics ? physics->maxGroundRadius : specRadius});
    const int32_t layers = spec->spawn_layers;

    ky::Json results = ky::Json::makeArray();
    for (uint64_t i = 0; i < locations.size(); ++i) {
        const ky::Json location = locations.at(i);
        BuildLocationResultWriter writer(results);
        BuildLocationResult& r = writer.result;
        if (location.type() != ky::Json::TYPE_Object || !location.has("pos")) {
            r.ok = false;
            r.desc = "invalid location - no pos";
            continue;
        }
        ky::Vec3<float> p = ky::jsonToVec3(location.get("pos"), {0, 0, 0});
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            r.ok = false;
            r.desc = "invalid location - no pos";
            continue;
        }
        if (ky::length(p) < f.lowest)
            p = placement::directionOf(p) * specRadius;
        if (layers & kGroundLayers)
            p = planet->snapToSurface(p, 0);
        else if (layers & kWaterLayers)
            p = placement::directionOf(p) * f.layerRadius;
        r.pos = p;
        ky::Quat<float> q = location.has("orient") ? ky::jsonToQuat(location.get("orient"), {0, 0, 0, 1})
                                                   : ky::Quat<float>::fromTo({0, 0, 1}, placement::directionOf(p));
        if (spec->feature_requirements)
            f.onFeatures(r, p, q);
        else
            f.elsewhere(r, p, q);
        if (!placement::meetsBuildRestrictions(*planet, spec->build_restrictions)) {
            r.ok = false;
            r.desc = "invalid planet for spec";
        }
        if (r.ok) {
            const PlacementCheck check = PlacementCheck::of(*spec, p, q, f.playerArmy);
            PlacementFindings found;
            if (r.desc.empty() && !spec->feature_requirements)
                planet->featureTree.queryBox(
                    check.box.bounds(), [&](ClientEntity* e) { return featureWarning(check, e, found); }, ~0u);
            r.desc = r.desc.empty() ? found.desc : r.desc;
            bool valid = true;
            planet->spatialTree.queryBox(
                check.box.bounds(), [&](ClientEntity* e) { return titanBlock(check, e, valid); }, ~0u);
            r.ok = valid;
        }
        r.pos = p;
        r.orient = q;
    }
    return results;
}

std::string ClientView::fixupBuildLocations(const std::string& specPath, int32_t planetIndex,
                                            const std::string& locations)
{
    ky::Json parsed;
    try {
        parsed = ky::Json::parse(locations);
    } catch (const std::exception&) {
        parsed = ky::Json();  // not an array: refused below
    }
    ClientPlanet* planet = client ? client->getWorld().planetByIndex(planetIndex) : nullptr;
    std::ostringstream out;
    fixupBuildLocations(specPath, planet, parsed).write(out, -1);
    return out.str();
}

}  // namespace client

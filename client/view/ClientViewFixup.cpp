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
constexpr int32_t kGroundLayers = 0x0F, kWaterLayers = 0x70, kDeepWater = 32, kWaterSurface = 64;
constexpr int32_t kAir = 128, kOrbital = 256;
constexpr float kTiny = 1.17549435e-38f;

ky::Vec3<float> directionOf(const ky::Vec3<float>& p) { return p * (1.0f / (ky::length(p) + kTiny)); }

ky::OBB boxAt(const ky::Vec3<float>& centre, const ky::Vec3<float>& half, const ky::Quat<float>& orientation)
{
    ky::OBB b;
    b.center = centre;
    b.halfExtents = half;
    const ky::Quat<float> q = orientation.normalized();
    const ky::Vec3<float> unit[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
        b.axes[i] = ky::normalize(ky::Quat<float>::rotate(q, unit[i]));
    return b;
}

ky::Quat<float> orientationOf(const ky::OBB& box)
{
    ky::Mat4 m;
    for (int c = 0; c < 3; ++c) {
        m.m[c * 4 + 0] = box.axes[c].x;
        m.m[c * 4 + 1] = box.axes[c].y;
        m.m[c * 4 + 2] = box.axes[c].z;
    }
    return ky::Quat<float>::fromMatrix(m).normalized();
}

// The planet's collision geometry along the segment; the outward normal
// (zero without a triangle). Deep water also stops on the water's surface.
bool segmentHit(ClientPlanet& planet, const ky::Vec3<float>& from, const ky::Vec3<float>& to, int32_t layers,
                ky::Vec3<float>& point, ky::Vec3<float>& normal)
{
    PhysicsWorld* physics = planet.getPhysicsWorld();
    if (!physics || !physics->collisionGeometry)
        return false;
    const int32_t mask = (layers & kDeepWater) ? (layers | kWaterSurface) : layers;
    if (mask == 0) {
        KY_LOG(Warn) << "CollisionGeometry::rayHitTest called with empty flags";
        return false;
    }
    const RayHitResult hit = physics->collisionGeometry->rayHitTest({from, to - from, 0}, mask, false, false);
    if (!hit.mesh || !(hit.distance <= 1.0f))
        return false;
    point = from + (to - from) * hit.distance;
    normal = {0, 0, 0};
    if (hit.triangle) {
        normal = ky::normalize(hit.triangle->normal);
        if (ky::dot(normal, point) < 0)
            normal = -normal;
    }
    return true;
}

bool hasNormal(const ky::Vec3<float>& n) { return n.x != 0 || n.y != 0 || n.z != 0; }

// The standing structures (the nav world's, with their placement boxes)
// whose boxes meet the footprint.
std::vector<const nav::NavStructure*> structuresUnder(ClientPlanet& planet, const ky::OBB& footprint)
{
    std::vector<const nav::NavStructure*> out;
    nav::NavWorld* nav = planet.getNavWorld();
    if (!nav || !nav->state)
        return out;
    for (const nav::NavStructure* s : nav->state->structures)
        if (s && s->object && s->box.overlaps(footprint))
            out.push_back(s);
    return out;
}

ClientUnit* unitOf(const nav::NavStructure* s)
{
    return s && s->object ? static_cast<ClientUnit*>(s->object->owner()) : nullptr;
}

bool mayHost(const ClientPlanet& planet, int32_t restrictions)
{
    if ((restrictions & PPR_Terrainless) && planet.hasTerrain())
        return false;
    if (restrictions & PPR_MetalPlanet) {
        const char* name = archetypeName(planet.getPlanetParams());
        if (!name || std::string(name) != "metal")
            return false;
    }
    return true;
}

// One location's fix-up: its spec, planet and radii.
struct Fixup {
    const ClientUnitSpec& spec;
    ClientPlanet& planet;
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
        under = structuresUnder(planet, nav::makePlacementFootprint(box));
        if (!under.empty())
            return nav::kPlacementOverlap;
        return overlapOnly ? nav::kPlacementOk : terrain(box);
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
        q = orientationOf(search.found.replacedBox);
        return;
    }
    const FeatureState& feature = search.chosen->featureState();
    p = feature.pos;
    if (ky::length(p) < layerRadius)
        p = directionOf(p) * layerRadius;
    if (spec.force_snap_to_feature_orientation) {
        q = feature.orient;
    } else {
        const ky::Vec3<float> up = boxAt(p, half, q).axes[2];
        ky::Vec3<float> hit, normal;
        if (segmentHit(planet, p + up, p - up, spec.spawn_layers, hit, normal)) {
            p = hit;
            if (hasNormal(normal))
                q = (ky::Quat<float>::fromTo(up, normal) * q).normalized();
        }
    }
    const ky::OBB box = boxAt(p, half, q);
    std::vector<const nav::NavStructure*> under;
    uint8_t verdict = structureTest(box, spec.feature_snap_ignores_pathability, under);
    if (verdict == nav::kPlacementOverlap) {
        // A blocker of no unit, or a live one, is hit; dead ones leave the
        // terrain to decide.
        for (const nav::NavStructure* s : under) {
            ClientUnit* unit = unitOf(s);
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
    ky::OBB box = boxAt(p, half, q);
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
        if (ClientUnit* unit = unitOf(s); unit && unit->unitState().health > 0)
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
    const ky::Vec3<float> dir = directionOf(box.center);
    ky::Vec3<float> hit, normal;
    if (!segmentHit(planet, dir * (top + 1), dir * lowest, spec.spawn_layers, hit, normal)) {
        r.ok = false;
        r.desc = "no ground";
        return;
    }
    if (hasNormal(normal)) {
        const ky::Quat<float> turn = ky::Quat<float>::fromTo(box.axes[2], normal);
        for (ky::Vec3<float>& axis : box.axes)
            axis = ky::normalize(ky::Quat<float>::rotate(turn, axis));
    }
    box.center = hit;
    p = hit;
    q = orientationOf(box);
    // Snapped beside one neighbour it may still touch it; two are too many.
    if (structuresUnder(planet, nav::makePlacementFootprint(box)).size() >= 2) {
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

    Fixup f{*spec, *planet};
    f.playerArmy = client ? client->getWorld().getPlayerArmyIndex() : -1;
    f.half = {spec->placement_size.x * 0.5f, spec->placement_size.y * 0.5f, spec->mesh_bounds.z * 0.5f};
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
            p = directionOf(p) * specRadius;
        if (layers & kGroundLayers)
            p = planet->snapToSurface(p, 0);
        else if (layers & kWaterLayers)
            p = directionOf(p) * f.layerRadius;
        r.pos = p;
        ky::Quat<float> q = location.has("orient") ? ky::jsonToQuat(location.get("orient"), {0, 0, 0, 1})
                                                   : ky::Quat<float>::fromTo({0, 0, 1}, directionOf(p));
        if (spec->feature_requirements)
            f.onFeatures(r, p, q);
        else
            f.elsewhere(r, p, q);
        if (!mayHost(*planet, spec->build_restrictions)) {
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

/*
 * Supplies the geometry used to place structures: conversions between orientations and boxes, a
 * segment test against the planet's collision mesh, and a cached search for structures under a
 * footprint. The search keeps one tree per planet and refills it when the nav world's stamp
 * differs from the one recorded, then narrows the tree's candidates with an exact box test.
 * Positions are relative to the planet's centre, which lies at the origin.
 */
#include "client/view/PlacementGeometry.h"

#include <algorithm>
#include <string>

#include "client/entities/planet/ClientPlanet.h"
#include "client/units/ClientUnit.h"
#include "ky/Log.h"
#include "ky/Mat4.h"
#include "nav/NavWorld.h"
#include "nav/path/NavStructure.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/PlanetBP.h"
#include "specs/PlanetPropertyRestrictions.h"
#include "specs/UnitSpec.h"
#include "vorl/geometry/SwizzleTree.h"

namespace client::placement {

namespace {

constexpr int32_t kDeepWater = 32, kWaterSurface = 64;
// Small enough to vanish when added to an ordinary length, yet it keeps the divisor in directionOf
// above zero, so a zero vector gives zero and not NaN.
constexpr float kTiny = 1.17549435e-38f;

}  // namespace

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
        // Each axis fills one column, four floats apart, which makes this the inverse of boxAt's
        // rotation of the unit vectors.
        m.m[c * 4 + 0] = box.axes[c].x;
        m.m[c * 4 + 1] = box.axes[c].y;
        m.m[c * 4 + 2] = box.axes[c].z;
    }
    return ky::Quat<float>::fromMatrix(m).normalized();
}

ky::Vec3<float> halfExtentsOf(const UnitSpec& spec)
{
    return {spec.placement_size.x * 0.5f, spec.placement_size.y * 0.5f, spec.mesh_bounds.z * 0.5f};
}

SurfaceHit segmentHit(ClientPlanet& planet, const ky::Vec3<float>& from, const ky::Vec3<float>& to, int32_t layers)
{
    SurfaceHit out;
    PhysicsWorld* physics = planet.getPhysicsWorld();
    if (!physics || !physics->collisionGeometry)
        return out;
    const int32_t mask = (layers & kDeepWater) ? (layers | kWaterSurface) : layers;
    if (mask == 0) {
        KY_LOG(Warn) << "CollisionGeometry::rayHitTest called with empty flags";
        return out;
    }
    // The direction is left unnormalised, so hit.distance is a fraction of the segment: 0.25 is a
    // quarter of the way, and anything above 1 lies past `to`. Normalising it would break both the
    // test and the point below.
    const RayHitResult hit = physics->collisionGeometry->rayHitTest({from, to - from, 0}, mask, false, false);
    if (!hit.mesh || !(hit.distance <= 1.0f))
        return out;
    out.hit = true;
    out.point = from + (to - from) * hit.distance;
    if (hit.triangle) {
        out.normal = ky::normalize(hit.triangle->normal);
        // The point doubles as the outward direction from the planet's centre, so a negative dot
        // product means the triangle faces inward.
        if (ky::dot(out.normal, out.point) < 0)
            out.normal = -out.normal;
    }
    return out;
}

struct StructureIndex::Planet {
    int32_t id = -1;
    // Starts at 0, a value standingStructures turns away before it gets here, so a new record
    // always mismatches and is filled on first use.
    uint64_t stamp = 0;  // of the list the tree holds
    ky::SwizzleTree<nav::NavStructure> tree;
};

// Defined here, where Planet is complete, because destroying the unique_ptr elements needs the
// full type.
StructureIndex::StructureIndex() = default;
StructureIndex::~StructureIndex() = default;

bool StructureIndex::standingStructures(ClientPlanet& planet, const ky::OBB& footprint,
                                        std::vector<const nav::NavStructure*>& out)
{
    out.clear();
    nav::NavWorld* nav = planet.getNavWorld();
    // Stamp 0: the list never held a structure.
    if (!nav || !nav->state || nav->state->structuresStamp == 0)
        return false;
    const nav::NavWorldState& state = *nav->state;
    auto found = std::find_if(planets.begin(), planets.end(),
                              [&](const std::unique_ptr<Planet>& p) { return p->id == planet.id(); });
    if (found == planets.end()) {
        // The planet indexed first makes room.
        constexpr size_t kPlanets = 4;
        if (planets.size() >= kPlanets)
            planets.erase(planets.begin());
        planets.push_back(std::make_unique<Planet>());
        // Looked up again because push_back and erase can invalidate the iterator.
        found = planets.end() - 1;
        (*found)->id = planet.id();
    }
    Planet& indexed = **found;
    // The tree holds plain pointers it does not own, and this stamp is the only thing that
    // refreshes them: a change to the structure list that leaves the stamp alone would go
    // unnoticed.
    if (indexed.stamp != state.structuresStamp) {
        // Filed in entity id order, so that the tree's shape (and the
        // order of its answers before they are sorted) is the same for the
        // same structures.
        std::vector<nav::NavStructure*> all(state.structures.begin(), state.structures.end());
        std::sort(all.begin(), all.end(), [](const auto* a, const auto* b) { return a->entityId < b->entityId; });
        indexed.tree.clear();
        for (nav::NavStructure* s : all)
            if (s)
                indexed.tree.insert(s->bounds, s, 1);
        indexed.stamp = state.structuresStamp;
        ++rebuildCount;
    }
    // The tree compares only axis-aligned bounds, which are larger than a tilted box, so each
    // candidate is tested again with its real box. Structures without a physics object are left
    // out.
    indexed.tree.queryBox(
        footprint.bounds(),
        [&](nav::NavStructure* s) {
            if (s->object && s->box.overlaps(footprint))
                out.push_back(s);
            return true;
        },
        ~0u);
    std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->entityId < b->entityId; });
    return !out.empty();
}

ClientUnit* unitOf(const nav::NavStructure* structure)
{
    // The cast is unchecked: it relies on the owner of a structure's body being a ClientUnit.
    return structure && structure->object ? static_cast<ClientUnit*>(structure->object->owner()) : nullptr;
}

// Restrictions are bits that must all be met; 0 passes on any planet, and bits other than the two
// tested here have no effect.
bool meetsBuildRestrictions(const ClientPlanet& planet, int32_t restrictions)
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

}  // namespace client::placement

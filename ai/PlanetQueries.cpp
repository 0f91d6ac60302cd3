// PlanetManager: spatial questions about the planet, with per-tick caches.
#include <bit>
#include <cmath>
#include <limits>

#include "ai/AIBrain.h"
#include "ai/AITeleporter.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/PlanetManager.h"
#include "history/PlanetHistory.h"
#include "ky/Hash.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimEntity.h"
#include "sim/world/SimWorld.h"
#include "vorl/geometry/Capsule.h"
#include "vorl/geometry/Sphere.h"
#include "specs/UnitSpec.h"

namespace {

constexpr float kFloatMin = 1.1754944e-38f;  // keeps a zero vector's direction finite
// Added to the physics world's planet radius to place the outer end of the capsule query's column.
constexpr float kOrbitAbovePhysics = 400.0f;

// FNV-1a over the four bytes of a float's bit pattern, lowest byte first. The shifts make the
// result independent of the machine's byte order, and the unsigned multiplication is meant to
// wrap.
uint64_t fnv1a64(uint32_t bits)
{
    uint64_t h = 14695981039346656037ull;
    for (int i = 0; i < 4; ++i) {
        h ^= (bits >> (8 * i)) & 0xFFu;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

// The hash reads bit patterns, so without this step two zeros that compare equal as floats would
// hash apart and miss each other's cache entry.
PlanetManager::QueryKey PlanetManager::queryKey(const ky::Vec3<float>& p, float radius)
{
    // -0 and +0 are one key: adding +0 turns -0 into +0 and leaves the rest.
    return {p.x + 0.0f, p.y + 0.0f, p.z + 0.0f, radius + 0.0f};
}

size_t PlanetManager::QueryKeyHash::operator()(const QueryKey& k) const
{
    uint64_t x = fnv1a64(std::bit_cast<uint32_t>(k.x));
    for (float f : {k.y, k.z, k.r}) {
        const uint64_t h = fnv1a64(std::bit_cast<uint32_t>(f));
        // Shifting the running value into the mix makes the order of the components count, so
        // swapping x and y generally gives another hash.
        x ^= h + 0x9E3779B97F4A7C15ull + (x << 12) + (x >> 4);
    }
    return size_t(x);
}

// Null when there are no bases. Bases that are not live compete as well, unlike in
// findBaseContaining, and on a tie the earlier one in bases_ wins.
BaseManager* PlanetManager::findClosestBase(const ky::Vec3<float>& p)
{
    BaseManager* best = nullptr;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (const ky::Ref<BaseManager>& b : bases_) {
        const float d = surfaceDistanceTo(p, b->center());
        if (d < bestDistance) {
            best = b.get();
            bestDistance = d;
        }
    }
    return best;
}

BaseManager* PlanetManager::findBaseContaining(const ky::Vec3<float>& p)
{
    std::vector<BaseManager*> inside;
    // The tree only proposes candidates near the point; the test inside decides, by straight-line
    // distance. A base of radius 50 contains a point 49 away but not one exactly 50 away.
    baseTree_.querySphere(ky::Sphere{p, 1.0f}, [&](BaseManager* b) {
        if (ky::lengthSquared(p - b->center()) < b->radius() * b->radius())
            inside.push_back(b);
        return true;
    }, 1);
    BaseManager* best = nullptr;
    float bestDistance = std::numeric_limits<float>::infinity();
    // In base order, so ties do not depend on the tree's layout.
    for (const ky::Ref<BaseManager>& b : bases_) {
        if (!b->isLive() || std::find(inside.begin(), inside.end(), b.get()) == inside.end())
            continue;
        const float d = surfaceDistanceTo(p, b->center());
        if (d < bestDistance) {
            best = b.get();
            bestDistance = d;
        }
    }
    return best;
}

// Null when no teleporter has a unit. Positions are taken at the current tick, so the answer can
// change as units move.
AITeleporter* PlanetManager::findClosestTeleporter(const ky::Vec3<float>& p)
{
    AITeleporter* best = nullptr;
    float bestDistance = std::numeric_limits<float>::infinity();
    const int32_t now = brain_->world()->now();
    for (const ky::Ref<AITeleporter>& t : teleporters_) {
        SimUnit* u = t->unit();
        if (!u)
            continue;
        const float d = surfaceDistanceTo(p, u->getPosition(now));
        if (d < bestDistance) {
            best = t.get();
            bestDistance = d;
        }
    }
    return best;
}

// The callback returns false to stop the walk. It must not clear the query caches, because the
// list being walked lives in one of them.
void PlanetManager::enumUnitsAroundPoint(const ky::Vec3<float>& p, float radius, uint32_t layers,
                                         const std::function<bool(SimUnit*)>& callback)
{
    AI_ZONE("PlanetManager::enumUnitsAroundPoint");
    // The layers choose only the shape of the query: any air or orbital bit takes the full column,
    // anything else a sphere at the point. Units are not filtered by layer, so a callback that
    // cares must test it.
    const std::vector<DynamicObj*>& objects =
        (layers & (WL_Air | WL_Orbital)) ? findObjectsCapsule(p, radius) : findObjectsSphere(p, radius);
    const int32_t now = brain_->world()->now();
    for (DynamicObj* obj : objects) {
        auto* entity = static_cast<SimEntity*>(obj->owner());
        // The caches hold raw physics objects, so ownership, kind and retirement are checked on
        // each walk, not when the list is stored.
        SimUnit* unit = entity ? entity->asUnit() : nullptr;
        if (!unit || unit->isRetired())
            continue;
        const UnitSpec* spec = unit->spec();
        // A factory's product still inside it (or finished only later) is not there yet.
        if (spec && spec->unit_types.contains(UnitType::FactoryBuild) &&
            (!unit->isFullyBuilt() || !unit->isCompleteAt(now)))
            continue;
        if (!callback(unit))
            return;
    }
}

// The result is a reference into the cache, valid only while the entry lives. Without a physics
// world an empty list is cached, like any other result.
const std::vector<DynamicObj*>& PlanetManager::findObjectsSphere(const ky::Vec3<float>& p, float radius)
{
    AI_ZONE("PlanetManager::findObjectsSphere");
    const QueryKey key = queryKey(p, radius);
    auto it = sphereQueryCache_.find(key);
    if (it != sphereQueryCache_.end())
        return it->second;
    std::vector<DynamicObj*> found;
    if (PhysicsWorld* physics = planet_->physics()) {
        // A negative or NaN radius fails the comparison and becomes 0.
        physics->tree().querySphere(ky::Sphere{p, (radius > 0 ? radius : 0.0f)}, [&](DynamicObj* o) {
            found.push_back(o);
            return true;
        }, ~0u);
    }
    return sphereQueryCache_.emplace(key, std::move(found)).first->second;
}

// Kept in its own cache, since the same point and radius give different objects for a column than
// for a sphere.
const std::vector<DynamicObj*>& PlanetManager::findObjectsCapsule(const ky::Vec3<float>& p, float radius)
{
    AI_ZONE("PlanetManager::findObjectsCapsule");
    const QueryKey key = queryKey(p, radius);
    auto it = capsuleQueryCache_.find(key);
    if (it != capsuleQueryCache_.end())
        return it->second;
    std::vector<DynamicObj*> found;
    if (PhysicsWorld* physics = planet_->physics()) {
        // Only the direction of p shapes the column, not its height. For p = (0, 0, 600), lowest
        // ground 480 and physics radius 500, it runs from (0, 0, 480) to (0, 0, 900).
        const ky::Vec3<float> d = p / (ky::length(p) + kFloatMin);
        const float low = planet_->planetHistory().minGroundHeight.sample(brain_->world()->now());
        const ky::Capsule column{d * low, d * (physics->planetRadius + kOrbitAbovePhysics), (radius > 0 ? radius : 0.0f)};
        physics->tree().queryCapsule(column, [&](DynamicObj* o) {
            found.push_back(o);
            return true;
        }, ~0u);
    }
    return capsuleQueryCache_.emplace(key, std::move(found)).first->second;
}

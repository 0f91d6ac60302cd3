/*
 * Finds standing structures by letting the physics object tree offer candidates by their bounds
 * and then testing each one's structure flag and, except in the axis-aligned search, its oriented
 * box. The value a callback returns steers the walk: true goes on, false ends it. Searches for a
 * single body stop at the first match, so tree order picks the result, not distance.
 */
#include "nav/path/StructureQueries.h"

#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "vorl/geometry/Sphere.h"

namespace nav {

namespace {

constexpr uint32_t kAllLayers = ~0u;

const ky::SwizzleTree<DynamicObj>& treeOf(PhysicsWorld& world) { return world.tree(); }

}  // namespace

bool structureOverlapStep(DynamicObj* obj, const ky::OBB& box, std::vector<DynamicObj*>& out)
{
    if (obj->isStructure && obj->getObb().overlaps(box))
        out.push_back(obj);
    return true;
}

bool structureNearStep(DynamicObj* obj, const ky::Vec3<float>& point, float radius, DynamicObj*& found)
{
    if (!obj->isStructure)
        return true;
    ky::Vec3<float> c;
    vorl::closestPointOnObb(c, point, obj->getObb());
    ky::Vec3<float> d = c - point;
    // Squares are compared to spare a root; with radius 5 and a closest point 3 and 4 away, 25 <
    // 25 fails and the walk goes on.
    if (ky::dot(d, d) < radius * radius) {
        found = obj;
        return false;
    }
    return true;
}

bool findStructuresOverlappingObb(PhysicsWorld& world, std::vector<DynamicObj*>& out, const ky::OBB& box,
                                  const std::function<bool(void* entity)>& filter)
{
    out.clear();
    treeOf(world).queryBox(
        box.bounds(),
        [&](DynamicObj* obj) {
            // The step returns true for listed and passed-over bodies alike, so growth of the list
            // is what tells that this body was appended. The filter therefore sees listed
            // structures only, and one it stops at stays in the list.
            size_t before = out.size();
            structureOverlapStep(obj, box, out);
            return out.size() == before || !filter || filter(obj->owner());
        },
        kAllLayers);
    return !out.empty();
}

bool findOverlappingStructures(PhysicsWorld& world, std::vector<DynamicObj*>& out, const ky::OBB& footprint)
{
    out.clear();
    treeOf(world).queryBox(
        footprint.bounds(), [&](DynamicObj* obj) { return structureOverlapStep(obj, footprint, out); }, kAllLayers);
    return !out.empty();
}

DynamicObj* findStructureInBox(PhysicsWorld& world, const ky::AABB& box)
{
    DynamicObj* found = nullptr;
    treeOf(world).queryBox(
        box,
        [&](DynamicObj* obj) {
            if (!obj->isStructure)
                return true;
            found = obj;
            return false;
        },
        kAllLayers);
    return found;
}

DynamicObj* findStructureNear(PhysicsWorld& world, const ky::Vec3<float>& point, float radius)
{
    DynamicObj* found = nullptr;
    treeOf(world).querySphere(
        ky::Sphere{point, radius}, [&](DynamicObj* obj) { return structureNearStep(obj, point, radius, found); },
        kAllLayers);
    return found;
}

bool sphereTouchesStructure(PhysicsWorld& world, const ky::Vec3<float>& point, float radius)
{
    bool touched = false;
    treeOf(world).querySphere(
        ky::Sphere{point, radius},
        [&](DynamicObj* obj) {
            // Overwritten for each body, which loses no hit because the walk ends as soon as it
            // turns true.
            touched = obj->isStructure && vorl::sphereOverlapsObb(point, radius, obj->getObb());
            return !touched;
        },
        kAllLayers);
    return touched;
}

}  // namespace nav

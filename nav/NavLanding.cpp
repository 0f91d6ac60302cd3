/*
 * Both tests cast a ray or segment at the world's collision geometry under the movement type's
 * surface mask, then check the voxel at the hit. Only the nearest hit is judged: when its voxel
 * refuses the type, the test fails rather than trying a surface further along.
 */
#include "nav/NavLanding.h"

#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/Voxel.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/PhysicsWorld.h"

namespace nav {

namespace {

using V3 = ky::Vec3<float>;

const CollisionGeometry* geometryOf(const NavWorld& world)
{
    const PhysicsWorld* physics = world.state ? world.state->physicsWorld : nullptr;
    return physics ? physics->collisionGeometry.get() : nullptr;
}

bool mayStandAt(const NavWorld& world, const V3& point, uint32_t moveType)
{
    // Refuses air and orbital types before isPathableFor is asked, so that call only gets ground
    // types.
    if (moveType >= kGroundMoveTypes)
        return false;
    const Voxel* v = world.findVoxel(point);
    return v && v->isPathableFor(moveType);
}

}  // namespace

bool rayTestForMoveType(NavWorld& world, V3& hitPoint, const V3& start, const V3& direction, uint32_t moveType)
{
    const CollisionGeometry* geometry = geometryOf(world);
    if (!geometry)
        return false;
    // An empty mask is refused, and logged, by the geometry itself.
    RayHitResult hit = geometry->rayHitTest(ky::Ray{start, direction}, moveTypeSurfaceMask(moveType), false, false);
    if (!hit.mesh || !mayStandAt(world, hit.point, moveType))
        return false;
    // Written only on success, so a caller may keep a fallback point in it.
    hitPoint = hit.point;
    return true;
}

std::optional<V3> findLandingPoint(NavWorld& world, const V3& target, const V3& direction, uint32_t moveType)
{
    const CollisionGeometry* geometry = geometryOf(world);
    int32_t mask = moveTypeSurfaceMask(moveType);
    if (!geometry || mask == 0)
        return std::nullopt;
    // Runs inward: for a target 100 from the centre it covers 105 down to 95, so the outermost
    // surface wins.
    SegmentHitResult hit = geometry->segmentHitTest({target + direction * 5, target - direction * 5}, mask, false, false);
    if (!hit.mesh || !mayStandAt(world, hit.point, moveType))
        return std::nullopt;
    return hit.point;
}

}  // namespace nav

/*
 * Places points on the ground and tests reachability by combining two sources: casts against the
 * collision meshes say where the surface lies, and the voxel at the hit point says whether a move
 * type can use it. A voxel's centre is not itself a ground point, so the area searches filter
 * voxels first, snap the centre down, look up the voxel it landed in and only then ask the path
 * graph. Candidates are ranked by their centre before the snap. A missing physics world or path
 * graph reads as no hit or no connection. Several steps adjust the position that the next step
 * reads, so their order matters.
 */
#include "nav/NavWorldQueries.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "nav/MoveType.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/VoxelOctree.h"
#include "nav/path/PathGraph.h"
#include "nav/path/StructureQueries.h"
#include "nav/path/Voxel.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"

namespace nav {

namespace {

using V3 = ky::Vec3<float>;

bool isAirOrOrbital(uint32_t m) { return m == uint32_t(MoveType::Air) || m == uint32_t(MoveType::Orbital); }

PhysicsWorld* physicsOf(NavWorld& world) { return world.state ? world.state->physicsWorld : nullptr; }

// Water and the second surface count as well as the ground, so a cast starting above this radius
// begins outside all three.
float outerRadius(const PhysicsWorld& p) { return std::max({p.maxGroundRadius, p.waterRadius, p.secondSurfaceRadius}); }

// The nearest hit of the segment on the mask's meshes; no mesh without a
// collision geometry.
SegmentHitResult hitTest(NavWorld& world, const V3& start, const V3& end, int32_t mask, bool baseSurfaceOnly)
{
    PhysicsWorld* physics = physicsOf(world);
    if (!physics || !physics->collisionGeometry)
        return {};
    return physics->collisionGeometry->segmentHitTest({start, end}, mask, false, baseSurfaceOnly);
}

// The radial cast from 5 above the outer radius to 5 below the lowest
// ground, through `point`.
SegmentHitResult radialHit(NavWorld& world, const V3& point, int32_t mask)
{
    PhysicsWorld* physics = physicsOf(world);
    float length = ky::length(point);
    // The negated comparison also rejects a NaN length, which a plain length <= 0 would let
    // through to the division.
    if (!physics || !(length > 0))
        return {};
    V3 u = point / length;
    return hitTest(world, u * (outerRadius(*physics) + 5), u * (physics->minGroundRadius - 5), mask, false);
}

// The world's own voxel behind a pointer into its array.
Voxel* own(NavWorld& world, const Voxel* v) { return v ? &world.voxels[size_t(v - world.voxels.data())] : nullptr; }

Voxel* firstOpenNeighbour(NavWorld& world, const Voxel& v, uint32_t m)
{
    // The neighbour search yields a pointer to const; own() turns it into an index and back into a
    // mutable pointer to the same array element.
    return own(world, v.findPathableNeighbour(world.voxels, m));
}

bool connected(NavWorld& world, const Voxel& a, const Voxel& b, uint32_t m)
{
    PathGraphImpl* graph = world.pathGraph();
    // The range test must come before the narrowing to uint8_t: a move type of 256 would otherwise
    // turn into 0 and be answered as a walking type.
    return graph && m < kGroundMoveTypes && graph->areVoxelsConnected(a, b, uint8_t(m));
}

bool inIsland(NavWorld& world, const Voxel& v, uint32_t m)
{
    PathGraphImpl* graph = world.pathGraph();
    return graph && m < kGroundMoveTypes && graph->isVoxelInIslandSet(v, uint8_t(m));
}

// m's voxel filter: its layers, and open for it.
bool fitsFor(const Voxel& v, uint32_t m) { return v.matchesWorldLayers(moveTypeLayerMask(m)) && v.isPathableFor(m); }

float distanceSquared(const V3& a, const V3& b) { return ky::lengthSquared(a - b); }

// Among the voxels the segment crosses that pass `accept`, the one whose
// centre is nearest the start; the earlier stays on ties.
template <class Accept> Voxel* nearestOnSegment(NavWorld& world, const V3& start, const V3& end, const Accept& accept)
{
    Voxel* found = nullptr;
    float best = std::numeric_limits<float>::infinity();
    world.visitVoxels(SegmentShape{start, end}, [&](Voxel& v) {
        if (!accept(v))
            return;
        float d = distanceSquared(voxelCentre(v.pos), start);
        if (d < best) {
            best = d;
            found = &v;
        }
    });
    return found;
}

}  // namespace

int32_t moveTypeSurfaceMask(uint32_t moveType)
{
    int32_t mask = moveTypeLayerMask(moveType);
    if (mask & WL_DeepWater)
        mask |= WL_WaterSurface;
    return mask;
}

float defaultGoalRadius(const NavWorld& world, uint32_t moveType)
{
    const NavSpec* spec = world.state ? world.state->spec : nullptr;
    // Without a state or spec, a default-constructed NavSpec supplies the radius, and the large
    // types get no special value.
    if (!spec)
        return NavSpec{}.goal_default_radius;
    bool large = moveType == uint32_t(MoveType::AmphibiousLarge) || moveType == uint32_t(MoveType::HoverLarge);
    return large ? spec->goal_default_radius_large : spec->goal_default_radius;
}

CollisionMesh* snapPosToGround(NavWorld& world, V3& position, uint32_t moveType, float lift, V3* normal)
{
    float length = ky::length(position);
    // Written as a negation so that a NaN position fails here too, before it is used as a
    // direction.
    if (!(length > 0.001f)) {
        KY_LOG(Error) << "NavWorld::snapPosToGround() recieved zero pos!";
        return nullptr;
    }
    PhysicsWorld* physics = physicsOf(world);
    if (!physics)
        return nullptr;
    V3 u = position / length;
    int32_t mask = moveTypeSurfaceMask(moveType);
    V3 bottom = u * (physics->minGroundRadius - 5);
    // The short cast goes first so that the surface just under the position wins over one higher
    // on the same ray, such as a roof. If the position lies deeper than `lift` below the ground,
    // this cast starts under the surface and can miss it; the second starts above everything. With
    // an outer radius of 1000 and a lowest ground of 900, that one runs from 1005 down to 895.
    SegmentHitResult hit = hitTest(world, position + u * lift, bottom, mask, false);
    if (!hit.mesh)
        hit = hitTest(world, u * (outerRadius(*physics) + 5), bottom, mask, false);
    if (!hit.mesh)
        return nullptr;
    position = hit.point;
    // A hit without a triangle leaves the caller's normal untouched although the snap succeeds, so
    // callers should initialise it.
    if (normal && hit.triangle)
        *normal = hit.triangle->normal;
    return hit.mesh;
}

CollisionMesh* raycastPathable(NavWorld& world, V3& hitPoint, const CollisionTriangle*& hitTriangle, const V3& start,
                               const V3& end, uint32_t moveType, bool baseSurfaceOnly)
{
    SegmentHitResult hit = hitTest(world, start, end, moveTypeSurfaceMask(moveType), baseSurfaceOnly);
    if (!hit.mesh)
        return nullptr;
    hitPoint = hit.point;
    hitTriangle = hit.triangle;
    // The outputs are already filled at this point: air and orbital callers get the hit point and
    // triangle even though the return value is null.
    if (moveType >= kGroundMoveTypes)
        return nullptr;
    Voxel* v = world.findVoxel(hit.point);
    return v && v->isPathableFor(moveType) ? hit.mesh : nullptr;
}

CollisionMesh* raycastPathableThrough(NavWorld& world, V3& hitPoint, const V3& centre, const V3& direction,
                                      uint32_t moveType)
{
    const CollisionTriangle* triangle = nullptr;
    return raycastPathable(world, hitPoint, triangle, centre + direction * 5, centre - direction * 5, moveType, false);
}

void fixupGoalOutsideStructure(NavWorld& world, const V3& source, uint32_t moveType, V3& goal)
{
    Voxel* v = world.findVoxel(goal);
    // A goal outside every voxel stays put. For move types without voxels the open test is
    // skipped, so such a goal goes straight on to the structure lookup.
    if (!v || (moveType < kGroundMoveTypes && v->isPathableFor(moveType)))
        return;
    PhysicsWorld* physics = physicsOf(world);
    if (!physics)
        return;
    DynamicObj* blocker = findStructureInBox(*physics, voxelBox(v->pos));
    if (!blocker)
        return;
    float grow = world.getMoveTypeRadius(uint8_t(moveType));
    ky::OBB box = blocker->getObb();
    box.halfExtents = box.halfExtents + V3{grow, grow, grow};
    V3 rim;
    vorl::closestPointOnObbRim(rim, source, box);
    // The half height was already grown, so the lift counts the radius twice: a box of half height
    // 4 and a radius of 2 give 2 + 6 plus one voxel. The snap works on `rim`, so a miss leaves the
    // goal unchanged.
    if (snapPosToGround(world, rim, moveType, grow + box.halfExtents.z + voxelSize()))
        goal = rim;
}

Voxel* goalFixupTowardSource(NavWorld& world, Voxel* source, uint32_t moveType, V3& goal, float radius, bool bounded)
{
    if (!source)
        return nullptr;
    const float s = voxelSize();
    if (radius < 0) {
        radius = defaultGoalRadius(world, moveType);
        bounded = false;
    }
    // From here on `source` may be the neighbour; every connection test and the final fallback
    // then use that voxel, not the one passed in.
    if (!source->isPathableFor(moveType)) {
        source = firstOpenNeighbour(world, *source, moveType);
        if (!source)
            return nullptr;
    }

    Voxel* target = world.findVoxel(goal);
    // A closed voxel may only mean that the goal floats above or lies below the ground, so it is
    // snapped and looked up again. The later stages measure from the snapped goal.
    if (target && !target->isPathableFor(moveType)) {
        if (snapPosToGround(world, goal, moveType, s))
            target = world.findVoxel(goal);
    }
    if (target) {
        if (target->isPathableFor(moveType) && connected(world, *target, *source, moveType))
            return target;
        // Only the first open neighbour is tried.
        if (Voxel* n = firstOpenNeighbour(world, *target, moveType)) {
            V3 q = voxelCentre(n->pos);
            if (snapPosToGround(world, q, moveType, s)) {
                Voxel* at = world.findVoxel(q);
                // Snapping can carry the point out of the neighbour, so the connection is tested
                // on the voxel where it landed.
                if (at && connected(world, *at, *source, moveType)) {
                    goal = q;
                    return n;
                }
            }
        }
    }

    const V3 centre = voxelCentre(source->pos);
    if (bounded && radius <= 64) {
        // A radius of about zero means "as far as the source". The limit of 64 was checked before
        // this, so a goal 300 away from the source searches a sphere of 300.
        if (radius <= 0.0001f)
            radius = ky::length(centre - goal);
        float best = radius * radius;
        Voxel* found = nullptr;
        V3 foundPoint{};
        world.visitVoxels(SphereShape{goal, radius}, [&](Voxel& v) {
            if (!fitsFor(v, moveType))
                return;
            V3 c = voxelCentre(v.pos);
            float d = distanceSquared(c, goal);
            // Only a strictly greater distance is rejected, so a voxel exactly at the radius still
            // counts and the later of two equals wins. This test precedes the snap to spare far
            // candidates the cast.
            if (d > best)
                return;
            if (!snapPosToGround(world, c, moveType, s))
                return;
            Voxel* landed = world.findVoxel(c);
            if (!landed || !landed->isPathableFor(moveType) || !connected(world, *landed, *source, moveType))
                return;
            // The bound shrinks only after the snap, open and connection tests have all passed; a
            // near voxel that fails one of them must not shut out a farther one that would do.
            best = d;
            found = landed;
            foundPoint = c;
        });
        if (found)
            goal = foundPoint;
        return found;
    }

    // Walk from the goal toward the source, casting down at every step.
    float length = ky::length(centre - goal);
    // An unbounded walk covers the whole distance to the source; a bounded one keeps its radius
    // and can run past the source when that is the longer of the two.
    if (!bounded)
        radius = length;
    if (length > 0 && std::isfinite(length) && std::isfinite(radius)) {
        const float step = radius < 100 ? kVoxelDiagonal : 2 * kVoxelDiagonal;
        // A goal far off the map (a script's or a client's) would ask for more
        // steps than an int holds; no walk on a planet needs more than this.
        constexpr float kMaxWalkSteps = 65536;
        // The cap applies while the value is still a float, because converting one too large for
        // int32_t is undefined. A radius of 2.5 steps rounds up to 3 casts, at 1, 2 and 2.5 steps
        // from the goal.
        const int32_t steps = int32_t(std::min(std::ceil(radius / step), kMaxWalkSteps));
        const V3 direction = (centre - goal) / length;
        const int32_t mask = moveTypeSurfaceMask(moveType);
        float t = std::min(step, radius);
        for (int32_t i = 0; i < steps; ++i) {
            // The straight line to the source may pass under the curved ground. That does no harm,
            // since radialHit uses only the direction of the point from the planet's centre, not
            // its height.
            SegmentHitResult hit = radialHit(world, goal + direction * t, mask);
            if (hit.mesh) {
                Voxel* v = world.findVoxel(hit.point);
                if (v && v->isPathableFor(moveType) && connected(world, *v, *source, moveType)) {
                    goal = hit.point;
                    return v;
                }
            }
            t = std::min(radius, t + step);
        }
    }
    if (bounded)
        return nullptr;
    goal = centre;
    return source;
}

Voxel* findNearestVoxelAnyLayer(NavWorld& world, const V3& start, const V3& end)
{
    return nearestOnSegment(world, start, end, [](const Voxel& v) { return v.matchesWorldLayers(WL_AnyLayer); });
}

Voxel* findNearestVoxel(NavWorld& world, const V3& start, const V3& end, uint32_t moveType)
{
    if (moveType >= kGroundMoveTypes)
        return findNearestVoxelAnyLayer(world, start, end);
    return nearestOnSegment(world, start, end, [&](const Voxel& v) { return fitsFor(v, moveType); });
}

Voxel* findIslandVoxelOnSegment(NavWorld& world, V3& point, const V3& p, const V3& q, uint32_t moveType)
{
    const float s = voxelSize();
    Voxel* found = nullptr;
    float best = std::numeric_limits<float>::infinity();
    world.visitVoxels(SegmentShape{p, q}, [&](Voxel& v) {
        if (!fitsFor(v, moveType))
            return;
        V3 c = voxelCentre(v.pos);
        float d = distanceSquared(c, p);
        // The distance test comes first, so only a voxel nearer than the best so far pays for a
        // cast. `best` moves only after the island test, which keeps failed candidates from hiding
        // farther ones.
        if (!(d < best) || !snapPosToGround(world, c, moveType, s))
            return;
        Voxel* landed = world.findVoxel(c);
        if (!landed || !inIsland(world, *landed, moveType))
            return;
        best = d;
        found = landed;
        point = c;
    });
    return found;
}

Voxel* findNearestPathableVoxel(NavWorld& world, V3& position, uint32_t moveType, V3* normal, float radius)
{
    const float s = voxelSize();
    bool snapped = snapPosToGround(world, position, moveType, s, normal) != nullptr;
    Voxel* v = world.findVoxel(position);
    if (v && v->isPathableFor(moveType) && inIsland(world, *v, moveType)) {
        // With no ground hit, the direction away from the planet's centre stands in for the
        // normal. The tiny addend avoids dividing zero by zero: a position at the centre gives a
        // zero normal.
        if (normal && !snapped)
            *normal = position / (ky::length(position) + 1.1754944e-38f);
        return v;
    }
    if (v) {
        if (Voxel* n = firstOpenNeighbour(world, *v, moveType)) {
            V3 q = voxelCentre(n->pos);
            if (snapPosToGround(world, q, moveType, s, normal)) {
                Voxel* at = world.findVoxel(q);
                if (at && inIsland(world, *at, moveType)) {
                    position = q;
                    return n;
                }
            }
        }
    }
    if (radius <= 0)
        return nullptr;

    Voxel* found = nullptr;
    float best = radius;
    V3 foundPoint{};
    V3 foundNormal{};
    // The search measures from this copy, taken after the snap above; `position` is written once
    // the visit is over.
    const V3 origin = position;
    world.visitVoxels(SphereShape{origin, radius}, [&](Voxel& c) {
        if (!c.matchesWorldLayers(moveTypeLayerMask(moveType)) || !c.isPathableFor(moveType))
            return;
        V3 centre = voxelCentre(c.pos);
        float d = ky::length(centre - origin);
        if (d > best)
            return;
        V3 n{};
        if (!snapPosToGround(world, centre, moveType, s, &n))
            return;
        Voxel* landed = world.findVoxel(centre);
        if (!landed || !inIsland(world, *landed, moveType))
            return;
        found = landed;
        best = d;
        foundPoint = centre;
        foundNormal = n;
    });
    if (found) {
        position = foundPoint;
        if (normal)
            *normal = foundNormal;
    }
    return found;
}

Voxel* findPathableVoxelAround(NavWorld& world, const V3& position, uint32_t moveType)
{
    if (Voxel* v = world.findVoxel(position)) {
        if (v->isPathableFor(moveType))
            return v;
        if (Voxel* n = firstOpenNeighbour(world, *v, moveType))
            return n;
    }
    PhysicsWorld* physics = physicsOf(world);
    // The planet's radius plus one voxel bounds both the box size and the accepted distance.
    const float limit = voxelSize() + (physics ? physics->planetRadius : 0.0f);
    float half = 32;
    for (;;) {
        Voxel* found = nullptr;
        float best = limit * limit;
        ky::AABB box{position - V3{half, half, half}, position + V3{half, half, half}};
        world.visitVoxels(BoxShape{box}, [&](Voxel& v) {
            if (!fitsFor(v, moveType))
                return;
            float d = distanceSquared(voxelCentre(v.pos), position);
            if (d <= best) {
                best = d;
                found = &v;
            }
        });
        // The first box with an open voxel ends the search. Otherwise the half size doubles up to
        // the limit: a limit of 50 gives 32, then 50, and stops; a large planet stops after 128.
        if (found || half == limit || half > 100)
            return found;
        half = std::min(2 * half, limit);
    }
}

Voxel* findPathableNearVoxel(NavWorld& world, Voxel* voxel, V3& position, uint32_t moveType, float radius)
{
    if (!voxel)
        return nullptr;
    fixupGoalOutsideStructure(world, voxelCentre(voxel->pos), moveType, position);
    // At least one voxel of radius keeps the sphere search running when the caller passes zero or
    // less.
    return findNearestPathableVoxel(world, position, moveType, nullptr, std::max(radius, voxelSize()));
}

bool arePositionsConnected(NavWorld& world, const V3& a, const V3& b, uint32_t moveType)
{
    if (isAirOrOrbital(moveType))
        return true;
    Voxel* va = world.findVoxel(a);
    if (!va)
        return false;
    V3 bs = b;
    // The result is ignored on purpose of the lookup below: after a miss `bs` is still `b`, and
    // its own voxel is tested. Only `b` is snapped; `a` must already lie in a voxel.
    snapPosToGround(world, bs, moveType, voxelSize());
    Voxel* vb = world.findVoxel(bs);
    return vb && connected(world, *va, *vb, moveType);
}

bool isVoxelConnectedToPosition(NavWorld& world, Voxel* voxel, const V3& position, uint32_t moveType)
{
    if (!voxel)
        return false;
    if (isAirOrOrbital(moveType))
        return true;
    V3 p = position;
    snapPosToGround(world, p, moveType, voxelSize());
    Voxel* at = world.findVoxel(p);
    return at && connected(world, *voxel, *at, moveType);
}

bool canPathFromVoxel(NavWorld& world, Voxel* voxel, V3& position, uint32_t moveType, float radius)
{
    if (isAirOrOrbital(moveType))
        return true;
    if (!voxel)
        return false;
    // The position is snapped and perhaps moved again by the search below, and it keeps those
    // changes even when the answer is false.
    snapPosToGround(world, position, moveType, voxelSize());
    Voxel* w = findPathableNearVoxel(world, voxel, position, moveType, radius);
    return w && connected(world, *voxel, *w, moveType);
}

bool canPathToDestinationWithFixup(NavWorld& world, const V3& a, V3& b, uint32_t moveType, float radius)
{
    static const uint32_t zone =
        probe::registerZoneName("nav::NavWorld::canPathToDestinationWithFixup canPathToDestination pos/pos");
    probe::ScopedZone scope(zone);
    const float r = std::max(radius, voxelSize());
    V3 from = a;
    // The start is moved out of a structure first, seen from `b`; then `b` is moved as seen from
    // the corrected start. Swapping the two could pick other rim points. `a` itself stays as it
    // was, while `b` carries its changes back to the caller.
    fixupGoalOutsideStructure(world, b, moveType, from);
    Voxel* va = findNearestPathableVoxel(world, from, moveType, nullptr, r);
    if (!va)
        return false;
    fixupGoalOutsideStructure(world, from, moveType, b);
    Voxel* vb = findNearestPathableVoxel(world, b, moveType, nullptr, r);
    return vb && connected(world, *va, *vb, moveType);
}

}  // namespace nav

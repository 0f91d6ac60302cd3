/*
 * Both functions answer from one agent's point of view, using its voxel, movement type and body.
 * The fixup lays a rim of four corners around a box, takes the rim point nearest the agent as its
 * first candidate, and probes for ground along all four edges if that candidate fails. The reach
 * test settles agents that need no ground path or have no voxel, then leaves the search to
 * canPathFromVoxel.
 */
#include "nav/AgentQueries.h"

#include <algorithm>
#include <cmath>

#include "ky/Probe.h"
#include "nav/Agent.h"
#include "nav/NavWorld.h"
#include "nav/NavSpec.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/StructureQueries.h"
#include "nav/path/VoxelPos.h"
#include "physics/world/DynamicObj.h"
#include "vorl/geometry/GeometricTests.h"
#include "vorl/geometry/OBB.h"

namespace nav {

using V3 = ky::Vec3<float>;

bool goalFixupTowardAgentOutsideOBB(NavWorld& world, Agent& agent, V3& goal, const ky::OBB& box, float searchRadius)
{
    PhysicsWorld* physics = world.state ? world.state->physicsWorld : nullptr;
    // Leaving here keeps goal as the caller passed it; the later exits have all written it.
    if (!agent.mVoxel || !physics)
        return false;
    const uint32_t m = uint32_t(agent.mMoveType);
    const DynamicObj& body = agent.body();
    const float s = voxelSize();
    const float grow = body.radius + kVoxelDiagonal + defaultGoalRadius(world, m);
    const V3 x = box.axes[0], y = box.axes[1], z = box.axes[2];
    const float hx = box.halfExtents.x + grow, hy = box.halfExtents.y + grow, hz = box.halfExtents.z + grow;
    const V3 at = body.getSurfacePosition();

    // The grown base rim, lifted or lowered along the box's third axis to
    // the agent's level: (+X,+Y), (-X,+Y), (-X,-Y), (+X,-Y).
    const V3 base = box.center - z * hz;
    // The dot product is the agent's height over the base plane, so level moves the rim only along
    // z. With the base at 0 and the agent at 3, the rim lies at 3.
    const V3 level = z * ky::dot(at - (base + x * hx + y * hy), z);
    const V3 corner[4] = {base + x * hx + y * hy + level, base - x * hx + y * hy + level,
                          base - x * hx - y * hy + level, base + x * hx - y * hy + level};
    int nearestEdge = 0;
    float bestSq = 0;
    for (int i = 0; i < 4; ++i) {
        V3 p;
        vorl::closestPointOnSegment(p, at, corner[i], corner[(i + 1) % 4]);
        const float d2 = ky::lengthSquared(p - at);
        if (i == 0 || d2 < bestSq) {
            bestSq = d2;
            nearestEdge = i;
            goal = p;
        }
    }
    // The order matters: the structure test must see goal after the search may have moved it onto
    // ground.
    if (findNearestPathableVoxel(world, goal, m, nullptr, searchRadius) &&
        !sphereTouchesStructure(*physics, goal, body.radius))
        return true;

    // March the rim, probing down through it from 2 hz above.
    const float step = s * 0.5f;
    // Probes start 2 hz above the rim, so this length ends them 5 units below it: with hz 4, from
    // 8 above to 5 below.
    const V3 down = z * -(2 * hz + 5);
    const Voxel* previous = nullptr;
    bool found = false;
    V3 best{};
    float bestDistSq = 0;
    for (int k = 0; k < 4; ++k) {
        const int i = (nearestEdge + k) % 4;
        const V3 from = corner[i], to = corner[(i + 1) % 4];
        const float e = ky::length(to - from);
        const V3 along = e > 0 ? (to - from) / e : V3{};
        // An edge of 3 with voxel size 1 gives a step of 0.5 and 7 probes, from 0 to 3. A
        // zero-length edge still gets two, both at the same spot.
        const int probes = std::max(2, int(e / step) + 1);
        V3 start = from + z * (2 * hz);
        for (int n = 0; n < probes; ++n, start = start + along * step) {
            V3 point;
            const Voxel* v = findIslandVoxelOnSegment(world, point, start, start + down, m);
            const bool repeat = v == previous;
            // Set before the rejection test, so consecutive probes that hit one voxel test it
            // once, even if it was refused.
            previous = v;
            if (!v || repeat || sphereTouchesStructure(*physics, point, body.radius))
                continue;
            const float d2 = ky::lengthSquared(point - at);
            // The strict comparison lets the earlier probe win a tie, and edges are walked from
            // nearestEdge on, such as 2, 3, 0, 1.
            if (!found || d2 < bestDistSq) {
                found = true;
                bestDistSq = d2;
                best = point;
            }
        }
    }
    if (found)
        goal = best;
    return found;
}

bool canPathToDestinationWithFixup(NavWorld& world, Agent& agent, V3& position, float radius)
{
    static const uint32_t zone =
        probe::registerZoneName("nav::NavWorld::canPathToDestinationWithFixup canPathToDestination agent/pos");
    probe::ScopedZone scope(zone);
    // Tested before the voxel, so an air or orbital agent without one still passes, with position
    // unchanged.
    if (agent.isAirOrOrbital())
        return true;
    if (!agent.mVoxel)
        return false;
    return canPathFromVoxel(world, agent.mVoxel, position, uint32_t(agent.mMoveType), radius);
}

}  // namespace nav

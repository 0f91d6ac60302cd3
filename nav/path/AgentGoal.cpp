/*
 * Keeps an agent's goal as a fixed point or a weakly watched agent, and turns it into a flight
 * position for air and orbital movers. setPosition and setTarget store the goal and rebuild its
 * flags; refresh does nothing until one of them has run, then overwrites the stored position with
 * a lifted one. While a target lives, getPosition reads its body instead, so the lifted point
 * shows there only without one.
 */
#include "nav/path/AgentGoal.h"

#include <algorithm>

#include "nav/Agent.h"
#include "nav/NavWorld.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"

namespace nav {

using V3 = ky::Vec3<float>;

void WeakAgent::reset(Agent* a)
{
    WatchBlock* b = nullptr;
    if (a) {
        // The block is made on the first watch and shared by later ones; a null agent only drops
        // the old block.
        if (!a->mWatchBlock)
            a->mWatchBlock = new WatchBlock{a, 0};
        b = a->mWatchBlock;
        ++b->watchers;  // taken before the old block goes, which may be the same
    }
    letGo();
    block = b;
}

void AgentGoal::setPosition(const V3& p, float r, float a)
{
    position = p;
    radius = r;
    angle = a;
    distance = ky::length(p);
    target.reset();
    flags = uint8_t((flags & ~(kRaised | kTargetAgent)) | kSet | kOnGround);
}

void AgentGoal::setTarget(Agent& t, float r, float a)
{
    position = t.body().pos;
    radius = r;
    angle = a;
    distance = ky::length(position);
    target.reset(&t);
    const bool flying = (t.body().worldLayer & WL_AirOrOrbital) != 0;
    // Only kMovedByCollision survives, so kRaised stays clear until the next refresh.
    flags = uint8_t((flags & kMovedByCollision) | kSet | kTargetAgent | (flying ? 0 : kOnGround));
}

V3 AgentGoal::getPosition() const
{
    if (Agent* t = target.get())
        return t->body().getSurfacePosition();
    return position;
}

V3 AgentGoal::getOffsetFromAgent(const Agent& agent) const
{
    const V3 d = getPosition() - agent.body().getSurfacePosition();
    const float l = ky::length(d);
    return l > 0 ? ky::normalize(d) : agent.mHeading;
}

void AgentGoal::refresh(NavWorld& world, int32_t layerMask)
{
    if (!(flags & kSet))
        return;
    Agent* t = target.get();
    if (t)
        position = t->body().getSurfacePosition();
    const float d = ky::length(position);
    distance = d;
    // Only the direction feeds the result, so refreshing an already lifted position does not raise
    // it further. A goal at the origin has no direction and takes +Z.
    const V3 dir = d > 0 ? position / d : V3{0, 0, 1};
    const PhysicsWorld* physics = world.state ? world.state->physicsWorld : nullptr;
    const float planetRadius = physics ? physics->planetRadius : 0.0f;
    float flight;
    if (layerMask & WL_Orbital) {
        flight = planetRadius + 400;
    } else {
        float ground;
        if (t && !(t->body().worldLayer & WL_AirOrOrbital)) {
            ground = ky::length(t->body().pos);
        } else if (t) {
            ground = t->body().centreDistance - t->body().heightAboveGround;
        } else {
            const float low = physics ? physics->minGroundRadius : 0.0f;
            ground = low;
            if (physics && physics->collisionGeometry) {
                const float outer = std::max({physics->maxGroundRadius, physics->waterRadius,
                                              physics->secondSurfaceRadius});
                // Runs inward along the goal's radial; a miss leaves the ground at the minimum
                // radius.
                SegmentHitResult hit = physics->collisionGeometry->segmentHitTest(
                    {dir * (outer + 5), dir * (low - 5)}, WL_AnyLayer, false, false);
                if (hit.mesh)
                    ground = ky::length(hit.point);
            }
        }
        // With planet radius 500, ground at 520 gives 550, while ground at 480 gives 530.
        flight = std::max(planetRadius + 30, ground + 30);
    }
    flags |= kRaised;
    position = dir * flight;
}

}  // namespace nav

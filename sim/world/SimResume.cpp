#include "sim/world/SimResume.h"

#include <cmath>

#include "nav/Agent.h"
#include "nav/NavWorld.h"
#include "nav/path/Path.h"
#include "nav/path/SearchSpace.h"
#include "nav/path/Voxel.h"
#include "physics/collision/CollisionMesh.h"
#include "physics/world/DynamicObj.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"

namespace {

bool finite(const ky::Vec3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

void writeBodyResume(uint32_t entity, const DynamicObj& body, ResumeValues& r)
{
    const DynamicObjMotion m = body.savedMotion();
    r.unit = entity;
    r.index = 0;
    r.floats = {m.pos.x,          m.pos.y,          m.pos.z,          m.orient.x,       m.orient.y,
                m.orient.z,       m.orient.w,       m.prevPos.x,      m.prevPos.y,      m.prevPos.z,
                m.prevOrient.x,   m.prevOrient.y,   m.prevOrient.z,   m.prevOrient.w,   m.velocity.x,
                m.velocity.y,     m.velocity.z,     m.prevVelocity.x, m.prevVelocity.y, m.prevVelocity.z,
                m.kickVelocity.x, m.kickVelocity.y, m.kickVelocity.z, m.quietTime,        m.gridRadius};
    r.ints = {m.moving,       m.posDirty,     m.orientDirty,  m.kickPending,        m.hasVelocity,
              m.allowPushing, m.pushSideways, m.groundMeshId, m.groundTriangleIndex, m.pushedThisPass};
}

bool takeBodyResume(DynamicObj& body, const ResumeValues& r)
{
    // Records of older builds end before the ground triangle.
    if (!((r.floats.size() == 24 && r.ints.size() == 7) || (r.floats.size() == 25 && r.ints.size() == 10)))
        return false;
    for (float f : r.floats)
        if (!std::isfinite(f))
            return false;
    const float* f = r.floats.data();
    DynamicObjMotion m;
    m.pos = {f[0], f[1], f[2]};
    m.orient = ky::Quat<float>{f[3], f[4], f[5], f[6]};
    m.prevPos = {f[7], f[8], f[9]};
    m.prevOrient = ky::Quat<float>{f[10], f[11], f[12], f[13]};
    m.velocity = {f[14], f[15], f[16]};
    m.prevVelocity = {f[17], f[18], f[19]};
    m.kickVelocity = {f[20], f[21], f[22]};
    m.quietTime = f[23];
    if (r.floats.size() == 25) {
        // A reach no body can have keeps the load's.
        m.gridRadius = f[24] > 0 && f[24] < 1e6f ? f[24] : 0;
    }
    m.moving = r.ints[0] != 0;
    m.posDirty = r.ints[1] != 0;
    m.orientDirty = r.ints[2] != 0;
    m.kickPending = r.ints[3] != 0;
    m.hasVelocity = r.ints[4] != 0;
    m.allowPushing = r.ints[5] != 0;
    m.pushSideways = r.ints[6] != 0;
    if (r.ints.size() == 10) {
        m.groundMeshId = r.ints[7];
        m.groundTriangleIndex = r.ints[8];
        m.pushedThisPass = r.ints[9] != 0;
    }
    body.restoreSavedMotion(m);
    return true;
}

namespace {

// Whether a search has flooding or integration left. A space without a
// target leaves the active list once it has none; one that follows a live
// target stays on it.
bool searchHasWork(const nav::SearchSpace& s)
{
    return (s.floodRunner && s.floodRunner->state == nav::FloodRunner::Running) ||
           (s.integrator && s.integrator->state == nav::IntegratorImpl::Working) ||
           (s.active() && !s.target.alive());
}

}  // namespace

void writeAgentResume(const nav::Agent& a, NavAgentResume& r)
{
    r.unit = a.mId;
    r.heading = a.mHeading;
    r.right = a.mRight;
    r.up = a.mUp;
    r.ground_up = a.mGroundUp;
    r.desired_velocity = a.mDesiredVelocity;
    r.dodge_vector = a.mDodgeVector;
    r.speed = a.mSpeed;
    r.turn_rate = a.mTurnRate;
    r.turn_timer = a.mTurnTimer;
    r.phase_timer = a.mPhaseTimer;
    r.proximity_radius = a.mProximityRadius;
    r.state = a.mState;
    r.goal_behavior = uint32_t(a.mGoalBehavior);
    r.move_flags = a.mMoveFlags;
    r.status_flags = a.mStatusFlags;
    r.placement_flags = a.mPlacementFlags;
    r.park_counter = a.mParkCounter;
    r.parked = a.mParkStamp != nullptr;
    r.dodge_count = a.mDodgeCount;
    r.on_mesh_correction = a.mOnMeshCorrection;
    r.clamped = a.mClamped;
    r.goal_position = a.mGoal.position;
    r.goal_radius = a.mGoal.radius;
    r.goal_angle = a.mGoal.angle;
    r.goal_distance = a.mGoal.distance;
    r.goal_flags = a.mGoal.flags;
    const nav::Agent* target = a.mGoal.liveTarget();
    r.goal_target = target ? target->mId : 0xFFFFFFFFu;
    r.updating = a.mWorld->state->activeAgents.contains(a.mId);
    const std::vector<nav::Voxel>& voxels = a.mWorld->voxels;
    r.voxel = a.mVoxel && !voxels.empty() && a.mVoxel >= voxels.data() && a.mVoxel < voxels.data() + voxels.size()
                  ? int32_t(a.mVoxel - voxels.data())
                  : -1;
    r.ground_record = -1;
    if (a.mGroundRecord && a.mGroundRecord == a.mDynamicObj->groundTriangle) {
        r.ground_record = -2;
    } else if (a.mGroundRecord && a.mDynamicObj->groundMesh) {
        const std::vector<CollisionTriangle>& t = a.mDynamicObj->groundMesh->mTriangles;
        if (!t.empty() && a.mGroundRecord >= t.data() && a.mGroundRecord < t.data() + t.size())
            r.ground_record = int32_t(a.mGroundRecord - t.data());
    }
    // A path without a search is what every request starts over.
    if (const nav::Path* p = a.mPath.get(); p && p->searchSpace) {
        r.has_path = true;
        r.path_recompute = p->recompute;
        r.path_cached = p->cachedCell != nullptr;
        r.path_at_goal = p->atGoalLocation;
        r.path_settled = !searchHasWork(*p->searchSpace);
        r.path_last_flow = p->lastFlowDirection;
        r.path_desired = p->desiredDirection;
        r.path_output = p->outputDirection;
    }
}

namespace {

// A path asked for again at the load follows on as the saved one did: the
// search it shares is run to its end when the saved one's had finished (the
// route from where the agent stands is then at hand), and the directions the
// next tick reuses come back.
void takePathResume(nav::Path& p, const NavAgentResume& r)
{
    // The route from the agent's location marks the space active again
    // even when it is at hand: settle once more after taking it.
    for (int pass = 0; pass < 2 && r.path_settled && p.searchSpace && searchHasWork(*p.searchSpace); ++pass) {
        p.searchSpace->runToCompletion();
        if (p.state != nav::Path::Routed && p.currentVoxel && p.searchSpace)
            p.requestFrom(p.currentVoxel);
    }
    if (!p.searchSpace)
        return;
    p.recompute = r.path_recompute;
    p.atGoalLocation = r.path_at_goal;
    p.lastFlowDirection = r.path_last_flow;
    p.desiredDirection = r.path_desired;
    p.outputDirection = r.path_output;
    p.cachedCell = r.path_cached && p.currentVoxel ? p.getFlow(*p.currentVoxel) : nullptr;
}

}  // namespace

bool takeAgentResume(SimWorld& world, nav::Agent& a, const NavAgentResume& r)
{
    const float scalars[] = {r.speed,       r.turn_rate,  r.turn_timer,    r.phase_timer, r.proximity_radius,
                             r.goal_radius, r.goal_angle, r.goal_distance};
    for (float f : scalars)
        if (!std::isfinite(f))
            return false;
    if (!finite(r.heading) || !finite(r.right) || !finite(r.up) || !finite(r.ground_up) ||
        !finite(r.desired_velocity) || !finite(r.dodge_vector) || !finite(r.goal_position) ||
        !finite(r.path_last_flow) || !finite(r.path_desired) || !finite(r.path_output))
        return false;
    if (r.state > uint32_t(nav::AgentState::Stopped) || r.goal_behavior > uint32_t(nav::GoalBehavior::Circle) ||
        r.move_flags > 0xFF || r.status_flags > 0xFF || r.placement_flags > 0xFF || r.park_counter > 0xFF ||
        r.goal_flags > 0xFF)
        return false;
    nav::Agent* target = nullptr;
    if (r.goal_target != 0xFFFFFFFFu) {
        SimUnit* u = world.getUnit(r.goal_target);
        target = u ? u->navAgent() : nullptr;
        if (!target || target == &a)
            return false;
    }
    a.mHeading = r.heading;
    a.mRight = r.right;
    a.mUp = r.up;
    a.mGroundUp = r.ground_up;
    a.mDesiredVelocity = r.desired_velocity;
    a.mDodgeVector = r.dodge_vector;
    a.mSpeed = r.speed;
    a.mTurnRate = r.turn_rate;
    a.mTurnTimer = r.turn_timer;
    a.mPhaseTimer = r.phase_timer;
    a.mProximityRadius = r.proximity_radius;
    a.mState = uint8_t(r.state);
    a.mGoalBehavior = nav::GoalBehavior(r.goal_behavior);
    // Whether the body is active is the load's to say, from the unit's
    // histories (built, attached).
    a.mMoveFlags = uint8_t(r.move_flags);
    a.mStatusFlags = uint8_t((r.status_flags & ~nav::Agent::kActive) | (a.mStatusFlags & nav::Agent::kActive));
    a.mPlacementFlags = uint8_t(r.placement_flags);
    a.mParkCounter = uint8_t(r.park_counter);
    a.mDodgeCount = r.dodge_count;
    a.mOnMeshCorrection = r.on_mesh_correction;
    a.mClamped = r.clamped;
    a.mGoal.position = r.goal_position;
    a.mGoal.radius = r.goal_radius;
    a.mGoal.angle = r.goal_angle;
    a.mGoal.distance = r.goal_distance;
    a.mGoal.flags = uint8_t(r.goal_flags);
    a.mGoal.target.reset(target);
    if (r.voxel == -1)
        a.mVoxel = nullptr;
    else if (r.voxel >= 0 && size_t(r.voxel) < a.mWorld->voxels.size())
        a.mVoxel = &a.mWorld->voxels[size_t(r.voxel)];
    // The triangle the agent last placed itself on, which the next
    // placement compares with the body's.
    if (r.ground_record == -2) {
        a.mGroundRecord = a.mDynamicObj->groundTriangle;
    } else if (r.ground_record == -1) {
        a.mGroundRecord = nullptr;
    } else if (const CollisionMesh* mesh = a.mDynamicObj->groundMesh.get();
               mesh && r.ground_record >= 0 && size_t(r.ground_record) < mesh->mTriangles.size()) {
        a.mGroundRecord = &mesh->mTriangles[size_t(r.ground_record)];
    }
    if (r.parked)
        a.resumeParked();
    const bool moving = a.mState < uint8_t(nav::AgentState::Stopping);
    if (moving && a.resumePath() && r.has_path && a.mPath)
        takePathResume(*a.mPath, r);
    if (r.updating)
        a.mWorld->addActiveAgent(a);
    else
        a.mWorld->removeActiveAgent(a);
    return true;
}

// Ground movement of nav::Agent (movement types 0 to 7): the move start,
// the ground state machine, path following, the direct step, turning on the
// planet surface, speed limits near goals and in turns, the dodge blend, and
// keeping the agent's voxel and body on pathable ground.
#include <algorithm>
#include <cmath>

#include "ky/Log.h"
#include "ky/Mat3.h"
#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "nav/Formation.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/Steering.h"
#include "nav/path/Path.h"
#include "nav/path/Voxel.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"

namespace nav {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

namespace {

// turnToward reports success only when the angle left is strictly below the tolerance, so an agent
// leaves StartTurning at just under 30 degrees off its direction.
constexpr float kStartTolerance = 0.5235988f;      // 30 degrees
constexpr float kFormationTolerance = 0.017453292f;  // 1 degree
constexpr float kWarpSearchRadius = 2.0f;

// A body faces along its local -Y axis with +Z up. setOrientFromFrame builds its matrix to the
// same convention, so the two must change together.
V3 forwardOf(const Q& q) { return Q::rotate(q, V3{0, -1, 0}); }
V3 upOf(const Q& q) { return Q::rotate(q, V3{0, 0, 1}); }

// The comparison is exact: the smallest shift since prevPos counts as a move.
bool moved(const DynamicObj& b) { return !(b.pos == b.prevPos); }

// The turn-speed limit outside the approach zone.
float turnLimit(const AgentSpec& spec, float m, float radius, const V3& direction, const V3& heading, float dist)
{
    // At speed c the turning circle is as wide as the body, since speed divided by turn rate gives
    // its radius. Slower agents need no limit.
    const float c = spec.turn_speed * radius;
    if (spec.turn_speed <= 0 || m <= c)
        return m;
    const float k = ky::dot(direction, heading);
    if (k < 0.5f)
        return c;
    // Between 0.5 and 0.9 the limit rises linearly from c. With turn_speed 2, radius 1, move_speed
    // 10 and dist 20, c is 2 and the upper end is min(10, 40) = 10, so an alignment of 0.7 gives 2
    // + 8 * 0.5 = 6.
    if (k < 0.9f)
        return std::min(m, c + (std::min(spec.move_speed, spec.turn_speed * dist) - c) * (k - 0.5f) / 0.4f);
    return m;
}

}  // namespace

void Agent::approach(float target, float dt) { mSpec->approachSpeed(mSpeed, target, dt, 1.0f); }

// Adds to kickVelocity instead of replacing it, so velocity already gathered there is kept. At
// zero speed the body is left untouched.
void Agent::pushSpeed()
{
    if (mSpeed > 0) {
        mDynamicObj->kickVelocity = mDynamicObj->kickVelocity + mHeading * mSpeed;
        mDynamicObj->kickPending = true;
    }
}

// Returns true when the agent is already at its goal or has begun to move, and false when the path
// request is refused. In that case neither the moving state nor the active list has been touched
// yet.
bool Agent::startGround()
{
    unpark();
    const V3 goal = mGoal.getPosition();
    const V3 surface = mDynamicObj->getSurfacePosition();
    const float d = ky::length(goal - surface);
    // The distance is taken from the surface position, not the body centre. Goals of other
    // behaviours are never finished here, even at zero distance.
    if (mGoalBehavior == GoalBehavior::Point && d - mGoal.radius < 0.0001f) {
        stop(true);
        // A stop that first turns to the goal angle needs its updates.
        if (mState == uint8_t(AgentState::TurningAtGoal))
            mWorld->addActiveAgent(*this);
        return true;
    }
    if (!(mMoveFlags & kDirect)) {
        const uint8_t m = uint8_t(mMoveType);
        // A search needs a start voxel that has an entry for this move type, lies off small
        // islands and belongs to a sector. Otherwise the agent is first warped to pathable ground
        // nearby, which must come before requester() reads mVoxel.
        if (!mVoxel || !mVoxel->moveEntries[m].present() || mVoxel->moveEntries[m].smallIsland == -1 ||
            mVoxel->sectorId == kNoVoxel)
            groundWarpPlacement(mDynamicObj->pos, mDynamicObj->orient, mDynamicObj->worldLayer, kWarpSearchRadius);
        if (!mPath)
            mPath = ky::Ref<Path>(new Path(*mWorld, m));
        const SearchRequester self = requester();
        Agent* target = mGoal.liveTarget();
        const bool ok = target ? mPath->requestAgent(self, *target, mGoal.radius)
                               : mPath->requestPosition(self, goal, mGoal.radius);
        if (!ok)
            return false;
        mDynamicObj->allowPushing = true;
    }
    mState = uint8_t(AgentState::MovingToGoal);
    // Turning on the spot is for an agent that is nearly still and whose goal lies more than about
    // 84 degrees off its heading (cosine below 0.1). The test on d keeps the division away from
    // zero.
    if (mSpec->turn_in_place && canTurn() && mSpeed < 1 && d > 0.0001f && ky::dot((goal - surface) / d, mHeading) < 0.1f)
        mState = uint8_t(AgentState::StartTurning);
    // Contact handling reads both flags to let an agent finish early, so leftovers from the last
    // move would end this one at the first touch.
    mStatusFlags &= uint8_t(~(kNearGoal | kArrived));
    unpark();
    mWorld->addActiveAgent(*this);
    return true;
}

// Asks for a route to the current goal again without changing the movement state. Air, orbital and
// direct movers follow no ground path, so for them there is nothing to ask and the answer is true.
bool Agent::resumePath()
{
    if (isAirOrOrbital() || (mMoveFlags & kDirect))
        return true;
    if (!mPath)
        mPath = ky::Ref<Path>(new Path(*mWorld, uint8_t(mMoveType)));
    Agent* target = mGoal.liveTarget();
    return target ? mPath->requestAgent(requester(), *target, mGoal.radius)
                  : mPath->requestPosition(requester(), mGoal.getPosition(), mGoal.radius);
}

SearchRequester Agent::requester() const
{
    return {mVoxel, mDynamicObj->getSurfacePosition(), uint8_t(mMoveType), mGoal.radius};
}

// One tick of ground movement. Placement and ground normal are refreshed first because every state
// below turns the agent within the plane of mGroundUp.
void Agent::updateGround(float dt)
{
    if (mState == uint8_t(AgentState::Stopped))
        return;
    DynamicObj& b = *mDynamicObj;
    // The refresh fails only while the body has no ground mesh, and the whole tick is then
    // skipped, leaving state and speed as they are.
    if (moved(b) && !groundUpdatePlacement(false))
        return;
    if (b.groundTriangle && ky::lengthSquared(b.groundTriangle->normal) > 0 &&
        !(b.groundTriangle->normal == mGroundUp)) {
        // On a structure the up direction is taken over at once. On other ground it is eased by
        // dt, so crossing a triangle edge does not jolt the agent. Zero-length normals were ruled
        // out above.
        const V3 up = b.groundTriangle->normal;
        mGroundUp = (b.collisionLayers & WL_Structure) ? up : slerpDirection(mGroundUp, up, dt);
    }
    switch (AgentState(mState)) {
    case AgentState::StartTurning: {
        V3 dir;
        const V3 up = b.groundTriangle ? b.groundTriangle->normal : mGroundUp;
        if (mPath && mPath->update(b.pos, mVoxel, up)) {
            dir = mPath->outputDirection;
        } else {
            // Without a usable path direction the agent turns straight toward the goal. Standing
            // exactly on it, it keeps its heading, as a zero vector has no direction.
            const V3 d = mGoal.getPosition() - b.pos;
            dir = ky::lengthSquared(d) > 0 ? ky::normalize(d) : mHeading;
        }
        if (turnAndBrake(dir, dt, kStartTolerance))
            mState = uint8_t(AgentState::MovingToGoal);
        break;
    }
    case AgentState::MovingToGoal:
        if (mMoveFlags & kDirect) {
            moveDirect(mGoal.getPosition(), dt);
        } else {
            followPath(dt);
            // followPath may have stopped the agent, so the state is tested again. The timer
            // counts only while more than 90 degrees remain, and leaving StartTurning takes less
            // than 30, so the agent does not flip between the two states.
            if (mState == uint8_t(AgentState::MovingToGoal) && mSpec->turn_in_place && canTurn() &&
                mTurnTimer > 0.3f) {
                mSpeed = 0;
                mState = uint8_t(AgentState::StartTurning);
            }
        }
        break;
    case AgentState::TurningAtGoal:
        if (turnAndBrake(mGoal.getOffsetFromAgent(*this), dt, mGoal.angle)) {
            // Facing the goal now: the stop below completes the arrival.
            mState = uint8_t(AgentState::MovingToGoal);
            stop(true);
            if (mState == uint8_t(AgentState::TurningAtGoal))
                break;
        }
        break;
    case AgentState::LineThroughGoal:
    case AgentState::CircleAroundGoal:
    case AgentState::Stopping:
        // Formation members face their sub-group's forward as they stop.
        if (mSubGroup) {
            // turnAndBrake runs first, so mSpeed is tested after this tick's braking. The member
            // must both face forward within one degree and stand still.
            if (turnAndBrake(mSubGroup->forward, dt, kFormationTolerance) && mSpeed == 0)
                mState = uint8_t(AgentState::Stopped);
            break;
        }
        [[fallthrough]];
    case AgentState::Aborting:
        if (brakeToStop(dt))
            mState = uint8_t(AgentState::Stopped);
        break;
    case AgentState::Stopped:
        break;
    }
}

// Picks a direction from the path or formation slot, limits the speed for turns and the goal,
// checks arrival, then blends in the dodge and pushes the body. The early returns are for a stop
// or for moveDirect having done the tick's movement instead.
void Agent::followPath(float dt)
{
    DynamicObj& b = *mDynamicObj;
    const V3 surface = b.getSurfacePosition();
    const V3 goal = mPath && mPath->searchSpace ? mPath->searchSpaceGoal() : mGoal.getPosition();
    const float q = ky::lengthSquared(goal - surface);
    const float nearR = mWorld->state->spec->goal_near_radius;
    // While its group travels, a member never counts as near the goal, so a touch cannot end its
    // move on that ground. Otherwise the flag, once set, stays until the next start even if the
    // agent is pushed away.
    const bool inGroup = inFormation();
    if (inGroup && mSubGroup->state <= SubGroup::Travel)
        mStatusFlags &= uint8_t(~kNearGoal);
    else if (q <= nearR * nearR)
        mStatusFlags |= kNearGoal;
    // Having a voxel but no ground, no path or no path direction ends the move without an arrival.
    if (mVoxel) {
        if (!b.groundMesh || !b.groundTriangle || !mPath ||
            !mPath->update(surface, mVoxel, b.groundTriangle->normal)) {
            stop(false);
            return;
        }
    }
    FormationSlot* slot = inGroup ? mFormationSlot : nullptr;
    // A follower steers straight at its slot, unless it is being held at the edge of pathable
    // ground or its goal already is the slot position. Then the path leads.
    if (slot && (slot->flags & FormationSlot::kFollow) && !mOnMeshCorrection && !(goal == slot->slotPosition)) {
        moveDirect(mSubGroup->slotTarget(*slot), dt);
        return;
    }
    float r = mGoal.radius;
    const bool through = (mMoveFlags & kMoveThrough) || (inGroup && (mSubGroup->flags & SubGroup::kMoveThrough));
    // Moving through widens the arrival radius so the agent counts as arrived without slowing:
    // radius 1, cushion 2 and group extent 5 give 8.
    if (through) {
        r += mWorld->state->spec->steering_move_through_goal_cushion;
        if (inGroup)
            r += mSubGroup->extent;
    }
    const V3 direction = mPath ? mPath->outputDirection : mHeading;
    float m = mSpec->move_speed;
    if (slot) {
        m *= slot->speedMultiplier;
        Path* shared = mSubGroup->path.get();
        // A member whose move type differs from its group's checks whether the shared path has a
        // flow direction at its voxel. Only the existence of one matters here: without it, the
        // agent heads straight for its slot.
        if (!(slot->flags & FormationSlot::kFollow) && !mOnMeshCorrection && mMoveType != mSubGroup->moveType &&
            !(goal == slot->slotPosition) && mVoxel && shared && shared->state != Path::NoRoute &&
            shared->currentVoxel) {
            V3 sampled;
            if (!shared->sampleFlowDirection(sampled, *mVoxel, b.groundTriangle ? b.groundTriangle->normal : mUp)) {
                moveDirect(mSubGroup->slotTarget(*slot), dt);
                return;
            }
        }
    }
    float w = 1;
    if (mPath && mPath->searchSpace) {
        const float dist = std::sqrt(q);
        const float lookahead = mBrakeLookahead + mGoal.radius;
        // What remains to the edge of the arrival radius, negative once inside. It decides arrival
        // and the dodge weight w: with body radius 1 and lookahead 10, a remainder of 6 gives (6 -
        // 1) / 10 = 0.5.
        const float rem = dist - r - 0.0001f;
        if (rem <= 0.001f) {
            arriveIfAllowed();
            w = 1;
        } else if (b.radius > rem) {
            // Within one body radius of the edge, an agent that is being pushed or held by the
            // mesh may settle for where it is, since it might not get closer.
            if (mOnMeshCorrection || b.pushedThisPass)
                arriveIfAllowed();
            w = 0;
        } else if (lookahead > rem) {
            w = (rem - b.radius) / lookahead;
        }
        if (mState != uint8_t(AgentState::MovingToGoal))
            return;  // arrived: the stop took over
        if (q <= lookahead * lookahead) {
            if (mSpec->turn_speed > 0) {
                // Keeps the turning circle smaller than the distance left, so the agent does not
                // orbit its goal. With turn_speed 2 and 5 units left the cap is 0.8 * 5 * 2 = 8, a
                // circle of radius 4. When badly aligned, the shorter distance to the edge is
                // used.
                const float along = ky::dot(direction, mHeading) > 0.5f ? dist : rem;
                m = std::min(m, std::max(0.8f * along, 0.0f) * mSpec->turn_speed);
            }
            // The braking target lies 0.001 inside the radius, so the agent does not come to rest
            // just short of the arrival test above.
            if (!through)
                brakeSpeedForDistance(m, dist, r - 0.001f, mSpec->brake);
        } else {
            m = turnLimit(*mSpec, m, b.radius, direction, mHeading, dist);
        }
    }
    V3 desired = direction * m;
    // The dodge must be blended before turning, and it reads mSpeed before this tick's
    // acceleration: an agent starting from rest does not dodge yet.
    applyDodge(desired, w, dt);
    approach(m, dt);
    if (mSpeed > 0) {
        turnToward(desired, dt, 0);
        mDesiredVelocity = desired;
        pushSpeed();
    }
}

// Steers in a straight line to the point without consulting path or voxels. It serves direct moves
// and formation members heading for their slots.
void Agent::moveDirect(const V3& point, float dt)
{
    DynamicObj& b = *mDynamicObj;
    const V3 surface = b.getSurfacePosition();
    const float dist = ky::length(point - surface);
    const V3 direction = dist > 0 ? (point - surface) / dist : mHeading;
    // The distance left after this tick at the current speed. Testing this instead of dist catches
    // arrival before an overshoot: 5 units away at speed 20 with dt 0.1 leaves 3.
    const float ahead = dist - dt * mSpeed;
    const bool inGroup = inFormation();
    const bool through = (mMoveFlags & kMoveThrough) || (inGroup && (mSubGroup->flags & SubGroup::kMoveThrough));
    float m = mSpec->move_speed;
    if (inGroup && mSubGroup->state <= SubGroup::Travel)
        mStatusFlags &= uint8_t(~kNearGoal);
    else if (mWorld->state->spec->goal_near_radius >= ahead)
        mStatusFlags |= kNearGoal;
    if (inGroup && mFormationSlot)
        m *= mFormationSlot->speedMultiplier;
    float r = mGoal.radius;
    if (ahead < r + mBrakeLookahead) {
        if (mSpec->turn_speed > 0) {
            const float along = ky::dot(direction, mHeading) > 0.5f ? dist : std::max(dist - r, 0.0f);
            m = std::min(m, mSpec->turn_speed * 0.8f * along);
        }
        if (!through) {
            const float rem = std::max(dist - r, 0.0f);
            // The highest speed that can still brake to zero over rem, from v * v = 2 * brake *
            // rem: brake 4 and rem 8 allow 8. A negative brake sets no limit until rem is zero.
            if (mSpec->brake > 0 && m * m > 2 * rem * mSpec->brake) {
                const float p = 2 * rem * mSpec->brake;
                m = p > 0.0001f ? std::sqrt(p) : 0.0f;
            } else if (mSpec->brake < 0 && rem == 0) {
                m = 0;
            }
        }
    } else {
        m = turnLimit(*mSpec, m, b.radius, direction, mHeading, dist);
    }
    // Widened only now, so the speed limits above work with the plain goal radius while the
    // arrival test below uses the larger one.
    if (through) {
        r += mWorld->state->spec->steering_move_through_goal_cushion;
        if (inGroup)
            r += mSubGroup->extent;
    }
    // A formation member may finish only once its group has arrived, and one moving through must
    // also wait until all members are in their slots. Follow goals never finish here.
    const bool mayArrive = !inGroup || (mSubGroup->state >= SubGroup::Arrived &&
                                        (!(mMoveFlags & kMoveThrough) || (mSubGroup->flags & SubGroup::kAllInSlot)));
    if (ahead <= r && mGoalBehavior != GoalBehavior::Follow && mayArrive) {
        stop(true);
        return;
    }
    V3 desired = direction;
    applyDodge(desired, inGroup ? 0.5f : 1.0f, dt);
    approach(m, dt);
    if (mSpeed > 0) {
        turnToward(desired, dt, 0);
        pushSpeed();
    }
}

// Turns the heading toward desired within the ground plane by at most one tick's worth, and writes
// the new orientation to the body. The result tells whether the angle left afterwards is below the
// tolerance, so a tolerance of 0 never succeeds.
bool Agent::turnToward(const V3& desired, float dt, float tolerance)
{
    const V3 d = ky::normalize(desired - mGroundUp * ky::dot(desired, mGroundUp));
    const V3 h = ky::normalize(mHeading - mGroundUp * ky::dot(mHeading, mGroundUp));
    // Rotating the ground normal onto +Z turns the problem into one flat angle, measured from +Y
    // toward +X. The sine and cosine below must keep that order to undo it.
    const Q q = Q::fromToUnit(mGroundUp, V3{0, 0, 1});
    const ky::Mat3 rot = Q::toMat3(q);
    const V3 hl = rot * h, dl = rot * d;
    const float aH = std::atan2(hl.x, hl.y), aD = std::atan2(dl.x, dl.y);
    const float diff = steering::shorterDiff(aH, aD);
    float a;
    if (mSpec->turn_accel > 0) {
        const float lim = std::fabs(diff);
        // The turn rate builds up over ticks, and its change is capped by the remaining angle:
        // turn_accel 2 and dt 0.1 add 0.2, but only 0.05 when that much is left. While the rate
        // still points the wrong way, the heading holds.
        mTurnRate += std::clamp(mSpec->turn_accel * dt * (diff > 0 ? 1.0f : -1.0f), -lim, lim);
        mTurnRate = std::clamp(mTurnRate, -mSpec->turn_speed, mSpec->turn_speed);
        a = (mTurnRate > 0) == (diff > 0) ? steering::wrapAngle(aH + mTurnRate * dt) : aH;
    } else {
        const float lim = mSpec->turn_speed * dt;
        a = steering::wrapAngle(aH + std::clamp(diff, -lim, lim));
    }
    // The transpose of a rotation is its inverse, so this brings the heading back to world space.
    mHeading = rot.transposed() * V3{std::sin(a), std::cos(a), hl.z};
    mRight = ky::normalize(ky::cross(mHeading, mUp));
    setOrientFromFrame(true);
    const float rem = steering::angularDistance(aD, a);
    // Measures how long the agent has kept more than 90 degrees to turn. updateGround uses it to
    // halt the agent and turn it on the spot.
    if (mSpec->turn_in_place)
        mTurnTimer = rem > 1.5707964f ? mTurnTimer + dt : 0.0f;
    return tolerance > rem;
}

void Agent::setOrientFromFrame(bool alignToGround)
{
    ky::Mat3 m;
    // The columns are the body's local axes in world space. Negating both right and heading keeps
    // the frame right-handed.
    const V3 x = -mRight, y = -mHeading, z = mUp;
    m(0, 0) = x.x, m(1, 0) = x.y, m(2, 0) = x.z;
    m(0, 1) = y.x, m(1, 1) = y.y, m(2, 1) = y.z;
    m(0, 2) = z.x, m(1, 2) = z.y, m(2, 2) = z.z;
    Q q = Q::fromMatrix(m);
    // Multiplying from the left applies the tilt in world space, taking the body from the
    // triangle's normal to the eased one.
    if (alignToGround && !(mUp == mGroundUp))
        q = Q::fromToUnit(mUp, mGroundUp) * q;
    q = q.normalized();
    // One bad normal or heading could make the quaternion NaN, and later headings are read back
    // from the body. The last good orientation is kept instead.
    if (std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w))
        mDynamicObj->setOrient(q);
    else
        KY_LOG(Error) << "nav: Agent[" << mId << "] kept its orientation: its frame is not finite";
}

// Unlike pushSpeed, this sets kickPending even at zero speed. The result covers only the angle, so
// callers that need a standstill must test mSpeed themselves.
bool Agent::turnAndBrake(const V3& desired, float dt, float tolerance)
{
    const bool t = turnToward(desired, dt, tolerance);
    approach(0, dt);
    mDynamicObj->kickVelocity = mDynamicObj->kickVelocity + mHeading * mSpeed;
    mDynamicObj->kickPending = true;
    return t;
}

bool Agent::brakeToStop(float dt)
{
    approach(0, dt);
    pushSpeed();
    return mSpeed == 0;
}

void Agent::applyDodge(V3& desired, float w, float)
{
    if (mDodgeCount <= 0)
        return;
    if (w > 0.01f && mSpeed > 0.01f && !mOnMeshCorrection) {
        const V3 d = ky::normalize(mDodgeVector);
        // Pushes that point against the wanted direction are dropped, so a dodge can bend the
        // course but not reverse it.
        if (ky::dot(desired, d) > 0) {
            const float k = w * 2 * mSpec->dodge_multiplier;
            desired = ky::normalize(desired * k * 0.333f + d * k);
        }
    }
    // Cleared even when the dodge was not used. Contact handling holds back agents with more than
    // five pushes, so a count carried over would soon keep this one from dodging.
    mDodgeCount = 0;
    mDodgeVector = {};
}

// Brings mVoxel in line with the body's position and pulls the body back if it left pathable
// ground. False means there is no ground mesh, no voxel was found, or the agent is on or leaving a
// structure.
bool Agent::updateVoxel(bool force)
{
    DynamicObj& b = *mDynamicObj;
    if (!b.groundMesh)
        return false;
    const uint8_t m = uint8_t(mMoveType);
    auto usable = [m](const Voxel* v) {
        return v && !v->isBlocked() && m < kGroundMoveTypes && v->moveEntries[m].present() &&
               !(v->moveEntries[m].flags & VoxelMoveFlags::Blocked) && v->isPathableFor(m);
    };
    const V3 surface = b.getSurfacePosition();
    // Every voxel of the array is in the world's table under its own
    // coordinates, and under no other: while the agent stays inside its
    // voxel, the look-up would only give that voxel back.
    const VoxelPos at = voxelPosOf(surface);
    Voxel* v = mVoxel && mVoxel->pos == at ? mVoxel : mWorld->getVoxel(at);
    // The usual case: still inside the same usable voxel. Clearing mClamped lets contacts push
    // this agent again.
    if (v && v == mVoxel && usable(v)) {
        mOnMeshCorrection = false;
        mClamped = false;
        return true;
    }
    // A voxel that is still usable is kept even though the agent has left it, because the clamp
    // below walks from there to the new position.
    if (force || !usable(mVoxel)) {
        mVoxel = findPathableVoxelAround(*mWorld, surface, m);
        if (!mVoxel)
            return false;
    }
    // The flag stays until the voxel underfoot has an unblocked entry for this move type. Until
    // then the position is not clamped.
    if (mPlacementFlags & kLeavingStructure) {
        if (v && m < kGroundMoveTypes && v->moveEntries[m].present() &&
            !(v->moveEntries[m].flags & VoxelMoveFlags::Blocked)) {
            if (!v->isPathableFor(m))
                KY_LOG(Error) << "Agent failed to move off structure to a pathable voxel";
            mVoxel = v;
            mPlacementFlags &= uint8_t(~kLeavingStructure);
        }
        if (mPlacementFlags & kLeavingStructure)
            return false;
    }
    // On a structure the voxel is followed where it is pathable, but the body is never moved.
    if (b.collisionLayers & WL_Structure) {
        if (v && v->isPathableFor(m))
            mVoxel = v;
        return false;
    }
    V3 p = b.pos;
    const Voxel* walked = mVoxel;
    clampMoveToPathable(mWorld->voxels, walked, p, at, m);
    // The walk ends on a const pointer. Its index in the world's array gives the mutable voxel, so
    // it must point into that array.
    mVoxel = &mWorld->voxels[size_t(walked - mWorld->voxels.data())];
    if (p == b.pos) {
        mOnMeshCorrection = false;
        mClamped = false;
        return true;
    }
    // The body was held at the edge. These flags keep the agent from dodging and from steering
    // straight at its slot, either of which could press it outward again.
    mOnMeshCorrection = true;
    mClamped = true;
    b.pos = p;
    b.posDirty = true;
    return true;
}

bool Agent::groundUpdatePlacement(bool force)
{
    DynamicObj& b = *mDynamicObj;
    if (!b.groundMesh) {
        if (b.active)
            KY_LOG(Warn) << "nav: Agent[" << mId << "] groundUpdatePlacement() called but we don't have a groundMesh yet.";
        return false;
    }
    // Pointers are compared, so the frame is rebuilt only when the body reaches another triangle.
    // A zero-length normal leaves mUp as it was.
    if (b.groundTriangle && b.groundTriangle != mGroundRecord) {
        mGroundRecord = b.groundTriangle;
        if (ky::lengthSquared(mGroundRecord->normal) > 0)
            mUp = mGroundRecord->normal;
        mRight = ky::normalize(ky::cross(mHeading, mUp));
    }
    // A forced update snaps the body onto the ground normal at once, as after a warp, where
    // updateGround would ease toward it.
    if (force && b.groundTriangle && ky::lengthSquared(b.groundTriangle->normal) > 0) {
        const V3 up = b.groundTriangle->normal;
        b.setOrient((Q::fromTo(b.up, up) * b.orient).normalized());
        mGroundUp = up;
    }
    mHeading = forwardOf(b.orient);
    return true;
}

// Places the agent anew. With a positive radius it first looks for pathable ground nearby and,
// finding none, returns false with nothing changed. With radius 0 the position is taken as given.
bool Agent::groundWarpPlacement(V3 position, const Q& orientation, int32_t layer, float searchRadius)
{
    const uint8_t m = uint8_t(mMoveType);
    if (searchRadius > 0) {
        const V3 asked = position;
        Voxel* v = findNearestPathableVoxel(*mWorld, position, m, nullptr, searchRadius);
        if (!v) {
            KY_LOG(Warn) << "nav: Agent[" << mId << "] groundWarpPlacement() failed to find pathable sector pos from "
                         << "world pos[" << asked.x << "," << asked.y << "," << asked.z << "]";
            return false;
        }
        // Layer 0 stands for whatever layers the move type allows. The one chosen must also exist
        // at the voxel found.
        if (layer == 0)
            layer = moveTypeLayerMask(m);
        layer = firstCommonWorldLayer(int32_t(v->getWorldLayerMask()), layer);
    }
    mDynamicObj->warp(position, orientation, layer);
    mHeading = forwardOf(orientation);
    mUp = upOf(orientation);
    mRight = ky::normalize(ky::cross(mHeading, mUp));
    // Both must be forgotten before the refresh, or the old triangle and voxel could be taken as
    // still current at the new place.
    mGroundRecord = nullptr;
    mVoxel = nullptr;
    updateVoxel(true);
    groundUpdatePlacement(true);
    return true;
}

}  // namespace nav

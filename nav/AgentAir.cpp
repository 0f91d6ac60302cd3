// Air (movement type 8) and orbital (9) movement of nav::Agent: no voxels
// and no paths. The agent flies straight at a point over its goal, turning
// with computeSteering and banking into turns, keeps a cruise height (30
// above the ground in the air, 400 above the planet radius in orbit)
// through the body's velocity, and shows its move's goal behaviour: hover
// at the goal, follow a target, make line passes or circle in random
// phases. An aborted agent falls to the ground.
//
// Air steps set the body's kick (the ground steps add to it). Altitude
// changes go through the body's velocity, which the physics step integrates
// with gravity and air friction.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ky/Log.h"
#include "nav/Formation.h"
#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/Steering.h"
#include "nav/path/Path.h"
#include "nav/path/VoxelPos.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "vorl/geometry/Sphere.h"

namespace nav {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

namespace {

constexpr float kTakeOffTolerance = 0.17453292f;  // 10 degrees

float cruiseHeight(const DynamicObj& b)
{
    return b.worldLayer == WL_Air ? 30.0f : b.worldLayer == WL_Orbital ? 400.0f : 0.0f;
}

V3 radialOf(const DynamicObj& b)
{
    return ky::lengthSquared(b.radialUp) > 0 ? b.radialUp : ky::normalize(b.pos);
}

float groundRadiusUnder(const DynamicObj& b) { return b.centreDistance - b.heightAboveGround; }

float planetRadiusOf(const NavWorld& w)
{
    return w.state && w.state->physicsWorld ? w.state->physicsWorld->planetRadius : 0.0f;
}

// The float in [1, 2) whose mantissa is the low 23 bits of x.
float unitFloat(uint32_t x)
{
    const uint32_t bits = 0x3F800000u | (x & 0x7FFFFFu);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

uint32_t NavWorld::drawRandom()
{
    uint32_t s = randomState;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    randomState = s;
    return s;
}

void NavWorld::seedRandom(uint32_t seed)
{
    randomState = seed * 2463534242u;
    if (randomState == 0)
        randomState = 1;
}

void Agent::pushSpeedAir()
{
    if (mSpeed > 0) {
        mDynamicObj->kickVelocity = mHeading * mSpeed;
        mDynamicObj->kickPending = true;
    }
}

// The turn-speed band: caps m at c while the heading is far off the
// direction, and eases the cap off between cosines 0.5 and 0.9.
static float band(const AgentSpec& spec, float m, float c, float u, float d, const V3& direction, const V3& heading)
{
    if (spec.turn_speed <= 0 || m <= c)
        return m;
    const float k = ky::dot(direction, heading);
    if (k < 0.5f)
        return c;
    if (k < 0.9f)
        return std::min(m, c + (std::min(u, spec.turn_speed * d) - c) * (k - 0.5f) / 0.4f);
    return m;
}

bool Agent::steerToward(const V3& direction, float bank, float dt, float tolerance)
{
    const float rate = mState == uint8_t(AgentState::MovingToGoal) ? mSpec->turn_speed : 2 * mSpec->turn_speed;
    const float fraction = mSpec->move_speed > 0 ? mSpeed / mSpec->move_speed : 0.0f;
    return computeSteering(mUp, mHeading, mRight, direction, radialOf(*mDynamicObj), rate, dt, fraction, bank,
                           tolerance);
}

// The drive gains sign(e) x v + 10 per second along the radial (the 10
// stands against the physics step's gravity), v the vertical speed, braked
// for the distance when limited. A gain alone swings the body through the
// altitude and as far past it again, tick after tick, since only air
// friction takes out a climb or sink once built up and most bodies have
// none. So the climb or sink toward the altitude is also held to the speed
// from which the body can still stop there, and one away from it is turned
// on the full drive: the body comes in along the braking curve. Sideways, the agent moves its body through the move vector alone;
// what the velocity carries sideways (a radial climb turned by the way
// round the planet, a push) is braked away, or a hovering agent would drift
// off its goal for ever.
void Agent::holdAltitude(float altitude, bool limited, float dt)
{
    DynamicObj& b = *mDynamicObj;
    const AgentSpec& s = *mSpec;
    const V3 radial = radialOf(b);
    const float before = ky::dot(b.velocity, radial);
    const V3 side = b.velocity - radial * before;
    if (const float sideSpeed = ky::length(side); sideSpeed > 0) {
        const float kept = s.brake > 0 ? std::max(sideSpeed - s.brake * dt, 0.0f) : 0.0f;
        b.velocity = radial * before + side * (kept / sideSpeed);
    }
    const float e = altitude - b.centreDistance;
    if (std::fabs(e) <= 0.1f)
        return;
    const float sign = e > 0 ? 1.0f : -1.0f;
    // A body moving away from the altitude turns back on the full drive.
    float v = s.vertical_speed;
    if (limited && sign * before >= 0)
        brakeSpeedForDistance(v, std::fabs(e), 0, s.brake);
    float cap = s.vertical_speed;
    brakeSpeedForDistance(cap, std::fabs(e), 0, s.brake);
    const float gravity = 10 * dt;
    float after = before + (sign * v + 10) * dt;
    if (sign * (after - gravity) > cap)
        after = sign * cap + gravity;
    b.velocity = b.velocity + radial * (after - before);
    b.hasVelocity = true;
}

void Agent::relaxUp(float dt)
{
    if (mSpec->wobble_factor != 0 && mSpec->wobble_speed != 0)
        return;
    const V3 radial = radialOf(*mDynamicObj);
    if (mUp == radial)
        return;
    const V3 u = slerpDirection(mUp, radial, dt);
    if (u == mUp)
        return;
    mHeading = Q::rotate(Q::fromToUnit(mUp, u), mHeading);
    mUp = u;
    mRight = ky::normalize(ky::cross(mHeading, mUp));
}

void Agent::airTarget(V3& point, V3& offset, float& distanceSq, float& altitude)
{
    const DynamicObj& b = *mDynamicObj;
    const float alt = cruiseHeight(b);
    altitude = b.centreDistance;
    Agent* target = mGoal.liveTarget();
    if (mSubGroup && mFormationSlot && (mFormationSlot->flags & FormationSlot::kFollow)) {
        point = mSubGroup->slotTarget(*mFormationSlot);
        altitude = std::max(planetRadiusOf(*mWorld) + alt, groundRadiusUnder(b) + alt);
    } else if (mGoal.flags & AgentGoal::kOnGround) {
        if (target || !(mGoal.flags & AgentGoal::kRaised))
            mGoal.refresh(*mWorld, moveTypeLayerMask(uint8_t(mMoveType)));
        point = mGoal.position;
        altitude = std::max(planetRadiusOf(*mWorld) + alt, groundRadiusUnder(b) + alt);
    } else if (target) {
        point = target->body().getSurfacePosition();
        const float a2 = mSpec->aggressive_distance * mSpec->aggressive_distance;
        if (mGoalBehavior != GoalBehavior::Point && a2 > ky::lengthSquared(point - b.pos)) {
            altitude = ky::length(target->body().pos);
        } else {
            altitude = getFlightAltitude();
            point = ky::normalize(target->body().pos) * altitude;
        }
    } else {
        point = mGoal.position;
    }
    offset = point - b.pos;
    distanceSq = ky::lengthSquared(offset);
    // Goal spreading starts within goal_collision_radius of a plain point
    // goal, so that the fleet's goals have parted before it gets there.
    if (!(mMoveFlags & kNoGoalSpreading) && !mGoalGridEntry &&
        distanceSq < mWorld->state->spec->goal_collision_radius_sq && mGoalBehavior == GoalBehavior::Point &&
        !(mGoal.flags & AgentGoal::kTargetAgent))
        mWorld->updateGoalGridEntry(*this);
}

bool Agent::startAir()
{
    DynamicObj& b = *mDynamicObj;
    // A body that settles on the ground would be put back on it by the
    // altitude update.
    b.alignToGround = false;
    const float sensor = std::max(mSpec->dodge_radius, b.radius + 1);
    if (b.gridRadius != sensor) {
        b.gridRadius = sensor;
        b.gridRadiusDirty = true;
    }
    const int32_t wanted = mMoveType == MoveType::Orbital ? WL_Orbital : WL_Air;
    if (b.worldLayer != wanted) {
        mPath = nullptr;
        mVoxel = nullptr;
        mGroundRecord = nullptr;
        mOnMeshCorrection = false;
        b.setWorldLayer(wanted);
    }
    unpark();
    mState = uint8_t(b.heightAboveGround < 0.5f * cruiseHeight(b) ? AgentState::StartTurning
                                                                    : AgentState::MovingToGoal);
    mWorld->addActiveAgent(*this);
    return true;
}

void Agent::updateAir(float dt)
{
    if (mState <= uint8_t(AgentState::Aborting) && (mGoal.flags & AgentGoal::kTargetAgent) && !mGoal.liveTarget() &&
        !((mGoal.flags & AgentGoal::kOnGround) && !(mGoal.flags & AgentGoal::kRaised)))
        stop(false);
    switch (AgentState(mState)) {
    case AgentState::StartTurning:
        if (mPlacementFlags & kTakeoffPending) {
            if (takeOff(dt)) {
                mPlacementFlags &= uint8_t(~kTakeoffPending);
                mState = uint8_t(AgentState::MovingToGoal);
            }
        } else {
            mState = uint8_t(AgentState::MovingToGoal);
        }
        break;
    case AgentState::MovingToGoal:
        if (flyToGoal(dt)) {
            // A stop that waits to face the goal keeps its turn.
            if (mState == uint8_t(AgentState::TurningAtGoal))
                break;
            if (mGoalBehavior == GoalBehavior::Line && canTurn())
                mState = uint8_t(AgentState::LineThroughGoal);
            else if (mGoalBehavior == GoalBehavior::Circle)
                mState = uint8_t(AgentState::CircleAroundGoal);
            else
                mState = uint8_t(AgentState::Stopping);
        }
        break;
    case AgentState::LineThroughGoal:
        if (flyLinePass(dt))
            mState = uint8_t(AgentState::MovingToGoal);
        break;
    case AgentState::CircleAroundGoal:
        circleGoal(dt);
        break;
    case AgentState::TurningAtGoal:
        if (turnAtGoalAir(dt)) {
            // The arrival that waited for this turn is reported now.
            if (mCallbacks)
                postFinished(true);
            mStatusFlags |= kArrived | kNearGoal;
            mState = uint8_t(AgentState::Stopping);
        }
        break;
    case AgentState::Stopping:
        // Hovering at an arrived goal keeps it in the grid where it is now.
        if ((mStatusFlags & kArrived) && !(mMoveFlags & kNoGoalSpreading))
            mWorld->updateGoalGridEntry(*this);
        if (mGoal.flags & AgentGoal::kMovedByCollision) {
            mGoal.flags &= uint8_t(~AgentGoal::kMovedByCollision);
            mState = uint8_t(AgentState::MovingToGoal);
        } else {
            hover(dt);
        }
        break;
    case AgentState::Aborting:
        if (airUpdateFalling(dt))
            mState = uint8_t(AgentState::Stopped);
        break;
    case AgentState::Stopped:
        return;
    }
    setOrientFromFrame(false);
}

bool Agent::takeOff(float dt)
{
    V3 point, offset;
    float q, altitude;
    airTarget(point, offset, q, altitude);
    const V3 direction = q > 0 ? offset / std::sqrt(q) : mHeading;
    const bool facing = steerToward(direction, 1, dt, kTakeOffTolerance);
    holdAltitude(altitude, false, dt);
    relaxUp(dt);
    return facing && mDynamicObj->centreDistance >= altitude - 0.001f;
}

bool Agent::flyToGoal(float dt)
{
    const DynamicObj& b = *mDynamicObj;
    const AgentSpec& s = *mSpec;
    V3 point, offset;
    float q, altitude;
    airTarget(point, offset, q, altitude);
    const float dist = std::sqrt(q);
    const V3 direction = dist > 0 ? offset / dist : mHeading;
    const float nearR = mWorld->state->spec->goal_near_radius;
    const bool inGroup = inFormation();
    const bool travelling = inGroup && mSubGroup->state <= SubGroup::Travel;
    if (travelling)
        mStatusFlags &= uint8_t(~kNearGoal);
    else if (q <= nearR * nearR)
        mStatusFlags |= kNearGoal;
    const bool through = (mMoveFlags & kMoveThrough) || (inGroup && (mSubGroup->flags & SubGroup::kMoveThrough));
    float r = mGoal.radius;
    float m = s.move_speed;
    if (inGroup && mFormationSlot)
        m *= mFormationSlot->speedMultiplier;
    bool arrival = false;
    const bool approaching = inGroup ? !(travelling && r + mBrakeLookahead <= mSubGroup->remaining)
                                     : dist < r + mBrakeLookahead;
    if (approaching) {
        const V3 radial = radialOf(b);
        const V3 level = point - radial * (ky::dot(radial, point) - b.centreDistance);
        const float h = ky::length(level - b.pos);
        bool linePass = false;
        if (mGoalBehavior == GoalBehavior::Line && canTurn()) {
            m = band(s, m, h * 0.9f * s.turn_speed, s.move_speed, h, direction, mHeading);
            if (m < 0.6f * s.move_speed) {
                linePass = arrival = true;
                m = s.move_speed;
            }
        } else {
            m = band(s, m, std::min(h * 0.4f, 20.0f) * s.turn_speed, m, h, direction, mHeading);
            if (!through || (inGroup && !(mSubGroup->flags & SubGroup::kAllInSlot))) {
                if (dt * mSpeed >= h - r)
                    m = 0;
                else
                    brakeSpeedForDistance(m, h, r, s.brake);
            }
        }
        if (!linePass && !travelling) {
            if (through)
                r += inGroup ? mSubGroup->extent : mWorld->state->spec->steering_move_through_goal_cushion;
            if (r > h)
                arrival = arriveIfAllowed();
        }
    } else {
        m = band(s, m, dist * 0.2f * s.turn_speed, m, dist, direction, mHeading);
    }
    if (m > 0)
        steerToward(direction, s.bank_factor, dt, 0);
    approach(m, dt);
    pushSpeedAir();
    holdAltitude(altitude, true, dt);
    relaxUp(dt);
    return arrival;
}

bool Agent::flyLinePass(float dt)
{
    const AgentSpec& s = *mSpec;
    V3 point, offset;
    float q, altitude;
    airTarget(point, offset, q, altitude);
    const float dist = std::sqrt(q);
    V3 direction = mHeading;
    Agent* target = mGoal.liveTarget();
    if (target && target->isAirOrOrbital() && dist > 0)
        direction = -offset / dist;
    steerToward(direction, s.bank_factor, dt, 0);
    const float reach = s.turn_speed > 0 ? s.move_speed * 0.25f / s.turn_speed : 0.0f;
    const float length = std::max(s.aggressive_distance, reach);
    const float m = band(s, s.move_speed, 0.25f * s.move_speed, s.move_speed, std::max(length - dist, 0.0f),
                         direction, mHeading);
    approach(m, dt);
    pushSpeedAir();
    holdAltitude(altitude, true, dt);
    relaxUp(dt);
    return dist > length;
}

bool Agent::turnAtGoalAir(float dt)
{
    const AgentSpec& s = *mSpec;
    float reach = mGoal.radius;
    if (mMoveType == MoveType::Air)
        reach = std::max({reach, s.turn_speed > 0 ? s.move_speed * 0.25f / s.turn_speed : 0.0f, 10.0f});
    V3 point, offset;
    float q, altitude;
    airTarget(point, offset, q, altitude);
    const float dist = std::sqrt(q);
    const V3 direction = dist > 0 ? offset / dist : mHeading;
    float m = 0.25f * s.move_speed;
    m = band(s, m, std::max(0.5f * dist, 0.0f) * s.turn_speed, m, std::max(dist, 0.0f), direction, mHeading);
    if (!(mMoveFlags & kMoveThrough)) {
        const float rem = std::max(dist - mGoal.radius, 0.0f);
        if (s.brake > 0 && m * m > 2 * rem * s.brake) {
            const float p = 2 * rem * s.brake;
            m = p > 0.0001f ? std::sqrt(p) : 0.0f;
        } else if (s.brake < 0 && rem == 0) {
            m = 0;
        }
    }
    bool done = false;
    if (reach > dist && mSpeed <= m + 0.0001f) {
        steerToward(mGoal.getOffsetFromAgent(*this), s.bank_factor, dt, 0);
        m = 0;
        done = true;
    } else if (dist > reach) {
        steerToward(direction, s.bank_factor, dt, 0);
    }
    approach(m, dt);
    pushSpeedAir();
    holdAltitude(altitude, true, dt);
    relaxUp(dt);
    return done;
}

bool Agent::circleGoal(float dt)
{
    DynamicObj& b = *mDynamicObj;
    const AgentSpec& s = *mSpec;
    V3 point, offset;
    float q, altitude;
    airTarget(point, offset, q, altitude);
    const float a = std::min(s.aggressive_distance, mGoal.radius);
    float f = 0.25f;
    float g = 0;
    if (mGoal.flags & AgentGoal::kOnGround)
        g = mGoal.distance;
    else if (Agent* t = mGoal.liveTarget())
        g = ky::length(t->body().pos);
    else
        KY_LOG(Error) << "cannot have a goal that is in the air that is not an agent.";
    if (altitude - g > a)
        f = std::max(a - b.radius - 1, 1.0f) / (altitude - g) * 0.25f;
    const float dist = std::sqrt(q) + 0.01f;
    const V3 direction = offset / dist;
    steerToward(direction, s.bank_factor, dt, 0);
    if (mStatusFlags & kPhaseTimer) {
        mPhaseTimer -= dt;
        if (mPhaseTimer <= 0) {
            if (mStatusFlags & kSideways) {
                mStatusFlags &= uint8_t(~kSideways);
            } else {
                const bool side = mWorld->drawRandom() & 1;
                mStatusFlags = uint8_t(side ? (mStatusFlags | kCircleSide) : (mStatusFlags & ~kCircleSide));
                mStatusFlags |= kSideways;
            }
            mPhaseTimer = s.circle_min_time + (s.circle_max_time - s.circle_min_time) * (unitFloat(mWorld->drawRandom()) - 1);
        }
    } else if (a >= dist) {
        mStatusFlags |= kPhaseTimer;
        mPhaseTimer = 0;
    }
    if (mStatusFlags & kSideways) {
        V3 side = ky::normalize(ky::cross(direction, radialOf(b)));
        if (!(mStatusFlags & kCircleSide))
            side = -side;
        const V3 toward = point - direction * a + side * std::max(b.radius, 1.0f);
        const V3 d = toward - b.getSurfacePosition();
        const V3 w = ky::lengthSquared(d) > 0 ? ky::normalize(d) : mHeading;
        s.approachSpeed(mSpeed, f * s.move_speed, dt, 1);
        if (mSpeed > 0) {
            b.kickVelocity = w * mSpeed;
            b.kickPending = true;
        }
    } else {
        float m = s.move_speed;
        if (s.brake > 0 && m * m > 2 * dist * s.brake)
            m = std::sqrt(2 * dist * s.brake);
        approach(m, dt);
        pushSpeedAir();
    }
    holdAltitude(altitude, false, dt);
    relaxUp(dt);
    return false;
}

void Agent::hover(float dt)
{
    DynamicObj& b = *mDynamicObj;
    holdAltitude(groundRadiusUnder(b) + cruiseHeight(b), true, dt);
    relaxUp(dt);
    mSpec->approachSpeed(mSpeed, 0, dt, (mMoveFlags & kMoveThrough) ? 1.0f : 5.0f);
    pushSpeedAir();
    Agent* target = mGoal.liveTarget();
    const bool anchored = (mGoal.flags & AgentGoal::kOnGround) || (target && target->state() == AgentState::Stopped);
    if (!anchored || b.worldLayer == WL_Orbital || mSpec->hover_time < 0 || mSpeed != 0)
        return;
    if (!(mStatusFlags & kPhaseTimer)) {
        mStatusFlags |= kPhaseTimer;
        mPhaseTimer = mSpec->hover_time;
    }
    mPhaseTimer -= dt;
    if (mPhaseTimer <= 0) {
        mStatusFlags &= uint8_t(~kPhaseTimer);
        anchorGoalToGround();
    }
}

CollisionMesh* Agent::anchorGoalToGround()
{
    DynamicObj& b = *mDynamicObj;
    const PhysicsWorld* physics = mWorld->state->physicsWorld;
    if (!physics || !physics->collisionGeometry)
        return nullptr;
    const V3 n = ky::normalize(b.pos);
    const SegmentHitResult hit = physics->collisionGeometry->segmentHitTest(
        {b.pos + n * voxelSize(), n * (physics->minGroundRadius - 5)}, WL_LandHorizontal, false, false);
    if (!hit.mesh)
        return nullptr;
    if (mWorld->state->physicsWorld->tree().anyInSphere(ky::Sphere{hit.point, b.radius}, ~0u))
        return nullptr;
    mGoal.position = hit.point;
    mGoal.flags &= uint8_t(~AgentGoal::kRaised);
    mGroundRecord = hit.triangle;
    return hit.mesh;
}

bool Agent::airUpdateFalling(float dt)
{
    DynamicObj& b = *mDynamicObj;
    const V3 radial = radialOf(b);
    if (b.heightAboveGround > 0) {
        b.velocity = b.velocity + radial * (-25 * dt);
        b.hasVelocity = true;
        return false;
    }
    b.kickVelocity = {};
    b.kickPending = false;
    b.velocity = {};
    b.hasVelocity = false;
    const PhysicsWorld* physics = mWorld->state->physicsWorld;
    const V3 from = b.pos + radial * (b.radius - b.heightAboveGround);
    SegmentHitResult hit;
    if (physics && physics->collisionGeometry)
        hit = physics->collisionGeometry->segmentHitTest({from, -radial}, WL_AnySurface, false, false);
    if (hit.mesh) {
        const int32_t layer = firstCommonWorldLayer(hit.mesh->mLayers, WL_AnySurface);
        b.setWorldLayer(layer ? layer : int32_t(WL_LandHorizontal));
    } else {
        KY_LOG(Warn) << "nav: airUpdateFalling() groundDist <= 0.0f yet we didn't hit a surface mesh?!? assuming "
                        "land for now";
        b.setWorldLayer(WL_LandHorizontal);
    }
    return true;
}

}  // namespace nav

/*
 * Runs one navigation agent: it takes move orders, steers a physics body towards a goal and tells
 * a listener how the move ended. An order replaces the goal and goes through start(), which hands
 * over to the air or the ground side; stop() ends the move. A turn has two halves. The first moves
 * the agent and closeTurn() sums up the outcome as bits; the second, finishTurn(), acts on those
 * bits by posting range callbacks and placing or lifting the park stamp. update() runs both in a
 * row, while turnAlone() runs the first and leaves finishTurn() to its caller.
 */
#include "nav/Agent.h"

#include <algorithm>
#include <cmath>

#include "ky/Log.h"
#include "ky/PrefetchLines.h"
#include "ky/TaskQueue.h"
#include "nav/AgentSpec.h"
#include "nav/CostStampSet.h"
#include "nav/CostStampSpec.h"
#include "nav/Formation.h"
#include "nav/NavLog.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/FlowCell.h"
#include "nav/path/Path.h"
#include "nav/path/StructureQueries.h"
#include "nav/path/Voxel.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "vorl/geometry/OBB.h"

namespace nav {

using V3 = ky::Vec3<float>;

namespace {

constexpr float kPi = 3.1415927f;

// A voxel's location for a movement type, as its path tells locations
// apart: the voxel's sector and small island, none without an island.
Location locationOf(const Voxel& v, uint8_t m)
{
    // The bound on m comes first because it guards the index into moveEntries. Voxels without an
    // entry or an island share one sentinel location.
    if (m >= kGroundMoveTypes || !v.moveEntries[m].present() || v.moveEntries[m].smallIsland == -1)
        return {0xFFFFFFFFu, -1};
    return {v.sectorId, v.moveEntries[m].smallIsland};
}

// Reads the layer the body is on now, which is a separate question from the agent's movement type.
bool onAirLayer(const DynamicObj& b) { return (b.worldLayer & WL_AirOrOrbital) != 0; }

// The body's -Y and Z axes.
V3 forwardOf(const ky::Quat<float>& q) { return ky::Quat<float>::rotate(q, V3{0, -1, 0}); }

// The dirty flag goes up only on a real change, so setting the same radius again costs no grid
// update.
void setSensorRadius(DynamicObj& b, float r)
{
    if (b.gridRadius != r) {
        b.gridRadius = r;
        b.gridRadiusDirty = true;
    }
}

}  // namespace

const char* agentStateName(AgentState s)
{
    // The order must follow the AgentState enum, since the value is the index. A value past the
    // end gives "?".
    static const char* const names[] = {"StartTurning", "MovingToGoal", "LineThroughGoal", "CircleAroundGoal",
                                        "TurningAtGoal", "Stopping",     "Aborting",        "Stopped"};
    const auto i = size_t(s);
    return i < std::size(names) ? names[i] : "?";
}

Agent::Agent(NavWorld& world, uint32_t id, DynamicObj& body, const AgentSpec& spec)
    : mId(id), mMoveType(spec.type), mDynamicObj(&body), mSpec(&spec), mWorld(&world)
{
    // Braking distance is v * v / (2 * brake). With speed 10, brake 2 and turn speed 2 that is 25,
    // the turning term is 5, and the lookahead becomes 1.2 * max(10, 25) = 30.
    if (spec.brake > 0) {
        float d = spec.move_speed * spec.move_speed / spec.brake * 0.5f;
        if (spec.turn_speed > 0)
            d = std::max(d, spec.move_speed / spec.turn_speed);
        mBrakeLookahead = 1.2f * std::max(spec.move_speed, d);
    }
    if (body.spec().type != PT_Mobile)
        KY_LOG(Error) << "Nav Agent's dynamic obj is not of type 'Mobile'. Need to fix json so physics:type = "
                         "'Mobile' or remove navigation block so we don't create a nav agent for a non mobile "
                         "physics dynamic object";
    if (!isAirOrOrbital())
        body.moveCallbacks = this;
    // Layers are compared before they are written, so layersChanged is raised only when the mask
    // differs.
    const int32_t layers = moveTypeCollisionLayers(uint8_t(mMoveType));
    if (body.collisionLayers != layers) {
        body.collisionLayers = layers;
        body.layersChanged = true;
    }
    // Sets the bit of every type; the structure bit is then settled below.
    body.collideWithTypes = -1;
    if (spec.dodge_radius > 0) {
        body.sensorOff = false;
        setSensorRadius(body, std::max(body.radius + 1, 0.0f));
    } else {
        body.sensorOff = true;
    }
    // A body standing on a structure's mesh counts at once; otherwise the physics world, if there
    // is one, is asked for a structure near the body's surface position.
    bool onStructure = false;
    if (body.groundMesh && (body.groundMesh->mLayers & WL_Structure))
        onStructure = true;
    else if (PhysicsWorld* physics = world.state->physicsWorld)
        onStructure = findStructureNear(*physics, body.getSurfacePosition(), body.radius) != nullptr;
    // The two masks move in opposite directions: on a structure the body takes the structure layer
    // and drops the structure type, elsewhere it drops the layer and keeps the type.
    if (onStructure) {
        body.collideWithTypes &= ~int32_t(PT_Structure);
        if (!(body.collisionLayers & WL_Structure)) {
            body.collisionLayers |= WL_Structure;
            body.layersChanged = true;
        }
    } else {
        body.collideWithTypes |= PT_Structure;
        if (body.collisionLayers & WL_Structure) {
            body.collisionLayers &= ~int32_t(WL_Structure);
            body.layersChanged = true;
        }
    }
    if (body.groundMesh) {
        updateVoxel(true);
        mGroundRecord = body.groundTriangle;
        // A triangle with a zero normal gives no direction, so the body's own up vector stands in
        // for it.
        if (mGroundRecord && ky::lengthSquared(mGroundRecord->normal) > 0)
            mGroundUp = mUp = mGroundRecord->normal;
        else
            mUp = body.up;
    } else {
        mUp = body.up;
        // An air agent created above the ground begins in Stopping rather than in the state it was
        // initialised with.
        if (isAirOrOrbital() && body.heightAboveGround > 0)
            mState = uint8_t(AgentState::Stopping);
    }
    // mRight is built from mHeading and mUp, so this has to follow the choice of mUp above. The
    // goal starts at the agent's own place.
    mHeading = forwardOf(body.orient);
    mRight = ky::normalize(ky::cross(mHeading, mUp));
    mGoal.setPosition(body.getSurfacePosition(), defaultGoalRadius(), world.state->spec->goal_default_angle);
}

// A listener still waiting is told the move failed. The links that other objects hold to this
// agent, in its sub-group, the goal grid and the body, are undone before the members go.
Agent::~Agent()
{
    if (mCallbacks)
        postFinished(false);
    leaveSubGroup();
    removeFromGoalGrid(*this);
    CostStampSet::destroy(mParkStamp);
    mParkCounter = 0;
    mDynamicObj->sensorOff = true;
    // The body's callbacks are cleared only if they still point here, so another object that took
    // them over keeps them.
    if (mDynamicObj->moveCallbacks == this)
        mDynamicObj->moveCallbacks = nullptr;
    mPath = nullptr;
    mGoal.target.reset();
}

bool Agent::canTurn() const { return mSpec->turn_speed > 0; }

float Agent::defaultGoalRadius() const { return nav::defaultGoalRadius(*mWorld, uint8_t(mMoveType)); }

// The listener is called later, from the task queue, through a raw pointer, so it must still be
// alive when the task runs. Without a queue the call is dropped with an error, and the listener is
// forgotten all the same.
void Agent::postFinished(bool arrived)
{
    AgentCallbacks* cb = mCallbacks;
    mCallbacks = nullptr;  // forgotten at once: one call per listener
    if (!cb)
        return;
    if (!mWorld->taskQueue) {
        KY_LOG(Error) << "nav: Agent[" << mId << "] has no task queue to post onMoveFinished to";
        return;
    }
    mWorld->taskQueue->enqueue([cb, arrived] { cb->onMoveFinished(arrived); });
}

// Unlike postFinished this keeps the listener, because the range can be crossed many times in one
// move.
void Agent::postRange(bool entered)
{
    AgentCallbacks* cb = mCallbacks;
    if (!cb || !mWorld->taskQueue)
        return;
    mWorld->taskQueue->enqueue([cb, entered] {
        if (entered)
            cb->onEnteredRange();
        else
            cb->onLeftRange();
    });
}

bool Agent::moveTo(const V3& position, AgentCallbacks* callbacks, float radius, float angle, GoalBehavior behavior,
                   bool arriveOnContact, bool direct, bool noGoalSpreading, float proximityRadius)
{
    // There is no agent to follow here, only a fixed position, so Follow is treated as Point.
    if (behavior == GoalBehavior::Follow)
        behavior = GoalBehavior::Point;
    // A negative radius asks for the default, and a Line goal takes the default whatever was
    // passed.
    if (radius < 0 || behavior == GoalBehavior::Line)
        radius = defaultGoalRadius();
    // The previous listener hears that its move failed before the new one takes its place.
    if (mCallbacks)
        postFinished(false);
    // Only kMoveThrough outlives the old order. Dropping kInProximity with the rest lets the new
    // move report entering its range again.
    mMoveFlags = uint8_t((mMoveFlags & kMoveThrough) | (arriveOnContact ? kArriveOnContact : 0) |
                         (direct ? kDirect : 0) | (noGoalSpreading ? kNoGoalSpreading : 0));
    mProximityRadius = proximityRadius;
    mGoalBehavior = behavior;
    mCallbacks = callbacks;
    mGoal.setPosition(position, radius, angle);
    return start();
}

bool Agent::moveToAgent(Agent& target, AgentCallbacks* callbacks, float radius, float angle, GoalBehavior behavior,
                        bool direct, float proximityRadius)
{
    if (radius < 0 || behavior == GoalBehavior::Line)
        radius = defaultGoalRadius();
    if (mCallbacks)
        postFinished(false);
    mMoveFlags = uint8_t((mMoveFlags & kMoveThrough) | (direct ? kDirect : 0));
    mProximityRadius = proximityRadius;
    mGoalBehavior = behavior;
    mCallbacks = callbacks;
    const bool bothGround = !isAirOrOrbital() && !target.isAirOrOrbital();
    // The goal is the target's centre, so the radius must leave room for both bodies: a target of
    // radius 5 and an agent of radius 3 give max(4, 9) = 9. This replaces a positive radius from
    // the caller; zero stays zero.
    if (radius > 0 && (bothGround || target.mMoveType == mMoveType)) {
        const float tr = target.body().radius;
        radius = std::max(tr + radius - 1, tr + mDynamicObj->radius + 1);
    }
    mGoal.setTarget(target, radius, angle);
    return start();
}

bool Agent::start()
{
    // A new goal spreads afresh: it re-enters the grid once the agent nears
    // or reaches it.
    removeFromGoalGrid(*this);
    setSensorRadius(*mDynamicObj, std::max(mDynamicObj->radius + 1, mSpec->dodge_radius));
    mStatusFlags &= uint8_t(~(kNearGoal | kArrived | kPhaseTimer));
    const bool ok = isAirOrOrbital() ? startAir() : startGround();
    // The group follows only a move that could start. Comparing first spares a retarget when
    // another member has already brought the group the same aim.
    if (ok && mSubGroup) {
        Agent* target = mGoal.liveTarget();
        const V3 aim = target ? target->body().getSurfacePosition() : mGoal.position;
        if (!(mSubGroup->group->target == aim))
            mSubGroup->group->retarget(aim);
    }
    return ok;
}

void Agent::leaveSubGroup()
{
    if (mSubGroup)
        mSubGroup->group->removeAgent(*this);
}

// A sub-group of one is no formation, so a lone member arrives and travels like an agent without a
// group.
bool Agent::inFormation() const { return mSubGroup && mSubGroup->memberCount() >= 2; }

bool Agent::formationTravelling() const
{
    // Relies on the order of the sub-group states: those up to and including Travel count as
    // travelling.
    return inFormation() && mSubGroup->state <= SubGroup::Travel;
}

// Changes the goal of the current move and keeps its listener, behaviour and flags. An unchanged
// position returns before the radius is looked at.
bool Agent::setGoalPosition(const V3& position, float radius)
{
    if (position == mGoal.position)
        return true;
    if (radius < 0)
        radius = defaultGoalRadius();
    mGoal.setPosition(position, radius, mGoal.angle);
    mStatusFlags &= uint8_t(~(kNearGoal | kArrived));
    return isAirOrOrbital() ? startAir() : startGround();
}

void Agent::stop(bool arrived)
{
    // An agent that can turn but does not yet face within the goal's angle turns first. The
    // listener is kept and hears nothing until a later stop finds the angle met.
    if (arrived && canTurn() && ky::angleBetween(mGoal.getOffsetFromAgent(*this), mHeading) >= mGoal.angle) {
        mState = uint8_t(AgentState::TurningAtGoal);
        return;
    }
    if (mCallbacks)
        postFinished(arrived);
    // The listener has been told by now, but an agent that is already stopping, aborting or
    // stopped keeps its state and skips the cleanup. This relies on those states coming last in
    // the enum.
    if (mState >= uint8_t(AgentState::Stopping))
        return;
    mStatusFlags = uint8_t(arrived ? (mStatusFlags | kArrived) : (mStatusFlags & ~kArrived));
    mState = uint8_t(AgentState::Stopping);
    mTurnTimer = 0;
    // Without a brake nothing would bring the speed down gradually, so it drops to zero at once.
    if (mSpec->brake == 0)
        mSpeed = 0;
    if (mPath)
        mPath->reset();
    // Pushing and sensor settings may have been changed for the move; they return to the spec's
    // values and to just over the body's radius.
    mDynamicObj->allowPushing = mDynamicObj->spec().allowPushing;
    mDynamicObj->pushSideways = mDynamicObj->spec().pushSideways;
    setSensorRadius(*mDynamicObj, std::max(mDynamicObj->radius + 1, 0.0f));
    mStatusFlags = uint8_t(arrived ? (mStatusFlags | kNearGoal) : (mStatusFlags & ~kNearGoal));
    mStatusFlags &= uint8_t(~kPhaseTimer);
    mDodgeCount = 0;
    mDodgeVector = {};
}

void Agent::abort()
{
    leaveSubGroup();
    stop(false);
    // Set after stop(), which would otherwise leave Stopping, or return early and leave the state
    // as it was.
    mState = uint8_t(AgentState::Aborting);
}

bool Agent::warp(const V3& position, const ky::Quat<float>& orientation, int32_t layer, float searchRadius)
{
    if (searchRadius < 0)
        searchRadius = defaultGoalRadius();
    // Covers every state but Stopped, so a listener still waiting is told of the failure before
    // the body jumps.
    if (mState <= uint8_t(AgentState::Aborting))
        stop(false);
    if (layer < WL_Air || layer > WL_Orbital)
        return groundWarpPlacement(position, orientation, layer, searchRadius);
    // Air wins when both bits are set; with neither, the body keeps its present layer.
    const int32_t l = (layer & WL_Air) ? WL_Air : (layer & WL_Orbital) ? WL_Orbital : mDynamicObj->worldLayer;
    mDynamicObj->warp(position, orientation, l);
    // Both describe the ground at the old place and would mislead later queries after the jump.
    mGroundRecord = nullptr;
    mVoxel = nullptr;
    return true;
}

void Agent::setActive(bool on)
{
    // Returning on no change keeps the agent from being added to or removed from the world's
    // active list twice.
    if (isActive() == on)
        return;
    mStatusFlags = uint8_t(on ? (mStatusFlags | kActive) : (mStatusFlags & ~kActive));
    if (on)
        mWorld->addActiveAgent(*this);
    else
        mWorld->removeActiveAgent(*this);
}

void Agent::unpark()
{
    CostStampSet::destroy(mParkStamp);
    // Counting starts over, so the agent must stand still for the full count before it parks
    // again.
    mParkCounter = 0;
}

void Agent::park()
{
    // Does nothing when already parked, or when the spec has no stamp to place.
    if (mParkStamp || !mSpec->park_stamp)
        return;
    const CostStampSpec& stamp = *mSpec->park_stamp;
    if (stamp.shape == uint8_t(CostStampShape::Box))
        CostStampSet::reset(mParkStamp, stampBox(*mWorld, mDynamicObj->getObb(), stamp));
    else
        CostStampSet::reset(mParkStamp, stampSphere(*mWorld, mDynamicObj->pos, mDynamicObj->radius, stamp));
}

bool Agent::update(float dt)
{
    if (!isActive()) {
        coast(dt);
        return true;
    }
    if (isAirOrOrbital())
        updateAir(dt);
    else
        updateGround(dt);
    return finishTurn(closeTurn());
}

void Agent::coast(float dt)
{
    // Slows the turn rate towards zero without crossing it: with a step of 0.2, a rate of 0.5 goes
    // to 0.3, 0.1 and then 0.
    const float step = mSpec->turn_accel * dt;
    mTurnRate = mTurnRate > 0 ? std::max(mTurnRate - step, 0.0f) : std::min(mTurnRate + step, 0.0f);
}

// Says whether this turn can run apart from the others. The cell in unworked counts only with a
// true result: the arrival test at the end can still refuse after it was set.
bool Agent::movesAloneOnceWorkedOut(FlowCell*& unworked) const
{
    unworked = nullptr;
    if (!isActive())
        return true;
    // Air movement, direct moves, sub-group members and states other than MovingToGoal stay with
    // the turns in order.
    if (isAirOrOrbital() || mState != uint8_t(AgentState::MovingToGoal) || (mMoveFlags & kDirect) || mSubGroup)
        return false;
    const DynamicObj& b = *mDynamicObj;
    const Path* p = mPath.get();
    if (!b.groundMesh || !b.groundTriangle || !mVoxel || !p || !p->searchSpace || !p->pathGraph ||
        p->state == Path::NoRoute || !p->currentVoxel || !mVoxel->isPathableFor(p->moveType))
        return false;
    // The path follows the cell it holds, or the cell of the agent's voxel
    // when it lost it or the agent stepped into another voxel of its
    // location (another location asks for a new route). A cell without a
    // direction is worked out by its first follower, and whether a
    // follower finds one there decides how it turns it into its own
    // direction; such a turn is let through with the cell named, for the
    // world to work it out first. A cell whose descent this path found to
    // lead nowhere, with nothing that descent read changed since, needs
    // nothing: the path does not ask again and heads for its waypoint,
    // and any other follower's descent there finds nothing either and
    // leaves the cell as it is, so the turn only reads it.
    const FlowCell* cell = p->cachedCell;
    if (p->currentVoxel != mVoxel) {
        if (!(locationOf(*mVoxel, p->moveType) == p->currentLocation))
            return false;
        cell = nullptr;
    }
    if (!cell || !cell->directionValid()) {
        FlowCell* own = p->searchSpace->findCell(mVoxel);
        if (!own)
            return false;
        if (!own->directionValid() && !p->searchSpace->stillNoDirection(*own, p->noDirection)) {
            // A held cell is the cell of the path's voxel; one that is not
            // stays with the turns in order.
            if (cell && cell != own)
                return false;
            unworked = own;
        }
    }
    // followPath's arrival test, on the same figures: an arrival stops the
    // move, and the stop leaves the search space. A mover that follows its
    // target never arrives (arriveIfAllowed refuses before it reads
    // anything else), so within its goal radius it moves on alone.
    if (mGoalBehavior == GoalBehavior::Follow)
        return true;
    const float q = ky::lengthSquared(p->searchSpaceGoal() - b.getSurfacePosition());
    float r = mGoal.radius;
    if (mMoveFlags & kMoveThrough)
        r += mWorld->state->spec->steering_move_through_goal_cushion;
    // Distance left to the goal's edge. At 10 from the goal with radius 8 it is about 2: a body of
    // radius 3 reaches over that, so it is refused if it was pushed or corrected on the mesh, and
    // moves alone otherwise.
    const float rem = std::sqrt(q) - r - 0.0001f;
    if (rem <= 0.001f)
        return false;
    return !(b.radius > rem && (mOnMeshCorrection || b.pushedThisPass));
}

// The first entry belongs to the agent's own path, the second to its sub-group's. Either may be
// null.
std::array<FlowCell*, 2> Agent::cellsTurnMayWorkOut() const
{
    std::array<FlowCell*, 2> cells{};
    // Only a ground turn follows a path, and only from a voxel, which
    // changes in the physics step, never in a turn. Path::update asks for
    // the cell of the voxel it is given, or of the first pathable
    // neighbour when that voxel is not pathable; a formation member
    // samples its sub-group's path at its voxel. A cell not made yet is
    // no cell a turn alone waits for.
    if (!isActive() || isAirOrOrbital() || !mVoxel)
        return cells;
    if (const Path* p = mPath.get(); p && p->searchSpace) {
        const Voxel* v = mVoxel;
        if (!v->isPathableFor(p->moveType))
            v = v->findPathableNeighbour(mWorld->voxels, p->moveType);
        cells[0] = p->searchSpace->findCell(v);
    }
    if (mSubGroup)
        if (const Path* shared = mSubGroup->path.get(); shared && shared->searchSpace)
            cells[1] = shared->searchSpace->findCell(mVoxel);
    return cells;
}

// Does not check for air movement, so it is for ground agents only. The returned bits must go to
// finishTurn(), or range callbacks and parking changes are lost.
uint8_t Agent::turnAlone(float dt)
{
    if (!isActive()) {
        coast(dt);
        return kTurnKeep;
    }
    updateGround(dt);
    return closeTurn();
}

uint8_t Agent::closeTurn()
{
    uint8_t out = 0;
    if (mCallbacks && mProximityRadius > 0) {
        const float q = ky::lengthSquared(mGoal.getPosition() - mDynamicObj->pos);
        // Leaving needs one unit more than entering, so an agent on the edge does not flicker:
        // with radius 10 it enters below 10 and leaves beyond 11.
        if (mMoveFlags & kInProximity) {
            if (q > (mProximityRadius + 1) * (mProximityRadius + 1)) {
                mMoveFlags &= uint8_t(~kInProximity);
                out |= kTurnLeftRange;
            }
        } else if (q < mProximityRadius * mProximityRadius) {
            mMoveFlags |= kInProximity;
            out |= kTurnEnteredRange;
        }
    }
    const DynamicObj& b = *mDynamicObj;
    // Bodies on an air layer never park and always stay in the update.
    if (onAirLayer(b))
        return uint8_t(out | kTurnKeep);
    if (!mSpec->park_stamp || !(mPlacementFlags & kParkingEnabled))
        return uint8_t(out | (mState != uint8_t(AgentState::Stopped) ? kTurnKeep : 0));
    const bool moved = ky::lengthSquared(b.pos - b.prevPos) > 0;
    if (mParkStamp) {
        const float r = 0.8f * mParkStamp->radius;
        if (moved && ky::lengthSquared(b.getSurfacePosition() - mParkStamp->centre) <= r * r)
            return uint8_t(out | kTurnUnpark);
    } else if ((b.worldLayer & (WL_AnyGround | WL_WaterSurface)) &&
               (mState == uint8_t(AgentState::Stopped) || (mPath && mPath->state != Path::NoRoute))) {
        // The limit is on the squared distance, so steps up to about 0.03 count as standing still.
        // The eleventh such turn in a row asks for parking; a longer step starts the count again.
        if (ky::lengthSquared(b.pos - b.prevPos) > 0.001f) {
            mParkCounter = 0;
        } else {
            mParkCounter = uint8_t(mParkCounter + 1);
            if (mParkCounter > 10)
                return uint8_t(out | kTurnPark);
        }
    }
    // Only an agent that is both parked and Stopped needs no further turns.
    return uint8_t(out | (!mParkStamp || mState != uint8_t(AgentState::Stopped) ? kTurnKeep : 0));
}

bool Agent::finishTurn(uint8_t turn)
{
    // closeTurn() sets at most one of the two range bits, so the order of these tests does not
    // matter.
    if (turn & kTurnLeftRange)
        postRange(false);
    else if (turn & kTurnEnteredRange)
        postRange(true);
    if (!(turn & (kTurnPark | kTurnUnpark)))
        return turn & kTurnKeep;
    if (turn & kTurnPark)
        park();
    else
        unpark();
    // Worked out anew because park() or unpark() has just changed the stamp, which the keep bit
    // could not know.
    return !mParkStamp || mState != uint8_t(AgentState::Stopped);
}

void Agent::onPostUpdate()
{
    if (isActive())
        updateVoxel(false);
}

void Agent::prefetchPostUpdate() const
{
    ky::prefetchObject(this);
}

void Agent::prefetchPostUpdateData() const
{
    // updateVoxel compares the voxel's position and reads the entry of the
    // agent's movement type, which lie apart in it.
    if (mVoxel == nullptr)
        return;
    // Reading mVoxel touches the agent itself, so prefetchPostUpdate() should have run earlier for
    // this to gain anything.
    ky::prefetchObject(mVoxel);
}

bool Agent::arriveIfAllowed()
{
    if (mGoalBehavior == GoalBehavior::Follow)
        return false;
    // A formation holds its members until its anchor arrives, and members
    // moving on through until everyone is in slot.
    if (formationTravelling() ||
        (inFormation() && (mMoveFlags & kMoveThrough) && !(mSubGroup->flags & SubGroup::kAllInSlot)))
        return false;
    // stop() may only begin the turn at the goal, so true means the arrival was accepted, not that
    // the agent has stopped.
    stop(true);
    return true;
}

bool Agent::isTargetInRange(const DynamicObj& target, float range, float arc)
{
    const DynamicObj& self = *mDynamicObj;
    // p is measured for distance and q for direction. On an air layer both are first moved to the
    // agent's own distance from the origin, so a difference in height does not count.
    auto inRangeToward = [&](V3 p, V3 q) {
        if (onAirLayer(self)) {
            const float d = ky::length(self.pos);
            p = ky::normalize(p) * d;
            q = ky::normalize(q) * d;
        }
        if (range * range < ky::lengthSquared(p - self.pos))
            return false;
        // An arc of pi or more covers every direction, so the angle is not computed.
        return arc >= kPi || arc > ky::angleBetween(q - self.pos, forwardOf(self.orient));
    };
    if (target.spec().shape != PS_Box)
        return self.isInRangeAndArc(target.pos, range + target.radius, arc);
    ky::OBB box = target.getObb();
    // The box grows by the movement type's radius, so range is measured from the rim an agent of
    // that type can reach.
    const float grow = mWorld->getMoveTypeRadius(uint8_t(mMoveType));
    box.halfExtents = box.halfExtents + V3{grow, grow, grow};
    V3 p;
    vorl::closestPointOnObbRim(p, self.pos, box);
    if (inRangeToward(p, target.pos))
        return true;
    if (onAirLayer(target))
        return false;
    // The second try, for targets not on an air layer, snaps both points to the ground, with the
    // box's z extent plus one voxel size as height.
    const float h = target.aabb.max.z - target.aabb.min.z + voxelSize();
    V3 q = target.pos;
    snapPosToGround(*mWorld, p, uint8_t(mMoveType), h);
    snapPosToGround(*mWorld, q, uint8_t(mMoveType), h);
    return inRangeToward(p, q);
}

V3 Agent::getGoalPosition(V3& out) const
{
    // The search space's goal comes first, because it is what the path really leads to; without
    // one the ordered goal is used.
    out = mPath && mPath->searchSpace ? mPath->searchSpaceGoal() : mGoal.getPosition();
    return out;
}

float Agent::getFlightAltitude() const
{
    const DynamicObj& b = *mDynamicObj;
    if (mMoveType == MoveType::Orbital) {
        const PhysicsWorld* physics = mWorld->state->physicsWorld;
        return (physics ? physics->planetRadius : 0.0f) + 400;
    }
    // Centre distance less height is the ground's distance from the centre. A body at 1050 and 20
    // above ground gives 1030, so it flies at 1060.
    if (onAirLayer(b))
        return b.centreDistance - b.heightAboveGround + 30;
    return ky::length(b.pos) + 30;
}

void Agent::logState() const
{
    if (!mDynamicObj->groundMesh)
        return;
    // Stays -1 in the log when the agent has no voxel or the voxel has no entry for its movement
    // type.
    int sector = -1, island = -1;
    int x = 0, y = 0, z = 0;
    if (mVoxel) {
        x = mVoxel->pos.x;
        y = mVoxel->pos.y;
        z = mVoxel->pos.z;
        const uint8_t m = uint8_t(mMoveType);
        if (m < kGroundMoveTypes && mVoxel->moveEntries[m].present()) {
            sector = int(mVoxel->sectorId);
            island = mVoxel->moveEntries[m].smallIsland;
        }
    }
    const V3& p = mDynamicObj->pos;
    logf("nav: agent[%d] sector[%d:%d] vpos[%d,%d,%d] state[%s] pos[%.2f,%.2f,%.2f]", int(mId), sector, island, x, y,
         z, agentStateName(AgentState(mState)), double(p.x), double(p.y), double(p.z));
}

bool isWithinRange(const V3& a, V3 b, float range, bool sameAltitude)
{
    // Moves b along its own direction to a's distance from the origin: with a at distance 100, b
    // at (0, 0, 130) becomes (0, 0, 100). The small allowance below is on the squared distance and
    // absorbs rounding at the edge.
    if (sameAltitude)
        b = ky::normalize(b) * ky::length(a);
    return ky::lengthSquared(a - b) - 0.0001f <= range * range;
}

}  // namespace nav

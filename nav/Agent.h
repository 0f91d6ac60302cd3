// nav::Agent: the navigation side of one mobile unit. It lives in the
// navigation world of the unit's planet, drives the unit's physics body and
// answers the unit's tasks: a move goes to a position or to another agent,
// optionally with a listener, and each navigation tick the agent turns and
// accelerates its body toward the goal, along a flow-field path on the
// ground or straight in the air and in orbit.
//
//   nav::Agent* a = world.createAgent(body, &moverSpec, true);
//   a->moveTo(goal, &listener, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1);
//   ...  // world.tick moves it; the listener's onMoveFinished arrives on the task queue
//   world.destroyAgent(a);
//
// The agent never sets its body's position while moving: each tick it writes
// a velocity into the body's kick (applied by the next physics step, then
// cleared) and sets its orientation. Only placement corrections move the
// body directly. A body's forward is its -Y axis, its up its Z axis.
//
// Listener calls are never made from inside the tick: each one is posted to
// the world's task queue, and onMoveFinished exactly once per listener.
//
// Threads: all agent code of one planet runs on the thread that runs that
// planet's navigation and physics step. onPostUpdate may run on a physics
// worker, one body per thread; it writes only this agent and its body.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "nav/AgentWatch.h"
#include "nav/MoveType.h"
#include "nav/path/AgentGoal.h"
#include "nav/path/SearchSpaceRegistry.h"
#include "physics/world/PhysicsMoveCallbacks.h"
#include "vorl/geometry/HGrid.h"

class CollisionMesh;
class DynamicObj;
struct CollisionTriangle;

namespace nav {

class CostStampSet;
class NavWorld;
class Path;
class SubGroup;
struct AgentSpec;
struct FlowCell;
struct FormationSlot;
struct Voxel;

enum class AgentState : uint8_t {
    StartTurning = 0,     // ground: turning on the spot; air: take-off
    MovingToGoal = 1,
    LineThroughGoal = 2,  // air only: flying past the goal
    CircleAroundGoal = 3, // air only
    TurningAtGoal = 4,
    Stopping = 5,         // air: hovering
    Aborting = 6,         // ground: braking to a halt; air: falling
    Stopped = 7,
};
const char* agentStateName(AgentState s);

// Implemented by the tasks. Every call arrives through the world's task
// queue; after onMoveFinished the agent never uses the listener again.
class AgentCallbacks {
public:
    // arrived: the goal was reached; false when the move was replaced,
    // stopped, failed or the agent was destroyed.
    virtual void onMoveFinished(bool arrived) = 0;
    virtual void onEnteredRange() = 0;  // the goal came within the proximity radius
    virtual void onLeftRange() = 0;     // the goal went beyond the proximity radius + 1
    virtual ~AgentCallbacks() = default;
};

class Agent : public Watched<Agent>, public PhysicsMoveCallbacks {
public:
    // mMoveFlags
    static constexpr uint8_t kArriveOnContact = 0x01;
    static constexpr uint8_t kDirect = 0x02;
    static constexpr uint8_t kNoGoalSpreading = 0x08;
    static constexpr uint8_t kMoveThrough = 0x20;  // set by the order handler; moves leave it
    static constexpr uint8_t kInProximity = 0x40;
    // mStatusFlags
    static constexpr uint8_t kDebugSelected = 0x01;
    static constexpr uint8_t kNearGoal = 0x04;
    static constexpr uint8_t kArrived = 0x08;
    static constexpr uint8_t kPhaseTimer = 0x10;
    static constexpr uint8_t kSideways = 0x20;
    static constexpr uint8_t kCircleSide = 0x40;
    static constexpr uint8_t kActive = 0x80;
    // mPlacementFlags
    static constexpr uint8_t kParkingEnabled = 0x01;
    static constexpr uint8_t kLeavingStructure = 0x02;
    static constexpr uint8_t kTakeoffPending = 0x04;

    // Only NavWorld::createAgent constructs agents.
    Agent(NavWorld& world, uint32_t id, DynamicObj& body, const AgentSpec& spec);
    ~Agent() override;

    // Moves. A radius below 0 (and behaviour Line) means the default goal
    // radius; a held listener is told onMoveFinished(false) first. False
    // when the move could not start (no path for a ground mover): the new
    // listener stays held until the next move, stop or destruction.
    bool moveTo(const ky::Vec3<float>& position, AgentCallbacks* callbacks, float radius, float angle,
                GoalBehavior behavior, bool arriveOnContact, bool direct, bool noGoalSpreading,
                float proximityRadius);
    bool moveToAgent(Agent& target, AgentCallbacks* callbacks, float radius, float angle, GoalBehavior behavior,
                     bool direct, float proximityRadius);
    // The formation code moves the goal of the running move.
    bool setGoalPosition(const ky::Vec3<float>& position, float radius);
    void stop(bool arrived);
    void abort();
    bool warp(const ky::Vec3<float>& position, const ky::Quat<float>& orientation, int32_t layer,
              float searchRadius);
    void setActive(bool on);
    bool isActive() const { return mStatusFlags & kActive; }
    // One navigation tick; false takes the agent out of the world's update set.
    bool update(float dt);
    // A tick in two parts, for the world to move many agents at once. Most
    // ticks of a ground agent on its way read and write nothing beyond the
    // agent, its body and its own path: it follows the flow cell it holds
    // and is not about to arrive. movesAloneOnceWorkedOut tells such a tick
    // (and an inactive agent's) from one that may stop, request, post or
    // stamp; turnAlone runs it, touching nothing shared, and returns what is
    // left to do in order (kTurn* bits), which finishTurn does; its result
    // is update's. update itself is the same three steps, run as one: the
    // movement, closeTurn, finishTurn.
    static constexpr uint8_t kTurnKeep = 0x01;          // stays in the update set
    static constexpr uint8_t kTurnEnteredRange = 0x02;  // post onEnteredRange
    static constexpr uint8_t kTurnLeftRange = 0x04;     // post onLeftRange
    static constexpr uint8_t kTurnPark = 0x08;          // lay the parking stamp
    static constexpr uint8_t kTurnUnpark = 0x10;        // take it back
    // The test lets through as well a turn whose one call on shared state
    // would be its path's working out the direction of the flow cell of
    // the agent's voxel, which `unworked` then names (null for every other
    // turn let through). When no turn before it in id order may work that
    // cell out, the world works it out for the turn and tells its path so
    // (Path::cellWorkedOut), and the turn moves alone; otherwise it runs in
    // order.
    bool movesAloneOnceWorkedOut(FlowCell*& unworked) const;
    // The flow cells whose direction this agent's turn may work out when
    // it runs whole, as a turn in order: the cell its path asks for and
    // the one its sub-group's path samples at its voxel (null where none).
    std::array<FlowCell*, 2> cellsTurnMayWorkOut() const;
    uint8_t turnAlone(float dt);
    bool finishTurn(uint8_t turn);
    // The physics step's hook: an active agent refreshes its voxel.
    void onPostUpdate() override;
    // Every line of the agent, and then its voxel's.
    void prefetchPostUpdate() const override;
    void prefetchPostUpdateData() const override;
    bool arriveIfAllowed();
    bool isTargetInRange(const DynamicObj& target, float range, float arc);
    ky::Vec3<float> getGoalPosition(ky::Vec3<float>& out) const;
    float getFlightAltitude() const;
    void logState() const;
    // Movement types 8 (air) and 9 (orbital).
    bool isAirOrOrbital() const { return uint8_t(mMoveType) >= 8; }
    DynamicObj& body() const { return *mDynamicObj; }
    AgentState state() const { return AgentState(mState); }
    float defaultGoalRadius() const;
    // What a path request reads of this agent.
    SearchRequester requester() const;
    // A mover whose turn speed is 0 cannot turn: it never waits to face a
    // goal angle and makes no line pass.
    bool canTurn() const;
    // Formations: the agent leaves its sub-group (nothing outside one); in
    // a sub-group of two or more; in one that still plans or travels.
    void leaveSubGroup();
    bool inFormation() const;
    bool formationTravelling() const;
    // A loaded game puts back what the agent carried between two ticks
    // field by field; these two restore what a field stands for: the
    // parking stamp of a parked agent, and the path of a ground move under
    // way, requested again for the goal the agent holds.
    void resumeParked() { park(); }
    bool resumePath();

    // Ground movement.
    bool startGround();
    void updateGround(float dt);
    void followPath(float dt);
    void moveDirect(const ky::Vec3<float>& point, float dt);
    bool turnToward(const ky::Vec3<float>& desired, float dt, float tolerance);
    bool turnAndBrake(const ky::Vec3<float>& desired, float dt, float tolerance);
    bool brakeToStop(float dt);
    void applyDodge(ky::Vec3<float>& desired, float weight, float dt);
    bool updateVoxel(bool force);
    bool groundUpdatePlacement(bool force);
    bool groundWarpPlacement(ky::Vec3<float> position, const ky::Quat<float>& orientation, int32_t layer,
                             float searchRadius);

    // Air and orbital movement.
    bool startAir();
    void updateAir(float dt);
    bool takeOff(float dt);
    bool flyToGoal(float dt);
    bool flyLinePass(float dt);
    bool turnAtGoalAir(float dt);
    bool circleGoal(float dt);
    void hover(float dt);
    bool airUpdateFalling(float dt);
    void airTarget(ky::Vec3<float>& point, ky::Vec3<float>& offset, float& distanceSq, float& altitude);
    void holdAltitude(float altitude, bool limited, float dt);
    void relaxUp(float dt);
    bool steerToward(const ky::Vec3<float>& direction, float bank, float dt, float tolerance);
    CollisionMesh* anchorGoalToGround();

    uint32_t mId;
    MoveType mMoveType;
    ky::Vec3<float> mHeading{};
    ky::Vec3<float> mRight{};
    ky::Vec3<float> mUp{};
    float mSpeed = 0;      // units per second
    float mTurnRate = 0;   // signed, radians per second (turn inertia)
    float mTurnTimer = 0;  // seconds the heading error stayed above 90 degrees
    uint8_t mState = uint8_t(AgentState::Stopped);
    GoalBehavior mGoalBehavior = GoalBehavior::Point;
    float mProximityRadius = -1;  // none below 0
    AgentCallbacks* mCallbacks = nullptr;  // not owned
    uint8_t mMoveFlags = 0;
    uint8_t mStatusFlags = 0;
    uint8_t mPlacementFlags = kParkingEnabled | kTakeoffPending;
    float mBrakeLookahead = 0;  // distance before the goal where braking starts
    AgentGoal mGoal;
    // The goal's object in the world's goal grid (flying agents that spread
    // their goals); owned by the grid, null while the goal takes no part.
    ky::HGrid::Object* mGoalGridEntry = nullptr;
    ky::Ref<Path> mPath;
    ky::Vec3<float> mGroundUp{0, 0, 1};
    Voxel* mVoxel = nullptr;
    const CollisionTriangle* mGroundRecord = nullptr;
    uint8_t mParkCounter = 0;
    std::unique_ptr<CostStampSet> mParkStamp;
    ky::Vec3<float> mDesiredVelocity{};
    float mPhaseTimer = 0;  // seconds
    int32_t mDodgeCount = 0;
    ky::Vec3<float> mDodgeVector{};
    SubGroup* mSubGroup = nullptr;          // formations; not owned
    FormationSlot* mFormationSlot = nullptr;
    // The body was pulled back onto its pathable voxels by the last voxel
    // refresh; the clamp also marks it for the contact code.
    bool mOnMeshCorrection = false;
    bool mClamped = false;
    DynamicObj* mDynamicObj;  // not owned
    const AgentSpec* mSpec;   // not owned
    NavWorld* mWorld;         // not owned

private:
    void postFinished(bool arrived);
    void postRange(bool entered);
    bool start();
    void unpark();
    void park();
    void pushSpeed();
    void pushSpeedAir();
    void approach(float target, float dt);
    // An inactive agent's tick: its turn rate runs down.
    void coast(float dt);
    // The end of a tick after the movement: the proximity and parking
    // tests, which change only the agent's own flags and counter; what they
    // call for (posts, stamps) is left to finishTurn.
    uint8_t closeTurn();
    void setOrientFromFrame(bool alignToGround);
};

// True when b lies within range of a (b first lifted or lowered to |a|
// from the planet centre when sameAltitude).
bool isWithinRange(const ky::Vec3<float>& a, ky::Vec3<float> b, float range, bool sameAltitude);

}  // namespace nav

// nav::Path: a mover's link to the search space that serves its goal. It
// requests the space, registers as a requester, asks the flood runner for
// the route from the mover's location and turns the flow field into a
// desired direction each tick. Inside one location it follows the flow
// cells voxel by voxel; only a move into another location requests a new
// route. Until the field covers its voxel it heads for its route's waypoint
// (or the goal).
//
// The space never holds a reference to a path and a path none to its
// space: the path unregisters through releasePath, the space detaches its
// paths when it is invalidated or dies (state 2: request again).
//
// Threads: the thread that ticks the world.
#pragma once

#include <cstdint>

#include "ky/Counted.h"
#include "ky/Vec.h"
#include "nav/AgentWatch.h"
#include "nav/path/Location.h"
#include "nav/path/SearchSpace.h"
#include "nav/path/SearchSpaceRegistry.h"

namespace nav {

class Agent;
class NavWorld;
class PathGraphImpl;
class SearchSpace;
class Sector;
struct FlowCell;
struct PathResult;
struct Voxel;

class Path : public ky::Counted {
public:
    enum State : uint8_t { NoRoute = 0, Waiting = 2, Routed = 3 };

    Path(NavWorld& world, uint8_t moveType);
    ~Path() override;

    // Back to no route; the search space is released.
    void reset();
    // The space for a position goal, then attach. A negative radius means
    // the movement type's default goal radius. The requester's own goal
    // radius is kept as asked: a re-request after an invalidation starts
    // from it again, never from what an earlier share left.
    bool requestPosition(const SearchRequester& agent, const ky::Vec3<float>& goal, float radius);
    // The shared space that follows `target`. True at once when the path
    // already uses the space of this target.
    bool requestAgent(const SearchRequester& agent, Agent& target, float radius);
    // Binds the path to the requester and requests the route from its voxel.
    bool attach(const SearchRequester& agent);
    bool requestFrom(Voxel* voxel);
    // One tick of following; true while there is a route to follow, the
    // output direction being the direction to move. Without a space (it
    // died or was invalidated) it requests the last goal again.
    bool update(const ky::Vec3<float>& position, Voxel* groundVoxel, const ky::Vec3<float>& up);
    FlowCell* getFlow(const Voxel& voxel);
    // The goal position of the path's search space (which may have moved
    // with a target); call only with a search space.
    ky::Vec3<float> searchSpaceGoal() const;
    bool sampleFlowDirection(ky::Vec3<float>& out, const Voxel& voxel, const ky::Vec3<float>& up);

    uint8_t moveType = 0;
    Location attachLocation{0xFFFFFFFFu, -1};
    // The agent whose goal the path serves, as last attached or updated.
    SearchRequester owner;
    bool hasOwner = false;
    // The goal of the last position request, to request it again.
    ky::Vec3<float> requestedGoal{};
    WeakAgent requestedTarget;  // the target of the last agent request, if any
    float requestedRadius = -1;
    float arrivalRadius = 0;  // the owner's goal radius less the space's goal offset
    Location currentLocation{0xFFFFFFFFu, -1};
    Voxel* currentVoxel = nullptr;
    Sector* sector = nullptr;
    FlowCell* cachedCell = nullptr;
    PathResult* pathResult = nullptr;
    ky::Vec3<float> outputDirection{0, 0, 1};
    bool recompute = true;
    ky::Vec3<float> lastFlowDirection{};
    bool atGoalLocation = false;
    ky::Vec3<float> desiredDirection{0, 0, 1};
    ky::Vec3<float> goalCopy{};
    float cost = 0;
    uint8_t state = NoRoute;
    SearchSpace* searchSpace = nullptr;
    PathGraphImpl* pathGraph = nullptr;
    NavWorld* world;
    // The last cell whose descent found no direction: getFlow asks again
    // only once something that descent read changed. Never saved: a
    // restored path asks once.
    SearchSpace::NoDirectionMark noDirection;
    // Set by the world for the next update only, whose cell (that of the
    // agent's voxel) the world has just worked out for it: the update goes
    // the way of a path that found the cell without a direction and worked
    // it out itself, without working it out again. Clear: the update reads
    // the cell as it finds it. Never saved: it lives within one agent
    // phase.
    bool cellWorkedOut = false;

private:
    void forgetSpace();
    // getFlow's ending for a cell the world worked out (cellWorkedOut).
    FlowCell* takeWorkedOut(const Voxel& voxel);
};

}  // namespace nav

/*
 * Steers one mover by a search space that other paths may share. A request finds or creates the
 * space, attach stores the owner, and requestFrom asks the flood runner for a route and sets the
 * state. Each update then compares the mover's voxel with the last one, requests a new route when
 * the location differs, and reads the flow cell for a direction. The space can drop out between
 * ticks, so the last request is kept in the path and update repeats it when the space pointer is
 * null.
 */
#include "nav/path/Path.h"

#include <cmath>
#include <utility>

#include "nav/Agent.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/FlowCell.h"
#include "nav/path/PathGraph.h"
#include "nav/path/SearchSpace.h"
#include "nav/path/Voxel.h"
#include "physics/world/DynamicObj.h"

namespace nav {

namespace {

constexpr uint32_t kNoSector = 0xFFFFFFFFu;

// The movement type is checked first because it indexes moveEntries. All voxels without a small
// island give the same location, so a step between two of them does not count as a change of
// location.
Location locationOf(const Voxel& v, uint8_t m)
{
    if (m >= kGroundMoveTypes || !v.moveEntries[m].present() || v.moveEntries[m].smallIsland == -1)
        return {kNoSector, -1};
    return {v.sectorId, v.moveEntries[m].smallIsland};
}

}  // namespace

Path::Path(NavWorld& w, uint8_t m) : moveType(m), pathGraph(w.pathGraph()), world(&w) {}

Path::~Path()
{
    if (searchSpace)
        forgetSpace();
}

void Path::forgetSpace()
{
    // The pointer is cleared before the call, so the path already counts as having no space while
    // releasePath runs.
    SearchSpace* s = searchSpace;
    searchSpace = nullptr;
    if (s)
        s->releasePath(*this);
    attachLocation = {kNoSector, -1};
}

// The owner, the requested goal, target and radius survive, which is what lets a later update
// request the same goal again.
void Path::reset()
{
    recompute = true;
    atGoalLocation = false;
    currentVoxel = nullptr;
    pathResult = nullptr;
    sector = nullptr;
    cachedCell = nullptr;
    outputDirection = {0, 0, 1};
    desiredDirection = {0, 0, 1};
    goalCopy = {0, 0, 0};
    cost = 0;
    state = NoRoute;
    if (searchSpace)
        forgetSpace();
}

bool Path::requestPosition(const SearchRequester& agent, const ky::Vec3<float>& goal, float radius)
{
    requestedTarget.reset();
    // The radius is stored as asked, before a negative one is replaced, so a repeated request
    // works out the default anew.
    requestedGoal = goal;
    requestedRadius = radius;
    if (radius < 0)
        radius = defaultGoalRadius(*world, moveType);
    // The comparison is exact: a goal that moved by the smallest amount gets a new space. The same
    // goal keeps its space and arrivalRadius.
    if (searchSpace && searchSpace->goalPosition == goal)
        return attach(agent);
    if (searchSpace)
        forgetSpace();
    ky::Ref<SearchSpace> space = createSearchSpace(*world, agent, goal, moveType, radius, &arrivalRadius);
    searchSpace = space.get();  // the registry keeps it alive; it clears this pointer when it dies
    if (searchSpace && attach(agent))
        return true;
    reset();
    return false;
}

bool Path::requestAgent(const SearchRequester& agent, Agent& target, float radius)
{
    requestedTarget.reset(&target);
    requestedGoal = target.body().getSurfacePosition();
    requestedRadius = radius;
    if (radius < 0)
        radius = defaultGoalRadius(*world, moveType);
    if (searchSpace && searchSpace->target.get() == &target)
        return true;
    if (searchSpace)
        forgetSpace();
    ky::Ref<SearchSpace> space = createSearchSpace(*world, agent, target, moveType, radius);
    searchSpace = space.get();
    arrivalRadius = agent.goalRadius;
    if (searchSpace && attach(agent))
        return true;
    reset();
    return false;
}

ky::Vec3<float> Path::searchSpaceGoal() const { return searchSpace->goalPosition; }

bool Path::attach(const SearchRequester& agent)
{
    // Failing before the owner is stored leaves hasOwner false on a path that has not attached
    // yet, and update then reports no route instead of requesting.
    if (!agent.groundVoxel || !searchSpace)
        return false;
    owner = agent;
    hasOwner = true;
    attachLocation = currentLocation = currentVoxel ? locationOf(*currentVoxel, moveType) : Location{kNoSector, -1};
    sector = pathGraph ? pathGraph->getSectorOfVoxel(*agent.groundVoxel) : nullptr;
    currentVoxel = agent.groundVoxel;
    cachedCell = nullptr;
    goalCopy = searchSpace->goalPosition;
    recompute = true;
    return requestFrom(agent.groundVoxel);
}

bool Path::requestFrom(Voxel* voxel)
{
    Sector* s = pathGraph && voxel ? pathGraph->getSectorOfVoxel(*voxel) : nullptr;
    // A voxel outside any sector releases the space too, not just the route.
    if (!s || !searchSpace) {
        reset();
        return false;
    }
    sector = s;
    currentVoxel = voxel;
    cachedCell = nullptr;
    recompute = true;
    currentLocation = locationOf(*voxel, moveType);
    SearchSpace& space = *searchSpace;
    PathResult* route = space.floodRunner->requestRun(currentLocation);
    // The flood may need more steps before it can answer, so the space is marked active while it
    // runs.
    if (space.floodRunner->state == FloodRunner::Running)
        space.markActive();
    space.requesters.insert(this);
    // A finished integration goes back to work if it has not yet reached all followers, this path
    // now among them.
    if (space.integrator->state == IntegratorImpl::Complete && !space.integrator->allFollowersReached())
        space.integrator->state = IntegratorImpl::Working;
    if (route) {
        pathResult = route;
        state = Routed;
        cost = route->cost;
        goalCopy = space.goalPosition;
        // A route with no border to cross means the mover is already in the goal's location.
        atGoalLocation = !route->border;
        return true;
    }
    pathResult = nullptr;
    atGoalLocation = false;
    // No route yet is not a failure while the flood runs: the path waits and returns true. Once
    // the flood has stopped, the missing route is final for this request.
    if (space.floodRunner->state == FloodRunner::Running) {
        state = Waiting;
        return true;
    }
    state = NoRoute;
    return false;
}

bool Path::update(const ky::Vec3<float>& position, Voxel* voxel, const ky::Vec3<float>& up)
{
    // The flag is taken before any early return, so it cannot leak into a later tick.
    const bool workedOut = std::exchange(cellWorkedOut, false);
    if (!voxel)
        return state != NoRoute && pathGraph && currentVoxel;
    if (!voxel->isPathableFor(moveType)) {
        const Voxel* n = voxel->findPathableNeighbour(world->voxels, moveType);
        if (!n)
            return false;
        // The neighbour comes back as a const pointer; its index in the voxel array gives the
        // mutable voxel.
        voxel = &world->voxels[size_t(n - world->voxels.data())];
    }
    owner.position = position;
    owner.groundVoxel = voxel;
    if (!searchSpace) {
        if (!hasOwner) {
            state = NoRoute;
            return false;
        }
        // The owner's goal radius is the one its order asked for, whatever
        // earlier shares of the goal left it.
        Agent* target = requestedTarget.get();
        // If the target agent is gone, the path heads for requestedGoal, the target's surface
        // position at the last request. Success returns without steering, so outputDirection keeps
        // its value for this tick.
        if (target ? requestAgent(owner, *target, requestedRadius)
                   : requestPosition(owner, requestedGoal, requestedRadius))
            return true;
        state = NoRoute;
        return false;
    }
    if (voxel != currentVoxel) {
        recompute = true;
        if (!currentVoxel || !(locationOf(*voxel, moveType) == currentLocation)) {
            if (!requestFrom(voxel)) {
                // With no current voxel, the next update sees a change whatever voxel it gets and
                // asks again.
                currentVoxel = nullptr;
                return false;
            }
        }
        currentVoxel = voxel;
        cachedCell = nullptr;
    }
    if (!searchSpace)
        return false;
    // A moving target shifts the space's goal, so the copy is refreshed each tick once the mover
    // shares its location.
    if (atGoalLocation)
        goalCopy = searchSpace->goalPosition;

    // While the cell's direction equals the one last used, the projected direction is reused as it
    // stands.
    if (!workedOut && !recompute && cachedCell && cachedCell->directionValid() &&
        cachedCell->direction == lastFlowDirection) {
        outputDirection = desiredDirection;
    } else {
        if (workedOut)
            cachedCell = takeWorkedOut(*currentVoxel);
        else if (!cachedCell || !cachedCell->directionValid())
            cachedCell = getFlow(*currentVoxel);
        if (cachedCell && cachedCell->directionValid()) {
            lastFlowDirection = cachedCell->direction;
            // Removes the part along up, taken as unit length: direction (0.6, 0.8, 0) with up (0,
            // 1, 0) leaves (0.6, 0, 0), normalised to (1, 0, 0).
            desiredDirection = ky::normalize(lastFlowDirection - up * ky::dot(lastFlowDirection, up));
            recompute = false;
        } else {
            // A waypoint of exactly (0, 0, 0) counts as unset, and the goal is used instead.
            const ky::Vec3<float> target = pathResult && !(pathResult->waypoint == ky::Vec3<float>{0, 0, 0})
                                               ? pathResult->waypoint
                                               : goalCopy;
            desiredDirection = ky::normalize(target - position);
        }
        outputDirection = desiredDirection;
    }
    return state != NoRoute && pathGraph && currentVoxel;
}

FlowCell* Path::getFlow(const Voxel& voxel)
{
    if (!searchSpace)
        return nullptr;
    FlowCell& c = searchSpace->getCell(voxel);
    // The descent is skipped if the cell has a direction, or if it had none before and the mark
    // still holds. Only an infinite cost sets the mark; a cell with finite cost and no direction
    // is computed again at the next call.
    if (!c.directionValid() && !searchSpace->stillNoDirection(c, noDirection)) {
        searchSpace->computeFlowDirection(voxel, c);
        if (std::isinf(c.cost) && !c.directionValid())
            searchSpace->markNoDirection(voxel, c, noDirection);
    }
    return &c;
}

// Reads searchSpace without a check, so the caller must have made sure of it, as update does.
FlowCell* Path::takeWorkedOut(const Voxel& voxel)
{
    FlowCell& c = searchSpace->getCell(voxel);
    if (std::isinf(c.cost) && !c.directionValid())
        searchSpace->markNoDirection(voxel, c, noDirection);
    return &c;
}

bool Path::sampleFlowDirection(ky::Vec3<float>& out, const Voxel& voxel, const ky::Vec3<float>& up)
{
    FlowCell* c = getFlow(voxel);
    // On false, out is left untouched.
    if (!c || !c->directionValid())
        return false;
    out = ky::normalize(c->direction - up * ky::dot(c->direction, up));
    return true;
}

}  // namespace nav

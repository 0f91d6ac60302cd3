// nav::FloodRunner: the sector-level part of a search space's route. From
// the goal's location it floods outward over the open borders of the path
// graph, one whole frontier at a time while its border budget lasts, and
// writes a path result for every location it reaches (the border it came
// in by, that border's centre voxel as waypoint, the distance along the
// chain of waypoints). When a requested location is reached, the chain of
// results back to the goal is walked and every sector on it is handed to
// the space's integrator, goal side first.
//
// The flood is breadth-first in borders crossed; costs only decide which
// result a location keeps. Each border voxel is crossed once per reset.
// The results live in the search space and survive a reset of the runner.
//
// Threads: used only by its search space, on the planet's navigation thread.
#pragma once

#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include "ky/Vec.h"
#include "nav/path/FlowCell.h"
#include "nav/path/Location.h"
#include "nav/path/VoxelPos.h"

namespace nav {

class Border;
class SearchSpace;

class FloodRunner {
public:
    enum State : uint8_t { Idle = 0, Exhausted = 1, Running = 2, Done = 3 };

    struct Node {
        Location location;
        float cost = 0;
        ky::Vec3<float> waypoint;
    };

    explicit FloodRunner(SearchSpace& space);

    // The path result of `location`, or null when there is none (yet). A
    // location with a -1 part answers null. Starts or extends the flood.
    PathResult* requestRun(const Location& location);
    // Expands whole frontiers while `borderBudget` is greater than the
    // current frontier's size, lowering it by each frontier expanded.
    // Returns the new state; does nothing unless running.
    uint8_t tick(int32_t& borderBudget);
    // Idle, no visited borders, no frontiers; the pending requests stay.
    void reset();
    // The marking walk: hands the sectors of the chain from `location` to
    // the goal to the integrator. Null when the location has no result or
    // the chain is broken (logged; nothing marked then).
    PathResult* pathResultFor(const Location& location);
    // One border crossing from `from` into the border's other side.
    bool relax(std::vector<Node>& target, const Location& from, Border& border, float cost);

    size_t frontierSize() const { return frontier[size_t(current)].size(); }

    uint8_t state = Idle;
    uint32_t ticks = 0;
    std::unordered_map<VoxelPos, float, VoxelPosHash> visitedBorders;
    // Ordered sets: the marking walks of reached locations run in location
    // order, so the integrator's seeds never depend on hash order.
    std::set<Location> pending;
    std::set<Location> reached;
    std::vector<Node> frontier[2];
    int32_t current = 0;
    SearchSpace* space;

private:
    // Expands the open borders of movement type m of `node`'s sector that
    // touch its location into `target`, skipping crossed border voxels.
    void expand(const Node& node, std::vector<Node>& target, bool seeding);
};

}  // namespace nav

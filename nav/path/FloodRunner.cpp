/*
 * Answers requests for locations by flooding from the goal across sector borders. requestRun
 * stores the goal's result in the space, expands the goal into the first frontier and puts the
 * location in pending; tick then expands one frontier into the other and swaps them. Crossings go
 * through relax, which stores a result unless a cheaper one is held, and moves a requested
 * location from pending to reached. Once a tick stops expanding, pathResultFor walks the reached
 * locations back to the goal and hands their sectors over.
 */
#include "nav/path/FloodRunner.h"

#include "ky/Log.h"
#include "ky/Probe.h"
#include "nav/path/PathGraph.h"
#include "nav/path/SearchSpace.h"
#include "nav/path/Voxel.h"

namespace nav {

namespace {

constexpr uint32_t kNoSector = 0xFFFFFFFFu;

bool invalid(const Location& l) { return l.sector == kNoSector || l.smallIsland == -1; }

// The goal's location for the space's movement type; a -1 part when none.
Location goalLocation(const SearchSpace& space)
{
    const Voxel* g = space.goalVoxel;
    // The range test has to precede the index into moveEntries, just as the null test precedes
    // both.
    if (!g || space.moveType >= kGroundMoveTypes || !g->moveEntries[space.moveType].present())
        return {kNoSector, -1};
    return {g->sectorId, g->moveEntries[space.moveType].smallIsland};
}

float distance(const ky::Vec3<float>& a, const ky::Vec3<float>& b) { return ky::length(b - a); }

// A sector's list holds the borders of all its small islands and movement types, so one side must
// equal the exact location, not just its sector.
bool crossable(const Border& b, uint8_t moveType, const Location& side)
{
    return b.isOpen() && b.moveType() == moveType && b.centreVoxel && (b.key.lo == side || b.key.hi == side);
}

}  // namespace

FloodRunner::FloodRunner(SearchSpace& s) : space(&s)
{
    visitedBorders.max_load_factor(1.0f);
    visitedBorders.rehash(8);
}

void FloodRunner::reset()
{
    ticks = 0;
    visitedBorders.clear();
    current = 0;
    reached.clear();
    state = Idle;
    frontier[0].clear();
    frontier[1].clear();
}

// Only a strictly cheaper old result wins: with 10 stored, 12 is refused, while another 10
// replaces it and queues the location again. The goal's result costs 0, so a crossing with a
// positive cost never overwrites it.
bool FloodRunner::relax(std::vector<Node>& target, const Location& from, Border& border, float cost)
{
    // Relies on from being one of the border's two sides, which crossable has checked.
    const Location to = border.key.lo == from ? border.key.hi : border.key.lo;
    if (PathResult* old = space->findPathResult(to); old && old->cost < cost)
        return false;
    PathResult r;
    r.location = to;
    r.border = &border;
    r.costInt = int32_t(cost);
    r.cost = cost;
    r.waypoint = voxelCentre(border.centrePos);
    r.flags = 0;
    space->storePathResult(r);
    target.push_back({to, cost, r.waypoint});
    if (pending.erase(to))
        reached.insert(to);
    return true;
}

void FloodRunner::expand(const Node& node, std::vector<Node>& target, bool seeding)
{
    PathGraphImpl* graph = space->pathGraph();
    Sector* sector = graph ? graph->getSector(node.location.sector) : nullptr;
    if (!sector)
        return;  // a location whose sector the graph no longer holds cannot be expanded
    // The sector's list may not change while we relax (relaxing writes only
    // path results), but take the borders by reference count all the same.
    for (const ky::Ref<Border>& ref : sector->borders) {
        Border& b = *ref;
        if (!crossable(b, space->moveType, node.location))
            continue;
        const VoxelPos at = b.centrePos;
        float c;
        // From the goal there is no earlier cost to add, and borders sharing a centre voxel are
        // all relaxed. In later frontiers the first border to reach a voxel claims it.
        if (seeding) {
            c = distance(node.waypoint, voxelCentre(at));
            visitedBorders.insert_or_assign(at, c);
        } else {
            // One lookup: a border visited already keeps its cost.
            const auto [it, added] = visitedBorders.try_emplace(at, 0.0f);
            // This also stops the flood from going back through the border it came in by.
            if (!added)
                continue;
            // A node of cost 10 whose waypoint lies 4 units from this border's centre gives 14.
            c = node.cost + distance(node.waypoint, voxelCentre(at));
            it->second = c;
        }
        relax(target, node.location, b, c);
    }
}

PathResult* FloodRunner::requestRun(const Location& location)
{
    if (invalid(location))
        return nullptr;
    const size_t n = space->routeResults.size();
    if (n > 0) {
        if (PathResult* r = pathResultFor(location)) {
            state = Done;
            return r;
        }
    }
    const Location goal = goalLocation(*space);
    if (invalid(goal)) {
        KY_LOG(Info) << "nav::FloodRunner:requestRun goal location was invalid";
        return nullptr;
    }
    if (n == 0) {
        reset();
        PathResult g;
        g.location = goal;
        g.waypoint = space->goalPosition;
        space->storePathResult(g);
        // A request for the goal itself needs no flood; its result has no border, so the walk ends
        // there at once.
        if (location == goal) {
            state = Done;
            return pathResultFor(location);
        }
    }
    // Must come before the seeding below, or relax would not find the location in pending and
    // could not move it to reached.
    pending.insert(location);
    // With more than the goal's result stored, or a flood under way, seeding again would be wrong;
    // the request just waits for tick to go on from the current frontier.
    if (space->routeResults.size() != 1 || state == Running) {
        state = Running;
        return pathResultFor(location);
    }
    PathResult* g = space->findPathResult(goal);
    if (!g) {
        KY_LOG(Info) << "nav::FloodRunner:requestRun goal location not found in path results";
        return nullptr;
    }
    expand({goal, 0.0f, g->waypoint}, frontier[size_t(current)], true);
    state = Running;
    // Non-null here only if seeding reached the location directly, across one border of the goal's
    // location; otherwise later ticks must find it.
    return pathResultFor(location);
}

uint8_t FloodRunner::tick(int32_t& budget)
{
    static const uint32_t zone = probe::registerZoneName("nav::FloodRunner::tick");
    probe::ScopedZone scope(zone);
    if (state != Running)
        return state;
    ++ticks;
    // The comparison is strict and signed. With a budget of 10, a frontier of 4 leaves 6, and a
    // following frontier of 6 then waits for another tick. Without the casts a negative budget
    // would compare as a huge unsigned number.
    while (int64_t(budget) > int64_t(frontier[size_t(current)].size())) {
        std::vector<Node>& now = frontier[size_t(current)];
        std::vector<Node>& next = frontier[size_t(1 - current)];
        next.clear();
        // The current frontier is kept, so a later request can resume the flood from it.
        if (pending.empty()) {
            state = Done;
            break;
        }
        if (now.empty())
            break;
        // Expansion appends to the other vector, so the one being iterated never reallocates.
        for (const Node& node : now)
            expand(node, next, false);
        budget -= int32_t(now.size());
        now.clear();
        current = 1 - current;
    }
    // An empty frontier means no more locations can be reached; requests still pending make that
    // Exhausted instead of Done.
    if (frontier[size_t(current)].empty())
        state = pending.empty() ? Done : Exhausted;
    // Copy first: a marking walk may reach pending locations' results but
    // never changes `reached` itself.
    std::set<Location> done;
    done.swap(reached);
    for (const Location& l : done)
        pathResultFor(l);
    return state;
}

PathResult* FloodRunner::pathResultFor(const Location& location)
{
    PathResult* r = space->findPathResult(location);
    if (!r)
        return nullptr;
    if (r->flags & PathResult::kMarked) {
        space->markActive();
        return r;
    }
    PathGraphImpl* graph = space->pathGraph();
    std::vector<std::pair<Sector*, PathResult*>> chain;
    chain.reserve(space->routeResults.size() / 2 + 1);
    PathResult* at = r;
    // A chain longer than the number of results has a cycle; it cannot
    // happen with costs that only grow, but a bad graph must not hang us.
    for (size_t steps = 0; steps <= space->routeResults.size(); ++steps) {
        // A result without a border is the goal's end of the chain. goalVoxel is read only when
        // goalLocation gave a valid answer, which implies it is not null.
        if (!at->border) {
            const Location g = goalLocation(*space);
            chain.push_back({graph ? graph->getSector(g.sector == kNoSector || g.smallIsland == -1 ? kNoSector
                                                                                                    : space->goalVoxel->sectorId)
                                   : nullptr,
                             at});
            break;
        }
        chain.push_back({graph ? graph->getSector(at->location.sector) : nullptr, at});
        const Border& b = *at->border;
        const Location next = b.key.lo == at->location ? b.key.hi : b.key.lo;
        PathResult* nr = space->findPathResult(next);
        if (!nr) {
            KY_LOG(Warn) << "nav: Missing a path result from sectorId[" << at->location.sector << "] -> to secctorId["
                         << next.sector << "]";
            return nullptr;
        }
        at = nr;
        // The rest of the chain was handed over by an earlier walk. If C leads to B and B is
        // already marked, only C is collected.
        if (at->flags & PathResult::kMarked)
            break;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        space->markSectorForIntegration(it->first, *it->second);
    space->markActive();
    return r;
}

}  // namespace nav

// The search spaces of one navigation world: the registry that shares them
// (one per requested goal voxel and movement type), the active and released
// lists, the pool of flow-cell vectors (each as long as its sector), the
// integrators' spare wave lists, the pressure that raises the budget while
// the number of active spaces grows, the tick phase that updates the active
// spaces under the voxel and border budgets, the invalidation after blocking
// changes and the re-integration after cost changes. The sim shares the
// tick's budgets between planets (sim/world/NavBudget.h).
//
// Ordering: the registry maps are ordered by key, the lists by age, so no
// outcome depends on hash or pointer order.
//
// Threads: the thread that ticks the world.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "ky/DListItem.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "nav/path/CostIntegrator.h"
#include "nav/path/FlowCell.h"
#include "nav/path/VoxelPos.h"

namespace nav {

class Agent;
class NavWorld;
class SearchSpace;
struct Voxel;

struct VoxelPosLess {
    bool operator()(const VoxelPos& a, const VoxelPos& b) const
    {
        return a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.z < b.z;
    }
};

using SearchSpaceMap = std::map<VoxelPos, ky::Ref<SearchSpace>, VoxelPosLess>;

// Spare flow-cell vectors, kept by how many cells they have room for in
// classes of kClassCells: a space takes one as long as its sector, and a
// sector averages about a third of the largest. Every pooled vector is
// clean over its whole length, and its room past that is no cell at all,
// so whatever a taker gets is clean. The pool only holds what spaces gave
// back and what the tick added, so it grows no further than the most
// vectors ever in use at once.
struct CellPool {
    static constexpr size_t kClassCells = 64;

    // A clean vector of `length` cells: a pooled one with room for them and
    // at most about twice that, the smallest such, else a new one (made set).
    std::vector<FlowCell> take(size_t length, bool& made);
    // A vector clean over its whole length back in the pool; one with room
    // for more than `largest` cells needs is freed instead.
    void give(std::vector<FlowCell> cells, size_t largest);
    // Empty vectors with room for `cells` cells, added until the pool holds
    // `vectors`; returns how many were added.
    size_t fill(size_t vectors, size_t cells);
    size_t size() const { return held; }

    // The first `count` cells made clean again, as new cells are.
    static void clearCells(FlowCell* cells, size_t count);

    static size_t classOf(size_t cells) { return (cells + kClassCells - 1) / kClassCells; }

    // By room / kClassCells, rounded down; each class taken from the back.
    std::vector<std::vector<std::vector<FlowCell>>> byClass;
    size_t held = 0;  // vectors in all classes
};

struct SearchSpaceRegistry {
    SearchSpaceRegistry();
    ~SearchSpaceRegistry();
    SearchSpaceRegistry(const SearchSpaceRegistry&) = delete;
    SearchSpaceRegistry& operator=(const SearchSpaceRegistry&) = delete;

    // The map a space is registered in: agentSpaces for a target agent's
    // space, else positionSpaces[its movement type].
    SearchSpaceMap& mapOf(const SearchSpace& space);

    std::map<uint8_t, SearchSpaceMap> positionSpaces;
    SearchSpaceMap agentSpaces;
    CellPool cellPool;
    WaveLists waveLists;
    int32_t activeCount = 0;
    int32_t previousActiveCount = 0;
    int32_t voxelsIntegrated = 0;
    float pressure = 0;  // seconds, 0..4
    ky::DListItem<SearchSpace, void> activeSpaces;    // newest at the front
    ky::DListItem<SearchSpace, void> releasedSpaces;  // newest at the front
    // Set while the registry is torn down: dying spaces free their cell
    // vectors instead of pooling them.
    bool dying = false;
    // Counters the profiler would show, kept here for the tests too.
    int64_t cachedVecs = 0, resizedVecs = 0, createdVecs = 0, updatingSpaces = 0;
};

// What a request reads of the agent that makes it. The agent's own goal
// radius is read, never written: the arrival radius that the shared goal
// leaves it comes back separately, so repeated requests cannot wear it down.
struct SearchRequester {
    Voxel* groundVoxel = nullptr;       // the agent's current ground voxel
    ky::Vec3<float> position{};         // its surface position
    uint8_t moveType = 0;               // its own movement type
    float goalRadius = 0;               // the arrival radius its move order asked for
};

// The space toward the position goal `goal` for movement type m, shared or
// new; null when the agent's voxel is missing or foreign, when the goal is
// not a finite position (logged), when no voxel near
// the goal can be reached, or when the arrival radius cannot absorb the
// distance the goal had to be moved. `arrivalRadius`, when given, receives
// the requester's goal radius less the space's goal offset.
ky::Ref<SearchSpace> createSearchSpace(NavWorld& world, const SearchRequester& agent, const ky::Vec3<float>& goal,
                                       uint8_t moveType, float radius, float* arrivalRadius = nullptr);
// The space that follows the agent `target` for movement type m, shared by
// every request for that target and type while it is not released; null
// when the requester's voxel is missing or foreign or no voxel near the
// target can be reached.
ky::Ref<SearchSpace> createSearchSpace(NavWorld& world, const SearchRequester& agent, Agent& target,
                                       uint8_t moveType, float radius);
// Off the active list, flagged released, onto the front of the released list.
void releaseSearchSpace(NavWorld& world, SearchSpace& space);

// After blocking changes: every space of the map whose goal voxel lies in
// one of the sectors, or that integrated one of them, is cleared, its paths
// told to request again, its cells pooled and the space released.
void destroySearchSpacesInSectors(const std::set<uint32_t>& sectorIds, SearchSpaceMap& map);
// After cost changes: every unreleased space of the map that integrated a
// sector of the list re-integrates from each changed open voxel of it.
void reseedChangedVoxels(const std::map<uint32_t, std::vector<Voxel*>>& changed, SearchSpaceMap& map);
// Both passes over every registry map of the world.
void notifySearchSpaces(NavWorld& world, const std::set<uint32_t>& blockedSectors,
                        const std::map<uint32_t, std::vector<Voxel*>>& changed);

// The world tick's search-space phase: drains the released list, updates
// the pressure and scales the budgets by its boost, sizes the cell pool and
// updates the active spaces from the oldest while budget remains. The
// budgets hold what is left on return; they may be negative.
void updateSearchSpaces(NavWorld& world, float dt, int32_t& voxelBudget, int32_t& borderBudget);

// 1 + the pressure in half seconds, at most 3.
float pressureBoost(float pressure);

}  // namespace nav

// nav::SearchSpace: the shared, incremental route to one goal for one
// ground movement type in one navigation world. It owns a flood runner
// (sector-level routes between locations) and a cost integrator (the
// per-voxel cost field over the sectors on those routes), and derives a
// flow direction for a voxel on demand. Every path toward the same goal
// voxel with the same movement type shares one space.
//
// The world's registry (nav/path/SearchSpaceRegistry.h) creates spaces,
// holds the lasting reference, updates the active ones each tick under the
// voxel and border budgets and erases released ones. Paths keep plain
// pointers; a dying space clears them and sets the paths waiting, so they
// request again.
//
// Threads: everything runs on the thread that ticks the world; only the
// reference count is atomic. With a worker pool, the world's agent phase
// reads cells on the workers, and works out the directions of distinct
// cells there (computeFlowDirection writes only the cell's direction and
// flags, and reads only the other cells' costs).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ky/Counted.h"
#include "ky/DListItem.h"
#include "ky/Vec.h"
#include "nav/AgentWatch.h"
#include "nav/path/CostIntegrator.h"
#include "nav/path/FloodRunner.h"
#include "nav/path/FlowCell.h"
#include "nav/path/Location.h"
#include "nav/path/Voxel.h"
#include "nav/path/VoxelPos.h"

namespace nav {

class NavWorld;
class Path;
class PathGraphImpl;
class Sector;
struct SearchSpaceRegistry;

class SearchSpace : public ky::Counted, public ky::DListItem<SearchSpace, void> {
public:
    // flags
    static constexpr uint8_t kActive = 0x01;
    static constexpr uint8_t kReleased = 0x02;
    static constexpr uint8_t kTargetAgent = 0x04;

    using SeedList = std::vector<IntegratorImpl::Seed>;

    // Seeds the integrator at the goal voxel; the registry puts the space on
    // the active list after registering it. With a target the space follows
    // that agent's voxel and never reports completion while it lives.
    SearchSpace(NavWorld& world, const VoxelPos& key, uint8_t moveType, const ky::Vec3<float>& goalPosition,
                Voxel* goalVoxel, float goalOffset, Agent* target = nullptr);
    ~SearchSpace() override;

    // Onto the front of the world's active list; nothing when released or
    // already active.
    void markActive();
    // One budgeted step; true while work remains.
    bool update(int32_t& voxelBudget, int32_t& borderBudget);
    // Updates with unlimited budgets until no work remains, then leaves the
    // active list.
    void runToCompletion();
    // Moves the goal to another voxel of the goal's large island once the
    // integration is complete; false when refused.
    bool moveGoal(const ky::Vec3<float>& position, Voxel* voxel);
    // No marked sectors, no route results, the flood runner idle.
    void clear();
    // Every cell vector goes back to the world's pool, cleared (the pool
    // frees one with more room than the largest sector needs).
    void releaseResults();
    // Every requesting path requests again on its next update.
    void sendOnChanged();
    // A path stops using the space; the last one releases it.
    void releasePath(Path& path);
    // The requesting paths are told the space is gone: each waits (state 2)
    // and will request anew. The requester set is emptied.
    void detachPaths();

    void markSectorForIntegration(Sector* sector, PathResult& result);
    void addSector(Sector& sector);
    void storePathResult(const PathResult& result);
    PathResult* findPathResult(const Location& l);

    // A saved game's cells of one sector, in sector index order, replacing
    // any the space holds there; the vector is cut or filled out with new
    // cells to the sector's length (see cellsFor).
    void takeCells(uint32_t sectorId, std::vector<FlowCell> cells);
    FlowCell& getCell(const Voxel& voxel) { return getCell(voxel.sectorId, voxel.sectorIndex); }
    FlowCell* findCell(const Voxel* voxel) { return voxel ? findCell(voxel->sectorId, voxel->sectorIndex) : nullptr; }
    // The same by a voxel's sector and place in it.
    FlowCell& getCell(uint32_t sectorId, int16_t sectorIndex)
    {
        const CellSpan cells = cellsOf(sectorId);
        const size_t index = sectorIndex == 0x7FFF ? 0 : size_t(sectorIndex);
        if (index >= cells.count)
            return makeCell(sectorId, sectorIndex);
        return cells.cells[index];
    }
    FlowCell* findCell(uint32_t sectorId, int16_t sectorIndex)
    {
        const CellSpan cells = cellsOf(sectorId);
        const size_t index = sectorIndex == 0x7FFF ? 0 : size_t(sectorIndex);
        return index < cells.count ? cells.cells + index : nullptr;
    }
    // The cells of a sector, and how many: null and 0 while it has none.
    // Good until a cell of that sector is made (getCell may grow them).
    FlowCell* sectorCells(uint32_t sectorId, size_t& count)
    {
        const CellSpan cells = cellsOf(sectorId);
        count = cells.count;
        return cells.cells;
    }
    // What a descent that found no direction read: the cell, the sectors of
    // the voxel's 26 neighbours, and the sum of the counters that move when
    // anything it read may change (see stillNoDirection).
    struct NoDirectionMark {
        const FlowCell* cell = nullptr;
        uint64_t space = 0;  // the space's serial; 0: no mark
        uint64_t stamp = 0;
        std::array<uint32_t, 8> sectors{};
        uint8_t sectorCount = 0;
    };
    // Marks a cell of infinite cost whose descent just found no direction.
    void markNoDirection(const Voxel& voxel, const FlowCell& cell, NoDirectionMark& mark) const;
    // True when a descent of the marked cell would again find no direction:
    // its cost is still infinite and nothing the descent reads changed. A
    // descent reads the pathability and cells of the 26 neighbours; their
    // costs change only where the integrator processes a voxel (counted by
    // sector in costWrites), cells move or go only through releaseResults,
    // takeCells and makeCell's growth (cellEpoch), and after the build the
    // entries change only in the dirty-voxel pass (counted by sector in the
    // graph) or with the step tables dropped whole. Every counter only
    // grows, so their sum is unchanged exactly when none moved.
    bool stillNoDirection(const FlowCell& cell, const NoDirectionMark& mark) const;
    // A cost of a voxel of the sector may change.
    void noteCostWrite(uint32_t sectorId)
    {
        const uint32_t i = sectorId - kFirstSectorId;
        if (i >= costWrites.size()) {
            if (i >= (1u << 24)) {
                ++cellEpoch;
                return;
            }
            costWrites.resize(size_t(i) + 1, 0);
        }
        ++costWrites[i];
    }

    // The cell with its direction computed; null while its cost is infinite.
    FlowCell* getFlow(const Voxel& voxel);
    void computeFlowDirection(const Voxel& voxel, FlowCell& cell);
    void computeDescentDirection(const Voxel& voxel, FlowCell& cell);

    bool released() const { return flags & kReleased; }
    bool active() const { return flags & kActive; }
    Voxel* neighbourOf(const Voxel& v, int k) const
    {
        const uint32_t i = v.neighbours[size_t(k)];
        return i >= voxels->size() ? nullptr : voxels->data() + i;
    }
    SearchSpaceRegistry& registry() const;
    PathGraphImpl* pathGraph() const;

    VoxelPos key;
    uint8_t moveType = 0;
    uint8_t flags = 0;
    ky::Vec3<float> goalPosition;
    Voxel* goalVoxel = nullptr;
    float goalOffset = 0;
    WeakAgent target;  // an agent goal's target; empty for position goals
    std::unique_ptr<FloodRunner> floodRunner;
    std::unordered_map<uint32_t, Sector*> markedSectors;
    // Looked up, never relied on for order: every pass over the requesters
    // has an outcome independent of it.
    std::unordered_set<Path*> requesters;
    std::unordered_map<Location, PathResult, LocationKeyHash> routeResults;
    std::unique_ptr<IntegratorImpl> integrator;
    // By sector id, ordered: parked seeds rejoin in sector order.
    std::map<uint32_t, SeedList> parkedSeeds;
    // Cells by sector id; never erased one by one (see cellsBySector).
    std::unordered_map<uint32_t, std::vector<FlowCell>> flowCells;
    NavWorld* world;
    SearchSpaceRegistry* reg;  // the world's registry, which outlives its spaces

private:
    void destroy() override;
    // Moves the goal after a live target that stands on another voxel.
    void followTarget();
    // The cell of neighbour n (slot k) when it takes part in the voxel's
    // direction under the rules for slot k, else null.
    const FlowCell* qualifyingCell(const Voxel* n, const FlowCell& c, int k, const bool clear[26], bool descent);
    uint64_t descentStamp(const NoDirectionMark& mark) const;

    // Where a sector's cells lie and how many there are.
    struct CellSpan {
        FlowCell* cells = nullptr;
        size_t count = 0;
    };
    // The cells of a sector, none while it has none: through cellsBySector,
    // which learns each vector on its first lookup.
    CellSpan cellsOf(uint32_t sectorId)
    {
        const uint32_t i = sectorId - kFirstSectorId;
        if (i < cellsBySector.size() && cellsBySector[i].cells)
            return cellsBySector[i];
        return learnCells(sectorId);
    }
    CellSpan learnCells(uint32_t sectorId);
    // The vector's place and length into cellsBySector, after it is made,
    // grown or replaced.
    CellSpan noteCells(uint32_t sectorId, std::vector<FlowCell>& cells);
    const Sector* sectorOf(uint32_t sectorId) const;
    // How long the sector's cell vector is: one cell per voxel of its list
    // (at least one), or as many as the largest sector's without a sector.
    size_t cellsFor(uint32_t sectorId) const;
    // How many of a cell vector of `count` cells of the sector a voxel can
    // use: those below the sector's voxel count (the lists never change
    // after the build), or all of them without a sector.
    size_t usedCells(uint32_t sectorId, size_t count) const;
    // getCell's slow way: the sector's vector made (from the pool when it
    // can) or grown to hold the voxel's index.
    FlowCell& makeCell(uint32_t sectorId, int16_t sectorIndex);

    // The cells of flowCells' vectors by sector id less kFirstSectorId;
    // null where not yet looked up (or the vector has no cells). Only this
    // class makes, grows or replaces a vector, and each time it notes the
    // vector here again; the entries are only ever dropped all at once
    // (releaseResults, which clears this too). Every cell lookup goes
    // through it instead of hashing the sector id, and finds the cells
    // without reading the vector itself, which lies apart in the map.
    std::vector<CellSpan> cellsBySector;
    std::vector<Voxel>* voxels;  // the world's, which neighbour indices point into
    // For stillNoDirection: by sector id less kFirstSectorId, how often a
    // cost of the sector may have changed; how often cells moved or went.
    std::vector<uint64_t> costWrites;
    uint64_t cellEpoch = 0;
    uint64_t serial;  // unique in the process, never 0
};

}  // namespace nav

// nav::PathGraph: the coarse layer of path search on one planet. The
// world's voxels are cut into cubic sectors of 20 x 20 x 20 voxels; inside a
// sector the voxels one ground movement type can walk fall into connected
// small islands; small islands of face-adjacent sectors touch through
// borders; small islands joined by open borders form large islands, which
// answer "can a mover of type m get from here to there at all".
//
// The graph is built once, by the world's constructor, from the planet's
// navigation geometry. Afterwards only the dirty-voxel pass changes it, by
// rebuilding the sectors whose voxels switched between blocked and not
// blocked (`rebuildSectors`). Sectors are never created after the build.
//
// Ordering: every outcome (small-island ids, large-island numbers, the order
// of a large island's locations, border centre voxels) follows voxel-array
// order or sector-id order, never hash or allocation order, so a serial and
// a parallel build, and two runs, give the same graph.
//
// Threads: the graph belongs to its world and runs on the thread that runs
// the planet's navigation step; no lock. Only the small-island floods fan
// out onto the world's parallel-for driver, and nothing else touches the
// graph while they run.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ky/AABB.h"
#include "ky/Counted.h"
#include "ky/Ref.h"
#include "nav/path/Location.h"
#include "nav/path/LocationIndex.h"
#include "nav/path/Voxel.h"
#include "nav/path/VoxelPos.h"

namespace nav {

// The voxels marked dirty since the last dirty-voxel pass, each once, in the
// order they were first marked. Open addressing over the voxels' addresses
// beside the list: the build's wall records mark about a voxel in two, and a
// node-based set spent an allocation and a scattered bucket on each.
class DirtyVoxelSet {
public:
    // False when the voxel was marked already.
    bool insert(Voxel* v);
    size_t count(const Voxel* v) const;
    bool empty() const { return marked.empty(); }
    size_t size() const { return marked.size(); }
    std::vector<Voxel*>::const_iterator begin() const { return marked.begin(); }
    std::vector<Voxel*>::const_iterator end() const { return marked.end(); }
    // A large table (the build's) is given back; a small one kept for the
    // ticks' few marks.
    void clear();

private:
    size_t slotOf(const Voxel* v) const;

    std::vector<Voxel*> marked;
    std::vector<Voxel*> slots;  // null or a marked voxel; size a power of two, at most half full
};

class NavGeom;
class NavWorld;
class Border;

class Sector : public ky::Counted {
public:
    uint32_t id = 0;  // 1000 + the number of sectors the graph created before it
    SectorCell cell{};
    ky::AABB box{};                          // [cell x 80, (cell + 1) x 80] per axis
    std::vector<Voxel*> voxels;              // a voxel's sectorIndex is its position here
    std::vector<ky::Ref<Border>> borders;    // every border with this sector on one side, in creation order
};

// Where one small island of one sector touches one small island of a
// face-adjacent sector, for one movement type.
class Border : public ky::Counted {
public:
    static constexpr uint8_t kOpen = 0x01;

    BorderKey key{};
    uint8_t flags = 0;              // kOpen: some voxel of the border is open for its movement type
    Voxel* centreVoxel = nullptr;   // the voxel nearest the centroid of the open voxels; null until computed
    // The centre voxel's position, set with it: the flood runner reads it
    // for every border it crosses, and the voxel itself lies far apart in
    // the voxel array.
    VoxelPos centrePos{};
    // Every voxel, on both sides, through which the two islands touch: in
    // ascending voxel-array position, each once.
    std::vector<Voxel*> voxels;

    uint8_t moveType() const { return uint8_t(key.moveType); }
    bool isOpen() const { return flags & kOpen; }
    void addVoxel(Voxel* v);
    // Computes the open bit and the centre voxel once; false when the centre
    // was already set. Equal distances keep the voxel earliest in the array.
    bool updateCentre();
};

// A set of small islands of one movement type joined through open borders.
struct LargeIsland {
    std::vector<Location> locations;  // ascending by (sector, smallIsland)
    bool contains(const Location& l) const;
};

class PathGraphImpl {
public:
    explicit PathGraphImpl(NavWorld& world);
    ~PathGraphImpl();
    PathGraphImpl(const PathGraphImpl&) = delete;
    PathGraphImpl& operator=(const PathGraphImpl&) = delete;

    // clear, then build from `geometry`. Called once by the world's constructor.
    void init();
    // Empties the dirty set, the live-sector table and the border table.
    void clear();
    // Classifies the geometry into voxels (none without geometry), then
    // buildFromVoxels.
    void build(NavGeom* geometry);
    // The build after classification: finishes the world's voxels, sets
    // their entries from their terrain and links their neighbours (on the
    // world's worker pool), lists them by sector in voxel order, drops
    // sectors without voxels and builds the islands.
    void buildFromVoxels();

    // Sectors. The returned pointers are borrowed; the tables keep them alive.
    Sector* getOrCreateSector(const SectorCell& cell);
    Sector* findSectorByCell(const SectorCell& cell) const;
    Sector* getSector(uint32_t id) const;
    Sector* getSectorOfVoxel(const Voxel& v) const;

    // Borders. A pair of unblocked face neighbours in different sectors
    // lies on a border for each movement type below 8 for which both have a
    // small island. A walk over many voxels keeps the last border it laid a
    // pair on per movement type: voxels side by side along a sector face
    // mostly touch the same border, which is then found without hashing its
    // key. A walk is only good while no border leaves the table.
    struct BorderPair {
        BorderKey key;
        uint32_t a, b;  // voxel indices: the voxel searched and its neighbour
    };
    struct BorderWalk {
        std::array<Border*, 8> last{};
        std::vector<BorderPair> pairs;  // buildBordersAroundVoxel's scratch
    };
    // Appends the pairs of voxel v (an index) with its face neighbours, in
    // slot order and movement types in order within a slot. Reads only: any
    // thread, while no voxel, sector or island changes. A pair's two voxels
    // find it from both sides.
    void findBorderPairs(uint32_t v, std::vector<BorderPair>& out) const;
    // The border of the pair's key, made (and listed by both sectors, after
    // their other borders) when new.
    Border* borderOf(const BorderPair& pair, BorderWalk& walk);
    // Adds the pair's voxels to the border of its key.
    void addToBorder(const BorderPair& pair, BorderWalk& walk);
    // The voxel's pairs, found and laid; both voxels of each become border
    // voxels.
    void buildBordersAroundVoxel(Voxel& v, BorderWalk& walk);

    // Permanent wall records, from the spec's movement-type radii: voxels
    // within a type's radius of a blocked voxel are blocked for it, and
    // walkable voxels within its radius of ground it cannot walk (or of the
    // edge of its ground) cost 5 more. Applied at once through the
    // dirty-voxel pass. Nothing, not even the log line, when the spec gives
    // no movement type data. Build only. The records are looked for on the
    // world's worker pool and stamped in the serial order, so the records
    // and their order do not depend on the pool.
    void addPathCostForWallBorders();

    // Small islands: one flood per present entry of every voxel of a sector;
    // the ids count from 1 per sector and advance once per present entry.
    void floodSmallIsland(Voxel& seed, uint8_t moveType, int32_t id);
    void rebuildSmallIslands(Sector& sector);
    void buildSmallIslandsParallel(std::span<Sector* const> sectors);
    // Small islands of every sector, borders around every voxel, centre
    // voxels, large islands. With the world's worker pool the small islands,
    // the search for voxels beside another sector and the centres are made
    // on it; the borders are still laid in voxel order.
    void buildIslands();
    void buildLargeIslands();
    void buildLargeIslands(uint8_t moveType);
    // Drops the large islands of at most 3 voxels: their voxels become absent
    // for that movement type. Build only.
    void removeTinyIslands();

    // Re-forms the small islands, borders and large islands of the given
    // sectors after some of their voxels switched between blocked and not
    // blocked. Every location of a rebuilt sector leaves the island sets
    // first, with or without a border, so the tables do not grow with
    // rebuilds, and borders are re-formed around every voxel of a rebuilt
    // sector, so a face that opens again gets its border back. Unknown ids
    // are skipped, and so is every sector before the build's island pass
    // (which covers them). Called by the dirty-voxel pass.
    void rebuildSectors(std::span<const uint32_t> sectorIds);

    // Connectivity, exact for the current large islands; constant time.
    bool isVoxelInIslandSet(const Voxel& v, uint8_t moveType) const;
    bool areVoxelsConnected(const Voxel& a, const Voxel& b, uint8_t moveType) const;
    // The large island holding `location`, or null (logged when the movement
    // type has islands but none holds the location).
    const LargeIsland* connectedLocations(const Location& location, uint8_t moveType) const;
    // The number of the large island holding `location`, or -1.
    int32_t largeIslandOf(const Location& location, uint8_t moveType) const;

    // Tables. sectorsById is indexed by id - 1000; a dropped sector leaves a
    // null slot (it stays reachable by cell).
    std::vector<ky::Ref<Sector>> sectorsById;
    std::unordered_map<SectorCell, ky::Ref<Sector>, SectorCellHash> sectorsByCell;
    std::unordered_map<BorderKey, ky::Ref<Border>, BorderKeyHash> borders;
    // Per ground movement type: the small islands that exist. A movement type
    // "has islands" once one was flooded for it.
    std::array<std::unordered_set<Location, LocationIslandHash>, 8> islandSets;
    std::array<bool, 8> hasIslandSet{};
    // Voxels whose modifications changed since the last dirty-voxel pass.
    DirtyVoxelSet dirtyVoxels;
    // Per ground movement type: the large islands, numbered by position, and
    // the number of the island that holds each location.
    std::array<std::vector<LargeIsland>, 8> largeIslands;
    std::array<LocationIndex, 8> largeIslandIndex;
    std::array<bool, 8> hasLargeIslands{};

    // The cost integrator's records of a ground movement type, one per
    // voxel in array order (null for another type or a world without
    // voxels). The table is made on first use after the build with every
    // record unfilled (no StepVoxel::Filled bit, no page touched), and its
    // records are filled a sector at a time as integrations reach them; from
    // then on every writer of voxel entries keeps the filled ones in step:
    // the dirty-voxel pass, the small island floods and the tiny-island
    // removal. Anything else that writes an entry must call refreshStepVoxel
    // (or refreshStepVoxels) before the next integration.
    StepVoxel* stepVoxels(uint8_t moveType);
    // Makes sure the records of the sector with this id and of every face
    // neighbour of its voxels are filled, so a step of a voxel in it reads
    // only filled records. A constant-time check once done.
    void readyStepSector(uint8_t moveType, uint32_t sectorId)
    {
        StepTable& t = stepTables[moveType];
        const uint32_t i = sectorId - kFirstSectorId;
        if (i >= t.sectors.size() || t.sectors[i] != StepTable::Ready)
            makeStepSectorReady(moveType, sectorId);
    }
    // Fills the records of the voxel's sector (of the voxel alone when it
    // lists in none); for a record found unfilled.
    void fillStepSector(uint8_t moveType, const Voxel& v);
    // The voxel's records in every table made so far. Safe for different
    // voxels on different threads while no table is being made or filled.
    void refreshStepVoxel(const Voxel& v);
    // Drops every table made so far; the next integration makes it again.
    void refreshStepVoxels();
    // For the search spaces' descents: by sector id less kFirstSectorId, how
    // often the dirty-voxel pass took a voxel of the sector; and how often
    // every entry may have changed at once. Both only grow. The pass notes
    // its voxels a run of one sector at a time.
    void noteEntryWrites(uint32_t sectorId, uint64_t voxelCount)
    {
        const uint32_t i = sectorId - kFirstSectorId;
        if (i >= entryWrites.size()) {
            if (i >= sectorsById.size()) {
                entryEpoch += voxelCount;
                return;
            }
            entryWrites.resize(sectorsById.size(), 0);
        }
        entryWrites[i] += voxelCount;
    }
    std::vector<uint64_t> entryWrites;
    uint64_t entryEpoch = 0;

    uint64_t maxVoxelsPerSector = 0;      // largest voxel count of a sector, at most 8000
    uint64_t averageVoxelsPerSector = 0;  // total voxels / live sectors, integer division
    uint64_t maxSmallIslandId = 0;        // largest final island counter of any sector built so far
    uint64_t liveSectorCount = 0;         // non-null entries of sectorsById
    bool islandsBuilt = false;            // the build's island pass has run: rebuilds have islands to redo
    NavWorld* world;
    NavGeom* geometry = nullptr;          // set by the world before init

private:
    // One movement type's records. The storage comes zeroed from calloc,
    // so the pages of sectors no integration reached are never touched.
    struct StepTable {
        struct Free {
            void operator()(void* p) const;
        };
        std::unique_ptr<void, Free> storage;
        StepVoxel* records = nullptr;  // 32-byte aligned inside storage
        size_t size = 0;
        // By sector id less kFirstSectorId: how far its records are made.
        // Single records may be filled in an unfilled sector (a refresh).
        enum : uint8_t { Unfilled = 0, Filled = 1, Ready = 2 };
        std::vector<uint8_t> sectors;
    };
    // By movement type; empty until stepVoxels makes it.
    std::array<StepTable, kGroundMoveTypes> stepTables;

    void makeStepSectorReady(uint8_t moveType, uint32_t sectorId);
    void fillStepRecords(StepTable& table, uint8_t moveType, const Voxel& v);

    // One sector's floods; the locations go to `found`, the final counter is returned.
    int32_t floodSector(Sector& sector, std::vector<std::pair<uint8_t, Location>>& found);
    void dropSectorBorders(Sector& sector, const std::unordered_set<uint32_t>& rebuilt);
    void addIslandLocation(uint8_t moveType, const Location& l);
};

// The handle the world state owns; search spaces, paths and structures keep
// a pointer to it, not to the graph. Deleting it clears and frees the graph.
class PathGraph {
public:
    explicit PathGraph(std::unique_ptr<PathGraphImpl> graph);
    ~PathGraph();
    PathGraph(const PathGraph&) = delete;
    PathGraph& operator=(const PathGraph&) = delete;

    PathGraphImpl* get() const { return impl.get(); }
    PathGraphImpl* operator->() const { return impl.get(); }
    const LargeIsland* connectedLocations(const Location& location, uint8_t moveType) const {
        return impl ? impl->connectedLocations(location, moveType) : nullptr;
    }

private:
    std::unique_ptr<PathGraphImpl> impl;
};

}  // namespace nav

// nav::IntegratorImpl: the cost field of a search space. An eikonal
// wavefront over the six face neighbours of each voxel fills the flow cells
// around the goal with the cost of travelling to it; agents follow the
// falling cost. The work is budgeted in voxels: whole waves run while the
// budget is strictly greater than the wave, and the next call resumes.
//
// The wave grows through the sectors the flood runner marked; border
// voxels of unmarked sectors are parked beyond wave 20 until their sector is
// marked, and the pass stops five waves after every follower of the space
// stands on a finite cost. A cost change asks for a repair pass, which
// re-integrates from the goal under a new generation number.
//
// Threads: used only by its search space, on the planet's navigation thread.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "nav/path/FlowCell.h"

namespace nav {

class NavWorld;
class Path;
class SearchSpace;
struct WaveLists;
class Sector;
struct Voxel;

// One eikonal step: the new cost of a cell of cost t on a voxel of own cost
// f, given the three axis values (each the smallest neighbour cell cost
// plus that neighbour's voxel cost on the axis; +infinity without one).
// Returns t when the smallest axis value is not below t.
float eikonalUpdate(float t, float f, float a, float b, float c);

class IntegratorImpl {
public:
    enum State : uint8_t { Idle = 0, Working = 1, Complete = 2 };
    static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

    struct Seed {
        uint32_t level = 0;
        Voxel* voxel = nullptr;
    };
    struct WaveEntry {
        Voxel* voxel = nullptr;
        FlowCell* cell = nullptr;
    };

    IntegratorImpl(NavWorld& world, SearchSpace& space) : world(&world), space(&space) {}

    // The goal voxel's cell enters the wave at cost 0; state Working.
    void seedGoal();
    // Back to the state of creation, lists emptied.
    void resetToCreation();
    // Runs whole waves while the budget lasts, lowering it by the voxels
    // processed; true when the integration is complete. A pass also stops
    // after the wave that settles its followers (see followersSettled)
    // when they were not settled after its first wave: their directions
    // are then those of the finished field, and the space's remaining
    // waves wait for the next pass instead of holding up the tick.
    bool buildCostMap(int32_t& voxelBudget);
    // The seeds parked under the sector's id join the seeds.
    void importParkedSeeds(const Sector& sector);
    // A passable voxel of an integrated sector changed cost; always true.
    bool voxelChanged(Voxel& voxel);
    // Every path following the space stands on a voxel of finite cost.
    bool allFollowersReached() const;
    // Between waves of the main pass, with no seeds waiting: true when no
    // later wave of this integration can change the direction of any
    // follower's cell while the followers stand where they are. `floor`
    // is the least cost the wave just processed wrote. Costs only fall,
    // and a cell's new cost is never below the cost of a face neighbour
    // whose change brought it down plus that neighbour's own cost (one or
    // more; rounding takes far less). The next wave's voxels were brought
    // in by this wave's writes, so every later write exceeds `floor`. A
    // follower's cell of cost g <= floor, off the wave, then keeps its
    // cost, and no neighbour of it can come below g: its direction, which
    // reads only the neighbours below g, is final. Parked seeds rejoin
    // only when their sector is marked, which with every follower on a
    // finite cost takes a request from another location (a new route);
    // the wave itself marks only the sectors it enters by wave 20, before
    // any voxel is parked, or off a border, which sectors' faces rule out.
    // `need` is the floor the next look waits for, `blocker` the follower
    // it found unreached (asked first next time). Not for a repair pass,
    // which starts the costs afresh.
    bool followersSettled(float floor, float& need, const Path*& blocker) const;

    size_t waveSize() const { return wave.size(); }

    // Whether a pass stops once its followers settle (buildCostMap): off,
    // every pass runs while its budget lasts, as a reference for the field
    // and directions an early stop must leave alike. Never saved.
    bool stopsWhenSettled = true;
    uint8_t state = Idle;
    uint32_t level = 0;
    uint32_t stopLevel = kNone;
    uint32_t levelCap = kNone;
    bool restart = false;
    uint8_t generation = 0;
    bool seedsNeedSort = false;
    std::vector<Seed> seeds;
    std::vector<WaveEntry> wave;
    std::vector<WaveEntry> nextWave;
    std::vector<WaveEntry> repairWave;
    NavWorld* world;
    SearchSpace* space;

private:
    // The world's spare wave lists; null while its registry is torn down.
    WaveLists* spareLists() const;
    bool passable(const Voxel& v) const;
    Voxel* neighbour(const Voxel& v, int k) const;
    // Axis values of the voxel; `taking` receives the cells taking part.
    void gather(Voxel& w, FlowCell& c, bool repair, float axis[3], FlowCell* taking[6], Voxel* takingVoxels[6]);
};

// Wave lists an integration has finished with, empty, kept for their room:
// the next integration whose wave outgrows its list takes one instead of
// growing its own, so the room a world's integrations need is made once
// rather than once a space (a large list comes as fresh pages). The world's
// registry holds one; the room a list has changes nothing it holds.
struct WaveLists {
    static constexpr size_t kLists = 32;
    static constexpr size_t kLeast = 64;  // entries; less room is not kept

    // The empty `list` exchanged for the last spare; false when none is left.
    bool take(std::vector<IntegratorImpl::WaveEntry>& list);
    // An empty list of at least kLeast entries' room becomes a spare, and
    // `list` is left without room; with kLists held, it is exchanged for
    // the one with the least room instead when it has more.
    void give(std::vector<IntegratorImpl::WaveEntry>& list);

    std::vector<std::vector<IntegratorImpl::WaveEntry>> spares;
};

}  // namespace nav

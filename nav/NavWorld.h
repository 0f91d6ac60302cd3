// nav::NavWorld: one planet's navigation world. It owns the voxel grid
// made from the planet's navigation geometry (voxels by value, in the voxel
// octree's leaf order, with a coordinate lookup), the path graph over those
// voxels, and the registries of what lives on the planet.
//
// Construction builds everything at once: the path graph's build classifies
// the geometry into voxels (getOrCreateVoxel or appendVoxels), calls finishVoxels once
// (bounds, octree, reordering), lists voxels by sector and builds the
// islands. Afterwards voxels are never added, removed or moved; only their
// contents change. A planet whose navigation spec failed to load gets no
// world at all (setUpNavWorld).
//
// Threads: one thread at a time uses a world (the sim thread, or the job that
// ticks this planet). The voxel queries only read and may run together.
// Destruction order: the planet destroys its world before its physics world
// and its navigation geometry, which the world only borrows.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory_resource>
#include <memory>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ky/AABB.h"
#include "ky/DListItem.h"
#include "ky/Vec.h"
#include "nav/CostModification.h"
#include "nav/VoxelOctree.h"
#include "nav/VoxelTable.h"
#include "nav/path/AgentGoal.h"
#include "nav/path/SearchSpaceRegistry.h"
#include "nav/path/Voxel.h"
#include "nav/path/VoxelPos.h"
#include "vorl/geometry/HGrid.h"

class DynamicObj;
class NavDebugDraw;
class PhysicsWorld;
struct PhysicsPairRecord;

namespace ky {
class TaskQueue;
}

namespace vorl {
class AsyncParallelForDriver;
class Profiler;
}  // namespace vorl

namespace nav {

class Agent;
class Group;
class NavGeom;
class NavStructure;
class PathGraph;
class PathGraphImpl;
struct AgentSpec;
struct ContactRecord;
struct FlowCell;
struct NavSpec;

// What the world's step and registries use. The parts that serve groups
// join with them.
struct NavWorldState {
    NavWorldState();
    ~NavWorldState();
    NavWorldState(const NavWorldState&) = delete;
    NavWorldState& operator=(const NavWorldState&) = delete;

    NavSpec* spec = nullptr;                     // not owned; replaced in place when the spec file reloads
    PhysicsWorld* physicsWorld = nullptr;        // not owned: radii, collision geometry, body tree
    vorl::Profiler* profiler = nullptr;          // not owned; may be null
    vorl::AsyncParallelForDriver* workerPool = nullptr;  // not owned; null in a single-threaded sim
    std::unique_ptr<PathGraph> pathGraph;        // the holder cell others point at
    std::unordered_set<NavStructure*> structures;  // owned: the standing structures (nav/path/NavStructure.h)
    // A value no other change of any world's structures had, given at each
    // change of `structures`; 0 while it never changed. Readers that index
    // the structures keep their index while it is the same.
    uint64_t structuresStamp = 0;
    SearchSpaceRegistry searchSpaces;            // its spaces go before everything above
    // Agents, keyed and walked by id (their body's id), so every tick visits
    // them in one order. The world frees them first when it dies.
    Agent* debugAgent = nullptr;                          // the agent under debug inspection; not owned
    NavDebugDraw* debugDraw = nullptr;                    // the debug drawer bound to this world; not owned
    std::map<uint32_t, std::unique_ptr<Agent>> agents;
    std::unordered_map<uint32_t, Agent*> agentsById;      // the same agents, for lookups by id
    // The update set, its nodes from one pool: the agent phase walks it
    // every tick, and nodes strewn over the heap would cost each step of
    // that walk a miss.
    std::pmr::unsynchronized_pool_resource activeAgentNodes;
    std::pmr::map<uint32_t, Agent*> activeAgents{&activeAgentNodes};
    // The same set as an array in id order, which the agent phase walks
    // instead of the map's nodes; remade from the map at the phase's start
    // when an entry went or came since.
    std::vector<Agent*> activeOrder;
    bool activeOrderStale = true;
    uint64_t iterationDepth = 0;                          // > 0 while the agent phase walks activeAgents
    // The agent phase's scratch with a worker pool: per entry of
    // activeOrder what its turn left to do (0x80 set: it moved alone, the
    // low bits being Agent's kTurn* bits; clear: it runs in order), and
    // the entries with anything left.
    std::vector<uint8_t> turns;
    std::vector<uint32_t> turnsLeft;
    // The same phase's flow cells worked out before their turns: by entry,
    // the cell its turn waits for, or the cells a turn in order may work
    // out; the entries whose turns work their cell out and move alone; the
    // table of the cells named so far (see NavWorld::updateAgents).
    std::vector<std::array<FlowCell*, 2>> turnCells;
    std::vector<uint32_t> turnsWorkedOut;
    std::vector<const FlowCell*> cellsNamed;
    std::vector<std::unique_ptr<Agent>> deferredAgents;   // destroyed during the agent phase
    std::vector<std::vector<ContactRecord>> contactBuffers;  // one per physics slot, resolved at a pass's end
    uint64_t contactRecords = 0;  // records resolved so far, summed over the passes (benchmarks read it)
    // Formation groups with agents here, walked before the agents each tick
    // (nav/Formation.h); their orders and sub-groups hold them.
    ky::DListItem<Group, NavWorld> groups;
    // Goal spreading of flying agents: one grid object per agent whose goal
    // takes part (centre the goal position, radius the body radius +
    // goal_collision_cushion, data the Agent*), the same agents through
    // their goals' links, most recently moved first, and the scratch list
    // of candidate pairs of the goal-collision step.
    ky::HGrid goalGrid;
    ky::DListItem<AgentGoal> goalGridAgents;
    std::vector<std::pair<void*, void*>> goalPairs;
};

class NavWorld {
public:
    // Builds the world and its voxels from `navGeom`; a null geometry gives
    // a world without voxels, as a planet without terrain has. The spec must
    // not be null (a planet without a spec has no world); physicsWorld gives
    // the planet radii and collision geometry the classification reads.
    NavWorld(vorl::Profiler* profiler, PhysicsWorld* physicsWorld, NavGeom* navGeom, NavSpec* spec,
             ky::TaskQueue* taskQueue, vorl::AsyncParallelForDriver* workerPool);
    ~NavWorld();
    NavWorld(const NavWorld&) = delete;
    NavWorld& operator=(const NavWorld&) = delete;

    // One navigation step of dt seconds (sim time) under the voxel and
    // border budgets, which hold what is left on return. dt 0 does nothing.
    // The step spreads the goals of flying agents ("Update Goal
    // Collisions"), moves the groups and then the agents ("Update Agents"),
    // folds cost-record changes into the voxels and rebuilds the sectors
    // whose blocking changed ("Update PathGraphs"), then updates the active
    // search spaces ("Update SearchSpaces"). `alone` runs the step on the
    // calling thread only, as a world without a worker pool would (the same
    // results), for a caller whose other threads are busy with other worlds.
    void tick(float dt, int32_t& voxelBudget, int32_t& borderBudget, bool alone = false);

    // Path graph build only. The voxel at `pos`, created (with the id of its
    // cell's sector) when missing. Pointers from earlier calls may move while
    // the array grows; indices stay. Null, logged, once the world holds
    // VoxelTable::kCapacity voxels (16.7 million; the octree takes half that).
    Voxel* getOrCreateVoxel(const VoxelPos& pos);
    // The same for a caller that knows the id of the sector of pos's cell
    // (kNoVoxel: the cell has none yet).
    Voxel* getOrCreateVoxel(const VoxelPos& pos, uint32_t sectorId);
    // Path graph build only, before the first voxel: room for at most
    // `count` voxels (no more than the world holds), so that creating them
    // neither moves the array nor regrows the lookup. Nothing once the
    // world has voxels.
    void reserveVoxels(size_t count);
    // Path graph build only, in place of getOrCreateVoxel: new voxels at
    // `positions` (no two at one place, none where a voxel is), at the end
    // of the array for the caller to fill; finishVoxels enters them into
    // the lookup. Into a world without voxels they go straight to their
    // places in the octree's leaf order (the tree is built here, over the
    // positions, as finishVoxels would build it over the voxels): `place`
    // gets the array index of each position; otherwise it is left empty
    // and they follow in order. Null, logged, when the world would hold
    // more than VoxelTable::kCapacity voxels.
    Voxel* appendVoxels(std::span<const VoxelPos> positions, std::vector<uint32_t>& place);
    // Path graph build only, once, after the last voxel is created: computes
    // the bounds, builds the octree and reorders the voxels into its leaf
    // order, in place. A world too large for the
    // octree's index field keeps its order, logs at ERROR and answers no
    // spatial query.
    void finishVoxels();

    // The voxel at these coordinates, or null.
    Voxel* getVoxel(const VoxelPos& pos) { return voxelAt(voxelTable.find(pos, voxels.data())); }
    const Voxel* getVoxel(const VoxelPos& pos) const { return voxelAt(voxelTable.find(pos, voxels.data())); }
    // The voxel holding a world position, or null.
    Voxel* findVoxel(const ky::Vec3<float>& position) { return getVoxel(voxelPosOf(position)); }
    const Voxel* findVoxel(const ky::Vec3<float>& position) const { return getVoxel(voxelPosOf(position)); }
    // The position of a voxel in the array, or kNoVoxel for a voxel of
    // another world (or null).
    uint32_t voxelIndex(const Voxel* v) const;
    bool ownsVoxel(const Voxel* v) const { return voxelIndex(v) != kNoVoxel; }

    // The agent of `body`, made active or not, with the physics world's
    // contact callbacks installed. Null, logged, for a missing body or spec
    // and for a body that already has an agent here (one agent per id).
    Agent* createAgent(DynamicObj* body, const AgentSpec* spec, bool active);
    // Unregisters and frees the agent; during the agent phase the free waits
    // until the phase ends. An agent this world does not own is logged and
    // left alone.
    void destroyAgent(Agent* agent);
    bool ownsAgent(const Agent* agent) const;
    Agent* findAgent(uint32_t id) const;
    // The update set; removal waits while the agent phase walks it.
    void addActiveAgent(Agent& agent);
    void removeActiveAgent(Agent& agent);
    // Flying agents call this when their goal moves: files the agent's goal
    // in the goal grid (inserting its object on first use) and puts the
    // agent first in goalGridAgents. nav::removeFromGoalGrid takes it out.
    void updateGoalGridEntry(Agent& agent);
    // A loaded game's: files the agent's goal in the goal grid under the
    // cell (x, y, z) of `level`, where the saved game had it (the goal may
    // have moved since it was filed), and puts the agent last in
    // goalGridAgents; called in the list's order, it rebuilds the list.
    // False, the goal left unfiled, for a cell no goal can be filed under.
    bool restoreGoalGridEntry(Agent& agent, int32_t x, int32_t y, int32_t z, int32_t level);
    // The tick's "Update Goal Collisions" phase: goals of flying agents
    // that lie closer than their two radii + 2 x goal_collision_cushion
    // are pushed apart, half each (along the surface for air and orbit),
    // refreshed to flight height and marked kMovedByCollision, so a fleet
    // sent to one point hovers spread out. Pairs are taken in id order.
    // Nothing to do (not even a walk) while no goal is in the grid.
    void updateGoalCollisions();
    // The physics world's pair and pass callbacks (see nav/AgentContacts.h).
    void onSensor(PhysicsPairRecord& pair, bool touching, uint64_t threadIndex);
    void applyBufferedContacts();

    // Circling air agents draw their sides and phase lengths from the
    // world's xorshift state; the sim seeds it from its own seed so that a
    // game and its replay circle alike. A seed of 0 still gives a state.
    void seedRandom(uint32_t seed);
    uint32_t drawRandom();

    // The "radius" of the movement type's "formation_move_type_data" entry;
    // 0 without one.
    float getMoveTypeRadius(uint8_t moveType) const;

    PathGraphImpl* pathGraph() const;

    // Calls fn(Voxel&) for every voxel whose box passes shape.test, leaf by
    // leaf in octree order, voxels of a leaf in array order. An fn returning
    // bool ends the walk with false; visitVoxels then returns false.
    template <class Shape, class Fn> bool visitVoxels(const Shape& shape, Fn&& fn);

    // The voxel whose centre is nearest `from` among those whose box passes
    // shape.test and that `filter(const Voxel&)` accepts, within squared
    // distance `limitSq`; null when none. Ties: KeepEarlier keeps the voxel
    // visited first (a candidate must be strictly nearer), TakeLater lets a
    // later voxel at the same distance replace it.
    enum class Ties { KeepEarlier, TakeLater };
    template <class Shape, class Filter>
    Voxel* nearestVoxel(const Shape& shape, const ky::Vec3<float>& from, float limitSq, Ties ties, Filter&& filter);

    // The world-space bounds of all voxels; empty (+inf / -inf) without voxels.
    const ky::AABB& voxelBounds() const { return bounds; }

    std::unique_ptr<NavWorldState> state;
    ky::TaskQueue* taskQueue = nullptr;  // the sim's update queue; not owned
    uint32_t randomState = 1;            // xorshift state of circling air agents; never 0
    VoxelTable voxelTable;
    std::vector<Voxel> voxels;           // by value; a voxel's index is its position
    VoxelOctree voxelTree;
    int32_t nextStampId = 0;             // id of the next cost stamp set of this world
    // Every stamp and permanent cost record of the planet, per voxel.
    CostModificationMap modifications;

private:
    // Teardown: every group's sub-groups go, and every group leaves the list.
    void destroyAllSubGroups();
    // The tick's "Update Agents" phase: every agent of the update set in id
    // order; one whose update returns false leaves the set.
    void updateAgents(float dt);
    // The agent of a body in a sensor pair, or null (nav/AgentContacts.cpp).
    Agent* sensorAgent(const DynamicObj* body) const;

    Voxel* voxelAt(uint32_t index) { return index == kNoVoxel ? nullptr : &voxels[index]; }
    const Voxel* voxelAt(uint32_t index) const { return index == kNoVoxel ? nullptr : &voxels[index]; }

    ky::AABB bounds = ky::AABB::empty();
    bool installedCallbacks = false;  // the physics world's pair callbacks point here
};

template <class Shape, class Fn> bool NavWorld::visitVoxels(const Shape& shape, Fn&& fn) {
    Voxel* base = voxels.data();
    return voxelTree.visit(shape, [&](const vorl::CornerLeaf& leaf) {
        for (uint64_t k = 0; k < leaf.count; ++k) {
            Voxel& v = base[leaf[k]];
            if (!shape.test(voxelBox(v.pos)))
                continue;
            if constexpr (std::is_same_v<std::invoke_result_t<Fn&, Voxel&>, bool>) {
                if (!fn(v))
                    return false;
            } else {
                fn(v);
            }
        }
        return true;
    });
}

template <class Shape, class Filter>
Voxel* NavWorld::nearestVoxel(const Shape& shape, const ky::Vec3<float>& from, float limitSq, Ties ties,
                              Filter&& filter) {
    Voxel* best = nullptr;
    float bestSq = limitSq;
    visitVoxels(shape, [&](Voxel& v) {
        if (!filter(static_cast<const Voxel&>(v)))
            return;
        ky::Vec3<float> d = voxelCentre(v.pos) - from;
        float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
        if (ties == Ties::KeepEarlier ? d2 < bestSq : d2 <= bestSq) {
            bestSq = d2;
            best = &v;
        }
    });
    return best;
}

// Frees the agent's goal-grid object (its grid cell stays, empty, until the
// next goal-collision step) and unlinks the agent from goalGridAgents;
// nothing for an agent without one. Every move start and the agent's
// destruction call it.
void removeFromGoalGrid(Agent& agent);

// What a planet runs when it sets up its navigation, and again when the spec
// file changed. With no spec nothing changes: a planet being set up stays
// without a world, one that has a world keeps it with its previous spec.
// With a world, only its spec pointer is replaced. Otherwise the world is
// built and "Planet[" id "] Nav Init time[" seconds "s]" logged at INFO.
// Returns the world the slot holds afterwards (null when none).
NavWorld* setUpNavWorld(std::unique_ptr<NavWorld>& slot, uint32_t planetId, NavSpec* spec,
                        vorl::Profiler* profiler, PhysicsWorld* physicsWorld, NavGeom* navGeom,
                        ky::TaskQueue* taskQueue, vorl::AsyncParallelForDriver* workerPool);

}  // namespace nav

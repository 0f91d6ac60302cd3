#include "nav/NavWorld.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include "ky/Log.h"
#include "nav/Agent.h"
#include "nav/AgentContacts.h"
#include "nav/Formation.h"
#include "nav/path/Path.h"
#include "nav/path/SearchSpace.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "ky/Probe.h"
#include "ky/Ticks.h"
#include "nav/NavSpec.h"
#include "nav/path/BuildBlocks.h"
#include "nav/path/DirtyVoxels.h"
#include "nav/path/FlowCell.h"
#include "nav/path/NavStructure.h"
#include "nav/path/PathGraph.h"

namespace nav {

namespace {

// The box of the voxels at posOf(0 .. count-1).
template <class PosOf> ky::AABB boundsOf(size_t count, const PosOf& posOf) {
    const float s = voxelSize();
    ky::AABB b = ky::AABB::empty();
    for (size_t i = 0; i < count; ++i) {
        const VoxelPos p = posOf(i);
        b.extend({float(p.x) * s, float(p.y) * s, float(p.z) * s});
        b.extend({float(p.x + 1) * s, float(p.y + 1) * s, float(p.z + 1) * s});
    }
    return b;
}

// Agents per block of the turns a worker takes at a time.
constexpr size_t kTurnBlock = 256;
// The same for the turns that work their cell out first: some thousand a
// tick in a busy world, each costing a few of the others, in blocks small
// enough to share out evenly.
constexpr size_t kWorkedOutBlock = 32;
// A turn slot's mark: the agent moved in the first walk; its Agent::kTurn*
// bits say what is left.
constexpr uint8_t kTurnMoved = 0x80;
// A turn slot's mark in the first walk: the turn waits for its cell's
// direction (NavWorldState::turnCells).
constexpr uint8_t kTurnUnworked = 0x40;

// The flow cells the agent phase's turns named, kept in the world's table
// by open addressing. The table is cleared when the set is made, with
// twice the slots of the most cells `turns` turns can name (two each), so
// that a probe ends soon.
class CellSet {
public:
    CellSet(std::vector<const FlowCell*>& table, size_t turns) : slots(table)
    {
        size_t size = 64;
        while (size < 4 * turns)
            size *= 2;
        slots.assign(size, nullptr);
        mask = size - 1;
    }
    // False when the cell was in the set already.
    bool insert(const FlowCell* cell)
    {
        size_t i = size_t((reinterpret_cast<uintptr_t>(cell) >> 3) * 0x9E3779B97F4A7C15ull >> 20) & mask;
        while (slots[i]) {
            if (slots[i] == cell)
                return false;
            i = (i + 1) & mask;
        }
        slots[i] = cell;
        return true;
    }

private:
    std::vector<const FlowCell*>& slots;
    size_t mask = 0;
};

// Calls turn(k, agent) for k = 0 .. n-1, agent = at(k), fetching ahead.
// The agents lie wherever they were allocated, and their bodies too: an
// agent a few places on is fetched while this one moves, and its body a
// little later, once the agent's own line has arrived. What a turn reads
// past its own lines and its body's follows them in two steps: two places
// ahead its path, read from the agent line fetched before; one place ahead
// its flow cell, its search space's goal, its voxel and its ground
// triangle, read from the path and the body fetched a step earlier.
template <class At, class Turn> void walkTurns(size_t n, const At& at, const Turn& turn) {
    constexpr size_t kAgentAhead = 4;
    constexpr size_t kBodyAhead = 2;
    for (size_t i = 0; i < std::min(kAgentAhead, n); ++i)
        __builtin_prefetch(at(i));
    for (size_t i = 0; i < n; ++i) {
        if (i + kAgentAhead < n) {
            const Agent* later = at(i + kAgentAhead);
            __builtin_prefetch(later);
            __builtin_prefetch(reinterpret_cast<const char*>(later) + 64);
        }
        if (i + kBodyAhead < n) {
            const Agent& later = *at(i + kBodyAhead);
            __builtin_prefetch(later.mDynamicObj);
            if (const Path* p = later.mPath.get()) {
                __builtin_prefetch(p);
                __builtin_prefetch(&p->searchSpace);
            }
        }
        if (i + 1 < n) {
            const Agent& next = *at(i + 1);
            if (const Path* p = next.mPath.get()) {
                __builtin_prefetch(p->cachedCell);
                if (p->searchSpace)
                    __builtin_prefetch(&p->searchSpace->goalPosition);
            }
            __builtin_prefetch(next.mVoxel);
            __builtin_prefetch(next.mDynamicObj->groundTriangle);
        }
        turn(i, at(i));
    }
}

}  // namespace

NavWorldState::NavWorldState() = default;
NavWorldState::~NavWorldState() = default;

NavWorld::NavWorld(vorl::Profiler* profiler, PhysicsWorld* physicsWorld, NavGeom* navGeom, NavSpec* spec,
                   ky::TaskQueue* queue, vorl::AsyncParallelForDriver* workerPool)
    : state(std::make_unique<NavWorldState>()), taskQueue(queue) {
    state->spec = spec;
    state->profiler = profiler;
    state->physicsWorld = physicsWorld;
    state->workerPool = workerPool;
    // The circling state of air agents starts from a fixed seed rather than
    // the calendar, so a replayed game circles the same way.
    randomState = 2463534242u;
    voxelTable.reset();
    modifications.max_load_factor(1.0f);
    state->pathGraph = std::make_unique<PathGraph>(std::make_unique<PathGraphImpl>(*this));

    static const uint32_t zone = probe::registerZoneName("nav::PathGraphImpl::init");
    probe::ScopedZone scope(zone);
    PathGraphImpl* graph = pathGraph();
    graph->geometry = navGeom;
    graph->init();
}

NavWorld::~NavWorld() {
    if (state) {
        destroyAllSubGroups();
        // Agents first: their paths leave their search spaces and their park
        // stamps take their records back while both still exist.
        state->activeAgents.clear();
        state->activeOrder.clear();
        state->agents.clear();
        state->agentsById.clear();
        state->deferredAgents.clear();
        if (state->physicsWorld && installedCallbacks) {
            state->physicsWorld->pairCallback = nullptr;
            state->physicsWorld->passCallback = nullptr;
        }
    }
    // Structures take their stamps and meshes back through the path graph.
    destroyAllStructures(*this);
    if (state)
        state->pathGraph.reset();
    voxels = {};
    voxelTree.clear();
    bounds = ky::AABB::empty();
    voxelTable.reset();
}

void NavWorld::destroyAllSubGroups() {
    // Orders may hold their groups past the world: every group leaves the
    // list here, so none is left pointing at the world's list head.
    std::vector<ky::Ref<Group>> held;
    while (!state->groups.empty()) {
        Group* g = state->groups.nextItem()->item();
        held.emplace_back(g);
        while (!g->subGroups.empty()) {
            --g->subGroupCount;
            g->destroySubGroup(g->subGroups.nextItem()->item());
        }
        g->ky::DListItem<Group, NavWorld>::unlink();
    }
}

void NavWorld::tick(float dt, int32_t& voxelBudget, int32_t& borderBudget, bool alone) {
    if (dt == 0)
        return;
    struct Alone {
        vorl::AsyncParallelForDriver*& pool;
        vorl::AsyncParallelForDriver* const held;
        Alone(vorl::AsyncParallelForDriver*& p, bool alone) : pool(p), held(p) {
            if (alone)
                pool = nullptr;
        }
        ~Alone() { pool = held; }
    } hold(state->workerPool, alone);
    updateGoalCollisions();
    updateAgents(dt);
    {
        static const uint32_t zone = probe::registerZoneName("nav::NavWorld::tick Update PathGraphs");
        probe::ScopedZone scope(zone);
        cleanDirtyVoxels(*this);
    }
    updateSearchSpaces(*this, dt, voxelBudget, borderBudget);
}

void NavWorld::updateAgents(float dt) {
    static const uint32_t zone = probe::registerZoneName("nav::NavWorld::tick Update Agents");
    probe::ScopedZone scope(zone);
    NavWorldState& s = *state;
    struct Depth {
        NavWorldState& s;
        explicit Depth(NavWorldState& st) : s(st) { ++s.iterationDepth; }
        ~Depth() {
            if (--s.iterationDepth != 0)
                return;
            for (const std::unique_ptr<Agent>& a : s.deferredAgents)
                if (s.activeAgents.erase(a->mId) != 0)
                    s.activeOrderStale = true;
            s.deferredAgents.clear();
        }
    } depth(s);
    // Groups place their members' slots before the members move.
    for (ky::DListItem<Group, NavWorld>* n = s.groups.nextItem(); n != &s.groups;) {
        ky::Ref<Group> keep(n->item());
        keep->update(dt);
        n = n->nextItem();
    }
    // The walk goes over the array of the update set, taken after the
    // groups have started their members' moves: a turn never adds an agent
    // to the set, so the array holds every entry the map's walk would meet.
    if (s.activeOrderStale) {
        s.activeOrder.clear();
        s.activeOrder.reserve(s.activeAgents.size());
        for (const auto& [id, agent] : s.activeAgents)
            s.activeOrder.push_back(agent);
        s.activeOrderStale = false;
    }
    // A turn that returns false takes its agent out; one destroyed during
    // the phase waits for its free and is passed over.
    auto destroyed = [&](const Agent* a) {
        for (const std::unique_ptr<Agent>& d : s.deferredAgents)
            if (d.get() == a)
                return true;
        return false;
    };
    auto leave = [&](const Agent* a) {
        if (s.activeAgents.erase(a->mId) != 0)
            s.activeOrderStale = true;
    };
    const std::vector<Agent*>& order = s.activeOrder;
    const size_t n = order.size();
    vorl::AsyncParallelForDriver* pool = s.workerPool;
    if (!pool || pool->threadCount() == 0 || n <= kTurnBlock) {
        walkTurns(n, [&](size_t i) { return order[i]; }, [&](size_t, Agent* a) {
            if (!destroyed(a) && !a->update(dt))
                leave(a);
        });
        return;
    }
    // With helpers: first every turn that touches nothing but its own agent,
    // body and path (Agent::movesAloneOnceWorkedOut), in blocks over the pool,
    // each noting in its agent's slot what is left to do in order; then, in id
    // order, every other turn whole and what the first ones left. A turn of the
    // second kind writes nothing a turn of the first kind reads (no turn
    // changes another agent, its body or its path, a flow cell that holds a
    // direction or whose descent leads nowhere, a route result a path holds, or
    // its space's goal; the groups have moved already), and reads nothing one
    // writes, so every agent moves as it did in the one walk.
    //
    // A turn that would stand alone but for its path working out the
    // direction of its voxel's cell waits in the first walk, which notes
    // the cell, and for every turn left in order the cells it may work
    // out (Agent::cellsTurnMayWorkOut). Then, in id order, the first turn
    // to name a cell decides it: a waiting turn works the cell out and
    // moves alone, as its first follower in the one walk would have done;
    // every later follower, and every follower of a cell a turn in order
    // may come to first, stays in order and finds the cell as the one
    // walk left it. Working a cell out writes only its direction and
    // flags, and reads the costs, links and pathability around it and the
    // space's goal, which nothing in the agent phase changes: each cell
    // comes out as in the one walk, whichever thread works it out.
    std::vector<uint8_t>& turns = s.turns;
    std::vector<std::array<FlowCell*, 2>>& cells = s.turnCells;
    turns.resize(n);
    cells.resize(n);
    runInBlocks(pool, n, kTurnBlock, [&](uint64_t from, uint64_t end, uint64_t) {
        walkTurns(size_t(end - from), [&](size_t k) { return order[size_t(from) + k]; },
                  [&](size_t k, Agent* a) {
                      const size_t i = size_t(from) + k;
                      FlowCell* cell = nullptr;
                      if (destroyed(a)) {
                          turns[i] = 0;
                          cells[i] = {};
                      } else if (!a->movesAloneOnceWorkedOut(cell)) {
                          turns[i] = 0;
                          cells[i] = a->cellsTurnMayWorkOut();
                      } else if (cell) {
                          turns[i] = kTurnUnworked;
                          cells[i] = {cell, nullptr};
                      } else {
                          turns[i] = uint8_t(kTurnMoved | a->turnAlone(dt));
                      }
                  });
    });
    std::vector<uint32_t>& first = s.turnsWorkedOut;
    first.clear();
    CellSet named(s.cellsNamed, n - size_t(std::count_if(turns.begin(), turns.end(),
                                                          [](uint8_t t) { return (t & kTurnMoved) != 0; })));
    for (size_t i = 0; i < n; ++i) {
        const uint8_t t = turns[i];
        if (t & kTurnMoved)
            continue;
        if (t == kTurnUnworked) {
            if (named.insert(cells[i][0]))
                first.push_back(uint32_t(i));
            else
                turns[i] = 0;
            continue;
        }
        for (const FlowCell* c : cells[i])
            if (c)
                named.insert(c);
    }
    runInBlocks(pool, first.size(), kWorkedOutBlock, [&](uint64_t from, uint64_t end, uint64_t) {
        walkTurns(size_t(end - from), [&](size_t k) { return order[first[size_t(from) + k]]; },
                  [&](size_t k, Agent* a) {
                      const uint32_t i = first[size_t(from) + k];
                      Path& p = *a->mPath;
                      p.searchSpace->computeFlowDirection(*a->mVoxel, *cells[i][0]);
                      p.cellWorkedOut = true;
                      turns[i] = uint8_t(kTurnMoved | a->turnAlone(dt));
                  });
    });
    std::vector<uint32_t>& rest = s.turnsLeft;
    rest.clear();
    for (size_t i = 0; i < n; ++i)
        if (turns[i] != (kTurnMoved | Agent::kTurnKeep))
            rest.push_back(uint32_t(i));
    walkTurns(rest.size(), [&](size_t k) { return order[rest[k]]; }, [&](size_t k, Agent* a) {
        const uint8_t t = turns[rest[k]];
        if (destroyed(a))
            return;
        if (!((t & kTurnMoved) ? a->finishTurn(t) : a->update(dt)))
            leave(a);
    });
}

Agent* NavWorld::createAgent(DynamicObj* body, const AgentSpec* spec, bool active) {
    if (!body || !spec) {
        KY_LOG(Error) << "NavWorld::createAgent: no " << (body ? "mover spec" : "dynamic object") << " given";
        return nullptr;
    }
    if (state->agentsById.count(body->id)) {
        // One agent per body: a second would leave the first driving the
        // same body and its path and stamps unreachable.
        KY_LOG(Error) << "NavWorld::createAgent: Agent id " << body->id
                      << " already has an agent in this navworld; destroy it first";
        return nullptr;
    }
    auto owned = std::make_unique<Agent>(*this, body->id, *body, *spec);
    Agent* agent = owned.get();
    state->agents.emplace(body->id, std::move(owned));
    state->agentsById.emplace(body->id, agent);
    agent->setActive(active);
    if (PhysicsWorld* physics = state->physicsWorld) {
        installedCallbacks = true;
        physics->pairCallback = [this](PhysicsPairRecord& pair, bool touching, uint64_t slot) {
            onSensor(pair, touching, slot);
        };
        physics->passCallback = [this] { applyBufferedContacts(); };
        state->contactBuffers.resize(physics->pairSlots() + 1);
    }
    return agent;
}

void NavWorld::destroyAgent(Agent* agent) {
    if (!agent)
        return;
    NavWorldState& s = *state;
    auto it = s.agents.find(agent->mId);
    if (it == s.agents.end() || it->second.get() != agent) {
        KY_LOG(Error) << "NavWorld::destroyAgent: Agent id " << agent->mId << " is not owned by this navworld!";
        return;
    }
    s.agentsById.erase(agent->mId);
    if (s.iterationDepth == 0 && s.activeAgents.erase(agent->mId) != 0)
        s.activeOrderStale = true;
    if (s.debugAgent == agent)
        s.debugAgent = nullptr;
    std::unique_ptr<Agent> owned = std::move(it->second);
    s.agents.erase(it);
    if (s.iterationDepth > 0)
        s.deferredAgents.push_back(std::move(owned));
}

bool NavWorld::ownsAgent(const Agent* agent) const {
    return agent && findAgent(agent->mId) == agent;
}

Agent* NavWorld::findAgent(uint32_t id) const {
    auto it = state->agentsById.find(id);
    return it == state->agentsById.end() ? nullptr : it->second;
}

void NavWorld::addActiveAgent(Agent& agent) {
    NavWorldState& s = *state;
    Agent*& slot = s.activeAgents[agent.mId];
    if (slot == &agent)
        return;
    slot = &agent;
    s.activeOrderStale = true;
}

void NavWorld::removeActiveAgent(Agent& agent) {
    NavWorldState& s = *state;
    if (s.iterationDepth == 0 && s.activeAgents.erase(agent.mId) != 0)
        s.activeOrderStale = true;
}

PathGraphImpl* NavWorld::pathGraph() const { return state && state->pathGraph ? state->pathGraph->get() : nullptr; }

Voxel* NavWorld::getOrCreateVoxel(const VoxelPos& pos) {
    uint32_t found = voxelTable.find(pos, voxels.data());
    if (found != kNoVoxel)
        return &voxels[found];
    const Sector* sector = pathGraph() ? pathGraph()->findSectorByCell(sectorCellOf(pos)) : nullptr;
    return getOrCreateVoxel(pos, sector ? sector->id : kNoVoxel);
}

Voxel* NavWorld::getOrCreateVoxel(const VoxelPos& pos, uint32_t sectorId) {
    uint32_t found = voxelTable.find(pos, voxels.data());
    if (found != kNoVoxel)
        return &voxels[found];
    if (voxels.size() >= VoxelTable::kCapacity) {
        KY_LOG(Error) << "NavWorld::getOrCreateVoxel: the world holds its most voxels (" << voxels.size()
                      << "); no voxel at " << pos;
        return nullptr;
    }
    voxels.emplace_back(pos, sectorId);
    voxelTable.insert(uint32_t(voxels.size() - 1), voxels.data());
    return &voxels.back();
}

void NavWorld::reserveVoxels(size_t count) {
    if (!voxels.empty())
        return;
    count = std::min<size_t>(count, VoxelTable::kCapacity);
    voxels.reserve(count);
    voxelTable.reset(count);
}

Voxel* NavWorld::appendVoxels(std::span<const VoxelPos> positions, std::vector<uint32_t>& place) {
    place.clear();
    const size_t count = positions.size();
    if (voxels.size() + count > VoxelTable::kCapacity) {
        KY_LOG(Error) << "NavWorld::appendVoxels: " << voxels.size() + count
                      << " voxels are more than the world holds (" << VoxelTable::kCapacity << ")";
        return nullptr;
    }
    const size_t first = voxels.size();
    if (first > 0 || count == 0) {
        voxels.resize(first + count);
        return voxels.data() + first;
    }
    // The tree over the positions on one thread while the array grows on
    // another: neither reads what the other writes.
    const ky::AABB box = boundsOf(positions.size(), [&](size_t i) { return positions[i]; });
    runInBlocks(state->workerPool, 2, 1, [&](uint64_t from, uint64_t end, uint64_t) {
        for (uint64_t job = from; job < end; ++job) {
            if (job == 1) {
                voxels.resize(count);
                continue;
            }
            try {
                voxelTree.build(box, count, [&](uint64_t i) { return voxelBox(positions[i]); });
            } catch (const std::length_error&) {
                // finishVoxels tries again over the voxels, and says why.
                voxelTree.clear();
            }
        }
    });
    if (!voxelTree.empty()) {
        bounds = box;
        const std::vector<uint64_t>& order = voxelTree.order();
        place.resize(count);
        for (size_t k = 0; k < count; ++k)
            place[size_t(order[k])] = uint32_t(k);
        voxelTree.dropOrder();
    }
    return voxels.data();
}

void NavWorld::finishVoxels() {
    // Voxels from appendVoxels are not in the lookup yet: every voxel is
    // entered afresh, in its final place.
    auto enterAll = [this] {
        voxelTable.reset(voxels.size());
        for (uint32_t i = 0; i < voxels.size(); ++i)
            voxelTable.insert(i, voxels.data());
    };
    // Placed in leaf order as they were appended: the tree is this one.
    if (!voxelTree.empty() && voxelTree.order().empty() && voxelTree.itemCount() == voxels.size()) {
        enterAll();
        return;
    }
    bounds = boundsOf(voxels.size(), [this](size_t i) { return voxels[i].pos; });
    try {
        voxelTree.build(bounds, voxels.size(), [&](uint64_t i) { return voxelBox(voxels[i].pos); });
    } catch (const std::length_error& e) {
        KY_LOG(Error) << "NavWorld::finishVoxels: " << voxels.size()
                      << " voxels are too many for the voxel octree; the world answers no spatial query (" << e.what()
                      << ")";
        voxels.shrink_to_fit();
        enterAll();
        return;
    }
    // Into leaf order in place, cycle by cycle: voxel k becomes the one at
    // order[k]. A second array of voxels would fault in as many fresh pages
    // on this thread and hold both at once. The room the build reserved
    // beyond the voxels was never written, so it holds no pages.
    const std::vector<uint64_t>& order = voxelTree.order();
    std::vector<bool> placed(voxels.size());
    for (size_t k = 0; k < voxels.size(); ++k) {
        if (placed[k])
            continue;
        const Voxel first = voxels[k];
        size_t at = k;
        for (;;) {
            placed[at] = true;
            const size_t from = size_t(order[at]);
            if (from == k)
                break;
            voxels[at] = voxels[from];
            at = from;
        }
        voxels[at] = first;
    }
    voxelTree.dropOrder();
    enterAll();
}

uint32_t NavWorld::voxelIndex(const Voxel* v) const {
    if (!v || voxels.empty() || v < voxels.data() || v >= voxels.data() + voxels.size())
        return kNoVoxel;
    return uint32_t(v - voxels.data());
}

float NavWorld::getMoveTypeRadius(uint8_t moveType) const {
    const NavSpec* spec = state ? state->spec : nullptr;
    return spec ? spec->moveTypeRadius(MoveType(moveType)) : 0.0f;
}

NavWorld* setUpNavWorld(std::unique_ptr<NavWorld>& slot, uint32_t planetId, NavSpec* spec, vorl::Profiler* profiler,
                        PhysicsWorld* physicsWorld, NavGeom* navGeom, ky::TaskQueue* taskQueue,
                        vorl::AsyncParallelForDriver* workerPool) {
    if (!spec)
        return slot.get();
    if (slot) {
        slot->state->spec = spec;
        return slot.get();
    }
    int64_t start = ky::tickCount();
    slot = std::make_unique<NavWorld>(profiler, physicsWorld, navGeom, spec, taskQueue, workerPool);
    KY_LOG(Info) << "Planet[" << planetId << "] Nav Init time[" << ky::ticksToSeconds(ky::tickCount() - start) << "s]";
    return slot.get();
}

}  // namespace nav

/*
 * Turns the running state of bodies, nav agents, shared path searches, bodies in space and recon
 * sensors into flat records of numbers, and puts such records back onto objects that the load has
 * already built. The take functions read values by position, so the order in which the matching
 * write function lists them is the contract between the two. Pointers are stored as ids or as
 * indices into vectors, with -1 or 0xFFFFFFFF for none. Searches come before agents in both
 * directions: writeSearchResume numbers them for writePathResume, and takeSearchResume returns the
 * table in which takeKeptPath looks those numbers up. A record that does not fit is refused by a
 * false, a null or a count, and the load goes on.
 */
#include "sim/world/SimResume.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>

#include "ky/Log.h"
#include "nav/Agent.h"
#include "nav/NavWorld.h"
#include "nav/path/Path.h"
#include "nav/path/PathGraph.h"
#include "nav/path/SearchSpace.h"
#include "nav/path/SearchSpaceRegistry.h"
#include "nav/path/Voxel.h"
#include "physics/WorldLayer.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/celestial/CelestialSystem.h"
#include "physics/collision/CollisionMesh.h"
#include "physics/world/DynamicObj.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconObserverSet.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"

namespace {

bool finite(const ky::Vec3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The expression layer & (layer - 1) clears the lowest set bit, so zero means a single bit: 4 & 3
// is 0, while 6 & 5 leaves 4. Zero would pass that test too, which is why layer > 0 is asked
// first; that also keeps the subtraction from overflowing at the lowest int.
bool bodyLayer(int32_t layer) { return layer > 0 && layer <= WL_Orbital && (layer & (layer - 1)) == 0; }

}  // namespace

// Writes the longest layout takeBodyResume knows, 31 floats and 13 ints. That function tells the
// layouts apart by these two sizes alone, so a new value has to go at the end and needs its own
// pair of sizes there.
void writeBodyResume(uint32_t entity, const DynamicObj& body, ResumeValues& r)
{
    const DynamicObjMotion m = body.savedMotion();
    r.unit = entity;
    r.index = 0;
    // The indices the reader uses: position at 0, orientation at 3, the previous pair at 7 and 10,
    // the three velocities at 14, 17 and 20, quietTime at 23, gridRadius at 24, and the bounds
    // from 25 to 30.
    r.floats = {m.pos.x,          m.pos.y,          m.pos.z,          m.orient.x,       m.orient.y,
                m.orient.z,       m.orient.w,       m.prevPos.x,      m.prevPos.y,      m.prevPos.z,
                m.prevOrient.x,   m.prevOrient.y,   m.prevOrient.z,   m.prevOrient.w,   m.velocity.x,
                m.velocity.y,     m.velocity.z,     m.prevVelocity.x, m.prevVelocity.y, m.prevVelocity.z,
                m.kickVelocity.x, m.kickVelocity.y, m.kickVelocity.z, m.quietTime,        m.gridRadius,
                m.bounds.min.x,   m.bounds.min.y,   m.bounds.min.z,   m.bounds.max.x,   m.bounds.max.y,
                m.bounds.max.z};
    // Indices 0 to 6 are the flags that the shortest layout also has. The ground triangle and
    // pushedThisPass follow at 7 to 9, the collision types and layers at 10 and 11, the world
    // layer at 12.
    r.ints = {m.moving,       m.posDirty,     m.orientDirty,  m.kickPending,        m.hasVelocity,
              m.allowPushing, m.pushSideways, m.groundMeshId, m.groundTriangleIndex, m.pushedThisPass,
              m.collideWithTypes, m.collisionLayers, m.worldLayer};
}

// Fills a DynamicObjMotion of its own and hands it over in one call at the end, so a refused
// record leaves the body as it was. Values that a shorter layout lacks keep the defaults of
// DynamicObjMotion, and keepsBounds and keepsCollision mark the groups that did come from the
// record.
bool takeBodyResume(DynamicObj& body, const ResumeValues& r)
{
    // Records of older builds end before the ground triangle, before the
    // collision types and layers, or before the world layer and the bounds.
    if (!((r.floats.size() == 24 && r.ints.size() == 7) ||
          (r.floats.size() == 25 && (r.ints.size() == 10 || r.ints.size() == 12 || r.ints.size() == 13)) ||
          (r.floats.size() == 31 && r.ints.size() == 13)))
        return false;
    // One layer a body can stand in: a single bit up to Orbital.
    if (r.ints.size() == 13 && !bodyLayer(r.ints[12]))
        return false;
    // Done for the whole record before anything is read from it, because one NaN in a position or
    // velocity would spread to whatever is later computed from it.
    for (float f : r.floats)
        if (!std::isfinite(f))
            return false;
    const float* f = r.floats.data();
    DynamicObjMotion m;
    m.pos = {f[0], f[1], f[2]};
    m.orient = ky::Quat<float>{f[3], f[4], f[5], f[6]};
    m.prevPos = {f[7], f[8], f[9]};
    m.prevOrient = ky::Quat<float>{f[10], f[11], f[12], f[13]};
    m.velocity = {f[14], f[15], f[16]};
    m.prevVelocity = {f[17], f[18], f[19]};
    m.kickVelocity = {f[20], f[21], f[22]};
    m.quietTime = f[23];
    if (r.floats.size() >= 25) {
        // A reach no body can have keeps the load's.
        m.gridRadius = f[24] > 0 && f[24] < 1e6f ? f[24] : 0;
    }
    // The size test also guards the reads: a layout of 25 floats ends at index 24, and f[25] would
    // lie past its end.
    if (r.floats.size() == 31) {
        m.bounds = {{f[25], f[26], f[27]}, {f[28], f[29], f[30]}};
        // A box may be flat, with min equal to max on an axis, but not turned inside out. One
        // inverted axis refuses the whole record, not just its bounds.
        if (!(m.bounds.min.x <= m.bounds.max.x && m.bounds.min.y <= m.bounds.max.y && m.bounds.min.z <= m.bounds.max.z))
            return false;
        m.keepsBounds = true;
    }
    m.moving = r.ints[0] != 0;
    m.posDirty = r.ints[1] != 0;
    m.orientDirty = r.ints[2] != 0;
    m.kickPending = r.ints[3] != 0;
    m.hasVelocity = r.ints[4] != 0;
    m.allowPushing = r.ints[5] != 0;
    m.pushSideways = r.ints[6] != 0;
    // The three size tests are nested rather than exclusive. A record of 13 ints passes through
    // all of them, one of 12 skips the world layer, one of 10 brings just the ground values, and
    // one of 7 brings none of these.
    if (r.ints.size() == 13)
        m.worldLayer = r.ints[12];
    if (r.ints.size() >= 12) {
        m.collideWithTypes = r.ints[10];
        m.collisionLayers = r.ints[11];
        m.keepsCollision = true;
    }
    if (r.ints.size() >= 10) {
        m.groundMeshId = r.ints[7];
        m.groundTriangleIndex = r.ints[8];
        m.pushedThisPass = r.ints[9] != 0;
    }
    body.restoreSavedMotion(m);
    return true;
}

namespace {

// Whether a search has flooding or integration left. A space without a
// target leaves the active list once it has none; one that follows a live
// target stays on it.
bool searchHasWork(const nav::SearchSpace& s)
{
    // The last term counts a search that is still on the active list without a live target, even
    // with both runners idle, since it has yet to leave that list. A search with a live target
    // counts only while one of its runners is busy; otherwise following a target would look like
    // endless work to takePathResume.
    return (s.floodRunner && s.floodRunner->state == nav::FloodRunner::Running) ||
           (s.integrator && s.integrator->state == nav::IntegratorImpl::Working) ||
           (s.active() && !s.target.alive());
}

}  // namespace

namespace {

// The id that means none, used for the targets of searches and paths and for the body that a
// planet faces.
constexpr uint32_t kNoUnit = 0xFFFFFFFFu;

// Gives the voxel's place in the world's voxel vector, which voxelAt turns back into a pointer.
// The number keeps its meaning only if the loaded world has the same voxels in the same order.
int32_t voxelNumber(const nav::NavWorld& w, const nav::Voxel* v)
{
    const uint32_t i = w.voxelIndex(v);
    return i == nav::kNoVoxel ? -1 : int32_t(i);
}

// -1 is none; any other index must be one of the world's voxels.
bool voxelAt(nav::NavWorld& w, int32_t i, nav::Voxel*& out)
{
    // For -1 the call succeeds and leaves out null, so a caller that needs a real voxel has to
    // test out as well. The seeds and waves do so and refuse -1, while a search's goal and a
    // path's current voxel may be none.
    out = nullptr;
    if (i == -1)
        return true;
    if (i < 0 || size_t(i) >= w.voxels.size())
        return false;
    out = &w.voxels[size_t(i)];
    return true;
}

// Two ints to a location. The sector is unsigned, and the cast here is undone by locationAt:
// 0xFFFFFFFF is stored as -1 and read back as 0xFFFFFFFF.
void putLocation(std::vector<int32_t>& out, const nav::Location& l)
{
    out.push_back(int32_t(l.sector));
    out.push_back(l.smallIsland);
}

// Here i counts locations, not ints, so i = 2 reads v[4] and v[5]. There is no bounds check; the
// callers test the vector's length first.
nav::Location locationAt(const std::vector<int32_t>& v, size_t i) { return {uint32_t(v[2 * i]), v[2 * i + 1]}; }

void putVec(std::vector<float>& out, const ky::Vec3<float>& v) { out.insert(out.end(), {v.x, v.y, v.z}); }

// An empty vector passes, so this says nothing about sizes, which the callers check separately.
bool allFinite(const std::vector<float>& v)
{
    return std::all_of(v.begin(), v.end(), [](float f) { return std::isfinite(f); });
}

// writeSearch leaves out the cells that pass this test, and takeSearch gets them back by default
// construction. The test therefore has to agree with FlowCell's own defaults: a field added there
// with no test here would be lost from cells that are otherwise blank.
bool defaultCell(const nav::FlowCell& c)
{
    return c.direction.x == 0 && c.direction.y == 0 && c.direction.z == 0 && std::isinf(c.cost) && c.cost > 0 &&
           c.generation == 0 && c.flags == 0 && c.links == 0;
}

// Walks the ring from its head until it comes round to the head again. New entries go on at the
// front, so rank 0 is the newest; -1 means the search is not on this list.
int32_t rankOn(const ky::DListItem<nav::SearchSpace, void>& head, const nav::SearchSpace* s)
{
    int32_t i = 0;
    for (const ky::DListItem<nav::SearchSpace, void>* n = head.nextItem(); n != &head; n = n->nextItem(), ++i)
        if (n->item() == s)
            return i;
    return -1;
}

// Requesters, visited borders, marked sectors, routes and the sectors of the cells are sorted
// before they are written, so the record does not depend on container order or on addresses. The
// frontiers, seeds and waves are written in the order in which they stand.
void writeSearch(const nav::NavWorld& world, const nav::SearchSpace& s,
                 const std::map<const nav::Path*, uint32_t>& owners, NavSearchResume& r)
{
    const nav::SearchSpaceRegistry& reg = world.state->searchSpaces;
    r.key_x = s.key.x;
    r.key_y = s.key.y;
    r.key_z = s.key.z;
    r.move_type = s.moveType;
    r.flags = s.flags;
    r.goal_position = s.goalPosition;
    r.goal_voxel = voxelNumber(world, s.goalVoxel);
    r.goal_offset = s.goalOffset;
    const nav::Agent* target = s.target.get();
    r.target = target ? target->mId : kNoUnit;
    r.active_rank = s.active() ? rankOn(reg.activeSpaces, &s) : -1;
    r.released_rank = s.released() ? rankOn(reg.releasedSpaces, &s) : -1;
    // A path is known by the id of the unit that owns it. One that is not in owners is left out of
    // the list.
    for (const nav::Path* p : s.requesters)
        if (auto it = owners.find(p); it != owners.end())
            r.requesters.push_back(it->second);
    // The order is needed and not just tidy: takeAgentResume looks for its agent in this list with
    // a binary search.
    std::sort(r.requesters.begin(), r.requesters.end());

    const nav::FloodRunner& f = *s.floodRunner;
    r.flood_state = f.state;
    r.flood_ticks = f.ticks;
    r.flood_current = f.current;
    std::vector<std::pair<nav::VoxelPos, float>> visited(f.visitedBorders.begin(), f.visitedBorders.end());
    std::sort(visited.begin(), visited.end(),
              [](const auto& a, const auto& b) { return nav::VoxelPosLess{}(a.first, b.first); });
    // Three ints in flood_visited go with one cost in flood_visited_costs, a ratio that takeSearch
    // checks before it reads either.
    for (const auto& v : visited) {
        r.flood_visited.insert(r.flood_visited.end(), {v.first.x, v.first.y, v.first.z});
        r.flood_visited_costs.push_back(v.second);
    }
    for (const nav::Location& l : f.pending)
        putLocation(r.flood_pending, l);
    for (const nav::Location& l : f.reached)
        putLocation(r.flood_reached, l);
    // A node takes two ints and four floats, the cost first and then the waypoint. takeFrontier
    // relies on that stride.
    const auto frontier = [](const std::vector<nav::FloodRunner::Node>& nodes, std::vector<int32_t>& locations,
                             std::vector<float>& values) {
        for (const nav::FloodRunner::Node& n : nodes) {
            putLocation(locations, n.location);
            values.push_back(n.cost);
            putVec(values, n.waypoint);
        }
    };
    frontier(f.frontier[0], r.frontier0_locations, r.frontier0_values);
    frontier(f.frontier[1], r.frontier1_locations, r.frontier1_values);
    for (const auto& m : s.markedSectors)
        r.marked_sectors.push_back(m.first);
    std::sort(r.marked_sectors.begin(), r.marked_sectors.end());

    std::vector<const nav::PathResult*> routes;
    for (const auto& e : s.routeResults)
        routes.push_back(&e.second);
    // Sorted by location because the vector holds pointers, whose own order would change from run
    // to run.
    std::sort(routes.begin(), routes.end(),
              [](const nav::PathResult* a, const nav::PathResult* b) { return a->location < b->location; });
    for (const nav::PathResult* p : routes) {
        putLocation(r.route_locations, p->location);
        // A border is stored as its key in five ints: the move type, then the two locations.
        // Without a border, -1 in the first place says so, and the four zeros keep the stride at
        // five so that route i still starts at 5 * i.
        if (const nav::Border* b = p->border.get()) {
            r.route_borders.push_back(int32_t(b->key.moveType));
            putLocation(r.route_borders, b->key.lo);
            putLocation(r.route_borders, b->key.hi);
        } else {
            r.route_borders.insert(r.route_borders.end(), {-1, 0, 0, 0, 0});
        }
        r.route_cost_ints.push_back(p->costInt);
        r.route_values.push_back(p->cost);
        putVec(r.route_values, p->waypoint);
        r.route_flags.push_back(p->flags);
    }

    const nav::IntegratorImpl& g = *s.integrator;
    r.integrator_state = g.state;
    r.level = g.level;
    r.stop_level = g.stopLevel;
    r.level_cap = g.levelCap;
    r.restart = g.restart;
    r.generation = g.generation;
    r.seeds_need_sort = g.seedsNeedSort;
    for (const nav::IntegratorImpl::Seed& seed : g.seeds) {
        r.seed_levels.push_back(seed.level);
        r.seed_voxels.push_back(voxelNumber(world, seed.voxel));
    }
    // The waves store just the voxels. The pointer to the flow cell that an entry also holds is
    // looked up again by takeWave.
    for (const nav::IntegratorImpl::WaveEntry& e : g.wave)
        r.wave.push_back(voxelNumber(world, e.voxel));
    for (const nav::IntegratorImpl::WaveEntry& e : g.nextWave)
        r.next_wave.push_back(voxelNumber(world, e.voxel));
    for (const nav::IntegratorImpl::WaveEntry& e : g.repairWave)
        r.repair_wave.push_back(voxelNumber(world, e.voxel));
    // The map is flattened with the sector repeated for each seed: two seeds parked in sector 7
    // give 7, 7 in parked_sectors. The reader pushes them back in turn, so seeds of one sector
    // keep their order.
    for (const auto& [sector, seeds] : s.parkedSeeds)
        for (const nav::IntegratorImpl::Seed& seed : seeds) {
            r.parked_sectors.push_back(sector);
            r.parked_levels.push_back(seed.level);
            r.parked_voxels.push_back(voxelNumber(world, seed.voxel));
        }

    std::vector<uint32_t> sectors;
    for (const auto& e : s.flowCells)
        sectors.push_back(e.first);
    std::sort(sectors.begin(), sectors.end());
    for (size_t i = 0; i < sectors.size(); ++i) {
        const std::vector<nav::FlowCell>& cells = s.flowCells.at(sectors[i]);
        r.cell_sectors.push_back(sectors[i]);
        // The full count is stored although blank cells are skipped below, since the reader sizes
        // the vector from it and the skipped cells fill the gaps.
        r.cell_counts.push_back(uint32_t(cells.size()));
        for (size_t j = 0; j < cells.size(); ++j) {
            const nav::FlowCell& c = cells[j];
            if (defaultCell(c))
                continue;
            // The first number is the sector's place in cell_sectors, not its id. With sectors 5
            // and 9 saved, cell 3 of sector 9 has the slot 1, 3.
            r.cell_slots.insert(r.cell_slots.end(), {uint32_t(i), uint32_t(j)});
            putVec(r.cell_values, c.direction);
            r.cell_values.push_back(c.cost);
            // Three bytes in one number, generation lowest: generation 2, flags 1 and links 3 give
            // 0x030102. The top byte stays zero, and takeSearch refuses a number that uses it.
            r.cell_bits.push_back(uint32_t(c.generation) | uint32_t(c.flags) << 8 | uint32_t(c.links) << 16);
        }
    }
}

// An odd length is refused, as it would leave half a location. The locations go into a set, so one
// that is listed twice counts once.
bool takeLocations(const std::vector<int32_t>& v, std::set<nav::Location>& out)
{
    if (v.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < v.size() / 2; ++i)
        out.insert(locationAt(v, i));
    return true;
}

// Two ints and four floats to a node, so there must be twice as many floats as ints: three nodes
// are 6 ints and 12 floats. The sizes are checked before the first node is appended.
bool takeFrontier(const std::vector<int32_t>& locations, const std::vector<float>& values,
                  std::vector<nav::FloodRunner::Node>& out)
{
    if (locations.size() % 2 != 0 || values.size() != locations.size() * 2)
        return false;
    for (size_t i = 0; i < locations.size() / 2; ++i)
        out.push_back({locationAt(locations, i), values[4 * i], {values[4 * i + 1], values[4 * i + 2], values[4 * i + 3]}});
    return true;
}

// A released search gave its cells up at its release and never integrates
// again, but keeps the wave it had: its entries come back without cells
// rather than making cells the saved search did not hold.
bool takeWave(nav::NavWorld& world, nav::SearchSpace& s, bool released, const std::vector<int32_t>& voxels,
              std::vector<nav::IntegratorImpl::WaveEntry>& out)
{
    for (int32_t i : voxels) {
        nav::Voxel* v = nullptr;
        if (!voxelAt(world, i, v) || !v)
            return false;
        out.push_back({v, released ? s.findCell(v) : &s.getCell(*v)});
    }
    return true;
}

// The search of the record, or null when its values cannot be one of this
// world's searches.
ky::Ref<nav::SearchSpace> takeSearch(SimWorld& sim, nav::NavWorld& world, const NavSearchResume& r)
{
    using nav::SearchSpace;
    // Ranges are checked first, but some values can be judged only while the search is being
    // filled, so a refusal may come after it was made. The local reference then lets go of it, and
    // takeSearchResume enters nothing in its maps.
    nav::PathGraphImpl* graph = world.pathGraph();
    nav::Voxel* goal = nullptr;
    // The ranges are tested on the wide values, before the casts to uint8_t further down; a move
    // type of 256 would otherwise turn into 0. follows_agent must agree with kTargetAgent because
    // the first picks the registry map for the search, while the second goes into the search's own
    // flags.
    if (!graph || !voxelAt(world, r.goal_voxel, goal) || r.move_type >= nav::kGroundMoveTypes || r.flags > 0xFF ||
        r.follows_agent != ((r.flags & SearchSpace::kTargetAgent) != 0) || !finite(r.goal_position) ||
        !std::isfinite(r.goal_offset) || r.flood_state > nav::FloodRunner::Done || r.flood_current < 0 ||
        r.flood_current > 1 || r.integrator_state > nav::IntegratorImpl::Complete || r.generation > 0xFF)
        return nullptr;
    // Voxel positions have 16 bits to an axis. Without this test 40000 would wrap to -25536 and
    // name another place.
    const auto key = [](int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
    if (!key(r.key_x) || !key(r.key_y) || !key(r.key_z))
        return nullptr;
    // Cell costs may be infinite; they are checked with the cells.
    for (const std::vector<float>* v : {&r.flood_visited_costs, &r.frontier0_values, &r.frontier1_values, &r.route_values})
        if (!allFinite(*v))
            return nullptr;
    nav::Agent* target = nullptr;
    // The target is found through its unit, so units and their agents have to exist before
    // searches are taken. An agent of another nav world is refused, since the search lives in this
    // one.
    if (r.target != kNoUnit) {
        SimUnit* u = sim.getUnit(r.target);
        target = u ? u->navAgent() : nullptr;
        if (!target || target->mWorld != &world)
            return nullptr;
    }
    const nav::VoxelPos k{int16_t(r.key_x), int16_t(r.key_y), int16_t(r.key_z)};
    ky::Ref<SearchSpace> s(new SearchSpace(world, k, uint8_t(r.move_type), r.goal_position, goal, r.goal_offset, target));
    // What the constructor seeded is replaced by the saved integration.
    s->integrator->resetToCreation();
    s->releaseResults();
    // The two list flags are left out for now. The search goes onto its list through markActive or
    // releaseSearchSpace in takeSearchResume, once the order among the restored searches is known.
    s->flags = uint8_t(r.flags & ~(SearchSpace::kActive | SearchSpace::kReleased));

    nav::FloodRunner& f = *s->floodRunner;
    f.state = uint8_t(r.flood_state);
    f.ticks = r.flood_ticks;
    f.current = r.flood_current;
    if (r.flood_visited.size() != 3 * r.flood_visited_costs.size() || !takeLocations(r.flood_pending, f.pending) ||
        !takeLocations(r.flood_reached, f.reached) ||
        !takeFrontier(r.frontier0_locations, r.frontier0_values, f.frontier[0]) ||
        !takeFrontier(r.frontier1_locations, r.frontier1_values, f.frontier[1]))
        return nullptr;
    for (size_t i = 0; i < r.flood_visited_costs.size(); ++i) {
        const int32_t* p = &r.flood_visited[3 * i];
        if (!key(p[0]) || !key(p[1]) || !key(p[2]))
            return nullptr;
        f.visitedBorders[nav::VoxelPos{int16_t(p[0]), int16_t(p[1]), int16_t(p[2])}] = r.flood_visited_costs[i];
    }
    // Sectors are saved by id and looked up in the graph, which must therefore hold them by now.
    // One that is missing refuses the whole search.
    for (uint32_t id : r.marked_sectors) {
        nav::Sector* sector = graph->getSector(id);
        if (!sector)
            return nullptr;
        s->markedSectors[id] = sector;
    }
    // The number of routes follows from the locations, and the other vectors must match it at
    // their strides of 5, 1, 4 and 1. This is what lets the loop index them without further
    // checks. Halving hides an odd length, 5 / 2 being 2, so that is tested as well.
    const size_t routes = r.route_locations.size() / 2;
    if (r.route_locations.size() % 2 != 0 || r.route_borders.size() != 5 * routes ||
        r.route_cost_ints.size() != routes || r.route_values.size() != 4 * routes || r.route_flags.size() != routes)
        return nullptr;
    for (size_t i = 0; i < routes; ++i) {
        nav::PathResult p;
        p.location = locationAt(r.route_locations, i);
        const int32_t* b = &r.route_borders[5 * i];
        // The route takes the border held in the graph's own table instead of making a new one
        // from the key. A key that the table does not have refuses the search.
        if (b[0] != -1) {
            const nav::BorderKey bk{uint32_t(b[0]), {uint32_t(b[1]), b[2]}, {uint32_t(b[3]), b[4]}};
            auto it = graph->borders.find(bk);
            if (it == graph->borders.end())
                return nullptr;
            p.border = it->second;
        }
        p.costInt = r.route_cost_ints[i];
        p.cost = r.route_values[4 * i];
        p.waypoint = {r.route_values[4 * i + 1], r.route_values[4 * i + 2], r.route_values[4 * i + 3]};
        p.flags = uint8_t(r.route_flags[i]);
        s->routeResults[p.location] = p;
    }

    // The cells before the waves, which point into them.
    const size_t cells = r.cell_slots.size() / 2;
    if (r.cell_counts.size() != r.cell_sectors.size() || r.cell_slots.size() % 2 != 0 ||
        r.cell_values.size() != 4 * cells || r.cell_bits.size() != cells)
        return nullptr;
    // No sector holds more voxels than the graph's largest, and a grown
    // graph's vectors grow one voxel at a time.
    const uint64_t most = std::max<uint64_t>(graph->maxVoxelsPerSector, 1) * 4 + 0x8000;
    // Each vector starts at its full count of default cells, which stand for the ones writeSearch
    // skipped, and the saved cells are laid over them. The limit is tested before the allocation,
    // so a wild count cannot ask for huge memory: with 1000 voxels in the largest sector it is
    // 1000 * 4 + 32768 = 36768 cells.
    std::vector<std::vector<nav::FlowCell>> vectors;
    for (size_t i = 0; i < r.cell_sectors.size(); ++i) {
        if (r.cell_counts[i] > most)
            return nullptr;
        vectors.emplace_back(size_t(r.cell_counts[i]));
    }
    for (size_t i = 0; i < cells; ++i) {
        // A slot can reach only the sectors listed in the same record, and only indices below that
        // sector's count.
        const uint32_t at = r.cell_slots[2 * i], index = r.cell_slots[2 * i + 1];
        if (at >= vectors.size() || index >= vectors[at].size() || r.cell_bits[i] > 0xFFFFFF)
            return nullptr;
        nav::FlowCell& c = vectors[at][index];
        const float* v = &r.cell_values[4 * i];
        // A cost may be infinite; no value is NaN.
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]) || std::isnan(v[3]))
            return nullptr;
        c.direction = {v[0], v[1], v[2]};
        c.cost = v[3];
        // The cast keeps the low byte after each shift, so 0x030102 comes apart as generation 2,
        // flags 1 and links 3.
        c.generation = uint8_t(r.cell_bits[i]);
        c.flags = uint8_t(r.cell_bits[i] >> 8);
        c.links = uint8_t(r.cell_bits[i] >> 16);
    }
    for (size_t i = 0; i < vectors.size(); ++i)
        s->takeCells(r.cell_sectors[i], std::move(vectors[i]));

    nav::IntegratorImpl& g = *s->integrator;
    g.state = uint8_t(r.integrator_state);
    g.level = r.level;
    g.stopLevel = r.stop_level;
    g.levelCap = r.level_cap;
    g.restart = r.restart;
    g.generation = uint8_t(r.generation);
    g.seedsNeedSort = r.seeds_need_sort;
    if (r.seed_levels.size() != r.seed_voxels.size() || r.parked_sectors.size() != r.parked_levels.size() ||
        r.parked_voxels.size() != r.parked_levels.size())
        return nullptr;
    for (size_t i = 0; i < r.seed_levels.size(); ++i) {
        nav::Voxel* v = nullptr;
        if (!voxelAt(world, r.seed_voxels[i], v) || !v)
            return nullptr;
        g.seeds.push_back({r.seed_levels[i], v});
    }
    for (size_t i = 0; i < r.parked_levels.size(); ++i) {
        nav::Voxel* v = nullptr;
        if (!voxelAt(world, r.parked_voxels[i], v) || !v)
            return nullptr;
        s->parkedSeeds[r.parked_sectors[i]].push_back({r.parked_levels[i], v});
    }
    // Read from the record and not from the search, whose own kReleased flag was masked out when
    // it was made.
    const bool released = (r.flags & SearchSpace::kReleased) != 0;
    if (!takeWave(world, *s, released, r.wave, g.wave) || !takeWave(world, *s, released, r.next_wave, g.nextWave) ||
        !takeWave(world, *s, released, r.repair_wave, g.repairWave))
        return nullptr;
    return s;
}

}  // namespace

// Writes the searches of one world, those by position first and then those that follow an agent.
// The place in that order is the search's number, which starts at 0 for each world, so the planet
// id is needed to tell two searches with number 0 apart. It has to run before the agents are
// written, because writePathResume finds a path's search through `numbers`.
void writeSearchResume(uint32_t planet, const nav::NavWorld& world, const std::map<const nav::Path*, uint32_t>& owners,
                       std::vector<NavSearchResume>& out, SearchNumbers& numbers)
{
    if (!world.state)
        return;
    const nav::SearchSpaceRegistry& reg = world.state->searchSpaces;
    std::vector<std::pair<const nav::SearchSpace*, bool>> spaces;
    for (const auto& m : reg.positionSpaces)
        for (const auto& e : m.second)
            spaces.emplace_back(e.second.get(), false);
    for (const auto& e : reg.agentSpaces)
        spaces.emplace_back(e.second.get(), true);
    for (size_t i = 0; i < spaces.size(); ++i) {
        numbers[spaces[i].first] = int32_t(i);
        // The reference lasts only until the next emplace_back may move the vector's elements, so
        // the record is filled within the same turn of the loop.
        NavSearchResume& r = out.emplace_back();
        r.planet = planet;
        r.number = uint32_t(i);
        r.follows_agent = spaces[i].second;
        writeSearch(world, *spaces[i].first, owners, r);
    }
}

// Expects the records of one world in number order: record i must have the number i, because paths
// refer to searches by it. A refused record adds one to `refused` and leaves a null in its place,
// so the numbers after it still hold. The result keeps plain pointers to the searches and to the
// caller's records, and both must outlive its use.
RestoredSearches takeSearchResume(SimWorld& sim, nav::NavWorld& world, const std::vector<const NavSearchResume*>& records,
                                  size_t& refused)
{
    RestoredSearches out;
    if (!world.state)
        return out;
    nav::SearchSpaceRegistry& reg = world.state->searchSpaces;
    // The searches the load's own requests made go; the saved ones take
    // their places.
    for (auto& m : reg.positionSpaces)
        for (auto& e : m.second)
            e.second->detachPaths();
    for (auto& e : reg.agentSpaces)
        e.second->detachPaths();
    // Clearing the maps drops their references and may end the searches, so paths are detached
    // from them beforehand.
    reg.positionSpaces.clear();
    reg.agentSpaces.clear();
    out.spaces.assign(records.size(), nullptr);
    out.records = records;
    std::vector<std::pair<int32_t, nav::SearchSpace*>> active, released;
    for (size_t i = 0; i < records.size(); ++i) {
        const NavSearchResume& r = *records[i];
        ky::Ref<nav::SearchSpace> s;
        if (r.number == i)
            s = takeSearch(sim, world, r);
        nav::SearchSpaceMap& map = r.follows_agent ? reg.agentSpaces : reg.positionSpaces[uint8_t(r.move_type)];
        // The null test comes first because the key is read through the search. Of two records
        // with the same key in one map, the second is refused and the first stays.
        if (!s || map.count(s->key)) {
            ++refused;
            continue;
        }
        map[s->key] = s;
        out.spaces[i] = s.get();
        // A released search goes on the released list alone, even if its record also has an active
        // rank.
        if (r.active_rank >= 0 && !(r.flags & nav::SearchSpace::kReleased))
            active.emplace_back(r.active_rank, s.get());
        if (r.flags & nav::SearchSpace::kReleased)
            released.emplace_back(r.released_rank, s.get());
    }
    // Both lists take the newest at the front: the oldest go on first.
    const auto oldestFirst = [](const auto& a, const auto& b) { return a.first > b.first; };
    // Saved ranks 0, 1 and 2 are put on as 2, 1, 0, each in front of the one before, so rank 0
    // ends up at the front again.
    std::sort(active.begin(), active.end(), oldestFirst);
    std::sort(released.begin(), released.end(), oldestFirst);
    for (const auto& a : active)
        a.second->markActive();
    for (const auto& a : released)
        nav::releaseSearchSpace(world, *a.second);
    return out;
}

// Copies the plain values and turns pointers into numbers that can be looked up after a load.
// `numbers` may be null; writePathResume then stops after the directions and the few path flags,
// and the path has to be asked for again at the load.
void writeAgentResume(const nav::Agent& a, NavAgentResume& r, const SearchNumbers* numbers)
{
    r.unit = a.mId;
    r.heading = a.mHeading;
    r.right = a.mRight;
    r.up = a.mUp;
    r.ground_up = a.mGroundUp;
    r.desired_velocity = a.mDesiredVelocity;
    r.dodge_vector = a.mDodgeVector;
    r.speed = a.mSpeed;
    r.turn_rate = a.mTurnRate;
    r.turn_timer = a.mTurnTimer;
    r.phase_timer = a.mPhaseTimer;
    r.proximity_radius = a.mProximityRadius;
    r.state = a.mState;
    r.goal_behavior = uint32_t(a.mGoalBehavior);
    r.move_flags = a.mMoveFlags;
    r.status_flags = a.mStatusFlags;
    r.placement_flags = a.mPlacementFlags;
    r.park_counter = a.mParkCounter;
    // Just the presence of the stamp is saved, not what it points to. takeAgentResume calls
    // resumeParked when this is set.
    r.parked = a.mParkStamp != nullptr;
    r.dodge_count = a.mDodgeCount;
    r.on_mesh_correction = a.mOnMeshCorrection;
    r.clamped = a.mClamped;
    r.goal_position = a.mGoal.position;
    r.goal_radius = a.mGoal.radius;
    r.goal_angle = a.mGoal.angle;
    r.goal_distance = a.mGoal.distance;
    r.goal_flags = a.mGoal.flags;
    const nav::Agent* target = a.mGoal.liveTarget();
    r.goal_target = target ? target->mId : 0xFFFFFFFFu;
    // Being on the world's active list is a fact of its own beside mState, and it is put back as
    // the last step of takeAgentResume.
    r.updating = a.mWorld->state->activeAgents.contains(a.mId);
    const std::vector<nav::Voxel>& voxels = a.mWorld->voxels;
    // An index is the distance from the start of the voxel vector, which makes sense only for a
    // pointer inside it. An agent without a voxel, or with one outside the vector, is saved as -1.
    r.voxel = a.mVoxel && !voxels.empty() && a.mVoxel >= voxels.data() && a.mVoxel < voxels.data() + voxels.size()
                  ? int32_t(a.mVoxel - voxels.data())
                  : -1;
    // Three cases share this number: -1 for none, -2 for the very triangle the body stands on, and
    // otherwise an index into the body's ground mesh. The body's own triangle is tested first, so
    // an index stands for a different triangle. A pointer that lies outside that mesh stays -1.
    r.ground_record = -1;
    if (a.mGroundRecord && a.mGroundRecord == a.mDynamicObj->groundTriangle) {
        r.ground_record = -2;
    } else if (a.mGroundRecord && a.mDynamicObj->groundMesh) {
        const std::vector<CollisionTriangle>& t = a.mDynamicObj->groundMesh->mTriangles;
        if (!t.empty() && a.mGroundRecord >= t.data() && a.mGroundRecord < t.data() + t.size())
            r.ground_record = int32_t(a.mGroundRecord - t.data());
    }
    writePathResume(*a.mWorld, a.mPath.get(), numbers, r);
}

// Fills the path's part of the agent's record in up to three steps: the directions for whatever
// path there is, the flags that need a search, and the whole path if `numbers` is given. path_kept
// tells takeAgentResume what it got: 1 for an agent without a path, 2 for a path written in full.
void writePathResume(const nav::NavWorld& world, const nav::Path* p, const SearchNumbers* numbers, NavAgentResume& r)
{
    // A path without a search is what every request starts over. Its
    // directions are its own all the same: a path between two searches
    // keeps the last flow it followed, which the next search's first tick
    // compares with and leaves in place where it finds no flow.
    if (p) {
        r.path_recompute = p->recompute;
        r.path_at_goal = p->atGoalLocation;
        r.path_last_flow = p->lastFlowDirection;
        r.path_desired = p->desiredDirection;
        r.path_output = p->outputDirection;
    }
    if (p && p->searchSpace) {
        r.has_path = true;
        // The cell's address would mean nothing after a load, so only the fact that there was one
        // is saved. The reader finds the cell again from the path's voxel.
        r.path_cached = p->cachedCell != nullptr;
        r.path_settled = !searchHasWork(*p->searchSpace);
    }
    if (!numbers)
        return;
    if (!p) {
        r.path_kept = 1;
        return;
    }
    // Kept whether its search had finished or not: the search goes with it.
    r.path_kept = 2;
    auto it = p->searchSpace ? numbers->find(p->searchSpace) : numbers->end();
    // -1 covers both a path without a search and one whose search was given no number.
    r.path_search = it != numbers->end() ? it->second : -1;
    r.path_state = p->state;
    r.path_move_type = p->moveType;
    // Six ints for three locations: where the path is attached, where it is now, and that of the
    // route it holds. The pair 0xFFFFFFFF and -1 in the third place stands for no route.
    putLocation(r.path_locations, p->attachLocation);
    putLocation(r.path_locations, p->currentLocation);
    putLocation(r.path_locations, p->pathResult ? p->pathResult->location : nav::Location{0xFFFFFFFFu, -1});
    r.path_voxel = voxelNumber(world, p->currentVoxel);
    // 0 is kept for no sector; takeKeptPath looks up any other number and refuses the path if the
    // graph lacks it.
    r.path_sector = p->sector ? p->sector->id : 0;
    r.path_cost = p->cost;
    r.path_goal_copy = p->goalCopy;
    r.path_arrival_radius = p->arrivalRadius;
    r.path_requested_goal = p->requestedGoal;
    const nav::Agent* requested = p->requestedTarget.get();
    r.path_requested_target = requested ? requested->mId : kNoUnit;
    r.path_requested_radius = p->requestedRadius;
    r.path_has_owner = p->hasOwner;
    r.path_owner_voxel = voxelNumber(world, p->owner.groundVoxel);
    r.path_owner_position = p->owner.position;
    r.path_owner_move_type = p->owner.moveType;
    r.path_owner_goal_radius = p->owner.goalRadius;
}

namespace {

// A path asked for again at the load follows on as the saved one did: the
// search it shares is run to its end when the saved one's had finished (the
// route from where the agent stands is then at hand), and the directions the
// next tick reuses come back.
void takePathResume(nav::Path& p, const NavAgentResume& r)
{
    // The route from the agent's location marks the space active again
    // even when it is at hand: settle once more after taking it.
    for (int pass = 0; pass < 2 && r.path_settled && p.searchSpace && searchHasWork(*p.searchSpace); ++pass) {
        // Two passes at most: the first ends the search and, if the path is not yet Routed, asks
        // for the route from its current voxel; the second runs whatever that request started.
        // When the saved search still had work, path_settled is false and nothing is run.
        p.searchSpace->runToCompletion();
        if (p.state != nav::Path::Routed && p.currentVoxel && p.searchSpace)
            p.requestFrom(p.currentVoxel);
    }
    if (!p.searchSpace)
        return;
    // Written after the search has run, so that the saved directions replace whatever the run and
    // the request left in these fields.
    p.recompute = r.path_recompute;
    p.atGoalLocation = r.path_at_goal;
    p.lastFlowDirection = r.path_last_flow;
    p.desiredDirection = r.path_desired;
    p.outputDirection = r.path_output;
    p.cachedCell = r.path_cached && p.currentVoxel ? p.getFlow(*p.currentVoxel) : nullptr;
}

}  // namespace

// Rebuilds a path from a record with path_kept 2 without asking for a route. The checks are all
// made before the Path is created, and a null answer sends takeAgentResume on to asking for the
// path again. With `requester` set, the path is also entered among the requesters of its search.
ky::Ref<nav::Path> takeKeptPath(SimWorld& sim, nav::NavWorld& w, const NavAgentResume& r,
                                const RestoredSearches* searches, bool requester)
{
    nav::Voxel* voxel = nullptr;
    nav::Voxel* ownerVoxel = nullptr;
    if (r.path_kept != 2 || r.path_locations.size() != 6 || r.path_move_type > 0xFF || r.path_owner_move_type > 0xFF ||
        (r.path_state != nav::Path::NoRoute && r.path_state != nav::Path::Waiting &&
         r.path_state != nav::Path::Routed) ||
        !voxelAt(w, r.path_voxel, voxel) || !voxelAt(w, r.path_owner_voxel, ownerVoxel) ||
        !std::isfinite(r.path_cost) || !std::isfinite(r.path_arrival_radius) ||
        !std::isfinite(r.path_requested_radius) || !std::isfinite(r.path_owner_goal_radius) ||
        !finite(r.path_goal_copy) || !finite(r.path_requested_goal) || !finite(r.path_owner_position) ||
        !finite(r.path_last_flow) || !finite(r.path_desired) || !finite(r.path_output))
        return nullptr;
    nav::SearchSpace* space = nullptr;
    // A path saved without a search is kept without one. A path whose search was refused finds a
    // null in the table and is refused as well, as its route and cell belonged to that search.
    if (r.path_search >= 0) {
        if (!searches || size_t(r.path_search) >= searches->spaces.size() || !searches->spaces[size_t(r.path_search)])
            return nullptr;
        space = searches->spaces[size_t(r.path_search)];
    }
    nav::Agent* requested = nullptr;
    if (r.path_requested_target != kNoUnit) {
        SimUnit* u = sim.getUnit(r.path_requested_target);
        requested = u ? u->navAgent() : nullptr;
        if (!requested)
            return nullptr;
    }
    nav::PathGraphImpl* graph = w.pathGraph();
    nav::Sector* sector = r.path_sector != 0 && graph ? graph->getSector(r.path_sector) : nullptr;
    if (r.path_sector != 0 && !sector)
        return nullptr;
    ky::Ref<nav::Path> p(new nav::Path(w, uint8_t(r.path_move_type)));
    p->attachLocation = locationAt(r.path_locations, 0);
    p->currentLocation = locationAt(r.path_locations, 1);
    p->currentVoxel = voxel;
    p->sector = sector;
    p->state = uint8_t(r.path_state);
    p->cost = r.path_cost;
    p->goalCopy = r.path_goal_copy;
    p->arrivalRadius = r.path_arrival_radius;
    p->requestedGoal = r.path_requested_goal;
    p->requestedTarget.reset(requested);
    p->requestedRadius = r.path_requested_radius;
    p->hasOwner = r.path_has_owner;
    p->owner = {ownerVoxel, r.path_owner_position, uint8_t(r.path_owner_move_type), r.path_owner_goal_radius};
    p->recompute = r.path_recompute;
    p->atGoalLocation = r.path_at_goal;
    p->lastFlowDirection = r.path_last_flow;
    p->desiredDirection = r.path_desired;
    p->outputDirection = r.path_output;
    if (space) {
        p->searchSpace = space;
        if (requester)
            space->requesters.insert(p.get());
        // Both halves must have their none value for the path to come back without a route.
        // Otherwise the route is looked up in the search, which must have its saved results back
        // by now.
        const nav::Location held = locationAt(r.path_locations, 2);
        p->pathResult = held.sector != 0xFFFFFFFFu || held.smallIsland != -1 ? space->findPathResult(held) : nullptr;
        // The cell it held is its voxel's, as the search wrote it.
        p->cachedCell = r.path_cached ? space->findCell(voxel) : nullptr;
    }
    return p;
}

// Everything that can refuse the record is checked before the first write, so false leaves the
// agent as the load made it. Later misfits are milder: a voxel or ground triangle index out of
// range leaves the present pointer alone, and a path that cannot be rebuilt is asked for again if
// the agent is moving. Bodies, units and searches have to be in place before this is called.
bool takeAgentResume(SimWorld& world, nav::Agent& a, const NavAgentResume& r, const RestoredSearches* searches)
{
    const float scalars[] = {r.speed,       r.turn_rate,  r.turn_timer,    r.phase_timer, r.proximity_radius,
                             r.goal_radius, r.goal_angle, r.goal_distance};
    for (float f : scalars)
        if (!std::isfinite(f))
            return false;
    if (!finite(r.heading) || !finite(r.right) || !finite(r.up) || !finite(r.ground_up) ||
        !finite(r.desired_velocity) || !finite(r.dodge_vector) || !finite(r.goal_position) ||
        !finite(r.path_last_flow) || !finite(r.path_desired) || !finite(r.path_output))
        return false;
    // Stopped and Circle are taken as the highest values of their enums, so a value added after
    // either has to move this limit too. The 0xFF limits keep the later casts to uint8_t from
    // dropping bits.
    if (r.state > uint32_t(nav::AgentState::Stopped) || r.goal_behavior > uint32_t(nav::GoalBehavior::Circle) ||
        r.move_flags > 0xFF || r.status_flags > 0xFF || r.placement_flags > 0xFF || r.park_counter > 0xFF ||
        r.goal_flags > 0xFF)
        return false;
    // The target may be a unit whose own record is taken later, so it is enough here that its
    // agent exists. An agent is refused as its own target.
    nav::Agent* target = nullptr;
    if (r.goal_target != 0xFFFFFFFFu) {
        SimUnit* u = world.getUnit(r.goal_target);
        target = u ? u->navAgent() : nullptr;
        if (!target || target == &a)
            return false;
    }
    a.mHeading = r.heading;
    a.mRight = r.right;
    a.mUp = r.up;
    a.mGroundUp = r.ground_up;
    a.mDesiredVelocity = r.desired_velocity;
    a.mDodgeVector = r.dodge_vector;
    a.mSpeed = r.speed;
    a.mTurnRate = r.turn_rate;
    a.mTurnTimer = r.turn_timer;
    a.mPhaseTimer = r.phase_timer;
    a.mProximityRadius = r.proximity_radius;
    a.mState = uint8_t(r.state);
    a.mGoalBehavior = nav::GoalBehavior(r.goal_behavior);
    // Whether the body is active is the load's to say, from the unit's
    // histories (built, attached).
    a.mMoveFlags = uint8_t(r.move_flags);
    // The saved bits without kActive are joined with the agent's present kActive bit, so a record
    // neither wakes nor stops a body.
    a.mStatusFlags = uint8_t((r.status_flags & ~nav::Agent::kActive) | (a.mStatusFlags & nav::Agent::kActive));
    a.mPlacementFlags = uint8_t(r.placement_flags);
    a.mParkCounter = uint8_t(r.park_counter);
    a.mDodgeCount = r.dodge_count;
    a.mOnMeshCorrection = r.on_mesh_correction;
    a.mClamped = r.clamped;
    a.mGoal.position = r.goal_position;
    a.mGoal.radius = r.goal_radius;
    a.mGoal.angle = r.goal_angle;
    a.mGoal.distance = r.goal_distance;
    a.mGoal.flags = uint8_t(r.goal_flags);
    a.mGoal.target.reset(target);
    if (r.voxel == -1)
        a.mVoxel = nullptr;
    else if (r.voxel >= 0 && size_t(r.voxel) < a.mWorld->voxels.size())
        a.mVoxel = &a.mWorld->voxels[size_t(r.voxel)];
    // The triangle the agent last placed itself on, which the next
    // placement compares with the body's.
    if (r.ground_record == -2) {
        // Both -2 and an index are resolved against the ground the body has now, so the body's
        // triangle and mesh must be restored earlier.
        a.mGroundRecord = a.mDynamicObj->groundTriangle;
    } else if (r.ground_record == -1) {
        a.mGroundRecord = nullptr;
    } else if (const CollisionMesh* mesh = a.mDynamicObj->groundMesh.get();
               mesh && r.ground_record >= 0 && size_t(r.ground_record) < mesh->mTriangles.size()) {
        a.mGroundRecord = &mesh->mTriangles[size_t(r.ground_record)];
    }
    if (r.parked)
        a.resumeParked();
    // Relies on the order of AgentState, where the states before Stopping are the ones that still
    // need a path. It reads the state just restored, not the one the load had given.
    const bool moving = a.mState < uint8_t(nav::AgentState::Stopping);
    ky::Ref<nav::Path> kept;
    if (r.path_kept == 2) {
        // The path counts among its search's requesters when the search's
        // record lists the agent's unit.
        const NavSearchResume* search = searches && r.path_search >= 0 && size_t(r.path_search) < searches->records.size()
                                            ? searches->records[size_t(r.path_search)]
                                            : nullptr;
        // takeSearch does not fill in the requesters, since the paths do not exist at that point;
        // each path adds itself here. The binary search needs the ids in the ascending order in
        // which writeSearch left them.
        const bool listed = search && std::binary_search(search->requesters.begin(), search->requesters.end(), a.mId);
        kept = takeKeptPath(world, *a.mWorld, r, searches, listed);
    }
    // The choices in order: the path rebuilt whole, no path where the saved agent had none, and
    // for a moving agent a path asked for again. resumePath stands before has_path in the last
    // test because it does the asking, which is wanted even if the saved path had no search;
    // has_path decides only whether saved values are laid over the result.
    if (kept)
        a.mPath = kept;
    else if (r.path_kept == 1)
        a.mPath = nullptr;
    else if (moving && a.resumePath() && r.has_path && a.mPath)
        takePathResume(*a.mPath, r);
    // Set after the path calls, so the saved membership stands whatever they did to the active
    // list.
    if (r.updating)
        a.mWorld->addActiveAgent(a);
    else
        a.mWorld->removeActiveAgent(a);
    return true;
}

namespace {

// The celestial body of a unit or round in space, else null.
CelestialBody* bodyInSpace(SimEntity& e)
{
    if (SimUnit* u = e.asUnit())
        return u->celestialBody();
    if (SimProjectile* p = e.asProjectile())
        return p->celestialBody();
    return nullptr;
}

}  // namespace

// Units and rounds are sorted by id, so the records do not depend on the order of liveEntities.
// Each adds one value to the ids, states, line sides and anomalies, which are read back by the
// same index. Planets go into vectors of their own, in the world's order.
void writeOrbitResume(const SimWorld& world, SimResumeState& s)
{
    std::vector<std::pair<uint32_t, const CelestialBody*>> inSpace;
    for (const ky::Ref<SimEntity>& e : world.liveEntities)
        if (const CelestialBody* body = bodyInSpace(*e))
            inSpace.emplace_back(e->id(), body);
    std::sort(inSpace.begin(), inSpace.end());
    for (const auto& [id, body] : inSpace) {
        s.orbit_units.push_back(id);
        s.orbit_states.push_back(body->celestialState());
        s.orbit_line_sides.push_back(body->mLineSide);
        // Of the body's target, only whether it is the sun is written. Bodies with another target,
        // or with none, are simply missing from this list.
        if (body->mTarget && body->mTarget->isSun())
            s.orbit_sun_targets.push_back(id);
        s.orbit_anomalies.push_back(body->mTrueAnomaly);
    }
    for (const ky::Ref<SimPlanet>& planet : world.planets)
        if (const CelestialBody* body = planet->getCelestialBody()) {
            s.orbit_planets.push_back(planet->id());
            s.planet_line_sides.push_back(body->mLineSide);
            // Four floats to a planet, the face direction and then the turn rate, so planet i
            // starts at 4 * i.
            s.planet_facings.insert(s.planet_facings.end(), {body->mFaceDirection.x, body->mFaceDirection.y,
                                                             body->mFaceDirection.z, body->mTurnRate});
            // This is the id of a celestial body, which the reader looks up in the planet's own
            // system, and not an entity id.
            s.planet_face_targets.push_back(body->mFaceTarget ? uint32_t(body->mFaceTarget->mId) : kNoUnit);
            s.planet_prev_positions.insert(s.planet_prev_positions.end(),
                                           {body->mPrevPosition.x, body->mPrevPosition.y, body->mPrevPosition.z});
        }
}

// An empty vector means that the save has no such positions, and nothing is refused. With a wrong
// length all planets are refused, since nothing tells which floats belong to which: two planets
// need exactly six.
void takePlanetPrevPositions(SimWorld& world, const SimResumeState& s)
{
    if (s.planet_prev_positions.empty())
        return;
    size_t refused = 0;
    if (s.planet_prev_positions.size() != 3 * s.orbit_planets.size()) {
        refused = s.orbit_planets.size();
    } else {
        for (size_t i = 0; i < s.orbit_planets.size(); ++i) {
            SimPlanet* planet = world.getPlanet(s.orbit_planets[i]);
            CelestialBody* body = planet ? planet->getCelestialBody() : nullptr;
            const float* at = &s.planet_prev_positions[3 * i];
            if (!body || !std::all_of(at, at + 3, [](float f) { return std::isfinite(f); })) {
                ++refused;
                continue;
            }
            body->mPrevPosition = {at[0], at[1], at[2]};
        }
    }
    if (refused > 0)
        KY_LOG(Error) << "Sim: " << refused << " of the loaded game's " << s.orbit_planets.size()
                      << " planet places before the last tick name no planet in the star system or are not "
                         "finite; the bodies that move before those planets have their orbits checked against "
                         "where the planets stand";
}

void takeOrbitResume(SimWorld& world, const SimResumeState& s)
{
    // Goes as far as the shortest of the three vectors and counts the rest as refused: five ids
    // with four states give n = 4 and one refusal before the loop starts.
    const size_t n = std::min({s.orbit_units.size(), s.orbit_states.size(), s.orbit_line_sides.size()});
    size_t refused = s.orbit_units.size() - n;
    const std::set<uint32_t> sunBound(s.orbit_sun_targets.begin(), s.orbit_sun_targets.end());
    for (size_t i = 0; i < n; ++i) {
        SimEntity* e = world.getEntity(s.orbit_units[i]);
        CelestialBody* body = e ? bodyInSpace(*e) : nullptr;
        const bool toSun = sunBound.count(s.orbit_units[i]) != 0;
        // NaN stands for no saved anomaly. The anomalies are used only if there is one for each
        // id, as with any other length an index might pick another body's value.
        const float anomaly = s.orbit_anomalies.size() == s.orbit_units.size() ? s.orbit_anomalies[i] : NAN;
        if (!body) {
            // Units and rounds differ in who handles the record: a unit takes it through its own
            // method, while a round's body is restored directly and, when that fails, goes through
            // the load fix-up again.
            ++refused;
        } else if (SimUnit* u = e->asUnit()) {
            if (!u->takeCelestialResume(world.now(), s.orbit_states[i], s.orbit_line_sides[i], toSun, anomaly))
                ++refused;
        } else if (!body->restoreMovement(world.now(), s.orbit_states[i], s.orbit_line_sides[i], toSun, anomaly)) {
            // A round: its orbit and flight as the load fix-up made them.
            e->postLoadFixup(world.now());
            ++refused;
        }
    }
    if (refused > 0)
        KY_LOG(Error) << "Sim: " << refused << " of the loaded game's " << s.orbit_units.size()
                      << " records of units and rounds in space name nothing in space or do not fit its recorded "
                         "orbit; those orbits are planned again from where they stand";
    // A planet whose movement came back from its records goes on comparing
    // with the side it last saw; one whose orbit was made again keeps the
    // side it stands on. Each turns on as it turned.
    const size_t planets = std::min({s.orbit_planets.size(), s.planet_line_sides.size(),
                                     s.planet_facings.size() / 4, s.planet_face_targets.size()});
    // The facings hold four floats to a planet and the division rounds down: three planets with 11
    // floats give 11 / 4 = 2, so the third is counted here.
    size_t planetsRefused = s.orbit_planets.size() - planets;
    for (size_t i = 0; i < planets; ++i) {
        SimPlanet* planet = world.getPlanet(s.orbit_planets[i]);
        CelestialBody* body = planet ? planet->getCelestialBody() : nullptr;
        const float* facing = &s.planet_facings[4 * i];
        const uint32_t faced = s.planet_face_targets[i];
        // A planet that faces nothing and a planet that is missing both give null here; the test
        // below tells them apart by `faced` and `body`.
        CelestialBody* faceTarget = faced == kNoUnit || !body ? nullptr : body->mSystem->findBody(int32_t(faced));
        // All the values are checked before the first is written, so a planet takes its record
        // whole or not at all. A planet cannot face itself.
        if (!body || !std::isfinite(s.planet_line_sides[i]) ||
            !std::all_of(facing, facing + 4, [](float f) { return std::isfinite(f); }) ||
            (faced != kNoUnit && (!faceTarget || faceTarget == body))) {
            ++planetsRefused;
            continue;
        }
        if (body->mRestoredFromRecords)
            body->mLineSide = s.planet_line_sides[i];
        body->mFaceDirection = {facing[0], facing[1], facing[2]};
        body->mTurnRate = facing[3];
        body->mFaceTarget = faceTarget;
    }
    if (planetsRefused > 0)
        KY_LOG(Error) << "Sim: " << planetsRefused << " of the loaded game's " << s.orbit_planets.size()
                      << " planet records name no planet in the star system or hold values no planet can have; "
                         "those planets take the side they stand on and turn as the load made them";
}

// Writes two kinds of record from one list of units sorted by id. A recon record is a layer and
// the two ends of a segment, six floats; a sensor record has seven floats and one int for each
// item of the unit's observer set. Items carry no id of their own in the record, so the loaded
// unit must have the same items in the same order.
void writeSensorResume(const SimWorld& world, SimResumeState& s)
{
    std::vector<const SimUnit*> units;
    for (const ky::Ref<SimEntity>& e : world.liveEntities)
        if (const SimUnit* u = e->asUnit())
            units.push_back(u);
    std::sort(units.begin(), units.end(), [](const SimUnit* a, const SimUnit* b) { return a->id() < b->id(); });
    for (const SimUnit* u : units)
        if (const ReconRecord* record = u->reconRecord()) {
            s.recon_units.push_back(u->id());
            s.recon_layers.push_back(uint32_t(record->layer()));
            putVec(s.recon_segments, record->segmentStart());
            putVec(s.recon_segments, record->segmentEnd());
        }
    for (const SimUnit* u : units) {
        const ReconObserverSet* set = u->observerSet();
        if (!set || !set->database() || set->items().empty())
            continue;
        ResumeValues r;
        r.unit = u->id();
        for (const ReconObserverSet::Item& item : set->items()) {
            const ReconObserverItemState* state = set->database()->findItem(item.itemId);
            if (!state)
                break;
            r.floats.insert(r.floats.end(), {state->p0.x, state->p0.y, state->p0.z, state->p1.x, state->p1.y,
                                             state->p1.z, state->radius});
            r.ints.push_back(state->active ? 1 : 0);
        }
        // An item that the database does not know ends the loop early and leaves fewer ints than
        // items. The whole unit is then left out, because the reader matches items by position and
        // has no use for a partial list.
        if (r.ints.size() == set->items().size())
            s.sensors.push_back(std::move(r));
    }
}

// Takes the sensors first and the recon records after them, with a separate count of refusals for
// each. A unit's sensors are either all updated or left where the load put them.
void takeSensorResume(SimWorld& world, const SimResumeState& s)
{
    size_t refused = 0;
    for (const ResumeValues& r : s.sensors) {
        SimUnit* u = world.getUnit(r.unit);
        ReconObserverSet* set = u ? u->observerSet() : nullptr;
        ReconDatabase* db = set ? set->database() : nullptr;
        const size_t n = set ? set->items().size() : 0;
        // Sizes are matched against the set the unit has now: three items need 3 ints and 21
        // floats.
        if (!db || n == 0 || r.ints.size() != n || r.floats.size() != 7 * n || !allFinite(r.floats)) {
            ++refused;
            continue;
        }
        // Every item is checked before the first is updated, so a misfit in the last one cannot
        // leave the others moved. The radius, seventh of an item's floats, may be zero but not
        // negative.
        bool fits = true;
        for (size_t i = 0; i < n; ++i)
            fits = fits && db->findItem(set->items()[i].itemId) && r.floats[7 * i + 6] >= 0 &&
                   (r.ints[i] == 0 || r.ints[i] == 1);
        if (!fits) {
            ++refused;
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            const ReconObserverSet::Item& item = set->items()[i];
            const float* f = &r.floats[7 * i];
            const ky::Vec3<float> p0{f[0], f[1], f[2]}, p1{f[3], f[4], f[5]};
            // Channel, layer and planet come from the loaded item and not from the record, which
            // brings back just the shape's place, its radius and whether it is active.
            const ReconTreeKey key{item.channel, item.layer, set->planetId()};
            // A sphere needs one point, so its saved second point is passed over. Any other shape
            // is updated as a capsule between the two.
            if (item.spec->shape == ReconItemShape::Sphere)
                db->updateSphereItem(*set, item.itemId, key, p0, f[6], r.ints[i] != 0);
            else
                db->updateCapsuleItem(*set, item.itemId, key, p0, p1, f[6], r.ints[i] != 0);
        }
    }
    // If either vector has the wrong length, no recon record is taken and all are counted as
    // refused, unlike the orbit records, which are used as far as the shortest vector goes.
    const size_t records = s.recon_layers.size() == s.recon_units.size() &&
                                   s.recon_segments.size() == 6 * s.recon_units.size()
                               ? s.recon_units.size()
                               : 0;
    size_t recordsRefused = s.recon_units.size() - records;
    for (size_t i = 0; i < records; ++i) {
        SimUnit* u = world.getUnit(s.recon_units[i]);
        ReconRecord* record = u ? u->reconRecord() : nullptr;
        const float* f = &s.recon_segments[6 * i];
        // Mine is taken as the highest layer, so a layer added after it has to move this limit as
        // well.
        if (!record || s.recon_layers[i] > uint32_t(ReconItemLayer::Mine) ||
            !std::all_of(f, f + 6, [](float v) { return std::isfinite(v); })) {
            ++recordsRefused;
            continue;
        }
        record->setLayer(ReconItemLayer(s.recon_layers[i]));
        record->setSegment({f[0], f[1], f[2]}, {f[3], f[4], f[5]});
    }
    if (recordsRefused > 0)
        KY_LOG(Error) << "Sim: " << recordsRefused << " of the loaded game's " << s.recon_units.size()
                      << " recon records name no unit with one or do not fit it; those records take their "
                         "units' layers and places";
    if (refused > 0)
        KY_LOG(Error) << "Sim: " << refused << " of the loaded game's " << s.sensors.size()
                      << " sensor records name no unit with sensors or do not fit its sensors; those sensors "
                         "stand where their units stand";
}

/*
 * Saves the navigation formations of a running game as flat records and rebuilds them in a loaded
 * one. Writing walks each planet's groups, their sub-groups, members, grids and paths, then adds
 * goal-grid places to the agent records already in the resume state. Taking first drops the
 * formations that loading the orders made, then checks each record before building from it, so a
 * bad sub-group costs only itself and a bad group only its own sub-groups. Pointers travel as ids,
 * list positions or spec names, and both directions must agree on the layout of the flat arrays.
 */
#include "sim/world/FormationResume.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "history/OrderHistory.h"
#include "ky/Log.h"
#include "nav/Agent.h"
#include "nav/Formation.h"
#include "nav/FormationGrid.h"
#include "nav/NavWorld.h"
#include "nav/path/Path.h"
#include "nav/path/SearchSpace.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/orders/SimOrder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"

namespace {

using V3 = ky::Vec3<float>;

// Stands for no entity: the order of a group that no order holds, and the unit of a path that
// belongs to a sub-group.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// No grid of a sub-group comes near this many cells: the largest layouts
// are a few cells per member.
constexpr size_t kMostGridCells = size_t(1) << 22;

bool finite(const V3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool allFinite(const std::vector<float>& v)
{
    return std::all_of(v.begin(), v.end(), [](float f) { return std::isfinite(f); });
}

void putVec(std::vector<float>& out, const V3& v) { out.insert(out.end(), {v.x, v.y, v.z}); }

V3 vecAt(const std::vector<float>& v, size_t i) { return {v[i], v[i + 1], v[i + 2]}; }

// The type is compared before the cast, because an id from a record may name an entity of another
// kind.
SimOrder* orderOf(const SimWorld& world, uint32_t id)
{
    SimEntity* e = world.getEntity(id);
    return e && e->type() == OrderHistory::kType ? static_cast<SimOrder*>(e) : nullptr;
}

// The unit spec whose mover spec is `spec`, by a live unit that moves by
// it: its members first, then any.
const UnitSpec* unitSpecMovingBy(const SimWorld& world, const nav::SubGroup& sub, const nav::AgentSpec* spec)
{
    for (const auto& [id, slot] : sub.members)
        if (slot->agent->mSpec == spec)
            if (const SimUnit* u = world.getUnit(id))
                return u->spec();
    for (const ky::Ref<SimEntity>& e : world.liveEntities)
        if (SimUnit* u = e->asUnit(); u && u->navAgent() && u->navAgent()->mSpec == spec)
            return u->spec();
    return nullptr;
}

void writeSubGroup(const SimWorld& world, const nav::SubGroup& sub, const SearchNumbers& numbers,
                   FormationSubGroupResume& r)
{
    r.id = sub.id;
    r.state = sub.state;
    r.flags = sub.flags;
    r.layer = sub.layer;
    // A mover spec has no name of its own here, so it is saved as the id of a unit spec that uses
    // it. The field is left alone when no live unit moves by it, and an empty name loads as no
    // slowest spec.
    if (sub.slowestSpec)
        if (const UnitSpec* spec = unitSpecMovingBy(world, sub, sub.slowestSpec))
            r.slowest_spec = spec->id;
    r.move_type = uint32_t(sub.moveType);
    r.anchor = sub.anchor;
    r.ahead_point = sub.aheadPoint;
    r.right = sub.right;
    r.forward = sub.forward;
    r.up = sub.up;
    r.goal = sub.goal;
    r.remaining = sub.remaining;
    r.extent = sub.extent;
    r.speed = sub.speed;
    r.lookahead = sub.lookahead;
    if (const CollisionMesh* mesh = sub.contact.get()) {
        r.contact_mesh = mesh->mId;
        const std::vector<CollisionTriangle>& t = mesh->mTriangles;
        // The triangle is saved as its position in the mesh's array, which holds only while the
        // pointer lies inside that array; otherwise no position is written.
        if (sub.contactTriangle && !t.empty() && sub.contactTriangle >= t.data() && sub.contactTriangle < t.data() + t.size())
            r.contact_triangle = int32_t(sub.contactTriangle - t.data());
    }
    // Each member adds one entry to the four id, flag, row and size arrays and ten floats to
    // member_values: slot position, lead position and offset at three each, then the speed
    // multiplier. takeSubGroup reads them back by the same offsets, and subGroupFits demands
    // ascending ids, so the order of this walk matters.
    for (const auto& [id, slot] : sub.members) {
        r.members.push_back(id);
        r.member_flags.push_back(slot->flags);
        r.member_rows.push_back(slot->row);
        r.member_size_classes.push_back(slot->sizeClass);
        putVec(r.member_values, slot->slotPosition);
        putVec(r.member_values, slot->leadPosition);
        putVec(r.member_values, slot->offset);
        r.member_values.push_back(slot->speedMultiplier);
    }
    const nav::FormationGrid& g = sub.grid;
    r.grid_kind = g.kind;
    r.grid_size = g.gridSize;
    r.grid_cushion = g.cushion;
    r.grid_columns = g.columns;
    r.grid_rows = g.rows;
    // Three integers and three floats per cell, so cell 4 starts at index 12 in both arrays.
    for (const nav::FormationGrid::Cell& c : g.cells) {
        r.grid_cells.insert(r.grid_cells.end(), {c.column, c.row, int32_t(c.flags)});
        putVec(r.grid_offsets, c.offset);
    }
    // The rows are joined end to end with their lengths kept apart. Rows of 2, 0 and 3 values give
    // counts 2, 0, 3 and five values, and the empty row survives.
    for (const std::vector<int32_t>& runs : g.rowRuns) {
        r.grid_run_counts.push_back(uint32_t(runs.size()));
        r.grid_runs.insert(r.grid_runs.end(), runs.begin(), runs.end());
    }
    // The path is a list of none or one. Whether it still waits on its search is saved as well, so
    // that takeKeptPath can put it back among the requesters.
    if (const nav::Path* p = sub.path.get()) {
        NavAgentResume& path = r.path.emplace_back();
        path.unit = kNone;
        writePathResume(sub.world(), p, &numbers, path);
        r.path_requester = p->searchSpace && p->searchSpace->requesters.contains(const_cast<nav::Path*>(p));
    }
}

void writeGroup(const SimWorld& world, uint32_t planet, const nav::Group& g, uint32_t order,
                const SearchNumbers& numbers, FormationGroupResume& r)
{
    r.planet = planet;
    r.order = order;
    r.target = g.target;
    r.next_sub_group_id = g.nextSubGroupId;
    r.sub_group_count = g.subGroupCount;
    for (const ky::Vec2<float>& a : g.shapeAngles)
        r.shape_angles.insert(r.shape_angles.end(), {a.x, a.y});
    for (const V3& p : g.shapePoints)
        putVec(r.shape_points, p);
    r.target_position = g.targetPosition;
    r.target_orientation = g.targetOrientation;
    r.shape_bounds.assign(std::begin(g.shapeBounds), std::end(g.shapeBounds));
    r.shape_length = g.shapeLength;
    r.shape_flags = g.shapeFlags;
    // The merge cursor points at a sub-group, so it is saved as that sub-group's place in the
    // list; on loading, -1 stands for none.
    int32_t index = 0;
    for (const ky::DListItem<nav::SubGroup>* n = g.subGroups.nextItem(); n != &g.subGroups; n = n->nextItem(), ++index) {
        const nav::SubGroup& sub = *n->item();
        if (&sub == g.mergeCursor)
            r.merge_cursor = index;
        writeSubGroup(world, sub, numbers, r.sub_groups.emplace_back());
    }
}

// The goal-grid entry of every agent of `nav` with one, onto its record.
void writeGoalGrid(const nav::NavWorld& nav, const std::map<uint32_t, NavAgentResume*>& records)
{
    // An agent's rank is its goal's place in the world's goal list, counted from 0. It is saved
    // beside the cell because the cell alone would not tell the order in which takeGoalGrid has to
    // file the goals again.
    std::unordered_map<const nav::AgentGoal*, int32_t> ranks;
    int32_t rank = 0;
    const ky::DListItem<nav::AgentGoal>& head = nav.state->goalGridAgents;
    for (const ky::DListItem<nav::AgentGoal>* n = head.nextItem(); n != &head; n = n->nextItem())
        ranks[n->item()] = rank++;
    if (ranks.empty())
        return;
    for (const auto& [id, agent] : nav.state->agents) {
        const ky::HGrid::Object* entry = agent->mGoalGridEntry;
        const auto rankIt = ranks.find(&agent->mGoal);
        const auto record = records.find(id);
        // An agent needs a grid entry, a place in the list and an agent record; with one of them
        // lacking, its goal_grid stays empty, which takeGoalGrid reads as not filed.
        if (!entry || rankIt == ranks.end() || record == records.end())
            continue;
        record->second->goal_grid = {entry->cellX, entry->cellY, entry->cellZ, int32_t(entry->level), rankIt->second};
    }
}

}  // namespace

void writeFormationResume(const SimWorld& world, const SearchNumbers& numbers, SimResumeState& s)
{
    // A group does not name its order here, so the link is turned round once up front instead of
    // searching the entities for each group.
    std::map<const nav::Group*, uint32_t> holders;
    for (const ky::Ref<SimEntity>& e : world.liveEntities)
        if (e->type() == OrderHistory::kType)
            if (const nav::Group* g = static_cast<const SimOrder&>(*e).navGroup())
                holders[g] = e->id();
    // Points into s.agents, so the agent records must be complete before this call and the vector
    // must not grow while the map is in use.
    std::map<uint32_t, NavAgentResume*> records;
    for (NavAgentResume& r : s.agents)
        records[r.unit] = &r;
    for (const ky::Ref<SimPlanet>& planet : world.planets) {
        const nav::NavWorld* nav = planet->navWorld();
        if (!nav || !nav->state)
            continue;
        // Noted even for a planet without groups: the load then knows that none is the recorded
        // state and drops whatever its orders made there.
        s.formations_kept.push_back(planet->id());
        const ky::DListItem<nav::Group, nav::NavWorld>& head = nav->state->groups;
        for (const ky::DListItem<nav::Group, nav::NavWorld>* n = head.nextItem(); n != &head; n = n->nextItem()) {
            const nav::Group& g = *n->item();
            const auto holder = holders.find(&g);
            writeGroup(world, planet->id(), g, holder != holders.end() ? holder->second : kNone, numbers,
                       s.formations.emplace_back());
        }
        writeGoalGrid(*nav, records);
    }
}

namespace {

// What one pass over the records shares: the world, the searches already restored, and the running
// count of refusals for the final log line.
struct FormationLoad {
    SimWorld& world;
    const std::map<const nav::NavWorld*, RestoredSearches>& searches;
    size_t refused = 0;  // group and sub-group records
};

// The mover spec of the unit spec named, as the units that move by it hold it.
const nav::AgentSpec* moverSpecNamed(SimWorld& world, const std::string& path)
{
    // Live units come first so that the pointer is the very one their agents carry;
    // unitSpecMovingBy compares mover specs by address. The library is asked only when no live
    // unit has the spec.
    for (const ky::Ref<SimEntity>& e : world.liveEntities)
        if (SimUnit* u = e->asUnit(); u && u->spec()->id == path && u->spec()->navigation)
            return u->spec()->navigation;
    const UnitSpec* spec = world.services ? loadUnitSpec(*world.services->specLib, path, "a loaded formation") : nullptr;
    return spec ? spec->navigation : nullptr;
}

// Judges the record by itself, before a unit is looked up or anything is allocated. The narrowing
// casts and the index arithmetic in takeSubGroup rely on these limits: three members, for example,
// need exactly 30 member values.
bool subGroupFits(const FormationSubGroupResume& r)
{
    const size_t n = r.members.size();
    if (r.state > nav::SubGroup::Settled || r.flags > 0xFF || r.move_type > uint32_t(MoveType::Orbital) ||
        r.grid_kind > nav::FormationGrid::Shaped || r.path.size() > 1 || r.member_flags.size() != n ||
        r.member_rows.size() != n || r.member_size_classes.size() != n || r.member_values.size() != 10 * n)
        return false;
    for (const V3& v : {r.anchor, r.ahead_point, r.right, r.forward, r.up, r.goal})
        if (!finite(v))
            return false;
    for (float f : {r.remaining, r.extent, r.speed, r.lookahead, r.grid_size, r.grid_cushion})
        if (!std::isfinite(f))
            return false;
    if (!allFinite(r.member_values) || !allFinite(r.grid_offsets))
        return false;
    // Strictly ascending ids also rule out duplicates, which would give one agent two slots.
    for (size_t i = 0; i < n; ++i)
        if (r.member_flags[i] > 0xFF || r.member_size_classes[i] > 6 || (i > 0 && r.members[i] <= r.members[i - 1]))
            return false;
    // The division drops a remainder, so that is tested separately. The rows times columns product
    // below is taken in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and match an empty cell
    // list.
    const size_t cells = r.grid_cells.size() / 3;
    if (r.grid_cells.size() % 3 != 0 || r.grid_offsets.size() != 3 * cells || cells > kMostGridCells ||
        r.grid_run_counts.size() > kMostGridCells)
        return false;
    // The slot walks index the cells by row and column: every cell lies
    // inside its grid, which holds them all.
    if (uint64_t(r.grid_rows) * r.grid_columns != cells)
        return false;
    // A matching total does not make the coordinates valid, so each cell is tested as well: in a
    // grid of 4 columns, column 3 passes and column 4 does not.
    for (size_t i = 0; i < cells; ++i) {
        const int32_t* c = &r.grid_cells[3 * i];
        if (c[0] < 0 || uint32_t(c[0]) >= r.grid_columns || c[1] < 0 || uint32_t(c[1]) >= r.grid_rows || c[2] < 0 ||
            c[2] > 0xFF)
            return false;
    }
    // Summed in 64 bits so that large counts cannot wrap round to the right total. The equality is
    // what keeps the iterators in takeSubGroup inside grid_runs.
    uint64_t runs = 0;
    for (uint32_t c : r.grid_run_counts)
        runs += c;
    return runs == r.grid_runs.size();
}

// The sub-group of the record in `group`, or null (nothing changed) when
// its values cannot be one of this world's.
nav::SubGroup* takeSubGroup(FormationLoad& load, nav::Group& group, const FormationSubGroupResume& r)
{
    nav::NavWorld& nav = *group.world;
    if (!subGroupFits(r))
        return nullptr;
    // Everything that can fail is resolved into locals first; the group and its agents are touched
    // only after the last check.
    std::vector<nav::Agent*> agents;
    for (uint32_t id : r.members) {
        SimUnit* u = load.world.getUnit(id);
        nav::Agent* a = u ? u->navAgent() : nullptr;
        // An agent of another world, or one already in a sub-group, refuses the whole record. When
        // two records claim the same unit, the one taken first keeps it.
        if (!a || a->mWorld != &nav || a->mSubGroup)
            return nullptr;
        agents.push_back(a);
    }
    const nav::AgentSpec* slowest = nullptr;
    if (!r.slowest_spec.empty() && !(slowest = moverSpecNamed(load.world, r.slowest_spec)))
        return nullptr;
    ky::Ref<CollisionMesh> contact;
    const CollisionTriangle* triangle = nullptr;
    // -1 stands for no mesh and no triangle. A triangle without a mesh is refused, since the index
    // means nothing alone.
    if (r.contact_mesh != -1) {
        const PhysicsWorld* physics = nav.state->physicsWorld;
        contact = physics && physics->collisionGeometry ? physics->collisionGeometry->meshWithId(r.contact_mesh) : nullptr;
        if (!contact)
            return nullptr;
        if (r.contact_triangle != -1) {
            if (r.contact_triangle < 0 || size_t(r.contact_triangle) >= contact->mTriangles.size())
                return nullptr;
            triangle = &contact->mTriangles[size_t(r.contact_triangle)];
        }
    } else if (r.contact_triangle != -1) {
        return nullptr;
    }
    // The path last: a kept one joins its search's requesters.
    ky::Ref<nav::Path> path;
    if (!r.path.empty()) {
        const auto found = load.searches.find(&nav);
        path = takeKeptPath(load.world, nav, r.path[0], found != load.searches.end() ? &found->second : nullptr,
                            r.path_requester);
        if (!path)
            return nullptr;
    }

    // Linked before the list head, which is the end of the list, so the sub-groups keep the order
    // of their records. The constructor draws an id from the group, which the recorded one
    // replaces.
    auto* sub = new nav::SubGroup(group);
    sub->insertBefore(&group.subGroups);
    sub->id = r.id;
    sub->state = uint8_t(r.state);
    sub->flags = uint8_t(r.flags);
    sub->layer = r.layer;
    sub->slowestSpec = slowest;
    sub->moveType = MoveType(r.move_type);
    sub->anchor = r.anchor;
    sub->aheadPoint = r.ahead_point;
    sub->right = r.right;
    sub->forward = r.forward;
    sub->up = r.up;
    sub->goal = r.goal;
    sub->remaining = r.remaining;
    sub->extent = r.extent;
    sub->speed = r.speed;
    sub->lookahead = r.lookahead;
    sub->path = path;
    sub->contact = contact;
    sub->contactTriangle = triangle;
    // The agent gets a plain pointer to its slot while the sub-group's member map owns it. Moving
    // the unique_ptr into the map does not move the slot, so the pointer set just before stays
    // good.
    for (size_t i = 0; i < agents.size(); ++i) {
        auto slot = std::make_unique<nav::FormationSlot>();
        const float* v = &r.member_values[10 * i];
        slot->flags = uint8_t(r.member_flags[i]);
        slot->agent = agents[i];
        slot->slotPosition = {v[0], v[1], v[2]};
        slot->leadPosition = {v[3], v[4], v[5]};
        slot->row = r.member_rows[i];
        slot->sizeClass = uint8_t(r.member_size_classes[i]);
        slot->offset = {v[6], v[7], v[8]};
        slot->speedMultiplier = v[9];
        agents[i]->mSubGroup = sub;
        agents[i]->mFormationSlot = slot.get();
        sub->members[r.members[i]] = std::move(slot);
    }
    nav::FormationGrid& g = sub->grid;
    g.kind = uint8_t(r.grid_kind);
    g.gridSize = r.grid_size;
    g.cushion = r.grid_cushion;
    g.columns = r.grid_columns;
    g.rows = r.grid_rows;
    g.cells.resize(r.grid_cells.size() / 3);
    for (size_t i = 0; i < g.cells.size(); ++i)
        g.cells[i] = {r.grid_cells[3 * i], r.grid_cells[3 * i + 1], vecAt(r.grid_offsets, 3 * i),
                      uint8_t(r.grid_cells[3 * i + 2])};
    // Start of the current row in grid_runs: counts 2, 0, 3 cut it at 0 to 2, 2 to 2 and 2 to 5.
    size_t at = 0;
    for (uint32_t count : r.grid_run_counts) {
        g.rowRuns.emplace_back(r.grid_runs.begin() + ptrdiff_t(at), r.grid_runs.begin() + ptrdiff_t(at + count));
        at += count;
    }
    return sub;
}

bool groupFits(const FormationGroupResume& r)
{
    // Points take three floats and angles two, and there is one angle pair per point: four points
    // give 12 and 8 values, and 8 * 3 equals 12 * 2.
    return finite(r.target) && finite(r.target_position) && std::isfinite(r.target_orientation.x) &&
           std::isfinite(r.target_orientation.y) && std::isfinite(r.target_orientation.z) &&
           std::isfinite(r.target_orientation.w) && std::isfinite(r.shape_length) && allFinite(r.shape_angles) &&
           allFinite(r.shape_points) && allFinite(r.shape_bounds) && r.shape_bounds.size() == 4 &&
           r.shape_points.size() % 3 == 0 && r.shape_angles.size() * 3 == r.shape_points.size() * 2 &&
           r.shape_flags <= 0xFF && r.merge_cursor >= -1 && r.merge_cursor < int32_t(r.sub_groups.size()) &&
           r.sub_group_count >= 0;
}

// Every formation the load's orders made on a world the record keeps goes,
// its members out of it and each order without its group; the groups are
// handed back by order, to be used again.
std::map<SimOrder*, ky::Ref<nav::Group>> dropLoadedFormations(SimWorld& world, const std::set<nav::NavWorld*>& kept)
{
    // Holds a reference to each group while its sub-groups go and it leaves the world's list.
    // Groups that an order holds live on through the returned map; the others end with this
    // function.
    std::vector<ky::Ref<nav::Group>> dropped;
    for (nav::NavWorld* nav : kept)
        while (!nav->state->groups.empty()) {
            nav::Group* g = nav->state->groups.nextItem()->item();
            dropped.emplace_back(g);
            while (!g->subGroups.empty()) {
                // The count is lowered by hand for each sub-group, so a group that is used again
                // starts from a matching number.
                --g->subGroupCount;
                g->destroySubGroup(g->subGroups.nextItem()->item());
            }
            g->ky::DListItem<nav::Group, nav::NavWorld>::unlink();
        }
    std::map<SimOrder*, ky::Ref<nav::Group>> byOrder;
    for (const ky::Ref<SimEntity>& e : world.liveEntities)
        if (e->type() == OrderHistory::kType) {
            auto* order = static_cast<SimOrder*>(e.get());
            if (order->navGroup() && kept.contains(order->navGroup()->world))
                byOrder[order] = order->takeNavGroup(nullptr);
        }
    return byOrder;
}

// The group of the record, linked at the end of its world's list and held
// by its order; false (nothing changed) when the record cannot be one of
// the world's groups.
bool takeGroup(FormationLoad& load, nav::NavWorld& nav, const FormationGroupResume& r,
               std::map<SimOrder*, ky::Ref<nav::Group>>& byOrder, std::vector<ky::Ref<nav::Group>>& taken)
{
    SimOrder* order = nullptr;
    ky::Ref<nav::Group> group;
    if (r.order != kNone) {
        // Orders on the kept worlds gave up their groups in dropLoadedFormations, so one that has
        // a group here got it from an earlier record, or its group is on a world not being
        // restored.
        order = orderOf(load.world, r.order);
        // An order holds one group, of the world its units joined it on.
        if (!order || order->navGroup())
            return false;
        if (auto it = byOrder.find(order); it != byOrder.end()) {
            if (it->second->world != &nav)
                return false;
            group = it->second;
        }
    }
    // The last check that can refuse the group; from here on it is changed, and a bad sub-group is
    // merely left out.
    if (!groupFits(r))
        return false;
    if (!group)
        group = ky::Ref<nav::Group>(new nav::Group(nav, r.target));
    nav::Group& g = *group;
    g.target = r.target;
    g.shapeAngles.clear();
    for (size_t i = 0; i + 1 < r.shape_angles.size(); i += 2)
        g.shapeAngles.push_back({r.shape_angles[i], r.shape_angles[i + 1]});
    g.shapePoints.clear();
    for (size_t i = 0; i + 2 < r.shape_points.size(); i += 3)
        g.shapePoints.push_back(vecAt(r.shape_points, i));
    g.targetPosition = r.target_position;
    g.targetOrientation = r.target_orientation;
    std::copy(r.shape_bounds.begin(), r.shape_bounds.end(), g.shapeBounds);
    g.shapeLength = r.shape_length;
    g.shapeFlags = uint8_t(r.shape_flags);
    // A group that is used again may still point at a sub-group destroyed with the load's
    // formations. The cursor is set again only if the recorded sub-group is taken.
    g.mergeCursor = nullptr;
    int32_t lost = 0;
    for (size_t i = 0; i < r.sub_groups.size(); ++i) {
        nav::SubGroup* sub = takeSubGroup(load, g, r.sub_groups[i]);
        if (!sub) {
            ++lost;
            ++load.refused;
        } else if (int32_t(i) == r.merge_cursor) {
            g.mergeCursor = sub;
        }
    }
    // The recorded count less the refused sub-groups: a count of 3 with one lost becomes 2. It
    // never goes below zero.
    g.subGroupCount = std::max(0, r.sub_group_count - lost);
    // After the sub-groups, whose construction draws ids.
    g.nextSubGroupId = r.next_sub_group_id;
    // The order takes hold of its group, which also makes a later record naming the same order
    // fail.
    if (order)
        order->takeNavGroup(group);
    g.linkIntoWorld();
    taken.push_back(group);
    return true;
}

void takeFormations(SimWorld& world, const SimResumeState& s,
                    const std::map<const nav::NavWorld*, RestoredSearches>& searches)
{
    std::set<nav::NavWorld*> kept;
    for (uint32_t id : s.formations_kept)
        if (SimPlanet* planet = world.getPlanet(id); planet && planet->navWorld() && planet->navWorld()->state)
            kept.insert(planet->navWorld());
    // With no planet listed there is nothing to restore from, so the formations the orders made
    // are kept and only counted for the log.
    if (s.formations_kept.empty()) {
        size_t made = 0;
        for (const ky::Ref<SimPlanet>& planet : world.planets)
            if (const nav::NavWorld* nav = planet->navWorld(); nav && nav->state) {
                const auto& head = nav->state->groups;
                for (const auto* n = head.nextItem(); n != &head; n = n->nextItem())
                    ++made;
            }
        if (made > 0)
            KY_LOG(Info) << "Sim: the loaded game holds no formation records; its " << made
                         << " formations plan again from where their members stand";
        return;
    }
    // Must come before the first record is taken: takeSubGroup refuses agents that are still in a
    // sub-group, and takeGroup refuses orders that still hold a group.
    std::map<SimOrder*, ky::Ref<nav::Group>> byOrder = dropLoadedFormations(world, kept);
    FormationLoad load{world, searches};
    std::vector<ky::Ref<nav::Group>> taken;  // groups no order holds live by their sub-groups
    size_t records = 0;
    for (const FormationGroupResume& r : s.formations) {
        // A group counts as one record plus one per sub-group. With three sub-groups, one bad one
        // makes 1 refused of 4, while a refused group makes 4 of 4.
        records += 1 + r.sub_groups.size();
        SimPlanet* planet = world.getPlanet(r.planet);
        nav::NavWorld* nav = planet ? planet->navWorld() : nullptr;
        if (!nav || !kept.contains(nav) || !takeGroup(load, *nav, r, byOrder, taken))
            load.refused += 1 + r.sub_groups.size();
    }
    if (load.refused > 0)
        KY_LOG(Error) << "Sim: " << load.refused << " of the loaded game's " << records
                      << " formation records name no navigation world, order or member or do not fit them; their "
                         "members move on their own";
}

void takeGoalGrid(SimWorld& world, const SimResumeState& s)
{
    // A goal to be filed; `cell` points into the resume state's own record, which stays unchanged
    // throughout.
    struct Filed {
        int32_t rank;
        nav::Agent* agent;
        const std::vector<int32_t>* cell;
    };
    std::map<nav::NavWorld*, std::vector<Filed>> byWorld;
    size_t refused = 0, filed = 0;
    for (const NavAgentResume& r : s.agents) {
        // An empty list means the goal was not filed when the game was saved, so it counts neither
        // as filed nor as refused.
        if (r.goal_grid.empty())
            continue;
        ++filed;
        SimUnit* u = world.getUnit(r.unit);
        nav::Agent* a = u ? u->navAgent() : nullptr;
        // A usable entry has five values, three cell coordinates, the level and the rank, and the
        // rank cannot be negative.
        if (!a || r.goal_grid.size() != 5 || r.goal_grid[4] < 0) {
            ++refused;
            continue;
        }
        byWorld[a->mWorld].push_back({r.goal_grid[4], a, &r.goal_grid});
    }
    for (auto& [nav, entries] : byWorld) {
        // The load's own moves filed nothing yet; the saved entries take
        // the list whole.
        for (const auto& [id, agent] : nav->state->agents)
            nav::removeFromGoalGrid(*agent);
        // The records come in agent order, so they are sorted to file the goals in the order
        // writeGoalGrid counted them; equal ranks keep their record order.
        std::stable_sort(entries.begin(), entries.end(), [](const Filed& a, const Filed& b) { return a.rank < b.rank; });
        for (const Filed& f : entries) {
            const std::vector<int32_t>& c = *f.cell;
            if (!nav->restoreGoalGridEntry(*f.agent, c[0], c[1], c[2], c[3]))
                ++refused;
        }
    }
    if (refused > 0)
        KY_LOG(Error) << "Sim: " << refused << " of the loaded game's " << filed
                      << " goal-grid entries name no agent or cell a goal can be filed under; those goals are filed "
                         "again as their fliers near them";
}

}  // namespace

// The goal grid is restored even when takeFormations returns early for want of formation records,
// since its entries come from the agent records.
void takeFormationResume(SimWorld& world, const SimResumeState& s,
                         const std::map<const nav::NavWorld*, RestoredSearches>& searches)
{
    takeFormations(world, s, searches);
    takeGoalGrid(world, s);
}

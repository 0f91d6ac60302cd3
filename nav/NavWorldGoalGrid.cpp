// Goal spreading of flying agents. A fleet sent to one point would hover on
// top of itself; instead every air or orbital agent that nears or reaches a
// plain position goal files that goal in the world's goal grid, and each
// tick the goal-collision step pushes apart goals that overlap (two body
// radii plus twice goal_collision_cushion), half each way, and marks them.
// A hovering agent whose goal was pushed flies on to the new spot; repeated
// over a few ticks the goals settle into a spread-out cluster.
//
// Cost: nothing while the grid is empty (no flying agent holds a goal in
// it), and otherwise one walk of the grid's cells and their candidate pairs.
#include <algorithm>
#include <cmath>

#include "ky/Probe.h"
#include "nav/Agent.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"

namespace nav {

using V3 = ky::Vec3<float>;

namespace {

bool onAirOrOrbitalLayer(const DynamicObj& b) { return b.worldLayer >= WL_Air && b.worldLayer <= WL_Orbital; }

}  // namespace

void NavWorld::updateGoalGridEntry(Agent& agent)
{
    NavWorldState& s = *state;
    const float r = agent.body().radius + s.spec->goal_collision_cushion;
    if (agent.mGoalGridEntry)
        s.goalGrid.change(agent.mGoalGridEntry, agent.mGoal.position, r);
    else
        agent.mGoalGridEntry = s.goalGrid.insert(agent.mGoal.position, r, &agent);
    agent.mGoal.unlink();
    agent.mGoal.insertBefore(s.goalGridAgents.nextItem());
}

bool NavWorld::restoreGoalGridEntry(Agent& agent, int32_t x, int32_t y, int32_t z, int32_t level)
{
    removeFromGoalGrid(agent);
    // A cell's centre and a radius of its level file the goal there; far
    // cells whose centres floats cannot hold are no goal's.
    constexpr int32_t kFarthest = 1 << 22;
    if (level < 0 || level >= ky::HGrid::kLevels)
        return false;
    for (int32_t c : {x, y, z})
        if (c <= -kFarthest || c >= kFarthest)
            return false;
    const float size = float(1 << level);
    const V3 centre{(float(x) + 0.5f) * size, (float(y) + 0.5f) * size, (float(z) + 0.5f) * size};
    const float radius = level == 0 ? 0.0f : 0.375f * size;
    NavWorldState& s = *state;
    ky::HGrid::Object* entry = s.goalGrid.insert(centre, radius, &agent);
    if (entry->level != level || entry->cellX != x || entry->cellY != y || entry->cellZ != z) {
        s.goalGrid.remove(entry);
        return false;
    }
    agent.mGoalGridEntry = entry;
    agent.mGoal.insertBefore(&s.goalGridAgents);
    return true;
}

void removeFromGoalGrid(Agent& agent)
{
    if (agent.mGoalGridEntry) {
        agent.mWorld->state->goalGrid.remove(agent.mGoalGridEntry);
        agent.mGoalGridEntry = nullptr;
    }
    agent.mGoal.unlink();
}

void NavWorld::updateGoalCollisions()
{
    static const uint32_t zone = probe::registerZoneName("nav::NavWorld::tick Update Goal Collisions");
    probe::ScopedZone scope(zone);
    NavWorldState& s = *state;
    if (s.goalGrid.bucketCount() == 0)
        return;
    std::vector<std::pair<void*, void*>>& pairs = s.goalPairs;
    pairs.clear();
    s.goalGrid.collectPairs(pairs);
    auto agentOf = [](void* p) { return static_cast<Agent*>(p); };
    const float c = s.spec->goal_collision_cushion;
    auto overlapping = [&](const std::pair<void*, void*>& p) {
        const Agent& a = *agentOf(p.first);
        const Agent& b = *agentOf(p.second);
        const float reach = a.body().radius + b.body().radius + 2 * c;
        return ky::lengthSquared(a.mGoal.position - b.mGoal.position) <= reach * reach;
    };
    // Goals that have spread out leave only candidates in neighbouring
    // cells: one pass finds that nothing needs ordering or pushing.
    if (std::none_of(pairs.begin(), pairs.end(), overlapping))
        return;
    // The grid hands its pairs out in the order of its cell hash map. Each
    // push moves goals the later pairs read, so the pairs are put in id
    // order (lower id first in each) to make the outcome a function of the
    // agents alone, not of how the grid's table grew.
    for (auto& [a, b] : pairs)
        if (agentOf(a)->mId > agentOf(b)->mId)
            std::swap(a, b);
    std::sort(pairs.begin(), pairs.end(), [&](const auto& x, const auto& y) {
        const uint32_t xa = agentOf(x.first)->mId, ya = agentOf(y.first)->mId;
        return xa != ya ? xa < ya : agentOf(x.second)->mId < agentOf(y.second)->mId;
    });

    for (const auto& [pa, pb] : pairs) {
        Agent& a = *agentOf(pa);
        Agent& b = *agentOf(pb);
        const V3 d = a.mGoal.position - b.mGoal.position;
        const float reach = a.body().radius + b.body().radius + 2 * c;
        const float d2 = ky::lengthSquared(d);
        if (!(d2 <= reach * reach))
            continue;
        V3 n;
        float overlap;
        if (d2 > 0.001f) {
            const float h = std::sqrt(d2);
            n = d / h;
            overlap = reach - h;
        } else {
            // One point: no direction between them, so A steps back the way
            // it came and B forward.
            n = -a.mHeading;
            overlap = reach;
        }
        V3 offset = n * ((overlap + 0.001f) * 0.5f);
        if (onAirOrOrbitalLayer(a.body())) {
            const V3 up = a.body().up;
            offset = offset - up * ky::dot(offset, up);
        }
        a.mGoal.position = a.mGoal.position + offset;
        b.mGoal.position = b.mGoal.position - offset;
        a.mGoal.flags |= AgentGoal::kMovedByCollision;
        b.mGoal.flags |= AgentGoal::kMovedByCollision;
        for (Agent* x : {&a, &b})
            if (onAirOrOrbitalLayer(x->body()))
                x->mGoal.refresh(*this, x->body().worldLayer);
    }
}

}  // namespace nav

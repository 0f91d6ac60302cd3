// Groups and sub-groups: joining and leaving, the merge pass, the
// movement-type vote, planning a sub-group's trip and re-layout, and the
// group's per-tick state machine. The anchor and slot motion is in
// FormationMotion.cpp, the grid in FormationGrid.cpp.
#include "nav/Formation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "ky/Log.h"
#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/path/Path.h"
#include "nav/path/SearchSpace.h"
#include "nav/path/Voxel.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"

namespace nav {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

namespace {

V3 positionOf(const Agent& a) { return a.body().getSurfacePosition(); }

bool hasSetGoal(const Agent& a) { return a.mGoal.flags & AgentGoal::kSet; }

// The point an agent's goal aims at: its live target agent, else its goal.
V3 goalTargetOf(const Agent& a)
{
    if (Agent* t = a.mGoal.liveTarget())
        return t->body().getSurfacePosition();
    return a.mGoal.position;
}

float mergeRadius(const NavWorld& w) { return w.state->spec->formation_sub_group_merge_radius; }

float lowestGroundRadius(const NavWorld& w)
{
    const PhysicsWorld* p = w.state->physicsWorld;
    return p ? p->minGroundRadius : 0.0f;
}

}  // namespace

// Estimates 1/sqrt(x) from the float's bits: the shift and subtraction roughly halve and negate
// the exponent, and one Newton step refines the guess. For x = 4 the guess 0.483 becomes 0.4992.
// Meant for positive x; 0 gives a huge finite number, not infinity.
float approxInverseSqrt(float x)
{
    const uint32_t bits = 0x5f3759dfu - (std::bit_cast<uint32_t>(x) >> 1);
    const float y = std::bit_cast<float>(bits);
    return y * (1.5f - 0.5f * x * y * y);
}

// `out` is written only on success. a and b are copies, so a caller may pass one variable as both
// out and a, as voteForMoveType() does.
bool combineMoveTypes(MoveType& out, MoveType a, MoveType b)
{
    if (a == b) {
        out = a;
        return true;
    }
    struct Pair {
        MoveType a, b, combined;
    };
    static constexpr Pair kPairs[] = {
        {MoveType::LandSmall, MoveType::Amphibious, MoveType::LandSmall},
        {MoveType::LandSmall, MoveType::Hover, MoveType::LandSmall},
        {MoveType::Amphibious, MoveType::Hover, MoveType::Amphibious},
        {MoveType::Deepwater, MoveType::Underwater, MoveType::Deepwater},
        {MoveType::Air, MoveType::Orbital, MoveType::Air},
    };
    for (const Pair& p : kPairs) {
        if ((p.a == a && p.b == b) || (p.a == b && p.b == a)) {
            out = p.combined;
            return true;
        }
    }
    return false;
}

bool moveTypesCompatible(MoveType a, MoveType b)
{
    MoveType unused;
    return combineMoveTypes(unused, a, b);
}

// --- SlotMap ---

SlotMap::iterator SlotMap::find(uint32_t id)
{
    // A binary search, so entries must stay sorted by id; operator[] inserts at the place that
    // keeps them so.
    auto it = std::lower_bound(entries.begin(), entries.end(), id,
                               [](const Entry& e, uint32_t key) { return e.first < key; });
    return it != entries.end() && it->first == id ? it : entries.end();
}

SlotMap::const_iterator SlotMap::find(uint32_t id) const
{
    auto it = std::lower_bound(entries.begin(), entries.end(), id,
                               [](const Entry& e, uint32_t key) { return e.first < key; });
    return it != entries.end() && it->first == id ? it : entries.end();
}

// A new id gets a null slot that the caller must fill at once, since walks over the members
// dereference it untested. Inserting may move the entries but not the FormationSlot objects they
// own, so the agents' mFormationSlot pointers stay valid.
std::unique_ptr<FormationSlot>& SlotMap::operator[](uint32_t id)
{
    auto it = std::lower_bound(entries.begin(), entries.end(), id,
                               [](const Entry& e, uint32_t key) { return e.first < key; });
    if (it == entries.end() || it->first != id)
        it = entries.insert(it, Entry{id, nullptr});
    return it->second;
}

// --- Group ---

Group::Group(NavWorld& w, const V3& t) : target(t), world(&w) {}

Group::~Group()
{
    // Sub-groups hold references, so none is left unless the world tears
    // down; free them all the same rather than leave agents pointing here.
    while (!subGroups.empty())
        destroySubGroup(subGroups.nextItem()->item());
    ky::DListItem<Group, NavWorld>::unlink();
}

void Group::linkIntoWorld()
{
    if (!ky::DListItem<Group, NavWorld>::isLinked())
        insertBefore(&world->state->groups);
}

// Leaves subGroupCount alone; removeAgent() and mergeSubGroups() lower it before they call this.
// Once the sub-group is deleted this group may be gone too, so no member may be touched after
// that.
void Group::destroySubGroup(SubGroup* sub)
{
    if (mergeCursor == sub)
        mergeCursor = nullptr;
    // Unlinked before the destructor drops its reference to this group,
    // which may be the last one.
    sub->unlink();
    delete sub;
}

SubGroup* Group::addAgent(Agent& agent)
{
    float bias = 0;
    if (SubGroup* current = agent.mSubGroup) {
        if (current->group.get() == this)
            return current;
        // Read before removeAgent(), which may destroy the old sub-group. The bias lowers all
        // scores alike, so it does not change which sub-group wins, only how easily the winner
        // passes the merge radius.
        bias = 2 * current->extent;
        current->group->removeAgent(agent);
    }
    const V3 p = positionOf(agent);
    SubGroup* best = nullptr;
    float bestScore = std::numeric_limits<float>::infinity();
    forEachSubGroup([&](SubGroup& sub) {
        for (const auto& [id, slot] : sub.members)
            if (!moveTypesCompatible(slot->agent->mMoveType, agent.mMoveType))
                return;
        // At distance 50 from a sub-group of extent 10, an agent coming from one of extent 5
        // scores 50 - 10 - 20 = 20.
        const float score = ky::length(sub.anchor - p) - bias - 2 * sub.extent;
        if (score < bestScore) {
            bestScore = score;
            best = &sub;
        }
    });
    if (!best || bestScore > mergeRadius(*world)) {
        best = new SubGroup(*this);
        best->insertBefore(&subGroups);
        ++subGroupCount;
    }
    if (best->members.empty()) {
        best->anchor = p;
        best->moveType = agent.mMoveType;
    } else if (!moveTypesCompatible(agent.mMoveType, best->moveType)) {
        // By now the agent has left its former sub-group, so nullptr means that it belongs to
        // none.
        return nullptr;
    }
    auto slot = std::make_unique<FormationSlot>();
    slot->agent = &agent;
    agent.mSubGroup = best;
    agent.mFormationSlot = slot.get();
    best->members[agent.mId] = std::move(slot);
    best->flags |= SubGroup::kMembersChanged;
    // update() does nothing for a settled sub-group, so the re-layout requested above would not
    // run without this.
    if (best->state == SubGroup::Settled)
        best->state = SubGroup::Arrived;
    if (!mergeCursor)
        mergeCursor = best;
    return best;
}

// Returns true for an agent that is in no sub-group, and false if it belongs to another group or
// no slot of its own is found under its id. A sub-group left empty is destroyed.
bool Group::removeAgent(Agent& agent)
{
    SubGroup* sub = agent.mSubGroup;
    if (!sub)
        return true;
    if (sub->group.get() != this) {
        KY_LOG(Error) << "nav: Agent[" << agent.mId << "] is removed from a group it is not a member of";
        return false;
    }
    // The last sub-group may hold the last reference to this group.
    ky::Ref<Group> keep(this);
    bool result = false;
    auto it = sub->members.find(agent.mId);
    if (it != sub->members.end() && it->second->agent == &agent) {
        agent.mSubGroup = nullptr;
        agent.mFormationSlot = nullptr;
        sub->members.erase(it);
        result = true;
    }
    if (sub->members.empty()) {
        --subGroupCount;
        mergeCursor = nullptr;
        destroySubGroup(sub);
    } else if (sub->state == SubGroup::Plan || sub->state == SubGroup::Travel) {
        sub->flags |= SubGroup::kMembersChanged;
    }
    return result;
}

void Group::setFormationShape(const V3& position, const Q& orientation, std::vector<V3> positions)
{
    targetPosition = position;
    targetOrientation = orientation;
    shapePoints = std::move(positions);
    const Q inv = orientation.conjugate();
    shapeAngles.clear();
    for (const V3& p : shapePoints) {
        const V3 l = Q::rotate(inv, p);
        const float len = ky::length(l);
        // The angle from the local y axis. The clamp keeps a ratio rounded past 1 from turning
        // acos into NaN, and a point at the origin gets pi/2.
        const float polar = std::acos(std::clamp(len > 0 ? l.y / len : 0.0f, -1.0f, 1.0f));
        shapeAngles.push_back({polar, std::atan2(l.x, l.z)});
    }
    const V3 x = Q::rotate(orientation, V3{1, 0, 0});
    const V3 y = Q::rotate(orientation, V3{0, 1, 0});
    float minB = 3.4028235e38f, minL = 3.4028235e38f, maxB = -3.4028235e38f, maxL = -3.4028235e38f;
    for (const V3& p : shapePoints) {
        const V3 d = p - position;
        // Measured from the shape's position along its own axes, backward being opposite to y. A
        // point 12.7 along +y and 3.2 along +x has backward -12.7 and lateral 3.2; as bounds these
        // truncate to -12 and 3.
        const float lateral = ky::dot(d, x), backward = -ky::dot(d, y);
        minB = std::min(minB, backward);
        maxB = std::max(maxB, backward);
        minL = std::min(minL, lateral);
        maxL = std::max(maxL, lateral);
    }
    if (shapePoints.empty())
        minB = minL = maxB = maxL = 0;
    shapeBounds[0] = std::trunc(minB);
    shapeBounds[1] = std::trunc(minL);
    shapeBounds[2] = std::trunc(maxB);
    shapeBounds[3] = std::trunc(maxL);
    shapeLength = 0;
    for (size_t i = 1; i < shapePoints.size(); ++i)
        shapeLength += ky::length(shapePoints[i] - shapePoints[i - 1]);
    shapeFlags |= kShaped;
}

void Group::retarget(const V3& position)
{
    // An exact comparison: repeating the same target leaves running trips alone, while the
    // slightest change sends the sub-groups back to planning.
    if (position == target)
        return;
    target = position;
    forEachSubGroup([&](SubGroup& sub) {
        sub.state = SubGroup::Plan;
        sub.goal = target;
        sub.flags &= uint8_t(~SubGroup::kReorient);
        sub.remaining = ky::length(sub.goal - sub.anchor);
    });
}

// A sub-group that plans does nothing else this tick; its anchor starts to move on a later one.
// relayout() assigns slots itself, so the separate assignment runs only if the members have not
// changed.
void Group::update(float dt)
{
    if (subGroupCount > 1)
        mergeSubGroups();
    forEachSubGroup([&](SubGroup& sub) {
        switch (sub.state) {
        case SubGroup::Plan:
            sub.plan();
            return;
        case SubGroup::Travel:
        case SubGroup::Arrived:
            if (sub.flags & SubGroup::kMembersChanged) {
                sub.relayout();
            } else if (sub.flags & SubGroup::kSlotsUnassigned) {
                sub.grid.assignSlots(sub);
                sub.flags &= uint8_t(~SubGroup::kSlotsUnassigned);
            }
            if (sub.state < SubGroup::Arrived) {
                const bool moved = sub.isFlying() ? sub.moveAnchorAir(dt) : sub.moveAnchorGround(dt);
                if (!moved)
                    return;
            }
            sub.updateSlots();
            return;
        default:
            return;
        }
    });
}

// Compares one sub-group per call, the cursor, with the others and moves the cursor on by one if
// nothing merged. This spreads the pairwise comparison over several ticks.
void Group::mergeSubGroups()
{
    if (!mergeCursor) {
        if (subGroups.empty())
            return;
        mergeCursor = subGroups.nextItem()->item();
    }
    const V3 a = mergeCursor->anchor;
    const float radius = mergeRadius(*world);
    bool merged = false;
    forEachSubGroup([&](SubGroup& p) {
        SubGroup* cursor = mergeCursor;
        if (&p == cursor || p.members.empty() || cursor->members.empty())
            return;
        // With extents 10 and 15 and a merge radius of 50, anchors up to 75 apart merge. The
        // distance is taken from the anchor the cursor had at the start, even after a merge has
        // moved the cursor.
        if (!p.isCompatibleWith(*cursor) || ky::length(a - p.anchor) > cursor->extent + p.extent + radius)
            return;
        // The sub-group with less way left survives and its trip goes on; on a tie that is p.
        SubGroup* survivor = cursor->remaining < p.remaining ? cursor : &p;
        SubGroup* other = survivor == cursor ? &p : cursor;
        for (auto& [id, slot] : other->members) {
            slot->agent->mSubGroup = survivor;
            survivor->members[id] = std::move(slot);
        }
        // The entries now hold null slots, which ~SubGroup() would dereference, so they are
        // dropped before the sub-group is deleted.
        other->members.clear();
        survivor->flags |= SubGroup::kMembersChanged;
        if (survivor->state == SubGroup::Settled)
            survivor->state = SubGroup::Arrived;
        mergeCursor = survivor;
        merged = true;
    });
    if (merged) {
        mergeCursor = nullptr;
        forEachSubGroup([&](SubGroup& sub) {
            if (sub.members.empty()) {
                --subGroupCount;
                // Frees the sub-group being visited, so forEachSubGroup() must have fetched its
                // successor before the call.
                destroySubGroup(&sub);
            }
        });
        return;
    }
    ky::DListItem<SubGroup>* next = mergeCursor->nextItem();
    // The list head marks the end; a null cursor makes the next call start again at the first
    // sub-group.
    mergeCursor = next == &subGroups ? nullptr : next->item();
}

// --- SubGroup ---

SubGroup::SubGroup(Group& g) : id(g.nextSubGroupId++), group(&g)
{
    lookahead = mergeRadius(*g.world);
}

SubGroup::~SubGroup()
{
    for (auto& [id, slot] : members) {
        slot->agent->mSubGroup = nullptr;
        slot->agent->mFormationSlot = nullptr;
    }
    members.clear();
    contact = nullptr;
    path = nullptr;
    // Released last, since this may be the reference that keeps the group alive.
    group = nullptr;
}

FormationSlot* SubGroup::findSlot(const Agent& agent) const
{
    auto it = members.find(agent.mId);
    return it != members.end() && it->second->agent == &agent ? it->second.get() : nullptr;
}

Agent* SubGroup::firstAgent() const { return members.empty() ? nullptr : members.begin()->second->agent; }

bool SubGroup::isCompatibleWith(const SubGroup& other) const
{
    auto typesOf = [](const SubGroup& s) {
        std::vector<MoveType> t{s.moveType};
        for (const auto& [id, slot] : s.members)
            if (std::find(t.begin(), t.end(), slot->agent->mMoveType) == t.end())
                t.push_back(slot->agent->mMoveType);
        return t;
    };
    const std::vector<MoveType> mine = typesOf(*this), theirs = typesOf(other);
    for (MoveType a : mine)
        for (MoveType b : theirs)
            if (!moveTypesCompatible(a, b))
                return false;
    return true;
}

// Folds the members' types into the current one: Hover with an Amphibious member gives Amphibious,
// and a LandSmall member then gives LandSmall. The fold starts from the present type, so the
// result does not widen again when the restricting member leaves. Returns true if the type stands,
// also when the types cannot be combined, and false if it changed and planning starts over.
bool SubGroup::voteForMoveType()
{
    MoveType vote = moveType;
    for (const auto& [id, slot] : members) {
        const MoveType m = slot->agent->mMoveType;
        if (m == vote)
            continue;
        if (!combineMoveTypes(vote, vote, m)) {
            KY_LOG(Error) << "Unable to choose a valid move type in group voteForMoveType!";
            return true;
        }
    }
    if (vote == moveType)
        return true;
    if (path)
        path->reset();
    // The path was made for the old type; plan() creates a new one when it finds none.
    path = nullptr;
    state = Plan;
    goal = group->target;
    remaining = ky::length(goal - anchor);
    flags |= kReorient;
    moveType = vote;
    return false;
}

void SubGroup::replan(bool reorient)
{
    state = Plan;
    goal = group->target;
    remaining = ky::length(goal - anchor);
    flags = uint8_t(reorient ? (flags | kReorient) : (flags & ~kReorient));
}

void SubGroup::updateSlowestMember()
{
    slowestSpec = nullptr;
    float brakeLookahead = 0;
    for (const auto& [id, slot] : members) {
        const AgentSpec* s = slot->agent->mSpec;
        if (!slowestSpec || s->move_speed < slowestSpec->move_speed)
            slowestSpec = s;
        brakeLookahead = std::max(brakeLookahead, slot->agent->mBrakeLookahead);
    }
    // A brake lookahead of 30 with extent 10 and a merge radius of 50 gives 30; extent 40 would
    // ask for 80 and gets 50.
    lookahead = std::min(mergeRadius(world()), std::max(brakeLookahead, 2 * extent));
}

void SubGroup::relayout()
{
    grid.build(*this, group->shaped() ? FormationGrid::Shaped : FormationGrid::Standard);
    updateSlowestMember();
    // A changed type leaves kMembersChanged set, so the plan() that follows lays the members out
    // again.
    if (!voteForMoveType())
        return;
    updateSlots();
    grid.assignSlots(*this);
    flags &= uint8_t(~(kMembersChanged | kSlotsUnassigned));
}

// update() ignores the result: a false return leaves the state at Plan, so the next tick tries
// again.
bool SubGroup::plan()
{
    Agent* first = firstAgent();
    if (!first || !hasSetGoal(*first))
        return false;
    // Taken afresh from the first member, so a target agent that has moved is aimed at where it is
    // now. This precedes the vote, which copies the target into goal when the type changes.
    group->target = goalTargetOf(*first);
    voteForMoveType();
    NavWorld& w = world();

    Agent* leader = nullptr;
    float bestAngle = std::numeric_limits<float>::infinity();
    for (auto& [id, slot] : members) {
        slot->flags = FormationSlot::kFollow;
        Agent& a = *slot->agent;
        const V3 p = positionOf(a);
        // One member without a goal, or within 0.01 units of the origin, holds back the whole
        // plan.
        if (!hasSetGoal(a) || ky::lengthSquared(p) <= 1e-4f)
            return false;
        if (!isFlying()) {
            // The leader is the one who requests the ground path, so it must have the sub-group's
            // type and stand on a voxel open to it. Other members can follow but not lead.
            const uint8_t m = uint8_t(moveType);
            if (a.mMoveType != moveType || !a.mVoxel || !a.mVoxel->isPathableFor(m))
                continue;
        }
        // The angle is seen from the world origin, so height does not count: the leader is the
        // candidate with the least way around to the target.
        const float angle = ky::angleBetween(p, group->target);
        if (angle < bestAngle) {
            bestAngle = angle;
            leader = &a;
        }
    }
    if (!leader)
        return false;

    const V3 toTarget = group->target - anchor;
    // The old anchor is kept only if several members travel on and the target lies ahead. With
    // forward (1, 0, 0) and the target at offset (-5, 3, 0) the dot product is -5, so the trip
    // starts over from the leader.
    bool reorient = (flags & kReorient) || members.size() <= 1 || ky::lengthSquared(toTarget) <= 1.0f ||
                    !(ky::dot(toTarget, forward) > 0);
    if (!slowestSpec)
        updateSlowestMember();
    const float len = ky::length(anchor);
    if (len < lowestGroundRadius(w))
        reorient = true;
    if (reorient) {
        anchor = positionOf(*leader);
        layer = uint32_t(leader->body().worldLayer);
        speed = std::min(leader->mSpeed, slowestSpec->move_speed);
        up = ky::normalize(anchor);
    } else {
        up = anchor / len;
    }

    if (!isFlying()) {
        if (!path)
            path = ky::Ref<Path>(new Path(w, uint8_t(moveType)));
        Agent* t = leader->mGoal.liveTarget();
        const bool ok = t ? path->requestAgent(leader->requester(), *t, leader->mGoal.radius)
                          : path->requestPosition(leader->requester(), group->target, leader->mGoal.radius);
        if (!ok)
            return false;
        goal = path->searchSpace ? path->searchSpaceGoal() : group->target;
    } else {
        // Raises the anchor to the leader's flight altitude but does not lower it: at altitude 620
        // an anchor at 600 moves to 620, one at 650 stays.
        anchor = up * std::max(leader->getFlightAltitude(), len);
        const V3 t = group->target;
        const float tl = ky::length(t);
        const V3 n = tl > 0 ? t / tl : V3{0, 0, 1};
        const PhysicsWorld* physics = w.state->physicsWorld;
        const float lowest = lowestGroundRadius(w);
        const float outer = physics ? std::max({physics->maxGroundRadius, physics->waterRadius, physics->secondSurfaceRadius})
                                    : 0.0f;
        const float s = outer + 5;
        float v = tl - lowest;
        if (physics && physics->collisionGeometry) {
            const CollisionSegment seg{t + n * s, n * (lowest - 5)};
            const SegmentHitResult hit = physics->collisionGeometry->segmentHitTest(seg, 71, true, false);
            if (hit.mesh)
                v = hit.distance - s;
        }
        const int32_t leaderLayer = leader->body().worldLayer;
        const float h = leaderLayer == 128 ? 30.0f : leaderLayer == 256 ? 400.0f : 0.0f;
        // v is how far the ground lies below the target, negative if above it. For a target at
        // radius 500 and a hit at distance s + 20, v is 20, and a leader on layer 128 gets a goal
        // at 500 - 20 + 30 = 510.
        goal = n * (tl - v + h);
    }

    remaining = ky::length(goal - anchor);
    // So close to the goal a small offset would swing the heading widely, so the old one stays
    // unless the trip starts over.
    if (reorient || remaining > 10) {
        forward = remaining > 0 ? (goal - anchor) / remaining : leader->mHeading;
        right = ky::normalize(ky::cross(forward, up));
    }
    lookahead = std::max(100.0f, mergeRadius(w));
    aheadPoint = anchor + forward * lookahead;
    flags |= kCaughtUp;
    flags &= uint8_t(~kAllInSlot);
    if (flags & kMembersChanged) {
        // The vote above has settled the type, so the one inside relayout() finds it unchanged and
        // does not put the state back to Plan.
        relayout();
    } else {
        updateSlots();
        if (reorient) {
            grid.assignSlots(*this);
            flags &= uint8_t(~kSlotsUnassigned);
        }
    }
    state = Travel;
    flags &= uint8_t(~kReorient);
    return true;
}

}  // namespace nav

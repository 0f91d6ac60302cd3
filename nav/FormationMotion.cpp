// Formation motion: each tick a travelling sub-group moves its anchor (along
// its path on the ground at the slowest member's speed, or along a steered
// flight line in the air), then places its members' slots around the anchor
// and tells each member whether to follow its slot and how to pace itself.
// After arrival the slots are fixed onto pathable ground, stopped members
// far from their slots are sent there, and the sub-group settles once every
// member has arrived.
#include <algorithm>
#include <cmath>

#include "ky/Log.h"
#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "nav/Formation.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/Steering.h"
#include "nav/path/Path.h"
#include "nav/path/Voxel.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"

namespace nav {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

namespace {

constexpr float kPi = 3.1415927f;

V3 positionOf(const Agent& a) { return a.body().getSurfacePosition(); }
bool hasArrived(const Agent& a) { return a.mStatusFlags & Agent::kArrived; }
bool hasMoveThrough(const Agent& a) { return a.mMoveFlags & Agent::kMoveThrough; }
bool hasSetGoal(const Agent& a) { return a.mGoal.flags & AgentGoal::kSet; }
bool isMoving(const Agent& a)
{
    // The turning state counts as moving too, so such a member already gets its pacing and follow
    // tests from the slot walks.
    return a.mState == uint8_t(AgentState::StartTurning) || a.mState == uint8_t(AgentState::MovingToGoal);
}

// A live target wins over the stored position, so the result can change from tick to tick.
// updateSlotsGround compares it with a slot to avoid setting a goal the member already has.
V3 goalTargetOf(const Agent& a)
{
    if (Agent* t = a.mGoal.liveTarget())
        return t->body().getSurfacePosition();
    return a.mGoal.position;
}

// Zero without a physics world, so the std::max calls that use it as a floor then change nothing.
float lowestGroundRadius(const NavWorld& w)
{
    const PhysicsWorld* p = w.state->physicsWorld;
    return p ? p->minGroundRadius : 0.0f;
}

bool pathable(const Voxel* v, MoveType m) { return v && v->isPathableFor(uint8_t(m)); }

void prefetchLines(const void* p, size_t bytes)
{
    const char* c = static_cast<const char*>(p);
    for (size_t o = 0; o < bytes; o += 64)
        __builtin_prefetch(c + o);
}

// The slot walks read every member's slot record, agent, body and path,
// scattered over the heap, and are bound by fetching them. Each walk asks
// for the records some members ahead (the slot twelve ahead, its agent
// eight ahead, that agent's body and path four ahead), so the fetches
// overlap the work on the members before.
void prefetchAhead(const SlotMap& members, size_t i)
{
    const size_t n = members.size();
    // Indexes the entries as a plain array, so SlotMap must keep them contiguous and must not be
    // empty here. The slot walks call this only from inside their loops, where both i and begin()
    // are valid.
    const SlotMap::Entry* e = &*members.begin();
    if (i + 12 < n)
        __builtin_prefetch(e[i + 12].second.get());
    if (i + 8 < n)
        prefetchLines(e[i + 8].second->agent, sizeof(Agent));
    if (i + 4 < n) {
        const Agent* a = e[i + 4].second->agent;
        prefetchLines(&a->body(), 128);
        if (a->mPath)
            __builtin_prefetch(a->mPath.get());
    }
}

}  // namespace

// One member: the anchor is the agent.
static void followLoneMember(SubGroup& sub, Agent& a)
{
    // The member's own pose, speed and layer stand in for the anchor's, so a lone member needs
    // neither the sub-group's path nor slowestSpec.
    sub.anchor = positionOf(a);
    sub.aheadPoint = sub.anchor + a.mHeading * sub.lookahead;
    sub.speed = a.mSpeed;
    sub.layer = uint32_t(a.body().worldLayer);
    sub.right = a.mRight;
    sub.forward = a.mHeading;
    sub.up = a.mUp;
    if (hasArrived(a)) {
        sub.state = SubGroup::Arrived;
        sub.speed = 0;
        sub.remaining = 0;
    }
}

// One member's slot is where it stands, and it follows nobody; the
// sub-group settles once the member (or the anchor, which is the member)
// has arrived. True when it settled.
static bool settleLoneMember(SubGroup& sub, const V3& aheadVector)
{
    FormationSlot& s = *sub.members.begin()->second;
    Agent& a = *s.agent;
    // moveAnchorAir stands still without this flag, so a lone flyer gets it on each slot pass.
    sub.flags |= SubGroup::kCaughtUp;
    sub.flags = uint8_t(hasMoveThrough(a) ? (sub.flags | SubGroup::kMoveThrough)
                                          : (sub.flags & ~SubGroup::kMoveThrough));
    s.slotPosition = positionOf(a);
    s.leadPosition = s.slotPosition + aheadVector;
    s.speedMultiplier = 1.0f;
    s.flags &= uint8_t(~FormationSlot::kFollow);
    if (sub.state < SubGroup::Arrived && !hasArrived(a))
        return false;
    sub.speed = 0;
    sub.remaining = 0;
    sub.state = SubGroup::Settled;
    return true;
}

// Returns false when the anchor could not be advanced: no set goal, path, slowestSpec or collision
// geometry, no ground hit, or a failed path update. The anchor is put on the ground, turned, paced
// and only then tested for arrival and stepped, since the later steps use the up, direction and
// speed found before them.
bool SubGroup::moveAnchorGround(float dt)
{
    Agent* first = firstAgent();
    if (!first || !hasSetGoal(*first))
        return false;
    if (members.size() == 1) {
        followLoneMember(*this, *first);
        return true;
    }
    if (!path || !slowestSpec)
        return false;
    NavWorld& w = world();
    const PhysicsWorld* physics = w.state->physicsWorld;
    if (!physics || !physics->collisionGeometry)
        return false;

    // The planet's centre is the origin, so the normalized anchor is the radial up. With a
    // move_speed of 10, r is 22 and the segment runs from 44 above the anchor to 44 below it.
    const V3 u = ky::normalize(anchor);
    const float r = 2 * slowestSpec->move_speed + 2;
    V3 hit = anchor;
    const CollisionSegment seg{anchor + u * (2 * r), anchor - u * (2 * r)};
    if (!physics->collisionGeometry->rayHitTest(hit, contact, contactTriangle, seg, u, r,
                                                moveTypeCollisionLayers(uint8_t(moveType)), true))
        return false;
    if (contact)
        layer = uint32_t(contact->mLayers);
    // A zero normal gives no direction, so up then keeps its last value.
    if (contactTriangle && ky::lengthSquared(contactTriangle->normal) > 0)
        up = contactTriangle->normal;
    // Within one voxel the hit is taken as it is. A hit in another voxel has to pass the pathable
    // test in enterVoxel, which may put the anchor on a member instead.
    if (voxelPosOf(hit) == voxelPosOf(anchor))
        anchor = hit;
    else
        enterVoxel(hit);

    // Where no voxel is found, the path is not updated and its last outputDirection goes on
    // steering.
    if (Voxel* v = w.findVoxel(anchor)) {
        if (!path->update(anchor, v, up)) {
            if (state != Plan)
                replan(true);
            return false;
        }
    }
    // Straight-line distance, not the length left on the path, so braking and arrival go by how
    // near the goal lies.
    remaining = ky::length(goal - anchor);
    turnToward(path->outputDirection, dt);

    float v = slowestSpec->move_speed;
    if (!(flags & kMoveThrough))
        brakeSpeedForDistance(v, remaining, 2.5f, slowestSpec->brake);
    slowestSpec->approachSpeed(speed, v, dt, 1.0f);

    // Moving through needs only a near pass: a move_speed of 30 gives 15, one of 12 gives the
    // minimum of 10. Otherwise the margin is the extent: with extent 20, speed 10 and dt 0.1 the
    // anchor arrives once remaining is 21 or less.
    const float margin = (flags & kMoveThrough) ? std::max(0.5f * slowestSpec->move_speed, 10.0f) : extent;
    if (dt * speed >= remaining - margin) {
        state = Arrived;
        if (flags & kMoveThrough)
            return true;
        // A stopping sub-group snaps its anchor onto the goal, so the slots are laid out around
        // the goal and not around the point where the margin was crossed.
        anchor = goal;
        speed = 0;
        remaining = 0;
        if (group->shaped()) {
            const Q& q = group->targetOrientation;
            right = Q::rotate(q, V3{1, 0, 0});
            forward = Q::rotate(q, V3{0, 1, 0});
            up = Q::rotate(q, V3{0, 0, 1});
        }
        aheadPoint = anchor + forward * lookahead;
        return true;
    }
    const V3 p = anchor + forward * (dt * speed);
    if (voxelPosOf(p) == voxelPosOf(anchor))
        anchor = p;
    else
        enterVoxel(p);
    aheadPoint = anchor + forward * lookahead;
    return true;
}

// Turns forward about up toward d by at most half a radian per second, so a tick of 0.1 s turns it
// by no more than 0.05. Both directions are flattened onto the plane across up and rotated so that
// up is z, which reduces the turn to a difference of two heading angles.
void SubGroup::turnToward(V3 d, float dt)
{
    d = ky::normalize(d - up * ky::dot(d, up));
    const V3 f = ky::normalize(forward - up * ky::dot(forward, up));
    const Q q = Q::fromToUnit(up, V3{0, 0, 1});
    const V3 dl = Q::rotate(q, d), fl = Q::rotate(q, f);
    const float hf = std::atan2(fl.x, fl.y);
    float delta = std::atan2(dl.x, dl.y) - hf;
    // Takes the short way round: from heading 3.0 to -3.0 the difference of -6.0 becomes about
    // 0.28.
    if (delta > kPi)
        delta -= 2 * kPi;
    else if (delta < -kPi)
        delta += 2 * kPi;
    delta = std::clamp(delta, -dt * 0.5f, dt * 0.5f);
    const float h = steering::wrapAngle(hf + delta);
    const V3 before = forward;
    forward = Q::rotate(q.conjugate(), V3{std::sin(h), std::cos(h), fl.z});
    // Forward cross up gives right, as y cross z gives x; the heading used is the one held before
    // this turn.
    right = ky::normalize(ky::cross(before, up));
}

// Returns true when the anchor was put on a member because p's voxel is not pathable. False means
// that p was taken, or that there are no members and the anchor stayed put.
bool SubGroup::enterVoxel(const V3& p)
{
    NavWorld& w = world();
    if (pathable(w.getVoxel(voxelPosOf(p)), moveType)) {
        anchor = p;
        return false;
    }
    Agent* chosen = nullptr;
    float best = 0;
    for (const auto& [id, slot] : members) {
        Agent& a = *slot->agent;
        const V3 ap = positionOf(a);
        // A ground member off pathable voxels would be no better a place than p, so the first
        // search passes it over.
        if (!isFlying() && !pathable(w.findVoxel(ap), moveType))
            continue;
        const float d = ky::lengthSquared(ap - p);
        if (!chosen || d < best) {
            chosen = &a;
            best = d;
        }
    }
    // With no member on pathable ground, the one nearest the current anchor is taken, wherever it
    // stands.
    if (!chosen) {
        for (const auto& [id, slot] : members) {
            const float d = ky::lengthSquared(positionOf(*slot->agent) - anchor);
            if (!chosen || d < best) {
                chosen = slot->agent;
                best = d;
            }
        }
    }
    if (!chosen)
        return false;
    anchor = positionOf(*chosen);
    right = chosen->mRight;
    forward = chosen->mHeading;
    up = chosen->mUp;
    return true;
}

bool SubGroup::moveAnchorAir(float dt)
{
    // The slot pass clears kCaughtUp and sets it again only when a moving member is far enough
    // along toward its slot, so the anchor waits in place until then. updateSlotsAir has to run
    // between calls, or this acts on a stale flag.
    if (!(flags & kCaughtUp))
        return true;
    Agent* first = firstAgent();
    if (!first || !hasSetGoal(*first))
        return false;
    if (members.size() == 1) {
        flags |= kCaughtUp;
        followLoneMember(*this, *first);
        return true;
    }
    if (!slowestSpec)
        return false;
    NavWorld& w = world();
    layer = moveType == MoveType::Air ? 128u : 256u;
    const V3 u = ky::normalize(anchor);
    remaining = ky::length(goal - anchor);
    // A shaped group flies along the y axis of its target orientation, others head for the goal.
    // Exactly on the goal the current heading is kept, which avoids dividing by zero.
    V3 d = group->shaped() ? Q::rotate(group->targetOrientation, V3{0, 1, 0})
           : remaining > 0 ? (goal - anchor) / remaining
                           : forward;
    d = ky::normalize(d - u * ky::dot(d, u));

    // The steering works on copies: its heading and right are kept, while its up gives way to the
    // radial u below.
    V3 steeredUp = up, heading = forward, steeredRight = right;
    computeSteering(steeredUp, heading, steeredRight, d, u, slowestSpec->turn_speed, dt, 0, 0, 0);
    forward = heading;

    const float ms = slowestSpec->move_speed, ts = slowestSpec->turn_speed;
    float v = ms;
    // Slows for turns by the cosine c between wanted and actual heading: beyond 60 degrees off v
    // is ts, from 0.9 up it is ms, with a ramp between. With ms 30, ts 2, remaining 100 and c 0.7,
    // v is 2 + 28 * 0.5 = 16. Close to the goal, ts * remaining lowers the top of the ramp.
    if (ts > 0 && ms > ts) {
        const float c = ky::dot(d, forward);
        if (c < 0.5f)
            v = ts;
        else if (c < 0.9f)
            v = std::min(ms, ts + (std::min(ms, ts * remaining) - ts) * (c - 0.5f) / 0.4f);
    }
    if (!(flags & kMoveThrough))
        brakeSpeedForDistance(v, remaining, 2.5f, slowestSpec->brake);
    slowestSpec->approachSpeed(speed, v, dt, 1.0f);

    // With ms 30 the margin is 15 when moving through; stopping with extent 20 makes it 55, so a
    // wide formation arrives earlier.
    float margin = std::max(0.5f * ms, 10.0f);
    if (!(flags & kMoveThrough))
        margin += 2 * extent;
    const float l = remaining - margin;
    anchor = anchor + forward * (speed * dt);
    // En route the anchor takes the first member's distance from the planet's centre; once l drops
    // below extent it takes the goal's. The lowest ground radius is the floor for both.
    const float rho = extent > l ? ky::length(goal) : ky::length(first->body().pos);
    anchor = ky::normalize(anchor) * std::max(lowestGroundRadius(w), rho);
    if (speed * dt >= l) {
        state = Arrived;
        if (!(flags & kMoveThrough)) {
            anchor = goal;
            speed = 0;
            remaining = 0;
        }
    }
    right = steeredRight;
    up = u;
    aheadPoint = anchor + forward * lookahead;
    return true;
}

// Projects the member onto the line from slot - a to slot + a: t is 0 at the rear end, 0.5 at the
// slot and 1 at the front end. While travelling, the multiplier falls as t grows, which draws
// members toward 0.5. This is also where larger sub-groups get kCaughtUp.
void SubGroup::updateSlotSpeed(FormationSlot& s, const V3& a)
{
    Agent& agent = *s.agent;
    // For unit directions this means more than 120 degrees apart: the member's route runs against
    // the group's, so its place along the group's line is no guide to its pace.
    if (agent.mPath && path && ky::dot(agent.mPath->outputDirection, path->outputDirection) < -0.5f) {
        s.flags &= uint8_t(~FormationSlot::kAhead);
        s.speedMultiplier = 1.0f;
        return;
    }
    const V3 p = positionOf(agent);
    const V3 a2 = a * 2.0f;
    const float den = ky::lengthSquared(a2);
    // Without a lookahead the member counts as at its slot.
    const float t = den > 0 ? ky::dot(p - (s.slotPosition - a), a2) / den : 0.5f;
    const NavSpec& spec = *world().state->spec;
    const float mn = spec.formation_slot_speed_multiplier_min, mx = spec.formation_slot_speed_multiplier_max;
    const float ms = agent.mSpec->move_speed;
    auto setAhead = [&](bool on) {
        s.flags = uint8_t(on ? (s.flags | FormationSlot::kAhead) : (s.flags & ~FormationSlot::kAhead));
    };
    // After arrival the slowest member's speed sets the pace: 10 against an own speed of 20 gives
    // 0.5 before clamping. The slot walk rebuilds kMoveThrough and kAllInSlot as it goes, so here
    // they cover only the members up to this one.
    if (state >= Arrived && !((flags & kMoveThrough) && (flags & kAllInSlot))) {
        const float ratio = ms > 0 && slowestSpec ? slowestSpec->move_speed / ms : 1.0f;
        s.speedMultiplier = std::max(mn, std::min(ratio, mx));
        setAhead(t <= 0 ? false : t >= 1 ? true : t > 0.6f);
        return;
    }
    if (t <= 0) {
        setAhead(false);
        s.speedMultiplier = mx;
    } else if (t >= 1) {
        s.speedMultiplier = mn;
        setAhead(true);
        if (agent.mSpec == slowestSpec)
            flags |= kCaughtUp;
    } else {
        if (!(flags & kCaughtUp) && t >= 0.4f)
            flags |= kCaughtUp;
        if (ms <= 0) {
            setAhead(t > 0.6f);
            s.speedMultiplier = 1.0f;
        } else if (t < 0.5f) {
            setAhead(false);
            // Linear from mx at t 0 to the anchor's speed at t 0.5. With ms 10, mx 1.5, speed 10
            // and t 0.25 it gives (15 + 0.5 * (10 - 15)) / 10 = 1.25.
            s.speedMultiplier = (ms * mx + 2 * t * (speed - ms * mx)) / ms;
        } else {
            setAhead(t > 0.6f);
            const float wgt = std::min(2 * (t - 0.5f), 1.0f);
            // Past the slot the pace falls from the anchor's speed toward zero, but not below mn:
            // ms 20, speed 10 and t 0.75 give 0.25.
            s.speedMultiplier = std::max(mn, speed * (1 - wgt) / ms);
        }
    }
}

void SubGroup::updateSlotsGround()
{
    // Assumed true, then cleared by the first member farther from its slot than extent.
    flags |= kAllInSlot;
    const V3 aheadVector = aheadPoint - anchor;
    NavWorld& w = world();
    if (members.size() == 1) {
        if (settleLoneMember(*this, aheadVector) && path)
            path->reset();
        return;
    }
    flags &= uint8_t(~(kMoveThrough | kCaughtUp));
    Voxel* anchorVoxel = state >= Arrived ? w.findVoxel(anchor) : nullptr;
    const float extentSq = extent * extent;
    const float lookSq = 1.5f * lookahead * 1.5f * lookahead;
    const float distMinSq = w.state->spec->formation_slot_dist_min_sq;
    bool settled = true;
    auto dropFollow = [](FormationSlot& s) { s.flags &= uint8_t(~FormationSlot::kFollow); };
    for (size_t i = 0; i < members.size(); ++i) {
        prefetchAhead(members, i);
        FormationSlot& s = *(members.begin() + ptrdiff_t(i))->second;
        Agent& a = *s.agent;
        const V3 p = positionOf(a);
        s.flags |= FormationSlot::kFollow;
        s.speedMultiplier = 1.0f;
        // A fixed slot no longer moves with the anchor. Offsets are in the anchor's frame: (5, -3,
        // 0) is five to the right and three behind.
        if (!(s.flags & FormationSlot::kFixed)) {
            s.slotPosition = anchor + right * s.offset.x + forward * s.offset.y + up * s.offset.z;
            s.leadPosition = s.slotPosition + aheadVector;
        }
        const float o = ky::lengthSquared(s.slotPosition - p);
        if ((flags & kAllInSlot) && o > extentSq)
            flags &= uint8_t(~kAllInSlot);
        if (hasMoveThrough(a))
            flags |= kMoveThrough;
        const bool moving = isMoving(a);
        if (moving)
            updateSlotSpeed(s, aheadVector);
        if (state >= Arrived) {
            settled = settled && hasArrived(a);
            if (!(s.flags & FormationSlot::kFixed)) {
                V3 fixed = s.slotPosition;
                if (goalFixupTowardSource(w, anchorVoxel, uint8_t(moveType), fixed, 0.0f, false)) {
                    s.slotPosition = fixed;
                } else {
                    KY_LOG(Error) << "failed to fix formation slot pos";
                    dropFollow(s);
                }
                // Set even when the fixup failed, so later ticks do not try again while the flag
                // stands; the slot then keeps its unfixed position.
                s.flags |= FormationSlot::kFixed;
            }
            // Comparing with the current goal keeps the same goal from being set again each tick,
            // and distMinSq leaves alone members that stopped close enough.
            if (!hasMoveThrough(a) && a.mState == uint8_t(AgentState::Stopped) && (s.flags & FormationSlot::kFollow) &&
                !(goalTargetOf(a) == s.slotPosition) && o > distMinSq)
                a.setGoalPosition(s.slotPosition, -1);
        }
        if (!moving)
            continue;
        // With a lookahead of 20, a member more than 30 from its slot stops following it.
        if (o > lookSq) {
            dropFollow(s);
            continue;
        }
        V3 f;
        if (state >= Arrived) {
            if (o < extentSq && (s.flags & FormationSlot::kFollow) && !(goalTargetOf(a) == s.slotPosition))
                a.setGoalPosition(s.slotPosition, -1);
            if (!a.mPath) {
                dropFollow(s);
                continue;
            }
            f = a.mPath->outputDirection;
        } else if (path && path->moveType == uint8_t(a.mMoveType)) {
            if (!a.mPath) {
                dropFollow(s);
                continue;
            }
            f = a.mPath->outputDirection;
        } else {
            // The group's path is absent or made for another movement type, so its flow is sampled
            // at the member's own voxel. Without a sample there is no direction to test, and
            // following is dropped.
            const bool routed = path && path->state != Path::NoRoute && path->pathGraph && path->currentVoxel;
            if (!routed || !a.mVoxel || !path->sampleFlowDirection(f, *a.mVoxel, a.mUp)) {
                dropFollow(s);
                continue;
            }
        }
        bool check = true;
        V3 toward;
        if (s.flags & FormationSlot::kAhead) {
            // While travelling, a member ahead of its slot would have to face backward to pass the
            // direction test, so it is spared the test and relies on its pace.
            check = state >= Arrived;
            toward = s.slotPosition;
        } else {
            toward = state < Arrived ? slotTarget(s) : s.slotPosition;
        }
        if (check) {
            const V3 v = toward - p;
            // Drops following when the target lies more than about 57 degrees off the route
            // direction, so a slot does not pull the member across or against its route.
            if (ky::dot(v * approxInverseSqrt(ky::lengthSquared(v)), f) < 0.55f)
                dropFollow(s);
        }
    }
    if (state == Arrived && settled && !(flags & kMoveThrough)) {
        state = Settled;
        if (path)
            path->reset();
    }
}

void SubGroup::updateSlotsAir()
{
    flags |= kAllInSlot;
    const V3 aheadVector = aheadPoint - anchor;
    NavWorld& w = world();
    if (members.size() == 1) {
        settleLoneMember(*this, aheadVector);
        return;
    }
    flags &= uint8_t(~(kMoveThrough | kCaughtUp));
    const float extentSq = extent * extent;
    for (size_t i = 0; i < members.size(); ++i) {
        prefetchAhead(members, i);
        FormationSlot& s = *(members.begin() + ptrdiff_t(i))->second;
        Agent& a = *s.agent;
        const V3 p = positionOf(a);
        s.flags |= FormationSlot::kFollow;
        const V3 local = anchor + right * s.offset.x + forward * s.offset.y + up * s.offset.z;
        // Scales the slot's direction from the planet's centre to the member's own flight
        // altitude, so flyers of different altitudes can share a formation.
        s.slotPosition = ky::normalize(local) * a.getFlightAltitude();
        s.leadPosition = s.slotPosition + aheadVector;
        if (ky::lengthSquared(s.slotPosition - p) > extentSq)
            flags &= uint8_t(~kAllInSlot);
        if (hasMoveThrough(a))
            flags |= kMoveThrough;
        if (isMoving(a))
            updateSlotSpeed(s, aheadVector);
        else
            s.speedMultiplier = 1.0f;
    }
    if (state != Arrived || (flags & kMoveThrough))
        return;
    const float lowest = lowestGroundRadius(w);
    const float distMinSq = w.state->spec->formation_slot_dist_min_sq;
    bool settled = true;
    for (auto& [id, slotPtr] : members) {
        FormationSlot& s = *slotPtr;
        Agent& a = *s.agent;
        const uint8_t st = a.mState;
        if (st == uint8_t(AgentState::Stopping) || st == uint8_t(AgentState::Aborting) ||
            st == uint8_t(AgentState::Stopped)) {
            const V3 p = positionOf(a);
            const float rho = std::max(lowest, ky::length(a.body().pos));
            // Both points are brought to one radius first, so a difference in height alone does
            // not send a stopped member off again.
            if (ky::lengthSquared(ky::normalize(s.slotPosition) * rho - ky::normalize(p) * rho) > distMinSq) {
                a.setGoalPosition(s.slotPosition, -1);
                settled = false;
                continue;
            }
        }
        // One member still on its way keeps the state at Arrived, and the members after it are not
        // checked in this call.
        if (!hasArrived(a))
            return;
    }
    if (settled)
        state = Settled;
}

V3 SubGroup::slotTarget(const FormationSlot& s) const
{
    if ((state == Arrived || state == Settled) && !(flags & kMoveThrough))
        return s.slotPosition;
    if (state == Plan)
        return group->target;
    if (remaining > lookahead)
        return s.leadPosition;
    // Near the goal the lead shrinks to what is left: with remaining 8 and lookahead 20 the target
    // lies 8 in front of the slot, not 20.
    if (remaining > 0)
        return s.slotPosition + forward * remaining;
    return s.slotPosition;
}

}  // namespace nav

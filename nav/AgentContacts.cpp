#include "nav/AgentContacts.h"

#include "nav/Formation.h"

#include <cmath>

#include "ky/Log.h"
#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"

namespace nav {

using V3 = ky::Vec3<float>;

namespace {

constexpr int32_t kSurfaceLayers = WL_AnyGround | WL_WaterSurface;

bool isSurfaceMover(const DynamicObj& b) { return (b.worldLayer & kSurfaceLayers) != 0; }

bool moving(const Agent& a)
{
    return a.mState == uint8_t(AgentState::StartTurning) || a.mState == uint8_t(AgentState::MovingToGoal);
}

bool stopped(const Agent& a) { return a.mState == uint8_t(AgentState::Stopped); }

// Members of one formation group: their sub-groups share the group.
bool sameGroup(const Agent& a, const Agent& b)
{
    return a.mSubGroup && b.mSubGroup && a.mSubGroup->group.get() == b.mSubGroup->group.get();
}

V3 sideOf(const PhysicsPairRecord& pair, const Agent& x, bool isA)
{
    V3 s = ky::cross(pair.normal, x.mUp);
    const float d = ky::dot(pair.normal, x.mRight);
    if (isA ? d < 0 : d > 0)
        s = -s;
    return s;
}

void dodgeA(const PhysicsPairRecord& pair, Agent& a, float k)
{
    a.mDodgeVector = a.mDodgeVector - sideOf(pair, a, true) * k;
    ++a.mDodgeCount;
}

void dodgeB(const PhysicsPairRecord& pair, Agent& b, float k)
{
    b.mDodgeVector = b.mDodgeVector + sideOf(pair, b, false) * k;
    ++b.mDodgeCount;
}

bool candidate(NavWorld& world, const Agent& x, const Agent& other)
{
    const AgentGoal& g = x.mGoal;
    if (!(g.flags & AgentGoal::kSet) || !(x.mMoveFlags & Agent::kArriveOnContact) || g.liveTarget())
        return false;
    if (defaultGoalRadius(world, uint8_t(x.mMoveType)) < g.radius)
        return false;
    return (x.mStatusFlags & Agent::kNearGoal) || (other.mStatusFlags & Agent::kArrived);
}

}  // namespace

void computeContactDistance(PhysicsPairRecord& pair, uint32_t idA, uint32_t idB)
{
    if (pair.dist != 0)
        return;
    pair.dist = std::sqrt(pair.distSq);
    if (pair.dist > 0) {
        pair.normal = pair.delta / pair.dist;
        return;
    }
    // Coincident: a horizontal-ish direction fixed by the ids, so the two
    // agents part to opposite sides and every run parts them alike.
    const uint32_t h = (idA * 2654435761u) ^ (idB * 40503u);
    const float angle = float(h % 3600u) * (6.2831855f / 3600.0f);
    const float sign = idA < idB ? 1.0f : -1.0f;
    pair.normal = V3{std::cos(angle), std::sin(angle), 0} * sign;
}

void arriveByContact(NavWorld& world, PhysicsPairRecord& pair, Agent& a, Agent& b)
{
    const bool ca = candidate(world, a, b), cb = candidate(world, b, a);
    if (!ca && !cb)
        return;
    const DynamicObj& ba = a.body();
    const DynamicObj& bb = b.body();
    if ((a.mGoal.flags & AgentGoal::kSet) && (b.mGoal.flags & AgentGoal::kSet)) {
        const V3 ga = a.mGoal.getPosition(), gb = b.mGoal.getPosition();
        if (ky::lengthSquared(ga - gb) < 0.01f) {
            const float r = a.mGoal.radius + pair.radiusSum;
            if (ca && ((stopped(b) && a.mDodgeCount > 1) || ky::lengthSquared(bb.pos - ga) <= r * r))
                a.arriveIfAllowed();
            if (cb && ((stopped(a) && b.mDodgeCount > 1) || ky::lengthSquared(ba.pos - gb) <= r * r))
                b.arriveIfAllowed();
            return;
        }
    }
    if (ca) {
        const float r = defaultGoalRadius(world, uint8_t(a.mMoveType)) + pair.radiusSum;
        if (ky::lengthSquared(bb.pos - a.mGoal.getPosition()) < r * r)
            a.arriveIfAllowed();
    }
    if (cb) {
        const float r = defaultGoalRadius(world, uint8_t(b.mMoveType)) + pair.radiusSum;
        if (ky::lengthSquared(ba.pos - b.mGoal.getPosition()) < r * r)
            b.arriveIfAllowed();
    }
}

void resolveSurfaceContact(NavWorld& world, PhysicsPairRecord& pair, Agent& a, Agent& b, bool touching)
{
    const DynamicObj& ba = a.body();
    const DynamicObj& bb = b.body();
    if (ba.isStructure || bb.isStructure)
        return;
    if (sameGroup(a, b)) {
        if (!ba.pushedThisPass && !bb.pushedThisPass)
            return;
        if (!((moving(a) && stopped(b)) || (moving(b) && stopped(a))))
            return;
    } else if (touching) {
        arriveByContact(world, pair, a, b);
    }
    const bool ma = moving(a), mb = moving(b);
    if (!ma && !mb)
        return;
    bool da = ma && a.mDodgeCount <= 5;
    bool db = mb && b.mDodgeCount <= 5;
    if (!da && !db) {
        if (ba.pushRank == bb.pushRank) {
            da = ma;
            db = mb;
        } else if (ba.pushRank < bb.pushRank) {
            if (!ma)
                return;
            da = true;
        } else {
            if (!mb)
                return;
            db = true;
        }
    }
    const bool sameWay = ky::dot(a.mHeading, b.mHeading) > 0;
    da = da && !a.mClamped && !(mb && sameWay);
    db = db && !b.mClamped && !(ma && sameWay);
    if (!da && !db)
        return;
    computeContactDistance(pair, a.mId, b.mId);
    // Coincident bodies have no delta: who heads toward whom is read
    // against the fixed normal instead.
    const V3 sep = pair.dist > 0 ? pair.delta : pair.normal;
    const float hA = ky::dot(a.mHeading, sep), hB = ky::dot(b.mHeading, sep);
    if (touching) {
        if (da && hA < 0)
            dodgeA(pair, a, 1);
        if (db && hB > 0)
            dodgeB(pair, b, 1);
        return;
    }
    const float gap = pair.dist - pair.radiusSum;
    const float ra = a.mSpec->dodge_radius, rb = b.mSpec->dodge_radius;
    if (da && hA < 0 && ra > gap)
        dodgeA(pair, a, (1 - gap / ra) * 2);
    if (db && hB > 0 && rb > gap)
        dodgeB(pair, b, (1 - gap / rb) * 2);
}

void resolveContact(PhysicsPairRecord& pair, Agent& a, Agent& b)
{
    if (sameGroup(a, b))
        return;
    computeContactDistance(pair, a.mId, b.mId);
    const float gap = pair.dist - pair.radiusSum;
    const float ra = a.mSpec->dodge_radius, rb = b.mSpec->dodge_radius;
    const V3 sep = pair.dist > 0 ? pair.delta : pair.normal;
    if (!stopped(a) && ky::dot(a.mHeading, sep) <= 0 && ra > gap)
        dodgeA(pair, a, 1 - gap / ra);
    if (!stopped(b) && ky::dot(b.mHeading, sep) >= 0 && rb > gap)
        dodgeB(pair, b, 1 - gap / rb);
}

// The agent a sensor pair's body belongs to, as findAgent gives it for the
// body's id. A ground agent installs itself as its body's move callbacks and
// keeps its id in this world's table until it is destroyed, and one agent
// holds an id at a time: such a body names its agent without the table. A
// destroyed agent whose free waits for the agent phase has left the table
// while it still sits on its body, so while any does, and for the others
// (air and orbital agents, bodies with no agent), the table answers.
Agent* NavWorld::sensorAgent(const DynamicObj* body) const
{
    if (!body)
        return findAgent(0);
    if (body->moveCallbacks && state->deferredAgents.empty()) {
        Agent* held = static_cast<Agent*>(body->moveCallbacks);
        if (held->mWorld == this && held->mId == body->id)
            return held;
    }
    return findAgent(body->id);
}

void NavWorld::onSensor(PhysicsPairRecord& pair, bool touching, uint64_t threadIndex)
{
    Agent* a = sensorAgent(pair.a);
    Agent* b = sensorAgent(pair.b);
    if (!a || !b || &a->body() != pair.a || &b->body() != pair.b) {
        KY_LOG(Warn) << "nav: got invalid agent ids from physics OnSensor, this shouldn't happen.";
        return;
    }
    if (!moving(*a) && !moving(*b))
        return;
    // Held, with a worker pool or without, for the pass's end (see
    // nav/AgentContacts.h).
    const bool surface = isSurfaceMover(*pair.a);
    if (surface && (pair.a->isStructure || pair.b->isStructure))
        return;
    if (threadIndex >= state->contactBuffers.size()) {
        KY_LOG(Error) << "nav: contact report from physics slot " << threadIndex << " beyond the "
                      << state->contactBuffers.size() << " contact buffers";
        return;
    }
    state->contactBuffers[threadIndex].push_back({a, b, pair, touching});
}

void NavWorld::applyBufferedContacts()
{
    // The records lie side by side, but the agents and bodies each one
    // reads are scattered over the heap: those of a record a few places
    // ahead are fetched while this one is resolved, the lines of the
    // agents' state, dodge and body, and of the bodies' layer and kind.
    // They are written out in the loop: GCC 12 dropped them from a helper
    // lambda.
    constexpr size_t kFetchAhead = 6;
    for (std::vector<ContactRecord>& buffer : state->contactBuffers) {
        const size_t n = buffer.size();
        state->contactRecords += n;
        for (size_t i = 0; i < n; ++i) {
            if (i + kFetchAhead < n) {
                const ContactRecord& next = buffer[i + kFetchAhead];
                __builtin_prefetch(&next.agentA->mState);
                __builtin_prefetch(&next.agentA->mDodgeCount);
                __builtin_prefetch(&next.agentA->mDynamicObj);
                __builtin_prefetch(&next.agentB->mState);
                __builtin_prefetch(&next.agentB->mDodgeCount);
                __builtin_prefetch(&next.agentB->mDynamicObj);
                __builtin_prefetch(&next.pair.a->worldLayer);
                __builtin_prefetch(&next.pair.a->isStructure);
                __builtin_prefetch(&next.pair.b->worldLayer);
                __builtin_prefetch(&next.pair.b->isStructure);
            }
            ContactRecord& r = buffer[i];
            // As the report would have been passed over when it came had
            // the reports before it been resolved then: an arrival they
            // brought may have stopped both agents since.
            if (!moving(*r.agentA) && !moving(*r.agentB))
                continue;
            if (isSurfaceMover(r.agentA->body()))
                resolveSurfaceContact(*this, r.pair, *r.agentA, *r.agentB, r.touching);
            else
                resolveContact(r.pair, *r.agentA, *r.agentB);
        }
        buffer.clear();
    }
}

}  // namespace nav

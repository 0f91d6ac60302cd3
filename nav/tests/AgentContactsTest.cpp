// Who gives way when two ground agents meet: the dodge cap, the push ranks
// that decide once both have dodged too often, the clamp, the rules for two
// members of one formation group, and the strength of a dodge against the
// gap. Two real agents on the sphere planet; the pair record is built by
// hand so each case sets exactly what it tests. And a pass of the real
// physics step over three agents, with and without a worker pool.
#include <gtest/gtest.h>

#include <cmath>

#include "AgentSphere.h"
#include "nav/AgentContacts.h"
#include "nav/Formation.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using nav_agents::AgentSphere;
using V3 = ky::Vec3<float>;
using S = nav::AgentState;

// A at one spot heading for B, B 3 along the surface heading back at A;
// the pair's delta is A - B.
struct Meeting {
    Meeting()
    {
        spec.dodge_radius = 5;
        const V3 p = s.ground({1, 0, 0.2f});
        along = ky::normalize(ky::cross(ky::normalize(p), V3{0, 0, 1}));
        a = s.addAgent(p, &spec);
        b = s.addAgent(s.ground(p + along * 3), &spec);
        group = ky::Ref<nav::Group>(new nav::Group(*s.world, s.ground({0, 1, 0})));
        group->linkIntoWorld();
    }
    // The agents' frames and flags as a case wants them; no move flags, so
    // no arrival by contact interferes.
    void reset(S stateA, S stateB, int32_t countA, int32_t countB)
    {
        a->mState = uint8_t(stateA);
        b->mState = uint8_t(stateB);
        a->mDodgeCount = countA;
        b->mDodgeCount = countB;
        for (nav::Agent* x : {a, b}) {
            x->mDodgeVector = {};
            x->mMoveFlags = 0;
            x->mClamped = false;
            x->body().pushedThisPass = false;
            x->mUp = ky::normalize(x->body().pos);
        }
        a->mHeading = along;
        b->mHeading = -along;
        for (nav::Agent* x : {a, b})
            x->mRight = ky::normalize(ky::cross(x->mHeading, x->mUp));
    }
    PhysicsPairRecord pair(float gap) const
    {
        const float dist = 4 + gap;  // two bodies of radius 2
        return {&a->body(), &b->body(), -along * dist, dist * dist, 4};
    }

    AgentSphere s;
    nav::AgentSpec spec;
    V3 along{};
    nav::Agent* a = nullptr;
    nav::Agent* b = nullptr;
    ky::Ref<nav::Group> group;  // goes before the world
};

TEST(AgentContactsTest, WhoGivesWayOnTheGround)
{
    constexpr S M = S::MovingToGoal, St = S::Stopped;
    struct Case {
        const char* what;
        S stateA, stateB;
        int32_t countA, countB;
        uint8_t rankA, rankB;
        bool clampedA, oneGroup, pushedA, pushedB;
        int dodgesA, dodgesB;
    };
    const Case cases[] = {
        {"both moving, under the cap: both", M, M, 0, 0, 1, 1, false, false, false, false, 1, 1},
        {"five dodges are still under the cap", M, M, 5, 5, 1, 9, false, false, false, false, 1, 1},
        {"both over the cap, A ranks lower: A", M, M, 6, 6, 1, 9, false, false, false, false, 1, 0},
        {"both over the cap, A ranks higher: B", M, M, 6, 6, 9, 1, false, false, false, false, 0, 1},
        {"both over the cap, equal ranks: both", M, M, 6, 6, 3, 3, false, false, false, false, 1, 1},
        {"only A over the cap: B, whatever the ranks", M, M, 6, 0, 1, 9, false, false, false, false, 0, 1},
        {"A over the cap and lower, B stopped: A", M, St, 6, 0, 1, 9, false, false, false, false, 1, 0},
        {"A over the cap and higher, B stopped: nobody", M, St, 6, 0, 9, 1, false, false, false, false, 0, 0},
        {"B still stopping is not moving: A", M, S::Stopping, 0, 0, 1, 1, false, false, false, false, 1, 0},
        {"A clamped at the edge of its voxels: B", M, M, 0, 0, 1, 1, true, false, false, false, 0, 1},
        {"both stopped: nobody", St, St, 0, 0, 1, 1, false, false, false, false, 0, 0},
        {"one group, nobody pushed: nobody", M, St, 0, 0, 1, 1, false, true, false, false, 0, 0},
        {"one group, A pushed into a stopped B: A", M, St, 0, 0, 1, 1, false, true, true, false, 1, 0},
        {"one group, B pushed, both moving: nobody", M, M, 0, 0, 1, 1, false, true, false, true, 0, 0},
    };
    Meeting m;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m.reset(c.stateA, c.stateB, c.countA, c.countB);
        m.a->body().pushRank = c.rankA;
        m.b->body().pushRank = c.rankB;
        m.a->mClamped = c.clampedA;
        m.a->body().pushedThisPass = c.pushedA;
        m.b->body().pushedThisPass = c.pushedB;
        if (c.oneGroup) {
            ASSERT_TRUE(m.group->addAgent(*m.a));
            ASSERT_TRUE(m.group->addAgent(*m.b));
        }
        PhysicsPairRecord pair = m.pair(-1);
        nav::resolveSurfaceContact(*m.s.world, pair, *m.a, *m.b, true);
        EXPECT_EQ(m.a->mDodgeCount - c.countA, c.dodgesA);
        EXPECT_EQ(m.b->mDodgeCount - c.countB, c.dodgesB);
        // A touching dodge pushes with strength 1, A and B to opposite sides.
        if (c.dodgesA) {
            EXPECT_NEAR(ky::length(m.a->mDodgeVector), 1.0f, 1e-4f);
        }
        if (c.dodgesA && c.dodgesB) {
            EXPECT_LT(ky::dot(m.a->mDodgeVector, m.b->mDodgeVector), 0.0f);
        }
        if (c.oneGroup) {
            m.group->removeAgent(*m.a);
            m.group->removeAgent(*m.b);
        }
    }
}

// Not touching: the push weakens with the gap, twice as strong on the
// surface as for flyers, and none once the gap reaches dodge_radius (5).
// Flyers of one group never dodge each other.
TEST(AgentContactsTest, DodgeStrengthFallsWithTheGap)
{
    struct Case {
        float gap;
        float surface, other;  // strength of A's dodge
    };
    const Case cases[] = {{0, 2, 1}, {2.5f, 1, 0.5f}, {4.99f, 0.004f, 0.002f}, {5, 0, 0}, {7, 0, 0}};
    Meeting m;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        m.reset(S::MovingToGoal, S::MovingToGoal, 0, 0);
        PhysicsPairRecord p1 = m.pair(c.gap);
        nav::resolveSurfaceContact(*m.s.world, p1, *m.a, *m.b, false);
        EXPECT_NEAR(ky::length(m.a->mDodgeVector), c.surface, 1e-3f);
        EXPECT_EQ(m.a->mDodgeCount, c.surface > 0 ? 1 : 0);

        m.reset(S::MovingToGoal, S::MovingToGoal, 0, 0);
        PhysicsPairRecord p2 = m.pair(c.gap);
        nav::resolveContact(p2, *m.a, *m.b);
        EXPECT_NEAR(ky::length(m.a->mDodgeVector), c.other, 1e-3f);
        EXPECT_NEAR(ky::length(m.b->mDodgeVector), c.other, 1e-3f);
    }
    m.reset(S::MovingToGoal, S::MovingToGoal, 0, 0);
    ASSERT_TRUE(m.group->addAgent(*m.a));
    ASSERT_TRUE(m.group->addAgent(*m.b));
    PhysicsPairRecord p = m.pair(0);
    nav::resolveContact(p, *m.a, *m.b);
    EXPECT_EQ(m.a->mDodgeCount + m.b->mDodgeCount, 0) << "one group";
    m.group->removeAgent(*m.a);
    m.group->removeAgent(*m.b);
}

// One physics pass reports A touching B, then A near C. A moves to arrive
// where B stands arrived, so the first report stops it, and a stopped agent
// senses no farther than its body: had that report been resolved at once,
// the pass would no longer have found C within reach of A. C moves toward A
// with the short sensor of a formation member, and a report of A makes it
// dodge. A world with a worker pool resolves a pass's reports after the
// pass; one without must do the same, or the serial tick and the
// multithreaded one play different games.
TEST(AgentContactsTest, APassFindsItsPairsAlikeWithOrWithoutAWorkerPool)
{
    struct Outcome {
        int finished = 0;
        int32_t dodgesC = 0;
        V3 c;
    };
    auto play = [](vorl::AsyncParallelForDriver* pool) {
        // Before the sphere: its teardown runs the finish calls still queued.
        nav_agents::Listener heardA, heardC;
        AgentSphere s({.radius = 150, .cells = 24}, pool);
        s.mover.dodge_radius = 8;
        const V3 p = s.ground({1, 0, 0.2f});
        const V3 along = ky::normalize(ky::cross(ky::normalize(p), V3{0, 0, 1}));
        nav::Agent* a = s.addAgent(p);
        nav::Agent* b = s.addAgent(s.ground(p + along * 4.5f));
        nav::Agent* c = s.addAgent(s.ground(p - along * 10));
        b->mStatusFlags |= nav::Agent::kArrived;
        EXPECT_TRUE(a->moveTo(b->body().pos, &heardA, -1, nav_agents::kPi, nav::GoalBehavior::Point, true, false,
                              false, -1));
        EXPECT_TRUE(c->moveTo(s.ground(p + along * 40), &heardC, -1, nav_agents::kPi, nav::GoalBehavior::Point,
                              false, false, false, -1));
        Outcome o;
        for (int tick = 0; tick < 30 && !heardA.finished(); ++tick) {
            // C's sensor reaches no farther than its body's, as a formation
            // member's that the formation moves.
            c->body().gridRadius = c->body().radius + 1;
            c->body().gridRadiusDirty = true;
            s.step();
        }
        o.finished = heardA.finishedCalls;
        o.dodgesC = c->mDodgeCount;
        for (int tick = 0; tick < 5; ++tick)
            s.step();
        o.c = c->body().pos;
        return o;
    };
    vorl::AsyncParallelForDriver pool(2);
    const Outcome alone = play(nullptr), pooled = play(&pool);
    EXPECT_EQ(alone.finished, 1) << "A arrives by its contact with B";
    EXPECT_EQ(pooled.finished, 1);
    EXPECT_EQ(pooled.dodgesC, 1) << "the pass found C within reach of the moving A";
    EXPECT_EQ(alone.dodgesC, pooled.dodgesC);
    EXPECT_TRUE(alone.c == pooled.c) << "C at " << alone.c.x << " " << alone.c.y << " / " << pooled.c.x << " "
                                     << pooled.c.y;
}

}  // namespace

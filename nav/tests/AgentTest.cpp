// Navigation agents on a sphere planet with the real physics world: moves
// and their listener calls, ground movement along flow-field paths, shared
// search spaces, detours around stamps, target agents, contacts, air and
// orbital flight.
#include <gtest/gtest.h>

#include <cmath>

#include "AgentSphere.h"
#include "physics/WorldLayer.h"
#include "nav/AgentContacts.h"
#include "nav/CostStampSet.h"
#include "nav/path/Path.h"
#include "nav/path/SearchSpace.h"
#include "vorl/tests/LogCapture.h"

namespace {

using nav_agents::AgentSphere;
using nav_agents::kPi;
using nav_agents::Listener;
using V3 = ky::Vec3<float>;

// The finish call travels from the agent through the task queue, which step() runs at the end of
// its tick, so the predicate sees it in the tick that posted it. run() gives -1 when 600 ticks of
// 0.1 s, one minute of sim time, pass without it; that makes ticks > 0 the check that the move
// ended at all, and l.arrived the check that it ended well.
TEST(AgentTest, GroundAgentArrivesAcrossThePlanet)
{
    AgentSphere s;
    nav::Agent* a = s.addAgent(s.ground({1, 0, 0.2f}));
    ASSERT_TRUE(a);
    Listener l;
    const V3 goal = s.ground({0, 1, 0.2f});
    ASSERT_TRUE(a->moveTo(goal, &l, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    const int ticks = s.run(600, [&] { return l.finished(); });
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(l.arrived);
    EXPECT_EQ(l.finishedCalls, 1);
    EXPECT_LT(ky::length(a->body().pos - goal), 2.5f + 3);
}

TEST(AgentTest, OneAgentPerBodyAndDestructionOnlyByTheOwner)
{
    AgentSphere s;
    nav::Agent* a = s.addAgent(s.ground({1, 0, 0.2f}));
    ASSERT_TRUE(a);
    {
        // The capture lives in its own block, so the log text it is asked about can come from the
        // refused second createAgent alone.
        vorl::test::LogCapture log;
        EXPECT_EQ(s.world->createAgent(&a->body(), &s.mover, true), nullptr);
        EXPECT_TRUE(log.contains("already has an agent"));
    }
    EXPECT_TRUE(s.world->ownsAgent(a));
    EXPECT_EQ(s.world->findAgent(a->mId), a);

    // A destroyed agent still owes its listener an answer for the open move. The destruction
    // queues that answer with arrived = false, and the count is read on both sides of queue.run()
    // to tell a posted call from a direct one.
    Listener held;
    ASSERT_TRUE(a->moveTo(s.ground({0, 1, 0.2f}), &held, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    // Copied while the agent is alive: after destroyAgent the pointer must not be read, and the
    // lookups below need the id.
    const uint32_t id = a->mId;
    s.world->destroyAgent(a);
    EXPECT_FALSE(s.world->findAgent(id));
    EXPECT_EQ(held.finishedCalls, 0) << "posted, never called inside";
    s.queue.run();
    EXPECT_EQ(held.finishedCalls, 1);
    EXPECT_FALSE(held.arrived);
    // Agent and body share one id, and the body outlives its agent in the physics world. It has to
    // drop its callback pointer, or the next contact or move would reach into a freed agent.
    EXPECT_EQ(s.physics->find(id)->moveCallbacks, nullptr);
    EXPECT_TRUE(s.physics->find(id)->sensorOff);
}

TEST(AgentTest, EachListenerHearsOnceAndASecondMoveReplacesTheFirst)
{
    AgentSphere s;
    nav::Agent* a = s.addAgent(s.ground({1, 0, 0.2f}));
    Listener first, second;
    ASSERT_TRUE(a->moveTo(s.ground({0, 1, 0.2f}), &first, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    s.step();
    // Sent while the first move is still running. The first listener's finish call is queued by
    // the replacement and delivered by the queue.run() below, before another tick passes.
    ASSERT_TRUE(a->moveTo(s.ground({0, -1, 0.2f}), &second, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    s.queue.run();
    EXPECT_EQ(first.finishedCalls, 1);
    EXPECT_FALSE(first.arrived);
    EXPECT_EQ(s.run(600, [&] { return second.finished(); }) > 0, true);
    EXPECT_TRUE(second.arrived);
    // The predicate is never true, so this is simply 20 more ticks; a finish call sent twice would
    // show in the counts after them.
    s.run(20, [] { return false; });
    EXPECT_EQ(first.finishedCalls, 1);
    EXPECT_EQ(second.finishedCalls, 1);

    // A point goal already within the radius ends at once, without a path.
    Listener here;
    ASSERT_TRUE(a->moveTo(a->body().pos, &here, 5, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    // Compared as a number, this accepts Stopping and whatever state is ordered after it, so
    // reordering the enum changes what the test means.
    EXPECT_GE(uint8_t(a->state()), uint8_t(nav::AgentState::Stopping));
    EXPECT_FALSE(a->mPath && a->mPath->searchSpace);
    // Even a move that ends inside moveTo reports through the queue; until it runs, the listener
    // has heard nothing.
    s.queue.run();
    EXPECT_TRUE(here.arrived);
}

TEST(AgentTest, MoveRadiiAndBehaviours)
{
    AgentSphere s;
    nav::Agent* a = s.addAgent(s.ground({1, 0, 0.2f}));
    nav::Agent* t = s.addAgent(s.ground({1, 0.2f, 0.2f}));
    ASSERT_TRUE(a && t);
    // Radii 2 and 2 here: max(2 + 5 - 1, 2 + 2 + 1) = 6.
    ASSERT_TRUE(a->moveToAgent(*t, nullptr, 5, kPi, nav::GoalBehavior::Point, false, -1));
    EXPECT_FLOAT_EQ(a->mGoal.radius, 6.0f);
    EXPECT_TRUE(a->mGoal.flags & nav::AgentGoal::kTargetAgent);
    // With 1 asked for, the first term drops to 2 + 1 - 1 = 2 and the second, 2 + 2 + 1 = 5, wins.
    // It is a floor: two bodies of radius 2 already touch at 4, so a smaller goal radius could
    // never be reached.
    ASSERT_TRUE(a->moveToAgent(*t, nullptr, 1, kPi, nav::GoalBehavior::Point, false, -1));
    EXPECT_FLOAT_EQ(a->mGoal.radius, 5.0f);

    const V3 far = s.ground({0, 1, 0.2f});
    ASSERT_TRUE(a->moveTo(far, nullptr, 40, kPi, nav::GoalBehavior::Line, true, false, false, -1));
    EXPECT_FLOAT_EQ(a->mGoal.radius, s.spec.goal_default_radius) << "a line move takes the default radius";
    ASSERT_TRUE(a->moveTo(far, nullptr, 7, kPi, nav::GoalBehavior::Follow, true, false, false, -1));
    // The move is accepted and turned into a point move instead of being refused, and unlike a
    // line move it keeps the radius it was given, 7.
    EXPECT_EQ(a->mGoalBehavior, nav::GoalBehavior::Point) << "a position cannot be followed";
    EXPECT_FLOAT_EQ(a->mGoal.radius, 7.0f);
    // Default spec: 1.2 x max(10, 10^2 / 10 / 2, 10 / (pi / 2)) = 12.
    EXPECT_FLOAT_EQ(a->mBrakeLookahead, 12.0f);
}

// The start is about 56 from the goal along the surface (0.37 rad at radius 150), well outside the
// range of 10, so the enter call has to come from the approach and not from the start position.
TEST(AgentTest, ProximityEntersBelowTheRadiusAndLeavesBeyondItPlusOne)
{
    AgentSphere s;
    const V3 start = s.ground({1, 0, 0.2f});
    nav::Agent* a = s.addAgent(start);
    Listener l;
    const V3 goal = s.ground({1, 0.4f, 0.2f});
    ASSERT_TRUE(a->moveTo(goal, &l, -1, kPi, nav::GoalBehavior::Point, true, false, false, 10));
    // Used as a flag, not a tick number: -1 until the enter call was heard, 1 from then on.
    int enteredAt = -1;
    s.run(400, [&] {
        if (l.entered && enteredAt < 0)
            enteredAt = 1;
        if (enteredAt > 0) {
            // Tested on the tick of the enter call and on each tick after it, so the call may not
            // come early and the agent may not wander out again. The 1.5 leaves room for one
            // tick's travel and the height between body and goal point.
            EXPECT_LE(ky::length(a->body().pos - goal), 10.0f + 1.5f);
        }
        return l.finished();
    });
    EXPECT_EQ(l.entered, 1);
    EXPECT_EQ(l.left, 0);
    EXPECT_TRUE(l.arrived);
}

}  // namespace

namespace {

// One flyer on its own planet with its own random seed. The constructor follows the steps of
// addAgent by hand, because addAgent builds its body from the sphere's default spec and a flyer
// needs one with air friction and other collision layers.
struct AirRun {
    explicit AirRun(uint32_t seed)
    {
        // Seeded before the agent exists, so nothing the agent draws can come from another
        // sequence.
        s.world->seedRandom(seed);
        flyer.type = MoveType::Air;
        flyer.move_speed = 20;
        flyerBody.type = PT_Mobile;
        flyerBody.radius = 2;
        flyerBody.airFriction = 1;
        flyerBody.collisionLayers = WL_AnySurface;
        DynamicObj* b = s.addBody(s.ground({1, 0, 0.2f}), {0, 0, 1}, &flyerBody);
        // The body needs one tick to find its ground before the agent is made; the takeoff test
        // relies on the flyer starting as grounded.
        s.step();
        agent = s.world->createAgent(b, &flyer, true);
    }

    AgentSphere s;
    nav::AgentSpec flyer;
    PhysicsSpec flyerBody;
    nav::Agent* agent = nullptr;
};

// Follows one flyer through a whole flight: grounded, turning for takeoff, circling, aborted,
// falling, stopped on land. A circle move counts as arrived once the circling begins, so the
// listener hears its one call there, and neither the circling nor the later abort may add a
// second.
TEST(AgentTest, AirAgentTakesOffCirclesAndAbortedFallsAndLands)
{
    AirRun r(7);
    nav::Agent* a = r.agent;
    ASSERT_TRUE(a && a->isAirOrOrbital());
    Listener l;
    const V3 goal = r.s.ground({1, 0.6f, 0.2f});
    ASSERT_TRUE(a->moveTo(goal, &l, 20, kPi, nav::GoalBehavior::Circle, false, false, true, -1));
    EXPECT_EQ(a->state(), nav::AgentState::StartTurning) << "a grounded flyer takes off first";
    EXPECT_EQ(a->body().worldLayer, WL_Air);
    const int toCircle = r.s.run(1500, [&] { return a->state() == nav::AgentState::CircleAroundGoal; });
    ASSERT_GT(toCircle, 0);
    // Takeoff must be over by the time circling starts; a flag left set would mean the flyer
    // reached the circle without ever completing its climb.
    EXPECT_FALSE(a->mPlacementFlags & nav::Agent::kTakeoffPending);
    EXPECT_TRUE(l.arrived);
    EXPECT_EQ(l.finishedCalls, 1);
    EXPECT_NEAR(a->body().heightAboveGround, 30.0f, 8.0f);

    bool sawSideways = false, sawClosing = false;
    // 300 ticks are 30 s of circling, long enough for the flyer to show both halves of its
    // pattern: flying sideways past the goal and closing in on it again.
    for (int i = 0; i < 300; ++i) {
        r.s.step();
        ASSERT_EQ(a->state(), nav::AgentState::CircleAroundGoal) << "circling lasts until the next command";
        const bool side = a->mStatusFlags & nav::Agent::kSideways;
        sawSideways |= side;
        // Closing is counted when the phase timer runs and the sideways flag is off, so one tick
        // can never satisfy both checks.
        sawClosing |= !side && (a->mStatusFlags & nav::Agent::kPhaseTimer);
        EXPECT_LT(a->mPhaseTimer, r.flyer.circle_max_time);
        EXPECT_TRUE(std::isfinite(a->body().pos.x));
    }
    EXPECT_TRUE(sawSideways);
    EXPECT_TRUE(sawClosing);
    // A loose bound against drifting off: 20 out and 30 up is about 36 from the goal, so 80 allows
    // wide loops but no steady departure.
    EXPECT_LT(ky::length(a->body().pos - goal), 80.0f);

    a->abort();
    EXPECT_EQ(a->state(), nav::AgentState::Aborting);
    // Stopped is reached through the fall. The layer and height checks after it make sure the
    // flyer is back on land and did not just stop in mid-air.
    const int toGround = r.s.run(600, [&] { return a->state() == nav::AgentState::Stopped; });
    ASSERT_GT(toGround, 0);
    EXPECT_EQ(a->body().worldLayer, WL_LandHorizontal);
    EXPECT_LT(a->body().heightAboveGround, 0.5f);
    EXPECT_EQ(l.finishedCalls, 1);
}

// Positions are compared exactly, with no tolerance, so any source of order or chance outside the
// seeded generator breaks the first check. The third run guards the test itself: if the seed never
// reached the flight, all runs would be equal and the first check would prove nothing.
TEST(AgentTest, CirclingRepeatsFromTheSeed)
{
    auto trace = [](uint32_t seed) {
        // A fresh world for each trace, so no state of an earlier run can leak into the next.
        AirRun r(seed);
        r.agent->moveTo(r.s.ground({1, 0.3f, 0.2f}), nullptr, 20, kPi, nav::GoalBehavior::Circle, false, false,
                        true, -1);
        std::vector<V3> out;
        for (int i = 0; i < 600; ++i) {
            r.s.step();
            out.push_back(r.agent->body().pos);
        }
        return out;
    };
    const std::vector<V3> a = trace(11), b = trace(11), c = trace(12);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

}  // namespace

namespace {

// The sharing is checked before any tick, because it is settled inside moveTo: the second move has
// to find the space the first one opened. The active count of 1 also rules out a second space that
// was opened and left behind.
TEST(AgentTest, TwoAgentsToOneGoalShareOneSearchSpace)
{
    AgentSphere s;
    nav::Agent* a = s.addAgent(s.ground({1, -0.1f, 0.2f}));
    nav::Agent* b = s.addAgent(s.ground({1, 0.1f, 0.25f}));
    Listener la, lb;
    const V3 goal = s.ground({0.2f, 1, 0.2f});
    ASSERT_TRUE(a->moveTo(goal, &la, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    ASSERT_TRUE(b->moveTo(goal, &lb, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    ASSERT_TRUE(a->mPath && b->mPath);
    EXPECT_NE(a->mPath->searchSpace, nullptr);
    EXPECT_EQ(a->mPath->searchSpace, b->mPath->searchSpace);
    EXPECT_EQ(s.world->state->searchSpaces.activeCount, 1);
    EXPECT_GT(s.run(800, [&] { return la.finished() && lb.finished(); }), 0);
    EXPECT_TRUE(la.arrived);
    EXPECT_TRUE(lb.arrived);
}

// The wall goes up while the agent is under way, so a path already found over open ground has to
// be given up for a new one. Start and goal lie at y of about -50 and +50, and the fence stands
// halfway between them.
TEST(AgentTest, AWallStampedAcrossTheRouteMakesTheAgentDetour)
{
    AgentSphere s;
    const V3 start = s.ground({1, -0.35f, 0}), goal = s.ground({1, 0.35f, 0});
    nav::Agent* a = s.addAgent(start);
    Listener l;
    ASSERT_TRUE(a->moveTo(goal, &l, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    V3 last = a->body().pos;
    float travelled = 0;
    // Adds the straight distance between two positions a tick apart. It has to run once after each
    // step, in the warm-up loop as well, or the first part of the way is missing from the sum.
    auto track = [&] {
        travelled += ky::length(a->body().pos - last);
        last = a->body().pos;
    };
    // 15 ticks give the agent time to find its path and set off, yet it is still well short of the
    // fence when that appears.
    for (int i = 0; i < 15; ++i) {
        s.step();
        track();
    }
    ASSERT_FALSE(l.finished());

    // A fence in the plane y = 0 on the agent's side of the planet, open
    // beyond |z| = 60.
    auto inWall = [](const nav::Voxel& v) {
        // The band is 12 deep, three voxels of side 4, so a path cannot slip through at a corner.
        // The test on x keeps the fence off the far side of the planet, where y is also near 0.
        const V3 c = nav::voxelCentre(v.pos);
        return std::fabs(c.y) < 6 && c.x > 0 && std::fabs(c.z) < 60;
    };
    // Stamps the one movement type that ground() snaps for, which is the type this agent walks as.
    const uint8_t types[] = {0};
    int walled = 0;
    for (nav::Voxel& v : s.world->voxels)
        if (inWall(v)) {
            nav::addCostStamp(*s.world, v, types, nav::VoxelMoveFlags::Blocked, 254);
            ++walled;
        }
    ASSERT_GT(walled, 0);

    const int ticks = s.run(1500, [&] {
        // The voxel pointer can be null, so the check applies to the ticks in which the agent
        // stands on a known one.
        if (a->mVoxel) {
            EXPECT_FALSE(inWall(*a->mVoxel)) << "stood in the wall";
        }
        track();
        return l.finished();
    });
    ASSERT_GT(ticks, 0);
    EXPECT_TRUE(l.arrived);
    // The straight way is about 99 and the bound therefore about 149. Rounding an end of the fence
    // at |z| = 60 takes two legs of roughly 78, about 156, so the bound separates a real detour
    // from a walk through the fence.
    EXPECT_GT(travelled, 1.5f * ky::length(goal - start)) << "a detour around the fence, not the straight way";
}

TEST(AgentTest, FollowingATargetAgentAsItMoves)
{
    Listener lh, lp;  // before the sphere: its teardown delivers their last calls
    AgentSphere s;
    nav::Agent* hunter = s.addAgent(s.ground({1, -0.3f, 0.2f}));
    nav::Agent* prey = s.addAgent(s.ground({1, 0.1f, 0.2f}));
    ASSERT_TRUE(hunter->moveToAgent(*prey, &lh, 5, kPi, nav::GoalBehavior::Follow, false, -1));
    ASSERT_TRUE(hunter->mPath && hunter->mPath->searchSpace);
    // The space is tied to the agent and not to the spot it stood on, which lets its goal position
    // move along with the prey.
    EXPECT_TRUE(hunter->mPath->searchSpace->target.get() == prey);
    const V3 away = s.ground({0.3f, 1, 0.4f});
    ASSERT_TRUE(prey->moveTo(away, &lp, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    ASSERT_GT(s.run(800, [&] { return lp.finished(); }), 0);
    // The prey has stopped by now; ten more seconds let the hunter close the gap, and give a wrong
    // finish call time to appear.
    s.run(100, [] { return false; });
    EXPECT_FALSE(lh.finished()) << "a follow move never arrives by itself";
    EXPECT_LT(ky::length(hunter->body().pos - prey->body().pos), 15.0f);
    EXPECT_LT(ky::length(hunter->mPath->searchSpace->goalPosition - away), 8.0f) << "the space followed its target";

    // The target's death ends the chase: the path falls back to the last goal.
    const uint32_t preyId = prey->mId;
    // The target is gone for the hunter at once, before any tick. The 50 ticks after it then run
    // the chase on without a live target, where a pointer kept to the prey would be read after it
    // was freed.
    s.world->destroyAgent(prey);
    EXPECT_FALSE(hunter->mGoal.liveTarget());
    s.run(50, [] { return false; });
    EXPECT_FALSE(s.world->findAgent(preyId));
    EXPECT_TRUE(std::isfinite(hunter->body().pos.x));
}

// Six searches compete for 1500 voxels and 40 borders a tick instead of the usual 80000 and 400. A
// search therefore has to pause when the budget runs out and resume in a later tick, without going
// below zero and without starving any agent.
TEST(AgentTest, SmallBudgetsAreNeverOverspentAndAllStillArrive)
{
    AgentSphere s;
    std::vector<nav::Agent*> agents;
    // Sized once and never grown: the moves hold pointers to the elements, and a reallocation
    // would leave them dangling.
    std::vector<Listener> listeners(6);
    // Neighbours start about 6 to 7 apart on the surface, more than the 4 at which two bodies of
    // radius 2 touch.
    for (int i = 0; i < 6; ++i)
        agents.push_back(s.addAgent(s.ground({1, -0.4f + 0.05f * float(i), 0.3f})));
    // Three goals for six agents: i % 3 gives x = -0.2, -0.1 and 0, so agents 0 and 3, 1 and 4, 2
    // and 5 share a goal.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(agents[size_t(i)]->moveTo(s.ground({-0.2f + 0.1f * float(i % 3), 1, -0.3f}), &listeners[size_t(i)],
                                              -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    int ticks = 0;
    auto done = [&] {
        for (const Listener& l : listeners)
            if (!l.finished())
                return false;
        return true;
    };
    while (!done()) {
        s.step(1500, 40);
        // tick() takes both budgets by reference and leaves the remainder in them, and step()
        // keeps it here. A negative remainder means more was spent than was granted.
        EXPECT_GE(s.lastVoxelsLeft, 0) << ticks;
        EXPECT_GE(s.lastBordersLeft, 0) << ticks;
        ASSERT_LT(++ticks, 2000);
    }
    for (const Listener& l : listeners)
        EXPECT_TRUE(l.arrived);
}

}  // namespace

namespace {

// Two bodies at one spot have no separation direction: both responses must
// still part them to opposite sides with finite pushes, run after run.
TEST(AgentTest, CoincidentBodiesDodgeToFixedOppositeSides)
{
    AgentSphere s;
    const V3 p = s.ground({1, 0, 0.2f});
    nav::Agent* a = s.addAgent(p);
    nav::Agent* b = s.addAgent(s.ground({1, 0.05f, 0.2f}));
    ASSERT_TRUE(a && b);
    // Ground contacts and the others have separate response functions, and each has to cope with a
    // zero distance. Both start from the same reset state, so the counts of the first round don't
    // reach the second.
    for (bool surface : {true, false}) {
        for (nav::Agent* x : {a, b}) {
            x->mState = uint8_t(nav::AgentState::MovingToGoal);
            x->mDodgeCount = 0;
            x->mDodgeVector = {};
        }
        // Delta and squared distance are zero and 4 is the sum of the two radii. Normalizing such
        // a delta would divide by zero and spread NaN into the push.
        PhysicsPairRecord pair{&a->body(), &b->body(), V3{0, 0, 0}, 0, 4};
        // The helper writes its result into the record, so it gets a copy. The response below must
        // receive the untouched zero delta and find a direction by itself.
        PhysicsPairRecord probe = pair;
        nav::computeContactDistance(probe, a->mId, b->mId);
        // Head-on along the fixed normal, so both give way.
        a->mHeading = -probe.normal;
        b->mHeading = probe.normal;
        // No tick runs between here and the response, so the right vector has to be rebuilt by
        // hand to match the heading just set.
        for (nav::Agent* x : {a, b})
            x->mRight = ky::normalize(ky::cross(x->mHeading, x->mUp));
        if (surface)
            nav::resolveSurfaceContact(*s.world, pair, *a, *b, true);
        else
            nav::resolveContact(pair, *a, *b);
        SCOPED_TRACE(surface ? "surface" : "other");
        EXPECT_TRUE(std::isfinite(pair.normal.x) && std::isfinite(pair.normal.y) && std::isfinite(pair.normal.z));
        EXPECT_NEAR(ky::length(pair.normal), 1.0f, 1e-5f);
        EXPECT_EQ(a->mDodgeCount, 1);
        EXPECT_EQ(b->mDodgeCount, 1);
        EXPECT_TRUE(std::isfinite(ky::length(a->mDodgeVector)) && ky::length(a->mDodgeVector) > 0);
        EXPECT_TRUE(std::isfinite(ky::length(b->mDodgeVector)) && ky::length(b->mDodgeVector) > 0);

        // Compared exactly: the helper and the response worked on separate records, so they agree
        // only if the direction depends on nothing that differs between the calls.
        EXPECT_EQ(probe.normal, pair.normal) << "the side comes from the ids alone";
        EXPECT_LT(ky::dot(a->mDodgeVector, b->mDodgeVector), 0.0f) << "opposite sides";
    }
}

// Two flyers started at one spot: the contacts of their first ticks must
// not turn into NaN headings or orientations.
TEST(AgentTest, FlyersStartedAtOneSpotFlyApart)
{
    AgentSphere s;
    nav::AgentSpec flyer;
    flyer.type = MoveType::Air;
    PhysicsSpec body = s.body;
    body.airFriction = 1;
    const V3 p = s.ground({1, 0, 0.2f});
    // Both bodies are placed and both agents made without a step in between. addAgent would step
    // after each body, and physics could then part the two before the flyers exist.
    DynamicObj* d1 = s.addBody(p, {0, 1, 0}, &body);
    DynamicObj* d2 = s.addBody(p, {0, 1, 0}, &body);
    nav::Agent* a = s.world->createAgent(d1, &flyer, true);
    nav::Agent* b = s.world->createAgent(d2, &flyer, true);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->moveTo(s.ground({1, 0.3f, 0.2f}), nullptr, -1, kPi, nav::GoalBehavior::Point, false, false, true, -1));
    ASSERT_TRUE(b->moveTo(s.ground({1, 0.3f, 0.25f}), nullptr, -1, kPi, nav::GoalBehavior::Point, false, false, true, -1));
    // Checked on every tick, so a failure names the tick in which the first NaN appeared and not
    // some later effect of it.
    for (int i = 0; i < 60; ++i) {
        s.step();
        for (nav::Agent* x : {a, b}) {
            ASSERT_TRUE(std::isfinite(x->mHeading.x) && std::isfinite(x->mHeading.y) && std::isfinite(x->mHeading.z))
                << i;
            ASSERT_TRUE(std::isfinite(x->body().pos.x)) << i;
        }
    }
    // This fails for two positions still equal and for NaN as well, since a comparison with NaN is
    // false.
    EXPECT_GT(ky::length(a->body().pos - b->body().pos), 0.0f);
}

// Movers that cannot turn: no wait to face the goal angle on the ground, no
// endless line pass in the air. Each starts facing its goal.
TEST(AgentTest, MoversWithoutTurnSpeedStillFinish)
{
    struct Case {
        const char* what;
        MoveType type;
        nav::GoalBehavior behaviour;
        float angle;
    };
    // The two places where a mover could wait for a turn that never comes: a ground agent that
    // must face the goal within 0.5 rad, and a flyer whose line pass would have to turn back. With
    // kPi the flyer's facing is no condition.
    const Case cases[] = {
        {"ground, goal angle 0.5", MoveType::LandSmall, nav::GoalBehavior::Point, 0.5f},
        {"air, line pass", MoveType::Air, nav::GoalBehavior::Line, kPi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgentSphere s;
        nav::AgentSpec spec;
        spec.type = c.type;
        spec.turn_speed = 0;
        PhysicsSpec body = s.body;
        body.airFriction = 1;
        const V3 start = s.ground({1, -0.15f, 0}), goal = s.ground({1, 0.15f, 0});
        // The facing is the direction to the goal, which frameAt flattens into the surface plane.
        // With a turn speed of 0 the agent keeps this heading, so a wrong one here could never be
        // corrected.
        DynamicObj* d = s.addBody(start, goal - start, &body);
        s.step();
        nav::Agent* a = s.world->createAgent(d, &spec, true);
        ASSERT_TRUE(a);
        Listener l;
        // The radius of 8 matters to the ground case alone; a line move takes the default radius.
        ASSERT_TRUE(a->moveTo(goal, &l, 8, c.angle, c.behaviour, false, false, true, -1));
        EXPECT_GT(s.run(1000, [&] { return l.finished(); }), 0);
        EXPECT_TRUE(l.arrived);
        EXPECT_NE(a->state(), nav::AgentState::TurningAtGoal);
        EXPECT_NE(a->state(), nav::AgentState::LineThroughGoal);
    }
}

}  // namespace

namespace {

// Runs each task at once, on the caller's stack. The world's queue never
// does that; here it stands for whatever an agent's update may set off that
// ends in destroying agents while the agent phase walks its update set.
struct InlineQueue : ky::TaskQueue {
    void enqueue(ky::Task task) override { task(); }
};

// Destroys its own agent and another from inside its onMoveFinished.
struct Destroyer : nav::AgentCallbacks {
    // Called from within the update of `self`, so that agent is still on the call stack when it is
    // destroyed. Its memory has to last until the phase ends, and this is also what lets the
    // pointer be handed to destroyAgent a second time. The registry, however, must already have
    // dropped both agents when ownedAfter is worked out.
    void onMoveFinished(bool) override
    {
        ++calls;
        world->destroyAgent(self);
        world->destroyAgent(other);
        ownedAfter = world->ownsAgent(self) || world->findAgent(selfId) || world->ownsAgent(other);
        // Opened after the two regular destructions, so the message can only come from the
        // repeated one.
        vorl::test::LogCapture log;
        world->destroyAgent(self);  // twice: no longer this world's
        secondTimeLogged = log.contains("is not owned by this navworld!");
    }
    void onEnteredRange() override {}
    void onLeftRange() override {}
    nav::NavWorld* world = nullptr;
    nav::Agent* self = nullptr;
    nav::Agent* other = nullptr;
    uint32_t selfId = 0;
    int calls = 0;
    // ownedAfter and secondTimeLogged start with their failing values, so a callback that never
    // ran cannot pass for a good result.
    bool ownedAfter = true, secondTimeLogged = false;
};

// The listener of the first agent destroys that agent and a third one,
// still to be updated in the same phase, from inside the first agent's
// arrival. Both stay allocated until the phase ends (ASan would see
// otherwise), the third is not updated any more, the second goes on, and
// the world forgets both.
TEST(AgentTest, AgentsDestroyedInsideTheAgentPhaseGoWhenItEnds)
{
    InlineQueue inline_;
    // Declared before the sphere and so destroyed after it: the world may still call its listeners
    // while it is torn down.
    Destroyer destroyer;
    Listener secondDone;  // outlives the world, which may still post to it
    AgentSphere s;
    // Swapped in for the queue the sphere gave the world, so a finish call runs in the middle of
    // the agent phase instead of after the tick.
    s.world->taskQueue = &inline_;
    nav::Agent* first = s.addAgent(s.ground({1, 0, 0.2f}));
    nav::Agent* second = s.addAgent(s.ground({1, 0.1f, 0.3f}));
    nav::Agent* third = s.addAgent(s.ground({1, -0.1f, 0.3f}));
    ASSERT_TRUE(first && second && third);
    // The case needs the first agent's turn to come before the third's, and these two asserts pin
    // down the id order it rests on.
    ASSERT_LT(first->mId, second->mId);
    ASSERT_LT(second->mId, third->mId);
    const uint32_t firstId = first->mId, thirdId = third->mId;
    // The body belongs to the physics world and outlives the agent. The reference is taken now
    // because `third` cannot be asked for it after the callback.
    DynamicObj& thirdBody = third->body();

    destroyer.world = s.world.get();
    destroyer.self = first;
    destroyer.other = third;
    destroyer.selfId = firstId;
    // About 7 from the start, so the first agent arrives within a few ticks while the other two,
    // sent a quarter of the way round the planet, are still walking.
    ASSERT_TRUE(first->moveTo(s.ground({1, 0.05f, 0.2f}), &destroyer, -1, kPi, nav::GoalBehavior::Point, true, false,
                              false, -1));
    ASSERT_TRUE(second->moveTo(s.ground({0, 1, 0.3f}), &secondDone, -1, kPi, nav::GoalBehavior::Point, true, false,
                               false, -1));
    ASSERT_TRUE(third->moveTo(s.ground({0, -1, 0.3f}), nullptr, -1, kPi, nav::GoalBehavior::Point, true, false, false,
                              -1));

    int ticks = 0;
    // Written out instead of using s.step(), because the kicks have to be read after navigation
    // has set them and before physics runs. The budgets are set anew each round since tick() uses
    // them up.
    for (; destroyer.calls == 0 && ticks < 600; ++ticks) {
        int32_t voxels = 80000, borders = 400;
        s.world->tick(0.1f, voxels, borders);
        // True in one round only, the tick in which the callback ran, as the loop ends after it.
        if (destroyer.calls) {
            EXPECT_FALSE(thirdBody.kickPending) << "not moved once destroyed";
            EXPECT_TRUE(second->body().kickPending) << "the others go on";
        }
        s.physics->tick(s.timeMs, s.timeMs + 100, 0.1f);
        s.timeMs += 100;
    }
    // Back to the normal queue before the run below: step() empties that one, and the second
    // agent's arrival should reach its listener the usual way.
    s.world->taskQueue = &s.queue;
    ASSERT_EQ(destroyer.calls, 1) << "the first arrives inside its update";
    EXPECT_FALSE(destroyer.ownedAfter) << "gone from the registry at once";
    EXPECT_TRUE(destroyer.secondTimeLogged);
    EXPECT_TRUE(s.world->state->deferredAgents.empty()) << "freed when the phase ended";
    EXPECT_FALSE(s.world->state->activeAgents.count(firstId));
    EXPECT_FALSE(s.world->state->activeAgents.count(thirdId));
    EXPECT_EQ(thirdBody.moveCallbacks, nullptr) << "its agent let go of the body";

    EXPECT_GT(s.run(600, [&] { return secondDone.finished(); }), 0);
    EXPECT_TRUE(secondDone.arrived);
}

}  // namespace

namespace {

// Agents leave and join the update set between ticks in every way they
// can: one deactivated, one whose move ended (its turn took it out) and
// that is sent again, one destroyed whose body gets a new agent under the
// same id. Each tick moves exactly the agents in the set; the agent phase
// walks the set as an array, so one it kept from an earlier tick would
// move the deactivated agent, miss the returning one, or reach the freed
// agent (ASan).
TEST(AgentTest, TheUpdateSetFollowsAgentsThatLeaveAndJoinBetweenTicks)
{
    AgentSphere s;
    nav::Agent* quitter = s.addAgent(s.ground({1, 0, 0.2f}));
    nav::Agent* stopper = s.addAgent(s.ground({1, 0.1f, 0.3f}));
    nav::Agent* replaced = s.addAgent(s.ground({1, -0.1f, 0.3f}));
    ASSERT_TRUE(quitter && stopper && replaced);
    const auto send = [&](nav::Agent* a, const V3& towards) {
        return a->moveTo(s.ground(towards), nullptr, -1, kPi, nav::GoalBehavior::Point, false, false, false, -1);
    };
    ASSERT_TRUE(send(quitter, {0, 1, 0.2f}));
    ASSERT_TRUE(send(stopper, {0, 1, 0.3f}));
    ASSERT_TRUE(send(replaced, {0, -1, 0.3f}));
    // Navigation alone, then the rest of the tick: between the two, a
    // body's kick tells whether its agent moved it in this tick.
    const auto navigate = [&] {
        // Fresh budgets for each call; tick() lowers the variables it is given.
        int32_t voxels = 80000, borders = 400;
        s.world->tick(0.1f, voxels, borders);
    };
    const auto finishTick = [&] {
        s.physics->tick(s.timeMs, s.timeMs + 100, 0.1f);
        s.timeMs += 100;
        s.queue.run();
    };
    // Five full ticks first, so the phase has already walked a set with all three agents in it
    // before the set changes.
    for (int i = 0; i < 5; ++i) {
        navigate();
        finishTick();
    }

    quitter->setActive(false);
    stopper->stop(false);
    // Taken before the agent is destroyed. The id is then read from the body, which still exists,
    // and the successor must get the same one.
    DynamicObj& replacedBody = replaced->body();
    s.world->destroyAgent(replaced);
    const uint32_t replacedId = replacedBody.id;
    // stop() lets the agent run out, so it takes some ticks to reach Stopped; 40 ticks, or 4 s,
    // are the limit.
    for (int i = 0; i < 40 && stopper->state() != nav::AgentState::Stopped; ++i) {
        navigate();
        finishTick();
    }
    ASSERT_EQ(stopper->state(), nav::AgentState::Stopped);
    // One more navigation pass after Stopped was seen: the agent leaves the set during a turn of
    // its own, and the quitter's kick is read fresh from this pass. finishTick() below then
    // completes the tick, so the new agent joins between ticks.
    navigate();
    EXPECT_FALSE(s.world->state->activeAgents.count(stopper->mId)) << "its last turn took it out";
    EXPECT_FALSE(quitter->body().kickPending) << "a deactivated agent is not moved";
    finishTick();

    // Possible only because the destruction released the body; a body that still has an agent is
    // refused.
    nav::Agent* successor = s.world->createAgent(&replacedBody, &s.mover, true);
    ASSERT_TRUE(successor);
    ASSERT_EQ(successor->mId, replacedId);
    ASSERT_TRUE(send(successor, {0, -1, 0.3f}));
    ASSERT_TRUE(send(stopper, {0, -1, 0.2f}));
    // Made active before it is sent, so the new move finds it able to join the set again.
    quitter->setActive(true);
    ASSERT_TRUE(send(quitter, {0, 1, 0.2f}));
    // Three ticks and not one, so an agent that was moved once by chance but never properly joined
    // the set is caught as well.
    for (int i = 0; i < 3; ++i) {
        navigate();
        EXPECT_TRUE(successor->body().kickPending) << "the new agent under the old id moves";
        EXPECT_TRUE(stopper->body().kickPending) << "sent again, it moves again";
        EXPECT_TRUE(quitter->body().kickPending) << "active again, it moves again";
        finishTick();
    }
}

}  // namespace

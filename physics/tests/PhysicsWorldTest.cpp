// The physics world of a planet: integration, pushes between bodies, the
// grid per layer group, rest states and their callbacks, recording into
// history curves, and the serial and parallel ticks agreeing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "history/HistoryWorld.h"
#include "history/LinearCurve.h"
#include "history/UnitHistory.h"
#include "ky/Hash.h"
#include "ky/Random.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/tests/TestPlanet.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

PhysicsSpec mobileSpec(float radius = 1)
{
    PhysicsSpec s;
    s.radius = radius;
    return s;
}

PhysicsSpec structureSpec(float radius = 1)
{
    PhysicsSpec s;
    s.type = PT_Structure;
    s.radius = radius;
    s.allowPushing = false;
    return s;
}

int64_t pushIterations(vorl::Profiler& profiler)
{
    profiler.endFrame();
    for (const auto& [name, amount] : profiler.lastFrame()->counters)
        if (std::string(name) == "push interations")
            return amount;
    return 0;
}

// A world on flat ground: the plane z = 0 about the planet centre, so that
// pushes stay in the plane and the numbers stay exact. Worker counts 0
// (serial), 1 and 7.
struct FlatWorld {
    explicit FlatWorld(int workers)
        : driver(workers > 0 ? std::make_unique<vorl::AsyncParallelForDriver>(workers) : nullptr),
          world(&profiler, 0.001f, driver.get())
    {
        ky::Ref<CollisionGeometry> g(new CollisionGeometry);
        g->addMesh(testplanet::square(1000));
        world.collisionGeometry = g;
        world.planetRadius = 1000;
        world.maxGroundRadius = 10;
    }
    DynamicObj* ground(uint32_t id, const V3& p, const PhysicsSpec& spec)
    {
        return world.createDynamicObj(spec, id, p, {}, nullptr, true, true);
    }
    void tick()
    {
        world.tick(now, now + 100, 0.1f);
        now += 100;
    }

    vorl::Profiler profiler;
    std::unique_ptr<vorl::AsyncParallelForDriver> driver;
    PhysicsWorld world;
    int32_t now = 0;
};

class EveryDriver : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Workers, EveryDriver, ::testing::Values(0, 1, 7));

TEST_P(EveryDriver, AKickMovesOnceByTheTrapezoidRule)
{
    FlatWorld w(GetParam());
    PhysicsSpec spec = mobileSpec();
    DynamicObj* a = w.ground(1, {0, 0, 0}, spec);
    ASSERT_EQ(a->worldLayer, WL_LandHorizontal);
    LinearCurve<V3> curve;
    a->posCurve = {&curve, nullptr, 64};
    a->kickVelocity = {10, 0, 0};
    a->kickPending = true;
    w.tick();
    EXPECT_FLOAT_EQ(a->pos.x, 0.5f);
    w.tick();
    EXPECT_FLOAT_EQ(a->pos.x, 0.5f) << "the kick entered one average only";
    EXPECT_FLOAT_EQ(curve.sample(100).x, 0.5f);
    EXPECT_FLOAT_EQ(curve.sample(50).x, 0.25f);
}

// `count` spots scattered over a square of side `side` about the origin.
std::vector<V3> crowdSpots(int count, float side, uint32_t seed)
{
    std::vector<V3> spots;
    ky::Random random(seed);
    for (int i = 0; i < count; ++i)
        spots.push_back({random.uniform() * side - side / 2, random.uniform() * side - side / 2, 0});
    return spots;
}

std::vector<V3> positions(const std::vector<DynamicObj*>& bodies)
{
    std::vector<V3> out;
    for (const DynamicObj* b : bodies)
        out.push_back(b->pos);
    return out;
}

// Two plays of one crowd ended alike, and the crowd pushed.
void expectSameCrowd(const std::vector<V3>& a, const std::vector<V3>& b, const std::vector<V3>& spots)
{
    ASSERT_EQ(a.size(), b.size());
    bool moved = false;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_TRUE(a[i] == b[i]) << "body " << i + 1;
        moved = moved || !(a[i] == spots[i]);
    }
    EXPECT_TRUE(moved) << "the crowd pushed";
}

// A crowd pushes apart the same way whatever order its bodies came into
// their grid cells: a world rebuilt from a save enters them in id order,
// the running one in the order they walked in.
TEST_P(EveryDriver, ACrowdPushesApartAlikeWhateverOrderItsBodiesEnteredTheirCells)
{
    constexpr int kBodies = 40;
    PhysicsSpec spec = mobileSpec();
    const std::vector<V3> spots = crowdSpots(kBodies, 6, 7);
    auto play = [&](bool reversed) {
        FlatWorld w(GetParam());
        std::vector<DynamicObj*> bodies(kBodies);
        for (int k = 0; k < kBodies; ++k) {
            const int i = reversed ? kBodies - 1 - k : k;
            bodies[size_t(i)] = w.ground(uint32_t(i + 1), spots[size_t(i)], spec);
        }
        for (int t = 0; t < 5; ++t)
            w.tick();
        return positions(bodies);
    };
    expectSameCrowd(play(false), play(true), spots);
}

// Later push passes test only the pairs of bodies the last pass moved. A
// crowd pushes apart alike on its own, where every pair is a crowd pair,
// and beside a field of bodies that stand near each other without touching,
// whose many pairs no pass needs to look at.
TEST_P(EveryDriver, ACrowdPushesApartAlikeBesideAFieldOfRestingPairs)
{
    constexpr int kCrowd = 30;
    PhysicsSpec spec = mobileSpec();
    const std::vector<V3> spots = crowdSpots(kCrowd, 5, 11);
    auto play = [&](bool withField) {
        FlatWorld w(GetParam());
        std::vector<DynamicObj*> crowd;
        for (int i = 0; i < kCrowd; ++i)
            crowd.push_back(w.ground(uint32_t(i + 1), spots[size_t(i)], spec));
        std::vector<DynamicObj*> field;
        if (withField)
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 30; ++x)
                    field.push_back(w.ground(uint32_t(1000 + y * 30 + x), {40 + 2.5f * float(x), 2.5f * float(y), 0}, spec));
        for (int t = 0; t < 4; ++t)
            w.tick();
        for (DynamicObj* b : field)
            EXPECT_FALSE(b->pushedThisPass) << "field body " << b->id;
        return positions(crowd);
    };
    expectSameCrowd(play(false), play(true), spots);
}

// A pass that scans the pairs tests only those near touching when it last
// looked; a body that a push has carried far since must have its pairs
// looked at again. Along x, by falling rank: B is pushed off A into E, E
// off B by 1.4 into F, which stood 3.2 from E, beyond the near margin, when
// the first list was made. A squeezed clump far off keeps every pass a scan.
TEST_P(EveryDriver, ABodyPushedFarMeetsABodyThatWasNotNearItsPairs)
{
    FlatWorld w(GetParam());
    PhysicsSpec spec = mobileSpec();
    DynamicObj* a = w.ground(1, {0, 0, 0}, spec);
    DynamicObj* b = w.ground(2, {0.1f, 0, 0}, spec);
    DynamicObj* e = w.ground(3, {2.6f, 0, 0}, spec);
    DynamicObj* f = w.ground(4, {5.8f, 0, 0}, spec);
    a->pushRank = 3;
    b->pushRank = 2;
    e->pushRank = 1;
    f->pushRank = 0;
    for (uint32_t i = 0; i < 12; ++i)
        w.ground(100 + i, {200 + 0.01f * float(i % 3), 0.01f * float(i / 3), 0}, spec);
    w.tick();
    EXPECT_EQ(a->pos.x, 0);
    EXPECT_NEAR(b->pos.x, 2.001f, 1e-4);
    EXPECT_NEAR(e->pos.x, 4.002f, 1e-4);
    EXPECT_NEAR(f->pos.x, 6.003f, 1e-4) << "F was pushed once E reached it";
    EXPECT_GE(w.world.stepStats().nearLists, 1u) << "the passes scanned";
}

TEST_P(EveryDriver, PushScenarios)
{
    PhysicsSpec mobile = mobileSpec(), big = mobileSpec(3), structure = structureSpec(), bigStructure = structureSpec(3);
    {
        FlatWorld w(GetParam());
        DynamicObj* a = w.ground(1, {-0.75f, 0, 0}, mobile);
        DynamicObj* b = w.ground(2, {0.75f, 0, 0}, mobile);
        w.tick();
        EXPECT_NEAR(a->pos.x, -0.75f - 0.2505f, 1e-6) << "each moves (overlap + 0.001) / 2";
        EXPECT_NEAR(b->pos.x, 0.75f + 0.2505f, 1e-6);
        EXPECT_EQ(pushIterations(w.profiler), 0);
    }
    {
        FlatWorld w(GetParam());
        DynamicObj* a = w.ground(1, {5, 5, 0}, mobile);
        DynamicObj* b = w.ground(2, {5, 5, 0}, mobile);
        w.tick();
        EXPECT_GT(std::fabs(a->pos.x - b->pos.x), 1.9f) << "coincident bodies part";
        EXPECT_EQ(a->pos.y, 5);
        EXPECT_EQ(b->pos.y, 5);
    }
    {
        FlatWorld w(GetParam());
        DynamicObj* s = w.ground(1, {0, 0, 0}, bigStructure);
        DynamicObj* m = w.ground(2, {3, 0, 0}, big);
        w.tick();
        EXPECT_EQ(s->pos.x, 0) << "the structure does not move";
        EXPECT_NEAR(m->pos.x, 3 + 1.001f, 1e-5) << "the mobile's radius counts as 1 against a structure";
    }
    {
        // Squeezed between two structures, the pushes cancel pass after pass.
        FlatWorld w(GetParam());
        w.ground(1, {-1.5f, 0, 0}, structure);
        DynamicObj* m = w.ground(2, {0, 0, 0}, mobile);
        w.ground(3, {1.5f, 0, 0}, structure);
        w.tick();
        EXPECT_EQ(pushIterations(w.profiler), 10);
        EXPECT_NEAR(m->pos.x, 0, 1e-6);
    }
    {
        PhysicsSpec picky = mobileSpec();
        picky.collideWithTypes = PT_Structure;
        FlatWorld w(GetParam());
        DynamicObj* a = w.ground(1, {0, 0, 0}, picky);
        DynamicObj* b = w.ground(2, {0.5f, 0, 0}, mobile);
        w.tick();
        EXPECT_EQ(a->pos.x, 0) << "excluded by one side's mask";
        EXPECT_EQ(b->pos.x, 0.5f);
    }
}

TEST_P(EveryDriver, BoxesAndSpheresPartToo)
{
    struct Case {
        int32_t shapeA, shapeB;
        float gap;      // centre distance along x
        float contact;  // centre distance at which they touch
    };
    // Extents 2 x 2 x 2: boxes of half size 1, and with the radius synced to
    // the extents, spheres of radius sqrt(2).
    const float r = std::sqrt(2.0f);
    const Case cases[] = {{PS_Box, PS_Box, 1.5f, 2}, {PS_Sphere, PS_Box, 1.5f, 1 + r}, {PS_Box, PS_Sphere, 1.5f, 1 + r}};
    for (const Case& c : cases) {
        FlatWorld w(GetParam());
        PhysicsSpec a = mobileSpec(), b = mobileSpec();
        a.shape = c.shapeA;
        b.shape = c.shapeB;
        DynamicObj* x = w.ground(1, {0, 0, 0}, a);
        DynamicObj* y = w.ground(2, {c.gap, 0, 0}, b);
        x->setExtents({2, 2, 2});
        y->setExtents({2, 2, 2});
        w.tick();
        float apart = y->pos.x - x->pos.x;
        EXPECT_NEAR(apart, c.contact, 1e-4) << "shapes " << c.shapeA << " " << c.shapeB;
        EXPECT_NEAR(x->pos.x + y->pos.x, c.gap, 1e-5) << "equal ranks share the push";
        EXPECT_EQ(x->pos.y, 0);
        EXPECT_EQ(y->pos.y, 0);
    }
}

TEST_P(EveryDriver, ATinyPushLeavesTheBodyClean)
{
    FlatWorld w(GetParam());
    PhysicsSpec spec = mobileSpec();
    PhysicsSpec wall = structureSpec();
    DynamicObj* m = w.ground(1, {0, 0, 0}, spec);
    w.tick();
    w.tick();
    ASSERT_EQ(m->state(), DynamicObjState::AtRest);
    w.ground(2, {1.999f, 0, 0}, wall);  // overlaps by 0.001: a push of 0.002
    w.tick();
    EXPECT_NEAR(m->pos.x, -0.002f, 1e-6);
    EXPECT_FALSE(m->posDirty) << "moved less than 0.00316";
}

TEST_P(EveryDriver, AirPairsAreReportedButNotPushed)
{
    FlatWorld w(GetParam());
    PhysicsSpec flyer = mobileSpec();
    flyer.ignoreGravity = true;
    std::vector<std::vector<std::pair<uint32_t, bool>>> perSlot(w.world.pairSlots());
    std::vector<std::pair<uint32_t, bool>> merged;
    w.world.pairCallback = [&](PhysicsPairRecord& r, bool touching, uint64_t slot) {
        perSlot[slot].push_back({r.a->id + r.b->id, touching});
    };
    w.world.passCallback = [&] {
        for (auto& list : perSlot) {
            merged.insert(merged.end(), list.begin(), list.end());
            list.clear();
        }
    };
    DynamicObj* a = w.world.createDynamicObj(flyer, 1, {0, 0, 50}, {}, nullptr, false, true);
    DynamicObj* b = w.world.createDynamicObj(flyer, 2, {0.5f, 0, 50}, {}, nullptr, false, true);
    ASSERT_EQ(a->worldLayer, WL_Air);
    a->sensorOff = b->sensorOff = false;
    w.tick();
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0], (std::pair<uint32_t, bool>{3, true}));
    EXPECT_EQ(a->pos.x, 0);
    EXPECT_EQ(b->pos.x, 0.5f);
}

TEST_P(EveryDriver, EveryPairThatCanTouchIsReportedOnceInIdOrder)
{
    // A crowd of flyers, which are reported but never pushed, so that every
    // body stands where it was put: mixed types, partners and push rights,
    // and enough of them for the cull to run over the threads. Below a
    // radius of 1 a pair within reach is always in touching cells, so every
    // pair of bodies that collide by type, one of which may be pushed and
    // which stand within reach, must come to the pair callback, once, lower
    // id first, in the order of (lower id, higher id).
    FlatWorld w(GetParam());
    struct Kind {
        int32_t type, collideWithTypes;
        bool allowPushing;
    };
    const Kind kinds[] = {{1, -1, true}, {2, -1, false}, {4, 1, true}, {1, 6, true}, {2, 0, true}, {4, 3, false}};
    std::vector<PhysicsSpec> specs;
    ky::Random rng(11);
    for (const Kind& kind : kinds)
        for (float radius : {0.2f, 0.45f, 0.9f}) {
            PhysicsSpec spec = mobileSpec(radius);
            spec.type = kind.type;
            spec.collideWithTypes = kind.collideWithTypes;
            spec.allowPushing = kind.allowPushing;
            spec.ignoreGravity = true;
            specs.push_back(spec);
        }
    std::vector<DynamicObj*> bodies;
    for (uint32_t id = 1; id <= 2600; ++id) {
        const float x = rng.uniform() * 40 - 20, y = rng.uniform() * 40 - 20;
        const V3 p{x, y, 45 + rng.uniform() * 10};
        // Ids given out of order, so that the order the grid meets the
        // bodies is not their id order.
        const uint32_t given = (id * 7919u) % 2609u + 1;
        DynamicObj* b = w.world.createDynamicObj(specs[rng.next() % specs.size()], given, p, {}, nullptr, false, true);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->worldLayer, WL_Air);
        b->sensorOff = false;
        bodies.push_back(b);
    }
    std::sort(bodies.begin(), bodies.end(), [](DynamicObj* a, DynamicObj* b) { return a->id < b->id; });
    struct Reported {
        uint32_t a, b;
        bool touching;
        bool operator==(const Reported&) const = default;
    };
    std::vector<Reported> expected;
    for (size_t i = 0; i < bodies.size(); ++i)
        for (size_t j = i + 1; j < bodies.size(); ++j) {
            const DynamicObj& a = *bodies[i];
            const DynamicObj& b = *bodies[j];
            if (!(a.spec().type & b.collideWithTypes) || !(b.spec().type & a.collideWithTypes))
                continue;
            if (!a.allowPushing && !b.allowPushing)
                continue;
            const float distSq = ky::lengthSquared(a.pos - b.pos), radiusSum = a.radius + b.radius;
            const float reach = radiusSum + std::max(a.gridRadius, b.gridRadius);
            if (distSq > reach * reach)
                continue;
            expected.push_back({a.id, b.id, radiusSum * radiusSum >= distSq});
        }
    std::vector<std::vector<Reported>> perSlot(w.world.pairSlots());
    std::vector<Reported> merged;
    w.world.pairCallback = [&](PhysicsPairRecord& r, bool touching, uint64_t slot) {
        perSlot[slot].push_back({r.a->id, r.b->id, touching});
    };
    w.world.passCallback = [&] {
        for (auto& list : perSlot) {
            merged.insert(merged.end(), list.begin(), list.end());
            list.clear();
        }
    };
    for (int tick = 0; tick < 2; ++tick) {
        SCOPED_TRACE(tick);
        w.tick();
        ASSERT_GT(expected.size(), bodies.size()) << "a crowd";
        EXPECT_TRUE(merged == expected) << merged.size() << " reported, " << expected.size() << " expected";
        merged.clear();
    }
}

TEST_P(EveryDriver, StateChangesArriveOnTheTickingThreadInIdOrder)
{
    FlatWorld w(GetParam());
    PhysicsSpec spec = mobileSpec();
    std::vector<std::pair<uint32_t, DynamicObjState>> seen;
    // Stands in for the sim's tick-handle registry: a plain vector that
    // breaks (and TSan reports) when two threads touch it.
    std::vector<uint32_t> handles;
    const std::thread::id ticking = std::this_thread::get_id();
    std::vector<DynamicObj*> bodies;
    for (uint32_t id : {7u, 3u, 5u, 1u}) {
        DynamicObj* d = w.ground(id, {float(id) * 10, 0, 0}, spec);
        d->setStateCallback([&, id](DynamicObjState s) {
            EXPECT_EQ(std::this_thread::get_id(), ticking);
            seen.push_back({id, s});
            if (s == DynamicObjState::Moving)
                handles.push_back(id);
            else
                std::erase(handles, id);
        });
        bodies.push_back(d);
    }
    w.tick();
    EXPECT_TRUE(seen.empty()) << "the first step still moved them into place";
    w.tick();
    ASSERT_EQ(seen.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(seen[i], (std::pair<uint32_t, DynamicObjState>{uint32_t(2 * i + 1), DynamicObjState::AtRest}));
    seen.clear();
    bodies[0]->kickVelocity = {1, 0, 0};
    bodies[0]->kickPending = true;
    w.tick();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::pair<uint32_t, DynamicObjState>{7, DynamicObjState::Moving}));
    EXPECT_EQ(handles, std::vector<uint32_t>{7});
}

// A raised square of half size 5 about (x, 0) at height z, facing +z.
ky::Ref<CollisionMesh> raisedPatch(float x, float z, int32_t id)
{
    ky::Ref<CollisionMesh> mesh(new CollisionMesh(id, 1, true, true, false));
    mesh->addTriangle({x - 5, -5, z}, {x + 5, -5, z}, {x + 5, 5, z});
    mesh->addTriangle({x - 5, -5, z}, {x + 5, 5, z}, {x - 5, 5, z});
    mesh->buildTree();
    return mesh;
}

// The ground probes of moved bodies may be made ahead of the serial step;
// what an earlier body's state callback changes before a later body's turn
// (the ground under it, its position) must reach that body's placement as
// it does in the serial step.
TEST_P(EveryDriver, AStateCallbackChangesWhatALaterBodyStandsOn)
{
    struct Case {
        const char* what;
        bool addGround;  // else the callback moves the later body
        V3 expected;
    };
    const Case cases[] = {
        {"ground added under it", true, {20.05f, 0, 1}},
        {"moved onto other ground", false, {40, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlatWorld w(GetParam());
        PhysicsSpec spec = mobileSpec();
        DynamicObj* a = w.ground(1, {0, 0, 0}, spec);
        DynamicObj* b = w.ground(2, {20, 0, 0}, spec);
        w.world.collisionGeometry->addMesh(raisedPatch(40, 2, 1));
        a->setStateCallback([&, b](DynamicObjState s) {
            if (s != DynamicObjState::Moving)
                return;
            if (c.addGround)
                w.world.collisionGeometry->addMesh(raisedPatch(20, 1, 2));
            else
                b->pos = {40, 0, 0};
        });
        w.tick();
        w.tick();
        ASSERT_EQ(a->state(), DynamicObjState::AtRest);
        for (DynamicObj* d : {a, b}) {
            d->kickVelocity = {1, 0, 0};
            d->kickPending = true;
        }
        w.tick();
        EXPECT_NEAR(b->pos.x, c.expected.x, 1e-4f);
        EXPECT_EQ(b->pos.y, c.expected.y);
        EXPECT_EQ(b->pos.z, c.expected.z);
        EXPECT_EQ(a->pos.z, 0) << "the first body stays on the plain ground";
    }
}

TEST(PhysicsWorld, ATickWithoutTimeChangesNothing)
{
    FlatWorld w(0);
    PhysicsSpec spec = mobileSpec();
    DynamicObj* a = w.ground(1, {0, 0, 0}, spec);
    DynamicObj* b = w.ground(2, {0.5f, 0, 0}, spec);
    a->kickVelocity = {10, 0, 0};
    a->kickPending = true;
    w.world.tick(0, 100, 0);
    EXPECT_EQ(a->pos.x, 0);
    EXPECT_EQ(b->pos.x, 0.5f);
    EXPECT_TRUE(a->kickPending);
    EXPECT_TRUE(a->posDirty);
}

TEST(PhysicsWorld, GridsPerLayerGroup)
{
    PhysicsWorld w(nullptr, 0.001f, nullptr);
    EXPECT_EQ(&w.getHGrid(WL_LandHorizontal), &w.getHGrid(WL_LandVertical));
    EXPECT_EQ(&w.getHGrid(WL_LandHorizontal), &w.getHGrid(WL_Structure));
    EXPECT_EQ(&w.getHGrid(WL_DeepWater), &w.getHGrid(WL_WaterSurface));
    const int32_t distinct[] = {WL_LandHorizontal, WL_DeepWater, WL_Underwater, WL_Seafloor, WL_Air, WL_Orbital};
    for (int32_t x : distinct)
        for (int32_t y : distinct)
            EXPECT_EQ(&w.getHGrid(x) == &w.getHGrid(y), x == y) << x << " " << y;
}

TEST(PhysicsWorldDeathTest, BrokenInvariantsAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PhysicsWorld w(nullptr, 0.001f, nullptr);
    EXPECT_DEATH(w.getHGrid(3), "no HGrid for worldLayer\\[3\\]");
    EXPECT_DEATH(w.getHGrid(0), "no HGrid for worldLayer\\[0\\]");
    EXPECT_DEATH(w.getHGrid(WL_Lava), "no HGrid for worldLayer\\[512\\]");
    PhysicsSpec spec = mobileSpec();
    const float nan = std::nanf("");
    EXPECT_DEATH(w.createDynamicObj(spec, 1, {nan, 0, 0}, {}, nullptr, false, true), "DynamicObj constructor given NaN pos");
    EXPECT_DEATH(w.createDynamicObj(spec, 1, {0, 0, 0}, {0, nan, 0, 1}, nullptr, false, true),
                 "DynamicObj constructor given NaN orient");
    DynamicObj* d = w.createDynamicObj(spec, 1, {0, 0, 50}, {}, nullptr, false, false);
    EXPECT_DEATH(d->warp({0, nan, 0}, {}, WL_Air), "DynamicObj::warp tried to set NaN pos");
    EXPECT_DEATH(d->warp({0, 0, 50}, {nan, 0, 0, 1}, WL_Air), "DynamicObj::warp tried to set NaN orient");
    EXPECT_DEATH(d->setOrient({0, 0, nan, 1}), "DynamicObj::setOrient tried to set NaN orient");
    EXPECT_DEATH(w.createDynamicObj(spec, 1, {0, 0, 0}, {}, nullptr, false, false), "id 1 exists already");
    d->setActive(true);
    d->setWorldLayer(WL_Air);
    EXPECT_DEATH(d->setWorldLayer(3), "no HGrid for worldLayer\\[3\\]");
    d->kickVelocity = {nan, 0, 0};
    d->kickPending = true;
    EXPECT_DEATH(w.tick(0, 100, 0.1f), "body 1 has a non-finite position");
}

TEST(PhysicsWorld, DestroyingTheWatchedBodyClearsTheWatch)
{
    PhysicsWorld w(nullptr, 0.001f, nullptr);
    PhysicsSpec spec = mobileSpec();
    DynamicObj* a = w.createDynamicObj(spec, 1, {0, 0, 50}, {}, nullptr, false, true);
    DynamicObj* b = w.createDynamicObj(spec, 2, {0, 0, 60}, {}, nullptr, false, true);
    a->debugWatched = true;
    w.debugWatched = a;
    PhysicsWorld other(nullptr, 0.001f, nullptr);
    DynamicObj* stranger = other.createDynamicObj(spec, 2, {0, 0, 60}, {}, nullptr, false, true);
    EXPECT_FALSE(w.destroyDynamicObj(stranger)) << "same id, another world's body";
    EXPECT_EQ(other.bodyCount(), 1u);
    EXPECT_TRUE(w.destroyDynamicObj(b));
    EXPECT_EQ(w.debugWatched, a);
    EXPECT_TRUE(w.destroyDynamicObj(a));
    EXPECT_EQ(w.debugWatched, nullptr);
    EXPECT_EQ(w.bodyCount(), 0u);
}

TEST(PhysicsWorld, QueriesAndRadialImpulses)
{
    FlatWorld w(0);
    PhysicsSpec spec = mobileSpec();
    DynamicObj* a = w.ground(1, {0, 0, 0}, spec);
    DynamicObj* b = w.ground(2, {6, 0, 0}, spec);
    DynamicObj* c = w.ground(3, {30, 0, 0}, spec);
    std::vector<DynamicObj*> out{c};
    EXPECT_TRUE(w.world.queryBox(out, {{-2, -2, -2}, {8, 2, 2}}));
    EXPECT_EQ(out.size(), 3u) << "appended, not cleared";
    w.world.applyRadialImpulse({0, 0, 0}, 10, 5);
    EXPECT_EQ(a->velocity, V3{}) << "no direction at the centre";
    EXPECT_FLOAT_EQ(b->velocity.x, 5 * (1 - 36.0f / 100));
    EXPECT_TRUE(b->hasVelocity);
    EXPECT_FALSE(c->hasVelocity);
}

TEST_P(EveryDriver, PushesHeldInTheAccumulatorsAreAppliedOnceAndClearedByTheNextStep)
{
    // A pair test without a record of its own sums its push into the
    // bodies' accumulators of its slot; the step clears only bodies that
    // hold one, so a missed mark would carry a push into a later apply.
    FlatWorld w(GetParam());
    PhysicsSpec spec = mobileSpec();
    DynamicObj* a = w.ground(1, {0, 0, 0}, spec);
    DynamicObj* b = w.ground(2, {1.5f, 0, 0}, spec);
    DynamicObj* far = w.ground(3, {40, 0, 0}, spec);
    const uint64_t slot = w.world.workerSlots() - 1;
    ASSERT_TRUE(w.world.collisionTestIteration(a, b, slot));
    EXPECT_EQ(a->pushCounts[slot] + b->pushCounts[slot], 2u) << "equal ranks share the push";
    w.tick();
    for (const DynamicObj* obj : {a, b, far})
        for (size_t s = 0; s < obj->pushCounts.size(); ++s) {
            EXPECT_EQ(obj->pushCounts[s], 0u) << "body " << obj->id << " slot " << s;
            EXPECT_EQ(obj->pushSums[s], V3{}) << "body " << obj->id << " slot " << s;
        }
    b->pos = a->pos + V3{1.5f, 0, 0};
    ASSERT_TRUE(w.world.collisionTestIteration(a, b, slot));
    const V3 before = a->pos;
    a->applyPushes();
    EXPECT_LT(a->pos.x, before.x) << "pushed away from b";
    const V3 once = a->pos;
    a->applyPushes();
    EXPECT_EQ(a->pos, once) << "applied once, then cleared";
}

TEST(DynamicObj, SmallOperations)
{
    PhysicsWorld w(nullptr, 0.001f, nullptr);
    w.planetRadius = 100;
    PhysicsSpec spec = mobileSpec();
    DynamicObj* z = w.createDynamicObj(spec, 1, {0, 0, 0}, {}, nullptr, false, false);
    EXPECT_EQ(z->radialUp, V3{}) << "guarded normalisation";
    z->velocity = {1, 2, 3};
    z->setActive(false);
    EXPECT_EQ(z->velocity, (V3{1, 2, 3})) << "no change, no stop";

    z->setExtents({6, 8, 2});
    EXPECT_FLOAT_EQ(z->radius, 5);
    EXPECT_FLOAT_EQ(z->gridRadius, 6);
    z->setExtents({1, 1, 1});
    EXPECT_FLOAT_EQ(z->gridRadius, 6) << "only grows";
    EXPECT_NEAR(z->getObb().center.z, 0.5f, 1e-6) << "the box stands on its position";

    // Facing -y by default.
    EXPECT_TRUE(z->isInRangeAndArc({0, -5, 0}, 6, 0.1f));
    EXPECT_FALSE(z->isInRangeAndArc({5, 0, 0}, 6, 0.1f));
    EXPECT_TRUE(z->isInRangeAndArc({5, 0, 0}, 6, 3.1415927f));
    EXPECT_FALSE(z->isInRangeAndArc({0, -7, 0}, 6, 3.1415927f));
}

TEST(DynamicObj, OrientationIsRecordedAtTheInterpolationRate)
{
    FlatWorld w(0);
    PhysicsSpec spec = mobileSpec();
    spec.orientationRate = 1.5707964f;  // 90 degrees per second
    DynamicObj* a = w.ground(1, {0, 0, 0}, spec);
    LinearCurve<Q> curve;
    curve.appendImpulse(nullptr, 128, 0, a->orient);
    a->orientCurve = {&curve, nullptr, 128};
    w.tick();  // records the start
    Q turned = Q::fromAxisAngle({0, 0, 1}, 1.5707964f);
    a->setOrient(turned);
    int32_t start = w.now;
    for (int i = 0; i < 10; ++i)
        w.tick();
    auto angleTo = [&](const Q& q) {
        float d = std::fabs(q.x * turned.x + q.y * turned.y + q.z * turned.z + q.w * turned.w);
        return 2 * std::acos(std::min(d, 1.0f));
    };
    EXPECT_NEAR(angleTo(curve.sample(float(start + 500))), 0.785398f, 0.01f) << "half-way after half the steps";
    EXPECT_GT(angleTo(curve.sample(float(start + 900))), 0.1f);
    EXPECT_LT(angleTo(curve.sample(float(start + 1000))), 0.01f) << "there after ten steps";
}

// A crowd on the sphere planet, serial and parallel: `count` bodies, the
// last 300 of which run() reports.
struct Crowd {
    explicit Crowd(int workers, uint32_t count = 300)
        : driver(workers > 0 ? std::make_unique<vorl::AsyncParallelForDriver>(workers) : nullptr),
          world(&profiler, 0.001f, driver.get())
    {
        ky::Ref<CollisionGeometry> g(new CollisionGeometry);
        g->addMesh(testplanet::sphere(100, 16, 32));
        world.collisionGeometry = g;
        world.planetRadius = 100;
        world.minGroundRadius = 99;
        world.maxGroundRadius = 100;
        small = mobileSpec(1.5f);
        large = mobileSpec(3);
        ky::Random rng(1234);
        // Crowded round the north pole, so that many bodies overlap: a
        // larger crowd on a wider cap, as dense.
        const float half = 30 * std::sqrt(float(count) / 300);
        for (uint32_t i = 0; i < count; ++i) {
            V3 p{float(rng.uniform() * 2 * half - half), float(rng.uniform() * 2 * half - half), 100};
            p = p.normalized() * 100.5f;
            DynamicObj* d = world.createDynamicObj(i % 3 ? small : large, count + 700 - i, p,
                                                   Q::fromTo({0, 0, 1}, p), nullptr, true, true);
            d->pushRank = uint8_t(i % 2);
            if (i % 7 == 0) {
                d->kickVelocity = {float(rng.uniform() * 4 - 2), float(rng.uniform() * 4 - 2), 0};
                d->kickPending = true;
            }
        }
    }
    std::vector<V3> run(int ticks)
    {
        for (int t = 0; t < ticks; ++t)
            world.tick(t * 100, t * 100 + 100, 0.1f);
        std::vector<V3> out;
        for (uint32_t id = 701; id <= 1000; ++id)
            out.push_back(world.find(id)->pos);
        return out;
    }

    vorl::Profiler profiler;
    std::unique_ptr<vorl::AsyncParallelForDriver> driver;
    PhysicsWorld world;
    PhysicsSpec small, large;
};

TEST(PhysicsWorld, SerialAndParallelTicksAgreeBitForBit)
{
    // A crowd that a driver leaves to the calling thread, and one that it
    // spreads over its threads.
    for (uint32_t count : {300u, 2400u}) {
        SCOPED_TRACE(count);
        std::vector<V3> serial = Crowd(0, count).run(8);
        std::vector<V3> two = Crowd(1, count).run(8);
        std::vector<V3> eight = Crowd(7, count).run(8);
        std::vector<V3> start = Crowd(0, count).run(0);
        ASSERT_EQ(serial.size(), 300u);
        int moved = 0;
        for (size_t i = 0; i < serial.size(); ++i) {
            EXPECT_EQ(two[i], serial[i]) << "body " << i;
            EXPECT_EQ(eight[i], serial[i]) << "body " << i;
            EXPECT_NEAR(ky::length(serial[i]), 100, 1.0) << "on the faceted ground";
            moved += ky::length(serial[i] - start[i]) > 0.01f;
        }
        EXPECT_GT(moved, 100) << "a crowd that pushes";
    }
}

// Makes the world's planet a faceted sphere of `radius`; returns its mesh.
ky::Ref<CollisionMesh> spherePlanet(PhysicsWorld& world, float radius)
{
    ky::Ref<CollisionMesh> mesh = testplanet::sphere(radius, 24, 48);
    ky::Ref<CollisionGeometry> g(new CollisionGeometry);
    g->addMesh(mesh);
    world.collisionGeometry = g;
    world.planetRadius = radius;
    world.minGroundRadius = radius - 1;
    world.maxGroundRadius = radius;
    return mesh;
}

// A steered field of mixed bodies on a sphere planet at a given count: a
// crowd at the north pole over an even spread, spheres of two sizes and
// boxes, two push ranks, some non-pushable structures. A tenth of the
// bodies get a new velocity each tick, as moving units do. Each tick ends
// in a digest of every body's bytes.
struct SteeredField {
    SteeredField(int workers, int count)
        : driver(workers > 0 ? std::make_unique<vorl::AsyncParallelForDriver>(workers) : nullptr),
          world(&profiler, 0.001f, driver.get())
    {
        const float radius = 40 * std::sqrt(float(count) / 300);
        spherePlanet(world, radius);
        small = mobileSpec(1.5f);
        large = mobileSpec(3);
        box = mobileSpec(1.5f);
        box.shape = PS_Box;
        structure = structureSpec(2);
        ky::Random rng{uint32_t(count)};
        for (int i = 0; i < count; ++i) {
            V3 p{float(rng.uniform() * 2 - 1), float(rng.uniform() * 2 - 1), float(rng.uniform() * 2 - 1)};
            if (i % 4 == 0)
                p = {p.x * 0.2f, p.y * 0.2f, 1};
            p = p.normalized() * (radius + 0.5f);
            const PhysicsSpec& spec = i % 11 == 0 ? structure : i % 5 == 0 ? box : i % 3 ? small : large;
            // Ids out of creation order, so that id order is not grid order.
            DynamicObj* d = world.createDynamicObj(spec, uint32_t(7 * count - 5 * i), p, Q::fromTo({0, 0, 1}, p),
                                                   nullptr, true, true);
            d->pushRank = uint8_t(i % 2);
            d->pushSideways = i % 3 == 0;
            bodies.push_back(d);
        }
        nextId = uint32_t(7 * count + 1);
    }
    // A body like the i-th of the constructor, under a fresh id.
    DynamicObj* add(int i, ky::Random& rng)
    {
        V3 p{float(rng.uniform() * 2 - 1), float(rng.uniform() * 2 - 1), float(rng.uniform() * 2 - 1)};
        if (i % 4 == 0)
            p = {p.x * 0.2f, p.y * 0.2f, 1};
        p = p.normalized() * (world.planetRadius + 0.5f);
        const PhysicsSpec& spec = i % 11 == 0 ? structure : i % 5 == 0 ? box : i % 3 ? small : large;
        DynamicObj* d = world.createDynamicObj(spec, nextId++, p, Q::fromTo({0, 0, 1}, p), nullptr, true, true);
        d->pushRank = uint8_t(i % 2);
        d->pushSideways = i % 3 == 0;
        return d;
    }
    // With `churn`, `churn` bodies are destroyed and three times as many
    // created before each tick, so that the world grows while it ticks.
    // `alone` ticks every other step (the first, the third, ...) on the
    // calling thread only, the others over the driver.
    std::vector<uint64_t> run(int ticks, int churn = 0, bool alone = false)
    {
        ky::Random rng(99);
        std::vector<uint64_t> digests;
        size_t next = 0;
        for (int t = 0; t < ticks; ++t) {
            for (int k = 0; k < churn; ++k) {
                const size_t victim = (size_t(t) * 7919 + size_t(k) * 104729) % bodies.size();
                world.destroyDynamicObj(bodies[victim]);
                bodies[victim] = add(int(victim), rng);
                for (int j = 0; j < 2; ++j)
                    bodies.push_back(add(int(bodies.size()), rng));
            }
            for (size_t k = 0; k < bodies.size() / 10; ++k, next = (next + 1) % bodies.size()) {
                DynamicObj* b = bodies[next];
                V3 v{float(rng.uniform() * 10 - 5), float(rng.uniform() * 10 - 5), float(rng.uniform() * 10 - 5)};
                b->velocity = v - b->radialUp * ky::dot(v, b->radialUp);
                b->hasVelocity = true;
            }
            world.tick(t * 100, t * 100 + 100, 0.1f, alone && t % 2 == 0);
            uint64_t h = 1469598103934665603ull;
            auto mix = [&h](const void* p, size_t n) { h = ky::fnv1a64(p, n, h); };
            for (const DynamicObj* b : bodies) {
                DynamicObjMotion m = b->savedMotion();
                mix(&m.pos, sizeof m.pos);
                mix(&m.orient, sizeof m.orient);
                mix(&m.velocity, sizeof m.velocity);
                mix(&m.bounds, sizeof m.bounds);
                mix(&m.groundTriangleIndex, sizeof m.groundTriangleIndex);
                mix(&m.worldLayer, sizeof m.worldLayer);
                mix(&m.moving, sizeof m.moving);
                mix(&m.posDirty, sizeof m.posDirty);
            }
            const size_t contacts = world.contactCount();
            mix(&contacts, sizeof contacts);
            digests.push_back(h);
            totalContacts += contacts;
        }
        return digests;
    }

    vorl::Profiler profiler;
    std::unique_ptr<vorl::AsyncParallelForDriver> driver;
    PhysicsWorld world;
    PhysicsSpec small, large, box, structure;
    std::vector<DynamicObj*> bodies;
    size_t totalContacts = 0;
    uint32_t nextId = 1;
};

// A fresh steered field's ten plain ticks: their digests and contacts.
struct SteeredRun {
    std::vector<uint64_t> digests;
    size_t totalContacts = 0;
};

// The ten plain ticks of the field of `count` bodies on `workers` driver
// threads, played once for the cases that check them.
const SteeredRun& steeredRun(int workers, int count)
{
    static std::map<std::pair<int, int>, SteeredRun> played;
    const auto [at, fresh] = played.try_emplace({workers, count});
    if (fresh) {
        SteeredField field(workers, count);
        at->second.digests = field.run(10);
        at->second.totalContacts = field.totalContacts;
    }
    return at->second;
}

TEST(PhysicsWorld, OneTwoAndEightThreadsGiveByteIdenticalWorldsAtEveryCount)
{
    // From a handful of pairs to more candidates than the cull spreads over
    // the threads, with ranges of every size.
    for (int count : {2, 37, 300, 2500, 8000}) {
        SCOPED_TRACE(count);
        const SteeredRun& serialField = steeredRun(0, count);
        const std::vector<uint64_t>& serial = serialField.digests;
        for (int workers : {1, 7}) {
            const SteeredRun& field = steeredRun(workers, count);
            EXPECT_EQ(field.digests, serial) << workers + 1 << " threads";
            EXPECT_EQ(field.totalContacts, serialField.totalContacts);
        }
        // A world with a driver stepping alone (its planet's thread is one of
        // several planets' in parallel) every other step: each step alone
        // is the serial one, and the driver is back for the step after.
        SteeredField alone(1, count);
        EXPECT_EQ(alone.run(10, 0, true), serial) << "alone";
        EXPECT_EQ(alone.world.driver(), alone.driver.get());
        if (count >= 300) {
            EXPECT_GT(serialField.totalContacts, size_t(count)) << "a field that pushes";
        }
    }
}

// What a steered field recorded and where its tree and grids hold its
// bodies: every body's position and orientation curves (bound into a
// unit's history as the sim binds them), its box, the
// tree's answers to boxes over the planet in the order the tree gives them
// (which follows the tree's shape, so the order of its updates shows), and
// the contacts, which the grids' pairs make. Most moved bodies are placed on
// the driver's threads and only their grid and tree entries on the ticking
// thread, and the tree's interior boxes refitted at once after them; every
// part of that must come out as the serial step's.
struct RecordedField {
    RecordedField(int workers, int count, bool onlyNote = true) : field(workers, count)
    {
        field.world.stateCallbacksOnlyNote = onlyNote;
        // A unit's history per body in one history world, so that appends
        // from the driver's threads file their changes with the world.
        for (DynamicObj* b : field.bodies) {
            histories.push_back(std::make_unique<UnitHistory>(&historyWorld, b->id, 0, "", 0));
            UnitHistory* h = histories.back().get();
            b->posCurve = {&h->pos, h, uint64_t(1) << 6};
            b->orientCurve = {&h->orient, h, uint64_t(1) << 7};
        }
    }
    ~RecordedField()
    {
        for (const auto& h : histories)
            h->detachFromWorld();
    }
    uint64_t run(int ticks)
    {
        field.run(ticks);
        uint64_t h = 1469598103934665603ull;
        auto mix = [&h](const void* p, size_t n) { h = ky::fnv1a64(p, n, h); };
        for (size_t i = 0; i < field.bodies.size(); ++i) {
            for (const auto& key : histories[i]->pos) {
                mix(&key.time, sizeof key.time);
                mix(&key.value, sizeof key.value);
            }
            for (const auto& key : histories[i]->orient) {
                mix(&key.time, sizeof key.time);
                mix(&key.value, sizeof key.value);
            }
            mix(&field.bodies[i]->aabb, sizeof field.bodies[i]->aabb);
        }
        const float r = field.world.planetRadius + 2;
        std::vector<DynamicObj*> found;
        for (int x = -2; x < 2; ++x)
            for (int y = -2; y < 2; ++y)
                for (int z = -2; z < 2; ++z) {
                    const V3 lo{x * r / 2, y * r / 2, z * r / 2};
                    found.clear();
                    field.world.queryBox(found, ky::AABB{lo, lo + V3{r / 2, r / 2, r / 2}});
                    for (const DynamicObj* b : found)
                        mix(&b->id, sizeof b->id);
                }
        mix(&field.totalContacts, sizeof field.totalContacts);
        return h;
    }

    HistoryWorld historyWorld;
    std::vector<std::unique_ptr<UnitHistory>> histories;  // outlive the bodies recording into them
    SteeredField field;
};

TEST(PhysicsWorld, BodiesPlacedOnTheThreadsRecordAndStandInTheTreeAsSerially)
{
    // Worlds large enough for the parallel step.
    for (int count : {2500, 4000}) {
        SCOPED_TRACE(count);
        RecordedField serial(0, count);
        const uint64_t expected = serial.run(10);
        EXPECT_EQ(serial.field.world.stepStats().placedAlone, 0u) << "a serial world places every body itself";
        for (int workers : {1, 7}) {
            RecordedField field(workers, count);
            EXPECT_EQ(field.run(10), expected) << workers + 1 << " threads";
            // The premise: most of the moved bodies took the threads' placement.
            EXPECT_GT(field.field.world.stepStats().placedAlone, uint64_t(count) * 10 / 4) << workers + 1 << " threads";
        }
        // Without the owner's word on its state callbacks every body is
        // placed in order on the ticking thread, to the same world.
        RecordedField unsure(1, count, false);
        EXPECT_EQ(unsure.run(10), expected);
        EXPECT_EQ(unsure.field.world.stepStats().placedAlone, 0u);
    }
}

// Resting bodies spread over a planet, a few of them sent on across their
// grid cells and out of their tree leaves' boxes on most ticks and stopped
// on the others: the first and last body of each run of 32, the last body
// of the world, and a few between. The parallel post-update hands the
// ticking thread only the bodies it could not finish, in body order, so an
// off-by-one at the edge of a run or of the world shows in what the serial
// step and the driver's leave. Some of the movers grow once, so that their
// grid entries change level. Every tick's digest holds every body's
// motion, the state changes in the order they arrived, the tree's shape,
// reference points, boxes and count of modifications, the land grid's slots
// and pairs, and the count of references to the ground mesh.
struct EdgeField {
    EdgeField(int workers, int count)
        : driver(workers > 0 ? std::make_unique<vorl::AsyncParallelForDriver>(workers) : nullptr),
          world(&profiler, 0.001f, driver.get())
    {
        // About 6 m between neighbours: nothing touches.
        const float radius = std::max(20.0f, 6 * std::sqrt(float(count) / (4 * 3.14159265f)));
        ground = spherePlanet(world, radius);
        world.stateCallbacksOnlyNote = true;
        spec = mobileSpec(1);
        grower = mobileSpec(1);
        grower.syncRadiusToExtents = true;
        for (int i = 0; i < count; ++i) {
            // A Fibonacci sphere: the bodies' order is not the grid's.
            const float y = 1 - 2 * (float(i) + 0.5f) / float(count);
            const float r = std::sqrt(1 - y * y), phi = 2.39996323f * float(i);
            const V3 p = V3{r * std::cos(phi), y, r * std::sin(phi)} * (radius + 0.5f);
            DynamicObj* d = world.createDynamicObj(i % 64 == 31 ? grower : spec, uint32_t(i + 1), p,
                                                   Q::fromTo({0, 0, 1}, p), nullptr, true, true);
            const uint32_t id = d->id;
            d->setStateCallback([this, id](DynamicObjState s) {
                states.push_back(id);
                states.push_back(uint32_t(s));
            });
            bodies.push_back(d);
            if (i % 32 == 0 || i % 32 == 31 || i == count - 1 || i % 97 == 40)
                movers.push_back(d);
        }
    }
    std::vector<uint64_t> run(int ticks)
    {
        std::vector<uint64_t> digests;
        for (int t = 0; t < ticks; ++t) {
            for (size_t k = 0; k < movers.size(); ++k) {
                DynamicObj* b = movers[k];
                if (t == 3 && &b->spec() == &grower)
                    b->setExtents({6, 6, 2});
                if ((size_t(t) + k) % 3 == 2)
                    continue;
                // 30 m/s along the surface, turning with the tick.
                const V3 axis = ky::cross(b->radialUp, t % 2 ? V3{0, 0, 1} : V3{1, 0, 0});
                b->velocity = axis.normalized() * 30.0f;
                b->hasVelocity = true;
            }
            states.clear();
            world.tick(t * 100, t * 100 + 100, 0.1f);
            digests.push_back(digest());
        }
        return digests;
    }
    uint64_t digest()
    {
        uint64_t h = 1469598103934665603ull;
        auto mix = [&h](const void* p, size_t n) { h = ky::fnv1a64(p, n, h); };
        // A refit and an update may leave a zero bound of other signs.
        auto mixBox = [&mix](const ky::AABB& box) {
            for (float v : {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z}) {
                v += 0.0f;
                mix(&v, sizeof v);
            }
        };
        for (const DynamicObj* b : bodies) {
            const DynamicObjMotion m = b->savedMotion();
            mix(&m.pos, sizeof m.pos);
            mix(&m.orient, sizeof m.orient);
            mix(&m.bounds, sizeof m.bounds);
            mix(&m.groundTriangleIndex, sizeof m.groundTriangleIndex);
            mix(&m.moving, sizeof m.moving);
            mix(&m.posDirty, sizeof m.posDirty);
        }
        mix(states.data(), states.size() * sizeof(uint32_t));
        using Tree = ky::SwizzleTree<DynamicObj>;
        std::vector<const Tree::Node*> stack;
        if (world.tree().rootNode())
            stack.push_back(world.tree().rootNode());
        while (!stack.empty()) {
            const Tree::Node* node = stack.back();
            stack.pop_back();
            mixBox(node->box);
            mix(&node->referencePoint, sizeof node->referencePoint);
            if (node->isLeaf()) {
                mix(&Tree::dataOf(node)->id, sizeof(uint32_t));
            } else {
                stack.push_back(node->child[1]);
                stack.push_back(node->child[0]);
            }
        }
        const uint64_t modifications = world.tree().modificationCount();
        mix(&modifications, sizeof modifications);
        ky::HGrid& grid = world.getHGrid(WL_LandHorizontal);
        const size_t sources = grid.listPairSources();
        mix(grid.listedTags(), grid.listedCount() * sizeof(uint32_t));
        grid.forEachPairIn(0, sources, [&mix](void* a, void* b) {
            mix(&static_cast<DynamicObj*>(a)->id, sizeof(uint32_t));
            mix(&static_cast<DynamicObj*>(b)->id, sizeof(uint32_t));
        });
        const int32_t meshRefs = ground->useCount();
        mix(&meshRefs, sizeof meshRefs);
        return h;
    }

    vorl::Profiler profiler;
    std::unique_ptr<vorl::AsyncParallelForDriver> driver;
    PhysicsWorld world;
    ky::Ref<CollisionMesh> ground;
    PhysicsSpec spec, grower;
    std::vector<DynamicObj*> bodies, movers;
    std::vector<uint32_t> states;  // (id, state) as they arrived this tick
};

TEST(PhysicsWorld, BodiesLeftToTheTickingThreadAreTheSerialStepsAtEveryRunEdge)
{
    // Below 2048 bodies the world steps on the calling thread alone; from
    // there on in runs of 32 bodies over the driver: all runs full, one body
    // in the last, a last run of 17.
    for (int count : {0, 1, 2047, 2048, 2049, 2048 + 32 * 3 + 17}) {
        SCOPED_TRACE(count);
        EdgeField serialField(0, count);
        const std::vector<uint64_t> serial = serialField.run(8);
        for (int workers : {1, 7}) {
            EdgeField field(workers, count);
            EXPECT_EQ(field.run(8), serial) << workers + 1 << " threads";
            if (count >= 2048) {
                // The premise: most moved bodies were placed on the threads,
                // and their state changes and grid and tree moves happened.
                EXPECT_GT(field.world.stepStats().placedAlone, field.movers.size() * 4) << workers + 1 << " threads";
            }
        }
        if (count >= 2048) {
            EXPECT_GT(serialField.world.tree().modificationCount(), serialField.movers.size() * 4);
        }
    }
}

TEST(PhysicsWorld, AWorldThatGrowsWhileItTicksStaysByteIdenticalAtEveryThreadCount)
{
    // Bodies destroyed and created between ticks, new ids after the old
    // ones and in the places of destroyed ones, so that the id order, the
    // bodies' runs of the pair lists and their number change every tick.
    for (int count : {300, 2500}) {
        SCOPED_TRACE(count);
        const int churn = count / 25;
        SteeredField serialField(0, count);
        const std::vector<uint64_t> serial = serialField.run(12, churn);
        EXPECT_EQ(serialField.world.bodyCount(), size_t(count + 12 * churn * 2));
        for (int workers : {1, 7}) {
            SteeredField field(workers, count);
            EXPECT_EQ(field.run(12, churn), serial) << workers + 1 << " threads";
            EXPECT_EQ(field.totalContacts, serialField.totalContacts);
        }
        EXPECT_GT(serialField.totalContacts, size_t(count)) << "a field that pushes";
    }
}

// The last digest of a steered field after ten ticks, pinned: pushes summed
// in another order, a pair tested that was not before or missed that was,
// or a float rounded another way shows here even where every thread count
// agrees with the others.
TEST(PhysicsWorld, ASteeredFieldEndsInItsKnownDigest)
{
    const struct {
        int count;
        uint64_t digest;
    } kCases[] = {{300, 0xcf6f11be551fdca6ull}, {2500, 0x5aa3b903feda256bull}, {8000, 0xc79fc822cdaa0a7full}};
    for (const auto& c : kCases)
        for (int workers : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.count << " bodies, " << workers + 1 << " threads");
            EXPECT_EQ(steeredRun(workers, c.count).digests.back(), c.digest);
        }
}
}  // namespace

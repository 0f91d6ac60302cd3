// The physics world's tick of ground bodies on one planet, serial and on the
// parallel-for driver, beside Box2D's b2World::Step over as many dynamic
// circles at the same density when libbox2d-dev is installed; and the broad
// phase alone (ky::HGrid over the same moving spheres) beside Bullet's
// btDbvtBroadphase when libbullet-dev is installed.
//
// How the two worlds match: the same count of bodies of radius 2 (the tick
// rows of 10,000 bodies stand on a planet of radius 300; other counts scale
// the radius to keep the density), and Box2D's circles in a walled square of
// the planet's surface area; no gravity across the surface, damping 2 per
// second (the bodies' air friction), a step of 0.1 s, and in both a tenth of
// the bodies given a new random velocity of up to 5 per axis each step. Both
// rows count the contacts of a step ("contacts", mean per step: the pairs our
// first pass pushes apart, Box2D's touching contacts) so the loads can be
// compared (the Box2D row steered faster matches our count); Box2D keeps
// its 8 velocity and 3 position iterations. Ours
// places every moved body on the planet's collision mesh as well, which
// Box2D's flat world has no counterpart for.
//
// "bytes_per_body" is what the world holds in the heap per body once it has
// ticked (malloc's live bytes, the planet's collision mesh left out). Our
// rows also give the seconds per tick of each stage of the step ("phys
// cull", "phys first pass", ...), over the timed ticks, and the bodies a
// tick placed on the driver's threads ("phys placed alone").

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ky/Ticks.h"
#include "physics/PhysicsSpec.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/PhysicsWorld.h"
#include "vorl/geometry/HGrid.h"
#include "vorl/threads/AsyncParallelForDriver.h"

#ifdef QV_BENCH_BOX2D
#include <box2d/box2d.h>
#endif
#ifdef QV_BENCH_BULLET
#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/BroadphaseCollision/btOverlappingPairCache.h>
#endif

namespace {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

// An outward lat-long sphere of `radius` as one terrain mesh.
ky::Ref<CollisionMesh> sphereMesh(float radius, int rings, int segments)
{
    ky::Ref<CollisionMesh> mesh(new CollisionMesh(0, 1, true, true, false));
    const double pi = 3.14159265358979323846;
    auto at = [&](int i, int j) {
        double th = pi * i / rings, ph = 2 * pi * j / segments;
        return V3{float(radius * std::sin(th) * std::cos(ph)), float(radius * std::sin(th) * std::sin(ph)),
                  float(radius * std::cos(th))};
    };
    auto add = [&](const V3& a, const V3& b, const V3& c) {
        if (ky::dot(ky::cross(b - a, c - a), a + b + c) >= 0)
            mesh->addTriangle(a, b, c);
        else
            mesh->addTriangle(a, c, b);
    };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            if (i != 0)
                add(at(i, j), at(i + 1, j), at(i, j + 1));
            if (i != rings - 1)
                add(at(i, j + 1), at(i + 1, j), at(i + 1, j + 1));
        }
    mesh->buildTree();
    return mesh;
}

constexpr float kPlanetRadius = 300;  // for 10,000 bodies
constexpr float kBodyRadius = 2;
constexpr float kMaxSpeed = 5;
constexpr float kDamping = 2;
constexpr int kWarmSteps = 20;  // both worlds settle their first overlaps first

// The planet radius that keeps 10,000 bodies' density for `bodies`.
float planetRadiusFor(int bodies) { return kPlanetRadius * std::sqrt(float(bodies) / 10000); }

size_t heapBytes() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

// The counters both worlds' rows carry: contacts per step, heap bytes per
// body, bodies stepped.
void reportLoad(benchmark::State& state, double contacts, size_t heapBefore, int count)
{
    state.counters["contacts"] = contacts / double(state.iterations());
    state.counters["bytes_per_body"] = (double(heapBytes()) - double(heapBefore)) / count;
    state.SetItemsProcessed(state.iterations() * count);
}

// The timed ticks, apart from the settling ones, for instruction counts
// (valgrind --toggle-collect=*timedTick*).
[[gnu::noinline]] void timedTick(PhysicsWorld& world, int32_t now) { world.tick(now, now + 100, 0.1f); }

// The tick of a planet whose ground bodies are steered every step: a tenth
// of them get a new velocity each tick, as moving units would.
void runPhysicsTicks(benchmark::State& state, float planetRadius)
{
    const int threads = int(state.range(0));
    const int count = int(state.range(1));
    std::unique_ptr<vorl::AsyncParallelForDriver> driver;
    if (threads > 1)
        driver = std::make_unique<vorl::AsyncParallelForDriver>(threads - 1);
    ky::Ref<CollisionGeometry> geometry(new CollisionGeometry);
    geometry->addMesh(sphereMesh(planetRadius, 64, 128));
    const size_t heapBefore = heapBytes();
    auto world = std::make_unique<PhysicsWorld>(nullptr, 0.001f, driver.get());
    world->collisionGeometry = geometry;
    // No body has a state callback, as a planet's only note their changes.
    world->stateCallbacksOnlyNote = true;
    world->planetRadius = planetRadius;
    world->minGroundRadius = planetRadius - 1;
    world->maxGroundRadius = planetRadius;
    PhysicsSpec spec;
    spec.radius = kBodyRadius;
    spec.airFriction = kDamping;
    std::mt19937 rng(7);
    std::normal_distribution<float> gauss;
    std::vector<DynamicObj*> bodies;
    for (int i = 0; i < count; ++i) {
        V3 p = V3{gauss(rng), gauss(rng), gauss(rng)}.normalized() * (planetRadius + 1);
        bodies.push_back(world->createDynamicObj(spec, uint32_t(i + 1), p, Q::fromTo({0, 0, 1}, p), nullptr, true, true));
    }
    std::uniform_real_distribution<float> speed(-kMaxSpeed, kMaxSpeed);
    int32_t now = 0;
    size_t next = 0;
    auto steer = [&] {
        for (int k = 0; k < count / 10; ++k, next = (next + 1) % bodies.size()) {
            DynamicObj* b = bodies[next];
            V3 v{speed(rng), speed(rng), speed(rng)};
            b->velocity = v - b->radialUp * ky::dot(v, b->radialUp);
            b->hasVelocity = true;
        }
    };
    for (int i = 0; i < kWarmSteps; ++i, now += 100) {
        steer();
        world->tick(now, now + 100, 0.1f);
    }
    double contacts = 0;
    world->resetStepStats();
    for (auto _ : state) {
        steer();
        timedTick(*world, now);
        now += 100;
        contacts += double(world->contactCount());
    }
    reportLoad(state, contacts, heapBefore, count);
    const PhysicsWorld::StepStats& stats = world->stepStats();
    for (int i = 0; i < PhysicsWorld::StepStats::kStages; ++i)
        state.counters[std::string("phys ") + PhysicsWorld::StepStats::kStageNames[i]] =
            ky::ticksToSeconds(stats.ticks[i]) / double(std::max<uint64_t>(stats.steps, 1));
    state.counters["phys placed alone"] = double(stats.placedAlone) / double(std::max<uint64_t>(stats.steps, 1));
}

void BM_PhysicsTick(benchmark::State& state) { runPhysicsTicks(state, planetRadiusFor(int(state.range(1)))); }
BENCHMARK(BM_PhysicsTick)
    ->ArgNames({"threads", "bodies"})
    ->Args({1, 1000})
    ->Args({1, 10000})
    ->Args({2, 10000})
    ->Args({8, 10000})
    ->Args({1, 20000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A crowd: 10,000 bodies on a planet of radius 100, some 3.5 apart where
// they stand 4 across, so that every tick runs all its push passes over
// most of the pairs, as a battle packed onto one planet does.
void BM_PhysicsCrowdTick(benchmark::State& state) { runPhysicsTicks(state, 100); }
BENCHMARK(BM_PhysicsCrowdTick)
    ->ArgNames({"threads", "bodies"})
    ->Args({1, 10000})
    ->Args({2, 10000})
    ->Args({8, 10000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef QV_BENCH_BOX2D
// As many dynamic circles in a walled square of the planet's surface area,
// steered at up to speed_x10 / 10 per axis: 5 is the tick's own steering;
// at 13 Box2D's circles meet as often as our bodies do (Box2D resolves an
// overlap in one step where our push along the body's heading leaves some
// for the next, so at one speed ours count more contacts).
void BM_Box2DWorldStep(benchmark::State& state)
{
    const int count = int(state.range(0));
    const float radius = planetRadiusFor(count);
    const float side = std::sqrt(4 * 3.14159265f * radius * radius);
    const size_t heapBefore = heapBytes();
    auto world = std::make_unique<b2World>(b2Vec2(0, 0));
    b2BodyDef wallDef;
    b2Body* walls = world->CreateBody(&wallDef);
    b2Vec2 corners[4] = {{0, 0}, {side, 0}, {side, side}, {0, side}};
    b2ChainShape loop;
    loop.CreateLoop(corners, 4);
    walls->CreateFixture(&loop, 0);
    b2CircleShape circle;
    circle.m_radius = kBodyRadius;
    b2FixtureDef fixture;
    fixture.shape = &circle;
    fixture.density = 1;
    fixture.friction = 0;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> place(kBodyRadius, side - kBodyRadius);
    std::vector<b2Body*> bodies;
    for (int i = 0; i < count; ++i) {
        b2BodyDef def;
        def.type = b2_dynamicBody;
        def.position.Set(place(rng), place(rng));
        def.linearDamping = kDamping;
        b2Body* body = world->CreateBody(&def);
        body->CreateFixture(&fixture);
        bodies.push_back(body);
    }
    const float maxSpeed = state.range(1) / 10.0f;
    std::uniform_real_distribution<float> speed(-maxSpeed, maxSpeed);
    size_t next = 0;
    auto step = [&] {
        for (int k = 0; k < count / 10; ++k, next = (next + 1) % bodies.size())
            bodies[next]->SetLinearVelocity(b2Vec2(speed(rng), speed(rng)));
        world->Step(0.1f, 8, 3);
    };
    auto touching = [&] {
        size_t n = 0;
        for (b2Contact* c = world->GetContactList(); c; c = c->GetNext())
            n += c->IsTouching();
        return n;
    };
    for (int i = 0; i < kWarmSteps; ++i)
        step();
    double contacts = 0;
    for (auto _ : state) {
        step();
        state.PauseTiming();
        contacts += double(touching());
        state.ResumeTiming();
    }
    reportLoad(state, contacts, heapBefore, count);
}
BENCHMARK(BM_Box2DWorldStep)
    ->ArgNames({"bodies", "speed_x10"})
    ->Args({10000, 50})
    ->Args({10000, 130})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

// Spheres moving in a box, the same for both broad phases.
struct Spheres {
    std::vector<V3> pos, vel;
    std::vector<float> radius;
    explicit Spheres(size_t n)
    {
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> p(-150, 150), r(0.5f, 3), v(-0.5f, 0.5f);
        for (size_t i = 0; i < n; ++i) {
            pos.push_back({p(rng), p(rng), p(rng) * 0.1f});
            vel.push_back({v(rng), v(rng), 0});
            radius.push_back(r(rng));
        }
    }
    void step()
    {
        for (size_t i = 0; i < pos.size(); ++i) {
            pos[i] += vel[i];
            for (int a = 0; a < 2; ++a)
                if (pos[i][a] < -150 || pos[i][a] > 150)
                    vel[i][a] = -vel[i][a];
        }
    }
};

void BM_HGridPairs(benchmark::State& state)
{
    Spheres s(size_t(state.range(0)));
    ky::HGrid grid;
    std::vector<ky::HGrid::Object*> entries;
    for (size_t i = 0; i < s.pos.size(); ++i)
        entries.push_back(grid.insert(s.pos[i], s.radius[i] + 1, &s.pos[i]));
    std::vector<std::pair<void*, void*>> pairs;
    for (auto _ : state) {
        s.step();
        for (size_t i = 0; i < entries.size(); ++i)
            grid.move(entries[i], s.pos[i]);
        pairs.clear();
        grid.collectPairs(pairs);
        benchmark::DoNotOptimize(pairs.data());
    }
    state.counters["pairs"] = double(pairs.size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    for (auto* e : entries)
        grid.remove(e);
}
BENCHMARK(BM_HGridPairs)->Arg(10000)->Unit(benchmark::kMillisecond);

#ifdef QV_BENCH_BULLET
void BM_BulletDbvtBroadphasePairs(benchmark::State& state)
{
    Spheres s(size_t(state.range(0)));
    btDbvtBroadphase broadphase;
    std::vector<btBroadphaseProxy*> proxies;
    auto boxOf = [&](size_t i, btVector3& lo, btVector3& hi) {
        float r = s.radius[i] + 1;  // the same reach as the grid's entries
        lo = btVector3(s.pos[i].x - r, s.pos[i].y - r, s.pos[i].z - r);
        hi = btVector3(s.pos[i].x + r, s.pos[i].y + r, s.pos[i].z + r);
    };
    for (size_t i = 0; i < s.pos.size(); ++i) {
        btVector3 lo, hi;
        boxOf(i, lo, hi);
        proxies.push_back(broadphase.createProxy(lo, hi, 0, &s.pos[i], 1, 1, nullptr));
    }
    for (auto _ : state) {
        s.step();
        for (size_t i = 0; i < proxies.size(); ++i) {
            btVector3 lo, hi;
            boxOf(i, lo, hi);
            broadphase.setAabb(proxies[i], lo, hi, nullptr);
        }
        broadphase.calculateOverlappingPairs(nullptr);
        benchmark::DoNotOptimize(broadphase.getOverlappingPairCache()->getNumOverlappingPairs());
    }
    state.counters["pairs"] = double(broadphase.getOverlappingPairCache()->getNumOverlappingPairs());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    for (auto* p : proxies)
        broadphase.destroyProxy(p, nullptr);
}
BENCHMARK(BM_BulletDbvtBroadphasePairs)->Arg(10000)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();

// The physics world's tick of 10,000 ground bodies on one planet, serial and
// on the parallel-for driver, and the broad phase alone (ky::HGrid over the
// same moving spheres) beside Bullet's btDbvtBroadphase when libbullet-dev
// is installed.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "physics/PhysicsSpec.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/PhysicsWorld.h"
#include "vorl/geometry/HGrid.h"
#include "vorl/threads/AsyncParallelForDriver.h"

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

constexpr float kPlanetRadius = 300;
constexpr int kBodies = 10000;

// The tick of a planet whose ground bodies are steered every step: a tenth
// of them get a new velocity each tick, as moving units would.
void BM_PhysicsTick(benchmark::State& state)
{
    const int threads = int(state.range(0));
    std::unique_ptr<vorl::AsyncParallelForDriver> driver;
    if (threads > 1)
        driver = std::make_unique<vorl::AsyncParallelForDriver>(threads - 1);
    PhysicsWorld world(nullptr, 0.001f, driver.get());
    ky::Ref<CollisionGeometry> geometry(new CollisionGeometry);
    geometry->addMesh(sphereMesh(kPlanetRadius, 64, 128));
    world.collisionGeometry = geometry;
    world.planetRadius = kPlanetRadius;
    world.minGroundRadius = kPlanetRadius - 1;
    world.maxGroundRadius = kPlanetRadius;
    PhysicsSpec spec;
    spec.radius = 2;
    spec.airFriction = 2;
    std::mt19937 rng(7);
    std::normal_distribution<float> gauss;
    std::vector<DynamicObj*> bodies;
    for (int i = 0; i < kBodies; ++i) {
        V3 p = V3{gauss(rng), gauss(rng), gauss(rng)}.normalized() * (kPlanetRadius + 1);
        bodies.push_back(world.createDynamicObj(spec, uint32_t(i + 1), p, Q::fromTo({0, 0, 1}, p), nullptr, true, true));
    }
    std::uniform_real_distribution<float> speed(-5, 5);
    int32_t now = 0;
    size_t next = 0;
    for (auto _ : state) {
        for (int k = 0; k < kBodies / 10; ++k, next = (next + 1) % bodies.size()) {
            DynamicObj* b = bodies[next];
            V3 v{speed(rng), speed(rng), speed(rng)};
            b->velocity = v - b->radialUp * ky::dot(v, b->radialUp);
            b->hasVelocity = true;
        }
        world.tick(now, now + 100, 0.1f);
        now += 100;
    }
    state.SetItemsProcessed(state.iterations() * kBodies);
}
BENCHMARK(BM_PhysicsTick)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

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

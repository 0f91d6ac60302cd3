// One tick's collision step of 5,000 projectiles in flight over a planet of
// radius 100 with 400 enemy units on it: each projectile tests the 5-unit
// path it flew against the water surface, the bodies whose boxes meet the
// path's bounds (a ray into each box) and its aim point. Beside it, its
// anchor: a bare loop issuing the same segment test, box query and ray-box
// tests on the same paths, without the projectile (no curve sampling, no
// filters, no responses). The goal is the collision step within 1.5x of the
// bare loop.
//
// Counters: us_per_step (wall time per 5,000-projectile step), candidates
// (ray-box tests per step).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "history/ProjectileHistory.h"
#include "ky/AABB.h"
#include "ky/Random.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/tests/UnitTestSupport.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/SpecCallbacks.h"
#include "vorl/geometry/OBB.h"

namespace {

using V = ky::Vec3<float>;
constexpr int kProjectiles = 5000;
constexpr int kUnits = 400;
constexpr const char* kBody = "/qv/units/bench_collision_body.json";
constexpr const char* kShell = "/qv/ammo/bench_collision_shell_ammo.json";

struct Path {
    V a, b;
};

// A point on the sphere of radius r from two uniform draws.
V spherePoint(ky::Random& random, float r)
{
    const float z = float(random.next() % 20001) / 10000.0f - 1.0f;
    const float phi = float(random.next() % 62832) / 10000.0f;
    const float s = std::sqrt(std::max(0.0f, 1 - z * z));
    return V{s * std::cos(phi), s * std::sin(phi), z} * r;
}

struct Scene {
    Scene()
    {
        SimHarnessOptions o = unittest::unitWorld();
        o.files.emplace_back(kBody, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 100,
            "build_metal_cost": 50, "mesh_bounds": [4, 4, 4], "physics": {"radius": 2}})");
        o.files.emplace_back(kShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
            "initial_velocity": 50, "damage": 10})");
        h = std::make_unique<SimHarness>(o);
        red = h->addArmy("red");
        blue = h->addArmy("blue");
        ky::Random random(7);
        for (int i = 0; i < kUnits; ++i)
            h->spawnUnit(blue, kBody, spherePoint(random, 140), true);
        h->tick(2);
        SimWorld& w = h->world();
        planet = w.planets[0].get();
        const AmmoSpec* spec = loadSpec<AmmoSpec>(*w.services->specLib, kShell, nullptr);
        const int32_t t = w.now();
        for (int i = 0; i < kProjectiles; ++i) {
            const V a = spherePoint(random, 120 + float(random.next() % 2000) / 100.0f);
            const V d = ky::normalize(ky::cross(a, spherePoint(random, 1)));
            const V b = a + d * 5.0f;
            TargetMessage target;
            target.planetId = planet->id();
            target.position = -a;  // far away: the aim point is never reached
            ky::Ref<SimProjectile> p = SimProjectile::create(&w, planet, red, t, spec, target, a, {}, true, true);
            ProjectileHistory& ph = p->projectileHistory();
            ph.pos.appendSegment(&ph, SimProjectile::kPosMask, t + 100, a, t + 200, b);
            projectiles.push_back(p);
            paths.push_back({a, b});
        }
        from = t + 100;
        to = t + 200;
    }

    std::unique_ptr<SimHarness> h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
    SimPlanet* planet = nullptr;
    std::vector<ky::Ref<SimProjectile>> projectiles;
    std::vector<Path> paths;
    int32_t from = 0, to = 0;
};

Scene& scene()
{
    static Scene s;
    return s;
}

void BM_ProjectileCollisionStep(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state) {
        for (const ky::Ref<SimProjectile>& p : s.projectiles)
            p->collide(s.from, s.to);
    }
    int64_t alive = 0;
    for (const ky::Ref<SimProjectile>& p : s.projectiles)
        alive += !p->isShutDown();
    state.counters["alive"] = double(alive);
    state.counters["us_per_step"] =
        benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SegmentAndBoxTestsAnchor(benchmark::State& state)
{
    Scene& s = scene();
    PhysicsWorld* physics = s.planet->physics();
    const CollisionGeometry* geometry = physics->collisionGeometry.get();
    std::vector<DynamicObj*> candidates;
    int64_t tests = 0;
    for (auto _ : state) {
        int64_t hits = 0;
        for (const Path& p : s.paths) {
            hits += geometry->segmentHitTest({p.a, p.b}, WL_WaterSurface, false, false).mesh != nullptr;
            ky::AABB box;
            box.min = {std::min(p.a.x, p.b.x), std::min(p.a.y, p.b.y), std::min(p.a.z, p.b.z)};
            box.max = {std::max(p.a.x, p.b.x), std::max(p.a.y, p.b.y), std::max(p.a.z, p.b.z)};
            candidates.clear();
            physics->queryBox(candidates, box);
            const V d = ky::normalize(p.b - p.a);
            for (DynamicObj* body : candidates) {
                float enter = 0;
                hits += vorl::rayIntersectsObb(p.a, d, body->getObb(), &enter);
                ++tests;
            }
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["candidates"] = double(tests) / double(std::max<int64_t>(1, int64_t(state.iterations())));
    state.counters["us_per_step"] =
        benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ProjectileCollisionStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentAndBoxTestsAnchor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

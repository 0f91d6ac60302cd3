// The AI's buffered placement check, qvent::verifyStructurePlacementWithBuffer,
// per call on a code-made planet of radius 400 with 500 standing structures,
// beside its floor: the same two navigation queries called directly (the
// footprint's ground verdict and the filtered overlap query of the buffered
// box). The check should cost no more than the floor plus its second round of
// predicate calls.

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

#include "ky/FibonacciSphere.h"
#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/StructurePlacement.h"
#include "nav/path/StructureQueries.h"
#include "nav/tests/NavTestSphere.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/StructurePlacement.h"

namespace {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

constexpr int kStructures = 500;
constexpr int kQueries = 256;

struct Owner {
    bool dead = false;
};

bool acceptsWreckage(void* owner) { return owner && static_cast<Owner*>(owner)->dead; }

ky::OBB boxAt(const V3& p, float h, float z, const Q& turn)
{
    ky::OBB b;
    for (int k = 0; k < 3; ++k)
        b.axes[k] = Q::rotate(turn, k == 0 ? V3{1, 0, 0} : k == 1 ? V3{0, 1, 0} : V3{0, 0, 1});
    b.center = p + b.axes[2] * z;
    b.halfExtents = {h, h, z};
    return b;
}

// A planet with 500 structures (one in five a wreck) spread over it, and
// query boxes with their buffered boxes on another spiral.
struct Planet {
    Planet() : sphere({.radius = 400, .cells = 48})
    {
        sphere.feed(geom);
        physics = sphere.physicsWorld(geom);
        world = std::make_unique<nav::NavWorld>(nullptr, physics.get(), &geom, &spec, nullptr, nullptr);
        body.type = PT_Structure;
        owners.resize(kStructures);
        for (int i = 0; i < kStructures; ++i) {
            V3 p = ky::fibonacciSpherePoint(i, 2.0f / kStructures) * 420.0f;
            if (!nav::snapPosToGround(*world, p, 0, 4))
                continue;
            owners[size_t(i)].dead = i % 5 == 0;
            Q turn = Q::fromTo(V3{0, 0, 1}, p);
            DynamicObj* d = physics->createDynamicObj(body, uint32_t(i + 1), p, turn, &owners[size_t(i)], false, true);
            d->setExtents({16, 16, 8});
            ++placed;
        }
        for (int i = 0; i < kQueries; ++i) {
            V3 p = ky::fibonacciSpherePoint(i, 2.0f / kQueries) * 420.0f;
            p = V3{p.y, p.z, p.x};
            if (!nav::snapPosToGround(*world, p, 0, 4))
                continue;
            Q turn = Q::fromTo(V3{0, 0, 1}, p);
            boxes.push_back(boxAt(p, 6, 4, turn));
            buffered.push_back(boxAt(p, 16, 4, turn));  // the AI's spacing of 10
        }
    }

    PhysicsSpec body;
    nav_sphere::NavTestSphere sphere;
    nav::NavGeom geom;
    nav::NavSpec spec;
    std::unique_ptr<PhysicsWorld> physics;
    std::unique_ptr<nav::NavWorld> world;
    std::vector<Owner> owners;
    std::vector<ky::OBB> boxes, buffered;
    int placed = 0;
};

Planet& planet()
{
    static Planet p;
    return p;
}

void BM_VerifyStructurePlacementWithBuffer(benchmark::State& state)
{
    Planet& p = planet();
    std::vector<DynamicObj*> list;
    size_t i = 0;
    for (auto _ : state) {
        size_t k = i++ % p.boxes.size();
        benchmark::DoNotOptimize(qvent::verifyStructurePlacementWithBuffer(
            *p.world, p.boxes[k], p.buffered[k], WL_LandHorizontal, acceptsWreckage, list, true));
    }
    // What the calls answered, as shares of the query boxes.
    double answers[4] = {};
    for (size_t k = 0; k < p.boxes.size(); ++k)
        answers[qvent::verifyStructurePlacementWithBuffer(*p.world, p.boxes[k], p.buffered[k], WL_LandHorizontal,
                                                          acceptsWreckage, list, true)] += 1.0 / double(p.boxes.size());
    state.counters["structures"] = p.placed;
    state.counters["valid"] = answers[qvent::Valid];
    state.counters["accepted"] = answers[qvent::OverlapAccepted];
    state.counters["rejected"] = answers[qvent::OverlapRejected];
    state.counters["ground"] = answers[qvent::GroundInvalid];
}
BENCHMARK(BM_VerifyStructurePlacementWithBuffer)->Unit(benchmark::kNanosecond);

// The floor: the same navigation queries without the check around them.
void BM_PlacementQueriesFloor(benchmark::State& state)
{
    Planet& p = planet();
    std::vector<DynamicObj*> list;
    const std::function<bool(void*)> filter = acceptsWreckage;
    size_t i = 0;
    for (auto _ : state) {
        size_t k = i++ % p.boxes.size();
        uint8_t ground =
            nav::getFootprintLayers(*p.world, nav::makePlacementFootprint(p.boxes[k]), WL_LandHorizontal, false);
        bool overlaps = ground == nav::kPlacementOk &&
                        nav::findStructuresOverlappingObb(*p.physics, list, p.buffered[k], filter);
        benchmark::DoNotOptimize(overlaps);
    }
}
BENCHMARK(BM_PlacementQueriesFloor)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();

// The client's area placement (client::fillStructureArea) of a 400-cell
// circle of structures on a planet of radius 1000, beside the same 400
// segment tests on the same collision tree made directly: the filler's
// layout, pattern walk and turns beside the ground queries it cannot do
// without. Goal: within 1.2x.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "client/entities/planet/StructureArea.h"
#include "client/tests/SphereCollision.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"

namespace {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

constexpr float kRadius = 1000;

struct Scene {
    ky::Ref<CollisionGeometry> geometry = spheretest::sphereCollisionGeometry(kRadius, 128, 256);
    client::AreaGround ground;
    TargetMessage target;
    std::vector<std::vector<bool>> pattern{{true}};
    V3 half{5, 4.75f, 4};
    std::vector<V3> directions;  // the filler's cells, as unit directions

    Scene()
    {
        ground.radius = kRadius;
        ground.highest = kRadius + 20;
        ground.lowest = kRadius - 20;
        ground.collision = geometry.get();
        target.position = ky::normalize(V3{1, 0.3f, 0.2f}) * kRadius;
        target.orientation = Q::fromTo({0, 0, 1}, ky::normalize(target.position));
        // Radius 107 in steps of 10 by 9.5: 407 cells, all in the pattern.
        target.data.setSphere(107);
        std::vector<TargetMessage> shell;
        client::fillStructureArea(target, ground, half, client::kAreaOrbital, 0, shell, pattern);
        for (const TargetMessage& t : shell)
            directions.push_back(ky::normalize(t.position));
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

void BM_FillStructureArea(benchmark::State& state)
{
    Scene& s = scene();
    std::vector<TargetMessage> out;
    out.reserve(s.directions.size());
    for (auto _ : state) {
        out.clear();
        client::fillStructureArea(s.target, s.ground, s.half, 1, 0, out, s.pattern);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["cells"] = double(s.directions.size());
    state.counters["placed"] = double(out.size());
}
BENCHMARK(BM_FillStructureArea)->Unit(benchmark::kMicrosecond);

// The anchor: the same segments, each tested on the collision tree.
void BM_CollisionTreeSegments(benchmark::State& state)
{
    Scene& s = scene();
    const float hi = s.ground.highest + 5, lo = s.ground.lowest - 5;
    size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const V3& d : s.directions) {
            const SegmentHitResult h = s.geometry->segmentHitTest({d * hi, d * lo}, 1, false, false);
            hits += h.mesh != nullptr;
            benchmark::DoNotOptimize(h.point);
        }
    }
    state.counters["cells"] = double(s.directions.size());
    state.counters["placed"] = double(hits);
}
BENCHMARK(BM_CollisionTreeSegments)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// The AI's build-site search (findPlacesToBuild) for one footprint at a base
// of radius 200 on a planet of radius 400: half sizes 4 and a buffer of 2.5,
// so a grid step of 7.5 and 53 × 53 = 2,809 points. Beside it, its floor: a
// bare loop over the same grid that makes the same turns, the same segment
// cast onto the collision geometry and the same placement check per hit, and
// keeps nothing but a count. The search should stay within 1.3 times it.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "SimBenchPlanet.h"
#include "ai/PlanetUtilities.h"
#include "history/PlanetHistory.h"
#include "nav/NavGeom.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/planets/SimPlanet.h"
#include "sim/testing/SimHarness.h"
#include "sim/world/SimWorld.h"

namespace {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

constexpr float kPlanetRadius = 400;
constexpr float kSearchRadius = 200;
constexpr int32_t kFootprint[3] = {4, 4, 2};
constexpr float kBuffer = 2.5f;
constexpr int32_t kLayers = WL_LandHorizontal;

struct World {
    World()
    {
        SimHarnessOptions o;
        o.armies = 0;
        sim_bench::addPlanet(o, kPlanetRadius, {});
        h = std::make_unique<SimHarness>(o);
        h->tick();
        planet = h->world().planets[0].get();
        // The base's centre on the ground straight "up".
        centre = V3{0, 0, kPlanetRadius};
    }
    std::unique_ptr<SimHarness> h;
    SimPlanet* planet = nullptr;
    V3 centre;
};

World& world()
{
    static World w;
    return w;
}

V3 unit(const V3& v) { return v / (ky::length(v) + 1.1754944e-38f); }

void setAxes(ky::OBB& box, const Q& q)
{
    box.axes[0] = Q::rotate(q, V3{1, 0, 0});
    box.axes[1] = Q::rotate(q, V3{0, 1, 0});
    box.axes[2] = Q::rotate(q, V3{0, 0, 1});
}

void BM_FindPlacesToBuild(benchmark::State& state)
{
    World& w = world();
    size_t sites = 0;
    for (auto _ : state) {
        std::vector<BuildLocation> out = findPlacesToBuild(kFootprint, kBuffer, kLayers, *w.planet, w.centre, kSearchRadius);
        sites = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["sites"] = double(sites);
}
BENCHMARK(BM_FindPlacesToBuild)->Unit(benchmark::kMillisecond);

// The floor: the same grid, turns, casts and checks, nothing kept.
void BM_BareSegmentAndPlacementLoop(benchmark::State& state)
{
    World& w = world();
    SimPlanet& planet = *w.planet;
    const CollisionGeometry& geometry = *planet.navGeom()->collisionGeometry();
    const V3 up = unit(w.centre);
    const V3 z{0, 0, 1};
    const Q q = Q::fromToUnit(z, up);
    const V3 axisA = Q::rotate(q, V3{1, 0, 0}), axisB = Q::rotate(q, V3{0, 1, 0});
    const float r = planet.getRadius();
    const float step = float(kFootprint[0]) * 1.25f + kBuffer;
    const int64_t n = int64_t(kSearchRadius / step);
    const int32_t now = planet.world()->now();
    const float top = std::max(planet.physics()->waterRadius, planet.planetHistory().maxGroundHeight.sample(now)) + 5;
    const float bottom = planet.planetHistory().minGroundHeight.sample(now) - 5;
    const V3 half{float(kFootprint[0]), float(kFootprint[1]), float(kFootprint[2])};
    int64_t tests = 0, placeable = 0;
    for (auto _ : state) {
        tests = placeable = 0;
        for (int64_t i = -n; i <= n; ++i) {
            for (int64_t j = -n; j <= n; ++j) {
                const Q turn = Q::fromAxisAngle(axisA, float(i) * step / r) * Q::fromAxisAngle(axisB, float(j) * step / r);
                const V3 dir = Q::rotate(turn, up);
                const SegmentHitResult hit = geometry.segmentHitTest({dir * top, dir * bottom}, kLayers, false, false);
                if (!hit.mesh || !hit.triangle)
                    continue;
                ky::OBB box;
                box.center = hit.point;
                box.halfExtents = half;
                setAxes(box, Q::fromToUnit(z, unit(hit.triangle->normal)));
                ++tests;
                placeable += validateBuildPosition(box, kBuffer, kLayers, planet, true) != kNotPlaceable;
            }
        }
        benchmark::DoNotOptimize(placeable);
    }
    state.counters["tests"] = double(tests);
    state.counters["sites"] = double(placeable);
}
BENCHMARK(BM_BareSegmentAndPlacementLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

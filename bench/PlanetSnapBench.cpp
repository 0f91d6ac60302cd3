// The planet's ground snap (client::ClientPlanet::snapToSurface) of 10,000
// points spread over a finished planet, beside the same rays cast straight
// into the planet's collision tree: from twice the radius along each
// point's direction, inward, every layer. The snap adds the direction, the
// nav world check and the deep-water rule. Goal: within 1.1x of the rays.
//
// The planet: the client tests' view world (a real built planet of radius
// 100 on a real stream, the stock nav spec), finished on the real pools.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/tests/ViewWorldFixture.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/PlanetBP.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kPlanet = 600;
constexpr int kPoints = 10000;

// The stock navigation spec as this build's server program mounts it
// (build/media, beside build/bench).
std::string navSpecPath()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return (exe.parent_path().parent_path() / "media/qv/specs/nav.json").string();
}

// The i-th of n directions evenly over the sphere (a golden-angle spiral).
ky::Vec3<float> spiral(int i, int n)
{
    const float z = 1 - 2 * (float(i) + 0.5f) / float(n), r = std::sqrt(1 - z * z);
    const float a = 2.3999632f * float(i);
    return {r * std::cos(a), r * std::sin(a), z};
}

struct SnapWorld : viewworldtest::ViewWorldFixture {
    SnapWorld() : ViewWorldFixture(navSpecPath().c_str())
    {
        planet = finishedPlanet(kPlanet);
        // Points above the ground, at varied heights.
        for (int i = 0; i < kPoints; ++i)
            points.push_back(spiral(i, kPoints) * (150.0f + float(i % 7) * 20.0f));
    }
    ~SnapWorld() override { planet.reset(); }
    void TestBody() override {}

    std::unique_ptr<client::ClientPlanet> planet;
    std::vector<ky::Vec3<float>> points;
};

SnapWorld& setUp()
{
    static SnapWorld* w = new SnapWorld;  // lives until exit: its pools' threads with it
    return *w;
}

bool ready(benchmark::State& state, SnapWorld& w)
{
    if (!w.planet->getNavWorld() || !w.planet->getPhysicsWorld() || !w.planet->getPhysicsWorld()->collisionGeometry) {
        state.SkipWithError("the planet did not finish");
        return false;
    }
    return true;
}

void BM_SnapToSurface(benchmark::State& state)
{
    SnapWorld& w = setUp();
    if (!ready(state, w))
        return;
    size_t hits = 0;
    for (auto _ : state)
        for (const ky::Vec3<float>& p : w.points) {
            const ky::Vec3<float> q = w.planet->snapToSurface(p, 1.0f);
            hits += q.x != p.x || q.y != p.y || q.z != p.z;
            benchmark::DoNotOptimize(q);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
    state.counters["hit"] = double(hits) / double(state.iterations() * kPoints);
}
BENCHMARK(BM_SnapToSurface)->Unit(benchmark::kMicrosecond);

// The anchor: the same rays on the collision tree, and the same answer.
void BM_RaysOnTheCollisionTree(benchmark::State& state)
{
    SnapWorld& w = setUp();
    if (!ready(state, w))
        return;
    const CollisionGeometry& geometry = *w.planet->getPhysicsWorld()->collisionGeometry;
    const float reach = 2 * w.planet->getPlanetParams()->radius;
    size_t hits = 0;
    for (auto _ : state)
        for (const ky::Vec3<float>& p : w.points) {
            const ky::Vec3<float> d = p * (1.0f / (ky::length(p) + 1.17549435e-38f));
            const RayHitResult hit = geometry.rayHitTest({d * reach, d * -1.0f, 0}, -1, false, false);
            ky::Vec3<float> q = p;
            if (hit.mesh) {
                q = d * reach - d * hit.distance + d;
                ++hits;
            }
            benchmark::DoNotOptimize(q);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
    state.counters["hit"] = double(hits) / double(state.iterations() * kPoints);
}
BENCHMARK(BM_RaysOnTheCollisionTree)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// The planet camera's pickSurface beside the collision geometry's own ray
// hit test, with the same rays on the same built planet (the camera tests'
// radius-100 planet): the camera adds finding its planet by id in the
// owner's list, the mode choice and the orientation of the hit. Goal:
// within 1.2x of the bare hit test.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "client/camera/PlanetCameraController.h"
#include "client/tests/BuiltCameraPlanet.h"
#include "client/tests/CameraTestSupport.h"

namespace {

struct PickSetUp {
    PickSetUp() : planet(5)
    {
        rig.owner.planets = {&planet};
        controller = std::make_shared<client::PlanetCameraController>(&planet);
        rig.camera.setController(controller, 0);
        controller->zoomGoal = 300;
        rig.run(1);
        for (int32_t y = 0; y < 240; y += 4)
            for (int32_t x = 0; x < 320; x += 4)
                rays.push_back(rig.camera.screenPointToRay({x, y}));
    }
    camera_test::BuiltCameraPlanet planet;
    camera_test::CameraRig rig;
    std::shared_ptr<client::PlanetCameraController> controller;
    std::vector<ky::Ray> rays;
};

PickSetUp& setUp()
{
    static PickSetUp s;
    return s;
}

void BM_PlanetCameraPickSurface(benchmark::State& state)
{
    PickSetUp& s = setUp();
    size_t hits = 0;
    for (auto _ : state)
        for (const ky::Ray& ray : s.rays) {
            ky::Vec3<float> point;
            ky::Quat<float> orientation;
            hits += s.controller->pickSurface(ray, point, orientation, 0, 0, false);
            benchmark::DoNotOptimize(point);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.rays.size()));
    state.counters["hits"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_PlanetCameraPickSurface);

void BM_CollisionGeometryRayHitTest(benchmark::State& state)
{
    PickSetUp& s = setUp();
    size_t hits = 0;
    for (auto _ : state)
        for (const ky::Ray& ray : s.rays) {
            const RayHitResult r = s.planet.geometry->rayHitTest(ray, -1, false, false);
            hits += r.mesh != nullptr;
            benchmark::DoNotOptimize(r.point);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.rays.size()));
    state.counters["hits"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_CollisionGeometryRayHitTest);

}  // namespace

BENCHMARK_MAIN();

// "holodeck.raycast" with 64 points (spread over the pixels that show the
// ground) beside the same 64 points as direct calls: the camera
// controller's surface pick through the camera's ray, then the holodeck's
// pickEntity. The binder adds reading the page's JSON request, the feature
// query and writing the JSON answer (each point's ground and the units
// under it, in pick order). Goal: within 1.3x of the direct calls.
// Measured at 1.14x (267 us beside 235 us, one pinned core, a loaded
// machine).
//
// The world: the client tests' view world (a real built planet of radius
// 100 on a real stream), seen by the holodeck's planet camera as it settles
// on the planet, with a tank on the ground under every other point.
#include <benchmark/benchmark.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/holodeck/HolodeckCoherentBinder.h"
#include "client/tests/ViewWorldFixture.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "specs/UnitType.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kPlanet = 500;
constexpr size_t kPoints = 64;

// The stock navigation spec as this build's server program mounts it
// (build/media, beside build/bench).
std::string navSpecPath()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return (exe.parent_path().parent_path() / "media/qv/specs/nav.json").string();
}

struct RaycastWorld : viewworldtest::ViewWorldFixture {
    using ViewWorldFixture::active;
    using ViewWorldFixture::call;
    using ViewWorldFixture::cam;
    using ViewWorldFixture::holodeck;

    RaycastWorld() : ViewWorldFixture(navSpecPath().c_str())
    {
        // The planet camera on the planet, settled, as a page turns it there.
        planet = finishedPlanet(kPlanet);
        frames(1);
        call("camera.focusPlanet", "[0]");
        frames(40);
        call("camera.setMode", R"(["planet"])");
        frames(100);
        // The 64 points: evenly through the pixels (every other one) whose
        // ray meets the ground.
        const client::Camera& camera = cam().getCamera();
        std::vector<client::CameraPixel> ground;
        for (int32_t y = 0; y < 240; y += 2)
            for (int32_t x = 0; x < 320; x += 2) {
                ky::Vec3<float> at;
                ky::Quat<float> orientation;
                if (active().pickSurface(camera.screenPointToRay({x, y}), at, orientation, 0, 0, false))
                    ground.push_back({x, y});
            }
        for (size_t i = 0; i < kPoints && !ground.empty(); ++i)
            points.push_back(ground[i * ground.size() / kPoints]);
        client::ArmyState& army = armyState.emplace_back();
        army.id = 100;
        army.index = 0;
        armies.push_back(std::make_unique<client::ClientArmy>(world(), army));
        tank.mesh_bounds = {6, 6, 6};
        for (UnitType t : {UnitType::Mobile, UnitType::Offense, UnitType::Land, UnitType::Tank})
            tank.unit_types.insert(uint8_t(t));
        interface.setPlayerArmy(0);
        interface.setArmyIdList({100});
        interface.armies.setVisionFlags({true});
        // Tanks on the ground under every other point.
        for (size_t i = 0; i < points.size(); i += 2) {
            const ky::Ray ray = camera.screenPointToRay(points[i]);
            ky::Vec3<float> ground;
            ky::Quat<float> orientation;
            if (!active().pickSurface(ray, ground, orientation, 0, 0, false))
                continue;
            client::UnitState& s = unitStates.emplace_back();
            s.id = 1000 + int32_t(i);
            s.army = 100;
            s.planet = kPlanet;
            s.pos = ground;
            s.health = 10;
            s.observability_flags.setWord(0, 0x44);
            units.push_back(std::make_unique<client::ClientUnit>(world(), s, viewpointtest::at(0), nullptr));
            units.back()->onSpecLoaded(&tank);
        }
        frames(1);
        view.update(0);
        std::string list;
        for (const client::CameraPixel& p : points)
            list += (list.empty() ? "[" : ", [") + std::to_string(p.x) + ", " + std::to_string(p.y) + "]";
        request = "{\"points\": [" + list + "]}";
    }
    ~RaycastWorld() override
    {
        units.clear();
        armies.clear();
    }
    void TestBody() override {}

    std::unique_ptr<client::ClientPlanet> planet;
    std::deque<client::ArmyState> armyState;
    std::vector<std::unique_ptr<client::ClientArmy>> armies;
    client::ClientUnitSpec tank;
    std::deque<client::UnitState> unitStates;
    std::vector<std::unique_ptr<client::ClientUnit>> units;
    std::vector<client::CameraPixel> points;
    std::string request;
};

RaycastWorld& setUp()
{
    static RaycastWorld* w = new RaycastWorld;  // lives until exit: its pools' threads with it
    return *w;
}

void BM_HolodeckRaycast64Points(benchmark::State& state)
{
    RaycastWorld& w = setUp();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string answer = client::HolodeckCoherentBinder::raycast(w.holodeck, w.request);
        bytes += answer.size();
        benchmark::DoNotOptimize(answer.data());
    }
    if (bytes == 0 || w.points.size() != kPoints)
        state.SkipWithError("no answer, or the planet is not in view");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(w.points.size()));
    state.counters["units"] = double(w.units.size());
}
BENCHMARK(BM_HolodeckRaycast64Points);

void BM_DirectSurfacePicksAndPickEntity(benchmark::State& state)
{
    RaycastWorld& w = setUp();
    const client::Camera& camera = w.cam().getCamera();
    client::CameraController& controller = w.active();
    size_t hits = 0, picked = 0;
    for (auto _ : state)
        for (const client::CameraPixel& p : w.points) {
            ky::Vec3<float> ground;
            ky::Quat<float> orientation;
            hits += controller.pickSurface(camera.screenPointToRay(p), ground, orientation, 0, 0, false);
            benchmark::DoNotOptimize(ground);
            picked += w.holodeck.pickEntity(p.x, p.y, 0) != nullptr;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(w.points.size()));
    state.counters["hits"] = double(hits) / double(state.iterations());
    state.counters["picked"] = double(picked) / double(state.iterations());
}
BENCHMARK(BM_DirectSurfacePicksAndPickEntity);

}  // namespace

BENCHMARK_MAIN();

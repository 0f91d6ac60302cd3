// The client world's frame (client::Client::update, updateCamera, then
// postUpdate) over
// 10,000 units of its stream's factory, on 1 and 4 threads, beside a bare
// loop making the same entity calls in the same order. Goal: the world's
// frame within 1.2x of the bare loop on as many threads.
//
// The units are the client world's own, made by its factory from their
// state records (a tenth of them the player's, a hundredth selected, half
// of them behind the 320 x 240 camera), filed in the world's update list.
// The world's frame adds what a bare loop lacks: the selected-id set, the
// own-army and selected flags, the planet steps, the camera's frustum per
// space, the view flags and the off-screen count, the parallel batches of
// 10 and the removal list, the watch list's clock and the viewpoint's
// camera step.
//
// BM_ClientWorldFrame/T: T threads (the caller and T - 1 driver threads).
// BM_BareEntityCalls/T: the same entity calls in order: for every unit its
// army (own or not) and frameUpdate, then its frustum test and the camera
// update it calls for (on- or off-screen), then postUpdate and its leave
// flag for every unit (in the same batches over the same threads).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "client/camera/Camera.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/tests/StreamFixture.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

constexpr int kUnits = 10000;
constexpr float kFrame = 1.0f / 60.0f;

struct Scene {
    std::unique_ptr<vorl::AsyncParallelForDriver> driver;
    streamtest::StreamFixture f;
    vorl::Profiler profiler;
    client::ClientInterface interface;
    std::unique_ptr<client::Client> world;
    client::ArmyState army;
    std::vector<client::UnitState> states;
    std::vector<std::unique_ptr<client::ViewpointObject>> objects;
    // At (0, -100, 0) looking along +y, no controller: near 1, far 2000.
    client::Camera camera{nullptr, nullptr, {0, 0, 320, 240}, client::Camera::kDefaultFieldOfView};

    explicit Scene(int threads)
    {
        if (threads > 1)
            driver = std::make_unique<vorl::AsyncParallelForDriver>(threads - 1);
        world = std::make_unique<client::Client>(driver.get(), nullptr, &interface, nullptr, *f.viewer, profiler);
        const client::TimescopeTime t = client::TimescopeTime::make(1.0f, kFrame, false, 1000);
        army.id = 1;
        army.index = 0;
        objects.push_back(world->createObject(0, army, t));
        interface.setPlayerArmy(0);
        states.resize(kUnits);
        for (int i = 0; i < kUnits; ++i) {
            client::UnitState& s = states[size_t(i)];
            s.id = 100 + i;
            s.army = i % 10 == 0 ? 1 : 2;
            s.specid = "/qv/units/tank/tank.json";
            s.pos = {float(i % 7) * 10, i % 2 ? 0.0f : -500.0f, 0};
            s.health = 100;  // alive: a dead unit leaves the update list after its frame
            objects.push_back(world->createObject(3, s, t));
            if (i % 100 == 0)
                interface.selection.push_back(s.id);
        }
        camera.updateMatrices(camera.targetPose());
    }
    ~Scene()
    {
        objects.clear();
        world.reset();
    }
};

void BM_ClientWorldFrame(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    for (auto _ : state) {
        scene.world->update();
        scene.world->updateCamera(scene.camera);
        scene.world->postUpdate();
    }
    state.SetItemsProcessed(state.iterations() * kUnits);
}
BENCHMARK(BM_ClientWorldFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareEntityCalls(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    std::vector<client::ClientEntity*>& list = scene.world->getWorld().updateList;
    const uint64_t n = list.size();
    const uint64_t batches = (n + client::Client::kGrain - 1) / client::Client::kGrain;
    auto post = [&list, n](uint64_t start, uint64_t count, uint64_t) {
        const uint64_t end = std::min(n, (start + count) * client::Client::kGrain);
        for (uint64_t i = start * client::Client::kGrain; i < end; ++i) {
            list[i]->postUpdate();
            benchmark::DoNotOptimize(list[i]->leaveUpdateList);
        }
    };
    const int32_t player = scene.interface.getPlayerArmy();
    const client::CameraViewport& v = scene.camera.getViewport();
    client::ViewFlags flags;
    for (auto _ : state) {
        for (client::ClientEntity* e : list) {
            bool own = false;
            if (client::ClientUnit* u = e->asUnit())
                own = u->armyIndex() == player;
            e->frameUpdate(1.0f, kFrame, own, false);
        }
        const ky::Frustum frustum = scene.camera.screenRectToFrustum({v.left, v.top}, {v.right - 1, v.bottom - 1});
        const client::CameraPass pass{&scene.camera, &frustum};
        for (client::ClientEntity* e : list) {
            if (e->intersectsFrustum(frustum))
                e->updateCamera(pass, flags);
            else
                e->updateCameraOffscreen(pass, flags);
        }
        if (scene.driver)
            scene.driver->parallel_for(batches, 0, post);
        else
            post(0, batches, 0);
    }
    state.SetItemsProcessed(state.iterations() * kUnits);
}
BENCHMARK(BM_BareEntityCalls)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The client viewpoint's frame with 10,000 units in its stream, 1% of them
// moving, beside bare loops that sample the same curves. Goal: the
// viewpoint's frame within 4 ms on two cores (run it under taskset -c 0,1).
//
// The stream holds 10,000 unit histories with a key in every curve (as the
// sim records a unit), of which 100 drive across the planet for the whole
// run; the others stand. The displayed time moves 1/60 s a frame. The
// objects are the recording stand-ins of the client entities; their first
// frame (made then) is not timed.
//
// BM_ViewpointFrame: the client viewpoint's update, which samples only what
// can have changed (the moving units) and parks the rest until their next
// key. BM_BareSampleAll: a loop that samples every curve a unit's state
// reads, for every unit, every frame, as a client without parking would.
// BM_BareSampleMoving: the same loop over the moving units only, the least
// a frame can cost.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/AllowedCores.h"
#include "client/tests/StreamFixture.h"
#include "client/tests/ViewpointSupport.h"
#include "client/viewpoint/ClientViewpoint.h"
#include "client/viewpoint/ObjectInfos.h"
#include "client/viewpoint/ViewpointStandIn.h"
#include "history/UnitHistory.h"
#include "vorl/profiler/Profiler.h"

namespace {

constexpr int kUnits = 10000;
constexpr int kMovingEvery = 100;  // 1% move
constexpr float kFrame = 1.0f / 60.0f;

std::vector<std::unique_ptr<UnitHistory>> makeUnits()
{
    std::vector<std::unique_ptr<UnitHistory>> units;
    for (int i = 0; i < kUnits; ++i) {
        const float x = float(i % 100) * 3.0f, y = float(i / 100) * 3.0f;
        auto u = viewpointtest::fullUnit(uint32_t(i), 0, {x, y, 250});
        if (i % kMovingEvery == 0)
            u->pos.appendSegment(u.get(), viewpointtest::kNoted, 100, {x, y, 250}, 600000, {x + 3000, y, 250});
        units.push_back(std::move(u));
    }
    return units;
}

struct Scene {
    streamtest::StreamFixture f;
    vorl::Profiler profiler;
    client::RecordingObjectFactory objects;
    client::QVObjectInfoFactory infos;
    std::unique_ptr<client::ClientViewpointImpl> viewpoint;
    float time = 1.0f;

    Scene()
    {
        viewpoint = std::make_unique<client::ClientViewpointImpl>(*f.viewer, profiler, objects, infos);
        for (const auto& u : makeUnits())
            viewpoint->historyViewpoint().applyRecord(streamtest::spawnRecord(*u));
        frame();  // makes every object
    }
    ~Scene() { viewpoint.reset(); }
    void frame()
    {
        time += kFrame;
        viewpoint->update(kFrame, client::TimescopeTime::make(time, kFrame, false, 1000));
    }
};

void BM_ViewpointFrame(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state)
        scene.frame();
    state.counters["objects"] = double(scene.objects.living().size());
    state.counters["active"] = double(scene.viewpoint->activeCount());
    state.counters["cores"] = double(bench::allowedCores());
}
BENCHMARK(BM_ViewpointFrame)->Unit(benchmark::kMicrosecond);

// Every curve a unit's state samples, summed so that nothing is left out.
float sampleUnit(const UnitHistory& h, float t)
{
    float sum = float(h.planet.sample(t)) + h.orbitalParameters.sample(t).initialDistance +
                float(h.celestialItinerary.sample(t).size()) + float(h.attachParent.sample(t)) +
                float(h.attachBone.sample(t).size());
    const ky::Vec3<float> p = h.pos.sample(t);
    sum += p.x + p.y + p.z + h.orient.sample(t).w;
    sum += h.currentReclaimValue.sample(t) + h.totalReclaimValue.sample(t) + h.health.sample(t) +
           h.maxHealth.sample(t) + h.builtFrac.sample(t);
    sum += float(h.movementStance.sample(t)) + float(h.buildStance.sample(t)) + float(h.enable.sample(t)) +
           float(h.orderQueue.sample(t).size()) + float(h.buildQueue.sample(t).size()) +
           float(h.buildTarget.sample(t)) + float(h.observabilityFlags.sample(t).wordCount());
    for (int i = 0; i < UnitHistory::kWeaponSlots; ++i)
        sum += float(h.weaponTarget[i].sample(t)) + h.weaponYaw[i].sample(t) + h.weaponPitch[i].sample(t);
    sum += float(h.weaponStance.sample(t)) + h.weaponCurrentAmmo.sample(t) + float(h.energyStance.sample(t)) +
           float(h.linkedEntity.sample(t)) + float(h.teleportableParameters.sample(t).teleporter) +
           float(h.subgroupIndex.sample(t)) + float(h.meshHidden.sample(t));
    return sum;
}

void bareLoop(benchmark::State& state, int every)
{
    const auto units = makeUnits();
    float time = 1.0f;
    for (auto _ : state) {
        time += kFrame;
        const float t = time * 1000.0f;
        float sum = 0;
        for (size_t i = 0; i < units.size(); i += size_t(every))
            sum += sampleUnit(*units[i], t);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["units"] = double((units.size() + size_t(every) - 1) / size_t(every));
    state.counters["cores"] = double(bench::allowedCores());
}

void BM_BareSampleAll(benchmark::State& state) { bareLoop(state, 1); }
BENCHMARK(BM_BareSampleAll)->Unit(benchmark::kMicrosecond);

void BM_BareSampleMoving(benchmark::State& state) { bareLoop(state, kMovingEvery); }
BENCHMARK(BM_BareSampleMoving)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

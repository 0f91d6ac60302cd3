// The world audio driver's update with 2,000 playing sounds on 8 planets
// (250 each, one in ten interplanetary), the listener on the first, beside a
// bare loop that makes the same back-end calls with the same values from a
// flat list. Goal: the driver within 1.3x of the bare loop.
//
// The back end is a recording one of the benchmark's own: its handles keep
// playing and keep the last values given, so that both sides pay for the
// calls and nothing else (the mixer's cost is ClientAudioMixBench's).
//
// BM_WorldAudioUpdate: client::WorldAudioDriver::update with a six-plane
// camera frustum and a controller transform. BM_BareAudioCalls: per sound,
// isStopped, then for interplanetary ones the unmute, the placed position
// and the horizon, and for the listener planet's the frustum distance and
// the horizon.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "client/audio/NullAudioWrapper.h"
#include "client/audio/WorldAudioDriver.h"
#include "ky/Mat4.h"

namespace {

constexpr int kPlanets = 8;
constexpr int kPerPlanet = 250;
constexpr int32_t kFirstPlanet = 10;

class PlayingHandle final : public vorl::NullAudioHandle {
public:
    bool isStopped() override { return false; }
    void setParam(ky::StringRange, float v) override { param += v; }
    void set3DAttributes(const vorl::AudioVector& p, const vorl::AudioVector&) override { position = p; }
    void SetMute(bool m) override { muted = m; }
    float param = 0;
    vorl::AudioVector position{};
    bool muted = false;
};

class PlayingBackEnd final : public vorl::NullAudioWrapper {
public:
    ky::Ref<vorl::AudioHandle> createSound(ky::StringRange) override { return new PlayingHandle; }
};

client::WorldAudioCamera camera()
{
    client::WorldAudioCamera c;
    // A view down +y from the origin: 90 degrees wide and high, near 1, far
    // 5000.
    c.frustum = {{{0, 1, 0}, -1}, {{0, -1, 0}, 5000}, {{0.7071f, 0.7071f, 0}, 0}, {{-0.7071f, 0.7071f, 0}, 0},
                 {{0, 0.7071f, 0.7071f}, 0},  {{0, 0.7071f, -0.7071f}, 0}};
    c.forward = {0, 1, 0};
    c.hasController = true;
    c.controllerTransform = ky::Quat<float>::toMat4(ky::Quat<float>{0, 0, 0.3827f, 0.9239f}, {0, 0, -800});
    return c;
}

bool placement(int32_t planet, ky::Quat<float>& orient, ky::Vec3<float>& position)
{
    orient = ky::Quat<float>{0, 0, 0, 1};
    position = {float(planet) * 5000.0f, 0, 0};
    return true;
}

struct Scene {
    PlayingBackEnd backEnd;
    client::WorldAudioDriver driver{backEnd, placement};
    std::vector<ky::Ref<client::WorldAudioHandle>> handles;
    client::WorldAudioCamera view = camera();

    Scene()
    {
        driver.update(kFirstPlanet, view);  // the listener's planet first: the others start muted
        for (int p = 0; p < kPlanets; ++p)
            for (int i = 0; i < kPerPlanet; ++i) {
                const float x = float(i % 25) * 40.0f - 500.0f, y = float(i / 25) * 300.0f;
                ky::Ref<client::WorldAudioHandle> h =
                    driver.playLooping(kFirstPlanet + p, "/SE/Movement/engine_loop", {x, y, 0}, {0, 0, 0});
                h->interplanetary = i % 10 == 0;
                h->setPosition({x, y, 0}, {1, 0, 0});
                handles.push_back(h);
            }
    }
};

void BM_WorldAudioUpdate(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state)
        scene.driver.update(kFirstPlanet, scene.view);
    state.SetItemsProcessed(state.iterations() * kPlanets * kPerPlanet);
}
BENCHMARK(BM_WorldAudioUpdate)->Unit(benchmark::kMicrosecond);

void BM_BareAudioCalls(benchmark::State& state)
{
    Scene scene;
    struct Sound {
        vorl::AudioHandle* audio;
        int32_t planet;
        ky::Vec3<float> position;
        ky::Vec3<float> direction;
        bool interplanetary;
    };
    std::vector<Sound> sounds;
    for (const auto& h : scene.handles)
        sounds.push_back({h->getAudio(), h->getPlanet(), h->getPosition(), h->getPosition().normalized(),
                          h->interplanetary});
    const ky::Vec3<float> view = scene.view.forward.normalized();
    std::vector<ky::Mat4> places(kPlanets);  // the listener's planet: identity
    for (int p = 1; p < kPlanets; ++p) {
        ky::Quat<float> orient;
        ky::Vec3<float> position;
        placement(kFirstPlanet + p, orient, position);
        places[size_t(p)] = scene.view.controllerTransform * ky::Quat<float>::toMat4(orient, position);
    }
    for (auto _ : state) {
        for (const Sound& s : sounds) {
            if (s.audio->isStopped())
                continue;
            if (s.interplanetary) {
                s.audio->SetMute(false);
                s.audio->set3DAttributes(places[size_t(s.planet - kFirstPlanet)].transformPoint(s.position), {0, 0, 0});
                s.audio->setParam("planet_horizon", -1);
            }
            if (s.planet == kFirstPlanet) {
                s.audio->setParam("view_frustum_distance",
                                  client::WorldAudioDriver::frustumDistance(scene.view.frustum, s.position));
                s.audio->setParam("planet_horizon", std::clamp(-ky::dot(view, s.direction), -1.0f, 1.0f));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kPlanets * kPerPlanet);
}
BENCHMARK(BM_BareAudioCalls)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// The "starSystem" phase: CelestialSystem::tick over a sun, 10 planets and
// bodies in orbit about them, as units handed over to space are: each bound
// to a unit history's position, orientation, orbital parameters and
// itinerary curves, the way SimUnit binds them; a tenth of them eccentric.
// BM_StarSystemTick/10000 is the phase at 10,000 bodies.
//
// Beside it, its anchor: the same orbits stepped by a bare loop that solves
// Kepler's equation in double (Newton from E = M) for each body and writes
// its position and velocity into a plain array, with no recording: the cost
// of the orbital arithmetic alone. Both trim their histories every 64
// ticks, outside the timing, so the curves stay short.
//
// Time: wall milliseconds per tick.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "history/HistoryWorld.h"
#include "history/UnitHistory.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/celestial/CelestialSystem.h"

namespace {

using V3 = ky::Vec3<float>;

constexpr int kTrimEvery = 64;
constexpr int kPlanets = 10;
constexpr uint64_t kPosBit = 64, kOrientBit = 128, kOrbitalBit = 4, kItineraryBit = 8;

struct StarSystemWorld {
    explicit StarSystemWorld(int64_t bodies)
    {
        // The sim runs with worker threads; a thread started once puts the
        // history world's lock on the same footing here.
        std::thread([] {}).join();
        system = std::make_unique<CelestialSystem>(0, [](int32_t) { return 17u; });
        system->addBody(-1, {}, {}, 100000, 5000, true);
        for (int p = 0; p < kPlanets; ++p) {
            const float angle = 6.2831855f * float(p) / kPlanets;
            const float r = 30000.0f + 15000.0f * float(p);
            planets.push_back(system->addBody(1000000 + p, V3{std::cos(angle), std::sin(angle), 0} * r, {}, 10000,
                                              400, true));
        }
        for (int64_t i = 0; i < bodies; ++i) {
            CelestialBody* planet = planets[size_t(i % kPlanets)];
            const float angle = 0.6180340f * float(i);
            const float r = 1000.0f + float(i % 37) * 40.0f;
            const V3 offset = V3{std::cos(angle), std::sin(angle), 0} * r;
            CelestialBody* b = system->addBody(int32_t(i), planet->mPosition + offset, {}, 10, 10, false);
            b->setGravWell(planet);
            if (i % 10 == 0) {
                // An eccentric one: a little faster than circular.
                b->mVelocity = planet->mVelocity + (b->mVelocity - planet->mVelocity) * 1.15f;
                b->computeOrbitFromState();
            }
            auto h = std::make_unique<UnitHistory>(&world, uint32_t(i), 0, "/qv/units/bench_craft.json", 0);
            world.appendHistory(h.get());
            b->bindCurves({&h->pos, h.get(), kPosBit}, {}, {&h->orient, h.get(), kOrientBit},
                          {&h->orbitalParameters, h.get(), kOrbitalBit},
                          {&h->celestialItinerary, h.get(), kItineraryBit});
            histories.push_back(std::move(h));
        }
    }
    ~StarSystemWorld()
    {
        for (auto& h : histories)
            h->detachFromWorld();
    }
    void trim()
    {
        for (auto& h : histories)
            h->trimBefore(world.endOfTime - 200);
    }

    HistoryWorld world;
    std::unique_ptr<CelestialSystem> system;
    std::vector<CelestialBody*> planets;
    std::vector<std::unique_ptr<UnitHistory>> histories;
};

void BM_StarSystemTick(benchmark::State& state)
{
    StarSystemWorld w(state.range(0));
    int ticks = 0;
    for (auto _ : state) {
        const int32_t from = w.world.endOfTime;
        w.world.endOfTime = from + 100;
        w.system->tick(from, from + 100);
        if (++ticks % kTrimEvery == 0) {
            state.PauseTiming();
            w.trim();
            state.ResumeTiming();
        }
    }
}

// The anchor: each body's orbit about a fixed centre, as plain doubles.
void BM_BareKeplerLoop(benchmark::State& state)
{
    struct Orbit {
        double a, e, n, t0, omega;
    };
    StarSystemWorld w(state.range(0));
    std::vector<Orbit> orbits;
    for (CelestialBody* b : w.system->bodyList())
        if (b->mGravWell)
            orbits.push_back({b->mSemiMajorAxis, b->mEccentricity, b->mMeanMotion, b->mT0Offset, b->mArgPeriapsis});
    std::vector<V3> positions(orbits.size()), velocities(orbits.size());
    int64_t ms = 0;
    for (auto _ : state) {
        ms += 100;
        const double t = double(ms) * 0.0008;
        for (size_t i = 0; i < orbits.size(); ++i) {
            const Orbit& o = orbits[i];
            const double M = std::fmod((o.t0 + t) * o.n, 2 * M_PI);
            double E = M;
            for (int k = 0; k < 100; ++k) {
                const double next = E - (E - o.e * std::sin(E) - M) / (1 - o.e * std::cos(E));
                const bool done = std::fabs(next - E) <= 1e-4;
                E = next;
                if (done)
                    break;
            }
            const double c = std::cos(E), s = std::sin(E), q = std::sqrt(1 - o.e * o.e);
            const double x = o.a * (c - o.e), y = o.a * q * s;
            const double co = std::cos(o.omega), so = std::sin(o.omega);
            positions[i] = V3{float(x * co - y * so), float(x * so + y * co), 0};
            const double rate = o.n / (1 - o.e * c);
            const double vx = -o.a * s * rate, vy = o.a * q * c * rate;
            velocities[i] = V3{float(vx * co - vy * so), float(vx * so + vy * co), 0};
        }
        benchmark::DoNotOptimize(positions.data());
        benchmark::DoNotOptimize(velocities.data());
    }
}

}  // namespace

BENCHMARK(BM_StarSystemTick)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareKeplerLoop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

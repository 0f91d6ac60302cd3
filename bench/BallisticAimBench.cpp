// The ballistic aim of one weapon in one tick: the low-arc search of a
// fixed-speed cannon at a still target, a lead search at a moving one, and a
// speed-range launcher, at ranges from 100 to 400 on a planet of radius 500.
// Beside it, its anchor: a bare loop issuing the same number of
// PhysicsSpec::step calls the search issues for its trial shots, with no box,
// plane or closest-point tests and no bisection. The goal is the search
// within 1.5x of the bare loop.
//
// Counters: us_per_aim (wall time per weapon and tick), steps_per_aim.
#include <benchmark/benchmark.h>

#include <vector>

#include "physics/PhysicsSpec.h"
#include "sim/tools/BallisticSolver.h"

namespace {

using V = ky::Vec3<float>;
constexpr float kRadius = 500;

struct Aim {
    ballistic::FiringArcProblem problem;
    V target;
};

std::vector<Aim> makeAims(const PhysicsSpec& physics)
{
    std::vector<Aim> aims;
    const float ranges[] = {100, 200, 300, 400};
    for (float range : ranges) {
        for (int kind = 0; kind < 3; ++kind) {
            Aim a;
            a.target = V{range, 0, kRadius - range * range / (2 * kRadius)};
            ballistic::FiringArcProblem& p = a.problem;
            p.physics = &physics;
            p.pivot = {0, 0, kRadius + 10};
            p.up = {0, 0, 1};
            p.box.center = a.target;
            p.box.halfExtents = {2, 2, 2};
            p.minSpeed = kind == 2 ? 40 : 100;
            p.maxSpeed = kind == 2 ? 160 : 100;
            if (kind == 1)
                p.targetVelocity = {0, 8, 0};
            aims.push_back(a);
        }
    }
    return aims;
}

void BM_BallisticAim(benchmark::State& state)
{
    PhysicsSpec physics;
    std::vector<Aim> aims = makeAims(physics);
    int64_t aimsDone = 0, steps = 0;
    for (auto _ : state) {
        for (const Aim& a : aims) {
            V aim = a.target;
            ballistic::FiringArcSolution s;
            bool ok = ballistic::calculateFiringArcIteratively(a.problem, aim, s, true);
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(aim);
            steps += s.steps;
        }
        aimsDone += int64_t(aims.size());
    }
    state.counters["us_per_aim"] =
        benchmark::Counter(double(aimsDone) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["steps_per_aim"] = double(steps) / double(aimsDone);
}

void BM_BareStepLoop(benchmark::State& state)
{
    PhysicsSpec physics;
    std::vector<Aim> aims = makeAims(physics);
    // The step count of each aim, taken from one search beforehand.
    std::vector<int32_t> stepCounts;
    for (const Aim& a : aims) {
        V aim = a.target;
        ballistic::FiringArcSolution s;
        ballistic::calculateFiringArcIteratively(a.problem, aim, s, true);
        stepCounts.push_back(s.steps);
    }
    int64_t aimsDone = 0, steps = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < aims.size(); ++i) {
            const ballistic::FiringArcProblem& p = aims[i].problem;
            const V dir = (aims[i].target - p.pivot).normalized();
            V pos = p.pivot, vel = dir * p.maxSpeed;
            // A new shot every 30 steps, as the search restarts its trial shots.
            for (int32_t n = 0; n < stepCounts[i]; ++n) {
                if (n % 30 == 0) {
                    pos = p.pivot;
                    vel = dir * p.maxSpeed;
                }
                physics.step(pos, vel, ballistic::kStepSeconds);
                benchmark::DoNotOptimize(pos);
            }
            steps += stepCounts[i];
        }
        aimsDone += int64_t(aims.size());
    }
    state.counters["us_per_aim"] =
        benchmark::Counter(double(aimsDone) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["steps_per_aim"] = double(steps) / double(aimsDone);
}

}  // namespace

BENCHMARK(BM_BallisticAim);
BENCHMARK(BM_BareStepLoop);  // same step calls, no search
BENCHMARK_MAIN();

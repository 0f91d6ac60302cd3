// The sim module creating units in a running sim, beside the game server
// doing the same from C++, in the same run: one iteration is 1,000 units of
// one army on one planet, pushed by a script onto "sim.units" (each push
// converted, checked and created through GameServer::createUnit), or made by
// 1,000 createUnit calls with the same handles, spec, positions and
// orientations. Every iteration of either starts on a fresh sim holding one
// unit made the same way, so both meet the same world each time;
// BM_ScriptBesideCpp runs both in each iteration and reports their ratio.
//
// Every unit is a round trip to "SimThread". Run it on one core
// (taskset -c N): a round trip then costs a thread switch, while across two
// cores of a loaded machine it costs a wake-up whose delay swings the ratio
// from run to run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/tests/SimModuleHarness.h"

namespace {

constexpr int kUnitsPerRun = 1000;
constexpr const char* kTank = "/qv/units/sim_module_bench_tank.json";

// A harness with a running sim of one small planet and one army.
std::unique_ptr<simmodule_test::SimModuleHarness> makeHarness(benchmark::State& state)
{
    auto h = std::make_unique<simmodule_test::SimModuleHarness>();
    if (!h->start()) {
        state.SkipWithError("the harness did not start");
        return nullptr;
    }
    h->content.write(kTank, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land", "UNITTYPE_Tank"],
                               "max_health": 100})");
    h->content.write("/qv/units/unit_list.json", std::string(R"({"units": [")") + kTank + R"("]})");
    h->script("sim.planets = [{name: 'bench', generator: {biome: 'earth', radius: 100, heightRange: 0,"
              "                                          waterHeight: 0}}];"
              "sim.armies.push({name: 'red', primary_color: [255, 0, 0], secondary_color: [0, 0, 255]});"
              "sim.create();");
    if (!h->pumpUntil([&] { return h->module().isSimReady(); })) {
        state.SkipWithError(h->failure.c_str());
        return nullptr;
    }
    return h;
}

// Unit i of a run: around the planet's pole, facing away from its centre.
ky::Vec3<float> positionOf(int i)
{
    const float angle = float(i) * 0.00628f;
    return {30.0f * std::cos(angle), 30.0f * std::sin(angle), 100.0f};
}

// The script that pushes units first .. first + count - 1 of positionOf.
std::string unitScript(int first, int count)
{
    return "for (let i = " + std::to_string(first) + "; i < " + std::to_string(first + count) +
            "; ++i) {"
           "  const a = i * 0.00628;"
           "  sim.units.push({army: sim.armies[0], spec: '" + std::string(kTank) +
           "', planet: sim.planets[0],"
           "                  position: [30 * Math.cos(a), 30 * Math.sin(a), 100]});"
           "}";
}

// Each iteration meets the same world: a fresh harness holding one unit,
// made by the same path outside the timing (it loads the unit spec and warms
// the path), and let go after. The timing ends once the sim has taken every
// unit (simSync), on both sides. run(harness, first, count) makes units
// first .. first + count - 1 and says whether the last exists; release()
// lets go of what the run kept before the harness goes.
template <class F, class R> void eachOnAFreshSim(benchmark::State& state, F&& run, R&& release)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto h = makeHarness(state);
        if (!h)
            return;
        if (!run(*h, kUnitsPerRun, 1)) {
            state.SkipWithError("the first unit was not made");
            release();
            return;
        }
        h->settle();
        state.ResumeTiming();
        const bool made = run(*h, 0, kUnitsPerRun);
        h->server->simSync();
        state.PauseTiming();
        if (!made) {
            state.SkipWithError("not every unit was made");
            release();
            return;
        }
        release();
        h.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kUnitsPerRun);
}

// Units first .. first + count - 1 pushed by a script; whether the last exists.
bool scriptUnits(simmodule_test::SimModuleHarness& h, int first, int count)
{
    const uint32_t before = h.module().unitArray().length();
    if (!h.script(unitScript(first, count)))
        return false;
    const uint32_t after = h.module().unitArray().length();
    return after == before + uint32_t(count) && bool(h.module().unitArray()[after - 1].handle);
}

// The same units by createUnit calls, whose handles it keeps as the
// script's array keeps its own.
struct CppUnits {
    std::vector<ky::Ref<UnitHandle>> kept;
    bool operator()(simmodule_test::SimModuleHarness& h, int first, int count)
    {
        GameServer& server = *h.server;
        const ky::Ref<ArmyHandle> army = h.module().armyArray()[0].handle;
        const ky::Ref<PlanetHandle> planet = h.module().planetArray()[0].handle;
        for (int i = first; i < first + count; ++i) {
            const ky::Vec3<float> at = positionOf(i);
            kept.push_back(server.createUnit(army, kTank, planet, at, simvalues::orientationFacing(at), true));
        }
        return bool(kept.back());
    }
};

void BM_ScriptPushesUnits(benchmark::State& state) { eachOnAFreshSim(state, scriptUnits, [] {}); }

// The module's own share: the same pushes before the sim exists, where each
// unit is only checked and stored.
void BM_ScriptPushesUnitsBeforeTheSim(benchmark::State& state)
{
    simmodule_test::SimModuleHarness h;
    if (!h.start()) {
        state.SkipWithError("the harness did not start");
        return;
    }
    h.script("sim.planets = [{name: 'bench', generator: {biome: 'earth', radius: 100}}];"
             "sim.armies.push({name: 'red', primary_color: [255, 0, 0], secondary_color: [0, 0, 255]});");
    const std::string source = unitScript(0, kUnitsPerRun);
    for (auto _ : state)
        h.script(source);
    state.counters["units"] = h.module().unitArray().length();
    state.SetItemsProcessed(state.iterations() * kUnitsPerRun);
}

void BM_CreateUnitFromCpp(benchmark::State& state)
{
    CppUnits cpp;
    cpp.kept.reserve(kUnitsPerRun + 1);
    eachOnAFreshSim(state, std::ref(cpp), [&cpp] { cpp.kept.clear(); });
}

// Both ways in each iteration, on two fresh sims, the order alternating, so
// that both meet the machine's load of the same moment. The time is the
// script's; "cpp_ms" is the calls'; "ratio" the script's total over the
// calls' total, "ratio_median" the median of the iterations' ratios.
void BM_ScriptBesideCpp(benchmark::State& state)
{
    CppUnits cpp;
    cpp.kept.reserve(kUnitsPerRun + 1);
    std::vector<double> ratios;
    double scriptTotal = 0, cppTotal = 0;
    auto timed = [](simmodule_test::SimModuleHarness& h, auto&& run) {
        const auto start = std::chrono::steady_clock::now();
        const bool made = run(h, 0, kUnitsPerRun);
        h.server->simSync();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return made ? seconds : -1.0;
    };
    for (auto _ : state) {
        auto viaScript = makeHarness(state);
        auto viaCpp = makeHarness(state);
        if (!viaScript || !viaCpp)
            return;
        if (!scriptUnits(*viaScript, kUnitsPerRun, 1) || !cpp(*viaCpp, kUnitsPerRun, 1)) {
            state.SkipWithError("the first unit was not made");
            cpp.kept.clear();
            return;
        }
        viaScript->settle();
        viaCpp->settle();
        double script = 0, calls = 0;
        if (state.iterations() % 2 == 0) {
            script = timed(*viaScript, scriptUnits);
            calls = timed(*viaCpp, cpp);
        } else {
            calls = timed(*viaCpp, cpp);
            script = timed(*viaScript, scriptUnits);
        }
        cpp.kept.clear();
        if (script < 0 || calls <= 0) {
            state.SkipWithError("not every unit was made");
            return;
        }
        state.SetIterationTime(script);
        scriptTotal += script;
        cppTotal += calls;
        ratios.push_back(script / calls);
    }
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    state.counters["cpp_ms"] = 1000.0 * cppTotal / double(ratios.size());
    state.counters["ratio"] = scriptTotal / cppTotal;
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.SetItemsProcessed(state.iterations() * kUnitsPerRun);
}

// Enough runs that the ratio holds still on a loaded machine. Each unit is a
// round trip to "SimThread", so the wall time is mostly two threads waking
// each other; the CPU column is the whole process's, the work itself.
BENCHMARK(BM_ScriptPushesUnits)->Iterations(40)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_CreateUnitFromCpp)->Iterations(40)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ScriptBesideCpp)->Iterations(40)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ScriptPushesUnitsBeforeTheSim)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

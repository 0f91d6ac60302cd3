// The sim module creating units in a running sim, beside the game server
// doing the same from C++, in the same run: one iteration is 1,000 units of
// one army on one planet, pushed by a script onto "sim.units" (each push
// converted, checked and created through GameServer::createUnit), or made by
// 1,000 createUnit calls with the same handles, spec, positions and
// orientations. Each benchmark has a sim of its own, so both add their units
// to a sim holding as many as the other's at the same iteration.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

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

// The script of one run: the units of positionOf.
std::string unitScript()
{
    return "for (let i = 0; i < " + std::to_string(kUnitsPerRun) +
           "; ++i) {"
           "  const a = i * 0.00628;"
           "  sim.units.push({army: sim.armies[0], spec: '" + std::string(kTank) +
           "', planet: sim.planets[0],"
           "                  position: [30 * Math.cos(a), 30 * Math.sin(a), 100]});"
           "}";
}

void BM_ScriptPushesUnits(benchmark::State& state)
{
    auto h = makeHarness(state);
    if (!h)
        return;
    const std::string source = unitScript();
    for (auto _ : state) {
        if (!h->script(source)) {
            state.SkipWithError("the script threw");
            return;
        }
    }
    const uint32_t made = h->module().unitArray().length();
    state.counters["units"] = made;
    state.counters["created"] = h->module().unitArray()[made - 1].handle ? 1 : 0;
    state.SetItemsProcessed(state.iterations() * kUnitsPerRun);
}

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
    const std::string source = unitScript();
    for (auto _ : state)
        h.script(source);
    state.counters["units"] = h.module().unitArray().length();
    state.SetItemsProcessed(state.iterations() * kUnitsPerRun);
}

void BM_CreateUnitFromCpp(benchmark::State& state)
{
    auto h = makeHarness(state);
    if (!h)
        return;
    GameServer& server = *h->server;
    const ky::Ref<ArmyHandle> army = h->module().armyArray()[0].handle;
    const ky::Ref<PlanetHandle> planet = h->module().planetArray()[0].handle;
    std::vector<ky::Ref<UnitHandle>> kept;  // the script's array keeps its handles too
    for (auto _ : state) {
        for (int i = 0; i < kUnitsPerRun; ++i) {
            const ky::Vec3<float> at = positionOf(i);
            kept.push_back(server.createUnit(army, kTank, planet, at, simvalues::orientationFacing(at), true));
        }
    }
    state.counters["units"] = double(kept.size());
    state.counters["created"] = kept.back() ? 1 : 0;
    state.SetItemsProcessed(state.iterations() * kUnitsPerRun);
}

// The same number of runs for both, so each run meets a sim of the same size.
BENCHMARK(BM_ScriptPushesUnits)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CreateUnitFromCpp)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScriptPushesUnitsBeforeTheSim)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

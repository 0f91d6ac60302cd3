// The land attack's network work beside OpenBLAS, on the AI test world (the
// small planet, an AI army with a platoon of eight armed walkers, the enemy
// with eight walkers and two plants) and a seeded land_attack network of
// full shape (77 inputs, two hidden layers of 385, 46 outputs).
//
// BM_LandAttackDecision: one decision as the task takes it: both sides'
// statistics, the 154 inputs, the locked forward pass and the choice of the
// output (Commander outputs first, then the largest). The anchor reads the
// same fields of the same units in a bare loop, runs the same inputs through
// cblas_sgemv (one thread) and makes the same choice.
//
// BM_FindPlaceToAttackNeural: StrategicManager::findPlaceToAttackNeural
// walking 1,001 ranked positions (77 walks over the planet's 13 positions,
// each scored, with structures and statistics, and none accepted) beside
// 1,001 sgemv passes on the inputs those positions give.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "BareNeuralGather.h"
#include "BlasNetwork.h"
#include "ai/platoons/LandAttackTask.h"
#include "ai/strategy/IntelManager.h"
#include "ai/tests/AttackTestWorld.h"

namespace {

constexpr int kWalks = 77;

std::string seededNetwork()
{
    aitest::NetworkFile f = aitest::makeNetworkFile(77, 385, 46, 2, 20545);
    f.hiddenType = "Exponential";
    f.outputType = "Sigmoid";
    f.outputNames = landAttackNetworkShape().outputNames;
    f.outputToTypes = landAttackNetworkShape().outputToTypes;
    return f.text();
}

struct Fixture {
    Fixture()
    {
        attacktest::Options o;
        o.files.emplace_back(attacktest::network("land_attack"), seededNetwork());
        o.before = [](SimHarness& h) {
            for (int i = 0; i < 8; ++i)
                h.spawnUnit(h.world().armies[1].get(), attacktest::kWalker,
                            unittest::ground(35.0f + float(i % 4) * 3, float(i / 4) * 3 - 20), true);
        };
        w = std::make_unique<attacktest::World>(o);
        const ky::Vec3<float> rally = w->manager().landRallyPoint();
        std::vector<ky::Vec3<float>> at;
        for (int i = 0; i < 8; ++i)
            at.push_back(rally + ky::Vec3<float>{float(i % 4) * 3, float(i / 4) * 3, 0});
        platoon = w->platoon(attacktest::kWalker, at);
        groupUnits = platoon->units();
        for (SimUnit* u : groupUnits)
            allies.emplace_back(u);
        SimWorld& world = w->world();
        for (ky::DListItem<SimUnit>* n = w->enemy()->units.nextItem(); n != &w->enemy()->units; n = n->nextItem())
            enemies.emplace_back(n->item());
        for (ky::DListItem<SimUnit>* n = w->own()->units.nextItem(); n != &w->own()->units; n = n->nextItem())
            if (std::find(groupUnits.begin(), groupUnits.end(), n->item()) == groupUnits.end())
                allies.emplace_back(n->item());
        network = w->brain().getNeuralNetwork("land_attack");
        network->ensureShape(landAttackNetworkShape());
        (void)world;
    }
    std::unique_ptr<attacktest::World> w;
    ky::Ref<Platoon> platoon;
    std::vector<SimUnit*> groupUnits;
    std::vector<ky::Ref<SimUnit>> allies, enemies;
    NeuralNetwork* network = nullptr;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The task's pick before any target search: the best Commander output when
// it reaches the threshold, else the largest.
int choose(std::span<const float> outputs)
{
    const float threshold = std::min(outputs[kLandAttackRunAway], 0.5f);
    int best = 42 + indexOfLargestOutput(outputs.subspan(42, 3));
    if (threshold > outputs[size_t(best)])
        best = indexOfLargestOutput(outputs);
    return best;
}

void BM_LandAttackDecision(benchmark::State& state)
{
    Fixture& f = fixture();
    SimWorld& world = f.w->world();
    const float mod = f.w->brain().personality().neural_data_mod;
    for (auto _ : state) {
        NeuralUnitStats ally = gatherUnitNeuralNetData(world, f.allies, 71);
        const NeuralUnitStats enemy = gatherUnitNeuralNetData(world, f.enemies, 71);
        scaleNeuralUnitStats(ally, mod);
        const NeuralNetInputs inputs = getNeuralNetInputs(ally, enemy);
        const std::vector<float> outputs = f.network->evaluate(landAttackNetworkShape(), inputs);
        benchmark::DoNotOptimize(choose(outputs));
    }
    state.SetLabel("ours: statistics, inputs, locked pass, choice");
}
BENCHMARK(BM_LandAttackDecision);

#ifdef QV_BENCH_OPENBLAS
void BM_LandAttackDecision_OpenBLAS(benchmark::State& state)
{
    openblas_set_num_threads(1);
    Fixture& f = fixture();
    SimWorld& world = f.w->world();
    const NeuralNetInputs inputs = getNeuralNetInputs(gatherUnitNeuralNetData(world, f.allies, 71),
                                                      gatherUnitNeuralNetData(world, f.enemies, 71));
    BlasNetwork blas(*f.network);
    std::copy(inputs.begin(), inputs.begin() + long(blas.input.size()), blas.input.begin());
    for (auto _ : state) {
        benchmark::DoNotOptimize(bareNeuralGather(world, f.allies) + bareNeuralGather(world, f.enemies));
        benchmark::DoNotOptimize(choose(blas.run()));
    }
    state.SetLabel("anchor: bare gather loop, cblas_sgemv, choice");
}
BENCHMARK(BM_LandAttackDecision_OpenBLAS);
#endif

// Every position scored, holding structures and statistics of its own, on
// the ranking of this sim time: none is accepted (threshold above any
// output), so a walk evaluates all of them.
std::vector<IntelPosition*> preparePositions(Fixture& f)
{
    IntelManager& intel = f.w->intel();
    intel.rank(1);
    std::vector<IntelPosition*> ranked = intel.ranked();
    float score = 1000;
    for (IntelPosition* p : ranked) {
        p->adjustedAttackScore = score--;
        p->enemyLayers = 1;
        p->clearedLayers = 0;
        p->hasStructures = true;
        p->layerPosition[0] = p->position;
        p->layerConnected[0] = 1;
        for (size_t i = 0; i < p->surfaceStats.size(); ++i)
            p->surfaceStats[i] = float((i * 13 + size_t(score)) % 17) + 1;
    }
    return ranked;
}

void BM_FindPlaceToAttackNeural(benchmark::State& state)
{
    Fixture& f = fixture();
    const std::vector<IntelPosition*> ranked = preparePositions(f);
    StrategicManager& strategy = f.w->strategy();
    const ky::Vec3<float> rally = f.w->manager().landRallyPoint();
    for (auto _ : state) {
        for (int walk = 0; walk < kWalks; ++walk) {
            IntelPosition* chosen = nullptr;
            benchmark::DoNotOptimize(strategy.findPlaceToAttackNeural(f.groupUnits, rally, *f.network, 2.0f, 71, 71,
                                                                      chosen, -1));
        }
    }
    state.counters["positions"] = double(ranked.size() * kWalks);
    state.SetLabel("ours: the network walk");
}
BENCHMARK(BM_FindPlaceToAttackNeural);

#ifdef QV_BENCH_OPENBLAS
void BM_FindPlaceToAttackNeural_OpenBLAS(benchmark::State& state)
{
    openblas_set_num_threads(1);
    Fixture& f = fixture();
    const std::vector<IntelPosition*> ranked = preparePositions(f);
    const NeuralUnitStats group = gatherUnitNeuralNetData(f.w->world(),
                                                          std::vector<ky::Ref<SimUnit>>(f.groupUnits.begin(),
                                                                                        f.groupUnits.end()),
                                                          71);
    std::vector<NeuralNetInputs> inputs;
    for (IntelPosition* p : ranked) {
        NeuralUnitStats candidate = p->surfaceStats;
        for (IntelPosition* n : p->neighbours)
            if (neighbourHasStats(n->surfaceStats))
                blendNeighbourStats(candidate, n->surfaceStats);
        inputs.push_back(getNeuralNetInputs(group, candidate));
    }
    BlasNetwork blas(*f.network);
    for (auto _ : state) {
        for (int walk = 0; walk < kWalks; ++walk) {
            for (const NeuralNetInputs& in : inputs) {
                std::copy(in.begin(), in.begin() + long(blas.input.size()), blas.input.begin());
                benchmark::DoNotOptimize(blas.run().data());
            }
        }
    }
    state.counters["positions"] = double(inputs.size() * kWalks);
    state.SetLabel("anchor: cblas_sgemv on the same inputs");
}
BENCHMARK(BM_FindPlaceToAttackNeural_OpenBLAS);
#endif

}  // namespace

BENCHMARK_MAIN();

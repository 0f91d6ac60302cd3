// The AI's forward pass beside OpenBLAS: one land_attack network (77 inputs,
// two hidden layers of 385 Exponential nodes, 46 Sigmoid outputs) with seeded
// weights, fed the same inputs. The anchor runs each layer as one
// cblas_sgemv on one thread over the same row-major weights (transposed, so
// y = W^T x), then adds the bias term and applies the activation as we do.
// Before timing, both sides' outputs are compared and the largest difference
// is reported as the counter "max_diff" (our sums keep each node's order:
// sources outside, targets inside; OpenBLAS may reorder them).
#include "ai/NeuralNetwork.h"

#include <benchmark/benchmark.h>

#include "BlasNetwork.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<NeuralNetwork> landAttack()
{
    auto n = std::make_unique<NeuralNetwork>("land_attack", networkRandomState(20545, "land_attack"));
    n->build(77, 385, 46, 2);
    n->useSigmoidOutput();
    n->useExponentialHiddenLayers();
    return n;
}

std::vector<float> inputs()
{
    std::vector<float> in(77);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float((i * 37) % 101) / 100.0f;
    return in;
}

void BM_NeuralForwardPass(benchmark::State& state)
{
    std::unique_ptr<NeuralNetwork> n = landAttack();
    const std::vector<float> in = inputs();
    n->setInputs(in);
    for (auto _ : state) {
        n->feedForward();
        benchmark::DoNotOptimize(n->output().values.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel("ours");
}
BENCHMARK(BM_NeuralForwardPass);

#ifdef QV_BENCH_OPENBLAS
void BM_NeuralForwardPass_OpenBLAS(benchmark::State& state)
{
    openblas_set_num_threads(1);
    std::unique_ptr<NeuralNetwork> n = landAttack();
    const std::vector<float> in = inputs();
    n->setInputs(in);
    n->feedForward();
    BlasNetwork blas(*n);
    const std::vector<float>& anchor = blas.run();
    const std::vector<float> ours = n->getOutputs();
    float maxDiff = 0.0f;
    for (size_t i = 0; i < ours.size(); ++i)
        maxDiff = std::max(maxDiff, std::fabs(ours[i] - anchor[i]));
    for (auto _ : state) {
        benchmark::DoNotOptimize(blas.run().data());
        benchmark::ClobberMemory();
    }
    state.counters["max_diff"] = maxDiff;
    state.SetLabel("anchor: OpenBLAS cblas_sgemv, 1 thread");
}
BENCHMARK(BM_NeuralForwardPass_OpenBLAS);
#endif

}  // namespace

BENCHMARK_MAIN();

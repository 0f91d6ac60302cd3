// A network of the AI's layout run through OpenBLAS: each layer one
// cblas_sgemv on the same row-major weights (transposed, so y = W^T x), then
// the bias term added and the activation applied as the AI does. The anchor
// of the AI's forward-pass benchmarks; only with QV_BENCH_OPENBLAS.
#pragma once

#ifdef QV_BENCH_OPENBLAS
#include <cblas.h>

#include <vector>

#include "ai/NeuralNetwork.h"

struct BlasNetwork {
    struct Layer {
        const NeuralNetworkLayer* from;  // weights, bias and sizes
        NeuralActivationType activation;
        std::vector<float> out;
    };
    std::vector<Layer> layers;
    std::vector<float> input;

    explicit BlasNetwork(const NeuralNetwork& n) : input(n.input().values)
    {
        const NeuralNetworkLayer* from = &n.input();
        for (const auto& h : n.hidden()) {
            layers.push_back({from, h->activation, std::vector<float>(size_t(h->nodeCount))});
            from = h.get();
        }
        layers.push_back({from, n.output().activation, std::vector<float>(size_t(n.output().nodeCount))});
    }
    const std::vector<float>& run()
    {
        const float* x = input.data();
        for (Layer& l : layers) {
            const NeuralNetworkLayer& p = *l.from;
            cblas_sgemv(CblasRowMajor, CblasTrans, p.nodeCount, p.nextCount, 1.0f, p.weights.data(), p.nextCount, x, 1,
                        0.0f, l.out.data(), 1);
            for (size_t i = 0; i < l.out.size(); ++i)
                l.out[i] = neuralActivate(l.activation, p.biasValues[i] * p.biasWeights[i] + l.out[i]);
            x = l.out.data();
        }
        return layers.back().out;
    }
};
#endif

// Network files for the AI's tests: no content ships, so every test writes
// its own. Also a temp directory.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ky/Json.h"
#include "ky/Random.h"

namespace aitest {

// Builds small neural network descriptions in memory, turns them into JSON text and gives tests a
// scratch directory to put them in. makeNetworkFile fills a NetworkFile with weights sized to the
// requested shape, and a test may then alter its fields, because text() builds the JSON afresh
// from their current values. TempDir.write puts such text on disk, where it lasts only as long as
// the TempDir object.
class TempDir {
public:
    TempDir()
    {
        static std::atomic<int> counter{0};
        std::random_device rd;
        // create_directory returns false when the name already exists, so the loop tries another;
        // other failures throw. The counter separates instances within one process even if the
        // random part repeats.
        for (;;) {
            auto candidate = std::filesystem::temp_directory_path() /
                             ("qvai-" + std::to_string(rd()) + "-" + std::to_string(counter++));
            if (std::filesystem::create_directory(candidate)) {
                root = candidate;
                break;
            }
        }
    }
    ~TempDir()
    {
        // With an error_code, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string path() const { return root.string(); }
    std::string file(const std::string& name) const { return (root / name).string(); }
    void write(const std::string& name, const std::string& bytes) const
    {
        // The temporary stream closes at the end of the statement, so the bytes are flushed before
        // a caller opens the file.
        std::ofstream(root / name, std::ios::binary | std::ios::trunc) << bytes;
    }

private:
    std::filesystem::path root;
};

struct NetworkFile {
    int inputs = 0;
    int hidden = 0;
    int outputs = 0;
    int hiddenLayers = 1;
    std::string hiddenType = "Linear";
    std::string outputType = "Linear";
    std::vector<float> inputWeights;                   // inputs * hidden
    std::vector<float> inputBias;                      // hidden
    // Entry k holds hidden * hidden weights, except the last, which holds hidden * outputs.
    std::vector<std::vector<float>> layerWeights;      // per hidden layer
    std::vector<std::vector<float>> layerBias;         // per hidden layer
    std::vector<std::string> outputToTypes;            // outputs
    std::vector<std::string> outputNames;

    ky::Json json() const
    {
        auto numbers = [](const std::vector<float>& v) {
            ky::Json a = ky::Json::makeArray();
            for (float f : v)
                a.push_back(double(f));
            return a;
        };
        auto strings = [](const std::vector<std::string>& v) {
            ky::Json a = ky::Json::makeArray();
            for (const std::string& s : v)
                a.push_back(s);
            return a;
        };
        ky::Json o = ky::Json::makeObject();
        o.set("inputNodes", inputs);
        o.set("hiddenNodes", hidden);
        o.set("outputNodes", outputs);
        o.set("hiddenActivationType", hiddenType);
        o.set("outputActivationType", outputType);
        ky::Json layers = ky::Json::makeArray();
        // The layer count comes from layerWeights, not hiddenLayers, and layerBias needs an entry
        // for each of them.
        for (size_t k = 0; k < layerWeights.size(); ++k) {
            ky::Json l = ky::Json::makeObject();
            l.set("weights", numbers(layerWeights[k]));
            l.set("biasWeights", numbers(layerBias[k]));
            layers.push_back(l);
        }
        o.set("hiddenLayers", layers);
        o.set("inputWeights", numbers(inputWeights));
        o.set("inputBiasWeights", numbers(inputBias));
        o.set("outputToTypes", strings(outputToTypes));
        o.set("outputNames", strings(outputNames));
        return o;
    }
    std::string text() const
    {
        std::ostringstream out;
        json().write(out, -1);
        return out.str();
    }
};

// A file of the given shape: every weight zero when `seed` is 0, else drawn
// small from the seed; output k's bias weight is -biasOf(k) so that output
// reads bias(k) on zero weights (the bias node is -1).
inline NetworkFile makeNetworkFile(int inputs, int hidden, int outputs, int layers, uint32_t seed,
                                   const std::vector<float>& outputBias = {})
{
    NetworkFile f;
    f.inputs = inputs;
    f.hidden = hidden;
    f.outputs = outputs;
    f.hiddenLayers = layers;
    f.hiddenType = "Exponential";
    f.outputType = "Linear";
    ky::Random random(seed == 0 ? 1 : seed);
    // Draws share one generator, so reordering the calls below changes the weights a given seed
    // yields.
    auto draw = [&](size_t n) {
        std::vector<float> v(n, 0.0f);
        if (seed != 0)
            for (float& w : v)
                w = (random.uniform() - 0.5f) * 0.1f;
        return v;
    };
    f.inputWeights = draw(size_t(inputs) * size_t(hidden));
    f.inputBias = draw(size_t(hidden));
    for (int k = 0; k < layers; ++k) {
        // With hidden 4, outputs 3 and layers 2, layer 0 gets 16 weights and 4 biases, layer 1
        // gets 12 and 3.
        const int next = k + 1 == layers ? outputs : hidden;
        f.layerWeights.push_back(draw(size_t(hidden) * size_t(next)));
        f.layerBias.push_back(draw(size_t(next)));
    }
    // Replaces drawn biases in the last layer, so a non-empty outputBias needs layers of at least
    // 1. Surplus entries are ignored, and outputs without an entry keep their drawn value. A bias
    // of 2.5 is stored as -2.5.
    for (size_t i = 0; i < outputBias.size() && i < size_t(outputs); ++i)
        f.layerBias.back()[i] = -outputBias[i];
    for (int i = 0; i < outputs; ++i) {
        f.outputToTypes.push_back("Type" + std::to_string(i));
        f.outputNames.push_back("Output" + std::to_string(i));
    }
    return f;
}

}  // namespace aitest

// ai::NeuralNetwork: a small fully connected feed-forward network that scores
// some AI choices (where a land, fighter or bomber platoon attacks, what a unit
// cannon fires at), read from and written to a JSON file.
//
// Arithmetic: every sum is single precision, accumulated over the previous
// layer's nodes in index order, then the bias term added last; the build has
// floating-point contraction off, so a network gives the same outputs on every
// thread and compiler.
//
// Random weights: each network draws from its own 32-bit xorshift state, made
// from the game's seed and the network's name (networkRandomState), never from
// the sim world's generator: brains tick in parallel and share networks, and a
// shared generator would make the draws depend on which brain came first.
//
// Threads: a network is shared by every brain of its collective. Its mutex
// covers one whole use: the shape check and rebuild, setInputs, feedForward and
// getOutputs (evaluate takes it itself). Nothing else here locks.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ky/Counted.h"
#include "ky/Random.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace ky { class Json; }

// The activation of a layer's nodes from their input sum x. Values are those
// of the network files; any other value leaves a layer's node values alone.
enum class NeuralActivationType : int32_t {
    Linear = 0,          // x
    Sigmoid = 1,         // 1 / (exp(-x) + 1)
    RecLinear = 2,       // max(x, 0)
    RecLinearLeaky = 3,  // x when x > 0, else the constant 0.01
    Exponential = 4,     // x when x > 0, else exp(x) - 1
};

// Whole-text, case-insensitive match of the five names; false leaves `out`.
bool neuralActivationTypeFromString(ky::StringRange text, NeuralActivationType& out);
// The table name; "Unknown" for a value outside it.
const char* neuralActivationTypeName(NeuralActivationType type);
// The activation of one input sum; an unknown type returns x unchanged.
float neuralActivate(NeuralActivationType type, float x);

// The settings of the networks a collective makes, taken from the command
// line by the program (fromCommandLine) and given directly by tests.
struct NeuralNetworkOptions {
    // A native directory that networks are read from and saved to instead of
    // the content directory; empty for none.
    std::string dataDir;
    std::optional<float> learnRate;  // for the input and output layers of every new network
    std::optional<float> momentum;   // the same; also switches those layers to momentum learning

    // "--neuralnetdatadir", "--neural-learnrate" and "--neural-momentum": an
    // option not given leaves its field empty; a real option's text that is
    // not a number reads 0.
    static NeuralNetworkOptions fromCommandLine();
};

// The xorshift state of a network: FNV-1a over the seed's four bytes and then
// the name's bytes, folded to 32 bits; never 0 (where xorshift would stay).
uint32_t networkRandomState(uint32_t seed, ky::StringRange name);

class NeuralNetworkLayer : public ky::Counted {
public:
    // Sizes the layer for nodeCount nodes between a parent of prevCount nodes
    // and a child of nextCount; without a child it has no weights and no bias.
    // Every weight starts at 0 and every bias value at -1.
    void init(int32_t nodeCount, NeuralNetworkLayer* parent, int32_t prevCount, NeuralNetworkLayer* child,
              int32_t nextCount);
    // The node values from the parent's; a layer without a parent keeps its
    // values (the input layer).
    void feedForward();

    float weight(int32_t node, int32_t next) const { return weights[size_t(node) * size_t(nextCount) + size_t(next)]; }
    float& weight(int32_t node, int32_t next) { return weights[size_t(node) * size_t(nextCount) + size_t(next)]; }

    int32_t nodeCount = 0;
    int32_t nextCount = 0;  // 0 for the output layer
    int32_t prevCount = 0;  // 0 for the input layer
    // nodeCount rows of nextCount weights, row by row: weights[i * nextCount + j]
    // connects node i here to node j of the next layer. Empty without a child.
    std::vector<float> weights;
    std::vector<float> weightDeltas;  // training state: same shape, zeros
    std::vector<float> values;        // nodeCount node values; the inputs of the input layer
    std::vector<float> errorGradients;  // training state: nodeCount zeros
    std::vector<float> targetValues;    // training state: nodeCount zeros
    std::vector<float> biasWeights;   // nextCount: the bias node's weight into each next node
    std::vector<float> biasValues;    // nextCount, all -1: the bias node as each next node sees it
    NeuralNetworkLayer* parent = nullptr;  // borrowed: the network owns every layer
    NeuralNetworkLayer* child = nullptr;
    NeuralActivationType activation = NeuralActivationType::Linear;
    float momentum = 0.0f;
    float learnRate = 0.1f;
    bool useMomentum = false;
};

// The shape a user of a network needs, with the names and type texts of its
// outputs that a rebuild writes.
struct NeuralNetworkShape {
    int32_t inputNodes = 0;
    int32_t hiddenNodes = 0;  // of every hidden layer; checked on the first
    int32_t outputNodes = 0;
    int32_t hiddenLayers = 0;
    std::vector<std::string> outputNames;    // outputNodes entries
    std::vector<std::string> outputToTypes;  // outputNodes entries
};

class NeuralNetwork : public ky::Counted {
public:
    // An empty network: input and output layers without nodes, no hidden
    // layer, so not valid. The options' learning rate and momentum go to the
    // input and output layers.
    NeuralNetwork(std::string name, uint32_t randomState, const NeuralNetworkOptions& options = {});

    // At least one hidden layer, and input and output layers with nodes.
    bool isValid() const;

    // Replaces the hidden layers with hiddenLayerCount new ones, wires and sizes
    // every layer, names every output "" and draws every weight at random. A
    // hidden layer count of 0 or less, or a negative node count, changes nothing.
    void build(int32_t inputNodes, int32_t hiddenNodes, int32_t outputNodes, int32_t hiddenLayerCount);
    // Each sets the activation, then draws every weight again.
    void useExponentialHiddenLayers();
    void useSigmoidOutput();

    // Copies values from index 0 up to the smaller of the two sizes into the
    // input layer; the remaining inputs keep theirs. A value outside [0, 1] is
    // logged at INFO ("setInputs: Value [v] is out of bounds!") and still used.
    void setInputs(std::span<const float> inputs);
    void feedForward();
    std::vector<float> getOutputs() const;

    // Under the mutex, one use by a caller that needs a network of `shape`:
    // when the network is not valid or its input, first hidden or output count
    // differ, it is built anew (shape's counts, Sigmoid output, Exponential
    // hidden layers, shape's output names and types) and `onRebuild` receives
    // "Initializing new <name> neural network."; then the inputs are set, fed
    // forward and the outputs copied. The land attack task decides with it.
    std::vector<float> evaluate(const NeuralNetworkShape& shape, std::span<const float> inputs,
                                const std::function<void(const std::string&)>& onRebuild = {});
    // The shape check and rebuild of evaluate alone, under the mutex;
    // whichever user comes first rebuilds, once.
    void ensureShape(const NeuralNetworkShape& shape, const std::function<void(const std::string&)>& onRebuild = {});
    // Under the mutex: the output's name and type text ("" past the lists).
    std::pair<std::string, std::string> outputInfo(int32_t output);

    // The file format: counts, activation names, the hidden layers' weights,
    // the input layer's, and the output lists (see the .cpp). fromJson checks
    // every count and array length before it builds anything: data that does
    // not fit its counts logs one ERROR and leaves the network as it was.
    void toJson(ky::Json& object) const;
    void fromJson(const ky::Json& object);

    // INFO lines of the mean error per output; never reads past the lists.
    void logErrorData() const;

    const std::string& name() const { return name_; }
    const NeuralNetworkLayer& input() const { return *input_; }
    const NeuralNetworkLayer& output() const { return *output_; }
    const std::vector<ky::Ref<NeuralNetworkLayer>>& hidden() const { return hidden_; }
    NeuralNetworkLayer& input() { return *input_; }
    NeuralNetworkLayer& output() { return *output_; }
    std::vector<ky::Ref<NeuralNetworkLayer>>& hidden() { return hidden_; }

    struct ErrorRecord {
        float errorSum = 0.0f;
        uint32_t count = 0;
    };

    // Saving skips a network whose saveCount is 0. No code path trains a
    // network yet, so only tests raise it.
    int32_t saveCount = 0;
    ky::Random random;  // the weight draws: one next() per weight
    std::vector<std::string> outputToTypes;
    std::vector<std::string> outputNames;
    std::vector<ErrorRecord> errorData;
    // Held by every user around one whole use (evaluate takes it itself).
    std::mutex mutex;

private:
    void randomizeWeights();
    // The caller holds the mutex.
    void ensureShapeLocked(const NeuralNetworkShape& shape, const std::function<void(const std::string&)>& onRebuild);

    ky::Ref<NeuralNetworkLayer> input_;
    ky::Ref<NeuralNetworkLayer> output_;
    std::vector<ky::Ref<NeuralNetworkLayer>> hidden_;
    std::string name_;
};


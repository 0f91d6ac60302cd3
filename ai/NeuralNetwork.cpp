/*
 * Runs small fully connected networks that turn a list of inputs into a list of outputs, and saves
 * and loads them as JSON. Each layer owns the weights and biases leading to the layer after it, so
 * a layer computes its values by reading its parent. Building wires the layers together and draws
 * random weights; loading then overwrites these with stored ones. Evaluation first makes the
 * network match the wanted shape, then sets inputs, feeds forward and copies the outputs, all
 * under one lock.
 */
#include "ai/NeuralNetwork.h"

#include "ai/AIOptions.h"
#include "ai/AIZone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "ky/Hash.h"
#include "ky/Json.h"
#include "ky/Log.h"

namespace {

struct ActivationName {
    NeuralActivationType type;
    const char* name;
};

// Serves both directions of the conversion. A value without an entry here would be saved as
// "Unknown", which the parser does not accept, so the file could not be loaded again.
constexpr ActivationName kActivationNames[] = {
    {NeuralActivationType::Linear, "Linear"},
    {NeuralActivationType::Sigmoid, "Sigmoid"},
    {NeuralActivationType::RecLinear, "RecLinear"},
    {NeuralActivationType::RecLinearLeaky, "RecLinearLeaky"},
    {NeuralActivationType::Exponential, "Exponential"},
};

bool equalNoCase(ky::StringRange a, ky::StringRange b) { return a.size() == b.size() && a.startsWithNoCase(b); }

// A file's count: through 64 bits and saturated, so a huge or negative number
// becomes a count the size checks refuse rather than undefined behaviour.
int64_t countFromJson(const ky::Json& value)
{
    const double d = value.toNumber(0.0);
    // Only NaN differs from itself. It becomes 0 here because converting it to an integer is
    // undefined.
    if (!(d == d))
        return 0;
    // The largest int64_t is about 9.22e18, so stopping at 9.0e18 keeps the conversion below in
    // range on both sides.
    if (d >= 9.0e18)
        return int64_t(9.0e18);
    if (d <= -9.0e18)
        return int64_t(-9.0e18);
    return int64_t(d);
}

// A layer size no network file has reason to exceed, and a weight count
// (all layers) past which a file's counts are not built at all: larger
// counts are treated as data that does not match, and allocate nothing.
constexpr int64_t kMaxNodes = 1 << 20;
constexpr int64_t kMaxWeights = 1 << 24;

void readNumbers(const ky::Json& array, std::vector<float>& out)
{
    out.clear();
    // Anything but an array reads as empty, which the caller's length checks then refuse unless
    // they expect no elements.
    const uint64_t n = array.type() == ky::Json::TYPE_Array ? array.size() : 0;
    out.reserve(n);
    for (uint64_t i = 0; i < n; ++i)
        out.push_back(float(array.at(i).toNumber(0.0)));
}

void readStrings(const ky::Json& array, std::vector<std::string>& out)
{
    out.clear();
    const uint64_t n = array.type() == ky::Json::TYPE_Array ? array.size() : 0;
    out.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        const ky::Json e = array.at(i);
        // An entry that is not a string still takes its place, so the later ones keep their output
        // index and the count stays right.
        out.push_back(e.type() == ky::Json::TYPE_String ? e.toString() : std::string("null"));
    }
}

ky::Json numberArray(const std::vector<float>& values)
{
    ky::Json a = ky::Json::makeArray();
    for (float v : values)
        a.push_back(double(v));
    return a;
}

ky::Json stringArray(const std::vector<std::string>& values)
{
    ky::Json a = ky::Json::makeArray();
    for (const std::string& v : values)
        a.push_back(v);
    return a;
}

}  // namespace

bool neuralActivationTypeFromString(ky::StringRange text, NeuralActivationType& out)
{
    for (const ActivationName& a : kActivationNames)
        if (equalNoCase(text, a.name)) {
            out = a.type;
            return true;
        }
    return false;
}

const char* neuralActivationTypeName(NeuralActivationType type)
{
    for (const ActivationName& a : kActivationNames)
        if (a.type == type)
            return a.name;
    return "Unknown";
}

float neuralActivate(NeuralActivationType type, float x)
{
    switch (type) {
    case NeuralActivationType::Linear:
        return x;
    case NeuralActivationType::Sigmoid:
        return 1.0f / (std::exp(-x) + 1.0f);
    case NeuralActivationType::RecLinear:
        return x > 0.0f ? x : 0.0f;
    case NeuralActivationType::RecLinearLeaky:
        return x > 0.0f ? x : 0.01f;
    case NeuralActivationType::Exponential:
        // Meets the positive branch at 0 and levels off towards -1: x = -1 gives about -0.63.
        return x > 0.0f ? x : std::exp(x) - 1.0f;
    }
    // Reached only by a value outside the enum, which then acts as Linear.
    return x;
}

NeuralNetworkOptions NeuralNetworkOptions::fromCommandLine()
{
    NeuralNetworkOptions o;
    o.dataDir = neuralNetDataDir();
    o.learnRate = neuralLearnRate();
    o.momentum = neuralMomentum();
    return o;
}

// The seed's hash is the starting value for the name's hash, so networks with different names draw
// different sequences from one seed, and the same pair repeats its sequence. The upper half is
// folded into the lower so that all 64 bits count. Zero is replaced by 1, as in the constructor.
uint32_t networkRandomState(uint32_t seed, ky::StringRange name)
{
    uint64_t h = ky::fnv1a64(&seed, sizeof seed);
    h = ky::fnv1a64(name.data(), name.size(), h);
    const uint32_t s = uint32_t(h ^ (h >> 32));
    return s != 0 ? s : 1u;
}

// Sizes the layer's arrays and links it to its neighbours. Weights are stored by row, one row per
// node of this layer and one column per node of the child: with 3 nodes and next = 2 there are 6
// weights, and the one from node 1 to target 0 is at 1 * 2 + 0 = 2. The biases are sized by the
// child too, since they belong to the child's nodes.
void NeuralNetworkLayer::init(int32_t nodes, NeuralNetworkLayer* parentLayer, int32_t prev,
                              NeuralNetworkLayer* childLayer, int32_t next)
{
    weights.clear();
    weightDeltas.clear();
    biasWeights.clear();
    biasValues.clear();
    nodeCount = nodes;
    prevCount = prev;
    nextCount = childLayer ? next : 0;
    values.assign(size_t(nodes), 0.0f);
    errorGradients.assign(size_t(nodes), 0.0f);
    targetValues.assign(size_t(nodes), 0.0f);
    parent = parentLayer;
    child = childLayer;
    // The output layer stops here, with no outgoing weights or biases.
    if (!childLayer)
        return;
    weights.assign(size_t(nodes) * size_t(next), 0.0f);
    weightDeltas.assign(size_t(nodes) * size_t(next), 0.0f);
    // The bias input is -1, so a positive bias weight lowers the target's sum.
    biasValues.assign(size_t(next), -1.0f);
    biasWeights.assign(size_t(next), 0.0f);
}

namespace {

// sums[i] += in[j] * w[j * stride + i] for j = 0 .. m - 1 in order, for each
// i < n. Four source rows at a time and eight targets per vector step; each
// target still adds its terms one by one in source order, as separate
// multiplies and adds (no fused form: contraction is off), so the AVX2 and
// the plain variant give the same bits as a scalar loop.
using Lane8 = float __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void accumulateRowsBody(float* sums, const float* in, const float* w, size_t m,
                                                      size_t n, size_t stride)
{
    // With m = 10, this loop takes rows 0 to 3 and 4 to 7, and the single-row loop at the end
    // takes rows 8 and 9.
    size_t j = 0;
    for (; j + 4 <= m; j += 4) {
        const float a = in[j], b = in[j + 1], c = in[j + 2], d = in[j + 3];
        const float* ra = w + j * stride;
        const float* rb = ra + stride;
        const float* rc = rb + stride;
        const float* rd = rc + stride;
        // Subtracting a zero vector spreads the scalar over all eight lanes. It is a subtraction
        // because -0 minus +0 stays -0, while adding +0 would turn it into +0.
        const Lane8 va = a - Lane8{}, vb = b - Lane8{}, vc = c - Lane8{}, vd = d - Lane8{};
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            Lane8 s, xa, xb, xc, xd;  // unaligned loads through memcpy
            std::memcpy(&s, sums + i, sizeof s);
            std::memcpy(&xa, ra + i, sizeof xa);
            std::memcpy(&xb, rb + i, sizeof xb);
            std::memcpy(&xc, rc + i, sizeof xc);
            std::memcpy(&xd, rd + i, sizeof xd);
            s = s + va * xa;
            s = s + vb * xb;
            s = s + vc * xc;
            s = s + vd * xd;
            std::memcpy(sums + i, &s, sizeof s);
        }
        // Targets left over after the groups of eight: with n = 10, targets 8 and 9. The
        // parentheses spell out the same order of additions as the vector steps, so a target's
        // result does not depend on which loop handled it.
        for (; i < n; ++i)
            sums[i] = (((sums[i] + a * ra[i]) + b * rb[i]) + c * rc[i]) + d * rd[i];
    }
    for (; j < m; ++j) {
        const float v = in[j];
        const float* row = w + j * stride;
        for (size_t i = 0; i < n; ++i)
            sums[i] = sums[i] + v * row[i];
    }
}

// The shared body is forced inline so that it is compiled here with AVX2 enabled. As an ordinary
// call it would be compiled for the default target, and both variants would run the same
// instructions.
[[gnu::target("avx2")]] void accumulateRowsAvx2(float* sums, const float* in, const float* w, size_t m, size_t n,
                                                size_t stride)
{
    accumulateRowsBody(sums, in, w, m, n, stride);
}

void accumulateRowsPlain(float* sums, const float* in, const float* w, size_t m, size_t n, size_t stride)
{
    accumulateRowsBody(sums, in, w, m, n, stride);
}

// Chosen once by what the processor offers. A plain function pointer rather
// than an ifunc: the sanitizers cannot run an ifunc resolver before they start.
void accumulateRows(float* sums, const float* in, const float* w, size_t m, size_t n, size_t stride)
{
    using Fn = void (*)(float*, const float*, const float*, size_t, size_t, size_t);
    static const Fn fn = __builtin_cpu_supports("avx2") ? accumulateRowsAvx2 : accumulateRowsPlain;
    fn(sums, in, w, m, n, stride);
}

}  // namespace

void NeuralNetworkLayer::feedForward()
{
    // The input layer has no parent and keeps the values that setInputs stored.
    if (!parent)
        return;
    // Sources outside, targets inside: each node's sum adds the parent's
    // nodes in index order, and the inner loop runs over contiguous weights.
    const size_t n = size_t(nodeCount);
    float* sums = values.data();
    std::fill(values.begin(), values.end(), 0.0f);
    accumulateRows(sums, parent->values.data(), parent->weights.data(), size_t(parent->nodeCount), n,
                   size_t(parent->nextCount));
    const float* bv = parent->biasValues.data();
    const float* bw = parent->biasWeights.data();
    // The bias is added after all weighted inputs, then the activation is applied in place.
    // Example: a sum of 0.5 with bias weight 0.2 and bias value -1 gives 0.3 before activation.
    for (size_t i = 0; i < n; ++i)
        sums[i] = neuralActivate(activation, bv[i] * bw[i] + sums[i]);
}

NeuralNetwork::NeuralNetwork(std::string name, uint32_t randomState, const NeuralNetworkOptions& options)
    : random(1), input_(new NeuralNetworkLayer), output_(new NeuralNetworkLayer), name_(std::move(name))
{
    random.state = randomState != 0 ? randomState : 1u;
    for (NeuralNetworkLayer* layer : {input_.get(), output_.get()}) {
        // An option that is not set leaves the layer's default alone. A momentum given also
        // switches its use on, even when it is 0.
        if (options.learnRate)
            layer->learnRate = *options.learnRate;
        if (options.momentum) {
            layer->momentum = *options.momentum;
            layer->useMomentum = true;
        }
    }
}

bool NeuralNetwork::isValid() const
{
    return !hidden_.empty() && input_->nodeCount > 0 && output_->nodeCount > 0;
}

// Replaces the whole network with a freshly randomized one. Counts it refuses leave the old
// network untouched. Example: build(4, 8, 2, 2) gives 4 * 8 = 32 input weights, 8 * 8 = 64 in the
// first hidden layer and 8 * 2 = 16 in the second.
void NeuralNetwork::build(int32_t inputNodes, int32_t hiddenNodes, int32_t outputNodes, int32_t hiddenLayerCount)
{
    if (hiddenLayerCount <= 0 || inputNodes < 0 || hiddenNodes < 0 || outputNodes < 0)
        return;
    // A rebuild replaces the hidden layers: appending to the old ones would
    // leave layers wired to nothing and a first hidden layer of the old size.
    hidden_.clear();
    // All hidden layers are created before any is initialized, because each init needs the layer
    // on either side.
    for (int32_t k = 0; k < hiddenLayerCount; ++k)
        hidden_.emplace_back(new NeuralNetworkLayer);
    input_->init(inputNodes, nullptr, 0, hidden_.front().get(), hiddenNodes);
    for (size_t k = 0; k < hidden_.size(); ++k) {
        NeuralNetworkLayer* parent = k == 0 ? input_.get() : hidden_[k - 1].get();
        const bool last = k + 1 == hidden_.size();
        NeuralNetworkLayer* child = last ? output_.get() : hidden_[k + 1].get();
        // Reads the parent's node count, so the layers must be initialized from the input side
        // onwards.
        hidden_[k]->init(hiddenNodes, parent, parent->nodeCount, child, last ? outputNodes : hiddenNodes);
    }
    output_->init(outputNodes, hidden_.back().get(), hiddenNodes, nullptr, 0);
    outputToTypes.assign(size_t(outputNodes), std::string());
    outputNames.assign(size_t(outputNodes), std::string());
    randomizeWeights();
    errorData.assign(size_t(outputNodes), ErrorRecord{});
}

void NeuralNetwork::randomizeWeights()
{
    // The range depends on the number of targets and on the child's activation. For 8 targets it
    // is -0.25 to 0.25, or 1e-7 to 0.125 when the child is one of the two rectified types, which
    // start with positive weights. A layer with no targets has empty arrays, so the division by
    // zero reaches no weight.
    auto draw = [this](NeuralNetworkLayer& layer) {
        if (!layer.child)
            return;
        const float n = float(layer.nextCount);
        float high, low;
        const NeuralActivationType childType = layer.child->activation;
        if (childType == NeuralActivationType::RecLinear || childType == NeuralActivationType::RecLinearLeaky) {
            high = 1.0f / n;
            low = std::min(1.0f / (2.0f * n), 1e-7f);
        } else {
            high = 1.0f / (0.5f * n);
            low = -high;
        }
        for (float& w : layer.weights)
            w = (high - low) * random.uniform() + low;
        for (float& w : layer.biasWeights)
            w = (high - low) * random.uniform() + low;
    };
    // The order of the draws is part of the result: input layer, then hidden layers from front to
    // back, each with weights before biases. Changing it gives different networks for the same
    // seed.
    draw(*input_);
    for (const ky::Ref<NeuralNetworkLayer>& layer : hidden_)
        draw(*layer);
}

// Replaces all weights in the network, not just those of the hidden layers, so calling it on a
// trained or loaded network discards what it holds.
void NeuralNetwork::useExponentialHiddenLayers()
{
    for (const ky::Ref<NeuralNetworkLayer>& layer : hidden_)
        layer->activation = NeuralActivationType::Exponential;
    randomizeWeights();
}

// Redraws every weight as well, with the same loss of stored values.
void NeuralNetwork::useSigmoidOutput()
{
    output_->activation = NeuralActivationType::Sigmoid;
    randomizeWeights();
}

// Surplus inputs are ignored, and nodes beyond the given inputs keep their earlier values. A value
// outside 0 to 1 is only logged; it is stored as it is, not clamped.
void NeuralNetwork::setInputs(std::span<const float> inputs)
{
    const size_t n = std::min(inputs.size(), input_->values.size());
    for (size_t i = 0; i < n; ++i) {
        const float v = inputs[i];
        if (v > 1.0f || v < 0.0f)
            KY_LOG(Info) << "setInputs: Value [" << v << "] is out of bounds!";
        input_->values[i] = v;
    }
}

void NeuralNetwork::feedForward()
{
    AI_ZONE("NeuralNetwork::feedForward NeuralNetwork feedForward");
    // Each layer reads the values its parent has just computed, so the layers must run from front
    // to back, with the output last.
    for (const ky::Ref<NeuralNetworkLayer>& layer : hidden_)
        layer->feedForward();
    output_->feedForward();
}

std::vector<float> NeuralNetwork::getOutputs() const { return output_->values; }

// The caller must hold the mutex. It is not recursive, so evaluate calls this function and not
// ensureShape, which would lock it a second time. A network that already fits keeps its weights.
void NeuralNetwork::ensureShapeLocked(const NeuralNetworkShape& shape,
                                      const std::function<void(const std::string&)>& onRebuild)
{
    const bool fits = isValid() && input_->nodeCount == shape.inputNodes &&
                      hidden_.front()->nodeCount == shape.hiddenNodes && output_->nodeCount == shape.outputNodes;
    if (fits)
        return;
    if (onRebuild)
        onRebuild("Initializing new " + name_ + " neural network.");
    // The weights are drawn three times: in build and in each of the two calls after it. The last
    // draw is the one that stays, so dropping or adding a call changes the starting weights for a
    // given seed.
    build(shape.inputNodes, shape.hiddenNodes, shape.outputNodes, shape.hiddenLayers);
    useSigmoidOutput();
    useExponentialHiddenLayers();
    // Build has sized both lists to the output count. A shape that names fewer outputs leaves the
    // rest empty, and extra names are ignored.
    for (size_t i = 0; i < outputNames.size(); ++i) {
        outputNames[i] = i < shape.outputNames.size() ? shape.outputNames[i] : std::string();
        outputToTypes[i] = i < shape.outputToTypes.size() ? shape.outputToTypes[i] : std::string();
    }
}

void NeuralNetwork::ensureShape(const NeuralNetworkShape& shape,
                                const std::function<void(const std::string&)>& onRebuild)
{
    std::lock_guard<std::mutex> lock(mutex);
    ensureShapeLocked(shape, onRebuild);
}

// Returns copies made under the lock, so a later rebuild cannot change them. An output outside the
// range gives two empty strings.
std::pair<std::string, std::string> NeuralNetwork::outputInfo(int32_t output)
{
    std::lock_guard<std::mutex> lock(mutex);
    std::pair<std::string, std::string> info;
    if (output >= 0 && size_t(output) < outputNames.size())
        info.first = outputNames[size_t(output)];
    if (output >= 0 && size_t(output) < outputToTypes.size())
        info.second = outputToTypes[size_t(output)];
    return info;
}

std::vector<float> NeuralNetwork::evaluate(const NeuralNetworkShape& shape, std::span<const float> inputs,
                                           const std::function<void(const std::string&)>& onRebuild)
{
    // Held until the outputs are copied. The steps below take no lock themselves, and without this
    // one another caller could replace the inputs or the layers halfway through.
    std::lock_guard<std::mutex> lock(mutex);
    ensureShapeLocked(shape, onRebuild);
    setInputs(inputs);
    feedForward();
    return getOutputs();
}

// Size and activation are taken from the first hidden layer alone, since build gives all hidden
// layers one size and loading gives them one activation. Without hidden layers it writes 0 nodes,
// Linear and an empty layer list. It takes no lock.
void NeuralNetwork::toJson(ky::Json& object) const
{
    const NeuralNetworkLayer* firstHidden = hidden_.empty() ? nullptr : hidden_.front().get();
    object.set("inputNodes", input_->nodeCount);
    object.set("hiddenNodes", firstHidden ? firstHidden->nodeCount : 0);
    object.set("outputNodes", output_->nodeCount);
    object.set("hiddenActivationType",
               neuralActivationTypeName(firstHidden ? firstHidden->activation : NeuralActivationType::Linear));
    object.set("outputActivationType", neuralActivationTypeName(output_->activation));
    ky::Json layers = ky::Json::makeArray();
    for (const ky::Ref<NeuralNetworkLayer>& layer : hidden_) {
        ky::Json l = ky::Json::makeObject();
        l.set("weights", numberArray(layer->weights));
        l.set("biasWeights", numberArray(layer->biasWeights));
        layers.push_back(l);
    }
    object.set("hiddenLayers", layers);
    object.set("inputWeights", numberArray(input_->weights));
    object.set("inputBiasWeights", numberArray(input_->biasWeights));
    object.set("outputToTypes", stringArray(outputToTypes));
    object.set("outputNames", stringArray(outputNames));
}

void NeuralNetwork::fromJson(const ky::Json& object)
{
    const int64_t inputs = countFromJson(object.get("inputNodes"));
    const int64_t hiddenNodes = countFromJson(object.get("hiddenNodes"));
    const int64_t outputs = countFromJson(object.get("outputNodes"));

    NeuralActivationType hiddenType = NeuralActivationType::Linear;
    NeuralActivationType outputType = NeuralActivationType::Linear;
    // A missing or non-matching name ends the load before anything has changed, so the network
    // stays as it was.
    if (!neuralActivationTypeFromString(object.get("hiddenActivationType").toString("null"), hiddenType))
        return;
    if (!neuralActivationTypeFromString(object.get("outputActivationType").toString("null"), outputType))
        return;

    const ky::Json layers = object.get("hiddenLayers");
    if (layers.type() != ky::Json::TYPE_Array) {
        KY_LOG(Error) << "Hidden layers not valid.";
        return;
    }
    const uint64_t layerCount = layers.size();

    // The counts are checked before anything is built, so a file's counts
    // cannot make us allocate past kMaxWeights; counts that fit are built
    // (random weights, Linear activations) before the arrays are compared,
    // and arrays of the wrong length leave those random weights.
    const bool buildable = inputs >= 0 && hiddenNodes >= 0 && outputs >= 0 && inputs <= kMaxNodes &&
                           hiddenNodes <= kMaxNodes && outputs <= kMaxNodes && layerCount <= uint64_t(kMaxNodes) &&
                           inputs * hiddenNodes + int64_t(layerCount) * hiddenNodes * std::max(hiddenNodes, outputs) <=
                               kMaxWeights;
    // The limit on each count is tested before the products are formed, which keeps them within 64
    // bits: with every count at 2^20, the sum is at most 2^40 + 2^60.
    if (!buildable) {
        KY_LOG(Error) << "Amount of neural network data does not match the expected amount given the number of nodes.";
        return;
    }
    build(int32_t(inputs), int32_t(hiddenNodes), int32_t(outputs), int32_t(layerCount));

    std::vector<float> inputWeights, inputBias;
    readNumbers(object.get("inputWeights"), inputWeights);
    readNumbers(object.get("inputBiasWeights"), inputBias);
    std::vector<std::string> types, names;
    readStrings(object.get("outputToTypes"), types);
    readStrings(object.get("outputNames"), names);
    std::vector<std::vector<float>> layerWeights(layerCount), layerBias(layerCount);
    // The input arrays and the output types must match exactly, but hidden layers may hold more
    // numbers than needed. Example: 4 inputs and 8 hidden nodes require 32 input weights and 8
    // input biases.
    bool fits = uint64_t(inputWeights.size()) == uint64_t(inputs * hiddenNodes) &&
                uint64_t(inputBias.size()) == uint64_t(hiddenNodes) && uint64_t(types.size()) == uint64_t(outputs);
    for (uint64_t k = 0; fits && k < layerCount; ++k) {
        const ky::Json layer = layers.at(k);
        readNumbers(layer.get("weights"), layerWeights[k]);
        readNumbers(layer.get("biasWeights"), layerBias[k]);
        // The last hidden layer feeds the output nodes; the others feed a hidden layer of the same
        // size.
        const int64_t next = k + 1 == layerCount ? outputs : hiddenNodes;
        fits = uint64_t(layerWeights[k].size()) >= uint64_t(hiddenNodes * next) &&
               uint64_t(layerBias[k].size()) >= uint64_t(next);
    }
    if (!fits) {
        KY_LOG(Error) << "Amount of neural network data does not match the expected amount given the number of nodes.";
        return;
    }

    if (hidden_.empty())
        return;  // no hidden layer: nothing was built, so the layers have no room for the weights
    std::copy(inputWeights.begin(), inputWeights.end(), input_->weights.begin());
    std::copy(inputBias.begin(), inputBias.end(), input_->biasWeights.begin());
    for (size_t k = 0; k < hidden_.size(); ++k) {
        NeuralNetworkLayer& layer = *hidden_[k];
        // Copies as many numbers as the layer has room for and ignores any surplus in the file.
        // The check above guarantees there are at least that many.
        std::copy_n(layerWeights[k].begin(), layer.weights.size(), layer.weights.begin());
        std::copy_n(layerBias[k].begin(), layer.biasWeights.size(), layer.biasWeights.begin());
        layer.activation = hiddenType;
    }
    // The activations are assigned directly because useSigmoidOutput and
    // useExponentialHiddenLayers would redraw the weights just loaded.
    output_->activation = outputType;
    outputToTypes = std::move(types);
    outputNames = std::move(names);
}

void NeuralNetwork::logErrorData() const
{
    KY_LOG(Info) << name_ << " neural Network error data";
    for (size_t i = 0; i < errorData.size(); ++i) {
        const ErrorRecord& e = errorData[i];
        // An output without samples shows -1, which also avoids dividing by zero. Otherwise an
        // error sum of 1.5 over 3 samples shows 0.5.
        const float mean = e.count == 0 ? -1.0f : e.errorSum / float(e.count);
        KY_LOG(Info) << name_ << " output " << i << ": " << mean << " "
                     << (i < outputNames.size() ? outputNames[i] : std::string()) << " "
                     << (i < outputToTypes.size() ? outputToTypes[i] : std::string());
    }
}


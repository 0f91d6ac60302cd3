// Neural networks: activations, the file format and its size checks, seeded
// weights, the locked evaluation with its rebuild, and the collective's
// loading, sharing, name checks and saving.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include "NeuralTestFiles.h"
#include "specs/tests/LogCapture.h"
#include "ai/NeuralNetwork.h"
#include "ai/NeuralNetworkCollective.h"
#include "ky/CommandLineOption.h"
#include "ky/Json.h"
#include "vorl/fs/MemoryFilesystem.h"
#include "vorl/fs/MemoryFilesystemImpl.h"

namespace {

using spectest::LogCapture;
using aitest::makeNetworkFile;
using aitest::NetworkFile;
using aitest::TempDir;

// Tests neural networks from the value of a single node up to a collective shared by threads.
// NetworkFile and makeNetworkFile() supply file data, readNetwork() turns it into a network, and
// allWeights() flattens a network for comparison. A use runs setInputs(), feedForward() and
// getOutputs() in that order, or evaluate(), which does it in one call and first builds a missing
// or misshapen network. New weights come from a random state that belongs to the network, so many
// tests expect two networks to match exactly. Floats are compared for equality, so even a
// reordered sum can show up here.
constexpr const char* kSizeError =
    "Amount of neural network data does not match the expected amount given the number of nodes.";

// Files given to putFile() are mounted in memory, on top of the native filesystem created here.
ky::Ref<vorl::MemoryFilesystem> memoryFs()
{
    return ky::Ref<vorl::MemoryFilesystem>(new vorl::MemoryFilesystemImpl(vorl::createNativeFilesystem(false)));
}

void putFile(vorl::MemoryFilesystem& fs, const std::string& path, const std::string& text)
{
    fs.mountMemoryFile(path, text.data(), text.size());
}

// The fixed state 1 lets a test build a second network with the same name and state and expect the
// same random weights. Keep the network behind its pointer: its layers point at each other (the
// last hidden layer's child is the network's own output layer), so it has to stay at one address.
std::unique_ptr<NeuralNetwork> readNetwork(const ky::Json& json, const std::string& name = "net")
{
    auto n = std::make_unique<NeuralNetwork>(name, 1);
    n->fromJson(json);
    return n;
}

// Joins the weights and bias weights of the input layer, then those of each hidden layer in order.
// The output layer is left out because nothing follows it and it holds no weights. Activations are
// not part of the result, so tests that care about them check them separately.
std::vector<float> allWeights(const NeuralNetwork& n)
{
    std::vector<float> w = n.input().weights;
    w.insert(w.end(), n.input().biasWeights.begin(), n.input().biasWeights.end());
    for (const auto& l : n.hidden()) {
        w.insert(w.end(), l->weights.begin(), l->weights.end());
        w.insert(w.end(), l->biasWeights.begin(), l->biasWeights.end());
    }
    return w;
}

// Leaves the output names and types empty; landShape() fills them in for the tests that check what
// a rebuild copies.
NeuralNetworkShape shapeOf(int32_t inputs, int32_t hidden, int32_t outputs, int32_t layers)
{
    NeuralNetworkShape s;
    s.inputNodes = inputs;
    s.hiddenNodes = hidden;
    s.outputNodes = outputs;
    s.hiddenLayers = layers;
    return s;
}

// An empty dir means no data directory, so the content directory is used. The learning options
// stay unset.
NeuralNetworkOptions dataDirOptions(std::string dir)
{
    NeuralNetworkOptions o;
    o.dataDir = std::move(dir);
    return o;
}

NeuralNetworkShape landShape()
{
    NeuralNetworkShape s = shapeOf(77, 385, 46, 2);
    for (int i = 0; i < 46; ++i) {
        s.outputNames.push_back("Attack" + std::to_string(i));
        s.outputToTypes.push_back("Land & Mobile" + std::to_string(i));
    }
    return s;
}

// The Exponential type is e^x - 1 below zero and x itself above, so the two halves meet at 0. The
// expected Sigmoid is written as 1 / (e^-x + 1), and a different but equal formula could round
// differently and fail the exact comparison.
TEST(NeuralActivation, NodeValuesFromTheirSums)
{
    struct Case {
        NeuralActivationType type;
        float x;
        float want;
    } const cases[] = {
        {NeuralActivationType::Linear, -2.5f, -2.5f},
        {NeuralActivationType::Sigmoid, 0.25f, 1.0f / (std::exp(-0.25f) + 1.0f)},
        {NeuralActivationType::Sigmoid, 0.0f, 0.5f},
        {NeuralActivationType::RecLinear, -1.0f, 0.0f},
        {NeuralActivationType::RecLinear, 3.0f, 3.0f},
        {NeuralActivationType::RecLinearLeaky, -3.0f, 0.01f},  // the constant, not 0.01 x
        {NeuralActivationType::RecLinearLeaky, 2.0f, 2.0f},
        {NeuralActivationType::Exponential, 0.0f, 0.0f},
        {NeuralActivationType::Exponential, -1.0f, std::exp(-1.0f) - 1.0f},
        {NeuralActivationType::Exponential, 1.5f, 1.5f},
        {NeuralActivationType(9), -7.0f, -7.0f},  // unknown: unchanged
    };
    for (const Case& c : cases)
        EXPECT_EQ(neuralActivate(c.type, c.x), c.want) << neuralActivationTypeName(c.type) << " of " << c.x;
}

// A failed match must return false and leave the caller's value alone. A trailing space or a mere
// prefix such as Exp is no match.
TEST(NeuralActivation, NamesMatchWholeInAnyCase)
{
    NeuralActivationType t = NeuralActivationType::Linear;
    EXPECT_TRUE(neuralActivationTypeFromString("sigmoid", t));
    EXPECT_EQ(t, NeuralActivationType::Sigmoid);
    EXPECT_TRUE(neuralActivationTypeFromString("RECLINEARLEAKY", t));
    EXPECT_EQ(t, NeuralActivationType::RecLinearLeaky);
    for (const char* bad : {"RecLinear ", "Exp", "", "null"}) {
        // Set again for each name, so a value written by one failed match cannot carry over into
        // the next check.
        t = NeuralActivationType::Exponential;
        EXPECT_FALSE(neuralActivationTypeFromString(bad, t)) << bad;
        EXPECT_EQ(t, NeuralActivationType::Exponential);
    }
}

// One input of value 1, weight 0.5 and bias weight 0.25 into a Sigmoid hidden
// node: x = 1 * 0.5 - 0.25 = 0.25; a Linear output with weight 1 passes it on.
TEST(NeuralNetwork, FeedsTheBiasNodeAsMinusOne)
{
    NetworkFile f;
    f.inputs = 1;
    f.hidden = 1;
    f.outputs = 1;
    f.hiddenType = "Sigmoid";
    f.inputWeights = {0.5f};
    f.inputBias = {0.25f};
    f.layerWeights = {{1.0f}};
    f.layerBias = {{0.0f}};
    // One type for each output is required, or the file is refused for its size.
    f.outputToTypes = {"T"};
    auto nHeld = readNetwork(f.json());
    NeuralNetwork& n = *nHeld;
    ASSERT_TRUE(n.isValid());
    const float in[] = {1.0f};
    n.setInputs(in);
    n.feedForward();
    const std::vector<float> out = n.getOutputs();
    ASSERT_EQ(out.size(), 1u);
    // The Sigmoid of 0.25 is about 0.562. The output node's bias weight is 0, so the Linear output
    // hands it on unchanged.
    EXPECT_EQ(out[0], 1.0f / (std::exp(-0.25f) + 1.0f));
}

TEST(NeuralNetwork, ReadsASmallFileIntoItsLayers)
{
    // I = 2, H = 3, O = 1, one hidden layer: 6 input weights, 3 input bias
    // weights, a hidden layer of 3 weights and 1 bias weight, 1 output type.
    NetworkFile f;
    f.inputs = 2;
    f.hidden = 3;
    f.outputs = 1;
    f.hiddenType = "RecLinear";
    f.outputType = "sigmoid";
    f.inputWeights = {1, 2, 3, 4, 5, 6};
    f.inputBias = {0.5f, 0.25f, 0.125f};
    f.layerWeights = {{7, 8, 9}};
    f.layerBias = {{10}};
    f.outputToTypes = {"Land"};
    // Unlike the output types, the names need not match the output count: two names for one output
    // are accepted.
    f.outputNames = {"a", "b"};  // any number of names
    auto nHeld = readNetwork(f.json());
    NeuralNetwork& n = *nHeld;
    ASSERT_TRUE(n.isValid());
    ASSERT_EQ(n.hidden().size(), 1u);
    // A layer holds the weights into the next one, indexed by own node and then by next node. With
    // 3 hidden nodes, weight(1, 0) is number 1 * 3 + 0 = 3 of the list, the value 4, and weight(0,
    // 2) is number 2, the value 3.
    EXPECT_EQ(n.input().weight(1, 0), 4.0f);  // row by row
    EXPECT_EQ(n.input().weight(0, 2), 3.0f);
    EXPECT_EQ(n.hidden()[0]->weight(2, 0), 9.0f);
    EXPECT_EQ(n.hidden()[0]->biasWeights, std::vector<float>{10.0f});
    EXPECT_EQ(n.hidden()[0]->activation, NeuralActivationType::RecLinear);
    EXPECT_EQ(n.output().activation, NeuralActivationType::Sigmoid);
    EXPECT_EQ(n.outputToTypes, std::vector<std::string>{"Land"});
    EXPECT_EQ(n.outputNames.size(), 2u);

    // Hand-computed: hidden = relu(in . column - bias), output = sigmoid.
    const float in[] = {0.5f, 1.0f};
    n.setInputs(in);
    n.feedForward();
    // The three sums are 4, 5.75 and 7.375, positive, so RecLinear keeps them as they are. The
    // output sum is then 28 + 46 + 66.375 - 10 = 130.375.
    const float h0 = 0.5f * 1 + 1.0f * 4 - 0.5f, h1 = 0.5f * 2 + 1.0f * 5 - 0.25f, h2 = 0.5f * 3 + 1.0f * 6 - 0.125f;
    const float x = h0 * 7 + h1 * 8 + h2 * 9 - 10.0f;
    EXPECT_EQ(n.getOutputs()[0], 1.0f / (std::exp(-x) + 1.0f));
}

// Counts are checked before anything is built: counts that cannot be built
// (negative, huge) log one ERROR and leave the network empty, allocating
// nothing. Counts that can are built with random weights first, so arrays of
// the wrong length log the ERROR and leave a valid network of random weights
// and Linear activations for the brain to decide with. An unknown activation
// leaves it empty without a message.
TEST(NeuralNetwork, RefusesDataThatDoesNotFitItsCounts)
{
    // Each case spoils one thing in a fitting file. The changes go into the JSON alone, so f still
    // describes the fitting file for the comparison further down.
    struct Case {
        const char* what;
        std::function<void(NetworkFile&, ky::Json&)> spoil;
        const char* error;  // null: no ERROR expected
        bool randomWeights;  // built from the counts, the file's weights not taken
    } const cases[] = {
        {"one input weight too many", [](NetworkFile&, ky::Json& j) {
             // The file has 2 * 3 = 6 input weights and this makes 7. There is no set()
             // afterwards, so the case needs the push to reach the array held in j.
             ky::Json w = j.get("inputWeights");
             w.push_back(1.0);
         }, kSizeError, true},
        {"input bias short", [](NetworkFile&, ky::Json& j) { j.set("inputBiasWeights", ky::Json::makeArray()); },
         kSizeError, true},
        {"an output type missing", [](NetworkFile&, ky::Json& j) {
             ky::Json t = ky::Json::makeArray();
             t.push_back("x");
             j.set("outputToTypes", t);
         }, kSizeError, true},
        {"a hidden layer short of weights", [](NetworkFile&, ky::Json& j) {
             ky::Json l = j.get("hiddenLayers").at(0);
             l.set("weights", ky::Json::makeArray());
         }, kSizeError, true},
        {"huge counts", [](NetworkFile&, ky::Json& j) {
             // With 0 hidden nodes the product of the counts is 0, which looks harmless, so the
             // input count has to be refused for itself: 1e30 does not fit an integer count.
             j.set("inputNodes", 1e30);
             j.set("hiddenNodes", 0);
         }, kSizeError, false},
        {"counts past the weight budget", [](NetworkFile&, ky::Json& j) {
             // Each count fits in 32 bits, but their product is 2^40 weights, over four terabytes
             // of floats. The check must work on the product without overflowing and come before
             // any allocation.
             j.set("inputNodes", 1 << 20);
             j.set("hiddenNodes", 1 << 20);
         }, kSizeError, false},
        {"negative counts", [](NetworkFile&, ky::Json& j) {
             // Two negative counts multiply to +12, so a check of the product alone would let them
             // through.
             j.set("inputNodes", -4);
             j.set("hiddenNodes", -3);
         }, kSizeError, false},
        {"hidden layers not an array", [](NetworkFile&, ky::Json& j) { j.set("hiddenLayers", 3); },
         "Hidden layers not valid.", false},
        {"unknown hidden activation", [](NetworkFile&, ky::Json& j) { j.set("hiddenActivationType", "Tanh"); },
         nullptr, false},
        {"missing output activation", [](NetworkFile&, ky::Json& j) { j.set("outputActivationType", ky::Json()); },
         nullptr, false},
    };
    for (const Case& c : cases) {
        // 2 inputs, 3 hidden nodes, 2 outputs and 2 hidden layers; the counts for build() below
        // must stay the same as these.
        NetworkFile f = makeNetworkFile(2, 3, 2, 2, 7);
        ky::Json j = f.json();
        c.spoil(f, j);
        LogCapture log;
        auto nHeld = readNetwork(j);
        NeuralNetwork& n = *nHeld;
        if (c.randomWeights) {
            ASSERT_TRUE(n.isValid()) << c.what;
            EXPECT_EQ(n.hidden().size(), 2u) << c.what;
            // Without this check, a network that logged the error and then took the weights anyway
            // would pass.
            EXPECT_NE(allWeights(n), allWeights(*readNetwork(f.json()))) << c.what << ": the file's weights taken";
            // Linear here means that the file's activation names were not applied either: a
            // refused file leaves nothing but its counts.
            for (const auto& layer : n.hidden())
                EXPECT_EQ(layer->activation, NeuralActivationType::Linear) << c.what;
            // The same draws as a network built from those counts.
            NeuralNetwork built("net", 1);
            built.build(2, 3, 2, 2);
            EXPECT_EQ(allWeights(n), allWeights(built)) << c.what;
        } else {
            EXPECT_FALSE(n.isValid()) << c.what;
            EXPECT_TRUE(n.hidden().empty()) << c.what;
        }
        if (c.error) {
            EXPECT_EQ(log.count(c.error), 1) << c.what;
        } else {
            // The size message contains the word neural too, so this rules it out along with
            // others that do.
            EXPECT_FALSE(log.contains("neural")) << c.what;
        }
    }
}

// Extra numbers in a hidden layer are ignored; no hidden layer at all means
// nothing is built and nothing is copied into the unsized input layer.
TEST(NeuralNetwork, ToleratesExtraHiddenDataAndNoHiddenLayer)
{
    NetworkFile f = makeNetworkFile(2, 3, 1, 1, 5);
    // The only hidden layer leads from 3 nodes into 1 output, so it needs 3 weights and 1 bias
    // weight. The fourth and the second number are dropped, whereas a surplus in the input layer's
    // arrays is an error.
    f.layerWeights[0].push_back(99.0f);
    f.layerBias[0].push_back(99.0f);
    auto nHeld = readNetwork(f.json());
    NeuralNetwork& n = *nHeld;
    EXPECT_TRUE(n.isValid());
    EXPECT_EQ(n.hidden()[0]->weights.size(), 3u);

    NetworkFile none = makeNetworkFile(2, 3, 1, 0, 5);
    auto emptyHeld = readNetwork(none.json());
    NeuralNetwork& empty = *emptyHeld;
    EXPECT_FALSE(empty.isValid());
    // The file does carry input weights, but copying them into a layer that was never sized would
    // write out of bounds, so they must stay out.
    EXPECT_TRUE(empty.input().weights.empty());
}

// Uses the full size of the land attack network, so that thousands of different floats go through
// the text form. Weights are compared first and outputs last, since equal weights with a lost
// activation would still give other results.
TEST(NeuralNetwork, SurvivesBeingWrittenAndReadBack)
{
    NeuralNetwork a("land_attack", networkRandomState(42, "land_attack"));
    a.build(77, 385, 46, 2);
    a.useSigmoidOutput();
    a.useExponentialHiddenLayers();
    a.outputNames[3] = "three";
    a.outputToTypes[3] = "Tank";
    ky::Json j = ky::Json::makeObject();
    a.toJson(j);
    std::ostringstream text;
    j.write(text, -1);
    // Reading starts from state 1 and not from a's state, so equal weights can come only from the
    // text.
    auto bHeld = readNetwork(ky::Json::parse(text.str()));
    NeuralNetwork& b = *bHeld;
    ASSERT_TRUE(b.isValid());
    EXPECT_EQ(allWeights(a), allWeights(b));  // every float survives the double round trip
    EXPECT_EQ(b.hidden()[1]->activation, NeuralActivationType::Exponential);
    EXPECT_EQ(b.output().activation, NeuralActivationType::Sigmoid);
    EXPECT_EQ(b.outputNames[3], "three");
    EXPECT_EQ(b.outputToTypes[3], "Tank");

    std::vector<float> in(77);
    // The values run from 0 to 6/7, inside the range that setInputs() accepts without a log line.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float(i % 7) / 7.0f;
    a.setInputs(in);
    b.setInputs(in);
    a.feedForward();
    b.feedForward();
    EXPECT_EQ(a.getOutputs(), b.getOutputs());
}

TEST(NeuralNetwork, BuildWiresReplacesAndDrawsFromItsOwnState)
{
    NeuralNetwork n("x", networkRandomState(1, "x"));
    // A network without a hidden layer is not supported: build() leaves the network as it was,
    // here empty, and does not report it.
    n.build(4, 5, 3, 0);  // no hidden layer asked: nothing happens
    EXPECT_FALSE(n.isValid());
    EXPECT_EQ(n.input().nodeCount, 0);

    n.build(4, 5, 3, 3);
    // The chain is now 6 to 8 to 8 to 2 nodes. The counts and pointers checked below would show
    // any layer or link left over from the first build.
    n.build(6, 8, 2, 2);  // a rebuild replaces the three layers
    ASSERT_EQ(n.hidden().size(), 2u);
    EXPECT_EQ(n.input().nextCount, 8);
    EXPECT_EQ(n.hidden()[0]->prevCount, 6);
    EXPECT_EQ(n.hidden()[1]->nextCount, 2);
    EXPECT_EQ(n.hidden()[1]->child, &n.output());
    EXPECT_EQ(n.output().parent, n.hidden()[1].get());
    EXPECT_EQ(n.output().prevCount, 8);
    // A layer's weights lead to the next layer, and the output layer has none.
    EXPECT_EQ(n.output().weights.size(), 0u);
    // A fixed -1 for each next node is what makes a bias weight count as subtracted.
    EXPECT_EQ(n.hidden()[0]->biasValues, std::vector<float>(8, -1.0f));
    EXPECT_EQ(n.errorData.size(), 2u);
    EXPECT_EQ(n.outputNames, std::vector<std::string>(2, ""));

    // The first weight is the first xorshift draw of the network's own state
    // mapped into [-2/n, 2/n), n the next layer's node count (8).
    ky::Random r(1);
    r.state = networkRandomState(1, "x");
    // A new network is needed here: n has already drawn weights for two builds, so its state has
    // moved on.
    NeuralNetwork fresh("x", networkRandomState(1, "x"));
    fresh.build(6, 8, 2, 2);
    // 1 / (0.5 * 8) = 0.25, so the weights into 8 nodes lie in [-0.25, 0.25).
    const float high = 1.0f / (0.5f * 8.0f);
    EXPECT_EQ(fresh.input().weights[0], (high + high) * r.uniform() - high);
    for (float w : fresh.input().weights)
        ASSERT_TRUE(w >= -high && w < high);
    for (float w : fresh.hidden()[1]->weights)  // into the 2 outputs: [-1, 1)
        ASSERT_TRUE(w >= -1.0f && w < 1.0f);

    // Rectifying children draw in [min(1/2n, 1e-7), 1/n).
    fresh.hidden()[0]->activation = NeuralActivationType::RecLinear;
    fresh.useSigmoidOutput();
    for (float w : fresh.input().weights)
        ASSERT_TRUE(w >= 1e-7f && w < 1.0f / 8.0f);
}

// Too few values leave the rest of the nodes at 0 here, and too many are cut off at the input
// count. A value out of range is only logged: the network still works with it.
TEST(NeuralNetwork, SetInputsCopiesWhatFitsAndLogsOutOfRangeValues)
{
    NeuralNetwork n("x", 3);
    n.build(3, 2, 1, 1);
    LogCapture log;
    const float two[] = {1.5f, 0.5f};
    n.setInputs(two);
    EXPECT_EQ(n.input().values, (std::vector<float>{1.5f, 0.5f, 0.0f}));  // used all the same
    EXPECT_EQ(log.count("setInputs: Value [1.5] is out of bounds!"), 1);
    const float five[] = {0.1f, 0.2f, 0.3f, -0.5f, 9.0f};
    n.setInputs(five);
    EXPECT_EQ(n.input().values, (std::vector<float>{0.1f, 0.2f, 0.3f}));
    // The log covers both calls, so the count of 1 is the 1.5 from before. The -0.5 and 9.0 lie
    // past the third input and must add nothing.
    EXPECT_EQ(log.count("out of bounds"), 1);  // values past the input count are not read
}

// Setting a momentum also switches its use on. The hidden layers keep the default rate of 0.1 and
// no momentum, whatever the options say.
TEST(NeuralNetwork, TheOptionsReachTheInputAndOutputLayersOnly)
{
    NeuralNetworkOptions learning;
    learning.learnRate = 0.5f;
    learning.momentum = 0.25f;
    NeuralNetwork n("x", 9, learning);
    n.build(2, 2, 2, 2);
    EXPECT_EQ(n.input().learnRate, 0.5f);
    EXPECT_EQ(n.output().learnRate, 0.5f);
    EXPECT_TRUE(n.output().useMomentum);
    EXPECT_EQ(n.output().momentum, 0.25f);
    EXPECT_EQ(n.hidden()[0]->learnRate, 0.1f);
    EXPECT_FALSE(n.hidden()[0]->useMomentum);

    NeuralNetwork plain("x", 9);
    EXPECT_EQ(plain.input().learnRate, 0.1f);
    EXPECT_FALSE(plain.input().useMomentum);
}

TEST(NeuralNetwork, OptionsComeFromTheCommandLineRecords)
{
    // The AI's option records may or may not be linked into this program;
    // make the ones that are missing for the test's life.
    std::vector<std::unique_ptr<ky::CommandLineOption>> own;
    // Uses the linked record if there is one, so that setValue() acts on the record that the
    // options are read from. Records made here stay in own, which keeps them alive until the test
    // ends.
    auto record = [&](const char* name, ky::OptionKind kind) {
        ky::CommandLineOption* o = ky::CommandLineOption::find(name, kind);
        if (!o) {
            own.push_back(std::make_unique<ky::CommandLineOption>("", name, kind, "test"));
            o = own.back().get();
        }
        return o;
    };
    ky::CommandLineOption* dir = record("--neuralnetdatadir", ky::OptionKind::Text);
    ky::CommandLineOption* rate = record("--neural-learnrate", ky::OptionKind::Real);
    ky::CommandLineOption* momentum = record("--neural-momentum", ky::OptionKind::Real);
    NeuralNetworkOptions none = NeuralNetworkOptions::fromCommandLine();
    // Unset options must read as absent and not as zero. This holds only while no earlier code in
    // the process has left one of the three records set.
    EXPECT_TRUE(none.dataDir.empty());
    EXPECT_FALSE(none.learnRate);
    EXPECT_FALSE(none.momentum);

    dir->setValue("/tmp/nets");
    rate->setValue("fast");  // not a number: 0
    momentum->setValue("0.75");
    NeuralNetworkOptions set = NeuralNetworkOptions::fromCommandLine();
    EXPECT_EQ(set.dataDir, "/tmp/nets");
    // A rate that cannot be parsed counts as given, with the value 0. That differs from an absent
    // one, which leaves the layers at their default of 0.1.
    EXPECT_EQ(set.learnRate, 0.0f);
    EXPECT_EQ(set.momentum, 0.75f);
    // Records are found by name across the program, so they are put back to unset for whatever
    // runs next. The checks above are EXPECTs, so a failed one still gets here.
    for (ky::CommandLineOption* o : {dir, rate, momentum}) {
        o->isSet = false;
        o->value = ky::StringRange();
    }
}

// The users' one locked use: a missing or wrongly shaped network is built
// anew (Sigmoid output, Exponential hidden layers, the caller's output names)
// and announced; a fitting one is used as it is.
TEST(NeuralNetwork, EvaluateRebuildsMissingAndWronglyShapedNetworks)
{
    // Its output types start with Land & Mobile, while a file from makeNetworkFile() has Type0 and
    // so on. That difference shows whether a network was built anew or used as read.
    const NeuralNetworkShape shape = landShape();
    const std::vector<float> inputs(77, 0.5f);
    struct Case {
        const char* what;
        std::function<void(NeuralNetwork&)> prepare;
        bool rebuilt;
    } const cases[] = {
        {"empty", [](NeuralNetwork&) {}, true},
        {"ten inputs", [](NeuralNetwork& n) { n.fromJson(makeNetworkFile(10, 385, 46, 2, 3).json()); }, true},
        {"small first hidden layer", [](NeuralNetwork& n) { n.fromJson(makeNetworkFile(77, 20, 46, 2, 3).json()); },
         true},
        {"nine outputs", [](NeuralNetwork& n) { n.fromJson(makeNetworkFile(77, 385, 9, 2, 3).json()); }, true},
        {"fitting", [](NeuralNetwork& n) { n.fromJson(makeNetworkFile(77, 385, 46, 2, 3).json()); }, false},
    };
    for (const Case& c : cases) {
        NeuralNetwork n("land_attack", networkRandomState(11, "land_attack"));
        c.prepare(n);
        std::vector<std::string> said;
        // The third argument receives the announcements. The comparison below is with the whole
        // list, so one rebuild must speak exactly once.
        const std::vector<float> out = n.evaluate(shape, inputs, [&](const std::string& s) { said.push_back(s); });
        EXPECT_EQ(out.size(), 46u) << c.what;
        if (c.rebuilt) {
            EXPECT_EQ(said, std::vector<std::string>{"Initializing new land_attack neural network."}) << c.what;
            EXPECT_EQ(n.hidden().size(), 2u) << c.what;
            EXPECT_EQ(n.output().activation, NeuralActivationType::Sigmoid) << c.what;
            EXPECT_EQ(n.hidden()[1]->activation, NeuralActivationType::Exponential) << c.what;
            EXPECT_EQ(n.outputNames, shape.outputNames) << c.what;
            EXPECT_EQ(n.outputToTypes, shape.outputToTypes) << c.what;
            // The Sigmoid keeps outputs strictly between 0 and 1, which a Linear output would not
            // promise.
            for (float v : out)
                ASSERT_TRUE(v > 0.0f && v < 1.0f) << c.what;
        } else {
            EXPECT_TRUE(said.empty()) << c.what;
            // The fitting file keeps its own output types: evaluate() takes the caller's only when
            // it rebuilds.
            EXPECT_EQ(n.outputToTypes[0], "Type0") << c.what;
        }
    }
}

// A network is repeatable: the same seed and name give the same weights
// whatever else was drawn before; another seed or name gives others.
TEST(NeuralNetwork, NewWeightsRepeatForOneSeedAndName)
{
    // Evaluating an empty network makes it build itself, which draws the weights. The inputs of 0
    // have no part in that.
    auto rebuilt = [](uint32_t seed, const char* name) {
        auto n = std::make_unique<NeuralNetwork>(name, networkRandomState(seed, name));
        NeuralNetworkShape shape = landShape();
        n->evaluate(shape, std::vector<float>(77, 0.0f));
        return allWeights(*n);
    };
    const std::vector<float> first = rebuilt(5, "land_attack");
    EXPECT_EQ(first, rebuilt(5, "land_attack"));
    EXPECT_NE(first, rebuilt(6, "land_attack"));
    EXPECT_NE(first, rebuilt(5, "fighter_attack"));
    // A xorshift generator at state 0 yields 0 for ever, so the state made from seed and name must
    // never be 0, not even for seed 0.
    EXPECT_NE(networkRandomState(0, ""), 0u);
}

// A file of zeros but for the output biases lets a chosen output win, at the
// full shapes of the three attack networks.
TEST(NeuralNetwork, ZeroWeightsLetTheBiasChooseTheOutput)
{
    struct Case {
        int outputs;
        int winner;
    } const cases[] = {{46, 31}, {9, 0}, {14, 13}};
    for (const Case& c : cases) {
        // With the weights at zero, each output's sum is its bias alone, whatever the inputs or
        // the hidden layers do. The winner gives the Sigmoid of 0.9, about 0.711, and the others
        // that of 0.1, about 0.525.
        std::vector<float> bias(size_t(c.outputs), 0.1f);
        bias[size_t(c.winner)] = 0.9f;
        NetworkFile f = makeNetworkFile(77, 385, c.outputs, 2, 0, bias);
        f.outputType = "Sigmoid";
        auto nHeld = readNetwork(f.json());
        NeuralNetwork& n = *nHeld;
        ASSERT_TRUE(n.isValid());
        // The shape must equal the file's counts. Otherwise evaluate() would build a new network
        // with random weights and the chosen biases would be gone.
        NeuralNetworkShape shape = shapeOf(77, 385, c.outputs, 2);
        std::vector<float> in(77);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = float(i) / 77.0f;
        const std::vector<float> out = n.evaluate(shape, in);
        EXPECT_EQ(std::max_element(out.begin(), out.end()) - out.begin(), c.winner) << c.outputs;
        EXPECT_EQ(out[size_t(c.winner)], 1.0f / (std::exp(-0.9f) + 1.0f));
    }
}

TEST(NeuralNetwork, LogsErrorDataWithoutReadingPastItsLists)
{
    NeuralNetwork n("bomber_attack", 4);
    n.build(2, 2, 3, 1);
    // A sum of 3 over 2 entries logs the mean 1.5. Outputs without entries log -1, which also
    // avoids a division by zero.
    n.errorData[1] = {3.0f, 2};
    // Both lists are now shorter than the 3 outputs. Missing names and types print as blanks,
    // hence the two spaces after 1.5.
    n.outputNames = {"first"};
    n.outputToTypes.clear();
    LogCapture log;
    n.logErrorData();
    EXPECT_TRUE(log.contains("bomber_attack neural Network error data"));
    EXPECT_TRUE(log.contains("bomber_attack output 0: -1 first "));
    EXPECT_TRUE(log.contains("bomber_attack output 1: 1.5  "));
    EXPECT_TRUE(log.contains("bomber_attack output 2: -1  "));
}

// getNetwork() hands out a network for any name, loaded or empty, and the answer for a name is
// settled by the first request. Callers must test isValid() or go through evaluate(), as a null
// check tells them nothing.
TEST(NeuralNetworkCollective, LoadsOnceAndSharesTheNetwork)
{
    ky::Ref<vorl::MemoryFilesystem> fs = memoryFs();
    putFile(*fs, "/qv/ai/neural_networks/land_attack.json", makeNetworkFile(3, 4, 2, 1, 8).text());
    ky::Ref<NeuralNetworkCollective> c(new NeuralNetworkCollective(
        fs, 1, NeuralNetworkCollective::kDefaultDirectory, NeuralNetworkCollective::kDefaultExtension,
        NeuralNetworkOptions{}));
    NeuralNetwork* first = c->getNetwork("land_attack");
    ASSERT_TRUE(first->isValid());
    // A copy is needed, because the same pointer alone would not show that the network had been
    // read again in place.
    const std::vector<float> weights = allWeights(*first);
    // A changed file is not read again: the cached network comes back.
    putFile(*fs, "/qv/ai/neural_networks/land_attack.json", makeNetworkFile(5, 5, 5, 1, 9).text());
    EXPECT_EQ(c->getNetwork("land_attack"), first);
    EXPECT_EQ(allWeights(*first), weights);

    // No file: an empty network, kept for every later request.
    NeuralNetwork* missing = c->getNetwork("fighter_attack");
    EXPECT_FALSE(missing->isValid());
    // The failed lookup is remembered too: a file that turns up later does not fill the empty
    // network.
    putFile(*fs, "/qv/ai/neural_networks/fighter_attack.json", makeNetworkFile(3, 4, 2, 1, 8).text());
    EXPECT_EQ(c->getNetwork("fighter_attack"), missing);
    EXPECT_FALSE(missing->isValid());

    // Unreadable JSON: logged, empty.
    putFile(*fs, "/qv/ai/neural_networks/bomber_attack.json", "{\"inputNodes\": ");
    LogCapture log;
    EXPECT_FALSE(c->getNetwork("bomber_attack")->isValid());
    EXPECT_TRUE(log.contains("bomber_attack.json"));
}

// Names come from content: anything but a plain file name stays away from
// the filesystem, under the content directory and under the data directory.
TEST(NeuralNetworkCollective, LoadsPlainNamesOnly)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("nets"));
    // A valid network file lies one level above each of the two directories, so a name that
    // climbed out with .. would load it and fail the isValid() check. The test would prove little
    // if there were nothing to find.
    dir.write("secret.json", makeNetworkFile(1, 1, 1, 1, 2).text());
    ky::Ref<vorl::MemoryFilesystem> fs = memoryFs();
    putFile(*fs, "/qv/ai/secret.json", makeNetworkFile(1, 1, 1, 1, 2).text());
    // Both ways of loading need the same name check, first from the content and then from the data
    // directory.
    for (bool native : {false, true}) {
        ky::Ref<NeuralNetworkCollective> c(new NeuralNetworkCollective(
            fs, 1, NeuralNetworkCollective::kDefaultDirectory, ".json",
            dataDirOptions(native ? dir.file("nets") : std::string())));
        for (const char* bad : {"../secret", "..", ".", "", "a/../../secret", "..\\secret"}) {
            LogCapture log;
            EXPECT_FALSE(c->getNetwork(bad)->isValid()) << bad;
            EXPECT_TRUE(log.contains("is not a plain file name")) << bad;
        }
    }
    EXPECT_TRUE(NeuralNetworkCollective::isPlainName("land_attack"));
    EXPECT_TRUE(NeuralNetworkCollective::isPlainName("v2.old"));
    // The length is given because a C string would end at the zero byte and look like the plain
    // name a.
    EXPECT_FALSE(NeuralNetworkCollective::isPlainName(std::string_view("a\0b", 3)));
}

TEST(NeuralNetworkCollective, TheDataDirectoryReplacesTheContent)
{
    TempDir dir;
    dir.write("land_attack.json", makeNetworkFile(2, 2, 2, 1, 3).text());
    ky::Ref<vorl::MemoryFilesystem> fs = memoryFs();
    putFile(*fs, "/qv/ai/neural_networks/land_attack.json", makeNetworkFile(4, 4, 4, 1, 3).text());
    putFile(*fs, "/qv/ai/neural_networks/fighter_attack.json", makeNetworkFile(4, 4, 4, 1, 3).text());
    ky::Ref<NeuralNetworkCollective> c(new NeuralNetworkCollective(
        fs, 1, NeuralNetworkCollective::kDefaultDirectory, ".json", dataDirOptions(dir.path())));
    // The two files differ in their input count, 2 against 4, which tells where the network came
    // from.
    EXPECT_EQ(c->getNetwork("land_attack")->input().nodeCount, 2);
    EXPECT_FALSE(c->getNetwork("fighter_attack")->isValid());  // the content is not tried
}

TEST(NeuralNetworkCollective, SavesTrainedValidNetworksToTheDataDirectoryOnly)
{
    TempDir dir;
    ky::Ref<vorl::MemoryFilesystem> fs = memoryFs();
    // Saving needs both a valid network and a saveCount above 0. The first network has both, and
    // each of the others lacks one.
    auto fill = [](NeuralNetworkCollective& c) {
        NeuralNetwork* trained = c.getNetwork("land_attack");
        trained->build(3, 4, 2, 2);
        trained->useSigmoidOutput();
        trained->saveCount = 1;  // no trainer raises it yet
        c.getNetwork("bomber_attack")->build(3, 4, 2, 1);  // valid, saveCount 0
        c.getNetwork("fighter_attack")->saveCount = 1;      // no hidden layer
    };

    ky::Ref<NeuralNetworkCollective> content(new NeuralNetworkCollective(
        fs, 1, NeuralNetworkCollective::kDefaultDirectory, ".json", NeuralNetworkOptions{}));
    fill(*content);
    content->save();
    // Without a data directory save() has nowhere to write. The directory must also still be empty
    // for the second half.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    ky::Ref<NeuralNetworkCollective> native(new NeuralNetworkCollective(
        fs, 1, NeuralNetworkCollective::kDefaultDirectory, ".json", dataDirOptions(dir.path())));
    fill(*native);
    // Captured from here on, so only lines of the save that follows are counted.
    LogCapture log;
    native->save();
    EXPECT_TRUE(log.contains("Saved neural network: land_attack"));
    EXPECT_TRUE(log.contains("land_attack neural Network error data"));
    EXPECT_FALSE(log.contains("Saved neural network: bomber_attack"));
    EXPECT_FALSE(log.contains("Saved neural network: fighter_attack"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("bomber_attack.json")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("fighter_attack.json")));

    // What was saved loads back with the same weights and activations.
    ky::Ref<NeuralNetworkCollective> again(new NeuralNetworkCollective(
        fs, 2, NeuralNetworkCollective::kDefaultDirectory, ".json", dataDirOptions(dir.path())));
    NeuralNetwork* back = again->getNetwork("land_attack");
    ASSERT_TRUE(back->isValid());
    EXPECT_EQ(allWeights(*back), allWeights(*native->getNetwork("land_attack")));
    EXPECT_EQ(back->output().activation, NeuralActivationType::Sigmoid);
}

// Many brains on worker threads share one collective: one load per name, and
// every locked evaluation gives the answer a lone caller gets.
TEST(NeuralNetworkCollective, SharedByThreadsGivesOneNetworkAndSerialAnswers)
{
    ky::Ref<vorl::MemoryFilesystem> fs = memoryFs();
    // Only this network has a file. The other two start empty and are built by whichever thread
    // evaluates them first.
    putFile(*fs, "/qv/ai/neural_networks/land_attack.json", makeNetworkFile(77, 385, 46, 2, 21).text());
    auto collective = [&] {
        return ky::Ref<NeuralNetworkCollective>(new NeuralNetworkCollective(
            fs, 77, NeuralNetworkCollective::kDefaultDirectory, ".json", NeuralNetworkOptions{}));
    };
    const char* names[] = {"land_attack", "fighter_attack", "bomber_attack"};
    const int outputs[] = {46, 9, 14};
    auto run = [&](NeuralNetworkCollective& c, int brain, std::vector<std::vector<float>>& out) {
        for (int step = 0; step < 6; ++step) {
            // Each brain goes round the three networks twice, starting one further on than the
            // brain before it. Brains 0 and 3 start on the same network, so first requests for one
            // name can collide.
            const int k = (brain + step) % 3;
            NeuralNetworkShape shape = shapeOf(77, 385, outputs[k], 2);
            // Each brain has inputs of its own, 0.125 for the first up to 0.5 for the fourth. If
            // two evaluations of one network mixed, an answer would come out different from the
            // serial one.
            std::vector<float> in(77, float(brain + 1) / 8.0f);
            out.push_back(c.getNetwork(names[k])->evaluate(shape, in));
        }
    };
    // Runs the same work one brain after another for the expected answers. The order in which
    // networks are built differs between the two runs, but each draws from its own state, so the
    // weights still agree.
    ky::Ref<NeuralNetworkCollective> serial = collective();
    std::vector<std::vector<float>> want[4];
    for (int b = 0; b < 4; ++b)
        run(*serial, b, want[b]);

    ky::Ref<NeuralNetworkCollective> shared = collective();
    std::vector<std::vector<float>> got[4];
    std::vector<std::thread> threads;
    // Each thread appends to its own got[b] alone, so the results need no lock. They are read only
    // after the joins.
    for (int b = 0; b < 4; ++b)
        threads.emplace_back([&, b] { run(*shared, b, got[b]); });
    for (std::thread& t : threads)
        t.join();
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(got[b], want[b]) << "brain " << b;
    // Evaluation must leave the weights alone, and no network may have been built twice, as a
    // second build would have drawn other numbers.
    for (const char* name : names)
        EXPECT_EQ(allWeights(*shared->getNetwork(name)), allWeights(*serial->getNetwork(name))) << name;
}

}  // namespace

// AIHarness: AI armies on a SimHarness world, for tests and benchmarks. It
// makes one brain per AI army (the harness's armies 0 .. n-1, each with its
// personality), shares one neural network collective between them, and
// runs the server's AI step after every sim tick: serially at one thread,
// else one pool job per brain while the caller waits. Each brain posts its
// changes to its own list; the step hands the lists to the sim's update
// queue in army order, so the next tick sees the same changes in the same
// order at any thread count.
//
// The AI data (ai_config.json, unit maps, build lists, ...) is whatever the
// options' files hold under each personality's "ai_path".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ky/Json.h"
#include "ky/Ref.h"
#include "sim/testing/SimHarness.h"

class AIBrain;
class NeuralNetworkCollective;

namespace vorl {
class ThreadPool;
}

struct AIHarnessOptions {
    SimHarnessOptions sim;
    // One AI army per entry, on the harness's armies in index order; more
    // entries than sim.armies add armies.
    std::vector<ky::Json> personalities;
    // Made before the brains: tests spawn starting units here so the brains
    // take them as they take units of a game they join.
    std::function<void(SimHarness&)> beforeBrains;
};

class AIHarness {
public:
    explicit AIHarness(const AIHarnessOptions& options);
    ~AIHarness();
    AIHarness(const AIHarness&) = delete;
    AIHarness& operator=(const AIHarness&) = delete;

    // count times: one sim tick, then the AI step.
    void tick(int count = 1);
    // Every brain's tick, then their posts handed on in army order.
    void aiStep();

    SimHarness& sim() { return *sim_; }
    const std::vector<ky::Ref<AIBrain>>& brains() const { return brains_; }
    NeuralNetworkCollective* neuralNetworks() const { return networks.get(); }
    // Wall-clock seconds spent in AI steps so far (for the benchmark's report).
    double aiSeconds() const { return aiSeconds_; }
    int64_t aiSteps() const { return aiSteps_; }

private:
    std::unique_ptr<SimHarness> sim_;
    std::unique_ptr<vorl::ThreadPool> pool;  // brain jobs; only with more than one thread
    ky::Ref<NeuralNetworkCollective> networks;
    std::vector<ky::Ref<AIBrain>> brains_;
    double aiSeconds_ = 0;
    int64_t aiSteps_ = 0;
};

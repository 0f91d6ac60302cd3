/*
 * Builds a simulated world with AI brains on it, advances the two in lockstep and times the AI
 * share. The constructor goes from world to pool, shared networks, missing armies and the caller's
 * hook, and makes the brains last, so that they start on a populated world. In each step the
 * brains' posted tasks reach the sim's queue only after the last brain has finished, and wait
 * there for the next sim tick.
 */
#include "ai/testing/AIHarness.h"

#include <chrono>
#include <optional>

#include "ai/AIBrain.h"
#include "ai/NeuralNetworkCollective.h"
#include "sim/armies/SimArmy.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/threads/TaskBatch.h"
#include "vorl/threads/ThreadPool.h"

AIHarness::AIHarness(const AIHarnessOptions& options)
{
    sim_ = std::make_unique<SimHarness>(options.sim);
    if (options.sim.threads > 1)
        pool = std::make_unique<vorl::ThreadPool>(options.sim.threads, "AIHarnessBrains");
    networks = new NeuralNetworkCollective(&sim_->content().specLib().filesystem(), options.sim.seed,
                                           NeuralNetworkCollective::kDefaultDirectory,
                                           NeuralNetworkCollective::kDefaultExtension);
    SimWorld& world = sim_->world();
    // Three personalities on a world with one army add "army 1" and "army 2"; armies beyond the
    // personalities get no brain.
    while (world.armies.size() < options.personalities.size())
        sim_->addArmy("army " + std::to_string(world.armies.size()));
    if (options.beforeBrains)
        options.beforeBrains(*sim_);
    for (size_t i = 0; i < options.personalities.size(); ++i)
        brains_.push_back(new AIBrain(&world, world.armies[i].get(), networks, options.personalities[i], i == 0));
}

AIHarness::~AIHarness()
{
    // The brains were given raw pointers to the world and its armies, so their references go
    // before the world does.
    brains_.clear();
    pool.reset();
    networks = nullptr;
    sim_.reset();
}

void AIHarness::tick(int count)
{
    for (int i = 0; i < count; ++i) {
        sim_->tick();
        aiStep();
    }
}

void AIHarness::aiStep()
{
    const auto start = std::chrono::steady_clock::now();
    // The brains let go of dead units at the end of the step, in id order, at
    // any thread count.
    std::optional<SimWorld::DeferDestruction> defer(std::in_place, sim_->world());
    if (pool && brains_.size() > 1) {
        vorl::TaskBatch batch;
        // The jobs borrow raw pointers; brains_ holds the references and stays unchanged until
        // waitAll returns.
        for (const ky::Ref<AIBrain>& brain : brains_)
            batch.add([b = brain.get()] { b->tick(); });
        batch.submit(*pool);
        batch.waitAll();
    } else {
        for (const ky::Ref<AIBrain>& brain : brains_)
            brain->tick();
    }
    defer.reset();
    // Army order, whichever brain finished first.
    ky::TaskQueue& queue = sim_->sim().updateQueue();
    for (const ky::Ref<AIBrain>& brain : brains_) {
        for (ky::Task& task : brain->takePosted())
            queue.enqueue(std::move(task));
    }
    aiSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++aiSteps_;
}

// FactoryOrderHandler: the handler of a unit that builds other units or
// ammunition. Besides the order queue it keeps a build queue of spec paths
// with counts and runs one build task at a time from its front. Orders given
// to a factory wait in its queue for the units it builds; a launcher (a
// factory whose primary weapon is a weapon tool) fires an Attack at once.
//
// Threads: the sim thread only.
#pragma once

#include <vector>

#include "sim/orders/OrderHandler.h"
#include "trelproto/records/BuildOrderMessage.h"

class FactoryOrderHandler final : public OrderHandler {
public:
    FactoryOrderHandler(SimWorld* world, SimUnit* unit);

    void shutdown() override;
    void setStacksEnabled(bool enabled) override;
    void relinkAfterLoad(int32_t time) override;
    // A factory takes no blocking task: the task is deleted.
    void issueBlockingTask(std::unique_ptr<SimTask> task) override;
    void issueOrder(const ky::Ref<SimOrder>& order, bool queue) override;
    void issueOrderAtIndex(const ky::Ref<SimOrder>& order, size_t index) override;
    // count > 0 adds (urgent at the front), count < 0 removes up to -count
    // of the path, scanning from the front when urgent, else from the back.
    void issueFactoryBuildOrder(const std::string& specPath, bool urgent, int32_t count) override;
    // The entry's count becomes max(0, count + delta); an entry at 0 goes.
    void adjustFactoryBuildOrderAtIndex(int32_t delta, size_t index) override;
    void stopAll() override;
    const std::vector<BuildOrderMessage>* buildQueue() const override { return &queue_; }

    // Starts the front entry's build task while the order stack is empty.
    void startNextBuild();
    bool isUrgent(size_t index) const { return queue_[index].urgent; }

private:
    void onStackEmpty(bool cancelled);
    void insertEntry(size_t index, const std::string& specPath, int32_t count, bool urgent);
    void eraseEntry(size_t index);
    // The build queue into the unit history's build_queue, as recordQueue
    // does for the orders.
    void recordBuildQueue();
    // The build task of one entry.
    std::unique_ptr<SimTask> makeBuildTask(const std::string& specPath);
    // Whether the loaded game's resume record holds this factory's build
    // task at the bottom of its order stack.
    bool savedBuildTask() const;

    std::vector<BuildOrderMessage> queue_;  // front first; urgent entries stay at the front
};

// A TaskQueue that runs its tasks on a thread of its own, standing in for a
// worker thread in ky's tests (ky cannot link the engine's worker threads).
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "ky/TaskQueue.h"

namespace kytest {

class QueueThread : public ky::TaskQueue {
public:
    QueueThread() : thread([this] { loop(); }) {}
    ~QueueThread() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
    void enqueue(ky::Task task) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            tasks.push_back(std::move(task));
        }
        wake.notify_all();
    }

private:
    // Runs what is queued; at stop, finishes the queue first.
    void loop() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || !tasks.empty(); });
            if (tasks.empty())
                return;
            ky::Task task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<ky::Task> tasks;
    bool stopping = false;
    std::thread thread;
};

}  // namespace kytest

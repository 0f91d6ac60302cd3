// client::TaskQueueStall: a scoped barrier that holds every worker of a task
// queue while it lives, so that no task of the queue runs meanwhile (the
// client's content remount: no asset load may run against a half-built
// filesystem). The constructor returns once the tasks queued before it have
// run and every worker sits inside a task of the stall; the destructor lets
// them go and returns once all of them have left.
//
// Workers: the thread count of a vorl::ThreadPool, else 1 (a queue served by
// one thread).
//
// A stall made on one of the pool's own threads would wait for itself: that
// is fatal, with a message naming the mistake, rather than a hang.
//
// Threads: made and destroyed by one thread, never one of the queue's.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "ky/Fatal.h"
#include "ky/TaskQueue.h"
#include "vorl/threads/ThreadPool.h"

namespace client {

class TaskQueueStall {
public:
    explicit TaskQueueStall(ky::TaskQueue& queue) : state(std::make_shared<State>())
    {
        auto* pool = dynamic_cast<vorl::ThreadPool*>(&queue);
        if (pool && pool->isPoolThread())
            ky::fatal("TaskQueueStall: made on a thread of the pool it stalls; it would wait for itself forever");
        workers = pool ? pool->threadCount() : 1;
        for (int i = 0; i < workers; ++i) {
            queue.enqueue([s = state] {
                std::unique_lock<std::mutex> hold(s->lock);
                ++s->arrived;
                s->changed.notify_all();
                s->changed.wait(hold, [&] { return s->released; });
                ++s->left;
                s->changed.notify_all();
            });
        }
        std::unique_lock<std::mutex> hold(state->lock);
        state->changed.wait(hold, [&] { return state->arrived == workers; });
    }
    ~TaskQueueStall()
    {
        std::unique_lock<std::mutex> hold(state->lock);
        state->released = true;
        state->changed.notify_all();
        state->changed.wait(hold, [&] { return state->left == workers; });
    }
    TaskQueueStall(const TaskQueueStall&) = delete;
    TaskQueueStall& operator=(const TaskQueueStall&) = delete;

    int workerCount() const { return workers; }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        int arrived = 0, left = 0;
        bool released = false;
    };
    std::shared_ptr<State> state;  // shared with the stall's tasks
    int workers = 0;
};

}  // namespace client

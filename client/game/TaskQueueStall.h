// client::TaskQueueStall: holds every thread of a pool idle for as long as it
// lives, so that no task of the pool runs meanwhile (the client's content
// remount: no asset load may run against a half-built filesystem). The
// constructor returns once the tasks queued before it have run and every
// thread is held; the destructor lets them go.
//
// Threads: made and destroyed by one thread, never one of the pool's (that
// would wait for itself).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "vorl/threads/ThreadPool.h"

namespace client {

class TaskQueueStall {
public:
    explicit TaskQueueStall(vorl::ThreadPool& pool) : state(std::make_shared<State>())
    {
        const int threads = pool.threadCount();
        for (int i = 0; i < threads; ++i) {
            pool.enqueue([s = state] {
                std::unique_lock<std::mutex> hold(s->lock);
                ++s->held;
                s->changed.notify_all();
                s->changed.wait(hold, [&] { return s->released; });
            });
        }
        std::unique_lock<std::mutex> hold(state->lock);
        state->changed.wait(hold, [&] { return state->held == threads; });
    }
    ~TaskQueueStall()
    {
        std::lock_guard<std::mutex> hold(state->lock);
        state->released = true;
        state->changed.notify_all();
    }
    TaskQueueStall(const TaskQueueStall&) = delete;
    TaskQueueStall& operator=(const TaskQueueStall&) = delete;

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        int held = 0;
        bool released = false;
    };
    std::shared_ptr<State> state;  // shared with the held tasks, which outlive the stall briefly
};

}  // namespace client

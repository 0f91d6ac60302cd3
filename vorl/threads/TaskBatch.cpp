#include "vorl/threads/TaskBatch.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "ky/Probe.h"

namespace vorl {

struct TaskBatch::State {
    std::mutex mutex;  // guards pending and outstanding
    // Broadcast when outstanding drops to 0; every waiter rechecks the count
    // under the mutex, so no completion is missed.
    std::condition_variable allDone;
    int32_t outstanding = 0;  // submitted and not yet finished
    std::deque<ky::Task> pending;  // added, not yet submitted

    void finishOne() {
        std::lock_guard<std::mutex> lock(mutex);
        if (--outstanding == 0)
            allDone.notify_all();
    }
};

namespace {

// One submitted task. It counts as finished when the last copy of its wrapper
// is destroyed: after it ran, after it threw (a queue such as
// ky::ThreadSafeTaskQueue hands the exception to its runner), or when a queue
// dropped it unrun. Otherwise waitAll could wait forever.
struct Ticket {
    TaskBatch::State* batch;
    ky::Task task;
    Ticket(TaskBatch::State* batch, ky::Task task) : batch(batch), task(std::move(task)) {}
    ~Ticket() {
        // The task's captures go first, so nothing of it outlives waitAll.
        task = nullptr;
        batch->finishOne();
    }
};

}  // namespace

TaskBatch::TaskBatch() : state(std::make_unique<State>()) {}

TaskBatch::~TaskBatch() = default;

void TaskBatch::add(ky::Task task) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->pending.push_back(std::move(task));
}

void TaskBatch::submit(ky::TaskQueue& queue) {
    // Counted under the lock, enqueued outside it: a queue is then free to
    // run a task at once, and that task's finish can take the lock.
    std::deque<ky::Task> taken;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        taken.swap(state->pending);
        state->outstanding += static_cast<int32_t>(taken.size());
    }
    State* s = state.get();
    try {
        while (!taken.empty()) {
            auto ticket = std::make_shared<Ticket>(s, std::move(taken.front()));
            taken.pop_front();
            queue.enqueue([ticket = std::move(ticket)]() mutable {
                if (!ticket)
                    return;  // a copy of this wrapper already ran
                // Owned here from now on: it finishes when this call ends,
                // also when the task throws.
                std::shared_ptr<Ticket> own = std::move(ticket);
                own->task();
            });
        }
    } catch (...) {
        // Those still in taken will never run; uncount them so waitAll still
        // returns. One whose ticket was made has finished by itself.
        std::lock_guard<std::mutex> lock(s->mutex);
        s->outstanding -= static_cast<int32_t>(taken.size());
        if (s->outstanding == 0)
            s->allDone.notify_all();
        throw;
    }
}

void TaskBatch::waitAll() {
    static const uint32_t zone = probe::registerZoneName("vorl::TaskBatch::waitAll");
    probe::ScopedZone scope(zone);
    std::unique_lock<std::mutex> lock(state->mutex);
    state->allDone.wait(lock, [this] { return state->outstanding <= 0; });
}

}  // namespace vorl

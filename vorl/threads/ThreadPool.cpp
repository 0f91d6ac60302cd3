#include "vorl/threads/ThreadPool.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ky/CrashHandler.h"
#include "ky/Fatal.h"
#include "ky/Probe.h"
#include "ky/ThreadName.h"

namespace vorl {

struct ThreadPool::State {
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable idleChanged;
    std::deque<ky::Task> tasks;  // taken from the front
    size_t idleCount = 0;        // threads waiting on work
    bool stopped = false;
    const char* namePrefix = nullptr;
    int nameCounter = 0;  // next thread index, in the order threads start

    // Sized before anything else, so a negative count fails here.
    explicit State(int count) : threads(static_cast<size_t>(count)) {}

    void loop();
};

void ThreadPool::State::loop() {
    static const uint32_t taskZone = probe::registerZoneName("Task");
    ky::registerThreadForCrashDump();
    std::unique_lock<std::mutex> lock(mutex);
    char name[64];
    std::snprintf(name, sizeof name, "%s%i", namePrefix, nameCounter);
    ky::setThreadName(name);
    ++nameCounter;
    for (;;) {
        if (!tasks.empty()) {
            ky::Task task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            {
                probe::ScopedZone zone(taskZone);
                ky::runTaskLogged(task);
            }
            // Destroyed outside the pool's mutex, which enqueuers take under
            // their own locks (see WorkerThread).
            task = nullptr;
            lock.lock();
        } else if (stopped) {
            break;
        } else {
            ++idleCount;
            idleChanged.notify_one();
            work.wait(lock);
            --idleCount;
        }
    }
    lock.unlock();
    ky::unregisterCrashDumpThread();
}

ThreadPool::ThreadPool(int count, const char* namePrefix)
    : state(std::make_unique<State>(count)) {
    if (count == 0)
        ky::fatal("Can't create a thread pool without at least one thread.");
    state->namePrefix = namePrefix;
    try {
        for (std::thread& t : state->threads)
            t = std::thread([s = state.get()] { s->loop(); });
    } catch (...) {
        // Stop and join the threads that did start, so the error reaches the
        // caller instead of a joinable thread ending the process.
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->stopped = true;
            state->work.notify_all();
        }
        for (std::thread& t : state->threads)
            if (t.joinable())
                t.join();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    State& s = *state;
    // It would wait for itself to go idle.
    for (const std::thread& t : s.threads)
        if (t.get_id() == std::this_thread::get_id())
            ky::fatal("Can't destroy a thread pool from one of its own threads");
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        if (!s.stopped) {
            // Drain first: every task enqueued before destruction runs, also
            // those that running tasks enqueue meanwhile.
            s.idleChanged.wait(lock, [&] {
                return s.tasks.empty() && s.idleCount == s.threads.size();
            });
            s.stopped = true;
            s.work.notify_all();
        }
    }
    for (std::thread& t : s.threads)
        if (t.joinable())
            t.join();
}

void ThreadPool::enqueue(ky::Task task) {
    static const uint32_t zone = probe::registerZoneName("vorl::ThreadPool::enqueue");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->stopped)
        ky::fatal("Can't enqueue anything to a thread pool after it has been shutdown");
    state->tasks.push_back(std::move(task));
    if (state->idleCount > 0)
        state->work.notify_one();
}

bool ThreadPool::isPoolThread() const {
    // The threads are started in the constructor and joined in the
    // destructor: their ids do not change in between.
    const std::thread::id self = std::this_thread::get_id();
    for (const std::thread& t : state->threads)
        if (t.get_id() == self)
            return true;
    return false;
}

int ThreadPool::threadCount() const {
    return static_cast<int>(state->threads.size());
}

}  // namespace vorl

#include "vorl/threads/WorkerThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "ky/CrashHandler.h"
#include "ky/Fatal.h"
#include "ky/Probe.h"
#include "ky/ThreadName.h"

namespace vorl {

struct WorkerThread::State {
    const char* name;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idleChanged;
    ky::Task idleFunc;        // may be empty
    std::deque<ky::Task> tasks;  // enqueue order
    bool idle = false;
    // Set by enqueue and by setIdleFunc on an idle thread: the idle function
    // is due once the task list is empty. Starts set, so a function that is
    // already set when the thread starts runs once.
    bool wakePending = true;
    bool stopped = false;
    std::thread thread;
    std::thread::id threadId;  // kept apart: join resets thread's own id

    void loop();
};

void WorkerThread::State::loop() {
    static const uint32_t taskZone = probe::registerZoneName("Task");
    static const uint32_t idleZone = probe::registerZoneName("IdleFunc");
    ky::registerThreadForCrashDump();
    std::unique_lock<std::mutex> lock(mutex);
    ky::setThreadName(name);
    for (;;) {
        if (!tasks.empty()) {
            ky::Task task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            {
                probe::ScopedZone zone(taskZone);
                ky::runTaskLogged(task);
            }
            // Destroyed before the mutex is taken again: a task may hold the
            // last reference to something whose destructor takes a lock that
            // is held while enqueueing here (an event's, a pipe's). It is
            // still gone before the worker can be seen idle.
            task = nullptr;
            lock.lock();
        } else if (!wakePending) {
            if (stopped)
                break;
            idle = true;
            idleChanged.notify_all();
            wake.wait(lock);
        } else {
            wakePending = false;
            if (idleFunc) {
                ky::Task func = idleFunc;
                lock.unlock();
                {
                    probe::ScopedZone zone(idleZone);
                    ky::runTaskLogged(func);
                }
                func = nullptr;
                lock.lock();
            }
        }
    }
    // An ended thread stays idle for good; without this a waitUntilIdle after
    // shutdown could wait forever.
    idle = true;
    idleChanged.notify_all();
    lock.unlock();
    ky::unregisterCrashDumpThread();
}

WorkerThread::WorkerThread(const char* name) : state(std::make_unique<State>()) {
    state->name = name;
    state->thread = std::thread([s = state.get()] { s->loop(); });
    state->threadId = state->thread.get_id();
}

WorkerThread::~WorkerThread() {
    shutdown();
}

void WorkerThread::enqueue(ky::Task task) {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->stopped)
        ky::fatal("Can't enqueue anything to a thread pool after it has been shutdown");
    state->tasks.push_back(std::move(task));
    state->wakePending = true;
    if (state->idle) {
        state->idle = false;
        state->wake.notify_one();
    }
}

void WorkerThread::setIdleFunc(ky::Task func) {
    ky::Task old;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        old = std::move(state->idleFunc);
        state->idleFunc = std::move(func);
        if (state->idle && !state->stopped) {
            state->wakePending = true;
            state->wake.notify_one();
        }
    }
    // The old function's captures are released outside the mutex.
}

void WorkerThread::waitUntilIdle() {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->idleChanged.wait(lock, [this] { return state->idle; });
}

void WorkerThread::shutdown() {
    if (std::this_thread::get_id() == state->threadId)
        ky::fatal("Can't shut down a worker thread from its own thread");
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->stopped)
            return;
        state->stopped = true;
        if (state->idle)
            state->wake.notify_all();
    }
    state->thread.join();
}

const char* WorkerThread::name() const {
    return state->name;
}

}  // namespace vorl

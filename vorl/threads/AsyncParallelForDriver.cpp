#include "vorl/threads/AsyncParallelForDriver.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "ky/CrashHandler.h"
#include "ky/Fatal.h"
#include "ky/Probe.h"
#include "ky/ThreadName.h"

namespace vorl {

namespace {

struct Job {
    Job* prev = nullptr;  // job list links; both null and not head when unlinked
    Job* next = nullptr;
    bool listed = false;
    AsyncParallelForDriver::Body body;
    ky::Task completion;  // may be empty
    uint64_t total = 0;
    uint64_t remaining = 0;  // items not yet handed out
    uint64_t done = 0;       // items finished
    uint64_t claimed = 0;    // next start index to hand out
    uint64_t abandoned = 0;  // items of chunks whose body threw on the caller
    uint64_t minChunk = 1;
    std::condition_variable* caller = nullptr;  // parallel_for's waiter; null for enqueue
};

}  // namespace

struct AsyncParallelForDriver::State {
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable work;         // threads wait here for jobs
    std::condition_variable idleChanged;  // a thread found no job
    Job* oldest = nullptr;                // job list, oldest first
    Job* newest = nullptr;
    int32_t waiting = 0;  // threads waiting for work
    bool shutDown = false;
    uint64_t threadCounter = 0;  // next worker index

    // Sized before anything else, so a negative count fails here.
    explicit State(int n) : threads(static_cast<size_t>(n)) {}

    uint64_t n() const { return threads.size(); }

    void link(Job* job) {
        job->prev = newest;
        job->next = nullptr;
        if (newest)
            newest->next = job;
        else
            oldest = job;
        newest = job;
        job->listed = true;
    }

    void unlink(Job* job) {
        if (!job->listed)
            return;
        (job->prev ? job->prev->next : oldest) = job->next;
        (job->next ? job->next->prev : newest) = job->prev;
        job->prev = job->next = nullptr;
        job->listed = false;
    }

    // Under the mutex; the job has items remaining.
    void claim(Job* job, uint64_t& start, uint64_t& chunk) {
        chunk = job->total / (2 * n());
        chunk = std::max(chunk, job->minChunk);
        chunk = std::min(chunk, job->remaining);
        start = job->claimed;
        job->claimed += chunk;
        job->remaining -= chunk;
        if (job->remaining == 0)
            unlink(job);  // nothing left for anyone else to claim
    }

    // Under the mutex, after the body of one chunk returned. Returns true
    // when an enqueue job is complete and unlinked: the caller deletes it.
    bool complete(Job* job, uint64_t chunk) {
        job->done += chunk;
        if (job->abandoned > 0) {
            job->caller->notify_all();  // the caller waits for held chunks
            return false;
        }
        if (job->done != job->total)
            return false;
        if (job->completion)
            job->completion();
        if (job->caller) {
            job->caller->notify_all();
            return false;
        }
        unlink(job);
        return true;
    }

    // Under the mutex. True when threads wait for work: the caller wakes them
    // once it has released the mutex, so that they do not wake only to block
    // on it while the caller claims its first chunk.
    bool post(Job* job) {
        if (shutDown)
            ky::fatal("Can't enqueue work if the async parallel-for driver has been shut down.");
        link(job);
        return waiting > 0;
    }

    void threadMain();
};

void AsyncParallelForDriver::State::threadMain() {
    static const uint32_t workZone =
        probe::registerZoneName("vorl::AsyncParallelForDriver::threadExecute doWork");
    ky::registerThreadForCrashDump();
    std::unique_lock<std::mutex> lock(mutex);
    const uint64_t worker = threadCounter++;
    char name[32];
    std::snprintf(name, sizeof name, "ParallelFor %i", static_cast<int>(worker));
    ky::setThreadName(name);
    for (;;) {
        while (!oldest) {
            if (shutDown) {
                lock.unlock();
                ky::unregisterCrashDumpThread();
                return;
            }
            ++waiting;
            idleChanged.notify_one();
            work.wait(lock);
            --waiting;
        }
        Job* job = oldest;
        bool finished;
        {
            probe::ScopedZone zone(workZone);
            uint64_t start, chunk;
            claim(job, start, chunk);
            lock.unlock();
            job->body(start, chunk, worker);
            lock.lock();
            finished = complete(job, chunk);
        }
        if (finished)
            delete job;
    }
}

AsyncParallelForDriver::AsyncParallelForDriver(int n) : state(std::make_unique<State>(n)) {
    if (n == 0)
        ky::fatal("Can't create an Async Parallel For Driver without at least one thread.");
    for (std::thread& t : state->threads) {
        try {
            t = std::thread([s = state.get()] { s->threadMain(); });
        } catch (...) {
            // Without all its threads the driver cannot keep its promises.
            ky::fatal("AsyncParallelForDriver: could not create a driver thread");
        }
    }
}

AsyncParallelForDriver::~AsyncParallelForDriver() {
    State& s = *state;
    for (const std::thread& t : s.threads)
        if (t.get_id() == std::this_thread::get_id())
            ky::fatal("Can't destroy the async parallel-for driver from one of its own threads");
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        if (!s.shutDown) {
            s.idleChanged.wait(lock, [&] { return s.oldest == nullptr; });
            s.shutDown = true;
            s.work.notify_all();
        }
    }
    for (std::thread& t : s.threads)
        if (t.joinable())
            t.join();
}

void AsyncParallelForDriver::parallel_for(uint64_t count, int /*reserved*/, const Body& body,
                                          const ky::Task& completion) {
    State& s = *state;
    if (count < 2) {
        // Not worth a job. Runs without the driver mutex, so such a body may
        // use the driver like any other.
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.shutDown)
                ky::fatal("Can't enqueue work if the async parallel-for driver has been shut down.");
        }
        body(0, count, s.n());
        if (completion)
            completion();
        return;
    }

    static const uint32_t zone =
        probe::registerZoneName("vorl::AsyncParallelForDriver::parallel_for Parallel_for: primary");
    probe::ScopedZone scope(zone);
    std::condition_variable finished;
    Job job;
    job.body = body;
    job.completion = completion;
    job.total = job.remaining = count;
    job.caller = &finished;

    std::unique_lock<std::mutex> lock(s.mutex);
    // Every waiting thread is woken before this one claims: a chunk the caller
    // takes first would otherwise be the only one running while the others
    // wake, and a thread still waking when the chunks run out idles the round.
    if (s.post(&job)) {
        lock.unlock();
        s.work.notify_all();
        lock.lock();
    }
    while (job.remaining > 0) {
        uint64_t start, chunk;
        s.claim(&job, start, chunk);
        lock.unlock();
        try {
            job.body(start, chunk, s.n());
        } catch (...) {
            // The job lives on this stack: withdraw what is not handed out and
            // wait for the chunks other threads hold before the exception
            // leaves. The completion callback does not run.
            lock.lock();
            s.unlink(&job);
            job.remaining = 0;
            job.abandoned += chunk;
            finished.wait(lock, [&] { return job.done + job.abandoned == job.claimed; });
            throw;
        }
        lock.lock();
        s.complete(&job, chunk);
    }
    finished.wait(lock, [&] { return job.done == job.total; });
}

void AsyncParallelForDriver::enqueue(uint64_t count, int /*reserved*/, const Body& body,
                                     const ky::Task& completion) {
    if (count == 0) {
        if (completion)
            completion();
        return;
    }
    static const uint32_t zone = probe::registerZoneName("vorl::AsyncParallelForDriver::enqueue");
    probe::ScopedZone scope(zone);
    Job* job = new Job;
    job->body = body;
    job->completion = completion;
    job->total = job->remaining = count;
    bool wake;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        wake = state->post(job);
    }
    if (wake)
        state->work.notify_all();
}

int AsyncParallelForDriver::threadCount() const {
    return static_cast<int>(state->threads.size());
}

}  // namespace vorl

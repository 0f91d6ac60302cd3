#include "vorl/threads/ParallelChunks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

// How long a waiting thread looks for chunks to take or for its wait to end
// before it sleeps: about what a futex sleep and wake-up cost, so a wait for
// a chunk that is nearly done never pays them, and a long one wastes no more
// than that.
constexpr std::chrono::microseconds kSpinBeforeSleep{20};

// Fewer chunks than this run on the caller alone: a helper would take at
// most a chunk or two, and waking it, and the caches it then fetches the
// chunk's data into, cost about as much as the chunks it takes.
constexpr size_t kMinChunksToSpread = 4;

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// One forEachChunk call, shared with the helper lanes it hands the driver
// and with the waiting threads that take its chunks. A lane that starts
// after every chunk was claimed touches only this record, which its job
// keeps alive: the body it points to may be gone by then.
struct ChunkRun {
    ChunkRun(const vorl::AsyncParallelForDriver* driver, size_t count, size_t chunkSize, const ChunkBody& body)
        : driver(driver), count(count), chunkSize(chunkSize), chunks(chunkCount(count, chunkSize)), body(&body)
    {
    }

    // Claims and runs one chunk; false when none is left.
    bool runOne()
    {
        const size_t c = next.fetch_add(1);
        if (c >= chunks)
            return false;
        (*body)(c, c * chunkSize, std::min(count, (c + 1) * chunkSize));
        if (finished.fetch_add(1) + 1 == chunks)
            wakeLenders();
        return true;
    }

    bool claimable() const { return next.load() < chunks; }
    bool done() const { return finished.load() == chunks; }

    const vorl::AsyncParallelForDriver* const driver;
    const size_t count;
    const size_t chunkSize;
    const size_t chunks;
    const ChunkBody* const body;
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
};

// The forEachChunk calls spread over a driver whose chunks are not all
// claimed yet, oldest first: the threads in lendUntil take chunks from those
// of their driver.
struct OpenRuns {
    std::mutex mutex;
    // A run opened, a run finished, or wakeLenders was called.
    std::condition_variable changed;
    std::vector<std::shared_ptr<ChunkRun>> runs;
    // runs.size(), for the waiters' look between chunks without the mutex.
    std::atomic<size_t> open{0};

    // Under the mutex.
    std::shared_ptr<ChunkRun> firstClaimable(const vorl::AsyncParallelForDriver* driver) const
    {
        for (const std::shared_ptr<ChunkRun>& run : runs)
            if (run->driver == driver && run->claimable())
                return run;
        return nullptr;
    }
};

OpenRuns& openRuns()
{
    static OpenRuns runs;
    return runs;
}

void openRun(const std::shared_ptr<ChunkRun>& run)
{
    OpenRuns& o = openRuns();
    {
        std::lock_guard<std::mutex> hold(o.mutex);
        o.runs.push_back(run);
        o.open.store(o.runs.size());
    }
    o.changed.notify_all();
}

void closeRun(const ChunkRun* run)
{
    OpenRuns& o = openRuns();
    std::lock_guard<std::mutex> hold(o.mutex);
    auto it = std::find_if(o.runs.begin(), o.runs.end(),
                           [run](const std::shared_ptr<ChunkRun>& r) { return r.get() == run; });
    if (it != o.runs.end())
        o.runs.erase(it);
    o.open.store(o.runs.size());
}

// Takes the chunks of the oldest open run that has some left, one at a time
// while the wait lasts; false when no run had any.
bool lendOnce(const vorl::AsyncParallelForDriver* driver, const std::function<bool()>& done)
{
    OpenRuns& o = openRuns();
    if (o.open.load() == 0)
        return false;
    std::shared_ptr<ChunkRun> run;
    {
        std::lock_guard<std::mutex> hold(o.mutex);
        run = o.firstClaimable(driver);
    }
    if (!run)
        return false;
    while (!done() && run->runOne()) {
    }
    return true;
}

}  // namespace

void lendUntil(const vorl::AsyncParallelForDriver* driver, const std::function<bool()>& done)
{
    OpenRuns& o = openRuns();
    for (;;) {
        const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
        bool lent = false;
        do {
            if (done())
                return;
            if (lendOnce(driver, done)) {
                lent = true;
                break;
            }
            for (int i = 0; i < 64; ++i)
                cpuRelax();
        } while (std::chrono::steady_clock::now() < until);
        if (lent)
            continue;
        std::unique_lock<std::mutex> lock(o.mutex);
        o.changed.wait(lock, [&] { return done() || o.firstClaimable(driver) != nullptr; });
    }
}

void wakeLenders()
{
    OpenRuns& o = openRuns();
    // Taken and let go so that a waiter between its look at its condition
    // and its sleep cannot miss the call.
    { std::lock_guard<std::mutex> hold(o.mutex); }
    o.changed.notify_all();
}

void forEachChunk(vorl::AsyncParallelForDriver* driver, size_t count, size_t chunkSize, const ChunkBody& body)
{
    if (chunkSize == 0)
        chunkSize = 1;
    const size_t chunks = chunkCount(count, chunkSize);
    if (!driver || chunks < kMinChunksToSpread) {
        for (size_t c = 0; c < chunks; ++c)
            body(c, c * chunkSize, std::min(count, (c + 1) * chunkSize));
        return;
    }
    // The caller works a lane of its own and waits only for chunks that
    // other threads have in hand, never for a thread still waking to take
    // its first: a small pass is over before a helper is up, and costs no
    // more than on one thread. While it waits it takes chunks of other
    // calls, so that a call nested in another's chunk, or running beside
    // it on another thread, keeps every thread busy.
    auto run = std::make_shared<ChunkRun>(driver, count, chunkSize, body);
    openRun(run);
    const size_t helpers = std::min(chunks - 1, size_t(driver->threadCount()));
    driver->enqueue(helpers, 0, [run](uint64_t, uint64_t lanes, uint64_t) {
        for (uint64_t i = 0; i < lanes; ++i)
            while (run->runOne()) {
            }
    });
    while (run->runOne()) {
    }
    closeRun(run.get());
    if (!run->done())
        lendUntil(driver, [&run] { return run->done(); });
}

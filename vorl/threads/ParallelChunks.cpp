#include "vorl/threads/ParallelChunks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

// How long the caller looks for the last chunks to finish before it sleeps:
// about what a futex sleep and wake-up cost, so a wait for a chunk that is
// nearly done never pays them, and a long one wastes no more than that.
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

// One forEachChunk call, shared with the helper lanes it hands the driver.
// A lane that starts after every chunk was claimed touches only this record,
// which its job keeps alive: the body it points to may be gone by then.
struct ChunkRun {
    ChunkRun(size_t count, size_t chunkSize, const ChunkBody& body)
        : count(count), chunkSize(chunkSize), chunks(chunkCount(count, chunkSize)), body(&body)
    {
    }

    // Claims chunks until none is left.
    void lane()
    {
        for (size_t c = next.fetch_add(1); c < chunks; c = next.fetch_add(1)) {
            (*body)(c, c * chunkSize, std::min(count, (c + 1) * chunkSize));
            if (finished.fetch_add(1) + 1 == chunks) {
                std::lock_guard<std::mutex> hold(mutex);
                allDone.notify_all();
            }
        }
    }

    const size_t count;
    const size_t chunkSize;
    const size_t chunks;
    const ChunkBody* const body;
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
    std::mutex mutex;
    std::condition_variable allDone;
};

}  // namespace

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
    // more than on one thread.
    auto run = std::make_shared<ChunkRun>(count, chunkSize, body);
    const size_t helpers = std::min(chunks - 1, size_t(driver->threadCount()));
    driver->enqueue(helpers, 0, [run](uint64_t, uint64_t lanes, uint64_t) {
        for (uint64_t i = 0; i < lanes; ++i)
            run->lane();
    });
    run->lane();
    if (run->finished.load() == run->chunks)
        return;
    const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    do {
        for (int i = 0; i < 64; ++i)
            cpuRelax();
        if (run->finished.load() == run->chunks)
            return;
    } while (std::chrono::steady_clock::now() < until);
    std::unique_lock<std::mutex> lock(run->mutex);
    run->allDone.wait(lock, [&run] { return run->finished.load() == run->chunks; });
}

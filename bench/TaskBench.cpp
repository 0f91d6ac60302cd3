// Task queues, the thread pool with task batches and the parallel-for driver,
// each beside the same work done with the standard library or OpenMP.
//
// Read "time_per_task" / "time_per_item": wall time per unit of work, all threads
// together. BM_ParallelForScaling's "threads" is the number of threads that
// work (the caller plus the driver threads; 1 means a plain loop on the
// caller); its speed-up is the 1-thread time over the time at n threads, and
// it runs beside OpenMP and plain std::thread over the same loop and thread
// counts. "ceiling" is the speed-up the driver's chunk rule allows at best
// (2 x driver-thread chunks over the working threads, at equal speed);
// "dealt" is the speed-up the chunks each thread actually took would allow
// (items over the most any one thread ran): below the ceiling, a thread went
// without a chunk. On a shared host the 1-thread row and the n-thread rows run
// seconds apart at different machine speeds; BM_ParallelForSpeedup times the
// two back to back in every iteration and reports the median ratio, which is
// the figure to read for the driver's scaling. Thread counts come from the
// affinity mask, so pin the run (taskset -c 4-7). Each row names its anchor in
// its label.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "AllowedCores.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/TaskBatch.h"
#include "vorl/threads/ThreadPool.h"

#if defined(QV_BENCH_OPENMP)
#include <omp.h>
#endif

namespace {

// Threads that can run at once: the cores the affinity mask allows.
int hardwareThreads() {
    return bench::allowedCores();
}

// Wall seconds per unit of work, printed with an SI prefix ("583n" is 583 ns).
benchmark::Counter perUnit(double units) {
    return benchmark::Counter(units, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A little arithmetic per item, so a loop is bound by the cores and not by
// memory.
inline uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// One accumulator per worker, each on its own cache line.
struct alignas(64) Slot {
    uint64_t sum = 0;
};

// ---- Task queue: producers enqueue, the owner drains -----------------------

constexpr int kTasksPerProducer = 50000;

template <class Queue>
void runProducersAndDrain(Queue& queue, int producers, std::atomic<int>& executed) {
    const int total = producers * kTasksPerProducer;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&] {
            for (int i = 0; i < kTasksPerProducer; ++i)
                queue.enqueue([&executed] { executed.fetch_add(1, std::memory_order_relaxed); });
        });
    }
    while (executed.load(std::memory_order_relaxed) < total)
        queue.run();
    for (auto& t : threads)
        t.join();
}

void BM_ThreadSafeTaskQueue(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        ky::ThreadSafeTaskQueue queue;
        std::atomic<int> executed{0};
        runProducersAndDrain(queue, producers, executed);
    }
    state.counters["time_per_task"] = perUnit(double(producers) * kTasksPerProducer * state.iterations());
    state.SetLabel("anchor: BM_StdMutexDequeQueue");
}
BENCHMARK(BM_ThreadSafeTaskQueue)->Arg(1)->Arg(3)->Arg(7)->UseRealTime()->Unit(benchmark::kMillisecond);

// The textbook queue: std::deque under std::mutex, popped one task at a time.
struct StdMutexDequeQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    void enqueue(std::function<void()> task) {
        std::lock_guard<std::mutex> lock(mutex);
        tasks.push_back(std::move(task));
    }
    void run() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (tasks.empty())
                    return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }
};

void BM_StdMutexDequeQueue(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        StdMutexDequeQueue queue;
        std::atomic<int> executed{0};
        runProducersAndDrain(queue, producers, executed);
    }
    state.counters["time_per_task"] = perUnit(double(producers) * kTasksPerProducer * state.iterations());
    state.SetLabel("anchor itself: std::deque under std::mutex");
}
BENCHMARK(BM_StdMutexDequeQueue)->Arg(1)->Arg(3)->Arg(7)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- Thread pool: one batch of 100k tiny tasks ------------------------------

constexpr int kBatchTasks = 100000;

void BM_ThreadPoolTaskBatch(benchmark::State& state) {
    vorl::ThreadPool pool(hardwareThreads(), "BGTaskQueue");
    std::vector<Slot> slots(64);
    for (auto _ : state) {
        vorl::TaskBatch batch;
        for (int i = 0; i < kBatchTasks; ++i) {
            batch.add([&slots, i] { slots[i % 64].sum += mix(i); });
        }
        batch.submit(pool);
        batch.waitAll();
    }
    benchmark::DoNotOptimize(slots.data());
    state.counters["time_per_task"] = perUnit(double(kBatchTasks) * state.iterations());
    state.SetLabel("anchor: BM_OpenMPTasks");
}
BENCHMARK(BM_ThreadPoolTaskBatch)->UseRealTime()->Unit(benchmark::kMillisecond);

#if defined(QV_BENCH_OPENMP)
void BM_OpenMPTasks(benchmark::State& state) {
    std::vector<Slot> slots(64);
    for (auto _ : state) {
#pragma omp parallel num_threads(hardwareThreads())
#pragma omp single
        {
            for (int i = 0; i < kBatchTasks; ++i) {
#pragma omp task firstprivate(i) shared(slots)
                slots[i % 64].sum += mix(i);
            }
#pragma omp taskwait
        }
    }
    benchmark::DoNotOptimize(slots.data());
    state.counters["time_per_task"] = perUnit(double(kBatchTasks) * state.iterations());
    state.SetLabel("anchor itself: OpenMP tasks");
}
BENCHMARK(BM_OpenMPTasks)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

// ---- Parallel for: 1M items on every core -----------------------------------

constexpr uint64_t kItems = 1000000;

void BM_ParallelFor1M(benchmark::State& state) {
    const int driverThreads = std::max(1, hardwareThreads() - 1);  // the caller works too
    vorl::AsyncParallelForDriver driver(driverThreads);
    std::vector<Slot> slots(driverThreads + 1);
    for (auto _ : state) {
        driver.parallel_for(kItems, 0, [&](uint64_t start, uint64_t count, uint64_t worker) {
            uint64_t sum = 0;
            for (uint64_t i = start; i < start + count; ++i)
                sum += mix(i);
            slots[worker].sum += sum;
        });
    }
    benchmark::DoNotOptimize(slots.data());
    state.counters["time_per_item"] = perUnit(double(kItems) * state.iterations());
    state.SetLabel("anchor: BM_OpenMPParallelFor1M");
}
BENCHMARK(BM_ParallelFor1M)->UseRealTime()->Unit(benchmark::kMicrosecond);

#if defined(QV_BENCH_OPENMP)
void BM_OpenMPParallelFor1M(benchmark::State& state) {
    const int threads = hardwareThreads();
    std::vector<Slot> slots(threads);
    for (auto _ : state) {
#pragma omp parallel num_threads(threads)
        {
            uint64_t sum = 0;
#pragma omp for schedule(static)
            for (uint64_t i = 0; i < kItems; ++i)
                sum += mix(i);
            slots[omp_get_thread_num()].sum += sum;
        }
    }
    benchmark::DoNotOptimize(slots.data());
    state.counters["time_per_item"] = perUnit(double(kItems) * state.iterations());
    state.SetLabel("anchor itself: OpenMP static for");
}
BENCHMARK(BM_OpenMPParallelFor1M)->UseRealTime()->Unit(benchmark::kMicrosecond);
#endif

// ---- Parallel for: scaling of a trivially parallel 10M-item loop ------------

constexpr uint64_t kScalingItems = 10000000;

// The best speed-up the chunk rule allows: the chunks of a job of `items` over
// `driverThreads` driver threads plus the caller, each chunk going to the
// thread that is free first, all threads equally fast.
double chunkRuleCeiling(uint64_t items, int driverThreads) {
    if (driverThreads < 1)
        return 1.0;
    const uint64_t chunk = std::max<uint64_t>(1, items / (2 * uint64_t(driverThreads)));
    std::vector<uint64_t> load(size_t(driverThreads) + 1, 0);
    for (uint64_t at = 0; at < items; at += chunk)
        *std::min_element(load.begin(), load.end()) += std::min(chunk, items - at);
    return double(items) / double(*std::max_element(load.begin(), load.end()));
}

// The scaling loop's body: one item's work, summed per thread.
inline uint64_t sumRange(uint64_t start, uint64_t count) {
    uint64_t sum = 0;
    for (uint64_t i = start; i < start + count; ++i)
        sum += mix(i);
    return sum;
}

void scalingCounters(benchmark::State& state, int threads) {
    state.counters["threads"] = threads;
    state.counters["time_per_item"] = perUnit(double(kScalingItems) * state.iterations());
}

void BM_ParallelForScaling(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    std::unique_ptr<vorl::AsyncParallelForDriver> driver;
    if (threads > 1)
        driver = std::make_unique<vorl::AsyncParallelForDriver>(threads - 1);
    struct alignas(64) Share {
        uint64_t sum = 0;
        uint64_t items = 0;
    };
    std::vector<Share> shares(threads + 1);
    auto body = [&](uint64_t start, uint64_t count, uint64_t worker) {
        shares[worker].sum += sumRange(start, count);
        shares[worker].items += count;
    };
    double dealt = 0;
    for (auto _ : state) {
        for (Share& sh : shares)
            sh.items = 0;
        if (driver)
            driver->parallel_for(kScalingItems, 0, body);
        else
            body(0, kScalingItems, 0);
        uint64_t most = 0;
        for (const Share& sh : shares)
            most = std::max(most, sh.items);
        dealt += double(kScalingItems) / double(most);
    }
    benchmark::DoNotOptimize(shares.data());
    scalingCounters(state, threads);
    state.counters["ceiling"] = chunkRuleCeiling(kScalingItems, threads - 1);
    state.counters["dealt"] = benchmark::Counter(dealt, benchmark::Counter::kAvgIterations);
    state.SetLabel("anchor: BM_ParallelForScaling/1 (plain loop), beside BM_OpenMPScaling and BM_StdThreadScaling");
}

// The speed-up itself, measured in pairs: each iteration times the plain loop
// on the caller and then the driver's run of it, back to back, so that a
// machine whose speed drifts (a shared host, frequency steps) slows both
// halves of a pair alike. "speedup" is the median of the pairs' ratios and
// "of_ceiling" that median over the chunk rule's ceiling, the figure the
// driver's goal is stated in. The plain halves are timed, the driver's run is
// what the row's time shows.
void BM_ParallelForSpeedup(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    vorl::AsyncParallelForDriver driver(threads - 1);
    std::vector<Slot> slots(size_t(threads) + 1);
    auto body = [&](uint64_t start, uint64_t count, uint64_t worker) { slots[worker].sum += sumRange(start, count); };
    std::vector<double> ratios;
    for (auto _ : state) {
        state.PauseTiming();
        const auto plainStart = std::chrono::steady_clock::now();
        slots[0].sum += sumRange(0, kScalingItems);
        const auto plainEnd = std::chrono::steady_clock::now();
        state.ResumeTiming();
        const auto runStart = std::chrono::steady_clock::now();
        driver.parallel_for(kScalingItems, 0, body);
        const auto runEnd = std::chrono::steady_clock::now();
        ratios.push_back(std::chrono::duration<double>(plainEnd - plainStart).count() /
                         std::chrono::duration<double>(runEnd - runStart).count());
    }
    benchmark::DoNotOptimize(slots.data());
    std::sort(ratios.begin(), ratios.end());
    const double speedup = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    const double ceiling = chunkRuleCeiling(kScalingItems, threads - 1);
    scalingCounters(state, threads);
    state.counters["ceiling"] = ceiling;
    state.counters["speedup"] = speedup;
    state.counters["of_ceiling"] = speedup / ceiling;
    state.SetLabel("anchor: the plain loop on the caller, timed just before each run (goal of_ceiling >= 0.9)");
}

// The same loop cut into one equal range per thread, on threads made for each
// run and joined: the textbook version.
void BM_StdThreadScaling(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    std::vector<Slot> slots(threads);
    for (auto _ : state) {
        std::vector<std::thread> helpers;
        const uint64_t per = kScalingItems / uint64_t(threads);
        for (int t = 1; t < threads; ++t) {
            const uint64_t start = per * uint64_t(t);
            const uint64_t count = t == threads - 1 ? kScalingItems - start : per;
            helpers.emplace_back([&slots, t, start, count] { slots[t].sum += sumRange(start, count); });
        }
        slots[0].sum += sumRange(0, threads == 1 ? kScalingItems : per);
        for (std::thread& h : helpers)
            h.join();
    }
    benchmark::DoNotOptimize(slots.data());
    scalingCounters(state, threads);
    state.SetLabel("anchor itself: std::thread, one range per thread");
}

#if defined(QV_BENCH_OPENMP)
void BM_OpenMPScaling(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    std::vector<Slot> slots(threads);
    for (auto _ : state) {
#pragma omp parallel num_threads(threads)
        {
            uint64_t sum = 0;
#pragma omp for schedule(static)
            for (uint64_t i = 0; i < kScalingItems; ++i)
                sum += mix(i);
            slots[omp_get_thread_num()].sum += sum;
        }
    }
    benchmark::DoNotOptimize(slots.data());
    scalingCounters(state, threads);
    state.SetLabel("anchor itself: OpenMP static for");
}
#endif

void scalingArgs(benchmark::internal::Benchmark* b) {
    const int all = hardwareThreads();
    for (int n = 1; n < all; n *= 2)
        b->Arg(n);
    b->Arg(all);
}
// The driver needs at least one thread of its own.
void speedupArgs(benchmark::internal::Benchmark* b) {
    const int all = hardwareThreads();
    for (int n = 2; n < all; n *= 2)
        b->Arg(n);
    if (all > 1)
        b->Arg(all);
}
BENCHMARK(BM_ParallelForScaling)->Apply(scalingArgs)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParallelForSpeedup)->Apply(speedupArgs)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdThreadScaling)->Apply(scalingArgs)->UseRealTime()->Unit(benchmark::kMillisecond);
#if defined(QV_BENCH_OPENMP)
BENCHMARK(BM_OpenMPScaling)->Apply(scalingArgs)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();

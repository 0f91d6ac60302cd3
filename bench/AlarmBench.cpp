// Alarm scheduling and delivery: the simulated clock beside a plain
// std::priority_queue timer doing the same work (schedule N one-shot alarms at
// scattered times, deliver them all in order). Also one readiness round trip
// through the wait minder's poll thread beside a bare poll on the same thread.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <vector>

#include "ky/FakeAlarmClock.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "ky/WaitMinder.h"
#include "ky/WhenHandle.h"

namespace {

// Scattered delays in seconds, the same for both timers.
double delayOf(std::int64_t i) {
    return static_cast<double>((i * 7919) % 1000) * 0.001;
}

void BM_FakeClockScheduleDeliver(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    std::int64_t fired = 0;
    for (auto _ : state) {
        auto clock = ky::FakeAlarmClock::create();
        ky::ThreadSafeTaskQueue queue;
        std::vector<std::unique_ptr<ky::IntervalAlarm>> alarms;
        alarms.reserve(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i)
            alarms.push_back(clock->alarmAfter(delayOf(i), [&fired] { ++fired; }, queue));
        clock->advance(1);
        queue.run();
    }
    benchmark::DoNotOptimize(fired);
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_PriorityQueueScheduleDeliver(benchmark::State& state) {
    struct Timer {
        std::int64_t dueUs;
        std::int64_t sequence;
        std::function<void()> callback;
        bool operator<(const Timer& o) const {
            return dueUs != o.dueUs ? dueUs > o.dueUs : sequence > o.sequence;
        }
    };
    const std::int64_t n = state.range(0);
    std::int64_t fired = 0;
    for (auto _ : state) {
        std::priority_queue<Timer> timers;
        for (std::int64_t i = 0; i < n; ++i)
            timers.push({static_cast<std::int64_t>(delayOf(i) * 1e6), i, [&fired] { ++fired; }});
        while (!timers.empty()) {
            timers.top().callback();
            timers.pop();
        }
    }
    benchmark::DoNotOptimize(fired);
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_WaitMinderSignalRoundTrip(benchmark::State& state) {
    auto minder = ky::WaitMinder::create();
    ky::ThreadSafeTaskQueue queue;
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::int64_t fired = 0;
    auto watch = minder->whenSignaled(fd, [&fired] { ++fired; }, queue, false);
    const std::uint64_t one = 1;
    std::uint64_t count;
    for (auto _ : state) {
        [[maybe_unused]] ssize_t w = write(fd, &one, sizeof one);
        minder->sync();
        queue.run();
        [[maybe_unused]] ssize_t r = read(fd, &count, sizeof count);
        watch->rearm();
    }
    watch.reset();
    close(fd);
    benchmark::DoNotOptimize(fired);
}

void BM_BarePollRoundTrip(benchmark::State& state) {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const std::uint64_t one = 1;
    std::uint64_t count;
    for (auto _ : state) {
        [[maybe_unused]] ssize_t w = write(fd, &one, sizeof one);
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, -1);
        [[maybe_unused]] ssize_t r = read(fd, &count, sizeof count);
    }
    close(fd);
}

}  // namespace

BENCHMARK(BM_FakeClockScheduleDeliver)->Arg(1000)->Arg(100000);
BENCHMARK(BM_PriorityQueueScheduleDeliver)->Arg(1000)->Arg(100000);
BENCHMARK(BM_WaitMinderSignalRoundTrip);
BENCHMARK(BM_BarePollRoundTrip);
BENCHMARK_MAIN();

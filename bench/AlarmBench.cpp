// Alarm scheduling and delivery: the simulated clock beside a plain
// std::priority_queue timer doing the same work (schedule N one-shot alarms at
// scattered times, deliver them all in order). Also one readiness round trip
// through the wait minder's thread beside the same hand-off written with poll
// and a plain thread: a thread watches the descriptor, posts the callback to
// the benchmark thread's queue and watches again only when re-armed. Wall time:
// the round trips are mostly the other thread's. Each row names its anchor.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <thread>
#include <vector>

#include "Loopback.h"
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
    state.SetLabel("anchor: BM_PriorityQueueScheduleDeliver");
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
    state.SetLabel("anchor itself: std::priority_queue timer");
}

void BM_WaitMinderSignalRoundTrip(benchmark::State& state) {
    auto minder = ky::WaitMinder::create();
    bench::WaitQueue queue;
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::int64_t fired = 0;
    auto watch = minder->whenSignaled(fd, [&fired] { ++fired; }, queue, false);
    const std::uint64_t one = 1;
    std::uint64_t count;
    for (auto _ : state) {
        [[maybe_unused]] ssize_t w = write(fd, &one, sizeof one);
        if (!queue.runOne()) {
            state.SkipWithError("the wait minder never signalled");
            break;
        }
        [[maybe_unused]] ssize_t r = read(fd, &count, sizeof count);
        watch->rearm();
    }
    watch.reset();
    close(fd);
    benchmark::DoNotOptimize(fired);
    state.SetLabel("anchor: BM_PollThreadSignalRoundTrip");
}

// The same hand-off by hand: a thread polls the descriptor and a control
// descriptor; a signal posts the callback and stops the watch until the
// benchmark thread re-arms it through the control descriptor.
void BM_PollThreadSignalRoundTrip(benchmark::State& state) {
    bench::WaitQueue queue;
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int control = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::atomic<bool> stop{false};
    std::int64_t fired = 0;
    std::thread watcher([&] {
        bool watching = true;
        while (!stop.load()) {
            pollfd p[2] = {{control, POLLIN, 0}, {fd, POLLIN, 0}};
            poll(p, watching ? 2 : 1, -1);
            std::uint64_t c;
            if (p[0].revents & POLLIN) {
                [[maybe_unused]] ssize_t r = read(control, &c, sizeof c);
                watching = true;
            }
            if (watching && (p[1].revents & POLLIN)) {
                watching = false;
                queue.enqueue([&fired] { ++fired; });
            }
        }
    });
    const std::uint64_t one = 1;
    std::uint64_t count;
    for (auto _ : state) {
        [[maybe_unused]] ssize_t w = write(fd, &one, sizeof one);
        if (!queue.runOne()) {
            state.SkipWithError("the poll thread never signalled");
            break;
        }
        [[maybe_unused]] ssize_t r = read(fd, &count, sizeof count);
        [[maybe_unused]] ssize_t a = write(control, &one, sizeof one);  // re-arm
    }
    stop.store(true);
    [[maybe_unused]] ssize_t a = write(control, &one, sizeof one);
    watcher.join();
    close(control);
    close(fd);
    benchmark::DoNotOptimize(fired);
    state.SetLabel("anchor itself: poll() on a plain thread, hand-off through a queue");
}

}  // namespace

BENCHMARK(BM_FakeClockScheduleDeliver)->Arg(1000)->Arg(100000);
BENCHMARK(BM_PriorityQueueScheduleDeliver)->Arg(1000)->Arg(100000);
BENCHMARK(BM_WaitMinderSignalRoundTrip)->UseRealTime();
BENCHMARK(BM_PollThreadSignalRoundTrip)->UseRealTime();
BENCHMARK_MAIN();

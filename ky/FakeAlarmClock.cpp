#include "ky/FakeAlarmClock.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "ky/AlarmSchedule.h"
#include "ky/WhenHandle.h"

namespace ky {

AlarmClock::~AlarmClock() = default;

namespace {

// Far enough out to mean "never", small enough that adding it to any time the
// clock can reach does not overflow.
constexpr std::int64_t kFarMicroseconds = std::numeric_limits<std::int64_t>::max() / 4;

// Whole microseconds to seconds: a division, which is correctly rounded, so
// 100000 reads as 0.1 (the double nearest to it); multiplying by 1e-6, itself
// inexact, gives 0.09999999999999999 there.
double secondsOf(std::int64_t microseconds) {
    return static_cast<double>(microseconds) / 1e6;
}

// Seconds to whole microseconds, rounded up. NaN counts as 0 and huge values
// saturate, so a bad delay from a caller cannot wrap the clock around.
std::int64_t microsecondsUp(double seconds) {
    const double us = std::ceil(seconds * 1e6);
    if (!(us == us))
        return 0;
    if (us >= static_cast<double>(kFarMicroseconds))
        return kFarMicroseconds;
    if (us <= -static_cast<double>(kFarMicroseconds))
        return -kFarMicroseconds;
    return static_cast<std::int64_t>(us);
}

class FakeAlarmClockImpl final : public FakeAlarmClock {
public:
    class AlarmHandleImpl;

    ~FakeAlarmClockImpl() override;

    double now() override;
    std::unique_ptr<IntervalAlarm> alarmAfter(double delaySeconds, Task callback, TaskQueue& queue) override;
    std::unique_ptr<IntervalAlarm> alarmEvery(double periodSeconds, Task callback, TaskQueue& queue) override;
    void sync() override;
    double timeUntilNextAlarm() override;
    void advance(double seconds) override;
    bool advanceToNextAlarm() override;

private:
    std::unique_ptr<IntervalAlarm> addAlarm(std::int64_t delay, std::int64_t period, Task callback, TaskQueue& queue);

    // Shared with every handle, so that a handle outliving the clock can still
    // lock it and find itself detached.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::int64_t nowUs = 0;  // guarded by mutex
    AlarmSchedule alarms;    // guarded by mutex
};

class FakeAlarmClockImpl::AlarmHandleImpl final : public IntervalAlarm {
public:
    AlarmHandleImpl(FakeAlarmClockImpl* clock, std::shared_ptr<std::mutex> mutex, AlarmEntry* entry)
        : clock(clock), mutex(std::move(mutex)), entry(entry) {}

    ~AlarmHandleImpl() override {
        std::unique_ptr<AlarmEntry> doomed;
        std::lock_guard<std::mutex> lock(*mutex);
        if (clock && entry) {
            clock->alarms.remove(entry);
            doomed.reset(entry);
        }
    }

    void rearm() override {
        std::lock_guard<std::mutex> lock(*mutex);
        if (clock && entry && !entry->scheduled)
            clock->alarms.insert(entry, entry->due);
    }

    void detach() override {
        std::unique_ptr<AlarmEntry> doomed;
        std::lock_guard<std::mutex> lock(*mutex);
        if (!clock || !entry)
            return;
        if (entry->scheduled) {
            entry->handle = nullptr;  // delivered once more, then discarded
        } else {
            clock->alarms.remove(entry);
            doomed.reset(entry);
        }
        entry = nullptr;
    }

    void setInterval(double seconds) override {
        std::lock_guard<std::mutex> lock(*mutex);
        if (!clock || !entry)
            return;
        const std::int64_t period = microsecondsUp(seconds);
        entry->due = entry->due - entry->period + period;
        entry->period = period;
        if (entry->scheduled)
            clock->alarms.move(entry, entry->due);
    }

    void fireNow() override {
        std::lock_guard<std::mutex> lock(*mutex);
        if (!clock || !entry)
            return;
        entry->due = 0;
        if (entry->scheduled)
            clock->alarms.move(entry, 0);
    }

    FakeAlarmClockImpl* clock;  // null once the clock is gone
    std::shared_ptr<std::mutex> mutex;
    AlarmEntry* entry;          // null once detached or the clock is gone
};

FakeAlarmClockImpl::~FakeAlarmClockImpl() {
    std::vector<AlarmEntry*> entries;
    {
        std::lock_guard<std::mutex> lock(*mutex);
        entries = alarms.takeAll();
        for (AlarmEntry* entry : entries) {
            if (auto* handle = static_cast<AlarmHandleImpl*>(entry->handle)) {
                handle->clock = nullptr;
                handle->entry = nullptr;
            }
        }
    }
    // Outside the lock: a callback's destructor may touch a surviving handle.
    for (AlarmEntry* entry : entries)
        delete entry;
}

double FakeAlarmClockImpl::now() {
    std::lock_guard<std::mutex> lock(*mutex);
    return secondsOf(nowUs);
}

std::unique_ptr<IntervalAlarm> FakeAlarmClockImpl::addAlarm(std::int64_t delay, std::int64_t period, Task callback,
                                                            TaskQueue& queue) {
    auto* entry = new AlarmEntry;
    entry->period = period;
    entry->callback = std::move(callback);
    entry->queue = &queue;
    auto handle = std::make_unique<AlarmHandleImpl>(this, mutex, entry);
    entry->handle = handle.get();
    std::lock_guard<std::mutex> lock(*mutex);
    entry->due = nowUs + delay;
    alarms.insert(entry, entry->due);
    return handle;
}

std::unique_ptr<IntervalAlarm> FakeAlarmClockImpl::alarmAfter(double delaySeconds, Task callback, TaskQueue& queue) {
    return addAlarm(microsecondsUp(delaySeconds), 0, std::move(callback), queue);
}

std::unique_ptr<IntervalAlarm> FakeAlarmClockImpl::alarmEvery(double periodSeconds, Task callback, TaskQueue& queue) {
    const std::int64_t period = microsecondsUp(periodSeconds);
    return addAlarm(period, period, std::move(callback), queue);
}

void FakeAlarmClockImpl::sync() {
    advance(0);
}

double FakeAlarmClockImpl::timeUntilNextAlarm() {
    std::lock_guard<std::mutex> lock(*mutex);
    if (alarms.empty())
        return std::numeric_limits<double>::infinity();
    std::int64_t m = alarms.firstKey() - nowUs;
    if (m <= 0)
        return 0;
    // The seconds may not survive the round trip through advance's rounding;
    // raise them until they do, so advance(result) lands on or after the alarm.
    while (microsecondsUp(secondsOf(m)) < m)
        ++m;
    return secondsOf(m);
}

void FakeAlarmClockImpl::advance(double seconds) {
    std::lock_guard<std::mutex> lock(*mutex);
    // Time never runs backwards, whatever the caller passes.
    const std::int64_t step = microsecondsUp(seconds);
    if (step > 0)
        nowUs = std::min(nowUs + step, kFarMicroseconds);
    alarms.deliverUpTo(nowUs);
}

bool FakeAlarmClockImpl::advanceToNextAlarm() {
    std::lock_guard<std::mutex> lock(*mutex);
    if (alarms.empty())
        return false;
    nowUs = std::max(nowUs, alarms.firstKey());
    alarms.deliverUpTo(nowUs);
    return true;
}

}  // namespace

std::unique_ptr<FakeAlarmClock> FakeAlarmClock::create() {
    return std::make_unique<FakeAlarmClockImpl>();
}

}  // namespace ky

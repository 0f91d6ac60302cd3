/*
 * Charges each message the inner pipe accepts to a byte level that drains with clock time, and
 * refuses sends while that level is too high. The state is counted and shared with the queued
 * callbacks, which lock its mutex and do nothing once the owner is null. Two conditions hold back
 * readiness, a refusal by the inner pipe and throttling, and whichever callback clears the last of
 * them raises the sendable event.
 */
#include "net/ThrottledPipe.h"

#include <algorithm>
#include <mutex>

#include "ky/AlarmClock.h"
#include "ky/Counted.h"
#include "ky/Event.h"
#include "ky/Probe.h"

namespace net {

struct ThrottledPipe::SharedState : ky::Counted {
    std::mutex mutex;
    ThrottledPipe* owner = nullptr;  // null once the pipe is gone

    MsgPipe* inner = nullptr;
    ky::AlarmClock* clock = nullptr;
    ky::TaskQueue* queue = nullptr;
    uint64_t rate = 0;         // bytes per second
    uint64_t limit = 0;        // bytes
    uint64_t resumeLevel = 0;  // limit / 2
    double level = 0;          // bytes sent and not yet drained
    double lastTime = 0;       // clock seconds of the last drain
    bool blocked = false;      // the inner pipe refused the last message
    bool throttled = false;
    ky::Event sendable{false};
    std::unique_ptr<ky::WhenHandle> innerSendable;
    std::unique_ptr<ky::WhenHandle> alarm;

    // Must run before new bytes are added, or they would be drained for time that passed before
    // they were sent. A clock that steps back drains nothing, and the level stops at zero.
    void drain(bool skipWhenEmpty)
    {
        double now = clock->now();
        if (!(skipWhenEmpty && level == 0))
            level = std::max(0.0, level - double(rate) * std::max(0.0, now - lastTime));
        lastTime = now;
    }

    void throttle()
    {
        static const uint32_t zone = probe::registerZoneName("net::ThrottledPipe::throttle");
        probe::ScopedZone scope(zone);
        sendable.set(false);
        throttled = true;
        // With rate 500, limit 1000 and level 1200, the wait is (1200 - 500) / 500 = 1.4 seconds.
        // A zero rate never drains, so the alarm just repeats each second.
        double delay = rate ? (level - double(resumeLevel)) / double(rate) : 1.0;
        ky::Ref<SharedState> self(this);
        alarm = clock->alarmAfter(
            delay,
            [self] {
                std::lock_guard<std::mutex> guard(self->mutex);
                if (self->owner)
                    self->onAlarm();
            },
            *queue);
    }

    void onAlarm()
    {
        static const uint32_t zone = probe::registerZoneName("net::ThrottledPipe::alarm");
        probe::ScopedZone scope(zone);
        alarm.reset();
        drain(false);
        // An alarm that finds too much left waits again for the remainder.
        if (level > double(resumeLevel)) {
            throttle();
        } else {
            throttled = false;
            if (!blocked)
                sendable.set(true);
        }
    }
};

ThrottledPipe::ThrottledPipe(MsgPipe& inner, ky::AlarmClock& clock, ky::TaskQueue& queue, uint64_t bytesPerSecond,
                             uint64_t limitBytes)
    : inner(inner), shared(new SharedState)
{
    // Held until innerSendable is stored, so a notice already running on another thread waits for
    // the finished state.
    std::lock_guard<std::mutex> guard(shared->mutex);
    shared->owner = this;
    shared->inner = &inner;
    shared->clock = &clock;
    shared->queue = &queue;
    shared->rate = bytesPerSecond;
    shared->limit = limitBytes;
    shared->resumeLevel = limitBytes / 2;
    ky::Ref<SharedState> s = shared;
    shared->innerSendable = inner.whenSendable(
        [s] {
            static const uint32_t zone = probe::registerZoneName("net::ThrottledPipe::sendable");
            probe::ScopedZone scope(zone);
            std::lock_guard<std::mutex> guard(s->mutex);
            if (!s->owner)
                return;
            s->blocked = false;
            // While throttled only the refusal is cleared; onAlarm raises the event later.
            if (!s->throttled)
                s->sendable.set(true);
        },
        queue);
}

ThrottledPipe::~ThrottledPipe()
{
    // Declared before the guard, so the handles are destroyed after the mutex is released.
    std::unique_ptr<ky::WhenHandle> alarm, innerSendable;
    std::lock_guard<std::mutex> guard(shared->mutex);
    shared->owner = nullptr;
    alarm = std::move(shared->alarm);
    innerSendable = std::move(shared->innerSendable);
}

std::unique_ptr<ky::WhenHandle> ThrottledPipe::whenSendable(ky::Task callback, ky::TaskQueue& queue)
{
    return shared->sendable.whenSet(std::move(callback), queue);
}

bool ThrottledPipe::send(const std::vector<uint8_t>& message)
{
    static const uint32_t zone = probe::registerZoneName("net::ThrottledPipe::send");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (shared->throttled)
        return false;
    if (!inner.send(message)) {
        shared->blocked = true;
        shared->sendable.set(false);
        // A notice comes once per arming, so each refusal has to ask for the next one.
        shared->innerSendable->rearm();
        return false;
    }
    shared->drain(true);
    shared->level += double(message.size());
    if (shared->level >= double(shared->limit))
        shared->throttle();
    return true;
}

}  // namespace net

// ky::Event: a settable boolean that threads wait on and callbacks watch.
#pragma once

#include <memory>

#include "ky/TaskQueue.h"

namespace ky {

class WhenHandle;

// Any thread may set, wait or register. Callbacks are enqueued under the
// event's mutex, so a queue's enqueue must never call back into the event.
// No thread may be blocked in wait when the event is destroyed; handles may
// outlive it and then do nothing.
class Event {
public:
    explicit Event(bool initialState = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event();

    // Only a change of state does anything. On a change to set, every armed
    // registration is delivered (and disarmed) and every blocked waiter is
    // released.
    void set(bool state);

    // Enqueues callback when the event is next set, or at once when it is set
    // now. One delivery per arming; the handle re-arms.
    std::unique_ptr<WhenHandle> whenSet(Task callback, TaskQueue& queue);

    // Blocks until the event is set. Returns once it has been set, even when it
    // was reset again before this thread woke.
    void wait();

    class EventWhenHandle;
    struct Registration;
    struct Waiter;
    struct State;

private:
    std::unique_ptr<State> state;
};

}  // namespace ky

/*
 * Keeps a boolean under one mutex and tells two kinds of listener when it becomes true: blocked
 * threads and registered callbacks. whenSet stores a registration and returns a handle to it; set
 * walks the registrations and enqueues the armed ones, and the handle arms them again or lets go.
 * Handle and registration point at each other, so whichever side goes first has to clear the
 * other's link under the mutex. The handles share ownership of that mutex, which lets them lock it
 * after the event is gone.
 */
#include "ky/Event.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <vector>

#include "ky/WhenHandle.h"

namespace ky {

struct Event::Registration {
    bool awaited = true;  // the state it waits for; always "set" here
    Task callback;
    TaskQueue* queue = nullptr;        // not owned
    EventWhenHandle* handle = nullptr; // null once detached
    // True while the next change to set must deliver. Delivery clears it, so after set(true),
    // set(false), set(true) the callback was enqueued once unless rearm ran in between.
    bool armed = false;
};

struct Event::Waiter {
    bool released = false;
};

struct Event::State {
    // Shared with the handles, which may outlive the event.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    bool value = false;
    // Has to be a list: handles keep iterators, which must survive the insertion and removal of
    // other entries.
    std::list<Registration> registrations;  // registration order
    std::vector<Waiter*> waiters;           // threads blocked in wait
    std::condition_variable waitersWake;
};

class Event::EventWhenHandle final : public WhenHandle {
public:
    EventWhenHandle(State* event, std::shared_ptr<std::mutex> mutex, std::list<Registration>::iterator registration)
        : event(event), mutex(std::move(mutex)), registration(registration) {}

    ~EventWhenHandle() override {
        // Declared before the lock, so it is destroyed after the unlock. The mutex is not
        // recursive, and a callback whose destructor touches another handle of this event would
        // otherwise deadlock.
        Task doomed;
        std::lock_guard<std::mutex> lock(*mutex);
        if (event && attached) {
            doomed = std::move(registration->callback);
            event->registrations.erase(registration);
        }
    }

    void rearm() override {
        std::lock_guard<std::mutex> lock(*mutex);
        if (!event || !attached || registration->armed)
            return;
        // When already set, this delivers at once and stays unarmed, so the pass in set does not
        // deliver the same arming twice.
        if (event->value == registration->awaited)
            registration->queue->enqueue(registration->callback);
        else
            registration->armed = true;
    }

    void detach() override {
        Task doomed;
        std::lock_guard<std::mutex> lock(*mutex);
        if (!event || !attached)
            return;
        if (registration->armed) {
            registration->handle = nullptr;  // delivered once more, then discarded
        } else {
            doomed = std::move(registration->callback);
            event->registrations.erase(registration);
        }
        attached = false;
    }

    State* event;  // null once the event is gone
    std::shared_ptr<std::mutex> mutex;
    std::list<Registration>::iterator registration;  // valid while attached
    // Once false, the event's destructor no longer reaches this handle to clear `event`, and
    // `registration` may be erased. Test this before following either.
    bool attached = true;
};

Event::Event(bool initialState) : state(std::make_unique<State>()) {
    state->value = initialState;
}

Event::~Event() {
    std::list<Registration> doomed;
    // Surviving handles are cut off under the lock by clearing their event pointer; their later
    // calls then see null and return before using the iterator.
    std::shared_ptr<std::mutex> mutex = state->mutex;
    {
        std::lock_guard<std::mutex> lock(*mutex);
        for (Registration& r : state->registrations) {
            if (r.handle)
                r.handle->event = nullptr;
        }
        doomed.swap(state->registrations);
    }
    // Callbacks are destroyed outside the lock: their destructors may touch a
    // surviving handle.
}

void Event::set(bool value) {
    std::lock_guard<std::mutex> lock(*state->mutex);
    if (value == state->value)
        return;
    state->value = value;
    for (auto it = state->registrations.begin(); it != state->registrations.end();) {
        Registration& r = *it;
        if (!r.armed || r.awaited != value) {
            ++it;
            continue;
        }
        if (r.handle) {
            r.queue->enqueue(r.callback);
            r.armed = false;
            ++it;
        } else {
            // A detached registration gets its last delivery here and is erased. erase returns the
            // next entry, so the loop must not advance as well.
            r.queue->enqueue(std::move(r.callback));
            it = state->registrations.erase(it);
        }
    }
    if (value && !state->waiters.empty()) {
        // The flag, not the event's value, is what lets a waiter go: with set(true) followed at
        // once by set(false), it wakes to find the value false but still returns. Clearing the
        // list in the same locked section matters because each Waiter lives on the stack of its
        // thread and vanishes when wait returns.
        for (Waiter* w : state->waiters)
            w->released = true;
        state->waiters.clear();
        state->waitersWake.notify_all();
    }
}

std::unique_ptr<WhenHandle> Event::whenSet(Task callback, TaskQueue& queue) {
    std::lock_guard<std::mutex> lock(*state->mutex);
    auto it = state->registrations.insert(state->registrations.end(), Registration{});
    it->callback = std::move(callback);
    it->queue = &queue;
    auto handle = std::make_unique<EventWhenHandle>(state.get(), state->mutex, it);
    it->handle = handle.get();
    // Testing and arming under one lock leaves no gap in which a concurrent set could go
    // unnoticed.
    if (state->value == it->awaited)
        queue.enqueue(it->callback);
    else
        it->armed = true;
    return handle;
}

void Event::wait() {
    std::unique_lock<std::mutex> lock(*state->mutex);
    if (state->value)
        return;
    Waiter self;
    state->waiters.push_back(&self);
    state->waitersWake.wait(lock, [&] { return self.released; });
}

}  // namespace ky

// SimHandleImpl: what every handle implementation shares: its place in the
// game server's list of live handles, the server it belongs to, how it lets
// go of its entity, and the call pattern by which an operation runs on
// "SimThread" while its caller waits.
//
// Life of a handle:
//   1. Made on "SimThread" by the game server's script-facing operations,
//      with the server's mutex held: linked at the tail of the server's
//      handle list, holding a reference to its entity. The maker hands out
//      the first reference.
//   2. Shared by any number of holders (a ky::Ref each).
//   3. Detached, whichever comes first: its last reference goes (destroy
//      runs detach, then frees it), or the sim shuts down or the server goes
//      (GameServerImpl::detachAllHandles). Detaching unlinks it under the
//      server's mutex, nulls its server and lets go of the entity: a
//      planet's on the detaching thread, every other kind's on "SimThread",
//      so that an army, player, unit, effect or brain whose last reference
//      the handle held dies there.
//
// A detached handle never touches the sim or the server again: its "waits"
// operations return at once with the empty answer.
//
// Threads: the server pointer is read on any thread (atomic); it and the
// list link change only under the server's mutex. The entity reference is
// read on "SimThread" by the tasks and changed only under the server's
// mutex, by detach; a caller holds a reference while its task runs, so a
// handle is never freed under its own task.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "ky/Counted.h"
#include "ky/DListItem.h"
#include "ky/Event.h"
#include "ky/Ref.h"

class GameServerImpl;
class Sim;

// The profiler scope (and probe zone) under which "SimThread" runs every
// task of the scripts. The profiler keys scopes by address: use this one.
inline constexpr const char* kScenarioScope = "scenario";

// Sets a waiter's event however a task leaves it: a task that throws is
// logged and dropped by its worker, and its caller must not wait for ever.
struct SetEventOnExit {
    ky::Event& event;
    ~SetEventOnExit() { event.set(true); }
};

class SimHandleImpl : public ky::DListItem<SimHandleImpl> {
public:
    // Unlinks without any lock: a handle still linked here was never
    // detached, which only a server teardown that detached it first allows.
    virtual ~SimHandleImpl();
    SimHandleImpl(const SimHandleImpl&) = delete;
    SimHandleImpl& operator=(const SimHandleImpl&) = delete;

    // Lets go of the entity and leaves the server's list; harmless once
    // detached. Takes the server's mutex.
    void detach();
    // The same with the server's mutex held; the entity reference comes back
    // to the caller, who releases it once the mutex is free, on a thread the
    // entity may die on.
    ky::Ref<ky::Counted> detachLocked();

    bool isAttached() const { return server_.load(std::memory_order_acquire) != nullptr; }

protected:
    // With the server's mutex held: links at the tail of the server's list.
    explicit SimHandleImpl(GameServerImpl* server);

    // The entity reference, handed out and cleared at detach.
    virtual ky::Ref<ky::Counted> takeEntity() = 0;
    // Whether the entity must die on "SimThread" (all kinds but planets).
    virtual bool releasesOnSim() const { return true; }

    // The synchronous call pattern: opens the caller's probe zone `zone`,
    // posts `work` to "SimThread", where it runs under the profiler scope and
    // probe zone `scope` (kScenarioScope unless an operation names its own)
    // with the sim, and waits. `work` runs only while the handle is still
    // attached and the sim exists; false when it did not run. Fatal on
    // "SimThread". `operation` names the call in the fatal message.
    bool callOnSim(uint32_t zone, const char* operation, const char* scope, const std::function<void(Sim&)>& work);

    GameServerImpl* server() const { return server_.load(std::memory_order_acquire); }

    // Sets `slot` to `self` unless it already holds it: the handle field of
    // every getInfo record.
    template <class I> static void assignHandle(ky::Ref<I>& slot, I* self)
    {
        if (slot.get() != self)
            slot = self;
    }

private:
    std::atomic<GameServerImpl*> server_;
};

// The destroy slot of every kind: a handle whose last reference goes
// detaches first, then is freed.
template <class Interface>
class SimHandleBase : public Interface, public SimHandleImpl {
protected:
    explicit SimHandleBase(GameServerImpl* server) : SimHandleImpl(server) {}
    void destroy() override
    {
        detach();
        delete this;
    }
};

#include "server/handles/SimHandleImpl.h"

#include <mutex>

#include "ky/Event.h"
#include "ky/Probe.h"
#include "server/game/GameServerImpl.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/WorkerThread.h"

namespace {


}  // namespace

SimHandleImpl::SimHandleImpl(GameServerImpl* server) : server_(server)
{
    insertBefore(&server->handles());
}

SimHandleImpl::~SimHandleImpl() { unlink(); }

ky::Ref<ky::Counted> SimHandleImpl::detachLocked()
{
    GameServerImpl* s = server();
    if (!s)
        return {};
    unlink();
    server_.store(nullptr, std::memory_order_release);
    ky::Ref<ky::Counted> entity = takeEntity();
    // On "SimThread" (the sim's shutdown) and once it has stopped (the
    // server's teardown) the caller lets go right here.
    if (entity && releasesOnSim() && !s->onSimThread() && !s->simThreadStopped()) {
        // The task's reference is the one that may be the last: it goes
        // when the worker destroys the task, after the scope closed.
        vorl::Profiler* profiler = &s->simProfiler();
        s->simThread().enqueue([entity, profiler] { vorl::ProfileScope scope(*profiler, kScenarioScope); });
    }
    return entity;
}

void SimHandleImpl::detach()
{
    ky::Ref<ky::Counted> entity;
    GameServerImpl* s = server();
    if (!s)
        return;
    std::lock_guard<std::mutex> guard(s->mutex());
    entity = detachLocked();
    // A planet goes here, on the detaching thread; the other kinds' last
    // reference is the posted task's.
}

bool SimHandleImpl::callOnSim(uint32_t zone, const char* operation, const char* scope,
                              const std::function<void(Sim&)>& work)
{
    probe::ScopedZone callerZone(zone);
    GameServerImpl* s = server();
    if (!s)
        return false;
    s->checkNotOnSimThread(operation);
    static const uint32_t scenarioZone = probe::registerZoneName(kScenarioScope);
    ky::Event done;
    bool ran = false;
    {
        std::lock_guard<std::mutex> guard(s->mutex());
        if (!isAttached())
            return false;
        s->simThread().enqueue([this, s, scope, &work, &done, &ran] {
            vorl::ProfileScope profile(s->simProfiler(), scope);
            probe::ScopedZone simZone(scenarioZone);
            SetEventOnExit set{done};
            // Detached meanwhile (the sim shut down between the post and now).
            if (!isAttached() || !s->sim())
                return;
            work(*s->sim());
            ran = true;
        });
    }
    done.wait();
    return ran;
}

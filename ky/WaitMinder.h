// ky::WaitMinder: the real alarm clock, and the service that waits on
// operating-system readiness sources.
#pragma once

#include <memory>

#include "ky/AlarmClock.h"

namespace ky {

class WhenHandle;

// One thread, named "WindowsWaitMinder", does all the waiting: it delivers
// alarms (timed by the tick counter, ky/Ticks.h) and readiness of file
// descriptors by enqueuing copies of the registered callbacks on the queues
// named at registration. The platform makes one and hands it out as its alarm
// clock and wait service.
//
// A descriptor counts as signalled while poll reports it readable or in error
// or hang-up (POLLIN, POLLPRI, POLLERR, POLLHUP). eventfd, pidfd and inotify
// descriptors are level-triggered: a registrant must consume or disarm its
// source before re-arming, or it is delivered again at once. A descriptor that
// is closed while its registration is armed makes the wait fail, which is
// fatal; close it only after the handle has been destroyed.
class WaitMinder : public AlarmClock {
public:
    static std::unique_ptr<WaitMinder> create();

    // Destroying the minder while another thread is inside sync is fatal.
    ~WaitMinder() override;

    // Enqueues callback when fd becomes signalled. fd is not owned: the caller
    // keeps it open while the registration is armed. A non-persistent
    // registration is delivered once per arming; a persistent one on every
    // wait that finds fd signalled, and stays armed. Destroying the returned
    // handle blocks until the wait thread no longer watches fd (so the caller
    // may close it afterwards), and must therefore not happen on that thread.
    // Fatal once destruction of the minder has begun.
    virtual std::unique_ptr<WhenHandle> whenSignaled(int fd, Task callback, TaskQueue& queue, bool persistent) = 0;

    // Also returns only after a wait has found none of the registered
    // descriptors signalled. Fatal once destruction has begun.
    void sync() override = 0;
};

}  // namespace ky

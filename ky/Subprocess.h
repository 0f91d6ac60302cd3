// ky::Subprocess: the owner's view of one child process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace ky {

class TaskQueue;
class WhenHandle;

// Made by ky::SubprocessLauncher::start. Any thread may call it. Every
// operation except detach and destruction is fatal after detach.
//
// Exit codes: the child's exit status (0 to 255) when it exited normally;
// -1 when it was killed by a signal (kill included) or its status could not
// be read.
class Subprocess {
public:
    // Kills and reaps a child that is still running, unless detached.
    virtual ~Subprocess();
    // True once the child has exited and been reaped.
    virtual bool status() = 0;
    // Enqueues callback(exitCode) on queue once the child is reaped, at once
    // when it already is.
    virtual std::unique_ptr<WhenHandle> whenExited(std::function<void(std::int32_t)> callback, TaskQueue& queue) = 0;
    // Blocks until the child is reaped; returns its exit code.
    virtual std::int32_t wait() = 0;
    // Sends SIGKILL unless already reaped; does not wait (the exit code becomes -1).
    virtual void kill() = 0;
    // Lets the child run on its own: it is still reaped when it exits, but
    // neither this object nor the launcher will kill it. A second call does nothing.
    virtual void detach() = 0;
};

}  // namespace ky

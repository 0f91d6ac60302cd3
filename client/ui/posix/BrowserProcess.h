// The interface's browser as a child process with its DevTools pipe, and the
// sealed memory files its views draw into. The platform half of the Chromium
// back end: fork and exec through posix_spawn, a socket pair on the child's
// descriptors 3 and 4, a pidfd for its end, memfd segments.
//
// Threads: a reader thread ("UIKitPipe") splits what the browser writes into
// messages and only queues them, with the child's end last; everything else
// is called from one thread, the main thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ky/Json.h"

namespace client::chromium {

// One message from the browser, parsed on the reader thread; `error` names
// text that did not parse (the message is then null).
struct Incoming {
    ky::Json message;
    std::string error;
};

class BrowserProcess {
public:
    // Starts `program` with `arguments` (argv after the program itself) in a
    // process group of its own; its standard output and error go to the
    // machine's null device unless `showOutput`. Null, with `error` set, when
    // it cannot be started.
    static std::unique_ptr<BrowserProcess> start(const std::string& program, const std::vector<std::string>& arguments,
                                                 bool showOutput, std::string& error);
    // Kills the browser and every process of its group, then reaps it.
    ~BrowserProcess();
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;

    // One message (the protocol's NUL terminator is added). False when the
    // pipe is gone or the browser took none of it within `timeoutMs`.
    bool send(const std::string& message, int32_t timeoutMs);

    // Moves every queued message into `out`; true once the browser has ended
    // (its pipe closed or its process exited), after the last of its
    // messages.
    bool take(std::deque<Incoming>& out);
    // Until something is queued or `timeoutMs` pass; true when something is.
    bool wait(int32_t timeoutMs);
    // The child's exit code once it ended: its status, or -1 for a signal.
    int32_t exitCode() const;
    int32_t pid() const { return childPid; }

private:
    BrowserProcess() = default;
    void readLoop();

    int32_t childPid = 0;
    int pipeFd = -1;   // our end of the socket pair
    int pidFd = -1;    // the child's end is readable on it
    int wakeFd = -1;   // an eventfd that stops the reader
    std::thread reader;

    mutable std::mutex lock;
    std::condition_variable arrived;
    std::deque<Incoming> inbox;  // under lock
    bool ended = false;          // under lock
    int32_t status = 0;          // under lock, once ended
    bool reaped = false;         // under lock
};

// Whether the process runs with the root user's rights (the browser's sandbox
// refuses to start then).
bool runningAsRoot();
// Whether `path` names a file this process may execute.
bool isExecutable(const std::string& path);

// A sealed memory file of `size` bytes (its size can never change); its
// descriptor, or 0 with `error` the system's error number.
int32_t createSegment(const std::string& name, uint64_t size, int32_t& error);
// The segment's size in bytes; 0 when the handle names none.
uint64_t segmentSize(int32_t handle);
// A shared mapping of the whole segment; null on failure.
void* mapSegment(int32_t handle, uint64_t size, bool writable);
void unmapSegment(void* view, uint64_t size);
void closeSegment(int32_t handle);

}  // namespace client::chromium

// Bounds on hangs, for tests whose failure would otherwise be a thread that
// never wakes: the test fails after kHangBound instead of sitting until the
// suite's time-out. The bound is no timed assertion: nothing that works comes
// anywhere near it, on any machine or under any sanitizer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kytest {

// Well below the 120 s each test gets.
inline constexpr std::chrono::seconds kHangBound{60};

// A flag one thread sets and another waits for, with a bound.
class Flag {
public:
    void set()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            isSet = true;
        }
        wake.notify_all();
    }
    // False when the bound passed first.
    bool waitFor(std::chrono::seconds bound = kHangBound)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return wake.wait_for(lock, bound, [this] { return isSet; });
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool isSet = false;
};

// A thread whose join gives up after the bound. A body that never returns is
// then left running, detached: it must hold what it uses by shared pointer.
class BoundedThread {
public:
    explicit BoundedThread(std::function<void()> body)
        : done(std::make_shared<Flag>()), thread([body = std::move(body), done = done] {
              body();
              done->set();
          })
    {
    }
    ~BoundedThread() { joinWithin(); }
    BoundedThread(const BoundedThread&) = delete;
    BoundedThread& operator=(const BoundedThread&) = delete;

    // True once the body has returned and the thread is joined.
    bool joinWithin(std::chrono::seconds bound = kHangBound)
    {
        if (!thread.joinable())
            return finished;
        finished = done->waitFor(bound);
        if (finished)
            thread.join();
        else
            thread.detach();
        return finished;
    }

private:
    std::shared_ptr<Flag> done;
    std::thread thread;
    bool finished = false;
};

}  // namespace kytest

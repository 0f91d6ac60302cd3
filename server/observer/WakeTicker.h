// WakeTicker: wakes a test client's waits at a fixed interval while it
// lives, so that a wait whose condition counts quiet wakes (a stream that
// stopped sending) or follows the clock looks again even when nothing
// arrives.
//
// Threads: a thread of its own, started last in the constructor and joined
// by the destructor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/testing/TestClient.h"

class WakeTicker {
public:
    WakeTicker(servertest::TestClient& client, std::chrono::milliseconds interval)
        : thread([this, &client, interval] {
              std::unique_lock<std::mutex> lock(mutex);
              while (!stopped) {
                  stop.wait_for(lock, interval, [this] { return stopped; });
                  lock.unlock();
                  client.wake();
                  lock.lock();
              }
          })
    {
    }
    ~WakeTicker()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            stopped = true;
        }
        stop.notify_all();
        thread.join();
    }
    WakeTicker(const WakeTicker&) = delete;
    WakeTicker& operator=(const WakeTicker&) = delete;

private:
    std::mutex mutex;
    std::condition_variable stop;
    bool stopped = false;
    std::thread thread;  // last: it starts once the rest exists
};

// Small helpers shared by the thread tests.
#pragma once

#include <condition_variable>
#include <mutex>

namespace vorl::test {

// A one-shot gate: tasks block in wait() until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mutex);
        isOpen = true;
        changed.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return isOpen; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool isOpen = false;
};

}  // namespace vorl::test

// Helpers shared by the networking tests: a task queue the test thread
// drains, a log capture, and loopback endpoints.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ky/LogSink.h"
#include "ky/TaskQueue.h"

namespace nettest {

constexpr uint32_t kLoopback = 0x7f000001;

// Tasks wait here until the test runs them on its own thread.
class TestQueue : public ky::TaskQueue {
public:
    void enqueue(ky::Task task) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        tasks.push_back(std::move(task));
        changed.notify_all();
    }

    size_t pending()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return tasks.size();
    }

    // Runs what is queued now; returns how many ran.
    size_t runPending()
    {
        std::deque<ky::Task> batch;
        {
            std::lock_guard<std::mutex> guard(mutex);
            batch.swap(tasks);
        }
        for (auto& t : batch)
            t();
        return batch.size();
    }

    // Blocks until a task is queued, then runs one. The bound only keeps a
    // broken build from hanging the suite; nothing is timed.
    bool runOne()
    {
        ky::Task task;
        {
            std::unique_lock<std::mutex> guard(mutex);
            if (!changed.wait_for(guard, std::chrono::seconds(60), [&] { return !tasks.empty(); }))
                return false;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        task();
        return true;
    }

    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex);
        tasks.clear();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<ky::Task> tasks;
};

// Collects every log line while it lives.
class LogCapture : public ky::LogSink {
public:
    ~LogCapture() override { detach(); }
    void write(const std::string& line) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return std::move(lines);
    }
    // Lines that contain the text.
    std::vector<std::string> matching(const std::string& text)
    {
        std::vector<std::string> out;
        std::lock_guard<std::mutex> guard(mutex);
        for (auto& l : lines)
            if (l.find(text) != std::string::npos)
                out.push_back(l);
        return out;
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

}  // namespace nettest

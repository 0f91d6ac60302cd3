// Every line logged while it lives, from any thread: looked up by a piece of
// text.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ky/LogSink.h"

// Stores each line under a mutex, and readers take the same lock; contains() leaves locking to
// count(), as std::mutex cannot be locked twice by one thread. A line counts once however often it
// holds the text.
class ClientLogCapture : public ky::LogSink {
public:
    // Detached here, while the mutex and the lines still exist.
    ~ClientLogCapture() override { detach(); }
    void write(const std::string& line) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(line);
    }
    bool contains(const std::string& text) { return count(text) > 0; }
    size_t count(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(mutex);
        size_t n = 0;
        for (const std::string& l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return lines;
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

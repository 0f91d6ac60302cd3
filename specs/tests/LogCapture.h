// A log sink for tests: collects every line logged while it lives, from any
// thread. Shared by the content library's tests and the sim's.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ky/LogSink.h"

namespace spectest {

class LogCapture : public ky::LogSink {
public:
    ~LogCapture() override { detach(); }
    void write(const std::string& line) override
    {
        std::lock_guard<std::mutex> g(mutex);
        lines.push_back(line);
    }
    // Lines holding `text`.
    int count(const std::string& text) const
    {
        std::lock_guard<std::mutex> g(mutex);
        int n = 0;
        for (const std::string& l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
    bool contains(const std::string& text) const { return count(text) > 0; }
    void clear()
    {
        std::lock_guard<std::mutex> g(mutex);
        lines.clear();
    }
    std::vector<std::string> all() const
    {
        std::lock_guard<std::mutex> g(mutex);
        return lines;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

}  // namespace spectest

// Support of the sim tests: a capture of the lines logged.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ky/LogSink.h"

namespace simtest {

class LogCapture : public ky::LogSink {
public:
    ~LogCapture() override { detach(); }
    void write(const std::string& line) override
    {
        std::lock_guard<std::mutex> g(mutex);
        lines.push_back(line);
    }
    int count(const std::string& text) const
    {
        std::lock_guard<std::mutex> g(mutex);
        int n = 0;
        for (const std::string& l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mutex);
        lines.clear();
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

}  // namespace simtest

// Every line logged while it lives, from any thread, for the game server's
// test fixtures: looked up by a piece of text, and waited for (the wait is
// bounded only against a hung build; nothing is timed).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ky/LogSink.h"

class ServerLogCapture : public ky::LogSink {
public:
    ~ServerLogCapture() override { detach(); }
    void write(const std::string& line) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(line);
        changed.notify_all();
    }
    bool contains(const std::string& text) { return count(text) > 0; }
    size_t count(const std::string& text) { return matching(text).size(); }
    std::vector<std::string> matching(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos)
                out.push_back(l);
        return out;
    }
    bool waitFor(const std::string& text)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const std::string& l : lines)
                if (l.find(text) != std::string::npos)
                    return true;
            return false;
        });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
};

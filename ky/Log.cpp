#include "ky/Log.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

#include "ky/CriticalSection.h"
#include "ky/LogSink.h"
#include "ky/PlatformDetail.h"

namespace ky {

std::atomic<int32_t> logThreshold{5};

namespace {

const char* const kLevelLabels[] = {" TEST ", " ERROR ", " WARN ", " INFO ", " DEBUG ", " TRACE ", " MAX "};

}  // namespace

// Created on first use (at the latest during static initialisation, below) and
// never destroyed, so that logging works until the process ends.
struct LogState {
    CriticalSection lock;
    std::vector<LogSink*> sinks;  // registration order
    LogSinkMemory* memory = nullptr;
    bool backlogOn = false;

    static LogState& get()
    {
        static LogState* state = [] {
            auto* s = new LogState;
            s->memory = new LogSinkMemory(LogSink::Internal{}, 1);
            s->memory->registered = true;
            s->sinks.push_back(s->memory);
            return s;
        }();
        return *state;
    }
};

namespace {

[[maybe_unused]] const bool kLogStateReady = (LogState::get(), true);

}  // namespace

void deliverLogLine(const std::string& line)
{
    LogState& st = LogState::get();
    CriticalSectionLock lock(st.lock);
    // By index: a sink's write may log or register, which may grow the list.
    for (size_t i = 0; i < st.sinks.size(); ++i) {
        LogSink* sink = st.sinks[i];
        if (!sink->backlog.empty()) {
            // Taken out first: a sink still under construction puts them back.
            std::deque<std::string> pending;
            pending.swap(sink->backlog);
            for (const std::string& old : pending)
                sink->write(old);
        }
        sink->write(line);
    }
}

LogPrinter::LogPrinter(int32_t level)
{
    if (level >= logThreshold.load(std::memory_order_relaxed))
        return;
    static const uint32_t firstTick = detail::tickCountMs();
    char timeText[32];
    if (detail::formatLocalTime(timeText, sizeof timeText, "%H:%M:%S")) {
        char stamp[64];
        long ms = long((detail::tickCountMs() - firstTick) % 1000);
        snprintf(stamp, sizeof stamp, "[%s.%03ld]", timeText, ms);
        out << stamp;
    } else {
        out << "timeNow failed";
    }
    if (level >= LOG_Test && level <= LOG_Max)
        out << kLevelLabels[level];
    else
        out << ' ' << level << ' ';
}

LogPrinter::~LogPrinter()
{
    std::string line = std::move(out).str();
    if (line.empty() || line.back() != '\n')
        line += '\n';
    deliverLogLine(line);
}

std::string currentDateTimeString()
{
    char text[64];
    if (!detail::formatLocalTime(text, sizeof text, "%Y-%m-%d %H:%M:%S"))
        return std::string();
    return text;
}

LogSink::LogSink()
{
    LogState& st = LogState::get();
    CriticalSectionLock lock(st.lock);
    st.sinks.push_back(this);
    registered = true;
    if (st.backlogOn)
        backlog.assign(st.memory->lines.begin(), st.memory->lines.end());
}

LogSink::LogSink(Internal) {}

void LogSink::write(const std::string& line) { backlog.push_back(line); }

LogSink::~LogSink() { detach(); }

void LogSink::detach()
{
    LogState& st = LogState::get();
    CriticalSectionLock lock(st.lock);
    if (!registered)
        return;
    registered = false;
    st.sinks.erase(std::remove(st.sinks.begin(), st.sinks.end(), this), st.sinks.end());
    backlog.clear();
}

LogSinkStream::LogSinkStream(std::ostream& o) : out(&o) {}

LogSinkStream::~LogSinkStream() { detach(); }

void LogSinkStream::write(const std::string& line)
{
    *out << line;
    out->flush();
}

LogSinkDebugger::LogSinkDebugger(bool alwaysToStderr) : enabled(alwaysToStderr || detail::debuggerAttached()) {}

LogSinkDebugger::~LogSinkDebugger() { detach(); }

void LogSinkDebugger::write(const std::string& line)
{
    if (enabled) {
        fwrite(line.data(), 1, line.size(), stderr);
        fflush(stderr);
    }
}

LogSinkMemory::LogSinkMemory(uint64_t cap) : capacity(cap) {}

LogSinkMemory::LogSinkMemory(Internal tag, uint64_t cap) : LogSink(tag), capacity(cap) {}

LogSinkMemory::~LogSinkMemory() { detach(); }

void LogSinkMemory::write(const std::string& line)
{
    if (capacity != 0)
        while (!lines.empty() && lines.size() >= capacity)
            lines.pop_front();
    lines.push_back(line);
}

std::deque<std::string> LogSinkMemory::copyLines() const
{
    CriticalSectionLock lock(LogState::get().lock);
    return lines;
}

uint64_t LogSinkMemory::getCapacity() const
{
    CriticalSectionLock lock(LogState::get().lock);
    return capacity;
}

void setLogBacklogLines(uint64_t n)
{
    LogState& st = LogState::get();
    CriticalSectionLock lock(st.lock);
    LogSinkMemory& m = *st.memory;
    st.backlogOn = n != 0;
    if (n > 0) {
        if (n < m.capacity && n < m.lines.size())
            while (m.lines.size() > n)
                m.lines.pop_front();
        m.capacity = n;
    } else {
        if (m.capacity > 1 && m.lines.size() > 1)
            while (m.lines.size() > 1)
                m.lines.pop_front();
        m.capacity = 1;
    }
}

}  // namespace ky

// Log sinks: the destinations of log lines. Constructing a sink registers it
// and destroying it unregisters it; a sink must stay alive while registered.
// write() is called under the log lock, one whole line (ending in '\n') at a
// time.
//
// A process-wide memory sink keeps the most recent lines. While the backlog is
// on (ky::setLogBacklogLines with n > 0), a sink registered later first
// receives those lines, oldest first, just before the next line logged.
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <string>

namespace ky {

class LogSink {
public:
    LogSink();
    virtual ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // Every sink overrides this. The base version only runs for a line that
    // another thread logs while this sink is still being constructed: the line
    // waits in the backlog and reaches the finished sink with the next one.
    virtual void write(const std::string& line);

protected:
    // Unregisters now; idempotent. A derived sink calls it first thing in its
    // destructor so that no other thread's line reaches a half-destroyed sink.
    void detach();

    // Builds the process-wide memory sink, which registers itself.
    struct Internal {};
    explicit LogSink(Internal);

private:
    friend struct LogState;
    friend void deliverLogLine(const std::string& line);

    std::deque<std::string> backlog;  // lines still to be written to this sink
    bool registered = false;
};

// Inserts each line into a stream (not owned) and flushes it.
class LogSinkStream : public LogSink {
public:
    explicit LogSinkStream(std::ostream& out);
    ~LogSinkStream() override;
    void write(const std::string& line) override;

private:
    std::ostream* out;
};

// The debugger output: lines go to standard error while a debugger (a tracer
// process) is attached, or always when `alwaysToStderr` is set; else nowhere.
class LogSinkDebugger : public LogSink {
public:
    explicit LogSinkDebugger(bool alwaysToStderr = false);
    ~LogSinkDebugger() override;
    void write(const std::string& line) override;

private:
    bool enabled;
};

// Keeps the last `capacity` lines (0: no limit), oldest first.
class LogSinkMemory : public LogSink {
public:
    explicit LogSinkMemory(uint64_t capacity);
    ~LogSinkMemory() override;
    void write(const std::string& line) override;

    // A copy taken under the log lock.
    std::deque<std::string> copyLines() const;
    uint64_t getCapacity() const;

private:
    friend class LogSink;
    friend struct LogState;
    friend void setLogBacklogLines(uint64_t n);
    LogSinkMemory(Internal tag, uint64_t capacity);

    std::deque<std::string> lines;
    uint64_t capacity;
};

// n > 0: backlog on, the memory sink keeps the newest n lines. n = 0: backlog
// off, the memory sink keeps just the last line.
void setLogBacklogLines(uint64_t n);

}  // namespace ky

// Logging. One statement is one ky::LogPrinter: it collects the text and its
// destruction delivers the finished line to every registered ky::LogSink
// (ky/LogSink.h) under the one log lock, so lines never interleave.
//
//   KY_LOG(Info) << "Listening on port " << port;
//
// The threshold decides only whether a line begins with the time stamp and
// the level label; every statement is delivered either way.
#pragma once

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>

namespace ky {

enum LogLevel : int32_t {
    LOG_Test = 0,
    LOG_Error = 1,
    LOG_Warn = 2,
    LOG_Info = 3,
    LOG_Debug = 4,
    LOG_Trace = 5,
    LOG_Max = 6,
};

// Lines of a level below this carry "[HH:MM:SS.mmm]" and the label. 0..6,
// default 5.
extern std::atomic<int32_t> logThreshold;

class LogPrinter {
public:
    explicit LogPrinter(int32_t level);
    // Delivers the text, with a newline appended unless it already ends in one.
    virtual ~LogPrinter();
    LogPrinter(const LogPrinter&) = delete;
    LogPrinter& operator=(const LogPrinter&) = delete;

    std::ostream& stream() { return out; }

private:
    std::ostringstream out;
};

// Local date and time, "2026-12-16 21:08:56".
std::string currentDateTimeString();

}  // namespace ky

#define KY_LOG(level) ::ky::LogPrinter(::ky::LOG_##level).stream()

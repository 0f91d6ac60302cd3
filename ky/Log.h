// Logging. One statement is one ky::LogPrinter: it collects the text and its
// destruction delivers the finished line to every registered ky::LogSink
// (ky/LogSink.h) under the one log lock, so lines never interleave.
//
//   KY_LOG(Info) << "Listening on port " << port;
//
// The threshold decides only whether a line begins with the time stamp and
// the level label; every statement is delivered either way.
//
// Text that a peer, a script or a file supplied goes through ky::escaped, so
// that a newline in a login name cannot write a line of its own:
//
//   KY_LOG(Info) << address << ": login from " << ky::escaped(loginName);
//
// Whatever a statement holds, the printer writes the other control
// characters (escape sequences, NUL, carriage returns) as \xNN, so no line
// can steer the operator's terminal; tabs and the statement's own line
// breaks stay.
//
// A statement that hostile input may repeat without end is limited. Inside a
// ky::LogFloodScope (a spec load and all it loads, a peer's command) each
// KY_LOG_FLOOD or KY_LOG_LIMITED statement counts afresh: its first
// kLimitedLogLines lines are written, and the scope's end says how many more
// there were. Outside every scope a KY_LOG_FLOOD statement is an ordinary
// one (a reader called on its own, as tests do), while a KY_LOG_LIMITED one
// (a peer's messages, which no scope holds) counts for the process: its
// first kLimitedLogLines lines, then only the 100th, the 1000th and so on,
// each with its count.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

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

// The count of one KY_LOG_LIMITED statement's lines, process-wide.
struct LogLimit {
    std::atomic<uint64_t> lines{0};
};

// Lines of one limited statement written before only every tenfold count is.
constexpr uint64_t kLimitedLogLines = 10;

// While one lives on a thread, the KY_LOG_LIMITED statements the thread
// runs count within it instead of for the process; its end writes, for each
// statement cut short, one line at that statement's level: "[N more lines
// like \"<the last one written>\" were not logged]". Scopes nest as one:
// the outermost counts.
class LogFloodScope {
public:
    LogFloodScope();
    ~LogFloodScope();
    LogFloodScope(const LogFloodScope&) = delete;
    LogFloodScope& operator=(const LogFloodScope&) = delete;
};

class LogPrinter {
public:
    explicit LogPrinter(int32_t level);
    // One line of a limited statement: written (with its count from the
    // kLimitedLogLines-th on) or, when `limit` says so, not at all. With
    // `scopedOnly`, a line outside every flood scope is an ordinary one.
    LogPrinter(int32_t level, LogLimit& limit, bool scopedOnly = false);
    // Delivers the text, with a newline appended unless it already ends in one.
    virtual ~LogPrinter();
    LogPrinter(const LogPrinter&) = delete;
    LogPrinter& operator=(const LogPrinter&) = delete;

    std::ostream& stream() { return out; }

private:
    std::ostringstream out;
    uint64_t repeats = 0;  // a limited line's count, 0 for every other line
    bool dropped = false;  // a limited line past its allowance: nothing is delivered
    int32_t floodSite = -1;  // within a flood scope: its record of this statement, kept up to date
    size_t textStart = 0;    // where the statement's text begins, after the stamp and label
};

// For a log line: `text` with every control character written as \n, \r,
// \t or \xNN (C1 controls as \u00NN); the rest, UTF-8 included, unchanged.
struct Escaped {
    std::string_view text;
};
inline Escaped escaped(std::string_view text) { return Escaped{text}; }
// A ky::StringRange (or anything else with view()) as well.
template <class Range, class = decltype(std::declval<const Range&>().view())>
Escaped escaped(const Range& text)
{
    return Escaped{text.view()};
}
std::ostream& operator<<(std::ostream& out, Escaped text);
// The same as a string.
std::string escapedText(std::string_view text);

// Local date and time, "2026-12-16 21:08:56".
std::string currentDateTimeString();

}  // namespace ky

#define KY_LOG(level) ::ky::LogPrinter(::ky::LOG_##level).stream()
// Each expansion counts its own lines (the lambda's static is its own).
#define KY_LOG_LIMITED(level)                                                   \
    ::ky::LogPrinter(::ky::LOG_##level, []() -> ::ky::LogLimit& {              \
        static ::ky::LogLimit kyLogLimit;                                      \
        return kyLogLimit;                                                     \
    }())                                                                       \
        .stream()
#define KY_LOG_FLOOD(level)                                                     \
    ::ky::LogPrinter(                                                          \
        ::ky::LOG_##level,                                                     \
        []() -> ::ky::LogLimit& {                                              \
            static ::ky::LogLimit kyLogLimit;                                  \
            return kyLogLimit;                                                 \
        }(),                                                                   \
        true)                                                                  \
        .stream()

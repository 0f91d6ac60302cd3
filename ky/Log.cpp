/*
 * Builds log lines and hands them to the registered sinks. A LogPrinter writes a time stamp and
 * level label when constructed, collects the statement's inserts, and in its destructor cleans the
 * line and passes it to deliverLogLine. The sink list, the sinks' backlogs and the memory sink's
 * lines share one lock in LogState, while the flood-scope counts are thread-local and need none. A
 * new sink is registered by its base constructor, so lines arriving before its own write exists
 * are parked in its backlog and written ahead of the next line.
 */
#include "ky/Log.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

#include "ky/CriticalSection.h"
#include "ky/LogSink.h"
#include "ky/PlatformDetail.h"

namespace ky {

// An exclusive bound: at 5, levels 0 to 4 get a stamp and label and 5 does not.
std::atomic<int32_t> logThreshold{5};

namespace {

// Indexed directly by level, so the order must follow the level numbers.
const char* const kLevelLabels[] = {" TEST ", " ERROR ", " WARN ", " INFO ", " DEBUG ", " TRACE ", " MAX "};

}  // namespace

// Created on first use (at the latest during static initialisation, below) and
// never destroyed, so that logging works until the process ends.
struct LogState {
    CriticalSection lock;
    // Not owned: a sink adds itself in its constructor and leaves through detach().
    std::vector<LogSink*> sinks;  // registration order
    LogSinkMemory* memory = nullptr;
    // Read only when a sink registers, so switching it on gives nothing to sinks already in the
    // list.
    bool backlogOn = false;

    static LogState& get()
    {
        static LogState* state = [] {
            auto* s = new LogState;
            // The Internal constructor skips registration. The ordinary one would call
            // LogState::get() again while this static is still being initialised.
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
    // Held across the sinks' writes, which keeps lines whole and in the same order for them; a
    // write that logs enters the section again on the same thread.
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

namespace {

// Written lines of a limited statement: the first kLimitedLogLines, then
// each power of ten.
bool writesLimitedLine(uint64_t n)
{
    // Zero also ends here; the loop below would never finish on it. Past the limit, 1000 reduces
    // to 1 and is written, 3000 reduces to 3 and is not.
    if (n <= kLimitedLogLines)
        return true;
    while (n % 10 == 0)
        n /= 10;
    return n == 1;
}

bool isControl(uint8_t b) { return b < 0x20 || b == 0x7f; }

void appendEscaped(std::string& out, uint8_t b)
{
    static const char kHex[] = "0123456789abcdef";
    switch (b) {
    case '\n':
        out += "\\n";
        break;
    case '\r':
        out += "\\r";
        break;
    case '\t':
        out += "\\t";
        break;
    default:
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
}

// C1 controls (U+0080 to U+009F) in UTF-8: 0xC2 then 0x80..0x9F. Some
// terminals take U+009B for the start of an escape sequence.
bool isC1At(std::string_view text, size_t i)
{
    return uint8_t(text[i]) == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) >= 0x80 &&
           uint8_t(text[i + 1]) <= 0x9F;
}

void appendC1(std::string& out, uint8_t second)
{
    static const char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out += kHex[second >> 4];
    out += kHex[second & 15];
}

// The printer's own pass over a finished statement: control characters
// other than tabs and line breaks become \xNN, whatever wrote them.
void neutraliseControls(std::string& line)
{
    // Looks first, so that a line with nothing to replace is neither copied nor reallocated. A
    // carriage return counts as a control here.
    bool any = false;
    for (size_t i = 0; i < line.size() && !any; ++i) {
        const uint8_t b = uint8_t(line[i]);
        any = (isControl(b) && b != '\n' && b != '\t') || isC1At(line, i);
    }
    if (!any)
        return;
    std::string out;
    out.reserve(line.size() + 16);
    for (size_t i = 0; i < line.size(); ++i) {
        const uint8_t b = uint8_t(line[i]);
        if (isC1At(line, i))
            appendC1(out, uint8_t(line[++i]));
        else if (isControl(b) && b != '\n' && b != '\t')
            appendEscaped(out, b);
        else
            out += char(b);
    }
    line.swap(out);
}

}  // namespace

// Unlike the printer's pass, this also escapes tabs and line breaks, so the inserted text stays on
// one line.
std::string escapedText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t b = uint8_t(text[i]);
        if (isC1At(text, i))
            appendC1(out, uint8_t(text[++i]));
        else if (isControl(b))
            appendEscaped(out, b);
        else
            out += char(b);
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, Escaped text)
{
    for (size_t i = 0; i < text.text.size(); ++i) {
        const uint8_t b = uint8_t(text.text[i]);
        if (isControl(b) || isC1At(text.text, i))
            return out << escapedText(text.text);
    }
    return out << text.text;
}

namespace {

// The limited statements one flood scope has met, on its thread.
struct FloodSite {
    // The address identifies the statement; it is compared, not read.
    const LogLimit* limit;
    int32_t level;
    // Counts dropped lines too; the scope's summary depends on that.
    uint64_t lines;
    std::string last;  // the last line written, for the scope's summary
};
struct FloodState {
    int depth = 0;
    std::vector<FloodSite> sites;
};
thread_local FloodState tlsFlood;

// What a summary shows of a line: its text without stamp and break, short.
std::string sampleOf(std::string line)
{
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    // Counted in bytes: 157 kept plus three dots makes 160.
    if (line.size() > 160)
        line = line.substr(0, 157) + "...";
    return line;
}

}  // namespace

LogFloodScope::LogFloodScope() { ++tlsFlood.depth; }

LogFloodScope::~LogFloodScope()
{
    // Scopes nest, and only the outermost one reports.
    if (--tlsFlood.depth != 0)
        return;
    std::vector<FloodSite> sites;
    // Emptied before the summaries are logged, so a scope opened by a sink's write cannot change
    // the list being walked.
    sites.swap(tlsFlood.sites);
    for (const FloodSite& site : sites)
        if (site.lines > kLimitedLogLines)
            LogPrinter(site.level).stream() << "[" << site.lines - kLimitedLogLines << " more lines like \""
                                            << site.last << "\" were not logged]";
}

LogPrinter::LogPrinter(int32_t level, LogLimit& limit, bool scopedOnly) : LogPrinter(level)
{
    // Inside a scope the count starts afresh for that scope, and the statement's shared counter
    // does not advance.
    if (tlsFlood.depth > 0) {
        std::vector<FloodSite>& sites = tlsFlood.sites;
        size_t i = 0;
        while (i < sites.size() && sites[i].limit != &limit)
            ++i;
        if (i == sites.size())
            sites.push_back({&limit, level, 0, {}});
        if (++sites[i].lines > kLimitedLogLines) {
            dropped = true;
            out.setstate(std::ios::badbit);
        } else {
            // An index rather than a pointer, because the list may grow while the statement is
            // still being built.
            floodSite = int32_t(i);
        }
        return;
    }
    if (scopedOnly)
        return;
    // Relaxed order is enough: threads only need distinct numbers, and no other data hangs on the
    // counter.
    const uint64_t n = limit.lines.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!writesLimitedLine(n)) {
        dropped = true;
        out.setstate(std::ios::badbit);  // the statement's inserts then cost next to nothing
        return;
    }
    if (n >= kLimitedLogLines)
        repeats = n;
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
        // The milliseconds come from ticks since the first stamped line, not from the wall clock:
        // 2345 ms after it prints .345.
        snprintf(stamp, sizeof stamp, "[%s.%03ld]", timeText, ms);
        out << stamp;
    } else {
        out << "timeNow failed";
    }
    if (level >= LOG_Test && level <= LOG_Max)
        out << kLevelLabels[level];
    else
        out << ' ' << level << ' ';
    // Marks where the statement's own text begins, so the flood sample can leave out the stamp.
    textStart = size_t(out.tellp());
}

LogPrinter::~LogPrinter()
{
    if (dropped)
        return;
    std::string line = std::move(out).str();
    if (repeats != 0) {
        // The break comes off so that the count stays on the same line; one is put back below.
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        line += " [" + std::to_string(repeats) + " times; from the " + std::to_string(kLimitedLogLines) +
                "th on only every tenfold count is logged]";
    }
    neutraliseControls(line);
    if (line.empty() || line.back() != '\n')
        line += '\n';
    // The scope may have ended before this printer, hence the check on the index. The min keeps
    // substr from throwing inside a destructor.
    if (floodSite >= 0 && size_t(floodSite) < tlsFlood.sites.size())
        tlsFlood.sites[size_t(floodSite)].last = sampleOf(line.substr(std::min(textStart, line.size())));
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
    // These lines reach the sink with the next delivered line, not at construction.
    if (st.backlogOn)
        backlog.assign(st.memory->lines.begin(), st.memory->lines.end());
}

LogSink::LogSink(Internal) {}

// Reached while a derived constructor is still running, when the virtual call cannot yet get to
// the derived write.
void LogSink::write(const std::string& line) { backlog.push_back(line); }

LogSink::~LogSink() { detach(); }

// Derived destructors call this first, while their write and members still exist. The second call,
// from ~LogSink, finds registered false and does nothing.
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

// Keeps only the address, so the stream must outlive the sink.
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
    // A capacity of 0 means no limit. Otherwise the oldest lines go first, making room before the
    // new one is added.
    if (capacity != 0)
        while (!lines.empty() && lines.size() >= capacity)
            lines.pop_front();
    lines.push_back(line);
}

std::deque<std::string> LogSinkMemory::copyLines() const
{
    // Returns a copy because other threads may append as soon as the lock is released.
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
        // Lowering the limit drops the oldest lines at once: going from 100 to 20 with 50 held
        // removes 30. The test needs the old capacity, so the assignment comes after it.
        if (n < m.capacity && n < m.lines.size())
            while (m.lines.size() > n)
                m.lines.pop_front();
        m.capacity = n;
    } else {
        if (m.capacity > 1 && m.lines.size() > 1)
            while (m.lines.size() > 1)
                m.lines.pop_front();
        // Switched off, the memory sink still keeps the latest line.
        m.capacity = 1;
    }
}

}  // namespace ky

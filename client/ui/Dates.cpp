/*
 * Reads dates against a strptime-style format, counts broken-down UTC times as seconds since 1970
 * and prints such seconds in the HTTP form. strptime() hands its text to parse(), which walks the
 * format and calls conversion() for each % item; composite items go back into parse() with the
 * same state. A null pointer means the text did not match, and the functions that return seconds
 * report failure as -1.
 */
#include "client/ui/Dates.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace client::dates {

namespace {

const char* const kDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

const char* skipSpace(const char* p)
{
    while (isSpace(*p))
        ++p;
    return p;
}

// Case-insensitive prefix match of `word` (its first `length` letters).
bool startsWith(const char* text, const char* word, size_t length)
{
    // The end of the text needs no length check: its zero byte differs from any letter of the word
    // and stops the loop.
    for (size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

// A name of the table, full forms before the three-letter ones; its index,
// or -1.
int matchName(const char*& text, const char* const* names, int count)
{
    for (int i = 0; i < count; ++i) {
        const size_t n = std::strlen(names[i]);
        if (startsWith(text, names[i], n)) {
            text += n;
            return i;
        }
    }
    // Tried second so that "Sunday" is consumed whole; matching "Sun" first would leave "day" for
    // the next format item. The text pointer moves only on a match.
    for (int i = 0; i < count; ++i) {
        if (startsWith(text, names[i], 3)) {
            text += 3;
            return i;
        }
    }
    return -1;
}

// A decimal number of at most as many digits as `hi` has, within lo..hi.
bool readNumber(const char*& text, int lo, int hi, int& out)
{
    // The width comes from the upper limit: 31 allows two digits, 366 three and 9999 four. This
    // lets "20240131" split correctly under %Y%m%d. The text may have advanced even when the range
    // check fails, but out is then left alone.
    int digits = 1;
    for (int v = hi; v >= 10; v /= 10)
        ++digits;
    if (!std::isdigit(static_cast<unsigned char>(*text)))
        return false;
    int value = 0;
    for (int i = 0; i < digits && std::isdigit(static_cast<unsigned char>(*text)); ++i)
        value = value * 10 + (*text++ - '0');
    if (value < lo || value > hi)
        return false;
    out = value;
    return true;
}

// Remembers the halves of a year so that %C and %y combine in either order; -1 means not seen yet.
struct Parse {
    std::tm* tm;
    int century = -1;     // %C
    int shortYear = -1;   // %y
};

// Declared ahead because conversion() and parse() call each other.
const char* parse(const char* text, const char* format, Parse& state);

const char* conversion(const char* text, char c, Parse& state)
{
    std::tm* tm = state.tm;
    int n = 0;
    switch (c) {
    case '%':
        return *text == '%' ? text + 1 : nullptr;
    case 'n':
    case 't':
        return skipSpace(text);
    case 'a':
    case 'A': {
        const int day = matchName(text, kDays, 7);
        if (day < 0)
            return nullptr;
        tm->tm_wday = day;
        return text;
    }
    case 'b':
    case 'B':
    case 'h': {
        const int month = matchName(text, kMonths, 12);
        if (month < 0)
            return nullptr;
        tm->tm_mon = month;
        return text;
    }
    case 'e':
        text = skipSpace(text);
        [[fallthrough]];
    case 'd':
        if (!readNumber(text, 1, 31, n))
            return nullptr;
        tm->tm_mday = n;
        return text;
    case 'k':
        text = skipSpace(text);
        [[fallthrough]];
    case 'H':
        if (!readNumber(text, 0, 23, n))
            return nullptr;
        tm->tm_hour = n;
        return text;
    case 'l':
        text = skipSpace(text);
        [[fallthrough]];
    case 'I':
        if (!readNumber(text, 1, 12, n))
            return nullptr;
        // 12 becomes 0 so that %p can simply add 12: 12 AM is 0, 12 PM is 12 and 3 PM is 15. This
        // needs the hour before %p in the format, since an hour read later overwrites the
        // addition.
        tm->tm_hour = n == 12 ? 0 : n;
        return text;
    case 'M':
        if (!readNumber(text, 0, 59, n))
            return nullptr;
        tm->tm_min = n;
        return text;
    case 'S':
        // Up to 61 to admit leap seconds; parseHttpDate() deals with the result.
        if (!readNumber(text, 0, 61, n))
            return nullptr;
        tm->tm_sec = n;
        return text;
    case 'm':
        if (!readNumber(text, 1, 12, n))
            return nullptr;
        tm->tm_mon = n - 1;
        return text;
    case 'j':
        if (!readNumber(text, 1, 366, n))
            return nullptr;
        tm->tm_yday = n - 1;
        return text;
    case 'w':
        if (!readNumber(text, 0, 6, n))
            return nullptr;
        tm->tm_wday = n;
        return text;
    case 'U':
    case 'W':
        // Week numbers are checked and consumed but not stored.
        return readNumber(text, 0, 53, n) ? text : nullptr;
    case 'Y':
        if (!readNumber(text, 0, 9999, n))
            return nullptr;
        tm->tm_year = n - 1900;
        // A full year replaces earlier halves, so a later %y or %C must not combine with them.
        state.century = -1;
        state.shortYear = -1;
        return text;
    case 'C':
        if (!readNumber(text, 0, 99, n))
            return nullptr;
        state.century = n;
        // Without %y the century stands alone: 20 gives year 2000, stored as 100. A following %y
        // of 24 makes it 124.
        tm->tm_year = (n * 100 + (state.shortYear < 0 ? 0 : state.shortYear)) - 1900;
        return text;
    case 'y':
        if (!readNumber(text, 0, 99, n))
            return nullptr;
        state.shortYear = n;
        if (state.century >= 0)
            tm->tm_year = state.century * 100 + n - 1900;
        else
            tm->tm_year = (n >= 69 ? 1900 + n : 2000 + n) - 1900;
        return text;
    case 'p':
        // An hour above 11 came from a 24-hour item or already had its 12 added, so it cannot take
        // AM or PM.
        if (tm->tm_hour > 11)
            return nullptr;
        if (startsWith(text, "AM", 2))
            return text + 2;
        if (startsWith(text, "PM", 2)) {
            tm->tm_hour += 12;
            return text + 2;
        }
        return nullptr;
    case 'Z': {
        // Tested before the process's own zone names, so GMT is accepted whatever the local time
        // zone is.
        if (std::strncmp(text, "GMT", 3) == 0) {
            tm->tm_isdst = 0;
            return text + 3;
        }
        tzset();
        for (int i = 0; i < 2; ++i) {
            const char* name = tzname[i];
            const size_t length = name ? std::strlen(name) : 0;
            if (length > 0 && std::strncmp(text, name, length) == 0) {
                // tzname holds the standard name at 0 and the daylight name at 1, so the index is
                // the flag.
                tm->tm_isdst = i;
                return text + length;
            }
        }
        return nullptr;
    }
    case 'D':
    case 'x':
        return parse(text, "%m/%d/%y", state);
    case 'F':
        return parse(text, "%Y-%m-%d", state);
    case 'R':
        return parse(text, "%H:%M", state);
    case 'T':
    case 'X':
        return parse(text, "%H:%M:%S", state);
    case 'r':
        return parse(text, "%I:%M:%S %p", state);
    case 'c':
        return parse(text, "%a %b %e %H:%M:%S %Y", state);
    default:
        return nullptr;
    }
}

const char* parse(const char* text, const char* format, Parse& state)
{
    for (const char* f = format; *f;) {
        // A blank in the format matches any run of white space, including none.
        if (isSpace(*f)) {
            text = skipSpace(text);
            ++f;
            continue;
        }
        if (*f != '%') {
            if (*text != *f)
                return nullptr;
            ++text;
            ++f;
            continue;
        }
        ++f;
        // The E and O modifiers are skipped, so %Ey reads like %y.
        while (*f == 'E' || *f == 'O')
            ++f;
        if (!*f)
            return nullptr;
        text = conversion(text, *f++, state);
        if (!text)
            return nullptr;
    }
    // Points at the first unread character; text left over after the format is not an error here.
    return text;
}

bool isLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

// Fields the format does not mention keep the caller's values, and a failed match may leave
// earlier fields already changed.
const char* strptime(const char* text, const char* format, std::tm* out)
{
    Parse state;
    state.tm = out;
    return parse(text, format, state);
}

// Uses only year, month, day and time of day; weekday, day of year and the daylight flag are
// ignored.
int64_t timegm(const std::tm& time)
{
    static const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    if (time.tm_mon < 0 || time.tm_mon > 11)
        return -1;
    const int64_t year = int64_t(time.tm_year) + 1900;
    if (year < 1970)
        return -1;
    int64_t days = 0;
    for (int64_t y = 1970; y < year; ++y)
        days += isLeap(y) ? 366 : 365;
    days += kDaysBefore[time.tm_mon];
    // The table counts a 28-day February, so from March on a leap year adds one. 1 March 1972 is
    // 730 + 59 + 1 + 0 = 790 days.
    if (time.tm_mon > 1 && isLeap(year))
        ++days;
    // The day is not checked against the month's length; it runs on, so 31 February 1970 counts as
    // 3 March.
    days += time.tm_mday - 1;
    const int64_t total = days * 86400 + int64_t(time.tm_hour) * 3600 + int64_t(time.tm_min) * 60 + time.tm_sec;
    return total < 0 ? -1 : total;
}

int64_t parseHttpDate(const char* text)
{
    std::tm parsed{};
    if (!dates::strptime(text, "%a, %d %b %Y %H:%M:%S %Z", &parsed))
        return -1;
    const int64_t first = dates::timegm(parsed);
    if (first < 0)
        return -1;
    // Back to a broken-down time and counted again: the two agree except for
    // a leap second, which gmtime folds into the next minute.
    std::tm again{};
    time_t t = time_t(first);
    if (!gmtime_r(&t, &again))
        return -1;
    const int64_t second = dates::timegm(again);
    if (second < 0)
        return -1;
    // The usual exit: the seconds field survived the round trip.
    if (second >= first && again.tm_sec == parsed.tm_sec)
        return first;
    const int64_t base = 2 * first - second;
    const int64_t tries[5] = {base, base + 2, base - 2, base + 1, base - 1};
    // The result when no candidate matches, as for second 60, which gmtime_r does not give back.
    // 00:00:60 on 1 January 1970 has first and second both 60, so the tries are 60, 62, 58, 61 and
    // 59, and 59 is returned: the last second of the minute named.
    int64_t found = tries[4];
    for (int64_t candidate : tries) {
        std::tm check{};
        time_t c = time_t(candidate);
        if (gmtime_r(&c, &check) && check.tm_sec == parsed.tm_sec) {
            found = candidate;
            break;
        }
    }
    return found < 0 ? -1 : found;
}

void formatHttpDate(int64_t seconds, char (&out)[40])
{
    static const char* const kShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    time_t t = time_t(seconds);
    if (!gmtime_r(&t, &tm)) {
        // A time that cannot be broken down yields an empty string. Otherwise a date with a
        // four-digit year takes 29 characters and the terminator, within the 40 bytes.
        out[0] = 0;
        return;
    }
    // By hand rather than strftime: its day and month names follow the
    // process's locale.
    std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kShortDays[tm.tm_wday], tm.tm_mday,
                  kShortMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace client::dates

// Dates of the interface's conditional requests: the POSIX strptime in its
// BSD form, independent of the C library's locale, and timegm, counting a UTC
// broken-down time in seconds since 1970. In a namespace of their own so
// that no call can meet the C library's functions of the same names.
//
// Threads: any; strptime reads the process's time zone names (tzset).
#pragma once

#include <cstdint>
#include <ctime>

namespace client::dates {

// Parses `text` by `format` into `out` (only the fields the conversions name
// are written); the position after the parsed part, or null when the text
// does not match. English day and month names, "AM"/"PM"; %Z takes "GMT" or
// one of the process's two local zone names.
const char* strptime(const char* text, const char* format, std::tm* out);

// Seconds since 1970-01-01 00:00:00 UTC of a UTC time; -1 for a month outside
// 0-11, a year before 1970 or a negative total. Hours, minutes and seconds are
// added without range checks; the day of week and of year are not read.
int64_t timegm(const std::tm& time);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") in seconds since 1970; -1
// when it does not parse. A leap second (60 or 61) counts one second less
// than the plain count, so it never lies after the next minute's start.
int64_t parseHttpDate(const char* text);

// Seconds since 1970 as an HTTP date in UTC, "%a, %d %b %Y %H:%M:%S GMT".
void formatHttpDate(int64_t seconds, char (&out)[40]);

}  // namespace client::dates

// ky ticks: the high-resolution counter and its conversions.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace ky {

// The monotonic counter, in ticks since an arbitrary origin. Only differences
// mean anything; the real alarm clock and the profilers measure with it.
std::int64_t tickCount();

// Ticks per second of tickCount, read once and fixed for the life of the process.
std::int64_t tickFrequency();

double ticksToSeconds(std::int64_t ticks);
double ticksToMilliseconds(std::int64_t ticks);
// Exact in integers, so tick counts of many days do not overflow.
std::int64_t ticksToNanoseconds(std::int64_t ticks);
// Both truncate toward zero.
std::int64_t secondsToTicks(double seconds);
std::int64_t millisecondsToTicks(double milliseconds);

// Prints ticks x multiplier (pass 1, or 1/n for an average) as three significant
// digits and a unit: "1.50 sec", "500. msec", "2.00 usec". The stream's
// precision and flags are left as they were.
void writeDuration(std::ostream& out, std::int64_t ticks, double multiplier);

}  // namespace ky

// Float-to-integer conversions that are defined for every double.
//
// A plain int32_t(x) is undefined once x (after truncation) lies outside
// int32's range or is NaN, and content and orders may carry any double: a
// cost of 1e30, a rate of fire of 1e-30 (an interval of 1e33 ms), a delay of
// infinity. These truncate toward zero like the plain conversion and agree
// with it wherever it is defined; beyond the range they saturate at its ends.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace ky {

// `value` truncated toward zero into 32 signed bits, saturating at
// -2147483648 and 2147483647; NaN gives `nanValue`.
constexpr int32_t saturatingInt32(double value, int32_t nanValue = 0)
{
    if (value != value)
        return nanValue;
    if (value >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

// A sim time (ms) plus `ms` (truncated toward zero), saturating: a span past
// the end of sim time gives 2147483647 rather than wrapping into the past.
// NaN adds nothing. Exact for every int32 time and integral ms below 2^52.
inline int32_t addMsSaturated(int32_t time, double ms)
{
    if (ms != ms)
        return time;
    return saturatingInt32(double(time) + std::trunc(ms));
}

}  // namespace ky

#include "ky/Ticks.h"

#include <limits>
#include <ostream>

namespace ky {
namespace {

struct Frequency {
    std::int64_t perSecond;
    double reciprocal;
};

const Frequency& frequency() {
    static const Frequency f{tickFrequency(), 1.0 / static_cast<double>(tickFrequency())};
    return f;
}

// Truncates toward zero; NaN gives 0 and out-of-range values saturate, since
// converting those to an integer directly is undefined.
std::int64_t truncateTicks(double ticks) {
    constexpr double kLimit = 9223372036854775807.0;  // 2^63
    if (!(ticks == ticks))
        return 0;
    if (ticks >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (ticks <= -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ticks);
}

}  // namespace

double ticksToSeconds(std::int64_t ticks) {
    return static_cast<double>(ticks) * frequency().reciprocal;
}

double ticksToMilliseconds(std::int64_t ticks) {
    return static_cast<double>(ticks) * frequency().reciprocal * 1000.0;
}

std::int64_t ticksToNanoseconds(std::int64_t ticks) {
    const std::int64_t f = frequency().perSecond;
    return (ticks / f) * 1000000000 + ((ticks % f) * 1000000000) / f;
}

std::int64_t secondsToTicks(double seconds) {
    return truncateTicks(static_cast<double>(frequency().perSecond) * seconds);
}

std::int64_t millisecondsToTicks(double milliseconds) {
    return truncateTicks(static_cast<double>(frequency().perSecond) * milliseconds * 0.001);
}

void writeDuration(std::ostream& out, std::int64_t ticks, double multiplier) {
    const double v = ticksToSeconds(ticks) * multiplier;
    const std::streamsize oldPrecision = out.precision(3);
    const std::ios_base::fmtflags oldFlags = out.flags();
    out.unsetf(std::ios_base::floatfield);  // general notation
    out.setf(std::ios_base::showpoint);
    out.width(4);
    // The thresholds sit where rounding to three digits would carry into the
    // next unit: 0.9996 s prints "1.00 sec", not "1.00e+03 msec".
    if (v >= 0.9995)
        out << v << " sec";
    else if (v >= 0.0009995)
        out << v * 1000.0 << " msec";
    else
        out << v * 1000000.0 << " usec";
    out.flags(oldFlags);
    out.precision(oldPrecision);
}

}  // namespace ky

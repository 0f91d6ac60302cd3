#include <time.h>

#include "ky/Ticks.h"

namespace ky {

// CLOCK_MONOTONIC in nanoseconds: steady across wall-clock changes and
// suspends do not make it jump backwards.
std::int64_t tickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t tickFrequency() {
    return 1000000000;
}

}  // namespace ky

// The number of cores this process may run on: the affinity mask, which
// taskset and container limits narrow, rather than the machine's count.
#pragma once

#include <sched.h>

#include <thread>

namespace bench {

inline int allowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace bench

// The number of cores a benchmark may run on: the affinity mask, which taskset
// and container limits narrow, rather than the machine's count.
#pragma once

#include "ky/Cores.h"

namespace bench {

inline int allowedCores() { return ky::usableCoreCount(); }

}  // namespace bench

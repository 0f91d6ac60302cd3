// How many cores this process may run on.
#pragma once

namespace ky {

// The cores the process's affinity mask allows (what taskset, cgroup cpusets
// and container limits leave it), at least 1. The machine's own count is used
// only where the mask cannot be read.
int usableCoreCount();

}  // namespace ky

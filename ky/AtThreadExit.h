// ky::atThreadExit: run a callable when the calling thread ends.
#pragma once

#include <functional>

namespace ky {

// Registers `callable` to run once when the calling thread ends, after its own
// code returned and while its other thread-local objects may already be gone.
// Each thread keeps its own list, run in registration order. On the main
// thread the list runs during exit(). A callable may register further
// callables; they run in the same pass.
void atThreadExit(std::function<void()> callable);

}  // namespace ky

// ky::secureRandomBytes: bytes from the operating system's random source, for
// secrets (tokens) that a peer must not guess. Not for the sim, whose
// randomness is seeded and replayable.
#pragma once

#include <cstddef>

namespace ky {

// Fills n bytes; false (logged) when the system cannot give them.
bool secureRandomBytes(void* out, size_t n);

}  // namespace ky

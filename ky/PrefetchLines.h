// Cache hints for a whole object: every 64-byte line it spans.
//
// Forced inline: GCC takes an out-of-line function whose only statements are
// prefetches for one without effects and drops the calls to it, so a helper
// of this kind must be inlined to do anything.
#pragma once

#include <cstddef>

namespace ky {

// Asks for every line of the `bytes` bytes at `p`, the last one too when the
// object does not start on a line; changes nothing.
[[gnu::always_inline]] inline void prefetchLines(const void* p, size_t bytes)
{
    const char* at = static_cast<const char*>(p);
    for (size_t offset = 0; offset < bytes; offset += 64)
        __builtin_prefetch(at + offset);
    __builtin_prefetch(at + bytes - 1);
}

// The same for one object of type T.
template <class T> [[gnu::always_inline]] inline void prefetchObject(const T* p)
{
    prefetchLines(p, sizeof(T));
}

}  // namespace ky

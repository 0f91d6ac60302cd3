// Call stacks of the calling thread, for diagnostics outside the crash
// handler (which writes its own, without allocating).
#pragma once

#include <iosfwd>

namespace ky {

// Once per process; the result is cached. False: stacks are unavailable and
// the functions below write nothing.
bool initSymbols();

// Stores up to `maxCount` return addresses of the calling thread, innermost
// first; returns the count, or -1 when symbols are unavailable.
int walkStack(void** addresses, int maxCount);

// One line per address: "name+0xoffset" when a symbol is known, else
// "0xaddress"; the module follows in brackets when known. Nothing for a
// negative count.
void writeStackTrace(std::ostream& out, int count, void* const* addresses);

// Up to 64 frames of the calling thread, symbolised and demangled.
void writeCurrentStackTrace(std::ostream& out);

}  // namespace ky

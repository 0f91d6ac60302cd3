// ky::UInt128: an unsigned 128-bit integer whose arithmetic wraps modulo 2^128.
//
// The AI's unit-type masks make their single-bit values from numeric text
// with parseUInt128.
#pragma once

#include <cstdint>

namespace ky {

struct UInt128 {
    uint64_t lo = 0;  // low half first
    uint64_t hi = 0;

    constexpr bool operator==(const UInt128&) const = default;

    constexpr UInt128 operator+(const UInt128& b) const {
        uint64_t l = lo + b.lo;
        return {l, hi + b.hi + (l < lo ? 1u : 0u)};
    }

    // The low 128 bits of the full product.
    constexpr UInt128 operator*(const UInt128& b) const {
        unsigned __int128 low = static_cast<unsigned __int128>(lo) * b.lo;
        uint64_t high = static_cast<uint64_t>(low >> 64) + lo * b.hi + hi * b.lo;
        return {static_cast<uint64_t>(low), high};
    }
};

// The value of a NUL-terminated numeric text: decimal ("255"), or hexadecimal
// or binary after a lead digit and a lower-case 'x' or 'b' ("0xff", "0b101").
// The lead digit stays part of the value in every base ("1x1F" is 287), and
// "0x" or "0b" alone is 0. An empty or null text gives 0. Overflow wraps
// silently. Any byte that is not a digit of its base (a sign, a space, an
// upper-case 'X') throws std::out_of_range whose message is the whole text.
UInt128 parseUInt128(const char* text);

}  // namespace ky

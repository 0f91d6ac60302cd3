/*
 * Turns digit text into a 128-bit value in one left-to-right pass, with the lead digit read before
 * the base is known and each later digit scaled in.
 */
#include "ky/UInt128.h"

#include <stdexcept>
#include <string>

namespace ky {

namespace {

// Digit value of c in the base, or -1.
int digitValue(char c, unsigned base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v >= 0 && unsigned(v) < base ? v : -1;
}

}  // namespace

UInt128 parseUInt128(const char* text) {
    if (text == nullptr || text[0] == '\0')
        return {};
    // Tested as decimal, so text starting with a letter, such as "ff", throws.
    int first = digitValue(text[0], 10);
    if (first < 0)
        throw std::out_of_range(text);
    UInt128 value{uint64_t(first), 0};
    unsigned base = 10;
    const char* p = text + 1;
    if (*p == 'x') {
        base = 16;
        ++p;
    } else if (*p == 'b') {
        base = 2;
        ++p;
    }
    const UInt128 factor{base, 0};
    for (; *p != '\0'; ++p) {
        int d = digitValue(*p, base);
        if (d < 0)
            throw std::out_of_range(text);
        // "0xff" goes 0, then 0 * 16 + 15 = 15, then 15 * 16 + 15 = 255.
        value = value * factor + UInt128{uint64_t(d), 0};
    }
    return value;
}

}  // namespace ky

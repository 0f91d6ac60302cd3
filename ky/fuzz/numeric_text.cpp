// Numeric and comparison texts from content files over arbitrary bytes:
// refusing with std::out_of_range is fine, crashing is not. A parsed number
// must also survive being printed back in decimal and parsed again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "ky/Comparison.h"
#include "ky/UInt128.h"

namespace {

std::string toDecimal(ky::UInt128 v) {
    if (v == ky::UInt128{})
        return "0";
    std::string digits;
    while (!(v == ky::UInt128{})) {
        // Long division by 10 over the two halves.
        unsigned __int128 whole = (static_cast<unsigned __int128>(v.hi) << 64) | v.lo;
        digits.insert(digits.begin(), char('0' + int(whole % 10)));
        whole /= 10;
        v = {static_cast<uint64_t>(whole), static_cast<uint64_t>(whole >> 64)};
    }
    return digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    int comparison = -1;
    ky::parseComparison(text, comparison);
    try {
        // The parser reads up to the first NUL, as it would from a C string.
        ky::UInt128 v = ky::parseUInt128(text.c_str());
        if (!(ky::parseUInt128(toDecimal(v).c_str()) == v))
            std::abort();
    } catch (const std::out_of_range&) {
    }
    return 0;
}

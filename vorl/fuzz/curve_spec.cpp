// A curve value from raw JSON bytes, in every form a spec member may take.
// Malformed input must end in std::runtime_error; anything else, or a fitted
// function that does not belong to exactly three keys, is a fault.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "ky/Json.h"
#include "ky/StringRange.h"
#include "vorl/resources/CurveSpec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ky::Json json;
    try {
        json = ky::Json::parse(ky::StringRange(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    vorl::CurveSpec curve;
    try {
        curve.parse("/fuzz.json", json);
    } catch (const std::runtime_error&) {
        return 0;
    }
    if (curve.times.size() != curve.values.size())
        __builtin_trap();
    if (curve.quadraticFunction && (curve.times.size() != 3 || !curve.quadratic || curve.stepped))
        __builtin_trap();
    return 0;
}

// Small value readings shared by the planet content spec readers.
#pragma once

#include <cstdint>
#include <limits>

namespace ky {
class Json;
}

namespace planet_specs {

constexpr float kFloatMax = std::numeric_limits<float>::max();  // 3.4028235e38

// A JSON number truncated toward zero into 32 signed bits. Mod content may
// hold any double: values beyond the range saturate, and NaN gives `def`,
// where a plain conversion would be undefined.
int32_t truncateToInt32(double value, int32_t def);

// The number of `json` (def when it is none), truncated as above.
int32_t jsonToInt32(const ky::Json& json, int32_t def);

}  // namespace planet_specs

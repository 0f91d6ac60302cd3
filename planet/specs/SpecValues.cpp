/*
 * Reads JSON numbers as 32-bit integers; jsonToInt32 passes its default through double, which
 * holds every int32_t exactly.
 */
#include "planet/specs/SpecValues.h"

#include <cmath>

#include "ky/Json.h"
#include "ky/Saturate.h"

namespace planet_specs {

int32_t truncateToInt32(double value, int32_t def)
{
    return ky::saturatingInt32(value, def);
}

int32_t jsonToInt32(const ky::Json& json, int32_t def)
{
    return truncateToInt32(json.toNumber(double(def)), def);
}

}  // namespace planet_specs

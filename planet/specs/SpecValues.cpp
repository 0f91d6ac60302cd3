#include "planet/specs/SpecValues.h"

#include <cmath>

#include "ky/Json.h"

namespace planet_specs {

int32_t truncateToInt32(double value, int32_t def)
{
    if (std::isnan(value))
        return def;
    double t = std::trunc(value);
    if (t >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (t <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return int32_t(t);
}

int32_t jsonToInt32(const ky::Json& json, int32_t def)
{
    return truncateToInt32(json.toNumber(double(def)), def);
}

}  // namespace planet_specs

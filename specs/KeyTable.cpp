/*
 * Converts JSON numbers to 32-bit integers with a fallback, and rejects JSON that is not an
 * object.
 */
#include "specs/KeyTable.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace key_table {

int32_t truncatedInt(double value, int32_t current)
{
    double t = std::trunc(value);
    // Written as a negated test so that NaN, which fails both comparisons, is caught too.
    // Truncating first lets 2147483647.9 through as 2147483647.
    if (!(t >= -2147483648.0 && t <= 2147483647.0))
        return current;
    return int32_t(t);
}

int32_t toInt32(const ky::Json& value, int32_t def) { return truncatedInt(value.toNumber(double(def)), def); }

void requireObject(const ky::Json& json, const char* typeName)
{
    if (json.type() != ky::Json::TYPE_Object)
        throw std::runtime_error(std::string(typeName) + "::parse received non-object Json");
}

}  // namespace key_table

#include "specs/KeyTable.h"

#include <cmath>

namespace key_table {

int32_t truncatedInt(double value, int32_t current)
{
    double t = std::trunc(value);
    if (!(t >= -2147483648.0 && t <= 2147483647.0))
        return current;
    return int32_t(t);
}

}  // namespace key_table

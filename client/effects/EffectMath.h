// Conversions of spec numbers that content may make as large, small or NaN
// as it likes: into floats and 32-bit integers without undefined behaviour,
// and the small vector helpers the emitters and committers share.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "ky/Mat4.h"
#include "ky/Vec.h"

namespace vorl::effects {

constexpr float kMaxFloat = 3.4028235e38f;
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kGuard = 1.1754944e-38f;  // added to lengths before dividing

// A double as the nearest float; beyond the range an infinity of its sign.
inline float toFloat(double x)
{
    if (x > double(kMaxFloat))
        return kInfinity;
    if (x < -double(kMaxFloat))
        return -kInfinity;
    return float(x);
}

// Truncated toward zero and clamped to the 32-bit range; NaN gives 0.
inline int32_t toInt32(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return int32_t(x);
}

// Truncated toward zero and clamped to the 64-bit range; NaN gives 0.
inline int64_t toInt64(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 9.2233720368547758e18)
        return std::numeric_limits<int64_t>::max();
    if (x <= -9.2233720368547758e18)
        return std::numeric_limits<int64_t>::min();
    return int64_t(x);
}

inline ky::Vec3<float> normalizeGuarded(const ky::Vec3<float>& v)
{
    const float k = 1.0f / (std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) + kGuard);
    return {v.x * k, v.y * k, v.z * k};
}

inline ky::Vec3<float> column(const ky::Mat4& m, int c)
{
    return {m.m[4 * c], m.m[4 * c + 1], m.m[4 * c + 2]};
}

}  // namespace vorl::effects

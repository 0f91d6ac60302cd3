// Small rotation helpers the camera controllers share.
#pragma once

#include <algorithm>
#include <cmath>

#include "ky/Quat.h"
#include "ky/Vec.h"

namespace client::camera_math {

constexpr float kPi = 3.14159265f;
constexpr float kDegrees = 0.017453292f;  // radians per degree

// v turned by `angle` radians about `axis` (any length).
inline ky::Vec3<float> rotateAbout(const ky::Vec3<float>& v, const ky::Vec3<float>& axis, float angle)
{
    return ky::Quat<float>::rotate(ky::Quat<float>::fromAxisAngle(axis, angle), v);
}

inline bool isFinite(const ky::Vec3<float>& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The ray's parameter where it meets the plane through `point` with that
// normal; negative or none when it runs parallel.
inline float rayPlane(const ky::Vec3<float>& origin, const ky::Vec3<float>& direction, const ky::Vec3<float>& point,
                      const ky::Vec3<float>& normal)
{
    const float denominator = ky::dot(direction, normal);
    if (std::fabs(denominator) < 1e-12f)
        return -1;
    return ky::dot(point - origin, normal) / denominator;
}

// a turned toward b (unit vectors) by the fraction t of the shortest arc,
// in double precision; false when the arc has no usable axis (a and b
// opposite or not finite), a unchanged then.
inline bool slerpToward(ky::Vec3<float>& a, const ky::Vec3<float>& b, double t)
{
    const double ax = a.x, ay = a.y, az = a.z;
    const double bx = b.x, by = b.y, bz = b.z;
    const double la = std::sqrt(ax * ax + ay * ay + az * az);
    const double lb = std::sqrt(bx * bx + by * by + bz * bz);
    if (!(la > 0) || !(lb > 0))
        return false;
    const double d = std::clamp((ax * bx + ay * by + az * bz) / (la * lb), -1.0, 1.0);
    const double angle = std::acos(d);
    if (angle < 1e-12)
        return true;
    double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
    const double lc = std::sqrt(cx * cx + cy * cy + cz * cz);
    if (!(lc > 1e-12) || !std::isfinite(lc))
        return false;
    cx /= lc;
    cy /= lc;
    cz /= lc;
    const double th = angle * t;
    const double c = std::cos(th), s = std::sin(th);
    const double kd = cx * ax + cy * ay + cz * az;
    // Rodrigues' rotation of a about the unit axis.
    const double rx = ax * c + (cy * az - cz * ay) * s + cx * kd * (1 - c);
    const double ry = ay * c + (cz * ax - cx * az) * s + cy * kd * (1 - c);
    const double rz = az * c + (cx * ay - cy * ax) * s + cz * kd * (1 - c);
    a = {float(rx), float(ry), float(rz)};
    return true;
}

}  // namespace client::camera_math

/*
 * Turns a heading toward a desired direction at a limited rate and leans the up vector into the
 * turn. Both directions are flattened against `ref`, rotated so that `ref` becomes +z, and
 * compared as plain angles; the stepped angle is then rotated back. `ref` must be a unit vector.
 */
#include "nav/Steering.h"

#include <algorithm>
#include <cmath>

#include "ky/Mat3.h"
#include "ky/Quat.h"

namespace nav {

using V3 = ky::Vec3<float>;

namespace steering {

float shorterDiff(float from, float to)
{
    float diff = to - from;
    const float a = std::fabs(diff);
    // Going the other way round is shorter: from 3 to -3 the plain difference is -6, and the
    // result is about +0.28.
    if (a > kTwoPi - a)
        diff = to > from ? -(kTwoPi - a) : kTwoPi - a;
    return diff;
}

float wrapAngle(float a)
{
    float r = std::fmod(a + kPi, kTwoPi);
    if (r < 0)
        r += kTwoPi;
    // The result lies in [-pi, pi): 4 becomes about -2.28.
    return r - kPi;
}

float angularDistance(float a, float b)
{
    const float d = std::fabs(a - b);
    return std::min(d, kTwoPi - d);
}

}  // namespace steering

V3 slerpDirection(const V3& a, const V3& b, float t)
{
    const float c = std::clamp(ky::dot(a, b), -1.0f, 1.0f);
    const float angle = std::acos(c);
    const V3 p = ky::normalize(b - a * c);
    return ky::normalize(p * std::sin(angle * t) + a * std::cos(angle * t));
}

bool computeSteering(V3& up, V3& heading, V3& right, const V3& desired, const V3& ref, float turnRate, float dt,
                     float speedFraction, float bankAmount, float tolerance)
{
    const V3 d = ky::normalize(desired - ref * ky::dot(ref, desired));
    const V3 h = ky::normalize(heading - ref * ky::dot(ref, heading));
    const ky::Quat<float> q = ky::Quat<float>::fromToUnit(ref, V3{0, 0, 1});
    const ky::Mat3 m = ky::Quat<float>::toMat3(q);
    const V3 hl = m * h, dl = m * d;
    const float aH = std::atan2(hl.x, hl.y), aD = std::atan2(dl.x, dl.y);
    const float diff = steering::shorterDiff(aH, aD);
    const float limit = turnRate * dt;
    // Clamping to the remaining difference keeps a fast turn from overshooting.
    const float step = std::clamp(diff, -limit, limit);
    const float a = steering::wrapAngle(aH + step);
    const V3 local{std::sin(a), std::cos(a), hl.z};
    heading = m.transposed() * local;
    if (bankAmount > 0) {
        const V3 s = ky::cross(heading, ref);
        const float e = ky::dot(local, dl);
        const float sign = std::cos(a) * dl.x - std::sin(a) * dl.y < 0 ? -1.0f : 1.0f;
        // The lean fades to zero as the new heading lines up with the desired one.
        const float bank = (1 - std::max(e, 0.0f)) * sign * (0.6f + 0.4f * speedFraction) * bankAmount;
        const V3 u = ky::normalize(ref + s * bank);
        up = slerpDirection(up, u, std::min(3 * dt, 1.0f));
    } else {
        up = ref;
    }
    right = ky::cross(heading, up);
    return tolerance > steering::angularDistance(aD, a);
}

}  // namespace nav

// Small helpers the celestial code shares: single-precision constants and
// rotations about the z axis, in which every orbit lies.
#pragma once

#include <cmath>

#include "ky/Quat.h"
#include "ky/Vec.h"

namespace celestial {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kMuPerWeight = 5000.0f;  // gravitational parameter per unit of weight
constexpr float kHeavyWeight = 50.0f;
constexpr float kMaxWeight = 50000.0f;      // above this a body (not the sun) ...
constexpr float kClampedWeight = 10000.0f;  // ... is stored with this weight
constexpr float kCelestialTimeScale = 0.8f;  // celestial seconds per sim second
constexpr float kFltMin = 1.17549435e-38f;

inline ky::Vec3<float> rotateZ(const ky::Vec3<float>& v, float angle)
{
    float c = std::cos(angle), s = std::sin(angle);
    return {v.x * c - v.y * s, v.x * s + v.y * c, v.z};
}

// A quarter turn counter-clockwise about z, exactly.
inline ky::Vec3<float> quarterTurnZ(const ky::Vec3<float>& v) { return {-v.y, v.x, v.z}; }

// The quaternion of a turn by `angle` about z.
inline ky::Quat<float> rotZ(float angle) { return {0, 0, std::sin(angle / 2), std::cos(angle / 2)}; }

inline float wrapTwoPi(float a)
{
    a = std::fmod(a, kTwoPi);
    return a < 0 ? a + kTwoPi : a;
}

// An angle in double wrapped into [0, 2*pi) and rounded once to a float
// (a value just below 2*pi rounds up to the float 2*pi: that is 0).
inline float angleInTurn(double a)
{
    a = std::fmod(a, 2 * M_PI);
    if (a < 0)
        a += 2 * M_PI;
    float f = float(a);
    return f >= kTwoPi ? 0.0f : f;
}

}  // namespace celestial

namespace celestial {

// v in the frame of a body turned by q: rotated by q's inverse (its
// conjugate over its squared norm, so a slightly denormalised q still works).
inline ky::Vec3<float> toBodyFrame(const ky::Quat<float>& q, const ky::Vec3<float>& v)
{
    float n2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    ky::Quat<float> c = q.conjugate();
    return ky::Quat<float>::rotate({c.x / n2, c.y / n2, c.z / n2, c.w / n2}, v);
}

}  // namespace celestial

// Steering on a sphere: movers turn about the local up direction, not about
// a fixed axis. slerpDirection rotates one unit vector toward another along
// their great circle; computeSteering turns a heading toward a desired
// direction at a limited rate within the plane normal to a reference up,
// banks the up vector into the turn and says whether the heading came
// within a tolerance. Single precision throughout; nothing allocates.
#pragma once

#include "ky/Vec.h"

namespace nav {

// a turned toward b by the fraction t of the angle between them (both unit
// vectors). Opposite vectors leave the result on the line of a.
ky::Vec3<float> slerpDirection(const ky::Vec3<float>& a, const ky::Vec3<float>& b, float t);

// The heading turns by at most turnRate x dt (radians) toward `desired`
// projected into the plane normal to `referenceUp`, never overshooting; up
// banks by bankAmount (none at 0 or less: up = referenceUp), scaled by the
// heading error left and by 0.6 + 0.4 x speedFraction. right = heading x up.
// True when the angle left is below the tolerance (never for 0).
bool computeSteering(ky::Vec3<float>& up, ky::Vec3<float>& heading, ky::Vec3<float>& right,
                     const ky::Vec3<float>& desired, const ky::Vec3<float>& referenceUp, float turnRate, float dt,
                     float speedFraction, float bankAmount, float tolerance);

// Shared pieces of the ground turn and computeSteering.
namespace steering {
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
// The shorter signed way from angle a to angle b.
float shorterDiff(float a, float b);
// Into [-pi, pi).
float wrapAngle(float a);
// The shorter angular distance between two angles, in [0, pi].
float angularDistance(float a, float b);
}  // namespace steering

}  // namespace nav

// ky::fibonacciSpherePoint: points spread evenly over the unit sphere.
#pragma once

#include "ky/Vec.h"

namespace ky {

// The i-th of the points 0 .. n-1 of a Fibonacci spiral for step = 2 / n:
// heights step apart from -1 + step/2 up to 1 - step/2, turned by the golden
// angle from one point to the next. Other steps stretch or cut the spiral;
// heights outside [-1, 1] give NaN.
Vec3<float> fibonacciSpherePoint(int i, float step);

}  // namespace ky

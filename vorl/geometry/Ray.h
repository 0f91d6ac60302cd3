// ky::Ray: a half-line with a start distance, the argument of ray tests.
//
// The direction need not be unit length unless a test says so; distances t
// are in units of the direction. Hits count from t = start on (ray tests keep
// a further margin of 0.01 past it, so a ray cast from a surface does not hit
// that surface again).
#pragma once

#include "ky/Vec.h"

namespace ky {

struct Ray {
    Vec3<float> origin;
    Vec3<float> direction;
    float start = 0;  // in units of direction
};

}  // namespace ky

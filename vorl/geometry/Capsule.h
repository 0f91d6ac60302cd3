// ky::Capsule: the volume a sphere of `radius` sweeps along the segment p0-p1.
#pragma once

#include "ky/Vec.h"

namespace ky {

struct Capsule {
    Vec3<float> p0;
    Vec3<float> p1;
    float radius = 0;  // >= 0
};

}  // namespace ky

// ky::Sphere: a centre and a radius, the argument of sphere tests and queries.
#pragma once

#include "ky/Vec.h"

namespace ky {

struct Sphere {
    Vec3<float> center;
    float radius = 0;  // >= 0
};

}  // namespace ky

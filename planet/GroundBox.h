// The oriented box of a structure or a metal spot standing on the ground:
// centred at `centre`, its axes the rotated unit axes, so that its third
// axis (and half extent) is the one the orientation turns up.
#pragma once

#include "ky/Quat.h"
#include "ky/Vec.h"
#include "vorl/geometry/OBB.h"

namespace qvent {

inline ky::OBB orientedBox(const ky::Vec3<float>& centre, const ky::Vec3<float>& halfExtents,
                           const ky::Quat<float>& orientation)
{
    ky::OBB b;
    b.center = centre;
    b.halfExtents = halfExtents;
    b.axes[0] = ky::Quat<float>::rotate(orientation, ky::Vec3<float>{1, 0, 0});
    b.axes[1] = ky::Quat<float>::rotate(orientation, ky::Vec3<float>{0, 1, 0});
    b.axes[2] = ky::Quat<float>::rotate(orientation, ky::Vec3<float>{0, 0, 1});
    return b;
}

}  // namespace qvent

#include "ky/AABB.h"

#include "ky/Mat4.h"

namespace ky {

AABB AABB::transformed(const Mat4& t) const {
    const float* m = t.m;
    AABB out = empty();
    // Corner k takes max on x for bit 0, on y for bit 1, on z for bit 2.
    for (int k = 0; k < 8; ++k) {
        const float x = (k & 1) ? max.x : min.x;
        const float y = (k & 2) ? max.y : min.y;
        const float z = (k & 4) ? max.z : min.z;
        out.extend({x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
                    x * m[2] + y * m[6] + z * m[10] + m[14]});
    }
    return out;
}

}  // namespace ky

// ModelBones: where the bones of a model lie, for the entities that carry
// others on them (units and projectiles), and the rigid-transform arithmetic
// of their attach chains. The products are written out here, the same
// operations in the same order wherever a chain is walked, so every walk
// gets the same bits (the build keeps floating-point contraction off).
#pragma once

#include <string>

#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Vec.h"

namespace vorl {
struct AnimBone;
class VexaResource;
}  // namespace vorl

namespace modelbones {

// The rotation of q and the translation t, as Quat::toMat4 builds it.
[[gnu::always_inline]] inline ky::Mat4 rigid(const ky::Quat<float>& q, const ky::Vec3<float>& t)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    ky::Mat4 r;
    r.m[0] = 1 - 2 * (y * y + z * z);
    r.m[1] = 2 * (x * y + w * z);
    r.m[2] = 2 * (x * z - w * y);
    r.m[3] = 0;
    r.m[4] = 2 * (x * y - w * z);
    r.m[5] = 1 - 2 * (x * x + z * z);
    r.m[6] = 2 * (y * z + w * x);
    r.m[7] = 0;
    r.m[8] = 2 * (x * z + w * y);
    r.m[9] = 2 * (y * z - w * x);
    r.m[10] = 1 - 2 * (x * x + y * y);
    r.m[11] = 0;
    r.m[12] = t.x;
    r.m[13] = t.y;
    r.m[14] = t.z;
    r.m[15] = 1;
    return r;
}

// a * b, as Mat4::operator* forms it.
[[gnu::always_inline]] inline ky::Mat4 product(const ky::Mat4& a, const ky::Mat4& b)
{
    ky::Mat4 r;
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 4; ++i)
            r.m[4 * c + i] = a.m[i] * b.m[4 * c] + a.m[4 + i] * b.m[4 * c + 1] + a.m[8 + i] * b.m[4 * c + 2] +
                             a.m[12 + i] * b.m[4 * c + 3];
    return r;
}

// The translation of a * (rigid transform with translation p): the last
// column's w is 1, and x * 1 is x.
inline ky::Vec3<float> movedPoint(const ky::Mat4& a, const ky::Vec3<float>& p)
{
    return {a.m[0] * p.x + a.m[4] * p.y + a.m[8] * p.z + a.m[12],
            a.m[1] * p.x + a.m[5] * p.y + a.m[9] * p.z + a.m[13],
            a.m[2] * p.x + a.m[6] * p.y + a.m[10] * p.z + a.m[14]};
}

enum class BoneLookup { Found, NoBone, NoSkeleton };

// Whether the model's first skeleton has a bone of that name.
bool hasBone(const vorl::VexaResource* model, const std::string& name);
// The model-space transform of the named bone of the model's first
// skeleton: its own local transform after those of its parents up the chain.
// NoSkeleton: the model lists a skeleton slot that is empty (a damaged
// model); NoBone: no model, no skeleton listed or no such bone. `out` is set
// only when Found.
BoneLookup boneObjectTransform(const vorl::VexaResource* model, const std::string& name, ky::Mat4& out);

}  // namespace modelbones

/*
 * Builds a view volume as corners and inward planes, then tests spheres and boxes against the
 * planes alone. One path reads both from a matrix; the other goes from camera fields to corners
 * and from corners to planes, so the corners must be current before the planes are computed.
 * Moving a frustum repeats that last step on the moved corners.
 */
#include "vorl/geometry/Frustum.h"

#include "ky/Mat3.h"

#include <cmath>

namespace ky {

void Frustum::setFromViewProjection(const Mat4& m) {
    corners.clear();
    corners.reserve(8);
    const Mat4 inv = Mat4::inverse(m);
    static constexpr float kClip[8][3] = {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1},
                                          {-1, -1, 1},  {-1, 1, 1},  {1, 1, 1},  {1, -1, 1}};
    for (const auto& c : kClip) {
        const Vec4<float> h = inv * Vec4<float>{c[0], c[1], c[2], 1};
        corners.push_back({h.x / h.w, h.y / h.w, h.z / h.w});
    }

    planes.clear();
    planes.reserve(6);
    auto row = [&m](int i) { return Vec4<float>{m(i, 0), m(i, 1), m(i, 2), m(i, 3)}; };
    const Vec4<float> r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    // A point is inside the clip cube when -w <= x <= w, so r3 + r0 gives the left plane and r3 -
    // r0 the right. The order is left, right, top, bottom, near, far, unlike that of
    // computePlanes.
    const Vec4<float> sides[6] = {r3 + r0, r3 - r0, r3 - r1, r3 + r1, r3 + r2, r3 - r2};
    for (const Vec4<float>& p : sides) {
        // Unit normals make plane values true distances, which the sphere test compares with a
        // radius.
        const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        planes.push_back({{p.x / len, p.y / len, p.z / len}, p.w / len});
    }
}

void Frustum::setCornersFromCamera() {
    corners.resize(8);
    const Mat3 r = Quat<float>::toMat3(orientation);
    const Vec3<float> right{r(0, 0), r(1, 0), r(2, 0)};
    const Vec3<float> back{r(0, 2), r(1, 2), r(2, 2)};
    const Vec3<float> forward = -back;
    const Vec3<float> up = cross(back, right);
    // Slopes grow with distance: tanRight = 0.5 puts the right edge 5 units off the axis at
    // distance 10.
    const float slopes[4][2] = {{tanLeft, tanBottom}, {tanLeft, tanTop}, {tanRight, tanTop}, {tanRight, tanBottom}};
    for (int face = 0; face < 2; ++face) {
        const float dist = face == 0 ? nearDistance : farDistance;
        for (int i = 0; i < 4; ++i)
            corners[4 * face + i] =
                position + forward * dist + right * (dist * slopes[i][0]) + up * (dist * slopes[i][1]);
    }
}

void Frustum::reservePlanes() { planes.reserve(6); }

void Frustum::computePlanes() {
    if (corners.size() < 8)
        return;
    // near, far, left, right, top, bottom; with the corner order all face in.
    static constexpr int kTriples[6][3] = {{0, 1, 3}, {4, 7, 5}, {0, 4, 5}, {3, 6, 7}, {1, 5, 6}, {0, 7, 4}};
    // Appends, so planes left from an earlier setup would stay and go on rejecting.
    for (const auto& t : kTriples)
        planes.push_back(vorl::planeFromPoints(corners[t[0]], corners[t[1]], corners[t[2]]));
}

bool Frustum::intersectsSphere(const Sphere& sphere) const {
    // A centre 3 units outside a plane is rejected at radius 2 (-3 < -2) but kept at radius 3.
    for (const Plane& p : planes)
        if (dot(p.normal, sphere.center) + p.d < -sphere.radius)
            return false;
    return true;
}

bool Frustum::intersectsAabb(const AABB& box) const {
    const Vec3<float> c = (box.min + box.max) * 0.5f;
    bool centreInside = true;
    // The negated comparison counts a NaN distance as not inside, which leaves the decision to the
    // corner test below.
    for (const Plane& p : planes)
        if (!(dot(p.normal, c) + p.d >= 0)) {
            centreInside = false;
            break;
        }
    if (centreInside)
        return true;
    for (const Plane& p : planes) {
        // The corner farthest along the normal: if even that is outside, the
        // whole box is.
        const Vec3<float> farthest{p.normal.x >= 0 ? box.max.x : box.min.x, p.normal.y >= 0 ? box.max.y : box.min.y,
                              p.normal.z >= 0 ? box.max.z : box.min.z};
        if (dot(p.normal, farthest) + p.d < 0)
            return false;
    }
    return true;
}

Frustum Frustum::transformed(const Mat4& m) const {
    Frustum out;
    out.position = m.transformPoint(position);
    out.orientation = Quat<float>::fromMatrix(m) * orientation;
    out.tanLeft = tanLeft;
    out.tanRight = tanRight;
    out.tanBottom = tanBottom;
    out.tanTop = tanTop;
    out.nearDistance = nearDistance;
    out.farDistance = farDistance;
    // The corners come from moving this frustum's own corners, not from the fields copied above,
    // so they must be set beforehand.
    transformCorners(out, m);
    return out;
}

void Frustum::transformCorners(Frustum& target, const Mat4& m) const {
    target.corners.reserve(target.corners.size() + 8);
    for (const Vec3<float>& c : corners)
        target.corners.push_back(m.transformPoint(c));
    target.reservePlanes();
    target.computePlanes();
}

}  // namespace ky

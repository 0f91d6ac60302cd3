// ky::Frustum: the convex view volume of a camera, as eight corners and six
// inward-facing planes, made from a view-projection matrix or from a camera's
// position, orientation, near and far distances and edge slopes.
//
// Corner order, for both ways of setting corners: the near face, then the
// far face, each as (left, bottom), (left, top), (right, top), (right,
// bottom). The camera looks along its negative local z axis: with R the
// rotation of the orientation, right is R's first column, forward R's third
// column negated and up R's third column × R's first column.
//
// A camera frustum is made by setting the camera fields, then
// setCornersFromCamera, clearing `planes`, reservePlanes and computePlanes.
//
// The sphere and box tests are conservative: they may accept what lies just
// outside near an edge, never reject what lies inside. A frustum with no
// planes accepts everything; a non-finite plane (from a degenerate matrix)
// rejects nothing. A frustum is a value: concurrent reads are safe, writes
// need exclusive access.
#pragma once

#include "ky/AABB.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Vec.h"
#include "vorl/geometry/Plane.h"
#include "vorl/geometry/Sphere.h"

#include <vector>

namespace ky {

struct Frustum {
    Vec3<float> position;
    Quat<float> orientation;
    // Offsets of the left, right, bottom and top edges along the camera's
    // right and up axes at unit distance ahead (left and bottom usually < 0).
    float tanLeft = 0;
    float tanRight = 0;
    float tanBottom = 0;
    float tanTop = 0;
    // Distances of the near and far faces along the view direction. (Not
    // `near` and `far`: some platform headers define those as macros.)
    float nearDistance = 0;
    float farDistance = 0;
    std::vector<Vec3<float>> corners;  // 8 once set
    std::vector<Plane> planes;         // 6 once set; p is inside when normal·p + d >= 0

    // Corners and planes of the clip cube [-1, 1]³ (depth -1 to 1) under the
    // inverse of `viewProjection` (column-major); the camera fields are left
    // as they are. A singular matrix gives non-finite corners.
    void setFromViewProjection(const Mat4& viewProjection);
    // Replaces the corners from the camera fields; planes are left alone.
    void setCornersFromCamera();
    void reservePlanes();
    // Appends six planes through the corners (near, far, left, right, top,
    // bottom); nothing when fewer than 8 corners are set.
    void computePlanes();

    // Closed: a sphere touching a plane from outside intersects.
    bool intersectsSphere(const Sphere& sphere) const;
    bool intersectsAabb(const AABB& box) const;

    // This frustum moved by M (affine): position and corners as points, M's
    // rotation applied before the orientation, planes recomputed.
    Frustum transformed(const Mat4& m) const;
    // Appends this frustum's corners under M to `target`, then computes the
    // target's planes.
    void transformCorners(Frustum& target, const Mat4& m) const;
};

}  // namespace ky

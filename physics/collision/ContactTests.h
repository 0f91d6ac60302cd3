// The two contact tests of the physics world's narrow phase: a sphere against
// the column of an oriented box (unbounded along its third axis), and an
// oriented box against another. Pure functions; any thread.
#pragma once

#include <optional>

#include "ky/Vec.h"
#include "vorl/geometry/OBB.h"

struct SphereContact {
    ky::Vec3<float> point;
    ky::Vec3<float> normal;  // from the box towards the sphere
    float depth = 0;
};

struct BoxContact {
    ky::Vec3<float> normal;  // unit, from b towards a
    float depth = 0;
};

// Only the box's first two half extents limit it: a sphere far above the box
// along axis 2 but over its footprint touches. Touching at depth 0 counts.
std::optional<SphereContact> sphereObbContact(const ky::Vec3<float>& centre, float radius, const ky::OBB& box);

// Separating-axis test over the 15 axes (a's 0, 2, 1, b's 0, 2, 1, then
// a_i x b_j in that order); the axis of least normalised depth wins, the
// earlier on ties. A cross-product axis is refused when it is nearly parallel
// to the boxes' axes it came from (no contact rather than a bad normal).
std::optional<BoxContact> obbContact(const ky::OBB& a, const ky::OBB& b);

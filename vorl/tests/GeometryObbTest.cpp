#include "vorl/geometry/OBB.h"

#include "ky/Quat.h"
#include "ky/Random.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

namespace {

using V3 = ky::Vec3<float>;
using vorl::OrientedBounds;

ky::OBB unitBox(V3 centre, V3 half = {1, 1, 1}) { return {centre, half}; }

// A box turned by q: its axes are the rotated world axes.
ky::OBB turnedBox(V3 centre, V3 half, const ky::Quat<float>& q) {
    ky::OBB b{centre, half};
    for (int i = 0; i < 3; ++i)
        b.axes[i] = ky::Quat<float>::rotate(q, b.axes[i]);
    return b;
}

TEST(OBB, CornersInTheFixedOrderAndBounds) {
    const ky::OBB b{{10, 20, 30}, {1, 2, 3}};
    V3 c[8];
    b.corners(c);
    const V3 expected[8] = {{11, 22, 27}, {9, 22, 27}, {9, 18, 27}, {11, 18, 27},
                            {11, 22, 33}, {9, 22, 33}, {9, 18, 33}, {11, 18, 33}};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(c[i], expected[i]) << i;
    EXPECT_EQ(b.bounds(), (ky::AABB{{9, 18, 27}, {11, 22, 33}}));

    // A quarter turn about z swaps the x and y extents of the bounds.
    ky::OBB t = turnedBox({0, 0, 0}, {1, 2, 3}, ky::Quat<float>::fromAxisAngle({0, 0, 1}, 1.5707964f));
    ky::AABB tb = t.bounds();
    EXPECT_NEAR(tb.max.x, 2, 1e-5f);
    EXPECT_NEAR(tb.max.y, 1, 1e-5f);
    EXPECT_NEAR(tb.max.z, 3, 1e-5f);
}

TEST(OBB, BoundsAreTheCornersBoundsBitForBit) {
    // The reference: an empty box extended by each corner in order. Equal
    // floats of another sign (a zero) or NaN lanes must come out the same, so
    // the comparison is of the bits.
    auto reference = [](const ky::OBB& b) {
        V3 c[8];
        b.corners(c);
        ky::AABB box = ky::AABB::empty();
        for (const V3& p : c)
            box.extend(p);
        return box;
    };
    auto sameBits = [](const ky::AABB& a, const ky::AABB& b) {
        for (int i = 0; i < 3; ++i)
            if (std::bit_cast<uint32_t>(a.min[i]) != std::bit_cast<uint32_t>(b.min[i]) ||
                std::bit_cast<uint32_t>(a.max[i]) != std::bit_cast<uint32_t>(b.max[i]))
                return false;
        return true;
    };
    auto show = [](const ky::OBB& b) {
        std::ostringstream out;
        out << std::hexfloat << "centre " << b.center.x << " " << b.center.y << " " << b.center.z << " half "
            << b.halfExtents.x << " " << b.halfExtents.y << " " << b.halfExtents.z;
        return out.str();
    };

    // Random turned boxes at the scales the sim uses, a planet's radius down
    // to a footprint, with every rounding the additions make; some half
    // extents are zero and some centres sit near zero.
    ky::Random rng(11);
    auto uniform = [&](float lo, float hi) { return lo + (hi - lo) * rng.uniform(); };
    for (int n = 0; n < 20000; ++n) {
        const float scale = std::ldexp(1.0f, int(rng.next() % 24) - 8);
        const ky::Quat<float> q =
            ky::Quat<float>{uniform(-1, 1), uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)}.normalized();
        V3 half{uniform(0, 8), uniform(0, 8), uniform(0, 4)};
        if (n % 7 == 0)
            half[int(rng.next() % 3)] = 0;
        const V3 centre = n % 5 == 0 ? V3{uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)} * 0.01f
                                     : V3{uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)} * scale;
        const ky::OBB b = turnedBox(centre, half, q);
        ASSERT_TRUE(sameBits(b.bounds(), reference(b))) << n << " " << show(b);
    }

    // Bounds of zero, whose sign depends on the corner met first, and
    // non-finite values.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto q30 = ky::Quat<float>::fromAxisAngle({0, 0, 1}, 0.5235988f);
    const ky::OBB kCases[] = {
        {{1, 1, 1}, {1, 1, 1}},           // every least corner at +0
        {{-1, -1, -1}, {1, 1, 1}},        // every greatest corner at 0
        {{0, 0, 0}, {0, 0, 0}},           // a point at the origin
        {{-0.0f, 0, -0.0f}, {0, 2, 0}},   // signed zero centre
        {{0, 0, 0}, {0, 0, 0}, {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}},
        turnedBox({0, 0, 0}, {0, 0, 0}, q30),
        {{nan, 0, 0}, {1, 1, 1}},
        {{0, 0, 0}, {nan, 1, 1}},
        {{0, 0, 0}, {1, 1, 1}, {{nan, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {{inf, 0, 0}, {1, 1, 1}},
        {{-inf, 0, 0}, {1, 1, 1}},
        {{0, 0, 0}, {inf, 1, 1}},
        turnedBox({0, 0, 0}, {inf, 1, 1}, q30),  // inf - inf in the corners
        {{3e38f, 0, 0}, {3e38f, 1, 1}},          // the additions overflow
        {{0, 0, 0}, {1, 1, 1}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
    };
    for (const ky::OBB& b : kCases)
        EXPECT_TRUE(sameBits(b.bounds(), reference(b))) << show(b);
}

TEST(OBB, ContainsIsClosed) {
    const ky::OBB b = turnedBox({1, 1, 1}, {1, 2, 0.5f}, ky::Quat<float>{});
    EXPECT_TRUE(b.contains({2, 1, 1}));        // on a face
    EXPECT_TRUE(b.contains({2, 3, 1}));        // on an edge
    EXPECT_TRUE(b.contains({0, -1, 0.5f}));    // a corner
    EXPECT_FALSE(b.contains({2.001f, 1, 1}));
    const ky::OBB flat{{0, 0, 0}, {1, 1, 0}};  // degenerate: a square
    EXPECT_TRUE(flat.contains({0.5f, 0.5f, 0}));
    EXPECT_FALSE(flat.contains({0.5f, 0.5f, 0.0001f}));
}

TEST(OBB, OverlapMarginBetweenParallelBoxes) {
    struct Case {
        float gap;
        bool overlaps;
    };
    const Case kCases[] = {{-0.5f, true}, {0, true}, {0.002f, true}, {0.004f, false}, {1, false}};
    for (const Case& c : kCases) {
        const ky::OBB a = unitBox({0, 0, 0});
        const ky::OBB b = unitBox({2 + c.gap, 0, 0});
        EXPECT_EQ(a.overlaps(b), c.overlaps) << c.gap;
        EXPECT_EQ(b.overlaps(a), c.overlaps) << c.gap;
        EXPECT_EQ(vorl::boxOverlapsObb({0, 0, 0}, {1, 1, 1}, b), c.overlaps) << c.gap;
        EXPECT_EQ((ky::AABB{{-1, -1, -1}, {1, 1, 1}}).overlapsObb(b), c.overlaps) << c.gap;
    }
    EXPECT_TRUE(unitBox({0, 0, 0}).overlaps(unitBox({0, 0, 0})));

    // A box turned 45° about z reaches √2 from its centre along x.
    const auto q45 = ky::Quat<float>::fromAxisAngle({0, 0, 1}, 0.78539816f);
    EXPECT_TRUE(unitBox({0, 0, 0}).overlaps(turnedBox({2.4f, 0, 0}, {1, 1, 1}, q45)));
    EXPECT_FALSE(unitBox({0, 0, 0}).overlaps(turnedBox({2.45f, 0, 0}, {1, 1, 1}, q45)));
}

// The separation of two boxes along one axis, in double from their corners:
// positive when their projections are apart, negative when they overlap.
double gapAlong(const V3 ca[8], const V3 cb[8], const ky::Vec3<double>& axis) {
    double len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    if (len < 1e-6)
        return -1e30;  // parallel edges: no axis
    double amin = 1e300, amax = -1e300, bmin = 1e300, bmax = -1e300;
    for (int i = 0; i < 8; ++i) {
        double pa = (ca[i].x * axis.x + ca[i].y * axis.y + ca[i].z * axis.z) / len;
        double pb = (cb[i].x * axis.x + cb[i].y * axis.y + cb[i].z * axis.z) / len;
        amin = std::min(amin, pa), amax = std::max(amax, pa);
        bmin = std::min(bmin, pb), bmax = std::max(bmax, pb);
    }
    return std::max(bmin - amax, amin - bmax);
}

TEST(OBB, OverlapAgreesWithAnExactSeparatingAxisSearch) {
    // Random pairs of turned boxes. The reference projects all sixteen corners
    // onto the fifteen candidate axes in double; clear separations (or clear
    // overlaps on every axis) must agree with the single-precision test.
    ky::Random rng(7);
    auto uniform = [&](float lo, float hi) { return lo + (hi - lo) * rng.uniform(); };
    int separated = 0, overlapping = 0;
    for (int n = 0; n < 4000; ++n) {
        auto randomQuat = [&] {
            return ky::Quat<float>{uniform(-1, 1), uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)}.normalized();
        };
        const ky::OBB a = turnedBox({uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)},
                                    {uniform(0.1f, 2), uniform(0.1f, 2), uniform(0.1f, 2)}, randomQuat());
        const ky::OBB b = turnedBox({uniform(-4, 4), uniform(-4, 4), uniform(-4, 4)},
                                    {uniform(0.1f, 2), uniform(0.1f, 2), uniform(0.1f, 2)}, randomQuat());
        V3 ca[8], cb[8];
        a.corners(ca);
        b.corners(cb);
        double best = -1e30;
        for (int i = 0; i < 3; ++i) {
            const ky::Vec3<double> ai{a.axes[i].x, a.axes[i].y, a.axes[i].z};
            const ky::Vec3<double> bi{b.axes[i].x, b.axes[i].y, b.axes[i].z};
            best = std::max({best, gapAlong(ca, cb, ai), gapAlong(ca, cb, bi)});
            for (int j = 0; j < 3; ++j) {
                const ky::Vec3<double> bj{b.axes[j].x, b.axes[j].y, b.axes[j].z};
                best = std::max(best, gapAlong(ca, cb, ky::cross(ai, bj)));
            }
        }
        if (best > 0.05) {
            ASSERT_FALSE(a.overlaps(b)) << n << " gap " << best;
            ++separated;
        } else if (best < -0.05) {
            ASSERT_TRUE(a.overlaps(b)) << n << " gap " << best;
            ++overlapping;
        }
    }
    // Both outcomes must actually have been exercised.
    EXPECT_GT(separated, 500);
    EXPECT_GT(overlapping, 500);
}

TEST(OBB, SphereIsStrict) {
    const ky::OBB b = unitBox({0, 0, 0});
    EXPECT_FALSE(vorl::sphereOverlapsObb({3, 0, 0}, 2, b));  // touches the face
    EXPECT_TRUE(vorl::sphereOverlapsObb({3, 0, 0}, 2.01f, b));
    EXPECT_TRUE(vorl::sphereOverlapsObb({0.5f, 0, 0}, 0.1f, b));  // inside
    EXPECT_FALSE(vorl::sphereOverlapsObb({4, 5, 0}, 5, b));        // touches the edge at (1, 1): 3² + 4²
    EXPECT_TRUE(vorl::sphereOverlapsObb({4, 5, 0}, 5.01f, b));
}

TEST(OBB, RayEntersAndExits) {
    const ky::OBB b = unitBox({5, 0, 0});
    float tin = 0, tout = 0;
    EXPECT_TRUE(vorl::rayIntersectsObb({0, 0, 0}, {1, 0, 0}, b, &tin, &tout));
    EXPECT_EQ(tin, 4);
    EXPECT_EQ(tout, 6);
    EXPECT_TRUE(vorl::rayIntersectsObb({5, 0.5f, 0}, {0, 1, 0}, b, &tin, &tout));  // from inside
    EXPECT_LT(tin, 0);
    EXPECT_GT(tout, 0);
    EXPECT_FALSE(vorl::rayIntersectsObb({0, 2, 0}, {1, 0, 0}, b));   // parallel, outside the y slab
    EXPECT_TRUE(vorl::rayIntersectsObb({0, 1, 0}, {1, 0, 0}, b));    // along a face
    EXPECT_FALSE(vorl::rayIntersectsObb({10, 0, 0}, {1, 0, 0}, b));  // box behind the origin
    // Direction length scales t.
    EXPECT_TRUE(vorl::rayIntersectsObb({0, 0, 0}, {2, 0, 0}, b, &tin, &tout));
    EXPECT_EQ(tin, 2);
    EXPECT_EQ(tout, 3);
}

TEST(OBB, ClosestPointAndRim) {
    const ky::OBB b = unitBox({0, 0, 0}, {2, 1, 1});
    V3 out;
    vorl::closestPointOnObb(out, {5, 0.5f, -3}, b);
    EXPECT_EQ(out, (V3{2, 0.5f, -1}));
    vorl::closestPointOnObb(out, {0.5f, 0.5f, 0.5f}, b);
    EXPECT_EQ(out, (V3{0.5f, 0.5f, 0.5f}));

    // Above the centre: the rim's nearest edge, not the face centre. The long
    // edges (y = ±1) are nearest; the earlier one (corners 0-1, y = +1) wins.
    vorl::closestPointOnObbRim(out, {0, 0, 5}, b);
    EXPECT_EQ(out, (V3{0, 1, -1}));
    vorl::closestPointOnObbRim(out, {0.5f, -0.8f, 0}, b);
    EXPECT_EQ(out, (V3{0.5f, -1, -1}));
    vorl::closestPointOnObbRim(out, {7, 0.25f, -1}, b);
    EXPECT_EQ(out, (V3{2, 0.25f, -1}));
}

TEST(OBB, TransformedBoxBounds) {
    const ky::AABB box{{-1, -2, -3}, {1, 2, 3}};
    auto expectIdentity = [](const OrientedBounds& ob) {
        const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(ob.rotation[i], id[i]) << i;
    };

    OrientedBounds t = vorl::transformedBoxBounds(box, ky::Mat4::fromTranslation({10, 20, 30}));
    EXPECT_EQ(t.center, (V3{10, 20, 30}));
    EXPECT_EQ(t.size, (V3{2, 4, 6}));
    expectIdentity(t);

    ky::Mat4 scale;
    scale(0, 0) = scale(1, 1) = scale(2, 2) = 2;
    OrientedBounds s = vorl::transformedBoxBounds({{0, 0, 0}, {1, 1, 1}}, scale);
    EXPECT_EQ(s.center, (V3{1, 1, 1}));
    EXPECT_EQ(s.size, (V3{2, 2, 2}));
    expectIdentity(s);

    // A quarter turn about z: the axes are M's normalised columns.
    OrientedBounds r = vorl::transformedBoxBounds(box, ky::Mat4::rotation({0, 0, 1}, 1.5707964f));
    EXPECT_NEAR(r.rotation[1], -1, 1e-6f);  // row 0, column 1
    EXPECT_NEAR(r.rotation[3], 1, 1e-6f);   // row 1, column 0
    EXPECT_NEAR(r.size.y, 4, 1e-5f);        // sizes stay in the box's own axes

    // A zero column: zero size and zero axis on that axis.
    ky::Mat4 squash;
    squash(1, 1) = 0;
    OrientedBounds z = vorl::transformedBoxBounds(box, squash);
    EXPECT_EQ(z.size.y, 0);
    EXPECT_EQ(z.rotation[4], 0);

    // Projective: w divides, the rotation is the identity.
    ky::Mat4 persp;
    persp(3, 2) = -1;  // w = -z
    persp(3, 3) = 0;
    OrientedBounds p = vorl::transformedBoxBounds({{-1, -1, -4}, {1, 1, -2}}, persp);
    expectIdentity(p);
    EXPECT_FLOAT_EQ(p.size.x, 1);  // x / -z spans -0.5 .. 0.5
    EXPECT_FLOAT_EQ(p.center.x, 0);
    EXPECT_FLOAT_EQ(p.center.z, -1);  // z / -z
}

}  // namespace

/*
 * Pins the edge behaviour of the vector, quaternion, colour and box helpers: zero-length input,
 * infinities, NaN, touching boxes and values that sit on a rounding step. Exact comparison is used
 * where the result must match to the last bit or is an exact value, and a tolerance where
 * trigonometry or rounding enters. Tests with many input classes walk a local table of cases. No
 * test leaves state behind for another, so they can run in any order.
 */
#include "ky/AABB.h"
#include "ky/Color.h"
#include "ky/Quat.h"
#include "ky/Vec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

constexpr float kPi = 3.14159265358979f;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The zero vector stays zero because the guard keeps the reciprocal finite. For (3, 0, 4) the
// length is 5 and the guard is far too small to change it.
TEST(VecNormalized, ScalesByTheGuardedReciprocal) {
    EXPECT_EQ(V3{}.normalized(), V3{});
    V3 n = V3{3, 0, 4}.normalized();
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_EQ(n.y, 0.0f);
    EXPECT_FLOAT_EQ(n.z, 0.8f);
    // Bit for bit the product with the reciprocal of (length + 2^-126).
    const V3 v{0.3f, -1.7f, 2.9f};
    // Multiplying by a reciprocal can differ in the last bit from dividing each component, so the
    // exact comparison below fails if normalized() switches to division.
    float k = 1.0f / (std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) + 1.1754944e-38f);
    EXPECT_EQ(v.normalized(), (V3{v.x * k, v.y * k, v.z * k}));
}

TEST(VecAngles, AngleBetween) {
    // (1, 1, 0) with itself: the cosine rounds to 1.00000012 and is clamped
    // (unclamped, acos would give NaN).
    EXPECT_EQ(ky::angleBetween(V3{1, 1, 0}, V3{1, 1, 0}), 0.0f);
    EXPECT_EQ(ky::angleBetween(V3{3, 3, 3}, V3{3, 3, 3}), 0.0f);
    EXPECT_FLOAT_EQ(ky::angleBetween(V3{0, 0, 2}, V3{0, 0, -5}), kPi);
    EXPECT_FLOAT_EQ(ky::angleBetween(V3{1, 0, 0}, V3{0, 3, 0}), kPi / 2);
    // A zero vector has no direction, and the expected answer is NaN rather than some angle, so
    // the clamp must not turn NaN into a number.
    EXPECT_TRUE(std::isnan(ky::angleBetween(V3{}, V3{1, 0, 0})));
}

// Positive means counter-clockwise when looking from the axis tip back to the origin; flipping the
// axis flips the sign, and its length does not matter.
TEST(VecAngles, SignedAngleAroundAxis) {
    struct Case {
        V3 a, b, axis;
        float angle;
    };
    const Case kCases[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, kPi / 2},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, -kPi / 2},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -3}, kPi / 2},   // seen from the other tip
        {{2, 0, 5}, {0, -1, 9}, {0, 0, 1}, -kPi / 2},  // components along the axis are ignored
        {{1, 0, 0}, {-1, 0.0001f, 0}, {0, 0, 1}, kPi},
        {{0, 0, 1}, {1, 0, 0}, {0, 0, 1}, kPi / 2},    // a parallel to the axis projects to zero
    };
    for (const Case& c : kCases)
        EXPECT_NEAR(ky::signedAngleAroundAxis(c.a, c.b, c.axis), c.angle, 1e-4f)
            << c.a.x << "," << c.a.y << "," << c.a.z << " -> " << c.b.x << "," << c.b.y << "," << c.b.z;
}

TEST(QuatHelpers, NormalizedAndNlerp) {
    EXPECT_EQ((Q{0, 0, 0, 0}).normalized(), (Q{0, 0, 0, 0}));
    Q n = Q{0, 3, 0, 4}.normalized();
    EXPECT_FLOAT_EQ(n.y, 0.6f);
    EXPECT_FLOAT_EQ(n.w, 0.8f);

    // q and -q describe the same rotation: the blend follows the short arc.
    const Q q = Q{0.1f, 0.2f, 0.3f, 0.9f};
    // Without the sign flip the halfway blend of q and -q would be 0.5q - 0.5q, the zero
    // quaternion, which normalizing leaves at zero.
    const Q neg{-q.x, -q.y, -q.z, -q.w};
    EXPECT_EQ(Q::nlerp(q, neg, 0.5f), q.normalized());

    // Ends and a midpoint, pinned against the formula written out.
    const Q a = Q{0, 0, 0, 1};
    // A quarter turn about z, stored as the sine and cosine of the half angle pi/4. Its midpoint
    // with the identity is an eighth turn, so z becomes sin(pi/8), about 0.383.
    const Q b = Q{0, 0, 0.70710678f, 0.70710678f};
    EXPECT_EQ(Q::nlerp(a, b, 0), a);
    Q mid = Q::nlerp(a, b, 0.5f);
    Q r{a.x * 0.5f + b.x * 0.5f, a.y * 0.5f + b.y * 0.5f, a.z * 0.5f + b.z * 0.5f, a.w * 0.5f + b.w * 0.5f};
    EXPECT_EQ(mid, r.normalized());
    EXPECT_NEAR(mid.z, std::sin(kPi / 8), 1e-6f);
    // t outside [0, 1] extrapolates.
    EXPECT_GT(Q::nlerp(a, b, 1.5f).z, b.z);
}

TEST(QuatHelpers, EqualityIsComponentWise) {
    EXPECT_TRUE((Q{1, 2, 3, 4}) == (Q{1, 2, 3, 4}));
    EXPECT_FALSE((Q{1, 2, 3, 4}) == (Q{1, 2, 3, 5}));
    // Comparing raw bytes would fail here, since 0.0f and -0.0f differ in the sign bit yet compare
    // equal. NaN is the reverse: identical bytes, but unequal to itself.
    EXPECT_TRUE((Q{0.0f, 0, 0, 1}) == (Q{-0.0f, 0, 0, 1}));
    const Q withNaN{kNaN, 0, 0, 1};
    EXPECT_FALSE(withNaN == withNaN);
}

// Scaling by 255 rounds to nearest: 0.5 gives 127.5 and becomes 128, 0.25 gives 63.75 and becomes
// 64. NaN needs a defined result because converting it straight to an integer is undefined
// behaviour.
TEST(ColorHelpers, ToColor4bRoundsAndLimits) {
    struct Case {
        float in;
        uint8_t out;
    };
    const Case kCases[] = {
        {0.0f, 0}, {1.0f, 255}, {0.5f, 128}, {1.2f, 255}, {-0.1f, 0}, {0.25f, 64},
        {1.0f / 255 * 17, 17}, {kInf, 255}, {-kInf, 0}, {kNaN, 0},
    };
    for (const Case& c : kCases) {
        ky::Color4b b = ky::toColor4b({c.in, 0, 0, 1});
        // The casts make a failure print numbers; a uint8_t would be printed as a character.
        EXPECT_EQ(int(b.r), int(c.out)) << c.in;
    }
    EXPECT_EQ(ky::toColor4b({0.0f, 0.5f, 1.0f, 0.25f}), (ky::Color4b{0, 128, 255, 64}));
}

TEST(AABBHelpers, EmptyIsTheInfiniteResetState) {
    const ky::AABB empty = ky::AABB::empty();
    EXPECT_EQ(empty.min, (V3{kInf, kInf, kInf}));
    EXPECT_EQ(empty.max, (V3{-kInf, -kInf, -kInf}));
    EXPECT_TRUE(empty.isEmpty());
    // Inverted but finite, or only partly reset: not empty.
    EXPECT_FALSE((ky::AABB{{1, 1, 1}, {0, 0, 0}}).isEmpty());
    EXPECT_FALSE((ky::AABB{{kInf, kInf, kInf}, {-kInf, -kInf, 0}}).isEmpty());
    EXPECT_FALSE((ky::AABB{{0, 0, 0}, {0, 0, 0}}).isEmpty());

    // With min at +infinity and max at -infinity, the first point replaces both corners, so
    // extending needs no special case for an empty box.
    ky::AABB box = empty;
    box.extend({2, -3, 4});
    EXPECT_EQ(box, (ky::AABB{{2, -3, 4}, {2, -3, 4}}));
}

TEST(AABBHelpers, Merge) {
    const ky::AABB a{{0, 0, 0}, {1, 2, 3}};
    const ky::AABB b{{-1, 1, 1}, {0.5f, 5, 2}};
    ky::AABB m = a;
    m.merge(b);
    EXPECT_EQ(m, (ky::AABB{{-1, 0, 0}, {1, 5, 3}}));

    // The empty box is the neutral element of merge on either side.
    ky::AABB e = ky::AABB::empty();
    e.merge(a);
    EXPECT_EQ(e, a);
    m = a;
    m.merge(ky::AABB::empty());
    EXPECT_EQ(m, a);
}

// Boxes that merely touch count as overlapping, and the answer must be the same whichever box
// asks. The empty box overlaps nothing, as its min of +infinity lies beyond any finite max.
TEST(AABBHelpers, OverlapsIsClosed) {
    const ky::AABB unit{{0, 0, 0}, {1, 1, 1}};
    struct Case {
        ky::AABB other;
        bool overlaps;
    };
    const Case kCases[] = {
        {{{1, 0, 0}, {2, 1, 1}}, true},                  // shared face
        {{{1, 1, 1}, {2, 2, 2}}, true},                  // shared corner
        {{{0.25f, 0.25f, 0.25f}, {0.5f, 0.5f, 0.5f}}, true},  // inside
        {{{1.0001f, 0, 0}, {2, 1, 1}}, false},
        {{{0, 0, -2}, {1, 1, -0.001f}}, false},
        {ky::AABB::empty(), false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(unit.overlaps(c.other), c.overlaps) << c.other.min.x << "," << c.other.min.z;
        EXPECT_EQ(c.other.overlaps(unit), c.overlaps);
    }
}

TEST(AABBHelpers, OverlapsSphere) {
    const ky::AABB unit{{0, 0, 0}, {1, 1, 1}};
    EXPECT_TRUE(unit.overlapsSphere({0.5f, 0.5f, 0.5f}, 0));  // centre inside, zero radius
    EXPECT_TRUE(unit.overlapsSphere({3, 0.5f, 0.5f}, 2));     // touches a face
    // The nearest box point is (1, 0.5, 0.5), at distance 2, so a slightly smaller radius must
    // miss.
    EXPECT_FALSE(unit.overlapsSphere({3, 0.5f, 0.5f}, 1.999f));
    EXPECT_TRUE(unit.overlapsSphere({4, 5, 1}, 5));           // touches the edge at (1, 1, 1): 3² + 4² = 25
    EXPECT_FALSE(unit.overlapsSphere({4, 5, 1}, 4.999f));
    // The radius is huge, but its square, 1e20, still fits a float; the distance to an empty box
    // is infinite and stays larger.
    EXPECT_FALSE(ky::AABB::empty().overlapsSphere({0, 0, 0}, 1e10f));
}

// The result is 0 when the query misses the node's bounds, 1 when it meets both bounds and
// primitive, and 2 when it meets the bounds alone.
TEST(AABBHelpers, ClassifyAgainstNode) {
    const ky::AABB query{{0, 0, 0}, {1, 1, 1}};
    const ky::AABB bounds{{-5, -5, -5}, {5, 5, 5}};
    const ky::AABB hitPrimitive{{1, 1, 1}, {2, 2, 2}};  // touching counts
    const ky::AABB missPrimitive{{3, 3, 3}, {4, 4, 4}};
    EXPECT_EQ(query.classifyAgainstNode(bounds, hitPrimitive), 1);
    EXPECT_EQ(query.classifyAgainstNode(bounds, missPrimitive), 2);
    // The primitive touches the query at (1, 1, 1), yet the answer is 0: bounds starting at 2 miss
    // the query, and that decides first.
    EXPECT_EQ(query.classifyAgainstNode({{2, 2, 2}, {5, 5, 5}}, hitPrimitive), 0);
}

}  // namespace

// Conversions between ky::Json and math values.
#include "ky/JsonMath.h"

#include "ky/AABB.h"
#include "ky/Color.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Vec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using ky::Json;

namespace {

// Checks how JSON text becomes vectors, quaternions, colours, boxes and matrices, and how those
// types are written as JSON. A test parses a short text with P and hands it, with a default, to
// one of the jsonTo functions, then compares the whole result. Components the JSON does not supply
// usually come from that default, so the defaults hold values that tell a kept component from a
// converted one. The writing side builds a Json from the math value, checks its text and reads it
// back.
Json P(const char* text)
{
    return Json::parse(text);
}

}  // namespace

struct Vec3Case {
    const char* json;
    ky::Vec3<float> expect;
};

TEST(JsonMath, Vec3ReadsEveryShapeOrKeepsTheDefault)
{
    // Three different values, so a result shows which components were kept and whether they stayed
    // in their own places.
    const ky::Vec3<float> def{7, 8, 9};
    // A lone string and a string inside an array are treated differently. "abc" as the whole value
    // gives three zeros, while "x" as the third element of ["4", true, "x"] leaves the default 9
    // there; the "4" is converted and true counts as 1.
    const Vec3Case kCases[] = {
        {"2", {2, 2, 2}},
        {"\"2\"", {2, 2, 2}},
        {"\" 2.5 \"", {2.5f, 2.5f, 2.5f}},
        {"\"abc\"", {0, 0, 0}},  // a string that is no number gives zeros, not the default
        {"true", {7, 8, 9}},
        {"null", {7, 8, 9}},
        {"[1]", {1, 8, 9}},
        {"[]", {7, 8, 9}},
        {"[1, 2, 3, 4]", {1, 2, 3}},
        {"[\"4\", true, \"x\"]", {4, 1, 9}},
        {"[null, {}, []]", {7, 8, 9}},
        {"{\"z\": 5}", {7, 8, 5}},
        {"{\"x\": 1, \"y\": 2, \"z\": 3, \"w\": 4}", {1, 2, 3}},
        {"{\"X\": 1}", {7, 8, 9}},
    };
    for (const Vec3Case& c : kCases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(ky::jsonToVec3(P(c.json), def), c.expect);
    }
}

TEST(JsonMath, TwoAndFourComponentVectors)
{
    const ky::Vec2<float> d2{5, 6};
    EXPECT_EQ(ky::jsonToVec2(P("[1, 2]"), d2), (ky::Vec2<float>{1, 2}));
    EXPECT_EQ(ky::jsonToVec2(P("{\"y\": 3}"), d2), (ky::Vec2<float>{5, 3}));
    EXPECT_EQ(ky::jsonToVec2(P("4"), d2), d2);  // no fill for pairs
    EXPECT_EQ(ky::jsonToVec2(P("\"4\""), d2), d2);
    EXPECT_EQ(ky::jsonToVec2(P("[\"a\"]"), d2), d2);

    // Unlike pairs, four-component vectors take a lone number or string for all components, and a
    // string that is no number gives zeros here too.
    const ky::Vec4<float> d4{1, 2, 3, 4};
    EXPECT_EQ(ky::jsonToVec4(P("0.5"), d4), (ky::Vec4<float>{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(ky::jsonToVec4(P("\"nope\""), d4), (ky::Vec4<float>{0, 0, 0, 0}));
    EXPECT_EQ(ky::jsonToVec4(P("[9, 9]"), d4), (ky::Vec4<float>{9, 9, 3, 4}));
    EXPECT_EQ(ky::jsonToVec4(P("{\"w\": 0}"), d4), (ky::Vec4<float>{1, 2, 3, 0}));
    EXPECT_EQ(ky::jsonToVec4(P("false"), d4), d4);
}

TEST(JsonMath, QuaternionsReadArraysAndTheNamedObjectForm)
{
    const ky::Quat<float> def{0.1f, 0.2f, 0.3f, 0.4f};
    EXPECT_EQ(ky::jsonToQuat(P("{\"vx\": 1, \"vy\": 2, \"vz\": 3, \"s\": 4}"), def), (ky::Quat<float>{1, 2, 3, 4}));
    EXPECT_EQ(ky::jsonToQuat(P("{\"x\": 1, \"w\": 2}"), def), def);  // x, y, z, w are not its names
    EXPECT_EQ(ky::jsonToQuat(P("[0, 0, 0]"), def), (ky::Quat<float>{0, 0, 0, 0.4f}));
    EXPECT_EQ(ky::jsonToQuat(P("2"), def), (ky::Quat<float>{2, 2, 2, 2}));  // not normalised
    EXPECT_EQ(ky::jsonToQuat(P("\"z\""), def), (ky::Quat<float>{0, 0, 0, 0}));

    // Written as an array in storage order, and read back unchanged.
    const ky::Quat<float> q{0.0f, 0.0f, 0.70710677f, 0.70710677f};
    // The expected text has the float's exact value to 17 digits, because 0.70710677f is widened
    // to double before it is written. Parsing that text and printing it again compares both sides
    // in the same number format.
    Json written(q);
    EXPECT_EQ(written.toString(), Json(P("[0,0,0.70710676908493042,0.70710676908493042]")).toString());
    EXPECT_EQ(ky::jsonToQuat(written, ky::Quat<float>{}), q);
}

TEST(JsonMath, ColoursFillAlphaFromANumberButIgnoreStrings)
{
    const ky::Color def{0.1f, 0.2f, 0.3f, 0.4f};
    // Alpha is filled along with the rest, so 0.5 gives a half-transparent grey and not an opaque
    // one.
    EXPECT_EQ(ky::jsonToColor(P("0.5"), def), (ky::Color{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(ky::jsonToColor(P("\"0.5\""), def), def);
    EXPECT_EQ(ky::jsonToColor(P("[1, 0, 0]"), def), (ky::Color{1, 0, 0, 0.4f}));
    EXPECT_EQ(ky::jsonToColor(P("{\"red\": 1, \"alpha\": 0}"), def), (ky::Color{1, 0.2f, 0.3f, 0}));
    EXPECT_EQ(ky::jsonToColor(P("{\"r\": 1}"), def), def);
    EXPECT_EQ(ky::jsonToColor(P("true"), def), def);
    const ky::Color c{0.25f, 0.5f, 0.75f, 1};
    EXPECT_EQ(Json(c).toString(), "[0.25,0.5,0.75,1]");
    EXPECT_EQ(ky::jsonToColor(Json(c), def), c);
}

TEST(JsonMath, BoxesNeedExactlySixNumbers)
{
    const ky::AABB def{{-1, -1, -1}, {1, 1, 1}};
    EXPECT_EQ(ky::jsonToAabb(P("[0, 1, 2, 3, 4, 5]"), def), (ky::AABB{{0, 1, 2}, {3, 4, 5}}));
    // The count that matters is the number of elements, whatever their types. Here "x" and null
    // become 0, although the default minimum is -1, and true becomes 1; with five or seven
    // elements the whole default is returned instead.
    EXPECT_EQ(ky::jsonToAabb(P("[0, \"x\", null, true, 4, 5]"), def), (ky::AABB{{0, 0, 0}, {1, 4, 5}}));
    EXPECT_EQ(ky::jsonToAabb(P("[0, 1, 2, 3, 4]"), def), def);
    EXPECT_EQ(ky::jsonToAabb(P("[0, 1, 2, 3, 4, 5, 6]"), def), def);
    EXPECT_EQ(ky::jsonToAabb(P("{\"min\": [0, 0, 0]}"), def), def);
    EXPECT_EQ(ky::jsonToAabb(P("3"), def), def);
    const ky::AABB box{{-2, -3, -4}, {5, 6, 7.5f}};
    EXPECT_EQ(Json(box).toString(), "[-2,-3,-4,5,6,7.5]");
    EXPECT_EQ(ky::jsonToAabb(Json(box), def), box);
}

TEST(JsonMath, MatricesAreWrittenRowByRowAndReadBack)
{
    ky::Mat4 identity;
    // Twelve elements are written because the last row is 0, 0, 0, 1 and is left out.
    EXPECT_EQ(Json(identity).toString(), "[1,0,0,0,0,1,0,0,0,0,1,0]");

    ky::Mat4 moved = ky::Mat4::fromTranslation({5, 6, 7});
    // The translation ends each written row, at positions 4, 8 and 12.
    EXPECT_EQ(Json(moved).toString(), "[1,0,0,5,0,1,0,6,0,0,1,7]");

    ky::Mat4 projective;
    // Numbering the storage shows the transposition. m holds columns, so m[0] to m[3] are the
    // first column, and the first written row takes m[0], m[4], m[8] and m[12], which are 1, 5, 9
    // and 13.
    for (int i = 0; i < 16; ++i)
        projective.m[i] = static_cast<float>(i + 1);  // last row 4, 8, 12, 16
    EXPECT_EQ(Json(projective).toString(), "[1,5,9,13,2,6,10,14,3,7,11,15,4,8,12,16]");

    ky::Mat4 nearlyAffine = moved;
    // A last row of 0, 0, 0, 2 cannot be implied by the short form, so all sixteen elements must
    // be written.
    nearlyAffine.m[15] = 2;
    EXPECT_EQ(Json(nearlyAffine).size(), 16u);

    const ky::Mat4 def = ky::Mat4::fromTranslation({1, 1, 1});
    // Covers both the twelve and the sixteen element forms. The default has a translation of its
    // own, which would show in the result if the reader mixed it in.
    for (const ky::Mat4& m : {identity, moved, projective, nearlyAffine})
        EXPECT_EQ(ky::jsonToMat4(Json(m), def), m);
}

TEST(JsonMath, MatrixReadingFillsMissingElementsWithZero)
{
    const ky::Mat4 def = ky::Mat4::fromTranslation({1, 2, 3});
    ky::Mat4 short3 = ky::jsonToMat4(P("[1, 2, 3]"), def);
    ky::Mat4 expect;
    for (float& f : expect.m)
        f = 0;
    // The three numbers fill the first row from the left; the translation in def must not show
    // through.
    expect(0, 0) = 1;
    expect(0, 1) = 2;
    expect(0, 2) = 3;
    EXPECT_EQ(short3, expect);  // the last row is 0 too: only 12 elements imply 0, 0, 0, 1

    ky::Mat4 empty = ky::jsonToMat4(P("[]"), def);
    for (float f : empty.m)
        EXPECT_EQ(f, 0);

    // Exactly twelve elements, so the last row is implied and (3, 3) is 1 even though some
    // elements are no numbers. The "a" gives 0 and true, the third element, gives 1 at (0, 2).
    ky::Mat4 junk = ky::jsonToMat4(P("[\"a\", null, true, 4,  5, 6, 7, 8,  9, 10, 11, 12]"), def);
    EXPECT_EQ(junk(0, 0), 0);
    EXPECT_EQ(junk(0, 2), 1);
    EXPECT_EQ(junk(2, 3), 12);
    EXPECT_EQ(junk(3, 3), 1);

    EXPECT_EQ(ky::jsonToMat4(P("{\"m\": []}"), def), def);
    EXPECT_EQ(ky::jsonToMat4(P("1"), def), def);
    // Elements past the sixteenth are ignored.
    ky::Mat4 longer = ky::jsonToMat4(P("[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1, 99]"), def);
    EXPECT_EQ(longer, ky::Mat4());
}

TEST(JsonMath, NumbersBeyondFloatRangeBecomeInfinities)
{
    ky::Vec3<float> v = ky::jsonToVec3(P("[1e300, -1e300, 3.4028235e38]"), {});
    EXPECT_EQ(v.x, std::numeric_limits<float>::infinity());
    EXPECT_EQ(v.y, -std::numeric_limits<float>::infinity());
    // The decimal 3.4028235e38 is not exactly the largest float, but rounds to it and so must not
    // turn into infinity.
    EXPECT_EQ(v.z, std::numeric_limits<float>::max());
    // Writing widens exactly: every float reads back as itself.
    ky::Vec3<float> odd{0.1f, 1e-40f, -3.4028235e38f};
    // 1e-40f lies below the smallest normal float, so this also fails if subnormal values are
    // flushed to zero on the way.
    EXPECT_EQ(ky::jsonToVec3(Json(odd), {}), odd);
}

// ky::Json conversions of math values.
#include "ky/JsonMath.h"

#include "ky/AABB.h"
#include "ky/Color.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/StringRange.h"
#include "ky/Vec.h"

#include <cmath>
#include <limits>

namespace ky {

namespace {

// Narrows a JSON double the way the hardware would, without the undefined
// behaviour of converting an out-of-range value: magnitudes that round past
// the largest float become infinities.
float toFloat(double d)
{
    constexpr double kOverflow = 0x1.ffffffp+127;  // halfway between FLT_MAX and 2^128
    // A value exactly at the limit is a tie, which round-to-even sends up to 2^128, so the test
    // includes equality. A NaN fails both comparisons and reaches the cast, which keeps it a NaN.
    if (d >= kOverflow)
        return std::numeric_limits<float>::infinity();
    if (d <= -kOverflow)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

float elementOr(const Json& array, uint64_t i, float def)
{
    // The default goes float to double and back, which is exact, so a component that falls back to
    // it is unchanged.
    return toFloat(array.at(i).toNumber(def));
}

float memberOr(const Json& object, const char* key, float def)
{
    return toFloat(object.get(key).toNumber(def));
}

// Reads n components into out (which holds the defaults) from an array or
// an object with the given member names.
void readComponents(const Json& json, float* out, int n, const char* const* names)
{
    // Each out[i] is both the fallback and the target, so a short array replaces only its leading
    // components: [5] read over (1, 2, 3) gives (5, 2, 3). The else branch does not check for an
    // object; callers pass only arrays and objects.
    if (json.type() == Json::TYPE_Array) {
        for (int i = 0; i < n; ++i)
            out[i] = elementOr(json, static_cast<uint64_t>(i), out[i]);
    } else {
        for (int i = 0; i < n; ++i)
            out[i] = memberOr(json, names[i], out[i]);
    }
}

// The shared rule of vectors and quaternions: a number fills every
// component, a string fills every component with its number or 0, arrays and
// objects are read by component; anything else keeps the defaults.
void readFilled(const Json& json, float* out, int n, const char* const* names)
{
    switch (json.type()) {
    case Json::TYPE_Number:
    case Json::TYPE_String: {
        float v = toFloat(json.toNumber(0.0));
        for (int i = 0; i < n; ++i)
            out[i] = v;
        return;
    }
    case Json::TYPE_Array:
    case Json::TYPE_Object: readComponents(json, out, n, names); return;
    default: return;
    }
}

// Names pair with components by position, and readers of fewer components use just the first n
// entries.
constexpr const char* kXyzw[] = {"x", "y", "z", "w"};
// The order must follow x, y, z, w as jsonToQuat fills its array, so "s" lands in w.
constexpr const char* kQuatNames[] = {"vx", "vy", "vz", "s"};
constexpr const char* kColorNames[] = {"red", "green", "blue", "alpha"};

Json numbers(const float* values, int n)
{
    Json array = Json::makeArray();
    for (int i = 0; i < n; ++i)
        array.push_back(Json(static_cast<double>(values[i])));
    return array;
}

}  // namespace

Vec2<float> jsonToVec2(const Json& json, const Vec2<float>& def)
{
    float c[2] = {def.x, def.y};
    // Calling readFilled here instead would let a bare number or a string overwrite both
    // components.
    if (json.type() == Json::TYPE_Array || json.type() == Json::TYPE_Object)
        readComponents(json, c, 2, kXyzw);
    return {c[0], c[1]};
}

Vec3<float> jsonToVec3(const Json& json, const Vec3<float>& def)
{
    float c[3] = {def.x, def.y, def.z};
    readFilled(json, c, 3, kXyzw);
    return {c[0], c[1], c[2]};
}

Vec4<float> jsonToVec4(const Json& json, const Vec4<float>& def)
{
    float c[4] = {def.x, def.y, def.z, def.w};
    readFilled(json, c, 4, kXyzw);
    return {c[0], c[1], c[2], c[3]};
}

Quat<float> jsonToQuat(const Json& json, const Quat<float>& def)
{
    float c[4] = {def.x, def.y, def.z, def.w};
    readFilled(json, c, 4, kQuatNames);
    return {c[0], c[1], c[2], c[3]};
}

Color jsonToColor(const Json& json, const Color& def)
{
    float c[4] = {def.r, def.g, def.b, def.a};
    // Unlike readFilled, this leaves strings to the default branch, so c still holds def when it
    // is returned.
    switch (json.type()) {
    case Json::TYPE_Number: {
        float v = toFloat(json.toNumber());
        return {v, v, v, v};
    }
    case Json::TYPE_Array:
    case Json::TYPE_Object: readComponents(json, c, 4, kColorNames); break;
    default: break;
    }
    return {c[0], c[1], c[2], c[3]};
}

AABB jsonToAabb(const Json& json, const AABB& def)
{
    if (json.type() != Json::TYPE_Array || json.size() != 6)
        return def;
    float c[6];
    for (int i = 0; i < 6; ++i)
        c[i] = elementOr(json, static_cast<uint64_t>(i), 0.0f);
    return {{c[0], c[1], c[2]}, {c[3], c[4], c[5]}};
}

Mat4 jsonToMat4(const Json& json, const Mat4& def)
{
    if (json.type() != Json::TYPE_Array)
        return def;
    Mat4 m;
    // Only a length of exactly 12 selects the affine form. An array of 13 is read as a full matrix
    // whose last three elements are 0, m.m[15] among them.
    bool affine = json.size() == 12;
    int count = affine ? 12 : 16;
    // The JSON runs row by row while m.m is stored column by column, so i / 4 is the row and i % 4
    // the column. Element 7 (row 1, column 3) goes to m.m[13].
    for (int i = 0; i < count; ++i)
        m.m[4 * (i % 4) + i / 4] = elementOr(json, static_cast<uint64_t>(i), 0.0f);
    if (affine) {
        // Twelve elements fill rows 0 to 2 only; these four indexes are the last row, which the
        // loop did not write.
        m.m[3] = m.m[7] = m.m[11] = 0;
        m.m[15] = 1;
    }
    return m;
}

// Delegating to Json() first makes a complete null value, which the assignment in the body can
// then replace.
Json::Json(const Vec3<float>& v) : Json()
{
    const float c[3] = {v.x, v.y, v.z};
    *this = numbers(c, 3);
}

Json::Json(const Vec4<float>& v) : Json()
{
    const float c[4] = {v.x, v.y, v.z, v.w};
    *this = numbers(c, 4);
}

Json::Json(const Quat<float>& q) : Json()
{
    const float c[4] = {q.x, q.y, q.z, q.w};
    *this = numbers(c, 4);
}

Json::Json(const Color& color) : Json()
{
    const float c[4] = {color.r, color.g, color.b, color.a};
    *this = numbers(c, 4);
}

Json::Json(const AABB& box) : Json()
{
    const float c[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
    *this = numbers(c, 6);
}

Json::Json(const Mat4& m) : Json()
{
    // The comparison is exact: a last element even slightly off 1 makes all 16 numbers be written,
    // so no last row that differs from 0, 0, 0, 1 is dropped.
    bool affine = m.m[3] == 0 && m.m[7] == 0 && m.m[11] == 0 && m.m[15] == 1;
    int rows = affine ? 3 : 4;
    // In the affine case the last four entries stay unset; numbers is given 4 * rows and never
    // reads them.
    float c[16];
    for (int r = 0; r < rows; ++r)
        for (int col = 0; col < 4; ++col)
            c[4 * r + col] = m.m[4 * col + r];
    *this = numbers(c, 4 * rows);
}

}  // namespace ky

// Conversions between ky::Json and the math values that specs and settings
// describe: positions, directions, rotations, colours, ranges, boxes and
// transforms.
//
// Readers never fail: a value of an unexpected shape gives the default, and a
// missing or non-numeric component takes the default's component (0 where a
// reader says so). JSON numbers are doubles; components are narrowed to
// float on reading and widened on writing. The writers are the ky::Json
// constructors from these types (ky/Json.h), each making an array of numbers.
#pragma once

#include "ky/Json.h"

namespace ky {

template <class T> struct Vec2;
template <class T> struct Vec3;
template <class T> struct Vec4;
template <class T> struct Quat;
struct Color;
struct AABB;
struct Mat4;

// [x, y] or {"x", "y"}; numbers and strings give the default.
Vec2<float> jsonToVec2(const Json& json, const Vec2<float>& def);
// [x, y, z] or {"x", "y", "z"}; a number fills every component; a string
// fills every component with the number it spells, or 0.
Vec3<float> jsonToVec3(const Json& json, const Vec3<float>& def);
// As jsonToVec3 with four components ("w" the fourth).
Vec4<float> jsonToVec4(const Json& json, const Vec4<float>& def);
// [x, y, z, w] or {"vx", "vy", "vz", "s"}; numbers and strings as for
// jsonToVec4. Not normalised.
Quat<float> jsonToQuat(const Json& json, const Quat<float>& def);
// [red, green, blue, alpha] or {"red", "green", "blue", "alpha"}; a number
// fills all four, alpha included; a string gives the default.
Color jsonToColor(const Json& json, const Color& def);
// Exactly six numbers: min x, y, z, max x, y, z (non-numbers read as 0). Any
// other value gives the default.
AABB jsonToAabb(const Json& json, const AABB& def);
// The matrix row by row: 12 numbers for an affine matrix (last row 0, 0, 0,
// 1), else up to 16, missing and non-numeric elements reading as 0. A
// non-array gives the default.
Mat4 jsonToMat4(const Json& json, const Mat4& def);

}  // namespace ky

// Conversions between ky::Json and the math and layout values the client's
// specs and interface messages carry: a rotation as yaw, pitch and roll in
// degrees, a 3-vector, an RGBA colour and a screen rectangle. Key names and
// defaults are part of the formats that use them. Nothing logs or throws.
#pragma once

#include "ky/Json.h"
#include "ky/Quat.h"
#include "ky/Vec.h"

namespace ky {

// Left, top, right and bottom edges (not sizes).
struct JsonRect {
    float left = 0, top = 0, right = 0, bottom = 0;
    constexpr bool operator==(const JsonRect&) const = default;
};

// [yaw, pitch, roll] or {"yaw", "pitch", "roll"} in degrees (missing ones
// 0) as yaw × pitch × roll: a vector turns by roll first, then pitch (about
// x), then yaw (about y). Any other value gives the default unchanged.
Quat<float> readJsonRotation(const Json& value, const Quat<float>& def);
// {"x", "y", "z"} in that order.
Json vec3ToJson(const Vec3<float>& v);
// {"r", "g", "b", "a"} in that order.
Json colorToJson(const Vec4<float>& rgba);
// "left" and "top" (numbers only, else the default's), then right from
// "width" when it is a number, else "right"; bottom likewise from
// "height" or "bottom".
JsonRect readJsonRect(const Json& value, const JsonRect& def);

}  // namespace ky

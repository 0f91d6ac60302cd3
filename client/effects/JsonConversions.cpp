/*
 * Converts JSON to rotations and rectangles, and vectors and colours to JSON. The readers replace
 * missing or unusable values with zeros or the caller's default, so callers get a result without
 * an error to check.
 */
#include "client/effects/JsonConversions.h"

#include <cmath>

#include "client/effects/EffectMath.h"

namespace ky {

namespace {

// Degrees to half radians in the float steps the format fixes: the product
// in 64 bits, then a float, halved.
float halfAngle(double degrees)
{
    // Quaternions are built from half the angle: 90 degrees becomes about 1.5708 radians, then
    // 0.7854.
    return vorl::effects::toFloat(degrees * 0.01745329238474369) * 0.5f;
}

bool isNumber(const Json& v)
{
    return v.type() == Json::TYPE_Number;
}

}  // namespace

Quat<float> readJsonRotation(const Json& value, const Quat<float>& def)
{
    double yaw, pitch, roll;
    if (value.type() == Json::TYPE_Array) {
        yaw = value.at(0).toNumber(0);
        pitch = value.at(1).toNumber(0);
        roll = value.at(2).toNumber(0);
    } else if (value.type() == Json::TYPE_Object) {
        yaw = value.get("yaw").toNumber(0);
        pitch = value.get("pitch").toNumber(0);
        roll = value.get("roll").toNumber(0);
    } else {
        return def;
    }
    const float y = halfAngle(yaw), p = halfAngle(pitch), r = halfAngle(roll);
    const Quat<float> qy{0, std::sin(y), 0, std::cos(y)};
    const Quat<float> qp{std::sin(p), 0, 0, std::cos(p)};
    const Quat<float> qr{0, 0, std::sin(r), std::cos(r)};
    // Quaternion products do not commute, so this order is part of the format. Yaw 90 alone gives
    // about (0, 0.7071, 0, 0.7071).
    return (qy * qp) * qr;
}

Json vec3ToJson(const Vec3<float>& v)
{
    Json o = Json::makeObject();
    // Widening a float to double is exact, so no precision is lost here.
    o.set("x", Json(double(v.x)));
    o.set("y", Json(double(v.y)));
    o.set("z", Json(double(v.z)));
    return o;
}

Json colorToJson(const Vec4<float>& c)
{
    Json o = Json::makeObject();
    o.set("r", Json(double(c.x)));
    o.set("g", Json(double(c.y)));
    o.set("b", Json(double(c.z)));
    o.set("a", Json(double(c.w)));
    return o;
}

JsonRect readJsonRect(const Json& value, const JsonRect& def)
{
    const Json left = value.get("left"), top = value.get("top");
    const Json width = value.get("width"), height = value.get("height");
    JsonRect r;
    r.left = isNumber(left) ? vorl::effects::toFloat(left.toNumber()) : def.left;
    r.top = isNumber(top) ? vorl::effects::toFloat(top.toNumber()) : def.top;
    // A numeric width wins over "right" and counts from the left edge just resolved, which may be
    // the default's: left 10, width 30 and right 100 give 40. With neither present the default's
    // edge is kept, not its width, so left 10 over a default of 0 to 50 gives 10 to 50.
    if (isNumber(width)) {
        r.right = vorl::effects::toFloat(double(r.left) + width.toNumber());
    } else {
        const Json right = value.get("right");
        r.right = isNumber(right) ? vorl::effects::toFloat(right.toNumber()) : def.right;
    }
    // The bottom edge follows the same rule, so r.top must be settled before this.
    if (isNumber(height)) {
        r.bottom = vorl::effects::toFloat(double(r.top) + height.toNumber());
    } else {
        const Json bottom = value.get("bottom");
        r.bottom = isNumber(bottom) ? vorl::effects::toFloat(bottom.toNumber()) : def.bottom;
    }
    return r;
}

}  // namespace ky

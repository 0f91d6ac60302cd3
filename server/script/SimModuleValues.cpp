/*
 * Converts script values into native numbers, bit lists, colours, vectors and quaternions, and
 * some of them back into script arrays. Readers test for an empty handle or the wrong type first,
 * then fetch parts through member, hasMember and element, and pass them to channel for colours or
 * component for geometry. Steps that can run script code, such as getters and valueOf, happen
 * under a local v8::TryCatch, so a throw ends there and turns into a fallback, undefined or false.
 * A context must be entered, since lookups and conversions use the isolate's current one.
 */
#include "server/script/SimModuleValues.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ky/Log.h"
#include "ky/Saturate.h"

namespace simvalues {

namespace {

// Internalized strings are shared, which suits property names looked up again and again.
// ToLocalChecked ends the process if the string cannot be made, so pass short literal keys, not
// script text.
v8::Local<v8::String> keyName(v8::Isolate* isolate, const char* key)
{
    return v8::String::NewFromUtf8(isolate, key, v8::NewStringType::kInternalized).ToLocalChecked();
}

// A component of a vector or quaternion: a finite number, else the fallback.
float component(v8::Local<v8::Value> value, float fallback)
{
    // Nothing is converted here: the string "5" gives the fallback, and no valueOf of the script's
    // runs.
    if (value.IsEmpty() || !value->IsNumber())
        return fallback;
    const double v = value.As<v8::Number>()->Value();
    // Tested again as a float because 1e39 is a finite double but overflows to infinity when
    // narrowed.
    return std::isfinite(v) && std::isfinite(float(v)) ? float(v) : fallback;
}

uint8_t channel(v8::Isolate* isolate, v8::Local<v8::Value> value)
{
    // Clamping comes before narrowing: 300 gives 255, where a bare cast would wrap it to 44.
    return uint8_t(std::clamp(integer(isolate, value), 0, 255));
}

double wholeNumber(float v) { return std::trunc(double(v)); }

}  // namespace

double number(v8::Isolate* isolate, v8::Local<v8::Value> value, double fallback)
{
    if (value.IsEmpty())
        return fallback;
    if (value->IsNumber())
        return value.As<v8::Number>()->Value();
    // Converting an object may run its valueOf or toString, and a Symbol throws. The fallback
    // stands only for a throw or an empty handle: undefined converts successfully, to NaN.
    v8::TryCatch tryCatch(isolate);
    double out;
    return value->NumberValue(isolate->GetCurrentContext()).To(&out) ? out : fallback;
}

int32_t integer(v8::Isolate* isolate, v8::Local<v8::Value> value, int32_t fallback)
{
    if (value.IsEmpty())
        return fallback;
    v8::TryCatch tryCatch(isolate);
    int32_t out;
    // Wraps modulo 2^32 as script bit operators do, so 4294967297 gives 1. Undefined gives 0, not
    // the fallback.
    return value->Int32Value(isolate->GetCurrentContext()).To(&out) ? out : fallback;
}

int32_t truncated(v8::Isolate* isolate, v8::Local<v8::Value> value, int32_t fallback)
{
    // NaN as the inner fallback folds a failed conversion and a NaN result into one case for
    // saturatingInt32. Unlike integer, large values stick at the end: 3e9 gives 2147483647 here
    // and -1294967296 there.
    const double n = number(isolate, value, std::numeric_limits<double>::quiet_NaN());
    return ky::saturatingInt32(n, fallback);
}

bool truth(v8::Isolate* isolate, v8::Local<v8::Value> value)
{
    // Truthiness runs no script code, so no TryCatch is needed.
    return !value.IsEmpty() && value->BooleanValue(isolate);
}

v8::Local<v8::Value> member(v8::Isolate* isolate, v8::Local<v8::Value> object, const char* key)
{
    if (object.IsEmpty() || !object->IsObject())
        return v8::Undefined(isolate);
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Value> out;
    if (!object.As<v8::Object>()->Get(isolate->GetCurrentContext(), keyName(isolate, key)).ToLocal(&out))
        return v8::Undefined(isolate);
    return out;
}

v8::Local<v8::Value> member(v8::Isolate* isolate, v8::Local<v8::Value> object, v8::Local<v8::String> key, bool* has)
{
    if (has)
        *has = false;
    if (object.IsEmpty() || !object->IsObject())
        return v8::Undefined(isolate);
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Value> out;
    if (!object.As<v8::Object>()->Get(context, key).ToLocal(&out))
        return v8::Undefined(isolate);
    // The second lookup tells {a: undefined}, which sets has, from {}, which does not. A getter
    // that throws has already returned above, leaving has false even though the key exists.
    if (has)
        *has = !out->IsUndefined() || object.As<v8::Object>()->Has(context, key).FromMaybe(false);
    return out;
}

bool hasMember(v8::Isolate* isolate, v8::Local<v8::Value> object, const char* key)
{
    if (object.IsEmpty() || !object->IsObject())
        return false;
    v8::TryCatch tryCatch(isolate);
    bool has = false;
    return object.As<v8::Object>()->Has(isolate->GetCurrentContext(), keyName(isolate, key)).To(&has) && has;
}

// The array handle must not be empty; unlike member, this does not check it.
v8::Local<v8::Value> element(v8::Isolate* isolate, v8::Local<v8::Array> array, uint32_t index)
{
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Value> out;
    if (!array->Get(isolate->GetCurrentContext(), index).ToLocal(&out))
        return v8::Undefined(isolate);
    return out;
}

ky::BitVec armyBits(v8::Isolate* isolate, v8::Local<v8::Value> value, int32_t armyCount)
{
    ky::BitVec bits;
    // Storage for the armies first, in a power of two of words.
    if (armyCount > 0 && armyCount <= 2147483616)
        bits.reserveWords(int32_t((int64_t(armyCount) + 31) >> 5));
    if (!value.IsEmpty() && value->IsArray()) {
        v8::Local<v8::Array> list = value.As<v8::Array>();
        uint32_t n = list->Length();
        if (n > uint32_t(kMaxArmyBits)) {
            KY_LOG(Error) << "army bit list of " << n << " elements: bits past " << kMaxArmyBits << " are ignored";
            n = uint32_t(kMaxArmyBits);
        }
        for (uint32_t i = 0; i < n; ++i) {
            if (!truth(isolate, element(isolate, list, i)))
                continue;
            // The list may be longer than armyCount, so storage grows as bits need it. Element 37
            // needs two words and sets bit 5 of word 1.
            bits.reserveWords(int32_t(i >> 5) + 1);
            bits.words()[i >> 5] |= 1u << (i & 31);
        }
        // Returning here keeps arrays away from the truthiness test below: [] is truthy but sets
        // no bits.
        return bits;
    }
    if (truth(isolate, value))
        bits.setFirstBits(std::min(armyCount, kMaxArmyBits));
    return bits;
}

bool isColor(v8::Isolate* isolate, v8::Local<v8::Value> value)
{
    if (value.IsEmpty())
        return false;
    if (value->IsArray())
        return value.As<v8::Array>()->Length() > 2;
    return hasMember(isolate, value, "r") && hasMember(isolate, value, "g") && hasMember(isolate, value, "b");
}

Color color(v8::Isolate* isolate, v8::Local<v8::Value> value, const Color& fallback)
{
    // Starts as opaque black, so a short array keeps these defaults rather than the fallback's
    // channels: [10, 20] gives 10, 20, 0, 255.
    Color out{0, 0, 0, 255};
    if (value.IsEmpty())
        return fallback;
    if (value->IsArray()) {
        v8::Local<v8::Array> list = value.As<v8::Array>();
        const uint32_t n = std::min<uint32_t>(list->Length(), 4);
        for (uint32_t i = 0; i < n; ++i)
            out[i] = channel(isolate, element(isolate, list, i));
        return out;
    }
    if (!value->IsObject())
        return fallback;
    const char* keys[] = {"r", "g", "b", "a"};
    // Presence decides, not the value: a key holding undefined is converted to 0, so {a:
    // undefined} gives alpha 0 instead of 255.
    for (int i = 0; i < 4; ++i)
        if (hasMember(isolate, value, keys[i]))
            out[size_t(i)] = channel(isolate, member(isolate, value, keys[i]));
    return out;
}

uint32_t packColor(const Color& c)
{
    // Each byte is widened before shifting, since a promoted int would overflow at 255 << 24.
    // Opaque red packs to 0xFF0000FF.
    return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
}

Color unpackColor(uint32_t packed)
{
    // The casts keep the low eight bits of each shift, which makes this the exact inverse of
    // packColor.
    return {uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16), uint8_t(packed >> 24)};
}

v8::Local<v8::Array> colorToScript(v8::Isolate* isolate, const Color& c)
{
    v8::Local<v8::Value> items[4];
    for (int i = 0; i < 4; ++i)
        items[i] = v8::Integer::New(isolate, c[size_t(i)]);
    return v8::Array::New(isolate, items, 4);
}

bool isVector(v8::Isolate* isolate, v8::Local<v8::Value> value)
{
    if (value.IsEmpty())
        return false;
    if (value->IsArray())
        return value.As<v8::Array>()->Length() > 2;
    return hasMember(isolate, value, "x") && hasMember(isolate, value, "y") && hasMember(isolate, value, "z");
}

ky::Vec3<float> vector(v8::Isolate* isolate, v8::Local<v8::Value> value, const ky::Vec3<float>& fallback)
{
    if (value.IsEmpty())
        return fallback;
    // Starting from the fallback lets short arrays through, though isVector rejects them: [1] over
    // (0, 0, 5) gives (1, 0, 5).
    ky::Vec3<float> out = fallback;
    if (value->IsArray()) {
        v8::Local<v8::Array> list = value.As<v8::Array>();
        const uint32_t n = list->Length();
        if (n > 0)
            out.x = component(element(isolate, list, 0), fallback.x);
        if (n > 1)
            out.y = component(element(isolate, list, 1), fallback.y);
        if (n > 2)
            out.z = component(element(isolate, list, 2), fallback.z);
        return out;
    }
    if (!value->IsObject())
        return fallback;
    out.x = component(member(isolate, value, "x"), fallback.x);
    out.y = component(member(isolate, value, "y"), fallback.y);
    out.z = component(member(isolate, value, "z"), fallback.z);
    return out;
}

v8::Local<v8::Array> vectorToScript(v8::Isolate* isolate, const ky::Vec3<float>& v)
{
    // Fractions are lost on the way out: -2.7 becomes -2, so a vector read back from a script may
    // differ from the one sent.
    v8::Local<v8::Value> items[3] = {v8::Number::New(isolate, wholeNumber(v.x)),
                                     v8::Number::New(isolate, wholeNumber(v.y)),
                                     v8::Number::New(isolate, wholeNumber(v.z))};
    return v8::Array::New(isolate, items, 3);
}

ky::Quat<float> quaternion(v8::Isolate* isolate, v8::Local<v8::Value> value, const ky::Quat<float>& fallback)
{
    if (value.IsEmpty() || !value->IsArray())
        return fallback;
    v8::Local<v8::Array> list = value.As<v8::Array>();
    const uint32_t n = list->Length();
    ky::Quat<float> q = fallback;
    q.x = n > 0 ? component(element(isolate, list, 0), fallback.x) : fallback.x;
    q.y = n > 1 ? component(element(isolate, list, 1), fallback.y) : fallback.y;
    q.z = n > 2 ? component(element(isolate, list, 2), fallback.z) : fallback.z;
    // NaN marks a missing w. It cannot be confused with script input, because component lets only
    // finite numbers through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float w = n > 3 ? component(element(isolate, list, 3), nan) : nan;
    // [0.6, 0, 0] derives w = sqrt(1 - 0.36) = 0.8, never negative. [1, 1, 0] takes the root of
    // -1, and the resulting NaN discards the whole quaternion. A given w is used as it is, without
    // normalising.
    q.w = std::isnan(w) ? std::sqrt(1.0f - q.x * q.x - q.y * q.y - q.z * q.z) : w;
    return std::isfinite(q.w) ? q : fallback;
}

ky::Quat<float> orientationFacing(const ky::Vec3<float>& position)
{
    // Scaled by the reciprocal of the length plus the smallest normal float,
    // so that the origin gives the zero direction and with it the identity.
    const float scale = 1.0f / (length(position) + 1.17549435e-38f);
    // Away from the origin the tiny addend vanishes in rounding: (0, 0, 5) scales by 0.2 to (0, 0,
    // 1), the unit length fromToUnit works with.
    const ky::Vec3<float> direction{position.x * scale, position.y * scale, position.z * scale};
    return ky::Quat<float>::fromToUnit({0.0f, 0.0f, 1.0f}, direction);
}

}  // namespace simvalues

// The script value readers of the "sim" and "server" modules: army bit lists,
// colours, vectors and quaternions, and the plain number, integer and text
// conversions their accessors use.
//
// Values come from scripts, which may pass on what clients sent them: no
// reader lets a conversion that throws reach the server (its exception is
// dropped and the reader's fallback stands), and no number that is NaN or
// infinite gets into a vector or quaternion.
//
// Threads: main thread, inside an entered environment (ServerScriptEnv::Scope).
#pragma once

#include <v8.h>

#include <array>
#include <cstdint>
#include <string>

#include "ky/BitVec.h"
#include "ky/Quat.h"
#include "ky/Vec.h"

namespace simvalues {

// Bits past this are dropped (one ERROR line) from an army bit list: far
// above any army count, and a script's sparse array of four billion holes
// would otherwise be walked element by element.
constexpr int32_t kMaxArmyBits = 1024;

// Four bytes: red, green, blue, alpha.
using Color = std::array<uint8_t, 4>;

// The engine's number conversion; a conversion that throws gives `fallback`.
double number(v8::Isolate* isolate, v8::Local<v8::Value> value, double fallback);
// The engine's 32-bit integer conversion (NaN and infinities give 0); a
// conversion that throws gives `fallback`.
int32_t integer(v8::Isolate* isolate, v8::Local<v8::Value> value, int32_t fallback = 0);
// The number conversion truncated toward zero into 32 signed bits, saturating
// at the ends; NaN, and a conversion that throws, give `fallback`.
int32_t truncated(v8::Isolate* isolate, v8::Local<v8::Value> value, int32_t fallback = 0);
// The engine's truthiness: never throws.
bool truth(v8::Isolate* isolate, v8::Local<v8::Value> value);

// Member `key` of an object, undefined for anything else and when reading it
// throws (the exception is dropped).
v8::Local<v8::Value> member(v8::Isolate* isolate, v8::Local<v8::Value> object, const char* key);
// The same for a key made once by the caller; `has` (when given) says
// whether the object has the key at all, asked only when the value read is
// undefined.
v8::Local<v8::Value> member(v8::Isolate* isolate, v8::Local<v8::Value> object, v8::Local<v8::String> key,
                            bool* has = nullptr);
// Whether an object has `key` (own or inherited); false for anything else.
bool hasMember(v8::Isolate* isolate, v8::Local<v8::Value> object, const char* key);
// Element `index` of an array, undefined when absent or when reading throws.
v8::Local<v8::Value> element(v8::Isolate* isolate, v8::Local<v8::Array> array, uint32_t index);

// The army bit list of `value` for `armyCount` armies: an array sets bit i
// for each truthy element i (also past armyCount, up to kMaxArmyBits); any
// other value sets bits 0 .. armyCount - 1 when truthy and none when not.
ky::BitVec armyBits(v8::Isolate* isolate, v8::Local<v8::Value> value, int32_t armyCount);

// An array of more than 2 elements, or an object with "r", "g" and "b".
bool isColor(v8::Isolate* isolate, v8::Local<v8::Value> value);
// [r, g, b, a] or {r, g, b, a}, each present component an integer clamped to
// 0..255; alpha 255 and the channels 0 when absent. Any other value gives
// `fallback`.
Color color(v8::Isolate* isolate, v8::Local<v8::Value> value, const Color& fallback);
// Packed as the sim stores colours: red in the low byte, alpha in the high.
uint32_t packColor(const Color& c);
Color unpackColor(uint32_t packed);
v8::Local<v8::Array> colorToScript(v8::Isolate* isolate, const Color& c);

// An array of more than 2 elements, or an object with "x", "y" and "z".
bool isVector(v8::Isolate* isolate, v8::Local<v8::Value> value);
// [x, y, z] or {x, y, z}: each component that is present and a finite number,
// else fallback's; any other value gives `fallback`.
ky::Vec3<float> vector(v8::Isolate* isolate, v8::Local<v8::Value> value, const ky::Vec3<float>& fallback);
// Each component truncated toward zero: whole numbers, not fractions.
v8::Local<v8::Array> vectorToScript(v8::Isolate* isolate, const ky::Vec3<float>& v);

// Only an array is read: elements 0 to 2 give x, y, z when finite numbers
// (else fallback's), element 3 gives w when a finite number, else
// sqrt(1 - x² - y² - z²). A quaternion that is not finite then (the three
// components longer than 1) and any other value give `fallback`.
ky::Quat<float> quaternion(v8::Isolate* isolate, v8::Local<v8::Value> value, const ky::Quat<float>& fallback);

// The rotation turning +Z onto the direction of `position`; the identity at
// the origin.
ky::Quat<float> orientationFacing(const ky::Vec3<float>& position);

}  // namespace simvalues

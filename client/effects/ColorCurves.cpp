/*
 * Reads the colours of effect specs from JSON, either as four channel curves or as one fixed
 * colour. For curves, readColorCurves takes the separate channel values first, lets a valid "rgb"
 * value replace them, and passes each channel to the spec library as a list of [time, value] keys.
 * readRgbCurve does the decoding into two parallel arrays, one of colours and one of times.
 * readColor stands apart from that path and takes its numbers as already linear.
 */
#include "client/effects/ColorCurves.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "client/effects/EffectMath.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "vorl/resources/CurveSpec.h"
#include "vorl/resources/SpecLib.h"

namespace vorl {

namespace {

const char kRgbFormat[] = "[time, mult, [red, green, blue(, alpha)]]";

// A JSON number truncated to an integer kept in 8 bits, so 256 wraps to 0
// and -1 to 255. NaN and infinities read as 0, numbers past the 64-bit range
// as its ends: converting them directly would be undefined.
int colorByte(const ky::Json& component)
{
    const double v = component.toNumber(255);
    // For example 300.7 truncates to 300 and keeps 44. Without the finite test, +infinity would
    // clamp to the largest 64-bit integer and read as 255.
    const int64_t whole = std::isfinite(v) ? effects::toInt64(v) : 0;
    return int(uint8_t(uint64_t(whole) & 0xff));
}

ParticleColor decodeColor(const ky::Json& colour, float mult)
{
    // A colour that is not an array has no entries: every component is 255.
    auto component = [&](uint64_t i) { return colorByte(colour.at(i, ky::Json(255))); };
    // The multiplier scales light only, not alpha: [255, 0, 0] with mult 2 gives (2, 0, 0, 1), the
    // missing fourth entry counting as 255.
    return {srgbByteToLinear(component(0)) * mult, srgbByteToLinear(component(1)) * mult,
            srgbByteToLinear(component(2)) * mult, float(component(3)) / 255.0f};
}

float numberOr(const ky::Json& v, double def)
{
    return effects::toFloat(v.toNumber(def));
}

}  // namespace

float srgbByteToLinear(int byte)
{
    const float c = float(byte) / 255.0f;
    // The sRGB curve is a straight line near black and a power above it. Byte 10 (0.0392) takes
    // the line and gives about 0.003; byte 128 takes the power and gives about 0.216.
    if (c <= 0.04045f)
        return c / 12.92f;
    return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

ky::Json makeCurveKey(float time, float value)
{
    ky::Json key = ky::Json::makeArray();
    key.push_back(ky::Json(double(time)));
    key.push_back(ky::Json(double(value)));
    return key;
}

bool readRgbCurve(const ky::Json& json, std::vector<ParticleColor>& colors, std::vector<float>& times,
                  bool& hasAlpha)
{
    if (json.type() != ky::Json::TYPE_Array) {
        KY_LOG(Error) << "Invalid type (" << json.type()
                      << ") for rgb curve, must be an array.\nExpected format is:\n[\n\t" << kRgbFormat << ",\n\t"
                      << kRgbFormat << "\n] ";
        return false;
    }
    // A number followed by an array can only be the single-key form, such as [2, [255, 0, 0]],
    // because in a list of two keys the first element is itself an array.
    if (json.size() == 2 && json.at(0).type() == ky::Json::TYPE_Number &&
        json.at(1).type() == ky::Json::TYPE_Array) {
        ky::Json colour = json.at(1);
        times.push_back(0);
        hasAlpha = colour.size() == 4;
        colors.push_back(decodeColor(colour, numberOr(json.at(0), 1)));
        return true;
    }
    // An empty array passes through here without a key, returns true and leaves hasAlpha as the
    // caller set it.
    for (uint64_t i = 0; i < json.size(); ++i) {
        ky::Json key = json.at(i);
        if (key.type() != ky::Json::TYPE_Array) {
            KY_LOG(Error) << "Invalid type (" << key.type() << ") for rgb curve array element " << i
                          << ", must be a 3 element array.\nExpected format is " << kRgbFormat;
            return false;
        }
        if (key.size() != 3) {
            KY_LOG(Error) << "Invalid array length (" << key.size() << ") for rgb curve array element " << i
                          << ", must be a 3 element array.\nExpected format is " << kRgbFormat;
            return false;
        }
        ky::Json colour = key.at(2);
        times.push_back(numberOr(key.at(0), 0));
        // The first key decides for the whole curve. If it has four entries, a later colour with
        // three still contributes an alpha of 1; if it has three, a later alpha is decoded but
        // readColorCurves ignores it.
        if (i == 0)
            hasAlpha = colour.size() == 4;
        colors.push_back(decodeColor(colour, numberOr(key.at(1), 1)));
    }
    return true;
}

void readColorCurves(const ky::Json& json, SpecLib& lib, ky::RefNoCount<ChangeWatcher> watcher,
                     const CurveSpec*& red, const CurveSpec*& green, const CurveSpec*& blue,
                     const CurveSpec*& alpha)
{
    // A channel the spec leaves out is the constant 1, so it does not change what it multiplies.
    ky::Json values[4] = {json.get("red", ky::Json(1)), json.get("green", ky::Json(1)),
                          json.get("blue", ky::Json(1)), json.get("alpha", ky::Json(1))};
    if (json.has("rgb")) {
        std::vector<ParticleColor> colors;
        std::vector<float> times;
        bool hasAlpha = false;
        // On failure the partly filled arrays are dropped with this scope and the separate channel
        // values stay in force.
        if (readRgbCurve(json.get("rgb"), colors, times, hasAlpha)) {
            const size_t n = std::min(colors.size(), times.size());
            for (int c = 0; c < 4; ++c) {
                // Without alpha in the colours, the separate "alpha" value still applies beside
                // the "rgb" curve.
                if (c == 3 && !hasAlpha)
                    break;
                ky::Json keys = ky::Json::makeArray();
                for (size_t i = 0; i < n; ++i)
                    keys.push_back(makeCurveKey(times[i], colors[i][c]));
                values[c] = keys;
            }
        }
    }
    const CurveSpec** out[4] = {&red, &green, &blue, &alpha};
    // Runs whether or not "rgb" was read, so all four output pointers are assigned on every call.
    for (int c = 0; c < 4; ++c)
        *out[c] = lib.getFromJson<CurveSpec>({}, values[c], watcher);
}

ParticleColor readColor(const ky::Json& json, const ParticleColor& def)
{
    if (json.isNull())
        return def;
    if (json.type() != ky::Json::TYPE_Array) {
        KY_LOG(Error) << "Invalid object type " << json.type() << " for color, should be array or null";
        return def;
    }
    const uint64_t n = json.size();
    if (n != 3 && n != 4) {
        KY_LOG(Error) << "Invalid array length (" << n << ") for color, should be 3 || 4";
        return def;
    }
    // Filled locally, so that a bad element further on returns the whole default and not a mix of
    // both colours. With three entries the last slot keeps the default's alpha.
    float c[4] = {0, 0, 0, def.w};
    for (uint64_t i = 0; i < n; ++i) {
        ky::Json e = json.at(i);
        if (e.type() != ky::Json::TYPE_Number) {
            KY_LOG(Error) << "Invalid elem (" << i << ") type (" << e.type() << ") for color, should be number";
            return def;
        }
        c[i] = effects::toFloat(e.toNumber());
    }
    return {c[0], c[1], c[2], c[3]};
}

}  // namespace vorl

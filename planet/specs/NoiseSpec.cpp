/*
 * Reads one noise function from JSON and computes its value at a surface point. parse settles the
 * type first, since the type decides which keys fill p0, p1 and p2; evaluate switches on the same
 * type to give those slots their meaning, so the two switches have to change together. Ring and
 * grid patterns are products of cosines that toRange maps to the wanted range, while simplex noise
 * is left to fractalNoise.
 */
#include "planet/specs/NoiseSpec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "ky/Json.h"
#include "vorl/geometry/Noise.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kTiny = 1.1754944e-38f;  // smallest normal float, keeps 1 / |P| finite at the centre

struct NoiseTypeText {
    const char* text;
    NoiseType type;
};
constexpr NoiseTypeText kNoiseTypes[] = {
    {"simplex", NoiseType::Simplex}, {"ring", NoiseType::Ring},         {"ring_even", NoiseType::RingEven},
    {"grid", NoiseType::Grid},       {"constant", NoiseType::Constant}, {"metal", NoiseType::Metal},
};

float number(const ky::Json& json, const char* key, float def)
{
    return float(json.get(key).toNumber(double(def)));
}

// A count used as a float factor: truncated toward zero. Values too large for
// an integer are whole already.
float whole(float v)
{
    return std::trunc(v);
}

// Latitude and longitude of a point seen from the planet centre.
void sphericalAngles(const ky::Vec3<float>& p, float& latitude, float& longitude)
{
    // At the centre t is huge but finite, so its products with 0 are 0 and both angles come out 0.
    // The clamp below stops rounding from handing asin a value just past 1, which would give NaN.
    float t = 1.0f / (ky::length(p) + kTiny);
    latitude = std::asin(std::clamp(p.z * t, -1.0f, 1.0f));
    longitude = std::atan2(p.y * t, p.x * t);
}

// Maps -1 to minimum and 1 to maximum: c = 0.5 with a range of 0 to 10 gives 1.5 * 0.5 * 10 = 7.5.
float toRange(float c, float minimum, float maximum)
{
    return (c + 1) * 0.5f * (maximum - minimum) + minimum;
}

// Rings whose longitude count shrinks with the cosine of the latitude, so
// they keep an even spacing towards the poles.
float evenRings(float period, float twist, const ky::Vec3<float>& p, float radius, float minimum, float maximum)
{
    float phi, lambda;
    sphericalAngles(p, phi, lambda);
    // A whole number of waves makes the pattern meet itself where longitude jumps from pi to -pi.
    // With radius 1000 and period 250 the equator gets floor(25.13) = 25 waves, and latitude 60
    // degrees, whose cosine is 0.5, gets floor(12.57) = 12.
    float nLon = whole(std::floor(std::cos(phi) * kTwoPi * radius / period));
    float nLat = whole(std::floor(kPi * radius / period));
    float c = std::cos(nLon * lambda + 2 * twist * phi) * std::cos(nLat * 2 * (phi + kPi));
    return toRange(c, minimum, maximum);
}

}  // namespace

NoiseType noiseTypeFromText(const char* text)
{
    for (const NoiseTypeText& t : kNoiseTypes)
        if (std::strcmp(text, t.text) == 0)
            return t.type;
    return NoiseType::Simplex;
}

void NoiseSpec::parse(NoiseSpec& spec, const ky::Json& json)
{
    spec.type = noiseTypeFromText(json.get("type").toString("simplex").c_str());
    spec.weight = number(json, "weight", 1);
    spec.scale = number(json, "scale", 1);
    spec.zoom = number(json, "zoom", 1);
    spec.seed = number(json, "seed", 0);
    switch (spec.type) {
    case NoiseType::Ring:
        spec.p1 = number(json, "ring_latitude_period", 250);
        spec.p0 = number(json, "ring_longitude_peroid", 250);  // the content's spelling
        spec.p2 = number(json, "ring_twist", 1);
        break;
    case NoiseType::RingEven:
        spec.p0 = number(json, "ring_even_period", 250);
        spec.p1 = number(json, "ring_even_twist", 1);
        break;
    case NoiseType::Grid: spec.p0 = number(json, "grid_size", 100); break;
    case NoiseType::Constant: spec.p0 = number(json, "constant_value", 0.5f); break;
    case NoiseType::Simplex:
    case NoiseType::Metal:
        spec.p0 = number(json, "simplex_scale", 1) * 0.00083333335f;
        spec.p1 = number(json, "simplex_octaves", 4);
        spec.p2 = number(json, "simplex_persistence", 0.5f);
        break;
    }
}

float NoiseSpec::evaluate(float minimum, float maximum, float seedValue, const ky::Vec3<float>& sample,
                          const ky::Vec3<float>& surface, float radius) const
{
    switch (type) {
    case NoiseType::Simplex: {
        float octaves = std::min(p1, kMaxOctaves);
        if (octaves > 0) {
            // Every coordinate times the last octave's frequency must stay
            // within kMaxLatticeReach: the lattice cell is a 32-bit integer.
            float last = std::abs(p0) * std::exp2(std::ceil(octaves) - 1);
            // Four octaves end at 2^3 = 8 times p0: with p0 at 1/1200 and a largest coordinate of
            // 6000 the product is 40, far below the limit.
            float reach = std::max({std::abs(sample.x), std::abs(sample.y), std::abs(sample.z), std::abs(seedValue)});
            // Written as a negated <= so that a NaN product is refused too; a plain > would let it
            // through.
            if (!(reach * last <= kMaxLatticeReach))
                return std::numeric_limits<float>::quiet_NaN();
        }
        return vorl::fractalNoise(octaves, p2, p0, minimum, maximum, sample.x, sample.y, sample.z, seedValue);
    }
    case NoiseType::Ring: {
        float phi, lambda;
        sphericalAngles(surface, phi, lambda);
        float nLon = whole(std::floor(kTwoPi * radius / p0));
        float nLat = whole(std::floor(kPi * radius / p1));
        float c = std::cos(nLon * lambda + 2 * p2 * phi) * std::cos(nLat * 2 * (phi + kPi));
        return toRange(c, minimum, maximum);
    }
    case NoiseType::RingEven:
    // These rings turn with the layer's rotation, as they read sample, whereas Ring above reads
    // surface. Only the angles of the point count, so a positive scale does not alter them.
    case NoiseType::Metal: return evenRings(p0, p1, sample, radius, minimum, maximum);
    case NoiseType::Grid: {
        // One full wave per p0 metres along each axis: with size 100 and y and z at 0, x = 0 gives
        // the maximum and x = 50 the minimum.
        float m = kTwoPi / p0;
        float c = std::cos(m * surface.y) * std::cos(m * surface.x) * std::cos(m * surface.z);
        return toRange(c, minimum, maximum);
    }
    case NoiseType::Constant: return p0;
    }
    return p0;
}

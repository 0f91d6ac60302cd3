// NoiseSpec: one noise function of a terrain biome's placement layer, with
// its JSON form and its evaluation at a surface point.
//
// Parsed once with its biome, then read-only: evaluate reads only its
// arguments and the record, so the six face jobs of a pass call it at once.
#pragma once

#include <cstdint>

#include "ky/Vec.h"

namespace ky {
class Json;
}

// Read from the text of "type", matched exactly; any other text is Simplex.
enum class NoiseType : int32_t {
    Simplex = 0,   // "simplex"
    Ring = 1,      // "ring"
    RingEven = 2,  // "ring_even"
    Grid = 3,      // "grid"
    Constant = 4,  // "constant"
    Metal = 5,     // "metal"
};

NoiseType noiseTypeFromText(const char* text);

struct NoiseSpec {
    // Octave counts above this are evaluated as this many: every octave
    // doubles the frequency, so beyond it the coordinates overflow, and a
    // float counter stops at 2^24 (a hang per sample on content asking 1e30).
    static constexpr float kMaxOctaves = 64;
    // Largest coordinate × frequency a simplex octave is sampled at: a float
    // has no fraction left beyond 2^24, and the noise's integer lattice cell
    // overflows not far above. Content that asks for more (a huge scale,
    // many octaves on a large planet) evaluates to NaN, which weighs 0.
    static constexpr float kMaxLatticeReach = 16777216;

    NoiseType type = NoiseType::Simplex;
    float weight = 1;  // share of this noise in the layer weight
    float scale = 1;   // factor on the sample point before evaluation
    float zoom = 1;    // contrast: the centred value is multiplied by it
    float seed = 0;    // added to the planet's noise offset
    // The type's parameters:
    //   Simplex   p0 base frequency (1/metres), p1 octave count, p2 persistence
    //   Ring      p0 longitude period, p1 latitude period (metres), p2 twist
    //   RingEven  p0 period (metres), p1 twist
    //   Grid      p0 grid size (metres)
    //   Constant  p0 the value
    //   Metal     as RingEven, from the Simplex keys: p0 period, p1 twist
    float p0 = 0.00083333335f;  // 1/1200 in single precision
    float p1 = 4;
    float p2 = 0.5f;

    // Fills a default record from a JSON value; a value that is not an
    // object reads every key as missing. Never fails.
    static void parse(NoiseSpec& spec, const ky::Json& json);

    // The value at a point, mapped into [minimum, maximum] (Constant gives p0
    // whatever the range). `sample` is the layer's rotated, scaled point,
    // `surface` the surface point relative to the planet centre, `radius` the
    // planet's radius in metres. May be NaN (a simplex noise of no octave
    // divides 0 by 0, or one past kMaxLatticeReach); the layer weight turns
    // that into 0.
    float evaluate(float minimum, float maximum, float seed, const ky::Vec3<float>& sample,
                   const ky::Vec3<float>& surface, float radius) const;
};

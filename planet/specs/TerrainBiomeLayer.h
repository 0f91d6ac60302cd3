// TerrainBiomeLayer: one placement layer of a terrain biome: its noise list,
// which gives every surface point a weight from 0 to 1, and the switches of
// what the layer places. Brush, decal and feature layers name the layer by
// its index in the biome's list.
//
// Parsed with its biome, then read-only; weightAt reads only its arguments
// and the layer, so the face jobs of a pass call it at once.
#pragma once

#include <vector>

#include "ky/Vec.h"
#include "planet/specs/NoiseSpec.h"

namespace ky {
class Json;
struct Mat4;
}

struct TerrainBiomeLayer {
    std::vector<NoiseSpec> noise{NoiseSpec()};  // never empty
    bool inheritWeight = false;  // handed to the brush weighting of the layer's pass
    bool inheritNoise = false;   // the point keeps its weight; the noise list is not evaluated
    bool disable = false;        // no weight and nothing placed on this layer
    bool displayNoise = false;   // paints points grey by their weight, for inspection
    bool placeBrushes = true;
    bool displayWeight = false;  // kept; nothing reads it
    bool placeFeatures = true;

    // Fills the layer from one element of a biome's "layers" array. Never fails.
    static void parse(TerrainBiomeLayer& layer, const ky::Json& json);

    // The layer's weight at surface point `surface` (relative to the planet
    // centre, metres): each noise samples (rotation applied to the point) ×
    // its scale with the seed n.seed + noiseOffset, and the weighted mean of
    // (h × zoom + 0.5) is clamped to [0, 1]. Noise weights that sum to 0 and
    // a noise that gives NaN make the weight 0: the placement sorts surfels
    // by this value, and NaN keys make that sort undefined.
    float weightAt(const ky::Vec3<float>& surface, const ky::Mat4& rotation, float noiseOffset, float radius) const;
};

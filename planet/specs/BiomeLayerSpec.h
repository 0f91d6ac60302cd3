// BiomeLayerSpec: the placement rules that every layer entry of a terrain
// biome begins with (brush, feature and decal layers): the pass it belongs
// to, the ranges of surface properties it accepts, how its instances are
// jittered, scaled and turned, and how many may exist.
//
// Each layer kind derives from it and reads it first. The reader never fails:
// a missing or mistyped key takes the default written beside the member. A
// layer is parsed once on the spec library's loading thread and is read-only
// afterwards, so the placement jobs share it without locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/Vec.h"

namespace ky {
class Json;
}

// An accepted closed interval of pole distances. A bound whose flag is 1 is a
// fraction (0 to 1) of the pole-to-equator distance, which placement scales
// by radius × π/2 before comparing; otherwise it is in metres.
struct PoleDistanceRange {
    float min = 0;
    float max = 0;
    int32_t minIsFraction = 0;  // 0 or 1
    int32_t maxIsFraction = 0;  // 0 or 1
};

struct BiomeLayerSpec {
    // A created layer is all zero; parse fills every field, the value after
    // the arrow being what a missing or mistyped key gives.
    std::string name;                     // "name", else the "vexa" text, else "null"
    ky::Vec4<float> weight;               // -> (0, 0, 0, 0): weight given to each placed brush
    ky::Vec4<float> threshold;            // -> (0, 0, 0, 0): .x must reach the coverage present
    float bias = 0;                       // -> 1: a candidate scores a uniform draw times this
    float order = 0;                      // -> 0: biomes sort brush and decal layers by it, descending
    ky::Vec3<float> pos_range;            // -> (0, 0, 0): largest random offset per axis, metres
    ky::Vec2<float> noise_range;          // -> (0, 1): accepted layer weights
    ky::Vec3<float> weight_scale;         // -> (1, 1, 1)
    ky::Vec3<float> sample_scale;         // -> (1, 1, 1): scale of the coverage sample
    ky::Vec3<float> scale;                // -> (1, 1, 1): instance scale
    float scale_variation = 0;            // -> 0: scale × (1 + (2u - 1) × this)
    int32_t layer = 0;                    // -> 0: the placement pass that considers the entry
    bool fixed_orient = false;            // -> false: heading from "rotation", not random
    bool pole_orient = false;             // -> false: heading towards the pole
    std::vector<float> rotation;          // -> [0]: headings in degrees, one drawn
    ky::Vec2<float> planet_size_range;    // -> (0, FLT_MAX): accepted planet radii, metres
    ky::Vec2<float> water_distance_range; // -> (-FLT_MAX, FLT_MAX): > 0 on land, < 0 under water
    ky::Vec2<float> biome_distance_range; // -> (-FLT_MAX, FLT_MAX)
    ky::Vec2<float> elevation_range;      // -> (0, 1): height relative to the water level, -1 to 1
    PoleDistanceRange pole_distance_range;  // -> (0, FLT_MAX), no fractions
    int32_t max_instances = 0;            // -> 0: instances of the entry on a planet; <= 0 no limit

    // Fills the common fields from a layer's JSON object; any other value
    // reads every key as missing.
    static void parse(BiomeLayerSpec& spec, const ky::Json& json);
};

/*
 * Reads a biome layer from JSON and blends its noises into one placement weight per surface point.
 * Parsing leaves at least one noise in the list, so the weighting has something to average.
 */
#include "planet/specs/TerrainBiomeLayer.h"

#include <cmath>

#include "ky/Json.h"
#include "ky/Mat4.h"

namespace {

struct FlagKey {
    const char* key;
    bool TerrainBiomeLayer::*member;
    bool def;
};
constexpr FlagKey kFlags[] = {
    {"place_brushes", &TerrainBiomeLayer::placeBrushes, true},
    {"place_features", &TerrainBiomeLayer::placeFeatures, true},
    {"disable", &TerrainBiomeLayer::disable, false},
    {"display_noise", &TerrainBiomeLayer::displayNoise, false},
    {"display_weight", &TerrainBiomeLayer::displayWeight, false},
    {"inherit_noise", &TerrainBiomeLayer::inheritNoise, false},
    {"inherit_weight", &TerrainBiomeLayer::inheritWeight, false},
};

}  // namespace

void TerrainBiomeLayer::parse(TerrainBiomeLayer& layer, const ky::Json& json)
{
    layer.noise.clear();
    ky::Json noise = json.get("noise");
    if (noise.type() == ky::Json::TYPE_Array && noise.size() > 0) {
        for (uint64_t i = 0; i < noise.size(); ++i) {
            NoiseSpec n;
            NoiseSpec::parse(n, noise.at(i));
            layer.noise.push_back(n);
        }
    } else {
        // An empty array or a value of another type still yields one noise, a default one unless
        // "noise" is itself an object.
        NoiseSpec n;
        if (noise.type() == ky::Json::TYPE_Object)
            NoiseSpec::parse(n, noise);
        layer.noise.push_back(n);
    }
    for (const FlagKey& f : kFlags)
        layer.*f.member = json.get(f.key).toBool(f.def);
}

float TerrainBiomeLayer::weightAt(const ky::Vec3<float>& surface, const ky::Mat4& rotation, float noiseOffset,
                                  float radius) const
{
    ky::Vec3<float> turned = rotation.transformPoint(surface);
    float total = 0;
    float sum = 0;
    for (const NoiseSpec& n : noise) {
        float h = n.evaluate(-0.5f, 0.5f, n.seed + noiseOffset, turned * n.scale, surface, radius);
        // At zoom 1, h = 0.3 becomes 0.8; with weight 3, beside a 0.4 of weight 1, the result is
        // (2.4 + 0.4) / 4 = 0.7.
        total += (h * n.zoom + 0.5f) * n.weight;
        sum += n.weight;
    }
    float w = total / sum;
    // Tested before the clamp, whose comparisons are both false for NaN and would let it through.
    if (!std::isfinite(w))
        return 0;  // 0 / 0, x / 0 or a NaN noise
    return w < 0 ? 0 : w > 1 ? 1 : w;
}

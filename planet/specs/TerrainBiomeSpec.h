// TerrainBiomeSpec: one kind of ground: its placement layers with their
// noise, the brush, decal and feature layers that populate it, its colour
// and its terrain material. An archetype lists the biomes it chooses from;
// every surface point gets one, and placement walks its layers.
//
// Loaded and shared through the spec library (loadSpec<TerrainBiomeSpec>),
// parsed once on the loading thread, then read without locks by the build
// thread and its surfel jobs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ky/Color.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "planet/specs/TerrainBiomeLayer.h"
#include "vorl/resources/Material.h"

namespace vorl {
class ChangeWatcher;
class SpecLib;
class Texture;
}  // namespace vorl

struct BrushBiomeSpec;
struct DecalSpec;
struct FeatureBiomeSpec;

struct TerrainBiomeSpec {
    TerrainBiomeSpec();
    ~TerrainBiomeSpec();
    TerrainBiomeSpec(const TerrainBiomeSpec&) = delete;
    TerrainBiomeSpec& operator=(const TerrainBiomeSpec&) = delete;

    std::string specPath;  // the path the library loaded it from
    std::string name;      // "null" when missing
    std::vector<TerrainBiomeLayer> layers;  // placement layers, addressed by index
    // The layer specs below are the library's. Brush and decal layers are
    // sorted by descending order, equal orders staying in file order;
    // feature layers keep the file order.
    std::vector<BrushBiomeSpec*> brushes;
    std::vector<DecalSpec*> decals;
    std::vector<FeatureBiomeSpec*> features;
    ky::Color color{0, 0, 0, 1};  // of the biome's surface points above the water
    ky::Ref<vorl::Texture> baseTexture;      // none headless
    ky::Ref<vorl::Texture> normalTexture;    // none headless
    ky::Ref<vorl::Texture> materialTexture;  // none headless
    vorl::Material material;  // terrain material of the biome's surface points; always set once parsed

    // Never fails: nested specs that do not load are logged by the library
    // and left out of their lists.
    void parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
               ky::RefNoCount<vorl::ChangeWatcher> watcher);

    // Placement layer `index` of a point of this biome: the biome's own
    // layers first, then those of the archetype's base biome (may be null).
    // The owner's brush, decal and feature lists go with the layer.
    struct LayerRef {
        const TerrainBiomeLayer* layer = nullptr;  // null: the point has no such layer
        const TerrainBiomeSpec* owner = nullptr;
        size_t index = 0;  // within owner->layers
    };
    LayerRef layerAt(size_t index, const TerrainBiomeSpec* baseBiome) const;
};

/*
 * Builds a terrain biome from JSON and resolves the placement layers of its points. Parsing reads
 * the biome's own layers, loads the nested brush, decal and feature specs through the library,
 * then loads the textures and picks a material from those that are present. Placement later asks
 * layerAt for successive indices, which run through the biome's layers and on into the base
 * biome's.
 */
#include "planet/specs/TerrainBiomeSpec.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ky/Json.h"
#include "ky/JsonMath.h"
#include "planet/PlanetOps.h"
#include "planet/specs/BrushBiomeSpec.h"
#include "planet/specs/DecalSpec.h"
#include "planet/specs/FeatureBiomeSpec.h"
#include "specs/SpecCallbacks.h"
#include "vorl/render/Texture.h"

namespace {

// The layer specs of an array that load, in array order.
template <class T>
std::vector<T*> readLayers(const ky::Json& list, vorl::SpecLib& lib, ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    std::vector<T*> out;
    if (list.type() != ky::Json::TYPE_Array)
        return out;
    for (uint64_t i = 0; i < list.size(); ++i)
        if (T* spec = specFromJson<T>(lib, {}, list.at(i), watcher))
            out.push_back(spec);
    return out;
}

// Descending order, NaN last: content may spell "order": "nan", and a sort
// over a comparison that is no strict weak order is undefined.
template <class T>
void sortByOrder(std::vector<T*>& layers)
{
    // NaN takes the key negative infinity, so orders 2, NaN, 5 sort as 5, 2, NaN.
    auto key = [](const T* l) { return std::isnan(l->order) ? -std::numeric_limits<float>::infinity() : l->order; };
    std::stable_sort(layers.begin(), layers.end(), [&](const T* a, const T* b) { return key(a) > key(b); });
}

}  // namespace

TerrainBiomeSpec::TerrainBiomeSpec() = default;

TerrainBiomeSpec::~TerrainBiomeSpec() = default;

void TerrainBiomeSpec::parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                             ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    specPath = path.toString();
    name = json.get("name").toString("null");
    ky::Json layerList = json.get("layers");
    // No element is skipped: brush, decal and feature layers name a layer by its index, and a gap
    // would shift the later ones.
    if (layerList.type() == ky::Json::TYPE_Array)
        for (uint64_t i = 0; i < layerList.size(); ++i) {
            TerrainBiomeLayer layer;
            TerrainBiomeLayer::parse(layer, layerList.at(i));
            layers.push_back(std::move(layer));
        }
    brushes = readLayers<BrushBiomeSpec>(json.get("brushes"), lib, watcher);
    sortByOrder(brushes);
    decals = readLayers<DecalSpec>(json.get("decals"), lib, watcher);
    sortByOrder(decals);
    features = readLayers<FeatureBiomeSpec>(json.get("features"), lib, watcher);
    color = ky::jsonToColor(json.get("color"), {0, 0, 0, 1});

    // The textures come before the material, since which of them loaded decides the shader when
    // the spec names none.
    baseTexture = loadSpecTexture(json.get("base_texture"), lib);
    normalTexture = loadSpecTexture(json.get("normal_texture"), lib);
    materialTexture = loadSpecTexture(json.get("material_texture"), lib);
    ky::Json shader = json.get("shader");
    // A named shader is kept whatever loaded, and receives just the textures that exist.
    if (shader.type() == ky::Json::TYPE_String) {
        material = vorl::MaterialData::create(shader.toString());
        if (baseTexture)
            material.setTexture("DiffuseTexture", baseTexture);
        if (normalTexture)
            material.setTexture("NormalTexture", normalTexture);
        if (materialTexture)
            material.setTexture("MaterialTexture", materialTexture);
    } else if (baseTexture && normalTexture && materialTexture) {
        material = vorl::MaterialData::create("planet");
        material.setTexture("DiffuseTexture", baseTexture);
        material.setTexture("NormalTexture", normalTexture);
        material.setTexture("MaterialTexture", materialTexture);
    } else if (baseTexture && normalTexture) {
        material = vorl::MaterialData::create("textured_normal");
        material.setTexture("DiffuseTexture", baseTexture);
        material.setTexture("NormalTexture", normalTexture);
    } else if (baseTexture) {
        // Also reached with base and material textures but no normal texture; the material then
        // uses the base texture alone.
        material = vorl::MaterialData::createWithTexture("textured", "DiffuseTexture", baseTexture);
    } else {
        material = vorl::MaterialData::create("vertex_lit");
    }
}

// The result points into the owner's layers vector, so it holds only while that vector is
// unchanged. The returned index counts within the owner, to match the layer indices in the owner's
// own lists.
TerrainBiomeSpec::LayerRef TerrainBiomeSpec::layerAt(size_t index, const TerrainBiomeSpec* baseBiome) const
{
    if (index < layers.size())
        return {&layers[index], this, index};
    // Cannot wrap, as index is at least layers.size() here. With 3 own layers and 2 in the base
    // biome, index 4 gives the base's layer 1 and index 5 gives none.
    size_t rest = index - layers.size();
    if (baseBiome && rest < baseBiome->layers.size())
        return {&baseBiome->layers[rest], baseBiome, rest};
    return {};
}

// DecalSpec: a decal layer of a terrain biome (also an edge or base decal of
// a brush layer, and the decal the simulation stamps at run time): the
// common placement rules, the decal's material and how many decals a surfel
// cell receives. Loaded and shared through the spec library; read-only once
// parsed, so the placement jobs read it without locks.
#pragma once

#include <cstdint>

#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "planet/specs/BiomeLayerSpec.h"
#include "vorl/resources/Material.h"

namespace vorl {
class ChangeWatcher;
class SpecLib;
}  // namespace vorl

struct DecalMaterialSpec;

struct DecalSpec : BiomeLayerSpec {
    DecalMaterialSpec* materialSpec = nullptr;  // owned by the spec library; none when it did not load
    vorl::Material material;                    // made from materialSpec; none without all three textures
    int32_t countMin = 0;   // fewest decals per surfel cell
    int32_t countEnd = 0;   // one more than the most; above countMin once parsed
    float lifetime = 0;     // seconds a run-time decal lasts; only a positive value counts

    // Never fails: a "material_spec" that does not load is logged as a
    // CONTENT ERROR and leaves the decal without a material.
    void parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
               ky::RefNoCount<vorl::ChangeWatcher> watcher);
};

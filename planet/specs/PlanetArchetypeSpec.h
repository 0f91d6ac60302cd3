// PlanetArchetypeSpec: a kind of planet: the terrain biomes it chooses from
// and under which climate, the fixed brushes its planets receive, whether it
// has water, lava, terrain and features, the materials of its gas and
// liquid, its atmosphere and its lighting. A planet configuration names its
// archetype by path (archetypes live under "/qv/terrain/").
//
// Loaded and shared through the spec library (loadPlanetArchetype), parsed
// once on the loading thread, then read without locks by the build thread
// and its surfel jobs; never written after parsing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/Color.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "ky/Vec.h"
#include "planet/specs/BrushSpec.h"
#include "vorl/resources/Material.h"

namespace ky {
class Json;
}

namespace vorl {
class ChangeWatcher;
class SpecLib;
}  // namespace vorl

struct TerrainBiomeSpec;

// One entry of "biomes". Each triple is (minimum, maximum, weight): the entry
// earns the weight when the point's value lies in [minimum, maximum].
struct ArchetypeBiome {
    ky::Vec3<float> temperature{-1, 1, 0};
    ky::Vec3<float> elevation{-1, 1, 0};  // height relative to the water level, -1 to 1
    ky::Vec3<float> waterDistance{-3.4028235e38f, 3.4028235e38f, 0};
    const TerrainBiomeSpec* biome = nullptr;  // the library's; never null in a parsed archetype
};

// One entry of "brushes": a brush every planet of the archetype receives.
struct ArchetypeBrush {
    ky::Vec3<float> position{0, 0, 0};  // direction from the planet centre
    ky::Vec3<float> scale{0, 0, 0};     // not (1, 1, 1) by default
    BrushSpec* brushSpec = nullptr;     // the library's; none when missing or unloadable
    BrushProjection proj = BP_Terrain;
    BrushOp op = BO_Add;
    bool fixedOrient = false;  // keep `rotation`; otherwise a random heading
    float rotation = 0;        // degrees about the placement direction
    ky::Vec4<float> weight{0, 0, 0, 0};
    bool weightHard = false;
    ky::Vec3<float> weightScale{1, 1, 1};
    ky::Vec2<float> planetSizeRange{0, 3.4028235e38f};  // accepted planet radii, metres
};

struct PlanetArchetypeSpec {
    PlanetArchetypeSpec();
    ~PlanetArchetypeSpec();
    PlanetArchetypeSpec(const PlanetArchetypeSpec&) = delete;
    PlanetArchetypeSpec& operator=(const PlanetArchetypeSpec&) = delete;

    std::string specPath;  // never empty once parsed
    std::string name;
    std::string ambientSound;
    ky::Vec2<int32_t> radiusRange{100, 1300};  // metres; kept, no build step reads it
    const TerrainBiomeSpec* baseBiome = nullptr;  // its layers follow every biome's own
    bool poleConvergence = false;
    // File order, which is part of the biome pass's tie rule. Entries whose
    // biome did not load are dropped at reading (logged), so every entry has
    // a biome; the list may be empty (also logged).
    std::vector<ArchetypeBiome> biomes;
    std::vector<ArchetypeBrush> brushes;  // file order
    bool ignoreHeightRange = false;  // no height pass; biome choice takes every elevation as 0
    bool enableFeatures = true;
    bool hasWater = false;  // the spec has a "water" object
    bool enableLava = false;
    bool enableTerrain = true;  // false: no surface and no CSG
    vorl::Material gasMaterial;  // none unless "gas_material" is an object
    ky::Color atmosphereColorHdr{0, 0, 0, 1};
    ky::Color atmosphereColorLdr{0, 0, 0, 1};
    float atmosphereDensity = 0;
    std::vector<ky::Color> gasColors;
    ky::Color sunDiffuseHdr{1, 1, 1, 1}, sunDiffuseLdr{1, 1, 1, 1};
    ky::Color sunSpecularHdr{169 / 255.0f, 169 / 255.0f, 169 / 255.0f, 1};
    ky::Color sunSpecularLdr{169 / 255.0f, 169 / 255.0f, 169 / 255.0f, 1};
    ky::Color daySkyHdr{128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1};
    ky::Color daySkyLdr{128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1};
    ky::Color dayGroundHdr{169 / 255.0f, 169 / 255.0f, 169 / 255.0f, 1};
    ky::Color dayGroundLdr{169 / 255.0f, 169 / 255.0f, 169 / 255.0f, 1};
    ky::Color nightSkyHdr{128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1};
    ky::Color nightSkyLdr{128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1};
    ky::Color nightGroundHdr{169 / 255.0f, 169 / 255.0f, 169 / 255.0f, 1};
    ky::Color nightGroundLdr{169 / 255.0f, 169 / 255.0f, 169 / 255.0f, 1};
    std::string craterBrush = "/qv/terrain/moon/brushes/crater_01.json";
    std::string metalSpotSpec = "/qv/effects/features/metal_splat_02.json";  // feature placed on metal spots
    vorl::Material waterMaterial;  // always set once parsed
    std::string planetEffectSpec;

    // Throws std::runtime_error "PlanetArchetypeSpecs must be named" for an
    // empty path (an inline archetype); nothing else fails.
    void parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
               ky::RefNoCount<vorl::ChangeWatcher> watcher);

    // The number of placement passes: the most layers of any listed biome,
    // plus the base biome's layers.
    uint32_t maxLayerCount() const;
};

// The archetype a configuration names: a path loads (shared), null gives
// none, and anything else is refused by the reader. Null when none loads;
// the library logs why. Callers refuse a configuration without one.
const PlanetArchetypeSpec* loadPlanetArchetype(vorl::SpecLib& lib, const ky::Json& reference,
                                               ky::RefNoCount<vorl::ChangeWatcher> watcher = nullptr);

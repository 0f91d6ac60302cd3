// PlanetBP: the decoded description of one planet, the only input of a planet
// build: generator parameters (detail level, seed, radius, heights, water,
// temperature, archetype, metal and symmetry settings, height adjustments)
// and the planet source, a JSON object that may carry ready-made brushes,
// surfels, decals, features, metal spots and landing zones.
//
// Descriptions come from scripts, saves and the wire. The reader never fails
// on a wrong type: a missing or mistyped key takes its default. Its one error
// is an unreadable detail level (std::runtime_error "invalid detail level").
// Whether a description can be built at all is validate()'s answer, which a
// caller asks before it starts a builder.
//
// Threads: filled by its decoder on the caller's thread, then shared through a
// std::shared_ptr and never changed, so any thread may read it without a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ky/Json.h"
#include "ky/StringRange.h"
#include "ky/Vec.h"

namespace vorl {
class SpecLib;
}

struct PlanetArchetypeSpec;
struct PlanetBuilderEncodedConfig;

// How completely a build runs. Final runs the full CSG; quick and preview the
// preview CSG; preview also skips the brush, decal and feature steps.
enum DetailLevel : int32_t {
    DETAIL_Preview = 0,
    DETAIL_Quick = 1,
    DETAIL_Final = 2,
};

enum SymmetryType : int32_t {
    SYMMETRY_None = 0,
    SYMMETRY_Terrain = 1,        // the surface fields are mirrored across the equator
    SYMMETRY_TerrainAndCsg = 2,  // the brushes too; symmetrical metal and starts take effect
};

// "none", "terrain" or "terrain and CSG", compared whole and without regard to
// case; every other text (the empty one and "null" among them) gives none.
SymmetryType symmetryTypeFromString(ky::StringRange text);
// The text of a symmetry type; values outside the enumeration give "none".
const char* symmetryTypeToString(SymmetryType type);

// Reads a detail level text: an optional "detail_" prefix, then "preview",
// "quick" or "final", without regard to case. Throws std::runtime_error
// "invalid detail level" for anything else.
DetailLevel detailLevelFromString(ky::StringRange text);

// A local override of the generated terrain height.
struct HeightAdjustment {
    static constexpr float kNoNormalizedAdjustment = -9999.0f;

    ky::Vec3<float> pos{};  // centre of the area, on or near the surface (world units)
    float radius = 0;       // world units; entries with radius <= 0 are dropped on reading
    float adjustment = 0;   // the height at the centre, world units above the planet radius
    // The same height as a fraction of height_range, or kNoNormalizedAdjustment;
    // a value within [-1, 1] replaces `adjustment` on reading.
    float normalizedAdjustment = kNoNormalizedAdjustment;

    // Fills this entry from one element of "heightAdjustments"; false when the
    // entry has no "pos" or its radius is not above 0 (the caller drops it).
    bool fromJson(const ky::Json& entry, float heightRange);
    ky::Json toJson() const;
};

struct PlanetBP {
    // A surface grid finer than this per face edge is refused: 6·N² surfels
    // of some 200 bytes each, so 2048 already asks about 5 GB. The largest
    // stock planets need well under half of it.
    static constexpr int32_t kMaxSurfaceResolution = 2048;
    // Terrain and water are cut into chunks of TerrainChunkSize (480) world
    // units, 6·a² of them with a = ceil(2·radius / 480); a radius beyond
    // 64 chunks per face edge (about 15000 world units, far above any
    // playable planet) is refused before it asks for millions of chunks.
    static constexpr int32_t kMaxTerrainChunksPerEdge = 64;
    // What a build holds per surfel at its peak, estimated: the surfel
    // itself, the surface fields and chunk meshes made from it, the brushes'
    // CSG and the navigation geometry over it. Measured: the final build of a
    // radius 400 planet on plates of 2 with 100 brushes (960,000 surfels)
    // peaks at 5.6 GiB resident, some 6 KiB a surfel.
    static constexpr uint64_t kEstimatedBytesPerSurfel = 6144;
    // The default of memoryBudget: a grid estimated above it is refused
    // before any surfel is made. 12 GiB (about 590 surfels per face edge)
    // leaves half of a 24 GiB machine to the server's sim, its clients and
    // the rest of the system.
    static constexpr uint64_t kDefaultMemoryBudget = uint64_t(12) << 30;
    // The budget in bytes that one planet's build is estimated against; any
    // thread may set it, builds read it when they validate. The server sets
    // it from --planet-memory-budget and holds a whole system to it too.
    static uint64_t memoryBudget();
    static void setMemoryBudget(uint64_t bytes);

    // Generator values past these are refused before a build starts. The
    // terrain lies within radius ± height_range, and its meshes, their
    // navigation voxels and the water sphere grow with how far it reaches:
    // a height range of 140,000 on a planet of radius 250 asked for 5 GiB.
    // The scripts' heightRange of 0 to 100 gives 10 to 150 world units.
    static constexpr float kMaxHeightRange = 150.0f;  // world units
    // Water level in units of height_range above the radius: within ±4 the
    // water stays within 600 world units of the ground.
    static constexpr float kMaxWaterHeight = 4.0f;
    // How far terrain under the water is pushed down (a multiple of its depth
    // below the water level); below -1 it would be pushed up past the water.
    static constexpr float kMinWaterDepth = -1.0f;
    static constexpr float kMaxWaterDepth = 100.0f;
    // Added to the latitude temperature, which lies within ±1.
    static constexpr float kMaxTemperature = 100.0f;
    static constexpr float kMaxNoiseOctaves = 16.0f;  // each octave is one more noise sample per surfel
    // Every adjustment is weighed at every surfel: surfels × adjustments.
    static constexpr uint64_t kMaxAdjustmentWork = uint64_t(1) << 31;

    DetailLevel detail_level = DETAIL_Preview;  // set by every reader
    uint32_t random_seed = 0;  // master seed of the build and of metal-spot placement
    bool starting_planet = false;  // may hold player start locations
    float radius = 0;  // world units
    // Height noise; not in JSON. 1/1200 (bits 0x3A5A740E).
    float noiseFrequency = 0.00083333335f;
    float noiseOctaves = 4.0f;
    float noisePersistence = 0.5f;
    // Fourth noise coordinate, derived from random_seed and radius by the
    // decoder (noiseOffsetFor); not in JSON.
    float noiseOffset = 0;
    float plate_size = 0;    // surfel spacing, world units: N = ceil(2·radius / plate_size)
    float height_range = 0;  // terrain amplitude, world units: heights lie in radius ± height_range
    float height_scale = 0;  // carried with the configuration; no build step reads it
    float water_height = 0;  // water level above radius, in units of height_range
    float water_depth = 0;   // how far terrain under the water level is pushed down
    float temperature = 0;   // added to the latitude temperature when biomes are chosen
    // Owned by the spec library, which keeps it alive; null when none was
    // given or it failed to load.
    const PlanetArchetypeSpec* archetype = nullptr;
    float atmosphere_depth = 0;  // carried with the configuration; no build step reads it
    float metal_density = 0;
    float metal_clusters = 0;
    int32_t metal_spot_limit = -1;  // -1: no limit
    ky::Json source;  // the planet source object (or null); shared, not copied
    std::vector<HeightAdjustment> heightAdjustments;  // input order
    SymmetryType symmetry_type = SYMMETRY_None;
    bool symmetrical_metal = false;   // effective only with SYMMETRY_TerrainAndCsg
    bool symmetrical_starts = false;  // effective only with SYMMETRY_TerrainAndCsg
    bool shuffleLandingZones = false;

    // Fills the record from a configuration object; the archetype loads
    // through `specLibrary` by path. Throws std::runtime_error "invalid
    // detail level"; nothing else fails.
    void readJson(const ky::Json& config, vorl::SpecLib& specLibrary);
    // A new object holding every JSON field; no "archetype" key without one.
    ky::Json toJson() const;

    // The description's JSON, compact and compressed (zlib level 9), with
    // no blueprint.
    PlanetBuilderEncodedConfig encode() const;
    // A new record from an encoded configuration: the inflated JSON (an
    // empty object when nothing is compressed), its planet-source sections
    // moved into "source" and the blueprint's members filled in
    // (mergePlanetSourceSections), then readJson and the noise offset.
    // Throws std::runtime_error, refusing the configuration, when the
    // announced size exceeds PlanetBuilderEncodedConfig::kMaxUncompressedSize,
    // zlib reports an error, either JSON text is malformed, the detail level
    // is unreadable, or the configuration is no object or an empty one
    // (logged: "PlanetBuilderEncodedConfig has no data").
    static std::shared_ptr<PlanetBP> decode(const PlanetBuilderEncodedConfig& encoded, vorl::SpecLib& specLibrary);

    // Empty when a builder can build this description, else the reason: no
    // archetype, a generator value generatorError refuses, or (when the
    // archetype has terrain) a surface grid that gridError refuses.
    std::string validate() const;
    // Empty when every generator value is a finite number within its range
    // (the constants above) and the height adjustments are finite and
    // within kMaxAdjustmentWork, else the first reason.
    std::string generatorError() const;
    // Empty when radius and plate_size give a surface grid of 2 to
    // kMaxSurfaceResolution surfels per face edge and the radius at most
    // kMaxTerrainChunksPerEdge chunks and its estimated build within
    // memoryBudget, else the reason. A grid of fewer than
    // 2 leaves the surfel spacing undefined; plate_size 0 (its default) asks
    // for an endless one.
    std::string gridError() const;
    // 6·N² surfels of N = surfaceResolutionUnchecked() per face edge, times
    // kEstimatedBytesPerSurfel; only meaningful for a grid gridError accepts
    // up to its resolution check.
    uint64_t estimatedBuildBytes() const;
    // ceil(2·radius / plate_size) in single precision, unchecked: infinite or
    // NaN for a plate_size of 0 or non-finite inputs. gridError vets it.
    float surfaceResolutionUnchecked() const;

    // ((f - 1) × 2 - 1) × radius × 10 in single precision, f in [1, 2) from
    // the first draw of a ky::Random seeded with `seed`; within
    // [-10·radius, 10·radius).
    static float noiseOffsetFor(uint32_t seed, float radius);
};

// The text of a detail level: "preview", "quick", "final", else the number.
std::string detailLevelToString(DetailLevel level);

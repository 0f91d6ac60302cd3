// Planet content from raw bytes, as a mod brings it: the JSON read as a
// terrain biome with its layers written inline, and as an archetype (files
// either names do not exist here). Refusing the JSON is fine; crashing is
// not, and every layer weight the placement would sort by is a number in
// [0, 1].
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "ky/Json.h"
#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "planet/specs/TerrainBiomeSpec.h"
#include "specs/SpecCallbacks.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/SpecLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ky::ThreadSafeTaskQueue pool;
    static ky::Ref<vorl::Filesystem> disk(vorl::createNativeFilesystem(false));
    ky::Json json;
    try {
        json = ky::Json::parse(ky::StringRange(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    // A library per input: the anonymous specs it keeps die with it.
    vorl::SpecLib lib(disk, nullptr, nullptr, nullptr, nullptr, pool, nullptr);
    if (TerrainBiomeSpec* biome = specFromJson<TerrainBiomeSpec>(lib, {}, json, nullptr)) {
        const ky::Vec3<float> points[] = {{300, 0, 0}, {0, 0, -300}, {0, 0, 0}, {170, -80, 210}};
        for (const TerrainBiomeLayer& layer : biome->layers)
            for (const ky::Vec3<float>& p : points) {
                float w = layer.weightAt(p, ky::Mat4(), -4677.6948f, 300);
                if (!(w >= 0 && w <= 1))
                    __builtin_trap();
            }
        if (!biome->material)
            __builtin_trap();
    }
    PlanetArchetypeSpec archetype;
    archetype.parse("/qv/terrain/fuzz.json", json, lib, nullptr);
    for (const ArchetypeBiome& b : archetype.biomes)
        if (!b.biome)
            __builtin_trap();
    if (!archetype.waterMaterial)
        __builtin_trap();
    archetype.maxLayerCount();
    return 0;
}

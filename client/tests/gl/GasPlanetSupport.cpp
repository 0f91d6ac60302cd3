/*
 * Fills in a planet configuration, has the real builder build it on the caller's task queue while
 * the calling thread waits, and answers questions about the result from the archetype kept in the
 * builder's configuration.
 */
#include "GasPlanetSupport.h"

#include "ky/Json.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/specs/PlanetArchetypeSpec.h"

namespace gastest {

std::unique_ptr<PlanetBuilder> buildStockGiant(vorl::SpecLib& lib, vorl::MeshFactory* meshes, ky::TaskQueue& pool,
                                               uint32_t seed, float temperature, std::string& why)
{
    // The 0 is the atmosphere depth.
    return buildGiant(lib, meshes, pool, "/qv/terrain/gas.json", seed, temperature, 0, why);
}

std::unique_ptr<PlanetBuilder> buildGiant(vorl::SpecLib& lib, vorl::MeshFactory* meshes, ky::TaskQueue& pool,
                                          const std::string& archetype, uint32_t seed, float temperature,
                                          float atmosphereDepth, std::string& why)
{
    auto bp = std::make_shared<PlanetBP>();
    bp->detail_level = DETAIL_Final;
    bp->random_seed = seed;
    bp->radius = 100;
    bp->temperature = temperature;
    bp->atmosphere_depth = atmosphereDepth;
    // Loaded before the builder exists, so that a bad path is reported by name in `why`.
    bp->archetype = loadPlanetArchetype(lib, ky::Json(archetype));
    if (!bp->archetype) {
        why = "the archetype " + archetype + " does not load";
        return nullptr;
    }
    PlanetBuilder::Services services;
    services.specLibrary = &lib;
    services.meshFactory = meshes;
    services.taskQueue = &pool;
    // `why` goes to create() as well, so the null return below adds no text of its own.
    std::unique_ptr<PlanetBuilder> builder = PlanetBuilder::create(bp, services, &why);
    if (!builder)
        return nullptr;
    // The done event only marks the end of the build, so success is asked for separately, and only
    // after the wait.
    builder->doneEvent().wait();
    if (!builder->succeeded()) {
        why = "the build did not succeed";
        return nullptr;
    }
    return builder;
}

bool hasTerrain(const PlanetBuilder& builder)
{
    // A missing archetype also gives false.
    return builder.config->archetype && builder.config->archetype->enableTerrain;
}

std::string gasShader(const PlanetBuilder& builder)
{
    const PlanetArchetypeSpec* a = builder.config->archetype;
    // Both pointers are tested before the name is read; if either is null the result is empty.
    return a && a->gasMaterial ? std::string(a->gasMaterial->shaderName()) : std::string();
}

}  // namespace gastest

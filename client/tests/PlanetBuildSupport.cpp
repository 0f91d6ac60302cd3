/*
 * The planet is built on the first request and kept with what it was built from in one record that
 * the functions share.
 */
#include "PlanetBuildSupport.h"

#include <memory>

#include "planet/tests/BuilderTestUtil.h"

namespace planettest {

namespace {
// Members are destroyed in reverse order, so the builder goes before the pool and archetype it was
// given.
struct Built {
    builder_test::TestArchetype archetype;
    vorl::ThreadPool threads{2, "BGTaskQueue"};
    std::unique_ptr<PlanetBuilder> builder;
};
Built* built = nullptr;
}  // namespace

PlanetBuilder* smallBuiltPlanet()
{
    if (!built) {
        built = new Built;
        builder_test::BuilderRuns runs;
        built->builder = runs.build(builder_test::smallConfig(&built->archetype.spec), built->threads);
    }
    return built->builder.get();
}

void setArchetypeName(const char* name)
{
    smallBuiltPlanet();
    built->archetype.spec.name = name;
}

void releaseSmallPlanet()
{
    delete built;
    built = nullptr;
}

}  // namespace planettest

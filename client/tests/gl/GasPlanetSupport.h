// A planet of the stock gas archetype (or another archetype without
// terrain) built by the real planet builder, for the gas giant's and the
// planet lighting's draw tests. Apart from the test's own file: the
// archetype's headers and the client's state records do not meet in one
// translation unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class PlanetBuilder;
namespace ky {
class TaskQueue;
}
namespace vorl {
class MeshFactory;
class SpecLib;
}  // namespace vorl

namespace gastest {

// Radius 100 of "/qv/terrain/gas.json", built (waited for); null with the
// reason in `why` when the archetype does not load or the build fails.
std::unique_ptr<PlanetBuilder> buildStockGiant(vorl::SpecLib& lib, vorl::MeshFactory* meshes, ky::TaskQueue& pool,
                                               uint32_t seed, float temperature, std::string& why);
// The same of the archetype at `archetype`, radius 100, with the
// configuration's atmosphere depth.
std::unique_ptr<PlanetBuilder> buildGiant(vorl::SpecLib& lib, vorl::MeshFactory* meshes, ky::TaskQueue& pool,
                                          const std::string& archetype, uint32_t seed, float temperature,
                                          float atmosphereDepth, std::string& why);
// What the built planet's archetype says of it.
bool hasTerrain(const PlanetBuilder& builder);
std::string gasShader(const PlanetBuilder& builder);  // "" without a gas material

}  // namespace gastest

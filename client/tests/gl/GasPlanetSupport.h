// A planet of the stock gas archetype built by the real planet builder, for
// the gas giant's draw test. Apart from the test's own file: the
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
// What the built planet's archetype says of it.
bool hasTerrain(const PlanetBuilder& builder);
std::string gasShader(const PlanetBuilder& builder);  // "" without a gas material

}  // namespace gastest

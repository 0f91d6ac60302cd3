// The decorated planet of the planet tests' content (radius 100, a crater
// brush spec for dynamic brushes) built by a real planet builder on a
// "BGTaskQueue" pool, for the tests of the client's dynamic brushes and
// decals; with a renderer's mesh factory and virtual texture engine it has
// its terrain meshes and its page mapper. Apart from the tests' own files:
// the archetype's brush enums and the client's state records do not meet in
// one translation unit.
#pragma once

#include <memory>
#include <string>

#include "ky/Mat4.h"
#include "ky/Vec.h"

class PlanetBuilder;
namespace vorl {
class MeshFactory;
class SpecLib;
namespace ren {
class VirtualTexture;
class VirtualTextureEngine;
}
}  // namespace vorl

namespace terraintest {

class DecoratedPlanet {
public:
    // Built, or failed (builder null), when this returns.
    explicit DecoratedPlanet(vorl::MeshFactory* meshes = nullptr, vorl::ren::VirtualTextureEngine* engine = nullptr);
    ~DecoratedPlanet();

    PlanetBuilder* builder() const;
    // The page atlas's virtual texture (null without an engine).
    vorl::ren::VirtualTexture* texture() const;
    vorl::SpecLib& specs() const;
    void write(const std::string& path, const std::string& text) const;
    // Runs what the spec library's loader queue holds, on this thread.
    void runLoader() const;
    // The crater brush spec's path, its projection and operation numbers.
    static const char* craterPath();
    static int32_t craterProjection();
    static int32_t craterOperation();
    // The crater standing on the ground under `up`.
    ky::Mat4 standing(const ky::Vec3<float>& up) const;
    // The ground's distance from the centre along `direction`.
    float ground(const ky::Vec3<float>& direction) const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts;
};

}  // namespace terraintest

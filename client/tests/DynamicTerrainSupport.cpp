/*
 * Builds a planet from the placement tests' content and hands out its builder, texture and ground
 * positions. The constructor waits for the build to end and drops a failed builder, so callers
 * check builder() before using standing() or ground(), which read its surface without a check.
 */
#include "DynamicTerrainSupport.h"

#include <cmath>

#include "planet/PageAtlas.h"
#include "planet/PlanetBuilder.h"
#include "planet/csg/Csg.h"
#include "planet/tests/PlacementContent.h"
#include "vorl/render/VirtualTexture.h"
#include "vorl/threads/ThreadPool.h"

namespace terraintest {

// Declared in order of use: the builder is given pointers to the content, the threads and the
// atlas, so it comes last.
struct DecoratedPlanet::Parts {
    placement_test::Content content;
    vorl::ThreadPool threads{2, "BGTaskQueue"};
    std::unique_ptr<PageAtlas> atlas;
    std::unique_ptr<PlanetBuilder> builder;
};

DecoratedPlanet::DecoratedPlanet(vorl::MeshFactory* meshes, vorl::ren::VirtualTextureEngine* engine)
    : parts(std::make_unique<Parts>())
{
    PlanetBuilder::Services services;
    services.specLibrary = parts->content.lib.get();
    services.taskQueue = &parts->threads;
    services.meshFactory = meshes;
    if (engine) {
        // The client's layout for a virtual texture of 1024 texels.
        parts->atlas = std::make_unique<PageAtlas>(engine, 1024, 1024, 8, 32, 4.0f);
        services.pageAtlas = parts->atlas.get();
    }
    services.generateDecals = false;
    parts->builder = PlanetBuilder::create(parts->content.config(DETAIL_Final), services);
    if (parts->builder) {
        parts->builder->doneEvent().wait();
        if (!parts->builder->succeeded())
            parts->builder.reset();
    }
}

DecoratedPlanet::~DecoratedPlanet()
{
    // The builder goes before the atlas and the thread pool it was given.
    parts->builder.reset();
    parts->atlas.reset();
}

PlanetBuilder* DecoratedPlanet::builder() const { return parts->builder.get(); }
vorl::ren::VirtualTexture* DecoratedPlanet::texture() const
{
    return parts->atlas ? parts->atlas->texture.get() : nullptr;
}
vorl::SpecLib& DecoratedPlanet::specs() const { return *parts->content.lib; }
void DecoratedPlanet::write(const std::string& path, const std::string& text) const { parts->content.write(path, text); }
void DecoratedPlanet::runLoader() const { parts->content.pool.run(); }
const char* DecoratedPlanet::craterPath() { return placement_test::kCrater; }
int32_t DecoratedPlanet::craterProjection() { return BP_None; }
int32_t DecoratedPlanet::craterOperation() { return BO_Subtract; }

ky::Mat4 DecoratedPlanet::standing(const ky::Vec3<float>& up) const
{
    using V3 = ky::Vec3<float>;
    const V3 z = ky::normalize(up);
    // The helper axis must not be parallel to z, or the cross product would vanish. For up = (0,
    // 0, 2), z is (0, 0, 1), so (1, 0, 0) is used, giving x = (0, -1, 0) and y = (1, 0, 0).
    const V3 x = ky::normalize(ky::cross(std::fabs(z.z) < 0.9f ? V3{0, 0, 1} : V3{1, 0, 0}, z));
    const V3 y = ky::cross(z, x);
    const V3 at = parts->builder->csg->surfacePoint(z);
    return ky::Mat4::fromMat3(ky::Mat3{{x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z}}, at);
}

float DecoratedPlanet::ground(const ky::Vec3<float>& direction) const
{
    return ky::length(parts->builder->csg->surfacePoint(ky::normalize(direction)));
}

}  // namespace terraintest

// The build's "SetupVT" step: the planet's page mapper, set up on the build
// thread and only then handed to the virtual texture, whose engine calls it
// from the rendering thread from then on.
#include <vector>

#include "planet/PageAtlas.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetPageMapper.h"
#include "planet/csg/Csg.h"
#include "vorl/render/Scene.h"
#include "vorl/render/VirtualTexture.h"

void PlanetBuilder::setupVirtualTexture()
{
    PageAtlas* atlas = csg ? csg->pageAtlas : nullptr;
    if (!atlas || !atlas->texture)
        return;
    vorl::ren::VirtualTexture& texture = *atlas->texture;
    ky::Ref<qvent::PlanetPageMapper> mapper(
        new qvent::PlanetPageMapper(services.meshFactory, ky::Ref<vorl::ren::Scene>(texture.getScene())));
    // The terrain decals, then the features' decals.
    std::vector<DecalDef> all;
    all.reserve(decals.size() + featureDecals.size());
    all.insert(all.end(), decals.begin(), decals.end());
    all.insert(all.end(), featureDecals.begin(), featureDecals.end());
    mapper->setup(*csg, all);
    pageMapper = mapper;
    texture.setPageMapper(mapper.get());
}

// The build's "SetupVT" step: the planet's page mapper, set up on the build
// thread and only then handed to the virtual texture, whose engine calls it
// from the rendering thread from then on; and its renewal after a dynamic
// brush update, on the update's thread.
#include <vector>

#include "ky/Probe.h"
#include "planet/PageAtlas.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetPageMapper.h"
#include "planet/csg/Csg.h"
#include "vorl/render/Scene.h"
#include "vorl/render/VirtualTexture.h"

ky::Ref<qvent::PlanetPageMapper> PlanetBuilder::makePageMapper(vorl::ren::VirtualTexture& texture) const
{
    ky::Ref<qvent::PlanetPageMapper> mapper(
        new qvent::PlanetPageMapper(services.meshFactory, ky::Ref<vorl::ren::Scene>(texture.getScene())));
    // The terrain decals, then the features' decals.
    std::vector<DecalDef> all;
    all.reserve(decals.size() + featureDecals.size());
    all.insert(all.end(), decals.begin(), decals.end());
    all.insert(all.end(), featureDecals.begin(), featureDecals.end());
    mapper->setup(*csg, all);
    return mapper;
}

void PlanetBuilder::setupVirtualTexture()
{
    PageAtlas* atlas = csg ? csg->pageAtlas : nullptr;
    if (!atlas || !atlas->texture)
        return;
    vorl::ren::VirtualTexture& texture = *atlas->texture;
    ky::Ref<qvent::PlanetPageMapper> mapper = makePageMapper(texture);
    pageMapper = mapper;
    texture.setPageMapper(mapper.get());
}

void PlanetBuilder::renewVirtualTexture()
{
    static const uint32_t zone = probe::registerZoneName("PlanetBuilder::renewVirtualTexture");
    probe::ScopedZone scope(zone);
    PageAtlas* atlas = csg ? csg->pageAtlas : nullptr;
    if (!pageMapper || !atlas || !atlas->texture)
        return;
    // The mapper's atoms are copies of the result triangles as the last
    // computation left them: pages drawn from them would show the ground a
    // crater has since cut away. A new mapper over the new result takes the
    // texture's place; the old one, which the engine no longer calls once
    // the texture has let it go, hands over the dynamic decals painted on
    // it, so that their owners' ids still take them off.
    vorl::ren::VirtualTexture& texture = *atlas->texture;
    ky::Ref<qvent::PlanetPageMapper> mapper = makePageMapper(texture);
    texture.setPageMapper(mapper.get());
    mapper->takeDynamicDecals(*pageMapper);
    pageMapper = mapper;
    // Every page in the cache was drawn from the old result.
    const ky::Vec4<float> everything{0, 0, 1, 1};
    texture.addDirtyRegions(&everything, &everything + 1);
}

/*
 * Holds what one virtual texture shares with its engine: its id, page map, page mapper and the
 * regions waiting to be redrawn. The engine reads these during its page update and draining of
 * dirty regions, while callers change them through the public methods, so both sides use the one
 * lock. Whichever of texture and engine goes first cuts the link, through the destructor or
 * detach, and a null engine marks the texture as cut off.
 */
#include "render/vt/RasRenVirtualTexture.h"

#include <algorithm>
#include <string>
#include <utility>

#include "render/scene/RasRen.h"
#include "render/scene/RasRenTexture.h"
#include "render/vt/RasRenVirtualTextureEngine.h"
#include "render/ras/Rasterizer.h"
#include "vorl/render/Scene.h"
#include "vorl/render/TextureFormat.h"

namespace vorl {

// Counts how often the side can be halved before it reaches 0: 5 × 3 pages give 5, 2, 1, so 3
// levels. The 0 in the maximum keeps negative sides from turning into huge unsigned ones.
int32_t RasRenVirtualTexture::levelCountFor(int32_t widthInPages, int32_t heightInPages)
{
    uint32_t side = uint32_t(std::max({widthInPages, heightInPages, 0}));
    int32_t bits = 0;
    while (side) {
        ++bits;
        side >>= 1;
    }
    return bits;
}

RasRenVirtualTexture::RasRenVirtualTexture(RasRenVirtualTextureEngine& engine, int32_t id, int32_t widthInPages,
                                           int32_t heightInPages, int32_t maxLevels)
    : engine(&engine), lock(engine.getLock()), id(id), widthInPages(widthInPages), heightInPages(heightInPages)
{
    scene = engine.getRenderer().createScene();
    levelCount = levelCountFor(widthInPages, heightInPages);
    // At least one level is used even when maxLevels is 0 or negative.
    usedLevels = std::max(std::min(maxLevels, levelCount), 1);
    createPageMap();
}

void RasRenVirtualTexture::createPageMap()
{
    ky::Ref<Texture> map = engine->getRenderer().createTexture2D(TF_A8R8G8B8, widthInPages, heightInPages, usedLevels,
                                                                0, false, ras::MemoryVirtualTexturePageMap);
    pageMap = ky::Ref<RasRenTexture>(static_cast<RasRenTexture*>(map.get()));
    if (!pageMap)
        return;
    // Sized for level 0 and reused for the smaller levels, which read fewer texels from it.
    std::vector<uint32_t> empty(size_t(widthInPages) * size_t(heightInPages),
                                RasRenVirtualTextureEngine::kNotResident);
    for (int32_t level = 0; level < usedLevels; ++level)
        pageMap->setBits(level, empty.data(), 0, 0);
}

RasRenVirtualTexture::~RasRenVirtualTexture()
{
    std::vector<ky::Vec4<float>> regions;
    ky::Ref<ren::Scene> ownScene;
    ky::Ref<ren::VTPageMapper> mapper;
    ky::Ref<RasRenTexture> map;
    {
        ky::CriticalSectionLock hold(*lock);
        // releaseTextureId takes the same lock again, so the lock has to be recursive. After
        // detach there is no engine to hand the id back to.
        if (engine && id >= 0)
            engine->releaseTextureId(id);
        engine = nullptr;
        regions = std::move(dirtyRegions);
        ownScene = std::move(scene);
        mapper = std::move(pageMapper);
        map = std::move(pageMap);
    }
    // Released outside the lock, then the lock's share with the members.
}

void RasRenVirtualTexture::detach()
{
    pageMap = nullptr;
    engine = nullptr;
}

void RasRenVirtualTexture::setPageMapper(ren::VTPageMapper* mapper)
{
    ky::CriticalSectionLock hold(*lock);
    if (engine)
        pageMapper = ky::Ref<ren::VTPageMapper>(mapper);
}

Material RasRenVirtualTexture::prepareMaterial(Material material)
{
    ky::CriticalSectionLock hold(*lock);
    if (!engine || !material)
        return material;
    material.setShader("v" + material->shaderName());
    material.setTexture("PageMap", ky::Ref<Texture>(pageMap.get()));
    material.setVector("VT_PAGEMAP_PARAMS",
                       {float(widthInPages), float(heightInPages), 0.0f, float(usedLevels - 1)});
    material.setVector("VT_ID", {float(id), 0.0f, 0.0f, 0.0f});
    material.freeze();
    return material;
}

void RasRenVirtualTexture::addDirtyRegions(const ky::Vec4<float>* begin, const ky::Vec4<float>* end)
{
    ky::CriticalSectionLock hold(*lock);
    if (begin && end && begin < end)
        dirtyRegions.insert(dirtyRegions.end(), begin, end);
}

std::vector<ky::Vec4<float>> RasRenVirtualTexture::takeDirtyRegions()
{
    ky::CriticalSectionLock hold(*lock);
    // Leaves an empty list behind, so each region is handed over once.
    return std::exchange(dirtyRegions, {});
}

}  // namespace vorl

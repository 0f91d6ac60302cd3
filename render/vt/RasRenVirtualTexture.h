// vorl::RasRenVirtualTexture: one virtual texture of the renderer's engine
// (vorl::RasRenVirtualTextureEngine), made only by its createVirtualTexture.
// It owns the page map, a real A8R8G8B8 texture of one texel per page and as
// many levels as the texture uses, all "not resident" (0xFFFFFFFF) at first;
// the engine writes single texels as pages come and go. Its level count is
// the bit length of its larger side in pages, so the coarsest level is one
// page wide or high; a texture smaller than one page still has one page.
//
// prepareMaterial turns a material into one that samples the texture: the
// effect "v" + its effect's name (the virtual textured forms of the planet
// effects), "PageMap", "VT_PAGEMAP_PARAMS" = (pages across, pages down, 0,
// used levels - 1) and "VT_ID" = (id, 0, 0, 0), frozen.
//
// A texture may outlive its engine: the engine releases the page map and
// forgets it, and from then on setPageMapper does nothing and
// prepareMaterial hands back what it was given.
//
// Threads: every operation takes the lock shared with the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ky/CriticalSection.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/render/VTPageMapper.h"
#include "vorl/render/VirtualTexture.h"

namespace vorl {

class RasRenTexture;
class RasRenVirtualTextureEngine;

class RasRenVirtualTexture : public ren::VirtualTexture {
public:
    RasRenVirtualTexture(RasRenVirtualTextureEngine& engine, int32_t id, int32_t widthInPages,
                         int32_t heightInPages, int32_t maxLevels);

    // vorl::ren::VirtualTexture
    void setPageMapper(ren::VTPageMapper* mapper) override;
    Material prepareMaterial(Material material) override;
    void addDirtyRegions(const ky::Vec4<float>* begin, const ky::Vec4<float>* end) override;
    ren::Scene* getScene() override { return scene.get(); }

    // The bit length of the larger side in pages.
    static int32_t levelCountFor(int32_t widthInPages, int32_t heightInPages);

    int32_t getId() const { return id; }
    int32_t getWidthInPages() const { return widthInPages; }
    int32_t getHeightInPages() const { return heightInPages; }
    int32_t getLevelCount() const { return levelCount; }
    int32_t getUsedLevels() const { return usedLevels; }
    // Null once the engine is gone.
    RasRenTexture* getPageMap() const { return pageMap.get(); }
    ren::VTPageMapper* getPageMapper() const { return pageMapper.get(); }
    // The engine's page update takes them, under the lock.
    std::vector<ky::Vec4<float>> takeDirtyRegions();

protected:
    ~RasRenVirtualTexture() override;

private:
    friend class RasRenVirtualTextureEngine;
    // The engine is going (under the lock).
    void detach();
    void createPageMap();

    RasRenVirtualTextureEngine* engine;
    std::shared_ptr<ky::CriticalSection> lock;
    int32_t id;
    ky::Ref<RasRenTexture> pageMap;
    int32_t widthInPages;
    int32_t heightInPages;
    int32_t usedLevels;
    int32_t levelCount;
    ky::Ref<ren::VTPageMapper> pageMapper;
    ky::Ref<ren::Scene> scene;
    std::vector<ky::Vec4<float>> dirtyRegions;
};

}  // namespace vorl

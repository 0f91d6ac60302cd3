// vorl::RasRenVirtualTextureEngine: the renderer's virtual texture engine,
// which draws large textures page by page into a shared cache. One per
// vorl::RasRen, configured at construction with a 4096 x 4096 cache of
// 128-texel pages.
//
// Still a shell: the page cache, feedback and page rendering come with the
// virtual texturing stack. Until then it keeps its configuration and makes no
// virtual textures (an empty reference, which callers take as "none").
#pragma once

#include <cstdint>

#include "vorl/render/VirtualTexture.h"

namespace vorl {

class RasRen;

class RasRenVirtualTextureEngine : public ren::VirtualTextureEngine {
public:
    explicit RasRenVirtualTextureEngine(RasRen& renderer) : renderer(&renderer) {}
    RasRenVirtualTextureEngine(const RasRenVirtualTextureEngine&) = delete;
    RasRenVirtualTextureEngine& operator=(const RasRenVirtualTextureEngine&) = delete;

    void configure(int32_t width, int32_t height, int32_t page) override
    {
        cacheWidth = width;
        cacheHeight = height;
        pageSize = page;
    }
    void setMipBias(float bias) override { mipBias = bias; }
    ky::Ref<ren::VirtualTexture> createVirtualTexture(int32_t, int32_t, int32_t) override { return nullptr; }
    bool toggleDebugOverlay() override { return debugOverlay = !debugOverlay; }
    void invalidateCache() override {}

    RasRen& getRenderer() const { return *renderer; }
    int32_t getCacheWidth() const { return cacheWidth; }
    int32_t getCacheHeight() const { return cacheHeight; }
    int32_t getPageSize() const { return pageSize; }

private:
    RasRen* renderer;
    int32_t cacheWidth = 0;
    int32_t cacheHeight = 0;
    int32_t pageSize = 0;
    float mipBias = 0;
    bool debugOverlay = false;
};

}  // namespace vorl

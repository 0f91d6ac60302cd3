// vorl::ren::VirtualTextureEngine and vorl::ren::VirtualTexture: large
// textures drawn page by page from a scene of their own into a shared cache.
//
// Threads: the frame's thread.
#pragma once

#include <cstdint>

#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/resources/Material.h"

namespace vorl::ren {

class Scene;
class VTPageMapper;

class VirtualTexture : public ky::Counted {
public:
    virtual void setPageMapper(VTPageMapper* mapper) = 0;
    virtual Material prepareMaterial(Material material) = 0;
    // Rectangles of four floats, [begin, end).
    virtual void addDirtyRegions(const ky::Vec4<float>* begin, const ky::Vec4<float>* end) = 0;
    // Borrowed.
    virtual Scene* getScene() = 0;

protected:
    ~VirtualTexture() override = default;
};

class VirtualTextureEngine {
public:
    virtual void configure(int32_t cacheWidth, int32_t cacheHeight, int32_t pageSize) = 0;
    virtual void setMipBias(float bias) = 0;
    // Texels; at most `maxLevels` levels.
    virtual ky::Ref<VirtualTexture> createVirtualTexture(int32_t width, int32_t height, int32_t maxLevels) = 0;
    // The new state of the debug overlay.
    virtual bool toggleDebugOverlay() = 0;
    virtual void invalidateCache() = 0;
    virtual ~VirtualTextureEngine() = default;
};

}  // namespace vorl::ren

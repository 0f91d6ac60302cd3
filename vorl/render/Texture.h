// vorl::Texture and vorl::TextureFactory: renderer textures as content code
// makes and fills them. The OpenGL renderer, the rasterizer and the headless
// null renderer implement both.
//
// setBits reads exactly one whole level: its byte count follows from the
// texture's format and the level's size (whole blocks), the level's side being
// the level-0 side halved per level, rounding up. Callers must hold that many
// bytes (vorl::TextureDesc::levelOffset gives the layout of a chain).
//
// A chain may end above 1×1 (texture import stops at 2×2): a renderer must
// limit sampling to the levels it was created with (the GL maximum level), or
// the missing levels read as incomplete.
//
// Threads: any; a texture may be filled on one thread while another binds it.
#pragma once

#include <cstdint>

#include "ky/Counted.h"
#include "ky/Ref.h"

namespace vorl {

class TextureFactory;

class Texture : public ky::Counted {
public:
    // Null once the factory that made it is gone.
    virtual TextureFactory* factory() = 0;
    virtual int32_t width() = 0;   // pixels
    virtual int32_t height() = 0;  // pixels
    // The graphics API's texture name; 0 when there is none.
    virtual uint64_t nativeHandle() = 0;
    // One mip level from `data`; a source pitch of 0 means rows packed
    // without gaps. `face` selects the side of a cube texture.
    virtual void setBits(int32_t level, const void* data, int32_t srcPitch, int32_t face) = 0;
    // A rectangle of one level; `srcRowLength` is in pixels.
    virtual void updateBits(int32_t level, int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcRowLength,
                            const void* data, int32_t face) = 0;
    virtual void updateBits(int32_t level, int32_t x, int32_t y, int32_t width, int32_t height, const void* data,
                            int32_t face) = 0;
    // Whether the memory copy of the pixels is kept after upload.
    virtual void setKeepData(bool keep) = 0;
    // A 64-bit key of the renderer's memory accounting.
    virtual void setMemoryCategory(uint64_t category) = 0;
    virtual void generateMipmaps() = 0;
    virtual void setAddressMode(int32_t u, int32_t v) = 0;

protected:
    ~Texture() override = default;
};

// Usage flags and memory categories content code passes.
constexpr int32_t kTextureUsageContent = 7;           // bit 0: linear magnification
constexpr int32_t kMemoryCategoryDefault = 0;         // packed-asset and renderer textures
constexpr int32_t kMemoryCategoryPngTexture = 9;      // "PNG-sourced texture"

class TextureFactory {
public:
    virtual ~TextureFactory() = default;
    // `format` is a vorl::TextureFormat; `mipCount` levels from level 0.
    virtual ky::Ref<Texture> createTexture2D(int32_t format, int32_t width, int32_t height, int32_t mipCount,
                                             int32_t flags, bool srgb, int32_t memoryCategory) = 0;
    virtual ky::Ref<Texture> createTextureCube(int32_t format, int32_t width, int32_t height, int32_t mipCount,
                                               int32_t flags, bool srgb, int32_t memoryCategory) = 0;
    // An empty reference where the renderer cannot wrap a native texture.
    virtual ky::Ref<Texture> wrapNativeTexture(uint64_t handle) = 0;
};

}  // namespace vorl

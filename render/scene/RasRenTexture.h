// vorl::RasRenTexture: a texture made through vorl::RasRen's texture factory.
// It stands in front of a rasterizer texture: drawing code asks for that one
// with getRasterizerTexture (vorl::RasRen::resolveMaterial does it for
// materials).
//
// Small single-level colour textures are auto-atlased: format A8R8G8B8 or
// X8R8G8B8, 1 to 64 pixels a side, one mip level and flag bit 0 (linear
// magnification). They keep their pixels in a staging block, which the quad
// batcher packs into shared atlas pages, and make their rasterizer texture
// only when first asked for it; a later setBits drops that texture, and the
// next request makes a new one from the new pixels. updateBits writes the
// staging block as well as the rasterizer texture, if there is one yet. Memory category, mipmap
// generation and address modes given before it exists are kept and applied
// when it is made. Every other texture owns its rasterizer texture from the
// start.
//
// A texture may outlive its renderer: the renderer detaches it, and it may
// then only be released.
//
// Threads: any; a texture may be filled on one thread while another binds it
// (its mutex serialises both). Lock order: the renderer's texture-list lock,
// then a texture's mutex; a texture never takes the list lock while holding
// its mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ky/CriticalSection.h"
#include "ky/DListItem.h"
#include "ky/Ref.h"
#include "vorl/render/Texture.h"

namespace vorl {

class RasRen;

class RasRenTexture : public Texture, public ky::DListItem<RasRenTexture> {
public:
    // Made by RasRen::createTexture2D/createTextureCube, which links it into
    // its list.
    RasRenTexture(RasRen* renderer, std::shared_ptr<ky::CriticalSection> listLock, int32_t format, int32_t width,
                  int32_t height, int32_t mipCount, int32_t flags, bool cube, bool srgb, int32_t memoryCategory);

    // Whether a texture of these settings keeps its pixels for the atlas.
    static bool isAutoAtlased(int32_t format, int32_t width, int32_t height, int32_t mipCount, int32_t flags);

    // The rasterizer texture, made (and filled from staging) on first use.
    ky::Ref<Texture> getRasterizerTexture();

    TextureFactory* factory() override;
    int32_t width() override { return w; }
    int32_t height() override { return h; }
    uint64_t nativeHandle() override;
    void setBits(int32_t level, const void* data, int32_t srcPitch, int32_t face) override;
    void updateBits(int32_t level, int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcRowLength,
                    const void* data, int32_t face) override;
    void updateBits(int32_t level, int32_t x, int32_t y, int32_t width, int32_t height, const void* data,
                    int32_t face) override;
    void setKeepData(bool keep) override;
    void setMemoryCategory(uint64_t category) override;
    void generateMipmaps() override;
    void setAddressMode(int32_t u, int32_t v) override;

    bool autoAtlased() const { return atlased; }
    int32_t format() const { return textureFormat; }
    bool isSrgb() const { return srgb; }
    // The atlas's view of the pixels: level 0, tightly packed; empty for a
    // texture that is not auto-atlased. Read under lockStaging.
    const std::vector<uint8_t>& stagingBlock() const { return staging.empty() ? noPixels : staging[0]; }
    std::unique_lock<std::mutex> lockStaging() { return std::unique_lock<std::mutex>(mutex); }

protected:
    ~RasRenTexture() override;

private:
    // Copies an update's rectangle into an atlased texture's staging block
    // (under the mutex).
    void stageRect(int32_t level, int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcRowLength,
                   const void* data);
    friend class RasRen;
    // The renderer is going: forget it (under the renderer's list lock).
    void detach();
    // With the mutex held.
    ky::Ref<Texture> makeRasterizerTexture();

    std::mutex mutex;  // guards everything below that changes
    RasRen* renderer;
    std::shared_ptr<ky::CriticalSection> listLock;
    int32_t textureFormat;
    int32_t flags;
    int32_t w, h, mips;
    bool srgb;
    bool atlased;
    int32_t category;                 // the creation's memory category
    ky::Ref<Texture> rasterizerTexture;
    std::vector<std::vector<uint8_t>> staging;  // auto-atlased only: one block per level
    // Asked for before the rasterizer texture of an auto-atlased texture was
    // made; applied when it is.
    uint64_t memoryKey = 0;
    bool memoryKeySet = false;
    bool mipmapsWanted = false;
    int32_t addressU = 0, addressV = 0;
    bool addressSet = false;
    static inline const std::vector<uint8_t> noPixels{};
};

}  // namespace vorl

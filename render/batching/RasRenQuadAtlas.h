// vorl::RasRenQuadAtlas: the per-flush atlas of the quad batcher. Small
// auto-atlased renderer textures (vorl::RasRenTexture::autoAtlased) that the
// flushed quads use are copied into shared pages, one growing page per pixel
// format and colour space, and each texture gets a replacement texture and a
// transform of its texture coordinates:
//
//   u' = a·u + b·v + c,  v' = d·u + e·v + f
//
// A page starts at 64 × 64 and grows by doubling, height first when it is
// wider than high, up to 2048 × 2048; a texture is placed in the smallest
// power-of-two box that holds it, from free lists of boxes by height and
// width class (1 to 64 pixels). A full page is uploaded into its own texture
// and starts over; uploadAll uploads what is left before drawing. A page that
// holds only one texture makes no atlas texture: that texture draws with its
// own rasterizer texture and the identity transform.
//
// sRGB and linear textures of one format never share a page: the page
// texture samples in the colour space of what it holds.
//
// The atlas lives for one flush; the replacement textures live on in what
// references them.
//
// Its caller is the quad batcher's flush (vorl::RasRenQuadBatcher).
//
// Threads: one, the flushing thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ky/Ref.h"
#include "render/scene/RasRenTexture.h"
#include "vorl/render/TextureFormat.h"

namespace vorl {

class RasRen;
class RasRenQuadAtlasPage;

class RasRenQuadAtlas {
public:
    struct AtlasEntry {
        ky::Ref<Texture> texture;  // the rasterizer texture to draw with; empty until uploaded
        std::array<float, 6> transform{1, 0, 0, 0, 1, 0};
    };

    explicit RasRenQuadAtlas(RasRen& renderer);
    ~RasRenQuadAtlas();
    RasRenQuadAtlas(const RasRenQuadAtlas&) = delete;
    RasRenQuadAtlas& operator=(const RasRenQuadAtlas&) = delete;

    // Places an auto-atlased texture once; a texture already added, or one
    // that is not auto-atlased, is left alone.
    void add(RasRenTexture* texture);
    // Uploads every page that still holds textures.
    void uploadAll();
    // The entry of an added texture; null for any other.
    const AtlasEntry* find(const RasRenTexture* texture) const;

private:
    RasRen* renderer;
    std::unordered_map<const RasRenTexture*, AtlasEntry> entries;  // nodes stay put: pages point at them
    // By format, linear then sRGB.
    std::array<std::unique_ptr<RasRenQuadAtlasPage>, size_t(TF_Count) * 2> pages;
};

class RasRenQuadAtlasPage {
public:
    // Right and bottom exclusive.
    struct Rect {
        int32_t x0, y0, x1, y1;
        bool operator==(const Rect&) const = default;
    };
    static constexpr int32_t kClasses = 7;       // 1 to 64 pixels
    static constexpr int32_t kCell = 64;
    static constexpr int32_t kMaxSide = 2048;

    RasRenQuadAtlasPage(RasRen& renderer, int32_t format, bool srgb);

    // The smallest free power-of-two box of at least width × height, the page
    // growing when none is free; nothing once the page is 2048 × 2048 and full.
    // Sides are 1 to 64.
    std::optional<Rect> allocate(int32_t width, int32_t height);
    // Records a texture in its box, for the next upload.
    void place(RasRenTexture* texture, Rect rect, RasRenQuadAtlas::AtlasEntry* entry);
    // Copies the placed textures into a new page texture (or, for one
    // texture alone, points its entry at its own texture), then starts over.
    void upload();

    bool empty() const { return placed.empty(); }
    int32_t getWidth() const { return width; }
    int32_t getHeight() const { return height; }

    // The smallest k with 2^k >= n.
    static int32_t sizeClass(int32_t n);

private:
    struct Placed {
        ky::Ref<RasRenTexture> texture;
        Rect rect;
        RasRenQuadAtlas::AtlasEntry* entry;
    };
    void reset();
    // Splits `rect` of classes (k, l) down to (j, i), returning the rest to
    // the lists.
    Rect split(Rect rect, int32_t k, int32_t l, int32_t width, int32_t height);
    std::vector<Rect>& list(int32_t heightClass, int32_t widthClass)
    {
        return freeLists[size_t(heightClass * kClasses + widthClass)];
    }

    RasRen* renderer;
    int32_t format;
    bool srgb;
    int32_t width = kCell;
    int32_t height = kCell;
    std::array<std::vector<Rect>, size_t(kClasses * kClasses)> freeLists;
    std::vector<Placed> placed;
};

}  // namespace vorl

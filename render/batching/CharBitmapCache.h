// vorl::CharBitmapCache: the renderer's glyph cache. A (font, code point)
// pair becomes a small texture of the rasterised glyph (white, its coverage
// as alpha, a transparent border of at least one pixel), a material of effect
// "textured_unlit_transparent_nohdr" that draws it, and the glyph's
// placement. Records age by frames: one that no lookup touched for five
// prunes in a row is freed, so text that leaves the screen gives its
// textures back four frames later.
//
// Each record holds a reference to its font: the lookup is keyed by the
// font's address, and a font freed and another made at the same address must
// not find the old glyphs.
//
// The renderer owns one and prunes it after each present. Its lookups come
// from text instances' layout (vorl::RasRenTextInstance::layout) for the
// renderer's immediate text and for the viewports' text.
//
// Threads: the render thread only.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "ky/DListItem.h"
#include "ky/Ref.h"
#include "vorl/resources/Material.h"

namespace vorl {

class Font;
class Texture;
class TextureFactory;

struct CharBitmap;
using CharBitmapMap = std::map<std::pair<const Font*, uint32_t>, CharBitmap*>;

struct CharBitmap : ky::DListItem<CharBitmap> {
    ky::Ref<Texture> texture;
    Material material;
    float xOffset = 0;  // pixels from the pen to the box's left edge
    float yOffset = 0;  // pixels from the baseline up to the box's bottom edge
    float width = 0;    // the glyph box, pixels
    float height = 0;
    // Texture coordinates of the box's bottom-left (uMin, vMin) and top-right
    // (uMax, vMax) corners.
    float uMin = 0, vMin = 0, uMax = 0, vMax = 0;
    float advance = 0;  // pen movement after the glyph, pixels
    ky::Ref<Font> font;  // keeps the key's address from being reused
    CharBitmapMap::iterator entry;  // the cache's lookup entry of this record
};

class CharBitmapCache {
public:
    static constexpr int kAgeLists = 5;

    explicit CharBitmapCache(TextureFactory& textureFactory);
    ~CharBitmapCache();
    CharBitmapCache(const CharBitmapCache&) = delete;
    CharBitmapCache& operator=(const CharBitmapCache&) = delete;

    // Never null; valid at least until the next prune.
    const CharBitmap* lookup(Font& font, uint32_t codePoint);
    // Once a frame, after the frame was presented.
    void prune();

    size_t size() const { return records.size(); }
    // Records in age list `age` (0 newest, 4 oldest).
    size_t countInList(int age) const;

private:
    ky::DListItem<CharBitmap>& list(int age) { return heads[(newest + age) % kAgeLists]; }
    void build(CharBitmap& record, Font& font, uint32_t codePoint);
    void free(CharBitmap* record);

    TextureFactory* textureFactory;  // the renderer's
    // Rotating the five lists moves the index of list 0, not the records.
    ky::DListItem<CharBitmap> heads[kAgeLists];
    int newest = 0;
    CharBitmapMap records;  // by font address, then code point
};

}  // namespace vorl

/*
 * Turns glyphs into textures with a material on first use and drops those no longer looked up.
 * lookup finds or builds the record of a font and code point and moves it to the newest age list;
 * prune rotates the lists and frees the records in the oldest. A record sits both in the map and
 * in one age list, so free has to take it out of both before deleting it.
 */
#include "render/batching/CharBitmapCache.h"

#include <vector>

#include "ky/Probe.h"
#include "vorl/fonts/Font.h"
#include "render/ras/Rasterizer.h"
#include "vorl/render/Texture.h"
#include "vorl/render/TextureFormat.h"

namespace vorl {

namespace {

// The smallest power of two, at least 2, holding n.
int32_t textureSide(int32_t n)
{
    int32_t side = 2;
    while (side < n)
        side *= 2;
    return side;
}

}  // namespace

CharBitmapCache::CharBitmapCache(TextureFactory& textureFactory) : textureFactory(&textureFactory) {}

CharBitmapCache::~CharBitmapCache()
{
    for (int age = 0; age < kAgeLists; ++age)
        while (!list(age).empty())
            free(list(age).nextItem()->item());
}

const CharBitmap* CharBitmapCache::lookup(Font& font, uint32_t codePoint)
{
    // The entry goes in with a null record first, so that the record can keep its own iterator,
    // which free uses to erase it. Iterators of std::map stay valid while other records come and
    // go.
    auto [it, inserted] = records.try_emplace(CharBitmapMap::key_type(&font, codePoint), nullptr);
    if (inserted) {
        auto* record = new CharBitmap;
        it->second = record;
        record->entry = it;
        build(*record, font, codePoint);
    }
    CharBitmap* record = it->second;
    record->unlink();
    record->insertBefore(list(0).nextItem());
    return record;
}

void CharBitmapCache::build(CharBitmap& record, Font& font, uint32_t codePoint)
{
    const GlyphBox box = font.getGlyphBox(int32_t(codePoint));
    const int32_t w = box.width;
    const int32_t h = box.height;
    // The added 2 leaves a texel of border on each side. A 10 by 12 box gives 16 by 16 texels, u
    // from 1/16 to 11/16 and v from 13/16 at the bottom to 1/16 at the top.
    const int32_t c = textureSide(w + 2);
    const int32_t e = textureSide(h + 2);
    std::vector<uint8_t> coverage(size_t(c) * size_t(e), 0);
    std::vector<uint32_t> pixels(size_t(c) * size_t(e), 0);
    if (w > 0 && h > 0) {
        font.renderGlyph(int32_t(codePoint), coverage.data(), w, h, c);
        for (int32_t i = 0; i < h; ++i)
            for (int32_t j = 0; j < w; ++j)
                pixels[size_t(i + 1) * size_t(c) + size_t(j + 1)] =
                    (uint32_t(coverage[size_t(i) * size_t(c) + size_t(j)]) << 24) | 0x00FFFFFFu;
    }
    record.texture = textureFactory->createTexture2D(TF_A8R8G8B8, c, e, 1, 7, false, ras::MemoryCharacterBitmap);
    if (record.texture)
        record.texture->setBits(0, pixels.data(), c * 4, 0);
    record.material = MaterialData::createWithTexture("textured_unlit_transparent_nohdr", "Texture", record.texture);
    record.xOffset = float(box.xOffset);
    record.yOffset = -float(box.yOffset + h);
    record.width = float(w);
    record.height = float(h);
    record.uMin = 1.0f / float(c);
    record.vMin = float(h + 1) / float(e);
    record.uMax = float(w + 1) / float(c);
    record.vMax = 1.0f / float(e);
    record.advance = font.getAdvance(int32_t(codePoint));
    record.font = &font;
}

void CharBitmapCache::free(CharBitmap* record)
{
    record->unlink();
    // The iterator is read from the record, so the erase has to come before the delete.
    records.erase(record->entry);
    record->material = Material();
    record->texture = nullptr;
    delete record;
}

void CharBitmapCache::prune()
{
    static const uint32_t zone = probe::registerZoneName("vorl::CharBitmapCache::prune");
    probe::ScopedZone scope(zone);
    // List 4 becomes list 0 and every other list one older.
    newest = (newest + kAgeLists - 1) % kAgeLists;
    while (!list(0).empty())
        free(list(0).nextItem()->item());
}

size_t CharBitmapCache::countInList(int age) const
{
    size_t n = 0;
    const ky::DListItem<CharBitmap>& head = heads[(newest + age) % kAgeLists];
    for (const ky::DListItem<CharBitmap>* p = head.nextItem(); p != &head; p = p->nextItem())
        ++n;
    return n;
}

}  // namespace vorl

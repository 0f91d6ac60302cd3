/*
 * Packs small textures into shared page textures, so that quads using different textures can
 * sample one. Adding a texture reserves a rectangle in the page for its format and colour space,
 * but copies no pixels. Uploading a page builds its texture, writes each member's texture and UV
 * transform into the entry that lookups return, and empties the page for reuse. An entry is
 * therefore filled only once its page has been uploaded, either by the final upload of all pages
 * or early, when a page runs out of room.
 */
#include "render/batching/RasRenQuadAtlas.h"

#include <cstring>

#include "ky/Probe.h"
#include "render/scene/RasRen.h"
#include "render/ras/Rasterizer.h"

namespace vorl {

RasRenQuadAtlas::RasRenQuadAtlas(RasRen& renderer) : renderer(&renderer) {}

RasRenQuadAtlas::~RasRenQuadAtlas() = default;

void RasRenQuadAtlas::add(RasRenTexture* texture)
{
    if (!texture || !texture->autoAtlased() || entries.count(texture))
        return;
    // Recorded before the checks below, so a texture that finds no place is not tried again; its
    // entry stays as constructed. The page keeps this pointer until its upload, so entries must
    // not move as others are added.
    AtlasEntry* entry = &entries[texture];
    // Linear and sRGB pixels of one format sample differently: a page holds
    // one colour space, and its texture is made in it.
    size_t key = size_t(texture->format()) * 2 + (texture->isSrgb() ? 1 : 0);
    if (key >= pages.size())
        return;
    std::unique_ptr<RasRenQuadAtlasPage>& page = pages[key];
    if (!page)
        page = std::make_unique<RasRenQuadAtlasPage>(*renderer, texture->format(), texture->isSrgb());
    std::optional<RasRenQuadAtlasPage::Rect> rect = page->allocate(texture->width(), texture->height());
    // A full page is uploaded and emptied, then asked again. The second request fails only for a
    // size no page takes: below 1 or above kCell.
    if (!rect) {
        page->upload();
        rect = page->allocate(texture->width(), texture->height());
    }
    if (rect)
        page->place(texture, *rect, entry);
}

void RasRenQuadAtlas::uploadAll()
{
    for (std::unique_ptr<RasRenQuadAtlasPage>& page : pages)
        if (page && !page->empty())
            page->upload();
}

const RasRenQuadAtlas::AtlasEntry* RasRenQuadAtlas::find(const RasRenTexture* texture) const
{
    auto it = entries.find(texture);
    return it == entries.end() ? nullptr : &it->second;
}

RasRenQuadAtlasPage::RasRenQuadAtlasPage(RasRen& renderer, int32_t format, bool srgb)
    : renderer(&renderer), format(format), srgb(srgb)
{
    reset();
}

// The smallest k with 2^k >= n: 32 gives 5, 33 gives 6, and 1 or less gives 0.
int32_t RasRenQuadAtlasPage::sizeClass(int32_t n)
{
    int32_t k = 0;
    while ((int64_t(1) << k) < n)
        ++k;
    return k;
}

void RasRenQuadAtlasPage::reset()
{
    placed.clear();
    for (std::vector<Rect>& l : freeLists)
        l.clear();
    width = kCell;
    height = kCell;
    list(6, 6).push_back({0, 0, kCell, kCell});
}

// Halves a free rectangle of height class k and width class l while the request still fits,
// keeping the top left part and filing the other half under its smaller class. A 20 × 10 request
// in a 64 × 64 rectangle cuts the height to 32 and 16, then the width to 32, and gets 32 × 16.
RasRenQuadAtlasPage::Rect RasRenQuadAtlasPage::split(Rect rect, int32_t k, int32_t l, int32_t w, int32_t h)
{
    while (k > 0 && h <= (rect.y1 - rect.y0) / 2) {
        int32_t half = (rect.y1 - rect.y0) / 2;
        list(k - 1, l).push_back({rect.x0, rect.y0 + half, rect.x1, rect.y1});
        rect.y1 = rect.y0 + half;
        --k;
    }
    while (l > 0 && w <= (rect.x1 - rect.x0) / 2) {
        int32_t half = (rect.x1 - rect.x0) / 2;
        list(k, l - 1).push_back({rect.x0 + half, rect.y0, rect.x1, rect.y1});
        rect.x1 = rect.x0 + half;
        --l;
    }
    return rect;
}

std::optional<RasRenQuadAtlasPage::Rect> RasRenQuadAtlasPage::allocate(int32_t w, int32_t h)
{
    if (w < 1 || h < 1 || w > kCell || h > kCell)
        return std::nullopt;
    int32_t i = sizeClass(w);
    int32_t j = sizeClass(h);
    // Takes the lowest sufficient height class first, then the lowest width class, which spares
    // the larger rectangles.
    for (int32_t k = j; k < kClasses; ++k)
        for (int32_t l = i; l < kClasses; ++l) {
            std::vector<Rect>& from = list(k, l);
            if (from.empty())
                continue;
            Rect rect = from.front();
            from.erase(from.begin());
            return split(rect, k, l, w, h);
        }
    std::vector<Rect>& cells = list(6, 6);
    // Nothing free fits, so the page doubles its shorter side, or its width when square. Existing
    // rectangles keep their pixel positions; UVs depend on the final size and so wait for the
    // upload.
    if (height < width) {
        for (int32_t y = height; y < height * 2; y += kCell)
            for (int32_t x = 0; x < width; x += kCell)
                cells.push_back({x, y, x + kCell, y + kCell});
        height *= 2;
    } else {
        if (width >= kMaxSide)
            return std::nullopt;
        for (int32_t y = 0; y < height; y += kCell)
            for (int32_t x = width; x < width * 2; x += kCell)
                cells.push_back({x, y, x + kCell, y + kCell});
        width *= 2;
    }
    Rect rect = cells.front();
    cells.erase(cells.begin());
    return split(rect, 6, 6, w, h);
}

void RasRenQuadAtlasPage::place(RasRenTexture* texture, Rect rect, RasRenQuadAtlas::AtlasEntry* entry)
{
    // The reference keeps the texture alive until its pixels are copied.
    placed.push_back({ky::Ref<RasRenTexture>(texture), rect, entry});
}

void RasRenQuadAtlasPage::upload()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenQuadAtlasPage::upload");
    probe::ScopedZone scope(zone);
    // A lone texture gains nothing from a page: it is used directly, with the identity transform.
    if (placed.size() == 1) {
        Placed& only = placed.front();
        only.entry->texture = only.texture->getRasterizerTexture();
        only.entry->transform = {1, 0, 0, 0, 1, 0};
    } else if (placed.size() > 1) {
        ky::Ref<Texture> pageTexture = renderer->getRasterizer().getTextureFactory()->createTexture2D(
            format, width, height, 1, 7, srgb, ras::MemoryVirtualTextureAtlas);
        const TextureFormatInfo& info = textureFormatInfo(format);
        // Pitch and rows count blocks, rounded up, so compressed formats copy whole block rows.
        int64_t pitch = int64_t((width + info.blockWidth - 1) / info.blockWidth) * info.bytesPerBlock;
        int64_t rows = (height + info.blockHeight - 1) / info.blockHeight;
        std::vector<uint8_t> pixels(size_t(pitch * rows), 0);
        for (Placed& p : placed) {
            int32_t w = p.texture->width();
            int32_t h = p.texture->height();
            {
                std::unique_lock<std::mutex> hold = p.texture->lockStaging();
                const std::vector<uint8_t>& source = p.texture->stagingBlock();
                int64_t rowBytes = int64_t((w + info.blockWidth - 1) / info.blockWidth) * info.bytesPerBlock;
                int64_t sourceRows = (h + info.blockHeight - 1) / info.blockHeight;
                int64_t x = int64_t(p.rect.x0) * info.bytesPerBlock / info.blockWidth;
                int64_t y = p.rect.y0 / info.blockHeight;
                // With too little staging data the rectangle stays zero.
                if (int64_t(source.size()) >= rowBytes * sourceRows)
                    for (int64_t r = 0; r < sourceRows; ++r)
                        std::memcpy(pixels.data() + (y + r) * pitch + x, source.data() + r * rowBytes,
                                    size_t(rowBytes));
            }
            p.entry->texture = pageTexture;
            // Two rows of scale and offset: a texture 64 wide at x 128 in a page 256 wide maps u
            // from 0..1 to 0.5..0.75.
            p.entry->transform = {float(w) / float(width),  0, float(p.rect.x0) / float(width), 0,
                                  float(h) / float(height), float(p.rect.y0) / float(height)};
        }
        if (pageTexture)
            pageTexture->setBits(0, pixels.data(), 0, 0);
    }
    reset();
}

}  // namespace vorl

// The renderer's glyph cache on Mesa: texture sizes and placement for glyph
// boxes, the glyph's coverage as alpha inside a transparent border, records
// shared per (font, code point), ageing over five prunes, and the reference
// each record holds on its font.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>

#include "vorl/fonts/Font.h"
#include "render/batching/CharBitmapCache.h"
#include "vorl/render/Texture.h"
#include "vorl/render/TextureFormat.h"
#include "RasRenTestUtil.h"

namespace vorl {
namespace {

using Px = std::array<uint8_t, 4>;

// A font of fixed boxes; coverage byte (i, j) is 16 i + j + 1. Counts its
// own destruction.
class BoxFont : public Font {
public:
    // The counter is borrowed and must outlive the font, which may die as late as the cache does.
    // Null means the destruction is not counted.
    explicit BoxFont(int* destroyed = nullptr) : Font(FontDesc{"box", 16}, 12, 4), destroyed(destroyed) {}
    // The fraction shows whether the advance survives unrounded: 'a' is 97, 97 % 7 is 6, so it
    // advances 6.5.
    float getAdvance(int32_t codePoint) const override { return float(codePoint % 7) + 0.5f; }
    // A code point missing from the map gets an empty box, which is how the tests below make a
    // space.
    GlyphBox getGlyphBox(int32_t codePoint) const override
    {
        auto it = boxes.find(codePoint);
        return it == boxes.end() ? GlyphBox{} : it->second;
    }
    // Rows start stride bytes apart, and only width bytes of each are written, so the caller's
    // bytes between glyph rows stay as they were. Values start at 1, so a covered texel differs
    // from the empty border; the largest here, the last byte of 'c', is 16 × 13 + 14 + 1 = 223.
    void renderGlyph(int32_t, uint8_t* buffer, int32_t width, int32_t height, int32_t stride) const override
    {
        for (int32_t i = 0; i < height; ++i)
            for (int32_t j = 0; j < width; ++j)
                buffer[i * stride + j] = uint8_t(16 * i + j + 1);
    }
    std::map<int32_t, GlyphBox> boxes{
        {'a', {10, 14, 1, -12}}, {'b', {14, 14, 0, -14}}, {'c', {15, 14, -2, -10}}, {'d', {3, 2, 4, -5}}};

protected:
    // Protected, so a BoxFont cannot be a local variable or be deleted directly by a test; it dies
    // when its last reference goes.
    ~BoxFont() override
    {
        if (destroyed)
            ++*destroyed;
    }

private:
    int* destroyed;
};

class GlyphCache : public gltest::GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        // Without a rasterizer the cache stays null.
        if (rasterizer)
            cache = std::make_unique<CharBitmapCache>(*rasterizer->getTextureFactory());
    }
    void TearDown() override
    {
        // The cache goes first, since its textures came from the factory of the rasterizer that
        // the base fixture tears down.
        cache.reset();
        GLFixture::TearDown();
    }
    int64_t glyphBytes()
    {
        return rasterizer->memoryTracker().total(ras::memoryKey(ras::MemoryCharacterBitmap, ras::MemoryTexture2D));
    }
    // Pixel (x, y) shows texel (x, y) of the texture: its alpha, or its colour.
    void drawTexels(Texture& texture, bool alpha)
    {
        files.place("glyph.vs", gltest::kTriangleVs);
        // texelFetch reads one texel without filtering, and truncating the pixel centre (x + 0.5)
        // gives its index. Pixels beyond the texture turn grey, so they cannot pass for
        // transparent black. The output alpha is 1 in both modes, with the texture's alpha copied
        // into the colour channels to be read back.
        files.place("glyph.ps", "#version 330 core\nuniform sampler2D u_Texture;\nuniform float u_Alpha;\n"
                                "out vec4 o;\nvoid main() {\n  ivec2 p = ivec2(gl_FragCoord.xy);\n"
                                "  vec4 t = all(lessThan(p, textureSize(u_Texture, 0))) ? texelFetch(u_Texture, p, 0)"
                                " : vec4(0.25);\n  o = u_Alpha > 0.5 ? vec4(t.aaa, 1) : vec4(t.rgb, 1);\n}\n");
        auto program = rasterizer->createShaderProgram(rasterizer->createVertexShader(files.fs(), "glyph.vs"),
                                                       rasterizer->createPixelShader(files.fs(), "glyph.ps"));
        ASSERT_TRUE(program);
        program->getTextureBlock()->setTexture(rasterizer->getShaderParameterRegistry().getIndex("Texture"),
                                               &texture);
        setParameter(*program, "Alpha", alpha ? 1.0f : 0.0f);
        clearTo(0, 0, 0);
        rasterizer->setShaderProgram(program.get());
        rasterizer->drawPrimitive(ras::PrimitiveTriangles, 0, 1);
    }

    std::unique_ptr<CharBitmapCache> cache;
    gltest::ShaderFiles files;
};

TEST_F(GlyphCache, BoxesGivePowerOfTwoTexturesAndTheirPlacement)
{
    ky::Ref<BoxFont> font(new BoxFont);
    // Each side is the box plus a one-texel border on both edges, rounded up to a power of two:
    // 'c' needs 15 + 2 = 17 and gets 32, 'd' needs 2 + 2 = 4 and keeps 4. vMin is the larger v, so
    // the glyph is flipped vertically. yOffset is the negated sum of the box's top and height: for
    // 'a', -(-12 + 14) = -2.
    struct Case {
        uint32_t codePoint;
        int32_t textureWidth, textureHeight;
        float xOffset, yOffset, width, height, uMin, vMin, uMax, vMax;
    } cases[] = {
        {'a', 16, 16, 1, -2, 10, 14, 1 / 16.f, 15 / 16.f, 11 / 16.f, 1 / 16.f},
        {'b', 16, 16, 0, 0, 14, 14, 1 / 16.f, 15 / 16.f, 15 / 16.f, 1 / 16.f},  // 14 + 2 fits 16
        {'c', 32, 16, -2, -4, 15, 14, 1 / 32.f, 15 / 16.f, 16 / 32.f, 1 / 16.f},
        {'d', 8, 4, 4, 3, 3, 2, 1 / 8.f, 3 / 4.f, 4 / 8.f, 1 / 4.f},
        {' ', 2, 2, 0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f},  // no box: transparent 2 × 2
    };
    int64_t bytes = 0;
    for (const Case& c : cases) {
        const CharBitmap* g = cache->lookup(*font, c.codePoint);
        ASSERT_TRUE(g && g->texture) << char(c.codePoint);
        EXPECT_EQ(g->texture->width(), c.textureWidth) << char(c.codePoint);
        EXPECT_EQ(g->texture->height(), c.textureHeight) << char(c.codePoint);
        EXPECT_EQ(g->xOffset, c.xOffset) << char(c.codePoint);
        EXPECT_EQ(g->yOffset, c.yOffset) << char(c.codePoint);
        EXPECT_EQ(g->width, c.width) << char(c.codePoint);
        EXPECT_EQ(g->height, c.height) << char(c.codePoint);
        // Exact comparison works because the divisors are powers of two, so these fractions have
        // no rounding error.
        EXPECT_EQ((std::array<float, 4>{g->uMin, g->vMin, g->uMax, g->vMax}),
                  (std::array<float, 4>{c.uMin, c.vMin, c.uMax, c.vMax}))
            << char(c.codePoint);
        EXPECT_EQ(g->advance, font->getAdvance(int32_t(c.codePoint)));
        ASSERT_TRUE(g->material);
        EXPECT_EQ(g->material->shaderName(), "textured_unlit_transparent_nohdr");
        bytes += int64_t(c.textureWidth) * c.textureHeight * 4;
    }
    // Four bytes a texel and no further mip levels: 1024 + 1024 + 2048 + 128 + 16 = 4240.
    EXPECT_EQ(glyphBytes(), bytes);  // A8R8G8B8 under "Character Bitmap"
}

TEST_F(GlyphCache, CoverageBecomesAlphaInsideATransparentBorder)
{
    ky::Ref<BoxFont> font(new BoxFont);
    const CharBitmap* g = cache->lookup(*font, 'd');  // 3 × 2 in 8 × 4
    drawTexels(*g->texture, true);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            // The 3 × 2 box starts at texel (1, 1), so coverage byte (i, j) lands at x = j + 1, y
            // = i + 1. Texel (3, 2) holds 16 + 2 + 1 = 19.
            bool inside = y >= 1 && y <= 2 && x >= 1 && x <= 3;
            uint8_t a = inside ? uint8_t(16 * (y - 1) + (x - 1) + 1) : 0;
            EXPECT_EQ(pixel(x, y), (Px{a, a, a, 255})) << x << ", " << y;
        }
    drawTexels(*g->texture, false);
    EXPECT_EQ(pixel(2, 1), (Px{255, 255, 255, 255}));  // white where covered
    EXPECT_EQ(pixel(0, 0), (Px{0, 0, 0, 255}));        // transparent black around
    EXPECT_EQ(pixel(4, 2), (Px{0, 0, 0, 255}));
}

TEST_F(GlyphCache, RecordsAreSharedPerFontAndCodePoint)
{
    ky::Ref<BoxFont> one(new BoxFont);
    // Both fonts have the same description and boxes, so separate records show that the key is the
    // font object itself.
    ky::Ref<BoxFont> two(new BoxFont);
    const CharBitmap* a = cache->lookup(*one, 'a');
    EXPECT_EQ(cache->lookup(*one, 'a'), a);
    const CharBitmap* other = cache->lookup(*two, 'a');
    EXPECT_NE(other, a);
    EXPECT_NE(other->texture, a->texture);
    EXPECT_NE(cache->lookup(*one, 'b'), a);
    EXPECT_EQ(cache->size(), 3u);
}

TEST_F(GlyphCache, AGlyphUnusedForFivePrunesIsFreed)
{
    ky::Ref<BoxFont> font(new BoxFont);
    cache->lookup(*font, 'a');
    for (int prune = 1; prune <= 4; ++prune) {
        cache->prune();
        EXPECT_EQ(cache->size(), 1u) << prune;
        // Each prune moves an unused record one list on, so after prune n it sits in list n. The
        // fifth finds it in the last list, 4, and frees it.
        EXPECT_EQ(cache->countInList(prune), 1u) << prune;
    }
    cache->prune();
    EXPECT_EQ(cache->size(), 0u);
    EXPECT_EQ(glyphBytes(), 0);

    // A lookup between prunes starts the count again.
    const CharBitmap* b = cache->lookup(*font, 'b');
    for (int prune = 0; prune < 3; ++prune)
        cache->prune();
    // The same pointer means the record was reused, not rebuilt. The lookup also moves it from
    // list 3 back to list 0, so it survives four more prunes, seven in all since it was made.
    EXPECT_EQ(cache->lookup(*font, 'b'), b);
    EXPECT_EQ(cache->countInList(0), 1u);
    for (int prune = 0; prune < 4; ++prune)
        cache->prune();
    EXPECT_EQ(cache->size(), 1u);
    cache->prune();
    EXPECT_EQ(cache->size(), 0u);
}

TEST_F(GlyphCache, RecordsHoldTheirFontUntilFreed)
{
    int destroyed = 0;
    ky::Ref<BoxFont> font(new BoxFont(&destroyed));
    // A plain pointer holds no reference. It stays valid after the font variable is cleared only
    // while the cached record lives, so it must not be used after the prunes below.
    BoxFont* address = font.get();
    cache->lookup(*font, 'a');
    font = nullptr;  // the text that used it is gone
    // The record keeps the font, so no new font can take its address and
    // find this glyph.
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(cache->lookup(*address, 'a')->width, 10);
    for (int prune = 0; prune < 5; ++prune)
        cache->prune();
    // Freeing the record drops the last reference, and the font dies exactly once.
    EXPECT_EQ(destroyed, 1);
}

TEST_F(GlyphCache, DestructionFreesRecordsInEveryList)
{
    int destroyed = 0;
    for (uint32_t codePoint : {'a', 'b', 'c', 'd', ' '}) {
        ky::Ref<BoxFont> font(new BoxFont(&destroyed));
        cache->lookup(*font, codePoint);
        // One record is left in each list: 'a' has seen four prunes, 'b' three, 'c' two, 'd' one
        // and the space none. A prune after the space would be the fifth for 'a' and free it
        // early.
        if (codePoint != ' ')
            cache->prune();
    }
    for (int age = 0; age < CharBitmapCache::kAgeLists; ++age)
        EXPECT_EQ(cache->countInList(age), 1u) << age;
    EXPECT_GT(glyphBytes(), 0);
    // Reset here and not left to TearDown, so the byte total can still be read from the live
    // rasterizer. Each font's only remaining reference is its record's, hence five destructions.
    cache.reset();
    EXPECT_EQ(destroyed, 5);
    EXPECT_EQ(glyphBytes(), 0);
}

class RendererGlyphs : public gltest::RasRenFixture {};

TEST_F(RendererGlyphs, EachPresentAgesTheRenderersCache)
{
    ky::Ref<BoxFont> font(new BoxFont);
    CharBitmapCache& glyphs = renderer->getCharBitmapCache();
    const CharBitmap* g = glyphs.lookup(*font, 'a');
    EXPECT_EQ(g->texture->width(), 16);
    // Each present prunes once. Nothing looks the glyph up in between, so it survives four frames
    // and goes with the fifth; g must not be read after that.
    for (int frame = 0; frame < 4; ++frame) {
        renderer->beginFrame();
        renderer->present();
    }
    EXPECT_EQ(glyphs.size(), 1u);
    renderer->beginFrame();
    renderer->present();
    EXPECT_EQ(glyphs.size(), 0u);
}

}  // namespace
}  // namespace vorl

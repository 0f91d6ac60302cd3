// The quad batcher and the immediate text on Mesa, through the stock
// transparent unlit effect: batches of 85 quads, the quad order, merged
// pending draws, glyphs of several textures in one atlased draw at their
// exact pixels, and UI quads in their corners' colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "cmake/TestPaths.h"
#include "ky/Mat4.h"
#include "vorl/fonts/Font.h"
#include "vorl/fonts/FontCache.h"
#include "vorl/fonts/FontEngine.h"
#include "render/batching/CharBitmapCache.h"
#include "render/scene/RasRen.h"
#include "render/batching/RasRenQuadBatcher.h"
#include "render/scene/RasRenScene.h"
#include "render/scene/RasRenTextInstance.h"
#include "render/scene/RasRenTexture.h"
#include "render/batching/RasRenUIQuadInstance.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLTestUtil.h"

namespace vorl {
namespace {

using Px = std::array<uint8_t, 4>;
const Px kBlack{0, 0, 0, 255};
const Px kWhite{255, 255, 255, 255};

// Solid glyphs: 'a' 3 x 4 advancing 5, 'b' 2 x 5 advancing 4, both standing
// on the baseline; a space only advances.
class SolidFont : public Font {
public:
    SolidFont() : Font(FontDesc{"solid", 10}, 8, 2) {}
    float getAdvance(int32_t c) const override { return c == 'a' ? 5.0f : c == 'b' ? 4.0f : 3.0f; }
    GlyphBox getGlyphBox(int32_t c) const override
    {
        auto it = boxes.find(c);
        return it == boxes.end() ? GlyphBox{} : it->second;
    }
    void renderGlyph(int32_t, uint8_t* buffer, int32_t width, int32_t height, int32_t stride) const override
    {
        for (int32_t i = 0; i < height; ++i)
            for (int32_t j = 0; j < width; ++j)
                buffer[i * stride + j] = 255;
    }
    std::map<int32_t, GlyphBox> boxes{{'a', {3, 4, 0, -4}}, {'b', {2, 5, 0, -5}}};
};

class SolidEngine : public FontEngine {
public:
    ky::Ref<Font> createFont(const FontDesc& desc) override
    {
        return desc.family == "solid" ? ky::Ref<Font>(new SolidFont) : nullptr;
    }
};

class QuadBatcher : public gltest::GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            return;
        fs = createNativeFilesystem();
        fs->mount(qvtest::sourceDir() + "/render/media", "/", false);
        renderer = std::make_unique<RasRen>(*rasterizer, rasterizer->getPresenter(), fs.get(), profiler, parallelFor);
        renderer->loadEffects("/shaders/scene.json");
        font = new SolidFont;
    }
    void TearDown() override
    {
        font = nullptr;
        renderer.reset();
        GLFixture::TearDown();
    }

    const CharBitmap& glyph(uint32_t c) { return *renderer->getCharBitmapCache().lookup(*font, c); }
    // The window from (0, 0) to (32, 32), y up.
    static ky::Mat4 screen() { return ky::Mat4::orthographic(1, 0, float(kSize), 0, float(kSize), -1, 1); }
    void clearBlack()
    {
        rasterizer->bindBackBuffer();
        const float black[4] = {0, 0, 0, 1};
        rasterizer->clear(ras::ClearColor | ras::ClearDepth | ras::ClearStencil, black, 1.0f, 0);
    }
    ky::Ref<Texture> whiteTexture(int32_t side)
    {
        ky::Ref<Texture> t = renderer->createTexture2D(TF_A8R8G8B8, side, side, 1, 7, false, 0);
        std::vector<uint32_t> pixels(size_t(side * side), 0xFFFFFFFFu);
        t->setBits(0, pixels.data(), side * 4, 0);
        return t;
    }

    ky::Ref<Filesystem> fs;
    AsyncParallelForDriver parallelFor{1};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<Font> font;
    ky::Mat4 identity;
};

TEST_F(QuadBatcher, EightySixQuadsOfOneKeyMakeTwoBatches)
{
    if (!rasterizer)
        GTEST_SKIP();
    std::vector<RasRenDrawCall> out;
    QuadMaterialSet materials;
    RasRenQuadBatcher b(*renderer, out, materials);
    b.selectKey(MaterialData::create("textured_unlit_transparent_nohdr"), &identity, 3, 2);
    const RasRenQuadBatcher::QuadVertex c[4] = {};
    for (int i = 0; i < 86; ++i)
        b.addQuadVertices(c);
    b.flush();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].firstIndex, 0u);
    EXPECT_EQ(out[0].primitiveCount, 170u);
    EXPECT_EQ(out[1].firstIndex, 0u);
    EXPECT_EQ(out[1].primitiveCount, 2u);
    EXPECT_NE(out[0].vertexBuffer, out[1].vertexBuffer);
    EXPECT_NE(out[0].indexBuffer, out[1].indexBuffer);
    for (const RasRenDrawCall& d : out) {
        EXPECT_NE(d.effect, nullptr);
        EXPECT_EQ(d.renderMode, 3);
        EXPECT_EQ(d.sortLayer, 2);
        EXPECT_EQ(d.transforms, &identity);
        EXPECT_EQ(d.transformCount, 1);
        EXPECT_EQ(d.primitiveType, uint32_t(ras::PrimitiveTriangles));
    }
    // An empty flush emits nothing and keeps the key.
    b.flush();
    EXPECT_EQ(out.size(), 2u);
    b.addQuadVertices(c);
    b.flush();
    ASSERT_EQ(out.size(), 3u);
    // Quads without a transform draw with none rather than through a null one.
    b.selectKey(MaterialData::create("textured_unlit_transparent_nohdr"), nullptr, 0, 0);
    b.addQuadVertices(c);
    b.flush();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[3].transformCount, 0);
}

TEST_F(QuadBatcher, QuadsSortByDrawOrderThenTogetherByMaterial)
{
    if (!rasterizer)
        GTEST_SKIP();
    Material a = MaterialData::create("textured_unlit_transparent_nohdr");
    Material bm = MaterialData::create("textured_unlit_transparent_nohdr");
    bm.setVector("Color", {1, 0, 0, 1});
    ky::Mat4 same;  // another pointer, equal values
    std::vector<RasRenDrawCall> out;
    QuadMaterialSet materials;
    {
        RasRenQuadBatcher b(*renderer, out, materials);
        const RasRenQuadBatcher::QuadVertex c[4] = {};
        // A, B, A, B at draw order 1, then one quad at draw order 0 and one
        // under an equal transform at another address.
        for (int i = 0; i < 4; ++i) {
            b.selectKey(i % 2 ? bm : a, &identity, 0, 1);
            b.addQuadVertices(c);
        }
        b.selectKey(bm, &identity, 0, 0);
        b.addQuadVertices(c);
        b.selectKey(a, &same, 0, 1);
        b.addQuadVertices(c);
    }  // the destructor flushes
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].sortLayer, 0);
    EXPECT_EQ(out[0].primitiveCount, 2u);
    EXPECT_EQ(out[1].sortLayer, 1);
    EXPECT_EQ(out[2].sortLayer, 1);
    // A's three quads (two transforms of equal value) and B's two.
    EXPECT_EQ(out[1].primitiveCount + out[2].primitiveCount, 10u);
    EXPECT_TRUE(out[1].primitiveCount == 6u || out[2].primitiveCount == 6u);
    // One buffer, each draw's quads in one stretch.
    EXPECT_EQ(out[1].vertexBuffer, out[0].vertexBuffer);
    EXPECT_EQ(out[0].firstIndex, 0u);
    EXPECT_EQ(out[1].firstIndex, 6u);
    EXPECT_EQ(out[2].firstIndex, 6u + 3 * out[1].primitiveCount);
}

// Keys are found again by the material's address; a material changed
// between its quads is new contents and draws apart, and one handed back
// after a flush makes a key again.
TEST_F(QuadBatcher, AMaterialChangedBetweenItsQuadsDrawsEachQuadWithTheContentsItHadThen)
{
    if (!rasterizer)
        GTEST_SKIP();
    Material m = MaterialData::create("textured_unlit_transparent_nohdr");
    Material blue = MaterialData::create("textured_unlit_transparent_nohdr");
    blue.setVector("Color", {0, 0, 1, 1});
    std::vector<RasRenDrawCall> out;
    QuadMaterialSet materials;
    RasRenQuadBatcher b(*renderer, out, materials);
    const RasRenQuadBatcher::QuadVertex c[4] = {};
    for (int i = 0; i < 3; ++i) {
        b.selectKey(m, &identity, 0, 0);
        b.addQuadVertices(c);
        b.selectKey(blue, &identity, 0, 0);
        b.addQuadVertices(c);
    }
    m.setVector("Color", {1, 0, 0, 1});
    b.selectKey(m, &identity, 0, 0);
    b.addQuadVertices(c);
    b.flush();
    // m as it was (3 quads), blue (3), m in red (1).
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(materials.size(), 3u);
    std::vector<uint32_t> counts;
    for (const RasRenDrawCall& d : out)
        counts.push_back(d.primitiveCount);
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (std::vector<uint32_t>{2, 6, 6}));
    // After the flush the same material and the current one still key.
    out.clear();
    b.selectKey(blue, &identity, 0, 0);
    b.addQuadVertices(c);
    b.selectKey(m, &identity, 0, 0);
    b.addQuadVertices(c);
    b.flush();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NE(out[0].parameters, out[1].parameters);
}

TEST_F(QuadBatcher, OnlyMaterialsOfOneAutoAtlasedTextureAreAtlased)
{
    if (!rasterizer)
        GTEST_SKIP();
    ky::Ref<Texture> small = whiteTexture(16);
    ky::Ref<Texture> other = whiteTexture(16);
    Material one = MaterialData::createWithTexture("textured_unlit_transparent_nohdr", "Texture", small);
    Material two = MaterialData::createWithTexture("textured_unlit_transparent_nohdr", "Texture", small);
    two.setTexture("Second", other);
    std::vector<RasRenDrawCall> out;
    QuadMaterialSet materials;
    RasRenQuadBatcher b(*renderer, out, materials);
    b.selectKey(one, &identity, 0, 0);
    b.addQuadVertices(std::array<RasRenQuadBatcher::QuadVertex, 4>{}.data());
    b.selectKey(two, &identity, 0, 0);
    b.addQuadVertices(std::array<RasRenQuadBatcher::QuadVertex, 4>{}.data());
    b.flush();
    // Unatlased first; both keep their own rasterizer textures (the one
    // atlased texture alone in its page draws with its own).
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(materials.size(), 2u);
    for (const Material& m : materials)
        for (const auto& [name, t] : m->parameters().textures)
            EXPECT_NE(t->factory(), static_cast<TextureFactory*>(renderer.get())) << name;
}

TEST_F(QuadBatcher, TextDrawsAtItsGlyphsExactPixelsInOneAtlasedDraw)
{
    if (!rasterizer)
        GTEST_SKIP();
    // Two glyph textures batched: one draw call, drawing from an atlas page.
    {
        std::vector<RasRenDrawCall> out;
        QuadMaterialSet materials;
        RasRenQuadBatcher b(*renderer, out, materials);
        ky::Vec3<float> pen{2, 3, 0};
        for (uint32_t c : {'a', 'b', 'a'}) {
            const CharBitmap& g = glyph(c);
            b.selectKey(g.material, &identity, 0, 0);
            b.addQuad(g, pen, {1, 0, 0}, {0, 1, 0}, 0xFFFFFFFFu);
            pen += ky::Vec3<float>{1, 0, 0} * g.advance;
        }
        b.flush();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].primitiveCount, 6u);
        ASSERT_EQ(materials.size(), 1u);
        Texture* page = materials.begin()->get()->parameters().textures.at("Texture").get();
        EXPECT_EQ(page->width(), 64);
        EXPECT_EQ(page->height(), 64);
        clearBlack();
        drawQuadDrawCalls(*rasterizer, out, "", screen());
        // 'a' over x 2-4, y 3-6; 'b' over x 7-8, y 3-7; 'a' again from x 11.
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool a = (x >= 2 && x < 5) || (x >= 11 && x < 14);
                const bool inside = (a && y >= 3 && y < 7) || (x >= 7 && x < 9 && y >= 3 && y < 8);
                EXPECT_EQ(pixel(x, y), inside ? kWhite : kBlack) << x << ", " << y;
            }
    }

    // The renderer's immediate text lays the line out the same way.
    SolidEngine engine;
    FontCache fonts(&engine);
    clearBlack();
    renderer->drawText("ab", "", {2, 3, 0}, {"solid", 10}, screen());
    clearBlack();  // nothing without a font cache
    renderer->setFontCache(&fonts);
    renderer->drawText("ab", "", {2, 3, 0}, {"solid", 10}, screen());
    EXPECT_EQ(pixel(2, 3), kWhite);
    EXPECT_EQ(pixel(4, 6), kWhite);
    EXPECT_EQ(pixel(5, 3), kBlack);
    EXPECT_EQ(pixel(8, 7), kWhite);
    EXPECT_EQ(pixel(9, 7), kBlack);
    EXPECT_EQ(pixel(2, 2), kBlack);
    // A technique the effect lacks draws nothing.
    clearBlack();
    renderer->drawText("ab", "NoSuchTechnique", {2, 3, 0}, {"solid", 10}, screen());
    EXPECT_EQ(pixel(2, 3), kBlack);
    // The page labels' technique draws whatever lies beneath.
    clearBlack();
    renderer->drawText("ab", "vttext", {2, 3, 0}, {"solid", 10}, screen());
    EXPECT_EQ(pixel(2, 3), kWhite);
    EXPECT_EQ(pixel(5, 3), kBlack);
    renderer->setFontCache(nullptr);
}

TEST_F(QuadBatcher, UIQuadsShowTheirCornersColours)
{
    if (!rasterizer)
        GTEST_SKIP();
    ky::Ref<ren::Scene> scene = renderer->createScene();
    ky::Ref<Texture> white = whiteTexture(4);
    auto corners = [](float x0, float y0, float x1, float y1, uint32_t color) {
        return std::array<ren::QuadCorner, 4>{ren::QuadCorner{{x0, y0, 0}, color, {0, 0}},
                                              ren::QuadCorner{{x1, y0, 0}, color, {1, 0}},
                                              ren::QuadCorner{{x1, y1, 0}, color, {1, 1}},
                                              ren::QuadCorner{{x0, y1, 0}, color, {0, 1}}};
    };
    // Red and green-blue quads side by side; transparent black leaves the
    // grey beneath; a quad moved by its transform.
    ky::Mat4 moved;
    moved.m[13] = 16;
    struct Made {
        std::array<ren::QuadCorner, 4> c;
        const ky::Mat4* transform;
    } made[] = {{corners(0, 0, 8, 8, 0xFF0000FFu), nullptr},
                {corners(8, 0, 16, 8, 0xFFFF8000u), nullptr},
                {corners(16, 0, 24, 8, 0u), nullptr},
                {corners(0, 0, 8, 8, 0x80FFFFFFu), &moved}};
    std::vector<ky::Ref<ren::UIQuadInstance>> quads;
    for (const Made& m : made)
        quads.push_back(scene->createUIQuadInstance(m.c[0], m.c[1], m.c[2], m.c[3], white.get(), m.transform, 0));

    std::vector<RasRenDrawCall> out;
    QuadMaterialSet materials;
    {
        RasRenQuadBatcher b(*renderer, out, materials);
        for (auto& made : quads) {
            auto* q = static_cast<RasRenUIQuadInstance*>(made.get());
            b.selectKey(q->material, &q->transform, q->batchKey, q->drawOrder);
            b.addQuadVertices(q->corners);
        }
    }
    // The first three share a transform value: one draw; the moved one its own.
    ASSERT_EQ(out.size(), 2u);
    rasterizer->bindBackBuffer();
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    rasterizer->clear(ras::ClearColor | ras::ClearDepth | ras::ClearStencil, grey, 1.0f, 0);
    // Each draw's own transform: the test stands in for the viewport here.
    for (const RasRenDrawCall& d : out)
        drawQuadDrawCalls(*rasterizer, {d}, "", screen() * *d.transforms);
    EXPECT_EQ(pixel(4, 4), (Px{255, 0, 0, 255}));
    EXPECT_EQ(pixel(12, 4), (Px{0, 128, 255, 255}));
    const Px under = pixel(20, 4);
    EXPECT_NEAR(under[0], 128, 1);
    EXPECT_NEAR(under[1], 128, 1);
    // Half-transparent white over grey, sixteen pixels up.
    const Px half = pixel(4, 20);
    EXPECT_NEAR(half[0], 191, 2);
    EXPECT_EQ(pixel(4, 12), pixel(20, 4));
}

}  // namespace
}  // namespace vorl

// The quad batcher's atlas on Mesa: where textures land in a page, the
// transforms that find them again, the page pixels as GL holds them, growth
// to 2048 × 2048, and pages kept apart by format and colour space.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "render/scene/RasRen.h"
#include "render/batching/RasRenQuadAtlas.h"
#include "render/scene/RasRenTexture.h"
#include "vorl/render/TextureFormat.h"
#include "RasRenTestUtil.h"
#include "TexelReadBack.h"

namespace vorl {
namespace {

using Rect = RasRenQuadAtlasPage::Rect;
using Transform = std::array<float, 6>;

class QuadAtlas : public gltest::RasRenFixture {
protected:
    // An auto-atlased texture filled with one colour.
    ky::Ref<RasRenTexture> texture(int32_t w, int32_t h, uint32_t colour, int32_t format = TF_A8R8G8B8,
                                   bool srgb = false)
    {
        ky::Ref<Texture> t = renderer->createTexture2D(format, w, h, 1, 7, srgb, 0);
        auto* rt = static_cast<RasRenTexture*>(t.get());
        EXPECT_TRUE(rt->autoAtlased());
        std::vector<uint32_t> pixels(size_t(w * h), colour);
        rt->setBits(0, pixels.data(), 0, 0);
        return ky::Ref<RasRenTexture>(rt);
    }

    std::vector<uint32_t> readBack(Texture* t, GLint* internalFormat = nullptr)
    {
        return gltest::readTexels(*rasterizer, t, 0, internalFormat);
    }
};

TEST_F(QuadAtlas, TexturesLandInPowerOfTwoBoxesAndThePageHoldsTheirPixels)
{
    ky::Ref<RasRenTexture> a = texture(16, 16, 0xff0000ffu);
    ky::Ref<RasRenTexture> b = texture(16, 16, 0xff00ff00u);
    ky::Ref<RasRenTexture> c = texture(20, 20, 0xffff0000u);
    RasRenQuadAtlas atlas(*renderer);
    atlas.add(a.get());
    atlas.add(b.get());
    atlas.add(a.get());  // many quads, one texture: placed once
    atlas.add(c.get());
    atlas.uploadAll();

    const RasRenQuadAtlas::AtlasEntry* ea = atlas.find(a.get());
    const RasRenQuadAtlas::AtlasEntry* eb = atlas.find(b.get());
    const RasRenQuadAtlas::AtlasEntry* ec = atlas.find(c.get());
    ASSERT_TRUE(ea && eb && ec);
    ASSERT_TRUE(ea->texture);
    EXPECT_EQ(ea->texture.get(), eb->texture.get());
    EXPECT_EQ(ea->texture.get(), ec->texture.get());
    EXPECT_EQ(ea->texture->width(), 64);
    EXPECT_EQ(ea->texture->height(), 64);
    EXPECT_EQ(ea->transform, (Transform{0.25f, 0, 0, 0, 0.25f, 0}));
    EXPECT_EQ(eb->transform, (Transform{0.25f, 0, 0.25f, 0, 0.25f, 0}));
    // 20 × 20 takes a 32 × 32 box at (0, 32), the left half of the lower
    // 64 × 32 piece of the first split.
    EXPECT_EQ(ec->transform, (Transform{20.0f / 64, 0, 0, 0, 20.0f / 64, 0.5f}));

    std::vector<uint32_t> page = readBack(ea->texture.get());
    auto at = [&](int x, int y) { return page[size_t(y * 64 + x)]; };
    EXPECT_EQ(at(0, 0), 0xff0000ffu);
    EXPECT_EQ(at(15, 15), 0xff0000ffu);
    EXPECT_EQ(at(16, 0), 0xff00ff00u);
    EXPECT_EQ(at(31, 15), 0xff00ff00u);
    EXPECT_EQ(at(0, 32), 0xffff0000u);
    EXPECT_EQ(at(19, 51), 0xffff0000u);
    EXPECT_EQ(at(20, 51), 0u);  // the rest of the box stays clear
    EXPECT_EQ(at(19, 52), 0u);
    EXPECT_EQ(at(0, 16), 0u);
}

TEST_F(QuadAtlas, ATextureAloneDrawsWithItsOwnTexture)
{
    ky::Ref<RasRenTexture> a = texture(8, 8, 0xff123456u);
    RasRenQuadAtlas atlas(*renderer);
    atlas.add(a.get());
    atlas.uploadAll();
    const RasRenQuadAtlas::AtlasEntry* e = atlas.find(a.get());
    ASSERT_TRUE(e && e->texture);
    EXPECT_EQ(e->texture.get(), a->getRasterizerTexture().get());
    EXPECT_EQ(e->transform, (Transform{1, 0, 0, 0, 1, 0}));
}

TEST_F(QuadAtlas, FormatsAndColourSpacesNeverShareAPage)
{
    // Two of each kind: every pair gets a page texture of its own, made in
    // the colour space of its textures (an sRGB texture in a linear page
    // would sample its stored bytes as linear values).
    ky::Ref<RasRenTexture> linear[2] = {texture(4, 4, 0xff808080u), texture(4, 4, 0xff808080u)};
    ky::Ref<RasRenTexture> srgb[2] = {texture(4, 4, 0xff808080u, TF_A8R8G8B8, true),
                                     texture(4, 4, 0xff808080u, TF_A8R8G8B8, true)};
    ky::Ref<RasRenTexture> opaque[2] = {texture(4, 4, 0xff808080u, TF_X8R8G8B8),
                                       texture(4, 4, 0xff808080u, TF_X8R8G8B8)};
    RasRenQuadAtlas atlas(*renderer);
    for (int i = 0; i < 2; ++i) {
        atlas.add(linear[i].get());
        atlas.add(srgb[i].get());
        atlas.add(opaque[i].get());
    }
    atlas.uploadAll();
    Texture* pages[3] = {atlas.find(linear[0].get())->texture.get(), atlas.find(srgb[0].get())->texture.get(),
                         atlas.find(opaque[0].get())->texture.get()};
    EXPECT_EQ(atlas.find(linear[1].get())->texture.get(), pages[0]);
    EXPECT_EQ(atlas.find(srgb[1].get())->texture.get(), pages[1]);
    EXPECT_EQ(atlas.find(opaque[1].get())->texture.get(), pages[2]);
    EXPECT_NE(pages[0], pages[1]);
    EXPECT_NE(pages[0], pages[2]);
    EXPECT_NE(pages[1], pages[2]);
    EXPECT_EQ(atlas.find(srgb[1].get())->transform, (Transform{4.0f / 64, 0, 4.0f / 64, 0, 4.0f / 64, 0}));
    GLint linearFormat = 0, srgbFormat = 0;
    readBack(pages[0], &linearFormat);
    readBack(pages[1], &srgbFormat);
    EXPECT_EQ(srgbFormat, GL_SRGB8_ALPHA8);
    EXPECT_NE(linearFormat, GL_SRGB8_ALPHA8);
}

TEST_F(QuadAtlas, APageGrowsTo2048AndAFullPageStartsOver)
{
    RasRenQuadAtlasPage page(*renderer, TF_A8R8G8B8, false);
    // 64 × 64 boxes, one cell each: the page doubles height and width in turn.
    struct Step {
        int cells;  // allocated so far
        int width, height;
    } steps[] = {{1, 64, 64}, {2, 128, 64}, {4, 128, 128}, {6, 256, 128}, {8, 256, 128}, {9, 256, 256},
                 {512, 2048, 1024}, {513, 2048, 2048}, {1024, 2048, 2048}};
    int done = 0;
    for (const Step& s : steps) {
        for (; done < s.cells; ++done)
            ASSERT_TRUE(page.allocate(64, 64)) << done;
        EXPECT_EQ(page.getWidth(), s.width) << s.cells;
        EXPECT_EQ(page.getHeight(), s.height) << s.cells;
    }
    EXPECT_FALSE(page.allocate(1, 1));
    EXPECT_FALSE(page.allocate(64, 64));

    // The atlas uploads a full page and puts the texture into a fresh one.
    RasRenQuadAtlas atlas(*renderer);
    std::vector<ky::Ref<RasRenTexture>> textures;
    for (int i = 0; i < 1025; ++i)
        textures.push_back(texture(64, 64, 0xff000000u | uint32_t(i)));
    for (auto& t : textures)
        atlas.add(t.get());
    atlas.uploadAll();
    const RasRenQuadAtlas::AtlasEntry* first = atlas.find(textures.front().get());
    const RasRenQuadAtlas::AtlasEntry* last = atlas.find(textures.back().get());
    ASSERT_TRUE(first->texture && last->texture);
    EXPECT_EQ(first->texture->width(), 2048);
    // Alone in the fresh page: its own texture.
    EXPECT_EQ(last->texture.get(), textures.back()->getRasterizerTexture().get());
}

TEST_F(QuadAtlas, BoxesSplitFromTheSmallestFreeClass)
{
    RasRenQuadAtlasPage page(*renderer, TF_A8R8G8B8, false);
    struct Case {
        int w, h;
        Rect expect;
    } cases[] = {
        {16, 16, {0, 0, 16, 16}},   // splits 64 → 32 → 16 both ways
        {16, 16, {16, 0, 32, 16}},  // the right piece, first in (4, 4)
        {1, 1, {32, 0, 33, 1}},     // (4, 5) comes first: the 32 × 16 piece, cut down
        {3, 5, {32, 8, 36, 16}},    // 4 × 8 from the 32 × 8 piece of that cut
        {33, 1, {0, 16, 64, 17}},   // 64 wide: the 64 × 16 piece of the first split
        {64, 64, {64, 0, 128, 64}}, // nothing free that big: the page grows
    };
    for (const Case& c : cases) {
        std::optional<Rect> r = page.allocate(c.w, c.h);
        ASSERT_TRUE(r) << c.w << "x" << c.h;
        EXPECT_EQ(*r, c.expect) << c.w << "x" << c.h << " at " << r->x0 << "," << r->y0 << "," << r->x1 << ","
                                << r->y1;
    }
}

}  // namespace
}  // namespace vorl

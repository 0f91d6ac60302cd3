// Virtual texture page rendering on Mesa: a page mapper that colours pages
// by level, its pages drawn into the cache within the per-frame limit, found
// through the page map, redrawn when dirty, in the order the frame's parity
// picks; and the mapper's own lock taken under the engine's.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmake/TestPaths.h"
#include "vorl/fonts/Font.h"
#include "vorl/fonts/FontCache.h"
#include "vorl/fonts/FontEngine.h"
#include "render/scene/RasRen.h"
#include "render/vt/RasRenPagedBuffer.h"
#include "render/scene/RasRenTexture.h"
#include "render/vt/RasRenVirtualTexture.h"
#include "render/vt/RasRenVirtualTextureEngine.h"
#include "render/ras/RenderTarget.h"
#include "render/viewport/RasRenRenderChain.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/render/VTPageMapper.h"
#include "vorl/resources/Material.h"
#include "PageRect.h"
#include "RasRenTestUtil.h"
#include "TexelReadBack.h"

namespace vorl {
namespace {

using Engine = RasRenVirtualTextureEngine;


// Colours each page by its level: 0 red, 1 green, 2 blue, 3 yellow, times
// `tint`. Fails on call `failOn`, as a mapper without buffer space does.
class LevelMapper : public ren::VTPageMapper {
public:
    static std::array<float, 4> colour(int32_t level, float tint)
    {
        static const float kColours[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
        const float* c = kColours[level % 4];
        return {c[0] * tint, c[1] * tint, c[2] * tint, 1};
    }

    bool mapPage(ren::VTPageRequest& request, ren::PagedBuffer& vertices) override
    {
        std::lock_guard<std::mutex> hold(lock);
        ++calls;
        order.push_back(request);
        if (calls == failOn)
            return false;
        if (blank)
            return true;  // a page with nothing on it
        // Two triangles over the page's rectangle and its border.
        const ky::Vec4<float> r = request.rect;
        const float dx = (r.z - r.x) * 0.05f, dy = (r.w - r.y) * 0.05f;
        uint64_t offset = 0;
        TextureBuffer* buffer = nullptr;
        if (!gltest::writePageRect(vertices, r.x - dx, r.y - dy, r.z + dx, r.w + dy, buffer, offset))
            return false;
        std::array<float, 4> c = colour(request.level, tint);
        Material m = MaterialData::create("vt_page_solid");
        m.setVector("Color", {c[0], c[1], c[2], c[3]});
        request.items.push_back({m, buffer, offset, 2});
        return true;
    }
    void pageDone(ren::VTPageRequest&) override
    {
        std::lock_guard<std::mutex> hold(lock);
        ++done;
    }

    std::mutex lock;  // the page data's, as a planet's would be
    int calls = 0;
    int done = 0;
    int failOn = -1;
    float tint = 1;
    bool blank = false;
    std::vector<ren::VTPageRequest> order;
};

// Solid glyphs 6 high on the baseline whose widths spell the character:
// digits their value (0 ten), ':' 11, ',' 12; each advances one more.
class LabelFont : public Font {
public:
    LabelFont() : Font(FontDesc{"sansserif", 30}, 8, 2) {}
    static int32_t width(int32_t c) { return c >= '1' && c <= '9' ? c - '0' : c == '0' ? 10 : c == ':' ? 11 : 12; }
    float getAdvance(int32_t c) const override { return float(width(c) + 1); }
    GlyphBox getGlyphBox(int32_t c) const override { return {width(c), 6, 0, -6}; }
    void renderGlyph(int32_t, uint8_t* buffer, int32_t width, int32_t height, int32_t stride) const override
    {
        for (int32_t i = 0; i < height; ++i)
            for (int32_t j = 0; j < width; ++j)
                buffer[i * stride + j] = 255;
    }
};

class LabelEngine : public FontEngine {
public:
    ky::Ref<Font> createFont(const FontDesc& desc) override
    {
        return desc.family == "sansserif" && desc.size == 30 ? ky::Ref<Font>(new LabelFont) : nullptr;
    }
};

class VTPages : public gltest::RasRenFixture {
protected:
    void SetUp() override
    {
        RasRenFixture::SetUp();
        if (!rasterizer)
            return;
        // The stock content, with its page effects.
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        renderer->loadEffects("/shaders/vtex.json");
        // 8 x 4 slots of 128 texels.
        engine().configure(1024, 512, 128);
        engine().setPageTimeBudget(1e9);  // Mesa under load: the count alone limits
        texture = make(1024, 1024);
        mapper = ky::Ref<LevelMapper>(new LevelMapper);
        texture->setPageMapper(mapper.get());
    }
    void TearDown() override
    {
        texture = nullptr;
        mapper = nullptr;
        RasRenFixture::TearDown();
    }

    Engine& engine() { return renderer->getVirtualTextureEngineImpl(); }
    ky::Ref<RasRenVirtualTexture> make(int32_t width, int32_t height)
    {
        ky::Ref<ren::VirtualTexture> t = engine().createVirtualTexture(width, height, 16);
        return ky::Ref<RasRenVirtualTexture>(static_cast<RasRenVirtualTexture*>(t.get()));
    }
    // Feedback naming these level-0 pages (each brings its parents).
    void see(const std::vector<std::array<int, 3>>& pages)
    {
        std::vector<uint32_t> texels;
        for (const auto& [level, x, y] : pages)
            texels.push_back(Engine::feedbackTexel(x << level, y << level, level, texture->getId()));
        engine().updateActivePages(texels.data(), texels.size());
    }
    // The page's cache slot as its page map texel tells it, or -1.
    int64_t slotOf(int level, int x, int y)
    {
        std::vector<uint32_t> map =
            gltest::readTexels(*rasterizer, texture->getPageMap()->getRasterizerTexture().get(), level);
        const int across = std::max(texture->getWidthInPages() >> level, 1);
        const uint32_t t = map[size_t(y * across + x)];
        if (t == Engine::kNotResident)
            return -1;
        const int64_t column = (t & 0xff) | ((t >> 16) & 0xf) << 8;
        const int64_t row = ((t >> 8) & 0xff) | ((t >> 20) & 0xf) << 8;
        EXPECT_EQ(int32_t(t >> 24), texture->getLevelCount() - level);
        return row * engine().getPagesAcross() + column;
    }
    // One row of a slot's diffuse texels, `y` rows up from its bottom edge.
    std::vector<uint32_t> slotRow(int64_t slot, int32_t y)
    {
        const int32_t width = engine().getCacheWidth(), height = engine().getCacheHeight();
        std::vector<uint32_t> diffuse(size_t(width) * size_t(height));
        EXPECT_TRUE(engine().getCacheTarget()->readPixels(0, diffuse.data()));
        const std::array<int32_t, 4> r = engine().slotRect(slot);
        const auto* row = &diffuse[size_t((height - r[3] + y) * width + r[0])];
        return std::vector<uint32_t>(row, row + 128);
    }
    // The cache's diffuse texel at the middle of a slot. The slot's square
    // counts rows from the top, as viewports do, and flips them for GL, so
    // read back (rows from the bottom, as textures sample) slot row r is
    // row r from the bottom: where the page map's row says.
    std::array<uint8_t, 4> cacheTexel(int64_t slot)
    {
        const int32_t width = engine().getCacheWidth(), height = engine().getCacheHeight();
        std::vector<uint32_t> diffuse(size_t(width) * size_t(height));
        EXPECT_TRUE(engine().getCacheTarget()->readPixels(0, diffuse.data()));
        const std::array<int32_t, 4> r = engine().slotRect(slot);
        EXPECT_EQ(height - r[3], slot / engine().getPagesAcross() * 128);
        const uint32_t t = diffuse[size_t((height - r[3] + 64) * width + r[0] + 64)];
        return {uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), uint8_t(t >> 24)};
    }
    static std::array<uint8_t, 4> expected(int level, float tint = 1)
    {
        std::array<float, 4> c = LevelMapper::colour(level, tint);
        return {uint8_t(c[0] * 255 + 0.5f), uint8_t(c[1] * 255 + 0.5f), uint8_t(c[2] * 255 + 0.5f), 255};
    }

    ky::Ref<RasRenVirtualTexture> texture;
    ky::Ref<LevelMapper> mapper;
};

TEST_F(VTPages, RequestedPagesAreDrawnCoarsestFirstSixteenAFrame)
{
    Engine& e = engine();
    ASSERT_EQ(texture->getLevelCount(), 4);  // 8 x 8 pages
    // Eight pages of row 0 and two more at level 0, one at level 2: with
    // their parents 18 pages.
    std::vector<std::array<int, 3>> named;
    for (int x = 0; x < 8; ++x)
        named.push_back({0, x, 0});
    named.push_back({0, 3, 5});
    named.push_back({0, 6, 7});
    named.push_back({2, 1, 1});
    see(named);
    e.updatePages(nullptr);
    EXPECT_EQ(e.getPagesDrawn(), 16);
    ASSERT_EQ(mapper->calls, 16);
    EXPECT_EQ(mapper->done, 16);
    // Coarsest first, each level in the order feedback named its pages.
    std::vector<std::array<int, 3>> got;
    for (const ren::VTPageRequest& r : mapper->order)
        got.push_back({r.level, r.x, r.y});
    const std::vector<std::array<int, 3>> want = {
        {3, 0, 0}, {2, 1, 1}, {1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}, {1, 1, 2}, {1, 3, 3},
        {0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0}, {0, 5, 0}, {0, 6, 0}, {0, 7, 0}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(mapper->order[1].rect, (ky::Vec4<float>{0.5f, 0.5f, 1, 1}));
    // Each drawn page is found through its page map in a slot of its colour.
    for (const auto& [level, x, y] : want) {
        int64_t slot = slotOf(level, x, y);
        ASSERT_GE(slot, 0) << level << " " << x << " " << y;
        EXPECT_EQ(cacheTexel(slot), expected(level)) << level << " " << x << " " << y;
    }
    // The rest follow in the next update.
    EXPECT_EQ(slotOf(0, 3, 5), -1);
    e.updatePages(nullptr);
    EXPECT_EQ(e.getPagesDrawn(), 2);
    EXPECT_EQ(cacheTexel(slotOf(0, 3, 5)), expected(0));
    EXPECT_EQ(cacheTexel(slotOf(0, 6, 7)), expected(0));
    e.updatePages(nullptr);
    EXPECT_EQ(e.getPagesDrawn(), 0);
}

// Debug view 12 ("vtc") shows the page cache over the left 60 % of a
// chain's output, stretched: the page drawn into slot 0 shows in its colour
// where that slot lies, the rest of the output keeps the normal picture.
TEST_F(VTPages, DebugViewTwelveShowsThePageCache)
{
    see({{3, 0, 0}});
    engine().updatePages(nullptr);
    const int64_t slot = slotOf(3, 0, 0);
    ASSERT_GE(slot, 0);
    ASSERT_EQ(cacheTexel(slot), expected(3));
    constexpr int kOut = 40;
    const int32_t format = TF_A8R8G8B8;
    const bool srgb = false;
    ky::Ref<ras::RenderTarget> output = rasterizer->createRenderTarget(1, &format, &srgb, TF_D0, kOut, kOut, 1, 7);
    renderer->loadEffects("/shaders/post.json");
    ky::Ref<ren::RenderChain> made = renderer->createRenderChain(1, false, nullptr, nullptr);
    auto* chain = static_cast<RasRenRenderChain*>(made.get());
    chain->setOutputTarget(output);
    chain->updateTargets();
    chain->setDebugView(12);
    auto previous = rasterizer->setRenderTarget(output);
    clearTo(0, 0, 0);
    chain->drawDebugViews();
    rasterizer->setRenderTarget(previous);
    std::vector<uint32_t> px(size_t(kOut) * kOut);
    ASSERT_TRUE(output->readPixels(0, px.data()));
    // The slot's texels, rows from the bottom, in output pixels: 1024 texels
    // across fill 60 % of the width, 512 up all of the height.
    const std::array<int32_t, 4> r = engine().slotRect(slot);
    const float scaleX = 0.6f * kOut / float(engine().getCacheWidth());
    const float scaleY = float(kOut) / float(engine().getCacheHeight());
    const int x = int((float(r[0]) + 64) * scaleX);
    const int y = int((float(engine().getCacheHeight() - r[3]) + 64) * scaleY);
    const uint32_t want = uint32_t(expected(3)[0]) | uint32_t(expected(3)[1]) << 8 | uint32_t(expected(3)[2]) << 16 |
                          0xFF000000u;
    EXPECT_EQ(px[size_t(y * kOut + x)], want);
    EXPECT_EQ(px[size_t(y * kOut + kOut - 4)], 0xFF000000u);  // beyond the cache: the normal picture
}

TEST_F(VTPages, AMapperOutOfSpaceOnTheThirdPageEndsTheFetchAtThree)
{
    mapper->failOn = 3;
    see({{0, 0, 0}, {0, 1, 0}, {0, 2, 0}});
    engine().updatePages(nullptr);
    EXPECT_EQ(mapper->calls, 3);
    EXPECT_EQ(mapper->done, 3);
    EXPECT_EQ(engine().getPagesDrawn(), 3);
    // The third page is resident, drawn with what its mapper gave: nothing.
    const int64_t third = slotOf(0, 0, 0);
    ASSERT_GE(third, 0);
    EXPECT_EQ(cacheTexel(third), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(cacheTexel(slotOf(1, 1, 0)), expected(1));
    EXPECT_EQ(slotOf(0, 1, 0), -1);
}

// Redrawn pages start from cleared slots, all three layers and the border,
// while slots not drawn keep their pixels.
TEST_F(VTPages, RedrawnPagesStartFromClearedSlotsAndOtherSlotsKeepTheirPixels)
{
    Engine& e = engine();
    see({{0, 0, 0}, {0, 1, 0}});
    e.updatePages(nullptr);  // (1, 0, 0), (0, 0, 0), (0, 1, 0)
    ASSERT_EQ(e.getPagesDrawn(), 3);
    const int64_t redrawn[2] = {slotOf(0, 0, 0), slotOf(1, 0, 0)};
    const int64_t kept = slotOf(0, 1, 0);
    ASSERT_GE(kept, 0);
    mapper->blank = true;
    const ky::Vec4<float> region{0.01f, 0.01f, 0.02f, 0.02f};
    texture->addDirtyRegions(&region, &region + 1);
    e.updateDirtyPages();
    e.updatePages(nullptr);
    ASSERT_EQ(e.getPagesDrawn(), 2);
    const int32_t width = e.getCacheWidth(), height = e.getCacheHeight();
    std::vector<uint16_t> normal(size_t(width) * size_t(height));
    std::vector<uint32_t> material(size_t(width) * size_t(height));
    ASSERT_TRUE(e.getCacheTarget()->readPixels(1, normal.data()));
    ASSERT_TRUE(e.getCacheTarget()->readPixels(2, material.data()));
    for (int64_t slot : redrawn) {
        ASSERT_GE(slot, 0);
        EXPECT_EQ(cacheTexel(slot), (std::array<uint8_t, 4>{0, 0, 0, 0})) << slot;
        EXPECT_EQ(slotRow(slot, 0), std::vector<uint32_t>(128, 0u)) << slot;
        const std::array<int32_t, 4> r = e.slotRect(slot);
        for (int32_t y : {0, 64, 127})
            for (int32_t x : {0, 64, 127}) {
                const size_t at = size_t((height - r[3] + y) * width + r[0] + x);
                EXPECT_EQ(normal[at], 0x8080u) << slot << " " << x << " " << y;
                EXPECT_EQ(material[at], 0u) << slot << " " << x << " " << y;
            }
    }
    EXPECT_EQ(cacheTexel(kept), expected(0));

    // With encoded writes the slots clear alike and the pages draw encoded:
    // half red is stored as about 188.
    rasterizer->setFramebufferSrgb(true);
    mapper->blank = false;
    mapper->tint = 0.5f;
    texture->addDirtyRegions(&region, &region + 1);
    e.updateDirtyPages();
    e.updatePages(nullptr);
    ASSERT_EQ(e.getPagesDrawn(), 2);
    EXPECT_TRUE(rasterizer->isFramebufferSrgb());
    const std::array<uint8_t, 4> half = cacheTexel(redrawn[0]);
    EXPECT_NEAR(half[0], 188, 1);
    EXPECT_EQ(half[1], 0);
    EXPECT_EQ(half[3], 255);
    rasterizer->setFramebufferSrgb(false);
}

TEST_F(VTPages, DirtyPagesAreRedrawnBeforeRequestsOnOddFramesAfterThemOnEven)
{
    Engine& e = engine();
    see({{0, 0, 0}});
    e.updatePages(nullptr);  // (1, 0, 0), (0, 0, 0)
    ASSERT_EQ(mapper->calls, 2);
    const int64_t slot = slotOf(0, 0, 0);
    ASSERT_GE(slot, 0);

    using Order = std::vector<std::array<int, 3>>;
    for (bool odd : {true, false}) {
        if ((e.getFrameCounter() & 1) != uint64_t(odd))
            e.endFrame();
        // Both drawn pages change; page (0, 5, 5) or (0, 6, 5) is newly wanted.
        mapper->tint = odd ? 0.5f : 0.25f;
        const ky::Vec4<float> region{0.01f, 0.01f, 0.02f, 0.02f};
        texture->addDirtyRegions(&region, &region + 1);
        e.updateDirtyPages();
        see({{0, 5 + odd, 5}});
        mapper->order.clear();
        e.updatePages(nullptr);
        Order got;
        for (const ren::VTPageRequest& r : mapper->order)
            got.push_back({r.level, r.x, r.y});
        if (odd)
            EXPECT_EQ(got, (Order{{0, 0, 0}, {1, 0, 0}, {1, 3, 2}, {0, 6, 5}}));
        else
            EXPECT_EQ(got, (Order{{1, 2, 2}, {0, 5, 5}, {0, 0, 0}, {1, 0, 0}}));
        // Redrawn in the same slot with its new colour.
        EXPECT_EQ(slotOf(0, 0, 0), slot);
        EXPECT_EQ(cacheTexel(slot), expected(0, mapper->tint));
    }
}

TEST_F(VTPages, PagesOfADroppedTextureAreNotFetchedAndAFullCacheRaisesTheBias)
{
    Engine& e = engine();
    // A second texture takes every slot, all seen this frame: none may go.
    ky::Ref<RasRenVirtualTexture> other = make(1024, 1024);
    ky::Ref<LevelMapper> second(new LevelMapper);
    other->setPageMapper(second.get());
    for (int s = 0; s < e.getSlotCount(); ++s) {
        Engine::Page& p = e.findOrCreatePage({uint16_t(s % 8), uint16_t(s / 8), 0, uint8_t(other->getId())});
        p.lastSeen = e.getFrameCounter();
        e.allocatePageSlot(p);
        ASSERT_GE(p.slot, 0);
    }
    see({{0, 0, 0}});
    const float bias = e.getAdaptiveBias();
    e.updatePages(nullptr);
    EXPECT_EQ(e.getPagesDrawn(), 0);
    EXPECT_FLOAT_EQ(e.getAdaptiveBias(), bias + 0.5f);
    EXPECT_EQ(mapper->done, 1);  // the page that found no slot ends the update
    EXPECT_EQ(slotOf(1, 0, 0), -1);

    // Requests of a texture that went make nothing.
    mapper->calls = 0;
    see({{0, 1, 1}});
    texture->setPageMapper(nullptr);
    const int id = texture->getId();
    texture = nullptr;
    EXPECT_EQ(e.getTexture(id), nullptr);
    e.updatePages(nullptr);
    EXPECT_EQ(mapper->calls, 0);
    EXPECT_EQ(second->calls, 0);
}

TEST_F(VTPages, TheDebugOverlayLabelsEachPageThreeTimes)
{
    Engine& e = engine();
    renderer->loadEffects("/shaders/scene.json");
    LabelEngine fonts;
    FontCache cache(&fonts);
    renderer->setFontCache(&cache);
    ky::Ref<RasRenVirtualTexture> big = make(32 * 128, 40 * 128);
    big->setPageMapper(mapper.get());
    ASSERT_TRUE(e.toggleDebugOverlay());
    const uint32_t seen = Engine::feedbackTexel(7 << 2, 9 << 2, 2, big->getId());
    e.updateActivePages(&seen, 1);
    e.updatePages(nullptr);
    ASSERT_EQ(mapper->calls, 2);  // (3, 3, 4), then (2, 7, 9)
    EXPECT_EQ(mapper->order[1].level, 2);
    EXPECT_EQ(mapper->order[1].x, 7);
    EXPECT_EQ(mapper->order[1].y, 9);
    const int64_t slot = e.findOrCreatePage({7, 9, 2, uint8_t(big->getId())}).slot;
    ASSERT_GE(slot, 0);
    // At 0, 50 and 100 up the page, white runs spell 2:7,9 over its blue.
    for (int32_t y : {0, 50, 100}) {
        const std::vector<uint32_t> row = slotRow(slot, y + 2);
        std::vector<int> runs;
        for (size_t x = 0; x < row.size(); ++x) {
            const bool white = row[x] == 0xFFFFFFFFu;
            if (white && (x == 0 || row[x - 1] != 0xFFFFFFFFu))
                runs.push_back(0);
            if (white)
                ++runs.back();
        }
        EXPECT_EQ(runs, (std::vector<int>{2, 11, 7, 12, 9})) << y;
        EXPECT_EQ(row.back(), 0xFFFF0000u) << y;  // blue beyond the text
    }
    // Between the labels only the page's colour.
    const std::vector<uint32_t> between = slotRow(slot, 30);
    EXPECT_EQ(between[3], 0xFFFF0000u);
    EXPECT_FALSE(e.toggleDebugOverlay());
    renderer->setFontCache(nullptr);
}

// The mapper's lock is taken only under the engine's. A client thread that
// changes the page data nests the two the same way, engine first, as the
// planet's code must: while frames draw pages through the mapper, the two
// locks are never taken the other way round (ThreadSanitizer would report
// the inversion; the other order deadlocks against a page update).
TEST_F(VTPages, TheMappersLockComesAfterTheEngines)
{
    Engine& e = engine();
    std::atomic<bool> stop{false};
    std::thread client([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            const ky::Vec4<float> region{0, 0, 1, 1};
            {
                ky::CriticalSectionLock engineFirst(*e.getLock());
                std::lock_guard<std::mutex> hold(mapper->lock);
                mapper->tint = (i % 2) ? 1.0f : 0.5f;
            }
            texture->addDirtyRegions(&region, &region + 1);
            std::this_thread::yield();
        }
    });
    for (int frame = 0; frame < 20; ++frame) {
        see({{0, frame % 8, frame / 8}});
        e.updateDirtyPages();
        e.updatePages(nullptr);
        e.endFrame();
    }
    stop = true;
    client.join();
    EXPECT_GT(mapper->calls, 0);
}

}  // namespace
}  // namespace vorl

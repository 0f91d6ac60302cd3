// The virtual texture engine's page cache and its virtual textures on Mesa:
// slots and where they lie in the cache target, page map texels as GL holds
// them, eviction, the adaptive mip bias, the limit of 16 textures, and
// textures that outlive their engine.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vorl/render/Mesh.h"
#include "render/scene/RasRen.h"
#include "render/viewport/RasRenDrawCall.h"
#include "render/scene/RasRenEffect.h"
#include "render/viewport/RasRenTargetPool.h"
#include "render/scene/RasRenTexture.h"
#include "render/vt/RasRenVirtualTexture.h"
#include "render/vt/RasRenVirtualTextureEngine.h"
#include "render/ras/RenderTarget.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/render/VTPageMapper.h"
#include "vorl/resources/BoundParameterBlock.h"
#include "vorl/tests/LogCapture.h"
#include "RasRenTestUtil.h"
#include "ky/Probe.h"
#include "ky/tests/ProbeCapture.h"
#include "TexelReadBack.h"

namespace vorl {
namespace {

using Engine = RasRenVirtualTextureEngine;
using Page = Engine::Page;
using PageKey = Engine::PageKey;

// Shows the mip bias, the mip offset and the cleared normal attachment as
// colours, black unless the cache's size and page border arrive too.
const char kCachePs[] = R"(#version 330 core
uniform vec4 u_VT_CACHE_PARAMS;
uniform vec4 u_VT_MIP_PARAMS;
uniform vec4 u_VT_UV_PARAMS;
uniform sampler2D u_VTNormal;
out vec4 fragColor;
void main()
{
    bool cache = u_VT_CACHE_PARAMS == vec4(256.0, 256.0, 128.0, 7.0) && u_VT_UV_PARAMS.y == 2.0 / 128.0;
    fragColor = vec4(u_VT_MIP_PARAMS.x, (u_VT_MIP_PARAMS.x - u_VT_MIP_PARAMS.y) / 4.0,
                     texture(u_VTNormal, vec2(0.5)).r, 1.0) * (cache ? 1.0 : 0.0);
}
)";

class VirtualTextures : public gltest::RasRenFixture {
protected:
    Engine& engine() { return renderer->getVirtualTextureEngineImpl(); }

    ky::Ref<RasRenVirtualTexture> make(int32_t width, int32_t height, int32_t maxLevels = 16)
    {
        ky::Ref<ren::VirtualTexture> t = engine().createVirtualTexture(width, height, maxLevels);
        return ky::Ref<RasRenVirtualTexture>(static_cast<RasRenVirtualTexture*>(t.get()));
    }

    // The page map's level as GL holds it.
    std::vector<uint32_t> pageMap(RasRenVirtualTexture& t, int32_t level = 0)
    {
        return gltest::readTexels(*rasterizer, t.getPageMap()->getRasterizerTexture().get(), level);
    }

    static uint32_t bytes(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
    {
        return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
    }

    // A page of texture `id` given a slot.
    Page& resident(int id, int level, int x, int y, uint64_t lastSeen = 0)
    {
        Page& p = engine().findOrCreatePage({uint16_t(x), uint16_t(y), uint8_t(level), uint8_t(id)});
        p.lastSeen = lastSeen;
        engine().allocatePageSlot(p);
        if (p.slot >= 0)
            engine().mapPage(p, p.slot);
        return p;
    }

    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            engine().endFrame();
    }
};

TEST_F(VirtualTextures, TheDefaultCacheHas1024SlotsFlippedForGL)
{
    Engine& e = engine();
    EXPECT_EQ(e.getSlotCount(), 1024);
    EXPECT_EQ(e.getPagesAcross(), 32);
    ky::Ref<ras::RenderTarget> cache = e.getCacheTarget();
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->getColorCount(), 3);
    EXPECT_EQ(cache->getWidth(), 4096);
    EXPECT_EQ(cache->getHeight(), 4096);
    // GL counts rows from the bottom: slot 33 (column 1, row 1) lies at
    // y 3840 to 3968 in the target.
    ASSERT_TRUE(rasterizer->queryBooleanCapability());
    EXPECT_EQ(e.slotRect(33), (std::array<int32_t, 4>{128, 3840, 256, 3968}));
    EXPECT_EQ(e.slotRect(0), (std::array<int32_t, 4>{0, 3968, 128, 4096}));

    ky::Ref<RasRenVirtualTexture> t = make(1024, 1024);
    EXPECT_EQ(resident(t->getId(), 0, 0, 0).slot, 0);  // slot 0 first
    EXPECT_EQ(resident(t->getId(), 0, 1, 0).slot, 1);
}

TEST_F(VirtualTextures, PageMapTexelsLocateTheirSlot)
{
    // Level 3 of nine, slot 1057 of a cache 64 slots wide: column 33, row 16.
    EXPECT_EQ(Engine::pageMapTexel(1057, 64, 9, 3), bytes(33, 16, 0, 6));
    // Columns and rows past 255 carry their high bits in byte 2.
    EXPECT_EQ(Engine::pageMapTexel(5 * 4096 + 4095, 4096, 4, 1), bytes(0xff, 5, 0x0f, 3));
    EXPECT_EQ(Engine::pageMapTexel(300 * 4096 + 2, 4096, 4, 0), bytes(2, 300 & 0xff, 0x10, 4));
    EXPECT_EQ(Engine::pageMapTexel(-1, 64, 9, 3), Engine::kNotResident);

    // 8 × 4 pages, 4 levels: the engine writes one texel of the right level.
    ky::Ref<RasRenVirtualTexture> t = make(1024, 512);
    ASSERT_EQ(t->getLevelCount(), 4);
    Page& p = engine().findOrCreatePage({3, 1, 1, uint8_t(t->getId())});
    engine().mapPage(p, 33);
    std::vector<uint32_t> level1 = pageMap(*t, 1);
    ASSERT_EQ(level1.size(), 8u);  // 4 × 2
    for (size_t i = 0; i < level1.size(); ++i)
        EXPECT_EQ(level1[i], i == 1 * 4 + 3 ? bytes(1, 1, 0, 3) : Engine::kNotResident) << i;
    for (uint32_t texel : pageMap(*t, 0))
        EXPECT_EQ(texel, Engine::kNotResident);
    engine().mapPage(p, -1);
    EXPECT_EQ(pageMap(*t, 1)[7], Engine::kNotResident);
}

TEST_F(VirtualTextures, OnlyOldPagesAreEvictedFinestLevelFirst)
{
    Engine& e = engine();
    e.configure(256, 256, 128);  // four slots
    ky::Ref<RasRenVirtualTexture> t = make(4096, 4096);
    int id = t->getId();
    uint64_t now = e.getFrameCounter();
    Page& coarse = resident(id, 1, 0, 0, now);
    Page& a = resident(id, 0, 0, 0, now);
    Page& b = resident(id, 0, 1, 0, now);
    Page& c = resident(id, 0, 2, 0, now);
    ASSERT_EQ(e.freeSlotCount(), 0u);

    // All seen this frame: no victim, nothing changes.
    Page& late = e.findOrCreatePage({3, 0, 0, uint8_t(id)});
    e.allocatePageSlot(late);
    EXPECT_EQ(late.slot, -1);
    frames(1);  // seen in the previous frame: still kept
    e.allocatePageSlot(late);
    EXPECT_EQ(late.slot, -1);

    // A page to be drawn again is taken when nothing is old enough.
    c.dirty = true;
    int64_t cSlot = c.slot;
    e.allocatePageSlot(late);
    EXPECT_EQ(late.slot, cSlot);
    EXPECT_EQ(c.slot, -1);
    c.dirty = false;

    // Unseen for more than 5 frames, a level 0 page goes before the coarse
    // page, though the coarse one is older and first in the table.
    a.lastSeen = now + 1;
    b.lastSeen = now + 1;
    late.lastSeen = now + 7;
    frames(6);  // the coarse page is 7 frames old, a and b 6
    ASSERT_EQ(e.getFrameCounter(), now + 7);
    Page& next = e.findOrCreatePage({4, 0, 0, uint8_t(id)});
    int64_t aSlot = a.slot;
    e.allocatePageSlot(next);
    EXPECT_EQ(next.slot, aSlot);  // the first of the oldest finest pages
    EXPECT_EQ(a.slot, -1);
    EXPECT_EQ(pageMap(*t, 0)[0], Engine::kNotResident);  // its texel is reset
    EXPECT_NE(coarse.slot, -1);

    // Under 6 frames old, the oldest goes by age alone.
    b.lastSeen = now + 5;
    coarse.lastSeen = now + 4;
    next.lastSeen = now + 7;
    Page& more = e.findOrCreatePage({5, 0, 0, uint8_t(id)});
    int64_t coarseSlot = coarse.slot;
    e.allocatePageSlot(more);
    EXPECT_EQ(more.slot, coarseSlot);
}

TEST_F(VirtualTextures, TheMipBiasFollowsCachePressure)
{
    struct Case {
        float start;
        int seen, queued;
        float expect;
    } cases[] = {
        {0, 1500, 0, 0.1f},                        // more pages wanted than the cache holds
        {0, 100, 0, float((100.0 / 1024 - 1) * 0.1)},  // fewer than half: back down
        {0, 600, 0, 0},                            // between: unchanged
        {1, 0, 1366, 4},                           // a flood of requests
        {1, 0, 1365, 0.9f},                        // not quite a flood
        {1.5f, 1500, 1366, 1.6f},                  // floods raise a low bias only
        {-0.45f, 0, 0, -0.5f},                     // never below -0.5
        {5.95f, 1500, 0, 6},                       // never above 6 (128-texel pages)
    };
    Engine& e = engine();
    for (const Case& c : cases) {
        e.reset();
        e.addAdaptiveBias(c.start);
        e.addSeenPages(c.seen);
        e.addQueuedPages(c.queued);
        e.endFrame();
        EXPECT_NEAR(e.getAdaptiveBias(), c.expect, 1e-5) << c.start << " " << c.seen << " " << c.queued;
        e.endFrame();  // the counts start again at 0 each frame
    }
}

TEST_F(VirtualTextures, ASeventeenthTextureIsRefusedAndIdsAreReused)
{
    std::vector<ky::Ref<RasRenVirtualTexture>> live;
    for (int i = 0; i < 16; ++i) {
        live.push_back(make(1024, 1024));
        ASSERT_TRUE(live.back());
        EXPECT_EQ(live.back()->getId(), i);
    }
    {
        test::LogCapture log;
        EXPECT_FALSE(engine().createVirtualTexture(1024, 1024, 16));
        EXPECT_TRUE(log.contains("Too many virtual textures allocated"));
    }
    live[5] = nullptr;
    EXPECT_EQ(engine().getTexture(5), nullptr);
    EXPECT_EQ(make(1024, 1024)->getId(), 5);  // and gone again at once
    live[15] = nullptr;                        // the last id shrinks the table
    live[3] = nullptr;
    ky::Ref<RasRenVirtualTexture> again = make(1024, 1024);
    EXPECT_EQ(again->getId(), 3);  // the last freed first
    EXPECT_EQ(make(1024, 1024)->getId(), 5);
    EXPECT_EQ(engine().getReleasedIds(), (std::vector<int32_t>{5, 5, 15, 3, 5}));
}

TEST_F(VirtualTextures, TexturesAreMeasuredInPagesAndLevels)
{
    struct Case {
        int32_t width, height, maxLevels;
        int32_t across, down, levels, used;
    } cases[] = {
        {65536, 32768, 16, 512, 256, 10, 10},
        {65536, 32768, 4, 512, 256, 10, 4},
        {128, 128, 16, 1, 1, 1, 1},
        {384, 128, 16, 3, 1, 2, 2},
        {64, 64, 16, 1, 1, 1, 1},  // under one page: still one page
        {0, 0, 16, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        ky::Ref<RasRenVirtualTexture> t = make(c.width, c.height, c.maxLevels);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->getWidthInPages(), c.across) << c.width;
        EXPECT_EQ(t->getHeightInPages(), c.down) << c.width;
        EXPECT_EQ(t->getLevelCount(), c.levels) << c.width;
        EXPECT_EQ(t->getUsedLevels(), c.used) << c.width;
        ASSERT_TRUE(t->getPageMap()) << c.width;
        EXPECT_EQ(t->getPageMap()->width(), c.across);
        EXPECT_EQ(t->getPageMap()->height(), c.down);
    }
    // Every level of a fresh page map says "not resident", down to the last.
    ky::Ref<RasRenVirtualTexture> four = make(65536, 32768, 4);
    std::vector<uint32_t> last = pageMap(*four, 3);
    EXPECT_EQ(last.size(), 64u * 32u);
    for (uint32_t texel : last)
        ASSERT_EQ(texel, Engine::kNotResident);
    ky::Ref<RasRenVirtualTexture> small = make(64, 64);
    EXPECT_EQ(pageMap(*small), (std::vector<uint32_t>{Engine::kNotResident}));
}

TEST_F(VirtualTextures, PreparedMaterialsSampleTheTexture)
{
    ky::Ref<RasRenVirtualTexture> other = make(1024, 1024);
    ky::Ref<RasRenVirtualTexture> t = make(65536, 32768);
    Material base = MaterialData::create("planet_surface");
    Material m = t->prepareMaterial(base);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m.isFrozen());
    EXPECT_EQ(m->shaderName(), "vplanet_surface");
    EXPECT_EQ(base->shaderName(), "planet_surface");  // the given one is left as it was
    const MaterialParameters& params = m->parameters();
    EXPECT_EQ(params.vectors.at("VT_PAGEMAP_PARAMS"), (MaterialVector{512, 256, 0, 9}));
    EXPECT_EQ(params.vectors.at("VT_ID"), (MaterialVector{1, 0, 0, 0}));
    EXPECT_EQ(params.textures.at("PageMap").get(), t->getPageMap());
    EXPECT_EQ(t->prepareMaterial(m)->shaderName(), "vvplanet_surface");
}

TEST_F(VirtualTextures, PageRectanglesCoverTheirPageOrNothing)
{
    ky::Ref<RasRenVirtualTexture> t = make(65536, 32768);
    int id = t->getId();
    Engine& e = engine();
    auto rect = [&](int level, int x, int y, int texture) {
        ky::Vec4<float> r = e.pageRect(e.findOrCreatePage({uint16_t(x), uint16_t(y), uint8_t(level), uint8_t(texture)}));
        return std::array<float, 4>{r.x, r.y, r.z, r.w};
    };
    EXPECT_EQ(rect(0, 5, 2, id), (std::array<float, 4>{5.0f / 512, 2.0f / 256, 6.0f / 512, 3.0f / 256}));
    EXPECT_EQ(rect(8, 1, 0, id), (std::array<float, 4>{0.5f, 0, 1, 1}));
    // The coarsest level is one page high though 256 >> 9 is 0.
    EXPECT_EQ(rect(9, 0, 0, id), (std::array<float, 4>{0, 0, 1, 1}));
    std::array<float, 4> none = rect(0, 0, 0, 9);
    EXPECT_GT(none[0], none[2]);
    EXPECT_GT(none[1], none[3]);
}

TEST_F(VirtualTextures, FlushingAndInvalidatingFreeSlots)
{
    Engine& e = engine();
    e.configure(256, 256, 128);
    ky::Ref<RasRenVirtualTexture> t = make(1024, 1024);
    ky::Ref<RasRenVirtualTexture> u = make(1024, 1024);
    resident(t->getId(), 0, 0, 0);
    resident(u->getId(), 0, 0, 0);
    resident(t->getId(), 0, 1, 0);
    e.findOrCreatePage({7, 7, 0, uint8_t(t->getId())});  // named, never placed
    EXPECT_EQ(e.pageCount(), 4u);

    e.flushCacheLayer(t->getId(), true);  // slots freed, texels kept
    EXPECT_EQ(e.freeSlotCount(), 3u);
    EXPECT_EQ(pageMap(*t)[0], bytes(0, 0, 0, 4));
    e.purgeUnresidentPages();
    EXPECT_EQ(e.pageCount(), 1u);  // only u's page still has a slot
    resident(t->getId(), 0, 0, 0);
    e.flushCacheLayer(t->getId(), false);
    EXPECT_EQ(pageMap(*t)[0], Engine::kNotResident);

    // Invalidating empties the cache and its records and clears the target,
    // but leaves the page maps pointing at the cleared slots.
    Page& p = resident(u->getId(), 0, 2, 0);
    uint32_t texel = pageMap(*u)[2];
    EXPECT_NE(texel, Engine::kNotResident);
    e.invalidateCache();
    EXPECT_EQ(e.pageCount(), 0u);
    EXPECT_EQ(e.freeSlotCount(), 4u);
    EXPECT_EQ(pageMap(*u)[2], texel);
    (void)p;
    std::vector<uint32_t> diffuse(256 * 256, 1), normal(256 * 256, 1);
    ASSERT_TRUE(e.getCacheTarget()->readPixels(0, diffuse.data()));
    ASSERT_TRUE(e.getCacheTarget()->readPixels(1, normal.data()));
    EXPECT_EQ(diffuse[0], 0u);
    EXPECT_EQ(diffuse.back(), 0u);
    EXPECT_EQ(normal[0] & 0xffff, 0x8080u);  // R8G8 at 0.5
}

class CountingMapper : public ren::VTPageMapper {
public:
    bool mapPage(ren::VTPageRequest&, ren::PagedBuffer&) override { return true; }
    void pageDone(ren::VTPageRequest&) override {}
};

TEST_F(VirtualTextures, ATextureOutlivesItsEngine)
{
    ky::Ref<RasRenVirtualTexture> t = make(1024, 1024);
    ky::Ref<CountingMapper> mapper(new CountingMapper());
    t->setPageMapper(mapper.get());
    EXPECT_EQ(t->getPageMapper(), mapper.get());
    renderer.reset();
    EXPECT_EQ(t->getPageMap(), nullptr);
    Material m = MaterialData::create("planet_surface");
    m.freeze();
    EXPECT_EQ(t->prepareMaterial(m).get(), m.get());  // the very material
    ky::Ref<CountingMapper> other(new CountingMapper());
    t->setPageMapper(other.get());
    EXPECT_EQ(t->getPageMapper(), mapper.get());
    ky::Vec4<float> region{0, 0, 1, 1};
    t->addDirtyRegions(&region, &region + 1);
    t = nullptr;  // released with nothing to tell
}

TEST_F(VirtualTextures, FeedbackTargetsHoldAtMost320x240)
{
    struct Case {
        int32_t x1, y1;
        float scale;
        bool made;
        int32_t width, height, shift;
    } cases[] = {
        {1920, 1080, 1, true, 240, 135, 3},
        {1280, 720, 1, true, 320, 180, 2},
        {3840, 2160, 1, true, 240, 135, 4},
        {1920, 1080, 0.5f, true, 240, 135, 2},
        {320, 240, 1, true, 80, 60, 2},
        {3, 240, 1, false, 0, 0, 0},  // 3 >> 2 is 0
        {0, 240, 1, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t w = 0, h = 0, shift = 0;
        EXPECT_EQ(Engine::feedbackSize(0, 0, c.x1, c.y1, c.scale, w, h, shift), c.made) << c.x1;
        if (!c.made)
            continue;
        EXPECT_EQ(w, c.width) << c.x1;
        EXPECT_EQ(h, c.height) << c.x1;
        EXPECT_EQ(shift, c.shift) << c.x1;
    }
}

TEST_F(VirtualTextures, FeedbackNamesPagesAndTheirParentsOnce)
{
    ky::Ref<RasRenVirtualTexture> small = make(1024, 1024);  // id 0: 8 x 8 pages, 4 levels
    ky::Ref<RasRenVirtualTexture> one = make(1024, 1024);
    ky::Ref<RasRenVirtualTexture> big = make(65536, 65536);  // id 2
    Engine& e = engine();
    // Red to alpha (64, 168, 17, 35): texture 2, level 3, level-0 page
    // (320, 424), so page (40, 53) of level 3.
    uint32_t named = bytes(64, 168, 17, 35);
    EXPECT_EQ(Engine::feedbackTexel(320, 424, 3, 2), named);
    uint32_t other = Engine::feedbackTexel(0, 0, 0, 2);
    std::vector<uint32_t> feedback = {
        named, named, other, named,                  // a page in two runs counts once
        Engine::kNotResident,                        // no virtual texture here
        Engine::feedbackTexel(4095, 0, 0, 0),        // outside texture 0's 8 x 8 pages
        Engine::feedbackTexel(0, 0, 5, 0),           // a level texture 0 lacks
        Engine::feedbackTexel(0, 0, 14, 2),          // no level 14 at all
        Engine::feedbackTexel(0, 0, 3, 0),           // texture 0's coarsest page: no parent
    };
    e.updateActivePages(feedback.data(), feedback.size());
    EXPECT_EQ(e.getSeenCount(), 3);
    EXPECT_EQ(e.getQueuedCount(), 5);  // with the parents of the two pages of texture 2
    ASSERT_EQ(e.requestedList(3).size(), 2u);
    const Page* page = e.requestedList(3)[0];
    EXPECT_EQ(page->key(), (PageKey{40, 53, 3, 2}));
    EXPECT_EQ(e.requestedList(3)[1]->key(), (PageKey{0, 0, 3, 0}));
    ASSERT_EQ(e.requestedList(4).size(), 1u);
    EXPECT_EQ(e.requestedList(4)[0]->key(), (PageKey{20, 26, 4, 2}));
    ASSERT_EQ(e.requestedList(0).size(), 1u);
    ASSERT_EQ(e.requestedList(1).size(), 1u);
    EXPECT_EQ(e.pageCount(), 5u);

    // A resident page is seen but not queued; the next decode forgets every
    // record without a slot.
    e.endFrame();
    Page& resident = e.findOrCreatePage({40, 53, 3, 2});
    e.allocatePageSlot(resident);
    e.updateActivePages(&named, 1);
    EXPECT_EQ(e.getSeenCount(), 1);
    EXPECT_EQ(e.getQueuedCount(), 1);  // only the parent
    EXPECT_TRUE(e.requestedList(3).empty());
    EXPECT_EQ(e.pageCount(), 2u);
}

TEST_F(VirtualTextures, FeedbackIsReadBackFromTheViewportsTarget)
{
    ky::Ref<RasRenVirtualTexture> t = make(65536, 65536);
    ky::Ref<ren::Scene> scene = renderer->createScene();
    ky::Ref<ren::SceneViewport> viewport = renderer->createSceneViewport(0, 0, 320, 240, scene.get());
    ASSERT_TRUE(viewport);
    RasRenTargetPool pool(*rasterizer);
    Engine& e = engine();
    auto drawFeedback = [&](uint32_t texel) {
        ky::Ref<ras::RenderTarget> target = e.beginFeedback(viewport.get(), 0, 0, 320, 240, 1, pool);
        EXPECT_TRUE(target);
        if (!target)
            return;
        EXPECT_EQ(target->getWidth(), 80);
        EXPECT_EQ(target->getHeight(), 60);
        ky::Ref<ras::RenderTarget> previous = rasterizer->setRenderTarget(target);
        float c[4] = {float(texel & 0xff) / 255, float((texel >> 8) & 0xff) / 255, float((texel >> 16) & 0xff) / 255,
                      float(texel >> 24) / 255};
        rasterizer->clear(ras::ClearColor | ras::ClearDepth, c, 1, 0);
        rasterizer->setRenderTarget(previous);
    };
    auto wanted = [&](int32_t x, int32_t y, int32_t level) {
        for (const Page* p : e.requestedList(level))
            if (p->key() == PageKey{uint16_t(x), uint16_t(y), uint8_t(level), uint8_t(t->getId())})
                return true;
        return false;
    };

    // The first feedback is decoded in its own frame.
    drawFeedback(Engine::feedbackTexel(320, 424, 3, t->getId()));
    e.downloadFeedbackBuffer(viewport.get());
    EXPECT_TRUE(wanted(40, 53, 3));
    ASSERT_TRUE(e.getFeedbackState(viewport.get()));
    EXPECT_EQ(e.getFeedbackState(viewport.get())->mipOffset, 1);
    EXPECT_TRUE(e.getFeedbackState(viewport.get())->downloads.empty());
    e.endFrame();

    // Later ones once their fence has passed: a frame or more after.
    drawFeedback(Engine::feedbackTexel(8, 8, 0, t->getId()));
    bool decoded = false;
    for (int frame = 0; frame < 8 && !decoded; ++frame) {
        if (frame > 0)
            drawFeedback(Engine::feedbackTexel(8, 8, 0, t->getId()));
        e.downloadFeedbackBuffer(viewport.get());
        decoded = wanted(8, 8, 0);
        EXPECT_LE(e.getFeedbackState(viewport.get())->downloads.size(), size_t(frame + 1));
        gl().glFinish();
        e.endFrame();
    }
    EXPECT_TRUE(decoded);

    // Nothing drawn: the state and its targets in flight go.
    e.flushDownloads(viewport.get());
    EXPECT_EQ(e.getFeedbackState(viewport.get()), nullptr);
    EXPECT_FALSE(e.beginFeedback(viewport.get(), 0, 0, 2, 240, 1, pool));  // no feedback size
    EXPECT_EQ(e.getFeedbackState(viewport.get()), nullptr);
}

TEST_F(VirtualTextures, ANewTexturesFirstDrawDropsQueuedFeedbackOnce)
{
    ky::Ref<RasRenVirtualTexture> t = make(1024, 1024);
    RasRenTargetPool pool(*rasterizer);
    Engine& e = engine();
    int a = 0, b = 0;
    auto* first = reinterpret_cast<const ren::SceneViewport*>(&a);
    auto* second = reinterpret_cast<const ren::SceneViewport*>(&b);
    ASSERT_TRUE(e.beginFeedback(first, 0, 0, 320, 240, 1, pool));
    ASSERT_TRUE(e.beginFeedback(second, 0, 0, 320, 240, 1, pool));

    Material m = t->prepareMaterial(MaterialData::create("planet_surface"));
    ky::Ref<BoundParameterBlock> block = m.getBoundParameters(&rasterizer->getShaderParameterRegistry());
    RasRenDrawCall plain;
    RasRenDrawCall draw;
    draw.parameters = block.get();
    e.notePageMappingDraw(plain);  // not a virtual textured draw: nothing
    EXPECT_TRUE(e.getFeedbackState(first));
    e.notePageMappingDraw(draw);
    EXPECT_EQ(e.getFeedbackState(first), nullptr);
    EXPECT_EQ(e.getFeedbackState(second), nullptr);
    EXPECT_TRUE(e.getNewIds().empty());
    ASSERT_TRUE(e.beginFeedback(first, 0, 0, 320, 240, 1, pool));
    e.notePageMappingDraw(draw);
    EXPECT_TRUE(e.getFeedbackState(first));

    // A texture going drops every viewport's feedback too, by the frame's end
    // on the rendering thread, wherever its last reference went.
    make(1024, 1024) = nullptr;
    EXPECT_TRUE(e.getFeedbackState(first));
    e.endFrame();
    EXPECT_EQ(e.getFeedbackState(first), nullptr);
}

TEST_F(VirtualTextures, DirtyRegionsMarkTheResidentPagesUnderThem)
{
    ky::Ref<RasRenVirtualTexture> t = make(1024, 1024);  // 8 x 8 pages, 4 levels
    Engine& e = engine();
    uint64_t now = e.getFrameCounter();
    Page& corner = resident(t->getId(), 0, 0, 0, now + 5);
    Page& beside = resident(t->getId(), 0, 1, 0, now + 3);
    Page& far = resident(t->getId(), 0, 7, 7, now);
    Page& coarsest = resident(t->getId(), 3, 0, 0, now);
    ky::Vec4<float> regions[] = {{0, 0, 0.1f, 0.1f}, {0.13f, 0, 0.2f, 0.05f}, {0.5f, 0.5f, 0.6f, 0.6f}};
    t->addDirtyRegions(regions, regions + 3);
    e.updateDirtyPages();
    EXPECT_TRUE(corner.dirty);
    EXPECT_TRUE(beside.dirty);
    EXPECT_FALSE(far.dirty);  // inside the regions' box, under none of them
    EXPECT_TRUE(coarsest.dirty);
    EXPECT_EQ(e.getDirtyCursor(), 0u);
    ASSERT_EQ(e.dirtyList(0).size(), 2u);
    EXPECT_EQ(e.dirtyList(0)[0], &beside);  // least recently seen first
    EXPECT_EQ(e.dirtyList(0)[1], &corner);
    EXPECT_EQ(e.dirtyList(3).size(), 1u);
    EXPECT_TRUE(t->takeDirtyRegions().empty());  // taken by the engine

    // Feedback queues dirty pages though they are resident.
    uint32_t texel = Engine::feedbackTexel(0, 0, 0, t->getId());
    e.updateActivePages(&texel, 1);
    ASSERT_EQ(e.requestedList(0).size(), 1u);
    EXPECT_EQ(e.requestedList(0)[0], &corner);
}

// The dirty pass counts, in its profiler zone, the textures that had dirty
// regions and the resident pages that met a texture's regions' box.
TEST_F(VirtualTextures, TheDirtyPassCountsItsTexturesAndTheResidentPagesItMeets)
{
    ky::Ref<RasRenVirtualTexture> a = make(1024, 1024);  // 8 x 8 pages, 4 levels
    ky::Ref<RasRenVirtualTexture> b = make(1024, 1024);
    ky::Ref<RasRenVirtualTexture> clean = make(1024, 1024);
    resident(a->getId(), 0, 0, 0);  // inside a's box (0, 0)..(0.6, 0.6)
    resident(a->getId(), 0, 1, 0);
    resident(a->getId(), 0, 7, 7);  // outside it
    resident(a->getId(), 3, 0, 0);  // the whole texture
    resident(b->getId(), 0, 4, 4);  // inside b's one region
    resident(clean->getId(), 0, 0, 0);
    ky::Vec4<float> regionsA[] = {{0, 0, 0.1f, 0.1f}, {0.5f, 0.5f, 0.6f, 0.6f}};
    a->addDirtyRegions(regionsA, regionsA + 2);
    ky::Vec4<float> regionB{0.5f, 0.5f, 0.6f, 0.6f};
    b->addDirtyRegions(&regionB, &regionB + 1);
    const std::string path = files.root.path() + "/dirty.tpf";
    ASSERT_TRUE(probe::startCapture(0, -1, path));
    engine().updateDirtyPages();
    probe::stopCapture();
    const probe_capture::Capture c = probe_capture::readCapture(path);
    ASSERT_TRUE(c.wellFormed) << c.error;
    std::map<std::string, uint32_t> counted;
    for (const probe_capture::Event& e : c.events)
        if (e.type == 19 && e.field[0] < c.names.size())
            counted[c.names[e.field[0]]] += e.field[2];
    EXPECT_EQ(counted["texture_count"], 2u);
    EXPECT_EQ(counted["resident_page_count"], 4u);
}

TEST_F(VirtualTextures, TechniquesSampleTheCacheWithItsParameters)
{
    files.place("tri.vs", gltest::kTriangleVs);
    files.place("cache.ps", kCachePs);
    files.place("vt.json", R"({"effects": [{"name": "vt_probe", "virtual_textured": true,
        "techniques": [{"name": "Default", "vertex": "tri.vs", "pixel": "cache.ps"}]}]})");
    renderer->loadEffects("/shaders/vt.json");
    ky::Ref<RasRenEffect> effect = renderer->findEffect("vt_probe", false);
    ASSERT_TRUE(effect && effect->selectTechnique("Default"));
    RasRenTechnique& technique = *effect->getCurrentTechnique();

    Engine& e = engine();
    e.configure(256, 256, 128);
    e.invalidateCache();  // the normal attachment at 0.5
    e.setMipBias(0.25f);
    rasterizer->bindBackBuffer();
    clearTo(0, 0, 0);
    technique.apply();
    // No feedback for this viewport: a mip offset of 2.
    e.bindCacheParameters(nullptr, technique);
    rasterizer->drawPrimitive(ras::PrimitiveTriangles, 0, 1);
    std::array<uint8_t, 4> px = pixel(16, 16);
    EXPECT_NEAR(px[0], 64, 1);
    EXPECT_NEAR(px[1], 128, 1);
    EXPECT_NEAR(px[2], 128, 1);
}

TEST_F(VirtualTextures, ClientThreadsMakeAndDropTexturesWhileFramesRun)
{
    // A loader thread makes textures, marks regions and drops them while the
    // rendering thread decodes feedback, allocates pages and ends frames.
    Engine& e = engine();
    e.configure(512, 512, 128);
    RasRenTargetPool pool(*rasterizer);
    int key = 0;
    auto* viewport = reinterpret_cast<const ren::SceneViewport*>(&key);
    std::atomic<bool> done{false};
    std::thread loader([&] {
        for (int i = 0; i < 200; ++i) {
            ky::Ref<RasRenVirtualTexture> t = make(1024, 512);
            if (!t)
                continue;
            ky::Vec4<float> region{0, 0, 0.5f, 0.5f};
            t->addDirtyRegions(&region, &region + 1);
            Material m = t->prepareMaterial(MaterialData::create("planet_surface"));
            EXPECT_EQ(m->shaderName(), "vplanet_surface");
        }
        done = true;
    });
    std::vector<uint32_t> feedback;
    for (int id = 0; id < 4; ++id)
        for (int x = 0; x < 8; ++x)
            feedback.push_back(Engine::feedbackTexel(x * 128 / 8, 0, 0, id));
    int frames = 0;
    while (!done || frames < 20) {
        e.beginFeedback(viewport, 0, 0, 320, 240, 1, pool);
        e.updateActivePages(feedback.data(), feedback.size());
        {
            // As page rendering will: under the engine's lock.
            ky::CriticalSectionLock hold(*e.getLock());
            for (int level = 0; level < 2; ++level)
                for (Page* p : std::vector<Page*>(e.requestedList(level)))
                    e.allocatePageSlot(*p);
        }
        e.updateDirtyPages();
        e.flushDownloads(viewport);
        e.endFrame();
        ++frames;
    }
    loader.join();
    e.endFrame();
    EXPECT_EQ(e.getFeedbackState(viewport), nullptr);
}

TEST_F(VirtualTextures, AViewportDrawsVirtualTexturedMeshesWithTheCache)
{
    files.place("mesh.vs", R"(#version 330 core
uniform mat4 u_WorldViewProjTransform;
in vec3 a_Position;
void main()
{
    gl_Position = u_WorldViewProjTransform * vec4(a_Position, 1.0);
}
)");
    files.place("cache.ps", kCachePs);
    files.place("vt.json", R"({"effects": [{"name": "vt_mesh", "virtual_textured": true,
        "techniques": [{"name": "Default", "vertex": "mesh.vs", "pixel": "cache.ps",
                        "depth": {"read": false, "write": false, "compare": "always"}, "rast": {"cullmode": "none"}}]}]})");
    renderer->loadEffects("/shaders/vt.json");
    Engine& e = engine();
    e.configure(256, 256, 128);
    e.invalidateCache();
    e.setMipBias(0.25f);

    float v[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    uint16_t idx[] = {0, 1, 2, 0, 2, 3};
    MeshFactory& f = *renderer->getMeshFactory();
    ky::Ref<VertexBuffer> vb = f.createVertexBuffer(Position3, 4, 0, 0);
    vb->setData(v, sizeof v);
    ky::Ref<IndexBuffer> ib = f.createIndexBuffer(IF_UInt16, 6, 0, 0);
    ib->setData(idx, sizeof idx);
    MeshMaterialGroup group;
    group.name = "Surface";
    group.material = Material(MaterialData::create("vt_mesh"));
    group.primitiveCount = 2;
    ky::Ref<Mesh> mesh = f.createMesh(vb.get(), ib.get(), &group, 1);
    ky::Ref<ren::Scene> scene = renderer->createScene();
    ky::Ref<ren::SceneViewport> viewport = renderer->createSceneViewport(0, 0, kSize, kSize, scene.get());
    viewport->setProjection(ky::Mat4::orthographic(1, 0, kSize, 0, kSize, -100, 100));
    renderer->addViewport(viewport.get());
    ky::Mat4 at = ky::Mat4::fromTranslation({4, 4, 0});
    at(0, 0) = 8;
    at(1, 1) = 8;
    ky::Ref<ren::MeshInstance> instance = scene->createMeshInstance(mesh.get(), nullptr, &at, 0);
    renderer->beginFrame();
    renderer->present();
    std::array<uint8_t, 4> px = pixel(8, 8);
    EXPECT_NEAR(px[0], 64, 1);
    EXPECT_NEAR(px[1], 128, 1);
    EXPECT_NEAR(px[2], 128, 1);
    EXPECT_EQ(pixel(20, 20)[1], 0);  // outside the square
    instance = nullptr;
    renderer->clearViewports();
}

}  // namespace
}  // namespace vorl

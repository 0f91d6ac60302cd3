// A viewport's temporary render targets on Mesa: the key hash, reuse within
// a frame and across one frame boundary, release after a frame unasked, the
// scaled size of a zero key, and the flush on a size change.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/viewport/RasRenTargetPool.h"
#include "GLTestUtil.h"

namespace vorl {
namespace {

TEST(RenderTargetKeys, HashAndEqualityCoverEveryField)
{
    struct Case {
        RenderTargetKey key;
        uint64_t hash;
    };
    const Case cases[] = {
        {{0, 0, TF_A8R8G8B8, TF_D0, false}, 0x40cb2e76970efb57ull},
        {{400, 300, TF_A8R8G8B8, TF_D0, true}, 0xdf93099be12302d9ull},
        {{256, 128, TF_RGBA16F, TF_D24S8, false}, 0x85b04d7228729dc1ull},
        {{-1, 7, TF_R32F, TF_D0, true}, 0x35b910357261c8ebull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RenderTargetKeyHash()(c.key), c.hash) << c.key.width << " x " << c.key.height;
    RenderTargetKey a{64, 64, TF_A8R8G8B8, TF_D0, false};
    RenderTargetKey b = a;
    EXPECT_EQ(a, b);
    b.srgb = true;
    EXPECT_FALSE(a == b);
    EXPECT_NE(RenderTargetKeyHash()(a), RenderTargetKeyHash()(b));
}

class TargetPool : public gltest::GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        if (rasterizer) {
            pool = std::make_unique<RasRenTargetPool>(*rasterizer);
            pool->setArea(100, 50, 900, 650, 0.5f);
        }
    }
    void TearDown() override
    {
        pool.reset();
        GLFixture::TearDown();
    }
    std::unique_ptr<RasRenTargetPool> pool;
    const RenderTargetKey scaled{0, 0, TF_A8R8G8B8, TF_D0, false};
    const RenderTargetKey small{16, 8, TF_A8R8G8B8, TF_D24S8, false};
};

TEST_F(TargetPool, AZeroKeyGetsTheViewportsScaledSize)
{
    auto t = pool->acquire(scaled);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->getWidth(), 400);
    EXPECT_EQ(t->getHeight(), 300);
    EXPECT_EQ(t->getColorCount(), 1);
    EXPECT_EQ(t->getLevels(), 1);
    EXPECT_EQ(t->getDepthFormat(), TF_D0);
    auto s = pool->acquire(small);
    EXPECT_EQ(s->getWidth(), 16);
    EXPECT_EQ(s->getHeight(), 8);
    EXPECT_EQ(s->getDepthFormat(), TF_D24S8);
    // Each product truncates on its own: 0.3 × 101 and 0.3 × 3.
    pool->setArea(3, 3, 101, 11, 0.3f);
    int32_t w, h;
    pool->scaledSize(w, h);
    EXPECT_EQ(w, 30 - 0);
    EXPECT_EQ(h, 3 - 0);
}

TEST_F(TargetPool, TargetsComeBackWithinAFrameAndTheNextThenGo)
{
    auto a = pool->acquire(scaled);
    pool->release(scaled, a);
    EXPECT_EQ(pool->acquire(scaled), a);  // same frame
    pool->release(scaled, a);
    pool->rotate();
    EXPECT_EQ(pool->previousCount(), 1u);
    EXPECT_EQ(pool->acquire(scaled), a);  // the next frame, from the previous pool
    pool->release(scaled, a);
    ras::RenderTarget* kept = a.get();
    a = nullptr;
    pool->rotate();  // given back in this frame: kept one more
    EXPECT_EQ(pool->previousCount(), 1u);
    pool->rotate();  // nobody asked in that frame: released
    EXPECT_EQ(pool->previousCount(), 0u);
    EXPECT_EQ(pool->currentCount(), 0u);
    auto fresh = pool->acquire(scaled);
    EXPECT_TRUE(fresh);
    (void)kept;

    // Steady frames make no new targets.
    gltest::Hook<&ras::GLEntryPoints::glGenFramebuffers> made(gl());
    for (int frame = 0; frame < 5; ++frame) {
        auto t = pool->acquire(scaled);
        auto u = pool->acquire(small);
        pool->release(scaled, t);
        pool->release(small, u);
        rasterizer->setRenderTarget(t);  // a pass draws into them
        rasterizer->setRenderTarget(u);
        pool->rotate();
    }
    rasterizer->setRenderTarget(nullptr);
    EXPECT_EQ(made.calls(), 2);  // `fresh` and `small`, each at its first binding
}

TEST_F(TargetPool, KeysDifferingOnlyInSrgbShareNothing)
{
    RenderTargetKey srgb = scaled;
    srgb.srgb = true;
    auto a = pool->acquire(scaled);
    pool->release(scaled, a);
    auto b = pool->acquire(srgb);
    EXPECT_NE(a, b);
    pool->release(srgb, b);
    pool->rotate();
    EXPECT_EQ(pool->acquire(srgb), b);
    EXPECT_EQ(pool->acquire(scaled), a);
}

TEST_F(TargetPool, ASizeOrScaleChangeEmptiesBothPools)
{
    auto a = pool->acquire(scaled);
    auto b = pool->acquire(small);
    pool->release(scaled, a);
    pool->rotate();
    pool->release(small, b);
    pool->setArea(200, 50, 1000, 650, 0.5f);  // moved, same size: kept
    EXPECT_EQ(pool->currentCount() + pool->previousCount(), 2u);
    pool->setArea(0, 0, 640, 480, 0.5f);
    EXPECT_EQ(pool->currentCount() + pool->previousCount(), 0u);
    auto c = pool->acquire(scaled);
    EXPECT_NE(c, a);
    EXPECT_EQ(c->getWidth(), 320);
    pool->release(scaled, c);
    pool->setArea(0, 0, 640, 480, 1.0f);
    EXPECT_EQ(pool->currentCount(), 0u);
    EXPECT_EQ(pool->acquire(scaled)->getWidth(), 640);
}

TEST_F(TargetPool, UnusableSizesNeverReachTheRasterizer)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        int32_t left, top, right, bottom;
        float scale;
        RenderTargetKey key;
    } cases[] = {
        {0, 0, 0, 0, 1, scaled},                      // an empty viewport
        {0, 0, 640, 480, 0, scaled},                  // scale 0
        {0, 0, 640, 480, nan, scaled},                // non-finite scales
        {0, 0, 640, 480, inf, scaled},
        {0, 0, 640, 480, -1, scaled},
        {0, 0, 1, 1, 0.5f, scaled},                   // rounds to nothing
        {0, 0, 640, 480, 1e30f, scaled},              // beyond int
        {0, 0, 640, 480, 1, {-4, 8, TF_A8R8G8B8, TF_D0, false}},
    };
    const uint64_t targets = ras::memoryKey(ras::MemoryRenderTarget, ras::MemoryTexture2D);
    const int64_t before = rasterizer->memoryTracker().total(targets);  // the back buffer's
    for (const Case& c : cases) {
        pool->setArea(c.left, c.top, c.right, c.bottom, c.scale);
        EXPECT_FALSE(pool->acquire(c.key)) << c.right << " x " << c.bottom << " at " << c.scale;
        pool->release(c.key, nullptr);  // what the failed acquire gave: ignored
        EXPECT_EQ(pool->currentCount(), 0u);
    }
    EXPECT_EQ(rasterizer->memoryTracker().total(targets), before);
    // A key with its own size still works in such an area.
    EXPECT_TRUE(pool->acquire(small));
}

}  // namespace
}  // namespace vorl

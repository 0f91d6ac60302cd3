// Misuse of the rasterizer's contracts stops the program with its message.
// The death tests run in a fresh process of their own ("threadsafe" style):
// the parent holds llvmpipe's threads, which a plain fork would not carry.
#include <gtest/gtest.h>

#include <vector>

#include "vorl/render/TextureFormat.h"
#include "vorl/render/VertexFormat.h"
#include "render/gl/GLRenderTarget.h"
#include "GLTestUtil.h"

namespace vorl::ras {
namespace {

// Drives the rasterizer, its textures and its render targets into calls they treat as fatal, and
// matches the message the process dies with. SetUp() picks the death test style before the fixture
// creates the rasterizer, because a child process runs the test again from its start, GL set-up
// included. A child stops at its own EXPECT_DEATH and the parent does not carry out the fatal
// call, so one test can hold several.
class GLFatalDeathTest : public gltest::GLFixture {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        GLFixture::SetUp();
    }
};

TEST_F(GLFatalDeathTest, DrawsRefuseWhatTheyCannotDraw)
{
    auto ib = rasterizer->createIndexBuffer(IF_UInt16, 6, UsageStatic, 0);
    // A buffer is bound so that the draw without one, which is logged and skipped, cannot answer
    // first.
    rasterizer->setIndexBuffer(ib);
    EXPECT_DEATH(rasterizer->drawIndexedPrimitive(PrimitiveTriangles, 1, 0, 3, 0, 1),
                 "unsupported operation: non-zero base_vertex_index");
    EXPECT_DEATH(rasterizer->drawPrimitive(3, 0, 1), "unsupported primitive type");
    EXPECT_DEATH(rasterizer->drawIndexedPrimitiveInstanced(PrimitiveTriangles, 2, 0, 3, 0, 1, 2),
                 "unsupported operation: non-zero base_vertex_index");
}

TEST_F(GLFatalDeathTest, TexturesRefuseBadFormatsAndLevels)
{
    EXPECT_DEATH(rasterizer->createTexture2D(TF_D0, 4, 4, 1, 7, false, 0), "unsupported pixel format");
    EXPECT_DEATH(rasterizer->createTextureCube(TF_Invalid, 4, 4, 1, 7, false, 0), "unsupported pixel format");
    auto t = rasterizer->createTexture2D(TF_R8, 4, 4, 2, 7, false, 0);
    std::vector<uint8_t> px(16);
    // Two levels are numbered 0 and 1, so 2 is the first one past the end; -1 tests the other
    // side.
    EXPECT_DEATH(t->setBits(2, px.data(), 0, 0), "invalid mip level 2, must be less than 2");
    EXPECT_DEATH(t->updateBits(-1, 0, 0, 1, 1, px.data(), 0), "invalid mip level");
}

TEST_F(GLFatalDeathTest, DownloadsNeedABoundAndPreparedTarget)
{
    const int32_t format = TF_A8R8G8B8;
    const bool srgb = false;
    auto t = rasterizer->createRenderTarget(1, &format, &srgb, TF_D0, 4, 4, 1, 0);
    // The fatal call runs in a child alone, so the target here is still unprepared for the two
    // checks that follow.
    EXPECT_DEATH(t->prepareAsyncDownload(0), "Render target must be bound to perform an async download");
    EXPECT_DEATH(t->processAsyncDownload(0, nullptr), "Render target has not been prepared for async download");
    EXPECT_DEATH(t->cancelAsyncDownload(0), "Render target has not been prepared for async download");
}

}  // namespace
}  // namespace vorl::ras

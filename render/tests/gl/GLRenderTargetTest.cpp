// Render targets, the back buffer, presentation and fences on Mesa: draw
// buffer masks, depth-only targets, blits and their flip, shared attachments,
// read-backs, asynchronous downloads, scratch targets, deletion at the end of
// the scene, and a frame presented to the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "vorl/render/TextureFormat.h"
#include "render/gl/GLRenderTarget.h"
#include "render/gl/GLTexture.h"
#include "GLTestUtil.h"
#include "vorl/tests/LogCapture.h"

namespace vorl::ras {
namespace {

using gltest::GLFixture;
using gltest::Hook;
using gltest::ShaderFiles;
using Px = std::array<uint8_t, 4>;

// Writes u_Color to every colour output.
const char kMrtPs[] = R"(#version 330 core
uniform vec4 u_Color;
layout(location = 0) out vec4 o0;
layout(location = 1) out vec4 o1;
layout(location = 2) out vec4 o2;
void main() { o0 = u_Color; o1 = u_Color; o2 = u_Color; }
)";

// Fixture for the tests below: it builds targets and a three-output program through the fixture's
// rasterizer, and reads attachments back as bytes so that results are judged by pixels and not
// only by recorded state.
class Targets : public GLFixture {
protected:
    // Both sources have to be placed before the shaders are created, because the rasterizer reads
    // them through the same file system. A target with fewer than three attachments can use the
    // program too: outputs without an attachment are dropped by GL.
    ky::Ref<HalShaderProgram> mrtProgram()
    {
        files.place("t.vs", gltest::kTriangleVs);
        files.place("mrt.ps", kMrtPs);
        return rasterizer->createShaderProgram(rasterizer->createVertexShader(files.fs(), "t.vs"),
                                               rasterizer->createPixelShader(files.fs(), "mrt.ps"));
    }
    ky::Ref<RenderTarget> target(int32_t colours, int32_t depth = TF_D24S8, int32_t w = 8, int32_t h = 8,
                                 int32_t format = TF_A8R8G8B8)
    {
        std::vector<int32_t> formats(size_t(colours), format);
        // Bytes stand in for bools because std::vector<bool> packs its elements into bits and
        // cannot hand out a bool array; 0 reads as false, so no attachment is sRGB. With colours
        // at 0 both vectors are empty, which is how a depth-only target is asked for.
        std::vector<uint8_t> srgb(size_t(colours), 0);
        return rasterizer->createRenderTarget(colours, formats.data(), reinterpret_cast<const bool*>(srgb.data()),
                                              depth, w, h, 1, 0);
    }
    // Attachment i's first pixel.
    Px first(RenderTarget& t, int32_t attachment)
    {
        // Sized for four bytes a pixel, so this helper suits the default format and not wider
        // ones. The whole attachment is read although only its first four bytes are returned.
        std::vector<uint8_t> all(size_t(t.getWidth() * t.getHeight() * 4));
        EXPECT_TRUE(t.readPixels(attachment, all.data()));
        return Px{all[0], all[1], all[2], all[3]};
    }
    ShaderFiles files;
};

// Bit i of the mask stands for attachment i: mask 5 is binary 101, so attachments 0 and 2 are
// drawn and 1 keeps its clear colour. -1 has all bits set and 0 has none.
TEST_F(Targets, DrawBufferMasksChooseTheAttachmentsDrawnInto)
{
    auto program = mrtProgram();
    ASSERT_TRUE(program);
    struct Case {
        int32_t colours;
        int32_t mask;
        std::vector<bool> drawn;
    };
    const Case cases[] = {{2, 1, {true, false}},
                          {2, 2, {false, true}},
                          {3, 5, {true, false, true}},
                          {3, 3, {true, true, false}},
                          {3, -1, {true, true, true}},
                          {3, 0, {false, false, false}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        auto t = target(c.colours);
        rasterizer->setRenderTarget(t);
        // The clear comes before the mask is set, because GL clears obey the draw buffers as well;
        // under the mask, the attachments left out would never get their known black.
        clearTo(0, 0, 0, 0);
        t->setDrawBufferMask(c.mask);
        drawTriangle(*program, 1, 1, 1, 1);
        t->setDrawBufferMask(-1);
        // The red byte is enough to decide: the triangle is white over a clear of zero, so it is
        // 255 where drawn and 0 where masked out.
        for (int32_t i = 0; i < c.colours; ++i)
            EXPECT_EQ(first(*t, i)[0], c.drawn[size_t(i)] ? 255 : 0) << "attachment " << i;
        EXPECT_EQ(static_cast<GLRenderTarget*>(t.get())->drawBufferMask(), -1);
        t->setDrawBufferMask(c.mask);
        EXPECT_EQ(static_cast<GLRenderTarget*>(t.get())->drawBufferMask(), c.mask);
        rasterizer->bindBackBuffer();
    }
}

TEST_F(Targets, SingleAndDepthOnlyTargetsSetTheirDrawBuffersAsNeeded)
{
    std::vector<GLsizei> lists;
    std::vector<GLenum> reads;
    // These two hooks stay in place for the whole test, so the lists hold the calls of all the
    // targets bound so far, not just the latest.
    Hook<&GLEntryPoints::glDrawBuffers> draws(gl(), [&](GLsizei n, const GLenum*) { lists.push_back(n); });
    Hook<&GLEntryPoints::glReadBuffer> read(gl(), [&](GLenum b) { reads.push_back(b); });
    auto one = target(1);
    rasterizer->setRenderTarget(one);
    rasterizer->bindBackBuffer();
    rasterizer->setRenderTarget(one);
    // A new framebuffer object already draws to colour attachment 0, so a single-colour target
    // needs no glDrawBuffers, neither on its first bind nor on a later one.
    EXPECT_TRUE(lists.empty());
    auto depthOnly = target(0, TF_D32);
    rasterizer->setRenderTarget(depthOnly);
    // Without colour attachments the default draw and read buffers would name an attachment that
    // is not there, which older desktop GL treats as incomplete. So the list is set to zero
    // entries and the read buffer to none, once.
    EXPECT_EQ(lists, std::vector<GLsizei>{0});
    EXPECT_EQ(reads, std::vector<GLenum>{GL_NONE});
    // Binding the bound target again calls nothing.
    lists.clear();
    Hook<&GLEntryPoints::glBindFramebuffer> binds(gl());
    EXPECT_EQ(rasterizer->setRenderTarget(depthOnly), depthOnly);
    EXPECT_EQ(binds.calls(), 0);
    // A target without depth gives no depth texture and builds nothing for it.
    auto noDepth = target(1, TF_D0);
    // Asking for something the target does not have must not cost a framebuffer: the answer is
    // null and the target stays unbuilt. Asking for an existing colour texture on this thread does
    // build it.
    EXPECT_FALSE(noDepth->getDepthTexture());
    EXPECT_FALSE(static_cast<GLRenderTarget*>(noDepth.get())->isBuilt());
    EXPECT_TRUE(noDepth->getColorTexture(0));  // builds it
    EXPECT_TRUE(static_cast<GLRenderTarget*>(noDepth.get())->isBuilt());
    EXPECT_FALSE(noDepth->getColorTexture(1));
    // Building binds the new framebuffer for a moment, so the depth-only target bound before has
    // to be current again afterwards.
    EXPECT_EQ(rasterizer->boundRenderTarget(), depthOnly.get());  // put back
}

// A frame's worker makes a batched group, whose impostor material takes its
// new target's textures: there the textures are only made, with no GL call
// (the worker has no context, and the GL thread's target state is the
// present's); the first bind on the GL thread builds the target around those
// very textures, and it draws.
TEST_F(Targets, TexturesAskedForOffTheGLThreadWaitForTheFirstBindOnIt)
{
    auto current = target(1);
    rasterizer->setRenderTarget(current);
    // Two shapes of target: two colours with depth and stencil, then depth alone, where asking for
    // colour 0 gives null.
    for (int32_t colours : {2, 0}) {
        SCOPED_TRACE(colours);
        auto t = target(colours, colours ? TF_D24S8 : TF_D32);
        auto* made = static_cast<GLRenderTarget*>(t.get());
        ky::Ref<Texture> colour, depth;
        {
            // The hooks live only in this block, so the binds made later by setRenderTarget on
            // this thread are not counted.
            Hook<&GLEntryPoints::glBindFramebuffer> binds(gl());
            Hook<&GLEntryPoints::glGenFramebuffers> gens(gl());
            std::thread worker([&] {
                colour = t->getColorTexture(0);
                depth = t->getDepthTexture();
            });
            // The join also makes the worker's writes to colour and depth visible here, so they
            // may be read without a lock.
            worker.join();
            EXPECT_EQ(binds.calls() + gens.calls(), 0);
        }
        ASSERT_TRUE(depth);
        EXPECT_EQ(bool(colour), colours > 0);
        EXPECT_FALSE(made->isBuilt());
        EXPECT_EQ(depth->nativeHandle(), 0u) << "no GL name off the GL thread";
        EXPECT_EQ(rasterizer->boundRenderTarget(), current.get());

        rasterizer->setRenderTarget(t);
        EXPECT_TRUE(made->isBuilt());
        EXPECT_NE(depth->nativeHandle(), 0u);
        // A material may already hold these textures. If the first bind made new ones, the
        // material would sample textures that nothing is drawn into.
        EXPECT_EQ(t->getDepthTexture(), depth) << "built around the textures made before";
        // The status is that of the framebuffer bound now, so this has to run while t is still the
        // current target.
        EXPECT_EQ(gl().glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        if (colours) {
            EXPECT_EQ(t->getColorTexture(0), colour);
            clearTo(0, 1, 0);
            EXPECT_EQ(first(*t, 0), (Px{0, 255, 0, 255}));
            EXPECT_EQ(first(*t, 1), (Px{0, 255, 0, 255}));
        }
        // Puts the first target back, since the next pass expects it to be the bound one while the
        // worker runs.
        rasterizer->setRenderTarget(current);
    }
}

TEST_F(Targets, BlitsFlipByEachTargetsHeightAndKeepTheCurrentTarget)
{
    auto program = mrtProgram();
    auto source = target(1, TF_D0, 100, 100);
    auto destination = target(2, TF_D0, 50, 40);
    rasterizer->setRenderTarget(source);
    clearTo(0, 1, 0);
    std::vector<std::array<GLint, 8>> blits;
    {
        // The hook records the rectangles and the blit still takes place, as the pixel checks
        // further down rely on it.
        Hook<&GLEntryPoints::glBlitFramebuffer> blit(
            gl(), [&](GLint a, GLint b, GLint c, GLint d, GLint e, GLint f, GLint g, GLint h, GLbitfield, GLenum) {
                blits.push_back({a, b, c, d, e, f, g, h});
            });
        source->blitTo(0, destination.get(), 1, 1, 0, 0, 0, 0, 10, 10, 0);
    }
    ASSERT_EQ(blits.size(), 1u);
    // Callers count rows from the top, GL from the bottom, so each y range is flipped by its own
    // target's height: 100 - 0 - 10 = 90 up to 100 in the source, 40 - 0 - 10 = 30 up to 40 in the
    // destination. Using one height for both would miss the corner.
    EXPECT_EQ(blits[0], (std::array<GLint, 8>{0, 90, 10, 100, 0, 30, 10, 40}));
    // The source is still the current target, in GL too: a draw lands there.
    EXPECT_EQ(rasterizer->boundRenderTarget(), source.get());
    drawTriangle(*program, 1, 0, 0, 1);
    EXPECT_EQ(first(*source, 0), (Px{255, 0, 0, 255}));
    // The blitted corner: destination attachment 1 rows 30 to 40, top left.
    rasterizer->setRenderTarget(destination);
    std::vector<uint8_t> all(50 * 40 * 4);
    destination->readPixels(1, all.data());
    // Read-backs start at the bottom row, so row 39 of 40 is the top one. The added 1 picks the
    // green byte.
    EXPECT_EQ(all[size_t((39 * 50 + 0) * 4 + 1)], 255);  // top row, green
    EXPECT_EQ(all[size_t((29 * 50 + 0) * 4 + 1)], 0);    // below the copy
}

// A blit that may copy: colour between attachments of one format, one to
// one and inside both targets, is copied without a draw (no blit call); its
// pixels are the source's, as a blit gives them. Where the copy cannot be
// made (formats that convert, not asked for, past an edge) the blit draws,
// with the plain blit's pixels.
TEST_F(Targets, BlitsThatMayCopyCopyTheSourcesTexels)
{
    // Without the extension the cases that expect no blit call could not hold.
    if (!rasterizer->canCopyImages())
        GTEST_SKIP() << "no GL_ARB_copy_image";
    auto program = mrtProgram();
    const struct {
        const char* name;
        int32_t format;
        bool sourceSrgb, destinationSrgb;
        int32_t flags;
        int32_t destinationX, destinationY;
        bool copies;
    } cases[] = {
        {"sRGB colour", TF_A8R8G8B8, true, true, ClearColor | BlitMayCopy, 5, 1, true},
        {"two channels, depth asked of a target without", TF_R8G8, false, false,
         ClearColor | ClearDepth | BlitMayCopy, 0, 6, true},
        {"linear into sRGB", TF_A8R8G8B8, false, true, ClearColor | BlitMayCopy, 5, 1, false},
        {"not asked", TF_A8R8G8B8, false, false, ClearColor, 5, 1, false},
        {"past the destination's edge", TF_A8R8G8B8, false, false, ClearColor | BlitMayCopy, 10, 8, false},
    };
    // With a copy of 8 x 6 into 16 x 12, the destination 0, 6 ends exactly on the bottom edge (6 +
    // 6 = 12) and still counts as inside, while 10, 8 ends at 18 and 14 and does not.
    constexpr int32_t kW = 16, kH = 12, kSourceX = 3, kSourceY = 2, kCopyW = 8, kCopyH = 6;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto make = [&](bool srgb) {
            const bool flag[1] = {srgb};
            return rasterizer->createRenderTarget(1, &c.format, flag, TF_D0, kW, kH, 1, 0);
        };
        // The source: blue-grey, red in its top left 8 x 5.
        auto source = make(c.sourceSrgb);
        rasterizer->setRenderTarget(source);
        clearTo(0.2f, 0.4f, 0.6f);
        // The copied rectangle starts at 3, 2 and so straddles the red area's corner: columns 3 to
        // 7 of rows 2 to 4 are red and the rest is grey. A shifted or flipped copy therefore
        // shows.
        source->setViewportRect(0, 0, 8, 5);
        drawTriangle(*program, 1, 0, 0, 1);
        source->setViewportRect(0, 0, kW, kH);
        auto copied = make(c.destinationSrgb), blitted = make(c.destinationSrgb);
        // Both destinations start out alike, so comparing them whole also catches texels written
        // outside the rectangle.
        for (auto& d : {copied, blitted}) {
            rasterizer->setRenderTarget(d);
            clearTo(0, 0, 1);
        }
        rasterizer->setRenderTarget(source);
        {
            Hook<&GLEntryPoints::glBlitFramebuffer> blits(gl());
            source->blitTo(0, copied.get(), 0, c.flags, kSourceX, kSourceY, c.destinationX, c.destinationY, kCopyW,
                           kCopyH, 0);
            EXPECT_EQ(blits.calls(), c.copies ? 0 : 1);
        }
        // The reference: the same blit with the copy flag taken away, which forces the draw.
        source->blitTo(0, blitted.get(), 0, c.flags & ~BlitMayCopy, kSourceX, kSourceY, c.destinationX,
                       c.destinationY, kCopyW, kCopyH, 0);
        EXPECT_EQ(rasterizer->boundRenderTarget(), source.get());
        // Four bytes a texel is the largest case. For the two-channel format the second half stays
        // zero in all three buffers, so whole vectors still compare.
        std::vector<uint8_t> from(kW * kH * 4), viaCopy(kW * kH * 4), viaBlit(kW * kH * 4);
        ASSERT_TRUE(source->readPixels(0, from.data()));
        ASSERT_TRUE(copied->readPixels(0, viaCopy.data()));
        ASSERT_TRUE(blitted->readPixels(0, viaBlit.data()));
        EXPECT_EQ(viaCopy, viaBlit);
        // Converted texels differ from the source by design, and for the rectangle past the edge
        // the index below would leave the buffer: its last row would be 12 - 1 - 8 - 5 = -2.
        if (!c.copies)
            continue;
        // Texel for texel the source's (rows from the top here, from the
        // bottom in the read-back), and red and grey both among them.
        const size_t texel = c.format == TF_R8G8 ? 2 : 4;
        bool red = false, grey = false;
        for (int32_t y = 0; y < kCopyH; ++y)
            for (int32_t x = 0; x < kCopyW; ++x) {
                // Turns a row from the top into one from the bottom: for y = 0 the source row is
                // 12 - 1 - 2 = 9.
                const uint8_t* s = from.data() + (size_t(kH - 1 - kSourceY - y) * kW + size_t(kSourceX + x)) * texel;
                const uint8_t* d = viaCopy.data() +
                                   (size_t(kH - 1 - c.destinationY - y) * kW + size_t(c.destinationX + x)) * texel;
                EXPECT_TRUE(std::equal(s, s + texel, d)) << x << ", " << y;
                red |= s[0] == 255;
                // Grey's red channel of 0.2 is stored as 51, or about 124 once encoded to sRGB, so
                // it stays below 128 in the sRGB case too.
                grey |= s[0] < 128;
            }
        EXPECT_TRUE(red && grey);
    }
}

TEST_F(Targets, SharingTargetsShareTheNamedAttachmentsAndDepth)
{
    auto source = target(2);
    const int32_t formats[2] = {TF_A8R8G8B8, TF_R8};
    // The entries name attachments by number; their position means nothing. The second entry
    // shares attachment 0, and -1 names none, so attachment 1 gets a texture of its own, here in
    // another format.
    const int32_t share[2] = {-1, 0};
    auto shared = source->createSharing(2, formats, nullptr, share, TF_D24S8, true);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->getColorTexture(0), source->getColorTexture(0));
    EXPECT_NE(shared->getColorTexture(1), source->getColorTexture(1));
    EXPECT_EQ(shared->getDepthTexture(), source->getDepthTexture());
    EXPECT_EQ(shared->getWidth(), 8);
    test::LogCapture log;
    // A number outside the targets is logged and that attachment is left unshared.
    const int32_t bad[1] = {5};
    auto refused = source->createSharing(1, formats, nullptr, bad, TF_D0, false);
    EXPECT_TRUE(log.contains("Sharing render target: attachment 5 is not in both targets, not shared"));
}

TEST_F(Targets, ReadBacksAndDownloadsOfPackedRows)
{
    // Three one-byte pixels make a row that is no multiple of four. Under GL's default pack
    // alignment the second row would start at byte 4 and end on byte 6, so the guard byte would be
    // overwritten and byte 3 left untouched.
    auto narrow = target(1, TF_D0, 3, 2, TF_R8);
    rasterizer->setRenderTarget(narrow);
    clearTo(0.5f, 0, 0);
    std::vector<uint8_t> pixels(6 + 16, 0xAB);  // a guard past the 6 bytes
    ASSERT_TRUE(narrow->readPixels(0, pixels.data()));
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 6), std::vector<uint8_t>(6, 128));
    EXPECT_EQ(pixels[6], 0xAB);
    narrow->prepareAsyncDownload(0);
    auto fence = rasterizer->createFence();
    ASSERT_TRUE(fence);
    // Waits until GL has carried out all commands, the fence included, so the check that follows
    // needs no polling.
    gl().glFinish();
    EXPECT_TRUE(fence->isSignalled());
    std::vector<uint8_t> downloaded;
    // The bytes are copied out inside the callback, so nothing here depends on how long the
    // pointer stays valid.
    narrow->processAsyncDownload(0, [&](const void* p) {
        downloaded.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + 6);
    });
    EXPECT_EQ(downloaded, std::vector<uint8_t>(6, 128));
    narrow->prepareAsyncDownload(0);
    // A cancelled download must leave the attachment free for another. The clear in between tells
    // them apart: 255 is the new download, 128 would be the cancelled one's data.
    narrow->cancelAsyncDownload(0);
    clearTo(1, 0, 0);
    narrow->prepareAsyncDownload(0);
    narrow->processAsyncDownload(0, [&](const void* p) {
        downloaded.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + 6);
    });
    EXPECT_EQ(downloaded, std::vector<uint8_t>(6, 255));
}

TEST_F(Targets, CopiesLandInTheTextureAndKeepTheCurrentTarget)
{
    auto source = target(1, TF_D0, 8, 8);
    rasterizer->setRenderTarget(source);
    clearTo(0, 0, 1);
    rasterizer->bindBackBuffer();
    auto texture = rasterizer->createTexture2D(TF_A8R8G8B8, 4, 4, 1, 0, false, 0);
    std::vector<uint8_t> zero(64, 0);
    // Zeroed first, so that texels outside the copy have a known value.
    texture->setBits(0, zero.data(), 0, 0);
    source->copyToTexture(0, texture.get(), 0, 0, 0, 1, 1, 2, 2);
    EXPECT_EQ(rasterizer->boundRenderTarget(), rasterizer->getBackBuffer().get());
    std::vector<uint8_t> back(64);
    gl().glActiveTexture(GL_TEXTURE0);
    gl().glBindTexture(GL_TEXTURE_2D, GLuint(texture->nativeHandle()));
    gl().glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    // The 2 x 2 copy lands at 1, 1 and covers the middle of the 4 x 4 texture, so two opposite
    // corners must stay zero. The added 2 picks the blue byte.
    EXPECT_EQ(back[size_t((1 * 4 + 1) * 4 + 2)], 255);
    EXPECT_EQ(back[size_t((0 * 4 + 0) * 4 + 2)], 0);
    EXPECT_EQ(back[size_t((3 * 4 + 3) * 4 + 2)], 0);
}

TEST_F(Targets, TheBackBufferFollowsTheSizeAndScratchTargetsFollowIt)
{
    auto back = rasterizer->getBackBuffer();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getWidth(), kSize);
    EXPECT_EQ(back->getColorCount(), 1);
    EXPECT_EQ(back->getDepthFormat(), TF_D24S8);
    // The second argument is a right shift of the back buffer's size. Asking again with the same
    // arguments gives the same target, other arguments give another.
    auto a = rasterizer->getScratchRenderTarget(1, 1);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->getWidth(), kSize / 2);
    EXPECT_EQ(rasterizer->getScratchRenderTarget(1, 1), a);
    EXPECT_NE(rasterizer->getScratchRenderTarget(2, 1), a);
    EXPECT_FALSE(rasterizer->getScratchRenderTarget(1, 6));  // 32 >> 6 is 0
    // A resize to the present size keeps the back buffer and the scratch targets. A real change
    // replaces both and leaves the new back buffer bound.
    rasterizer->resize(kSize, kSize);
    EXPECT_EQ(rasterizer->getBackBuffer(), back);
    EXPECT_EQ(rasterizer->getScratchRenderTarget(1, 1), a);
    rasterizer->resize(16, 8);
    EXPECT_NE(rasterizer->getBackBuffer(), back);
    EXPECT_EQ(rasterizer->getBackBuffer()->getHeight(), 8);
    EXPECT_EQ(rasterizer->boundRenderTarget(), rasterizer->getBackBuffer().get());
    auto b = rasterizer->getScratchRenderTarget(1, 1);
    // The old target is still held in a, so a new one cannot happen to reuse its address and
    // compare equal.
    EXPECT_NE(b, a);
    EXPECT_EQ(b->getWidth(), 8);
}

TEST_F(Targets, ReleasedTargetsAndFencesAreDeletedAtTheEndOfTheScene)
{
    auto t = target(1);
    // The bind builds the target, so that there is a framebuffer to delete; the back buffer is
    // then bound so that t is not current when it is released.
    rasterizer->setRenderTarget(t);
    rasterizer->bindBackBuffer();
    size_t live = rasterizer->liveRenderTargets();
    ky::Ref<Texture> kept = t->getColorTexture(0);
    Hook<&GLEntryPoints::glDeleteFramebuffers> framebuffers(gl());
    Hook<&GLEntryPoints::glDeleteSync> syncs(gl());
    t = nullptr;
    // The count drops at once while the GL name waits for endScene, even though the release
    // happens on the GL thread.
    EXPECT_EQ(rasterizer->liveRenderTargets(), live - 1);
    EXPECT_EQ(framebuffers.calls(), 0);
    ky::Ref<Fence> fence = rasterizer->createFence();
    // The last reference goes on a thread without a GL context, where glDeleteSync cannot be
    // called, so the deletion has to wait for the GL thread.
    std::thread drop([&] { fence = nullptr; });
    drop.join();
    EXPECT_EQ(syncs.calls(), 0);
    rasterizer->endScene();
    EXPECT_EQ(framebuffers.calls(), 1);
    EXPECT_EQ(syncs.calls(), 1);
    EXPECT_NE(kept->nativeHandle(), 0u);  // an attachment someone holds lives on
    ky::Ref<Fence> here = rasterizer->createFence();
    here = nullptr;  // on the GL thread: at once
    EXPECT_EQ(syncs.calls(), 2);
}

TEST_F(Targets, AFramePresentedReachesTheWindow)
{
    // The old rasterizer goes before the new one starts, and what belonged to it cannot be used
    // further, so the program is created afresh.
    rasterizer.reset();
    start(true);  // the gamma-correct pipeline, as the program runs
    files.place("t.vs", gltest::kTriangleVs);
    files.place("c.ps", gltest::kColorPs);
    auto program = rasterizer->createShaderProgram(rasterizer->createVertexShader(files.fs(), "t.vs"),
                                                   rasterizer->createPixelShader(files.fs(), "c.ps"));
    ASSERT_TRUE(program);
    rasterizer->bindBackBuffer();
    clearTo(0, 0, 0);
    drawTriangle(*program, 0.5f, 1, 0, 1);
    // Nothing reaches the window before present.
    gl().glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl().glClearColor(0, 0, 0, 1);
    // A clear obeys the scissor rectangle; left on, it could keep part of the window uncleared and
    // leave unknown pixels there.
    gl().glDisable(GL_SCISSOR_TEST);
    gl().glClear(GL_COLOR_BUFFER_BIT);
    rasterizer->bindBackBuffer();
    rasterizer->getPresenter().present();
    Px px = pixel(4, 4);  // the window's framebuffer is GL's now
    // Left unencoded, 0.5 would read 128; encoded a second time on its way to the window, it would
    // read about 223.
    EXPECT_EQ(px[0], 187);  // 0.5 encoded once, in the sRGB back buffer (llvmpipe: 187)
    EXPECT_EQ(px[1], 255);
    EXPECT_EQ(px[2], 0);
    // Swapped only after the pixel is read, since the contents of the back buffer are undefined
    // after a swap.
    SDL_GL_SwapWindow(window);
}

}  // namespace
}  // namespace vorl::ras

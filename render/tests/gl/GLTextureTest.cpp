// Textures on Mesa: every format uploads and reads back, the chain rule
// between the caller's levels (halved rounding up) and GL's (rounding down),
// rectangle updates staged and direct, memory accounting, deletion at the
// end of the scene, and pixels staged by a loader thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vorl/render/TextureFormat.h"
#include "render/gl/GLTexture.h"
#include "GLTestUtil.h"
#include "vorl/tests/LogCapture.h"

namespace vorl::ras {
namespace {

using gltest::GLFixture;
using gltest::Hook;
using gltest::ShaderFiles;
using Px = std::array<uint8_t, 4>;

// Follows pixels from the caller into GL and back. Before a texture's first bind its pixels wait
// in a staged copy, and binding creates the GL texture and uploads them; readLevel forces that
// step and fetches what GL then holds. Tests that need direct updates therefore read a level
// first, and only then hook the upload call. Releasing a texture gives up its accounted memory at
// once, while the GL object lasts until endScene.
class Textures : public GLFixture {
protected:
    GLTexture* gltex(const ky::Ref<Texture>& t) { return static_cast<GLTexture*>(t.get()); }

    // Binds on unit 0 (creating and uploading), then reads the level back as GL holds it.
    std::vector<uint8_t> readLevel(const ky::Ref<Texture>& t, int32_t level, int32_t face = 0)
    {
        // The cast holds for textures made by this rasterizer, which are all GLTexture objects.
        GLTexture* g = gltex(t);
        rasterizer->setTexture(0, g, true);
        // The read calls below work on whatever the active unit has bound, so unit and binding are
        // set here explicitly instead of relying on the state setTexture leaves.
        gl().glActiveTexture(GL_TEXTURE0);
        gl().glBindTexture(g->target(), GLuint(g->nativeHandle()));
        const TextureFormatInfo& info = textureFormatInfo(g->format());
        // These are GL's sizes, rounded down, and not the caller's, so the buffer is exactly as
        // large as what GL writes.
        int32_t w = g->levelWidth(level), h = g->levelHeight(level);
        std::vector<uint8_t> out(size_t(textureLevelSize(info, w, h)));
        // The six cube faces have consecutive enum values, so the face is a plain offset. For a 2D
        // texture it is ignored.
        GLenum target = g->isCube() ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : GLenum(GL_TEXTURE_2D);
        // With the default alignment of 4, a 5-byte row would take up 8 bytes, and a 5 × 3 level
        // would write 21 bytes into a buffer of 15.
        gl().glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (g->glFormat().compressed)
            gl().glGetCompressedTexImage(target, level, out.data());
        else
            gl().glGetTexImage(target, level, g->glFormat().format, g->glFormat().type, out.data());
        // Back to GL's default, so later reads are not affected.
        gl().glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return out;
    }

    // Neighbouring bytes always differ, and values repeat only after 256 bytes, so shifted or
    // swapped data shows up. Seed 3 gives 3, 10, 17 and so on, wrapping at 256.
    static std::vector<uint8_t> pattern(size_t n, uint8_t seed)
    {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i)
            v[i] = uint8_t(seed + i * 7);
        return v;
    }
};

TEST_F(Textures, EveryFormatUploadsAndReadsBackItsBytes)
{
    // Depth values read back exactly only where GL keeps them whole; 16F and
    // float values are chosen from bytes that are finite numbers.
    const int32_t formats[] = {TF_A8R8G8B8, TF_X8R8G8B8, TF_A8B8G8R8, TF_R8,     TF_R8G8,    TF_R16F,  TF_RG16F,
                               TF_RGBA16F,  TF_R32F,     TF_RG32F,    TF_RGBA32F, TF_R8I,    TF_R8UI,  TF_R16I,
                               TF_R16UI,    TF_RG8I,     TF_RG8UI,    TF_RG16I,   TF_RG16UI, TF_R32I,  TF_R32UI,
                               TF_D16,      TF_DXT1,     TF_DXT3,     TF_DXT5};
    for (int32_t format : formats) {
        SCOPED_TRACE(textureFormatInfo(format).name);
        const TextureFormatInfo& info = textureFormatInfo(format);
        const int w = 5, h = 3;  // odd sizes: rows not a multiple of four bytes
        // The size function covers plain and block formats: 5 × 3 in TF_R8 is 15 bytes, while in
        // TF_DXT1 it is two blocks, 16 bytes. Seeding with the format gives different formats
        // different bytes.
        std::vector<uint8_t> bytes = pattern(size_t(textureLevelSize(info, w, h)), uint8_t(format));
        if (format == TF_R16F || format == TF_RG16F || format == TF_RGBA16F)
            for (size_t i = 1; i < bytes.size(); i += 2)
                bytes[i] = 0x3C;  // 1.0 to 2.0: finite halves
        // Every fourth byte is the top one of a little-endian float. With 0x3F there, the value
        // lies between 0.5 and 2.0, so no infinity or NaN can arise whose bits a conversion might
        // change.
        if (format == TF_R32F || format == TF_RG32F || format == TF_RGBA32F)
            for (size_t i = 3; i < bytes.size(); i += 4)
                bytes[i] = 0x3F;
        auto texture = rasterizer->createTexture2D(format, w, h, 1, 0, false, 0);
        texture->setBits(0, bytes.data(), 0, 0);
        std::vector<uint8_t> back = readLevel(texture, 0);
        // What GL returns for the missing channel is not the caller's byte, so it is cleared on
        // both sides and only the colours are compared.
        if (format == TF_X8R8G8B8)  // no alpha kept
            for (size_t i = 3; i < bytes.size(); i += 4)
                bytes[i] = back[i] = 0;
        EXPECT_EQ(back, bytes);
    }
}

TEST_F(Textures, SetBitsReadsGLsLevelsOutOfTheCallersChain)
{
    // 300 × 200: the caller's widths 300, 150, 75, 38, 19, 10, 5, 3, 2 against
    // GL's 300, 150, 75, 37, 18, 9, 4, 2, 1.
    auto texture = rasterizer->createTexture2D(TF_R8, 300, 200, 9, 0, false, 0);
    GLTexture* g = gltex(texture);
    std::vector<std::vector<uint8_t>> caller;
    for (int l = 0; l < 9; ++l) {
        // Division by a power of two, rounding up. At level 3 the width is (300 + 7) >> 3 = 38,
        // where GL has 300 >> 3 = 37.
        int cw = (300 + (1 << l) - 1) >> l, ch = (200 + (1 << l) - 1) >> l;
        std::vector<uint8_t> level(size_t(cw * ch));
        // The value depends on level, column and row, so a wrong row length is caught. At level 3,
        // row 1 starts at byte 38 with 93 + 5 = 98; stepping by GL's 37 would find 93 + 111 = 204
        // instead.
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
                level[size_t(y * cw + x)] = uint8_t(l * 31 + x * 3 + y * 5);
        texture->setBits(l, level.data(), 0, 0);
        caller.push_back(std::move(level));
    }
    // Written out by hand, so the sizes are checked against fixed numbers and not against the same
    // formula.
    const int glWidths[] = {300, 150, 75, 37, 18, 9, 4, 2, 1};
    const int glHeights[] = {200, 100, 50, 25, 12, 6, 3, 1, 1};
    for (int l = 0; l < 9; ++l) {
        SCOPED_TRACE(l);
        EXPECT_EQ(g->levelWidth(l), glWidths[l]);
        EXPECT_EQ(g->levelHeight(l), glHeights[l]);
        std::vector<uint8_t> back = readLevel(texture, l);
        int cw = (300 + (1 << l) - 1) >> l;
        std::vector<uint8_t> expected;
        // The expected level is the top-left part of the caller's: rows are stepped by the
        // caller's width, and the surplus last column or row is left out.
        for (int y = 0; y < glHeights[l]; ++y)
            for (int x = 0; x < glWidths[l]; ++x)
                expected.push_back(caller[size_t(l)][size_t(y * cw + x)]);
        EXPECT_EQ(back, expected);
    }
    // 9 × 9 DXT1: the caller's 9, 5, 3, 2 against GL's 9, 4, 2, 1; GL's level 1
    // is one block, the caller's block (0, 0) of its 2 × 2.
    auto dxt = rasterizer->createTexture2D(TF_DXT1, 9, 9, 4, 0, false, 0);
    // Blocks per side, from pixels divided by 4 and rounded up: 9 gives 3, 5 gives 2, 3 and 2 give
    // 1. At 8 bytes a block the levels take 72, 32, 8 and 8 bytes.
    const int callerBlocks[] = {3, 2, 1, 1};
    std::vector<std::vector<uint8_t>> levels;
    for (int l = 0; l < 4; ++l) {
        int b = callerBlocks[l];
        levels.push_back(pattern(size_t(b * b * 8), uint8_t(40 * l)));
        dxt->setBits(l, levels.back().data(), 0, 0);
    }
    EXPECT_EQ(readLevel(dxt, 0), levels[0]);
    EXPECT_EQ(readLevel(dxt, 1), std::vector<uint8_t>(levels[1].begin(), levels[1].begin() + 8));
    EXPECT_EQ(readLevel(dxt, 2), levels[2]);
    EXPECT_EQ(readLevel(dxt, 3), levels[3]);
    // DXT1 6 × 6: two rows of two 8-byte blocks.
    auto six = rasterizer->createTexture2D(TF_DXT1, 6, 6, 1, 0, false, 0);
    EXPECT_EQ(gltex(six)->memorySize(), 32);
}

TEST_F(Textures, RectangleUpdatesStageBeforeTheFirstBindAndGoToGLAfter)
{
    test::LogCapture log;
    auto texture = rasterizer->createTexture2D(TF_R8, 3, 2, 1, 0, false, 0);
    const uint8_t a[2] = {9, 8};
    // Column 1 of row 1 in a level 3 wide is byte 1 × 3 + 1 = 4, so the two values land in bytes 4
    // and 5 and the rest stays zero.
    texture->updateBits(0, 1, 1, 2, 1, a, 0);  // staged over zeros
    EXPECT_EQ(readLevel(texture, 0), (std::vector<uint8_t>{0, 0, 0, 0, 9, 8}));
    // Hooked after the read above has uploaded the staged copy, so only direct updates count.
    Hook<&GLEntryPoints::glTexSubImage2D> sub(gl());
    const uint8_t b[4] = {1, 2, 3, 4};
    // Direct, with a source row of 3 pixels of which 2 are written; bound on
    // unit 0 first even though the cache's unit 0 holds it already.
    rasterizer->setTexture(0, nullptr, true);
    texture->updateBits(0, 0, 0, 2, 1, 3, b, 0);
    EXPECT_EQ(sub.calls(), 1);
    EXPECT_EQ(readLevel(texture, 0), (std::vector<uint8_t>{1, 2, 0, 0, 9, 8}));
    sub.reset();
    struct Bad {
        int x, y, w, h;
    };
    // In order: a negative column, a width of 4 in a level of 3, a right edge at 2 + 2 = 4, a
    // negative width, and a row below the level. None may reach GL.
    for (Bad r : {Bad{-1, 0, 1, 1}, Bad{0, 0, 4, 1}, Bad{2, 1, 2, 1}, Bad{0, 0, -1, 1}, Bad{0, 3, 1, 1}})
        texture->updateBits(0, r.x, r.y, r.w, r.h, b, 0);
    EXPECT_EQ(sub.calls(), 0);
    EXPECT_TRUE(log.contains("GLTexture::updateBits(): Invalid write (-1,0 +1x1 to mip size 3x2), ignoring."));
    EXPECT_TRUE(log.contains("GLTexture::updateBits(): Invalid write (0,0 +4x1 to mip size 3x2), ignoring."));
    // Off the GL thread with nothing staged for the level: refused, not
    // staged over a level GL already holds.
    std::thread loader([&] { texture->updateBits(0, 0, 0, 1, 1, b, 0); });
    // Joined before the log and the level are read, so the two threads never touch them together.
    loader.join();
    EXPECT_TRUE(log.contains("GLTexture::updateBits(): no staged copy of level 0 off the GL thread, ignoring."));
    EXPECT_EQ(readLevel(texture, 0), (std::vector<uint8_t>{1, 2, 0, 0, 9, 8}));
    // Compressed rectangles must lie on block bounds.
    auto dxt = rasterizer->createTexture2D(TF_DXT1, 8, 8, 1, 0, false, 0);
    std::vector<uint8_t> zero(32, 0);
    dxt->setBits(0, zero.data(), 0, 0);
    // Read only for its effect: it binds and uploads, so the updates below go straight to GL and
    // the hook can see them.
    readLevel(dxt, 0);
    Hook<&GLEntryPoints::glCompressedTexSubImage2D> csub(gl());
    std::vector<uint8_t> block = pattern(8, 3);
    // Column 2 is inside a block, so the update is dropped without a GL call.
    dxt->updateBits(0, 2, 0, 4, 4, block.data(), 0);
    EXPECT_EQ(csub.calls(), 0);
    dxt->updateBits(0, 4, 4, 4, 4, block.data(), 0);
    EXPECT_EQ(csub.calls(), 1);
    std::vector<uint8_t> expected = zero;
    // The rectangle at (4, 4) is the last of 2 × 2 blocks, number 3 in row order, and 3 × 8 = 24
    // is its first byte.
    std::copy(block.begin(), block.end(), expected.begin() + 24);
    EXPECT_EQ(readLevel(dxt, 0), expected);
}

TEST_F(Textures, MipmapsAndAddressModesReachWhatShadersSample)
{
    // A 2 × 1 texture, red then green, sampled past its right edge.
    const char ps[] = R"(#version 330 core
uniform sampler2D u_Image;
uniform float u_Lod;
out vec4 o;
void main() { o = textureLod(u_Image, vec2(1.25, 0.5), u_Lod); }
)";
    ShaderFiles files;
    files.place("m.vs", gltest::kTriangleVs);
    files.place("m.ps", ps);
    auto program = rasterizer->createShaderProgram(rasterizer->createVertexShader(files.fs(), "m.vs"),
                                                   rasterizer->createPixelShader(files.fs(), "m.ps"));
    ASSERT_TRUE(program);
    auto texture = rasterizer->createTexture2D(TF_A8R8G8B8, 2, 1, 2, 0, false, 0);
    const uint8_t level0[8] = {255, 0, 0, 255, 0, 255, 0, 255};
    texture->setBits(0, level0, 0, 0);
    // Level 1 never gets pixels from the caller, so whatever the last samples read there was
    // generated from level 0.
    texture->generateMipmaps();
    int32_t image = rasterizer->getShaderParameterRegistry().getIndex("Image");
    program->getTextureBlock()->setTexture(image, texture.get());
    // The shader samples one fixed point for the whole window, so any pixel will do. The level is
    // chosen by u_Lod and not by the size of the triangle.
    auto sample = [&](float lod) {
        clearTo(0, 0, 0);
        setParameter(*program, "Lod", lod);
        rasterizer->setShaderProgram(program.get());
        rasterizer->drawPrimitive(PrimitiveTriangles, 0, 1);
        return pixel(2, 2);
    };
    EXPECT_EQ(sample(0), (Px{255, 0, 0, 255}));  // repeat: u 1.25 is u 0.25, red
    texture->setAddressMode(1, 1);
    rasterizer->setTexture(RasterizerImpl::kTextureUnits - 1, texture.get(), true);  // re-sent with its modes
    EXPECT_EQ(sample(0), (Px{0, 255, 0, 255}));  // clamped to the green edge
    Px averaged = sample(1);                        // the generated 1 × 1 level
    // The average of 255 and 0 is 127.5, which may round either way, hence the tolerance of 1.
    EXPECT_NEAR(averaged[0], 128, 1);
    EXPECT_NEAR(averaged[1], 128, 1);
}

TEST_F(Textures, MemoryIsAccountedByCategoryAndKind)
{
    // Taken as a reference, so each check below sees the current totals.
    auto& tracker = rasterizer->memoryTracker();
    auto plain = rasterizer->createTexture2D(TF_A8R8G8B8, 4, 4, 3, 7, false, MemoryUI);
    // Levels of 4 × 4, 2 × 2 and 1 × 1 at four bytes a pixel. The whole chain counts from
    // creation, before any pixels are set or the texture is bound.
    EXPECT_EQ(tracker.total(memoryKey(MemoryUI, MemoryTexture2D)), 64 + 16 + 4);
    auto cube = rasterizer->createTextureCube(TF_R8, 2, 2, 1, 7, false, MemoryUI);
    // Four bytes a face, times six faces.
    EXPECT_EQ(tracker.total(memoryKey(MemoryUI, MemoryCubemap)), 4 * 6);
    EXPECT_TRUE(gltex(cube)->isCube());
    auto dxt = rasterizer->createTexture2D(TF_DXT5, 8, 4, 1, 7, false, MemoryUI);
    // 8 × 4 is two blocks of 16 bytes. Compressed textures have their own kind, so this does not
    // add to the plain 2D total.
    EXPECT_EQ(tracker.total(memoryKey(MemoryUI, MemoryCompressedTexture2D)), 32);
    // Changing the key moves the bytes: they leave the old total and join the new one, so nothing
    // is counted twice.
    dxt->setMemoryCategory(memoryKey(MemoryDebug, MemoryCompressedTexture2D));
    EXPECT_EQ(tracker.total(memoryKey(MemoryUI, MemoryCompressedTexture2D)), 0);
    EXPECT_EQ(tracker.total(memoryKey(MemoryDebug, MemoryCompressedTexture2D)), 32);
    // Released: no longer counted, though deleted only at the end of the scene.
    plain = nullptr;
    EXPECT_EQ(tracker.total(memoryKey(MemoryUI, MemoryTexture2D)), 0);
    // A wrapped native texture is neither counted nor deleted.
    auto wrapped = rasterizer->wrapNativeTexture(12345);
    EXPECT_EQ(wrapped->nativeHandle(), 12345u);
    // Sizes below one pixel are refused.
    test::LogCapture log;
    // Zero and negative sizes both give null, and the log names the refused size.
    EXPECT_FALSE(rasterizer->createTexture2D(TF_R8, 0, 4, 1, 7, false, 0));
    EXPECT_FALSE(rasterizer->createTextureCube(TF_R8, 4, -1, 1, 7, false, 0));
    EXPECT_TRUE(log.contains("createTexture2D: size 0x4 with 1 levels refused"));
}

TEST_F(Textures, AReleasedTextureIsDeletedAtTheEndOfTheSceneAndLeavesNoUnitNamingIt)
{
    auto texture = rasterizer->createTexture2D(TF_R8, 2, 2, 1, 0, false, 0);
    // Kept to compare addresses after the reference is gone. The object itself lasts until
    // endScene, and after that the pointer must not be followed.
    GLTexture* raw = gltex(texture);
    rasterizer->setTexture(3, raw, true);
    rasterizer->setTexture(7, raw, true);
    GLuint name = GLuint(raw->nativeHandle());
    // The bind above created the GL texture. Without a name there would be nothing to delete, and
    // the count below would prove nothing.
    ASSERT_NE(name, 0u);
    Hook<&GLEntryPoints::glDeleteTextures> deletes(gl());
    texture = nullptr;
    // Dropping the last reference makes no GL call yet, and the units may go on naming the texture
    // because it still exists.
    EXPECT_EQ(deletes.calls(), 0);
    EXPECT_EQ(rasterizer->textureUnit(3).object, static_cast<Texture*>(raw));
    rasterizer->endScene();
    EXPECT_EQ(deletes.calls(), 1);
    // Every unit that named the texture must be cleared. A new texture could get the same address,
    // and a unit still holding it would look as if the new one were already bound.
    EXPECT_EQ(rasterizer->textureUnit(3).object, nullptr);
    EXPECT_EQ(rasterizer->textureUnit(7).object, nullptr);
    // Bit 3 stands for unit 3: the unit is marked so that its binding is sent again.
    EXPECT_TRUE(rasterizer->dirtyUnitMask() & (1ull << 3));
    // A new texture, wherever it lands, is bound anew.
    auto next = rasterizer->createTexture2D(TF_R8, 2, 2, 1, 0, false, 0);
    rasterizer->setTexture(3, next.get(), false);
    EXPECT_EQ(rasterizer->textureUnit(3).object, static_cast<Texture*>(next.get()));
}

TEST_F(Textures, ATextureOutlivingTheRasterizerIsDetached)
{
    auto texture = rasterizer->createTexture2D(TF_R8, 2, 2, 1, 0, false, 0);
    const uint8_t px[4] = {1, 2, 3, 4};
    texture->setBits(0, px, 0, 0);
    rasterizer->setTexture(0, texture.get(), true);
    // The texture is still referenced here and bound on unit 0, so the rasterizer has to cut its
    // ties to an object it does not outlive.
    rasterizer.reset();
    EXPECT_EQ(texture->factory(), nullptr);
    // The native handle reads as 0, so no caller can go on using a GL name that no longer belongs
    // to the texture.
    EXPECT_EQ(texture->nativeHandle(), 0u);
    texture->setBits(0, px, 0, 0);  // ignored
    texture = nullptr;              // deleted at once, no GL call
}

TEST_F(Textures, PixelsStagedByALoaderThreadReachTheNextDraw)
{
    const char ps[] = R"(#version 330 core
uniform sampler2D u_Image;
out vec4 o;
void main() { o = texture(u_Image, vec2(0.5)); }
)";
    ShaderFiles files;
    files.place("t.vs", gltest::kTriangleVs);
    files.place("t.ps", ps);
    auto program = rasterizer->createShaderProgram(rasterizer->createVertexShader(files.fs(), "t.vs"),
                                                   rasterizer->createPixelShader(files.fs(), "t.ps"));
    ASSERT_TRUE(program);
    int32_t image = rasterizer->getShaderParameterRegistry().getIndex("Image");
    // Each frame makes a new texture with its own red value, from 0 to 200 in steps of 40, so a
    // binding left over from an earlier frame would show as a wrong colour.
    for (int frame = 0; frame < 6; ++frame) {
        ky::Ref<Texture> texture;
        std::thread loader([&] {
            // Creation and setBits both run on a thread without the GL context, so they can only
            // stage. The GL texture is made on the main thread when the draw needs it.
            texture = rasterizer->createTexture2D(TF_A8R8G8B8, 1, 1, 1, 0, false, MemoryPngTexture);
            const uint8_t px[4] = {uint8_t(frame * 40), 255, 0, 255};
            texture->setBits(0, px, 0, 0);
        });
        // The join makes the loader's writes visible to this thread, including the assignment to
        // texture, so no lock is needed.
        loader.join();
        program->getTextureBlock()->setTexture(image, texture.get());
        clearTo(0, 0, 0);
        rasterizer->setShaderProgram(program.get());
        rasterizer->drawPrimitive(PrimitiveTriangles, 0, 1);
        EXPECT_EQ(pixel(1, 1), (Px{uint8_t(frame * 40), 255, 0, 255})) << frame;
        // The same texture changed by the loader while it stays bound.
        std::thread again([&] {
            const uint8_t px[4] = {0, 0, 255, 255};
            texture->setBits(0, px, 0, 0);
        });
        // Neither the program nor the texture block is set again after this, so the next draw has
        // to notice by itself that a bound texture has new staged pixels.
        again.join();
        clearTo(0, 0, 0);
        rasterizer->drawPrimitive(PrimitiveTriangles, 0, 1);
        EXPECT_EQ(pixel(1, 1), (Px{0, 0, 255, 255})) << frame;
        // The reference is dropped on a thread that cannot call GL, so the deletion has to wait
        // for endScene on the main thread.
        std::thread drop([&] { texture = nullptr; });
        drop.join();
        rasterizer->endScene();
    }
}

}  // namespace
}  // namespace vorl::ras

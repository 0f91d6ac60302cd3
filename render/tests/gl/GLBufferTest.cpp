// Vertex, index and texture buffers on Mesa: the reuse pools and their
// accounting, ageing and deletion at the end of the scene, indexed draws and
// their counters, calls off the GL thread, texture buffers of each kind read
// back through a shader, and buffers that outlive the rasterizer.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "vorl/render/TextureFormat.h"
#include "vorl/render/VertexFormat.h"
#include "render/gl/GLBuffers.h"
#include "GLTestUtil.h"
#include "vorl/tests/LogCapture.h"

namespace vorl::ras {
namespace {

using gltest::GLFixture;
using gltest::Hook;
using gltest::Options;
using gltest::ShaderFiles;
using Px = std::array<uint8_t, 4>;

// Buffers are created through the fixture's rasterizer, filled, released or drawn, and judged by
// the memory tracker's totals, hooked GL entry points, captured log lines, and bytes or pixels
// read back from GL. Setting the last reference to nullptr starts the release path; endScene()
// then runs ageing and deletion. Vertex contents come back through glBytes(), while texture
// buffers are read by a second fixture whose shader turns element x into pixel x. A hook counts a
// call and still lets it reach GL, so drawing works under it.
class Buffers : public GLFixture {
protected:
    // The bytes GL holds for the buffer (uploading it first).
    std::vector<uint8_t> glBytes(VertexBuffer* buffer, int64_t size)
    {
        auto* b = static_cast<GLVertexBuffer*>(buffer);
        // glGetBufferSubData reads whatever is bound to GL_ARRAY_BUFFER, so this counts on
        // upload() leaving the buffer bound there. Without the upload, bytes still staged on the
        // CPU would have no GL storage to be read from.
        b->upload();
        std::vector<uint8_t> out(static_cast<size_t>(size));
        gl().glGetBufferSubData(GL_ARRAY_BUFFER, 0, size, out.data());
        return out;
    }
};

TEST_F(Buffers, AReleasedSmallBufferIsPooledAndTakenByTheNextRequestOfItsSize)
{
    auto& tracker = rasterizer->memoryTracker();
    const int64_t size = 64 * 1024;
    std::vector<uint8_t> data(static_cast<size_t>(size));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 13);
    auto first = rasterizer->createVertexBuffer(size, UsageDynamic, MemoryParticles);
    VertexBuffer* raw = first.get();
    // data holds exactly size bytes, so the clamp has to come before the copy: the extra 100 lie
    // past the vector's end.
    first->setData(data.data(), size + 100);  // only the buffer's bytes are taken
    EXPECT_EQ(glBytes(raw, size), data);
    EXPECT_EQ(tracker.total(memoryKey(MemoryParticles, MemoryVertexBuffer)), size);
    // The release moves the bytes from the particles' key to the trash key rather than dropping
    // them, since the pooled buffer still takes up its 65536 bytes.
    first = nullptr;
    EXPECT_EQ(tracker.total(memoryKey(MemoryParticles, MemoryVertexBuffer)), 0);
    EXPECT_EQ(tracker.total(memoryKey(MemoryTrash, MemoryVertexBuffer)), size);
    EXPECT_EQ(rasterizer->pooledBuffers(MemoryVertexBuffer), 1u);
    // Size and usage match the pooled buffer but the memory category differs, so the category
    // plays no part in the match. The bytes leave trash for the new owner's key.
    auto second = rasterizer->createVertexBuffer(size, UsageDynamic, MemoryUI);
    EXPECT_EQ(second.get(), raw);
    EXPECT_EQ(tracker.total(memoryKey(MemoryTrash, MemoryVertexBuffer)), 0);
    EXPECT_EQ(tracker.total(memoryKey(MemoryUI, MemoryVertexBuffer)), size);
    EXPECT_EQ(glBytes(second.get(), size), data);  // its old contents
    EXPECT_EQ(rasterizer->pooledBuffers(MemoryVertexBuffer), 0u);
}

TEST_F(Buffers, PoolLimitsStreamsAndAgeing)
{
    Hook<&GLEntryPoints::glDeleteBuffers> deletes(gl());
    // A buffer without GL storage has no GL name to delete, so both are uploaded before their
    // release; otherwise the glDeleteBuffers counts below would not move.
    auto upload = [&](const ky::Ref<VertexBuffer>& b) { static_cast<GLVertexBuffer*>(b.get())->upload(); };
    auto atLimit = rasterizer->createVertexBuffer(kPooledBufferLimit, UsageStatic, 0);
    auto over = rasterizer->createVertexBuffer(kPooledBufferLimit + 1, UsageStatic, 0);
    upload(atLimit);
    upload(over);
    atLimit = nullptr;
    over = nullptr;
    // A buffer of exactly the limit can still be pooled; one byte more cannot, and that buffer
    // waits for endScene() outside the pool.
    EXPECT_EQ(rasterizer->pooledBuffers(MemoryVertexBuffer), 1u);
    rasterizer->endScene();  // the one over the limit goes now
    EXPECT_EQ(deletes.calls(), 1);
    rasterizer->endScene();
    rasterizer->endScene();
    EXPECT_EQ(rasterizer->pooledBuffers(MemoryVertexBuffer), 1u);
    rasterizer->endScene();  // the fourth since its release
    EXPECT_EQ(rasterizer->pooledBuffers(MemoryVertexBuffer), 0u);
    EXPECT_EQ(deletes.calls(), 2);
    for (const auto& [label, bytes] : rasterizer->memoryTracker().report())
        EXPECT_EQ(label.find("Vertex Buffer"), std::string::npos) << label;

    // Streams never take from the pool, but their own releases feed it.
    auto plain = rasterizer->createVertexBuffer(4096, UsageStatic, 0);
    VertexBuffer* plainRaw = plain.get();
    plain = nullptr;
    auto stream = rasterizer->createVertexBuffer(4096, UsageStream, 0);
    EXPECT_NE(stream.get(), plainRaw);
    VertexBuffer* streamRaw = stream.get();
    stream = nullptr;
    auto a = rasterizer->createVertexBuffer(4096, UsageStatic, 0);
    auto b = rasterizer->createVertexBuffer(4096, UsageStatic, 0);
    EXPECT_TRUE((a.get() == plainRaw && b.get() == streamRaw) || (a.get() == streamRaw && b.get() == plainRaw));
    // Index buffers keep a pool of their own and take the new format.
    auto index = rasterizer->createIndexBuffer(IF_UInt16, 600, UsageStatic, 0);
    IndexBuffer* indexRaw = index.get();
    index = nullptr;
    EXPECT_FALSE(rasterizer->createVertexBuffer(600, UsageStatic, 0).get() == static_cast<void*>(indexRaw));
    // Sizes are in bytes and the match goes by them: the same 600 bytes had room for 300 indices
    // of 16 bits and now for 150 of 32.
    auto again = rasterizer->createIndexBuffer(IF_UInt32, 600, UsageStatic, 0);
    EXPECT_EQ(again.get(), indexRaw);
    EXPECT_EQ(static_cast<GLIndexBuffer*>(again.get())->format(), IF_UInt32);
}

TEST_F(Buffers, IndexedDrawsUseTheBoundBufferAndCountTheirPrimitives)
{
    ShaderFiles files;
    auto program = triangleProgram(files);
    ASSERT_TRUE(program);
    // With all indices zero a triangle has no area, so of the ten drawn from index 6 on just the
    // first, 0 1 2, colours pixels. Start 6 plus 30 indices ends exactly at 36, the buffer's size.
    std::vector<uint16_t> indices(36, 0);
    indices[6] = 0;
    indices[7] = 1;
    indices[8] = 2;
    auto ib = rasterizer->createIndexBuffer(IF_UInt16, int64_t(indices.size() * 2), UsageStatic, 0);
    ib->setData(indices.data(), int64_t(indices.size() * 2));
    rasterizer->setIndexBuffer(ib);
    clearTo(0, 0, 0);
    rasterizer->setShaderProgram(program.get());
    setParameter(*program, "Color", 0, 1, 1, 1);
    counter("tris");
    std::vector<std::pair<GLsizei, intptr_t>> draws;
    {
        // While an element buffer is bound, GL takes the pointer argument as a byte offset into
        // it, hence the cast to an integer: index 6 at two bytes each is offset 12, and 10
        // triangles are 30 indices.
        Hook<&GLEntryPoints::glDrawElements> elements(gl(), [&](GLenum, GLsizei n, GLenum type, const void* at) {
            EXPECT_EQ(type, GLenum(GL_UNSIGNED_SHORT));
            draws.emplace_back(n, reinterpret_cast<intptr_t>(at));
        });
        Hook<&GLEntryPoints::glDrawElementsInstanced> instanced(
            gl(), [&](GLenum, GLsizei n, GLenum, const void* at, GLsizei count) {
                EXPECT_EQ(count, 5);
                draws.emplace_back(n, reinterpret_cast<intptr_t>(at));
            });
        rasterizer->drawIndexedPrimitive(PrimitiveTriangles, 0, 0, 3, 6, 10);
        rasterizer->drawIndexedPrimitiveInstanced(PrimitiveTriangles, 0, 0, 3, 6, 10, 5);
    }
    EXPECT_EQ(draws, (std::vector<std::pair<GLsizei, intptr_t>>{{30, 12}, {30, 12}}));
    profiler.endFrame();
    std::map<std::string, int64_t> totals;
    for (const auto& [name, amount] : profiler.lastFrame()->counters)
        totals[name] += amount;
    // The plain draw adds 10 triangles and the instanced one 10 × 5 = 50. The instanced draw goes
    // under the batch counters, with its 5 instances in the batch total, and not under "draw
    // indexed prim".
    EXPECT_EQ(totals["tris"], 60);
    EXPECT_EQ(totals["draw indexed prim"], 1);
    EXPECT_EQ(totals["draw indexed batches"], 1);
    EXPECT_EQ(totals["draw indexed batch total"], 5);
    EXPECT_EQ(pixel(5, 5), (Px{0, 255, 255, 255}));
    // A plain draw unbinds the element buffer but keeps the bound one.
    {
        Hook<&GLEntryPoints::glBindBuffer> binds(gl(), [&](GLenum target, GLuint name) {
            EXPECT_EQ(target, GLenum(GL_ELEMENT_ARRAY_BUFFER));
            EXPECT_EQ(name, 0u);
        });
        rasterizer->drawPrimitive(PrimitiveTriangles, 0, 1);
        EXPECT_EQ(binds.calls(), 1);
    }
    EXPECT_EQ(rasterizer->boundIndexBuffer(), static_cast<GLIndexBuffer*>(ib.get()));
    // 32-bit indices, and a buffer drawn before it had data.
    std::vector<uint32_t> wide = {2, 1, 0, 0, 1, 2};
    auto ib32 = rasterizer->createIndexBuffer(IF_UInt32, 24, UsageStatic, 0);
    ib32->setData(wide.data(), 24);
    rasterizer->setIndexBuffer(ib32);
    clearTo(0, 0, 0);
    setParameter(*program, "Color", 1, 1, 0, 1);
    // Starts at index 3, byte offset 12, and reads 0 1 2. The three indices before it wind the
    // other way round, so reading from the buffer's start would give the opposite face.
    rasterizer->drawIndexedPrimitive(PrimitiveTriangles, 0, 0, 3, 3, 1);
    EXPECT_EQ(pixel(5, 5), (Px{255, 255, 0, 255}));
    auto empty = rasterizer->createIndexBuffer(IF_UInt16, 6, UsageStatic, 0);
    rasterizer->setIndexBuffer(empty);
    rasterizer->drawIndexedPrimitive(PrimitiveTriangles, 0, 0, 3, 0, 1);
    test::LogCapture log;
    rasterizer->setIndexBuffer(nullptr);
    rasterizer->drawIndexedPrimitive(PrimitiveTriangles, 0, 0, 3, 0, 1);
    EXPECT_TRUE(log.contains("indexed draw without an index buffer, skipped"));
}

TEST_F(Buffers, CallsOffTheGLThreadStageOrAreRefused)
{
    test::LogCapture log;
    auto buffer = rasterizer->createVertexBuffer(16, UsageDynamic, 0);
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Until the first upload the bytes are staged on the CPU, which is why another thread may fill
    // them and patch a range. map() is refused there even then.
    std::thread loader([&] {
        buffer->setData(bytes, 16);
        buffer->updateRange(4, 2, bytes + 10);  // staged: no GL storage yet
        EXPECT_EQ(buffer->map(), nullptr);
    });
    loader.join();
    EXPECT_TRUE(log.contains("GLVertexBuffer::map off the GL thread, refused"));
    std::vector<uint8_t> expected(bytes, bytes + 16);
    expected[4] = 11;
    expected[5] = 12;
    // glBytes() uploads on this thread, which gives the buffer GL storage and so changes what the
    // next thread is allowed to do.
    EXPECT_EQ(glBytes(buffer.get(), 16), expected);
    std::thread late([&] { buffer->updateRange(0, 1, bytes); });  // GL storage now: refused
    late.join();
    EXPECT_TRUE(log.contains("GLVertexBuffer::updateRange off the GL thread, refused"));
    buffer->updateRange(8, 8, bytes);  // here it goes straight to GL
    std::copy(bytes, bytes + 8, expected.begin() + 8);
    EXPECT_EQ(glBytes(buffer.get(), 16), expected);
    // 12 + 8 = 20 runs past the 16 bytes. Unlike setData(), which clamps, the range is refused
    // whole, and the last comparison shows bytes 12 to 15 untouched.
    buffer->updateRange(12, 8, bytes);
    EXPECT_TRUE(log.contains("GLVertexBuffer::updateRange(12, 8) outside 16 bytes, refused"));
    // The pointer returned stands for byte 2, not for the buffer's start, so the fill lands in
    // bytes 2 to 5. The unmap must come before glBytes(), as GL refuses to read back a buffer that
    // is mapped without the persistent flag.
    auto* mapped = static_cast<uint8_t*>(buffer->mapRange(2, 4));
    ASSERT_NE(mapped, nullptr);
    EXPECT_TRUE(buffer->isMapped());
    std::fill(mapped, mapped + 4, 0xEE);
    buffer->unmap();
    EXPECT_FALSE(buffer->isMapped());
    std::fill(expected.begin() + 2, expected.begin() + 6, 0xEE);
    EXPECT_EQ(glBytes(buffer.get(), 16), expected);
}

TEST_F(Buffers, BuffersOutlivingTheRasterizerDieWithoutGL)
{
    auto vb = rasterizer->createVertexBuffer(32, UsageStatic, 0);
    auto pooled = rasterizer->createVertexBuffer(64, UsageStatic, 0);
    static_cast<GLVertexBuffer*>(vb.get())->upload();
    pooled = nullptr;
    auto ib = rasterizer->createIndexBuffer(IF_UInt16, 32, UsageStatic, 0);
    auto tb = rasterizer->getTextureBufferFactory()->createTextureBuffer(TF_R32F, 8, false, 0);
    // The buffers are in different states by now: vb has GL storage, pooled sits in the pool, ib
    // was not uploaded, and tb is a texture buffer. The calls and releases that follow have no
    // rasterizer behind them; the test passes if the maps give null and nothing crashes.
    rasterizer.reset();
    const uint8_t bytes[4] = {};
    vb->setData(bytes, 4);
    EXPECT_EQ(vb->map(), nullptr);
    EXPECT_EQ(tb->getFactory(), nullptr);
    EXPECT_EQ(tb->map(), nullptr);
    vb = nullptr;
    ib = nullptr;
    tb = nullptr;
}

// Reads texture buffers back by drawing from them. The shader files are a member because one test
// may draw several times.
class TextureBuffers : public GLFixture {
protected:
    // Draws each pixel x of row 0 from element x of the buffer.
    void drawFrom(TextureBuffer& buffer, const char* samplerType, const char* scale)
    {
        // gl_FragCoord.x is x + 0.5 at a pixel's centre and truncates to x. A fetch past the last
        // element is undefined, so the tests look just at pixels within the element count.
        std::string ps = std::string("#version 330 core\nuniform ") + samplerType +
                         " u_Data;\nout vec4 o;\nvoid main() { o = vec4(texelFetch(u_Data, int(gl_FragCoord.x))) * " +
                         scale + "; }\n";
        // The scale is not part of the name: two scales for one sampler type in the same test
        // would both run the shader cached first.
        std::string name = std::string(samplerType) + ".ps";  // shaders are cached by path
        files.place("tb.vs", gltest::kTriangleVs);
        files.place(name, ps);
        auto program = rasterizer->createShaderProgram(rasterizer->createVertexShader(files.fs(), "tb.vs"),
                                                       rasterizer->createPixelShader(files.fs(), name));
        ASSERT_TRUE(program);
        program->getTextureBlock()->setTextureBuffer(rasterizer->getShaderParameterRegistry().getIndex("Data"),
                                                     &buffer);
        clearTo(0, 0, 0);
        rasterizer->setShaderProgram(program.get());
        rasterizer->drawPrimitive(PrimitiveTriangles, 0, 1);
    }
    ShaderFiles files;
};

TEST_F(TextureBuffers, EachKindReadsBackThroughASampler)
{
    auto* factory = rasterizer->getTextureBufferFactory();
    auto dynamicBuffer = factory->createTextureBuffer(TF_A8B8G8R8, 4, true, MemoryParticles);
    auto staticBuffer = factory->createTextureBuffer(TF_A8B8G8R8, 4, false, MemoryParticles);
    EXPECT_EQ(static_cast<GLTextureBuffer*>(dynamicBuffer.get())->kind(), GLTextureBuffer::Coherent);
    EXPECT_EQ(static_cast<GLTextureBuffer*>(staticBuffer.get())->kind(), GLTextureBuffer::Mapped);
    // 2 buffers × 4 texels × 4 bytes = 32, counted from creation, before any data is written.
    EXPECT_EQ(rasterizer->memoryTracker().total(memoryKey(MemoryParticles, MemoryTextureBuffer)), 32);
    const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255};
    for (TextureBuffer* b : {dynamicBuffer.get(), staticBuffer.get()}) {
        void* p = b->map();
        ASSERT_NE(p, nullptr);
        std::memcpy(p, texels, 16);
        b->unmap();
        b->finalize(4);
        drawFrom(*b, "samplerBuffer", "1.0");
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixel(x, 0), (Px{texels[x * 4], texels[x * 4 + 1], texels[x * 4 + 2], 255})) << x;
    }
    // Integer elements through an integer sampler; a range written alone.
    auto ints = factory->createTextureBuffer(TF_R32I, 3, false, 0);
    // Ranges count elements: the pointer stands for element 1, so p[0] shows up at pixel 1.
    // Integer texels are not normalised, which is why the shader scales by 1/255; 128 comes back
    // as 128.
    auto* p = static_cast<int32_t*>(ints->mapRange(1, 2));
    ASSERT_NE(p, nullptr);
    p[0] = 255;
    p[1] = 128;
    ints->unmap();
    drawFrom(*ints, "isamplerBuffer", "(1.0 / 255.0)");
    EXPECT_EQ(pixel(1, 0)[0], 255);
    EXPECT_EQ(pixel(2, 0)[0], 128);
    test::LogCapture log;
    EXPECT_FALSE(factory->createTextureBuffer(TF_DXT1, 4, false, 0));
    EXPECT_TRUE(log.contains("createTextureBuffer: DXT1 with 4 elements refused"));
    // 2 + 2 = 4 passes the 3 elements, so the range is refused.
    EXPECT_EQ(ints->mapRange(2, 2), nullptr);
}

TEST_F(TextureBuffers, OnNVidiaStaticBuffersGoThroughACopy)
{
    // The vendor option takes effect while a rasterizer starts, so the one the fixture made is
    // dropped and another is started with the option in place.
    rasterizer.reset();
    Options options({"--gl-vendor", "NVIDIA Corporation"});
    start();
    auto* factory = rasterizer->getTextureBufferFactory();
    auto copied = factory->createTextureBuffer(TF_A8B8G8R8, 4, false, 0);
    EXPECT_EQ(static_cast<GLTextureBuffer*>(copied.get())->kind(), GLTextureBuffer::NoMap);
    EXPECT_EQ(static_cast<GLTextureBuffer*>(factory->createTextureBuffer(TF_A8B8G8R8, 4, true, 0).get())->kind(),
              GLTextureBuffer::Coherent);
    // NoMap does not stop map() from giving memory to write. Texel 3 is bytes 12 to 15: 192, 208,
    // 224 and 240, where the last does not show because the window's alpha reads back as 255.
    auto* p = static_cast<uint8_t*>(copied->map());
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i)
        p[i] = uint8_t(i * 16);
    copied->unmap();
    copied->finalize(100);  // more than it holds: the whole buffer only
    drawFrom(*copied, "samplerBuffer", "1.0");
    EXPECT_EQ(pixel(3, 0), (Px{192, 208, 224, 255}));
}

TEST_F(TextureBuffers, OneMadeOffTheGLThreadGetsItsGLObjectsBeforeTheNextDrawAndLeavesAtEndScene)
{
    ky::Ref<TextureBuffer> buffer;
    std::thread loader([&] {
        buffer = rasterizer->getTextureBufferFactory()->createTextureBuffer(TF_A8B8G8R8, 2, false, 0);
    });
    loader.join();
    auto* gb = static_cast<GLTextureBuffer*>(buffer.get());
    EXPECT_FALSE(gb->hasGLObjects());
    // A draw of no primitives still does the pending work, which gives the buffer its GL objects
    // on the GL thread.
    rasterizer->drawPrimitive(PrimitiveTriangles, 0, 0);
    EXPECT_TRUE(gb->hasGLObjects());
    const uint8_t texels[8] = {1, 2, 3, 255, 4, 5, 6, 255};
    std::memcpy(buffer->map(), texels, 8);
    buffer->unmap();
    drawFrom(*buffer, "samplerBuffer", "1.0");
    EXPECT_EQ(pixel(1, 0), (Px{4, 5, 6, 255}));
    rasterizer->setTextureBuffer(9, buffer.get(), true);
    Hook<&GLEntryPoints::glDeleteTextures> deletes(gl());
    // The last reference goes on a thread that may not call GL, so the texture waits for
    // endScene(), which also clears unit 9's record; a pointer left there would dangle.
    std::thread drop([&] { buffer = nullptr; });
    drop.join();
    EXPECT_EQ(deletes.calls(), 0);
    rasterizer->endScene();
    EXPECT_EQ(deletes.calls(), 1);
    EXPECT_EQ(rasterizer->textureUnit(9).object, nullptr);
}

}  // namespace
}  // namespace vorl::ras

// The renderer's paged buffers on Mesa: chunks out of mapped pages, the data
// reaching a shader, pages recycled only once their frame's fence passed, and
// new pages refused off the frame's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "render/vt/RasRenPagedBuffer.h"
#include "vorl/render/TextureBuffer.h"
#include "RasRenTestUtil.h"

namespace vorl {
namespace {

using Px = std::array<uint8_t, 4>;

struct Chunk {
    bool ok = false;
    uint64_t offset = 0;
    TextureBuffer* buffer = nullptr;
    void* pointer = nullptr;
    uint64_t granted = 0;
};

Chunk chunk(ren::PagedBuffer& paged, uint64_t count)
{
    Chunk c;
    c.ok = paged.getNextChunk(count, c.offset, c.buffer, c.pointer, c.granted);
    return c;
}

class PagedBuffers : public gltest::RasRenFixture {
protected:
    ky::Ref<RasRenPagedBuffer> make(uint64_t capacity)
    {
        return ky::Ref<RasRenPagedBuffer>(new RasRenPagedBuffer(*renderer, capacity, ras::MemoryLighting));
    }

    // Pixel x of row 0 shows element `first` + x of the buffer (RGBA32F, 0
    // to 1 written as bytes).
    void drawFrom(TextureBuffer& buffer, int first)
    {
        files.place("paged.vs", gltest::kTriangleVs);
        files.place("paged.ps", "#version 330 core\nuniform samplerBuffer u_Data;\nuniform float u_First;\n"
                                "out vec4 o;\nvoid main() { o = texelFetch(u_Data, int(u_First) + "
                                "int(gl_FragCoord.x)); }\n");
        auto program = rasterizer->createShaderProgram(rasterizer->createVertexShader(files.fs(), "paged.vs"),
                                                       rasterizer->createPixelShader(files.fs(), "paged.ps"));
        ASSERT_TRUE(program);
        program->getTextureBlock()->setTextureBuffer(rasterizer->getShaderParameterRegistry().getIndex("Data"),
                                                     &buffer);
        setParameter(*program, "First", float(first));
        clearTo(0, 0, 0);
        rasterizer->setShaderProgram(program.get());
        rasterizer->drawPrimitive(ras::PrimitiveTriangles, 0, 1);
    }
};

TEST_F(PagedBuffers, ChunksFillAPageAndTheRestStartsTheNext)
{
    auto paged = make(1024);
    paged->beginUpdate();
    EXPECT_FALSE(chunk(*paged, 0).ok);
    EXPECT_EQ(paged->pageCount(), 0u);  // a count of 0 makes no page

    Chunk a = chunk(*paged, 1000);
    Chunk b = chunk(*paged, 100);
    Chunk c = chunk(*paged, 76);
    ASSERT_TRUE(a.ok && b.ok && c.ok);
    EXPECT_EQ(std::pair(a.offset, a.granted), std::pair(uint64_t(0), uint64_t(1000)));
    EXPECT_EQ(std::pair(b.offset, b.granted), std::pair(uint64_t(1000), uint64_t(24)));
    EXPECT_EQ(b.buffer, a.buffer);
    EXPECT_EQ(static_cast<uint8_t*>(b.pointer) - static_cast<uint8_t*>(a.pointer), 1000 * 16);
    // The rest of the second request goes to a fresh page.
    EXPECT_EQ(std::pair(c.offset, c.granted), std::pair(uint64_t(0), uint64_t(76)));
    EXPECT_NE(c.buffer, a.buffer);
    EXPECT_EQ(a.buffer->getElementCount(), 1024);
    EXPECT_EQ(paged->pageCount(), 2u);

    // Larger than a page: the capacity of a fresh page, then the remainder.
    Chunk rest = chunk(*paged, 948);  // fills the second page exactly
    Chunk big = chunk(*paged, 3000);
    Chunk tail = chunk(*paged, 3000 - big.granted);
    EXPECT_EQ(std::pair(rest.offset, rest.granted), std::pair(uint64_t(76), uint64_t(948)));
    EXPECT_EQ(std::pair(big.offset, big.granted), std::pair(uint64_t(0), uint64_t(1024)));
    EXPECT_EQ(std::pair(tail.offset, tail.granted), std::pair(uint64_t(0), uint64_t(1024)));
    EXPECT_EQ(paged->pageCount(), 4u);
    paged->endUpdate();
    EXPECT_EQ(rasterizer->memoryTracker().total(ras::memoryKey(ras::MemoryLighting, ras::MemoryTextureBuffer)),
              4 * 1024 * 16);
}

TEST_F(PagedBuffers, WrittenElementsReachTheShaderAtTheirOffset)
{
    auto paged = make(64);
    paged->beginUpdate();
    Chunk first = chunk(*paged, 5);
    Chunk second = chunk(*paged, 4);
    ASSERT_TRUE(first.ok && second.ok);
    const float colours[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
    const float grey[4] = {0.2f, 0.4f, 0.6f, 1};
    for (int i = 0; i < 5; ++i)
        std::memcpy(static_cast<float*>(first.pointer) + 4 * i, grey, 16);
    std::memcpy(second.pointer, colours, sizeof colours);
    paged->endUpdate();
    drawFrom(*second.buffer, int(second.offset));
    EXPECT_EQ(pixel(0, 0), (Px{255, 0, 0, 255}));
    EXPECT_EQ(pixel(1, 0), (Px{0, 255, 0, 255}));
    EXPECT_EQ(pixel(2, 0), (Px{0, 0, 255, 255}));
    EXPECT_EQ(pixel(3, 0), (Px{255, 255, 255, 255}));
    drawFrom(*first.buffer, 0);
    EXPECT_EQ(pixel(4, 0), (Px{51, 102, 153, 255}));
    EXPECT_EQ(pixel(5, 0), (Px{255, 0, 0, 255}));  // the second chunk follows
}

TEST_F(PagedBuffers, PagesComeBackOnlyAfterTheirFramesFence)
{
    auto paged = make(256);
    std::vector<ky::Ref<gltest::HandFence>> fences;
    auto frame = [&](bool write) {
        paged->beginUpdate();
        Chunk c = write ? chunk(*paged, 10) : Chunk{};
        paged->endUpdate();
        // The viewport's render ends with a fence of its drawing.
        fences.push_back(new gltest::HandFence);
        renderer->setFrameFence(fences.back().get());
        return c;
    };
    EXPECT_EQ(paged->getUpdateCount(), 0u);
    // Before any viewport drew there is no fence: the first frame's page
    // returns at the next beginUpdate and is written again.
    renderer->setFrameFence(nullptr);
    paged->beginUpdate();
    Chunk zero = chunk(*paged, 10);
    paged->endUpdate();
    EXPECT_EQ(paged->getUpdateCount(), 1u);
    Chunk f1 = frame(true);
    EXPECT_EQ(f1.buffer, zero.buffer);
    EXPECT_EQ(paged->pageCount(), 1u);

    // The GPU is behind: each frame adds a record with one new page, and the
    // frame's own chunk needs another while nothing is free.
    Chunk f2 = frame(true);
    EXPECT_NE(f2.buffer, f1.buffer);
    EXPECT_EQ(paged->frameCount(), 2u);
    EXPECT_EQ(paged->pageCount(), 3u);
    Chunk f3 = frame(true);
    EXPECT_EQ(paged->frameCount(), 3u);
    EXPECT_EQ(paged->pageCount(), 5u);
    EXPECT_EQ(paged->freePageCount(), 0u);

    // Frame 1's fence passes: its page is free at the next beginUpdate and is
    // the one the next chunk takes, with no new texture buffer made.
    fences[0]->signalled = true;
    const int64_t bytes =
        rasterizer->memoryTracker().total(ras::memoryKey(ras::MemoryLighting, ras::MemoryTextureBuffer));
    Chunk f4 = frame(true);
    EXPECT_EQ(f4.buffer, f1.buffer);
    EXPECT_EQ(f4.offset, 0u);
    EXPECT_EQ(paged->pageCount(), 5u);
    EXPECT_EQ(rasterizer->memoryTracker().total(ras::memoryKey(ras::MemoryLighting, ras::MemoryTextureBuffer)),
              bytes);
    EXPECT_NE(f3.buffer, f4.buffer);

    // Every beginUpdate counted once, the very first included.
    EXPECT_EQ(paged->getUpdateCount(), 5u);
}

TEST_F(PagedBuffers, ARealFenceReleasesThePagesOnceTheGpuFinished)
{
    auto paged = make(128);
    paged->beginUpdate();
    Chunk a = chunk(*paged, 16);
    std::memset(a.pointer, 0, 16 * 16);
    paged->endUpdate();
    drawFrom(*a.buffer, 0);
    renderer->setFrameFence(rasterizer->createFence());
    paged->beginUpdate();  // the record takes the fence, passed or not
    paged->endUpdate();
    gl().glFinish();
    paged->beginUpdate();  // now it has passed: the page is free again
    EXPECT_EQ(paged->freePageCount(), 1u);
    Chunk b = chunk(*paged, 16);
    EXPECT_EQ(b.buffer, a.buffer);
    paged->endUpdate();
}

TEST_F(PagedBuffers, ProducersOnOtherThreadsShareTheCurrentPage)
{
    auto paged = make(1000);
    paged->beginUpdate();
    Chunk mine = chunk(*paged, 10);
    ASSERT_TRUE(mine.ok);
    std::vector<Chunk> theirs(4);
    std::vector<std::thread> producers;
    for (Chunk& c : theirs)
        producers.emplace_back([&] {
            c = chunk(*paged, 100);
            std::memset(c.pointer, 0x3F, c.granted * 16);
        });
    for (std::thread& t : producers)
        t.join();
    std::vector<uint64_t> offsets;
    for (const Chunk& c : theirs) {
        EXPECT_TRUE(c.ok);
        EXPECT_EQ(c.buffer, mine.buffer);
        EXPECT_EQ(c.granted, 100u);
        offsets.push_back(c.offset);
    }
    std::sort(offsets.begin(), offsets.end());
    EXPECT_EQ(offsets, (std::vector<uint64_t>{10, 110, 210, 310}));
    paged->endUpdate();
}

TEST_F(PagedBuffers, AnEmptyPageCapacityRefusesEveryChunk)
{
    auto paged = make(0);
    paged->beginUpdate();
    EXPECT_FALSE(chunk(*paged, 1).ok);
    paged->endUpdate();
    paged->beginUpdate();
    EXPECT_EQ(paged->pageCount(), 0u);
    EXPECT_EQ(paged->getUpdateCount(), 2u);
}

TEST_F(PagedBuffers, APageThatCannotBeMappedIsKeptForTheNextTry)
{
    auto paged = make(64);
    paged->beginUpdate();
    // The driver maps nothing: every new texture buffer comes without memory.
    auto original = gl().glMapBufferRange;
    gl().glMapBufferRange = [](GLenum, GLintptr, GLsizeiptr, GLbitfield) -> void* { return nullptr; };
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(chunk(*paged, 8).ok);
    gl().glMapBufferRange = original;
    EXPECT_EQ(paged->pageCount(), 0u);
    EXPECT_EQ(paged->freePageCount(), 1u);  // one page made for all three tries
    paged->endUpdate();
}

class PagedBuffersDeathTest : public PagedBuffers {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        PagedBuffers::SetUp();
    }
};

TEST_F(PagedBuffersDeathTest, ANewPageOffTheFramesThreadStopsTheProgram)
{
    auto paged = make(8);
    paged->beginUpdate();
    EXPECT_DEATH(
        {
            std::thread producer([&] { chunk(*paged, 4); });
            producer.join();
        },
        "Check failed: std::this_thread::get_id\\(\\) == frameThread");
    // Without a beginUpdate there is no frame to write into.
    auto fresh = make(8);
    EXPECT_FALSE(chunk(*fresh, 4).ok);
}

}  // namespace
}  // namespace vorl

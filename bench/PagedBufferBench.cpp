// The renderer's paged buffer beside bare GL, on Mesa: 1 MiB a frame (65536
// RGBA32F elements) written through getNextChunk into particle-sized pages
// (16384 elements), beside glBufferSubData of the same bytes into one texture
// buffer. The argument is the chunk in elements: a producer's request, or
// the bytes of one glBufferSubData (65536: the whole MiB in one call). Each frame ends with glFinish, and the
// paged buffer's frames with the fence its pages wait on. The window is
// SDL's offscreen one (EGL) unless a display is set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "vorl/fs/Filesystem.h"
#include "render/scene/RasRen.h"
#include "render/vt/RasRenPagedBuffer.h"
#include "vorl/render/TextureBuffer.h"
#include "vorl/render/TextureFormat.h"
#include "render/gl/GLBuffers.h"
#include "render/gl/GLRasterizer.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLBenchWindow.h"

namespace {

using namespace vorl;

constexpr uint64_t kElements = 65536;  // 1 MiB of 16-byte elements
constexpr uint64_t kPage = 16384;

// One context, rasterizer and renderer for the whole run.
struct Device : bench::GLBenchWindow {
    Device()
    {
        if (!rasterizer)
            return;
        fs = createNativeFilesystem(false);
        renderer = std::make_unique<RasRen>(*rasterizer, rasterizer->getPresenter(), fs.get(), profiler, parallelFor);
        source.resize(kElements * 4);
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = float(i % 977) / 977.0f;
    }
    ~Device() { renderer.reset(); }
    bool ready() const { return bool(renderer); }

    AsyncParallelForDriver parallelFor{1};
    ky::Ref<Filesystem> fs;
    std::unique_ptr<RasRen> renderer;
    std::vector<float> source;  // the frame's elements
};

Device* openDevice(benchmark::State& state)
{
    static Device d;
    if (d.ready())
        return &d;
    state.SkipWithError("no OpenGL context");
    return nullptr;
}

void BM_PagedBuffer_GetNextChunk(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    ky::Ref<RasRenPagedBuffer> paged(new RasRenPagedBuffer(*d.renderer, kPage, ras::MemoryParticles));
    const auto* bytes = reinterpret_cast<const uint8_t*>(d.source.data());
    for (auto _ : state) {
        paged->beginUpdate();
        for (uint64_t done = 0; done < kElements;) {
            uint64_t offset = 0, granted = 0;
            TextureBuffer* buffer = nullptr;
            void* pointer = nullptr;
            if (!paged->getNextChunk(std::min(uint64_t(state.range(0)), kElements - done), offset, buffer, pointer, granted)) {
                state.SkipWithError("no chunk");
                return;
            }
            std::memcpy(pointer, bytes + done * 16, granted * 16);
            done += granted;
        }
        paged->endUpdate();
        d.renderer->setFrameFence(d.rasterizer->createFence());
        d.rasterizer->glFunctions().glFinish();
        d.rasterizer->endScene();
    }
    state.counters["pages"] = double(paged->pageCount() + paged->freePageCount());
    state.SetBytesProcessed(state.iterations() * int64_t(kElements * 16));
    d.renderer->setFrameFence(nullptr);
}

void BM_PagedBuffer_BareBufferSubData(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    const ras::GLEntryPoints& gl = d.rasterizer->glFunctions();
    const uint64_t chunk = uint64_t(state.range(0));
    GLuint buffer = 0, texture = 0;
    gl.glGenBuffers(1, &buffer);
    gl.glBindBuffer(GL_TEXTURE_BUFFER, buffer);
    gl.glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(kElements * 16), nullptr, GL_DYNAMIC_DRAW);
    gl.glGenTextures(1, &texture);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_BUFFER, texture);
    gl.glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, buffer);
    for (auto _ : state) {
        gl.glBindBuffer(GL_TEXTURE_BUFFER, buffer);
        for (uint64_t done = 0; done < kElements; done += chunk)
            gl.glBufferSubData(GL_TEXTURE_BUFFER, GLintptr(done * 16), GLsizeiptr(chunk * 16),
                               d.source.data() + done * 4);
        gl.glBindBuffer(GL_TEXTURE_BUFFER, 0);
        gl.glFinish();
    }
    gl.glBindTexture(GL_TEXTURE_BUFFER, 0);
    gl.glDeleteTextures(1, &texture);
    gl.glDeleteBuffers(1, &buffer);
    d.rasterizer->markUnitDirty(0);
    state.SetBytesProcessed(state.iterations() * int64_t(kElements * 16));
}

BENCHMARK(BM_PagedBuffer_GetNextChunk)->Arg(1024)->Arg(4096)->Arg(16384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PagedBuffer_BareBufferSubData)->Arg(1024)->Arg(4096)->Arg(16384)->Arg(65536)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Virtual texture page rendering on Mesa: 16 pages a frame drawn into the
// cache by the engine's page update (dirty pages, each asked of a page
// mapper for two triangles, its slot cleared, drawn with the stock
// "RenderVTPage" technique and its page map texel written) beside
// glTexSubImage2D of the same 16 pages of 128 × 128 texels straight into a
// texture of the cache's size, and of all three of their layers into three
// textures of the cache's formats. Each round ends with glFinish on both
// sides: the uploads copy on the calling thread, the draws wait there for
// the rasterizer's threads. The window is SDL's offscreen one (EGL) unless a
// display is set.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "vorl/fs/Filesystem.h"
#include "vorl/render/Presenter.h"
#include "render/scene/RasRen.h"
#include "render/vt/RasRenPagedBuffer.h"
#include "render/vt/RasRenVirtualTexture.h"
#include "render/vt/RasRenVirtualTextureEngine.h"
#include "vorl/render/VTPageMapper.h"
#include "render/gl/GLRasterizer.h"
#include "vorl/resources/Material.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "render/tests/gl/PageRect.h"
#include "GLBenchWindow.h"

namespace {

using namespace vorl;

struct NoPresent : Presenter {
    void present() override {}
};

// One solid square over each page, its colour by level.
class SquareMapper : public ren::VTPageMapper {
public:
    bool mapPage(ren::VTPageRequest& request, ren::PagedBuffer& vertices) override
    {
        uint64_t offset = 0;
        TextureBuffer* buffer = nullptr;
        const ky::Vec4<float> r = request.rect;
        if (!gltest::writePageRect(vertices, r.x, r.y, r.z, r.w, buffer, offset))
            return false;
        request.items.push_back({materials[size_t(request.level) % 3], buffer, offset, 2});
        return true;
    }
    void pageDone(ren::VTPageRequest&) override {}

    Material materials[3];
};

constexpr int kPages = 16;
constexpr int kPageSize = 128;
constexpr int kCacheWidth = 1024, kCacheHeight = 512;

struct Device {
    Device()
    {
        if (!window.rasterizer)
            return;
        fs = createNativeFilesystem(false);
        fs->mount(QV_SOURCE_DIR "/render/media", "/", false);
        renderer = std::make_unique<RasRen>(*window.rasterizer, presenter, fs.get(), window.profiler, driver);
        renderer->loadEffects("/shaders/vtex.json");
        RasRenVirtualTextureEngine& e = renderer->getVirtualTextureEngineImpl();
        e.configure(kCacheWidth, kCacheHeight, kPageSize);
        e.setPageTimeBudget(1e9);  // the page count alone limits
        const float colours[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
        mapper = ky::Ref<SquareMapper>(new SquareMapper);
        for (int i = 0; i < 3; ++i) {
            mapper->materials[i] = MaterialData::create("vt_page_solid");
            mapper->materials[i].setVector("Color", {colours[i][0], colours[i][1], colours[i][2], colours[i][3]});
        }
        // 4 × 4 pages; all 16 of level 0 and their parents made resident.
        texture = e.createVirtualTexture(4 * kPageSize, 4 * kPageSize, 16);
        texture->setPageMapper(mapper.get());
        auto* own = static_cast<RasRenVirtualTexture*>(texture.get());
        std::vector<uint32_t> seen;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                seen.push_back(RasRenVirtualTextureEngine::feedbackTexel(x, y, 0, own->getId()));
        e.updateActivePages(seen.data(), seen.size());
        for (int i = 0; i < 3; ++i)
            e.updatePages(nullptr);
    }
    ~Device()
    {
        texture = nullptr;
        mapper = nullptr;
        renderer.reset();
    }
    bool ready() const { return window.rasterizer && renderer && texture; }

    bench::GLBenchWindow window;
    NoPresent presenter;
    AsyncParallelForDriver driver{1};
    ky::Ref<Filesystem> fs;
    std::unique_ptr<RasRen> renderer;
    ky::Ref<SquareMapper> mapper;
    ky::Ref<ren::VirtualTexture> texture;
};

Device* openDevice(benchmark::State& state)
{
    static Device d;
    if (d.ready())
        return &d;
    state.SkipWithError("no OpenGL context");
    return nullptr;
}

// Every page marked dirty, then one page update: 16 of them redrawn.
void BM_VTPages_RenderedIntoTheCache(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    RasRenVirtualTextureEngine& e = device->renderer->getVirtualTextureEngineImpl();
    const ras::GLEntryPoints& gl = device->window.rasterizer->glFunctions();
    const ky::Vec4<float> all{0, 0, 1, 1};
    int64_t drawn = 0;
    for (auto _ : state) {
        device->texture->addDirtyRegions(&all, &all + 1);
        e.updateDirtyPages();
        e.updatePages(nullptr);
        gl.glFinish();
        drawn += e.getPagesDrawn();
        e.endFrame();
        device->window.rasterizer->endScene();
    }
    state.counters["pages"] = double(drawn) / double(std::max<int64_t>(state.iterations(), 1));
    state.SetItemsProcessed(drawn);
}

// The anchor: the same 16 pages' texels uploaded into a texture of the
// cache's size, one glTexSubImage2D each.
void BM_VTPages_TexSubImageOfTheSamePages(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    const ras::GLEntryPoints& gl = device->window.rasterizer->glFunctions();
    GLuint texture = 0;
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, kCacheWidth, kCacheHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    nullptr);
    std::vector<std::vector<uint32_t>> pages;
    for (int p = 0; p < kPages; ++p)
        pages.emplace_back(size_t(kPageSize * kPageSize), 0xFF000000u | (0xFFu << (8 * (p % 3))));
    for (auto _ : state) {
        for (int p = 0; p < kPages; ++p)
            gl.glTexSubImage2D(GL_TEXTURE_2D, 0, (p % 8) * kPageSize, (p / 8) * kPageSize, kPageSize, kPageSize,
                               GL_RGBA, GL_UNSIGNED_BYTE, pages[size_t(p)].data());
        gl.glFinish();
    }
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glDeleteTextures(1, &texture);
    state.SetItemsProcessed(state.iterations() * kPages);
}

// The same, for every layer a page has: the 16 pages' diffuse, normal and
// material texels uploaded into three textures of the cache's size and
// formats (sRGB colour, two-channel normal, colour), one glTexSubImage2D
// each: what a page render writes, put there without drawing.
void BM_VTPages_TexSubImageOfTheSamePagesThreeLayers(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    const ras::GLEntryPoints& gl = device->window.rasterizer->glFunctions();
    struct Layer {
        GLenum internal, format;
        size_t texelBytes;
    };
    const Layer layers[3] = {{GL_SRGB8_ALPHA8, GL_RGBA, 4}, {GL_RG8, GL_RG, 2}, {GL_RGBA8, GL_RGBA, 4}};
    GLuint textures[3] = {};
    gl.glGenTextures(3, textures);
    std::vector<std::vector<uint8_t>> pages[3];
    for (int l = 0; l < 3; ++l) {
        gl.glBindTexture(GL_TEXTURE_2D, textures[l]);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GLint(layers[l].internal), kCacheWidth, kCacheHeight, 0, layers[l].format,
                        GL_UNSIGNED_BYTE, nullptr);
        for (int p = 0; p < kPages; ++p)
            pages[l].emplace_back(size_t(kPageSize * kPageSize) * layers[l].texelBytes, uint8_t(40 * l + p));
    }
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (auto _ : state) {
        for (int l = 0; l < 3; ++l) {
            gl.glBindTexture(GL_TEXTURE_2D, textures[l]);
            for (int p = 0; p < kPages; ++p)
                gl.glTexSubImage2D(GL_TEXTURE_2D, 0, (p % 8) * kPageSize, (p / 8) * kPageSize, kPageSize, kPageSize,
                                   layers[l].format, GL_UNSIGNED_BYTE, pages[l][size_t(p)].data());
        }
        gl.glFinish();
    }
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glDeleteTextures(3, textures);
    device->window.rasterizer->invalidateState(1);
    state.SetItemsProcessed(state.iterations() * kPages);
}

}  // namespace

BENCHMARK(BM_VTPages_RenderedIntoTheCache)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VTPages_TexSubImageOfTheSamePages)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VTPages_TexSubImageOfTheSamePagesThreeLayers)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

// Virtual texture page rendering on Mesa: 16 pages a frame drawn into the
// cache by the engine's page update (dirty pages, each asked of a page
// mapper for two triangles, its slot cleared, drawn with the stock
// "RenderVTPage" technique and its page map texel written) beside
// glTexSubImage2D of the same 16 pages of 128 × 128 texels straight into a
// texture of the cache's size, and of all three of their layers into three
// textures of the cache's formats, and beside bare GL drawing the same 16
// pages (each slot's three layers cleared, one solid quad of the same
// shaders into them). Each round ends with glFinish on every side: the
// uploads copy on the calling thread, the draws wait there for the
// rasterizer's threads. The window is SDL's offscreen one (EGL) unless a
// display is set.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "cmake/TestPaths.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/render/Presenter.h"
#include "render/scene/RasRen.h"
#include "render/vt/RasRenPagedBuffer.h"
#include "render/vt/RasRenVirtualTexture.h"
#include "render/vt/RasRenVirtualTextureEngine.h"
#include "vorl/render/VTPageMapper.h"
#include "render/gl/GLRasterizer.h"
#include "render/gl/GlShaders.h"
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
        fs->mount(qvtest::sourceDir() + "/render/media", "/", false);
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

// The page update's drawing in bare GL: a framebuffer of the cache's three
// layers and formats; per page its slot's layers cleared (the colour and
// material layers, then the normal layer) inside the slot's scissor, then
// two triangles over the slot drawn with the stock page shaders at the
// page's colour, sRGB encoding on as the engine draws. What a page render
// costs the rasterizer, without the engine.
void BM_VTPages_BareGLDrawOfTheSamePages(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    ras::GLRasterizer& r = *device->window.rasterizer;
    const ras::GLEntryPoints& gl = r.glFunctions();
    // The stock page shaders, built by the rasterizer, driven here by hand.
    ky::Ref<ras::HalShaderProgram> made =
        r.createShaderProgram(r.createVertexShader(device->fs.get(), "vtex/page.vs"),
                              r.createPixelShader(device->fs.get(), "vtex/page_solid.ps"));
    if (!made) {
        state.SkipWithError("no page program");
        return;
    }
    const GLuint program = static_cast<ras::GlHalShaderProgram*>(made.get())->glName();
    const GLenum internal[3] = {GL_SRGB8_ALPHA8, GL_RG8, GL_RGBA8};
    const GLenum format[3] = {GL_RGBA, GL_RG, GL_RGBA};
    GLuint layers[3] = {}, framebuffer = 0, vertexArray = 0, vertices = 0, vertexTexture = 0;
    gl.glGenTextures(3, layers);
    for (int l = 0; l < 3; ++l) {
        gl.glBindTexture(GL_TEXTURE_2D, layers[l]);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal[l]), kCacheWidth, kCacheHeight, 0, format[l],
                        GL_UNSIGNED_BYTE, nullptr);
    }
    GLint ownFramebuffer = 0, ownVertexArray = 0;
    gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &ownFramebuffer);
    gl.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &ownVertexArray);
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    for (int l = 0; l < 3; ++l)
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + l), GL_TEXTURE_2D, layers[l], 0);
    // The page quad (positions 0..1, texture coordinates) as the page
    // shaders read it, by vertex number from a texture buffer.
    const float quad[6][4] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 1, 0, 1}};
    gl.glGenBuffers(1, &vertices);
    gl.glBindBuffer(GL_TEXTURE_BUFFER, vertices);
    gl.glBufferData(GL_TEXTURE_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    gl.glGenTextures(1, &vertexTexture);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_BUFFER, vertexTexture);
    gl.glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, vertices);
    gl.glGenVertexArrays(1, &vertexArray);
    gl.glBindVertexArray(vertexArray);
    gl.glUseProgram(program);
    gl.glUniform1i(gl.glGetUniformLocation(program, "u_PageVertices"), 0);
    const GLint transform = gl.glGetUniformLocation(program, "u_WorldViewProjTransform");
    const GLint colour = gl.glGetUniformLocation(program, "u_Color");
    const float identity[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};  // 0..1 to the viewport
    gl.glUniformMatrix4fv(transform, 1, GL_FALSE, identity);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glDisable(GL_CULL_FACE);
    gl.glDisable(GL_BLEND);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glEnable(GL_SCISSOR_TEST);
    const GLenum colourAndMaterial[3] = {GL_COLOR_ATTACHMENT0, GL_NONE, GL_COLOR_ATTACHMENT2};
    const GLenum normal[2] = {GL_NONE, GL_COLOR_ATTACHMENT1};
    const GLenum all[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
    for (auto _ : state) {
        gl.glDisable(GL_FRAMEBUFFER_SRGB);
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 0)
                gl.glDrawBuffers(3, colourAndMaterial);
            else
                gl.glDrawBuffers(2, normal);
            gl.glClearColor(pass == 0 ? 0.0f : 0.5f, pass == 0 ? 0.0f : 0.5f, pass == 0 ? 0.0f : 0.5f,
                            pass == 0 ? 0.0f : 1.0f);
            for (int p = 0; p < kPages; ++p) {
                gl.glScissor((p % 8) * kPageSize, (p / 8) * kPageSize, kPageSize, kPageSize);
                gl.glClear(GL_COLOR_BUFFER_BIT);
            }
        }
        gl.glDrawBuffers(3, all);
        gl.glEnable(GL_FRAMEBUFFER_SRGB);
        for (int p = 0; p < kPages; ++p) {
            gl.glViewport((p % 8) * kPageSize, (p / 8) * kPageSize, kPageSize, kPageSize);
            gl.glScissor((p % 8) * kPageSize, (p / 8) * kPageSize, kPageSize, kPageSize);
            const float c[4] = {p % 3 == 0 ? 1.0f : 0.0f, p % 3 == 1 ? 1.0f : 0.0f, p % 3 == 2 ? 1.0f : 0.0f, 1};
            gl.glUniform4fv(colour, 1, c);
            gl.glDrawArrays(GL_TRIANGLES, 0, 6);
        }
        gl.glFinish();
    }
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(ownFramebuffer));
    gl.glBindVertexArray(GLuint(ownVertexArray));
    gl.glDeleteVertexArrays(1, &vertexArray);
    gl.glDeleteTextures(1, &vertexTexture);
    gl.glDeleteBuffers(1, &vertices);
    gl.glDeleteFramebuffers(1, &framebuffer);
    gl.glDeleteTextures(3, layers);
    for (int32_t bit = 0; bit < 32; ++bit)
        r.invalidateState(bit);
    r.setFramebufferSrgb(r.isFramebufferSrgb());
    state.SetItemsProcessed(state.iterations() * kPages);
}

}  // namespace

BENCHMARK(BM_VTPages_RenderedIntoTheCache)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VTPages_BareGLDrawOfTheSamePages)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VTPages_TexSubImageOfTheSamePages)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VTPages_TexSubImageOfTheSamePagesThreeLayers)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

// The OpenGL rasterizer beside the bare GL calls it makes, on Mesa:
// - 10,000 indexed draws with the blend state changing every 10th, through
//   the state cache, beside a loop making the same GL calls directly;
// - a 1024² RGBA texture filled with setBits and bound once (its upload),
//   beside glTexImage2D of the same pixels.
// Both draw into a 1 × 1 scissor so that llvmpipe's fill costs little, and
// end each round with glFinish. The window is SDL's offscreen one (EGL)
// unless a display is set.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/render/VertexFormat.h"
#include "render/gl/GLBuffers.h"
#include "render/gl/GLRasterizer.h"
#include "render/gl/GLTexture.h"
#include "render/gl/GlShaders.h"
#include "GLBenchWindow.h"

namespace {

using namespace vorl;

// Builds the triangle from the vertex number alone, so no vertex buffer is needed. Indices 0, 1
// and 2 give (-1, -1), (3, -1) and (-1, 3), which covers the whole viewport.
const char kVs[] = R"(#version 330 core
void main()
{
    gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);
}
)";
// Alpha 0.5 makes the blended and unblended draws give different results.
const char kPs[] = R"(#version 330 core
out vec4 o;
void main() { o = vec4(1.0, 0.5, 0.0, 0.5); }
)";

// One context and rasterizer for the whole run.
struct Device : bench::GLBenchWindow {
    Device()
    {
        if (!rasterizer)
            return;
        // The process id keeps simultaneous runs out of each other's directory.
        auto dir = std::filesystem::temp_directory_path() / ("qv-rasterizer-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "shaders");
        std::ofstream(dir / "shaders" / "b.vs") << kVs;
        std::ofstream(dir / "shaders" / "b.ps") << kPs;
        fs = createNativeFilesystem(false);
        fs->mount(dir.string(), "/", false);
        program = rasterizer->createShaderProgram(rasterizer->createVertexShader(fs.get(), "b.vs"),
                                                  rasterizer->createPixelShader(fs.get(), "b.ps"));
        // Both shaders have been read by now; nothing later may load from the mount.
        std::filesystem::remove_all(dir);
        ras::GLEntryPoints& gl = rasterizer->entryPoints();
        gl.glEnable(GL_SCISSOR_TEST);
        gl.glScissor(0, 0, 1, 1);
    }
    // The rasterizer sits in the base class, which is destroyed after this class's members, so the
    // program is let go while its rasterizer still exists.
    ~Device() { program = nullptr; }
    bool ready() const { return rasterizer && program; }

    ky::Ref<Filesystem> fs;
    ky::Ref<ras::HalShaderProgram> program;
};

// The device, or null (the benchmark skipped) without a context.
Device* openDevice(benchmark::State& state)
{
    // Built once, on the first call; a failure stays, and every later benchmark is skipped too.
    static Device d;
    if (d.ready())
        return &d;
    state.SkipWithError("no OpenGL context");
    return nullptr;
}

constexpr int kDraws = 10000;

void BM_IndexedDraws_Rasterizer(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    ras::GLRasterizer& r = *d.rasterizer;
    // Only the source factor is set for the blend-off state; its other fields keep their defaults.
    ras::BlendStateDesc off, on;
    on.enabled = true;
    on.source = ras::BlendSrcAlpha;
    on.dest = ras::BlendInvSrcAlpha;
    off.source = ras::BlendOne;
    auto blendOff = r.createBlendState(off);
    auto blendOn = r.createBlendState(on);
    // 6 is the size in bytes of three 16-bit indices.
    auto indices = r.createIndexBuffer(IF_UInt16, 6, ras::UsageStatic, 0);
    const uint16_t tri[3] = {0, 1, 2};
    indices->setData(tri, sizeof tri);
    r.setIndexBuffer(indices);
    r.setShaderProgram(d.program.get());
    for (auto _ : state) {
        for (int i = 0; i < kDraws; ++i) {
            // Draws 0 to 9 run with blending off, 10 to 19 with it on, and so on. The 1,000 groups
            // are an even number, so a round ends with it on and the next begins with it off: each
            // of these calls is a real change that the cache cannot skip.
            if (i % 10 == 0)
                r.setBlendState((i / 10) % 2 ? blendOn.get() : blendOff.get());
            r.drawIndexedPrimitive(ras::PrimitiveTriangles, 0, 0, 3, 0, 1);
        }
        r.glFunctions().glFinish();
        d.profiler.endFrame();
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}

// The same GL calls the rasterizer makes for these draws, made directly.
void BM_IndexedDraws_BareGL(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    const ras::GLEntryPoints& gl = d.rasterizer->glFunctions();
    GLuint program = static_cast<ras::GlHalShaderProgram*>(d.program.get())->glName();
    GLuint buffer = 0;
    const uint16_t tri[3] = {0, 1, 2};
    gl.glGenBuffers(1, &buffer);
    // This binding belongs to the vertex array that is current, which is the one left by whoever
    // ran before, so the rasterizer's idea of it is wrong until the invalidation at the end.
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
    gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof tri, tri, GL_STATIC_DRAW);
    gl.glUseProgram(program);
    for (auto _ : state) {
        for (int i = 0; i < kDraws; ++i) {
            if (i % 10 == 0) {
                if ((i / 10) % 2) {
                    gl.glEnable(GL_BLEND);
                    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                } else {
                    gl.glDisable(GL_BLEND);
                    // Has no effect on the pixels while blending is off; it is here to keep the
                    // number of GL calls equal.
                    gl.glBlendFunc(GL_ONE, GL_ZERO);
                }
            }
            // The buffer never changes, yet it is bound for each draw to match the calls being
            // compared.
            gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
            gl.glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr);
        }
        gl.glFinish();
    }
    gl.glDeleteBuffers(1, &buffer);
    // The program, blend state and index buffer were changed behind the state cache, and the
    // buffer just deleted was still bound. The cache must forget them before the rasterizer draws
    // again.
    d.rasterizer->invalidateState(4);
    state.SetItemsProcessed(state.iterations() * kDraws);
}

constexpr int kSide = 1024;

// Both upload benchmarks share these 4 MiB, filled on the first call and so before the timed loop.
std::vector<uint8_t>& pixels()
{
    static std::vector<uint8_t> p = [] {
        std::vector<uint8_t> v(size_t(kSide) * kSide * 4);
        // A row is 4,096 bytes, so i >> 12 is the row number. 4,096 * 31 is a multiple of 256, so
        // without that term all rows would be alike; with it row 1 starts at 1 and row 2 at 2.
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = uint8_t(i * 31 + (i >> 12));
        return v;
    }();
    return p;
}

void BM_TextureUpload_SetBits(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    ras::GLRasterizer& r = *d.rasterizer;
    const std::vector<uint8_t>& p = pixels();
    for (auto _ : state) {
        ky::Ref<Texture> t = r.createTexture2D(TF_A8R8G8B8, kSide, kSide, 1, 7, false, 0);
        t->setBits(0, p.data(), 0, 0);
        // The bind is what makes the pixels go to GL; without it the round would time little more
        // than setBits.
        r.setTexture(0, t.get(), true);
        r.glFunctions().glFinish();
        // Takes the texture off the unit before the last reference held here is dropped.
        r.setTexture(0, nullptr, true);
        t = nullptr;
        // Ends the scene each round so that released textures do not pile up, the counterpart of
        // glDeleteTextures in the bare loop.
        r.endScene();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(p.size()));
}

void BM_TextureUpload_TexImage2D(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    const ras::GLEntryPoints& gl = d.rasterizer->glFunctions();
    const std::vector<uint8_t>& p = pixels();
    gl.glActiveTexture(GL_TEXTURE0);
    for (auto _ : state) {
        GLuint t = 0;
        gl.glGenTextures(1, &t);
        gl.glBindTexture(GL_TEXTURE_2D, t);
        // Declares level 0 to be the whole mipmap chain, so the texture is complete without
        // further levels.
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        // Nothing samples the texture, so this wait is what brings the upload into the measured
        // time.
        gl.glFinish();
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        gl.glDeleteTextures(1, &t);
    }
    // Unit 0 was rebound directly, so the rasterizer must not trust what it remembers of that
    // unit.
    d.rasterizer->markUnitDirty(0);
    state.SetBytesProcessed(state.iterations() * int64_t(p.size()));
}

// Each rasterizer path is registered next to its bare counterpart, so their results appear side by
// side.
BENCHMARK(BM_IndexedDraws_Rasterizer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexedDraws_BareGL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureUpload_SetBits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureUpload_TexImage2D)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

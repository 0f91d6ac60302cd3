// The quad batcher on Mesa: a frame of 10,000 glyph quads of 26 glyphs
// (their layout, the sort, the atlas pages built from the glyph textures,
// the writes into the pooled buffers of 85 quads and the draws) beside the
// same 40,000 vertices uploaded into one buffer and drawn with one draw from
// an atlas-sized texture made once; and the batcher's part without the
// draws. Both draw through the same program, into a
// 1 × 1 scissor so that llvmpipe's fill costs little; each round ends with
// glFinish. The window is SDL's offscreen one (EGL) unless a display is set.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vorl/fonts/Font.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/profiler/Profiler.h"
#include "render/batching/CharBitmapCache.h"
#include "vorl/render/Presenter.h"
#include "render/scene/RasRen.h"
#include "render/batching/RasRenQuadBatcher.h"
#include "render/gl/GLRasterizer.h"
#include "render/gl/GlShaders.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLBenchWindow.h"

namespace {

using namespace vorl;

// The attribute and uniform names are a contract with BM_GlyphQuads_OneBufferOneDraw, which looks
// each of them up by name; a rename here has to be made there too.
const char kVs[] = R"(#version 330 core
uniform mat4 u_WorldViewProjTransform;
in vec3 a_Position;
in vec4 a_Color;
in vec2 a_TexCoord;
out vec4 v_Color;
out vec2 v_TexCoord;
void main()
{
    v_Color = a_Color;
    v_TexCoord = a_TexCoord;
    gl_Position = u_WorldViewProjTransform * vec4(a_Position, 1.0);
}
)";
const char kPs[] = R"(#version 330 core
uniform sampler2D u_Texture;
in vec4 v_Color;
in vec2 v_TexCoord;
out vec4 fragColor;
void main()
{
    fragColor = texture(u_Texture, v_TexCoord) * v_Color;
}
)";

// 26 glyphs 'a' to 'z' of 5 to 14 pixels, all advancing 8.
class BenchFont : public Font {
public:
    BenchFont() : Font(FontDesc{"bench", 16}, 12, 4) {}
    float getAdvance(int32_t) const override { return 8; }
    // The 26 consecutive codes reach every remainder of 10 and of 9, so widths run from 5 to 14
    // and heights from 6 to 14. For 'a' (97) the box is 5 + 7 = 12 wide and 6 + 7 = 13 high, with
    // -13 as its last value, the negated height.
    GlyphBox getGlyphBox(int32_t c) const override { return {5 + c % 10, 6 + c % 9, 0, -(6 + c % 9)}; }
    void renderGlyph(int32_t, uint8_t* buffer, int32_t width, int32_t height, int32_t stride) const override
    {
        // Rows step by stride, which may be larger than width, so only the glyph's own pixels are
        // written. The value wraps at 256: row 7 starts at 280 - 256 = 24.
        for (int32_t i = 0; i < height; ++i)
            for (int32_t j = 0; j < width; ++j)
                buffer[i * stride + j] = uint8_t(40 * i + j);
    }
};

// The renderer's constructor wants a presenter, but a round ends with glFinish and never shows a
// picture.
struct NoPresent : Presenter {
    void present() override {}
};

// Gives 40,000 vertices and 60,000 indices in the single draw; at 85 quads a buffer the batcher
// needs at least 118 buffers a frame.
constexpr int kQuads = 10000;

struct Device {
    Device()
    {
        // Without a context the renderer and program stay null, which ready() reports and
        // openDevice turns into a skipped benchmark.
        if (!window.rasterizer)
            return;
        ras::GLRasterizer* rasterizer = window.rasterizer.get();
        // The process id keeps two runs at the same time from writing and deleting each other's
        // shader files.
        auto dir = std::filesystem::temp_directory_path() / ("qv-quad-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "shaders");
        // Each stream is a temporary that closes at the end of its statement, so the file is
        // complete on disk before anything loads it.
        std::ofstream(dir / "shaders" / "q.vs") << kVs;
        std::ofstream(dir / "shaders" / "q.ps") << kPs;
        // The effect names the same two shader files as the program built below, and its blend,
        // depth and cull settings are the ones the single-draw benchmark sets by hand. Change one
        // side and the two no longer draw alike.
        std::ofstream(dir / "shaders" / "bench.json")
            << R"({"effects": [{"name": "textured_unlit_transparent_nohdr", "lit": false, "transparent": true,
                 "hdr": false, "techniques": [{"name": "Default", "vertex": "q.vs", "pixel": "q.ps",
                 "depth": {"read": false, "write": false, "compare": "always"}, "rast": {"cullmode": "none"},
                 "blend": {"enabled": true, "op": "add", "source": "src_alpha", "dest": "inv_src_alpha"}}]}]})";
        fs = createNativeFilesystem(false);
        fs->mount(dir.string(), "/", false);
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, fs.get(), window.profiler, driver);
        renderer->loadEffects("/shaders/bench.json");
        // A program of the device's own, apart from the effect's, so that the single-draw
        // benchmark can use its GL name directly.
        program = rasterizer->createShaderProgram(rasterizer->createVertexShader(fs.get(), "q.vs"),
                                                  rasterizer->createPixelShader(fs.get(), "q.ps"));
        // The shader files are gone from here on, so whatever reads them has to be loaded above.
        std::filesystem::remove_all(dir);
        ras::GLEntryPoints& gl = rasterizer->entryPoints();
        // The single-draw benchmark does not set the scissor itself and depends on this one still
        // being in force; glyphQuads sets it again each frame.
        gl.glEnable(GL_SCISSOR_TEST);
        gl.glScissor(0, 0, 1, 1);
    }
    // The program, font and renderer go while the window's rasterizer still exists.
    ~Device()
    {
        program = nullptr;
        font = nullptr;
        renderer.reset();
    }
    bool ready() const { return window.rasterizer && program && renderer; }

    // Declared first and therefore destroyed last: the renderer is built on the window's
    // rasterizer and profiler, and on the presenter and driver below, so all of them must outlive
    // it.
    bench::GLBenchWindow window;
    NoPresent presenter;
    AsyncParallelForDriver driver{1};
    ky::Ref<Filesystem> fs;
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ras::HalShaderProgram> program;
    ky::Ref<Font> font{new BenchFont};
};

// The device is built on the first call, ahead of any timed loop, and then shared by the
// benchmarks of this program. A failed setup is kept as well, so each benchmark skips itself and
// its caller must return on null.
Device* openDevice(benchmark::State& state)
{
    static Device d;
    if (d.ready())
        return &d;
    state.SkipWithError("no OpenGL context");
    return nullptr;
}

// Quad i: glyph 'a' + (7 i mod 26), on rows of 100 glyphs.
uint32_t codePoint(int i)
{
    // 7 and 26 share no factor, so any 26 quads in a row use each glyph once and neighbours always
    // differ: a, h, o, v, c for i = 0 to 4.
    return uint32_t('a' + (7 * i) % 26);
}
ky::Vec3<float> pen(int i)
{
    // Quad 250 is in column 50 of row 2, so its pen is at (400, 32, 0).
    return {float(i % 100) * 8.0f, float(i / 100) * 16.0f, 0};
}
// 800 and 1600 are the extents of the layout: 100 columns of 8 by 100 rows of 16.
const ky::Mat4 kScreen = ky::Mat4::orthographic(1, 0, 800, 0, 1600, -1, 1);

// draw = false: the batcher's own part, without the draws, to tell it from
// the driver's cost of the batches' draws.
void glyphQuads(benchmark::State& state, bool draw)
{
    // Opening the device before the loop keeps its setup out of the timing.
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    RasRen& r = *d.renderer;
    const ras::GLEntryPoints& gl = d.window.rasterizer->glFunctions();
    // selectKey takes this matrix by address, so it lives outside the loop and is still valid when
    // the draw calls are drawn, after the batcher is gone.
    const ky::Mat4 identity;
    std::vector<RasRenDrawCall> drawCalls;
    int64_t draws = 0;
    for (auto _ : state) {
        r.beginFrame();  // gives last frame's quad buffers back
        gl.glEnable(GL_SCISSOR_TEST);
        gl.glScissor(0, 0, 1, 1);
        drawCalls.clear();
        // Stands outside the batcher's block so that it outlives the batcher and is still there
        // for the draws.
        QuadMaterialSet materials;
        {
            RasRenQuadBatcher batcher(r, drawCalls, materials);
            CharBitmapCache& glyphs = r.getCharBitmapCache();
            for (int i = 0; i < kQuads; ++i) {
                const CharBitmap& g = *glyphs.lookup(*d.font, codePoint(i));
                // The key is chosen anew for each quad, as the glyph changes each time, so this
                // cost is part of what is measured.
                batcher.selectKey(g.material, &identity, 0, 0);
                batcher.addQuad(g, pen(i), {1, 0, 0}, {0, 1, 0}, 0xFFFFFFFFu);
            }
            // The draw calls are complete only after this, so it has to precede both the draws and
            // the count taken below.
            batcher.flush();
        }
        // With draw off, the glFinish below still waits for the GL work that building the batches
        // caused, so only the draws drop out of the time.
        if (draw)
            drawQuadDrawCalls(*d.window.rasterizer, drawCalls, "", kScreen);
        gl.glFinish();
        // As the renderer's present does: last frame's atlas pages go.
        d.window.rasterizer->endScene();
        draws = int64_t(drawCalls.size());
    }
    state.counters["draws"] = double(draws);
    state.SetItemsProcessed(state.iterations() * kQuads);
}

void BM_GlyphQuads_Batcher(benchmark::State& state)
{
    glyphQuads(state, true);
}

void BM_GlyphQuads_BatcherWithoutDraws(benchmark::State& state)
{
    glyphQuads(state, false);
}

// The vertices the batcher wrote, taken from one flush, put into one buffer
// each frame and drawn with one draw from the flush's atlas page.
void BM_GlyphQuads_OneBufferOneDraw(benchmark::State& state)
{
    // All layout is done before the loop; a round here is one upload, one draw and the wait for
    // both.
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    RasRen& r = *d.renderer;
    const ras::GLEntryPoints& gl = d.window.rasterizer->glFunctions();
    // The same quads, laid out once by the batcher's own corner rule.
    std::vector<RasRenQuadBatcher::QuadVertex> vertices;
    CharBitmapCache& glyphs = r.getCharBitmapCache();
    for (int i = 0; i < kQuads; ++i) {
        const CharBitmap& g = *glyphs.lookup(*d.font, codePoint(i));
        // The glyph's offset moves the pen to the quad's first corner; the other corners follow
        // from its width and height, going round the quad.
        const ky::Vec3<float> p = pen(i) + ky::Vec3<float>{g.xOffset, g.yOffset, 0};
        auto v = [&](float x, float y, float u, float t) {
            return RasRenQuadBatcher::QuadVertex{{x, y, 0}, 0xFFFFFFFFu, {u, t}};
        };
        vertices.push_back(v(p.x, p.y, g.uMin, g.vMin));
        vertices.push_back(v(p.x + g.width, p.y, g.uMax, g.vMin));
        vertices.push_back(v(p.x + g.width, p.y + g.height, g.uMax, g.vMax));
        vertices.push_back(v(p.x, p.y + g.height, g.uMin, g.vMax));
    }
    std::vector<uint32_t> wide(size_t(kQuads) * 6);
    for (size_t q = 0; q < size_t(kQuads); ++q) {
        const uint32_t o = uint32_t(4 * q);
        // Two triangles share the diagonal from corner 0 to corner 2: quad 1 starts at vertex 4
        // and gives 4, 5, 6, 6, 7, 4.
        const uint32_t six[6] = {o, o + 1, o + 2, o + 2, o + 3, o};
        for (int k = 0; k < 6; ++k)
            wide[6 * q + size_t(k)] = six[k];
    }
    GLuint program = static_cast<ras::GlHalShaderProgram*>(d.program.get())->glName();
    GLint wvp = gl.glGetUniformLocation(program, "u_WorldViewProjTransform");
    GLint sampler = gl.glGetUniformLocation(program, "u_Texture");
    GLint position = gl.glGetAttribLocation(program, "a_Position");
    GLint color = gl.glGetAttribLocation(program, "a_Color");
    GLint texCoord = gl.glGetAttribLocation(program, "a_TexCoord");
    // The vertex array the rasterizer had bound is kept so that it can be put back at the end. The
    // element buffer binding and attribute pointers below are recorded in the array bound at the
    // time, so a private one keeps them out of the rasterizer's.
    GLint ownVertexArray = 0;
    gl.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &ownVertexArray);
    GLuint vao, buffers[2], texture;
    gl.glGenVertexArrays(1, &vao);
    gl.glGenBuffers(2, buffers);
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    // On a little-endian machine each texel is white with alpha 128, so blending has real mixing
    // to do.
    std::vector<uint32_t> page(256 * 256, 0x80FFFFFFu);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, page.data());
    // GL's default minification filter expects mipmaps; with level 0 alone the texture would be
    // incomplete and not sample these pixels.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glBindVertexArray(vao);
    gl.glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(wide.size() * 4), wide.data(), GL_STATIC_DRAW);
    const GLsizei stride = GLsizei(sizeof(RasRenQuadBatcher::QuadVertex));
    gl.glEnableVertexAttribArray(GLuint(position));
    gl.glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    gl.glEnableVertexAttribArray(GLuint(color));
    // The offsets must match QuadVertex: three floats of position end at byte 12, four colour
    // bytes at 16, and the texture coordinate follows. GL_TRUE scales a colour byte of 255 to 1.0.
    gl.glVertexAttribPointer(GLuint(color), 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<void*>(12));
    gl.glEnableVertexAttribArray(GLuint(texCoord));
    gl.glVertexAttribPointer(GLuint(texCoord), 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(16));
    gl.glUseProgram(program);
    // Uniforms go to the program in use, so this has to follow glUseProgram.
    gl.glUniformMatrix4fv(wvp, 1, GL_FALSE, kScreen.m);
    gl.glUniform1i(sampler, 0);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glDisable(GL_DEPTH_TEST);
    for (auto _ : state) {
        // The texture was first bound on whichever unit was active; here unit 0 is selected, the
        // one the sampler reads.
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        // Gives the buffer new storage and contents each round, so the upload of all 40,000
        // vertices is timed with the draw.
        gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(vertices[0])), vertices.data(),
                        GL_DYNAMIC_DRAW);
        gl.glDrawElements(GL_TRIANGLES, GLsizei(wide.size()), GL_UNSIGNED_INT, nullptr);
        gl.glFinish();
    }
    gl.glBindVertexArray(GLuint(ownVertexArray));
    gl.glDeleteVertexArrays(1, &vao);
    gl.glDeleteBuffers(2, buffers);
    gl.glDeleteTextures(1, &texture);
    // The calls above went past the rasterizer's state cache; without this it could skip setting
    // state that has in fact changed.
    d.window.rasterizer->invalidateState(1);
    state.SetItemsProcessed(state.iterations() * kQuads);
}

}  // namespace

// Benchmarks run in the order they are registered and share one device, so each has to leave the
// rasterizer usable for the next.
BENCHMARK(BM_GlyphQuads_Batcher)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlyphQuads_OneBufferOneDraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlyphQuads_BatcherWithoutDraws)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

// A shadow map's update on Mesa beside the same depth pass in bare GL:
// 2,000 casters (three meshes) of one lighting environment under a box
// light. Ours is RasRenShadowMap::update, which culls the scene against the
// light's frustum, picks and sorts the casters and draws them with their
// "ShadowMap" technique into its 16-bit depth target; the bare loop binds a
// framebuffer with the same depth texture format, clears it and draws the
// same meshes with the same program and per-draw matrix. HalfBatched is the
// same update with every other caster a copy in one of three batched mesh
// groups (one per mesh, "ShadowMapBatchAdv"), culled once by a camera
// beforehand as a viewport's frame would: the anchor for it is Ours, the
// same casters as plain instances. Kept is a frame's pass over Ours' scene
// once drawn, with nothing changed: RasRenShadowMap::prepare chooses the
// casters, compares them with what the map holds and keeps it (counter
// "kept": the share of rounds that kept it, 1 when all did). The map is 16 × 16 so that llvmpipe's
// fill costs little; each round ends with glFinish. The window is SDL's
// offscreen one (EGL) unless a display is set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vorl/fs/Filesystem.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Presenter.h"
#include "render/batching/RasRenBatchedMeshGroup.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenScene.h"
#include "render/lighting/RasRenShadowMap.h"
#include "vorl/render/VertexFormat.h"
#include "render/gl/GLRasterizer.h"
#include "render/gl/GlShaders.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "FanMesh.h"
#include "GLBenchWindow.h"

namespace {

using namespace vorl;

const char kVs[] = R"(#version 330 core
uniform mat4 u_WorldViewProjTransform;
in vec3 a_Position;
void main()
{
    gl_Position = u_WorldViewProjTransform * vec4(a_Position, 1.0);
}
)";
// A batched group's copies: texels 2i and 2i + 1 hold copy i's translation
// and scale, then its rotation quaternion.
const char kBatchVs[] = R"(#version 330 core
uniform mat4 u_WorldViewProjTransform;
uniform samplerBuffer u_BatchTransforms;
in vec3 a_Position;
vec3 rotate(vec4 q, vec3 v)
{
    return v + 2.0 * cross(q.xyz, cross(q.xyz, v) + q.w * v);
}
void main()
{
    vec4 placement = texelFetch(u_BatchTransforms, 2 * gl_InstanceID);
    vec4 q = texelFetch(u_BatchTransforms, 2 * gl_InstanceID + 1);
    gl_Position = u_WorldViewProjTransform * vec4(rotate(q, a_Position * placement.w) + placement.xyz, 1.0);
}
)";
const char kPs[] = R"(#version 330 core
void main()
{
    float z = gl_FragCoord.z;
    gl_FragDepth = min(z + 2.0 / 65535.0 + 1.5 * max(abs(dFdx(z)), abs(dFdy(z))), 1.0);
}
)";

struct NoPresent : Presenter {
    void present() override {}
};

constexpr int kMapSize = 16;
constexpr int kCasters = 2000;

// The bench window (GLBenchWindow.h) with a renderer of the caster effect
// and the same program for the bare loop.
struct Device {
    Device()
    {
        if (!window.rasterizer)
            return;
        window.rasterizer->resize(kMapSize, kMapSize);
        auto dir = std::filesystem::temp_directory_path() / ("qv-shadow-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "shaders");
        std::ofstream(dir / "shaders" / "b.vs") << kVs;
        std::ofstream(dir / "shaders" / "b.ps") << kPs;
        std::ofstream(dir / "shaders" / "b_batch.vs") << kBatchVs;
        std::ofstream(dir / "shaders" / "bench.json")
            << R"({"effects": [{"name": "caster", "lit": true, "techniques": [)"
            << R"({"name": "ShadowMap", "vertex": "b.vs", "pixel": "b.ps",)"
            << R"( "depth": {"read": true, "write": true, "compare": "less"},)"
            << R"( "rast": {"cullmode": "none", "write_red": false, "write_green": false, "write_blue": false,)"
            << R"( "write_alpha": false}},)"
            << R"({"name": "ShadowMapBatchAdv", "vertex": "b_batch.vs", "pixel": "b.ps",)"
            << R"( "depth": {"read": true, "write": true, "compare": "less"},)"
            << R"( "rast": {"cullmode": "none", "write_red": false, "write_green": false, "write_blue": false,)"
            << R"( "write_alpha": false}}]}]})";
        fs = createNativeFilesystem(false);
        fs->mount(dir.string(), "/", false);
        ras::GLRasterizer& r = *window.rasterizer;
        renderer = std::make_unique<RasRen>(r, presenter, fs.get(), window.profiler, driver);
        renderer->loadEffects("/shaders/bench.json");
        program = r.createShaderProgram(r.createVertexShader(fs.get(), "b.vs"), r.createPixelShader(fs.get(), "b.ps"));
        std::filesystem::remove_all(dir);
    }
    ~Device()
    {
        program = nullptr;
        renderer.reset();
    }
    bool ready() const { return window.rasterizer && program && renderer; }

    bench::GLBenchWindow window;
    NoPresent presenter;
    AsyncParallelForDriver driver{2};
    ky::Ref<Filesystem> fs;
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ras::HalShaderProgram> program;
};

Device* openDevice(benchmark::State& state)
{
    static Device d;
    if (d.ready())
        return &d;
    state.SkipWithError("no OpenGL context");
    return nullptr;
}

using bench::MeshData;
using bench::meshData;

// Caster i: mesh i mod 3 on a 50 × 40 grid over 0..16, at heights 0 to -9.
ky::Mat4 placement(int i)
{
    ky::Mat4 m = ky::Mat4::fromTranslation({float(i % 50) * 0.32f, float(i / 50) * 0.4f, -float(i % 10)});
    m(0, 0) = 0.1f;
    m(1, 1) = 0.1f;
    return m;
}

// World to the light's box: x, y 0..16, z 10 (nearest the light) to -10.
ky::Mat4 lightMatrix()
{
    return ky::Mat4::orthographic(1, 0, 16, 0, 16, -10, 10);
}

// The update over 2,000 casters; with `batched`, every other one is a copy
// in its mesh's batched mesh group instead of an instance of its own; with
// `kept`, a frame's pass over the drawn map of a scene that does not change.
void shadowMapUpdate(benchmark::State& state, bool batched, bool kept = false)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    RasRen& r = *d.renderer;
    MeshFactory& f = *r.getMeshFactory();
    ky::Ref<ren::Scene> scene = r.createScene();
    ky::Ref<ren::LightingEnvironment> lighting = scene->createLightingEnvironment();
    std::vector<ky::Ref<Mesh>> meshes;
    for (int k = 0; k < 3; ++k) {
        MeshData data = meshData(k);
        auto vb = f.createVertexBuffer(Position3, int32_t(data.vertices.size() / 3), 0, 0);
        vb->setData(data.vertices.data(), int64_t(data.vertices.size() * sizeof(float)));
        auto ib = f.createIndexBuffer(IF_UInt16, int32_t(data.indices.size()), 0, 0);
        ib->setData(data.indices.data(), int64_t(data.indices.size() * 2));
        MeshMaterialGroup g;
        g.material = Material(MaterialData::create("caster"));
        g.primitiveCount = int32_t(data.indices.size() / 3);
        meshes.push_back(f.createMesh(vb.get(), ib.get(), &g, 1));
    }
    std::vector<ky::Ref<ren::MeshInstance>> instances;
    std::vector<ky::Ref<ren::BatchedMeshGroup>> groups;
    if (batched) {
        const ky::Mat4 origin;
        for (int k = 0; k < 3; ++k)
            groups.push_back(scene->createBatchedMeshGroup(meshes[size_t(k)].get(), lighting.get(), &origin, 0));
    }
    for (int i = 0; i < kCasters; ++i) {
        ky::Mat4 at = placement(i);
        if (batched && i % 2 == 1) {
            at(2, 2) = 0.1f;  // a copy takes one scale on every axis
            groups[size_t(i % 3)]->addInstance(at);
        } else {
            instances.push_back(scene->createMeshInstance(meshes[size_t(i % 3)].get(), lighting.get(), &at, 0));
        }
    }
    static_cast<RasRenScene&>(*scene).beginFrame();
    static_cast<RasRenScene&>(*scene).endFrame();
    // The copies a viewport's frame would have culled: all of them, near.
    for (const ky::Ref<ren::BatchedMeshGroup>& g : groups)
        static_cast<RasRenBatchedMeshGroup&>(*g).doRenderCulling({8, 8, 20}, {});
    ky::Ref<ren::ShadowMap> map = lighting->createShadowMap(16, kMapSize, kMapSize);
    auto& shadow = static_cast<RasRenShadowMap&>(*map);
    shadow.setLightMatrix(lightMatrix());
    const ras::GLEntryPoints& gl = d.window.rasterizer->glFunctions();
    if (kept)
        shadow.update();
    int64_t keptRounds = 0;
    for (auto _ : state) {
        if (!kept)
            shadow.update();
        else if (shadow.prepare())
            shadow.update();
        else
            ++keptRounds;
        gl.glFinish();
    }
    if (kept)
        state.counters["kept"] = double(keptRounds) / double(std::max<int64_t>(state.iterations(), 1));
    int64_t copies = 0;
    for (const ky::Ref<ren::BatchedMeshGroup>& g : groups)
        copies += static_cast<RasRenBatchedMeshGroup&>(*g).nearInstances();
    state.counters["casters"] = double(shadow.getShadowDrawCalls().items.size());
    state.counters["copies"] = double(copies);
    state.counters["groups"] = double(shadow.getShadowLists().batchedGroups.items.size());
    state.SetItemsProcessed(state.iterations() * kCasters);
}

void BM_ShadowMapUpdate_Ours(benchmark::State& state)
{
    shadowMapUpdate(state, false);
}

void BM_ShadowMapUpdate_HalfBatched(benchmark::State& state)
{
    shadowMapUpdate(state, true);
}

void BM_ShadowMapUpdate_Kept(benchmark::State& state)
{
    shadowMapUpdate(state, false, true);
}

// The same depth pass straight through GL: a framebuffer of one 16-bit
// depth texture, its clear, then per caster its matrix and its draw, grouped
// by mesh as the map's sort groups them.
void BM_ShadowMapUpdate_BareGL(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    const ras::GLEntryPoints& gl = d.window.rasterizer->glFunctions();
    GLuint program = static_cast<ras::GlHalShaderProgram*>(d.program.get())->glName();
    GLint wvp = gl.glGetUniformLocation(program, "u_WorldViewProjTransform");
    GLint position = gl.glGetAttribLocation(program, "a_Position");
    GLint ownVertexArray = 0, ownFramebuffer = 0;
    gl.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &ownVertexArray);
    gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &ownFramebuffer);
    GLuint vao[3], buffers[6], depth = 0, framebuffer = 0;
    GLsizei counts[3];
    gl.glGenVertexArrays(3, vao);
    gl.glGenBuffers(6, buffers);
    for (int k = 0; k < 3; ++k) {
        MeshData data = meshData(k);
        gl.glBindVertexArray(vao[k]);
        gl.glBindBuffer(GL_ARRAY_BUFFER, buffers[2 * k]);
        gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.vertices.size() * 4), data.vertices.data(), GL_STATIC_DRAW);
        gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[2 * k + 1]);
        gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(data.indices.size() * 2), data.indices.data(),
                        GL_STATIC_DRAW);
        gl.glEnableVertexAttribArray(GLuint(position));
        gl.glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        counts[k] = GLsizei(data.indices.size());
    }
    gl.glGenTextures(1, &depth);
    gl.glBindTexture(GL_TEXTURE_2D, depth);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT16, kMapSize, kMapSize, 0, GL_DEPTH_COMPONENT,
                    GL_UNSIGNED_SHORT, nullptr);
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
    const GLenum none = GL_NONE;
    gl.glDrawBuffers(1, &none);
    gl.glViewport(0, 0, kMapSize, kMapSize);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthMask(GL_TRUE);
    gl.glDepthFunc(GL_LESS);
    gl.glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    gl.glDisable(GL_CULL_FACE);
    std::vector<ky::Mat4> world(kCasters);
    for (int i = 0; i < kCasters; ++i)
        world[size_t(i)] = placement(i);
    const ky::Mat4 light = lightMatrix();
    gl.glUseProgram(program);
    for (auto _ : state) {
        gl.glClearDepth(1.0);
        gl.glClear(GL_DEPTH_BUFFER_BIT);
        for (int k = 0; k < 3; ++k) {
            gl.glBindVertexArray(vao[k]);
            for (int i = k; i < kCasters; i += 3) {
                const ky::Mat4 m = light * world[size_t(i)];
                gl.glUniformMatrix4fv(wvp, 1, GL_FALSE, m.m);
                gl.glDrawElements(GL_TRIANGLES, counts[k], GL_UNSIGNED_SHORT, nullptr);
            }
        }
        gl.glFinish();
    }
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(ownFramebuffer));
    gl.glBindVertexArray(GLuint(ownVertexArray));
    gl.glDeleteFramebuffers(1, &framebuffer);
    gl.glDeleteTextures(1, &depth);
    gl.glDeleteVertexArrays(3, vao);
    gl.glDeleteBuffers(6, buffers);
    for (int32_t bit = 0; bit < 32; ++bit)
        d.window.rasterizer->invalidateState(bit);
    state.SetItemsProcessed(state.iterations() * kCasters);
}

}  // namespace

BENCHMARK(BM_ShadowMapUpdate_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadowMapUpdate_HalfBatched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadowMapUpdate_Kept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadowMapUpdate_BareGL)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

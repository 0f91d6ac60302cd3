// Point lights on Mesa: the lighting stage of an environment of 500 point
// lights at 320 × 240, each light shading only the pixels of its volume,
// beside bare GL drawing the same lights as full-screen quads.
//   Collections: sorting the lights into their collection, streaming the
//     instances through the paged buffer, one instanced draw of the stock
//     "Point_Fast_instanced" technique, each instance over its volume.
//   Proxies: the same lights drawn one by one, each through its volume
//     proxy with the stock "Point_Fast" technique.
//   BareGL (the anchor): the same 500 instance blocks written into a texture
//     buffer and one instanced draw of the unit quad over the whole target
//     per light, with the stock pixel shader of "Point_Fast_instanced", over
//     the same G-buffer into a target of the same size.
// Each round ends with glFinish. The window is SDL's offscreen one (EGL)
// unless a display is set.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <random>
#include <vector>

#include "cmake/TestPaths.h"
#include "GLBenchWindow.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/render/Presenter.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/lighting/RasRenLightingEnvironment.h"
#include "render/viewport/RasRenRenderChain.h"
#include "render/scene/RasRenScene.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "render/ras/RenderTarget.h"
#include "vorl/render/TextureFormat.h"
#include "render/gl/GLRasterizer.h"
#include "render/gl/GlShaders.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using namespace vorl;

constexpr int W = 320, H = 240, kLights = 500;

// The anchor's vertex shader: the unit quad over the whole target for every
// instance, as a light without a volume covers the screen.
const char kFullScreenVs[] = R"(#version 330 core
in vec3 a_Position;
flat out int v_Instance;
void main()
{
    v_Instance = gl_InstanceID;
    gl_Position = vec4(a_Position.xy * 2.0 - 1.0, 0.0, 1.0);
}
)";

struct NoPresent : Presenter {
    void present() override {}
};

struct Device {
    Device()
    {
        if (!window.rasterizer)
            return;
        ras::GLRasterizer& r = *window.rasterizer;
        fs = createNativeFilesystem(false);
        fs->mount(qvtest::sourceDir() + "/render/media", "/", false);
        auto dir = std::filesystem::temp_directory_path() / ("qv-light-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "full_screen.vs") << kFullScreenVs;
        fs->mount(dir.string(), "/shaders/bench", false);
        fullScreen = r.createShaderProgram(r.createVertexShader(fs.get(), "bench/full_screen.vs"),
                                           r.createPixelShader(fs.get(), "light/point_fast_instanced.ps"));
        std::filesystem::remove_all(dir);
        renderer = std::make_unique<RasRen>(r, presenter, fs.get(), window.profiler, driver);
        renderer->loadEffects("/shaders/post.json");
        renderer->loadEffects("/shaders/misc.json");
        scene = renderer->createScene();
        ky::Ref<ren::LightingEnvironment> e = scene->createLightingEnvironment();
        env = static_cast<RasRenLightingEnvironment*>(e.get());
        // The same lights twice: instanced in the first environment, drawn
        // one by one through their proxies in the second.
        ky::Ref<ren::LightingEnvironment> e2 = scene->createLightingEnvironment();
        single = static_cast<RasRenLightingEnvironment*>(e2.get());
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(0, 1);
        for (int i = 0; i < kLights; ++i) {
            const float x = unit(random) * 8 - 4, y = unit(random) * 6 - 3, z = -3 - unit(random) * 4;
            const float radius = 0.5f + unit(random) * 1.5f;
            const ky::Vec4<float> diffuse{unit(random) * 0.1f, unit(random) * 0.1f, unit(random) * 0.1f, 1};
            for (RasRenLightingEnvironment* e : {env.get(), single.get()}) {
                ky::Ref<ren::LightInstance> l = e->createLight();
                l->setInstanced(e == env.get());
                l->setPosition(x, y, z);
                l->setRadius(radius);
                l->setDiffuse(diffuse);
                lights.push_back(l);
            }
        }
        static_cast<RasRenScene&>(*scene).beginFrame();
        static_cast<RasRenScene&>(*scene).endFrame();
        const float n = 0.5f, f = 100.0f;
        projection.m[0] = 1;
        projection.m[5] = float(W) / H;
        projection.m[10] = -(f + n) / (f - n);
        projection.m[11] = -1;
        projection.m[14] = -2 * f * n / (f - n);
        projection.m[15] = 0;
        viewport = renderer->createSceneViewport(0, 0, W, H, scene.get());
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        viewport->setView(ky::Mat4{});
        viewport->setProjection(projection);
        int32_t format = TF_A8R8G8B8;
        bool srgb = false;
        out = r.createRenderTarget(1, &format, &srgb, TF_D0, W, H, 1, 0);
        auto* rasChain = static_cast<RasRenRenderChain*>(chain.get());
        rasChain->setOutputTarget(out);
        rasChain->updateTargets();
        // The G-buffer: a plane facing the camera at a mid depth.
        auto previous = r.setRenderTarget(ky::Ref<ras::RenderTarget>(rasChain->getGBuffer()));
        const float clear[4] = {0.5f, 0.5f, 0.5f, 1};
        r.clear(1, clear, 1, 0);
        r.setRenderTarget(previous);
        effect = renderer->findEffect("light", false);
    }
    ~Device()
    {
        fullScreen = nullptr;
        single = nullptr;
        effect = nullptr;
        out = nullptr;
        chain = nullptr;
        viewport = nullptr;
        lights.clear();
        env = nullptr;
        scene = nullptr;
        renderer.reset();
    }
    bool ready() const
    {
        return renderer && effect && effect->findTechnique("Point_Fast_instanced") && fullScreen;
    }
    RasRenSceneViewport* rasViewport() { return static_cast<RasRenSceneViewport*>(viewport.get()); }

    bench::GLBenchWindow window;
    NoPresent presenter;
    AsyncParallelForDriver driver{1};
    ky::Ref<Filesystem> fs;
    ky::Ref<ras::HalShaderProgram> fullScreen;
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ren::Scene> scene;
    ky::Ref<RasRenLightingEnvironment> env;
    ky::Ref<RasRenLightingEnvironment> single;
    std::vector<ky::Ref<ren::LightInstance>> lights;
    ky::Mat4 projection;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::RenderChain> chain;
    ky::Ref<ras::RenderTarget> out;
    ky::Ref<RasRenEffect> effect;
};

Device* openDevice(benchmark::State& state)
{
    static Device device;
    if (device.ready())
        return &device;
    state.SkipWithError("no OpenGL context or no instanced light technique");
    return nullptr;
}

void BM_InstancedPointLights_Collections(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    ras::GLRasterizer& r = *d.window.rasterizer;
    for (auto _ : state) {
        d.env->beginViewport(d.rasViewport());
        auto previous = r.setRenderTarget(d.out);
        d.env->applyLighting();
        r.setRenderTarget(previous);
        RasRenLightingEnvironment::endViewport(d.renderer->getLighting());
        r.glFunctions().glFinish();
    }
    size_t collections = d.env->layers[0].pointCollections.size();
    state.counters["collections"] = double(collections);
    state.SetItemsProcessed(state.iterations() * kLights);
}

void BM_PointLights_Proxies(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    ras::GLRasterizer& r = *d.window.rasterizer;
    for (auto _ : state) {
        d.single->beginViewport(d.rasViewport());
        auto previous = r.setRenderTarget(d.out);
        d.single->applyLighting();
        r.setRenderTarget(previous);
        RasRenLightingEnvironment::endViewport(d.renderer->getLighting());
        r.glFunctions().glFinish();
    }
    state.counters["drawn alone"] = double(d.single->layers[0].individualLights.size());
    state.SetItemsProcessed(state.iterations() * kLights);
}

void BM_InstancedPointLights_BareGL(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    ras::GLRasterizer& r = *d.window.rasterizer;
    const ras::GLEntryPoints& gl = r.glFunctions();
    // The stock light's pixel shader over the whole target.
    GLuint program = static_cast<ras::GlHalShaderProgram*>(d.fullScreen.get())->glName();
    // The same instance blocks the collection streams.
    std::vector<ky::Vec4<float>> blocks;
    for (const auto& record : d.env->lightRecords) {  // the instanced environment's
        const float* p = record.shapeParameters.m;
        blocks.push_back({p[0], p[1], p[2], p[3]});
        blocks.push_back(record.diffuse);
    }
    GLint ownVertexArray = 0;
    gl.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &ownVertexArray);
    GLuint vao, buffers[3], textures[4], framebuffer;
    gl.glGenVertexArrays(1, &vao);
    gl.glGenBuffers(3, buffers);
    gl.glGenTextures(4, textures);
    gl.glGenFramebuffers(1, &framebuffer);
    const float quad[] = {0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const uint16_t indices[] = {0, 2, 1, 1, 3, 0};  // as the unit quad: (a, c, b), (b, d, a)
    gl.glBindVertexArray(vao);
    gl.glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    gl.glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
    GLint position = gl.glGetAttribLocation(program, "a_Position");
    if (position >= 0) {
        gl.glEnableVertexAttribArray(GLuint(position));
        gl.glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, 20, nullptr);
    }
    // Three G-buffer textures of the viewport's size in the chain's formats
    // (material and normal 8-bit, depth one float) and the output.
    std::vector<float> grey(size_t(W * H * 4), 0.5f);
    for (int i = 0; i < 4; ++i) {
        gl.glActiveTexture(GLenum(GL_TEXTURE0 + i));
        gl.glBindTexture(GL_TEXTURE_2D, textures[i]);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, i == 1 ? GL_R32F : GL_RGBA8, W, H, 0, GL_RGBA, GL_FLOAT, grey.data());
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[3], 0);
    GLuint instanceTexture;
    gl.glGenTextures(1, &instanceTexture);
    gl.glBindBuffer(GL_TEXTURE_BUFFER, buffers[2]);
    gl.glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(blocks.size() * 16), nullptr, GL_STREAM_DRAW);
    gl.glActiveTexture(GL_TEXTURE4);
    gl.glBindTexture(GL_TEXTURE_BUFFER, instanceTexture);
    gl.glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, buffers[2]);
    gl.glUseProgram(program);
    const char* samplers[] = {"u_GBufferMaterial", "u_GBufferDepth", "u_GBufferNormal"};
    for (int i = 0; i < 3; ++i)
        gl.glUniform1i(gl.glGetUniformLocation(program, samplers[i]), i);
    gl.glUniform1i(gl.glGetUniformLocation(program, "u_LightInstanceData"), 4);
    gl.glUniform4i(gl.glGetUniformLocation(program, "u_InstanceBufferParams"), 0, 0, 0, 0);
    const ky::Mat4 identity;
    gl.glUniformMatrix4fv(gl.glGetUniformLocation(program, "u_ViewTransform"), 1, GL_FALSE, identity.m);
    gl.glUniformMatrix4fv(gl.glGetUniformLocation(program, "u_ProjTransform"), 1, GL_FALSE, d.projection.m);
    gl.glViewport(0, 0, W, H);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glDisable(GL_CULL_FACE);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_ONE, GL_ONE);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    for (auto _ : state) {
        gl.glClear(GL_COLOR_BUFFER_BIT);
        gl.glBindBuffer(GL_TEXTURE_BUFFER, buffers[2]);
        void* write = gl.glMapBufferRange(GL_TEXTURE_BUFFER, 0, GLsizeiptr(blocks.size() * 16),
                                          GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
        if (write)
            std::memcpy(write, blocks.data(), blocks.size() * 16);
        gl.glUnmapBuffer(GL_TEXTURE_BUFFER);
        gl.glDrawElementsInstanced(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr, kLights);
        gl.glFinish();
    }
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glBindVertexArray(GLuint(ownVertexArray));
    gl.glDeleteVertexArrays(1, &vao);
    gl.glDeleteBuffers(3, buffers);
    gl.glDeleteTextures(4, textures);
    gl.glDeleteTextures(1, &instanceTexture);
    gl.glDeleteFramebuffers(1, &framebuffer);
    for (int32_t bit = 0; bit < 32; ++bit)
        r.invalidateState(bit);
    state.SetItemsProcessed(state.iterations() * kLights);
}

BENCHMARK(BM_InstancedPointLights_Collections)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointLights_Proxies)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstancedPointLights_BareGL)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The system editor's frame on Mesa with 16 placeholder planets, beside the
// same 16 spheres drawn as one plain scene:
//   Editor: the editor view's update (camera, clock, the "time" message,
//     the orbit overlays, the world's draw list with the sun and the stellar
//     grid) and post-update, then the renderer's frame of its two viewports;
//   EditorWithoutOverlay: the same with the planets' overlay canvases hidden
//     (no orbit loops or velocity lines), the share the lines take;
//   PlainScene (the anchor): the 16 sphere meshes the placeholders draw,
//     with the same materials, as instances of one scene in one viewport
//     under the editor camera's matrices and a render chain made as the
//     editor's, and the renderer's frame.
// The chains' HDR, FXAA and ambient occlusion are off in both. 16 × 16 pixels, each round
// ends with glFinish. The window is SDL's offscreen one (EGL) unless a
// display is set; the stock shaders and content come from the source tree.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "GLBenchWindow.h"
#include "client/camera/Camera.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "client/game/ClientContext.h"
#include "client/game/ClientGame.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "planet/PlanetBP.h"
#include "render/gl/GLRasterizer.h"
#include "render/scene/RasRen.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/geometry/ProceduralMeshes.h"
#include "vorl/resources/Material.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using namespace vorl;

struct NoPresent : Presenter {
    void present() override {}
};

constexpr int kSize = 16;
constexpr int kPlanets = 16;
const char* const kBiomes[4] = {"earth", "ice", "lava", "moon"};

// One context, renderer and spec library for the whole run.
struct Device : bench::GLBenchWindow {
    Device()
    {
        if (!rasterizer)
            return;
        fs = createNativeFilesystem(false);
        fs->mount(qvtest::sourceDir() + "/render/media", "/", false);
        fs->mount(qvtest::sourceDir() + "/client/media", "/", false);
        fs->mount(qvtest::sourceDir() + "/server/media", "/", false);
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, fs.get(), profiler, driver);
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json",
                                 "/shaders/world.json", "/shaders/effects.json", "/shaders/overlay.json"})
            renderer->loadEffects(list);
        resources = std::make_unique<ResourceSystemImpl>(fs, pool);
        context.specLib = std::make_unique<SpecLib>(fs, resources.get(), nullptr, renderer->getMeshFactory(),
                                                    renderer->getTextureFactory(), pool, nullptr);
        context.parallelForDriver = &driver;
        client::RendererSwitches& switches = client::rendererSwitches();
        switches.hdr[0] = false;
        switches.antiAliasing[0] = false;
        switches.ambientOcclusion[0] = false;
    }
    ~Device()
    {
        pool.run();
        context.specLib.reset();
        resources.reset();
        pool.run();
        renderer.reset();
    }
    bool ready() const { return rasterizer && renderer; }

    NoPresent presenter;
    AsyncParallelForDriver driver{2};
    ky::Ref<Filesystem> fs;
    std::unique_ptr<RasRen> renderer;
    ky::ThreadSafeTaskQueue pool;
    std::unique_ptr<ResourceSystemImpl> resources;
    client::ClientContext context;
};

Device* openDevice(benchmark::State& state)
{
    static Device d;
    if (d.ready())
        return &d;
    state.SkipWithError("no OpenGL context");
    return nullptr;
}

// An editor view with the 16 placeholders on two rings about the sun,
// after its first frame (which makes the camera).
std::unique_ptr<client::SystemEditorView> makeEditor(Device& d)
{
    auto view = std::make_unique<client::SystemEditorView>(d.context, *d.renderer, nullptr, nullptr, nullptr);
    for (int i = 0; i < kPlanets; ++i) {
        const float angle = float(i) * 6.2831853f / kPlanets;
        const float distance = i % 2 ? 40000.0f : 25000.0f;
        ky::Json entry = ky::Json::makeObject();
        entry.set("name", ky::Json("P" + std::to_string(i)));
        entry.set("mass", ky::Json(60000.0));
        entry.set("position_x", ky::Json(double(std::cos(angle) * distance)));
        entry.set("position_y", ky::Json(double(std::sin(angle) * distance)));
        ky::Json planet = ky::Json::makeObject();
        planet.set("biome", ky::Json(kBiomes[i % 4]));
        planet.set("radius", ky::Json(double(400 + 50 * (i % 5))));
        entry.set("planet", planet);
        view->addPlanet(entry);
    }
    view->setViewport(0, 0, kSize, kSize);
    view->update(1.0f / 60, {});
    return view;
}

// The editor's frame; with `overlay` false, the planets' overlay canvases
// (orbit loops and velocity lines) are hidden, which shows what the lines
// cost beside the rest.
void runEditorFrames(benchmark::State& state, bool overlay)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    std::unique_ptr<client::SystemEditorView> view = makeEditor(d);
    if (!overlay) {
        for (client::SystemEditorPlanet* p : view->world.planets)
            p->overlayCanvas->hidden = true;
        view->world.overlayChanged = true;
    }
    view->addViewports(kSize, kSize);
    const ras::GLEntryPoints& gl = d.rasterizer->glFunctions();
    for (auto _ : state) {
        view->update(1.0f / 60, {});
        view->postUpdate(1.0f / 60);
        d.renderer->beginFrame();
        d.renderer->present();
        gl.glFinish();
        d.profiler.endFrame();
    }
    d.renderer->clearViewports();
    view.reset();
    d.pool.run();
    state.counters["planets"] = kPlanets;
}

void BM_SystemEditorFrame_Editor(benchmark::State& state) { runEditorFrames(state, true); }

void BM_SystemEditorFrame_EditorWithoutOverlay(benchmark::State& state) { runEditorFrames(state, false); }

void BM_SystemEditorFrame_PlainScene(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    // The editor's camera and its planets' spheres, then the editor goes.
    ky::Mat4 projection, viewMatrix;
    struct Sphere {
        ky::Color color;
        float radius;
        ky::Vec3<float> position;
    };
    std::vector<Sphere> spheres;
    {
        std::unique_ptr<client::SystemEditorView> view = makeEditor(d);
        projection = view->camera->getProjection();
        viewMatrix = view->camera->getViewMatrix();
        for (client::SystemEditorPlanet* p : view->world.planets)
            spheres.push_back({client::SystemEditorPlanet::placeholderColor(kBiomes[spheres.size() % 4]),
                               p->params->radius, p->getPosition()});
        view.reset();
        d.pool.run();
    }
    ky::Ref<ren::Scene> scene = d.renderer->createScene();
    std::vector<ky::Ref<Mesh>> meshes;
    std::vector<ky::Ref<ren::MeshInstance>> instances;
    for (const Sphere& s : spheres) {
        Material solid = MaterialData::create("solid_unlit");
        solid.setVector("Color", {s.color.r, s.color.g, s.color.b, 1});
        solid.freeze();
        meshes.push_back(buildSphereMesh(*d.renderer->getMeshFactory(), solid, s.radius));
        const ky::Mat4 at = ky::Mat4::fromTranslation(s.position);
        instances.push_back(scene->createMeshInstance(meshes.back().get(), nullptr, &at, 0));
    }
    ky::Ref<ren::SceneViewport> viewport = d.renderer->createSceneViewport(0, 0, kSize, kSize, scene.get());
    // The chain the editor's viewport has, with the same switches.
    ky::Ref<ren::RenderChain> chain = d.renderer->createRenderChain(1.0f, false, nullptr, nullptr);
    chain->setAntialiasing(false);
    chain->setAmbientOcclusion(false);
    viewport->setRenderChain(chain.get());
    viewport->setProjection(projection);
    viewport->setView(viewMatrix);
    d.renderer->addViewport(viewport.get());
    const ras::GLEntryPoints& gl = d.rasterizer->glFunctions();
    for (auto _ : state) {
        d.renderer->beginFrame();
        d.renderer->present();
        gl.glFinish();
        d.profiler.endFrame();
    }
    d.renderer->clearViewports();
    state.counters["planets"] = kPlanets;
}

BENCHMARK(BM_SystemEditorFrame_Editor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SystemEditorFrame_EditorWithoutOverlay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SystemEditorFrame_PlainScene)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

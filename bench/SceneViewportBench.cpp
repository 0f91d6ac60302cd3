// The scene viewport on Mesa, each beside a bare loop doing the same work:
// - a frame of 5,000 mesh instances (three meshes, three materials): the
//   renderer's beginFrame and present, which cull, bucket, sort and draw
//   them, beside a GL loop drawing the same meshes with the same uniforms
//   (the world-view-projection matrix per draw, the colour per material);
// - getCulledMeshes over 100,000 instances, half of them outside the
//   frustum, beside a loop of the same box-plane tests over the same boxes.
// Draws go to a 1 × 1 scissor so that llvmpipe's fill costs little, and each
// round ends with glFinish. The window is SDL's offscreen one (EGL) unless
// a display is set.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "GLBenchWindow.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/Presenter.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenMeshInstance.h"
#include "render/scene/RasRenScene.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "vorl/render/VertexFormat.h"
#include "render/gl/GLRasterizer.h"
#include "render/gl/GlShaders.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "FanMesh.h"

namespace {

using namespace vorl;

// Two pairs of benchmarks share one GL context, rasterizer and renderer, built on the first call
// of openDevice and reused by the later ones. The frame pair takes its meshes, colours, placements
// and camera from the same helpers, so both sides draw the same scene; the culling pair does the
// same through CullScene. In each pair one side goes through the renderer and the other does the
// work by hand. Since the device is shared, a benchmark has to leave it as it found it: the
// viewport frame clears its viewports, and the GL frame restores the vertex array and invalidates
// the rasterizer's state.
const char kVs[] = R"(#version 330 core
uniform mat4 u_WorldViewProjTransform;
in vec3 a_Position;
void main()
{
    gl_Position = u_WorldViewProjTransform * vec4(a_Position, 1.0);
}
)";
const char kPs[] = R"(#version 330 core
uniform vec4 u_Color;
out vec4 fragColor;
void main()
{
    fragColor = u_Color;
}
)";
// The shader names must match the files that Device writes. With cullmode none, the winding of the
// triangles does not decide whether they are drawn.
const char kTechnique[] = R"({"name": "Default", "vertex": "b.vs", "pixel": "b.ps", "rast": {"cullmode": "none"}})";

// Nothing is swapped at the end of a frame, so the timed rounds wait on glFinish alone.
struct NoPresent : Presenter {
    void present() override {}
};

constexpr int kSize = 16;

// One context, rasterizer (the bench window's, 16 × 16) and renderer for
// the whole run.
struct Device : bench::GLBenchWindow {
    // Without a rasterizer the constructor stops early and leaves program and renderer null, which
    // ready() then reports.
    Device()
    {
        if (!rasterizer)
            return;
        // The process id keeps two runs at the same time from writing into, or removing, each
        // other's directory.
        auto dir = std::filesystem::temp_directory_path() / ("qv-scene-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "shaders");
        // Each stream is a temporary that closes at the end of its statement, so the text is on
        // disk before the mount below reads it.
        std::ofstream(dir / "shaders" / "b.vs") << kVs;
        std::ofstream(dir / "shaders" / "b.ps") << kPs;
        std::ofstream(dir / "shaders" / "bench.json")
            << R"({"effects": [{"name": "a", "techniques": [)" << kTechnique << R"(]}, {"name": "b", "techniques": [)"
            << kTechnique << R"(]}, {"name": "c", "techniques": [)" << kTechnique << "]}]}";
        fs = createNativeFilesystem(false);
        fs->mount(dir.string(), "/", false);
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, fs.get(), profiler, driver);
        renderer->loadEffects("/shaders/bench.json");
        // A program of the bare loop's own, built from the same two shader files that the effects
        // name.
        program = rasterizer->createShaderProgram(rasterizer->createVertexShader(fs.get(), "b.vs"),
                                                  rasterizer->createPixelShader(fs.get(), "b.ps"));
        // The directory can go only after the effects and both shaders have been loaded from it.
        std::filesystem::remove_all(dir);
        ras::GLEntryPoints& gl = rasterizer->entryPoints();
        gl.glEnable(GL_SCISSOR_TEST);
        gl.glScissor(0, 0, 1, 1);
    }
    // The program and the renderer go first, while the base's rasterizer and the presenter, file
    // system and driver handed to the renderer still exist.
    ~Device()
    {
        program = nullptr;
        renderer.reset();
    }
    bool ready() const { return rasterizer && program && renderer; }

    // The presenter, driver and file system stand before the renderer that is built on them:
    // members are destroyed in reverse order, so they outlive it.
    NoPresent presenter;
    AsyncParallelForDriver driver{2};
    ky::Ref<Filesystem> fs;
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ras::HalShaderProgram> program;
};

// Returns the one device, building it on the first call, or marks the benchmark as skipped and
// returns null. A caller must return at once on null.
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

const float kColors[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
// The names of the effects in bench.json; material k uses effect k and colour k.
const char* const kEffectNames[3] = {"a", "b", "c"};

// Instance i: mesh i mod 3, material (i / 3) mod 3, on a grid in view.
ky::Mat4 placement(int i)
{
    // 100 columns by 50 rows: instance 4999 is in column 99, row 49, at x = 15.84 and y = 14.7,
    // still inside the camera's 16 by 16.
    ky::Mat4 m = ky::Mat4::fromTranslation({float(i % 100) * 0.16f, float(i / 100) * 0.3f, 0});
    // The translation matrix has ones on its diagonal; replacing the first two scales x and y to a
    // twentieth and leaves the position alone.
    m(0, 0) = 0.05f;
    m(1, 1) = 0.05f;
    return m;
}

constexpr int kInstances = 5000;

ky::Mat4 camera()
{
    return ky::Mat4::orthographic(1, 0, 16, 0, 16, -10, 10);
}

// Setup builds the scene through the renderer's own factory and is not timed; the loop times whole
// frames. The counters are read afterwards from the profiler.
void BM_SceneFrame_Viewport(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    RasRen& r = *d.renderer;
    MeshFactory& f = *r.getMeshFactory();
    ky::Ref<ren::Scene> scene = r.createScene();
    std::vector<ky::Ref<Mesh>> meshes;
    for (int k = 0; k < 3; ++k) {
        MeshData data = meshData(k);
        // Three floats make one vertex, so the count is a third of the array's size.
        auto vb = f.createVertexBuffer(Position3, int32_t(data.vertices.size() / 3), 0, 0);
        vb->setData(data.vertices.data(), int64_t(data.vertices.size() * sizeof(float)));
        auto ib = f.createIndexBuffer(IF_UInt16, int32_t(data.indices.size()), 0, 0);
        ib->setData(data.indices.data(), int64_t(data.indices.size() * 2));
        MeshMaterialGroup g;
        // One group spans the whole index buffer, three indices to a triangle. It carries no
        // material; each instance sets its own below.
        g.primitiveCount = int32_t(data.indices.size() / 3);
        meshes.push_back(f.createMesh(vb.get(), ib.get(), &g, 1));
    }
    std::vector<Material> materials;
    for (int k = 0; k < 3; ++k) {
        Material m(MaterialData::create(kEffectNames[k]));
        m.setVector("Color", {kColors[k][0], kColors[k][1], kColors[k][2], kColors[k][3]});
        materials.push_back(m);
    }
    std::vector<ky::Ref<ren::MeshInstance>> instances;
    for (int i = 0; i < kInstances; ++i) {
        ky::Mat4 at = placement(i);
        instances.push_back(scene->createMeshInstance(meshes[size_t(i % 3)].get(), nullptr, &at, 0));
        // Dividing by 3 first makes all nine pairs of mesh and material occur: instance 4 has mesh
        // 1 and material 1, instance 5 mesh 2 and material 1, and instance 9 starts again at 0 and
        // 0.
        instances.back()->setMaterial(0, materials[size_t((i / 3) % 3)]);
    }
    // A 1 × 1 viewport: binding the back buffer opens the scissor, and the
    // viewport's rectangle is what its render scissors to.
    ky::Ref<ren::SceneViewport> viewport = r.createSceneViewport(0, 0, 1, 1, scene.get());
    viewport->setProjection(camera());
    r.addViewport(viewport.get());
    const ras::GLEntryPoints& gl = d.rasterizer->glFunctions();
    int64_t calls = 0;
    for (auto _ : state) {
        r.beginFrame();
        r.present();
        gl.glFinish();
        // Closes the profiler's frame in each round, so that lastFrame below describes a single
        // frame and not the whole run.
        d.profiler.endFrame();
    }
    if (const ProfileNode* frame = d.profiler.lastFrame()) {
        for (const auto& [key, amount] : frame->counters) {
            // The key is compared by its text. Draw calls are reported under "draws"; the other
            // counters keep their own names.
            if (std::string(key) == "callCount")
                calls += amount;
            else
                state.counters[key] = double(amount);
        }
    }
    state.counters["draws"] = double(calls);
    // The renderer outlives this function, and a viewport left in it would be drawn again by the
    // next run.
    r.clearViewports();
    state.SetItemsProcessed(state.iterations() * kInstances);
}

// The same meshes and uniforms straight through GL: per draw the program's
// world-view-projection matrix, per material its colour, per mesh its
// vertex array.
void BM_SceneFrame_BareGL(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    Device& d = *device;
    const ras::GLEntryPoints& gl = d.rasterizer->glFunctions();
    // The rasterizer is the GL one, so its program can be cast to the GL class to get at the name
    // that plain GL calls need.
    GLuint program = static_cast<ras::GlHalShaderProgram*>(d.program.get())->glName();
    GLint wvp = gl.glGetUniformLocation(program, "u_WorldViewProjTransform");
    GLint color = gl.glGetUniformLocation(program, "u_Color");
    GLint position = gl.glGetAttribLocation(program, "a_Position");
    // The rasterizer draws through one vertex array of its own: put it back
    // afterwards, or its next draws find none bound.
    GLint ownVertexArray = 0;
    gl.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &ownVertexArray);
    // Mesh k has its vertices in buffer 2k and its indices in buffer 2k + 1.
    GLuint vao[3], buffers[6];
    GLsizei counts[3];
    gl.glGenVertexArrays(3, vao);
    gl.glGenBuffers(6, buffers);
    for (int k = 0; k < 3; ++k) {
        MeshData data = meshData(k);
        gl.glBindVertexArray(vao[k]);
        gl.glBindBuffer(GL_ARRAY_BUFFER, buffers[2 * k]);
        gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.vertices.size() * 4), data.vertices.data(), GL_STATIC_DRAW);
        // The index buffer's binding is recorded in the bound vertex array, so the array must be
        // bound first. The draw loop then binds only the array.
        gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[2 * k + 1]);
        gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(data.indices.size() * 2), data.indices.data(),
                        GL_STATIC_DRAW);
        gl.glEnableVertexAttribArray(GLuint(position));
        // The attribute takes the buffer bound to GL_ARRAY_BUFFER at this moment. The stride of 12
        // bytes is three floats, and the null pointer means offset 0.
        gl.glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        counts[k] = GLsizei(data.indices.size());
    }
    // Drawn grouped by material, then mesh, as the viewport's sort groups
    // them, so that colour and vertex array change only between groups.
    std::vector<int> order(kInstances);
    for (int i = 0; i < kInstances; ++i)
        order[size_t(i)] = i;
    // Sorts by the pair (material, mesh): instances 0, 9, 18 and so on come in the first group, 1,
    // 10, 19 in the second. With nine groups, a round binds a vertex array nine times and sets the
    // colour three times.
    std::sort(order.begin(), order.end(), [](int a, int b) {
        return std::make_pair((a / 3) % 3, a % 3) < std::make_pair((b / 3) % 3, b % 3);
    });
    // World matrices are made ahead of the timing; their product with the view-projection matrix
    // is computed for each draw inside it.
    std::vector<ky::Mat4> world(kInstances);
    for (int i = 0; i < kInstances; ++i)
        world[size_t(i)] = placement(i);
    const ky::Mat4 viewProj = camera();
    gl.glUseProgram(program);
    for (auto _ : state) {
        // No mesh or material is -1, so the first draw of each round sets both, whatever the round
        // before left bound.
        int mesh = -1;
        int material = -1;
        for (int i : order) {
            if (i % 3 != mesh) {
                mesh = i % 3;
                gl.glBindVertexArray(vao[mesh]);
            }
            if ((i / 3) % 3 != material) {
                material = (i / 3) % 3;
                const float* c = kColors[material];
                gl.glUniform4f(color, c[0], c[1], c[2], c[3]);
            }
            const ky::Mat4 m = viewProj * world[size_t(i)];
            gl.glUniformMatrix4fv(wvp, 1, GL_FALSE, m.m);
            gl.glDrawElements(GL_TRIANGLES, counts[mesh], GL_UNSIGNED_SHORT, nullptr);
        }
        // Waits until GL has carried out the round's draws, so their cost falls into this round
        // and not a later one.
        gl.glFinish();
    }
    // The rasterizer's array is bound again before the benchmark's own arrays and buffers are
    // deleted.
    gl.glBindVertexArray(GLuint(ownVertexArray));
    gl.glDeleteVertexArrays(3, vao);
    gl.glDeleteBuffers(6, buffers);
    // The loop changed the program and the bindings without the rasterizer's knowledge, so what it
    // remembers of the GL state is invalidated, bit by bit.
    for (int32_t bit = 0; bit < 32; ++bit)
        d.rasterizer->invalidateState(bit);
    state.SetItemsProcessed(state.iterations() * kInstances);
}

constexpr int kCulled = 100000;

// 100,000 instances of one mesh on a grid twice as wide as the view.
struct CullScene {
    explicit CullScene(RasRen& r)
    {
        scene = r.createScene();
        MeshFactory& f = *r.getMeshFactory();
        MeshData data = meshData(0);
        auto vb = f.createVertexBuffer(Position3, int32_t(data.vertices.size() / 3), 0, 0);
        vb->setData(data.vertices.data(), int64_t(data.vertices.size() * sizeof(float)));
        auto ib = f.createIndexBuffer(IF_UInt16, int32_t(data.indices.size()), 0, 0);
        ib->setData(data.indices.data(), int64_t(data.indices.size() * 2));
        MeshMaterialGroup g;
        // Here the material sits in the mesh's group, and the instances set none of their own.
        g.material = Material(MaterialData::create("a"));
        g.primitiveCount = int32_t(data.indices.size() / 3);
        mesh = f.createMesh(vb.get(), ib.get(), &g, 1);
        for (int i = 0; i < kCulled; ++i) {
            // 400 columns by 250 rows: x runs to 31.92 and y to 15.936. Column 199 is at 15.92,
            // inside the view, while column 200 is at 16, on its edge, so about half are kept.
            ky::Mat4 at = ky::Mat4::fromTranslation({float(i % 400) * 0.08f, float(i / 400) * 0.064f, 0});
            at(0, 0) = 0.02f;
            at(1, 1) = 0.02f;
            instances.push_back(scene->createMeshInstance(mesh.get(), nullptr, &at, 0));
        }
        viewport = r.createSceneViewport(0, 0, kSize, kSize, scene.get());
        viewport->setProjection(camera());
    }
    ky::Ref<ren::Scene> scene;
    ky::Ref<Mesh> mesh;
    std::vector<ky::Ref<ren::MeshInstance>> instances;
    ky::Ref<ren::SceneViewport> viewport;
};

void BM_GetCulledMeshes_Viewport(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    CullScene s(*device->renderer);
    auto& vp = *static_cast<RasRenSceneViewport*>(s.viewport.get());
    // The viewport was made with one scene, so its entry is the first. The list is handed out as
    // const, and the cast gives the cull a writable entry.
    RasRenSceneInfo& entry = const_cast<RasRenSceneInfo&>(vp.getScenes()[0]);
    DrawBucket out;
    size_t kept = 0;
    for (auto _ : state) {
        out.clear();
        // Room for all instances, the most a cull can keep, is reserved before the call.
        out.geometry.items.reserve(kCulled);
        vp.getCulledMeshes(out, entry);
        kept = out.geometry.items.size();
        benchmark::DoNotOptimize(out.geometry.items.data());
    }
    // These rounds end no profiler frame of their own; one is closed after the loop.
    device->profiler.endFrame();
    // The bare loop reports the same counter, so equal numbers show that both sides culled alike.
    state.counters["kept"] = double(kept);
    state.SetItemsProcessed(state.iterations() * kCulled);
}

// The same boxes against the same planes: eight corners, all outside one
// plane culls.
void BM_GetCulledMeshes_BareLoop(benchmark::State& state)
{
    Device* device = openDevice(state);
    if (!device)
        return;
    CullScene s(*device->renderer);
    auto& vp = *static_cast<RasRenSceneViewport*>(s.viewport.get());
    std::vector<ky::OBB> boxes;
    for (auto& i : s.instances) {
        auto* m = static_cast<RasRenMeshInstance*>(i.get());
        // The bounds are brought up to date before they are copied, so the timed loop starts from
        // finished boxes.
        m->updateWorldBounds();
        boxes.push_back(m->worldBounds);
    }
    const std::vector<ky::Plane> planes = vp.getFrustum().planes;
    std::vector<const ky::OBB*> out;
    for (auto _ : state) {
        out.clear();
        out.reserve(kCulled);
        for (const ky::OBB& b : boxes) {
            ky::Vec3<float> c[8];
            b.corners(c);
            bool culled = false;
            for (const ky::Plane& p : planes) {
                int outside = 0;
                for (const ky::Vec3<float>& v : c)
                    outside += p.normal.x * v.x + p.normal.y * v.y + p.normal.z * v.z + p.d < 0;
                // A box goes only when one plane has all eight corners outside. With five corners
                // beyond one plane and the other three beyond another, it is kept.
                if (outside == 8) {
                    culled = true;
                    break;
                }
            }
            if (!culled)
                out.push_back(&b);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["kept"] = double(out.size());
    state.SetItemsProcessed(state.iterations() * kCulled);
}

BENCHMARK(BM_SceneFrame_Viewport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneFrame_BareGL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetCulledMeshes_Viewport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetCulledMeshes_BareLoop)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();

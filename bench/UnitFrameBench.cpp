// A frame of 2,000 client units on screen on Mesa (llvmpipe) at 320 x 240:
// client::ClientUnit models of one stock-like spec (two boxes, the "solid"
// effect and its army-free colour, as the stock models draw), seen, in
// the world's main aspect, through their animation world's update and the
// renderer's frame (cull, bucket, sort, draw, the render chain's
// composite), beside the same meshes drawn as one plain scene of mesh
// instances with the same transforms, material and chain. Both report the
// draw calls of their last frame ("draws"): the units' must not exceed the
// plain scene's batched count, one per model, material and bucket, and the
// frame time is reported beside the plain scene's. The units' frame runs
// batched (copies of one mesh part as instanced draws) and unbatched, and
// so do 2,000 skinned copies of the same boxes (hull and turret on two
// bones, each copy with its own palette). Each round ends with glFinish.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "GLBenchWindow.h"
#include "client/entities/ClientArmy.h"
#include "client/game/ClientWorld.h"
#include "client/units/ClientUnit.h"
#include "client/viewpoint/HistoryViewer.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "render/gl/GLRasterizer.h"
#include "render/scene/RasRen.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/resources/VexaRecords.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using namespace vorl;

constexpr int kUnits = 2000;
constexpr int kWidth = 320, kHeight = 240;
// The 40 rows follow from 2000 / 50 but are written out as 40 in projection() and view(). Changing
// kUnits or kColumns means changing them there as well, or units fall out of view.
constexpr int kColumns = 50;  // 50 x 40 units, 4 apart

// The renderer needs a presenter; this one does nothing, so no swap of the window enters the
// frame's time.
struct NoPresent : Presenter {
    void present() override {}
};

// A hull and a turret of boxes, Position3Normal3, one "solid" material.
std::vector<uint8_t> boxModel()
{
    // Two boxes of 6 faces with 4 vertices each give 48 vertices and 72 indices, which is 24
    // triangles. Faces share no vertices because each needs its own normal.
    ky::Ref<VexaResource> r(new VexaResource);
    auto vertices = std::make_unique<VexaVertexBuffer>();
    auto indices = std::make_unique<VexaIndexBuffer>();
    vertices->format = Position3Normal3;
    indices->format = IF_UInt16;
    std::vector<float> v;
    std::vector<uint16_t> ix;
    // Centre, then full size. The hull spans z from 0 to 1.2 and the turret from 1.2 to 2.0, so it
    // sits right on the hull. skinnedRover() repeats these numbers, and the two must change
    // together for the frames to stay comparable.
    const float boxes[2][6] = {{0, 0, 0.6f, 2, 2, 1.2f}, {0, 0, 1.6f, 1, 1, 0.8f}};
    for (const auto& b : boxes)
        for (int axis = 0; axis < 3; ++axis)
            for (int side = -1; side <= 1; side += 2) {
                // The other two axes in cyclic order, so that u, w and axis are right-handed for
                // every face; the winding below depends on it.
                const int u = (axis + 1) % 3, w = (axis + 2) % 3;
                // Six floats make a vertex, so this is the index of the face's first corner.
                const auto first = uint16_t(v.size() / 6);
                for (int corner = 0; corner < 4; ++corner) {
                    float p[3] = {b[0], b[1], b[2]}, n[3] = {0, 0, 0};
                    p[axis] += float(side) * b[3 + axis] * 0.5f;
                    // Bit 0 of the corner chooses the side along u and bit 1 the side along w:
                    // corner 0 is (-, -), 1 is (+, -), 2 is (-, +) and 3 is (+, +).
                    p[u] += ((corner & 1) ? 0.5f : -0.5f) * b[3 + u];
                    p[w] += ((corner & 2) ? 0.5f : -0.5f) * b[3 + w];
                    n[axis] = float(side);
                    v.insert(v.end(), {p[0], p[1], p[2], n[0], n[1], n[2]});
                }
                // Two triangles, counterclockwise as seen from the positive side of the axis. For
                // the negative side the list is read backwards, as 2, 3, 0, 3, 1, 0, which turns
                // the winding round so that this face points outwards too.
                const uint16_t q[6] = {0, 1, 3, 0, 3, 2};
                for (size_t k = 0; k < 6; ++k)
                    ix.push_back(uint16_t(first + (side > 0 ? q[k] : q[5 - k])));
            }
    vertices->count = uint32_t(v.size() / 6);
    vertices->data.resize(v.size() * sizeof(float));
    std::memcpy(vertices->data.data(), v.data(), vertices->data.size());
    indices->count = uint32_t(ix.size());
    indices->data.resize(ix.size() * sizeof(uint16_t));
    std::memcpy(indices->data.data(), ix.data(), indices->data.size());
    auto material = std::make_unique<VexaMaterial>();
    material->shaderName = "solid";
    material->vectors.push_back({"DiffuseColor", {0.42f, 0.48f, 0.3f, 1}});
    auto mesh = std::make_unique<VexaMesh>();
    // Plain pointers to objects that are still held by the local unique_ptrs. Moving those into
    // the resource further down does not move the objects, so the pointers hold until writeVexa
    // has read them.
    mesh->vertexBuffer = vertices.get();
    mesh->indexBuffer = indices.get();
    mesh->groups.push_back({"body", material.get(), 0, uint32_t(ix.size() / 3), 2});
    ky::Ref<AnimSkeleton> skeleton(new AnimSkeleton);
    AnimBone root;
    root.name = "bone_root";
    root.parent = -1;
    root.rotation = {0, 0, 0, 1};
    root.matrix3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    root.matrix4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    skeleton->bones.push_back(root);
    auto model = std::make_unique<VexaModel>();
    model->name = "rover";
    model->transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    model->skeleton = skeleton.get();
    // The binding ties the mesh to the model, with the model's own identity transform.
    model->bindings.push_back({"body", mesh.get(), model->transform, {0}});
    r->vertexBuffers.push_back(std::move(vertices));
    r->indexBuffers.push_back(std::move(indices));
    r->materials.push_back(std::move(material));
    r->meshes.push_back(std::move(mesh));
    r->skeletons.push_back(skeleton);
    r->models.push_back(std::move(model));
    return writeVexa(*r);
}

// Looking straight down at the grid from above its middle, every unit in
// view.
ky::Mat4 projection()
{
    // Half of 40 rows * 4 is 80, and the tenth on top makes h = 88. The width follows the window's
    // shape: 88 * 320 / 240 is about 117, more than the 100 that half of 50 columns needs. At 240
    // pixels for 176 units of height, a hull 2 wide covers not quite 3 pixels.
    const float h = 0.5f * 4 * 40 * 1.1f, w = h * float(kWidth) / float(kHeight);
    return ky::Mat4::orthographic(1, -w, w, -h, h, 1, 400);
}
// Brings the middle of the grid, (100, 80), to the origin and sets the ground 200 away, well
// inside the depth range of 1 to 400.
ky::Mat4 view() { return ky::Mat4::fromTranslation({-0.5f * 4 * kColumns, -0.5f * 4 * 40, -200}); }
ky::Mat4 placement(int i)
{
    // Unit 123 lands in column 23 of row 2, at (92, 8, 0). The client units and both scenes of
    // mesh instances take their places from here, so they cover the same pixels.
    return ky::Mat4::fromTranslation({float(i % kColumns) * 4, float(i / kColumns) * 4, 0});
}

// The renderer, the content and the 2,000 units behind all three frame benchmarks. The GL window
// is the base class, so it is destroyed after every member, and the members' GL objects can still
// be released.
struct Frame : bench::GLBenchWindow {
    Frame()
    {
        // Leaves renderer null and units empty, from which ready() tells that there is no context.
        if (!rasterizer)
            return;
        shaders = createNativeFilesystem(false);
        shaders->mount(qvtest::sourceDir() + "/render/media", "/", false);
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, shaders.get(), profiler, driver);
        // The effects are loaded before any model, as the units' "solid" material draws with one
        // of them.
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json"})
            renderer->loadEffects(list);

        std::random_device rd;
        dir = std::filesystem::temp_directory_path() / ("qv-unitframe-bench-" + std::to_string(rd()));
        write("/qv/units/rover/rover.vexa", boxModel());
        write("/qv/units/rover/rover.json", R"({"unit_types": ["UNITTYPE_Tank", "UNITTYPE_Mobile"],
            "strategic_icon_priority": 1, "lod_hide_pixelsize": -1,
            "model": {"filename": "/qv/units/rover/rover.vexa"}})");
        disk = createNativeFilesystem(false);
        disk->mount(dir.string(), "/", false);
        resources = std::make_unique<ResourceSystemImpl>(disk, pool);
        // Must precede the loading of the rover's .vexa file, which starts with the units below.
        resources->registerFormat(".vexa", &vexaFormat);
        texturePool = std::make_unique<TexturePool>(*resources, pool, renderer->getTextureFactory());
        lib = std::make_unique<SpecLib>(disk, resources.get(), nullptr, renderer->getMeshFactory(),
                                        renderer->getTextureFactory(), pool, texturePool.get());
        world = std::make_unique<client::ClientWorld>(&driver, nullptr);
        world->mainQueue = &completions;
        world->specLib = lib.get();
        client::WorldScene scene;
        scene.renderer = renderer.get();
        scene.specLib = lib.get();
        scene.noSun = true;
        // Done before the units are made; BM_UnitFrame later draws the scene of this world's main
        // aspect.
        world->setupScene(scene);
        armyState.id = 100;
        armyState.index = 0;
        // One army with id 100. The viewer's army, its vision list and each unit's army below use
        // the same id, so the viewer looks at units of its own; the four must change together.
        army = std::make_unique<client::ClientArmy>(*world, armyState);
        world->viewer.viewerArmyId = 100;
        world->viewer.visionArmyIds = {100};
        client::TimescopeTime t;
        for (int i = 0; i < kUnits; ++i) {
            auto st = std::make_unique<client::UnitState>();
            st->id = 1000 + i;
            st->specid = "/qv/units/rover/rover.json";
            st->army = 100;
            st->planet = -1;
            // The same placement as the plain scene's instances, so that the two frames show the
            // same picture.
            st->pos = placement(i).translation();
            st->health = st->max_health = 10;
            st->built_frac = 1;
            st->observability_flags.setWord(0, 4);  // seen
            states.push_back(std::move(st));
            units.push_back(std::make_unique<client::ClientUnit>(*world, *states.back(), t, nullptr));
        }
        // Loading goes only as far as these queues are run. They alternate because a finished load
        // may queue a completion, which may start the next load, and the models must be there
        // before ready() asks for them.
        for (int k = 0; k < 16; ++k) {
            pool.run();
            completions.run();
        }
    }
    // Units and army go before the world they were built on, and the pool is run while the library
    // and the resources still exist, so that leftover tasks find them alive. The renderer goes
    // last of these, because the library and the texture pool use its factories.
    ~Frame()
    {
        units.clear();
        army.reset();
        world.reset();
        pool.run();
        lib.reset();
        texturePool.reset();
        resources.reset();
        pool.run();
        renderer.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void write(const std::string& path, const std::string& text)
    {
        // Without its leading slash the path is relative; joined as an absolute path it would
        // replace dir altogether.
        auto p = dir / path.substr(1);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    void write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        auto p = dir / path.substr(1);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 std::streamsize(bytes.size()));
    }
    // The order guards each test by the one before it. Unit 0 stands for all of them, since they
    // share one spec; its component spec is there only once the model has loaded.
    bool ready() const { return rasterizer && renderer && !units.empty() && units[0]->animComponentSpec(); }

    // The frame's draw calls from the profiler's last frame.
    int64_t draws()
    {
        // Adds up the "callCount" counters on the root node of the last finished frame, so the
        // caller must have called endFrame() first. With no finished frame the answer is 0.
        int64_t calls = 0;
        if (const ProfileNode* frame = profiler.lastFrame())
            for (const auto& [key, amount] : frame->counters)
                if (std::string(key) == "callCount")
                    calls += amount;
        return calls;
    }

    // The presenter, the driver and the queues are declared before the renderer and the resources
    // that are given references to them, so they are destroyed later.
    NoPresent presenter;
    AsyncParallelForDriver driver{2};
    ky::Ref<Filesystem> shaders, disk;
    std::unique_ptr<RasRen> renderer;
    std::filesystem::path dir;
    ky::ThreadSafeTaskQueue pool, completions;
    VexaResourceFormat vexaFormat{false};
    std::unique_ptr<ResourceSystemImpl> resources;
    std::unique_ptr<TexturePool> texturePool;
    std::unique_ptr<SpecLib> lib;
    std::unique_ptr<client::ClientWorld> world;
    client::ArmyState armyState;
    std::unique_ptr<client::ClientArmy> army;
    std::vector<std::unique_ptr<client::UnitState>> states;
    std::vector<std::unique_ptr<client::ClientUnit>> units;
};

Frame* openFrame(benchmark::State& state)
{
    // Made at the first call and kept for the whole program, so loading is paid for once and
    // outside the timed loops. A frame that failed to open is not tried again: each benchmark gets
    // null, is marked as skipped and has to return at once.
    static Frame f;
    if (f.ready())
        return &f;
    state.SkipWithError("no OpenGL context, or the units have no model");
    return nullptr;
}

// A 320 x 240 viewport with a render chain over `scene`.
struct Viewport {
    // Adds itself to the renderer for the length of one benchmark. The destructor takes it out
    // again, so that the next benchmark's frames do not draw this scene as well.
    Viewport(RasRen& r, ren::Scene& scene) : renderer(r)
    {
        viewport = r.createSceneViewport(0, 0, kWidth, kHeight, &scene);
        viewport->setColor({0, 0, 0, 1});
        viewport->setProjection(projection());
        viewport->setView(view());
        chain = r.createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        r.addViewport(viewport.get());
    }
    ~Viewport() { renderer.removeViewport(viewport.get()); }
    // Kept as a reference because the destructor needs it, so the renderer has to outlive this
    // object; the static Frame does.
    RasRen& renderer;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::RenderChain> chain;
};

// Arg 1: the viewport batches copies of one mesh part into instanced draws
// (the default); arg 0: each copy is a draw of its own.
void BM_UnitFrame(benchmark::State& state)
{
    const bool batching = state.range(0) != 0;
    state.SetLabel(batching ? "batched; anchor: BM_PlainSceneFrame; draws must not exceed its count"
                            : "unbatched, each copy its own draw; anchor: BM_PlainSceneFrame");
    Frame* f = openFrame(state);
    if (!f)
        return;
    // The units' meshes already live in this aspect's scene, so nothing is added to it here,
    // unlike the two benchmarks below, which fill scenes of their own.
    client::RenderDomain::Aspect& aspect = f->world->getRenderDomain()->getAspect();
    Viewport v(*f->renderer, aspect.getScene());
    // The switch exists on the concrete class only, while createSceneViewport gives back the
    // interface.
    if (auto* scene = dynamic_cast<RasRenSceneViewport*>(v.viewport.get()))
        scene->setInstancedBatching(batching);
    const ras::GLEntryPoints& gl = f->rasterizer->glFunctions();
    for (auto _ : state) {
        // The poses are updated and committed before the frame begins, so the renderer draws this
        // round's transforms. The plain scene has no such step, and its cost is therefore part of
        // the difference between the two times.
        aspect.getAnimationWorld().update();
        aspect.getAnimationWorld().commit();
        f->renderer->beginFrame();
        f->renderer->present();
        // GL calls may return before their work is done. Waiting here puts the drawing itself into
        // the iteration that asked for it.
        gl.glFinish();
        // Closes the profiler's frame, which makes it the one that draws() reads after the loop.
        f->profiler.endFrame();
    }
    // The count of a single frame, not a sum over the iterations, so it does not depend on how
    // long the benchmark ran.
    state.counters["draws"] = double(f->draws());
    // Should read 2000; a smaller number means that fewer units were animated than the item count
    // claims.
    state.counters["units"] = double(aspect.getAnimationWorld().componentCount());
    state.SetItemsProcessed(state.iterations() * kUnits);
}

void BM_PlainSceneFrame(benchmark::State& state)
{
    state.SetLabel("anchor for BM_UnitFrame");
    Frame* f = openFrame(state);
    if (!f)
        return;
    ky::Ref<ren::Scene> scene = f->renderer->createScene();
    // The meshes come from the units' own loaded spec, so both frames draw the same buffers and
    // materials.
    const AnimationComponentSpec& model = *f->units[0]->animComponentSpec();
    std::vector<ky::Mat4> transforms;
    // Filled completely before addresses into it are taken below, since a growing vector would
    // move its matrices. It is declared before the instances, so it outlives them.
    for (int i = 0; i < kUnits; ++i)
        transforms.push_back(placement(i));
    std::vector<ky::Ref<ren::MeshInstance>> instances;
    for (int i = 0; i < kUnits; ++i)
        for (const AnimationComponentSpec::MeshEntry& e : model.meshEntries)
            instances.push_back(scene->createMeshInstance(e.mesh.get(), nullptr, &transforms[size_t(i)], 0));
    // Declared after the scene and its instances and so destroyed before them: the renderer lets
    // go of the viewport while its scene still exists.
    Viewport v(*f->renderer, *scene);
    const ras::GLEntryPoints& gl = f->rasterizer->glFunctions();
    for (auto _ : state) {
        f->renderer->beginFrame();
        f->renderer->present();
        gl.glFinish();
        f->profiler.endFrame();
    }
    state.counters["draws"] = double(f->draws());
    state.SetItemsProcessed(state.iterations() * kUnits);
}

// The rover's boxes as one skinned mesh (Position3Weights4bBones4bNormal3-
// TexCoord2, material "solid", so its "skinned_solid" form): the hull on
// bone 0, the turret on bone 1.
ky::Ref<Mesh> skinnedRover(MeshFactory& factory)
{
    // Goes to the vertex buffer byte for byte, so the order and sizes of the fields must follow
    // the format's name: 12 + 4 + 4 + 12 + 8 = 40 bytes, with no padding between them.
    struct Vertex {
        float p[3];
        uint8_t weights[4];
        uint8_t bones[4];
        float n[3];
        float uv[2];
    };
    std::vector<Vertex> v;
    std::vector<uint16_t> ix;
    const float boxes[2][6] = {{0, 0, 0.6f, 2, 2, 1.2f}, {0, 0, 1.6f, 1, 1, 0.8f}};
    for (int bone = 0; bone < 2; ++bone) {
        const float* b = boxes[bone];
        for (int axis = 0; axis < 3; ++axis)
            for (int side = -1; side <= 1; side += 2) {
                const int u = (axis + 1) % 3, w = (axis + 2) % 3;
                // Here v holds whole vertices, so its size is the index directly, with no division
                // by the floats per vertex as in boxModel().
                const auto first = uint16_t(v.size());
                for (int corner = 0; corner < 4; ++corner) {
                    // The whole weight of 255 lies on the first slot, so each vertex follows one
                    // bone: 0 for the hull, 1 for the turret. No texture is involved and the
                    // coordinates stay zero.
                    Vertex x{{b[0], b[1], b[2]}, {255, 0, 0, 0}, {uint8_t(bone), 0, 0, 0}, {0, 0, 0}, {0, 0}};
                    x.p[axis] += float(side) * b[3 + axis] * 0.5f;
                    x.p[u] += ((corner & 1) ? 0.5f : -0.5f) * b[3 + u];
                    x.p[w] += ((corner & 2) ? 0.5f : -0.5f) * b[3 + w];
                    x.n[axis] = float(side);
                    v.push_back(x);
                }
                const uint16_t q[6] = {0, 1, 3, 0, 3, 2};
                for (size_t k = 0; k < 6; ++k)
                    ix.push_back(uint16_t(first + (side > 0 ? q[k] : q[5 - k])));
            }
    }
    auto vb = factory.createVertexBuffer(Position3Weights4bBones4bNormal3TexCoord2, int32_t(v.size()), 0, 0);
    // 48 vertices of 40 bytes are 1,920 bytes; the 72 indices below take 144.
    vb->setData(v.data(), int64_t(v.size() * sizeof(Vertex)));
    auto ib = factory.createIndexBuffer(IF_UInt16, int32_t(ix.size()), 0, 0);
    ib->setData(ix.data(), int64_t(ix.size() * sizeof(uint16_t)));
    MeshMaterialGroup group;
    group.name = "body";
    group.material = Material(MaterialData::create("solid"));
    group.material.setVector("DiffuseColor", {0.42f, 0.48f, 0.3f, 1});
    // Counted in triangles, 72 / 3 = 24, not in indices.
    group.primitiveCount = int32_t(ix.size() / 3);
    return factory.createMesh(vb.get(), ib.get(), &group, 1);
}

// 2,000 skinned rovers as mesh instances, each with its palette (the
// turret turned by its own angle), as the animation world leaves them:
// arg 1 batched (one instanced draw for the lot), arg 0 each its own draw.
void BM_SkinnedFrame(benchmark::State& state)
{
    const bool batching = state.range(0) != 0;
    state.SetLabel(batching ? "skinned, batched; anchor: BM_PlainSceneFrame; draws must not exceed its count"
                            : "skinned, unbatched; anchor: BM_PlainSceneFrame");
    Frame* f = openFrame(state);
    if (!f)
        return;
    ky::Ref<ren::Scene> scene = f->renderer->createScene();
    // One mesh for all the instances. Batching joins copies of the same mesh part, so a mesh for
    // each rover would leave nothing to join.
    ky::Ref<Mesh> mesh = skinnedRover(*f->renderer->getMeshFactory());
    std::vector<ky::Ref<ren::MeshInstance>> instances;
    for (int i = 0; i < kUnits; ++i) {
        const ky::Mat4 at = placement(i);
        // The turn is the right-hand factor, so it is applied first, about the rover's own z axis,
        // and the result is then moved into place. Rover 100 has its turret turned by 1 radian.
        // The vertices are already in model space, so no inverse bind matrix is needed.
        const ky::Mat4 palette[2] = {at, at * ky::Mat4::rotation({0, 0, 1}, 0.01f * float(i))};
        instances.push_back(scene->createMeshInstance(mesh.get(), nullptr, &at, 0));
        // Two matrices, one for each bone index that skinnedRover() writes; another bone there
        // needs another entry here.
        instances.back()->setTransforms(palette, 2);
    }
    Viewport v(*f->renderer, *scene);
    if (auto* view = dynamic_cast<RasRenSceneViewport*>(v.viewport.get()))
        view->setInstancedBatching(batching);
    const ras::GLEntryPoints& gl = f->rasterizer->glFunctions();
    // No animation update in this loop: the palettes were set once above, so the time is that of
    // drawing alone.
    for (auto _ : state) {
        f->renderer->beginFrame();
        f->renderer->present();
        gl.glFinish();
        f->profiler.endFrame();
    }
    state.counters["draws"] = double(f->draws());
    state.SetItemsProcessed(state.iterations() * kUnits);
}

}  // namespace

// Each Arg is a run of its own over the same static Frame; only the viewport and its batching
// switch are made anew.
BENCHMARK(BM_UnitFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkinnedFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSceneFrame)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// Scenes drawn through scene viewports on Mesa: beginFrame's culling and
// buckets and renderMeshes into the window, with exact pixels (frustum
// culling, LOD levels, sort layers and depths, instancing from data textures
// and unrolled), the skinned palette, the camera's near and far, singular
// projections, the renderer's viewport registry, and loaders creating
// instances while frames run.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "render/scene/RasRen.h"
#include "render/scene/RasRenLODGroup.h"
#include "render/scene/RasRenMeshInstance.h"
#include "render/scene/RasRenScene.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLTestUtil.h"
#include "vorl/tests/LogCapture.h"

namespace vorl {
namespace {

using gltest::GLFixture;
using gltest::Hook;
using gltest::ShaderFiles;
using Px = std::array<uint8_t, 4>;

// One row of four texels per instance: the instance's matrix by columns.
const char kBatchVs[] = R"(#version 330 core
uniform mat4 u_ViewProjTransform;
uniform mat4 u_WorldTransform;
uniform sampler2D u_BatchTransforms;
in vec3 a_Position;
void main()
{
    int row = gl_InstanceID;
    mat4 instance = mat4(texelFetch(u_BatchTransforms, ivec2(0, row), 0), texelFetch(u_BatchTransforms, ivec2(1, row), 0),
                         texelFetch(u_BatchTransforms, ivec2(2, row), 0), texelFetch(u_BatchTransforms, ivec2(3, row), 0));
    gl_Position = u_ViewProjTransform * u_WorldTransform * instance * vec4(a_Position, 1.0);
}
)";
const char kSkinnedVs[] = R"(#version 330 core
uniform mat4 u_ViewProjTransform;
uniform mat4 u_WorldTransformArray[4];
in vec3 a_Position;
void main()
{
    mat4 m = u_WorldTransformArray[0] + u_WorldTransformArray[1] + u_WorldTransformArray[2] + u_WorldTransformArray[3];
    gl_Position = u_ViewProjTransform * m * vec4(a_Position, 1.0);
}
)";
const char kColorPs[] = R"(#version 330 core
uniform vec4 u_Color;
out vec4 fragColor;
void main()
{
    fragColor = u_Color;
}
)";

// Draw order decides what shows: no depth test.
const char kEffects[] = R"({"effects": [
  {"name": "unlit", "techniques": [
     {"name": "Default", "vertex": "mesh.vs", "pixel": "color.ps", "depth": {"read": false, "write": false, "compare": "always"},
      "rast": {"cullmode": "none"}}]},
  {"name": "batched", "techniques": [
     {"name": "Default", "vertex": "mesh.vs", "pixel": "color.ps", "depth": {"read": false, "write": false, "compare": "always"},
      "rast": {"cullmode": "none"}},
     {"name": "DefaultBatch", "vertex": "batch.vs", "pixel": "color.ps", "depth": {"read": false, "write": false, "compare": "always"},
      "rast": {"cullmode": "none"}}]},
  {"name": "glass", "transparent": true, "techniques": [
     {"name": "Default", "vertex": "mesh.vs", "pixel": "color.ps", "depth": {"read": false, "write": false, "compare": "always"},
      "rast": {"cullmode": "none"}}]},
  {"name": "shaded", "lit": true, "techniques": [
     {"name": "Default", "vertex": "mesh.vs", "pixel": "color.ps"}]},
  {"name": "skinned_unlit", "techniques": [
     {"name": "Default", "vertex": "skinned.vs", "pixel": "color.ps", "depth": {"read": false, "write": false, "compare": "always"},
      "rast": {"cullmode": "none"}}]}
]})";

struct NoPresent : Presenter {
    void present() override { ++frames; }
    int frames = 0;
};

class SceneViewports : public GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            return;
        files.place("mesh.vs", gltest::kMeshVs);
        files.place("batch.vs", kBatchVs);
        files.place("skinned.vs", kSkinnedVs);
        files.place("color.ps", kColorPs);
        files.place("test.json", kEffects);
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        renderer->loadEffects("/shaders/test.json");
        scene = renderer->createScene();
        viewport = renderer->createSceneViewport(0, 0, kSize, kSize, scene.get());
        viewport->setProjection(ky::Mat4::orthographic(1, 0, kSize, 0, kSize, -100, 100));
        renderer->addViewport(viewport.get());
    }
    void TearDown() override
    {
        viewport = nullptr;
        scene = nullptr;
        meshes.clear();
        renderer.reset();
        GLFixture::TearDown();
    }

    RasRenSceneViewport& vp() { return *static_cast<RasRenSceneViewport*>(viewport.get()); }

    // A unit square in z = 0 from (0, 0) to (1, 1), one group.
    Mesh* square(const char* effect, float r, float g, float b)
    {
        float v[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        uint16_t idx[] = {0, 1, 2, 0, 2, 3};
        MeshFactory& f = *renderer->getMeshFactory();
        auto vb = f.createVertexBuffer(Position3, 4, 0, 0);
        vb->setData(v, sizeof v);
        auto ib = f.createIndexBuffer(IF_UInt16, 6, 0, 0);
        ib->setData(idx, sizeof idx);
        MeshMaterialGroup group;
        group.name = "Body";
        group.material = Material(MaterialData::create(effect));
        group.material.setVector("Color", {r, g, b, 1});
        group.primitiveCount = 2;
        meshes.push_back(f.createMesh(vb.get(), ib.get(), &group, 1));
        return meshes.back().get();
    }

    // The square scaled by s and moved to (x, y, z).
    static ky::Mat4 place(float x, float y, float s = 4, float z = 0)
    {
        ky::Mat4 m = ky::Mat4::fromTranslation({x, y, z});
        m(0, 0) = s;
        m(1, 1) = s;
        return m;
    }

    ky::Ref<RasRenMeshInstance> add(Mesh* mesh, const ky::Mat4& at)
    {
        ky::Ref<ren::MeshInstance> m = scene->createMeshInstance(mesh, nullptr, &at, 0);
        return ky::Ref<RasRenMeshInstance>(static_cast<RasRenMeshInstance*>(m.get()));
    }

    void frame()
    {
        renderer->beginFrame();
        renderer->present();
    }

    NoPresent presenter;
    ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ren::Scene> scene;
    ky::Ref<ren::SceneViewport> viewport;
    std::vector<ky::Ref<Mesh>> meshes;
};

constexpr Px kBlack{0, 0, 0, 255};  // the window has no alpha
constexpr Px kRed{255, 0, 0, 255};
constexpr Px kGreen{0, 255, 0, 255};
constexpr Px kBlue{0, 0, 255, 255};

// The done-when of the renderer core: a viewport draws its scene's buckets.
TEST_F(SceneViewports, AViewportDrawsItsScenesBucketsAndCullsWhatItCannotSee)
{
    if (!rasterizer)
        GTEST_SKIP();
    auto red = add(square("unlit", 1, 0, 0), place(2, 2));
    auto blue = add(square("glass", 0, 0, 1), place(20, 20));
    auto gone = add(square("unlit", 0, 1, 0), place(200, 2));
    frame();
    EXPECT_EQ(pixel(3, 3), kRed);
    EXPECT_EQ(pixel(21, 21), kBlue);
    EXPECT_EQ(pixel(10, 10), kBlack);
    EXPECT_EQ(presenter.frames, 1);
    EXPECT_EQ(vp().buckets[RasRenSceneViewport::BucketUnlit].geometry.items.size(), 1u);
    EXPECT_EQ(vp().buckets[RasRenSceneViewport::BucketTransparentUnlit].geometry.items.size(), 1u);
    EXPECT_EQ(counter("cull frustum"), 1);
    EXPECT_EQ(counter("cull (pass)"), 0);  // the frame above was read already
    frame();
    EXPECT_EQ(counter("cull (pass)"), 2);
    // Moved into view, the third is drawn; render mode 3 keeps it out.
    gone->setTransform(place(10, 2));
    frame();
    EXPECT_EQ(pixel(11, 3), kGreen);
    gone->setRenderMode(3);
    frame();
    EXPECT_EQ(pixel(11, 3), kBlack);
    // A lit effect goes to the opaque lit bucket, which only a render chain
    // draws.
    auto lit = add(square("shaded", 0, 1, 0), place(26, 2));
    frame();
    EXPECT_EQ(vp().buckets[RasRenSceneViewport::BucketOpaqueLit].geometry.items.size(), 1u);
    EXPECT_EQ(pixel(27, 3), kBlack);
}

TEST_F(SceneViewports, LayersThenDepthsDecideTheDrawOrder)
{
    if (!rasterizer)
        GTEST_SKIP();
    auto top = add(square("unlit", 0, 1, 0), place(4, 4, 8));
    auto bottom = add(square("unlit", 1, 0, 0), place(8, 8, 8));
    top->setSortLayer(1);
    frame();
    EXPECT_EQ(pixel(10, 10), kGreen);  // layer 1 after layer 0
    top->setSortLayer(-1);
    frame();
    EXPECT_EQ(pixel(10, 10), kRed);
    // Transparent draws of one layer go back to front, by the squared
    // distance from the camera at the origin to each centre: z -9 before
    // z -4 (9.0 before 4.0 as depths), and one without depth sort
    // (+infinity) before both.
    auto far = add(square("glass", 1, 0, 0), place(20, 20, 8, -9));
    auto near = add(square("glass", 0, 1, 0), place(20, 20, 8, -4));
    auto unsorted = add(square("glass", 0, 0, 1), place(20, 20, 8, -1));
    far->setDepthSort(true, 0);
    near->setDepthSort(true, 0);
    frame();
    const auto& items = vp().buckets[RasRenSceneViewport::BucketTransparentUnlit].geometry.items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], &unsorted->drawCalls[0]);
    EXPECT_EQ(items[1], &far->drawCalls[0]);
    EXPECT_EQ(items[2], &near->drawCalls[0]);
    EXPECT_TRUE(std::isinf(items[0]->sortDepth));
    EXPECT_FLOAT_EQ(items[1]->sortDepth, 24 * 24 * 2 + 81);
    EXPECT_FLOAT_EQ(items[2]->sortDepth, 24 * 24 * 2 + 16);
    EXPECT_EQ(pixel(25, 25), kGreen);
    // The bias adds to the distance: far becomes the nearest.
    far->setDepthSort(true, -1e4f);
    frame();
    EXPECT_EQ(items[2], &far->drawCalls[0]);
    EXPECT_EQ(pixel(25, 25), kRed);
    // A transform of NaNs gives no depth to sort by: it sorts as unsorted
    // ones do, instead of breaking the sort's order.
    ky::Mat4 broken = place(20, 20, 8, -4);
    broken.m[14] = std::numeric_limits<float>::quiet_NaN();
    near->setTransform(broken);
    frame();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(std::isinf(near->drawCalls[0].sortDepth));
}

TEST_F(SceneViewports, TheDrawCallOrderTable)
{
    RasRenDrawCall a, b;
    // drawCallBefore builds both keys.
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        int32_t layerA, layerB;
        float depthA, depthB;
        bool aFirst, bFirst;
    };
    const Case cases[] = {
        {0, 1, 1, 9, true, false},     // layer first
        {0, 0, 9, 4, true, false},     // 9.0 before 4.0
        {0, 0, inf, 9, true, false},   // no depth sort before any depth
        {0, 0, 4, 4, false, false},    // equal: later keys (here all equal)
        {2, -1, 9, 4, false, true},
    };
    for (const Case& c : cases) {
        a.sortLayer = c.layerA;
        b.sortLayer = c.layerB;
        a.sortDepth = c.depthA;
        b.sortDepth = c.depthB;
        EXPECT_EQ(drawCallBefore(&a, &b), c.aFirst) << c.layerA << " " << c.depthA;
        EXPECT_EQ(drawCallBefore(&b, &a), c.bFirst) << c.layerA << " " << c.depthA;
    }
}

TEST_F(SceneViewports, LODGroupsDrawTheLevelOfTheCameraDistance)
{
    if (!rasterizer)
        GTEST_SKIP();
    auto close = add(square("unlit", 1, 0, 0), place(4, 4));
    auto distant = add(square("unlit", 0, 1, 0), place(4, 4));
    ky::Ref<ren::LODGroup> group = scene->createLODGroup();
    close->setLODGroup(group.get(), 0, 0);
    distant->setLODGroup(group.get(), 1, 1);
    group->setReference(close.get(), {0, 0, 0});
    // limit(t) = (32 / t) × r × (2 / 32) with the square's radius r = √2
    // (scaled transforms do not change the mesh's sphere): limit(0.25) ≈
    // 11.3, limit(0.05) ≈ 56.6. The reference point lies at (4, 4, 0).
    group->setThresholds({0.25f, 0.05f});
    struct Case {
        float distance;
        Px seen;
    };
    for (Case c : {Case{3, kRed}, Case{20, kGreen}, Case{80, kRed}}) {
        // The camera sits at (0, 0, distance).
        viewport->setView(ky::Mat4::fromTranslation({0, 0, -c.distance}));
        frame();
        EXPECT_EQ(pixel(5, 5), c.seen) << c.distance;
    }
    // Past the cull threshold with culling on, a scene entry that culls
    // distant groups drops the whole group.
    group->setCullingEnabled(true);
    group->setCullThreshold(1);
    ren::SceneSpec spec{scene, ky::Mat4(), true};
    viewport->setScenes({spec});
    viewport->setView(ky::Mat4::fromTranslation({0, 0, -10}));
    frame();
    EXPECT_EQ(pixel(5, 5), kBlack);
}

TEST_F(SceneViewports, AnInstanceInTwoGroupsIsDrawnOnceAndSaidOnce)
{
    if (!rasterizer)
        GTEST_SKIP();
    auto m = add(square("unlit", 1, 0, 0), place(4, 4));
    ky::Ref<ren::LODGroup> other = scene->createLODGroup();
    auto* scn = static_cast<RasRenScene*>(scene.get());
    // What a broken membership looks like: listed in the default group and
    // in another one.
    auto* g = static_cast<RasRenLODGroup*>(other.get());
    g->instances.push_back(m.get());
    test::LogCapture log;
    frame();
    frame();
    frame();
    int lines = 0;
    for (const std::string& l : log.lines)
        lines += l.find("Mesh included in culling for more than one LOD.") != std::string::npos;
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(vp().buckets[RasRenSceneViewport::BucketUnlit].geometry.items.size(), 1u);
    EXPECT_EQ(pixel(5, 5), kRed);
    g->instances.clear();
    (void)scn;
}

TEST_F(SceneViewports, InstancesComeFromDataTexturesOfAtMost4096)
{
    if (!rasterizer)
        GTEST_SKIP();
    auto m = add(square("batched", 0, 0, 1), ky::Mat4());
    // 5000 instances, all off screen but two: number 4096 (the second
    // texture's first row) and number 4999 (its last).
    std::vector<ky::Mat4> at(5000, place(-50, -50, 1));
    at[4096] = place(2, 2);
    at[4999] = place(20, 20);
    m->setInstanceTransforms(at.data(), 1, 5000);
    ASSERT_EQ(m->instanceData.size(), 2u);
    EXPECT_EQ(m->instanceData[0]->width(), 4);
    EXPECT_EQ(m->instanceData[0]->height(), 4096);
    EXPECT_EQ(m->instanceData[1]->height(), 904);
    std::vector<int> counts;
    Hook<&ras::GLEntryPoints::glDrawElementsInstanced> draws(
        gl(), [&](GLenum, GLsizei, GLenum, const void*, GLsizei n) { counts.push_back(n); });
    frame();
    EXPECT_EQ(counts, (std::vector<int>{4096, 904}));
    EXPECT_EQ(pixel(3, 3), kBlue);
    EXPECT_EQ(pixel(21, 21), kBlue);
    EXPECT_EQ(pixel(10, 10), kBlack);
    // Two transforms an instance: rows of 8 texels.
    m->setInstanceTransforms(at.data(), 2, 2500);
    ASSERT_EQ(m->instanceData.size(), 1u);
    EXPECT_EQ(m->instanceData[0]->width(), 8);
}

TEST_F(SceneViewports, WithoutABatchTechniqueInstancesAreUnrolled)
{
    if (!rasterizer)
        GTEST_SKIP();
    auto m = add(square("unlit", 0, 1, 0), place(0, 0, 1));
    ky::Mat4 at[3] = {place(2, 2), place(10, 10), place(20, 20)};
    m->setInstanceTransforms(at, 1, 3);
    counter("unrolled batches");  // ends the frame so far
    Hook<&ras::GLEntryPoints::glDrawElements> draws(gl());
    frame();
    EXPECT_EQ(draws.calls(), 3);
    EXPECT_EQ(counter("unrolled batches"), 1);
    frame();
    EXPECT_EQ(counter("unrolled batch count"), 3);
    // W = first transform applied after the instance's: a unit square scaled
    // by 4 from (2, 2), then by 1 at the origin.
    EXPECT_EQ(pixel(3, 3), kGreen);
    EXPECT_EQ(pixel(11, 11), kGreen);
    EXPECT_EQ(pixel(21, 21), kGreen);
    EXPECT_EQ(pixel(7, 7), kBlack);
}

TEST_F(SceneViewports, ASkinnedDrawFillsItsPaletteWithTheFirstTransform)
{
    if (!rasterizer)
        GTEST_SKIP();
    // Format 8: position, weights, bones, normal, texture coordinates; the
    // bone bytes 0 to 3 make a bone count of 4.
    struct Vertex {
        float p[3];
        uint8_t weights[4];
        uint8_t bones[4];
        float n[3];
        float uv[2];
    };
    static_assert(sizeof(Vertex) == 40);
    Vertex v[3] = {{{0, 0, 0}, {255, 0, 0, 0}, {0, 1, 2, 3}, {}, {}},
                   {{1, 0, 0}, {255, 0, 0, 0}, {0, 0, 0, 0}, {}, {}},
                   {{0, 1, 0}, {255, 0, 0, 0}, {0, 0, 0, 0}, {}, {}}};
    MeshFactory& f = *renderer->getMeshFactory();
    auto vb = f.createVertexBuffer(Position3Weights4bBones4bNormal3TexCoord2, 3, 0, 0);
    vb->setData(v, sizeof v);
    MeshMaterialGroup group;
    group.material = Material(MaterialData::create("unlit"));
    group.primitiveCount = 1;
    uint16_t idx[3] = {0, 1, 2};
    auto ib = f.createIndexBuffer(IF_UInt16, 3, 0, 0);
    ib->setData(idx, sizeof idx);
    meshes.push_back(f.createMesh(vb.get(), ib.get(), &group, 1));
    auto m = add(meshes.back().get(), ky::Mat4());
    ASSERT_EQ(m->drawCalls.size(), 1u);
    ASSERT_NE(m->drawCalls[0].effect, nullptr);  // the "skinned_" variant
    ky::Mat4 bones[2] = {place(1, 0, 1), place(2, 0, 1)};
    m->setTransforms(bones, 2);
    std::vector<float> palette;
    Hook<&ras::GLEntryPoints::glUniformMatrix4fv> uniforms(gl(), [&](GLint, GLsizei n, GLboolean, const GLfloat* p) {
        if (n == 4)
            palette.assign(p, p + 64);
    });
    frame();
    ASSERT_EQ(palette.size(), 64u);
    const ky::Mat4* expected[4] = {&bones[0], &bones[1], &bones[0], &bones[0]};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(std::memcmp(&palette[size_t(16 * k)], expected[k]->m, 64), 0) << "bone " << k;
}

TEST_F(SceneViewports, ProjectionsGiveNearFarAndOrthographic)
{
    if (!rasterizer)
        GTEST_SKIP();
    // A perspective projection for near 0.5 and far 1000 (depth -1 to 1).
    const float n = 0.5f, fr = 1000.0f;
    ky::Mat4 p;
    p.m[0] = 1;
    p.m[5] = 1;
    p.m[10] = -(fr + n) / (fr - n);
    p.m[11] = -1;
    p.m[14] = -2 * fr * n / (fr - n);
    p.m[15] = 0;
    viewport->setProjection(p);
    EXPECT_NEAR(vp().getNear(), 0.5f, 1e-4f);
    EXPECT_NEAR(vp().getFar(), 1000.0f, 0.5f);
    EXPECT_FALSE(vp().isOrthographic());
    viewport->setProjection(ky::Mat4::orthographic(1, 0, kSize, 0, kSize, -100, 100));
    EXPECT_TRUE(vp().isOrthographic());
    EXPECT_NEAR(vp().getNear(), 100.0f, 1e-3f);
    EXPECT_NEAR(vp().getFar(), 100.0f, 1e-3f);
    // A singular projection keeps the last depth range, and a frustum that
    // culls nothing rather than one of NaN planes.
    auto m = add(square("unlit", 1, 0, 0), place(4, 4));
    ky::Mat4 zero;
    std::memset(zero.m, 0, sizeof zero.m);
    viewport->setProjection(zero);
    EXPECT_NEAR(vp().getFar(), 100.0f, 1e-3f);
    EXPECT_TRUE(vp().getFrustum().planes.empty());
    frame();
    EXPECT_EQ(vp().buckets[RasRenSceneViewport::BucketUnlit].geometry.items.size(), 1u);
}

// The GL calls a second draw of the same effect, buffers and parameters
// adds: its world matrix (the one matrix the program uses) and the draw; no
// program, vertex array, attribute or texture binding. (The rasterizer's
// parameter block sends all its active values again when one changed, and
// its index buffer is bound at each draw: those are the rasterizer's.)
TEST_F(SceneViewports, ASecondEqualDrawSetsOnlyItsWorldMatrices)
{
    if (!rasterizer)
        GTEST_SKIP();
    Mesh* mesh = square("unlit", 1, 0, 0);
    auto first = add(mesh, place(2, 2));
    frame();
    struct Counts {
        int program, arrays, pointers, matrices, draws, textures;
    };
    auto count = [&] {
        Hook<&ras::GLEntryPoints::glUseProgram> program(gl());
        Hook<&ras::GLEntryPoints::glBindVertexArray> arrays(gl());
        Hook<&ras::GLEntryPoints::glVertexAttribPointer> pointers(gl());
        Hook<&ras::GLEntryPoints::glUniformMatrix4fv> matrices(gl());
        Hook<&ras::GLEntryPoints::glDrawElements> draws(gl());
        Hook<&ras::GLEntryPoints::glBindTexture> textures(gl());
        frame();
        return Counts{program.calls(), arrays.calls(), pointers.calls(), matrices.calls(), draws.calls(),
                      textures.calls()};
    };
    const Counts one = count();
    auto second = add(mesh, place(20, 20));
    const Counts two = count();
    EXPECT_EQ(two.program, one.program);
    EXPECT_EQ(two.arrays, one.arrays);
    EXPECT_EQ(two.pointers, one.pointers);
    EXPECT_EQ(two.textures, one.textures);
    EXPECT_EQ(two.matrices, one.matrices + 1);
    EXPECT_EQ(two.draws, one.draws + 1);
    EXPECT_EQ(pixel(3, 3), kRed);
    EXPECT_EQ(pixel(21, 21), kRed);
}

struct ForeignViewport : ren::Viewport {
    void setRect(int32_t, int32_t, int32_t, int32_t) override {}
};

TEST_F(SceneViewports, OnlyViewportsOfThisRendererAreDrawn)
{
    if (!rasterizer)
        GTEST_SKIP();
    auto m = add(square("unlit", 1, 0, 0), place(4, 4));
    renderer->clearViewports();
    frame();
    EXPECT_EQ(pixel(5, 5), kBlack);  // made but not added: not drawn
    test::LogCapture log;
    ky::Ref<ren::Viewport> foreign(new ForeignViewport);
    renderer->addViewport(foreign.get());
    EXPECT_TRUE(log.contains("not a viewport of this renderer"));
    EXPECT_EQ(foreign->useCount(), 1);  // not held
    frame();
    EXPECT_EQ(pixel(5, 5), kBlack);
    renderer->addViewport(viewport.get());
    renderer->addViewport(viewport.get());  // moved to the top, listed once
    frame();
    EXPECT_EQ(pixel(5, 5), kRed);
    EXPECT_EQ(viewport->useCount(), 2);
    // Another renderer's scene is not drawn by this one's viewports.
}

// Loaders make textures, meshes and instances and drop instances while
// frames run: the additions wait in the scene's queue, so the viewport's
// culling never sees a list change.
TEST_F(SceneViewports, LoadersCreateInstancesWhileFramesRun)
{
    if (!rasterizer)
        GTEST_SKIP();
    Mesh* mesh = square("unlit", 1, 0, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> made{0};
    std::vector<std::thread> loaders;
    for (int t = 0; t < 2; ++t)
        loaders.emplace_back([&, t] {
            std::vector<ky::Ref<ren::MeshInstance>> mine;
            std::vector<ky::Ref<Mesh>> own;
            for (int i = 0; !stop.load() && i < 400; ++i) {
                ky::Mat4 at = place(float(i % 8) * 4, float(t * 16), 4);
                // Every fifth one gets a mesh of its own whose material
                // holds a texture made here: loaders make textures, meshes
                // and instances, the frame's thread binds them.
                Mesh* use = mesh;
                if (i % 5 == 0) {
                    ky::Ref<Texture> tex = renderer->createTexture2D(TF_A8R8G8B8, 4, 4, 1, 0, false, 0);
                    std::vector<uint32_t> texels(16, 0xFF00FF00u);
                    tex->setBits(0, texels.data(), 0, 0);
                    MeshFactory& f = *renderer->getMeshFactory();
                    float v[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
                    uint16_t idx[] = {0, 1, 2, 0, 2, 3};
                    auto vb = f.createVertexBuffer(Position3, 4, 0, 0);
                    vb->setData(v, sizeof v);
                    auto ib = f.createIndexBuffer(IF_UInt16, 6, 0, 0);
                    ib->setData(idx, sizeof idx);
                    MeshMaterialGroup group;
                    group.material = Material(MaterialData::createWithTexture("unlit", "Tex", tex));
                    group.material.setVector("Color", {1, 0, 0, 1});
                    group.primitiveCount = 2;
                    own.push_back(f.createMesh(vb.get(), ib.get(), &group, 1));
                    use = own.back().get();
                }
                mine.push_back(scene->createMeshInstance(use, nullptr, &at, 0));
                ++made;
                if (mine.size() > 20) {
                    mine.front()->removeFromScene();
                    mine.erase(mine.begin());
                }
            }
        });
    for (int f = 0; f < 60 && made.load() < 800; ++f)
        frame();
    stop = true;
    for (std::thread& t : loaders)
        t.join();
    frame();
    auto* s = static_cast<RasRenScene*>(scene.get());
    for (size_t i = 0; i < s->meshInstances.size(); ++i)
        EXPECT_EQ(s->meshInstances[i]->sceneIndex, int64_t(i));
    EXPECT_EQ(s->defaultLODGroup()->instances.size(), s->meshInstances.size());
}

}  // namespace
}  // namespace vorl

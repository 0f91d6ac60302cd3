// Batched mesh groups on Mesa: the cell of each direction, handles and slot
// reuse, the transform buffers going round behind fences, culling whole
// cells, and the near copies and far impostors drawn through a viewport at
// exact pixels.
#include <gtest/gtest.h>

#include <thread>

#include <cmath>
#include <limits>
#include <vector>

#include "vorl/render/Presenter.h"
#include "render/scene/RasRen.h"
#include "render/batching/RasRenBatchedMeshGroup.h"
#include "render/scene/RasRenScene.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLTestUtil.h"
#include "vorl/tests/LogCapture.h"
#include "RasRenTestUtil.h"

namespace vorl {
namespace {

using gltest::GLFixture;
using gltest::ShaderFiles;
using Px = std::array<uint8_t, 4>;

// The group's own form: translation and scale, then the rotation, per copy.
const char kBatchAdvVs[] = R"(#version 330 core
uniform mat4 u_WorldViewProjTransform;
uniform samplerBuffer u_BatchTransforms;
in vec3 a_Position;
vec3 rotate(vec4 q, vec3 v) { return v + 2.0 * cross(q.xyz, cross(q.xyz, v) + q.w * v); }
void main()
{
    vec4 placement = texelFetch(u_BatchTransforms, 2 * gl_InstanceID);
    vec4 q = texelFetch(u_BatchTransforms, 2 * gl_InstanceID + 1);
    gl_Position = u_WorldViewProjTransform * vec4(rotate(q, a_Position * placement.w) + placement.xyz, 1.0);
}
)";
const char kMeshVs[] = R"(#version 330 core
uniform mat4 u_WorldViewProjTransform;
in vec3 a_Position;
void main()
{
    gl_Position = u_WorldViewProjTransform * vec4(a_Position, 1.0);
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
// The pictures: colour and a fixed normal.
const char kPictureVs[] = R"(#version 330 core
uniform mat4 u_WorldViewProjTransform;
in vec3 a_Position;
void main()
{
    gl_Position = u_WorldViewProjTransform * vec4(a_Position, 1.0);
}
)";
const char kPicturePs[] = R"(#version 330 core
uniform vec4 u_Color;
layout(location = 0) out vec4 colour;
layout(location = 1) out vec4 normal;
void main()
{
    colour = vec4(u_Color.rgb, 1.0);
    normal = vec4(0.5, 0.5, 1.0, 1.0);
}
)";
const char kCrossVs[] = R"(#version 330 core
uniform mat4 u_WorldViewProjTransform;
uniform samplerBuffer u_BatchTransforms;
in vec3 a_Position;
in vec2 a_TexCoord;
out vec2 v_TexCoord;
void main()
{
    vec4 placement = texelFetch(u_BatchTransforms, 2 * gl_InstanceID);
    v_TexCoord = a_TexCoord;
    gl_Position = u_WorldViewProjTransform * vec4(a_Position * placement.w + placement.xyz, 1.0);
}
)";
const char kCrossPs[] = R"(#version 330 core
uniform sampler2D u_DiffuseTexture;
in vec2 v_TexCoord;
out vec4 fragColor;
void main()
{
    vec4 c = textureLod(u_DiffuseTexture, v_TexCoord, 0.0);
    if (c.a < 0.5)
        discard;
    fragColor = vec4(c.rgb, 1.0);
}
)";
const char kEffects[] = R"({"effects": [
  {"name": "impostor_render", "techniques": [
     {"name": "Default", "vertex": "picture.vs", "pixel": "picture.ps", "rast": {"cullmode": "none"}}]},
  {"name": "impostor_cross", "techniques": [
     {"name": "DefaultBatchAdv", "vertex": "cross.vs", "pixel": "cross.ps",
      "depth": {"read": false, "write": false, "compare": "always"}, "rast": {"cullmode": "none"}}]},
  {"name": "props", "techniques": [
     {"name": "Default", "vertex": "mesh.vs", "pixel": "color.ps", "depth": {"read": false, "write": false, "compare": "always"},
      "rast": {"cullmode": "none"}},
     {"name": "DefaultBatchAdv", "vertex": "batchadv.vs", "pixel": "color.ps",
      "depth": {"read": false, "write": false, "compare": "always"}, "rast": {"cullmode": "none"}}]},
  {"name": "plain", "techniques": [
     {"name": "Default", "vertex": "mesh.vs", "pixel": "color.ps", "depth": {"read": false, "write": false, "compare": "always"},
      "rast": {"cullmode": "none"}}]}
]})";

struct NoPresent : Presenter {
    void present() override {}
};

constexpr Px kBlack{0, 0, 0, 255};
constexpr Px kRed{255, 0, 0, 255};
constexpr Px kGreen{0, 255, 0, 255};

class BatchedGroups : public GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            return;
        files.place("mesh.vs", kMeshVs);
        files.place("batchadv.vs", kBatchAdvVs);
        files.place("color.ps", kColorPs);
        files.place("picture.vs", kPictureVs);
        files.place("picture.ps", kPicturePs);
        files.place("cross.vs", kCrossVs);
        files.place("cross.ps", kCrossPs);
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
        groups.clear();
        viewport = nullptr;
        scene = nullptr;
        meshes.clear();
        renderer.reset();
        GLFixture::TearDown();
    }

    RasRenSceneViewport& vp() { return *static_cast<RasRenSceneViewport*>(viewport.get()); }

    static Material colored(const char* effect, float r, float g, float b)
    {
        Material m(MaterialData::create(effect));
        m.setVector("Color", {r, g, b, 1});
        return m;
    }

    // A unit square in z = 0 from (0, 0) to (1, 1), or its lower right
    // half.
    Mesh* square(const char* effect, float r, float g, float b, bool half = false)
    {
        float v[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        uint16_t idx[] = {0, 1, 2, 0, 2, 3};
        if (half)
            idx[5] = idx[4] = idx[3] = 2;
        MeshFactory& f = *renderer->getMeshFactory();
        auto vb = f.createVertexBuffer(Position3, 4, 0, 0);
        vb->setData(v, sizeof v);
        auto ib = f.createIndexBuffer(IF_UInt16, 6, 0, 0);
        ib->setData(idx, sizeof idx);
        MeshMaterialGroup group;
        group.name = "Body";
        group.material = colored(effect, r, g, b);
        group.primitiveCount = 2;
        meshes.push_back(f.createMesh(vb.get(), ib.get(), &group, 1));
        return meshes.back().get();
    }

    RasRenBatchedMeshGroup& group(Mesh* mesh, const ky::Mat4& at = ky::Mat4())
    {
        ky::Ref<ren::BatchedMeshGroup> g = scene->createBatchedMeshGroup(mesh, nullptr, &at, 0);
        groups.emplace_back(static_cast<RasRenBatchedMeshGroup*>(g.get()));
        return *groups.back();
    }

    // The square scaled by s and moved to (x, y, z).
    static ky::Mat4 place(float x, float y, float s = 4, float z = 0)
    {
        ky::Mat4 m = ky::Mat4::fromTranslation({x, y, z});
        m(0, 0) = s;
        m(1, 1) = s;
        m(2, 2) = s;
        return m;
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
    std::vector<ky::Ref<RasRenBatchedMeshGroup>> groups;
};

TEST(BatchedGroupCells, EachDirectionHasOneCellAndTheOriginIsSouth)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        ky::Vec3<float> centre;
        int32_t cell;
    };
    const Case cases[] = {
        {{0, 0, 5}, 1},      // north
        {{0, 0, -5}, 0},     // south
        {{1, 0, 0}, 192},    // band 10, longitude 0
        {{-1, 0, 0}, 202},   // band 10, longitude 180
        {{0, 0, 0}, 0},      // no direction at the origin
        {{nan, 0, 1}, 0},    // nor in a NaN
        {{1e-30f, 0, 0}, 192},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RasRenBatchedMeshGroup::cellOf(c.centre), c.cell) << c.centre.x << " " << c.centre.z;
}

TEST_F(BatchedGroups, HandlesNameTheCellAndSlotAndRemovedSlotsAreReused)
{
    if (!rasterizer)
        GTEST_SKIP();
    // The square's sphere centre is (0.5, 0.5, 0): moved by (-0.5, -0.5, z)
    // it lies on the z axis.
    RasRenBatchedMeshGroup& g = group(square("props", 1, 0, 0));
    EXPECT_EQ(g.addInstance(place(-0.5f, -0.5f, 1, 5)), 65536);
    EXPECT_EQ(g.addInstance(place(-0.5f, -0.5f, 1, -5)), 0);
    EXPECT_EQ(g.addInstance(place(-0.5f, -0.5f, 1, -3)), 1);
    // At the group's origin: the south cell too.
    EXPECT_EQ(g.addInstance(place(-0.5f, -0.5f, 1, 0)), 2);
    EXPECT_EQ(g.liveInstances(), 4);
    for (int64_t bad : {int64_t(-1), int64_t(400) << 16, (int64_t(1) << 16) | 5})
        g.removeInstance(bad);
    EXPECT_EQ(g.liveInstances(), 4);
    g.removeInstance(1);
    g.removeInstance(1);  // twice counts once
    EXPECT_EQ(g.liveInstances(), 3);
    EXPECT_EQ(g.addInstance(place(-0.5f, -0.5f, 1, -7)), 1);
    EXPECT_EQ(g.liveInstances(), 4);

    // A full cell refuses instead of handing out handles of the next cell.
    g.clearInstances();
    EXPECT_EQ(g.liveInstances(), 0);
    const ky::Mat4 north = place(-0.5f, -0.5f, 1, 5);
    int64_t last = 0;
    for (int32_t i = 0; i < RasRenBatchedMeshGroup::kSlotsPerCell; ++i)
        last = g.addInstance(north);
    EXPECT_EQ(last, 65536 + 65535);
    {
        test::LogCapture log;
        EXPECT_EQ(g.addInstance(north), -1);
        EXPECT_TRUE(log.contains("is full"));
    }
    g.removeInstance(65536 + 17);
    EXPECT_EQ(g.addInstance(north), 65536 + 17);
}

TEST_F(BatchedGroups, NearCopiesDrawAtTheirPlacesAfterTheGroupTransform)
{
    if (!rasterizer)
        GTEST_SKIP();
    // The group sits at x 8: each copy is placed in the group, then the
    // group in the world, then the view.
    RasRenBatchedMeshGroup& g = group(square("props", 1, 0, 0), ky::Mat4::fromTranslation({8, 0, 0}));
    g.addInstance(place(2, 2));
    g.addInstance(place(2, 20));
    // Far to the left: its cell lies outside the frustum.
    g.addInstance(place(-60, 2));
    frame();
    EXPECT_EQ(pixel(11, 3), kRed);
    EXPECT_EQ(pixel(13, 5), kRed);
    EXPECT_EQ(pixel(11, 21), kRed);
    EXPECT_EQ(pixel(3, 3), kBlack);   // where the copy would be without the group's move
    EXPECT_EQ(pixel(15, 3), kBlack);  // past the copy's edge
    EXPECT_EQ(g.nearInstances(), 2);
    EXPECT_EQ(g.farInstances(), 0);
    EXPECT_EQ(vp().buckets[RasRenSceneViewport::BucketUnlit].batchedGroups.items.size(), 1u);
    EXPECT_EQ(counter("Batched Group"), 1);

    // The material and render mode change what is drawn.
    g.setMaterial(colored("props", 0, 1, 0));
    frame();
    EXPECT_EQ(pixel(11, 3), kGreen);
    g.setRenderMode(3);
    frame();
    EXPECT_EQ(pixel(11, 3), kBlack);
    g.setRenderMode(0);
    // A moved group moves its copies; removed copies go.
    g.setTransform(ky::Mat4::fromTranslation({0, 0, 0}));
    frame();
    EXPECT_EQ(pixel(3, 3), kGreen);
    EXPECT_EQ(pixel(11, 3), kBlack);
    g.clearInstances();
    frame();
    EXPECT_EQ(pixel(3, 3), kBlack);
    EXPECT_EQ(g.nearInstances(), 0);

}

TEST_F(BatchedGroups, FarCopiesShowImpostorsOfTheMesh)
{
    if (!rasterizer)
        GTEST_SKIP();
    // Flat squares: the pictures still get a finite depth scale.
    RasRenBatchedMeshGroup& g = group(square("props", 1, 0, 0), ky::Mat4::fromTranslation({8, 0, 0}));
    ASSERT_TRUE(g.impostorTarget());
    EXPECT_EQ(g.impostorTarget()->getWidth(), 192);
    EXPECT_EQ(g.impostorTarget()->getHeight(), 64);
    g.addInstance(place(2, 2));
    frame();
    EXPECT_FALSE(g.impostorsTaken());  // all near: no pictures
    EXPECT_EQ(pixel(11, 3), kRed);

    // Past the impostor distance the copy shows as its cross: the top quad
    // (the square seen from above) over the same pixels.
    g.addInstance(place(2, 20));
    g.impostorDistance = 1;
    frame();
    EXPECT_TRUE(g.impostorsTaken());
    EXPECT_EQ(g.nearInstances(), 0);
    EXPECT_EQ(g.farInstances(), 2);
    EXPECT_EQ(pixel(11, 3), kRed);
    EXPECT_EQ(pixel(13, 5), kRed);
    EXPECT_EQ(pixel(11, 21), kRed);
    EXPECT_EQ(pixel(3, 3), kBlack);
    EXPECT_EQ(pixel(15, 3), kBlack);
    EXPECT_EQ(counter("Batched Group Impostors"), 1);
    // The cross: three quads, two triangles each.
    EXPECT_EQ(g.impostorCall().primitiveCount, 6u);
}

// The client's frame worker makes a planet's feature groups and places their
// copies while the render thread presents: the far copies still show the
// mesh's pictures, taken on the render thread.
TEST_F(BatchedGroups, AGroupMadeOffTheRenderThreadShowsItsImpostors)
{
    if (!rasterizer)
        GTEST_SKIP();
    Mesh* mesh = square("props", 1, 0, 0);
    RasRenBatchedMeshGroup* made = nullptr;
    std::thread worker([&] {
        RasRenBatchedMeshGroup& g = group(mesh, ky::Mat4::fromTranslation({8, 0, 0}));
        g.addInstance(place(2, 2));
        g.addInstance(place(2, 20));
        made = &g;
    });
    worker.join();
    ASSERT_TRUE(made && made->impostorTarget());
    made->impostorDistance = 1;
    frame();
    EXPECT_TRUE(made->impostorsTaken());
    EXPECT_EQ(made->farInstances(), 2);
    EXPECT_EQ(pixel(11, 3), kRed);
    EXPECT_EQ(pixel(11, 21), kRed);
    EXPECT_EQ(pixel(3, 3), kBlack);
}

TEST_F(BatchedGroups, AtImpostorQualityZeroThePicturesFitTheSmallerTarget)
{
    if (!rasterizer)
        GTEST_SKIP();
    renderer->setImpostorQuality(0);
    RasRenBatchedMeshGroup& g = group(square("props", 0, 1, 0, true));
    ASSERT_TRUE(g.impostorTarget());
    EXPECT_EQ(g.impostorTarget()->getWidth(), 96);
    EXPECT_EQ(g.impostorTarget()->getHeight(), 32);
    EXPECT_FLOAT_EQ(g.impostorDistance, 500);
    const RasRenDrawCall& d = g.impostorCall();
    ASSERT_TRUE(d.vertexBuffer);
    EXPECT_EQ(d.vertexBuffer->vertexCount(), 12);
    EXPECT_TRUE(d.effect);
    // 32-pixel panels: with 64-pixel ones the top panel would hold the
    // top left quarter of the picture, where the triangle is not.
    g.addInstance(place(2, 2, 8));
    g.impostorDistance = 1;
    frame();
    EXPECT_EQ(pixel(8, 4), kGreen);
    EXPECT_EQ(pixel(4, 8), kBlack);
    EXPECT_EQ(pixel(11, 11), kBlack);
}

TEST_F(BatchedGroups, AnEffectWithoutTheGroupFormDrawsNothing)
{
    if (!rasterizer)
        GTEST_SKIP();
    // Its "Default" would draw one square at the group's origin whatever
    // the copies.
    RasRenBatchedMeshGroup& g = group(square("plain", 1, 0, 0), place(4, 4));
    g.addInstance(place(10, 10));
    frame();
    EXPECT_EQ(pixel(5, 5), kBlack);
    EXPECT_EQ(pixel(20, 20), kBlack);
    EXPECT_EQ(g.nearInstances(), 1);
}

TEST_F(BatchedGroups, BuffersWaitForTheirFencesAndFollowTheLiveInstances)
{
    if (!rasterizer)
        GTEST_SKIP();
    RasRenBatchedMeshGroup& g = group(square("props", 1, 0, 0));
    ky::Ref<gltest::HandFence> fence(new gltest::HandFence);
    renderer->setFrameFence(fence);
    g.addInstance(place(2, 2));
    const std::vector<ky::Plane> none;
    g.doRenderCulling({0, 0, 0}, none);
    TextureBuffer* first = g.nearTransforms().buffer.get();
    ASSERT_TRUE(first);
    // Three passes while the fence waits: three buffers of each kind.
    g.doRenderCulling({0, 0, 0}, none);
    g.doRenderCulling({0, 0, 0}, none);
    EXPECT_EQ(g.retiredBuffers(), 4u);
    EXPECT_NE(g.nearTransforms().buffer.get(), first);
    // Once it has passed, the oldest buffers come back.
    fence->signalled = true;
    g.doRenderCulling({0, 0, 0}, none);
    EXPECT_EQ(g.nearTransforms().buffer.get(), first);
    EXPECT_EQ(g.retiredBuffers(), 4u);
    EXPECT_EQ(g.nearInstances(), 1);

    // Without a frame fence nothing waits: passes reuse the same buffers
    // instead of queueing new ones behind a buffer no fence will free.
    renderer->setFrameFence(nullptr);
    for (int pass = 0; pass < 5; ++pass)
        g.doRenderCulling({0, 0, 0}, none);
    EXPECT_LE(g.retiredBuffers(), 6u);
    const size_t settled = g.retiredBuffers();
    g.doRenderCulling({0, 0, 0}, none);
    EXPECT_EQ(g.retiredBuffers(), settled);

    // Churn: a hundred copies come and go ten times over; buffers hold the
    // hundred live ones, not every copy ever added.
    for (int round = 0; round < 10; ++round) {
        std::vector<int64_t> handles;
        for (int i = 0; i < 100; ++i)
            handles.push_back(g.addInstance(place(float(i % 10), float(i / 10))));
        g.doRenderCulling({0, 0, 0}, none);
        for (int64_t h : handles)
            g.removeInstance(h);
    }
    g.doRenderCulling({0, 0, 0}, none);
    EXPECT_LE(g.nearTransforms().capacity, 101);
    EXPECT_EQ(g.nearInstances(), 1);
}

TEST_F(BatchedGroups, GroupsLeaveTheSceneAtTheFramesEnd)
{
    if (!rasterizer)
        GTEST_SKIP();
    RasRenBatchedMeshGroup& g = group(square("props", 1, 0, 0));
    g.addInstance(place(2, 2));
    auto& live = static_cast<RasRenScene*>(scene.get())->batchedGroups;
    renderer->beginFrame();
    g.removeFromScene();
    EXPECT_EQ(live.size(), 1u);
    renderer->present();
    EXPECT_TRUE(live.empty());
    frame();
    EXPECT_EQ(pixel(3, 3), kBlack);
}

}  // namespace
}  // namespace vorl

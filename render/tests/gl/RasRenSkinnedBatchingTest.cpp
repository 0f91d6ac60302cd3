// Instanced batching of skinned parts on Mesa, 64 x 64: 40 copies of one
// two-bone strip (its left end on bone 0, its right end on bone 1, the
// middle weighted half and half), each with a palette of its own that bends
// the strip by its own angle; every fourth copy gives one matrix only, which
// stands in for both bones. Copies of one material draw as one instanced
// draw through the effect's batched skinned form, a red material keeps its
// own run, and the picture is the same byte for byte as with batching off,
// where every copy is a draw of its own with its palette as uniforms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "GLTestUtil.h"
#include "SquareMesh.h"
#include "render/scene/RasRen.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace vorl {
namespace {

constexpr int kPixels = 64;
constexpr int kCopies = 40;

// The palette as uniforms: each vertex blends its two bones by weight.
const char kSkinnedVs[] = R"(#version 330 core
uniform mat4 u_ViewProjTransform;
uniform mat4 u_WorldTransformArray[8];
in vec3 a_Position;
in vec4 a_Weights;
in vec4 a_Bones;
void main()
{
    mat4 m = a_Weights.x * u_WorldTransformArray[int(a_Bones.x)] + a_Weights.y * u_WorldTransformArray[int(a_Bones.y)];
    gl_Position = u_ViewProjTransform * (m * vec4(a_Position, 1.0));
}
)";
// The palette from the copy's row of BatchTransforms, four texels a bone.
const char kSkinnedBatchVs[] = R"(#version 330 core
uniform mat4 u_ViewProjTransform;
uniform sampler2D u_BatchTransforms;
in vec3 a_Position;
in vec4 a_Weights;
in vec4 a_Bones;
mat4 bone(float index)
{
    int x = 4 * int(index);
    return mat4(texelFetch(u_BatchTransforms, ivec2(x, gl_InstanceID), 0),
                texelFetch(u_BatchTransforms, ivec2(x + 1, gl_InstanceID), 0),
                texelFetch(u_BatchTransforms, ivec2(x + 2, gl_InstanceID), 0),
                texelFetch(u_BatchTransforms, ivec2(x + 3, gl_InstanceID), 0));
}
void main()
{
    mat4 m = a_Weights.x * bone(a_Bones.x) + a_Weights.y * bone(a_Bones.y);
    gl_Position = u_ViewProjTransform * (m * vec4(a_Position, 1.0));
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
// Unlit and opaque; the mesh names "strip", its skinned form is looked up.
const char kEffects[] = R"({"effects": [
  {"name": "strip", "techniques": [
     {"name": "Default", "vertex": "skinned.vs", "pixel": "color.ps", "rast": {"cullmode": "none"}}]},
  {"name": "skinned_strip", "techniques": [
     {"name": "Default", "vertex": "skinned.vs", "pixel": "color.ps", "rast": {"cullmode": "none"}},
     {"name": "DefaultBatch", "vertex": "skinned_batch.vs", "pixel": "color.ps", "rast": {"cullmode": "none"}}]}
]})";

struct QuietPresenter : Presenter {
    void present() override {}
};

class RasRenSkinnedBatching : public gltest::GLFixture {
protected:
    RasRenSkinnedBatching()
    {
        windowWidth = kPixels;
        windowHeight = kPixels;
    }
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        files.place("skinned.vs", kSkinnedVs);
        files.place("skinned_batch.vs", kSkinnedBatchVs);
        files.place("color.ps", kColorPs);
        files.place("test.json", kEffects);
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        renderer->loadEffects("/shaders/test.json");
        scene = renderer->createScene();
        viewport = renderer->createSceneViewport(0, 0, kPixels, kPixels, scene.get());
        viewport->setColor({0, 0, 0, 1});
        viewport->setProjection(ky::Mat4::orthographic(1, 0, kPixels, 0, kPixels, -100, 100));
        renderer->addViewport(viewport.get());
        sceneViewport = dynamic_cast<RasRenSceneViewport*>(viewport.get());

        mesh = strip();
        Material red(MaterialData::create("strip"));
        red.setVector("Color", {1, 0, 0, 1});
        for (int i = 0; i < kCopies; ++i) {
            const ky::Mat4 at = ky::Mat4::fromTranslation({6 + float(i % 8) * 7.5f, 6 + float(i / 8) * 12, 0});
            instances.push_back(scene->createMeshInstance(mesh.get(), nullptr, &at, 0));
            // Bone 1 turned about the strip's middle by the copy's own angle.
            const ky::Mat4 bent = at * ky::Mat4::rotation({0, 0, 1}, 0.12f * float(i % 7) - 0.3f);
            const ky::Mat4 palette[2] = {at, bent};
            instances.back()->setTransforms(palette, i % 4 == 3 ? 1 : 2);
            if (i % 9 == 4)
                instances.back()->setMaterial(0, red);
        }
    }
    void TearDown() override
    {
        instances.clear();
        viewport = nullptr;
        scene = nullptr;
        mesh = nullptr;
        renderer.reset();
        GLFixture::TearDown();
    }

    // A strip 6 wide and 3 high about the origin: its left pair of
    // vertices on bone 0, its right pair on bone 1, the middle pair half on
    // each (weights 128 and 127 of 255).
    ky::Ref<Mesh> strip()
    {
        struct Vertex {
            float p[3];
            uint8_t weights[4];
            uint8_t bones[4];
            float n[3];
            float uv[2];
        };
        static_assert(sizeof(Vertex) == 40);
        const Vertex v[6] = {{{-3, -1.5f, 0}, {255, 0, 0, 0}, {0, 0, 0, 0}, {}, {}},
                             {{-3, 1.5f, 0}, {255, 0, 0, 0}, {0, 0, 0, 0}, {}, {}},
                             {{0, -1.5f, 0}, {128, 127, 0, 0}, {0, 1, 0, 0}, {}, {}},
                             {{0, 1.5f, 0}, {128, 127, 0, 0}, {0, 1, 0, 0}, {}, {}},
                             {{3, -1.5f, 0}, {255, 0, 0, 0}, {1, 0, 0, 0}, {}, {}},
                             {{3, 1.5f, 0}, {255, 0, 0, 0}, {1, 0, 0, 0}, {}, {}}};
        const uint16_t idx[12] = {0, 2, 3, 0, 3, 1, 2, 4, 5, 2, 5, 3};
        MeshFactory& f = *renderer->getMeshFactory();
        auto vb = f.createVertexBuffer(Position3Weights4bBones4bNormal3TexCoord2, 6, 0, 0);
        vb->setData(v, sizeof v);
        auto ib = f.createIndexBuffer(IF_UInt16, 12, 0, 0);
        ib->setData(idx, sizeof idx);
        MeshMaterialGroup group;
        group.name = "Body";
        group.material = Material(MaterialData::create("strip"));
        group.material.setVector("Color", {0.2f, 0.9f, 0.4f, 1});
        group.primitiveCount = 4;
        return f.createMesh(vb.get(), ib.get(), &group, 1);
    }

    struct Frame {
        std::vector<uint8_t> pixels;
        int64_t draws = 0;
        int64_t batchedRuns = 0;
    };
    // Two frames; the second's pixels and counters.
    Frame draw(bool batching)
    {
        sceneViewport->setInstancedBatching(batching);
        Frame f;
        for (int i = 0; i < 2; ++i) {
            counter("callCount");  // ends the frame before
            renderer->beginFrame();
            renderer->present();
        }
        f.pixels.resize(size_t(kPixels) * kPixels * 4);
        EXPECT_TRUE(rasterizer->getBackBuffer()->readPixels(0, f.pixels.data()));
        profiler.endFrame();
        if (const ProfileNode* frame = profiler.lastFrame())
            for (const auto& [key, amount] : frame->counters) {
                if (std::string(key) == "callCount")
                    f.draws += amount;
                if (std::string(key) == "batched runs")
                    f.batchedRuns += amount;
            }
        return f;
    }
    static int pixelsWhere(const Frame& f, bool red)
    {
        int n = 0;
        for (size_t i = 0; i < f.pixels.size(); i += 4)
            n += red ? f.pixels[i] > 200 && f.pixels[i + 1] < 40 : f.pixels[i + 1] > 200 && f.pixels[i] < 80;
        return n;
    }

    QuietPresenter presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ren::Scene> scene;
    ky::Ref<ren::SceneViewport> viewport;
    RasRenSceneViewport* sceneViewport = nullptr;
    ky::Ref<Mesh> mesh;
    std::vector<ky::Ref<ren::MeshInstance>> instances;
};

TEST_F(RasRenSkinnedBatching, SkinnedCopiesDrawAsOneInstancedDrawWithTheSamePicture)
{
    const Frame single = draw(false);
    const Frame batched = draw(true);
    // 40 strips of about 18 pixels each, four of them red.
    EXPECT_GT(pixelsWhere(single, false), 30 * 12) << "the green strips";
    EXPECT_GT(pixelsWhere(single, true), 4 * 12) << "the red strips";
    EXPECT_GE(single.draws, kCopies);
    EXPECT_EQ(batched.batchedRuns, 2) << "green and red";
    EXPECT_EQ(batched.draws, 2);
    EXPECT_EQ(std::memcmp(single.pixels.data(), batched.pixels.data(), single.pixels.size()), 0)
        << "the picture batched and one by one";
}

// The stock "skinned_solid" (what a "solid" mesh with bones draws with),
// lit, at 96 x 96 with a render chain: 40 skinned strips whose right halves
// turn toward and away from the camera by each copy's own angle, over a
// grey square that a slanted box light shades with their shadows. Batched
// and one by one, through the G-buffer pass and the shadow map, the picture
// is the same byte for byte.
class StockSkinnedBatching : public gltest::GLFixture {
protected:
    StockSkinnedBatching()
    {
        windowWidth = 96;
        windowHeight = 96;
    }
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json"})
            renderer->loadEffects(list);
        scene = renderer->createScene();
        lighting = scene->createLightingEnvironment();
        viewport = renderer->createSceneViewport(0, 0, 96, 96, scene.get());
        viewport->setColor({0, 0, 0, 1});
        viewport->setProjection(ky::Mat4::orthographic(1, -13, 13, -11, 11, -100, 100));
        viewport->setView(ky::Mat4::fromTranslation({0, 0, -20}));
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        renderer->addViewport(viewport.get());
        sceneViewport = dynamic_cast<RasRenSceneViewport*>(viewport.get());

        Material grey(MaterialData::create("solid"));
        grey.setVector("DiffuseColor", {0.8f, 0.8f, 0.8f, 1});
        backing = gltest::squareMesh(*renderer->getMeshFactory(), grey, {0, 0, -3}, {0, 0, 1}, 14, {0, 1, 0});
        const ky::Mat4 origin;
        instances.push_back(scene->createMeshInstance(backing.get(), lighting.get(), &origin, 0));
        mesh = litStrip();
        for (int i = 0; i < kCopies; ++i) {
            const ky::Mat4 at = ky::Mat4::fromTranslation({float(i % 8) * 3 - 10.5f, float(i / 8) * 4 - 8, 0});
            const ky::Mat4 turned = at * ky::Mat4::rotation({0, 1, 0}, 0.15f * float(i % 9) - 0.6f);
            instances.push_back(scene->createMeshInstance(mesh.get(), lighting.get(), &at, 0));
            const ky::Mat4 palette[2] = {at, turned};
            instances.back()->setTransforms(palette, 2);
        }
        // A box light down from +z, slanted: light space x = (x - z / 4) /
        // 14, y = y / 12, z = -z / 100.
        map = lighting->createShadowMap(16, 64, 64);
        light = lighting->createLight();
        light->setDiffuse({1, 1, 1, 1});
        light->setShadowMap(map.get());
        ky::Mat4 m;
        m(0, 0) = 1.0f / 14;
        m(0, 2) = -0.25f / 14;
        m(1, 1) = 1.0f / 12;
        m(2, 2) = -1.0f / 100;
        light->setTransform(m, 0);
    }
    void TearDown() override
    {
        instances.clear();
        light = nullptr;
        map = nullptr;
        viewport = nullptr;
        chain = nullptr;
        lighting = nullptr;
        scene = nullptr;
        mesh = nullptr;
        backing = nullptr;
        renderer.reset();
        GLFixture::TearDown();
    }

    // A strip 2.4 wide and 2 high about the origin facing +z, with normals:
    // its left pair on bone 0, the right pair on bone 1, the middle half on
    // each.
    ky::Ref<Mesh> litStrip()
    {
        struct Vertex {
            float p[3];
            uint8_t weights[4];
            uint8_t bones[4];
            float n[3];
            float uv[2];
        };
        const Vertex v[6] = {{{-1.2f, -1, 0}, {255, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1}, {}},
                             {{-1.2f, 1, 0}, {255, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1}, {}},
                             {{0, -1, 0}, {128, 127, 0, 0}, {0, 1, 0, 0}, {0, 0, 1}, {}},
                             {{0, 1, 0}, {128, 127, 0, 0}, {0, 1, 0, 0}, {0, 0, 1}, {}},
                             {{1.2f, -1, 0}, {255, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 1}, {}},
                             {{1.2f, 1, 0}, {255, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 1}, {}}};
        const uint16_t idx[12] = {0, 2, 3, 0, 3, 1, 2, 4, 5, 2, 5, 3};
        MeshFactory& f = *renderer->getMeshFactory();
        auto vb = f.createVertexBuffer(Position3Weights4bBones4bNormal3TexCoord2, 6, 0, 0);
        vb->setData(v, sizeof v);
        auto ib = f.createIndexBuffer(IF_UInt16, 12, 0, 0);
        ib->setData(idx, sizeof idx);
        MeshMaterialGroup group;
        group.name = "Body";
        group.material = Material(MaterialData::create("solid"));
        group.material.setVector("DiffuseColor", {0.1f, 0.65f, 0.15f, 1});
        group.primitiveCount = 4;
        return f.createMesh(vb.get(), ib.get(), &group, 1);
    }

    struct Frame {
        std::vector<uint8_t> pixels;
        int64_t draws = 0;
    };
    // Two frames (a light's record is made at the first one's start); the
    // second's pixels and draw calls.
    Frame draw(bool batching)
    {
        sceneViewport->setInstancedBatching(batching);
        Frame f;
        for (int i = 0; i < 2; ++i) {
            counter("callCount");  // ends the frame before
            renderer->beginFrame();
            renderer->present();
        }
        f.pixels.resize(size_t(96) * 96 * 4);
        EXPECT_TRUE(rasterizer->getBackBuffer()->readPixels(0, f.pixels.data()));
        f.draws = counter("callCount");
        return f;
    }

    QuietPresenter presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ren::Scene> scene;
    ky::Ref<ren::LightingEnvironment> lighting;
    ky::Ref<ren::SceneViewport> viewport;
    RasRenSceneViewport* sceneViewport = nullptr;
    ky::Ref<ren::RenderChain> chain;
    ky::Ref<ren::LightInstance> light;
    ky::Ref<ren::ShadowMap> map;
    ky::Ref<Mesh> mesh, backing;
    std::vector<ky::Ref<ren::MeshInstance>> instances;
};

TEST_F(StockSkinnedBatching, LitSkinnedCopiesAndTheirShadowsMatchTheirSingleDraws)
{
    ASSERT_TRUE(map && light);
    const Frame single = draw(false);
    const Frame batched = draw(true);
    int green = 0, shaded = 0, lit = 0, differing = 0;
    // Green strips in shades that follow each right half's turn; the grey
    // backing bright away from them and darker in their shadows.
    std::vector<int> greens;
    for (size_t i = 0; i < single.pixels.size(); i += 4) {
        const int r = single.pixels[i], g = single.pixels[i + 1], b = single.pixels[i + 2];
        if (g > 30 && g > r + 20 && g > b + 10) {
            ++green;
            greens.push_back(g);
        } else if (std::abs(r - g) < 6 && std::abs(g - b) < 6) {
            shaded += r < 160;
            lit += r > 220;
        }
        differing += std::memcmp(&single.pixels[i], &batched.pixels[i], 3) != 0;
    }
    EXPECT_GT(green, 1000);
    std::sort(greens.begin(), greens.end());
    const int low = greens[greens.size() / 10], high = greens[greens.size() * 9 / 10];
    EXPECT_GT(high - low, 20) << "shades by turn: " << low << " to " << high;
    EXPECT_GT(shaded, 200);
    EXPECT_GT(lit, 1000);
    EXPECT_EQ(differing, 0) << "batched and one by one";
    EXPECT_LT(batched.draws, single.draws);
    EXPECT_GE(single.draws, kCopies);
}

}  // namespace
}  // namespace vorl

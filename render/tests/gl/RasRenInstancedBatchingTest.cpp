// Instanced batching of the scene viewport on Mesa, 96 x 96 with a render
// chain: 120 squares of one mesh, placed, turned and scaled apart, in the
// lit "solid" effect under a lighting environment. Copies of one material,
// and of equal materials made apart, draw as instanced draws; a different
// colour keeps its own run. The picture is the same byte for byte with
// batching off, where every copy is a draw of its own, in the G-buffer pass
// and, for a light that casts shadows, in its shadow map. A virtual-textured
// effect's copies, one mesh instance's instance transforms in one instanced
// draw, are lit as the same squares drawn one by one.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "cmake/TestPaths.h"
#include "GLTestUtil.h"
#include "SquareMesh.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace vorl {
namespace {

constexpr int kPixels = 96;
constexpr int kColumns = 12, kRows = 10;

struct QuietPresenter : Presenter {
    void present() override {}
};

class RasRenInstancedBatching : public gltest::GLFixture {
protected:
    RasRenInstancedBatching()
    {
        windowWidth = kPixels;
        windowHeight = kPixels;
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
        viewport = renderer->createSceneViewport(0, 0, kPixels, kPixels, scene.get());
        viewport->setColor({0, 0, 0, 1});
        viewport->setProjection(ky::Mat4::orthographic(1, -13, 13, -11, 11, -100, 100));
        viewport->setView(ky::Mat4::fromTranslation({0, 0, -20}));
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        renderer->addViewport(viewport.get());
        sceneViewport = dynamic_cast<RasRenSceneViewport*>(viewport.get());

        // The mesh's own material (grey-green), an equal one made apart,
        // and a blue one.
        Material own(MaterialData::create("solid"));
        own.setVector("DiffuseColor", {0.5f, 0.7f, 0.4f, 1});
        Material equal(MaterialData::create("solid"));
        equal.setVector("DiffuseColor", {0.5f, 0.7f, 0.4f, 1});
        Material blue(MaterialData::create("solid"));
        blue.setVector("DiffuseColor", {0.2f, 0.3f, 0.9f, 1});
        // Facing the camera, tilted a little about x so that the lit
        // shading varies with each square's turn.
        mesh = gltest::squareMesh(*renderer->getMeshFactory(), own, {0, 0, 0}, {0, -0.3f, 1}, 0.8f, {0, 1, 0});
        for (int i = 0; i < kColumns * kRows; ++i) {
            const ky::Mat4 at = placement(i);
            instances.push_back(scene->createMeshInstance(mesh.get(), lighting.get(), &at, 0));
            if (i % 3 == 1)
                instances.back()->setMaterial(0, equal);
            else if (i % 3 == 2 && i % 2 == 0)
                instances.back()->setMaterial(0, blue);
        }
    }
    // Copy i of the grid: turned about z by 0.13 i and about x by
    // 0.05 (i mod 5), scaled by 0.6 to 0.9, at its place in the grid.
    static ky::Mat4 placement(int i)
    {
        const float x = float(i % kColumns) * 2 - 11, y = float(i / kColumns) * 2 - 9;
        const float scale = 0.6f + 0.05f * float(i % 7);
        ky::Mat4 at =
            ky::Mat4::rotation({0, 0, 1}, 0.13f * float(i)) * ky::Mat4::rotation({1, 0, 0}, 0.05f * float(i % 5));
        for (int k = 0; k < 12; ++k)
            if (k % 4 != 3)
                at.m[k] *= scale;
        at.m[12] = x;
        at.m[13] = y;
        at.m[14] = 0;
        return at;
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
        meshes.clear();
        renderer.reset();
        GLFixture::TearDown();
    }

    struct Frame {
        std::vector<uint8_t> pixels;
        int64_t draws = 0;
        int64_t batchedRuns = 0;
    };
    // Two frames (a light's record is made at the first one's start); the
    // second's pixels and counters.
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
        const ProfileNode* frame = profiler.lastFrame();
        if (frame)
            for (const auto& [key, amount] : frame->counters) {
                if (std::string(key) == "callCount")
                    f.draws += amount;
                if (std::string(key) == "batched runs")
                    f.batchedRuns += amount;
            }
        return f;
    }
    static int colouredPixels(const Frame& f, bool blueOnes)
    {
        int n = 0;
        for (size_t i = 0; i < f.pixels.size(); i += 4) {
            const int r = f.pixels[i], g = f.pixels[i + 1], b = f.pixels[i + 2];
            if (blueOnes ? (b > 20 && b > 2 * r && b > g) : (g > 20 && g > r && g > b))
                ++n;
        }
        return n;
    }
    static int differingPixels(const Frame& a, const Frame& b)
    {
        int n = 0;
        for (size_t i = 0; i < a.pixels.size(); i += 4)
            n += a.pixels[i] != b.pixels[i] || a.pixels[i + 1] != b.pixels[i + 1] || a.pixels[i + 2] != b.pixels[i + 2];
        return n;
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
    ky::Ref<Mesh> mesh;
    std::vector<ky::Ref<Mesh>> meshes;
    std::vector<ky::Ref<ren::MeshInstance>> instances;
};

TEST_F(RasRenInstancedBatching, CopiesOfOneMaterialDrawAsOneInstancedDrawWithTheSamePicture)
{
    ASSERT_NE(sceneViewport, nullptr);
    EXPECT_TRUE(sceneViewport->instancedBatchingOn()) << "on by default";
    const Frame batched = draw(true);
    const Frame single = draw(false);
    EXPECT_GT(colouredPixels(batched, false), 1500) << "the green squares";
    EXPECT_GT(colouredPixels(batched, true), 300) << "the blue ones";
    EXPECT_EQ(differingPixels(batched, single), 0);
    // 120 copies, 20 of them blue: one run of the green ones (the mesh's
    // own material and the equal one made apart) and one of the blue.
    EXPECT_GE(single.draws, 120);
    EXPECT_EQ(batched.batchedRuns, 2);
    EXPECT_EQ(batched.draws, 2);
}

TEST_F(RasRenInstancedBatching, ShadowsOfBatchedCopiesMatchTheirSingleDraws)
{
    ASSERT_NE(sceneViewport, nullptr);
    // A big backing square behind the copies receives their shadows from a
    // box light shining down the view at a slant.
    Material grey(MaterialData::create("solid"));
    grey.setVector("DiffuseColor", {0.8f, 0.8f, 0.8f, 1});
    meshes.push_back(gltest::squareMesh(*renderer->getMeshFactory(), grey, {0, 0, -3}, {0, 0, 1}, 14, {0, 1, 0}));
    const ky::Mat4 at;
    instances.push_back(scene->createMeshInstance(meshes.back().get(), lighting.get(), &at, 0));
    // A box light down from +z, slanted: light space x = (x - z / 4) / 14,
    // y = y / 12, z = -z / 100.
    map = lighting->createShadowMap(16, 64, 64);
    ASSERT_TRUE(map);
    light = lighting->createLight();
    light->setDiffuse({1, 1, 1, 1});
    light->setShadowMap(map.get());
    ky::Mat4 m;
    m(0, 0) = 1.0f / 14;
    m(0, 2) = -0.25f / 14;
    m(1, 1) = 1.0f / 12;
    m(2, 2) = -1.0f / 100;
    light->setTransform(m, 0);
    const Frame batched = draw(true);
    const Frame single = draw(false);
    EXPECT_EQ(differingPixels(batched, single), 0);
    EXPECT_GE(batched.batchedRuns, 2);
    EXPECT_LT(batched.draws, single.draws);
    // The shadows are there: the grey backing square is lit bright away
    // from the copies and darker where they shade it.
    int shaded = 0, lit = 0;
    for (size_t i = 0; i < batched.pixels.size(); i += 4) {
        const int r = batched.pixels[i], g = batched.pixels[i + 1], b = batched.pixels[i + 2];
        if (std::abs(r - g) < 6 && std::abs(g - b) < 6) {
            shaded += r < 160;
            lit += r > 220;
        }
    }
    EXPECT_GT(shaded, 300);
    EXPECT_GT(lit, 1000);
}

// The lit diffuse surface through the virtual-textured vertex shaders: one
// copy a draw through vtex/mesh.vs, a mesh instance's copies (its instance
// transforms) in one instanced draw through vtex/mesh_batch.vs.
const char kVirtualTexturedSolid[] = R"({"effects": [{"name": "vt_solid", "lit": true, "transparent": false,
    "hdr": true, "virtual_textured": true, "techniques": [
    {"name": "Default", "vertex": "vtex/mesh.vs", "pixel": "scene/diffuse_default.ps",
     "depth": {"read": true, "write": true, "compare": "lessequals"}, "rast": {"cullmode": "back"}},
    {"name": "Prelight", "vertex": "vtex/mesh.vs", "pixel": "scene/diffuse_prelight.ps",
     "depth": {"read": true, "write": true, "compare": "lessequals"}, "rast": {"cullmode": "back"}},
    {"name": "DefaultBatch", "vertex": "vtex/mesh_batch.vs", "pixel": "scene/diffuse_default.ps",
     "depth": {"read": true, "write": true, "compare": "lessequals"}, "rast": {"cullmode": "back"}},
    {"name": "PrelightBatch", "vertex": "vtex/mesh_batch.vs", "pixel": "scene/diffuse_prelight.ps",
     "depth": {"read": true, "write": true, "compare": "lessequals"}, "rast": {"cullmode": "back"}}]}]})";

TEST_F(RasRenInstancedBatching, VirtualTexturedCopiesAreLitAsTheirSingleDraws)
{
    ASSERT_NE(sceneViewport, nullptr);
    files.place("vt_solid.json", kVirtualTexturedSolid);
    renderer->loadEffects("/shaders/vt_solid.json");
    ky::Ref<RasRenEffect> effect = renderer->findEffect("vt_solid", false);
    ASSERT_TRUE(effect && effect->virtual_textured && effect->findTechnique("DefaultBatch"));
    // The scene holds its instances: the fixture's grid leaves it, not to
    // fight these squares for their pixels.
    for (ky::Ref<ren::MeshInstance>& m : instances)
        m->removeFromScene();
    instances.clear();
    Material own(MaterialData::create("vt_solid"));
    own.setVector("DiffuseColor", {0.5f, 0.7f, 0.4f, 1});
    mesh = gltest::squareMesh(*renderer->getMeshFactory(), own, {0, 0, 0}, {0, -0.3f, 1}, 0.8f, {0, 1, 0});
    std::vector<ky::Mat4> placed;
    for (int i = 0; i < kColumns * kRows; ++i)
        placed.push_back(placement(i));

    // The grid's turned and scaled copies as one instance's copies, then
    // as a mesh instance each.
    const ky::Mat4 origin;
    instances.push_back(scene->createMeshInstance(mesh.get(), lighting.get(), &origin, 0));
    instances.back()->setInstanceTransforms(placed.data(), 1, int32_t(placed.size()));
    const Frame copies = draw(true);
    instances.back()->removeFromScene();
    instances.clear();
    for (const ky::Mat4& at : placed)
        instances.push_back(scene->createMeshInstance(mesh.get(), lighting.get(), &at, 0));
    const Frame single = draw(true);

    EXPECT_GT(colouredPixels(copies, false), 1500) << "the green squares";
    EXPECT_LT(copies.draws, single.draws);
    EXPECT_GE(single.draws, 120);
    // Each square's shading follows its own turn: a copy turned the other
    // way for its normals shades differently.
    EXPECT_EQ(differingPixels(copies, single), 0);
}

}  // namespace
}  // namespace vorl

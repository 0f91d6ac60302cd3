// The shadow pass's casters in batched runs on Mesa, 96 x 96 with a render
// chain: 60 squares of one mesh over a grey backing square, in ten
// materials made apart, five equal green ones and five equal blue ones,
// under a slanted box light that casts shadows. The shadow pass sorts its
// casters by state, so the squares go as two instanced runs there (green,
// blue) as in the G-buffer pass, and the picture (shadows included) is the
// one drawn with the main viewport's batching off.
#include <gtest/gtest.h>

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
#include "vorl/threads/AsyncParallelForDriver.h"

namespace vorl {
namespace {

constexpr int kPixels = 96;

struct QuietPresenter : Presenter {
    void present() override {}
};

class RasRenShadowRuns : public gltest::GLFixture {
protected:
    RasRenShadowRuns()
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

        Material grey(MaterialData::create("solid"));
        grey.setVector("DiffuseColor", {0.8f, 0.8f, 0.8f, 1});
        meshes.push_back(gltest::squareMesh(*renderer->getMeshFactory(), grey, {0, 0, -3}, {0, 0, 1}, 14, {0, 1, 0}));
        const ky::Mat4 origin;
        instances.push_back(scene->createMeshInstance(meshes.back().get(), lighting.get(), &origin, 0));
        // Ten materials made one after another, green and blue in turn: five
        // equal greens, five equal blues, whose blocks lie apart.
        std::vector<Material> looks;
        for (int k = 0; k < 10; ++k) {
            Material m(MaterialData::create("solid"));
            m.setVector("DiffuseColor", k % 2 ? MaterialVector{0.2f, 0.3f, 0.9f, 1} : MaterialVector{0.5f, 0.7f, 0.4f, 1});
            looks.push_back(m);
        }
        meshes.push_back(
            gltest::squareMesh(*renderer->getMeshFactory(), looks[0], {0, 0, 0}, {0, -0.3f, 1}, 0.7f, {0, 1, 0}));
        for (int i = 0; i < 60; ++i) {
            const ky::Mat4 at = ky::Mat4::fromTranslation({float(i % 10) * 2 - 9, float(i / 10) * 3 - 7.5f, 0});
            instances.push_back(scene->createMeshInstance(meshes.back().get(), lighting.get(), &at, 0));
            instances.back()->setMaterial(0, looks[size_t(i % 10)]);
        }
        // A box light down from +z, slanted: light space x = (x - z / 4) /
        // 14, y = y / 12, z = -z / 100.
        map = lighting->createShadowMap(16, 64, 64);
        light = lighting->createLight();
        light->setDiffuse({1, 1, 1, 1});
        light->setShadowMap(map.get());
        ky::Mat4& m = lightTransform;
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
        meshes.clear();
        renderer.reset();
        GLFixture::TearDown();
    }

    struct Frame {
        std::vector<uint8_t> pixels;
        int64_t runs = 0;
    };
    // Two frames through a new shadow map (one that has drawn keeps its
    // depth while nothing changes); the second's pixels and the batched
    // runs of both (both passes).
    Frame draw(bool batching)
    {
        sceneViewport->setInstancedBatching(batching);
        map = lighting->createShadowMap(16, 64, 64);
        light->setShadowMap(map.get());
        light->setTransform(lightTransform, 0);  // the new map's projection
        Frame f;
        counter("batched runs");  // ends the frame before
        for (int i = 0; i < 2; ++i) {
            renderer->beginFrame();
            renderer->present();
        }
        f.pixels.resize(size_t(kPixels) * kPixels * 4);
        EXPECT_TRUE(rasterizer->getBackBuffer()->readPixels(0, f.pixels.data()));
        f.runs = counter("batched runs");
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
    ky::Mat4 lightTransform;
    std::vector<ky::Ref<Mesh>> meshes;
    std::vector<ky::Ref<ren::MeshInstance>> instances;
};

TEST_F(RasRenShadowRuns, EqualMaterialsCastInOneRunWithTheSamePicture)
{
    ASSERT_TRUE(map && light);
    const Frame single = draw(false);
    const Frame batched = draw(true);
    // The squares cast in two runs: the shadow map draws through a view of
    // its own, which batches whatever the main viewport does, once (the
    // second frame keeps the map); with the main viewport batching, two
    // runs more a frame for the G-buffer pass.
    EXPECT_EQ(single.runs, 2);
    EXPECT_EQ(batched.runs, 6);
    EXPECT_EQ(std::memcmp(single.pixels.data(), batched.pixels.data(), single.pixels.size()), 0);
    // The shadows are there: the backing darker where the squares shade it.
    int shaded = 0;
    for (size_t i = 0; i < batched.pixels.size(); i += 4) {
        const int r = batched.pixels[i], g = batched.pixels[i + 1], b = batched.pixels[i + 2];
        shaded += std::abs(r - g) < 6 && std::abs(g - b) < 6 && r > 20 && r < 160;
    }
    EXPECT_GT(shaded, 200);
}

}  // namespace
}  // namespace vorl

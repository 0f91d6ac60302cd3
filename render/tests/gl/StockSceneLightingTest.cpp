// The stock scene effects under the deferred lights on Mesa: a lit surface
// looks the same whichever way the camera turns, as the G-buffer carries the
// normal in the space the lights work in, and a mesh of positions alone is
// lit by its facets.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "cmake/TestPaths.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Presenter.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenScene.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLTestUtil.h"
#include "SquareMesh.h"

namespace vorl {
namespace {

struct QuietPresenter : Presenter {
    void present() override {}
};

class StockSceneLighting : public gltest::GLFixture {
protected:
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
        viewport = renderer->createSceneViewport(0, 0, kSize, kSize, scene.get());
        viewport->setColor({0, 0, 0, 1});
        viewport->setProjection(ky::Mat4::orthographic(1, -4, 4, -4, 4, -100, 100));
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        renderer->addViewport(viewport.get());
    }
    void TearDown() override
    {
        instances.clear();
        light = nullptr;
        viewport = nullptr;
        chain = nullptr;
        lighting = nullptr;
        scene = nullptr;
        meshes.clear();
        renderer.reset();
        GLFixture::TearDown();
    }

    // A white square of "vertex_lit" centred at `c`, facing `n`, `half` to
    // each side: by default through the origin, covering the middle of the
    // view from every angle used. Of positions alone, it is "solid" with a
    // grey DiffuseColor and no normals.
    void square(const ky::Vec3<float>& n, const ky::Vec3<float>& c = {}, float half = 3, bool positionsAlone = false)
    {
        Material material(MaterialData::create(positionsAlone ? "solid" : "vertex_lit"));
        if (positionsAlone)
            material.setVector("DiffuseColor", {0.6f, 0.6f, 0.6f, 1});
        meshes.push_back(
            gltest::squareMesh(*renderer->getMeshFactory(), material, c, n, half, {0, 1, 0}, positionsAlone));
        const ky::Mat4 at;
        instances.push_back(scene->createMeshInstance(meshes.back().get(), lighting.get(), &at, 0));
    }

    // The red byte at (x, y) from the bottom left after two frames (the
    // light's record is made at the first frame's start); the middle pixel
    // by default.
    int red(int x = kSize / 2, int y = kSize / 2)
    {
        for (int i = 0; i < 2; ++i) {
            renderer->beginFrame();
            renderer->present();
        }
        std::vector<uint8_t> px(size_t(kSize) * size_t(kSize) * 4);
        EXPECT_TRUE(rasterizer->getBackBuffer()->readPixels(0, px.data()));
        return px[(size_t(y) * size_t(kSize) + size_t(x)) * 4];
    }

    void shineFromPlusX()
    {
        light = lighting->createLight();
        light->setDirection(-0.8f, 0, -0.6f);  // shining toward -x and -z
        light->setDiffuse({0.3f, 0.3f, 0.3f, 1});
        light->setSpecular({0, 0, 0, 1});
    }

    QuietPresenter presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ren::Scene> scene;
    ky::Ref<ren::LightingEnvironment> lighting;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::RenderChain> chain;
    ky::Ref<ren::LightInstance> light;
    std::vector<ky::Ref<Mesh>> meshes;
    std::vector<ky::Ref<ren::MeshInstance>> instances;
};

// A surface facing halfway between two camera directions, lit by a dim
// directional light from its side: the light adds the same to it whether the
// camera looks straight down -z or turned 40 degrees about y, or rolled.
TEST_F(StockSceneLighting, ALitSurfaceLooksTheSameWhicheverWayTheCameraTurns)
{
    square({std::sin(0.35f), 0, std::cos(0.35f)});
    const int unlit = red();
    shineFromPlusX();
    const struct {
        const char* name;
        ky::Mat4 view;
    } views[] = {
        {"straight", ky::Mat4()},
        {"turned about y", ky::Mat4::rotation({0, 1, 0}, -0.7f)},
        {"rolled", ky::Mat4::rotation({0, 0, 1}, 1.2f)},
        {"turned and tipped", ky::Mat4::rotation({1, 0, 0}, 0.3f) * ky::Mat4::rotation({0, 1, 0}, -0.5f)},
    };
    int first = -1;
    for (const auto& v : views) {
        viewport->setView(v.view);
        const int lit = red();
        EXPECT_GT(lit, unlit + 30) << v.name;  // the light reaches it
        if (first < 0)
            first = lit;
        EXPECT_NEAR(lit, first, 2) << v.name;
    }
}

// Two "solid" squares of positions alone, side by side, one tilted toward
// the light and one away from it, under the camera looking down -z: the
// G-buffer takes each facet's own normal, so the light tells them apart.
TEST_F(StockSceneLighting, AMeshOfPositionsAloneIsLitByItsFacets)
{
    square({0.6f, 0, 0.8f}, {-2, 0, 0}, 1.5f, true);   // toward the light
    square({-0.8f, 0, 0.6f}, {2, 0, 0}, 1.5f, true);   // away from it
    const int leftUnlit = red(kSize / 4), rightUnlit = red(3 * kSize / 4);
    EXPECT_NEAR(leftUnlit, rightUnlit, 2);
    shineFromPlusX();
    light->setDiffuse({0.8f, 0.8f, 0.8f, 1});
    const int towardLight = red(kSize / 4), awayFromLight = red(3 * kSize / 4);
    EXPECT_GT(towardLight, leftUnlit + 30);
    EXPECT_LT(awayFromLight, rightUnlit + 3);
}

}  // namespace
}  // namespace vorl

// The unit looks' shadows on Mesa, 96 x 96 with a render chain, the stock
// content effects: a wall 6 units tall standing on a grey square, in the
// "qv_unit" family, shades the square under a box light slanted along x
// (its shadow runs one unit along x per unit of height). Whole, and built
// in full, it casts its whole shadow; a third built, or cut by a
// teleporter's plane a third of the way up, only the part it draws casts.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "cmake/TestPaths.h"
#include "GLTestUtil.h"
#include "SquareMesh.h"
#include "render/scene/RasRen.h"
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

class UnitLookShadow : public gltest::GLFixture {
protected:
    UnitLookShadow()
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
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json",
                                 "/shaders/content.json"})
            renderer->loadEffects(list);
        scene = renderer->createScene();
        lighting = scene->createLightingEnvironment();
        viewport = renderer->createSceneViewport(0, 0, kPixels, kPixels, scene.get());
        viewport->setColor({0, 0, 0, 1});
        viewport->setProjection(ky::Mat4::orthographic(1, -13, 13, -13, 13, -100, 100));
        viewport->setView(ky::Mat4::fromTranslation({0, 0, -20}));
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        renderer->addViewport(viewport.get());

        Material grey(MaterialData::create("solid"));
        grey.setVector("DiffuseColor", {0.8f, 0.8f, 0.8f, 1});
        backing = gltest::squareMesh(*renderer->getMeshFactory(), grey, {0, 0, -0.5f}, {0, 0, 1}, 12, {0, 1, 0});
        const ky::Mat4 origin;
        floor = scene->createMeshInstance(backing.get(), lighting.get(), &origin, 0);
        // A box light down from +z, slanted along x: light space x =
        // (x - z) / 14, y = y / 14, z = -z / 100.
        map = lighting->createShadowMap(16, 64, 64);
        light = lighting->createLight();
        light->setDiffuse({1, 1, 1, 1});
        light->setShadowMap(map.get());
        ky::Mat4 m;
        m(0, 0) = 1.0f / 14;
        m(0, 2) = -1.0f / 14;
        m(1, 1) = 1.0f / 14;
        m(2, 2) = -1.0f / 100;
        light->setTransform(m, 0);
    }
    void TearDown() override
    {
        wall = nullptr;
        floor = nullptr;
        light = nullptr;
        map = nullptr;
        viewport = nullptr;
        chain = nullptr;
        lighting = nullptr;
        scene = nullptr;
        wallMesh = nullptr;
        backing = nullptr;
        renderer.reset();
        GLFixture::TearDown();
    }

    // The wall in the material: 6 wide along y, from z 0 to 6 (its model
    // bounds' largest corner is at z 6), facing +x; the grey square's
    // pixels that its shadow darkens, after two frames.
    int shadedPixels(const Material& look)
    {
        if (wall)
            wall->removeFromScene();
        wallMesh = gltest::squareMesh(*renderer->getMeshFactory(), look, {0, 0, 3}, {1, 0, 0}, 3, {0, 0, 1});
        const ky::Mat4 origin;
        wall = scene->createMeshInstance(wallMesh.get(), lighting.get(), &origin, 0);
        for (int i = 0; i < 2; ++i) {
            renderer->beginFrame();
            renderer->present();
        }
        std::vector<uint8_t> pixels(size_t(kPixels) * kPixels * 4);
        EXPECT_TRUE(rasterizer->getBackBuffer()->readPixels(0, pixels.data()));
        int shaded = 0;
        for (size_t i = 0; i < pixels.size(); i += 4) {
            const int r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
            shaded += std::abs(r - g) < 6 && std::abs(g - b) < 6 && r > 20 && r < 160;
        }
        return shaded;
    }
    static Material look(const char* shader)
    {
        Material m(MaterialData::create(shader));
        m.setVector("TeamColor_Primary", {1, 0, 0, 1});
        m.setVector("TeamColor_Secondary", {0, 0, 1, 1});
        return m;
    }
    static Material built(float fraction)
    {
        Material m = look("qv_unit_fab");
        m.setVector("BuildInfo", {fraction, 0, 6, 6});
        return m;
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
    ky::Ref<ren::ShadowMap> map;
    ky::Ref<Mesh> backing, wallMesh;
    ky::Ref<ren::MeshInstance> floor, wall;
};

TEST_F(UnitLookShadow, OnlyWhatALookDrawsCastsItsShadow)
{
    ASSERT_TRUE(map && light);
    const int whole = shadedPixels(look("qv_unit"));
    EXPECT_GT(whole, 200) << "the whole wall's shadow";
    const int full = shadedPixels(built(1));
    EXPECT_NEAR(full, whole, whole / 10) << "built in full";
    const int third = shadedPixels(built(0.33f));
    EXPECT_LT(third, whole * 6 / 10) << "a third built";
    EXPECT_GT(third, whole / 10);
    // The gate's plane at z 2 (normal +z, the wall's offset -2): above it
    // the wall is through and casts nothing.
    Material cut = look("qv_unit_teleport");
    cut.setVector("TeleportInfo", {0, 0, 1, -2});
    const int through = shadedPixels(cut);
    EXPECT_LT(through, whole * 6 / 10) << "cut by the gate";
    EXPECT_GT(through, whole / 10);
}

}  // namespace
}  // namespace vorl

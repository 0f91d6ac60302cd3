// A planet's orbital shell on Mesa: the client's "orbital_shell" effect on
// the sphere a planet gives it, drawn by the "AR orbital" layer's scene over
// black through an orthographic view 210 units across (200 pixels). Its rim
// is a round, faint band in the material's colour: at most the material's
// alpha from each of the two faces the view grazes, so over black the green
// never passes 1 - (1 - 0.25)² of full; and the outline is round, not a
// polygon of the sphere's facets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "cmake/TestPaths.h"
#include "client/game/ClientWorld.h"
#include "render/scene/RasRen.h"
#include "render/tests/gl/GLTestUtil.h"
#include "vorl/geometry/ProceduralMeshes.h"
#include "vorl/resources/Material.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace vorl {
namespace {

constexpr int kPixels = 200;
constexpr float kHalf = 105;
constexpr float kRadius = 100;

struct NoPresent : Presenter {
    void present() override {}
};

class OrbitalShellDraw : public gltest::GLFixture {
protected:
    OrbitalShellDraw()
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
        files.placeFolder(qvtest::sourceDir() + "/client/media/shaders");
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json",
                                 "/shaders/world.json"})
            renderer->loadEffects(list);
        world = std::make_unique<client::ClientWorld>(nullptr, nullptr);
        client::WorldScene scene;
        scene.renderer = renderer.get();
        scene.noSun = true;
        world->setupScene(scene);
        orbital = &world->getRenderDomain()
                       ->getSceneAspect(world->layerName(client::ClientWorld::LayerAROrbital))
                       .getScene();
        viewport = renderer->createSceneViewport(0, 0, kPixels, kPixels, orbital);
        viewport->setColor({0, 0, 0, 1});
        // Far back, so the view's rays are nearly parallel like the orthographic projection's.
        viewport->setProjection(ky::Mat4::orthographic(1, -kHalf, kHalf, -kHalf, kHalf, 1000, 3000));
        viewport->setView(ky::Mat4::fromTranslation({0, 0, -2000}));
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        renderer->addViewport(viewport.get());
    }
    void TearDown() override
    {
        shell = nullptr;
        world.reset();
        viewport = nullptr;
        chain = nullptr;
        renderer.reset();
        GLFixture::TearDown();
    }
    void frame()
    {
        world->updateScene(0);
        renderer->beginFrame();
        renderer->present();
    }

    NoPresent presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ren::Scene* orbital = nullptr;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::RenderChain> chain;
    std::unique_ptr<client::ClientWorld> world;
    ky::Ref<ren::MeshInstance> shell;
};

TEST_F(OrbitalShellDraw, TheRimIsRoundAndNoBrighterThanItsAlpha)
{
    if (!rasterizer)
        GTEST_SKIP();
    Material material = MaterialData::create("orbital_shell");
    material.setVector("Color", {0, 1, 0, 0.25f});
    const ky::Mat4 identity;
    shell = orbital->createMeshInstance(
        buildSphereMesh(*renderer->getMeshFactory(), material, kRadius, kSmoothSphereLevels).get(), nullptr,
        &identity, 0);
    ASSERT_TRUE(shell);
    frame();
    frame();

    // The brightest green over the whole frame, and the outline's distance
    // from the centre along 64 directions.
    int brightest = 0;
    for (int y = 0; y < kPixels; ++y)
        for (int x = 0; x < kPixels; ++x) {
            const auto p = pixel(x, y);
            brightest = std::max(brightest, int(p[1]));
            EXPECT_LE(std::max(p[0], p[2]), 4) << "only green, at " << x << "," << y;
        }
    EXPECT_GT(brightest, 16) << "the rim shows";
    EXPECT_LE(brightest, int(255 * (1 - 0.75 * 0.75)) + 8) << "two faces of alpha 0.25 at most";
    const auto centre = pixel(kPixels / 2, kPixels / 2);
    EXPECT_LT(centre[1], 8) << "looking straight through the shell shows nothing";

    const float scale = kPixels / (2 * kHalf);  // pixels per unit
    float nearest = 1e9f, farthest = 0;
    for (int k = 0; k < 64; ++k) {
        const float a = float(2 * M_PI * k / 64);
        float edge = 0;
        for (float r = 0.5f * kRadius; r < kHalf; r += 0.25f / scale) {
            const int x = int(kPixels / 2 + std::cos(a) * r * scale);
            const int y = int(kPixels / 2 + std::sin(a) * r * scale);
            if (x < 0 || y < 0 || x >= kPixels || y >= kPixels)
                break;
            if (pixel(x, y)[1] > 0)
                edge = r;
        }
        nearest = std::min(nearest, edge);
        farthest = std::max(farthest, edge);
    }
    // An 80-face sphere's outline wanders by about 6% of its radius; a
    // round one by the pixel grid alone (a pixel is 4.7 units).
    EXPECT_LT(farthest - nearest, 2.0f / scale) << nearest << " .. " << farthest;
    EXPECT_LE(farthest, kRadius + 1.5f / scale);
}

}  // namespace
}  // namespace vorl

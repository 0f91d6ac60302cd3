// A small planet of the stock ground surfaces drawn virtual-textured through
// a scene viewport by the real renderer on Mesa: the viewport's page-mapping
// pass names the pages the camera sees, the engine draws them with the
// brushes' page effects, and the surface's "v" effect reads them back through
// the page map. The same planet built without a virtual texture, drawn with
// the plain surfaces, is what the frame must show, times what the pages
// carry.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BuilderTestUtil.h"
#include "planet/PageAtlas.h"
#include "planet/PlanetPageMapper.h"
#include "planet/csg/Csg.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/RasRen.h"
#include "vorl/render/RasRenVirtualTexture.h"
#include "vorl/render/RasRenVirtualTextureEngine.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/tests/gl/RasRenTestUtil.h"

namespace {

using Engine = vorl::RasRenVirtualTextureEngine;
using Px = std::array<uint8_t, 4>;

class PlanetSurfaceView : public vorl::gltest::RasRenFixture, public builder_test::BuilderRuns {
protected:
    void SetUp() override
    {
        RasRenFixture::SetUp();
        if (!rasterizer)
            return;
        files.placeFolder(QV_SOURCE_DIR "/vorl/media/shaders");
        renderer->loadEffects("/shaders/post.json");
        renderer->loadEffects("/shaders/scene.json");
        renderer->loadEffects("/shaders/vtex.json");
        engine().configure(1024, 512, 128);
        engine().setPageTimeBudget(1e9);  // pages drawn by count alone (Mesa under load)
    }

    void TearDown() override
    {
        renderer->clearViewports();
        instances.clear();
        viewport = nullptr;
        chain = nullptr;
        scene = nullptr;
        builders.clear();
        atlas.reset();
        RasRenFixture::TearDown();
    }

    Engine& engine() { return renderer->getVirtualTextureEngineImpl(); }

    // The planet with both biomes on `shader`, into a virtual texture when
    // `paged`.
    PlanetBuilder* buildPlanet(const char* shader, bool paged)
    {
        archetype.lowland.material = vorl::MaterialData::create(shader);
        archetype.highland.material = vorl::MaterialData::create(shader);
        PlanetBuilder::Services services;
        services.meshFactory = renderer->getMeshFactory();
        if (paged) {
            atlas = std::make_unique<PageAtlas>(renderer->getVirtualTextureEngine(), 1024, 1024, 8, 32, 4.0f);
            services.pageAtlas = atlas.get();
        }
        builders.push_back(build(builder_test::smallConfig(&archetype.spec), services));
        PlanetBuilder* b = builders.back().get();
        EXPECT_TRUE(b && b->succeeded());
        return b && b->succeeded() ? b : nullptr;
    }

    // The whole window after one frame of a viewport showing the planet's
    // ground from +z.
    std::vector<Px> drawFrame()
    {
        renderer->beginFrame();
        renderer->present();
        std::vector<Px> out;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                out.push_back(pixel(x, y));
        return out;
    }

    void show(PlanetBuilder& planet)
    {
        renderer->clearViewports();
        instances.clear();
        scene = renderer->createScene();
        viewport = renderer->createSceneViewport(0, 0, kSize, kSize, scene.get());
        viewport->setColor({0, 0, 0, 1});
        viewport->setProjection(ky::Mat4::orthographic(1, -110, 110, -110, 110, -300, 300));
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        renderer->addViewport(viewport.get());
        const ky::Mat4 at;
        for (const ky::Ref<vorl::Mesh>& mesh : planet.terrainMeshes.meshes)
            instances.push_back(scene->createMeshInstance(mesh.get(), nullptr, &at, 0));
    }

    std::unique_ptr<PageAtlas> atlas;
    std::vector<std::unique_ptr<PlanetBuilder>> builders;
    ky::Ref<vorl::ren::Scene> scene;
    ky::Ref<vorl::ren::SceneViewport> viewport;
    ky::Ref<vorl::ren::RenderChain> chain;
    std::vector<ky::Ref<vorl::ren::MeshInstance>> instances;
};

TEST_F(PlanetSurfaceView, TheStockSurfacesShowTheirGroundThroughThePagesTheFeedbackAskedFor)
{
    for (const char* shader : {"terrain", "vertex_lit"}) {
        SCOPED_TRACE(shader);
        PlanetBuilder* plain = buildPlanet(shader, false);
        PlanetBuilder* paged = buildPlanet(shader, true);
        ASSERT_TRUE(plain && paged);
        ASSERT_TRUE(paged->pageMapper);
        auto* vt = static_cast<vorl::RasRenVirtualTexture*>(atlas->texture.get());
        ASSERT_NE(vt, nullptr);
        for (const auto& mesh : paged->terrainMeshes.meshes)
            for (const vorl::MeshMaterialGroup& g : *mesh->materialGroups())
                EXPECT_EQ(g.material->shaderName(), std::string("v") + shader);

        show(*plain);
        const std::vector<Px> ground = drawFrame();
        // The page of the whole texture carries green over everything the
        // atlas holds, gaps included.
        qvent::PlanetPageMapper::DecalPlacement green;
        green.material = vorl::MaterialData::create("vt_page_solid");
        green.material.setVector("Color", {0, 1, 0, 1});
        green.rect = vorl::CornerRect{0, 0, 1, 1};
        green.vertices = {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 1, 0, 1}};
        paged->pageMapper->addDecal(green);

        show(*paged);
        // The texture's first frame drops the feedback queued for it; the
        // next one's is read back at once and its pages drawn before the
        // surface; later frames draw what is still wanted, until nothing is.
        std::vector<Px> frame = drawFrame();
        EXPECT_EQ(engine().getPagesDrawn(), 0);
        int pages = 0;
        for (int i = 0; i < 20; ++i) {
            frame = drawFrame();
            if (pages > 0 && engine().getPagesDrawn() == 0)
                break;
            pages += engine().getPagesDrawn();
        }
        EXPECT_GT(pages, 0);
        EXPECT_EQ(engine().getPagesDrawn(), 0) << "the feedback still asks for pages";

        int planetPixels = 0, wrong = 0;
        const Px background = ground[0];
        for (size_t i = 0; i < ground.size(); ++i) {
            const Px& want = ground[i];
            const Px& got = frame[i];
            Px expect = want;
            if (want != background) {
                ++planetPixels;
                expect = {0, want[1], 0, want[3]};
            }
            bool same = true;
            for (int k = 0; k < 3; ++k)
                same = same && std::abs(int(got[size_t(k)]) - int(expect[size_t(k)])) <= 2;
            if (!same && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << i % kSize << ", " << i / kSize << ") is " << int(got[0]) << " "
                              << int(got[1]) << " " << int(got[2]) << ", the ground under the page "
                              << int(expect[0]) << " " << int(expect[1]) << " " << int(expect[2]);
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(planetPixels, kSize * kSize / 2) << "the planet fills most of the window";

        renderer->clearViewports();
        instances.clear();
        builders.clear();
        atlas.reset();
    }
}

}  // namespace

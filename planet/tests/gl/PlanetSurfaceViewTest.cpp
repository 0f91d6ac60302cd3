// A small planet of the stock ground surfaces drawn virtual-textured through
// a scene viewport by the real renderer on Mesa: the viewport's page-mapping
// pass names the pages the camera sees, the engine draws them with the
// brushes' page effects, and the surface's "v" effect reads them back through
// the page map. The same planet built without a virtual texture, drawn with
// the plain surfaces, is what the frame must show, times what the pages
// carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "BuilderTestUtil.h"
#include "planet/PageAtlas.h"
#include "planet/PlanetPageMapper.h"
#include "planet/csg/Csg.h"
#include "vorl/render/Mesh.h"
#include "render/scene/RasRen.h"
#include "render/vt/RasRenPagedBuffer.h"
#include "render/scene/RasRenTexture.h"
#include "render/vt/RasRenVirtualTexture.h"
#include "render/vt/RasRenVirtualTextureEngine.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/VTPageMapper.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/render/SceneViewport.h"
#include "render/tests/gl/PageRect.h"
#include "render/tests/gl/RasRenTestUtil.h"
#include "render/tests/gl/TexelReadBack.h"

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
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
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

// Paints each page in four quadrants: red where the page's right half is,
// green where its top half is, blue on pages of level 0.
class QuadrantMapper : public vorl::ren::VTPageMapper {
public:
    bool mapPage(vorl::ren::VTPageRequest& request, vorl::ren::PagedBuffer& vertices) override
    {
        const ky::Vec4<float> r = request.rect;
        const float mx = (r.x + r.z) / 2, my = (r.y + r.w) / 2;
        for (int q = 0; q < 4; ++q) {
            const float x0 = q & 1 ? mx : r.x, x1 = q & 1 ? r.z : mx;
            const float y0 = q & 2 ? my : r.y, y1 = q & 2 ? r.w : my;
            uint64_t offset = 0;
            vorl::TextureBuffer* buffer = nullptr;
            if (!vorl::gltest::writePageRect(vertices, x0, y0, x1, y1, buffer, offset))
                return false;
            vorl::Material m = vorl::MaterialData::create("vt_page_solid");
            m.setVector("Color", {float(q & 1), float((q >> 1) & 1), request.level == 0 ? 1.0f : 0.0f, 1});
            request.items.push_back({m, buffer, offset, 2});
        }
        return true;
    }
    void pageDone(vorl::ren::VTPageRequest&) override {}
};

// A white square of the stock "vertex_lit" surface facing the camera, one
// texel of a 2 x 2 page texture to a pixel: each pixel shows the quadrant of
// the page it lies in, from the finest level the page map holds, and
// nothing of the cleared cache; the feedback asks for exactly the level-0
// pages in sight. The window lies over the corner where the four pages
// meet, then inside the lower right page alone.
TEST_F(PlanetSurfaceView, EachPixelShowsItsPlaceInThePageThePageMapNames)
{
    constexpr int kSquare = 256;  // pixels, and texels of the texture
    struct Case {
        float left, bottom;  // the square's corner in the window's pixels
        bool pages[2][2];    // [y][x]: the level-0 pages in sight
    } cases[] = {
        {kSize / 2 - kSquare / 2, kSize / 2 - kSquare / 2, {{true, true}, {true, true}}},
        {-154, -26, {{false, true}, {false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        ky::Ref<vorl::ren::VirtualTexture> made = engine().createVirtualTexture(kSquare, kSquare, 16);
        auto* vt = static_cast<vorl::RasRenVirtualTexture*>(made.get());
        ASSERT_NE(vt, nullptr);
        ASSERT_EQ(vt->getWidthInPages(), 2);
        ky::Ref<QuadrantMapper> mapper(new QuadrantMapper());
        vt->setPageMapper(mapper.get());

        struct Vertex {
            float position[3], normal[3];
            uint8_t colour[4];
            float texCoord[2], vtCoord[2];
        };
        static_assert(sizeof(Vertex) == 44);
        Vertex v[4];
        const float corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i)
            v[i] = {{c.left + corner[i][0] * kSquare, c.bottom + corner[i][1] * kSquare, 0},
                    {0, 0, 1},
                    {255, 255, 255, 255},
                    {corner[i][0], corner[i][1]},
                    {corner[i][0], corner[i][1]}};
        const uint16_t index[] = {0, 1, 2, 0, 2, 3};
        vorl::MeshFactory& f = *renderer->getMeshFactory();
        ky::Ref<vorl::VertexBuffer> vb = f.createVertexBuffer(vorl::Position3Normal3Color4TexCoord4, 4, 0, 0);
        vb->setData(v, sizeof v);
        ky::Ref<vorl::IndexBuffer> ib = f.createIndexBuffer(vorl::IF_UInt16, 6, 0, 0);
        ib->setData(index, sizeof index);
        auto squareOf = [&](vorl::Material material) {
            vorl::MeshMaterialGroup group;
            group.name = "Ground";
            group.material = material;
            group.primitiveCount = 2;
            return f.createMesh(vb.get(), ib.get(), &group, 1);
        };
        ky::Ref<vorl::Mesh> plainSquare = squareOf(vorl::MaterialData::create("vertex_lit"));
        ky::Ref<vorl::Mesh> pagedSquare = squareOf(vt->prepareMaterial(vorl::MaterialData::create("vertex_lit")));

        auto showOnly = [&](vorl::Mesh* mesh) {
            renderer->clearViewports();
            instances.clear();
            scene = renderer->createScene();
            viewport = renderer->createSceneViewport(0, 0, kSize, kSize, scene.get());
            viewport->setColor({0, 0, 0, 1});
            viewport->setProjection(ky::Mat4::orthographic(1, 0, kSize, 0, kSize, -100, 100));
            chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
            viewport->setRenderChain(chain.get());
            renderer->addViewport(viewport.get());
            const ky::Mat4 at;
            instances.push_back(scene->createMeshInstance(mesh, nullptr, &at, 0));
        };
        showOnly(plainSquare.get());
        const Px white = drawFrame()[0];
        ASSERT_GT(white[0], 16) << "the plain square is drawn";

        showOnly(pagedSquare.get());
        std::vector<Px> frame;
        for (int i = 0; i < 8; ++i)
            frame = drawFrame();
        EXPECT_EQ(engine().getPagesDrawn(), 0) << "the feedback still asks for pages";

        // What the page map holds, level by level.
        std::vector<std::vector<uint32_t>> map;
        for (int32_t level = 0; level < vt->getLevelCount(); ++level)
            map.push_back(
                vorl::gltest::readTexels(*rasterizer, vt->getPageMap()->getRasterizerTexture().get(), level));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(map[0][size_t(y * 2 + x)] != Engine::kNotResident, c.pages[y][x])
                    << "level-0 page (" << x << ", " << y << ")";
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const float u = (float(x) + 0.5f - c.left) / kSquare, w = (float(y) + 0.5f - c.bottom) / kSquare;
                Px want{0, 0, 0, 0};
                int found = -1;
                for (int32_t level = 0; level < vt->getLevelCount() && found < 0; ++level) {
                    const int pages = std::max(2 >> level, 1);
                    const int px = int(u * float(pages)), py = int(w * float(pages));
                    if (map[size_t(level)][size_t(py * pages + px)] == Engine::kNotResident)
                        continue;
                    found = level;
                    const bool right = u * float(pages) - float(px) >= 0.5f;
                    const bool top = w * float(pages) - float(py) >= 0.5f;
                    want = {right ? white[0] : uint8_t(0), top ? white[1] : uint8_t(0),
                            level == 0 ? white[2] : uint8_t(0), white[3]};
                }
                ASSERT_GE(found, 0) << "pixel (" << x << ", " << y << ") has no page";
                const Px got = frame[size_t(y * kSize + x)];
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(got[size_t(k)], want[size_t(k)], 2)
                        << "pixel (" << x << ", " << y << ") channel " << k;
            }
        renderer->clearViewports();
        instances.clear();
    }
}

// The stock "vertex_lit" ground seen through its pages at one texel of the
// texture to a few pixels: every page texel the ground shows is the
// page's white, so the frame is the plain ground's, pixel for pixel. Along
// the edges of the brushes' rectangles (where one patch of the terrain
// meets the next) the texels just outside a rectangle are never drawn; a
// pixel there must not come out darker than the plain ground.
class PlanetSurfaceSeams : public PlanetSurfaceView {
protected:
    static constexpr int kSide = 160;
    PlanetSurfaceSeams() { windowWidth = windowHeight = kSide; }

    std::vector<Px> readFrame()
    {
        renderer->beginFrame();
        renderer->present();
        std::vector<Px> out(size_t(kSide) * kSide);
        gl().glFinish();
        gl().glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        return out;
    }

    void showAt(PlanetBuilder& planet, float halfWidth)
    {
        renderer->clearViewports();
        instances.clear();
        scene = renderer->createScene();
        viewport = renderer->createSceneViewport(0, 0, kSide, kSide, scene.get());
        viewport->setColor({0, 0, 0, 1});
        viewport->setProjection(ky::Mat4::orthographic(1, -halfWidth, halfWidth, -halfWidth, halfWidth, -300, 300));
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        renderer->addViewport(viewport.get());
        const ky::Mat4 at;
        for (const ky::Ref<vorl::Mesh>& mesh : planet.terrainMeshes.meshes)
            instances.push_back(scene->createMeshInstance(mesh.get(), nullptr, &at, 0));
    }
};

TEST_F(PlanetSurfaceSeams, NoPixelAlongABrushEdgeIsDarkerThanThePlainGround)
{
    PlanetBuilder* plain = buildPlanet("vertex_lit", false);
    PlanetBuilder* paged = buildPlanet("vertex_lit", true);
    ASSERT_TRUE(plain && paged);
    for (float halfWidth : {110.0f, 40.0f}) {
        SCOPED_TRACE(halfWidth);
        showAt(*plain, halfWidth);
        const std::vector<Px> ground = readFrame();
        showAt(*paged, halfWidth);
        std::vector<Px> frame = readFrame();
        int pages = 0;
        for (int i = 0; i < 40; ++i) {
            frame = readFrame();
            if (pages > 0 && engine().getPagesDrawn() == 0)
                break;
            pages += engine().getPagesDrawn();
        }
        ASSERT_EQ(engine().getPagesDrawn(), 0) << "the feedback still asks for pages";
        // Before the page cache was read by its coverage, 283 of the far
        // view's planet pixels came out darker, by up to 235 levels, in
        // lines along the brushes' edges.
        int planetPixels = 0, darker = 0, other = 0;
        for (size_t i = 0; i < ground.size(); ++i) {
            if (ground[i] == ground[0])
                continue;
            ++planetPixels;
            int drop = 0, rise = 0;
            for (int k = 0; k < 3; ++k) {
                drop = std::max(drop, int(ground[i][size_t(k)]) - int(frame[i][size_t(k)]));
                rise = std::max(rise, int(frame[i][size_t(k)]) - int(ground[i][size_t(k)]));
            }
            if (drop > 3 && ++darker <= 5)
                ADD_FAILURE() << "pixel (" << i % kSide << ", " << i / kSide << ") is " << drop
                              << " levels darker than the plain ground";
            if (rise > 3)
                ++other;
        }
        EXPECT_EQ(darker, 0) << "of " << planetPixels << " planet pixels";
        EXPECT_EQ(other, 0) << "pixels brighter than the plain ground";
        EXPECT_GT(planetPixels, kSide * kSide / 3);
    }
}

}  // namespace

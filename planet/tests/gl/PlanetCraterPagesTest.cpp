// A crater added to a built planet (the decorated test planet, drawn into
// its virtual texture by the real renderer on Mesa): the update gives the
// texture a page mapper over the new result, the cached pages are drawn
// again, and the ground the crater cut away is gone from them, while the
// dynamic decals painted before the update stay, under their ids.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "cmake/TestPaths.h"
#include "PlacementContent.h"
#include "planet/PageAtlas.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetPageMapper.h"
#include "planet/csg/Brush.h"
#include "planet/csg/Csg.h"
#include "render/scene/RasRen.h"
#include "render/tests/gl/RasRenTestUtil.h"
#include "render/vt/RasRenVirtualTexture.h"
#include "render/vt/RasRenVirtualTextureEngine.h"
#include "vorl/threads/ThreadPool.h"

namespace {

using V3 = ky::Vec3<float>;

class PlanetCraterPages : public vorl::gltest::RasRenFixture {
protected:
    void SetUp() override
    {
        RasRenFixture::SetUp();
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        renderer->loadEffects("/shaders/vtex.json");
        renderer->loadEffects("/shaders/scene.json");
        engine().configure(1024, 512, 128);
        engine().setPageTimeBudget(1e9);
        atlas = std::make_unique<PageAtlas>(renderer->getVirtualTextureEngine(), 1024, 1024, 8, 32, 4.0f);
        PlanetBuilder::Services services;
        services.specLibrary = content.lib.get();
        services.taskQueue = &threads;
        services.meshFactory = renderer->getMeshFactory();
        services.pageAtlas = atlas.get();
        builder = PlanetBuilder::create(content.config(DETAIL_Final), services);
        ASSERT_TRUE(builder);
        builder->doneEvent().wait();
        ASSERT_TRUE(builder->succeeded());
    }
    void TearDown() override
    {
        builder.reset();
        atlas.reset();
        RasRenFixture::TearDown();
    }
    vorl::RasRenVirtualTextureEngine& engine() { return renderer->getVirtualTextureEngineImpl(); }
    ky::Mat4 standing(const V3& up) const
    {
        const V3 z = ky::normalize(up);
        const V3 x = ky::normalize(ky::cross(std::fabs(z.z) < 0.9f ? V3{0, 0, 1} : V3{1, 0, 0}, z));
        const V3 y = ky::cross(z, x);
        const V3 at = builder->csg->surfacePoint(z);
        return ky::Mat4::fromMat3(ky::Mat3{{x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z}}, at);
    }
    vorl::RasRenVirtualTexture* texture() const
    {
        return static_cast<vorl::RasRenVirtualTexture*>(atlas->texture.get());
    }
    // The level-0 page holding page-space point p.
    std::array<int32_t, 2> pageOf(const ky::Vec2<float>& p) const
    {
        const int32_t pages = texture()->getWidthInPages();
        return {int32_t(p.x * float(pages)), int32_t(p.y * float(pages))};
    }
    // The cache's diffuse texel showing page-space point p, its page drawn
    // (again, when it was marked dirty) first.
    uint32_t texelAt(const ky::Vec2<float>& p)
    {
        vorl::RasRenVirtualTexture* vt = texture();
        const int32_t pages = vt->getWidthInPages();
        const std::array<int32_t, 2> page = pageOf(p);
        const uint32_t seen = vorl::RasRenVirtualTextureEngine::feedbackTexel(page[0], page[1], 0, vt->getId());
        engine().updateDirtyPages();
        engine().updateActivePages(&seen, 1);
        engine().updatePages(nullptr);
        engine().endFrame();
        const int64_t slot =
            engine().findOrCreatePage({uint16_t(page[0]), uint16_t(page[1]), 0, uint8_t(vt->getId())}).slot;
        EXPECT_GE(slot, 0);
        if (slot < 0)
            return 0;
        const int32_t width = engine().getCacheWidth(), height = engine().getCacheHeight();
        std::vector<uint32_t> cache(size_t(width) * size_t(height));
        EXPECT_TRUE(engine().getCacheTarget()->readPixels(0, cache.data()));
        const std::array<int32_t, 4> r = engine().slotRect(slot);
        const float inner = float(kPage - 2 * kBorder);
        const int32_t x = kBorder + int32_t((p.x * float(pages) - float(page[0])) * inner);
        const int32_t y = kBorder + int32_t((p.y * float(pages) - float(page[1])) * inner);
        return cache[size_t((height - r[3] + y) * width + r[0] + x)];
    }

    static constexpr int kPage = 128;  // texels, the engine's page size
    static constexpr int kBorder = 2;
    placement_test::Content content;
    vorl::ThreadPool threads{2, "BGTaskQueue"};
    std::unique_ptr<PageAtlas> atlas;
    std::unique_ptr<PlanetBuilder> builder;
};

TEST_F(PlanetCraterPages, TheGroundACraterCutsAwayLeavesThePagesAndDecalsStay)
{
    ASSERT_NE(texture(), nullptr);
    ASSERT_TRUE(builder->pageMapper);
    const ky::Ref<qvent::PlanetPageMapper> first = builder->pageMapper;

    // The crater's frame on the ground under `up`; the base ground's
    // triangles whose middles lie well inside its 10 x 10 pit, by their
    // places in page space.
    const V3 up{0.3f, 0.5f, -1};
    const ky::Mat4 frame = standing(up);
    const ky::Mat4 toCrater = ky::Mat4::affineInverse(frame);
    std::vector<ky::Vec2<float>> cut;
    for (const auto& result : builder->csg->resultBrushes)
        for (const Brush* b : result->brushes) {
            if (b->op != BO_Base || !b->atlas)
                continue;
            const vorl::ManifoldGeometry& g = b->resultGeometry;
            for (const vorl::ManifoldTriangle& t : g.triangles) {
                V3 middle{};
                ky::Vec2<float> page{0, 0};
                for (int k = 0; k < 3; ++k) {
                    middle += g.vertices[size_t(t.index[k])].position * (1.0f / 3);
                    page.x += g.vertices[size_t(t.index[k])].texcoord1.x / 3;
                    page.y += g.vertices[size_t(t.index[k])].texcoord1.y / 3;
                }
                const V3 local = toCrater.transformPoint(middle);
                if (std::fabs(local.x) < 3 && std::fabs(local.y) < 3 && std::fabs(local.z) < 3)
                    cut.push_back(page);
            }
        }
    ASSERT_GE(cut.size(), 4u);

    // A dynamic decal, a green square in the corner of one of those pages,
    // painted before the crater.
    vorl::Material green = vorl::MaterialData::create("vt_page_solid");
    green.setVector("Color", {0, 1, 0, 1});
    const int32_t pages = texture()->getWidthInPages();
    const float side = 1.0f / float(pages);
    const std::array<int32_t, 2> decalPage = pageOf(cut[0]);
    const float x0 = float(decalPage[0]) * side, y0 = float(decalPage[1]) * side;
    qvent::PlanetPageMapper::DecalPlacement square;
    square.material = green;
    const float a = x0, b = y0, c = x0 + 0.1f * side, d = y0 + 0.1f * side;
    square.rect = {a, b, c, d};
    square.vertices = {{a, b, 0, 0}, {c, b, 1, 0}, {c, d, 1, 1}, {a, b, 0, 0}, {c, d, 1, 1}, {a, d, 0, 1}};
    const int32_t decal = first->addDecal(square);
    const ky::Vec2<float> inDecal{x0 + 0.05f * side, y0 + 0.05f * side};

    constexpr uint32_t kWhite = 0xFFFFFFFFu, kGreen = 0xFF00FF00u;
    for (const ky::Vec2<float>& p : cut)
        ASSERT_EQ(texelAt(p), kWhite) << "the ground before the crater";
    EXPECT_EQ(texelAt(inDecal), kGreen);

    builder->addDynamicBrush(0, placement_test::kCrater, BP_None, BO_Subtract, frame);
    ASSERT_TRUE(builder->startDynamicBrushUpdate(0));
    // The renderer's side goes on while the update runs on its thread:
    // pages are drawn through whichever mapper the texture holds.
    while (!builder->isIdle())
        texelAt(cut[0]);
    builder->doneEvent().wait();
    ASSERT_TRUE(builder->pageMapper);
    EXPECT_NE(builder->pageMapper.get(), first.get()) << "a mapper over the new result";
    EXPECT_EQ(texture()->getPageMapper(), builder->pageMapper.get());
    size_t resultTriangles = 0, atomTriangles = 0;
    for (const auto& result : builder->csg->resultBrushes)
        for (const Brush* b : result->brushes)
            resultTriangles += b->resultGeometry.triangles.size();
    for (const auto& atom : builder->pageMapper->getAtoms())
        for (const auto& part : atom.parts)
            atomTriangles += part.vertices.size() / 3;
    EXPECT_EQ(atomTriangles, resultTriangles);

    // The pages drawn again: the pit's ground is gone from them (the cache
    // cleared where no triangle lies), the decal is still there.
    int gone = 0;
    for (const ky::Vec2<float>& p : cut)
        gone += texelAt(p) == 0u;
    EXPECT_EQ(gone, int(cut.size())) << "no ground left where the crater cut it";
    EXPECT_EQ(texelAt(inDecal), kGreen) << "a decal painted before the crater stays";
    builder->pageMapper->removeDecal(decal);
    const ky::Vec4<float> region{x0, y0, x0 + side, y0 + side};
    texture()->addDirtyRegions(&region, &region + 1);
    EXPECT_NE(texelAt(inDecal), kGreen) << "and its id takes it off";
}

}  // namespace

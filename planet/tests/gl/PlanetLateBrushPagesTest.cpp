// Brushes in the planet's virtual texture when their models carry second
// coordinates (the decorated test planet, its crater and mesa models mapped
// and drawing pages in one colour, on Mesa): every brush of the build gets
// its rectangle, and a crater added after the build takes room the first
// pack left, in the same texture, without moving any other rectangle, and
// its walls are drawn into its pages.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "cmake/TestPaths.h"
#include "BrushModelFiles.h"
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

using V2 = ky::Vec2<float>;
using V3 = ky::Vec3<float>;

constexpr uint32_t kBlue = 0xFFFF0000u;  // the crater's pages, as the cache holds them (R in the low byte)
constexpr uint32_t kRed = 0xFF0000FFu;   // the mesas'

// Each model is a box given by two opposite corners, followed by its page colour. {0, 0, 1, 1} is
// what the cache holds as kBlue and {1, 0, 0, 1} as kRed, so these colours and the two constants
// must change together.
placement_test::Content::Files mappedModels()
{
    const std::vector<uint8_t> crater = csg_test::mappedBoxModelFile({-5, -5, -12}, {5, 5, 12}, {0, 0, 1, 1});
    const std::vector<uint8_t> mesa = csg_test::mappedBoxModelFile({-6, -6, -20}, {6, 6, 6}, {1, 0, 0, 1});
    return {{"/qv/terrain/brushes/crater.vexa", std::string(crater.begin(), crater.end())},
            {"/qv/terrain/brushes/mesa.vexa", std::string(mesa.begin(), mesa.end())}};
}

// Builds the whole decorated planet with a page atlas in SetUp, so a test starts from a finished
// build and can add brushes to it. The helpers go from a brush to its largest triangle in page
// space, and from that point to the colour the page cache holds there.
class PlanetLateBrushPages : public vorl::gltest::RasRenFixture {
protected:
    void SetUp() override
    {
        RasRenFixture::SetUp();
        // Skipping here keeps the test body from running, but TearDown still runs, with atlas and
        // builder null.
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
        // The build runs on the thread pool; its result and the brushes may be read only once this
        // event is set.
        builder->doneEvent().wait();
        ASSERT_TRUE(builder->succeeded());
    }
    void TearDown() override
    {
        // The builder was handed a bare pointer to the atlas, so it goes first; both go before the
        // base class takes the renderer down.
        builder.reset();
        atlas.reset();
        RasRenFixture::TearDown();
    }
    vorl::RasRenVirtualTextureEngine& engine() { return renderer->getVirtualTextureEngineImpl(); }
    vorl::RasRenVirtualTexture* texture() const
    {
        // Null when the atlas got no texture, which the test checks before it uses any page.
        return static_cast<vorl::RasRenVirtualTexture*>(atlas->texture.get());
    }
    // The cache's diffuse texel showing page-space point p, its page drawn
    // (again, when it was marked dirty) first.
    uint32_t texelAt(const V2& p)
    {
        vorl::RasRenVirtualTexture* vt = texture();
        const int32_t pages = vt->getWidthInPages();
        const std::array<int32_t, 2> page{int32_t(p.x * float(pages)), int32_t(p.y * float(pages))};
        const uint32_t seen = vorl::RasRenVirtualTextureEngine::feedbackTexel(page[0], page[1], 0, vt->getId());
        // Dirty marks are handled before the feedback is, so a page already in the cache is drawn
        // anew in this round instead of being read with its old content.
        engine().updateDirtyPages();
        engine().updateActivePages(&seen, 1);
        engine().updatePages(nullptr);
        engine().endFrame();
        const int64_t slot =
            engine().findOrCreatePage({uint16_t(page[0]), uint16_t(page[1]), 0, uint8_t(vt->getId())}).slot;
        // ASSERT_GE can't be used in a function that returns a value, so a missing slot is
        // reported and 0 returned, which equals neither colour.
        EXPECT_GE(slot, 0);
        if (slot < 0)
            return 0;
        const int32_t width = engine().getCacheWidth(), height = engine().getCacheHeight();
        std::vector<uint32_t> cache(size_t(width) * size_t(height));
        EXPECT_TRUE(engine().getCacheTarget()->readPixels(0, cache.data()));
        const std::array<int32_t, 4> r = engine().slotRect(slot);
        // The page's content fills the 124 texels between the borders. With 8 pages across, p.x =
        // 0.3 gives 2.4: page 2, and texel 2 + int(0.4 * 124) = 51. The fraction stays below 1, so
        // the result never falls in the border.
        const float inner = float(kPage - 2 * kBorder);
        const int32_t x = kBorder + int32_t((p.x * float(pages) - float(page[0])) * inner);
        const int32_t y = kBorder + int32_t((p.y * float(pages) - float(page[1])) * inner);
        // The pixels read back start at the bottom row while the slot's rectangle counts from the
        // top, hence height - r[3]: with a height of 512 and r[3] = 128, the slot's first row is
        // row 384.
        return cache[size_t((height - r[3] + y) * width + r[0] + x)];
    }
    // The page-space middle of the brush's largest result triangle.
    static V2 middleOfLargest(const Brush& b)
    {
        const vorl::ManifoldGeometry& g = b.resultGeometry;
        float best = -1;
        V2 middle{0, 0};
        for (const vorl::ManifoldTriangle& t : g.triangles) {
            const vorl::VertexP3N3G3B3C4T4 &a = g.vertices[size_t(t.index[0])],
                                           &c = g.vertices[size_t(t.index[1])],
                                           &d = g.vertices[size_t(t.index[2])];
            const V2 e1 = c.texcoord1 - a.texcoord1, e2 = d.texcoord1 - a.texcoord1;
            // Twice the triangle's area, which does for comparing; the absolute value lets either
            // winding count.
            const float area = std::fabs(e1.x * e2.y - e1.y * e2.x);
            if (area > best) {
                best = area;
                middle = {(a.texcoord1.x + c.texcoord1.x + d.texcoord1.x) / 3,
                          (a.texcoord1.y + c.texcoord1.y + d.texcoord1.y) / 3};
            }
        }
        return middle;
    }
    // Places a model on the surface in direction `up`, its z axis pointing outwards. Any turn
    // about that axis will do.
    ky::Mat4 standing(const V3& up) const
    {
        const V3 z = ky::normalize(up);
        // The helper axis must not be parallel to z, or the cross product would vanish. For {0.3,
        // 0.5, -1} the normalized z.z is about -0.86, so {0, 0, 1} still serves; nearer a pole {1,
        // 0, 0} takes over.
        const V3 x = ky::normalize(ky::cross(std::fabs(z.z) < 0.9f ? V3{0, 0, 1} : V3{1, 0, 0}, z));
        const V3 y = ky::cross(z, x);
        return ky::Mat4::fromMat3(ky::Mat3{{x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z}},
                                  builder->csg->surfacePoint(z));
    }

    // Must equal the page size passed to configure() in SetUp.
    static constexpr int kPage = 128;  // texels, the engine's page size
    static constexpr int kBorder = 2;
    placement_test::Content content{mappedModels()};
    vorl::ThreadPool threads{2, "BGTaskQueue"};
    std::unique_ptr<PageAtlas> atlas;
    std::unique_ptr<PlanetBuilder> builder;
};

TEST_F(PlanetLateBrushPages, ACraterAfterTheBuildGetsItsOwnRectangleAndPages)
{
    ASSERT_NE(texture(), nullptr);
    const vorl::ren::VirtualTexture* firstTexture = atlas->texture.get();
    const Csg& csg = *builder->csg;

    // The build's own brushes: the fixed crater at the pole and the mesas,
    // each in its rectangle, drawn in its colour.
    std::vector<AtlasRect> before;
    int cratersSeen = 0, mesasSeen = 0;
    for (const std::unique_ptr<Brush>& b : csg.brushes) {
        // Recorded before any brush is skipped, so that before[i] belongs to csg.brushes[i] in the
        // comparison after the update.
        before.push_back(b->atlasRect);
        if (b->op == BO_Base || b->resultGeometry.triangles.empty())
            continue;
        EXPECT_EQ(b->atlas, atlas.get()) << "a mapped brush of the build";
        if (!b->atlas)
            continue;
        const uint32_t texel = texelAt(middleOfLargest(*b));
        if (b->op == BO_Subtract) {
            EXPECT_EQ(texel, kBlue) << "the fixed crater's walls";
            ++cratersSeen;
        } else {
            EXPECT_EQ(texel, kRed) << "a mesa";
            ++mesasSeen;
        }
    }
    // Without these counts the loop would pass even if it had skipped every crater or mesa.
    EXPECT_GE(cratersSeen, 1);
    EXPECT_GE(mesasSeen, 1);

    // A crater on the ground after the build.
    const size_t count = csg.brushes.size();
    builder->addDynamicBrush(0, placement_test::kCrater, BP_None, BO_Subtract, standing({0.3f, 0.5f, -1}));
    // The update runs in the background like the build, so the brushes aren't read again until
    // doneEvent is set.
    ASSERT_TRUE(builder->startDynamicBrushUpdate(0));
    builder->doneEvent().wait();
    ASSERT_TRUE(builder->succeeded());
    // Fatal, because brushes[count] is read below as the new crater; the brushes of the build are
    // expected to keep their indices.
    ASSERT_GT(csg.brushes.size(), count);
    EXPECT_EQ(atlas->texture.get(), firstTexture) << "the same texture";
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(csg.brushes[i]->atlasRect, before[i]) << "brush " << i << " keeps its rectangle";

    const Brush& crater = *csg.brushes[count];
    ASSERT_FALSE(crater.resultGeometry.triangles.empty()) << "the crater cuts the ground";
    ASSERT_EQ(crater.atlas, atlas.get()) << "the late crater is placed";
    for (size_t i = 0; i < count; ++i) {
        const AtlasRect &a = crater.atlasRect, &b = csg.brushes[i]->atlasRect;
        if (csg.brushes[i]->atlas) {
            // Two rectangles are apart when one ends at or before the other's start on either
            // axis. Touching is allowed: x1 = 64 beside x0 = 64 passes.
            EXPECT_TRUE(a.x1 <= b.x0 || b.x1 <= a.x0 || a.y1 <= b.y0 || b.y1 <= a.y0) << "brush " << i;
        }
    }
    EXPECT_LE(crater.atlasRect.x1, atlas->width);
    EXPECT_LE(crater.atlasRect.y1, atlas->height);
    // Multiplying by the atlas size turns page-space coordinates back into texels, the unit of the
    // rectangle; the hundredth of a texel allows for float rounding.
    for (const vorl::VertexP3N3G3B3C4T4& v : crater.resultGeometry.vertices) {
        EXPECT_GE(v.texcoord1.x * float(atlas->width), float(crater.atlasRect.x0) - 1e-2f);
        EXPECT_LE(v.texcoord1.x * float(atlas->width), float(crater.atlasRect.x1) + 1e-2f);
        EXPECT_GE(v.texcoord1.y * float(atlas->height), float(crater.atlasRect.y0) - 1e-2f);
        EXPECT_LE(v.texcoord1.y * float(atlas->height), float(crater.atlasRect.y1) + 1e-2f);
    }
    EXPECT_EQ(texelAt(middleOfLargest(crater)), kBlue) << "the new crater's walls are paged";
}

}  // namespace

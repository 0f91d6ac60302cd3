// The page atlas inside CSG computations: the first computation lays every
// brush out in the virtual texture and maps its result geometry into its
// rectangle; later ones (a dynamic brush, a preview computed again) apply
// the same mapping to the rebuilt geometry, keep the texture, and place the
// brushes added since in the room left; a CSG that goes leaves nothing of
// its brushes in the atlas.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CsgTestModels.h"
#include "planet/PageAtlas.h"
#include "planet/csg/Brush.h"
#include "planet/csg/Csg.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/VirtualTexture.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using V2 = ky::Vec2<float>;
using V3 = ky::Vec3<float>;

// A box whose vertices carry second coordinates (x, y) over its own extent.
std::unique_ptr<BrushSpec> mappedBox(const V3& lo, const V3& hi, const vorl::Material& m, uint32_t faces)
{
    auto spec = csg_test::boxSpec(lo, hi, m, faces);
    for (vorl::VertexP3N3G3B3C4T4& v : spec->geometry.vertices)
        v.texcoord1 = {(v.position.x - lo.x) / (hi.x - lo.x), (v.position.y - lo.y) / (hi.y - lo.y)};
    return spec;
}

// Every result vertex's second coordinates, brush by brush in CSG order.
std::vector<std::vector<V2>> coordinates(const Csg& csg)
{
    std::vector<std::vector<V2>> out;
    for (const std::unique_ptr<Brush>& b : csg.brushes) {
        std::vector<V2>& list = out.emplace_back();
        for (const vorl::VertexP3N3G3B3C4T4& v : b->resultGeometry.vertices)
            list.push_back(v.texcoord1);
    }
    return out;
}

// Two terrain slabs side by side and a mesa-like block on the first, as a
// planet's chunks and one placed brush; the block has a biome colour.
struct AtlasWorld {
    explicit AtlasWorld(PageAtlas* atlas) : csg(atlas)
    {
        specs.push_back(mappedBox({-50, -50, -20}, {0, 50, 0}, ground, csg_test::kTop));
        csg.addBaseBrush(nullptr, specs.back().get(), BP_None, BO_Base, ky::Mat4{});
        specs.push_back(mappedBox({0, -50, -20}, {50, 50, 0}, ground, csg_test::kTop));
        csg.addBaseBrush(nullptr, specs.back().get(), BP_None, BO_Base, ky::Mat4{});
        specs.push_back(mappedBox({-30, -10, -5}, {-10, 10, 8}, rock, csg_test::kAllFaces));
        block = csg.addBrush(nullptr, specs.back().get(), BP_None, BO_Add, ky::Mat4{}, -1);
        block->color = {1, 0.5f, 0, 1};
        block->useColor = true;
    }
    Brush* addDynamic(int time, float x = 10)
    {
        specs.push_back(mappedBox({x, -10, -5}, {x + 10, 10, 5}, rock, csg_test::kAllFaces));
        return csg.addBrush(nullptr, specs.back().get(), BP_None, BO_Subtract, ky::Mat4{}, time);
    }

    vorl::Material ground = csg_test::material("ground");
    vorl::Material rock = csg_test::material("rock");
    std::vector<std::unique_ptr<BrushSpec>> specs;
    Csg csg;
    Brush* block = nullptr;
};

struct CsgAtlasTest : ::testing::Test {
    vorl::ren::NullRenderer renderer;
    PageAtlas atlas{renderer.getVirtualTextureEngine(), 1024, 1024, 8, 32, 4};
    vorl::AsyncParallelForDriver driver{2};
};

// Each placed brush's coordinates lie in its own rectangle of the texture,
// and no two rectangles meet.
void expectInsideRectangles(const Csg& csg, const PageAtlas& atlas)
{
    for (size_t i = 0; i < csg.brushes.size(); ++i)
        for (size_t j = i + 1; j < csg.brushes.size(); ++j) {
            const AtlasRect &a = csg.brushes[i]->atlasRect, &b = csg.brushes[j]->atlasRect;
            if (csg.brushes[i]->atlas && csg.brushes[j]->atlas) {
                EXPECT_TRUE(a.x1 <= b.x0 || b.x1 <= a.x0 || a.y1 <= b.y0 || b.y1 <= a.y0)
                    << "brushes " << i << " and " << j;
            }
        }
    for (const std::unique_ptr<Brush>& b : csg.brushes) {
        if (!b->atlas)
            continue;
        const AtlasRect& r = b->atlasRect;
        for (const vorl::VertexP3N3G3B3C4T4& v : b->resultGeometry.vertices) {
            EXPECT_GE(v.texcoord1.x * float(atlas.width), float(r.x0) - 1e-2f);
            EXPECT_LE(v.texcoord1.x * float(atlas.width), float(r.x1) + 1e-2f);
            EXPECT_GE(v.texcoord1.y * float(atlas.height), float(r.y0) - 1e-2f);
            EXPECT_LE(v.texcoord1.y * float(atlas.height), float(r.y1) + 1e-2f);
        }
    }
}

TEST_F(CsgAtlasTest, TheFirstComputationPlacesEveryBrushAndLaterOnesApplyTheSameMapping)
{
    AtlasWorld w(&atlas);
    w.csg.calculateResult(driver, nullptr, -1);
    ASSERT_TRUE(atlas.texture);
    const vorl::ren::VirtualTexture* texture = atlas.texture.get();
    EXPECT_EQ(atlas.rects.size(), 3u);
    for (const std::unique_ptr<Brush>& b : w.csg.brushes)
        EXPECT_EQ(b->atlas, &atlas);
    expectInsideRectangles(w.csg, atlas);
    // The block's vertices carry its colour; the slabs keep their own.
    for (const vorl::VertexP3N3G3B3C4T4& v : w.block->resultGeometry.vertices)
        EXPECT_EQ((std::vector<int>{v.colour[0], v.colour[1], v.colour[2], v.colour[3]}),
                  (std::vector<int>{255, 128, 0, 255}));
    const std::vector<std::vector<V2>> first = coordinates(w.csg);

    // A dynamic brush: the static brushes' result geometries are rebuilt
    // and mapped again the same way; the new brush takes room the pack
    // left, in the same texture.
    std::vector<AtlasRect> rects;
    for (const std::unique_ptr<Brush>& b : w.csg.brushes)
        rects.push_back(b->atlasRect);
    Brush* crater = w.addDynamic(10);
    w.csg.calculateResult(driver, nullptr, 10);
    EXPECT_EQ(atlas.texture.get(), texture);
    EXPECT_EQ(crater->atlas, &atlas);
    EXPECT_FALSE(crater->atlasRect.empty());
    EXPECT_EQ(atlas.rects.size(), 4u);
    for (size_t i = 0; i < rects.size(); ++i)
        EXPECT_EQ(w.csg.brushes[i]->atlasRect, rects[i]) << "brush " << i;
    std::vector<std::vector<V2>> second = coordinates(w.csg);
    ASSERT_EQ(second.size(), 4u);
    // Base brushes go to the front, the last added first: brush 1 is the
    // slab under the block, which the crater does not reach.
    EXPECT_NE(second[0], first[0]) << "the crater's slab";
    EXPECT_EQ(second[1], first[1]) << "the block's slab";
    EXPECT_EQ(second[2], first[2]) << "the block";
    ASSERT_FALSE(second[3].empty());
    expectInsideRectangles(w.csg, atlas);

    // Another computation maps the crater again the same way.
    Brush* secondCrater = w.addDynamic(20, 30);
    w.csg.calculateResult(driver, nullptr, 20);
    EXPECT_EQ(coordinates(w.csg)[3], second[3]) << "the first crater";
    EXPECT_EQ(secondCrater->atlas, &atlas);
    expectInsideRectangles(w.csg, atlas);
}

// A planet below final detail computes its preview again for every dynamic
// brush. Packing again would move every rectangle under the coordinates the
// brushes keep, leave their rebuilt geometry unmapped, and replace the
// texture (and with it the page mapper the planet's pages are drawn by).
TEST_F(CsgAtlasTest, APreviewComputedAgainKeepsTheTextureAndTheMapping)
{
    AtlasWorld w(&atlas);
    w.csg.calculatePreviewResult(nullptr);
    ASSERT_TRUE(atlas.texture);
    const vorl::ren::VirtualTexture* texture = atlas.texture.get();
    const std::vector<std::vector<V2>> first = coordinates(w.csg);
    std::vector<AtlasRect> rects;
    for (const std::unique_ptr<Brush>& b : w.csg.brushes)
        rects.push_back(b->atlasRect);

    w.addDynamic(10);
    w.csg.calculatePreviewResult(nullptr);
    EXPECT_EQ(atlas.texture.get(), texture);
    const std::vector<std::vector<V2>> second = coordinates(w.csg);
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(second[i], first[i]) << "brush " << i;
        EXPECT_EQ(w.csg.brushes[i]->atlasRect, rects[i]) << "brush " << i;
    }
    EXPECT_EQ(w.csg.brushes[3]->atlas, &atlas) << "the new brush in the room left";
    expectInsideRectangles(w.csg, atlas);
}

TEST_F(CsgAtlasTest, WithoutAnAtlasNothingIsLaidOut)
{
    AtlasWorld w(nullptr);
    w.csg.calculateResult(driver, nullptr, -1);
    for (const std::unique_ptr<Brush>& b : w.csg.brushes) {
        EXPECT_EQ(b->atlas, nullptr);
        for (const vorl::VertexP3N3G3B3C4T4& v : b->resultGeometry.vertices) {
            EXPECT_GE(v.texcoord1.x, 0.0f);
            EXPECT_LE(v.texcoord1.x, 1.0f);
            EXPECT_EQ(v.colour[0], 0) << "no biome colour without an atlas";
        }
    }
}

// The atlas outlives the CSGs it lays out: one that goes takes its brushes'
// rectangles out of the registry, so that the next CSG's pack never reaches
// freed brushes (AddressSanitizer builds see it).
TEST_F(CsgAtlasTest, ACsgThatGoesLeavesNoRectangleBehind)
{
    {
        AtlasWorld w(&atlas);
        w.csg.calculateResult(driver, nullptr, -1);
        EXPECT_EQ(atlas.rects.size(), 3u);
    }
    EXPECT_TRUE(atlas.rects.empty());
    AtlasWorld again(&atlas);
    again.csg.calculateResult(driver, nullptr, -1);
    EXPECT_EQ(atlas.rects.size(), 3u);
    for (const std::unique_ptr<Brush>& b : again.csg.brushes)
        EXPECT_EQ(b->atlas, &atlas);
    expectInsideRectangles(again.csg, atlas);
}

}  // namespace

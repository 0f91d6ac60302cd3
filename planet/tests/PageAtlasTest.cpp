// The brush page atlas against the null renderer's virtual-texture engine:
// margins from the limits, the free-rectangle packer, rectangles sized from
// brush area and coordinate shape, packs that stay apart and inside the
// texture, placement that maps a brush's coordinate box onto its rectangle,
// re-application after a rebuild, and packs that pass the limits.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ky/LogSink.h"
#include "planet/PageAtlas.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/VirtualTexture.h"
#include "vorl/resources/Material.h"

namespace {

using V2 = ky::Vec2<float>;
using V3 = ky::Vec3<float>;

class Lines : public ky::LogSink {
public:
    ~Lines() override { detach(); }
    void write(const std::string& line) override { lines.push_back(line); }
    bool contains(const std::string& text) const
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    std::vector<std::string> lines;
};

// A flat quad of `side` x `side` world units whose second coordinates span
// `uvMin`..`uvMax`, in two triangles with a material.
std::unique_ptr<vorl::ManifoldGeometry> quad(float side, V2 uvMin, V2 uvMax, bool material = true)
{
    auto g = std::make_unique<vorl::ManifoldGeometry>(0);
    const V2 corner[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const V2& c : corner) {
        vorl::VertexP3N3G3B3C4T4 v;
        v.position = {c.x * side, c.y * side, 0};
        v.normal = {0, 0, 1};
        v.texcoord0 = c;
        v.texcoord1 = {uvMin.x + c.x * (uvMax.x - uvMin.x), uvMin.y + c.y * (uvMax.y - uvMin.y)};
        g->vertices.push_back(v);
    }
    vorl::Material m = material ? vorl::MaterialData::create("terrain") : vorl::Material();
    vorl::ManifoldTriangle a, b;
    a.index[0] = 0, a.index[1] = 1, a.index[2] = 2;
    b.index[0] = 0, b.index[1] = 2, b.index[2] = 3;
    a.material = b.material = m;
    g->triangles = {a, b};
    return g;
}

struct Brush {
    std::unique_ptr<vorl::ManifoldGeometry> geometry;
    BrushAtlasPlacement placement;
};

bool apart(const AtlasRect& a, const AtlasRect& b, int64_t gap)
{
    return a.x1 + gap <= b.x0 || b.x1 + gap <= a.x0 || a.y1 + gap <= b.y0 || b.y1 + gap <= a.y0;
}

struct PageAtlasTest : ::testing::Test {
    vorl::ren::NullRenderer renderer;
    vorl::ren::VirtualTextureEngine* engine = renderer.getVirtualTextureEngine();
};

TEST_F(PageAtlasTest, MarginsFollowTheLimitsInPages)
{
    struct Case {
        int32_t pagesWide, pagesHigh, pageSize;
        int64_t margin;
    };
    const Case cases[] = {
        {1024, 1024, 32, 1024}, {4096, 4096, 128, 4096}, {4, 2, 32, 4},
        {3, 3, 32, 4},          {1, 1, 32, 1},           {0, 0, 32, int64_t(1) << 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pagesWide) + " x " + std::to_string(c.pagesHigh));
        PageAtlas atlas(engine, c.pagesWide, c.pagesHigh, 8, c.pageSize, 4);
        EXPECT_EQ(atlas.margin, c.margin);
        EXPECT_EQ(atlas.maxWidth, c.pagesWide * c.pageSize);
        EXPECT_EQ(atlas.maxHeight, c.pagesHigh * c.pageSize);
        EXPECT_EQ(atlas.width, 0);
        EXPECT_EQ(atlas.invWidth, 1.0f);
    }
}

TEST(PageAtlasPackerTest, FreeRectanglesAndGrowth)
{
    PageAtlas::Packer p;
    p.usedWidth = p.usedHeight = 10;
    p.freeRects = {{0, 0, 10, 10}};
    // A 4 x 6 rectangle: the wider leftover goes right at full height.
    AtlasRect a{0, 0, 4, 6};
    p.insert(a);
    EXPECT_EQ(a, (AtlasRect{0, 0, 4, 6}));
    EXPECT_EQ(p.freeRects, (std::vector<AtlasRect>{{0, 6, 4, 10}, {4, 0, 10, 10}}));
    // An exact fit takes the free rectangle, the last moving into its place.
    AtlasRect b{0, 0, 4, 4};
    p.insert(b);
    EXPECT_EQ(b, (AtlasRect{0, 6, 4, 10}));
    EXPECT_EQ(p.freeRects, (std::vector<AtlasRect>{{4, 0, 10, 10}}));
    // A tall leftover splits the other way: the part right of it, then the
    // strip under it at full width.
    AtlasRect c{0, 0, 5, 3};
    p.insert(c);
    EXPECT_EQ(c, (AtlasRect{4, 0, 9, 3}));
    EXPECT_EQ(p.freeRects, (std::vector<AtlasRect>{{9, 0, 10, 3}, {4, 3, 10, 10}}));
    // Nothing fits 8 wide: the used area grows downwards (W >= H) and keeps
    // the strip beside the new rectangle.
    AtlasRect d{0, 0, 8, 2};
    p.insert(d);
    EXPECT_EQ(d, (AtlasRect{0, 10, 8, 12}));
    EXPECT_EQ(p.usedHeight, 12);
    EXPECT_EQ(p.freeRects.back(), (AtlasRect{8, 10, 10, 12}));
    // Now W < H: the area grows to the right, and the space under the new
    // rectangle, down to H, becomes free.
    AtlasRect e{0, 0, 14, 1};
    p.insert(e);
    EXPECT_EQ(e, (AtlasRect{10, 0, 24, 1}));
    EXPECT_EQ(p.usedWidth, 24);
    EXPECT_EQ(p.usedHeight, 12);
    EXPECT_EQ(p.freeRects.back(), (AtlasRect{10, 1, 24, 12}));
    // Growing right with a rectangle taller than the used area: H rises to
    // it, and the strip under the old area becomes free.
    PageAtlas::Packer q;
    q.usedWidth = 2;
    q.usedHeight = 6;
    AtlasRect f{0, 0, 3, 8};
    q.insert(f);
    EXPECT_EQ(f, (AtlasRect{2, 0, 5, 8}));
    EXPECT_EQ(q.usedWidth, 5);
    EXPECT_EQ(q.usedHeight, 8);
    EXPECT_EQ(q.freeRects, (std::vector<AtlasRect>{{0, 6, 2, 8}}));
}

TEST_F(PageAtlasTest, RectanglesFollowAreaAndCoordinateShape)
{
    PageAtlas atlas(engine, 64, 64, 8, 64, 4);  // 4096 texels each way
    struct Case {
        const char* name;
        float side;
        V2 uvMin, uvMax;
        bool material;
        AtlasRect rect;  // empty: not registered
    };
    const Case cases[] = {
        // L = 10 (the coordinate area 1 counts as 1): 40 texels a side.
        {"square", 10, {0, 0}, {1, 1}, true, {0, 0, 40, 40}},
        // Half as wide as high: L = sqrt(100 / 0.5), D = 2, the shorter
        // side about C L and the sides in the ratio 1 : 2.
        {"half width", 10, {0.25f, 0}, {0.75f, 1}, true, {0, 0, 57, 114}},
        // A coordinate area above 1 counts as 1.
        {"wide coordinates", 10, {0, 0}, {4, 2}, true, {0, 0, 80, 40}},
        {"no material", 10, {0, 0}, {1, 1}, false, {}},
        {"no coordinate area", 10, {0, 0}, {1, 0}, true, {}},
    };
    std::vector<Brush> brushes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Brush b{quad(c.side, c.uvMin, c.uvMax, c.material), {}};
        size_t before = atlas.rects.size();
        atlas.allocateRect(b.placement, *b.geometry);
        EXPECT_EQ(b.placement.atlasRect, c.rect);
        EXPECT_EQ(atlas.rects.size(), before + (c.rect.empty() ? 0 : 1));
    }
}

TEST_F(PageAtlasTest, PackedBrushesLieApartInsideThePowerOfTwoTexture)
{
    PageAtlas atlas(engine, 2, 2, 8, 64, 4);  // margin 2, limits 128
    std::vector<Brush> brushes;
    for (int i = 0; i < 6; ++i)
        brushes.push_back({quad(i < 2 ? 10.0f : 4.0f + float(i), {0, 0}, {1, 1}), {}});
    for (Brush& b : brushes)
        atlas.allocateRect(b.placement, *b.geometry);
    EXPECT_EQ(brushes[0].placement.atlasRect, brushes[1].placement.atlasRect) << "equal brushes, equal rectangles";
    atlas.pack();
    ASSERT_TRUE(atlas.texture);
    int64_t ex = 0, ey = 0;
    for (size_t i = 0; i < brushes.size(); ++i) {
        const AtlasRect& r = brushes[i].placement.atlasRect;
        ex = std::max(ex, r.x1);
        ey = std::max(ey, r.y1);
        EXPECT_EQ(r.width(), r.height()) << i;
        for (size_t j = 0; j < i; ++j)
            EXPECT_TRUE(apart(r, brushes[j].placement.atlasRect, atlas.margin)) << i << " and " << j;
    }
    EXPECT_EQ(brushes[0].placement.atlasRect.width(), 40);
    // The texture's side: the power of two at or above both extents.
    EXPECT_GE(atlas.width, std::max(ex, ey));
    EXPECT_LT(atlas.width / 2, std::max(ex, ey));
    EXPECT_EQ(atlas.width & (atlas.width - 1), 0);
    EXPECT_EQ(atlas.height, atlas.width);
    EXPECT_EQ(atlas.invWidth, 1.0f / float(atlas.width));
    EXPECT_EQ(atlas.packedTexelsPerUnit, 4.0f);

    // Nothing registered: the atlas empties and drops its texture.
    PageAtlas empty(engine, 2, 2, 8, 64, 4);
    Brush bare{quad(10, {0, 0}, {1, 1}, false), {}};
    empty.allocateRect(bare.placement, *bare.geometry);
    empty.pack();
    EXPECT_FALSE(empty.texture);
    EXPECT_EQ(empty.width, 0);
}

TEST_F(PageAtlasTest, PlacementMapsTheCoordinateBoxOntoTheRectangleAndReapplies)
{
    PageAtlas atlas(engine, 16, 16, 8, 64, 4);
    Brush a{quad(10, {0.25f, 0}, {0.75f, 1}), {}}, b{quad(12, {0, 0}, {1, 1}), {}};
    atlas.allocateRect(a.placement, *a.geometry);
    atlas.allocateRect(b.placement, *b.geometry);
    atlas.pack();
    ASSERT_TRUE(atlas.texture);
    const ky::Color red{1, 0, 0, 1};
    atlas.placeRect(a.placement, *a.geometry, &red);
    atlas.placeRect(b.placement, *b.geometry, nullptr);
    EXPECT_EQ(a.placement.atlas, &atlas);
    for (Brush* brush : {&a, &b}) {
        const AtlasRect& r = brush->placement.atlasRect;
        V2 lo{1e9f, 1e9f}, hi{-1e9f, -1e9f};
        for (const vorl::VertexP3N3G3B3C4T4& v : brush->geometry->vertices) {
            lo = {std::min(lo.x, v.texcoord1.x), std::min(lo.y, v.texcoord1.y)};
            hi = {std::max(hi.x, v.texcoord1.x), std::max(hi.y, v.texcoord1.y)};
        }
        const float w = float(atlas.width);
        EXPECT_NEAR(lo.x * w, float(r.x0), 1e-3f);
        EXPECT_NEAR(hi.x * w, float(r.x1), 1e-3f);
        EXPECT_NEAR(lo.y * w, float(r.y0), 1e-3f);
        EXPECT_NEAR(hi.y * w, float(r.y1), 1e-3f);
        for (const vorl::ManifoldTriangle& t : brush->geometry->triangles)
            EXPECT_TRUE(t.material) << "the texture's version of the material";
    }
    EXPECT_EQ(a.geometry->vertices[2].colour[0], 255);
    EXPECT_EQ(a.geometry->vertices[2].colour[1], 0);
    EXPECT_EQ(b.geometry->vertices[2].colour[0], 0) << "no colour given, none written";

    // A rebuilt geometry gets the same scale, offset and colour again; a
    // second placement of a placed brush changes nothing.
    Brush rebuilt{quad(10, {0.25f, 0}, {0.75f, 1}), a.placement};
    PageAtlas::apply(rebuilt.placement, *rebuilt.geometry, &red);
    const BrushAtlasPlacement before = a.placement;
    atlas.placeRect(a.placement, *a.geometry, &red);
    for (size_t i = 0; i < a.geometry->vertices.size(); ++i) {
        EXPECT_EQ(rebuilt.geometry->vertices[i].texcoord1, a.geometry->vertices[i].texcoord1);
        EXPECT_EQ(rebuilt.geometry->vertices[i].colour[0], 255);
    }
    EXPECT_EQ(a.placement.uvScale, before.uvScale);
    // An unplaced brush is left alone.
    Brush loose{quad(10, {0, 0}, {1, 1}), {}};
    PageAtlas::apply(loose.placement, *loose.geometry, &red);
    EXPECT_EQ(loose.geometry->vertices[2].texcoord1, (V2{1, 1}));
    EXPECT_EQ(loose.geometry->vertices[2].colour[0], 0);
}

TEST_F(PageAtlasTest, PacksPastTheLimitsAreRepackedAtALowerDensity)
{
    // Limits of 256 texels; forty brushes of 40 texels a side with margins
    // of 4 need about 300.
    Lines log;
    PageAtlas atlas(engine, 4, 4, 8, 64, 4);
    std::vector<Brush> brushes;
    for (int i = 0; i < 40; ++i)
        brushes.push_back({quad(10, {0, 0}, {1, 1}), {}});
    for (Brush& b : brushes)
        atlas.allocateRect(b.placement, *b.geometry);
    atlas.pack();
    EXPECT_TRUE(log.contains("repacking at")) << "the lower density is logged";
    EXPECT_LT(atlas.packedTexelsPerUnit, 4.0f);
    EXPECT_GT(atlas.packedTexelsPerUnit, 1.0f);
    ASSERT_TRUE(atlas.texture);
    EXPECT_LE(atlas.width, 256);
    for (size_t i = 0; i < brushes.size(); ++i) {
        const AtlasRect& r = brushes[i].placement.atlasRect;
        EXPECT_LE(r.x1, atlas.maxWidth) << i;
        EXPECT_LE(r.y1, atlas.maxHeight) << i;
        EXPECT_LT(r.width(), 40) << i;
        for (size_t j = 0; j < i; ++j)
            EXPECT_TRUE(apart(r, brushes[j].placement.atlasRect, atlas.margin)) << i << " and " << j;
    }
    // Every brush still maps into the unit square of page space.
    for (Brush& b : brushes) {
        atlas.placeRect(b.placement, *b.geometry, nullptr);
        for (const vorl::VertexP3N3G3B3C4T4& v : b.geometry->vertices) {
            EXPECT_LE(v.texcoord1.x, 1.0f + 1e-6f);
            EXPECT_LE(v.texcoord1.y, 1.0f + 1e-6f);
        }
    }

    // Margins alone wider than the limit fit at no density.
    Lines none;
    PageAtlas tiny(engine, 1, 1, 8, 4, 4);  // limit 4, margin 1
    std::vector<Brush> many;
    for (int i = 0; i < 40; ++i)
        many.push_back({quad(10, {0, 0}, {1, 1}), {}});
    for (Brush& b : many)
        tiny.allocateRect(b.placement, *b.geometry);
    tiny.pack();
    EXPECT_TRUE(none.contains("at any density"));
    EXPECT_FALSE(tiny.texture);
    tiny.placeRect(many[0].placement, *many[0].geometry, nullptr);
    EXPECT_EQ(many[0].placement.atlas, nullptr) << "nothing placed";
}

}  // namespace

// Brushes that come after the pack (a crater, an edit's brush): placed in
// the room the pack left inside the texture, at the pack's density or, when
// that does not fit, a lower one, without moving a placed rectangle or
// replacing the texture; a brush that finds no room keeps its own
// coordinates and is logged once.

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

class LateLog : public ky::LogSink {
public:
    ~LateLog() override { detach(); }
    void write(const std::string& line) override
    {
        if (line.find("placeLate") != std::string::npos)
            lines.push_back(line);
    }
    std::vector<std::string> lines;
};

// A square of `side` world units in two triangles, its second coordinates
// spanning the unit square (or a line, which spans no area, when `flat`).
struct Square {
    explicit Square(float side, bool flat = false)
    {
        for (const V2& c : {V2{0, 0}, V2{1, 0}, V2{1, 1}, V2{0, 1}}) {
            vorl::VertexP3N3G3B3C4T4 v;
            v.position = {c.x * side, c.y * side, 0};
            v.normal = {0, 0, 1};
            v.texcoord1 = {c.x, flat ? 0.0f : c.y};
            geometry.vertices.push_back(v);
        }
        vorl::ManifoldTriangle a, b;
        a.index[0] = 0, a.index[1] = 1, a.index[2] = 2;
        b.index[0] = 0, b.index[1] = 2, b.index[2] = 3;
        a.material = b.material = vorl::MaterialData::create("terrain");
        geometry.triangles = {a, b};
    }
    vorl::ManifoldGeometry geometry{0};
    BrushAtlasPlacement placement;
};

bool apart(const AtlasRect& a, const AtlasRect& b, int64_t gap)
{
    return a.x1 + gap <= b.x0 || b.x1 + gap <= a.x0 || a.y1 + gap <= b.y0 || b.y1 + gap <= a.y0;
}

TEST(PageAtlasLate, ALateBrushTakesRoomThePackLeftOrNone)
{
    // Limits of 64 texels (16-texel pages, four a side), margin 4, one
    // texel per unit. Figures from the packer's rules: a 20-unit square
    // packs into a 32-texel texture and leaves strips of at most 6 texels
    // with margins (so 2 without); a 60-unit square fills the whole 64.
    struct Case {
        const char* name;
        float packed;   // the side of the square packed first; 0: none
        float late;     // the side of the late one
        bool flat;      // the late one's coordinates span no area
        bool placed;
        int64_t side;   // its rectangle's side in texels when placed
        bool logged;
    };
    const Case cases[] = {
        {"at the pack's density", 20, 1, false, true, 1, false},
        {"at a lower density", 20, 20, false, true, 2, false},
        {"no room left", 60, 4, false, false, 0, true},
        {"no area", 20, 1, true, false, 0, false},
        {"an empty atlas", 0, 1, false, false, 0, false},
    };
    vorl::ren::NullRenderer renderer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LateLog log;
        PageAtlas atlas(renderer.getVirtualTextureEngine(), 4, 4, 8, 16, 1);
        ASSERT_EQ(atlas.margin, 4);
        Square first(c.packed > 0 ? c.packed : 1);
        if (c.packed > 0)
            atlas.allocateRect(first.placement, first.geometry);
        atlas.pack();
        atlas.placeRect(first.placement, first.geometry, nullptr);
        const vorl::ren::VirtualTexture* texture = atlas.texture.get();
        const AtlasRect firstRect = first.placement.atlasRect;
        const int32_t width = atlas.width;

        Square late(c.late, c.flat);
        const std::vector<vorl::VertexP3N3G3B3C4T4> before = late.geometry.vertices;
        const ky::Color red{1, 0, 0, 1};
        EXPECT_EQ(atlas.placeLate(late.placement, late.geometry, &red), c.placed);
        EXPECT_EQ(atlas.texture.get(), texture) << "the texture stays";
        EXPECT_EQ(atlas.width, width);
        EXPECT_EQ(first.placement.atlasRect, firstRect) << "the packed rectangle stays";
        EXPECT_EQ(log.lines.size(), c.logged ? 1u : 0u);
        if (!c.placed) {
            EXPECT_EQ(late.placement.atlas, nullptr);
            EXPECT_EQ(late.geometry.vertices[2].texcoord1, before[2].texcoord1) << "its own coordinates";
            EXPECT_EQ(late.geometry.vertices[2].colour[0], 0);
            // Asked again (the next computation), it logs no more.
            atlas.placeLate(late.placement, late.geometry, &red);
            EXPECT_EQ(log.lines.size(), c.logged ? 1u : 0u);
            continue;
        }
        const AtlasRect& r = late.placement.atlasRect;
        EXPECT_EQ(late.placement.atlas, &atlas);
        EXPECT_EQ(r.width(), c.side);
        EXPECT_EQ(r.height(), c.side);
        EXPECT_TRUE(apart(r, firstRect, atlas.margin));
        EXPECT_LE(r.x1 + atlas.margin, atlas.width);
        EXPECT_LE(r.y1 + atlas.margin, atlas.height);
        EXPECT_EQ(atlas.rects.back(), &late.placement) << "registered, so that its CSG's going forgets it";
        // Its corners land on its rectangle's, and it takes its colour.
        const float inv = 1.0f / float(atlas.width);
        EXPECT_FLOAT_EQ(late.geometry.vertices[0].texcoord1.x, float(r.x0) * inv);
        EXPECT_FLOAT_EQ(late.geometry.vertices[0].texcoord1.y, float(r.y0) * inv);
        EXPECT_FLOAT_EQ(late.geometry.vertices[2].texcoord1.x, float(r.x1) * inv);
        EXPECT_FLOAT_EQ(late.geometry.vertices[2].texcoord1.y, float(r.y1) * inv);
        EXPECT_EQ(late.geometry.vertices[2].colour[0], 255);
    }
}

// Late brushes one after another fill the room without meeting each other
// or the packed ones, until none is left.
TEST(PageAtlasLate, LateBrushesNeverMeet)
{
    vorl::ren::NullRenderer renderer;
    LateLog log;
    PageAtlas atlas(renderer.getVirtualTextureEngine(), 4, 4, 8, 16, 1);
    std::vector<std::unique_ptr<Square>> squares;
    for (float side : {20.0f, 12.0f, 8.0f}) {
        squares.push_back(std::make_unique<Square>(side));
        atlas.allocateRect(squares.back()->placement, squares.back()->geometry);
    }
    atlas.pack();
    for (auto& s : squares)
        atlas.placeRect(s->placement, s->geometry, nullptr);
    const size_t packed = squares.size();
    int placed = 0;
    for (int i = 0; i < 1000 && log.lines.empty(); ++i) {
        squares.push_back(std::make_unique<Square>(3));
        placed += atlas.placeLate(squares.back()->placement, squares.back()->geometry, nullptr);
    }
    EXPECT_GT(placed, 0);
    EXPECT_EQ(log.lines.size(), 1u) << "the room ran out";
    for (size_t i = 0; i < squares.size(); ++i) {
        const BrushAtlasPlacement& a = squares[i]->placement;
        if (!a.atlas)
            continue;
        EXPECT_LE(a.atlasRect.x1, atlas.width) << i;
        EXPECT_LE(a.atlasRect.y1, atlas.height) << i;
        for (size_t j = 0; j < i; ++j)
            if (squares[j]->placement.atlas) {
                EXPECT_TRUE(apart(a.atlasRect, squares[j]->placement.atlasRect, atlas.margin))
                    << i << " and " << j << (i >= packed ? " (late)" : "");
            }
    }
}

}  // namespace

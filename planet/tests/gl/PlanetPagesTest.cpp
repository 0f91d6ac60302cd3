// A small planet drawn into its virtual texture by the real renderer on Mesa
// (the renderer tests' window, on the X server of xvfb-run or SDL's
// offscreen driver): the build lays the terrain out in the page atlas and
// hands the texture its page mapper; feedback naming one page brings it into
// the cache, and every texel of the page shows the material of the ground
// triangle the atlas put there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmake/TestPaths.h"
#include "BuilderTestUtil.h"
#include "planet/PageAtlas.h"
#include "planet/PlanetPageMapper.h"
#include "planet/csg/Brush.h"
#include "planet/csg/Csg.h"
#include "render/scene/RasRen.h"
#include "render/vt/RasRenVirtualTexture.h"
#include "render/vt/RasRenVirtualTextureEngine.h"
#include "render/ras/RenderTarget.h"
#include "vorl/render/Texture.h"
#include "vorl/render/TextureFormat.h"
#include "render/tests/gl/RasRenTestUtil.h"

namespace {

using Engine = vorl::RasRenVirtualTextureEngine;
using V2 = ky::Vec2<float>;

constexpr int kPage = 128;  // texels, the engine's page size
constexpr int kBorder = 2;

// The texel bytes (red to alpha) of a page area of `c`, as the page effect
// writes it.
std::array<uint8_t, 4> bytesOf(const std::array<float, 4>& c)
{
    std::array<uint8_t, 4> b{};
    for (int k = 0; k < 4; ++k)
        b[size_t(k)] = uint8_t(std::lround(c[size_t(k)] * 255));
    return b;
}

class PlanetPages : public vorl::gltest::RasRenFixture, public builder_test::BuilderRuns {
protected:
    void SetUp() override
    {
        RasRenFixture::SetUp();
        if (!rasterizer)
            return;
        // The stock content, with its page effects.
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        renderer->loadEffects("/shaders/vtex.json");
        // 8 x 4 slots of 128 texels; pages drawn by count alone (Mesa under
        // load).
        engine().configure(1024, 512, kPage);
        engine().setPageTimeBudget(1e9);

        // The two biomes draw their ground in two colours.
        archetype.lowland.material = colour(kLow);
        archetype.highland.material = colour(kHigh);
    }

    void TearDown() override
    {
        builder.reset();
        atlas.reset();
        RasRenFixture::TearDown();
    }

    Engine& engine() { return renderer->getVirtualTextureEngineImpl(); }

    static vorl::Material colour(const std::array<float, 4>& c)
    {
        vorl::Material m = vorl::MaterialData::create("vt_page_solid");
        m.setVector("Color", {c[0], c[1], c[2], c[3]});
        return m;
    }

    // The client's atlas for a virtual texture setting of `e` texels, and a
    // planet built into it with the renderer's mesh factory.
    void buildPlanet(int32_t e = 1024)
    {
        atlas = std::make_unique<PageAtlas>(renderer->getVirtualTextureEngine(), e, e, 8, e >> 5, float(e >> 8));
        PlanetBuilder::Services services;
        services.meshFactory = renderer->getMeshFactory();
        services.pageAtlas = atlas.get();
        builder = build(builder_test::smallConfig(&archetype.spec), services);
        ASSERT_TRUE(builder);
        ASSERT_TRUE(builder->succeeded());
    }

    vorl::RasRenVirtualTexture* texture() const
    {
        return static_cast<vorl::RasRenVirtualTexture*>(atlas->texture.get());
    }

    // One ground triangle in page space, with its material coordinates and
    // the biome of its brush's own material (0 lowland, 1 highland).
    struct PageTriangle {
        V2 p[3];
        V2 uv[3];
        int biome = 0;
    };
    // The CSG result's triangles in page space, each with the material of
    // its source triangle in its brush (the surfel's biome).
    std::vector<PageTriangle> groundTriangles() const
    {
        std::vector<PageTriangle> out;
        for (const auto& result : builder->csg->resultBrushes)
            for (const Brush* b : result->brushes)
                for (const vorl::ManifoldTriangle& t : b->resultGeometry.triangles) {
                    const vorl::Material& own = b->geometry.triangles[size_t(t.tag)].material;
                    if (!own)
                        continue;
                    PageTriangle pt;
                    for (int k = 0; k < 3; ++k) {
                        pt.p[k] = b->resultGeometry.vertices[size_t(t.index[k])].texcoord1;
                        pt.uv[k] = b->resultGeometry.vertices[size_t(t.index[k])].texcoord0;
                    }
                    pt.biome = own == archetype.lowland.material ? 0 : 1;
                    out.push_back(pt);
                }
        return out;
    }

    // The colour the ground shows at weights `w` of a triangle; false where
    // a texel's sampling may go either way.
    using GroundColour = std::function<bool(const PageTriangle&, const float w[3], std::array<uint8_t, 4>&)>;
    static GroundColour solidColours()
    {
        return [](const PageTriangle& t, const float*, std::array<uint8_t, 4>& out) {
            out = bytesOf(t.biome == 0 ? kLow : kHigh);
            return true;
        };
    }

    // What the texel whose centre lies at `p` must show: the ground of the
    // triangle holding it, the cleared cache where none does; nothing when p
    // lies within `edge` of a triangle's edge, where rasterization may go
    // either way.
    static bool expectedAt(const std::vector<const PageTriangle*>& triangles, V2 p, float edge,
                           const GroundColour& colour, std::array<uint8_t, 4>& out)
    {
        auto cross = [](V2 a, V2 b) { return a.x * b.y - a.y * b.x; };
        auto minus = [](V2 a, V2 b) { return V2{a.x - b.x, a.y - b.y}; };
        auto length = [](V2 a) { return std::sqrt(a.x * a.x + a.y * a.y); };
        for (const PageTriangle* t : triangles) {
            const float area2 = cross(minus(t->p[1], t->p[0]), minus(t->p[2], t->p[0]));
            if (area2 == 0)
                continue;  // left out of every page
            float w[3], nearest = 3.4e38f;
            for (int k = 0; k < 3; ++k) {
                const V2 a = t->p[(k + 1) % 3], b = t->p[(k + 2) % 3];
                w[k] = cross(minus(a, p), minus(b, p)) / area2;
                nearest = std::min(nearest, w[k] * std::fabs(area2) / length(minus(b, a)));
            }
            if (nearest >= edge)
                return colour(*t, w, out);
            if (nearest > -edge)
                return false;
        }
        out = {0, 0, 0, 0};
        return true;
    }

    // The level-0 page (x, y) holding the most triangles of both colours.
    std::array<int32_t, 2> mixedPage(const std::vector<PageTriangle>& triangles, int32_t pages) const
    {
        std::map<std::pair<int32_t, int32_t>, std::array<int, 2>> count;
        for (const PageTriangle& t : triangles) {
            const float cx = (t.p[0].x + t.p[1].x + t.p[2].x) / 3, cy = (t.p[0].y + t.p[1].y + t.p[2].y) / 3;
            auto& c = count[{int32_t(cx * float(pages)), int32_t(cy * float(pages))}];
            ++c[size_t(t.biome)];
        }
        std::array<int32_t, 2> best{-1, -1};
        int bestScore = 0;
        for (const auto& [page, c] : count)
            if (std::min(c[0], c[1]) > bestScore) {
                bestScore = std::min(c[0], c[1]);
                best = {page.first, page.second};
            }
        return best;
    }

    // The cache's diffuse texels of a slot, rows from the bottom.
    std::vector<uint32_t> slotTexels(int64_t slot)
    {
        const int32_t width = engine().getCacheWidth(), height = engine().getCacheHeight();
        std::vector<uint32_t> diffuse(size_t(width) * size_t(height));
        EXPECT_TRUE(engine().getCacheTarget()->readPixels(0, diffuse.data()));
        const std::array<int32_t, 4> r = engine().slotRect(slot);
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < kPage; ++y)
            for (int32_t x = 0; x < kPage; ++x)
                out.push_back(diffuse[size_t((height - r[3] + y) * width + r[0] + x)]);
        return out;
    }

    // Draws the level-0 page holding the most of both biomes through the
    // engine (feedback names it; it and its parent are drawn in one update)
    // and checks every texel inside its border, at its centre's place in
    // page space, against the ground there. The colours seen, with counts.
    std::map<uint32_t, int> drawAndCheckMixedPage(const GroundColour& colour)
    {
        std::map<uint32_t, int> seenColours;
        vorl::RasRenVirtualTexture* vt = texture();
        if (!vt) {
            ADD_FAILURE() << "no virtual texture";
            return seenColours;
        }
        const int32_t pages = vt->getWidthInPages();
        const std::vector<PageTriangle> ground = groundTriangles();
        const std::array<int32_t, 2> page = mixedPage(ground, pages);
        if (page[0] < 0) {
            ADD_FAILURE() << "no page holds both biomes";
            return seenColours;
        }
        const uint32_t seen = Engine::feedbackTexel(page[0], page[1], 0, vt->getId());
        engine().updateActivePages(&seen, 1);
        engine().updatePages(nullptr);
        EXPECT_EQ(engine().getPagesDrawn(), 2);
        const int64_t slot =
            engine().findOrCreatePage({uint16_t(page[0]), uint16_t(page[1]), 0, uint8_t(vt->getId())}).slot;
        if (slot < 0) {
            ADD_FAILURE() << "the page has no slot";
            return seenColours;
        }

        const float side = 1.0f / float(pages);
        const float texel = side / float(kPage - 2 * kBorder);
        std::vector<const PageTriangle*> near;
        for (const PageTriangle& t : ground) {
            const float x0 = std::min({t.p[0].x, t.p[1].x, t.p[2].x}), x1 = std::max({t.p[0].x, t.p[1].x, t.p[2].x});
            const float y0 = std::min({t.p[0].y, t.p[1].y, t.p[2].y}), y1 = std::max({t.p[0].y, t.p[1].y, t.p[2].y});
            if (x1 >= float(page[0]) * side && x0 <= float(page[0] + 1) * side && y1 >= float(page[1]) * side &&
                y0 <= float(page[1] + 1) * side)
                near.push_back(&t);
        }
        const std::vector<uint32_t> texels = slotTexels(slot);
        int checked = 0, wrong = 0;
        for (int32_t y = kBorder; y < kPage - kBorder; ++y)
            for (int32_t x = kBorder; x < kPage - kBorder; ++x) {
                const V2 p{float(page[0]) * side + (float(x - kBorder) + 0.5f) * texel,
                           float(page[1]) * side + (float(y - kBorder) + 0.5f) * texel};
                std::array<uint8_t, 4> want;
                if (!expectedAt(near, p, 0.75f * texel, colour, want))
                    continue;
                ++checked;
                const uint32_t t = texels[size_t(y * kPage + x)];
                const std::array<uint8_t, 4> got{uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), uint8_t(t >> 24)};
                ++seenColours[t];
                if (got != want && ++wrong <= 5)
                    ADD_FAILURE() << "texel (" << x << ", " << y << ") is " << int(got[0]) << " " << int(got[1])
                                  << " " << int(got[2]) << " " << int(got[3]) << ", the ground there "
                                  << int(want[0]) << " " << int(want[1]) << " " << int(want[2]) << " "
                                  << int(want[3]);
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(checked, (kPage - 2 * kBorder) * (kPage - 2 * kBorder) / 3) << "most texels lie off the edges";
        return seenColours;
    }

    static constexpr std::array<float, 4> kLow{1, 0, 0, 1};
    static constexpr std::array<float, 4> kHigh{0, 0, 1, 1};

    std::unique_ptr<PageAtlas> atlas;
    std::unique_ptr<PlanetBuilder> builder;
};

TEST_F(PlanetPages, APageOfTheTerrainShowsTheMaterialsTheAtlasPutThere)
{
    buildPlanet();
    vorl::RasRenVirtualTexture* vt = texture();
    ASSERT_NE(vt, nullptr);
    ASSERT_TRUE(builder->pageMapper);
    EXPECT_EQ(vt->getPageMapper(), builder->pageMapper.get());
    EXPECT_EQ(builder->pageMapper->getMeshFactory(), renderer->getMeshFactory());
    EXPECT_FALSE(builder->pageMapper->getAtoms().empty());
    // The terrain meshes sample the virtual texture: their materials are its
    // versions of the biomes' ones.
    for (const auto& result : builder->csg->resultBrushes) {
        vorl::ManifoldGeometry merged(0);
        result->assemble(merged);
        for (const vorl::ManifoldTriangle& t : merged.triangles) {
            if (t.material) {
                ASSERT_EQ(t.material->shaderName(), "vvt_page_solid");
            }
        }
    }

    const std::map<uint32_t, int> shown = drawAndCheckMixedPage(solidColours());
    EXPECT_EQ(shown.size(), 2u) << "both biomes on the page, and nothing else";
}

// A textured ground is sampled where its material coordinates say: the
// highland's texture of a white and a green column repeats twice across
// each quad of the surface (its coordinates run two to a surfel).
TEST_F(PlanetPages, TexturedGroundIsSampledAtItsMaterialCoordinates)
{
    const uint8_t white[4] = {255, 255, 255, 255}, green[4] = {0, 255, 0, 255};
    std::vector<uint8_t> texels;
    for (int row = 0; row < 2; ++row)
        for (const uint8_t* c : {white, green})
            texels.insert(texels.end(), c, c + 4);
    ky::Ref<vorl::Texture> stripes = renderer->createTexture2D(vorl::TF_A8R8G8B8, 2, 2, 1, 0, false, 0);
    ASSERT_TRUE(stripes);
    stripes->setBits(0, texels.data(), 0, 0);
    vorl::Material textured = vorl::MaterialData::create("vt_page_textured");
    textured.setTexture("Texture", stripes);
    textured.setVector("Color", {1, 1, 1, 1});
    archetype.highland.material = textured;
    buildPlanet();
    ASSERT_TRUE(builder->pageMapper);
    const GroundColour colour = [](const PageTriangle& t, const float* w, std::array<uint8_t, 4>& out) {
        if (t.biome == 0) {
            out = bytesOf(kLow);
            return true;
        }
        const float u = w[0] * t.uv[0].x + w[1] * t.uv[1].x + w[2] * t.uv[2].x;
        const float f = u - std::floor(u);
        // Off the columns' borders by about a texel of the page.
        if (std::fabs(f - 0.5f) < 0.15f || f < 0.15f || f > 0.85f)
            return false;
        out = f < 0.5f ? std::array<uint8_t, 4>{255, 255, 255, 255} : std::array<uint8_t, 4>{0, 255, 0, 255};
        return true;
    };
    const std::map<uint32_t, int> shown = drawAndCheckMixedPage(colour);
    EXPECT_EQ(shown.size(), 3u) << "the lowland and both columns of the highland";
}

// Dynamic decals come from the client's threads while the rendering thread
// draws pages through the mapper under the engine's lock: the mapper's decal
// lock is only ever taken after the engine's (ThreadSanitizer would report
// the other order), and a page drawn again once the decals settle shows the
// one left standing over its ground.
TEST_F(PlanetPages, DecalsAddedWhilePagesAreDrawnShowOnThePageDrawnAgain)
{
    buildPlanet();
    vorl::RasRenVirtualTexture* vt = texture();
    ASSERT_NE(vt, nullptr);
    ASSERT_TRUE(builder->pageMapper);
    qvent::PlanetPageMapper& mapper = *builder->pageMapper;
    const int32_t pages = vt->getWidthInPages();
    const std::array<int32_t, 2> page = mixedPage(groundTriangles(), pages);
    ASSERT_GE(page[0], 0);
    const float side = 1.0f / float(pages);
    const float x0 = float(page[0]) * side, y0 = float(page[1]) * side;
    // A square over the middle half of the page.
    const vorl::CornerRect square{x0 + 0.25f * side, y0 + 0.25f * side, x0 + 0.75f * side, y0 + 0.75f * side};
    const std::array<float, 4> kDecal{0, 1, 0, 1};
    auto decal = [&] {
        qvent::PlanetPageMapper::DecalPlacement p;
        p.material = colour(kDecal);
        p.rect = square;
        const float a = square.minX, b = square.minY, c = square.maxX, d = square.maxY;
        p.vertices = {{a, b, 0, 0}, {c, b, 1, 0}, {c, d, 1, 1}, {a, b, 0, 0}, {c, d, 1, 1}, {a, d, 0, 1}};
        return p;
    };
    const ky::Vec4<float> region{x0, y0, x0 + side, y0 + side};
    const uint32_t seen = Engine::feedbackTexel(page[0], page[1], 0, vt->getId());

    std::atomic<bool> stop{false};
    std::thread client([&] {
        for (int i = 0; i < 300 && !stop; ++i) {
            const int32_t id = mapper.addDecal(decal());
            mapper.removeDecal(id);
            vt->addDirtyRegions(&region, &region + 1);
            std::this_thread::yield();
        }
        mapper.addDecal(decal());
    });
    for (int frame = 0; frame < 30; ++frame) {
        engine().updateActivePages(&seen, 1);
        engine().updateDirtyPages();
        engine().updatePages(nullptr);
        engine().endFrame();
    }
    stop = true;
    client.join();
    vt->addDirtyRegions(&region, &region + 1);
    engine().updateDirtyPages();
    engine().updateActivePages(&seen, 1);
    engine().updatePages(nullptr);
    const int64_t slot = engine().findOrCreatePage({uint16_t(page[0]), uint16_t(page[1]), 0, uint8_t(vt->getId())}).slot;
    ASSERT_GE(slot, 0);
    const std::vector<uint32_t> texels = slotTexels(slot);
    // Inside the square the decal, round it the two grounds.
    const std::array<uint8_t, 4> green = bytesOf(kDecal);
    std::map<uint32_t, int> outside;
    for (int32_t y = kBorder; y < kPage - kBorder; ++y)
        for (int32_t x = kBorder; x < kPage - kBorder; ++x) {
            const float u = float(x - kBorder) + 0.5f, v = float(y - kBorder) + 0.5f;
            const float lo = 0.25f * float(kPage - 2 * kBorder), hi = 0.75f * float(kPage - 2 * kBorder);
            const uint32_t t = texels[size_t(y * kPage + x)];
            const std::array<uint8_t, 4> got{uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), uint8_t(t >> 24)};
            if (u > lo + 1 && u < hi - 1 && v > lo + 1 && v < hi - 1)
                ASSERT_EQ(got, green) << x << ", " << y;
            else if (u < lo - 1 || u > hi + 1 || v < lo - 1 || v > hi + 1)
                ++outside[t];
        }
    EXPECT_EQ(outside.size(), 2u) << "both grounds round the decal, and nothing else";
}

// With every virtual texture the engine allows already taken, the renderer
// refuses the planet's: the planet is built and drawn without one, its
// meshes with the biomes' own materials and no page mapper.
TEST_F(PlanetPages, APlanetPastTheVirtualTextureLimitIsBuiltWithoutOne)
{
    std::vector<ky::Ref<vorl::ren::VirtualTexture>> others;
    for (int i = 0; i < Engine::kMaxTextures; ++i) {
        others.push_back(engine().createVirtualTexture(kPage, kPage, 1));
        ASSERT_TRUE(others.back());
    }
    buildPlanet();
    EXPECT_FALSE(atlas->texture);
    EXPECT_FALSE(builder->pageMapper);
    EXPECT_EQ(linesWith("Too many virtual textures allocated"), 1);
    size_t triangles = 0;
    for (const auto& result : builder->csg->resultBrushes) {
        vorl::ManifoldGeometry merged(0);
        result->assemble(merged);
        for (const vorl::ManifoldTriangle& t : merged.triangles) {
            if (t.material) {
                ++triangles;
                ASSERT_EQ(t.material->shaderName(), "vt_page_solid");
            }
        }
    }
    EXPECT_GT(triangles, 0u);
    EXPECT_FALSE(builder->terrainMeshes.meshes.empty());
}

}  // namespace

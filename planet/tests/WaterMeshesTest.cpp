// The water surface meshes: the depth byte, which quads get water, the water
// vertices, and a second call replacing the first.
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ky/Json.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetSurface.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "planet/tests/PlanetTestContent.h"
#include "vorl/tests/SpecTestUtil.h"

namespace {

using Chunks = std::vector<std::unique_ptr<vorl::ManifoldGeometry>>;

TEST(WaterDepthByteTest, GrowsBelowTheShoreAndSaturates)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float waterDistance;
        int expected;
    } cases[] = {
        {-64, 128},  // floor(127.5 + 0.5)
        {-128, 255}, {-500, 255}, {-inf, 255}, {10, 0}, {0, 0}, {inf, 0},
        {-1, 2},     // floor(1.99 + 0.5)
        {-0.5f, 1},  {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(int(waterDepthByte(c.waterDistance)), c.expected) << c.waterDistance;
}

struct WaterMeshesTest : spec_test::SpecFixture {
    WaterMeshesTest() { content.writeTo(*this); }

    std::unique_ptr<PlanetSurface> surface(bool withArchetype = true)
    {
        auto bp = std::make_shared<PlanetBP>();
        bp->readJson(ky::Json::parse(content.configJson(240, 24, 5)), *lib);  // N = 20, one chunk per face
        if (!withArchetype)
            bp->archetype = nullptr;
        auto s = std::make_unique<PlanetSurface>(bp);
        s->genSurface(240);
        for (Surfel& surfel : s->surfels)
            surfel.waterDistance = 50;  // dry land everywhere
        return s;
    }

    planet_test::PlanetTestContent content;
};

TEST_F(WaterMeshesTest, QuadsTouchingTheShoreGetWaterAtTheWaterRadius)
{
    std::unique_ptr<PlanetSurface> s = surface();
    ASSERT_TRUE(s->params->archetype) << log.all();
    // One corner at the shore: quads (2, 4, 6), (2, 3, 6), (2, 4, 5), (2, 3, 5) touch it.
    s->surfel(2, 4, 6).waterDistance = 0;
    // A deep surfel on face 5.
    s->surfel(5, 10, 10).waterDistance = -64;
    Chunks water;
    s->genWater(water, 0.1f);
    ASSERT_EQ(water.size(), 6u);
    const float waterRadius = 240.0f + 0.1f * 40.0f;  // height_range 40
    size_t total = 0;
    for (size_t i = 0; i < water.size(); ++i) {
        const vorl::ManifoldGeometry& g = *water[i];
        total += g.triangles.size();
        EXPECT_EQ(g.triangles.empty(), i != 2 && i != 5) << i;
        EXPECT_EQ(g.vertices.capacity(), g.vertices.size()) << "room for the wet quads only";
        EXPECT_EQ(g.triangles.capacity(), g.triangles.size());
        for (const vorl::ManifoldTriangle& t : g.triangles) {
            EXPECT_TRUE(t.material.isFrozen());
            EXPECT_EQ(t.material.get()->shaderName(), s->params->archetype->waterMaterial.get()->shaderName());
            EXPECT_EQ(t.tag, 0u);
            EXPECT_EQ(t.neighbour[0], -1);
        }
        for (const vorl::VertexP3N3G3B3C4T4& v : g.vertices) {
            EXPECT_NEAR(ky::length(v.position), waterRadius, 1e-3f);
            EXPECT_LT(ky::length(v.normal - v.position.normalized()), 1e-5f);
            EXPECT_EQ(v.colour[1] | v.colour[2] | v.colour[3], 0);
            EXPECT_EQ(v.texcoord0, (ky::Vec2<float>{0, 0}));
            EXPECT_EQ(v.texcoord1, (ky::Vec2<float>{0, 0}));
        }
    }
    EXPECT_EQ(total, 16u);  // four quads around each wet surfel, two triangles each

    // The depth byte rides in red: 128 at the deep surfel, 0 on the dry corners.
    int deep = 0, dry = 0;
    for (const vorl::VertexP3N3G3B3C4T4& v : water[5]->vertices) {
        if (ky::length(v.normal - s->surfel(5, 10, 10).direction) < 1e-6f) {
            EXPECT_EQ(v.colour[0], 128);
            ++deep;
        } else {
            EXPECT_EQ(v.colour[0], 0);
            ++dry;
        }
    }
    EXPECT_EQ(deep, 6);  // six of the 24 corners of its four quads
    EXPECT_EQ(dry, 18);

    // Once more: the same chunks, nothing of the first call left.
    Chunks again;
    s->genWater(again, 0.1f);
    s->genWater(again, 0.1f);
    ASSERT_EQ(again.size(), water.size());
    for (size_t i = 0; i < water.size(); ++i) {
        ASSERT_EQ(again[i]->vertices.size(), water[i]->vertices.size());
        for (size_t k = 0; k < water[i]->vertices.size(); ++k)
            ASSERT_EQ(again[i]->vertices[k].position, water[i]->vertices[k].position);
    }
}

TEST_F(WaterMeshesTest, DryPlanetsAndPlanetsWithoutAnArchetypeGetEmptyChunks)
{
    for (bool withArchetype : {true, false}) {
        std::unique_ptr<PlanetSurface> s = surface(withArchetype);
        if (!withArchetype)
            s->surfel(0, 3, 3).waterDistance = -10;  // wet, but there is no water material
        Chunks water;
        s->genWater(water, 0.1f);
        ASSERT_EQ(water.size(), 6u);
        for (const auto& g : water)
            EXPECT_TRUE(g->triangles.empty() && g->vertices.empty()) << withArchetype;
    }
}

}  // namespace

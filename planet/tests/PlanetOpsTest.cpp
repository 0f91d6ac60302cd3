// The shared planet generation operations: spec textures, random directions,
// cube-face frames, the nearest surfel, quad centres, and the snapping and
// placement matrix of placed brushes.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ky/Json.h"
#include "ky/Vec.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetOps.h"
#include "planet/PlanetSurface.h"
#include "planet/tests/CsgTestModels.h"
#include "planet/tests/TexturedSpecFixture.h"
#include "vorl/render/Texture.h"
#include "vorl/geometry/CubeSphereGrid.h"
#include "vorl/geometry/ManifoldGeometry.h"

namespace {

std::shared_ptr<PlanetBP> params(float radius, float plateSize)
{
    auto bp = std::make_shared<PlanetBP>();
    bp->radius = radius;
    bp->plate_size = plateSize;
    return bp;
}

struct OpsSurface : ::testing::Test {
    OpsSurface() { surface.genSurface(40.0f); }
    PlanetSurface surface{params(40, 4)};  // N = 20
};

TEST(PlanetOpsTest, RandomUnitDirectionIsUniformDrawsOnTheUnitSphere)
{
    // Seed 0 starts at state 1, whose first draw is 270369: u = 2 f - 1.
    ky::Random first(0);
    EXPECT_EQ(first.next(), 270369u);
    ky::Random random(0);
    ky::Vec3<float> d = randomUnitDirection(random);
    float u = 2.0f * (float(270369u & 0x7FFFFF) / float(1 << 23)) - 1.0f;
    EXPECT_NEAR(u, -0.9355f, 1e-4f);
    EXPECT_NEAR(ky::length(d), 1.0f, 1e-6f);

    // Over many draws: unit length, and every octant reached.
    int octants[8] = {};
    ky::Random many(12345);
    for (int i = 0; i < 4000; ++i) {
        ky::Vec3<float> v = randomUnitDirection(many);
        ASSERT_NEAR(ky::length(v), 1.0f, 2e-6f) << i;
        octants[(v.x > 0) + 2 * (v.y > 0) + 4 * (v.z > 0)]++;
    }
    for (int o : octants)
        EXPECT_GT(o, 350);
}

TEST(PlanetOpsTest, CubeFaceFramesAreRightHandedAndMatchTheGrid)
{
    struct Case {
        int32_t face;
        ky::Vec3<float> axis, right, inFace;
    } cases[] = {
        {0, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},   {1, {-1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
        {2, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},   {3, {0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
        {4, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}},   {5, {0, 0, -1}, {0, 1, 0}, {-1, 0, 0}},
        {8, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},  // taken modulo 6
    };
    for (const Case& c : cases) {
        CubeFaceFrame f = cubeFaceFrame(c.face);
        EXPECT_EQ(f.axis, c.axis) << c.face;
        EXPECT_EQ(f.right, c.right) << c.face;
        EXPECT_EQ(f.inFace, c.inFace) << c.face;
    }
}

TEST_F(OpsSurface, SurfelAtFindsTheFaceAndCellUnderADirection)
{
    const int32_t n = surface.resolution;
    const int32_t middle = int32_t(std::floor(0.5f * float(n) - 0.5f));
    struct Case {
        ky::Vec3<float> direction;
        int32_t face, x, y;
    } cases[] = {
        {{1, 0, 0}, 0, middle, middle},
        {{0, 0, -3}, 5, middle, middle},  // any length
        {{1, -1, -1}, 0, 0, 0},           // the corner of face 0's first surfel
        {{1, 1, 1}, 0, n - 1, n - 1},     // ties go to the lower face
        {{1, 1, 0}, 0, n - 1, middle},    // between faces 0 and 2
        {{0, 0, 0}, 0, 0, 0},             // no direction at all: a surfel, not a crash
    };
    for (const Case& c : cases) {
        const Surfel& s = surfelAt(surface, c.direction);
        EXPECT_EQ(s.face, c.face) << c.direction.x << ' ' << c.direction.y << ' ' << c.direction.z;
        EXPECT_EQ(s.x, c.x) << c.direction.x << ' ' << c.direction.y << ' ' << c.direction.z;
        EXPECT_EQ(s.y, c.y) << c.direction.x << ' ' << c.direction.y << ' ' << c.direction.z;
    }

    // Every surfel's own direction finds a surfel on the same face within a
    // cell of it (the grid is equal-angle, the lookup gnomonic).
    for (const Surfel& s : surface.surfels) {
        const Surfel& found = surfelAt(surface, s.direction);
        if (found.face != s.face)
            continue;  // a border copy: the lower face wins
        EXPECT_LE(std::abs(found.x - s.x), 1) << s.face << ' ' << s.x << ' ' << s.y;
        EXPECT_LE(std::abs(found.y - s.y), 1) << s.face << ' ' << s.x << ' ' << s.y;
    }
}

TEST_F(OpsSurface, QuadCentresAreTheMeanOfFourCornersAcrossFaceBorders)
{
    const int32_t n = surface.resolution;
    const Surfel& s = surface.surfel(3, 4, 7);
    ky::Vec3<float> mean = (s.position + surface.surfel(3, 5, 7).position + surface.surfel(3, 4, 8).position +
                            surface.surfel(3, 5, 8).position) *
                           0.25f;
    EXPECT_EQ(quadCentre(surface, s), mean);

    // Everywhere, borders and corners included, the centre lies within one
    // and a half plates of its surfel (a last column's quad is the next
    // face's first) and just under the sphere.
    for (const Surfel& t : surface.surfels) {
        ky::Vec3<float> c = quadCentre(surface, t);
        EXPECT_LT(ky::length(c - t.position), 6.0f) << t.face << ' ' << t.x << ' ' << t.y;
        EXPECT_LE(ky::length(c), 40.0f + 1e-3f);
        EXPECT_GT(ky::length(c), 39.5f);
    }
    // The last column's quad continues on the next face, one quad beyond the
    // shared edge.
    vorl::CubeSphereGrid grid{n};
    const Surfel& edge = surface.surfel(0, n - 1, 5);
    const Surfel& carried = surface.surfels[size_t(grid.cellIndex(0, n - 1, 5))];
    EXPECT_NE(carried.face, 0);
    EXPECT_LT(ky::length(edge.position - carried.position), 6.0f);
}

using SpecTextureTest = planet_test::TexturedSpecFixture;

TEST_F(SpecTextureTest, OnlyANonEmptyPathLoadsAndOnlyWithATextureFactory)
{
    writeTexture("/qv/tex.vexa");
    EXPECT_TRUE(loadSpecTexture(ky::Json("/qv/tex.vexa"), *textured));
    // Headless: even a good path gives none.
    EXPECT_FALSE(loadSpecTexture(ky::Json("/qv/tex.vexa"), *lib));

    ky::Json object = ky::Json::makeObject();
    const ky::Json notPaths[] = {ky::Json(), ky::Json(3.0), ky::Json(true), object, ky::Json::makeArray(1),
                                 ky::Json("")};
    for (const ky::Json& value : notPaths)
        EXPECT_FALSE(loadSpecTexture(value, *textured)) << value.toString("null");
    // A path that fails to load gives none; the spec reading goes on.
    EXPECT_FALSE(loadSpecTexture(ky::Json("/qv/missing.vexa"), *textured));
}

// A geometry with one triangle per step of `at`, each tagged `tag`.
void fill(vorl::ManifoldGeometry& g, const std::vector<float>& at, uint64_t tag)
{
    for (float x : at) {
        csg_test::addTriangle(g, {x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}, vorl::Material());
        g.triangles.back().tag = tag;
    }
    g.computeBounds();
}

TEST(PlanetOpsTest, AssigningAGeometryMakesAnUntaggedCopyOfIt)
{
    vorl::ManifoldGeometry chunk(uint32_t(1)), brush(uint32_t(2));
    fill(chunk, {10, 20}, 7);
    fill(brush, {-5, 0, 5, 9}, 3);
    brush.assign(chunk);
    ASSERT_EQ(brush.vertices.size(), chunk.vertices.size());
    ASSERT_EQ(brush.triangles.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(brush.triangles[i].tag, 0u);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(brush.triangles[i].index[k], chunk.triangles[i].index[k]);
    }
    EXPECT_EQ(brush.bounds, chunk.bounds);  // the old box is gone, not merged
    EXPECT_EQ(chunk.triangles[0].tag, 7u);  // the source is untouched

    chunk.assign(chunk);  // itself: nothing lost
    EXPECT_EQ(chunk.triangles.size(), 2u);
    EXPECT_EQ(chunk.triangles[1].tag, 0u);
}

// Snapping keeps the point's length and moves its latitude and longitude
// onto band centres (k + 1/2) of the spacings shortened to fill the arc; a
// spacing <= 0, one wider than the arc, and the latitude near a pole are
// left alone.
TEST(PlanetOpsSnapTest, SnapsLatitudeAndLongitudeOntoBandCentres)
{
    using V3 = ky::Vec3<float>;
    const float r = 100;
    const float pi = 3.1415927f;
    const float a = pi * r / std::floor(pi * r / 10);         // 10 shortened: 31 bands
    const float b = 2 * pi * r / std::floor(2 * pi * r / 20);  // 20 shortened: 31 bands
    auto latitude = [](const V3& p) { return std::asin(p.z / ky::length(p)); };
    auto longitude = [](const V3& p) { return std::atan2(p.y, p.x); };
    auto onBand = [r](float angle, float spacing) {
        const float k = angle * r / spacing - 0.5f;
        return std::fabs(k - std::round(k)) < 1e-3f;
    };
    struct Case {
        V3 p;
        float lat, lon;
        bool movesLatitude, movesLongitude;
    };
    const Case cases[] = {
        {{60, 40, 30}, 10, 20, true, true},
        {{-70, 20, -50}, 10, -1, true, false},
        {{10, -90, 5}, 0, 20, false, true},
        {{60, 40, 30}, 1000, 5000, false, false},  // wider than the arcs
        {{0.01f, 0.02f, 100}, 10, -1, false, false},  // at the pole
    };
    for (const Case& c : cases) {
        const V3 q = snapToLatitudeLongitude(c.p, r, c.lat, c.lon);
        ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
        EXPECT_NEAR(ky::length(q), ky::length(c.p), 1e-3f);
        if (c.movesLatitude)
            EXPECT_TRUE(onBand(latitude(q), a)) << latitude(q);
        else
            EXPECT_NEAR(latitude(q), latitude(c.p), 1e-5f);
        if (c.movesLongitude)
            EXPECT_TRUE(onBand(longitude(q), b)) << longitude(q);
        else
            EXPECT_NEAR(longitude(q), longitude(c.p), 1e-5f);
        // Moved by less than a band.
        EXPECT_LE(std::fabs(latitude(q) - latitude(c.p)), a / r + 1e-5f);
    }
}

// The placement matrix scales, spins about +Z, turns +Z onto the direction
// and moves to the point.
TEST(PlanetOpsSnapTest, ThePlacementMatrixStandsAModelOnItsPoint)
{
    using V3 = ky::Vec3<float>;
    const V3 dir = ky::normalize(V3{1, 2, 2});
    const V3 point = dir * 105.0f;
    const float heading = 0.7f;
    const ky::Mat4 m = placementMatrix(point, dir, {2, 3, 4}, heading);
    EXPECT_NEAR(ky::length(m.transformPoint({0, 0, 0}) - point), 0, 1e-4f);
    // Model +Z, scaled by 4, points along the direction.
    EXPECT_NEAR(ky::length(m.transformDir({0, 0, 1}) - dir * 4.0f), 0, 1e-4f);
    // Model +X and +Y, scaled, stay perpendicular to it, a quarter turn apart
    // and turned by the heading against the heading 0 placement.
    const V3 x = m.transformDir({1, 0, 0});
    const V3 y = m.transformDir({0, 1, 0});
    EXPECT_NEAR(ky::length(x), 2, 1e-4f);
    EXPECT_NEAR(ky::length(y), 3, 1e-4f);
    EXPECT_NEAR(ky::dot(x, dir), 0, 1e-4f);
    EXPECT_NEAR(ky::dot(x, y), 0, 1e-3f);
    const V3 x0 = placementMatrix(point, dir, {1, 1, 1}, 0).transformDir({1, 0, 0});
    EXPECT_NEAR(std::acos(std::clamp(ky::dot(x / 2.0f, x0), -1.0f, 1.0f)), heading, 1e-4f);
}

}  // namespace

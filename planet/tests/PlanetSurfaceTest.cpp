// PlanetSurface: the grid's size and layout, the placement on the sphere, the
// surfel tree and the two visits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "ky/Vec.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetSurface.h"
#include "vorl/geometry/CubeSphereGrid.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/tests/LogCapture.h"

namespace {

// Each call makes a new object, so no two surfaces built from it share their parameters. Fields
// other than these two keep whatever PlanetBP gives them by default.
std::shared_ptr<PlanetBP> params(float radius, float plateSize)
{
    auto bp = std::make_shared<PlanetBP>();
    bp->radius = radius;
    bp->plate_size = plateSize;
    return bp;
}

float distance(const ky::Vec3<float>& a, const ky::Vec3<float>& b) { return ky::length(a - b); }

TEST(PlanetSurfaceTest, GridSizeFromRadiusAndPlateSize)
{
    // The side n of a face's grid is the planet's diameter over the plate size, rounded up, and
    // the six faces hold n * n surfels each: radius 400 with plates of 4 gives 800 / 4 = 200 and 6
    // * 200 * 200 = 240000.
    struct Case {
        float radius, plateSize;
        int32_t n;
        size_t surfels;
    } cases[] = {
        {400, 4, 200, 240000},
        {10, 3, 7, 294},  // ceil(6.67)
        {2, 2, 2, 24},
        {300, 4, 150, 135000},
    };
    for (const Case& c : cases) {
        PlanetSurface surface(params(c.radius, c.plateSize));
        EXPECT_EQ(surface.resolution, c.n) << c.radius << ' ' << c.plateSize;
        EXPECT_EQ(surface.surfels.size(), c.surfels);
        EXPECT_EQ(surface.radius, c.radius);
        EXPECT_EQ(surface.plateSize, c.plateSize);
    }
    // Grids the validation refuses are refused here too, before any allocation.
    EXPECT_THROW(PlanetSurface(params(400, 0)), std::runtime_error);
    // Here the side would be ceil(2 / 4) = 1, a single surfel per face, while the table's smallest
    // accepted grid has 2.
    EXPECT_THROW(PlanetSurface(params(1, 4)), std::runtime_error);
    EXPECT_THROW(PlanetSurface(nullptr), std::runtime_error);
}

// The faces made on a driver's threads are the faces made one after another,
// bit for bit, whatever other fields held before.
TEST(PlanetSurfaceTest, FacesMadeOnADriverAreTheSerialFaces)
{
    vorl::AsyncParallelForDriver driver(3);
    for (float radius : {10.0f, 400.0f}) {
        PlanetSurface serial(params(radius, 3));
        PlanetSurface spread(params(radius, 3));
        // The serial surface is left as constructed. A slot that the threaded run failed to write
        // would keep its -1 and differ below.
        for (Surfel& s : spread.surfels)
            s.face = s.x = s.y = -1;
        serial.genSurface(radius);
        spread.genSurface(radius, &driver);
        ASSERT_EQ(spread.surfels.size(), serial.surfels.size());
        for (size_t i = 0; i < serial.surfels.size(); ++i) {
            const Surfel& a = serial.surfels[i];
            const Surfel& b = spread.surfels[i];
            ASSERT_TRUE(a.face == b.face && a.x == b.x && a.y == b.y) << radius << ' ' << i;
            // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would count as
            // different, and so would any rounding that depended on how the work was split.
            ASSERT_EQ(std::memcmp(&a.position, &b.position, sizeof a.position), 0) << radius << ' ' << i;
            ASSERT_EQ(std::memcmp(&a.direction, &b.direction, sizeof a.direction), 0) << radius << ' ' << i;
        }
    }
}

// GoogleTest constructs the fixture anew for each test, so a test may overwrite surfels freely.
// The member is initialised before the constructor's body runs, hence genSurface always finds the
// grid allocated.
struct PlacedSurface : ::testing::Test {
    PlacedSurface() { surface.genSurface(10.0f); }
    PlanetSurface surface{params(10, 3)};  // N = 7
};

TEST_F(PlacedSurface, EverySurfelKnowsItsSlotAndLiesOnTheSphere)
{
    const int32_t n = surface.resolution;
    for (int32_t face = 0; face < 6; ++face)
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x) {
                // x runs fastest, then y, then face. With n = 7, face 2, x 4, y 3 is at 4 + 7 * (3
                // + 7 * 2) = 123, and the last slot is 293.
                const Surfel& s = surface.surfels[size_t(x + n * (y + n * face))];
                ASSERT_EQ(s.face, face);
                ASSERT_EQ(s.x, x);
                ASSERT_EQ(s.y, y);
                EXPECT_NEAR(ky::length(s.direction), 1.0f, 1e-6f);
                EXPECT_NEAR(distance(s.position, s.direction * 10.0f), 0.0f, 1e-5f);
                // The outward axis dominates on its own face.
                ky::Vec3<float> axis = vorl::cubeFaceAxis(face, 1.0f);
                // The component along the face's axis is smallest at a cube corner, 1 / sqrt(3) or
                // about 0.577, so 0.5 leaves room for rounding but still fails a surfel placed on
                // the wrong face.
                EXPECT_GT(ky::dot(s.direction, axis), 0.5f);
            }
}

TEST_F(PlacedSurface, FaceCornersAndAxes)
{
    const int32_t last = surface.resolution - 1;
    // A unit vector towards a cube corner has components of this size, differing only in sign.
    const float k = 1.0f / std::sqrt(3.0f);
    struct Case {
        int32_t face, x, y;
        ky::Vec3<float> direction;
    } cases[] = {
        {0, 0, 0, {k, -k, -k}},  {0, last, last, {k, k, k}},  {0, last, 0, {k, k, -k}},  {0, 0, last, {k, -k, k}},
        {1, 0, 0, {-k, k, -k}},  {2, 0, 0, {-k, k, -k}},     {3, last, last, {k, -k, -k}}, {4, 0, last, {-k, k, k}},
        {5, last, 0, {-k, -k, -k}},
    };
    for (const Case& c : cases)
        EXPECT_LT(distance(surface.surfel(c.face, c.x, c.y).direction, c.direction), 1e-6f)
            << c.face << ' ' << c.x << ' ' << c.y;
    // The middle of face 2's row grows along +z in x and +x in y.
    const Surfel& mid = surface.surfel(2, 3, 3);
    // An odd side has a true middle: index 3 of 0 to 6 falls exactly on the face's axis. An even
    // side would have none.
    EXPECT_LT(distance(mid.direction, {0, 1, 0}), 1e-6f);
    EXPECT_GT(surface.surfel(2, 4, 3).position.z, mid.position.z);
    EXPECT_GT(surface.surfel(2, 3, 4).position.x, mid.position.x);
}

TEST_F(PlacedSurface, NeighbouringFacesShareTheirEdgeSurfels)
{
    // Face 0's last column and face 2's last row are one cube edge, from
    // (1, 1, -1) to (1, 1, 1), each face holding its own copies.
    const int32_t n = surface.resolution;
    // Both walks start at (1, 1, -1) and go along +z: k is the row on face 0 but the column on
    // face 2.
    for (int32_t k = 0; k < n; ++k) {
        const Surfel& a = surface.surfel(0, n - 1, k);
        const Surfel& b = surface.surfel(2, k, n - 1);
        EXPECT_LT(distance(a.position, b.position), 1e-5f) << k;
        EXPECT_NE(&a, &b);
    }
    // Equal angles along each row: neighbouring surfels of one row are evenly spaced.
    for (int32_t y : {0, 3})
        for (int32_t x = 1; x < n - 1; ++x)
            EXPECT_NEAR(distance(surface.surfel(4, x, y).position, surface.surfel(4, x - 1, y).position),
                        distance(surface.surfel(4, x + 1, y).position, surface.surfel(4, x, y).position), 1e-4f);
}

TEST_F(PlacedSurface, SurfelTreeHoldsEveryPlacedSurfelButNotNaNPositions)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One NaN component is enough to keep a surfel out of the tree; the next line covers all
    // three.
    surface.surfel(1, 2, 2).position.y = nan;
    surface.surfel(5, 0, 6).position = {nan, nan, nan};
    surface.updateBVH();
    // The tree has one node per surfel held, with no extra inner nodes: 294 - 2 = 292.
    EXPECT_EQ(surface.surfelTree.nodes.size(), surface.surfels.size() - 2);

    std::vector<bool> seen(surface.surfels.size(), false);
    for (const vorl::BVHTree::Node& node : surface.surfelTree.nodes)
        seen[node.primitive] = true;
    EXPECT_FALSE(seen[size_t(surface.surfelIndex(1, 2, 2))]);
    EXPECT_FALSE(seen[size_t(surface.surfelIndex(5, 0, 6))]);

    // A box query around a surfel finds it by its index.
    const Surfel& s = surface.surfel(3, 4, 1);
    std::vector<uint64_t> found;
    surface.surfelTree.queryBox({s.position - ky::Vec3<float>{0.01f, 0.01f, 0.01f},
                                 s.position + ky::Vec3<float>{0.01f, 0.01f, 0.01f}},
                                found);
    // Exactly one hit relies on column 4, row 1 lying off the face's border. A surfel on a cube
    // edge has a copy at the same place on the neighbouring face, and the box would find both.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], uint64_t(surface.surfelIndex(3, 4, 1)));
}

TEST_F(PlacedSurface, LayerMaskVisitGoesLargestFirstWithOneGenerator)
{
    // The keys are kept apart because the visit below changes a surfel's mask. Five values over
    // 294 surfels make many ties, whose order is left open.
    std::vector<float> keys(surface.surfels.size());
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = surface.surfels[i].layerMask = float(i % 5) * 0.25f;
    keys[7] = surface.surfels[7].layerMask = std::numeric_limits<float>::quiet_NaN();

    std::vector<size_t> order;
    std::vector<uint32_t> draws;
    surface.visitByLayerMask(3, [&](PlanetSurface& s, Surfel& surfel, ky::Random& random) {
        EXPECT_EQ(&s, &surface);
        // The offset is a valid index only because the visitor receives the surface's own element
        // and not a copy.
        order.push_back(size_t(&surfel - surface.surfels.data()));
        draws.push_back(random.next());
        surface.surfels[0].layerMask = 5.0f;  // the order is fixed before the first call
    });
    ASSERT_EQ(order.size(), surface.surfels.size());
    EXPECT_EQ(order.back(), 7u);  // NaN last
    // Stops before the last entry: a comparison with NaN is false, so including it would fail the
    // assertion.
    for (size_t i = 1; i + 1 < order.size(); ++i)
        ASSERT_LE(keys[order[i]], keys[order[i - 1]]) << i;
    // No repeats, together with the size checked above, means that no surfel was left out.
    std::vector<size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "each surfel once";
    // A second generator with the same seed must reproduce the draws in visiting order, which
    // fails if the visit reseeds for each surfel or draws numbers itself in between.
    ky::Random expected(3);
    for (uint32_t d : draws)
        ASSERT_EQ(d, expected.next());
}

TEST_F(PlacedSurface, FeatureVisitGoesFaceThenColumnThenRowAndLogsTheCount)
{
    vorl::test::LogCapture log;
    // With no features the callback must not run at all, yet the count is still logged.
    surface.forEachFeature([](const FeatureInstance&) { ADD_FAILURE(); });
    EXPECT_TRUE(log.contains("0 features generated."));

    // Tags in the transforms say which surfel and instance each one is.
    auto add = [&](int32_t face, int32_t x, int32_t y, float tag) {
        FeatureInstance f;
        f.transform.m[12] = tag;
        surface.surfel(face, x, y).features.push_back(f);
    };
    // Added out of visiting order, so insertion order cannot pass. On face 0, column 0 row 6 comes
    // before column 1 row 0, and the two features of one surfel keep the order they were added in.
    add(2, 0, 5, 4);
    add(0, 1, 0, 2);
    add(0, 0, 6, 1);
    add(0, 1, 0, 3);
    std::vector<float> seen;
    // Drops the first visit's lines, so the last check reads only what the second visit logs.
    log.lines.clear();
    surface.forEachFeature([&](const FeatureInstance& f) { seen.push_back(f.transform.m[12]); });
    EXPECT_EQ(seen, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_TRUE(log.contains("4 features generated."));
}

}  // namespace

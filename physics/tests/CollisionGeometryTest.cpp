// Collision meshes and the planet's collision geometry: segment, ray, blocked,
// any-hit and nearest-point queries, surface tracking, structure instances
// added while other threads query (one query at a time or in held runs), and
// the narrow phase's two contact tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ky/Random.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/ContactTests.h"
#include "physics/tests/TestPlanet.h"

namespace {

using V3 = ky::Vec3<float>;

ky::Ref<CollisionGeometry> geometryOf(std::initializer_list<ky::Ref<CollisionMesh>> meshes)
{
    ky::Ref<CollisionGeometry> g(new CollisionGeometry);
    for (const auto& m : meshes)
        g->addMesh(m);
    return g;
}

TEST(CollisionGeometry, SegmentsHitFrontFacesOnlyAndReportTheDistance)
{
    auto g = geometryOf({testplanet::square(10)});
    SegmentHitResult down = g->segmentHitTest({{1, 1, 2}, {1, 1, -6}}, 1, true, true);
    ASSERT_NE(down.mesh, nullptr);
    EXPECT_FLOAT_EQ(down.distance, 2) << "fraction 0.25 of a segment of length 8";
    EXPECT_NEAR(down.point.z, 0, 1e-6);
    EXPECT_EQ(g->segmentHitTest({{1, 1, -6}, {1, 1, 2}}, 1, true, true).mesh, nullptr) << "from the back side";
    SegmentHitResult miss = g->segmentHitTest({{20, 20, 2}, {20, 20, -2}}, 1, false, false);
    EXPECT_EQ(miss.mesh, nullptr);
    EXPECT_TRUE(std::isinf(miss.distance));

    auto planet = geometryOf({testplanet::sphere(100)});
    SegmentHitResult s = planet->segmentHitTest({{0, 0, 300}, {0, 0, 0}}, 1, true, false);
    ASSERT_NE(s.mesh, nullptr);
    EXPECT_NEAR(s.distance, 200, 0.5);
    EXPECT_EQ(planet->segmentHitTest({{0, 0, 0}, {0, 0, 300}}, 1, true, false).mesh, nullptr);
}

TEST(CollisionGeometry, MeshFiltersOnLayersAndFlags)
{
    struct Case {
        int32_t layers;
        bool flagA, flagC;
        int32_t mask;
        bool requireC, requireA, hit;
    };
    const Case cases[] = {
        {1, true, true, 1, true, true, true},     {2, true, true, 1, false, false, false},
        {1, true, false, 1, true, false, false},  {1, true, false, 1, false, false, true},
        {1, false, true, 1, true, true, false},   {1, false, true, 1, true, false, true},
        {4, false, true, 5, true, false, true},
    };
    for (const Case& c : cases) {
        auto g = geometryOf({testplanet::square(10, 0, 0, c.layers, c.flagA, c.flagC)});
        bool seg = g->segmentHitTest({{0.5f, 0.5f, 1}, {0.5f, 0.5f, -1}}, c.mask, c.requireC, c.requireA).mesh;
        bool ray = g->rayHitTest(ky::Ray{{0.5f, 0.5f, 1}, {0, 0, -1}, 0}, c.mask, c.requireC, c.requireA).mesh;
        EXPECT_EQ(seg, c.hit) << "layers " << c.layers << " A " << c.flagA << " C " << c.flagC;
        EXPECT_EQ(ray, c.hit) << "layers " << c.layers << " A " << c.flagA << " C " << c.flagC;
    }
    auto g = geometryOf({testplanet::square(10)});
    EXPECT_EQ(g->rayHitTest(ky::Ray{{0, 0, 1}, {0, 0, -1}, 0}, 0, false, false).mesh, nullptr) << "empty mask";
}

TEST(CollisionGeometry, EqualHitsGoToTheFirstMetAndTheNearestWins)
{
    // Two copies of one triangle: the same fraction on both, and the one met
    // first in the tree's pre-order (the root's own) is reported.
    ky::Ref<CollisionMesh> twice(new CollisionMesh(0, 1, true, true, false));
    twice->addTriangle({-5, -5, 0}, {5, -5, 0}, {0, 5, 0});
    twice->addTriangle({-5, -5, 0}, {5, -5, 0}, {0, 5, 0});
    twice->buildTree();
    auto g = geometryOf({twice});
    const CollisionTriangle* t = g->segmentHitTest({{0, 0, 1}, {0, 0, -1}}, 1, false, false).triangle;
    EXPECT_EQ(t, &twice->mTriangles[twice->mTree.nodes[0].primitive]);
    auto lower = testplanet::square(10, -1, 9), upper = testplanet::square(10, 3, 10);
    auto h = geometryOf({lower, upper});
    EXPECT_EQ(h->segmentHitTest({{1, 1, 5}, {1, 1, -5}}, 1, false, false).mesh, upper.get());
    RayHitResult r = h->rayHitTest(ky::Ray{{1, 1, 5}, {0, 0, -1}, 0}, 1, false, false);
    EXPECT_EQ(r.mesh, upper.get());
    EXPECT_FLOAT_EQ(r.distance, 2);
    EXPECT_FLOAT_EQ(r.point.z, 3);
}

// Overlapping bumpy patches of land, sea floor and water surface at mixed
// heights, some with flag C, many enough that the mesh tree has subtrees of
// every mix of layers. The same queries answered by testing every triangle of
// every mesh: the walks, which skip the subtrees without a mesh of the asked
// layers and the boxes a segment misses, must find the same nearest hits.
struct Patches {
    explicit Patches(uint32_t seed) : rng(seed)
    {
        const int32_t kinds[3] = {WL_LandHorizontal, WL_Seafloor, WL_WaterSurface};
        geometry = new CollisionGeometry;
        for (int32_t id = 0; id < 40; ++id) {
            const float x0 = uniform(-30, 20), y0 = uniform(-30, 20), base = uniform(-2, 4), cell = uniform(1, 3);
            ky::Ref<CollisionMesh> m(
                new CollisionMesh(id, kinds[rng.next() % 3], rng.next() % 2 == 0, rng.next() % 3 != 0, false));
            V3 p[5][5];
            for (int i = 0; i < 5; ++i)
                for (int j = 0; j < 5; ++j)
                    p[i][j] = {x0 + float(i) * cell, y0 + float(j) * cell, base + uniform(-0.5f, 0.5f)};
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) {
                    m->addTriangle(p[i][j], p[i + 1][j], p[i + 1][j + 1]);
                    m->addTriangle(p[i][j], p[i + 1][j + 1], p[i][j + 1]);
                }
            m->buildTree();
            geometry->addMesh(m);
            meshes.push_back(m);
        }
    }

    float uniform(float lo, float hi) { return lo + (hi - lo) * rng.uniform(); }

    // Casts down through the patches, steep or slanting, some of them
    // ending short of the ground, and one in eight upward.
    CollisionSegment randomSegment()
    {
        const V3 start{uniform(-28, 28), uniform(-28, 28), uniform(2, 8)};
        const V3 end = start + V3{uniform(-5, 5), uniform(-5, 5), -uniform(2, 12)};
        if (rng.next() % 8 == 0)
            return {end, start};
        return {start, end};
    }

    bool passes(const CollisionMesh& m, int32_t mask, bool requireC, bool requireA) const
    {
        return (m.mLayers & mask) != 0 && (m.mFlagC || !requireC) && (m.mFlagA || !requireA);
    }

    ky::Random rng;
    ky::Ref<CollisionGeometry> geometry;
    std::vector<ky::Ref<CollisionMesh>> meshes;  // in the geometry, in its order
};

TEST(CollisionGeometry, TreeWalksFindWhatTestingEveryTriangleFinds)
{
    Patches w(5);
    const int32_t kMasks[] = {WL_LandHorizontal, WL_Seafloor, WL_WaterSurface, WL_LandHorizontal | WL_Seafloor,
                              WL_Seafloor | WL_WaterSurface, WL_AnyLayer, WL_Structure};
    auto checkAll = [&](const char* phase) {
        int segmentHits = 0, blocked = 0, rayHits = 0, nearest = 0;
        for (int n = 0; n < 1500; ++n) {
            const CollisionSegment s = w.randomSegment();
            const int32_t mask = kMasks[w.rng.next() % std::size(kMasks)];
            const bool requireC = w.rng.next() % 2 == 0, requireA = w.rng.next() % 3 == 0;
            const int32_t excluded = int32_t(w.rng.next() % 48);  // beyond 39: none
            const V3 d = s.end - s.start;

            float bestFraction = 2;
            bool anyHit = false;  // on any mesh of the mask, whatever its flags
            float bestRay = std::numeric_limits<float>::infinity();
            bool anyBlocked = false;
            const ky::Ray ray{s.start, d.normalized(), 0};
            const ky::AABB box{s.start - V3{2, 2, 2}, s.start + V3{2, 2, 2}};
            float bestDistSq = std::numeric_limits<float>::infinity();
            for (const ky::Ref<CollisionMesh>& m : w.meshes) {
                for (const CollisionTriangle& t : m->mTriangles) {
                    float f;
                    if (w.passes(*m, mask, requireC, requireA) &&
                        vorl::segmentHitsTriangle(s.start, s.end, t.a, t.b, t.c, &f))
                        bestFraction = std::min(bestFraction, f);
                    if ((m->mLayers & mask) != 0 && vorl::segmentHitsTriangle(s.start, s.end, t.a, t.b, t.c, &f))
                        anyHit = true;
                    if ((m->mLayers & mask) != 0 && m->mId != excluded && ky::dot(t.normal, d) <= -0.0001f &&
                        vorl::segmentHitsTriangle(s.start, s.end, t.a, t.b, t.c))
                        anyBlocked = true;
                    vorl::TriangleHit hit;
                    if (w.passes(*m, mask, requireC, requireA) && ky::dot(t.normal, ray.direction) <= -0.0001f &&
                        vorl::rayIntersectsTriangle(ray, t.a, t.b, t.c, hit))
                        bestRay = std::min(bestRay, hit.t);
                    if (w.passes(*m, mask, requireC, false) && box.overlaps(t.bounds())) {
                        V3 q;
                        vorl::closestPointOnTriangle(q, s.start, t.a, t.b, t.c);
                        bestDistSq = std::min(bestDistSq, ky::lengthSquared(q - s.start));
                    }
                }
            }
            const std::string what = std::string(phase) + " query " + std::to_string(n) + " mask " +
                                     std::to_string(mask);

            const SegmentHitResult hit = w.geometry->segmentHitTest(s, mask, requireC, requireA);
            ASSERT_EQ(hit.mesh != nullptr, bestFraction < 2) << what;
            if (hit.mesh) {
                ++segmentHits;
                EXPECT_EQ(hit.distance, ky::length(d) * bestFraction) << what;
                float f;
                ASSERT_TRUE(vorl::segmentHitsTriangle(s.start, s.end, hit.triangle->a, hit.triangle->b,
                                                      hit.triangle->c, &f))
                    << what;
                EXPECT_EQ(f, bestFraction) << what;
            }

            EXPECT_EQ(w.geometry->segmentHitsAny(s, mask), anyHit) << what;
            EXPECT_EQ(w.geometry->segmentBlocked(s, mask, excluded), anyBlocked) << what;
            blocked += anyBlocked;

            const RayHitResult r = w.geometry->rayHitTest(ray, mask, requireC, requireA);
            ASSERT_EQ(r.mesh != nullptr, bestRay < std::numeric_limits<float>::infinity()) << what;
            if (r.mesh) {
                ++rayHits;
                EXPECT_EQ(r.distance, bestRay) << what;
            }

            const SurfacePointResult p = w.geometry->nearestSurfacePoint(s.start, box, mask, requireC, 0);
            ASSERT_EQ(p.mesh != nullptr, bestDistSq < std::numeric_limits<float>::infinity()) << what;
            if (p.mesh) {
                ++nearest;
                EXPECT_EQ(ky::lengthSquared(p.point - s.start), bestDistSq) << what;
            }
        }
        // The fixture must give each query hits to find.
        EXPECT_GT(segmentHits, 100) << phase;
        EXPECT_GT(blocked, 100) << phase;
        EXPECT_GT(rayHits, 100) << phase;
        EXPECT_GT(nearest, 100) << phase;
    };
    checkAll("built");
    // Removing meshes rebuilds the tree and its summary of layers.
    for (int i = 0; i < 40; i += 3) {
        ASSERT_TRUE(w.geometry->removeMesh(w.meshes[size_t(i)].get()));
        w.meshes[size_t(i)] = ky::Ref<CollisionMesh>();
    }
    std::erase_if(w.meshes, [](const ky::Ref<CollisionMesh>& m) { return !m; });
    checkAll("after removals");
}

// A bumpy sheet far from the origin, where rounding is coarse, laced with
// slivers, needles and triangles of no area, under which the nearest-point
// walks pass over the subtrees too far to hold the answer.
ky::Ref<CollisionMesh> roughSheet(ky::Random& rng, const V3& origin, int32_t id)
{
    ky::Ref<CollisionMesh> m(new CollisionMesh(id, WL_LandHorizontal, true, true, false));
    constexpr int kCells = 24;
    V3 p[kCells + 1][kCells + 1];
    for (int i = 0; i <= kCells; ++i)
        for (int j = 0; j <= kCells; ++j)
            p[i][j] = origin + V3{float(i) * 2.5f, float(j) * 2.5f, 3 * rng.uniform() - 1.5f};
    for (int i = 0; i < kCells; ++i)
        for (int j = 0; j < kCells; ++j) {
            const V3 &a = p[i][j], &b = p[i + 1][j], &c = p[i + 1][j + 1], &d = p[i][j + 1];
            m->addTriangle(a, b, c);
            m->addTriangle(a, c, d);
            switch ((i * 7 + j * 3) % 5) {
            case 0:  // no area: the edge's midpoint
                m->addTriangle(a, c, a + (c - a) * 0.5f);
                break;
            case 1:  // a sliver standing a hair off its edge
                m->addTriangle(b, d, b + (d - b) * 0.5f + V3{0, 0, 1e-4f});
                break;
            case 2:  // a needle
                m->addTriangle(a, a + V3{1e-3f, 0, 0}, c);
                break;
            default:
                break;
            }
        }
    m->buildTree();
    return m;
}

// The walk every triangle of the box sees, in the tree's pre-order, the
// first strictly nearest winning: what the walks that pass over subtrees
// must still give, bit for bit.
struct NearestPoint {
    const CollisionTriangle* triangle = nullptr;
    V3 point{};
    float distSq = std::numeric_limits<float>::infinity();
};

NearestPoint nearestInPreOrder(const CollisionMesh& mesh, const V3& p, const ky::AABB& box)
{
    NearestPoint best;
    auto visit = [&](auto& self, int32_t n) -> void {
        const vorl::BVHTree::Node& node = mesh.mTree.nodes[size_t(n)];
        const int c = box.classifyAgainstNode(node.box, node.primitiveBox);
        if (c == 0)
            return;
        if (c == 1) {
            const CollisionTriangle& t = mesh.mTriangles[node.primitive];
            V3 q;
            vorl::closestPointOnTriangle(q, p, t.a, t.b, t.c);
            const float d = ky::lengthSquared(q - p);
            if (d < best.distSq)
                best = {&t, q, d};
        }
        if (node.left != 0)
            self(self, node.left);
        if (node.right != 0)
            self(self, node.right);
    };
    if (!mesh.mTree.nodes.empty())
        visit(visit, 0);
    return best;
}

TEST(CollisionGeometry, NearestPointsFarFromTheOriginMatchTheWalkOverEveryBoxedTriangle)
{
    ky::Random rng(11);
    for (const V3 origin : {V3{0, 0, 0}, V3{700, -900, 600}, V3{-40, 30, 1290}}) {
        const ky::Ref<CollisionMesh> sheet = roughSheet(rng, origin, 0);
        const ky::Ref<CollisionMesh> above = roughSheet(rng, origin + V3{20, 20, 6}, 1);
        auto g = geometryOf({sheet, above});
        int found = 0;
        for (int n = 0; n < 400; ++n) {
            const V3 p = origin + V3{70 * rng.uniform() - 5, 70 * rng.uniform() - 5, 40 * rng.uniform() - 10};
            const float half = 2 + 60 * rng.uniform();
            const ky::AABB box{p - V3{half, half, half}, p + V3{half, half, half}};
            const std::string what = "query " + std::to_string(n) + " at " + std::to_string(origin.z);

            // Both meshes: the nearer wins, the first listed on a tie.
            const NearestPoint a = nearestInPreOrder(*sheet, p, box), b = nearestInPreOrder(*above, p, box);
            const NearestPoint& want = b.distSq < a.distSq ? b : a;
            const SurfacePointResult got = g->nearestSurfacePoint(p, box, WL_LandHorizontal, true, 0);
            ASSERT_EQ(got.triangle, want.triangle) << what;
            if (!want.triangle)
                continue;
            ++found;
            EXPECT_EQ(std::memcmp(&got.point, &want.point, sizeof(V3)), 0) << what;

            // Tracking from far above, where the short segment meets
            // nothing: the nearest point of the last mesh in ten radii.
            const float radius = half / 10;
            ky::Ref<CollisionMesh> last = sheet;
            const CollisionTriangle* lastTriangle = nullptr;
            V3 tracked = p + V3{0, 0, 40};
            const ky::AABB reach{tracked - V3{half, half, half}, tracked + V3{half, half, half}};
            const NearestPoint onSheet = nearestInPreOrder(*sheet, tracked, reach);
            const bool hit = g->rayHitTest(tracked, last, lastTriangle,
                                           {tracked + V3{0, 0, 2 * radius}, tracked - V3{0, 0, 2 * radius}},
                                           {0, 0, 1}, radius, WL_LandHorizontal, true);
            if (onSheet.triangle) {
                ASSERT_TRUE(hit) << what;
                EXPECT_EQ(lastTriangle, onSheet.triangle) << what;
                EXPECT_EQ(std::memcmp(&tracked, &onSheet.point, sizeof(V3)), 0) << what;
            }
        }
        EXPECT_GT(found, 100) << "the fixture must give the queries points to find";
    }
}

TEST(CollisionGeometry, BlockedSegmentsSkipTheExcludedMeshAndBackFaces)
{
    auto wall = testplanet::square(10, 0, 5);
    auto g = geometryOf({wall});
    EXPECT_TRUE(g->segmentBlocked({{0, 0, 3}, {0, 0, -3}}, 1, -1));
    EXPECT_FALSE(g->segmentBlocked({{0, 0, 3}, {0, 0, -3}}, 1, 5)) << "the shooter's own mesh";
    EXPECT_FALSE(g->segmentBlocked({{0, 0, -3}, {0, 0, 3}}, 1, -1)) << "facing away from the start";
    EXPECT_FALSE(g->segmentBlocked({{0, 0, 3}, {0, 0, -3}}, 2, -1));
    EXPECT_FALSE(ky::Ref<CollisionGeometry>(new CollisionGeometry)->segmentBlocked({{0, 0, 3}, {0, 0, -3}}, -1, -1));
}

TEST(CollisionGeometry, StructureInstancesAreSeenByTheNextQuery)
{
    auto g = geometryOf({testplanet::square(50)});
    auto roof = testplanet::roofTemplate(2, 5);
    EXPECT_EQ(roof->mId, -1);
    EXPECT_TRUE(roof->mFlagC && !roof->mFlagA);
    EXPECT_TRUE(roof->mTree.nodes.empty()) << "templates are only copied";
    CollisionSegment down{{10, 0, 20}, {10, 0, -1}};
    EXPECT_EQ(g->segmentHitTest(down, -1, false, false).mesh->mLayers, 1);

    ky::Quat<float> quarter = ky::Quat<float>::fromAxisAngle({0, 0, 1}, 1.5707964f);
    auto a = g->addMeshInstance(*roof, {10, 0, 0}, quarter);
    auto b = g->addMeshInstance(*roof, {-10, 0, 0}, {});
    EXPECT_EQ(a->mId, 0);
    EXPECT_EQ(b->mId, 1);
    EXPECT_EQ(a->mLayers, 4);
    EXPECT_NEAR(a->mBounds.max.z, 5, 1e-6);
    SegmentHitResult hit = g->segmentHitTest(down, -1, false, false);
    EXPECT_EQ(hit.mesh, a.get());
    EXPECT_NEAR(hit.point.z, 5, 1e-5);
    EXPECT_NEAR(hit.triangle->normal.z, 1, 1e-6) << "normals turn with the structure";
    EXPECT_EQ(g->segmentHitTest(down, 1, false, false).mesh->mLayers, 1) << "ground only";
    EXPECT_NE(a->findTriangleInBox({{9, -1, 4}, {11, 1, 6}}), nullptr);
    EXPECT_EQ(a->findTriangleInBox({{9, -1, 6}, {11, 1, 7}}), nullptr);
}

TEST(CollisionGeometry, ProbeSurfaceFollowsThePlanet)
{
    auto g = geometryOf({testplanet::sphere(100)});
    ky::Ref<CollisionMesh> mesh;
    const CollisionTriangle* tri = nullptr;
    V3 p{0, 60, 79};  // |p| about 99.0
    V3 up = p.normalized();
    ASSERT_TRUE(g->probeSurface(p, mesh, tri, up, 5, 1, true));
    EXPECT_NE(mesh.get(), nullptr);
    ASSERT_NE(tri, nullptr);
    EXPECT_NEAR(ky::length(p), 100, 0.2);
    // Far above the old segment: found again through the last mesh.
    V3 q = p * 1.3f;
    ASSERT_TRUE(g->probeSurface(q, mesh, tri, up, 5, 1, true));
    EXPECT_NEAR(ky::length(q), 100, 0.2);
}

TEST(CollisionGeometry, TrackingReportsNothingNewWhenOnlyItsOwnTriangleIsHit)
{
    auto g = geometryOf({testplanet::square(10)});
    const CollisionTriangle* tri = g->segmentHitTest({{1, -1, 1}, {1, -1, -1}}, 1, false, false).triangle;
    ASSERT_NE(tri, nullptr);
    ky::Ref<CollisionMesh> none;
    V3 p{1, -1, 50};
    const CollisionTriangle* last = tri;
    EXPECT_FALSE(g->rayHitTest(p, none, last, {{1, -1, 51}, {1, -1, 49}}, {0, 0, 1}, 1, 1, false));
    EXPECT_EQ(p, (V3{1, -1, 50}));
    const CollisionTriangle* other = nullptr;
    EXPECT_TRUE(g->rayHitTest(p, none, other, {{1, -1, 51}, {1, -1, 49}}, {0, 0, 1}, 1, 1, false));
    EXPECT_EQ(other, tri);
    EXPECT_FLOAT_EQ(p.z, 0);
}

TEST(CollisionGeometry, NearestSurfacePointIsPushedOut)
{
    auto g = geometryOf({testplanet::square(10)});
    SurfacePointResult r = g->nearestSurfacePoint({2, 3, 1}, {{0, 0, -2}, {4, 4, 2}}, 1, true, 0.5f);
    ASSERT_NE(r.mesh, nullptr);
    EXPECT_NEAR(r.point.z, -0.5f, 1e-6) << "away from the query point";
    EXPECT_EQ(g->nearestSurfacePoint({2, 3, 1}, {{0, 0, 1}, {4, 4, 2}}, 1, true, 0).mesh, nullptr);
}

// Placements append structures while queries walk the list and the tree:
// run under ThreadSanitizer as part of the physics label.
// Readers query one at a time or in runs under a ReadScope (each run sees
// one list and one tree); the placements wait for the runs.
class ScopedOrNot : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Readers, ScopedOrNot, ::testing::Values(false, true));

TEST_P(ScopedOrNot, StructuresArePlacedWhileOtherThreadsQuery)
{
    const bool scoped = GetParam();
    auto g = geometryOf({testplanet::sphere(100, 12, 24)});
    auto roof = testplanet::roofTemplate(1, 1);
    std::atomic<bool> done{false};
    std::atomic<int> hits{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&, r] {
            ky::Ref<CollisionMesh> mesh;
            const CollisionTriangle* tri = nullptr;
            do {
                std::optional<CollisionGeometry::ReadScope> hold;
                if (scoped)
                    hold.emplace(g.get());
                const size_t meshes = g->meshCount();
                for (int k = 0; k < (scoped ? 8 : 1); ++k) {
                    V3 p{float(r), 20, 120};
                    if (g->segmentHitTest({{0, 0, 200}, {0, 0, 0}}, -1, false, false).mesh)
                        hits.fetch_add(1);
                    g->probeSurface(p, mesh, tri, p.normalized(), 5, -1, false);
                    g->segmentBlocked({{0, 0, 200}, {0, 0, 0}}, -1, -1);
                    if (scoped) {
                        EXPECT_EQ(g->meshCount(), meshes) << "no placement inside a run";
                    }
                }
                // Runs back to back would keep the placements out: the
                // lock lets readers in ahead of a waiting writer.
                hold.reset();
                if (scoped)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            } while (!done.load());
        });
    for (int i = 0; i < 200; ++i)
        g->addMeshInstance(*roof, {float(i % 20) * 3, float(i / 20) * 3, 101}, {});
    done.store(true);
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(g->meshCount(), 201u);
    EXPECT_EQ(g->mesh(200)->mId, 199);
    SegmentHitResult top = g->segmentHitTest({{0, 0, 200}, {0, 0, 0}}, -1, false, false);
    ASSERT_NE(top.mesh, nullptr);
    EXPECT_EQ(top.mesh->mLayers, 4) << "the structure on top of the pole";
    EXPECT_GE(hits.load(), 3) << "every reader queried at least once";
}

TEST(CollisionGeometry, AReadScopeSeesPlacementsMadeBeforeItAndRefusesItsOwn)
{
    auto g = geometryOf({testplanet::square(50)});
    auto roof = testplanet::roofTemplate(2, 5);
    g->addMeshInstance(*roof, {10, 0, 0}, {});
    {
        // The tree is built for the scope: the structure placed before it
        // is hit by the first query, which rebuilds nothing.
        CollisionGeometry::ReadScope hold(g.get());
        CollisionGeometry::ReadScope again(g.get());  // the same thread again: nothing more
        EXPECT_EQ(g->segmentHitTest({{10, 0, 20}, {10, 0, -1}}, -1, false, false).mesh->mLayers, 4);
        EXPECT_EQ(g->meshCount(), 2u);
        CollisionGeometry::ReadScope none(nullptr);
    }
    g->addMeshInstance(*roof, {-10, 0, 0}, {});
    EXPECT_EQ(g->meshCount(), 3u) << "the scope let go";
}

TEST(CollisionGeometryDeathTest, AChangeInsideTheThreadsOwnReadScopeIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto g = geometryOf({testplanet::square(50)});
    auto roof = testplanet::roofTemplate(2, 5);
    EXPECT_DEATH(
        {
            CollisionGeometry::ReadScope hold(g.get());
            g->addMeshInstance(*roof, {10, 0, 0}, {});
        },
        "inside a ReadScope");
}

TEST(ContactTests, SphereAgainstABoxColumn)
{
    ky::OBB box{{0, 0, 0}, {2, 3, 1}};
    auto inside = sphereObbContact({1.5f, 0, 0}, 1, box);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->normal, (V3{1, 0, 0})) << "x has 0.5 left, y 3";
    EXPECT_FLOAT_EQ(inside->depth, 1.5f);
    auto high = sphereObbContact({0, -2.5f, 50}, 1, box);
    ASSERT_TRUE(high) << "the column is unbounded along axis 2";
    EXPECT_EQ(high->normal, (V3{0, -1, 0}));
    auto side = sphereObbContact({3.5f, 0, 0}, 2, box);
    ASSERT_TRUE(side);
    EXPECT_FLOAT_EQ(side->depth, 0.5f);
    EXPECT_EQ(side->normal, (V3{1, 0, 0}));
    EXPECT_FALSE(sphereObbContact({3.5f, 0, 0}, 1, box));
}

TEST(ContactTests, BoxAgainstBox)
{
    ky::OBB a{{0, 0, 0}, {1, 1, 1}};
    auto same = obbContact(a, a);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->normal, (V3{1, 0, 0})) << "a face axis of the first box";
    EXPECT_FLOAT_EQ(same->depth, 2);
    ky::OBB b{{0, 1.5f, 0}, {1, 1, 1}};
    auto c = obbContact(a, b);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->normal, (V3{0, -1, 0})) << "from b towards a";
    EXPECT_FLOAT_EQ(c->depth, 0.5f);
    EXPECT_FALSE(obbContact(a, ky::OBB{{0, 2.5f, 0}, {1, 1, 1}}));
}

}  // namespace

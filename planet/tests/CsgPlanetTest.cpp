#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "CsgTestPlanet.h"
#include "ky/Random.h"
#include "planet/csg/BoxWalk.h"
#include "vorl/geometry/GeometricTests.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using csg_test::V3;

float rolling(const V3& d) { return 6.0f * std::sin(4 * d.x) * std::cos(3 * d.y) + 3.0f * d.z; }

// Small enough that each chunk's CSG tree builds quickly (also under the sanitizers):
// 6 chunks of 24² quads.
constexpr float kRadius = 100, kPlate = 8, kHeightRange = 10;

V3 randomDirection(ky::Random& r) {
    for (;;) {
        const V3 v{r.uniform() * 2 - 1, r.uniform() * 2 - 1, r.uniform() * 2 - 1};
        const float l = ky::length(v);
        if (l > 0.1f && l <= 1)
            return v / l;
    }
}

// Terrain chunks alone: every chunk keeps all its ground triangles, one
// result brush each, and the surface point along any direction is the
// terrain's at both qualities (the preview's result gets its triangle trees
// too, else every surface point would be the planet centre).
TEST(CsgPlanet, TerrainSurfacePointsAtEveryQuality) {
    csg_test::TestPlanet planet(kRadius, kPlate, kHeightRange, rolling);
    size_t groundTriangles = 0;
    for (const auto& b : planet.csg.brushes)
        for (const auto& t : b->geometry.triangles)
            groundTriangles += bool(t.material);
    vorl::AsyncParallelForDriver driver(3);
    for (bool full : {false, true}) {
        planet.csg.calculate(driver, nullptr, full, -1);
        ASSERT_EQ(planet.csg.resultBrushes.size(), planet.csg.brushes.size()) << full;
        size_t faces = 0;
        for (const auto& r : planet.csg.resultBrushes)
            faces += r->triangleCount();
        EXPECT_EQ(faces, groundTriangles) << full;
        ky::Random r(11);
        for (int i = 0; i < 200; ++i) {
            const V3 d = randomDirection(r);
            const V3 p = planet.csg.surfacePoint(d);
            EXPECT_NEAR(ky::length(p), kRadius + planet.surface->heightAt(d), 1e-2f) << "full " << full << " i " << i;
        }
    }
}

// The result's boxes, one per result brush in order, after what the list
// held; each holds its brush's result triangles.
TEST(CsgPlanet, MeshBoundsAreTheResultBrushesBoxesInOrder) {
    csg_test::TestPlanet planet(kRadius, kPlate, kHeightRange, rolling);
    vorl::AsyncParallelForDriver driver(2);
    planet.csg.calculate(driver, nullptr, true, -1);
    ASSERT_GT(planet.csg.resultBrushes.size(), 2u);
    const ky::AABB first{{-1, -2, -3}, {1, 2, 3}};
    std::vector<ky::AABB> boxes = {first};
    planet.csg.getPlanetMeshBounds(boxes);
    ASSERT_EQ(boxes.size(), planet.csg.resultBrushes.size() + 1);
    EXPECT_EQ(boxes[0], first);
    for (size_t k = 0; k < planet.csg.resultBrushes.size(); ++k) {
        const auto& r = *planet.csg.resultBrushes[k];
        EXPECT_EQ(boxes[k + 1], r.bounds) << k;
        for (size_t b = 0; b < r.brushes.size(); ++b) {
            const vorl::ManifoldGeometry& g = r.brushes[b]->resultGeometry;
            for (const vorl::ManifoldTriangle& t : g.triangles)
                for (int c = 0; c < 3; ++c) {
                    const V3& p = g.vertices[size_t(t.index[c])].position;
                    EXPECT_TRUE(p.x >= boxes[k + 1].min.x && p.y >= boxes[k + 1].min.y && p.z >= boxes[k + 1].min.z &&
                                p.x <= boxes[k + 1].max.x && p.y <= boxes[k + 1].max.y && p.z <= boxes[k + 1].max.z)
                        << k;
                }
        }
    }
}

// A cast hands back, in the same order and bits, the hits of walking every
// result brush's own tree in turn: rays from the centre, from outside, along
// the axes (zero direction components) and past the planet; then with one
// result brush released, and with every tree released.
TEST(CsgPlanet, CastsMeetWhatEachResultBrushsTreeMeets) {
    csg_test::TestPlanet planet(kRadius, kPlate, kHeightRange, rolling);
    vorl::AsyncParallelForDriver driver(2);
    planet.csg.calculate(driver, nullptr, true, -1);
    ASSERT_GT(planet.csg.resultBrushes.size(), 2u);

    auto eachTree = [&planet](const ky::Ray& ray) {
        std::vector<vorl::TaggedTriangleHit> hits;
        std::vector<int32_t> stack;
        for (const auto& r : planet.csg.resultBrushes)
            walkRayNodes(r->triangleTree, ray, stack, [&](uint64_t p) {
                const size_t k = r->brushOf(size_t(p));
                const vorl::ManifoldGeometry& g = r->brushes[k]->resultGeometry;
                const vorl::ManifoldTriangle& t = g.triangles[size_t(p) - r->first[k]];
                vorl::TriangleHit hit;
                if (vorl::rayIntersectsTriangle(ray, g.vertices[size_t(t.index[0])].position,
                                                g.vertices[size_t(t.index[1])].position,
                                                g.vertices[size_t(t.index[2])].position, hit))
                    hits.push_back({hit, r->tags[k]});
                return true;
            });
        return hits;
    };
    std::vector<ky::Ray> rays;
    ky::Random r(23);
    for (int i = 0; i < 300; ++i) {
        const V3 d = randomDirection(r);
        rays.push_back({{0, 0, 0}, d, 0});
        rays.push_back({d * (kRadius * 2), randomDirection(r) * -1.0f, 0});
        rays.push_back({randomDirection(r) * (kRadius * 3), d, 0});
    }
    for (const V3& axis : {V3{1, 0, 0}, V3{0, -1, 0}, V3{0, 0, 1}}) {
        rays.push_back({{0, 0, 0}, axis, 0});
        rays.push_back({axis * (-kRadius * 2), axis, 0});
    }
    // Each cast also on a walk stack and list of met brushes kept from the
    // casts before it, as a caller casting many rays keeps them.
    std::vector<int32_t> keptStack;
    std::vector<size_t> keptMet;
    auto check = [&](const char* when, size_t& withHits) {
        withHits = 0;
        for (size_t i = 0; i < rays.size(); ++i) {
            const std::vector<vorl::TaggedTriangleHit> want = eachTree(rays[i]);
            std::vector<vorl::TaggedTriangleHit> fresh, kept;
            EXPECT_EQ(planet.csg.rayCast(rays[i], fresh), !want.empty()) << when << " ray " << i;
            EXPECT_EQ(planet.csg.rayCast(rays[i], kept, keptStack, keptMet), !want.empty()) << when << " ray " << i;
            for (const auto* got : {&fresh, &kept}) {
                ASSERT_EQ(got->size(), want.size()) << when << " ray " << i;
                for (size_t k = 0; k < got->size(); ++k) {
                    EXPECT_EQ((*got)[k].tag, want[k].tag) << when << " ray " << i;
                    const vorl::TriangleHit& a = (*got)[k].hit;
                    const vorl::TriangleHit& b = want[k].hit;
                    EXPECT_TRUE(std::memcmp(&a.t, &b.t, sizeof a.t) == 0 &&
                                std::memcmp(&a.u, &b.u, sizeof a.u) == 0 &&
                                std::memcmp(&a.v, &b.v, sizeof a.v) == 0 && a.backFacing == b.backFacing)
                        << when << " ray " << i;
                }
            }
            withHits += !want.empty();
        }
    };
    size_t withHits = 0;
    check("built", withHits);
    EXPECT_GT(withHits, 300u);
    planet.csg.releaseResult(1);
    check("one released", withHits);
    EXPECT_GT(withHits, 200u);
    planet.csg.releaseResultTrees();
    check("all released", withHits);
    EXPECT_EQ(withHits, 0u);
}

// Craters and pits carved and mesas and boxes added over real terrain chunks,
// projected onto the rolling ground: the result triangles lie on the surface
// of the combined solid, the same at any thread count.
TEST(CsgPlanet, BrushesOnTerrainChunksLeaveTheCombinedSurface) {
    auto build = [](int threads) {
        auto planet = std::make_unique<csg_test::TestPlanet>(kRadius, kPlate, kHeightRange, rolling);
        ky::Random r(5);
        for (int i = 0; i < 24; ++i) {
            const V3 up = randomDirection(r);
            const float size = 6 + r.uniform() * 8;
            const int kind = int(r.next() % 3);
            std::unique_ptr<BrushSpec> spec;
            if (kind == 0)
                spec = csg_test::specOf(csg_test::crater, size, planet->rock);
            else if (kind == 1)
                spec = csg_test::specOf(csg_test::mesa, size, planet->rock);
            else
                spec = csg_test::boxSpec({-size, -size * 0.6f, -size * 0.5f}, {size, size * 0.6f, size * 0.4f},
                                         planet->rock);
            const BrushProjection proj = i % 4 == 0 ? BP_Bend : BP_Terrain;
            planet->place(std::move(spec), up, proj, kind == 1 || r.uniform() < 0.3f ? BO_Add : BO_Subtract);
        }
        vorl::AsyncParallelForDriver driver(threads);
        planet->csg.calculateResult(driver, nullptr, -1);
        return planet;
    };
    const auto one = build(1);
    // Clipping joins sets by merging their bounds: every set still holds, bit
    // for bit, the bounds of its corners.
    for (const auto& b : one->csg.brushes) {
        const vorl::CsgPolygonSet* sets[] = {&b->visibleSet(), &b->hidden};
        for (const vorl::CsgPolygonSet* set : sets) {
            vorl::CsgPolygonSet again = *set;
            again.computeBounds();
            EXPECT_EQ(std::memcmp(&again.bounds, &set->bounds, sizeof(ky::AABB)), 0);
        }
    }
    // Each result brush's tree is, bit for bit, the tree of its brushes'
    // triangle boxes listed brush after brush, also where it holds several.
    size_t several = 0;
    for (const auto& r : one->csg.resultBrushes) {
        std::vector<ky::AABB> boxes;
        for (const Brush* b : r->brushes)
            for (const vorl::ManifoldTriangle& t : b->resultGeometry.triangles) {
                ky::AABB box = ky::AABB::empty();
                for (int32_t v : t.index)
                    box.extend(b->resultGeometry.vertices[size_t(v)].position);
                box.min -= {0.1f, 0.1f, 0.1f};
                box.max += {0.1f, 0.1f, 0.1f};
                boxes.push_back(box);
            }
        vorl::BVHTree listed;
        listed.build(boxes);
        ASSERT_EQ(r->triangleTree.nodes.size(), listed.nodes.size());
        EXPECT_EQ(std::memcmp(r->triangleTree.nodes.data(), listed.nodes.data(),
                              listed.nodes.size() * sizeof(vorl::BVHTree::Node)),
                  0);
        several += r->brushes.size() > 1;
    }
    EXPECT_GT(several, 0u);
    // A sample: every probe runs through all of the chunks' triangles.
    const csg_test::SurfaceCheck check = csg_test::checkOnCombinedSurface(one->csg, 5);
    EXPECT_GT(check.checked, 300);
    EXPECT_EQ(check.wrong, 0) << "of " << check.checked;

    const auto eight = build(8);
    ASSERT_EQ(eight->csg.resultBrushes.size(), one->csg.resultBrushes.size());
    for (size_t k = 0; k < one->csg.resultBrushes.size(); ++k) {
        const auto oneMerged = csg_test::merged(*one->csg.resultBrushes[k]);
        const auto eightMerged = csg_test::merged(*eight->csg.resultBrushes[k]);
        const auto& a = oneMerged->vertices;
        const auto& b = eightMerged->vertices;
        ASSERT_EQ(a.size(), b.size()) << k;
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(a[i].position, b[i].position) << k << " " << i;
    }
}

}  // namespace

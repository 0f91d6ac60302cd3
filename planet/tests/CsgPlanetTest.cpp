#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "CsgTestPlanet.h"
#include "ky/Random.h"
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

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "CsgTestModels.h"
#include "CsgTestSurface.h"
#include "planet/csg/ProjectBrushGeometry.h"

namespace {

using csg_test::V3;

constexpr float kRadius = 200;

// A brush frame standing on the sphere at unit direction `up`: model z along
// up, origin at distance `at` from the centre.
ky::Mat4 standing(const V3& up, float at) {
    const V3 z = ky::normalize(up);
    const V3 x = ky::normalize(ky::cross(std::fabs(z.z) < 0.9f ? V3{0, 0, 1} : V3{1, 0, 0}, z));
    const V3 y = ky::cross(z, x);
    return ky::Mat4::fromMat3(ky::Mat3{{x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z}}, z * at);
}

// ManifoldGeometry is neither copied nor moved: the tests hold the result by pointer.
std::unique_ptr<vorl::ManifoldGeometry> projected(const vorl::ManifoldGeometry& model, BrushProjection proj,
                                                  BrushOp op, bool mirrored, const ky::Mat4& m,
                                                  const PlanetSurface* surface) {
    auto out = std::make_unique<vorl::ManifoldGeometry>(0);
    projectBrushGeometry(*out, model, proj, op, mirrored, m, surface);
    return out;
}

// Placement alone, the mirror's winding and the subtract's inversion.
TEST(BrushProjection, NoneMirrorAndSubtract) {
    auto spec = csg_test::boxSpec({-5, -5, -2}, {5, 5, 3}, csg_test::material("rock"));
    const ky::Mat4 m = standing({1, 2, 3}, kRadius);
    const auto plain = projected(spec->geometry, BP_None, BO_Add, false, m, nullptr);
    ASSERT_EQ(plain->vertices.size(), spec->geometry.vertices.size());
    for (size_t i = 0; i < plain->vertices.size(); ++i) {
        const V3 want = m.transformPoint(spec->geometry.vertices[i].position);
        EXPECT_NEAR(ky::length(plain->vertices[i].position - want), 0, 1e-4f);
    }
    EXPECT_FALSE(plain->triangleTree.nodes.empty());

    const auto mirrored = projected(spec->geometry, BP_None, BO_Add, true, m, nullptr);
    const auto carve = projected(spec->geometry, BP_None, BO_Subtract, true, m, nullptr);
    for (size_t t = 0; t < plain->triangles.size(); ++t) {
        EXPECT_EQ(mirrored->triangles[t].index[0], plain->triangles[t].index[2]);
        EXPECT_EQ(mirrored->triangles[t].index[2], plain->triangles[t].index[0]);
        EXPECT_EQ(carve->triangles[t].index[0], plain->triangles[t].index[0]) << "reversed twice";
    }
    for (size_t i = 0; i < plain->vertices.size(); ++i)
        EXPECT_EQ(carve->vertices[i].normal, -plain->vertices[i].normal);
}

// The terrain-following projections on flat and on sloping ground, and the
// arch, which needs no surface.
TEST(BrushProjection, TerrainFollowingKeepsHeightsRelativeToTheOrigin) {
    auto spec = std::make_unique<BrushSpec>();
    csg_test::mesa(spec->geometry, 10, csg_test::material("rock"));
    const V3 up = ky::normalize(V3{0.3f, -0.2f, 1});
    const ky::Mat4 m = standing(up, kRadius);

    csg_test::TestSurface flat(kRadius);
    for (BrushProjection proj : {BP_Arch, BP_Terrain}) {
        const auto g = projected(spec->geometry, proj, BO_Add, false, m, flat.surface.get());
        const auto placed = projected(spec->geometry, BP_None, BO_Add, false, m, nullptr);
        for (size_t i = 0; i < g->vertices.size(); ++i) {
            const float a = ky::dot(placed->vertices[i].position, up);
            EXPECT_NEAR(ky::length(g->vertices[i].position), a, 0.05f) << "projection " << proj << " vertex " << i;
            EXPECT_NEAR(ky::length(ky::normalize(g->vertices[i].position) - ky::normalize(placed->vertices[i].position)),
                        0, 1e-5f);
        }
    }

    // Ground rising with x: each vertex rises by the terrain's rise under it
    // against the origin; BP_Terrain_BelowZero moves only the model's lower half.
    csg_test::TestSurface slope(kRadius, 5, 20, [](const V3& d) { return 60.0f * d.x; });
    const PlanetSurface& s = *slope.surface;
    const auto placed = projected(spec->geometry, BP_None, BO_Add, false, m, nullptr);
    const auto follow = projected(spec->geometry, BP_Terrain, BO_Add, false, m, &s);
    const auto lower = projected(spec->geometry, BP_Terrain_BelowZero, BO_Add, false, m, &s);
    const float h0 = s.heightAt(up);
    int moved = 0, kept = 0;
    for (size_t i = 0; i < placed->vertices.size(); ++i) {
        const V3 p = placed->vertices[i].position;
        const V3 n = ky::normalize(p);
        const float want = s.heightAt(n) + ky::dot(p, up) - h0;
        EXPECT_NEAR(ky::length(follow->vertices[i].position), want, 1e-3f) << i;
        if (spec->geometry.vertices[i].position.z <= 0) {
            EXPECT_NEAR(ky::length(lower->vertices[i].position), want, 1e-3f) << i;
            ++moved;
        } else {
            EXPECT_EQ(lower->vertices[i].position, p) << i;
            ++kept;
        }
    }
    EXPECT_GT(moved, 0);
    EXPECT_GT(kept, 0);
}

// Bending rolls horizontal offsets onto the sphere as arcs at the origin's
// radius; vertices on the brush axis only follow the terrain, the same in
// every bending projection.
TEST(BrushProjection, BendTurnsOffsetsIntoArcs) {
    csg_test::TestSurface flat(kRadius);
    vorl::ManifoldGeometry model(0);
    csg_test::box(model, {-20, -20, -3}, {20, 20, 3}, csg_test::material("rock"));
    csg_test::addTriangle(model, {0, 0, 1}, {0, 0, 2}, {0, 1, 1}, csg_test::material("rock"));  // two vertices on the axis
    const V3 up = ky::normalize(V3{1, 1, 0.2f});
    const ky::Mat4 m = standing(up, kRadius);
    const auto placed = projected(model, BP_None, BO_Add, false, m, nullptr);
    const auto bent = projected(model, BP_Bend, BO_Add, false, m, flat.surface.get());
    const auto lon = projected(model, BP_Longitude, BO_Add, false, m, flat.surface.get());
    const auto pinch = projected(model, BP_LongitudePinch, BO_Add, false, m, flat.surface.get());
    for (size_t i = 0; i < placed->vertices.size(); ++i) {
        const V3 p = placed->vertices[i].position;
        const float a = ky::dot(p, up);
        const float s = ky::length(p - up * a);
        const V3 q = bent->vertices[i].position;
        EXPECT_NEAR(ky::length(q), std::fabs(a), 0.05f) << i;
        EXPECT_NEAR(ky::angleBetween(q, up), s / kRadius, 2e-4f) << i;
        if (s < 1e-3f) {
            EXPECT_NEAR(ky::length(lon->vertices[i].position - q), 0, 1e-3f) << i;
            EXPECT_NEAR(ky::length(pinch->vertices[i].position - q), 0, 1e-3f) << i;
        }
    }
}

// At the equator the two longitude projections agree for vertices that stay
// on it, and eastward offsets keep their length as arcs.
TEST(BrushProjection, LongitudeAtTheEquator) {
    csg_test::TestSurface flat(kRadius);
    vorl::ManifoldGeometry model(0);
    // A flat strip along the local east axis (model x) on the ground plane.
    csg_test::addTriangle(model, {-30, 0, 0}, {30, 0, 0}, {0, 0, 0.5f}, csg_test::material("rock"));
    const V3 up{0.6f, 0.8f, 0};
    // Model x east (growing longitude), y north, z up.
    const V3 east{-0.8f, 0.6f, 0}, north{0, 0, 1};
    const ky::Mat4 m =
        ky::Mat4::fromMat3(ky::Mat3{{east.x, east.y, east.z, north.x, north.y, north.z, up.x, up.y, up.z}}, up * kRadius);
    const auto lon = projected(model, BP_Longitude, BO_Add, false, m, flat.surface.get());
    const auto pinch = projected(model, BP_LongitudePinch, BO_Add, false, m, flat.surface.get());
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(ky::length(lon->vertices[size_t(i)].position - pinch->vertices[size_t(i)].position), 0, 1e-3f);
        EXPECT_NEAR(lon->vertices[size_t(i)].position.z, 0, 1e-3f);
        EXPECT_NEAR(ky::angleBetween(lon->vertices[size_t(i)].position, up), 30 / kRadius, 1e-4f);
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "CsgTestModels.h"
#include "CsgTestSurface.h"
#include "planet/csg/Brush.h"
#include "planet/csg/BrushSurfelCollector.h"
#include "ky/Random.h"
#include "vorl/geometry/CubeSphereGrid.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using csg_test::V3;

// The surface's chords lie just inside the sphere: a height query meets a
// surfel's own vertex exactly and dips slightly between surfels; with no
// surface geometry every direction answers -radius.
TEST(SurfaceQueries, HeightAlongADirection) {
    csg_test::TestSurface flat;
    const PlanetSurface& s = *flat.surface;
    const Surfel& mid = s.surfel(2, 17, 23);
    EXPECT_NEAR(s.heightAt(mid.direction * 3.0f), 0, 1e-3f);
    const V3 between = ky::normalize(mid.direction + s.surfel(2, 18, 24).direction);
    const float dip = s.heightAt(between);
    EXPECT_LT(dip, 0);
    EXPECT_GT(dip, -0.2f);

    csg_test::TestSurface hills(200, 5, 20, [](const V3& d) { return 12.0f * d.x; });
    const Surfel& high = hills.surface->surfel(0, 40, 40);
    EXPECT_NEAR(hills.surface->heightAt(high.direction), 12.0f * high.direction.x, 1e-3f);

    PlanetSurface bare(flat.bp);
    bare.genSurface(200);
    EXPECT_EQ(bare.heightAt({1, 2, 3}), -200);
}

// The surface keeps only its corners and a tree, yet casts as a geometry of
// separate triangles does: the same corners and tree, and every ray's
// nearest hit is the nearest of the hits the full cast of those triangles
// finds, to the bit, from outside the surface and from inside it (where the
// walk's first hits are not the nearest), on hills.
TEST(SurfaceQueries, StoredCornersCastAsSeparateTriangles) {
    csg_test::TestSurface hills(200, 5, 20, [](const V3& d) { return 12.0f * d.x + 5.0f * std::sin(9.0f * d.y); });
    const PlanetSurface& s = *hills.surface;
    const PlanetSurface::SurfaceTriangles& stored = s.surfaceTriangles;
    ASSERT_EQ(stored.corners.size(), s.surfels.size());

    // Six vertices of their own per quad, in the same triangle order.
    vorl::ManifoldGeometry separate(0);
    auto at = [](const Surfel& c) {
        vorl::VertexP3N3G3B3C4T4 v;
        v.position = c.position;
        return v;
    };
    const int32_t n = s.resolution;
    for (int32_t face = 0; face < 6; ++face)
        for (int32_t x = 0; x + 1 < n; ++x)
            for (int32_t y = 0; y + 1 < n; ++y) {
                const auto c00 = at(s.surfel(face, x, y)), c10 = at(s.surfel(face, x + 1, y));
                const auto c01 = at(s.surfel(face, x, y + 1)), c11 = at(s.surfel(face, x + 1, y + 1));
                const uint64_t tag = uint64_t(s.surfelIndex(face, x, y));
                separate.addTriangle(c11, c01, c00, vorl::Material(), tag);
                separate.addTriangle(c10, c11, c00, vorl::Material(), tag);
            }
    separate.buildTriangleTree();

    for (size_t i = 0; i < separate.triangles.size(); ++i) {
        int32_t corners[3];
        s.surfaceTriangle(i, corners);
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(stored.corners[size_t(corners[k])],
                      separate.vertices[size_t(separate.triangles[i].index[k])].position)
                << i;
    }
    ASSERT_EQ(stored.tree.nodes.size(), separate.triangleTree.nodes.size());
    for (size_t i = 0; i < stored.tree.nodes.size(); ++i) {
        const vorl::BVHTree::Node &a = stored.tree.nodes[i], &b = separate.triangleTree.nodes[i];
        ASSERT_TRUE(a.box.min == b.box.min && a.box.max == b.box.max && a.left == b.left && a.right == b.right &&
                    a.primitive == b.primitive)
            << i;
    }

    ky::Random random(7);
    std::vector<vorl::TaggedTriangleHit> want;
    auto random3 = [&random] { return V3{random.uniform() - 0.5f, random.uniform() - 0.5f, random.uniform() - 0.5f}; };
    for (int i = 0; i < 3000; ++i) {
        const V3 d = ky::normalize(random3());
        // Every third ray starts inside, off the centre, and leaves anywhere.
        const ky::Ray ray = i % 3 ? ky::Ray{d * 400.0f, -d, 0} : ky::Ray{random3() * 100.0f, d, 0};
        want.clear();
        vorl::rayCastTriangleTree(separate.triangleTree, 0, ray, separate, want);
        float nearest = std::numeric_limits<float>::infinity();
        for (const vorl::TaggedTriangleHit& h : want)
            nearest = std::min(nearest, h.hit.t);
        ASSERT_FALSE(want.empty()) << i;
        ASSERT_EQ(s.nearestSurfaceHit(ray), nearest) << i;
    }
    const ky::Ray away{{0, 0, 400}, {0, 0, 1}, 0};
    EXPECT_EQ(s.nearestSurfaceHit(away), std::numeric_limits<float>::infinity());
}

// The kernel lands on the quads the grid lookup names, across face edges at
// a corner, and adds 1.002 times the value in all.
TEST(SurfaceQueries, SplatSpreadsOverNeighboursAcrossFaces) {
    csg_test::TestSurface t(60, 10);
    PlanetSurface& s = *t.surface;
    const vorl::CubeSphereGrid grid{s.resolution};
    s.splatWeight(s.surfel(0, 0, 0), {1, 2, 0, 0});
    ky::Vec4<float> total{};
    int touched = 0, otherFaces = 0;
    for (const Surfel& f : s.surfels) {
        total = total + f.pendingWeight;
        if (f.pendingWeight.x != 0) {
            ++touched;
            otherFaces += f.face != 0;
        }
    }
    EXPECT_NEAR(total.x, 1.002f, 1e-5f);
    EXPECT_NEAR(total.y, 2.004f, 1e-5f);
    EXPECT_GT(otherFaces, 0);
    EXPECT_LE(touched, 9);
    EXPECT_NEAR(s.surfels[size_t(grid.cellIndex(0, 0, 0))].pendingWeight.x, 0.17f, 1e-6f);
}

struct CoverageCase {
    const char* what;
    BrushOp op;
    V3 lo, hi;       // model box, model z up along the surface direction
    bool weightHard;
    bool covers;
};

// A brush placed at a surfel covers the surfels its model reaches along their
// direction: add and base brushes need hits at model z >= 0, subtract brushes
// at z <= 0; a hard weight covers the whole transformed box.
TEST(SurfaceQueries, BrushCoverageFollowsTheModelAndItsOperation) {
    const CoverageCase cases[] = {
        {"add across the ground", BO_Add, {-12, -12, -4}, {12, 12, 6}, false, true},
        {"subtract reaching below", BO_Subtract, {-12, -12, -4}, {12, 12, 6}, false, true},
        {"subtract wholly above", BO_Subtract, {-12, -12, 2}, {12, 12, 6}, false, false},
        {"add wholly below", BO_Add, {-12, -12, -8}, {12, 12, -2}, false, false},
        {"hard subtract", BO_Subtract, {-12, -12, -4}, {12, 12, 6}, true, true},
    };
    const vorl::Material rock = csg_test::material("rock");
    for (const CoverageCase& c : cases) {
        csg_test::TestSurface t;
        PlanetSurface& s = *t.surface;
        const Surfel& at = s.surfel(4, 40, 40);
        // Model z along the surfel direction, origin on the surface.
        const V3 z = at.direction, x = ky::normalize(ky::cross(V3{0, 1, 0}, z)), y = ky::cross(z, x);
        // Turned 45 degrees about its up axis: the corners of the transformed
        // box then hold surfels the model does not reach.
        ky::Mat4 m = ky::Mat4::fromMat3(ky::Mat3{{x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z}}, at.position) *
                     ky::Mat4::rotation({0, 0, 1}, 0.78539816f);
        const ky::Mat4 inverse = ky::Mat4::affineInverse(m);
        auto spec = csg_test::boxSpec(c.lo, c.hi, rock);
        Brush brush(&s, spec.get(), BP_None, c.op, m, -1, false);
        brush.setWeights({1, 0, 0, 0}, c.weightHard, {1, 1, 1});
        s.applyBrushCoverage(brush, m, inverse);
        int covered = 0;
        for (const Surfel& f : s.surfels)
            covered += f.pendingWeight.x > 0;
        EXPECT_EQ(covered > 0, c.covers) << c.what;
        if (!c.covers)
            continue;
        if (c.weightHard) {
            Brush soft(&s, spec.get(), BP_None, c.op, m, -1, false);
            soft.setWeights({0, 0, 1, 0}, false, {1, 1, 1});
            s.applyBrushCoverage(soft, m, inverse);
            int softCovered = 0;
            for (const Surfel& f : s.surfels)
                softCovered += f.pendingWeight.z > 0;
            EXPECT_GT(covered, softCovered) << c.what;
            EXPECT_GT(softCovered, 0) << c.what;
        }
        ky::Vec4<float> sample;
        s.sampleBrushCoverage(sample, *spec, false, m, inverse);
        EXPECT_GT(sample.x, 0) << c.what;
        s.surfel(4, 40, 40).weight = {0, 5, 0, 0};
        ky::Vec4<float> withWeight;
        s.sampleBrushCoverage(withWeight, *spec, true, m, inverse);
        EXPECT_EQ(withWeight.x, sample.x) << c.what;
        EXPECT_EQ(withWeight.y, 5) << c.what;
    }
}

// A candidate over many surfels sums the same weights, bit for bit, when its
// casts are split over driver threads: surfel weights that differ in every
// bit make a sum in any other order come out different.
TEST(SurfaceQueries, CoverageOfALargeCandidateIsTheSameOnDriverThreads) {
    csg_test::TestSurface t;
    PlanetSurface& s = *t.surface;
    ky::Random random(17);
    for (Surfel& f : s.surfels) {
        f.pendingWeight = {random.uniform(), random.uniform() * 1e-3f, random.uniform() * 1e3f, 0};
        f.weight = {random.uniform() * 7, 0, 0, random.uniform()};
    }
    const Surfel& at = s.surfel(2, 30, 30);
    const V3 z = at.direction, x = ky::normalize(ky::cross(V3{0, 1, 0}, z)), y = ky::cross(z, x);
    const ky::Mat4 m = ky::Mat4::fromMat3(ky::Mat3{{x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z}}, at.position) *
                       ky::Mat4::rotation({0, 0, 1}, 0.5f);
    const ky::Mat4 inverse = ky::Mat4::affineInverse(m);
    // About 30 by 30 surfels under the box, a few hundred of them reached.
    auto spec = csg_test::boxSpec({-60, -60, -4}, {60, 60, 6}, csg_test::material("rock"));
    for (bool includeWeight : {false, true}) {
        SCOPED_TRACE(includeWeight);
        ky::Vec4<float> serial;
        s.sampleBrushCoverage(serial, *spec, includeWeight, m, inverse);
        EXPECT_GT(serial.x, 100.0f);
        for (int threads : {1, 2, 8}) {
            vorl::AsyncParallelForDriver driver(threads);
            ky::Vec4<float> split;
            s.sampleBrushCoverage(split, *spec, includeWeight, m, inverse, &driver);
            EXPECT_EQ(std::memcmp(&split, &serial, sizeof serial), 0)
                << threads << ": " << split.x << " " << split.y << " " << split.z << " " << split.w;
        }
    }
}

namespace {

// A frame on surfel (face, x, y): model z along its direction, turned by
// `turn` about it.
ky::Mat4 frameAt(const PlanetSurface& s, int32_t face, int32_t x, int32_t y, float turn) {
    const Surfel& at = s.surfel(face, x, y);
    const V3 z = at.direction, a = ky::normalize(ky::cross(V3{0, 1, 0}, z)), b = ky::cross(z, a);
    return ky::Mat4::fromMat3(ky::Mat3{{a.x, a.y, a.z, b.x, b.y, b.z, z.x, z.y, z.z}}, at.position) *
           ky::Mat4::rotation({0, 0, 1}, turn);
}

// Three brushes splatted with weights that differ in every bit, two of them
// side by side, the third committed as the next pass does; the box around
// each splat.
std::vector<ky::AABB> splatThree(PlanetSurface& s, const vorl::Material& rock, float firstWeight) {
    auto splat = csg_test::boxSpec({-20, -20, -4}, {20, 20, 6}, rock);
    std::vector<ky::AABB> regions;
    ky::Random random(5);
    const std::array<int32_t, 3> at[] = {{2, 20, 20}, {2, 26, 24}, {4, 40, 40}};
    for (size_t k = 0; k < std::size(at); ++k) {
        const ky::Mat4 m = frameAt(s, at[k][0], at[k][1], at[k][2], 0.3f * float(k));
        Brush brush(&s, splat.get(), BP_None, BO_Add, m, -1, false);
        ky::Vec4<float> w{random.uniform(), random.uniform() * 1e-3f, random.uniform() * 1e3f, 0};
        if (k == 0)
            w.x = firstWeight;
        brush.setWeights(w, false, {1, 1, 1});
        ky::AABB touched = ky::AABB::empty();
        s.applyBrushCoverage(brush, m, ky::Mat4::affineInverse(m), &touched);
        regions.push_back(touched);
        if (k == 2)  // committed, as the next pass starts
            for (Surfel& f : s.surfels) {
                f.weight = f.weight + f.pendingWeight;
                f.pendingWeight = {0, 0, 0, 0};
            }
    }
    return regions;
}

struct Probe {
    const char* what;
    int32_t face, x, y;
    bool covers;  // with committed weight counted
};
const Probe kProbes[] = {
    {"over one splat", 2, 18, 18, true},
    {"over two splats", 2, 23, 22, true},
    {"over committed weight", 4, 42, 38, true},
    {"far from any", 0, 10, 10, false},
};

}  // namespace

// Boxes around each brush's splat, handed to the sampling, leave every sum as
// the full walk makes it, bit for bit: candidates over one splat, over two,
// over committed weight only, and far from any.
TEST(SurfaceQueries, CoverageWalkedOnlyWhereWeightLiesIsTheSame) {
    csg_test::TestSurface t;
    PlanetSurface& s = *t.surface;
    const vorl::Material rock = csg_test::material("rock");
    const std::vector<ky::AABB> regions = splatThree(s, rock, 0.75f);
    auto candidate = csg_test::boxSpec({-40, -40, -4}, {40, 40, 6}, rock);
    for (const Probe& p : kProbes) {
        const ky::Mat4 m = frameAt(s, p.face, p.x, p.y, 0.7f);
        const ky::Mat4 inverse = ky::Mat4::affineInverse(m);
        for (bool includeWeight : {false, true}) {
            ky::Vec4<float> walked, pruned;
            s.sampleBrushCoverage(walked, *candidate, includeWeight, m, inverse);
            s.sampleBrushCoverage(pruned, *candidate, includeWeight, m, inverse, nullptr, &regions);
            EXPECT_EQ(std::memcmp(&walked, &pruned, sizeof walked), 0)
                << p.what << " " << includeWeight << ": " << walked.x << " " << pruned.x;
            if (includeWeight) {
                EXPECT_EQ(walked.x > 0 || walked.z > 0, p.covers) << p.what;
            }
        }
    }
}

// Whether a candidate's coverage stays within a threshold is what the full
// sums say, whether its casts stop early (weights that only add) or not (a
// negative weight under it), for thresholds below, at, between and above the
// sums, and not a number; on the calling thread and on a driver.
TEST(SurfaceQueries, CoverageWithinAThresholdIsTheFullSumsAnswer) {
    for (float firstWeight : {0.75f, -0.75f}) {
        csg_test::TestSurface t;
        PlanetSurface& s = *t.surface;
        const vorl::Material rock = csg_test::material("rock");
        const std::vector<ky::AABB> regions = splatThree(s, rock, firstWeight);
        vorl::AsyncParallelForDriver driver(2);
        for (const auto& [lo, hi] : {std::pair{-40.0f, 40.0f}, std::pair{-90.0f, 90.0f}}) {
            auto candidate = csg_test::boxSpec({lo, lo, -4}, {hi, hi, 6}, rock);
            for (const Probe& p : kProbes) {
                const ky::Mat4 m = frameAt(s, p.face, p.x, p.y, 0.7f);
                const ky::Mat4 inverse = ky::Mat4::affineInverse(m);
                for (bool includeWeight : {false, true}) {
                    ky::Vec4<float> sums;
                    s.sampleBrushCoverage(sums, *candidate, includeWeight, m, inverse);
                    const float top = std::max({sums.x, sums.y, sums.z, sums.w});
                    const float nan = std::numeric_limits<float>::quiet_NaN();
                    for (float threshold : {-1.0f, 0.0f, sums.x, top * 0.5f, top, std::nextafter(top, 0.0f),
                                            top * 2 + 1, nan}) {
                        const bool expected = threshold >= sums.x && threshold >= sums.y && threshold >= sums.z &&
                                              threshold >= sums.w;
                        for (vorl::AsyncParallelForDriver* d : {static_cast<vorl::AsyncParallelForDriver*>(nullptr),
                                                                &driver}) {
                            EXPECT_EQ(s.brushCoverageWithin(threshold, *candidate, includeWeight, m, inverse, d,
                                                            &regions),
                                      expected)
                                << p.what << " weight " << firstWeight << " half size " << hi << " with weight "
                                << includeWeight << " threshold " << threshold << (d ? " on a driver" : "");
                        }
                    }
                }
            }
        }
    }
}

// The collector records the surfels whose quad edges or centre line the
// projected brush crosses: a box standing across the ground near a surfel.
TEST(SurfaceQueries, CollectorFindsTheSurfelsUnderABrush) {
    csg_test::TestSurface t;
    PlanetSurface& s = *t.surface;
    const Surfel& at = s.surfel(1, 30, 50);
    auto spec = csg_test::boxSpec({-8, -8, -6}, {8, 8, 6}, csg_test::material("rock"));
    ky::Mat4 m = ky::Mat4::fromTranslation(at.position);
    // Flooded brushes are subtract brushes: their faces point into the carved
    // volume, so the line down from a surfel inside it meets the floor's front.
    Brush brush(&s, spec.get(), BP_None, BO_Subtract, m, -1, false);
    BrushSurfelCollector collector(s, brush.geometry);
    collector.collect();
    ASSERT_FALSE(collector.surfels.empty());
    for (size_t i : collector.surfels)
        EXPECT_LT(ky::length(s.surfels[i].position - at.position), 30) << i;
    const size_t self = size_t(s.surfelIndex(1, 30, 50));
    EXPECT_NE(std::find(collector.surfels.begin(), collector.surfels.end(), self), collector.surfels.end());

    BrushSurfelCollector none(s, spec->geometry);  // the model at the planet centre, far from every quad
    none.collect();
    EXPECT_TRUE(none.surfels.empty());
}

}  // namespace

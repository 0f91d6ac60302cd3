// Metal spot placement on the test sphere's real navigation and collision
// worlds with a real metal spot spec read through the spec library: the
// cluster table, seeded reproducibility, spots on usable ground apart from
// each other, density 0, mirroring, the limit and its share, listed spots,
// spec errors, and clusters that cannot fit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "SphereNavWorld.h"
#include "ky/Json.h"
#include "physics/WorldLayer.h"
#include "planet/MetalSpots.h"
#include "planet/PlanetBP.h"
#include "planet/SurfaceSampling.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "specs/tests/FeatureModel.h"
#include "vorl/tests/SpecTestUtil.h"

namespace {

using planet_fixture::Owner;
using planet_fixture::SphereNavWorld;
using V3 = ky::Vec3<float>;

constexpr float kRadius = 100;
// Sphere surface, 4 * pi * 100 * 100, about 125664. Shares below are fractions of it; one 4 x 4
// spot adds 16 / 125664, about 0.000127.
constexpr float kArea = 4 * 3.14159265f * kRadius * kRadius;
constexpr uint32_t kAmphibious = 1;
// Half of the side 4 is 2; times the square root of 2 that is half the footprint's diagonal, 2.83,
// and the margin of 1 makes about 3.83.
const float kSpotHalf = 2 * 1.4142135f + 1;  // placement size 4 x 4 x 2

// Half flooded: the ground tilts from 88 to 112 against water at 100.
struct WaterWorld : SphereNavWorld {
    WaterWorld() : SphereNavWorld({.radius = kRadius, .tilt = 12, .cells = 16, .waterRadius = 100}) {}
    // The default spacing is 5 * sqrt(100) = 50, the same as in place(). The layer mask takes in
    // both level land and sea floor, so samples lie on either side of the shoreline.
    std::vector<V3> samples(float spacing = 5 * std::sqrt(kRadius)) const
    {
        return qvent::sampleSurfacePoints(*world, spacing, kRadius + 400, kRadius, sphere.maxGroundRadius(),
                                          sphere.minGroundRadius(), {0, 1, 0}, {}, WL_LandHorizontal | WL_Seafloor,
                                          kAmphibious);
    }
};

// The world is built at the first call and kept for the whole run. A test that raises structures
// must make its own, or later results would depend on the order of the tests.
WaterWorld& sharedWorld()
{
    static WaterWorld w;  // read-only for the tests that use it
    return w;
}

spec_test::TestMesh triangleMesh()
{
    spec_test::TestMesh m;
    m.vertices = spec_test::triangleVertices(m.vertexFormat, 0);
    m.indices = {0, 1, 2};
    m.groups = {{0, 0, 1}};
    return m;
}

ky::Json json(const std::string& text)
{
    std::istringstream in(text);
    return ky::Json::read(in);
}

// Compares floats exactly. That suits boxes produced by repeating the same computation, not ones
// reached by different routes.
bool sameBox(const ky::OBB& a, const ky::OBB& b)
{
    return a.center == b.center && a.halfExtents == b.halfExtents && a.axes[0] == b.axes[0] &&
           a.axes[1] == b.axes[1] && a.axes[2] == b.axes[2];
}

// Order counts here. The size check must come first, because std::equal is given no end for the
// second list and would read past it.
bool sameBoxes(const std::vector<ky::OBB>& a, const std::vector<ky::OBB>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameBox);
}

// Ignores order, for comparing a shuffled result with the full one.
bool holds(const std::vector<ky::OBB>& list, const ky::OBB& box)
{
    return std::any_of(list.begin(), list.end(), [&](const ky::OBB& b) { return sameBox(b, box); });
}

struct MetalSpotsTest : spec_test::SpecFixture {
    // Writes a valid model and spec at the path the archetype names by default, so a test needs to
    // set just what it varies. Density and cluster settings start at the middle of their range.
    MetalSpotsTest()
    {
        write("/qv/features/metal.vexa", spec_test::featureModelFile({triangleMesh()}));
        write(archetype.metalSpotSpec,
              R"({"model": {"filename": "/qv/features/metal.vexa"}, "placement_size": [4, 4, 2]})");
        bp.archetype = &archetype;
        bp.random_seed = 42;
        bp.metal_density = 0.5f;
        bp.metal_clusters = 0.5f;
    }

    // The boxes keep the order in which they were handed out, which the mirroring and extra point
    // tests rely on.
    struct Placement {
        std::vector<ky::OBB> boxes;
        float share = 0;
    };
    // Settings are read from bp at the time of the call, so tests change bp first and then place.
    // Without a shuffle seed the field stays unset; the tests that shuffle pass one to get a
    // repeatable order.
    Placement place(WaterWorld& w, const std::vector<V3>& samples, const std::vector<V3>& extra = {},
                    std::optional<uint32_t> shuffleSeed = std::nullopt, float spacing = 5 * std::sqrt(kRadius))
    {
        qvent::MetalSpotParams params{.config = &bp,
                                      .spacing = spacing,
                                      .planetRadius = kRadius,
                                      .minRadius = w.sphere.minGroundRadius(),
                                      .maxSurfaceRadius = w.sphere.maxGroundRadius(),
                                      .waterRadius = 100,
                                      .surfaceArea = kArea,
                                      .limitShuffleSeed = shuffleSeed};
        Placement p;
        // The callback appends to the same result that receives the returned share, so the two can
        // be checked against each other.
        p.share = qvent::placeMetalSpots(*lib, *w.world, params, samples, extra,
                                         [&](ky::OBB box) { p.boxes.push_back(box); });
        return p;
    }

    // The config holds a plain pointer to this member, so both live in the fixture.
    PlanetArchetypeSpec archetype;
    PlanetBP bp;
};

TEST(MetalClusterTableTest, WeightsOfClustersAndDensity)
{
    using E = qvent::MetalClusterEntry;
    struct Case {
        float clusters, density;
        size_t samples;
        std::vector<E> table;
    };
    // Entries are {weight, cluster size}. The rows fit a size-0 weight of the cluster weights' sum
    // plus 1.5 * samples * (1 - density), cut to an integer: 26 + 75 = 101 in the first row, and
    // 26 + 149.925 gives 175 for density 0.0005. Sizes whose weight is zero are left out, such as
    // size 4 for clusters 0 and size 1 for clusters 1.
    const Case cases[] = {
        {0.5f, 0.5f, 100, {{10, 1}, {8, 2}, {5, 3}, {3, 4}, {101, 0}}},
        {0, 0.5f, 100, {{20, 1}, {11, 2}, {2, 3}, {108, 0}}},
        {1, 0.5f, 100, {{5, 2}, {9, 3}, {13, 4}, {102, 0}}},
        // Density 0 keeps only the size-0 entry, which still counts the
        // removed weights.
        {0.5f, 0, 100, {{176, 0}}},
        {0.5f, 0.0005f, 100, {{175, 0}}},
        // Densities outside [0, 1] are taken at the nearest end: above 1 the
        // size-0 entry keeps the cluster weights instead of going negative.
        {0.5f, 3, 100, {{10, 1}, {8, 2}, {5, 3}, {3, 4}, {26, 0}}},
        {0.5f, -2, 10, {{41, 0}}},
        {0.5f, 1, 0, {{10, 1}, {8, 2}, {5, 3}, {3, 4}, {26, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("clusters " + std::to_string(c.clusters) + " density " + std::to_string(c.density));
        EXPECT_EQ(qvent::metalClusterTable(c.clusters, c.density, c.samples), c.table);
    }
}

TEST_F(MetalSpotsTest, SeededPlacementIsReproducibleOnUsableGroundAndApart)
{
    WaterWorld& w = sharedWorld();
    const std::vector<V3> samples = w.samples();
    ASSERT_GT(samples.size(), 30u);
    Placement first = place(w, samples);
    Placement again = place(w, samples);
    // Guards the comparisons that follow, which would hold trivially for two empty results.
    ASSERT_GT(first.boxes.size(), 10u);
    EXPECT_TRUE(sameBoxes(first.boxes, again.boxes));
    EXPECT_EQ(first.share, again.share);
    EXPECT_FLOAT_EQ(first.share, float(first.boxes.size()) * 16 / kArea);
    // Changed after both runs above, so the seed is the sole difference from the first placement.
    bp.random_seed = 43;
    EXPECT_FALSE(sameBoxes(first.boxes, place(w, samples).boxes));

    int seafloor = 0;
    for (size_t i = 0; i < first.boxes.size(); ++i) {
        const ky::OBB& b = first.boxes[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(b.halfExtents, (V3{kSpotHalf, kSpotHalf, 1}));
        const nav::Voxel* v = w.world->findVoxel(b.center);
        // Stops the test on a null voxel, which the layer count on the next line would otherwise
        // dereference.
        ASSERT_TRUE(v && v->isPathableFor(kAmphibious));
        seafloor += (v->getWorldLayerMask() & WL_Seafloor) != 0;
        EXPECT_NEAR(ky::length(b.center), w.sphere.groundRadius(b.center.normalized()), 0.6f) << "on the ground";
        // A dot product of 0.95 allows about 18 degrees between the box's up axis and the radial
        // direction, leaving room for the tilted ground.
        EXPECT_GT(ky::dot(b.axes[2], b.center.normalized()), 0.95f) << "turned to the ground";
        // Looking back at earlier spots alone tests each pair once and skips a box against itself.
        for (size_t j = 0; j < i; ++j)
            EXPECT_FALSE(b.overlaps(first.boxes[j])) << "overlaps spot " << j;
    }
    EXPECT_GT(seafloor, 0) << "spots on the sea floor too";
}

TEST_F(MetalSpotsTest, DensityZeroLeavesOnlyTheExtraPointsClusters)
{
    WaterWorld& w = sharedWorld();
    const std::vector<V3> extra{w.ground({1, 0.1f, 0.2f}), w.ground({0.8f, -0.5f, -0.3f})};
    bp.metal_density = 0;
    // The cluster setting shifts the weights for sample points, but an extra point gets three
    // spots whatever its value.
    for (float clusters : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(clusters);
        bp.metal_clusters = clusters;
        Placement p = place(w, w.samples(), extra);
        ASSERT_EQ(p.boxes.size(), 6u) << "three around each extra point";
        // Spots arrive cluster by cluster, so i / 3 maps boxes 0 to 2 to the first point and 3 to
        // 5 to the second. The size check above keeps that index in range.
        for (size_t i = 0; i < p.boxes.size(); ++i)
            EXPECT_LT(ky::length(p.boxes[i].center - extra[i / 3]), 40.0f) << "within the spread of its point";
    }
    // Only the extra points' clusters draw after the sample points' draws:
    // with no sample points the same clusters come from another state.
    Placement withSamples = place(w, w.samples(), extra);
    // Same seed and settings, but without samples the random sequence is at its start when the
    // extra clusters draw. Samples use up draws even at density 0, where each yields no spot.
    Placement alone = place(w, {}, extra);
    EXPECT_EQ(alone.boxes.size(), 6u);
    EXPECT_FALSE(sameBoxes(withSamples.boxes, alone.boxes)) << "each sample point draws once";
}

TEST_F(MetalSpotsTest, SymmetricMetalMirrorsEverySpot)
{
    WaterWorld& w = sharedWorld();
    bp.symmetry_type = SYMMETRY_TerrainAndCsg;
    bp.symmetrical_metal = true;
    Placement p = place(w, w.samples());
    ASSERT_FALSE(p.boxes.empty());
    ASSERT_EQ(p.boxes.size() % 2, 0u);
    // Each spot is followed directly by its mirror image, so the list is walked in pairs.
    for (size_t i = 0; i < p.boxes.size(); i += 2) {
        const ky::OBB &a = p.boxes[i], &b = p.boxes[i + 1];
        // Flipping the sign of z is exact, so the centres can be compared for equality; the axes
        // are recomputed and need a tolerance.
        EXPECT_EQ(b.center, (V3{a.center.x, a.center.y, -a.center.z})) << i;
        EXPECT_NEAR(b.axes[2].z, -a.axes[2].z, 1e-5f) << i;
    }
    EXPECT_FLOAT_EQ(p.share, float(p.boxes.size()) * 16 / kArea);

    // Sample points below z = 0 start no clusters and draw nothing: moving
    // them elsewhere below changes nothing.
    std::vector<V3> moved = w.samples();
    // The points stay in place in the list and stay below z = 0, so the draws of the upper points
    // should be untouched.
    for (V3& s : moved)
        if (s.z < 0)
            s = w.ground({0, 0, -1});
    EXPECT_TRUE(sameBoxes(place(w, moved).boxes, p.boxes));

    // Symmetrical metal without terrain-and-CSG symmetry mirrors nothing.
    bp.symmetry_type = SYMMETRY_Terrain;
    Placement plain = place(w, w.samples());
    EXPECT_FALSE(sameBoxes(plain.boxes, p.boxes));
}

TEST_F(MetalSpotsTest, ALimitHandsOutAShuffledSubsetAndTheShareCountsOnlyThose)
{
    WaterWorld& w = sharedWorld();
    const std::vector<V3> samples = w.samples();
    Placement all = place(w, samples);
    // There must be more spots than the limit of 5, or the subset check would prove nothing.
    ASSERT_GT(all.boxes.size(), 5u);

    bp.metal_spot_limit = 5;
    Placement five = place(w, samples, {}, 7u);
    ASSERT_EQ(five.boxes.size(), 5u);
    for (const ky::OBB& b : five.boxes)
        EXPECT_TRUE(holds(all.boxes, b));
    EXPECT_FLOAT_EQ(five.share, 5 * 16 / kArea);
    EXPECT_TRUE(sameBoxes(place(w, samples, {}, 7u).boxes, five.boxes)) << "a set shuffle seed repeats";

    bp.metal_spot_limit = 0;
    // Zero is a real limit and not a sign for "unlimited".
    Placement none = place(w, samples, {}, 7u);
    EXPECT_TRUE(none.boxes.empty());
    EXPECT_EQ(none.share, 0.0f) << "no spot was handed out";

    // Other negative limits keep every spot, shuffled.
    bp.metal_spot_limit = -2;
    Placement shuffled = place(w, samples, {}, 7u);
    ASSERT_EQ(shuffled.boxes.size(), all.boxes.size());
    for (const ky::OBB& b : shuffled.boxes)
        EXPECT_TRUE(holds(all.boxes, b));
    // Same spots in another order: a negative limit other than the default still goes through the
    // shuffle.
    EXPECT_FALSE(sameBoxes(shuffled.boxes, all.boxes));
    EXPECT_EQ(shuffled.share, all.share);
}

TEST_F(MetalSpotsTest, ListedSpotsDropOntoTheGroundAndIgnoreTheRandomSettings)
{
    WaterWorld& w = sharedWorld();
    // Eight entries give six spots. Arrays and objects are read by component, the number 1 and the
    // text "1" both become {1, 1, 1}, and the unreadable text and the null are skipped.
    bp.source = json(R"({"metal_spots": [[0, 0, 1], {"x": 1, "y": 0.2, "z": 0.1}, 1, "1", [-1, 0, 0.1],
                                          "no position", [0, 0, 1], null]})");
    // Density 0, limit 0, mirroring and the extra point passed below would each change the number
    // of spots if listed spots went through the random path.
    bp.metal_density = 0;
    bp.metal_spot_limit = 0;
    bp.symmetry_type = SYMMETRY_TerrainAndCsg;
    bp.symmetrical_metal = true;
    Placement p = place(w, w.samples(), {w.ground({1, 0, 0})});
    const V3 directions[] = {{0, 0, 1}, {1, 0.2f, 0.1f}, {1, 1, 1}, {1, 1, 1}, {-1, 0, 0.1f}, {0, 0, 1}};
    ASSERT_EQ(p.boxes.size(), std::size(directions));
    for (size_t i = 0; i < p.boxes.size(); ++i) {
        SCOPED_TRACE(i);
        V3 d = directions[i].normalized();
        // A listed position gives a direction only; its length is dropped, and the ground along
        // that direction sets the height.
        EXPECT_GT(ky::dot(p.boxes[i].center.normalized(), d), 0.9999f);
        EXPECT_NEAR(ky::length(p.boxes[i].center), w.sphere.groundRadius(d), 0.6f);
    }
    // The water stands at 100, so a centre below 99 means the spot went through the surface down
    // to the bottom.
    EXPECT_LT(ky::length(p.boxes[4].center), 99.0f) << "on the sea floor";
    EXPECT_TRUE(sameBox(p.boxes[0], p.boxes[5])) << "listed spots are not kept apart";
    // Each listed spot counts 4 * 4 * 2 = 32 here, where a randomly placed one counts 16, so six
    // come to 192 / 125664, about 0.0015.
    EXPECT_FLOAT_EQ(p.share, 6 * 4 * 4 * 2 / kArea);
}

TEST_F(MetalSpotsTest, SpecErrorsAreLoggedAndPlaceNothingOrUnitBoxes)
{
    WaterWorld& w = sharedWorld();
    const std::vector<V3> extra{w.ground({1, 0.1f, 0.2f})};
    struct Case {
        const char* name;
        std::string spec;  // written at the metal spot path; empty: no file
        bool archetype;
        const char* line;
        size_t boxes;
    };
    const Case cases[] = {
        {"no file", "", true, "Unable to load metal spot spec.", 0},
        {"no model", R"({"placement_size": [4, 4, 2]})", true, "Unable to load metal spot spec.", 0},
        {"no archetype", "", false, "Unable to load metal spot spec.", 0},
        {"zero size", R"({"model": {"filename": "/qv/features/metal.vexa"}, "placement_size": [0, 0, 0]})", true,
         "Unable to find a valid metal spot placement size.", 3},
    };
    int file = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own path, because the library would hand back the spec already loaded
        // from an earlier one.
        archetype.metalSpotSpec = "/qv/features/spot_" + std::to_string(file++) + ".json";
        if (!c.spec.empty())
            write(archetype.metalSpotSpec, c.spec);
        bp.archetype = c.archetype ? &archetype : nullptr;
        log.lines.clear();
        Placement p = place(w, {}, extra);
        EXPECT_TRUE(log.contains(c.line)) << log.all();
        // Also holds for the zero-size row with its three boxes, since a footprint of 0 x 0 adds
        // nothing to the share.
        EXPECT_EQ(p.share, 0.0f);
        ASSERT_EQ(p.boxes.size(), c.boxes);
        // A zero size is replaced by half sides of 1, which gives 1.41 + 1 = 2.41 across and 1 in
        // height. The other rows have no boxes to check.
        for (const ky::OBB& b : p.boxes)
            EXPECT_EQ(b.halfExtents, (V3{1.4142135f + 1, 1.4142135f + 1, 1}));
    }
}

TEST_F(MetalSpotsTest, CrowdedClustersGiveUpAfterThirtyAttemptsPerSpot)
{
    // A spread of about one unit fits one spot beside an open point and none
    // on a standing structure; neither cluster runs on past its attempts.
    WaterWorld w;
    // Both points are on open ground at first; the structure raised below then covers the second
    // one.
    const V3 open = w.ground({1, 0.1f, 0.2f}), built = w.ground({0.9f, -0.3f, 0.3f});
    Owner owner;
    w.raise(built, &owner);
    // Spot boxes are about 7.7 wide, so centres drawn within a unit of each other overlap, and the
    // second and third spots of a cluster find no room.
    Placement p = place(w, {}, {open, built}, std::nullopt, 2);
    ASSERT_EQ(p.boxes.size(), 1u);
    EXPECT_LT(ky::length(p.boxes[0].center - open), 2.0f);
}

}  // namespace

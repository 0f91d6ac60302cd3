// The surface passes on small built planets: heights with their water floor
// and adjustments, surfel normals, water and biome distances, biome choice,
// pole distances and the equatorial symmetry.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "planet/PlanetOps.h"
#include "planet/tests/BuilderTestUtil.h"
#include "vorl/geometry/CubeSphereGrid.h"
#include "vorl/geometry/Noise.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using builder_test::BuilderFixture;
using builder_test::smallConfig;

constexpr float kFar = std::numeric_limits<float>::max();

using SurfaceFieldsTest = BuilderFixture;

// Heights are stored as fractions of height_range, not in world units; a position is the direction
// times radius + height * height_range.
TEST_F(SurfaceFieldsTest, HeightsFollowTheNoiseDownToTheSeaFloor)
{
    auto config = smallConfig(&archetype.spec);
    config->water_depth = 100.0f;  // every underwater surfel sinks to the floor
    auto builder = build(config);
    ASSERT_TRUE(builder);
    // The floor lies 16 world units below the water level, turned into a height fraction. With a
    // range of 20 that is 16 / 20 = 0.8 below water_height.
    const float floor = config->water_height - 16.0f / config->height_range;
    int land = 0, sea = 0, onFloor = 0;
    for (const Surfel& s : builder->surface->surfels) {
        float expected = ky::length(s.direction * (config->radius + s.height * config->height_range));
        ASSERT_NEAR(ky::length(s.position), expected, 1e-3f);
        ASSERT_LE(s.height, 1.0f);
        if (s.height > config->water_height) {
            land++;
        } else {
            sea++;
            ASSERT_GE(s.height, floor);
            // Exact comparison on purpose: a surfel that was clamped holds this very float, so one
            // that merely came close is not counted.
            onFloor += s.height == floor;
        }
    }
    EXPECT_GT(land, 1000);
    EXPECT_GT(sea, 1000);
    EXPECT_GT(onFloor, sea / 2);
}

// Compares three surfaces of the same grid: the bare sphere for the distances, a reference without
// the adjustment, and the adjusted planet.
TEST_F(SurfaceFieldsTest, AHeightAdjustmentForcesItsCentreAndLeavesItsOutsideAlone)
{
    archetype.spec.hasWater = false;
    auto plain = smallConfig(&archetype.spec);
    // Lies below every height these planets produce, so no surfel is under water and the sea floor
    // cannot alter a height. The adjusted config must use the same value, or the two planets would
    // differ for another reason.
    plain->water_height = -2.0f;
    auto reference = build(plain);
    ASSERT_TRUE(reference);
    // Carries no heights, so its positions are those from which the distance to an adjustment is
    // measured.
    PlanetSurface sphere(plain);
    sphere.genSurface(plain->radius);
    const Surfel& centre = sphere.surfel(1, 20, 30);

    auto adjusted = smallConfig(&archetype.spec);
    adjusted->water_height = -2.0f;
    HeightAdjustment a;
    a.pos = centre.position;  // where the surfel is before its height is applied
    a.radius = 15.0f;
    a.adjustment = 7.0f;
    adjusted->heightAdjustments.push_back(a);
    auto builder = build(adjusted);
    ASSERT_TRUE(builder);

    // The adjustment is given in world units and stored as a fraction of the height range: 7 / 20
    // = 0.35. At distance 0 it replaces the noise entirely instead of being added to it.
    EXPECT_EQ(builder->surface->surfel(1, 20, 30).height, 7.0f / 20.0f);
    int inside = 0;
    for (size_t i = 0; i < sphere.surfels.size(); ++i) {
        float d = ky::length(sphere.surfels[i].position - a.pos);
        // From the radius outwards, the edge included, heights must equal the reference exactly.
        // Inside they are only counted, because the shape of the blend is not checked here.
        if (d >= a.radius)
            ASSERT_EQ(builder->surface->surfels[i].height, reference->surface->surfels[i].height) << i;
        else
            inside++;
    }
    // Makes sure the radius covers more than the centre surfel, so the comparison above really had
    // an inside to leave out.
    EXPECT_GT(inside, 20);
}

// With the height range ignored, the elevation is 0 for every surfel, so the biome choice has a
// single outcome and the positions equal those of the bare sphere bit for bit.
TEST_F(SurfaceFieldsTest, IgnoringTheHeightRangeLeavesTheSphereAndTakesEveryElevationAsZero)
{
    archetype.spec.ignoreHeightRange = true;
    std::vector<std::string> phases;
    auto builder = build(smallConfig(&archetype.spec),
                         {.phaseHook = [&phases](const char* phase, ky::LockedFlag&) { phases.push_back(phase); }});
    ASSERT_TRUE(builder);
    EXPECT_NE(std::find(phases.begin(), phases.end(), "genHeight"), phases.end());  // opened, runs nothing
    PlanetSurface sphere(builder->config);
    sphere.genSurface(100.0f);
    for (size_t i = 0; i < sphere.surfels.size(); ++i) {
        const Surfel& s = builder->surface->surfels[i];
        ASSERT_EQ(s.height, 0.0f);
        ASSERT_EQ(s.position, sphere.surfels[i].position);
        ASSERT_EQ(s.elevation, 0.0f);
        ASSERT_EQ(s.biome, &archetype.lowland);  // elevation 0 lies in the lowland's range only
        // Every surfel lies exactly at the water level, which seeds neither
        // distance.
        ASSERT_EQ(s.distanceToWater, kFar);
        ASSERT_EQ(s.distanceToLand, kFar);
        // The signed distance is distanceToWater - distanceToLand, and kFar - kFar is 0. A surfel
        // with no shore anywhere therefore reads as lying on one.
        ASSERT_EQ(s.waterDistance, 0.0f);
    }
}

// A configuration without "height_range" reads 0: the planet is flat, not NaN.
TEST_F(SurfaceFieldsTest, AZeroHeightRangeGivesAFlatPlanet)
{
    // Heights are scaled by this range, and a division by it would give infinity or NaN, which
    // would then spread into positions and normals.
    auto config = smallConfig(&archetype.spec);
    config->height_range = 0.0f;
    auto builder = build(config);
    ASSERT_TRUE(builder);
    PlanetSurface sphere(builder->config);
    sphere.genSurface(100.0f);
    for (size_t i = 0; i < sphere.surfels.size(); ++i) {
        const Surfel& s = builder->surface->surfels[i];
        ASSERT_EQ(s.height, 0.0f) << i;
        ASSERT_EQ(s.position, sphere.surfels[i].position) << i;
        ASSERT_EQ(s.elevation, 0.0f) << i;
        // Only finiteness is asked of the normal, as its exact direction is the subject of the
        // next test.
        ASSERT_TRUE(std::isfinite(s.normal.x) && std::isfinite(s.normal.y) && std::isfinite(s.normal.z)) << i;
    }
}

// Inner surfels take their normal from neighbouring positions; those on a face's border, and one
// near a corner of the odd faces, fall back to the direction from the planet's centre.
TEST_F(SurfaceFieldsTest, NormalsAreUnitAndRadialWhereNoPlaneFits)
{
    auto builder = build(smallConfig(&archetype.spec));
    ASSERT_TRUE(builder);
    const int32_t n = builder->surface->resolution;
    for (const Surfel& s : builder->surface->surfels) {
        ASSERT_NEAR(ky::length(s.normal), 1.0f, 1e-5f) << s.face << ' ' << s.x << ' ' << s.y;
        // Next to a cube corner on the odd faces both neighbours are carried
        // onto the corner surfel and the plane through them degenerates.
        bool corner = s.face % 2 == 1 && s.x == n - 2 && s.y == n - 2;
        // The expected value repeats the division exactly, since the comparison allows no rounding
        // difference. The tiny addend is lost at any ordinary length and matters only for a length
        // of 0, where it keeps the division finite.
        if (corner || s.x == 0 || s.y == 0 || s.x == n - 1 || s.y == n - 1)
            ASSERT_EQ(s.normal, s.position / (ky::length(s.position) + 1.1754944e-38f));
        else
            ASSERT_GT(ky::dot(s.normal, s.direction), 0.0f);  // outward, tilted by slopes
    }
}

// The far value survives the subtraction: kFar - 0 is kFar on an all-land planet and 0 - kFar is
// -kFar on an all-sea one. Code that reads waterDistance has to expect both extremes.
TEST_F(SurfaceFieldsTest, WaterDistancesOnAllLandAndAllSeaPlanets)
{
    struct Case {
        float waterHeight;
        float toWater, toLand, water;
    } cases[] = {
        {-2.0f, kFar, 0.0f, kFar},   // nothing below the water level
        {2.0f, 0.0f, kFar, -kFar},   // nothing above it
    };
    for (const Case& c : cases) {
        auto config = smallConfig(&archetype.spec);
        config->water_height = c.waterHeight;
        config->water_depth = 0.0f;
        auto builder = build(config);
        ASSERT_TRUE(builder);
        for (const Surfel& s : builder->surface->surfels) {
            ASSERT_EQ(s.distanceToWater, c.toWater) << c.waterHeight;
            ASSERT_EQ(s.distanceToLand, c.toLand) << c.waterHeight;
            ASSERT_EQ(s.waterDistance, c.water) << c.waterHeight;
        }
    }
}

// Checks bounds that hold for any chain of steps, without repeating the sweeps; the exact values
// are compared in the driver test further down.
TEST_F(SurfaceFieldsTest, WaterDistancesAreChainsOfQuadCentresToTheShore)
{
    auto config = smallConfig(&archetype.spec);
    config->radius = 40.0f;  // N = 20: small enough to compare against every pair
    auto builder = build(config);
    ASSERT_TRUE(builder);
    const PlanetSurface& surface = *builder->surface;
    std::vector<ky::Vec3<float>> centres;
    std::vector<size_t> sea;
    for (size_t i = 0; i < surface.surfels.size(); ++i) {
        // Distances run between quad centres and not between surfel positions, so the straight
        // line must be measured from the same points.
        centres.push_back(quadCentre(surface, surface.surfels[i]));
        if (config->water_height > surface.surfels[i].height)
            sea.push_back(i);
    }
    // Both kinds must occur: without sea there is no seed to measure from, and without land the
    // lower bound would never be tested.
    ASSERT_FALSE(sea.empty());
    ASSERT_LT(sea.size(), surface.surfels.size());
    for (size_t i = 0; i < surface.surfels.size(); ++i) {
        const Surfel& s = surface.surfels[i];
        if (config->water_height > s.height) {
            ASSERT_EQ(s.distanceToWater, 0.0f);
            // A last row or column names the next face's quad, which a land
            // surfel there names too: its distance to land may be 0.
            ASSERT_LE(s.waterDistance, 0.0f);
            continue;
        }
        // A chain of steps is never shorter than the straight line to the
        // nearest seed, and the two sweeps always find some chain.
        float straight = kFar;
        for (size_t j : sea)
            straight = std::min(straight, ky::length(centres[i] - centres[j]));
        // The factor leaves room for rounding: the chain is a sum of many float lengths and may
        // come out slightly below the single straight length.
        ASSERT_GE(s.distanceToWater, straight * 0.999f) << i;
        ASSERT_LT(s.distanceToWater, kFar) << i;
        ASSERT_GE(s.waterDistance, 0.0f);
        // Subtracts the stored distances instead of assuming that distanceToLand is 0, because a
        // surfel exactly at the water level seeds neither field.
        ASSERT_EQ(s.waterDistance, s.distanceToWater - s.distanceToLand);
    }
}

// The two raster sweeps written plainly: every neighbour through the grid's
// lookup, every step length from quadCentre, one surfel after another.
std::vector<float> sweptDistances(const PlanetSurface& surface, const std::vector<bool>& seed)
{
    const std::vector<Surfel>& surfels = surface.surfels;
    vorl::CubeSphereGrid grid{surface.resolution};
    // The offsets of the eight neighbours. The first four come earlier in raster order within a
    // face and the last four later; a sign of -1 mirrors them for the backward sweep.
    constexpr int32_t kSteps[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    std::vector<float> value(surfels.size());
    // Adding a step length to kFar rounds back to kFar and does not overflow, so a neighbour not
    // reached yet never lowers a value.
    for (size_t i = 0; i < surfels.size(); ++i)
        value[i] = seed[i] ? 0.0f : kFar;
    // Works in place: a surfel reads values already lowered earlier in the same sweep, which is
    // how one pass carries a distance across many surfels. Relaxing from a copy of the old values
    // would move it by one step only.
    auto relax = [&](size_t i, int32_t sign) {
        const Surfel& s = surfels[i];
        for (const auto& step : kSteps) {
            size_t j = size_t(grid.cellIndex(s.face, s.x + sign * step[0], s.y + sign * step[1]));
            float through = ky::length(quadCentre(surface, s) - quadCentre(surface, surfels[j])) + value[j];
            value[i] = std::min(value[i], through);
        }
    };
    // The forward sweep carries distances towards higher indices and the backward one towards
    // lower indices. The order of the two affects the result, so it has to match the builder for
    // the bits to agree.
    for (size_t i = 0; i < surfels.size(); ++i)
        relax(i, 1);
    // The index is unsigned, so the test comes before the decrement: the body sees size - 1 down
    // to 0, and an empty surface runs no step.
    for (size_t i = surfels.size(); i-- > 0;)
        relax(i, -1);
    return value;
}

// The builder prepares the sweeps on the parallel-for driver's threads when
// it has one, and follows a surfel's neighbours by arithmetic inside a face:
// with and without a driver, every distance is the plain sweeps' bits.
TEST_F(SurfaceFieldsTest, DistanceFieldsAreThePlainSweepsWithAndWithoutADriver)
{
    auto config = smallConfig(&archetype.spec);
    vorl::AsyncParallelForDriver driver(2);
    // The cast gives both entries the same pointer type, without which the braced list could not
    // be deduced. The driver is declared outside the loop and so outlives the build that uses it.
    for (vorl::AsyncParallelForDriver* with : {static_cast<vorl::AsyncParallelForDriver*>(nullptr), &driver}) {
        PlanetBuilder::Services services;
        services.parallelForDriver = with;
        auto builder = build(config, services);
        ASSERT_TRUE(builder);
        const PlanetSurface& surface = *builder->surface;
        const std::vector<Surfel>& surfels = surface.surfels;
        vorl::CubeSphereGrid grid{surface.resolution};
        std::vector<bool> sea, land, border;
        for (const Surfel& s : surfels) {
            // Both comparisons are strict, so a surfel exactly at the water level is a seed of
            // neither field.
            sea.push_back(config->water_height > s.height);
            land.push_back(s.height > config->water_height);
            bool differs = false;
            // Not (0, 0): on a last row or column the lookup of the surfel's
            // own cell names the next face's copy.
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx)
                    if (dx != 0 || dy != 0)
                        differs |= surfels[size_t(grid.cellIndex(s.face, s.x + dx, s.y + dy))].biome != s.biome;
            border.push_back(differs);
        }
        // Pairs a member of Surfel with the seeds it should have grown from. The seeds are held by
        // reference, so the three vectors must stay alive and unchanged while the fields are in
        // use.
        struct Field {
            const char* name;
            float Surfel::*field;
            const std::vector<bool>& seeds;
        };
        const Field fields[] = {
            {"distanceToWater", &Surfel::distanceToWater, sea},
            {"distanceToLand", &Surfel::distanceToLand, land},
            {"biomeDistance", &Surfel::biomeDistance, border},
        };
        for (const Field& f : fields) {
            // A field with no seeds would be kFar throughout and one with only seeds would be 0
            // throughout; either would match without testing a sweep.
            const size_t seeds = size_t(std::count(f.seeds.begin(), f.seeds.end(), true));
            ASSERT_GT(seeds, 0u) << f.name;
            ASSERT_LT(seeds, surfels.size()) << f.name;
            const std::vector<float> expected = sweptDistances(surface, f.seeds);
            // Compares bit patterns and not values, so even 0 and -0, which are equal as floats,
            // would be told apart.
            for (size_t i = 0; i < surfels.size(); ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(surfels[i].*f.field), std::bit_cast<uint32_t>(expected[i]))
                    << f.name << " at surfel " << i << (with ? " with a driver" : " without one");
        }
    }
}

// Elevation 0.3 is where the two ranges meet: below it the lowland is expected, above it the
// highland.
TEST_F(SurfaceFieldsTest, BiomesAreChosenByTheirRangesAndColourTheLand)
{
    auto config = smallConfig(&archetype.spec);
    auto builder = build(config);
    ASSERT_TRUE(builder);
    int low = 0, high = 0;
    for (const Surfel& s : builder->surface->surfels) {
        if (s.elevation == 0.3f)
            continue;  // both score: the noise sign decides
        const TerrainBiomeSpec* expected = s.elevation < 0.3f ? &archetype.lowland : &archetype.highland;
        ASSERT_EQ(s.biome, expected);
        // The material is shared with the biome: the surfel holds the same object, not an equal
        // copy.
        ASSERT_EQ(s.material.get(), expected->material.get());
        (expected == &archetype.lowland ? low : high)++;
        // Only surfels above the water take the biome's colour. The others get a grey from their
        // elevation, so -0.4 gives 0.6 in all three channels, although they still have a biome and
        // a material.
        if (s.height > config->water_height) {
            ASSERT_EQ(s.color, expected->color);
        } else {
            float grey = 1.0f + s.elevation;
            ASSERT_EQ(s.color, (ky::Color{grey, grey, grey, 1.0f}));
        }
    }
    EXPECT_GT(low, 100);
    EXPECT_GT(high, 100);

    // Biome distances are 0 on the boundaries and grow away from them.
    int boundary = 0;
    for (const Surfel& s : builder->surface->surfels) {
        ASSERT_GE(s.biomeDistance, 0.0f);
        // Staying below kFar shows that both biomes occur and that the sweeps reached every surfel
        // from some boundary.
        ASSERT_LT(s.biomeDistance, kFar);
        boundary += s.biomeDistance == 0.0f;
    }
    EXPECT_GT(boundary, 10);
}

// When entries score the same, the sign of a noise value picks the first or the last of them,
// which breaks up what would otherwise be one uniform biome.
TEST_F(SurfaceFieldsTest, TiesGoFirstForPositiveNoiseAndLastOtherwise)
{
    // Weights of 0: every entry scores 0 everywhere.
    archetype.spec.biomes[0].elevation.z = 0.0f;
    archetype.spec.biomes[1].elevation.z = 0.0f;
    auto config = smallConfig(&archetype.spec);
    auto builder = build(config);
    ASSERT_TRUE(builder);
    int first = 0, last = 0;
    for (const Surfel& s : builder->surface->surfels) {
        // The noise is sampled at the final position, height included, scaled by -2: a surfel at
        // (50, 0, 10) reads the noise at (-100, 0, -20). The arguments must match the builder's
        // exactly, since a value near 0 could change sign.
        float v = vorl::fractalNoise(config->noiseOctaves, config->noisePersistence, config->noiseFrequency, -1.0f,
                                     1.0f, -2.0f * s.position.x, -2.0f * s.position.y, -2.0f * s.position.z,
                                     config->noiseOffset);
        // A noise value of exactly 0 counts as not positive and picks the last entry.
        ASSERT_EQ(s.biome, v > 0.0f ? &archetype.lowland : &archetype.highland);
        (v > 0.0f ? first : last)++;
    }
    EXPECT_GT(first, 100);
    EXPECT_GT(last, 100);
}

// A missing biome is not an error: the build succeeds, and code that reads surfels must accept a
// null biome and an empty material.
TEST_F(SurfaceFieldsTest, APlanetWithoutUsableBiomesStillBuilds)
{
    struct Case {
        const char* what;
        std::vector<ArchetypeBiome> biomes;
    } cases[] = {
        {"no biomes", {}},
        {"an entry without its biome", {ArchetypeBiome{}}},
    };
    for (Case& c : cases) {
        // The spec is changed in place before each build, so each case starts from its own list
        // and not from the fixture's biomes.
        archetype.spec.biomes = c.biomes;
        auto builder = build(smallConfig(&archetype.spec));
        ASSERT_TRUE(builder) << c.what;
        EXPECT_TRUE(builder->succeeded()) << c.what;
        for (const Surfel& s : builder->surface->surfels) {
            ASSERT_EQ(s.biome, nullptr) << c.what;
            ASSERT_FALSE(s.material) << c.what;
            float grey = 1.0f + s.elevation;
            ASSERT_EQ(s.color, (ky::Color{grey, grey, grey, 1.0f})) << c.what;
            ASSERT_EQ(s.biomeDistance, kFar) << c.what;  // one biome (none): no boundary
        }
    }
}

// The distance is an arc on the undisplaced sphere of radius 100, so the height of a surfel plays
// no part in it.
TEST_F(SurfaceFieldsTest, PoleDistancesAreArcsToTheNearerPole)
{
    auto builder = build(smallConfig(&archetype.spec));
    ASSERT_TRUE(builder);
    const PlanetSurface& surface = *builder->surface;
    for (const Surfel& s : surface.surfels) {
        // Taking the absolute value folds the south onto the north, which selects the nearer pole.
        // The limit of 1 matters because a rounded z slightly above 1 would make acos return NaN.
        float expected = std::acos(std::min(1.0f, std::fabs(s.direction.z))) * 100.0f;
        // The tolerance is wide because acos is steep near 1: a z lower by 6e-8, about one float
        // step, moves the arc by 3.5e-4 rad, or 0.035 units.
        ASSERT_NEAR(s.poleDistance, expected, 0.05f);
    }
    EXPECT_LT(surface.surfel(4, 24, 24).poleDistance, 3.0f);
    EXPECT_GT(surface.surfel(0, 24, 24).poleDistance, 150.0f);  // on the equator: about 100 π/2
}

// The north is the source and the south its copy. Fields derived from the terrain, such as
// waterDistance and the colour, are copied along with the heights.
TEST_F(SurfaceFieldsTest, SymmetryMirrorsTheNorthOntoTheSouth)
{
    auto config = smallConfig(&archetype.spec);
    config->symmetry_type = SYMMETRY_Terrain;
    auto builder = build(config);
    ASSERT_TRUE(builder);
    const PlanetSurface& surface = *builder->surface;
    const int32_t n = surface.resolution;
    // A failed ASSERT inside a lambda leaves only the lambda, so the loops below go on and may
    // report many pairs.
    auto expectMirror = [&](const Surfel& from, const Surfel& to) {
        ASSERT_EQ(to.height, from.height);
        ASSERT_EQ(to.elevation, from.elevation);
        ASSERT_EQ(to.biome, from.biome);
        ASSERT_EQ(to.waterDistance, from.waterDistance);
        ASSERT_EQ(to.color, from.color);
        // The copy's position is built from its own direction and the source's height. It is not
        // the mirrored source position, since the two directions agree only to within the small
        // tolerance checked below.
        ASSERT_EQ(to.position, to.direction * (from.height * config->height_range + config->radius));
        ky::Vec3<float> mirrored{from.direction.x, from.direction.y, -from.direction.z};
        ASSERT_LT(ky::length(to.direction - mirrored), 1e-4f);
    };
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            // Face 4 holds the north pole and face 5 the south. Their columns run in opposite
            // directions, so column 0 of one is paired with column n - 1 of the other, while the
            // rows match.
            expectMirror(surface.surfel(4, x, y), surface.surfel(5, n - 1 - x, y));
            // Face 0's rows grow towards +z, face 2's columns do.
            if (surface.surfel(0, x, y).direction.z > 0.0f)
                expectMirror(surface.surfel(0, x, y), surface.surfel(0, x, n - 1 - y));
            // The condition on z limits the source to the northern half, so each pair is visited
            // once, from north to south.
            if (surface.surfel(2, x, y).direction.z > 0.0f)
                expectMirror(surface.surfel(2, x, y), surface.surfel(2, n - 1 - x, y));
        }

    // Without symmetry the south is a planet of its own.
    auto plain = build(smallConfig(&archetype.spec));
    ASSERT_TRUE(plain);
    int differ = 0;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            differ += plain->surface->surfel(4, x, y).height != plain->surface->surfel(5, n - 1 - x, y).height;
    // Shows that the mirroring above comes from the symmetry setting: without it, more than half
    // of the same pairs have different heights.
    EXPECT_GT(differ, n * n / 2);
}

// Two random generators start from the same seed, one for the builder and one for the test to
// follow along with.
TEST_F(SurfaceFieldsTest, AQuadsGeneratorTakesItsCornersAndOneDrawForItsId)
{
    auto builder = build(smallConfig(&archetype.spec));
    ASSERT_TRUE(builder);
    const PlanetSurface& surface = *builder->surface;
    // The layer picks a block of ids: layer 0 gives 1000000 to 1499999 and layer 3 gives 4000000
    // to 4499999, so ids of different layers cannot collide. Within one layer the draw may repeat.
    for (int32_t layer : {0, 3}) {
        builder->currentLayer = layer;
        ky::Random random(11);
        ky::Random expected(11);
        PlanetDecalDef::Generator g = builder->makeDecalGenerator(surface, surface.surfel(2, 3, 4), random);
        EXPECT_EQ(g.id, uint32_t(layer + 1) * 1000000u + expected.next() % 500000u);
        // Equal states after one draw on the test's side mean that the builder drew exactly once;
        // an extra draw would shift every later random choice.
        EXPECT_EQ(random.state, expected.state);
        // The generator keeps a pointer to the caller's random source, which must therefore
        // outlive it; later draws through it advance the caller's state.
        EXPECT_EQ(g.random, &random);
        EXPECT_EQ(g.orientation, (ky::Quat<float>{}));
        // The corners go along x first and then along y: (3, 4), (4, 4), (3, 5), (4, 5). The last
        // two are in row order, not in order around the quad.
        const Surfel* corner[4] = {&surface.surfel(2, 3, 4), &surface.surfel(2, 4, 4), &surface.surfel(2, 3, 5),
                                   &surface.surfel(2, 4, 5)};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(g.corners[k], corner[k]->position);
            EXPECT_EQ(g.cornerDirections[k], corner[k]->direction);
        }
    }
}

}  // namespace

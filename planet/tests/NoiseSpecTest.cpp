/*
 * Checks how noise settings parsed from JSON turn into numbers, and how a terrain layer blends
 * them into one weight. The first two tests take a single noise: its type and three parameters
 * after parsing, then the values it evaluates to inside a requested range. The last two take a
 * layer: its noise list and flags, then the weight from 0 to 1 that its noises yield together.
 * Expected values are worked out by hand or by calling the fractal noise directly, so parameter
 * order and defaults are pinned exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ky/Json.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "planet/specs/NoiseSpec.h"
#include "planet/specs/TerrainBiomeLayer.h"
#include "vorl/geometry/Noise.h"

namespace {

// Parses into a fresh object, so a key absent from the JSON shows its default and no value carries
// over between cases.
NoiseSpec noise(const std::string& json)
{
    NoiseSpec n;
    NoiseSpec::parse(n, ky::Json::parse(json));
    return n;
}

TerrainBiomeLayer layer(const std::string& json)
{
    TerrainBiomeLayer l;
    TerrainBiomeLayer::parse(l, ky::Json::parse(json));
    return l;
}

TEST(NoiseSpecTest, TypesAndTheirParameters)
{
    // p0 to p2 are shared slots whose meaning depends on the type. A slot the type doesn't set
    // keeps the simplex default: a grid has p1 4 and p2 0.5, even when simplex_octaves is 9.
    struct Case {
        const char* json;
        NoiseType type;
        float p0, p1, p2;
    };
    // Equals 1/1200 in float. simplex_scale multiplies it, so p0 holds a frequency and not the
    // scale itself.
    const float kSimplexFrequency = 0.00083333335f;
    // Numeric strings count as numbers ("0.25" gives 0.25). The ring's p0 is read from the key
    // spelled ring_longitude_peroid; ring_longitude_period is ignored, which is why p0 is 100 and
    // not 7.
    const Case cases[] = {
        {"{}", NoiseType::Simplex, kSimplexFrequency, 4, 0.5f},
        {"7", NoiseType::Simplex, kSimplexFrequency, 4, 0.5f},
        {R"({"type": "Ring"})", NoiseType::Simplex, kSimplexFrequency, 4, 0.5f},  // matched exactly
        {R"({"type": " ring"})", NoiseType::Simplex, kSimplexFrequency, 4, 0.5f},
        {R"({"type": ["ring"]})", NoiseType::Simplex, kSimplexFrequency, 4, 0.5f},
        {R"({"type": "simplex", "simplex_scale": 2, "simplex_octaves": 2.5, "simplex_persistence": "0.25"})",
         NoiseType::Simplex, 2 * kSimplexFrequency, 2.5f, 0.25f},
        {R"({"type": "ring"})", NoiseType::Ring, 250, 250, 1},
        {R"({"type": "ring", "ring_longitude_peroid": 100, "ring_latitude_period": 50, "ring_twist": 3,
             "ring_longitude_period": 7})",
         NoiseType::Ring, 100, 50, 3},
        {R"({"type": "ring_even", "ring_even_period": 300})", NoiseType::RingEven, 300, 1, 0.5f},
        {R"({"type": "ring_even", "ring_even_twist": 2, "ring_twist": 9})", NoiseType::RingEven, 250, 2, 0.5f},
        {R"({"type": "grid"})", NoiseType::Grid, 100, 4, 0.5f},
        {R"({"type": "grid", "grid_size": 40, "simplex_octaves": 9})", NoiseType::Grid, 40, 4, 0.5f},
        {R"({"type": "constant"})", NoiseType::Constant, 0.5f, 4, 0.5f},
        {R"({"type": "constant", "constant_value": 0.2})", NoiseType::Constant, 0.2f, 4, 0.5f},
        {R"({"type": "metal", "simplex_scale": 1200})", NoiseType::Metal, 1200 * kSimplexFrequency, 4, 0.5f},
    };
    for (const Case& c : cases) {
        NoiseSpec n = noise(c.json);
        EXPECT_EQ(n.type, c.type) << c.json;
        EXPECT_EQ(n.p0, c.p0) << c.json;
        EXPECT_EQ(n.p1, c.p1) << c.json;
        EXPECT_EQ(n.p2, c.p2) << c.json;
    }
    NoiseSpec n = noise(R"({"weight": 2, "scale": "3", "zoom": 0.5, "seed": 17, "type": "grid"})");
    EXPECT_EQ(n.weight, 2.0f);
    EXPECT_EQ(n.scale, 3.0f);
    EXPECT_EQ(n.zoom, 0.5f);
    EXPECT_EQ(n.seed, 17.0f);
    // Values of the wrong kind fall back to the defaults: 1 for weight, scale and zoom plus 0 for
    // seed add up to 3.
    NoiseSpec d = noise(R"({"weight": "heavy", "scale": null, "zoom": [], "seed": {}})");
    EXPECT_EQ(d.weight + d.scale + d.zoom + d.seed, 3.0f);
}

TEST(NoiseSpecTest, EvaluationOfEachType)
{
    // s is passed as the sample point and p as the surface point. They differ so that a type
    // reading the wrong one gives another value.
    const ky::Vec3<float> s{120.5f, -40.25f, 310.0f};
    const ky::Vec3<float> p{300, 0, 0};
    const float radius = 300;

    // Simplex is the fractal noise of the parameters with the seed as its
    // fourth coordinate; 2.5 octaves run three.
    NoiseSpec simplex = noise(R"({"simplex_octaves": 2.5, "simplex_scale": 3})");
    float expected = vorl::fractalNoise(3, 0.5f, 3 * 0.00083333335f, -0.5f, 0.5f, s.x, s.y, s.z, 11);
    EXPECT_EQ(simplex.evaluate(-0.5f, 0.5f, 11, s, p, radius), expected);
    EXPECT_NE(simplex.evaluate(-0.5f, 0.5f, 12, s, p, radius), expected);
    NoiseSpec two = noise(R"({"simplex_octaves": 2, "simplex_scale": 3})");
    // Two octaves must differ from the three above, which shows that 2.5 is rounded up and not cut
    // off.
    EXPECT_NE(two.evaluate(-0.5f, 0.5f, 11, s, p, radius), expected);

    // Frequencies whose lattice cells no 32-bit integer holds give NaN
    // instead of sampling there: many octaves, a huge scale, a huge seed.
    // An octave count no float counter reaches ends at the cap even where
    // every coordinate is 0.
    NoiseSpec many = noise(R"({"simplex_octaves": 20})");
    EXPECT_TRUE(std::isfinite(many.evaluate(-1, 1, 0, s, p, radius)));
    // The last case needs one octave only: 1e12 / 1200 is about 8.3e8, and times 120.5 that is
    // about 1e11, far above the 32-bit limit of about 2.1e9.
    for (const char* json : {R"({"simplex_octaves": 40})", R"({"simplex_octaves": 1e30})",
                             R"({"simplex_scale": 1e12, "simplex_octaves": 1})"}) {
        NoiseSpec n = noise(json);
        EXPECT_TRUE(std::isnan(n.evaluate(-1, 1, 0, s, p, radius))) << json;
        // With the sample at the origin, the seed alone carries the noise out of range.
        EXPECT_TRUE(std::isnan(n.evaluate(-1, 1, 1e30f, ky::Vec3<float>{}, p, radius))) << json;
    }
    EXPECT_TRUE(std::isnan(many.evaluate(-1, 1, 1e30f, s, p, radius)));
    // A float counter sticks at 2^24, where adding 1 rounds back, so counting towards 1e30 would
    // never end without the cap. The equality also rules out NaN, which equals nothing.
    NoiseSpec huge = noise(R"({"simplex_octaves": 1e30})");
    NoiseSpec capped = noise(R"({"simplex_octaves": 64})");
    EXPECT_EQ(huge.evaluate(-1, 1, 0, ky::Vec3<float>{}, p, radius),
              capped.evaluate(-1, 1, 0, ky::Vec3<float>{}, p, radius));

    // Metal reads the simplex keys as period and twist of even rings.
    NoiseSpec metal = noise(R"({"type": "metal", "simplex_scale": 1200})");
    // A simplex_scale of 1200 makes metal's first parameter 1, the period here, and its default of
    // 4 octaves matches the twist of 4.
    NoiseSpec even = noise(R"({"type": "ring_even", "ring_even_period": 1, "ring_even_twist": 4})");
    for (ky::Vec3<float> q : {s, ky::Vec3<float>{0, 0, 300}, ky::Vec3<float>{-10, 250, 3}})
        EXPECT_EQ(metal.evaluate(0, 1, 0, q, p, radius), even.evaluate(0, 1, 0, q, p, radius));

    // The ring types at the point on the x axis (latitude and longitude 0):
    // both cosines are 1, so the value is the range's maximum.
    NoiseSpec ring = noise(R"({"type": "ring", "ring_latitude_period": 100})");
    EXPECT_NEAR(ring.evaluate(2, 6, 0, s, p, radius), 6, 1e-4);
    // The two points swap places against the line above, because each ring type must find the
    // x-axis point in the argument it reads.
    EXPECT_NEAR(even.evaluate(2, 6, 0, p, s, radius), 6, 1e-4);
    // Ring samples the surface point, the even rings the sample point.
    EXPECT_EQ(ring.evaluate(2, 6, 0, s, p, radius), ring.evaluate(2, 6, 0, p, p, radius));
    EXPECT_NE(even.evaluate(2, 6, 0, s, p, radius), even.evaluate(2, 6, 0, p, p, radius));
    // Ring: 3 latitude rings on r 300 with period 300 (floor(pi r / p)); at
    // latitude 30 degrees, longitude 0: cos(3 × 2 × (pi/6 + pi)) = cos(7 pi) = -1.
    NoiseSpec lat = noise(R"({"type": "ring", "ring_latitude_period": 300, "ring_twist": 0})");
    ky::Vec3<float> at30{300 * std::cos(0.5235988f), 0, 300 * std::sin(0.5235988f)};
    EXPECT_NEAR(lat.evaluate(0, 1, 0, s, at30, radius), 0, 1e-4);

    // Grid: 1 at the origin of the grid, the minimum half a cell along an axis.
    NoiseSpec grid = noise(R"({"type": "grid", "grid_size": 40})");
    EXPECT_EQ(grid.evaluate(-3, 5, 0, s, ky::Vec3<float>{0, 0, 0}, radius), 5.0f);
    EXPECT_NEAR(grid.evaluate(-3, 5, 0, s, ky::Vec3<float>{20, 0, 0}, radius), -3, 1e-5);
    // Half a cell along both axes is back at the maximum: the two cosines of -1 multiply to 1.
    EXPECT_NEAR(grid.evaluate(-3, 5, 0, s, ky::Vec3<float>{20, 20, 0}, radius), 5, 1e-5);

    NoiseSpec constant = noise(R"({"type": "constant", "constant_value": 0.7})");
    // 0.7 lies outside the requested -0.5 to 0.5: a constant is returned as it stands, neither
    // mapped to the range nor clamped.
    EXPECT_EQ(constant.evaluate(-0.5f, 0.5f, 3, s, p, radius), 0.7f);
}

TEST(TerrainBiomeLayerTest, NoiseListAndFlags)
{
    struct Case {
        const char* json;
        std::vector<NoiseType> types;
    };
    // A lone object counts as a list of one, and anything else that yields no entries becomes one
    // default simplex. A list element that is no object keeps its place as a default simplex.
    const Case cases[] = {
        {"{}", {NoiseType::Simplex}},
        {R"({"noise": []})", {NoiseType::Simplex}},
        {R"({"noise": null})", {NoiseType::Simplex}},
        {R"({"noise": "grid"})", {NoiseType::Simplex}},
        {R"({"noise": {"type": "grid"}})", {NoiseType::Grid}},
        {R"({"noise": [{"type": "grid"}, 5, {"type": "constant"}]})",
         {NoiseType::Grid, NoiseType::Simplex, NoiseType::Constant}},
    };
    for (const Case& c : cases) {
        TerrainBiomeLayer l = layer(c.json);
        // Must stop the test on a mismatch, since the loop below indexes both lists by the
        // expected size.
        ASSERT_EQ(l.noise.size(), c.types.size()) << c.json;
        for (size_t i = 0; i < c.types.size(); ++i)
            EXPECT_EQ(l.noise[i].type, c.types[i]) << c.json;
    }
    // A parse replaces what the layer held.
    TerrainBiomeLayer l = layer(R"({"noise": [{}, {}]})");
    TerrainBiomeLayer::parse(l, ky::Json::parse("{}"));
    EXPECT_EQ(l.noise.size(), 1u);

    TerrainBiomeLayer d = layer("[]");
    EXPECT_TRUE(d.placeBrushes && d.placeFeatures);
    EXPECT_FALSE(d.disable || d.displayNoise || d.displayWeight || d.inheritNoise || d.inheritWeight);
    // Flags go by truthiness, not only by JSON booleans: 0 is false, while 1, a non-empty string,
    // array or object is true.
    TerrainBiomeLayer f = layer(R"({"place_brushes": false, "place_features": 0, "disable": 1, "display_noise": "y",
        "display_weight": true, "inherit_noise": [1], "inherit_weight": {"a": 1}})");
    EXPECT_FALSE(f.placeBrushes || f.placeFeatures);
    EXPECT_TRUE(f.disable && f.displayNoise && f.displayWeight && f.inheritNoise && f.inheritWeight);
}

TEST(TerrainBiomeLayerTest, Weight)
{
    const ky::Mat4 identity;
    const ky::Vec3<float> p{170, -80, 210};
    struct Case {
        const char* noise;
        float weight;
    };
    // The weight is 0.5 plus the weighted mean of the values, clamped to 0..1. For weights 3 and 1
    // with values 0 and 0.5: 0.5 / 4 + 0.5 = 0.625. A zoom of -1 flips the sign: 0.5 - 0.3 = 0.2.
    // A result that isn't finite gives 0, so 0.5 / 0 must not clamp to 1, and one NaN noise zeroes
    // the whole layer.
    const Case cases[] = {
        {R"([{"type": "constant"}])", 1},                  // (0.5 + 0.5) × weight / weight
        {R"([{"type": "constant", "constant_value": 0}])", 0.5f},
        {R"([{"type": "constant", "constant_value": 0.3, "zoom": -1}])", 0.2f},
        {R"([{"type": "constant", "constant_value": 0, "weight": 3}, {"type": "constant", "weight": 1}])", 0.625f},
        {R"([{"type": "constant", "constant_value": 4}])", 1},  // clamped
        {R"([{"type": "constant", "constant_value": -4}])", 0},
        // Weights that sum to 0, and a noise of no octave (0 / 0), give 0.
        {R"([{"type": "constant", "weight": 0}])", 0},
        {R"([{"type": "constant", "weight": 2}, {"type": "constant", "weight": -2}])", 0},
        {R"([{"type": "constant", "constant_value": 1, "weight": 1}, {"type": "constant", "weight": -1}])", 0},
        {R"([{"simplex_octaves": 0}])", 0},
        {R"([{"simplex_octaves": -3}, {"type": "constant"}])", 0},
        {R"([{"type": "grid", "grid_size": 0}])", 0},
        {R"([{"simplex_scale": 1e15}, {"type": "constant", "weight": 3}])", 0},
    };
    for (const Case& c : cases) {
        TerrainBiomeLayer l = layer(std::string(R"({"noise": )") + c.noise + "}");
        EXPECT_FLOAT_EQ(l.weightAt(p, identity, 0, 300), c.weight) << c.noise;
    }

    // A simplex layer samples the rotated point with the noise's own seed
    // plus the planet's noise offset; a ring layer ignores the rotation.
    TerrainBiomeLayer simplex = layer(R"({"noise": {"seed": 5, "scale": 2, "simplex_scale": 4}})");
    ky::Mat4 turn = ky::Quat<float>::toMat4(ky::Quat<float>::fromTo({0, 0, 1}, {0.6f, 0, 0.8f}));
    // Rotation comes first, then the noise's scale multiplies the rotated point.
    ky::Vec3<float> sample = turn.transformPoint(p) * 2.0f;
    float h = vorl::fractalNoise(4, 0.5f, 4 * 0.00083333335f, -0.5f, 0.5f, sample.x, sample.y, sample.z, 5 + 100);
    float w = simplex.weightAt(p, turn, 100, 300);
    // The layer asks for noise in -0.5 to 0.5, so adding 0.5 centres it in the clamped range.
    EXPECT_EQ(w, std::fmin(std::fmax(h + 0.5f, 0.0f), 1.0f));
    // Dropping either the rotation or the offset must change the weight, so neither argument can
    // be ignored unnoticed.
    EXPECT_NE(w, simplex.weightAt(p, identity, 100, 300));
    EXPECT_NE(w, simplex.weightAt(p, turn, 0, 300));
    TerrainBiomeLayer ring = layer(R"({"noise": {"type": "ring"}})");
    EXPECT_EQ(ring.weightAt(p, turn, 0, 300), ring.weightAt(p, identity, 0, 300));
}

}  // namespace

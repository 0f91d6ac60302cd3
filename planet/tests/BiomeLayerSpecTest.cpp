/*
 * Checks how BiomeLayerSpec::parse fills a spec from a JSON layer when keys are well formed,
 * missing or of the wrong type. The tests read their input through parsed(), which starts from a
 * fresh spec, so no state passes from one case to the next. The tests that loop over cases attach
 * the JSON text to their checks, so a failure names its input. Floats are compared exactly, so an
 * expected value has to come out as the very same float.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ky/Json.h"
#include "planet/specs/BiomeLayerSpec.h"

namespace {

// The largest finite float. It stands for an open end of a range: planet_size_range defaults to
// 0..kMax, the water and biome distance ranges to -kMax..kMax.
constexpr float kMax = 3.4028235e38f;

BiomeLayerSpec parsed(const std::string& json)
{
    BiomeLayerSpec spec;
    BiomeLayerSpec::parse(spec, ky::Json::parse(json));
    return spec;
}

void expectDefaults(const BiomeLayerSpec& s, const std::string& what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(s.name, "null");
    EXPECT_EQ(s.weight, (ky::Vec4<float>{0, 0, 0, 0}));
    EXPECT_EQ(s.threshold, (ky::Vec4<float>{0, 0, 0, 0}));
    EXPECT_EQ(s.bias, 1.0f);
    EXPECT_EQ(s.order, 0.0f);
    EXPECT_EQ(s.pos_range, (ky::Vec3<float>{0, 0, 0}));
    EXPECT_EQ(s.noise_range, (ky::Vec2<float>{0, 1}));
    EXPECT_EQ(s.weight_scale, (ky::Vec3<float>{1, 1, 1}));
    EXPECT_EQ(s.sample_scale, (ky::Vec3<float>{1, 1, 1}));
    EXPECT_EQ(s.scale, (ky::Vec3<float>{1, 1, 1}));
    EXPECT_EQ(s.scale_variation, 0.0f);
    EXPECT_EQ(s.layer, 0);
    EXPECT_FALSE(s.fixed_orient);
    EXPECT_FALSE(s.pole_orient);
    // A missing rotation gives one entry of 0, but a mistyped one gives an empty list. That is why
    // the case full of mistyped keys leaves rotation out.
    EXPECT_EQ(s.rotation, (std::vector<float>{0}));
    EXPECT_EQ(s.planet_size_range, (ky::Vec2<float>{0, kMax}));
    EXPECT_EQ(s.water_distance_range, (ky::Vec2<float>{-kMax, kMax}));
    EXPECT_EQ(s.biome_distance_range, (ky::Vec2<float>{-kMax, kMax}));
    EXPECT_EQ(s.elevation_range, (ky::Vec2<float>{0, 1}));
    EXPECT_EQ(s.pole_distance_range.min, 0.0f);
    EXPECT_EQ(s.pole_distance_range.max, kMax);
    EXPECT_EQ(s.pole_distance_range.minIsFraction + s.pole_distance_range.maxIsFraction, 0);
    EXPECT_EQ(s.max_instances, 0);
}

TEST(BiomeLayerSpecTest, MissingAndMistypedKeysTakeTheDefaults)
{
    // A layer that is no object, an empty one, and one whose every key has
    // a type its reading does not take.
    const char* cases[] = {
        "{}",
        "[1, 2]",
        "\"layer\"",
        R"({"name": null, "weight": "x", "threshold": true, "bias": {}, "order": [], "pos_range": true,
            "noise_range": 0.5, "weight_scale": null, "sample_scale": false, "scale": {}, "scale_variation": "",
            "layer": "two", "fixed_orient": null, "pole_orient": null, "planet_size_range": "big",
            "water_distance_range": 7, "biome_distance_range": true, "elevation_range": null,
            "pole_distance_range": 5, "max_instances": []})",
    };
    for (const char* json : cases)
        expectDefaults(parsed(json), json);
}

TEST(BiomeLayerSpecTest, EveryKeyRead)
{
    // Several keys use a second accepted form: one number fills all components of threshold and
    // weight_scale, noise_range is an object with x and y, order is text, and pole_orient is the
    // number 1. Both name and vexa are given, and name wins.
    BiomeLayerSpec s = parsed(R"({"name": "rocks", "vexa": "/qv/x.vexa", "weight": [1, 2, 3, 4],
        "threshold": 0.5, "bias": 2, "order": "3", "pos_range": [1, 2, 3], "noise_range": {"x": 0.2, "y": 0.8},
        "weight_scale": 2, "sample_scale": [1, 2, 3], "scale": [4, 5, 6], "scale_variation": 0.25, "layer": 2.7,
        "fixed_orient": true, "pole_orient": 1, "rotation": [0, 90, 180], "planet_size_range": [100, 900],
        "water_distance_range": [-5, 5], "biome_distance_range": [1, 2], "elevation_range": [-1, 0.5],
        "pole_distance_range": ["10%", "50%"], "max_instances": -1})");
    EXPECT_EQ(s.name, "rocks");
    EXPECT_EQ(s.weight, (ky::Vec4<float>{1, 2, 3, 4}));
    EXPECT_EQ(s.threshold, (ky::Vec4<float>{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(s.bias, 2.0f);
    EXPECT_EQ(s.order, 3.0f);  // a number given as text is parsed
    EXPECT_EQ(s.pos_range, (ky::Vec3<float>{1, 2, 3}));
    EXPECT_EQ(s.noise_range, (ky::Vec2<float>{0.2f, 0.8f}));
    EXPECT_EQ(s.weight_scale, (ky::Vec3<float>{2, 2, 2}));
    EXPECT_EQ(s.sample_scale, (ky::Vec3<float>{1, 2, 3}));
    EXPECT_EQ(s.scale, (ky::Vec3<float>{4, 5, 6}));
    EXPECT_EQ(s.scale_variation, 0.25f);
    // 2.7 loses its fraction; it is not rounded to 3.
    EXPECT_EQ(s.layer, 2);
    EXPECT_TRUE(s.fixed_orient);
    EXPECT_TRUE(s.pole_orient);
    EXPECT_EQ(s.rotation, (std::vector<float>{0, 90, 180}));
    EXPECT_EQ(s.planet_size_range, (ky::Vec2<float>{100, 900}));
    EXPECT_EQ(s.water_distance_range, (ky::Vec2<float>{-5, 5}));
    EXPECT_EQ(s.biome_distance_range, (ky::Vec2<float>{1, 2}));
    EXPECT_EQ(s.elevation_range, (ky::Vec2<float>{-1, 0.5f}));
    EXPECT_EQ(s.pole_distance_range.min, 10 * 0.01f);  // the percentage times 0.01 in float
    EXPECT_EQ(s.pole_distance_range.max, 50 * 0.01f);
    EXPECT_EQ(s.max_instances, -1);
}

TEST(BiomeLayerSpecTest, NameRotationAndIntegers)
{
    struct Case {
        const char* json;
        const char* name;
        std::vector<float> rotation;
        int32_t layer;
    };
    // The name falls back from name to vexa to the text "null"; a name of another type becomes its
    // JSON text, so 5 gives "5". A single number makes a rotation of one entry, and a bad array
    // element becomes 0 in its place, so [45, "x", null] keeps three entries. The layer is cut
    // toward zero and held to the int32_t limits; the lowest is written as a difference because
    // 2147483648 does not fit an int.
    const Case cases[] = {
        {R"({"vexa": "/qv/terrain/rock.vexa"})", "/qv/terrain/rock.vexa", {0}, 0},
        {R"({"name": null, "vexa": "/qv/a.vexa"})", "/qv/a.vexa", {0}, 0},
        {R"({"name": 5, "rotation": 90})", "5", {90}, 0},
        {R"({"name": ["a"], "rotation": "90"})", "[\"a\"]", {}, 0},
        {R"({"rotation": true})", "null", {}, 0},
        {R"({"rotation": {"a": 1}})", "null", {}, 0},
        {R"({"rotation": []})", "null", {}, 0},
        {R"({"rotation": [45, "x", null]})", "null", {45, 0, 0}, 0},
        {R"({"layer": -2.9})", "null", {0}, -2},
        {R"({"layer": 1e300})", "null", {0}, 2147483647},
        {R"({"layer": -1e300})", "null", {0}, -2147483647 - 1},
    };
    for (const Case& c : cases) {
        BiomeLayerSpec s = parsed(c.json);
        EXPECT_EQ(s.name, c.name) << c.json;
        EXPECT_EQ(s.rotation, c.rotation) << c.json;
        EXPECT_EQ(s.layer, c.layer) << c.json;
    }
}

TEST(BiomeLayerSpecTest, PoleDistanceRange)
{
    // The value is the range alone; the loop wraps it in an object. A fraction field is 1 where
    // the bound was given with a percent sign.
    struct Case {
        const char* value;
        float min, max;
        int32_t minFraction, maxFraction;
    };
    // An array with one or three elements leaves the default 0..kMax. Each bound is read on its
    // own: "150%" gives 150 * 0.01 = 1.5, clamped to 1, while the plain 20 beside it is not
    // clamped. A percent sign sets the flag even without a leading number, as in "x%" and "%3". An
    // upper bound of text without a number becomes 0, whereas null or {} there leaves kMax.
    const Case cases[] = {
        {R"(["10%", "50%"])", 10 * 0.01f, 50 * 0.01f, 1, 1},
        {R"(["150%", 20])", 1.0f, 20, 1, 0},
        {R"(["-20%", "5"])", 0.0f, 5, 1, 0},         // the fraction is clamped to 0..1
        {R"(["abc", 20])", 0, 20, 0, 0},             // no leading number: the bound keeps 0
        {R"(["x%", "y"])", 0, 0, 1, 0},              // both keep the created 0
        {R"(["  7.5 m", "%3"])", 7.5f, 0, 0, 1},     // leading blanks are skipped; "%3" has no number
        {R"([null, null])", 0, kMax, 0, 0},
        {R"([true, {}])", 1, kMax, 0, 0},
        {R"([30])", 0, kMax, 0, 0},
        {R"([1, 2, 3])", 0, kMax, 0, 0},
        {R"("10%")", 0, kMax, 0, 0},
        {R"({"x": 1, "y": 2})", 0, kMax, 0, 0},
    };
    for (const Case& c : cases) {
        BiomeLayerSpec s = parsed(std::string(R"({"pole_distance_range": )") + c.value + "}");
        EXPECT_EQ(s.pole_distance_range.min, c.min) << c.value;
        EXPECT_EQ(s.pole_distance_range.max, c.max) << c.value;
        EXPECT_EQ(s.pole_distance_range.minIsFraction, c.minFraction) << c.value;
        EXPECT_EQ(s.pole_distance_range.maxIsFraction, c.maxFraction) << c.value;
    }
}

}  // namespace

// Effect specs as modders write them: colour curves and colours, particle
// looks, emitters and effects read through the real spec library from files
// in a temp dir, with their enumerations, defaults, budgets, bursts and mesh
// emitters; and the JSON overlay and conversions the client adds.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "EffectTestSupport.h"
#include "client/effects/ColorCurves.h"
#include "client/effects/JsonConversions.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/effects/ParticleSpec.h"
#include "ky/Json.h"
#include "vorl/resources/CurveSpec.h"
#include "vorl/tests/SpecTestUtil.h"

namespace vorl {
namespace {

using Keys = std::vector<std::pair<float, float>>;

// A null curve gives no keys, so comparing against expected keys fails the test instead of
// crashing it. The loop takes its bound from times and reads values at the same index, so the two
// arrays must be equally long.
Keys keysOf(const CurveSpec* c)
{
    Keys k;
    if (c)
        for (size_t i = 0; i < c->times.size(); ++i)
            k.emplace_back(c->times[i], c->values[i]);
    return k;
}

// The indent of -1 gives one line without spaces, which is the form the expected strings in these
// tests are written in.
std::string text(const ky::Json& j)
{
    std::ostringstream out;
    j.write(out, -1);
    return out.str();
}

// The base fixture supplies write, lib and log. Each helper first writes its JSON to a file and
// then asks the library for that path, so a spec passes through the same reading as one from disk.
// A helper returns null when the library refuses the spec, and some tests expect exactly that.
class EffectSpecs : public spec_test::SpecFixture {
protected:
    const ParticleSpec* look(const std::string& json)
    {
        // The counter is raised here and only read on the next line, so both lines name the same
        // file. Every call gets a new path, and no result can come from JSON that an earlier call
        // wrote.
        write("/qv/look" + std::to_string(++n) + ".json", json);
        return lib->get<ParticleSpec>("/qv/look" + std::to_string(n) + ".json");
    }
    const ParticleEmitterSpec* emitter(const std::string& json)
    {
        const std::string path = "/qv/emitter" + std::to_string(++n) + ".json";
        write(path, json);
        return lib->get<ParticleEmitterSpec>(path);
    }
    // The path is the caller's choice here, unlike in the two helpers above, because effects name
    // each other by path in "base" and "emitters".
    const ParticleSystemSpec* effect(const std::string& path, const std::string& json)
    {
        write(path, json);
        return lib->get<ParticleSystemSpec>(path);
    }
    // Shared by look and emitter, and back at 0 for each test, since googletest builds a new
    // fixture object per test.
    int n = 0;
};

TEST_F(EffectSpecs, RgbCurvesBecomeChannelCurves)
{
    struct Case {
        const char* rgb;
        Keys red, green, blue, alpha;
    };
    const float mid = 0.2158605f;  // sRGB 128 in linear light
    // Red, green and blue are made linear and then multiplied: blue 255 with mult 2 gives 2. Alpha
    // is only divided by 255, so 51 gives 0.2, and mult 2 leaves 255 at 1. Components wrap like
    // bytes: 256 reads as 0 and -1 as 255. A colour that is no array, such as the 7, counts as
    // opaque white. In the first row the first key has no alpha, so the curve keeps its default
    // (0, 1) although the second key gives 128.
    const Case cases[] = {
        {"[[0, 1, [255, 0, 0]], [1, 2, [0, 0, 255, 128]]]", {{0, 1}, {1, 0}}, {{0, 0}, {1, 0}}, {{0, 0}, {1, 2}},
         {{0, 1}}},
        {"[2, [255, 255, 255, 255]]", {{0, 2}}, {{0, 2}}, {{0, 2}}, {{0, 1}}},
        {"[[0, 1, [128, 128, 128]]]", {{0, mid}}, {{0, mid}}, {{0, mid}}, {{0, 1}}},
        {"[[0, 1, [256, 0, 0]]]", {{0, 0}}, {{0, 0}}, {{0, 0}}, {{0, 1}}},
        {"[[0, 1, [-1, 0, 0, 51]], [0.5, 1, 7]]", {{0, 1}, {0.5f, 1}}, {{0, 0}, {0.5f, 1}}, {{0, 0}, {0.5f, 1}},
         {{0, 0.2f}, {0.5f, 1}}},
        // An empty curve has no keys: the channels become the empty array,
        // which the curve reader makes (0, 0).
        {"[]", {{0, 0}}, {{0, 0}}, {{0, 0}}, {{0, 1}}},
    };
    for (const Case& c : cases) {
        const ParticleSpec* s = look(std::string(R"({"rgb": )") + c.rgb + "}");
        ASSERT_TRUE(s) << c.rgb;
        auto near = [&](const Keys& got, const Keys& want, const char* channel) {
            // A fatal assertion leaves only the lambda, so the remaining channels are still
            // compared. It also has to come before the loop, which indexes both lists by the size
            // of one.
            ASSERT_EQ(got.size(), want.size()) << c.rgb << " " << channel;
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_FLOAT_EQ(got[i].first, want[i].first) << c.rgb << " " << channel;
                // An absolute tolerance, since values such as mid are written to only seven digits
                // and some expected values are 0.
                EXPECT_NEAR(got[i].second, want[i].second, 1e-6) << c.rgb << " " << channel;
            }
        };
        near(keysOf(s->red), c.red, "red");
        near(keysOf(s->green), c.green, "green");
        near(keysOf(s->blue), c.blue, "blue");
        near(keysOf(s->alpha), c.alpha, "alpha");
    }
    // Wrapped components, the colour that is no array and the empty curve are all accepted without
    // a message.
    EXPECT_TRUE(log.lines.empty()) << log.all();
}

TEST_F(EffectSpecs, BadRgbCurvesAreLoggedAndTheChannelsStay)
{
    // The tail that both element messages share; each row below puts its own reason in front.
    const std::string element = ", must be a 3 element array.\nExpected format is [time, mult, [red, green, blue(, alpha)]]";
    const std::pair<const char*, std::string> cases[] = {
        {"[[0, 1]]", "Invalid array length (2) for rgb curve array element 0" + element},
        {"[[0, 1, [1, 2, 3]], 7]", "Invalid type (TYPE_Number) for rgb curve array element 1" + element},
        {"5", "Invalid type (TYPE_Number) for rgb curve, must be an array.\nExpected format is:\n[\n\t[time, mult, [red, "
              "green, blue(, alpha)]],\n\t[time, mult, [red, green, blue(, alpha)]]\n] "},
    };
    for (const auto& [rgb, line] : cases) {
        // The log gathers lines over the whole test, so it is emptied before each row to make the
        // count of one below hold.
        log.lines.clear();
        const ParticleSpec* s = look(std::string(R"({"red": 0.5, "rgb": )") + rgb + "}");
        ASSERT_TRUE(s);
        // One bad element discards the whole rgb curve. In the second row the first element is
        // well formed, yet red keeps the 0.5 given beside it and green its default 1.
        EXPECT_EQ(keysOf(s->red), (Keys{{0, 0.5f}})) << rgb;
        EXPECT_EQ(keysOf(s->green), (Keys{{0, 1}})) << rgb;
        ASSERT_EQ(log.lines.size(), 1u) << rgb;
        EXPECT_NE(log.lines[0].find(line), std::string::npos) << log.lines[0];
    }
}

TEST_F(EffectSpecs, SingleColours)
{
    // Returned whole whenever the JSON can't be used as a colour.
    const ParticleColor def{1, 1, 1, 1};
    struct Case {
        const char* json;
        ParticleColor want;
        const char* line;  // or empty
    };
    // Numbers pass through without clamping, so 2 and -1 survive, and a three element array gets
    // alpha 1. A bad array is not used in part: [1, "a", 0] gives blue 1 from the default, not the
    // 0 it lists. Null also gives the default, but without a message.
    const Case cases[] = {
        {"[1, 0.5, 0]", {1, 0.5f, 0, 1}, ""},
        {"[2, -1, 0, 0.25]", {2, -1, 0, 0.25f}, ""},
        {"[1, 0.5]", def, "Invalid array length (2) for color, should be 3 || 4"},
        {R"([1, "a", 0])", def, "Invalid elem (1) type (TYPE_String) for color, should be number"},
        {"5", def, "Invalid object type TYPE_Number for color, should be array or null"},
        {"null", def, ""},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        EXPECT_EQ(readColor(ky::Json::parse(c.json), def), c.want) << c.json;
        // An empty line column means the row must log nothing, so a needless message fails the
        // test as well.
        if (*c.line) {
            ASSERT_EQ(log.lines.size(), 1u) << c.json;
            EXPECT_NE(log.lines[0].find(c.line), std::string::npos) << log.lines[0];
        } else {
            EXPECT_TRUE(log.lines.empty()) << c.json;
        }
    }
}

TEST_F(EffectSpecs, JsonApplyLaysMembersOverWhole)
{
    ky::Json base = ky::Json::parse(R"({"b": 1, "c": {"x": 1, "y": 2}})");
    ky::Json over = ky::Json::parse(R"({"a": true, "b": [2], "c": {"x": 9}})");
    // The overlay is one level deep. "b" and "c" keep their places but take the new values whole,
    // so "c" loses its "y", while the new "a" goes to the end.
    base.apply(over);
    EXPECT_EQ(text(base), R"({"b":[2],"c":{"x":9},"a":true})");
    // Shared, not copied: a change through the applied value shows.
    over.get("b").push_back(ky::Json(3.0));
    EXPECT_EQ(text(base.get("b")), "[2,3]");

    // Covers both wrong uses: a target that is no object, then an argument that is none. Each is
    // ignored with its own message, and the log is checked in that call order.
    ky::Json number(4.0), object = ky::Json::makeObject();
    number.apply(over);
    object.apply(ky::Json("s"));
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[0].find("Attempted Json::apply()-ing on a non-object JSON object of type TYPE_Number, ignoring."),
              std::string::npos);
    EXPECT_NE(
        log.lines[1].find("Attempted Json::apply()-ing using a non-object JSON object of type TYPE_String, ignoring."),
        std::string::npos);
    // The refused argument leaves the target as it was, still an empty object.
    EXPECT_EQ(text(object), "{}");
}

TEST_F(EffectSpecs, CurveValues)
{
    auto curve = [&](const char* json) { return lib->getFromJson<CurveSpec>({}, ky::Json::parse(json)); };
    const CurveSpec* line = curve("[[0, 0], [2, 4]]");
    const CurveSpec* stepped = curve(R"({"keys": [[0, 1], [1, 3]], "stepped": true})");
    const CurveSpec* quadratic = curve(R"({"keys": [[0, 0], [1, 1], [2, 4]], "quadratic": true})");
    const CurveSpec* same = curve("[[0, 5], [5, 5]]");
    // The linear curve holds its end values outside its keys: 0 at -1 and 4 at 9, with 2 halfway
    // at 1. The stepped curve keeps 1 until its second key and is already 3 at time 1. The
    // quadratic keys lie on x squared, and the curve runs on past its ends, giving 9 at 3 and 1 at
    // -1.
    const std::tuple<const CurveSpec*, float, float> cases[] = {
        {line, -1, 0}, {line, 0, 0}, {line, 1, 2}, {line, 2, 4}, {line, 9, 4},
        {stepped, 0.5f, 1}, {stepped, 1, 3}, {quadratic, 3, 9}, {quadratic, -1, 1},
    };
    for (const auto& [c, x, want] : cases)
        EXPECT_FLOAT_EQ(c->evaluate(x), want) << x;
    EXPECT_FLOAT_EQ(line->maxValue(), 4);
    EXPECT_TRUE(same->allValuesEqual(5));
    EXPECT_FALSE(line->allValuesEqual(0));
    // A curve without keys has no value that differs, so it equals every number.
    EXPECT_TRUE(CurveSpec().allValuesEqual(3));
}

TEST_F(EffectSpecs, AnEmptyLookHasTheStockDefaults)
{
    // An empty object is a complete look: every member has a default, and taking them logs
    // nothing.
    const ParticleSpec* s = look("{}");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->facing, FACING_Camera);
    EXPECT_EQ(s->shape, SHAPE_Rectangle);
    EXPECT_EQ(s->shader, "particle_add");
    EXPECT_EQ(s->baseTexture, "/qv/effects/textures/particles/default_particle.vexa");
    EXPECT_TRUE(s->rampTexture.empty() && s->altTexture0.empty() && s->altTexture1.empty());
    EXPECT_EQ(keysOf(s->sizeX), (Keys{{0, 1}}));
    // Compares the members themselves rather than their keys: with no size given, both axes use
    // one curve.
    EXPECT_EQ(s->sizeX, s->sizeY);
    EXPECT_EQ(keysOf(s->alpha), (Keys{{0, 1}}));
    EXPECT_EQ(keysOf(s->frameCurve), (Keys{{0, 0}}));
    EXPECT_EQ(s->flipBookFrames, 0);
    EXPECT_EQ(s->dataChannelFormat, PositionAndColor);
    // An optional curve stays null when it isn't given, so code that uses it has to test for null
    // first, unlike the size or alpha curves.
    EXPECT_EQ(s->cameraPush, nullptr);
    EXPECT_TRUE(log.lines.empty()) << log.all();
}

TEST_F(EffectSpecs, LookEnumerationsAndTheirDefaults)
{
    struct Case {
        const char* json;
        int32_t facing, shape, ramp, format;
        const char* line;
    };
    // A name matches either in full with its capital prefix or, in any case, without the prefix:
    // "axialy" works and "facing_axialy" does not. A wrong name or type logs a line and falls back
    // to the default, and the look still loads. The format is derived when not given: 2 as a rule,
    // 3 for axial facings and beams, 4 once there are flip book columns and rows. A valid explicit
    // format is kept, as in the last row, where Position stays 0.
    const Case cases[] = {
        {R"({"facing": "FACING_AxialY"})", 6, 0, 0, 3, ""},
        {R"({"facing": "axialy"})", 6, 0, 0, 3, ""},
        {R"({"facing": "AxialZ"})", 7, 0, 0, 3, ""},
        {R"({"facing": "facing_axialy"})", 0, 0, 0, 2, "Unknown value (facing_axialy) for particle facing"},
        {R"({"facing": 3})", 0, 0, 0, 2,
         "Unknown type (TYPE_Number) for particle facing, must be TYPE_String or TYPE_Null"},
        {R"({"shape": "SHAPE_Beam"})", 0, 4, 0, 3, ""},
        {R"({"shape": "pointlight"})", 0, 2, 0, 2, ""},
        {R"({"rampMode": "RAMP_COORDINATE_DISTORT"})", 0, 0, 1, 2, ""},
        {R"({"rampMode": "COORDINATE_DISTORT"})", 0, 0, 1, 2, ""},
        {R"({"rampMode": "RAMP_DISTORT"})", 0, 0, 1, 2, ""},
        {R"({"rampMode": "distort"})", 0, 0, 1, 2, ""},
        {R"({"rampMode": "ramp_distort"})", 0, 0, 0, 2, "Unknown value (ramp_distort) for particle ramp coordinate mode"},
        {R"({"flipBookColumns": 4, "flipBookRows": 2})", 0, 0, 0, 4, ""},
        {R"({"dataChannelFormat": "positioncolorandflipbook"})", 0, 0, 0, 4, ""},
        {R"({"dataChannelFormat": 3})", 0, 0, 0, 2, "Invalid type for particle data channels"},
        {R"({"dataChannelFormat": "Colors"})", 0, 0, 0, 2, "Unrecognized format name in particle data channel spec."},
        {R"({"dataChannelFormat": "Position", "facing": "Velocity"})", 1, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        const ParticleSpec* s = look(c.json);
        // Even the rows with an unknown value must yield a spec, so this check comes before any
        // member is read.
        ASSERT_TRUE(s) << c.json;
        EXPECT_EQ(s->facing, c.facing) << c.json;
        EXPECT_EQ(s->shape, c.shape) << c.json;
        EXPECT_EQ(s->rampMode, c.ramp) << c.json;
        EXPECT_EQ(s->dataChannelFormat, c.format) << c.json;
        if (*c.line)
            EXPECT_TRUE(log.contains(c.line)) << c.json << ": " << log.all();
        else
            EXPECT_TRUE(log.lines.empty()) << c.json << ": " << log.all();
    }
}

TEST_F(EffectSpecs, LookSizesFlipbooksAndShaders)
{
    // A frame count of -1 means the whole sheet: 4 columns by 2 rows give 8 frames.
    const ParticleSpec* frames = look(R"({"flipBookColumns": 4, "flipBookRows": 2, "flipBookFrames": -1})");
    EXPECT_EQ(frames->flipBookFrames, 8);
    // "size" wins over "sizeY": both axes take the 3 and the 7 has no effect. Separate axes need
    // "sizeX" and "sizeY", as in the next look.
    const ParticleSpec* onlyY = look(R"({"size": 3, "sizeY": 7})");
    EXPECT_EQ(keysOf(onlyY->sizeX), (Keys{{0, 3}}));
    EXPECT_EQ(onlyY->sizeX, onlyY->sizeY);
    const ParticleSpec* both = look(R"({"sizeX": 2, "sizeY": 5})");
    EXPECT_EQ(keysOf(both->sizeY), (Keys{{0, 5}}));
    // The mere presence of "vexa" changes the default shader, even when its value is no path. The
    // mesh itself stays unset.
    const ParticleSpec* vexaNumber = look(R"({"vexa": 5})");
    EXPECT_EQ(vexaNumber->shader, "meshParticle");
    EXPECT_FALSE(vexaNumber->mesh);
    // A shader given by name beats the default that "vexa" would bring.
    const ParticleSpec* own = look(R"({"vexa": 5, "shader": "particle_transparent"})");
    EXPECT_EQ(own->shader, "particle_transparent");
}

TEST_F(EffectSpecs, MeshMaterialParameters)
{
    // In the short form the type of each value chooses its list: an array becomes a vector, a
    // string a texture path and a number a colour index. Anything else, such as the boolean, is
    // logged and dropped.
    const ParticleSpec* shorthand = look(R"({"shape": "Mesh", "materialProperties":
        {"tint": [0.5, 0.25], "glow": "/qv/glow.png", "team": 2, "far": 3, "neg": -1, "flag": true}})");
    ASSERT_EQ(shorthand->vectorParams.size(), 1u);
    EXPECT_EQ(shorthand->vectorParams[0].name, "tint");
    // Components that aren't given are filled with 1, so [0.5, 0.25] becomes (0.5, 0.25, 1, 1).
    EXPECT_EQ(std::vector<float>(shorthand->vectorParams[0].value, shorthand->vectorParams[0].value + 4),
              (std::vector<float>{0.5f, 0.25f, 1, 1}));
    ASSERT_EQ(shorthand->textureParams.size(), 1u);
    EXPECT_EQ(shorthand->textureParams[0].path, "/qv/glow.png");
    // Of the three numbers only 2 lies in the range 0-2; 3 and -1 are logged and left out.
    ASSERT_EQ(shorthand->colorIndexParams.size(), 1u);
    EXPECT_EQ(shorthand->colorIndexParams[0].index, 2u);
    EXPECT_TRUE(log.contains(
        "Color index \"far\" [3] is outside of supported range (0-2) in MaterialParams."));
    // The index is handled as an unsigned 64-bit number, so -1 turns into 2^64 - 1. The upper
    // bound alone therefore catches negative input, and the message shows the converted value.
    EXPECT_TRUE(log.contains("Color index \"neg\" [18446744073709551615] is outside of supported range (0-2)"));
    EXPECT_TRUE(log.contains("Key \"flag\" is unsupported type[TYPE_Boolean] in MaterialParams."));

    // The explicit form lists its parameters under "vectorParams" and "textureParams". A vector
    // without a value and a texture without a name are dropped, so "tint" moves up to index 0. The
    // 4 given for "flat" is no array, so that entry stays but holds 1.
    const ParticleSpec* explicitForm = look(R"({"shape": "Mesh", "materialProperties": {"vectorParams":
        [{"name": "skip"}, {"name": "tint", "value": [0.5, 0.25]}, {"name": "flat", "value": 4}],
        "textureParams": [{"name": "t", "path": "/qv/t.png"}, {"path": "/qv/no-name.png"}]}})");
    ASSERT_EQ(explicitForm->vectorParams.size(), 2u);
    EXPECT_EQ(explicitForm->vectorParams[0].value[1], 0.25f);
    EXPECT_EQ(explicitForm->vectorParams[1].value[0], 1);
    EXPECT_EQ(explicitForm->textureParams.size(), 1u);

    // Without the Mesh shape the material properties are not taken over at all.
    const ParticleSpec* notMesh = look(R"({"materialProperties": {"tint": [0.5]}})");
    EXPECT_TRUE(notMesh->vectorParams.empty());
}

TEST_F(EffectSpecs, EmitterEnumerations)
{
    struct Case {
        const char* json;
        int32_t type, sort;
        const char* line;
    };
    // Type names follow the same prefix and case rule as the look's names. "SPHEROID_SHELL" and
    // "shell" are two names for one type. A bad type falls back to EMIT_POSITION and a bad sort to
    // SortByDepth, each with a message.
    const Case cases[] = {
        {R"({"type": "EMIT_BOX_X"})", EMIT_BOX_X, 0, ""},
        {R"({"type": "box_x"})", EMIT_BOX_X, 0, ""},
        {R"({"type": "emit_box_x"})", EMIT_POSITION, 0, "Unknown value (emit_box_x) for particle emitter type"},
        {R"({"type": "SPHEROID_SHELL"})", EMIT_SHELL, 0, ""},
        {R"({"type": "shell"})", EMIT_SHELL, 0, ""},
        {R"({"type": 3})", EMIT_POSITION, 0,
         "Unknown type (TYPE_Number) for particle emitter type, must be TYPE_String or TYPE_Null"},
        {R"({"sort": "nosort"})", 0, NoSort, ""},
        {R"({"sort": "SortByAge"})", 0, SortByAge, ""},
        {R"({"sort": "depth"})", 0, SortByDepth, ""},
        {R"({"sort": [1]})", 0, SortByDepth, "Unknown type (TYPE_Array) for particle sort, must be TYPE_String or TYPE_Null"},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        std::string json = c.json;
        // An emitter without a look is refused, so an empty "spec" is put in right after the
        // opening brace. The trailing comma is valid only because every row has a member of its
        // own behind it.
        json.insert(1, R"("spec": {}, )");
        const ParticleEmitterSpec* e = emitter(json);
        ASSERT_TRUE(e) << c.json;
        EXPECT_EQ(e->type, c.type) << c.json;
        EXPECT_EQ(e->sort, c.sort) << c.json;
        if (*c.line)
            EXPECT_TRUE(log.contains(c.line)) << c.json << ": " << log.all();
        else
            EXPECT_TRUE(log.lines.empty()) << c.json << ": " << log.all();
    }
}

TEST_F(EffectSpecs, EmitterDefaultsAndDerivedFlags)
{
    // The least an emitter can hold: a look and nothing else. The flags below are derived from
    // which curves are given, so here they show the state with none.
    const ParticleEmitterSpec* plain = emitter(R"({"spec": {}})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(keysOf(plain->emissionRate), (Keys{{0, 20}}));
    EXPECT_TRUE(plain->sizeSquareAspect);
    EXPECT_TRUE(plain->sizeConstantAspect);
    EXPECT_FALSE(plain->useEmissionByDist);
    EXPECT_FALSE(plain->inheritVelocity);
    EXPECT_EQ(plain->endDistance, 1000);
    EXPECT_TRUE(plain->bLoop);
    EXPECT_TRUE(plain->interpolateSpawn);
    EXPECT_EQ(plain->offsetX, nullptr);

    // One emitter sets many members at once, so that each derived flag is seen in the state
    // opposite to the plain emitter's.
    const ParticleEmitterSpec* e = emitter(R"({"spec": {}, "emissionBursts": [], "sizeY": 2, "sizeRangeY": 1,
        "endDistance": -1, "useArmyColor": 7, "emissionByDist": [[0, 0], [1, 2]], "inheritedVelocity": 0.5,
        "pathRadius": 5, "pathTheta": [[0, 0], [1, 360]], "sizeRandomFlip": true, "sizeRandomFlipX": false})");
    ASSERT_TRUE(e);
    // Having "emissionBursts" at all, even as an empty list, turns the default rate from 20 to 0.
    // An emitter that only bursts therefore doesn't also trickle.
    EXPECT_EQ(keysOf(e->emissionRate), (Keys{{0, 0}}));
    EXPECT_FALSE(e->sizeSquareAspect);
    EXPECT_FALSE(e->sizeConstantAspect);
    // A distance of -1 stands for no limit and is stored as the largest finite float.
    EXPECT_EQ(e->endDistance, 3.4028235e38f);
    // Values above the range are clamped to 2, so 7 doesn't reach the spec.
    EXPECT_EQ(e->useArmyColor, 2);
    EXPECT_TRUE(e->useEmissionByDist);
    EXPECT_TRUE(e->inheritVelocity);
    EXPECT_TRUE(e->usePolarPath && e->usePolarXY && e->hasPath);
    // The general flip switch wins: the X axis flips too, although its own switch says false.
    EXPECT_TRUE(e->sizeRandomFlipX && e->sizeRandomFlipY);

    // The value is clamped to 0-2 and loses its fraction, so 1.9 gives 1, and a numeric string
    // counts as a number. 1e300 fits no integer type, so it must be limited while still a double:
    // converting it first would be undefined behaviour.
    const std::pair<const char*, int64_t> army[] = {{"-1", 0}, {"1.9", 1}, {"1e300", 2}, {"\"2\"", 2}};
    for (const auto& [value, want] : army)
        EXPECT_EQ(emitter(std::string(R"({"spec": {}, "useArmyColor": )") + value + "}")->useArmyColor, want) << value;
}

TEST_F(EffectSpecs, EmissionBursts)
{
    // Returns its own copy of the list, so the results can be kept and indexed without regard to
    // the emitter they came from.
    auto bursts = [&](const char* json) {
        return emitter(std::string(R"({"spec": {}, "emissionBursts": )") + json + "}")->emissionBursts;
    };
    auto same = [](const EmissionBurst& b, int32_t count, int32_t range, float time, float chance) {
        return b.count == count && b.countRange == range && b.time == time && b.chance == chance;
    };
    // A bare number is one burst of that count, at time 0, without range and with chance 1.
    auto one = bursts("5");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(same(one[0], 5, 0, 0, 1));
    // An array reads as [time, count, range, chance] and an object by its names; whatever is
    // missing becomes 0, or 1 for the chance. The string entry is skipped while its neighbours
    // stay, which leaves three of the four. A negative range is kept as written.
    auto list = bursts(R"([[0.5, 3], {"count": 2, "chance": 0.5}, "skipped", [1, 4, -2, 0.25]])");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(same(list[0], 3, 0, 0.5f, 1));
    EXPECT_TRUE(same(list[1], 2, 0, 0, 0.5f));
    EXPECT_TRUE(same(list[2], 4, -2, 1, 0.25f));
    // A count beyond 32 bits is held at the largest int32 instead of wrapping.
    EXPECT_TRUE(same(bursts("1e12")[0], 2147483647, 0, 0, 1));
}

TEST_F(EffectSpecs, ParticleBudgets)
{
    // Without "maxParticles" the budget is lifetime times rate plus the bursts: 2 * 10 + 5 + 3 =
    // 28, where the range -3 counts by its size. A lifetime of -1 gives the same 10 as one second
    // would. A linked emitter gets 500. An explicit number is used as it is, though not below 0,
    // while the string "64" is ignored and 1 * 3 = 3 applies.
    const std::pair<const char*, int32_t> cases[] = {
        {R"("lifetime": 2, "emissionRate": 10)", 20},
        {R"("lifetime": 2, "emissionRate": 10, "emissionBursts": {"count": 5, "countRange": -3})", 28},
        {R"("lifetime": -1, "emissionRate": 10)", 10},
        {R"("linkIndex": 1)", 500},
        {R"("maxParticles": "64", "lifetime": 1, "emissionRate": 3)", 3},
        {R"("maxParticles": 64)", 64},
        {R"("maxParticles": -5)", 0},
        {R"("lifetime": 1.5, "lifetimeRange": 0.2, "emissionRate": 2.5, "emissionByDist": 0.25)", 50},
    };
    for (const auto& [keys, want] : cases)
        EXPECT_EQ(emitter(std::string(R"({"spec": {}, )") + keys + "}")->maxParticles, want) << keys;
    EXPECT_TRUE(log.lines.empty()) << log.all();

    // A budget that would reserve gigabytes is capped, and said so.
    const char* const huge[] = {R"("lifetime": 1e6, "emissionRate": 1e6)", R"("maxParticles": 1e15)",
                                R"("emissionBursts": [[0, 2147483647, 2147483647], [0, 2147483647, -2147483648]])"};
    // The sums must not be formed in 32 bits. The two bursts alone add up to 8589934589, and
    // -2147483648 has no positive int32 counterpart, so its size has to be taken in a wider type.
    for (const char* keys : huge) {
        log.lines.clear();
        const ParticleEmitterSpec* e = emitter(std::string(R"({"spec": {}, )") + keys + "}");
        EXPECT_EQ(e->maxParticles, ParticleEmitterSpec::kMaxParticlesCap) << keys;
        EXPECT_TRUE(log.contains("capped at 100000")) << keys;
        // The message must name the emitter's file, so that whoever wrote the spec can find it.
        EXPECT_TRUE(log.contains("/qv/emitter")) << log.all();
    }
}

TEST_F(EffectSpecs, EffectsListTheirEmittersInOrder)
{
    // Has to be on disk before the next line: effect() loads what it writes at once, and base.pfx
    // refers to this file. For the same reason base.pfx comes before three.pfx.
    write("/qv/effects/specs/spark.json", R"({"spec": {"shader": "a"}})");
    effect("/qv/effects/specs/base.pfx", R"({"emitters": ["/qv/effects/specs/spark.json", {"spec": {"shader": "b"}}],
        "color": [0.5, 0.5, 0.5, 0.5]})");
    const ParticleSystemSpec* three = effect("/qv/effects/specs/three.pfx",
        R"({"base": "/qv/effects/specs/base.pfx", "emitters": [{"spec": {"shader": "c"}}]})");
    ASSERT_TRUE(three);
    // The base's emitters come first and the effect's own follow: a and b from base.pfx, then c.
    // Code that finds emitters by index relies on this order.
    ASSERT_EQ(three->emitters.size(), 3u);
    EXPECT_EQ(three->emitters[0]->spec->shader, "a");
    EXPECT_EQ(three->emitters[2]->spec->shader, "c");
    // Only the emitters come from the base. Its colour of 0.5 is not inherited, so the effect has
    // the default white.
    EXPECT_EQ(three->color, (ParticleColor{1, 1, 1, 1}));
    EXPECT_EQ(three->name, "/qv/effects/specs/three.pfx");

    // When "emitters" is a path, the list is that of the named effect, here the two of base.pfx.
    // The three of the "base" member are not added, or there would be five.
    const ParticleSystemSpec* named = effect("/qv/effects/specs/named.pfx",
        R"({"base": "/qv/effects/specs/three.pfx", "emitters": "/qv/effects/specs/base.pfx"})");
    ASSERT_EQ(named->emitters.size(), 2u);

    // An empty list is a valid effect that emits nothing; it is the missing member that is
    // refused, as the next test shows.
    const ParticleSystemSpec* empty = effect("/qv/effects/specs/empty.pfx", R"({"emitters": []})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->emitters.empty());
}

TEST_F(EffectSpecs, BadEffectsAndEmittersAreLoggedAndLeftOut)
{
    effect("/qv/effects/specs/base.pfx", R"({"emitters": []})");
    // A base doesn't stand in for the effect's own "emitters": without that member the whole spec
    // is refused and get returns null.
    EXPECT_FALSE(effect("/qv/effects/specs/none.pfx", R"({"base": "/qv/effects/specs/base.pfx"})"));
    EXPECT_TRUE(log.contains("Error decoding vorl::ParticleSystemSpec spec \"/qv/effects/specs/none.pfx\": emitters "
                             "required and must be an array"))
        << log.all();

    log.lines.clear();
    write("/qv/nolook.json", R"({"type": "SHELL"})");
    // A bad emitter costs only itself. The file and the first inline object have no look and are
    // dropped, and the effect still loads with the third, which moves to index 0.
    const ParticleSystemSpec* partial = effect("/qv/effects/specs/partial.pfx",
        R"({"emitters": ["/qv/nolook.json", {"lifetime": 1}, {"spec": {"shape": "Beam"}}]})");
    ASSERT_TRUE(partial);
    ASSERT_EQ(partial->emitters.size(), 1u);
    EXPECT_EQ(partial->emitters[0]->spec->shape, SHAPE_Beam);
    EXPECT_TRUE(log.contains("No particle spec for emitter /qv/nolook.json")) << log.all();
    // An inline emitter has no path to name, so its message calls it anonymous, where the one read
    // from a file is named by its path.
    EXPECT_TRUE(log.contains("Error parsing anonymous vorl::ParticleEmitterSpec spec: No particle spec for emitter"))
        << log.all();

    log.lines.clear();
    // A mesh file that can't be read refuses the whole emitter. That is stricter than for a file
    // that loads but holds no usable mesh, which the next test shows.
    EXPECT_FALSE(emitter(R"({"spec": {}, "type": "MESH", "vexa": "/qv/missing.vexa"})"));
    EXPECT_TRUE(log.contains("/qv/missing.vexa: getResource() failed"));
    EXPECT_TRUE(log.contains("could not load necessary resource"));
}

TEST_F(EffectSpecs, MeshEmittersPickTheirMeshAndWeighTheirTriangles)
{
    effects_test::VexaBuilder v;
    // Areas 1 and 3: right triangles of legs (1, 2) and (2, 3).
    vorl::VexaMesh* first = v.mesh({{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {5, 0, 0}, {7, 0, 0}, {5, 3, 0}}, {0, 1, 2, 3, 4, 5});
    vorl::VexaMesh* second = v.mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    v.model("base_nav", first);
    // Both this name and "turret_left" contain "turret" but bind different meshes, so the index
    // count tells which model a search picked: 3 for this one, 6 for the other.
    v.model("base_turret", second);
    v.model("turret_left", first);
    write("/qv/two.vexa", v.bytes());

    const ParticleEmitterSpec* uniform = emitter(R"({"spec": {}, "type": "MESH", "vexa": "/qv/two.vexa", "meshUniform": true})");
    ASSERT_TRUE(uniform);
    // The weights are shares of the total area, in triangle order: 1 / (1 + 3) = 0.25 and 3 / 4 =
    // 0.75.
    ASSERT_EQ(uniform->triangleAreas.size(), 2u);
    EXPECT_FLOAT_EQ(uniform->triangleAreas[0], 0.25f);
    EXPECT_FLOAT_EQ(uniform->triangleAreas[1], 0.75f);
    EXPECT_TRUE(uniform->meshResource);  // the mesh record stays valid
    EXPECT_EQ(uniform->meshData.indices.size(), 6u);
    EXPECT_TRUE(log.lines.empty()) << log.all();

    // The name is matched without regard to case and as a part of the model's name.
    const ParticleEmitterSpec* turret = emitter(R"({"spec": {}, "type": "MESH", "vexa": "/qv/two.vexa", "meshName": "TURRET"})");
    ASSERT_EQ(turret->meshData.indices.size(), 3u);  // base_turret comes first
    // Weights are worked out only when "meshUniform" is set; otherwise the list stays empty.
    EXPECT_TRUE(turret->triangleAreas.empty());
    // A name that fits no model is no error: the first mesh, with its 6 indices, is used and the
    // fallback is logged.
    const ParticleEmitterSpec* unknown = emitter(R"({"spec": {}, "type": "MESH", "vexa": "/qv/two.vexa", "meshName": "gun"})");
    EXPECT_EQ(unknown->meshData.indices.size(), 6u);
    EXPECT_TRUE(log.contains("No model of name gun found, using first mesh"));
    // Only the MESH type takes up a mesh. For another type "vexa" and "meshUniform" have no effect
    // on the emitter.
    const ParticleEmitterSpec* other = emitter(R"({"spec": {}, "type": "SHELL", "vexa": "/qv/two.vexa", "meshUniform": true})");
    EXPECT_FALSE(other->mesh);
    EXPECT_TRUE(other->triangleAreas.empty());
    // The MESH type without a file still gives an emitter, so code that spawns from the mesh must
    // expect it to be null.
    EXPECT_FALSE(emitter(R"({"spec": {}, "type": "MESH"})")->mesh);

    // A flat mesh weighs its triangles alike; one whose indices pass its
    // vertices is refused.
    effects_test::VexaBuilder flat;
    // All vertices lie on the x axis, so both areas and their sum are 0. Dividing by that sum
    // would give NaN; equal shares of 1/2 are expected instead.
    flat.model("flat", flat.mesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 2, 2, 1, 0}));
    write("/qv/flat.vexa", flat.bytes());
    const ParticleEmitterSpec* level = emitter(R"({"spec": {}, "type": "MESH", "vexa": "/qv/flat.vexa", "meshUniform": true})");
    EXPECT_EQ(level->triangleAreas, (std::vector<float>{0.5f, 0.5f}));
    effects_test::VexaBuilder broken;
    // The mesh has three vertices, so 2 is the last valid index and 7 would read beyond the vertex
    // data.
    broken.model("broken", broken.mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 7}));
    write("/qv/broken.vexa", broken.bytes());
    log.lines.clear();
    const ParticleEmitterSpec* refused = emitter(R"({"spec": {}, "type": "MESH", "vexa": "/qv/broken.vexa"})");
    // The emitter survives without its mesh. Both the pointer and the copied mesh data must be
    // empty, so that no index from the refused mesh can be used later.
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->mesh);
    EXPECT_TRUE(refused->meshData.indices.empty());
    EXPECT_TRUE(log.contains("Vexa file /qv/broken.vexa")) << log.all();
    effects_test::VexaBuilder none;
    // A builder to which nothing was added still writes a file that loads, just one with no
    // meshes.
    write("/qv/none.vexa", none.bytes());
    EXPECT_FALSE(emitter(R"({"spec": {}, "type": "MESH", "vexa": "/qv/none.vexa"})")->mesh);
    EXPECT_TRUE(log.contains("Vexa file /qv/none.vexa contains no meshes"));
}

TEST(JsonConversions, RotationsVectorsColoursAndRectangles)
{
    const ky::Quat<float> def{0.1f, 0.2f, 0.3f, 0.9f};
    // Sine and cosine of 45 degrees, the half angle that a quaternion holds for a turn of 90
    // degrees.
    const float h = std::sqrt(0.5f);
    struct Case {
        const char* json;
        ky::Quat<float> want;
    };
    // Angles are in degrees, and an array lists yaw (about y), pitch, roll. Angles left out are 0
    // and not taken from the default: [45] is a pure yaw, whose half angle of 22.5 degrees is
    // 0.3926991 radians. JSON that is neither an array nor an object gives the default whole.
    const Case cases[] = {
        {"[90, 0, 0]", {0, h, 0, h}},  {R"({"yaw": 90})", {0, h, 0, h}}, {R"({"roll": 90, "pitch": 0})", {0, 0, h, h}},
        {"[45]", {0, std::sin(0.3926991f), 0, std::cos(0.3926991f)}}, {R"("90")", def}, {"5", def}, {"null", def},
    };
    for (const Case& c : cases) {
        const ky::Quat<float> q = ky::readJsonRotation(ky::Json::parse(c.json), def);
        EXPECT_NEAR(q.x, c.want.x, 1e-6) << c.json;
        EXPECT_NEAR(q.y, c.want.y, 1e-6) << c.json;
        EXPECT_NEAR(q.z, c.want.z, 1e-6) << c.json;
        EXPECT_NEAR(q.w, c.want.w, 1e-6) << c.json;
    }
    // Roll first, then pitch, then yaw: pitch 90 takes +z to -y, which yaw leaves.
    const ky::Quat<float> both = ky::readJsonRotation(ky::Json::parse("[90, 90, 0]"), def);
    const ky::Vec3<float> z = ky::Quat<float>::rotate(both, {0, 0, 1});
    // This tells the order of the turns apart. With yaw first, +z would go to +x, which a pitch
    // about x leaves alone, and y would be 0 instead of -1.
    EXPECT_NEAR(z.y, -1, 1e-5);

    // The order of the members is part of the expected text, and whole numbers are written without
    // a decimal point.
    EXPECT_EQ(text(ky::vec3ToJson({1, 2.5f, -3})), R"({"x":1,"y":2.5,"z":-3})");
    EXPECT_EQ(text(ky::colorToJson({1, 0.5f, 0, 1})), R"({"r":1,"g":0.5,"b":0,"a":1})");

    const ky::JsonRect d{1, 2, 3, 4};
    // A rectangle is kept as left, top, right, bottom. Width and height are added to the left and
    // top in force: 10 + 100 = 110, or 1 + 100 = 101 when left comes from the default. A member
    // that is no number, such as true, leaves the default for that edge, and JSON that is no
    // object returns the default whole.
    const std::pair<const char*, ky::JsonRect> rects[] = {
        {R"({"left": 10, "top": 20, "width": 100, "height": 50})", {10, 20, 110, 70}},
        {R"({"left": 10, "right": 30, "width": "5"})", {10, 2, 30, 4}},
        {R"({"width": 100})", {1, 2, 101, 4}},
        {R"({"left": true, "bottom": 9})", {1, 2, 3, 9}},
        {"[1, 2]", d},
    };
    for (const auto& [json, want] : rects)
        EXPECT_EQ(ky::readJsonRect(ky::Json::parse(json), d), want) << json;
    // With an all-zero default the width still sets the right edge, 0 + 100, and the height stays
    // 0.
    EXPECT_EQ(ky::readJsonRect(ky::Json::parse(R"({"width": 100})"), {}), (ky::JsonRect{0, 0, 100, 0}));
}

}  // namespace
}  // namespace vorl

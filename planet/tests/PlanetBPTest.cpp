// PlanetBP: the configuration reader's conversions and defaults, the writer's
// texts, the derived noise offset and the validation that keeps unbuildable
// configurations away from a builder.
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "ky/Json.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetSurface.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "planet/tests/PlanetTestContent.h"
#include "vorl/tests/SpecTestUtil.h"

namespace {

// Gives the tests a spec library to resolve archetypes with and a short way to read a
// configuration from its members alone.
struct PlanetBPTest : spec_test::SpecFixture {
    // Reads `members` (an object's text without braces) with a valid detail
    // level in front unless the members name one themselves.
    PlanetBP read(const std::string& members)
    {
        // A configuration without a detail level is rejected, so one is supplied here. The search
        // looks for the quoted key anywhere in the text. The comma is added just when members
        // follow: read("") parses {"detail_level": "final"}.
        std::string text = members.find("\"detail_level\"") == std::string::npos
                               ? "{\"detail_level\": \"final\"" + (members.empty() ? "" : ", " + members) + "}"
                               : "{" + members + "}";
        PlanetBP bp;
        bp.readJson(ky::Json::parse(text), *lib);
        return bp;
    }
};

// The name is matched whole and without regard to case, with at most one "detail_" in front. So
// "DETAIL_FINAL" is accepted, while "fin", "finale", a bare "detail_" and a doubled prefix throw,
// as does a value that is not a text, such as 2.
TEST_F(PlanetBPTest, DetailLevelTexts)
{
    struct Case {
        const char* json;  // the value of "detail_level", or nullptr for a missing key
        int expected;      // -1: throws "invalid detail level"
    } cases[] = {
        {"\"preview\"", 0},     {"\"quick\"", 1},          {"\"final\"", 2},
        {"\"DETAIL_FINAL\"", 2}, {"\"Quick\"", 1},          {"\"detail_Preview\"", 0},
        {"\"detail_\"", -1},    {"\"detail\"", -1},         {"\"finale\"", -1},
        {"\"fin\"", -1},        {"\"detail_detail_final\"", -1}, {"\"\"", -1},
        {"2", -1},              {"null", -1},              {"[\"final\"]", -1},
        {nullptr, -1},
    };
    for (const Case& c : cases) {
        // A null `json` leaves the key out altogether but keeps another member, which separates a
        // missing key from the JSON null tested in the row before.
        std::string text = c.json ? std::string("{\"detail_level\": ") + c.json + "}" : "{\"radius\": 1}";
        PlanetBP bp;
        // Caught by hand instead of with EXPECT_THROW, because the message is compared too.
        // ADD_FAILURE is reached just when readJson returns normally.
        if (c.expected < 0) {
            try {
                bp.readJson(ky::Json::parse(text), *lib);
                ADD_FAILURE() << text << " was accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "invalid detail level") << text;
            }
        } else {
            bp.readJson(ky::Json::parse(text), *lib);
            EXPECT_EQ(int(bp.detail_level), c.expected) << text;
        }
    }
    EXPECT_EQ(detailLevelToString(DETAIL_Quick), "quick");
    // A value outside the enum is written as its number instead of failing; the reader would
    // refuse that text.
    EXPECT_EQ(detailLevelToString(DetailLevel(7)), "7");
}

// The fraction is cut toward zero first, then the number wraps at 2^32: -7.9 becomes -7 and then
// 4294967296 - 7 = 4294967289. 1e300 gives 0 because a double that large is a multiple of 2^32. A
// text holding a number is converted; other texts and arrays give 0.
TEST_F(PlanetBPTest, RandomSeedKeepsTheLow32BitsOfTheTruncatedNumber)
{
    struct Case {
        const char* json;
        uint32_t expected;
    } cases[] = {
        {"-1", 4294967295u}, {"4294967296", 0},  {"4294967297", 1}, {"7.9", 7},   {"-7.9", 4294967289u},
        {"\"42\"", 42},      {"\"x42\"", 0},     {"true", 1},       {"[5]", 0},   {"1e300", 0},
        {"-4294967296", 0},  {"123456789", 123456789},
    };
    for (const Case& c : cases) {
        PlanetBP bp = read(std::string("\"random_seed\": ") + c.json);
        EXPECT_EQ(bp.random_seed, c.expected) << c.json;
    }
    // Written back as the unsigned value, which reads the same again.
    PlanetBP bp = read("\"random_seed\": -1");
    ky::Json written = bp.toJson();
    EXPECT_EQ(written.get("random_seed").toNumber(), 4294967295.0);
    PlanetBP again;
    again.readJson(written, *lib);
    EXPECT_EQ(again.random_seed, 4294967295u);
}

TEST_F(PlanetBPTest, NumbersFlagsAndTextsTakeTheirDefaultsOnWrongTypes)
{
    // Holds the detail level alone, so every other field shows its default. The spot limit's
    // default is -1, not 0, and the radius of 0 is one that grid validation refuses.
    PlanetBP defaults = read("");
    EXPECT_EQ(defaults.metal_spot_limit, -1);
    EXPECT_EQ(defaults.radius, 0.0f);
    EXPECT_EQ(defaults.symmetry_type, SYMMETRY_None);
    EXPECT_FALSE(defaults.shuffleLandingZones);
    EXPECT_TRUE(defaults.source.isNull());
    EXPECT_TRUE(defaults.heightAdjustments.empty());

    // Numbers and flags convert differently: as a number a numeric text counts, true is 1 and an
    // array is 0, while as a flag a non-empty text and an array are true. So [4] gives a plate
    // size of 0, yet [1] turns shuffleLandingZones on.
    PlanetBP odd = read(R"("radius": "250", "plate_size": [4], "height_range": true, "water_height": {},
                           "metal_spot_limit": 12.7, "symmetrical_metal": "yes", "symmetrical_starts": 0,
                           "shuffleLandingZones": [1], "temperature": null)");
    EXPECT_EQ(odd.radius, 250.0f);
    EXPECT_EQ(odd.plate_size, 0.0f);
    EXPECT_EQ(odd.height_range, 1.0f);
    EXPECT_EQ(odd.water_height, 0.0f);
    // Cut toward zero, not rounded: 12.7 gives 12.
    EXPECT_EQ(odd.metal_spot_limit, 12);
    EXPECT_TRUE(odd.symmetrical_metal);
    EXPECT_FALSE(odd.symmetrical_starts);
    EXPECT_TRUE(odd.shuffleLandingZones);
    EXPECT_EQ(odd.temperature, 0.0f);

    // Limits beyond the int32 range saturate instead of converting undefinedly.
    EXPECT_EQ(read("\"metal_spot_limit\": 1e20").metal_spot_limit, std::numeric_limits<int32_t>::max());
    // The two ends are 2147483647 and -2147483648. A limit below zero is kept as it is and not
    // turned into the default -1.
    EXPECT_EQ(read("\"metal_spot_limit\": -1e20").metal_spot_limit, std::numeric_limits<int32_t>::min());
}

// The whole text is compared without regard to case. A trailing blank or half a name falls back to
// no symmetry in silence, where an unknown detail level throws.
TEST_F(PlanetBPTest, SymmetryTexts)
{
    struct Case {
        const char* text;
        SymmetryType expected;
    } cases[] = {
        {"none", SYMMETRY_None},       {"terrain", SYMMETRY_Terrain}, {"TERRAIN", SYMMETRY_Terrain},
        {"terrain and CSG", SYMMETRY_TerrainAndCsg}, {"Terrain And csg", SYMMETRY_TerrainAndCsg},
        {"terrain ", SYMMETRY_None},   {"", SYMMETRY_None},           {"null", SYMMETRY_None},
        {"terrain and", SYMMETRY_None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(symmetryTypeFromString(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(read("\"symmetry_type\": \"terrain and csg\"").symmetry_type, SYMMETRY_TerrainAndCsg);
    // The number 1 is not taken as an enum value, although SYMMETRY_Terrain is 1 in the loop
    // below: a symmetry is read from its text.
    EXPECT_EQ(read("\"symmetry_type\": 1").symmetry_type, SYMMETRY_None);

    PlanetBP bp = read("");
    // 3 and -1 lie outside the named values and are written as "none", so the writer does not
    // produce a text its reader would not know.
    for (int value : {0, 1, 2, 3, -1}) {
        bp.symmetry_type = SymmetryType(value);
        const char* expected = value == 1 ? "terrain" : value == 2 ? "terrain and CSG" : "none";
        EXPECT_EQ(bp.toJson().get("symmetry_type").toString(), expected) << value;
    }
}

TEST_F(PlanetBPTest, HeightAdjustments)
{
    // Six entries, of which two survive. The first has no position, the second a radius of 0, the
    // fifth a negative radius, and the last is no object. The fourth stays, with its
    // normalizedAdjustment of 2 ignored in favour of its plain adjustment.
    PlanetBP bp = read(R"("height_range": 20, "heightAdjustments": [
        {"radius": 5, "adjustment": 3},
        {"pos": [1, 2, 3], "radius": 0, "adjustment": 3},
        {"pos": [1, 2, 3], "radius": 5, "adjustment": 3, "normalizedAdjustment": 0.5},
        {"pos": {"x": 4, "z": 6}, "radius": "7", "adjustment": 2, "normalizedAdjustment": 2},
        {"pos": 9, "radius": -1},
        "not an entry"
    ])");
    ASSERT_EQ(bp.heightAdjustments.size(), 2u);
    const HeightAdjustment& normalized = bp.heightAdjustments[0];
    EXPECT_EQ(normalized.pos, (ky::Vec3<float>{1, 2, 3}));
    // The normalized value wins over the plain adjustment of 3 and is scaled by the height range:
    // 0.5 × 20 = 10.
    EXPECT_EQ(normalized.adjustment, 10.0f);
    const HeightAdjustment& plain = bp.heightAdjustments[1];
    // A position may be an object as well as an array; its missing y reads as 0.
    EXPECT_EQ(plain.pos, (ky::Vec3<float>{4, 0, 6}));
    EXPECT_EQ(plain.radius, 7.0f);
    EXPECT_EQ(plain.adjustment, 2.0f);

    ky::Json written = bp.toJson().get("heightAdjustments");
    ASSERT_EQ(written.size(), 2u);
    // Both numbers are written, the normalized one and the 10 made from it. Since the reader
    // prefers the normalized one, reading back under the same height range gives 10 again.
    EXPECT_EQ(written.at(0).get("normalizedAdjustment").toNumber(-1), 0.5);
    EXPECT_EQ(written.at(0).get("adjustment").toNumber(), 10.0);
    // Left out for a plain entry, so that reading the text back does not turn it into a normalized
    // one.
    EXPECT_FALSE(written.at(1).has("normalizedAdjustment"));
    // Positions are written as arrays of three, also where they were read from an object.
    EXPECT_EQ(written.at(1).get("pos").size(), 3u);

    // The lone object would be a usable entry inside an array; outside one it is ignored.
    EXPECT_TRUE(read("\"heightAdjustments\": {\"pos\": [0, 0, 0], \"radius\": 3}").heightAdjustments.empty());
}

// The expected values work out as the low 23 bits of the draw, taken as a fraction and spread over
// -10 to 10 radii. For seed 0, 270369 / 8388608 is about 0.03223, and -5000 + 0.03223 × 10000 is
// about -4677.7. For seed 1, 723471715 leaves 2051427 after taking off 86 × 8388608, a fraction of
// 0.24455, which gives about -2554.5. A radius of 0 gives 0 whatever the seed.
TEST_F(PlanetBPTest, NoiseOffsetFromTheFirstDrawOfTheSeed)
{
    struct Case {
        uint32_t seed;
        float radius;
        float expected;
    } cases[] = {
        {0, 500, -4677.6948f},  // state 1, first draw 270369
        {1, 500, -2554.5085f},  // state 2463534242, first draw 723471715
        {0, 0, 0.0f},
        {12345, 0, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(PlanetBP::noiseOffsetFor(c.seed, c.radius), c.expected) << c.seed << ' ' << c.radius;
    // Ten radii of 300 bound the offset at 3000 on both sides. The upper end is excluded because
    // the fraction stays below 1.
    for (uint32_t seed : {2u, 99u, 4294967295u}) {
        // The same seed and radius must keep giving the same offset, since a change here would
        // move the terrain of saved configurations.
        float offset = PlanetBP::noiseOffsetFor(seed, 300);
        EXPECT_GE(offset, -3000.0f);
        EXPECT_LT(offset, 3000.0f);
    }
}

TEST_F(PlanetBPTest, WrittenFieldsReadBackUnchanged)
{
    PlanetBP bp = read(R"("detail_level": "quick", "random_seed": 77, "radius": 260.5, "plate_size": 4,
        "height_range": 30, "height_scale": 2, "water_height": 0.25, "water_depth": 0.5, "temperature": -0.3,
        "atmosphere_depth": 11, "metal_density": 0.75, "metal_clusters": 0.125, "metal_spot_limit": 40,
        "symmetry_type": "terrain", "symmetrical_metal": true, "symmetrical_starts": true,
        "source": {"brushes": [1]}, "shuffleLandingZones": true,
        "heightAdjustments": [{"pos": [1, 2, 3], "radius": 5, "adjustment": 4}])");
    // Written, read and written again, then compared as text. This also covers numbers with no
    // exact binary form, such as -0.3, which must come back as the same float.
    ky::Json first = bp.toJson();
    PlanetBP again;
    again.readJson(first, *lib);
    std::ostringstream a, b;
    first.write(a);
    again.toJson().write(b);
    EXPECT_EQ(a.str(), b.str());
    // The text comparison cannot show a field that is absent from both texts, so some fields are
    // checked by value as well.
    EXPECT_EQ(again.detail_level, DETAIL_Quick);
    EXPECT_EQ(again.water_height, 0.25f);
    EXPECT_EQ(again.source.data(), bp.source.data());  // shared, not copied
}

// N is the number of surfels along a face edge, twice the radius over the plate size, rounded to a
// whole number: 2 × 400 / 4 = 200, and 20 / 3 gives 7. It must lie between 2 and 2048. The rows
// with plates of 100 have an N of a little over 300, so there the chunk limit decides.
TEST_F(PlanetBPTest, GridValidationRefusesUnbuildableSurfaces)
{
    // NaN compares false with everything, so a check of the form "refuse if radius <= 0" would let
    // it through; the rows with NaN guard the way the conditions are written.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float radius, plateSize;
        bool accepted;
    } cases[] = {
        {400, 4, true},   // N = 200
        {10, 3, true},    // N = 7
        {2, 2, true},     // N = 2, the smallest grid
        {1, 2, false},    // N = 1: no spacing between rows
        {400, 0, false},  // the default plate size: an endless grid
        {400, -4, false}, {0, 4, false},   {-300, 4, false}, {nan, 4, false},
        {400, nan, false}, {inf, 4, false}, {400, inf, false},
        {2048, 2, true},  // N = 2048
        {2049, 2, false}, {400, 1e-30f, false},
        {15360, 100, true},   // 64 terrain chunks per face edge
        {15400, 100, false},  // 65
    };
    // The grid's own limits, the memory budget out of the way (below).
    PlanetBP::setMemoryBudget(std::numeric_limits<uint64_t>::max());
    for (const Case& c : cases) {
        PlanetBP bp;
        bp.radius = c.radius;
        bp.plate_size = c.plateSize;
        // gridError() returns the reason as text, and an empty text means accepted. It looks at
        // the grid alone, so these configurations need no archetype.
        EXPECT_EQ(bp.gridError().empty(), c.accepted) << c.radius << ' ' << c.plateSize << ": " << bp.gridError();
    }
    // The budget is static and shared by every PlanetBP in the process. It has to go back to the
    // default, or later tests would run without a memory limit.
    PlanetBP::setMemoryBudget(PlanetBP::kDefaultMemoryBudget);
    // Without an archetype nothing can be built, whatever the grid.
    PlanetBP bp;
    // This grid is fine, N = 100, so the refusal can come from the missing archetype alone.
    bp.radius = 200;
    bp.plate_size = 4;
    EXPECT_NE(bp.validate().find("archetype"), std::string::npos);
}

// A large radius at a fine plate passes the grid's limits yet would ask for
// more memory than the machine has: the estimate is held against the budget
// before any surfel exists, and the budget can be set.
TEST_F(PlanetBPTest, MemoryBudgetRefusesBeforeAnySurfel)
{
    // On plates of 2 the radius equals N, since 2 × radius / 2 = radius, which lets the cases
    // below name a grid by its edge.
    auto grid = [](float radius, float plate) {
        PlanetBP bp;
        bp.radius = radius;
        bp.plate_size = plate;
        return bp;
    };
    // The largest N whose estimate fits the default budget, on plates of 2.
    const uint64_t perEdge = uint64_t(std::sqrt(double(PlanetBP::kDefaultMemoryBudget) /
                                                (6.0 * double(PlanetBP::kEstimatedBytesPerSurfel))));
    // perEdge solves 6 × N² × bytes per surfel = budget for N and drops the fraction. If it
    // reached the grid's limit, the case with one surfel more would be refused for its resolution
    // and not for its memory, and the message check below would fail.
    ASSERT_LT(perEdge, uint64_t(PlanetBP::kMaxSurfaceResolution)) << "the budget binds below the grid limit";
    struct Case {
        const char* what;
        PlanetBP bp;
        uint64_t budget;
        bool accepted;
    };
    // Radius 100 on plates of 8 gives N = 25 and 6 × 625 = 3750 surfels; a budget of 1 << 20
    // leaves about 280 bytes for each, which is below the estimate. At N = 2048 there are 25165824
    // surfels, and the raised budget leaves about 8533 bytes for each. The cast comes before the
    // shift because 200 << 30 does not fit an int.
    const Case cases[] = {
        {"the largest grid within the default budget", grid(float(perEdge), 2), PlanetBP::kDefaultMemoryBudget, true},
        {"one surfel more per edge", grid(float(perEdge + 1), 2), PlanetBP::kDefaultMemoryBudget, false},
        {"the grid's own limit", grid(2048, 2), PlanetBP::kDefaultMemoryBudget, false},
        {"a small planet", grid(100, 8), PlanetBP::kDefaultMemoryBudget, true},
        {"a small planet under a smaller budget", grid(100, 8), 1 << 20, false},
        {"the grid's own limit under a raised budget", grid(2048, 2), uint64_t(200) << 30, true},
    };
    for (const Case& c : cases) {
        // Set anew for each case and left in place until the PlanetSurface constructor has run,
        // since that consults the same static budget.
        PlanetBP::setMemoryBudget(c.budget);
        const std::string why = c.bp.gridError();
        EXPECT_EQ(why.empty(), c.accepted) << c.what << ": " << why;
        if (!c.accepted) {
            // Checks the reason and not just the refusal, so that a grid turned down for its
            // resolution does not pass for one turned down for its memory.
            EXPECT_NE(why.find("more than the planet memory budget"), std::string::npos) << why;
            // Refused before the surfels are sized.
            EXPECT_THROW(PlanetSurface(std::make_shared<PlanetBP>(c.bp)), std::runtime_error) << c.what;
        }
    }
    // Put back for the tests that follow, which share the static budget.
    PlanetBP::setMemoryBudget(PlanetBP::kDefaultMemoryBudget);
}

// Every generator value is in its range before a build starts: a height
// range past its top spikes the terrain and everything made over it (5 GiB
// for one small planet), NaN reaches the noise and the meshes.
TEST_F(PlanetBPTest, GeneratorValuesOutsideTheirRangesAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // `set` changes one thing on a configuration that is otherwise acceptable, so a refusal can be
    // traced to that change. `refusal` is a part of the expected message, not necessarily all of
    // it.
    struct Case {
        const char* what;
        std::function<void(PlanetBP&)> set;
        const char* refusal;  // null: accepted
    };
    // The ends of a range belong to it: a height range of 150 and a water depth of -1 are
    // accepted. Adjustments are numbered from 0 in the messages. The last case is about cost, not
    // values: radius 500 on plates of 4 gives N = 250 and 6 × 250² = 375000 surfels, so a limit of
    // 2147483648 weighings allows 5726 adjustments, far fewer than a million.
    const Case cases[] = {
        {"the defaults", [](PlanetBP&) {}, nullptr},
        {"the scripts' largest height range", [](PlanetBP& b) { b.height_range = 150; }, nullptr},
        {"a height range past it", [](PlanetBP& b) { b.height_range = 140010; }, "planet height_range 140010 is outside 0 to 150"},
        {"a negative height range", [](PlanetBP& b) { b.height_range = -1; }, "height_range -1 is outside"},
        {"a NaN height range", [nan](PlanetBP& b) { b.height_range = nan; }, "height_range nan is outside"},
        {"a deep water world", [](PlanetBP& b) { b.water_height = 3.5f; }, nullptr},
        {"water far above the terrain", [](PlanetBP& b) { b.water_height = 15000; }, "water_height 15000 is outside -4 to 4"},
        {"terrain raised to the water", [](PlanetBP& b) { b.water_depth = -1; }, nullptr},
        {"terrain raised past it", [](PlanetBP& b) { b.water_depth = -50; }, "water_depth -50 is outside -1 to 100"},
        {"an infinite temperature", [inf](PlanetBP& b) { b.temperature = inf; }, "temperature inf is outside"},
        {"noise of a thousand octaves", [](PlanetBP& b) { b.noiseOctaves = 1000; }, "noise octaves 1000 is outside 0 to 16"},
        {"a NaN metal density", [nan](PlanetBP& b) { b.metal_density = nan; }, "metal_density nan is not a finite number"},
        {"an adjustment of 100", [](PlanetBP& b) { b.heightAdjustments.push_back({{1, 0, 0}, 5, 100}); }, nullptr},
        {"an adjustment far above the terrain", [](PlanetBP& b) { b.heightAdjustments.push_back({{1, 0, 0}, 5, 1e9f}); },
         "height adjustment 0 is not finite, or its adjustment 1e+09 is outside -150 to 150"},
        {"an adjustment at NaN", [nan](PlanetBP& b) { b.heightAdjustments.push_back({{nan, 0, 0}, 5, 0}); },
         "height adjustment 0 is not finite"},
        {"a million adjustments over 6 x 250² surfels",
         [](PlanetBP& b) { b.heightAdjustments.resize(1000000, HeightAdjustment{{1, 0, 0}, 5, 0, 0}); },
         "planet has 1000000 height adjustments over 375000 surfels, more than 2147483648 weighings"},
    };
    // A fresh configuration per case, so that one case's bad value cannot reach the next. The
    // first row changes nothing and proves that this base is accepted.
    for (const Case& c : cases) {
        PlanetBP bp;
        bp.radius = 500;
        bp.plate_size = 4;
        bp.height_range = 30;
        bp.noiseOctaves = 4;
        // Runs after the base values are in place, otherwise they would overwrite the value under
        // test.
        c.set(bp);
        // Asked directly instead of through validate(), which would refuse these configurations
        // for their missing archetype first.
        const std::string why = bp.generatorError();
        if (!c.refusal)
            EXPECT_EQ(why, "") << c.what;
        else
            EXPECT_NE(why.find(c.refusal), std::string::npos) << c.what << ": " << why;
    }
}

TEST_F(PlanetBPTest, ArchetypeByPathAndWhatDependsOnIt)
{
    planet_test::PlanetTestContent content;
    content.writeTo(*this);
    // A copy taken after the shared files are written: just its archetype differs, so only that
    // one file has to be added below.
    planet_test::PlanetTestContent bare = content;
    bare.archetypePath = "/qv/terrain/gas_giant.json";
    // Spliced in behind the archetype's existing members, hence the leading comma.
    bare.archetypeMembers = R"(, "enable_terrain": false)";
    write(bare.archetypePath, bare.archetypeJson());

    std::string path = content.archetypePath;
    PlanetBP planet = read("\"archetype\": \"" + path + "\", \"starting_planet\": true, \"radius\": 200, \"plate_size\": 4");
    ASSERT_TRUE(planet.archetype) << log.all();
    EXPECT_TRUE(planet.starting_planet);
    // The archetype is written as the path it was loaded from, not as its contents, so the written
    // configuration depends on that file being there when it is read.
    EXPECT_EQ(planet.toJson().get("archetype").toString(), path);
    PlanetBP again;
    again.readJson(planet.toJson(), *lib);
    // The same object, not an equal one, because both configurations were read through the same
    // library.
    EXPECT_EQ(again.archetype, planet.archetype);
    std::ostringstream a, b;
    planet.toJson().write(a);
    again.toJson().write(b);
    EXPECT_EQ(a.str(), b.str());
    EXPECT_EQ(planet.validate(), "");
    // The archetype was valid a line earlier, so this refusal comes from the grid: validate()
    // checks the plate size as soon as the archetype has terrain.
    planet.plate_size = 0;
    EXPECT_NE(planet.validate(), "") << "a terrain archetype needs a grid";

    // Without terrain there are no start locations and no grid to refuse.
    PlanetBP gas = read("\"archetype\": \"" + bare.archetypePath + "\", \"starting_planet\": true, \"radius\": 900");
    ASSERT_TRUE(gas.archetype);
    EXPECT_FALSE(gas.archetype->enableTerrain);
    // The configuration asked for a starting planet; the reader turns that off once it knows the
    // archetype has no terrain.
    EXPECT_FALSE(gas.starting_planet);
    // No plate size was given, so it is 0, which was refused above for an archetype with terrain.
    EXPECT_EQ(gas.validate(), "");

    // Missing, unloadable or unnamed archetypes give none: no "archetype"
    // key is written, start locations stay off and validation refuses.
    for (const char* reference : {"", "\"archetype\": null", "\"archetype\": \"/qv/terrain/missing.json\"",
                                  "\"archetype\": {\"biomes\": []}", "\"archetype\": 5"}) {
        // The separator is added just when there is a reference in front of it. The empty first
        // row covers a configuration with no "archetype" key at all.
        std::string members = std::string(reference) + (*reference ? ", " : "") + "\"starting_planet\": true";
        PlanetBP none = read(members);
        EXPECT_EQ(none.archetype, nullptr) << reference;
        EXPECT_FALSE(none.starting_planet) << reference;
        EXPECT_FALSE(none.toJson().has("archetype")) << reference;
        // Radius and plate size are 0 here as well, so this also shows that the missing archetype
        // is what gets reported, and not the grid.
        EXPECT_NE(none.validate().find("archetype"), std::string::npos) << reference;
    }
}

}  // namespace

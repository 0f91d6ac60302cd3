// The encoded planet configuration: the round trip, the section move and the
// blueprint fill-in, and the refusal of records that are damaged, oversized or
// hold no configuration. One test hands the compressed bytes to Python's zlib.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "ky/Json.h"
#include "ky/Subprocess.h"
#include "ky/SubprocessLauncher.h"
#include "ky/WaitMinder.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetSource.h"
#include "trelproto/records/PlanetConfig.h"
#include "vorl/tests/SpecTestUtil.h"
#include "vorl/threads/WorkerThread.h"

namespace {

// Writing with an indent of -1 gives one line without spaces, as the expected strings below show.
// The encoder's announced size is compared with the length of this form, so changing the indent
// here breaks the size checks as well as the text comparisons.
std::string compact(const ky::Json& value)
{
    std::ostringstream out;
    value.write(out, -1);
    return out.str();
}

// Takes raw text rather than a PlanetBP, so tests can compress arrays, scalars and broken JSON
// that toJson would not write.
PlanetBuilderEncodedConfig compressed(const std::string& text) { return PlanetBuilderEncodedConfig::encode(text); }

struct EncodedPlanetConfigTest : spec_test::SpecFixture {
    std::shared_ptr<PlanetBP> decode(const PlanetBuilderEncodedConfig& encoded)
    {
        return PlanetBP::decode(encoded, *lib);
    }
    // The refusal's text, or "" when the record decoded.
    std::string refusal(const PlanetBuilderEncodedConfig& encoded)
    {
        // Only std::runtime_error counts as a refusal. An exception outside that family escapes
        // and fails the test, so a decoder that changes its exception type shows up here.
        try {
            decode(encoded);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(EncodedPlanetConfigTest, EncodeThenDecodeReproducesEveryField)
{
    PlanetBP bp;
    bp.detail_level = DETAIL_Final;
    // Above 2147483647, the largest signed 32-bit value, so a seed that passes through a signed
    // int on the way to JSON or back does not survive the comparison.
    bp.random_seed = 4000000000u;
    bp.radius = 280;
    bp.plate_size = 4;
    bp.height_range = 25;
    bp.water_height = 0.125f;
    bp.temperature = 0.5f;
    bp.metal_spot_limit = 12;
    bp.symmetry_type = SYMMETRY_TerrainAndCsg;
    bp.symmetrical_metal = true;
    bp.shuffleLandingZones = true;
    bp.source = ky::Json::parse(R"({"metal_spots": [[1, 2, 3]], "features": [1]})");
    bp.heightAdjustments.push_back({{1, 2, 3}, 5, 5, 0.2f});

    PlanetBuilderEncodedConfig encoded = bp.encode();
    // With no blueprint text in the record, everything decoded below has to come from the
    // compressed bytes.
    EXPECT_TRUE(encoded.blueprint_json.empty());
    std::string text = compact(bp.toJson());
    EXPECT_EQ(encoded.uncompressed_size, text.size());
    // compressBound is zlib's upper limit for the compressed size of an input this long, so a data
    // buffer left at some larger working size fails here.
    EXPECT_LE(encoded.data.size(), compressBound(uLong(text.size())));

    std::shared_ptr<PlanetBP> back = decode(encoded);
    // Comparing the serialized texts covers each field toJson writes, including 0.2f, which has no
    // exact binary form. The noise offset is checked on its own, against the value computed from
    // seed and radius; the check against zero keeps two zeros from passing as agreement.
    EXPECT_EQ(compact(back->toJson()), text);
    EXPECT_EQ(back->noiseOffset, PlanetBP::noiseOffsetFor(4000000000u, 280));
    EXPECT_NE(back->noiseOffset, 0.0f);
    EXPECT_TRUE(planetSourceHasMetalSpots(*back));
    EXPECT_TRUE(planetSourceHasFeatures(*back));
}

TEST_F(EncodedPlanetConfigTest, TopLevelSectionsMoveIntoTheSource)
{
    // Brushes and features each stand both inside "source" and at the top level. The top-level
    // brushes ["b"] replace ["a"], while features is not a section that moves, so the source keeps
    // its own [1].
    PlanetBuilderEncodedConfig encoded = compressed(R"({"detail_level": "preview",
        "source": {"brushes": ["a"], "features": [1]}, "brushes": ["b"], "surfels": {"height": []},
        "decals": {"d": 1}, "feature_decals": {"f": 1}, "metal_spots": [1], "landing_zones": [2],
        "features": ["top level, left alone"]})");
    std::shared_ptr<PlanetBP> bp = decode(encoded);
    EXPECT_EQ(compact(bp->source), R"({"brushes":["b"],"features":[1],"surfels":{"height":[]},"decals":{"d":1},)"
                                   R"("feature_decals":{"f":1},"metal_spots":[1],"landing_zones":[2]})");

    // A "source" that is no object cannot receive sections: the 5 is dropped for a new object
    // holding the moved brushes. It ends up behind "features", though it stood before it in the
    // input.
    ky::Json config = ky::Json::parse(R"({"brushes": [1], "source": 5, "features": [2]})");
    mergePlanetSourceSections(config, "");
    EXPECT_EQ(compact(config), R"({"features":[2],"source":{"brushes":[1]}})");
}

TEST_F(EncodedPlanetConfigTest, BlueprintFillsOnlyMissingKeysAfterTheMove)
{
    PlanetBuilderEncodedConfig encoded = compressed(R"({"detail_level": "quick", "radius": 500})");
    // Radius and detail level are already in the compressed text, so 500 and "quick" win over 900
    // and "final"; only temperature is missing there and takes the blueprint's 0.25.
    encoded.blueprint_json = R"({"radius": 900, "temperature": 0.25, "brushes": [1], "detail_level": "final"})";
    std::shared_ptr<PlanetBP> bp = decode(encoded);
    EXPECT_EQ(bp->radius, 500.0f);
    EXPECT_EQ(bp->temperature, 0.25f);
    EXPECT_EQ(bp->detail_level, DETAIL_Quick);
    // A section named only in the blueprint stays at the top level: the
    // source does not see it.
    EXPECT_FALSE(planetSourceHasBrushes(*bp));

    // Nothing compressed: the blueprint alone is the configuration, but its
    // "source" loses to the (empty) one the move made first.
    PlanetBuilderEncodedConfig blueprintOnly;
    blueprintOnly.blueprint_json =
        R"({"detail_level": "final", "radius": 250, "plate_size": 5, "metal_spots": [1], "source": {"brushes": [1]}})";
    bp = decode(blueprintOnly);
    EXPECT_EQ(bp->detail_level, DETAIL_Final);
    EXPECT_EQ(bp->radius, 250.0f);
    EXPECT_EQ(bp->plate_size, 5.0f);
    EXPECT_EQ(compact(bp->source), "{}");

    // A blueprint that is no object is logged by the member walk and adds nothing.
    encoded.blueprint_json = "[1, 2]";
    // The log collects over the whole test, so it is emptied to make the two messages below
    // provably come from this decode.
    log.lines.clear();
    bp = decode(encoded);
    // The 0.25 seen earlier came from the blueprint alone; with that replaced by an array, the
    // field reads zero and the decode still succeeds.
    EXPECT_EQ(bp->temperature, 0.0f);
    EXPECT_TRUE(log.contains("Attempted Json::object_begin()-ing on a non-object JSON object of type TYPE_Array, ignoring."));
    EXPECT_TRUE(log.contains("Attempted Json::object_end()-ing on a non-object JSON object of type TYPE_Array, ignoring."));
}

TEST_F(EncodedPlanetConfigTest, RecordsWithoutAConfigurationAreRefused)
{
    // Only the "source" the move made: readJson finds no detail level.
    PlanetBuilderEncodedConfig empty;
    EXPECT_EQ(refusal(empty), "invalid detail level");
    // This has to run before the array case, which logs the very text that must be absent here. It
    // shows that an empty record gets past the "has no data" check and fails later, on the detail
    // level.
    EXPECT_FALSE(log.contains("has no data"));

    // An array: the move's set is logged, then the record is refused.
    EXPECT_EQ(refusal(compressed("[1, 2]")), "PlanetBuilderEncodedConfig has no data");
    EXPECT_TRUE(log.contains("Attempted Json::set()-ing a key on a non-object JSON object of type TYPE_Array, ignoring."));
    EXPECT_TRUE(log.contains("PlanetBuilderEncodedConfig has no data"));
    // Each of these is valid JSON, so the parser accepts it and the refusal comes from the value
    // not being an object.
    for (const char* text : {"7", "\"text\"", "null", "true"})
        EXPECT_EQ(refusal(compressed(text)), "PlanetBuilderEncodedConfig has no data") << text;
}

TEST_F(EncodedPlanetConfigTest, DamagedOrOversizedRecordsAreRefused)
{
    // The text is 57 bytes long. Announcing one byte less leaves no room for the last one and is
    // refused, while announcing 100 more only leaves the buffer partly filled and is accepted.
    const std::string text = R"({"detail_level": "final", "radius": 200, "plate_size": 4})";
    PlanetBuilderEncodedConfig good = compressed(text);
    // The undamaged record must decode first; otherwise the cases below could be refused for a
    // reason that has nothing to do with their damage.
    ASSERT_EQ(refusal(good), "");

    // The damage aims at separate parts of a zlib stream. Its last byte belongs to the checksum,
    // and XOR with 0xFF changes it whatever its value. The low four bits of the first byte name
    // the method and must be 8, which neither 0 nor 0xAB satisfies.
    struct Case {
        const char* what;
        void (*damage)(PlanetBuilderEncodedConfig&);
        bool refused;
    } cases[] = {
        {"announced size past the cap", [](PlanetBuilderEncodedConfig& c) { c.uncompressed_size = 0xFFFFFFFFu; }, true},
        {"announced size just past the cap",
         [](PlanetBuilderEncodedConfig& c) { c.uncompressed_size = PlanetBuilderEncodedConfig::kMaxUncompressedSize + 1; },
         true},
        {"announced size too small", [](PlanetBuilderEncodedConfig& c) { c.uncompressed_size -= 1; }, true},
        {"stream cut short", [](PlanetBuilderEncodedConfig& c) { c.data.resize(c.data.size() / 2); }, true},
        {"checksum damaged", [](PlanetBuilderEncodedConfig& c) { c.data.back() ^= 0xFF; }, true},
        {"header damaged", [](PlanetBuilderEncodedConfig& c) { c.data[0] = 0; }, true},
        {"no data at all", [](PlanetBuilderEncodedConfig& c) { c.data.clear(); }, true},
        {"garbage", [](PlanetBuilderEncodedConfig& c) { c.data.assign(40, 0xAB); }, true},
        {"malformed blueprint", [](PlanetBuilderEncodedConfig& c) { c.blueprint_json = "{\"radius\": "; }, true},
        // A buffer larger than the stream: what zlib produced is parsed.
        {"announced size too large", [](PlanetBuilderEncodedConfig& c) { c.uncompressed_size += 100; }, false},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so no damage carries over into the next one.
        PlanetBuilderEncodedConfig damaged = good;
        c.damage(damaged);
        EXPECT_EQ(!refusal(damaged).empty(), c.refused) << c.what << ": " << refusal(damaged);
    }
    // Malformed text inside a sound stream is the JSON reader's refusal.
    EXPECT_NE(refusal(compressed("{\"detail_level\": ")), "");
    // Even empty text compresses to a stream with a header and checksum, so this differs from a
    // record without data. Only the fact of a refusal is checked, not its wording.
    EXPECT_NE(refusal(compressed("")), "");
}

// The encoded bytes are a plain zlib stream (header and checksum included)
// that another zlib inflates to the compact configuration text.
TEST_F(EncodedPlanetConfigTest, PythonZlibInflatesTheEncodedConfiguration)
{
    if (!std::filesystem::exists("/usr/bin/python3"))
        GTEST_SKIP() << "no /usr/bin/python3";
    PlanetBP bp;
    bp.detail_level = DETAIL_Quick;
    bp.radius = 300;
    bp.plate_size = 4;
    bp.source = ky::Json::parse(R"({"landing_zones": {"list": [[1, 2, 3]], "rules": [{"min": 2, "max": 4}]}})");
    PlanetBuilderEncodedConfig encoded = bp.encode();

    std::string in = root.path() + "/config.z", out = root.path() + "/config.json";
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the child process opens it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(encoded.data.data()),
                                              std::streamsize(encoded.data.size()));
    // The launcher is built on both the minder and this thread, so the thread is declared first
    // and outlives them; the resets further down release child, launcher and minder in that order.
    vorl::WorkerThread reaper("SubprocessReaper");
    std::unique_ptr<ky::WaitMinder> minder = ky::WaitMinder::create();
    std::unique_ptr<ky::SubprocessLauncher> launcher = ky::SubprocessLauncher::create(*minder, reaper);
    ky::SubprocessOptions python;
    python.program = "/usr/bin/python3";
    // The first entry is the program's own name. After "-c" and the script, Python sees the input
    // path as sys.argv[1] and the output path as sys.argv[2].
    python.arguments = {"python3", "-c",
                        "import sys, zlib\n"
                        "data = open(sys.argv[1], 'rb').read()\n"
                        "open(sys.argv[2], 'wb').write(zlib.decompress(data))\n",
                        in, out};
    // A Python traceback then lands in the test's own output, where it explains a nonzero exit
    // code.
    python.standardError = {ky::StreamRedirect::Inherit, 0};
    std::unique_ptr<ky::Subprocess> child = launcher->start(python);
    ASSERT_TRUE(child);
    // Waiting also guarantees that the output file is complete before it is read below; an
    // uncaught Python error makes the exit code nonzero.
    EXPECT_EQ(child->wait(), 0);
    child.reset();
    launcher.reset();
    minder.reset();

    std::ifstream file(out, std::ios::binary);
    // The parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string inflated((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(inflated, compact(bp.toJson()));
    EXPECT_EQ(inflated.size(), encoded.uncompressed_size);
}

TEST_F(EncodedPlanetConfigTest, SourceAccessors)
{
    struct Case {
        const char* source;
        // The flags are filled by position, so their order must match both the rows below and the
        // checks in the loop. A section of the wrong type counts as absent: decals given as [1]
        // and surfels given as [1] are both false.
        bool brushes, metalSpots, landingZones, rules, features, surfels, decals, featureDecals;
    } cases[] = {
        {"{}", false, false, false, false, false, false, false, false},
        {"null", false, false, false, false, false, false, false, false},
        {R"({"brushes": [1], "metal_spots": [1], "features": [1], "surfels": {"a": 1}, "decals": {"a": 1},
             "feature_decals": {"a": 1}, "landing_zones": []})",
         true, true, true, false, true, true, true, true},
        {R"({"brushes": [], "metal_spots": {}, "features": {}, "surfels": {}, "decals": [1], "feature_decals": [],
             "landing_zones": {"list": [], "rules": [1]}})",
         false, false, false, true, false, false, false, false},
        {R"({"surfels": [1], "landing_zones": {"list": [1], "rules": []}})",
         false, false, true, false, false, false, false, false},
        {R"({"landing_zones": 5})", false, false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        PlanetBP bp;
        // The source is set directly, without decode, so the accessors are tested apart from the
        // section move.
        bp.source = ky::Json::parse(c.source);
        SCOPED_TRACE(c.source);
        EXPECT_EQ(planetSourceHasBrushes(bp), c.brushes);
        EXPECT_EQ(planetSourceHasMetalSpots(bp), c.metalSpots);
        EXPECT_EQ(planetSourceHasLandingZones(bp), c.landingZones);
        EXPECT_EQ(planetSourceHasLandingZoneRules(bp), c.rules);
        EXPECT_EQ(planetSourceHasFeatures(bp), c.features);
        EXPECT_EQ(planetSourceHasSurfels(bp), c.surfels);
        EXPECT_EQ(planetSourceHasDecals(bp), c.decals);
        EXPECT_EQ(planetSourceHasFeatureDecals(bp), c.featureDecals);
    }

    PlanetBP bp;
    // Landing zones come in two shapes. A plain array is itself the list and has no rules; an
    // object carries "list" and "rules" separately, and a missing one reads as null.
    bp.source = ky::Json::parse(R"({"landing_zones": [[1, 2, 3]], "brushes": [7], "decals": {"x": 1}})");
    EXPECT_EQ(compact(planetSourceLandingZoneList(bp)), "[[1,2,3]]");
    EXPECT_TRUE(planetSourceLandingZoneRules(bp).isNull());
    EXPECT_EQ(compact(planetSourceBrushes(bp)), "[7]");
    EXPECT_EQ(compact(planetSourceDecals(bp)), R"({"x":1})");
    EXPECT_TRUE(planetSourceFeatureDecals(bp).isNull());
    bp.source = ky::Json::parse(R"({"landing_zones": {"list": [1], "rules": [{"min": 2}]}})");
    EXPECT_EQ(compact(planetSourceLandingZoneList(bp)), "[1]");
    EXPECT_EQ(compact(planetSourceLandingZoneRules(bp)), R"([{"min":2}])");
    bp.source = ky::Json::parse(R"({"landing_zones": {}})");
    EXPECT_TRUE(planetSourceLandingZoneList(bp).isNull());
    EXPECT_TRUE(planetSourceLandingZoneRules(bp).isNull());
}

// Both ends are inclusive: with min 2 and max 4, counts 2 and 4 pass while 1 and 5 fail. A lone
// bound limits nothing, so min 3 accepts 1 and max 1 accepts 9. Zero for both also means no limit,
// and a rule that is no object accepts the count.
TEST(LandingZoneRuleTest, BoundsAboveZeroLimitTheCount)
{
    struct Case {
        const char* rule;
        // The count is unsigned while a bound may be negative, as in the row with min -5. Bounds
        // may also be numeric strings: "3" for both refuses 2. An array as min does not work as a
        // bound, so [3] with max 3 accepts 1.
        uint64_t count;
        bool accepted;
    } cases[] = {
        {R"({"min": 2, "max": 4})", 1, false}, {R"({"min": 2, "max": 4})", 2, true},
        {R"({"min": 2, "max": 4})", 4, true},  {R"({"min": 2, "max": 4})", 5, false},
        {R"({"min": 0, "max": 0})", 0, true},  {R"({"min": 0, "max": 0})", 99, true},
        {R"({"min": 3})", 1, true},            {R"({"max": 1})", 9, true},
        {R"({"min": -5, "max": 3})", 3, true}, {R"({"min": "3", "max": "3"})", 2, false},
        {R"({"min": [3], "max": 3})", 1, true}, {"[1, 2]", 0, true},
        {"null", 7, true},                     {R"({"min": 1, "max": 2.5})", 3, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(landingZoneRuleAccepts(c.count, ky::Json::parse(c.rule)), c.accepted) << c.rule << " " << c.count;
}

}  // namespace

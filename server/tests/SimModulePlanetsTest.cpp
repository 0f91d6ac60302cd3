// The sim module's planets: normalisation of a script's planet value, the
// blueprint made from it, the build and encoding pipeline and the request for
// the sim.
#include <cmath>
#include <sstream>

#include "planet/PlanetBP.h"
#include "server/tests/ServerLogCapture.h"
#include "server/tests/SimModuleTestSupport.h"

namespace {

using simmodule_test::SimModuleFixture;

// Follows a planet from a script's value to encoded configurations and the request for the sim.
// Normalisation fills defaults and clamps values, the blueprint is computed from the normalised
// text, and then planets build one at a time and are encoded for server and client. The tests of
// the first two steps call the module directly through the fixture's helpers, with no build, while
// the pipeline tests assign sim.planets and pump reports. Unnamed planets draw their names from
// the host's random state, which starts at 1, so the expected names depend on how many draws came
// before.
std::string jsonText(const ky::Json& value)
{
    std::ostringstream out;
    value.write(out);
    return out.str();
}

// normalized() and blueprint() go round the script and the builder, so a formula can be checked
// without waiting for a planet. smallPlanet() returns a JavaScript literal with unquoted keys,
// meant for script() and not for ky::Json::parse().
class SimModulePlanets : public SimModuleFixture {
protected:
    // The normalised text of a configuration, or "<failed>".
    std::string normalized(const std::string& json)
    {
        ky::Json config = ky::Json::parse(json);
        const PlanetArchetypeSpec* archetype = nullptr;
        if (!module().normalizePlanetConfig(config, archetype))
            return "<failed>";
        // Success promises an archetype as well, which makePlanetBlueprint() takes next to the
        // configuration.
        EXPECT_TRUE(archetype);
        return config.toString();
    }
    ky::Json normalizedJson(const std::string& json) { return ky::Json::parse(normalized(json)); }

    std::shared_ptr<PlanetBP> blueprint(const std::string& json)
    {
        ky::Json config = ky::Json::parse(json);
        const PlanetArchetypeSpec* archetype = nullptr;
        // EXPECT and not ASSERT, because gtest's fatal assertions return void and this function
        // returns a value.
        EXPECT_TRUE(module().normalizePlanetConfig(config, archetype)) << json;
        return SimModule::makePlanetBlueprint(config, archetype);
    }

    // A small planet that builds in milliseconds.
    static std::string smallPlanet(const std::string& name, int radius = 100)
    {
        return "{name: '" + name + "', generator: {biome: 'earth', radius: " + std::to_string(radius) + "}}";
    }
};

TEST_F(SimModulePlanets, EarthWithNothingElseTakesEveryDefault)
{
    const ky::Json c = normalizedJson(R"({"generator": {"biome": "earth"}})");
    EXPECT_EQ(c.get("name").toString(), "Braethur");  // the first draw from state 1
    EXPECT_EQ(c.get("mass").toNumber(), 1000);
    EXPECT_EQ(c.get("position").toString(), "[10000,0,0]");
    EXPECT_EQ(c.get("velocity").toString(), "[0,75,0]");
    // The fallback passed to toNumber() differs from the expected 0, so a key that was left out
    // fails instead of passing as a default.
    EXPECT_EQ(c.get("required_thrust_to_move").toNumber(-1), 0);
    for (const char* key : {"starting_planet", "respawn", "start_destroyed"})
        EXPECT_EQ(c.get(key).type(), ky::Json::TYPE_Boolean) << key;
    // Same idea: the fallback is true, so only a stored false passes.
    EXPECT_FALSE(c.get("starting_planet").toBool(true));
    EXPECT_EQ(c.get("min_spawn_delay").toNumber(-1), 0);
    EXPECT_EQ(c.get("max_spawn_delay").toNumber(-1), 0);
    const ky::Json g = c.get("generator");
    const std::pair<const char*, double> generator[] = {
        {"seed", 4},           {"radius", 700},       {"heightRange", 50},  {"biomeScale", 50},
        {"waterHeight", 50},   {"waterDepth", 0},     {"temperature", 50},  {"metalDensity", 50},
        {"metalClusters", 50}, {"metalSpotLimit", -1},
    };
    // 12345 is none of the defaults, so a missing key shows up as a mismatch.
    for (const auto& [key, value] : generator)
        EXPECT_EQ(g.get(key).toNumber(12345), value) << key;
    EXPECT_EQ(g.get("biome").toString(), "earth");
}

TEST_F(SimModulePlanets, KeysOfTheWrongTypeOrRangeAreReplaced)
{
    struct Case {
        const char* config;
        const char* path;  // "key" or "generator.key"
        const char* expected;
    };
    // A wrong type takes the default, while a number out of range goes to the nearest limit:
    // biomeScale 250 becomes 100 and seed 1e20 the largest 32-bit int. Radius and seed drop their
    // fraction (250.9 gives 250), but waterHeight keeps 12.5. Vectors are repaired by component:
    // [1, "x"] keeps its 1 and gets 0 for the bad and the missing one, an empty array takes the
    // whole default, and a fourth element is left alone.
    const Case cases[] = {
        {R"({"starting_planet": 1})", "starting_planet", "false"},
        {R"({"respawn": true})", "respawn", "true"},
        {R"({"mass": "5"})", "mass", "1000"},
        {R"({"mass": 12})", "mass", "12"},
        {R"({"position": [1, "x"]})", "position", "[1,0,0]"},
        {R"({"position": 5})", "position", "[10000,0,0]"},
        {R"({"position": [1, 2, 3, "w"]})", "position", R"([1,2,3,"w"])"},
        {R"({"velocity": []})", "velocity", "[0,75,0]"},
        {R"({"generator": {"radius": 50.7}})", "generator.radius", "100"},
        {R"({"generator": {"radius": 250.9}})", "generator.radius", "250"},
        {R"({"generator": {"seed": -3}})", "generator.seed", "0"},
        {R"({"generator": {"seed": 7.9}})", "generator.seed", "7"},
        {R"({"generator": {"biomeScale": 250}})", "generator.biomeScale", "100"},
        {R"({"generator": {"biomeScale": -4}})", "generator.biomeScale", "0"},
        {R"({"generator": {"heightRange": -1}})", "generator.heightRange", "0"},
        {R"({"generator": {"waterHeight": 12.5}})", "generator.waterHeight", "12.5"},
        {R"({"generator": {"seed": 1e20}})", "generator.seed", "2147483647"},
        {R"({"name": 42})", "name", R"("42")"},
        {R"({"name": "Home"})", "name", R"("Home")"},
    };
    for (const Case& c : cases) {
        // The biome is spliced in as text. {"mass": 12} becomes {"generator": {"biome": "earth"},
        // "mass": 12}; where a generator exists, the search from index 2 skips the outer brace and
        // the biome goes in just after the inner one.
        std::string json = c.config;
        // Every case names the archetype.
        if (json.find("\"generator\"") == std::string::npos)
            json.insert(1, R"("generator": {"biome": "earth"}, )");
        else
            json.insert(json.find('{', 2) + 1, R"("biome": "earth", )");
        const ky::Json out = normalizedJson(json);
        std::string path = c.path;
        ky::Json value = out;
        if (path.starts_with("generator.")) {
            value = out.get("generator");
            // 10 is the length of "generator.", leaving the bare key.
            path = path.substr(10);
        }
        // jsonText() writes strings with their quotes, where toString() gives bare text, so the
        // name "42" is told apart from the number 42.
        EXPECT_EQ(jsonText(value.get(path)), c.expected) << c.config;
    }
}

TEST_F(SimModulePlanets, ScriptNumbersThatAreNotFiniteTakeTheDefault)
{
    // Has to exist before the script runs, since the assignment itself normalises the planets and
    // logs.
    ServerLogCapture log;
    // JSON has no spelling for NaN or Infinity, so these values can come only from a script.
    ASSERT_TRUE(script("sim.planets = [{name: 'Home', mass: NaN, position: [Infinity, 1, -Infinity], "
                       "generator: {biome: 'earth', radius: Infinity, waterHeight: NaN, seed: -Infinity}}];"));
    const ky::Json c = module().planetArray()[0].config;
    EXPECT_EQ(c.get("mass").toNumber(), 1000);
    // Each component is replaced by its own default: the finite 1 in the middle survives between
    // 10000 and 0.
    EXPECT_EQ(c.get("position").toString(), "[10000,1,0]");
    EXPECT_EQ(c.get("generator").get("radius").toNumber(), 700);
    EXPECT_EQ(c.get("generator").get("waterHeight").toNumber(), 50);
    EXPECT_EQ(c.get("generator").get("seed").toNumber(), 4);
    // Each one is logged, naming the planet and the key; a value of another
    // type is not (it is the scripts' way to ask for the default).
    for (const char* line : {"SimModule: planet \"Home\": mass nan is not a finite number; the default 1000 is used",
                             "position[0] inf is not a finite number; the default 10000 is used",
                             "position[2] -inf is not a finite number; the default 0 is used",
                             "generator radius inf is not a finite number; the default 700 is used",
                             "generator waterHeight nan is not a finite number; the default 50 is used",
                             "generator seed -inf is not a finite number; the default 4 is used"})
        EXPECT_EQ(log.count(line), 1u) << line;
    // The total rules out extra lines: one for mass, two for position and three for the generator.
    EXPECT_EQ(log.count("is not a finite number"), 6u);
}

TEST_F(SimModulePlanets, BiomesThatAreNoPlainNameOrHaveNoArchetypeFail)
{
    for (const char* biome : {"../earth", "terrain/earth", "earth\\x", "..", "missing"}) {
        // Built as values instead of parsed text, so the backslash in one of the names needs no
        // JSON escaping.
        ky::Json config = ky::Json::makeObject();
        ky::Json generator = ky::Json::makeObject();
        generator.set("biome", ky::Json(biome));
        config.set("generator", generator);
        const PlanetArchetypeSpec* archetype = nullptr;
        EXPECT_FALSE(module().normalizePlanetConfig(config, archetype)) << biome;
        // On failure the caller's pointer stays null, so no archetype is left behind by a refused
        // biome.
        EXPECT_FALSE(archetype);
    }
    // Four of the five names are refused for their form. "missing" is a plain name that fails
    // later, when no archetype is found, and does not log this message.
    EXPECT_EQ(errorLines("a biome is a name, not a path"), 4);
    // A planet value that is an array and not an object fails as a whole; it is not filled with
    // defaults.
    EXPECT_EQ(normalized("[1, 2]"), "<failed>");
}

TEST_F(SimModulePlanets, TwoPlanetsWithoutNamesTakeSuccessiveDraws)
{
    ASSERT_TRUE(script("sim.planets = [{generator: {biome: 'earth'}}, {generator: {biome: 'earth'}}];"));
    EXPECT_EQ(module().planetArray()[0].config.get("name").toString(), "Braethur");
    EXPECT_EQ(module().planetArray()[1].config.get("name").toString(), "Trar");
    EXPECT_EQ(random, 67634689u);  // the server's state moved on twice
}

TEST_F(SimModulePlanets, BlueprintFormulas)
{
    struct Case {
        const char* generator;
        // A pointer to member lets one table check many float fields; the integer and flag fields
        // are checked one by one below.
        float PlanetBP::*field;
        float expected;
    };
    // The 0 to 100 script settings map to different ranges. biomeScale is geometric around 50: 0
    // gives a quarter, 50 gives 1 and 100 gives 4. heightRange 0 still leaves 10, waterHeight is
    // symmetric about zero, and temperature is not (-1.5 to 2). Depth, density and clusters are
    // plain percentages, and radius passes through.
    const Case cases[] = {
        {R"("heightRange": 100)", &PlanetBP::height_range, 150},
        {R"("heightRange": 0)", &PlanetBP::height_range, 10},
        {R"("biomeScale": 100)", &PlanetBP::height_scale, 4},
        {R"("biomeScale": 50)", &PlanetBP::height_scale, 1},
        {R"("biomeScale": 0)", &PlanetBP::height_scale, 0.25f},
        {R"("waterHeight": 0)", &PlanetBP::water_height, -0.75f},
        {R"("waterHeight": 100)", &PlanetBP::water_height, 0.75f},
        {R"("temperature": 0)", &PlanetBP::temperature, -1.5f},
        {R"("temperature": 100)", &PlanetBP::temperature, 2},
        {R"("waterDepth": 30)", &PlanetBP::water_depth, 0.3f},
        {R"("metalDensity": 70)", &PlanetBP::metal_density, 0.7f},
        {R"("metalClusters": 20)", &PlanetBP::metal_clusters, 0.2f},
        {R"("radius": 321)", &PlanetBP::radius, 321},
    };
    for (const Case& c : cases) {
        auto bp = blueprint(std::string(R"({"generator": {"biome": "earth", )") + c.generator + "}}");
        // Compares within a few units in the last place, so a value such as 30 / 100 may round
        // differently from the literal 0.3f.
        EXPECT_FLOAT_EQ((*bp).*c.field, c.expected) << c.generator;
    }
    auto bp = blueprint(R"({"starting_planet": true, "generator": {"biome": "earth", "seed": 9, "metalSpotLimit": 12.8}})");
    EXPECT_EQ(bp->random_seed, 9u);
    EXPECT_TRUE(bp->starting_planet);
    // The limit is a whole number, and 12.8 is cut down, not rounded up to 13.
    EXPECT_EQ(bp->metal_spot_limit, 12);
    EXPECT_EQ(bp->plate_size, 32);
    EXPECT_EQ(bp->atmosphere_depth, 100);
    // The offset depends on seed and radius; 700 is the default, as this configuration gives no
    // radius.
    EXPECT_EQ(bp->noiseOffset, PlanetBP::noiseOffsetFor(9, 700));
    // Keeps the comparison above from passing merely because both sides are zero.
    EXPECT_NE(bp->noiseOffset, 0);
    EXPECT_EQ(bp->noiseFrequency, 1.0f / 1200.0f);
    EXPECT_EQ(bp->archetype->specPath, "/qv/terrain/earth.json");
    EXPECT_TRUE(bp->validate().empty()) << bp->validate();
}

TEST_F(SimModulePlanets, DetailSymmetryAndSourceFromTheirKeys)
{
    struct Case {
        const char* generator;
        DetailLevel detail;
        SymmetryType symmetry;
    };
    // Detail names are matched by exact case, so "QUICK" falls back to the final level, as does a
    // missing key. For symmetry, both an upper-case and a mixed-case name are accepted, and a
    // value that is no string means none.
    const Case cases[] = {
        {R"("detail": "quick")", DETAIL_Quick, SYMMETRY_None},
        {R"("detail": "QUICK")", DETAIL_Final, SYMMETRY_None},
        {R"("detail": "preview")", DETAIL_Preview, SYMMETRY_None},
        {R"("seed": 1)", DETAIL_Final, SYMMETRY_None},
        {R"("symmetryType": "TERRAIN")", DETAIL_Final, SYMMETRY_Terrain},
        {R"("symmetryType": "terrain and CSG")", DETAIL_Final, SYMMETRY_TerrainAndCsg},
        {R"("symmetryType": 5)", DETAIL_Final, SYMMETRY_None},
    };
    for (const Case& c : cases) {
        auto bp = blueprint(std::string(R"({"generator": {"biome": "earth", )") + c.generator + "}}");
        EXPECT_EQ(bp->detail_level, c.detail) << c.generator;
        EXPECT_EQ(bp->symmetry_type, c.symmetry) << c.generator;
    }

    // These keys sit beside the generator, not inside it, and are gathered into the blueprint's
    // source object.
    auto spots = blueprint(R"({"metal_spots": [[1, 2, 3]], "generator": {"biome": "earth"}})");
    ASSERT_EQ(spots->source.type(), ky::Json::TYPE_Object);
    EXPECT_EQ(spots->source.toString(), R"({"metal_spots":[[1,2,3]]})");
    auto csg = blueprint(R"({"planetCSG": [], "landing_zones": [], "generator": {"biome": "earth"}})");
    // planetCSG goes in under the name "brushes". Empty arrays count as given: they still produce
    // a source, whereas with none of the keys the source is null.
    EXPECT_EQ(csg->source.toString(), R"({"brushes":[],"landing_zones":[]})");
    EXPECT_TRUE(blueprint(R"({"generator": {"biome": "earth"}})")->source.isNull());

    // Flags go by truthiness, not type: 1 and "yes" switch one on and 0 switches it off.
    auto flags = blueprint(R"({"generator": {"biome": "earth", "symmetricalMetal": 1, "symmetricalStarts": "yes",
                                             "shuffleLandingZones": 0,
                                             "heightAdjustments": [{"pos": [0, 0, 700], "radius": 50, "adjustment": 3},
                                                                   {"radius": 50}]}})");
    EXPECT_TRUE(flags->symmetrical_metal);
    EXPECT_TRUE(flags->symmetrical_starts);
    EXPECT_FALSE(flags->shuffleLandingZones);
    ASSERT_EQ(flags->heightAdjustments.size(), 1u);  // the entry without "pos" is dropped
    EXPECT_EQ(flags->heightAdjustments[0].radius, 50);
}

TEST_F(SimModulePlanets, ARadiusPastTheBuildersLimitIsRefused)
{
    // Normalisation raises a radius that is too small but does not lower this one, so the refusal
    // comes at the blueprint and the planet is left with neither blueprint nor builder.
    ASSERT_TRUE(script("sim.planets = [{generator: {biome: 'earth', radius: 40000}}];"));
    EXPECT_FALSE(module().planetArray()[0].blueprint);
    EXPECT_FALSE(module().planetArray()[0].builder);
    EXPECT_EQ(eval("sim.planets[0].valid"), "false");
    EXPECT_EQ(errorLines("refused: planet radius 40000"), 1);
    // The refusal comes before the host is asked for a builder, so nothing has to be cancelled.
    EXPECT_EQ(buildsStarted, 0);
}

TEST_F(SimModulePlanets, PlanetsBuildOneAtATimeAndReportReadyOnce)
{
    // The handler is set before the planets are assigned and has to survive that assignment for
    // the count below to reach one.
    ASSERT_TRUE(script("exports.calls = 0; sim.planets.onReady = function() { ++exports.calls; };"
                       "sim.planets = [" + smallPlanet("a") + ", " + smallPlanet("b", 120) + "];"));
    EXPECT_EQ(buildsStarted, 1);  // the second waits for the first
    EXPECT_EQ(eval("sim.planets.ready"), "false");
    pumpUntil([&] { return module().arePlanetsReady(); });
    EXPECT_EQ(buildsStarted, 2);
    // One call for two planets: the notice belongs to the whole array, not to each planet.
    EXPECT_EQ(eval("[sim.planets.ready, require('setup').calls, sim.planets[0].valid]"), "[true,1,true]");
    for (uint32_t i = 0; i < 2; ++i) {
        const PlanetElement& p = module().planetArray()[i];
        // Fatal on purpose, since the checks below dereference both configurations.
        ASSERT_TRUE(p.serverConfig && p.clientConfig);
        EXPECT_EQ(p.serverConfig->name, i == 0 ? "a" : "b");
        EXPECT_EQ(p.serverConfig->radius, i == 0 ? 100 : 120);
        EXPECT_EQ(p.serverConfig->mass, 1000);
        EXPECT_EQ(p.serverConfig->velocity.y, 75);
        EXPECT_EQ(p.clientConfig->name, p.serverConfig->name);
        // Each side's blueprint decodes to the planet that was built.
        auto decoded = PlanetBP::decode(p.serverConfig->builder_data, content.specLib());
        EXPECT_EQ(decoded->radius, p.serverConfig->radius);
        EXPECT_EQ(decoded->archetype->specPath, "/qv/terrain/earth.json");
        EXPECT_FALSE(p.builder);  // handed to the encoding, freed with it
    }
    EXPECT_FALSE(server->hasSim());  // ready, but nobody asked for the sim
}

TEST_F(SimModulePlanets, SettingAPlanetWhileItEncodesDropsTheOldResults)
{
    // Set before the script, so that the finished build leaves its encoding waiting in the pool
    // and the test can replace the planet at that moment.
    holdEncodes = true;
    ASSERT_TRUE(script("sim.planets = [" + smallPlanet("old") + "];"));
    pumpUntil([&] { return encodePool.pending() == 1; });  // built; its encoding waits
    EXPECT_TRUE(module().planetArray()[0].encoding);
    ASSERT_TRUE(script("sim.planets = [" + smallPlanet("new") + "];"));
    // Replacing the planet clears the flag at once, although the old encoding is still queued.
    EXPECT_FALSE(module().planetArray()[0].encoding);
    encodePool.runPending();  // the old encoding completes; its done callback is cancelled
    // Gives a late result every chance to arrive before its absence is checked. Encodings are
    // still held, so the new planet cannot have filled in the configuration either.
    settle();
    EXPECT_FALSE(module().planetArray()[0].serverConfig);
    holdEncodes = false;
    pumpUntil([&] { return module().arePlanetsReady(); });
    EXPECT_EQ(module().planetArray()[0].serverConfig->name, "new");
    // The replacement did not reuse the first build: one was started for "old" and one for "new".
    EXPECT_EQ(buildsStarted, 2);
}

TEST_F(SimModulePlanets, WritesAfterCreateAndShorterArrays)
{
    // The second assignment shortens the array from three to one while the first planet's build is
    // already under way.
    ASSERT_TRUE(script("sim.planets = [" + smallPlanet("a") + ", " + smallPlanet("b") + ", " + smallPlanet("c") + "];"
                       "sim.planets = [" + smallPlanet("a") + "];"));
    EXPECT_EQ(eval("sim.planets.length"), "1");
    // The array locks on the request, not when the sim exists: create() and the write share one
    // script, and the write is ignored without throwing.
    ASSERT_TRUE(script("sim.create(); sim.planets = [];"));
    EXPECT_EQ(eval("sim.planets.length"), "1");  // not editable after "create"
    ASSERT_TRUE(script("sim.planets[0] = {generator: {biome: 'earth', radius: 300}};"));
    // The written planet has no name and would have drawn a random one, so the kept "a" shows that
    // writing an element is ignored as well.
    EXPECT_EQ(module().planetArray()[0].config.get("name").toString(), "a");
}

TEST_F(SimModulePlanets, AMissingArchetypeKeepsTheSystemFromEverBeingReady)
{
    ASSERT_TRUE(script("exports.calls = 0; sim.planets.onReady = function() { ++exports.calls; };"
                       "sim.planets = [" + smallPlanet("a") + ", {generator: {biome: 'nowhere'}}]; sim.create();"));
    settle();
    // Waits for the good planet alone. Waiting for the whole array would end only when pumpUntil()
    // gives up, because the second planet has no archetype to build from.
    pumpUntil([&] { return module().planetArray()[0].serverConfig != nullptr; });
    // Lets anything the first planet's completion set off arrive, so the checks that nothing
    // happened are not made too early.
    settle();
    EXPECT_FALSE(module().arePlanetsReady());
    EXPECT_EQ(eval("require('setup').calls"), "0");
    EXPECT_FALSE(server->hasSim());
    // The create() request stays pending: without a full set of planets the server is not asked
    // for a sim.
    EXPECT_FALSE(module().isCreating());
}

TEST_F(SimModulePlanets, CreateWaitsForThePlanetsThenAsksForTheSim)
{
    // Both handlers push to one array, which fixes their order. The second also records sim.ready,
    // which has to be true already when its handler runs.
    ASSERT_TRUE(script("exports.order = []; sim.planets.onReady = function() { exports.order.push('planets'); };"
                       "sim.onReady = function() { exports.order.push('sim ' + sim.ready); };"
                       "sim.systemName = 'Test System';"
                       "sim.planets = [" + smallPlanet("a") + "]; sim.create();"));
    EXPECT_FALSE(module().isCreating());  // still building
    pumpUntil([&] { return module().isSimReady(); });
    EXPECT_EQ(eval("require('setup').order"), R"(["planets","sim true"])");
    EXPECT_TRUE(server->hasSim());
    EXPECT_TRUE(server->isPaused());  // a new sim waits for the script
    EXPECT_EQ(eval("sim.systemName"), R"("Test System")");
}

}  // namespace

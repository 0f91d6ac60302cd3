// The system editor's world and its JSON: the stellar grid, the render list,
// normalisation defaults, the slider conversions both ways, seeds, the noise
// offset, the written entry and system, and the unsafe or unbuildable values
// the UI may send. The planets live in a real editor world over the null
// renderer; archetypes load from the stock media through a real spec library.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "client/editor/SystemEditorJson.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorWorld.h"
#include "client/game/ClientContext.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "client/effects/RenderWorld.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/celestial/CelestialSystem.h"
#include "vorl/canvas/Canvas.h"
#include "planet/PlanetBP.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/NullResources.h"
#include "vorl/render/Scene.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"

namespace {

using client::SystemEditorPlanet;
using client::SystemEditorWorld;

// Works on the world directly, without a view, camera or UI messages. The tests own the planets
// they add: the world's list holds raw pointers, which the destructor deletes.
class SystemEditor : public ::testing::Test {
protected:
    SystemEditor()
    {
        const std::filesystem::path root(qvtest::sourceDir());
        disk = vorl::createNativeFilesystem(false);
        disk->mount((root / "server" / "media").string(), "/", false);
        disk->mount((root / "client" / "media").string(), "/", false);
        resources = std::make_unique<vorl::ResourceSystemImpl>(disk, pool);
        // Made before any planet is added, since reading a planet's parameters looks up its
        // biome's archetype here.
        context.specLib =
            std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, &meshes, nullptr, pool, nullptr);
        world = std::make_unique<SystemEditorWorld>(context, renderer, nullptr, nullptr);
    }
    // The planets go first, because deleting one takes its canvas out of the world's and its body
    // out of the celestial system, and both must still exist. The list is then cleared so the
    // world isn't destroyed holding dangling pointers.
    ~SystemEditor() override
    {
        for (SystemEditorPlanet* p : world->planets)
            delete p;
        world->planets.clear();
        world.reset();
        pool.run();
        context.specLib.reset();
        resources.reset();
        pool.run();
    }
    // A planet made from an entry as the editor's add makes it, listed
    // with a body.
    SystemEditorPlanet& add(const ky::Json& raw)
    {
        // Normalising comes first and fills in each missing key, so a test can give just the
        // values it is about and the readers below find the rest.
        const ky::Json entry = client::normalizePlanetEntry(raw);
        client::LandingZoneSettings zones;
        // The zone settings aren't part of the parameters. They come back through the last
        // argument and are put on the planet separately.
        std::shared_ptr<PlanetBP> bp = client::planetParamsFromJson(entry.get("planet"), *context.specLib, &zones);
        // The radius passed on is the one the reader settled on, not the entry's: 1e30 in an entry
        // is read as 9456, and the planet's config has to agree with its parameters.
        auto* p = new SystemEditorPlanet(*world, client::planetConfigFromEntry(entry, bp->radius), bp);
        p->zoneSettings = zones;
        p->addToSystem({float(entry.get("velocity_x").toNumber()), float(entry.get("velocity_y").toNumber()), 0});
        world->planets.push_back(p);
        // The reference stays valid until the destructor deletes the planet. A test that deletes
        // one itself must also take it out of the list, or it would be deleted twice.
        return *p;
    }

    ClientLogCapture log;
    ky::ThreadSafeTaskQueue pool;
    ky::Ref<vorl::Filesystem> disk;
    std::unique_ptr<vorl::ResourceSystemImpl> resources;
    vorl::NullMeshFactory meshes;
    vorl::ren::NullRenderer renderer;
    client::ClientContext context;
    std::unique_ptr<SystemEditorWorld> world;
};

// These defaults are what an incomplete entry from the UI turns into. Changing one changes the
// planets such entries describe.
TEST_F(SystemEditor, AnEmptyEntryTakesEveryDefault)
{
    const ky::Json e = client::normalizePlanetEntry(ky::Json::makeObject());
    const struct {
        const char* key;
        double value;
    } numbers[] = {{"mass", 10000}, {"radius", 500}, {"position_x", 20000}, {"position_y", 0},
                   {"velocity_x", 0}, {"velocity_y", 0}, {"required_thrust_to_move", 0},
                   {"min_spawn_delay", 0}, {"max_spawn_delay", 0}};
    for (const auto& n : numbers) {
        // The type is checked as well as the value. Many of the defaults are 0, which a missing
        // key could also read as.
        ASSERT_EQ(e.get(n.key).type(), ky::Json::TYPE_Number) << n.key;
        EXPECT_EQ(e.get(n.key).toNumber(), n.value) << n.key;
    }
    EXPECT_EQ(e.get("name").toString(), "new planet");
    for (const char* flag : {"starting_planet", "respawn", "start_destroyed"}) {
        ASSERT_EQ(e.get(flag).type(), ky::Json::TYPE_Boolean) << flag;
        // The fallback of true makes a missing flag fail, where a plain toBool could pass as
        // false.
        EXPECT_FALSE(e.get(flag).toBool(true)) << flag;
    }
    const ky::Json p = e.get("planet");
    const struct {
        const char* key;
        double value;
    } params[] = {{"seed", 6543},        {"radius", 500},        {"heightRange", 50},      {"biomeScale", 50},
                  {"waterHeight", 50},   {"waterDepth", 0},      {"temperature", 50},      {"metalDensity", 50},
                  {"metalClusters", 50}, {"metalSpotLimit", -1}, {"landingZonesPerArmy", 0}, {"landingZoneSize", 0}};
    for (const auto& n : params)
        EXPECT_EQ(p.get(n.key).toNumber(-99), n.value) << n.key;
    EXPECT_EQ(p.get("biome").toString(), "earth");
    EXPECT_EQ(p.get("symmetryType").toString(), "none");
    for (const char* flag : {"symmetricalMetal", "symmetricalStarts", "shuffleLandingZones"})
        EXPECT_FALSE(p.get(flag).toBool(true)) << flag;
    // Height adjustments and the army count get no default: they are left out of the normalised
    // parameters altogether.
    EXPECT_FALSE(p.has("heightAdjustments"));
    EXPECT_FALSE(p.has("numArmies"));
    // Keys in the normalisation's order; unknown keys are dropped.
    const ky::Json withExtra = client::normalizePlanetEntry(ky::Json::parse(R"({"extra": 1, "name": "x"})"));
    EXPECT_FALSE(withExtra.has("extra"));
    std::string order;
    // Walks the members in their stored order and joins the keys into one string, so a key that is
    // missing, added or moved fails the comparison below.
    for (auto m = e.object_begin(); m != e.object_end(); ++m)
        order += m->first + " ";
    EXPECT_EQ(order, "mass radius position_x position_y velocity_x velocity_y name planet required_thrust_to_move "
                     "starting_planet respawn start_destroyed min_spawn_delay max_spawn_delay ");
}

// Numbers are taken through a float, and whatever doesn't survive that is replaced key by key, not
// by refusing the entry.
TEST_F(SystemEditor, NumbersPassSinglePrecisionAndBadOnesTakeTheDefault)
{
    const struct {
        const char* what;
        const char* json;
        double radius;
        double seed;
    } cases[] = {
        {"a text that holds a number", R"({"radius": "600"})", 600, 6543},
        {"a text that is not wholly a number", R"({"radius": "600m"})", 500, 6543},
        {"a seed above 2^24 rounds", R"({"seed": 16777217})", 500, 16777216},
        {"beyond single precision: the default", R"({"radius": 1e39, "seed": -1e300})", 500, 6543},
        {"an object where a number belongs", R"({"radius": {"a": 1}})", 500, 6543},
    };
    // 16777217 is 2^24 + 1, which a float can't hold, and rounds to 16777216. 1e39 is past the
    // largest float, about 3.4e38, and takes the default. "600" is read as a number but "600m" is
    // not.
    for (const auto& c : cases) {
        const ky::Json p = client::normalizePlanetParams(ky::Json::parse(c.json));
        EXPECT_EQ(p.get("radius").toNumber(), c.radius) << c.what;
        EXPECT_EQ(p.get("seed").toNumber(), c.seed) << c.what;
    }
}

// Sets all seven sliders to one position, checks the builder's values and then writes them back. A
// change to one conversion needs its inverse changed too, or entries drift each time they are
// saved.
TEST_F(SystemEditor, SlidersConvertBothWays)
{
    const struct {
        double slider;
        float heightRange, heightScale, waterHeight, temperature;
    } ends[] = {{0, 10, 0.25f, -0.75f, -1.5f}, {100, 150, 4, 0.75f, 2}, {50, 80, 1, 0, 0.25f}};
    // The height range runs evenly from 10 to 150, so 50 gives 10 + 0.5 × 140 = 80. The height
    // scale goes by factors: 0.25, 1, 4, each half of the slider multiplying it by four. Water
    // height is centred on 0, and the temperature's middle is (-1.5 + 2) / 2 = 0.25.
    for (const auto& c : ends) {
        ky::Json in = ky::Json::makeObject();
        for (const char* key : {"heightRange", "biomeScale", "waterHeight", "waterDepth", "temperature",
                                "metalDensity", "metalClusters"})
            in.set(key, ky::Json(c.slider));
        in.set("biome", ky::Json("ice"));
        ky::Json raw = ky::Json::makeObject();
        raw.set("planet", in);
        SystemEditorPlanet& planet = add(raw);
        const PlanetBP& bp = *planet.params;
        EXPECT_FLOAT_EQ(bp.height_range, c.heightRange) << c.slider;
        EXPECT_FLOAT_EQ(bp.height_scale, c.heightScale) << c.slider;
        EXPECT_FLOAT_EQ(bp.water_height, c.waterHeight) << c.slider;
        EXPECT_FLOAT_EQ(bp.temperature, c.temperature) << c.slider;
        // Depth and metal density are plain fractions of the slider: 50 becomes 0.5.
        EXPECT_FLOAT_EQ(bp.water_depth, float(c.slider / 100)) << c.slider;
        EXPECT_FLOAT_EQ(bp.metal_density, float(c.slider / 100)) << c.slider;
        // This and the next two values are the same at each slider position.
        EXPECT_EQ(bp.detail_level, DETAIL_Final);
        EXPECT_EQ(bp.plate_size, 32.0f);
        EXPECT_EQ(bp.atmosphere_depth, 100.0f);
        ASSERT_TRUE(bp.archetype);
        const ky::Json out = client::planetParamsToJson(planet);
        for (const char* key : {"heightRange", "biomeScale", "waterHeight", "waterDepth", "temperature",
                                "metalDensity", "metalClusters"})
            EXPECT_NEAR(out.get(key).toNumber(), c.slider, 1e-4) << key << " at " << c.slider;
        // The archetype names itself "Ice"; its file is "ice.json".
        EXPECT_EQ(out.get("biome").toString(), "ice");
        // The entry named no army count, so this is the planet's own.
        EXPECT_EQ(out.get("numArmies").toNumber(), 2);
    }
}

// The seed has to keep its 32 bits through double, float and JSON, since both the terrain's random
// numbers and the noise offset depend on them.
TEST_F(SystemEditor, SeedsAndTheNoiseOffset)
{
    // The offset's generator: s = seed × 2463534242 (1 for a state of 0),
    // one xorshift (13, 17, 5); its low 23 bits make a float in [1, 2).
    auto offset = [](uint32_t seed, float radius) {
        // The unsigned product wraps at 2^32. The multiplier is even, so seed 0x80000000 gives a
        // state of 0 just as seed 0 does, and both end with the same offset.
        uint32_t s = seed * 2463534242u;
        // Shifts and exclusive ors of 0 give 0 again, so a zero state would never leave it. It is
        // replaced by 1 before the steps.
        if (s == 0)
            s = 1;
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        // 0x3F800000 is the bit pattern of 1.0f. With its exponent and 23 free mantissa bits the
        // float lies from 1 up to, but not including, 2.
        const float f = std::bit_cast<float>((s & 0x007FFFFFu) | 0x3F800000u);
        // The range [1, 2) is stretched to [-1, 1) and scaled by ten radii. For a radius of 400
        // that is -4000 up to just under 4000, the bounds asserted below.
        return ((f - 1) * 2 - 1) * radius * 10;
    };
    const struct {
        double seed;
        uint32_t bits;
        double written;
    } cases[] = {{0, 0, 0}, {6543, 6543, 6543}, {-5, 0xFFFFFFFBu, -5}, {2147483648.0, 0x80000000u, -2147483648.0},
                 {4294967040.0, 0xFFFFFF00u, -256}, {7.9, 7, 7}};
    // -5 wraps to 0xFFFFFFFB and is written as -5. Seeds from 2^31 up are written as the negative
    // number with the same bits: 4294967040 is 2^32 - 256, so it comes out as -256. Fractions are
    // cut, so 7.9 gives 7.
    for (const auto& c : cases) {
        ky::Json raw = ky::Json::makeObject();
        ky::Json params = ky::Json::makeObject();
        params.set("seed", ky::Json(c.seed));
        params.set("radius", ky::Json(400.0));
        raw.set("planet", params);
        SystemEditorPlanet& planet = add(raw);
        EXPECT_EQ(planet.params->random_seed, c.bits) << c.seed;
        // An exact comparison, so the builder has to do the same float operations in the same
        // order as the lambda above.
        EXPECT_EQ(planet.params->noiseOffset, offset(c.bits, 400)) << c.seed;
        EXPECT_GE(planet.params->noiseOffset, -4000.0f);
        EXPECT_LT(planet.params->noiseOffset, 4000.0f);
        const ky::Json written = client::planetParamsToJson(planet);
        EXPECT_EQ(written.get("seed").toNumber(), c.written) << c.seed;
        // Written back and read again: the same bits.
        const ky::Json again = client::normalizePlanetParams(written);
        EXPECT_EQ(client::planetParamsFromJson(again, *context.specLib)->random_seed, c.bits) << c.seed;
    }
}

// Normalisation lets any number through that a float can hold, so the limits on what can be built
// are kept by the reader. Each row sets one value out of range and leaves the others at their
// defaults.
TEST_F(SystemEditor, TheReaderKeepsTheBuilderWithinItsBoundsAndTheBiomeInItsFolder)
{
    const struct {
        const char* what;
        const char* json;
        float radius, heightRange;
        bool archetype;
    } cases[] = {
        {"a huge radius builds within the memory budget", R"({"radius": 1e30})", 9456, 80, true},
        {"a radius too small for two surfels per edge", R"({"radius": 3})", 32, 80, true},
        {"a height range past the builder's", R"({"heightRange": 1e6})", 500, 150, true},
        {"a negative height range", R"({"heightRange": -50})", 500, 0, true},
        {"a biome that climbs out of the folder", R"({"biome": "../../qv/terrain/ice"})", 500, 80, false},
        {"a biome that names nothing", R"({"biome": "nothing_here"})", 500, 80, false},
    };
    // The limits hold after the slider conversion. By the straight line from 10 to 150, a slider
    // of -50 would give 10 - 70 = -60, which is held at 0, and 1e6 is held at 150. A radius of 3
    // is raised to 32.
    for (const auto& c : cases) {
        const ky::Json p = client::normalizePlanetParams(ky::Json::parse(c.json));
        std::shared_ptr<PlanetBP> bp = client::planetParamsFromJson(p, *context.specLib);
        EXPECT_EQ(bp->radius, c.radius) << c.what;
        EXPECT_EQ(bp->height_range, c.heightRange) << c.what;
        // A biome that climbs out of its folder is treated like an unknown one: there are still
        // parameters, with a null archetype, so users of the pointer must allow for that.
        EXPECT_EQ(bp->archetype != nullptr, c.archetype) << c.what;
        if (c.archetype) {
            bp->source = ky::Json();
            // The held values must also satisfy the builder's own checks. They are asked just for
            // the rows that found an archetype.
            EXPECT_EQ(bp->generatorError(), "") << c.what;
            EXPECT_EQ(bp->gridError(), "") << c.what;
        }
    }
    // Checked once after the loop, so one refused biome is enough to satisfy it.
    EXPECT_TRUE(log.contains("names no archetype under /qv/terrain/"));
}

// Follows an entry through reading and writing. It has values that change on the way, such as a
// fractional thrust, an odd spelling of the symmetry and an unknown key, and the exact key order
// is part of the result.
TEST_F(SystemEditor, TheWrittenEntryAndSystem)
{
    SystemEditorPlanet& a = add(ky::Json::parse(R"({"name": "Alpha", "mass": 5000, "position_x": 30000,
        "position_y": -2000, "required_thrust_to_move": 2.7, "starting_planet": true, "respawn": true,
        "min_spawn_delay": 3, "max_spawn_delay": 9, "extra": 4,
        "planet": {"biome": "metal", "symmetryType": "Terrain And CSG", "landingZonesPerArmy": 3,
                   "landingZoneSize": 120.5, "numArmies": 9, "heightAdjustments": [
                       {"pos": [0, 0, 500], "radius": 40, "adjustment": 12}, {"radius": 5}]}})"));
    add(ky::Json::parse(R"({"planet": {"biome": "nothing_here"}})"));
    // The created planet keeps the thrust as given; it is written whole.
    EXPECT_FLOAT_EQ(a.config->required_thrust_power, 2.7f);
    const ky::Json system = client::systemToJson(*world);
    EXPECT_EQ(system.get("name").toString(), "System");
    ASSERT_EQ(system.get("planet_specs").size(), 2u);
    const ky::Json e = system.get("planet_specs").at(0);
    std::string order;
    for (auto m = e.object_begin(); m != e.object_end(); ++m)
        order += m->first + " ";
    // This isn't the normalised entry's order: the name comes first, and the outer radius is gone,
    // leaving the one inside "planet".
    EXPECT_EQ(order, "name mass position_x position_y velocity_x velocity_y required_thrust_to_move starting_planet "
                     "respawn start_destroyed min_spawn_delay max_spawn_delay planet ");
    EXPECT_EQ(e.get("name").toString(), "Alpha");
    EXPECT_EQ(e.get("mass").toNumber(), 5000);
    EXPECT_EQ(e.get("position_x").toNumber(), 30000);
    EXPECT_EQ(e.get("position_y").toNumber(), -2000);
    // The fraction is cut when written, not when the planet is made, so 2.7 in the config appears
    // as 2 here.
    EXPECT_EQ(e.get("required_thrust_to_move").toNumber(), 2);
    EXPECT_TRUE(e.get("starting_planet").toBool());
    EXPECT_TRUE(e.get("respawn").toBool());
    EXPECT_FALSE(e.get("start_destroyed").toBool(true));
    EXPECT_EQ(e.get("max_spawn_delay").toNumber(), 9);
    const ky::Json p = e.get("planet");
    // The string is used again for the inner object, and without clearing it would still start
    // with the entry's keys.
    order.clear();
    for (auto m = p.object_begin(); m != p.object_end(); ++m)
        order += m->first + " ";
    EXPECT_EQ(order, "seed radius heightRange waterHeight waterDepth temperature metalDensity metalClusters "
                     "metalSpotLimit landingZonesPerArmy landingZoneSize numArmies symmetryType symmetricalMetal "
                     "symmetricalStarts biomeScale biome heightAdjustments shuffleLandingZones ");
    // Read whatever its capitals and written in one fixed spelling: "Terrain And CSG" comes back
    // as "terrain and CSG".
    EXPECT_EQ(p.get("symmetryType").toString(), "terrain and CSG");
    EXPECT_EQ(p.get("biome").toString(), "metal");
    EXPECT_EQ(p.get("landingZonesPerArmy").toNumber(), 3);
    EXPECT_EQ(p.get("landingZoneSize").toNumber(), 120.5);
    // The UI's "numArmies" is not read: the planet's own count is written.
    EXPECT_EQ(p.get("numArmies").toNumber(), 2);
    // The adjustment without a position is skipped.
    ASSERT_EQ(p.get("heightAdjustments").size(), 1u);
    // The one left is the complete adjustment with radius 40. The dropped one had radius 5.
    EXPECT_EQ(p.get("heightAdjustments").at(0).get("radius").toNumber(), 40);
    // A biome that names no archetype writes the placeholder's name.
    EXPECT_EQ(system.get("planet_specs").at(1).get("planet").get("biome").toString(), "place_holder_planet");
}

// Checks the spacing rule and the line geometry as plain functions first, then what the world
// shows and hides when it uses them.
TEST_F(SystemEditor, TheStellarGridSuitsTheVisibleWidth)
{
    const struct {
        float width;
        int32_t spacing;
    } cases[] = {{0, 1000},     {5000, 1000},      {5001, 5000},      {25000, 5000},  {25001, 25000},
                 {125000, 25000}, {125001, 125000}, {1e9f, 125000}};
    // A spacing serves widths up to and including five times itself, then the next one, five times
    // larger, takes over: 5000 still gives 1000 and 5001 gives 5000. 125000 is the coarsest,
    // however wide the view.
    for (const auto& c : cases)
        EXPECT_EQ(SystemEditorWorld::gridSpacingFor(c.width), c.spacing) << c.width;
    std::vector<client::GridSegment> major, minor;
    SystemEditorWorld::gridSegments(1000, major, minor);
    // The grid spans -500000 to 500000. At a spacing of 1000 that is 1000 cells, hence 1001 lines
    // in each of two directions. Each cell has four minor lines, 4000 per direction.
    EXPECT_EQ(major.size(), 2u * 1001u);
    EXPECT_EQ(minor.size(), 2u * 4000u);
    EXPECT_EQ(major.front().a, (ky::Vec3<float>{-500000, -500000, 0}));
    EXPECT_EQ(major.front().b, (ky::Vec3<float>{500000, -500000, 0}));
    // The list begins with a line along x at the lowest y and ends with one along y at the highest
    // x, so both directions share one list.
    EXPECT_EQ(major.back().a, (ky::Vec3<float>{500000, -500000, 0}));
    // A fifth of the spacing in from the edge: -500000 + 1000 / 5 = -499800. The edge itself
    // belongs to the major lines.
    EXPECT_EQ(minor.front().a, (ky::Vec3<float>{-500000, -499800, 0}));
    SystemEditorWorld::gridSegments(125000, major, minor);
    // The span holds eight cells of 125000, giving 9 major and 8 × 4 = 32 minor lines per
    // direction. The same vectors are passed again, so the sizes also show that old segments are
    // replaced and not added to.
    EXPECT_EQ(major.size(), 2u * 9u);
    EXPECT_EQ(minor.size(), 2u * 32u);

    // Shown once per spacing; hiding keeps the spacing, so the same
    // spacing then shows nothing until another one is asked for.
    world->showStellarGrid(5000);
    ASSERT_FALSE(world->gridInstances.empty());
    const auto first = world->gridInstances;
    world->showStellarGrid(4000);
    // Widths of 5000 and 4000 both call for a spacing of 1000, so the second call keeps the very
    // same instances.
    EXPECT_EQ(world->gridInstances, first);
    EXPECT_EQ(world->gridSpacing, 1000);
    world->hideStellarGrid();
    EXPECT_TRUE(world->gridInstances.empty());
    world->showStellarGrid(5000);
    // The request is again for a spacing of 1000, the one the world still remembers, so nothing is
    // made. A width of 6000 below needs 5000 and brings the grid back.
    EXPECT_TRUE(world->gridInstances.empty());
    world->showStellarGrid(6000);
    EXPECT_FALSE(world->gridInstances.empty());
    EXPECT_EQ(world->gridSpacing, 5000);
}

// The render list is the world's own scene followed by one entry per planet, in list order.
// Passing no camera must not stop it from being filled.
TEST_F(SystemEditor, TheSunAndTheRenderListWithoutACamera)
{
    CelestialBody* sun = world->celestialSystem->sun();
    ASSERT_TRUE(sun);
    EXPECT_EQ(sun->mWeight, 100000.0f);
    EXPECT_EQ(sun->mRadius, 5000.0f);
    EXPECT_TRUE(world->sunInstance);
    SystemEditorPlanet& a = add(ky::Json::parse(R"({"position_x": 30000, "position_y": 4000})"));
    SystemEditorPlanet& b = add(ky::Json::parse(R"({"position_x": -30000})"));
    world->update(0.5, nullptr, nullptr);
    ASSERT_EQ(world->renderList.size(), 3u);
    EXPECT_EQ(world->renderList[0].scene, world->scene);
    // The world's scene is drawn where it is, with a default matrix, while each planet's scene is
    // placed by its world matrix.
    EXPECT_EQ(world->renderList[0].transform, ky::Mat4());
    EXPECT_EQ(world->renderList[1].scene, a.scene);
    EXPECT_EQ(world->renderList[1].transform, a.getWorldMatrix());
    EXPECT_EQ(world->renderList[1].transform.translation(), (ky::Vec3<float>{30000, 4000, 0}));
    EXPECT_EQ(world->renderList[2].scene, b.scene);
    EXPECT_EQ(world->renderList[2].transform.translation(), (ky::Vec3<float>{-30000, 0, 0}));
    // Each planet hangs its overlay canvas in the world's and takes it out
    // again when deleted; its body leaves the celestial system.
    EXPECT_EQ(world->canvas->items.size(), 2u);
    // The sun and the two planets make three bodies, while the canvas count above is two, as the
    // sun hangs nothing there.
    EXPECT_EQ(world->celestialSystem->bodyList().size(), 3u);
    delete &a;
    // The list still holds the deleted pointer until this line, so the erase comes before anything
    // else walks the list. The destructor then deletes the other planet.
    world->planets.erase(world->planets.begin());
    EXPECT_EQ(world->canvas->items.size(), 1u);
    EXPECT_EQ(world->celestialSystem->bodyList().size(), 2u);
}

// A placeholder stands in until terrain is built, and its colour is chosen by the archetype's
// name. "barren" and an empty name both give white.
TEST_F(SystemEditor, PlaceholdersTakeTheirArchetypeColour)
{
    const struct {
        const char* name;
        ky::Color colour;
    } cases[] = {{"earth", {0, 0.2f, 1, 1}},       {"Ice", {0.6f, 1, 1, 1}},      {"moon", {0.94f, 0.94f, 0.94f, 1}},
                 {"tropical", {0, 0.6f, 0, 1}},    {"metal", {0.36f, 0.36f, 0.36f, 1}}, {"lava", {1, 0.12f, 0.12f, 1}},
                 {"desert", {0.7f, 0.6f, 0.36f, 1}}, {"barren", {1, 1, 1, 1}},     {"", {1, 1, 1, 1}}};
    for (const auto& c : cases) {
        const ky::Color got = SystemEditorPlanet::placeholderColor(c.name);
        EXPECT_EQ(got.r, c.colour.r) << c.name;
        EXPECT_EQ(got.g, c.colour.g) << c.name;
        EXPECT_EQ(got.b, c.colour.b) << c.name;
    }
    // A new planet is a placeholder with its model made at once.
    SystemEditorPlanet& p = add(ky::Json::parse(R"({"planet": {"biome": "ice", "radius": 300}})"));
    // Status 0 is the placeholder, yet it counts as ready, so an unbuilt planet doesn't hold up
    // the system.
    EXPECT_EQ(p.buildStatus, 0u);
    ASSERT_TRUE(p.isReady());
    ASSERT_EQ(p.model->parts.size(), 1u);
    // The outer radius isn't the planet's radius: 300 gives 700 here, 400 more.
    EXPECT_FLOAT_EQ(p.getOuterRadius(), 700.0f);
    EXPECT_FALSE(p.hasTerrain());
}

// First a reachable orbit, then one too far out, with the overlay's mesh reuse checked in between.
// The second part scales the speed the first one gave the body.
TEST_F(SystemEditor, TheOrbitLoopItsColoursAndTheOverlayMeshes)
{
    // Added at 30000 heading +y, the body takes the circular speed there.
    SystemEditorPlanet& p = add(ky::Json::parse(R"({"position_x": 30000, "velocity_y": 1})"));
    p.updateSpaceOverlay();
    // 101 points, from angle 0 in hundredths of a turn to one at the full
    // turn, which closes the loop; every one at the orbit's radius.
    const std::vector<ky::Vec3<float>>& orbit = p.overlayLines[0]->points;
    // A hundred steps need 101 points: the last repeats the first, or the loop would have a gap.
    // It is checked with a tolerance, as the points are computed and not copied.
    ASSERT_EQ(orbit.size(), 101u);
    EXPECT_NEAR(orbit.front().x, 30000, 30);
    EXPECT_NEAR(orbit.front().y, 0, 30);
    EXPECT_NEAR(orbit.back().x, orbit.front().x, 30);
    EXPECT_NEAR(orbit.back().y, orbit.front().y, 30);
    // The tolerance of 30 is a thousandth of the radius. Equal distance from the origin at each
    // point shows the orbit is a circle around the sun.
    for (const ky::Vec3<float>& q : orbit)
        EXPECT_NEAR(ky::length(q), 30000, 30);
    EXPECT_EQ(p.overlayLines[0]->colour, (ky::Color{1, 1, 1, 1})) << "accepted: white";
    // The velocity line: 50 times the velocity from the body.
    ASSERT_EQ(p.overlayLines[3]->points.size(), 2u);
    EXPECT_EQ(p.overlayLines[3]->points[0], p.body->mPosition);
    // The factor makes a velocity visible next to distances of tens of thousands. Changing it
    // changes the length of the line and not its direction.
    EXPECT_EQ(p.overlayLines[3]->points[1], p.body->mPosition + p.body->mVelocity * 50.0f);

    // The world's overlay meshes stay while no line changes, and are made
    // again when one does.
    world->update(1.0 / 60, nullptr, nullptr);
    // The copy keeps references to the instances, so they stay alive and an equal pointer later
    // really means the same instance.
    const std::vector<ky::Ref<vorl::ren::SceneInstance>> first = world->canvasPresence.getInstances();
    ASSERT_FALSE(first.empty());
    p.updateSpaceOverlay();
    world->update(1.0 / 60, nullptr, nullptr);
    // Filling the lines again with the same points must not count as a change, otherwise the
    // meshes would be rebuilt each frame.
    EXPECT_EQ(world->canvasPresence.getInstances(), first);

    // Beyond the sun's reach the system refuses the orbit: red.
    const float speed = ky::length(p.body->mVelocity);
    p.body->mPosition = {250000, 0, 0};
    // Circular speed falls with the square root of the distance. Scaling by the root of 30000 /
    // 250000, about 0.35, gives the speed of a circle at the new radius, so the orbit is refused
    // for its distance and not for its shape.
    p.body->mVelocity = {0, speed * std::sqrt(30000.0f / 250000.0f), 0};
    // Position and velocity were written straight into the body. The overlay draws the orbit
    // worked out from them, so this has to run before the overlay is updated.
    p.body->computeOrbitFromState();
    p.updateSpaceOverlay();
    EXPECT_EQ(p.overlayLines[0]->colour, (ky::Color{1, 0, 0, 1}));
    // A refused orbit is still drawn at its own radius, within a thousandth. Just the colour tells
    // it apart.
    EXPECT_NEAR(ky::length(p.overlayLines[0]->points.front()), 250000, 250);
    world->update(1.0 / 60, nullptr, nullptr);
    ASSERT_FALSE(world->canvasPresence.getInstances().empty());
    // The changed points and colour make the world build new meshes. The old first instance is
    // still held above, so a new one can't have its address by chance.
    EXPECT_NE(world->canvasPresence.getInstances().front(), first.front());
}

}  // namespace

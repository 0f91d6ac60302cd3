// The surfel JSON form: write, read into a fresh surface and write again gives
// the same object; malformed objects change nothing; out-of-range indices
// leave surfels without a biome or skip the feature entry.
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ky/Json.h"
#include "ky/Mat4.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetSurface.h"
#include "planet/specs/TerrainBiomeSpec.h"
#include "planet/tests/PlanetTestContent.h"
#include "specs/FeatureSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/tests/FeatureModel.h"
#include "vorl/tests/SpecTestUtil.h"

namespace {

// Gives one line of text so that two objects can be compared as strings. The comparison is strict:
// key order and the printed form of numbers count too, not just the values.
std::string compact(const ky::Json& value)
{
    std::ostringstream out;
    value.write(out, -1);
    return out.str();
}

spec_test::TestMesh triangleMesh()
{
    spec_test::TestMesh m;
    m.vertices = spec_test::triangleVertices(m.vertexFormat, 0);
    m.indices = {0, 1, 2};
    m.groups = {{0, 0, 1}};
    return m;
}

// Content files, loaded specs and surfaces for the tests. The reader gets the same library that
// loaded these specs, so a biome or feature it looks up by path can be compared with them by
// pointer.
struct SurfelJsonTest : spec_test::SpecFixture {
    SurfelJsonTest()
    {
        content.writeTo(*this);
        // The second biome differs from the first in path alone, so its path must be changed
        // before biomeJson() is called.
        planet_test::PlanetTestContent other = content;
        other.biomePath = kSecondBiome;
        write(kSecondBiome, other.biomeJson());
        write("/qv/features/rock.vexa", spec_test::featureModelFile({triangleMesh()}));
        write(kRock, R"({"model": {"filename": "/qv/features/rock.vexa"}})");
        write(kTree, R"({"model": {"filename": "/qv/features/rock.vexa"}, "display_name": "Tree"})");
        ground = loadSpec<TerrainBiomeSpec>(*lib, content.biomePath, nullptr);
        red = loadSpec<TerrainBiomeSpec>(*lib, kSecondBiome, nullptr);
        rock = loadSpec<FeatureSpec>(*lib, kRock, nullptr);
        tree = loadSpec<FeatureSpec>(*lib, kTree, nullptr);
        // Drops whatever loading logged, so the round trip can require an empty log of its own.
        log.lines.clear();
    }

    // Built from fixed numbers, so surfel i of one surface matches surfel i of another: 6 faces of
    // 10 x 10 surfels. The reader needs that match, because the stored arrays are indexed by
    // surfel.
    std::unique_ptr<PlanetSurface> freshSurface()
    {
        auto bp = std::make_shared<PlanetBP>();
        bp->radius = 100;
        bp->plate_size = 20;  // N = 10, 600 surfels
        bp->height_range = 8;
        auto surface = std::make_unique<PlanetSurface>(bp);
        surface->genSurface(100);
        return surface;
    }

    // A surface as a build leaves it: every field set, two biomes, a few
    // features, and the odd value the writer must tame.
    std::unique_ptr<PlanetSurface> builtSurface()
    {
        std::unique_ptr<PlanetSurface> surface = freshSurface();
        for (size_t i = 0; i < surface->surfels.size(); ++i) {
            Surfel& s = surface->surfels[i];
            s.height = std::sin(float(i) * 0.37f) * 0.9f;
            // The JSON stores height but no position, so a reader has to derive the position
            // again. The factor here must therefore equal height_range: a height of 0.5 moves the
            // surfel 4 units outwards.
            s.position += s.direction * (s.height * 8.0f);
            s.waterDistance = float(i % 17) * 3.5f - 20.0f;
            s.biomeDistance = float(i % 5) * 1.25f;
            s.poleDistance = float(i) * 0.5f;
            s.elevation = std::cos(float(i)) * 0.5f;
            // Surfels 0 and 1 get ground and surfel 2 gets red, so in first-seen order ground is
            // biome 0 and red is biome 1. Other tests rely on these indices.
            s.biome = i % 3 == 2 ? red : ground;
            // Material and colour have no key of their own in the JSON. Taking them from the biome
            // lets them come back from the biome index alone.
            s.material = s.biome->material;
            s.color = s.biome->color;
        }
        surface->surfels[4].waterDistance = std::numeric_limits<float>::infinity();
        surface->surfels[5].biomeDistance = std::numeric_limits<float>::quiet_NaN();
        FeatureInstance affine{ky::Mat4(), tree}, general{ky::Mat4(), rock}, unnamed{ky::Mat4(), nullptr};
        // Matrices are stored column by column: element 12 is row 0, column 3, and element 3 is
        // row 3, column 0.
        affine.transform.m[12] = 5;
        general.transform.m[3] = 0.5f;  // a last row other than 0, 0, 0, 1: 16 numbers
        // Tree comes first and so becomes feature 0, rock feature 1. The instance without a spec
        // sits between them to show that leaving it out does not disturb its neighbours.
        surface->surfels[7].features = {affine, unnamed, general};
        // A second use of rock, far from the first, must reuse index 1 and not add another
        // featureInfo entry.
        surface->surfels[300].features = {general};
        return surface;
    }

    static constexpr const char* kSecondBiome = "/qv/terrain/test_planet/red.json";
    static constexpr const char* kRock = "/qv/features/rock.json";
    static constexpr const char* kTree = "/qv/features/tree.json";
    planet_test::PlanetTestContent content;
    const TerrainBiomeSpec* ground = nullptr;
    const TerrainBiomeSpec* red = nullptr;
    const FeatureSpec* rock = nullptr;
    const FeatureSpec* tree = nullptr;
};

TEST_F(SurfelJsonTest, WriteReadWriteGivesTheSameObject)
{
    // builtSurface() dereferences both biomes, so a failed load has to stop the test here.
    ASSERT_TRUE(ground && red && rock && tree) << log.all();
    std::unique_ptr<PlanetSurface> built = builtSurface();
    for (bool withFeatures : {true, false}) {
        ky::Json first;
        built->writeSurfelJson(first, withFeatures);
        std::unique_ptr<PlanetSurface> fresh = freshSurface();
        fresh->readSurfelJson(first, *lib);
        ky::Json second;
        fresh->writeSurfelJson(second, withFeatures);
        EXPECT_EQ(compact(second), compact(first)) << withFeatures;

        // The text cannot show position, material or colour, so these are compared surfel by
        // surfel. Positions get a tolerance because they are recomputed from the height.
        for (size_t i = 0; i < built->surfels.size(); ++i) {
            const Surfel &a = built->surfels[i], &b = fresh->surfels[i];
            ASSERT_LT(ky::length(a.position - b.position), 1e-4f) << i;
            ASSERT_EQ(a.biome, b.biome) << i;
            ASSERT_TRUE(a.material == b.material) << i;
            ASSERT_EQ(a.color, b.color) << i;
        }
        // Two of the three instances survive, as the one without a spec is never written.
        EXPECT_EQ(fresh->surfels[7].features.size(), withFeatures ? 2u : 0u);
    }
    EXPECT_EQ(log.lines.size(), 0u) << log.all();
}

TEST_F(SurfelJsonTest, TheWrittenObject)
{
    std::unique_ptr<PlanetSurface> surface = builtSurface();
    ky::Json plain, full;
    surface->writeSurfelJson(plain, false);
    surface->writeSurfelJson(full, true);
    // Joins the keys in iteration order, so the expected strings below pin their order as well as
    // their presence.
    auto keys = [](const ky::Json& o) {
        std::string k;
        for (auto it = o.object_begin(); it != o.object_end(); ++it)
            k += it->first + " ";
        return k;
    };
    EXPECT_EQ(keys(plain), "height w_d biomeDistance poleDistance elevation biomes biomeInfo ");
    EXPECT_EQ(keys(full), "height w_d biomeDistance poleDistance elevation biomes featureInfo features biomeInfo ");

    // Biomes and features in first-seen order; non-finite fields as 1.
    EXPECT_EQ(compact(full.get("biomeInfo")),
              R"([{"id":")" + content.biomePath + R"("},{"id":")" + std::string(kSecondBiome) + R"("}])");
    EXPECT_EQ(full.get("biomes").at(0).toNumber(), 0.0);
    EXPECT_EQ(full.get("biomes").at(2).toNumber(), 1.0);
    EXPECT_EQ(full.get("w_d").at(4).toNumber(), 1.0);
    EXPECT_EQ(full.get("biomeDistance").at(5).toNumber(), 1.0);
    EXPECT_EQ(compact(full.get("featureInfo")), R"([")" + std::string(kTree) + R"(",")" + std::string(kRock) + R"("])");
    const ky::Json seventh = full.get("features").at(7);
    // The list is flat, an index followed by its matrix for each instance: two instances make four
    // entries.
    ASSERT_EQ(seventh.size(), 4u);  // the instance without a spec is left out
    EXPECT_EQ(seventh.at(0).toNumber(), 0.0);
    // An affine matrix drops its last row and is written row by row, which moves the 5 from
    // element 12 to place 3.
    EXPECT_EQ(seventh.at(1).size(), 12u);
    EXPECT_EQ(seventh.at(1).at(3).toNumber(), 5.0);  // row 0, column 3: the translation's x
    EXPECT_EQ(seventh.at(2).toNumber(), 1.0);
    EXPECT_EQ(seventh.at(3).size(), 16u);
    // Surfels without features still get an empty entry, which keeps the array aligned with the
    // surfels.
    EXPECT_EQ(compact(full.get("features").at(0)), "[]");

    // A surfel without a biome is written as -1 and reads back without one.
    surface->surfels[9].biome = nullptr;
    ky::Json unset;
    surface->writeSurfelJson(unset, false);
    EXPECT_EQ(unset.get("biomes").at(9).toNumber(), -1.0);
    std::unique_ptr<PlanetSurface> fresh = freshSurface();
    fresh->readSurfelJson(unset, *lib);
    EXPECT_EQ(fresh->surfels[9].biome, nullptr);
    EXPECT_EQ(fresh->surfels[10].biome, ground);
}

TEST_F(SurfelJsonTest, MalformedObjectsChangeNothing)
{
    ky::Json good;
    builtSurface()->writeSurfelJson(good, true);
    struct Case {
        const char* what;
        void (*damage)(ky::Json&);
    } cases[] = {
        {"no object", [](ky::Json& j) { j = ky::Json::makeArray(3); }},
        {"one array one entry short",
         [](ky::Json& j) {
             // 599 entries against 600 surfels. The other arrays are intact, yet none of them may
             // be applied, so the reader has to check the whole object before it changes a surfel.
             ky::Json shorter = ky::Json::makeArray(599);
             j.set("poleDistance", shorter);
         }},
        {"one entry too many", [](ky::Json& j) { j.get("biomes").push_back(ky::Json(0)); }},
        {"height missing", [](ky::Json& j) { j.set("height", ky::Json()); }},
        {"elevation an object", [](ky::Json& j) { j.set("elevation", ky::Json::makeObject()); }},
        {"biomeInfo no array", [](ky::Json& j) { j.set("biomeInfo", ky::Json::makeObject()); }},
    };
    std::unique_ptr<PlanetSurface> untouched = freshSurface();
    ky::Json expected;
    untouched->writeSurfelJson(expected, true);  // would dereference nothing: no biomes yet
    for (const Case& c : cases) {
        // Parsing the text again gives each case its own tree. Copying the value would not do,
        // since copies share their arrays and the damage would carry over to later cases.
        ky::Json damaged = ky::Json::parse(compact(good));
        c.damage(damaged);
        std::unique_ptr<PlanetSurface> surface = freshSurface();
        surface->readSurfelJson(damaged, *lib);
        ky::Json after;
        surface->writeSurfelJson(after, true);
        EXPECT_EQ(compact(after), compact(expected)) << c.what;
        // Position is not part of the text compared above, so a moved surfel would go unnoticed
        // without this.
        EXPECT_EQ(surface->surfels[3].position, untouched->surfels[3].position) << c.what;
    }
}

TEST_F(SurfelJsonTest, OutOfRangeIndicesAreSkippedNeverFollowed)
{
    ky::Json stored;
    builtSurface()->writeSurfelJson(stored, true);
    // These are handles to the arrays inside stored, so the edits below reach the object that is
    // read.
    ky::Json biomes = stored.get("biomes"), features = stored.get("features");
    biomes.set(0, ky::Json(-1));
    biomes.set(1, ky::Json(2));  // the number of biomeInfo entries
    // Far outside any integer type's range, where a C++ conversion is undefined, so the range has
    // to be tested on the double.
    biomes.set(2, ky::Json(1e20));
    biomes.set(3, ky::Json("1"));  // text that parses: biome 1
    biomes.set(4, ky::Json(ky::Json::makeArray()));  // no number: 0
    features.set(10, ky::Json::parse("[0]"));                      // index without transform
    features.set(11, ky::Json::parse("[1, [1, 2], 7, [], -1, [], 0.5]"));  // bad transform; out of range
    features.set(12, ky::Json::parse(R"(["x", 1e300])"));
    // Becomes feature 2, after tree and rock: the index is in range but no spec stands behind it.
    stored.get("featureInfo").push_back(ky::Json("/qv/features/missing.json"));
    features.set(13, ky::Json::parse("[2, []]"));  // names the feature that fails to load

    std::unique_ptr<PlanetSurface> surface = freshSurface();
    // A fresh surfel has no biome anyway, so a null biome alone proves little. The marks show that
    // an invalid index also leaves material and colour as they were.
    Surfel& kept = surface->surfels[0];
    kept.material = vorl::MaterialData::create("kept");
    kept.color = {0.1f, 0.2f, 0.3f, 0.4f};
    surface->readSurfelJson(stored, *lib);
    EXPECT_EQ(surface->surfels[0].biome, nullptr);
    EXPECT_EQ(surface->surfels[0].material.get()->shaderName(), "kept");
    EXPECT_EQ(surface->surfels[0].color, (ky::Color{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(surface->surfels[1].biome, nullptr);
    EXPECT_EQ(surface->surfels[2].biome, nullptr);
    EXPECT_EQ(surface->surfels[3].biome, red);
    EXPECT_EQ(surface->surfels[4].biome, ground);

    ASSERT_EQ(surface->surfels[10].features.size(), 1u);
    EXPECT_EQ(surface->surfels[10].features[0].spec, tree);
    EXPECT_TRUE(surface->surfels[10].features[0].transform == ky::Mat4());
    // [1, [1, 2]] gives rock with the identity; 7 and -1 name nothing; 0.5
    // truncates to 0 and has no transform.
    ASSERT_EQ(surface->surfels[11].features.size(), 2u);
    // Of the four pairs, the first and last survive and keep their order.
    EXPECT_EQ(surface->surfels[11].features[0].spec, rock);
    EXPECT_EQ(surface->surfels[11].features[1].spec, tree);
    EXPECT_EQ(surface->surfels[12].features.size(), 1u);  // "x" reads 0
    EXPECT_TRUE(surface->surfels[13].features.empty());
}

}  // namespace

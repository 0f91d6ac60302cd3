// Decal definitions: the generator of one surfel quad, and the JSON form of
// decal lists that planet sources carry.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ky/Json.h"
#include "planet/DecalDef.h"
#include "planet/specs/DecalMaterialSpec.h"
#include "planet/specs/DecalSpec.h"
#include "planet/tests/TexturedSpecFixture.h"

namespace {

// A flat quad of side 2 at height h above the origin, facing +z; its centre
// lies on the z axis.
PlanetDecalDef::Generator quadAt(float h, ky::Random& random, uint32_t id = 2000123)
{
    // The corners go in grid order, x fastest and then y, so 0 and 3 are opposite and the four do
    // not run round the outline. The generator keeps only a pointer to the random source: the
    // caller's object has to outlive it, and each draw advances the caller's state.
    PlanetDecalDef::Generator g;
    const ky::Vec3<float> corners[4] = {{-1, -1, h}, {1, -1, h}, {-1, 1, h}, {1, 1, h}};
    for (int k = 0; k < 4; ++k) {
        g.corners[k] = corners[k];
        g.cornerDirections[k] = ky::normalize(corners[k]);
    }
    g.id = id;
    g.random = &random;
    return g;
}

// The same quad tilted off the pole: centre at (h, 0, h).
PlanetDecalDef::Generator tiltedQuad(ky::Random& random)
{
    // The flat quad at height 0 only supplies the x and y offsets and the id. Its corners and
    // directions are both replaced below, and the directions must be taken again after the corners
    // have moved.
    PlanetDecalDef::Generator g = quadAt(0.0f, random);
    for (int k = 0; k < 4; ++k) {
        // The braced value is complete before it is assigned, so both uses of x read the flat
        // corner. The corner with x = 1 goes to (50.7, y, 49.3): x and z change by opposite
        // amounts, which leaves the quad's normal along (1, 0, 1).
        g.corners[k] = {50.0f + g.corners[k].x * 0.7f, g.corners[k].y, 50.0f - g.corners[k].x * 0.7f};
        g.cornerDirections[k] = ky::normalize(g.corners[k]);
    }
    return g;
}

// The count range is half open: (3, 4) gives exactly three decals and (2, 2) gives none, so tests
// can fix the number without knowing the seed. The scale is chosen for its whole length, since 9 +
// 16 + 144 = 169 = 13 squared.
DecalSpec decalSpec(int32_t countMin, int32_t countEnd)
{
    DecalSpec spec;
    spec.countMin = countMin;
    spec.countEnd = countEnd;
    spec.scale = {3.0f, 4.0f, 12.0f};
    spec.bias = 5.0f;
    return spec;
}

// Collects what the generator hands to its callback, in the order of the calls. The decals point
// back at the spec passed in, so it must outlive the returned vector; a temporary spec would leave
// them dangling.
std::vector<PlanetDecalDef> generate(const PlanetDecalDef::Generator& g, const DecalSpec& spec)
{
    std::vector<PlanetDecalDef> out;
    g.generate(spec, [&out](PlanetDecalDef&& d) { out.push_back(std::move(d)); });
    return out;
}

// Pins how many random numbers are consumed, not just the results: one extra or missing draw would
// shift everything taken from the same source afterwards.
TEST(DecalDefTest, TheCountAndEveryDecalTakeTheirDrawsInOrder)
{
    struct Case {
        const char* what;
        bool fixedOrient, poleOrient;
        int32_t countMin, countEnd;
        size_t decals;
        // Only decals with a free heading need a fourth draw; a fixed or a pole orientation takes
        // three.
        int drawsPerDecal;
    } cases[] = {
        {"three to four", true, false, 3, 4, 3, 3},
        {"random headings", false, false, 3, 4, 3, 4},
        {"pole oriented", false, true, 2, 3, 2, 3},
        {"none", true, false, 0, 1, 0, 3},
        {"an empty range", true, false, 2, 2, 0, 3},
    };
    for (const Case& c : cases) {
        DecalSpec spec = decalSpec(c.countMin, c.countEnd);
        spec.fixed_orient = c.fixedOrient;
        spec.pole_orient = c.poleOrient;
        ky::Random random(42);
        // The copy has to be taken before generating, as it marks the state from which the draws
        // are counted.
        ky::Random expected = random;
        std::vector<PlanetDecalDef> decals = generate(quadAt(100.0f, random), spec);
        EXPECT_EQ(decals.size(), c.decals) << c.what;
        // One draw for the count comes first and is spent even when no decal follows. Random
        // headings give 1 + 3 * 4 = 13 draws, pole orientation 1 + 2 * 3 = 7, and the empty range
        // 1.
        for (size_t i = 0; i < 1 + c.decals * size_t(c.drawsPerDecal); ++i)
            expected.next();
        EXPECT_EQ(random.state, expected.state) << c.what;
        // The bias is the quad's id plus the spec's bias plus the decal's position, so the first
        // decal here gets 2000128 and the next 2000129.
        for (size_t i = 0; i < decals.size(); ++i) {
            // One draw order per decal, in generation order.
            EXPECT_EQ(decals[i].bias, int32_t(2000123 + 5 + i)) << c.what;
            EXPECT_TRUE(decals[i].baseOnly);
            EXPECT_EQ(decals[i].spec, &spec);
        }
    }
}

TEST(DecalDefTest, ACentredUnvariedDecalSitsOnTheQuadCentreAtItsScale)
{
    DecalSpec spec = decalSpec(3, 4);  // pos_range (0, 0, 0), scale_variation 0
    ky::Random random(7);
    for (const PlanetDecalDef& d : generate(quadAt(100.0f, random), spec)) {
        // The half side of the box is the length of the whole scale vector, 13 here, so z runs
        // from 87 to 113. That length does not depend on the heading, which is why the bounds can
        // be compared exactly.
        const float a = ky::length(spec.scale);
        EXPECT_EQ(d.bounds.min, (ky::Vec3<float>{-a, -a, 100.0f - a}));
        EXPECT_EQ(d.bounds.max, (ky::Vec3<float>{a, a, 100.0f + a}));
        // The centre maps to the middle of the texture, one scale step along
        // the outward axis to depth 1.
        ky::Vec3<float> centre = d.matrix.transformPoint({0.0f, 0.0f, 100.0f});
        EXPECT_NEAR(centre.x, 0.5f, 1e-5f);
        EXPECT_NEAR(centre.y, 0.5f, 1e-5f);
        EXPECT_NEAR(centre.z, 0.0f, 1e-5f);
        ky::Vec3<float> out = d.matrix.transformPoint({0.0f, 0.0f, 101.0f});
        EXPECT_NEAR(out.z, 1.0f, 1e-5f);
    }

    // Near the pole a pole-oriented decal keeps the world axes: K · T(-P).
    spec.pole_orient = true;
    ky::Random again(7);
    for (const PlanetDecalDef& d : generate(quadAt(100.0f, again), spec)) {
        // Expected matrix, built by hand. Across the decal, x = 1.5 maps to 1.5 / 3 + 0.5 = 1,
        // while y is flipped: y = 2 maps to -2 / 4 + 0.5 = 0. The depth row stays that of the
        // identity, so depth counts world units and is not divided by the scale's z.
        ky::Mat4 k;
        k(0, 0) = 1.0f / 3.0f;
        k(0, 3) = 0.5f;
        k(1, 1) = -1.0f / 4.0f;
        k(1, 3) = 0.5f;
        EXPECT_EQ(d.matrix, k * ky::Mat4::fromTranslation({0.0f, 0.0f, -100.0f}));
    }
}

TEST(DecalDefTest, OrientedDecalsProjectAlongTheSurfaceNormal)
{
    // Both ways of orienting have to agree on the centre and the depth axis; they may differ only
    // in the heading about the normal, which is not checked here.
    for (bool pole : {false, true}) {
        DecalSpec spec = decalSpec(2, 3);
        spec.pole_orient = pole;
        spec.pos_range = {0.3f, 0.3f, 0.0f};
        spec.scale_variation = 0.5f;
        ky::Random random(99);
        for (const PlanetDecalDef& d : generate(tiltedQuad(random), spec)) {
            // The position is drawn at random, but the box is symmetric about it, so the middle of
            // the box gives it back.
            ky::Vec3<float> p = (d.bounds.min + d.bounds.max) * 0.5f;
            ky::Vec3<float> n = ky::normalize(ky::Vec3<float>{1.0f, 0.0f, 1.0f});
            ky::Vec3<float> c = d.matrix.transformPoint(p);
            EXPECT_NEAR(c.x, 0.5f, 1e-4f) << pole;
            EXPECT_NEAR(c.y, 0.5f, 1e-4f) << pole;
            // The quad's corners share one direction up to 1%: depth follows it.
            EXPECT_NEAR(d.matrix.transformPoint(p + n).z, 1.0f, 0.02f) << pole;
            // Half the box's side again measures the scale's length, now varied by up to half
            // either way: between 6.5 and 19.5 for a length of 13.
            float a = d.bounds.max.x - p.x;
            EXPECT_GE(a, 0.5f * ky::length(spec.scale) - 1e-3f);
            EXPECT_LE(a, 1.5f * ky::length(spec.scale) + 1e-3f);
        }
    }
}

// The two material specs differ in their diffuse texture alone, which is how the tests tell the
// entries of a written list apart. The decal specs point at members of the fixture, so those
// pointers hold for the whole test.
struct DecalJsonTest : planet_test::TexturedSpecFixture {
    DecalJsonTest()
    {
        for (const char* t : {"/qv/decals/d.vexa", "/qv/decals/n.vexa", "/qv/decals/m.vexa", "/qv/decals/d2.vexa"})
            writeTexture(t);
        first.diffuse = "/qv/decals/d.vexa";
        first.normal = "/qv/decals/n.vexa";
        first.material = "/qv/decals/m.vexa";
        // Copied only after all three paths are set, so that the second spec shares the normal and
        // material textures.
        second = first;
        second.diffuse = "/qv/decals/d2.vexa";
        a.materialSpec = &first;
        a.material = first.makeMaterial(*textured);
        b.materialSpec = &second;
        b.material = second.makeMaterial(*textured);
    }

    // Makes a decal directly, without the generator. Several of its numbers, such as 100.1 and
    // -7.3, have no exact binary form, so the exact comparisons after a round trip would show any
    // lost precision.
    PlanetDecalDef decal(const DecalSpec* spec, int32_t bias, bool baseOnly)
    {
        PlanetDecalDef d;
        d.spec = spec;
        d.material = spec ? spec->material : vorl::Material();
        d.bias = bias;
        d.baseOnly = baseOnly;
        d.bounds = {{-1.5f, 2.25f, 100.1f}, {3.0f, 4.5f, 101.7f}};
        d.matrix = ky::Mat4::fromTranslation({0.1f, -7.3f, 1e-7f});
        d.matrix(3, 1) = spec ? 0.0f : 0.25f;  // one not affine: 16 numbers
        return d;
    }

    DecalMaterialSpec first, second;
    DecalSpec a, b;
};

TEST_F(DecalJsonTest, AListRoundTripsWithItsSpecsListedOnceInOrderOfUse)
{
    // The list starts with b, so b's material becomes entry 0 and a's entry 1, although a is
    // declared first.
    std::vector<PlanetDecalDef> decals = {decal(&b, 1000001, true), decal(&a, -3, false), decal(&b, 7, true),
                                          decal(&a, 1, false)};
    ky::Json json;
    decalDefsToJson(json, decals);
    EXPECT_EQ(json.get("specs").size(), 2u);
    EXPECT_EQ(json.get("specs").at(0).get("diffuse").toString(), "/qv/decals/d2.vexa");
    EXPECT_EQ(json.get("specs").at(1).get("diffuse").toString(), "/qv/decals/d.vexa");
    ky::Json lists = json.get("decals");
    const double index[] = {0, 1, 0, 1};
    // The fallback of -1 keeps a missing index from passing as a valid 0.
    for (uint64_t i = 0; i < 4; ++i)
        EXPECT_EQ(lists.get("index").at(i).toNumber(-1), index[i]);
    ASSERT_EQ(lists.get("notBaseOnly").size(), 2u);
    // The key holds positions in the decal list, here those of the two decals made from a, and not
    // a flag per decal.
    EXPECT_EQ(lists.get("notBaseOnly").at(0).toNumber(), 1.0);
    EXPECT_EQ(lists.get("notBaseOnly").at(1).toNumber(), 3.0);
    // An affine matrix is written without its constant bottom row, which leaves 12 of the 16
    // numbers.
    EXPECT_EQ(lists.get("matrix").at(0).size(), 12u);

    std::vector<PlanetDecalDef> read;
    readDecalDefList(json, *textured, read);
    ASSERT_EQ(read.size(), decals.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].bias, decals[i].bias);
        EXPECT_EQ(read[i].baseOnly, decals[i].baseOnly);
        EXPECT_EQ(read[i].bounds, decals[i].bounds);
        EXPECT_EQ(read[i].matrix, decals[i].matrix);
        // Reading makes a material from the listed entry but restores no spec pointer, so code
        // that uses a read decal must cope with a null spec.
        EXPECT_EQ(read[i].spec, nullptr);
        ASSERT_TRUE(read[i].material);
        EXPECT_EQ(read[i].material->shaderName(), "decal");
    }

    // Written again, decals without a spec share one {} entry; {} makes no
    // material, so reading that back gives nothing.
    ky::Json again;
    decalDefsToJson(again, read);
    ASSERT_EQ(again.get("specs").size(), 1u);
    EXPECT_EQ(again.get("specs").at(0).type(), ky::Json::TYPE_Object);
    EXPECT_EQ(again.get("specs").at(0).size(), 0u);
    for (uint64_t i = 0; i < 4; ++i)
        EXPECT_EQ(again.get("decals").get("index").at(i).toNumber(-1), 0.0);
    std::vector<PlanetDecalDef> none;
    readDecalDefList(again, *textured, none);
    EXPECT_TRUE(none.empty());
}

TEST_F(DecalJsonTest, BaseOnlyListsLeaveTheKeyOutAndReadBackBaseOnly)
{
    std::vector<PlanetDecalDef> decals = {decal(&a, 1, true), decal(&a, 2, true)};
    ky::Json json;
    decalDefsToJson(json, decals);
    EXPECT_FALSE(json.get("decals").has("notBaseOnly"));
    std::vector<PlanetDecalDef> read = {decal(nullptr, 9, false)};  // appended to, not replaced
    readDecalDefList(json, *textured, read);
    ASSERT_EQ(read.size(), 3u);
    // With the key left out, every decal read counts as base only.
    EXPECT_TRUE(read[1].baseOnly && read[2].baseOnly);
    EXPECT_EQ(read[0].bias, 9);

    // Headless, no decal material can be made: nothing is read.
    std::vector<PlanetDecalDef> headless;
    readDecalDefList(json, *lib, headless);
    EXPECT_TRUE(headless.empty());
}

// Damage to the list's structure, such as arrays of unequal length, drops the whole list, whereas
// a bad index costs only its own decal.
TEST_F(DecalJsonTest, MalformedListsReadNothingAndBadPositionsAreSkipped)
{
    auto parse = [](const char* text) { return ky::Json::parse(text); };
    const std::string spec =
        R"({"diffuse": "/qv/decals/d.vexa", "normal": "/qv/decals/n.vexa", "material": "/qv/decals/m.vexa"})";
    const std::string box = "[0, 0, 0, 1, 1, 1]";
    struct Case {
        std::string json;
        std::vector<int32_t> biases;  // of the decals read, in order
    } cases[] = {
        {"[]", {}},
        {R"({"specs": {}, "decals": {}})", {}},
        {R"({"specs": [)" + spec + R"(]})", {}},
        {R"({"specs": [)" + spec + R"(], "decals": {"index": [0, 0, 0], "bias": [1, 2, 3], "matrix": [0, 0, 0],
            "bounds": [)" + box + "," + box + "]}}",
         {}},  // three indices, two boxes
        {R"({"specs": [)" + spec + R"(], "decals": {"index": [0], "bias": [1], "matrix": [0], "bounds": [0],
            "notBaseOnly": 3}})",
         {}},  // "notBaseOnly" neither an array nor missing
        {R"({"specs": [)" + spec + R"(, {}], "decals": {"index": [-1, 0, 2, 1, "0", 0.5, 1e300], "bias": [1, 2, 3, 4, 5, 6, 7],
            "matrix": [0, 0, 0, 0, 0, 0, 0], "bounds": [0, 0, 0, 0, 0, 0, 0], "notBaseOnly": [1, -1, 99, "x"]}})",
         {2, 5, 6}},  // out of range, no material, a spec read from its text, truncated
    };
    // In the last case the valid indices are 0 and 1. -1, 2 and 1e300 fall outside, and 1 names
    // the {} entry, which gives no material. 0, "0" and 0.5 all lead to entry 0, leaving biases 2,
    // 5 and 6.
    for (const Case& c : cases) {
        std::vector<PlanetDecalDef> read;
        readDecalDefList(parse(c.json.c_str()), *textured, read);
        std::vector<int32_t> biases;
        for (const PlanetDecalDef& d : read)
            biases.push_back(d.bias);
        EXPECT_EQ(biases, c.biases) << c.json;
        // An unreadable box or matrix does not cost the decal: it is kept with the default value
        // instead.
        for (const PlanetDecalDef& d : read) {
            EXPECT_TRUE(d.bounds.isEmpty());  // 0 is no box
            EXPECT_EQ(d.matrix, ky::Mat4());  // 0 is no matrix
        }
        // Only the last case yields these three, and the check also guards the indexing below when
        // a read came out short.
        if (biases == std::vector<int32_t>{2, 5, 6}) {
            // Positions in "notBaseOnly" refer to the written list, skipped decals included.
            // Position 1 there is the decal with bias 2, which comes out as read[0]; counting in
            // the output would wrongly mark read[1]. The entries -1, 99 and "x" match nothing.
            EXPECT_FALSE(read[0].baseOnly);  // position 1 is listed
            EXPECT_TRUE(read[1].baseOnly);
        }
    }
}

}  // namespace

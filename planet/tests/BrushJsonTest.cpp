/*
 * Checks that the brushes of a Csg survive the way to JSON and back, and what the reader and the
 * writer do with odd values. Before each test the fixture writes a box model and two brush specs
 * as content and loads the specs. The tests then build a Csg and inspect what writeBrushesJson()
 * gives, or feed JSON to loadSourceBrushes(). The reader finds a brush's spec by its path in the
 * fixture's library, so that content has to be written first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "CsgTestModels.h"
#include "ky/Json.h"
#include "planet/csg/Csg.h"
#include "specs/tests/FeatureModel.h"
#include "vorl/tests/SpecTestUtil.h"

namespace {

using csg_test::V3;

// A closed box model [-4, 4]² × [-2, 3] as one mesh of full-format vertices.
spec_test::TestMesh boxMesh() {
    spec_test::TestMesh m;
    vorl::ManifoldGeometry g(0);
    csg_test::box(g, {-4, -4, -2}, {4, 4, 3}, csg_test::material("rock"));
    for (const auto& v : g.vertices)
        m.vertices.push_back({v.position.x, v.position.y, v.position.z, v.normal.x, v.normal.y, v.normal.z, 1, 0, 0,
                              0, 1, 0, 0, 0, 0, 0, 0});
    for (const auto& t : g.triangles)
        m.indices.insert(m.indices.end(), {uint32_t(t.index[0]), uint32_t(t.index[1]), uint32_t(t.index[2])});
    // The group's last number counts triangles, not indices: a box has 12 triangles and 36
    // indices.
    m.groups = {{0, 0, uint32_t(g.triangles.size())}};
    return m;
}

struct BrushJsonTest : spec_test::SpecFixture {
    void SetUp() override {
        write("/qv/terrain/brushes/box.vexa", spec_test::featureModelFile({boxMesh()}));
        write("/qv/terrain/brushes/box.json", R"({"vexa": "/qv/terrain/brushes/box.vexa", "pathable": true})");
        write("/qv/terrain/brushes/pit.json", R"({"vexa": "/qv/terrain/brushes/box.vexa", "children": [
            {"brush_spec": "/qv/terrain/brushes/box.json", "position": [10, 0, 0], "rotation": 90, "op": "BO_Add"},
            {"brush_spec": "/qv/terrain/brushes/box.json", "position": [0, 0, 6], "op": "BO_Subtract"}]})");
        box = lib->get<BrushSpec>("/qv/terrain/brushes/box.json");
        pit = lib->get<BrushSpec>("/qv/terrain/brushes/pit.json");
        // A fatal failure in SetUp skips the test body, so the tests can use box and pit without
        // checking them again.
        ASSERT_TRUE(box && pit) << log.all();
        baseSpec = csg_test::boxSpec({-300, -300, -300}, {300, 300, 200}, csg_test::material("ground"));
    }
    const BrushSpec* box = nullptr;
    const BrushSpec* pit = nullptr;
    std::unique_ptr<BrushSpec> baseSpec;
};

// Plain values must match exactly, while the matrix and the rebuilt vertices get a small
// tolerance. flooded, time and children are not compared, so the caller has to check those itself.
void expectSameBrush(const Brush& a, const Brush& b, const std::string& what) {
    EXPECT_EQ(a.spec, b.spec) << what;
    EXPECT_EQ(a.proj, b.proj) << what;
    EXPECT_EQ(a.op, b.op) << what;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.transform.m[i], b.transform.m[i], 1e-5f) << what << " element " << i;
    EXPECT_EQ(a.scale, b.scale) << what;
    EXPECT_EQ(a.position, b.position) << what;
    EXPECT_EQ(a.rotation, b.rotation) << what;
    EXPECT_EQ(a.height, b.height) << what;
    EXPECT_EQ(a.weight, b.weight) << what;
    EXPECT_EQ(a.weightHard, b.weightHard) << what;
    EXPECT_EQ(a.weightScale, b.weightScale) << what;
    EXPECT_EQ(a.mirrored, b.mirrored) << what;
    EXPECT_EQ(a.twinId, b.twinId) << what;
    EXPECT_EQ(a.pathable, b.pathable) << what;
    EXPECT_EQ(a.mergeable, b.mergeable) << what;
    EXPECT_EQ(a.noFeatures, b.noFeatures) << what;
    ASSERT_EQ(a.geometry.vertices.size(), b.geometry.vertices.size()) << what;
    for (size_t i = 0; i < a.geometry.vertices.size(); ++i)
        EXPECT_NEAR(ky::length(a.geometry.vertices[i].position - b.geometry.vertices[i].position), 0, 1e-3f) << what;
}

// A parent with two children (the subtract parent turns an add child into a
// subtract child and the other way round), a mirrored copy, written and read
// back: the same brushes except the base, each child and copy on its own.
TEST_F(BrushJsonTest, WrittenBrushesReadBackTheSame) {
    Csg csg;
    csg.addBaseBrush(nullptr, baseSpec.get(), BP_None, BO_Base, ky::Mat4{});
    // The base is brush 0, this parent becomes 1 and its two children 2 and 3.
    Brush* parent = csg.addBrush(nullptr, pit, BP_Arch, BO_Subtract, ky::Mat4::fromTranslation({0, 20, 190}), -1);
    ASSERT_NE(parent, nullptr);
    parent->setWeights({1, 2, 3, 4}, true, {2, 2, 2});
    parent->setPlacement({0, 20, 190}, {1, 1, 1}, 0.5f, 191);
    parent->flooded = true;
    ASSERT_EQ(csg.brushes.size(), 4u);
    EXPECT_EQ(csg.brushes[2]->op, BO_Subtract);
    EXPECT_EQ(csg.brushes[3]->op, BO_Add);
    EXPECT_EQ(parent->children, (std::vector<Brush*>{csg.brushes[2].get(), csg.brushes[3].get()}));
    // The child's own 90 degrees are turned into radians and the parent's 0.5 is added: 1.5708 +
    // 0.5 = 2.0708.
    EXPECT_NEAR(csg.brushes[2]->rotation, 90 * 0.017453292f + 0.5f, 1e-6f);

    std::vector<Brush*> mirrored;
    // The base gets no copy, so three of the four brushes are mirrored and the Csg then holds
    // seven. Original and copy share a twinId, and the copy's z translation, element 14 of the
    // matrix, goes from 190 to -190.
    csg.mirrorBrushes(nullptr, mirrored);
    ASSERT_EQ(mirrored.size(), 3u);
    EXPECT_EQ(parent->twinId, 1);
    EXPECT_EQ(mirrored[0]->twinId, 1);
    EXPECT_TRUE(mirrored[0]->mirrored && mirrored[0]->useColor);
    EXPECT_NEAR(mirrored[0]->transform.m[14], -190, 1e-4f);
    EXPECT_EQ(csg.brushes.back().get(), mirrored.back());

    // Through text, as a planet source is stored.
    std::ostringstream text;
    csg.writeBrushesJson().write(text);
    const ky::Json json = ky::Json::parse(text.str());
    ASSERT_EQ(json.size(), 6u);
    EXPECT_EQ(json.at(0).get("spec").toString(), "/qv/terrain/brushes/pit.json");
    Csg back;
    back.loadSourceBrushes(nullptr, json, *lib);
    ASSERT_EQ(back.brushes.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        // The base was not written, so brush i read back stands for brush i + 1 of the source.
        expectSameBrush(*csg.brushes[i + 1], *back.brushes[i], "brush " + std::to_string(i));
        EXPECT_EQ(back.brushes[i]->flooded, csg.brushes[i + 1]->flooded);
        EXPECT_EQ(back.brushes[i]->time, -1);
        // The lists of children are not restored: a child comes back from its own entry,
        // independent of its former parent.
        EXPECT_TRUE(back.brushes[i]->children.empty());
    }
}

// Source brushes come from saves and scripts: a missing or mistyped key takes
// its default, a spec that does not load drops the brush, and a "brushes"
// value that is no array adds nothing.
TEST_F(BrushJsonTest, ReaderDefaultsAndMalformedValues) {
    const std::string spec = R"("spec": "/qv/terrain/brushes/box.json")";
    Csg csg;
    // Ten entries, of which three name a spec that loads. The dropped ones leave no gaps, so the
    // tenth entry becomes brushes[2].
    const ky::Json source = ky::Json::parse(
        "[{" + spec + R"(, "position": [3, 4, 0]},)" +
        "{" + spec + R"(, "proj": "bp_arch", "op": "BO_Subtract", "pathable": false, "transform": "abc",
           "twinId": 1e300, "rotation": "x", "height": [], "weightHard": "yes", "mirrored": 0, "scale": 2},)" +
        R"({"spec": "/qv/terrain/brushes/missing.json"}, {"spec": 7}, {}, 5, "text", null, [],)" +
        "{" + spec + R"(, "twinId": "3", "proj": "BP_None", "weightScale": [1, 2, 3]}])");
    csg.loadSourceBrushes(nullptr, source, *lib);
    ASSERT_EQ(csg.brushes.size(), 3u);
    // A missing height is taken from the length of the position: [3, 4, 0] gives 5. A missing
    // scale or weightScale reads as 0, not 1.
    const Brush& plain = *csg.brushes[0];
    EXPECT_EQ(plain.weightScale, (V3{0, 0, 0}));
    EXPECT_EQ(plain.scale, (V3{0, 0, 0}));
    EXPECT_EQ(plain.height, 5);
    EXPECT_EQ(plain.proj, BP_Terrain);
    EXPECT_EQ(plain.op, BO_Add);
    EXPECT_TRUE(plain.pathable) << "the spec's default";
    EXPECT_EQ(plain.transform, ky::Mat4{});
    EXPECT_EQ(plain.geometry.vertices.size(), box->geometry.vertices.size());

    // Here the keys are present but mostly unusable. The lower-case "bp_arch" is not matched and
    // falls back to BP_Terrain, 1e300 does not fit twinId and gives 0, the text "yes" counts as
    // true, and the single number 2 fills all three axes of scale.
    const Brush& odd = *csg.brushes[1];
    EXPECT_EQ(odd.proj, BP_Terrain);
    EXPECT_EQ(odd.op, BO_Subtract);
    EXPECT_FALSE(odd.pathable);
    EXPECT_EQ(odd.transform, ky::Mat4{});
    EXPECT_EQ(odd.twinId, 0);
    EXPECT_EQ(odd.rotation, 0);
    EXPECT_EQ(odd.height, 0);
    EXPECT_TRUE(odd.weightHard);
    EXPECT_FALSE(odd.mirrored);
    EXPECT_EQ(odd.scale, (V3{2, 2, 2}));

    EXPECT_EQ(csg.brushes[2]->twinId, 3);
    EXPECT_EQ(csg.brushes[2]->weightScale, (V3{1, 2, 3}));

    // One Csg takes all four texts in turn, so it must still be empty after each. The last text
    // would be a valid entry, but it does not stand inside an array.
    Csg none;
    for (const char* text : {"{}", "5", "null", R"({"spec": "/qv/terrain/brushes/box.json"})"}) {
        none.loadSourceBrushes(nullptr, ky::Json::parse(text), *lib);
        EXPECT_TRUE(none.brushes.empty()) << text;
    }
}

// Each projection writes its own name; BP_Bend and every value out of range
// are written "BP_Bend"; base brushes are never written.
TEST_F(BrushJsonTest, ProjectionAndOperationNames) {
    Csg csg;
    csg.addBaseBrush(nullptr, baseSpec.get(), BP_None, BO_Base, ky::Mat4{});
    // 7 and -1 belong to no projection; they are cast to the enum below to reach the writer's
    // fallback name.
    const std::pair<int, const char*> projections[] = {
        {0, "BP_None"},   {1, "BP_Arch"},      {2, "BP_Terrain"},        {3, "BP_Terrain_BelowZero"},
        {4, "BP_Bend"},   {5, "BP_Longitude"}, {6, "BP_LongitudePinch"}, {7, "BP_Bend"},
        {-1, "BP_Bend"},
    };
    for (const auto& p : projections)
        csg.addBrush(nullptr, box, BrushProjection(p.first), BO_Add, ky::Mat4::fromTranslation({0, 0, 100}), -1);
    // Operations: a base brush added by addBrush is not written either; an
    // operation out of range is written "BO_Add".
    const std::pair<int, const char*> ops[] = {{1, "BO_Subtract"}, {2, nullptr}, {9, "BO_Add"}};
    for (const auto& o : ops)
        csg.addBrush(nullptr, box, BP_None, BrushOp(o.first), ky::Mat4::fromTranslation({0, 0, 100}), -1);
    const ky::Json out = csg.writeBrushesJson();
    // Nine projection brushes plus two of the three operation brushes. The BO_Base one is left
    // out, so the brush added with operation 9 is found at index 10.
    ASSERT_EQ(out.size(), std::size(projections) + 2);
    for (size_t i = 0; i < std::size(projections); ++i) {
        EXPECT_EQ(out.at(i).get("proj").toString(), projections[i].second) << i;
        EXPECT_EQ(out.at(i).get("op").toString(), "BO_Add") << i;
    }
    EXPECT_EQ(out.at(std::size(projections)).get("op").toString(), "BO_Subtract");
    EXPECT_EQ(out.at(std::size(projections) + 1).get("op").toString(), "BO_Add");
}

}  // namespace

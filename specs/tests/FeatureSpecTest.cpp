/*
 * Covers the way from a feature's JSON to its merged collision geometry. The fixture tests write
 * model files and specs and load them through the library, so they see defaults, shared resources
 * and load failures. The geometry tests skip the files: they build records in memory, spoil them
 * where needed and pass them straight to addVexaModelToGeometry. The last test feeds lists of type
 * names to the mask parser. Log lines are part of the expected result throughout, so the capture
 * is cleared just before the call under test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FeatureModel.h"
#include "vorl/tests/SpecTestUtil.h"
#include "ky/Json.h"
#include "ky/Mat4.h"
#include "nav/CostStampSpec.h"
#include "specs/BurnableSpec.h"
#include "specs/FeatureSpec.h"
#include "specs/NavCollisionMesh.h"
#include "specs/SpecCallbacks.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/resources/VexaMemo.h"

namespace {

using spec_test::TestMesh;
using spec_test::triangleVertices;

constexpr int32_t kFull = vorl::Position3Normal3Tan3Bin3Color4TexCoord4;

// One triangle, with a single group that covers it in material 0. Callers change one property at a
// time, so whatever they leave alone stays consistent. `dx` moves the triangle along x, which lets
// a check tell from a position which mesh a vertex came from.
TestMesh triangleMesh(int32_t format = kFull, float dx = 0)
{
    TestMesh m;
    m.vertexFormat = format;
    m.vertices = triangleVertices(format, dx);
    m.indices = {0, 1, 2};
    m.groups = {{0, 0, 1}};
    return m;
}

struct FeatureSpecTest : spec_test::SpecFixture {
    FeatureSpec* feature(const std::string& json)
    {
        std::string path = "/qv/features/f" + std::to_string(n++) + ".json";
        write(path, json);
        // Cleared after the write and before the load, so that the log checks see what this load
        // reported and nothing from earlier ones.
        log.lines.clear();
        return loadSpec<FeatureSpec>(*lib, path, nullptr);
    }
    int n = 0;
};

TEST_F(FeatureSpecTest, DefaultsOfAModelOnlySpec)
{
    write("/qv/features/rock.vexa", spec_test::featureModelFile({triangleMesh()}));
    FeatureSpec* f = feature(R"({"model": {"filename": "/qv/features/rock.vexa"}})");
    ASSERT_TRUE(f) << log.all();
    // The name is the spec's own path; the counter starts at 0, hence f0.
    EXPECT_EQ(f->name, "/qv/features/f0.json");
    EXPECT_EQ(f->model.get("filename").toString(), "/qv/features/rock.vexa");
    EXPECT_EQ(f->display_name, "Feature");
    EXPECT_EQ(f->max_health + f->metal_value + f->metal_rate, 0.0f);
    EXPECT_TRUE(f->reclaimable);
    EXPECT_FALSE(f->damageable || f->show_strategic_icon);
    EXPECT_EQ(f->feature_types, 0);
    EXPECT_EQ(f->placement_size, (ky::Vec3<float>{1, 1, 1}));
    EXPECT_FALSE(f->cost_stamp);
    EXPECT_FALSE(f->burnable);
    ASSERT_TRUE(f->modelResource);
    EXPECT_EQ(f->geometry->vertices.size(), 3u);
    EXPECT_EQ(f->geometry->triangles.size(), 1u);
    EXPECT_TRUE(log.lines.empty()) << log.all();

    // Mixes value types on purpose: "40" as text is read as a number, 1 as true, and a single
    // placement_size of 4 fills all three axes.
    FeatureSpec* g = feature(R"({"model": {"filename": "/qv/features/rock.vexa"}, "display_name": "Rock",
        "max_health": "40", "metal_value": 12, "metal_rate": 2, "reclaimable": false, "damageable": 1,
        "show_strategic_icon": true, "feature_types": ["MetalSpot", "Control_Point"], "placement_size": 4,
        "cost_stamp": {"cost": 5, "type_data": [{"move_type": "air"}]}, "burnable": {"resistance": 3}})");
    ASSERT_TRUE(g) << log.all();
    EXPECT_EQ(g->display_name, "Rock");
    EXPECT_EQ(g->max_health, 40.0f);
    EXPECT_EQ(g->metal_value, 12.0f);
    EXPECT_EQ(g->metal_rate, 2.0f);
    EXPECT_FALSE(g->reclaimable);
    EXPECT_TRUE(g->damageable && g->show_strategic_icon);
    // The two names set one bit each, and 12 = 4 + 8.
    EXPECT_EQ(g->feature_types, 12);
    EXPECT_EQ(g->placement_size, (ky::Vec3<float>{4, 4, 4}));
    ASSERT_TRUE(g->cost_stamp);
    EXPECT_EQ(g->cost_stamp->cost, 5);
    EXPECT_EQ(g->modelResource, f->modelResource);  // one resource per path
    ASSERT_TRUE(g->burnable);
    EXPECT_EQ(g->burnable->resistance, 3.0f);
    // Not given in the inline burnable, so this is the default beside the resistance that was
    // read.
    EXPECT_EQ(g->burnable->spread_chance, 0.2f);

    // A missing burnable or cost stamp leaves its pointer null and the feature still loads, unlike
    // a missing model. feature_types has to be a list: the bare text gives 0 although the name is
    // a known one.
    FeatureSpec* h = feature(R"({"model": {"filename": "/qv/features/rock.vexa"}, "placement_size": [2, 3, 1],
        "feature_types": "Reclaimable", "burnable": "/qv/features/missing_burnable.json",
        "cost_stamp": "/qv/features/missing_stamp.json"})");
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->burnable);
    EXPECT_FALSE(h->cost_stamp);
    EXPECT_EQ(h->placement_size, (ky::Vec3<float>{2, 3, 1}));
    EXPECT_EQ(h->feature_types, 0);
}

TEST_F(FeatureSpecTest, ModelThatDoesNotLoad)
{
    write("/qv/features/not_vexa.json", "{}");
    write("/qv/features/broken.vexa", "QVVEXA01 but nothing more");
    struct Case {
        const char* json;
        const char* filename;
    };
    // With no model, or a model that is a text instead of an object, there is no filename to
    // report, and the log line shows "null" in its place. The other rows fail on the named path:
    // absent, not a model, cut short after its first bytes, or leading out of the content root.
    const Case cases[] = {
        {R"({})", "null"},
        {R"({"model": "/qv/features/rock.vexa"})", "null"},
        {R"({"model": {"filename": "/qv/features/missing.vexa"}})", "/qv/features/missing.vexa"},
        {R"({"model": {"filename": "/qv/features/not_vexa.json"}})", "/qv/features/not_vexa.json"},
        {R"({"model": {"filename": "/qv/features/broken.vexa"}})", "/qv/features/broken.vexa"},
        {R"({"model": {"filename": "/qv/../../etc/passwd.vexa"}})", "/qv/../../etc/passwd.vexa"},
    };
    for (const Case& c : cases) {
        // Without its model a feature is refused as a whole: the caller gets null, and the log
        // holds both the resource error and the loader's own line.
        EXPECT_FALSE(feature(c.json)) << c.json;
        EXPECT_TRUE(log.contains(std::string(" ERROR ") + c.filename + ": getResource() failed")) << log.all();
        EXPECT_TRUE(log.contains("could not load necessary resource")) << log.all();
    }
    // Called directly, parse reports the same failure as an exception. The null seen above is what
    // loadSpec makes of it.
    FeatureSpec direct;
    EXPECT_THROW(FeatureSpec::parse(direct, {}, ky::Json::parse("{}"), *lib, nullptr), std::runtime_error);
}

TEST_F(FeatureSpecTest, MeshesMergeWithTheirTransformsAndMaterials)
{
    TestMesh first = triangleMesh(kFull);
    // Scaled by 2 along x and moved by (10, 0, 0): the normal-like vectors
    // take the inverse transpose, so the tangent's x halves.
    first.transform = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
    // Shifted to x = 5, with a format that has no tangent or binormal.
    TestMesh second = triangleMesh(vorl::Position3Normal3Color4TexCoord4, 5);
    // Two triangles, the first in group 1 (material m1), the second in group 0.
    second.vertices.push_back(second.vertices[0]);
    // The seventh index, 9, belongs to no triangle and to no group, yet it is enough to refuse the
    // mesh: every index is checked against the four vertices, not just those the groups use.
    second.indices = {1, 2, 3, 0, 1, 2, 9};
    second.groups = {{0, 3, 1}, {1, 0, 1}};
    TestMesh third = triangleMesh(vorl::Position3Normal3Tan3Bin3TexCoord4);
    third.indexFormat = vorl::IF_UInt32;
    third.indices = {2, 1, 0};
    third.vertices = triangleVertices(third.vertexFormat, 0);
    third.indices.push_back(0);  // a fourth index: no whole triangle
    write("/qv/features/tree.vexa", spec_test::featureModelFile({first, second, third}, 2));
    FeatureSpec* f = feature(R"({"model": {"filename": "/qv/features/tree.vexa"}})");
    ASSERT_TRUE(f) << log.all();
    // The second mesh's index 9 is past its vertex count: that mesh is left
    // out, and the third mesh's triangles index its own vertices after the first's.
    EXPECT_TRUE(log.contains(
        "/qv/features/tree.vexa: mesh binding \"part1\" of model \"feature\" left out of the feature geometry: "
        "index past the vertex count"))
        << log.all();
    const vorl::ManifoldGeometry& g = *f->geometry;
    // 3 vertices of the first mesh and 3 of the third; the 4 of the refused second mesh leave no
    // gap between them.
    ASSERT_EQ(g.vertices.size(), 6u);
    ASSERT_EQ(g.triangles.size(), 2u);
    // The corner (1, 0, 0) under the transform: 1 * 2 + 10 = 12. The translation sits in the last
    // row of the matrix.
    EXPECT_EQ(g.vertices[1].position, (ky::Vec3<float>{12, 0, 0}));
    EXPECT_EQ(g.vertices[2].position, (ky::Vec3<float>{10, 1, 0}));
    // 1 / 2 = 0.5: the vector is not brought back to unit length after the transform.
    EXPECT_EQ(g.vertices[0].tangent, (ky::Vec3<float>{0.5f, 0, 0}));
    EXPECT_EQ(g.vertices[0].normal, (ky::Vec3<float>{0, 0, 1}));
    // The format's four texture floats split into two pairs, the first two here and the last two
    // in texcoord1.
    EXPECT_EQ(g.vertices[0].texcoord0, (ky::Vec2<float>{0.25f, 0.5f}));
    EXPECT_EQ(g.vertices[0].texcoord1, (ky::Vec2<float>{0.75f, 1.0f}));
    for (const vorl::VertexP3N3G3B3C4T4& v : g.vertices)
        EXPECT_EQ(v.colour[0] | v.colour[1] | v.colour[2] | v.colour[3], 0);
    // The third mesh's {2, 1, 0}, each raised by the 3 vertices already present. A base that
    // counted the refused mesh would give {9, 8, 7}.
    EXPECT_EQ(std::vector<int32_t>(g.triangles[1].index, g.triangles[1].index + 3), (std::vector<int32_t>{5, 4, 3}));
    for (const vorl::ManifoldTriangle& t : g.triangles) {
        EXPECT_EQ(t.tag, ~uint64_t(0));
        // The AND is -1 just when all three are -1, that is, when no edge has been linked to
        // another triangle yet.
        EXPECT_EQ(t.neighbour[0] & t.neighbour[1] & t.neighbour[2], -1);
        ASSERT_TRUE(t.material.get());
        EXPECT_EQ(t.material->shaderName(), "m0");
    }
    // The box spans both kept meshes: the lower corner comes from the third, at the origin, and x
    // = 12 from the scaled and moved first.
    EXPECT_EQ(g.bounds.min, (ky::Vec3<float>{0, 0, 0}));
    EXPECT_EQ(g.bounds.max, (ky::Vec3<float>{12, 1, 0}));
}

TEST(FeatureGeometryTest, GroupsFormatsAndRefusedParts)
{
    spec_test::LogCapture log;
    // Adds the model to an empty geometry without a content library. The resource and the memo are
    // destroyed when the lambda returns, so the materials checked afterwards must live on through
    // the geometry.
    auto run = [&](const std::vector<TestMesh>& meshes, int materials = 2) {
        ky::Ref<vorl::VexaResource> r = spec_test::makeFeatureModel(meshes, materials);
        auto g = std::make_unique<vorl::ManifoldGeometry>(1u);
        vorl::VexaMemo memo(nullptr, nullptr, nullptr, nullptr, "test.vexa");
        log.lines.clear();
        addVexaModelToGeometry(*g, *r->models[0], memo, ky::Mat4(), "test.vexa");
        return g;
    };

    // A triangle whose first index lies in the second group takes its
    // material even after triangles of the first; format 7 has no tangents.
    TestMesh grouped = triangleMesh(vorl::Position3Normal3Color4TexCoord4);
    grouped.indices = {0, 1, 2, 2, 1, 0, 0, 2, 1};
    // A group is {material, first index, triangle count}, so {1, 3, 1} covers indices 3 to 5, the
    // second triangle. Material 0 appears in two separate groups around it.
    grouped.groups = {{0, 0, 1}, {1, 3, 1}, {0, 6, 1}};
    auto g = run({grouped});
    ASSERT_EQ(g->triangles.size(), 3u);
    EXPECT_EQ(g->triangles[0].material->shaderName(), "m0");
    EXPECT_EQ(g->triangles[1].material->shaderName(), "m1");
    EXPECT_EQ(g->triangles[2].material->shaderName(), "m0");
    EXPECT_EQ(g->vertices[0].tangent, (ky::Vec3<float>{0, 0, 0}));
    EXPECT_EQ(g->vertices[0].binormal, (ky::Vec3<float>{0, 0, 0}));
    EXPECT_TRUE(log.lines.empty()) << log.all();

    // Triangles that no group covers are left out; a format without a
    // reader gives zero vertices.
    TestMesh uncovered = triangleMesh(vorl::Position3Normal3);
    uncovered.indices = {0, 1, 2, 2, 1, 0};
    // The group starts at index 3, so the first triangle, indices 0 to 2, has no material and is
    // dropped.
    uncovered.groups = {{1, 3, 1}};
    g = run({uncovered});
    ASSERT_EQ(g->triangles.size(), 1u);
    EXPECT_EQ(g->triangles[0].material->shaderName(), "m1");
    // The stored position is (1, 0, 0). The format's size is known, so the mesh is accepted, but
    // its contents are not read.
    EXPECT_EQ(g->vertices[1].position, (ky::Vec3<float>{0, 0, 0}));
    TestMesh noGroups = triangleMesh();
    noGroups.groups.clear();
    g = run({noGroups});
    EXPECT_TRUE(g->triangles.empty());
    // The vertices are added even though no triangle refers to them.
    EXPECT_EQ(g->vertices.size(), 3u);

    // 32-bit indices are read as 32 bits: a 16-bit reading of {2, 0, 1}
    // would give 2, 0, 0.
    TestMesh wide = triangleMesh();
    wide.indexFormat = vorl::IF_UInt32;
    wide.indices = {2, 0, 1};
    g = run({wide});
    ASSERT_EQ(g->triangles.size(), 1u);
    EXPECT_EQ(std::vector<int32_t>(g->triangles[0].index, g->triangles[0].index + 3), (std::vector<int32_t>{2, 0, 1}));

    // Each refused part leaves nothing behind and logs why; the good part
    // after it is kept.
    struct Bad {
        const char* reason;
        // Spoils a finished resource, because the builder derives counts and data from the same
        // vectors and cannot produce a mismatch itself. The lambdas capture nothing, which lets
        // them convert to this plain function pointer.
        void (*spoil)(vorl::VexaResource&);
    };
    // Several rows aim at 32-bit wraparound. A vertex here takes 68 bytes, and 0x80000000 * 68 is
    // 0 modulo 2^32, so a narrow product would pass as fitting. Likewise 0xfffffffe + 3 wraps to
    // 1, which lies below the index count of 3. The rest are plain mismatches: 4 indices need 8
    // bytes where 6 exist, and 3 read as 32-bit need 12.
    const Bad bads[] = {
        {"index past the vertex count", [](vorl::VexaResource& r) { r.indexBuffers[0]->data[0] = 3; }},
        {"vertex count exceeds the vertex data", [](vorl::VexaResource& r) { r.vertexBuffers[0]->count = 4; }},
        {"vertex count exceeds the vertex data", [](vorl::VexaResource& r) { r.vertexBuffers[0]->count = 0x80000000u; }},
        {"vertex count exceeds the vertex data", [](vorl::VexaResource& r) { r.vertexBuffers[0]->data.pop_back(); }},
        {"unknown vertex format", [](vorl::VexaResource& r) { r.vertexBuffers[0]->format = 15; }},
        {"unknown vertex format", [](vorl::VexaResource& r) { r.vertexBuffers[0]->format = -1; }},
        {"unknown index format", [](vorl::VexaResource& r) { r.indexBuffers[0]->format = 2; }},
        {"index count exceeds the index data", [](vorl::VexaResource& r) { r.indexBuffers[0]->count = 4; }},
        {"index count exceeds the index data", [](vorl::VexaResource& r) { r.indexBuffers[0]->count = 0xffffffffu; }},
        {"index count exceeds the index data", [](vorl::VexaResource& r) { r.indexBuffers[0]->format = vorl::IF_UInt32; }},
        {"material group past the index count", [](vorl::VexaResource& r) { r.meshes[0]->groups[0].primitiveCount = 2; }},
        {"material group past the index count",
         [](vorl::VexaResource& r) { r.meshes[0]->groups[0].firstIndex = 0xfffffffeu; }},
        {"material group past the index count",
         [](vorl::VexaResource& r) { r.meshes[0]->groups[0].primitiveCount = 0xffffffffu; }},
        {"no vertex or index buffer", [](vorl::VexaResource& r) { r.meshes[0]->vertexBuffer = nullptr; }},
        {"no vertex or index buffer", [](vorl::VexaResource& r) { r.meshes[0]->indexBuffer = nullptr; }},
        {"no mesh", [](vorl::VexaResource& r) { r.models[0]->bindings[0].mesh = nullptr; }},
    };
    for (const Bad& bad : bads) {
        // The first mesh gets spoiled; the second, moved to x = 3, stays good and shows that the
        // loop over the bindings goes on.
        ky::Ref<vorl::VexaResource> r = spec_test::makeFeatureModel({triangleMesh(), triangleMesh(kFull, 3)}, 1);
        bad.spoil(*r);
        auto geometry = std::make_unique<vorl::ManifoldGeometry>(1u);
        vorl::VexaMemo memo(nullptr, nullptr, nullptr, nullptr, "bad.vexa");
        log.lines.clear();
        addVexaModelToGeometry(*geometry, *r->models[0], memo, ky::Mat4(), "bad.vexa");
        EXPECT_EQ(geometry->vertices.size(), 3u) << bad.reason;
        ASSERT_EQ(geometry->triangles.size(), 1u) << bad.reason;
        // Index 0 means the refused part did not raise the vertex base, and x = 3 below means the
        // vertex there is the good mesh's.
        EXPECT_EQ(geometry->triangles[0].index[0], 0) << bad.reason;
        EXPECT_EQ(geometry->vertices[0].position.x, 3.0f) << bad.reason;
        ASSERT_EQ(log.lines.size(), 1u) << bad.reason << "\n" << log.all();
        EXPECT_NE(log.lines[0].find(" ERROR bad.vexa: mesh binding \"part0\" of model \"feature\" left out of the "
                                    "feature geometry: " + std::string(bad.reason) + "\n"),
                  std::string::npos)
            << log.all();
    }
}

// A model naming one mesh past the triangle budget is left out whole, with
// one line, before any vertex is copied; the geometry it was added to keeps
// what it held.
TEST(FeatureGeometryTest, ModelsPastTheBudgetAreLeftOut)
{
    spec_test::LogCapture log;
    TestMesh mesh = triangleMesh();  // 1024 times the same triangle
    mesh.indices.clear();
    for (int i = 0; i < 1024; ++i)
        mesh.indices.insert(mesh.indices.end(), {0, 1, 2});
    mesh.groups = {{0, 0, 1024}};
    ky::Ref<vorl::VexaResource> r = spec_test::makeFeatureModel({mesh}, 1);
    vorl::VexaModel& model = *r->models[0];
    auto geometry = std::make_unique<vorl::ManifoldGeometry>(1u);
    vorl::VexaMemo memo(nullptr, nullptr, nullptr, nullptr, "big.vexa");
    addVexaModelToGeometry(*geometry, model, memo, ky::Mat4(), "big.vexa");
    ASSERT_EQ(geometry->triangles.size(), 1024u);
    // The bindings all point to the same mesh, so the count grows while the records stay small.
    // The loop ends at the first size past the limit: 1025 bindings * 1024 = 1049600, the number
    // in the log line.
    while (model.bindings.size() * 1024 <= kMaxModelTriangles)
        model.bindings.push_back(model.bindings[0]);
    log.lines.clear();
    addVexaModelToGeometry(*geometry, model, memo, ky::Mat4(), "big.vexa");
    // Still the 1024 triangles and 3 vertices of the first call. The budget is checked for the
    // whole model, so not even the bindings that would have fitted are added.
    EXPECT_EQ(geometry->triangles.size(), 1024u);
    EXPECT_EQ(geometry->vertices.size(), 3u);
    ASSERT_EQ(log.lines.size(), 1u) << log.all();
    EXPECT_NE(log.lines[0].find(" ERROR big.vexa: model \"feature\" left out of the feature geometry: "
                                "1049600 triangles"),
              std::string::npos)
        << log.lines[0];
}

TEST(FeatureTypeTest, TextsAndLists)
{
    struct Case {
        const char* json;
        int32_t mask;
        std::vector<std::string> logged;
    };
    // Matching ignores case and underscores, and the FEATURETYPE_ prefix may be left out. An entry
    // that is unknown or no string is logged and skipped, while the others still count:
    // ["Burnable", 3] gives 2. A value that is no list gives 0 without a log line.
    const Case cases[] = {
        {R"(["MetalSpot", "Control_Point"])", 12, {}},
        {R"(["metal_spot", "controlpoint"])", 12, {}},
        {R"(["FEATURETYPE_MetalSpot", "featuretype_CONTROL_POINT"])", 12, {}},
        {R"(["Reclaimable", "burnable"])", 3, {}},
        {R"(["Burnable", 3])", 2, {"Invalid feature type! Not a string."}},
        {R"(["FEATURETYPE_", "Tree", ""])", 0,
         {"Invalid feature type! Type FEATURETYPE_ not found.", "Invalid feature type! Type Tree not found.",
          "Invalid feature type! Type  not found."}},
        {R"("Reclaimable")", 0, {}},
        {R"({"Reclaimable": 1})", 0, {}},
    };
    for (const Case& c : cases) {
        spec_test::LogCapture log;
        // Starts at a value no row expects, so a parser that left the mask untouched, or merely
        // added bits to it, would fail even the rows that expect 0.
        int32_t mask = 99;
        featureTypesFromJson(ky::Json::parse(c.json), mask);
        EXPECT_EQ(mask, c.mask) << c.json;
        // Stops here on a different count, since the loop below indexes log.lines by the expected
        // entries.
        ASSERT_EQ(log.lines.size(), c.logged.size()) << c.json << "\n" << log.all();
        for (size_t i = 0; i < c.logged.size(); ++i)
            EXPECT_NE(log.lines[i].find(" ERROR " + c.logged[i] + "\n"), std::string::npos) << log.all();
    }
}

}  // namespace

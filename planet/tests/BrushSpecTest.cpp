/*
 * Checks how a brush spec is loaded: its model's mesh bindings are joined into one geometry, its
 * children, flags and colour are read, and failures end up in the log. The tests write models and
 * specs as content first, then load them through the fixture's library and compare triangles by
 * corner position. Further tests cover children that lead back to their parent, the texts of the
 * two brush enums, and a reload after the model has changed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "ky/Json.h"
#include "planet/specs/BrushSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/tests/FeatureModel.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/tests/SpecTestUtil.h"

namespace {

using P = ky::Vec3<float>;

// A mesh of full-format vertices at `positions`, one material group over
// every whole triangle.
spec_test::TestMesh meshOf(const std::vector<P>& positions, const std::vector<uint32_t>& indices)
{
    spec_test::TestMesh m;
    for (const P& p : positions)
        m.vertices.push_back({p.x, p.y, p.z, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0});
    m.indices = indices;
    m.groups = {{0, 0, uint32_t(indices.size() / 3)}};
    return m;
}

// The origin and the unit points on the three axes, so the tetrahedron's bounds are (0, 0, 0) to
// (1, 1, 1).
const P A{0, 0, 0}, B{1, 0, 0}, C{0, 1, 0}, D{0, 0, 1};

// A closed tetrahedron in two bindings; the second lists its corners in
// another order, so its stored indices name the wrong corners unless they
// are offset past the first binding's vertices.
std::vector<spec_test::TestMesh> tetrahedron()
{
    // The second mesh stores D, C, B, A, so its indices 3, 0, 1 mean A, D, C. Placed after the
    // first mesh's four vertices they must become 7, 4, 5; without the offset they would pick D,
    // A, B.
    return {meshOf({A, B, C, D}, {0, 2, 1, 0, 1, 3}), meshOf({D, C, B, A}, {3, 0, 1, 2, 1, 0})};
}

std::vector<std::vector<P>> corners(const vorl::ManifoldGeometry& g)
{
    // Triangles are returned as positions, so the comparison does not depend on how the vertices
    // are numbered. The order of the triangles and of the corners within each still counts.
    std::vector<std::vector<P>> out;
    for (const vorl::ManifoldTriangle& t : g.triangles) {
        out.emplace_back();
        for (int32_t i : t.index) {
            EXPECT_GE(i, 0);
            EXPECT_LT(size_t(i), g.vertices.size());
            out.back().push_back(g.vertices[size_t(i)].position);
        }
    }
    return out;
}

struct BrushSpecTest : spec_test::SpecFixture {
    // Writes the JSON as a new spec file and loads it, giving null when the load fails. The
    // counter gives each call its own path, b0.json, b1.json and so on, so a call cannot get the
    // spec of an earlier one. The log is cleared before the load, so the checks see only the lines
    // of that load.
    BrushSpec* brush(const std::string& json)
    {
        std::string path = "/qv/terrain/brushes/b" + std::to_string(n++) + ".json";
        write(path, json);
        log.lines.clear();
        return loadSpec<BrushSpec>(*lib, path, nullptr);
    }
    int n = 0;
};

TEST_F(BrushSpecTest, ModelBindingsBecomeOneGeometry)
{
    write("/qv/terrain/brushes/tetra.vexa", spec_test::featureModelFile(tetrahedron()));
    BrushSpec* b = brush(R"({"vexa": "/qv/terrain/brushes/tetra.vexa"})");
    ASSERT_TRUE(b) << log.all();
    EXPECT_EQ(b->specPath, "/qv/terrain/brushes/b0.json");
    EXPECT_EQ(b->vexa, "/qv/terrain/brushes/tetra.vexa");
    EXPECT_EQ(b->geometry.vertices.size(), 8u);
    std::vector<std::vector<P>> expected = {{A, C, B}, {A, B, D}, {A, D, C}, {B, C, D}};
    EXPECT_EQ(corners(b->geometry), expected);
    for (const vorl::ManifoldTriangle& t : b->geometry.triangles) {
        EXPECT_EQ(t.tag, ~uint64_t(0));
        // The AND of the three is -1 only if each of them is -1, so one check covers all three
        // sides.
        EXPECT_EQ(t.neighbour[0] & t.neighbour[1] & t.neighbour[2], -1);
        ASSERT_TRUE(t.material);
    }
    EXPECT_EQ(b->geometry.bounds.min, (P{0, 0, 0}));
    EXPECT_EQ(b->geometry.bounds.max, (P{1, 1, 1}));
    EXPECT_FALSE(b->geometry.triangleTree.nodes.empty());
    // Closed: no manifold line.
    EXPECT_TRUE(log.lines.empty()) << log.all();

    // Without the last face the model is open: reported once, kept as it is.
    write("/qv/terrain/brushes/open.vexa",
          spec_test::featureModelFile({meshOf({A, B, C, D}, {0, 2, 1, 0, 1, 3}), meshOf({D, C, B, A}, {3, 0, 1})}));
    BrushSpec* open = brush(R"({"vexa": "/qv/terrain/brushes/open.vexa"})");
    ASSERT_TRUE(open) << log.all();
    EXPECT_EQ(open->geometry.triangles.size(), 3u);
    EXPECT_EQ(log.count(" INFO Brush not manifold fix it! TEST/qv/terrain/brushes/open.vexa\n"), 1) << log.all();
    EXPECT_EQ(log.lines.size(), 1u) << log.all();
}

TEST_F(BrushSpecTest, BadBindingIsLeftOutAndTheRestKept)
{
    // The second binding's index 9 is past its four vertices: that part goes,
    // with one ERROR line, and the brush keeps the first (now open).
    std::vector<spec_test::TestMesh> meshes = tetrahedron();
    // Only the 9 is out of range. The triangle 2, 1, 0 is valid but goes with its binding, which
    // leaves 4 vertices and 2 triangles.
    meshes[1].indices = {3, 0, 9, 2, 1, 0};
    write("/qv/terrain/brushes/bad.vexa", spec_test::featureModelFile(meshes));
    BrushSpec* b = brush(R"({"vexa": "/qv/terrain/brushes/bad.vexa"})");
    ASSERT_TRUE(b) << log.all();
    EXPECT_EQ(b->geometry.vertices.size(), 4u);
    std::vector<std::vector<P>> expected = {{A, C, B}, {A, B, D}};
    EXPECT_EQ(corners(b->geometry), expected);
    EXPECT_EQ(log.count(" ERROR /qv/terrain/brushes/bad.vexa: mesh binding \"part1\""), 1) << log.all();
    EXPECT_EQ(log.count("index past the vertex count"), 1) << log.all();
    EXPECT_EQ(log.count("Brush not manifold fix it! TEST/qv/terrain/brushes/bad.vexa"), 1) << log.all();
}

TEST_F(BrushSpecTest, ModelThatCannotBeFetched)
{
    write("/qv/terrain/brushes/not_vexa.vexa", "not a packed model");
    const char* models[] = {"/qv/terrain/brushes/missing.vexa", "/qv/terrain/brushes/not_vexa.vexa", ""};
    for (const char* model : models) {
        EXPECT_FALSE(brush(std::string(R"({"vexa": ")") + model + "\"}")) << model;
        EXPECT_TRUE(log.contains(std::string(" ERROR ") + model + ": getResource() failed")) << log.all();
        EXPECT_TRUE(log.contains("could not load necessary resource")) << log.all();
    }
    // A "vexa" that is no text fetches nothing: an empty brush of children.
    for (const char* json : {R"({})", R"({"vexa": 5})", R"({"vexa": {"path": "/qv/a.vexa"}})"}) {
        BrushSpec* b = brush(json);
        ASSERT_TRUE(b) << json << log.all();
        EXPECT_TRUE(b->vexa.empty());
        EXPECT_TRUE(b->geometry.vertices.empty() && b->geometry.triangles.empty());
        EXPECT_TRUE(log.lines.empty()) << log.all();
    }
}

TEST_F(BrushSpecTest, ChildrenFlagsAndColour)
{
    write("/qv/terrain/brushes/rock.json", R"({"pathable": true})");
    BrushSpec* b = brush(R"({"children": [
        {"brush_spec": "/qv/terrain/brushes/rock.json", "position": [1, 2, 3], "scale": 2, "rotation": 45,
         "op": "BO_Subtract"},
        {"brush_spec": {"mergeable": true}, "op": "BO_Base"},
        {"brush_spec": "/qv/terrain/brushes/missing.json", "op": "bo_subtract"},
        {},
        7],
        "pathable": 1, "mergeable": "yes", "no_features": true, "biomeColor": 0.5})");
    ASSERT_TRUE(b) << log.all();
    // Bad entries are kept too, so a child's index matches its place in the JSON.
    ASSERT_EQ(b->children.size(), 5u);
    const BrushSpec::Child& first = b->children[0];
    EXPECT_EQ(first.position, (P{1, 2, 3}));
    EXPECT_EQ(first.scale, (P{2, 2, 2}));
    // The spec keeps degrees as written; the conversion to radians shows only in the brushes a Csg
    // makes from it.
    EXPECT_EQ(first.rotation, 45.0f);
    EXPECT_EQ(first.op, BO_Subtract);
    // Loading the path again gives the same pointer, so the child shares its spec with other users
    // of that path.
    EXPECT_EQ(first.spec, loadSpec<BrushSpec>(*lib, "/qv/terrain/brushes/rock.json", nullptr));
    ASSERT_TRUE(b->children[1].spec);
    EXPECT_TRUE(b->children[1].spec->mergeable);
    EXPECT_TRUE(b->children[1].spec->specPath.empty());
    EXPECT_EQ(b->children[1].op, BO_Base);
    // An unloadable spec, an empty child and one that is no object are kept
    // with the defaults and no spec.
    for (size_t i = 2; i < 5; ++i) {
        // Child 2 also shows that the lower-case "bo_subtract" is not matched and leaves BO_Add.
        const BrushSpec::Child& c = b->children[i];
        EXPECT_FALSE(c.spec) << i;
        EXPECT_EQ(c.op, BO_Add) << i;
        EXPECT_EQ(c.position, (P{0, 0, 0})) << i;
        EXPECT_EQ(c.scale, (P{1, 1, 1})) << i;
        EXPECT_EQ(c.rotation, 0.0f) << i;
    }
    EXPECT_TRUE(b->pathable && b->mergeable && b->no_features);
    EXPECT_TRUE(b->hasBiomeColor);
    // One number fills all four channels, alpha included, whereas an array of three, as in the
    // last brush of this test, leaves alpha at 1.
    EXPECT_EQ(b->biomeColor, (ky::Color{0.5f, 0.5f, 0.5f, 0.5f}));

    BrushSpec* plain = brush(R"({"children": {"brush_spec": "/qv/terrain/brushes/rock.json"}})");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->children.empty());
    EXPECT_FALSE(plain->pathable || plain->mergeable || plain->no_features || plain->hasBiomeColor);
    // The default is opaque black, so hasBiomeColor is what tells it from a black given in the
    // JSON.
    EXPECT_EQ(plain->biomeColor, (ky::Color{0, 0, 0, 1}));
    BrushSpec* coloured = brush(R"({"biomeColor": [0.1, 0.2, 0.3]})");
    ASSERT_TRUE(coloured);
    EXPECT_TRUE(coloured->hasBiomeColor);
    EXPECT_EQ(coloured->biomeColor, (ky::Color{0.1f, 0.2f, 0.3f, 1}));
}

// A brush whose child names the brush itself, directly or through another,
// loads with that child's spec empty instead of looping.
TEST_F(BrushSpecTest, ChildrenThatNameTheirParent)
{
    write("/qv/terrain/brushes/self.json", R"({"children": [{"brush_spec": "/qv/terrain/brushes/self.json"}]})");
    write("/qv/terrain/brushes/ping.json", R"({"children": [{"brush_spec": "/qv/terrain/brushes/pong.json"}]})");
    write("/qv/terrain/brushes/pong.json", R"({"children": [{"brush_spec": "/qv/terrain/brushes/ping.json"}]})");
    BrushSpec* self = loadSpec<BrushSpec>(*lib, "/qv/terrain/brushes/self.json", nullptr);
    ASSERT_TRUE(self) << log.all();
    ASSERT_EQ(self->children.size(), 1u);
    EXPECT_FALSE(self->children[0].spec);
    // ping loads pong, whose child names ping again while ping is still loading. The chain ends
    // there: ping's child has pong as its spec, and pong's child has none.
    BrushSpec* ping = loadSpec<BrushSpec>(*lib, "/qv/terrain/brushes/ping.json", nullptr);
    ASSERT_TRUE(ping) << log.all();
    ASSERT_EQ(ping->children.size(), 1u);
    ASSERT_TRUE(ping->children[0].spec);
    ASSERT_EQ(ping->children[0].spec->children.size(), 1u);
    EXPECT_FALSE(ping->children[0].spec->children[0].spec);
}

TEST(BrushEnumTest, TextsAreMatchedExactly)
{
    // Each text goes through both readers, so proj and op are two results for the same input. A
    // name of the other enum counts as unknown.
    struct Case {
        const char* json;
        BrushProjection proj;
        BrushOp op;
    };
    // BP_Terrain and BO_Add are also the fallbacks, so their own rows cannot be told from an
    // unknown text. Another case, an extra blank at either end, a number or an array falls back as
    // well.
    const Case cases[] = {
        {R"("BP_None")", BP_None, BO_Add},
        {R"("BP_Arch")", BP_Arch, BO_Add},
        {R"("BP_Terrain")", BP_Terrain, BO_Add},
        {R"("BP_Terrain_BelowZero")", BP_Terrain_BelowZero, BO_Add},
        {R"("BP_Bend")", BP_Bend, BO_Add},
        {R"("BP_Longitude")", BP_Longitude, BO_Add},
        {R"("BP_LongitudePinch")", BP_LongitudePinch, BO_Add},
        {R"("BO_Subtract")", BP_Terrain, BO_Subtract},
        {R"("BO_Base")", BP_Terrain, BO_Base},
        {R"("BO_Add")", BP_Terrain, BO_Add},
        {R"("bp_arch")", BP_Terrain, BO_Add},
        {R"(" BP_Arch")", BP_Terrain, BO_Add},
        {R"("BO_Subtract ")", BP_Terrain, BO_Add},
        {"null", BP_Terrain, BO_Add},
        {"1", BP_Terrain, BO_Add},
        {R"(["BP_Arch"])", BP_Terrain, BO_Add},
    };
    for (const Case& c : cases) {
        ky::Json json = ky::Json::parse(c.json);
        EXPECT_EQ(brushProjectionFromJson(json), c.proj) << c.json;
        EXPECT_EQ(brushOpFromJson(json), c.op) << c.json;
    }
}

struct BrushWatchTest : spec_test::SpecFixture {
    BrushWatchTest() : SpecFixture(true) {}
};

// A change of the model reaches the watcher the brush was loaded with, and
// the reloaded spec has the new model.
TEST_F(BrushWatchTest, ModelChangeReloadsTheBrush)
{
    write("/qv/terrain/brushes/tetra.vexa", spec_test::featureModelFile(tetrahedron()));
    write("/qv/terrain/brushes/b.json", R"({"vexa": "/qv/terrain/brushes/tetra.vexa"})");
    // Atomic because the watcher is given a pool and its callback may run on another thread.
    // Declared before the watcher, so it outlives this local reference to it.
    std::atomic<int> calls{0};
    ky::Ref<vorl::ChangeWatcher> watcher = new vorl::ChangeWatcher([&calls] { ++calls; }, pool);
    BrushSpec* before = loadSpec<BrushSpec>(*lib, "/qv/terrain/brushes/b.json", watcher);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->geometry.triangles.size(), 4u);
    std::vector<uint8_t> triangle = spec_test::featureModelFile({meshOf({A, B, C}, {0, 2, 1})});
    change("/qv/terrain/brushes/tetra.vexa", std::string(triangle.begin(), triangle.end()));
    // The count is read as soon as change() returns, so the callback has to have run by then, and
    // exactly once.
    EXPECT_EQ(calls, 1);
    // The model change must also make the library read the unchanged b.json anew: this load gives
    // one triangle instead of four. The pointer from the first load is not used again.
    BrushSpec* after = loadSpec<BrushSpec>(*lib, "/qv/terrain/brushes/b.json", nullptr);
    ASSERT_TRUE(after) << log.all();
    EXPECT_EQ(after->geometry.triangles.size(), 1u);
}

}  // namespace

// The triangles of a navigation model, and the refusal of parts whose
// buffers do not hold what their ranges claim.

#include <gtest/gtest.h>

#include <stdexcept>

#include "ModelTestUtil.h"
#include "UnitSpecTestUtil.h"
#include "specs/NavCollisionMesh.h"

namespace {

using spectest::TestPart;

NavCollisionMeshData extract(const std::vector<TestPart>& parts)
{
    ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
    spectest::addModel(*r, {"m_nav", parts});
    return extractNavCollisionMesh(*r->models[0]);
}

TEST(NavCollisionMesh, PartsFollowEachOther)
{
    TestPart a = spectest::quad(2, 0);
    TestPart b{{{5, 5, 1}, {6, 5, 1}, {6, 6, 1}}, {2, 1, 0}, {{0, 1}}};
    b.vertexFormat = vorl::Position3Normal3Tan3Bin3TexCoord4;  // stride 64
    b.indexFormat = vorl::IF_UInt32;
    NavCollisionMeshData d = extract({a, b});
    ASSERT_EQ(d.positions.size(), 7u);
    EXPECT_EQ(d.positions[2], (ky::Vec3<float>{2, 2, 0}));
    EXPECT_EQ(d.positions[6], (ky::Vec3<float>{6, 6, 1}));
    EXPECT_EQ(d.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 6, 5, 4}));

    // A range of lines keeps its positions but adds no indices; a later
    // triangle range of the same part still counts, from its own first index.
    TestPart lines = spectest::quad(1, 0);
    lines.ranges = {{0, 1, 1}, {3, 1}};
    NavCollisionMeshData l = extract({lines});
    EXPECT_EQ(l.positions.size(), 4u);
    EXPECT_EQ(l.indices, (std::vector<uint32_t>{0, 2, 3}));
    TestPart onlyLines = spectest::quad(1, 0);
    onlyLines.ranges = {{0, 2, 1}};
    NavCollisionMeshData o = extract({onlyLines, spectest::quad(1, 1)});
    EXPECT_EQ(o.positions.size(), 8u);
    EXPECT_EQ(o.indices, (std::vector<uint32_t>{4, 5, 6, 4, 6, 7}));

    TestPart empty;
    EXPECT_EQ(extract({empty, a}).indices.size(), 6u) << "a part without vertices adds nothing";
}

TEST(NavCollisionMesh, UnknownFormatsThrow)
{
    TestPart badVertex = spectest::quad(1, 0);
    badVertex.vertexFormat = 15;
    TestPart badIndex = spectest::quad(1, 0);
    badIndex.indexFormat = 2;
    const struct {
        TestPart part;
        const char* message;
    } cases[] = {{badVertex, "unexpected vertex format"}, {badIndex, "unexpected index format"}};
    for (const auto& c : cases) {
        try {
            extract({c.part});
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Each bad part is refused with a line and leaves nothing behind; the good
// part after it is numbered from 0 as if the bad one were not there.
TEST(NavCollisionMesh, HostileBuffersRefuseTheirPart)
{
    auto bad = [](auto change) {
        TestPart p = spectest::quad(1, 0);
        change(p);
        return p;
    };
    const struct {
        const char* what;
        TestPart part;
    } cases[] = {
        {"index past the vertices", bad([](TestPart& p) { p.indices[4] = 4; })},
        {"16-bit index read as such", bad([](TestPart& p) { p.indices[0] = 0x10000 + 9; })},
        {"range past the indices", bad([](TestPart& p) { p.ranges = {{3, 2}}; })},
        {"range first index past the end", bad([](TestPart& p) { p.ranges = {{0xFFFFFFF0u, 1}}; })},
        {"huge primitive count", bad([](TestPart& p) { p.ranges = {{0, 0x60000000u}}; })},
        {"index count above the data", bad([](TestPart& p) {
             p.indexCount = 12;
             p.ranges = {{0, 4}};
         })},
        {"vertex count above the data", bad([](TestPart& p) { p.vertexCount = 1000; })},
        {"vertex format without positions", bad([](TestPart& p) { p.vertexFormat = vorl::TexCoord4; })},
    };
    for (const auto& c : cases) {
        spectest::LogCapture log;
        NavCollisionMeshData d;
        ASSERT_NO_THROW(d = extract({c.part, spectest::quad(3, 1)})) << c.what;
        EXPECT_EQ(d.positions.size(), 4u) << c.what;
        EXPECT_EQ(d.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3})) << c.what;
        EXPECT_EQ(d.positions[1], (ky::Vec3<float>{3, 0, 1})) << c.what;
        EXPECT_EQ(log.count("extractNavCollisionMesh: refusing part 0 of model m_nav: "), 1) << c.what;
    }
}

}  // namespace

namespace {

// One mesh of `triangles` triangles over four vertices, its range repeated
// `groups` times, named by `bindings` bindings: a small file that would
// expand to bindings x groups x triangles.
ky::Ref<vorl::VexaResource> amplified(uint32_t triangles, uint32_t groups, size_t bindings)
{
    TestPart part = spectest::quad(1, 0);
    part.indexFormat = vorl::IF_UInt32;
    part.indices.clear();
    for (uint32_t t = 0; t < triangles; ++t)
        part.indices.insert(part.indices.end(), {0, 1, 2});
    part.ranges.assign(groups, {0, triangles});
    ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
    spectest::addModel(*r, {"m_nav", {part}});
    vorl::VexaModel& model = *r->models[0];
    while (model.bindings.size() < bindings)
        model.bindings.push_back(model.bindings[0]);
    return r;
}

// Triangles and vertices are counted over every binding, before anything is
// copied: past the budget the model is refused whole, for navigation and
// for feature geometry alike, with one line saying why.
TEST(NavCollisionMesh, ModelsPastTheBudgetAreRefusedWhole)
{
    const uint32_t kTriangles = 1024;
    const size_t atBudget = size_t(kMaxModelTriangles / kTriangles);
    struct Case {
        const char* what;
        uint32_t groups;
        size_t bindings;
        bool refused;
    };
    const Case cases[] = {
        {"bindings up to the budget", 1, atBudget, false},
        {"one binding more", 1, atBudget + 1, true},
        {"one binding of overlapping ranges", uint32_t(atBudget + 1), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ky::Ref<vorl::VexaResource> r = amplified(kTriangles, c.groups, c.bindings);
        spectest::LogCapture log;
        const NavCollisionMeshData d = extractNavCollisionMesh(*r->models[0]);
        EXPECT_EQ(modelBudgetRefusal(*r->models[0]).empty(), !c.refused);
        if (c.refused) {
            EXPECT_TRUE(d.positions.empty() && d.indices.empty());
            EXPECT_EQ(log.count("refusing model m_nav: "), 1);
            EXPECT_EQ(log.count("exceed the budget of 1048576 triangles"), 1);
        } else {
            EXPECT_EQ(d.indices.size(), 3 * kMaxModelTriangles);
            EXPECT_EQ(log.all().size(), 0u);
        }
    }

    // The vertex budget binds on its own: two bindings of a part of more than
    // half of it.
    TestPart wide;
    wide.positions.assign(kMaxModelVertices / 2 + 1, {0, 0, 0});
    ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
    spectest::addModel(*r, {"m_nav", {wide}});
    EXPECT_TRUE(modelBudgetRefusal(*r->models[0]).empty());
    r->models[0]->bindings.push_back(r->models[0]->bindings[0]);
    EXPECT_NE(modelBudgetRefusal(*r->models[0]).find("1048578 vertices"), std::string::npos) << "names the totals";
}

}  // namespace
